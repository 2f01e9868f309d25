// Index files of the flat-file table engine.
//
// Every index of a table keeps the table's record numbers in key order in two files: a key file of
// small nodes (each a short sorted run of record numbers) and a node directory listing the used
// nodes in key order with each node's first record number. Keys are not stored: whenever two keys
// must be compared the stored record is read from the data file (through RecordSource). Tables of
// version 3.0 and later use the large layout, whose entries carry a 12-byte key prefix that decides
// most comparisons without that read. With the read cache (nobody else writes the table), a node
// searched a second time keeps copies of its records in memory, so that later searches of it
// compare with them rather than reading a record for each comparison.
//
//   small layout: 32-byte nodes of at most 7 entries; the directory is a plain list of 8-byte
//                 entries (node, first record number).
//   large layout: 4096-byte nodes (four 1024-byte records) of at most 250 entries with their
//                 prefixes; the directory is a count record followed by 4096-byte blocks of 200
//                 20-byte entries (node, first record number, first prefix).
//
// Classes:
//   TInd1FOps          the key file: node reads and writes, the free-node list, allocation.
//   TIndex             one index: search, insert with split, delete with node removal, replace,
//                      navigation, ordinals, remembered position, open checks and compaction.
//   TSecondIndex       the node directory, with its two layouts TIndex2V1 (small) and
//                      TKeyBufSecondIndex (large).
//   TMiniTableIndex    all indexes of one table and the number of the current one.
//
// Callers: the table engine (open, close, info record) and the record engine (search, insert,
// delete, replace, navigation, remembered positions); the table writer creates empty index files.
// Key order and prefixes come from KeyOrder (KeyOrder.h), which the engine owns.
//
// Errors: structural inconsistencies raise EMiniTbIdxError "Index structure may be corrupted.
// Suggest rebuild" (the directory's own checks add "idx L2 code ..."); Insert, Delete and Replace
// report them as EMiniTbDBError with the same text. File failures surface as FileError.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "minitable/usMiniTbComm.h"

namespace hf {

class CachedFile;
class File;
class FileSystem;
class KeyOrder;

// ----- Layout constants

inline constexpr int kIdxSmallNodeEntries = 7;
inline constexpr int kIdxLargeNodeEntries = 250;
inline constexpr int kIdxSmallRecordSize = 32;    // key file physical record, small layout
inline constexpr int kIdxLargeRecordSize = 1024;  // key file physical record, large layout
inline constexpr int kIdxLargeNodeSize = 4096;    // one logical record of four physical ones
inline constexpr int kIdxPrefixSize = 12;
inline constexpr int kIdxDirBlockSize = 4096;
inline constexpr int kIdxDirBlockEntries = 200;
inline constexpr int kIdxDirLargeEntrySize = 20;
inline constexpr int kIdxDirSmallEntrySize = 8;
inline constexpr int kIdxFirstNode = 2;  // records 0 and 1 are the header and info record

using KeyPrefix = std::array<uint8_t, kIdxPrefixSize>;
static_assert(sizeof(KeyPrefix) == kIdxPrefixSize, "prefixes are copied as bytes");

// What an index needs from its table: the stored record a key is compared with.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // Returns the R bytes of record recNo, valid until the next call. Throws when the record cannot
  // be read (outside the file, a free record, a short read).
  virtual const uint8_t* ReadRecord(int32_t recNo) = 0;
};

// A place in an index: directory entry (0-based) and position in that entry's node (1-based).
// entry -1 means none.
struct IndexPosition {
  int32_t entry = -1;
  int32_t pos = 0;
  bool operator==(const IndexPosition&) const = default;
};

// One entry of the node directory. The prefix is meaningful in the large layout only.
struct DirEntry {
  int32_t node = 0;
  int32_t recNo = -1;
  KeyPrefix prefix{};
  bool operator==(const DirEntry&) const = default;
};

// ----- Node directory

class TSecondIndex {
 public:
  virtual ~TSecondIndex() = default;

  // Opens the directory file and loads what the layout keeps in memory. Throws EMiniTbIdxError when
  // the file does not hold the count it claims, or claims no entry or more than maxEntries.
  virtual void Open(FileSystem& fs, const std::string& path, bool readOnly, int32_t maxEntries) = 0;
  virtual void Close() = 0;
  // Resets the directory to its empty form: the single entry (2, -1, zero prefix).
  virtual void Clear() = 0;

  virtual int32_t Count() const = 0;
  // Requires: 0 <= j < Count() (else EMiniTbIdxError with "idx L2 code j count").
  virtual DirEntry Get(int32_t j) = 0;
  // Inserts `e` before entry j (j == Count() appends); later entries move up one place.
  virtual void Insert(int32_t j, const DirEntry& e) = 0;
  // Removes entry j; later entries move down one place.
  virtual void Delete(int32_t j) = 0;
  // Sets record number and prefix of entry j. Requires: the stored node number is e.node (else
  // EMiniTbIdxError with "idx L2 code j").
  virtual void Set(int32_t j, const DirEntry& e) = 0;
  // Renames the node of entry j (compaction moved it).
  virtual void SetNode(int32_t j, int32_t node) = 0;

  // The directory's current entry number (the entry the index works in).
  int32_t current = 0;

 protected:
  [[noreturn]] static void Corrupt();
  [[noreturn]] static void CorruptAt(int32_t j);
  [[noreturn]] static void CorruptAt(int32_t j, int32_t count);
};

// Small layout: the whole list in memory; the file is exactly the list.
class TIndex2V1 : public TSecondIndex {
 public:
  TIndex2V1();
  ~TIndex2V1() override;
  void Open(FileSystem& fs, const std::string& path, bool readOnly, int32_t maxEntries) override;
  void Close() override;
  void Clear() override;
  int32_t Count() const override { return int32_t(entries_.size()); }
  DirEntry Get(int32_t j) override;
  void Insert(int32_t j, const DirEntry& e) override;
  void Delete(int32_t j) override;
  void Set(int32_t j, const DirEntry& e) override;
  void SetNode(int32_t j, int32_t node) override;

 private:
  void WriteFrom(int32_t j);
  void WriteOne(int32_t j);
  std::unique_ptr<File> file_;
  std::vector<DirEntry> entries_;
};

// Large layout: every entry in memory (and the block being changed); writes go to the file and to
// the entries.
class TKeyBufSecondIndex : public TSecondIndex {
 public:
  TKeyBufSecondIndex();
  ~TKeyBufSecondIndex() override;
  void Open(FileSystem& fs, const std::string& path, bool readOnly, int32_t maxEntries) override;
  void Close() override;
  void Clear() override;
  int32_t Count() const override { return count_; }
  DirEntry Get(int32_t j) override;
  void Insert(int32_t j, const DirEntry& e) override;
  void Delete(int32_t j) override;
  void Set(int32_t j, const DirEntry& e) override;
  void SetNode(int32_t j, int32_t node) override;

  // Entry j when j starts a block, from memory (search uses it to spare block reads).
  // Requires: j % 200 == 0 and 0 <= j < Count().
  const DirEntry& BlockFirst(int32_t j) const { return firsts_[size_t(j / kIdxDirBlockEntries)]; }

 private:
  int32_t Blocks() const;
  void LoadBlock(int32_t block);  // 0-based block number (file record block + 1)
  void WriteBlock();
  void WriteCount();
  DirEntry Slot(int32_t s) const;  // slot of the loaded block
  void SetSlot(int32_t s, const DirEntry& e);
  std::unique_ptr<File> file_;
  int32_t count_ = 0;
  int32_t block_ = -1;  // block in buf_, -1 none
  std::vector<uint8_t> buf_;
  std::vector<DirEntry> firsts_;
  std::vector<DirEntry> entries_;  // all of them, in order
};

// ----- Key file

// Node reads and writes, the free-node list and allocation of one index's key file.
class TInd1FOps {
 public:
  explicit TInd1FOps(bool largeLayout);
  virtual ~TInd1FOps();

  int32_t MaxEntries() const { return maxEntries_; }
  bool Large() const { return large_; }
  int32_t NodeSize() const { return nodeSize_; }
  // Logical records (nodes and the two header records) in the key file.
  int32_t LogicalSize();

 protected:
  // One node decoded: record numbers in key order and, in the large layout, their prefixes.
  struct Node {
    std::vector<int32_t> recs;
    std::vector<KeyPrefix> prefixes;
  };

  void OpenKeyFile(FileSystem& fs, const std::string& path, bool readOnly);
  void CloseKeyFile();
  // Reads node n into node_ unless it is already there. Throws when it cannot be read whole or its
  // count is outside 0 .. M.
  void ReadNode(int32_t n);
  // Writes `node` to node n (the buffer then holds it).
  void WriteNode(int32_t n, const Node& node);
  // Writes the free-node image [count 0, next] to node n.
  void WriteFreeNode(int32_t n, int32_t next);
  // Reads count and link of node n (the first 8 bytes), without touching the buffer.
  std::pair<int32_t, int32_t> ReadNodeHead(int32_t n);
  // Takes a free node (reserving four at the end of the file when none is listed), writes `node`
  // to it, rewrites record 0 and returns its number.
  int32_t AllocateNode(const Node& node);
  // Rewrites record 0 from the free list.
  void WriteHeader();
  // Sorts the free list and rewrites every listed node as an ascending chain, then record 0.
  void WriteFreeChain();

  // The records of a node's entries, copied from the data file, so that a search of a node it
  // has searched before compares with them rather than reading each record again. Kept only with
  // the read cache (nobody else writes the table); a node's copies go whenever the node is
  // written, and the index's own changes put them back updated.
  struct NodeKeys {
    bool built = false;  // false: the node was searched once, nothing is copied yet
    std::vector<int32_t> recs;
    std::vector<uint8_t> records;  // recs.size() records of the table's record size
  };
  // Takes node n's copies out of the cache (empty when it has none built).
  NodeKeys TakeKeys(int32_t n);
  NodeKeys& PutKeys(int32_t n, NodeKeys&& keys);
  NodeKeys* FindKeys(int32_t n) const;  // nullptr: not marked
  // Forgets node n's copies; keepMark leaves it marked as searched before (a used node that is
  // rewritten), so that its next search copies its records again.
  void DropKeys(int32_t n, bool keepMark = false);
  void DropAllKeys();
  static constexpr size_t kKeyCacheBytes = size_t(16) << 20;  // copies of one index at most
  std::vector<std::unique_ptr<NodeKeys>> keyCache_;  // by node number
  size_t keyCacheBytes_ = 0;

  std::unique_ptr<File> keyFile_;
  CachedFile* cachedKey_ = nullptr;  // keyFile_ when it is a read cache
  bool readOnly_ = true;
  bool large_;
  int32_t maxEntries_;
  int32_t nodeSize_;  // bytes of one logical record
  Node node_;
  int32_t bufNode_ = -1;            // node in node_, -1 none
  std::vector<uint8_t> nodeBytes_;  // ReadNode's read buffer
  std::vector<uint8_t> writeBytes_;  // WriteNode's image
  Node scratchNode_;                 // a node being changed
  std::vector<int32_t> freeNodes_;  // listed free nodes, head first
};

// ----- One index

class TIndex : public TInd1FOps {
 public:
  // indexNo selects the key order of this index; index 0 holds the info record.
  TIndex(int indexNo, bool largeLayout, const KeyOrder& keys, RecordSource& records);
  ~TIndex() override;

  // Opens both files and checks them (directory entries inside the key file and distinct, node
  // counts 1 .. M, first record numbers and prefixes matching the nodes, no record number twice).
  // A writable index mends its directory's first entries from the nodes, relists its free nodes
  // when the list does not fit the file, and compacts the key file when 6 or more nodes are free.
  // Throws EMiniTbIdxError (or FileError) on failure, leaving the index closed.
  void Open(FileSystem& fs, const std::string& keyPath, const std::string& dirPath, bool readOnly);
  // A writable index rewrites its free chain in ascending order. Both files are closed even when
  // that write fails; the failure is then raised.
  void Close();
  bool IsOpen() const { return keyFile_ != nullptr; }
  bool ReadOnly() const { return readOnly_; }
  int IndexNo() const { return indexNo_; }
  // Empties the index: one empty node, no free nodes.
  void Clear();

  // ----- Search and changes at the position reached

  // Searches record buffer `key` with the full key order (tie-break included). Leaves the position
  // on the equal entry, or where the key would be inserted. Returns whether an equal key was met.
  bool Search(const uint8_t* key);
  // Record number at the current position, -1 past the end of the node.
  int32_t RecAtPos();
  // Inserts recNo (its prefix made from `record`) at the current position; splits a full node.
  // Afterwards the position names the new entry.
  void Insert(int32_t recNo, const uint8_t* record);
  // Deletes the entry at the current position; the position then names the entry that followed
  // (or the last entry). correctRemembered = false leaves the remembered position alone (the
  // engine re-places the cursor itself at a range boundary).
  void Delete(bool correctRemembered = true);
  // Sets the record number at the current position.
  void Replace(int32_t recNo);

  // ----- Navigation (each returns a record number, or -1 when there is none)

  int32_t First();
  int32_t Last();
  int32_t Next();   // -1 at the end, the position unchanged
  int32_t Prior();  // -1 at the start, the position unchanged
  // The first record at or after the current position (the next node when past its end).
  int32_t AtOrAfterPos();
  // The last record before the current position (the previous node's last when at position 1).
  int32_t BeforePos();
  // 1-based ordinal of the current position among all keys.
  int32_t Ordinal() const;
  int32_t KeyCount() const { return total_; }

  IndexPosition Position() const;
  // Moves to a position that Position() gave (reading its node). Throws EMiniTbIdxError when the
  // position no longer exists.
  void SetPosition(const IndexPosition& p);

  // ----- Remembered position (kept valid across splits and removals)

  void Remember();
  void Forget() { remembered_ = {}; }
  // Returns to the remembered position: its record number, or -1 with position 1 when nothing was
  // remembered.
  int32_t ReturnToRemembered();
  IndexPosition Remembered() const { return remembered_; }
  void SetCurrent(bool current) { isCurrent_ = current; }
  bool IsCurrent() const { return isCurrent_; }

  // ----- Info record (logical record 1; meaningful in index 0)

  MtInfoRecord ReadInfo();
  void WriteInfo(const MtInfoRecord& info);

  // ----- Inspection (check and dump tools, tests)

  TSecondIndex& Directory() { return *dir_; }
  const std::vector<int32_t>& Counts() const { return counts_; }
  const std::vector<int32_t>& FreeNodes() const { return freeNodes_; }
  // Reads node n: its record numbers and (large layout) prefixes.
  std::vector<std::pair<int32_t, KeyPrefix>> NodeEntries(int32_t n);
  const KeyOrder& Keys() const { return keys_; }

 private:
  int Compare(const uint8_t* key, int32_t recNo, const KeyPrefix* prefix);
  // The copied records of entry j's node: nullptr the first time the node is searched (it is
  // marked), or when there is no read cache or a record cannot be read; built the second time.
  const NodeKeys* KeysOf(int32_t j);
  // The copied record of position 1 of entry j's node when it is recNo and copied; else nullptr.
  const uint8_t* CopiedFirst(int32_t j, int32_t recNo) const;
  void LoadFreeList(const std::vector<bool>& inDirectory);
  void RelistFreeNodes(const std::vector<bool>& inDirectory);
  void Compact();
  void BuildCounts();
  void MoveToEntry(int32_t j);
  // Reads the node of the current entry when the buffer holds another one.
  void LoadCurrentNode();
  // The bytes of entry j's node in the read cache when they are not decoded in the buffer
  // (nullptr: use the buffer; no read cache, or the node is there). Valid until the key file is
  // next used.
  const uint8_t* RawEntryNode(int32_t j);
  // The record number at position pos of entry j (-1 outside its node); entry j becomes current.
  int32_t RecAt(int32_t j, int32_t pos);
  void CheckUsable(bool forWriting) const;
  void AfterRemoval(IndexPosition& p, int32_t j, int32_t delPos, bool nodeRemoved) const;
  void ResetState();

  int indexNo_;
  const KeyOrder& keys_;
  RecordSource& records_;
  std::unique_ptr<TSecondIndex> dir_;
  std::vector<int32_t> counts_;  // node counts in directory order
  int32_t total_ = 0;
  int32_t pos_ = 1;  // 1-based position in the current node
  IndexPosition remembered_;
  bool isCurrent_ = false;
  // Set when a change failed part way: memory and files may disagree, so the index refuses
  // further work and writes nothing at close; the next open checks and mends the files.
  bool broken_ = false;
};

// ----- All indexes of a table

class TMiniTableIndex {
 public:
  TMiniTableIndex();
  ~TMiniTableIndex();

  // Opens every index of keys.Def() from the files named after the definition file (".m" + letter
  // + "1" and "2"), in the layout the table's version selects. A failure (including indexes that
  // disagree on their number of keys) closes those already open and returns false with the reason
  // in LastError().
  bool Open(FileSystem& fs, const std::string& definitionPath, bool readOnly, const KeyOrder& keys,
            RecordSource& records);
  // Closes every index, all of them even when one fails to write its free chain; the first such
  // failure is then raised.
  void Close();
  void ClearAll();
  // Makes index i current (only it keeps its remembered position up to date).
  void SelectCurrent(int i);
  int Current() const { return current_; }
  TIndex& Get(int i) { return *indexes_.at(size_t(i)); }
  int Count() const { return int(indexes_.size()); }
  bool IsOpen() const { return !indexes_.empty(); }
  const std::string& LastError() const { return lastError_; }

  // Info record in index 0's key file.
  MtInfoRecord ReadInfo();
  void WriteInfo(const MtInfoRecord& info);

 private:
  std::vector<std::unique_ptr<TIndex>> indexes_;
  int current_ = 0;
  std::string lastError_;
};

// ----- Creating index files (table writer, tests)

// Writes an empty index: the key file with records 0 (no free nodes), 1 (the info record, or zeros)
// and 2 (an empty node), and the directory in its empty form. Replaces existing files.
void CreateEmptyIndexFiles(FileSystem& fs, const std::string& keyPath, const std::string& dirPath,
                           bool largeLayout, const MtInfoRecord* info = nullptr);

}  // namespace hf
