// The stub's output functions: a new file is written in place under its name; a file that
// exists is replaced only by a complete new one that passed its check, written under a
// temporary name beside it and moved over it in one step. The process ends without further
// steps. The selfx tool has its own (win32_tool.cpp).

#include <windows.h>

#include "platform/platform.h"
#include "platform/win32_shared.h"

namespace selfx::platform {

namespace {

// The file being written over an existing one. The stub writes one file at a time; its
// paths are ANSI paths of the system's usual length.
constexpr int kPathCapacity = 2 * MAX_PATH;
struct Replacement {
  FileHandle handle = kNoFile;
  char temporary_path[kPathCapacity];
  char final_path[kPathCapacity];
};
Replacement replacement;

// What a truncating open refuses on its own: a folder, or a read-only, hidden or system file.
constexpr DWORD kNotReplaceable = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                                  FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Creates a new file under a fresh name beside the final path (".sx", four hex digits,
// ".tmp"): the system makes it exclusively, so a file of that name is never reused.
FileHandle CreateBeside() {
  char folder[kPathCapacity];
  lstrcpynA(folder, replacement.final_path, kPathCapacity);
  char* name = folder;
  for (char* at = folder; *at != '\0'; ++at) {
    if (*at == '\\') name = at;
  }
  *name = '\0';
  if (GetTempFileNameA(folder, ".sx", 0, replacement.temporary_path) == 0) return kNoFile;
  HANDLE file = CreateFileA(replacement.temporary_path, GENERIC_WRITE, 0, nullptr,
                            TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) return reinterpret_cast<FileHandle>(file);
  DeleteFileA(replacement.temporary_path);
  return kNoFile;
}

}  // namespace

FileHandle CreateForWriting(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return CreateInPlace(path);
  // The file is refused where writing it in place would have been: its kind, or another
  // program that holds it without sharing.
  if ((attributes & kNotReplaceable) != 0) return kNoFile;
  HANDLE existing = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (existing == INVALID_HANDLE_VALUE) return kNoFile;
  CloseHandle(existing);
  lstrcpynA(replacement.final_path, path.c_str(), kPathCapacity);
  replacement.handle = CreateBeside();
  return replacement.handle;
}

std::uint32_t Write(FileHandle file, const void* buffer, std::uint32_t count) {
  DWORD written = 0;
  if (!WriteFile(AsHandle(file), buffer, count, &written, nullptr)) return 0;
  return written;
}

// A file written in place already stands under its name, whatever the ending. A replacement
// takes the name only when it is complete and sound; otherwise it goes and the existing file
// stays as it was.
bool CloseOutput(FileHandle file, OutputEnding ending) {
  bool closed = Close(file);
  if (file != replacement.handle) return closed;
  replacement.handle = kNoFile;
  const char* temporary = replacement.temporary_path;
  if (closed && ending == OutputEnding::kCommit) {
    if (MoveFileExA(temporary, replacement.final_path, MOVEFILE_REPLACE_EXISTING)) {
      return true;
    }
    closed = false;
  }
  DeleteFileA(temporary);
  return closed;
}

bool CreateFolder(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }

void ExitProcess(std::uint32_t exit_code) { ::ExitProcess(exit_code); }

}  // namespace selfx::platform
