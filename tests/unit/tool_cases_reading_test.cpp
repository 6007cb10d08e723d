// The reading commands (info, test, extract) against archives that lie: entries that decode
// to another size than they record, configuration blocks and directories the stub would take
// but that are not sound, texts that would drive the terminal, and the ends of a run the user
// must be told about (no password, a full disk, skipped files).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <zlib.h>

#include "codec_test_support.h"
#include "common/zip_writer.h"
#include "tool_cases.h"

namespace selfx {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::RunResult;
using test::ToolCase;
using test::ToolCases;
using test::WriteFile;

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

test_zip::ZipEntry Stored(const std::string& name, const std::string& data) {
  test_zip::ZipEntry entry;
  entry.name = name;
  entry.stored = data;
  entry.crc = test_zip::Crc32(data);
  entry.uncompressed_size = static_cast<std::uint32_t>(data.size());
  entry.dos_date_time = 0x50C16000;  // 2020-06-01 12:00:00
  return entry;
}

// Mebibytes of zeros as one deflate entry (about a kilobyte each), made without holding them:
// one mebibyte deflated and flushed to a byte boundary, repeated (a full flush leaves nothing
// for a later copy to refer back to, so every copy decodes alike), then the final block; the
// CRC of the whole is combined from the mebibyte's.
test_zip::ZipEntry DeflatedZeros(const std::string& name, int mebibytes) {
  const std::string mebibyte(1u << 20, '\0');
  z_stream stream = {};
  deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string chunk(deflateBound(&stream, mebibyte.size()) + 64, '\0'), tail(64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(mebibyte.data()));
  stream.avail_in = static_cast<uInt>(mebibyte.size());
  stream.next_out = reinterpret_cast<Bytef*>(&chunk[0]);
  stream.avail_out = static_cast<uInt>(chunk.size());
  ::deflate(&stream, Z_FULL_FLUSH);
  chunk.resize(chunk.size() - stream.avail_out);
  stream.next_out = reinterpret_cast<Bytef*>(&tail[0]);
  stream.avail_out = static_cast<uInt>(tail.size());
  ::deflate(&stream, Z_FINISH);
  tail.resize(tail.size() - stream.avail_out);
  deflateEnd(&stream);

  const uLong mebibyte_crc = crc32(0, reinterpret_cast<const Bytef*>(mebibyte.data()),
                                   static_cast<uInt>(mebibyte.size()));
  test_zip::ZipEntry entry;
  entry.name = name;
  uLong crc = 0;
  for (int copy = 0; copy < mebibytes; ++copy) {
    entry.stored += chunk;
    crc = copy == 0 ? mebibyte_crc : crc32_combine(crc, mebibyte_crc, 1 << 20);
  }
  entry.stored += tail;
  entry.crc = static_cast<std::uint32_t>(crc);
  entry.method = 8;
  entry.uncompressed_size = static_cast<std::uint32_t>(mebibytes) << 20;
  return entry;
}

// 100 MiB of zeros recorded as 10 bytes, with the CRC of all of it: the CRC would pass a
// decoder that does not look at the size.
test_zip::ZipEntry HundredMebibytesRecordedAsTen() {
  test_zip::ZipEntry entry = DeflatedZeros("big.bin", 100);
  entry.uncompressed_size = 10;
  return entry;
}

// DeflatedZeros, encrypted with "pw".
test_zip::ZipEntry Encrypted64MebibytesOfZeros() {
  test_zip::ZipEntry entry = DeflatedZeros("big.bin", 64);
  entry.flags = 1;
  entry.stored = Text(codec_test::EncryptEntry(Bytes(entry.stored.begin(), entry.stored.end()),
                                               "pw", static_cast<std::uint8_t>(entry.crc >> 24)));
  return entry;
}

// A stored entry of 4 bytes that records 4,294,967,294.
test_zip::ZipEntry FourBytesRecordedAsFourGigabytes() {
  test_zip::ZipEntry entry = Stored("four.bin", "four");
  entry.uncompressed_size = 0xFFFFFFFE;
  return entry;
}

// The configuration block and its trailer, written byte by byte as the stub reads them.
Bytes Block(const std::string& caption, const std::string& folder) {
  const std::uint16_t length = static_cast<std::uint16_t>(18 + caption.size() + folder.size());
  Bytes block = {'X', 'Q', 0, 1};
  test::Append(block, test::Le16(length));
  test::Append(block, test::Le16(0));  // options
  block.push_back(2);                  // overwrite mode: ask
  block.push_back(static_cast<std::uint8_t>(caption.size()));
  block.push_back(static_cast<std::uint8_t>(folder.size()));
  block.push_back(0);                  // command
  block.push_back(0);                  // reserved
  block.push_back(0);                  // message
  test::Append(block, test::Le32(0));  // message style
  test::Append(block, caption);
  test::Append(block, folder);
  test::Append(block, Bytes{'X', 'Q', 0x0A, 1});
  test::Append(block, test::Le32(length));
  return block;
}

constexpr std::size_t kStubSize = 0x400;  // test::FakeStub's image
constexpr std::size_t kCaptionLengthAt = 9;
constexpr std::size_t kTrailerLengthAt = 22;  // behind an 18-byte block's trailer signature

// "app.exe": the fake stub, a block and a ZIP of the entries; bend changes any byte of the
// whole before it is written (positions from the file's start, the ZIP's image beside them).
using Bend = std::function<void(Bytes& file, const test_zip::ZipImage& zip, std::size_t zip_at)>;
test::Prepare Combined(const std::vector<test_zip::ZipEntry>& entries, const Bend& bend = nullptr,
                       const Bytes& block = Block("", "")) {
  return [entries, bend, block](const std::string& folder) {
    Bytes file = test::FakeStub();
    test::Append(file, block);
    const std::size_t zip_at = file.size();
    const test_zip::ZipImage zip = test_zip::WriteZip(entries);
    test::Append(file, zip.bytes);
    if (bend) bend(file, zip, zip_at);
    WriteFile(folder + "/app.exe", Text(file));
    return std::string();
  };
}

// Takes bytes out of the file at a position.
void Cut(Bytes& file, std::size_t at, std::size_t count) {
  file.erase(file.begin() + static_cast<std::ptrdiff_t>(at),
             file.begin() + static_cast<std::ptrdiff_t>(at + count));
}

// A ZIP64 end record and its locator in front of the end record, as a writer of large archives
// puts them.
void InsertZip64EndRecord(Bytes& file, const test_zip::ZipImage& zip, std::size_t zip_at) {
  Bytes records = {'P', 'K', 6, 6};
  test::Append(records, Bytes{44, 0, 0, 0, 0, 0, 0, 0});  // size of the rest
  test::Append(records, Bytes{45, 0, 45, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  for (int count = 0; count < 2; ++count) {
    test::Append(records, test::Le32(1));
    test::Append(records, test::Le32(0));
  }
  test::Append(records,
               test::Le32(static_cast<std::uint32_t>(zip.end_record - zip.central_directory)));
  test::Append(records, test::Le32(0));
  test::Append(records, test::Le32(static_cast<std::uint32_t>(zip.central_directory)));
  test::Append(records, test::Le32(0));
  test::Append(records, Bytes{'P', 'K', 6, 7, 0, 0, 0, 0});
  test::Append(records, test::Le32(static_cast<std::uint32_t>(zip.end_record)));
  test::Append(records, Bytes{0, 0, 0, 0, 1, 0, 0, 0});
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(zip_at + zip.end_record), records.begin(),
              records.end());
}

// 40 names in the directory, every one pointing at the same local record: 1 MiB of zeros
// deflated to about a kilobyte, recorded as 100 bytes.
test::Prepare FortyNamesSharingOneRecord() {
  return [](const std::string& folder) {
    test_zip::ZipEntry shared = DeflatedZeros("f00", 1);
    shared.uncompressed_size = 100;
    const test_zip::ZipImage one = test_zip::WriteZip({shared});
    Bytes zip(one.bytes.begin(),
              one.bytes.begin() + static_cast<std::ptrdiff_t>(one.central_directory));
    const Bytes header(one.bytes.begin() + static_cast<std::ptrdiff_t>(one.central_directory),
                       one.bytes.begin() + static_cast<std::ptrdiff_t>(one.end_record));
    for (int n = 0; n < 40; ++n) {
      Bytes named = header;
      named[46 + 1] = static_cast<std::uint8_t>('0' + n / 10);
      named[46 + 2] = static_cast<std::uint8_t>('0' + n % 10);
      test::Append(zip, named);
    }
    Bytes end(one.bytes.begin() + static_cast<std::ptrdiff_t>(one.end_record), one.bytes.end());
    test_zip::PutLe16(end, 8, 40);
    test_zip::PutLe16(end, 10, 40);
    test_zip::PutLe32(end, 12, static_cast<std::uint32_t>(40 * header.size()));
    test::Append(zip, end);
    WriteFile(folder + "/forty.zip", Text(zip));
    return std::string();
  };
}

std::vector<std::string> FortyOutputs() {
  std::vector<std::string> names = {"out"};
  for (int n = 0; n < 40; ++n) {
    names.push_back("out/f" + std::to_string(n / 10) + std::to_string(n % 10));
  }
  return names;
}

// Every created file holds exactly that many bytes.
std::function<void(const std::string&, const RunResult&)> CreatedSizes(
    std::vector<std::string> names, std::uintmax_t size) {
  return [names, size](const std::string& folder, const RunResult&) {
    for (const std::string& name : names) {
      EXPECT_EQ(fs::file_size(folder + "/" + name), size) << name;
    }
  };
}

// Evaluates a Python expression over the JSON object the run printed (its line on stdout; a
// prompt may stand on stderr beside it) and compares what it prints.
std::function<void(const std::string&, const RunResult&)> Json(const std::string& expression,
                                                               const std::string& expected) {
  return [expression, expected](const std::string& folder, const RunResult& run) {
    const std::string::size_type start = run.output.find("\n{") + 1;
    WriteFile(folder + "/run.json", run.output.substr(start, run.output.find('\n', start) - start));
    WriteFile(folder + "/check.py",
              "import json, sys\nd = json.load(open(sys.argv[1]))\nprint(" + expression + ")\n");
    const RunResult parsed = test::RunShell("python3 " + folder + "/check.py " + folder +
                                            "/run.json");
    EXPECT_EQ(parsed.output, expected + "\n") << run.output;
  };
}

// Nothing the terminal would obey reached it.
void NoRawControls(const std::string&, const RunResult& run) {
  for (char c : run.output) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE(byte < 0x20 && c != '\n') << "raw control " << int{byte} << " in\n" << run.output;
  }
}

const std::vector<test_zip::ZipEntry> kOneFile = {Stored("a.txt", std::string(300, 'a'))};
const std::vector<test_zip::ZipEntry> kTwoFiles = {Stored("a.txt", "A"), Stored("b.txt", "B")};

const ToolCase kReadingCases[] = {
    // info calls sound only what is: each part the stub would take without a word, but
    // that is not what a builder wrote, is reported with exit 1.
    {"InfoSoundHandMade", Combined(kTwoFiles), "info @/app.exe", 0, "trailer         sound"},
    {"InfoCaptionLongerThanTheBlock",
     Combined(kOneFile, [](Bytes& file, const test_zip::ZipImage&,
                           std::size_t) { file[kStubSize + kCaptionLengthAt] = 255; }),
     "info @/app.exe",
     1,
     "configuration   DAMAGED: its texts end at byte 273, past the block's "
     "length of 18 bytes",
     {},
     "",
     [](const std::string&, const RunResult& run) {
       EXPECT_EQ(run.output.find("caption"), std::string::npos) << run.output;
     }},
    {"InfoTrailerLengthAllOnes",
     Combined(kOneFile,
              [](Bytes& file, const test_zip::ZipImage&, std::size_t) {
                for (int i = 0; i < 4; ++i) file[kStubSize + kTrailerLengthAt + i] = 0xFF;
              }),
     "info @/app.exe", 1,
     "trailer         DAMAGED: it records a block length of 4294967295, "
     "the block 18"},
    {"InfoDirectoryCutBy8Bytes",
     Combined(kTwoFiles, [](Bytes& file, const test_zip::ZipImage& zip,
                            std::size_t zip_at) { Cut(file, zip_at + zip.end_record - 8, 8); }),
     "info @/app.exe", 1, "directory       DAMAGED: no header 1 of the 2 the end record counts"},
    {"InfoEntryCountTooSmall",
     Combined(kTwoFiles,
              [](Bytes& file, const test_zip::ZipImage& zip, std::size_t zip_at) {
                file[zip_at + zip.end_record + 8] = file[zip_at + zip.end_record + 10] = 1;
              }),
     "info @/app.exe", 1, "the 1 headers the end record counts take 51 bytes, it gives them 102"},
    {"InfoEntryCountTooLarge",
     Combined(kTwoFiles,
              [](Bytes& file, const test_zip::ZipImage& zip, std::size_t zip_at) {
                file[zip_at + zip.end_record + 8] = file[zip_at + zip.end_record + 10] = 3;
              }),
     "info @/app.exe", 1, "no header 3 of the 3 the end record counts"},
    {"InfoDirectorySizeTooLarge",
     Combined(kTwoFiles, [](Bytes& file, const test_zip::ZipImage& zip,
                            std::size_t zip_at) { file[zip_at + zip.end_record + 12] += 4; }),
     "info @/app.exe", 1, "no header 1 of the 2 the end record counts"},
    {"InfoZip64EndRecord", Combined(kTwoFiles, InsertZip64EndRecord), "info @/app.exe", 1,
     "zip64           DAMAGED: a ZIP64 end record stands before the end record"},
    {"InfoSizeMarkerAllOnes",
     Combined({Stored("a.txt", "A"),
               [] {
                 test_zip::ZipEntry marked = Stored("marked.bin", "M");
                 marked.uncompressed_size = 0xFFFFFFFF;
                 return marked;
               }()}),
     "info @/app.exe", 1, "marked.bin records a size or offset of 0xFFFFFFFF"},
    {"InfoPlainZipDirectoryCut",
     [](const std::string& folder) {
       test_zip::ZipImage zip = test_zip::WriteZip(kTwoFiles);
       Cut(zip.bytes, zip.end_record - 8, 8);
       WriteFile(folder + "/app.zip", Text(zip.bytes));
       return std::string();
     },
     "info @/app.zip", 1, "directory       DAMAGED: no header 1 of the 2"},
    {"InfoJsonOfDamage",
     Combined(kTwoFiles, [](Bytes& file, const test_zip::ZipImage& zip,
                            std::size_t zip_at) { file[zip_at + zip.end_record + 10] = 3; }),
     "info --json @/app.exe",
     1,
     "\"sound\":false",
     {},
     "",
     Json("d['sound'], d['damage'][0]['part'], len(d['damage'])", "False directory 1")},

    // The block's texts reach the terminal escaped as names are, and JSON as they are.
    {"InfoEscapesTheTexts",
     Combined(kOneFile, nullptr, Block("red\x1b[31mX\x07", "\x1b]0;t\x07")),
     "info @/app.exe",
     0,
     "caption         \"red\\x1B[31mX\\x07\" (10 bytes)",
     {},
     "",
     [](const std::string& folder, const RunResult& run) {
       NoRawControls(folder, run);
       EXPECT_NE(run.output.find("\"\\x1B]0;t\\x07\" (6 bytes)"), std::string::npos) << run.output;
     }},
    {"InfoJsonTexts",
     Combined(kOneFile, nullptr, Block("red\x1b[31mX\x07", "\x1b]0;t\x07")),
     "info --json @/app.exe",
     0,
     "\"caption\":\"red\\u001b[31mX\\u0007\"",
     {},
     "",
     Json("d['configuration']['caption'] == 'red\\x1b[31mX\\x07' and "
          "d['configuration']['folder'] == '\\x1b]0;t\\x07'",
          "True")},

    // An entry that decodes to more or fewer bytes than it records is damaged: reported, and
    // decoded no further than its recorded size plus one byte.
    {"TestInflatesPastItsRecordedSize",
     Combined({Stored("a.txt", "A"), HundredMebibytesRecordedAsTen()}), "test @/app.exe", 1,
     "Size error in big.bin: it decodes to more than the recorded 10 bytes"},
    {"TestInflatesPastItsRecordedSizeOneJob",
     Combined({Stored("a.txt", "A"), HundredMebibytesRecordedAsTen()}), "test --jobs 1 @/app.exe",
     1, "1 failed"},
    {"TestInflatesPastItsRecordedSizeFourJobs",
     Combined({Stored("a.txt", "A"), HundredMebibytesRecordedAsTen()}), "test --jobs 4 @/app.exe",
     1, "2 files tested, 1 failed"},
    {"ExtractInflatesPastItsRecordedSize",
     Combined({Stored("a.txt", "A"), HundredMebibytesRecordedAsTen()}),
     "extract -d @/out @/app.exe",
     1,
     "1 files extracted, 1 not",
     {"out", "out/a.txt", "out/big.bin"},
     "",
     CreatedSizes({"out/big.bin"}, 11)},
    {"ExtractInflatesPastItsRecordedSizeOverAFile",
     [](const std::string& folder) {
       WriteFile(folder + "/out/big.bin", "the old file");
       return Combined({Stored("a.txt", "A"), HundredMebibytesRecordedAsTen()})(folder);
     },
     "extract --overwrite overwrite --jobs 2 -d @/out @/app.exe",
     1,
     "Size error in @/out/big.bin",
     {"out/a.txt"}},
    {"TestStoredShorterThanRecorded",
     Combined({Stored("a.txt", "A"), FourBytesRecordedAsFourGigabytes()}), "test @/app.exe", 1,
     "Size error in four.bin: it decodes to 4 bytes, not the recorded 4294967294"},
    {"ExtractStoredShorterThanRecorded",
     Combined({Stored("a.txt", "A"), FourBytesRecordedAsFourGigabytes()}),
     "extract -d @/out @/app.exe",
     1,
     "Size error in @/out/four.bin",
     {"out", "out/a.txt", "out/four.bin"}},
    {"ExtractFortyNamesSharingOneRecord", FortyNamesSharingOneRecord(),
     "extract -d @/out @/forty.zip", 1, "0 files extracted, 40 not", FortyOutputs(), "",
     [](const std::string& folder, const RunResult&) {
       EXPECT_LT(fs::file_size(folder + "/forty.zip"), 4096u);  // a few kilobytes in
       std::uintmax_t total = 0;
       for (const std::string& name : FortyOutputs()) {
         if (name != "out") total += fs::file_size(folder + "/" + name);
       }
       EXPECT_EQ(total, 40u * 101u);
     }},

    // No password given (here: no terminal to ask) stops the run, as test says.
    {"ExtractWithoutAPassword",
     [](const std::string& folder) {
       test::WriteZip(folder + "/secret.zip", {{{"a.txt", "A", 20, 0, 0, 0, "pw"},
                                                {"b.txt", "B", 20, 0, 0, 0, "pw"},
                                                {"c.txt", "C", 20, 0, 0, 0, "pw"}},
                                               ""});
       return std::string();
     },
     "extract -d @/out @/secret.zip",
     3,
     "selfx: no password for a.txt; stopped",
     {"out"}},
    {"ExtractWithoutAPasswordJson",
     [](const std::string& folder) {
       test::WriteZip(folder + "/secret.zip", {{{"a.txt", "A", 20, 0, 0, 0, "pw"}}, ""});
       return std::string();
     },
     "extract --json -d @/out @/secret.zip",
     3,
     "",
     {"out"},
     "",
     Json("d['stopped'], d['not_extracted'], d['errors']",
          "True 1 ['no password for a.txt; stopped']")},
    {"TestWithoutAPassword",
     [](const std::string& folder) {
       test::WriteZip(folder + "/secret.zip", {{{"a.txt", "A", 20, 0, 0, 0, "pw"}}, ""});
       return std::string();
     },
     "test @/secret.zip", 3, "selfx: no password for a.txt; stopped"},

    // A full disk (a file size limit) stops the run with the system's reason and the count.
    {"ExtractOnAFullDisk",
     [](const std::string& folder) {
       WriteFile(folder + "/out/big.bin", "the old file");
       return Combined({Stored("a.txt", "A"), Stored("big.bin", std::string(200000, 'b'))})(folder);
     },
     "extract --overwrite overwrite -d @/out @/app.exe",
     1,
     "Cannot write to @/out/big.bin: File too large\n1 files extracted, 1 not",
     {"out/a.txt"},
     "trap '' XFSZ; ulimit -f 64;"},
    {"ExtractIntoAnEmptyFolderName", Combined(kOneFile), "extract -d '' @/app.exe", 2,
     "-d: the folder name is empty"},

    // Skipping what exists, when asked to, is no failure; without a terminal to ask, it is.
    {"ExtractSkipsExistingFiles",
     [](const std::string& folder) {
       WriteFile(folder + "/out/a.txt", "old");
       return Combined(kTwoFiles)(folder);
     },
     "extract --overwrite skip -d @/out @/app.exe",
     0,
     "1 files extracted, 1 skipped\n",
     {"out/b.txt"}},
    {"ExtractSkipsExistingFilesJson",
     [](const std::string& folder) {
       WriteFile(folder + "/out/a.txt", "old");
       return Combined(kTwoFiles)(folder);
     },
     "extract --json --overwrite skip -d @/out @/app.exe",
     0,
     "",
     {"out/b.txt"},
     "",
     Json("d['extracted'], d['skipped'], d['not_extracted'], d['skipped_files'], d['left']",
          "1 1 0 ['a.txt'] []")},
    {"ExtractAskWithoutATerminal",
     [](const std::string& folder) {
       WriteFile(folder + "/out/a.txt", "old");
       return Combined(kTwoFiles)(folder);
     },
     "extract -d @/out @/app.exe",
     1,
     "existing files are skipped\n1 files extracted, 1 skipped\n",
     {"out/b.txt"}},
};

INSTANTIATE_TEST_SUITE_P(Reading, ToolCases, ::testing::ValuesIn(kReadingCases),
                         test::ToolCaseName);

// At a terminal: the prompts of extract answered through a pseudo-terminal, as a person
// answers them.

// Runs selfx with the arguments (in the folder) on a pseudo-terminal and plays the steps:
// {"expect", text} waits for the text, {"send", text} types it ("\x03" is Ctrl-C),
// {"noecho", ""} waits for the prompt to turn echo off, {"sleep", seconds} waits,
// {"mark", ""} notes the place in the output as "<<MARK>>".
// Gives the output with "EXIT n" on its last line.
std::string RunAtTerminal(const std::string& folder, const std::string& arguments,
                          const std::vector<std::pair<std::string, std::string>>& steps) {
  auto quoted = [](const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += c < 0x20 || c == '"' || c == '\\' ? std::string(escape) : std::string(1, c);
    }
    return out + "\"";
  };
  std::string plan = "{\"command\": [\"sh\", \"-c\", " +
                     quoted(std::string("cd ") + folder + " && exec " + SELFX_TOOL_PATH + " " +
                            arguments) +
                     "], \"steps\": [";
  for (const auto& [kind, text] : steps) {
    plan += (plan.back() == '[' ? "" : ", ") + std::string("[") + quoted(kind) + ", " +
            quoted(text) + "]";
  }
  WriteFile(folder + "/../plan.json", plan + "]}");
  WriteFile(folder + "/../terminal.py", R"(import json, os, pty, select, signal, sys, termios, time
plan = json.load(open(sys.argv[1]))
pid, fd = pty.fork()
if pid == 0:
    os.execv('/bin/sh', plan['command'])
out, seen, deadline = b'', 0, time.time() + 60

def read_until(text):
    global out
    while text is None or text.encode() not in out[seen:]:
        ready, _, _ = select.select([fd], [], [], max(0, deadline - time.time()))
        try:
            chunk = os.read(fd, 65536) if ready else b''
        except OSError:
            chunk = b''
        if not chunk:
            return False
        out += chunk
    return True

for kind, text in plan['steps']:
    if kind == 'expect':
        if not read_until(text):
            out += b'\nNEVER SAW ' + text.encode()
            break
        seen = out.index(text.encode(), seen) + len(text)
    elif kind == 'send':
        os.write(fd, text.encode())
    elif kind == 'sleep':
        time.sleep(float(text))
    elif kind == 'noecho':
        # The password prompt turns echo off, and discards what was typed before it did.
        while termios.tcgetattr(fd)[3] & termios.ECHO and time.time() < deadline:
            time.sleep(0.01)
    elif kind == 'mark':
        out += b'<<MARK>>'
        seen = len(out)
read_until(None)
ended, status = os.waitpid(pid, os.WNOHANG)
if ended == 0:
    os.kill(pid, signal.SIGKILL)
    out += b'\n(killed)'
    _, status = os.waitpid(pid, 0)
sys.stdout.write(out.decode('utf-8', 'replace'))
print('\nEXIT', os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1)
)");
  return test::RunShell("python3 " + folder + "/../terminal.py " + folder + "/../plan.json").output;
}

struct TerminalCase {
  const char* what;
  test::Prepare prepare;
  std::string arguments;
  std::vector<std::pair<std::string, std::string>> steps;
  std::vector<std::string> messages;  // the last one the exit line, "EXIT n"
  std::string file;                   // a file in the folder, and what it then holds
  std::string contents;
};

test::Prepare ExistingAndNew() {
  return [](const std::string& folder) {
    WriteFile(folder + "/out/a.txt", "old");
    return Combined({Stored("a.txt", "new")})(folder);
  };
}

test::Prepare ThreeEncrypted() {
  return [](const std::string& folder) {
    test::WriteZip(folder + "/secret.zip", {{{"a.txt", "A", 20, 0, 0, 0, "pw"},
                                             {"b.txt", "B", 20, 0, 0, 0, "pw"},
                                             {"c.txt", "C", 20, 0, 0, 0, "pw"}},
                                            ""});
    return std::string();
  };
}

TEST(ReadingAtATerminal, PromptsEndAsAnswered) {
  const std::string prompt = "[y]es, [n]o, [A]ll, [N]one (Enter: no): ";
  const TerminalCase cases[] = {
      {"an answer that is not one of the four is asked again",
       ExistingAndNew(),
       "extract -d out app.exe",
       {{"expect", prompt},
        {"send", "maybe\n"},
        {"expect", "Please answer y, n, A or N."},
        {"expect", prompt},
        {"send", "yes\n"}},
       {"1 files extracted, 0 not", "EXIT 0"},
       "out/a.txt",
       "new"},
      {"Enter takes the default, no: the file is skipped as asked",
       ExistingAndNew(),
       "extract -d out app.exe",
       {{"expect", prompt}, {"send", "\n"}},
       {"0 files extracted, 1 skipped", "EXIT 0"},
       "out/a.txt",
       "old"},
      {"Enter at the password prompt stops the run",
       ThreeEncrypted(),
       "extract -d out secret.zip",
       {{"expect", "Enter password for a.txt:"}, {"noecho", ""}, {"send", "\n"}},
       {"selfx: no password for a.txt; stopped", "0 files extracted, 3 not", "EXIT 3"},
       "out/a.txt",
       ""},
      {"Ctrl-C at the password prompt stops the run",
       ThreeEncrypted(),
       "extract --json -d out secret.zip",
       // Echo goes off just before the read: a moment later the signal finds the read
       // waiting, as a person's Ctrl-C does.
       {{"expect", "Enter password for a.txt:"},
        {"noecho", ""},
        {"sleep", "0.3"},
        {"send", "\x03"}},
       {"\"stopped\":true", "no password for a.txt; stopped", "EXIT 3"},
       "out/a.txt",
       ""},
  };
  for (const TerminalCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFile stub(test::FakeStub(), "stub.exe");
    const std::string folder = stub.folder() + "/case";
    fs::create_directories(folder);
    ASSERT_EQ(c.prepare(folder), "");
    const std::string output = RunAtTerminal(folder, c.arguments, c.steps);
    for (const std::string& message : c.messages) {
      EXPECT_NE(output.find(message), std::string::npos) << message << " in\n" << output;
    }
    EXPECT_EQ(test::ReadFileText(folder + "/" + c.file), c.contents) << output;
  }
}

// The bar's rate and time left are about the work: the time the user took at the password
// prompt is not in them. Without that, a bar drawn just after a 4-second prompt shows the
// bytes done so far as 4 seconds' work.
TEST(ReadingAtATerminal, TimeAtThePromptIsNotCountedAsWork) {
  test::TempFile stub(test::FakeStub(), "stub.exe");
  const std::string folder = stub.folder() + "/case";
  WriteFile(folder + "/big.zip", Text(test_zip::WriteZip({Encrypted64MebibytesOfZeros()}).bytes));
  const std::string output = RunAtTerminal(folder, "test --jobs 1 big.zip",
                                           {{"expect", "Enter password for big.bin:"},
                                            {"noecho", ""},
                                            {"sleep", "4"},
                                            {"mark", ""},
                                            {"send", "pw\n"}});
  ASSERT_NE(output.find("1 files tested, 0 failed"), std::string::npos) << output;
  const std::string after = output.substr(output.find("<<MARK>>"));
  // "[=====   ]  42%  451.2 MB  1.2 GB/s  0:01 left"
  const std::regex bar(R"(\]\s+\d+%\s+([\d.]+) (B|kB|MB|GB)\s+([\d.]+) (B|kB|MB|GB)/s)");
  auto bytes = [](const std::string& number, const std::string& unit) {
    const double scale = unit == "GB" ? 1e9 : unit == "MB" ? 1e6 : unit == "kB" ? 1e3 : 1;
    return std::strtod(number.c_str(), nullptr) * scale;
  };
  // The bar is drawn at the first piece after the prompt (its first moment was long past).
  std::smatch first;
  ASSERT_TRUE(std::regex_search(after, first, bar)) << output;
  const double seconds = bytes(first[1], first[2]) / bytes(first[3], first[4]);
  EXPECT_LT(seconds, 2.5) << first[0] << "\n" << output;
}

}  // namespace
}  // namespace selfx
