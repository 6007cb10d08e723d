// selfx build's rows of the tool's table: outputs that would destroy an input, names that
// Windows takes for one, texts with control characters, and the small refusals of the
// command line, each run as a user runs it. Beside the table, the one case it cannot drive:
// a file that changes while the build reads it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tool_cases.h"

namespace selfx {
namespace {

namespace fs = std::filesystem;
using test::Files;
using test::MakeNode;
using test::ToolCase;
using test::ToolCases;
using test::WriteFile;
using test::WriteZip;
using test::ZipEntrySpec;

// A ready ZIP "app.zip" holding the entries, each with "x" as its contents.
test::Prepare ReadyZipOf(const std::vector<ZipEntrySpec>& entries) {
  return [entries](const std::string& folder) {
    WriteZip(folder + "/app.zip", {entries, ""});
    return std::string();
  };
}

ZipEntrySpec Entry(const std::string& name, std::uint16_t flags = 0, std::uint16_t method = 0) {
  ZipEntrySpec entry{name, "x"};
  entry.flags = flags;
  entry.method = method;
  return entry;
}

constexpr std::uint16_t kUtf8Flag = 0x0800;

// Empty files by their names (UTF-8 on disk) below "in".
test::Prepare InputFiles(const std::vector<std::string>& names) {
  return [names](const std::string& folder) {
    for (const std::string& name : names) WriteFile(folder + "/in/" + name, "x");
    return std::string();
  };
}

test::Prepare InputFolders(const std::vector<std::string>& names) {
  return [names](const std::string& folder) {
    for (const std::string& name : names) WriteFile(folder + "/in/" + name + "/f.txt", "x");
    return std::string();
  };
}

// A file whose modification time is the given moment.
test::Prepare FileModifiedAt(std::int64_t seconds) {
  return [seconds](const std::string& folder) {
    const auto when = static_cast<std::time_t>(seconds);
    if (when != seconds) return std::string("this build's time_t ends before that time");
    WriteFile(folder + "/in/a.txt", "A");
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    if (::utimensat(AT_FDCWD, (folder + "/in/a.txt").c_str(), times, 0) != 0) {
      return std::string("cannot set a file's time here");
    }
    return std::string();
  };
}

// The DOS time and date of the first local header in the built file, as one number.
std::uint32_t FirstEntryDosTime(const std::string& path) {
  const std::string built = test::ReadFileText(path);
  const std::string::size_type header = built.find(std::string("PK\x03\x04", 4));
  if (header == std::string::npos) return 0;
  auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(built[header + at]); };
  return static_cast<std::uint32_t>(byte(10) | byte(11) << 8 | byte(12) << 16 | byte(13) << 24);
}

std::function<void(const std::string&, const test::RunResult&)> FirstEntryTimeIs(
    std::uint32_t dos_date_time) {
  return [dos_date_time](const std::string& folder, const test::RunResult&) {
    EXPECT_EQ(FirstEntryDosTime(folder + "/out.exe"), dos_date_time);
  };
}

// A message about the build must name the output, never its temporary file.
void NamesNoTemporaryFile(const std::string&, const test::RunResult& run) {
  EXPECT_EQ(run.output.find(".partial"), std::string::npos) << run.output;
}

// Bytes that deflate cannot shrink, so that a small write limit is reached.
std::string Incompressible(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

test::Prepare SparseInput(std::uint64_t size) {
  return [size](const std::string& folder) {
    fs::create_directories(folder + "/in");
    { std::ofstream file(folder + "/in/huge.bin"); }
    std::error_code error;
    fs::resize_file(folder + "/in/huge.bin", size, error);
    return error ? "cannot make a sparse file here: " + error.message() : std::string();
  };
}

const std::string kBuild = "build --stub @/stub.exe ";

const ToolCase kBuildCases[] = {
    // --wait without a command has nothing to wait for.
    {"WaitWithoutACommand", test::Files({{"in/a.txt", "A"}}), kBuild + "--wait -o @/out.exe @/in",
     2, "--wait waits for the --command; give one"},
    // An output that names a file the build would pack is the user's file, not a former
    // build: refused, as an output that is an input is.
    {"OutputIsAUsersProgramInTheInputFolder",
     Files({{"app/setup.exe", "the user's own setup"}, {"app/readme.txt", "r"}}),
     kBuild + "--install --command setup.exe -o @/app/setup.exe @/app", 1,
     "@/app/setup.exe is the output file too; building would replace it"},
    {"OutputIsATextFileInTheInputFolder", Files({{"src/a.txt", "a"}, {"src/b.txt", "b"}}),
     kBuild + "-o @/src/a.txt @/src", 1, "@/src/a.txt is the output file too"},

    // A ready ZIP's names are checked as a folder's are.
    {"ReadyZipNamesDifferingInCase", ReadyZipOf({Entry("Readme.txt"), Entry("readme.txt")}),
     kBuild + "-o @/out.exe @/app.zip", 1,
     "@/app.zip: the entry \"readme.txt\" is the same name on Windows as \"Readme.txt\""},
    {"ReadyZipSameNameTwice", ReadyZipOf({Entry("a.txt"), Entry("a.txt")}),
     kBuild + "-o @/out.exe @/app.zip", 1,
     "the entry \"a.txt\" is the same name on Windows as \"a.txt\""},
    {"ReadyZipFileThenFolderOfItsName", ReadyZipOf({Entry("a"), Entry("a/b")}),
     kBuild + "-o @/out.exe @/app.zip", 1,
     "the entry \"a/b\" needs a folder where \"a\" is a file"},
    {"ReadyZipFolderThenFileOfItsName", ReadyZipOf({Entry("A/b"), Entry("a")}),
     kBuild + "-o @/out.exe @/app.zip", 1,
     "the entry \"a\" is a file where \"A/b\" needs a folder"},
    {"ReadyZipEntryNamedDot", ReadyZipOf({Entry("x.txt"), Entry(".")}),
     kBuild + "-o @/out.exe @/app.zip", 1, "the entry \".\" names no file"},
    {"ReadyZipInvalidUtf8UnderTheFlag", ReadyZipOf({Entry("\xC3\x28x.txt", kUtf8Flag)}),
     kBuild + "-o @/out.exe @/app.zip", 1,
     "is flagged as UTF-8 (bit 11) but its name is not valid UTF-8"},
    // A folder entry beside the files that imply it is the same folder, not a clash.
    {"ReadyZipFolderEntryAfterItsFiles",
     ReadyZipOf({Entry("d/x.txt"), Entry("d/")}),
     kBuild + "-o @/out.exe @/app.zip",
     0,
     "@/out.exe: ",
     {"out.exe"}},
    // Names from two inputs meet at the top of the archive.
    {"TwoInputsFileAndFolderOfOneName", Files({{"m1/x", "file"}, {"m2/x/y", "in a folder"}}),
     kBuild + "-o @/out.exe @/m1 @/m2", 1,
     "cannot pack @/m2/x as \"x/\": it is a folder where \"x\" is a file"},
    {"TwoInputsSameFile", Files({{"m1/x.txt", "1"}, {"m2/X.TXT", "2"}}),
     kBuild + "-o @/out.exe @/m1 @/m2", 1,
     "it is the same name on Windows as \"x.txt\" (Windows compares names ignoring case)"},

    // Case is compared as Windows compares it, beyond ASCII, on the name as the stub writes
    // it (code page 1252).
    {"AccentedCaseTwins", InputFiles({"\xC3\x89.txt", "\xC3\xA9.txt"}),  // É é
     kBuild + "-o @/out.exe @/in", 1,
     "as \"\xC3\xA9.txt\": it is the same name on Windows as \"\xC3\x89.txt\""},
    {"UmlautFolderTwins", InputFolders({"\xC3\x84", "\xC3\xA4"}),  // Ä ä
     kBuild + "-o @/out.exe @/in", 1, "it is the same name on Windows as \"\xC3\x84/\""},
    {"YDiaeresisTwins", InputFiles({"\xC3\xBF", "\xC5\xB8"}),  // ÿ Ÿ
     kBuild + "-o @/out.exe @/in", 1, "it is the same name on Windows as \"\xC3\xBF\""},
    {"LigatureTwins", InputFiles({"\xC5\x93", "\xC5\x92"}),  // œ Œ
     kBuild + "-o @/out.exe @/in", 1, "it is the same name on Windows as \"\xC5\x92\""},
    {"CaronTwins", InputFiles({"\xC5\xA1.txt", "\xC5\xA0.txt"}),  // š Š
     kBuild + "-o @/out.exe @/in", 1, "it is the same name on Windows as \"\xC5\xA0.txt\""},
    {"ZCaronTwins", InputFiles({"\xC5\xBE", "\xC5\xBD"}),  // ž Ž
     kBuild + "-o @/out.exe @/in", 1, "it is the same name on Windows as \"\xC5\xBD\""},
    // ß has no capital in Windows' table, so "ß" and "SS" are two names there.
    {"SharpSIsNotDoubleS",
     InputFiles({"\xC3\x9F.txt", "SS.txt"}),
     kBuild + "-o @/out.exe @/in",
     0,
     "@/out.exe: ",
     {"out.exe"}},
    {"ReadyZipUtf8CaseTwins",
     ReadyZipOf({Entry("\xC3\x89.txt", kUtf8Flag), Entry("\xC3\xA9.txt", kUtf8Flag)}),
     kBuild + "-o @/out.exe @/app.zip", 1,
     "the entry \"\xC3\xA9.txt\" is the same name on Windows as \"\xC3\x89.txt\""},
    // Without the UTF-8 flag the stub reads names as OEM (437): 0x90 is É, 0x82 is é.
    {"ReadyZipOemCaseTwins", ReadyZipOf({Entry("\x90.txt"), Entry("\x82.txt")}),
     kBuild + "-o @/out.exe @/app.zip", 1,
     "the entry \"\xC3\xA9.txt\" is the same name on Windows as \"\xC3\x89.txt\""},

    // Control characters in the configuration texts, unless asked for; line breaks in the
    // message are what a message box shows as such.
    {"CaptionWithEscapeSequence", Files({{"in/a.txt", "a"}}),
     kBuild + "--caption \"$(printf 'red\\033[31mX\\007')\" -o @/out.exe @/in", 2,
     "--caption: the text holds the control character \\x1B; give --allow-control-characters"},
    {"FolderWithTitleSequence", Files({{"in/a.txt", "a"}}),
     kBuild + "--folder \"$(printf '\\033]0;owned\\007')\" -o @/out.exe @/in", 2,
     "--folder: the text holds the control character \\x1B"},
    {"CommandWithNewline", Files({{"in/a.txt", "a"}}),
     kBuild + "--command \"$(printf 'a.txt\\nrm')\" -o @/out.exe @/in", 2,
     "--command: the text holds the control character \\x0A"},
    {"CommandWithC1Code", Files({{"in/a.txt", "a"}}),
     kBuild + "--command \"$(printf 'a.txt\\302\\201')\" -o @/out.exe @/in", 2, "--command: "},
    {"MessageWithTab", Files({{"in/a.txt", "a"}}),
     kBuild + "--message \"$(printf 'a\\tb')\" -o @/out.exe @/in", 2,
     "--message: the text holds the control character \\x09 (line breaks are allowed)"},
    {"MessageWithLineBreaks",
     Files({{"in/a.txt", "a"}}),
     kBuild +
         "--message \"$(printf 'Install?\\n\\nIt takes a minute.\\r\\nGo on?')\" -o @/out.exe @/in",
     0,
     "@/out.exe: ",
     {"out.exe"}},
    {"ControlCharactersAskedFor",
     Files({{"in/a.txt", "a"}}),
     kBuild + "--allow-control-characters --caption \"$(printf 'bell\\007')\" -o @/out.exe @/in",
     0,
     "@/out.exe: ",
     {"out.exe"}},

    // Times beyond what DOS dates hold: the latest one they can say, 2107-12-31 23:59:58, and
    // the earliest, 1980-01-01 00:00:00.
    {"TimeAfter2107",
     FileModifiedAt(7258118400),  // 2200-01-01
     kBuild + "-o @/out.exe @/in",
     0,
     "@/out.exe: ",
     {"out.exe"},
     "export TZ=UTC;",
     FirstEntryTimeIs((((2107u - 1980u) << 9 | 12u << 5 | 31u) << 16) |
                      (23u << 11 | 59u << 5 | 29u))},
    {"TimeBefore1980",
     FileModifiedAt(86400 * 365),  // 1971
     kBuild + "-o @/out.exe @/in",
     0,
     "@/out.exe: ",
     {"out.exe"},
     "export TZ=UTC;",
     FirstEntryTimeIs(0x00210000)},
    // 0xFFFFFFFF is the ZIP64 marker: the largest file is one byte smaller.
    {"FileOf4GiBLess1", SparseInput(0xFFFFFFFFull), kBuild + "-o @/out.exe @/in", 1,
     "@/in/huge.bin: files of 4 GiB - 1 byte (4,294,967,295 bytes) or more need ZIP64"},
    // Methods the stub cannot decode, refused before anything is written.
    {"ReadyZipBzip2", ReadyZipOf({Entry("a.txt"), Entry("b.bz", 0, 12)}),
     kBuild + "-o @/out.exe @/app.zip", 1,
     "@/app.zip: the entry \"b.bz\" is compressed with bzip2 (method 12), which the stub cannot "
     "decode"},
    {"ReadyZipLzma", ReadyZipOf({Entry("c.lz", 0, 14)}), kBuild + "-o @/out.exe @/app.zip", 1,
     "the entry \"c.lz\" is compressed with LZMA (method 14)"},
    {"ReadyZipDeflate64", ReadyZipOf({Entry("d.bin", 0, 9)}), kBuild + "-o @/out.exe @/app.zip", 1,
     "the entry \"d.bin\" is compressed with Deflate64 (method 9)"},
    {"ReadyZipAes", ReadyZipOf({Entry("e.bin", 1, 99)}), kBuild + "-o @/out.exe @/app.zip", 1,
     "the entry \"e.bin\" is compressed with AES encryption (method 99)"},
    // An encrypted ready ZIP is tested with the password given for it.
    {"EncryptedReadyZipWithItsPassword",
     [](const std::string& folder) {
       WriteZip(folder + "/app.zip", {{{"s.txt", "secret text", 20, 0, 0, 0, "pw1"}}, ""});
       WriteFile(folder + "/pw", "pw1\n");
       return std::string();
     },
     kBuild + "--password-file @/pw -o @/out.exe @/app.zip",
     0,
     "@/out.exe: ",
     {"out.exe"}},
    {"EncryptedReadyZipWithAWrongPassword",
     [](const std::string& folder) {
       WriteZip(folder + "/app.zip", {{{"s.txt", "secret text", 20, 0, 0, 0, "pw1"}}, ""});
       WriteFile(folder + "/pw", "other\n");
       return std::string();
     },
     kBuild + "--password-file @/pw -o @/out.exe @/app.zip", 1,
     "the written archive failed its test"},
    {"EncryptedReadyZipWithoutPassword",
     [](const std::string& folder) {
       WriteZip(folder + "/app.zip", {{{"s.txt", "secret text", 20, 0, 0, 0, "pw1"}}, ""});
       return std::string();
     },
     kBuild + "-o @/out.exe @/app.zip", 2,
     "@/app.zip: holds 1 encrypted entries; give their password with --password-file"},
    {"PlainReadyZipWithPassword",
     [](const std::string& folder) {
       WriteZip(folder + "/app.zip", {{{"s.txt", "plain"}}, ""});
       WriteFile(folder + "/pw", "pw1\n");
       return std::string();
     },
     kBuild + "--password-file @/pw -o @/out.exe @/app.zip", 2,
     "a ready .zip is used as it is and cannot be encrypted here"},
    // The built file fails its test: the message names the output the user gave.
    {"FailedTestNamesTheOutput",
     [](const std::string& folder) {
       WriteZip(folder + "/app.zip", {{{"a.txt", "contents", 20, 0, 0, 0, "", 0x12345678}}, ""});
       return std::string();
     },
     kBuild + "-o @/out.exe @/app.zip",
     1,
     "@/out.exe: the written archive failed its test",
     {},
     "",
     NamesNoTemporaryFile},
    {"ReadyZipWithZip64Sizes",
     [](const std::string& folder) {
       test::Bytes zip = test::MakeZip({{{"a.txt", "x"}}, ""});
       const std::string bytes(zip.begin(), zip.end());
       const std::string::size_type central = bytes.find(std::string("PK\x01\x02", 4));
       for (int i = 0; i < 4; ++i) zip[central + 24 + i] = 0xFF;  // the uncompressed size
       WriteFile(folder + "/app.zip", std::string(zip.begin(), zip.end()));
       return std::string();
     },
     kBuild + "-o @/out.exe @/app.zip", 1,
     "the entry \"a.txt\" records ZIP64 sizes (0xFFFFFFFF), which the stub cannot read"},
    // Numbers are plain decimal digits, in every command.
    {"LevelWithLeadingZeroIsDecimal", Files({{"in/a.txt", "a"}}),
     kBuild + "--level 013 -o @/out.exe @/in", 2, "--level: expected 0 to 12, not \"013\""},
    {"LevelWithLeadingZero",
     Files({{"in/a.txt", "a"}}),
     kBuild + "--level 010 -o @/out.exe @/in",
     0,
     "@/out.exe: ",
     {"out.exe"}},
    {"LevelInHex", Files({{"in/a.txt", "a"}}), kBuild + "--level 0x6 -o @/out.exe @/in", 2,
     "--level: expected 0 to 12, not \"0x6\""},
    {"LevelWithABlank", Files({{"in/a.txt", "a"}}), kBuild + "--level ' 3' -o @/out.exe @/in", 2,
     "--level: expected 0 to 12, not \" 3\""},
    {"LevelWithASign", Files({{"in/a.txt", "a"}}), kBuild + "--level +3 -o @/out.exe @/in", 2,
     "--level: expected 0 to 12, not \"+3\""},
    {"JobsInHex", Files({{"in/a.txt", "a"}}), kBuild + "--jobs 0x2 -o @/out.exe @/in", 2,
     "--jobs: expected 1 to 256, not \"0x2\""},
    {"TestJobsWithABlank", Files({{"a.zip", "not read"}}), "test --jobs ' 2' @/a.zip", 2,
     "--jobs: expected 1 to 256, not \" 2\""},
    {"OptionsWordInHex",
     Files({{"in/a.txt", "a"}}),
     kBuild + "--options 0x0010 -o @/out.exe @/in",
     0,
     "@/out.exe: ",
     {"out.exe"}},
    // A full disk (here a file size limit) is reported with the system's reason.
    {"FullDiskSaysWhy",
     Files({{"in/noise.bin", Incompressible(300000)}}),
     kBuild + "--level 0 -o @/out.exe @/in",
     1,
     "@/out.exe: cannot write (File too large)",
     {},
     "trap '' XFSZ; ulimit -f 128;",
     NamesNoTemporaryFile},
    // A value option given twice with different values, in every command.
    {"OutputGivenTwice", Files({{"in/a.txt", "a"}}), kBuild + "-o @/a.exe -o @/b.exe @/in", 2,
     "-o given twice (\"@/a.exe\", then \"@/b.exe\"); give it once"},
    {"OutputGivenTwiceSpelledTwoWays", Files({{"in/a.txt", "a"}}),
     kBuild + "-o @/a.exe --output=@/b.exe @/in", 2, "--output given twice"},
    {"OutputGivenTwiceAlike",
     Files({{"in/a.txt", "a"}}),
     kBuild + "-o @/out.exe -o @/out.exe @/in",
     0,
     "@/out.exe: ",
     {"out.exe"}},
    {"ExtractFolderGivenTwice", Files({{"a.zip", "not read"}}), "extract -d @/x -d @/y @/a.zip", 2,
     "-d given twice"},
    // Nothing to pack is refused, with or without the test of the built file.
    {"EmptyFolder",
     [](const std::string& folder) {
       fs::create_directories(folder + "/in");
       return std::string();
     },
     kBuild + "-o @/out.exe @/in", 1, "nothing to pack: the inputs hold no files or folders"},
    {"EmptyFolderWithoutVerify",
     [](const std::string& folder) {
       fs::create_directories(folder + "/in");
       return std::string();
     },
     kBuild + "--no-verify -o @/out.exe @/in", 1, "nothing to pack"},
    {"OnlySkippedFiles",
     [](const std::string& folder) {
       fs::create_directories(folder + "/in");
       return MakeNode(folder + "/in/pipe", S_IFIFO | 0666, 0);
     },
     kBuild + "-o @/out.exe @/in", 1,
     "nothing to pack: the inputs hold no files or folders but the ones skipped"},
};

INSTANTIATE_TEST_SUITE_P(Build, ToolCases, ::testing::ValuesIn(kBuildCases), test::ToolCaseName);

// Waits for the first read of the watched file: true when one came within the time limit.
bool AwaitFirstRead(int watch, int timeout_ms) {
  alignas(inotify_event) char buffer[4096];
  struct pollfd ready = {watch, POLLIN, 0};
  return ::poll(&ready, 1, timeout_ms) == 1 && ::read(watch, buffer, sizeof buffer) > 0;
}

// A large file cut short or grown while the build reads it fails the build with the file
// named, and leaves no output. The change is made when the build's first read of the file
// shows (inotify), so the build is certainly reading it by then: a sparse file of 400 MiB
// takes far longer to read and deflate than the change takes to make.
TEST(BuildChangedInput, AFileChangedWhileReadFailsTheBuild) {
  struct Change {
    const char* what;
    std::uint64_t new_size;
  };
  const Change changes[] = {{"cut to 1 MiB", 1u << 20},
                            {"grown by 50 MB", (400u << 20) + 50000000}};
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    test::TempFile stub(test::FakeStub(), "stub.exe");
    const std::string folder = stub.folder();
    const std::string input = folder + "/big.bin", output = folder + "/out.exe";
    { std::ofstream file(input); }
    fs::resize_file(input, 400u << 20);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, input.c_str(), IN_ACCESS), 0);
    const std::string log = folder + "/log.txt";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(file, 1);
      ::dup2(file, 2);
      const std::string stub_path = stub.path();
      ::execl(SELFX_TOOL_PATH, "selfx", "build", "--stub", stub_path.c_str(), "-o", output.c_str(),
              input.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const bool read = AwaitFirstRead(watch, 30000);
    ::close(watch);
    if (read) fs::resize_file(input, change.new_size);
    int wait_status = 0;
    ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
    ASSERT_TRUE(read) << "the build never read the file";
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), 1) << test::ReadFileText(log);
    EXPECT_NE(test::ReadFileText(log).find(input + ": the file changed while it was read"),
              std::string::npos)
        << test::ReadFileText(log);
    // Only the stub, the input and the log: no output and no temporary file.
    std::size_t items = 0;
    for (const auto& item : fs::directory_iterator(folder)) {
      ++items;
      EXPECT_NE(item.path().string(), output);
    }
    EXPECT_EQ(items, 3u);
  }
}

}  // namespace
}  // namespace selfx
