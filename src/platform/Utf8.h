// UTF-8 decoding and encoding shared by every text edge of the program (code page, registry, RTF).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hf {

// Decodes the sequence at text[i] and moves i past it. A malformed, overlong, cut-short or
// surrogate sequence gives nothing and leaves i where it was; the caller decides how to go on.
// Requires: i < text.size().
std::optional<char32_t> DecodeUtf8(std::string_view text, size_t& i);

void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace hf
