// Field types, definitions, record layout and value conversions of the flat-file table engine.
//
// Shared by the table files, the memo file, the indexes, the record engine, the dataset and the
// tools. Nothing here keeps a file open: it decodes and encodes bytes that the callers read and
// write through platform/FileSystem.h.
//
// A table is a definition file (520-byte blocks: header, one block per field, one per index), a
// data file of R-byte records (".MTD"), a memo file (".blb") when the header says so, and two
// files per index (".m" + letter + "1" / "2"). docs/formats/minitable-table.md gives the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace hf {

// ----- Field type codes (one ASCII letter in the field block)
inline constexpr char kMtUnknown = 'X';
inline constexpr char kMtBoolean = 'B';
inline constexpr char kMtCurrency = 'C';
inline constexpr char kMtDateTime = 'D';
inline constexpr char kMtFloat = 'F';
inline constexpr char kMtInteger = 'I';
inline constexpr char kMtReal = 'R';
inline constexpr char kMtString = 'S';
inline constexpr char kMtAutoInc = 'A';
inline constexpr char kMtBlob = 'L';
inline constexpr char kMtGraphic = 'G';
inline constexpr char kMtMemo = 'M';
inline constexpr char kMtFmtMemo = 'E';

// One known field type: its code, its name and its default stored size.
struct TmtFieldRecord {
  char code;
  const char* name;
  int32_t size;
};
extern const std::array<TmtFieldRecord, 13> kMtFieldTypes;
// The type's entry, or nullptr for a code that names no type (such fields are of unknown type).
const TmtFieldRecord* FindFieldType(char code);

// The dataset field type a type code stands for.
enum class MtDataType {
  Unknown,
  Boolean,
  Currency,
  DateTime,
  Float,  // codes F and R (R converted on access)
  Integer,
  String,
  AutoInc,
  Blob,
  Graphic,
  Memo,
  FmtMemo
};
MtDataType DataTypeOf(char code);
// Codes E, G, L and M: the record holds a 4-byte memo-file reference.
bool IsMemoType(char code);
// Bytes of the value that the engine reads for this code (B 2, C/D/F 8, I/A and the memo types 4,
// R 6, S at least 1 for the terminator, others 0). A field block whose size is smaller is refused.
int32_t ValueWidth(char code);

// ----- Limits and fixed sizes
inline constexpr int32_t kMtDefBlockSize = 520;
inline constexpr int32_t kMtMaxFields = 76;
inline constexpr int32_t kMtMaxIndexes = 26;
inline constexpr int32_t kMtMaxKeyFields = 10;
inline constexpr int32_t kMtMinRecordSize = 8;  // a free record needs bytes 0 to 7
inline constexpr int32_t kMtInfoRecordSize = 20;

// ----- Index option bits
inline constexpr int32_t kIxPrimary = 1;
inline constexpr int32_t kIxDescending = 2;
inline constexpr int32_t kIxCaseInsensitive = 4;

// ----- Open modes: access in bits 0-1, sharing in bits 4-6, as the platform's file open takes them
inline constexpr int32_t kFmOpenRead = 0x00;
inline constexpr int32_t kFmOpenWrite = 0x01;
inline constexpr int32_t kFmOpenReadWrite = 0x02;
inline constexpr int32_t kFmShareCompat = 0x00;
inline constexpr int32_t kFmShareExclusive = 0x10;
inline constexpr int32_t kFmShareDenyWrite = 0x20;
inline constexpr int32_t kFmShareDenyRead = 0x30;
inline constexpr int32_t kFmShareDenyNone = 0x40;

// Whether a mode asks for write access (access bits other than 0).
bool ModeIsWritable(int32_t mode);
// How the definition file is opened for a mode. Its sharing is the only protection between
// processes: deny-write (0x20) keeps other writers out, deny-none (0x40) adds nothing, exclusive
// (0x10) and deny-read (0x30) keep everyone out. Compatibility mode (0) is taken as deny-none, so
// that a plain read of the definition never blocks another program.
OpenOptions DefinitionOpenOptions(int32_t mode);
// How the data, memo and index files are opened: they are not locked separately.
OpenOptions TableFileOpenOptions(bool writable);

// ----- File names of one table
// Replaces the extension of the last path component (from its last '.') by `ext`, or appends it.
// Both '/' and '\' separate components.
std::string ChangeFileExt(const std::string& path, std::string_view ext);
std::string DataFileName(const std::string& tableName);  // ".MTD"
std::string MemoFileName(const std::string& tableName);  // ".blb"
// Requires: 0 <= index < kMtMaxIndexes.
std::string IndexKeyFileName(const std::string& tableName, int index);  // ".ma1", ".mb1", ...
std::string IndexDirFileName(const std::string& tableName, int index);  // ".ma2", ".mb2", ...

// ----- 6-byte real: exponent byte biased by 129 (0 = zero), 39 mantissa bits below an implicit 1,
// sign in the top bit of byte 5.
double Real48ToDouble(const uint8_t* p);
// Rounds to nearest. Values too small for the format become 0; false (and p untouched) when the
// value is not finite or too large.
bool DoubleToReal48(double value, uint8_t* p);
// Smallest magnitude the format holds (2^-128): key differences below it count as equal.
inline constexpr double kReal48Min = 2.9387358770557188e-39;

// ----- Definition
struct MtFieldDesc {
  int32_t number = 0;  // 0-based field number: also the byte of its presence flag
  std::string name;    // as stored (Windows-1252), at most 64 characters
  char type = kMtUnknown;
  int16_t size = 0;    // stored size in the record, bytes
  int16_t offset = 0;  // offset of the value in the record, bytes
  int32_t flag = 0;    // stored beside the attributes; nothing uses it
  std::array<bool, 4> attrPresent{};     // 0 required, 1 default, 2 minimum, 3 maximum
  std::array<std::string, 4> attrText;   // [0] unused; texts of attributes 1 to 3

  // The attribute's text as the facade reports it: "True" for a present attribute 0, the stored
  // text for present attributes 1 to 3, empty when absent.
  std::string AttributeText(int attr) const;
};

// One segment of an index's key prefix (large index layout): `length` bytes of field `field`'s
// value go to byte `offset` of the 12-byte prefix. The index layer computes the plan at open.
struct MtPrefixSegment {
  int16_t field = 0;
  int16_t length = 0;
  int16_t offset = 0;
};

struct MtIndexDesc {
  std::string name;  // as stored (Windows-1252)
  int32_t keyCount = 0;
  std::array<int16_t, kMtMaxKeyFields> keyFields{};  // field numbers, most significant first
  int32_t options = 0;                               // kIx* bits
  std::vector<MtPrefixSegment> prefixPlan;           // filled by the index layer at open

  bool IsPrimary() const { return (options & kIxPrimary) != 0; }
  bool IsDescending() const { return (options & kIxDescending) != 0; }
  bool IsCaseInsensitive() const { return (options & kIxCaseInsensitive) != 0; }
};

struct MtTableDef {
  double version = 0;     // the stored 6-byte real
  int32_t version10 = 0;  // version x 10, truncated
  int32_t fieldCount = 0;
  int32_t indexCount = 0;
  int32_t recordSize = 0;
  int32_t memoFlag = 0;
  std::vector<MtFieldDesc> fields;
  std::vector<MtIndexDesc> indexes;
  int32_t autoIncField = -1;  // the last field of type A, or -1

  bool HasMemo() const { return memoFlag != 0; }
  bool HasAttributes() const { return version10 >= 20; }
  bool IsLargeIndexLayout() const { return version10 >= 30; }
  bool HasIndexOptions() const { return version10 >= 40; }
};

// version10 of a stored version: the version times 10.0, truncated. nullopt when the value does not
// fit an int32 (a damaged definition).
std::optional<int32_t> Version10Of(double version);

// Reads and checks the definition file. Throws EMiniTbDBError with the field or index limit
// message, or with kSmtDefinitionInvalid when the file is short, a count is negative, a value lies
// outside the record, a record cannot hold its presence flags or a free-record link, an index has
// no key field or more than ten, or a key field names no field. The engine turns any of these into
// open code -2. The checks keep every later access inside the record buffer.
MtTableDef ReadTableDefinition(File& file);

// ----- Info record: five int32 in logical record 1 of index 0's key file
struct MtInfoRecord {
  int32_t freeCount = 0;
  int32_t freeHead = -1;
  int32_t autoInc = 0;
  int32_t changeCount = 0;
  int32_t carried = 0;  // read at open and written back unchanged

  static MtInfoRecord Decode(const uint8_t* p);  // Requires: 20 readable bytes
  void Encode(uint8_t* p) const;                 // Requires: 20 writable bytes
  bool operator==(const MtInfoRecord&) const = default;
};

// ----- Record buffer: byte f is field f's presence flag (0 null, 1 present; 2 only in search keys),
// the value at the field's offset. A free record has 0xFF in byte 0 and its next link at byte 4.
inline constexpr uint8_t kMtFlagNull = 0;
inline constexpr uint8_t kMtFlagPresent = 1;
inline constexpr uint8_t kMtFlagSentinel = 2;
inline constexpr uint8_t kMtFreeMark = 0xFF;

bool IsFreeRecord(const uint8_t* rec);
int32_t FreeRecordLink(const uint8_t* rec);
// Fills R bytes as a free record linking to `next` (-1 ends the chain).
void MakeFreeRecord(uint8_t* rec, int32_t recordSize, int32_t next);

bool FieldIsNull(const uint8_t* rec, const MtFieldDesc& f);
// Presence flag 0 and zero value bytes.
void SetFieldNull(uint8_t* rec, const MtFieldDesc& f);

// Value access by type. The getters read the value bytes whatever the flag says; the setters set
// the flag to 1. Requires: the field's type suits the call (checked by the definition reader's
// size rules, so a wrong call cannot leave the record).
int32_t GetFieldInt(const uint8_t* rec, const MtFieldDesc& f);      // I, A, memo references
double GetFieldDouble(const uint8_t* rec, const MtFieldDesc& f);    // C, D, F, and R converted
bool GetFieldBool(const uint8_t* rec, const MtFieldDesc& f);        // B
std::string GetFieldString(const uint8_t* rec, const MtFieldDesc& f);  // S: up to the terminator
void SetFieldInt(uint8_t* rec, const MtFieldDesc& f, int32_t value);
// For R, false when the value does not fit a 6-byte real (the record is left unchanged).
bool SetFieldDouble(uint8_t* rec, const MtFieldDesc& f, double value);
void SetFieldBool(uint8_t* rec, const MtFieldDesc& f, bool value);
// Cuts the text to size - 1 characters and zero-fills the rest of the value.
void SetFieldString(uint8_t* rec, const MtFieldDesc& f, std::string_view text);

// Short strings of the definition file: a length byte and that many characters, never read beyond
// `maxChars` or the area.
std::string ReadShortString(const uint8_t* p, int maxChars);
void WriteShortString(uint8_t* p, std::string_view text, int maxChars);

}  // namespace hf
