/*
 * Orders raw record bytes by an index's key fields, and builds and compares the short key prefixes
 * that index nodes store. A record keeps each field's flag byte at the field's number and its
 * value at its offset. CompareValue compares one field, CompareFields runs an index's key fields,
 * and Compare breaks ties with index 0's fields. MakePrefixPlan fixes which leading key fields go
 * into an index's prefix; MakePrefix fills that layout from a record, and ComparePrefix compares a
 * record with a stored prefix, answering 0 when the prefix cannot decide.
 */
#include "minitable/KeyOrder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "minitable/usMiniTbConst.h"
#include "platform/ByteOrder.h"

namespace hf {

namespace {

int Sign(int64_t d) {
  return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

uint8_t Fold(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? uint8_t(c - ('a' - 'A')) : c;
}

// Zero-terminated texts over at most n characters, unsigned bytes.
int CompareText(const uint8_t* a, const uint8_t* b, int n, bool caseInsensitive) {
  // Stops at the first difference or at a zero byte in both texts; case-insensitively, 'abX'
  // against 'ABY' differs at index 2 and gives -1.
  for (int i = 0; i < n; ++i) {
    uint8_t ca = a[i], cb = b[i];
    if (caseInsensitive) {
      ca = Fold(ca);
      cb = Fold(cb);
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

// A difference too small for a 6-byte real counts as equal; so does one that is not a number.
int CompareDoubles(double a, double b) {
  double d = a - b;
  if (std::isnan(d) || std::fabs(d) < kReal48Min) return 0;
  return d < 0 ? -1 : 1;
}

bool IsFloatType(char t) {
  return t == kMtCurrency || t == kMtDateTime || t == kMtFloat;
}
bool IsIntType(char t) {
  return t == kMtInteger || t == kMtAutoInc;
}

// One present-or-null value of field f, without negation.
int CompareValue(const MtFieldDesc& f, const uint8_t* s, const uint8_t* t, bool caseInsensitive,
                 int partialLen) {
  int fs = s[f.number], ft = t[f.number];
  // If either flag byte is not the present flag, the numeric difference of the flags alone
  // decides, whatever the value bytes hold.
  if (fs != kMtFlagPresent || ft != kMtFlagPresent) return fs - ft;
  const uint8_t* a = s + f.offset;
  const uint8_t* b = t + f.offset;
  switch (f.type) {
    case kMtBoolean:
      return a[0] < b[0] ? -1 : (a[0] > b[0] ? 1 : 0);
    case kMtCurrency:
    case kMtDateTime:
    case kMtFloat:
      return CompareDoubles(GetF64(a), GetF64(b));
    case kMtReal:
      return CompareDoubles(Real48ToDouble(a), Real48ToDouble(b));
    case kMtInteger:
    case kMtAutoInc:
      // Subtracting in 64 bits cannot overflow: 2147483647 - (-2147483648) is 4294967295 there,
      // which Sign turns into 1.
      return Sign(int64_t(GetI32(a)) - int64_t(GetI32(b)));
    case kMtString: {
      // At most size - 1 characters are compared, and a positive partialLen shortens that further;
      // 0 keeps the full length.
      int n = f.size - 1;
      if (partialLen > 0) n = std::min(n, partialLen);
      return CompareText(a, b, n, caseInsensitive);
    }
    default:
      throw EMiniTbDBError(kSmtTableOpError);
  }
}

}  // namespace

// Takes index x's key fields in order, then index 0's, while fewer than 3 segments are placed and
// the kIdxPrefixSize bytes are not used up. Each segment's offset is the number of bytes used
// before it.
std::vector<MtPrefixSegment> MakePrefixPlan(const MtTableDef& def, int x) {
  std::vector<MtPrefixSegment> plan;
  int used = 0;
  auto walk = [&](const MtIndexDesc& idx) {
    for (int k = 0; k < idx.keyCount; ++k) {
      if (plan.size() >= 3 || used >= kIdxPrefixSize) return false;
      const MtFieldDesc& f = def.fields[idx.keyFields[k]];
      int len;
      // A string takes its full size or whatever room is left. Any other type must fit whole;
      // otherwise the walk stops and index 0's fields are not appended.
      if (f.type == kMtString) {
        len = std::min<int>(f.size, kIdxPrefixSize - used);
      } else {
        if (f.size > kIdxPrefixSize - used) return false;
        len = f.size;
      }
      plan.push_back({int16_t(f.number), int16_t(len), int16_t(used)});
      used += len;
    }
    return true;
  };
  // Index 0's fields follow only when all of index x's fields fitted, which ComparePrefix relies
  // on when it assigns segments past keyCount to index 0.
  if (walk(def.indexes[x])) walk(def.indexes[0]);
  return plan;
}

void BuildPrefixPlans(MtTableDef& def) {
  for (int x = 0; x < int(def.indexes.size()); ++x)
    def.indexes[x].prefixPlan = MakePrefixPlan(def, x);
}

// Compares the key fields in the index's order, with case folding taken from the index's flag; the
// first nonzero result is negated for a descending index.
int KeyOrder::CompareFields(int owner, const uint8_t* s, const uint8_t* t) const {
  const MtIndexDesc& idx = def_.indexes[owner];
  for (int k = 0; k < idx.keyCount; ++k) {
    int r = CompareValue(def_.fields[idx.keyFields[k]], s, t, idx.IsCaseInsensitive(), 0);
    if (r != 0) return idx.IsDescending() ? -r : r;
  }
  return 0;
}

int KeyOrder::Compare(int x, const uint8_t* s, const uint8_t* t) const {
  int r = CompareFields(x, s, t);
  // Ties on index x's fields fall through to index 0's fields.
  return r != 0 ? r : CompareFields(0, s, t);
}

int KeyOrder::CompareOwn(int x, const uint8_t* s, const uint8_t* t) const {
  return CompareFields(x, s, t);
}

int KeyOrder::CompareField(int field, const uint8_t* s, const uint8_t* t, bool caseInsensitive,
                           int partialLen) const {
  return CompareValue(def_.fields[field], s, t, caseInsensitive, partialLen);
}

KeyPrefix KeyOrder::MakePrefix(int x, const uint8_t* rec) const {
  KeyPrefix p{};
  for (const MtPrefixSegment& seg : def_.indexes[x].prefixPlan) {
    const MtFieldDesc& f = def_.fields[seg.field];
    // A null field leaves its segment as zero bytes, which ComparePrefix reads as null or empty.
    if (rec[f.number] != kMtFlagPresent) continue;  // null: zero bytes
    uint8_t* d = p.data() + seg.offset;
    std::memcpy(d, rec + f.offset, size_t(seg.length));
    if (f.type == kMtString) {
      uint8_t* end = std::find(d, d + seg.length, uint8_t(0));
      // Bytes after the text's end are zeroed, so leftover bytes past the terminator never reach
      // the prefix.
      std::fill(end, d + seg.length, uint8_t(0));
    } else if (IsIntType(f.type)) {
      // Flips the top bit that GetU32 reads as 0x80000000, which ComparePrefix undoes with raw ^
      // 0x80000000; a stored -2^31 therefore becomes all zeros, the same as null.
      d[3] ^= 0x80;
    } else if (IsFloatType(f.type)) {
      // A present zero has byte 7 set, so it never reads as the all-zero segment that
      // ComparePrefix takes for null.
      if (GetF64(rec + f.offset) == 0.0) d[7] = 0x80;
    }
  }
  return p;
}

int KeyOrder::ComparePrefix(int x, const uint8_t* s, const KeyPrefix& prefix) const {
  const MtIndexDesc& idx = def_.indexes[x];
  const auto& plan = idx.prefixPlan;
  for (size_t k = 0; k < plan.size(); ++k) {
    const MtPrefixSegment& seg = plan[k];
    // Segments after index x's own key fields belong to index 0, whose case and direction flags
    // then apply.
    const MtIndexDesc& owner = int(k) < idx.keyCount ? idx : def_.indexes[0];
    const MtFieldDesc& f = def_.fields[seg.field];
    const uint8_t* sv = s + f.offset;
    const uint8_t* pv = prefix.data() + seg.offset;
    const int flag = s[f.number];
    // A flag byte other than null, present or sentinel leaves the decision to the full record.
    if (flag != kMtFlagNull && flag != kMtFlagPresent && flag != kMtFlagSentinel) return 0;
    int r = 0;
    if (flag == kMtFlagSentinel) {
      r = 1;
    } else if (f.type == kMtString) {
      const int sFirst = flag == kMtFlagNull ? 0 : sv[0];
      if (sFirst == 0 || pv[0] == 0) {
        // Null and the empty text look alike in a prefix: only a difference decides.
        r = sFirst - int(pv[0]);
        if (r == 0) return 0;
      } else {
        r = CompareText(sv, pv, std::min<int>(seg.length, f.size - 1), owner.IsCaseInsensitive());
        // A cut-short segment that compares equal says nothing about the rest of the text, so 0
        // defers to the record.
        if (r == 0 && seg.length < f.size) return 0;  // equal as far as the prefix reaches
      }
    } else if (IsFloatType(f.type)) {
      const bool segNull = GetF64(pv) == 0.0 && pv[7] == 0;
      const bool sNull = flag == kMtFlagNull;
      // A null segment with a present record gives 1, a present segment with a null record gives
      // -1, and both null gives 0.
      if (segNull || sNull)
        r = int(segNull) - int(sNull);
      else
        r = CompareDoubles(GetF64(sv), GetF64(pv));
    } else if (IsIntType(f.type)) {
      const uint32_t raw = GetU32(pv);
      if (raw == 0) return 0;  // null, or the value -2^31: the record decides
      // A null record sorts before a nonzero segment.
      if (flag == kMtFlagNull)
        r = -1;
      else
        r = Sign(int64_t(GetI32(sv)) - int64_t(int32_t(raw ^ 0x80000000u)));
    } else {
      return 0;  // no prefix decision for this type
    }
    // Descending owners negate the result; a 0 after every segment leaves the decision to the
    // records.
    if (r != 0) return owner.IsDescending() ? -r : r;
  }
  return 0;
}

void KeyOrder::MakeSentinelKey(int x, uint8_t* buf, bool highEnd) const {
  // Zeroes a whole record buffer and sets only the key fields' flag bytes. Index x is marked after
  // index 0, so on a shared field index x's choice wins.
  std::memset(buf, 0, size_t(def_.recordSize));
  auto mark = [&](const MtIndexDesc& idx) {
    const bool last = highEnd != idx.IsDescending();  // sorts after every value
    for (int k = 0; k < idx.keyCount; ++k)
      buf[def_.fields[idx.keyFields[k]].number] = last ? kMtFlagSentinel : kMtFlagNull;
  };
  mark(def_.indexes[0]);
  mark(def_.indexes[x]);
}

}  // namespace hf
