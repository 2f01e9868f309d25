#include "minitable/usMiniTbConst.h"

namespace hf {

std::string FormatMessage(const char* pattern, std::initializer_list<std::string> args) {
  std::string out;
  auto next = args.begin();
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd') && next != args.end()) {
      out += *next++;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string MtdIoErrorText(int recNo, int recCount) {
  return std::string(kSmtMtdIoError) +
         FormatMessage(kSmtMtdIoErrorSuffix, {std::to_string(recNo), std::to_string(recCount)});
}

std::string OpenFailedText(const std::string& tableName, int code) {
  std::string text = tableName + kSmtCannotOpenExclusive;
  if (code != -1) text += std::string(" ") + kSmtSuggestRebuild;
  return text;
}

}  // namespace hf
