/*
 * Parses a filter text into an expression tree and evaluates it against the table. Parser descends
 * by precedence: Expression (or) over Term (and) over Factor (not, brackets) over Condition
 * (field, operator, value). Each condition's value is turned into a search buffer laid out like a
 * record, so comparisons work on record bytes. Evaluate() without a record walks the tree into one
 * flag per record number, asking the indexes for ordering comparisons on ordinary fields and
 * testing cached records otherwise. Evaluate(record, recNo) tests a single record. Both hold the
 * table lock.
 */
#include "vaulttable/VTblFilter.h"

#include <cctype>
#include <cmath>
#include <utility>

#include "dataset/DbCommon.h"
#include "dataset/DbConsts.h"
#include "dataset/Stream.h"
#include "storage/VTblStrFunc.h"
#include "vaulttable/VTblConst.h"
#include "vaulttable/VTblDataManager.h"
#include "vaulttable/VTblExcept.h"
#include "vaulttable/VTblIndexFile.h"
#include "vaulttable/VTblRecord.h"

namespace hf {

namespace {

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::u16string Widen(const std::string& text) {
  std::u16string out;
  for (char c : text) out.push_back(char16_t(static_cast<unsigned char>(c)));
  return out;
}

enum class Op {
  Equal,
  NotEqual,
  Less,
  LessOrEqual,
  Greater,
  GreaterOrEqual,
  Like,
  NotLike,
  IsNull,
  IsNotNull
};

VTblSearchOp SearchOp(Op op) {
  switch (op) {
    case Op::NotEqual:
      return VTblSearchOp::NotEqual;
    case Op::Less:
      return VTblSearchOp::Less;
    case Op::LessOrEqual:
      return VTblSearchOp::LessOrEqual;
    case Op::Greater:
      return VTblSearchOp::Greater;
    case Op::GreaterOrEqual:
      return VTblSearchOp::GreaterOrEqual;
    default:
      return VTblSearchOp::Equal;
  }
}

bool Holds(Op op, int c) {
  switch (op) {
    case Op::Equal:
      return c == 0;
    case Op::NotEqual:
      return c != 0;
    case Op::Less:
      return c < 0;
    case Op::LessOrEqual:
      return c <= 0;
    case Op::Greater:
      return c > 0;
    case Op::GreaterOrEqual:
      return c >= 0;
    default:
      return false;
  }
}

}  // namespace

// InternalGetFieldNo gives FieldCount() for the record id's name, which maps here to
// kRecordIdFieldNo; an unknown name gives -2 without raising.
int32_t SearchFieldNo(TVaultDataManager& table, const std::string& name) {
  const int no = table.InternalGetFieldNo(name, false);
  if (no < 0) return -2;
  return no == table.FieldCount() ? kRecordIdFieldNo : no;
}

// Starts from a record initialised by InitRecord and writes only the searched field, converted
// from text by its type. A text that does not convert raises a database error naming the text and,
// except for date-times, the field.
std::vector<uint8_t> MakeSearchBuffer(TVaultDataManager& table, int32_t fieldNo,
                                      const std::string& text) {
  const VTblRecordLayout& layout = table.Layout();
  std::vector<uint8_t> record(size_t(layout.RecordSize()));
  InitRecord(record, layout, 0);
  const std::string name =
      fieldNo == kRecordIdFieldNo ? table.Header().recordIdName : layout.Field(fieldNo).name;
  const auto integer = [&] {
    int64_t v = 0;
    if (!TryStrToInt(Trim(text), v)) DatabaseErrorFmt(dbconsts::kInvalidIntegerValue, {text, name});
    return v;
  };
  const auto number = [&] {
    double v = 0;
    if (!TryStrToFloat(Trim(text), v)) DatabaseErrorFmt(dbconsts::kInvalidFloatValue, {text, name});
    return v;
  };
  const auto dateTime = [&] {
    TDateTime v = 0;
    if (!TryStrToDateTime(Trim(text), v)) DatabaseErrorFmt(dbconsts::kInvalidDateTimeValue, {text});
    return v;
  };
  if (fieldNo == kRecordIdFieldNo) {
    SetRecordId(record, layout, uint32_t(integer()));
    return record;
  }
  VTblValue value;
  switch (layout.Field(fieldNo).type) {
    case ftString:
      value = text;
      break;
    case ftWideString:
      value = Widen(text);
      break;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftAutoInc:
      value = integer();
      break;
    // Only "true" (trimmed, any letter case) gives true; any other text, such as "yes", gives
    // false without an error.
    case ftBoolean:
      value = SameText(Trim(text), "true");
      break;
    case ftFloat:
    case ftCurrency:
      value = number();
      break;
    // Scaled by 10000 and rounded: "12.34567" gives 123456.7, stored as 123457.
    case ftBCD:
      value = int64_t(std::llround(number() * 10000.0));
      break;
    case ftDate:
      value = int64_t(DateTimeToDayNumber(dateTime()));
      break;
    case ftTime:
      value = int64_t(DateTimeToTimeMSecs(dateTime()));
      break;
    case ftDateTime:
      value = DateTimeToRecordMSecs(dateTime());
      break;
    case ftBytes:
      value = std::vector<uint8_t>(text.begin(), text.end());
      break;
    default:
      return record;  // blob fields hold nothing in the record
  }
  WriteField(record, layout, fieldNo, value);
  return record;
}

// ---- The expression tree ------------------------------------------------------------------------

struct TSearchParser::Node {
  // Or and And use left and right, Not only left; fieldNo to pattern belong to Condition. `search`
  // is the record-shaped buffer for ordering operators, `pattern` the raw text for like, and
  // `partial` marks a prefix search.
  enum class Kind { Or, And, Not, Condition } kind = Kind::Condition;
  std::unique_ptr<Node> left, right;
  int32_t fieldNo = 0;
  Op op = Op::Equal;
  std::vector<uint8_t> search;
  bool partial = false;
  bool caseInsensitive = false;
  std::string pattern;
};

namespace {

using Node = TSearchParser::Node;

// Holds a reference to the filter text, so it must not outlive it; pos_ is the cursor, and every
// reader skips blanks before it looks.
class Parser {
 public:
  Parser(TVaultDataManager& table, const std::string& text, TSearchParser::Options options)
      : table_(table), text_(text), options_(options) {}

  // A blank text raises; so does text left over after a complete expression, quoted in the
  // message.
  std::unique_ptr<Node> Parse() {
    if (Trim(text_).empty()) throw EVTblError(vtbl::kFilterBlank);
    std::unique_ptr<Node> root = Expression();
    SkipBlanks();
    if (pos_ < text_.size())
      throw EVTblError(vtbl::kFilterEndExpected + Quoted(Rest()) + vtbl::kFilterFound);
    return root;
  }

 private:
  std::string Rest() const { return text_.substr(pos_); }

  // Every byte up to the space character counts as blank, control characters included.
  void SkipBlanks() {
    while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) <= ' ') ++pos_;
  }

  // A keyword at the position (letter case ignored, not followed by a name character).
  bool Keyword(const char* word) {
    SkipBlanks();
    const std::string w(word);
    if (text_.size() - pos_ < w.size() || !SameText(text_.substr(pos_, w.size()), w)) return false;
    // The name-character test keeps a keyword from matching the start of a longer word: "orders"
    // is not read as "or".
    if (pos_ + w.size() < text_.size() && IsNameChar(text_[pos_ + w.size()])) return false;
    pos_ += w.size();
    return true;
  }

  bool Symbol(const char* symbol) {
    SkipBlanks();
    const std::string s(symbol);
    // Compared exactly, letter case included.
    if (text_.compare(pos_, s.size(), s) != 0) return false;
    pos_ += s.size();
    return true;
  }

  static std::unique_ptr<Node> Join(Node::Kind kind, std::unique_ptr<Node> left,
                                    std::unique_ptr<Node> right) {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->left = std::move(left);
    node->right = std::move(right);
    return node;
  }

  std::unique_ptr<Node> Expression() {
    std::unique_ptr<Node> node = Term();
    while (Keyword("or")) node = Join(Node::Kind::Or, std::move(node), Term());
    return node;
  }

  std::unique_ptr<Node> Term() {
    std::unique_ptr<Node> node = Factor();
    while (Keyword("and")) node = Join(Node::Kind::And, std::move(node), Factor());
    return node;
  }

  std::unique_ptr<Node> Factor() {
    const size_t start = pos_;
    if (Keyword("not")) {
      // "not" before a bracket or a field; a field named "not" is taken as a field.
      SkipBlanks();
      if (pos_ < text_.size() &&
          (text_[pos_] == '(' || text_[pos_] == '[' || IsNameChar(text_[pos_])))
        return Join(Node::Kind::Not, Factor(), nullptr);
      // "not" followed by neither bracket nor name, as in "not = 5", is read again from the start
      // as a field named "not".
      pos_ = start;
    }
    if (Symbol("(")) {
      std::unique_ptr<Node> node = Expression();
      if (!Symbol(")"))
        throw EVTblError(vtbl::kFilterBracket + Quoted(")") + vtbl::kFilterExpectedBut +
                         Quoted(Rest()) + vtbl::kFilterFound);
      return node;
    }
    return Condition();
  }

  std::string FieldName() {
    SkipBlanks();
    // A bracketed name runs to the first "]" and may hold blanks or any other character except
    // "]".
    if (pos_ < text_.size() && text_[pos_] == '[') {
      const size_t close = text_.find(']', pos_ + 1);
      if (close == std::string::npos)
        throw EVTblError(vtbl::kFilterSquareBracket + Quoted("]") + vtbl::kFilterNotFoundIn +
                         Quoted(Rest()));
      std::string name = text_.substr(pos_ + 1, close - pos_ - 1);
      pos_ = close + 1;
      return name;
    }
    const size_t start = pos_;
    while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    if (pos_ == start)
      throw EVTblError(vtbl::kFilterUnexpected + Quoted(Rest()) + vtbl::kFilterFound2);
    return text_.substr(start, pos_ - start);
  }

  Op Operator() {
    // "<>" and "<=" must be tried before "<", and ">=" before ">", or the longer operators would
    // be cut short.
    if (Symbol("=")) return Op::Equal;
    if (Symbol("<>")) return Op::NotEqual;
    if (Symbol("<=")) return Op::LessOrEqual;
    if (Symbol(">=")) return Op::GreaterOrEqual;
    if (Symbol("<")) return Op::Less;
    if (Symbol(">")) return Op::Greater;
    if (Keyword("like")) return Op::Like;
    // Saved so that a failed "not like" or "is" returns to the operator's start; the error then
    // quotes the rest after the blanks.
    const size_t start = pos_;
    if (Keyword("not") && Keyword("like")) return Op::NotLike;
    pos_ = start;
    if (Keyword("is")) {
      if (Keyword("null")) return Op::IsNull;
      if (Keyword("not") && Keyword("null")) return Op::IsNotNull;
    }
    pos_ = start;
    SkipBlanks();
    throw EVTblError(vtbl::kFilterOperatorExpected + Quoted(Rest()) + vtbl::kFilterFound2);
  }

  // The value's text; `quoted` tells a string from a number or a Boolean.
  std::string Value(bool& quoted) {
    SkipBlanks();
    quoted = false;
    // Single or double quotes; a doubled quote inside stands for one, so 'O''Brien' gives O'Brien.
    // A missing closing quote raises with the text from the opening quote on.
    if (pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '"')) {
      const char quote = text_[pos_];
      const size_t start = pos_;
      std::string value;
      for (size_t p = pos_ + 1; p < text_.size(); ++p) {
        if (text_[p] != quote) {
          value.push_back(text_[p]);
          continue;
        }
        if (p + 1 < text_.size() && text_[p + 1] == quote) {
          value.push_back(quote);
          ++p;
          continue;
        }
        pos_ = p + 1;
        quoted = true;
        return value;
      }
      throw EVTblError(vtbl::kFilterUnterminated + text_.substr(start));
    }
    if (Keyword("true")) return "true";
    if (Keyword("false")) return "false";
    const size_t start = pos_;
    // An unquoted number takes only digits, signs and the locale's decimal separator. For "1e5",
    // "1" is taken here; the "e5" left over then makes Parse raise its end-expected error. Whether
    // the text is a valid number is checked later by MakeSearchBuffer.
    const char separator = FormatSettings().DecimalSeparator;
    while (pos_ < text_.size() &&
           (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == separator ||
            text_[pos_] == '+' || text_[pos_] == '-'))
      ++pos_;
    if (pos_ == start)
      throw EVTblError(vtbl::kFilterNumberExpected + Quoted(Rest()) + vtbl::kFilterFound);
    return text_.substr(start, pos_ - start);
  }

  std::unique_ptr<Node> Condition() {
    auto node = std::make_unique<Node>();
    const std::string name = FieldName();
    node->fieldNo = SearchFieldNo(table_, name);
    if (node->fieldNo == -2) throw EVTblError(vtbl::kFilterInvalidField + Quoted(name));
    node->op = Operator();
    node->caseInsensitive = options_.caseInsensitive;
    if (node->op == Op::IsNull || node->op == Op::IsNotNull) return node;
    bool quoted = false;
    std::string value = Value(quoted);
    const TFieldType type =
        node->fieldNo == kRecordIdFieldNo ? ftAutoInc : table_.Layout().Field(node->fieldNo).type;
    if (node->op == Op::Like || node->op == Op::NotLike) {
      // Like works only on string, wide string and memo fields and keeps the value as a pattern,
      // with no search buffer.
      if (type != ftString && type != ftWideString && type != ftMemo && type != ftFmtMemo)
        throw EVTblError(vtbl::kFilterLikeNotString);
      node->pattern = value;
      return node;
    }
    // Applies to quoted values only. A trailing '*' is dropped and marks a prefix search: 'Sm*'
    // searches "Sm" as partial. An empty value turns = into IsNull and <> into IsNotNull; other
    // operators go on with the empty text.
    if (quoted && options_.prefixRule) {
      if (!value.empty() && value.back() == '*') {
        value.pop_back();
        node->partial = true;
      } else if (value.empty() && node->op == Op::Equal) {
        node->op = Op::IsNull;
        return node;
      } else if (value.empty() && node->op == Op::NotEqual) {
        node->op = Op::IsNotNull;
        return node;
      }
    }
    // Tested after the prefix rule, so "memo = ''" under that rule becomes IsNull and is accepted,
    // while any other comparison on a blob field raises.
    if (IsBlobType(type)) throw EVTblException(vtbl::kErrCompareNotSupported);
    node->search = MakeSearchBuffer(table_, node->fieldNo, value);
    return node;
  }

  TVaultDataManager& table_;
  const std::string& text_;
  TSearchParser::Options options_;
  size_t pos_ = 0;
};

// The text of a string, wide string or memo field of a record for "like".
bool FieldText(TVaultDataManager& table, std::span<const uint8_t> record, int32_t recNo,
               int32_t fieldNo, std::string& text, std::u16string& wide) {
  const VTblRecordLayout& layout = table.Layout();
  if (NullFlag(record, layout, fieldNo)) return false;
  const TFieldType type = layout.Field(fieldNo).type;
  if (type == ftMemo || type == ftFmtMemo) {
    if (recNo < 0) {
      text.clear();
      return true;
    }
    TMemoryStream stream;
    table.ReadBLOBValue(&stream, fieldNo, recNo);
    text.assign(stream.Bytes().begin(), stream.Bytes().end());
    return true;
  }
  const VTblValue value = ReadField(record, layout, fieldNo);
  if (const auto* s = std::get_if<std::string>(&value)) {
    text = *s;
    return true;
  }
  if (const auto* w = std::get_if<std::u16string>(&value)) {
    wide = *w;
    return true;
  }
  return false;
}

bool TestCondition(TVaultDataManager& table, const Node& n, std::span<const uint8_t> record,
                   int32_t recNo) {
  const VTblRecordLayout& layout = table.Layout();
  switch (n.op) {
    case Op::IsNull:
    case Op::IsNotNull: {
      // The record id is never null; blob fields are judged by their null flag, other fields by
      // IsFieldNull.
      const bool isNull =
          n.fieldNo != kRecordIdFieldNo && (IsBlobFieldType(uint8_t(layout.Field(n.fieldNo).type))
                                                ? NullFlag(record, layout, n.fieldNo)
                                                : IsFieldNull(record, layout, n.fieldNo));
      return (n.op == Op::IsNull) == isNull;
    }
    case Op::Like:
    case Op::NotLike: {
      std::string text;
      std::u16string wide;
      // A null field makes both like and not like false.
      if (!FieldText(table, record, recNo, n.fieldNo, text, wide)) return false;
      const bool like = layout.Field(n.fieldNo).type == ftWideString
                            ? LikeWide(wide, Widen(n.pattern), n.caseInsensitive)
                            : Like(text, n.pattern, n.caseInsensitive);
      return (n.op == Op::Like) == like;
    }
    default:
      // CompareWithSearchValue gives a sign, which Holds turns into the operator's answer.
      return Holds(n.op, CompareWithSearchValue(record, n.search, layout, n.fieldNo,
                                                n.caseInsensitive, n.partial));
  }
}

bool TestNode(TVaultDataManager& table, const Node& n, std::span<const uint8_t> record,
              int32_t recNo) {
  switch (n.kind) {
    case Node::Kind::Or:
      return TestNode(table, *n.left, record, recNo) || TestNode(table, *n.right, record, recNo);
    case Node::Kind::And:
      return TestNode(table, *n.left, record, recNo) && TestNode(table, *n.right, record, recNo);
    case Node::Kind::Not:
      return !TestNode(table, *n.left, record, recNo);
    case Node::Kind::Condition:
      return TestCondition(table, n, record, recNo);
  }
  return false;
}

// Reads the record at recNo from the cache, so the cache must hold the table's records.
std::span<const uint8_t> StoredRecord(TVaultDataManager& table, int32_t recNo) {
  return {table.Cache()->RecordAddress(recNo), size_t(table.Layout().RecordSize())};
}

// Every result has one flag per record. And and Or evaluate both sides in full and combine the
// flags pairwise, without short-circuiting.
std::vector<bool> EvaluateNode(TVaultDataManager& table, const Node& n) {
  const int32_t count = table.RecordCount();
  switch (n.kind) {
    case Node::Kind::Or:
    case Node::Kind::And: {
      std::vector<bool> a = EvaluateNode(table, *n.left);
      const std::vector<bool> b = EvaluateNode(table, *n.right);
      for (size_t i = 0; i < a.size(); ++i)
        a[i] = n.kind == Node::Kind::Or ? a[i] || b[i] : a[i] && b[i];
      return a;
    }
    case Node::Kind::Not: {
      std::vector<bool> a = EvaluateNode(table, *n.left);
      a.flip();
      return a;
    }
    case Node::Kind::Condition:
      break;
  }
  std::vector<bool> selected(size_t(count), false);
  const bool ordering =
      n.op != Op::Like && n.op != Op::NotLike && n.op != Op::IsNull && n.op != Op::IsNotNull;
  // Ordering comparisons on ordinary fields are answered from the record numbers the indexes
  // return; the record id, like and null tests scan each stored record.
  if (ordering && n.fieldNo != kRecordIdFieldNo) {
    for (int32_t recNo : table.Indexes().MatchRecords(n.fieldNo, SearchOp(n.op), n.search,
                                                      n.caseInsensitive, n.partial, false))
      selected[size_t(recNo)] = true;
    return selected;
  }
  for (int32_t recNo = 0; recNo < count; ++recNo)
    selected[size_t(recNo)] = TestCondition(table, n, StoredRecord(table, recNo), recNo);
  return selected;
}

}  // namespace

TSearchParser::TSearchParser(TVaultDataManager& table, const std::string& text, Options options)
    : table_(table) {
  // Parsing happens here, so a bad filter raises from the constructor.
  root_ = Parser(table, text, options).Parse();
}

TSearchParser::~TSearchParser() = default;

std::vector<bool> TSearchParser::Evaluate() {
  // The lock keeps record count, cache and indexes steady during the whole evaluation.
  auto guard = table_.Lock();
  return EvaluateNode(table_, *root_);
}

bool TSearchParser::Evaluate(std::span<const uint8_t> record, int32_t recNo) {
  auto guard = table_.Lock();
  return TestNode(table_, *root_, record, recNo);
}

}  // namespace hf
