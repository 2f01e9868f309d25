#include "browser/RtfWriter.h"

#include <cstdint>

#include "platform/Cp1252.h"

namespace hf::browser {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at text[i]; returns the code point and advances i. Malformed input
// yields U+FFFD and advances by one byte.
uint32_t NextCodePoint(std::string_view text, size_t& i) {
  const auto c = static_cast<unsigned char>(text[i]);
  int extra = 0;
  uint32_t cp = 0;
  if (c < 0x80) {
    ++i;
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    extra = 1;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    cp = c & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + extra >= text.size()) {  // sequence cut short by the end
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto cc = static_cast<unsigned char>(text[i + k]);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += extra + 1;
  return cp;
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
    one += char(0xE0 | (cp >> 12));
    one += char(0x80 | ((cp >> 6) & 0x3F));
    one += char(0x80 | (cp & 0x3F));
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
