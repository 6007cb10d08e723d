/*
 * Reads the configuration block at start-up and ends the session with an exit code. LoadConfig
 * finds the block behind the stub's own image and hands it to LoadConfigAt, which reads the fixed
 * part and texts, asks the start-up question, and only then reads the trailer to set
 * archive.start. StartCommand runs after a successful extraction and may record the command's exit
 * code, which ExitCodeOf prefers over the outcome's own code.
 */
#include "app/session.h"

#include "app/command.h"
#include "app/target_folder.h"
#include "archive/pe_image.h"
#include "platform/platform.h"
#include "ui/ui.h"

namespace selfx {

namespace {
// Only these four answers end start-up; any other answer goes on to the trailer.
bool EndsStartup(int answer) {
  return answer == kIdCancel || answer == kIdAbort || answer == kIdNo || answer == kIdClose;
}
}  // namespace

std::uint32_t ExitCodeOf(const Session& session) {
  switch (session.outcome) {
    case RunOutcome::kSucceeded:
      // Without a waited-for command, command_exit_code is empty and success gives 0.
      return session.command_exit_code.value_or(kExitSucceeded);
    case RunOutcome::kFailed:
      return kExitFailed;
    case RunOutcome::kNoRun:
    case RunOutcome::kCancelled:
      // A declined question and a cancelled run both exit with 1602.
      break;
  }
  return kExitCancelled;
}

void StartCommand(Session& session, platform::WindowHandle owner, const std::string& folder) {
  const std::string& command = session.config.Command;
  std::uint32_t exit_code = 0;
  bool wait = session.HasOption(OptWaitForCommand);
  // The shell reports a failure as a result of 32 or less.
  if (RunCommand(session.config, folder, wait ? &exit_code : nullptr) <= 32) {
    ShowError(owner, RunFailureText(command));
    session.outcome = RunOutcome::kFailed;
    return;
  }
  NoteOutcome(command, "started");
  // Only a waited-for command sets an exit code; a command started without waiting leaves it
  // empty.
  if (wait) session.command_exit_code = exit_code;
}

StartupOutcome LoadConfig(Session& session) {
  const std::uint8_t* image = platform::ModuleImage();
  StartupOutcome outcome = LoadConfigAt(session, FindOverlayStart(image));
  // A signature appended behind the archive is not part of it. The loader maps the headers,
  // the certificate table's entry with them, as they are in the file.
  ArchiveFile& archive = session.extraction.archive;
  if (outcome == StartupOutcome::kProceed) {
    // This needs archive.start, which LoadConfigAt sets only when it returns kProceed.
    archive.end = pe::EndWithoutSignature(image, archive.start, archive.end);
  }
  return outcome;
}

StartupOutcome LoadConfigAt(Session& session, std::uint32_t overlay_start) {
  SfxConfigState& config = session.config;
  ArchiveFile& archive = session.extraction.archive;
  ArchiveConfigSource source(archive, overlay_start);
  std::string folder_text;
  if (!ReadConfigFixedPart(source, config) ||
      !ReadConfigTexts(source, config,
                       {config.Caption, folder_text, config.Command, config.Message})) {
    return StartupOutcome::kCorrupt;
  }

  config.Command = ExpandEnvironment(config.Command);
  session.target_folder = ResolveTargetFolder(config.FolderLength(), folder_text);
  session.extraction.overwrite_mode = config.OverwriteMode();

  // The question comes before the trailer is looked at: a user who declines never hears
  // about a damaged file.
  if (config.MessageLength() != 0) {
    int answer = ShowMessage(nullptr, config.Message, config.Caption, config.MessageStyle());
    if (EndsStartup(answer)) return StartupOutcome::kDeclined;
  }

  std::optional<std::uint32_t> archive_offset = ReadConfigTrailer(source, config);
  if (!archive_offset) return StartupOutcome::kCorrupt;
  // The trailer's offset counts from the block's first byte: with the block at 40960 and an offset
  // of 300, the archive starts at 41260.
  archive.start = overlay_start + *archive_offset;
  return StartupOutcome::kProceed;
}

}  // namespace selfx
