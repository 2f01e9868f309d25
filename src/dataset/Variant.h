// TVariant: the framework's value of any field type, as Field.Value, Locate key values and Lookup
// results carry it. Texts are 8-bit (Windows-1252) byte strings like the tables' own text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dataset/DbCommon.h"

namespace hf {

// Type numbers as the framework reports them (error texts name them).
enum TVarType : uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varBoolean = 0x000B,
  varInt64 = 0x0014,
  varString = 0x0100,
  varArray = 0x200C,  // an array of variants
};

class TVariant {
 public:
  TVariant() = default;  // unassigned
  static TVariant Null();
  TVariant(bool v);
  TVariant(int v);
  TVariant(int64_t v);
  TVariant(double v);
  TVariant(const char* v);
  TVariant(std::string v);
  TVariant(std::vector<TVariant> items);  // a variant array
  static TVariant FromDateTime(TDateTime v);
  static TVariant FromCurrency(double v);
  static TVariant FromSmallint(int16_t v);

  TVarType VarType() const { return type_; }
  bool IsEmpty() const { return type_ == varEmpty; }
  bool IsNull() const { return type_ == varNull; }
  bool IsArray() const { return type_ == varArray; }
  bool IsNumeric() const;
  bool IsString() const { return type_ == varString; }

  // Conversions; a value that cannot be converted throws EDatabaseError.
  std::string AsString() const;  // Null and Empty give ""
  int64_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;

  // Array access.
  size_t ArrayLength() const { return items_.size(); }
  const TVariant& operator[](size_t i) const;

  // Equality of the framework: Null equals Null only; equal types compare as that type (texts
  // case-sensitively); numbers of different kinds compare as numbers; a text and a number compare
  // after converting the text.
  friend bool operator==(const TVariant& a, const TVariant& b);
  // Order of two non-null values as above (-1, 0, 1); throws when they cannot be compared.
  static int Compare(const TVariant& a, const TVariant& b);

 private:
  TVarType type_ = varEmpty;
  int64_t int_ = 0;
  double float_ = 0;
  std::string text_;
  std::vector<TVariant> items_;
};

TVariant VarArrayOf(std::vector<TVariant> items);
const char* VarTypeName(TVarType type);

}  // namespace hf
