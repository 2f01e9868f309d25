#include "VtblTool.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <span>

#include "dataset/Stream.h"
#include "platform/FileSystem.h"
#include "storage/VTblCompress.h"
#include "storage/VTblFileManage.h"
#include "vaulttable/VTblDataManager.h"

namespace hf {
namespace {

// Options of one command line: "--name value" pairs and the positional arguments in order.
struct ParsedArgs {
  std::map<std::string, std::string> options;
  std::vector<std::string> positional;
};

// Splits `args` into options and positional arguments; every option takes a value.
std::optional<ParsedArgs> Parse(const std::vector<std::string>& args, size_t first) {
  ParsedArgs parsed;
  for (size_t i = first; i < args.size(); ++i) {
    if (args[i].size() > 2 && args[i].compare(0, 2, "--") == 0) {
      if (i + 1 >= args.size()) return std::nullopt;
      parsed.options[args[i].substr(2)] = args[i + 1];
      ++i;
    } else {
      parsed.positional.push_back(args[i]);
    }
  }
  return parsed;
}

std::optional<uint64_t> ParseNumber(const std::string& text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  auto file = DiskFileSystem().Open(path, OpenOptions{});
  std::vector<uint8_t> bytes(file->Size());
  if (!bytes.empty()) file->ReadExactly(0, bytes.data(), bytes.size());
  return bytes;
}

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  OpenOptions options;
  options.access = FileAccess::ReadWrite;
  options.creation = FileCreation::CreateAlways;
  auto file = DiskFileSystem().Open(path, options);
  if (!bytes.empty()) file->WriteAt(0, bytes.data(), bytes.size());
  file->SetSize(bytes.size());
  file->Flush();
}

std::optional<int> ParseLevel(const ParsedArgs& args) {
  auto it = args.options.find("level");
  if (it == args.options.end()) return std::nullopt;
  auto level = ParseNumber(it->second);
  if (!level || *level < 1 || *level > 3) return std::nullopt;
  return int(*level);
}

int Compress(const ParsedArgs& args, std::ostream&, std::ostream& err) {
  auto level = ParseLevel(args);
  if (!level || args.positional.size() != 2 || args.options.size() != 1) return -1;
  std::vector<uint8_t> plain = ReadWholeFile(args.positional[0]);
  std::vector<uint8_t> stored;
  static const uint8_t kEmpty = 0;
  const uint8_t* in = plain.empty() ? &kEmpty : plain.data();
  if (!aaCompressBuffer(in, plain.size(), *level, stored)) {
    err << "compress: the level " << *level << " form does not fit its result buffer\n";
    return 1;
  }
  WriteWholeFile(args.positional[1], stored);
  return 0;
}

int Decompress(const ParsedArgs& args, std::ostream&, std::ostream& err) {
  auto level = ParseLevel(args);
  auto sizeIt = args.options.find("size");
  std::optional<uint64_t> size;
  if (sizeIt != args.options.end()) size = ParseNumber(sizeIt->second);
  if (!level || !size || args.positional.size() != 2 || args.options.size() != 2) return -1;
  std::vector<uint8_t> stored = ReadWholeFile(args.positional[0]);
  std::vector<uint8_t> plain;
  if (!aaDecompressBuffer(stored.data(), stored.size(), *level, size_t(*size), plain)) {
    err << "decompress: level " << *level << " cannot be decompressed\n";
    return 1;
  }
  if (plain.size() != *size) {
    err << "decompress: the stored value holds " << plain.size() << " bytes, not " << *size << "\n";
    return 1;
  }
  WriteWholeFile(args.positional[1], plain);
  return 0;
}

// Opens a table read-only, prints its header, fields and blob files, then reads every record and
// every blob value (which checks enciphered records and blob checksums). Exit 1 when the table
// cannot be opened or anything could not be read.
int Table(const ParsedArgs& args, std::ostream& out, std::ostream& err) {
  for (const auto& [name, value] : args.options)
    if (name != "password" && name != "container-password") return -1;
  if (args.positional.size() != 2) return -1;
  const std::string& path = args.positional[0];
  const std::string& tableName = args.positional[1];
  const auto option = [&args](const char* name) {
    auto it = args.options.find(name);
    return it == args.options.end() ? std::string() : it->second;
  };

  std::unique_ptr<TAbstractPlainFileSystem> files;
  if (DiskFileSystem().IsDirectory(path))
    files = std::make_unique<TDiskPlainFileSystem>(DiskFileSystem(), path);
  else
    files =
        std::make_unique<TVSFSPlainFileSystem>(DiskFileSystem(), path, false, false, true,
                                               dfmNormal, kStoreVSFS, option("container-password"));
  TVaultDataManager table(tableName, *files);
  VTblDatasetLink link;
  link.password = option("password");
  link.readOnly = true;
  link.cacheEnabled = false;
  const int status = table.ConnectDataset(link);
  if (status != TVaultDataManager::kConnectOk) {
    err << "table: \"" << tableName << "\" cannot be opened (status " << status << ")";
    if (!table.LastError().empty()) err << ": " << table.LastError();
    err << "\n";
    return 1;
  }
  const VTblTableHeader& h = table.Header();
  const VTblRecordLayout& layout = table.Layout();
  out << "table " << tableName << ": format " << VersionText(h.version)
      << (table.OldLayout() ? ", old layout" : ", current layout") << ", " << h.RecordCount
      << " records of " << layout.RecordSize() << " bytes from byte " << table.DataStart() << "\n";
  out << "record id \"" << h.recordIdName << "\" ("
      << (h.recordIdMarker == kRecordIdVisible ? "visible" : "hidden") << "), last "
      << h.lastRecordId << ", change stamp " << h.changeStamp << "\n";
  out << "blob compression " << int(h.blobCompression) << ", "
      << (h.encrypted ? "encrypted" : "not encrypted") << "\n";
  for (int i = 0; i < layout.FieldCount(); ++i) {
    const VTblFieldHeader& f = layout.Field(i);
    out << "field " << i << " " << f.name << ": type " << int(f.type) << ", size " << f.size
        << ", offset " << layout.Offset(i) << (f.required ? ", required" : "") << "\n";
  }
  int errors = 0;
  // Every index holds each record number once, in the order of its key.
  VTblIndexes& indexes = table.Indexes();
  const std::vector<VTblIndexDefinition> defs = indexes.IndexDefinitions(false);
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const VTblIndexDefinition& d = defs[size_t(i)];
    out << "index " << i << " " << d.name << ": fields " << d.fields;
    if (!d.descendingFields.empty()) out << ", descending " << d.descendingFields;
    if (!d.caseInsensitiveFields.empty()) out << ", ignoring case " << d.caseInsensitiveFields;
    out << ", options " << int(indexes.Header(i).options) << "\n";
    try {
      const std::span<const int32_t> span = indexes.IndexArray(i);
      const std::vector<int32_t> entries(span.begin(), span.end());
      std::vector<uint8_t> seen(size_t(h.RecordCount), 0), previous;
      for (size_t k = 0; k < entries.size(); ++k) {
        const int32_t n = entries[k];
        if (n < 0 || n >= h.RecordCount || seen[size_t(n)]++) {
          ++errors;
          err << "index " << d.name << ": entry " << k << " holds record " << n << " again\n";
          continue;
        }
        const uint8_t* record = table.Cache()->RecordAddress(n);
        std::vector<uint8_t> current(record, record + layout.RecordSize());
        if (!previous.empty() &&
            CompareRecordKeys(previous, current, layout, indexes.KeyOf(i)) > 0) {
          ++errors;
          err << "index " << d.name << ": entries " << k - 1 << " and " << k
              << " are out of order\n";
        }
        previous = std::move(current);
      }
    } catch (const std::exception& e) {
      ++errors;
      err << "index " << d.name << ": " << e.what() << "\n";
    }
  }
  if (layout.HasBlobFields()) {
    const TVaultBLOBStore& blobs = table.BLOBs();
    out << "blob files: " << layout.BlobFieldCount() << " fields, block size " << blobs.BlockSize()
        << ", " << blobs.BlockCount() << " blocks, " << blobs.FreeList().size() << " free runs\n";
    // Every block belongs to at most one value or free run; blocks of neither are left unused.
    std::vector<uint8_t> owners(size_t(blobs.BlockCount()), 0);
    const auto mark = [&](const TaaBLOBPart& run, const std::string& owner) {
      for (int64_t b = run.StartBlock; b < int64_t(run.StartBlock) + run.BlockCount; ++b) {
        if (b >= blobs.BlockCount()) {
          ++errors;
          err << owner << ": block " << b << " lies beyond the blob data file\n";
          return;
        }
        if (owners[size_t(b)]++ == 1) {
          ++errors;
          err << owner << ": block " << b << " is used twice\n";
        }
      }
    };
    for (int32_t r = 0; r < blobs.RecordCount(); ++r)
      for (int32_t o = 0; o < layout.BlobFieldCount(); ++o)
        for (const TaaBLOBPart& run : blobs.Header(r, o).Runs)
          mark(run, "record " + std::to_string(r) + ", blob " + std::to_string(o));
    for (const TaaBLOBPart& run : blobs.FreeList()) mark(run, "free list");
    out << "blob blocks unused: " << std::count(owners.begin(), owners.end(), 0) << "\n";
  }

  int values = 0;
  for (int32_t r = 0; r < h.RecordCount; ++r) {
    try {
      table.Cache()->RecordAddress(r);
    } catch (const std::exception& e) {
      ++errors;
      err << "record " << r << ": " << e.what() << "\n";
    }
    for (int f = 0; f < layout.FieldCount(); ++f) {
      if (!IsBlobFieldType(uint8_t(layout.Field(f).type))) continue;
      try {
        TMemoryStream stream;
        table.ReadBLOBValue(&stream, f, r);
        if (stream.Size() > 0) ++values;
      } catch (const std::exception& e) {
        ++errors;
        err << "record " << r << ", field " << layout.Field(f).name << ": " << e.what() << "\n";
      }
    }
  }
  out << "checked " << h.RecordCount << " records, " << values << " blob values, " << errors
      << " errors\n";
  table.DisconnectDataset(link);
  return errors == 0 ? 0 : 1;
}

struct Command {
  const char* name;
  const char* usage;
  // Returns the exit code, or -1 for a usage error.
  std::function<int(const ParsedArgs&, std::ostream&, std::ostream&)> run;
};

// Every command of the tool. New subcommands are added here.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"compress", "compress --level 1|2|3 IN OUT", Compress},
      {"decompress", "decompress --level 1|2|3 --size N IN OUT", Decompress},
      {"table", "table [--password P] [--container-password P] DIR|CONTAINER TABLE", Table},
  };
  return commands;
}

void PrintUsage(std::ostream& err) {
  err << "usage:\n";
  for (const Command& command : Commands()) err << "  vtbl-tool " << command.usage << "\n";
}

}  // namespace

int RunVtblTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    PrintUsage(err);
    return 2;
  }
  for (const Command& command : Commands()) {
    if (args[0] != command.name) continue;
    auto parsed = Parse(args, 1);
    int rc = -1;
    if (parsed) {
      try {
        rc = command.run(*parsed, out, err);
      } catch (const std::exception& e) {
        err << command.name << ": " << e.what() << "\n";
        return 1;
      }
    }
    if (rc < 0) {
      err << "usage: vtbl-tool " << command.usage << "\n";
      return 2;
    }
    return rc;
  }
  err << "vtbl-tool: unknown command \"" << args[0] << "\"\n";
  PrintUsage(err);
  return 2;
}

}  // namespace hf
