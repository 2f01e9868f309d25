// Writes plain text as a Rich Text Format document, the form in which an entry is saved.
//
// The document declares the Windows-1252 code page and one monospaced font. Characters of the code
// page beyond ASCII are written as \'hh escapes, every other character as a \uN escape with '?' as
// the fallback for readers without Unicode; '\', '{' and '}' are escaped. Each line becomes one
// paragraph. Used by the save and print composing and by the command-line program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hf::browser {

struct RtfStyle {
  std::string fontName = "Courier New";
  int pointSize = 8;
};

// Requires: every line is UTF-8 (malformed bytes are written as '?'); lines hold no line breaks.
std::string RtfFromLines(const std::vector<std::string>& utf8Lines, const RtfStyle& style = {});

// The body of one line as RTF text (escapes only, no paragraph mark).
std::string RtfEscape(std::string_view utf8Text);

}  // namespace hf::browser
