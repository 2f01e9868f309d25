// The PPMd blob decoder of levels 2 and 3: the input's first byte chooses the level (bit 0 set:
// level 3), the rest is as in BlobFuzzCommon.h.
#include "BlobFuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  hf::fuzz::DecompressBlob(data + 1, size - 1, (data[0] & 1) ? hf::clMax : hf::clDefault);
  return 0;
}
