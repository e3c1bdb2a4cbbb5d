// How views use the formula engine: a sorted view orders texts exactly as @Sort does (one collation for
// both), and selection and column formulas run read-only (they cannot write NOTES.INI).
#include <string>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "platform/core/ini.h"
#include "platform/formula/evaluator.h"
#include "platform/formula/formula.h"
#include "platform/formula/test_note.h"
#include "platform/nsf/nsf_fixture.h"
#include "platform/view/collection.h"
#include "platform/view/design.h"

using namespace plat;
using namespace plat::view;

namespace {

class ViewFormulaTest : public nsftest::StoreTest {
 protected:
  // A view of every document with one column on the item Name, sorted, and the given formulas.
  nsf::NOTEID WriteView(const std::string& selection = "", const std::string& column_formula = "") {
    ViewDesign d;
    d.title = "Names";
    d.selection = selection;
    ViewColumn name;
    name.flags = kColSorted;
    name.item_name = "Name";
    d.format.columns = {name};
    d.column_formulas = {column_formula};
    nsf::NOTEID id = 0;
    EXPECT_EQ(ViewDesignWrite(db_, d, &id, nullptr), NOERROR);
    return id;
  }

  // The first column's texts in the view's order.
  std::vector<std::string> Column(nsf::NOTEID view) {
    HCOLLECTION h = 0;
    EXPECT_EQ(CollectionOpen(db_, view, &h), NOERROR);
    CollectionPosition pos = CollectionPosition::First();
    ReadResult r;
    EXPECT_EQ(CollectionRead(h, &pos, Navigate::Next, 0, Navigate::Next, 0xFFFFFFFF, kReadValues, &r), NOERROR);
    CollectionClose(h);
    std::vector<std::string> out;
    for (const auto& e : r.entries) out.push_back(e.values[0].texts.empty() ? "" : e.values[0].texts[0]);
    return out;
  }
};

TEST_F(ViewFormulaTest, SortedViewAndSortAgree) {
  // Texts that differ in more than case, accents and width (where the view keeps no order of its own):
  // digits, punctuation, prefixes, accented and decomposed letters, Greek, Hangul, full-width forms.
  // (Their LMBCS forms hold no 0x00 byte, so they pass as C strings.)
  const std::vector<std::string> texts = {
      "b1", "bz", "b'", "b-", "b!", "Ab", "ab c", "abc", "\xC3\x84pfel", "apple", "Zebra", "zoo", "10", "9",
      "\xC3\xA9" "clair", "Eclat", "e\xCC\x81" "cz", "\xEF\xBC\xA6\xEF\xBC\xB5\xEF\xBC\xAC\xEF\xBC\xAC", "fulm",
      "\xCE\xA9mega", "\xCE\xB1lpha", "\xEA\xB0\x81", "\xEA\xB0\x82", "\xC3\x91u", "nz", " lead", "", "a",
  };
  formula::MapNote note;
  formula::Value list;
  list.Reset(formula::ValueType::Text);
  for (const std::string& t : texts) {
    SaveDoc({{"Name", charset::Utf8ToLmbcs(t).c_str()}});
    list.text.push_back(t);
  }
  note.items["names"] = list;
  const nsf::NOTEID view = WriteView();
  const std::vector<std::string> in_view = Column(view);
  ASSERT_EQ(in_view.size(), texts.size());

  for (const char* keywords : {"[CASEINSENSITIVE]:[ACCENTINSENSITIVE]:[PITCHINSENSITIVE]", "[ASCENDING]"}) {
    SCOPED_TRACE(keywords);
    formula::Formula f;
    ASSERT_EQ(f.Compile(std::string("@Sort(Names; ") + keywords + ")"), NOERROR);
    formula::Value sorted;
    ASSERT_EQ(f.Evaluate(&note, &sorted), NOERROR);
    std::vector<std::string> by_sort(sorted.text.begin(), sorted.text.end());
    // The view shows the empty text as an empty value, which sorts first, as @Sort puts "" first.
    EXPECT_EQ(by_sort, in_view);
  }
  // The comparison operators use the same order.
  formula::Formula lt;
  ASSERT_EQ(lt.Compile("\"b-\" > \"b'\" & \"b'\" > \"bz\" & \"bz\" > \"b1\" & \"ab c\" > \"abc\""), NOERROR);
  formula::Value v;
  ASSERT_EQ(lt.Evaluate(&note, &v), NOERROR);
  EXPECT_EQ(formula::Show(v), "1");
}

TEST_F(ViewFormulaTest, SelectionAndColumnFormulasCannotWriteSettings) {
  SaveDoc({{"Name", "one"}});
  SaveDoc({{"Name", "two"}});
  // The selection keeps a document only when the write was refused; the column shows what the write gave.
  const nsf::NOTEID view = WriteView("SELECT @IsError(@SetEnvironment(\"ViewSelection\"; \"1\"))",
                                     "ENVIRONMENT ViewColumn := Name; @Text(@IsError(@Environment(\"ViewColumn\"; "
                                     "Name))) + \":\" + Name");
  EXPECT_EQ(Column(view), (std::vector<std::string>{"1:one", "1:two"}));
  IniReload();
  EXPECT_FALSE(IniGetString("$ViewSelection").has_value());
  EXPECT_FALSE(IniGetString("$ViewColumn").has_value());
}

// Texts beyond ASCII in a design's formulas (given in LMBCS, as the design's other texts) are compared
// and shown as written: a selection keeps "Müller" by its "ü", and a column's constant shows whole.
TEST_F(ViewFormulaTest, FormulaTextsBeyondAsciiKeepTheirCharacters) {
  const std::string mueller = charset::Utf8ToLmbcs("M\u00fcller");
  SaveDoc({{"Name", mueller.c_str()}});
  SaveDoc({{"Name", "Miller"}});
  const nsf::NOTEID view = WriteView(charset::Utf8ToLmbcs("SELECT @Contains(Name; \"\u00fc\")"),
                                     charset::Utf8ToLmbcs("Name + \" \u00e9\u20ac\u65e5\""));
  EXPECT_EQ(Column(view), (std::vector<std::string>{"M\u00fcller \u00e9\u20ac\u65e5"}));
}

}  // namespace
