// The PPMd blob decoder of levels 2 and 3: the input's first byte chooses the level (bit 0 set:
// level 3), the rest is as in BlobFuzzCommon.h. Plain sizes are cut below 4 KiB: a damaged
// stream then stops after 4 KiB of symbols, which bounds the time one input takes under the
// sanitizers, while every part of the decoder (escapes, binary contexts, rescaling, several
// blocks in one value) is still reached. Only running out of model memory is not: that takes
// megabytes of plain text, which the decoder tests code.
#include "BlobFuzzCommon.h"
#include "SmallPages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  hf::fuzz::DecompressBlob(data + 1, size - 1, (data[0] & 1) ? hf::clMax : hf::clDefault,
                           size_t(4) << 10);
  return 0;
}
