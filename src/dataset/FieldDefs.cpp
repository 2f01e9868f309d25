/*
 * Implements lookups over a dataset's field and index definitions, all by linear scans that
 * compare names without regard to letter case. TFieldDefs::Add numbers each definition from its
 * position, and GetIndexForFields uses SplitFieldNames to compare key lists name by name.
 */
#include "dataset/FieldDefs.h"

namespace hf {

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  TFieldDef def;
  def.Name = name;
  def.DataType = type;
  def.Size = size;
  def.Required = required;
  // The number is the new position plus one, so the first definition is 1, and after Clear the
  // numbering restarts at 1. The returned reference points into the vector, so a later Add can
  // invalidate it.
  def.FieldNo = int(defs_.size()) + 1;
  defs_.push_back(def);
  return defs_.back();
}

const TFieldDef* TFieldDefs::Find(const std::string& name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : &defs_[size_t(i)];
}

int TFieldDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < defs_.size(); ++i) {
    // With duplicate names the first definition wins.
    if (SameText(defs_[i].Name, name)) return int(i);
  }
  return -1;
}

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields,
                           TIndexOptions options) {
  defs_.push_back(TIndexDef{name, fields, options, {}, {}});
  return defs_.back();
}

const TIndexDef* TIndexDefs::Find(const std::string& name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : &defs_[size_t(i)];
}

int TIndexDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < defs_.size(); ++i) {
    if (SameText(defs_[i].Name, name)) return int(i);
  }
  return -1;
}

const TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields,
                                               bool caseInsensitive) const {
  std::vector<std::string> wanted = SplitFieldNames(fields);
  for (const TIndexDef& def : defs_) {
    // The index's ixCaseInsensitive flag must equal `caseInsensitive` exactly; an index of the
    // other kind is skipped even when its fields match.
    if (def.Options.Contains(ixCaseInsensitive) != caseInsensitive) continue;
    std::vector<std::string> have = SplitFieldNames(def.Fields);
    // A longer key qualifies as a prefix: wanted "Name" matches an index on "Name;City". An empty
    // `fields` gives no wanted names, so the first index with the right flag matches.
    if (have.size() < wanted.size()) continue;
    bool match = true;
    for (size_t i = 0; i < wanted.size() && match; ++i) match = SameText(have[i], wanted[i]);
    if (match) return &def;
  }
  return nullptr;
}

std::vector<std::string> SplitFieldNames(const std::string& names) {
  std::vector<std::string> out;
  size_t start = 0;
  // The `<=` lets the text after the last ';' be handled. For "a;;b;" the segments are "a", "",
  // "b" and "", so the result is a and b.
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string name = Trim(std::string_view(names).substr(start, end - start));
    if (!name.empty()) out.push_back(name);
    start = end + 1;
  }
  return out;
}

}  // namespace hf
