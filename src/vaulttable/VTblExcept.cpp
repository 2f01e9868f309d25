/*
 * Builds the text and message index of EVTblException. The native code is looked up in the code
 * table to choose a message template, and the template is filled with the arguments' texts. When a
 * component name is given, the prefix template puts it in front. The suffix and the zero-padded
 * code then close the text. Both constructors take this path.
 */
#include "vaulttable/VTblExcept.h"

#include <cstdio>
#include <vector>

#include "dataset/DbCommon.h"
#include "vaulttable/VTblConst.h"

namespace hf {

namespace {

std::string FillTemplate(std::string_view format, std::initializer_list<VTblErrorArg> args) {
  std::vector<std::string_view> views;
  views.reserve(args.size());
  for (const VTblErrorArg& a : args) views.push_back(a.Text());
  return FormatMsg(format, views);
}

}  // namespace

// Scans the code table in order, so the first entry with the code wins; a code not found gives 0.
int32_t EVTblException::MessageIndexOf(int32_t nativeError) {
  for (const vtbl::NativeErrorEntry& e : vtbl::kNativeErrors) {
    if (e.code == nativeError) return e.messageIndex;
  }
  return 0;
}

std::string EVTblException::ComposeText(int32_t nativeError, std::string_view componentName,
                                        std::initializer_list<VTblErrorArg> args) {
  std::string text = FillTemplate(vtbl::kMessages[MessageIndexOf(nativeError)], args);
  if (!componentName.empty()) {
    text = FormatMsg(vtbl::kComponentPrefix, {componentName, text});
  }
  // "%5d" pads to five places with blanks, which the loop turns into zeros: 1080 gives " 1080",
  // then "01080".
  char code[16];
  std::snprintf(code, sizeof code, "%5d", int(nativeError));
  for (char* p = code; *p; ++p) {
    if (*p == ' ') *p = '0';
  }
  return text + vtbl::kNativeErrorSuffix + code;
}

EVTblException::EVTblException(int32_t nativeError, std::string_view componentName)
    : EVTblException(nativeError, componentName, {}) {}

EVTblException::EVTblException(int32_t nativeError, std::string_view componentName,
                               std::initializer_list<VTblErrorArg> args)
    : std::runtime_error(ComposeText(nativeError, componentName, args)),
      nativeError_(nativeError),
      messageIndex_(MessageIndexOf(nativeError)) {}

}  // namespace hf
