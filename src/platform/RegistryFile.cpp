// The in-memory registry and the reader of registry files (Wine's system.reg, regedit exports).
#include <cctype>
#include <cstdlib>
#include <optional>

#include "platform/Cp1252.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "platform/Utf8.h"

namespace hf {
namespace {

// Message texts of this unit.
constexpr const char* kErrEmpty = "the file is empty";
constexpr const char* kErrNoHeader =
    "not a registry file (the first line is neither \"WINE REGISTRY Version 2\", \"REGEDIT4\" "
    "nor \"Windows Registry Editor Version 5.00\")";
constexpr const char* kErrEncoding =
    "unknown encoding (only UTF-8, ASCII, Windows-1252 and UTF-16LE with a byte-order mark are "
    "read)";
constexpr const char* kErrOddUtf16 = "the file is truncated inside a UTF-16 character";
constexpr const char* kErrKeyLine = "unterminated key name";
constexpr const char* kErrString = "unterminated string (the file may be truncated)";
constexpr const char* kErrValueOutside = "value outside of any key";
constexpr const char* kErrValueLine = "cannot read this value line";
constexpr const char* kErrHex = "bad hexadecimal byte list";
constexpr const char* kErrContinuation = "the file ends inside a continued value";
constexpr const char* kErrDword = "bad dword value";
constexpr const char* kErrTooLarge = "the registry file is larger than the largest one read";
constexpr const char* kErrMissing = "the registry file does not exist";

// ---------------------------------------------------------------------------------------------
// Text helpers

// Folds a key or value name for comparison: letters a to z to upper case. Registry names of the
// editions are ASCII; other characters are compared as they are.
std::string Fold(std::string_view s) { return AsciiUpper(s); }

// Splits a key path at backslashes, dropping empty parts, and joins it again folded.
std::string FoldPath(std::string_view path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('\\', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) {
      if (!out.empty()) out += '\\';
      out += Fold(path.substr(i, j - i));
    }
    i = j + 1;
  }
  return out;
}

// DecodeFile falls back to Windows-1252 when this answers false.
bool IsUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (!DecodeUtf8(s, i)) return false;
  }
  return true;
}

// Values up to U+FFFF go out as one unit; larger ones become a surrogate pair. Example: U+1F600
// leaves 0xF600 after the subtraction, giving 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += char16_t(cp);
  } else {
    cp -= 0x10000;
    out += char16_t(0xD800 + (cp >> 10));
    out += char16_t(0xDC00 + (cp & 0x3FF));
  }
}

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate followed by a low one is joined: 0xD83D, 0xDE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = U+1F600, and i steps over the low unit.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    // A byte that starts no valid UTF-8 sequence is stepped over alone and stands as U+FFFD, so
    // decoding goes on after it.
    auto cp = DecodeUtf8(s, i);
    if (!cp) {
      ++i;
      cp = 0xFFFD;
    }
    AppendUtf16(out, *cp);
  }
  return out;
}

// Each unit is written low byte first, as the registry keeps strings; with terminate the two zero
// bytes of a NUL unit follow, which the reserve already counts.
std::vector<uint8_t> Utf16Bytes(const std::u16string& s, bool terminate) {
  std::vector<uint8_t> out;
  out.reserve(s.size() * 2 + 2);
  for (char16_t c : s) {
    out.push_back(uint8_t(c & 0xFF));
    out.push_back(uint8_t(c >> 8));
  }
  if (terminate) out.insert(out.end(), {0, 0});
  return out;
}

// The file's bytes as UTF-8 text.
std::string DecodeFile(std::string_view bytes, const std::string& name) {
  auto starts = [&](std::string_view p) { return bytes.substr(0, p.size()) == p; };
  // The four-byte UTF-32 marks are tested before the UTF-16LE mark because the UTF-32LE mark FF FE
  // 00 00 begins with FF FE and would otherwise pass as UTF-16LE; UTF-32 and UTF-16BE are refused.
  if (starts(std::string_view("\xFF\xFE\x00\x00", 4)) || starts(std::string_view("\x00\x00\xFE\xFF", 4)) ||
      starts("\xFE\xFF")) {
    throw RegistryError(name + ": " + kErrEncoding);
  }
  if (starts("\xFF\xFE")) {
    // An odd byte count after a UTF-16LE mark means the last code unit is cut in half.
    if (bytes.size() % 2 != 0) throw RegistryError(name + ": " + kErrOddUtf16);
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // Starting at 2 keeps the byte-order mark itself out of the text.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      units += char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
    }
    return Utf16ToUtf8(units);
  }
  // A UTF-8 byte-order mark is dropped; the rest goes through the same checks as unmarked text.
  if (starts("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  // A zero byte cannot occur in 8-bit registry text, so it marks an encoding not read here, such
  // as UTF-16 without a mark.
  if (bytes.find('\0') != std::string_view::npos) throw RegistryError(name + ": " + kErrEncoding);
  // Text that decodes as UTF-8 is kept as it is; anything else is taken as Windows-1252 and
  // converted.
  if (IsUtf8(bytes)) return std::string(bytes);
  return Cp1252ToUtf8(bytes);
}

// ---------------------------------------------------------------------------------------------
// The parser

enum class Format { Wine, Regedit4, Regedit5 };

// Reads decoded registry text line by line: Run checks the header, then ParseLine sends each line
// to ParseKey or ParseValue. ParseKey sets current_, the key later values go into, or sets
// skipping_ so values under a removed key or another hive are dropped. HexBytes and
// SkipContinuation pull extra lines through NextLine, so a value continued with a trailing
// backslash is consumed whole and lineNo_ keeps naming the line being read.
class Parser {
 public:
  Parser(std::string text, std::string name) : text_(std::move(text)), name_(std::move(name)) {}

  std::unique_ptr<RegistryTree> Run() {
    tree_ = std::make_unique<RegistryTree>();
    std::string line;
    if (!NextLine(line)) Fail(kErrEmpty);
    // The header may be preceded by blank lines in hand-made files.
    while (Trim(line).empty()) {
      if (!NextLine(line)) Fail(kErrEmpty);
    }
    // The header is compared exactly, letter case included, after trimming blanks and a carriage
    // return.
    std::string head = std::string(Trim(line));
    if (head == "WINE REGISTRY Version 2") {
      format_ = Format::Wine;
    } else if (head == "REGEDIT4") {
      format_ = Format::Regedit4;
    } else if (head == "Windows Registry Editor Version 5.00") {
      format_ = Format::Regedit5;
    } else {
      Fail(kErrNoHeader);
    }
    while (NextLine(line)) ParseLine(line);
    return std::move(tree_);
  }

 private:
  // Spaces and tabs go from both ends; a carriage return only from the end.
  static std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
  }

  bool NextLine(std::string& line) {
    // Example: for "a\nb" the first call returns a and sets pos_ to 2, the second returns b and
    // moves pos_ past the end; a final newline therefore yields no extra empty line.
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string::npos) end = text_.size();
    line.assign(text_, pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos_ = end + 1;
    ++lineNo_;
    return true;
  }

  // Errors read as name:line: text, with lineNo_ the line last read, continuation lines included.
  [[noreturn]] void Fail(const char* what) const {
    throw RegistryError(name_ + ":" + std::to_string(lineNo_) + ": " + what);
  }

  void ParseLine(const std::string& raw) {
    std::string_view line = Trim(raw);
    if (line.empty()) return;
    if (line[0] == ';') return;
    if (line[0] == '#') {
      // Wine's meta lines: "#arch=win64" before the keys, "#time=", "#class=", "#link" inside.
      if (line == "#arch=win64") tree_->SetWow64(true);
      return;
    }
    if (line[0] == '[') return ParseKey(line);
    if (line[0] == '"' || line[0] == '@') return ParseValue(line);
    // Any other first character makes the line unreadable and stops the whole parse.
    Fail(kErrValueLine);
  }

  void ParseKey(std::string_view line) {
    // Find the closing bracket; in Wine's format a backslash escapes the next character.
    size_t close = std::string_view::npos;
    for (size_t i = 1; i < line.size(); ++i) {
      // Stepping over the escaped character keeps an escaped bracket from closing the name.
      if (format_ == Format::Wine && line[i] == '\\') {
        ++i;
      } else if (line[i] == ']') {
        close = i;
        if (format_ != Format::Wine) {
          // Regedit key names may hold ']'; the header ends at the last one.
          size_t last = line.rfind(']');
          close = last;
        }
        break;
      }
    }
    if (close == std::string_view::npos) Fail(kErrKeyLine);
    // Only the text between the brackets is used; anything after the closing bracket on the line
    // is ignored.
    std::string_view inner = line.substr(1, close - 1);
    bool remove = false;
    // In regedit files a leading '-', as in [-HKEY_LOCAL_MACHINE\SOFTWARE\X], removes that key
    // instead of opening it.
    if (format_ != Format::Wine && !inner.empty() && inner[0] == '-') {
      remove = true;
      inner.remove_prefix(1);
    }
    std::string path;
    if (format_ == Format::Wine) {
      // Keys of system.reg are relative to HKEY_LOCAL_MACHINE; "\\" separates their names.
      path = Utf16ToUtf8(Unescape(inner));
    } else {
      std::string full(inner);
      std::string folded = Fold(full);
      path.clear();
      bool local = false;
      // The root is matched folded and must be the whole name or be followed by a backslash:
      // HKEY_LOCAL_MACHINE\Software\X becomes Software\X, a bare HKLM becomes the empty path, and
      // HKEY_LOCAL_MACHINEX matches neither.
      for (const char* root : {"HKEY_LOCAL_MACHINE", "HKLM"}) {
        std::string r = root;
        if (folded == r || folded.rfind(r + "\\", 0) == 0) {
          path = full.size() > r.size() ? full.substr(r.size() + 1) : "";
          local = true;
          break;
        }
      }
      // A key under another hive opens nothing: the value lines after it are read past until the
      // next key line.
      if (!local) {
        current_.reset();
        skipping_ = true;
        return;
      }
    }
    skipping_ = false;
    // A removed key leaves nothing to fill, so the values after it are skipped too.
    if (remove) {
      tree_->DeleteKey(path);
      current_.reset();
      skipping_ = true;
      return;
    }
    // CreateKey also makes every key above it; current_ keeps the unfolded path, which SetValue
    // folds again.
    tree_->CreateKey(path);
    current_ = path;
  }

  // Decodes the escapes of a quoted string's inside: \\ \" \n \r \t \a \b \e \f \v, Wine's \x
  // with up to four hex digits of a UTF-16 code unit, and up to three octal digits (\0 is NUL).
  // Any other escaped character stands for itself.
  static std::u16string Unescape(std::string_view s) {
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
      // Plain characters, and a backslash that ends the text, are copied as one UTF-8 character;
      // an undecodable byte becomes U+FFFD and decoding goes on at the next byte.
      if (s[i] != '\\' || i + 1 >= s.size()) {
        auto cp = DecodeUtf8(s, i);
        if (!cp) {
          ++i;
          cp = 0xFFFD;
        }
        AppendUtf16(out, *cp);
        continue;
      }
      char e = s[i + 1];
      i += 2;
      switch (e) {
        case 'n': out += u'\n'; break;
        case 'r': out += u'\r'; break;
        case 't': out += u'\t'; break;
        case 'a': out += u'\a'; break;
        case 'b': out += u'\b'; break;
        case 'e': out += char16_t(0x1B); break;
        case 'f': out += u'\f'; break;
        case 'v': out += u'\v'; break;
        // Example: \x263a gives the unit 0x263A; at most four digits are read, so \x00411 gives
        // 0x0041 and then a literal 1, and \x with no digit is a plain x.
        case 'x': {
          unsigned v = 0;
          int n = 0;
          while (n < 4 && i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) {
            v = v * 16 + unsigned(HexDigit(s[i]));
            ++i;
            ++n;
          }
          if (n == 0) {
            out += u'x';
          } else {
            out += char16_t(v);
          }
          break;
        }
        default:
          // Example: \101 gives 65, an A; a fourth digit stays text, and the largest, \777, is
          // 511, which still fits one unit.
          if (e >= '0' && e <= '7') {
            unsigned v = unsigned(e - '0');
            int n = 1;
            while (n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') {
              v = v * 8 + unsigned(s[i] - '0');
              ++i;
              ++n;
            }
            out += char16_t(v);
          } else {
            // at points back at the escaped character, so a multi-byte UTF-8 character after the
            // backslash is decoded whole; when it cannot be decoded, i stays past its first byte
            // and U+FFFD is written.
            size_t at = i - 1;
            auto cp = DecodeUtf8(s, at);
            i = cp ? at : i;
            AppendUtf16(out, cp ? *cp : char32_t(0xFFFD));
          }
          break;
      }
    }
    return out;
  }

  // Every caller checks isxdigit first; any other character would give a meaningless number.
  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
  }

  // Reads a quoted string starting at line[i] == '"'; leaves i after the closing quote.
  std::u16string QuotedString(std::string_view line, size_t& i) const {
    // A backslash skips the character after it, so an escaped quote does not end the string;
    // running off the line, even just past a final backslash, ends in Fail.
    size_t start = ++i;
    while (i < line.size()) {
      if (line[i] == '\\') {
        i += 2;
      } else if (line[i] == '"') {
        std::u16string s = Unescape(line.substr(start, i - start));
        ++i;
        return s;
      } else {
        ++i;
      }
    }
    Fail(kErrString);
  }

  void ParseValue(std::string_view line) {
    if (skipping_) {
      SkipContinuation(line);
      return;
    }
    // A value line before any key line has no key to go into.
    if (!current_) Fail(kErrValueOutside);
    size_t i = 0;
    std::string name;
    if (line[0] == '@') {
      i = 1;
    } else {
      name = Utf16ToUtf8(QuotedString(line, i));
    }
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] != '=') Fail(kErrValueLine);
    ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::string_view data = line.substr(i);

    // A data part of just '-' removes the value; a missing key or value is no error.
    if (data == "-") {
      tree_->DeleteValue(*current_, name);
      return;
    }
    // A plain quoted string is REG_SZ, stored as UTF-16LE with its NUL; anything but blanks after
    // the closing quote is an error.
    if (!data.empty() && data[0] == '"') {
      size_t k = 0;
      std::u16string s = QuotedString(data, k);
      if (!Trim(data.substr(k)).empty()) Fail(kErrValueLine);
      tree_->SetValue(*current_, name, RegistryValue::Bytes(kRegSz, Utf16Bytes(s, true)));
      return;
    }
    // Wine writes other string types as str(N):"...", with N the type in hex, so str(2):"%PATH%"
    // stores a kRegExpandSz value; the prefix is matched without regard to letter case.
    if (StartsWithFolded(data, "STR(")) {
      size_t close = data.find("):");
      if (close == std::string_view::npos) Fail(kErrValueLine);
      uint32_t type = ParseType(data.substr(4, close - 4));
      std::string_view rest = data.substr(close + 2);
      if (rest.empty() || rest[0] != '"') Fail(kErrValueLine);
      size_t k = 0;
      std::u16string s = QuotedString(rest, k);
      if (!Trim(rest.substr(k)).empty()) Fail(kErrValueLine);
      tree_->SetValue(*current_, name, RegistryValue::Bytes(type, Utf16Bytes(s, true)));
      return;
    }
    // At most eight hex digits are taken, so the value fits 32 bits: dword:0000000a gives 10, and
    // a ninth digit is an error, not an overflow.
    if (StartsWithFolded(data, "DWORD:")) {
      std::string_view digits = Trim(data.substr(6));
      if (digits.empty() || digits.size() > 8) Fail(kErrDword);
      uint32_t v = 0;
      for (char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) Fail(kErrDword);
        v = v * 16 + uint32_t(HexDigit(c));
      }
      tree_->SetValue(*current_, name, RegistryValue::Dword(v));
      return;
    }
    // hex: is binary and hex(N): carries the type in hex, as hex(7): for a multi-string; the
    // listed bytes are stored as they are.
    if (StartsWithFolded(data, "HEX")) {
      uint32_t type = kRegBinary;
      std::string_view rest = data.substr(3);
      if (!rest.empty() && rest[0] == '(') {
        size_t close = rest.find(')');
        if (close == std::string_view::npos) Fail(kErrValueLine);
        type = ParseType(rest.substr(1, close - 1));
        rest = rest.substr(close + 1);
      }
      if (rest.empty() || rest[0] != ':') Fail(kErrValueLine);
      std::vector<uint8_t> bytes = HexBytes(rest.substr(1));
      // Regedit 4 files keep strings in the 8-bit code page; the registry keeps UTF-16.
      if (format_ == Format::Regedit4 && (type == kRegSz || type == kRegExpandSz || type == kRegMultiSz)) {
        // Only the listed bytes are converted and no NUL is added; lists of Wine and Regedit 5
        // files are stored unchanged.
        std::string narrow(bytes.begin(), bytes.end());
        bytes = Utf16Bytes(Utf8ToUtf16(Cp1252ToUtf8(narrow)), false);
      }
      tree_->SetValue(*current_, name, RegistryValue::Bytes(type, std::move(bytes)));
      return;
    }
    Fail(kErrValueLine);
  }

  // prefix must be given in upper case, since only s is folded.
  static bool StartsWithFolded(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && Fold(s.substr(0, prefix.size())) == prefix;
  }

  uint32_t ParseType(std::string_view hex) const {
    // The same eight-digit limit as for dword keeps the type within 32 bits.
    if (hex.empty() || hex.size() > 8) Fail(kErrValueLine);
    uint32_t v = 0;
    for (char c : hex) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) Fail(kErrValueLine);
      v = v * 16 + uint32_t(HexDigit(c));
    }
    return v;
  }

  // Comma-separated two-digit bytes; a trailing backslash continues the list on the next line.
  std::vector<uint8_t> HexBytes(std::string_view list) {
    std::vector<uint8_t> out;
    std::string next;
    while (true) {
      std::string_view part = Trim(list);
      bool more = !part.empty() && part.back() == '\\';
      if (more) part = Trim(part.substr(0, part.size() - 1));
      size_t i = 0;
      while (i < part.size()) {
        while (i < part.size() && (part[i] == ' ' || part[i] == '\t')) ++i;
        if (i >= part.size()) break;
        if (i + 1 >= part.size() || !std::isxdigit(static_cast<unsigned char>(part[i])) ||
            !std::isxdigit(static_cast<unsigned char>(part[i + 1]))) {
          Fail(kErrHex);
        }
        out.push_back(uint8_t(HexDigit(part[i]) * 16 + HexDigit(part[i + 1])));
        i += 2;
        while (i < part.size() && (part[i] == ' ' || part[i] == '\t')) ++i;
        if (i < part.size()) {
          if (part[i] != ',') Fail(kErrHex);
          ++i;
        }
      }
      if (!more) break;
      if (!NextLine(next)) Fail(kErrContinuation);
      // next owns the text that list now views, and is overwritten only after list has been read
      // in full.
      list = next;
    }
    return out;
  }

  // A value of a skipped key may still continue over several lines.
  void SkipContinuation(std::string_view line) {
    std::string next;
    // Only a trailing backslash continues the value; each line pulled in still advances lineNo_.
    while (!line.empty() && line.back() == '\\') {
      if (!NextLine(next)) Fail(kErrContinuation);
      line = Trim(next);
    }
  }

  std::string text_;
  std::string name_;
  // Offset of the first character of the next unread line.
  size_t pos_ = 0;
  // Lines read so far, which is the 1-based number of the line being parsed.
  size_t lineNo_ = 0;
  Format format_ = Format::Wine;
  std::unique_ptr<RegistryTree> tree_;
  // Unfolded path of the open key; empty before the first key line and after a skipped or removed
  // key.
  std::optional<std::string> current_;
  bool skipping_ = false;
};

// A key handed out by OpenLocalMachineKey; it shares the Key with the tree, so it stays readable
// after DeleteKey drops that key from the map, and sees values set later while the key stays in
// the tree.
class TreeKey : public RegistryKey {
 public:
  explicit TreeKey(std::shared_ptr<RegistryTree::Key> key) : key_(std::move(key)) {}
  std::optional<RegistryValue> Value(const std::string& name) const override {
    std::string want = Fold(name);
    for (const auto& [n, v] : key_->values) {
      if (Fold(n) == want) return v;
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<RegistryTree::Key> key_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// RegistryValue

std::string RegistryValue::Text() const {
  // Reads little-endian units up to the first NUL unit; an odd last byte is ignored. Example: 41
  // 00 42 00 00 00 gives AB.
  std::u16string units;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t c = char16_t(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    units += c;
  }
  return Utf16ToUtf8(units);
}

RegistryValue RegistryValue::String(std::string_view utf8, uint32_t type) {
  // The stored bytes end with a NUL unit, as the registry keeps strings.
  return Bytes(type, Utf16Bytes(Utf8ToUtf16(utf8), true));
}

RegistryValue RegistryValue::Dword(uint32_t value) {
  // Example: 0x12345678 is stored as 78 56 34 12.
  return Bytes(kRegDword, {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                           uint8_t(value >> 24)});
}

RegistryValue RegistryValue::Bytes(uint32_t type, std::vector<uint8_t> data) {
  RegistryValue v;
  v.type = type;
  v.data = std::move(data);
  return v;
}

// ---------------------------------------------------------------------------------------------
// RegistryTree

std::shared_ptr<RegistryTree::Key> RegistryTree::Find(const std::string& path) const {
  // Looks up the folded path exactly; no key is made.
  auto it = keys_.find(FoldPath(path));
  return it == keys_.end() ? nullptr : it->second;
}

std::shared_ptr<RegistryTree::Key>& RegistryTree::Make(const std::string& path) {
  // Every key on the way exists too, as in a real registry.
  std::string folded = FoldPath(path);
  // Each prefix up to a backslash gets its own entry, so A\B\C makes A, A\B and A\B\C, and an
  // empty path makes the single entry "", the root. The returned reference is the map slot of the
  // last part, which later insertions into the map do not invalidate.
  size_t i = 0;
  while (true) {
    size_t j = folded.find('\\', i);
    std::string part = folded.substr(0, j);
    auto& slot = keys_[part];
    if (!slot) slot = std::make_shared<Key>();
    if (j == std::string::npos) return slot;
    i = j + 1;
  }
}

void RegistryTree::CreateKey(const std::string& path) { Make(path); }

void RegistryTree::DeleteKey(const std::string& path) {
  std::string folded = FoldPath(path);
  // lower_bound finds the first entry not sorting before the key; entries are erased while they
  // are the key itself or start with its path and a backslash. The keys above it stay.
  auto it = keys_.lower_bound(folded);
  while (it != keys_.end() &&
         (it->first == folded || it->first.rfind(folded + "\\", 0) == 0)) {
    it = keys_.erase(it);
  }
}

void RegistryTree::SetValue(const std::string& path, const std::string& name, RegistryValue value) {
  // A name already set in any letter case is overwritten in place, keeping its first spelling and
  // position: setting Path and then PATH leaves one entry named Path.
  auto& key = Make(path);
  std::string want = Fold(name);
  for (auto& [n, v] : key->values) {
    if (Fold(n) == want) {
      v = std::move(value);
      return;
    }
  }
  key->values.emplace_back(name, std::move(value));
}

void RegistryTree::DeleteValue(const std::string& path, const std::string& name) {
  // A missing key stays missing; nothing is created.
  auto key = Find(path);
  if (!key) return;
  std::string want = Fold(name);
  std::erase_if(key->values, [&](const auto& nv) { return Fold(nv.first) == want; });
}

std::unique_ptr<RegistryKey> RegistryTree::OpenLocalMachineKey(const std::string& path) {
  std::string folded = FoldPath(path);
  // With wow64_ set, SOFTWARE\HINTFOLIO\X is first looked for as SOFTWARE\WOW6432NODE\HINTFOLIO\X;
  // substr(9) drops the nine characters of SOFTWARE\, and a path already under Wow6432Node is not
  // redirected again.
  if (wow64_ && folded.rfind("SOFTWARE\\", 0) == 0 && folded.rfind("SOFTWARE\\WOW6432NODE", 0) != 0) {
    if (auto k = Find("SOFTWARE\\WOW6432NODE\\" + folded.substr(9))) return std::make_unique<TreeKey>(k);
  }
  if (auto k = Find(folded)) return std::make_unique<TreeKey>(k);
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Files

std::unique_ptr<RegistryTree> ParseRegistryFile(std::string_view bytes, const std::string& name) {
  // Decoding comes first, so encoding errors name the file but no line.
  return Parser(DecodeFile(bytes, name), name).Run();
}

std::unique_ptr<RegistryTree> LoadRegistryFile(FileSystem& fs, const std::string& path,
                                               uint64_t maxSize) {
  std::string bytes;
  try {
    // A missing file is told apart before opening; a FileError from opening or reading becomes a
    // RegistryError, so callers catch one type.
    if (!fs.Exists(path)) throw RegistryError(path + ": " + kErrMissing);
    auto file = fs.Open(path, OpenOptions{});
    uint64_t size = file->Size();
    // The size is checked before any byte is read, so a file over maxSize is never loaded.
    if (size > maxSize) throw RegistryError(path + ": " + kErrTooLarge);
    bytes.resize(size_t(size));
    file->ReadExactly(0, bytes.data(), bytes.size());
  } catch (const FileError& e) {
    throw RegistryError(e.what());
  }
  // Parsing is outside the try block; its errors are already RegistryError.
  return ParseRegistryFile(bytes, path);
}

RegistryFileChoice ChooseRegistryFile(const RegistrySource& source) {
  // A file from the option or $HINTFOLIO_REGISTRY counts as named explicitly; an empty environment
  // variable counts as unset.
  if (!source.file.empty()) return {source.file, true};
  if (const char* f = std::getenv("HINTFOLIO_REGISTRY"); f && *f) return {f, true};
  std::string prefix = source.prefix;
  if (prefix.empty()) {
    if (const char* w = std::getenv("WINEPREFIX"); w && *w) {
      prefix = w;
    } else {
      // Without HOME the prefix falls back to .wine in the working directory.
      const char* home = std::getenv("HOME");
      prefix = std::string(home && *home ? home : ".") + "/.wine";
    }
  }
  return {JoinPath(prefix, "system.reg"), false};
}

}  // namespace hf
