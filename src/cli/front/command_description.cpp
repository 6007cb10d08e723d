/*
 * Reads a command's arguments against its option list, answers the shared --help, --json, --quiet
 * and --no-progress options itself, and hands the rest back to the command. OpenCommand calls
 * ReadCommandLine, then checks in a fixed order: help first, then JSON, then errors, then operand
 * count. It returns an exit status when the command should stop there, or nullopt when the command
 * should go on with the filled CommandArguments.
 */
#include "cli/front/command_description.h"

#include <cstdio>
#include <cstring>

#include "cli/front/json.h"
#include "ui/console/console_ui.h"

namespace selfx::cli {

// Options that commands list in their own option tables; OpenCommand recognises them by long name.
const OptionSpec kHelpOption{"h", "help", nullptr, "show this help"};
const OptionSpec kJsonOption{nullptr, "json", nullptr, "print one JSON object (see below)"};
const OptionSpec kQuietOption{"q", "quiet", nullptr, "no progress bar and no closing line"};
const OptionSpec kProgressOption{nullptr, "no-progress", nullptr, "no progress bar"};

std::string CommandHelp(const CommandDescription& command) {
  // For example, usage "check FILE" starts the text with "usage: selfx check FILE" and a blank
  // line.
  std::string help = std::string("usage: selfx ") + command.usage + "\n\n" + command.about;
  help += "\nOptions:\n" + OptionHelp(command.options);
  if (command.after != nullptr) help = help + "\n" + command.after;
  return help;
}

namespace {

// Compares long names, not pointers, so any OptionSpec with the same long name counts as the
// shared option.
bool Is(const CommandLineItem& item, const OptionSpec& shared) {
  return item.option != nullptr && std::strcmp(item.option->long_name, shared.long_name) == 0;
}

// Without a hint of its own, a command named "check" points to "selfx help check".
std::string HelpHint(const CommandDescription& command) {
  return command.help_hint != nullptr ? command.help_hint
                                      : std::string("selfx help ") + command.name;
}

// A value option given twice with different values: the user meant one of them, and taking
// the last one silently would write to, or read from, a place the user may not have meant.
// "" when every option is given once or agrees with itself.
std::string OptionGivenTwice(const std::vector<CommandLineItem>& items) {
  // For each value option that is not repeatable, looks back over earlier items for the same spec
  // with a different value; the first clash found is reported.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const OptionSpec* option = items[i].option;
    if (option == nullptr || option->value_name == nullptr || option->repeatable) continue;
    for (std::size_t j = 0; j < i; ++j) {
      if (items[j].option == option && items[j].value != items[i].value) {
        return items[i].spelling + " given twice (\"" + items[j].value + "\", then \"" +
               items[i].value + "\"); give it once";
      }
    }
  }
  return std::string();
}

}  // namespace

std::optional<int> OpenCommand(const Arguments& arguments, const CommandDescription& command,
                               CommandArguments& read) {
  std::vector<CommandLineItem> items;
  std::string error_text;
  // A false result still leaves every readable item, so a --help after a bad option is still
  // honoured below.
  bool readable = ReadCommandLine(arguments, command.options, items, error_text);
  for (const CommandLineItem& item : items) {
    if (Is(item, kHelpOption)) {
      std::fputs((command.help != nullptr ? command.help() : CommandHelp(command)).c_str(), stdout);
      return kExitSuccess;
    }
  }
  for (const CommandLineItem& item : items) {
    if (Is(item, kJsonOption)) {
      // Requested before any error is reported, so that report already happens with JSON output
      // on.
      RequestJsonOutput();
      console::Settings().show_progress = false;
    }
  }
  // Runs only when reading succeeded, so the reading's own error is kept rather than replaced.
  if (readable) error_text = OptionGivenTwice(items);
  if (!error_text.empty()) {
    ReportError(error_text + " (see " + HelpHint(command) + ")");
    return kExitUsage;
  }
  for (CommandLineItem& item : items) {
    if (item.option == nullptr) {
      read.operands.push_back(item.value);
    } else if (Is(item, kQuietOption) || Is(item, kProgressOption)) {
      // --no-progress only hides the bar; only --quiet also sets quiet.
      read.quiet |= Is(item, kQuietOption);
      console::Settings().show_progress = false;
    } else if (!Is(item, kJsonOption)) {
      read.options.push_back(item);
    }
  }
  // With no operands, the message is "no file given".
  if (command.operands != kAnyOperands && read.operands.size() != command.operands) {
    ReportError(std::string(read.operands.empty() ? "no file given" : "too many files given") +
                "; usage: selfx " + command.usage + " (see " + HelpHint(command) + ")");
    return kExitUsage;
  }
  return std::nullopt;
}

}  // namespace selfx::cli
