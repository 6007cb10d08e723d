// selfx build against hostile inputs, run as a user runs it: each case ends with a clear
// message and exit status, its inputs as they were, no temporary file left and nothing
// else in the folder touched.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "tool_cases.h"

namespace selfx {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::MakeLink;
using test::MakeNode;
using test::ReadyZipWith;
using test::Snapshot;
using test::ToolCase;
using test::ToolCases;
using test::TreeWith;
using test::WriteFile;
using test::WriteZip;

// One byte over the 520-byte limit that the expected message names.
const std::string kLongName(521, 'n');
// Three nested folders of this length make a packed name that exceeds the same 520-byte limit, as
// the two NameOverTheLimit cases expect.
const std::string kLongFolder(200, 'f');

// The last round's hostile builds.
const ToolCase kHostileBuilds[] = {
    {"InputAsOutput",
     [](const std::string& folder) {
       // Each set-up returns text; an empty string, as MakeLink and MakeNode also give when they
       // succeed, means the set-up went well.
       WriteFile(folder + "/inp.txt", "input");
       return std::string();
     },
     "build --stub @/stub.exe -o @/inp.txt @/inp.txt", 1, "@/inp.txt is the output file too"},
    {"ReadyZipAsOutput", ReadyZipWith("a.txt"), "build --stub @/stub.exe -o @/app.zip @/app.zip", 1,
     "@/app.zip is the output file too"},
    {"OutputAmongInputs",
     [](const std::string& folder) {
       WriteFile(folder + "/same.exe", "an older build");
       WriteFile(folder + "/other", "other");
       return std::string();
     },
     "build --stub @/stub.exe -o @/same.exe @/same.exe @/other", 1,
     "@/same.exe is the output file too"},
    {"OutputIsTheStub", ReadyZipWith("a.txt"), "build --stub @/stub.exe -o @/stub.exe @/app.zip", 1,
     "is the stub too"},
    {"OutputIsADeviceNode",
     [](const std::string& folder) {
       WriteFile(folder + "/inp.txt", "input");
       // A character device node under the name the command gives as the output; the build must
       // refuse to write to it.
       return MakeNode(folder + "/null", S_IFCHR | 0666, makedev(1, 3));
     },
     "build --stub @/stub.exe -o @/null @/inp.txt", 1,
     "@/null is a character device, not a regular file"},
    {"OutputIsAFifo",
     [](const std::string& folder) {
       WriteFile(folder + "/inp.txt", "input");
       // A FIFO as the output; opening one for writing can block, so the build must refuse it
       // before it writes anything.
       return MakeNode(folder + "/pipe", S_IFIFO | 0666, 0);
     },
     "build --stub @/stub.exe -o @/pipe @/inp.txt", 1, "@/pipe is a FIFO, not a regular file"},
    {"OutputIsASymlink",
     [](const std::string& folder) {
       WriteFile(folder + "/inp.txt", "input");
       WriteFile(folder + "/target.exe", "where the link points");
       // The link's target is a plain file, yet the output path itself is a link and must be
       // refused, leaving target.exe as it was.
       return MakeLink("target.exe", folder + "/lnk.exe");
     },
     "build --stub @/stub.exe -o @/lnk.exe @/inp.txt", 1,
     "@/lnk.exe is a symbolic link, not a regular file"},
    {"OutputIsAFolder",
     [](const std::string& folder) {
       WriteFile(folder + "/inp.txt", "input");
       // A file inside out.exe makes out.exe a folder, and keep.txt must survive the refused
       // build.
       WriteFile(folder + "/out.exe/keep.txt", "kept");
       return std::string();
     },
     "build --stub @/stub.exe -o @/out.exe @/inp.txt", 1,
     "@/out.exe is a folder, not a regular file"},
    {"UsersPartialFileBesideTheOutput",
     [](const std::string& folder) {
       WriteFile(folder + "/inp.txt", "input");
       // A file named exactly like a temporary output beside x.exe: the build succeeds, and per
       // the suite's rule the user's file must be left as it was.
       WriteFile(folder + "/x.exe.partial", "the user's own file");
       return std::string();
     },
     "build --stub @/stub.exe -o @/x.exe @/inp.txt",
     0,
     "@/x.exe: ",
     {"x.exe"}},
    {"ReadyZipClimbsOut", ReadyZipWith("../evil"), "build --stub @/stub.exe -o @/out.exe @/app.zip",
     1, "the entry \"../evil\" is refused by the stub: its name leads out of the target folder"},
    {"ReadyZipNamesADrive", ReadyZipWith("C:\\x"), "build --stub @/stub.exe -o @/out.exe @/app.zip",
     1, "the entry \"C:\\x\" is refused by the stub: its name holds a drive"},
    {"ReadyZipNamesAShare", ReadyZipWith("\\\\srv\\share\\x"),
     "build --stub @/stub.exe -o @/out.exe @/app.zip", 1,
     "the entry \"\\\\srv\\share\\x\" is refused by the stub: its name is an absolute path"},
    {"ReadyZipNamesADevice", ReadyZipWith("con"), "build --stub @/stub.exe -o @/out.exe @/app.zip",
     1, "the entry \"con\" is refused by the stub: its name is a device name"},
    // A "." part names the folder it stands in: the stub leaves it out, so the name is sound.
    {"ReadyZipWithADotPart",
     ReadyZipWith("./a/./x.txt"),
     "build --stub @/stub.exe -o @/out.exe @/app.zip",
     0,
     "@/out.exe: ",
     {"out.exe"}},
    {"ReadyZipNameOverTheLimit", ReadyZipWith(kLongName),
     "build --stub @/stub.exe -o @/out.exe @/app.zip", 1,
     "has a name of 521 bytes; the stub reads at most 520"},
    {"ReadyZipNameWithEscape", ReadyZipWith("red\x1b[31m.txt"),
     "build --stub @/stub.exe -o @/out.exe @/app.zip", 1, "holds a control character in its name"},
    {"SymlinksPointingAtEachOther", TreeWith([](const std::string& tree) {
       // Each link points at the other, so resolving either loops and the system reports too many
       // levels of links.
       return MakeLink("l2", tree + "/l1") + MakeLink("l1", tree + "/l2");
     }),
     "build --stub @/stub.exe -o @/out.exe @/tree", 1,
     "@/tree/l1: cannot follow the symbolic link: Too many levels"},
    {"FolderLinkLoop", TreeWith([](const std::string& tree) {
       fs::create_directory(tree + "/sub");
       // The link ".." inside sub points back at tree, so following it while walking would never
       // end.
       return MakeLink("..", tree + "/sub/up");
     }),
     "build --stub @/stub.exe -o @/out.exe @/tree", 1,
     "@/tree/sub/up: the symbolic link leads back to a folder above it"},
    {"FifoInTheTree",
     TreeWith([](const std::string& tree) { return MakeNode(tree + "/pipe", S_IFIFO | 0666, 0); }),
     "build --stub @/stub.exe -o @/out.exe @/tree",
     0,
     "warning: skipping @/tree/pipe: a FIFO",
     {"out.exe"}},
    {"CharacterDeviceInTheTree",
     TreeWith([](const std::string& tree) {
       // A character device inside the tree is skipped with a warning; the build still succeeds.
       return MakeNode(tree + "/zero", S_IFCHR | 0666, makedev(1, 5));
     }),
     "build --stub @/stub.exe -o @/out.exe @/tree",
     0,
     "warning: skipping @/tree/zero: a character device",
     {"out.exe"}},
    {"DanglingLinkInTheTree",
     TreeWith([](const std::string& tree) { return MakeLink("nowhere", tree + "/dangling"); }),
     "build --stub @/stub.exe -o @/out.exe @/tree",
     0,
     "warning: skipping @/tree/dangling: a symbolic link to nothing",
     {"out.exe"}},
    {"FifoAsTheStub",
     [](const std::string& folder) {
       WriteFile(folder + "/inp.txt", "input");
       // A FIFO as the stub: reading it could block, so the build must refuse it by its type.
       return MakeNode(folder + "/stub-pipe", S_IFIFO | 0666, 0);
     },
     "build --stub @/stub-pipe -o @/out.exe @/inp.txt", 1,
     "cannot read the stub: @/stub-pipe: is a FIFO"},
    {"NameOverTheLimitFromAFolder", TreeWith([](const std::string& tree) {
       // Three folders of 200 bytes plus the file name give a packed name over the stub's 520-byte
       // limit, and the second case shows this check does not depend on the verify step.
       WriteFile(tree + "/" + kLongFolder + "/" + kLongFolder + "/" + kLongFolder + "/x", "x");
       return std::string();
     }),
     "build --stub @/stub.exe -o @/out.exe @/tree", 1,
     "has a name of 603 bytes; the stub reads at most 520"},
    {"NameOverTheLimitWithoutVerify", TreeWith([](const std::string& tree) {
       WriteFile(tree + "/" + kLongFolder + "/" + kLongFolder + "/" + kLongFolder + "/x", "x");
       return std::string();
     }),
     "build --stub @/stub.exe --no-verify -o @/out.exe @/tree", 1,
     "has a name of 603 bytes; the stub reads at most 520"},
    {"FailedBuiltInTest",
     [](const std::string& folder) {
       // An entry whose recorded values are made to disagree with its contents, so the check of
       // the written archive fails and no output is left.
       WriteZip(folder + "/app.zip", {{{"a.txt", "contents", 20, 0, 0, 0, "", 0x12345678}}, ""});
       return std::string();
     },
     "build --stub @/stub.exe -o @/out.exe @/app.zip", 1, "the written archive failed its test"},
    {"EmptyFolders",
     TreeWith([](const std::string& tree) {
       // Two folders without files: "empty/" and "empty/nested/"; the notice names the first and
       // counts the other.
       fs::create_directories(tree + "/empty/nested");
       return std::string();
     }),
     "build --stub @/stub.exe -o @/out.exe @/tree",
     0,
     "notice: 2 folders hold no files (\"empty/\" and 1 more); the stub does not create such "
     "folders",
     {"out.exe"}},
};

// Runs these cases through the ToolCases test shared from tool_cases.h, named by
// test::ToolCaseName.
INSTANTIATE_TEST_SUITE_P(LastRound, ToolCases, ::testing::ValuesIn(kHostileBuilds),
                         test::ToolCaseName);

// Each test gets a fresh temporary folder holding only the fake stub; Path maps a name into that
// folder, and Build adds the stub option to a command.
class BuildSafety : public ::testing::Test {
 protected:
  void SetUp() override { stub_ = std::make_unique<test::TempFile>(test::FakeStub(), "stub.exe"); }
  std::string Path(const std::string& name) const { return stub_->folder() + "/" + name; }
  std::string Build(const std::string& arguments) const {
    return "build --stub " + Path("stub.exe") + " " + arguments;
  }

  std::unique_ptr<test::TempFile> stub_;
};

// A file link is packed under its own name with its target's contents, a folder link is
// walked under its own name, and neither target's own name appears.
TEST_F(BuildSafety, SymlinksArePackedAsWhatTheyPointTo) {
  // The targets sit outside tree, so their own names must not appear in the packed result.
  WriteFile(Path("elsewhere/target.txt"), "target");
  WriteFile(Path("elsewhere/folder/b.txt"), "B");
  WriteFile(Path("tree/a.txt"), "A");
  ASSERT_EQ(MakeLink("../elsewhere/target.txt", Path("tree/link.txt")), "");
  ASSERT_EQ(MakeLink("../elsewhere/folder", Path("tree/folder link")), "");

  const test::RunResult built = test::RunTool(Build("-o " + Path("out.exe") + " " + Path("tree")));
  ASSERT_EQ(built.status, 0) << built.output;
  // a.txt, link.txt and "folder link/b.txt" are the three files; "folder link" is the one folder.
  EXPECT_NE(built.output.find("3 files and 1 folders"), std::string::npos) << built.output;
  const test::RunResult extracted = test::RunTool("extract --no-progress -d " + Path("out") + " " +
                                                  Path("out.exe"));
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  // Snapshot maps each relative path to "file" plus its contents, or to "folder".
  EXPECT_EQ(Snapshot(Path("out")), (std::map<std::string, std::string>{
                                       {"a.txt", "file A"},
                                       {"folder link", "folder"},
                                       {"folder link/b.txt", "file B"},
                                       {"link.txt", "file target"},
                                   }));
}

// Building into the input folder twice packs the same files twice, never the first output.
TEST_F(BuildSafety, OutputInsideTheInputFolderIsLeftOut) {
  WriteFile(Path("tree/a.txt"), "A");
  WriteFile(Path("tree/sub/b.txt"), "B");
  const std::string build = Build("-o " + Path("tree/app.exe") + " " + Path("tree"));
  const test::RunResult first = test::RunTool(build);
  ASSERT_EQ(first.status, 0) << first.output;
  const std::string first_bytes = test::ReadFileText(Path("tree/app.exe"));
  const test::RunResult second = test::RunTool(build);
  ASSERT_EQ(second.status, 0) << second.output;
  // a.txt and sub/b.txt are the two files and sub the one folder; the first app.exe, now inside
  // tree, is not counted.
  EXPECT_NE(second.output.find("2 files and 1 folders"), std::string::npos) << second.output;
  // Equal bytes show that the second output packed exactly the same inputs as the first.
  EXPECT_EQ(test::ReadFileText(Path("tree/app.exe")), first_bytes);
}

// An input path longer than PATH_MAX: made and removed a folder at a time, relative to the
// one above, since the system takes no such path whole.
TEST_F(BuildSafety, InputPathLongerThanPathMax) {
  // Each 200-byte part plus its slash adds 201 bytes; 24 such levels below "deep" give a path of
  // over 4,800 bytes.
  const std::string part(200, 'd');
  std::string path = Path("deep");
  // Every step works relative to an open handle of the folder above, so no call is given the whole
  // path.
  int folder = ::open(stub_->folder().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  std::vector<int> chain = {folder};
  const char* first = "deep";
  for (int level = 0; level < 25; ++level) {
    const char* name = level == 0 ? first : part.c_str();
    ASSERT_EQ(::mkdirat(chain.back(), name, 0755), 0) << std::strerror(errno);
    // The new folder's handle is kept so the next level, and the clean-up, can work relative to
    // it.
    chain.push_back(::openat(chain.back(), name, O_RDONLY | O_DIRECTORY));
    ASSERT_GE(chain.back(), 0);
    if (level != 0) path += "/" + part;
  }
  path += "/file.txt";
  // Proves the path really is too long for the system to take whole, or the test would show
  // nothing.
  ASSERT_GT(path.size(), static_cast<std::size_t>(PATH_MAX));
  {
    int file = ::openat(chain.back(), "file.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
  }

  const test::RunResult run = test::RunTool(Build("-o " + Path("out.exe") + " " + path));
  // Only the first 300 bytes of output are shown, since the messages hold the very long path.
  EXPECT_EQ(run.status, 1) << run.output.substr(0, 300);
  EXPECT_NE(run.output.find("File name too long"), std::string::npos) << run.output.substr(0, 300);
  EXPECT_FALSE(fs::exists(Path("out.exe")));

  ::unlinkat(chain.back(), "file.txt", 0);
  // Removes from the deepest folder up: each handle is closed, then its folder removed through the
  // handle of its parent, with "deep" as the name at the top.
  for (std::size_t i = chain.size() - 1; i > 0; --i) {
    ::close(chain[i]);
    EXPECT_EQ(::unlinkat(chain[i - 1], i == 1 ? first : part.c_str(), AT_REMOVEDIR), 0);
  }
  ::close(folder);
  // Only stub.exe should remain once the deep tree is gone.
  EXPECT_EQ(Snapshot(stub_->folder()).size(), 1u);  // the stub alone
}

// Waits until a file whose name ends in ".partial" is created in the folder: true when one
// appeared within the time limit. Driven by inotify, not by polling with sleeps.
bool AwaitPartialFile(int watch, int timeout_ms) {
  // The buffer is aligned for inotify_event, since the events are read in place from it.
  alignas(inotify_event) char buffer[4096];
  struct pollfd ready = {watch, POLLIN, 0};
  // The time limit applies to each wait for the next event, not to the whole loop; false comes on
  // a timeout or a poll failure.
  while (::poll(&ready, 1, timeout_ms) == 1) {
    ssize_t n = ::read(watch, buffer, sizeof buffer);
    // Events vary in size: each takes sizeof(inotify_event) plus its name length, which is how the
    // offset moves to the next.
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const std::string name = event->len != 0 ? event->name : "";
      // The name must be longer than ".partial" itself, so a file named only ".partial" does not
      // count.
      if (name.size() > 8 && name.compare(name.size() - 8, 8, ".partial") == 0) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

// A build interrupted by a signal leaves no temporary file and no output, and ends by the
// signal. Its input, a large sparse file, keeps the build busy until the signal comes.
TEST_F(BuildSafety, SignalsLeaveNothingBehind) {
  { std::ofstream large(Path("large.bin")); }
  // 1500 << 20 bytes, 1,572,864,000, made by resizing an empty file, so it takes little disk but
  // long to read.
  fs::resize_file(Path("large.bin"), 1500u << 20);
  // The folder as it must look after each interrupted build: stub.exe and large.bin only.
  const std::map<std::string, std::string> before = Snapshot(stub_->folder());
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch is set before the fork, so a temporary file made at once by the child cannot be
    // missed.
    ASSERT_GE(::inotify_add_watch(watch, stub_->folder().c_str(), IN_CREATE), 0);
    const std::string stub = Path("stub.exe"), output = Path("out.exe"), input = Path("large.bin");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The signals' default actions, whatever the test runner set.
      for (const int reset : {SIGINT, SIGTERM, SIGHUP}) ::signal(reset, SIG_DFL);
      // The tool's output goes to /dev/null so it does not mix with the test runner's; 127 ends
      // the child if exec fails.
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(SELFX_TOOL_PATH, "selfx", "build", "--stub", stub.c_str(), "-o", output.c_str(),
              input.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The child is killed with SIGKILL when no temporary file appeared, so it never outlives the
    // test; it is reaped before the assertions that could return.
    const bool appeared = AwaitPartialFile(watch, 30000);
    ::close(watch);
    ::kill(child, appeared ? signal_number : SIGKILL);
    int wait_status = 0;
    ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
    ASSERT_TRUE(appeared) << "no temporary file appeared";
    // The tool must end by the signal itself, not by an exit code, once it has cleaned up.
    EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == signal_number)
        << "wait status " << wait_status;
    EXPECT_EQ(Snapshot(stub_->folder()), before);
  }
}

// The DOS date and time recorded in the local header of a built file's entry number index.
std::uint32_t EntryTime(const std::string& built, int index) {
  std::string::size_type header = std::string::npos;
  for (int i = 0; i <= index; ++i) {
    // header starts at npos, and npos + 1 wraps to 0, so the first search starts at the beginning;
    // each later one starts one byte past the last header found.
    header = built.find(std::string("PK\x03\x04", 4), header + 1);
    if (header == std::string::npos) return 0;
  }
  // Bytes 10 to 13 of a ZIP local header are the modification time and then the date,
  // little-endian, so the result holds the time in its low 16 bits and the date in its high 16
  // bits.
  auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(built[header + at]); };
  return static_cast<std::uint32_t>(byte(10) | byte(11) << 8 | byte(12) << 16 | byte(13) << 24);
}

void SetModified(const std::string& path, std::time_t when) {
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Packs a local time in the same layout: years since 1980 from bit 25, month from 21, day from 16,
// hour from 11, minute from 5, and seconds halved; 13:45:30 gives 13 << 11 | 45 << 5 | 15.
std::uint32_t LocalDosTime(std::time_t when) {
  std::tm local = {};
  localtime_r(&when, &local);
  return static_cast<std::uint32_t>((local.tm_year - 80) << 25 | (local.tm_mon + 1) << 21 |
                                    local.tm_mday << 16 | local.tm_hour << 11 | local.tm_min << 5 |
                                    local.tm_sec / 2);
}

// With SOURCE_DATE_EPOCH the same files give the same bytes however recently they were
// touched: later times are recorded as the epoch, earlier ones as they are.
TEST_F(BuildSafety, SourceDateEpochMakesBuildsReproducible) {
  const std::time_t epoch = 1500000000;  // 2017-07-14
  WriteFile(Path("tree/a new file.txt"), "new");
  WriteFile(Path("tree/old.txt"), "old");
  const std::time_t old_time = 1100000000;  // 2004, before the epoch
  SetModified(Path("tree/old.txt"), old_time);
  const std::string environment = "SOURCE_DATE_EPOCH=" + std::to_string(epoch);
  std::string built[2];
  for (int run = 0; run < 2; ++run) {
    // The second run dates the new file an hour earlier than the first; both times are after the
    // epoch, so both must be recorded as the epoch.
    SetModified(Path("tree/a new file.txt"), std::time(nullptr) - 3600 * run);
    const test::RunResult result = test::RunTool(
        Build("-o " + Path("out.exe") + " " + Path("tree")), {environment});
    ASSERT_EQ(result.status, 0) << result.output;
    built[run] = test::ReadFileText(Path("out.exe"));
  }
  EXPECT_EQ(built[0], built[1]);
  // Entry 0 is "a new file.txt", clamped to the epoch; entry 1, old.txt, keeps its earlier time.
  EXPECT_EQ(EntryTime(built[0], 0), LocalDosTime(epoch));
  EXPECT_EQ(EntryTime(built[0], 1), LocalDosTime(old_time));
  const test::RunResult unclamped = test::RunTool(
      Build("-o " + Path("out.exe") + " " + Path("tree")));
  ASSERT_EQ(unclamped.status, 0) << unclamped.output;
  // Without the variable the new file's real, recent time is recorded, so it differs from the
  // epoch.
  EXPECT_NE(EntryTime(test::ReadFileText(Path("out.exe")), 0), LocalDosTime(epoch));
  fs::remove(Path("out.exe"));

  // Text, quote marks, a sign, a fraction, hex and a number too large each fail as a usage error
  // with status 2, and no output file is made.
  for (const char* malformed : {"12x", "''", "-5", "1.5", "0x10", "99999999999999999999"}) {
    SCOPED_TRACE(malformed);
    const test::RunResult result = test::RunTool(
        Build("-o " + Path("out.exe") + " " + Path("tree")),
        {std::string("SOURCE_DATE_EPOCH=") + malformed});
    EXPECT_EQ(result.status, 2) << result.output;
    EXPECT_NE(result.output.find("SOURCE_DATE_EPOCH must be a decimal number of seconds"),
              std::string::npos)
        << result.output;
    EXPECT_FALSE(fs::exists(Path("out.exe")));
  }
}

// build --json prints exactly one object that Python's json reads, on success, with
// warnings, and when the build fails or its usage is wrong; --quiet prints nothing.
TEST_F(BuildSafety, JsonOutputIsOneObjectInEveryCase) {
  WriteFile(Path("tree/a.txt"), "A");
  fs::create_directories(Path("tree/empty"));
  ASSERT_EQ(MakeLink("nowhere", Path("tree/dangling")), "");
  WriteZip(Path("app.zip"), {{{"x.txt", "x"}, {"y.txt", "yy"}}, ""});
  struct Case {
    std::string arguments;
    int status;
    // Python's exit status carries the result: 0 when the expression is true.
    const char* check;  // a Python expression over the object d that must hold
  };
  // The first case expects one file (a.txt), one folder (empty) and the dangling link as the first
  // warning; the later cases cover a ready ZIP, an output that is also an input, a bad --level and
  // an unknown option.
  const Case cases[] = {
      {"-o " + Path("out.exe") + " " + Path("tree"), 0,
       "d['files'] == 1 and d['folders'] == 1 and d['bytes_in'] == 1 and not d['encrypted'] and "
       "d['output'].endswith('/out.exe') and d['size'] > 1024 and d['empty_folders'] == "
       "['empty/'] and d['warnings'][0].endswith('dangling: a symbolic link to nothing')"},
      {"-o " + Path("out.exe") + " " + Path("app.zip"), 0,
       "d['ready_zip'] and d['entries'] == 2 and d['errors'] == [] and d['warnings'] == []"},
      {"-o " + Path("app.zip") + " " + Path("app.zip"), 1,
       "d['exit_status'] == 1 and 'is the output file too' in d['error']"},
      {"-o " + Path("out.exe") + " --level 13 " + Path("tree"), 2,
       "d['exit_status'] == 2 and '--level' in d['errors'][0]"},
      {"-o " + Path("out.exe") + " --bogus " + Path("tree"), 2, "d['exit_status'] == 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const test::RunResult run = test::RunTool(
        "build --json --stub " + Path("stub.exe") + " " + c.arguments, {"", false});
    EXPECT_EQ(run.status, c.status) << run.output;
    // Exactly one newline in the whole output: the object fills a single line and nothing else is
    // printed.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    // The output is written to a file that Python reads, so no shell quoting of it is needed.
    test::TempFile json(Bytes(run.output.begin(), run.output.end()), "out.json");
    const std::string python =
        "python3 -c \"import json, sys; d = json.load(open(sys.argv[1])); "
        "sys.exit(0 if (" +
        std::string(c.check) + ") else 1)\" " + json.path();
    // std::system gives 0 only when Python parsed the object and the check held.
    EXPECT_EQ(std::system(python.c_str()), 0) << run.output;
  }

  const test::RunResult quiet = test::RunTool(
      "build --quiet --stub " + Path("stub.exe") + " -o " + Path("out.exe") + " " + Path("tree"),
      {"", false});
  // With --quiet a successful build prints nothing at all.
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.output, "");
}

}  // namespace
}  // namespace selfx
