// The registry reader: Wine's system.reg and regedit exports in their encodings and value forms,
// the 32-bit view of 64-bit prefixes, and damaged files.
#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>

#include "platform/FileSystem.h"
#include "platform/Registry.h"

namespace hf {
namespace {

namespace fs = std::filesystem;
using namespace std::literals;

// Stores each UTF-16 unit low byte first, as registry data is stored: u"A" gives 0x41, 0x00, then
// 0, 0 when nul is set. The regedit test passes false because its file body has no terminator.
std::vector<uint8_t> Utf16(std::u16string_view s, bool nul = true) {
  std::vector<uint8_t> out;
  for (char16_t c : s) {
    out.push_back(uint8_t(c & 0xFF));
    out.push_back(uint8_t(c >> 8));
  }
  if (nul) out.insert(out.end(), {0, 0});
  return out;
}

// Records a failure naming the key or value not found, then returns an empty value so the calling
// test goes on to its own checks instead of dereferencing an empty result.
RegistryValue Get(RegistryTree& tree, const std::string& key, const std::string& name) {
  auto k = tree.OpenLocalMachineKey(key);
  EXPECT_TRUE(k) << key;
  if (!k) return {};
  auto v = k->Value(name);
  EXPECT_TRUE(v) << key << " " << name;
  return v ? *v : RegistryValue{};
}

// A piece of a real system.reg of a 64-bit prefix, with every value form Wine writes.
const char kWineFile[] =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\Machine\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[Software\\\\Wow6432Node\\\\hintfolio\\\\Base2008] 1224070000\n"
    "#time=1d92f0e3b2a6c40\n"
    "\"Cheat\"=\"C:\\\\Program Files\\\\Hintfolio 2008\\\\\"\n"
    "\"Pfad\"=\"quote \\\" tab\\t nl\\n cr\\r nul\\0 e-acute \\x00e9 short \\x41Z\"\n"
    "\"Tabelle\"=str(2):\"%ProgramFiles%\\\\Hintfolio\"\n"
    "\"Zahl\"=dword:0000002a\n"
    "@=\"default value\"\n"
    "\"Wide\"=hex(2):25,00,41,00,25,00,\\\n"
    "  00,00\n"
    "\"Raw\"=hex:01,02,ff,\\\n"
    "  80\n"
    "\"Big\"=hex(b):01,00,00,00,00,00,00,00\n"
    "\"Multi\"=str(7):\"one\\0two\\0\"\n"
    "\n"
    "[Software\\\\hintfolio\\\\Base2008] 1224070000\n"
    "#time=1d92f0e3b2a6c40\n"
    "\"Cheat\"=\"64-bit view\"\n"
    "\n"
    "[Software\\\\hintfolio\\\\Base2004] 1224070000\n"
    "\"Cheat\"=\"only in the 64-bit view\"\n";

TEST(RegistryFileTest, WineFileKeepsEveryValueFormAndItsType) {
  auto tree = ParseRegistryFile(kWineFile, "system.reg");
  // Asked as SOFTWARE\hintfolio\Base2008, yet the values checked are those under Wow6432Node: this
  // file is a 64-bit prefix, so the 32-bit view answers first.
  const std::string key = "SOFTWARE\\hintfolio\\Base2008";

  RegistryValue cheat = Get(*tree, key, "Cheat");
  EXPECT_EQ(cheat.type, kRegSz);
  EXPECT_EQ(cheat.Text(), "C:\\Program Files\\Hintfolio 2008\\");

  RegistryValue pfad = Get(*tree, key, "Pfad");
  // The escapes become their characters and the embedded \0 stays in the data. \x41Z reads as A
  // then Z because the escape stops at the first character that is not hexadecimal, and Utf16
  // appends the terminator.
  EXPECT_EQ(pfad.data, Utf16(u"quote \" tab\t nl\n cr\r nul\0 e-acute \u00e9 short AZ"sv));

  RegistryValue tabelle = Get(*tree, key, "Tabelle");
  EXPECT_EQ(tabelle.type, kRegExpandSz);
  EXPECT_EQ(tabelle.Text(), "%ProgramFiles%\\Hintfolio");

  RegistryValue zahl = Get(*tree, key, "Zahl");
  EXPECT_EQ(zahl.type, kRegDword);
  // dword:0000002a is stored as four bytes, lowest first: 0x2a is 42.
  EXPECT_EQ(zahl.data, (std::vector<uint8_t>{42, 0, 0, 0}));

  // The @ line sets the value with the empty name.
  EXPECT_EQ(Get(*tree, key, "").Text(), "default value");

  // hex(2) bytes are UTF-16: 25,00,41,00,25,00 spell %A%, and the trailing backslash carries the
  // list onto the next line.
  RegistryValue wide = Get(*tree, key, "Wide");
  EXPECT_EQ(wide.type, kRegExpandSz);
  EXPECT_EQ(wide.Text(), "%A%");

  RegistryValue raw = Get(*tree, key, "Raw");
  EXPECT_EQ(raw.type, kRegBinary);
  EXPECT_EQ(raw.data, (std::vector<uint8_t>{1, 2, 0xFF, 0x80}));

  EXPECT_EQ(Get(*tree, key, "Big").type, kRegQword);
  RegistryValue multi = Get(*tree, key, "Multi");
  EXPECT_EQ(multi.type, kRegMultiSz);
  // The inner zeros of the multi-string survive, and Utf16 adds one more terminator pair after
  // them.
  EXPECT_EQ(multi.data, Utf16(u"one\0two\0"sv));
}

TEST(RegistryFileTest, SixtyFourBitPrefixLooksInTheThirtyTwoBitViewFirst) {
  auto tree = ParseRegistryFile(kWineFile, "system.reg");
  // True because of the #arch=win64 line; the first lookup below also mixes letter cases in key
  // and value names.
  ASSERT_TRUE(tree->Wow64());
  // Present in both views: the 32-bit one wins; only in the 64-bit view: still found.
  EXPECT_EQ(Get(*tree, "software\\HINTFOLIO\\base2008", "CHEAT").Text(),
            "C:\\Program Files\\Hintfolio 2008\\");
  // Base2004 exists only outside Wow6432Node, so the lookup falls back to the key as asked.
  EXPECT_EQ(Get(*tree, "SOFTWARE\\hintfolio\\Base2004", "Cheat").Text(), "only in the 64-bit view");

  // A 32-bit prefix has no such view: the key is taken as asked for.
  std::string plain = kWineFile;
  // Eleven is the length of "#arch=win64"; without that line the file reads as a 32-bit prefix.
  plain.erase(plain.find("#arch=win64"), 11);
  auto tree32 = ParseRegistryFile(plain, "system.reg");
  EXPECT_EQ(Get(*tree32, "SOFTWARE\\hintfolio\\Base2008", "Cheat").Text(), "64-bit view");
  // Base2002 is in neither section, so the lookup yields null rather than throwing.
  EXPECT_EQ(tree32->OpenLocalMachineKey("SOFTWARE\\hintfolio\\Base2002"), nullptr);
}

// Regedit 5 files are UTF-16LE with a byte-order mark and CRLF lines.
TEST(RegistryFileTest, RegeditFiveInUtf16KeepsLocalMachineKeysOnly) {
  // Holds a user key, a value deleted after being set, an expanded string in hex(2), and a key
  // added and then removed by a [-...] line.
  std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_CURRENT_USER\\Software\\hintfolio\\Base2008]\r\n"
      u"\"Cheat\"=\"user key\"\r\n"
      u"\"Blob\"=hex:01,\\\r\n  02\r\n"
      u"\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\hintfolio\\Base2008]\r\n"
      u"\"Cheat\"=\"D:\\\\Spiele\\\\H\u00f6lle\\\\\"\r\n"
      u"\"Zahl\"=dword:00000001\r\n"
      u"\"Gone\"=\"x\"\r\n"
      u"\"Gone\"=-\r\n"
      u"\"Tabelle\"=hex(2):43,00,3a,00,00,00\r\n"
      u"\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\hintfolio\\Base2001]\r\n"
      u"\"Zahl\"=dword:00000001\r\n"
      u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\hintfolio\\Base2001]\r\n";
  // 0xFF 0xFE is the little-endian byte-order mark; the body follows without a terminator.
  std::vector<uint8_t> bytes{0xFF, 0xFE};
  auto body = Utf16(text, false);
  bytes.insert(bytes.end(), body.begin(), body.end());
  auto tree = ParseRegistryFile(std::string(bytes.begin(), bytes.end()), "export.reg");

  const std::string key = "SOFTWARE\\hintfolio\\Base2008";
  // Text() returns UTF-8, so the umlaut comes back as two bytes and the doubled backslashes as
  // single ones.
  EXPECT_EQ(Get(*tree, key, "Cheat").Text(), "D:\\Spiele\\H\xC3\xB6lle\\");
  EXPECT_EQ(Get(*tree, key, "Zahl").type, kRegDword);
  EXPECT_EQ(Get(*tree, key, "Tabelle").Text(), "C:");
  // The =- line removes the value set on the line above it.
  EXPECT_FALSE(tree->OpenLocalMachineKey(key)->Value("Gone"));
  EXPECT_EQ(tree->OpenLocalMachineKey("SOFTWARE\\hintfolio\\Base2001"), nullptr);
  // The user's key is not below HKEY_LOCAL_MACHINE; nothing of it appears there.
  EXPECT_EQ(tree->OpenLocalMachineKey("Software\\hintfolio\\Base2008")->Value("Blob"),
            std::nullopt);
}

// Regedit 4 files are in the 8-bit code page, also inside hex(2) data.
TEST(RegistryFileTest, RegeditFourInTheEightBitCodePage) {
  // HKLM is accepted for HKEY_LOCAL_MACHINE; the byte 0xF6 and the hex(2) byte 0xe9 are code-page
  // characters, each turned into two UTF-8 bytes.
  std::string text =
      "REGEDIT4\r\n\r\n"
      "[HKLM\\SOFTWARE\\hintfolio\\Base20022]\r\n"
      "\"Cheat\"=\"C:\\\\Spiele\\\\Hintf\xF6lio\\\\\"\r\n"
      "\"Pfad\"=hex(2):25,41,e9,25,00\r\n"
      "\"Zahl\"=dword:00000002\r\n";
  auto tree = ParseRegistryFile(text, "old.reg");
  const std::string key = "SOFTWARE\\hintfolio\\Base20022";
  EXPECT_EQ(Get(*tree, key, "Cheat").Text(), "C:\\Spiele\\Hintf\xC3\xB6lio\\");
  RegistryValue pfad = Get(*tree, key, "Pfad");
  EXPECT_EQ(pfad.type, kRegExpandSz);
  EXPECT_EQ(pfad.Text(), "%A\xC3\xA9%");
}

TEST(RegistryFileTest, DamagedFilesGiveAnErrorNamingFileAndLine) {
  const std::string wine = "WINE REGISTRY Version 2\n[Software\\\\x] 1\n";
  // The last four cases reach the encoding check: a big-endian mark, UTF-16 whose first character
  // is zero, UTF-16 without a mark, and an odd byte count after the mark.
  struct Case {
    std::string bytes;
    std::string expected;  // part of the error text
  } const cases[] = {
      {"", "empty"},
      {"\n\n", "empty"},
      {"REGEDIT5\n", "not a registry file"},
      {"<html>WINE REGISTRY Version 2</html>\n", "not a registry file"},
      {wine + "\"Cheat\"=\"C:\\\\Program Fi", "bad.reg:3: unterminated string"},
      {wine + "\"Raw\"=hex:01,0g\n", "bad.reg:3: bad hexadecimal"},
      {wine + "\"Raw\"=hex:01,02,\\\n", "ends inside a continued value"},
      {wine + "\"Zahl\"=dword:123456789\n", "bad dword"},
      {wine + "\"Zahl\"=dword:\n", "bad dword"},
      {wine + "\"Cheat\"=unknown:1\n", "cannot read this value line"},
      {wine + "garbage line\n", "bad.reg:3: cannot read"},
      {"WINE REGISTRY Version 2\n\"Cheat\"=\"x\"\n", "bad.reg:2: value outside of any key"},
      {wine + "[Software\\\\y 1\n", "unterminated key name"},
      {std::string("\xFE\xFF\x00W", 4), "unknown encoding"},
      {std::string("\xFF\xFE\x00\x00W\x00\x00\x00", 8), "unknown encoding"},
      {std::string("W\0I\0N\0E\0", 8), "unknown encoding"},
      {std::string("\xFF\xFEW\x00I", 5), "truncated inside a UTF-16 character"},
  };
  // A parse that returns is a failure; an exception of another type is not caught here and fails
  // the test as well.
  for (const Case& c : cases) {
    try {
      ParseRegistryFile(c.bytes, "bad.reg");
      ADD_FAILURE() << "no error for: " << c.bytes;
    } catch (const RegistryError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
          << "got \"" << e.what() << "\" for: " << c.bytes;
    }
  }
}

TEST(RegistryFileTest, LoadingRefusesMissingAndOversizedFiles) {
  MemoryFileSystem memory;
  EXPECT_THROW(LoadRegistryFile(memory, "/prefix/system.reg"), RegistryError);
  {
    auto f = memory.Open("/prefix/system.reg",
                         {FileAccess::ReadWrite, FileShare::DenyNone, FileCreation::CreateAlways});
    // The 4096 newlines push the file past 1024 bytes while it stays valid, so only the size limit
    // passed below can refuse it.
    std::string text = std::string(kWineFile) + std::string(4096, '\n');
    f->WriteAt(0, text.data(), text.size());
  }
  EXPECT_TRUE(
      LoadRegistryFile(memory, "/prefix/system.reg")->OpenLocalMachineKey("Software\\hintfolio"));
  try {
    // The third argument is a size limit; the default one admits this file.
    LoadRegistryFile(memory, "/prefix/system.reg", 1024);
    ADD_FAILURE() << "an oversized file was read";
  } catch (const RegistryError& e) {
    EXPECT_NE(std::string(e.what()).find("larger than"), std::string::npos) << e.what();
  }
}

#ifndef _WIN32
// Where the registry file is looked for on Linux.
class RegistrySourceTest : public ::testing::Test {
 protected:
  // Saves the three variables the lookup reads, clears the two registry ones and points HOME at a
  // fresh folder, so the default path lands inside it.
  void SetUp() override {
    char tmpl[] = "/tmp/hf-regsrc-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    for (const char* v : {"HINTFOLIO_REGISTRY", "WINEPREFIX", "HOME"}) {
      const char* old = std::getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::unsetenv("HINTFOLIO_REGISTRY");
    ::unsetenv("WINEPREFIX");
    ::setenv("HOME", dir_.c_str(), 1);
  }
  // Puts each variable back, or unsets it where it was absent before, so later tests see the
  // original environment.
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    fs::remove_all(dir_);
  }
  std::string dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// From lowest to highest rank: HOME's .wine, WINEPREFIX, the prefix option, HINTFOLIO_REGISTRY,
// the file option; the first option field names a file, the second a prefix.
TEST_F(RegistrySourceTest, SourcesAreTakenInTheirOrder) {
  EXPECT_EQ(ChooseRegistryFile({}).path, dir_ + "/.wine/system.reg");
  EXPECT_FALSE(ChooseRegistryFile({}).explicitlyNamed);
  ::setenv("WINEPREFIX", "/wine/prefix", 1);
  EXPECT_EQ(ChooseRegistryFile({}).path, "/wine/prefix/system.reg");
  EXPECT_EQ(ChooseRegistryFile({"", "/option/prefix"}).path, "/option/prefix/system.reg");
  ::setenv("HINTFOLIO_REGISTRY", "/env/file.reg", 1);
  EXPECT_EQ(ChooseRegistryFile({"", "/option/prefix"}).path, "/env/file.reg");
  // A file named by HINTFOLIO_REGISTRY counts as explicitly named; a path built from HOME does
  // not.
  EXPECT_TRUE(ChooseRegistryFile({}).explicitlyNamed);
  EXPECT_EQ(ChooseRegistryFile({"/option/file.reg", "/option/prefix"}).path, "/option/file.reg");
}

TEST_F(RegistrySourceTest, PrefixWithoutRegistryHasNoKeysButANamedFileMustExist) {
  // A prefix with no system.reg gives a registry without keys, while a named file that is missing
  // throws.
  auto registry = OpenSystemRegistry({"", dir_});
  EXPECT_EQ(registry->OpenLocalMachineKey("SOFTWARE\\hintfolio\\Base2008"), nullptr);
  EXPECT_THROW(OpenSystemRegistry({dir_ + "/missing.reg", ""}), RegistryError);
  std::ofstream(dir_ + "/system.reg") << kWineFile;
  EXPECT_NE(OpenSystemRegistry({"", dir_})->OpenLocalMachineKey("SOFTWARE\\hintfolio\\Base2008"),
            nullptr);
}

#endif

}  // namespace
}  // namespace hf
