// Throughput of blob compression levels 1-3 on the text inputs of the shared vectors, beside zlib's
// own compress2/uncompress at level 1 measured in the same run (the peer). Prints MB/s of plain
// bytes and each level's ratio to the peer.
//
//   compress_bench [repeat-seconds]
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "storage/VTblCompress.h"

namespace {

std::vector<uint8_t> ReadInput(const std::string& name) {
  std::ifstream f(std::string(HF_TESTDATA) + "/ppmd/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Runs `work` until `seconds` have passed (at least twice) and returns MB/s of `bytes` per run.
double Throughput(size_t bytes, double seconds, const std::function<void()>& work) {
  using Clock = std::chrono::steady_clock;
  work();  // warm up
  int runs = 0;
  auto start = Clock::now();
  double elapsed = 0;
  do {
    work();
    ++runs;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds || runs < 2);
  return double(bytes) * runs / elapsed / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  const char* inputs[] = {"walkthrough_5k.in", "repetitive_200k.in", "printable_2m.in"};
  std::printf("%-20s %-12s %10s %10s %8s %8s %8s\n", "input", "form", "comp MB/s", "dec MB/s",
              "ratio", "c/peer", "d/peer");
  for (const char* name : inputs) {
    const std::vector<uint8_t> plain = ReadInput(name);
    if (plain.empty()) {
      std::fprintf(stderr, "missing %s\n", name);
      return 1;
    }
    // The peer: zlib level 1 straight through its own API.
    std::vector<uint8_t> zbuf(compressBound(uLong(plain.size())));
    uLongf zlen = 0;
    std::vector<uint8_t> zback(plain.size());
    const double peerC = Throughput(plain.size(), seconds, [&] {
      zlen = zbuf.size();
      compress2(zbuf.data(), &zlen, plain.data(), uLong(plain.size()), 1);
    });
    const double peerD = Throughput(plain.size(), seconds, [&] {
      uLongf n = zback.size();
      uncompress(zback.data(), &n, zbuf.data(), zlen);
    });
    std::printf("%-20s %-12s %10.1f %10.1f %8.3f %8s %8s\n", name, "zlib-1 peer", peerC, peerD,
                double(zlen) / plain.size(), "1.00", "1.00");

    for (int level : {1, 2, 3}) {
      std::vector<uint8_t> stored, back;
      auto comp = [&] { hf::aaCompressBuffer(plain.data(), plain.size(), level, stored); };
      const double c = Throughput(plain.size(), seconds, comp);
      const double d = Throughput(plain.size(), seconds, [&] {
        hf::aaDecompressBuffer(stored.data(), stored.size(), level, plain.size(), back);
      });
      if (back != plain) {
        std::fprintf(stderr, "%s level %d: round trip differs\n", name, level);
        return 1;
      }
      std::printf("%-20s level %-6d %10.1f %10.1f %8.3f %8.2f %8.2f\n", name, level, c, d,
                  double(stored.size()) / plain.size(), c / peerC, d / peerD);
    }
  }
  return 0;
}
