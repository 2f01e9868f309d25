// The disk on Linux: POSIX calls, Windows-style sharing through open-file-description locks, and
// case-insensitive lookup of names that do not exist exactly.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/PathCase.h"

namespace hf {
namespace {

FileError ErrnoError(int err, const std::string& path, const std::string& action) {
  FileError::Kind kind = FileError::Kind::Io;
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      kind = FileError::Kind::NotFound;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      kind = FileError::Kind::AccessDenied;
      break;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      kind = FileError::Kind::DiskFull;
      break;
    default:
      break;
  }
  return FileError(kind, path, action + " " + path + ": " + std::strerror(err), err);
}

// Walks the slices of a vectored call that may stop early (preadv/pwritev take at most IOV_MAX
// pieces a call and may move fewer bytes): fills the pieces from where the last call stopped and
// moves on by what a call moved. Empty slices are passed over.
template <class Slice>
class SliceCursor {
 public:
  static constexpr size_t kMaxPieces = 1024;

  SliceCursor(const Slice* slices, size_t count) : slices_(slices), count_(count) { Advance(0); }
  bool Done() const { return next_ == count_; }
  int Fill(iovec* iov) const {
    size_t pieces = 0;
    for (size_t i = next_; i < count_ && pieces < kMaxPieces; ++i, ++pieces) {
      const size_t skip = i == next_ ? intoNext_ : 0;
      // iovec has no const pointer; a gather write only reads the bytes.
      iov[pieces].iov_base =
          const_cast<uint8_t*>(static_cast<const uint8_t*>(slices_[i].data)) + skip;
      iov[pieces].iov_len = slices_[i].size - skip;
    }
    return int(pieces);
  }
  void Advance(size_t moved) {
    while (next_ < count_ && moved >= slices_[next_].size - intoNext_) {
      moved -= slices_[next_].size - intoNext_;
      intoNext_ = 0;
      ++next_;
    }
    intoNext_ += moved;
  }

 private:
  const Slice* slices_;
  size_t count_;
  size_t next_ = 0;      // first slice not yet wholly moved
  size_t intoNext_ = 0;  // bytes of it already moved
};

// Sharing: each handle holds read locks on marker bytes far beyond any real data, saying what it
// does (reads, writes) and what it denies (reading, writing). An open first sets its own markers,
// then looks for a conflicting marker held by any other handle; locks of one open file
// description never conflict with themselves, so the check sees only the others. Two racing opens
// may both fail, never both succeed.
constexpr off_t kMarkerBase = off_t(0x7FFFFFFF00000000LL);
enum Marker { kReads = 0, kWrites = 1, kDeniesRead = 2, kDeniesWrite = 3 };

bool SetMarker(int fd, Marker m) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMarkerBase + m;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool OthersHold(int fd, Marker m) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMarkerBase + m;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Returns false when the open conflicts with another handle of the same file. A file system
// without lock support gives no sharing protection, as on a network share without locking.
bool ApplySharing(int fd, FileAccess access, FileShare share) {
  bool writes = access == FileAccess::ReadWrite;
  bool deniesWrite = share != FileShare::DenyNone;
  bool deniesRead = share == FileShare::Exclusive;
  std::vector<Marker> own{kReads};
  if (writes) own.push_back(kWrites);
  if (deniesRead) own.push_back(kDeniesRead);
  if (deniesWrite) own.push_back(kDeniesWrite);
  for (Marker m : own)
    if (!SetMarker(fd, m)) return errno != EAGAIN && errno != EACCES;
  if (OthersHold(fd, kDeniesRead)) return false;
  if (writes && OthersHold(fd, kDeniesWrite)) return false;
  if (deniesWrite && OthersHold(fd, kWrites)) return false;
  if (deniesRead && OthersHold(fd, kReads)) return false;
  return true;
}

class DiskFile : public File {
 public:
  DiskFile(std::string path, int fd, bool deleteOnClose)
      : File(std::move(path)), fd_(fd), deleteOnClose_(deleteOnClose) {}
  ~DiskFile() override {
    if (deleteOnClose_) ::unlink(path().c_str());
    ::close(fd_);
  }
  size_t ReadAt(uint64_t offset, void* data, size_t count) override {
    size_t done = 0;
    auto* p = static_cast<uint8_t*>(data);
    while (done < count) {
      ssize_t n = ::pread(fd_, p + done, count - done, off_t(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw ErrnoError(errno, path(), "Cannot read");
      }
      if (n == 0) break;
      done += size_t(n);
    }
    return done;
  }
  size_t ReadVAt(uint64_t offset, const IoSlice* slices, size_t count) override {
    SliceCursor<IoSlice> cursor(slices, count);
    iovec iov[SliceCursor<IoSlice>::kMaxPieces];
    size_t done = 0;
    while (!cursor.Done()) {
      ssize_t n = ::preadv(fd_, iov, cursor.Fill(iov), off_t(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw ErrnoError(errno, path(), "Cannot read");
      }
      if (n == 0) break;
      done += size_t(n);
      cursor.Advance(size_t(n));
    }
    return done;
  }
  void WriteAt(uint64_t offset, const void* data, size_t count) override {
    size_t done = 0;
    auto* p = static_cast<const uint8_t*>(data);
    while (done < count) {
      ssize_t n = ::pwrite(fd_, p + done, count - done, off_t(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw ErrnoError(errno, path(), "Cannot write");
      }
      if (n == 0) throw ErrnoError(ENOSPC, path(), "Cannot write");
      done += size_t(n);
    }
  }
  void WriteVAt(uint64_t offset, const ConstIoSlice* slices, size_t count) override {
    SliceCursor<ConstIoSlice> cursor(slices, count);
    iovec iov[SliceCursor<ConstIoSlice>::kMaxPieces];
    uint64_t done = 0;
    while (!cursor.Done()) {
      ssize_t n = ::pwritev(fd_, iov, cursor.Fill(iov), off_t(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw ErrnoError(errno, path(), "Cannot write");
      }
      if (n == 0) throw ErrnoError(ENOSPC, path(), "Cannot write");
      done += uint64_t(n);
      cursor.Advance(size_t(n));
    }
  }
  uint64_t Size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw ErrnoError(errno, path(), "Cannot query");
    return uint64_t(st.st_size);
  }
  void SetSize(uint64_t size) override {
    if (::ftruncate(fd_, off_t(size)) != 0) throw ErrnoError(errno, path(), "Cannot resize");
  }
  void Flush() override {
    if (::fdatasync(fd_) != 0 && errno != EINVAL) throw ErrnoError(errno, path(), "Cannot flush");
  }

 private:
  int fd_;
  bool deleteOnClose_;
};

class LinuxDiskFileSystem : public FileSystem {
 public:
  std::unique_ptr<File> Open(const std::string& requested, const OpenOptions& options) override {
    std::string path = FindPathIgnoringCase(requested);
    int flags = O_CLOEXEC | (options.access == FileAccess::ReadWrite ? O_RDWR : O_RDONLY);
    if (options.creation != FileCreation::OpenExisting) flags |= O_CREAT;
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) throw ErrnoError(errno, path, "Cannot open");
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      throw FileError(FileError::Kind::AccessDenied, path, "Cannot open " + path + ": is a folder");
    }
    if (!ApplySharing(fd, options.access, options.share)) {
      ::close(fd);
      throw FileError(FileError::Kind::SharingViolation, path,
                      "The file is in use by another program: " + path);
    }
    // Truncation comes after the sharing check so that a refused open changes nothing.
    if (options.creation == FileCreation::CreateAlways && ::ftruncate(fd, 0) != 0) {
      int err = errno;
      ::close(fd);
      throw ErrnoError(err, path, "Cannot create");
    }
    if (!options.readAhead) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    return std::make_unique<DiskFile>(path, fd, options.deleteOnClose);
  }

  bool Exists(const std::string& path) override {
    struct stat st {};
    return ::stat(FindPathIgnoringCase(path).c_str(), &st) == 0;
  }

  bool IsDirectory(const std::string& path) override {
    struct stat st {};
    return ::stat(FindPathIgnoringCase(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  void Remove(const std::string& requested) override {
    std::string path = FindPathIgnoringCase(requested);
    if (IsDirectory(path)) {
      if (::rmdir(path.c_str()) != 0) throw ErrnoError(errno, path, "Cannot delete");
    } else if (::unlink(path.c_str()) != 0) {
      throw ErrnoError(errno, path, "Cannot delete");
    }
  }

  void Rename(const std::string& from, const std::string& to) override {
    std::string src = FindPathIgnoringCase(from);
    std::string dst = FindPathIgnoringCase(to);
    if (::rename(src.c_str(), dst.c_str()) != 0) throw ErrnoError(errno, src, "Cannot rename");
  }

  void MakeDirectory(const std::string& path) override {
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
      throw ErrnoError(errno, path, "Cannot create folder");
  }

  std::vector<std::string> List(const std::string& requested) override {
    std::string dir = FindPathIgnoringCase(requested);
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) throw ErrnoError(errno, dir, "Cannot list");
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") out.push_back(name);
    }
    ::closedir(d);
    return out;
  }

  uint64_t FreeSpace(const std::string& path) override {
    struct statvfs sv {};
    if (::statvfs(FindPathIgnoringCase(path).c_str(), &sv) != 0)
      throw ErrnoError(errno, path, "Cannot query");
    return uint64_t(sv.f_bavail) * sv.f_frsize;
  }

  bool IsWritable(const std::string& path) override {
    return ::access(FindPathIgnoringCase(path).c_str(), W_OK) == 0;
  }
};

}  // namespace

FileSystem& DiskFileSystem() {
  static LinuxDiskFileSystem fs;
  return fs;
}

std::optional<VolumeType> VolumeTypeOf(const std::string& folder) {
  struct statfs st {};
  if (::statfs(FindPathIgnoringCase(folder).c_str(), &st) != 0) return std::nullopt;
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0x4d44UL:  // vfat and msdos
      return VolumeType::kFat;
    case 0x5346544eUL:  // ntfs, ntfs3
    case 0x7366746eUL:
      return VolumeType::kNtfs;
    case 0x15013346UL:
      return VolumeType::kUdf;
    case 0x9660UL:
      return VolumeType::kCdRom;
    default:
      return VolumeType::kOther;
  }
}

}  // namespace hf
