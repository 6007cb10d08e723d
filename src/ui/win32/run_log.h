// The stub's record of a run (/LOG=PATH): UTF-8 lines "what: how", written as they happen,
// so that a run that ends anywhere leaves its record up to there. Never the password.
#pragma once

#include <cstdint>
#include <string>

namespace selfx {

// Creates the log; false when it cannot be created. Until then, and without a log, the
// other calls do nothing.
bool StartLog(const std::string& path);
// Writes "label: text" (ANSI text, written as UTF-8).
void LogLine(const char* label, const char* text);
// Writes the exit code and closes the log.
void EndLog(std::uint32_t exit_code);

}  // namespace selfx
