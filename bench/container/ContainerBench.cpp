// Container benchmark. Each part measures our code and a peer in the same run and prints the
// ratio (ours / peer, higher is better) with its goal.
//
//   (1) the page cipher: encode and decode of page-sized buffers in the chaining mode, a fresh
//       cipher per page as the container makes them, against `openssl speed -evp aes-256-cbc`
//       (encryption, and decryption with -decrypt) for the same buffer size.
//   (2) a 200 MB file written and read through an encrypted dfmNormal container, against the same
//       bytes written and read with plain write/read of a file plus the same page encryption.
//   (3) the same through an unencrypted container, against plain write/read.
//
// Where the read time goes (perf, unencrypted): the kernel's copy out of the page cache, about half;
// the checksum pass over each page, about a sixth; the page-cache look-ups, which grow with the
// number of cached blocks. Pages sit 280 bytes past a system page boundary and carry a 32-byte
// header, so each page is two pieces of a scatter read that straddle system pages, and the system
// caches the file in blocks no larger than the writes that made it: 2 MB runs of pages give blocks
// of up to 512 KB where 256 KB runs gave 128 KB, and the file then reads about a third faster.
// Encrypted reads spend about as long again in the decryption.
//
// Usage: container_bench [--seconds S] [--megabytes M] [--part N]...   (all parts by default)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/VSFSPassword.h"
#include "storage/VSingleFileSystem.h"
#include "storage/VTblCipher.h"

namespace hf {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  double seconds = 1.0;
  size_t megabytes = 200;
  std::vector<int> parts;
  bool Wants(int part) const {
    if (parts.empty()) return true;
    for (int p : parts)
      if (p == part) return true;
    return false;
  }
};

// Runs `step` (which handles `bytes` bytes) repeatedly for about `seconds`; returns bytes/s.
double Throughput(double seconds, size_t bytes, const std::function<void()>& step) {
  for (int i = 0; i < 16; ++i) step();  // warm up
  size_t runs = 0;
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  Clock::time_point now;
  do {
    for (int i = 0; i < 64; ++i) step();
    runs += 64;
    now = Clock::now();
  } while (now < until);
  return double(runs) * double(bytes) / std::chrono::duration<double>(now - start).count();
}

// `openssl speed -evp aes-256-cbc` for one buffer size, in bytes/s; nullopt when it cannot run.
// The machine-readable output carries a line "+F:<n>:<cipher>:<bytes per second>...".
std::optional<double> OpensslSpeed(size_t bytes, bool decrypt, double seconds) {
  const int whole = seconds < 1 ? 1 : int(seconds + 0.5);
  const std::string command = "openssl speed -evp aes-256-cbc -mr -seconds " +
                              std::to_string(whole) + " -bytes " + std::to_string(bytes) +
                              (decrypt ? " -decrypt" : "") + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::optional<double> result;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    if (std::strncmp(line, "+F:", 3) != 0) continue;
    // +F:<index>:<name>:<rate>[:<rate>...]
    const char* p = line;
    for (int colons = 0; colons < 3 && p != nullptr; ++colons) {
      p = std::strchr(p, ':');
      if (p != nullptr) ++p;
    }
    if (p != nullptr) result = std::strtod(p, nullptr);
  }
  if (pclose(pipe) != 0) return std::nullopt;
  return result;
}

const char* BackendName(cipher_detail::AesBackend b) {
  switch (b) {
    case cipher_detail::AesBackend::kLibrary:
      return "library (EVP ECB)";
    case cipher_detail::AesBackend::kAesNi:
      return "AES-NI, 128-bit";
    case cipher_detail::AesBackend::kVaes:
      return "VAES, 256-bit";
  }
  return "?";
}

// Part (1): the page cipher against `openssl speed`.
bool RunCipherPart(const Options& options) {
  std::printf("(1) page cipher, fresh cipher per page, against openssl speed -evp aes-256-cbc\n");
  const std::string keyText(32, '\x5A');  // a master key text: 32 bytes and a zero
  const std::string key = keyText + std::string(1, '\0');
  bool goalsMet = true;

  // Every backend the processor offers, to show why the automatic choice is the one it is.
  std::vector<cipher_detail::AesBackend> backends;
  for (auto b : {cipher_detail::AesBackend::kLibrary, cipher_detail::AesBackend::kAesNi,
                 cipher_detail::AesBackend::kVaes}) {
    cipher_detail::ForceAesBackend(b);
    if (cipher_detail::ActiveAesBackend() == b) backends.push_back(b);
  }
  cipher_detail::ForceAesBackend(std::nullopt);
  const auto chosen = cipher_detail::ActiveAesBackend();

  for (size_t size : {size_t(4064), size_t(8160)}) {
    std::vector<uint8_t> page(size);
    for (size_t i = 0; i < size; ++i) page[i] = uint8_t(i * 31 + 7);
    const auto peerEnc = OpensslSpeed(size, false, options.seconds);
    const auto peerDec = OpensslSpeed(size, true, options.seconds);
    std::printf("  %zu-byte pages\n", size);
    for (auto backend : backends) {
      cipher_detail::ForceAesBackend(backend);
      const double enc = Throughput(options.seconds, size, [&] {
        TVTblCipher cipher(key);
        cipher.Encode(page.data(), page.data(), size);
      });
      const double dec = Throughput(options.seconds, size, [&] {
        TVTblCipher cipher(key);
        cipher.Decode(page.data(), page.data(), size);
      });
      const bool isChosen = backend == chosen;
      std::printf("    %-20s encode %8.1f MB/s", BackendName(backend), enc / 1e6);
      if (peerEnc) std::printf(" (openssl %8.1f MB/s, ratio %.2f)", *peerEnc / 1e6, enc / *peerEnc);
      std::printf("\n    %-20s decode %8.1f MB/s", isChosen ? "  [used]" : "", dec / 1e6);
      if (peerDec) std::printf(" (openssl %8.1f MB/s, ratio %.2f)", *peerDec / 1e6, dec / *peerDec);
      std::printf("\n");
      if (isChosen && peerEnc && peerDec) {
        const bool met = enc / *peerEnc >= 0.8 && dec / *peerDec >= 0.8;
        std::printf("    ratio encode %.2f, decode %.2f (goal >= 0.80 each): %s\n", enc / *peerEnc,
                    dec / *peerDec, met ? "met" : "NOT met");
        goalsMet = goalsMet && met;
      }
    }
    cipher_detail::ForceAesBackend(std::nullopt);
    if (!peerEnc || !peerDec) std::printf("    openssl speed did not run: no ratio\n");
  }
  return goalsMet;
}

// ---- Parts (2) and (3): whole files through a container against plain file I/O ----------------------

constexpr size_t kChunk = 1 << 20;  // bytes per write and read call, on both sides
constexpr size_t kPageData = 4064;  // dfmNormal page data size

struct IoTimes {
  double write = 1e30;
  double read = 1e30;
};

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// The peer: plain write and read of a file in chunks; with a key text, each 4064-byte page of a
// chunk is encrypted (decrypted) with a fresh cipher, as the container does.
IoTimes PlainIo(const std::string& path, const std::vector<uint8_t>& data, const std::string& key) {
  IoTimes t;
  std::vector<uint8_t> buf(kChunk);
  auto transform = [&](uint8_t* p, size_t n, bool encode) {
    for (size_t at = 0; at < n; at += kPageData) {
      const size_t len = std::min(kPageData, n - at);
      if (encode)
        EncryptPageData(p + at, len, 1, key);
      else
        DecryptPageData(p + at, len, 1, key);
    }
  };
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  auto start = Clock::now();
  for (size_t at = 0; at < data.size(); at += kChunk) {
    const size_t n = std::min(kChunk, data.size() - at);
    std::memcpy(buf.data(), data.data() + at, n);
    if (!key.empty()) transform(buf.data(), n, true);
    if (::write(fd, buf.data(), n) != ssize_t(n)) std::abort();
  }
  t.write = Seconds(start);
  ::close(fd);
  fd = ::open(path.c_str(), O_RDONLY);
  start = Clock::now();
  for (size_t at = 0; at < data.size(); at += kChunk) {
    const size_t n = std::min(kChunk, data.size() - at);
    if (::read(fd, buf.data(), n) != ssize_t(n)) std::abort();
    if (!key.empty()) transform(buf.data(), n, false);
  }
  t.read = Seconds(start);
  ::close(fd);
  ::unlink(path.c_str());
  return t;
}

IoTimes ContainerIo(const std::string& path, const std::vector<uint8_t>& data,
                    const std::string& password) {
  IoTimes t;
  std::vector<uint8_t> buf(kChunk);
  {
    TVSingleFileSystem c(path, -1, -1, FileModeExtentPageCount(dfmNormal),
                         FileModePageSize(dfmNormal), "", "", password, false, vsfs::kModeCreate);
    const int32_t h = c.FileOpen("big.dat", vsfs::kModeCreate);
    auto start = Clock::now();
    for (size_t at = 0; at < data.size(); at += kChunk) {
      const int64_t n = int64_t(std::min(kChunk, data.size() - at));
      if (c.FileWrite(h, data.data() + at, n) != n) std::abort();
    }
    t.write = Seconds(start);
    c.FileClose(h);
  }
  {
    TVSingleFileSystem c(path, -1, -1, 0, 0, "", "", password, false, 0x0002);
    const int32_t h = c.FileOpen("big.dat", 0x0002);
    auto start = Clock::now();
    for (size_t at = 0; at < data.size(); at += kChunk) {
      const int64_t n = int64_t(std::min(kChunk, data.size() - at));
      if (c.FileRead(h, buf.data(), n) != n) std::abort();
    }
    t.read = Seconds(start);
    c.FileClose(h);
  }
  ::unlink(path.c_str());
  return t;
}

// Best of three rounds, ours and the peer's alternating.
bool RunFilePart(const Options& options, int part, bool encrypted) {
  const size_t bytes = options.megabytes * 1000 * 1000;
  std::printf("(%d) %zu MB through %s dfmNormal container, against plain write/read%s\n", part,
              options.megabytes, encrypted ? "an encrypted" : "an unencrypted",
              encrypted ? " plus the same page encryption" : "");
  std::vector<uint8_t> data(bytes);
  uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = tmp ? tmp : "/tmp";
  const std::string password = encrypted ? "bench password" : "";
  // The peer encrypts with a key text of the container's form: 32 key bytes and a zero.
  const std::string key = encrypted ? std::string(32, '\x3C') + std::string(1, '\0') : "";
  IoTimes ours, peer;
  for (int round = 0; round < 3; ++round) {
    const IoTimes c = ContainerIo(dir + "/hintfolio-bench.edb", data, password);
    const IoTimes p = PlainIo(dir + "/hintfolio-bench.bin", data, key);
    ours.write = std::min(ours.write, c.write);
    ours.read = std::min(ours.read, c.read);
    peer.write = std::min(peer.write, p.write);
    peer.read = std::min(peer.read, p.read);
  }
  const double goal = encrypted ? 0.7 : 0.8;
  const double wr = peer.write / ours.write, rr = peer.read / ours.read;
  std::printf("  write: container %8.1f MB/s, plain %8.1f MB/s, ratio %.2f\n", bytes / ours.write / 1e6,
              bytes / peer.write / 1e6, wr);
  std::printf("  read:  container %8.1f MB/s, plain %8.1f MB/s, ratio %.2f\n", bytes / ours.read / 1e6,
              bytes / peer.read / 1e6, rr);
  const bool met = wr >= goal && rr >= goal;
  std::printf("  ratio write %.2f, read %.2f (goal >= %.2f each): %s\n", wr, rr, goal,
              met ? "met" : "NOT met");
  return met;
}

}  // namespace
}  // namespace hf

int main(int argc, char** argv) {
  hf::Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      options.seconds = std::strtod(argv[++i], nullptr);
    } else if (std::strcmp(argv[i], "--megabytes") == 0 && i + 1 < argc) {
      options.megabytes = size_t(std::atol(argv[++i]));
    } else if (std::strcmp(argv[i], "--part") == 0 && i + 1 < argc) {
      options.parts.push_back(std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--seconds S] [--megabytes M] [--part N]...\n", argv[0]);
      return 2;
    }
  }
  bool met = true;
  if (options.Wants(1)) met = hf::RunCipherPart(options) && met;
  if (options.Wants(2)) met = hf::RunFilePart(options, 2, true) && met;
  if (options.Wants(3)) met = hf::RunFilePart(options, 3, false) && met;
  std::printf("%s\n", met ? "all goals met" : "some goals not met");
  return 0;
}
