/*
 * Turns a filter text into a tree and evaluates it for each record. NextToken cuts the text into
 * tokens held in token_ and tokenText_. The recursive descent from Parse builds nodes with OR
 * binding loosest, then AND, then NOT, then a single comparison. TExprFilter::Activate parses the
 * text, then Check walks the tree once with a TStack to bind field nodes, convert constants to
 * their field's type and mark partial text comparisons. Evaluate then repeats the walk through Run
 * for the current record and must leave exactly one boolean on the stack, with every failure
 * raised through DatabaseError.
 */
#include "minitable/FilterExpr.h"

#include <cstring>

#include "dataset/DbCommon.h"
#include "minitable/usMiniTbConst.h"

namespace hf {

namespace {

// Longer quoted literals are cut to this many characters, but the lexer still reads on to the
// closing quote.
constexpr size_t kMaxStringLiteral = 256;
// Trees are walked recursively: nesting deeper, or more operators, than these is refused rather
// than risking the process stack on a hostile text.
constexpr int kMaxDepth = 200;
constexpr int kMaxOperators = 2000;

bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

std::unique_ptr<TExprNode> MakeOp(TExprOperator op, std::unique_ptr<TExprNode> left,
                                  std::unique_ptr<TExprNode> right, int& count) {
  // Each operator node raises the parser's count, so a text with more than kMaxOperators operators
  // fails while parsing, before any tree is walked.
  if (++count > kMaxOperators) DatabaseError(kSmtFilterEvalError);
  auto n = std::make_unique<TExprNode>();
  n->kind = enOperator;
  n->op = op;
  n->left = std::move(left);
  n->right = std::move(right);
  return n;
}

bool IsIntegerType(TFieldType t) {
  return t == ftInteger || t == ftSmallint || t == ftWord || t == ftAutoInc || t == ftLargeint;
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Compares like the C library's strncmp family: stops at a zero byte or after `n` characters
// (n < 0: whole texts); `ci` folds a to z to upper case.
int CompareTexts(const std::string& a, const std::string& b, int n, bool ci) {
  // An n below zero maps to npos, so only a difference or a zero byte ends the loop. Past a text's
  // end its byte reads as zero, so 'AB' against 'ABC' stops at index 2 with 0 below 'C' and gives
  // -1.
  size_t limit = n < 0 ? std::string::npos : size_t(n);
  for (size_t i = 0; i < limit; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    if (ci) {
      x = static_cast<unsigned char>(UpperAscii(char(x)));
      y = static_cast<unsigned char>(UpperAscii(char(y)));
    }
    if (x != y) return x < y ? -1 : 1;
    // Both bytes are equal here, so a zero means both texts ended together and are equal.
    if (x == 0) return 0;
  }
  return 0;
}

// Turns a three-way result into the comparison's truth; AND, OR, NOT and toNone give false.
bool Apply(TExprOperator op, int c) {
  switch (op) {
    case toLT: return c < 0;
    case toLE: return c <= 0;
    case toEQ: return c == 0;
    case toGE: return c >= 0;
    case toGT: return c > 0;
    case toNE: return c != 0;
    default: return false;
  }
}

}  // namespace

// ---- lexer and parser -----------------------------------------------------------------------

TExprParser::TExprParser(std::string_view text, bool leadBytes) : text_(text), leadBytes_(leadBytes) {}

// Skips bytes below 33 (space and control bytes), then picks a token by its first byte and leaves
// pos_ after it. The code is stored in token_ as well as returned, because the parser's IsKeyword
// and switches read token_.
TExprToken TExprParser::NextToken() {
  tokenText_.clear();
  while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) < 33) ++pos_;
  if (pos_ >= text_.size()) return token_ = etEnd;
  unsigned char c = static_cast<unsigned char>(text_[pos_]);
  if (c == '\'') {
    ++pos_;
    for (;;) {
      if (pos_ >= text_.size()) DatabaseError(kSmtUnterminatedString);
      char ch = text_[pos_++];
      if (ch == '\'') {
        // A doubled quote is one quote in the text and does not end it, so 'it''s' yields it's.
        if (pos_ < text_.size() && text_[pos_] == '\'') {
          ++pos_;
        } else {
          break;
        }
      }
      if (tokenText_.size() < kMaxStringLiteral) tokenText_ += ch;
    }
    return token_ = etLiteral;
  }
  if (c == '(' || c == ')') {
    tokenText_ = char(c);
    ++pos_;
    return token_ = c == '(' ? etLParen : etRParen;
  }
  // Numbers are taken as raw text over digits, signs, dots and E, and nothing is checked here.
  // '1-2' is one literal, and its conversion or refusal happens in Check against the field's type.
  if (c == '-' || IsDigit(c)) {
    while (pos_ < text_.size()) {
      unsigned char d = static_cast<unsigned char>(text_[pos_]);
      if (!(d == '+' || d == '-' || d == '.' || IsDigit(d) || d == 'E' || d == 'e')) break;
      tokenText_ += char(d);
      ++pos_;
    }
    return token_ = etLiteral;
  }
  if (c == '<' || c == '=' || c == '>') {
    tokenText_ = char(c);
    ++pos_;
    char next = pos_ < text_.size() ? text_[pos_] : '\0';
    // '<' followed by '=' or '>' makes <= or <>, '>=' is the only two-byte form starting with '>',
    // and '=' is always a single byte.
    if (c == '<' && (next == '=' || next == '>')) {
      tokenText_ += next;
      ++pos_;
      return token_ = next == '=' ? etLE : etNE;
    }
    if (c == '>' && next == '=') {
      tokenText_ += next;
      ++pos_;
      return token_ = etGE;
    }
    return token_ = c == '<' ? etLT : c == '=' ? etEQ : etGT;
  }
  // A symbol starts with an ASCII letter, an underscore or a byte from 0x81 to 0xFE; every later
  // byte must be an ASCII letter, digit or underscore.
  if (IsAsciiLetter(c) || c == '_' || (c >= 0x81 && c <= 0xFE)) {
    tokenText_ += char(c);
    ++pos_;
    // With leadBytes_, a high first byte takes the following byte whatever it is, as the trail of
    // a two-byte character.
    if (leadBytes_ && c >= 0x81 && pos_ < text_.size()) tokenText_ += text_[pos_++];
    while (pos_ < text_.size()) {
      unsigned char d = static_cast<unsigned char>(text_[pos_]);
      if (!(IsAsciiLetter(d) || IsDigit(d) || d == '_')) break;
      tokenText_ += char(d);
      ++pos_;
    }
    return token_ = etSymbol;
  }
  if (c == '[') {
    // Everything up to the next ']' is the name, spaces included; there is no escape for ']'
    // itself.
    size_t close = text_.find(']', pos_ + 1);
    if (close == std::string::npos) DatabaseError(kSmtUnterminatedField);
    tokenText_ = text_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    return token_ = etName;
  }
  // Any other first byte ends lexing with an error that names that byte.
  DatabaseError(FormatMsg(kSmtInvalidFilterChar, {std::string(1, char(c))}));
}

// Only etSymbol tokens are keywords, so [AND] stays a field name and 'AND' stays a literal.
bool TExprParser::IsKeyword(const char* word) const {
  return token_ == etSymbol && SameText(tokenText_, word);
}

std::string TExprParser::TokenForMessage() const {
  if (token_ == etEnd) return kSmtNothing;
  return "'" + tokenText_ + "'";
}

// Primes token_ with the first token, because every parse method expects token_ to hold the
// current token on entry and leaves it on the first token it did not use. Anything left after the
// top expression is refused, as in "A=1 B=2".
std::unique_ptr<TExprNode> TExprParser::Parse() {
  NextToken();
  std::unique_ptr<TExprNode> tree = Expression();
  if (token_ != etEnd) DatabaseError(kSmtFilterTerminated);
  return tree;
}

// OR folds to the left, so A=1 OR B=2 OR C=3 becomes OR(OR(A=1,B=2),C=3). With Term below it, A=1
// OR B=2 AND C=3 becomes OR(A=1,AND(B=2,C=3)).
std::unique_ptr<TExprNode> TExprParser::Expression() {
  std::unique_ptr<TExprNode> node = Term();
  while (IsKeyword("OR")) {
    NextToken();
    node = MakeOp(toOR, std::move(node), Term(), operators_);
  }
  return node;
}

std::unique_ptr<TExprNode> TExprParser::Term() {
  std::unique_ptr<TExprNode> node = Factor();
  while (IsKeyword("AND")) {
    NextToken();
    node = MakeOp(toAND, std::move(node), Factor(), operators_);
  }
  return node;
}

// NOT applies to one Relation only, so NOT A=1 AND B=2 becomes AND(NOT(A=1),B=2).
std::unique_ptr<TExprNode> TExprParser::Factor() {
  if (IsKeyword("NOT")) {
    NextToken();
    return MakeOp(toNOT, Relation(), nullptr, operators_);
  }
  return Relation();
}

// Takes at most one comparison. A Primary not followed by a comparison token is returned as it
// stands, and Check later refuses it unless it is a boolean subtree.
std::unique_ptr<TExprNode> TExprParser::Relation() {
  std::unique_ptr<TExprNode> left = Primary();
  TExprOperator op = toNone;
  switch (token_) {
    case etEQ: op = toEQ; break;
    case etNE: op = toNE; break;
    case etGE: op = toGE; break;
    case etLE: op = toLE; break;
    case etGT: op = toGT; break;
    case etLT: op = toLT; break;
    default: return left;
  }
  NextToken();
  return MakeOp(op, std::move(left), Primary(), operators_);
}

// NULL, TRUE and FALSE are recognised only as bare symbols. Any other symbol or bracketed name
// becomes a field node, and every literal is stored as text until Check converts it.
std::unique_ptr<TExprNode> TExprParser::Primary() {
  auto node = std::make_unique<TExprNode>();
  switch (token_) {
    case etSymbol:
      if (IsKeyword("NULL")) {
        node->kind = enConst;
        node->value = TVariant::Null();
      } else if (IsKeyword("TRUE") || IsKeyword("FALSE")) {
        node->kind = enConst;
        node->value = TVariant(IsKeyword("TRUE"));
      } else {
        node->kind = enField;
        node->value = TVariant(tokenText_);
      }
      NextToken();
      return node;
    case etName:
      node->kind = enField;
      node->value = TVariant(tokenText_);
      NextToken();
      return node;
    case etLiteral:
      node->kind = enConst;
      node->value = TVariant(tokenText_);
      NextToken();
      return node;
    case etLParen: {
      // Nesting is counted only at parentheses: with 200 levels open, the next '(' is refused
      // before any recursion.
      if (depth_ >= kMaxDepth) DatabaseError(kSmtFilterEvalError);
      NextToken();
      ++depth_;
      std::unique_ptr<TExprNode> inner = Expression();
      --depth_;
      // A missing ')' reports the token found in its place, or kSmtNothing at the end of the text.
      if (token_ != etRParen) DatabaseError(FormatMsg(kSmtParenExpected, {TokenForMessage()}));
      NextToken();
      return inner;
    }
    default:
      DatabaseError(FormatMsg(kSmtExpressionExpected, {TokenForMessage()}));
  }
}

// ---- stack ----------------------------------------------------------------------------------

TStack::Entry TStack::Pop() {
  if (items_.empty()) DatabaseError(kSmtFilterEvalError);
  Entry e = std::move(items_.back());
  items_.pop_back();
  return e;
}

// ---- check and evaluation -------------------------------------------------------------------

void TExprFilter::Activate(bool on) {
  // The old tree goes first, so a parse or check error below leaves the filter inactive, and so
  // does an empty or blank Filter text.
  tree_.reset();
  if (!on) return;
  const std::string& text = dataSet_.Filter();
  if (Trim(text).empty()) return;
  // bits_ is rebuilt on each activation and must be set before Check runs, because Check reads it
  // to mark partial and case-insensitive text comparisons.
  bits_ = 0;
  if (dataSet_.FilterOptions().Contains(foCaseInsensitive)) bits_ |= 1;
  if (!dataSet_.FilterOptions().Contains(foNoPartialCompare)) bits_ |= 2;
  std::unique_ptr<TExprNode> tree = TExprParser(text).Parse();
  TStack stack;
  Check(*tree, stack);
  // The check must leave exactly one boolean entry, so a bare field or constant such as the text
  // "Name" is refused here.
  if (stack.Count() != 1 || stack.Pop().kind != TStack::skBoolean) DatabaseError(kSmtFilterEvalError);
  tree_ = std::move(tree);
}

// Follows the same post-order walk as Run but pushes placeholders. It binds field nodes, demands
// booleans around AND, OR and NOT and a field-then-constant shape for comparisons, and rewrites
// constants in place for evaluation.
void TExprFilter::Check(TExprNode& node, TStack& stack) {
  if (node.kind == enField) {
    // Only data fields may be filtered on; calculated and other kinds are refused with the field's
    // name.
    TField& field = dataSet_.FieldByName(node.value.AsString());
    if (field.FieldKind() != fkData) {
      DatabaseError(field.FieldName() + kSmtNotValidFilterType);
    }
    node.field = &field;
    stack.Push({TStack::skField, node.value, &node});
    return;
  }
  if (node.kind == enConst) {
    stack.Push({TStack::skConst, node.value, &node});
    return;
  }
  if (node.op == toNOT) {
    if (!node.left) DatabaseError(kSmtFilterEvalError);
    Check(*node.left, stack);
    if (stack.Pop().kind != TStack::skBoolean) DatabaseError(kSmtFilterEvalError);
    stack.Push({TStack::skBoolean, TVariant(false), &node});
    return;
  }
  if (!node.left || !node.right) DatabaseError(kSmtFilterEvalError);
  Check(*node.left, stack);
  Check(*node.right, stack);
  TStack::Entry right = stack.Pop();
  TStack::Entry left = stack.Pop();
  bool booleans = left.kind == TStack::skBoolean && right.kind == TStack::skBoolean;
  bool fieldConst = left.kind == TStack::skField && right.kind == TStack::skConst;
  // AND and OR need boolean operands, and every comparison needs a field on the left and a
  // constant on the right, so '5 = Id' is refused.
  if (node.op == toAND || node.op == toOR ? !booleans : !fieldConst) {
    DatabaseError(kSmtFilterEvalError);
  }
  if (fieldConst) {
    TField& field = *left.node->field;
    TExprNode& constant = *node.right;
    const TVariant& value = constant.value;
    if (!value.IsNull()) {
      // For string fields with any option bit set, a trailing '*' is stripped and the remaining
      // length is stored, so 'Sm*' becomes 'Sm' with partialLength 2. Without a star,
      // case-insensitive filtering marks the node -2. Compare reads these values.
      if (field.DataType() == ftString && bits_ != 0) {
        std::string text = value.AsString();
        if (!text.empty() && text.back() == '*') {
          text.pop_back();
          constant.value = TVariant(text);
          node.partialLength = int(text.size());
        } else if (bits_ & 1) {
          node.partialLength = -2;
        }
      }
      std::string text = constant.value.AsString();
      TFieldType t = field.DataType();
      // The constant text is converted once to the field's type, so Evaluate compares typed
      // values. A text that does not convert raises an error naming that text. String fields and
      // other types keep the text.
      if (IsIntegerType(t)) {
        int64_t v;
        if (!TryStrToInt(text, v)) DatabaseError(text + kSmtNotValidDataValue);
        constant.value = TVariant(v);
      } else if (t == ftBoolean) {
        // Any text containing T counts as true, otherwise any text containing F counts as false,
        // so both 'true' and 'F' are accepted.
        std::string up = UpperCase(text);
        if (up.find('T') != std::string::npos) {
          constant.value = TVariant(true);
        } else if (up.find('F') != std::string::npos) {
          constant.value = TVariant(false);
        } else {
          DatabaseError(text + kSmtNotValidBoolean);
        }
      } else if (t == ftFloat || t == ftCurrency) {
        double v;
        if (!TryStrToFloat(text, v)) DatabaseError(text + kSmtNotValidDataValue);
        constant.value = TVariant(v);
      } else if (t == ftDate || t == ftTime || t == ftDateTime) {
        TDateTime v;
        if (!TryStrToDateTime(text, v)) DatabaseError(text + kSmtNotValidDataValue);
        constant.value = TVariant::FromDateTime(v);
      }
    } else if (node.op == toLT || node.op == toLE || node.op == toGE || node.op == toGT) {
      DatabaseError(kSmtNullComparison);
    }
  }
  // The value pushed here only stands for the operator's boolean; records are read only when
  // evaluating.
  stack.Push({TStack::skBoolean, TVariant(false), &node});
}

// No tree means no filter, so every record passes. stack_ is a member reused between records and
// cleared on each call.
bool TExprFilter::Evaluate() {
  if (!tree_) return true;
  stack_.Clear();
  Run(*tree_, stack_);
  if (stack_.Count() != 1) DatabaseError(kSmtFilterEvalError);
  TStack::Entry e = stack_.Pop();
  if (e.kind != TStack::skBoolean) DatabaseError(kSmtFilterEvalError);
  return e.value.AsBoolean();
}

// Reads each field fresh through the pointer Check bound, so the values are those of the record as
// it reads now. AND and OR evaluate both sides before combining them.
bool TExprFilter::Run(const TExprNode& node, TStack& stack) {
  switch (node.kind) {
    case enField: stack.Push({TStack::skField, node.field->Value(), &node}); return true;
    case enConst: stack.Push({TStack::skConst, node.value, &node}); return true;
    case enOperator: break;
  }
  if (node.op == toNOT) {
    Run(*node.left, stack);
    TStack::Entry e = stack.Pop();
    if (e.kind != TStack::skBoolean) DatabaseError(kSmtFilterEvalError);
    stack.Push({TStack::skBoolean, TVariant(!e.value.AsBoolean()), &node});
    return true;
  }
  Run(*node.left, stack);
  Run(*node.right, stack);
  TStack::Entry right = stack.Pop();
  TStack::Entry left = stack.Pop();
  bool result;
  if (node.op == toAND || node.op == toOR) {
    if (left.kind != TStack::skBoolean || right.kind != TStack::skBoolean) {
      DatabaseError(kSmtFilterEvalError);
    }
    result = node.op == toAND ? left.value.AsBoolean() && right.value.AsBoolean()
                              : left.value.AsBoolean() || right.value.AsBoolean();
  } else {
    result = Compare(node, left.value, right.value);
  }
  stack.Push({TStack::skBoolean, TVariant(result), &node});
  return true;
}

// A partialLength of -1 means an ordinary comparison. Otherwise, when neither side is null, the
// texts go to CompareTexts: a starred node (partialLength of 0 or more) uses both option bits and
// limits the length only when bit 2 is set, and a -2 node compares whole texts case-insensitively.
// With default options, Name = 'Sm*' gives n=2, so 'Smith' matches.
bool TExprFilter::Compare(const TExprNode& op, const TVariant& left, const TVariant& right) const {
  bool anyNull = left.IsNull() || right.IsNull();
  if (op.partialLength != -1 && !anyNull && (op.partialLength >= 0 || (bits_ & 1))) {
    int bits = op.partialLength < 0 ? (bits_ & 1) : bits_;
    bool ci = (bits & 1) != 0;
    int n = (bits & 2) ? op.partialLength : -1;
    return Apply(op.op, CompareTexts(left.AsString(), right.AsString(), n, ci));
  }
  // With a null side, = holds only when both sides are null and <> only when they are not both
  // null; ordering comparisons give false.
  if (anyNull) {
    bool bothNull = left.IsNull() && right.IsNull();
    if (op.op == toEQ) return bothNull;
    if (op.op == toNE) return !bothNull;
    return false;
  }
  return Apply(op.op, TVariant::Compare(left, right));
}

}  // namespace hf
