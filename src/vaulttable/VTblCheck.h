// The table check: a relational table's files read as they lie, through the engine's lower layers
// and opened read-only, so that damage a writable open would mend or refuse is seen as it is on
// disk. It verifies the header against the file's length, the record ids, T.idx (its head, its
// headers and each array a permutation of the record numbers in its key's order), and the blob
// files (every block used at most once and inside T.bdf, every value read back with its checksum).
//
// Findings are sentences in UTF-8. Problems are damage; notes are states that an interrupted write
// leaves and that the next writable open mends the way the format intends (records beyond the
// count, which the open cuts), which a read-only open already reads past.
//
// Callers: vtbl-tool check and describe, the update's check after a container stage, tests.
#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vaulttable/VTblDataManager.h"

namespace hf {

class TAbstractPlainFileSystem;

struct VTblCheckReport {
  std::vector<std::string> problems;
  std::vector<std::string> notes;
};

// A table that cannot be opened for looking at it: `BadPassword()` when the table password does
// not open it, otherwise the table or a file is missing or the blob information cannot be read.
class EVTblCheckOpen : public std::runtime_error {
 public:
  EVTblCheckOpen(const std::string& text, bool badPassword)
      : std::runtime_error(text), badPassword_(badPassword) {}
  bool BadPassword() const { return badPassword_; }

 private:
  bool badPassword_;
};

// Gives the table password of an enciphered table; asked only when the table is enciphered.
using VTblPasswordSource = std::function<std::string(const std::string& table)>;

// Checks table `table` of `files`. A table that cannot be opened is one problem, except for a
// wrong table password, which raises EVTblCheckOpen.
VTblCheckReport CheckVaultTable(TAbstractPlainFileSystem& files, const std::string& table,
                                const VTblPasswordSource& password = {});

// The names of the tables in a store (each T.dat's name), in order.
std::vector<std::string> VaultTablesOf(TAbstractPlainFileSystem& files);

// The text of an engine error without the engine's class and operation in front ("Error in
// TVaultDataManager.OpenTable - Invalid ..." reads "Invalid ..."), in UTF-8.
std::string EngineErrorText(const std::exception& e);

// A table opened read-only through a table manager of its own, for looking at it; the password is
// asked for only when the table turns out to be enciphered. Raises EVTblCheckOpen when it cannot
// be opened.
class VTblReadOnlyTable {
 public:
  VTblReadOnlyTable(TAbstractPlainFileSystem& files, const std::string& table,
                    const VTblPasswordSource& password);
  ~VTblReadOnlyTable();
  VTblReadOnlyTable(const VTblReadOnlyTable&) = delete;
  VTblReadOnlyTable& operator=(const VTblReadOnlyTable&) = delete;

  TVaultDataManager& operator*() { return manager_; }
  TVaultDataManager* operator->() { return &manager_; }

 private:
  TVaultDataManager manager_;
  VTblDatasetLink link_;
};

}  // namespace hf
