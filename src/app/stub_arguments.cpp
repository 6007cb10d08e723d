#include "app/stub_arguments.h"

namespace selfx {

const char kStubUsage[] =
    "/S\tsilent: no window, no questions\n"
    "/D=PATH\ttarget folder (last, or in quotes)\n"
    "/O=overwrite|skip\texisting files, when nobody is asked\n"
    "/LOG=PATH\twrite a record of the run\n"
    "/?\tthis list\n"
    "Exit codes: 0 done, 1602 cancelled, 1603 failed, 1622 no log, 1639 bad command line, "
    "1 damaged file";

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The argument's value when it is the switch name (upper case, read without regard to case,
// after "/" or "-"): what follows a name that ends in "=", or an empty text; nullptr when it
// is another argument.
const char* SwitchValue(const char* argument, const char* name) {
  if (*argument != '/' && *argument != '-') return nullptr;
  ++argument;
  for (; *name != '\0'; ++name, ++argument) {
    char c = *argument >= 'a' && *argument <= 'z' ? static_cast<char>(*argument - 32) : *argument;
    if (c != *name) return nullptr;
  }
  return name[-1] == '=' || *argument == '\0' ? argument : nullptr;
}

}  // namespace

StubArguments ReadStubArguments(const char* command_line) {
  StubArguments arguments;
  const char* at = command_line;
  for (bool program_name = true;; program_name = false) {
    while (IsBlank(*at)) ++at;
    if (*at == '\0') break;
    const char* start = at;
    // One argument: quoted parts lose their quotes and keep their blanks.
    std::string argument;
    bool quoted = false;
    bool had_quotes = false;
    for (; *at != '\0' && (quoted || !IsBlank(*at)); ++at) {
      if (*at == '"') {
        quoted = !quoted;
        had_quotes = true;
      } else {
        argument += *at;
      }
    }
    if (program_name) continue;
    const char* text = argument.c_str();
    const char* value;
    if (SwitchValue(text, "S") != nullptr) {
      arguments.silent = true;
    } else if (SwitchValue(text, "?") != nullptr) {
      arguments.help = true;
    } else if ((value = SwitchValue(text, "D=")) != nullptr ||
               (value = SwitchValue(text, "LOG=")) != nullptr) {
      std::string& path = text[1] == 'D' || text[1] == 'd' ? arguments.folder : arguments.log_path;
      if (!had_quotes) {
        // Unquoted, a path runs on over blanks up to a further switch, as installers read it.
        at = start + (value - text);
        const char* path_start = at;
        while (*at != '\0' && !(IsBlank(at[0]) && (at[1] == '/' || at[1] == '-'))) ++at;
        const char* end = at;
        while (end > path_start && IsBlank(end[-1])) --end;
        path.assign(path_start, end);
      } else {
        path = value;
      }
      if (path.empty() && arguments.unknown.empty()) arguments.unknown = argument;
    } else if (SwitchValue(text, "O=OVERWRITE") != nullptr) {
      arguments.overwrite = OverwriteChoice::kOverwrite;
    } else if (SwitchValue(text, "O=SKIP") != nullptr) {
      arguments.overwrite = OverwriteChoice::kSkip;
    } else if (arguments.unknown.empty()) {
      arguments.unknown = argument.empty() ? "\"\"" : argument;
    }
  }
  return arguments;
}

}  // namespace selfx
