// The key order of the flat-file table engine: how two records compare in an index, and the 12-byte
// key prefixes that the large index layout keeps beside every entry.
//
// The key of a record in index X is X's key fields followed by index 0's key fields, so index 0's
// key breaks every tie and two records with equal index-0 keys are duplicates. The tie-break fields
// compare with index 0's own options (direction and case), so that every index orders duplicates
// exactly as index 0 does. Comparing field by field, the first difference decides:
//   - presence flags first: when either is not 1 their difference decides (null 0 sorts before
//   every
//     value, the search sentinel 2 after every value); two nulls are equal and the next field
//     decides;
//   - B: first value byte, unsigned; C, D, F: the sign of the difference of the doubles, a
//     difference below 2^-128 (too small for a 6-byte real) counting as equal; R: the same after
//     converting both 6-byte reals; I, A: the exact sign of the difference of the int32 values;
//     S: the zero-terminated texts byte by byte, unsigned, over at most size - 1 characters, a to z
//     folded to upper case when the owning index is case-insensitive;
//   - any other type in a key raises EMiniTbDBError "Internal error in table operations";
//   - the result is negated when the owning index is descending.
//
// A prefix comparison never contradicts the full one: it either decides as the full comparison
// would or returns 0, and then the stored record is read. Segments of R and B fields, and integer
// segments that read 0 (null, or the value -2^31), decide nothing.
//
// The engine owns one KeyOrder per open table; the indexes and the record engine share it.
#pragma once

#include <cstdint>
#include <vector>

#include "minitable/usMiniTbComm.h"
#include "minitable/usMiniTbIdx.h"

namespace hf {

// The prefix plan of index x: at most 3 segments over x's key fields and then index 0's key fields.
// A string field takes min(size, 12 - used) bytes, any other field its whole size when it fits,
// else the plan ends; it also ends after 3 segments or 12 bytes.
std::vector<MtPrefixSegment> MakePrefixPlan(const MtTableDef& def, int x);
// Fills every index's prefixPlan (the table's open does this once).
void BuildPrefixPlans(MtTableDef& def);

class KeyOrder {
 public:
  // Keeps a reference: def must outlive this object, and its prefix plans must be built.
  explicit KeyOrder(const MtTableDef& def) : def_(def) {}
  const MtTableDef& Def() const { return def_; }

  // Search record s against stored record t in index x, with the tie-break: < 0, 0, > 0.
  int Compare(int x, const uint8_t* s, const uint8_t* t) const;
  // Index x's own key fields only (no tie-break).
  int CompareOwn(int x, const uint8_t* s, const uint8_t* t) const;
  // One field, without descending negation; for strings over partialLen characters when > 0
  // (record matching of Locate).
  int CompareField(int field, const uint8_t* s, const uint8_t* t, bool caseInsensitive,
                   int partialLen = 0) const;

  // The 12-byte key prefix of record `rec` in index x: segment bytes copied from the values, null
  // fields as zeros, integers with the top bit inverted, a 0.0 double with 0x80 in its eighth byte,
  // text bytes after the terminator as zeros; bytes outside the segments are zero.
  KeyPrefix MakePrefix(int x, const uint8_t* rec) const;
  // Search record s against a stored prefix in index x: the decision, or 0 for none.
  int ComparePrefix(int x, const uint8_t* s, const KeyPrefix& prefix) const;

  // Fills `buf` (R bytes) as the low-end (or high-end) sentinel key of index x: value bytes zero,
  // the presence flags of x's and index 0's key fields 0 or 2 so that the key sorts before (after)
  // every record, each index by its own direction (x's own fields decide first).
  void MakeSentinelKey(int x, uint8_t* buf, bool highEnd) const;

 private:
  int CompareFields(int owner, const uint8_t* s, const uint8_t* t) const;
  const MtTableDef& def_;
};

}  // namespace hf
