// Fixture editions for the update tests: the issue tables of a program folder and the installed
// tables of the three table-file editions, with the fields each edition has, made in a file
// system of the test's own.
//
// Tables are reached through `Factory()`, the same kind of dataset factory the windows and the
// command-line program give TUpdateDatasets. Records are written and read back through the
// dataset, field by field.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../dataset/MemDataSet.h"
#include "dataset/DataSet.h"
#include "platform/FileSystem.h"
#include "update/TableStage.h"
#include "update/UpdateDatasets.h"

namespace hf::test {

struct FieldSpec {
  std::string name;
  char type;     // S string, M memo, D date-time, F float, I integer (the table format's codes)
  int size = 0;  // strings: stored size
};

using TableSpec = std::vector<FieldSpec>;
using Record = std::map<std::string, TVariant>;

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

// Tables held in memory beside placeholder files of the same names (so that the backup has files
// to copy and the write checks have files to open). A dataset sees the table named when it
// opens; what it posted is there for the next dataset when it closes.
class StageFixture {
 public:
  static constexpr const char* kFolder = "/db/";
  static constexpr const char* kProgram = "/issue/";

  StageFixture() {
    fs.CreateDirectory("/db");
    fs.CreateDirectory("/issue");
  }

  MemoryFileSystem fs;

  void Make(const std::string& path, const TableSpec& spec, const std::vector<Record>& records) {
    Stored& s = tables_[path];
    s.spec = spec;
    s.rows.clear();
    OpenOptions o;
    o.access = FileAccess::ReadWrite;
    o.creation = FileCreation::CreateAlways;
    fs.Open(path, o)->WriteAt(0, "definition", 10);
    Table t(*this, "fixture");
    t.SetTableName(path);
    t.DataSet().Open();
    for (const Record& r : records) {
      t.DataSet().Append();
      // Fields that this edition's table does not have are left out.
      for (const auto& [name, value] : r)
        if (TField* f = t.DataSet().FindField(name)) f->SetValue(value);
      t.DataSet().Post();
    }
    t.DataSet().Close();
  }

  void Remove(const std::string& path) {
    tables_.erase(path);
    fs.Remove(path);
  }

  // Every record with every field's value, in table order.
  std::vector<Record> Read(const std::string& path) {
    Table t(*this, "reader");
    t.SetTableName(path);
    t.DataSet().Open();
    std::vector<Record> out;
    for (t.DataSet().First(); !t.DataSet().Eof(); t.DataSet().Next()) {
      Record r;
      for (int i = 0; i < t.DataSet().FieldCount(); ++i) {
        TField& f = t.DataSet().Fields()[i];
        r[f.FieldName()] = f.Value();
      }
      out.push_back(r);
    }
    t.DataSet().Close();
    return out;
  }

  TUpdateDatasets::Factory Factory() {
    return [this](const std::string& name) { return std::make_unique<Table>(*this, name); };
  }

  // How many datasets are open right now.
  int OpenCount() const { return openCount_; }

  class Table : public UpdateTable {
   public:
    Table(StageFixture& owner, std::string name) : owner_(owner), name_(std::move(name)) {}
    ~Table() override {
      if (ds_) ds_->Close();
    }
    TDataSet& DataSet() override {
      if (!ds_) Bind();
      return *ds_;
    }
    void SetTableName(const std::string& path) override {
      if (ds_ && ds_->Active()) DatabaseError("Cannot perform this operation on an open dataset");
      path_ = path;
      ds_.reset();
      Bind();
    }
    std::string TableName() const override { return path_; }
    void SetReadOnly(bool readOnly) override {
      DataSet();
      ds_->ReadOnly = readOnly;
    }
    void EmptyTable() override {
      ds_->Rows().clear();
      ds_->First();
    }

   private:
    void Bind() {
      auto it = owner_.tables_.find(path_);
      std::vector<TFieldDef> defs;
      if (it != owner_.tables_.end()) {
        int no = 1;
        for (const FieldSpec& f : it->second.spec) {
          TFieldType type = f.type == 'S'   ? ftString
                            : f.type == 'M' ? ftMemo
                            : f.type == 'D' ? ftDateTime
                            : f.type == 'F' ? ftFloat
                                            : ftInteger;
          defs.push_back({f.name, type, f.type == 'S' ? f.size - 1 : 0, false, no++});
        }
      }
      ds_ = std::make_unique<MemDataSet>(defs);
      ds_->Name = name_;
      ds_->BeforeOpen = [this](TDataSet&) {
        auto found = owner_.tables_.find(path_);
        if (found == owner_.tables_.end() || !owner_.fs.Exists(path_))
          DatabaseError("File not found: " + path_);
        ds_->Rows() = found->second.rows;
        // Rows of earlier datasets take ids below the ones this dataset hands out.
        int32_t id = 0;
        for (MemDataSet::Row& row : ds_->Rows()) row.id = --id;
      };
      ds_->AfterOpen = [this](TDataSet&) { ++owner_.openCount_; };
      ds_->AfterClose = [this](TDataSet&) {
        --owner_.openCount_;
        if (!ds_->ReadOnly) owner_.tables_[path_].rows = ds_->Rows();
      };
    }

    StageFixture& owner_;
    std::string name_;
    std::string path_;
    std::unique_ptr<MemDataSet> ds_;
  };

 private:
  struct Stored {
    TableSpec spec;
    std::vector<MemDataSet::Row> rows;
  };
  std::map<std::string, Stored> tables_;
  int openCount_ = 0;
};

}  // namespace hf::test
