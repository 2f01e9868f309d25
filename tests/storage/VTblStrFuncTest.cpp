/*
 * Tests the locale-aware byte collation and the LIKE matcher built on it. They check that null and
 * empty texts compare equal and sort first, that each locale's rank table is a one-to-one map of
 * the 256 bytes, per-locale order and case folding, prefix comparisons, how a collation locale is
 * picked from the environment, and LIKE matching. LiteralLike is a direct recursive reading of the
 * matcher's rules; the real matcher is checked against it on fixed and random cases and must
 * finish quickly on a pattern that defeats backtracking. The collations are function-local
 * statics, each built once and shared by every test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <random>
#include <string>

#include "platform/SystemInfo.h"
#include "storage/VTblStrFunc.h"

namespace hf {
namespace {

// Subtracting the two comparisons gives -1, 0 or 1, e.g. Sign(-7) = 0 - 1 = -1; the tests compare
// signs because the compare functions promise only a sign, not a magnitude.
int Sign(int v) {
  return (v > 0) - (v < 0);
}

// Built on first call and reused, so each locale's tables are made once for the whole test
// program.
const TStrCollation& English() {
  static const TStrCollation c("en_US");
  return c;
}
const TStrCollation& German() {
  static const TStrCollation c("de_DE.UTF-8");
  return c;
}
const TStrCollation& Turkish() {
  static const TStrCollation c("tr_TR");
  return c;
}

// Texts of Windows-1254 for the Turkish tables.
constexpr const char* kDotlessSmallI = "\xFD";
constexpr const char* kDottedCapitalI = "\xDD";
constexpr const char* kSmallCCedilla = "\xE7";

// A null text behaves exactly as an empty one, in every comparison variant and with a length
// limit.
TEST(VTblStrFuncTest, MissingAndEmptyTextsSortFirst) {
  EXPECT_EQ(CollateCompare(nullptr, ""), 0);
  EXPECT_EQ(CollateCompare("", nullptr), 0);
  EXPECT_LT(CollateCompare(nullptr, "a"), 0);
  EXPECT_LT(CollateCompare("", "a"), 0);
  EXPECT_GT(CollateCompareIgnoreCase("A", nullptr), 0);
  EXPECT_EQ(CollateCompareN(nullptr, "", 3), 0);
  EXPECT_LT(CollateCompareNIgnoreCase(nullptr, "a", 3), 0);
  // A text ends at its first zero byte.
  EXPECT_EQ(CollateCompare(std::string_view("ab\0c", 4), "ab"), 0);
}

TEST(VTblStrFuncTest, TablesArePermutations) {
  for (const TStrCollation* c : {&English(), &German(), &Turkish()}) {
    SCOPED_TRACE(c->LocaleName());
    EXPECT_TRUE(c->RankMethod());
    // The zero byte keeps rank zero, so a text's end sorts before any character.
    EXPECT_EQ(c->Rank(0), 0);
    // Mapping every byte to its rank and back must return the byte, which proves no two bytes
    // share a rank.
    for (int b = 0; b < 256; ++b) EXPECT_EQ(c->ByteOfRank(c->Rank(uint8_t(b))), b);
  }
}

TEST(VTblStrFuncTest, LocaleOrderAndCase) {
  struct Case {
    const TStrCollation* collation;
    const char* a;
    const char* b;
    int compare;            // sign of Compare
    int compareIgnoreCase;  // sign of CompareIgnoreCase
  };
  // Each row is checked in both argument orders below, so a swap must negate the expected sign.
  const Case cases[] = {
      // Small letters before capitals; equal ignoring case.
      {&English(), "apple", "Apple", -1, 0},
      // Character by character: the capital decides before the later letters do.
      {&English(), "Apple", "apricot", 1, -1},
      // Accented letters sort with their base letter, not by byte value.
      {&English(), "resume", "r\xE9sum\xE9", -1, -1},
      {&English(), "r\xE9sum\xE9", "rz", -1, -1},
      {&English(), "\xC9t\xE9", "\xE9t\xE9", 1, 0},
      {&German(), "\xC4rger", "Bach", -1, -1},
      {&German(),
       "stra\xDF"
       "e",
       "strasse", 1, 1},
      {&English(), "ab", "abc", -1, -1},
      {&English(), "a-b", "a-b", 0, 0},
      // Turkish: ç after c, ı before i, i and I are different letters.
      {&Turkish(), "c", kSmallCCedilla, -1, -1},
      {&Turkish(), kSmallCCedilla, "d", -1, -1},
      {&Turkish(), "h", kDotlessSmallI, -1, -1},
      {&Turkish(), kDotlessSmallI, "i", -1, -1},
      {&Turkish(), "I", "i", -1, -1},
      {&Turkish(), kDotlessSmallI, "I", -1, 0},
      {&Turkish(), "i", kDottedCapitalI, -1, 0},
      {&Turkish(), "z", "\xFE", 1, 1},  // ş comes before t
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.collation->LocaleName() + ": " + c.a + " / " + c.b);
    EXPECT_EQ(Sign(c.collation->Compare(c.a, c.b)), c.compare);
    // Swapping the texts must flip the sign, which catches an order that is not antisymmetric.
    EXPECT_EQ(Sign(c.collation->Compare(c.b, c.a)), -c.compare);
    EXPECT_EQ(Sign(c.collation->CompareIgnoreCase(c.a, c.b)), c.compareIgnoreCase);
    EXPECT_EQ(Sign(c.collation->CompareIgnoreCase(c.b, c.a)), -c.compareIgnoreCase);
  }
}

// At most n characters are compared; within n, a shorter text that is a prefix sorts first, and n
// = 0 always compares equal.
TEST(VTblStrFuncTest, CompareFirstN) {
  const TStrCollation& en = English();
  EXPECT_EQ(en.CompareN("abc", "abd", 2), 0);
  EXPECT_LT(en.CompareN("abc", "abd", 3), 0);
  EXPECT_LT(en.CompareN("ab", "abc", 5), 0);
  EXPECT_EQ(en.CompareN("ab", "abc", 2), 0);
  EXPECT_EQ(en.CompareN("x", "y", 0), 0);
  EXPECT_EQ(en.CompareNIgnoreCase("ABc", "abD", 2), 0);
  EXPECT_LT(en.CompareNIgnoreCase("ABc", "abD", 3), 0);
  EXPECT_LT(en.CompareNIgnoreCase("AB", "abc", 3), 0);
}

// Turkish pairs i with a dotted capital and a dotless small letter with I, while English keeps the
// ASCII pair i and I.
TEST(VTblStrFuncTest, TurkishCaseTables) {
  const TStrCollation& tr = Turkish();
  EXPECT_EQ(tr.LocaleId(), kLocaleIdTurkish);
  EXPECT_EQ(tr.UpperChar('i'), 0xDD);
  EXPECT_EQ(tr.UpperChar(0xFD), 'I');
  EXPECT_EQ(tr.LowerChar('I'), 0xFD);
  EXPECT_EQ(tr.LowerChar(0xDD), 'i');
  EXPECT_EQ(tr.UpperChar(0xFE), 0xDE);  // ş
  EXPECT_EQ(tr.UpperChar(0xF0), 0xD0);  // ğ
  EXPECT_EQ(English().UpperChar('i'), 'I');
  EXPECT_EQ(English().UpperChar(0xFF), 0x9F);  // ÿ to Ÿ in Windows-1252
}

TEST(VTblStrFuncTest, LocaleFromEnvironment) {
#ifdef _WIN32
  // Windows states the user's locale in its settings ("de-DE"), given in ICU's form.
  const std::string user = UserLocaleName();
  EXPECT_FALSE(user.empty());
  // The name uses an underscore, not the settings' hyphen form.
  EXPECT_EQ(user.find('-'), std::string::npos) << user;
  EXPECT_EQ(UserCollationLocale(), user);
#else
  struct Env {
    std::optional<std::string> lcAll, lcCollate, lang;
    const char* locale;
  };
  const Env cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "en_US"},
      {std::nullopt, std::nullopt, "C.UTF-8", "en_US"},
      {std::nullopt, std::nullopt, "POSIX", "en_US"},
      {std::nullopt, std::nullopt, "de_DE.UTF-8", "de_DE"},
      {std::nullopt, "tr_TR.UTF-8", "de_DE.UTF-8", "tr_TR"},
      {"fr_FR@euro", "tr_TR", "de_DE", "fr_FR"},
      {"", "", "de_AT.ISO-8859-1", "de_AT"},
  };
  const char* names[] = {"LC_ALL", "LC_COLLATE", "LANG"};
  // The three variables are saved here and restored after the loop, so later tests see the
  // environment unchanged.
  std::optional<std::string> saved[3];
  for (int i = 0; i < 3; ++i)
    if (const char* v = getenv(names[i])) saved[i] = v;
  for (const Env& e : cases) {
    const std::optional<std::string>* values[] = {&e.lcAll, &e.lcCollate, &e.lang};
    for (int i = 0; i < 3; ++i)
      *values[i] ? setenv(names[i], (*values[i])->c_str(), 1) : unsetenv(names[i]);
    // The rows show the precedence LC_ALL, then LC_COLLATE, then LANG; empty values are skipped,
    // C, POSIX and unset fall back to en_US, and codeset and modifier suffixes are dropped.
    EXPECT_EQ(UserCollationLocale(), e.locale);
  }
  for (int i = 0; i < 3; ++i)
    saved[i] ? setenv(names[i], saved[i]->c_str(), 1) : unsetenv(names[i]);
#endif

  // A codeset suffix or a bare language code yields the same id as the full name.
  EXPECT_EQ(LocaleIdFromName("tr_TR.UTF-8"), 1055u);
  EXPECT_EQ(LocaleIdFromName("tr"), 1055u);
  EXPECT_EQ(LocaleIdFromName("C"), 1033u);
  EXPECT_EQ(LocaleIdFromName("de_DE"), 1031u);
}

// The matcher's definition, tried literally (exponential, fine for short texts).
bool LiteralLike(std::string_view t, std::string_view p, const TStrCollation& c, bool ic) {
  // A pattern that is exactly one "%" matches any remaining text, the empty text included.
  if (p == "%") return true;
  // Once the text is used up only an empty pattern matches, so "" against "%%" fails: the pattern
  // is not exactly "%".
  if (t.empty()) return p.empty();
  if (!p.empty() && p[0] == '%') {
    // A leading "%" is tried against suffixes starting at 0 up to size-1, so it may swallow
    // characters but leaves at least one for the rest of the pattern; e.g. "ab" against "ab%%"
    // reaches "" against "%%" and fails.
    for (size_t k = 0; k < t.size(); ++k)
      if (LiteralLike(t.substr(k), p.substr(1), c, ic)) return true;
    return false;
  }
  // pc is empty when the pattern has run out; the one-character compare then differs, so leftover
  // text fails.
  const std::string_view pc = p.empty() ? std::string_view() : p.substr(0, 1);
  // "_" accepts any single character; anything else is compared as one character through the
  // collation, so case folding follows the locale.
  if (pc != "_" &&
      (ic ? c.CompareNIgnoreCase(t.substr(0, 1), pc, 1) : c.CompareN(t.substr(0, 1), pc, 1)) != 0)
    return false;
  return LiteralLike(t.substr(1), p.empty() ? p : p.substr(1), c, ic);
}

TEST(VTblStrFuncTest, LikeCases) {
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
    bool matchIgnoringCase;
  };
  const Case cases[] = {
      {"Quake III", "Quak%", true, true},
      {"Quake III", "quak%", false, true},
      {"ab", "a_", true, true},
      {"a", "a_", false, false},
      {"", "%", true, true},
      {"", "", true, true},
      {"x", "", false, false},
      {"Doom", "%m", true, true},
      {"Doom", "%M", false, true},
      {"Doom", "Doom", true, true},
      {"Doom 2", "Doom", false, false},
      {"Doom", "Doom 2", false, false},
      {"Doom", "%oo%", true, true},
      {"Doom", "D%o%m", true, true},
      {"Doom", "%%", true, true},
      {"", "%%", false, false},  // a "%" before the pattern's end needs a text character
      {"ab", "ab%%", false, false},
      {"ab", "ab%", true, true},
      {"\xE9t\xE9", "\xC9T\xC9", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " like " + c.pattern);
    EXPECT_EQ(English().Like(c.text, c.pattern, false), c.match);
    EXPECT_EQ(English().Like(c.text, c.pattern, true), c.matchIgnoringCase);
    // Running the reference on the same rows checks LiteralLike itself before the random test
    // relies on it.
    EXPECT_EQ(LiteralLike(c.text, c.pattern, English(), false), c.match);
  }
  // The free function treats a null text as empty.
  EXPECT_TRUE(Like(nullptr, "%", false));
  EXPECT_FALSE(Like(nullptr, "_", false));
  EXPECT_TRUE(Like("x", "_", true));
  // Turkish: i and I are not one letter, İ and i are.
  EXPECT_FALSE(Turkish().Like("Izmir", "izmir", true));
  EXPECT_TRUE(Turkish().Like("\xDDzmir", "izmir", true));
}

TEST(VTblStrFuncTest, LikeAgreesWithItsDefinition) {
  // The fixed seed makes any failing pair reproducible from the printed message.
  std::mt19937 rng(20240611);
  const char alphabet[] = {'a', 'A', 'b', '%', '_'};
  for (int round = 0; round < 20000; ++round) {
    std::string text, pattern;
    // Texts of length 0 to 6 use only a, A and b; patterns of length 0 to 5 also draw "%" and "_".
    for (int i = int(rng() % 7); i > 0; --i) text += alphabet[rng() % 3];
    for (int i = int(rng() % 6); i > 0; --i) pattern += alphabet[rng() % 5];
    for (bool ic : {false, true})
      ASSERT_EQ(English().Like(text, pattern, ic), LiteralLike(text, pattern, English(), ic))
          << '"' << text << "\" like \"" << pattern << "\" ignoring case " << ic;
  }
}

TEST(VTblStrFuncTest, LikeWithManyWildcardsDoesNotBacktrack) {
  // Tried literally, this pattern takes about 10^20 steps against the text.
  const std::string text(3000, 'a');
  std::string pattern;
  for (int i = 0; i < 20; ++i) pattern += "%a";
  EXPECT_FALSE(English().Like(text, pattern + "b", false));
  EXPECT_TRUE(English().Like(text, pattern, false));
  // Each byte is widened to one UTF-16 unit, so the wide matcher gets the same pattern.
  const std::u16string wide(text.begin(), text.end());
  EXPECT_FALSE(
      English().LikeWide(wide, std::u16string(pattern.begin(), pattern.end()) + u"b", true));
}

TEST(VTblStrFuncTest, LikeWide) {
  // Ignoring case, "_" matches the single unit of the sharp s and s matches S; with case kept, S
  // and s differ.
  EXPECT_TRUE(LikeWide(u"Stra\u00DFe", u"stra_e", true));
  EXPECT_FALSE(LikeWide(u"Stra\u00DFe", u"stra_e", false));
  EXPECT_TRUE(LikeWide(u"\u00C9t\u00E9", u"\u00E9T%", true));
  EXPECT_TRUE(LikeWide(u"", u"%", false));
  // The wide matcher keeps the byte matcher's rule that a "%" before the pattern's end needs a
  // character.
  EXPECT_FALSE(LikeWide(u"", u"%%", false));
  EXPECT_FALSE(LikeWide(u"ab", u"a", false));
  // Case folding follows the locale: Turkish I folds to dotless i, İ to i.
  EXPECT_TRUE(English().LikeWide(u"Izmir", u"izmir", true));
  EXPECT_FALSE(Turkish().LikeWide(u"Izmir", u"izmir", true));
  EXPECT_TRUE(Turkish().LikeWide(u"\u0130zmir", u"izmir", true));
  EXPECT_TRUE(Turkish().LikeWide(u"I\u011Fd\u0131r", u"\u0131\u011Fd%", true));
}

}  // namespace
}  // namespace hf
