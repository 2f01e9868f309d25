// The level 1 (zlib) blob decoder; input as in BlobFuzzCommon.h.
#include "BlobFuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hf::fuzz::DecompressBlob(data, size, hf::clFastest, size_t(4) << 20);
  return 0;
}
