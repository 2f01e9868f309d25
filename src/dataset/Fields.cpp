/*
 * Implements the field classes, which convert between typed values and the native buffer forms and
 * move those buffers through GetData and SetData to the owning dataset's GetFieldData and
 * SetFieldData. A null value is reported by GetData returning false and written by
 * SetData(nullptr). The base TField accessors all raise an access error, and each subclass
 * overrides the conversions its type supports, often by routing through its string or numeric
 * setter. Blob fields bypass buffers and open a stream from the dataset instead. TFields owns the
 * field objects and finds them by name, number or pointer.
 */
#include "dataset/Fields.h"

#include <cmath>
#include <cstring>

#include "dataset/DataSet.h"
#include "dataset/DbConsts.h"
#include "platform/ByteOrder.h"

namespace hf {

// A value outside the enumeration, such as an unknown stored type byte, also yields "Unknown".
const char* FieldTypeName(TFieldType type) {
  switch (type) {
    case ftUnknown: return "Unknown";
    case ftString: return "String";
    case ftSmallint: return "Smallint";
    case ftInteger: return "Integer";
    case ftWord: return "Word";
    case ftBoolean: return "Boolean";
    case ftFloat: return "Float";
    case ftCurrency: return "Currency";
    case ftBCD: return "BCD";
    case ftDate: return "Date";
    case ftTime: return "Time";
    case ftDateTime: return "DateTime";
    case ftBytes: return "Bytes";
    case ftVarBytes: return "VarBytes";
    case ftAutoInc: return "AutoInc";
    case ftBlob: return "Blob";
    case ftMemo: return "Memo";
    case ftGraphic: return "Graphic";
    case ftFmtMemo: return "FmtMemo";
    case ftWideString: return "WideString";
    case ftLargeint: return "Largeint";
  }
  return "Unknown";
}

bool IsBlobType(TFieldType type) {
  return type == ftBlob || type == ftMemo || type == ftGraphic || type == ftFmtMemo;
}

// ---- TField ---------------------------------------------------------------------------------

TField::TField(TFieldType type, int size) : dataType_(type), size_(size) {}
TField::~TField() = default;

const std::string& TField::DisplayName() const {
  return displayLabel_.empty() ? fieldName_ : displayLabel_;
}

// String types reserve room for the terminator: a String of Size 20 takes 21 bytes, and a
// WideString of Size 20 takes 42. Blobs, VarBytes and Unknown give 0.
int TField::DataSize() const {
  switch (dataType_) {
    case ftString: return size_ + 1;
    case ftWideString: return (size_ + 1) * 2;
    case ftBytes: return size_;
    case ftSmallint:
    case ftWord:
    case ftBoolean: return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime: return 4;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDateTime:
    case ftLargeint: return 8;
    default: return 0;
  }
}

// Gives -1 when the field has no dataset; otherwise it is a linear search by pointer.
int TField::Index() const { return dataSet_ ? dataSet_->Fields().IndexOf(this) : -1; }

void TField::AccessError(const char* typeName) const {
  DatabaseErrorFmt(dbconsts::kFieldAccessError, {DisplayName(), typeName});
}

void TField::ValueError(const char* format, const std::string& text) const {
  DatabaseErrorFmt(format, {text, DisplayName()});
}

bool TField::GetData(void* buffer) const {
  if (!dataSet_) DatabaseErrorFmt(dbconsts::kFieldNotFound, {fieldName_});
  // The const_cast is needed because the dataset's GetFieldData takes a non-const field.
  return dataSet_->GetFieldData(const_cast<TField&>(*this), buffer);
}

void TField::CheckWritable() {
  if (!dataSet_) DatabaseErrorFmt(dbconsts::kFieldNotFound, {fieldName_});
  TDataSetState st = dataSet_->State();
  // Read-only is enforced only for data and internal-calc fields, and only outside the key, filter
  // and calculation states. Calculated and lookup fields always pass.
  if (readOnly_ && fieldKind_ != fkCalculated && fieldKind_ != fkLookup && st != dsSetKey &&
      st != dsFilter && st != dsCalcFields && st != dsInternalCalc) {
    DatabaseErrorFmt(dbconsts::kFieldReadOnly, {DisplayName()});
  }
}

void TField::SetData(const void* buffer) {
  // The check runs first, so a refused write never reaches the dataset. A field with no dataset
  // fails here with the not-found message.
  CheckWritable();
  dataSet_->SetFieldData(*this, buffer);
}

// The buffer is not inspected; only the OnValidate handler runs.
void TField::Validate(const void* /*buffer*/) {
  if (OnValidate) OnValidate(*this);
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

// Passing nullptr asks the dataset only whether a value is present.
bool TField::IsNull() const { return !GetData(nullptr); }

// The base accessors raise kFieldAccessError naming the requested type. AccessError never returns,
// so these need no return value.
std::string TField::AsString() const { AccessError("String"); }
void TField::SetAsString(const std::string&) { AccessError("String"); }
int64_t TField::AsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(int64_t) { AccessError("Integer"); }
double TField::AsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
bool TField::AsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
TDateTime TField::AsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }
TVariant TField::Value() const { AccessError("Variant"); }

void TField::SetValue(const TVariant& value) {
  if (value.IsNull() || value.IsEmpty()) {
    Clear();
    return;
  }
  switch (value.VarType()) {
    case varBoolean:
      // A boolean variant sent to a non-boolean field goes through its text, so the field's own
      // string setter decides whether it is accepted.
      if (dataType_ == ftBoolean) {
        SetAsBoolean(value.AsBoolean());
      } else {
        SetAsString(value.AsString());
      }
      break;
    case varSmallint:
    case varInteger:
    case varInt64: SetAsInteger(value.AsInteger()); break;
    case varDouble:
    case varCurrency: SetAsFloat(value.AsFloat()); break;
    case varDate: SetAsDateTime(value.AsDateTime()); break;
    default: SetAsString(value.AsString()); break;
  }
}

TVariant TField::OldValue() const {
  // Asks the dataset for the value as seen in its old-value state; NewValue below does the same
  // with the new-value state.
  return dataSet_->GetStateFieldValue(dsOldValue, const_cast<TField&>(*this));
}
TVariant TField::NewValue() const {
  return dataSet_->GetStateFieldValue(dsNewValue, const_cast<TField&>(*this));
}

// ---- strings --------------------------------------------------------------------------------

std::string TStringField::AsString() const {
  // The buffer is one byte larger than DataSize and zeroed, and strnlen is capped at Size. With
  // Size 5 and stored "abc", the result is "abc".
  std::vector<char> buf(size_t(DataSize()) + 1, 0);
  if (!GetData(buf.data())) return "";
  return std::string(buf.data(), strnlen(buf.data(), size_t(Size())));
}

void TStringField::SetAsString(const std::string& value) {
  std::vector<char> buf(size_t(DataSize()), 0);
  // Longer text is cut to Size characters, and the zeroed tail supplies the terminator: "abcdefg"
  // with Size 5 stores "abcde" followed by 0.
  std::memcpy(buf.data(), value.data(), std::min(value.size(), size_t(Size())));
  SetData(buf.data());
}

int64_t TStringField::AsInteger() const {
  std::string s = AsString();
  int64_t v;
  // ValueError never returns, so `v` is only returned after a successful parse.
  if (!TryStrToInt(s, v)) ValueError(dbconsts::kInvalidIntegerValue, s);
  return v;
}

double TStringField::AsFloat() const {
  std::string s = AsString();
  double v;
  if (!TryStrToFloat(s, v)) ValueError(dbconsts::kInvalidFloatValue, s);
  return v;
}

bool TStringField::AsBoolean() const {
  std::string s = UpperCase(AsString());
  // Only the first letter decides: "Yes" and "true" read true; an empty text, "No" or "false" read
  // false; "0" raises the error.
  if (!s.empty() && (s[0] == 'T' || s[0] == 'Y')) return true;
  if (s.empty() || s[0] == 'F' || s[0] == 'N') return false;
  // Reads the text again so the message shows it in its original case.
  ValueError(dbconsts::kInvalidBoolValue, AsString());
}

TDateTime TStringField::AsDateTime() const {
  std::string s = AsString();
  TDateTime v;
  if (!TryStrToDateTime(s, v)) DatabaseErrorFmt(dbconsts::kInvalidDateTimeValue, {s});
  return v;
}

TVariant TStringField::Value() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsString());
}

std::string TWideStringField::AsString() const {
  // The two spare zero bytes make sure the scan meets a 0 unit even when the stored text fills the
  // whole buffer. The loop stops at the first 0 unit.
  std::vector<uint8_t> buf(size_t(DataSize()) + 2, 0);
  if (!GetData(buf.data())) return "";
  std::string out;
  for (size_t i = 0; i + 1 < buf.size(); i += 2) {
    uint16_t u = GetU16(buf.data() + i);
    if (u == 0) break;
    // A unit above 255 has no one-byte form and becomes '?'.
    out += u < 256 ? char(u) : '?';
  }
  return out;
}

void TWideStringField::SetAsString(const std::string& value) {
  std::vector<uint8_t> buf(size_t(DataSize()), 0);
  size_t n = std::min(value.size(), size_t(Size()));
  // Each byte becomes the UTF-16 unit of the same value; text beyond Size characters is dropped,
  // and the zeroed tail ends the text.
  for (size_t i = 0; i < n; ++i) PutU16(buf.data() + 2 * i, static_cast<unsigned char>(value[i]));
  SetData(buf.data());
}

TVariant TWideStringField::Value() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsString());
}

// ---- integers -------------------------------------------------------------------------------

int64_t TIntegerField::AsInteger() const {
  // Eight zeroed bytes hold any integer width. Integer and AutoInc fall to the 4-byte signed read,
  // and a null field gives 0.
  uint8_t buf[8] = {};
  if (!GetData(buf)) return 0;
  switch (DataType()) {
    case ftSmallint: return GetI16(buf);
    case ftWord: return GetU16(buf);
    case ftLargeint: return GetI64(buf);
    default: return GetI32(buf);
  }
}

void TIntegerField::SetAsInteger(int64_t value) {
  int64_t lo = MinValue, hi = MaxValue;
  // When both bounds are zero, the type's natural range applies: writing 40000 to a Smallint is
  // refused with the range -32768 to 32767.
  if (lo == 0 && hi == 0) {
    switch (DataType()) {
      case ftSmallint: lo = INT16_MIN, hi = INT16_MAX; break;
      case ftWord: lo = 0, hi = UINT16_MAX; break;
      case ftLargeint: lo = INT64_MIN, hi = INT64_MAX; break;
      default: lo = INT32_MIN, hi = INT32_MAX; break;
    }
  }
  if (value < lo || value > hi) {
    DatabaseErrorFmt(dbconsts::kFieldRangeError,
                     {IntToStr(value), DisplayName(), IntToStr(lo), IntToStr(hi)});
  }
  uint8_t buf[8] = {};
  switch (DataType()) {
    case ftSmallint:
    // Smallint and Word share the 2-byte write. After the range check the cast keeps the bit
    // pattern, so a Smallint -1 is stored as 0xFFFF and GetI16 reads it back as -1.
    case ftWord: PutU16(buf, uint16_t(value)); break;
    case ftLargeint: PutI64(buf, value); break;
    default: PutI32(buf, int32_t(value)); break;
  }
  SetData(buf);
}

void TIntegerField::SetAsFloat(double value) {
  // The 9.2e18 limit keeps llround within int64. llround rounds halves away from zero (2.5 gives
  // 3), and SetAsInteger then applies the range check.
  if (!std::isfinite(value) || std::fabs(value) > 9.2e18) {
    ValueError(dbconsts::kInvalidIntegerValue, FloatToStr(value));
  }
  SetAsInteger(std::llround(value));
}

std::string TIntegerField::AsString() const { return IsNull() ? "" : IntToStr(AsInteger()); }

void TIntegerField::SetAsString(const std::string& value) {
  // Only an exactly empty text clears the field. Unlike the float and date setters, the text is
  // not trimmed first.
  if (value.empty()) {
    Clear();
    return;
  }
  int64_t v;
  if (!TryStrToInt(value, v)) ValueError(dbconsts::kInvalidIntegerValue, value);
  SetAsInteger(v);
}

TVariant TIntegerField::Value() const {
  if (IsNull()) return TVariant::Null();
  // The variant kind follows the data type: Largeint gives 64-bit, Smallint gives smallint, and
  // Integer, Word and AutoInc give int.
  if (DataType() == ftLargeint) return TVariant(AsInteger());
  if (DataType() == ftSmallint) return TVariant::FromSmallint(int16_t(AsInteger()));
  return TVariant(int(AsInteger()));
}

// ---- booleans -------------------------------------------------------------------------------

bool TBooleanField::AsBoolean() const {
  uint8_t buf[2] = {};
  if (!GetData(buf)) return false;
  // Any nonzero 2-byte unit reads as true.
  return GetU16(buf) != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
  uint8_t buf[2];
  PutU16(buf, value ? 1 : 0);
  SetData(buf);
}

std::string TBooleanField::AsString() const {
  if (IsNull()) return "";
  return AsBoolean() ? "True" : "False";
}

void TBooleanField::SetAsString(const std::string& value) {
  std::string t = Trim(value);
  if (t.empty()) {
    Clear();
  } else if (SameText(t, "true") || SameText(t, "t") || SameText(t, "yes")) {
    SetAsBoolean(true);
  } else if (SameText(t, "false") || SameText(t, "f") || SameText(t, "no")) {
    SetAsBoolean(false);
  } else {
    ValueError(dbconsts::kInvalidBoolValue, value);
  }
}

TVariant TBooleanField::Value() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsBoolean());
}

// ---- floats ---------------------------------------------------------------------------------

double TFloatField::AsFloat() const {
  uint8_t buf[8] = {};
  if (!GetData(buf)) return 0;
  return GetF64(buf);
}

void TFloatField::SetAsFloat(double value) {
  // Infinity and NaN are refused before the bounds are checked. The bounds then apply only when
  // either is nonzero: with 0 and 100, the values 0 to 100 pass.
  if (!std::isfinite(value)) ValueError(dbconsts::kInvalidFloatValue, FloatToStr(value));
  if ((MinValue != 0 || MaxValue != 0) && (value < MinValue || value > MaxValue)) {
    DatabaseErrorFmt(dbconsts::kFieldRangeError, {FloatToStr(value), DisplayName(),
                                                  FloatToStr(MinValue), FloatToStr(MaxValue)});
  }
  uint8_t buf[8];
  PutF64(buf, value);
  SetData(buf);
}

// Rounds to the nearest integer, halves away from zero.
int64_t TFloatField::AsInteger() const { return std::llround(AsFloat()); }

std::string TFloatField::AsString() const { return IsNull() ? "" : FloatToStr(AsFloat()); }

void TFloatField::SetAsString(const std::string& value) {
  // A text of only blanks clears the field; otherwise the untrimmed text goes to the parser.
  if (Trim(value).empty()) {
    Clear();
    return;
  }
  double v;
  if (!TryStrToFloat(value, v)) ValueError(dbconsts::kInvalidFloatValue, value);
  SetAsFloat(v);
}

TVariant TFloatField::Value() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsFloat());
}

TVariant TCurrencyField::Value() const {
  if (IsNull()) return TVariant::Null();
  // Same 8-byte double as a float field, returned as a currency variant.
  return TVariant::FromCurrency(AsFloat());
}

// ---- dates ----------------------------------------------------------------------------------

TDateTime TDateTimeField::AsDateTime() const {
  uint8_t buf[8] = {};
  if (!GetData(buf)) return 0;
  TTimeStamp ts;
  switch (DataType()) {
    case ftDate:
      ts.Date = GetI32(buf);
      break;
    case ftTime:
      // A time field stores only milliseconds, so the date is pinned to day 0 of TDateTime and the
      // result is just the fraction: 21600000 ms gives 0.25.
      ts.Date = kDateDelta;
      ts.Time = GetI32(buf);
      break;
    default:
      // A stored total that gives no valid stamp reads as 0.
      if (!MSecsToTimeStamp(GetF64(buf), ts)) return 0;
      break;
  }
  return TimeStampToDateTime(ts);
}

void TDateTimeField::SetAsDateTime(TDateTime value) {
  TTimeStamp ts = DateTimeToTimeStamp(value);
  uint8_t buf[8] = {};
  // Each type keeps only its part: a Date field stores ts.Date and loses the time, and a Time
  // field stores ts.Time and loses the date.
  switch (DataType()) {
    case ftDate: PutI32(buf, ts.Date); break;
    case ftTime: PutI32(buf, ts.Time); break;
    default: PutF64(buf, TimeStampToMSecs(ts)); break;
  }
  SetData(buf);
}

std::string TDateTimeField::AsString() const {
  if (IsNull()) return "";
  TDateTime v = AsDateTime();
  switch (DataType()) {
    // The text form follows the type: a date only, a time only, or both.
    case ftDate: return DateToStr(v);
    case ftTime: return TimeToStr(v);
    default: return DateTimeToStr(v);
  }
}

void TDateTimeField::SetAsString(const std::string& value) {
  if (Trim(value).empty()) {
    Clear();
    return;
  }
  TDateTime v;
  if (!TryStrToDateTime(value, v)) DatabaseErrorFmt(dbconsts::kInvalidDateTimeValue, {value});
  SetAsDateTime(v);
}

TVariant TDateTimeField::Value() const {
  if (IsNull()) return TVariant::Null();
  return TVariant::FromDateTime(AsDateTime());
}

// ---- bytes and blobs ------------------------------------------------------------------------

std::string TBytesField::AsString() const {
  // Returns all Size bytes, zeros included; nothing is trimmed at a terminator.
  std::string buf(size_t(DataSize()), '\0');
  if (!GetData(buf.data())) return "";
  return buf;
}

void TBytesField::SetAsString(const std::string& value) {
  std::string buf(size_t(DataSize()), '\0');
  // Shorter values are padded with zero bytes and longer ones cut to DataSize.
  std::memcpy(buf.data(), value.data(), std::min(value.size(), buf.size()));
  SetData(buf.data());
}

TVariant TBytesField::Value() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsString());
}

std::string TBlobField::AsString() const {
  TDataSet* ds = DataSet();
  if (!ds) DatabaseErrorFmt(dbconsts::kFieldNotFound, {FieldName()});
  // Blobs exchange no buffer: the value is read whole through a read stream, and no stream gives
  // an empty string.
  auto stream = ds->CreateBlobStream(const_cast<TBlobField&>(*this), bmRead);
  return stream ? stream->ReadAll() : std::string();
}

void TBlobField::SetAsString(const std::string& value) {
  TDataSet* ds = DataSet();
  if (!ds) DatabaseErrorFmt(dbconsts::kFieldNotFound, {FieldName()});
  // Writability is checked before the write stream is opened, and the whole value is written in
  // one call.
  CheckWritable();
  auto stream = ds->CreateBlobStream(*this, bmWrite);
  if (stream) stream->Write(value.data(), int64_t(value.size()));
}

int64_t TBlobField::BlobSize() const {
  TDataSet* ds = DataSet();
  // Gives 0 without a dataset or when no stream is returned.
  if (!ds) return 0;
  auto stream = ds->CreateBlobStream(const_cast<TBlobField&>(*this), bmRead);
  return stream ? stream->Size() : 0;
}

TVariant TBlobField::Value() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsString());
}

std::unique_ptr<TField> CreateFieldOfType(TFieldType type, int size) {
  switch (type) {
    case ftString: return std::make_unique<TStringField>(size);
    case ftWideString: return std::make_unique<TWideStringField>(size);
    case ftSmallint: return std::make_unique<TSmallintField>();
    case ftInteger: return std::make_unique<TIntegerField>();
    case ftWord: return std::make_unique<TWordField>();
    case ftAutoInc: return std::make_unique<TAutoIncField>();
    case ftLargeint: return std::make_unique<TLargeintField>();
    case ftBoolean: return std::make_unique<TBooleanField>();
    case ftFloat: return std::make_unique<TFloatField>();
    case ftCurrency: return std::make_unique<TCurrencyField>();
    case ftDate: return std::make_unique<TDateField>();
    case ftTime: return std::make_unique<TTimeField>();
    case ftDateTime: return std::make_unique<TDateTimeField>();
    case ftBytes: return std::make_unique<TBytesField>(size);
    case ftBlob: return std::make_unique<TBlobField>();
    case ftMemo: return std::make_unique<TMemoField>();
    // Formatted memo reuses the memo class with its own type, and BCD below reuses the float
    // class, so it is kept as an 8-byte double. `size` reaches only String, WideString and Bytes.
    case ftFmtMemo: return std::make_unique<TMemoField>(ftFmtMemo);
    case ftGraphic: return std::make_unique<TGraphicField>();
    case ftBCD: return std::make_unique<TFloatField>(ftBCD);
    case ftVarBytes:
    case ftUnknown: return nullptr;  // no field class
  }
  // Reached for stored values outside the enumeration.
  return nullptr;
}

// ---- TFields --------------------------------------------------------------------------------

TField& TFields::operator[](int i) const {
  // Raises kFieldIndexError for an index outside 0 to Count() - 1.
  if (i < 0 || i >= Count()) DatabaseError(dbconsts::kFieldIndexError);
  return *fields_[size_t(i)];
}

TField* TFields::FindField(const std::string& name) const {
  for (const auto& f : fields_) {
    // With duplicate names the first field in list order wins.
    if (SameText(f->FieldName(), name)) return f.get();
  }
  return nullptr;
}

TField& TFields::FieldByName(const std::string& name) const {
  TField* f = FindField(name);
  if (!f) DatabaseErrorFmt(dbconsts::kFieldNotFound, {name});
  return *f;
}

TField* TFields::FieldByNumber(int fieldNo) const {
  for (const auto& f : fields_) {
    // Only data fields are matched, so calculated and lookup fields sharing a number are skipped.
    if (f->FieldNo() == fieldNo && f->FieldKind() == fkData) return f.get();
  }
  return nullptr;
}

int TFields::IndexOf(const TField* field) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    // Matching is by object identity, not by name.
    if (fields_[i].get() == field) return int(i);
  }
  return -1;
}

}  // namespace hf
