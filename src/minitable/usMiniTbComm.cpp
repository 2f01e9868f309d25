/*
 * Low-level helpers shared by the table engine and the table writer: field type codes, file names
 * and open options, 6-byte real conversion, decoding the definition file, and reading and writing
 * values inside a record buffer. The definition is read block by block: block 0 holds the counts,
 * the record size and the version, one block per field follows, then one block per index. In a
 * record buffer, the flag byte of field n is byte n, and its value lies at the field's offset.
 * Callers therefore need a definition from ReadTableDefinition before they use any record
 * accessor.
 */
#include "minitable/usMiniTbComm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "minitable/usMiniTbConst.h"
#include "platform/ByteOrder.h"

namespace hf {

const std::array<TmtFieldRecord, 13> kMtFieldTypes = {{
    {kMtUnknown, "Unknown", 255},
    {kMtBoolean, "Boolean", 2},
    {kMtCurrency, "Currency", 8},
    {kMtDateTime, "DateTime", 8},
    {kMtFloat, "Float", 8},
    {kMtInteger, "Integer", 4},
    {kMtReal, "Real", 6},
    {kMtString, "String", 255},
    {kMtAutoInc, "AutoInc", 4},
    {kMtBlob, "Untyped blob", 4},
    {kMtGraphic, "Graphic", 4},
    {kMtMemo, "Memo", 4},
    {kMtFmtMemo, "Rich Memo", 4},
}};

// Linear search over the table; an unlisted code gives nullptr, while the kMtUnknown code itself
// is found.
const TmtFieldRecord* FindFieldType(char code) {
  for (const auto& t : kMtFieldTypes)
    if (t.code == code) return &t;
  return nullptr;
}

MtDataType DataTypeOf(char code) {
  switch (code) {
    case kMtBoolean: return MtDataType::Boolean;
    case kMtCurrency: return MtDataType::Currency;
    case kMtDateTime: return MtDataType::DateTime;
    // Both floating types read as Float here, though they are stored differently (see
    // GetFieldDouble).
    case kMtFloat:
    case kMtReal: return MtDataType::Float;
    case kMtInteger: return MtDataType::Integer;
    case kMtString: return MtDataType::String;
    case kMtAutoInc: return MtDataType::AutoInc;
    case kMtBlob: return MtDataType::Blob;
    case kMtGraphic: return MtDataType::Graphic;
    case kMtMemo: return MtDataType::Memo;
    case kMtFmtMemo: return MtDataType::FmtMemo;
    default: return MtDataType::Unknown;
  }
}

bool IsMemoType(char code) {
  return code == kMtBlob || code == kMtGraphic || code == kMtMemo || code == kMtFmtMemo;
}

// ReadTableDefinition uses this as the smallest stored size a field of the type may declare; a
// String needs one byte, and an unrecognised code needs nothing.
int32_t ValueWidth(char code) {
  switch (code) {
    case kMtBoolean: return 2;
    case kMtCurrency:
    case kMtDateTime:
    case kMtFloat: return 8;
    case kMtInteger:
    case kMtAutoInc:
    case kMtBlob:
    case kMtGraphic:
    case kMtMemo:
    case kMtFmtMemo: return 4;
    case kMtReal: return 6;
    case kMtString: return 1;
    default: return 0;
  }
}

bool ModeIsWritable(int32_t mode) { return (mode & 0x03) != 0; }

OpenOptions DefinitionOpenOptions(int32_t mode) {
  OpenOptions o;
  o.access = ModeIsWritable(mode) ? FileAccess::ReadWrite : FileAccess::Read;
  // Only the share bits 0x70 decide sharing; any share value not listed opens with no sharing
  // restriction.
  switch (mode & 0x70) {
    case kFmShareExclusive:
    case kFmShareDenyRead: o.share = FileShare::Exclusive; break;
    case kFmShareDenyWrite: o.share = FileShare::DenyWrite; break;
    default: o.share = FileShare::DenyNone; break;
  }
  o.creation = FileCreation::OpenExisting;
  return o;
}

// Data, memo and index files always open shared, so only the definition file's share mode limits
// other openers.
OpenOptions TableFileOpenOptions(bool writable) {
  OpenOptions o;
  o.access = writable ? FileAccess::ReadWrite : FileAccess::Read;
  o.share = FileShare::DenyNone;
  o.creation = FileCreation::OpenExisting;
  return o;
}

std::string ChangeFileExt(const std::string& path, std::string_view ext) {
  size_t sep = path.find_last_of("/\\");
  size_t start = sep == std::string::npos ? 0 : sep + 1;
  // A dot before the last separator belongs to a directory, so the extension is appended: "a.b/t"
  // becomes "a.b/t.MTD", and "a/t.def" becomes "a/t.MTD".
  size_t dot = path.rfind('.');
  std::string out = (dot != std::string::npos && dot >= start) ? path.substr(0, dot) : path;
  out += ext;
  return out;
}

std::string DataFileName(const std::string& tableName) { return ChangeFileExt(tableName, ".MTD"); }
std::string MemoFileName(const std::string& tableName) { return ChangeFileExt(tableName, ".blb"); }

// Index k gets letter 'a' + k, so index 0 uses ".ma1" and ".ma2", and index 1 uses ".mb1" and
// ".mb2".
std::string IndexKeyFileName(const std::string& tableName, int index) {
  return ChangeFileExt(tableName, std::string(".m") + char('a' + index) + "1");
}
std::string IndexDirFileName(const std::string& tableName, int index) {
  return ChangeFileExt(tableName, std::string(".m") + char('a' + index) + "2");
}

// ----- 6-byte real

namespace {
constexpr uint64_t kMantBits = 39;
constexpr uint64_t kMantOne = uint64_t(1) << kMantBits;
}  // namespace

// An exponent byte of 0 reads as zero whatever the other bytes hold. Otherwise the 39 mantissa
// bits get an implicit leading one, and bit 7 of byte 5 is the sign.
double Real48ToDouble(const uint8_t* p) {
  int exponent = p[0];
  if (exponent == 0) return 0.0;
  uint64_t mant = uint64_t(p[1]) | (uint64_t(p[2]) << 8) | (uint64_t(p[3]) << 16) |
                  (uint64_t(p[4]) << 24) | (uint64_t(p[5] & 0x7F) << 32);
  // For bytes {129, 0, 0, 0, 0, 0} the mantissa is 0, so the result is ldexp(2^39, 129 - 129 - 39)
  // = 1.0.
  double value = std::ldexp(double(kMantOne + mant), exponent - 129 - int(kMantBits));
  return (p[5] & 0x80) ? -value : value;
}

bool DoubleToReal48(double value, uint8_t* p) {
  if (!std::isfinite(value)) return false;
  uint8_t out[6] = {0, 0, 0, 0, 0, 0};
  if (value != 0.0) {
    int exp2 = 0;
    double frac = std::frexp(std::fabs(value), &exp2);  // |value| = frac * 2^exp2, frac in [0.5, 1)
    // |value| = (2 frac) * 2^(exp2 - 1); the stored exponent is (exp2 - 1) + 129.
    int exponent = exp2 + 128;
    // For 1.0, frexp gives frac 0.5 and exp2 1, so the exponent is 129 and full is 0.5 * 2^40 =
    // 2^39; the stored mantissa is then 0.
    auto full = uint64_t(std::nearbyint(std::ldexp(frac, int(kMantBits) + 1)));
    if (full >= (kMantOne << 1)) {  // rounding carried into the next power of two
      full >>= 1;
      ++exponent;
    }
    if (exponent > 255) return false;
    // Values too small for exponent 1 keep the all-zero bytes, so they are stored as 0 and still
    // succeed. Only infinities, NaN and exponents above 255 fail, and p is left untouched in those
    // cases.
    if (exponent >= 1) {
      uint64_t mant = full - kMantOne;
      out[0] = uint8_t(exponent);
      out[1] = uint8_t(mant);
      out[2] = uint8_t(mant >> 8);
      out[3] = uint8_t(mant >> 16);
      out[4] = uint8_t(mant >> 24);
      out[5] = uint8_t((mant >> 32) & 0x7F);
      if (value < 0) out[5] |= 0x80;
    }
  }
  std::memcpy(p, out, 6);
  return true;
}

// Truncates toward zero, so 3.0 gives 30. A stored value a hair below 3.0 would give 29.
std::optional<int32_t> Version10Of(double version) {
  double v = version * 10.0;
  // Out-of-range values are rejected before the cast, because converting them to int32_t would be
  // undefined behaviour.
  if (!std::isfinite(v) || v >= 2147483648.0 || v <= -2147483649.0) return std::nullopt;
  return int32_t(std::trunc(v));
}

// ----- Definition

std::string MtFieldDesc::AttributeText(int attr) const {
  // Attribute 0 is a flag: when present it yields the kSmtTrue text, and its attrText slot is
  // never read.
  if (attr < 0 || attr > 3 || !attrPresent[size_t(attr)]) return {};
  if (attr == 0) return kSmtTrue;
  return attrText[size_t(attr)];
}

// A length byte followed by the characters. The length is capped at maxChars, so a damaged length
// byte cannot read past the field.
std::string ReadShortString(const uint8_t* p, int maxChars) {
  int len = std::min<int>(p[0], maxChars);
  return std::string(reinterpret_cast<const char*>(p + 1), size_t(len));
}

// p needs room for maxChars + 1 bytes; longer text is cut silently.
void WriteShortString(uint8_t* p, std::string_view text, int maxChars) {
  size_t len = std::min<size_t>(text.size(), size_t(maxChars));
  p[0] = uint8_t(len);
  std::memcpy(p + 1, text.data(), len);
}

namespace {

[[noreturn]] void InvalidDefinition() { throw EMiniTbDBError(kSmtDefinitionInvalid); }

void ReadBlock(File& file, int64_t block, uint8_t* buf) {
  try {
    file.ReadExactly(uint64_t(block) * kMtDefBlockSize, buf, kMtDefBlockSize);
  } catch (const FileError& e) {
    // A file too short for the block is reported as an invalid definition; other file errors pass
    // through unchanged.
    if (e.kind() == FileError::Kind::Io) InvalidDefinition();  // a short definition file
    throw;
  }
}

}  // namespace

MtTableDef ReadTableDefinition(File& file) {
  MtTableDef def;
  std::array<uint8_t, kMtDefBlockSize> block{};
  ReadBlock(file, 0, block.data());
  def.fieldCount = GetI32(&block[320]);
  def.indexCount = GetI32(&block[324]);
  def.recordSize = GetI32(&block[328]);
  def.memoFlag = GetI32(&block[332]);
  def.version = Real48ToDouble(&block[418]);
  auto v10 = Version10Of(def.version);
  if (!v10) InvalidDefinition();
  def.version10 = *v10;
  // The over-limit counts raise their own errors before the general sign and size checks.
  if (def.fieldCount > kMtMaxFields) throw EMiniTbDBError(kSmtFieldsExceedMax);
  if (def.indexCount > kMtMaxIndexes) throw EMiniTbDBError(kSmtIndexesExceedMax);
  if (def.fieldCount < 0 || def.indexCount < 0) InvalidDefinition();
  // The record must hold at least one flag byte per field, since field n's flag is byte n.
  if (def.recordSize < kMtMinRecordSize || def.recordSize < def.fieldCount) InvalidDefinition();

  for (int32_t f = 0; f < def.fieldCount; ++f) {
    ReadBlock(file, 1 + f, block.data());
    MtFieldDesc d;
    d.number = f;
    d.name = ReadShortString(&block[0], 64);
    d.type = char(block[65]);
    // Size and offset are kept as 16-bit values, as the engine always held them.
    d.size = int16_t(GetI32(&block[320]));
    d.offset = int16_t(GetI32(&block[324]));
    d.flag = GetI32(&block[328]);
    if (def.HasAttributes()) {
      for (int a = 0; a < 4; ++a) d.attrPresent[size_t(a)] = GetI32(&block[332 + 4 * a]) != 0;
      for (int a = 1; a < 4; ++a) d.attrText[size_t(a)] = ReadShortString(&block[64 + 64 * a], 63);
    }
    // Each field must fit inside the record and be at least as wide as its type needs.
    if (d.offset < 0 || d.size < ValueWidth(d.type) || d.size < 0 ||
        int32_t(d.offset) + d.size > def.recordSize)
      InvalidDefinition();
    // If several fields are AutoInc, the last one is kept.
    if (d.type == kMtAutoInc) def.autoIncField = f;
    def.fields.push_back(std::move(d));
  }

  for (int32_t i = 0; i < def.indexCount; ++i) {
    // Index blocks follow the field blocks, so index i is block 1 + fieldCount + i.
    ReadBlock(file, 1 + int64_t(def.fieldCount) + i, block.data());
    MtIndexDesc x;
    x.name = ReadShortString(&block[0], 255);
    x.keyCount = GetI32(&block[320]);
    if (x.keyCount < 1 || x.keyCount > kMtMaxKeyFields) InvalidDefinition();
    for (int32_t k = 0; k < x.keyCount; ++k) {
      // The key field number is truncated to 16 bits first and then must name an existing field.
      int16_t field = int16_t(GetI32(&block[324 + 4 * k]));
      if (field < 0 || field >= def.fieldCount) InvalidDefinition();
      x.keyFields[size_t(k)] = field;
    }
    if (def.HasIndexOptions()) {
      double bits = std::trunc(Real48ToDouble(&block[400]));
      // Options are stored as a 6-byte real; anything that does not truncate into int32 range
      // rejects the definition.
      if (!(bits >= -2147483648.0 && bits <= 2147483647.0)) InvalidDefinition();
      x.options = int32_t(bits);
    }
    // The first index is always primary, whatever its stored options say.
    if (i == 0) x.options |= kIxPrimary;
    def.indexes.push_back(std::move(x));
  }
  return def;
}

// ----- Info record

MtInfoRecord MtInfoRecord::Decode(const uint8_t* p) {
  MtInfoRecord r;
  r.freeCount = GetI32(p);
  r.freeHead = GetI32(p + 4);
  r.autoInc = GetI32(p + 8);
  r.changeCount = GetI32(p + 12);
  r.carried = GetI32(p + 16);
  return r;
}

// Five 32-bit values at 4-byte steps, in the same order Decode reads them: 20 bytes in all.
void MtInfoRecord::Encode(uint8_t* p) const {
  PutI32(p, freeCount);
  PutI32(p + 4, freeHead);
  PutI32(p + 8, autoInc);
  PutI32(p + 12, changeCount);
  PutI32(p + 16, carried);
}

// ----- Records

bool IsFreeRecord(const uint8_t* rec) { return rec[0] == kMtFreeMark; }
int32_t FreeRecordLink(const uint8_t* rec) { return GetI32(rec + 4); }

// The next-free link lies at bytes 4..7, so the record needs at least 8 bytes. Byte 0, which holds
// field 0's flag in a live record, carries the free mark instead.
void MakeFreeRecord(uint8_t* rec, int32_t recordSize, int32_t next) {
  std::memset(rec, 0, size_t(recordSize));
  rec[0] = kMtFreeMark;
  PutI32(rec + 4, next);
}

bool FieldIsNull(const uint8_t* rec, const MtFieldDesc& f) { return rec[f.number] == kMtFlagNull; }

void SetFieldNull(uint8_t* rec, const MtFieldDesc& f) {
  rec[f.number] = kMtFlagNull;
  // The value bytes are zeroed along with setting the flag, so a null field leaves no old data in
  // the record.
  std::memset(rec + f.offset, 0, size_t(f.size));
}

int32_t GetFieldInt(const uint8_t* rec, const MtFieldDesc& f) { return GetI32(rec + f.offset); }

double GetFieldDouble(const uint8_t* rec, const MtFieldDesc& f) {
  if (f.type == kMtReal) return Real48ToDouble(rec + f.offset);
  return GetF64(rec + f.offset);
}

bool GetFieldBool(const uint8_t* rec, const MtFieldDesc& f) { return GetU16(rec + f.offset) != 0; }

std::string GetFieldString(const uint8_t* rec, const MtFieldDesc& f) {
  const char* p = reinterpret_cast<const char*>(rec + f.offset);
  // Reads at most size - 1 bytes and stops at the first zero; a field of size 0 gives an empty
  // string.
  size_t limit = f.size > 0 ? size_t(f.size - 1) : 0;
  size_t len = 0;
  while (len < limit && p[len] != 0) ++len;
  return std::string(p, len);
}

void SetFieldInt(uint8_t* rec, const MtFieldDesc& f, int32_t value) {
  PutI32(rec + f.offset, value);
  rec[f.number] = kMtFlagPresent;
}

bool SetFieldDouble(uint8_t* rec, const MtFieldDesc& f, double value) {
  if (f.type == kMtReal) {
    // On failure, neither the value bytes nor the flag are changed.
    if (!DoubleToReal48(value, rec + f.offset)) return false;
  } else {
    PutF64(rec + f.offset, value);
  }
  rec[f.number] = kMtFlagPresent;
  return true;
}

// True is stored with every bit set, as the dataset framework writes its 16-bit booleans; any
// nonzero value reads as true.
void SetFieldBool(uint8_t* rec, const MtFieldDesc& f, bool value) {
  PutU16(rec + f.offset, value ? 0xFFFF : 0);
  rec[f.number] = kMtFlagPresent;
}

void SetFieldString(uint8_t* rec, const MtFieldDesc& f, std::string_view text) {
  // One byte is kept for the terminator: with size 5, "abcdef" is stored as "abcd" followed by a
  // zero, and the zero fill clears any longer old text.
  size_t room = f.size > 0 ? size_t(f.size - 1) : 0;
  size_t len = std::min(room, text.size());
  std::memset(rec + f.offset, 0, size_t(f.size));
  std::memcpy(rec + f.offset, text.data(), len);
  rec[f.number] = kMtFlagPresent;
}

}  // namespace hf
