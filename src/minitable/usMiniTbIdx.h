// Index files of the flat-file table engine.
//
// Every index of a table keeps the table's record numbers in key order in two files: a key file of
// small nodes (each a short sorted run of record numbers) and a node directory listing the used
// nodes in key order with each node's first record number. Keys are not stored: whenever two keys
// must be compared the stored record is read from the data file (through RecordSource). Tables of
// version 3.0 and later use the large layout, whose entries carry a 12-byte key prefix that decides
// most comparisons without that read.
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
#include <vector>

namespace hf {

class File;
class FileSystem;
class KeyOrder;

// ----- Layout constants

inline constexpr int kIdxSmallNodeEntries = 7;
inline constexpr int kIdxLargeNodeEntries = 250;
inline constexpr int kIdxSmallRecordSize = 32;     // key file physical record, small layout
inline constexpr int kIdxLargeRecordSize = 1024;   // key file physical record, large layout
inline constexpr int kIdxLargeNodeSize = 4096;     // one logical record of four physical ones
inline constexpr int kIdxPrefixSize = 12;
inline constexpr int kIdxDirBlockSize = 4096;
inline constexpr int kIdxDirBlockEntries = 200;
inline constexpr int kIdxDirLargeEntrySize = 20;
inline constexpr int kIdxDirSmallEntrySize = 8;
inline constexpr int kIdxFirstNode = 2;            // records 0 and 1 are the header and info record
inline constexpr int kIdxInfoValues = 5;
inline constexpr int kIdxMaxKeyFields = 10;

using KeyPrefix = std::array<uint8_t, kIdxPrefixSize>;

// The five values of the table's info record (free count, free head, next AutoInc value, change
// counter, carried value), kept in logical record 1 of index 0's key file.
using IndexInfoValues = std::array<int32_t, kIdxInfoValues>;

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
};

// ----- Node directory

class TSecondIndex {
 public:
  virtual ~TSecondIndex() = default;

  // Opens the directory file and loads what the layout keeps in memory. Throws EMiniTbIdxError when
  // the file cannot hold the count it claims.
  virtual void Open(FileSystem& fs, const std::string& path, bool readOnly) = 0;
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
};

// Small layout: the whole list in memory; the file is exactly the list.
class TIndex2V1 : public TSecondIndex {
 public:
  TIndex2V1();
  ~TIndex2V1() override;
  void Open(FileSystem& fs, const std::string& path, bool readOnly) override;
  void Close() override;
  void Clear() override;
  int32_t Count() const override;
  DirEntry Get(int32_t j) override;
  void Insert(int32_t j, const DirEntry& e) override;
  void Delete(int32_t j) override;
  void Set(int32_t j, const DirEntry& e) override;
  void SetNode(int32_t j, int32_t node) override;

 private:
  void WriteFrom(int32_t j);
  std::unique_ptr<File> file_;
  std::vector<DirEntry> entries_;
};

// Large layout: one block in memory and the first entry of every block.
class TKeyBufSecondIndex : public TSecondIndex {
 public:
  TKeyBufSecondIndex();
  ~TKeyBufSecondIndex() override;
  void Open(FileSystem& fs, const std::string& path, bool readOnly) override;
  void Close() override;
  void Clear() override;
  int32_t Count() const override;
  DirEntry Get(int32_t j) override;
  void Insert(int32_t j, const DirEntry& e) override;
  void Delete(int32_t j) override;
  void Set(int32_t j, const DirEntry& e) override;
  void SetNode(int32_t j, int32_t node) override;

  // The first entry of block k (0-based), from memory; search uses it to avoid block reads.
  // Requires: j is a multiple of 200 and 0 <= j < Count().
  const DirEntry& BlockFirst(int32_t j) const;

 private:
  void LoadBlock(int32_t block);
  void WriteBlock();
  void WriteCount();
  std::unique_ptr<File> file_;
  int32_t count_ = 0;
  int32_t block_ = -1;  // 0-based number of the block in buf_, -1 none
  std::vector<uint8_t> buf_;
  std::vector<DirEntry> firsts_;
};

// ----- Key file

// Node reads and writes, the free-node list and allocation of one index's key file.
class TInd1FOps {
 public:
  TInd1FOps(bool largeLayout);
  virtual ~TInd1FOps();

  int32_t MaxEntries() const { return maxEntries_; }
  bool Large() const { return large_; }
  // Logical records (nodes and the two header records) in the key file.
  int32_t LogicalSize();

 protected:
  void OpenKeyFile(FileSystem& fs, const std::string& path, bool readOnly);
  void CloseKeyFile();
  // Reads node n into the node buffer unless it is already there.
  void ReadNode(int32_t n);
  // Writes the node buffer to node n.
  void WriteNode(int32_t n);
  // Writes the given free-node image [count 0, next] to node n.
  void WriteFreeNode(int32_t n, int32_t next);
  // Takes a free node (reserving four at the end of the file when none is listed), writes the
  // node buffer `data` to it, rewrites record 0 and returns its number.
  int32_t AllocateNode(const std::vector<uint8_t>& data);
  void WriteHeader();
  // Rewrites record 0 and every listed free node as an ascending chain.
  void WriteFreeChain();

  // Node buffer accessors (node in buf_).
  int32_t NodeCount() const;
  void SetNodeCount(int32_t c);
  int32_t NodeRec(int32_t p) const;  // 1-based
  void SetNodeRec(int32_t p, int32_t recNo);
  KeyPrefix NodePrefix(int32_t p) const;
  void SetNodePrefix(int32_t p, const KeyPrefix& k);

  std::unique_ptr<File> keyFile_;
  bool readOnly_ = true;
  bool large_;
  int32_t maxEntries_;
  int32_t nodeSize_;                // bytes of one logical record
  std::vector<uint8_t> buf_;        // one node
  int32_t bufNode_ = -1;            // node in buf_, -1 none
  std::vector<int32_t> freeNodes_;  // listed free nodes, head first
};

// ----- One index

class TIndex : public TInd1FOps {
 public:
  // indexNo selects the key order of this index; index 0 holds the info record.
  TIndex(int indexNo, bool largeLayout, const KeyOrder& keys, RecordSource& records);
  ~TIndex() override;

  // Opens both files and checks them; a writable index repairs its free-node list and compacts
  // its key file. Throws EMiniTbIdxError (or FileError) on failure, leaving the index closed.
  void Open(FileSystem& fs, const std::string& keyPath, const std::string& dirPath,
            bool readOnly);
  // A writable index rewrites its free chain in ascending order; errors are swallowed.
  void Close();
  bool IsOpen() const { return keyFile_ != nullptr; }
  // Empties the index: one empty node, no free nodes.
  void Clear();

  // ----- Search and changes at the position reached

  // Searches record buffer `key` with the full key order (tie-break included). Leaves the position
  // on the equal entry, or where the key would be inserted. Returns whether an equal key was met.
  bool Search(const uint8_t* key);
  // Record number at the current position, -1 past the end of the node.
  int32_t RecAtPos();
  // Inserts recNo (its prefix made from `record`) at the current position; splits a full node.
  void Insert(int32_t recNo, const uint8_t* record);
  // Deletes the entry at the current position. correctRemembered = false leaves the remembered
  // position alone (the engine re-places the cursor itself at a range boundary).
  void Delete(bool correctRemembered = true);
  // Sets the record number at the current position.
  void Replace(int32_t recNo);

  // ----- Navigation (each returns a record number, or -1 when there is none)

  int32_t First();
  int32_t Last();
  int32_t Next();
  int32_t Prior();
  // The first record at or after the current position (the next node when past its end).
  int32_t AtOrAfterPos();
  // The last record before the current position (the previous node's last when at position 1).
  int32_t BeforePos();
  // 1-based ordinal of the current position among all keys.
  int32_t Ordinal() const;
  int32_t KeyCount() const { return total_; }

  IndexPosition Position() const { return {dir_->current, pos_}; }

  // ----- Remembered position (kept valid across splits and removals while current)

  void Remember();
  // Returns to the remembered position: its record number, or -1 with position 1 when nothing was
  // remembered.
  int32_t ReturnToRemembered();
  IndexPosition Remembered() const { return remembered_; }
  void SetCurrent(bool current) { isCurrent_ = current; }

  // ----- Info record (index 0)

  IndexInfoValues ReadInfo();
  void WriteInfo(const IndexInfoValues& values);

  // ----- Inspection (check and dump tools)

  TSecondIndex& Directory() { return *dir_; }
  const std::vector<int32_t>& Counts() const { return counts_; }
  std::vector<int32_t> FreeNodes() const { return freeNodes_; }
  // Reads node n and returns its entries (record numbers and, large layout, prefixes).
  std::vector<std::pair<int32_t, KeyPrefix>> NodeEntries(int32_t n);

 private:
  friend class IndexTestAccess;
  int Compare(const uint8_t* key, int32_t recNo, const KeyPrefix* prefix);
  void LoadFreeList();
  void RescanFreeNodes();
  void Compact();
  void CheckDirectoryAndCounts();
  void MoveToEntry(int32_t j);
  [[noreturn]] void Corrupt() const;

  int indexNo_;
  const KeyOrder& keys_;
  RecordSource& records_;
  std::unique_ptr<TSecondIndex> dir_;
  std::vector<int32_t> counts_;  // node counts in directory order
  int32_t total_ = 0;
  int32_t pos_ = 1;  // 1-based position in the current node
  IndexPosition remembered_;
  bool isCurrent_ = false;
};

// ----- All indexes of a table

class TMiniTableIndex {
 public:
  TMiniTableIndex();
  ~TMiniTableIndex();

  // Opens index i (0 .. count - 1) from the files named after the definition file (".m" + letter
  // + "1" and "2"). A failure closes those already open and returns false with the reason in
  // LastError().
  bool Open(FileSystem& fs, const std::string& definitionPath, int count, bool largeLayout,
            bool readOnly, const KeyOrder& keys, RecordSource& records);
  void Close();
  void ClearAll();
  // Makes index i current (only it keeps its remembered position up to date).
  void SelectCurrent(int i);
  int Current() const { return current_; }
  TIndex& Get(int i);
  int Count() const { return int(indexes_.size()); }
  bool IsOpen() const { return !indexes_.empty(); }
  const std::string& LastError() const { return lastError_; }

  // Info record in index 0's key file.
  IndexInfoValues ReadInfo();
  void WriteInfo(const IndexInfoValues& values);

 private:
  std::vector<std::unique_ptr<TIndex>> indexes_;
  int current_ = 0;
  std::string lastError_;
};

// ----- Creating index files (table writer, tests)

// Writes an empty index: the key file with records 0 (no free nodes), 1 (the info record, or zeros)
// and 2 (an empty node), and the directory in its empty form. Replaces existing files.
void CreateEmptyIndexFiles(FileSystem& fs, const std::string& keyPath, const std::string& dirPath,
                           bool largeLayout, const IndexInfoValues* info = nullptr);

}  // namespace hf
