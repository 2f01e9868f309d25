// vsfs-tool: a thin command line over the container.
//
//   vsfs-tool make CONTAINER --mode compact|normal|large [--part-size N] [NAME=FILE ...]
//   vsfs-tool ls CONTAINER
//   vsfs-tool cat CONTAINER NAME
//   vsfs-tool put CONTAINER NAME FILE
//   vsfs-tool rm CONTAINER NAME
//   vsfs-tool check CONTAINER
//
// The password comes from the environment variable VSFS_PASSWORD only. Names inside the container
// are 8-bit text; on the command line and in listings they are UTF-8.
// Exit codes: 0 success, 1 failure (or problems found by check), 2 wrong password.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/Cp1252.h"
#include "platform/FileSystem.h"
#include "storage/VSFSCheck.h"
#include "storage/VSingleFileSystem.h"

namespace hf {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitWrongPassword = 2;
constexpr uint16_t kOpenRead = 0x0000;
constexpr uint16_t kOpenWrite = 0x0002 | vsfs::kModeExclusive;

const char kUsage[] =
    "usage: vsfs-tool make CONTAINER --mode compact|normal|large [--part-size N] [NAME=FILE ...]\n"
    "       vsfs-tool ls CONTAINER\n"
    "       vsfs-tool cat CONTAINER NAME\n"
    "       vsfs-tool put CONTAINER NAME FILE\n"
    "       vsfs-tool rm CONTAINER NAME\n"
    "       vsfs-tool check CONTAINER\n"
    "The password is taken from VSFS_PASSWORD.\n";

struct Failure {
  int code;
  std::string message;
};

std::string Password() {
  const char* p = std::getenv("VSFS_PASSWORD");
  return p ? Utf8ToCp1252(p) : std::string();
}

std::vector<uint8_t> ReadHostFile(const std::string& path) {
  auto file = DiskFileSystem().Open(path, OpenOptions{});
  std::vector<uint8_t> bytes(size_t(file->Size()));
  file->ReadExactly(0, bytes.data(), bytes.size());
  return bytes;
}

std::unique_ptr<TVSingleFileSystem> OpenContainer(const std::string& path, uint16_t mode) {
  const std::string password = Password();
  if (!TVSingleFileSystem::CheckPassword(DiskFileSystem(), path, password))
    throw Failure{kExitWrongPassword,
                  std::string(vsfs_msg::kInvalidPassword) + "\"" + path + "\""};
  return std::make_unique<TVSingleFileSystem>(path, -1, -1, 0, 0, "", "", password, false, mode);
}

void PutFile(TVSingleFileSystem& c, const std::string& name, const std::vector<uint8_t>& bytes) {
  const int32_t h = c.FileOpen(Utf8ToCp1252(name), vsfs::kModeCreate);
  if (h < 0)
    throw Failure{kExitFailure, "cannot create \"" + name + "\" (code " + std::to_string(h) + ")"};
  const int64_t written = c.FileWrite(h, bytes.data(), int64_t(bytes.size()));
  c.FileClose(h);
  if (written != int64_t(bytes.size()))
    throw Failure{kExitFailure, "cannot write \"" + name + "\" (code " +
                                    std::to_string(c.LastError()) + ")"};
}

int Make(const std::vector<std::string>& args) {
  if (args.size() < 2) throw Failure{kExitFailure, kUsage};
  const std::string& path = args[1];
  std::string mode;
  int64_t partSize = -1;
  std::vector<std::pair<std::string, std::string>> files;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--mode" && i + 1 < args.size()) {
      mode = args[++i];
    } else if (args[i] == "--part-size" && i + 1 < args.size()) {
      char* end = nullptr;
      partSize = std::strtoll(args[++i].c_str(), &end, 10);
      if (end == nullptr || *end != '\0' || partSize <= 0)
        throw Failure{kExitFailure, "invalid part size: " + args[i]};
    } else if (args[i].find('=') != std::string::npos) {
      size_t eq = args[i].find('=');
      files.emplace_back(args[i].substr(0, eq), args[i].substr(eq + 1));
    } else {
      throw Failure{kExitFailure, kUsage};
    }
  }
  TDatabaseFileMode fileMode;
  if (mode == "compact")
    fileMode = dfmCompact;
  else if (mode == "normal")
    fileMode = dfmNormal;
  else if (mode == "large")
    fileMode = dfmLarge;
  else
    throw Failure{kExitFailure, kUsage};
  SelectDatabaseFileMode(fileMode);
  // Read every source first, so that a missing one leaves no half-made container.
  std::vector<std::vector<uint8_t>> contents;
  for (auto& [name, source] : files) contents.push_back(ReadHostFile(source));
  const int32_t lo = partSize < 0 ? -1 : int32_t(uint32_t(uint64_t(partSize)));
  const int32_t hi = partSize < 0 ? -1 : int32_t(uint32_t(uint64_t(partSize) >> 32));
  TVSingleFileSystem c(path, lo, hi, FileModeExtentPageCount(fileMode), FileModePageSize(fileMode),
                       "", "", Password(), false, vsfs::kModeCreate);
  for (size_t i = 0; i < files.size(); ++i) PutFile(c, files[i].first, contents[i]);
  c.Flush();
  return 0;
}

int List(const std::string& path) {
  auto c = OpenContainer(path, kOpenRead);
  const TDIRManager& dir = c->Directory();
  for (int32_t n = 0; n < dir.ItemCount(); ++n) {
    const TDirEntry& e = dir.ReadItem(n);
    if (e.Deleted || e.IsDirectory) continue;
    std::string shown = EntryPath(dir, n).substr(1);
    std::printf("%s\t%lld\n", Cp1252ToUtf8(shown).c_str(), static_cast<long long>(e.Size));
  }
  return 0;
}

int Cat(const std::string& path, const std::string& name) {
  auto c = OpenContainer(path, kOpenRead);
  const int32_t h = c->FileOpen(Utf8ToCp1252(name), kOpenRead);
  if (h < 0) throw Failure{kExitFailure, "cannot open \"" + name + "\" (code " + std::to_string(h) + ")"};
  std::vector<uint8_t> buf(1 << 20);
  while (true) {
    const int64_t n = c->FileRead(h, buf.data(), int64_t(buf.size()));
    if (n <= 0) break;
    std::fwrite(buf.data(), 1, size_t(n), stdout);
  }
  const int32_t error = c->LastError();
  const bool complete = c->FileSeek(h, 1, 0) == c->FileGetSize(h);
  c->FileClose(h);
  if (!complete)
    throw Failure{kExitFailure, "cannot read \"" + name + "\" (code " + std::to_string(error) + ")"};
  return 0;
}

int Put(const std::string& path, const std::string& name, const std::string& source) {
  std::vector<uint8_t> bytes = ReadHostFile(source);
  auto c = OpenContainer(path, kOpenWrite);
  PutFile(*c, name, bytes);
  c->Flush();
  return 0;
}

int Remove(const std::string& path, const std::string& name) {
  auto c = OpenContainer(path, kOpenWrite);
  if (!c->FileDelete(Utf8ToCp1252(name)))
    throw Failure{kExitFailure, "cannot delete \"" + name + "\" (not found or in use)"};
  c->Flush();
  return 0;
}

int Check(const std::string& path) {
  auto c = OpenContainer(path, kOpenRead);
  TVSFSCheckReport report = CheckContainer(*c);
  for (auto& line : report.problems) std::printf("%s\n", Cp1252ToUtf8(line).c_str());
  for (auto& line : report.notes) std::printf("note: %s\n", Cp1252ToUtf8(line).c_str());
  return report.problems.empty() ? 0 : kExitFailure;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) throw Failure{kExitFailure, kUsage};
  const std::string& command = args[0];
  if (command == "make") return Make(args);
  if (command == "ls" && args.size() == 2) return List(args[1]);
  if (command == "cat" && args.size() == 3) return Cat(args[1], args[2]);
  if (command == "put" && args.size() == 4) return Put(args[1], args[2], args[3]);
  if (command == "rm" && args.size() == 3) return Remove(args[1], args[2]);
  if (command == "check" && args.size() == 2) return Check(args[1]);
  throw Failure{kExitFailure, kUsage};
}

}  // namespace
}  // namespace hf

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return hf::Run(args);
  } catch (const hf::Failure& f) {
    std::fprintf(stderr, "%s%s", f.message.c_str(), f.message.back() == '\n' ? "" : "\n");
    return f.code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", hf::Cp1252ToUtf8(e.what()).c_str());
    return hf::kExitFailure;
  }
}
