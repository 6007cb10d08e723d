// Start-up under Wine: the configuration block, the start-up question, the caption, and the
// ways the program ends before and at the main dialog.
#include <gtest/gtest.h>

#include "archive_maker.h"

namespace e2e {
namespace {

// Fallback for value_or when no exit code comes back, so a missing code can never match the codes
// these tests expect.
constexpr DWORD kNoExit = 0xFFFFFFFF;

// One stored member, readme.txt; the tests that use it expect exactly one row in the file list.
std::vector<std::uint8_t> SmallArchive() {
  return MakeStoredZip({{"readme.txt", "Read me first"}}).bytes;
}

// Waits for the first window the program shows: its start-up question, an error or the
// main dialog.
HWND WaitForFirstWindow(const Process& process) {
  // The main dialog is recognised by its file list control, so a message box shown first is caught
  // before any dialog appears.
  return WaitForWindow(process, [](HWND window) {
    return IsMessageBox(window) || IsDialogWithControl(window, kFileListId);
  });
}

// Adds nothing to StubTest; it only groups the start-up cases under one name.
class Startup : public StubTest {};

TEST_F(Startup, StubWithNothingAppendedReportsACorruptFile) {
  // Only the stub, with no configuration block, trailer or archive after it.
  Process stub = Run(StubBytes(), "stub_alone");
  ExpectCorruptFileEnd(stub, true);
}

// The program reads itself through a second handle; a file that another process holds
// without read sharing cannot be read, and the error names the full path.
TEST_F(Startup, OwnFileThatCannotBeOpenedIsReported) {
  // The third argument keeps the program from running until Resume below, so the lock is taken
  // before the stub can open its own file.
  Process stub = Run(Combine(StubBytes(), BlockSettings{}, SmallArchive()).bytes, "locked", true);
  // Share mode 0 grants no sharing, so the stub's own open of the same file for reading fails
  // while this handle is open.
  HANDLE lock = CreateFileA(ProgramPath("locked").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, lock)
      << "cannot hold the program file without sharing: " << GetLastError();
  stub.Resume();
  const auto box = WaitForMessageBox(stub);
  // Closed before the assertions so that a failing ASSERT, which returns at once, still does not
  // leave the program file locked.
  CloseHandle(lock);
  ASSERT_TRUE(box.has_value()) << DescribeWindows(stub.id());
  EXPECT_EQ("Error", box->caption);
  char full_path[MAX_PATH] = {};
  // The expected text is built from the absolute path, because the error names the full path and
  // not the relative one passed to Run.
  GetFullPathNameA(ProgramPath("locked").c_str(), sizeof(full_path), full_path, nullptr);
  EXPECT_EQ(std::string("Error reading zip ") + full_path, box->text);
  EXPECT_STREQ(IconName(MessageBoxIcon::kError), IconName(box->icon));
  ASSERT_TRUE(AnswerMessageBox(*box, IDOK));
  // Nothing else: the handle that was never opened is not reported as a failed close.
  EXPECT_EQ(1u, stub.WaitForExit().value_or(kNoExit)) << DescribeWindows(stub.id());
}

// One message box style with the button IDs it must show, in order, and the ID that the test
// clicks.
struct QuestionCase {
  const char* name;
  std::uint32_t style;
  std::vector<int> buttons;
  int answer;
  bool goes_on;  // to the main dialog; otherwise the program ends with 0
};
// Lets gtest print a case by its name in failure messages.
std::ostream& operator<<(std::ostream& out, const QuestionCase& c) { return out << c.name; }

class StartupQuestion : public StubTest, public testing::WithParamInterface<QuestionCase> {};

// For each case the question must be the first window, show the configured caption and text, and
// have no owner; a negative answer ends the program and any other answer leads on to the main
// dialog.
TEST_P(StartupQuestion, EndsOnANegativeAnswerAndGoesOnOtherwise) {
  const QuestionCase& c = GetParam();
  BlockSettings settings;
  settings.caption = "Probe Setup 1.0";
  settings.message = "Install the probe files?\r\nThey need 12 bytes.";
  settings.message_style = c.style;
  Process stub = Run(Combine(StubBytes(), settings, SmallArchive()));

  HWND first = WaitForFirstWindow(stub);
  // WaitForExit(0) adds the exit code, or kNoExit, to explain why no window appeared.
  ASSERT_NE(nullptr, first) << "no window; exit code " << stub.WaitForExit(0).value_or(kNoExit);
  ASSERT_TRUE(IsMessageBox(first)) << "the question must come before the dialog:\n"
                                   << DescribeWindows(stub.id());
  const MessageBoxInfo question = ReadMessageBox(first);
  EXPECT_EQ(settings.caption, question.caption);
  EXPECT_EQ(settings.message, question.text);
  // ButtonIds must equal c.buttons element by element, so a missing, extra or reordered button
  // fails.
  EXPECT_EQ(c.buttons, question.ButtonIds());
  EXPECT_EQ(nullptr, GetWindow(first, GW_OWNER)) << "the question has no owner";
  ASSERT_TRUE(AnswerMessageBox(question, c.answer));

  // When the answer goes on, the main dialog must appear and closing it must end as cancelled;
  // otherwise no dialog is expected at all.
  if (c.goes_on) {
    HWND dialog = WaitForMainDialog(stub);
    ASSERT_NE(nullptr, dialog) << DescribeWindows(stub.id()) << "exit code "
                               << stub.WaitForExit(0).value_or(kNoExit);
    ExpectCloseEndsWith(stub, dialog, kExitCancelled);
  } else {
    EXPECT_EQ(kExitCancelled, stub.WaitForExit().value_or(kNoExit)) << DescribeWindows(stub.id());
  }
}

// No, Cancel and Abort end the program; Yes, OK, Ignore and Retry go on. The last argument names
// each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Answers, StartupQuestion,
    testing::Values(
        QuestionCase{"YesNoAnsweredNo", MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO}, IDNO, false},
        QuestionCase{"YesNoAnsweredYes", MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO}, IDYES, true},
        QuestionCase{"OkAnsweredOk", MB_OK, {IDOK}, IDOK, true},
        QuestionCase{"OkCancelAnsweredCancel", MB_OKCANCEL, {IDOK, IDCANCEL}, IDCANCEL, false},
        QuestionCase{"OkCancelAnsweredOk", MB_OKCANCEL, {IDOK, IDCANCEL}, IDOK, true},
        QuestionCase{"AbortRetryIgnoreAnsweredAbort",
                     MB_ABORTRETRYIGNORE,
                     {IDABORT, IDRETRY, IDIGNORE},
                     IDABORT,
                     false},
        QuestionCase{"AbortRetryIgnoreAnsweredIgnore",
                     MB_ABORTRETRYIGNORE,
                     {IDABORT, IDRETRY, IDIGNORE},
                     IDIGNORE,
                     true},
        QuestionCase{
            "YesNoCancelAnsweredCancel", MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}, IDCANCEL, false},
        QuestionCase{
            "RetryCancelAnsweredRetry", MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDRETRY, true}),
    [](const testing::TestParamInfo<QuestionCase>& info) { return info.param.name; });

// Only MB_ICONQUESTION in the style asks for the icon; the No answer then ends the program as
// cancelled.
TEST_F(Startup, QuestionIconComesFromTheStyle) {
  BlockSettings settings;
  settings.message = "Go on?";
  settings.message_style = MB_YESNO | MB_ICONQUESTION;
  Process stub = Run(Combine(StubBytes(), settings, SmallArchive()));
  const auto question = WaitForMessageBox(stub);
  ASSERT_TRUE(question.has_value()) << DescribeWindows(stub.id());
  EXPECT_STREQ(IconName(MessageBoxIcon::kQuestion), IconName(question->icon));
  ASSERT_TRUE(AnswerMessageBox(*question, IDNO));
  EXPECT_EQ(kExitCancelled, stub.WaitForExit().value_or(kNoExit));
}

// The trailer is checked only after the question: a user who declines never hears of it,
// a user who goes on is told the file is corrupt.
TEST_F(Startup, DamagedTrailerIsReportedOnlyAfterTheQuestion) {
  BlockSettings settings;
  settings.message = "Unpack the files?";
  settings.message_style = MB_YESNO | MB_ICONQUESTION;
  CombinedFile file = Combine(StubBytes(), settings, SmallArchive());
  // Changes the byte two past the start of the trailer; the rest of the file stays as Combine
  // wrote it.
  file.bytes[file.trailer_start + 2] = 0x0B;  // "XQ" 0B 01

  // No runs first, then Yes; each run gets its own program name, and both use the same damaged
  // bytes.
  for (const int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer == IDYES ? "answered Yes" : "answered No");
    Process stub = Run(file, answer == IDYES ? "yes" : "no");
    const auto question = WaitForMessageBox(stub);
    ASSERT_TRUE(question.has_value()) << DescribeWindows(stub.id());
    ASSERT_EQ("Unpack the files?", question->text) << "the question must come first";
    ASSERT_TRUE(AnswerMessageBox(*question, answer));
    if (answer == IDYES) {
      // Only a user who answered Yes reaches the trailer check, and so the corrupt-file end.
      ExpectCorruptFileEnd(stub, true);
    } else {
      EXPECT_EQ(kExitCancelled, stub.WaitForExit().value_or(kNoExit)) << DescribeWindows(stub.id());
    }
  }
}

// A style without a message text must not produce a question: the first window is the main dialog.
TEST_F(Startup, NoMessageMeansNoQuestionWhateverTheStyle) {
  BlockSettings settings;
  settings.message_style = MB_YESNO | MB_ICONQUESTION;
  Process stub = Run(Combine(StubBytes(), settings, SmallArchive()));
  HWND first = WaitForFirstWindow(stub);
  ASSERT_NE(nullptr, first) << "exit code " << stub.WaitForExit(0).value_or(kNoExit);
  ASSERT_TRUE(IsDialogWithControl(first, kFileListId)) << DescribeWindows(stub.id());
  ExpectCloseEndsWith(stub, first, kExitCancelled);
}

// The caption titles the question and the main dialog; without one both read
// "Unzip to disk".
TEST_F(Startup, CaptionTitlesTheQuestionAndTheDialog) {
  // The second caption holds "&", which must come back unchanged in both titles, since the check
  // compares whole texts.
  for (const std::string caption : {"", "Probe Setup 1.0 & friends"}) {
    const std::string expected = caption.empty() ? "Unzip to disk" : caption;
    SCOPED_TRACE("caption \"" + caption + "\"");
    BlockSettings settings;
    settings.caption = caption;
    settings.message = "Ready?";
    settings.message_style = MB_OK;
    // A separate program name for each caption so the two runs do not share one file.
    Process stub = Run(Combine(StubBytes(), settings, SmallArchive()),
                       caption.empty() ? "default" : "configured");
    const auto question = WaitForMessageBox(stub);
    ASSERT_TRUE(question.has_value()) << DescribeWindows(stub.id());
    EXPECT_EQ(expected, question->caption);
    ASSERT_TRUE(AnswerMessageBox(*question, IDOK));
    HWND dialog = WaitForMainDialog(stub);
    ASSERT_NE(nullptr, dialog) << DescribeWindows(stub.id());
    EXPECT_EQ(expected, WindowText(dialog));
    ExpectCloseEndsWith(stub, dialog, kExitCancelled);
  }
}

// Bytes the stub does not read: the reserved byte and padding between message and trailer.
TEST_F(Startup, ReservedByteAndPaddingChangeNothing) {
  BlockSettings settings;
  settings.caption = "Padded";
  // Nine bytes given by length, so the two control bytes and the "PK" letters are all kept; the
  // stub must skip them and not take them for archive data.
  settings.padding = std::string("\x01\x02PK junk", 9);
  CombinedFile file = Combine(StubBytes(), settings, SmallArchive());
  // The byte at offset 12 of the configuration block; the dialog must still show the caption and
  // the single archive row.
  file.bytes[file.block_start + 12] = 0xA5;
  Process stub = Run(file);
  HWND dialog = WaitForMainDialog(stub);
  ASSERT_NE(nullptr, dialog) << DescribeWindows(stub.id());
  EXPECT_EQ("Padded", WindowText(dialog));
  ListView list(stub, Control(dialog, kFileListId));
  // One row: the lone readme.txt member of SmallArchive, so the padding added no entries.
  EXPECT_EQ(1, list.RowCount());
  ExpectCloseEndsWith(stub, dialog, kExitCancelled);
}

// Close, the Esc key's command and the caption's close box all end the dialog; the
// program then ends with 0.
TEST_F(Startup, ClosingTheDialogBeforeARunEndsAsCancelled) {
  // One combined file is reused; each way runs it under its own program name.
  const auto archive = Combine(StubBytes(), BlockSettings{}, SmallArchive());
  struct Way {
    const char* name;
    void (*close)(HWND dialog);
  };
  // Close button, an IDCANCEL command (what Esc sends) and SC_CLOSE as the caption's close box
  // posts it; posting keeps the test from waiting on the dialog's reply.
  const Way ways[] = {
      {"button", [](HWND dialog) { ClickButton(Control(dialog, kCloseId)); }},
      {"command", [](HWND dialog) { PressButton(dialog, IDCANCEL); }},
      {"close_box", [](HWND dialog) { PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Process stub = Run(archive, way.name);
    HWND dialog = WaitForMainDialog(stub);
    ASSERT_NE(nullptr, dialog) << DescribeWindows(stub.id());
    // BlockSettings{} sets no caption, so the dialog carries the default title.
    EXPECT_EQ("Unzip to disk", WindowText(dialog));
    way.close(dialog);
    EXPECT_EQ(kExitCancelled, stub.WaitForExit().value_or(kNoExit)) << DescribeWindows(stub.id());
  }
}

}  // namespace
}  // namespace e2e
