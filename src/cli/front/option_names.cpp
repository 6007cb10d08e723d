/*
 * Maps the configuration block's option bits to the builder's flag names. It also turns
 * message-box style names and overwrite-mode names into numbers and back. The Parse functions
 * accept a name or a strictly written number. The Name and Describe functions return a text for a
 * stored value, with a fallback when the value has no name.
 */
#include "cli/front/option_names.h"

#include <cstdlib>

#include "app/config_block.h"

namespace selfx::cli {

// One row per flag: the bit it sets, its name without "--", and the meaning shown in help.
const OptionName kOptionNames[9] = {
    {OptRunCheckbox, "run-checkbox", "offer the command as a ticked checkbox"},
    {OptUserSelects, "user-selects", "rows start selected; the user picks the files"},
    {OptHideOverwriteChoice, "hide-overwrite-choice",
     "no overwrite buttons; ask after a failed run"},
    {OptAutoRun, "auto-run", "start unzipping at once and close afterwards"},
    {OptQuietSuccess, "quiet-success", "no \"All files have been unzipped.\" message"},
    {OptListCollapsed, "list-collapsed", "open with the file list hidden"},
    {OptNoShowFiles, "no-show-files", "with list-collapsed: no \"Show files\" button"},
    {OptCancelAllowed, "cancel-allowed", "Close stays usable during a run and cancels it"},
    {OptWaitForCommand, "wait", "wait for the command and what it starts; exit with its exit code"},
};

namespace {

struct NamedValue {
  const char* name;
  std::uint32_t value;
};

// Button values fill the low four bits and icon values the next four, so a style is their bitwise
// OR.
constexpr NamedValue kButtons[] = {{"ok", 0},          {"okcancel", 1}, {"abortretryignore", 2},
                                   {"yesnocancel", 3}, {"yesno", 4},    {"retrycancel", 5}};
constexpr NamedValue kIcons[] = {
    {"error", 0x10}, {"question", 0x20}, {"warning", 0x30}, {"information", 0x40}};
constexpr NamedValue kModes[] = {
    {"overwrite", kOverwrite}, {"skip", kDontOverwrite}, {"ask", kAsk}};

// Exact, case-sensitive match; nullopt when no entry has the name.
template <std::size_t N>
std::optional<std::uint32_t> Lookup(const NamedValue (&table)[N], const std::string& name) {
  for (const NamedValue& entry : table) {
    if (name == entry.name) return entry.value;
  }
  return std::nullopt;
}

// Returns the first entry with the value, or nullptr when none has it.
template <std::size_t N>
const char* NameOf(const NamedValue (&table)[N], std::uint32_t value) {
  for (const NamedValue& entry : table) {
    if (entry.value == value) return entry.name;
  }
  return nullptr;
}

}  // namespace

namespace {

// The digits in base 10 or 16, every character one; strtoul would take blanks, signs and
// prefixes as well.
std::optional<std::uint32_t> ParseDigits(const std::string& digits, unsigned base,
                                         std::uint32_t max) {
  if (digits.empty()) return std::nullopt;
  // Kept in 64 bits: value never exceeds max before a step, so value * 16 + 15 still fits and the
  // check below catches overflow. With max 0xFFFFFFFF, "4294967296" fails on its last digit.
  std::uint64_t value = 0;
  for (char c : digits) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    if (value > max) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::uint32_t> ParseNumber(const std::string& text, std::uint32_t max) {
  return ParseDigits(text, 10, max);
}

std::optional<std::uint32_t> ParseNumberOrHex(const std::string& text, std::uint32_t max) {
  // Needs at least one digit after the prefix; a lone "0x" falls through to decimal and fails at
  // 'x'. "0x24" gives 36.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return ParseDigits(text.substr(2), 16, max);
  }
  return ParseDigits(text, 10, max);
}

std::optional<std::uint8_t> ParseOverwriteMode(const std::string& text) {
  if (std::optional<std::uint32_t> mode = Lookup(kModes, text)) {
    return static_cast<std::uint8_t>(*mode);
  }
  // After the names, any plain number from 0 through kAsk is accepted as well.
  if (std::optional<std::uint32_t> number = ParseNumber(text, kAsk)) {
    return static_cast<std::uint8_t>(*number);
  }
  return std::nullopt;
}

const char* OverwriteModeName(std::uint8_t mode) {
  const char* name = NameOf(kModes, mode);
  return name != nullptr ? name : "ask (unknown value)";
}

std::optional<std::uint32_t> ParseMessageStyle(const std::string& text) {
  // A number wins first; otherwise the text splits at its first '+'. "okcancel+warning" gives 1 |
  // 0x30 = 0x31, while "yesno+" and "+warning" fail because an empty part names nothing.
  if (std::optional<std::uint32_t> number = ParseNumberOrHex(text, 0xFFFFFFFF)) return number;
  std::string::size_type plus = text.find('+');
  std::optional<std::uint32_t> buttons = Lookup(kButtons, text.substr(0, plus));
  if (!buttons) return std::nullopt;
  if (plus == std::string::npos) return buttons;
  std::optional<std::uint32_t> icon = Lookup(kIcons, text.substr(plus + 1));
  if (!icon) return std::nullopt;
  return *buttons | *icon;
}

std::string DescribeMessageStyle(std::uint32_t style) {
  const char* buttons = NameOf(kButtons, style & 0x0F);
  const char* icon = NameOf(kIcons, style & 0xF0);
  // Anything outside the two named nibbles, an unnamed button value, or a nonzero unnamed icon
  // gives "custom". 0x24 describes as "yesno+question", 0x07 and 0x100 as "custom".
  if (buttons == nullptr || (style & ~0xFFu) != 0 || ((style & 0xF0) != 0 && icon == nullptr)) {
    return "custom";
  }
  return icon == nullptr ? std::string(buttons) : std::string(buttons) + "+" + icon;
}

}  // namespace selfx::cli
