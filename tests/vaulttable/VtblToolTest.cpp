// vtbl-tool: tables made from a schema, changed by insert, edit and delete, checked and dumped
// back, in a folder and in an encrypted container; the check's findings on damaged files; the
// description; passwords and usage.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "VtblTool.h"
#include "platform/ByteOrder.h"
#include "storage/VTblCompress.h"

namespace hf {
namespace {

namespace fsys = std::filesystem;

std::string ReadFile(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void WriteFile(const fsys::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class VtblTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fsys::temp_directory_path() / ("vtbl-tool-" + std::to_string(::getpid()));
    fsys::remove_all(dir_);
    fsys::create_directories(dir_);
  }
  void TearDown() override { fsys::remove_all(dir_); }

  int Run(const std::vector<std::string>& args) {
    out_.str("");
    err_.str("");
    VtblToolEnv env;
    env.variable = [this](const std::string& name) -> std::optional<std::string> {
      auto it = variables_.find(name);
      if (it == variables_.end()) return std::nullopt;
      return it->second;
    };
    env.ask = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    return RunVtblTool(args, out_, err_, env);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fsys::path dir_;
  std::map<std::string, std::string> variables_;
  std::ostringstream out_, err_;
};

// A cheat table: mixed-case and umlaut titles, memos empty, small and over 64 KB, a date, a
// Boolean, bytes; its memos stored at `level`.
std::string Schema(int level, bool encrypted) {
  return R"({"tables": [{"name": "cheat", "compression": )" + std::to_string(level) +
         R"(, "encrypted": )" + (encrypted ? "true" : "false") + R"(,
    "fields": [{"name": "Nr", "type": "autoinc"}, {"name": "Titel", "type": "string", "size": 100},
               {"name": "Text", "type": "memo"}, {"name": "Datum", "type": "date"},
               {"name": "Neu", "type": "boolean"}, {"name": "Roh", "type": "bytes", "size": 2},
               {"name": "Zeit", "type": "datetime"}, {"name": "Wert", "type": "float"}],
    "indexes": [{"name": "ixTitel", "fields": ["Titel"], "options": ["caseinsensitive"]}],
    "records": [{"Titel": "Straße der Äpfel", "Text": "süß", "Datum": "2008-10-15", "Neu": true},
                {"Titel": "straße der äpfel", "Text": "", "Roh": {"base64": "AQI="}},
                {"Titel": "DOOM", "Text": null, "Zeit": "2004-02-29T23:59:58.125", "Wert": 0.25}]}]})";
}

// make, insert, edit and delete leave a table that passes the check and dumps as expected, in a
// folder and in an encrypted container, at every blob level.
TEST_F(VtblTool, MadeAndChangedTablesPassTheCheckAndDumpBack) {
  const std::string big(70000, 'w');
  WriteFile(dir_ / "insert.jsonl", "{\"Titel\": \"Quake\", \"Text\": \"" + big + "\"}\n\n" +
                                       "{\"Titel\": \"Zork\", \"Nope\": 1}\n");
  WriteFile(dir_ / "edit.jsonl",
            "{\"match\": {\"Titel\": \"DOOM\"}, \"set\": {\"Text\": \"Ä\", \"Neu\": false}}\n"
            "{\"match\": {\"Titel\": \"Duke\"}, \"set\": {\"Neu\": true}}\n");
  WriteFile(dir_ / "delete.jsonl", "{\"Titel\": \"straße der äpfel\"}\n");
  for (int level = 0; level <= 3; ++level) {
    for (const bool container : {false, true}) {
      SCOPED_TRACE(std::to_string(level) + (container ? " container" : " folder"));
      const std::string dest =
          Path(container ? "db" + std::to_string(level) + ".edb" : "db" + std::to_string(level));
      variables_.clear();
      if (container) variables_ = {{"VSFS_PASSWORD", "geheim"}, {"VTBL_PASSWORD", "tisch"}};
      WriteFile(dir_ / "schema.json", Schema(level, container));
      ASSERT_EQ(Run({"make", Path("schema.json"), dest}), 0) << err_.str();
      EXPECT_EQ(Run({"insert", dest, "cheat", Path("insert.jsonl")}), 1);
      EXPECT_EQ(err_.str(), Path("insert.jsonl") + " line 3: there is no field \"Nope\"\n");
      EXPECT_EQ(Run({"edit", dest, "cheat", Path("edit.jsonl")}), 1);
      EXPECT_EQ(err_.str(), Path("edit.jsonl") + " line 2: no record matches\n");
      EXPECT_EQ(Run({"delete", dest, "cheat", Path("delete.jsonl")}), 0) << err_.str();
      EXPECT_EQ(Run({"check", dest}), 0) << out_.str() << err_.str();
      ASSERT_EQ(Run({"dump", dest, "cheat", "--index", "ixTitel"}), 0) << err_.str();
      EXPECT_EQ(
          out_.str(),
          "{\"Titel\": \"DOOM\", \"Text\": \"Ä\", \"Datum\": null, \"Neu\": false, "
          "\"Roh\": null, \"Zeit\": \"2004-02-29T23:59:58.125\", \"Wert\": 0.25, \"Nr\": 3}\n"
          "{\"Titel\": \"Quake\", \"Text\": \"" +
              big +
              "\", \"Datum\": null, \"Neu\": null, "
              "\"Roh\": null, \"Zeit\": null, \"Wert\": null, \"Nr\": 4}\n"
              "{\"Titel\": \"Straße der Äpfel\", \"Text\": \"süß\", \"Datum\": \"2008-10-15\", "
              "\"Neu\": true, \"Roh\": null, \"Zeit\": null, \"Wert\": null, \"Nr\": 1}\n");
      ASSERT_EQ(Run({"locate", dest, "cheat", "Titel", "STRASSE", "--case-insensitive"}), 1);
      ASSERT_EQ(
          Run({"locate", dest, "cheat", "Titel", "straße der", "--partial", "--case-insensitive"}),
          0)
          << err_.str();
      EXPECT_EQ(out_.str().rfind("{\"Titel\": \"Straße der Äpfel\"", 0), 0u) << out_.str();
    }
  }
}

// Index arrays that are not permutations of the record numbers, or out of order, are reported,
// and the dataset still reads the table in order (the engine rebuilds them).
TEST_F(VtblTool, IndexArraysThatAreNotPermutationsPassedTheCheck) {
  WriteFile(dir_ / "schema.json", Schema(0, false));
  ASSERT_EQ(Run({"make", Path("schema.json"), Path("db")}), 0) << err_.str();
  const std::string original = ReadFile(dir_ / "db" / "cheat.idx");
  // Two headers ("@Nr": 1 field, "ixTitel": 1 field) of 256 + 4 + 4 + 1 + 1 + 3 bytes, then the
  // arrays: "@Nr" 0 1 2, "ixTitel" 2 first (DOOM), then the two titles equal ignoring case.
  const size_t arrays = 16 + 2 * 269;
  ASSERT_EQ(original.size(), arrays + 2 * 12);
  const struct {
    size_t entry;
    int32_t value;
    const char* line;
  } cases[] = {
      {0, 1, "index \"@Nr\": entry 1 holds record 1, which an earlier entry holds already"},
      {1, -1, "index \"@Nr\": entry 1 holds record -1, which is not in the table"},
      {5, 3, "index \"ixTitel\": entry 2 holds record 3, which is not in the table"},
      {0, 2, "index \"@Nr\": entry 2 holds record 2, which an earlier entry holds already"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string bytes = original;
    PutI32(reinterpret_cast<uint8_t*>(&bytes[arrays + 4 * c.entry]), c.value);
    WriteFile(dir_ / "db" / "cheat.idx", bytes);
    EXPECT_EQ(Run({"check", Path("db"), "cheat"}), 1);
    EXPECT_EQ(out_.str(), std::string("cheat: ") + c.line +
                              "; the index is rebuilt when the table is opened\n" + Path("db") +
                              ": 1 problem found\n");
    ASSERT_EQ(Run({"dump", Path("db"), "cheat", "--index", "ixTitel"}), 0) << err_.str();
    EXPECT_EQ(out_.str().substr(0, 18), "{\"Titel\": \"DOOM\", ");
  }
  // Every record once, but out of order: DOOM second.
  std::string bytes = original;
  std::swap_ranges(bytes.begin() + arrays + 12, bytes.begin() + arrays + 16,
                   bytes.begin() + arrays + 16);
  WriteFile(dir_ / "db" / "cheat.idx", bytes);
  EXPECT_EQ(Run({"check", Path("db")}), 1);
  EXPECT_NE(out_.str().find("cheat: index \"ixTitel\": entries 0 and 1 are out of order"),
            std::string::npos)
      << out_.str();
  // The dataset never trusts a text index's order unchecked.
  ASSERT_EQ(Run({"dump", Path("db"), "cheat", "--index", "ixTitel"}), 0) << err_.str();
  EXPECT_EQ(out_.str().substr(0, 18), "{\"Titel\": \"DOOM\", ");
}

// Our own saves leave T.idx one stamp behind T.dat over a text index, which is no problem. A file
// saved before the table's last changes, its stamp further behind, is what a write cut short
// between T.dat and T.idx leaves, and what every open mends: a note. One behind with arrays that
// miss a record is a problem.
TEST_F(VtblTool, CheckTellsAnIndexFileSavedBeforeTheLastChanges) {
  WriteFile(dir_ / "schema.json", Schema(0, false));
  ASSERT_EQ(Run({"make", Path("schema.json"), Path("db")}), 0) << err_.str();
  const std::string made = ReadFile(dir_ / "db" / "cheat.idx");
  const auto stampOf = [](const std::string& bytes, size_t at) {
    return GetI32(reinterpret_cast<const uint8_t*>(bytes.data() + at));
  };
  const int32_t stamp = stampOf(ReadFile(dir_ / "db" / "cheat.dat"), 280);
  ASSERT_EQ(stampOf(made, 0), stamp - 1);
  WriteFile(dir_ / "insert.jsonl", "{\"Titel\": \"Quake\"}\n");
  ASSERT_EQ(Run({"insert", Path("db"), "cheat", Path("insert.jsonl")}), 0) << err_.str();
  ASSERT_EQ(stampOf(ReadFile(dir_ / "db" / "cheat.dat"), 280), stamp + 1);
  EXPECT_EQ(Run({"check", Path("db")}), 0) << out_.str();

  const struct {
    int32_t fileStamp;
    int exit;
    std::string output;
  } cases[] = {
      {stamp - 1, 0,
       "cheat: note: cheat.idx was saved at change stamp " + std::to_string(stamp - 1) +
           ", the table is at " + std::to_string(stamp + 1) +
           ": the table changed after its indexes were saved (each index is checked against the "
           "records, and rebuilt where it disagrees, when the table is opened)\n" +
           Path("db") + ": 1 table checked, no problems found\n"},
      {stamp, 1,
       "cheat: cheat.idx ends before its index arrays (they are rebuilt when the table is "
       "opened)\n" +
           Path("db") + ": 1 problem found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileStamp);
    std::string bytes = made;
    PutI32(reinterpret_cast<uint8_t*>(bytes.data()), c.fileStamp);
    WriteFile(dir_ / "db" / "cheat.idx", bytes);
    EXPECT_EQ(Run({"check", Path("db")}), c.exit);
    EXPECT_EQ(out_.str(), c.output);
    ASSERT_EQ(Run({"dump", Path("db"), "cheat", "--index", "ixTitel"}), 0) << err_.str();
    EXPECT_NE(out_.str().find("\"Quake\""), std::string::npos);
  }
}

TEST_F(VtblTool, CheckReportsDamagedBlobsAndRecords) {
  WriteFile(dir_ / "schema.json", Schema(1, false));
  ASSERT_EQ(Run({"make", Path("schema.json"), Path("db")}), 0) << err_.str();
  const fsys::path bdf = dir_ / "db" / "cheat.bdf";
  const std::string good = ReadFile(bdf);
  std::string bytes = good;
  bytes[4] = char(bytes[4] ^ 0x40);  // inside record 0's level 1 stream
  WriteFile(bdf, bytes);
  EXPECT_EQ(Run({"check", Path("db")}), 1);
  EXPECT_EQ(out_.str().rfind("cheat: record 0, field \"Text\": the value cannot be read: ", 0), 0u)
      << out_.str();

  // A block listed both in a value and in the free list.
  WriteFile(bdf, good);
  const fsys::path bif = dir_ / "db" / "cheat.bif";
  const std::string stored = ReadFile(bif);
  std::vector<uint8_t> image;
  ASSERT_TRUE(aaDecompressBuffer(
      reinterpret_cast<const uint8_t*>(stored.data()) + 4, stored.size() - 4, clFastest,
      size_t(GetI32(reinterpret_cast<const uint8_t*>(stored.data()))), image));
  PutI32(&image[4], GetI32(&image[4]) + 1);
  image.resize(image.size() + 8, 0);
  PutI32(&image[image.size() - 4], 1);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(aaCompressBuffer(image.data(), image.size(), clFastest, packed));
  std::string out(4, '\0');
  PutI32(reinterpret_cast<uint8_t*>(out.data()), int32_t(image.size()));
  out.append(packed.begin(), packed.end());
  WriteFile(bif, out);
  EXPECT_EQ(Run({"check", Path("db"), "cheat"}), 1);
  EXPECT_EQ(out_.str(),
            "cheat: the free list: block 0 is used twice\n" + Path("db") + ": 1 problem found\n");

  // Bytes beyond the records the header counts are what a write cut short leaves: a note, which
  // the next writable open mends by cutting them.
  WriteFile(bif, stored);
  const fsys::path dat = dir_ / "db" / "cheat.dat";
  const std::string table = ReadFile(dat);
  WriteFile(dat, table + "xy");
  EXPECT_EQ(Run({"check", Path("db"), "cheat"}), 0);
  EXPECT_EQ(out_.str().rfind("cheat: note: cheat.dat is 2 bytes longer than its records", 0), 0u)
      << out_.str();
  EXPECT_EQ(Run({"check", Path("db"), "missing"}), 1);
  EXPECT_EQ(out_.str(), "missing: there is no table \"missing\" (no missing.dat)\n" + Path("db") +
                            ": 1 problem found\n");
}

TEST_F(VtblTool, DescribesATable) {
  WriteFile(dir_ / "schema.json", Schema(1, false));
  ASSERT_EQ(Run({"make", Path("schema.json"), Path("db")}), 0) << err_.str();
  ASSERT_EQ(Run({"describe", Path("db"), "cheat"}), 0) << err_.str();
  const std::string out = out_.str();
  EXPECT_NE(out.find("table cheat: format 4.50, current layout, 3 records of "), std::string::npos)
      << out;
  EXPECT_NE(out.find("record id \"Nr\" (visible), last 3"), std::string::npos) << out;
  EXPECT_NE(out.find("field 0 Titel: type 1, size 101, offset 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("index 1 ixTitel: fields Titel, ignoring case Titel, options 8\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("blob files: 1 fields, block size 512, "), std::string::npos) << out;
}

// Passwords come from the environment (or the terminal); a wrong or missing one is exit 2, and
// reading commands change nothing.
TEST_F(VtblTool, PasswordsAndUsage) {
  variables_ = {{"VSFS_PASSWORD", "geheim"}, {"VTBL_PASSWORD", "tisch"}};
  WriteFile(dir_ / "schema.json", Schema(0, true));
  ASSERT_EQ(Run({"make", Path("schema.json"), Path("c.edb")}), 0) << err_.str();
  const std::string container = ReadFile(dir_ / "c.edb");
  variables_ = {{"VSFS_PASSWORD", "falsch"}};
  EXPECT_EQ(Run({"dump", Path("c.edb"), "cheat"}), 2);
  EXPECT_EQ(err_.str(),
            "vtbl-tool dump: the password does not open the container \"" + Path("c.edb") + "\"\n");
  variables_ = {{"VSFS_PASSWORD", "geheim"}};
  EXPECT_EQ(Run({"check", Path("c.edb")}), 2);
  EXPECT_EQ(err_.str(),
            "vtbl-tool check: the table password does not open table \"cheat\" (set "
            "VTBL_PASSWORD)\n");
  variables_["VTBL_PASSWORD"] = "tisch";
  EXPECT_EQ(Run({"check", Path("c.edb")}), 0) << out_.str() << err_.str();
  EXPECT_EQ(Run({"dump", Path("c.edb"), "cheat"}), 0);
  EXPECT_EQ(ReadFile(dir_ / "c.edb"), container);

  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_NE(out_.str().find("vtbl-tool make SCHEMA.json DEST"), std::string::npos);
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"frobnicate"},
                                               {"dump", Path("c.edb")},
                                               {"check", Path("c.edb"), "--password", "x"}}) {
    EXPECT_EQ(Run(args), 2);
    EXPECT_EQ(err_.str().find('\n'), err_.str().size() - 1) << err_.str();
  }
}

}  // namespace
}  // namespace hf
