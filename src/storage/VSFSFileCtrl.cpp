/*
 * Presents one logical byte stream stored across a chain of part files, each starting with a
 * fixed-size part header that holds a signature, the maximum part size and the name of the next
 * part. TVSFSHugeFile maps logical offsets to a part index and an in-part offset. It adds parts
 * when writes or SetSize grow the stream and deletes trailing parts when it shrinks. Parts are
 * either disk files reached through FileSystem or in-memory buffers. The first part may carry
 * leading bytes before its header (embedded_), found by scanning for the part signature followed
 * by the container header signature. Opening walks the NextPartName chain, and creating first
 * deletes an older chain under the same name.
 */
#include "storage/VSFSFileCtrl.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "platform/ByteOrder.h"
#include "platform/Cp1252.h"

namespace hf {

using namespace vsfs;

// ---- Part header -------------------------------------------------------------------------------------

void TVSFSPartHeader::Encode(uint8_t* out) const {
  // Zero-filling first keeps the padding deterministic and leaves the name field zero-terminated;
  // the layout is an 8-byte signature at 0, the 64-bit maximum part size at 8 and the name from
  // byte 16.
  std::memset(out, 0, kPartHeaderSize);
  std::memcpy(out, kPartSignature, 8);
  PutI64(out + 8, MaxPartSize);
  // The name is cut to kPartNameSize - 1 bytes, so the field always keeps at least one trailing
  // zero byte.
  size_t n = std::min<size_t>(NextPartName.size(), kPartNameSize - 1);
  std::memcpy(out + 16, NextPartName.data(), n);
}

// On a signature mismatch it returns false without touching the fields; callers treat that as a
// corrupted or non-part file.
bool TVSFSPartHeader::Decode(const uint8_t* in) {
  if (std::memcmp(in, kPartSignature, 8) != 0) return false;
  MaxPartSize = GetI64(in + 8);
  const char* name = reinterpret_cast<const char*>(in + 16);
  // strnlen is bounded by the field size, so a name with no zero byte is still read only from
  // within the header.
  NextPartName.assign(name, strnlen(name, kPartNameSize));
  return true;
}

// Keeps the trailing separator, so dir + name rebuilds a path; "a/b.dat" gives "a/", and a bare
// name gives "".
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// A next-part name is a plain file name in the folder of the first part: anything that could lead
// elsewhere is a damaged header.
bool IsPlainPartName(const std::string& name) {
  // Rejects "", "." and "..", and any name containing either separator.
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

// ---- Abstract part stream ----------------------------------------------------------------------------

TVSFSAbstractFile::TVSFSAbstractFile(std::string fileName, bool exclusive, bool readOnly)
    : fileName_(std::move(fileName)), exclusive_(exclusive), readOnly_(readOnly) {}

// Reopening makes the new share mode take effect on an open stream; Open(false) resets the
// position to 0, so the saved position is put back afterwards.
void TVSFSAbstractFile::SetExclusive(bool exclusive) {
  if (exclusive == exclusive_) return;
  exclusive_ = exclusive;
  if (IsOpen()) {
    int64_t pos = position_;
    Close();
    Open(false);
    position_ = pos;
  }
}

void TVSFSAbstractFile::SetReadOnly(bool readOnly) {
  if (readOnly == readOnly_) return;
  readOnly_ = readOnly;
  if (IsOpen()) {
    int64_t pos = position_;
    Close();
    Open(false);
    position_ = pos;
  }
}

// Origin 0 is absolute, 1 is relative and any other value counts from the end; no bounds check
// happens here, but Read and Write return 0 at a negative position.
int64_t TVSFSAbstractFile::Seek(int origin, int64_t offset) {
  switch (origin) {
    case 0:
      position_ = offset;
      break;
    case 1:
      position_ += offset;
      break;
    default:
      position_ = GetSize() + offset;
      break;
  }
  return position_;
}

// Turns a short read into an error; a zero count never fails.
void TVSFSAbstractFile::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EVSFSError(vsfs_msg::kPartReadBuffer);
}

void TVSFSAbstractFile::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EVSFSError(vsfs_msg::kPartWriteBuffer);
}

// ---- Disk part -----------------------------------------------------------------------------------------

TVSFSDiskFile::TVSFSDiskFile(FileSystem& fs, std::string fileName, bool exclusive, bool readOnly)
    : TVSFSAbstractFile(std::move(fileName), exclusive, readOnly), fs_(fs) {}

// With create, CreateAlways truncates any existing file; readOnly_ and exclusive_ choose the
// access and share modes.
void TVSFSDiskFile::Open(bool create) {
  OpenOptions options;
  options.access = readOnly_ ? FileAccess::Read : FileAccess::ReadWrite;
  options.share = exclusive_ ? FileShare::Exclusive : FileShare::DenyNone;
  options.creation = create ? FileCreation::CreateAlways : FileCreation::OpenExisting;
  // Files are read out of a container in long runs of pages: the system's read-ahead keeps the
  // disk busy while the pages already read are checked and decrypted.
  options.readAhead = true;
  file_ = fs_.Open(fileName_, options);
  position_ = 0;
}

void TVSFSDiskFile::Close() { file_.reset(); }

void TVSFSDiskFile::Flush() {
  if (!file_) return;
  try {
    file_->Flush();
  } catch (const FileError&) {
    // A flush that fails leaves the data with the operating system; the next write reports trouble.
  }
}

// File errors become false rather than exceptions, and so do a closed file and a negative size.
bool TVSFSDiskFile::SetSize(int64_t size) {
  if (!file_ || size < 0) return false;
  try {
    file_->SetSize(uint64_t(size));
    return true;
  } catch (const FileError&) {
    return false;
  }
}

// A closed file and a size query that fails both report 0.
int64_t TVSFSDiskFile::GetSize() {
  if (!file_) return 0;
  try {
    return int64_t(file_->Size());
  } catch (const FileError&) {
    return 0;
  }
}

// Reads at an explicit offset without moving position_; errors and bad arguments yield 0, which
// callers cannot tell apart from end of file.
int64_t TVSFSDiskFile::ReadAt(int64_t offset, void* buffer, int64_t count) {
  if (!file_ || offset < 0 || count <= 0) return 0;
  try {
    return int64_t(file_->ReadAt(uint64_t(offset), buffer, size_t(count)));
  } catch (const FileError&) {
    return 0;
  }
}

int64_t TVSFSDiskFile::ReadVAt(int64_t offset, const IoSlice* slices, size_t count) {
  if (!file_ || offset < 0) return 0;
  try {
    return int64_t(file_->ReadVAt(uint64_t(offset), slices, count));
  } catch (const FileError&) {
    return 0;
  }
}

// Success returns the summed slice sizes, because the underlying WriteVAt gives no count; any
// error returns 0.
int64_t TVSFSDiskFile::WriteVAt(int64_t offset, const ConstIoSlice* slices, size_t count) {
  if (!file_ || offset < 0) return 0;
  int64_t total = 0;
  for (size_t i = 0; i < count; ++i) total += int64_t(slices[i].size);
  try {
    file_->WriteVAt(uint64_t(offset), slices, count);
    return total;
  } catch (const FileError&) {
    return 0;
  }
}

int64_t TVSFSDiskFile::WriteAt(int64_t offset, const void* buffer, int64_t count) {
  if (!file_ || offset < 0 || count < 0) return 0;
  try {
    // A zero-length write truncates the file at offset, the same rule the memory part's Write
    // keeps at its position.
    if (count == 0) {
      file_->SetSize(uint64_t(offset));
      return 0;
    }
    file_->WriteAt(uint64_t(offset), buffer, size_t(count));
    return count;
  } catch (const FileError&) {
    return 0;
  }
}

// The position advances only by the bytes actually read.
int64_t TVSFSDiskFile::Read(void* buffer, int64_t count) {
  int64_t n = ReadAt(position_, buffer, count);
  position_ += n;
  return n;
}

int64_t TVSFSDiskFile::Write(const void* buffer, int64_t count) {
  int64_t n = WriteAt(position_, buffer, count);
  position_ += n;
  return n;
}

// ---- Memory part ---------------------------------------------------------------------------------------

TVSFSMemoryFile::TVSFSMemoryFile(std::string fileName, bool exclusive, bool readOnly)
    : TVSFSAbstractFile(std::move(fileName), exclusive, readOnly) {}

// Without create, a memory part opens only if it was created or loaded before; create discards any
// old contents.
void TVSFSMemoryFile::Open(bool create) {
  if (create) {
    data_.clear();
    created_ = true;
  } else if (!created_) {
    throw EVSFSError(vsfs_msg::kMemoryPartOpen);
  }
  open_ = true;
  position_ = 0;
}

// Replaces the contents and leaves the part open at position 0; this is how disk parts are brought
// into memory.
void TVSFSMemoryFile::Load(std::vector<uint8_t> bytes) {
  data_ = std::move(bytes);
  created_ = true;
  open_ = true;
  position_ = 0;
}

bool TVSFSMemoryFile::SetSize(int64_t size) {
  if (!open_ || readOnly_ || size < 0) return false;
  try {
    data_.resize(size_t(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

int64_t TVSFSMemoryFile::Read(void* buffer, int64_t count) {
  if (!open_ || count <= 0 || position_ < 0 || position_ >= int64_t(data_.size())) return 0;
  // Copies at most the bytes left; with size 10, position 7 and count 5, three bytes are read.
  int64_t n = std::min<int64_t>(count, int64_t(data_.size()) - position_);
  std::memcpy(buffer, data_.data() + position_, size_t(n));
  position_ += n;
  return n;
}

int64_t TVSFSMemoryFile::Write(const void* buffer, int64_t count) {
  if (!open_ || readOnly_ || count < 0 || position_ < 0) return 0;
  if (count == 0) {
    data_.resize(size_t(position_));
    return 0;
  }
  // Writing past the end grows the vector and zero-fills any gap: with size 4, position 6 and
  // count 2, it resizes to 8 and bytes 4 and 5 become zero.
  if (position_ + count > int64_t(data_.size())) {
    try {
      data_.resize(size_t(position_ + count));
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  std::memcpy(data_.data() + position_, buffer, size_t(count));
  position_ += count;
  return count;
}

// ---- Container start -----------------------------------------------------------------------------------

int64_t FindContainerStart(TVSFSAbstractFile& part) {
  // A match needs a whole part header plus the 8 signature bytes of the container header that
  // follows it.
  constexpr int64_t kNeed = kPartHeaderSize + 8;
  const int64_t size = part.GetSize();
  // A result of 0 means both "no leading bytes" and "nothing found"; callers then try the header
  // at offset 0.
  if (size < kNeed) return 0;
  auto matches = [](const uint8_t* p) {
    return std::memcmp(p, kPartSignature, 8) == 0 &&
           std::memcmp(p + kPartHeaderSize, kHeaderSignature, 8) == 0;
  };
  constexpr int64_t kChunk = 1 << 20;
  std::vector<uint8_t> buf;
  // Chunks overlap by kNeed - 1 bytes so that no candidate offset is missed at a chunk edge.
  for (int64_t start = 0; start + kNeed <= size; start += kChunk) {
    int64_t len = std::min<int64_t>(kChunk + kNeed - 1, size - start);
    buf.resize(size_t(len));
    part.Seek(0, start);
    if (part.Read(buf.data(), len) != len) return 0;
    const uint8_t* p = buf.data();
    // end limits candidates so that matches() always has kNeed bytes inside the buffer.
    const uint8_t* end = p + (len - kNeed + 1);
    while (p < end) {
      // memchr skips ahead to the next byte equal to the signature's first byte before the full
      // comparison.
      p = static_cast<const uint8_t*>(std::memchr(p, kPartSignature[0], size_t(end - p)));
      if (!p) break;
      if (matches(p)) return start + (p - buf.data());
      ++p;
    }
  }
  return 0;
}

// ---- Deleting an old container ---------------------------------------------------------------------

void DeleteContainerFiles(FileSystem& fs, const std::string& fileName) {
  // Follows the chain from fileName, removing each file, and reads every header before its file is
  // removed.
  const std::string dir = DirectoryOf(fileName);
  std::string path = fileName;
  std::set<std::string> visited;
  bool first = true;
  while (true) {
    // A missing path or a directory ends the walk.
    if (!fs.Exists(path) || fs.IsDirectory(path)) return;
    std::string next;
    bool isPart = false;
    try {
      TVSFSDiskFile part(fs, path, false, true);
      part.Open(false);
      // Only the first file may hold leading bytes; later parts have their header at 0.
      int64_t start = first ? FindContainerStart(part) : 0;
      uint8_t raw[kPartHeaderSize];
      part.Seek(0, start);
      if (part.Read(raw, kPartHeaderSize) == kPartHeaderSize) {
        TVSFSPartHeader header;
        if (header.Decode(raw)) {
          isPart = true;
          next = header.NextPartName;
        }
      }
    } catch (const std::exception&) {
      // If a file cannot be opened or read, the walk stops before that file is removed.
      return;
    }
    // The named file is replaced in any case; a further file is removed only when it is a part.
    if (!first && !isPart) return;
    // Names are stored upper-cased, so a loop is caught even if it differs only by letter case.
    visited.insert(AsciiUpper(NameOf(path)));
    try {
      fs.Remove(path);
    } catch (const FileError&) {
      return;
    }
    // Stops at the last part, at a name that would leave the folder, or at a name already removed.
    if (next.empty() || !IsPlainPartName(next) || visited.count(AsciiUpper(next))) return;
    path = dir + next;
    first = false;
  }
}

// ---- Automatic part size ---------------------------------------------------------------------------------

int64_t AutomaticPartSize(FileSystem& fs, const std::string& fileName) {
  // Any file system other than the disk one gets a single unlimited part.
  if (&fs != &DiskFileSystem()) return kPartSizeUnlimited;
  const std::string folder = DirectoryOf(fileName);
  // An empty folder means the current directory.
  const std::optional<VolumeType> type = VolumeTypeOf(folder.empty() ? std::string(".") : folder);
  if (!type) return kPartSizeDefault;
  switch (*type) {
    case VolumeType::kFat:  // the 32-bit file size limit
      return kPartSizeFat32;
    case VolumeType::kNtfs:
      return kPartSizeNtfs;
    case VolumeType::kUdf:  // the free space available to us
      try {
        // Free space is capped at kPartSizeUnlimited before it is narrowed to int64_t.
        return int64_t(std::min<uint64_t>(fs.FreeSpace(folder.empty() ? "." : folder),
                                          uint64_t(kPartSizeUnlimited)));
      } catch (const FileError&) {
        return kPartSizeDefault;
      }
    case VolumeType::kCdRom:
      return kPartSizeDefault;
    case VolumeType::kOther:  // volumes without a file-size limit of their own: one part
      break;
  }
  return kPartSizeUnlimited;
}

// ---- Huge file -------------------------------------------------------------------------------------------

TVSFSHugeFile::TVSFSHugeFile(FileSystem& fs, std::string fileName, int64_t maxPartSize,
                             bool exclusive, bool readOnly, bool inMemory)
    : fs_(fs),
      fileName_(std::move(fileName)),
      directory_(DirectoryOf(fileName_)),
      maxPartSize_(maxPartSize),
      exclusive_(exclusive),
      readOnly_(readOnly),
      inMemory_(inMemory) {}

TVSFSHugeFile::~TVSFSHugeFile() { Close(); }

std::vector<std::string> TVSFSHugeFile::PartNames() const {
  std::vector<std::string> names;
  for (auto& p : parts_) names.push_back(p.path);
  return names;
}

void TVSFSHugeFile::RaiseCorrupted(const std::string& path) const {
  throw EVSFSError(std::string(vsfs_msg::kCorruptedHeaderPrefix) + NameOf(path) +
                   vsfs_msg::kCorruptedHeaderSuffix);
}

std::unique_ptr<TVSFSAbstractFile> TVSFSHugeFile::MakeStream(const std::string& path,
                                                              bool readOnly) {
  // In memory mode new parts exist only as buffers; the disk is not touched here.
  if (inMemory_) return std::make_unique<TVSFSMemoryFile>(path, exclusive_, readOnly);
  return std::make_unique<TVSFSDiskFile>(fs_, path, exclusive_, readOnly);
}

void TVSFSHugeFile::WritePartHeader(size_t k, const TVSFSPartHeader& header) {
  uint8_t raw[kPartHeaderSize];
  header.Encode(raw);
  auto& s = *parts_[k].stream;
  // The first part's header follows its embedded_ leading bytes; WriteBuffer throws on a short
  // write.
  s.Seek(0, k == 0 ? embedded_ : 0);
  s.WriteBuffer(raw, kPartHeaderSize);
}

void TVSFSHugeFile::InternalOpen(bool create) {
  // parts_ being non-empty is what marks the stream as open.
  if (!parts_.empty()) throw EVSFSError(vsfs_msg::kHugeAlreadyOpen);
  embedded_ = 0;
  size_ = 0;
  position_ = 0;
  if (create) {
    if (maxPartSize_ < kMinPartSize)
      throw EVSFSError(std::string(vsfs_msg::kPartSizeTooSmall) + std::to_string(kMinPartSize));
    // Removing an older chain under this name keeps its later part files from lingering.
    if (!inMemory_) DeleteContainerFiles(fs_, fileName_);
    Part part{MakeStream(fileName_, false), fileName_};
    part.stream->Open(true);
    parts_.push_back(std::move(part));
    TVSFSPartHeader header;
    header.MaxPartSize = maxPartSize_;
    // If the header cannot be written, Close empties parts_ so the object can be opened again.
    try {
      WritePartHeader(0, header);
    } catch (...) {
      Close();
      throw;
    }
    return;
  }

  std::set<std::string> visited;
  std::string path = fileName_;
  try {
    while (true) {
      std::unique_ptr<TVSFSAbstractFile> stream;
      // In memory mode the whole file is read through a read-only disk stream; a short read counts
      // as corruption.
      if (inMemory_) {
        TVSFSDiskFile disk(fs_, path, false, true);
        disk.Open(false);
        int64_t size = disk.GetSize();
        std::vector<uint8_t> bytes(size_t(std::max<int64_t>(size, 0)));
        if (disk.ReadAt(0, bytes.data(), size) != size) RaiseCorrupted(path);
        auto mem = std::make_unique<TVSFSMemoryFile>(path, exclusive_, readOnly_);
        mem->Load(std::move(bytes));
        stream = std::move(mem);
      } else {
        stream = std::make_unique<TVSFSDiskFile>(fs_, path, exclusive_, readOnly_);
        stream->Open(false);
      }
      const bool first = parts_.empty();
      // Only the first part is scanned for leading bytes.
      if (first) embedded_ = FindContainerStart(*stream);
      const int64_t at = first ? embedded_ : 0;
      const int64_t fileSize = stream->GetSize();
      uint8_t raw[kPartHeaderSize];
      stream->Seek(0, at);
      TVSFSPartHeader header;
      // The size check ensures a full header exists at `at` before it is decoded.
      if (fileSize - at < kPartHeaderSize || stream->Read(raw, kPartHeaderSize) != kPartHeaderSize ||
          !header.Decode(raw))
        RaiseCorrupted(path);
      if (first) {
        maxPartSize_ = header.MaxPartSize;
        // A part size below the minimum, or one that leaves the first part no room after its
        // leading bytes, cannot describe a container.
        if (maxPartSize_ < kMinPartSize || embedded_ >= Capacity()) RaiseCorrupted(path);
      }
      if (fileSize > maxPartSize_) RaiseCorrupted(path);
      // Together with the check above, this means every part except the last has exactly
      // maxPartSize_ bytes.
      if (!header.NextPartName.empty() && fileSize < maxPartSize_) RaiseCorrupted(path);
      visited.insert(AsciiUpper(NameOf(path)));
      parts_.push_back(Part{std::move(stream), path});
      // Data bytes are the file size minus the header and any leading bytes; a 1000-byte first
      // part with 100 leading bytes contributes 900 - kPartHeaderSize.
      size_ += fileSize - kPartHeaderSize - at;
      if (header.NextPartName.empty()) break;
      if (!IsPlainPartName(header.NextPartName) ||
          visited.count(AsciiUpper(header.NextPartName)))
        RaiseCorrupted(path);
      path = directory_ + header.NextPartName;
    }
  } catch (const FileError&) {
    Close();
    RaiseCorrupted(path);
  } catch (...) {
    Close();
    throw;
  }
}

void TVSFSHugeFile::Close() {
  for (auto& p : parts_) p.stream->Close();
  parts_.clear();
}

void TVSFSHugeFile::Flush() {
  for (auto& p : parts_) p.stream->Flush();
}

// Part names are fileName_ plus a number starting at parts_.size(), skipping names already in the
// chain (compared case-insensitively) or existing on disk; "c.vsf" with one part gets "c.vsf1".
void TVSFSHugeFile::AddPart() {
  size_t number = parts_.size();
  std::string path;
  while (true) {
    path = fileName_ + std::to_string(number);
    bool taken = false;
    for (auto& p : parts_)
      if (AsciiUpper(p.path) == AsciiUpper(path)) taken = true;
    if (!taken && !fs_.Exists(path)) break;
    ++number;
  }
  Part part{MakeStream(path, false), path};
  part.stream->Open(true);
  parts_.push_back(std::move(part));
  // The new part's header is written with no next name first; only then is the previous header
  // rewritten to name it, so the chain points to a part that already has a header.
  TVSFSPartHeader header;
  header.MaxPartSize = maxPartSize_;
  try {
    WritePartHeader(parts_.size() - 1, header);
    header.NextPartName = NameOf(path);
    WritePartHeader(parts_.size() - 2, header);
  } catch (...) {
    parts_.back().stream->Close();
    if (!inMemory_) {
      try {
        fs_.Remove(path);
      } catch (const FileError&) {
      }
    }
    parts_.pop_back();
    throw;
  }
}

void TVSFSHugeFile::DeleteLastPartFile() {
  // At least two parts are required; the first part is never deleted here.
  if (parts_.size() <= 1) throw EVSFSError(vsfs_msg::kHugeNoPartsToDelete);
  Part& last = parts_.back();
  int64_t lastData = last.stream->GetSize() - kPartHeaderSize;
  last.stream->Close();
  if (!inMemory_) fs_.Remove(last.path);
  parts_.pop_back();
  size_ -= std::max<int64_t>(lastData, 0);
  TVSFSPartHeader header;
  header.MaxPartSize = maxPartSize_;
  // The new last part's header is rewritten with an empty next name, which ends the chain there.
  WritePartHeader(parts_.size() - 1, header);
}

bool TVSFSHugeFile::SetSize(int64_t size) {
  if (parts_.empty() || size < 0) return false;
  try {
    // Data bytes held by the parts before part k.
    auto before = [this](size_t k) -> int64_t {
      // Part 0 holds Capacity() - embedded_ data bytes and each later part holds Capacity(); with
      // Capacity 100 and embedded_ 30, before(1) is 70 and before(2) is 170.
      return k == 0 ? 0 : (Capacity() - embedded_) + int64_t(k - 1) * Capacity();
    };
    if (size > size_) {
      // When growing, each full last part is sized to its data start plus its capacity, then a new
      // part is appended, until the target fits in the last part.
      while (size - before(parts_.size() - 1) > PartCapacity(parts_.size() - 1)) {
        size_t k = parts_.size() - 1;
        if (!parts_[k].stream->SetSize(PartDataStart(k) + PartCapacity(k))) return false;
        size_ = before(k) + PartCapacity(k);
        AddPart();
      }
    } else {
      // Using <= drops a part that would hold no data: with before(1) = 70, SetSize(70) deletes
      // part 1.
      while (parts_.size() > 1 && size <= before(parts_.size() - 1)) {
        DeleteLastPartFile();
        size_ = before(parts_.size() - 1) + PartCapacity(parts_.size() - 1);
      }
    }
    size_t k = parts_.size() - 1;
    // Finally the last part is sized to its data start plus its share of the target size.
    if (!parts_[k].stream->SetSize(PartDataStart(k) + (size - before(k)))) return false;
    size_ = size;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Maps each run to a part by adding embedded_ to the offset; with Capacity 100, embedded_ 30 and
// offset 80, the logical value 110 gives part 1, in-part offset 10, a chunk of up to 90 bytes and
// a physical offset of 10 + kPartHeaderSize.
int64_t TVSFSHugeFile::Transfer(int64_t offset, void* buffer, int64_t count, bool write) {
  if (offset < 0 || count <= 0 || parts_.empty()) return 0;
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  const int64_t c = Capacity();
  while (done < count) {
    const int64_t logical = offset + done + embedded_;
    const size_t k = size_t(logical / c);
    const int64_t inPart = logical - int64_t(k) * c;  // counts the leading bytes in part 0
    const int64_t chunk = std::min<int64_t>(count - done, c - inPart);
    // A read past the last part stops, while a write appends one part; if AddPart fails, the bytes
    // done so far are returned.
    if (k >= parts_.size()) {
      if (!write) break;
      try {
        AddPart();
      } catch (const std::exception&) {
        break;
      }
    }
    auto& stream = *parts_[k].stream;
    const int64_t physical = inPart + kPartHeaderSize;
    int64_t n;
    // Disk parts use positional I/O; other streams are first seeked to the physical offset.
    if (auto* disk = dynamic_cast<TVSFSDiskFile*>(&stream)) {
      n = write ? disk->WriteAt(physical, p + done, chunk) : disk->ReadAt(physical, p + done, chunk);
    } else {
      stream.Seek(0, physical);
      n = write ? stream.Write(p + done, chunk) : stream.Read(p + done, chunk);
    }
    // Stops when nothing moves or a chunk is short; writes raise size_ as they go.
    if (n <= 0) break;
    done += n;
    if (write && offset + done > size_) size_ = offset + done;
    if (n < chunk) break;
  }
  return done;
}

int64_t TVSFSHugeFile::ReadAt(int64_t offset, void* buffer, int64_t count) {
  // Reads are clamped to size_, so bytes past the logical end are never returned.
  if (offset >= size_) return 0;
  return Transfer(offset, buffer, std::min(count, size_ - offset), false);
}

namespace {
template <class Slice>
int64_t SliceBytes(const Slice* slices, size_t count) {
  int64_t total = 0;
  for (size_t i = 0; i < count; ++i) total += int64_t(slices[i].size);
  return total;
}
}  // namespace

// Returns the disk part only when the whole run lies inside one existing part, setting fileOffset
// to its physical position; a run that crosses a boundary, a missing part or a memory part gives
// nullptr.
TVSFSDiskFile* TVSFSHugeFile::WholeRunPart(int64_t offset, int64_t bytes,
                                           int64_t& fileOffset) const {
  const int64_t c = Capacity();
  const int64_t logical = offset + embedded_;
  const size_t k = size_t(logical / c);
  const int64_t inPart = logical - int64_t(k) * c;
  if (inPart + bytes > c || k >= parts_.size()) return nullptr;
  fileOffset = inPart + kPartHeaderSize;
  return dynamic_cast<TVSFSDiskFile*>(parts_[k].stream.get());
}

int64_t TVSFSHugeFile::ReadVAt(int64_t offset, const IoSlice* slices, size_t count) {
  if (offset < 0 || offset >= size_ || parts_.empty()) return 0;
  const int64_t total = SliceBytes(slices, count);
  if (total <= 0) return 0;
  int64_t fileOffset = 0;
  // Fast path: one vectored read when the run lies in one disk part; otherwise each slice goes
  // through ReadAt and the loop stops at the first short slice.
  if (offset + total <= size_) {
    if (TVSFSDiskFile* disk = WholeRunPart(offset, total, fileOffset))
      return disk->ReadVAt(fileOffset, slices, count);
  }
  int64_t done = 0;
  for (size_t i = 0; i < count; ++i) {
    const int64_t want = int64_t(slices[i].size);
    const int64_t got = ReadAt(offset + done, slices[i].data, want);
    done += std::max<int64_t>(got, 0);
    if (got < want) break;
  }
  return done;
}

int64_t TVSFSHugeFile::WriteAt(int64_t offset, const void* buffer, int64_t count) {
  if (offset < 0 || count <= 0) return 0;
  // Writing past the end first extends the stream with SetSize, so the gap is covered by parts
  // before the data goes in.
  if (offset > size_ && !SetSize(offset)) return 0;
  return Transfer(offset, const_cast<void*>(buffer), count, true);
}

int64_t TVSFSHugeFile::WriteVAt(int64_t offset, const ConstIoSlice* slices, size_t count) {
  if (offset < 0 || parts_.empty()) return 0;
  const int64_t total = SliceBytes(slices, count);
  if (total <= 0) return 0;
  int64_t fileOffset = 0;
  // The single vectored write is used only when the run starts within the current size and fits in
  // one disk part.
  if (offset <= size_) {
    if (TVSFSDiskFile* disk = WholeRunPart(offset, total, fileOffset)) {
      const int64_t n = disk->WriteVAt(fileOffset, slices, count);
      if (offset + n > size_) size_ = offset + n;
      return n;
    }
  }
  int64_t done = 0;
  for (size_t i = 0; i < count; ++i) {
    const int64_t want = int64_t(slices[i].size);
    // Empty slices are skipped, because WriteAt returns 0 for them and that would end the loop
    // early.
    if (want == 0) continue;
    const int64_t put = WriteAt(offset + done, slices[i].data, want);
    done += std::max<int64_t>(put, 0);
    if (put < want) break;
  }
  return done;
}

int64_t TVSFSHugeFile::Read(void* buffer, int64_t count) {
  // A position past the end is an error for Read, whereas Write at such a position extends the
  // stream.
  if (position_ > size_) throw EVSFSError(vsfs_msg::kHugeRead);
  int64_t n = ReadAt(position_, buffer, count);
  position_ += n;
  return n;
}

void TVSFSHugeFile::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EVSFSError(vsfs_msg::kHugeReadBuffer);
}

int64_t TVSFSHugeFile::Write(const void* buffer, int64_t count) {
  int64_t n = WriteAt(position_, buffer, count);
  position_ += n;
  return n;
}

void TVSFSHugeFile::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EVSFSError(vsfs_msg::kHugeWriteBuffer);
}

int64_t TVSFSHugeFile::Seek(int origin, int64_t offset) {
  // The same origins as the part stream apply; negative targets throw, and targets past the end
  // are allowed.
  int64_t target = origin == 0 ? offset : origin == 1 ? position_ + offset : size_ + offset;
  if (target < 0) throw EVSFSError(vsfs_msg::kHugeSeekNegative);
  position_ = target;
  return position_;
}

}  // namespace hf
