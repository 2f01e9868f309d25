// The carryless range coder under the PPMd blocks of blob compression levels 2 and 3.
//
// Both sides keep a 32-bit `low` and `range` that wrap. A symbol with cumulative frequencies
// [lowCount, highCount) out of `scale` narrows the range to range / scale * (highCount - lowCount);
// in a context with one symbol the division is a shift by 14 (scale 2^14). After each coded symbol
// and each escape the coder shifts out the top byte of `low` while the top bytes of low and
// low + range agree, or while the range is below 2^15 (which first clips the range to the next
// 2^15 boundary of low, the "carryless" step). The encoder starts writing nothing and ends with the
// four bytes of low, most significant first; the decoder starts by reading four bytes into `code`.
//
// Used only by PpmdModel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hf {

inline constexpr uint32_t kPpmdTop = uint32_t(1) << 24;
inline constexpr uint32_t kPpmdBottom = uint32_t(1) << 15;
inline constexpr int kPpmdBinShift = 14;

class PpmdRangeEncoder {
 public:
  explicit PpmdRangeEncoder(std::vector<uint8_t>& out) : out_(out) {}

  void Encode(uint32_t lowCount, uint32_t highCount, uint32_t scale) {
    range_ /= scale;
    low_ += lowCount * range_;
    range_ *= highCount - lowCount;
    Normalize();
  }
  void EncodeBinary(uint32_t lowCount, uint32_t highCount) {
    range_ >>= kPpmdBinShift;
    low_ += lowCount * range_;
    range_ *= highCount - lowCount;
    Normalize();
  }
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      out_.push_back(uint8_t(low_ >> 24));
      low_ <<= 8;
    }
  }

 private:
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kPpmdTop) {
        if (range_ >= kPpmdBottom) break;
        range_ = (0u - low_) & (kPpmdBottom - 1);
      }
      out_.push_back(uint8_t(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }

  std::vector<uint8_t>& out_;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
};

// Decodes from a bounded buffer. Reading past its end marks the stream damaged (the bytes read
// there count as zero), so a decoder never looks outside its input.
class PpmdRangeDecoder {
 public:
  PpmdRangeDecoder(const uint8_t* begin, const uint8_t* end) : p_(begin), end_(end) {
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | NextByte();
  }

  // The cumulative count the next symbol falls on, for a context of total `scale`; returns a value
  // >= scale when the stream cannot be a valid one here.
  uint32_t GetCount(uint32_t scale) {
    range_ /= scale;
    if (range_ == 0) return scale;
    return (code_ - low_) / range_;
  }
  // Narrows the range to a context of total `scale` without finding the count: Below() then
  // tells which symbol is next. Returns false when the stream cannot be a valid one here.
  bool SetScale(uint32_t scale) {
    range_ /= scale;
    return range_ != 0 && code_ - low_ < scale * range_;
  }
  // After SetScale: whether the next symbol's cumulative count is below `highCount`, that is
  // (code - low) / range < highCount, compared as code - low < highCount x range (never above the
  // range before SetScale, so it does not wrap).
  bool Below(uint32_t highCount) const { return code_ - low_ < highCount * range_; }
  // In a context with one symbol (scale 2^14): 1 when the next symbol is that symbol, whose
  // interval is [0, prob); 0 for the escape, [prob, 2^14); -1 when the stream cannot be a valid
  // one here. Compares with prob x range rather than dividing.
  int DecodeBinary(uint32_t prob) {
    range_ >>= kPpmdBinShift;
    const uint32_t offset = code_ - low_;
    if (offset < prob * range_) return 1;
    return offset < (uint32_t(1) << kPpmdBinShift) * range_ ? 0 : -1;
  }
  // Takes the symbol [lowCount, highCount) found with GetCount / DecodeBinary off the stream.
  void Remove(uint32_t lowCount, uint32_t highCount) {
    low_ += lowCount * range_;
    range_ *= highCount - lowCount;
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kPpmdTop) {
        if (range_ >= kPpmdBottom) break;
        range_ = (0u - low_) & (kPpmdBottom - 1);
      }
      code_ = (code_ << 8) | NextByte();
      range_ <<= 8;
      low_ <<= 8;
    }
  }

  bool overrun() const { return overrun_; }
  size_t remaining() const { return size_t(end_ - p_); }

 private:
  uint8_t NextByte() {
    if (p_ < end_) return *p_++;
    overrun_ = true;
    return 0;
  }

  const uint8_t* p_;
  const uint8_t* end_;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint32_t code_ = 0;
  bool overrun_ = false;
};

}  // namespace hf
