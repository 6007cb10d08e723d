// The selfx tool run as a user runs it, one row a case: each row makes its files in a fresh
// folder, runs one command there and expects an exit status and a message, and that nothing
// in the folder changed but the files the row says the run creates. The rows live in the
// files that test one side of the tool (build_safety_test.cpp, tool_cases_build_test.cpp,
// tool_cases_reading_test.cpp); the one test that runs them all is in tool_cases.cpp.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace selfx::test {

// Writes the file, with its missing folders.
void WriteFile(const std::string& path, const std::string& contents);
void WriteZip(const std::string& path, const ZipSpec& spec);

// Everything a folder holds, seen without following links: the contents of small files, the
// size of large ones, link targets, and the kind of anything else.
std::map<std::string, std::string> Snapshot(const std::string& folder);

// The text with every "@" replaced by the folder.
std::string Replaced(std::string text, const std::string& folder);

// Each prepare makes the case's files in the folder and returns why the case cannot run
// here, or "" when it can.
using Prepare = std::function<std::string(const std::string& folder)>;

// A special file or a symbolic link; "" or why the system refused.
std::string MakeNode(const std::string& path, mode_t mode, dev_t device);
std::string MakeLink(const std::string& target, const std::string& path);

// A ready ZIP "app.zip" holding one file under the name.
Prepare ReadyZipWith(const std::string& name);
// A folder "tree" with one file "a.txt", and whatever more the case adds.
Prepare TreeWith(const std::function<std::string(const std::string& tree)>& more);
// Files with their contents, by paths relative to the case's folder.
Prepare Files(const std::map<std::string, std::string>& files);

struct ToolCase {
  const char* id;
  // Makes the files of the case. The folder holds "stub.exe" (a fake stub) already.
  Prepare prepare;
  // What follows "selfx"; "@" stands for the case's folder. It runs there, without a
  // terminal and with nothing on standard input.
  std::string command;
  int status;
  std::string message;  // in the output (stdout and stderr together); "@" stands for the folder
  // What a sound run adds or replaces in the folder (a name ending in ".exe" must be a
  // program); every other file must stay exactly as it was, and nothing else may appear.
  std::vector<std::string> created;
  // Shell commands run before the tool in the same shell ("ulimit -f 64"); "@" as above.
  std::string shell;
  // More checks after the run, when the row needs them.
  std::function<void(const std::string& folder, const RunResult& run)> check;
};

void PrintTo(const ToolCase& c, std::ostream* out);

class ToolCases : public ::testing::TestWithParam<ToolCase> {};

// The name GoogleTest gives a row: its id.
std::string ToolCaseName(const ::testing::TestParamInfo<ToolCase>& info);

}  // namespace selfx::test
