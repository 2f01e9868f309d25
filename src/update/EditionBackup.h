// Safety copy of an installed edition's files (its tables, or its container with every part file)
// before an update stage writes into them.
//
// The update writes into the user's own database, so before a stage changes anything:
//   1. every file it will open for writing is opened for writing once (which also finds files that
//      another program holds) and the disk must have room for a copy of all of them;
//   2. the files are copied into a folder beside them named after the time of the run
//      ("hintfolio-backup-20081015-143000"), every copy is synced, and each is read back and
//      compared (size and CRC-32) before the stage may write; the copies are written as
//      "NAME.partial" and take their own names only once all are confirmed, so that a run killed
//      while copying leaves no folder that counts as a backup (the next run removes it);
//   3. the first backup ever made of the edition (the user's data as it was before any update) and
//      the newest three are kept; the others are removed only after the new one is complete, so a
//      run that repeats an update never rotates away the only copy of the original data.
// A stage that fails part way leaves its backup in place. Callers: the update stages.
#pragma once

#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace hf {

class EUpdateSafety : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EditionBackup {
 public:
  static constexpr int kKeep = 3;
  static constexpr const char* kPrefix = "hintfolio-backup-";
  // The name ending of a copy not yet confirmed.
  static constexpr const char* kPartial = ".partial";

  explicit EditionBackup(FileSystem& fs) : fs_(fs) {}

  // Every file of the table whose definition file is `definitionPath`: the files in its folder
  // whose name, without regard to case, is the definition file's base name followed by an
  // extension (the data, memo and index files share that base name).
  std::vector<std::string> TableFiles(const std::string& definitionPath);

  // Every part file of the container `containerPath` (the file itself first, then the parts its
  // part headers chain to), read without writing. Throws the container's error when a part
  // header is damaged or a named part is missing.
  std::vector<std::string> ContainerFiles(const std::string& containerPath);

  // Throws EUpdateSafety naming the first file that cannot be written, or the lack of room.
  void CheckWritable(const std::string& folder, const std::vector<std::string>& files);

  // Copies `files` into a new backup folder inside `folder` (a run within the same second as an
  // earlier one gets "-2", "-3", ... after the time), confirms each copy, then removes the backup
  // folders that are neither the first nor among the newest kKeep. Returns the new folder's path.
  std::string Make(const std::string& folder, const std::vector<std::string>& files,
                   std::time_t when);

  // The complete backup folders inside `folder`, oldest first.
  std::vector<std::string> Backups(const std::string& folder);

 private:
  // Whether a backup folder holds its copies, each under its own name.
  bool Complete(const std::string& backup);
  // Copies `from` to `to` through `buf` (one chunk); the CRC of the bytes copied goes to
  // *crc, and the copy is returned open, not yet synced.
  std::unique_ptr<File> CopyFile(const std::string& from, const std::string& to, uint8_t* buf,
                                 uint32_t* crc);
  uint32_t Checksum(const std::string& path, uint64_t* size, uint8_t* buf);

  FileSystem& fs_;
};

}  // namespace hf
