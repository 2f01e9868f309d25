// Pages, allocation maps, directory and page maps of the single-file container.
//
// Layers, bottom up (each owned by TVSingleFileSystem, VSingleFileSystem.h):
//  - TPageFileManager: the 256-byte container header in page 0, page reads and writes (32-byte page
//    header, checksum, encryption), growing the page area. Failures of a page transfer return false
//    and leave a negative last-error code; everything else raises EVSFSError.
//  - TFreeSpaceManager: the PFS (one bit per page, set = free), GAM (one bit per extent, set = wholly
//    free) and SGAM (set = mixed extent with free pages) bitmaps, and page allocation from them.
//  - TDIRManager / TDIRArray: the directory, a chain of directory pages of 512-byte entries, held
//    whole in memory with a name index and a parent index over the live entries.
//  - TUserFilePageMapManager: per-file chains of map pages listing the file's data pages, cached.
//
// Numbers on disk are little-endian; counts and page numbers signed 32-bit, sizes signed 64-bit.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "storage/VSFSConst.h"
#include "storage/VSFSFileCtrl.h"

namespace hf {

class TVTblCipher;

// Page and extent sizes of a new container. Opening takes both from the header instead.
enum TDatabaseFileMode { dfmCompact, dfmNormal, dfmLarge };

int32_t FileModePageSize(TDatabaseFileMode mode);
int32_t FileModeExtentPageCount(TDatabaseFileMode mode);
// Records the mode chosen last: its extent page count becomes the process-wide threshold above which
// the directory grows by whole extents.
void SelectDatabaseFileMode(TDatabaseFileMode mode);
int32_t DirectoryThreshold();

// ---- Stored records -------------------------------------------------------------------------------

// The container header (page 0, logical offsets 0-255).
struct TVSFSHeader {
  uint32_t HeaderChecksum = 0;
  int32_t PageSize = 0;
  int32_t ExtentPageCount = 0;
  int32_t FirstExtentPage = 1;
  int32_t GAMPageCount = 0;
  int32_t PFSPageCount = 0;
  int32_t DirPageCount = 0;
  int32_t FirstDirPage = 0;
  int32_t DirItemCount = 0;
  int32_t PageCount = 1;
  std::array<uint8_t, vsfs::kPasswordRecordBytes> PasswordRecord{};
  uint8_t EncryptionType = 0;

  // Writes the 256 bytes with signature, version and a fresh checksum (also stored in HeaderChecksum).
  void Encode(uint8_t* out);
  // False when the signature or the checksum does not match.
  bool Decode(const uint8_t* in);
};

// XOR of the 61 little-endian words at offsets 12-255 of an encoded header.
uint32_t HeaderChecksumOf(const uint8_t* header);

// The 32-byte header of every page n >= 1.
struct TPageHeader {
  int32_t NextPage = -1;
  uint32_t Checksum = 0;
  uint8_t PageType = 0;
  uint8_t EncryptionType = 0;
  uint8_t ChecksumType = 0;

  void Encode(uint8_t* out) const;  // reserved bytes written as zeros
  void Decode(const uint8_t* in);
};

// A 512-byte directory entry. Times are Windows file times (100 ns since 1601, local clock).
struct TDirEntry {
  int32_t FirstMapPageNo = -1;
  int64_t Size = 0;
  int64_t CreationTime = 0;
  int64_t LastWriteTime = 0;
  int64_t LastAccessTime = 0;
  uint32_t Attributes = 0;
  int32_t ParentID = -1;
  std::array<uint8_t, vsfs::kPasswordRecordBytes> PasswordRecord{};
  uint8_t IsDirectory = 0;
  uint8_t Deleted = 0;
  uint8_t HasPassword = 0;
  std::string FileName;  // 8-bit text, at most 259 bytes

  void Encode(uint8_t* out) const;
  void Decode(const uint8_t* in);
};

// The local clock as a Windows file time, cut to 2 seconds; the fixed time instead once one is set.
int64_t NowAsFileTime();
// Makes NowAsFileTime() answer `fileTime` from now on (0: the clock again), for a program that must
// make the same container byte for byte on every run and system (hf-sample-vault).
void SetFixedFileTime(int64_t fileTime);

// ---- Page file --------------------------------------------------------------------------------------

// The container header and the pages. One per open container.
class TPageFileManager {
 public:
  // Creates (openMode 0xFFFF) or opens the container. Part size as two signed 32-bit halves; both -1
  // chooses it from the volume. Raises EVSFSError with the creation, not-found, corrupted-header and
  // header messages; a wrong password is checked by TVSingleFileSystem before this runs.
  TPageFileManager(FileSystem& fs, const std::string& fileName, int32_t partSizeLo,
                   int32_t partSizeHi, int32_t extentPageCount, int32_t pageSize, bool inMemory,
                   const std::string& question, const std::string& answer,
                   const std::string& password, uint16_t openMode);
  ~TPageFileManager();
  TPageFileManager(const TPageFileManager&) = delete;
  TPageFileManager& operator=(const TPageFileManager&) = delete;

  // Reads the page header and `length` data bytes (< 0: P; 0: the header only), checks the checksum
  // (not for a header-only read) and, unless raw, decrypts with keyText. Requires: data when
  // length != 0 (else raises "pData is nil.").
  bool ReadPage(TPageHeader& header, uint8_t* data, int32_t pageNo, bool raw,
                const std::string* keyText, int32_t length = -1);
  // Encrypts (when header.EncryptionType is 1), sets header.Checksum and writes header and data. The
  // caller's data stays plain. A header-only write (length 0) keeps the header's checksum as given.
  bool WritePage(TPageHeader& header, const uint8_t* data, int32_t pageNo,
                 const std::string* keyText, int32_t length = -1);

  // Reads `count` whole consecutive pages as stored (headers and data) into out; false on a short read.
  bool ReadRawPages(int32_t firstPage, int32_t count, uint8_t* out);
  // Checks and decrypts one stored page held in memory (as ReadPageRaw left it): copies the header
  // out and decodes the first `length` data bytes in place.
  bool DecodeStoredPage(uint8_t* stored, TPageHeader& header, bool raw, const std::string* keyText,
                        int32_t length);
  // Encodes one page into `stored` (S bytes): header, and the first `length` bytes of data encrypted
  // as the header says; the rest of the data area is left as it is.
  bool EncodeStoredPage(TPageHeader& header, const uint8_t* data, const std::string* keyText,
                        int32_t length, uint8_t* stored);
  // Makes the stored header of a page whose stored data bytes (encrypted if the page is) are the
  // first `length` bytes of `storedData`, wherever they lie: their checksum into `header`, and
  // `header` into the 32 bytes at `storedHeader`. Plain pages written from the caller's bytes use
  // it directly.
  void EncodeHeaderOf(TPageHeader& header, const uint8_t* storedData, int32_t length,
                      uint8_t* storedHeader);
  // Reads `count` whole consecutive pages with one scatter read: the header of page q goes to
  // headers + 32q, its whole data area to data + P*q. False (and a page error code) on a short read.
  bool ReadPagesApart(int32_t firstPage, int32_t count, uint8_t* headers, uint8_t* data);
  // Checks and decrypts one page read apart: decodes the stored 32-byte header into `header`,
  // checks the first `length` bytes of data against it and, unless raw, decrypts them in place.
  bool DecodePageApart(const uint8_t* storedHeader, uint8_t* data, int32_t length, bool raw,
                       const std::string* keyText, TPageHeader& header);
  // Writes `count` whole consecutive pages from `stored`; false on a short write.
  bool WriteRawPages(int32_t firstPage, int32_t count, const uint8_t* stored);
  // Writes `count` whole consecutive pages with one gather write: the stored header of page q from
  // headers + 32q, its data area from data + P*q. False (and a page error code) on a short write.
  bool WritePagesApart(int32_t firstPage, int32_t count, const uint8_t* headers,
                       const uint8_t* data);

  // Writes the header (never on a read-only container); false when it could not be written whole.
  bool SaveHeader();
  // SaveHeader, raising "TPageFileManager.SaveHeader - ..." when it fails.
  void SaveHeaderOrRaise();
  // Reads and validates the header; raises the header-corrupted message.
  void LoadHeader();
  // Grows the stream by n pages and saves the header. False (PageCount unchanged) on any failure.
  bool AddPages(int32_t n);
  // Grows the stream by n pages and counts them in PageCount without saving the header (the
  // allocation saves it after the maps, so that the header is written last).
  bool GrowPages(int32_t n);
  // Cuts the stream to `pages` whole pages (PageCount stays). False when the cut failed.
  bool CutStream(int32_t pages);
  // Makes sure the stream holds page `pageNo`, growing it when needed.
  bool EnsureStreamHolds(int32_t pageNo);
  void Flush();

  int32_t PageSize() const { return header_.PageSize; }
  int32_t PageDataSize() const { return header_.PageSize - vsfs::kPageHeaderSize; }
  int32_t ExtentPageCount() const { return header_.ExtentPageCount; }
  TVSFSHeader& Header() { return header_; }
  const TVSFSHeader& Header() const { return header_; }
  int32_t LastError() const { return lastError_; }
  void SetLastError(int32_t code) { lastError_ = code; }
  // The container's key text (empty when the container is not encrypted).
  const std::string& KeyText() const { return keyText_; }
  bool ReadOnly() const { return readOnly_; }
  bool Exclusive() const { return exclusive_; }
  TVSFSHugeFile& Stream() { return *stream_; }
  const std::string& FileName() const { return fileName_; }

 private:
  bool Fail(int32_t code) {
    lastError_ = code;
    return false;
  }
  // Checks `length` data bytes against the header's checksum; then, unless raw, decrypts them in
  // place. Sets the last error.
  bool CheckAndDecrypt(const TPageHeader& header, uint8_t* data, int32_t length, bool raw,
                       const std::string* keyText);
  // The cipher of a key text in its initial state: made once per key text and reset for every
  // page, which is the same as a fresh cipher per page without its set-up.
  TVTblCipher& PageCipher(const std::string* keyText);

  std::string fileName_;
  std::unique_ptr<TVSFSHugeFile> stream_;
  TVSFSHeader header_;
  std::string keyText_;
  int32_t lastError_ = 0;
  bool readOnly_ = false;
  bool exclusive_ = false;
  std::vector<uint8_t> scratch_;
  std::vector<IoSlice> slices_;  // of ReadPagesApart, kept between calls
  std::vector<ConstIoSlice> writeSlices_;  // of WritePagesApart, kept between calls
  std::unique_ptr<TVTblCipher> cipher_;
  std::string cipherKey_;  // the key text cipher_ was made for

  // The pages ReadPage checked and deciphered last, so that reading the same page again (the
  // next record or blob block in it) neither reads nor deciphers it again. A page leaves when it is
  // written; every write of pages and every change of the stream's size goes through this class.
  struct ReadPageCopy {
    int32_t pageNo = 0;  // 0: the slot is empty (page 0 is the header)
    int32_t length = 0;
    bool raw = false;
    bool keyed = false;
    std::string key;
    TPageHeader header;
    std::vector<uint8_t> data;
    uint64_t used = 0;
  };
  static constexpr size_t kReadPageCopies = 16;
  ReadPageCopy* FindCopy(int32_t pageNo, bool raw, const std::string* keyText, int32_t length);
  void KeepCopy(int32_t pageNo, bool raw, const std::string* keyText, const TPageHeader& header,
                const uint8_t* data, int32_t length);
  void ForgetCopies(int32_t firstPage, int32_t count);
  void ForgetAllCopies();
  std::vector<ReadPageCopy> copies_ = std::vector<ReadPageCopy>(kReadPageCopies);
  uint64_t copyClock_ = 0;
};

// Geometry of the allocation maps derived from page data size P and extent page count E.
struct TMapGeometry {
  int32_t pfsBytes = 0;   // bitmap bytes per PFS page
  int32_t xp = 0;         // extents per PFS page
  int32_t gamBytes = 0;   // bitmap bytes per GAM (and SGAM) page
  int32_t xg = 0;         // extents per GAM page
  // False when the maps would not tile (a zero-size map, or GAM ranges not made of PFS ranges).
  bool Compute(int32_t pageDataSize, int32_t extentPageCount);
};

// The three allocation bitmaps and page allocation.
class TFreeSpaceManager {
 public:
  // Loads the maps of an open container (LoadPFS, LoadGAM) and counts free and mixed extents.
  explicit TFreeSpaceManager(TPageFileManager& pfm);

  // Allocates `count` pages, first from the hint page's extent, returning them in allocation order.
  // False when the stream could not grow (the caller reports no space).
  bool GetPages(int32_t count, int32_t hintPage, std::vector<int32_t>& result, bool wholeExtents);
  void FreePages(const std::vector<int32_t>& pages);

  // For the check and tests.
  bool PageIsFree(int32_t page) const;
  bool GamBit(int32_t extent) const { return GetBit(gam_, extent); }
  bool SgamBit(int32_t extent) const { return GetBit(sgam_, extent); }
  int32_t ExtentCount() const { return extentCount_; }
  int32_t FreeExtents() const { return freeExtents_; }
  int32_t MixedExtents() const { return mixedExtents_; }
  const std::vector<int32_t>& PFSPages() const { return pfsPages_; }
  const std::vector<int32_t>& GAMPages() const { return gamPages_; }  // each SGAM page follows its GAM
  const TMapGeometry& Geometry() const { return geo_; }
  // Whether page n is a PFS, GAM or SGAM page.
  bool IsSystemPage(int32_t page) const;

 private:
  static bool GetBit(const std::vector<uint8_t>& bits, int64_t i) {
    return (bits[size_t(i >> 3)] >> (i & 7)) & 1;
  }
  static void SetBit(std::vector<uint8_t>& bits, int64_t i, bool on) {
    if (on)
      bits[size_t(i >> 3)] |= uint8_t(1u << (i & 7));
    else
      bits[size_t(i >> 3)] &= uint8_t(~(1u << (i & 7)));
  }
  void LoadPFS();
  void LoadGAM();
  void SavePFS();
  void SaveGAM();
  void TakeFromExtent(int32_t x, int32_t count, std::vector<int32_t>& result, bool whole);
  int32_t AddExtents(int32_t pagesWanted, bool whole);

  TPageFileManager& pfm_;
  TMapGeometry geo_;
  int32_t first_ = 1;
  int32_t extentPages_ = 1;
  int32_t extentCount_ = 0;
  int32_t freeExtents_ = 0;
  int32_t mixedExtents_ = 0;
  std::vector<uint8_t> pfs_, gam_, sgam_;
  std::vector<int32_t> pfsPages_, gamPages_;
  std::vector<bool> pfsChanged_, gamChanged_;
};

// ---- Directory ----------------------------------------------------------------------------------------

// All directory entries in memory, with the name and parent orderings of the live ones and an open
// count per entry.
class TDIRArray {
 public:
  int32_t ItemCount() const { return int32_t(items_.size()); }
  const TDirEntry& ReadItem(int32_t n) const;
  void AddItem(const TDirEntry& entry);
  // Replaces entry n and moves it in the indexes (Deleted entries are in neither).
  void UpdateItem(int32_t n, const TDirEntry& entry);
  void SetSize(int32_t newSize);  // reserves room; raises when below the item count
  void Clear();

  // The live entry named `name` (case-insensitive) in directory `parent`, or -1.
  int32_t Find(int32_t parent, const std::string& name) const;
  // The live entries of directory `parent` in parent-index order.
  std::vector<int32_t> Children(int32_t parent) const;
  // The first Deleted slot, or -1.
  int32_t FirstDeleted() const { return deleted_.empty() ? -1 : *deleted_.begin(); }

  int32_t OpenCount(int32_t n) const { return openCounts_[size_t(n)]; }
  void SetOpenCount(int32_t n, int32_t count) { openCounts_[size_t(n)] = count; }

 private:
  bool NameLess(int32_t a, int32_t b) const;
  bool ParentLess(int32_t a, int32_t b) const;
  void Insert(int32_t n);
  void Remove(int32_t n, const TDirEntry& old);

  std::vector<TDirEntry> items_;
  std::vector<int32_t> openCounts_;
  std::vector<int32_t> byName_;    // live entries by (name, parent, number)
  std::vector<int32_t> byParent_;  // live entries by (parent, number)
  std::set<int32_t> deleted_;
};

// Case-insensitive comparison of two names with the engine's collation.
int CompareNames(const std::string& a, const std::string& b);

class TDIRManager {
 public:
  TDIRManager(TPageFileManager& pfm, TFreeSpaceManager& fsm);

  // Reads the DirPageCount pages of the chain from FirstDirPage.
  void Load();
  // Stores a new entry: in the first Deleted slot, else at the end (growing the chain by a page when
  // every page is full). False with last error -17 when no page could be had. itemNo receives the
  // entry number.
  bool AddItem(const TDirEntry& entry, int32_t* itemNo = nullptr);
  void WriteItem(int32_t n, const TDirEntry& entry);
  const TDirEntry& ReadItem(int32_t n) const { return items_.ReadItem(n); }
  int32_t ItemCount() const { return items_.ItemCount(); }

  // Entry number of a path, -1 for the root, -2 invalid path, -3 a component not found.
  int32_t Resolve(const std::string& path) const;
  // Splits a path at its last separator: the directory part resolved (-1 root, or an error code) and
  // the last component (cut to 259).
  int32_t ResolveParent(const std::string& path, std::string& name) const;
  bool ForceDirectories(const std::string& path);
  bool CreateDir(const std::string& path);
  bool DirectoryExists(const std::string& path) const;

  TDIRArray& Items() { return items_; }
  const TDIRArray& Items() const { return items_; }
  const std::vector<int32_t>& DirPages() const { return dirPages_; }
  int32_t EntriesPerPage() const { return perPage_; }
  int32_t LastError() const { return lastError_; }

 private:
  void WritePageOf(int32_t n, bool readHeaderFirst, const char* loadMessage,
                   const char* saveMessage);

  TPageFileManager& pfm_;
  TFreeSpaceManager& fsm_;
  TDIRArray items_;
  std::vector<int32_t> dirPages_;
  int32_t perPage_ = 1;
  int32_t lastError_ = 0;
};

// ---- Page maps ---------------------------------------------------------------------------------------

class TUserFilePageMapManager {
 public:
  TUserFilePageMapManager(TPageFileManager& pfm, TFreeSpaceManager& fsm);

  struct Maps {
    std::vector<int32_t> mapPages;
    std::vector<int32_t> dataPages;
  };
  // The file's map pages and data pages (cached per FirstMapPageNo).
  const Maps& GetMaps(const TDirEntry& rec);
  // Appends `count` data pages (and map pages as needed). With writeEmpty the new pages are written
  // as plain zero pages. False with last error -17 when pages could not be had.
  bool AppendPages(TDirEntry& rec, int32_t count, bool writeEmpty);
  // Drops the last `count` data pages (and the map pages no longer needed) from the file's map in
  // memory; FirstMapPageNo becomes -1 when no map page remains. The rewrite of the last kept map
  // page and the release of the dropped pages wait for CommitRelease, which the caller runs once the
  // directory entry with the new size is on disk: a failure in between then loses space, never
  // hands out a page the stored entry still uses.
  void DeletePagesFromEOF(TDirEntry& rec, int32_t count);
  // Writes and releases what DeletePagesFromEOF left pending. False when the map page could not be
  // written (the pages then stay allocated).
  bool CommitRelease();
  // Forgets what DeletePagesFromEOF left pending (the entry could not be stored).
  void DropRelease() { pendingMapPage_ = -1; pendingFree_.clear(); }
  // Appends or deletes pages so that the file has ceil(newSize / P) data pages; Size is not changed.
  bool SetFileSize(TDirEntry& rec, bool writeEmpty, int64_t newSize);
  // The data pages holding bytes position .. position + length - 1. For a write past the last page
  // the file is first extended; the pages wholly before `position` are written as zero pages and
  // those the write covers are left for the write (firstNew receives the index of the first page
  // appended, or -1). False with last error -17 when the file could not grow.
  bool PagesForRange(TDirEntry& rec, bool forWrite, int64_t length, int64_t position,
                     std::vector<int32_t>& pages, int64_t* firstNew = nullptr);
  // Drops a file's cached maps.
  void Forget(int32_t firstMapPageNo);
  // Number of data pages the file has (from the cached map, else from Size).
  int32_t DataPageCount(const TDirEntry& rec);
  int32_t LastError() const { return lastError_; }

 private:
  bool WriteMapPages(const Maps& maps, size_t fromMapPage);
  bool WriteZeroPages(const std::vector<int32_t>& pages, size_t from, size_t to);
  int32_t EntriesPerMapPage() const { return pfm_.PageDataSize() / 4; }

  TPageFileManager& pfm_;
  TFreeSpaceManager& fsm_;
  std::map<int32_t, Maps> cache_;
  int32_t lastError_ = 0;
  // Pending from DeletePagesFromEOF: the map page to end the chain at, its entries, and the pages to
  // release.
  int32_t pendingMapPage_ = -1;
  std::vector<int32_t> pendingMapEntries_;
  std::vector<int32_t> pendingFree_;
};

}  // namespace hf
