// Filter expressions of flat-file table datasets: TExprParser turns a dataset's Filter text into a
// tree, TExprFilter checks the tree once against the dataset's fields and then evaluates it for
// each record the engine offers in filtered mode, through a TStack of operands.
//
// The expression sees the dataset only through the framework's fields, read by name in whatever
// state the caller has set (the engine's callback sets the filter state on a copy of the record),
// so it knows nothing of the engine. Every message is raised as the framework's database error.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/DataSet.h"

namespace hf {

// Token codes of the lexer.
enum TExprToken {
  etEnd = 0,
  etSymbol = 1,
  etName = 2,  // a field name in square brackets
  etLiteral = 3,
  etLParen = 4,
  etRParen = 5,
  etEQ = 6,
  etNE = 7,
  etGE = 8,
  etLE = 9,
  etGT = 10,
  etLT = 11,
};

enum TExprNodeKind { enField = 0, enConst = 1, enOperator = 2 };

enum TExprOperator {
  toNone = 0,
  toAND = 1,
  toOR = 2,
  toNOT = 3,  // its operand is the left child
  toLT = 4,
  toLE = 5,
  toEQ = 6,
  toGE = 7,
  toGT = 8,
  toNE = 9,
};

struct TExprNode {
  TExprNodeKind kind = enConst;
  TExprOperator op = toNone;
  TVariant value;          // the field name (enField) or the constant (enConst)
  int partialLength = -1;  // comparisons of text fields: see TExprFilter
  std::unique_ptr<TExprNode> left;
  std::unique_ptr<TExprNode> right;
  TField* field = nullptr;  // enField: bound by the check
};

class TExprParser {
 public:
  // `leadBytes`: the system's code page is a far-eastern multibyte one, whose lead bytes take
  // their trail byte into a symbol.
  explicit TExprParser(std::string_view text, bool leadBytes = false);
  std::unique_ptr<TExprNode> Parse();

  // The lexer on its own, for tests: the next token's code and text.
  TExprToken NextToken();
  const std::string& TokenText() const { return tokenText_; }

 private:
  std::unique_ptr<TExprNode> Expression();
  std::unique_ptr<TExprNode> Term();
  std::unique_ptr<TExprNode> Factor();
  std::unique_ptr<TExprNode> Relation();
  std::unique_ptr<TExprNode> Primary();
  bool IsKeyword(const char* word) const;
  std::string TokenForMessage() const;

  std::string text_;
  size_t pos_ = 0;
  bool leadBytes_;
  TExprToken token_ = etEnd;
  std::string tokenText_;
  int depth_ = 0;
  int operators_ = 0;
};

// Operand stack of the check and of the evaluation.
class TStack {
 public:
  enum Kind { skField = 0, skConst = 1, skBoolean = 2 };
  struct Entry {
    Kind kind;
    TVariant value;
    const TExprNode* node;
  };
  void Push(Entry e) { items_.push_back(std::move(e)); }
  // Raises "Error in filter expression evaluation" on an empty stack.
  Entry Pop();
  size_t Count() const { return items_.size(); }
  void Clear() { items_.clear(); }

 private:
  std::vector<Entry> items_;
};

class TExprFilter {
 public:
  explicit TExprFilter(TDataSet& dataSet) : dataSet_(dataSet) {}

  // On: drops any active expression; with a non-empty Filter text, takes the option bits from
  // FilterOptions, parses, checks and becomes active. Off: drops the tree.
  void Activate(bool on);
  bool Active() const { return tree_ != nullptr; }
  // True when no expression is active; else the expression's value for the dataset's fields as
  // they read now.
  bool Evaluate();

  // Option bits: 1 when foCaseInsensitive is on, 2 when foNoPartialCompare is off.
  int OptionBits() const { return bits_; }

 private:
  void Check(TExprNode& node, TStack& stack);
  bool Run(const TExprNode& node, TStack& stack);
  bool Compare(const TExprNode& op, const TVariant& left, const TVariant& right) const;

  TDataSet& dataSet_;
  std::unique_ptr<TExprNode> tree_;
  int bits_ = 0;
  TStack stack_;
};

}  // namespace hf
