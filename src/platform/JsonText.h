// JSON literals for the tools' one-record-per-line output.
#pragma once

#include <string>
#include <string_view>

namespace hf {

// A JSON string literal (quotes included) of UTF-8 text.
std::string JsonString(std::string_view utf8);
// A JSON number that reads back as the same double; null for values JSON cannot hold.
std::string JsonNumber(double value);

}  // namespace hf
