/*
 * Converts the parts of an index file to and from bytes: the 16-byte head, each index header, and
 * a check on a loaded array. The bit helpers back the header's ascending and case-insensitive
 * flags. Encoding appends to a growing buffer. Decoding walks a span with a position the caller
 * keeps from one header to the next, so headers are read in file order. The name slot width and
 * whether the options byte exists come from IndexFileLayout, and a file reads back only when both
 * directions get the same layout.
 */
#include "vaulttable/VTblIndexFile.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteOrder.h"

namespace hf {

namespace {

// Name slot widths in bytes, counting the length byte, so a name keeps at most slot minus one
// characters.
constexpr int32_t kNewNameSlot = 256;
constexpr int32_t kOldNameSlot = 21;
// Tables of this format and older have no options byte in their index headers.
constexpr double kLastVersionWithoutOptions = 2.2;

// One bit per field, rounded up to whole bytes: 1 to 8 fields take 1 byte, 9 fields take 2.
size_t BitBytes(size_t fieldCount) {
  return (fieldCount + 7) / 8;
}

// Bit i is bit i % 8 of byte i / 8. A position outside the bytes reads as clear, so a header with
// short bit vectors still answers.
bool Bit(const std::vector<uint8_t>& bits, int32_t i) {
  return i >= 0 && size_t(i / 8) < bits.size() && (bits[size_t(i / 8)] & (1u << (i % 8))) != 0;
}

// A position outside the bytes is ignored rather than growing the vector, so SetFieldCount must
// size the bytes first.
void SetBit(std::vector<uint8_t>& bits, int32_t i, bool on) {
  if (i < 0 || size_t(i / 8) >= bits.size()) return;
  const uint8_t mask = uint8_t(1u << (i % 8));
  bits[size_t(i / 8)] =
      on ? uint8_t(bits[size_t(i / 8)] | mask) : uint8_t(bits[size_t(i / 8)] & ~mask);
}

}  // namespace

// A negative count gives an empty header. Both bit blocks start clear, then every field's
// ascending bit is set.
void IndexHeaderType::SetFieldCount(int32_t fieldCount) {
  fieldNumbers.assign(size_t(std::max(fieldCount, 0)), 0);
  ascendingBits.assign(BitBytes(fieldNumbers.size()), 0);
  caseInsensitiveBits.assign(BitBytes(fieldNumbers.size()), 0);
  for (int32_t i = 0; i < fieldCount; ++i) SetAscending(i, true);
}

bool IndexHeaderType::Ascending(int32_t i) const {
  return Bit(ascendingBits, i);
}
bool IndexHeaderType::CaseInsensitive(int32_t i) const {
  return Bit(caseInsensitiveBits, i);
}
void IndexHeaderType::SetAscending(int32_t i, bool on) {
  SetBit(ascendingBits, i, on);
}
void IndexHeaderType::SetCaseInsensitive(int32_t i, bool on) {
  SetBit(caseInsensitiveBits, i, on);
}

// The small epsilon keeps a version stored as 2.2 on the no-options side even with rounding in the
// double: 2.2 gives false, 2.21 gives true.
VTblIndexFileLayout IndexFileLayout(bool oldLayout, double version) {
  return VTblIndexFileLayout{oldLayout ? kOldNameSlot : kNewNameSlot,
                             version > kLastVersionWithoutOptions + 1e-9};
}

void EncodeIndexFileHead(const VTblIndexFileHead& head, uint8_t* out) {
  PutI32(out, head.changeStamp);
  PutI32(out + 4, head.indexCount);
  PutF64(out + 8, head.version);
}

VTblIndexFileHead DecodeIndexFileHead(const uint8_t* in) {
  return VTblIndexFileHead{GetI32(in), GetI32(in + 4), GetF64(in + 8)};
}

void EncodeIndexHeader(const IndexHeaderType& header, const VTblIndexFileLayout& layout,
                       std::vector<uint8_t>& out) {
  // The buffer grows once to the header's full size, and resize zero-fills the unused part of the
  // name slot. For 3 fields in a 256-byte slot with options: 256 + 4 + 12 + 2 + 2 + 1 = 277 bytes.
  const size_t at = out.size();
  const size_t count = header.fieldNumbers.size();
  const size_t bits = BitBytes(count);
  out.resize(at + size_t(layout.nameSlot) + 4 + 4 * count + 2 * bits + 2 +
             (layout.optionsByte ? 1 : 0));
  uint8_t* p = out.data() + at;
  // The length byte leaves slot - 1 bytes for text, so a 21-byte slot keeps at most 20 characters.
  const size_t length = std::min(header.name.size(), size_t(layout.nameSlot - 1));
  p[0] = uint8_t(length);
  std::memcpy(p + 1, header.name.data(), length);
  p += layout.nameSlot;
  PutI32(p, int32_t(count));
  p += 4;
  for (int32_t number : header.fieldNumbers) {
    PutI32(p, number);
    p += 4;
  }
  // At most `bits` bytes are copied from each vector; if a vector is shorter, the remaining bytes
  // stay zero from the resize.
  for (const std::vector<uint8_t>* v : {&header.ascendingBits, &header.caseInsensitiveBits}) {
    std::memcpy(p, v->data(), std::min(v->size(), bits));
    p += bits;
  }
  *p++ = header.allCaseInsensitive;
  *p++ = header.allDescending;
  if (layout.optionsByte) *p = header.options;
}

bool DecodeIndexHeader(std::span<const uint8_t> bytes, size_t& pos,
                       const VTblIndexFileLayout& layout, int64_t maxFieldCount,
                       IndexHeaderType& header) {
  // Returns the next n bytes and advances pos, or returns null without moving it. The first test
  // also covers a pos already past the end, which would make the unsigned subtraction wrap.
  const auto take = [&bytes, &pos](size_t n) -> const uint8_t* {
    if (pos > bytes.size() || bytes.size() - pos < n) return nullptr;
    const uint8_t* p = bytes.data() + pos;
    pos += n;
    return p;
  };
  const uint8_t* name = take(size_t(layout.nameSlot));
  const uint8_t* countBytes = take(4);
  if (!name || !countBytes) return false;
  const int32_t count = GetI32(countBytes);
  // The count is checked before any size is computed from it, so a damaged count cannot request a
  // huge block; zero fields are refused too.
  if (count < 1 || count > maxFieldCount) return false;
  const size_t bits = BitBytes(size_t(count));
  const uint8_t* numbers = take(4 * size_t(count));
  // Each part is taken only when the one before it was, so a missing part makes every later
  // pointer null and the single check below catches it.
  const uint8_t* ascending = numbers ? take(bits) : nullptr;
  const uint8_t* caseBits = ascending ? take(bits) : nullptr;
  const uint8_t* flags = caseBits ? take(2) : nullptr;
  const uint8_t* options = flags && layout.optionsByte ? take(1) : nullptr;
  if (!flags || (layout.optionsByte && !options)) return false;

  // A length byte larger than the slot allows is cut to slot minus one, so the read stays inside
  // the slot.
  header.name.assign(reinterpret_cast<const char*>(name + 1),
                     std::min<size_t>(name[0], size_t(layout.nameSlot - 1)));
  header.fieldNumbers.resize(size_t(count));
  for (int32_t i = 0; i < count; ++i) header.fieldNumbers[size_t(i)] = GetI32(numbers + 4 * i);
  header.ascendingBits.assign(ascending, ascending + bits);
  header.caseInsensitiveBits.assign(caseBits, caseBits + bits);
  header.allCaseInsensitive = flags[0];
  header.allDescending = flags[1];
  header.options = options ? *options : 0;
  return true;
}

// Each record number is marked when met; an entry outside 0 .. count - 1, or one already marked,
// is the first bad position. For count 3, the array 2, 0, 2 gives 2 and the array 2, 0, 1 gives
// -1.
int32_t FirstNonPermutationEntry(std::span<const int32_t> records, int32_t count) {
  std::vector<uint8_t> seen(size_t(std::max(count, 0)), 0);
  for (size_t k = 0; k < records.size(); ++k) {
    const int32_t n = records[k];
    if (n < 0 || n >= count || seen[size_t(n)]) return int32_t(k);
    seen[size_t(n)] = 1;
  }
  return -1;
}

}  // namespace hf
