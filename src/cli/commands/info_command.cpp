// selfx info: what a combined file carries, and whether its parts are sound.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/config_block.h"
#include "archive/archive_file.h"
#include "archive/directory.h"
#include "archive/pe_image.h"
#include "archive/zip_format.h"
#include "archive/zip_signatures.h"
#include "base/byte_order.h"
#include "base/fault.h"
#include "cli/commands/commands.h"
#include "cli/front/command_description.h"
#include "cli/front/json.h"
#include "cli/front/option_names.h"
#include "cli/pe/stub_image.h"
#include "platform/native_file.h"
#include "platform/platform.h"
#include "ui/console/console_ui.h"
#include "ui/console/printable.h"
#include "ui/ui.h"

namespace selfx::cli {

namespace {

const CommandDescription kInfo{
    "info",
    "info [--json] FILE",
    "Shows the configuration of a self-extracting archive made by selfx build (option bits,\n"
    "texts, overwrite mode, offsets) and whether its parts are sound: the configuration block\n"
    "and its trailer (texts within the block, the trailer's length), the ZIP end record and\n"
    "the central directory (as many headers as the record counts, filling the size it gives,\n"
    "no ZIP64). A plain .zip is shown as such, with its end record and directory. A signed\n"
    "file's Authenticode signature is shown with its place and size; the archive ends where\n"
    "the signature begins. Only the headers, the configuration block, the directory's headers\n"
    "and the archive's last 64 KiB are read. Control characters in the texts are shown as\n"
    "\\xNN.\n",
    {&kJsonOption, &kHelpOption},
    "--json prints the same as one JSON object (\"plain_zip\" tells the two kinds apart;\n"
    "\"damage\": [{\"part\", \"what\"}, ...]). Exit status: 0 every part sound, 1 damaged or "
    "not\nsuch a file, 2 bad usage.\n",
    1};

// The head of the file read for the image's headers: a PE header lies within the first
// kilobyte of every real program.
constexpr std::uint32_t kHeadSize = 64 * 1024;

// What info finds, filled as far as the file allows.
struct InfoReport {
  std::string path;
  std::uint64_t size = 0;
  bool plain_zip = false;  // no PE image: a ZIP archive from its first byte
  std::uint32_t overlay_start = 0;
  DecodedConfig config;
  std::uint32_t archive_start = 0;
  pe::DataDirectory certificate_table;  // as the headers record it
  std::uint32_t archive_end = 0;        // the table's start in a signed file, else the size
  bool end_record_sound = false;
  std::uint32_t end_position = 0;
  std::uint16_t entries = 0;
  std::uint32_t directory_size = 0;
  std::uint16_t comment_length = 0;
  std::int32_t offset_base = 0;

  // What the stub would take but is not sound all the same, each with the part it is about:
  // texts that run past the block, a trailer that disagrees with it, a directory that does
  // not fill the place the end record gives it, ZIP64.
  struct Damage {
    const char* part;
    std::string what;
  };
  std::vector<Damage> damage;
  bool texts_in_block = true;  // the four texts lie inside the block

  ArchiveFile archive;

  bool Sound() const { return (plain_zip || config.sound) && end_record_sound && damage.empty(); }
  bool Signed() const { return !plain_zip && archive_end < size; }
};

// The central directory where the end record puts it, header by header (the names and the
// data are skipped): exactly as many headers as the record counts must fill exactly the
// bytes it gives, ending where the record begins. The stub reads as many as the count says
// and stops; a count too small would lose files without a word, one too large or a size
// that is wrong finds no header where it looks ("file is corrupt"). An entry with a size or
// an offset of all ones keeps the real one in a ZIP64 field the stub does not read.
void InspectDirectory(InfoReport& report) {
  const ArchiveFile& archive = report.archive;
  auto damaged = [&report](const std::string& what) {
    report.damage.push_back({"directory", what});
  };
  if (report.directory_size > report.end_position - report.archive_start) {
    damaged("the end record gives it " + std::to_string(report.directory_size) +
            " bytes, more than stand before the record");
    return;
  }
  std::uint32_t directory_start = report.end_position - report.directory_size;
  std::uint32_t at = directory_start;
  for (std::uint32_t n = 0; n < report.entries; ++n) {
    ArchiveEntry entry;
    archive.Seek(static_cast<std::int32_t>(at), platform::SeekOrigin::FromStart);
    if (report.end_position - at < zip::kCentralHeaderSize ||
        !archive.ReadExact(entry.bytes, zip::kCentralHeaderSize) ||
        entry.Signature() != CentralHeaderSignature) {
      damaged("no header " + std::to_string(n + 1) + " of the " + std::to_string(report.entries) +
              " the end record counts, at " + std::to_string(at) +
              " (the end record's count or directory size is wrong, or "
              "the directory is cut)");
      return;
    }
    std::string name(entry.NameLength(), '\0');
    if (name.empty() || name.size() > zip::kMaxNameLength ||
        !archive.ReadExact(&name[0], static_cast<std::uint32_t>(name.size()))) {
      damaged("header " + std::to_string(n + 1) + " at " + std::to_string(at) + " has a name of " +
              std::to_string(entry.NameLength()) + " bytes (1 to 520 can be read)");
      return;
    }
    if (entry.CompressedSize() == zip::kZip64Marker ||
        entry.UncompressedSize() == zip::kZip64Marker ||
        entry.LocalHeaderOffset() == zip::kZip64Marker) {
      report.damage.push_back(
          {"zip64", console::ShownPath(ConvertEntryName(name, entry)) +
                        " records a size or offset of 0xFFFFFFFF (ZIP64, which the stub cannot "
                        "read)"});
      return;
    }
    std::uint32_t local_header = entry.LocalHeaderOffset() +
                                 static_cast<std::uint32_t>(report.offset_base);
    if (local_header < report.archive_start || local_header >= directory_start) {
      damaged(console::ShownPath(ConvertEntryName(name, entry)) + ": its local header at " +
              std::to_string(local_header) + " lies outside the archive's data");
      return;
    }
    at += zip::kCentralHeaderSize + entry.NameLength() + entry.ExtraLength() +
          entry.CommentLength();
    if (at > report.end_position) break;
  }
  if (at != report.end_position) {
    damaged("the " + std::to_string(report.entries) + " headers the end record counts take " +
            std::to_string(at - directory_start) + " bytes, it gives them " +
            std::to_string(report.directory_size));
  }
}

// A ZIP64 end record and its locator stand right before the classic record when sizes,
// offsets or counts outgrew it; the stub reads only the classic one.
bool HasZip64Locator(const InfoReport& report) {
  if (report.end_position - report.archive_start < zip::kZip64LocatorSize) return false;
  std::uint8_t locator[4];
  report.archive.Seek(static_cast<std::int32_t>(report.end_position - zip::kZip64LocatorSize),
                      platform::SeekOrigin::FromStart);
  return report.archive.ReadExact(locator, sizeof locator) &&
         LoadLe32(locator) == zip::kZip64LocatorSignature;
}

// The end record behind archive_start, found as the stub finds it (its last 64 KiB).
void InspectEndRecord(InfoReport& report) {
  ArchiveFile& archive = report.archive;
  archive.start = report.archive_start;
  std::optional<std::uint32_t> end_record_at = SearchEndRecord(archive);
  if (!end_record_at) return;
  std::uint8_t end_record[zip::kEndRecordSize];
  archive.Seek(static_cast<std::int32_t>(*end_record_at), platform::SeekOrigin::FromStart);
  if (!archive.ReadExact(end_record, zip::kEndRecordSize)) return;
  report.end_record_sound = true;
  report.end_position = *end_record_at;
  report.entries = LoadLe16(end_record + zip::kEndTotalEntries);
  report.directory_size = LoadLe32(end_record + zip::kEndDirectorySize);
  report.comment_length = LoadLe16(end_record + zip::kEndCommentLength);
  report.offset_base = OffsetBase(end_record, report.end_position);
  if (HasZip64Locator(report)) {
    report.damage.push_back({"zip64",
                             "a ZIP64 end record stands before the end record "
                             "(ZIP64, which the stub cannot read)"});
    return;
  }
  InspectDirectory(report);
}

// What the stub does not check in the block it accepts: that the four texts fit inside it
// (the stub reads a caption of 255 bytes from an 18-byte block out of the trailer and the
// ZIP behind it), and that the trailer repeats the block's length.
void InspectBlockLengths(InfoReport& report, ConfigSource& source) {
  const ConfigSettings& settings = report.config.settings;
  std::uint32_t texts_end = kConfigFixedSize + static_cast<std::uint32_t>(settings.caption.size() +
                                                                          settings.folder.size() +
                                                                          settings.command.size() +
                                                                          settings.message.size());
  if (texts_end > report.config.block_length) {
    report.texts_in_block = false;
    report.damage.push_back({"configuration", "its texts end at byte " + std::to_string(texts_end) +
                                                  ", past the block's length of " +
                                                  std::to_string(report.config.block_length) +
                                                  " bytes"});
  }
  std::uint8_t trailer_length[4] = {};
  source.Seek(report.config.block_length + 4u);
  if (!source.Read(trailer_length, sizeof trailer_length)) {
    report.damage.push_back({"trailer", "the file ends inside it"});
  } else if (LoadLe32(trailer_length) != report.config.block_length) {
    report.damage.push_back(
        {"trailer", "it records a block length of " + std::to_string(LoadLe32(trailer_length)) +
                        ", the block " + std::to_string(report.config.block_length)});
  }
}

// The configuration block read in the stub's own three steps from the opened file: the stub
// accepts a trailer whose signature is there, whether or not the rest of it is. Then the
// signature, which the stub leaves out of the archive before it searches for the end record.
void Inspect(InfoReport& report, const std::vector<std::uint8_t>& headers) {
  ArchiveConfigSource source(report.archive, report.overlay_start);
  report.config = DecodeConfig(source);
  if (report.config.sound) {
    report.archive_start = report.overlay_start + report.config.archive_offset;
  }
  report.certificate_table = pe::ReadDataDirectory(headers.data(), pe::kCertificateTable);
  report.archive_end = pe::EndWithoutSignature(
      headers.data(), std::max(report.archive_start, report.overlay_start), report.archive.end);
  report.archive.end = report.archive_end;
  if (!report.config.sound) return;
  InspectBlockLengths(report, source);
  ConfigSettings& settings = report.config.settings;
  if (settings.caption.empty()) settings.caption = kDefaultCaption;
  InspectEndRecord(report);
}

// A text of the block as names are shown: what a terminal would obey (an escape sequence in a
// caption) is escaped.
void PrintText(const char* label, const std::string& text) {
  std::printf("%-16s\"%s\" (%zu bytes)\n", label,
              console::Printable(platform::AnsiToConsole(text)).c_str(), text.size());
}

void PrintDamage(const InfoReport& report) {
  for (const InfoReport::Damage& damage : report.damage) {
    std::printf("%-16sDAMAGED: %s\n", damage.part, console::Printable(damage.what).c_str());
  }
}

void PrintEndRecord(const InfoReport& report) {
  if (!report.end_record_sound) {
    std::printf("%-16sMISSING: no end of central directory record ends the file\n",
                "zip end record");
    return;
  }
  std::printf("%-16ssound, at %u: %u entries, directory %u bytes, comment %u bytes\n",
              "zip end record", report.end_position, report.entries, report.directory_size,
              report.comment_length);
  auto base = static_cast<std::uint32_t>(report.offset_base);
  std::printf("%-16s%d (%s)\n", "offset base", report.offset_base,
              base == 0                      ? "offsets recorded from the start of the file"
              : base == report.archive_start ? "offsets recorded from the start of the archive"
                                             : "offsets recorded from elsewhere");
}

void PrintSignature(const InfoReport& report) {
  const pe::DataDirectory& table = report.certificate_table;
  if (report.Signed()) {
    std::printf("%-16sat %u, %u bytes (Authenticode; the archive ends before it)\n", "signature",
                table.address, table.size);
  } else if (table.address != 0 || table.size != 0) {
    // Any other table is bytes of the file, as the stub reads it.
    std::printf("%-16snone (a certificate table at %u, %u bytes, not appended at the end)\n",
                "signature", table.address, table.size);
  } else {
    std::printf("%-16snone\n", "signature");
  }
}

void PrintHuman(const InfoReport& report) {
  const DecodedConfig& config = report.config;
  const ConfigSettings& settings = config.settings;
  std::printf("%-16s%s, %llu bytes\n", "file", console::Printable(report.path).c_str(),
              static_cast<unsigned long long>(report.size));
  if (report.plain_zip) {
    std::printf("%-16splain ZIP archive, no stub\n", "kind");
    PrintEndRecord(report);
    PrintDamage(report);
    return;
  }
  std::printf("%-16s%u bytes (the configuration block starts here)\n", "stub image",
              report.overlay_start);
  PrintSignature(report);
  if (!config.found) {
    std::printf("%-16sMISSING: no configuration block behind the image\n", "configuration");
    return;
  }
  std::printf("%-16s%u bytes\n", "block length", config.block_length);
  std::printf("%-16s0x%04X", "options", settings.options);
  for (const OptionName& option : kOptionNames) {
    if ((settings.options & option.bit) != 0) std::printf(" %s", option.flag);
  }
  std::printf("\n%-16s%u (%s)\n", "overwrite mode", settings.overwrite_mode,
              OverwriteModeName(settings.overwrite_mode));
  if (!config.sound) {
    std::printf("%-16sDAMAGED: the texts or the trailer are missing or wrong\n", "trailer");
    return;
  }
  // Texts that run past the block are bytes of the trailer and the ZIP, not texts.
  if (report.texts_in_block) {
    PrintText("caption", settings.caption);
    PrintText("folder", settings.folder);
    PrintText("command", settings.command);
    PrintText("message", settings.message);
  }
  std::printf("%-16s0x%X (%s)\n", "message style", settings.message_style,
              DescribeMessageStyle(settings.message_style).c_str());
  std::printf("%-16ssound\n", "trailer");
  std::printf("%-16s%u\n", "archive start", report.archive_start);
  PrintEndRecord(report);
  PrintDamage(report);
}

void PrintJson(const InfoReport& report) {
  const DecodedConfig& config = report.config;
  const ConfigSettings& settings = config.settings;
  JsonWriter json;
  json.BeginObject().ConsoleText("file", report.path);
  json.Number("size", static_cast<std::int64_t>(report.size));
  json.Bool("plain_zip", report.plain_zip);
  json.Text("kind", report.plain_zip ? "plain ZIP archive, no stub" : "self-extracting archive");
  json.Bool("sound", report.Sound());
  if (!report.plain_zip) {
    json.Number("overlay_start", report.overlay_start);
    json.Bool("signed", report.Signed());
    const pe::DataDirectory& table = report.certificate_table;
    if (table.address != 0 || table.size != 0) {
      json.BeginObject("certificate_table").Number("position", table.address);
      json.Number("size", table.size).EndObject();
    }
    json.Bool("configuration_found", config.found);
  }
  if (config.found) {
    json.BeginObject("configuration").Number("block_length", config.block_length);
    json.Number("options", settings.options).BeginArray("option_names");
    for (const OptionName& option : kOptionNames) {
      if ((settings.options & option.bit) != 0) json.Text(nullptr, option.flag);
    }
    json.EndArray().Number("overwrite_mode", settings.overwrite_mode);
    json.Text("overwrite", OverwriteModeName(settings.overwrite_mode));
    if (config.sound && report.texts_in_block) {
      json.Text("caption", settings.caption).Text("folder", settings.folder);
      json.Text("command", settings.command).Text("message", settings.message);
      json.Number("message_style", settings.message_style);
    }
    json.EndObject();
  }
  if (!report.plain_zip) json.Bool("trailer_sound", config.sound);
  if (config.sound || report.plain_zip) json.Number("archive_start", report.archive_start);
  json.Bool("end_record_sound", report.end_record_sound);
  if (report.end_record_sound) {
    json.BeginObject("end_record").Number("position", report.end_position);
    json.Number("entries", report.entries).Number("directory_size", report.directory_size);
    json.Number("comment_length", report.comment_length).Number("offset_base", report.offset_base);
    json.EndObject();
  }
  json.BeginArray("damage");
  for (const InfoReport::Damage& damage : report.damage) {
    json.BeginObject().Text("part", damage.part).ConsoleText("what", damage.what).EndObject();
  }
  json.EndArray();
  json.ReportedErrors().EndObject().Print();
}

// Opens the file for the core's reads after checking that reading it ends: a folder, a FIFO
// or a device is refused with its reason. Gives the file's size, or nothing.
std::optional<std::uint64_t> OpenForInfo(const std::string& path, ArchiveFile& archive) {
  std::string ansi_path;
  if (!platform::CommandLineTextToAnsi(path, ansi_path)) {
    ReportError(path + ": the name holds characters outside Windows code page 1252");
    return std::nullopt;
  }
  switch (platform::KindOfPath(ansi_path)) {
    case platform::PathKind::kMissing:
      ReportError(path + ": " + platform::LastErrorText());
      return std::nullopt;
    case platform::PathKind::kFolder:
      ReportError(path + ": is a folder");
      return std::nullopt;
    case platform::PathKind::kOther:
      ReportError(path + ": not a regular file");
      return std::nullopt;
    case platform::PathKind::kFile:
      break;
  }
  std::error_code error;
  std::uint64_t size = std::filesystem::file_size(path, error);
  if (error) {
    ReportError(path + ": " + error.message());
    return std::nullopt;
  }
  std::string size_problem = StubFileSizeProblem(size);
  if (!size_problem.empty()) {
    ReportError(path + ": " + size_problem);
    return std::nullopt;
  }
  if (!OpenArchiveFile(archive, ansi_path)) {
    ShowError(nullptr, FaultMessage(Fault::kReadingZip, ansi_path));
    return std::nullopt;
  }
  return size;
}

}  // namespace

int InfoCommand(const Arguments& arguments) {
  CommandArguments read;
  if (std::optional<int> status = OpenCommand(arguments, kInfo, read)) return *status;
  bool as_json = JsonOutputRequested();
  const std::string& path = read.operands[0];
  PrepareZipSignatures();

  InfoReport report;
  std::optional<std::uint64_t> size = OpenForInfo(path, report.archive);
  if (!size) return kExitFailure;
  report.path = path;
  report.size = *size;
  std::vector<std::uint8_t> head(std::min<std::uint64_t>(*size, kHeadSize));
  report.archive.Seek(0, platform::SeekOrigin::FromStart);
  head.resize(report.archive.Read(head.data(), static_cast<std::uint32_t>(head.size())));
  std::string error_text;
  std::optional<std::uint32_t> overlay_start = CheckedOverlayStart(head, error_text);
  if (overlay_start) {
    report.overlay_start = *overlay_start;
    Inspect(report, head);
  } else {
    // No stub: a plain ZIP archive, as selfx list reads one, or nothing selfx knows.
    report.plain_zip = true;
    InspectEndRecord(report);
    if (!report.end_record_sound) {
      ReportError(path + ": neither a self-extracting archive (" + error_text +
                  ") nor a ZIP archive (no end of central directory record ends it)");
      return kExitFailure;
    }
  }
  if (as_json) {
    PrintJson(report);
  } else {
    PrintHuman(report);
  }
  return report.Sound() ? kExitSuccess : kExitFailure;
}

}  // namespace selfx::cli
