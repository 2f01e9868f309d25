// TSearchParser: the relational dataset's filter expressions (Filter, FindFirst and FindNext).
//
// Grammar (keywords ignoring case, blanks skipped):
//   expression := term { "or" term }
//   term       := factor { "and" factor }
//   factor     := "not" factor | "(" expression ")" | condition
//   condition  := field operator [value]
//   field      := "[" any characters but "]" "]" | a run of letters, digits and "_"
//   operator   := "=" | "<>" | "<=" | ">=" | "<" | ">" | "like" | "not like" | "is null"
//                 | "is not null"          (tried in this order; the last two take no value)
//   value      := a string in single or double quotes (the quote doubled inside) | "true" |
//                 "false" | a number (digits, the decimal separator, "+" and "-")
// Fields are found ignoring case; the record id's name is one. With the prefix rule on, a string
// value ending in "*" compares as a prefix, and an empty string with "=" / "<>" means
// "is null" / "is not null". "like" takes "%" for any run and "_" for one character.
//
// A parsed expression is evaluated over the whole table (one flag per record number, each
// condition through the table's index search where one fits) or on a single record. The parser
// holds the table manager; it is made and used under the session lock.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace hf {

class TVaultDataManager;

// The engine's field number of a name (letter case ignored): 0 .. FieldCount() - 1, or
// kRecordIdFieldNo (-1) for the record id's name; -2 for an unknown name.
int32_t SearchFieldNo(TVaultDataManager& table, const std::string& name);

// A search buffer for one field: a record (every field NULL) holding the value `text` parsed for
// the field's type (strings cut to the field's size, Booleans true for "true" in any case, numbers
// and dates in this machine's formats). Raises EDatabaseError for a text that is no value of the
// type.
std::vector<uint8_t> MakeSearchBuffer(TVaultDataManager& table, int32_t fieldNo,
                                      const std::string& text);

class TSearchParser {
 public:
  struct Options {
    bool caseInsensitive = false;
    // Values ending in "*" compare as prefixes; "" with "=" / "<>" tests for NULL.
    bool prefixRule = true;
  };

  // Parses `text` for `table`; raises EVTblError with the parser's messages.
  TSearchParser(TVaultDataManager& table, const std::string& text, Options options);
  ~TSearchParser();
  TSearchParser(const TSearchParser&) = delete;
  TSearchParser& operator=(const TSearchParser&) = delete;

  // The records the expression selects, indexed by record number.
  std::vector<bool> Evaluate();
  // Whether one record is selected; `recNo` is its record number (-1: not stored yet, memo texts
  // read as empty).
  bool Evaluate(std::span<const uint8_t> record, int32_t recNo);

  struct Node;

 private:
  TVaultDataManager& table_;
  std::unique_ptr<Node> root_;
};

}  // namespace hf
