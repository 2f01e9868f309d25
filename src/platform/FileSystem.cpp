/*
 * Implements the file-interface helpers shared by all backends, the in-memory file system and the
 * fault-injecting wrapper. MemoryFileSystem keeps each file as a shared MemoryNode in a map
 * guarded by one mutex. Every MemoryFile holds both the node and the map, so a renamed file stays
 * usable through handles already open. Open checks the node's open handles against Windows-style
 * sharing rules and records the new handle, which the file's destructor removes again. FaultFile
 * hands every call to the wrapped file after asking FaultInjectingFileSystem whether this read or
 * write is the one that fails.
 */
#include "platform/FileSystem.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace hf {

// Turns a short read into FileError(Io), naming the byte count and the offset.
void File::ReadExactly(uint64_t offset, void* data, size_t count) {
  size_t got = ReadAt(offset, data, count);
  if (got != count)
    throw FileError(FileError::Kind::Io, path_,
                    "Read past the end of " + path_ + " (" + std::to_string(count) + " bytes at " +
                        std::to_string(offset) + ")");
}

// Stops at the first slice that is not filled, so the total counts only consecutive bytes from
// offset and later slices are left untouched.
size_t File::ReadVAt(uint64_t offset, const IoSlice* slices, size_t count) {
  size_t done = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t got = ReadAt(offset + done, slices[i].data, slices[i].size);
    done += got;
    if (got < slices[i].size) break;
  }
  return done;
}

void File::WriteVAt(uint64_t offset, const ConstIoSlice* slices, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Empty slices are skipped and cost no WriteAt call.
    if (slices[i].size == 0) continue;
    WriteAt(offset, slices[i].data, slices[i].size);
    offset += slices[i].size;
  }
}

// Example: ("a", "b") and ("a/", "b") both give "a/b", and ("", "b") gives "b".
std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Example: "dir/x.mti" gives "dir", "/x.mti" gives "/" and "x.mti" gives "."; a backslash splits
// the path as a slash does.
std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

// ---------------------------------------------------------------------------------------------
// Memory

namespace {

// One in-memory file: its bytes, the flag SetReadOnly sets, and one entry per open handle for the
// sharing checks and for Remove.
struct MemoryNode {
  std::vector<uint8_t> bytes;
  bool readOnly = false;
  struct Handle {
    const void* owner;
    FileAccess access;
    FileShare share;
  };
  std::vector<Handle> handles;
};

// Whether a new open clashes with one existing handle. Since every open reads, an Exclusive share
// on either side always clashes, and a writer clashes with any share but DenyNone on the other
// side. Example: an existing DenyWrite reader followed by a ReadWrite open conflicts, while two
// DenyWrite readers are allowed.
bool Conflicts(FileAccess newAccess, FileShare newShare, FileAccess oldAccess, FileShare oldShare) {
  auto deniesWrite = [](FileShare s) { return s != FileShare::DenyNone; };
  auto deniesRead = [](FileShare s) { return s == FileShare::Exclusive; };
  if (newAccess == FileAccess::ReadWrite && deniesWrite(oldShare)) return true;
  if (deniesRead(oldShare)) return true;  // every open reads
  if (oldAccess == FileAccess::ReadWrite && deniesWrite(newShare)) return true;
  if (deniesRead(newShare)) return true;
  return false;
}

// Drops trailing slashes but keeps a lone "/", so "a/b/" and "a/b" name the same entry; letter
// case and backslashes are kept as given.
std::string NormalizeKey(const std::string& path) {
  std::string out = path;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

struct MemoryFileSystem::Impl {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<MemoryNode>> files;
  std::map<std::string, bool> dirs;
};

namespace {

class MemoryFile : public File {
 public:
  // The Impl is held by shared_ptr, so the map and the mutex outlive the MemoryFileSystem while a
  // handle is open.
  MemoryFile(std::string path, std::shared_ptr<MemoryFileSystem::Impl> fs,
             std::shared_ptr<MemoryNode> node, FileAccess access, bool deleteOnClose)
      : File(std::move(path)), fs_(std::move(fs)), node_(std::move(node)), access_(access),
        deleteOnClose_(deleteOnClose) {}
  // Removes only this handle's entry. With deleteOnClose the path is erased only while it still
  // names this node, so a different file now at that path survives.
  ~MemoryFile() override {
    std::lock_guard lock(fs_->mutex);
    auto& h = node_->handles;
    h.erase(std::remove_if(h.begin(), h.end(), [this](auto& x) { return x.owner == this; }),
            h.end());
    if (deleteOnClose_) {
      auto it = fs_->files.find(path());
      if (it != fs_->files.end() && it->second == node_) fs_->files.erase(it);
    }
  }
  size_t ReadAt(uint64_t offset, void* data, size_t count) override {
    std::lock_guard lock(fs_->mutex);
    auto& b = node_->bytes;
    // An empty read reads nothing, as on disk (and hands memcpy no pointer that may be null).
    if (count == 0 || offset >= b.size()) return 0;
    // n is at most the bytes left after offset, so a read that reaches the end returns fewer bytes
    // instead of failing.
    size_t n = std::min<uint64_t>(count, b.size() - offset);
    std::memcpy(data, b.data() + offset, n);
    return n;
  }
  size_t ReadVAt(uint64_t offset, const IoSlice* slices, size_t count) override {
    std::lock_guard lock(fs_->mutex);
    auto& b = node_->bytes;
    size_t done = 0;
    // Fills the slices in turn and stops once the file's end is reached; a slice cut short by the
    // end ends the loop at the next test.
    for (size_t i = 0; i < count && offset + done < b.size(); ++i) {
      const size_t n = std::min<uint64_t>(slices[i].size, b.size() - (offset + done));
      if (n) std::memcpy(slices[i].data, b.data() + offset + done, n);
      done += n;
    }
    return done;
  }
  void WriteAt(uint64_t offset, const void* data, size_t count) override {
    CheckWritable();
    // An empty write changes nothing, not even the size, as on disk.
    if (count == 0) return;
    std::lock_guard lock(fs_->mutex);
    auto& b = node_->bytes;
    // Writing past the end grows the file, and resize fills any gap between the old end and offset
    // with zero bytes.
    if (offset + count > b.size()) b.resize(offset + count);
    std::memcpy(b.data() + offset, data, count);
  }
  uint64_t Size() override {
    std::lock_guard lock(fs_->mutex);
    return node_->bytes.size();
  }
  void SetSize(uint64_t size) override {
    CheckWritable();
    std::lock_guard lock(fs_->mutex);
    // Growing adds zero bytes and cutting drops bytes; other handles see the change at once
    // because they share the node.
    node_->bytes.resize(size);
  }
  // Nothing to hand on: every handle sees the node's bytes immediately.
  void Flush() override {}

 private:
  void CheckWritable() {
    if (access_ != FileAccess::ReadWrite)
      throw FileError(FileError::Kind::AccessDenied, path(), "Access denied: " + path());
  }
  std::shared_ptr<MemoryFileSystem::Impl> fs_;
  std::shared_ptr<MemoryNode> node_;
  FileAccess access_;
  bool deleteOnClose_;
};

}  // namespace

MemoryFileSystem::MemoryFileSystem() : impl_(std::make_shared<Impl>()) {}
MemoryFileSystem::~MemoryFileSystem() = default;

std::unique_ptr<File> MemoryFileSystem::Open(const std::string& rawPath,
                                             const OpenOptions& options) {
  // Normalizing before the lookup keeps a trailing slash from creating a second file.
  std::string path = NormalizeKey(rawPath);
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->files.find(path);
  std::shared_ptr<MemoryNode> node;
  if (it == impl_->files.end()) {
    // A missing file is created empty for CreateAlways and OpenAlways; only OpenExisting fails
    // with NotFound.
    if (options.creation == FileCreation::OpenExisting)
      throw FileError(FileError::Kind::NotFound, path, "File not found: " + path);
    node = std::make_shared<MemoryNode>();
    impl_->files[path] = node;
  } else {
    node = it->second;
    // A read-only node refuses write opens, and the new open is then compared against every handle
    // already open.
    if (options.access == FileAccess::ReadWrite && node->readOnly)
      throw FileError(FileError::Kind::AccessDenied, path, "Access denied: " + path);
    for (auto& h : node->handles)
      if (Conflicts(options.access, options.share, h.access, h.share))
        throw FileError(FileError::Kind::SharingViolation, path,
                        "The file is in use by another program: " + path);
    // CreateAlways empties an existing file only after every check has passed, so a refused open
    // leaves its bytes as they were.
    if (options.creation == FileCreation::CreateAlways) node->bytes.clear();
  }
  auto file = std::make_unique<MemoryFile>(path, impl_, node, options.access, options.deleteOnClose);
  // The handle is registered under the same lock and keyed by the MemoryFile's address, which the
  // destructor matches to remove it.
  node->handles.push_back({file.get(), options.access, options.share});
  return file;
}

bool MemoryFileSystem::Exists(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  auto key = NormalizeKey(path);
  return impl_->files.count(key) || impl_->dirs.count(key);
}

bool MemoryFileSystem::IsDirectory(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  return impl_->dirs.count(NormalizeKey(path)) > 0;
}

// A name with no file may still be a folder, which is removed without looking at its contents. A
// file with any open handle cannot be removed.
void MemoryFileSystem::Remove(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  auto key = NormalizeKey(path);
  auto it = impl_->files.find(key);
  if (it == impl_->files.end()) {
    if (impl_->dirs.erase(key)) return;
    throw FileError(FileError::Kind::NotFound, path, "File not found: " + path);
  }
  if (!it->second->handles.empty())
    throw FileError(FileError::Kind::SharingViolation, path,
                    "The file is in use by another program: " + path);
  impl_->files.erase(it);
}

// Moves the node together with its open handles; a file already at `to` is replaced.
void MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->files.find(NormalizeKey(from));
  if (it == impl_->files.end())
    throw FileError(FileError::Kind::NotFound, from, "File not found: " + from);
  auto node = it->second;
  impl_->files.erase(it);
  impl_->files[NormalizeKey(to)] = node;
}

void MemoryFileSystem::MakeDirectory(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->dirs[NormalizeKey(path)] = true;
}

// Lists direct children only: keys under `dir/` with no further slash. Example: for "/d", the key
// "/d/a" gives "a", but "/d/e/f" is skipped.
std::vector<std::string> MemoryFileSystem::List(const std::string& dir) {
  std::lock_guard lock(impl_->mutex);
  std::string prefix = NormalizeKey(dir);
  if (prefix != "/") prefix += "/";
  std::vector<std::string> out;
  auto collect = [&](const std::string& key) {
    if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0 &&
        key.find('/', prefix.size()) == std::string::npos)
      out.push_back(key.substr(prefix.size()));
  };
  for (auto& [k, v] : impl_->files) collect(k);
  for (auto& [k, v] : impl_->dirs) collect(k);
  return out;
}

// Reports a fixed 1 TiB for any path.
uint64_t MemoryFileSystem::FreeSpace(const std::string&) { return uint64_t(1) << 40; }

bool MemoryFileSystem::IsWritable(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->files.find(NormalizeKey(path));
  return it != impl_->files.end() && !it->second->readOnly;
}

// Returns the node's own byte vector, so changes to it show through every open handle.
std::vector<uint8_t>& MemoryFileSystem::Contents(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->files.find(NormalizeKey(path));
  if (it == impl_->files.end())
    throw FileError(FileError::Kind::NotFound, path, "File not found: " + path);
  return it->second->bytes;
}

void MemoryFileSystem::SetReadOnly(const std::string& path, bool readOnly) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->files.find(NormalizeKey(path));
  if (it != impl_->files.end()) it->second->readOnly = readOnly;
}

// ---------------------------------------------------------------------------------------------
// Fault injection

namespace {

class FaultFile : public File {
 public:
  FaultFile(std::unique_ptr<File> base, FaultInjectingFileSystem& fs)
      : File(base->path()), base_(std::move(base)), fs_(fs) {}
  // The fault counter decides first; an injected fault throws before the base file is touched, so
  // nothing is read.
  size_t ReadAt(uint64_t offset, void* data, size_t count) override {
    fs_.BeforeRead(path());
    return base_->ReadAt(offset, data, count);
  }
  size_t ReadVAt(uint64_t offset, const IoSlice* slices, size_t count) override {
    fs_.BeforeRead(path());  // one scatter read counts as one read
    return base_->ReadVAt(offset, slices, count);
  }
  void WriteAt(uint64_t offset, const void* data, size_t count) override {
    fs_.BeforeWrite(path());
    base_->WriteAt(offset, data, count);
  }
  void WriteVAt(uint64_t offset, const ConstIoSlice* slices, size_t count) override {
    fs_.BeforeWrite(path());  // one gather write counts as one write
    base_->WriteVAt(offset, slices, count);
  }
  // Size and Flush are not counted as reads or writes.
  uint64_t Size() override { return base_->Size(); }
  void SetSize(uint64_t size) override {
    fs_.BeforeWrite(path());
    base_->SetSize(size);
  }
  void Flush() override { base_->Flush(); }

 private:
  std::unique_ptr<File> base_;
  FaultInjectingFileSystem& fs_;
};

}  // namespace

// Opening the base file is not counted as a read or a write.
std::unique_ptr<File> FaultInjectingFileSystem::Open(const std::string& path,
                                                     const OpenOptions& options) {
  return std::make_unique<FaultFile>(base_.Open(path, options), *this);
}

// Remove and Rename count as writes, so an injected fault can stop them too; Rename counts against
// the source path.
void FaultInjectingFileSystem::Remove(const std::string& path) {
  BeforeWrite(path);
  base_.Remove(path);
}

void FaultInjectingFileSystem::Rename(const std::string& from, const std::string& to) {
  BeforeWrite(from);
  base_.Rename(from, to);
}

// Once stopped, every write throws until FailWriteAt or Disarm is called. Otherwise the counter
// counts down: FailWriteAt(3) lets two writes through, fails the third, and then parks at -1.
// Under StopWritesAt the failing write also sets stopped_.
void FaultInjectingFileSystem::BeforeWrite(const std::string& path) {
  if (stopped_) throw FileError(FileError::Kind::Injected, path, "Writes stopped: " + path);
  if (writesLeft_ > 0 && --writesLeft_ == 0) {
    writesLeft_ = -1;
    fired_ = true;
    stopped_ = stopping_;
    throw FileError(FileError::Kind::Injected, path, "Injected write fault: " + path);
  }
}

// Reads never stop for good: after the one injected read fault, reads pass again.
void FaultInjectingFileSystem::BeforeRead(const std::string& path) {
  if (readsLeft_ > 0 && --readsLeft_ == 0) {
    readsLeft_ = -1;
    fired_ = true;
    throw FileError(FileError::Kind::Injected, path, "Injected read fault: " + path);
  }
}

}  // namespace hf
