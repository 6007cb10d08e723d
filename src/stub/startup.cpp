#include "stub/startup.h"

#include "app/command.h"
#include "app/config_block.h"
#include "app/session.h"
#include "app/stub_arguments.h"
#include "app/target_folder.h"
#include "archive/directory.h"
#include "archive/extraction_run.h"
#include "archive/paths.h"
#include "archive/zip_signatures.h"
#include "base/text.h"
#include "codec/crc32.h"
#include "codec/inflate.h"
#include "platform/platform.h"
#include "stub/process_end.h"
#include "ui/ui.h"
#include "ui/win32/main_dialog.h"
#include "ui/win32/message_boxes.h"
#include "ui/win32/run_log.h"

namespace selfx {

namespace {

// /? and a command line the program does not understand: on the standard output when there
// is one, else in a box (none when it was asked to be silent).
[[noreturn]] void ShowUsage(const StubArguments& arguments) {
  bool bad = !arguments.unknown.empty();
  std::string text = bad ? FormatWith("Unknown argument: %s (/? lists the switches)",
                                      arguments.unknown)
                         : kStubUsage;
  if (!platform::WriteToStandardOutput(text + "\n") && !arguments.silent) {
    ShowMessage(nullptr, text, "Command line", bad ? kMbIconError : 0);
  }
  EndProgram(bad ? kExitBadCommandLine : kExitSucceeded);
}

// A run with nobody watching: every file, into /D= or the configured folder; existing files
// as the configured mode says, with "ask" taken as "skip" unless /O= says otherwise; a file
// without its password fails on its own. Then the command, as the dialog would run it.
void RunUnattended(Session& session, const StubArguments& arguments) {
  Extraction& extraction = session.extraction;
  if (!arguments.folder.empty()) {
    std::string full_path;
    session.target_folder = platform::FullPathName(arguments.folder, full_path) ? full_path
                                                                                : arguments.folder;
  }
  std::string folder = WithoutTrailingBackslashes(session.target_folder);
  if (folder.empty()) folder = CurrentFolder();
  LogLine("target folder", folder.c_str());
  if (arguments.overwrite != OverwriteChoice::kConfigured) {
    extraction.overwrite_mode = arguments.overwrite == OverwriteChoice::kOverwrite ? kOverwrite
                                                                                   : kDontOverwrite;
  } else if (extraction.overwrite_mode != kOverwrite) {
    extraction.overwrite_mode = kDontOverwrite;
  }
  extraction.stop_without_password = false;
  for (EntryRow& row : extraction.entries) row.selected = true;
  bool succeeded = ExtractSelected(extraction, folder);
  if (extraction.fault != Fault::kNone) return;
  session.outcome = succeeded ? RunOutcome::kSucceeded : RunOutcome::kFailed;
  if (succeeded && !session.config.Command.empty()) StartCommand(session, nullptr, folder);
}

}  // namespace

void RunStub() {
  StubArguments arguments = ReadStubArguments(platform::CommandLine());
  if (arguments.silent) ShowNoWindows();
  if (arguments.help || !arguments.unknown.empty()) ShowUsage(arguments);
  if (!arguments.log_path.empty()) {
    if (!StartLog(arguments.log_path)) {
      ShowError(nullptr, FormatWith("Cannot write to %s", arguments.log_path));
      EndProgram(kExitNoLog);
    }
    LogLine("command line", platform::CommandLine());
  }

  // Before the main sequence: the signatures the directory reader compares against, the
  // fixed deflate tables, and the caption every box shows until a configured one replaces it.
  PrepareZipSignatures();
  BuildFixedTables();
  Session session;
  SetSessionToEnd(&session);
  Extraction& extraction = session.extraction;

  InitializeCommonControls();
  if (!OpenArchiveFile(extraction.archive, platform::ModulePath())) {
    extraction.fault = Fault::kReadingZip;
    EndWithFault(extraction);
  }
  LogLine("archive", extraction.archive.path.c_str());
  BuildCrcTable();
  StartupOutcome startup = LoadConfig(session);
  if (startup == StartupOutcome::kDeclined) EndProgram(kExitCancelled);
  // The rows start selected only where the user picks the files from them.
  if (startup == StartupOutcome::kCorrupt) {
    extraction.fault = Fault::kCorrupt;
  } else {
    ObtainSystemImageList(extraction.archive.path);
    if (LoadDirectory(extraction, session.HasOption(OptUserSelects))) {
      if (arguments.silent) {
        RunUnattended(session, arguments);
      } else {
        RunMainDialog(session);
        if (session.command_pending) StartCommand(session, nullptr, session.target_folder);
      }
    }
  }
  if (extraction.fault != Fault::kNone) EndWithFault(extraction);
  EndProgram(ExitCodeOf(session));
}

}  // namespace selfx
