#include "update/EditionBackup.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/Cp1252.h"
#include "storage/VSFSFileCtrl.h"

namespace hf {
namespace {

constexpr size_t kChunk = 1 << 20;

std::string Stamp(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace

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

uint32_t EditionBackup::CopyFile(const std::string& from, const std::string& to) {
  OpenOptions readOptions;
  auto src = fs_.Open(from, readOptions);
  OpenOptions writeOptions;
  writeOptions.access = FileAccess::ReadWrite;
  writeOptions.share = FileShare::Exclusive;
  writeOptions.creation = FileCreation::CreateAlways;
  auto dst = fs_.Open(to, writeOptions);
  std::vector<uint8_t> buf(kChunk);
  uLong crc = crc32(0, nullptr, 0);
  uint64_t offset = 0;
  for (;;) {
    size_t n = src->ReadAt(offset, buf.data(), buf.size());
    if (n == 0) break;
    dst->WriteAt(offset, buf.data(), n);
    crc = crc32(crc, buf.data(), uInt(n));
    offset += n;
  }
  dst->Flush();
  return uint32_t(crc);
}

uint32_t EditionBackup::Checksum(const std::string& path, uint64_t* size) {
  auto f = fs_.Open(path, OpenOptions{});
  std::vector<uint8_t> buf(kChunk);
  uLong crc = crc32(0, nullptr, 0);
  uint64_t offset = 0;
  for (;;) {
    size_t n = f->ReadAt(offset, buf.data(), buf.size());
    if (n == 0) break;
    crc = crc32(crc, buf.data(), uInt(n));
    offset += n;
  }
  *size = offset;
  return uint32_t(crc);
}

std::string EditionBackup::Make(const std::string& folder, const std::vector<std::string>& files,
                                std::time_t when) {
  std::string target = JoinPath(folder, kPrefix + Stamp(when));
  for (int n = 2; fs_.Exists(target); ++n)
    target = JoinPath(folder, kPrefix + Stamp(when) + "-" + std::to_string(n));
  fs_.MakeDirectory(target);
  for (const std::string& path : files) {
    std::string copy = JoinPath(target, NameOf(path));
    uint64_t sourceSize = 0;
    uint32_t copied = CopyFile(path, copy);
    uint32_t source = Checksum(path, &sourceSize);
    uint64_t copySize = 0;
    uint32_t readBack = Checksum(copy, &copySize);
    if (copied != source || readBack != source || copySize != sourceSize)
      throw EUpdateSafety("Cannot update: the backup copy " + copy + " does not match " + path);
  }
  // The new backup is complete: now the ones between the first and the newest kKeep may go.
  std::vector<std::string> all = Backups(folder);
  for (size_t i = 1; i + kKeep < all.size(); ++i) {
    for (const std::string& entry : fs_.List(all[i])) fs_.Remove(JoinPath(all[i], entry));
    fs_.Remove(all[i]);
  }
  return target;
}

std::vector<std::string> EditionBackup::Backups(const std::string& folder) {
  std::vector<std::string> out;
  for (const std::string& entry : fs_.List(folder)) {
    std::string path = JoinPath(folder, entry);
    if (entry.rfind(kPrefix, 0) == 0 && fs_.IsDirectory(path)) out.push_back(path);
  }
  // Names carry the time as digits, so the stamp orders them; runs within one second carry
  // "-2", "-3", ... after the stamp.
  auto key = [](const std::string& path) {
    std::string name = NameOf(path).substr(std::string(kPrefix).size());
    std::string stamp = name.substr(0, 15);
    int run = name.size() > 16 ? std::atoi(name.c_str() + 16) : 1;
    return std::make_pair(stamp, run);
  };
  std::sort(out.begin(), out.end(),
            [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
  return out;
}

}  // namespace hf
