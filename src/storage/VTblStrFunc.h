// String collation and "like" matching of the relational engine and its container.
//
// Every text comparison of the container's directory (names, ignoring case), of string keys and of
// filters goes through these functions. They order 8-bit texts by the collation of the user's
// locale, made fast by a rank table: rank[c] is the position of the one-character text c among all
// 256 one-character texts, so comparing two texts is comparing their rank sequences byte by byte.
//
// The tables are built once per process from ICU's collator for the user's locale (LC_ALL,
// LC_COLLATE, LANG; "C" and "POSIX" collate as "en_US") over the Windows-1252 characters, so the
// order does not depend on which locales the machine has installed. A Turkish user's locale
// (Windows locale identifier 1055) uses fixed tables of the Turkish alphabet instead, over the
// Turkish code page Windows-1254 in which dotted capital I and dotless small i have bytes of their
// own. Texts end at their first zero byte; a missing text (nullptr) equals the empty text and sorts
// before every non-empty one.
//
// Any thread may call everything here; the process-wide tables are built on first use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hf {

inline constexpr uint32_t kLocaleIdTurkish = 1055;

// Tables of one locale. TStrCollation::Default() is the user's; tests and tools may build others.
class TStrCollation {
 public:
  // Builds the tables for a POSIX or ICU locale name ("de_DE.UTF-8", "tr_TR", "en_US"); "C",
  // "POSIX" and "" mean "en_US".
  explicit TStrCollation(std::string_view localeName);

  // The user's locale (UserCollationLocale()), built on first use; thread-safe.
  static const TStrCollation& Default();

  const std::string& LocaleName() const { return localeName_; }
  // The Windows locale identifier of the locale (1055 Turkish; 0 when ICU knows none).
  uint32_t LocaleId() const { return localeId_; }
  // Set when the rank table is a permutation of 0..255 (the comparisons below rely on it; the
  // tables we build always are).
  bool RankMethod() const { return rankMethod_; }

  uint8_t Rank(uint8_t c) const { return rank_[c]; }
  uint8_t ByteOfRank(uint8_t r) const { return inverse_[r]; }
  uint8_t UpperRank(uint8_t r) const { return upper_[r]; }
  uint8_t LowerRank(uint8_t r) const { return lower_[r]; }
  uint8_t UpperChar(uint8_t c) const { return inverse_[upper_[rank_[c]]]; }
  uint8_t LowerChar(uint8_t c) const { return inverse_[lower_[rank_[c]]]; }

  // Negative, zero or positive. The texts end at their first zero byte.
  int Compare(std::string_view a, std::string_view b) const;
  int CompareIgnoreCase(std::string_view a, std::string_view b) const;
  // Compare at most n characters: n = 0 gives 0; within the first n characters a text that is a
  // prefix of the other still sorts first.
  int CompareN(std::string_view a, std::string_view b, size_t n) const;
  int CompareNIgnoreCase(std::string_view a, std::string_view b, size_t n) const;

  // "%" matches any run of characters (also none), "_" exactly one; other pattern characters
  // match a text character of equal rank (or equal upper-case rank when ignoring case).
  // A "%" that is not the pattern's last character needs at least one text character left.
  bool Like(std::string_view text, std::string_view pattern, bool ignoreCase) const;
  // The same for wide texts. Two wide characters match when they are the same code unit or,
  // ignoring case, when their simple case folds are (Turkic folding for Turkish and Azeri).
  bool LikeWide(std::u16string_view text, std::u16string_view pattern, bool ignoreCase) const;

 private:
  template <bool kIgnoreCase>
  int CompareRanks(std::string_view a, std::string_view b, size_t limit) const;

  std::string localeName_;
  uint32_t localeId_ = 0;
  bool rankMethod_ = false;
  bool turkicFolding_ = false;
  std::array<uint8_t, 256> rank_{};
  std::array<uint8_t, 256> inverse_{};
  std::array<uint8_t, 256> upper_{};  // indexed by rank, holds a rank
  std::array<uint8_t, 256> lower_{};  // indexed by rank, holds a rank
};

// The locale whose collation the process uses: the user's locale as the system states it
// (UserLocaleName(): on Linux the first non-empty of LC_ALL, LC_COLLATE and LANG), without
// encoding and modifier ("tr_TR.UTF-8" gives "tr_TR"); "en_US" when none is stated or it is "C" or
// "POSIX".
std::string UserCollationLocale();

// The Windows locale identifier of a locale name (1055 for "tr_TR" and "tr"; 0 when unknown).
uint32_t LocaleIdFromName(std::string_view localeName);

// The four comparisons and the two matchers with the user's locale (TStrCollation::Default()).
// The const char* forms take nullptr as a missing text.
int CollateCompare(const char* a, const char* b);
int CollateCompare(std::string_view a, std::string_view b);
int CollateCompareIgnoreCase(const char* a, const char* b);
int CollateCompareIgnoreCase(std::string_view a, std::string_view b);
int CollateCompareN(const char* a, const char* b, size_t n);
int CollateCompareN(std::string_view a, std::string_view b, size_t n);
int CollateCompareNIgnoreCase(const char* a, const char* b, size_t n);
int CollateCompareNIgnoreCase(std::string_view a, std::string_view b, size_t n);
bool Like(const char* text, const char* pattern, bool ignoreCase);
bool Like(std::string_view text, std::string_view pattern, bool ignoreCase);
bool LikeWide(std::u16string_view text, std::u16string_view pattern, bool ignoreCase);

}  // namespace hf
