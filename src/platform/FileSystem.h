// The one file interface every engine, the container and the tools reach files through.
//
// A FileSystem opens Files by path; a File is a random-access byte array with a size. Three
// implementations: the disk (DiskFileSystem(), per operating system), memory (MemoryFileSystem),
// and a wrapper that fails the Nth read or write (FaultInjectingFileSystem) for failure-path tests.
// Operating-system errors become FileError here and nowhere else; engines turn a FileError into
// their own exception with their own message.
//
// Sharing follows the Windows rules the stored formats were designed for: an open names the access
// it wants and what it denies to later opens; an open that conflicts with a handle already open
// (in this process or another) fails with FileError::Kind::SharingViolation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace hf {

enum class FileAccess { Read, ReadWrite };
enum class FileShare { DenyNone, DenyWrite, Exclusive };
enum class FileCreation { OpenExisting, CreateAlways, OpenAlways };

class FileError : public std::runtime_error {
 public:
  enum class Kind { NotFound, AccessDenied, SharingViolation, DiskFull, Io, Injected };
  FileError(Kind kind, const std::string& path, const std::string& what, int sysError = 0)
      : std::runtime_error(what), kind_(kind), path_(path), sysError_(sysError) {}
  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  int sysError() const { return sysError_; }

 private:
  Kind kind_;
  std::string path_;
  int sysError_;
};

// One piece of a scatter read: `size` bytes land at `data`.
struct IoSlice {
  void* data;
  size_t size;
};

// One piece of a gather write: `size` bytes from `data`.
struct ConstIoSlice {
  const void* data;
  size_t size;
};

class File {
 public:
  virtual ~File() = default;
  // Reads up to `count` bytes at `offset`; returns how many were read (fewer only at the end).
  virtual size_t ReadAt(uint64_t offset, void* data, size_t count) = 0;
  // Reads consecutive bytes from `offset` into the slices in turn (a scatter read, one system call
  // on the disk where it can); returns the bytes read in all (fewer only at the end). The default
  // reads slice by slice through ReadAt.
  virtual size_t ReadVAt(uint64_t offset, const IoSlice* slices, size_t count);
  // Writes all `count` bytes at `offset`, growing the file as needed; throws on any shortfall.
  virtual void WriteAt(uint64_t offset, const void* data, size_t count) = 0;
  // Writes the slices' bytes one after another from `offset` (a gather write, one system call on
  // the disk where it can), growing the file as needed; throws on any shortfall. The default
  // writes slice by slice through WriteAt.
  virtual void WriteVAt(uint64_t offset, const ConstIoSlice* slices, size_t count);
  virtual uint64_t Size() = 0;
  // Sets the end of file: cuts, or grows with zero bytes.
  virtual void SetSize(uint64_t size) = 0;
  // Hands buffered data to the operating system and asks it to reach the disk.
  virtual void Flush() = 0;
  const std::string& path() const { return path_; }

  // Reads exactly `count` bytes or throws FileError(Io) naming the short read.
  void ReadExactly(uint64_t offset, void* data, size_t count);

 protected:
  explicit File(std::string path) : path_(std::move(path)) {}

 private:
  std::string path_;
};

struct OpenOptions {
  FileAccess access = FileAccess::Read;
  FileShare share = FileShare::DenyNone;
  FileCreation creation = FileCreation::OpenExisting;
  bool deleteOnClose = false;  // a temporary file that disappears when its handle closes
  // Whether the system may read ahead of the reads. Without it, files are opened with the
  // random-access hint and every read fetches only what it asks for; with it, the system's own
  // read-ahead follows long sequential reads (a container's pages) and reads lone pages as asked.
  bool readAhead = false;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::unique_ptr<File> Open(const std::string& path, const OpenOptions& options) = 0;
  virtual bool Exists(const std::string& path) = 0;
  virtual bool IsDirectory(const std::string& path) = 0;
  // Throws FileError when the file cannot be removed (NotFound when it is missing).
  virtual void Remove(const std::string& path) = 0;
  virtual void Rename(const std::string& from, const std::string& to) = 0;
  virtual void MakeDirectory(const std::string& path) = 0;
  // Names (not paths) of the entries of a folder.
  virtual std::vector<std::string> List(const std::string& dir) = 0;
  // Bytes free for this user on the volume holding `path`.
  virtual uint64_t FreeSpace(const std::string& path) = 0;
  // Whether this process may open the existing file for writing (attributes and permissions).
  virtual bool IsWritable(const std::string& path) = 0;
};

// The disk of the machine. On Linux a path whose exact name is missing is found by comparing each
// component without regard to letter case, as Windows programs expect (they write "Cheat.MTI" and
// ask for "cheat.mti"); a new file keeps the case it was asked for.
FileSystem& DiskFileSystem();

// The kind of file system a folder of the disk lies on, as far as file-size limits go.
enum class VolumeType {
  kOther,  // no file-size limit of its own
  kFat,    // FAT of any width: files of at most 4 GiB - 1
  kNtfs,
  kUdf,    // UDF (a writable DVD): as much as is free
  kCdRom,  // ISO 9660
};
// The type of the volume holding the existing folder `folder` of the disk; nullopt when the system
// cannot tell.
std::optional<VolumeType> VolumeTypeOf(const std::string& folder);

// Files in memory, for tests and for the engines' memory store. Thread-compatible.
class MemoryFileSystem : public FileSystem {
 public:
  MemoryFileSystem();
  ~MemoryFileSystem() override;
  std::unique_ptr<File> Open(const std::string& path, const OpenOptions& options) override;
  bool Exists(const std::string& path) override;
  bool IsDirectory(const std::string& path) override;
  void Remove(const std::string& path) override;
  void Rename(const std::string& from, const std::string& to) override;
  void MakeDirectory(const std::string& path) override;
  std::vector<std::string> List(const std::string& dir) override;
  uint64_t FreeSpace(const std::string& path) override;
  bool IsWritable(const std::string& path) override;

  // Test access to a file's bytes.
  std::vector<uint8_t>& Contents(const std::string& path);
  void SetReadOnly(const std::string& path, bool readOnly);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Wraps another file system and throws FileError(Injected) on the Nth read or write from now
// (counting every ReadAt, WriteAt and SetSize of every file opened through it, and every Remove
// and Rename).
// Typical loop: for N = 1, 2, ...: FailWriteAt(N); run the operation; stop when !Fired().
// StopWritesAt(N) stands for a process killed before its Nth write: that write and every later
// one fail, so that the base holds what the writes before it left, until Disarm.
class FaultInjectingFileSystem : public FileSystem {
 public:
  explicit FaultInjectingFileSystem(FileSystem& base) : base_(base) {}
  void FailWriteAt(int64_t n) {
    writesLeft_ = n;
    fired_ = false;
    stopped_ = false;
    stopping_ = false;
  }
  void StopWritesAt(int64_t n) {
    FailWriteAt(n);
    stopping_ = true;
  }
  void FailReadAt(int64_t n) {
    readsLeft_ = n;
    fired_ = false;
  }
  void Disarm() {
    writesLeft_ = readsLeft_ = -1;
    stopped_ = stopping_ = false;
  }
  bool Fired() const { return fired_; }

  std::unique_ptr<File> Open(const std::string& path, const OpenOptions& options) override;
  bool Exists(const std::string& path) override { return base_.Exists(path); }
  bool IsDirectory(const std::string& path) override { return base_.IsDirectory(path); }
  void Remove(const std::string& path) override;
  void Rename(const std::string& from, const std::string& to) override;
  void MakeDirectory(const std::string& path) override { base_.MakeDirectory(path); }
  std::vector<std::string> List(const std::string& dir) override { return base_.List(dir); }
  uint64_t FreeSpace(const std::string& path) override { return base_.FreeSpace(path); }
  bool IsWritable(const std::string& path) override { return base_.IsWritable(path); }

  // Called by the wrapped files; throws when the counter reaches zero.
  void BeforeWrite(const std::string& path);
  void BeforeRead(const std::string& path);

 private:
  FileSystem& base_;
  int64_t writesLeft_ = -1;
  int64_t readsLeft_ = -1;
  bool fired_ = false;
  bool stopping_ = false;  // the armed fault stops every later write
  bool stopped_ = false;
};

// Joins a folder and a name with one '/'.
std::string JoinPath(const std::string& dir, const std::string& name);
// The folder part of a path (cut at its last slash or backslash): "/" for a file in the root, "."
// for a bare name.
std::string FolderOfPath(const std::string& path);

}  // namespace hf
