/*
 * Keeps one file handle shared by all calls: StartLog creates the file, LogLine and NoteOutcome
 * add "label: text" lines, and EndLog adds the exit code and closes it. Each piece goes to
 * WriteFile as soon as it is logged, with no buffer of its own.
 */
#include "ui/win32/run_log.h"

#include <windows.h>

#include "ui/ui.h"

namespace selfx {

namespace {

// INVALID_HANDLE_VALUE means no log, and LogLine then writes nothing.
HANDLE log_file = INVALID_HANDLE_VALUE;

// Writes ANSI text as UTF-8, a piece at a time through buffers on the stack.
void WriteUtf8(const char* text) {
  for (int length = lstrlenA(text); length > 0;) {
    // A piece of at most 1024 ANSI bytes gives at most 1024 UTF-16 units, and each unit at most 3
    // UTF-8 bytes, which is what the two buffers hold.
    int piece = length < 1024 ? length : 1024;
    WCHAR wide[1024];
    char utf8[3 * 1024];
    int wide_length = MultiByteToWideChar(CP_ACP, 0, text, piece, wide, 1024);
    int utf8_length = WideCharToMultiByte(CP_UTF8, 0, wide, wide_length, utf8, sizeof utf8, nullptr,
                                          nullptr);
    DWORD written;
    WriteFile(log_file, utf8, static_cast<DWORD>(utf8_length), &written, nullptr);
    text += piece;
    length -= piece;
  }
}

}  // namespace

bool StartLog(const std::string& path) {
  log_file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  return log_file != INVALID_HANDLE_VALUE;
}

void LogLine(const char* label, const char* text) {
  if (log_file == INVALID_HANDLE_VALUE) return;
  for (const char* piece : {label, ": ", text, "\r\n"}) WriteUtf8(piece);
}

void EndLog(std::uint32_t exit_code) {
  // Twelve characters hold 4294967295, the largest exit code, with its terminator.
  char number[12];
  wsprintfA(number, "%lu", static_cast<unsigned long>(exit_code));
  LogLine("exit code", number);
  if (log_file != INVALID_HANDLE_VALUE) CloseHandle(log_file);
  log_file = INVALID_HANDLE_VALUE;
}

void NoteOutcome(const std::string& subject, const char* result) {
  LogLine(subject.c_str(), result);
}

}  // namespace selfx
