/*
 * Holds the shared helpers of the dataset code: message formatting and the error throwers,
 * conversion between TDateTime day counts and TTimeStamp date and millisecond pairs, calendar
 * encoding, and text conversion. All text conversion follows the single FormatSettings() object.
 * Parsers trim their input and report failure through a bool. The StrTo... wrappers throw
 * std::invalid_argument carrying the text instead. Dates are read in the year, month and day order
 * found in ShortDateFormat, and dates and floats are written with its separators. A change to
 * FormatSettings() therefore affects every later conversion.
 */
#include "dataset/DbCommon.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "dataset/DbConsts.h"
#include "platform/Cp1252.h"

namespace hf {

EAbort::EAbort() : std::runtime_error(dbconsts::kOperationAborted) {}

std::string FormatMsg(std::string_view format, std::initializer_list<std::string_view> args) {
  return FormatMsg(format, std::span<const std::string_view>(args.begin(), args.size()));
}

std::string FormatMsg(std::string_view format, std::span<const std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // "%%" gives "%", and %s and %d both insert the next argument verbatim. Once the arguments run
    // out, placeholders are copied as they are. For example, "%s of %d%%" with {"a"} gives "a of
    // %d%".
    if (c == '%' && i + 1 < format.size()) {
      char k = format[i + 1];
      if (k == '%') {
        out += '%';
        ++i;
        continue;
      }
      if ((k == 's' || k == 'd') && next != args.end()) {
        out += *next++;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// Never returns; it always throws.
void DatabaseError(const std::string& message) { throw EDatabaseError(message); }

void DatabaseErrorFmt(std::string_view format, std::initializer_list<std::string_view> args) {
  throw EDatabaseError(FormatMsg(format, args));
}

// ---- dates ---------------------------------------------------------------------------------

namespace {

// Days from 0001-01-01 (day 0) for a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counts Jan and Feb as the end of the previous year, so a leap day falls last in the shifted
  // year.
  y -= m <= 2;
  // Rounds down for negative years so each era holds exactly 400 years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 719162;  // 719162: days from 0001-01-01 to 1970-01-01
}

// Inverse of DaysFromCivil, taking day 0 as 0001-01-01.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468 - 719162;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = int(doy - (153 * mp + 2) / 5 + 1);
  month = int(mp < 10 ? mp + 3 : mp - 9);
  year = int(y + (month <= 2));
}

// The Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12; EncodeDate checks this before calling.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  TTimeStamp ts;
  // Non-finite values and magnitudes above 3e6 days return a default TTimeStamp.
  if (!std::isfinite(value) || std::fabs(value) > 3e6) return ts;
  double whole = std::trunc(value);
  // The fraction is taken as an absolute value. For -1.25, whole is -1 and the time part is a
  // quarter day.
  int64_t ms = std::llround(std::fabs(value - whole) * kMSecsPerDay);
  int64_t date = kDateDelta + int64_t(whole);
  // For example, 0.99999999999 rounds to a full day, so ms drops to 0 and the date moves one day
  // away from zero.
  if (ms >= kMSecsPerDay) {  // rounding reached the next day
    ms -= kMSecsPerDay;
    date += value < 0 ? -1 : 1;
  }
  ts.Date = int32_t(date);
  ts.Time = int32_t(ms);
  return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
  double days = double(stamp.Date) - kDateDelta;
  double frac = double(stamp.Time) / kMSecsPerDay;
  // Negative days subtract the fraction, mirroring the absolute-value split in
  // DateTimeToTimeStamp.
  return days < 0 ? days - frac : days + frac;
}

double TimeStampToMSecs(const TTimeStamp& stamp) {
  return double(stamp.Date) * kMSecsPerDay + double(stamp.Time);
}

bool MSecsToTimeStamp(double msecs, TTimeStamp& stamp) {
  stamp = TTimeStamp{};
  // Values under one day, non-finite values or values above 1e17 fail and leave stamp as
  // TTimeStamp{}.
  if (!std::isfinite(msecs) || msecs < kMSecsPerDay || msecs > 1e17) return false;
  double date = std::floor(msecs / kMSecsPerDay);
  stamp.Date = int32_t(date);
  stamp.Time = int32_t(msecs - date * kMSecsPerDay);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    throw std::invalid_argument("invalid date");
  }
  // Adds 1 because DaysFromCivil counts the first day as 0, while timestamp dates count it as 1;
  // DecodeDate subtracts it again.
  return double(DaysFromCivil(year, month, day) + 1 - kDateDelta);
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      msec < 0 || msec > 999) {
    throw std::invalid_argument("invalid time");
  }
  // Gives the fraction of a day, so 12:00:00.000 gives 0.5.
  return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / kMSecsPerDay;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  TTimeStamp ts = DateTimeToTimeStamp(value);
  CivilFromDays(int64_t(ts.Date) - 1, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  // Time is milliseconds since midnight. For example, 45296789 splits into 12 h, 34 min, 56 s and
  // 789 ms.
  int64_t ms = DateTimeToTimeStamp(value).Time;
  msec = int(ms % 1000);
  ms /= 1000;
  second = int(ms % 60);
  ms /= 60;
  minute = int(ms % 60);
  hour = int(ms / 60);
}

TFormatSettings& FormatSettings() {
  // A single shared instance, built on first use.
  static TFormatSettings settings;
  return settings;
}

// ---- texts ---------------------------------------------------------------------------------

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::string FloatToStr(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", value);
  std::string s = buf;
  for (char& c : s) {
    // Each '.' in the output becomes the decimal separator, so 0.5 with ',' gives "0,5".
    if (c == '.') c = FormatSettings().DecimalSeparator;
  }
  return s;
}

std::string DateToStr(TDateTime value) {
  int y, m, d;
  DecodeDate(value, y, m, d);
  const TFormatSettings& fs = FormatSettings();
  const std::string& f = fs.ShortDateFormat;
  std::string out;
  char buf[16];
  for (size_t i = 0; i < f.size();) {
    char lc = char(std::tolower(static_cast<unsigned char>(f[i])));
    if (lc == 'y' || lc == 'm' || lc == 'd') {
      while (i < f.size() && std::tolower(static_cast<unsigned char>(f[i])) == lc) ++i;
      std::snprintf(buf, sizeof buf, lc == 'y' ? "%04d" : "%02d", lc == 'y' ? y : lc == 'm' ? m : d);
      out += buf;
    } else {
      // The characters '/', '-' and '.' in the format all become DateSeparator; other characters
      // are copied as they are.
      out += f[i] == '/' || f[i] == '-' || f[i] == '.' ? fs.DateSeparator : f[i];
      ++i;
    }
  }
  return out;
}

std::string TimeToStr(TDateTime value) {
  int h, mi, s, ms;
  DecodeTime(value, h, mi, s, ms);
  char buf[32];
  char sep = FormatSettings().TimeSeparator;
  // Milliseconds are not shown.
  std::snprintf(buf, sizeof buf, "%02d%c%02d%c%02d", h, sep, mi, sep, s);
  return buf;
}

std::string DateTimeToStr(TDateTime value) {
  std::string out = DateToStr(value);
  // The time is left out only when the millisecond part is exactly 0.
  if (DateTimeToTimeStamp(value).Time != 0) {
    out += ' ';
    out += TimeToStr(value);
  }
  return out;
}

bool TryStrToInt(std::string_view text, int64_t& value) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  const char* b = t.data();
  const char* e = b + t.size();
  // Skips one leading '+' because std::from_chars does not accept it.
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, value);
  // The whole text must be consumed, and an out-of-range value fails.
  return ec == std::errc() && p == e;
}

bool TryStrToFloat(std::string_view text, double& value) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  for (char& c : t) {
    // Every decimal-separator character becomes '.' before parsing.
    if (c == FormatSettings().DecimalSeparator) c = '.';
  }
  const char* b = t.data();
  const char* e = b + t.size();
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, value);
  // Text such as "inf" or "nan" parses but is rejected here as non-finite.
  return ec == std::errc() && p == e && std::isfinite(value);
}

namespace {

// Reads a run of digits; returns false when there is none.
bool ReadNumber(std::string_view s, size_t& i, int& out) {
  size_t start = i;
  int64_t v = 0;
  // At most 9 digits are read, so the int cannot overflow. Any further digit is left unread for
  // the caller.
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - start < 9) {
    v = v * 10 + (s[i] - '0');
    ++i;
  }
  out = int(v);
  return i > start;
}

}  // namespace

bool TryStrToDateTime(std::string_view text, TDateTime& value) {
  std::string t = Trim(text);
  const TFormatSettings& fs = FormatSettings();
  // Order of year, month and day from the short date format.
  std::string order;
  for (char c : fs.ShortDateFormat) {
    char lc = char(std::tolower(static_cast<unsigned char>(c)));
    if ((lc == 'y' || lc == 'm' || lc == 'd') && order.find(lc) == std::string::npos) order += lc;
  }
  // Any letter missing from the format makes the parser fall back to year-month-day order.
  if (order.size() != 3) order = "ymd";
  size_t i = 0;
  double date = 0;
  bool haveDate = false;
  int parts[3];
  size_t save = i;
  int n = 0;
  // Reads up to three numbers joined by DateSeparator, '-', '/' or '.'.
  for (; n < 3; ++n) {
    if (n > 0) {
      if (i < t.size() && (t[i] == fs.DateSeparator || t[i] == '-' || t[i] == '/' || t[i] == '.')) {
        ++i;
      } else {
        break;
      }
    }
    if (!ReadNumber(t, i, parts[n])) break;
  }
  if (n == 3) {
    int y = 0, m = 0, d = 0;
    for (int k = 0; k < 3; ++k) {
      (order[k] == 'y' ? y : order[k] == 'm' ? m : d) = parts[k];
    }
    // For example, a year of 7 under a day-first format becomes 2007.
    if (y < 100 && order[0] != 'y') y += 2000;  // two-digit years as this century's
    try {
      date = EncodeDate(y, m, d);
    } catch (const std::invalid_argument&) {
      return false;
    }
    haveDate = true;
    while (i < t.size() && (t[i] == ' ' || t[i] == 'T')) ++i;
  } else {
    // With fewer than three parts, the parser rewinds and reads the whole text as a time, as in
    // "12:30".
    i = save;
  }
  double time = 0;
  if (i < t.size()) {
    int h = 0, mi = 0, s = 0, ms = 0;
    if (!ReadNumber(t, i, h)) return false;
    // Hour and minute are required; seconds and the fraction are optional.
    if (i >= t.size() || (t[i] != fs.TimeSeparator && t[i] != ':')) return false;
    ++i;
    if (!ReadNumber(t, i, mi)) return false;
    if (i < t.size() && (t[i] == fs.TimeSeparator || t[i] == ':')) {
      ++i;
      if (!ReadNumber(t, i, s)) return false;
      if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
        ++i;
        size_t start = i;
        if (!ReadNumber(t, i, ms)) return false;
        // The fraction is scaled to milliseconds, so ".5" becomes 500 and ".05" becomes 50.
        for (size_t k = i - start; k < 3; ++k) ms *= 10;
        while (ms > 999) ms /= 10;
      }
    }
    // Any trailing characters make the parse fail.
    if (i != t.size()) return false;
    try {
      time = EncodeTime(h, mi, s, ms);
    } catch (const std::invalid_argument&) {
      return false;
    }
  } else if (!haveDate) {
    // Text with neither a date nor a time, such as empty text, fails.
    return false;
  }
  // The time is subtracted from negative dates, matching TimeStampToDateTime.
  value = date < 0 ? date - time : date + time;
  return true;
}

int64_t StrToInt(std::string_view text) {
  int64_t v;
  if (!TryStrToInt(text, v)) throw std::invalid_argument(std::string(text));
  return v;
}

double StrToFloat(std::string_view text) {
  double v;
  if (!TryStrToFloat(text, v)) throw std::invalid_argument(std::string(text));
  return v;
}

TDateTime StrToDateTime(std::string_view text) {
  TDateTime v;
  if (!TryStrToDateTime(text, v)) throw std::invalid_argument(std::string(text));
  return v;
}

std::string UpperCase(std::string_view text) { return AsciiUpper(text); }

bool SameText(std::string_view a, std::string_view b) { return EqualsIgnoreAsciiCase(a, b); }

std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) < 33) --e;
  return std::string(text.substr(b, e - b));
}

}  // namespace hf
