// The settings file: defaults, overrides, quoting, and files that cannot be used.
#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "platform/Settings.h"

namespace hf {
namespace {

// Opens with CreateAlways, so any earlier contents of the path are replaced before the text is
// written from offset 0.
void Write(MemoryFileSystem& fs, const std::string& path, const std::string& text) {
  auto f = fs.Open(path, {FileAccess::ReadWrite, FileShare::DenyNone, FileCreation::CreateAlways});
  f->WriteAt(0, text.data(), text.size());
}

TEST(SettingsTest, MissingFileAndDeviceFileGiveTheDefaults) {
  MemoryFileSystem memory;
  // Nothing exists at this path in the fresh memory file system, so every field keeps its built-in
  // default.
  Settings s = Settings::From(SettingsFile::LoadFrom(memory, "/home/u/.config/hintfolio/hintfolio.conf"));
  EXPECT_EQ(s.databasePassword, "502813746");
  EXPECT_EQ(s.program2001, "Hfd0401.exe");
  EXPECT_EQ(s.program2002, "Hfb2002.exe");
  // Tests point the settings at /dev/null, which reports a size of 0.
  EXPECT_FALSE(SettingsFile::LoadFrom(DiskFileSystem(), "/dev/null").Value("database/password"));
}

TEST(SettingsTest, FileOverridesWhatItSetsAndKeepsTheRest) {
  MemoryFileSystem memory;
  // One file covers a byte order mark, both comment markers, a mixed-case group name, spaces
  // around '=', a quoted value with escaped quotes and kept outer spaces, and a CRLF line end.
  Write(memory, "/c.conf",
        "\xEF\xBB\xBF# Hintfolio settings\n"
        "; another comment\n"
        "[Database]\n"
        "Password = 123456789\n"
        "\n"
        "[about]\n"
        "rights = \"  (c) Somebody \\\"quoted\\\"  \"\n"
        "address2=forum.other.example\r\n"
        "[links]\n"
        "productSite = https://www.other.example\n"
        "unknownKey = kept for newer programs\n");
  SettingsFile file = SettingsFile::LoadFrom(memory, "/c.conf");
  Settings s = Settings::From(file);
  EXPECT_EQ(s.databasePassword, "123456789");
  EXPECT_EQ(s.aboutRights, "  (c) Somebody \"quoted\"  ");
  EXPECT_EQ(s.aboutAddresses[1], "forum.other.example");
  // Only address2 is set, so the first address keeps its default.
  EXPECT_EQ(s.aboutAddresses[0], Settings::Defaults().aboutAddresses[0]);
  EXPECT_EQ(s.program2001, "Hfd0401.exe");
  // Link settings are read by their own reader through the look-up.
  auto lookup = file.Lookup();
  EXPECT_EQ(lookup("links/productSite"), "https://www.other.example");
  // Group and key are matched without regard to case.
  EXPECT_EQ(lookup("LINKS/PRODUCTSITE"), "https://www.other.example");
  // A key the file does not set gives nullopt, not an empty string.
  EXPECT_EQ(lookup("links/forum"), std::nullopt);
}

TEST(SettingsTest, UnusableFilesAreReportedWithTheirLine) {
  struct Case {
    std::string text;
    std::string expected;
  } const cases[] = {
      {"[about]\nrights\n", "/c.conf:2: expected [group] or key = value"},
      {"[about\n", "/c.conf:1: expected"},
      {"= value\n", "/c.conf:1: expected"},
      {"[about]\nrights = \"open\n", "/c.conf:2: unterminated quoted value"},
      {"[about]\nrights = \"a\" b\n", "/c.conf:2: expected"},
      {std::string(2 << 20, '#'), "larger than 1 MiB"},
  };
  // The last case is 2 MiB of '#', all comment text, so only the size limit can refuse it.
  for (const Case& c : cases) {
    // A fresh file system for each case, so no earlier case's file remains.
    MemoryFileSystem memory;
    Write(memory, "/c.conf", c.text);
    try {
      SettingsFile::LoadFrom(memory, "/c.conf");
      ADD_FAILURE() << "no error for " << c.text.substr(0, 40);
    } catch (const SettingsError& e) {
      // The expected text is matched as a substring of the message, so shorter entries check only
      // the file, line and start of the message.
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace hf
