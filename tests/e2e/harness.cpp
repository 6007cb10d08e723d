/*
 * Lets end-to-end tests start a program under Wine and drive its windows from outside.
 * Process::Start creates each program suspended, puts it in a kill-on-close job and only then lets
 * it run. Its windows are found by enumerating visible top-level windows and polling with
 * WaitUntil, whose timeouts are multiplied by SELFX_E2E_TIME_SCALE. Messages go through
 * SendMessageTimeout, so a hung window gives an empty or zero answer instead of blocking the test.
 * Message boxes are recognised by their class and child controls, and their icon by screen pixels.
 * List views are read through buffers in the list's own process, because pointers in list-view
 * messages refer to that process's memory.
 */
#include "harness.h"

#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace e2e {

namespace {

// WaitUntil sleeps this long between checks, so a condition is noticed about 20 ms after it
// becomes true.
constexpr DWORD kPollMs = 20;
// ReadMessageBox keeps classifying an icon for this long; it goes through WaitUntil, so it is
// scaled too.
constexpr DWORD kIconPaintTimeoutMs = 3000;
// A window that does not answer a message within this time counts as hung.
constexpr UINT kMessageTimeoutMs = 5000;

// A job for one process started here: everything in it ends when the job is closed, or when
// the test program ends, however it ends.
HANDLE NewKillOnCloseJob() {
  // If the job cannot be created, the caller gets nullptr and Process::Start runs the program
  // without a job.
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    // The result is not checked: if this fails, the job exists but does not end its processes when
    // closed.
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
  }
  return job;
}

// With SMTO_ABORTIFHUNG the call returns at once for a window the system already counts as hung.
// The result is false on timeout or failure, and `result` is then not meaningful. This timeout is
// not scaled.
bool SendWithTimeout(HWND window, UINT message, WPARAM wparam, LPARAM lparam, DWORD_PTR* result) {
  DWORD_PTR ignored = 0;
  return SendMessageTimeoutA(window, message, wparam, lparam, SMTO_ABORTIFHUNG, kMessageTimeoutMs,
                             result != nullptr ? result : &ignored) != 0;
}

// Zero stands for both failure and a real zero answer, so callers cannot tell a hung list from an
// empty one.
LRESULT SendOrZero(HWND window, UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
  DWORD_PTR result = 0;
  return SendWithTimeout(window, message, wparam, lparam, &result) ? static_cast<LRESULT>(result)
                                                                   : 0;
}

// Must be called straight after the failing call, before anything else can change the thread's
// last error. Longer texts are cut at 255 characters.
std::string LastErrorText(const char* what) {
  char text[256];
  std::snprintf(text, sizeof(text), "%s failed with error %lu", what,
                static_cast<unsigned long>(GetLastError()));
  return text;
}

// Wine starts its desktop (explorer.exe) and its services (services.exe and the services it
// starts) on demand, as children of whichever process needs them first. Started here before
// any program under test, they belong to no program's job: they are not counted as what that
// program started, and closing its job does not end them under the feet of the next test.
bool StartSessionHelpers() {
  // Any call that needs the desktop makes Wine start it, and connecting to the service manager
  // starts the services. It returns true only so that it can initialise a function-local static
  // once.
  GetDesktopWindow();
  if (SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT)) {
    CloseServiceHandle(manager);
  }
  return true;
}

}  // namespace

// The scale is read on the first call only. A missing, non-numeric (strtol gives 0) or
// out-of-range value means 1. With SELFX_E2E_TIME_SCALE=3, a 5000 ms timeout becomes 15000 ms.
DWORD ScaledTimeout(DWORD timeout_ms) {
  static const DWORD scale = [] {
    const char* text = std::getenv("SELFX_E2E_TIME_SCALE");
    const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 1;
    return value >= 1 && value <= 1000 ? static_cast<DWORD>(value) : 1;
  }();
  return timeout_ms * scale;
}

// After the deadline the condition is checked once more, so a change during the last sleep still
// counts. Unsigned subtraction of tick counts stays right across wraparound. With a timeout of 0
// the condition is checked twice and the function never sleeps.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeout_ms) {
  timeout_ms = ScaledTimeout(timeout_ms);
  const DWORD start = GetTickCount();
  for (;;) {
    if (condition()) return true;
    if (GetTickCount() - start >= timeout_ms) return condition();
    Sleep(kPollMs);
  }
}

// A Unix path such as "/tmp/x" becomes "Z:\tmp\x", using Wine's default drive for the Unix root.
// Any path that does not start with '/' is returned unchanged.
std::string WindowsPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::string converted = "Z:" + path;
  std::replace(converted.begin(), converted.end(), '/', '\\');
  return converted;
}

// An unset variable gives an empty string, which callers test for.
std::string PathFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? WindowsPath(value) : std::string();
}

// Every share mode is allowed, so a file still open in the program under test can be read. An
// existing empty file gives an empty vector, not nullopt. A failed or short read gives nullopt.
std::optional<std::vector<std::uint8_t>> TryReadFileBytes(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes;
  const DWORD size = GetFileSize(file, nullptr);
  if (size != INVALID_FILE_SIZE) {
    bytes.emplace(size);
    DWORD read = 0;
    if (size > 0 && (!ReadFile(file, bytes->data(), size, &read, nullptr) || read != size)) {
      bytes.reset();
    }
  }
  CloseHandle(file);
  return bytes;
}

// Missing and empty files both give an empty vector here; use TryReadFileBytes to tell them apart.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  return TryReadFileBytes(path).value_or(std::vector<std::uint8_t>());
}

// CREATE_ALWAYS truncates an existing file, so an empty `bytes` leaves an empty file. The result
// is false if the write or the close fails.
bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = bytes.empty() || (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()),
                                              &written, nullptr) &&
                                    written == bytes.size());
  return CloseHandle(file) && ok;
}

// The search for separators starts at index 3 to skip a drive root. For "C:\a\b" it creates
// "C:\a", then the final call creates "C:\a\b". Errors such as "already exists" are ignored, and
// success is judged only by whether the path ends up as a folder.
bool MakeFolders(const std::string& path) {
  for (std::size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1)) {
    CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
  }
  CreateDirectoryA(path.c_str(), nullptr);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// One pass over the tree: deletes whatever can be deleted now.
void DeleteTree(const std::string& path) {
  // A path that does not exist is left alone.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // The read-only bit is cleared first, because Windows refuses to delete read-only files and
  // folders.
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileA(path.c_str());
    return;
  }
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name != "." && name != "..") DeleteTree(path + "\\" + name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  // This fails if anything inside could not be deleted in this pass; RemoveTree repeats the pass.
  RemoveDirectoryA(path.c_str());
}

// Only "not found" means gone: a file whose deletion waits for its last handle to close
// still answers, with another error.
bool IsGone(const std::string& path) {
  if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

// Repeats whole passes until the path is gone or the time runs out. A file still held by an ending
// process is removed on a later pass. A path that never existed gives true at once.
bool RemoveTree(const std::string& path, DWORD timeout_ms) {
  return WaitUntil(
      [&] {
        DeleteTree(path);
        return IsGone(path);
      },
      timeout_ms);
}

// --- Process -------------------------------------------------------------------------------

Process Process::Start(const std::string& program, const std::string& arguments,
                       const std::string& directory, bool suspended) {
  // The function-local static runs StartSessionHelpers once, before the first program is created.
  static const bool helpers_started = StartSessionHelpers();
  (void)helpers_started;
  Process process;
  std::string command_line = "\"" + program + "\"";
  if (!arguments.empty()) command_line += " " + arguments;
  // CreateProcessA may write into its command line, so the string is copied into a writable,
  // null-terminated buffer.
  std::vector<char> writable(command_line.begin(), command_line.end());
  writable.push_back('\0');

  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  // Suspended until it has joined the job, so that not even its first instant escapes it.
  if (!CreateProcessA(program.c_str(), writable.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                      nullptr, directory.empty() ? nullptr : directory.c_str(), &startup, &info)) {
    // The error text is taken at once, while GetLastError still holds CreateProcess's code.
    process.error_ = LastErrorText(("CreateProcess of " + program).c_str());
    return process;
  }
  // If creating or assigning the job fails, the program runs without one. ProcessesStarted then
  // gives nullopt, and Terminate ends only the program itself.
  process.job_ = NewKillOnCloseJob();
  if (process.job_ != nullptr && !AssignProcessToJobObject(process.job_, info.hProcess)) {
    CloseHandle(process.job_);
    process.job_ = nullptr;
  }
  process.thread_ = info.hThread;
  process.handle_ = info.hProcess;
  // With `suspended` the thread handle is kept, and the caller must call Resume before the program
  // does anything.
  if (!suspended) process.Resume();
  process.id_ = info.dwProcessId;
  return process;
}

void Process::Resume() {
  if (thread_ == nullptr) return;
  ResumeThread(thread_);
  // The thread handle is closed after the first resume, so any later Resume does nothing.
  CloseHandle(thread_);
  thread_ = nullptr;
}

// The source is left empty, so its destructor neither terminates the program nor closes the
// handles now owned here.
Process::Process(Process&& other) noexcept
    : job_(other.job_),
      handle_(other.handle_),
      thread_(other.thread_),
      id_(other.id_),
      error_(std::move(other.error_)) {
  other.job_ = nullptr;
  other.handle_ = nullptr;
  other.thread_ = nullptr;
  other.id_ = 0;
}

// The program this object held is ended and its handles are closed before the other's are taken
// over.
Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Terminate();
    if (handle_ != nullptr) CloseHandle(handle_);
    if (thread_ != nullptr) CloseHandle(thread_);
    if (job_ != nullptr) CloseHandle(job_);
    job_ = other.job_;
    handle_ = other.handle_;
    thread_ = other.thread_;
    id_ = other.id_;
    error_ = std::move(other.error_);
    other.job_ = nullptr;
    other.handle_ = nullptr;
    other.thread_ = nullptr;
    other.id_ = 0;
  }
  return *this;
}

// Terminate ends the program first. Closing the job then ends anything it started, through
// kill-on-close.
Process::~Process() {
  Terminate();
  if (handle_ != nullptr) CloseHandle(handle_);
  if (thread_ != nullptr) CloseHandle(thread_);
  if (job_ != nullptr) CloseHandle(job_);
}

// TotalProcesses counts every process that was ever in the job, including those that have already
// ended, so children that exited still count. Zero means the program never joined the job and
// gives nullopt.
std::optional<DWORD> Process::ProcessesStarted() const {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
  if (job_ == nullptr ||
      !QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &accounting,
                                 sizeof(accounting), nullptr) ||
      accounting.TotalProcesses == 0) {
    return std::nullopt;
  }
  return accounting.TotalProcesses - 1;  // all but the program itself
}

bool Process::running() const {
  return handle_ != nullptr && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT;
}

// On timeout this gives nullopt and leaves the program running; the timeout is scaled.
std::optional<DWORD> Process::WaitForExit(DWORD timeout_ms) {
  if (handle_ == nullptr ||
      WaitForSingleObject(handle_, ScaledTimeout(timeout_ms)) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(handle_, &code)) return std::nullopt;
  return code;
}

void Process::Terminate() {
  // A program that has already ended keeps its own exit code. The wait makes the end take effect
  // before the caller goes on, for at most 5 s scaled.
  if (!running()) return;
  // An exit code no program under test uses, so that a forced end is recognisable.
  TerminateProcess(handle_, 0xDEAD);
  WaitForSingleObject(handle_, ScaledTimeout(5000));
}

// Output goes to console-output.txt in `directory` rather than a pipe, so no reader is needed
// while the program runs. Each run overwrites that file. Standard input is NUL. Unlike
// WaitForExit, this timeout is not scaled.
std::optional<DWORD> RunConsoleProgram(const std::string& program, const std::string& arguments,
                                       const std::string& directory, std::string& output,
                                       DWORD timeout_ms) {
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  const std::string log = directory + "\\console-output.txt";
  HANDLE out = CreateFileA(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                          OPEN_EXISTING, 0, nullptr);
  std::string command_line = "\"" + program + "\" " + arguments;
  std::vector<char> writable(command_line.begin(), command_line.end());
  writable.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION info = {};
  // If the log cannot be created, CreateProcess is not called. Handle inheritance is on, so the
  // child gets both standard handles.
  const bool started = out != INVALID_HANDLE_VALUE &&
                       CreateProcessA(program.c_str(), writable.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, directory.c_str(), &startup,
                                      &info);
  // The parent's copies are closed right after the start, so only the child holds the log open.
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (!started) {
    output = "cannot start " + program + " (error " + std::to_string(GetLastError()) + ")";
    return std::nullopt;
  }
  CloseHandle(info.hThread);
  std::optional<DWORD> code;
  if (WaitForSingleObject(info.hProcess, timeout_ms) == WAIT_OBJECT_0) {
    DWORD exit_code = 0;
    if (GetExitCodeProcess(info.hProcess, &exit_code)) code = exit_code;
  } else {
    // On timeout the program is ended and `code` stays nullopt, but whatever it wrote is still
    // read back.
    TerminateProcess(info.hProcess, 0xDEAD);
    WaitForSingleObject(info.hProcess, 5000);
  }
  CloseHandle(info.hProcess);
  // Shared for writing too: Wine may not have closed the program's handles yet.
  HANDLE written = CreateFileA(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  output.clear();
  if (written != INVALID_HANDLE_VALUE) {
    char buffer[4096];
    DWORD read = 0;
    // Reads until ReadFile reports zero bytes, which is the end of the file.
    while (ReadFile(written, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
      output.append(buffer, read);
    }
    CloseHandle(written);
  }
  return code;
}

bool WaitForProcessEnd(DWORD process_id, DWORD timeout_ms) {
  // A process that cannot be opened, for example because it has already gone, counts as ended.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, process_id);
  if (process == nullptr) return true;
  const bool ended = WaitForSingleObject(process, ScaledTimeout(timeout_ms)) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

// --- windows -------------------------------------------------------------------------------

std::string ClassName(HWND window) {
  // Class names longer than 255 characters are cut.
  char name[256] = {};
  GetClassNameA(window, name, sizeof(name));
  return name;
}

std::string WindowText(HWND window) {
  // The length is asked for with a timeout; a hung or empty window gives "".
  const LRESULT length = SendOrZero(window, WM_GETTEXTLENGTH);
  if (length <= 0) return std::string();
  // Two spare bytes hold the terminator, and the count the window reports is clamped to leave it
  // in place.
  std::vector<char> text(static_cast<std::size_t>(length) + 2, '\0');
  DWORD_PTR copied = 0;
  if (!SendWithTimeout(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                       &copied)) {
    return std::string();
  }
  return std::string(text.data(), std::min<std::size_t>(copied, text.size() - 1));
}

int ControlId(HWND window) { return GetDlgCtrlID(window); }

HWND Control(HWND dialog, int id) { return GetDlgItem(dialog, id); }

std::string ControlText(HWND dialog, int id) {
  HWND control = Control(dialog, id);
  return control != nullptr ? WindowText(control) : std::string();
}

// Gives direct children only, in z-order; their own children are not included.
std::vector<HWND> ChildWindows(HWND parent) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  return children;
}

namespace {

struct WindowSearch {
  DWORD process_id;
  std::vector<HWND> found;
};

// EnumWindows visits the top-level windows of every process; only the visible ones of the wanted
// process are kept. Returning TRUE continues the enumeration.
BOOL CALLBACK CollectProcessWindow(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<WindowSearch*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->process_id && IsWindowVisible(window)) search->found.push_back(window);
  return TRUE;
}

}  // namespace

std::vector<HWND> TopLevelWindows(DWORD process_id) {
  WindowSearch search{process_id, {}};
  EnumWindows(CollectProcessWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Writes one line per visible window and an indented line per child with its id, class, text and
// whether it is hidden. Tests add this to failure messages.
std::string DescribeWindows(DWORD process_id) {
  std::string description;
  for (HWND window : TopLevelWindows(process_id)) {
    description += "  [" + ClassName(window) + "] \"" + WindowText(window) + "\"\n";
    for (HWND child : ChildWindows(window)) {
      description += "      " + std::to_string(ControlId(child)) + " [" + ClassName(child) +
                     "] \"" + WindowText(child) + "\"" +
                     (IsWindowVisible(child) ? "" : " (hidden)") + "\n";
    }
  }
  return description.empty() ? "  (no visible windows)\n" : description;
}

// Gives the first match in EnumWindows order. Gives nullptr on timeout, or as soon as the process
// has ended without showing a match.
HWND WaitForWindow(const Process& process, const std::function<bool(HWND)>& matches,
                   DWORD timeout_ms) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        for (HWND window : TopLevelWindows(process.id())) {
          if (matches(window)) {
            found = window;
            return true;
          }
        }
        // A process that has ended shows nothing more: stop waiting.
        return !process.running();
      },
      timeout_ms);
  return found;
}

// "#32770" is the system class of dialog boxes, so the control id tells one dialog from another.
bool IsDialogWithControl(HWND window, int control_id) {
  return ClassName(window) == "#32770" && Control(window, control_id) != nullptr;
}

bool WaitUntilResponding(HWND window, DWORD timeout_ms) {
  DWORD_PTR ignored = 0;
  // A message sent from another thread is only taken when the window's thread looks at
  // its queue, which a dialog's thread does once its initialisation has returned.
  return SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, ScaledTimeout(timeout_ms),
                             &ignored) != 0;
}

HWND WaitForDialogWithControl(const Process& process, int control_id, DWORD timeout_ms) {
  HWND dialog = WaitForWindow(
      process, [control_id](HWND window) { return IsDialogWithControl(window, control_id); },
      timeout_ms);
  // A timeout of 0 also skips the wait for an answer, so a caller that only checks whether the
  // dialog is there never blocks.
  if (dialog != nullptr && timeout_ms > 0) WaitUntilResponding(dialog);
  return dialog;
}

bool WaitForWindowToClose(HWND window, DWORD timeout_ms) {
  // A window that is hidden counts as closed, as does one that no longer exists.
  return WaitUntil([window] { return !IsWindow(window) || !IsWindowVisible(window); }, timeout_ms);
}

// The message is posted, so the call returns at once even when the handler opens a modal box that
// keeps the program's thread busy.
void PressButton(HWND dialog, int id) {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(Control(dialog, id)));
}

// BM_CLICK makes the button send its own notification to its parent, as a mouse click would.
void ClickButton(HWND button) { PostMessageA(button, BM_CLICK, 0, 0); }

// The result is true only if the control exists, answers in time and reports that the text was
// set.
bool SetControlText(HWND dialog, int id, const std::string& text) {
  HWND control = Control(dialog, id);
  DWORD_PTR result = 0;
  return control != nullptr &&
         SendWithTimeout(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), &result) &&
         result != 0;
}

bool IsChecked(HWND dialog, int id) {
  HWND control = Control(dialog, id);
  return control != nullptr && SendOrZero(control, BM_GETCHECK) == BST_CHECKED;
}

bool IsEnabled(HWND dialog, int id) {
  HWND control = Control(dialog, id);
  return control != nullptr && IsWindowEnabled(control);
}

// Focus belongs to a GUI thread, so the thread that owns `window` is asked. This works across
// processes, where GetFocus would not.
HWND FocusedWindow(HWND window) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof(info);
  const DWORD thread = GetWindowThreadProcessId(window, nullptr);
  return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

void PressKey(HWND target, UINT virtual_key) {
  const UINT scan_code = MapVirtualKeyA(virtual_key, MAPVK_VK_TO_VSC);
  // The key-down lParam holds a repeat count of 1 and the scan code in bits 16 to 23. The key-up
  // one also sets bit 30 (the key was down) and bit 31 (it is being released).
  const LPARAM down = 1 | (static_cast<LPARAM>(scan_code) << 16);
  const LPARAM up = down | (1 << 30) | (static_cast<LPARAM>(1) << 31);
  // Only the key itself: the program's message loop makes the character, as it would for a
  // real key, unless its dialog handling takes the key first (Tab, Enter, Esc).
  PostMessageA(target, WM_KEYDOWN, virtual_key, down);
  PostMessageA(target, WM_KEYUP, virtual_key, up);
}

void TypeText(HWND target, const std::string& text) {
  // One WM_CHAR per byte, in the ANSI code page, with a repeat count of 1; no key-down or key-up
  // messages are sent.
  for (unsigned char c : text) PostMessageA(target, WM_CHAR, c, 1);
}

// With `prefix`, "Error" matches a window titled "Error in folder X"; a text shorter than `title`
// never matches.
bool HasTitle(HWND window, const std::string& title, bool prefix) {
  const std::string text = WindowText(window);
  return prefix ? text.compare(0, title.size(), title) == 0 : text == title;
}

// --- message boxes ---------------------------------------------------------------------------

namespace {

// SS_TYPEMASK isolates the type of the static, so other style bits cannot hide an icon control.
bool IsIconStatic(HWND window) {
  return ClassName(window) == "Static" &&
         (GetWindowLongA(window, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
}

// A negative height asks for rows top to bottom. The top byte is cleared so that comparisons see
// only RGB.
std::vector<std::uint32_t> BitmapPixels(HDC context, HBITMAP bitmap, int width, int height) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, 0);
  BITMAPINFO format = {};
  format.bmiHeader.biSize = sizeof(format.bmiHeader);
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = -height;  // rows top to bottom
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  GetDIBits(context, bitmap, 0, height, pixels.data(), &format, DIB_RGB_COLORS);
  for (auto& pixel : pixels) pixel &= 0xFFFFFF;
  return pixels;
}

// Pixels of a rectangle of the screen.
std::vector<std::uint32_t> CaptureScreen(int x, int y, int width, int height) {
  // This copies what is on the screen now, so an icon covered by another window gives the cover's
  // pixels.
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, x, y, SRCCOPY);
  SelectObject(memory, previous);
  auto pixels = BitmapPixels(memory, bitmap, width, height);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

// The icon drawn on a plain background of `color`.
std::vector<std::uint32_t> RenderIcon(HICON icon, int width, int height, COLORREF color) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  HBRUSH brush = CreateSolidBrush(color);
  RECT all = {0, 0, width, height};
  FillRect(memory, &all, brush);
  DeleteObject(brush);
  DrawIconEx(memory, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
  SelectObject(memory, previous);
  auto pixels = BitmapPixels(memory, bitmap, width, height);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

int ColorDistance(std::uint32_t a, std::uint32_t b) {
  int distance = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    distance += std::abs(static_cast<int>((a >> shift) & 0xFF) -
                         static_cast<int>((b >> shift) & 0xFF));
  }
  return distance;
}

// Tells the standard icons apart by their pixels: the icon handle of another process means
// nothing here, but the picture on the screen does. Each system icon is drawn here on black
// and on white; pixels that come out the same on both belong to the icon, and the icon whose
// pixels differ least from the screen is the one shown.
MessageBoxIcon ClassifyIcon(HWND icon_static) {
  RECT rect;
  if (!GetWindowRect(icon_static, &rect)) return MessageBoxIcon::kUnknown;
  // Only up to 64 by 64 pixels from the top-left corner are compared, and the candidates are drawn
  // at that same size.
  const int width = std::min<int>(rect.right - rect.left, 64);
  const int height = std::min<int>(rect.bottom - rect.top, 64);
  if (width <= 0 || height <= 0) return MessageBoxIcon::kUnknown;
  const std::vector<std::uint32_t> shown = CaptureScreen(rect.left, rect.top, width, height);

  struct Candidate {
    LPCSTR resource;
    MessageBoxIcon icon;
  };
  const Candidate candidates[] = {
      {IDI_HAND, MessageBoxIcon::kError},
      {IDI_QUESTION, MessageBoxIcon::kQuestion},
      {IDI_EXCLAMATION, MessageBoxIcon::kWarning},
      {IDI_ASTERISK, MessageBoxIcon::kInformation},
  };
  MessageBoxIcon best = MessageBoxIcon::kUnknown;
  long best_score = LONG_MAX;
  for (const Candidate& candidate : candidates) {
    HICON icon = LoadIconA(nullptr, candidate.resource);
    if (icon == nullptr) continue;
    const auto on_black = RenderIcon(icon, width, height, RGB(0, 0, 0));
    const auto on_white = RenderIcon(icon, width, height, RGB(255, 255, 255));
    long difference = 0;
    long opaque = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      // A transparent pixel gives 0 on black and 255 on white in each channel, a distance of 765.
      // An opaque pixel gives the same colour on both, a distance near 0.
      if (ColorDistance(on_black[i], on_white[i]) > 30) continue;  // background shows through
      ++opaque;
      difference += ColorDistance(on_black[i], shown[i]);
    }
    if (opaque == 0) continue;
    // The average per opaque pixel lets icons with different opaque areas compete fairly. For
    // example, 1200 levels over 400 opaque pixels scores 3.
    const long score = difference / opaque;
    if (score < best_score) {
      best_score = score;
      best = candidate.icon;
    }
  }
  // A clear match differs by a few levels per pixel; anything far off is some other picture.
  return best_score < 60 ? best : MessageBoxIcon::kUnknown;
}

}  // namespace

// The file is a 32-bit, top-down BMP with no palette: a file header, then the info header, then
// the pixels.
bool SaveScreenshot(const std::string& path) {
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  if (width <= 0 || height <= 0) return false;
  const std::vector<std::uint32_t> pixels = CaptureScreen(0, 0, width, height);
  BITMAPINFOHEADER info = {};
  info.biSize = sizeof(info);
  info.biWidth = width;
  info.biHeight = -height;  // rows top to bottom, as captured
  info.biPlanes = 1;
  info.biBitCount = 32;
  info.biCompression = BI_RGB;
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof(file) + sizeof(info);
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size() * sizeof(pixels[0]));
  std::vector<std::uint8_t> bytes(file.bfSize);
  std::memcpy(bytes.data(), &file, sizeof(file));
  std::memcpy(bytes.data() + sizeof(file), &info, sizeof(info));
  std::memcpy(bytes.data() + file.bfOffBits, pixels.data(), pixels.size() * sizeof(pixels[0]));
  return WriteFileBytes(path, bytes);
}

const char* IconName(MessageBoxIcon icon) {
  switch (icon) {
    case MessageBoxIcon::kNone:
      return "none";
    case MessageBoxIcon::kError:
      return "error";
    case MessageBoxIcon::kQuestion:
      return "question";
    case MessageBoxIcon::kWarning:
      return "warning";
    case MessageBoxIcon::kInformation:
      return "information";
    case MessageBoxIcon::kUnknown:
      break;
  }
  return "unknown";
}

std::vector<int> MessageBoxInfo::ButtonIds() const {
  std::vector<int> ids;
  for (const auto& button : buttons) ids.push_back(button.id);
  return ids;
}

// A window counts as a message box only if it is a dialog whose children are all Buttons with ids
// from IDOK to IDCONTINUE, or Statics, with at least one button. A dialog with an edit field or a
// list is therefore rejected.
bool IsMessageBox(HWND window) {
  if (ClassName(window) != "#32770") return false;
  bool has_button = false;
  for (HWND child : ChildWindows(window)) {
    const std::string name = ClassName(child);
    if (name == "Button") {
      const int id = ControlId(child);
      if (id < IDOK || id > IDCONTINUE) return false;
      has_button = true;
    } else if (name != "Static") {
      return false;
    }
  }
  return has_button;
}

// Hidden buttons are left out. The texts of the other non-icon statics are joined with newlines in
// z-order, skipping empty ones.
MessageBoxInfo ReadMessageBox(HWND window) {
  MessageBoxInfo box;
  box.window = window;
  box.caption = WindowText(window);
  for (HWND child : ChildWindows(window)) {
    if (ClassName(child) == "Button") {
      if (IsWindowVisible(child)) box.buttons.push_back({ControlId(child), WindowText(child)});
    } else if (IsIconStatic(child)) {
      // Without an icon style the box may keep an empty icon control.
      if (IsWindowVisible(child) && SendOrZero(child, STM_GETICON) != 0) {
        // The box may not be painted yet when it first answers: look again for a while.
        WaitUntil([&] { return (box.icon = ClassifyIcon(child)) != MessageBoxIcon::kUnknown; },
                  kIconPaintTimeoutMs);
      }
    } else {
      const std::string text = WindowText(child);
      if (!text.empty()) box.text += box.text.empty() ? text : "\n" + text;
    }
  }
  return box;
}

// The box must answer a message before it is read, so its controls and texts are in place.
std::optional<MessageBoxInfo> WaitForMessageBox(const Process& process, DWORD timeout_ms) {
  HWND window = WaitForWindow(process, IsMessageBox, timeout_ms);
  if (window == nullptr) return std::nullopt;
  WaitUntilResponding(window);
  return ReadMessageBox(window);
}

// True when the box closes or hides within WaitForWindowToClose's default time.
bool AnswerMessageBox(const MessageBoxInfo& box, int id) {
  PressButton(box.window, id);
  return WaitForWindowToClose(box.window);
}

// --- list views ------------------------------------------------------------------------------

namespace {

// Text space, in bytes, in the list's process for each request; longer column titles and cell
// texts are cut.
constexpr std::size_t kRemoteTextSize = 1024;

}  // namespace

int ListView::RowCount() const { return static_cast<int>(SendOrZero(list_, LVM_GETITEMCOUNT)); }

int ListView::ColumnCount() const {
  HWND header = reinterpret_cast<HWND>(SendOrZero(list_, LVM_GETHEADER));
  return header != nullptr ? static_cast<int>(SendOrZero(header, HDM_GETITEMCOUNT)) : 0;
}

std::string ListView::ColumnTitle(int column) const {
  // The request and its text buffer share one block in the list's process: the structure at offset
  // 0 and the text right after it.
  RemoteMemory remote(process_, sizeof(LVCOLUMNA) + kRemoteTextSize);
  if (!remote.valid()) return std::string();
  LVCOLUMNA request = {};
  request.mask = LVCF_TEXT;
  request.pszText = remote.at(sizeof(LVCOLUMNA));
  request.cchTextMax = kRemoteTextSize;
  // The buffer starts as an empty string, so text read from it after a fill that did not happen is
  // "".
  const char nothing = '\0';
  if (!remote.Write(0, &request, sizeof(request)) ||
      !remote.Write(sizeof(LVCOLUMNA), &nothing, 1) ||
      SendOrZero(list_, LVM_GETCOLUMNA, column, reinterpret_cast<LPARAM>(remote.at(0))) == 0) {
    return std::string();
  }
  // The control may point pszText at its own copy instead of filling the buffer.
  LVCOLUMNA answer = {};
  std::vector<char> text(kRemoteTextSize + 1, '\0');
  if (!remote.Read(0, &answer, sizeof(answer))) return std::string();
  SIZE_T read = 0;
  // The text is read from wherever the answer's pszText points, up to 1024 bytes. The extra zero
  // byte ends the string inside `text`, and a failed read leaves it empty.
  ReadProcessMemory(process_, answer.pszText, text.data(), kRemoteTextSize, &read);
  return text.data();
}

std::string ListView::CellText(int row, int column) const {
  RemoteMemory remote(process_, sizeof(LVITEMA) + kRemoteTextSize);
  if (!remote.valid()) return std::string();
  LVITEMA request = {};
  request.iSubItem = column;
  request.pszText = remote.at(sizeof(LVITEMA));
  request.cchTextMax = kRemoteTextSize;
  if (!remote.Write(0, &request, sizeof(request))) return std::string();
  // LVM_GETITEMTEXTA returns the length it copied, which is 0 for an empty cell and for a failure
  // alike.
  const LRESULT length = SendOrZero(list_, LVM_GETITEMTEXTA, row,
                                    reinterpret_cast<LPARAM>(remote.at(0)));
  if (length <= 0) return std::string();
  std::vector<char> text(static_cast<std::size_t>(length) + 1, '\0');
  if (!remote.Read(sizeof(LVITEMA), text.data(), static_cast<std::size_t>(length))) {
    return std::string();
  }
  return std::string(text.data(), static_cast<std::size_t>(length));
}

std::vector<std::vector<std::string>> ListView::Rows(int columns) const {
  // A negative count means every column the header reports.
  if (columns < 0) columns = ColumnCount();
  std::vector<std::vector<std::string>> rows;
  const int count = RowCount();
  for (int row = 0; row < count; ++row) {
    std::vector<std::string> cells;
    for (int column = 0; column < columns; ++column) cells.push_back(CellText(row, column));
    rows.push_back(std::move(cells));
  }
  return rows;
}

bool ListView::IsSelected(int row) const {
  // LVM_GETITEMSTATE takes its mask by value, not through a pointer, so no memory in the list's
  // process is needed.
  return (SendOrZero(list_, LVM_GETITEMSTATE, row, LVIS_SELECTED) & LVIS_SELECTED) != 0;
}

int ListView::SelectedCount() const {
  return static_cast<int>(SendOrZero(list_, LVM_GETSELECTEDCOUNT));
}

// LVM_SETITEMSTATE needs an LVITEMA in the list's own process. The result is true when the list
// reports success.
bool ListView::SetSelected(int row, bool selected) const {
  RemoteMemory remote(process_, sizeof(LVITEMA));
  if (!remote.valid()) return false;
  LVITEMA request = {};
  request.stateMask = LVIS_SELECTED;
  request.state = selected ? LVIS_SELECTED : 0;
  return remote.Write(0, &request, sizeof(request)) &&
         SendOrZero(list_, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                    reinterpret_cast<LPARAM>(remote.at(0))) != 0;
}

}  // namespace e2e
