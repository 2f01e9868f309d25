/*
 * Turns a TableSchema into a table's files. LayoutSchema checks the schema and lays it out as an
 * MtTableDef, throwing std::invalid_argument through Bad on the first rule it breaks.
 * EncodeDefinition lays that out again and writes it into fixed-size blocks: one header block,
 * then one block per field, then one per index. CreateTable runs the layout before it opens any
 * file, so a bad schema creates nothing. It then writes the definition, an empty data file, the
 * memo file's block 0 when there are memo fields, and empty index files, with the info record
 * going only to index 0.
 */
#include "minitable/TableWriter.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "dataset/DbCommon.h"
#include "minitable/usMiniTbConst.h"
#include "minitable/usMiniTbIdx.h"
#include "platform/ByteOrder.h"
#include "platform/Cp1252.h"

namespace hf {

namespace {

constexpr int32_t kMaxRecord = 65527;  // the largest record one record slot holds
// Upper limit on the memo block size, 1 MiB.
constexpr int32_t kMaxBlock = 1 << 20;

[[noreturn]] void Bad(const char* pattern, std::initializer_list<std::string_view> args = {}) {
  throw std::invalid_argument(FormatMsg(pattern, args));
}

void CheckNameLength(const std::string& name, size_t limit) {
  if (name.size() > limit) Bad(kSmtSchemaNameLength, {name, std::to_string(limit)});
}

// An exact name match wins over a case-insensitive one, and the first match in field order is
// taken.
int32_t FindField(const TableSchema& schema, const std::string& name) {
  for (size_t i = 0; i < schema.fields.size(); ++i)
    if (schema.fields[i].name == name) return int32_t(i);
  for (size_t i = 0; i < schema.fields.size(); ++i)
    if (EqualsIgnoreAsciiCase(schema.fields[i].name, name)) return int32_t(i);
  return -1;
}

}  // namespace

MtTableDef LayoutSchema(const TableSchema& schema) {
  if (schema.fields.empty()) Bad(kSmtSchemaNoFields);
  if (schema.indexes.empty()) Bad(kSmtSchemaNoIndexes);
  if (int32_t(schema.fields.size()) > kMtMaxFields) Bad(kSmtFieldsExceedMax);
  if (int32_t(schema.indexes.size()) > kMtMaxIndexes) Bad(kSmtIndexesExceedMax);
  // Written as a negated range test, so a NaN version is rejected too.
  if (!(schema.version >= 0 && schema.version <= 1000)) Bad(kSmtSchemaVersion);

  MtTableDef def;
  def.version = schema.version;
  // The epsilon keeps a product such as 5.2 * 10, which may come out just under 52, from flooring
  // to 51.
  def.version10 = int32_t(std::floor(schema.version * 10.0 + 1e-9));
  def.fieldCount = int32_t(schema.fields.size());
  def.indexCount = int32_t(schema.indexes.size());
  // Each field has one flag byte at the start of the record, so values begin after them: with 3
  // fields, the first value is at offset 3.
  int32_t offset = def.fieldCount;
  for (int32_t f = 0; f < def.fieldCount; ++f) {
    const auto& sf = schema.fields[size_t(f)];
    CheckNameLength(sf.name, 64);
    for (int32_t g = 0; g < f; ++g)
      if (EqualsIgnoreAsciiCase(schema.fields[size_t(g)].name, sf.name))
        Bad(kSmtSchemaDuplicateField, {sf.name});
    const TmtFieldRecord* type = FindFieldType(sf.type);
    if (!type || sf.type == kMtUnknown)
      Bad(kSmtSchemaFieldType, {std::string(1, sf.type), sf.name});
    // A size of zero or less takes the type's own size. Only strings may differ from it, and every
    // size must fit int16.
    int32_t size = sf.size > 0 ? sf.size : type->size;
    bool fixed = sf.type != kMtString;
    if (size < ValueWidth(sf.type) || (fixed && size != type->size) || size > 32767)
      Bad(kSmtSchemaFieldSize, {sf.name, std::to_string(size)});
    MtFieldDesc d;
    d.number = f;
    d.name = sf.name;
    d.type = sf.type;
    d.size = int16_t(size);
    d.offset = int16_t(offset);
    d.attrPresent = {sf.required, sf.defaultValue.has_value(), sf.minValue.has_value(),
                     sf.maxValue.has_value()};
    d.attrText[1] = sf.defaultValue.value_or("");
    d.attrText[2] = sf.minValue.value_or("");
    d.attrText[3] = sf.maxValue.value_or("");
    // Slot 0 is the required flag, which has no text; only the default, minimum and maximum texts
    // are limited to 63.
    for (int a = 1; a < 4; ++a) CheckNameLength(d.attrText[size_t(a)], 63);
    if (IsMemoType(sf.type)) def.memoFlag = 1;
    // If several fields are AutoInc, the last one is kept.
    if (sf.type == kMtAutoInc) def.autoIncField = f;
    offset += size;
    if (offset > kMaxRecord) Bad(kSmtSchemaRecordSize);
    def.fields.push_back(std::move(d));
  }
  // Short records are padded up to kMtMinRecordSize.
  def.recordSize = std::max(offset, kMtMinRecordSize);
  // A memo block must be larger than its 24-byte header; this is checked only when the table has
  // memo fields.
  if (def.HasMemo() && (schema.memoBlockSize <= 24 || schema.memoBlockSize > kMaxBlock))
    Bad(kSmtSchemaBlockSize);

  for (int32_t i = 0; i < def.indexCount; ++i) {
    const auto& si = schema.indexes[size_t(i)];
    CheckNameLength(si.name, 255);
    if (si.fields.empty() || int32_t(si.fields.size()) > kMtMaxKeyFields)
      Bad(kSmtSchemaIndexKeys, {si.name});
    MtIndexDesc x;
    x.name = si.name;
    x.keyCount = int32_t(si.fields.size());
    for (size_t k = 0; k < si.fields.size(); ++k) {
      int32_t f = FindField(schema, si.fields[k]);
      if (f < 0) Bad(kSmtSchemaIndexField, {si.name, si.fields[k]});
      x.keyFields[k] = int16_t(f);
    }
    // Only these three option bits are kept, and the first index is always made primary.
    x.options = si.options & (kIxPrimary | kIxDescending | kIxCaseInsensitive);
    if (i == 0) x.options |= kIxPrimary;
    def.indexes.push_back(std::move(x));
  }
  return def;
}

void EncodeVersion(double version, uint8_t* p) {
  const auto want = int32_t(std::floor(version * 10.0 + 1e-9));
  if (!DoubleToReal48(version, p)) Bad(kSmtSchemaVersion);
  // Raise the stored value by one unit of its last place until it truncates to the intended
  // tenths (at most once or twice for any decimal version).
  for (int guard = 0; guard < 4 && Version10Of(Real48ToDouble(p)).value_or(want) < want; ++guard) {
    // The 39-bit mantissa spans bytes 1..4 and the low seven bits of byte 5. The top bit of byte 5
    // is kept, and byte 0 is raised on overflow.
    uint64_t m = uint64_t(p[1]) | (uint64_t(p[2]) << 8) | (uint64_t(p[3]) << 16) |
                 (uint64_t(p[4]) << 24) | (uint64_t(p[5] & 0x7F) << 32);
    ++m;
    if (m >> 39) {  // the mantissa overflowed into the next power of two
      m = 0;
      ++p[0];
    }
    p[1] = uint8_t(m);
    p[2] = uint8_t(m >> 8);
    p[3] = uint8_t(m >> 16);
    p[4] = uint8_t(m >> 24);
    p[5] = uint8_t((p[5] & 0x80) | ((m >> 32) & 0x7F));
  }
}

std::vector<uint8_t> EncodeDefinition(const TableSchema& schema) {
  MtTableDef def = LayoutSchema(schema);
  const size_t blocks = 1 + def.fields.size() + def.indexes.size();
  std::vector<uint8_t> out(blocks * kMtDefBlockSize, 0);
  uint8_t* h = out.data();
  // The counts, record size and memo flag sit at offsets 320..335 of the header block, and the
  // version at 418.
  PutI32(h + 320, def.fieldCount);
  PutI32(h + 324, def.indexCount);
  PutI32(h + 328, def.recordSize);
  PutI32(h + 332, def.memoFlag);
  EncodeVersion(schema.version, h + 418);
  for (size_t f = 0; f < def.fields.size(); ++f) {
    const MtFieldDesc& d = def.fields[f];
    uint8_t* b = out.data() + (1 + f) * kMtDefBlockSize;
    WriteShortString(b, d.name, 64);
    b[65] = uint8_t(d.type);
    for (int a = 1; a < 4; ++a) WriteShortString(b + 64 + 64 * a, d.attrText[size_t(a)], 63);
    PutI32(b + 320, d.size);
    PutI32(b + 324, d.offset);
    PutI32(b + 328, 0);
    // The four attribute-present flags take offsets 332..347 of the field's block.
    for (int a = 0; a < 4; ++a) PutI32(b + 332 + 4 * a, d.attrPresent[size_t(a)] ? 1 : 0);
  }
  for (size_t i = 0; i < def.indexes.size(); ++i) {
    const MtIndexDesc& x = def.indexes[i];
    uint8_t* b = out.data() + (1 + def.fields.size() + i) * kMtDefBlockSize;
    WriteShortString(b, x.name, 255);
    PutI32(b + 320, x.keyCount);
    for (int32_t k = 0; k < x.keyCount; ++k) PutI32(b + 324 + 4 * k, x.keyFields[size_t(k)]);
    // Index options are stored as a Real48 number at offset 400.
    DoubleToReal48(double(x.options), b + 400);
  }
  return out;
}

void CreateTable(FileSystem& fs, const std::string& tableName, const TableSchema& schema) {
  MtTableDef def = LayoutSchema(schema);
  std::vector<uint8_t> definition = EncodeDefinition(schema);
  OpenOptions create;
  create.access = FileAccess::ReadWrite;
  create.share = FileShare::DenyWrite;
  create.creation = FileCreation::CreateAlways;

  // CreateAlways replaces any existing file of the same name.
  fs.Open(tableName, create)->WriteAt(0, definition.data(), definition.size());
  fs.Open(DataFileName(tableName), create);
  if (def.HasMemo()) {
    // Block 0 holds the block size and a free-chain head of -1 (no free blocks), and is zero
    // elsewhere.
    std::vector<uint8_t> block0(size_t(schema.memoBlockSize), 0);
    PutI32(block0.data(), schema.memoBlockSize);
    PutI32(block0.data() + 4, -1);
    fs.Open(MemoFileName(tableName), create)->WriteAt(0, block0.data(), block0.size());
  }
  // Only index 0 gets the info record, which is where CheckTable reads it.
  const MtInfoRecord info{};  // no free records, AutoInc and change counter 0
  for (int32_t i = 0; i < def.indexCount; ++i)
    CreateEmptyIndexFiles(fs, IndexKeyFileName(tableName, i), IndexDirFileName(tableName, i),
                          def.IsLargeIndexLayout(), i == 0 ? &info : nullptr);
}

}  // namespace hf
