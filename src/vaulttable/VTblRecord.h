// Field types and record layout of the relational table engine.
//
// Every table keeps its rows as fixed-size records:
//
//   data area (D bytes)  the fields in definition order, each at the sum of the sizes before it
//   record id (4)        unsigned 32-bit
//   null flags (N)       bit i (bit i mod 8 of byte i div 8) set: field i is NULL;
//                        N = (field count + 7) div 8, but 8 in tables of format below 1.24
//   check string (13)    length-prefixed text of at most 12 characters (encrypted tables only)
//   filler               zeros up to the trailer T = max(32, N + 17)
//
// so a record is D + T bytes. Field values are stored little-endian (see docs/formats/
// vaulttable-record.md for the encodings). This unit holds the plain rules over such records: the
// accepted field types and their sizes, the field headers and the layout computed from them,
// reading and writing field values with the null rules, the key comparison under an index
// definition and against a search value, and the enciphering of the data area with its check
// string. The table manager calls it; nothing here touches a file.
//
// Record buffers are passed as spans and checked to hold a whole record; field numbers are checked
// against the layout. Any thread may call the free functions; a layout is read-only once built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dataset/DbCommon.h"
#include "dataset/Fields.h"

namespace hf {

class TStrCollation;
class VTblWideCollator;

// Codes a table definition may use: 1 to 12, 14 to 18, 24 and 25.
bool IsAcceptedFieldType(uint8_t code);
// Codes 15 to 18: kept in the blob files, no room in the record, never index fields.
bool IsBlobFieldType(uint8_t code);
// Codes an index may name: 1 to 11, 24 and 25.
bool IsIndexFieldType(uint8_t code);
// ftString and ftWideString.
bool IsStringFieldType(uint8_t code);

// Bytes a field takes in the record, from its type code and declared size (the declared size only
// matters for strings, wide strings and bytes). Raises EVTblError with the type or size message of
// the table creation for a refused code or a declared size that leaves no room.
int32_t RecordFieldSize(uint8_t typeCode, int32_t declaredSize);

// A field as a table definition gives it: the declared size counts characters for strings and
// bytes for wide strings and byte fields.
struct VTblFieldDef {
  std::string name;
  uint8_t type = 0;
  int32_t declaredSize = 0;
  bool required = false;
};

// A stored field: `size` is the bytes it takes in the record.
struct VTblFieldHeader {
  std::string name;
  TFieldType type = ftUnknown;
  int32_t size = 0;
  bool required = false;
};

// The stored fields of a new table. The first ftAutoInc field becomes the record id and is not
// stored (its name is the record id's name); a further one is stored as ftInteger.
struct VTblDefinedFields {
  std::vector<VTblFieldHeader> headers;
  std::optional<std::string> recordIdName;
};
// Raises EVTblError for a refused type, a refused size, or a record too large to address.
VTblDefinedFields MakeFieldHeaders(const std::vector<VTblFieldDef>& defs);

// A field header in the table file: name in a length-prefixed slot, type (1), 2 bytes skipped,
// size (4, signed), required (1), 3 bytes skipped.
inline constexpr int32_t kFieldNameSlot = 256;
inline constexpr int32_t kOldFieldNameSlot = 21;  // tables of format 4.49 and older
constexpr int32_t FieldHeaderBytes(int32_t nameSlot) {
  return nameSlot + 11;
}
// Writes the header's values over `out`, which holds the field header as read (zeros for a new
// table): the skipped bytes and the rest of the name slot keep what the table's writer put there.
// Requires: `out` holds FieldHeaderBytes(nameSlot) bytes. A longer name is cut to the slot.
void EncodeFieldHeader(const VTblFieldHeader& header, int32_t nameSlot, uint8_t* out);
// Reads what the bytes hold (a stored name length beyond the slot is cut to it); whether the
// header makes sense is VTblRecordLayout's check. Requires: FieldHeaderBytes(nameSlot) bytes.
VTblFieldHeader DecodeFieldHeader(const uint8_t* in, int32_t nameSlot);

class VTblRecordLayout {
 public:
  static constexpr int32_t kRecordIdSize = 4;
  static constexpr int32_t kCheckStringSize = 13;  // length byte + 12 characters
  static constexpr int32_t kCheckTextLength = 12;
  static constexpr int32_t kMinTrailerSize = 32;
  static constexpr int32_t kOldNullFlagsSize = 8;
  static constexpr double kNullFlagsVersion = 1.24;  // first format with N from the field count
  static constexpr int32_t kBookmarkSize = 8;        // dataset buffers: record id + flag byte

  // A table without fields (32-byte records).
  VTblRecordLayout();
  // The layout of a table's field headers. Raises EVTblError (invalid field header) for a header
  // that cannot be part of a record: a refused type code, ftAutoInc, a size that does not fit the
  // type, more than 64 fields in a table of format below 1.24, or a record beyond 2 GB.
  VTblRecordLayout(std::vector<VTblFieldHeader> headers, double formatVersion);

  int FieldCount() const { return int(headers_.size()); }
  const std::vector<VTblFieldHeader>& Fields() const { return headers_; }
  // Requires: 0 <= field < FieldCount() (checked: std::out_of_range).
  const VTblFieldHeader& Field(int field) const;
  int32_t Offset(int field) const;

  int32_t DataSize() const { return dataSize_; }                   // D
  int32_t NullFlagsSize() const { return nullFlagsSize_; }         // N
  int32_t TrailerSize() const { return trailerSize_; }             // T
  int32_t RecordSize() const { return dataSize_ + trailerSize_; }  // D + T
  int32_t RecordIdOffset() const { return dataSize_; }
  int32_t NullFlagsOffset() const { return dataSize_ + kRecordIdSize; }
  int32_t CheckStringOffset() const { return NullFlagsOffset() + nullFlagsSize_; }
  int BlobFieldCount() const { return blobFieldCount_; }
  bool HasBlobFields() const { return blobFieldCount_ > 0; }
  // A dataset's record buffer before its calculated fields: the record and the bookmark data.
  int32_t DataSetBufferSize() const { return RecordSize() + kBookmarkSize; }

 private:
  std::vector<VTblFieldHeader> headers_;
  std::vector<int32_t> offsets_;
  int32_t dataSize_ = 0;
  int32_t nullFlagsSize_ = 0;
  int32_t trailerSize_ = kMinTrailerSize;
  int blobFieldCount_ = 0;
};

// ----- Records and field values

// A field value in the form the record holds it:
//   ftString                      std::string (8-bit text)
//   ftWideString                  std::u16string
//   ftSmallint, ftInteger, ftWord, ftLargeint   int64_t
//   ftBCD                         int64_t, the value times 10000
//   ftBoolean                     bool
//   ftFloat, ftCurrency           double
//   ftDate                        int64_t day number (1 January of year 1 is day 1)
//   ftTime                        int64_t milliseconds since midnight
//   ftDateTime                    double milliseconds since 1 January of year 1
//   ftBytes                       std::vector<uint8_t>
// std::monostate is NULL. Writing also takes an int64_t for Boolean, float and date-time fields,
// and a bool for integer fields; anything else is EVTblException 25 ("Invalid type cast.").
using VTblValue = std::variant<std::monostate, bool, int64_t, double, std::string, std::u16string,
                               std::vector<uint8_t>>;

// Zeroes the record, sets every null flag and gives it the record id lastRecordId + 1.
void InitRecord(std::span<uint8_t> record, const VTblRecordLayout& layout, uint32_t lastRecordId);

uint32_t GetRecordId(std::span<const uint8_t> record, const VTblRecordLayout& layout);
void SetRecordId(std::span<uint8_t> record, const VTblRecordLayout& layout, uint32_t id);

// The stored null flag of a field.
bool NullFlag(std::span<const uint8_t> record, const VTblRecordLayout& layout, int field);
void SetNullFlag(std::span<uint8_t> record, const VTblRecordLayout& layout, int field, bool isNull);

// Whether reading the field gives NULL: its null flag is set, or it is a date with a day number
// of 0 or less, or a date-time whose day part is 0. Blob fields always read as present.
bool IsFieldNull(std::span<const uint8_t> record, const VTblRecordLayout& layout, int field);

// The value of a field, std::monostate when it reads as NULL. Blob fields have no value in the
// record: asking for one is EVTblException 25.
VTblValue ReadField(std::span<const uint8_t> record, const VTblRecordLayout& layout, int field);

// Stores a value and clears the null flag; NULL, an empty (wide) string, a date of day 0 and a
// date-time of day part 0 set the flag instead (the field's bytes are zeroed). Texts longer than
// the declared size are cut to it; a wide text is never cut inside a surrogate pair. A number
// outside the field's range, a value of the wrong form, or a blob field is EVTblException 25.
void WriteField(std::span<uint8_t> record, const VTblRecordLayout& layout, int field,
                const VTblValue& value);

// ----- Dates and times

// The shared date-time value (days since 30 December 1899, time of day as the fraction) in the
// record's encodings and back. A value that gives no valid time stamp becomes day 0 (NULL).
int32_t DateTimeToDayNumber(TDateTime value);
TDateTime DayNumberToDateTime(int32_t dayNumber);
int32_t DateTimeToTimeMSecs(TDateTime value);
TDateTime TimeMSecsToDateTime(int32_t msecs);
double DateTimeToRecordMSecs(TDateTime value);
// std::nullopt when `msecs` holds no date-time from 1 January of year 1 on.
std::optional<TDateTime> RecordMSecsToDateTime(double msecs);

// ----- Key comparison

// One field of an index key: a field number (-1 for the record id), its order and case handling.
struct VTblKeyField {
  int32_t fieldNo = 0;
  bool ascending = true;
  bool caseInsensitive = false;
};

// An index key: its fields, and the index-wide bytes that make every field descending (the
// record id excepted) or every string field ignore case.
struct VTblKeyDef {
  std::vector<VTblKeyField> fields;
  bool allCaseInsensitive = false;
  bool allDescending = false;
};

// The collations string keys use; nullptr stands for the user's locale.
struct VTblCollations {
  const TStrCollation* narrow = nullptr;
  const VTblWideCollator* wide = nullptr;
};

// -1, 0 or 1: record a before, equal to or after record b under the key. The first differing
// field decides; the record id compares unsigned and always ascending; a NULL comes before a value
// (after it in a descending field); records with equal keys compare 0. Field numbers are checked.
int CompareRecordKeys(std::span<const uint8_t> a, std::span<const uint8_t> b,
                      const VTblRecordLayout& layout, const VTblKeyDef& key,
                      const VTblCollations& collations = {});

// -1, 0 or 1: a record against a search buffer (a record holding the search value) on one field,
// ascending. `partial` compares string fields of either type only over the search text's length,
// so the search text matches every value that begins with it.
int CompareWithSearchValue(std::span<const uint8_t> record, std::span<const uint8_t> search,
                           const VTblRecordLayout& layout, int32_t fieldNo, bool caseInsensitive,
                           bool partial, const VTblCollations& collations = {});

// ----- Sort keys

// A sort key is a byte string whose order (unsigned bytes, the first difference decides, a string
// that is the start of another first) is the order CompareRecordKeys gives under the default
// collations, so that an index can be sorted and searched on keys held in memory instead of on
// records read again for every comparison. Each key field adds a run that ends by itself: a NULL
// mark, then the value (a narrow text as the collation ranks of its characters and of its
// terminating zero; numbers big-endian with the sign bit turned so that the bytes order as the
// values do); the run of a descending field is inverted; the record id is 4 big-endian bytes.
// Wide texts have no sort key, nor narrow ones under a collation that gives a character the rank
// of the terminating zero: SortKeyable tells.
bool SortKeyable(const VTblRecordLayout& layout, const VTblKeyDef& key);
// Appends the record's sort key. Requires: SortKeyable(layout, key).
void AppendSortKey(std::span<const uint8_t> record, const VTblRecordLayout& layout,
                   const VTblKeyDef& key, std::string& out);
// The run of a search value (a record holding it) on one ascending field; with `partial` a text's
// run stops before its terminating rank. Requires: SortKeyable for that field and case handling.
std::string SearchSortKey(std::span<const uint8_t> search, const VTblRecordLayout& layout,
                          int32_t fieldNo, bool caseInsensitive, bool partial);
// -1, 0 or 1 as CompareRecordKeys gives for the two records the keys were made of.
int CompareSortKeys(std::string_view a, std::string_view b);
// -1, 0 or 1 as CompareWithSearchValue gives for a record whose sort key (under a key whose first
// field is the searched one, with the same case handling, ascending) is `recordKey`, against the
// search value whose SearchSortKey is `search`.
int CompareSortKeyWithSearch(std::string_view recordKey, std::string_view search);

// ----- Encrypted tables

// The check string of a plain data area: the first 12 characters of its CRC-32 digest text.
std::string RecordCheckText(std::span<const uint8_t> data);

// Stores the check string of the plain data area, then enciphers the data area with a fresh table
// cipher of `password`. Raises ECipherError for an empty password.
void EncryptRecordData(std::span<uint8_t> record, const VTblRecordLayout& layout,
                       std::string_view password);
// Deciphers the data area and checks it against the stored check string; a mismatch is EVTblError
// "... ChangeBufferEncryption - crc error, decoding" (the data area is left deciphered).
void DecryptRecordData(std::span<uint8_t> record, const VTblRecordLayout& layout,
                       std::string_view password);

}  // namespace hf
