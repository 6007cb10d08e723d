// The builder's comparison of names as Windows makes it, against Unicode's own data: for
// every byte of code page 1252, WindowsUpperCase must give what Python's simple upper-case
// mapping gives wherever that stays one character of 1252, and the byte itself elsewhere
// (ß, whose capital is "SS"; µ and ƒ, whose capitals 1252 lacks; the five undefined bytes).

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/pack/entry_names.h"
#include "test_support.h"

namespace selfx {
namespace {

TEST(WindowsUpperCase, AgreesWithUnicodeWithinCodePage1252) {
  const test::RunResult python = test::RunShell(
      "python3 -c \""
      "out = []\n"
      "for b in range(256):\n"
      "    try:\n"
      "        upper = bytes([b]).decode('cp1252').upper().encode('cp1252')\n"
      "    except UnicodeError:\n"
      "        upper = bytes([b])\n"
      "    out.append(upper[0] if len(upper) == 1 else b)\n"
      "print(bytes(out).hex())\"");
  ASSERT_EQ(python.status, 0) << python.output;
  ASSERT_GE(python.output.size(), 512u) << python.output;
  for (int byte = 0; byte < 256; ++byte) {
    const int expected = std::stoi(python.output.substr(2 * byte, 2), nullptr, 16);
    const std::string upper = cli::WindowsUpperCase(std::string(1, static_cast<char>(byte)));
    EXPECT_EQ(static_cast<unsigned char>(upper[0]), expected) << "byte 0x" << std::hex << byte;
  }
}

TEST(IsValidUtf8, RefusesWhatIsNotUtf8) {
  struct Case {
    const char* bytes;
    bool valid;
  };
  const Case cases[] = {
      {"plain", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},       // the euro sign
      {"\xF0\x9F\x98\x80", true},   // beyond the BMP
      {"\xC3\x28", false},          // a lead byte without its continuation
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // an overlong "/"
      {"\xE0\x80\xAF", false},      // another
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\x80", false},              // a lone continuation byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::IsValidUtf8(c.bytes), c.valid) << c.bytes;
  }
}

}  // namespace
}  // namespace selfx
