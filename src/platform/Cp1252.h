// The one converter between the tables' 8-bit Windows-1252 text and UTF-8 (Qt, JSON, terminal).
#pragma once

#include <string>
#include <string_view>

namespace hf {

// Every byte maps to a code point; the five bytes Windows-1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same value, so that a round
// trip keeps every byte.
std::string Cp1252ToUtf8(std::string_view text);

// Characters without a Windows-1252 form become '?'; malformed UTF-8 bytes become '?'.
std::string Utf8ToCp1252(std::string_view text);

// Upper-casing of a to z only, as the Windows programs compare names.
std::string AsciiUpper(std::string_view text);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

}  // namespace hf
