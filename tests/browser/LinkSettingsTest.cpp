/*
 * Checks two things. First, the mailto links for submissions, which carry the subject unencoded,
 * including an empty one. Second, the loading of link settings, where a lookup function supplies
 * stored values by key and keys it does not know keep their defaults.
 */
#include <gtest/gtest.h>

#include <map>

#include "browser/BrowserConst.h"
#include "browser/LinkSettings.h"

namespace hf::browser {
namespace {

TEST(SubmitMailtoTest, SubjectIsHandedOverExactly) {
  struct Case {
    std::string_view subject;
    std::string url;
  } cases[] = {
      {"Submit Tips", "mailto:submit@x.example?subject=Submit Tips"},
      {"", "mailto:submit@x.example?subject="},
      {"Proposol for...", "mailto:submit@x.example?subject=Proposol for..."},
  };
  for (const Case& c : cases) EXPECT_EQ(SubmitMailto("submit@x.example", c.subject), c.url);
  EXPECT_EQ(SubmitLinkMailto("submit@x.example"),
            "mailto:submit@x.example?subject=Submit a link..");
}

TEST(LoadLinkSettingsTest, StoredValuesReplaceDefaults) {
  // Keys are "links/" followed by a field name. Numbered keys count from 1, so cheatSite11 lands
  // in cheatSites[10] and sisterSite2 lands in sisterSites[1].
  const std::map<std::string, std::string, std::less<>> stored = {
      {"links/productSite", "http://mine.example"},
      {"links/cheatSite11Name", "Eleventh"},
      {"links/cheatSite11", "http://eleven.example"},
      {"links/sisterSite2", "http://sister.example"}};
  // The map's std::less<> comparator lets find take the string_view key directly, without building
  // a std::string.
  const LinkSettings s = LoadLinkSettings([&](std::string_view key) -> std::optional<std::string> {
    auto it = stored.find(key);
    if (it == stored.end()) return std::nullopt;
    return it->second;
  });
  const LinkSettings d = LinkSettings::Defaults();
  EXPECT_EQ(s.productSite, "http://mine.example");
  EXPECT_EQ(s.cheatSites[10].name, "Eleventh");
  EXPECT_EQ(s.cheatSites[10].address, "http://eleven.example");
  EXPECT_EQ(s.sisterSites[1].address, "http://sister.example");
  // Only the address of sister site 2 is stored, so its name stays the default. Name and address
  // are loaded as separate keys.
  EXPECT_EQ(s.sisterSites[1].name, d.sisterSites[1].name);
  EXPECT_EQ(s.submissionAddress, d.submissionAddress);
}

}  // namespace
}  // namespace hf::browser
