#include "browser/RtfWriter.h"

#include <cstdint>

#include "platform/Cp1252.h"
#include "platform/Utf8.h"

namespace hf::browser {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at text[i]; returns the code point and advances i. Malformed input
// yields U+FFFD and advances by one byte.
uint32_t NextCodePoint(std::string_view text, size_t& i) {
  if (auto cp = DecodeUtf8(text, i)) return *cp;
  ++i;
  return 0xFFFD;
}

void AppendUnicodeEscape(std::string& out, uint32_t unit) {
  // RTF writes a UTF-16 unit as a signed 16-bit decimal.
  out += "\\u";
  out += std::to_string(static_cast<int16_t>(static_cast<uint16_t>(unit)));
  out += '?';
}

void AppendCodePoint(std::string& out, uint32_t cp) {
  if (cp == '\\' || cp == '{' || cp == '}') {
    out += '\\';
    out += char(cp);
    return;
  }
  if (cp == '\t') {
    out += "\\tab ";
    return;
  }
  if (cp < 0x20 || cp == 0x7F) return;  // other control characters carry no text
  if (cp < 0x80) {
    out += char(cp);
    return;
  }
  if (cp == 0xFFFD) {
    out += '?';
    return;
  }
  if (cp < 0x10000) {
    std::string one;
    AppendUtf8(one, cp);
    const std::string byte = Utf8ToCp1252(one);
    // Code points 0x80..0x9F that the code page leaves undefined map back to themselves; they are
    // no text, so they take the Unicode form like any character outside the code page.
    if (byte.size() == 1 && byte[0] != '?' && !(cp >= 0x80 && cp < 0xA0)) {
      const auto b = static_cast<unsigned char>(byte[0]);
      out += "\\'";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      return;
    }
    AppendUnicodeEscape(out, cp);
    return;
  }
  const uint32_t v = cp - 0x10000;
  AppendUnicodeEscape(out, 0xD800 + (v >> 10));
  AppendUnicodeEscape(out, 0xDC00 + (v & 0x3FF));
}

}  // namespace

std::string RtfEscape(std::string_view utf8Text) {
  std::string out;
  out.reserve(utf8Text.size() + 8);
  size_t i = 0;
  while (i < utf8Text.size()) AppendCodePoint(out, NextCodePoint(utf8Text, i));
  return out;
}

std::string RtfFromLines(const std::vector<std::string>& utf8Lines, const RtfStyle& style) {
  std::string out =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fmodern\\fcharset0 ";
  out += RtfEscape(style.fontName);
  out += ";}}\n\\viewkind4\\uc1\\pard\\f0\\fs";
  out += std::to_string(style.pointSize * 2);
  out += ' ';
  for (const std::string& line : utf8Lines) {
    // The blank after \fs and the line break after \par end their control words, so a line's
    // own leading blanks are kept.
    out += RtfEscape(line);
    out += "\\par\n";
  }
  out += "}\n";
  return out;
}

}  // namespace hf::browser
