// The stub's session: the configuration read at start-up, the target folder, and the one
// extraction the dialog runs (as often as the user presses Unzip). The stub's start-up creates
// it and hands it to the dialog; nothing of it is program-wide.
#pragma once

#include <cstdint>
#include <string>

#include "app/config_block.h"
#include "archive/extraction.h"

namespace selfx {

// How the last run ended, which the exit code tells deployment tools and scripts.
enum class RunOutcome : std::uint8_t {
  kNoRun,      // the dialog closed before a run, or the start-up question was declined
  kSucceeded,  // every selected file extracted, and the command (if any) started
  kFailed,     // a file not extracted, or a command that could not be started
  kCancelled,  // the user cancelled the run or its password prompt
};

// The exit codes, those of Windows Installer where deployment tools expect them.
constexpr std::uint32_t kExitSucceeded = 0;
constexpr std::uint32_t kExitDamaged = 1;  // a fatal error: a damaged file, a failed write
constexpr std::uint32_t kExitCancelled = 1602;
constexpr std::uint32_t kExitFailed = 1603;
constexpr std::uint32_t kExitNoLog = 1622;  // the /LOG= file could not be created
constexpr std::uint32_t kExitBadCommandLine = 1639;

std::uint32_t ExitCodeOf(RunOutcome outcome);

struct Session {
  SfxConfigState config;
  std::string target_folder;
  Extraction extraction;
  RunOutcome outcome = RunOutcome::kNoRun;

  bool HasOption(std::uint16_t option) const { return (config.Options() & option) != 0; }
};

enum class StartupOutcome : std::uint8_t {
  kProceed,
  kDeclined,  // No, Cancel, Abort or Close to the start-up question: the program ends
  kCorrupt,   // a damaged block: "Cannot unzip: file is corrupt."
};

// Reads and checks the block behind the stub's image: fills the configuration, resolves the
// target folder, asks the start-up question and sets the archive's start (and its end before
// a signature).
StartupOutcome LoadConfig(Session& session);
// LoadConfig for a block known to start at overlay_start.
StartupOutcome LoadConfigAt(Session& session, std::uint32_t overlay_start);

}  // namespace selfx
