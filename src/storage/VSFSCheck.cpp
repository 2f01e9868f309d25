/*
 * Checks a container by giving each page at most one owner and comparing those claims with the
 * free-space maps. `owners_` holds, per page, an index into `names_` (or -1 for unclaimed), and
 * `Claim` fills it while `Verify` reads each claimed page's stored header. `Run` goes through
 * system pages, directory pages, then each live entry's map and data pages, and only then
 * `CheckMaps`, which needs every claim in place. `Run` moves the report out, so a `Checker` is run
 * once.
 */
#include "storage/VSFSCheck.h"

#include <string_view>
#include <vector>

namespace hf {

using namespace vsfs;

namespace {

// Joins message parts by appending (no temporaries of "literal" + string).
template <typename... Parts>
std::string Join(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

}  // namespace

// Builds the path from the leaf upward, putting "\name" in front at each step until the parent
// index leaves the item range (root entries have parent -1). For example, "b" whose parent "a" has
// parent -1 gives "\a\b". An out-of-range `item` gives "\".
std::string EntryPath(const TDIRManager& dir, int32_t item) {
  std::string path;
  // Bounded by the entry count, so that a loop of parents cannot hang the walk.
  for (int32_t steps = 0; item >= 0 && item < dir.ItemCount() && steps <= dir.ItemCount(); ++steps) {
    const TDirEntry& e = dir.ReadItem(item);
    path.insert(0, e.FileName);
    path.insert(0, 1, '\\');
    item = e.ParentID;
  }
  return path.empty() ? "\\" : path;
}

namespace {

class Checker {
 public:
  explicit Checker(TVSingleFileSystem& c)
      : c_(c),
        pfm_(c.PageFile()),
        fsm_(c.FreeSpace()),
        dir_(c.Directory()),
        pageCount_(pfm_.Header().PageCount),
        owners_(size_t(pageCount_), -1) {}

  TVSFSCheckReport Run() {
    CheckSystemPages();
    CheckDirectoryPages();
    CheckEntries();
    CheckMaps();
    return std::move(report_);
  }

 private:
  void Problem(const std::string& text) { report_.problems.push_back(text); }

  std::string PageText(int32_t page) { return Join("page ", std::to_string(page)); }

  // Records that `page` belongs to `who`; false when it cannot (out of range or already taken).
  bool Claim(int32_t page, const std::string& who) {
    // Page 0 is never claimable; only pages 1 to pageCount_ - 1 can be owned.
    if (page < 1 || page >= pageCount_) {
      Problem(Join(who, " refers to ", PageText(page), ", outside the page area"));
      return false;
    }
    int32_t& owner = owners_[size_t(page)];
    // The first claimant keeps the page. A second claim names both owners, and the page is not
    // verified again for the second.
    if (owner >= 0) {
      Problem(Join(PageText(page), " is used by both ", names_[size_t(owner)], " and ", who));
      return false;
    }
    names_.push_back(who);
    owner = int32_t(names_.size() - 1);
    return true;
  }

  // Reads the stored page (no decryption) and checks its checksum, type and encryption. `encrypted`
  // says whether the page's content is kept encrypted; a plain page there must be a zero page (new
  // pages are written plain and zero).
  void Verify(int32_t page, uint8_t type, int32_t length, const std::string& who,
              bool encrypted = false) {
    buf_.resize(size_t(pfm_.PageDataSize()));
    TPageHeader ph;
    if (!pfm_.ReadPage(ph, buf_.data(), page, true, nullptr, length)) {
      const int32_t code = pfm_.LastError();
      Problem(Join(PageText(page), " (", who, ")",
                   code == kErrChecksum ? std::string(": checksum does not match")
                                        : Join(": cannot be read (code ", std::to_string(code), ")")));
      return;
    }
    // A wrong type is reported but does not stop the encryption check below.
    if (ph.PageType != type)
      Problem(Join(PageText(page), " (", who, "): page type ", std::to_string(ph.PageType),
                   ", expected ", std::to_string(type)));
    if (ph.EncryptionType > vsfs::kEncryptionPages) {
      Problem(Join(PageText(page), " (", who, "): unknown encryption type ",
                   std::to_string(ph.EncryptionType)));
    } else if (ph.EncryptionType == vsfs::kEncryptionPages && !encrypted) {
      Problem(Join(PageText(page), " (", who, "): encrypted, but it should be plain"));
    } else if (ph.EncryptionType == vsfs::kEncryptionNone && encrypted) {
      bool zero = true;
      // Only the first `length` bytes are compared, which is the part `ReadPage` was asked to
      // fill.
      for (int32_t i = 0; i < length && zero; ++i) zero = buf_[size_t(i)] == 0;
      // A directory page is always stored as the container says; a data page may be a plain zero page.
      if (!zero || type != kPageFileData)
        Problem(Join(PageText(page), " (", who, "): plain, but it should be encrypted"));
    }
  }

  void CheckSystemPages() {
    const TMapGeometry& g = fsm_.Geometry();
    for (int32_t page : fsm_.PFSPages())
      if (Claim(page, "the PFS")) Verify(page, kPagePFS, g.pfsBytes, "PFS");
    for (int32_t page : fsm_.GAMPages()) {
      if (Claim(page, "the GAM")) Verify(page, kPageGAM, g.gamBytes, "GAM");
      // Each GAM page is followed by its SGAM page, and both are `gamBytes` long.
      if (Claim(page + 1, "the SGAM")) Verify(page + 1, kPageSGAM, g.gamBytes, "SGAM");
    }
  }

  void CheckDirectoryPages() {
    // Directory pages are checked over whole 512-byte entry slots, not the full page data size.
    const int32_t length = dir_.EntriesPerPage() * kDirEntrySize;
    for (int32_t page : dir_.DirPages())
      if (Claim(page, "the directory"))
        Verify(page, kPageDirectory, length, "directory", c_.IsEncrypted());
  }

  void CheckEntries() {
    const int32_t p = pfm_.PageDataSize();
    for (int32_t n = 0; n < dir_.ItemCount(); ++n) {
      const TDirEntry& e = dir_.ReadItem(n);
      if (e.Deleted) continue;
      const std::string who = Join("\"", EntryPath(dir_, n), "\"");
      // -1 marks a root entry. Any other parent must be in range, not deleted and a directory.
      if (e.ParentID != -1 && (e.ParentID < 0 || e.ParentID >= dir_.ItemCount() ||
                               dir_.ReadItem(e.ParentID).Deleted ||
                               !dir_.ReadItem(e.ParentID).IsDirectory))
        Problem(Join("entry ", std::to_string(n), " ", who, ": its directory ",
                     std::to_string(e.ParentID), " does not exist"));
      if (e.IsDirectory) {
        if (e.FirstMapPageNo != -1) Problem(Join("directory ", who, " has a page map"));
        continue;
      }
      if (e.Size < 0) {
        Problem(Join("file ", who, " has a negative size"));
        continue;
      }
      if (e.FirstMapPageNo == -1) {
        if (e.Size > 0) Problem(Join("file ", who, " has a size but no pages"));
        continue;
      }
      // `GetMaps` throws when the map chain breaks. The entry is reported and skipped, so its
      // pages stay unclaimed and may later count as lost.
      TUserFilePageMapManager::Maps maps;
      try {
        maps = c_.PageMaps().GetMaps(e);
      } catch (const std::exception& ex) {
        Problem(Join("file ", who, ": ", ex.what()));
        continue;
      }
      for (int32_t page : maps.mapPages)
        if (Claim(page, Join("the map of ", who))) Verify(page, kPageFileMap, p, Join("map of ", who));
      for (int32_t page : maps.dataPages)
        if (Claim(page, who)) Verify(page, kPageFileData, p, who, e.HasPassword || c_.IsEncrypted());
    }
  }

  void CheckMaps() {
    // Whole pages only. With page size 4096 and a 10000-byte stream there are 2 pages, so a used
    // page 2 is reported as beyond the end.
    const int64_t streamPages = pfm_.Stream().Size() / pfm_.PageSize();
    int64_t lost = 0;
    for (int32_t page = 1; page < pageCount_; ++page) {
      const bool used = !fsm_.PageIsFree(page);
      const int32_t owner = owners_[size_t(page)];
      if (owner >= 0 && !used)
        Problem(Join(PageText(page), " is used by ", names_[size_t(owner)], " but marked free"));
      // Unowned pages that are marked used are only counted here. They become one note, not a
      // problem.
      if (owner < 0 && used) ++lost;
      if (owner >= 0 && page >= streamPages)
        Problem(Join(PageText(page), " is used by ", names_[size_t(owner)],
                     " but lies beyond the end of the file"));
    }
    const int32_t e = pfm_.ExtentPageCount();
    const int32_t first = pfm_.Header().FirstExtentPage;
    for (int32_t x = 0; x < fsm_.ExtentCount(); ++x) {
      if (!fsm_.GamBit(x)) continue;
      for (int32_t q = 0; q < e; ++q) {
        // Extent x covers pages first + x·e to first + x·e + e - 1. For example, e = 8, first = 10
        // and x = 2 give pages 26 to 33.
        const int32_t page = first + x * e + q;
        if (!fsm_.PageIsFree(page)) {
          Problem(Join("extent ", std::to_string(x), " is marked wholly free but ", PageText(page),
                       " is in use"));
          // One message per extent: after the first used page, the rest of the extent is skipped.
          break;
        }
      }
    }
    if (lost > 0)
      report_.notes.push_back(
          Join(std::to_string(lost), " pages are marked used but belong to nothing (lost space)"));
  }

  TVSingleFileSystem& c_;
  TPageFileManager& pfm_;
  TFreeSpaceManager& fsm_;
  TDIRManager& dir_;
  int32_t pageCount_;
  std::vector<int32_t> owners_;
  std::vector<std::string> names_;
  std::vector<uint8_t> buf_;
  TVSFSCheckReport report_;
};

}  // namespace

// Builds a fresh `Checker` for each call, so reports never share state.
TVSFSCheckReport CheckContainer(TVSingleFileSystem& container) { return Checker(container).Run(); }

}  // namespace hf
