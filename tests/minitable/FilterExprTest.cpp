// Filter expressions: lexing, grammar, checks with their messages, and the comparison options,
// evaluated over the in-memory reference dataset through the framework's fields.
#include <gtest/gtest.h>

#include "../dataset/MemDataSet.h"
#include "minitable/FilterExpr.h"

namespace hf::test {
namespace {

struct FilterCase {
  const char* text;
  TFilterOptions options;
  std::vector<std::string> accepted;  // titles, in table order ("-" for the null title)
  const char* error;                  // or the message of the database error
};

// Builds a dataset with five data fields (Titel, Seite, Aktiv, Datum, Preis) plus a calculated
// Label, and seven rows that the cases filter.
class FilterExprTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ds_ = std::make_unique<MemDataSet>(std::vector<TFieldDef>{
        {"Titel", ftString, 40, false, 1},
        {"Seite", ftInteger, 0, false, 2},
        {"Aktiv", ftBoolean, 0, false, 3},
        {"Datum", ftDateTime, 0, false, 4},
        {"Preis", ftFloat, 0, false, 5},
    });
    // The chained conditional picks the same type for each name as the definitions above. Seite
    // falls through to ftInteger. Every field, whatever its type, is created with size 40.
    for (const char* name : {"Titel", "Seite", "Aktiv", "Datum", "Preis"}) {
      TFieldType t = std::string(name) == "Titel"   ? ftString
                     : std::string(name) == "Aktiv" ? ftBoolean
                     : std::string(name) == "Datum" ? ftDateTime
                     : std::string(name) == "Preis" ? ftFloat
                                                    : ftInteger;
      ds_->AddField(CreateFieldOfType(t, 40), name, fkData);
    }
    // Label is calculated, so a filter on it must be refused with "Label is not a valid filter
    // type".
    ds_->AddField<TStringField>("Label", fkCalculated, 20);
    ds_->Open();
    struct Row {
      const char* titel;
      int seite;
      bool aktiv;
      double datum;
      double preis;
    };
    // The last row's empty title reads back as null. The cases show this: "[Titel] = NULL" accepts
    // only "-", and "all" lists "-" for that row.
    const Row rows[] = {
        {"doom", 10, true, 39722, 9.99},   {"DOOM 3", 20, false, 39723, 19.5},
        {"Do", 30, true, 39724, 5},        {"Doom II", -5, false, 39725, 7.25},
        {"ab'c", 40, true, 39726, 0},      {"Quake", 50, false, 39727, 12},
        {"", 60, true, 39728, 1},
    };
    for (const Row& r : rows) {
      ds_->Append();
      ds_->FieldByName("Titel").SetAsString(r.titel);
      ds_->FieldByName("Seite").SetAsInteger(r.seite);
      ds_->FieldByName("Aktiv").SetAsBoolean(r.aktiv);
      ds_->FieldByName("Datum").SetAsDateTime(r.datum);
      ds_->FieldByName("Preis").SetAsFloat(r.preis);
      ds_->Post();
    }
  }

  // Installs a handler that asks the filter about each record and turns filtering on. It then
  // collects the titles that survive, in table order, with "-" for a null title. Filtering is
  // switched off again before returning, so the next case starts from all rows.
  std::vector<std::string> Accepted(TExprFilter& filter) {
    ds_->SetOnFilterRecordProp([&filter](TDataSet&, bool& accept) { accept = filter.Evaluate(); });
    ds_->SetFilteredProp(true);
    std::vector<std::string> out;
    for (ds_->First(); !ds_->Eof(); ds_->Next()) {
      TField& t = ds_->FieldByName("Titel");
      out.push_back(t.IsNull() ? "-" : t.AsString());
    }
    ds_->SetFilteredProp(false);
    return out;
  }

  std::unique_ptr<MemDataSet> ds_;
};

TEST_F(FilterExprTest, AcceptsAndRefusesAsTheRulesSay) {
  using V = std::vector<std::string>;
  const V all = {"doom", "DOOM 3", "Do", "Doom II", "ab'c", "Quake", "-"};
  // Worked example for precedence: Seite >= 20 AND Aktiv = True holds for "Do" (30), "ab'c" (40)
  // and the null title (60). OR adds "Quake". For "Preis < 7.5" the rows at 5, 7.25, 0 and 1 pass.
  // A trailing '*' compares only the prefix, so for "Titel > 'D*'" the three titles starting with
  // "D" compare equal and fail. Going by the expected list, "doom", "ab'c" and "Quake" sort after
  // "D".
  const FilterCase cases[] = {
      {"Titel = 'ab''c'", {}, {"ab'c"}, nullptr},
      {"[Titel] = NULL", {}, {"-"}, nullptr},
      {"Titel <> null", {}, {"doom", "DOOM 3", "Do", "Doom II", "ab'c", "Quake"}, nullptr},
      {"NOT Titel = 'Do'", {}, {"doom", "DOOM 3", "Doom II", "ab'c", "Quake", "-"}, nullptr},
      // prefix and case options
      {"Titel = 'Doo*'", {foCaseInsensitive}, {"doom", "DOOM 3", "Doom II"}, nullptr},
      {"Titel = 'Doo*'", {}, {"Doom II"}, nullptr},
      {"Titel = 'doom*'", {foNoPartialCompare}, {}, nullptr},
      {"Titel = 'doom*'", {foCaseInsensitive, foNoPartialCompare}, {"doom"}, nullptr},
      {"Titel = 'DOOM'", {foCaseInsensitive}, {"doom"}, nullptr},
      {"Titel = 'DOOM'", {}, {}, nullptr},
      {"Titel > 'D*'", {}, {"doom", "ab'c", "Quake"}, nullptr},
      // precedence: AND binds tighter than OR
      {"Seite >= 20 AND Aktiv = True OR Titel = 'Quake'", {}, {"Do", "ab'c", "Quake", "-"}, nullptr},
      {"[Aktiv] = True AND ([Titel] <> NULL)", {}, {"doom", "Do", "ab'c"}, nullptr},
      {"Seite = -5", {}, {"Doom II"}, nullptr},
      {"Aktiv = 'f'", {}, {"DOOM 3", "Doom II", "Quake"}, nullptr},
      {"Datum >= '2008-10-05'", {}, {"ab'c", "Quake", "-"}, nullptr},
      {"Preis < 7.5", {}, {"Do", "Doom II", "ab'c", "-"}, nullptr},
      {"", {}, all, nullptr},
      // refusals
      {"Titel > NULL", {}, {}, "Filter expression error. <> operators not valid for null comparisons"},
      {"'x' = Titel", {}, {}, "Error in filter expression evaluation"},
      {"Titel = Seite", {}, {}, "Error in filter expression evaluation"},
      {"Titel", {}, {}, "Error in filter expression evaluation"},
      {"Aktiv = 'x'", {}, {}, "x is not a valid boolean data value."},
      {"Seite = 'zehn'", {}, {}, "zehn is not a valid data value"},
      {"Titel = 'a' Seite", {}, {}, "Filter expression incorrectly terminated"},
      {"Titel = 'abc", {}, {}, "Unterminated string constant"},
      {"[Titel = 'a'", {}, {}, "Unterminated field name"},
      {"Titel # 1", {}, {}, "Invalid filter expression character: '#'"},
      {"Titel =", {}, {}, "Expression expected but nothing found"},
      {"Titel = )", {}, {}, "Expression expected but ')' found"},
      {"(Titel = 'a'", {}, {}, "')' expected but nothing found"},
      {"(Titel = 'a' Seite", {}, {}, "')' expected but 'Seite' found"},
      {"Label = 'x'", {}, {}, "Label is not a valid filter type"},
      {"Nope = 1", {}, {}, "Field 'Nope' not found"},
  };
  // Each case sets the text and options on the dataset before a fresh filter is built over it. A
  // case with an error must throw EDatabaseError carrying exactly that message, and must leave the
  // filter inactive.
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.text);
    ds_->SetFilter(c.text);
    ds_->SetFilterOptionsProp(c.options);
    TExprFilter filter(*ds_);
    if (c.error) {
      try {
        filter.Activate(true);
        ADD_FAILURE() << "accepted";
      } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
      EXPECT_FALSE(filter.Active());
      continue;
    }
    filter.Activate(true);
    // Empty text activates to an inactive filter, which is why the empty case expects every row.
    EXPECT_EQ(filter.Active(), std::string(c.text) != "");
    EXPECT_EQ(Accepted(filter), c.accepted);
  }
}

TEST_F(FilterExprTest, LexerTokensAndLiteralLimits) {
  // Bracketed names keep inner spaces without the brackets, and a bare word with underscore and
  // digits is a symbol. A signed exponent number is one literal, and a doubled quote inside a
  // string yields one quote.
  TExprParser lexer("  <= <> < >= > = ( ) [a b] _x1 -1.5e+3 'it''s'");
  const TExprToken expected[] = {etLE,     etNE,   etLT,     etGE,      etGT,      etEQ, etLParen,
                                 etRParen, etName, etSymbol, etLiteral, etLiteral, etEnd};
  std::vector<std::string> texts;
  for (TExprToken t : expected) {
    EXPECT_EQ(lexer.NextToken(), t);
    texts.push_back(lexer.TokenText());
  }
  EXPECT_EQ(texts[8], "a b");
  EXPECT_EQ(texts[9], "_x1");
  EXPECT_EQ(texts[10], "-1.5e+3");
  EXPECT_EQ(texts[11], "it's");

  // A 300-character string literal keeps only its first 256 characters as token text.
  TExprParser longText("'" + std::string(300, 'x') + "'");
  longText.NextToken();
  EXPECT_EQ(longText.TokenText().size(), 256u);  // only the first 256 characters count
}

// Deep nesting (5000 parentheses) and a 5001-term OR chain must both be refused with
// EDatabaseError, not run out of stack. The same filter object is activated again after the
// dataset's text changes.
TEST_F(FilterExprTest, HostileNestingIsRefusedNotRecursedInto) {
  ds_->SetFilter(std::string(5000, '(') + "Seite = 1" + std::string(5000, ')'));
  TExprFilter filter(*ds_);
  EXPECT_THROW(filter.Activate(true), EDatabaseError);
  std::string chain = "Seite = 1";
  for (int i = 0; i < 5000; ++i) chain += " OR Seite = 1";
  ds_->SetFilter(chain);
  EXPECT_THROW(filter.Activate(true), EDatabaseError);
}

}  // namespace
}  // namespace hf::test
