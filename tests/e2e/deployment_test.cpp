// The produced program started as deployment tools and scripts start it: /S runs with no
// window and no box from start to end and ends with an exit code that tells what happened;
// /D= names the target folder (blanks and all when it comes last); /O= decides about existing
// files; /? lists the switches on the standard output; anything else ends with 1639.
#include <gtest/gtest.h>

#include "extraction_support.h"

namespace e2e {
namespace {

using test_zip::ZipEntry;

constexpr DWORD kExitBadCommandLine = 1639;

class SilentRun : public ExtractionTest {
 protected:
  // Writes the program and runs it with the arguments ("@" stands for the test's folder) to
  // its end, watching its windows all the while: the exit code, and in `shown` every window
  // it ever showed.
  DWORD RunSilently(const std::vector<std::uint8_t>& program, std::string arguments,
                    std::string& shown) {
    for (std::string::size_type at; (at = arguments.find('@')) != std::string::npos;) {
      arguments.replace(at, 1, folder_);
    }
    const std::string path = ProgramPath("silent");
    EXPECT_TRUE(WriteFileBytes(path, program));
    Process process = Process::Start(path, arguments, folder_);
    EXPECT_TRUE(process.started()) << process.error();
    shown.clear();
    const bool ended = WaitUntil(
        [&] {
          if (!TopLevelWindows(process.id()).empty()) shown += DescribeWindows(process.id());
          return !process.running();
        },
        ScaledTimeout(60000));
    EXPECT_TRUE(ended) << "still running; it shows:\n" << DescribeWindows(process.id());
    return process.WaitForExit().value_or(0xFFFFFFFF);
  }

  std::vector<std::uint8_t> Program(const std::vector<ZipMember>& members,
                                    const BlockSettings& settings = BlockSettings{}) {
    return Combine(StubBytes(), settings, MakeStoredZip(members).bytes).bytes;
  }
};

const std::vector<ZipMember> kTwoFiles = {{"a.txt", "new A"}, {"sub/b.txt", "new B"}};

TEST_F(SilentRun, ExtractsIntoTheFolderGivenAndShowsNothing) {
  BlockSettings settings;
  // A question and a configured folder: the question counts as answered Yes, /D= wins.
  settings.message = "Install the files?";
  settings.message_style = MB_YESNO | MB_ICONQUESTION;
  settings.folder = "C:\\selfx-e2e-never-used";
  const std::string target = NewFolder("Program Files") + "\\K";
  std::string shown;
  EXPECT_EQ(0u, RunSilently(Program(kTwoFiles, settings), "/S /D=@\\Program Files\\K", shown));
  EXPECT_EQ("", shown);
  ExpectWrittenFile(target + "\\a.txt", "new A");
  ExpectWrittenFile(target + "\\sub\\b.txt", "new B");
  EXPECT_FALSE(IsFolder("C:\\selfx-e2e-never-used"));
}

// Each failure ends with its code, and nothing waits for a person.
struct SilentFailure {
  const char* name;
  // Makes the program (and what the case needs in `target`).
  std::vector<std::uint8_t> (*program)(const std::string& target);
  const char* arguments;  // "@" is the test's folder; the target is @\target
  DWORD exit_code;
  std::vector<std::string> files;  // what the target holds afterwards, with contents
};
std::ostream& operator<<(std::ostream& out, const SilentFailure& c) { return out << c.name; }

std::vector<std::uint8_t> PlainProgram(const std::string&) {
  return Combine(StubBytes(), BlockSettings{}, MakeStoredZip(kTwoFiles).bytes).bytes;
}

std::vector<std::uint8_t> ProgramAskingAboutAnExistingFile(const std::string& target) {
  PlaceFile(target + "\\a.txt", "old A");
  BlockSettings settings;
  settings.overwrite_mode = 2;  // ask
  return Combine(StubBytes(), settings, MakeStoredZip(kTwoFiles).bytes).bytes;
}

std::vector<std::uint8_t> DamagedProgram(const std::string&) {
  ZipImage zip = MakeStoredZip(kTwoFiles);
  zip.bytes[zip.local_headers[1] + 3] = 0x09;  // "PK\3\4" -> "PK\3\t"
  return Combine(StubBytes(), BlockSettings{}, zip.bytes).bytes;
}

std::vector<std::uint8_t> ProgramWithAMissingCommand(const std::string&) {
  BlockSettings settings;
  settings.command = "selfx-e2e-missing.exe";
  return Combine(StubBytes(), settings, MakeStoredZip(kTwoFiles).bytes).bytes;
}

std::vector<std::uint8_t> TargetIsAFile(const std::string& target) {
  EXPECT_TRUE(RemoveTree(target));
  PlaceFile(target, "a file where the folder should be");
  return PlainProgram(target);
}

std::vector<std::uint8_t> EncryptedProgram(const std::string&) {
  return ReadFileBytes(FixturesFolder() + "\\info_zip_encrypted.exe");
}

class SilentFailures : public SilentRun, public testing::WithParamInterface<SilentFailure> {};

TEST_P(SilentFailures, EndWithTheirCodeAndShowNothing) {
  const SilentFailure& c = GetParam();
  const std::string target = NewFolder("target");
  ASSERT_TRUE(MakeFolders(target));
  const auto program = c.program(target);
  ASSERT_FALSE(program.empty());
  std::string shown;
  EXPECT_EQ(c.exit_code, RunSilently(program, c.arguments, shown));
  EXPECT_EQ("", shown);
  if (IsFolder(target)) {
    std::vector<std::string> files;
    for (const std::string& name : TreeListing(target)) {
      files.push_back(name + ": " + ReadText(target + "\\" + name));
    }
    EXPECT_EQ(c.files, files);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SilentFailures,
    testing::Values(
        SilentFailure{"DamagedArchive", DamagedProgram, "/S /D=@\\target", 1, {"a.txt: new A"}},
        SilentFailure{"TargetIsAFile", TargetIsAFile, "/S /D=@\\target", kExitFailed, {}},
        // "ask" is taken as "skip" when nobody can be asked.
        SilentFailure{"ExistingFileWithAsk",
                      ProgramAskingAboutAnExistingFile,
                      "/S /D=@\\target",
                      kExitFailed,
                      {"a.txt: old A", "sub\\b.txt: new B"}},
        SilentFailure{"ExistingFileWithOverwriteSwitch",
                      ProgramAskingAboutAnExistingFile,
                      "/s /o=overwrite \"/D=@\\target\"",
                      0,
                      {"a.txt: new A", "sub\\b.txt: new B"}},
        // No password can be asked for: each encrypted file fails on its own.
        SilentFailure{
            "EncryptedWithoutPassword", EncryptedProgram, "/S /D=@\\target", kExitFailed, {}},
        SilentFailure{"MissingCommand",
                      ProgramWithAMissingCommand,
                      "/S /D=@\\target",
                      kExitFailed,
                      {"a.txt: new A", "sub\\b.txt: new B"}},
        SilentFailure{
            "UnknownSwitch", PlainProgram, "/S /X /D=@\\target", kExitBadCommandLine, {}}),
    [](const testing::TestParamInfo<SilentFailure>& info) { return info.param.name; });

TEST_F(SilentRun, QuestionMarkListsTheSwitchesOnTheStandardOutput) {
  const std::string path = ProgramPath("usage");
  ASSERT_TRUE(WriteFileBytes(
      path, Combine(StubBytes(), BlockSettings{}, MakeStoredZip(kTwoFiles).bytes).bytes));
  std::string output;
  EXPECT_EQ(0u, RunConsoleProgram(path, "/?", folder_, output).value_or(0xFFFFFFFF));
  for (const char* line : {"/S", "/D=PATH", "/O=overwrite|skip", "1602", "1603", "1639"}) {
    EXPECT_NE(std::string::npos, output.find(line)) << line << " in:\n" << output;
  }
  EXPECT_EQ(kExitBadCommandLine,
            RunConsoleProgram(path, "--install", folder_, output).value_or(0xFFFFFFFF));
  EXPECT_NE(std::string::npos, output.find("Unknown argument: --install")) << output;
}

// /LOG= records the run: the command line, the target folder, each file with its result and
// the messages, and the exit code; never the password.
TEST_F(SilentRun, TheLogRecordsEachFileAndTheExitCode) {
  const std::string crc_data = "bytes whose CRC is not the one recorded";
  ZipEntry bad;
  bad.name = "bad.txt";
  bad.stored = crc_data;
  bad.crc = Crc32(crc_data) ^ 1;
  bad.uncompressed_size = static_cast<std::uint32_t>(crc_data.size());
  ZipEntry good = bad;
  good.name = "good.txt";
  good.crc = Crc32(crc_data);
  const auto program =
      Combine(StubBytes(), BlockSettings{}, test_zip::WriteZip({good, bad}).bytes).bytes;
  const std::string target = NewFolder("target");
  std::string shown;
  EXPECT_EQ(kExitFailed, RunSilently(program, "/S /LOG=@\\run log.txt /D=@\\target", shown));
  EXPECT_EQ("", shown);
  const std::string log = ReadText(folder_ + "\\run log.txt");
  for (const std::string& line :
       {"command line: \"" + ProgramPath("silent") + "\" /S /LOG=", "target folder: " + target,
        target + "\\good.txt: extracted", "Error: CRC-32 error in " + target + "\\bad.txt",
        target + "\\bad.txt: failed", std::string("exit code: 1603\r\n")}) {
    EXPECT_NE(std::string::npos, log.find(line)) << line << "\nin the log:\n" << log;
  }

  // A log that cannot be written ends the run before it starts.
  EXPECT_EQ(1622u, RunSilently(program, "/S /LOG=@\\no such folder\\run.log", shown));
  EXPECT_EQ("", shown);
}

// A run in the dialog keeps its log too, and the password typed there never reaches it.
TEST_F(SilentRun, TheLogOfADialogRunHoldsNoPassword) {
  const auto program = ReadFileBytes(FixturesFolder() + "\\info_zip_encrypted.exe");
  ASSERT_FALSE(program.empty());
  const std::string path = ProgramPath("logged");
  ASSERT_TRUE(WriteFileBytes(path, program));
  Process stub = Process::Start(path, "/LOG=" + folder_ + "\\dialog.log", folder_);
  HWND dialog = Open(stub);
  ASSERT_NE(nullptr, dialog);
  const std::string target = NewFolder("target");
  StartUnzip(dialog, target);
  HWND prompt = NextWindow(stub);
  ASSERT_TRUE(prompt != nullptr && IsPasswordPrompt(prompt)) << DescribeWindows(stub.id());
  EnterPassword(prompt, kFixturePassword);
  ExpectRunSucceeded(stub, 60000);
  const std::string log = ReadText(folder_ + "\\dialog.log");
  EXPECT_NE(std::string::npos, log.find(": extracted")) << log;
  EXPECT_NE(std::string::npos, log.find("exit code: 0")) << log;
  EXPECT_EQ(std::string::npos, log.find(kFixturePassword)) << log;
}

// In the dialog, a cancelled password prompt ends the run, and closing the dialog then ends
// the program as cancelled.
TEST_F(SilentRun, ACancelledPasswordEndsTheProgramAsCancelled) {
  const auto program = ReadFileBytes(FixturesFolder() + "\\info_zip_encrypted.exe");
  ASSERT_FALSE(program.empty());
  Process stub = Run(program, "encrypted");
  HWND dialog = Open(stub);
  ASSERT_NE(nullptr, dialog);
  StartUnzip(dialog, NewFolder("target"));
  HWND prompt = NextWindow(stub);
  ASSERT_TRUE(prompt != nullptr && IsPasswordPrompt(prompt)) << DescribeWindows(stub.id());
  ClickButton(Control(prompt, IDCANCEL));
  ASSERT_TRUE(WaitForWindowToClose(prompt));
  ExpectRunFailed(stub);
  ExpectCloseEndsWith(stub, dialog, kExitCancelled);
}

}  // namespace
}  // namespace e2e
