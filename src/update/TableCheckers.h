// The on-disk checks the stages run on every table they changed.
#pragma once

#include <string>

#include "platform/FileSystem.h"
#include "update/ContainerStage.h"
#include "update/TableStage.h"

namespace hf {

// Reads a flat-file table back as it lies on disk: it must open read-only, and every record,
// memo texts included, must read, as many as the table counts.
// Requires: `fs` outlives the checker.
TableChecker ReadBackChecker(FileSystem& fs);

// The stage's check: the read-back, then every invariant of the table's files.
// Requires: `fs` outlives the checker.
TableChecker FlatFileTableChecker(FileSystem& fs);

// The container stage's check: the table check of a table in a container (the invariants of its
// T.dat, T.idx, T.bif and T.bdf, every blob value read back), the container opened read-only with
// `password`, which also opens an enciphered table. Notes (what the next writable open mends) are
// not problems.
// Requires: `fs` outlives the checker.
ContainerChecker VaultTableChecker(FileSystem& fs, std::string password);

}  // namespace hf
