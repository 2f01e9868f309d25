// JSON text of table records: S as a string, I and A as integers, F, C, D and R as numbers (D in
// days since 1899-12-30), B as true/false, M and E as strings, G and L as base64 strings, null for
// a null field. Table text is Windows-1252; JSON text is UTF-8. Keys keep the table's field order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/JsonText.h"

namespace hf {

class TmtbDBEng;

// One record (R bytes of `rec`, record number recNo) as a JSON object on one line.
// Requires: eng is open; recNo names rec's record (memo values are read through the cache).
std::string RecordToJson(TmtbDBEng& eng, const uint8_t* rec, int32_t recNo);

}  // namespace hf
