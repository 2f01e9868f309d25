// The tables of the update tests' fixtures as data: fields by name and type, records by field.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "dataset/Variant.h"

namespace hf::test {

struct FieldSpec {
  std::string name;
  char type;     // S string, M memo, D date-time, F float, I integer (the table format's codes)
  int size = 0;  // strings: stored size
};

using TableSpec = std::vector<FieldSpec>;
using Record = std::map<std::string, TVariant>;

}  // namespace hf::test
