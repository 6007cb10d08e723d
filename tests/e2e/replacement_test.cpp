// An existing file is replaced only by a complete new file whose CRC passed: the new one is
// written beside it and moved over it in one step. A CRC error, a full disk and a killed run
// each leave the existing file as it was, and take the new bytes away (a killed run may leave
// them under their temporary name). A file that did not exist is written in place as before:
// after a CRC error its bytes stay under its name beside the message.
#include <gtest/gtest.h>

#include "extraction_support.h"

namespace e2e {
namespace {

using test_zip::ZipEntry;

const std::string kOldText = "the good old file, 34 bytes long.\n";

// A stored entry with the time of MakeStoredZip's entries.
ZipEntry StoredEntry(const std::string& name, const std::string& data, std::uint32_t crc) {
  ZipEntry entry;
  entry.name = name;
  entry.stored = data;
  entry.crc = crc;
  entry.uncompressed_size = static_cast<std::uint32_t>(data.size());
  entry.dos_date_time = (static_cast<std::uint32_t>(kZipWriterStamp.date) << 16) |
                        kZipWriterStamp.time;
  return entry;
}

class ExistingFileReplacement : public ExtractionTest {
 protected:
  void ExpectOldFile(const std::string& path) {
    const std::string text = ReadText(path);
    EXPECT_TRUE(text == kOldText) << path << " holds " << text.size()
                                  << " bytes: " << text.substr(0, 40);
    EXPECT_EQ(kPlacedStamp, LastWriteDosStamp(path).value_or(DosStamp{})) << path;
  }
};

TEST_F(ExistingFileReplacement, ACrcErrorLeavesTheExistingFileAsItWas) {
  const std::string target = NewFolder("target");
  PlaceFile(target + "\\kept.txt", kOldText);
  const std::string kept_data = "new bytes with a wrong CRC";
  const std::string fresh_data = "a new file with a wrong CRC";
  const auto zip = test_zip::WriteZip({StoredEntry("kept.txt", kept_data, Crc32(kept_data) ^ 1),
                                       StoredEntry("fresh.txt", fresh_data, Crc32(fresh_data) ^ 1),
                                       StoredEntry("sound.txt", "sound", Crc32("sound"))});
  PlaceFile(target + "\\sound.txt", kOldText);

  HWND dialog = nullptr;
  Process stub = Launch(zip.bytes, dialog);
  ASSERT_NE(nullptr, dialog);
  StartUnzip(dialog, target);
  ExpectError(stub, "CRC-32 error in " + target + "\\kept.txt");
  ExpectError(stub, "CRC-32 error in " + target + "\\fresh.txt");
  ExpectRunFailed(stub);

  ExpectOldFile(target + "\\kept.txt");
  EXPECT_EQ(fresh_data, ReadText(target + "\\fresh.txt")) << "a new file keeps its bytes";
  ExpectWrittenFile(target + "\\sound.txt", "sound");
  EXPECT_EQ((std::vector<std::string>{"fresh.txt", "kept.txt", "sound.txt"}), TreeListing(target));
  ExpectCloseEndsWith(stub, dialog, kExitFailed);
}

TEST_F(ExistingFileReplacement, AFullDiskLeavesTheExistingFileAsItWas) {
  const std::string disk = PathFromEnvironment("SELFX_E2E_SMALL_DISK");
  ASSERT_FALSE(disk.empty()) << "SELFX_E2E_SMALL_DISK is not set";
  if (!TryReadFileBytes(disk + "\\mounted")) {
    GTEST_SKIP() << "no 1 MiB disk: " << ReadText(disk + "\\unavailable.txt");
  }
  const std::string target = disk + "\\target";
  ASSERT_TRUE(RemoveTree(target));
  PlaceFile(target + "\\big3.bin", kOldText);
  // Three megabytes go to a disk of one.
  const auto zip = MakeStoredZip({{"big3.bin", std::string(3 << 20, 'x')}});

  HWND dialog = nullptr;
  Process stub = Launch(zip.bytes, dialog);
  ASSERT_NE(nullptr, dialog);
  StartUnzip(dialog, target);
  ExpectError(stub, "Cannot write to " + target + "\\big3.bin");
  EXPECT_EQ(1u, stub.WaitForExit().value_or(0xFFFFFFFF));

  ExpectOldFile(target + "\\big3.bin");
  EXPECT_EQ(std::vector<std::string>{"big3.bin"}, TreeListing(target));
  EXPECT_TRUE(RemoveTree(target));
}

TEST_F(ExistingFileReplacement, AKilledRunLeavesTheExistingFileAsItWas) {
  // 512 MiB of zero bytes: the program is still writing them when it is stopped.
  const auto zip = ReadFileBytes(FixturesFolder() + "\\zeros.zip");
  ASSERT_FALSE(zip.empty()) << "missing fixture zeros.zip in " << FixturesFolder();
  const std::string target = NewFolder("target");
  PlaceFile(target + "\\big.bin", kOldText);

  HWND dialog = nullptr;
  Process stub = Launch(zip, dialog);
  ASSERT_NE(nullptr, dialog);
  StartUnzip(dialog, target);
  // The new file appears beside the old one; the program is stopped while it grows.
  ASSERT_TRUE(
      WaitUntil([&] { return TreeListing(target).size() == 2; }, ScaledTimeout(kWindowTimeoutMs)))
      << DescribeWindows(stub.id());
  stub.Terminate();
  ASSERT_TRUE(stub.WaitForExit().has_value());

  ExpectOldFile(target + "\\big.bin");
  for (const std::string& name : TreeListing(target)) {
    if (name != "big.bin") {
      EXPECT_EQ(0u, name.rfind(".sx", 0)) << "not a temporary name: " << name;
    }
  }
}

}  // namespace
}  // namespace e2e
