// The relational engine's files: one file interface over four kinds of store, the plain file
// systems that stand for a database, and the process-wide manager that hands them out.
//
// The table engine never opens operating-system files itself. It asks TPFSManager for the plain
// file system of a database (a directory of loose files, one container file, memory, or a
// directory of temporary files) and opens its table files through it as TAbstractFile objects.
// Every byte still reaches the machine through platform/FileSystem.h, so the same code runs on the
// disk, in memory and under fault injection.
//
// Ownership: a plain file system owns the file objects it opened (OpenFile returns a pointer that
// stays valid until the file is closed on a disk or container file system, or deleted on a memory
// or temporary one, or the file system is freed). The manager owns the plain file systems it made.
//
// Positions and sizes at this layer are signed 32-bit: a figure that does not fit is refused
// (a seek returns -1, a read or write transfers nothing, a size raises).
//
// Locking: the manager holds its re-entrant lock for every operation; file systems and files have
// no locks of their own and are used under the owning table's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "storage/VSFSEngine.h"
#include "storage/VTblEngineConst.h"

namespace hf {

class TAbstractPlainFileSystem;
class TVSingleFileSystem;

// Store modes of the plain-file-system manager.
inline constexpr uint8_t kStoreDisk = 1;
inline constexpr uint8_t kStoreVSFS = 2;
inline constexpr uint8_t kStoreMemory = 3;
inline constexpr uint8_t kStoreTemporary = 4;

// Chunk size of CopyFrom.
inline constexpr int32_t kCopyChunk = 61440;

// One engine file. Changing exclusive or read-only on an open file closes and reopens it at the
// same position. Only its file system destroys a file (on close, delete or its own end), taking it
// off its list of open files as it does.
class TAbstractFile {
 public:
  virtual ~TAbstractFile();
  TAbstractFile(const TAbstractFile&) = delete;
  TAbstractFile& operator=(const TAbstractFile&) = delete;

  virtual void SetExclusive(bool exclusive);
  virtual void SetPosition(int32_t position);
  virtual int32_t GetPosition() = 0;
  virtual void SetReadOnly(bool readOnly);
  // Cuts or grows the file; raises when it cannot.
  virtual void SetSize(int32_t size) = 0;
  // Raises when the size does not fit 32 bits.
  virtual int32_t GetSize() = 0;
  virtual void SetTemporary(bool temporary);
  virtual void Close() = 0;
  virtual void Flush() = 0;
  // create replaces any existing file; otherwise the file must exist. A file that cannot be opened
  // for writing is opened read-only without a message (ReadOnly() tells).
  virtual void Open(bool create) = 0;
  // Returns the bytes read (fewer at the end, 0 on failure).
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // origin 0 from the start, 1 from the position, 2 from the end; returns the new position, or -1
  // (position unchanged) when it would fall outside 0 .. 2^31-1.
  virtual int32_t Seek(int32_t offset, int origin) = 0;
  // Returns the bytes written (0 on failure).
  virtual int32_t Write(const void* buffer, int32_t count) = 0;

  // Writes `count` bytes as the file's whole contents; the position ends at `count`. A file inside
  // a container switches to the new contents in one step, so that an interruption at any point
  // leaves the old or the new contents whole. Elsewhere the file is grown first when it gets
  // longer, written from the start, and cut last when it gets shorter. Raises the stream write
  // error when it fails.
  virtual void Replace(const void* buffer, int32_t count);
  // Whether Replace switches to the new contents in one step.
  virtual bool ReplacesWhole() const { return false; }

  // Exactly `count` bytes, or the stream read / write error.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  // Copies `count` bytes of `source` from its position (0: the whole source from its start) in
  // chunks of at most kCopyChunk bytes; returns the bytes copied.
  int32_t CopyFrom(TAbstractFile& source, int32_t count);

  const std::string& FileName() const { return fileName_; }
  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return readOnly_; }
  bool Temporary() const { return temporary_; }
  virtual bool IsOpen() const = 0;
  TAbstractPlainFileSystem* FileSystem() const { return fileSystem_; }

 protected:
  TAbstractFile(TAbstractPlainFileSystem* fileSystem, std::string fileName, bool exclusive,
                bool readOnly, bool temporary);
  // Closes and opens again at the same position (the flags already changed).
  void Reopen();

  TAbstractPlainFileSystem* fileSystem_;
  std::string fileName_;
  bool exclusive_;
  bool readOnly_;
  bool temporary_;

 private:
  // A memory file system renames its files and hands reused ones the requested read-only flag.
  friend class TMemoryPlainFileSystem;
};

// An operating-system file reached through a platform FileSystem. A temporary file is deleted when
// its handle closes, so it keeps its handle when its flags change.
class TDiskFile : public TAbstractFile {
 public:
  // `path` is the full path; FileName() is the name within the file system.
  TDiskFile(TAbstractPlainFileSystem* fileSystem, hf::FileSystem& fs, std::string fileName,
            std::string path, bool exclusive, bool readOnly, bool temporary);
  ~TDiskFile() override;

  void SetExclusive(bool exclusive) override;
  void SetReadOnly(bool readOnly) override;
  int32_t GetPosition() override { return position_; }
  void SetSize(int32_t size) override;
  int32_t GetSize() override;
  void Close() override;
  void Flush() override;
  void Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, int origin) override;
  int32_t Write(const void* buffer, int32_t count) override;
  bool IsOpen() const override { return file_ != nullptr; }
  const std::string& Path() const { return path_; }

 private:
  hf::FileSystem& fs_;
  std::string path_;
  std::unique_ptr<File> file_;
  int32_t position_ = 0;
};

// A memory stream held by a memory file system: only creation is possible, and closing keeps the
// contents (the file system decides when they go).
class TMemoryFile : public TAbstractFile {
 public:
  TMemoryFile(TAbstractPlainFileSystem* fileSystem, hf::FileSystem& store, std::string key,
              std::string fileName, bool readOnly);
  ~TMemoryFile() override;

  int32_t GetPosition() override { return position_; }
  void SetSize(int32_t size) override;
  int32_t GetSize() override;
  void Close() override {}
  void Flush() override {}
  void Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, int origin) override;
  int32_t Write(const void* buffer, int32_t count) override;
  bool IsOpen() const override { return file_ != nullptr; }

 private:
  hf::FileSystem& store_;
  std::string key_;  // the name of the bytes in the store; stays when the file is renamed
  std::unique_ptr<File> file_;
  int32_t position_ = 0;
};

// A file inside a container: the container and a handle (-1 when closed).
class TVSFSFile : public TAbstractFile {
 public:
  TVSFSFile(TAbstractPlainFileSystem* fileSystem, TVSingleFileSystem& container,
            std::string fileName, bool exclusive, bool readOnly);
  ~TVSFSFile() override;

  int32_t GetPosition() override;
  void SetSize(int32_t size) override;
  int32_t GetSize() override;
  void Close() override;
  void Flush() override;
  void Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, int origin) override;
  int32_t Write(const void* buffer, int32_t count) override;
  void Replace(const void* buffer, int32_t count) override;
  bool ReplacesWhole() const override { return true; }
  bool IsOpen() const override { return handle_ >= 0; }
  int32_t Handle() const { return handle_; }

 private:
  int32_t TryOpen(bool readOnly);

  TVSingleFileSystem& container_;
  int32_t handle_ = -1;
};

// A database as a set of named files. Names are compared without regard to letter case.
class TAbstractPlainFileSystem {
 public:
  virtual ~TAbstractPlainFileSystem();
  TAbstractPlainFileSystem(const TAbstractPlainFileSystem&) = delete;
  TAbstractPlainFileSystem& operator=(const TAbstractPlainFileSystem&) = delete;

  virtual TAbstractFile* OpenFile(const std::string& name, bool create, bool readOnly,
                                  bool exclusive) = 0;
  virtual void CloseFile(TAbstractFile* file) = 0;
  virtual bool Delete(const std::string& name) = 0;
  virtual bool Rename(const std::string& oldName, const std::string& newName) = 0;
  virtual bool Exists(const std::string& name) = 0;
  // Clears `names`, then adds the names of the files with that extension (".dat").
  virtual void List(const std::string& extension, std::vector<std::string>& names) = 0;

  const std::string& Name() const { return name_; }
  uint8_t StoreMode() const { return storeMode_; }
  // The files this file system holds (open ones; on memory and temporary ones also closed ones).
  int32_t FileCount() const { return int32_t(files_.size()); }
  TAbstractFile* FindFile(const std::string& name) const;

 protected:
  TAbstractPlainFileSystem(std::string name, uint8_t storeMode);
  TAbstractFile* Adopt(std::unique_ptr<TAbstractFile> file);
  // Destroys the file object (its destructor closes it).
  void Free(TAbstractFile* file);
  // Destroys every file object; derived destructors call it while what the files need still exists.
  void FreeFiles();

  std::string name_;
  uint8_t storeMode_;
  std::vector<std::unique_ptr<TAbstractFile>> files_;
};

// A directory; each engine file is a disk file in it.
class TDiskPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  // `directory` gets a separator appended when it has none.
  TDiskPlainFileSystem(hf::FileSystem& fs, const std::string& directory,
                       uint8_t storeMode = kStoreDisk);
  ~TDiskPlainFileSystem() override;

  TAbstractFile* OpenFile(const std::string& name, bool create, bool readOnly,
                          bool exclusive) override;
  void CloseFile(TAbstractFile* file) override;
  bool Delete(const std::string& name) override;
  bool Rename(const std::string& oldName, const std::string& newName) override;
  bool Exists(const std::string& name) override;
  void List(const std::string& extension, std::vector<std::string>& names) override;

  std::string FullPath(const std::string& name) const { return name_ + name; }

 protected:
  hf::FileSystem& fs_;
};

// A directory of temporary files, deleted when closed. Closing a file through the file system
// keeps it (and its contents) until it is deleted or the file system is freed.
class TTemporaryPlainFileSystem : public TDiskPlainFileSystem {
 public:
  TTemporaryPlainFileSystem(hf::FileSystem& fs, const std::string& directory);
  ~TTemporaryPlainFileSystem() override;

  TAbstractFile* OpenFile(const std::string& name, bool create, bool readOnly,
                          bool exclusive) override;
  void CloseFile(TAbstractFile* file) override;
  bool Delete(const std::string& name) override;
  bool Rename(const std::string& oldName, const std::string& newName) override;
};

// Files held in memory for the life of the file system.
class TMemoryPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  explicit TMemoryPlainFileSystem(const std::string& name);
  ~TMemoryPlainFileSystem() override;

  TAbstractFile* OpenFile(const std::string& name, bool create, bool readOnly,
                          bool exclusive) override;
  void CloseFile(TAbstractFile* file) override;
  bool Delete(const std::string& name) override;
  bool Rename(const std::string& oldName, const std::string& newName) override;
  bool Exists(const std::string& name) override;
  void List(const std::string& extension, std::vector<std::string>& names) override;

 private:
  std::unique_ptr<MemoryFileSystem> store_;
  int64_t nextKey_ = 0;
};

// A container file (the store mode of the installed database). The container is opened when the
// file system is created and closed when it is freed.
class TVSFSPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  // Creating uses open mode 0xFFFF, read-only 0x40, otherwise 0x22; the file mode gives the page
  // and extent sizes and the process-wide directory threshold. Raises the container's errors
  // (a wrong password among them).
  TVSFSPlainFileSystem(hf::FileSystem& fs, const std::string& name, bool create, bool inMemory,
                       bool readOnly, TDatabaseFileMode fileMode, uint8_t storeMode,
                       const std::string& password);
  ~TVSFSPlainFileSystem() override;

  TAbstractFile* OpenFile(const std::string& name, bool create, bool readOnly,
                          bool exclusive) override;
  void CloseFile(TAbstractFile* file) override;
  bool Delete(const std::string& name) override;
  bool Rename(const std::string& oldName, const std::string& newName) override;
  bool Exists(const std::string& name) override;
  void List(const std::string& extension, std::vector<std::string>& names) override;

  bool ReadOnly() const;
  TVSingleFileSystem& Container() { return *container_; }

 private:
  std::unique_ptr<TVSingleFileSystem> container_;
};

// The process-wide list of plain file systems. Every operation holds one re-entrant lock for its
// whole duration.
class TPFSManager {
 public:
  explicit TPFSManager(hf::FileSystem& fs = DiskFileSystem());
  ~TPFSManager();
  TPFSManager(const TPFSManager&) = delete;
  TPFSManager& operator=(const TPFSManager&) = delete;

  // The manager of this process (over the disk).
  static TPFSManager& Instance();

  // The file system of that name (letter case ignored) and store mode, made when missing; none
  // (nullptr) when it cannot be made: a missing container, a wrong password, an unknown store
  // mode. For a container `readOnly` comes back as the container's own flag.
  TAbstractPlainFileSystem* GetPFSHandle(const std::string& name, const std::string& password,
                                         TDatabaseFileMode fileMode, bool inMemory, bool& readOnly,
                                         uint8_t storeMode);
  // Frees the container file system of that name, closing the container.
  void Release(const std::string& name);
  // Creates a new container (replacing a file of that name); false when that raised. Unless in
  // memory, the new container is closed again at once.
  bool CreateDatabase(const std::string& name, const std::string& password,
                      TDatabaseFileMode fileMode, bool inMemory);
  TAbstractPlainFileSystem* Find(const std::string& name, uint8_t storeMode);
  int32_t Count();

 private:
  TAbstractPlainFileSystem* FindLocked(const std::string& name, uint8_t storeMode);

  hf::FileSystem& fs_;
  std::recursive_mutex lock_;
  std::vector<std::unique_ptr<TAbstractPlainFileSystem>> list_;
};

}  // namespace hf
