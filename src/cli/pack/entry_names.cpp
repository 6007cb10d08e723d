#include "cli/pack/entry_names.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "archive/extraction_run.h"
#include "archive/zip_format.h"

namespace selfx::cli {

namespace {

bool IsControlCharacter(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// The characters Windows refuses in a name, and the trailing dots and blanks it drops.
std::string ComponentProblem(const std::string& part, bool backslash_separates) {
  for (char c : part) {
    if (std::strchr("<>:\"|?*", c) != nullptr || (c == '\\' && !backslash_separates)) {
      return "holds a character Windows does not allow in names";
    }
  }
  // A lone "." names the folder it stands in; the stub leaves it out.
  if (!part.empty() && part != "." && (part.back() == '.' || part.back() == ' ')) {
    return "ends in a dot or a blank, which Windows drops";
  }
  return std::string();
}

}  // namespace

std::string EntryNameProblem(const std::string& stored, const std::string& shown,
                             bool backslash_separates) {
  if (stored.empty()) return "has an empty name";
  // The stub's directory reader stops at a longer name and calls the whole archive corrupt.
  if (stored.size() > zip::kMaxNameLength) {
    return "has a name of " + std::to_string(stored.size()) + " bytes; the stub reads at most " +
           std::to_string(zip::kMaxNameLength);
  }
  for (char c : shown) {
    if (IsControlCharacter(c)) return "holds a control character in its name";
  }
  // A ready ZIP's drive or absolute path is named as such first; a colon in a file's name on
  // disk is just a character Windows does not allow.
  std::string unsafe = UnsafeNameReason(shown);
  if (!unsafe.empty() && backslash_separates) return "is refused by the stub: " + unsafe;
  const char* separators = backslash_separates ? "/\\" : "/";
  std::string::size_type start = 0;
  while (start < shown.size()) {
    std::string::size_type end = shown.find_first_of(separators, start);
    if (end == std::string::npos) end = shown.size();
    std::string problem = ComponentProblem(shown.substr(start, end - start), backslash_separates);
    if (!problem.empty()) return problem;
    start = end + 1;
  }
  // The stub refuses the same names (drives, "..", devices); say so before building.
  if (!unsafe.empty()) return "is refused by the stub: " + unsafe;
  return std::string();
}

bool IsValidUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80                    ? 1
                         : byte >= 0xC2 && byte <= 0xDF ? 2
                         : byte >= 0xE0 && byte <= 0xEF ? 3
                         : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string WindowsUpperCase(const std::string& ansi) {
  std::string upper = ansi;
  for (char& c : upper) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 0xE0 && byte <= 0xFE && byte != 0xF7)) {
      byte = static_cast<unsigned char>(byte - 0x20);
    } else if (byte == 0x9A || byte == 0x9C || byte == 0x9E) {
      byte = static_cast<unsigned char>(byte - 0x10);  // š Š, œ Œ, ž Ž
    } else if (byte == 0xFF) {
      byte = 0x9F;  // ÿ Ÿ
    }
    c = static_cast<char>(byte);
  }
  return upper;
}

std::string WindowsNames::Add(const std::string& shown, const std::string& display) {
  // The path as Windows will make it: "." parts and empty ones name nothing of their own.
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (start <= shown.size()) {
    std::string::size_type end = shown.find_first_of("/\\", start);
    if (end == std::string::npos) end = shown.size();
    std::string part = shown.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(WindowsUpperCase(part));
    start = end + 1;
  }
  bool folder = !shown.empty() && (shown.back() == '/' || shown.back() == '\\');
  if (parts.empty()) {
    // A file would be written over the target folder itself; a folder entry of it is moot.
    return folder ? std::string() : "names no file (its name has only \".\" parts)";
  }
  std::string key;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    key += (i == 0 ? "" : "/") + parts[i];
    bool last = i + 1 == parts.size();
    auto found = seen_.find(key);
    if (found == seen_.end()) {
      seen_[key] = {display, folder || !last, !last};
      continue;
    }
    const Seen& other = found->second;
    if (!last) {
      // A folder on the way: shared with other entries, unless one of them is a file.
      if (!other.folder) return "needs a folder where \"" + other.display + "\" is a file";
      continue;
    }
    // A folder entry for a folder that files already implied (or the other way round) is
    // the same folder; anything else is two entries that Windows would make one.
    if (folder && other.folder && other.implied) {
      seen_[key] = {display, true, false};
      continue;
    }
    if (!folder && other.folder && other.implied) {
      return "is a file where \"" + other.display + "\" needs a folder";
    }
    if (folder != other.folder) {
      return std::string(folder ? "is a folder" : "is a file") + " where \"" + other.display +
             "\" is a " + (other.folder ? "folder" : "file");
    }
    return "is the same name on Windows as \"" + other.display + "\"" +
           (other.display != display ? " (Windows compares names ignoring case)" : "");
  }
  return std::string();
}

}  // namespace selfx::cli
