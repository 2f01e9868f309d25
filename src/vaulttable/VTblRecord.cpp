/*
 * Lays out and handles the fixed-size records of a relational table. VTblRecordLayout places the
 * fields one after another, followed by a trailer of null flags, the record id and a check string.
 * Free functions read and write field values in a record buffer, compare records by an index key,
 * and encode or decode a record's data part. Any function given a record first requires the buffer
 * to be at least RecordSize() long. Sort keys turn the key rules of CompareRecordKeys into bytes
 * ordered by memcmp: nulls first, numbers by sign-adjusted big-endian bytes, narrow texts by
 * collation rank.
 */
#include "vaulttable/VTblRecord.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "platform/ByteOrder.h"
#include "storage/VTblCipher.h"
#include "storage/VTblStrFunc.h"
#include "vaulttable/VTblConst.h"
#include "vaulttable/VTblExcept.h"
#include "vaulttable/VTblWideCollator.h"

namespace hf {

namespace {

// Data plus trailer must fit a signed 32-bit size.
constexpr int64_t kMaxRecordSize = std::numeric_limits<int32_t>::max();

// Bytes of the types whose size does not depend on the declared size; -1 for the others.
int32_t FixedFieldSize(uint8_t code) {
  switch (TFieldType(code)) {
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftDate:
    case ftTime:
    case ftAutoInc:
      return 4;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDateTime:
    case ftLargeint:
      return 8;
    // Blob types take no bytes in the record.
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
      return 0;
    // Everything else, the text and byte types among them, is sized from its declaration.
    default:
      return -1;
  }
}

// Bytes beyond the declared size that a variable-size type adds (the terminator).
int32_t TerminatorSize(TFieldType type) {
  // A narrow string gets one terminating zero byte and a wide string two, so a declared size of 10
  // becomes 11 or 12 record bytes.
  return type == ftString ? 1 : type == ftWideString ? 2 : 0;
}

const char* SizeMessage(TFieldType type) {
  return type == ftString       ? vtbl::kIllegalStringSize
         : type == ftWideString ? vtbl::kIllegalWideStringSize
                                : vtbl::kIllegalBytesSize;
}

// Tables older than kNullFlagsVersion have a null-flag block of fixed size; later tables use one
// bit per field, so 9 fields take 2 bytes.
int32_t NullFlagsSizeFor(size_t fieldCount, double formatVersion) {
  if (formatVersion < VTblRecordLayout::kNullFlagsVersion)
    return VTblRecordLayout::kOldNullFlagsSize;
  return int32_t((fieldCount + 7) / 8);
}

// The trailer never falls below kMinTrailerSize, even when flags, id and check string add up to
// less.
int32_t TrailerSizeFor(int32_t nullFlagsSize) {
  return std::max(
      VTblRecordLayout::kMinTrailerSize,
      nullFlagsSize + VTblRecordLayout::kRecordIdSize + VTblRecordLayout::kCheckStringSize);
}

[[noreturn]] void InvalidHeader(const std::string& name) {
  throw EVTblError(std::string(vtbl::kInvalidFieldHeader) + '"' + name + '"');
}

[[noreturn]] void InvalidCast() {
  throw EVTblException(vtbl::kErrInvalidTypeCast);
}

void RequireRecord(size_t size, const VTblRecordLayout& layout) {
  if (size < size_t(layout.RecordSize())) {
    throw std::invalid_argument("record buffer shorter than the table's record size");
  }
}

int Sign(int r) {
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

template <typename T>
int CompareNumbers(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// Doubles in numeric order; a NaN (only a damaged record holds one) sorts after every number, so
// that sorting by this order stays consistent.
int CompareDoubles(double a, double b) {
  bool nanA = std::isnan(a), nanB = std::isnan(b);
  if (nanA || nanB) return nanA == nanB ? 0 : nanA ? 1 : -1;
  return CompareNumbers(a, b);
}

// The text ends at the first zero byte, or at the end of the field when there is none, so a full
// field without a terminator is still bounded.
std::string_view NarrowText(const uint8_t* p, int32_t size) {
  const char* text = reinterpret_cast<const char*>(p);
  const void* end = std::memchr(text, 0, size_t(size));
  return {text, end ? size_t(static_cast<const char*>(end) - text) : size_t(size)};
}

void WideTextInto(const uint8_t* p, int32_t size, std::u16string& text) {
  text.clear();
  // Only whole 16-bit units are read: an odd last byte is ignored, and a zero unit ends the text.
  for (int32_t i = 0; i + 1 < size; i += 2) {
    char16_t unit = char16_t(GetU16(p + i));
    if (unit == 0) break;
    text.push_back(unit);
  }
}

std::u16string WideText(const uint8_t* p, int32_t size) {
  std::u16string text;
  WideTextInto(p, size, text);
  return text;
}

// Any value whose magnitude is below one day's milliseconds counts as day zero.
bool IsDateTimeDayZero(double msecs) {
  return std::trunc(msecs / kMSecsPerDay) == 0;
}

// Booleans become 0 or 1 for integer fields; doubles are refused rather than rounded.
std::optional<int64_t> AsInteger(const VTblValue& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  return std::nullopt;
}

// Integers widen to double; booleans are not accepted for floating fields.
std::optional<double> AsFloat(const VTblValue& v) {
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* i = std::get_if<int64_t>(&v)) return double(*i);
  return std::nullopt;
}

// An out-of-range value raises the type-cast error instead of wrapping: 70000 is refused for a
// smallint.
int64_t IntegerInRange(const VTblValue& v, int64_t low, int64_t high) {
  std::optional<int64_t> i = AsInteger(v);
  if (!i || *i < low || *i > high) InvalidCast();
  return *i;
}

double FloatOf(const VTblValue& v) {
  std::optional<double> d = AsFloat(v);
  if (!d) InvalidCast();
  return *d;
}

// Compares two present values of one field; `partial` limits strings to the second text's length.
int CompareFieldValues(const uint8_t* a, const uint8_t* b, const VTblFieldHeader& field,
                       bool ignoreCase, bool partial, const VTblCollations& collations) {
  switch (field.type) {
    case ftString: {
      // A table without a narrow collation of its own compares with the default one.
      const TStrCollation& c = collations.narrow ? *collations.narrow : TStrCollation::Default();
      std::string_view ta = NarrowText(a, field.size), tb = NarrowText(b, field.size);
      if (partial) {
        // Partial compares only as many characters as the search text holds, so "Sm" compares
        // equal to "Smith".
        return Sign(ignoreCase ? c.CompareNIgnoreCase(ta, tb, tb.size())
                               : c.CompareN(ta, tb, tb.size()));
      }
      return Sign(ignoreCase ? c.CompareIgnoreCase(ta, tb) : c.Compare(ta, tb));
    }
    case ftWideString: {
      const VTblWideCollator& c = collations.wide ? *collations.wide : VTblWideCollator::Default();
      // Sorting an index compares many times: the texts are decoded into buffers kept per thread.
      thread_local std::u16string ta, tb;
      WideTextInto(a, field.size, ta);
      WideTextInto(b, field.size, tb);
      // Partial matching cuts the record's text to the search text's length; a shorter record text
      // is left whole.
      if (partial && ta.size() > tb.size()) ta.resize(tb.size());
      return c.Compare(ta, tb, ignoreCase);
    }
    case ftSmallint:
      return CompareNumbers(GetI16(a), GetI16(b));
    case ftInteger:
    case ftTime:
      return CompareNumbers(GetI32(a), GetI32(b));
    case ftWord:
      return CompareNumbers(GetU16(a), GetU16(b));
    case ftBoolean:
      // Any nonzero first byte counts as true.
      return CompareNumbers(a[0] != 0, b[0] != 0);
    case ftFloat:
    case ftCurrency:
      return CompareDoubles(GetF64(a), GetF64(b));
    case ftBCD:  // the currency form's 64-bit integer, compared as a signed number
    case ftLargeint:
      return CompareNumbers(GetI64(a), GetI64(b));
    case ftDate:
      // Day numbers below 1 compare as 1, so all such dates are equal to one another.
      return CompareNumbers(std::max(GetI32(a), 1), std::max(GetI32(b), 1));
    case ftDateTime:
      // Whole milliseconds equal means equal day and time of day.
      return CompareDoubles(std::round(GetF64(a)), std::round(GetF64(b)));
    case ftBytes:
      // Raw unsigned bytes over the whole declared size.
      return Sign(std::memcmp(a, b, size_t(field.size)));
    default:  // blob fields have no value in the record
      return 0;
  }
}

void CheckFieldNo(const VTblRecordLayout& layout, int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= layout.FieldCount()) {
    throw std::out_of_range("field number outside the table's fields");
  }
}

}  // namespace

// ----- Field types

bool IsAcceptedFieldType(uint8_t code) {
  return (code >= 1 && code <= 18 && code != 13) || code == 24 || code == 25;
}

bool IsBlobFieldType(uint8_t code) {
  return code >= 15 && code <= 18;
}

// Index keys take a subset of the accepted codes, with the blob codes left out.
bool IsIndexFieldType(uint8_t code) {
  return (code >= 1 && code <= 11) || code == 24 || code == 25;
}

bool IsStringFieldType(uint8_t code) {
  return code == 1 || code == 24;
}

// Fixed types ignore the declared size. Variable types add their terminator, and a declared size
// below 1, or one that would overflow once the terminator is added, raises the type's size
// message.
int32_t RecordFieldSize(uint8_t typeCode, int32_t declaredSize) {
  if (!IsAcceptedFieldType(typeCode)) throw EVTblError(vtbl::kUnsupportedDbType);
  int32_t fixed = FixedFieldSize(typeCode);
  if (fixed >= 0) return fixed;
  TFieldType type = TFieldType(typeCode);
  int32_t extra = TerminatorSize(type);
  if (declaredSize < 1 || declaredSize > std::numeric_limits<int32_t>::max() - extra) {
    throw EVTblError(SizeMessage(type));
  }
  return declaredSize + extra;
}

// The first auto-increment definition becomes the record id and gets no header and no record
// bytes; any later one is stored as a plain 4-byte integer.
VTblDefinedFields MakeFieldHeaders(const std::vector<VTblFieldDef>& defs) {
  VTblDefinedFields out;
  for (const VTblFieldDef& def : defs) {
    if (def.type == uint8_t(ftAutoInc)) {
      if (!out.recordIdName) {
        out.recordIdName = def.name;
        continue;
      }
      out.headers.push_back({def.name, ftInteger, 4, def.required});
      continue;
    }
    out.headers.push_back({def.name, TFieldType(def.type),
                           RecordFieldSize(def.type, def.declaredSize), def.required});
  }
  // The running data size is checked against the cap minus the current format's trailer, and the
  // field whose size crosses it names the error.
  int64_t limit = kMaxRecordSize -
                  TrailerSizeFor(NullFlagsSizeFor(out.headers.size(), vtbl::kCurrentTableVersion));
  int64_t dataSize = 0;
  for (const VTblFieldHeader& h : out.headers) {
    dataSize += h.size;
    if (dataSize > limit) throw EVTblError(SizeMessage(h.type));
  }
  return out;
}

void EncodeFieldHeader(const VTblFieldHeader& header, int32_t nameSlot, uint8_t* out) {
  // Name and required byte are written only where the bytes do not already read as them, so
  // that the rest of the name slot and a required byte other than 1 stay as read.
  const VTblFieldHeader stored = DecodeFieldHeader(out, nameSlot);
  if (stored.name != header.name) {
    size_t length = std::min(header.name.size(), size_t(std::min(nameSlot - 1, 255)));
    out[0] = uint8_t(length);
    std::memcpy(out + 1, header.name.data(), length);
  }
  // Type and size are always written: the type byte follows the name slot, and the size starts
  // three bytes after it.
  out[nameSlot] = uint8_t(header.type);
  PutI32(out + nameSlot + 3, header.size);
  if (stored.required != header.required) out[nameSlot + 7] = header.required ? 1 : 0;
}

// Mirrors EncodeFieldHeader's layout; any nonzero required byte reads as true.
VTblFieldHeader DecodeFieldHeader(const uint8_t* in, int32_t nameSlot) {
  VTblFieldHeader header;
  size_t length = std::min<size_t>(in[0], size_t(nameSlot - 1));
  header.name.assign(reinterpret_cast<const char*>(in + 1), length);
  header.type = TFieldType(in[nameSlot]);
  header.size = GetI32(in + nameSlot + 3);
  header.required = in[nameSlot + 7] != 0;
  return header;
}

// ----- Layout

VTblRecordLayout::VTblRecordLayout() : VTblRecordLayout({}, vtbl::kCurrentTableVersion) {}

// Validates every header while assigning its offset. Too many fields for the flag bytes, an
// unaccepted or auto-increment type, a fixed type with the wrong size, a variable type too small
// for one character plus terminator, or a size that breaks the cap each raise InvalidHeader naming
// that field. An integer followed by an 11-byte string gives offsets 0 and 4 and a data size of
// 15.
VTblRecordLayout::VTblRecordLayout(std::vector<VTblFieldHeader> headers, double formatVersion)
    : headers_(std::move(headers)) {
  nullFlagsSize_ = NullFlagsSizeFor(headers_.size(), formatVersion);
  // With the old fixed flag block, the first field that has no flag bit names the error.
  if (headers_.size() > size_t(nullFlagsSize_) * 8)
    InvalidHeader(headers_[size_t(nullFlagsSize_) * 8].name);
  trailerSize_ = TrailerSizeFor(nullFlagsSize_);
  int64_t dataSize = 0;
  offsets_.reserve(headers_.size());
  for (const VTblFieldHeader& h : headers_) {
    uint8_t code = uint8_t(h.type);
    if (!IsAcceptedFieldType(code) || h.type == ftAutoInc) InvalidHeader(h.name);
    int32_t fixed = FixedFieldSize(code);
    int32_t least = TerminatorSize(h.type) + 1;
    if (fixed >= 0 ? h.size != fixed : h.size < least) InvalidHeader(h.name);
    offsets_.push_back(int32_t(dataSize));
    dataSize += h.size;
    if (dataSize + trailerSize_ > kMaxRecordSize) InvalidHeader(h.name);
    if (IsBlobFieldType(code)) ++blobFieldCount_;
  }
  dataSize_ = int32_t(dataSize);
}

const VTblFieldHeader& VTblRecordLayout::Field(int field) const {
  CheckFieldNo(*this, field);
  return headers_[size_t(field)];
}

int32_t VTblRecordLayout::Offset(int field) const {
  CheckFieldNo(*this, field);
  return offsets_[size_t(field)];
}

// ----- Records and values

void InitRecord(std::span<uint8_t> record, const VTblRecordLayout& layout, uint32_t lastRecordId) {
  // Every field starts zeroed and null, with all flag bits set, including unused ones. The id is
  // one above the last id, so after id 7 the record gets 8.
  RequireRecord(record.size(), layout);
  std::fill_n(record.begin(), layout.RecordSize(), uint8_t(0));
  std::fill_n(record.begin() + layout.NullFlagsOffset(), layout.NullFlagsSize(), uint8_t(0xFF));
  PutU32(record.data() + layout.RecordIdOffset(), lastRecordId + 1);
}

uint32_t GetRecordId(std::span<const uint8_t> record, const VTblRecordLayout& layout) {
  RequireRecord(record.size(), layout);
  return GetU32(record.data() + layout.RecordIdOffset());
}

void SetRecordId(std::span<uint8_t> record, const VTblRecordLayout& layout, uint32_t id) {
  RequireRecord(record.size(), layout);
  PutU32(record.data() + layout.RecordIdOffset(), id);
}

bool NullFlag(std::span<const uint8_t> record, const VTblRecordLayout& layout, int field) {
  RequireRecord(record.size(), layout);
  CheckFieldNo(layout, field);
  // Field f's flag is bit f % 8 of byte f / 8 of the flag block: field 10 is bit 2 of the second
  // byte.
  return (record[size_t(layout.NullFlagsOffset() + field / 8)] >> (field % 8)) & 1;
}

void SetNullFlag(std::span<uint8_t> record, const VTblRecordLayout& layout, int field,
                 bool isNull) {
  RequireRecord(record.size(), layout);
  CheckFieldNo(layout, field);
  uint8_t& flags = record[size_t(layout.NullFlagsOffset() + field / 8)];
  uint8_t bit = uint8_t(1u << (field % 8));
  flags = isNull ? uint8_t(flags | bit) : uint8_t(flags & ~bit);
}

// Blob fields never read as null. Besides the flag, a date at or below day 0 and a date-time on
// day zero also read as null.
bool IsFieldNull(std::span<const uint8_t> record, const VTblRecordLayout& layout, int field) {
  const VTblFieldHeader& h = layout.Field(field);
  if (IsBlobFieldType(uint8_t(h.type))) return false;
  if (NullFlag(record, layout, field)) return true;
  const uint8_t* p = record.data() + layout.Offset(field);
  if (h.type == ftDate) return GetI32(p) <= 0;
  if (h.type == ftDateTime) return IsDateTimeDayZero(GetF64(p));
  return false;
}

// Null gives monostate. Integer types come back as int64_t, floats and date-times as double, and
// texts as std::string or std::u16string without the terminator.
VTblValue ReadField(std::span<const uint8_t> record, const VTblRecordLayout& layout, int field) {
  const VTblFieldHeader& h = layout.Field(field);
  if (IsBlobFieldType(uint8_t(h.type))) InvalidCast();
  if (IsFieldNull(record, layout, field)) return std::monostate{};
  const uint8_t* p = record.data() + layout.Offset(field);
  switch (h.type) {
    case ftString:
      return std::string(NarrowText(p, h.size));
    case ftWideString:
      return WideText(p, h.size);
    case ftSmallint:
      return int64_t(GetI16(p));
    case ftInteger:
    case ftDate:
    case ftTime:
      return int64_t(GetI32(p));
    case ftWord:
      return int64_t(GetU16(p));
    case ftBoolean:
      return p[0] != 0;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
      return GetF64(p);
    case ftBCD:
    case ftLargeint:
      return GetI64(p);
    case ftBytes:
      return std::vector<uint8_t>(p, p + h.size);
    default:
      InvalidCast();
  }
}

void WriteField(std::span<uint8_t> record, const VTblRecordLayout& layout, int field,
                const VTblValue& value) {
  const VTblFieldHeader& h = layout.Field(field);
  RequireRecord(record.size(), layout);
  if (IsBlobFieldType(uint8_t(h.type))) InvalidCast();
  uint8_t* p = record.data() + layout.Offset(field);
  bool isNull = std::holds_alternative<std::monostate>(value);
  // Built in a scratch copy first, so that a refused value leaves the record as it was.
  std::vector<uint8_t> bytes(size_t(h.size), 0);
  uint8_t* q = bytes.data();
  if (!isNull) {
    switch (h.type) {
      case ftString: {
        auto* s = std::get_if<std::string>(&value);
        if (!s) InvalidCast();
        // At most size - 1 bytes are copied, stopping at an embedded zero, which leaves room for
        // the terminator; an empty result makes the field null.
        std::string_view text =
            NarrowText(reinterpret_cast<const uint8_t*>(s->data()),
                       int32_t(std::min<size_t>(s->size(), size_t(h.size) - 1)));
        std::memcpy(q, text.data(), text.size());
        isNull = text.empty();
        break;
      }
      case ftWideString: {
        auto* s = std::get_if<std::u16string>(&value);
        if (!s) InvalidCast();
        // The length stops at an embedded zero, and n leaves one unit for the terminator. A cut
        // that would split a surrogate pair drops the high half as well. A 12-byte field holds 5
        // units.
        size_t length = std::min(s->size(), s->find(u'\0'));
        size_t n = std::min(length, size_t(h.size - 2) / 2);
        if (n < length && n > 0 && (*s)[n - 1] >= 0xD800 && (*s)[n - 1] <= 0xDBFF) --n;
        for (size_t i = 0; i < n; ++i) PutU16(q + 2 * i, uint16_t((*s)[i]));
        isNull = n == 0;
        break;
      }
      case ftSmallint:
        PutI16(q, int16_t(IntegerInRange(value, INT16_MIN, INT16_MAX)));
        break;
      case ftInteger:
        PutI32(q, int32_t(IntegerInRange(value, INT32_MIN, INT32_MAX)));
        break;
      case ftWord:
        PutU16(q, uint16_t(IntegerInRange(value, 0, UINT16_MAX)));
        break;
      case ftBoolean: {
        std::optional<int64_t> b = AsInteger(value);
        if (!b) InvalidCast();
        // Booleans are stored as a 16-bit 0 or 1.
        PutU16(q, *b != 0 ? 1 : 0);
        break;
      }
      case ftFloat:
      case ftCurrency:
        PutF64(q, FloatOf(value));
        break;
      case ftBCD:
      case ftLargeint:
        PutI64(q, IntegerInRange(value, INT64_MIN, INT64_MAX));
        break;
      case ftDate: {
        int32_t day = int32_t(IntegerInRange(value, INT32_MIN, INT32_MAX));
        PutI32(q, day);
        // Only day 0 is flagged null here; a negative day is stored as given, and IsFieldNull
        // still reads it as null.
        isNull = day == 0;
        break;
      }
      case ftTime:
        PutI32(q, int32_t(IntegerInRange(value, INT32_MIN, INT32_MAX)));
        break;
      case ftDateTime: {
        double msecs = FloatOf(value);
        PutF64(q, msecs);
        isNull = IsDateTimeDayZero(msecs);
        break;
      }
      case ftBytes: {
        auto* b = std::get_if<std::vector<uint8_t>>(&value);
        if (!b) InvalidCast();
        std::memcpy(q, b->data(), std::min(b->size(), size_t(h.size)));
        break;
      }
      default:
        InvalidCast();
    }
  }
  // A null field holds all zero bytes, and its flag is set.
  if (isNull) std::fill(bytes.begin(), bytes.end(), uint8_t(0));
  std::memcpy(p, bytes.data(), bytes.size());
  SetNullFlag(record, layout, field, isNull);
}

// ----- Dates and times

int32_t DateTimeToDayNumber(TDateTime value) {
  return DateTimeToTimeStamp(value).Date;
}

// Day numbers and TDateTime have different origins; kDateDelta converts between them.
TDateTime DayNumberToDateTime(int32_t dayNumber) {
  return double(dayNumber) - kDateDelta;
}

int32_t DateTimeToTimeMSecs(TDateTime value) {
  return DateTimeToTimeStamp(value).Time;
}

TDateTime TimeMSecsToDateTime(int32_t msecs) {
  // Milliseconds since midnight become a fraction of a day.
  return double(msecs) / kMSecsPerDay;
}

double DateTimeToRecordMSecs(TDateTime value) {
  return TimeStampToMSecs(DateTimeToTimeStamp(value));
}

std::optional<TDateTime> RecordMSecsToDateTime(double msecs) {
  TTimeStamp stamp;
  // A count that makes no valid timestamp gives no value instead of raising.
  if (!MSecsToTimeStamp(msecs, stamp)) return std::nullopt;
  return TimeStampToDateTime(stamp);
}

// ----- Key comparison

namespace {

int CompareKeyField(std::span<const uint8_t> a, std::span<const uint8_t> b,
                    const VTblRecordLayout& layout, int32_t fieldNo, bool ignoreCase, bool partial,
                    const VTblCollations& collations) {
  // Field number -1 compares the record ids as unsigned numbers.
  if (fieldNo == -1) {
    return CompareNumbers(GetU32(a.data() + layout.RecordIdOffset()),
                          GetU32(b.data() + layout.RecordIdOffset()));
  }
  bool nullA = NullFlag(a, layout, fieldNo), nullB = NullFlag(b, layout, fieldNo);
  // A null sorts before any value and two nulls are equal; values are compared only when both are
  // present.
  if (nullA || nullB) return nullA == nullB ? 0 : nullA ? -1 : 1;
  int32_t offset = layout.Offset(fieldNo);
  return CompareFieldValues(a.data() + offset, b.data() + offset, layout.Field(fieldNo), ignoreCase,
                            partial, collations);
}

}  // namespace

int CompareRecordKeys(std::span<const uint8_t> a, std::span<const uint8_t> b,
                      const VTblRecordLayout& layout, const VTblKeyDef& key,
                      const VTblCollations& collations) {
  RequireRecord(a.size(), layout);
  RequireRecord(b.size(), layout);
  // The first field that differs decides the result. A field that does not ascend, or any field
  // when allDescending is set, flips the sign, except the record id, which always ascends. Case is
  // ignored per field, or for every field with allCaseInsensitive.
  for (const VTblKeyField& f : key.fields) {
    int r = CompareKeyField(a, b, layout, f.fieldNo, f.caseInsensitive || key.allCaseInsensitive,
                            false, collations);
    if (r == 0) continue;
    bool descending = f.fieldNo != -1 && (!f.ascending || key.allDescending);
    return descending ? -r : r;
  }
  return 0;
}

// Only one field is compared, so the search record needs to hold just the searched value.
int CompareWithSearchValue(std::span<const uint8_t> record, std::span<const uint8_t> search,
                           const VTblRecordLayout& layout, int32_t fieldNo, bool caseInsensitive,
                           bool partial, const VTblCollations& collations) {
  RequireRecord(record.size(), layout);
  RequireRecord(search.size(), layout);
  return CompareKeyField(record, search, layout, fieldNo, caseInsensitive, partial, collations);
}

// ----- Sort keys

namespace {

// The byte a narrow text's character adds to a run, and the one its terminating zero adds:
// CompareRanks compares the ranks, or ignoring case the upper-case ranks of differing ones.
uint8_t TextRank(const TStrCollation& c, uint8_t ch, bool ignoreCase) {
  return ignoreCase ? c.UpperRank(c.Rank(ch)) : c.Rank(ch);
}
uint8_t TerminatorRank(const TStrCollation& c, bool ignoreCase) {
  return ignoreCase ? c.UpperRank(0) : 0;
}

// Whether no character takes the terminating zero's rank, in either case handling: then a run
// ends where its text does.
bool NarrowRunsEndThemselves(bool ignoreCase) {
  // Worked out once per process for both case handlings by scanning every nonzero character of the
  // default collation.
  static const std::array<bool, 2> ends = [] {
    const TStrCollation& c = TStrCollation::Default();
    std::array<bool, 2> result{true, true};
    for (int i = 0; i < 2; ++i)
      for (int ch = 1; ch < 256; ++ch)
        if (TextRank(c, uint8_t(ch), i == 1) == TerminatorRank(c, i == 1))
          result[size_t(i)] = false;
    return result;
  }();
  return ends[ignoreCase ? 1 : 0];
}

bool FieldKeyable(const VTblRecordLayout& layout, int32_t fieldNo, bool ignoreCase) {
  if (fieldNo == -1) return true;
  if (fieldNo < 0 || fieldNo >= layout.FieldCount()) return false;
  const TFieldType type = layout.Field(fieldNo).type;
  // Wide strings have no sort key. Narrow ones have one only when runs end themselves; otherwise a
  // character with the terminator's rank would make a text and its extension share bytes.
  if (type == ftString) return NarrowRunsEndThemselves(ignoreCase);
  return type != ftWideString && IsIndexFieldType(uint8_t(type));
}

// Most significant byte first, so memcmp orders unsigned values numerically.
void PutBigEndian(uint64_t value, int bytes, std::string& out) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(char(uint8_t(value >> (8 * i))));
}

// Doubles as CompareDoubles orders them: -0 equals 0, every NaN is one value after all numbers.
void PutDouble(double d, std::string& out) {
  // NaN encodes as all ones, above every number. Otherwise -0 becomes 0; a negative number has all
  // bits flipped and a non-negative one only its sign bit set. So 0 encodes as the top bit alone,
  // and -1 encodes below it.
  uint64_t bits = ~uint64_t(0);
  if (!std::isnan(d)) {
    if (d == 0) d = 0;
    std::memcpy(&bits, &d, sizeof bits);
    bits = (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
  }
  PutBigEndian(bits, 8, out);
}

// The run of one field; `partial` leaves a text's terminating rank out.
void AppendFieldRun(std::span<const uint8_t> record, const VTblRecordLayout& layout,
                    int32_t fieldNo, bool ignoreCase, bool partial, std::string& out) {
  if (fieldNo == -1) {
    PutBigEndian(GetU32(record.data() + layout.RecordIdOffset()), 4, out);
    return;
  }
  // A null is the single byte 0 and a present value starts with 1, so nulls sort first, as in
  // CompareKeyField.
  if (NullFlag(record, layout, fieldNo)) {
    out.push_back(0);
    return;
  }
  out.push_back(1);
  const VTblFieldHeader& field = layout.Field(fieldNo);
  const uint8_t* p = record.data() + layout.Offset(fieldNo);
  constexpr uint64_t kSign16 = uint64_t(1) << 15, kSign32 = uint64_t(1) << 31,
                     kSign64 = uint64_t(1) << 63;
  switch (field.type) {
    case ftString: {
      const TStrCollation& c = TStrCollation::Default();
      // Each character becomes its rank. Without partial, the terminator rank closes the run, so a
      // text and a longer text starting with it differ at that byte.
      for (char ch : NarrowText(p, field.size))
        out.push_back(char(TextRank(c, uint8_t(ch), ignoreCase)));
      if (!partial) out.push_back(char(TerminatorRank(c, ignoreCase)));
      break;
    }
    case ftSmallint:
      // Flipping the sign bit maps signed order onto unsigned: -1 (FFFF) becomes 7FFF, and 0
      // becomes 8000.
      PutBigEndian(GetU16(p) ^ kSign16, 2, out);
      break;
    case ftInteger:
    case ftTime:
      PutBigEndian(GetU32(p) ^ kSign32, 4, out);
      break;
    case ftWord:
      PutBigEndian(GetU16(p), 2, out);
      break;
    case ftBoolean:
      out.push_back(p[0] != 0 ? 1 : 0);
      break;
    case ftFloat:
    case ftCurrency:
      PutDouble(GetF64(p), out);
      break;
    case ftBCD:
    case ftLargeint:
      // The same sign flip as for smallints, over 64 bits.
      PutBigEndian(uint64_t(GetI64(p)) ^ kSign64, 8, out);
      break;
    case ftDate:
      // Dates below 1 encode as 1, as in the comparison.
      PutBigEndian(uint32_t(std::max(GetI32(p), 1)) ^ kSign32, 4, out);
      break;
    case ftDateTime:
      // Rounded to whole milliseconds, as in the comparison.
      PutDouble(std::round(GetF64(p)), out);
      break;
    case ftBytes:
      out.append(reinterpret_cast<const char*>(p), size_t(field.size));
      break;
    default:
      // Reached only for types FieldKeyable refuses, so SortKeyable must be checked first.
      throw std::invalid_argument("field without a sort key");
  }
}

}  // namespace

// False for an empty key as well as for any field without a run.
bool SortKeyable(const VTblRecordLayout& layout, const VTblKeyDef& key) {
  return !key.fields.empty() &&
         std::all_of(key.fields.begin(), key.fields.end(), [&](const VTblKeyField& f) {
           return FieldKeyable(layout, f.fieldNo, f.caseInsensitive || key.allCaseInsensitive);
         });
}

void AppendSortKey(std::span<const uint8_t> record, const VTblRecordLayout& layout,
                   const VTblKeyDef& key, std::string& out) {
  RequireRecord(record.size(), layout);
  for (const VTblKeyField& f : key.fields) {
    const size_t start = out.size();
    AppendFieldRun(record, layout, f.fieldNo, f.caseInsensitive || key.allCaseInsensitive, false,
                   out);
    // A descending field's run has its bytes inverted, which reverses memcmp order for that field;
    // the record id stays ascending, as in CompareRecordKeys.
    if (f.fieldNo != -1 && (!f.ascending || key.allDescending))
      for (size_t i = start; i < out.size(); ++i) out[i] = char(~uint8_t(out[i]));
  }
}

// One field's run without the descending inversion. With partial, the terminator is left out, so
// the run matches as a prefix.
std::string SearchSortKey(std::span<const uint8_t> search, const VTblRecordLayout& layout,
                          int32_t fieldNo, bool caseInsensitive, bool partial) {
  RequireRecord(search.size(), layout);
  std::string run;
  AppendFieldRun(search, layout, fieldNo, caseInsensitive, partial, run);
  return run;
}

// Bytes compare unsigned; a key that is a prefix of the other sorts first.
int CompareSortKeys(std::string_view a, std::string_view b) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// A record key that starts with the search bytes compares equal, so a partial key matches every
// text beginning with it. Only a record key shorter than the search sorts before it.
int CompareSortKeyWithSearch(std::string_view recordKey, std::string_view search) {
  const int c =
      std::memcmp(recordKey.data(), search.data(), std::min(recordKey.size(), search.size()));
  if (c != 0) return c < 0 ? -1 : 1;
  return recordKey.size() < search.size() ? -1 : 0;
}

// ----- Encrypted tables

std::string RecordCheckText(std::span<const uint8_t> data) {
  // The digest of the plain data, cut to kCheckTextLength.
  return DigestText(data.data(), data.size()).substr(0, VTblRecordLayout::kCheckTextLength);
}

// The check is computed before encoding and stored plain in the trailer, length byte first, with
// the rest of the slot zeroed. Only the data part is encoded, so the null flags and the record id
// stay readable.
void EncryptRecordData(std::span<uint8_t> record, const VTblRecordLayout& layout,
                       std::string_view password) {
  RequireRecord(record.size(), layout);
  TVTblCipher cipher(password);
  std::span<uint8_t> data = record.first(size_t(layout.DataSize()));
  std::string check = RecordCheckText(data);
  uint8_t* slot = record.data() + layout.CheckStringOffset();
  std::memset(slot, 0, VTblRecordLayout::kCheckStringSize);
  slot[0] = uint8_t(check.size());
  std::memcpy(slot + 1, check.data(), check.size());
  cipher.Encode(data.data(), data.data(), data.size());
}

// The data is decoded in place, then the check is computed again over it. A mismatch raises the
// decoding error after the buffer has already been overwritten.
void DecryptRecordData(std::span<uint8_t> record, const VTblRecordLayout& layout,
                       std::string_view password) {
  RequireRecord(record.size(), layout);
  TVTblCipher cipher(password);
  std::span<uint8_t> data = record.first(size_t(layout.DataSize()));
  cipher.Decode(data.data(), data.data(), data.size());
  const uint8_t* slot = record.data() + layout.CheckStringOffset();
  std::string check = RecordCheckText(data);
  if (slot[0] != check.size() || std::memcmp(slot + 1, check.data(), check.size()) != 0) {
    throw EVTblError(vtbl::kCrcErrorDecoding);
  }
}

}  // namespace hf
