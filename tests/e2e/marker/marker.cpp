// A stand-in for a program that an archive starts after unpacking. It writes what it was
// given into "selfx-marker.txt" in its working folder and ends at once with 0:
//
//   line 1: the command line after the program's own name (the parameters, as passed)
//   line 2: the program's own path
//   line 3: its process id, in decimal
//   line 4: with "--child FILE", the process id of the child it started
//
// Among the parameters, "--exit N" makes it end with N, and "--child FILE" makes it start a
// copy of itself that outlives it: the copy (started with "--wait-for FILE") waits until FILE
// exists, writes no marker and ends with 0.
//
// Tests copy it under the names a command uses (setup.exe, view.exe...) and then look for
// the marker file to see whether, where and with what parameters it was started. The
// process id lets them wait for its end: until then it holds its working folder.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The command line without its first token (the program name, quoted or not).
std::string Parameters() {
  const char* line = GetCommandLineA();
  if (*line == '"') {
    ++line;
    while (*line != '\0' && *line != '"') ++line;
    if (*line == '"') ++line;
  } else {
    while (*line != '\0' && *line != ' ' && *line != '\t') ++line;
  }
  while (*line == ' ' || *line == '\t') ++line;
  return line;
}

// The word after `name` among the parameters, or "" when it is not there.
std::string ParameterValue(const std::string& parameters, const std::string& name) {
  const std::string::size_type at = parameters.find(name + " ");
  if (at == std::string::npos) return "";
  const std::string::size_type start = at + name.size() + 1;
  return parameters.substr(start, parameters.find(' ', start) - start);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::string parameters = Parameters();
  const std::string awaited = ParameterValue(parameters + " ", "--wait-for");
  if (!awaited.empty()) {
    // The child: polls for the file for at most two minutes.
    for (int tries = 0;
         tries < 12000 && GetFileAttributesA(awaited.c_str()) == INVALID_FILE_ATTRIBUTES; ++tries) {
      Sleep(10);
    }
    return 0;
  }
  char own_path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, own_path, sizeof(own_path));
  std::string text = parameters + "\n" + own_path + "\n" + std::to_string(GetCurrentProcessId()) +
                     "\n";
  const std::string release = ParameterValue(parameters + " ", "--child");
  if (!release.empty()) {
    std::string command_line = "\"" + std::string(own_path) + "\" --wait-for " + release;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    if (!CreateProcessA(own_path, &command_line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &child)) {
      return 1;
    }
    text += std::to_string(child.dwProcessId) + "\n";
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
  // Written under a temporary name and renamed, so that a reader never sees half a file.
  HANDLE file = CreateFileA("selfx-marker.tmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  if (!ok || !MoveFileExA("selfx-marker.tmp", "selfx-marker.txt", MOVEFILE_REPLACE_EXISTING)) {
    return 1;
  }
  const std::string exit_code = ParameterValue(parameters + " ", "--exit");
  return exit_code.empty() ? 0 : static_cast<int>(std::strtoul(exit_code.c_str(), nullptr, 10));
}
