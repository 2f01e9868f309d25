// The RTF writer is checked by reading its documents back with an independent reader (unrtf).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "browser/RtfWriter.h"
#include "browser/TextExport.h"
#include "platform/Utf8.h"

namespace hf::browser {
namespace {

namespace fs = std::filesystem;

// Encodes one code point as UTF-8 with AppendUtf8. HtmlToLines uses it to rebuild the characters
// that unrtf wrote as entities.
std::string Utf8Of(uint32_t cp) {
  std::string out;
  hf::AppendUtf8(out, cp);
  return out;
}

// Turns unrtf's HTML rendering back into lines of UTF-8 text. unrtf writes a run of blanks as one
// blank, so the comparison below does the same to the expected lines.
std::vector<std::string> HtmlToLines(const std::string& html) {
  const size_t bodyAt = html.find("<body>");
  const size_t bodyEnd = html.find("</body>");
  // 6 is the length of "<body>". The body is taken from just after that tag up to "</body>".
  std::string body = html.substr(bodyAt + 6, bodyEnd - bodyAt - 6);
  // The order matters. The HTML source's own newlines are dropped before each <br> becomes a
  // newline; otherwise the source layout would add lines.
  body = std::regex_replace(body, std::regex("\n"), "");
  body = std::regex_replace(body, std::regex("<br>"), "\n");
  body = std::regex_replace(body, std::regex("<[^>]*>"), "");
  // Holds only the named entities these tests produce. kNamed.at throws on any other name, which
  // makes the test fail instead of dropping the character.
  static const std::map<std::string, uint32_t> kNamed = {
      {"amp", '&'},     {"lt", '<'},      {"gt", '>'},    {"quot", '"'},  {"szlig", 0xDF},
      {"auml", 0xE4},   {"ouml", 0xF6},   {"uuml", 0xFC}, {"Auml", 0xC4}, {"euro", 0x20AC},
      {"rarr", 0x2192}, {"eacute", 0xE9}, {"copy", 0xA9}, {"nbsp", 0xA0}};
  std::string text;
  uint32_t highSurrogate = 0;
  for (size_t i = 0; i < body.size();) {
    if (body[i] != '&') {
      text += body[i++];
      continue;
    }
    const size_t semi = body.find(';', i);
    const std::string name = body.substr(i + 1, semi - i - 1);
    i = semi + 1;
    // A name that starts with '#' is a decimal numeric entity; any other name is looked up in
    // kNamed.
    uint32_t cp = name[0] == '#' ? uint32_t(std::stoul(name.substr(1))) : kNamed.at(name);
    // A character beyond 0xFFFF may come back as two numeric entities, one per UTF-16 surrogate
    // half. The high half is remembered and the low half is combined with it; for example, 0xD800
    // then 0xDC01 gives 0x10000 + 0 + 1 = 0x10001.
    if (cp >= 0xD800 && cp < 0xDC00) {
      highSurrogate = cp;
      continue;
    }
    if (cp >= 0xDC00 && cp < 0xE000)
      cp = 0x10000 + ((highSurrogate - 0xD800) << 10) + (cp - 0xDC00);
    text += Utf8Of(cp);
  }
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline adds no empty line for a trailing newline; a last line without a newline is still
  // kept.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string CollapseBlanks(const std::string& s) {
  return std::regex_replace(s, std::regex(" +"), " ");
}

// Writes the RTF to a temporary file named after the process id, runs "unrtf --html" on it through
// popen, and reads all of its standard output. It then deletes the file. unrtf's standard error is
// discarded.
std::string RunUnrtf(const std::string& rtf) {
  const fs::path file =
      fs::temp_directory_path() / ("rtfwriter-" + std::to_string(::getpid()) + ".rtf");
  std::ofstream(file, std::ios::binary) << rtf;
  const std::string command = "unrtf --html '" + file.string() + "' 2>/dev/null";
  // pclose is the deleter, so the pipe is closed and unrtf waited for when the function returns.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  std::array<char, 4096> buf;
  for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0;)
    out.append(buf.data(), n);
  fs::remove(file);
  return out;
}

class RtfWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips the test when unrtf cannot be found on the PATH.
    if (std::system("command -v unrtf >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "unrtf is not installed";
  }
};

TEST_F(RtfWriterTest, IndependentReaderGetsEveryLineBack) {
  const std::vector<std::string> lines = {
      "Plain ASCII line",
      "Braces {like this} and back\\slashes \\par are text",
      "Umlauts \xC3\xA4\xC3\xB6\xC3\xBC, sharp s \xC3\x9F, euro \xE2\x82\xAC",  // cp1252 range
      "Outside the code page: \xC5\x82 \xE2\x86\x92 \xF0\x9F\x98\x80",          // \u escapes
      "   leading blanks and <html> & entities",
      "",
      "last line"};
  const std::vector<std::string> back = HtmlToLines(RunUnrtf(RtfFromLines(lines)));
  // Each input line, including the empty one, must come back as exactly one line.
  ASSERT_EQ(back.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(CollapseBlanks(back[i]), CollapseBlanks(lines[i])) << "line " << i;
}

TEST_F(RtfWriterTest, SavedEntryIsTextFollowedByTheFooter) {
  const std::string text = "Press F1 twice.\r\nThen type {GODMODE}.\r\n";
  const std::vector<std::string> back = HtmlToLines(
      RunUnrtf(ComposeSaveDocument(text, "http://www.hintfolio.example", SaveFormat::RichText)));
  // The two CRLF-separated lines come back first, followed by the footer: a single blank, a rule,
  // a blank, the credit line, the site, and a closing rule. The braces come through as text, not
  // RTF groups.
  const std::vector<std::string> expected = {"Press F1 twice.",
                                             "Then type {GODMODE}.",
                                             " ",
                                             "___________________________",
                                             " ",
                                             "Taken from Hintfolio",
                                             "http://www.hintfolio.example",
                                             "___________________________"};
  EXPECT_EQ(back, expected);
}

TEST(RtfEscapeTest, EscapesAndCodePage) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\\b{c}d", "a\\\\b\\{c\\}d"},
      {"\xC3\xA4", "\\'e4"},
      {"\xE2\x82\xAC", "\\'80"},  // euro is 0x80 in the code page
      {"\xC2\x81", "\\u129?"},    // undefined in the code page: no \'81
      {"\xC5\x82", "\\u322?"},
      {"\xF0\x9F\x98\x80", "\\u-10179?\\u-8704?"},  // surrogate pair, signed
      {"tab\there", "tab\\tab here"},
      {"bad\xC3", "bad?"},      // cut sequence
      {"\xE0\x80\x80", "???"},  // overlong form
  };
  for (const Case& c : cases) EXPECT_EQ(RtfEscape(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace hf::browser
