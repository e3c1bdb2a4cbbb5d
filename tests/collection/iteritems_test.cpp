// Item lists of the iteration export: the parser's kinds, bracket parts, flag groups and identifiers per
// format, its errors, the definition reader, the item scan order, and the templates and chunk-function
// substitutions.
#include <cstring>
#include <memory>
#include <string>

#include "collection/iteritems.h"
#include "collection/itertemplates.h"
#include "collection/outputname.h"
#include "api/webguard.h"
#include "collection_fixture.h"
#include "platform/formula/nsf_note.h"
#include "session/cachedstuff.h"
#include "session/pool.h"

namespace colltest {
namespace {

class ItemListTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    void* block = PoolAllocatePointer(session_.get(), __LINE__, "test", sizeof(iteritems_info), 1);
    ASSERT_NE(block, nullptr);
    items_ = new (block) iteritems_info();
    items_->session = session_.get();
  }
  void TearDown() override {
    FreeItemDefinitions(items_);
    items_->~iteritems_info();
    PoolFree(session_.get(), __LINE__, "test", items_);
    CollectionTest::TearDown();
  }
  std::uint16_t Parse(const char* text, std::uint16_t flags) {
    FreeItemDefinitions(items_);
    items_->main_count = 0;
    system_ = 0;
    return ParseItemList(session_.get(), flags, text, &items_->main_count, items_->main, &system_);
  }
  const itemdef_info& At(int i) const { return items_->main[i]; }
  static std::string S(const char* t) { return t ? t : "(null)"; }
  std::string Result() {
    char out[4096] = {};
    const auto n = session_->CopyFromCachedStuff(sizeof out - 1, kQuorvelResultName, out);
    session_->CleanUpCachedStuff(kQuorvelResultName);
    return std::string(out, n);
  }

  iteritems_info* items_ = nullptr;
  std::uint32_t system_ = 0;
};

TEST_F(ItemListTest, KindsIdentifiersAndFormats) {
  // Field and compiled formula.
  ASSERT_EQ(Parse("Subject,@Now=Time", kIterCSV), 0);
  ASSERT_EQ(items_->main_count, 2);
  EXPECT_EQ(S(At(0).source), "Subject");
  EXPECT_EQ(At(0).identifier, nullptr);
  EXPECT_EQ(S(At(1).source), "Formula2");
  EXPECT_EQ(S(At(1).identifier), "Time");
  EXPECT_NE(At(1).formula, 0u);
  EXPECT_TRUE(At(0).flags & kItemText);

  struct Row {
    const char* list;
    std::uint16_t flags;
    int index;
    const char* source;
    const char* identifier;
    const char* prefix;
  };
  const Row rows[] = {
      {"Subject=grand total", kIterCSV, 0, "Subject", "grand total", nullptr},
      {"Subject=grand total", kIterJSON, 0, "Subject", "grand_total", nullptr},
      {"Subject=Meta/Title", kIterJSON, 0, "Subject", "Title", "Meta"},
      {"Subject=a/b/c", kIterJSON, 0, "Subject", "c", "b"},
      {"Subject=class", kIterJSON, 0, "Subject", "_class", nullptr},
      {"Subject=Class", kIterJSON, 0, "Subject", "Class", nullptr},
      {"Subject=xmlData", kIterXML, 0, "Subject", "MmlData", nullptr},
      {"#UNID", kIterJSON, 0, "#UNID", "$UNID", nullptr},
      {"#UNID", kIterCSV, 0, "#UNID", nullptr, nullptr},
      {"#a,b", kIterCSV, 1, "b", nullptr, nullptr},
      {"#[a,b],c", kIterCSV, 0, "#[a,b]", nullptr, nullptr},
      {"#[a,b],c", kIterCSV, 1, "c", nullptr, nullptr},
      {"@ChunkNum(Level)*2", kIterJSON, 0, "@ChunkNum(Level)*2", "Formula1", nullptr},
      {"Subject, Body", kIterCSV, 1, "Body", nullptr, nullptr},
      {"Body[Table 1]=table", kIterJSON, 0, "Body", "Table", nullptr},
      {"Subject=table", kIterJSON, 0, "Subject", "table", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.list) + " flags " + std::to_string(r.flags));
    ASSERT_EQ(Parse(r.list, r.flags), 0);
    ASSERT_GT(items_->main_count, r.index);
    EXPECT_EQ(S(At(r.index).source), S(r.source));
    EXPECT_EQ(S(At(r.index).identifier), S(r.identifier));
    EXPECT_EQ(S(At(r.index).path_prefix), S(r.prefix));
  }
  // An identifier that does not start with a letter cannot follow '=' in a list; definitions fit it.
  char fitted[16];
  FitIdentifier("2nd", kIterXML, fitted, sizeof fitted, nullptr, 0, false);
  EXPECT_STREQ(fitted, "Mnd");
  EXPECT_EQ(Parse("Subject=2nd", kIterXML), 257);
  ASSERT_EQ(Parse("@ChunkNum(Level)*2", kIterJSON), 0);
  EXPECT_TRUE(At(0).flags & kItemChunkFormula);
  EXPECT_EQ(At(0).formula, 0u);
  ASSERT_EQ(Parse("$UpdatedBy", kIterCSV), 0);
  EXPECT_EQ(system_, 1u);
}

// A formula string holds a double quote as \" (and a backslash as \\), as the formula language reads it:
// the string ends at its own closing quote, so a comma or '=' inside it stays in the formula and the
// items after it are still read.
TEST_F(ItemListTest, EscapedQuoteInsideAFormulaString) {
  ASSERT_EQ(Parse(R"("a\"b, c"=L,Subject,@Left("x\"y";"\"")=M,"d\\"=N,Num)", kIterJSON), 0);
  ASSERT_EQ(items_->main_count, 5);
  EXPECT_EQ(S(At(0).identifier), "L");
  EXPECT_NE(At(0).formula, 0u);
  EXPECT_EQ(S(At(1).source), "Subject");
  EXPECT_EQ(S(At(2).identifier), "M");
  EXPECT_NE(At(2).formula, 0u);
  EXPECT_EQ(S(At(3).identifier), "N");
  EXPECT_NE(At(3).formula, 0u);
  EXPECT_EQ(S(At(4).source), "Num");
}

TEST_F(ItemListTest, BracketPartsAndFlagGroups) {
  struct Row {
    const char* list;
    std::uint32_t flags_set;
    const char* label;
    const char* format;
    const char* attribute;
    double minimum, maximum;
    std::uint32_t length;
  };
  const double lo = kItemDefaultMinimum, hi = kItemDefaultMaximum;
  const Row rows[] = {
      {"Price{N10;5}", kItemNumber, nullptr, nullptr, nullptr, 5, 10, 0},
      {"Price{N5}", kItemNumber, nullptr, nullptr, nullptr, 5, hi, 0},
      {"Price{N}", kItemNumber, nullptr, nullptr, nullptr, 0, hi, 0},
      {"Price{N5;0}", kItemNumber, nullptr, nullptr, nullptr, 5, hi, 0},
      {"Price{N5;5}", kItemNumber, nullptr, nullptr, nullptr, lo, hi, 0},
      {"Price{N0;-5}", kItemNumber, nullptr, nullptr, nullptr, lo, hi, 0},
      {"Body{T20}", kItemTrimmed, nullptr, nullptr, nullptr, lo, hi, 20},
      {"Body{T70000}", kItemTrimmed, nullptr, nullptr, nullptr, lo, hi, 65341},
      {"Body{S9}", kItemTrimmed | kItemShort, nullptr, nullptr, nullptr, lo, hi, 9},
      {"Body{HP}", kItemHtml, nullptr, nullptr, nullptr, lo, hi, 0},
      {"Body[Table 1]", kItemPresent | kItemRichText | kItemChunk, "Table 1", nullptr, nullptr, lo, hi, 0},
      {"Body[#Table]", kItemCount | kItemRichText, nullptr, "Table", nullptr, lo, hi, 0},
      {"Body[%Graphic]", kItemCount, nullptr, "Graphic", nullptr, lo, hi, 0},
      {"Body[Graphic 1%GraphicWidth]", kItemPropertyGroup | kItemNumberProperty | kItemChunk, "Graphic 1",
       "GraphicWidth", nullptr, lo, hi, 0},
      {"Body[Graphic 1$Alt]", kItemPropertyGroup, "Graphic 1", "Alt", nullptr, lo, hi, 0},
      {"Body[Graphic 1:src]", kItemChunk, "Graphic 1", nullptr, "src", lo, hi, 0},
      {"Body[Graphic 1$Alt;%Width;$Name]", kItemObject | kItemPropertyGroup, "Graphic 1", "Alt", nullptr, lo, hi, 0},
      {"Body[Graphic 1$Alt;%Width]{A}", kItemArray, "Graphic 1", "Alt", nullptr, lo, hi, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.list);
    ASSERT_EQ(Parse(r.list, kIterJSON), 0) << Result();
    const itemdef_info& e = At(0);
    EXPECT_EQ(e.flags & r.flags_set, r.flags_set) << std::hex << e.flags;
    EXPECT_EQ(S(e.label), S(r.label));
    EXPECT_EQ(S(e.format), S(r.format));
    EXPECT_EQ(S(e.attribute), S(r.attribute));
    EXPECT_DOUBLE_EQ(e.minimum, r.minimum);
    EXPECT_DOUBLE_EQ(e.maximum, r.maximum);
    EXPECT_EQ(e.length_limit, r.length);
  }
  ASSERT_EQ(Parse("Body{HP}", kIterJSON), 0);
  EXPECT_FALSE(At(0).flags & kItemWriteBack);
  ASSERT_EQ(Parse("Body{PH}", kIterJSON), 0);
  EXPECT_TRUE(At(0).flags & kItemWriteBack);
  ASSERT_EQ(Parse("Body[Graphic 1$Alt;%Width;$Name]", kIterJSON), 0);
  EXPECT_EQ(S(At(0).subformats[0]), "%Width");
  EXPECT_EQ(S(At(0).subformats[1]), "$Name");
}

TEST_F(ItemListTest, ErrorsGoToTheResultWithStatus400) {
  struct Row {
    const char* list;
    std::uint16_t flags;
    const char* message;
  };
  const Row rows[] = {
      {"Subject ,Body", kIterCSV,
       "Syntax error in item list at position 8 - invalid character in identifier 'Subject ' while parsing:\n\n"
       "Subject ,Body"},
      {"Subject,Body=Subject", kIterJSON, "Identifer 'Subject' may not be used twice in item list."},
      {"Subject=Meta/Title,Meta", kIterJSON, "Identifer 'Meta' may not be used twice in item list."},
      {"Meta,Subject=Meta/Title", kIterJSON, "Identifer 'Meta' may not be used twice in item list."},
      {"Body[Graphic 1$Alt;Width]", kIterJSON,
       "Syntax error in item list at position 25 with - expected '$' or '%' but found 'W' while parsing:\n\n"
       "Body[Graphic 1$Alt;Width"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.list);
    session_->reply_status = 0;
    EXPECT_EQ(Parse(r.list, r.flags), 257);
    EXPECT_EQ(session_->reply_status, 400);
    EXPECT_EQ(Result(), r.message);
  }
  EXPECT_EQ(Parse("Subject=Meta/Title,Body=Meta/Text", kIterJSON), 0);
  EXPECT_EQ(Parse("Subject,Body=Subject", kIterCSV), 0);
  EXPECT_EQ(Parse("", kIterCSV), 1028);
  // At most 1000 items.
  std::string many;
  for (int i = 0; i < 1100; ++i) many += "F" + std::to_string(i) + ",";
  EXPECT_EQ(Parse(many.c_str(), kIterCSV), 0);
  EXPECT_EQ(items_->main_count, 1000);
  // Line ends and tabs vanish.
  EXPECT_EQ(Parse("Subject,\r\n\tBody", kIterCSV), 0);
  EXPECT_EQ(S(At(1).source), "Body");
  // Reserved words.
  EXPECT_EQ(IsNotReservedWord("yield"), 0);
  EXPECT_EQ(IsNotReservedWord("Infinity"), 0);
  EXPECT_EQ(IsNotReservedWord("Yield"), 1);
  EXPECT_EQ(IsNotReservedWord(nullptr), 0);
}

TEST_F(ItemListTest, DefinitionsScanAndClassify) {
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
  const std::pair<const char*, const char*> items[] = {
      {"Main1Name", "Body"},      {"Main2Name", "Count"},    {"Main2Type", "Integer"}, {"Main3Name", "Const"},
      {"Main3Type", "literal"},   {"Main3Formula", "42"},    {"Main4Name", "When"},    {"Main4Formula", "@Now"},
      {"Main5Name", "Bad"},       {"Main5Formula", "@If("},  {"Main6Name", "Id"},      {"Main6Formula", "#UNID"},
      {"Main7Name", "$$Out"},     {"Main8Name", "Pic"},      {"Main8Formula", "Body[Graphic 1#Table!%Width]"},
      {"Main10Name", "Late"}};
  for (auto& [n, v] : items) ASSERT_EQ(nsf::ItemSetText(note, n, v), plat::NOERROR);
  std::uint16_t count = 0;
  ASSERT_EQ(ReadItemDefinitions(session_.get(), note, "Main", 1, 20, kIterJSON, &count, items_->main), 0);
  items_->main_count = count;
  ASSERT_EQ(count, 7);  // Bad dropped; Main9 missing ends the reading
  EXPECT_EQ(S(At(0).source), "Body");
  EXPECT_EQ(At(0).length_limit, 65341u);
  EXPECT_TRUE(At(1).flags & kItemNumber);
  EXPECT_EQ(At(1).minimum, 0);
  EXPECT_EQ(S(At(2).attribute), "42");
  EXPECT_TRUE(At(2).flags & kItemLiteral);
  EXPECT_NE(At(3).formula, 0u);
  EXPECT_EQ(S(At(3).source), "When");
  EXPECT_EQ(S(At(4).source), "#UNID");
  EXPECT_EQ(S(At(4).identifier), "Id");
  EXPECT_TRUE(At(5).flags & kItemWriteBack);
  EXPECT_EQ(S(At(6).format), "Table");
  EXPECT_EQ(S(At(6).subformats[0]), "%Width");
  EXPECT_EQ(ReadItemDefinitions(session_.get(), note, "TooLongPrefix", 1, 20, 0, &count, items_->main), 1028);

  // The item scan: sorted, Body after BodyText, '$' names only with system fields.
  FreeItemDefinitions(items_);
  items_->main_count = 0;
  for (const char* n : {"Subject", "BodyText", "Body", "$UpdatedBy", "body", "Aaa"})
    ASSERT_EQ(ScanItemNamesCallback(n, std::strcmp(n, "Body") == 0 ? 1 : 1280, 10, items_), 0);
  std::vector<std::string> names;
  for (int i = 0; i < items_->main_count; ++i) names.push_back(At(i).source);
  EXPECT_EQ(names, (std::vector<std::string>{"Aaa", "BodyText", "Body", "Subject"}));
  EXPECT_TRUE(At(2).flags & kItemRichText);
  items_->system_fields = 1;
  ScanItemNamesCallback("$UpdatedBy", 1280, 10, items_);
  EXPECT_EQ(S(At(0).source), "$UpdatedBy");

  // In XML a scanned name becomes a valid element name: '$' '.', a blank '-', a leading digit kept behind '_'.
  FreeItemDefinitions(items_);
  items_->main_count = 0;
  items_->mode = kIterXML;
  for (const char* n : {"2nd Try", "A$b", "#x"}) ASSERT_EQ(ScanItemNamesCallback(n, 1280, 10, items_), 0);
  std::vector<std::string> ids;
  for (int i = 0; i < items_->main_count; ++i) ids.push_back(At(i).identifier ? At(i).identifier : At(i).source);
  EXPECT_EQ(ids, (std::vector<std::string>{"_x", "_2nd-Try", "A.b"}));

  // ClassifyItems marks what the note holds.
  FreeItemDefinitions(items_);
  items_->main_count = 0;
  ASSERT_EQ(Parse("Main1Name,Missing", kIterCSV), 0);
  ClassifyItems(note, items_);
  EXPECT_TRUE(At(0).flags & kItemPresent);
  EXPECT_FALSE(At(1).flags & kItemPresent);
  nsf::NoteClose(note);
}

TEST_F(ItemListTest, TemplatesAndChunkFunctions) {
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetTextList(note, "Subject", {"a\"b/c\nd", "e"}), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetText(note, "$$Raw", "x\"y"), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetText(note, "Raw", "not used"), plat::NOERROR);
  struct Row {
    const char* text;
    std::uint16_t mode;
    int plain;
    std::uint16_t capacity;
    const char* out;
  };
  const Row rows[] = {
      {"[$$Subject]", kIterJSON, 0, 200, "[a\\\"b\\/c<br>d;e]"},
      {"[$$Subject]", kIterJSON, 1, 200, "[a\\\"b\\/c\\\\nd;e]"},
      {"[$$Subject]", kIterJSON | kIterHtmlBody, 0, 200, "[a\"b/c\nd;e]"},
      {"<$$Raw>", kIterJSON, 0, 200, "<x\"y>"},
      {"end $$", kIterJSON, 0, 200, "end $$"},
      {"$$Missing!", kIterJSON, 0, 200, "!"},
      {"[$$Subject]", kIterJSON, 0, 12, "[a\\\"b\\/c<b]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    char text[256] = {};
    std::strcpy(text, r.text);
    const auto n = SubstituteItemValues(session_.get(), note, text, r.capacity, r.mode, r.plain);
    EXPECT_EQ(std::string(text), r.out);
    EXPECT_EQ(n, std::strlen(r.out));
    EXPECT_LT(n, r.capacity);
  }

  // Chunk functions: without a chunk the property texts are empty and the numbers 0.
  const Row chunk_rows[] = {
      {"@ChunkStr(Title)=\"\"", kIterJSON, 0, 200, "\"\"=\"\""},
      {"@chunknum(Level)+1", kIterJSON, 0, 200, "0+1"},
      {"@ChunkStr()", kIterJSON, 0, 200, "@ChunkStr()"},
      {"x@ChunkStr(Title", kIterJSON, 0, 200, "x@ChunkStr(Title"},
      {"ab@ChunkStr(T)", kIterJSON, 0, 15, "ab\"\""},
  };
  for (const Row& r : chunk_rows) {
    SCOPED_TRACE(r.text);
    char text[256] = {};
    std::strcpy(text, r.text);
    SubstituteChunkFunctions(session_.get(), nullptr, note, text, r.capacity, r.mode, r.plain, 0);
    EXPECT_EQ(std::string(text), r.out);
  }
  EXPECT_EQ(EvaluateItemCondition(session_.get(), nullptr, note, "1", kIterJSON, 0, 0), 0);

  // The escaping rule closes every way out of a formula string, in every mode.
  const std::string hostile = "a\"+@Command([Quit])+\"\\";
  for (std::uint16_t mode : {kIterJSON, std::uint16_t(kIterJSON | kIterHtmlBody), std::uint16_t(kIterCSV | kIterPlainBody)}) {
    const bool full = !(mode & (kIterHtmlBody | kIterPlainBody));
    const std::string escaped = full ? EscapeTemplateValue(hostile, false, 1000) : EscapeFormulaQuotes(hostile, 1000);
    std::string formula = "\"" + escaped + "\"";
    plat::formula::Formula f;
    ASSERT_EQ(f.Compile(formula), plat::NOERROR) << formula << " mode " << mode;
    plat::formula::Value v;
    ASSERT_EQ(f.Evaluate(nullptr, &v), plat::NOERROR);
    ASSERT_EQ(v.type, plat::formula::ValueType::Text) << formula;
  }
  AppendToActOnText(nullptr, "x", 1);
  nsf::NoteClose(note);
}

TEST(OutputNames, LastComponentOrTheUnid) {
  const char* unid = "0123456789ABCDEF0123456789ABCDEF";
  struct Row {
    std::string text;
    const char* name;
  };
  const Row rows[] = {{"a/b/", unid},          {"..", unid},          {".", unid},
                      {"C:", unid},            {"", unid},            {std::string("a\0b", 3), unid},
                      {"x/y", "y"},            {"a/b\\c", "c"},       {"c:\\out\\..\\..\\etc", "etc"},
                      {"plain.txt", "plain.txt"}, {"dir\\", unid}};
  for (const Row& r : rows) EXPECT_EQ(OutputNameFromText(r.text, unid), r.name) << r.text;
  EXPECT_EQ(OutputNameFromText(std::string(100, 'n'), unid).size(), 63u);
  std::string path;
  ASSERT_EQ(OutputPathFromText("/tmp/qvout", "../../etc/passwd", unid, &path), plat::NOERROR);
  EXPECT_EQ(path, "/tmp/qvout/passwd");

  // Quoting: each of the four characters is chosen when the ones before it occur; all four are refused.
  struct Quote {
    const char* value;
    const char* out;
    std::uint16_t status;
  };
  const Quote quotes[] = {{"plain", " K='plain'", 0},
                          {"it's", " K=\"it's\"", 0},
                          {"it's \"x\"", " K=|it's \"x\"|", 0},
                          {"'\"|", " K=~'\"|~", 0},
                          {"'\"|~", "", 1028}};
  for (const Quote& q : quotes) {
    std::string out;
    EXPECT_EQ(AppendQuotedOption(&out, "K=", q.value), q.status) << q.value;
    EXPECT_EQ(out, q.out);
  }
}

}  // namespace
}  // namespace colltest

namespace colltest {
namespace {

// Inside a web run the formulas of an item list run at the request level: they may not write '$' items.
TEST_F(ItemListTest, WebRunFormulasRunAtTheRequestLevel) {
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
  for (bool web : {false, true}) {
    std::unique_ptr<WebRunScope> scope;
    if (web) scope = std::make_unique<WebRunScope>(session_.get());
    ASSERT_EQ(Parse("@SetField(\"$Secret\";\"x\")=Out", kIterJSON), 0);
    ASSERT_NE(At(0).formula, 0u);
    nsf::ItemDelete(note, "$Secret");
    plat::formula::NsfNote access(note);
    plat::MEMHANDLE result = 0;
    std::uint32_t length = 0;
    plat::ComputeEvaluate(At(0).formula, &access, &result, &length, nullptr, nullptr);
    if (result) plat::MemFree(result);
    EXPECT_EQ(nsf::ItemIsPresent(note, "$Secret"), !web) << (web ? "web run" : "outside");
  }
  nsf::NoteClose(note);
}

}  // namespace
}  // namespace colltest
