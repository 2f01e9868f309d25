// Container benchmark. Each part measures our code and a peer in the same run and prints the
// ratio (ours / peer, higher is better) with its goal.
//
//   (1) the page cipher: encode and decode of page-sized buffers in the chaining mode, a fresh
//       cipher per page as the container makes them, against `openssl speed -evp aes-256-cbc`
//       (encryption, and decryption with -decrypt) for the same buffer size.
//   (2) a 200 MB file written to and read from an encrypted dfmNormal container, against the same
//       bytes written and read with write()/read() of a plain file plus the same page encryption.
//   (3) the same through an unencrypted container, against plain write()/read().
//
// Parts (2) and (3) time each side from open to close: the container is made (or opened
// read-only) and the file written (read) in 1 MiB calls, against open(), write() (read()) of
// 1 MiB per call and close(). Both sides use one buffer allocated and touched before any timing.
// Each figure is the median of five rounds, the side going first alternating. Writes end with the
// file on the disk on both sides: the container flushes (fdatasync) when it closes, the peer calls
// fdatasync() before close(), so that no write-back of one side runs while the other is timed.
// Reads are measured twice: with both files in the page cache (each
// was just written and read once, so both are cached whole and in the same way), and with both
// files dropped from the page cache before every round (posix_fadvise DONTNEED of the synced
// file), so that each read comes from the disk.
//
// Where the cached read time goes (perf, unencrypted, 8 vCPUs of a 2 GHz Xeon): the kernel's copy
// out of the page cache, about three fifths, a tenth slower per byte than the peer's one-piece
// copy, as the scatter read puts each page's 32-byte header aside (pieces straddling system pages:
// pages sit 280 bytes past a system page boundary); the checksum pass, about an eighth, reading
// the pages back from the second-level cache at 20-30 GB/s; system calls (one per 64 pages and one
// per partly read page, each about a microsecond there) and per-page bookkeeping, the rest. The
// plain read thus stays near 0.6 of the peer there. What would close the gap is checking while
// copying out of a mapping of the file, which a container that other programs may write and cut
// cannot use safely (a read past a cut faults). Encrypted reads spend most of their time
// decrypting; their checksum comes with the decryption. Reads from the disk go as fast as the
// system reads ahead, as for the peer. The container file is cached in as large blocks as the
// peer's: its pages are written in runs of up to 2 MB, and the same bytes written again with 4 MB
// writes read no faster.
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

constexpr size_t kChunk = 1 << 20;  // bytes per write and read call of the container and the peer
constexpr size_t kPageData = 4064;  // dfmNormal page data size
// The encrypted peer transfers whole pages per call, so that every page it decrypts lies in one
// buffer: 258 pages, 64 bytes short of kChunk.
constexpr size_t kPeerCipherChunk = kChunk / kPageData * kPageData;
constexpr int kRounds = 5;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Drops the file's (clean) pages from the page cache: the next read comes from the disk.
void DropCachedPages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0 || ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) std::abort();
  ::close(fd);
}

// Both sides write and read the same bytes through the same kind of buffer; `buffer` is allocated
// and touched once, before any timing, and shared by the two sides.
struct FileCase {
  const std::vector<uint8_t>& data;
  std::vector<uint8_t>& buffer;
  std::string containerPath, plainPath;
  std::string password;  // the container's; empty for a plain container
  std::string key;       // the peer's page key text; empty for a plain peer
};

// The peer: write() of the file in chunks, and fdatasync() before close() as the container flushes
// when it closes; with a key text, each 4064-byte page of a chunk is encrypted with a fresh cipher
// first, as the container does.
double PeerWrite(const FileCase& c) {
  const auto start = Clock::now();
  const int fd = ::open(c.plainPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) std::abort();
  const size_t chunk = c.key.empty() ? kChunk : kPeerCipherChunk;
  for (size_t at = 0; at < c.data.size(); at += chunk) {
    const size_t n = std::min(chunk, c.data.size() - at);
    const uint8_t* from = c.data.data() + at;
    if (!c.key.empty()) {
      std::memcpy(c.buffer.data(), from, n);
      for (size_t page = 0; page < n; page += kPageData)
        EncryptPageData(c.buffer.data() + page, std::min(kPageData, n - page), 1, c.key);
      from = c.buffer.data();
    }
    if (::write(fd, from, n) != ssize_t(n)) std::abort();
  }
  if (::fdatasync(fd) != 0) std::abort();
  ::close(fd);
  return Seconds(start);
}

// The peer: read() of the file in chunks, each page decrypted with a fresh cipher when keyed.
double PeerRead(const FileCase& c) {
  const auto start = Clock::now();
  const int fd = ::open(c.plainPath.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  const size_t chunk = c.key.empty() ? kChunk : kPeerCipherChunk;
  for (size_t at = 0; at < c.data.size(); at += chunk) {
    const size_t n = std::min(chunk, c.data.size() - at);
    if (::read(fd, c.buffer.data(), n) != ssize_t(n)) std::abort();
    if (!c.key.empty())
      for (size_t page = 0; page < n; page += kPageData)
        DecryptPageData(c.buffer.data() + page, std::min(kPageData, n - page), 1, c.key);
  }
  ::close(fd);
  return Seconds(start);
}

// Ours: a new dfmNormal container holding the one file, written in kChunk calls; the container
// flushes its file to the disk when it closes.
double OursWrite(const FileCase& c) {
  const auto start = Clock::now();
  {
    TVSingleFileSystem container(c.containerPath, -1, -1, FileModeExtentPageCount(dfmNormal),
                                 FileModePageSize(dfmNormal), "", "", c.password, false,
                                 vsfs::kModeCreate);
    const int32_t h = container.FileOpen("big.dat", vsfs::kModeCreate);
    for (size_t at = 0; at < c.data.size(); at += kChunk) {
      const int64_t n = int64_t(std::min(kChunk, c.data.size() - at));
      if (container.FileWrite(h, c.data.data() + at, n) != n) std::abort();
    }
    container.FileClose(h);
  }
  return Seconds(start);
}

// Ours: the container opened read-only and the file read in kChunk calls. With `check`, each
// chunk is compared with the data written (not for timed reads).
double OursRead(const FileCase& c, bool check = false) {
  const auto start = Clock::now();
  {
    TVSingleFileSystem container(c.containerPath, -1, -1, 0, 0, "", "", c.password, false, 0);
    const int32_t h = container.FileOpen("big.dat", 0);
    for (size_t at = 0; at < c.data.size(); at += kChunk) {
      const int64_t n = int64_t(std::min(kChunk, c.data.size() - at));
      if (container.FileRead(h, c.buffer.data(), n) != n) std::abort();
      if (check && std::memcmp(c.buffer.data(), c.data.data() + at, size_t(n)) != 0) std::abort();
    }
    container.FileClose(h);
  }
  return Seconds(start);
}

struct Ratio {
  double ours = 0, peer = 0;  // median seconds
  double Value() const { return peer / ours; }
};

// kRounds rounds of `ours` and `peer`, the side that goes first alternating; medians.
Ratio Alternate(const std::function<double()>& ours, const std::function<double()>& peer) {
  std::vector<double> o, p;
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2 == 0) {
      o.push_back(ours());
      p.push_back(peer());
    } else {
      p.push_back(peer());
      o.push_back(ours());
    }
  }
  return {Median(o), Median(p)};
}

bool Report(const char* what, const Ratio& r, size_t bytes, double goal) {
  const bool met = r.Value() >= goal;
  std::printf("  %-34s container %7.1f MB/s, peer %7.1f MB/s, ratio %.2f (goal >= %.2f: %s)\n",
              what, double(bytes) / r.ours / 1e6, double(bytes) / r.peer / 1e6, r.Value(), goal,
              met ? "met" : "NOT met");
  return met;
}

bool RunFilePart(const Options& options, int part, bool encrypted) {
  const size_t bytes = options.megabytes * 1000 * 1000;
  std::printf(
      "(%d) a %zu MB file through %s dfmNormal container, against write()/read() of a plain "
      "file%s;\n    1 MiB per call on both sides%s, median of %d rounds, the side going first "
      "alternating\n",
      part, options.megabytes, encrypted ? "an encrypted" : "an unencrypted",
      encrypted ? " plus the same page encryption" : "",
      encrypted ? " (the peer: 258 whole pages)" : "", kRounds);
  std::vector<uint8_t> data(bytes);
  uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  std::vector<uint8_t> buffer(kChunk, 1);
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = tmp ? tmp : "/tmp";
  // The peer encrypts with a key text of the container's form: 32 key bytes and a zero.
  const FileCase c{data,
                   buffer,
                   dir + "/hintfolio-bench.edb",
                   dir + "/hintfolio-bench.bin",
                   encrypted ? "bench password" : "",
                   encrypted ? std::string(32, '\x3C') + std::string(1, '\0') : ""};

  const Ratio write = Alternate([&] { return OursWrite(c); }, [&] { return PeerWrite(c); });
  OursRead(c, true);  // what is read back is what was written (and both files are now cached)
  PeerRead(c);
  const Ratio cached = Alternate([&] { return OursRead(c); }, [&] { return PeerRead(c); });
  const Ratio cold = Alternate(
      [&] {
        DropCachedPages(c.containerPath);
        return OursRead(c);
      },
      [&] {
        DropCachedPages(c.plainPath);
        return PeerRead(c);
      });
  ::unlink(c.containerPath.c_str());
  ::unlink(c.plainPath.c_str());

  bool met = Report("write, until on the disk:", write, bytes, encrypted ? 0.7 : 0.8);
  met = Report("read, both files in the page cache:", cached, bytes, 0.8) && met;
  met = Report("read, both files read from disk:", cold, bytes, 0.8) && met;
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
