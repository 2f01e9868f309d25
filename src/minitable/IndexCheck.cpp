/*
 * Audits the key files of every index of a table and reports each problem as a text line.
 * CheckIndexFiles opens each index through TIndex and marks the nodes its directory names as used
 * for CheckFreeChain. It then walks the directory's nodes in order, comparing their entries with
 * the live records, the stored prefixes and key order, and compares each index's key count with
 * the first one checked. A failed open, or any exception in the later steps, becomes one line for
 * that index, and the loop moves on to the next index.
 */
#include "minitable/IndexCheck.h"

#include <algorithm>
#include <set>

#include "dataset/DbCommon.h"
#include "minitable/KeyOrder.h"
#include "minitable/usMiniTbComm.h"
#include "minitable/usMiniTbConst.h"
#include "platform/ByteOrder.h"
#include "platform/FileSystem.h"

namespace hf {

namespace {

constexpr size_t kMaxListed = 10;  // records named per kind of problem; the rest are counted

std::string S(int64_t v) {
  return std::to_string(v);
}

// Returns the path from its last dot on, such as '.ma1' for 'tbl.ma1', or the whole path when it
// has no dot.
std::string Ext(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(dot);
}

// Lists at most kMaxListed record numbers and the count of the others.
std::string Listed(const std::vector<int32_t>& recs) {
  // With 13 records, the first 10 are joined with commas and the kSmtIdxCheckAndMore message gets
  // the count 3.
  std::string out;
  for (size_t k = 0; k < recs.size() && k < kMaxListed; ++k)
    out += (k ? ", " : "") + std::to_string(recs[k]);
  if (recs.size() > kMaxListed)
    out += FormatMsg(kSmtIdxCheckAndMore, {S(int64_t(recs.size() - kMaxListed))});
  return out;
}

// The free chain from record 0, judged as a close leaves it: every node the directory does not name
// listed once, ascending, as a free node, and the header's count matching.
void CheckFreeChain(FileSystem& fs, const std::string& keyPath, int nodeSize,
                    const std::vector<bool>& used, std::vector<std::string>& out,
                    const std::string& who) {
  auto file = fs.Open(keyPath, TableFileOpenOptions(false));
  const uint64_t records64 = file->Size() / uint64_t(nodeSize);
  // The node count is the file's whole nodes, capped at the size of the used map; a chain link at
  // or past that count is reported as outside.
  const int32_t records = int32_t(std::min<uint64_t>(records64, used.size()));
  uint8_t head[8];
  if (file->ReadAt(0, head, 8) != 8) {
    out.push_back(who + kSmtIdxCheckNoHeader);
    return;
  }
  // The header's first 32-bit word is the free count and its second is the first free node; -1
  // ends the chain.
  const int32_t count = GetI32(head);
  int32_t n = GetI32(head + 4);
  std::vector<bool> listed(size_t(records), false);
  int32_t walked = 0, prev = -1;
  bool ascending = true;
  while (n != -1) {
    // Either problem ends the walk at once: a link outside the node range, or a node met twice,
    // which would otherwise loop without end.
    if (n < kIdxFirstNode || n >= records) {
      out.push_back(who + FormatMsg(kSmtIdxCheckFreeOutside, {S(n)}));
      break;
    }
    if (listed[size_t(n)]) {
      out.push_back(who + FormatMsg(kSmtIdxCheckFreeLoop, {S(n)}));
      break;
    }
    if (used[size_t(n)]) out.push_back(who + FormatMsg(kSmtIdxCheckFreeInUse, {S(n)}));
    uint8_t b[8];
    file->ReadAt(uint64_t(n) * uint64_t(nodeSize), b, 8);
    // A free node's own first word must be zero, and its second word is the next link.
    if (GetI32(b) != 0) out.push_back(who + FormatMsg(kSmtIdxCheckFreeCount, {S(n), S(GetI32(b))}));
    listed[size_t(n)] = true;
    // Order is judged over the whole walk, so any number of steps backwards produces only one
    // order line.
    ascending = ascending && n > prev;
    prev = n;
    ++walked;
    n = GetI32(b + 4);
  }
  if (!ascending) out.push_back(who + kSmtIdxCheckFreeOrder);
  // The walked length must equal the header's count, even when the walk stopped early.
  if (walked != count) out.push_back(who + FormatMsg(kSmtIdxCheckFreeTotal, {S(walked), S(count)}));
  std::vector<int32_t> lost;
  // Nodes from kIdxFirstNode on that are neither named by the directory nor on the chain are
  // reported as lost.
  for (int32_t k = kIdxFirstNode; k < records; ++k)
    if (!used[size_t(k)] && !listed[size_t(k)]) lost.push_back(k);
  if (!lost.empty()) out.push_back(who + FormatMsg(kSmtIdxCheckLostNodes, {Listed(lost)}));
}

}  // namespace

// The walk stops at a negative record number or after KeyCount records, so a Next chain that
// cycles cannot run without end.
std::vector<int32_t> RecordsInIndexOrder(TIndex& index) {
  std::vector<int32_t> out;
  out.reserve(size_t(index.KeyCount()));
  for (int32_t r = index.First(); r >= 0 && int32_t(out.size()) < index.KeyCount();
       r = index.Next())
    out.push_back(r);
  return out;
}

std::vector<std::string> CheckIndexFiles(FileSystem& fs, const std::string& definitionPath,
                                         const KeyOrder& keys, RecordSource& records,
                                         const std::vector<int32_t>& liveRecords) {
  std::vector<std::string> out;
  const MtTableDef& def = keys.Def();
  // A set of the live records gives fast membership tests for each index entry.
  const std::set<int32_t> live(liveRecords.begin(), liveRecords.end());
  // Stays -1 until one index gets through all its checks; every later index is measured against
  // that first count.
  int32_t firstCount = -1;
  for (int x = 0; x < int(def.indexes.size()); ++x) {
    const std::string keyPath = IndexKeyFileName(definitionPath, x);
    const std::string who = FormatMsg(kSmtIdxCheckWho, {def.indexes[size_t(x)].name, Ext(keyPath)});
    TIndex index(x, def.IsLargeIndexLayout(), keys, records);
    try {
      // An index that cannot be opened gets its error text as its only line, and its other checks
      // are skipped.
      index.Open(fs, keyPath, IndexDirFileName(definitionPath, x), true);
    } catch (const std::exception& e) {
      out.push_back(who + e.what());
      continue;
    }
    try {
      // Nodes in use, for the free chain.
      std::vector<bool> used(size_t(index.LogicalSize()), false);
      for (int32_t j = 0; j < index.Directory().Count(); ++j)
        used[size_t(index.Directory().Get(j).node)] = true;
      CheckFreeChain(fs, keyPath, index.NodeSize(), used, out, who);

      // Records: every live one once, no other, in strictly ascending key order; prefixes.
      std::vector<int32_t> notLive, badPrefix;
      std::vector<std::pair<int32_t, int32_t>> outOfOrder;
      std::set<int32_t> seen;
      std::vector<uint8_t> prev;
      int32_t prevRec = -1;
      // Entries are read node by node in directory order, which the order check treats as key
      // order.
      for (int32_t j = 0; j < index.Directory().Count(); ++j) {
        const int32_t node = index.Directory().Get(j).node;
        for (const auto& [r, prefix] : index.NodeEntries(node)) {
          seen.insert(r);
          // Entries for records that are not live are listed and kept out of the prefix and order
          // checks.
          if (!live.count(r)) {
            notLive.push_back(r);
            continue;
          }
          const uint8_t* rec = records.ReadRecord(r);
          // Stored prefixes exist only in the large layout, and each must equal the prefix built
          // from the record as it is now.
          if (index.Large() && keys.MakePrefix(x, rec) != prefix) badPrefix.push_back(r);
          // Compare includes the tie-break on index 0, so a result of 0 also counts as out of
          // order and every neighbour must be strictly greater. The previous record is copied into
          // prev, so the comparison does not depend on an earlier ReadRecord pointer.
          if (prevRec >= 0 && keys.Compare(x, prev.data(), rec) >= 0)
            outOfOrder.push_back({prevRec, r});
          prev.assign(rec, rec + def.recordSize);
          prevRec = r;
        }
      }
      std::vector<int32_t> missing;
      for (int32_t r : liveRecords)
        if (!seen.count(r)) missing.push_back(r);
      if (!missing.empty()) out.push_back(who + FormatMsg(kSmtIdxCheckMissing, {Listed(missing)}));
      if (!notLive.empty()) out.push_back(who + FormatMsg(kSmtIdxCheckNotLive, {Listed(notLive)}));
      if (!badPrefix.empty())
        out.push_back(who + FormatMsg(kSmtIdxCheckPrefix, {Listed(badPrefix)}));
      // Order problems get one line per pair, up to kMaxListed, then one line counting the rest.
      for (size_t k = 0; k < outOfOrder.size() && k < kMaxListed; ++k)
        out.push_back(
            who + FormatMsg(kSmtIdxCheckOrder, {S(outOfOrder[k].second), S(outOfOrder[k].first)}));
      if (outOfOrder.size() > kMaxListed)
        out.push_back(
            who + FormatMsg(kSmtIdxCheckMoreOrder, {S(int64_t(outOfOrder.size() - kMaxListed))}));
      if (firstCount < 0)
        firstCount = index.KeyCount();
      else if (index.KeyCount() != firstCount)
        out.push_back(who + FormatMsg(kSmtIdxCheckKeyCount, {S(index.KeyCount()), S(firstCount)}));
    } catch (const std::exception& e) {
      out.push_back(who + e.what());
    }
  }
  return out;
}

}  // namespace hf
