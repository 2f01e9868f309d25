// Fixture editions for the update tests: the issue tables of a program folder and the installed
// tables of the three table-file editions, with the fields each edition has, made as flat-file
// tables in a memory file system of the test's own.
//
// The stage reaches them through `Factory()`, the flat-file datasets the windows and the
// command-line program give TUpdateDatasets. Records are written and read back through the same
// component, field by field.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dataset/DataSet.h"
#include "minitable/MiniTable.h"
#include "minitable/TableWriter.h"
#include "platform/FileSystem.h"
#include "update/EditionBackup.h"
#include "update/FixtureTables.h"
#include "update/MiniTableDatasets.h"
#include "update/TableStage.h"
#include "update/UpdateDatasets.h"

namespace hf::test {

inline TableSpec IssueSpec(bool console) {
  TableSpec t = {{"Titel", 'S', 101}, {"Text", 'M'}, {"Date", 'D'}, {"Seite", 'S', 31}};
  if (console) t.insert(t.end(), {{"System", 'S', 31}, {"art", 'S', 21}});
  return t;
}

inline TableSpec CheatSpec(TableEdition e) {
  if (e == TableEdition::e2001)
    return {{"Titel", 'S', 101}, {"Text", 'M'}, {"Date", 'S', 31}, {"Flag", 'S', 2}};
  TableSpec t = {{"Titel", 'S', 101},  {"Text", 'M'},           {"Date", 'D'},
                 {"UDate", 'D'},       {"Flag", 'S', 2},        {"NoteFlag", 'S', 4},
                 {"FileFlag", 'S', 4}, {"Graphicflag", 'S', 4}, {"wieoft", 'I'}};
  if (e == TableEdition::e2002v2)
    t.insert(t.end(), {{"FUDate", 'F'}, {"FDate", 'F'}, {"favorit", 'I'}, {"rate", 'I'}});
  return t;
}

inline TableSpec NewSpec() {
  return {{"Titel", 'S', 101}, {"Text", 'M'}};
}

inline TableSpec WalkSpec(TableEdition e) {
  TableSpec t = {{"Titel", 'S', 101},  {"Text", 'M'},           {"NoteFlag", 'S', 4},
                 {"FileFlag", 'S', 4}, {"Graphicflag", 'S', 4}, {"wieoft", 'I'}};
  if (e == TableEdition::e2002v2) t.insert(t.end(), {{"Date", 'D'}, {"favorit", 'I'}});
  return t;
}

inline TableSpec KonsoleSpec(TableEdition e) {
  if (e == TableEdition::e2002v1)
    return {{"Titel", 'S', 101},     {"Text", 'M'},  {"System", 'S', 31},  {"art", 'S', 21},
            {"Date", 'D'},           {"EDate", 'D'}, {"NoteFlag", 'S', 4}, {"FileFlag", 'S', 4},
            {"Graphicflag", 'S', 4}, {"wieoft", 'I'}};
  return {{"Titel", 'S', 101},  {"Text", 'M'},        {"System", 'S', 31},     {"art", 'S', 21},
          {"Date", 'D'},        {"UDate", 'D'},       {"FUDate", 'F'},         {"FDate", 'F'},
          {"NoteFlag", 'S', 4}, {"FileFlag", 'S', 4}, {"Graphicflag", 'S', 4}, {"wieoft", 'I'},
          {"rate", 'I'},        {"favorit", 'I'}};
}

// Installed tables carry a case-sensitive primary index on the title (console cheats: title and
// system), so that titles differing only in letter case are different entries; the issue's
// tables carry a case-insensitive one, as the shipped issue does.
class StageFixture {
 public:
  static constexpr const char* kFolder = "/db/";
  static constexpr const char* kProgram = "/issue/";

  // Tables in `fs` (the memory file system, with the folders kFolder and kProgram).
  StageFixture() : files_(fs) {
    fs.MakeDirectory("/db");
    fs.MakeDirectory("/issue");
  }
  // Tables in another file system (the disk), at the paths given.
  explicit StageFixture(FileSystem& files) : files_(files) {}

  MemoryFileSystem fs;

  void Make(const std::string& path, const TableSpec& spec, const std::vector<Record>& records) {
    Remove(path);
    TableSchema schema;
    schema.version = 4.0;
    bool console = false;
    for (const FieldSpec& f : spec) {
      schema.fields.emplace_back(f.name, f.type, f.size);
      console = console || f.name == "System";
    }
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const bool issue = name == "news.mti" || name == "walks.mti" || name == "kons.mti";
    TableSchema::Index byTitle;
    byTitle.name = "ByTitle";
    byTitle.fields =
        console ? std::vector<std::string>{"Titel", "System"} : std::vector<std::string>{"Titel"};
    byTitle.options = kIxPrimary | (issue ? kIxCaseInsensitive : 0);
    // A table without titles (the container editions' "update") is keyed by its first field.
    if (spec.front().name != "Titel") byTitle.fields = {spec.front().name};
    schema.indexes.push_back(byTitle);
    CreateTable(files_, path, schema);

    TMiniTable t(files_);
    t.SetTableName(path);
    t.Open();
    for (const Record& r : records) {
      t.Append();
      // Fields that this edition's table does not have are left out.
      for (const auto& [name, value] : r)
        if (TField* f = t.FindField(name)) f->SetValue(value);
      t.Post();
    }
    t.Close();
  }

  // Removes every file of the table.
  void Remove(const std::string& path) {
    if (!files_.Exists(path)) return;
    for (const std::string& file : EditionBackup(files_).TableFiles(path)) files_.Remove(file);
  }

  // Every record with every field's value, in the order of the table's first index.
  std::vector<Record> Read(const std::string& path) {
    TMiniTable t(files_);
    t.SetTableName(path);
    t.SetReadOnly(true);
    t.Open();
    std::vector<Record> out;
    for (t.First(); !t.Eof(); t.Next()) {
      Record r;
      for (int i = 0; i < t.FieldCount(); ++i) r[t.Fields()[i].FieldName()] = t.Fields()[i].Value();
      out.push_back(r);
    }
    t.Close();
    return out;
  }

  TUpdateDatasets::Factory Factory() {
    return [this](const std::string& name) {
      auto table = std::make_unique<MiniTableUpdateTable>(files_, name);
      table->Table().AfterOpen = [this](TDataSet&) { ++openCount_; };
      table->Table().AfterClose = [this](TDataSet&) { --openCount_; };
      return table;
    };
  }

  // How many of the factory's datasets are open right now.
  int OpenCount() const { return openCount_; }

 private:
  FileSystem& files_;
  int openCount_ = 0;
};

}  // namespace hf::test
