/*
 * Joins message pieces that several callers share: the mtd I/O error with its record/count suffix,
 * and the open failure, which adds the rebuild hint unless the code is -1.
 */
#include "minitable/usMiniTbConst.h"

#include "dataset/DbCommon.h"

namespace hf {

std::string MtdIoErrorText(int recNo, int recCount) {
  return std::string(kSmtMtdIoError) +
         FormatMsg(kSmtMtdIoErrorSuffix, {std::to_string(recNo), std::to_string(recCount)});
}

std::string OpenFailedText(const std::string& tableName, int code) {
  std::string text = tableName + kSmtCannotOpenExclusive;
  if (code != -1) text += std::string(" ") + kSmtSuggestRebuild;
  return text;
}

}  // namespace hf
