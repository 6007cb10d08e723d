/*
 * Builds the programs the end-to-end tests run: stub bytes, then a configuration block with an
 * 8-byte trailer, then a ZIP archive, with the offset of each part kept. StubTest gives each test
 * a folder named after it, emptied in SetUp, and writes and starts the programs there. The free
 * helpers then wait for the main dialog or an error box and check the exit code. A listener
 * registered at start-up saves a screenshot into the same folder when a test first fails.
 */
#include "archive_maker.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace e2e {

namespace {

// Each character other than a letter, digit or underscore becomes '_', so "Command.PathWithABlank"
// gives "Command_PathWithABlank".
std::string FolderName(std::string name) {
  std::replace_if(
      name.begin(), name.end(),
      [](char c) { return !(std::isalnum(static_cast<unsigned char>(c)) || c == '_'); }, '_');
  return name;
}

std::string WorkFolder() {
  std::string work = PathFromEnvironment("SELFX_E2E_WORK");
  if (work.empty()) {
    char temporary[MAX_PATH + 1] = {};
    // GetTempPathA ends its path with a backslash, so the folder name can follow it directly.
    GetTempPathA(sizeof(temporary), temporary);
    work = std::string(temporary) + "selfx-e2e";
  }
  return work;
}

// Saves the screen when a check of a test first fails, while the program's windows are
// still up: the picture goes beside the test's files as failure.bmp.
class ScreenshotOnFailure : public testing::EmptyTestEventListener {
  // Reset at each test, so only the first failed check of a test takes a picture.
  void OnTestStart(const testing::TestInfo&) override { saved_ = false; }
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (saved_ || !result.failed()) return;
    saved_ = true;
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    // No test is current when a failure is reported outside one, and then nothing is saved.
    if (test == nullptr) return;
    const std::string folder = WorkFolder() + "\\" +
                               FolderName(std::string(test->test_suite_name()) + "." +
                                          test->name());
    if (MakeFolders(folder) && SaveScreenshot(folder + "\\failure.bmp")) {
      std::printf("screen saved to %s\\failure.bmp\n", folder.c_str());
    }
  }
  bool saved_ = false;
};

// Runs during static initialisation, before any test starts; the listener list owns the listener
// from then on.
const bool kScreenshotListenerAdded = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new ScreenshotOnFailure);
  return true;
}();

}  // namespace

std::vector<std::uint8_t> EncodeBlock(const BlockSettings& settings) {
  std::vector<std::uint8_t> block = {'X', 'Q', 0x00, 0x01};
  // The length counts the block from its signature up to the trailer: 18 fixed bytes (signature 4,
  // length 2, options 2, mode 1, five one-byte fields, style 4) plus the texts. With caption
  // "Setup", folder "C:\x" and nothing else it is 18 + 5 + 4 = 27.
  const std::size_t length = kBlockFixedSize + settings.caption.size() + settings.folder.size() +
                             settings.command.size() + settings.message.size() +
                             settings.padding.size();
  // The casts keep the low 16 bits of the total and the low 8 bits of each text's size; padding
  // has no length field of its own and shows only in the total.
  AppendLe16(block, static_cast<std::uint16_t>(length));
  AppendLe16(block, settings.options);
  block.push_back(settings.overwrite_mode);
  block.push_back(static_cast<std::uint8_t>(settings.caption.size()));
  block.push_back(static_cast<std::uint8_t>(settings.folder.size()));
  block.push_back(static_cast<std::uint8_t>(settings.command.size()));
  block.push_back(0);  // reserved
  block.push_back(static_cast<std::uint8_t>(settings.message.size()));
  AppendLe32(block, settings.message_style);
  for (const std::string* text : {&settings.caption, &settings.folder, &settings.command,
                                  &settings.message, &settings.padding}) {
    block.insert(block.end(), text->begin(), text->end());
  }
  // The trailer repeats the total in full 32 bits, so trailer_start minus that total is
  // block_start; the block of 27 bytes gives 35 bytes with its trailer.
  const std::uint8_t trailer_signature[] = {'X', 'Q', 0x0A, 0x01};
  block.insert(block.end(), std::begin(trailer_signature), std::end(trailer_signature));
  AppendLe32(block, static_cast<std::uint32_t>(length));
  return block;
}

std::size_t EncodedBlockSize(const BlockSettings& settings) { return EncodeBlock(settings).size(); }

CombinedFile Combine(const std::vector<std::uint8_t>& stub, const BlockSettings& settings,
                     const std::vector<std::uint8_t>& archive) {
  CombinedFile file;
  file.bytes = stub;
  file.block_start = file.bytes.size();
  const auto block = EncodeBlock(settings);
  file.bytes.insert(file.bytes.end(), block.begin(), block.end());
  file.archive_start = file.bytes.size();
  // The trailer is the last 8 bytes before the archive, so block_start + length == trailer_start.
  file.trailer_start = file.archive_start - kTrailerSize;
  file.bytes.insert(file.bytes.end(), archive.begin(), archive.end());
  return file;
}

const std::vector<std::uint8_t>& StubBytes() {
  // Read on first use and kept for the process; StubTest::SetUp fails each test while it is empty.
  static const std::vector<std::uint8_t> bytes = ReadFileBytes(PathFromEnvironment("SELFX_STUB"));
  return bytes;
}

std::string BuilderStubPath() {
  const std::string path = PathFromEnvironment("SELFX_BUILDER_STUB");
  return path.empty() ? PathFromEnvironment("SELFX_STUB") : path;
}

namespace {

// Where the raw data of the PE image's last section ends; 0 when `file` is no PE image.
std::size_t ImageEnd(const std::vector<std::uint8_t>& file) {
  // Reads a little-endian value of `size` bytes; bytes beyond the end of `file` count as 0, so
  // damaged offsets give small values instead of reads outside the vector.
  auto load = [&file](std::size_t at, std::size_t size) -> std::uint32_t {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size && at + i < file.size(); ++i) {
      value |= static_cast<std::uint32_t>(file[at + i]) << (8 * i);
    }
    return value;
  };
  if (file.size() < 0x40) return 0;
  // 0x3C holds the offset of the PE signature; 6 bytes on lies the section count and 20 bytes on
  // the optional header's size, after which the 40-byte section headers follow.
  const std::size_t pe = load(0x3C, 4);
  const std::size_t sections = load(pe + 6, 2);
  const std::size_t table = pe + 24 + load(pe + 20, 2);
  std::size_t end = 0;
  for (std::size_t i = 0; i < sections; ++i) {
    // A section header holds its raw size at 16 and its raw offset at 20; a section at 0x400 with
    // 0x200 bytes ends at 0x600, and the greatest end of all sections wins.
    end = std::max<std::size_t>(end, load(table + 40 * i + 16, 4) + load(table + 40 * i + 20, 4));
  }
  return std::min(end, file.size());
}

}  // namespace

std::vector<std::uint8_t> WithStubUnderTest(const std::vector<std::uint8_t>& built) {
  // With one stub for both, the builder's file already holds the stub under test.
  if (BuilderStubPath() == PathFromEnvironment("SELFX_STUB")) return built;
  std::vector<std::uint8_t> file = StubBytes();
  file.insert(file.end(), built.begin() + static_cast<std::ptrdiff_t>(ImageEnd(built)),
              built.end());
  return file;
}

void StubTest::SetUp() {
  ASSERT_FALSE(StubBytes().empty())
      << "the stub could not be read: set SELFX_STUB to selfx-stub.exe (now \""
      << PathFromEnvironment("SELFX_STUB") << "\")";
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  folder_ = WorkFolder() + "\\" +
            FolderName(std::string(test->test_suite_name()) + "." + test->name());
  // What an earlier run of the test left goes first.
  ASSERT_TRUE(RemoveTree(folder_)) << "cannot empty " << folder_;
  ASSERT_TRUE(MakeFolders(folder_)) << "cannot create " << folder_;
}

Process StubTest::Run(const std::vector<std::uint8_t>& bytes, const std::string& name,
                      bool suspended) {
  const std::string path = ProgramPath(name);
  // EXPECT rather than ASSERT: the process is still returned, and started() then reports the
  // failed start.
  EXPECT_TRUE(WriteFileBytes(path, bytes)) << "cannot write " << path;
  Process process = Process::Start(path, "", folder_, suspended);
  EXPECT_TRUE(process.started()) << process.error();
  return process;
}

void ExpectCorruptFileEnd(Process& process, bool before_dialog) {
  // A fault in the block must come before any dialog, so a dialog ends the wait at once.
  // A fault in the directory is found while the dialog initialises, and the dialog may
  // already be on the screen then.
  HWND first = WaitForWindow(process, [before_dialog](HWND window) {
    return IsMessageBox(window) || (before_dialog && IsDialogWithControl(window, kFileListId));
  });
  std::optional<MessageBoxInfo> box;
  if (first != nullptr && IsMessageBox(first)) {
    WaitUntilResponding(first);
    box = ReadMessageBox(first);
  }
  // A main dialog seen first leaves box empty, so this fails and lists the program's windows.
  ASSERT_TRUE(box.has_value()) << "no message box; the program shows:\n"
                               << DescribeWindows(process.id()) << "running: " << process.running();
  EXPECT_EQ("Error", box->caption);
  EXPECT_EQ(kCorruptMessage, box->text);
  EXPECT_EQ(std::vector<int>{IDOK}, box->ButtonIds());
  EXPECT_EQ(IconName(MessageBoxIcon::kError), IconName(box->icon));
  EXPECT_EQ(nullptr, GetWindow(box->window, GW_OWNER)) << "a fatal error has no owner";
  if (before_dialog) {
    // With a timeout of 0 this expects no main dialog to be up beside the error.
    EXPECT_EQ(nullptr, WaitForMainDialog(process, 0));
  }
  ASSERT_TRUE(AnswerMessageBox(*box, IDOK));
  // value_or(0xFFFFFFFF) turns a process that gave no exit code into a value that differs from 1.
  EXPECT_EQ(1u, process.WaitForExit().value_or(0xFFFFFFFF));
}

HWND WaitForMainDialog(const Process& process, DWORD timeout_ms) {
  // A message box instead ends the wait at once: the caller fails and shows it.
  HWND window = WaitForWindow(
      process,
      [](HWND candidate) {
        return IsDialogWithControl(candidate, kFileListId) || IsMessageBox(candidate);
      },
      timeout_ms);
  if (window == nullptr || IsMessageBox(window)) return nullptr;
  // With a timeout of 0 the window is returned without waiting until it responds.
  if (timeout_ms > 0) WaitUntilResponding(window);
  return window;
}

void ExpectCloseEndsWith(Process& process, HWND dialog, DWORD exit_code) {
  ClickButton(Control(dialog, kCloseId));
  EXPECT_EQ(exit_code, process.WaitForExit().value_or(0xFFFFFFFF)) << "the program shows:\n"
                                                                   << DescribeWindows(process.id());
}

}  // namespace e2e
