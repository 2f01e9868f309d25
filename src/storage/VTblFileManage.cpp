/*
 * Puts platform files, an in-process memory store and a single-file container behind one engine
 * file interface whose sizes and positions are signed 32-bit, and groups those files into plain
 * file systems held by a process-wide manager. TAbstractFile builds whole-count reads and writes,
 * replace and copy on top of the Read, Write, Seek, GetSize and SetSize that each kind of file
 * implements. Disk and memory files keep their own cursor, while container files ask the container
 * for it. Each plain file system owns its open files and finds them by name ignoring case, and
 * TPFSManager, under one lock, finds or makes one file system per name and store mode.
 */
#include "storage/VTblFileManage.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "storage/VSingleFileSystem.h"
#include "storage/VTblStrFunc.h"

namespace hf {

namespace {

// Upper limit of every size and position in this layer, kept 64-bit so sums such as position +
// count are checked without overflowing.
constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();

bool SameName(const std::string& a, const std::string& b) {
  // Files and file systems match by collated comparison ignoring case, so "A.DAT" and "a.dat" name
  // the same file.
  return CollateCompareIgnoreCase(a, b) == 0;
}

// "prefix" + the text in double quotes + "suffix".
std::string Quoted(const char* prefix, const std::string& text, const char* suffix = "") {
  // For example Quoted(kCannotOpenFile, "x.dat") gives Cannot open file "x.dat".
  std::string out(prefix);
  out.append(1, '"').append(text).append(1, '"').append(suffix);
  return out;
}

bool EndsWithSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

std::string WithSeparator(const std::string& directory) {
  // "data" becomes "data/" and "data\" stays as it is, so paths built from the name and the
  // manager's lookup keys agree.
  return EndsWithSeparator(directory) ? directory : directory + "/";
}

// The name without its last extension ("cheat.dat" -> "cheat").
std::string WithoutExtension(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  const size_t sep = name.find_last_of("/\\");
  // A dot before the last separator belongs to a directory: "dir.v/name" has no extension and
  // stays whole, while "a.b.dat" loses only ".dat".
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return name;
  return name.substr(0, dot);
}

std::string ExtensionOf(const std::string& name) {
  const std::string stem = WithoutExtension(name);
  // The extension is what the stem leaves, dot included: "x.dat" gives ".dat" and "x" gives an
  // empty extension.
  return name.substr(stem.size());
}

// ---- Transfers of the files backed by a platform File (disk and memory) -------------------------

int32_t ReadAtCursor(File* file, int32_t& position, void* buffer, int32_t count) {
  // A closed file, an empty request or a negative cursor reads nothing.
  if (!file || count <= 0 || position < 0) return 0;
  // The count is clipped so the cursor cannot pass 2^31-1: at position 2147483640 a request for
  // 100 bytes reads at most 7.
  count = int32_t(std::min<int64_t>(count, kMax32 - position));
  try {
    const size_t got = file->ReadAt(uint64_t(position), buffer, size_t(count));
    // A short read at end of file advances the cursor only by the bytes actually read.
    position += int32_t(got);
    return int32_t(got);
  } catch (const FileError&) {
    // Platform read errors come back as zero bytes; ReadBuffer turns any short count into an
    // exception.
    return 0;
  }
}

int32_t WriteAtCursor(File* file, int32_t& position, const void* buffer, int32_t count) {
  // Unlike a read, a write that would carry the cursor past the 32-bit limit is refused whole
  // rather than clipped.
  if (!file || count <= 0 || position < 0 || int64_t(position) + count > kMax32) return 0;
  try {
    file->WriteAt(uint64_t(position), buffer, size_t(count));
  } catch (const FileError&) {
    return 0;
  }
  // The cursor moves only after a successful write, so a failed write leaves the position
  // unchanged.
  position += count;
  return count;
}

int32_t Size32(File* file, const std::string& name) {
  // A closed file reports size 0; a failed size query and a size above the limit both raise the
  // too-large message.
  if (!file) return 0;
  uint64_t size = 0;
  try {
    size = file->Size();
  } catch (const FileError&) {
    throw EVTblStorageError(Quoted(vtbl_msg::kSizeTooLarge, name));
  }
  if (size > uint64_t(kMax32)) throw EVTblStorageError(Quoted(vtbl_msg::kSizeTooLarge, name));
  return int32_t(size);
}

void SetSize32(File* file, int32_t& position, int32_t size, const std::string& name) {
  if (!file || size < 0) throw EVTblStorageError(Quoted(vtbl_msg::kSetSize, name));
  try {
    file->SetSize(uint64_t(size));
  } catch (const FileError&) {
    throw EVTblStorageError(Quoted(vtbl_msg::kSetSize, name));
  }
  // After growing or truncating, the cursor sits at the new end of the file.
  position = size;
}

// The new position of a seek from `base`, or -1 when it falls outside 0 .. 2^31-1.
int32_t SeekTarget(int64_t base, int32_t offset) {
  const int64_t target = base + offset;
  // For example base 10 with offset -20 gives -10, so -1 is returned and callers keep their
  // cursor.
  return target < 0 || target > kMax32 ? -1 : int32_t(target);
}

}  // namespace

// ---- TAbstractFile ------------------------------------------------------------------------------

TAbstractFile::TAbstractFile(TAbstractPlainFileSystem* fileSystem, std::string fileName,
                             bool exclusive, bool readOnly, bool temporary)
    : fileSystem_(fileSystem),
      fileName_(std::move(fileName)),
      exclusive_(exclusive),
      readOnly_(readOnly),
      temporary_(temporary) {}

TAbstractFile::~TAbstractFile() = default;

void TAbstractFile::Reopen() {
  // The position survives the close and reopen, so the changed flags reach the handle without
  // moving the cursor; Open(false) reopens the existing file rather than recreating it.
  const int32_t position = GetPosition();
  Close();
  Open(false);
  Seek(position, 0);
}

void TAbstractFile::SetExclusive(bool exclusive) {
  // Only a real change of the flag reopens the file.
  if (exclusive == exclusive_) return;
  exclusive_ = exclusive;
  if (IsOpen()) Reopen();
}

void TAbstractFile::SetReadOnly(bool readOnly) {
  if (readOnly == readOnly_) return;
  readOnly_ = readOnly;
  if (IsOpen()) Reopen();
}

void TAbstractFile::SetPosition(int32_t position) {
  Seek(position, 0);
}

void TAbstractFile::SetTemporary(bool temporary) {
  // Takes effect only at the next Open.
  temporary_ = temporary;
}

void TAbstractFile::ReadBuffer(void* buffer, int32_t count) {
  // A zero count succeeds without calling Read; a negative count or a short transfer raises.
  if (count < 0 || (count != 0 && Read(buffer, count) != count))
    throw EVTblStorageError(vtbl_msg::kReadBuffer);
}

void TAbstractFile::WriteBuffer(const void* buffer, int32_t count) {
  if (count < 0 || (count != 0 && Write(buffer, count) != count))
    throw EVTblStorageError(vtbl_msg::kWriteBuffer);
}

void TAbstractFile::Replace(const void* buffer, int32_t count) {
  if (count < 0) throw EVTblStorageError(vtbl_msg::kWriteBuffer);
  // Growing content resizes first and then writes; shorter content is written first and then
  // truncated. For example old size 100 and count 40 writes 40 bytes at 0 and then sets the size
  // to 40.
  const bool grows = count >= GetSize();
  if (grows) SetSize(count);
  if (Seek(0, 0) != 0) throw EVTblStorageError(vtbl_msg::kWriteBuffer);
  WriteBuffer(buffer, count);
  if (!grows) SetSize(count);
}

int32_t TAbstractFile::CopyFrom(TAbstractFile& source, int32_t count) {
  // A count of 0 copies the whole source from its start; any other count copies from the source's
  // current position.
  if (count == 0) {
    source.Seek(0, 0);
    count = source.GetSize();
  }
  if (count < 0) throw EVTblStorageError(vtbl_msg::kReadBuffer);
  // One buffer of min(count, kCopyChunk) bytes is reused for every chunk; a short read or write
  // raises midway and leaves the bytes already copied in place.
  std::vector<uint8_t> chunk(size_t(std::min(count, kCopyChunk)));
  for (int32_t left = count; left > 0;) {
    const int32_t n = std::min(left, kCopyChunk);
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    left -= n;
  }
  return count;
}

// ---- TDiskFile ----------------------------------------------------------------------------------

TDiskFile::TDiskFile(TAbstractPlainFileSystem* fileSystem, hf::FileSystem& fs, std::string fileName,
                     std::string path, bool exclusive, bool readOnly, bool temporary)
    : TAbstractFile(fileSystem, std::move(fileName), exclusive, readOnly, temporary),
      fs_(fs),
      path_(std::move(path)) {}

TDiskFile::~TDiskFile() {
  // For a temporary file, closing the handle also deletes the file.
  Close();
}

void TDiskFile::SetExclusive(bool exclusive) {
  // A temporary file disappears when its handle closes, so it keeps the handle it has.
  if (temporary_ && IsOpen())
    exclusive_ = exclusive;
  else
    TAbstractFile::SetExclusive(exclusive);
}

void TDiskFile::SetReadOnly(bool readOnly) {
  if (temporary_ && IsOpen())
    readOnly_ = readOnly;
  else
    TAbstractFile::SetReadOnly(readOnly);
}

void TDiskFile::Open(bool create) {
  // Every open starts from a closed handle with the cursor at 0; share mode comes from exclusive_
  // and delete-on-close from temporary_.
  Close();
  OpenOptions options;
  options.share = exclusive_ ? FileShare::Exclusive : FileShare::DenyNone;
  options.deleteOnClose = temporary_;
  position_ = 0;
  if (create) {
    options.access = FileAccess::ReadWrite;
    // Create makes or truncates the file and always opens it read-write, whatever readOnly_ says.
    options.creation = FileCreation::CreateAlways;
    try {
      file_ = fs_.Open(path_, options);
    } catch (const FileError&) {
      throw EVTblStorageError(Quoted(vtbl_msg::kCannotCreateFile, path_));
    }
    return;
  }
  options.creation = FileCreation::OpenExisting;
  // The first attempt uses the access that readOnly_ asks for; when a read-only request fails
  // there is nothing left to try, so it raises at once.
  options.access = readOnly_ ? FileAccess::Read : FileAccess::ReadWrite;
  try {
    file_ = fs_.Open(path_, options);
    return;
  } catch (const FileError&) {
    if (readOnly_) throw EVTblStorageError(Quoted(vtbl_msg::kCannotOpenFile, path_));
  }
  // A file that cannot be written is opened read-only without a message.
  options.access = FileAccess::Read;
  try {
    file_ = fs_.Open(path_, options);
    // The flag records the fallback, so later writes return 0 and SetSize raises.
    readOnly_ = true;
  } catch (const FileError&) {
    // When both attempts fail, the flag goes back to false.
    readOnly_ = false;
    throw EVTblStorageError(Quoted(vtbl_msg::kCannotOpenFile, path_));
  }
}

void TDiskFile::Close() {
  // Dropping the handle closes it; Open and the destructor both rely on this.
  file_.reset();
}

void TDiskFile::Flush() {
  // Flushing a closed file does nothing.
  if (!file_) return;
  try {
    file_->Flush();
  } catch (const FileError&) {
    throw EVTblStorageError(Quoted(vtbl_msg::kFlush, path_));
  }
}

void TDiskFile::SetSize(int32_t size) {
  // A read-only file is refused before the platform file is touched.
  if (readOnly_) throw EVTblStorageError(Quoted(vtbl_msg::kSetSize, path_));
  SetSize32(file_.get(), position_, size, path_);
}

int32_t TDiskFile::GetSize() {
  return Size32(file_.get(), path_);
}

int32_t TDiskFile::Read(void* buffer, int32_t count) {
  return ReadAtCursor(file_.get(), position_, buffer, count);
}

int32_t TDiskFile::Write(const void* buffer, int32_t count) {
  // Returning 0 makes WriteBuffer raise kWriteBuffer for read-only files.
  if (readOnly_) return 0;
  return WriteAtCursor(file_.get(), position_, buffer, count);
}

int32_t TDiskFile::Seek(int32_t offset, int origin) {
  // Origin 1 seeks from the cursor, 2 from the end and anything else from the start: with size 50,
  // Seek(-10, 2) lands at 40.
  const int64_t base = origin == 1 ? position_ : origin == 2 ? GetSize() : 0;
  const int32_t target = SeekTarget(base, offset);
  // An out-of-range target returns -1 and keeps the old cursor.
  if (target >= 0) position_ = target;
  return target;
}

// ---- TMemoryFile --------------------------------------------------------------------------------

TMemoryFile::TMemoryFile(TAbstractPlainFileSystem* fileSystem, hf::FileSystem& store,
                         std::string key, std::string fileName, bool readOnly)
    : TAbstractFile(fileSystem, std::move(fileName), false, readOnly, false),
      store_(store),
      key_(std::move(key)) {}

TMemoryFile::~TMemoryFile() {
  // The file owns its key in the store: the handle is dropped first, then the key's bytes are
  // removed, and store errors are swallowed.
  file_.reset();
  try {
    if (store_.Exists(key_)) store_.Remove(key_);
  } catch (const FileError&) {
    // The bytes go with the store at the latest.
  }
}

void TMemoryFile::Open(bool create) {
  // Memory files can only be created, so a memory OpenFile of an unknown name without create
  // raises here; each creation starts the key empty with the cursor at 0.
  if (!create) throw EVTblStorageError(vtbl_msg::kMemoryOpen);
  file_.reset();
  OpenOptions options;
  options.access = FileAccess::ReadWrite;
  options.creation = FileCreation::CreateAlways;
  file_ = store_.Open(key_, options);
  position_ = 0;
}

void TMemoryFile::SetSize(int32_t size) {
  // Same checks as a disk file, but messages name the file because there is no path.
  if (readOnly_) throw EVTblStorageError(Quoted(vtbl_msg::kSetSize, fileName_));
  SetSize32(file_.get(), position_, size, fileName_);
}

int32_t TMemoryFile::GetSize() {
  return Size32(file_.get(), fileName_);
}

int32_t TMemoryFile::Read(void* buffer, int32_t count) {
  return ReadAtCursor(file_.get(), position_, buffer, count);
}

int32_t TMemoryFile::Write(const void* buffer, int32_t count) {
  if (readOnly_) return 0;
  return WriteAtCursor(file_.get(), position_, buffer, count);
}

int32_t TMemoryFile::Seek(int32_t offset, int origin) {
  const int64_t base = origin == 1 ? position_ : origin == 2 ? GetSize() : 0;
  const int32_t target = SeekTarget(base, offset);
  if (target >= 0) position_ = target;
  return target;
}

// ---- TVSFSFile ----------------------------------------------------------------------------------

TVSFSFile::TVSFSFile(TAbstractPlainFileSystem* fileSystem, TVSingleFileSystem& container,
                     std::string fileName, bool exclusive, bool readOnly)
    : TAbstractFile(fileSystem, std::move(fileName), exclusive, readOnly, false),
      container_(container) {}

TVSFSFile::~TVSFSFile() {
  try {
    // Close can rethrow a failed container flush; the destructor swallows it.
    Close();
  } catch (const std::exception&) {
    // Freeing a file never raises; the container reports trouble on its own flush.
  }
}

int32_t TVSFSFile::TryOpen(bool readOnly) {
  // The mode joins access bits chosen by readOnly with a share flag chosen by exclusive_; the
  // container returns a negative handle on failure.
  const uint16_t mode =
      uint16_t((readOnly ? 0 : 2) | (exclusive_ ? vsfs::kModeExclusive : vsfs::kModeShareDenyNone));
  return container_.FileOpen(fileName_, mode);
}

void TVSFSFile::Open(bool create) {
  Close();
  if (create) {
    // Creation passes only the create mode, without share or read-only bits.
    handle_ = container_.FileOpen(fileName_, vsfs::kModeCreate);
    if (handle_ < 0) {
      handle_ = -1;
      throw EVTblStorageError(Quoted(vtbl_msg::kCannotCreateFile, fileName_));
    }
    return;
  }
  // A container that refuses writes gives read-only files, as a disk file that cannot be written.
  const bool asked = readOnly_;
  // A read-only container forces a read-only open; the asked flag is kept to restore it when that
  // open fails.
  if (container_.ReadOnly()) readOnly_ = true;
  handle_ = TryOpen(readOnly_);
  if (handle_ >= 0) return;
  if (readOnly_) {
    handle_ = -1;
    readOnly_ = asked;
    throw EVTblStorageError(Quoted(vtbl_msg::kCannotOpenFile, fileName_));
  }
  // A failed read-write open is retried read-only, and on success the file stays marked read-only.
  handle_ = TryOpen(true);
  if (handle_ < 0) {
    handle_ = -1;
    readOnly_ = false;
    throw EVTblStorageError(Quoted(vtbl_msg::kCannotOpenFile, fileName_));
  }
  readOnly_ = true;
}

void TVSFSFile::Close() {
  if (handle_ < 0) return;
  const int32_t handle = handle_;
  // The handle is marked closed before the flush, so a throwing flush cannot leave the object
  // looking open and a second Close does nothing.
  handle_ = -1;
  // The handle is closed even when the flush fails; the failure is raised afterwards.
  std::exception_ptr failure;
  try {
    container_.Flush();
  } catch (...) {
    failure = std::current_exception();
  }
  container_.FileClose(handle);
  if (failure) std::rethrow_exception(failure);
}

void TVSFSFile::Flush() {
  if (handle_ >= 0) container_.Flush();
}

int32_t TVSFSFile::GetPosition() {
  if (handle_ < 0) return 0;
  // The position is read by a seek of 0 from the current place; a closed file, an error or a value
  // beyond the limit all read as 0.
  const int64_t position = container_.FileSeek(handle_, 1, 0);
  return position < 0 || position > kMax32 ? 0 : int32_t(position);
}

int32_t TVSFSFile::GetSize() {
  if (handle_ < 0) return 0;
  const int64_t size = container_.FileGetSize(handle_);
  if (size > kMax32) throw EVTblStorageError(Quoted(vtbl_msg::kSizeTooLarge, fileName_));
  // A negative size from the container reads as 0.
  return size < 0 ? 0 : int32_t(size);
}

void TVSFSFile::SetSize(int32_t size) {
  // Every failure, including a closed handle, shares the kSetSize message.
  if (handle_ < 0 || readOnly_ || size < 0 || container_.FileSetSize(handle_, size) < 0)
    throw EVTblStorageError(Quoted(vtbl_msg::kSetSize, fileName_));
}

int32_t TVSFSFile::Read(void* buffer, int32_t count) {
  if (handle_ < 0 || count <= 0) return 0;
  const int32_t position = GetPosition();
  // Clipped as disk reads are, so the container cursor cannot pass the 32-bit limit.
  count = int32_t(std::min<int64_t>(count, kMax32 - position));
  const int64_t got = container_.FileRead(handle_, buffer, count);
  return got < 0 ? 0 : int32_t(got);
}

int32_t TVSFSFile::Write(const void* buffer, int32_t count) {
  if (handle_ < 0 || readOnly_ || count <= 0) return 0;
  // Refused whole, as disk writes are, when it would pass the limit.
  if (int64_t(GetPosition()) + count > kMax32) return 0;
  const int64_t written = container_.FileWrite(handle_, buffer, count);
  return written < 0 ? 0 : int32_t(written);
}

void TVSFSFile::Replace(const void* buffer, int32_t count) {
  // The container replaces the contents in one call instead of the base class's resize-and-write
  // steps.
  if (handle_ < 0 || readOnly_ || count < 0 || !container_.FileReplace(handle_, buffer, count))
    throw EVTblStorageError(vtbl_msg::kWriteBuffer);
}

int32_t TVSFSFile::Seek(int32_t offset, int origin) {
  if (handle_ < 0) return -1;
  // The target is computed here and applied as an absolute container seek; success needs the
  // container to land exactly on it.
  const int64_t base = origin == 1 ? GetPosition() : origin == 2 ? GetSize() : 0;
  const int32_t target = SeekTarget(base, offset);
  if (target < 0) return -1;
  const int64_t moved = container_.FileSeek(handle_, 0, target);
  return moved == target ? target : -1;
}

// ---- TAbstractPlainFileSystem -------------------------------------------------------------------

TAbstractPlainFileSystem::TAbstractPlainFileSystem(std::string name, uint8_t storeMode)
    : name_(std::move(name)), storeMode_(storeMode) {}

TAbstractPlainFileSystem::~TAbstractPlainFileSystem() {
  // Derived destructors call FreeFiles first, so files are freed while the derived members they
  // use still exist.
  FreeFiles();
}

TAbstractFile* TAbstractPlainFileSystem::FindFile(const std::string& name) const {
  for (const auto& file : files_)
    if (SameName(file->FileName(), name)) return file.get();
  return nullptr;
}

TAbstractFile* TAbstractPlainFileSystem::Adopt(std::unique_ptr<TAbstractFile> file) {
  // Takes ownership; the returned pointer stays valid until Free or FreeFiles releases the file.
  files_.push_back(std::move(file));
  return files_.back().get();
}

void TAbstractPlainFileSystem::Free(TAbstractFile* file) {
  auto it = std::find_if(files_.begin(), files_.end(),
                         [file](const auto& owned) { return owned.get() == file; });
  // Pointers not owned by this file system are ignored.
  if (it == files_.end()) return;
  // The file leaves the list before it is destroyed, so its destructor runs when files_ no longer
  // holds it.
  std::unique_ptr<TAbstractFile> doomed = std::move(*it);
  files_.erase(it);
}

void TAbstractPlainFileSystem::FreeFiles() {
  // Files are freed from the back, newest first.
  while (!files_.empty()) {
    std::unique_ptr<TAbstractFile> doomed = std::move(files_.back());
    files_.pop_back();
  }
}

// ---- TDiskPlainFileSystem -----------------------------------------------------------------------

TDiskPlainFileSystem::TDiskPlainFileSystem(hf::FileSystem& fs, const std::string& directory,
                                           uint8_t storeMode)
    : TAbstractPlainFileSystem(WithSeparator(directory), storeMode), fs_(fs) {}

TDiskPlainFileSystem::~TDiskPlainFileSystem() {
  FreeFiles();
}

TAbstractFile* TDiskPlainFileSystem::OpenFile(const std::string& name, bool create, bool readOnly,
                                              bool exclusive) {
  const std::string path = FullPath(name);
  // A name already open raises with the full path; the file is adopted only after Open succeeds,
  // so a failed open leaves nothing in the list.
  if (FindFile(name))
    throw EVTblStorageError(Quoted(vtbl_msg::kDiskAlreadyOpen, path, vtbl_msg::kAlreadyOpenSuffix));
  auto file = std::make_unique<TDiskFile>(this, fs_, name, path, exclusive, readOnly, false);
  file->Open(create);
  return Adopt(std::move(file));
}

void TDiskPlainFileSystem::CloseFile(TAbstractFile* file) {
  Free(file);
}

bool TDiskPlainFileSystem::Delete(const std::string& name) {
  // Any platform error gives false.
  try {
    fs_.Remove(FullPath(name));
    return true;
  } catch (const FileError&) {
    return false;
  }
}

bool TDiskPlainFileSystem::Rename(const std::string& oldName, const std::string& newName) {
  try {
    fs_.Rename(FullPath(oldName), FullPath(newName));
    return true;
  } catch (const FileError&) {
    return false;
  }
}

bool TDiskPlainFileSystem::Exists(const std::string& name) {
  const std::string path = FullPath(name);
  // A directory of that name does not count as a file.
  return fs_.Exists(path) && !fs_.IsDirectory(path);
}

// Lists the stems of non-directory entries that match "*" + extension, so ".dat" lists "cheat" for
// "cheat.dat"; an unreadable directory gives an empty list.
void TDiskPlainFileSystem::List(const std::string& extension, std::vector<std::string>& names) {
  names.clear();
  std::vector<std::string> entries;
  try {
    entries = fs_.List(name_);
  } catch (const FileError&) {
    return;
  }
  const std::string mask = "*" + extension;
  for (const std::string& entry : entries)
    if (MatchesMask(entry, mask) && !fs_.IsDirectory(FullPath(entry)))
      names.push_back(WithoutExtension(entry));
}

// ---- TTemporaryPlainFileSystem ------------------------------------------------------------------

TTemporaryPlainFileSystem::TTemporaryPlainFileSystem(hf::FileSystem& fs,
                                                     const std::string& directory)
    : TDiskPlainFileSystem(fs, directory, kStoreTemporary) {}

TTemporaryPlainFileSystem::~TTemporaryPlainFileSystem() {
  FreeFiles();
}

TAbstractFile* TTemporaryPlainFileSystem::OpenFile(const std::string& name, bool create,
                                                   bool readOnly, bool exclusive) {
  // A name that is open returns the same object, truncated when create is set and rewound to the
  // start; the readOnly and exclusive of later calls are not applied.
  if (TAbstractFile* open = FindFile(name)) {
    if (create) open->SetSize(0);
    open->Seek(0, 0);
    return open;
  }
  auto file =
      std::make_unique<TDiskFile>(this, fs_, name, FullPath(name), exclusive, readOnly, true);
  file->Open(create);
  return Adopt(std::move(file));
}

void TTemporaryPlainFileSystem::CloseFile(TAbstractFile*) {
  // The file stays open: closing its handle would delete it with its contents.
}

bool TTemporaryPlainFileSystem::Delete(const std::string& name) {
  bool freed = false;
  if (TAbstractFile* open = FindFile(name)) {
    // Because freeing the open file deletes it, the platform remove that follows usually fails,
    // and the result is true when the path is then gone.
    Free(open);  // its handle was the last one: the file is gone with it
    freed = true;
  }
  return TDiskPlainFileSystem::Delete(name) || (freed && !fs_.Exists(FullPath(name)));
}

bool TTemporaryPlainFileSystem::Rename(const std::string& oldName, const std::string& newName) {
  TAbstractFile* open = FindFile(oldName);
  if (!open) return TDiskPlainFileSystem::Rename(oldName, newName);
  // Another open file under the new name blocks the rename unless the two names match ignoring
  // case.
  if (FindFile(newName) && !SameName(oldName, newName)) return false;
  auto* file = static_cast<TDiskFile*>(open);
  // The cursor is carried over to the handle opened on the new path.
  const int32_t position = file->GetPosition();
  if (!TDiskPlainFileSystem::Rename(oldName, newName)) return false;
  // The handle goes (its delete-on-close finds nothing at the old path) and a new one is opened
  // on the new path, so the file still disappears when it is freed.
  auto renamed = std::make_unique<TDiskFile>(this, fs_, newName, FullPath(newName),
                                             file->Exclusive(), file->ReadOnly(), true);
  Free(open);
  renamed->Open(false);
  renamed->Seek(position, 0);
  Adopt(std::move(renamed));
  return true;
}

// ---- TMemoryPlainFileSystem ---------------------------------------------------------------------

TMemoryPlainFileSystem::TMemoryPlainFileSystem(const std::string& name)
    : TAbstractPlainFileSystem(name, kStoreMemory), store_(std::make_unique<MemoryFileSystem>()) {}

TMemoryPlainFileSystem::~TMemoryPlainFileSystem() {
  FreeFiles();
}

TAbstractFile* TMemoryPlainFileSystem::OpenFile(const std::string& name, bool create, bool readOnly,
                                                bool) {
  // A name that is open returns the same object; create clears read-only first so that SetSize(0)
  // cannot raise, and the flag then takes this call's value. Exclusive is ignored.
  if (TAbstractFile* open = FindFile(name)) {
    if (create) {
      open->readOnly_ = false;
      open->SetSize(0);
    }
    open->Seek(0, 0);
    open->readOnly_ = readOnly;
    return open;
  }
  // Keys run "/0", "/1", ... for the life of this file system and are never reused, even after
  // deletes.
  std::string key = std::to_string(nextKey_++);
  key.insert(key.begin(), '/');
  auto file = std::make_unique<TMemoryFile>(this, *store_, std::move(key), name, readOnly);
  file->Open(create);
  return Adopt(std::move(file));
}

void TMemoryPlainFileSystem::CloseFile(TAbstractFile*) {
  // The contents stay until the file is deleted or the file system is freed.
}

bool TMemoryPlainFileSystem::Delete(const std::string& name) {
  TAbstractFile* file = FindFile(name);
  if (!file) return false;
  // Freeing the file runs its destructor, which removes its bytes from the store.
  Free(file);
  return true;
}

bool TMemoryPlainFileSystem::Rename(const std::string& oldName, const std::string& newName) {
  TAbstractFile* file = FindFile(oldName);
  if (!file) return false;
  // Another file of the new name stays: the rename is refused, as a disk refuses it.
  const TAbstractFile* other = FindFile(newName);
  if (other && other != file) return false;
  // Only the name changes; the bytes stay under the same key.
  file->fileName_ = newName;
  return true;
}

bool TMemoryPlainFileSystem::Exists(const std::string& name) {
  return FindFile(name) != nullptr;
}

void TMemoryPlainFileSystem::List(const std::string& extension, std::vector<std::string>& names) {
  names.clear();
  // Unlike the disk listing, the extension must match whole, ignoring case, and full names with
  // their extension are returned: ".dat" lists "x.dat".
  for (const auto& file : files_)
    if (SameName(ExtensionOf(file->FileName()), extension)) names.push_back(file->FileName());
}

// ---- TVSFSPlainFileSystem -----------------------------------------------------------------------

namespace {

uint16_t ContainerOpenMode(bool create, bool readOnly) {
  // Creation uses the container's create mode; an open for reading shares with everyone, and an
  // open for writing denies other writers together with a further flag.
  if (create) return vsfs::kModeCreate;
  return readOnly ? vsfs::kModeShareDenyNone : uint16_t(vsfs::kModeShareDenyWrite | 0x0002);
}

}  // namespace

TVSFSPlainFileSystem::TVSFSPlainFileSystem(hf::FileSystem& fs, const std::string& name, bool create,
                                           bool inMemory, bool readOnly, TDatabaseFileMode fileMode,
                                           uint8_t storeMode, const std::string& password)
    : TAbstractPlainFileSystem(name, storeMode) {
  // The file mode is selected first; the container takes its extent page count and page size from
  // that same mode.
  SelectDatabaseFileMode(fileMode);
  container_ = std::make_unique<TVSingleFileSystem>(
      name, -1, -1, FileModeExtentPageCount(fileMode), FileModePageSize(fileMode), "", "", password,
      inMemory, ContainerOpenMode(create, readOnly), fs);
}

TVSFSPlainFileSystem::~TVSFSPlainFileSystem() {
  FreeFiles();  // their handles close while the container is still there
  // The container goes explicitly here, after its files, before the base destructor runs.
  container_.reset();
}

bool TVSFSPlainFileSystem::ReadOnly() const {
  return container_->ReadOnly();
}

TAbstractFile* TVSFSPlainFileSystem::OpenFile(const std::string& name, bool create, bool readOnly,
                                              bool exclusive) {
  // Same rule as disk file systems, but the message quotes the name itself.
  if (FindFile(name))
    throw EVTblStorageError(Quoted(vtbl_msg::kVSFSAlreadyOpen, name, vtbl_msg::kAlreadyOpenSuffix));
  auto file = std::make_unique<TVSFSFile>(this, *container_, name, exclusive, readOnly);
  file->Open(create);
  return Adopt(std::move(file));
}

void TVSFSPlainFileSystem::CloseFile(TAbstractFile* file) {
  Free(file);
}

bool TVSFSPlainFileSystem::Delete(const std::string& name) {
  return container_->FileDelete(name);
}

bool TVSFSPlainFileSystem::Rename(const std::string& oldName, const std::string& newName) {
  return container_->FileRename(oldName, newName);
}

bool TVSFSPlainFileSystem::Exists(const std::string& name) {
  return container_->FileExists(name);
}

void TVSFSPlainFileSystem::List(const std::string& extension, std::vector<std::string>& names) {
  names.clear();
  TSearchRec rec;
  const uint32_t files =
      vsfs::kAttrReadOnly | vsfs::kAttrHidden | vsfs::kAttrSystem | vsfs::kAttrArchive;
  // Searches the container root for "*" + extension and stops when FindFirst or FindNext returns
  // nonzero; directories are skipped and stems that match ignoring case are listed once.
  for (int32_t found = container_->FindFirst("\\*" + extension, files, rec); found == 0;
       found = container_->FindNext(rec)) {
    if (rec.Attr & vsfs::kAttrDirectory) continue;
    const std::string stem = WithoutExtension(rec.Name);
    const bool listed = std::any_of(names.begin(), names.end(),
                                    [&](const std::string& n) { return SameName(n, stem); });
    if (!listed) names.push_back(stem);
  }
  // The search is closed after the loop, also when nothing was found.
  container_->FindClose(rec);
}

// ---- TPFSManager --------------------------------------------------------------------------------

TPFSManager::TPFSManager(hf::FileSystem& fs) : fs_(fs) {}

TPFSManager::~TPFSManager() {
  // Destroys every file system, newest first, while holding the lock.
  std::lock_guard lock(lock_);
  while (!list_.empty()) {
    std::unique_ptr<TAbstractPlainFileSystem> doomed = std::move(list_.back());
    list_.pop_back();
  }
}

TPFSManager& TPFSManager::Instance() {
  // Created on first use on the platform disk file system; C++ guarantees this static is
  // initialised once, also across threads.
  static TPFSManager manager(DiskFileSystem());
  return manager;
}

TAbstractPlainFileSystem* TPFSManager::FindLocked(const std::string& name, uint8_t storeMode) {
  // Directory file systems keep their name with a separator at the end.
  const bool directory = storeMode == kStoreDisk || storeMode == kStoreTemporary;
  // Disk and temporary lookups add a separator, so "db" and "db/" find the same file system;
  // container and memory names are compared as given. The caller holds lock_.
  const std::string key = directory ? WithSeparator(name) : name;
  for (const auto& pfs : list_)
    if (pfs->StoreMode() == storeMode && SameName(pfs->Name(), key)) return pfs.get();
  return nullptr;
}

TAbstractPlainFileSystem* TPFSManager::Find(const std::string& name, uint8_t storeMode) {
  std::lock_guard lock(lock_);
  return FindLocked(name, storeMode);
}

int32_t TPFSManager::Count() {
  std::lock_guard lock(lock_);
  return int32_t(list_.size());
}

TAbstractPlainFileSystem* TPFSManager::GetPFSHandle(const std::string& name,
                                                    const std::string& password,
                                                    TDatabaseFileMode fileMode, bool inMemory,
                                                    bool& readOnly, uint8_t storeMode) {
  // readOnly is read and written: a found container reports its own state, while other found modes
  // leave it unchanged; any exception while making a file system returns nullptr without adding
  // anything.
  std::lock_guard lock(lock_);
  if (TAbstractPlainFileSystem* found = FindLocked(name, storeMode)) {
    if (storeMode == kStoreVSFS) readOnly = static_cast<TVSFSPlainFileSystem*>(found)->ReadOnly();
    return found;
  }
  std::unique_ptr<TAbstractPlainFileSystem> made;
  try {
    switch (storeMode) {
      case kStoreDisk:
        made = std::make_unique<TDiskPlainFileSystem>(fs_, name);
        break;
      case kStoreVSFS: {
        // A missing file or a directory is not opened as a container.
        if (!fs_.Exists(name) || fs_.IsDirectory(name)) return nullptr;
        if (!readOnly) {
          // Read-only when the file cannot be opened for reading and writing with other writers
          // denied, or cannot be written at all.
          readOnly = !fs_.IsWritable(name);
          if (!readOnly) {
            try {
              OpenOptions probe;
              probe.access = FileAccess::ReadWrite;
              probe.share = FileShare::DenyWrite;
              // The probe only tests whether such an open succeeds; its result is not kept.
              fs_.Open(name, probe);
            } catch (const FileError&) {
              readOnly = true;
            }
          }
        }
        auto container = std::make_unique<TVSFSPlainFileSystem>(
            fs_, name, false, inMemory, readOnly, fileMode, kStoreVSFS, password);
        // The container decides the final read-only state, which is reported back to the caller.
        readOnly = container->ReadOnly();
        made = std::move(container);
        break;
      }
      case kStoreMemory:
        made = std::make_unique<TMemoryPlainFileSystem>(name);
        break;
      case kStoreTemporary:
        made = std::make_unique<TTemporaryPlainFileSystem>(fs_, name);
        break;
      default:
        // The unknown-mode error is caught just below, so callers receive nullptr rather than the
        // exception.
        throw EVTblStorageError(vtbl_msg::kUnsupportedStoreMode);
    }
  } catch (const std::exception&) {
    return nullptr;
  }
  list_.push_back(std::move(made));
  return list_.back().get();
}

void TPFSManager::Release(const std::string& name) {
  std::lock_guard lock(lock_);
  auto it = std::find_if(list_.begin(), list_.end(), [&](const auto& pfs) {
    // Only container file systems are released, with the name compared as given, without an added
    // separator.
    return pfs->StoreMode() == kStoreVSFS && SameName(pfs->Name(), name);
  });
  if (it == list_.end()) return;
  std::unique_ptr<TAbstractPlainFileSystem> doomed = std::move(*it);
  list_.erase(it);
}

bool TPFSManager::CreateDatabase(const std::string& name, const std::string& password,
                                 TDatabaseFileMode fileMode, bool inMemory) {
  std::lock_guard lock(lock_);
  // Any registered container of this name is released before the new one is created; a failed
  // creation returns false.
  Release(name);
  try {
    list_.push_back(std::make_unique<TVSFSPlainFileSystem>(fs_, name, true, inMemory, false,
                                                           fileMode, kStoreVSFS, password));
  } catch (const std::exception&) {
    return false;
  }
  // A disk-backed database is released right after creation, so a later GetPFSHandle opens it
  // afresh; an in-memory one stays registered.
  if (!inMemory) Release(name);
  return true;
}

}  // namespace hf
