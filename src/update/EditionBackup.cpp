/*
 * Copies the files of an edition into a new time-stamped folder under a backup home and confirms
 * the copy before the update touches the originals. TableFiles and ContainerFiles gather the
 * files, CheckWritable proves they can be written and that the disk has room, and Make copies
 * them. Make removes any unfinished backups, writes each copy under a partial name and flushes it,
 * compares checksums, and only then gives the copies their real names. Backups lists the finished
 * backup folders in time order, which Make uses to thin out older ones.
 */
#include "update/EditionBackup.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/Cp1252.h"
#include "platform/SystemInfo.h"
#include "storage/VSFSFileCtrl.h"

namespace hf {
namespace {

// One MiB per read; CopyFile and Checksum both fill the single buffer that Make allocates with
// this size.
constexpr size_t kChunk = 1 << 20;

// Always 15 characters, e.g. "20081015-143005"; the sort key in Backups depends on that width.
std::string Stamp(std::time_t when) {
  const std::tm tm = LocalTime(when);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace

// The base keeps its dot, so "cheat.db" gives "CHEAT.", which matches "Cheat.PX" and "CHEAT.MB"
// but not "CHEATS.DB". Names are compared without case, directories are skipped, and the result is
// sorted.
std::vector<std::string> EditionBackup::TableFiles(const std::string& definitionPath) {
  std::string folder = FolderOfPath(definitionPath);
  std::string name = NameOf(definitionPath);
  size_t dot = name.find_last_of('.');
  std::string base = AsciiUpper(dot == std::string::npos ? name : name.substr(0, dot)) + ".";
  std::vector<std::string> out;
  for (const std::string& entry : fs_.List(folder)) {
    std::string path = JoinPath(folder, entry);
    if (AsciiUpper(entry).rfind(base, 0) == 0 && !fs_.IsDirectory(path)) out.push_back(path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> EditionBackup::ContainerFiles(const std::string& containerPath) {
  // The container is opened only to learn its part files, and is closed again before anything is
  // copied.
  TVSFSHugeFile container(fs_, containerPath, 0, false, true, false);
  container.InternalOpen(false);
  std::vector<std::string> parts = container.PartNames();
  container.Close();
  return parts;
}

void EditionBackup::CheckWritable(const std::string& folder,
                                  const std::vector<std::string>& files) {
  uint64_t needed = 0;
  for (const std::string& path : files) {
    try {
      OpenOptions options;
      options.access = FileAccess::ReadWrite;
      options.share = FileShare::DenyNone;
      // A read-write open that denies no sharing shows that the file can be written right now; the
      // sizes add up to the size of the copy.
      needed += fs_.Open(path, options)->Size();
    } catch (const FileError& e) {
      throw EUpdateSafety("Cannot update: " + path + " cannot be written (" + e.what() + ")");
    }
  }
  // Room for the copy plus a margin for the records the stage appends.
  uint64_t margin = needed / 10 + (1 << 20);
  uint64_t free = fs_.FreeSpace(folder);
  if (free < needed + margin)
    throw EUpdateSafety("Cannot update: not enough disk space in " + folder + " for the backup (" +
                        std::to_string(needed + margin) + " bytes needed, " + std::to_string(free) +
                        " free)");
}

// The destination is returned still open so that Make can flush every copy only after all of them
// are written; crc covers exactly the bytes that were written.
std::unique_ptr<File> EditionBackup::CopyFile(const std::string& from, const std::string& to,
                                              uint8_t* buf, uint32_t* crc) {
  OpenOptions readOptions;
  auto src = fs_.Open(from, readOptions);
  OpenOptions writeOptions;
  writeOptions.access = FileAccess::ReadWrite;
  writeOptions.share = FileShare::Exclusive;
  writeOptions.creation = FileCreation::CreateAlways;
  auto dst = fs_.Open(to, writeOptions);
  uLong sum = crc32(0, nullptr, 0);
  uint64_t offset = 0;
  for (;;) {
    size_t n = src->ReadAt(offset, buf, kChunk);
    if (n == 0) break;
    dst->WriteAt(offset, buf, n);
    sum = crc32(sum, buf, uInt(n));
    offset += n;
  }
  *crc = uint32_t(sum);
  return dst;
}

uint32_t EditionBackup::Checksum(const std::string& path, uint64_t* size, uint8_t* buf) {
  auto f = fs_.Open(path, OpenOptions{});
  uLong crc = crc32(0, nullptr, 0);
  uint64_t offset = 0;
  for (;;) {
    size_t n = f->ReadAt(offset, buf, kChunk);
    if (n == 0) break;
    crc = crc32(crc, buf, uInt(n));
    offset += n;
  }
  *size = offset;
  return uint32_t(crc);
}

std::string EditionBackup::Make(const std::string& folder, const std::vector<std::string>& files,
                                std::time_t when) {
  std::string target = JoinPath(folder, kPrefix + Stamp(when));
  // A second run within the same second gets "-2", a third "-3", and so on.
  for (int n = 2; fs_.Exists(target); ++n)
    target = JoinPath(folder, kPrefix + Stamp(when) + "-" + std::to_string(n));
  // What an interrupted run left is no backup: it goes before it could count as the first one.
  for (const std::string& entry : fs_.List(folder)) {
    const std::string path = JoinPath(folder, entry);
    if (entry.rfind(kPrefix, 0) == 0 && fs_.IsDirectory(path) && !Complete(path)) {
      for (const std::string& name : fs_.List(path)) fs_.Remove(JoinPath(path, name));
      fs_.Remove(path);
    }
  }
  fs_.MakeDirectory(target);
  const std::unique_ptr<uint8_t[]> buf(new uint8_t[kChunk]);  // every byte is read before use
  struct Copy {
    std::string source, copy;
    uint32_t crc = 0;
    std::unique_ptr<File> file;
  };
  std::vector<Copy> copies;
  for (const std::string& path : files) {
    // The copies carry their own names only once every one of them is confirmed.
    Copy c{path, JoinPath(target, NameOf(path) + kPartial), 0, nullptr};
    c.file = CopyFile(c.source, c.copy, buf.get(), &c.crc);
    copies.push_back(std::move(c));
  }
  // Every copy is written before the first is synced, so that the syncs share one write-out.
  for (Copy& c : copies) {
    c.file->Flush();
    c.file.reset();
  }
  // Both files are read again from disk: the checksum taken during the copy, the source as read
  // now and the copy as read back must all agree, and so must the sizes.
  for (const Copy& c : copies) {
    uint64_t sourceSize = 0, copySize = 0;
    const uint32_t source = Checksum(c.source, &sourceSize, buf.get());
    const uint32_t readBack = Checksum(c.copy, &copySize, buf.get());
    if (c.crc != source || readBack != source || copySize != sourceSize)
      throw EUpdateSafety("Cannot update: the backup copy " + c.copy + " does not match " +
                          c.source);
  }
  // Until this rename the folder still holds partial names, so Complete rejects it and the next
  // Make removes it.
  for (const std::string& path : files) {
    const std::string copy = JoinPath(target, NameOf(path));
    fs_.Rename(copy + kPartial, copy);
  }
  // The new backup is complete: now the ones between the first and the newest kKeep may go.
  std::vector<std::string> all = Backups(folder);
  // The oldest backup (index 0) and the newest kKeep are kept. With kKeep + 3 backups, i takes the
  // values 1 and 2, so those two are removed.
  for (size_t i = 1; i + kKeep < all.size(); ++i) {
    for (const std::string& entry : fs_.List(all[i])) fs_.Remove(JoinPath(all[i], entry));
    fs_.Remove(all[i]);
  }
  return target;
}

// An empty folder also counts as unfinished.
bool EditionBackup::Complete(const std::string& backup) {
  const std::vector<std::string> names = fs_.List(backup);
  return !names.empty() && std::none_of(names.begin(), names.end(), [](const std::string& name) {
    const size_t suffix = std::string(kPartial).size();
    return name.size() >= suffix && name.compare(name.size() - suffix, suffix, kPartial) == 0;
  });
}

std::vector<std::string> EditionBackup::Backups(const std::string& folder) {
  std::vector<std::string> out;
  for (const std::string& entry : fs_.List(folder)) {
    std::string path = JoinPath(folder, entry);
    if (entry.rfind(kPrefix, 0) == 0 && fs_.IsDirectory(path) && Complete(path))
      out.push_back(path);
  }
  // Names carry the time as digits, so the stamp orders them; runs within one second carry
  // "-2", "-3", ... after the stamp.
  auto key = [](const std::string& path) {
    std::string name = NameOf(path).substr(std::string(kPrefix).size());
    std::string stamp = name.substr(0, 15);
    // "20081015-143005-3" gives run 3 and a name without a suffix gives 1, so the first run sorts
    // before its "-2". Runs are compared as numbers, so "-10" sorts after "-9".
    int run = name.size() > 16 ? std::atoi(name.c_str() + 16) : 1;
    return std::make_pair(stamp, run);
  };
  std::sort(out.begin(), out.end(),
            [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
  return out;
}

}  // namespace hf
