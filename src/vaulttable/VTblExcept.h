// Errors of the relational table engine.
//
// EVTblError is the engine's plain error: its text is a fixed sentence from VTblConst.h, usually
// with the class and operation in front. EVTblException carries a native error code: its text is
// the code's message (filled with the arguments), after the raising component's name when it has
// one, and ends with " - Native error: " and the code in five digits ("... - Native error: 01080").
// Any thread may raise and read both.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace hf {

class EVTblError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One argument of a native error's message: a text for "%s" or a number for "%d".
class VTblErrorArg {
 public:
  VTblErrorArg(std::string_view text) : text_(text) {}
  VTblErrorArg(const char* text) : text_(text ? text : "") {}
  VTblErrorArg(const std::string& text) : text_(text) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  VTblErrorArg(T number) : text_(std::to_string(number)) {}
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

class EVTblException : public std::runtime_error {
 public:
  // `componentName` is the name of the component that raises the error; empty when there is no
  // component or it has no name, and then the text has no name in front.
  explicit EVTblException(int32_t nativeError, std::string_view componentName = {});
  EVTblException(int32_t nativeError, std::string_view componentName,
                 std::initializer_list<VTblErrorArg> args);

  int32_t NativeError() const { return nativeError_; }
  // Position of the message in the engine's message table; 0 ("Unknown error") for a code the
  // code table does not hold.
  int32_t MessageIndex() const { return messageIndex_; }

  // The composed text, as what() gives it.
  static std::string ComposeText(int32_t nativeError, std::string_view componentName,
                                 std::initializer_list<VTblErrorArg> args);
  static int32_t MessageIndexOf(int32_t nativeError);

 private:
  int32_t nativeError_;
  int32_t messageIndex_;
};

}  // namespace hf
