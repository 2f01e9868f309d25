// Blob compression levels 2 and 3 (PPMd variant G) against the PPMd coder of Debian's 7zip package,
// at the same model order and memory, on the same inputs. Both sides run as a process of their own
// per coding (start-up counted on both sides) and write their result to a file; each figure is
// the median wall time of `runs` runs, the two sides taking turns. The peer is `7zz` (or `7z`)
// found on PATH at run time; when there is none, only our times are shown.
//
//   compress_bench [runs]                      the table (runs: default 5)
//   compress_bench --code c|d LEVEL IN OUT     one coding by our side (used by the table)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/VTblCompress.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  if (error) return {};
  std::vector<uint8_t> bytes(size);
  std::ifstream f(path, std::ios::binary);
  f.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
  return bytes;
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Our side of one measurement: one coding, input and result in files.
int CodeOnce(char direction, int level, const char* in, const char* out) {
  const std::vector<uint8_t> input = ReadFile(in);
  std::vector<uint8_t> result;
  bool ok;
  if (direction == 'c') {
    ok = hf::aaCompressBuffer(input.data(), input.size(), level, result);
  } else {
    // The plain size travels in front of the stored form, as the blob header keeps it.
    if (input.size() < 8) return 2;
    uint64_t plainSize = 0;
    std::memcpy(&plainSize, input.data(), 8);
    ok = hf::aaDecompressBuffer(input.data() + 8, input.size() - 8, level, plainSize, result) &&
         result.size() == plainSize;
  }
  if (!ok) return 1;
  if (direction == 'c') {
    uint64_t plainSize = input.size();
    result.insert(result.begin(), reinterpret_cast<uint8_t*>(&plainSize),
                  reinterpret_cast<uint8_t*>(&plainSize) + 8);
  }
  WriteFile(out, result);
  return 0;
}

// Runs argv (no shell) and returns its wall time in milliseconds, or nothing when it failed.
std::optional<double> TimeProcess(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

struct Command {
  std::vector<std::string> args;
  std::function<void()> prepare;
};

// Runs the commands in turn for `runs` rounds, so that a change in the machine's load falls on
// all of them alike, and returns each one's median time; nothing for a command that failed.
std::vector<std::optional<double>> Medians(int runs, const std::vector<Command>& commands) {
  std::vector<std::vector<double>> times(commands.size());
  std::vector<bool> failed(commands.size(), false);
  for (int i = 0; i < runs; ++i)
    for (size_t c = 0; c < commands.size(); ++c) {
      if (failed[c]) continue;
      if (commands[c].prepare) commands[c].prepare();
      auto t = TimeProcess(commands[c].args);
      failed[c] = !t;
      if (t) times[c].push_back(*t);
    }
  std::vector<std::optional<double>> medians(commands.size());
  for (size_t c = 0; c < commands.size(); ++c) {
    if (failed[c]) continue;
    std::sort(times[c].begin(), times[c].end());
    medians[c] = times[c][times[c].size() / 2];
  }
  return medians;
}

std::optional<std::string> FindPeer() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  for (const char* name : {"7zz", "7z"}) {
    std::string dirs = path;
    for (size_t pos = 0; pos <= dirs.size();) {
      size_t end = dirs.find(':', pos);
      if (end == std::string::npos) end = dirs.size();
      fs::path candidate = fs::path(dirs.substr(pos, end - pos)) / name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
      pos = end + 1;
    }
  }
  return std::nullopt;
}

// The LCG of the shared vectors: x = 1664525 x + 1013904223, byte() = x >> 24.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = uint8_t(seed >> 24);
  }
  return out;
}

// 800 KB of text: the project's own documentation and sources, in path order.
std::vector<uint8_t> ProjectText(size_t n) {
  std::vector<fs::path> files;
  for (const char* dir : {"docs", "src"})
    for (const auto& e : fs::recursive_directory_iterator(fs::path(HF_SOURCE_DIR) / dir))
      if (e.is_regular_file() && (e.path().extension() == ".md" || e.path().extension() == ".cpp" ||
                                  e.path().extension() == ".h"))
        files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<uint8_t> out;
  for (const fs::path& f : files) {
    const std::vector<uint8_t> bytes = ReadFile(f);
    out.insert(out.end(), bytes.begin(), bytes.end());
    if (out.size() >= n) break;
  }
  out.resize(std::min(out.size(), n));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--code") == 0)
    return CodeOnce(argv[2][0], std::atoi(argv[3]), argv[4], argv[5]);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  const fs::path dir = fs::temp_directory_path() / ("compress_bench." + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string self = fs::canonical("/proc/self/exe").string();
  const std::optional<std::string> peer = FindPeer();
  if (!peer) std::printf("7-Zip (7zz or 7z) not found on PATH: only our times are shown\n");

  constexpr size_t kSize = 819200;
  const struct {
    const char* name;
    std::vector<uint8_t> data;
  } inputs[] = {
      {"text 800 KB", ProjectText(kSize)},
      {"high-entropy text", ReadFile(fs::path(HF_TESTDATA) / "ppmd2" / "l2fill_lines80.in")},
      {"random bytes", RandomBytes(kSize, 2002)},
  };
  const struct { int level, order, memoryMb; } levels[] = {{2, 5, 20}, {3, 16, 50}};

  std::printf("median of %d runs, ms, process start-up included; ratio = ours / 7-Zip PPMd\n",
              runs);
  std::printf("%-18s %-9s %9s %9s %6s %9s %9s %6s %8s %8s\n", "input", "order/MB", "comp",
              "7z comp", "ratio", "dec", "7z dec", "ratio", "ours B", "7z B");
  int status = 0;
  for (const auto& input : inputs) {
    if (input.data.empty()) {
      std::fprintf(stderr, "missing input: %s\n", input.name);
      return 1;
    }
    const fs::path plain = dir / "plain", stored = dir / "stored", back = dir / "back";
    WriteFile(plain, input.data);
    for (const auto& l : levels) {
      const std::string level = std::to_string(l.level);
      const fs::path archive = dir / "peer.7z", out = dir / "out";
      const std::string method =
          "-m0=PPMd:o=" + std::to_string(l.order) + ":mem=" + std::to_string(l.memoryMb) + "m";
      std::vector<Command> compress{{{self, "--code", "c", level, plain, stored}, nullptr}};
      std::vector<Command> decompress{{{self, "--code", "d", level, stored, back}, nullptr}};
      if (peer) {
        compress.push_back({{*peer, "a", "-t7z", method, "-mmt=1", "-bd", "-y", archive, plain},
                            [&] { fs::remove(archive); }});
        decompress.push_back({{*peer, "x", "-bd", "-y", "-o" + out.string(), archive},
                              [&] { fs::remove_all(out); }});
      }
      const auto comps = Medians(runs, compress);
      const auto decs = Medians(runs, decompress);
      const std::optional<double> comp = comps[0], dec = decs[0];
      if (!comp || !dec || ReadFile(back) != input.data) {
        std::fprintf(stderr, "%s level %s: our round trip failed\n", input.name, level.c_str());
        status = 1;
        continue;
      }
      const uintmax_t ourSize = fs::file_size(stored) - 8;
      std::optional<double> peerComp, peerDec;
      uintmax_t peerSize = 0;
      if (peer) {
        if (comps[1] && decs[1] && ReadFile(out / "plain") == input.data) {
          peerComp = comps[1];
          peerDec = decs[1];
          peerSize = fs::file_size(archive);
        } else {
          std::fprintf(stderr, "%s: the 7-Zip round trip failed\n", input.name);
        }
      }
      char orderMb[16];
      std::snprintf(orderMb, sizeof orderMb, "%d/%d", l.order, l.memoryMb);
      std::printf("%-18s %-9s %9.1f", input.name, orderMb, *comp);
      if (peerComp)
        std::printf(" %9.1f %6.2f", *peerComp, *comp / *peerComp);
      else
        std::printf(" %9s %6s", "-", "-");
      std::printf(" %9.1f", *dec);
      if (peerDec)
        std::printf(" %9.1f %6.2f %8ju %8ju\n", *peerDec, *dec / *peerDec, ourSize, peerSize);
      else
        std::printf(" %9s %6s %8ju %8s\n", "-", "-", ourSize, "-");
    }
  }
  fs::remove_all(dir);
  return status;
}
