// The blob side of a relational table: the values of its blob fields (types 15 to 18) live in two
// files beside T.dat.
//
//   T.bdf  blocks of B bytes (the table's block size); block k at k * B.
//   T.bif  an int32 holding the size of the blob information image, then the image as one zlib
//          stream at level 1 (tables below format 1.249: the image alone, uncompressed).
//
// The image: a 24-byte file header (B, free run count F, blob fields per record Nb, RecordCount,
// the table version as a double), the 32-byte blob headers of every record in record order and
// field order, then each header's block runs (8 bytes: start block, block count), then the F free
// runs. A blob header: run count, offset of its run list in the image, stored size, plain size,
// checksum text (length byte + up to 12 characters), 3 unused bytes. docs/formats/
// vaulttable-table.md has the worked example.
//
// TVaultBLOBStore holds that state for one open table and does the value work: compression,
// encryption, the checksum text, the run allocation from the free list's end and the write log
// hand-over. The table manager owns one and calls it under the table's lock; nothing here locks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "storage/VTblEngine.h"

namespace hf {

class TAbstractFile;

inline constexpr int32_t kBLOBFileHeaderSize = 24;
inline constexpr int32_t kBLOBHeaderSize = 32;
inline constexpr int32_t kBLOBRunSize = 8;
inline constexpr int32_t kDefaultBLOBBlockSize = 512;
// Tables below this version keep T.bif uncompressed; from it to below kBLOBCompressedVersion their
// blob information cannot be read.
inline constexpr double kBLOBPlainImageVersion = 1.249;
inline constexpr double kBLOBCompressedVersion = 2.199;

struct TBLOBFileHeader {
  int32_t BlockSize = kDefaultBLOBBlockSize;
  int32_t FreeRunCount = 0;
  int32_t BlobFieldCount = 0;
  int32_t RecordCount = 0;
  double Version = 4.5;
};

// One record's value of one blob field: empty when it has no runs.
struct TBLOBHeader {
  int32_t StoredSize = 0;
  int32_t PlainSize = 0;
  std::string CheckText;  // at most 12 characters
  TaaBLOBPartsArray Runs;
};

using TaaBLOBHeadersArray = std::vector<TBLOBHeader>;

// True for at least 10 bytes starting 01 00 00 01 with "BM" at bytes 8 and 9: a graphic stream
// whose first 8 bytes are dropped when it is stored.
bool IsStreamGraphic(std::span<const uint8_t> bytes);

// The plain form of a value: compression level, encryption and the table's version say how the
// stored bytes are turned back.
struct VTblBLOBCoding {
  uint8_t level = 0;
  bool encrypted = false;
  std::string password;
  double version = 4.5;
};

class TVaultBLOBStore {
 public:
  // An empty store: no records, no free runs.
  void Reset(int32_t blobFieldCount, int32_t blockSize, double version);

  // Reads T.bif; the blocks in use are T.bdf's size div the block size. Raises EVTblError with
  // kBlobHeadersCorrupt for an image that cannot be decompressed or does not hold what its header
  // says, and kBlobFormatUnsupported for formats 1.249 to below 2.199. `blobFieldCount` is the
  // table's: an image for another count is corrupt.
  void Load(TAbstractFile& bif, TAbstractFile& bdf, int32_t blobFieldCount, double tableVersion,
            const std::string& tableName);
  // Writes T.bif (headers of records in record order, empty values cleared, the held runs listed
  // as free), after which the held runs may be handed out; with no records it forgets the free
  // runs and then cuts T.bdf to 0.
  void Save(TAbstractFile& bif, TAbstractFile& bdf);

  // Appends Nb empty headers for a new last record. Raises kBlobMapMismatch when the map and the
  // record count disagree.
  void AddBLOBRecord();
  // Frees record r's values and moves the last record's headers into r's place.
  void DeleteBLOBRecord(int32_t record);
  // Whether a record was deleted since the blob information was last saved: the saved
  // information then gives records their values by the old record numbers.
  bool RecordsMovedSinceSave() const { return recordsMoved_; }

  // The header of blob field `ordinal` (0-based among the blob fields) of `record`; raises
  // kBlobRecordRange for a record without headers.
  TBLOBHeader& Header(int32_t record, int32_t ordinal);
  const TBLOBHeader& Header(int32_t record, int32_t ordinal) const;

  // Stores `plain` (already without a graphic prefix) as the value: the stored bytes go to the
  // write log as one blob entry over newly allocated runs, and the old runs are held.
  void WriteValue(int32_t record, int32_t ordinal, std::span<const uint8_t> plain,
                  const VTblBLOBCoding& coding, TaaBufferLogArray& log);
  // The plain bytes of a value, read from T.bdf (the caller flushed the log first).
  std::vector<uint8_t> ReadValue(int32_t record, int32_t ordinal, const VTblBLOBCoding& coding,
                                 TAbstractFile& bdf, int32_t fieldNo) const;
  // Holds the value's runs (see HeldRuns) and clears the header.
  void DeleteValue(int32_t record, int32_t ordinal);

  // Takes `blocks` blocks: from the end of the free list first, then new blocks at the end of
  // T.bdf. Returns the runs in order. Held runs are never taken.
  TaaBLOBPartsArray AllocateRuns(int32_t blocks);

  const TBLOBFileHeader& FileHeader() const { return fileHeader_; }
  int32_t RecordCount() const { return fileHeader_.RecordCount; }
  int32_t BlockSize() const { return fileHeader_.BlockSize; }
  int32_t BlockCount() const { return blockCount_; }
  // The runs free in the saved blob information, which may be handed out.
  const TaaBLOBPartsArray& FreeList() const { return freeList_; }
  // The runs released since the blob information was last saved: it may still name them as a
  // value's, so they wait for the next save before they join the free list.
  const TaaBLOBPartsArray& HeldRuns() const { return heldRuns_; }
  const TaaIntArray& BlobMap() const { return blobMap_; }
  void SetVersion(double version) { fileHeader_.Version = version; }

 private:
  int32_t HeaderIndex(int32_t record, int32_t ordinal) const;
  void FreeRuns(TBLOBHeader& header);
  void ReleaseRuns(const TaaBLOBPartsArray& runs);
  std::vector<uint8_t> BuildImage();

  TBLOBFileHeader fileHeader_;
  TaaBLOBHeadersArray headers_;
  TaaIntArray blobMap_;  // per record: the index of its first header
  TaaBLOBPartsArray freeList_;
  TaaBLOBPartsArray heldRuns_;
  bool recordsMoved_ = false;
  int32_t blockCount_ = 0;
};

}  // namespace hf
