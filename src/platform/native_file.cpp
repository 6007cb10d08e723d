/*
 * Gives the packer its file-system access: reading whole files under a size cap, reading a first
 * line, classifying and inspecting paths, listing folders, and writing an output file safely. Each
 * call has a Windows and a POSIX body with the same results. OpenRegularFile refuses a path that
 * has since become a link, device or pipe; ReadRegularFile builds on it. PartialFile writes into a
 * temporary file beside the final path and must be opened, written and then committed; a
 * destructor without Commit discards the temporary file.
 */
#include "platform/native_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <utility>

#include "platform/pending_file.h"
#include "platform/platform.h"

namespace selfx::cli {

// Follows links, reading 64 KiB at a time; with max_size 100000, the second chunk would bring the
// total to 131072 bytes and the call fails.
std::optional<std::vector<std::uint8_t>> ReadRegularFile(const std::string& path,
                                                         std::uint64_t max_size,
                                                         std::string& error_text) {
  std::FILE* file = OpenRegularFile(path, true, error_text);
  if (file == nullptr) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    // Checked before appending, so a file that keeps growing never takes more than max_size bytes
    // of memory.
    if (bytes.size() + n > max_size) {
      std::fclose(file);
      error_text = path + ": larger than " + std::to_string(max_size) + " bytes";
      return std::nullopt;
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  // fread returns 0 both at the end and on an error, so only ferror can tell the two apart.
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    error_text = path + ": read error";
    return std::nullopt;
  }
  return bytes;
}

// An empty string means the size is acceptable; 2147483647 passes and 2147483648 gets the message.
std::string StubFileSizeProblem(std::uint64_t size) {
  if (size <= 0x7FFFFFFF) return std::string();
  return std::to_string(size) + " bytes; the stub reads files below 2 GiB only";
}

// Stops at a CR or LF, so both line-ending styles give the same line, or after 4096 characters; an
// empty file gives an empty line, not an error.
std::optional<std::string> ReadFirstLine(const std::string& path, std::string& error_text) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error_text = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  constexpr std::size_t kLongestLine = 4096;
  std::string line;
  int c;
  // The length test comes first, so no character past the limit is consumed.
  while (line.size() < kLongestLine && (c = std::fgetc(file)) != EOF && c != '\r' && c != '\n') {
    line += static_cast<char>(c);
  }
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    error_text = path + ": read error";
    return std::nullopt;
  }
  return line;
}

// Phrases that read after "is" in messages; kOther and any value outside the enum fall through to
// the final text.
const char* PathKindName(PathKind kind) {
  switch (kind) {
    case PathKind::kRegular:
      return "a regular file";
    case PathKind::kFolder:
      return "a folder";
    case PathKind::kSymlink:
      return "a symbolic link";
    case PathKind::kFifo:
      return "a FIFO";
    case PathKind::kCharacterDevice:
      return "a character device";
    case PathKind::kBlockDevice:
      return "a block device";
    case PathKind::kSocket:
      return "a socket";
    case PathKind::kOther:
      break;
  }
  return "neither a file nor a folder";
}

#ifdef _WIN32

namespace {
// The system's error in the portable form where one exists, so that the callers' tests for
// "no such file" or "too long" read the same on every system.
std::error_code WindowsError(DWORD error) {
  // Codes without a portable counterpart keep their Windows value under system_category.
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILENAME_EXCED_RANGE:
      return std::make_error_code(std::errc::filename_too_long);
    case ERROR_CANT_RESOLVE_FILENAME:
      return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    case ERROR_DIRECTORY:
      return std::make_error_code(std::errc::not_a_directory);
    default:
      return std::error_code(static_cast<int>(error), std::system_category());
  }
}

// FILETIME counts 100 ns ticks since 1601; 15000000 ticks past 1970 give 1 second, and earlier
// times clamp to 0.
std::time_t TimeFromFileTime(const FILETIME& time) {
  std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                        time.dwLowDateTime;
  constexpr std::uint64_t kTicksTo1970 = 116444736000000000ull;  // 100 ns ticks since 1601
  return ticks < kTicksTo1970 ? 0 : static_cast<std::time_t>((ticks - kTicksTo1970) / 10000000);
}

// The part below a second: 15000000 ticks leave 5000000, which is 500000000 ns; the largest
// result, 999999900, fits 32 bits.
std::uint32_t NanosecondsOfFileTime(const FILETIME& time) {
  std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                        time.dwLowDateTime;
  return static_cast<std::uint32_t>(ticks % 10000000 * 100);
}

// The volume serial number and the 64-bit file index stand in for a device and an inode.
void FactsFromInformation(const BY_HANDLE_FILE_INFORMATION& info, PathFacts& facts) {
  facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  facts.modified = TimeFromFileTime(info.ftLastWriteTime);
  facts.modified_nanoseconds = NanosecondsOfFileTime(info.ftLastWriteTime);
  facts.identity.device = info.dwVolumeSerialNumber;
  facts.identity.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                         info.nFileIndexLow;
}
}  // namespace

// The kind and mode are fixed as a regular file rather than read from the handle.
std::error_code InspectOpenFile(std::FILE* file, PathFacts& facts) {
  BY_HANDLE_FILE_INFORMATION info;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (GetFileInformationByHandle(handle, &info) == 0) return WindowsError(GetLastError());
  facts.kind = PathKind::kRegular;
  facts.mode = 0100644;
  FactsFromInformation(info, facts);
  return {};
}

std::error_code InspectPath(const std::string& path, bool follow_links, PathFacts& facts) {
  // FILE_FLAG_BACKUP_SEMANTICS lets folders be opened; FILE_FLAG_OPEN_REPARSE_POINT opens a link
  // itself instead of its target.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return WindowsError(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  bool known = GetFileInformationByHandle(handle, &info) != 0;
  DWORD type = GetFileType(handle);
  // Read before CloseHandle, which could overwrite the last error.
  DWORD error = GetLastError();
  CloseHandle(handle);
  // Handles that are not disk files report only a kind and no error: a pipe is a FIFO, everything
  // else a character device.
  if (type != FILE_TYPE_DISK) {
    facts = PathFacts();
    facts.kind = type == FILE_TYPE_PIPE ? PathKind::kFifo : PathKind::kCharacterDevice;
    return {};
  }
  if (!known) return WindowsError(error);
  bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Any reparse point counts as a symbolic link when links are not followed.
  if (!follow_links && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    facts.kind = PathKind::kSymlink;
  } else {
    facts.kind = folder ? PathKind::kFolder : PathKind::kRegular;
  }
  // Windows has no Unix permission bits, so folders and files get fixed modes.
  facts.mode = folder ? 040755 : 0100644;
  FactsFromInformation(info, facts);
  return {};
}

namespace {
// The first call measures the text including its terminating NUL because the length is -1; the
// second converts and the NUL is then cut off; a failed conversion gives an empty string.
std::string FromWide(const wchar_t* text, UINT code_page) {
  int size = WideCharToMultiByte(code_page, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(code_page, 0, text, -1, &out[0], size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}
}  // namespace

// Appends to items without clearing them, giving each entry its UTF-8 and ANSI names; a folder
// with no matches is an empty listing, not an error.
std::error_code ListFolder(const std::string& path, std::vector<FolderItem>& items) {
  std::string pattern = path + "\\*";
  int size = MultiByteToWideChar(CP_ACP, 0, pattern.c_str(), -1, nullptr, 0);
  // At least one character, so &wide[0] is valid even when measuring fails.
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
  MultiByteToWideChar(CP_ACP, 0, pattern.c_str(), -1, &wide[0], size);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return {};
    return WindowsError(error);
  }
  do {
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) {
      continue;
    }
    items.push_back({FromWide(found.cFileName, CP_UTF8), FromWide(found.cFileName, CP_ACP)});
  } while (FindNextFileW(search, &found));
  // The loop ends when FindNextFileW fails, and only ERROR_NO_MORE_FILES means the listing was
  // complete.
  DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return WindowsError(error);
  return {};
}

std::FILE* OpenRegularFile(const std::string& path, bool follow_links, std::string& error_text) {
  PathFacts facts;
  // When links are not followed, a path that has turned into a link since it was listed is
  // refused; this check and the fopen are separate steps.
  if (!follow_links && !InspectPath(path, false, facts) && facts.kind == PathKind::kSymlink) {
    error_text = path + ": became a symbolic link while it was being packed";
    return nullptr;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error_text = path + ": " + std::strerror(errno);
    return nullptr;
  }
  // fopen also opens pipes and devices, which could block or never end, so only disk files are
  // kept.
  if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != FILE_TYPE_DISK) {
    std::fclose(file);
    error_text = path + ": not a regular file (a device or a pipe); not read";
    return nullptr;
  }
  return file;
}

#else

namespace {
// S_ISLNK can only match modes from lstat, since stat and fstat follow links.
PathKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return PathKind::kRegular;
  if (S_ISDIR(mode)) return PathKind::kFolder;
  if (S_ISLNK(mode)) return PathKind::kSymlink;
  if (S_ISFIFO(mode)) return PathKind::kFifo;
  if (S_ISCHR(mode)) return PathKind::kCharacterDevice;
  if (S_ISBLK(mode)) return PathKind::kBlockDevice;
  if (S_ISSOCK(mode)) return PathKind::kSocket;
  return PathKind::kOther;
}

void FactsFromStat(const struct stat& info, PathFacts& facts) {
  facts.kind = KindOfMode(info.st_mode);
  facts.size = static_cast<std::uint64_t>(info.st_size);
  facts.modified = info.st_mtim.tv_sec;
  facts.modified_nanoseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
  facts.mode = static_cast<std::uint32_t>(info.st_mode);
  facts.identity.device = static_cast<std::uint64_t>(info.st_dev);
  facts.identity.inode = static_cast<std::uint64_t>(info.st_ino);
}
}  // namespace

// lstat when links are not followed, so a link reports kSymlink; errno keeps its meaning under
// generic_category.
std::error_code InspectPath(const std::string& path, bool follow_links, PathFacts& facts) {
  struct stat info;
  int result = follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (result != 0) return std::error_code(errno, std::generic_category());
  FactsFromStat(info, facts);
  return {};
}

std::error_code InspectOpenFile(std::FILE* file, PathFacts& facts) {
  struct stat info;
  if (::fstat(fileno(file), &info) != 0) return std::error_code(errno, std::generic_category());
  FactsFromStat(info, facts);
  return {};
}

std::error_code ListFolder(const std::string& path, std::vector<FolderItem>& items) {
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) return std::error_code(errno, std::generic_category());
  for (;;) {
    // readdir returns null both at the end and on an error, and sets errno only for the error, so
    // errno is cleared before each call.
    errno = 0;
    const dirent* item = ::readdir(folder);
    if (item == nullptr) break;
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    // POSIX names are bytes with no conversion, so both forms are the same.
    items.push_back({item->d_name, item->d_name});
  }
  int error = errno;
  ::closedir(folder);
  if (error != 0) return std::error_code(error, std::generic_category());
  return {};
}

std::FILE* OpenRegularFile(const std::string& path, bool follow_links, std::string& error_text) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer for ever.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
  // With O_NOFOLLOW, a final component that is a link makes open fail with ELOOP, so checking and
  // opening are one step.
  int descriptor = ::open(path.c_str(), flags);
  if (descriptor < 0) {
    error_text = path + ": " +
                 (errno == ELOOP && !follow_links
                      ? std::string("became a symbolic link while it was packed")
                      : std::string(std::strerror(errno)));
    return nullptr;
  }
  struct stat info;
  // fstat on the descriptor sees exactly what was opened, whatever the path names by now.
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    error_text = path + ": is " + PathKindName(KindOfMode(info.st_mode)) +
                 " now, not the regular file it was; not read";
    ::close(descriptor);
    return nullptr;
  }
  // Reads of a regular file never wait anyway; the flag goes so that nothing else sees it.
  ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  // On success the stream owns the descriptor; on failure it is closed here and null is returned.
  std::FILE* file = ::fdopen(descriptor, "rb");
  if (file == nullptr) {
    error_text = path + ": " + std::strerror(errno);
    ::close(descriptor);
  }
  return file;
}

#endif

namespace {

// A stream over the temporary file's handle, which then belongs to the stream.
std::FILE* StreamOver(platform::FileHandle handle) {
#ifdef _WIN32
  // Once a descriptor or stream exists, a failure closes it, so the handle is never left open.
  int descriptor = _open_osfhandle(handle, _O_RDWR | _O_BINARY);
  if (descriptor < 0) return nullptr;
  std::FILE* file = _fdopen(descriptor, "w+b");
  if (file == nullptr) _close(descriptor);
  return file;
#else
  std::FILE* file = ::fdopen(static_cast<int>(handle), "w+b");
  if (file == nullptr) ::close(static_cast<int>(handle));
  return file;
#endif
}

}  // namespace

// Only records the path; nothing is created until Open.
PartialFile::PartialFile(std::string final_path) : final_path_(std::move(final_path)) {}

// Without a successful Commit, pending_ is still set and the temporary file is discarded, leaving
// any existing output untouched.
PartialFile::~PartialFile() {
  if (file_ != nullptr) std::fclose(file_);
  if (pending_ != platform::kNoPending) platform::DiscardPending(pending_);
}

// The temporary file is created beside the final path so that Commit can move it into place; its
// handle is handed to the stream, which closes it.
bool PartialFile::Open(std::string& error_text) {
  platform::FileHandle handle = platform::kNoFile;
  pending_ = platform::CreatePendingBeside(final_path_, handle);
  if (pending_ == platform::kNoPending) {
    error_text = final_path_ +
                 ": cannot create a temporary file beside it: " + platform::LastErrorText();
    return false;
  }
  partial_path_ = platform::PendingPath(pending_);
  platform::ForgetPendingHandle(pending_);
  file_ = StreamOver(handle);
  // pending_ stays set here, so the destructor removes the temporary file.
  if (file_ == nullptr) {
    error_text = final_path_ + ": cannot write its temporary file: " + std::strerror(errno);
    return false;
  }
  return true;
}

// Needs a successful Open; an empty vector succeeds without touching the file, and a short write
// gives false.
bool PartialFile::Write(const std::vector<std::uint8_t>& bytes) {
  return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
}

// Safe to call more than once; later calls succeed at once.
bool PartialFile::Close(std::string& error_text) {
  if (file_ == nullptr) return true;
#ifndef _WIN32
  // A program, readable and runnable as the umask allows.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fileno(file_), 0755 & ~mask);
#endif
  // fclose flushes buffered writes, so a full disk may first show up here.
  bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed) error_text = final_path_ + ": cannot write (" + std::strerror(errno) + ")";
  return closed;
}

// The new file takes the old one's place in one step: until the move succeeds the old
// output stands untouched, and a failed move leaves it as it was.
bool PartialFile::Commit(std::string& error_text) {
  // When Close fails, pending_ stays set and the destructor discards the temporary file.
  if (!Close(error_text)) return false;
  bool moved = platform::CommitPending(pending_, platform::Placement::kReplace);
  // Cleared even when the move fails, so the destructor does not act on it again.
  pending_ = platform::kNoPending;
  if (!moved) error_text = final_path_ + ": cannot replace (" + platform::LastErrorText() + ")";
  return moved;
}

// Cuts the file to size bytes or extends it; true on success.
bool TruncateFile(std::FILE* file, std::uint64_t size) {
#ifdef _WIN32
  return _chsize_s(_fileno(file), static_cast<long long>(size)) == 0;
#else
  return ::ftruncate(fileno(file), static_cast<off_t>(size)) == 0;
#endif
}

}  // namespace selfx::cli
