/*
 * Helpers that fill a test folder with files, zips, device nodes and links, and a parameterised
 * test that runs the tool on each ToolCase row and then checks the folder. The row's prepare step
 * writes into the stub's folder and may return a reason to skip. The test then snapshots the
 * folder and runs the row's shell prefix and command with '@' replaced by the folder. It checks
 * the status and message, and snapshots again. Names listed as created must appear, every other
 * entry must be unchanged, nothing else may appear, and the row's own check runs last.
 */
#include "tool_cases.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace selfx::test {

namespace fs = std::filesystem;

// Parent folders are made first, so a name such as "sub/x.txt" can be written into an empty
// folder.
void WriteFile(const std::string& path, const std::string& contents) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

void WriteZip(const std::string& path, const ZipSpec& spec) {
  Bytes zip = MakeZip(spec);
  WriteFile(path, std::string(zip.begin(), zip.end()));
}

// Keys are paths relative to folder, cut after the folder and its "/". Links are described by
// their target and not followed, because symlink_status is used. Iteration stops at the first
// error, so an unreadable folder yields a partial map rather than a failure.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> seen;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string path = it->path().string();
    const std::string key = path.substr(folder.size() + 1);
    const fs::file_status status = fs::symlink_status(path, error);
    if (fs::is_symlink(status)) {
      seen[key] = "link to " + fs::read_symlink(path, error).string();
    } else if (fs::is_regular_file(status)) {
      const std::uintmax_t size = fs::file_size(path, error);
      // Files under 1 MiB (1048576 bytes) are described by their contents; bigger ones only by
      // their size.
      seen[key] = size < (1u << 20) ? "file " + ReadFileText(path)
                                    : "file of " + std::to_string(size);
    } else if (fs::is_directory(status)) {
      seen[key] = "folder";
    } else {
      seen[key] = "special " + std::to_string(static_cast<int>(status.type()));
    }
  }
  return seen;
}

// Each '@' becomes folder. `at` moves past the inserted text, so an '@' inside folder itself is
// not replaced again; "@/a" with "/tmp/x" gives "/tmp/x/a".
std::string Replaced(std::string text, const std::string& folder) {
  for (std::string::size_type at = 0; (at = text.find('@', at)) != std::string::npos;) {
    text.replace(at, 1, folder);
    at += folder.size();
  }
  return text;
}

// Returns "" on success, else a text a Prepare can hand back as its reason to skip.
std::string MakeNode(const std::string& path, mode_t mode, dev_t device) {
  if (::mknod(path.c_str(), mode, device) != 0) {
    return "cannot make " + path + " here: " + std::strerror(errno);
  }
  return "";
}

std::string MakeLink(const std::string& target, const std::string& path) {
  std::error_code error;
  fs::create_symlink(target, path, error);
  return error ? "cannot make a symbolic link here: " + error.message() : "";
}

Prepare ReadyZipWith(const std::string& name) {
  return [name](const std::string& folder) {
    WriteZip(folder + "/app.zip", {{{name, "contents"}}, ""});
    return std::string();
  };
}

// a.txt is written before `more` runs, and whatever `more` returns becomes the skip reason.
Prepare TreeWith(const std::function<std::string(const std::string& tree)>& more) {
  return [more](const std::string& folder) {
    WriteFile(folder + "/tree/a.txt", "A");
    return more(folder + "/tree");
  };
}

Prepare Files(const std::map<std::string, std::string>& files) {
  return [files](const std::string& folder) {
    for (const auto& [name, contents] : files) WriteFile(folder + "/" + name, contents);
    return std::string();
  };
}

void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.id; }

std::string ToolCaseName(const ::testing::TestParamInfo<ToolCase>& info) { return info.param.id; }

TEST_P(ToolCases, EndsAsTheRowSays) {
  const ToolCase& c = GetParam();
  TempFile stub(FakeStub(), "stub.exe");
  const std::string folder = stub.folder();
  // The prepare step runs before the first snapshot, so what it writes counts as already there.
  const std::string skip = c.prepare(folder);
  if (!skip.empty()) GTEST_SKIP() << skip;
  std::map<std::string, std::string> before = Snapshot(folder);

  // setsid: no controlling terminal, so that no prompt can wait for a person.
  const RunResult run = RunShell("cd " + folder + " && " + Replaced(c.shell, folder) +
                                 " setsid -w " + SELFX_TOOL_PATH + " " +
                                 Replaced(c.command, folder) + " </dev/null");
  EXPECT_EQ(run.status, c.status) << run.output;
  EXPECT_NE(run.output.find(Replaced(c.message, folder)), std::string::npos) << run.output;

  // Comparing whole snapshots catches files the tool changed or removed as well as ones it left
  // behind.
  std::map<std::string, std::string> after = Snapshot(folder);
  for (const std::string& name : c.created) {
    ASSERT_TRUE(after.count(name) != 0) << name << " was not created\n" << run.output;
    // A created .exe must begin with "MZ". A file of 1 MiB or more is described as "file of N" and
    // so fails this check.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) {
      EXPECT_EQ(after[name].compare(0, 7, "file MZ"), 0) << name;
    }
    // Created names leave both maps, so they are neither compared as unchanged nor reported as
    // left behind.
    after.erase(name);
    before.erase(name);
  }
  for (const auto& [name, seen] : before) {
    // An entry that vanished shows as "(gone)" against its old description.
    EXPECT_EQ(after.count(name) != 0 ? after[name] : "(gone)", seen) << name << "\n" << run.output;
    after.erase(name);
  }
  // Anything still in `after` is new and was not listed in created.
  for (const auto& [name, seen] : after) ADD_FAILURE() << "the run left " << name << ": " << seen;
  if (c.check) c.check(folder, run);
}

}  // namespace selfx::test
