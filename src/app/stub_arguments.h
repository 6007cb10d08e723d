// What the produced program is told on its command line, for deployment tools and scripts:
//
//   /S            silent: no window and no box from start to end
//   /D=PATH       the target folder (blanks allowed without quotes when it comes last)
//   /O=overwrite|skip   what to do with existing files when nobody can be asked
//   /LOG=PATH     a UTF-8 record of the run
//   /?            the switches
//
// Switches start with "/" or "-" and are read without regard to case. Started without
// arguments, the program behaves as it always has.
#pragma once

#include <cstdint>
#include <string>

namespace selfx {

enum class OverwriteChoice : std::uint8_t { kConfigured, kOverwrite, kSkip };

struct StubArguments {
  bool silent = false;
  bool help = false;
  std::string folder;    // empty without /D=
  std::string log_path;  // empty without /LOG=
  OverwriteChoice overwrite = OverwriteChoice::kConfigured;
  // The first argument that is not one of the switches (with its value), empty when every
  // argument was understood.
  std::string unknown;
};

// Reads the whole command line as the system hands it over, the program's own name first.
StubArguments ReadStubArguments(const char* command_line);

// The switches, one a line, for /?.
extern const char kStubUsage[];

}  // namespace selfx
