/*
 * Checks conversion between the 8-bit code page and UTF-8 both ways, a round trip of all 256 byte
 * values, and question marks for input that cannot be converted.
 */
#include "platform/Cp1252.h"

#include <gtest/gtest.h>

namespace hf {
namespace {

TEST(Cp1252Test, ConvertsBothWays) {
  const struct {
    std::string cp1252;
    std::string utf8;
  } cases[] = {
      {"Stra\xDF" "e", "Straße"},
      {"\x80 5", "€ 5"},
      {"\xC4\xD6\xDC\xE4\xF6\xFC", "ÄÖÜäöü"},
      {"\x93quoted\x94", "“quoted”"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp1252ToUtf8(c.cp1252), c.utf8);
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252);
  }
}

TEST(Cp1252Test, EveryByteSurvivesARoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

TEST(Cp1252Test, UnmappableAndMalformedBecomeQuestionMarks) {
  EXPECT_EQ(Utf8ToCp1252("日本"), "??");
  // A lead byte with nothing after it is malformed and becomes one question mark.
  EXPECT_EQ(Utf8ToCp1252("a\xC3"), "a?");
  EXPECT_EQ(Utf8ToCp1252("a\xFFz"), "a?z");
}

}  // namespace
}  // namespace hf
