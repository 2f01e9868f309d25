// The datasets an update run works through, owned by whoever runs the update (the main window, or
// the command-line program) and lent to the stages.
//
// Every table is reached through a flat-file dataset whose table is named by the path of its
// definition file. The stage datasets keep the names of the stage's data model:
//   tabelle2  the issue's PC cheats          tabelle1  the installed cheats
//   tabelle4  the issue's walkthroughs       tabelle3  the installed list of the latest issue
//   tabelle5  the issue's console cheats     tabelle6  the installed walkthroughs
//                                            tabelle7  the installed console cheats
// The main window's issue lists read the same issue files. They are closed before a stage opens
// its tables (a table open for writing cannot be opened a second time) and opened again, on
// their first entries, when the stage is over; the owner says how through `IssueLists`.
//
// A stage starts with every dataset here closed and leaves them closed, also when it fails.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "dataset/DataSet.h"

namespace hf {

// One dataset of the flat-file engine as the update needs it: the dataset itself plus the
// component's own settings and operations that the framework does not have.
class UpdateTable {
 public:
  virtual ~UpdateTable() = default;
  virtual TDataSet& DataSet() = 0;
  // Requires: the dataset is closed.
  virtual void SetTableName(const std::string& path) = 0;
  virtual std::string TableName() const = 0;
  // Requires: the dataset is closed.
  virtual void SetReadOnly(bool readOnly) = 0;
  // Removes every record; the dataset stays open on no record.
  virtual void EmptyTable() = 0;
};

// What a run does with the main window's issue lists around a stage. Either may be empty (the
// command-line program has no lists).
struct IssueLists {
  std::function<void()> close;
  std::function<void()> reopen;
};

class TUpdateDatasets {
 public:
  // Makes one closed dataset of the flat-file engine; `name` is the dataset's name
  // ("tabelle1" ...).
  using Factory = std::function<std::unique_ptr<UpdateTable>(const std::string& name)>;

  explicit TUpdateDatasets(const Factory& factory, IssueLists lists = {});
  ~TUpdateDatasets();
  TUpdateDatasets(const TUpdateDatasets&) = delete;
  TUpdateDatasets& operator=(const TUpdateDatasets&) = delete;

  UpdateTable& tabelle1() { return *tabelle1_; }
  UpdateTable& tabelle2() { return *tabelle2_; }
  UpdateTable& tabelle3() { return *tabelle3_; }
  UpdateTable& tabelle4() { return *tabelle4_; }
  UpdateTable& tabelle5() { return *tabelle5_; }
  UpdateTable& tabelle6() { return *tabelle6_; }
  UpdateTable& tabelle7() { return *tabelle7_; }

  void CloseIssueLists();
  void ReopenIssueLists();
  // Closes every stage dataset that is open; errors of one close do not keep the others open.
  // Returns the first error's message ("" when none).
  std::string CloseAll();

 private:
  std::unique_ptr<UpdateTable> tabelle1_, tabelle2_, tabelle3_, tabelle4_, tabelle5_, tabelle6_,
      tabelle7_;
  IssueLists lists_;
};

}  // namespace hf
