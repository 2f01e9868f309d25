// Fixtures for the table-file tests: a schema like the issue tables, and records added and removed
// at the storage level (record manager, indexes, memo file, info record), as the record engine
// does it, so that tests and fuzzing have real tables to work on.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "minitable/TableWriter.h"
#include "minitable/usMiniTbEng.h"
#include "platform/FileSystem.h"

namespace hf::tabletest {

inline const char* kTable = "/t/News.mti";

// Titel S(41), Text M, Date D, Seite I; index 0 on Titel (case-insensitive), index 1 on Date.
inline TableSchema NewsSchema(double version = 3.0, int32_t blockSize = 512) {
  TableSchema s;
  s.version = version;
  s.memoBlockSize = blockSize;
  s.fields = {{"Titel", kMtString, 41}, {"Text", kMtMemo}, {"Date", kMtDateTime}, {"Seite", kMtInteger}};
  s.indexes = {{"ByTitle", {"Titel"}, kIxCaseInsensitive}, {"ByDate", {"Date"}, 0}};
  return s;
}

struct Entry {
  std::string title;
  std::string text;  // empty: no memo value
  double date = 0;
  int32_t page = 0;
};

// Adds a record: takes a free record (reserving ten when none is listed), inserts it into every
// index, writes its memo value and the record, and writes the info record. Returns its number.
inline int32_t AddEntry(TmtbDBEng& eng, const Entry& e) {
  TmtbRecMgr& rm = eng.RecMgr();
  std::vector<uint8_t> rec(size_t(eng.RecordSize()), 0);
  SetFieldString(rec.data(), eng.Field(0), e.title);
  SetFieldDouble(rec.data(), eng.Field(2), e.date);
  SetFieldInt(rec.data(), eng.Field(3), e.page);
  if (rm.FreeCount() == 0) rm.AddFreeRecords();
  int32_t n = rm.FirstFree();
  for (int i = 0; i < eng.IndexCount(); ++i) {
    TIndex& x = eng.Indexes().Get(i);
    if (x.Search(rec.data())) throw EDuplicateKeyError();
    x.Insert(n, rec.data());
  }
  eng.ResetBlobs();
  if (!e.text.empty()) {
    TBlob* b = eng.GetBlob(1, rec.data(), -1);
    b->Write(0, e.text.data(), int32_t(e.text.size()));
    eng.WriteBackBlobs(n, rec.data());
  }
  rm.WriteRecord(rec.data(), n);
  rm.RemoveFree(n);
  ++eng.Info().changeCount;
  eng.WriteInfoRecord();
  return n;
}

// Removes record n from every index, frees its memo value and lists it as free.
inline void RemoveEntry(TmtbDBEng& eng, int32_t n) {
  std::vector<uint8_t> rec(size_t(eng.RecordSize()));
  eng.RecMgr().ReadRecord(rec.data(), n);
  for (int i = 0; i < eng.IndexCount(); ++i) {
    TIndex& x = eng.Indexes().Get(i);
    if (!x.Search(rec.data()) || x.RecAtPos() != n) throw EMiniTbDBError(kSmtTableOpError);
    x.Delete();
  }
  eng.DeleteBlobs(rec.data());
  eng.RecMgr().FreeRecord(n);
  ++eng.Info().changeCount;
  eng.WriteInfoRecord();
}

// Replaces record n's memo value.
inline void SetText(TmtbDBEng& eng, int32_t n, const std::string& text) {
  std::vector<uint8_t> rec(size_t(eng.RecordSize()));
  eng.RecMgr().ReadRecord(rec.data(), n);
  eng.ResetBlobs();
  TBlob* b = eng.GetBlob(1, rec.data(), n);
  b->Truncate();
  b->Write(0, text.data(), int32_t(text.size()));
  if (eng.WriteBackBlobs(n, rec.data()) > 0) {
    eng.RecMgr().WriteRecord(rec.data(), n);
    eng.FreeReleasedBlobs();
  }
}

inline std::string TitleOf(TmtbDBEng& eng, int32_t n) {
  std::vector<uint8_t> rec(size_t(eng.RecordSize()));
  eng.RecMgr().ReadRecord(rec.data(), n);
  return GetFieldString(rec.data(), eng.Field(0));
}

inline std::string TextOf(TmtbDBEng& eng, int32_t n) {
  std::vector<uint8_t> rec(size_t(eng.RecordSize()));
  eng.RecMgr().ReadRecord(rec.data(), n);
  eng.ResetBlobs();
  TBlob* b = eng.GetBlob(1, rec.data(), n);
  return std::string(b->Data().begin(), b->Data().end());
}

// Titles in index i's order.
inline std::vector<std::string> TitlesInOrder(TmtbDBEng& eng, int i = 0) {
  std::vector<std::string> out;
  TIndex& x = eng.Indexes().Get(i);
  for (int32_t r = x.First(); r >= 0; r = x.Next()) out.push_back(TitleOf(eng, r));
  return out;
}

inline std::string LongText(int n, char seed) {
  std::string s;
  for (int i = 0; i < n; ++i) s += char('a' + (seed + i) % 26);
  return s;
}

// Every file of the table, by path.
inline std::map<std::string, std::vector<uint8_t>> Snapshot(MemoryFileSystem& fs) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& name : fs.List("/t")) out[name] = fs.Contents(JoinPath("/t", name));
  return out;
}

inline void Restore(MemoryFileSystem& fs, const std::map<std::string, std::vector<uint8_t>>& s) {
  for (const auto& [name, bytes] : s) fs.Contents(JoinPath("/t", name)) = bytes;
}

// A table with `count` entries (titles "Entry 000" ...), each with a text of growing length.
inline void MakeNewsTable(MemoryFileSystem& fs, int count, double version = 3.0) {
  fs.MakeDirectory("/t");
  CreateTable(fs, kTable, NewsSchema(version));
  TmtbDBEng eng(fs);
  ASSERT_GE(eng.Open(kTable, kFmOpenReadWrite | kFmShareDenyWrite, 0), 0) << eng.LastError();
  for (int i = 0; i < count; ++i) {
    char title[32];
    std::snprintf(title, sizeof title, "Entry %03d", i);
    AddEntry(eng, {title, i % 3 == 2 ? "" : LongText(100 + 157 * i, char(i)), 36000.0 + i, i});
  }
  eng.Close();
}

}  // namespace hf::tabletest
