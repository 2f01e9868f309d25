// The disk on Windows: CreateFileW with the sharing mode asked for, positioned reads and writes.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/win32/WideText.h"

namespace hf {
namespace {

// Turns the thread's last Win32 error into a FileError, unlisted codes as Io, with the message
// "action path: system text"; it must run straight after the failing call, before anything else
// can change GetLastError.
FileError LastError(const std::string& path, const std::string& action) {
  DWORD err = GetLastError();
  FileError::Kind kind = FileError::Kind::Io;
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      kind = FileError::Kind::NotFound;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      kind = FileError::Kind::AccessDenied;
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      kind = FileError::Kind::SharingViolation;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      kind = FileError::Kind::DiskFull;
      break;
    default:
      break;
  }
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // When FormatMessageW finds no text, the reason becomes "error N".
  std::string reason = text ? Narrow(text) : "error " + std::to_string(err);
  if (text) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  return FileError(kind, path, action + " " + path + ": " + reason, int(err));
}

// Owns the handle for its lifetime and closes it on destruction.
class DiskFile : public File {
 public:
  DiskFile(std::string path, HANDLE handle) : File(std::move(path)), handle_(handle) {}
  ~DiskFile() override { CloseHandle(handle_); }

  // Each chunk is read at an explicit offset through OVERLAPPED, so calls do not rely on a shared
  // position; fewer than count bytes come back only at end of file.
  size_t ReadAt(uint64_t offset, void* data, size_t count) override {
    size_t done = 0;
    auto* p = static_cast<uint8_t*>(data);
    while (done < count) {
      OVERLAPPED at{};
      uint64_t pos = offset + done;
      at.Offset = DWORD(pos);
      at.OffsetHigh = DWORD(pos >> 32);
      // ReadFile takes a DWORD count, so chunks are capped at 1 GiB; a 3 GiB read takes three
      // calls.
      DWORD chunk = DWORD(std::min<size_t>(count - done, 1u << 30));
      DWORD got = 0;
      if (!ReadFile(handle_, p + done, chunk, &got, &at)) {
        // Reading at or past the end reports ERROR_HANDLE_EOF, treated as a short read rather than
        // an error.
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        throw LastError(path(), "Cannot read");
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  // Either every byte is written or a FileError is thrown.
  void WriteAt(uint64_t offset, const void* data, size_t count) override {
    size_t done = 0;
    auto* p = static_cast<const uint8_t*>(data);
    while (done < count) {
      OVERLAPPED at{};
      uint64_t pos = offset + done;
      at.Offset = DWORD(pos);
      at.OffsetHigh = DWORD(pos >> 32);
      DWORD chunk = DWORD(std::min<size_t>(count - done, 1u << 30));
      DWORD put = 0;
      if (!WriteFile(handle_, p + done, chunk, &put, &at)) throw LastError(path(), "Cannot write");
      // A write that makes no progress would otherwise loop forever; it is reported as a full
      // disk.
      if (put == 0) {
        SetLastError(ERROR_DISK_FULL);
        throw LastError(path(), "Cannot write");
      }
      done += put;
    }
  }

  uint64_t Size() override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_, &size)) throw LastError(path(), "Cannot query");
    return uint64_t(size.QuadPart);
  }

  // Moves the file pointer to the new size and cuts or extends there; reads and writes give their
  // own offsets, so the moved pointer does not affect them.
  void SetSize(uint64_t size) override {
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(size);
    if (!SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_))
      throw LastError(path(), "Cannot resize");
  }

  void Flush() override {
    if (!FlushFileBuffers(handle_)) throw LastError(path(), "Cannot flush");
  }

 private:
  HANDLE handle_;
};

class WindowsDiskFileSystem : public FileSystem {
 public:
  std::unique_ptr<File> Open(const std::string& path, const OpenOptions& options) override {
    // Read access is always asked for; ReadWrite adds write.
    DWORD access = GENERIC_READ | (options.access == FileAccess::ReadWrite ? GENERIC_WRITE : 0);
    // Any share value other than DenyNone or DenyWrite opens the file exclusively.
    DWORD share = 0;
    if (options.share == FileShare::DenyNone) share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (options.share == FileShare::DenyWrite) share = FILE_SHARE_READ;
    if (options.deleteOnClose) share |= FILE_SHARE_DELETE;
    // Any creation value other than the two named maps to OPEN_ALWAYS, which opens or creates.
    DWORD creation = options.creation == FileCreation::OpenExisting   ? OPEN_EXISTING
                     : options.creation == FileCreation::CreateAlways ? CREATE_ALWAYS
                                                                      : OPEN_ALWAYS;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    // Assigned, not or-ed, because FILE_ATTRIBUTE_NORMAL is valid only on its own.
    if (options.deleteOnClose) flags = FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE;
    // Hints the cache not to read ahead.
    if (!options.readAhead) flags |= FILE_FLAG_RANDOM_ACCESS;
    HANDLE h = CreateFileW(Wide(path).c_str(), access, share, nullptr, creation, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw LastError(path, "Cannot open");
    return std::make_unique<DiskFile>(path, h);
  }

  // Files and folders alike; any failure, including denied access, reads as absent.
  bool Exists(const std::string& path) override {
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  bool IsDirectory(const std::string& path) override {
    DWORD a = GetFileAttributesW(Wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
  }

  // RemoveDirectoryW removes only empty folders.
  void Remove(const std::string& path) override {
    BOOL ok = IsDirectory(path) ? RemoveDirectoryW(Wide(path).c_str())
                                : DeleteFileW(Wide(path).c_str());
    if (!ok) throw LastError(path, "Cannot delete");
  }

  // An existing target is replaced; the error names the source path.
  void Rename(const std::string& from, const std::string& to) override {
    if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING))
      throw LastError(from, "Cannot rename");
  }

  // A folder that is already there is not an error.
  void MakeDirectory(const std::string& path) override {
    if (!CreateDirectoryW(Wide(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      throw LastError(path, "Cannot create folder");
  }

  std::vector<std::string> List(const std::string& dir) override {
    std::vector<std::string> out;
    WIN32_FIND_DATAW found;
    // "*" matches every entry; names come back in the order FindNextFileW gives them.
    HANDLE h = FindFirstFileW(Wide(JoinPath(dir, "*")).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
      // A folder with nothing matching yields an empty list.
      if (GetLastError() == ERROR_FILE_NOT_FOUND) return out;
      throw LastError(dir, "Cannot list");
    }
    do {
      std::string name = Narrow(found.cFileName);
      if (name != "." && name != "..") out.push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return out;
  }

  // Free bytes available to the calling user, which can be less than the volume's total free
  // space.
  uint64_t FreeSpace(const std::string& path) override {
    ULARGE_INTEGER freeForUser;
    if (!GetDiskFreeSpaceExW(Wide(path).c_str(), &freeForUser, nullptr, nullptr))
      throw LastError(path, "Cannot query");
    return freeForUser.QuadPart;
  }

  // Only the read-only attribute is checked; a missing path is not writable.
  bool IsWritable(const std::string& path) override {
    DWORD a = GetFileAttributesW(Wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_READONLY);
  }
};

}  // namespace

// One shared instance for the whole program.
FileSystem& DiskFileSystem() {
  static WindowsDiskFileSystem fs;
  return fs;
}

std::optional<VolumeType> VolumeTypeOf(const std::string& folder) {
  wchar_t root[MAX_PATH + 1] = {};
  wchar_t type[MAX_PATH + 1] = {};
  // GetVolumePathNameW gives the mount point holding the folder, e.g. "C:\" for "C:\Games\x",
  // whose file-system name is then read.
  if (!GetVolumePathNameW(Wide(folder).c_str(), root, MAX_PATH + 1) ||
      !GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, type, MAX_PATH + 1))
    return std::nullopt;
  const std::wstring name = type;
  // FAT and FAT32 both map to kFat; unknown names give kOther, and nullopt means the volume could
  // not be queried.
  if (name == L"FAT" || name == L"FAT32") return VolumeType::kFat;
  if (name == L"NTFS") return VolumeType::kNtfs;
  if (name == L"UDF") return VolumeType::kUdf;
  if (name == L"CDFS") return VolumeType::kCdRom;
  return VolumeType::kOther;
}

}  // namespace hf
