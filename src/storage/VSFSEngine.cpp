/*
 * Keeps a container of fixed-size pages in one stream: page 0 holds the container header, every
 * other page a small header (link, checksum, type, encryption) and then data. TPageFileManager
 * reads, checks, decrypts and writes pages and caches decoded copies; its TVSFSHeader is shared by
 * reference with the other managers, which change its counts. TFreeSpaceManager keeps the PFS, GAM
 * and SGAM bitmaps and hands out pages, growing the area by extents. TDIRManager stores directory
 * entries in a chain of pages and resolves paths; TUserFilePageMapManager follows each file's
 * map-page chain to its data pages, and a shrink takes effect only at CommitRelease.
 */
#include "storage/VSFSEngine.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <limits>

#include "platform/ByteOrder.h"
#include "platform/SystemInfo.h"
#include "storage/VSFSPassword.h"
#include "storage/VTblCipher.h"
#include "storage/VTblStrFunc.h"

namespace hf {

using namespace vsfs;

namespace {

// Directory page count beyond which AddItem asks for a whole extent for each new directory page;
// process-wide, starting at kInitialDirThreshold and replaced by SelectDatabaseFileMode.
std::atomic<int32_t> gDirThreshold{kInitialDirThreshold};

std::string WithNumber(const char* message, int64_t n) { return message + std::to_string(n); }

// Rounds up for a >= 0 and b > 0: CeilDiv(9, 4) is 3, CeilDiv(8, 4) is 2 and CeilDiv(0, 4) is 0.
int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Slices for a run of stored pages whose headers and data sit in two separate buffers: each
// page's header, then its data, page after page.
template <class Slice, class Byte>
void SlicePagesApart(std::vector<Slice>& slices, Byte* headers, Byte* data, size_t count,
                     size_t pageData) {
  // Two slices per page, so count 2 gives header 0, data 0, header 1, data 1; together they cover
  // count * (kPageHeaderSize + pageData) bytes, which callers compare with count whole pages.
  slices.resize(count * 2);
  for (size_t q = 0; q < count; ++q) {
    slices[2 * q] = Slice{headers + q * kPageHeaderSize, size_t(kPageHeaderSize)};
    slices[2 * q + 1] = Slice{data + q * pageData, pageData};
  }
}

}  // namespace

// ---- File modes --------------------------------------------------------------------------------------

int32_t FileModePageSize(TDatabaseFileMode mode) {
  // Page size by file mode: 544 bytes for compact, 8192 for large and 4096 for every other mode.
  switch (mode) {
    case dfmCompact:
      return 544;
    case dfmLarge:
      return 8192;
    default:
      return 4096;
  }
}

// Pages per extent by file mode: 2 for compact, 16 for large, 8 otherwise.
int32_t FileModeExtentPageCount(TDatabaseFileMode mode) {
  switch (mode) {
    case dfmCompact:
      return 2;
    case dfmLarge:
      return 16;
    default:
      return 8;
  }
}

// Only the process-wide directory threshold follows the mode here, set to its extent page count,
// e.g. 16 for dfmLarge; a new container's page and extent sizes come from the values passed to
// TPageFileManager.
void SelectDatabaseFileMode(TDatabaseFileMode mode) { gDirThreshold = FileModeExtentPageCount(mode); }

int32_t DirectoryThreshold() { return gDirThreshold; }

// ---- Stored records ------------------------------------------------------------------------------------

uint32_t HeaderChecksumOf(const uint8_t* header) { return PageXorChecksum(header + 12, 244); }

// Zeroes the whole header first so unused bytes are stable, writes the fields, then checksums
// bytes 12 to 255 and stores the result at offset 8, outside the checksummed range; HeaderChecksum
// is updated to match.
void TVSFSHeader::Encode(uint8_t* out) {
  std::memset(out, 0, kHeaderSize);
  std::memcpy(out, kHeaderSignature, 8);
  std::memcpy(out + 12, kVersionBytes, 4);
  PutI32(out + 16, PageSize);
  PutI32(out + 20, ExtentPageCount);
  PutI32(out + 24, FirstExtentPage);
  PutI32(out + 28, GAMPageCount);
  PutI32(out + 32, PFSPageCount);
  PutI32(out + 36, DirPageCount);
  PutI32(out + 40, FirstDirPage);
  PutI32(out + 44, DirItemCount);
  PutI32(out + 48, PageCount);
  std::memcpy(out + 52, PasswordRecord.data(), kPasswordRecordBytes);
  out[224] = EncryptionType;
  HeaderChecksum = HeaderChecksumOf(out);
  PutU32(out + 8, HeaderChecksum);
}

// Accepts the block only when the 8-byte signature matches and the stored checksum equals one
// recomputed over bytes 12 to 255; on refusal only HeaderChecksum may have changed, the other
// fields keep their values.
bool TVSFSHeader::Decode(const uint8_t* in) {
  if (std::memcmp(in, kHeaderSignature, 8) != 0) return false;
  HeaderChecksum = GetU32(in + 8);
  if (HeaderChecksum != HeaderChecksumOf(in)) return false;
  PageSize = GetI32(in + 16);
  ExtentPageCount = GetI32(in + 20);
  FirstExtentPage = GetI32(in + 24);
  GAMPageCount = GetI32(in + 28);
  PFSPageCount = GetI32(in + 32);
  DirPageCount = GetI32(in + 36);
  FirstDirPage = GetI32(in + 40);
  DirItemCount = GetI32(in + 44);
  PageCount = GetI32(in + 48);
  std::memcpy(PasswordRecord.data(), in + 52, kPasswordRecordBytes);
  EncryptionType = in[224];
  return true;
}

// Layout: next page at 0, checksum at 4, then page type, encryption type and checksum type at 8, 9
// and 10; the rest of the kPageHeaderSize bytes stay zero.
void TPageHeader::Encode(uint8_t* out) const {
  std::memset(out, 0, kPageHeaderSize);
  PutI32(out, NextPage);
  PutU32(out + 4, Checksum);
  out[8] = PageType;
  out[9] = EncryptionType;
  out[10] = ChecksumType;
}

void TPageHeader::Decode(const uint8_t* in) {
  NextPage = GetI32(in);
  Checksum = GetU32(in + 4);
  PageType = in[8];
  EncryptionType = in[9];
  ChecksumType = in[10];
}

// Fixed slot of kDirEntrySize bytes: map page, size and three times, attributes, parent, the
// password record at 48, three flag bytes at 220 to 222 and the name from 224; the name is cut to
// kMaxNameLength and the zeroed slot ends it.
void TDirEntry::Encode(uint8_t* out) const {
  std::memset(out, 0, kDirEntrySize);
  PutI32(out, FirstMapPageNo);
  PutI64(out + 4, Size);
  PutI64(out + 12, CreationTime);
  PutI64(out + 20, LastWriteTime);
  PutI64(out + 28, LastAccessTime);
  PutU32(out + 36, Attributes);
  PutI32(out + 40, ParentID);
  std::memcpy(out + 48, PasswordRecord.data(), kPasswordRecordBytes);
  out[220] = IsDirectory;
  out[221] = Deleted;
  out[222] = HasPassword;
  size_t n = std::min<size_t>(FileName.size(), kMaxNameLength);
  std::memcpy(out + 224, FileName.data(), n);
}

void TDirEntry::Decode(const uint8_t* in) {
  FirstMapPageNo = GetI32(in);
  Size = GetI64(in + 4);
  CreationTime = GetI64(in + 12);
  LastWriteTime = GetI64(in + 20);
  LastAccessTime = GetI64(in + 28);
  Attributes = GetU32(in + 36);
  ParentID = GetI32(in + 40);
  std::memcpy(PasswordRecord.data(), in + 48, kPasswordRecordBytes);
  IsDirectory = in[220];
  Deleted = in[221];
  HasPassword = in[222];
  // The name runs to the first zero byte or to kFileNameFieldSize bytes, whichever comes first,
  // and is then cut to kMaxNameLength as Encode does.
  const char* name = reinterpret_cast<const char*>(in + 224);
  FileName.assign(name, strnlen(name, kFileNameFieldSize));
  if (FileName.size() > size_t(kMaxNameLength)) FileName.resize(kMaxNameLength);
}

namespace {
// Zero means no fixed time is set; any other value is returned as is by NowAsFileTime.
std::atomic<int64_t> fixedFileTime{0};
}  // namespace

// Pins every later NowAsFileTime result to fileTime; passing 0 returns to the clock.
void SetFixedFileTime(int64_t fileTime) {
  fixedFileTime = fileTime;
}

int64_t NowAsFileTime() {
  if (const int64_t fixed = fixedFileTime; fixed != 0) return fixed;
  std::time_t now = std::time(nullptr);
  // Local time in seconds counted from 1601, the Windows FILETIME epoch: the Unix time plus the
  // local UTC offset plus the 11644473600 seconds between the two epochs.
  int64_t seconds = int64_t(now) + UtcOffsetSeconds(now) + 11644473600LL;
  // Rounded down to an even second and scaled to 100-nanosecond units, e.g. 11644477201 seconds
  // becomes 11644477200 and is returned as 116444772000000000.
  seconds -= seconds % 2;
  return seconds * 10000000LL;
}

// ---- Page file ---------------------------------------------------------------------------------------

bool TMapGeometry::Compute(int32_t pageDataSize, int32_t extentPageCount) {
  // Works from the bits of one page's data: PFS bytes are those bits rounded down to a multiple of
  // the extent size, xp the extents one PFS page covers, GAM bytes the bits rounded down to a
  // multiple of xp, xg the extents one GAM page covers. With 4000 data bytes and 8 pages per
  // extent: 32000 bits, pfsBytes 4000, xp 4000, gamBytes 4000, xg 32000.
  if (pageDataSize <= 0 || extentPageCount <= 0) return false;
  const int64_t bits = int64_t(pageDataSize) * 8;
  pfsBytes = int32_t((bits - bits % extentPageCount) / 8);
  if (pfsBytes <= 0) return false;
  xp = int32_t(int64_t(pfsBytes) * 8 / extentPageCount);
  if (xp <= 0) return false;
  gamBytes = int32_t((bits - bits % xp) / 8);
  if (gamBytes <= 0) return false;
  xg = gamBytes * 8;
  // xg must be a multiple of xp so each GAM range starts where a PFS range starts, as IsSystemPage
  // and AddExtents assume; 32000 % 4000 == 0 passes.
  return xg % xp == 0;
}

// Creates or opens. Creation checks page size, extent size, map geometry and part size, builds a
// header with only page 0 and the first extent at page 1, sets up the password when one is given
// and writes the header; opening requires an existing file, reads and checks the header and, for
// an encrypted container, unlocks the password record into keyText_, refusing a wrong password.
TPageFileManager::TPageFileManager(FileSystem& fs, const std::string& fileName, int32_t partSizeLo,
                                   int32_t partSizeHi, int32_t extentPageCount, int32_t pageSize,
                                   bool inMemory, const std::string& question,
                                   const std::string& answer, const std::string& password,
                                   uint16_t openMode)
    : fileName_(fileName) {
  if (openMode == kModeCreate) {
    if (pageSize < kMinPageSize)
      throw EVSFSError(std::string(vsfs_msg::kPageSizeTooSmall) + std::to_string(kMinPageSize) +
                       vsfs_msg::kPageSizeTooSmallUnit);
    if (extentPageCount <= 0) throw EVSFSError(vsfs_msg::kExtentCountTooSmall);
    TMapGeometry geo;
    if (pageSize > kMaxPageSize || !geo.Compute(pageSize - kPageHeaderSize, extentPageCount))
      throw EVSFSError(vsfs_msg::kGeometryUnusable);
    // Both halves -1 picks the part size automatically; otherwise the two halves form one 64-bit
    // size, e.g. hi 1 and lo 0 give 4294967296 bytes.
    int64_t partSize = (partSizeLo == -1 && partSizeHi == -1)
                           ? AutomaticPartSize(fs, fileName)
                           : int64_t((uint64_t(uint32_t(partSizeHi)) << 32) | uint32_t(partSizeLo));
    if (partSize < kMinPartSize)
      throw EVSFSError(std::string(vsfs_msg::kPartSizeTooSmall) + std::to_string(kMinPartSize));
    readOnly_ = false;
    exclusive_ = true;
    header_ = TVSFSHeader{};
    header_.PageSize = pageSize;
    header_.ExtentPageCount = extentPageCount;
    header_.FirstExtentPage = 1;
    // Page count 1 is the header page alone; no extent, map or directory page exists yet, and the
    // first allocation adds them.
    header_.PageCount = 1;
    if (!password.empty()) {
      // Made before any file is touched, so that a refused password leaves the old container.
      header_.PasswordRecord = MakePasswordRecord(password, question, answer);
      header_.EncryptionType = vsfs::kEncryptionPages;
      if (!UnlockPasswordRecord(header_.PasswordRecord.data(), password, &keyText_))
        throw EVSFSError(vsfs_msg::kHeaderCorrupted);
    }
    // A new container is opened exclusively and writable whatever openMode holds.
    stream_ = std::make_unique<TVSFSHugeFile>(fs, fileName, partSize, true, false, inMemory);
    stream_->InternalOpen(true);
    SaveHeaderOrRaise();
    return;
  }

  if (!fs.Exists(fileName) || fs.IsDirectory(fileName))
    throw EVSFSError(std::string(vsfs_msg::kFileNotFoundPrefix) + fileName +
                     vsfs_msg::kFileNotFoundSuffix);
  // No access bits in openMode means read-only; the exclusive bit is taken as given.
  readOnly_ = (openMode & kModeAccessMask) == 0;
  exclusive_ = (openMode & kModeExclusive) != 0;
  stream_ = std::make_unique<TVSFSHugeFile>(fs, fileName, kPartSizeUnlimited, exclusive_, readOnly_,
                                            inMemory);
  stream_->InternalOpen(false);
  LoadHeader();
  // A container whose header shows no encryption opens with any password; otherwise the password
  // must unlock the stored record.
  if (header_.EncryptionType != vsfs::kEncryptionNone &&
      !UnlockPasswordRecord(header_.PasswordRecord.data(), password, &keyText_))
    throw EVSFSError(std::string(vsfs_msg::kInvalidPassword) + "\"" + fileName + "\"");
}

// Wipes the cipher's key text and every cached copy's key text before the memory is released.
TPageFileManager::~TPageFileManager() {
  std::fill(cipherKey_.begin(), cipherKey_.end(), '\0');
  for (ReadPageCopy& c : copies_) std::fill(c.key.begin(), c.key.end(), '\0');
}

bool TPageFileManager::SaveHeader() {
  // A read-only container reports success without writing, so callers see no failure.
  if (readOnly_) return true;
  uint8_t raw[kHeaderSize];
  header_.Encode(raw);
  return stream_->WriteAt(0, raw, kHeaderSize) == kHeaderSize;
}

void TPageFileManager::SaveHeaderOrRaise() {
  if (!SaveHeader()) throw EVSFSError(vsfs_msg::kSaveHeader);
}

// Decodes into a temporary and copies it into header_ only after every check has passed, so a
// refused header leaves header_ unchanged.
void TPageFileManager::LoadHeader() {
  uint8_t raw[kHeaderSize];
  TVSFSHeader h;
  if (stream_->ReadAt(0, raw, kHeaderSize) != kHeaderSize || !h.Decode(raw))
    throw EVSFSError(vsfs_msg::kHeaderCorrupted);
  // A header with a right checksum can still hold values no container has: refuse those before
  // anything is sized or divided by them.
  TMapGeometry geo;
  // The page area after page 0 must be whole extents: with 8 pages per extent, PageCount 17 gives
  // (17 - 1) % 8 == 0 and passes, 18 fails.
  bool sound = h.PageSize >= kMinPageSize && h.PageSize <= kMaxPageSize &&
               h.ExtentPageCount >= 1 && geo.Compute(h.PageSize - kPageHeaderSize, h.ExtentPageCount) &&
               h.FirstExtentPage == 1 && h.PageCount >= 1 &&
               (h.PageCount - h.FirstExtentPage) % h.ExtentPageCount == 0 && h.GAMPageCount >= 0 &&
               h.PFSPageCount >= 0 && h.DirPageCount >= 0 && h.DirItemCount >= 0;
  if (sound) {
    // Directory items must fit their pages: DirItemCount may not pass DirPageCount times the
    // entries one page's data holds, and the first directory page must lie in the page area when
    // there is any.
    const int64_t perPage = (h.PageSize - kPageHeaderSize) / kDirEntrySize;
    sound = h.DirItemCount <= int64_t(h.DirPageCount) * perPage && h.DirPageCount < h.PageCount &&
            (h.DirPageCount == 0 || (h.FirstDirPage >= 1 && h.FirstDirPage < h.PageCount));
  }
  if (!sound) throw EVSFSError(vsfs_msg::kHeaderCorrupted);
  header_ = h;
}

// Returns the decoded header and the first length data bytes of page pageNo. A length outside
// 0..PageDataSize, e.g. -1, means the whole page; length 0 reads only the header, without checksum
// or cache. Otherwise a cached copy for the same page, length, raw flag and key is served; else
// header and data are read in one transfer into scratch_, checked, decrypted unless raw, copied
// out and cached.
bool TPageFileManager::ReadPage(TPageHeader& header, uint8_t* data, int32_t pageNo, bool raw,
                                const std::string* keyText, int32_t length) {
  if (length != 0 && data == nullptr) throw EVSFSError(vsfs_msg::kReadPageNoData);
  const int32_t p = PageDataSize();
  if (length < 0 || length > p) length = p;
  // Page 0 is the container header and pages at or past PageCount do not exist; both fail as
  // header errors.
  if (pageNo < 1 || pageNo >= header_.PageCount) return Fail(kErrReadPageHeader);
  if (length > 0) {
    if (const ReadPageCopy* c = FindCopy(pageNo, raw, keyText, length)) {
      header = c->header;
      std::memcpy(data, c->data.data(), size_t(length));
      lastError_ = kErrNone;
      return true;
    }
  }
  const int64_t offset = int64_t(pageNo) * header_.PageSize;
  scratch_.resize(size_t(kPageHeaderSize + length));
  int64_t got = stream_->ReadAt(offset, scratch_.data(), kPageHeaderSize + length);
  // A short transfer is told apart: fewer bytes than a header is a header error, fewer than header
  // plus data a data error.
  if (got < kPageHeaderSize) return Fail(kErrReadPageHeader);
  if (got < kPageHeaderSize + length) return Fail(kErrReadPageData);
  if (length == 0) {
    header.Decode(scratch_.data());
    lastError_ = kErrNone;
    return true;
  }
  if (!DecodeStoredPage(scratch_.data(), header, raw, keyText, length)) return false;
  std::memcpy(data, scratch_.data() + kPageHeaderSize, size_t(length));
  // Only a page that passed its checks reaches the cache, so copies hold verified data.
  KeepCopy(pageNo, raw, keyText, header, data, length);
  return true;
}

// A copy matches only on the same page, length, raw flag and key: reading a page with another key
// or another length misses and goes to the stream.
TPageFileManager::ReadPageCopy* TPageFileManager::FindCopy(int32_t pageNo, bool raw,
                                                           const std::string* keyText,
                                                           int32_t length) {
  for (ReadPageCopy& c : copies_)
    if (c.pageNo == pageNo && c.length == length && c.raw == raw &&
        c.keyed == (keyText != nullptr) && (!keyText || c.key == *keyText))
      return &c;
  return nullptr;
}

void TPageFileManager::KeepCopy(int32_t pageNo, bool raw, const std::string* keyText,
                                const TPageHeader& header, const uint8_t* data, int32_t length) {
  // Reuses the slot that already matches, otherwise the least recently filled one by its used
  // stamp; copies_ must hold at least one slot.
  ReadPageCopy* slot = FindCopy(pageNo, raw, keyText, length);
  if (!slot) {
    slot = &copies_.front();
    for (ReadPageCopy& c : copies_)
      if (c.used < slot->used) slot = &c;
  }
  slot->pageNo = pageNo;
  slot->length = length;
  slot->raw = raw;
  slot->keyed = keyText != nullptr;
  // An unkeyed copy has its old key text overwritten with zeros so it does not linger.
  if (keyText)
    slot->key = *keyText;
  else
    std::fill(slot->key.begin(), slot->key.end(), '\0');
  slot->header = header;
  slot->data.assign(data, data + length);
  // copyClock_ only grows, so the slot with the smallest stamp is the oldest and goes next.
  slot->used = ++copyClock_;
}

// Marks copies of pages firstPage to firstPage + count - 1 with page 0, which ReadPage never looks
// up, so they can no longer match; the end is computed in 64 bits.
void TPageFileManager::ForgetCopies(int32_t firstPage, int32_t count) {
  for (ReadPageCopy& c : copies_)
    if (c.pageNo >= firstPage && int64_t(c.pageNo) < int64_t(firstPage) + count) c.pageNo = 0;
}

void TPageFileManager::ForgetAllCopies() {
  for (ReadPageCopy& c : copies_) c.pageNo = 0;
}

// For a page whose header and data lie together in one buffer, as ReadPage reads it.
bool TPageFileManager::DecodeStoredPage(uint8_t* stored, TPageHeader& header, bool raw,
                                        const std::string* keyText, int32_t length) {
  header.Decode(stored);
  return CheckAndDecrypt(header, stored + kPageHeaderSize, length, raw, keyText);
}

// For a page read by ReadPagesApart, whose header and data sit in separate buffers.
bool TPageFileManager::DecodePageApart(const uint8_t* storedHeader, uint8_t* data, int32_t length,
                                       bool raw, const std::string* keyText, TPageHeader& header) {
  header.Decode(storedHeader);
  return CheckAndDecrypt(header, data, length, raw, keyText);
}

// Checks the stored checksum and, unless raw, decrypts in place. The checksum covers the stored
// bytes, the ciphertext of an encrypted page, as EncodeStoredPage computes it; a raw read checks
// it but leaves the bytes encrypted.
bool TPageFileManager::CheckAndDecrypt(const TPageHeader& header, uint8_t* data, int32_t length,
                                       bool raw, const std::string* keyText) {
  if (!raw && header.EncryptionType == vsfs::kEncryptionPages &&
      header.ChecksumType == kChecksumXor && length % TVTblCipher::kBlockSize == 0) {
    // Decoding whole blocks leaves the XOR of the ciphertext blocks in the cipher's feedback, and
    // that folds to the checksum: one pass over the page instead of two. The page is decoded in
    // place before its checksum is known; a mismatch fails the read all the same.
    try {
      TVTblCipher& cipher = PageCipher(keyText);
      // When HasKey reports false the general path below runs instead.
      if (cipher.HasKey()) {
        cipher.Decode(data, data, size_t(length));
        if (cipher.CiphertextWordXor() != header.Checksum) return Fail(kErrChecksum);
        lastError_ = kErrNone;
        return true;
      }
    } catch (const std::exception&) {
      return Fail(kErrDecrypt);
    }
  }
  uint32_t sum;
  // Only the XOR and CRC-16 checksum types are known; any other type fails as a checksum error.
  if (header.ChecksumType == kChecksumXor)
    sum = PageXorChecksum(data, size_t(length));
  else if (header.ChecksumType == kChecksumCrc16)
    sum = Crc16Arc(data, size_t(length));
  else
    return Fail(kErrChecksum);
  if (sum != header.Checksum) return Fail(kErrChecksum);
  if (!raw && header.EncryptionType != vsfs::kEncryptionNone) {
    // An encryption type other than none or page encryption cannot be decoded and fails the read.
    if (header.EncryptionType != vsfs::kEncryptionPages) return Fail(kErrDecrypt);
    try {
      PageCipher(keyText).Decode(data, data, size_t(length));
    } catch (const std::exception&) {
      return Fail(kErrDecrypt);
    }
  }
  lastError_ = kErrNone;
  return true;
}

// One cipher per key: the same key as last time reuses the cipher after Reset, while another key,
// or the first call, builds a new one and replaces cipherKey_ after wiping its old text. A null
// keyText uses an empty key.
TVTblCipher& TPageFileManager::PageCipher(const std::string* keyText) {
  const std::string_view key = keyText ? std::string_view(*keyText) : std::string_view();
  if (cipher_ && cipherKey_ == key) {
    cipher_->Reset();
  } else {
    cipher_ = std::make_unique<TVTblCipher>(key);
    std::fill(cipherKey_.begin(), cipherKey_.end(), '\0');
    cipherKey_.assign(key);
  }
  return *cipher_;
}

// Reads count stored pages in one vectored transfer into separate header and data buffers, without
// checks, decryption or the cache; the caller decodes each page with DecodePageApart. Pages
// firstPage to firstPage + count - 1 must all lie below PageCount.
bool TPageFileManager::ReadPagesApart(int32_t firstPage, int32_t count, uint8_t* headers,
                                      uint8_t* data) {
  if (count <= 0) return true;
  if (firstPage < 1 || int64_t(firstPage) + count > header_.PageCount)
    return Fail(kErrReadPageHeader);
  SlicePagesApart(slices_, headers, data, size_t(count), size_t(PageDataSize()));
  const int64_t bytes = int64_t(count) * header_.PageSize;
  if (stream_->ReadVAt(int64_t(firstPage) * header_.PageSize, slices_.data(), slices_.size()) !=
      bytes)
    return Fail(kErrReadPageData);
  return true;
}

// Builds the stored form of a page in stored: data encrypted or copied after the header, then the
// header with its checksum. The caller's header gets its ChecksumType and Checksum set, and an
// unknown encryption type throws instead of failing.
bool TPageFileManager::EncodeStoredPage(TPageHeader& header, const uint8_t* data,
                                        const std::string* keyText, int32_t length,
                                        uint8_t* stored) {
  if (header.EncryptionType > vsfs::kEncryptionPages) throw EVSFSError(vsfs_msg::kUnknownEncryption);
  uint8_t* out = stored + kPageHeaderSize;
  if (header.EncryptionType == vsfs::kEncryptionPages) {
    // Encrypted straight from the caller's bytes into the stored page.
    TVTblCipher* cipher = nullptr;
    try {
      cipher = &PageCipher(keyText);
      cipher->Encode(data, out, size_t(length));
    } catch (const std::exception&) {
      return Fail(kErrEncrypt);
    }
    // With a partial last block the cipher's feedback cannot give the checksum, so the code falls
    // through and EncodeHeaderOf sums the stored ciphertext.
    if (length % TVTblCipher::kBlockSize == 0) {
      // Encoding whole blocks leaves the checksum of the ciphertext in the cipher's feedback.
      header.ChecksumType = kChecksumXor;
      header.Checksum = cipher->CiphertextWordXor();
      header.Encode(stored);
      lastError_ = kErrNone;
      return true;
    }
  } else if (data != out) {
    std::memcpy(out, data, size_t(length));
  }
  EncodeHeaderOf(header, out, length, stored);
  lastError_ = kErrNone;
  return true;
}

void TPageFileManager::EncodeHeaderOf(TPageHeader& header, const uint8_t* storedData,
                                      int32_t length, uint8_t* storedHeader) {
  // Always the XOR checksum, taken over the stored bytes after any encryption.
  header.ChecksumType = kChecksumXor;
  header.Checksum = PageXorChecksum(storedData, size_t(length));
  header.Encode(storedHeader);
}

// Writes header and data of page pageNo, lengthening the stream when the page lies past its end.
// The length is clamped as in ReadPage, but a null data pointer with a non-zero length throws. The
// page must already lie below PageCount: this call never adds pages to the area.
bool TPageFileManager::WritePage(TPageHeader& header, const uint8_t* data, int32_t pageNo,
                                 const std::string* keyText, int32_t length) {
  const int32_t p = PageDataSize();
  if (length < 0 || length > p) length = p;
  if (length != 0 && data == nullptr) throw EVSFSError(vsfs_msg::kReadPageNoData);
  if (pageNo < 1 || pageNo >= header_.PageCount) return Fail(kErrWritePageHeader);
  if (header.EncryptionType > vsfs::kEncryptionPages) throw EVSFSError(vsfs_msg::kUnknownEncryption);
  const int64_t offset = int64_t(pageNo) * header_.PageSize;
  // Any cached copy is dropped before the write, so a failed or partial write cannot leave an old
  // copy being served.
  ForgetCopies(pageNo, 1);
  if (!EnsureStreamHolds(pageNo)) return Fail(kErrWritePageHeader);
  if (length == 0) {
    // Only the header changes (a link): the stored checksum of the data stays as it is.
    uint8_t raw[kPageHeaderSize];
    header.Encode(raw);
    if (stream_->WriteAt(offset, raw, kPageHeaderSize) != kPageHeaderSize)
      return Fail(kErrWritePageHeader);
    lastError_ = kErrNone;
    return true;
  }
  // scratch_ is shared with ReadPage and holds only this one page until the write returns.
  scratch_.resize(size_t(kPageHeaderSize + length));
  if (!EncodeStoredPage(header, data, keyText, length, scratch_.data())) return false;
  int64_t put = stream_->WriteAt(offset, scratch_.data(), kPageHeaderSize + length);
  if (put < kPageHeaderSize) return Fail(kErrWritePageHeader);
  if (put < kPageHeaderSize + length) return Fail(kErrWritePageData);
  lastError_ = kErrNone;
  return true;
}

// Reads count whole stored pages, headers included, in one transfer with no checks or decryption
// and without the cache; out must hold count * PageSize bytes.
bool TPageFileManager::ReadRawPages(int32_t firstPage, int32_t count, uint8_t* out) {
  if (count <= 0) return true;
  if (firstPage < 1 || int64_t(firstPage) + count > header_.PageCount)
    return Fail(kErrReadPageHeader);
  const int64_t bytes = int64_t(count) * header_.PageSize;
  if (stream_->ReadAt(int64_t(firstPage) * header_.PageSize, out, bytes) != bytes)
    return Fail(kErrReadPageData);
  return true;
}

// Writes count fully encoded pages as they stand, e.g. those built by WriteZeroPages; the stream
// is lengthened first when the last one lies past its end.
bool TPageFileManager::WriteRawPages(int32_t firstPage, int32_t count, const uint8_t* stored) {
  if (count <= 0) return true;
  if (firstPage < 1 || int64_t(firstPage) + count > header_.PageCount)
    return Fail(kErrWritePageHeader);
  ForgetCopies(firstPage, count);
  if (!EnsureStreamHolds(firstPage + count - 1)) return Fail(kErrWritePageHeader);
  const int64_t bytes = int64_t(count) * header_.PageSize;
  if (stream_->WriteAt(int64_t(firstPage) * header_.PageSize, stored, bytes) != bytes)
    return Fail(kErrWritePageData);
  lastError_ = kErrNone;
  return true;
}

// The write counterpart of ReadPagesApart: both buffers must already hold stored pages, checksums
// and encryption included.
bool TPageFileManager::WritePagesApart(int32_t firstPage, int32_t count, const uint8_t* headers,
                                       const uint8_t* data) {
  if (count <= 0) return true;
  if (firstPage < 1 || int64_t(firstPage) + count > header_.PageCount)
    return Fail(kErrWritePageHeader);
  ForgetCopies(firstPage, count);
  if (!EnsureStreamHolds(firstPage + count - 1)) return Fail(kErrWritePageHeader);
  SlicePagesApart(writeSlices_, headers, data, size_t(count), size_t(PageDataSize()));
  const int64_t bytes = int64_t(count) * header_.PageSize;
  if (stream_->WriteVAt(int64_t(firstPage) * header_.PageSize, writeSlices_.data(),
                        writeSlices_.size()) != bytes)
    return Fail(kErrWritePageData);
  lastError_ = kErrNone;
  return true;
}

// The stream must reach the end of the page: page 3 of 4096-byte pages needs 16384 bytes. A
// shorter stream is lengthened, which is refused when read-only; all cached copies are dropped
// before the size changes.
bool TPageFileManager::EnsureStreamHolds(int32_t pageNo) {
  const int64_t end = (int64_t(pageNo) + 1) * header_.PageSize;
  if (stream_->Size() >= end) return true;
  if (readOnly_) return false;
  ForgetAllCopies();
  return stream_->SetSize(end);
}

// Extends the stream and PageCount by n pages without saving the header, which callers save later.
// PageCount changes only after the stream reports exactly the new size, and a count past the
// largest signed 32-bit value is refused.
bool TPageFileManager::GrowPages(int32_t n) {
  if (n <= 0) return true;
  if (readOnly_ || int64_t(header_.PageCount) + n > std::numeric_limits<int32_t>::max())
    return false;
  const int64_t target = (int64_t(header_.PageCount) + n) * header_.PageSize;
  ForgetAllCopies();
  if (!stream_->SetSize(target) || stream_->Size() != target) return false;
  header_.PageCount += n;
  return true;
}

// Grows and saves the header; when saving fails PageCount returns to its old value, while the
// stream keeps its new size.
bool TPageFileManager::AddPages(int32_t n) {
  const int32_t before = header_.PageCount;
  if (!GrowPages(n)) return false;
  if (!SaveHeader()) {
    header_.PageCount = before;
    return false;
  }
  return true;
}

// Shortens the stream to pages whole pages, e.g. 10 pages of 4096 bytes leave 40960 bytes; the
// header's PageCount is not changed, and EnsureStreamHolds lengthens the stream again when a later
// write goes past its end.
bool TPageFileManager::CutStream(int32_t pages) {
  if (readOnly_) return false;
  ForgetAllCopies();
  return stream_->SetSize(int64_t(pages) * header_.PageSize);
}

void TPageFileManager::Flush() {
  // A read-only container has nothing of its own to bring to the disk.
  if (!readOnly_) stream_->Flush();
}

// ---- Free space --------------------------------------------------------------------------------------

TFreeSpaceManager::TFreeSpaceManager(TPageFileManager& pfm) : pfm_(pfm) {
  // Takes geometry and extent layout from the header LoadHeader has checked. With the first extent
  // at page 1, 8 pages per extent and PageCount 17 there are 2 extents; the map pages must cover
  // all of them, and the maps are read before the bits past the page area are corrected and the
  // free and mixed extents counted.
  const TVSFSHeader& h = pfm_.Header();
  geo_.Compute(pfm_.PageDataSize(), h.ExtentPageCount);
  first_ = h.FirstExtentPage;
  extentPages_ = h.ExtentPageCount;
  extentCount_ = (h.PageCount - first_) / extentPages_;
  if (int64_t(h.PFSPageCount) * geo_.xp < extentCount_) throw EVSFSError(vsfs_msg::kPfsTooFew);
  if (int64_t(h.GAMPageCount) * geo_.xg < extentCount_) throw EVSFSError(vsfs_msg::kGamTooFew);
  LoadPFS();
  LoadGAM();
  // An allocation that grows the page area writes its maps before the header with the new page
  // count; when the header never followed, the maps show extents beyond the page area as taken.
  // Those extents do not exist yet: they read as wholly free, as the maps of a new range start.
  for (int64_t x = extentCount_; x < int64_t(gam_.size()) * 8; ++x) {
    SetBit(gam_, x, true);
    SetBit(sgam_, x, false);
  }
  for (int64_t r = int64_t(extentCount_) * extentPages_; r < int64_t(pfs_.size()) * 8; ++r)
    SetBit(pfs_, r, true);
  // The counters start from the corrected bits; TakeFromExtent, AddExtents and FreePages keep them
  // in step with the bits afterwards.
  for (int32_t x = 0; x < extentCount_; ++x) {
    if (GamBit(x)) ++freeExtents_;
    if (SgamBit(x)) ++mixedExtents_;
  }
}

// Map pages are found by position from the first extent: a PFS page starts each span of xp
// extents, and a GAM page and its SGAM page sit at offsets 1 and 2 of each span of xg extents,
// counted only for maps that exist. With the first extent at page 1 and a PFS span of 32000 pages:
// pages 1, 2 and 3, then page 32001 as the next PFS page.
bool TFreeSpaceManager::IsSystemPage(int32_t page) const {
  if (page < first_) return true;
  const int64_t r = page - first_;
  const int64_t pfsSpan = int64_t(geo_.xp) * extentPages_;
  const int64_t gamSpan = int64_t(geo_.xg) * extentPages_;
  if (r % pfsSpan == 0 && r / pfsSpan < int64_t(pfsPages_.size())) return true;
  const int64_t inGam = r % gamSpan;
  return (inGam == 1 || inGam == 2) && r / gamSpan < int64_t(gamPages_.size());
}

// A page outside the bitmap counts as not free, including page 0 and pages before the first
// extent.
bool TFreeSpaceManager::PageIsFree(int32_t page) const {
  const int64_t r = int64_t(page) - first_;
  if (r < 0 || r >= int64_t(pfs_.size()) * 8) return false;
  return GetBit(pfs_, r);
}

// PFS page k sits at first_ plus k PFS spans; the bits of all PFS pages are read one after another
// into pfs_, so bit r stands for page first_ + r. The pages are read with no key.
void TFreeSpaceManager::LoadPFS() {
  const TVSFSHeader& h = pfm_.Header();
  const int64_t span = int64_t(geo_.xp) * extentPages_;
  // Every PFS page must lie inside the page area before its bitmap is sized.
  if (h.PFSPageCount > 0 && first_ + int64_t(h.PFSPageCount - 1) * span >= h.PageCount)
    throw EVSFSError(WithNumber(vsfs_msg::kLoadPfs, first_ + int64_t(h.PFSPageCount - 1) * span));
  pfs_.assign(size_t(h.PFSPageCount) * size_t(geo_.pfsBytes), 0);
  pfsPages_.clear();
  for (int32_t k = 0; k < h.PFSPageCount; ++k) {
    const int32_t page = int32_t(first_ + k * span);
    TPageHeader ph;
    if (!pfm_.ReadPage(ph, &pfs_[size_t(k) * size_t(geo_.pfsBytes)], page, false, nullptr,
                       geo_.pfsBytes))
      throw EVSFSError(WithNumber(vsfs_msg::kLoadPfs, page));
    pfsPages_.push_back(page);
  }
  // Nothing needs saving right after a load.
  pfsChanged_.assign(pfsPages_.size(), false);
}

// GAM page j sits one page after the PFS page that starts GAM span j, and its SGAM page right
// after it; both bitmaps hold one bit per extent. The range check covers the SGAM page, the last
// of the three.
void TFreeSpaceManager::LoadGAM() {
  const TVSFSHeader& h = pfm_.Header();
  const int64_t span = int64_t(geo_.xg) * extentPages_;
  if (h.GAMPageCount > 0 && first_ + 2 + int64_t(h.GAMPageCount - 1) * span >= h.PageCount)
    throw EVSFSError(WithNumber(vsfs_msg::kLoadGam, first_ + 1 + int64_t(h.GAMPageCount - 1) * span));
  gam_.assign(size_t(h.GAMPageCount) * size_t(geo_.gamBytes), 0);
  sgam_.assign(gam_.size(), 0);
  gamPages_.clear();
  for (int32_t j = 0; j < h.GAMPageCount; ++j) {
    const int32_t page = int32_t(first_ + 1 + j * span);
    const size_t at = size_t(j) * size_t(geo_.gamBytes);
    TPageHeader ph;
    if (!pfm_.ReadPage(ph, &gam_[at], page, false, nullptr, geo_.gamBytes))
      throw EVSFSError(WithNumber(vsfs_msg::kLoadGam, page));
    if (!pfm_.ReadPage(ph, &sgam_[at], page + 1, false, nullptr, geo_.gamBytes))
      throw EVSFSError(WithNumber(vsfs_msg::kLoadSgam, page));
    gamPages_.push_back(page);
  }
  gamChanged_.assign(gamPages_.size(), false);
}

// Writes only the PFS pages marked changed; each flag clears after its own write, so when a write
// throws the pages not yet written stay marked.
void TFreeSpaceManager::SavePFS() {
  if (pfsChanged_.size() != pfsPages_.size()) throw EVSFSError(vsfs_msg::kSavePfsCount);
  for (size_t k = 0; k < pfsPages_.size(); ++k) {
    if (!pfsChanged_[k]) continue;
    TPageHeader ph;
    ph.PageType = kPagePFS;
    if (!pfm_.WritePage(ph, &pfs_[k * size_t(geo_.pfsBytes)], pfsPages_[k], nullptr, geo_.pfsBytes))
      throw EVSFSError(WithNumber(vsfs_msg::kSavePfs, pfsPages_[k]));
    pfsChanged_[k] = false;
  }
}

// For each changed range writes the GAM page and then its SGAM page, the next page, and clears the
// flag once both are written.
void TFreeSpaceManager::SaveGAM() {
  if (gamChanged_.size() != gamPages_.size()) throw EVSFSError(vsfs_msg::kSaveGamCount);
  for (size_t j = 0; j < gamPages_.size(); ++j) {
    if (!gamChanged_[j]) continue;
    const size_t at = j * size_t(geo_.gamBytes);
    TPageHeader ph;
    ph.PageType = kPageGAM;
    if (!pfm_.WritePage(ph, &gam_[at], gamPages_[j], nullptr, geo_.gamBytes))
      throw EVSFSError(WithNumber(vsfs_msg::kSaveGam, gamPages_[j]));
    TPageHeader sh;
    sh.PageType = kPageSGAM;
    if (!pfm_.WritePage(sh, &sgam_[at], gamPages_[j] + 1, nullptr, geo_.gamBytes))
      throw EVSFSError(WithNumber(vsfs_msg::kSaveSgam, gamPages_[j]));
    gamChanged_[j] = false;
  }
}

// Takes free pages of extent x in page order until result holds count entries in all, counting
// pages already there. Taking the extent's first page ends its wholly free state: a whole
// allocation clears its mixed bit as the extent goes to one caller, otherwise the extent becomes
// mixed; taking its last page marks it full. Example, 8 pages, count 3, free extent, not whole:
// pages 0 to 2 go, GAM bit cleared, SGAM bit set, one more mixed extent.
void TFreeSpaceManager::TakeFromExtent(int32_t x, int32_t count, std::vector<int32_t>& result,
                                       bool whole) {
  const int64_t a = int64_t(x) * extentPages_;
  const int64_t last = a + extentPages_ - 1;
  for (int64_t r = a; r <= last && int32_t(result.size()) < count; ++r) {
    if (!GetBit(pfs_, r)) continue;
    SetBit(pfs_, r, false);
    // The PFS page holding bit r is r divided by the pages one PFS page covers.
    pfsChanged_[size_t(r / (int64_t(geo_.xp) * extentPages_))] = true;
    result.push_back(int32_t(r + first_));
    // The counters follow the bits exactly, so that they agree with what a reload would count.
    if (r == a) {
      if (GamBit(x) && freeExtents_ > 0) --freeExtents_;
      SetBit(gam_, x, false);
      if (whole) {
        if (SgamBit(x)) --mixedExtents_;
        SetBit(sgam_, x, false);
      } else {
        if (!SgamBit(x)) ++mixedExtents_;
        SetBit(sgam_, x, true);
      }
      gamChanged_[size_t(x / geo_.xg)] = true;
    }
    if (r == last) {
      if (SgamBit(x)) --mixedExtents_;
      if (GamBit(x) && freeExtents_ > 0) --freeExtents_;
      SetBit(gam_, x, false);
      SetBit(sgam_, x, false);
      gamChanged_[size_t(x / geo_.xg)] = true;
    }
  }
}

// Appends extents after the last one until the new free pages reach pagesWanted and returns how
// many were added; the caller must then add them to the page area with GrowPages. Ordinary extents
// already read free: the constructor sets every bit past the page area free and new bitmap bytes
// start at 0xFF. An extent that begins a new PFS or GAM range loses its first pages to the new map
// pages.
int32_t TFreeSpaceManager::AddExtents(int32_t pagesWanted, bool whole) {
  TVSFSHeader& h = pfm_.Header();
  const int32_t x0 = extentCount_;
  int64_t made = 0;
  int32_t k = 0;
  // The page area cannot pass the largest signed 32-bit page number.
  const int64_t maxExtents = (int64_t(std::numeric_limits<int32_t>::max()) - first_) / extentPages_;
  while (made < pagesWanted) {
    const int64_t ext = int64_t(x0) + k;
    const bool newPfs = ext == int64_t(geo_.xp) * h.PFSPageCount;
    const bool newGam = ext == int64_t(geo_.xg) * h.GAMPageCount;
    if (!newPfs && !newGam) {
      // Stops before passing the page-number limit; extents made so far are kept.
      if (ext + 1 > maxExtents) break;
      made += extentPages_;
      ++freeExtents_;
      ++k;
      continue;
    }
    // A new GAM range also begins a PFS range, so it needs three map pages (PFS, GAM, SGAM)
    // against one for a PFS range alone, held in g extents: with 2 pages per extent three map
    // pages take 2 extents, with 8 they take 1.
    const int32_t f = newGam ? 3 : 1;
    const int32_t g = int32_t(CeilDiv(f, extentPages_));
    if (ext + g > maxExtents) break;
    // A new PFS range: its page is the first page of the extent; its bits start all free.
    ++h.PFSPageCount;
    pfs_.resize(pfs_.size() + size_t(geo_.pfsBytes), 0xFF);
    const int32_t pfsPage =
        pfsPages_.empty() ? first_ : int32_t(pfsPages_.back() + int64_t(geo_.xp) * extentPages_);
    pfsPages_.push_back(pfsPage);
    pfsChanged_.push_back(true);
    const int64_t c = ext * extentPages_;
    SetBit(pfs_, c, false);
    if (newGam) {
      ++h.GAMPageCount;
      gam_.resize(gam_.size() + size_t(geo_.gamBytes), 0xFF);
      sgam_.resize(sgam_.size() + size_t(geo_.gamBytes), 0);
      SetBit(pfs_, c + 1, false);
      SetBit(pfs_, c + 2, false);
      const int32_t gamPage = gamPages_.empty()
                                  ? first_ + 1
                                  : int32_t(gamPages_.back() + int64_t(geo_.xg) * extentPages_);
      gamPages_.push_back(gamPage);
      gamChanged_.push_back(true);
    }
    // Extents filled wholly by map pages are marked full.
    for (int32_t i = 0; i < g - 1; ++i) {
      SetBit(gam_, ext + i, false);
      SetBit(sgam_, ext + i, false);
      gamChanged_[size_t((ext + i) / geo_.xg)] = true;
    }
    const int64_t lastExt = ext + g - 1;
    SetBit(gam_, lastExt, false);
    // When the map pages end inside the last extent it becomes mixed: with 8 pages per extent and
    // 3 map pages, 5 pages stay free and count towards pagesWanted only for a not-whole request,
    // as a whole request cannot use a mixed extent.
    if (f % extentPages_ > 0) {
      SetBit(sgam_, lastExt, true);
      ++mixedExtents_;
      if (!whole) made += extentPages_ - f % extentPages_;
    } else {
      SetBit(sgam_, lastExt, false);
    }
    // The GAM page is written whenever one of its bits changed, also when only a PFS range began.
    gamChanged_[size_t(lastExt / geo_.xg)] = true;
    k += g;
  }
  extentCount_ = x0 + k;
  return k;
}

// Fills result with count free pages. Tries the hint's extent, then scans all extents from the
// start when the counters show a free or, for a partial request, a mixed extent, and finally
// appends extents and grows the page area. In the scan whole requests take only wholly free
// extents; the hint's extent is tried either way. A read-only container gets false.
bool TFreeSpaceManager::GetPages(int32_t count, int32_t hintPage, std::vector<int32_t>& result,
                                 bool wholeExtents) {
  result.clear();
  if (count <= 0) return true;
  if (pfm_.ReadOnly()) return false;
  auto isShort = [&] { return int32_t(result.size()) < count; };
  if (hintPage >= first_) {
    // The hint's extent index: hint page 20 with the first extent at page 1 and 8 pages per extent
    // gives (20 - 1) / 8 = 2; a hint past the last extent is ignored.
    const int64_t xh = (int64_t(hintPage) - first_) / extentPages_;
    if (xh < extentCount_) TakeFromExtent(int32_t(xh), count, result, wholeExtents);
  }
  if (isShort() && ((wholeExtents && freeExtents_ > 0) ||
                    (!wholeExtents && (freeExtents_ > 0 || mixedExtents_ > 0)))) {
    for (int32_t x = 0; x < extentCount_ && isShort(); ++x)
      if (GamBit(x) || (SgamBit(x) && !wholeExtents)) TakeFromExtent(x, count, result, wholeExtents);
  }
  bool grew = false;
  if (isShort()) {
    const int32_t x0 = extentCount_;
    const int32_t appended = AddExtents(count - int32_t(result.size()), wholeExtents);
    if (appended == 0) {
      // Only the page-number limit stops AddExtents: the container is full.
      if (int64_t(pfm_.Header().PageCount) + extentPages_ > std::numeric_limits<int32_t>::max())
        return false;
      throw EVSFSError(vsfs_msg::kNoExtentsAppended);
    }
    if (!pfm_.GrowPages(extentPages_ * appended)) return false;
    grew = true;
    for (int32_t x = x0; x < extentCount_ && isShort(); ++x)
      if (GamBit(x) || (SgamBit(x) && !wholeExtents)) TakeFromExtent(x, count, result, wholeExtents);
    // Appended extents that still cannot supply the rest raise instead of reporting a full
    // container.
    if (isShort()) throw EVSFSError(vsfs_msg::kTooFewPagesAppended);
  }
  // The page area is grown, when needed, to reach the highest page handed out.
  const int32_t highest = *std::max_element(result.begin(), result.end());
  if (highest >= pfm_.Header().PageCount) {
    if (!pfm_.GrowPages(highest + 1 - pfm_.Header().PageCount)) return false;
    grew = true;
  }
  // Extent bits first, then the page bits: an interrupted save never shows an extent as wholly free
  // while pages in it are taken.
  SaveGAM();
  SavePFS();
  // The header is saved only when the page count changed, since GrowPages left it unsaved.
  if (grew && !pfm_.SaveHeader()) return false;
  return true;
}

// Marks the given pages free, frees extents that become wholly free and saves the maps. Duplicates
// and pages outside the area, before the first extent or holding maps are skipped. When the freed
// pages are the topmost pages in use the stream is cut below them; a read-only container or an
// empty list changes nothing.
void TFreeSpaceManager::FreePages(const std::vector<int32_t>& pages) {
  if (pages.empty() || pfm_.ReadOnly()) return;
  const int32_t pageCount = pfm_.Header().PageCount;
  int32_t u = 0;
  // u is the highest page still in use before this release, found by scanning down from the last
  // page.
  for (int32_t n = pageCount - 1; n >= first_; --n)
    if (!PageIsFree(n)) {
      u = n;
      break;
    }
  std::vector<int32_t> sorted = pages;
  std::sort(sorted.begin(), sorted.end(), std::greater<int32_t>());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // b follows the freed pages down from the top: with u = 100, freeing 100 and 99 gives b = 98 and
  // the stream keeps pages up to 98; freeing 100 and 98 leaves b = 99, as 99 stays in use.
  int32_t b = u;
  std::set<int32_t> extents;
  for (int32_t n : sorted) {
    if (n >= b) b = n - 1;
    // Pages outside the area and the map pages themselves are never released.
    if (n >= pageCount || n < first_ || IsSystemPage(n)) continue;
    const int64_t r = n - first_;
    if (r >= int64_t(pfs_.size()) * 8) continue;
    SetBit(pfs_, r, true);
    extents.insert(int32_t(r / extentPages_));
    pfsChanged_[size_t(r / (int64_t(geo_.xp) * extentPages_))] = true;
  }
  // An extent whose pages are now all free becomes wholly free: GAM bit set, SGAM bit cleared,
  // with the counters following.
  for (int32_t x : extents) {
    bool allFree = true;
    for (int64_t r = int64_t(x) * extentPages_; r < int64_t(x + 1) * extentPages_; ++r)
      if (!GetBit(pfs_, r)) {
        allFree = false;
        break;
      }
    if (!allFree) continue;
    if (SgamBit(x)) --mixedExtents_;
    if (!GamBit(x)) ++freeExtents_;
    SetBit(gam_, x, true);
    SetBit(sgam_, x, false);
    gamChanged_[size_t(x / geo_.xg)] = true;
  }
  // Page bits first, then the extent bits (the reverse of allocation), for the same reason.
  SavePFS();
  SaveGAM();
  if (b < u) pfm_.CutStream(b + 1);
}

// ---- Directory array -------------------------------------------------------------------------------

int CompareNames(const std::string& a, const std::string& b) { return CollateCompareIgnoreCase(a, b); }

// Orders by name ignoring case, then by parent, then by index, so no two entries compare equal and
// lower_bound finds the exact position of an index; the same name may stand under different
// parents.
bool TDIRArray::NameLess(int32_t a, int32_t b) const {
  const TDirEntry& x = items_[size_t(a)];
  const TDirEntry& y = items_[size_t(b)];
  int c = CompareNames(x.FileName, y.FileName);
  if (c != 0) return c < 0;
  if (x.ParentID != y.ParentID) return x.ParentID < y.ParentID;
  return a < b;
}

// Orders by parent and then by index, so each parent's children lie together.
bool TDIRArray::ParentLess(int32_t a, int32_t b) const {
  const TDirEntry& x = items_[size_t(a)];
  const TDirEntry& y = items_[size_t(b)];
  if (x.ParentID != y.ParentID) return x.ParentID < y.ParentID;
  return a < b;
}

// Bounds-checked access; deleted slots are returned like any other.
const TDirEntry& TDIRArray::ReadItem(int32_t n) const {
  if (n < 0 || n >= ItemCount()) throw EVSFSError(WithNumber(vsfs_msg::kDirReadItem, n));
  return items_[size_t(n)];
}

// items_[n] must already hold the entry, as the comparators read it; the index then goes into both
// sorted lists.
void TDIRArray::Insert(int32_t n) {
  auto pos = std::lower_bound(byName_.begin(), byName_.end(), n,
                              [this](int32_t a, int32_t b) { return NameLess(a, b); });
  byName_.insert(pos, n);
  auto ppos = std::lower_bound(byParent_.begin(), byParent_.end(), n,
                               [this](int32_t a, int32_t b) { return ParentLess(a, b); });
  byParent_.insert(ppos, n);
}

// Must run while items_[n] still holds the entry being removed, since the search compares by its
// stored name and parent; an index not found where that search leads means the indexes disagree
// with items_, and an error is raised.
void TDIRArray::Remove(int32_t n, const TDirEntry& old) {
  auto pos = std::lower_bound(byName_.begin(), byName_.end(), n,
                              [this](int32_t a, int32_t b) { return NameLess(a, b); });
  if (pos == byName_.end() || *pos != n)
    throw EVSFSError(std::string(vsfs_msg::kDirOldNamePos) + std::to_string(pos - byName_.begin()) +
                     vsfs_msg::kDirItemCountPart + std::to_string(ItemCount()) +
                     vsfs_msg::kDirFileNamePart + "\"" + old.FileName + "\"");
  auto ppos = std::lower_bound(byParent_.begin(), byParent_.end(), n,
                               [this](int32_t a, int32_t b) { return ParentLess(a, b); });
  if (ppos == byParent_.end() || *ppos != n)
    throw EVSFSError(std::string(vsfs_msg::kDirOldParentPos) +
                     std::to_string(ppos - byParent_.begin()) + vsfs_msg::kDirItemCountPart +
                     std::to_string(ItemCount()) + vsfs_msg::kDirParentIdPart +
                     std::to_string(old.ParentID));
  byName_.erase(pos);
  byParent_.erase(ppos);
}

// Entries keep the position of their slot in the directory pages; a deleted one stays in items_
// but only in deleted_, so Find and Children never return it.
void TDIRArray::AddItem(const TDirEntry& entry) {
  const int32_t n = ItemCount();
  items_.push_back(entry);
  openCounts_.push_back(0);
  if (entry.Deleted)
    deleted_.insert(n);
  else
    Insert(n);
}

// Takes the old entry out of the indexes by its old contents before overwriting, then files the
// new one by its new name and parent, or marks it deleted.
void TDIRArray::UpdateItem(int32_t n, const TDirEntry& entry) {
  if (n < 0 || n >= ItemCount()) throw EVSFSError(WithNumber(vsfs_msg::kDirUpdateItem, n));
  const TDirEntry old = items_[size_t(n)];
  if (!old.Deleted) Remove(n, old);
  items_[size_t(n)] = entry;
  if (entry.Deleted) {
    deleted_.insert(n);
  } else {
    deleted_.erase(n);
    Insert(n);
  }
}

// Only reserves room for newSize entries; the count itself is unchanged and asking for less than
// it raises.
void TDIRArray::SetSize(int32_t newSize) {
  if (newSize < ItemCount())
    throw EVSFSError(std::string(vsfs_msg::kDirSetSize) + std::to_string(newSize) +
                     vsfs_msg::kDirSetSizeCountPart + std::to_string(ItemCount()));
  items_.reserve(size_t(newSize));
  openCounts_.reserve(size_t(newSize));
}

void TDIRArray::Clear() {
  items_.clear();
  openCounts_.clear();
  byName_.clear();
  byParent_.clear();
  deleted_.clear();
}

// Finds the first indexed entry not ordered before name under parent and accepts it only when both
// match; returns its index or -1, and deleted entries are never found.
int32_t TDIRArray::Find(int32_t parent, const std::string& name) const {
  auto pos = std::lower_bound(byName_.begin(), byName_.end(), 0, [&](int32_t a, int) {
    const TDirEntry& x = items_[size_t(a)];
    int c = CompareNames(x.FileName, name);
    if (c != 0) return c < 0;
    return x.ParentID < parent;
  });
  if (pos == byName_.end()) return -1;
  const TDirEntry& x = items_[size_t(*pos)];
  if (x.ParentID != parent || CompareNames(x.FileName, name) != 0) return -1;
  return *pos;
}

// Indexes of the live entries whose parent is parent, in index order; -1 lists the root's entries.
std::vector<int32_t> TDIRArray::Children(int32_t parent) const {
  auto from = std::lower_bound(byParent_.begin(), byParent_.end(), 0, [&](int32_t a, int) {
    return items_[size_t(a)].ParentID < parent;
  });
  std::vector<int32_t> out;
  for (auto it = from; it != byParent_.end() && items_[size_t(*it)].ParentID == parent; ++it)
    out.push_back(*it);
  return out;
}

// ---- Directory manager ----------------------------------------------------------------------------

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// An empty key text stands for no key, so pages are read and written without one.
const std::string* KeyOrNull(const std::string& key) { return key.empty() ? nullptr : &key; }

}  // namespace

// perPage_ is at least 1 even when a page's data is smaller than one entry.
TDIRManager::TDIRManager(TPageFileManager& pfm, TFreeSpaceManager& fsm)
    : pfm_(pfm), fsm_(fsm), perPage_(std::max(1, pfm.PageDataSize() / kDirEntrySize)) {}

// Follows the chain of directory pages from FirstDirPage through each NextPage, reading
// DirPageCount pages and filling slots up to DirItemCount. A page outside the page area, a map
// page or a page already seen ends the load with an error after the header's counts are cut back
// in memory.
void TDIRManager::Load() {
  TVSFSHeader& h = pfm_.Header();
  items_.Clear();
  dirPages_.clear();
  items_.SetSize(h.DirItemCount);
  std::vector<uint8_t> buf(size_t(perPage_) * kDirEntrySize);
  std::set<int32_t> seen;
  int32_t page = h.FirstDirPage;
  for (int32_t i = 0; i < h.DirPageCount; ++i) {
    TPageHeader ph;
    const bool usable = page >= 1 && page < h.PageCount && !seen.count(page) &&
                        !fsm_.IsSystemPage(page);
    if (!usable || !pfm_.ReadPage(ph, buf.data(), page, false, KeyOrNull(pfm_.KeyText()),
                                  perPage_ * kDirEntrySize)) {
      h.DirPageCount = std::max(i - 1, 0);
      h.DirItemCount = std::min(h.DirItemCount, h.DirPageCount * perPage_);
      throw EVSFSError(WithNumber(vsfs_msg::kDirLoad, page));
    }
    seen.insert(page);
    dirPages_.push_back(page);
    for (int32_t s = 0; s < perPage_; ++s) {
      // The last page may be partly filled; its slots past DirItemCount are not read.
      if (int64_t(i) * perPage_ + s >= h.DirItemCount) break;
      TDirEntry e;
      e.Decode(&buf[size_t(s) * kDirEntrySize]);
      items_.AddItem(e);
    }
    page = ph.NextPage;
  }
}

// Rewrites the whole directory page holding item n from the entries in memory, zeroing slots past
// the item count. readHeaderFirst reads the stored header so its NextPage link survives; without
// it the page gets a fresh header. The page is stamped with the container's encryption type and
// the XOR checksum.
void TDIRManager::WritePageOf(int32_t n, bool readHeaderFirst, const char* loadMessage,
                              const char* saveMessage) {
  const int32_t index = n / perPage_;
  const int32_t pageNo = dirPages_[size_t(index)];
  const std::string* key = KeyOrNull(pfm_.KeyText());
  TPageHeader ph;
  if (readHeaderFirst && !pfm_.ReadPage(ph, nullptr, pageNo, false, key, 0))
    throw EVSFSError(WithNumber(loadMessage, pageNo));
  ph.PageType = kPageDirectory;
  ph.EncryptionType = pfm_.Header().EncryptionType;
  ph.ChecksumType = kChecksumXor;
  std::vector<uint8_t> buf(size_t(perPage_) * kDirEntrySize, 0);
  for (int32_t s = 0; s < perPage_; ++s) {
    const int32_t item = index * perPage_ + s;
    if (item >= items_.ItemCount()) break;
    items_.ReadItem(item).Encode(&buf[size_t(s) * kDirEntrySize]);
  }
  if (!pfm_.WritePage(ph, buf.data(), pageNo, key, perPage_ * kDirEntrySize))
    throw EVSFSError(WithNumber(saveMessage, pageNo));
}

// Reuses the first deleted slot when there is one; otherwise appends, first adding and linking a
// new directory page when every page is full. Returns false with kErrNoSpace when no page can be
// had; write errors raise.
bool TDIRManager::AddItem(const TDirEntry& entry, int32_t* itemNo) {
  const int32_t free = items_.FirstDeleted();
  if (free >= 0) {
    WriteItem(free, entry);
    if (itemNo) *itemNo = free;
    return true;
  }
  TVSFSHeader& h = pfm_.Header();
  if (int64_t(h.DirItemCount) >= int64_t(h.DirPageCount) * perPage_) {
    const int32_t hint = dirPages_.empty() ? h.FirstExtentPage : dirPages_.back();
    std::vector<int32_t> pages;
    // The new page is sought next to the last directory page, and past the directory threshold it
    // is taken as a whole extent.
    if (!fsm_.GetPages(1, hint, pages, h.DirPageCount > DirectoryThreshold())) {
      lastError_ = kErrNoSpace;
      return false;
    }
    const int32_t newPage = pages[0];
    if (!dirPages_.empty()) {
      const int32_t last = dirPages_.back();
      TPageHeader ph;
      const std::string* key = KeyOrNull(pfm_.KeyText());
      if (!pfm_.ReadPage(ph, nullptr, last, false, key, 0))
        throw EVSFSError(WithNumber(vsfs_msg::kDirAddLoadLast, last));
      ph.NextPage = newPage;
      // Only the last page's header is rewritten, with length 0, so its entries and their checksum
      // stay.
      if (!pfm_.WritePage(ph, nullptr, last, key, 0))
        throw EVSFSError(WithNumber(vsfs_msg::kDirAddSaveLast, last));
    } else {
      h.FirstDirPage = newPage;
    }
    dirPages_.push_back(newPage);
    ++h.DirPageCount;
  }
  const int32_t n = h.DirItemCount;
  ++h.DirItemCount;
  items_.AddItem(entry);
  // An item in the first slot of a page skips reading the header, as on a page just added: with 10
  // entries per page item 20 skips it, item 21 reads it first.
  WritePageOf(n, n % perPage_ != 0, vsfs_msg::kDirAddLoad, vsfs_msg::kDirAddSave);
  pfm_.SaveHeaderOrRaise();
  lastError_ = kErrNone;
  if (itemNo) *itemNo = n;
  return true;
}

void TDIRManager::WriteItem(int32_t n, const TDirEntry& entry) {
  items_.UpdateItem(n, entry);
  // A deleted entry is no longer open anywhere.
  if (entry.Deleted) items_.SetOpenCount(n, 0);
  WritePageOf(n, true, vsfs_msg::kDirWriteLoad, vsfs_msg::kDirWriteSave);
}

// Walks the path from the root one component at a time and returns the entry's index, -1 for the
// root, or kErrInvalidPath or kErrPathNotFound. Example: \a\..\b finds a, goes back to the root
// and finds b there; an empty component, as in a//b, is invalid.
int32_t TDIRManager::Resolve(const std::string& path) const {
  if (path.empty()) return kErrInvalidPath;
  size_t i = 0;
  if (IsSeparator(path[0])) i = 1;  // the leading separator names the root
  int32_t current = -1;
  while (i < path.size()) {
    size_t end = i;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::string component = path.substr(i, end - i);
    if (component.empty()) return kErrInvalidPath;
    if (component == "..") {
      // The root is its own parent.
      if (current != -1) {
        if (current < 0 || current >= items_.ItemCount()) return kErrPathNotFound;
        current = items_.ReadItem(current).ParentID;
        if (current < -1 || current >= items_.ItemCount()) return kErrPathNotFound;
      }
    } else {
      // Names are stored cut to kMaxNameLength, so a longer component is cut the same way before
      // the lookup.
      if (component.size() > size_t(kMaxNameLength)) component.resize(kMaxNameLength);
      current = items_.Find(current, component);
      if (current < 0) return kErrPathNotFound;
    }
    i = end + 1;  // a trailing separator ends the walk
  }
  return current;
}

// Splits at the last separator: the part after it is the name, cut to kMaxNameLength, and the part
// before is resolved as the parent, which must be a directory. No separator, or one only at the
// start, gives the root (-1). Example: \docs\a.txt gives name a.txt and the index of docs.
int32_t TDIRManager::ResolveParent(const std::string& path, std::string& name) const {
  size_t end = path.size();
  size_t sep = std::string::npos;
  for (size_t i = end; i > 0; --i)
    if (IsSeparator(path[i - 1])) {
      sep = i - 1;
      break;
    }
  name = sep == std::string::npos ? path : path.substr(sep + 1);
  if (name.size() > size_t(kMaxNameLength)) name.resize(kMaxNameLength);
  if (sep == std::string::npos || sep == 0) return -1;
  if (IsSeparator(path[sep - 1])) return kErrInvalidPath;  // an empty component before the name
  int32_t parent = Resolve(path.substr(0, sep));
  if (parent >= 0 && !items_.ReadItem(parent).IsDirectory) return kErrPathNotFound;
  return parent;
}

// Refuses an unresolved parent, an empty name such as a trailing separator leaves, . and .., and a
// name that already exists under the parent in any letter case.
bool TDIRManager::CreateDir(const std::string& path) {
  std::string name;
  const int32_t parent = ResolveParent(path, name);
  if (parent < -1 || name.empty() || name == "." || name == "..") return false;
  if (items_.Find(parent, name) >= 0) return false;
  TDirEntry e;
  e.FileName = name;
  e.ParentID = parent;
  // A new directory has no map pages, and all three times are the same moment.
  e.FirstMapPageNo = -1;
  e.CreationTime = e.LastWriteTime = e.LastAccessTime = NowAsFileTime();
  e.Attributes = kAttrDirectory;
  e.IsDirectory = 1;
  return AddItem(e);
}

// A lone separator, . and any path resolving to the root count as existing; an error from Resolve
// counts as absent.
bool TDIRManager::DirectoryExists(const std::string& path) const {
  if (path == "\\" || path == "/" || path == ".") return true;
  const int32_t n = Resolve(path);
  if (n == -1) return true;
  return n >= 0 && items_.ReadItem(n).IsDirectory;
}

bool TDIRManager::ForceDirectories(const std::string& rawPath) {
  std::string path = rawPath;
  while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
  if (path.empty() || DirectoryExists(path)) return true;
  size_t sep = std::string::npos;
  for (size_t i = path.size(); i > 0; --i)
    if (IsSeparator(path[i - 1])) {
      sep = i - 1;
      break;
    }
  if (sep != std::string::npos && sep > 0 && !ForceDirectories(path.substr(0, sep)))
    throw EVSFSError(vsfs_msg::kForceDirectories);
  return CreateDir(path);
}

// ---- Page maps ----------------------------------------------------------------------------------------

TUserFilePageMapManager::TUserFilePageMapManager(TPageFileManager& pfm, TFreeSpaceManager& fsm)
    : pfm_(pfm), fsm_(fsm) {}

void TUserFilePageMapManager::Forget(int32_t firstMapPageNo) { cache_.erase(firstMapPageNo); }

// Returns a file's map and data page lists, cached by its first map page; the whole cache is
// emptied once it holds more than kMapCacheLimit files. A miss follows the map chain for as many
// entries as Size needs; every page must lie in the page area and not hold maps, and map pages may
// not repeat. The reference stays valid until the entry is forgotten or a later call empties the
// cache.
const TUserFilePageMapManager::Maps& TUserFilePageMapManager::GetMaps(const TDirEntry& rec) {
  if (rec.FirstMapPageNo == -1) throw EVSFSError(vsfs_msg::kGetMapsNoFirst);
  if (int32_t(cache_.size()) > kMapCacheLimit) cache_.clear();
  auto it = cache_.find(rec.FirstMapPageNo);
  if (it != cache_.end()) return it->second;

  const int32_t p = pfm_.PageDataSize();
  const int32_t k = EntriesPerMapPage();
  const int32_t pageCount = pfm_.Header().PageCount;
  // A size needing more data pages than the page area has is refused before anything is read.
  if (rec.Size < 0 || CeilDiv(rec.Size, p) > pageCount) throw EVSFSError(vsfs_msg::kGetMapsChain);
  const int32_t n = int32_t(CeilDiv(rec.Size, p));
  // Example, 4000 data bytes per page: Size 10000 needs 3 data pages and one map page; Size 0
  // still has its one map page.
  const int32_t mapCount = n == 0 ? 1 : int32_t(CeilDiv(n, k));
  auto usable = [&](int32_t page) { return page >= 1 && page < pageCount && !fsm_.IsSystemPage(page); };
  Maps maps;
  std::vector<uint8_t> buf(static_cast<size_t>(p));
  std::set<int32_t> seen;
  int32_t page = rec.FirstMapPageNo;
  for (int32_t i = 0; i < mapCount; ++i) {
    if (page == -1 || !usable(page) || seen.count(page)) throw EVSFSError(vsfs_msg::kGetMapsChain);
    TPageHeader ph;
    if (!pfm_.ReadPage(ph, buf.data(), page, false, nullptr, p))
      throw EVSFSError(vsfs_msg::kGetMapsRead);
    seen.insert(page);
    maps.mapPages.push_back(page);
    for (int32_t e = 0; e < k && int32_t(maps.dataPages.size()) < n; ++e) {
      const int32_t data = GetI32(&buf[size_t(e) * 4]);
      if (!usable(data)) throw EVSFSError(vsfs_msg::kGetMapsChain);
      maps.dataPages.push_back(data);
    }
    page = ph.NextPage;
  }
  if (maps.mapPages.empty()) throw EVSFSError(vsfs_msg::kGetMapsNoUserMap);
  if (maps.mapPages[0] != rec.FirstMapPageNo) throw EVSFSError(vsfs_msg::kGetMapsFirstMismatch);
  return cache_.emplace(rec.FirstMapPageNo, std::move(maps)).first->second;
}

int32_t TUserFilePageMapManager::DataPageCount(const TDirEntry& rec) {
  if (rec.FirstMapPageNo == -1) return 0;
  return int32_t(GetMaps(rec).dataPages.size());
}

// Rewrites map pages from fromMapPage to the end, each with its share of k entries zero-padded and
// linked to the next, the last with -1; earlier map pages stay as they are.
bool TUserFilePageMapManager::WriteMapPages(const Maps& maps, size_t fromMapPage) {
  const int32_t p = pfm_.PageDataSize();
  const size_t k = size_t(EntriesPerMapPage());
  std::vector<uint8_t> buf(static_cast<size_t>(p));
  for (size_t i = fromMapPage; i < maps.mapPages.size(); ++i) {
    std::fill(buf.begin(), buf.end(), 0);
    for (size_t e = 0; e < k && i * k + e < maps.dataPages.size(); ++e)
      PutI32(&buf[e * 4], maps.dataPages[i * k + e]);
    TPageHeader ph;
    ph.NextPage = i + 1 < maps.mapPages.size() ? maps.mapPages[i + 1] : -1;
    ph.PageType = kPageFileMap;
    if (!pfm_.WritePage(ph, buf.data(), maps.mapPages[i], nullptr, p)) {
      lastError_ = pfm_.LastError();
      return false;
    }
  }
  return true;
}

// Writes pages[from] to pages[to - 1] as pages of zero data with a data-page header through
// WriteRawPages. Runs of consecutive page numbers, at most 256 pages, go in one transfer: pages
// 10, 11, 12 and 20 take two.
bool TUserFilePageMapManager::WriteZeroPages(const std::vector<int32_t>& pages, size_t from,
                                             size_t to) {
  const int32_t s = pfm_.PageSize();
  std::vector<uint8_t> run;
  size_t i = from;
  while (i < to) {
    // One transfer per run of consecutive page numbers, at most 256 pages.
    size_t j = i + 1;
    while (j < to && j - i < 256 && pages[j] == pages[j - 1] + 1) ++j;
    const size_t count = j - i;
    run.assign(count * size_t(s), 0);
    for (size_t q = 0; q < count; ++q) {
      TPageHeader ph;
      ph.PageType = kPageFileData;
      ph.Encode(&run[q * size_t(s)]);  // zero data: checksum 0
    }
    if (!pfm_.WriteRawPages(pages[i], int32_t(count), run.data())) {
      lastError_ = pfm_.LastError();
      return false;
    }
    i = j;
  }
  return true;
}

// Adds count data pages, with new map pages as needed, and updates the cache only after all writes
// succeed; a file without a map gets rec.FirstMapPageNo set, and the caller stores rec. With
// writeEmpty the new pages are written as zeros.
bool TUserFilePageMapManager::AppendPages(TDirEntry& rec, int32_t count, bool writeEmpty) {
  if (count <= 0) throw EVSFSError(vsfs_msg::kAppendPagesCount);
  const int32_t k = EntriesPerMapPage();
  const int32_t e = pfm_.ExtentPageCount();
  Maps maps;
  size_t writeFrom = 0;
  std::vector<int32_t> newMaps;
  const bool fresh = rec.FirstMapPageNo == -1;
  if (fresh) {
    if (!fsm_.GetPages(int32_t(CeilDiv(count, k)), 1, newMaps, false)) {
      lastError_ = kErrNoSpace;
      return false;
    }
    maps.mapPages = newMaps;
  } else {
    maps = GetMaps(rec);
    const int64_t n = int64_t(maps.dataPages.size());
    // Extra map pages for the new total, and the first map page to rewrite, the one holding entry
    // n: with k = 1000, n = 2500 and count 600, 4 map pages are needed against 3, one is added and
    // rewriting starts at map page 2.
    const int64_t extra = CeilDiv(n + count, k) - int64_t(maps.mapPages.size());
    writeFrom = std::min<size_t>(size_t(n / k), maps.mapPages.size() - 1);
    if (extra > 0) {
      if (!fsm_.GetPages(int32_t(extra), maps.mapPages.back() + 1, newMaps, false)) {
        lastError_ = kErrNoSpace;
        return false;
      }
      writeFrom = std::min(writeFrom, maps.mapPages.size() - 1);
      maps.mapPages.insert(maps.mapPages.end(), newMaps.begin(), newMaps.end());
    }
  }
  const size_t oldData = maps.dataPages.size();
  const int32_t hint = maps.dataPages.empty() ? 1 : maps.dataPages.back() + 1;
  std::vector<int32_t> newData;
  // Data pages are taken as whole extents once the file's pages after this append exceed one
  // extent.
  if (!fsm_.GetPages(count, hint, newData, e < int64_t(oldData) + count)) {
    // Nothing refers to the new map pages yet: give them back.
    if (!newMaps.empty()) fsm_.FreePages(newMaps);
    lastError_ = kErrNoSpace;
    return false;
  }
  maps.dataPages.insert(maps.dataPages.end(), newData.begin(), newData.end());
  if (!WriteMapPages(maps, writeFrom) ||
      (writeEmpty && !WriteZeroPages(maps.dataPages, oldData, maps.dataPages.size()))) {
    // After a failed write the disk may no longer match the cache, so the entry is dropped and the
    // next GetMaps reads the chain again.
    if (!fresh) Forget(rec.FirstMapPageNo);
    return false;
  }
  if (fresh) rec.FirstMapPageNo = maps.mapPages[0];
  cache_[rec.FirstMapPageNo] = std::move(maps);
  lastError_ = kErrNone;
  return true;
}

// Drops the last count data pages from the cached maps but frees nothing yet: the dropped pages
// wait in pendingFree_, and when the chain is shortened its new last map page and entries wait for
// CommitRelease to rewrite it. A count above the file's pages is clamped. Example, k = 1000, 2500
// pages, count 1600: 900 remain on map page 0, map pages 1 and 2 are dropped.
void TUserFilePageMapManager::DeletePagesFromEOF(TDirEntry& rec, int32_t count) {
  if (rec.FirstMapPageNo == -1) throw EVSFSError(vsfs_msg::kDeleteNoMap);
  Maps& maps = const_cast<Maps&>(GetMaps(rec));
  const int32_t k = EntriesPerMapPage();
  const int32_t n = int32_t(maps.dataPages.size());
  count = std::clamp(count, 0, n);
  const int32_t keep = n - count;
  const int32_t keepMaps = int32_t(CeilDiv(keep, k));
  pendingFree_.insert(pendingFree_.end(), maps.dataPages.begin() + keep, maps.dataPages.end());
  if (keepMaps < int32_t(maps.mapPages.size()))
    pendingFree_.insert(pendingFree_.end(), maps.mapPages.begin() + keepMaps, maps.mapPages.end());
  // No pages remain: the file loses its map altogether and no map page needs rewriting.
  if (keepMaps == 0) {
    Forget(rec.FirstMapPageNo);
    rec.FirstMapPageNo = -1;
    pendingMapPage_ = -1;
    return;
  }
  maps.dataPages.resize(size_t(keep));
  // When no map page is dropped nothing is rewritten: the last map page still lists the dropped
  // pages, but GetMaps reads only as many entries as the file's Size needs.
  const bool chainCut = keepMaps < int32_t(maps.mapPages.size());
  maps.mapPages.resize(size_t(keepMaps));
  if (chainCut) {
    pendingMapPage_ = maps.mapPages.back();
    pendingMapEntries_.assign(maps.dataPages.begin() + int64_t(keepMaps - 1) * k,
                              maps.dataPages.end());
  }
}

bool TUserFilePageMapManager::CommitRelease() {
  // Taken off the pending state first: a write that raises must not leave the pages pending, or
  // the next release would free them again after they had been handed out anew.
  const int32_t mapPage = pendingMapPage_;
  const std::vector<int32_t> entries = std::move(pendingMapEntries_);
  const std::vector<int32_t> pages = std::move(pendingFree_);
  DropRelease();
  bool ok = true;
  if (mapPage != -1) {
    std::vector<uint8_t> buf(size_t(pfm_.PageDataSize()), 0);
    for (size_t e = 0; e < entries.size(); ++e) PutI32(&buf[e * 4], entries[e]);
    TPageHeader ph;
    ph.NextPage = -1;
    ph.PageType = kPageFileMap;
    ok = pfm_.WritePage(ph, buf.data(), mapPage, nullptr, pfm_.PageDataSize());
    if (!ok) lastError_ = pfm_.LastError();
  }
  // The chain must end before its dropped pages are handed out again.
  if (ok && !pages.empty()) fsm_.FreePages(pages);
  return ok;
}

// Sets the data page count to fit newSize: growing appends pages, shrinking goes through
// DeletePagesFromEOF and needs CommitRelease afterwards. Size 0 on a file that still has a map
// releases that map too.
bool TUserFilePageMapManager::SetFileSize(TDirEntry& rec, bool writeEmpty, int64_t newSize) {
  if (newSize < 0) return false;
  const int64_t need = CeilDiv(newSize, pfm_.PageDataSize());
  if (need > std::numeric_limits<int32_t>::max()) {
    lastError_ = kErrNoSpace;
    return false;
  }
  const int32_t have = DataPageCount(rec);
  if (need > have) return AppendPages(rec, int32_t(need - have), writeEmpty);
  if (need < have || (need == 0 && rec.FirstMapPageNo != -1))
    DeletePagesFromEOF(rec, int32_t(have - need));
  return true;
}

// Lists the data pages covering length bytes from position. For a write, missing pages up to the
// range's end are appended first and firstNew set to the first new index; new pages before the
// range get zeros here, the rest are left to the write. Example, 4000 data bytes per page:
// position 3900 and length 200 cover pages 0 and 1.
bool TUserFilePageMapManager::PagesForRange(TDirEntry& rec, bool forWrite, int64_t length,
                                            int64_t position, std::vector<int32_t>& pages,
                                            int64_t* firstNew) {
  pages.clear();
  if (firstNew) *firstNew = -1;
  if (length <= 0 || position < 0) return true;
  const int32_t p = pfm_.PageDataSize();
  const int64_t firstIdx = position / p;
  int64_t lastIdx = (position + length - 1) / p;
  if (forWrite) {
    const int32_t have = DataPageCount(rec);
    if (lastIdx >= have) {
      if (lastIdx + 1 > std::numeric_limits<int32_t>::max()) {
        lastError_ = kErrNoSpace;
        return false;
      }
      if (!AppendPages(rec, int32_t(lastIdx + 1 - have), false)) return false;
      if (firstNew) *firstNew = have;
      // Pages wholly before the written range get their zeros now; the write fills the others.
      if (firstIdx > have &&
          !WriteZeroPages(GetMaps(rec).dataPages, size_t(have), size_t(firstIdx))) {
        Forget(rec.FirstMapPageNo);
        return false;
      }
    }
  } else if (rec.FirstMapPageNo == -1) {
    return true;
  }
  const Maps& maps = GetMaps(rec);
  // A read past the end gets fewer pages, or none when the range starts beyond the file.
  lastIdx = std::min<int64_t>(lastIdx, int64_t(maps.dataPages.size()) - 1);
  for (int64_t i = firstIdx; i <= lastIdx; ++i) pages.push_back(maps.dataPages[size_t(i)]);
  return true;
}

}  // namespace hf
