// Locale-aware comparison of wide (UTF-16) texts for the relational engine's wide string fields.
//
// Wide keys are ordered by ICU's collator for the user's locale (the locale the 8-bit collation
// uses, so both string types follow one setting) with punctuation and symbols kept significant and
// ordered before digits and letters. Ignoring case compares on the base letters and accents only.
// The collators are set up once and never changed afterwards, so any thread may compare.
#pragma once

#include <memory>
#include <string_view>

namespace hf {

class VTblWideCollator {
 public:
  // A POSIX or ICU locale name ("de_DE.UTF-8", "tr_TR"); "C", "POSIX" and "" mean "en_US". A
  // locale ICU does not know falls back to ICU's root order.
  explicit VTblWideCollator(std::string_view localeName);
  ~VTblWideCollator();
  VTblWideCollator(const VTblWideCollator&) = delete;
  VTblWideCollator& operator=(const VTblWideCollator&) = delete;

  // The collator of the user's locale (UserCollationLocale()), made on first use; thread-safe.
  static const VTblWideCollator& Default();

  // -1, 0 or 1.
  int Compare(std::u16string_view a, std::u16string_view b, bool ignoreCase) const;

 private:
  struct Collators;
  std::unique_ptr<Collators> collators_;
};

}  // namespace hf
