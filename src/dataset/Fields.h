// TField and its kinds: the typed view of one column of a dataset's active record.
//
// A field reads and writes its value through its dataset in the framework's native forms (all
// little-endian, like the stored records, so engines may copy bytes): strings Size + 1 bytes,
// zero-terminated; Smallint and Word 2 bytes; Integer and AutoInc 4 bytes; Largeint 8 bytes;
// Boolean 2 bytes (0 false); Float, Currency and BCD an 8-byte double; Date a 4-byte day number and
// Time 4-byte milliseconds of the day (TTimeStamp); DateTime the time stamp's total milliseconds
// as a double; Bytes Size bytes; WideString (Size + 1) UTF-16 units, zero-terminated. Blob fields
// exchange no buffer: their bytes go through the dataset's CreateBlobStream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataset/DbCommon.h"
#include "dataset/Variant.h"

namespace hf {

class TDataSet;

// The values are the framework's ordinals: the relational engine's table files store them as the
// fields' type bytes. The fixed underlying type lets a stored byte of any value be held and refused.
enum TFieldType : int {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftWideString = 24,
  ftLargeint = 25,
};

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };

const char* FieldTypeName(TFieldType type);
bool IsBlobType(TFieldType type);

class TField {
 public:
  using TFieldNotifyEvent = std::function<void(TField&)>;

  virtual ~TField();
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& name) { fieldName_ = name; }
  const std::string& DisplayLabel() const { return displayLabel_; }
  void SetDisplayLabel(const std::string& label) { displayLabel_ = label; }
  // The display label when set, else the field name.
  const std::string& DisplayName() const;
  TFieldType DataType() const { return dataType_; }
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind kind) { fieldKind_ = kind; }
  // 1-based number of the data field in the dataset's field definitions; 0 when not bound.
  int FieldNo() const { return fieldNo_; }
  int Size() const { return size_; }
  void SetSize(int size) { size_ = size; }
  // Place of a calculated or lookup field in the record buffer's calculated area: a presence byte
  // at Offset(), the value after it.
  int Offset() const { return offset_; }
  // Bytes of the native form (see the file comment); 0 for blobs.
  virtual int DataSize() const;
  // Position in the dataset's field list.
  int Index() const;
  bool IsBlob() const { return IsBlobType(dataType_); }

  bool Required() const { return required_; }
  void SetRequired(bool v) { required_ = v; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v) { readOnly_ = v; }
  bool Visible() const { return visible_; }
  void SetVisible(bool v) { visible_ = v; }
  const std::string& DefaultExpression() const { return defaultExpression_; }
  void SetDefaultExpression(const std::string& v) { defaultExpression_ = v; }

  TDataSet* DataSet() const { return dataSet_; }

  // Lookup fields: the value of LookupResultField in LookupDataSet's record whose LookupKeyFields
  // equal this dataset's KeyFields.
  TDataSet* LookupDataSet = nullptr;
  std::string KeyFields;
  std::string LookupKeyFields;
  std::string LookupResultField;

  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;

  virtual bool IsNull() const;
  void Clear() { SetData(nullptr); }
  virtual std::string AsString() const;
  virtual void SetAsString(const std::string& value);
  virtual int64_t AsInteger() const;
  virtual void SetAsInteger(int64_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  virtual TDateTime AsDateTime() const;
  virtual void SetAsDateTime(TDateTime value);
  // Null when the field is null.
  virtual TVariant Value() const;
  // Null or Empty clears the field; other values go through the typed setters.
  virtual void SetValue(const TVariant& value);
  TVariant OldValue() const;
  TVariant NewValue() const;
  // The text a view shows: AsString.
  virtual std::string DisplayText() const { return AsString(); }

  // Reads the native form into `buffer` (DataSize() bytes; nullptr only tests for a value).
  // Returns false when the field is null.
  bool GetData(void* buffer) const;
  // Writes the native form (nullptr makes the field null).
  void SetData(const void* buffer);
  // Runs the field's validation of a value about to be written.
  void Validate(const void* buffer);
  // Fires OnChange.
  void Change();

 protected:
  TField(TFieldType type, int size);
  [[noreturn]] void AccessError(const char* typeName) const;
  [[noreturn]] void ValueError(const char* format, const std::string& text) const;
  void CheckWritable();

 private:
  friend class TDataSet;
  friend class TFields;
  TDataSet* dataSet_ = nullptr;
  std::string fieldName_;
  std::string displayLabel_;
  std::string defaultExpression_;
  TFieldType dataType_;
  TFieldKind fieldKind_ = fkData;
  int fieldNo_ = 0;
  int size_ = 0;
  int offset_ = 0;
  bool required_ = false;
  bool readOnly_ = false;
  bool visible_ = true;
};

class TStringField : public TField {
 public:
  explicit TStringField(int size = 20) : TField(ftString, size) {}
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int64_t AsInteger() const override;
  void SetAsInteger(int64_t value) override { SetAsString(IntToStr(value)); }
  double AsFloat() const override;
  void SetAsFloat(double value) override { SetAsString(FloatToStr(value)); }
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override { SetAsString(value ? "True" : "False"); }
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override { SetAsString(DateTimeToStr(value)); }
  TVariant Value() const override;
};

class TWideStringField : public TField {
 public:
  // Text crosses as Windows-1252 bytes; the native form holds UTF-16.
  explicit TWideStringField(int size = 20) : TField(ftWideString, size) {}
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  TVariant Value() const override;
};

// Integer-valued fields: Integer, Smallint, Word, AutoInc, Largeint. MinValue and MaxValue bound
// the values written when either is nonzero.
class TIntegerField : public TField {
 public:
  explicit TIntegerField(TFieldType type = ftInteger) : TField(type, 0) {}
  int64_t MinValue = 0;
  int64_t MaxValue = 0;
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int64_t AsInteger() const override;
  void SetAsInteger(int64_t value) override;
  double AsFloat() const override { return double(AsInteger()); }
  void SetAsFloat(double value) override;
  bool AsBoolean() const override { return AsInteger() != 0; }
  TVariant Value() const override;
};

class TSmallintField : public TIntegerField {
 public:
  TSmallintField() : TIntegerField(ftSmallint) {}
};
class TWordField : public TIntegerField {
 public:
  TWordField() : TIntegerField(ftWord) {}
};
class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField() : TIntegerField(ftAutoInc) {}
};
class TLargeintField : public TIntegerField {
 public:
  TLargeintField() : TIntegerField(ftLargeint) {}
};

class TBooleanField : public TField {
 public:
  TBooleanField() : TField(ftBoolean, 0) {}
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  int64_t AsInteger() const override { return AsBoolean() ? 1 : 0; }
  void SetAsInteger(int64_t value) override { SetAsBoolean(value != 0); }
  TVariant Value() const override;
};

// Float, Currency and BCD fields. MinValue and MaxValue bound the values written when either is nonzero.
class TFloatField : public TField {
 public:
  explicit TFloatField(TFieldType type = ftFloat) : TField(type, 0) {}
  double MinValue = 0;
  double MaxValue = 0;
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  int64_t AsInteger() const override;
  void SetAsInteger(int64_t value) override { SetAsFloat(double(value)); }
  TVariant Value() const override;
};

class TCurrencyField : public TFloatField {
 public:
  TCurrencyField() : TFloatField(ftCurrency) {}
  TVariant Value() const override;
};

// Date, Time and DateTime fields.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TFieldType type = ftDateTime) : TField(type, 0) {}
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  double AsFloat() const override { return AsDateTime(); }
  void SetAsFloat(double value) override { SetAsDateTime(value); }
  TVariant Value() const override;
};

class TDateField : public TDateTimeField {
 public:
  TDateField() : TDateTimeField(ftDate) {}
};
class TTimeField : public TDateTimeField {
 public:
  TTimeField() : TDateTimeField(ftTime) {}
};

class TBytesField : public TField {
 public:
  explicit TBytesField(int size = 16) : TField(ftBytes, size) {}
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  TVariant Value() const override;
};

// Blob, Memo, Graphic and formatted memo fields: the whole value through a blob stream.
class TBlobField : public TField {
 public:
  explicit TBlobField(TFieldType type = ftBlob) : TField(type, 0) {}
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  TVariant Value() const override;
  int64_t BlobSize() const;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TFieldType type = ftMemo) : TBlobField(type) {}
};
class TGraphicField : public TBlobField {
 public:
  TGraphicField() : TBlobField(ftGraphic) {}
};

// Makes the field object of a type's kind (ftUnknown gives nullptr).
std::unique_ptr<TField> CreateFieldOfType(TFieldType type, int size);

// The fields of a dataset, in order; names are found without regard to letter case.
class TFields {
 public:
  int Count() const { return int(fields_.size()); }
  TField& operator[](int i) const;
  TField* FindField(const std::string& name) const;
  TField& FieldByName(const std::string& name) const;  // "Field '%s' not found"
  TField* FieldByNumber(int fieldNo) const;
  int IndexOf(const TField* field) const;

 private:
  friend class TDataSet;
  std::vector<std::unique_ptr<TField>> fields_;
};

}  // namespace hf
