// Small pieces every part of the dataset framework shares: sets of enumeration values, the
// framework's database error, message formatting, and the date-time stamp of the framework's field
// buffers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hf {

// A set of values of a small enumeration (at most 32 values), as the framework's option sets.
template <typename E>
class EnumSet {
 public:
  constexpr EnumSet() = default;
  constexpr EnumSet(std::initializer_list<E> values) {
    for (E v : values) bits_ |= Bit(v);
  }
  constexpr bool Contains(E v) const { return (bits_ & Bit(v)) != 0; }
  constexpr EnumSet& Include(E v) {
    bits_ |= Bit(v);
    return *this;
  }
  constexpr EnumSet& Exclude(E v) {
    bits_ &= ~Bit(v);
    return *this;
  }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr uint32_t Bits() const { return bits_; }
  friend constexpr bool operator==(EnumSet a, EnumSet b) { return a.bits_ == b.bits_; }

 private:
  static constexpr uint32_t Bit(E v) { return uint32_t(1) << unsigned(v); }
  uint32_t bits_ = 0;
};

// The framework's database error: every failure a dataset reports to its user.
class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
};

// A silent stop: raised by handlers that cancel an operation without a message.
class EAbort : public std::runtime_error {
 public:
  EAbort();
};

// Replaces each "%s" or "%d" of `format` in turn by the next argument ("%%" is one '%').
std::string FormatMsg(std::string_view format, std::span<const std::string_view> args);
std::string FormatMsg(std::string_view format, std::initializer_list<std::string_view> args);

[[noreturn]] void DatabaseError(const std::string& message);
[[noreturn]] void DatabaseErrorFmt(std::string_view format,
                                   std::initializer_list<std::string_view> args);

// Date and time values: a double counting days since 1899-12-30, the time of day as the fraction
// (a negative value keeps a positive fraction: -1.25 is 1899-12-29 06:00).
using TDateTime = double;

// The framework's split form of a date-time: day number counted from 0001-01-01 as day 1, and
// milliseconds of the day. Date fields exchange the day number, time fields the milliseconds and
// date-time fields the total milliseconds (Date * 86400000 + Time) as a double.
struct TTimeStamp {
  int32_t Time = 0;
  int32_t Date = 0;
};

inline constexpr int32_t kDateDelta = 693594;  // day number of 1899-12-30
inline constexpr int32_t kMSecsPerDay = 86400000;

TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);
double TimeStampToMSecs(const TTimeStamp& stamp);
// Returns false (and a zero stamp) when `msecs` gives no valid stamp.
bool MSecsToTimeStamp(double msecs, TTimeStamp& stamp);

TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);

// Number and date texts of this machine's settings. The defaults are those of the program's
// settings on Linux: '.' as decimal separator, dates as year-month-day.
struct TFormatSettings {
  char DecimalSeparator = '.';
  char DateSeparator = '-';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "yyyy-mm-dd";  // order of y, m and d decides the parsing order
};
TFormatSettings& FormatSettings();

// Conversions in the framework's forms. StrToInt, StrToFloat and StrToDateTime throw
// std::invalid_argument on a malformed text; callers turn that into their own message.
std::string IntToStr(int64_t value);
std::string FloatToStr(double value);
std::string DateTimeToStr(TDateTime value);
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
bool TryStrToInt(std::string_view text, int64_t& value);
bool TryStrToFloat(std::string_view text, double& value);
bool TryStrToDateTime(std::string_view text, TDateTime& value);
int64_t StrToInt(std::string_view text);      // throws std::invalid_argument
double StrToFloat(std::string_view text);     // throws std::invalid_argument
TDateTime StrToDateTime(std::string_view text);  // throws std::invalid_argument

std::string UpperCase(std::string_view text);  // a to z only
bool SameText(std::string_view a, std::string_view b);
std::string Trim(std::string_view text);  // drops characters below 33 at both ends

}  // namespace hf
