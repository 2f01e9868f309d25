/*
 * Holds one value tagged by type_, with its payload in int_ (integers and booleans), float_
 * (doubles, currency and dates), text_ or items_. The As methods convert between these kinds or
 * throw EDatabaseError naming both types. Compare and operator== share those conversions, so a
 * text is matched against a number by converting the text.
 */
#include "dataset/Variant.h"

#include <cmath>

#include "dataset/DbConsts.h"

namespace hf {

TVariant TVariant::Null() {
  TVariant v;
  v.type_ = varNull;
  return v;
}
// A boolean is stored as 0 or 1 in int_, so the integer paths below read it like any integer.
TVariant::TVariant(bool v) : type_(varBoolean), int_(v ? 1 : 0) {}
TVariant::TVariant(int v) : type_(varInteger), int_(v) {}
TVariant::TVariant(int64_t v) : type_(varInt64), int_(v) {}
TVariant::TVariant(double v) : type_(varDouble), float_(v) {}
TVariant::TVariant(const char* v) : type_(varString), text_(v ? v : "") {}
TVariant::TVariant(std::string v) : type_(varString), text_(std::move(v)) {}
TVariant::TVariant(std::vector<TVariant> items) : type_(varArray), items_(std::move(items)) {}

// These factories build the value with a plain constructor and then retag it, so the payload stays
// where that constructor stored it.
TVariant TVariant::FromDateTime(TDateTime v) {
  TVariant r(v);
  r.type_ = varDate;
  return r;
}
TVariant TVariant::FromCurrency(double v) {
  TVariant r(v);
  r.type_ = varCurrency;
  return r;
}
TVariant TVariant::FromSmallint(int16_t v) {
  TVariant r{int(v)};
  r.type_ = varSmallint;
  return r;
}

TVariant VarArrayOf(std::vector<TVariant> items) { return TVariant(std::move(items)); }

const char* VarTypeName(TVarType type) {
  switch (type) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varBoolean: return "Boolean";
    case varInt64: return "Int64";
    case varString: return "String";
    case varArray: return "Array of Variant";
  }
  return "Unknown";
}

namespace {
[[noreturn]] void ConversionError(TVarType from, const char* to) {
  DatabaseErrorFmt(dbconsts::kInvalidVariantConversion, {VarTypeName(from), to});
}
bool IsIntType(TVarType t) {
  return t == varSmallint || t == varInteger || t == varInt64 || t == varBoolean;
}
}  // namespace

bool TVariant::IsNumeric() const {
  return IsIntType(type_) || type_ == varDouble || type_ == varCurrency || type_ == varDate;
}

std::string TVariant::AsString() const {
  switch (type_) {
    case varEmpty:
    case varNull: return "";
    case varBoolean: return int_ ? "True" : "False";
    case varSmallint:
    case varInteger:
    case varInt64: return IntToStr(int_);
    case varDouble:
    case varCurrency: return FloatToStr(float_);
    case varDate: return DateTimeToStr(float_);
    case varString: return text_;
    case varArray: break;
  }
  ConversionError(type_, "String");
}

int64_t TVariant::AsInteger() const {
  if (IsIntType(type_)) return int_;
  if (type_ == varEmpty) return 0;
  if (type_ == varDouble || type_ == varCurrency || type_ == varDate) {
    // The bound keeps llround inside the int64 range, and llround rounds halves away from zero, so
    // 2.5 gives 3 and -2.5 gives -3. Null and arrays fall through to the error.
    if (std::fabs(float_) < 9.2e18) return std::llround(float_);
  }
  if (type_ == varString) {
    int64_t v;
    if (TryStrToInt(text_, v)) return v;
  }
  ConversionError(type_, "Int64");
}

double TVariant::AsFloat() const {
  if (IsIntType(type_)) return double(int_);
  if (type_ == varDouble || type_ == varCurrency || type_ == varDate) return float_;
  if (type_ == varEmpty) return 0;
  if (type_ == varString) {
    double v;
    if (TryStrToFloat(text_, v)) return v;
  }
  ConversionError(type_, "Double");
}

bool TVariant::AsBoolean() const {
  if (IsIntType(type_)) return int_ != 0;
  // Dates are not accepted here, so a date throws.
  if (type_ == varDouble || type_ == varCurrency) return float_ != 0;
  if (type_ == varEmpty) return false;
  if (type_ == varString) {
    // "TRUE" and "false" match in any case. Otherwise a whole number is used, so "2" gives true,
    // and "yes" throws.
    if (SameText(text_, "true")) return true;
    if (SameText(text_, "false")) return false;
    int64_t v;
    if (TryStrToInt(text_, v)) return v != 0;
  }
  ConversionError(type_, "Boolean");
}

TDateTime TVariant::AsDateTime() const {
  // A string is parsed as a date-time and not as a number. Empty falls through to AsFloat and
  // gives 0.
  if (type_ == varString) {
    TDateTime v;
    if (TryStrToDateTime(text_, v)) return v;
    ConversionError(type_, "Date");
  }
  if (type_ == varNull || type_ == varArray) ConversionError(type_, "Date");
  return AsFloat();
}

const TVariant& TVariant::operator[](size_t i) const {
  if (i >= items_.size()) DatabaseError(dbconsts::kInvalidVarArrayIndex);
  return items_[i];
}

int TVariant::Compare(const TVariant& a, const TVariant& b) {
  if (a.type_ == varString && b.type_ == varString) {
    int c = a.text_.compare(b.text_);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  // Two integer kinds compare on int_ directly, which keeps full int64 precision. The last
  // comparison yields 1 or 0.
  if (IsIntType(a.type_) && IsIntType(b.type_)) return a.int_ < b.int_ ? -1 : a.int_ > b.int_;
  if (a.type_ == varArray || b.type_ == varArray || a.type_ == varNull || b.type_ == varNull) {
    ConversionError(a.type_ == varArray || a.type_ == varNull ? a.type_ : b.type_, "Double");
  }
  // A string is read as a date only against a date. Otherwise both sides go through AsFloat, so
  // "10" against 9 gives 1 and "abc" against 1 throws.
  double x = a.type_ == varString && b.type_ == varDate ? a.AsDateTime() : a.AsFloat();
  double y = b.type_ == varString && a.type_ == varDate ? b.AsDateTime() : b.AsFloat();
  return x < y ? -1 : x > y ? 1 : 0;
}

bool operator==(const TVariant& a, const TVariant& b) {
  // Null and Empty each equal only themselves and are never converted.
  if (a.type_ == varNull || b.type_ == varNull) return a.type_ == b.type_;
  if (a.type_ == varEmpty || b.type_ == varEmpty) return a.type_ == b.type_;
  if (a.type_ == varArray || b.type_ == varArray) {
    if (a.type_ != b.type_ || a.items_.size() != b.items_.size()) return false;
    for (size_t i = 0; i < a.items_.size(); ++i) {
      if (!(a.items_[i] == b.items_[i])) return false;
    }
    return true;
  }
  try {
    // Two types that cannot be compared count as unequal here rather than throwing, so "abc" == 1
    // is false.
    return TVariant::Compare(a, b) == 0;
  } catch (const EDatabaseError&) {
    return false;
  }
}

}  // namespace hf
