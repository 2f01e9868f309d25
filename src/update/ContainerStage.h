// The update stage of the editions that keep their data in one encrypted container file,
// "hintfolio.edb" (2003 to 2008): refuses to work while the edition's database program runs, adds
// the issue's entries that the database lacks, refreshes those for which the issue holds a newer
// text, and records the issue as transferred in the "update" table.
//
// The stage works through the main window's database component and its four table components
// (VaultTables) and the issue datasets of TUpdateDatasets; it only opens, reads, appends and edits
// records of existing tables, and never creates a table, an index or a container. Around the
// transfer it keeps the user's data safe as the table-file stage does: the container and all its
// part files must be writable and the disk must have room; they are copied into a backup folder
// beside them and the copy is confirmed; afterwards the four tables must pass the table check.
//
// Callers: the update runs.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "dataset/DataSet.h"
#include "platform/FileSystem.h"
#include "update/UpdateDatasets.h"
#include "update/UpdateRun.h"

namespace hf {

// The database component and the table components "cheat" (CTable), "walk" (wTable), "konsole"
// (kTable) and "update" over one container.
class VaultTables {
 public:
  virtual ~VaultTables() = default;
  // Points the database component at the container `path`, opened read-only or for writing.
  // Closes every table and lets go of the container first.
  virtual void SetDatabaseFileName(const std::string& path, bool readOnly) = 0;
  // Closes the four tables after writing out everything they hold; throws when a write fails
  // (a close alone may not report it).
  virtual void CloseTables() = 0;
  // Closes every table (a record in edit is given up) and lets go of the container file, so that
  // it can be copied and checked. Never throws.
  virtual void Disconnect() noexcept = 0;
  virtual TDataSet& CTable() = 0;
  virtual TDataSet& wTable() = 0;
  virtual TDataSet& kTable() = 0;
  virtual TDataSet& update() = 0;
};

// The on-disk check of one table of a container (the table check), run after the stage has read
// the table back in full: the problems found, none when the table is consistent.
using ContainerChecker = std::function<std::vector<std::string>(const std::string& containerPath,
                                                                const std::string& table)>;

// The locate options of a stage: one set for the cheat, walkthrough and console locates, one for
// the "update" table. They differ by run and edition.
struct ContainerLocateOptions {
  TLocateOptions entries;
  TLocateOptions update;
};
ContainerLocateOptions LocateOptionsFor(UpdateRunKind kind, EditionId edition);

// A console system name as the edition stores and searches it.
std::string MappedSystem(EditionId edition, const std::string& system);

// The day of `when` at midnight, local time, as a date-time value.
TDateTime DayOf(std::time_t when);

class ContainerEditionStage : public EditionStage {
 public:
  // `programFolder` (P) ends with a separator or is empty; `issueCaption` names the issue in the
  // "update" table ("Hintfolio 10/2008"). `fs` holds the edition's files (backup and check).
  ContainerEditionStage(TUpdateDatasets& issue, VaultTables& vault, FileSystem& fs,
                        std::string programFolder, std::string issueCaption,
                        ContainerChecker check);

  // "" when the container exists and its "update" table opens (read-only); else why not. A
  // folder without the container is never written to: nothing is created there.
  std::string EntryTest(const Edition& edition, const std::string& folder) override;
  // Stops the run (nothing of the edition changed) when the edition's database program shows a
  // window; else backs up, transfers and checks. Throws the engine's errors and EUpdateSafety.
  Result Run(const Edition& edition, const std::string& folder, UpdateRunKind kind,
             std::time_t runTime, UpdateProgress& progress,
             const std::function<void(const std::string&)>& backupMade) override;

  // The container of an edition whose database folder is `folder`.
  static std::string ContainerPath(const std::string& folder);

 private:
  // Throws EUpdateSafety naming the first table that does not read back or fails its check.
  void CheckTables(const std::string& path, const std::string& backupFolder);
  void Transfer(EditionId edition, const ContainerLocateOptions& options, TDateTime today,
                UpdateProgress& progress);

  TUpdateDatasets& issue_;
  VaultTables& vault_;
  FileSystem& fs_;
  std::string programFolder_;
  std::string issueCaption_;
  ContainerChecker check_;
};

}  // namespace hf
