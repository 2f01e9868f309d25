// vtbl-tool: makes, reads, changes and checks relational tables from the command line.
//
//   vtbl-tool make SCHEMA.json DEST                 the tables a schema lists, with their records
//   vtbl-tool dump DEST TABLE [--index NAME]        one JSON object per record, in that index's
//                                                   order (default: the record id's)
//   vtbl-tool insert DEST TABLE RECORDS.jsonl       one record per line
//   vtbl-tool edit DEST TABLE EDITS.jsonl           lines {"match": {...}, "set": {...}}
//   vtbl-tool delete DEST TABLE MATCH.jsonl         lines {field: value, ...}
//   vtbl-tool locate DEST TABLE FIELDS VALUES [--case-insensitive] [--partial]
//   vtbl-tool check DEST [TABLE]                    every invariant of the table files
//   vtbl-tool describe DEST TABLE                   header, fields, indexes and blob files
//   vtbl-tool compress --level 1|2|3 IN OUT         the stored form of a blob value
//   vtbl-tool decompress --level 1|2|3 --size N IN OUT
//
// DEST is a folder, or a container file (an existing file, or a name ending in ".edb"). The
// schema, record and value forms are below. Passwords never come from the command line
// (other users can read it there): the table's from VTBL_PASSWORD, the container's from
// VSFS_PASSWORD, else each is asked on the terminal when one is needed. Reading commands open
// everything read-only. Exit status: 0 fine, 1 problems found or a failure, 2 wrong usage or a
// wrong password. RunVtblTool is the whole tool; main() hands it the arguments, the streams and
// the process's environment, so tests run it in-process.
//
// The JSON forms of the dataset commands (make, dump, insert, edit, delete, locate), which go
// through the relational dataset TVaultTable:
//
// Schema (make):
//   {"tables": [{"name": "cheat",
//                "fields": [{"name": "Titel", "type": "string", "size": 100, "required": true},
//                           {"name": "Text", "type": "memo"}, ...],
//                "indexes": [{"name": "ixTitel", "fields": ["Titel"],
//                             "options": ["caseinsensitive", "descending", "unique", "primary"]}],
//                "encrypted": false, "compression": 0, "block_size": 512,
//                "records": [{"Titel": "...", ...}]}]}
//   Types: string, smallint, integer, word, boolean, float, currency, bcd, date, time, datetime,
//   bytes, autoinc, blob, memo, graphic, fmtmemo, widestring, largeint. "size" counts characters
//   of a string and bytes of bytes and widestring fields (two per character). Options,
//   "encrypted" (the password from VTBL_PASSWORD), "compression" (0-3) and "block_size" may be
//   left out: no options, not encrypted, 0, 512.
//
// A record (dump writes one per line; insert reads them): the keys are the field names (a hidden
// record id is no field, a visible one is); NULL is null; text and memos are text; numbers are
// numbers; Booleans true and false; dates "YYYY-MM-DD", times "HH:MM:SS.mmm", date-times
// "YYYY-MM-DDTHH:MM:SS.mmm"; bytes, graphics and other blobs {"base64": "..."}. Text is UTF-8
// in JSON and Windows-1252 in the table (wide strings keep every character).
//
// edit lines are {"match": {field: value, ...}, "set": {field: value, ...}}; delete lines are
// {field: value, ...}. The match is an exact Locate on those fields.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace hf {

// Where the tool takes passwords from.
struct VtblToolEnv {
  // The value of an environment variable, none when it is not set.
  std::function<std::optional<std::string>(const std::string& name)> variable;
  // Asks for a password on the terminal without echo; none when there is no terminal.
  std::function<std::optional<std::string>(const std::string& prompt)> ask;
};
// The process's environment and terminal.
VtblToolEnv ProcessEnvironment();

// Runs one command line (without the program name).
int RunVtblTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const VtblToolEnv& env = ProcessEnvironment());

}  // namespace hf
