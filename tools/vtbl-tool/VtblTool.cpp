#include "VtblTool.h"

#include <charconv>
#include <exception>
#include <functional>
#include <map>
#include <optional>

#include "platform/FileSystem.h"
#include "storage/VTblCompress.h"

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
  // Levels 2 and 3 go through the PPMd block writer itself: the tool makes fixtures of any size,
  // whereas the engine's writer refuses values that might run the original coder out of memory.
  bool ok = *level == 1 ? aaCompressBuffer(in, plain.size(), *level, stored)
                        : PpmdCompressBlocks(in, plain.size(), *level, stored);
  if (!ok) {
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
