// TFieldDefs and TIndexDefs: what a dataset reports about its table's columns and indexes.
#pragma once

#include <string>
#include <vector>

#include "dataset/DbCommon.h"
#include "dataset/Fields.h"

namespace hf {

struct TFieldDef {
  std::string Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;  // strings: characters; bytes: bytes; others 0
  bool Required = false;
  int FieldNo = 0;  // 1-based
};

class TFieldDefs {
 public:
  void Clear() { defs_.clear(); }
  // Adds a definition numbered after the last one.
  TFieldDef& Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
  int Count() const { return int(defs_.size()); }
  const TFieldDef& operator[](int i) const { return defs_.at(size_t(i)); }
  // Without regard to letter case; nullptr when absent.
  const TFieldDef* Find(const std::string& name) const;
  int IndexOf(const std::string& name) const;

 private:
  std::vector<TFieldDef> defs_;
};

enum TIndexOption { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression };
using TIndexOptions = EnumSet<TIndexOption>;

struct TIndexDef {
  std::string Name;
  std::string Fields;  // key field names joined by ";"
  TIndexOptions Options;
  std::string DescFields;     // the fields sorting descending, joined by ";"
  std::string CaseInsFields;  // the string fields compared ignoring case, joined by ";"
};

class TIndexDefs {
 public:
  void Clear() { defs_.clear(); }
  TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options);
  int Count() const { return int(defs_.size()); }
  const TIndexDef& operator[](int i) const { return defs_.at(size_t(i)); }
  const TIndexDef* Find(const std::string& name) const;  // without regard to letter case
  int IndexOf(const std::string& name) const;
  // The first index whose leading key fields are `fields` (";"-separated, ignoring case).
  const TIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive) const;

 private:
  std::vector<TIndexDef> defs_;
};

// Splits a ";"-separated list of names (blanks around names dropped, empty names skipped).
std::vector<std::string> SplitFieldNames(const std::string& names);

}  // namespace hf
