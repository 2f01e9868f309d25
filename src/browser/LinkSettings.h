// Every web and mail address the browser's buttons use, as settings with built-in defaults, and
// the mail addresses of submissions. Read through a look-up function so that this code needs no
// particular settings store: the program passes its settings, tests pass a table.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hf::browser {

struct NamedLink {
  std::string name;     // caption of the button
  std::string address;  // what the button opens
};

struct LinkSettings {
  std::string productSite;      // product's web address: header, footers, mail body, network button
  std::string downloadServer1;  // newest database edition, first server (also the news page)
  std::string downloadServer2;  // second server (also the start dialog's new-version button)
  std::string forum;
  std::string forumName;  // hint of the "Forum" button
  std::string newsletter;
  std::array<NamedLink, 2> sisterSites;
  std::string winsite;
  std::string chipOnline;
  std::array<NamedLink, 11> cheatSites;
  std::string submissionAddress;  // mail address of the maker's submissions

  static LinkSettings Defaults();
};

// Returns the stored value of a key, or nothing when the key is not set.
using SettingLookup = std::function<std::optional<std::string>(std::string_view key)>;

// The defaults with every key that `lookup` knows replaced. Keys live in the group "links":
// "links/productSite", "links/downloadServer1", ..., "links/sisterSite1Name",
// "links/sisterSite1", "links/cheatSite1Name", "links/cheatSite1" ... "links/cheatSite11",
// "links/submissionAddress".
LinkSettings LoadLinkSettings(const SettingLookup& lookup);

// "mailto:" + address + "?subject=" + subject, the subject exactly as given (no encoding).
std::string SubmitMailto(std::string_view submissionAddress, std::string_view subject);

// The "Submit a link " button's address: subject "Submit a link..".
std::string SubmitLinkMailto(std::string_view submissionAddress);

}  // namespace hf::browser
