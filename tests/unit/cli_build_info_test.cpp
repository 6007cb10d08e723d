// selfx build and selfx info, run as a user runs them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_support.h"

namespace selfx {
namespace {

using test::Append;
using test::Bytes;

using test::FakeStub;
using test::RunResult;
using test::RunTool;

// Whether a temporary file of a build (".selfx-XXXXXXXXXXXXXXXX.partial") is left in the folder.
bool PartialFileLeft(const std::string& folder) {
  // Only the folder's top level is scanned, not its subfolders.
  for (const std::filesystem::directory_entry& item : std::filesystem::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    // The name must be longer than the 8-character suffix, so "x.partial" (9 characters) counts
    // and a file named just ".partial" does not.
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".partial") == 0) return true;
  }
  return false;
}

// Each test starts with a fake stub in a temporary folder and an in.zip beside it holding one
// entry, docs/readme.txt with 5 bytes. Every other file a test writes or builds goes into the same
// folder.
class CliBuildInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    stub_ = std::make_unique<test::TempFile>(FakeStub(), "stub.exe");
    // folder_ comes from the stub's temporary file, so the stub must be created before any Write
    // or Path call.
    folder_ = stub_->folder();
    Write("in.zip", test::MakeZip({{{"docs/readme.txt", "hello"}}, ""}));
  }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  void Write(const std::string& name, const Bytes& bytes) const {
    // The stream is a temporary, so it is closed at the end of this statement and the file is
    // complete before any run reads it.
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // The options are inserted verbatim between the output and the archive, so values with blanks
  // carry their own quotes. The archive comes last.
  std::string Build(const std::string& options, const std::string& zip = "in.zip") const {
    return "build --stub " + Path("stub.exe") + " -o " + Path("out.exe") + " " + options + " " +
           Path(zip);
  }

  std::unique_ptr<test::TempFile> stub_;
  std::string folder_;
};

TEST_F(CliBuildInfo, BuiltFileShowsItsConfiguration) {
  RunResult built = RunTool(
      Build("--caption 'Demo setup' --folder '$T' --command 'setup.exe /s' --message 'Install?' "
            "--message-style yesno+question --overwrite ask --run-checkbox --cancel-allowed"));
  ASSERT_EQ(built.status, 0) << built.output;
  std::uintmax_t size = std::filesystem::file_size(Path("out.exe"));
  // The expected size is the stub's 0x400 bytes, 18 bytes, the four strings by length ("Demo
  // setup" 10, "$T" 2, "setup.exe /s" 12, "Install?" 8) and 8 more bytes. The archive follows: a
  // local header of 30 plus the 15-byte name plus 5 bytes of data, a central header of 46 plus 15,
  // and the 22-byte end record. The bytes before the archive sum to 1082, the offset base that
  // info reports below.
  EXPECT_EQ(size, 0x400u + 18 + 10 + 2 + 12 + 8 + 8 + (30 + 15 + 5) + (46 + 15) + 22);

  RunResult info = RunTool("info " + Path("out.exe"));
  EXPECT_EQ(info.status, 0) << info.output;
  // Help lists run-checkbox as 0x0001, so 0x0201 (513 in the JSON) adds cancel-allowed as 0x0200.
  // Style 0x24 is printed as 36 in the JSON.
  for (const char* expected :
       {"0x0201 run-checkbox cancel-allowed", "overwrite mode  2 (ask)",
        "caption         \"Demo setup\"", "folder          \"$T\"",
        "command         \"setup.exe /s\"", "message style   0x24 (yesno+question)",
        "trailer         sound", "zip end record  sound", "1 entries",
        "offset base     1082 (offsets recorded from the start of the archive)"}) {
    EXPECT_NE(info.output.find(expected), std::string::npos) << expected << "\n" << info.output;
  }

  RunResult json = RunTool("info --json " + Path("out.exe"));
  EXPECT_EQ(json.status, 0);
  for (const char* expected :
       {"\"sound\":true", "\"options\":513",
        "\"option_names\":[\"run-checkbox\",\"cancel-allowed\"]", "\"caption\":\"Demo setup\"",
        "\"message_style\":36", "\"entries\":1"}) {
    EXPECT_NE(json.output.find(expected), std::string::npos) << expected << "\n" << json.output;
  }
  // Listing the output shows that the one entry of in.zip survived the build with its 5 bytes.
  RunResult listed = RunTool("list --json " + Path("out.exe"));
  EXPECT_NE(listed.output.find("\"name\":\"docs/readme.txt\",\"size\":5"), std::string::npos)
      << listed.output;
}

TEST_F(CliBuildInfo, HelpShowsTheOptionsInColumns) {
  // --help follows another option here, and the tool still prints help and exits with 0.
  RunResult help = RunTool("build --caption x --help");
  EXPECT_EQ(help.status, 0);
  for (const char* expected :
       {"\n\n  -o, --output FILE        the combined .exe to write",
        "\n      --pack               pack a single .zip input",
        "\nPresets (each sets option bits and, unless given, a folder; flags and --options add to "
        "it):\n      --install            unpack into",
        "\n      --caption TEXT       title of the dialog and of its message boxes\n"
        "                           (default \"Unzip to disk\")\n",
        "list-collapsed, no-show-files (0x00DC), overwrite mode overwrite\n\n      --stub FILE",
        "\nOption flags:\n      --run-checkbox          0x0001  offer the command"}) {
    EXPECT_NE(help.output.find(expected), std::string::npos) << expected << "\n" << help.output;
  }
  // The help text lists every option but --help itself.
  EXPECT_EQ(help.output.find("--help"), std::string::npos) << help.output;
}

TEST_F(CliBuildInfo, BadInputIsRefusedAndNothingIsWritten) {
  Write("long-stub.exe", FakeStub(512));
  Write("not-a-program.exe", Bytes(2048, 'x'));
  Write("not-a-zip.zip", Bytes(100, 'z'));
  // A 20-byte record starting with 0x07064B50 is inserted right before the 22-byte end record, so
  // the tool meets it next to the end record and must refuse the archive naming ZIP64.
  Bytes zip64 = test::MakeZip({{{"a", "b"}}, ""});
  Bytes locator = test::Le32(0x07064B50);
  locator.resize(20, 0);
  zip64.insert(zip64.end() - 22, locator.begin(), locator.end());
  Write("zip64.zip", zip64);

  struct Case {
    std::string arguments;
    int status;
    const char* message;
  };
  // Argument errors exit with 2 and problems with the files named exit with 1. Every case must
  // leave neither out.exe nor a partial file behind.
  const Case cases[] = {
      {Build("--caption " + std::string(256, 'c')), 2, "at most 255"},
      {Build("--message-style maybe"), 2, "unknown style"},
      {Build("--overwrite sometimes"), 2, "expected overwrite, skip or ask"},
      {Build("--options 0x10000"), 2, "from 0 to 0xFFFF"},
      {Build("--frobnicate"), 2, "unknown option"},
      {Build("", "missing.zip"), 1, "missing.zip"},
      {Build("", "not-a-zip.zip"), 1, "not a ZIP archive"},
      {Build("", "zip64.zip"), 1, "ZIP64"},
      {"build --stub " + Path("long-stub.exe") + " -o " + Path("out.exe") + " " + Path("in.zip"), 1,
       "does not end where its image ends"},
      {"build --stub " + Path("not-a-program.exe") + " -o " + Path("out.exe") + " " +
           Path("in.zip"),
       1, "not a 32-bit Windows program"},
      {"build -o " + Path("out.exe"), 2, "usage"},
  };
  // All cases share one folder. The checks on out.exe hold for each case only because no case
  // succeeds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    RunResult result = RunTool(c.arguments);
    EXPECT_EQ(result.status, c.status) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    EXPECT_FALSE(std::filesystem::exists(Path("out.exe")));
    EXPECT_FALSE(PartialFileLeft(folder_));
  }
}

// A folder given as input is packed by the tool. Each case fails with status 1 on a name that
// Windows would refuse or treat as another file's.
TEST_F(CliBuildInfo, PackingRefusesWhatWindowsCannotHold) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::vector<std::string> files;  // relative to a fresh input folder
    const char* message;
  };
  const Case cases[] = {
      {"a question mark", {"what?.txt"}, "character Windows does not allow"},
      {"a colon", {"a:b"}, "character Windows does not allow"},
      {"a trailing dot", {"name."}, "ends in a dot or a blank"},
      {"a device name", {"sub/aux.txt"}, "device name"},
      {"a device name with a superscript digit", {"COM\xC2\xB9.txt"}, "device name"},
      {"a console device", {"conin$"}, "device name"},
      {"a folder of blanks only", {"  /x.txt"}, "ends in a dot or a blank"},
      {"names that differ in case only",
       {"Read.me", "READ.ME"},
       "as \"Read.me\": it is the same name on Windows as \"READ.ME\""},
      {"a name outside code page 1252", {"\xE6\x97\xA5.txt"}, "code page 1252"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path input = fs::path(folder_) / "input";
    // The input folder is rebuilt for each case, so files from an earlier case cannot cause or
    // hide a refusal.
    fs::remove_all(input);
    for (const std::string& file : c.files) {
      // Names with a folder part, such as "sub/aux.txt" or "  /x.txt", need that folder created
      // first.
      fs::create_directories((input / file).parent_path());
      std::ofstream(input / file) << "x";
    }
    RunResult result = RunTool("build --stub " + Path("stub.exe") + " -o " + Path("out.exe") + " " +
                               input.string());
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(Path("out.exe")));
    EXPECT_FALSE(PartialFileLeft(folder_));
  }
  // A file of 4 GiB needs ZIP64 records; a sparse one costs nothing to make.
  fs::remove_all(fs::path(folder_) / "input");
  fs::create_directories(fs::path(folder_) / "input");
  { std::ofstream huge(fs::path(folder_) / "input" / "huge.bin"); }
  // 0x100000000 bytes is exactly 4 GiB, one byte past the largest size the message allows without
  // ZIP64.
  fs::resize_file(fs::path(folder_) / "input" / "huge.bin", 0x100000000ull);
  RunResult huge = RunTool("build --stub " + Path("stub.exe") + " -o " + Path("out.exe") + " " +
                           (fs::path(folder_) / "input").string());
  EXPECT_EQ(huge.status, 1) << huge.output;
  EXPECT_NE(huge.output.find("files of 4 GiB - 1 byte (4,294,967,295 bytes) or more need ZIP64"),
            std::string::npos)
      << huge.output;
  EXPECT_FALSE(fs::exists(Path("out.exe")));

  // An output path in a folder that does not exist fails with status 1. The message names the
  // path.
  RunResult no_folder = RunTool("build --stub " + Path("stub.exe") + " -o " +
                                Path("missing-folder/out.exe") + " " + Path("in.zip"));
  EXPECT_EQ(no_folder.status, 1);
  EXPECT_NE(no_folder.output.find("missing-folder/out.exe: cannot create"), std::string::npos)
      << no_folder.output;
}

TEST_F(CliBuildInfo, InfoReportsDamage) {
  // The build uses no options, so the bytes read back are a plain build to be damaged in three
  // ways.
  ASSERT_EQ(RunTool(Build("")).status, 0);
  Bytes built;
  {
    std::ifstream in(Path("out.exe"), std::ios::binary);
    built.assign(std::istreambuf_iterator<char>(in), {});
  }
  Bytes bad_trailer = built;
  // One byte at that offset is overwritten, and info must then call the trailer damaged.
  bad_trailer[0x400 + 18 + 2] = 'Y';
  Bytes extra_byte = built;
  // A zero byte appended to the end pushes the end record off the file's last bytes, so info
  // reports it missing.
  extra_byte.push_back(0);
  // Only the first 0x400 bytes are kept, so no configuration block follows.
  Bytes no_block(built.begin(), built.begin() + 0x400);
  const std::pair<const Bytes*, const char*> cases[] = {
      {&bad_trailer, "trailer         DAMAGED"},
      {&extra_byte, "zip end record  MISSING"},
      {&no_block, "MISSING: no configuration block"},
  };
  // Each case overwrites damaged.exe, and info must exit with 1 for every kind of damage.
  for (const auto& [bytes, message] : cases) {
    Write("damaged.exe", *bytes);
    RunResult info = RunTool("info " + Path("damaged.exe"));
    EXPECT_EQ(info.status, 1) << info.output;
    EXPECT_NE(info.output.find(message), std::string::npos) << info.output;
  }
}

}  // namespace
}  // namespace selfx
