// The produced program's command line, read as deployment tools and scripts write it.
#include <gtest/gtest.h>

#include "app/stub_arguments.h"

namespace selfx {
namespace {

// One command line and what ReadStubArguments must make of it.
struct ArgumentsCase {
  const char* command_line;
  bool silent;
  bool help;
  // When null, an empty string is expected.
  const char* folder;  // nullptr: no /D=
  const char* log;     // nullptr: no /LOG=
  OverwriteChoice overwrite;
  // Compared as written: "" means nothing was refused; otherwise it names the first refused
  // argument.
  const char* unknown;
};

// The program name, quoted or not and with trailing blanks, is never read as an argument. Switches
// match with either "/" or "-" and in either case, and so do the /O= values. /D= and /LOG= may be
// quoted as a whole or only after the "=".
const ArgumentsCase kCases[] = {
    {"app.exe", false, false, nullptr, nullptr, OverwriteChoice::kConfigured, ""},
    {"\"C:\\Program Files\\app.exe\"  ", false, false, nullptr, nullptr,
     OverwriteChoice::kConfigured, ""},
    {"app.exe /S", true, false, nullptr, nullptr, OverwriteChoice::kConfigured, ""},
    {"app.exe -s", true, false, nullptr, nullptr, OverwriteChoice::kConfigured, ""},
    {"app.exe /?", false, true, nullptr, nullptr, OverwriteChoice::kConfigured, ""},
    // Unquoted, the last switch's folder keeps its blanks; a further switch ends it.
    {"app.exe /S /D=C:\\Program Files\\K", true, false, "C:\\Program Files\\K", nullptr,
     OverwriteChoice::kConfigured, ""},
    {"app.exe /d=C:\\Program Files\\K  /s", true, false, "C:\\Program Files\\K", nullptr,
     OverwriteChoice::kConfigured, ""},
    {"app.exe \"/D=C:\\Program Files\\K\" /S", true, false, "C:\\Program Files\\K", nullptr,
     OverwriteChoice::kConfigured, ""},
    {"app.exe /D=\"C:\\Program Files\\K\" /S", true, false, "C:\\Program Files\\K", nullptr,
     OverwriteChoice::kConfigured, ""},
    {"app.exe /S /D=relative\\dir", true, false, "relative\\dir", nullptr,
     OverwriteChoice::kConfigured, ""},
    {"app.exe /S /O=overwrite", true, false, nullptr, nullptr, OverwriteChoice::kOverwrite, ""},
    {"app.exe /S /o=SKIP", true, false, nullptr, nullptr, OverwriteChoice::kSkip, ""},
    {"app.exe /S /LOG=C:\\Logs\\my app.log", true, false, nullptr, "C:\\Logs\\my app.log",
     OverwriteChoice::kConfigured, ""},
    {"app.exe \"/log=C:\\a b.log\" /D=C:\\x y", false, false, "C:\\x y", "C:\\a b.log",
     OverwriteChoice::kConfigured, ""},
    {"app.exe /LOG=", false, false, nullptr, nullptr, OverwriteChoice::kConfigured, "/LOG="},
    // Everything else is refused, and the first such argument named.
    {"app.exe /X /Y", false, false, nullptr, nullptr, OverwriteChoice::kConfigured, "/X"},
    {"app.exe /S /silent", true, false, nullptr, nullptr, OverwriteChoice::kConfigured, "/silent"},
    {"app.exe /O=ask", false, false, nullptr, nullptr, OverwriteChoice::kConfigured, "/O=ask"},
    {"app.exe /D=", false, false, nullptr, nullptr, OverwriteChoice::kConfigured, "/D="},
    {"app.exe readme.txt", false, false, nullptr, nullptr, OverwriteChoice::kConfigured,
     "readme.txt"},
    {"app.exe \"\"", false, false, nullptr, nullptr, OverwriteChoice::kConfigured, "\"\""},
    {"app.exe S", false, false, nullptr, nullptr, OverwriteChoice::kConfigured, "S"},
};

// All rows run in one test, and the trace names the command line of any row that fails.
TEST(StubArguments, ReadsTheSwitchesAsInstallersTakeThem) {
  for (const ArgumentsCase& c : kCases) {
    SCOPED_TRACE(c.command_line);
    StubArguments arguments = ReadStubArguments(c.command_line);
    // A refused argument does not undo switches read before it: "/S /silent" is still silent. A
    // refused switch has no effect of its own: "/O=ask" leaves overwrite at kConfigured.
    EXPECT_EQ(arguments.silent, c.silent);
    EXPECT_EQ(arguments.help, c.help);
    // An empty /D= or /LOG= is refused rather than taken as an empty folder, so an empty string
    // here always means no switch was given.
    EXPECT_EQ(arguments.folder, c.folder != nullptr ? c.folder : "");
    EXPECT_EQ(arguments.log_path, c.log != nullptr ? c.log : "");
    EXPECT_EQ(arguments.overwrite, c.overwrite);
    EXPECT_EQ(arguments.unknown, c.unknown);
  }
}

}  // namespace
}  // namespace selfx
