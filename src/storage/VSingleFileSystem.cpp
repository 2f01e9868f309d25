/*
 * Implements the file API inside a container: opening, reading, writing, resizing, deleting and
 * renaming files, and searching folders. The constructor checks the password and then stacks the
 * page file, free space, directory and page map managers, each built on the ones before. A file
 * call looks up its handle, reads the directory entry, gets page numbers from the page map
 * manager, moves data through the page file manager, and writes the entry back last. Page releases
 * are staged and committed only after the entry that no longer names them is stored. Handles,
 * searches and scratch buffers belong to the object, and only the default password request is
 * shared.
 */
#include "storage/VSingleFileSystem.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>

#include "storage/VSFSPassword.h"

namespace hf {

using namespace vsfs;

namespace {

// Guards gDefaultRequest, the fallback for every instance without its own OnPasswordRequest.
// Readers copy it under the lock and call the copy outside it.
std::mutex gDefaultRequestMutex;
TVSingleFileSystem::PasswordRequest gDefaultRequest;

// A password request that keeps answering with wrong passwords is given up after this many tries,
// as if it had been cancelled.
constexpr int kMaxPasswordRequests = 100;

// Pages per write of a run of consecutive data pages (2 MB). Large writes let the system cache the
// file in large blocks, through which later reads of it go much faster than through small ones.
constexpr int32_t kWriteRunPages = 512;
// Pages per scatter read (256 KB): small enough that the pages are still in the processor's
// second-level cache when they are checked and decrypted after the read; a run of 512 pages
// reads about a fifth slower.
constexpr int32_t kReadRunPages = 16;

// Both backslash and slash split folders, in rename and in search alike.
bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Bytes match when equal, or when they differ only in bit 0x20 and each has bit 6 or 7 set. So 'A'
// (0x41) matches 'a' (0x61), and '[' matches '{' the same way.
bool CharsMatch(uint8_t a, uint8_t b) {
  if (a == b) return true;
  return (a ^ b) == 0x20 && (a & 0xC0) && (b & 0xC0);
}

}  // namespace

// '*' matches any run of characters, even none; '?' matches any one character; other characters go
// through CharsMatch. Example "a.txt" against "*.t?t": the star first takes nothing and '.' fails
// on 'a'. The star then takes "a", and ".t?t" matches ".txt".
bool MatchesMask(const std::string& name, const std::string& mask) {
  if (mask == "*" || mask == "*.*") return true;
  // Iterative wildcard match: remember the last "*" and retry from one character further.
  size_t n = 0, m = 0, star = std::string::npos, mark = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      star = m++;
      mark = n;
    } else if (m < mask.size() &&
               (mask[m] == '?' || CharsMatch(uint8_t(mask[m]), uint8_t(name[n])))) {
      ++m;
      ++n;
    } else if (star != std::string::npos) {
      m = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  // Trailing stars were skipped just above since they may match nothing. So an empty name matches
  // only an empty or all-star mask.
  return m == mask.size();
}

// Packs a 100-ns tick count as a DOS date in the high 16 bits (years since 1980 from bit 9, month
// from bit 5, day) and time in the low 16 (hours from bit 11, minutes from bit 5, seconds halved).
// Negative ticks and years outside 1980–2107 give 0. Example: 1980-01-01 00:00:00 packs as date
// (0<<9)|(1<<5)|1 = 33 and time 0, so the result is 33 << 16.
int32_t FileTimeToDosDateTime(int64_t fileTime) {
  if (fileTime < 0) return 0;
  int64_t seconds = fileTime / 10000000LL - 11644473600LL;  // since 1970
  // Floor division keeps the rest within 0..86399 for times before 1970: seconds -1 gives days -1
  // and rest 86399.
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  int64_t rest = seconds - days * 86400;
  // Civil date from days since 1970-01-01.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t mo = mp < 10 ? mp + 3 : mp - 9;
  if (mo <= 2) ++y;
  // 2107 is 1980 plus the 127 years the 7-bit year field holds.
  if (y < 1980 || y > 2107) return 0;
  uint32_t date = uint32_t(((y - 1980) << 9) | (mo << 5) | d);
  uint32_t time = uint32_t(((rest / 3600) << 11) | (((rest / 60) % 60) << 5) | ((rest % 60) / 2));
  return int32_t((date << 16) | time);
}

// Replaces the fallback for every instance in the process, including ones already open.
void TVSingleFileSystem::SetDefaultPasswordRequest(PasswordRequest request) {
  std::lock_guard lock(gDefaultRequestMutex);
  gDefaultRequest = std::move(request);
}

// An unencrypted container passes whatever the password; otherwise the password must unlock the
// header's record. Throws when the file is missing or is a folder, or its header is short or does
// not decode. The container is opened read-only, shared and on disk.
bool TVSingleFileSystem::CheckPassword(FileSystem& fs, const std::string& fileName,
                                       const std::string& password) {
  if (!fs.Exists(fileName) || fs.IsDirectory(fileName))
    throw EVSFSError(std::string(vsfs_msg::kFileNotFoundPrefix) + fileName +
                     vsfs_msg::kFileNotFoundSuffix);
  // The part size given here is used only when creating; opening takes it from the first part.
  // Logical offset 0 is the container start after any foreign bytes.
  TVSFSHugeFile stream(fs, fileName, kPartSizeUnlimited, false, true, false);
  stream.InternalOpen(false);
  uint8_t raw[kHeaderSize];
  TVSFSHeader header;
  if (stream.ReadAt(0, raw, kHeaderSize) != kHeaderSize || !header.Decode(raw))
    throw EVSFSError(vsfs_msg::kHeaderCorrupted);
  if (header.EncryptionType == vsfs::kEncryptionNone) return true;
  return UnlockPasswordRecord(header.PasswordRecord.data(), password, nullptr);
}

TVSingleFileSystem::TVSingleFileSystem(const std::string& fileName, int32_t partSizeLo,
                                       int32_t partSizeHi, int32_t extentPageCount,
                                       int32_t pageSize, const std::string& question,
                                       const std::string& answer, const std::string& password,
                                       bool inMemory, uint16_t openMode, FileSystem& fs)
    : fileName_(fileName), password_(password) {
  uint16_t mode = openMode;
  // An in-memory create of an existing file becomes mode 0x0002, so that file goes through the
  // password check below instead of being created anew.
  if (inMemory && mode == kModeCreate && fs.Exists(fileName)) mode = 0x0002;
  if (mode != kModeCreate && !CheckPassword(fs, fileName, password))
    throw EVSFSError(std::string(vsfs_msg::kInvalidPassword) + "\"" + fileName + "\"");
  // Each manager takes the ones before it, so this order is required. The directory is loaded
  // before any call can resolve a name.
  pfm_ = std::make_unique<TPageFileManager>(fs, fileName, partSizeLo, partSizeHi, extentPageCount,
                                            pageSize, inMemory, question, answer, password, mode);
  fsm_ = std::make_unique<TFreeSpaceManager>(*pfm_);
  dir_ = std::make_unique<TDIRManager>(*pfm_, *fsm_);
  dir_->Load();
  ufm_ = std::make_unique<TUserFilePageMapManager>(*pfm_, *fsm_);
  // The flags are read back from the page file manager, and the write guards of every call test
  // these copies.
  readOnly_ = pfm_->ReadOnly();
  exclusive_ = pfm_->Exclusive();
  // An unencrypted container keeps no copy of the password.
  if (!IsEncrypted()) password_.clear();
}

TVSingleFileSystem::~TVSingleFileSystem() {
  // Handles are dropped without lowering open counts, and a failed flush is swallowed so
  // destruction never throws.
  handles_.clear();
  try {
    if (pfm_) pfm_->Flush();
  } catch (...) {
    // Closing never raises; the parts are closed below whatever the flush did.
  }
}

bool TVSingleFileSystem::IsEncrypted() const {
  return pfm_->Header().EncryptionType != vsfs::kEncryptionNone;
}

// Records and returns the code, so callers can write `return Fail(code)`.
int32_t TVSingleFileSystem::Fail(int32_t code) {
  lastError_ = code;
  return code;
}

// Fires OnNoSpace after recording the code but returns nothing, so callers return kErrNoSpace
// themselves.
void TVSingleFileSystem::NoSpace() {
  lastError_ = kErrNoSpace;
  if (OnNoSpace) OnNoSpace(*this);
}

TVSingleFileSystem::Handle* TVSingleFileSystem::FindHandle(int32_t handle) {
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : &it->second;
}

const TVSingleFileSystem::Handle* TVSingleFileSystem::FindHandle(int32_t handle) const {
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : &it->second;
}

// A file's own key, unlocked from its password, wins over the container's. Null means pages move
// without a key.
const std::string* TVSingleFileSystem::KeyFor(const Handle& h) const {
  if (!h.keyText.empty()) return &h.keyText;
  return pfm_->KeyText().empty() ? nullptr : &pfm_->KeyText();
}

uint8_t TVSingleFileSystem::EncryptionFor(const Handle& h) const {
  return (!h.keyText.empty() || IsEncrypted()) ? vsfs::kEncryptionPages : vsfs::kEncryptionNone;
}

// ---- Open, create, close
// ------------------------------------------------------------------------------

int32_t TVSingleFileSystem::FileOpen(const std::string& name, uint16_t mode,
                                     const std::string& password) {
  // Create mode makes or replaces the file; any other mode needs it to exist.
  if (mode == kModeCreate) return CreateFile(name, password);
  return OpenExisting(name, mode, password);
}

int32_t TVSingleFileSystem::OpenExisting(const std::string& name, uint16_t mode,
                                         const std::string& password) {
  std::string leaf;
  // ResolveParent yields the parent item, -1 for the root, or a code below -1 that is passed on.
  const int32_t parent = dir_->ResolveParent(name, leaf);
  if (parent < -1) return Fail(parent);
  if (leaf.empty()) return Fail(kErrFileNotFound);
  const int32_t item = dir_->Items().Find(parent, leaf);
  if (item < 0) return Fail(kErrFileNotFound);
  TDirEntry entry = dir_->ReadItem(item);
  if (entry.IsDirectory) return Fail(kErrFileNotFound);

  std::string keyText;
  if (entry.HasPassword) {
    std::string tried = password;
    int requests = 0;
    // Each failed unlock asks the instance's request, else the default one, with the file name and
    // the text tried, and the request may set cancel. With no request, a cancel, or after 100
    // requests, the open fails as file not found, so a wrong password looks like a missing file.
    while (!UnlockPasswordRecord(entry.PasswordRecord.data(), tried, &keyText)) {
      PasswordRequest request = OnPasswordRequest;
      if (!request) {
        std::lock_guard lock(gDefaultRequestMutex);
        request = gDefaultRequest;
      }
      bool cancel = true;
      if (request && requests++ < kMaxPasswordRequests) {
        cancel = false;
        request(entry.FileName, tried, cancel);
      }
      if (cancel) return Fail(kErrFileNotFound);
    }
  }

  // A positive open count makes DeleteItem and FileRename refuse the entry.
  dir_->Items().SetOpenCount(item, dir_->Items().OpenCount(item) + 1);
  if (!readOnly_) {
    // The access time is stored only when the container is writable.
    entry.LastAccessTime = NowAsFileTime();
    dir_->WriteItem(item, entry);
  }
  // Handle numbers only increase, so a closed handle's number is not handed out again by this
  // object.
  const int32_t handle = nextHandle_++;
  handles_[handle] = Handle{item, 0, mode, keyText};
  lastError_ = kErrNone;
  return handle;
}

int32_t TVSingleFileSystem::CreateFile(const std::string& name, const std::string& password) {
  // A read-only container refuses every write before it is tried.
  if (readOnly_) return Fail(kErrWritePageData);
  std::string leaf;
  const int32_t parent = dir_->ResolveParent(name, leaf);
  if (parent < -1) return Fail(parent);
  // "." and ".." cannot name a file.
  if (leaf.empty() || leaf == "." || leaf == "..") return Fail(kErrInvalidPath);
  const int32_t existing = dir_->Items().Find(parent, leaf);
  if (existing >= 0) {
    // An existing folder of that name is refused. An existing file is deleted first, and
    // DeleteItem refuses an open one, which gives kErrCannotReplace.
    if (dir_->ReadItem(existing).IsDirectory) return Fail(kErrFileNotFound);
    if (!DeleteItem(existing)) return Fail(kErrCannotReplace);
  }
  TDirEntry entry;
  entry.FileName = leaf;
  entry.ParentID = parent;
  entry.FirstMapPageNo = -1;
  entry.CreationTime = entry.LastWriteTime = entry.LastAccessTime = NowAsFileTime();
  // Without a password the file has no key of its own and follows the container's encryption.
  if (!password.empty()) {
    entry.PasswordRecord = MakePasswordRecord(password);
    entry.HasPassword = 1;
  }
  // Any failure to add the entry counts as no space.
  if (!dir_->AddItem(entry)) {
    NoSpace();
    return kErrNoSpace;
  }
  // The fresh record opens at the first try with the same password, so no request is ever asked
  // for here.
  return OpenExisting(name, kModeCreate, password);
}

void TVSingleFileSystem::FileClose(int32_t handle) {
  // Close throws on a bad handle, unlike the other calls, which set lastError_.
  if (handles_.empty()) throw EVSFSError(vsfs_msg::kHandleArrayEmpty);
  auto it = handles_.find(handle);
  if (it == handles_.end())
    throw EVSFSError(std::string(vsfs_msg::kHandleNotFound) + std::to_string(handle) +
                     vsfs_msg::kHandleNotFoundCount + std::to_string(handles_.size()) +
                     vsfs_msg::kHandleNotFoundEnd);
  const int32_t item = it->second.item;
  // The count is lowered only when positive and the item is in the table, so a stale handle cannot
  // drive it below zero.
  if (item >= 0 && item < dir_->ItemCount() && dir_->Items().OpenCount(item) > 0)
    dir_->Items().SetOpenCount(item, dir_->Items().OpenCount(item) - 1);
  handles_.erase(it);
}

// ---- Read and write
// ----------------------------------------------------------------------------------

int64_t TVSingleFileSystem::FileRead(int32_t handle, void* buffer, int64_t length) {
  // Returns the bytes read. The position advances by that count even when a page fails midway,
  // with lastError_ taken from the page file manager.
  Handle* h = FindHandle(handle);
  if (!h) {
    Fail(kErrInvalidHandle);
    return 0;
  }
  // A position before the start reads nothing.
  if (h->position < 0) return 0;
  TDirEntry entry = dir_->ReadItem(h->item);
  // Example: size 10000, position 9000, length 4096 gives n = 1000. A position at or past the end
  // gives n ≤ 0 and returns 0.
  const int64_t n = std::min(length, entry.Size - h->position);
  if (n <= 0) return 0;
  std::vector<int32_t> pages;
  // Looks up, without allocating, the page numbers covering n bytes from the position.
  ufm_->PagesForRange(entry, false, n, h->position, pages);
  // A non-empty range with no pages throws rather than returning a short read.
  if (pages.empty()) throw EVSFSError(vsfs_msg::kFileReadNoPages);

  const int32_t p = pfm_->PageDataSize();
  const std::string* key = KeyFor(*h);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  // Only the first page can start partway through.
  int64_t offset = h->position % p;
  size_t i = 0;
  size_t singlyUntil = 0;  // pages of a run that could not be read whole go one by one
  bool failed = false;
  while (i < pages.size() && done < n && !failed) {
    // The run path needs a page boundary and at least one whole page still wanted, and is skipped
    // for pages that a failed run sent the slow way.
    if (i >= singlyUntil && offset == 0 && n - done >= p) {
      // A run of consecutive whole pages: one scatter read puts every data area straight into
      // the caller's buffer and the headers aside; each page is then checked and decrypted there.
      size_t j = i + 1;
      // A run grows while page numbers are consecutive, it has fewer than 16 pages, and each whole
      // page still fits. Example: pages 7, 8, 9, 12 with n = 4p from offset 0 read 7–9 at once,
      // then 12 as a run of one.
      while (j < pages.size() && int32_t(j - i) < kReadRunPages && pages[j] == pages[j - 1] + 1 &&
             int64_t(j - i + 1) * p <= n - done)
        ++j;
      const int32_t count = int32_t(j - i);
      // headers_ and run_ only grow and are reused by later calls.
      if (headers_.size() < size_t(count) * kPageHeaderSize)
        headers_.resize(size_t(count) * kPageHeaderSize);
      if (pfm_->ReadPagesApart(pages[i], count, headers_.data(), out + done)) {
        for (int32_t q = 0; q < count; ++q) {
          TPageHeader ph;
          // A failure stops the read, with done counting only pages already checked and decrypted.
          if (!pfm_->DecodePageApart(&headers_[size_t(q) * kPageHeaderSize], out + done, p, false,
                                     key, ph)) {
            lastError_ = pfm_->LastError();
            failed = true;
            break;
          }
          done += p;
        }
        i = j;
        continue;
      }
      // Read page by page instead, for the exact error of the page that cannot be read.
      singlyUntil = j;
    }
    // A page read alone: a partly wanted one, or one of a run that could not be read whole.
    if (run_.size() < size_t(p)) run_.resize(size_t(p));
    TPageHeader ph;
    // Reads the whole page into run_ and copies out only the wanted slice.
    if (!pfm_->ReadPage(ph, run_.data(), pages[i], false, key, p)) {
      lastError_ = pfm_->LastError();
      failed = true;
      break;
    }
    // Example: offset 100 with p = 4096 takes at most 3996 bytes from this page.
    const int64_t take = std::min<int64_t>(p - offset, n - done);
    std::memcpy(out + done, run_.data() + offset, size_t(take));
    done += take;
    offset = 0;
    ++i;
  }
  // After a failure lastError_ keeps the page error set above.
  if (!failed) lastError_ = kErrNone;
  h->position += done;
  return done;
}

int64_t TVSingleFileSystem::FileWrite(int32_t handle, const void* buffer, int64_t length) {
  Handle* h = FindHandle(handle);
  if (!h) {
    Fail(kErrInvalidHandle);
    return 0;
  }
  // An empty write returns 0 without touching lastError_.
  if (length <= 0) return 0;
  if (readOnly_) {
    Fail(kErrWritePageData);
    return 0;
  }
  // A position before the start writes nothing.
  if (h->position < 0) return 0;
  TDirEntry entry = dir_->ReadItem(h->item);
  std::vector<int32_t> pages;
  int64_t firstNew = -1;
  // With growth allowed this may append pages; firstNew is the file page index of the first
  // appended one, or -1 when none. A zero LastError is taken as no space.
  if (!ufm_->PagesForRange(entry, true, length, h->position, pages, &firstNew)) {
    const int32_t code = ufm_->LastError() ? ufm_->LastError() : kErrNoSpace;
    if (code == kErrNoSpace)
      NoSpace();
    else
      Fail(code);
    return 0;
  }

  // A failure comes back as -(bytes written) - 1. Example: failing after 8192 bytes returns -8193,
  // the position moves 8192, and 8192 is returned.
  const int64_t done =
      WriteDataPages(*h, pages, firstNew, static_cast<const uint8_t*>(buffer), length);
  const bool failed = done < 0;
  h->position += failed ? -done - 1 : done;
  // A write inside the file never shrinks it.
  if (h->position > entry.Size) entry.Size = h->position;
  entry.LastWriteTime = NowAsFileTime();
  if (failed) {
    // Pages appended beyond what was written are left out of the stored map (lost, never shown).
    if (entry.FirstMapPageNo != -1) ufm_->Forget(entry.FirstMapPageNo);
  } else {
    lastError_ = kErrNone;
  }
  // The entry is stored on failure too, so size and time match what went out.
  dir_->WriteItem(h->item, entry);
  return failed ? -done - 1 : done;
}

// Returns the bytes written, or -(bytes written) - 1 on failure, so a failure before any byte (-1)
// differs from success.
int64_t TVSingleFileSystem::WriteDataPages(const Handle& h, const std::vector<int32_t>& pages,
                                           int64_t firstNew, const uint8_t* in, int64_t length) {
  const int32_t p = pfm_->PageDataSize();
  const int32_t s = pfm_->PageSize();
  const std::string* key = KeyFor(h);
  const uint8_t encryption = EncryptionFor(h);
  // The file page index of pages[0], compared with firstNew to tell new pages apart.
  const int64_t firstIdx = h.position / p;
  int64_t done = 0;
  int64_t offset = h.position % p;
  std::vector<uint8_t>& run = run_;
  std::vector<uint8_t> page(static_cast<size_t>(p));
  size_t i = 0;
  while (i < pages.size()) {
    const int64_t take0 = std::min<int64_t>(p - offset, length - done);
    // After the first page the offset is 0, so only the first and last pages can be partial.
    const bool partial = offset != 0 || take0 < p;
    if (partial) {
      // Only the first and the last page of a range can be partly overwritten: read, patch, write.
      TPageHeader ph;
      // An appended page has nothing stored to read, so it starts zeroed with a default header.
      if (firstNew >= 0 && firstIdx + int64_t(i) >= firstNew) {
        std::fill(page.begin(), page.end(), 0);
      } else if (!pfm_->ReadPage(ph, page.data(), pages[i], false, key, p)) {
        Fail(pfm_->LastError());
        return -done - 1;
      }
      std::memcpy(page.data() + offset, in + done, size_t(take0));
      ph.PageType = kPageFileData;
      ph.EncryptionType = encryption;
      ph.ChecksumType = kChecksumXor;
      if (!pfm_->WritePage(ph, page.data(), pages[i], key, p)) {
        Fail(pfm_->LastError());
        return -done - 1;
      }
      done += take0;
      offset = 0;
      ++i;
      continue;
    }
    // A run of wholly overwritten consecutive pages goes out in one transfer.
    size_t j = i;
    // The run grows while pages are consecutive, it has fewer than 512, and each page is wholly
    // overwritten. Example: with 2.5p bytes left, two pages go here and the last half page takes
    // the partial path.
    while (j < pages.size() && int32_t(j - i) < kWriteRunPages &&
           (j == i || pages[j] == pages[j - 1] + 1) && length - done - int64_t(j - i) * p >= p)
      ++j;
    const int32_t count = int32_t(j - i);
    if (encryption == vsfs::kEncryptionNone) {
      // Plain data goes out straight from the caller's bytes, the page headers made aside.
      if (headers_.size() < size_t(count) * kPageHeaderSize)
        headers_.resize(size_t(count) * kPageHeaderSize);
      for (int32_t q = 0; q < count; ++q) {
        TPageHeader ph;
        ph.PageType = kPageFileData;
        ph.EncryptionType = encryption;
        // Each header is built from its own page's data in the caller's buffer.
        pfm_->EncodeHeaderOf(ph, in + done + int64_t(q) * p, p,
                             &headers_[size_t(q) * kPageHeaderSize]);
      }
      if (!pfm_->WritePagesApart(pages[i], count, headers_.data(), in + done)) {
        Fail(pfm_->LastError());
        return -done - 1;
      }
    } else {
      // Encrypted pages are built whole, s bytes each (header plus data), in run_ and written raw
      // in one transfer.
      if (run.size() < size_t(count) * size_t(s)) run.resize(size_t(count) * size_t(s));
      for (int32_t q = 0; q < count; ++q) {
        TPageHeader ph;
        ph.PageType = kPageFileData;
        ph.EncryptionType = encryption;
        if (!pfm_->EncodeStoredPage(ph, in + done + int64_t(q) * p, key, p,
                                    &run[size_t(q) * size_t(s)])) {
          Fail(pfm_->LastError());
          return -done - 1;
        }
      }
      if (!pfm_->WriteRawPages(pages[i], count, run.data())) {
        Fail(pfm_->LastError());
        return -done - 1;
      }
    }
    done += int64_t(count) * p;
    i = j;
  }
  return done;
}

bool TVSingleFileSystem::FileReplace(int32_t handle, const void* buffer, int64_t length) {
  Handle* h = FindHandle(handle);
  // A negative length is refused like an unknown handle.
  if (!h || length < 0) {
    Fail(kErrInvalidHandle);
    return false;
  }
  if (readOnly_) {
    Fail(kErrWritePageData);
    return false;
  }
  TDirEntry old = dir_->ReadItem(h->item);
  TDirEntry fresh = old;
  // The fresh entry starts with no pages, so the appended ones are wholly new.
  fresh.FirstMapPageNo = -1;
  fresh.Size = length;
  fresh.LastWriteTime = NowAsFileTime();
  // The new contents go into pages nothing names yet; the stored entry still names the old ones.
  if (length > 0) {
    // Rounds up: p + 1 bytes need 2 pages.
    const int64_t pageCount = (length + pfm_->PageDataSize() - 1) / pfm_->PageDataSize();
    if (pageCount > std::numeric_limits<int32_t>::max()) {
      NoSpace();
      return false;
    }
    if (!ufm_->AppendPages(fresh, int32_t(pageCount), false)) {
      const int32_t code = ufm_->LastError() ? ufm_->LastError() : kErrNoSpace;
      if (code == kErrNoSpace)
        NoSpace();
      else
        Fail(code);
      return false;
    }
    // A copy at position 0 writes from the start with this handle's key. firstNew 0 marks every
    // page new, so a partial last page is zeroed, not read.
    Handle writer = *h;
    writer.position = 0;
    const std::vector<int32_t> pages = ufm_->GetMaps(fresh).dataPages;
    // A negative failure result also differs from length.
    if (WriteDataPages(writer, pages, 0, static_cast<const uint8_t*>(buffer), length) != length) {
      // Nothing names the new pages: they go back.
      ufm_->SetFileSize(fresh, false, 0);
      ufm_->CommitRelease();
      return false;
    }
  }
  // One write of the entry switches the file to its new pages; only then do the old ones go.
  dir_->WriteItem(h->item, fresh);
  // The replacement already stands; a failed release of the old pages is only recorded.
  if (old.FirstMapPageNo != -1) {
    ufm_->SetFileSize(old, false, 0);
    if (!ufm_->CommitRelease()) Fail(ufm_->LastError());
  }
  // The handle ends at the new end of file.
  h->position = length;
  lastError_ = kErrNone;
  return true;
}

// Takes no bounds. Origins other than 0 and 1 count from the end, and a negative position makes
// later reads and writes do nothing.
int64_t TVSingleFileSystem::FileSeek(int32_t handle, int origin, int64_t offset) {
  Handle* h = FindHandle(handle);
  if (!h) return Fail(kErrInvalidHandle);
  switch (origin) {
    case 0:
      h->position = offset;
      break;
    case 1:
      h->position += offset;
      break;
    default:
      h->position = dir_->ReadItem(h->item).Size + offset;
      break;
  }
  return h->position;
}

int64_t TVSingleFileSystem::FileGetSize(int32_t handle) const {
  const Handle* h = FindHandle(handle);
  // An unknown handle returns the error code in place of a size.
  if (!h) return kErrInvalidHandle;
  return dir_->ReadItem(h->item).Size;
}

int64_t TVSingleFileSystem::FileSetSize(int32_t handle, int64_t newSize) {
  Handle* h = FindHandle(handle);
  // A negative size is refused like an unknown handle.
  if (!h || newSize < 0) return Fail(kErrInvalidHandle);
  if (readOnly_) return Fail(kErrWritePageData);
  TDirEntry entry = dir_->ReadItem(h->item);
  // On failure the staged release is dropped, so no page is freed.
  if (!ufm_->SetFileSize(entry, true, newSize)) {
    ufm_->DropRelease();
    const int32_t code = ufm_->LastError() ? ufm_->LastError() : kErrNoSpace;
    if (code == kErrNoSpace) {
      NoSpace();
      return kErrNoSpace;
    }
    return Fail(code);
  }
  entry.Size = newSize;
  entry.LastWriteTime = NowAsFileTime();
  try {
    // The entry is stored before pages are released, so a stored entry never names a freed page.
    // If storing throws, the release is dropped and the exception passes on.
    dir_->WriteItem(h->item, entry);
  } catch (...) {
    ufm_->DropRelease();
    throw;
  }
  if (!ufm_->CommitRelease()) Fail(ufm_->LastError());
  // The handle moves to the new end, whether the file grew or shrank.
  h->position = newSize;
  return newSize;
}

void TVSingleFileSystem::Flush() {
  pfm_->Flush();
}

// ---- Names
// -------------------------------------------------------------------------------------------

bool TVSingleFileSystem::DeleteItem(int32_t item) {
  // An open file cannot be deleted.
  if (dir_->Items().OpenCount(item) > 0) return false;
  TDirEntry entry = dir_->ReadItem(item);
  // A directory that still holds entries is kept: its slot would otherwise be reused and its
  // entries would turn up inside whatever took it.
  if (entry.IsDirectory && !dir_->Items().Children(item).empty()) return false;
  // The file's pages are staged for release. If that fails, nothing is staged and the entry stays.
  if (entry.FirstMapPageNo != -1 && !ufm_->SetFileSize(entry, false, 0)) {
    ufm_->DropRelease();
    return false;
  }
  // The entry stays in the table marked deleted, with no size and no pages.
  entry.Deleted = 1;
  entry.Size = 0;
  entry.FirstMapPageNo = -1;
  entry.LastWriteTime = entry.LastAccessTime = NowAsFileTime();
  try {
    dir_->WriteItem(item, entry);
  } catch (...) {
    ufm_->DropRelease();
    throw;
  }
  // The entry no longer names the pages: now they can be released.
  if (!ufm_->CommitRelease()) Fail(ufm_->LastError());
  return true;
}

bool TVSingleFileSystem::FileDelete(const std::string& name) {
  if (readOnly_) return false;
  const int32_t item = dir_->Resolve(name);
  if (item < 0) return false;
  return DeleteItem(item);
}

bool TVSingleFileSystem::FileRename(const std::string& oldName, const std::string& newName) {
  // A read-only container refuses renames, and so does an open item.
  if (readOnly_) return false;
  const int32_t item = dir_->Resolve(oldName);
  if (item < 0 || dir_->Items().OpenCount(item) > 0) return false;
  std::string leaf;
  int32_t parent = dir_->ResolveParent(newName, leaf);
  if (leaf.empty() || leaf == "." || leaf == "..") return false;
  // A missing new folder is created from newName up to its last separator: for "a\b\c.txt" that is
  // "a\b". sep ≤ 1 means no folder or only the root separator, so the rename fails.
  if (parent < -1) {
    size_t sep = newName.size();
    while (sep > 0 && !IsSeparator(newName[sep - 1])) --sep;
    if (sep <= 1 || !dir_->ForceDirectories(newName.substr(0, sep - 1))) return false;
    parent = dir_->ResolveParent(newName, leaf);
    if (parent < -1) return false;
  }
  const int32_t existing = dir_->Items().Find(parent, leaf);
  // The item may keep its own name, for example to move with the same leaf.
  if (existing >= 0 && existing != item) return false;
  // A directory cannot move into itself or below itself.
  for (int32_t up = parent, steps = 0; up >= 0 && steps <= dir_->ItemCount(); ++steps) {
    if (up == item) return false;
    up = dir_->ReadItem(up).ParentID;
  }
  TDirEntry entry = dir_->ReadItem(item);
  entry.ParentID = parent;
  entry.FileName = leaf;
  entry.LastWriteTime = NowAsFileTime();
  entry.LastAccessTime = entry.LastWriteTime;
  entry.Deleted = 0;
  // The indexes move in memory; the stored entry is written once, so that no interruption leaves
  // it marked free.
  dir_->WriteItem(item, entry);
  return true;
}

bool TVSingleFileSystem::FileExists(const std::string& name) const {
  return dir_->Resolve(name) >= 0;
}

bool TVSingleFileSystem::CreateDir(const std::string& path) {
  if (readOnly_) return false;
  return dir_->CreateDir(path);
}

bool TVSingleFileSystem::DirectoryExists(const std::string& path) const {
  return dir_->DirectoryExists(path);
}

bool TVSingleFileSystem::ForceDirectories(const std::string& path) {
  if (readOnly_) return false;
  return dir_->ForceDirectories(path);
}

// ---- Directory search
// -----------------------------------------------------------------------------

namespace {

void FillSearchRec(const TDirEntry& e, TSearchRec& rec) {
  rec.Time = FileTimeToDosDateTime(e.LastWriteTime);
  // The 32-bit Size keeps only the low half: 5 GiB (0x140000000) gives Size 0x40000000, SizeHigh 1
  // and SizeLow 0x40000000.
  rec.Size = int32_t(uint32_t(uint64_t(e.Size)));
  rec.Attr = e.Attributes;
  rec.Name = e.FileName;
  rec.FindData.Attributes = e.Attributes;
  rec.FindData.CreationTime = e.CreationTime;
  rec.FindData.LastAccessTime = e.LastAccessTime;
  rec.FindData.LastWriteTime = e.LastWriteTime;
  rec.FindData.SizeHigh = uint32_t(uint64_t(e.Size) >> 32);
  rec.FindData.SizeLow = uint32_t(uint64_t(e.Size));
  rec.FindData.FileName = e.FileName;
}

}  // namespace

int32_t TVSingleFileSystem::FindFirst(const std::string& pattern, uint32_t attributes,
                                      TSearchRec& rec) {
  size_t sep = pattern.size();
  while (sep > 0 && !IsSeparator(pattern[sep - 1])) --sep;
  // The mask is the text after the last separator, and what comes before names the folder.
  const std::string mask = pattern.substr(sep);
  int32_t dir = -1;
  // With sep ≤ 1, as in "*.txt" or "\*.txt", the search covers the root (-1).
  if (sep > 1) {
    dir = dir_->Resolve(pattern.substr(0, sep - 1));
    if (dir < -1 || (dir >= 0 && !dir_->ReadItem(dir).IsDirectory)) return kErrFileNotFound;
  }
  // Hidden, system, volume and folder entries are left out unless asked for: attributes 0 lists
  // plain files only.
  const uint32_t excluded =
      (kAttrHidden | kAttrSystem | kAttrVolume | kAttrDirectory) & ~attributes;
  // The matches are taken as a snapshot now, and FindNext walks that list.
  auto found = std::make_unique<std::vector<int32_t>>();
  for (int32_t item : dir_->Items().Children(dir)) {
    const TDirEntry& e = dir_->ReadItem(item);
    if ((e.Attributes & excluded) != 0 || !MatchesMask(e.FileName, mask)) continue;
    found->push_back(item);
  }
  if (found->empty()) return kErrFileNotFound;
  // The lowest free slot is reused, and searchPos_ grows alongside searches_.
  size_t slot = 0;
  while (slot < searches_.size() && searches_[slot]) ++slot;
  if (slot == searches_.size()) {
    searches_.emplace_back();
    searchPos_.push_back(0);
  }
  FillSearchRec(dir_->ReadItem((*found)[0]), rec);
  rec.ExcludeAttr = excluded;
  rec.FindHandle = int32_t(slot);
  searches_[slot] = std::move(found);
  // Index 1 because the first match was already returned in rec.
  searchPos_[slot] = 1;
  return 0;
}

int32_t TVSingleFileSystem::FindNext(TSearchRec& rec) {
  const int32_t slot = rec.FindHandle;
  if (slot < 0 || size_t(slot) >= searches_.size() || !searches_[size_t(slot)])
    return kErrFileNotFound;
  auto& list = *searches_[size_t(slot)];
  size_t& pos = searchPos_[size_t(slot)];
  while (pos < list.size()) {
    const int32_t item = list[pos++];
    // An entry deleted since the search began is skipped.
    if (item < dir_->ItemCount() && !dir_->ReadItem(item).Deleted) {
      FillSearchRec(dir_->ReadItem(item), rec);
      return 0;
    }
  }
  return kErrFileNotFound;
}

void TVSingleFileSystem::FindClose(TSearchRec& rec) {
  const int32_t slot = rec.FindHandle;
  // Frees the slot for reuse, and -1 makes a later FindNext on rec fail.
  if (slot >= 0 && size_t(slot) < searches_.size()) searches_[size_t(slot)].reset();
  rec.FindHandle = -1;
}

}  // namespace hf
