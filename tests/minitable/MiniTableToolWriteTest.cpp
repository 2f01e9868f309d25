// minitable-tool make, insert, edit, delete and locate, run in-process on a memory file system;
// every writing step ends with the tool's own check.
#include <gtest/gtest.h>

#include <sstream>

#include "minitable-tool/MiniTableTool.h"
#include "platform/FileSystem.h"

namespace hf {
namespace {

// Drives the write commands of minitable-tool in process. make builds a table from a schema JSON
// with its first records; insert, edit and delete read JSON-lines files; locate searches by field
// values. Put writes input files into the memory file system, and Run clears both streams before
// each call so checks see only that call's output. ExpectClean runs the tool's own check on the
// table after each writing step. One test walks the steps in order, because each step depends on
// the rows the earlier ones left.
class ToolWriteTest : public ::testing::Test {
 protected:
  void Put(const std::string& path, const std::string& text) {
    OpenOptions o{FileAccess::ReadWrite, FileShare::DenyNone, FileCreation::CreateAlways};
    fs_.Open(path, o)->WriteAt(0, text.data(), text.size());
  }
  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return RunMiniTableTool(args, out_, err_, fs_);
  }
  void ExpectClean() {
    EXPECT_EQ(Run({"check", kTable}), 0) << out_.str() << err_.str();
  }

  static constexpr const char* kTable = "/w/kons.mti";
  MemoryFileSystem fs_;
  std::ostringstream out_, err_;
};

TEST_F(ToolWriteTest, MakeInsertEditDeleteAndLocate) {
  Put("/w/schema.json", R"({"version": 4.0, "memo_block_size": 512,
    "fields": [{"name": "Titel", "type": "S", "size": 41}, {"name": "System", "type": "S", "size": 21},
               {"name": "Seite", "type": "I"}, {"name": "Text", "type": "M"}],
    "indexes": [{"name": "ByTitel", "fields": ["Titel", "System"], "options": ["caseinsensitive"]}],
    "records": [{"Titel": "Doom", "System": "Playstation", "Seite": 1, "Text": "Überall Dämonen"},
                {"Titel": "Halo", "System": "X.Box 360", "Seite": 2, "Text": null}]})");
  ASSERT_EQ(Run({"make", "/w/schema.json", kTable}), 0) << err_.str();
  ExpectClean();

  Put("/w/new.jsonl",
      "{\"Titel\": \"Zelda\", \"System\": \"Wii\", \"Seite\": 3}\n"
      "{\"Titel\": \"DOOM\", \"System\": \"Playstation\", \"Seite\": 4}\n"  // equal ignoring case
      "\n"
      "{\"Titel\": \"Gran Turismo\", \"System\": \"Playstation\", \"Seite\": 5}\n");
  EXPECT_EQ(Run({"insert", kTable, "/w/new.jsonl"}), 1);
  EXPECT_NE(err_.str().find("/w/new.jsonl line 2: Key violation due to duplicate record."),
            std::string::npos)
      << err_.str();
  ExpectClean();

  ASSERT_EQ(Run({"locate", kTable, "Titel", "gran", "--case-insensitive", "--partial"}), 0);
  EXPECT_NE(out_.str().find("\"Gran Turismo\""), std::string::npos) << out_.str();
  // Without the flags, "gran" matches neither the case nor the whole title, so nothing is found
  // and the exit code is 1.
  EXPECT_EQ(Run({"locate", kTable, "Titel", "gran"}), 1);  // exact and case-sensitive
  // Several fields and their values are given as semicolon-separated lists, matched position by
  // position.
  ASSERT_EQ(Run({"locate", kTable, "Titel;System", "Doom;Playstation"}), 0);
  EXPECT_NE(out_.str().find("Überall Dämonen"), std::string::npos) << out_.str();

  Put("/w/edit.jsonl",
      "{\"match\": {\"Titel\": \"Halo\"}, \"set\": {\"Seite\": 22, \"Text\": \"neu\"}}\n"
      "{\"match\": {\"Titel\": \"Missing\"}, \"set\": {\"Seite\": 1}}\n");
  // Edit exits with 1 for the unmatched second line, yet the first line's change still applies, as
  // the locate below shows.
  EXPECT_EQ(Run({"edit", kTable, "/w/edit.jsonl"}), 1);
  EXPECT_NE(err_.str().find("line 2: no record matches"), std::string::npos) << err_.str();
  ASSERT_EQ(Run({"locate", kTable, "Titel", "Halo"}), 0);
  EXPECT_NE(out_.str().find("22"), std::string::npos);
  EXPECT_NE(out_.str().find("\"neu\""), std::string::npos);
  ExpectClean();

  Put("/w/delete.jsonl", "{\"Titel\": \"Zelda\", \"System\": \"Wii\"}\n");
  EXPECT_EQ(Run({"delete", kTable, "/w/delete.jsonl"}), 0) << err_.str();
  EXPECT_EQ(Run({"locate", kTable, "Titel", "Zelda"}), 1);
  ExpectClean();

  // Fields given without values is a usage error, so the exit code is 2.
  EXPECT_EQ(Run({"locate", kTable, "Titel"}), 2);  // usage
}

}  // namespace
}  // namespace hf
