// Consistency check of a table's index files, as a clean close leaves them (minitable-tool check),
// and the walk of one index in key order (minitable-tool dump --index).
//
// The check opens every index read-only (so it writes nothing, and it reports what a writable open
// would mend), then verifies what the open does not: the free-node chain of every key file, that
// every live record is in every index exactly once and no other record is, that neighbouring keys
// are in strictly ascending key order, that the stored key prefixes match their records, and that
// all indexes hold the same number of keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "minitable/usMiniTbIdx.h"

namespace hf {

class FileSystem;
class KeyOrder;

// Each problem is one line: "index NAME (.ma1): what is wrong". An empty result means the index
// files are consistent. `liveRecords` are the record numbers of the data file's live records.
std::vector<std::string> CheckIndexFiles(FileSystem& fs, const std::string& definitionPath,
                                         const KeyOrder& keys, RecordSource& records,
                                         const std::vector<int32_t>& liveRecords);

// Record numbers of an open index from its first key to its last.
std::vector<int32_t> RecordsInIndexOrder(TIndex& index);

}  // namespace hf
