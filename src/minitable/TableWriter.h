// Making new, empty flat-file tables from a schema.
//
// The system itself never makes a table; tests, the demo data and minitable-tool do. CreateTable
// writes the definition file, an empty data file, an empty memo file (when a field is of a memo
// type) and the empty index files, replacing files of the same names. Records are then added
// through the engine.
//
// Layout chosen for new tables: the presence flags at bytes 0 .. F - 1, the values after them in
// field order, the record at least 8 bytes long. Bytes of the definition that are not read are
// zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "minitable/usMiniTbComm.h"
#include "platform/FileSystem.h"

namespace hf {

struct TableSchema {
  struct Field {
    Field() = default;
    Field(std::string n, char t, int32_t s = 0) : name(std::move(n)), type(t), size(s) {}
    std::string name;  // Windows-1252
    char type = kMtString;
    int32_t size = 0;  // stored size in bytes; 0 takes the type's default size
    bool required = false;
    std::optional<std::string> defaultValue;
    std::optional<std::string> minValue;
    std::optional<std::string> maxValue;
  };
  struct Index {
    std::string name;
    std::vector<std::string> fields;  // key field names, most significant first
    int32_t options = 0;              // kIx* bits; index 0 is primary whatever is given
  };

  double version = 3.0;
  int32_t memoBlockSize = 512;
  std::vector<Field> fields;
  std::vector<Index> indexes;
};

// The definition the schema makes (field sizes and offsets, record size, options as stored).
// Throws std::invalid_argument naming what the schema gets wrong.
MtTableDef LayoutSchema(const TableSchema& schema);

// The bytes of the definition file. The version is stored so that it truncates to the tenths it
// means (a 6-byte real may lie a hair below a decimal value; it is then raised by one unit of its
// last place).
std::vector<uint8_t> EncodeDefinition(const TableSchema& schema);

// The 6-byte real of `version` whose version10 is the schema's intended one.
void EncodeVersion(double version, uint8_t* p);

// Writes every file of a new, empty table named `tableName` (the definition file's path).
void CreateTable(FileSystem& fs, const std::string& tableName, const TableSchema& schema);

}  // namespace hf
