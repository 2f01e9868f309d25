// The single-file container: one file (or a chain of part files) holding named files and directories
// in fixed-size pages, optionally encrypted under a password.
//
// TVSingleFileSystem is the entry point for every file operation on a container. The engine's
// container plain file system opens one per container and calls the file operations below; the
// vsfs-tool and the tests use it directly. Names may include a directory path ("\" or "/" separate
// components; every lookup starts at the root); they are 8-bit text, compared without regard to
// letter case by the engine's collation.
//
// Results: operations on names and handles return a handle, a count or a Boolean; failures give a
// negative code (vsfs::kErr...) that the container also keeps as LastError(). Structural failures
// (unreadable directory or map pages, a damaged header) raise EVSFSError with their message.
//
// Not thread-safe: callers serialise access (the plain-file-system manager does).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "storage/VSFSConst.h"
#include "storage/VSFSEngine.h"
#include "storage/VSFSFileCtrl.h"

namespace hf {

// The file-data part of a search record.
struct TVSFSFindData {
  uint32_t Attributes = 0;
  int64_t CreationTime = 0;
  int64_t LastAccessTime = 0;
  int64_t LastWriteTime = 0;
  uint32_t SizeHigh = 0;
  uint32_t SizeLow = 0;
  std::string FileName;
};

// A directory search in progress.
struct TSearchRec {
  int32_t Time = 0;  // DOS date (high word) and time (low word) of the local LastWriteTime
  int32_t Size = 0;  // low 32 bits of Size
  uint32_t Attr = 0;
  std::string Name;
  uint32_t ExcludeAttr = 0;
  int32_t FindHandle = -1;  // slot of the search in its container
  TVSFSFindData FindData;
};

// Packs a Windows file time into a DOS date (high word) and time (low word); 0 when out of range.
int32_t FileTimeToDosDateTime(int64_t fileTime);

// Mask matching of directory searches: "*" and "*.*" match everything, "?" any one character, "*"
// any run; letters match without regard to case.
bool MatchesMask(const std::string& name, const std::string& mask);

class TVSingleFileSystem {
 public:
  // Asked for a file's own password when it is opened without the right one: fills `password` or
  // sets `cancel`.
  using PasswordRequest =
      std::function<void(const std::string& fileName, std::string& password, bool& cancel)>;
  using NoSpaceNotify = std::function<void(TVSingleFileSystem& container)>;

  // Creates (openMode 0xFFFF) or opens a container. The part size is two signed 32-bit halves (both -1:
  // chosen from the volume); extentPageCount and pageSize matter only when creating. question and
  // answer are always empty here. With inMemory the container is loaded whole into memory and never
  // written back (a create request for an existing file then opens it). openMode: bits 0-1 the access
  // (0 read-only), 0x10 exclusive. A wrong password raises the invalid-password message.
  TVSingleFileSystem(const std::string& fileName, int32_t partSizeLo, int32_t partSizeHi,
                     int32_t extentPageCount, int32_t pageSize, const std::string& question,
                     const std::string& answer, const std::string& password, bool inMemory,
                     uint16_t openMode, FileSystem& fs = DiskFileSystem());
  ~TVSingleFileSystem();
  TVSingleFileSystem(const TVSingleFileSystem&) = delete;
  TVSingleFileSystem& operator=(const TVSingleFileSystem&) = delete;

  // Opens (or with mode 0xFFFF creates, replacing) a file; returns a handle >= 0 or a negative code.
  // password is the file's own password (for a new file: gives it one; empty: none).
  int32_t FileOpen(const std::string& name, uint16_t mode, const std::string& password = "");
  void FileClose(int32_t handle);
  // Both return the bytes transferred (0 on failure; LastError tells why).
  int64_t FileRead(int32_t handle, void* buffer, int64_t length);
  int64_t FileWrite(int32_t handle, const void* buffer, int64_t length);
  // Replaces the whole contents of an open file with `length` bytes, so that an interruption at any
  // point leaves the old or the new contents: the bytes go into new pages with a new page map, one
  // write of the directory entry switches the file over, and then the old pages are released (an
  // interruption before that only loses their space). The position becomes `length`. False when
  // the new pages could not be had or written (the file is unchanged); LastError tells why.
  bool FileReplace(int32_t handle, const void* buffer, int64_t length);
  // origin 0 sets the position, 1 adds to it, 2 adds to Size; returns the new position (or -6).
  int64_t FileSeek(int32_t handle, int origin, int64_t offset);
  // Sets the file's size; the position becomes the new size. Returns it or a negative code.
  int64_t FileSetSize(int32_t handle, int64_t newSize);
  // The file's size, or -6 for an invalid handle.
  int64_t FileGetSize(int32_t handle) const;
  void Flush();
  bool FileDelete(const std::string& name);
  bool FileRename(const std::string& oldName, const std::string& newName);
  bool FileExists(const std::string& name) const;  // files and directories
  // 0 when an entry was found (and filled into rec); find-next 0 while entries remain.
  int32_t FindFirst(const std::string& pattern, uint32_t attributes, TSearchRec& rec);
  int32_t FindNext(TSearchRec& rec);
  void FindClose(TSearchRec& rec);
  bool IsEncrypted() const;
  bool CreateDir(const std::string& path);
  bool DirectoryExists(const std::string& path) const;
  bool ForceDirectories(const std::string& path);

  int32_t LastError() const { return lastError_; }
  bool ReadOnly() const { return readOnly_; }
  bool Exclusive() const { return exclusive_; }
  const std::string& FileName() const { return fileName_; }

  // Hooks: the no-space notification runs when an operation fails with -17; the password request
  // when a file's own password is missing or wrong (without one, the process-wide default below;
  // without that, the request counts as cancelled).
  NoSpaceNotify OnNoSpace;
  PasswordRequest OnPasswordRequest;
  // The GUI installs its input dialog here (caption "Password for " + quoted name, prompt
  // "Enter password: ").
  static void SetDefaultPasswordRequest(PasswordRequest request);

  // The layers, for the container check and tests.
  TPageFileManager& PageFile() { return *pfm_; }
  TFreeSpaceManager& FreeSpace() { return *fsm_; }
  TDIRManager& Directory() { return *dir_; }
  TUserFilePageMapManager& PageMaps() { return *ufm_; }

  // Checks a password against a container's header without opening it for use: true when the
  // container is not encrypted or the password unlocks it. Raises the open errors of a missing or
  // damaged container.
  static bool CheckPassword(FileSystem& fs, const std::string& fileName, const std::string& password);

 private:
  struct Handle {
    int32_t item = -1;
    int64_t position = 0;
    uint16_t mode = 0;
    std::string keyText;  // the file's own key text, empty when it has none
  };
  Handle* FindHandle(int32_t handle);
  const Handle* FindHandle(int32_t handle) const;
  int32_t Fail(int32_t code);
  void NoSpace();
  int32_t CreateFile(const std::string& name, const std::string& password);
  int32_t OpenExisting(const std::string& name, uint16_t mode, const std::string& password);
  bool DeleteItem(int32_t item);
  // Writes `length` bytes from the handle's position into `pages` (the file's data pages from
  // there on; those from index `firstNew` on are new and are not read first). Returns the bytes
  // written, or -(bytes written) - 1 when a page failed (LastError tells why).
  int64_t WriteDataPages(const Handle& h, const std::vector<int32_t>& pages, int64_t firstNew,
                         const uint8_t* in, int64_t length);
  const std::string* KeyFor(const Handle& h) const;
  uint8_t EncryptionFor(const Handle& h) const;

  std::string fileName_;
  bool readOnly_ = false;
  bool exclusive_ = false;
  std::string password_;
  std::unique_ptr<TPageFileManager> pfm_;
  std::unique_ptr<TFreeSpaceManager> fsm_;
  std::unique_ptr<TDIRManager> dir_;
  std::unique_ptr<TUserFilePageMapManager> ufm_;
  std::map<int32_t, Handle> handles_;
  int32_t nextHandle_ = 0;
  std::vector<std::unique_ptr<std::vector<int32_t>>> searches_;
  std::vector<size_t> searchPos_;
  std::vector<uint8_t> run_;      // stored pages of one transfer, kept between calls
  std::vector<uint8_t> headers_;  // page headers of one scatter transfer, kept between calls
  int32_t lastError_ = 0;
};

}  // namespace hf
