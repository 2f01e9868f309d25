// Reading a table schema from JSON, for the tool's make and for tests:
//
//   {"version": 3.0, "memo_block_size": 512,
//    "fields": [{"name": "Titel", "type": "S", "size": 101, "required": true, "default": "x",
//                "min": "0", "max": "9"}, ...],
//    "indexes": [{"name": "ByTitle", "fields": ["Titel"],
//                 "options": ["primary", "descending", "caseinsensitive"]}],
//    "records": [...]}
//
// `size` is the stored size in bytes (a string of size 101 holds 100 characters; omitted: the
// type's default). Names and texts are UTF-8 in JSON and Windows-1252 in the table. "records" is
// left to the caller (the records are inserted through the engine).
#pragma once

#include <string>

#include "minitable/TableWriter.h"

namespace hf {

inline constexpr char kSchemaNotJson[] = "The schema is not a JSON object: %s";
inline constexpr char kSchemaBadKey[] = "The schema's %s is missing or of the wrong kind";
inline constexpr char kSchemaBadOption[] = "Unknown index option %s";

// Throws std::invalid_argument naming what is wrong.
TableSchema SchemaFromJson(const std::string& json);

}  // namespace hf
