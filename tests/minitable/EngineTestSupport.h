// Fixtures for the record engine's tests: a small table made through the table writer, records
// put in through the engine, and a full check of a table's files as a close leaves them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "minitable/KeyOrder.h"
#include "minitable/TableWriter.h"
#include "minitable/usMiniTbEng.h"
#include "platform/FileSystem.h"

namespace hf::enginetest {

inline const char* kTable = "/e/games.mti";
inline constexpr int32_t kRW = kFmOpenReadWrite | kFmShareDenyWrite;
inline constexpr int32_t kRO = kFmOpenRead | kFmShareDenyWrite;

// Nr I, Titel S(41), Seite I, Text M, Lfd A; 0 ByNr [Nr], 1 ByTitel [Titel] case-insensitive,
// 2 BySeite [Seite] descending.
inline TableSchema GamesSchema(double version = 4.0) {
  TableSchema s;
  s.version = version;
  s.fields = {{"Nr", kMtInteger}, {"Titel", kMtString, 41}, {"Seite", kMtInteger},
              {"Text", kMtMemo},  {"Lfd", kMtAutoInc}};
  s.indexes = {{"ByNr", {"Nr"}, 0},
               {"ByTitel", {"Titel"}, kIxCaseInsensitive},
               {"BySeite", {"Seite"}, kIxDescending}};
  return s;
}

struct Game {
  int32_t nr;
  std::string titel;  // empty: null
  int32_t seite = 0;
  std::string text;   // empty: no memo value
};

// Puts a game into buffer 0 (memo through the cache) and inserts it.
inline void InsertGame(TmtbDBEng& eng, const Game& g) {
  eng.InitNewRecord();
  std::vector<uint8_t> rec(size_t(eng.RecordSize()), 0);
  SetFieldInt(rec.data(), eng.Field(0), g.nr);
  if (!g.titel.empty()) SetFieldString(rec.data(), eng.Field(1), g.titel);
  SetFieldInt(rec.data(), eng.Field(2), g.seite);
  eng.CopyCurrentIn(rec.data());
  if (!g.text.empty()) {
    std::vector<uint8_t> cur(rec);
    TBlob* b = eng.GetBlob(3, cur.data(), -1);
    b->Write(0, g.text.data(), int32_t(g.text.size()));
  }
  eng.Insert();
}

inline int32_t CurNr(TmtbDBEng& eng) {
  std::vector<uint8_t> rec(size_t(eng.RecordSize()));
  eng.CopyCurrentOut(rec.data());
  return GetFieldInt(rec.data(), eng.Field(0));
}

// Record numbers... the Nr values met walking the range from First with Next.
inline std::vector<int32_t> WalkNrs(TmtbDBEng& eng) {
  std::vector<int32_t> out;
  eng.First();
  if (eng.CurrentRecNo() < 0) return out;
  for (int guard = 0; guard < 100000; ++guard) {
    out.push_back(CurNr(eng));
    eng.Next();
    if (eng.Eof()) break;
  }
  return out;
}

// Checks the closed table's files: every live record exactly once in every index, each index in
// key order, the free records those the info record counts, memo values owned by their records.
inline void VerifyTable(FileSystem& fs, const std::string& name = kTable) {
  TmtbDBEng eng(fs);
  ASSERT_GE(eng.Open(name, kRO, 0), 0) << eng.LastError();
  TmtbRecMgr& rm = eng.RecMgr();
  const int32_t R = eng.RecordSize();
  std::vector<uint8_t> rec(static_cast<size_t>(R));
  std::set<int32_t> live;
  int32_t freeCount = 0;
  for (int32_t r = 0; r < rm.RecordCount(); ++r) {
    ASSERT_TRUE(rm.ReadRawRecord(rec.data(), r));
    if (IsFreeRecord(rec.data())) {
      ++freeCount;
      continue;
    }
    live.insert(r);
    for (int32_t f = 0; f < eng.FieldCount(); ++f) {
      const MtFieldDesc& d = eng.Field(f);
      if (!IsMemoType(d.type) || rec[size_t(f)] != kMtFlagPresent) continue;
      EXPECT_EQ(eng.BlobFile().ReadHeader(GetFieldInt(rec.data(), d)).owner, r) << "memo of " << r;
    }
  }
  EXPECT_EQ(eng.Info().freeCount, freeCount);
  for (int i = 0; i < eng.IndexCount(); ++i) {
    TIndex& ix = eng.Indexes().Get(i);
    std::vector<int32_t> order;
    for (int32_t r = ix.First(); r >= 0; r = ix.Next()) {
      order.push_back(r);
      ASSERT_LE(order.size(), live.size() + 1) << "index " << i << " loops";
    }
    EXPECT_EQ(std::set<int32_t>(order.begin(), order.end()), live) << "index " << i;
    EXPECT_EQ(order.size(), live.size()) << "index " << i;
    std::vector<uint8_t> prev(static_cast<size_t>(R));
    for (size_t k = 1; k < order.size(); ++k) {
      rm.ReadRecord(prev.data(), order[k - 1]);
      rm.ReadRecord(rec.data(), order[k]);
      EXPECT_LT(eng.Keys().Compare(i, prev.data(), rec.data()), 0) << "index " << i << " at " << k;
    }
  }
  eng.Close();
}

}  // namespace hf::enginetest
