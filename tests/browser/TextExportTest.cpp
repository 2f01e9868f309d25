/*
 * Tests the plain-text export helpers. It covers splitting text at CRLF, LF or CR, and the footer
 * added after an entry. It also covers adding a default extension and turning a title into one
 * file name that cannot be a path. Whole-file writes go through a ".part" file, so a failed write
 * leaves the previous file in place.
 */
#include <gtest/gtest.h>

#include "browser/TextExport.h"

namespace hf::browser {
namespace {

TEST(SplitLinesTest, LineBreakForms) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\r\ntwo", {"one", "two"}},
      {"one\ntwo\rthree", {"one", "two", "three"}},
      {"one\r\n", {"one"}},  // a final break adds no empty line
      {"one\r\n\r\n", {"one", ""}},
      {"\r\n", {""}},
      {"a\r\r\nb", {"a", "", "b"}},
  };
  // In "a\r\r\nb" the lone CR is one break and the CRLF after it is a second, so one empty line
  // lies between "a" and "b".
  for (const Case& c : cases) EXPECT_EQ(SplitLines(c.text), c.lines) << c.text;
}

TEST(ComposeExportLinesTest, EmptyEntryStillGetsTheWholeFooter) {
  const auto lines = ComposeExportLines("", "site");
  // The footer is six lines: a blank, a 27-underscore rule, a third line not checked here, the
  // credit line, the site and a closing rule. An empty entry adds no lines of its own.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], " ");
  EXPECT_EQ(lines[1], std::string(27, '_'));
  EXPECT_EQ(lines[3], "Taken from Hintfolio");
  EXPECT_EQ(lines[4], "site");
  EXPECT_EQ(lines[5], std::string(27, '_'));
}

TEST(WithDefaultExtensionTest, OnlyNamesWithoutExtensionGetOne) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/tmp/Level Guide", "/tmp/Level Guide.txt"},
      {"/tmp/Level Guide.txt", "/tmp/Level Guide.txt"},
      {"/tmp/Guide.rtf", "/tmp/Guide.rtf"},
      {"/tmp/v1.0/Guide", "/tmp/v1.0/Guide.txt"},  // a dot in the folder is no extension
      {"/tmp/.hidden", "/tmp/.hidden.txt"},
      {"Guide", "Guide.txt"},
  };
  // Only the last path component is examined. A name whose only dot is at its start, like
  // ".hidden", counts as having no extension.
  for (const Case& c : cases) EXPECT_EQ(WithDefaultExtension(c.in, "txt"), c.out);
}

TEST(FileNameFromTitleTest, NeverAPathNorAnInvalidName) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Dungeon Quest", "Dungeon Quest"},
      {"../../etc/passwd", "_._.._etc_passwd"},
      {"C:\\Windows\\evil", "C__Windows_evil"},
      {"What? *Really* <yes> |no| \"q\"", "What_ _Really_ _yes_ _no_ _q_"},
      {"tab\tnew\nline", "tab_new_line"},
      {".hidden", "_hidden"},
      {"", "_"},
  };
  // Separators, the drive colon, wildcard and redirection signs, quotes and control characters
  // each become '_'. A leading dot becomes '_', and an empty title gives "_", so the name is never
  // empty and never hidden.
  for (const Case& c : cases) EXPECT_EQ(FileNameFromTitle(c.in), c.out) << c.in;
}

TEST(WriteWholeFileTest, ReplacesAnExistingFile) {
  MemoryFileSystem fs;
  WriteWholeFile(fs, "/x/a.txt", "a long first content");
  WriteWholeFile(fs, "/x/a.txt", "second");
  const auto& bytes = fs.Contents("/x/a.txt");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "second");
  // The second write replaces the first completely and leaves no ".part" file behind.
  EXPECT_FALSE(fs.Exists("/x/a.txt.part"));
}

TEST(WriteWholeFileTest, FailedWriteKeepsThePreviousFileAndLeavesNoPart) {
  MemoryFileSystem mem;
  WriteWholeFile(mem, "/x/a.txt", "previous");
  FaultInjectingFileSystem faulty(mem);
  // The first write through faulty fails. The result is then checked on mem directly, beneath the
  // fault layer.
  faulty.FailWriteAt(1);
  EXPECT_THROW(WriteWholeFile(faulty, "/x/a.txt", "new content"), FileError);
  const auto& bytes = mem.Contents("/x/a.txt");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "previous");
  EXPECT_FALSE(mem.Exists("/x/a.txt.part"));
}

}  // namespace
}  // namespace hf::browser
