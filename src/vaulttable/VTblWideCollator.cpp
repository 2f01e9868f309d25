/*
 * Compares UTF-16 texts with two ICU collators opened once per locale: one at tertiary strength
 * for exact comparison and one at secondary strength for comparison that ignores case. The
 * constructor trims the locale name to the part ICU understands and opens both collators, and
 * Compare picks one per call. Default keeps one instance in a function-local static, built on
 * first use from UserCollationLocale(). If neither the locale nor the root order can be opened,
 * Compare falls back to plain code-unit order.
 */
#include "vaulttable/VTblWideCollator.h"

#include <unicode/ucol.h>

#include <string>

#include "storage/VTblStrFunc.h"

namespace hf {

namespace {

// Deleter that lets unique_ptr release a UCollator with ucol_close.
struct CollatorClose {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorClose>;

// Cuts the name at the first '.' or '@'. For example "de_DE.UTF-8" becomes "de_DE" and
// "sr_RS@latin" becomes "sr_RS"; a name with neither character is kept whole.
std::string IcuLocaleName(std::string_view localeName) {
  std::string name(localeName.substr(0, localeName.find_first_of(".@")));
  if (name.empty() || name == "C" || name == "POSIX") name = "en_US";
  return name;
}

CollatorPtr OpenCollator(const std::string& locale, UCollationStrength strength) {
  UErrorCode status = U_ZERO_ERROR;
  CollatorPtr collator(ucol_open(locale.c_str(), &status));
  // An unknown locale or a failed open tries the root order; if that also fails, the pointer stays
  // empty.
  if (U_FAILURE(status) || !collator) {
    status = U_ZERO_ERROR;
    collator.reset(ucol_open("", &status));  // the root order
    if (U_FAILURE(status)) collator.reset();
  }
  if (collator) {
    status = U_ZERO_ERROR;
    // Symbols and punctuation take part in the order instead of being skipped.
    ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    ucol_setStrength(collator.get(), strength);
  }
  return collator;
}

}  // namespace

// Kept out of the header, so the header needs no ICU types.
struct VTblWideCollator::Collators {
  CollatorPtr exact;
  CollatorPtr folded;
};

VTblWideCollator::VTblWideCollator(std::string_view localeName)
    : collators_(std::make_unique<Collators>()) {
  std::string locale = IcuLocaleName(localeName);
  collators_->exact = OpenCollator(locale, UCOL_TERTIARY);
  collators_->folded = OpenCollator(locale, UCOL_SECONDARY);
}

VTblWideCollator::~VTblWideCollator() = default;

const VTblWideCollator& VTblWideCollator::Default() {
  static const VTblWideCollator collator(UserCollationLocale());
  return collator;
}

int VTblWideCollator::Compare(std::u16string_view a, std::u16string_view b, bool ignoreCase) const {
  const UCollator* c = ignoreCase ? collators_->folded.get() : collators_->exact.get();
  if (!c) {  // no collator at all: code unit order
    int r = a.compare(b);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
  }
  // The lengths are cast to int32_t, which is the length type that ucol_strcoll takes.
  UCollationResult r = ucol_strcoll(c, a.data(), int32_t(a.size()), b.data(), int32_t(b.size()));
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

}  // namespace hf
