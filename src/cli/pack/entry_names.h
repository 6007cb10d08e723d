// The names selfx build lets into an archive: every one the stub can create on Windows as
// it reads it, whether it comes from a folder on disk or from a ready ZIP, and no two that
// Windows would take for one file.
#pragma once

#include <map>
#include <string>

namespace selfx::cli {

// Why the stub could not read or create an entry of this name, or "" when it can. stored is
// the name as the archive records it; shown is the same name as the stub sees it (ANSI,
// after the stub's conversion of UTF-8 or OEM names). backslash_separates: a "\" in a ready
// ZIP's name is a folder separator to the stub, while in a file name on disk it is a
// character that Windows does not allow. The result is a clause to follow "it": "has ...",
// "is ...".
std::string EntryNameProblem(const std::string& stored, const std::string& shown,
                             bool backslash_separates);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF).
bool IsValidUtf8(const std::string& text);

// The name in code page 1252 as Windows compares file names: each character through the
// file system's upper-case table (NTFS's $UpCase), which for 1252 maps a-z, the accented
// letters à-þ (not ÷) and š, œ, ž, ÿ to their capitals; ß and µ have none there.
std::string WindowsUpperCase(const std::string& ansi);

// The names of one archive as Windows will hold them, to find two that would be one file or
// folder there. Every entry, from a folder or a ready ZIP, passes Add in the archive's
// order.
class WindowsNames {
 public:
  // Adds an entry. shown is its name as the stub writes it (ANSI; "/" or "\" separate, a
  // folder entry's ends in one); display is the same name as messages show it. The result
  // is "" or a clause to follow "it" that names the other entry: two entries whose names
  // Windows compares equal (the same name, or one differing only in case), a file where
  // another entry needs a folder, or a name that names no file at all (only "." parts).
  std::string Add(const std::string& shown, const std::string& display);

 private:
  struct Seen {
    std::string display;  // the entry that brought the name in
    bool folder = false;
    bool implied = false;  // a folder only on the path of a file, with no entry of its own
  };
  std::map<std::string, Seen> seen_;  // by WindowsUpperCase of the path, "/" separated
};

}  // namespace selfx::cli
