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
// Exit codes: 0 success, 1 failure (a wrong password, problems found by check), 2 wrong usage.
// --help prints the usage, --version the version.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/CommandLine.h"
#include "platform/Cp1252.h"
#include "platform/FileSystem.h"
#include "storage/VSFSCheck.h"
#include "storage/VSingleFileSystem.h"

namespace hf {
namespace {

// Exit codes other than 0: 1 for a failed operation, 2 for wrong usage.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr uint16_t kOpenRead = 0x0000;
// put and rm open with kOpenWrite, which adds vsfs::kModeExclusive; ls, cat and check open with
// kOpenRead.
constexpr uint16_t kOpenWrite = 0x0002 | vsfs::kModeExclusive;

const char kUsage[] =
    "usage: vsfs-tool make CONTAINER --mode compact|normal|large [--part-size N] [NAME=FILE ...]\n"
    "       vsfs-tool ls CONTAINER\n"
    "       vsfs-tool cat CONTAINER NAME\n"
    "       vsfs-tool put CONTAINER NAME FILE\n"
    "       vsfs-tool rm CONTAINER NAME\n"
    "       vsfs-tool check CONTAINER\n"
    "The password is taken from VSFS_PASSWORD.\n";

// Thrown as a plain struct, not a std::exception, so main catches it in its own handler and prints
// the message with its code unchanged.
struct Failure {
  int code;
  std::string message;
};

// Wrong usage: one line naming the problem.
Failure Usage(const std::string& problem) {
  // e.g. Usage("no command given") prints "vsfs-tool: no command given; see vsfs-tool --help" and
  // exits 2.
  return {kExitUsage, "vsfs-tool: " + problem + "; see vsfs-tool --help"};
}

// What a result code of the container means, as a user reads it.
std::string CodeText(int32_t code) {
  // Turns a negative handle from FileOpen, or the value of LastError, into text for the user;
  // unlisted codes show their number.
  switch (code) {
    case vsfs::kErrFileNotFound:
      return "there is no such file in the container";
    case vsfs::kErrInvalidPath:
    case vsfs::kErrPathNotFound:
      return "the name is not a valid path in the container";
    case vsfs::kErrReadPageHeader:
    case vsfs::kErrReadPageData:
      return "a page of the container cannot be read";
    case vsfs::kErrWritePageHeader:
    case vsfs::kErrWritePageData:
      return "a page of the container cannot be written";
    case vsfs::kErrChecksum:
      return "a page of the container is damaged (its checksum does not match)";
    case vsfs::kErrDecrypt:
    case vsfs::kErrEncrypt:
      return "a page of the container cannot be decrypted or encrypted";
    case vsfs::kErrCannotReplace:
      return "the file is open and cannot be replaced";
    case vsfs::kErrNoSpace:
      return "the container has no room left";
    default:
      return "the container refused it (code " + std::to_string(code) + ")";
  }
}

// The container's own error texts begin with the class and operation that raised them
// ("TVSingleFileSystem.LoadHeader - "); the user is told only what is wrong.
std::string WithoutOrigin(const std::string& text) {
  // Strips the prefix only when the text starts with 'T' and has no space before " - ", so the
  // prefix is a single word. e.g. "TVSingleFileSystem.LoadHeader - bad header" becomes "bad
  // header", but "The file - x" is kept whole.
  const size_t dash = text.find(" - ");
  if (dash == std::string::npos || text.empty() || text[0] != 'T' || text.find(' ') < dash)
    return text;
  return text.substr(dash + 3);
}

std::string Password() {
  // With the variable unset the password is empty. The value is converted to Windows-1252, the
  // form the container is given.
  const char* p = std::getenv("VSFS_PASSWORD");
  return p ? Utf8ToCp1252(p) : std::string();
}

std::vector<uint8_t> ReadHostFile(const std::string& path) {
  // Loads the whole host file into memory; a failure to open it propagates to main's
  // std::exception handler.
  auto file = DiskFileSystem().Open(path, OpenOptions{});
  std::vector<uint8_t> bytes(size_t(file->Size()));
  file->ReadExactly(0, bytes.data(), bytes.size());
  return bytes;
}

std::unique_ptr<TVSingleFileSystem> OpenContainer(const std::string& path, uint16_t mode) {
  const std::string password = Password();
  // Checks the password before constructing the container, so a wrong password gives exit 1 and
  // this message instead of a container error.
  if (!TVSingleFileSystem::CheckPassword(DiskFileSystem(), path, password))
    throw Failure{kExitFailure, "vsfs-tool: " + path +
                                    ": the password does not open this container (VSFS_PASSWORD)"};
  return std::make_unique<TVSingleFileSystem>(path, -1, -1, 0, 0, "", "", password, false, mode);
}

void PutFile(TVSingleFileSystem& c, const std::string& name, const std::vector<uint8_t>& bytes) {
  // A negative handle is an error code. The file is closed before the byte count is checked, so a
  // short write does not leave the handle open, and the error is then taken from LastError.
  const int32_t h = c.FileOpen(Utf8ToCp1252(name), vsfs::kModeCreate);
  if (h < 0)
    throw Failure{kExitFailure, "vsfs-tool: cannot create \"" + name + "\": " + CodeText(h)};
  const int64_t written = c.FileWrite(h, bytes.data(), int64_t(bytes.size()));
  c.FileClose(h);
  if (written != int64_t(bytes.size()))
    throw Failure{kExitFailure,
                  "vsfs-tool: cannot write \"" + name + "\": " + CodeText(c.LastError())};
}

// Options may come in any order. A NAME=FILE argument is split at the first '=', e.g. "a=b=c"
// gives name "a" and file "b=c". A trailing --mode with no value is refused as an argument make
// does not take.
int Make(const std::vector<std::string>& args) {
  if (args.size() < 2) throw Usage("make needs a CONTAINER");
  const std::string& path = args[1];
  std::string mode;
  int64_t partSize = -1;
  std::vector<std::pair<std::string, std::string>> files;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--mode" && i + 1 < args.size()) {
      mode = args[++i];
    } else if (args[i] == "--part-size" && i + 1 < args.size()) {
      char* end = nullptr;
      // The whole text must be a positive decimal number, so "12k" and "0" are both refused.
      partSize = std::strtoll(args[++i].c_str(), &end, 10);
      if (end == nullptr || *end != '\0' || partSize <= 0)
        throw Usage("the part size must be a positive number of bytes, not " + args[i]);
    } else if (args[i].find('=') != std::string::npos) {
      size_t eq = args[i].find('=');
      files.emplace_back(args[i].substr(0, eq), args[i].substr(eq + 1));
    } else {
      throw Usage("make does not take " + args[i]);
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
    throw Usage("make needs --mode compact, normal or large");
  // The mode is selected before the container is built; its extent page count and page size are
  // passed to the constructor below.
  SelectDatabaseFileMode(fileMode);
  // Read every source first, so that a missing one leaves no half-made container.
  std::vector<std::vector<uint8_t>> contents;
  for (auto& [name, source] : files) contents.push_back(ReadHostFile(source));
  // The 64-bit part size is split into low and high 32-bit halves, with -1 for both when it is not
  // given; e.g. 5368709120 gives lo 1073741824 and hi 1.
  const int32_t lo = partSize < 0 ? -1 : int32_t(uint32_t(uint64_t(partSize)));
  const int32_t hi = partSize < 0 ? -1 : int32_t(uint32_t(uint64_t(partSize) >> 32));
  TVSingleFileSystem c(path, lo, hi, FileModeExtentPageCount(fileMode), FileModePageSize(fileMode),
                       "", "", Password(), false, vsfs::kModeCreate);
  // Files are stored in command-line order, and Flush then writes the container out.
  for (size_t i = 0; i < files.size(); ++i) PutFile(c, files[i].first, contents[i]);
  c.Flush();
  return 0;
}

int List(const std::string& path) {
  auto c = OpenContainer(path, kOpenRead);
  const TDIRManager& dir = c->Directory();
  // Walks every directory item and skips deleted entries and directories. EntryPath begins with a
  // separator, which substr(1) drops, and each line is the UTF-8 name, a tab and the size.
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
  if (h < 0) throw Failure{kExitFailure, "vsfs-tool: cannot open \"" + name + "\": " + CodeText(h)};
  // Reads in 1 MiB chunks until FileRead returns 0 or less, writing each chunk to stdout as it
  // arrives.
  std::vector<uint8_t> buf(1 << 20);
  while (true) {
    const int64_t n = c->FileRead(h, buf.data(), int64_t(buf.size()));
    if (n <= 0) break;
    std::fwrite(buf.data(), 1, size_t(n), stdout);
  }
  // The error is taken right after the loop so it belongs to the read that stopped it. The read
  // counts as complete only if the position FileSeek returns equals the file's size.
  const int32_t error = c->LastError();
  const bool complete = c->FileSeek(h, 1, 0) == c->FileGetSize(h);
  c->FileClose(h);
  if (!complete)
    throw Failure{kExitFailure, "vsfs-tool: cannot read \"" + name + "\": " + CodeText(error)};
  return 0;
}

int Put(const std::string& path, const std::string& name, const std::string& source) {
  // The host file is read before the container is opened, so a missing source never touches the
  // container.
  std::vector<uint8_t> bytes = ReadHostFile(source);
  auto c = OpenContainer(path, kOpenWrite);
  PutFile(*c, name, bytes);
  c->Flush();
  return 0;
}

int Remove(const std::string& path, const std::string& name) {
  auto c = OpenContainer(path, kOpenWrite);
  // FileDelete only reports false, so the message covers both an absent name and an open file.
  if (!c->FileDelete(Utf8ToCp1252(name)))
    throw Failure{kExitFailure,
                  "vsfs-tool: cannot delete \"" + name + "\": it is not in the container or open"};
  c->Flush();
  return 0;
}

int Check(const std::string& path) {
  auto c = OpenContainer(path, kOpenRead);
  // Problems and notes are both printed, but only problems make the exit code 1.
  TVSFSCheckReport report = CheckContainer(*c);
  for (auto& line : report.problems) std::printf("%s\n", Cp1252ToUtf8(line).c_str());
  for (auto& line : report.notes) std::printf("note: %s\n", Cp1252ToUtf8(line).c_str());
  return report.problems.empty() ? 0 : kExitFailure;
}

int Run(const std::vector<std::string>& args) {
  // make checks its own arguments; every other command needs an exact count, and a known command
  // with the wrong count gets its own usage message.
  if (args.empty()) throw Usage("no command given");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("vsfs-tool %s\n", HF_VERSION);
    return 0;
  }
  if (command == "make") return Make(args);
  if (command == "ls" && args.size() == 2) return List(args[1]);
  if (command == "cat" && args.size() == 3) return Cat(args[1], args[2]);
  if (command == "put" && args.size() == 4) return Put(args[1], args[2], args[3]);
  if (command == "rm" && args.size() == 3) return Remove(args[1], args[2]);
  if (command == "check" && args.size() == 2) return Check(args[1]);
  for (const char* known : {"ls", "cat", "put", "rm", "check"})
    if (command == known) throw Usage("wrong arguments for " + command);
  throw Usage("unknown command: " + command);
}

}  // namespace
}  // namespace hf

int main(int argc, char** argv) {
  const std::vector<std::string> args = hf::CommandLineArguments(argc, argv);
  // What `cat` prints are a file's bytes, and listings are the same on both systems.
  hf::SetBinaryStandardStreams();
  try {
    return hf::Run(args);
  } catch (const hf::Failure& f) {
    std::fprintf(stderr, "%s\n", f.message.c_str());
    return f.code;
  } catch (const std::exception& e) {
    // The container's own errors; a file-system error already names its file.
    const std::string text = hf::WithoutOrigin(hf::Cp1252ToUtf8(e.what()));
    const std::string container = args.size() > 1 ? args[1] : std::string();
    const bool named =
        container.empty() || text.find(container) != std::string::npos ||
        text.find(container.substr(container.find_last_of("/\\") + 1)) != std::string::npos;
    std::fprintf(stderr, "vsfs-tool: %s%s\n", named ? "" : (container + ": ").c_str(),
                 text.c_str());
    return hf::kExitFailure;
  }
}
