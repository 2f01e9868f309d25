// Container benchmark. Each part measures our code and a peer in the same run and prints the
// ratio (ours / peer, higher is better) with its goal.
//
//   (1) the page cipher: encode and decode of page-sized buffers in the chaining mode, a fresh
//       cipher per page as the container makes them, against `openssl speed -evp aes-256-cbc`
//       (encryption, and decryption with -decrypt) for the same buffer size.
//
// Usage: container_bench [--seconds S] [--part N]...   (all parts by default)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/VTblCipher.h"

namespace hf {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  double seconds = 1.0;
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

}  // namespace
}  // namespace hf

int main(int argc, char** argv) {
  hf::Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      options.seconds = std::strtod(argv[++i], nullptr);
    } else if (std::strcmp(argv[i], "--part") == 0 && i + 1 < argc) {
      options.parts.push_back(std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--seconds S] [--part N]...\n", argv[0]);
      return 2;
    }
  }
  bool met = true;
  if (options.Wants(1)) met = hf::RunCipherPart(options) && met;
  std::printf("%s\n", met ? "all goals met" : "some goals not met");
  return 0;
}
