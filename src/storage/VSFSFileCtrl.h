// Part files of the single-file container.
//
// A container is one logical byte stream (offsets from 0) spread over one or more part files. Each
// part file starts with a 280-byte part header (signature, the largest part size, the name of the
// next part) followed by up to C = MaxPartSize - 280 data bytes. The first part may carry B foreign
// bytes before its part header (an embedded container). TVSFSHugeFile maps logical offsets to parts,
// grows the stream into new parts and cuts it back; TVSFSDiskFile and TVSFSMemoryFile are the part
// streams. Every part file is reached through platform/FileSystem.h.
//
// Called by TPageFileManager (VSFSEngine.h) and the container check; nothing else needs it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "storage/VSFSConst.h"

namespace hf {

// The 280-byte part header in memory.
struct TVSFSPartHeader {
  int64_t MaxPartSize = 0;
  std::string NextPartName;  // no directory; empty in the last part

  void Encode(uint8_t* out) const;  // Requires: 280 bytes at out.
  // Returns false when the bytes do not begin with the part signature.
  bool Decode(const uint8_t* in);
};

// Base of a part stream: a positioned byte stream with the flags the container opens it with.
class TVSFSAbstractFile {
 public:
  TVSFSAbstractFile(std::string fileName, bool exclusive, bool readOnly);
  virtual ~TVSFSAbstractFile() = default;
  TVSFSAbstractFile(const TVSFSAbstractFile&) = delete;
  TVSFSAbstractFile& operator=(const TVSFSAbstractFile&) = delete;

  // Changing either flag of an open stream closes and reopens it at the same position.
  virtual void SetExclusive(bool exclusive);
  virtual void SetPosition(int64_t position) { position_ = position; }
  virtual int64_t GetPosition() const { return position_; }
  virtual void SetReadOnly(bool readOnly);
  // Returns false when the operating system refused the new size.
  virtual bool SetSize(int64_t size) = 0;
  virtual int64_t GetSize() = 0;
  virtual void Close() = 0;
  virtual void Flush() = 0;
  virtual void Open(bool create) = 0;
  // Reads up to count bytes at the position; returns the count read (0 on failure).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // origin 0 from the beginning, 1 from the current position, 2 from the end.
  virtual int64_t Seek(int origin, int64_t offset);
  // Writes at the position and returns the count written; a write of 0 bytes cuts the stream at the
  // position.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual bool IsOpen() const = 0;

  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);

  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return readOnly_; }
  const std::string& FileName() const { return fileName_; }

 protected:
  std::string fileName_;
  bool exclusive_;
  bool readOnly_;
  int64_t position_ = 0;
};

// A part on a file system (the disk, or memory and fault injection in tests).
class TVSFSDiskFile : public TVSFSAbstractFile {
 public:
  TVSFSDiskFile(FileSystem& fs, std::string fileName, bool exclusive, bool readOnly);
  bool SetSize(int64_t size) override;
  int64_t GetSize() override;
  void Close() override;
  void Flush() override;
  // Opens with read-ahead allowed: read access when read-only, else read-write; no sharing when
  // exclusive, else shared reading and writing. create replaces any file of that name. Throws
  // FileError when the file cannot be opened.
  void Open(bool create) override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  bool IsOpen() const override { return file_ != nullptr; }

  // Positioned transfers without moving the position (the page layer's fast path).
  int64_t ReadAt(int64_t offset, void* buffer, int64_t count);
  int64_t WriteAt(int64_t offset, const void* buffer, int64_t count);
  // A scatter read at `offset` (see File::ReadVAt); 0 on failure.
  int64_t ReadVAt(int64_t offset, const IoSlice* slices, size_t count);
  // A gather write at `offset` (see File::WriteVAt); the count written, 0 on failure.
  int64_t WriteVAt(int64_t offset, const ConstIoSlice* slices, size_t count);

 private:
  FileSystem& fs_;
  std::unique_ptr<File> file_;
};

// A part held in memory: created empty or loaded from bytes; never written anywhere.
class TVSFSMemoryFile : public TVSFSAbstractFile {
 public:
  TVSFSMemoryFile(std::string fileName, bool exclusive, bool readOnly);
  bool SetSize(int64_t size) override;
  int64_t GetSize() override { return int64_t(data_.size()); }
  void Close() override { open_ = false; }
  void Flush() override {}
  void Open(bool create) override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  bool IsOpen() const override { return open_; }

  // Fills the stream with bytes loaded from elsewhere and marks it created.
  void Load(std::vector<uint8_t> bytes);

 private:
  std::vector<uint8_t> data_;
  bool created_ = false;
  bool open_ = false;
};

// The logical stream over all part files of one container.
class TVSFSHugeFile {
 public:
  // maxPartSize is used when creating; opening takes it from the first part. With inMemory every
  // part is read whole into memory when opened and nothing is ever written back.
  TVSFSHugeFile(FileSystem& fs, std::string fileName, int64_t maxPartSize, bool exclusive,
                bool readOnly, bool inMemory);
  ~TVSFSHugeFile();
  TVSFSHugeFile(const TVSFSHugeFile&) = delete;
  TVSFSHugeFile& operator=(const TVSFSHugeFile&) = delete;

  // create: a new first part with an empty chain. Otherwise locates the container start in the
  // first part and walks the chain; a broken chain raises "File <name> has corrupted header.".
  void InternalOpen(bool create);
  void Close();
  bool IsOpen() const { return !parts_.empty(); }

  int64_t Read(void* buffer, int64_t count);
  void ReadBuffer(void* buffer, int64_t count);
  int64_t Write(const void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  int64_t Seek(int origin, int64_t offset);
  int64_t Position() const { return position_; }
  int64_t Size() const { return size_; }
  // Grows (filling parts to MaxPartSize and adding parts) or cuts (deleting trailing parts). Returns
  // false when the size could not be reached; the stream then keeps whatever size it got to.
  bool SetSize(int64_t size);
  void DeleteLastPartFile();
  void Flush();

  // Positioned transfers that leave Position alone; they return the count transferred.
  int64_t ReadAt(int64_t offset, void* buffer, int64_t count);
  int64_t WriteAt(int64_t offset, const void* buffer, int64_t count);
  // Reads consecutive bytes from `offset` into the slices in turn; returns the count read (short
  // only at the end of the stream or on a failure). A range inside one disk part is one scatter
  // read; other ranges go slice by slice.
  int64_t ReadVAt(int64_t offset, const IoSlice* slices, size_t count);
  // Writes the slices' bytes one after another from `offset`; returns the count written (short
  // only on a failure). A range inside one disk part and not past the end is one gather write;
  // other ranges go slice by slice.
  int64_t WriteVAt(int64_t offset, const ConstIoSlice* slices, size_t count);

  int64_t MaxPartSize() const { return maxPartSize_; }
  int64_t EmbeddedOffset() const { return embedded_; }
  int PartCount() const { return int(parts_.size()); }
  std::vector<std::string> PartNames() const;
  const std::string& FileName() const { return fileName_; }
  bool ReadOnly() const { return readOnly_; }

 private:
  struct Part {
    std::unique_ptr<TVSFSAbstractFile> stream;
    std::string path;
  };
  int64_t Capacity() const { return maxPartSize_ - vsfs::kPartHeaderSize; }
  // Data bytes part k can hold.
  int64_t PartCapacity(size_t k) const { return k == 0 ? Capacity() - embedded_ : Capacity(); }
  // Physical offset of the first data byte of part k.
  int64_t PartDataStart(size_t k) const {
    return vsfs::kPartHeaderSize + (k == 0 ? embedded_ : 0);
  }
  std::unique_ptr<TVSFSAbstractFile> MakeStream(const std::string& path, bool readOnly);
  void AddPart();
  void WritePartHeader(size_t k, const TVSFSPartHeader& header);
  int64_t Transfer(int64_t offset, void* buffer, int64_t count, bool write);
  // The plain disk part holding all of the run [offset, offset + bytes), with the run's offset in
  // that part's file; null when the run crosses a part boundary or the part is held otherwise.
  TVSFSDiskFile* WholeRunPart(int64_t offset, int64_t bytes, int64_t& fileOffset) const;
  [[noreturn]] void RaiseCorrupted(const std::string& path) const;

  FileSystem& fs_;
  std::string fileName_;
  std::string directory_;
  int64_t maxPartSize_;
  bool exclusive_;
  bool readOnly_;
  bool inMemory_;
  int64_t embedded_ = 0;
  int64_t size_ = 0;
  int64_t position_ = 0;
  std::vector<Part> parts_;
};

// The offset B of the container start inside the first part file: the first offset with at least
// 288 bytes after it that begins a part header directly followed by a container header; 0 when there
// is none.
int64_t FindContainerStart(TVSFSAbstractFile& part);

// Removes an old container before a new one of that name is made: the named file, then every next
// part named in a chain, following only files that carry the part signature and names without a
// directory. Stops quietly at the first file that cannot be read or removed.
void DeleteContainerFiles(FileSystem& fs, const std::string& fileName);

// The automatic part size for a container at `fileName`: from the volume's file system on the disk
// (unlimited where the volume has no file-size limit of its own), unlimited elsewhere.
int64_t AutomaticPartSize(FileSystem& fs, const std::string& fileName);

// Splits a path into its folder (with a trailing separator, or empty) and its name.
std::string DirectoryOf(const std::string& path);
std::string NameOf(const std::string& path);

}  // namespace hf
