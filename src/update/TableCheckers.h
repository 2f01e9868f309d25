// The on-disk check the table-file stage runs on every table it changed.
#pragma once

#include "platform/FileSystem.h"
#include "update/TableStage.h"

namespace hf {

// Checks a flat-file table as it lies on disk after the stage closed it: it must open read-only,
// and every record, memo texts included, must read back, as many as the table counts.
// Requires: `fs` outlives the checker.
TableChecker FlatFileTableChecker(FileSystem& fs);

}  // namespace hf
