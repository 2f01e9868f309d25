/*
 * Keeps a table's blob values as runs of fixed-size blocks in T.bdf, with their headers, free runs
 * and record map held in memory and saved to T.bif as one image. WriteValue turns plain bytes into
 * stored bytes (optional compression, then optional encryption), pads them to whole blocks, takes
 * runs from AllocateRuns and hands the bytes to the write log. ReadValue reverses those steps from
 * T.bdf and checks the result against the stored check text. Runs released by deletes or rewrites
 * wait in heldRuns_ and join freeList_ only after Save has written an image that lists them as
 * free. blobMap_ gives each record the index of its first header; deletes move the last record
 * into the gap, and BuildImage rebuilds both in record order.
 */
#include "vaulttable/VTblBlob.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/ByteOrder.h"
#include "storage/VTblCipher.h"
#include "storage/VTblCompress.h"
#include "storage/VTblFileManage.h"
#include "vaulttable/VTblConst.h"
#include "vaulttable/VTblExcept.h"
#include "vaulttable/VTblRecord.h"

namespace hf {

namespace {

// Byte offsets into T.bdf and the image sizes are held as int32, so every size limit below is
// measured against this bound.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kCheckTextMax = VTblRecordLayout::kCheckTextLength;

// Writing and reading both cut DigestText's result to the length a blob header has room for, so
// the two texts are cut alike.
std::string CheckTextOf(std::span<const uint8_t> plain) {
  std::string text = DigestText(plain.data(), plain.size());
  if (text.size() > size_t(kCheckTextMax)) text.resize(size_t(kCheckTextMax));
  return text;
}

// Builds the size part of a decompression error: the level, the produced size, the expected plain
// size and the stored size, joined by the shared labels.
std::string SizesText(int level, int64_t k, int64_t plain, int64_t stored) {
  return std::to_string(level) + vtbl::kBlobK + std::to_string(k) + vtbl::kBlobTSize +
         std::to_string(plain) + vtbl::kBlobHSize + std::to_string(stored);
}

}  // namespace

// Only the signature bytes are tested; a 9-byte input is always false.
bool IsStreamGraphic(std::span<const uint8_t> bytes) {
  return bytes.size() >= 10 && bytes[0] == 1 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1 &&
         bytes[8] == 'B' && bytes[9] == 'M';
}

// ---- State --------------------------------------------------------------------------------------

void TVaultBLOBStore::Reset(int32_t blobFieldCount, int32_t blockSize, double version) {
  fileHeader_ = TBLOBFileHeader{};
  // A zero or negative block size falls back to the default, so the block arithmetic in
  // AllocateRuns and WriteValue never divides by zero.
  fileHeader_.BlockSize = blockSize > 0 ? blockSize : kDefaultBLOBBlockSize;
  fileHeader_.BlobFieldCount = blobFieldCount;
  fileHeader_.Version = version;
  headers_.clear();
  blobMap_.Clear();
  freeList_.clear();
  heldRuns_.clear();
  recordsMoved_ = false;
  blockCount_ = 0;
}

// Both record and ordinal are checked, though the error names only the record. With Nb = 2 after a
// load, record 3, ordinal 1 maps to 3 * 2 + 1 = 7.
int32_t TVaultBLOBStore::HeaderIndex(int32_t record, int32_t ordinal) const {
  if (record < 0 || record >= blobMap_.Count() || ordinal < 0 ||
      ordinal >= fileHeader_.BlobFieldCount)
    throw EVTblError(vtbl::kBlobRecordRange + std::to_string(record));
  return blobMap_[record] + ordinal;
}

TBLOBHeader& TVaultBLOBStore::Header(int32_t record, int32_t ordinal) {
  return headers_.at(size_t(HeaderIndex(record, ordinal)));
}

const TBLOBHeader& TVaultBLOBStore::Header(int32_t record, int32_t ordinal) const {
  return headers_.at(size_t(HeaderIndex(record, ordinal)));
}

void TVaultBLOBStore::AddBLOBRecord() {
  // The map must hold one entry per record before the new one is added; the new record's headers
  // are appended empty, so its first index is the old list size.
  if (blobMap_.Count() != fileHeader_.RecordCount) throw EVTblError(vtbl::kBlobMapMismatch);
  blobMap_.Add(int32_t(headers_.size()));
  headers_.resize(headers_.size() + size_t(fileHeader_.BlobFieldCount));
  ++fileHeader_.RecordCount;
}

void TVaultBLOBStore::DeleteBLOBRecord(int32_t record) {
  if (record < 0 || record >= blobMap_.Count())
    throw EVTblError(vtbl::kBlobRecordRange + std::to_string(record));
  for (int32_t ordinal = 0; ordinal < fileHeader_.BlobFieldCount; ++ordinal)
    DeleteValue(record, ordinal);
  // The record's headers stay in the list unused until the next save.
  const int32_t last = blobMap_.Count() - 1;
  // Swap-with-last removal: with records 0 to 2, deleting 0 points record 0 at record 2's headers
  // and drops the last map entry, so record 2's values become record 0's.
  if (record != last) blobMap_.Set(record, blobMap_[last]);
  blobMap_.Delete(last);
  fileHeader_.RecordCount = blobMap_.Count();
  recordsMoved_ = true;
}

void TVaultBLOBStore::FreeRuns(TBLOBHeader& header) {
  ReleaseRuns(header.Runs);
  header = TBLOBHeader{};
}

void TVaultBLOBStore::ReleaseRuns(const TaaBLOBPartsArray& runs) {
  // The saved blob information may still name these blocks as a value's: they are free only once
  // the information that no longer names them is saved, and are not handed out before.
  heldRuns_.insert(heldRuns_.end(), runs.begin(), runs.end());
}

void TVaultBLOBStore::DeleteValue(int32_t record, int32_t ordinal) {
  TBLOBHeader& header = Header(record, ordinal);
  // A value without runs has nothing to hold, and its header is left as it is.
  if (!header.Runs.empty()) FreeRuns(header);
}

// Takes from the back of the free list and splits the last run when it is larger than needed. With
// the list ending {10,4},{40,5} and 7 blocks asked, it takes {40,5} whole, then {10,2}, leaving
// {12,2}. Any remainder comes from new blocks at blockCount_. A request of zero or less returns no
// runs.
TaaBLOBPartsArray TVaultBLOBStore::AllocateRuns(int32_t blocks) {
  TaaBLOBPartsArray taken;
  int32_t need = std::max(blocks, 0);
  while (need > 0 && !freeList_.empty()) {
    TaaBLOBPart& last = freeList_.back();
    if (last.BlockCount > need) {
      taken.push_back({last.StartBlock, need});
      last.StartBlock += need;
      last.BlockCount -= need;
      need = 0;
      break;
    }
    taken.push_back(last);
    need -= last.BlockCount;
    freeList_.pop_back();
  }
  if (need > 0) {
    // The new end must stay addressable as an int32 byte offset: with 512-byte blocks that is at
    // most 2147483647 / 512 = 4194303 blocks.
    if (int64_t(blockCount_) + need > kInt32Max / fileHeader_.BlockSize)
      throw EVTblError(vtbl::kBlobFilesFull);
    taken.push_back({blockCount_, need});
    blockCount_ += need;
  }
  // This count excludes held runs; BuildImage later replaces it with the count that includes them.
  fileHeader_.FreeRunCount = int32_t(freeList_.size());
  return taken;
}

// ---- Values -------------------------------------------------------------------------------------

void TVaultBLOBStore::WriteValue(int32_t record, int32_t ordinal, std::span<const uint8_t> plain,
                                 const VTblBLOBCoding& coding, TaaBufferLogArray& log) {
  TBLOBHeader& header = Header(record, ordinal);
  const int level = coding.level;
  // Sizes above half the int32 range are refused before any work, which keeps PlainSize and the
  // int32 casts below in range.
  if (plain.size() > size_t(kInt32Max / 2)) throw EVTblError(vtbl::kBlobFilesFull);
  // The check text comes from the plain bytes, so ReadValue can compare it only after decrypting
  // and decompressing.
  const std::string checkText = CheckTextOf(plain);

  std::vector<uint8_t> stored;
  if (level != 0) {
    bool ok = false;
    try {
      // Both a false return and an exception become EVTblError; the message for a false return
      // carries the level and both sizes.
      ok = aaCompressBuffer(plain.data(), plain.size(), level, stored);
    } catch (const std::exception&) {
      throw EVTblError(vtbl::kBlobCompressException + std::to_string(level) + ".");
    }
    if (!ok)
      throw EVTblError(vtbl::kBlobCompressError + std::to_string(level) + vtbl::kBlobTSize +
                       std::to_string(plain.size()) + vtbl::kBlobHSize +
                       std::to_string(stored.size()));
  } else {
    stored.assign(plain.begin(), plain.end());
  }
  const int32_t storedSize = int32_t(stored.size());

  // Encryption runs in place over the compressed bytes before padding, so StoredSize is the length
  // of the bytes that are encrypted.
  if (coding.encrypted) {
    if (coding.password.empty()) throw EVTblError(vtbl::kWriteBlobNoPassword);
    try {
      TVTblCipher cipher(coding.password);
      cipher.Encode(stored.data(), stored.data(), stored.size());
    } catch (const std::exception&) {
      throw EVTblError(vtbl::kWriteBlobEncoding);
    }
  }

  const int32_t blockSize = fileHeader_.BlockSize;
  // Rounds up: 1000 stored bytes with 512-byte blocks give (1000 + 511) / 512 = 2 blocks, and the
  // buffer is zero-padded to 1024. An empty stored value gives 0 blocks and no runs.
  const int32_t blocks = int32_t((int64_t(storedSize) + blockSize - 1) / blockSize);
  stored.resize(size_t(blocks) * size_t(blockSize), 0);

  // The new value never goes into blocks that the saved blob information still names (its own
  // old ones or another value's released since): a crash before the next save must leave every
  // value it names whole.
  const TaaBLOBPartsArray oldRuns = std::move(header.Runs);
  header.Runs = AllocateRuns(blocks);
  ReleaseRuns(oldRuns);
  header.StoredSize = storedSize;
  header.PlainSize = int32_t(plain.size());
  header.CheckText = checkText;
  // The log receives the padded bytes together with the runs the header now names.
  log.AddBLOB(std::move(stored), header.Runs);
  // Large values need not wait in memory: their bytes go to blocks no saved value names.
  if (log.Due()) log.FlushBLOBs();
}

std::vector<uint8_t> TVaultBLOBStore::ReadValue(int32_t record, int32_t ordinal,
                                                const VTblBLOBCoding& coding, TAbstractFile& bdf,
                                                int32_t fieldNo) const {
  const TBLOBHeader& header = Header(record, ordinal);
  // A value without runs reads as empty, whatever sizes its header holds.
  if (header.Runs.empty()) return {};
  const int64_t blockSize = fileHeader_.BlockSize;
  int64_t runBytes = 0;
  for (const TaaBLOBPart& run : header.Runs) {
    // Each run must lie within the blocks counted from T.bdf and must end below the int32 byte
    // limit, so the int32 positions in the read loop cannot overflow.
    if (run.StartBlock < 0 || run.BlockCount <= 0 ||
        int64_t(run.StartBlock) + run.BlockCount > blockCount_ ||
        (int64_t(run.StartBlock) + run.BlockCount) * blockSize > kInt32Max)
      throw EVTblError(vtbl::kReadBlobRuns + std::to_string(fieldNo));
    runBytes += run.BlockCount * blockSize;
  }
  // The stored size must fit in the runs' bytes. Without compression, the plain bytes are cut from
  // the stored bytes, so PlainSize cannot exceed StoredSize.
  if (header.StoredSize < 0 || header.StoredSize > runBytes || header.PlainSize < 0 ||
      (coding.level == 0 && header.PlainSize > header.StoredSize))
    throw EVTblError(vtbl::kReadBlobRuns + std::to_string(fieldNo));

  std::vector<uint8_t> buffer(static_cast<size_t>(runBytes));
  size_t at = 0;
  for (const TaaBLOBPart& run : header.Runs) {
    const int32_t position = int32_t(run.StartBlock * blockSize);
    const int32_t bytes = int32_t(run.BlockCount * blockSize);
    if (bdf.Seek(position, 0) != position) throw EVTblStorageError(vtbl_msg::kReadBuffer);
    bdf.ReadBuffer(buffer.data() + at, bytes);
    at += size_t(bytes);
  }
  // Drops the block padding so that decryption and decompression see exactly the stored bytes.
  buffer.resize(size_t(header.StoredSize));

  if (coding.encrypted) {
    if (coding.password.empty()) throw EVTblError(vtbl::kReadBlobNoPassword);
    try {
      TVTblCipher cipher(coding.password);
      cipher.Decode(buffer.data(), buffer.data(), buffer.size());
    } catch (const std::exception&) {
      throw EVTblError(vtbl::kReadBlobDecoding);
    }
  }

  std::vector<uint8_t> plain;
  const int level = coding.level;
  if (level != 0) {
    // Tables older than kBLOBCompressedVersion are refused a value coded at clFastest.
    if (coding.version < kBLOBCompressedVersion && level == clFastest)
      throw EVTblError(vtbl::kReadBlobTooOld);
    bool ok = false;
    try {
      // The decompressor is given the expected plain size; a result of any other length is
      // reported separately through SizesText.
      ok = aaDecompressBuffer(buffer.data(), buffer.size(), level, size_t(header.PlainSize), plain);
    } catch (const std::exception&) {
      throw EVTblError(vtbl::kReadBlobDecompressException + std::to_string(level) + ".");
    }
    if (!ok)
      throw EVTblError(vtbl::kReadBlobDecompressFail + SizesText(level, int64_t(plain.size()),
                                                                 header.PlainSize,
                                                                 header.StoredSize));
    if (plain.size() != size_t(header.PlainSize))
      throw EVTblError(vtbl::kReadBlobDecompressSize + SizesText(level, int64_t(plain.size()),
                                                                 header.PlainSize,
                                                                 header.StoredSize));
  } else {
    // Without compression, the plain bytes are the first PlainSize stored bytes.
    buffer.resize(size_t(header.PlainSize));
    plain = std::move(buffer);
  }

  // The stored text is compared over its own length.
  const std::string computed = CheckTextOf(plain);
  for (size_t i = 0; i < header.CheckText.size(); ++i)
    if (i >= computed.size() || computed[i] != header.CheckText[i])
      throw EVTblError(vtbl::kReadBlobCrc);
  return plain;
}

// ---- T.bif --------------------------------------------------------------------------------------

std::vector<uint8_t> TVaultBLOBStore::BuildImage() {
  const int32_t nb = fileHeader_.BlobFieldCount;
  const int32_t records = fileHeader_.RecordCount;
  // Headers in record order; the list is rebuilt that way, dropping the unused ones.
  TaaBLOBHeadersArray ordered;
  ordered.reserve(size_t(records) * size_t(nb));
  for (int32_t r = 0; r < records; ++r)
    for (int32_t o = 0; o < nb; ++o) {
      TBLOBHeader header = Header(r, o);
      // A header with no stored bytes is written as an empty header.
      if (header.StoredSize <= 0) header = TBLOBHeader{};
      ordered.push_back(std::move(header));
    }
  headers_ = std::move(ordered);
  blobMap_.Clear();
  // After the rebuild, the map is again r * Nb, the same layout Load produces.
  for (int32_t r = 0; r < records; ++r) blobMap_.Add(r * nb);
  // The image lists the held runs as free after the others, in the order they were released.
  TaaBLOBPartsArray freeRuns = freeList_;
  freeRuns.insert(freeRuns.end(), heldRuns_.begin(), heldRuns_.end());
  fileHeader_.FreeRunCount = int32_t(freeRuns.size());

  size_t runs = 0;
  for (const TBLOBHeader& h : headers_) runs += h.Runs.size();
  const size_t headersEnd = size_t(kBLOBFileHeaderSize) + headers_.size() * size_t(kBLOBHeaderSize);
  // The size is fixed before writing: the file header, Nb * records blob headers, then one 8-byte
  // entry for each value run and each free run.
  std::vector<uint8_t> image(headersEnd + (runs + freeRuns.size()) * size_t(kBLOBRunSize), 0);
  if (image.size() > size_t(kInt32Max)) throw EVTblError(vtbl::kBlobFilesFull);

  uint8_t* p = image.data();
  PutI32(p, fileHeader_.BlockSize);
  PutI32(p + 4, fileHeader_.FreeRunCount);
  PutI32(p + 8, nb);
  PutI32(p + 12, records);
  PutF64(p + 16, fileHeader_.Version);
  size_t runAt = headersEnd;
  for (size_t i = 0; i < headers_.size(); ++i) {
    const TBLOBHeader& h = headers_[i];
    uint8_t* hp = p + kBLOBFileHeaderSize + i * kBLOBHeaderSize;
    PutI32(hp, int32_t(h.Runs.size()));
    // Each header records where its run list starts. Run lists follow the headers in the same
    // order, and the free runs come last, which is where Load looks for them.
    PutI32(hp + 4, int32_t(runAt));
    PutI32(hp + 8, h.StoredSize);
    PutI32(hp + 12, h.PlainSize);
    const size_t length = std::min(h.CheckText.size(), size_t(kCheckTextMax));
    // The check text is stored as a length byte followed by at most 12 characters inside the
    // header's fixed 32 bytes.
    hp[16] = uint8_t(length);
    std::memcpy(hp + 17, h.CheckText.data(), length);
    for (const TaaBLOBPart& run : h.Runs) {
      PutI32(p + runAt, run.StartBlock);
      PutI32(p + runAt + 4, run.BlockCount);
      runAt += kBLOBRunSize;
    }
  }
  for (const TaaBLOBPart& run : freeRuns) {
    PutI32(p + runAt, run.StartBlock);
    PutI32(p + runAt + 4, run.BlockCount);
    runAt += kBLOBRunSize;
  }
  return image;
}

void TVaultBLOBStore::Save(TAbstractFile& bif, TAbstractFile& bdf) {
  // With no records, all header, free and held state is dropped, so the image is the 24-byte file
  // header alone.
  const bool empty = fileHeader_.RecordCount == 0;
  if (empty) {
    freeList_.clear();
    heldRuns_.clear();
    headers_.clear();
    blobMap_.Clear();
  }
  const std::vector<uint8_t> image = BuildImage();
  std::vector<uint8_t> packed;
  if (!aaCompressBuffer(image.data(), image.size(), clFastest, packed))
    throw ECompressionError("error");
  // T.bif holds the uncompressed image size as an int32, then the compressed image; Load reads it
  // back in the same layout.
  std::vector<uint8_t> out(4 + packed.size());
  PutI32(out.data(), int32_t(image.size()));
  std::memcpy(out.data() + 4, packed.data(), packed.size());
  // In a container the new image replaces the old in one step; elsewhere the file is never
  // shorter than the stream it holds (bytes after a stream's end are ignored).
  bif.Replace(out.data(), int32_t(out.size()));
  // The held runs are free in the saved image: from now on they may be handed out.
  freeList_.insert(freeList_.end(), heldRuns_.begin(), heldRuns_.end());
  heldRuns_.clear();
  recordsMoved_ = false;
  // Blocks are cut only once no saved value names them.
  if (empty) {
    if (bdf.GetSize() != 0) bdf.SetSize(0);
    blockCount_ = 0;
  }
}

void TVaultBLOBStore::Load(TAbstractFile& bif, TAbstractFile& bdf, int32_t blobFieldCount,
                           double tableVersion, const std::string& tableName) {
  const auto corrupt = [&tableName]() { return EVTblError(vtbl::kBlobHeadersCorrupt + tableName); };
  // Tables from kBLOBPlainImageVersion up to below kBLOBCompressedVersion are refused before
  // anything is read.
  if (tableVersion >= kBLOBPlainImageVersion && tableVersion < kBLOBCompressedVersion)
    throw EVTblError(vtbl::kBlobFormatUnsupported + tableName);

  const int32_t fileSize = bif.GetSize();
  // A negative file size reads nothing.
  std::vector<uint8_t> bytes(size_t(std::max(fileSize, 0)));
  if (bif.Seek(0, 0) != 0) throw corrupt();
  bif.ReadBuffer(bytes.data(), int32_t(bytes.size()));

  std::vector<uint8_t> image;
  if (tableVersion < kBLOBPlainImageVersion) {
    image = std::move(bytes);
  } else {
    if (bytes.size() < 4) throw corrupt();
    const int32_t imageSize = GetI32(bytes.data());
    // The declared size must hold at least a file header, and the decompressed result must match
    // it exactly; a decompression exception becomes the same corrupt error.
    if (imageSize < kBLOBFileHeaderSize) throw corrupt();
    try {
      if (!aaDecompressBuffer(bytes.data() + 4, bytes.size() - 4, clFastest, size_t(imageSize),
                              image) ||
          image.size() != size_t(imageSize))
        throw corrupt();
    } catch (const EDecompressionError&) {
      throw corrupt();
    }
  }

  // Every figure is checked against the image before it is followed.
  const int64_t size = int64_t(image.size());
  if (size < kBLOBFileHeaderSize) throw corrupt();
  const uint8_t* p = image.data();
  TBLOBFileHeader fh;
  fh.BlockSize = GetI32(p);
  fh.FreeRunCount = GetI32(p + 4);
  fh.BlobFieldCount = GetI32(p + 8);
  fh.RecordCount = GetI32(p + 12);
  fh.Version = GetF64(p + 16);
  // A blob field count other than the table's counts as corruption, as do a nonpositive block size
  // and negative counts.
  if (fh.BlockSize <= 0 || fh.FreeRunCount < 0 || fh.BlobFieldCount != blobFieldCount ||
      fh.RecordCount < 0)
    throw corrupt();
  // Computed in 64 bits, so a large Nb * RecordCount cannot overflow before it is compared with
  // the image size.
  const int64_t headerCount = int64_t(fh.BlobFieldCount) * fh.RecordCount;
  const int64_t headersEnd = kBLOBFileHeaderSize + headerCount * kBLOBHeaderSize;
  if (headersEnd > size) throw corrupt();

  const auto readRun = [&](int64_t at) {
    TaaBLOBPart run{GetI32(p + at), GetI32(p + at + 4)};
    // Rejects empty runs and runs ending past the int32 range; the check against T.bdf's block
    // count happens later, in ReadValue.
    if (run.StartBlock < 0 || run.BlockCount <= 0 ||
        int64_t(run.StartBlock) + run.BlockCount > kInt32Max)
      throw corrupt();
    return run;
  };

  TaaBLOBHeadersArray headers(static_cast<size_t>(headerCount));
  int64_t runEnd = headersEnd;
  for (int64_t i = 0; i < headerCount; ++i) {
    const uint8_t* hp = p + kBLOBFileHeaderSize + i * kBLOBHeaderSize;
    const int32_t runCount = GetI32(hp);
    const int32_t runAt = GetI32(hp + 4);
    TBLOBHeader& h = headers[size_t(i)];
    h.StoredSize = GetI32(hp + 8);
    h.PlainSize = GetI32(hp + 12);
    h.CheckText.assign(reinterpret_cast<const char*>(hp + 17),
                       std::min<size_t>(hp[16], size_t(kCheckTextMax)));
    // A header with no runs keeps its sizes and check text but reads as empty.
    if (runCount < 0) throw corrupt();
    if (runCount == 0) continue;
    // A run list must lie entirely between the end of the headers and the end of the image.
    if (runAt < headersEnd || int64_t(runAt) + int64_t(runCount) * kBLOBRunSize > size)
      throw corrupt();
    h.Runs.reserve(size_t(runCount));
    for (int32_t k = 0; k < runCount; ++k) h.Runs.push_back(readRun(runAt + int64_t(k) * 8));
    runEnd = std::max(runEnd, int64_t(runAt) + int64_t(runCount) * kBLOBRunSize);
  }
  // Free runs are read from just past the furthest-ending run list, the position where BuildImage
  // writes them.
  if (runEnd + int64_t(fh.FreeRunCount) * kBLOBRunSize > size) throw corrupt();
  TaaBLOBPartsArray freeList;
  freeList.reserve(size_t(fh.FreeRunCount));
  for (int32_t k = 0; k < fh.FreeRunCount; ++k)
    freeList.push_back(readRun(runEnd + int64_t(k) * 8));

  // Members change only here, after every check has passed, so a corrupt image throws and leaves
  // the store as it was.
  fileHeader_ = fh;
  // The version recorded in the image is replaced by the table's.
  fileHeader_.Version = tableVersion;
  headers_ = std::move(headers);
  freeList_ = std::move(freeList);
  heldRuns_.clear();
  recordsMoved_ = false;
  blobMap_.Clear();
  for (int32_t r = 0; r < fh.RecordCount; ++r) blobMap_.Add(r * fh.BlobFieldCount);
  // Blocks in use are T.bdf's size divided by the block size and rounded down, so a partial last
  // block is not counted.
  blockCount_ = bdf.GetSize() / fh.BlockSize;
}

}  // namespace hf
