// Small fixtures for the index tests: a table definition made in code, records kept in memory, and
// an index opened over a memory file system.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "minitable/KeyOrder.h"
#include "minitable/usMiniTbComm.h"
#include "minitable/usMiniTbConst.h"
#include "minitable/usMiniTbIdx.h"
#include "platform/FileSystem.h"

namespace hf::indextest {

struct FieldSpec {
  const char* name;
  char type;
  int size;
};

struct IndexSpec {
  std::vector<int> fields;
  int options = 0;
};

// A definition with fields laid out after their presence flags, in the order given.
inline MtTableDef MakeDef(bool large, const std::vector<FieldSpec>& fields,
                          const std::vector<IndexSpec>& indexes) {
  MtTableDef def;
  def.version = large ? 3.0 : 2.0;
  def.version10 = large ? 30 : 20;
  def.fieldCount = int32_t(fields.size());
  int offset = std::max<int>(8, int(fields.size()));
  for (size_t i = 0; i < fields.size(); ++i) {
    MtFieldDesc f;
    f.number = int32_t(i);
    f.name = fields[i].name;
    f.type = fields[i].type;
    f.size = int16_t(fields[i].size);
    f.offset = int16_t(offset);
    offset += fields[i].size;
    def.fields.push_back(f);
  }
  def.recordSize = offset;
  for (size_t x = 0; x < indexes.size(); ++x) {
    MtIndexDesc d;
    d.name = "ix" + std::to_string(x);
    d.keyCount = int32_t(indexes[x].fields.size());
    for (size_t k = 0; k < indexes[x].fields.size(); ++k)
      d.keyFields[k] = int16_t(indexes[x].fields[k]);
    d.options = indexes[x].options | (x == 0 ? kIxPrimary : 0);
    def.indexes.push_back(d);
  }
  def.indexCount = int32_t(def.indexes.size());
  BuildPrefixPlans(def);
  return def;
}

// Records of a table held in memory; reading a missing record fails as the data file would.
class MemRecords : public RecordSource {
 public:
  explicit MemRecords(const MtTableDef& def) : def_(def) {}
  const uint8_t* ReadRecord(int32_t recNo) override {
    ++reads;
    auto it = recs_.find(recNo);
    if (it == recs_.end()) throw EMiniTbRecMgrError(MtdIoErrorText(recNo, int(recs_.size())));
    return it->second.data();
  }
  std::vector<uint8_t> Blank() const { return std::vector<uint8_t>(size_t(def_.recordSize), 0); }
  std::vector<uint8_t>& Put(int32_t recNo, std::vector<uint8_t> rec) {
    return recs_[recNo] = std::move(rec);
  }
  const std::vector<uint8_t>& Get(int32_t recNo) const { return recs_.at(recNo); }
  int reads = 0;

 private:
  const MtTableDef& def_;
  std::map<int32_t, std::vector<uint8_t>> recs_;
};

inline const char* kDefPath = "/t/table.mti";

// One index of a definition, its files in a memory file system.
struct IndexHarness {
  IndexHarness(MtTableDef d, int x = 0) : def(std::move(d)), keys(def), recs(def), indexNo(x) {
    fs.MakeDirectory("/t");
    for (int i = 0; i < int(def.indexes.size()); ++i)
      CreateEmptyIndexFiles(fs, KeyPath(i), DirPath(i), def.IsLargeIndexLayout());
  }
  std::string KeyPath(int i = -1) const { return IndexKeyFileName(kDefPath, i < 0 ? indexNo : i); }
  std::string DirPath(int i = -1) const { return IndexDirFileName(kDefPath, i < 0 ? indexNo : i); }

  TIndex& Open(bool readOnly = false, FileSystem* through = nullptr) {
    index = std::make_unique<TIndex>(indexNo, def.IsLargeIndexLayout(), keys, recs);
    index->Open(through ? *through : fs, KeyPath(), DirPath(), readOnly);
    index->SetCurrent(true);
    return *index;
  }
  void Close() {
    if (index) index->Close();
    index.reset();
  }

  // Stores record recNo and inserts it into the open index at its key's place.
  void Insert(int32_t recNo, std::vector<uint8_t> rec) {
    const auto& stored = recs.Put(recNo, std::move(rec));
    ASSERT_FALSE(index->Search(stored.data())) << "duplicate key for record " << recNo;
    index->Insert(recNo, stored.data());
  }
  // Searches record recNo and deletes its entry.
  void Delete(int32_t recNo, bool correctRemembered = true) {
    ASSERT_TRUE(index->Search(recs.Get(recNo).data())) << "record " << recNo << " not found";
    ASSERT_EQ(index->RecAtPos(), recNo);
    index->Delete(correctRemembered);
  }
  // Record numbers in index order, walking forward.
  std::vector<int32_t> Walk() {
    std::vector<int32_t> out;
    for (int32_t r = index->First(); r >= 0; r = index->Next()) out.push_back(r);
    return out;
  }
  std::vector<int32_t> WalkBack() {
    std::vector<int32_t> out;
    for (int32_t r = index->Last(); r >= 0; r = index->Prior()) out.push_back(r);
    return out;
  }

  MtTableDef def;
  KeyOrder keys;
  MemRecords recs;
  MemoryFileSystem fs;
  int indexNo;
  std::unique_ptr<TIndex> index;
};

// Record with an Integer field 0 (the common single-key fixture).
inline std::vector<uint8_t> IntRecord(const MtTableDef& def, int32_t v) {
  std::vector<uint8_t> r(size_t(def.recordSize), 0);
  SetFieldInt(r.data(), def.fields[0], v);
  return r;
}

inline MtTableDef IntDef(bool large, int options = 0) {
  return MakeDef(large, {{"Key", kMtInteger, 4}}, {{{0}, options}});
}

}  // namespace hf::indextest
