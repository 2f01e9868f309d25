// Verifying every on-disk invariant of a flat-file table, as a close leaves it.
//
// Reads the files only (never writes, never holds a file beyond the call) and reports each problem
// as one line: the data file's size, presence flags and null values, free records and their chain
// against the info record, every live record exactly once in every index and in key order, memo
// chains (links, used counts, totals, owners, field numbers) and the free memo blocks, so that every
// memo block is in exactly one chain or free.
//
// Between an insert or delete and the next close, the free chain on disk need not match the info
// record; a table in that state opens and works, and the report says so in a line of its own.
// The index files are checked by CheckIndexFiles (IndexCheck.h).
//
// Callers: minitable-tool check, and tests that end a write path with a verification.
#pragma once

#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace hf {

struct TableCheckResult {
  std::vector<std::string> problems;
  bool Clean() const { return problems.empty(); }
};

// Requires: the table is not open for writing by anyone (its files are read as they stand).
TableCheckResult CheckTable(FileSystem& fs, const std::string& tableName);

}  // namespace hf
