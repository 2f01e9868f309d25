// minitable-tool's writing subcommands, through the record engine and TMiniTable:
//
//   make SCHEMA.json TABLE          create the table's files, then insert the schema's "records"
//   insert TABLE RECORDS.jsonl      insert each line's record; a duplicate key prints the message,
//                                   leaves that record out and makes the exit code 1
//   edit TABLE EDITS.jsonl          each line {"match": {field: value, ...}, "set": {...}}: Locate
//                                   exactly, Edit, set, Post
//   delete TABLE MATCH.jsonl        each line {field: value, ...}: Locate exactly and Delete
//   locate TABLE FIELDS VALUES [--case-insensitive] [--partial]
//                                   print the found record as JSON (exit 1 when none); FIELDS and
//                                   VALUES separated by ";" as Locate takes them
//
// JSON values as dump writes them (UTF-8 text becomes Windows-1252 in the table).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace hf {

inline constexpr char kToolWriteUsage[] =
    "       minitable-tool make SCHEMA.json TABLE\n"
    "       minitable-tool insert TABLE RECORDS.jsonl\n"
    "       minitable-tool edit TABLE EDITS.jsonl\n"
    "       minitable-tool delete TABLE MATCH.jsonl\n"
    "       minitable-tool locate TABLE FIELDS VALUES [--case-insensitive] [--partial]\n";
inline constexpr char kToolLineError[] = "%s line %s: %s";
inline constexpr char kToolNoMatch[] = "no record matches";
inline constexpr char kToolNotFound[] = "not found";
inline constexpr char kToolBadJson[] = "not a JSON object";
inline constexpr char kToolUnknownField[] = "unknown field %s";

// Whether args[0] names one of the subcommands above.
bool IsWriteCommand(const std::vector<std::string>& args);
// Exit codes: 0 success, 1 failure (a line refused, nothing found, a table that cannot be
// opened), 2 usage.
int RunWriteCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    FileSystem& fs);

}  // namespace hf
