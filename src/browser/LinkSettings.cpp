/*
 * Fills a link settings record with built-in defaults, then overrides each field whose setting key
 * the caller's look-up returns, so an unset key keeps its default. The two numbered site lists are
 * read by position, with a separate key for each site's caption and address; the mail helpers only
 * join fixed scheme and query parts with the given texts.
 */
#include "browser/LinkSettings.h"

#include "browser/BrowserConst.h"

namespace hf::browser {

LinkSettings LinkSettings::Defaults() {
  // The product's own sites live under the reserved .example domain; the cheat sites of the links
  // list are made-up names of the same kind.
  LinkSettings s;
  s.productSite = "http://www.hintfolio.example";
  s.downloadServer1 = "http://www.hintfolio.example/download/database2008.html";
  s.downloadServer2 = "http://mirror.hintfolio.example/database2008.html";
  s.forum = "http://forum.hintfolio.example";
  s.forumName = "Hintfolio-Forum";
  s.newsletter = "http://www.hintfolio.example/newsletter.html";
  s.sisterSites = {NamedLink{"Hintfolio-Games", "http://games.hintfolio.example"},
                   NamedLink{"Hintfolio-Trainer", "http://trainer.hintfolio.example"}};
  s.winsite = "http://www.winsite.example/hintfolio.html";
  s.chipOnline = "http://www.chip-online.example/hintfolio.html";
  s.cheatSites = {NamedLink{"Cheat Cellar", "http://www.cheat-cellar.example"},
                  NamedLink{"Cheat Corner", "http://www.cheat-corner.example"},
                  NamedLink{"Cheat Harbour", "http://www.cheat-harbour.example"},
                  NamedLink{"Hint Hollow", "http://www.hint-hollow.example"},
                  NamedLink{"Walkthrough Wharf", "http://www.walkthrough-wharf.example"},
                  NamedLink{"Game Helper Den", "http://www.game-helper-den.example"},
                  NamedLink{"Trainer Tower", "http://www.trainer-tower.example"},
                  NamedLink{"Secret Shelf", "http://www.secret-shelf.example"},
                  NamedLink{"Level Lantern", "http://www.level-lantern.example"},
                  NamedLink{"Easter Egg Attic", "http://www.easter-egg-attic.example"},
                  NamedLink{"Patch & Pixel", "http://www.patch-and-pixel.example"}};
  s.submissionAddress = "submit@hintfolio.example";
  return s;
}

LinkSettings LoadLinkSettings(const SettingLookup& lookup) {
  // Starting from the defaults means a partial or empty settings store still yields a full record.
  LinkSettings s = LinkSettings::Defaults();
  auto take = [&](std::string_view key, std::string& target) {
    // An empty look-up function is allowed and leaves every default in place.
    if (!lookup) return;
    // A key that is set replaces the default even when its stored value is empty text.
    if (auto value = lookup(key)) target = *value;
  };
  // A numbered list: "<prefix>1Name" and "<prefix>1" for the first site, and so on.
  auto takeSites = [&](const std::string& prefix, auto& sites) {
    // The array size bounds the keys read: the cheat list reads cheatSite1 to cheatSite11, so a
    // cheatSite12 key is never looked up.
    for (size_t i = 0; i < sites.size(); ++i) {
      const std::string key = prefix + std::to_string(i + 1);
      // Caption and address are separate keys, so a setting may change one of them and keep the
      // other's default.
      take(key + "Name", sites[i].name);
      take(key, sites[i].address);
    }
  };
  take("links/productSite", s.productSite);
  take("links/downloadServer1", s.downloadServer1);
  take("links/downloadServer2", s.downloadServer2);
  take("links/forum", s.forum);
  take("links/forumName", s.forumName);
  take("links/newsletter", s.newsletter);
  takeSites("links/sisterSite", s.sisterSites);
  take("links/winsite", s.winsite);
  take("links/chipOnline", s.chipOnline);
  takeSites("links/cheatSite", s.cheatSites);
  take("links/submissionAddress", s.submissionAddress);
  return s;
}

std::string SubmitMailto(std::string_view submissionAddress, std::string_view subject) {
  std::string url(kMailtoScheme);
  url += submissionAddress;
  url += kSubjectQuery;
  url += subject;
  return url;
}

std::string SubmitLinkMailto(std::string_view submissionAddress) {
  // Uses the fixed subject from the browser constants.
  return SubmitMailto(submissionAddress, kSubmitLinkSubject);
}

}  // namespace hf::browser
