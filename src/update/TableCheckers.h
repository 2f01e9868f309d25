// The on-disk checks the table-file stage runs on every table it changed.
#pragma once

#include "platform/FileSystem.h"
#include "update/TableStage.h"

namespace hf {

// Reads a flat-file table back as it lies on disk: it must open read-only, and every record,
// memo texts included, must read, as many as the table counts.
// Requires: `fs` outlives the checker.
TableChecker ReadBackChecker(FileSystem& fs);

// The stage's check: the read-back, then every invariant of the table's files.
// Requires: `fs` outlives the checker.
TableChecker FlatFileTableChecker(FileSystem& fs);

}  // namespace hf
