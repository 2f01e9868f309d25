// minitable-tool in-process: dump in index order with every value kind, check, usage, and the
// schema reader that make builds on.
#include <gtest/gtest.h>

#include <sstream>

#include "TableTestSupport.h"
#include "minitable-tool/MiniTableTool.h"
#include "minitable-tool/SchemaJson.h"
#include "minitable-tool/ToolWrite.h"
#include "platform/ByteOrder.h"

namespace hf {
namespace {

using namespace tabletest;

// Runs minitable-tool in process against a memory file system and checks what it prints. The tests
// cover four things: the dump of a table as one JSON object per line, the check command's report
// and exit code, argument errors and help text, and the schema JSON reader. ToolRun and Tool
// capture the exit code and both streams of one call, and Lines splits captured text so lines can
// be compared one by one. Each test builds its own MemoryFileSystem, so no table outlives its
// test. The exit codes seen are 0 on success, 1 on a failed open, a bad index name or found
// problems, and 2 on a usage error.
struct ToolRun {
  int code;
  std::string out, err;
};

// Each call gets fresh streams, so output from an earlier run never shows up in the returned
// strings.
ToolRun Tool(MemoryFileSystem& fs, std::vector<std::string> args) {
  std::ostringstream out, err;
  int code = RunMiniTableTool(args, out, err, fs);
  return {code, out.str(), err.str()};
}

// getline drops the newline and yields no empty last element, so a dump of N records that ends in
// a newline gives exactly N lines.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> lines;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(MiniTableTool, DumpsRecordsInIndexOrderInBothLayouts) {
  // Both table layout versions must produce the same dump text.
  for (double version : {2.0, 3.0}) {
    SCOPED_TRACE(version);
    MemoryFileSystem fs;
    MakeNewsTable(fs, 5, version);
    {  // make index order differ from record order: a title that sorts first, dated last
      TmtbDBEng eng(fs);
      ASSERT_GE(eng.Open(kTable, kFmOpenReadWrite | kFmShareDenyWrite, 0), 0);
      // The added title holds a double quote and the text holds a tab; the expected line shows
      // them escaped as \" and \t.
      AddEntry(eng, {"Aardvark \"one\"", "x\ty", 40000.25, -3});
    }
    ToolRun r = Tool(fs, {"dump", kTable});
    ASSERT_EQ(r.code, 0) << r.err;
    auto lines = Lines(r.out);
    // Five made records plus the one added above.
    ASSERT_EQ(lines.size(), 6u);
    // With no --index the dump follows the title order, so "Aardvark" comes before "Entry 000"
    // even though it was added last.
    EXPECT_EQ(lines[0],
              R"({"Titel": "Aardvark \"one\"", "Text": "x\ty", "Date": 40000.25, "Seite": -3})");
    EXPECT_EQ(lines[1], R"({"Titel": "Entry 000", "Text": ")" + LongText(100, 0) +
                            R"(", "Date": 36000, "Seite": 0})");
    // Entry 002 has no text, and an empty memo dumps as null rather than as an empty string.
    EXPECT_EQ(lines[3], R"({"Titel": "Entry 002", "Text": null, "Date": 36002, "Seite": 2})");

    r = Tool(fs, {"dump", kTable, "--index", "ByDate"});
    ASSERT_EQ(r.code, 0) << r.err;
    lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 6u);
    // Under ByDate the added date 40000.25 is later than 36000 to 36004, so that record is the
    // sixth and last line.
    EXPECT_NE(lines[5].find("Aardvark"), std::string::npos);

    // An unknown index name exits with 1 and an error that names the table.
    r = Tool(fs, {"dump", kTable, "--index", "Nope"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "minitable-tool: " + std::string(kTable) + ": Nope is not a valid index name\n");
  }
}

TEST(MiniTableTool, DumpWritesEveryValueKind) {
  MemoryFileSystem fs;
  fs.MakeDirectory("/t");
  TableSchema s;
  s.fields = {{"S", kMtString, 8}, {"I", kMtInteger},  {"A", kMtAutoInc},  {"B", kMtBoolean},
              {"F", kMtFloat},     {"C", kMtCurrency}, {"D", kMtDateTime}, {"R", kMtReal},
              {"M", kMtMemo},      {"G", kMtGraphic},  {"E", kMtFmtMemo},  {"N", kMtInteger}};
  s.indexes = {{"ByS", {"S"}, 0}};
  CreateTable(fs, kTable, s);
  TmtbDBEng eng(fs);
  ASSERT_GE(eng.Open(kTable, kFmOpenReadWrite | kFmShareDenyWrite, 0), 0);
  // The buffer starts zero-filled at the engine's record size, so fields never set here (E and N)
  // stay zero.
  std::vector<uint8_t> rec(size_t(eng.RecordSize()), 0);
  SetFieldString(rec.data(), eng.Field(0),
                 "\xDC"
                 "ber");  // Windows-1252 U umlaut
  SetFieldInt(rec.data(), eng.Field(1), -7);
  SetFieldInt(rec.data(), eng.Field(2), 12);
  SetFieldBool(rec.data(), eng.Field(3), true);
  SetFieldDouble(rec.data(), eng.Field(4), 0.1);
  SetFieldDouble(rec.data(), eng.Field(5), 19.99);
  SetFieldDouble(rec.data(), eng.Field(6), 2.5);
  SetFieldDouble(rec.data(), eng.Field(7), 3.0);
  // Adding a record by hand takes this order: reserve free records so record 0 exists, then write
  // the blobs and store their references in the buffer. Only then is the record itself written,
  // put into the one index, and finally taken off the free list.
  eng.RecMgr().AddFreeRecords();
  eng.ResetBlobs();
  eng.GetBlob(8, rec.data(), -1)->Write(0, "memo", 4);
  const uint8_t png[] = {0x89, 'P', 'N', 'G', 0, 0xFF};
  eng.GetBlob(9, rec.data(), -1)->Write(0, png, sizeof png);
  eng.WriteBackBlobs(0, rec.data());
  eng.RecMgr().WriteRecord(rec.data(), 0);
  eng.Indexes().Get(0).Search(rec.data());
  eng.Indexes().Get(0).Insert(0, rec.data());
  eng.RecMgr().RemoveFree(0);
  eng.Close();

  ToolRun r = Tool(fs, {"dump", kTable});
  ASSERT_EQ(r.code, 0) << r.err;
  // The Windows-1252 string comes out as UTF-8. 0.1 prints in short form and the real 3.0 prints
  // as 3. The graphic's raw bytes, including 0 and 0xFF, become a quoted text value. The unwritten
  // formatted memo and the integer N, left zero in the buffer, both dump as null.
  EXPECT_EQ(r.out,
            "{\"S\": \"\xC3\x9C"
            "ber\", \"I\": -7, \"A\": 12, \"B\": true, \"F\": 0.1, "
            "\"C\": 19.99, \"D\": 2.5, \"R\": 3, \"M\": \"memo\", \"G\": \"iVBORwD/\", "
            "\"E\": null, \"N\": null}\n");
  // The hand-built table passes check, so the sequence above leaves it consistent.
  EXPECT_EQ(Tool(fs, {"check", kTable}).code, 0);
}

TEST(MiniTableTool, CheckPrintsEachProblemAndExitsOneWhenThereIsAny) {
  MemoryFileSystem fs;
  MakeNewsTable(fs, 6);
  ToolRun r = Tool(fs, {"check", kTable});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, std::string(kTable) + ": no problems found\n");
  // One extra byte makes the data file length no longer a whole number of records.
  fs.Contents(DataFileName(kTable)).push_back(0);
  r = Tool(fs, {"check", kTable});
  EXPECT_EQ(r.code, 1);
  auto lines = Lines(r.out);
  ASSERT_GE(lines.size(), 2u);
  // The summary line's count equals the number of problem lines printed before it.
  EXPECT_EQ(lines.back(),
            std::string(kTable) + ": " + std::to_string(lines.size() - 1) + " problems found");
}

TEST(MiniTableTool, UsageIsOneLineAndOpenFailuresNameTheFileAndCause) {
  MemoryFileSystem fs;
  const struct {
    std::vector<std::string> args;
    std::string err;
  } usage[] = {
      {{}, "minitable-tool: no command given; see minitable-tool --help\n"},
      {{"dump"},
       "minitable-tool: wrong arguments; usage: minitable-tool dump TABLE [--index NAME]\n"},
      {{"frobnicate", "x"},
       "minitable-tool: unknown command: frobnicate; see minitable-tool --help\n"},
      {{"dump", "x", "--index"},
       "minitable-tool: wrong arguments; usage: minitable-tool dump TABLE [--index NAME]\n"},
      {{"locate", "x", "Titel", "a", "--fast"},
       "minitable-tool: unknown option: --fast; usage: minitable-tool locate TABLE FIELDS VALUES "
       "[--case-insensitive] [--partial]\n"},
  };
  // Every usage error exits with 2 and one line on stderr.
  for (const auto& c : usage) {
    ToolRun r = Tool(fs, c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, c.err);
  }
  ToolRun help = Tool(fs, {"--help"});
  EXPECT_EQ(help.code, 0);
  // --help writes both usage texts to stdout, one after the other, and exits with 0.
  EXPECT_EQ(help.out, std::string(kToolUsage) + kToolWriteUsage);
  EXPECT_EQ(Tool(fs, {"--version"}).out.rfind("minitable-tool ", 0), 0u);

  ToolRun r = Tool(fs, {"dump", "/t/missing.mti"});
  EXPECT_EQ(r.code, 1);
  ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(Lines(r.err)[0].rfind("minitable-tool: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("/t/missing.mti"), std::string::npos) << r.err;
  // The error for a missing file must not mention exclusive access, since the dump opens the table
  // read-only.
  EXPECT_EQ(r.err.find("exclusive"), std::string::npos) << r.err;  // it is opened read-only
  r = Tool(fs, {"check", "/t/missing.mti"});
  EXPECT_EQ(r.code, 1);
}

TEST(SchemaJson, ReadsTheSchemaFormatAndRefusesBadOnes) {
  const std::string json = R"({"version": 3.0, "memo_block_size": 256,
    "fields": [{"name": "Titel", "type": "S", "size": 101, "required": true},
               {"name": "Größe", "type": "I", "default": "5", "min": "0", "max": "9"},
               {"name": "Text", "type": "M"}],
    "indexes": [{"name": "ByTitle", "fields": ["Titel"], "options": ["primary", "caseinsensitive"]},
                {"name": "BySize", "fields": ["Größe", "Titel"], "options": ["descending"]}],
    "records": []})";
  TableSchema s = SchemaFromJson(json);
  EXPECT_EQ(s.memoBlockSize, 256);
  ASSERT_EQ(s.fields.size(), 3u);
  // The UTF-8 name in the JSON is stored as the single bytes F6 DF followed by "e".
  EXPECT_EQ(s.fields[1].name,
            "Gr\xF6\xDF"
            "e");
  EXPECT_TRUE(s.fields[0].required);
  EXPECT_EQ(s.fields[1].maxValue, "9");
  // Option strings are combined into one bit mask.
  EXPECT_EQ(s.indexes[0].options, kIxPrimary | kIxCaseInsensitive);
  EXPECT_EQ(s.indexes[1].fields, (std::vector<std::string>{"Gr\xF6\xDF"
                                                           "e",
                                                           "Titel"}));

  // Refused in turn: a top-level array, a schema without an indexes array, a two-letter type code,
  // an unknown index option, and an index on a field the schema lacks.
  for (
      const char* bad : {
          "[1, 2]",
          R"({"fields": [{"name": "A", "type": "S"}]})",
          R"({"fields": [{"name": "A", "type": "SS"}], "indexes": []})",
          R"({"fields": [{"name": "A", "type": "I"}], "indexes": [{"name": "x", "fields": ["A"], "options": ["up"]}]})",
          R"({"fields": [{"name": "A", "type": "I"}], "indexes": [{"name": "x", "fields": ["B"]}]})",
      })
    EXPECT_THROW(SchemaFromJson(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace hf
