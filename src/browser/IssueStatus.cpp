/*
 * Builds the status bar texts by appending the record number and count, or the system name, to
 * fixed prefixes from the browser constants.
 */
#include "browser/IssueStatus.h"

#include "browser/BrowserConst.h"

namespace hf::browser {

std::string PositionPanelText(int64_t recNo, int64_t recordCount) {
  std::string text(kPositionPrefix);
  text += std::to_string(recNo);
  text += kPositionSeparator;
  text += std::to_string(recordCount);
  return text;
}

std::string SystemPanelText(std::string_view system) {
  std::string text(kSystemPrefix);
  text += system;
  return text;
}

}  // namespace hf::browser
