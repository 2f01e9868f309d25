#include "storage/VTblStrFunc.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/Cp1252.h"
#include "platform/SystemInfo.h"

namespace hf {

namespace {

// ---------------------------------------------------------------------------------------------
// Turkish tables, over the Turkish code page Windows-1254.
//
// kTurkishOrder lists all 256 byte values from the lowest rank to the highest: controls,
// white space, punctuation and symbols, digits, then the letters in the order of the Turkish
// alphabet (a b c ç d e f g ğ h ı i j k l m n o ö p r s ş t u ü v y z), each small letter just
// before its capital and the accented forms after their base letter. The dotless small i (0xFD)
// and its capital I (0x49) come before the dotted small i (0x69) and its capital İ (0xDD).

constexpr uint8_t kTurkishOrder[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14,
    0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x7F, 0x81, 0x8D, 0x8E, 0x8F,
    0x90, 0x9D, 0x9E, 0xAD, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0, 0x5F, 0x2D, 0x96, 0x97, 0x2C,
    0x3B, 0x3A, 0x21, 0xA1, 0x3F, 0xBF, 0x2E, 0x85, 0xB7, 0x27, 0x91, 0x92, 0x82, 0x8B, 0x9B, 0x22,
    0x93, 0x94, 0x84, 0xAB, 0xBB, 0x28, 0x29, 0x5B, 0x5D, 0x7B, 0x7D, 0xA7, 0xB6, 0x40, 0x2A, 0x2F,
    0x5C, 0x26, 0x23, 0x25, 0x89, 0x86, 0x87, 0x95, 0x60, 0xB4, 0x98, 0x5E, 0xAF, 0xA8, 0xB8, 0x88,
    0xB0, 0xA9, 0xAE, 0x2B, 0xB1, 0xF7, 0xD7, 0x3C, 0x3D, 0x3E, 0xAC, 0x7C, 0xA6, 0x7E, 0xA4, 0xA2,
    0x24, 0xA3, 0xA5, 0x80, 0x30, 0x31, 0xB9, 0xBD, 0xBC, 0x32, 0xB2, 0x33, 0xB3, 0xBE, 0x34, 0x35,
    0x36, 0x37, 0x38, 0x39, 0x61, 0x41, 0xAA, 0xE1, 0xC1, 0xE0, 0xC0, 0xE2, 0xC2, 0xE5, 0xC5, 0xE4,
    0xC4, 0xE3, 0xC3, 0xE6, 0xC6, 0x62, 0x42, 0x63, 0x43, 0xE7, 0xC7, 0x64, 0x44, 0x65, 0x45, 0xE9,
    0xC9, 0xE8, 0xC8, 0xEA, 0xCA, 0xEB, 0xCB, 0x66, 0x46, 0x83, 0x67, 0x47, 0xF0, 0xD0, 0x68, 0x48,
    0xFD, 0x49, 0xCD, 0xCC, 0xCE, 0xCF, 0x69, 0xDD, 0xED, 0xEC, 0xEE, 0xEF, 0x6A, 0x4A, 0x6B, 0x4B,
    0x6C, 0x4C, 0x6D, 0x4D, 0x6E, 0x4E, 0xF1, 0xD1, 0x6F, 0x4F, 0xBA, 0xF3, 0xD3, 0xF2, 0xD2, 0xF4,
    0xD4, 0xF5, 0xD5, 0xF8, 0xD8, 0x9C, 0x8C, 0xF6, 0xD6, 0x70, 0x50, 0x71, 0x51, 0x72, 0x52, 0x73,
    0x53, 0x9A, 0x8A, 0xDF, 0xFE, 0xDE, 0x74, 0x54, 0x99, 0x75, 0x55, 0xFA, 0xDA, 0xF9, 0xD9, 0xFB,
    0xDB, 0xFC, 0xDC, 0x76, 0x56, 0x77, 0x57, 0x78, 0x58, 0x79, 0x59, 0xFF, 0x9F, 0x7A, 0x5A, 0xB5,
};

// Upper-casing of each byte: a-z except i, the Latin small letters of 0xE0-0xFE except ÷ (0xF7),
// š œ ÿ; i becomes İ (0xDD) and ı (0xFD) becomes I.
constexpr uint8_t TurkishUpper(uint8_t c) {
  if (c == 0x69) return 0xDD;
  if (c == 0xFD) return 0x49;
  if (c >= 0x61 && c <= 0x7A) return uint8_t(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return uint8_t(c - 0x20);
  if (c == 0x9A || c == 0x9C) return uint8_t(c - 0x10);  // š œ
  if (c == 0xFF) return 0x9F;                            // ÿ
  return c;
}

// Lower-casing: the inverse of the above; I becomes ı and İ becomes i. ß (0xDF) has no capital.
constexpr uint8_t TurkishLower(uint8_t c) {
  if (c == 0x49) return 0xFD;
  if (c == 0xDD) return 0x69;
  if (c >= 0x41 && c <= 0x5A) return uint8_t(c + 0x20);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return uint8_t(c + 0x20);
  if (c == 0x8A || c == 0x8C) return uint8_t(c + 0x10);  // Š Œ
  if (c == 0x9F) return 0xFF;                            // Ÿ
  return c;
}

// ---------------------------------------------------------------------------------------------
// Locale names

// "tr_TR.UTF-8@euro" -> "tr_TR"; "C", "POSIX" and "" -> "en_US".
std::string PlainLocaleName(std::string_view name) {
  size_t cut = name.find_first_of(".@");
  if (cut != std::string_view::npos) name = name.substr(0, cut);
  if (name.empty() || name == "C" || name == "POSIX") return "en_US";
  return std::string(name);
}

std::string Language(const std::string& localeName) {
  char lang[ULOC_LANG_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  uloc_getLanguage(localeName.c_str(), lang, sizeof lang, &status);
  return U_SUCCESS(status) ? std::string(lang) : std::string();
}

// ---------------------------------------------------------------------------------------------
// Windows-1252 characters as Unicode

struct Cp1252Chars {
  UChar32 cp[256];
  Cp1252Chars() {
    for (int b = 0; b < 256; ++b) {
      char byte = char(b);
      std::string utf8 = Cp1252ToUtf8(std::string_view(&byte, 1));
      UChar32 c = 0;
      int32_t i = 0;
      U8_NEXT(reinterpret_cast<const uint8_t*>(utf8.data()), i, int32_t(utf8.size()), c);
      cp[b] = c < 0 ? b : c;
    }
  }
  int ByteOf(UChar32 c) const {
    for (int b = 0; b < 256; ++b)
      if (cp[b] == c) return b;
    return -1;
  }
};

struct CollatorClose {
  void operator()(UCollator* c) const { ucol_close(c); }
};

std::string_view CutAtZero(std::string_view s) {
  if (s.empty()) return s;
  const void* z = std::memchr(s.data(), 0, s.size());
  return z ? s.substr(0, size_t(static_cast<const char*>(z) - s.data())) : s;
}

std::string_view View(const char* s) {
  return s ? std::string_view(s) : std::string_view();
}

// ---------------------------------------------------------------------------------------------
// "like": % any run of characters (also none), _ one character.
//
// The match is defined recursively: (1) a rest of pattern that is exactly "%" matches anything;
// (2) at the end of the text only the end of the pattern matches; (3) a "%" matches when the rest
// of the pattern matches the text from some position before the text's end; (4) otherwise one
// text character must match the pattern character. Tried literally, (3) backtracks exponentially
// on patterns with many "%"; the table below gives the same answers in time text x pattern:
// row j holds, for every text position i, whether the text from i matches the pattern from j.
template <class Char, class Equal>
bool LikeMatch(const Char* text, size_t n, const Char* pattern, size_t m, Equal equal) {
  constexpr size_t kInline = 256;
  uint8_t inlineRows[2][kInline + 1];
  std::vector<uint8_t> heapRows;
  uint8_t* next = inlineRows[0];
  uint8_t* cur = inlineRows[1];
  if (n + 1 > kInline + 1) {
    heapRows.resize(2 * (n + 1));
    next = heapRows.data();
    cur = heapRows.data() + n + 1;
  }
  // Row m: the pattern is used up; only the text's end matches.
  for (size_t i = 0; i < n; ++i) next[i] = 0;
  next[n] = 1;
  for (size_t j = m; j-- > 0;) {
    const Char p = pattern[j];
    bool any = false;
    if (p == Char('%') && j == m - 1) {
      for (size_t i = 0; i <= n; ++i) cur[i] = 1;
      any = true;
    } else {
      cur[n] = 0;
      if (p == Char('%')) {
        uint8_t acc = 0;
        for (size_t i = n; i-- > 0;) {
          acc |= next[i];
          cur[i] = acc;
        }
        any = acc != 0;
      } else {
        for (size_t i = 0; i < n; ++i) {
          cur[i] = next[i + 1] && (p == Char('_') || equal(text[i], p));
          any = any || cur[i];
        }
      }
    }
    if (!any) return false;
    std::swap(next, cur);
  }
  return next[0] != 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TStrCollation

TStrCollation::TStrCollation(std::string_view localeName)
    : localeName_(PlainLocaleName(localeName)) {
  localeId_ = LocaleIdFromName(localeName_);
  const std::string language = Language(localeName_);
  turkicFolding_ = language == "tr" || language == "az";

  std::array<uint8_t, 256> upperChar{};
  std::array<uint8_t, 256> lowerChar{};
  if (localeId_ == kLocaleIdTurkish) {
    for (int r = 0; r < 256; ++r) inverse_[r] = kTurkishOrder[r];
    for (int c = 0; c < 256; ++c) {
      upperChar[c] = TurkishUpper(uint8_t(c));
      lowerChar[c] = TurkishLower(uint8_t(c));
    }
  } else {
    // The collator's order of the one-character texts. The empty text (byte 0) comes first;
    // characters the collator finds equal are ordered by byte value, so the table is always a
    // permutation and every comparison can use it.
    static const Cp1252Chars chars;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCollator, CollatorClose> collator(ucol_open(localeName_.c_str(), &status));
    if (U_FAILURE(status) || !collator) {
      status = U_ZERO_ERROR;
      collator.reset(ucol_open("", &status));  // the root collation
    }
    std::vector<int> order(256);
    for (int b = 0; b < 256; ++b) order[b] = b;
    UChar units[256][2];
    int32_t lengths[256];
    for (int b = 0; b < 256; ++b) {
      lengths[b] = 0;
      U16_APPEND_UNSAFE(units[b], lengths[b], chars.cp[b]);
    }
    std::sort(order.begin() + 1, order.end(), [&](int a, int b) {
      UCollationResult r =
          collator ? ucol_strcoll(collator.get(), units[a], lengths[a], units[b], lengths[b])
                   : UCOL_EQUAL;
      return r != UCOL_EQUAL ? r == UCOL_LESS : a < b;
    });
    for (int r = 0; r < 256; ++r) inverse_[r] = uint8_t(order[r]);
    for (int c = 0; c < 256; ++c) {
      int up = chars.ByteOf(u_toupper(chars.cp[c]));
      int low = chars.ByteOf(u_tolower(chars.cp[c]));
      upperChar[c] = uint8_t(c == 0 || up < 0 ? c : up);
      lowerChar[c] = uint8_t(c == 0 || low < 0 ? c : low);
    }
  }
  for (int r = 0; r < 256; ++r) rank_[inverse_[r]] = uint8_t(r);
  std::array<bool, 256> seen{};
  for (int c = 0; c < 256; ++c) seen[rank_[c]] = true;
  rankMethod_ = std::all_of(seen.begin(), seen.end(), [](bool s) { return s; });
  for (int c = 0; c < 256; ++c) {
    upper_[rank_[c]] = rank_[upperChar[c]];
    lower_[rank_[c]] = rank_[lowerChar[c]];
  }
}

const TStrCollation& TStrCollation::Default() {
  static const TStrCollation instance(UserCollationLocale());
  return instance;
}

template <bool kIgnoreCase>
int TStrCollation::CompareRanks(std::string_view a, std::string_view b, size_t limit) const {
  a = CutAtZero(a);
  b = CutAtZero(b);
  const size_t shorter = std::min(a.size(), b.size());
  // The terminating zero takes part: its rank 0 sorts a prefix before the longer text.
  const size_t positions = std::min(shorter + 1, limit);
  for (size_t i = 0; i < positions; ++i) {
    const int ra = i < a.size() ? rank_[uint8_t(a[i])] : 0;
    const int rb = i < b.size() ? rank_[uint8_t(b[i])] : 0;
    if (ra == rb) continue;
    if (!kIgnoreCase) return ra - rb;
    const int ua = upper_[ra];
    const int ub = upper_[rb];
    if (ua != ub) return ua - ub;
  }
  return 0;
}

int TStrCollation::Compare(std::string_view a, std::string_view b) const {
  return CompareRanks<false>(a, b, SIZE_MAX);
}

int TStrCollation::CompareIgnoreCase(std::string_view a, std::string_view b) const {
  return CompareRanks<true>(a, b, SIZE_MAX);
}

int TStrCollation::CompareN(std::string_view a, std::string_view b, size_t n) const {
  return CompareRanks<false>(a, b, n);
}

int TStrCollation::CompareNIgnoreCase(std::string_view a, std::string_view b, size_t n) const {
  return CompareRanks<true>(a, b, n);
}

bool TStrCollation::Like(std::string_view text, std::string_view pattern, bool ignoreCase) const {
  text = CutAtZero(text);
  pattern = CutAtZero(pattern);
  auto equal = [this, ignoreCase](char t, char p) {
    if (t == p) return true;
    return ignoreCase && upper_[rank_[uint8_t(t)]] == upper_[rank_[uint8_t(p)]];
  };
  return LikeMatch(text.data(), text.size(), pattern.data(), pattern.size(), equal);
}

bool TStrCollation::LikeWide(std::u16string_view text, std::u16string_view pattern,
                             bool ignoreCase) const {
  const uint32_t options = turkicFolding_ ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
  auto equal = [ignoreCase, options](char16_t t, char16_t p) {
    if (t == p) return true;
    return ignoreCase && u_foldCase(t, options) == u_foldCase(p, options);
  };
  return LikeMatch(text.data(), text.size(), pattern.data(), pattern.size(), equal);
}

// ---------------------------------------------------------------------------------------------
// Locale of the process

std::string UserCollationLocale() {
  return PlainLocaleName(UserLocaleName());
}

uint32_t LocaleIdFromName(std::string_view localeName) {
  const std::string name = PlainLocaleName(localeName);
  // A bare language ("tr") takes its most likely country ("TR") for the identifier.
  char full[ULOC_FULLNAME_CAPACITY] = {};
  char country[ULOC_COUNTRY_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  uloc_addLikelySubtags(name.c_str(), full, sizeof full, &status);
  if (U_FAILURE(status)) return uloc_getLCID(name.c_str());
  uloc_getCountry(full, country, sizeof country, &status);
  const std::string language = Language(name);
  if (U_FAILURE(status) || language.empty()) return uloc_getLCID(name.c_str());
  return uloc_getLCID((language + "_" + country).c_str());
}

// ---------------------------------------------------------------------------------------------
// Process-wide functions

int CollateCompare(const char* a, const char* b) {
  return CollateCompare(View(a), View(b));
}
int CollateCompare(std::string_view a, std::string_view b) {
  return TStrCollation::Default().Compare(a, b);
}
int CollateCompareIgnoreCase(const char* a, const char* b) {
  return CollateCompareIgnoreCase(View(a), View(b));
}
int CollateCompareIgnoreCase(std::string_view a, std::string_view b) {
  return TStrCollation::Default().CompareIgnoreCase(a, b);
}
int CollateCompareN(const char* a, const char* b, size_t n) {
  return CollateCompareN(View(a), View(b), n);
}
int CollateCompareN(std::string_view a, std::string_view b, size_t n) {
  return TStrCollation::Default().CompareN(a, b, n);
}
int CollateCompareNIgnoreCase(const char* a, const char* b, size_t n) {
  return CollateCompareNIgnoreCase(View(a), View(b), n);
}
int CollateCompareNIgnoreCase(std::string_view a, std::string_view b, size_t n) {
  return TStrCollation::Default().CompareNIgnoreCase(a, b, n);
}
bool Like(const char* text, const char* pattern, bool ignoreCase) {
  return Like(View(text), View(pattern), ignoreCase);
}
bool Like(std::string_view text, std::string_view pattern, bool ignoreCase) {
  return TStrCollation::Default().Like(text, pattern, ignoreCase);
}
bool LikeWide(std::u16string_view text, std::u16string_view pattern, bool ignoreCase) {
  return TStrCollation::Default().LikeWide(text, pattern, ignoreCase);
}

}  // namespace hf
