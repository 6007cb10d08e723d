// The stub's session: the configuration read at start-up, the target folder, and the one
// extraction the dialog runs (as often as the user presses Unzip). The stub's start-up creates
// it and hands it to the dialog; nothing of it is program-wide.
#pragma once

#include <cstdint>
#include <optional>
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

struct Session;
// The exit code of the program as the session ends: the outcome's, or after a successful run
// the exit code of the command it waited for.
std::uint32_t ExitCodeOf(const Session& session);

struct Session {
  SfxConfigState config;
  std::string target_folder;
  Extraction extraction;
  RunOutcome outcome = RunOutcome::kNoRun;
  // The command waits to be started until the dialog has closed (OptWaitForCommand).
  bool command_pending = false;
  // The exit code of the command waited for, once it has ended.
  std::optional<std::uint32_t> command_exit_code;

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

// Starts the configured command after a successful run in folder, waiting for it when the
// option says so. A command that cannot be started is reported (owned by owner) and fails
// the run.
void StartCommand(Session& session, platform::WindowHandle owner, const std::string& folder);

}  // namespace selfx
