/*
 * Stream positions are byte offsets that Seek moves. TStream builds Size, ReadAll and WriteAll
 * from Read, Write and Seek alone, and TMemoryStream supplies those over a growable byte vector.
 */
#include "dataset/Stream.h"

#include <algorithm>
#include <cstring>

namespace hf {

int64_t TStream::Size() {
  // Size moves the position to the end to learn it, then puts it back, so callers keep their
  // place.
  int64_t pos = Seek(0, soCurrent);
  int64_t end = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return end;
}

std::string TStream::ReadAll() {
  Seek(0, soBeginning);
  std::string out;
  char buf[4096];
  for (;;) {
    int64_t n = Read(buf, sizeof buf);
    // A read of zero bytes ends the loop, so the content is read in 4096-byte chunks until the
    // end.
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

void TStream::WriteAll(const std::string& bytes) {
  Seek(0, soBeginning);
  Write(bytes.data(), int64_t(bytes.size()));
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || pos_ >= int64_t(data_.size())) return 0;
  int64_t n = std::min<int64_t>(count, int64_t(data_.size()) - pos_);
  std::memcpy(buffer, data_.data() + pos_, size_t(n));
  pos_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Writing past the end grows the vector, and resize zero-fills any gap: with 4 bytes, Seek(10)
  // then a 2-byte write gives 12 bytes, and bytes 4 to 9 are zero.
  if (pos_ + count > int64_t(data_.size())) data_.resize(size_t(pos_ + count));
  std::memcpy(data_.data() + pos_, buffer, size_t(count));
  pos_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : int64_t(data_.size());
  // A negative target is clamped to 0, while a position past the end is allowed and only Read
  // treats it as the end.
  pos_ = std::max<int64_t>(0, base + offset);
  return pos_;
}

}  // namespace hf
