// The bytes of a relational table's index file T.idx (little-endian, file offsets):
//
//   0    int32   change stamp of the table when the file was written
//   4    int32   number of index headers that follow (temporary indexes are never written)
//   8    double  format version of the table
//   16   ...     the index headers, each:
//                  name             length-prefixed, in a 256-byte slot (21 in tables of the old
//                                   layout, format 4.49 and older)
//                  field count      int32, at least 1
//                  field numbers    int32 each; -1 stands for the record id
//                  ascending bits   (field count + 7) div 8 bytes, bit i set: key field i ascends
//                  case bits        as many bytes, bit i set: key field i ignores case
//                  all-case byte    nonzero: every string key field ignores case
//                  all-desc byte    nonzero: every key field descends (the record id excepted)
//                  options byte     TIndexOptions bits; absent in tables of format 2.2 and older
//   then         the index arrays in header order, record count x int32 each
//
// docs/formats/vaulttable-index.md has the worked example. Plain functions over bytes; the index
// unit (VTblIndex.h) calls them. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hf {

// TIndexOptions as the options byte holds them. A namespace of their own: the flat-file engine's
// index option bits have other values.
namespace vtbl_ix {
inline constexpr uint8_t kPrimary = 1;
inline constexpr uint8_t kUnique = 2;
inline constexpr uint8_t kDescending = 4;
inline constexpr uint8_t kCaseInsensitive = 8;
inline constexpr uint8_t kExpression = 16;
inline constexpr uint8_t kNonMaintained = 32;
}  // namespace vtbl_ix

// The field number that stands for the record id in a key.
inline constexpr int32_t kRecordIdFieldNo = -1;

// One index of a table. The bit bytes are kept as read, so a file loaded and saved again keeps
// its bytes.
struct IndexHeaderType {
  std::string name;
  std::vector<int32_t> fieldNumbers;
  std::vector<uint8_t> ascendingBits;
  std::vector<uint8_t> caseInsensitiveBits;
  uint8_t allCaseInsensitive = 0;
  uint8_t allDescending = 0;
  uint8_t options = 0;

  // Sizes the bit bytes for `fieldCount` fields: every field ascending, none ignoring case.
  void SetFieldCount(int32_t fieldCount);
  int32_t FieldCount() const { return int32_t(fieldNumbers.size()); }
  bool Ascending(int32_t i) const;
  bool CaseInsensitive(int32_t i) const;
  void SetAscending(int32_t i, bool on);
  void SetCaseInsensitive(int32_t i, bool on);
};

// Where an index file's layout differs between table formats.
struct VTblIndexFileLayout {
  int32_t nameSlot = 256;
  bool optionsByte = true;
};
// `oldLayout`: the table keeps 21-byte name slots; `version`: the table's format version.
VTblIndexFileLayout IndexFileLayout(bool oldLayout, double version);

inline constexpr int32_t kIndexFileHeadSize = 16;

struct VTblIndexFileHead {
  int32_t changeStamp = 0;
  int32_t indexCount = 0;
  double version = 0;
};
// Requires: `out` holds kIndexFileHeadSize bytes.
void EncodeIndexFileHead(const VTblIndexFileHead& head, uint8_t* out);
// Requires: `in` holds kIndexFileHeadSize bytes.
VTblIndexFileHead DecodeIndexFileHead(const uint8_t* in);

// Appends the header's bytes. A name longer than the slot is cut to it.
void EncodeIndexHeader(const IndexHeaderType& header, const VTblIndexFileLayout& layout,
                       std::vector<uint8_t>& out);
// Reads one header at `pos` and moves `pos` past it. False, with `pos` unspecified, when a part
// lies beyond the bytes or the field count is not in 1 .. maxFieldCount.
bool DecodeIndexHeader(std::span<const uint8_t> bytes, size_t& pos,
                       const VTblIndexFileLayout& layout, int64_t maxFieldCount,
                       IndexHeaderType& header);

// The first entry of an index array that does not belong to a permutation of the record numbers
// 0 .. count - 1 (a number outside them, or one an earlier entry holds); -1 when the array is
// one. Requires: records.size() == count.
int32_t FirstNonPermutationEntry(std::span<const int32_t> records, int32_t count);

}  // namespace hf
