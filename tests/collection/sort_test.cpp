// Titles, categories and sorting, the view columns and their item list, and the note ids of a view in
// an ID table and the session's list, against real databases.
#include <string>
#include <vector>

#include "collection/colli.h"
#include "collection/view.h"
#include "collection_fixture.h"
#include "platform/idtable/idtable.h"
#include "platform/view/collection.h"

namespace colltest {
namespace {

using plat::NOERROR;

// Each test builds its own data in scratch databases, makes one call and compares the whole
// result. For sorting, Fill saves notes and adds them to a collection by universal id, a sort or
// retitling call follows, and Titles walks the linked entries so that one comparison checks both
// order and text. For views, a view is created first and then read back as columns, an item list
// or an ID table. An ID table build has two results: a table handle that the test destroys, and a
// list of note ids kept in the session, which the tests read after builds whose last argument is
// 1.
std::vector<std::string> Titles(NuvexCollection& c) {
  std::vector<std::string> out;
  // An entry without a payload shows as "?", so it fails the comparison instead of being
  // dereferenced.
  for (nuvex_collection* e = c.first_entry; e; e = e->next) out.push_back(e->Payload() ? e->Payload()->title : "?");
  return out;
}

class SortTest : public CollectionTest {
 protected:
  // Fills a collection with documents of (Subject, Cat, Sub) in this order.
  void Fill(NuvexCollection& c, const std::vector<std::vector<const char*>>& rows) {
    for (const auto& r : rows) {
      nsf::NOTEHANDLE note = 0;
      nsf::NoteCreate(db_[0], &note);
      // A null cell leaves the item off the note entirely, which is not the same as an empty item;
      // the tests for missing titles and categories depend on this.
      if (r[0]) nsf::ItemSetText(note, "Subject", r[0]);
      if (r.size() > 1 && r[1]) nsf::ItemSetText(note, "Cat", r[1]);
      if (r.size() > 2 && r[2]) nsf::ItemSetText(note, "Sub", r[2]);
      // The note has to be saved before AddDoc, which is given only a database name and a
      // universal id and must find the document there.
      nsf::NoteUpdate(note, 0);
      plat::UNIVERSALNOTEID unid{};
      nsf::NoteUnidGet(note, &unid);
      nsf::NoteClose(note);
      ASSERT_EQ(c.AddDoc("", kNames[0], plat::UnidToText(unid).c_str()), 1);
    }
  }
};

TEST_F(SortTest, TitleSortRows) {
  struct Row {
    const char* options;
    std::vector<std::string> expected;
  };
  // The order matters as much as the values: "Alpha" comes before "alpha" to show that ties keep
  // the fill order, and "10" comes before "9" so that text order (10, 9) can be told from numeric
  // order (9, 10), where the texts that are no numbers come first in fill order.
  const std::vector<std::vector<const char*>> docs = {{"beta"}, {"Alpha"}, {"10"}, {"9"}, {"alpha"}, {"Gamma"}};
  const Row rows[] = {
      {"", {"10", "9", "Alpha", "alpha", "beta", "Gamma"}},                       // ascending, without case
      {"Sort=Yes", {"10", "9", "Alpha", "alpha", "beta", "Gamma"}},
      {"Sort=No", {"beta", "Alpha", "10", "9", "alpha", "Gamma"}},                  // order left
      {"TitleSort=descending", {"Gamma", "beta", "Alpha", "alpha", "9", "10"}},     // equal ones keep order
      {"TitleSort='case insensitive'", {"10", "9", "Alpha", "Gamma", "alpha", "beta"}},  // "case" anywhere
      {"TitleSort=known", {"beta", "Alpha", "10", "9", "alpha", "Gamma"}},           // "no" inside a word
      {"TitleSort=numeric", {"beta", "Alpha", "alpha", "Gamma", "9", "10"}},
  };
  for (const auto& r : rows) {
    // A fresh collection per row makes each sort start from the fill order; otherwise the ties and
    // the rows that leave the order alone would depend on the row before.
    NuvexCollection c(session_.get());
    Fill(c, docs);
    EXPECT_EQ(c.SortCollection("Subject", "", "", r.options), 1) << r.options;
    EXPECT_EQ(Titles(c), r.expected) << r.options;
    // The duplicate index follows the new order.
    EXPECT_EQ(c.ExistsInCollection(c.last_entry->link.note), c.last_entry);
  }
  NuvexCollection empty(session_.get());
  // The two calls report in opposite ways: SetTitleAndCats gives 0 for success and an error code
  // here, while SortCollection gives 1 for success and 0 when there is nothing to sort.
  EXPECT_EQ(empty.SetTitleAndCats("Subject", "", "", ""), plat::ERR_NOT_FOUND);
  EXPECT_EQ(empty.SortCollection("Subject", "", "", ""), 0);
}

TEST_F(SortTest, TitleSourcesAndConversion) {
  NuvexCollection c(session_.get());
  Fill(c, {{"first"}, {nullptr}, {"a & b"}});
  // Item "Title" then "Subject" then "Document %d" with AllowBlanks=No.
  nsf::NOTEHANDLE note = 0;
  // Entries follow the order of adding, so the second one is the document without a Subject;
  // link.note holds its universal id.
  ASSERT_EQ(nsf::NoteOpenByUnid(db_[0], c.first_entry->next->link.note, 0, &note), NOERROR);
  nsf::ItemSetText(note, "Title", "from title");
  nsf::NoteUpdate(note, 0);
  nsf::NoteClose(note);
  // No document has an item "Missing", so the fallbacks decide: the second document takes the
  // Title just saved, the others their Subject. The ampersand is stored escaped, as "&amp;".
  EXPECT_EQ(c.SetTitleAndCats("Missing", "", "", "AllowBlanks=No"), 0);
  EXPECT_EQ(Titles(c), (std::vector<std::string>{"first", "from title", "a &amp; b"}));
  EXPECT_EQ(c.SetTitleAndCats("Missing", "", "", ""), 0);  // blanks allowed: empty
  EXPECT_EQ(Titles(c), (std::vector<std::string>{"", "", ""}));
  // A title argument that is given wins over Title= in the options, even when it yields nothing;
  // "first" comes from the Subject fallback.
  EXPECT_EQ(c.SetTitleAndCats("Nothing", "", "", "AllowBlanks=No Title=ignored"), 0);
  EXPECT_EQ(Titles(c)[0], "first");
  // A formula's result counts even when empty (no fallbacks); Title= when the argument is missing.
  EXPECT_EQ(c.SetTitleAndCats("@Text(\"\")", "", "", "AllowBlanks=No"), 0);
  EXPECT_EQ(Titles(c), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(c.SetTitleAndCats(nullptr, "", "", "Title='@UpperCase(Subject) + \"!\"'"), 0);
  EXPECT_EQ(Titles(c)[0], "FIRST!");
  // A numeric result is turned into text: 2 + 3 gives "5".
  EXPECT_EQ(c.SetTitleAndCats("@Sum(2;3)", "", "", ""), 0);
  EXPECT_EQ(Titles(c)[0], "5");
  // A list result becomes one title, its elements joined with ";".
  EXPECT_EQ(c.SetTitleAndCats("@Explode(\"x y\")", "", "", ""), 0);
  EXPECT_EQ(Titles(c)[0], "x;y");
  // 80 characters are stored as 62; an entity across the 62nd character goes whole.
  auto xs = [](int n, const char* tail) { return "\"" + std::string(static_cast<std::size_t>(n), 'x') + tail + "\""; };
  EXPECT_EQ(c.SetTitleAndCats(xs(80, "").c_str(), "", "", ""), 0);
  EXPECT_EQ(Titles(c)[0], std::string(62, 'x'));
  // The escaped text would be 59 + 5 = 64 characters, so a cut at 62 would fall inside "&amp;";
  // the entity is dropped and 59 characters remain.
  EXPECT_EQ(c.SetTitleAndCats(xs(59, "&").c_str(), "", "", ""), 0);
  EXPECT_EQ(Titles(c)[0], std::string(59, 'x'));
  // Here 57 + 5 = 62 fits exactly, so the entity stays.
  EXPECT_EQ(c.SetTitleAndCats(xs(57, "&").c_str(), "", "", ""), 0);
  EXPECT_EQ(Titles(c)[0], std::string(57, 'x') + "&amp;");
  // Formula messages.
  messages_.clear();
  EXPECT_NE(c.SetTitleAndCats("@Left(", "", "", ""), 0);
  EXPECT_TRUE(Said("ZALTO: Title formula '@Left(' failed to compile."));
  EXPECT_NE(c.SetTitleAndCats("Subject", "@Left(", "", ""), 0);
  EXPECT_TRUE(Said("ZALTO: Category formula '@Left(' failed to compile."));
  // The first category formula has to compile here, so that the message can only be about the
  // second.
  EXPECT_NE(c.SetTitleAndCats("Subject", "@Text(1)", "(((", ""), 0);
  EXPECT_TRUE(Said("ZALTO: Category 2 formula '(((' failed to compile."));
  EXPECT_EQ(c.SortCollection("@Left(", "", "", ""), 0);
}

TEST_F(SortTest, CategoriesSortAndUncategorisedEntriesStay) {
  NuvexCollection c(session_.get());
  // Without regard to case there are two groups: a/A with d5 (1) and d2 (10), then b/B with d1
  // (2), d6 (3) and d4 (9). d3 and d0 get no Cat item at all.
  Fill(c, {{"d1", "b", "2"}, {"d2", "A", "10"}, {"d3", nullptr}, {"d4", "b", "9"}, {"d5", "a", "1"}, {"d0", nullptr},
           {"d6", "B", "3"}});
  EXPECT_EQ(c.SortCollection("Subject", "Cat", "Sub", "Cat2Sort=num"), 1);
  // The uncategorised entries stay after the categories, in title order.
  // Equal Category1 texts (A and a; b and B) go by Category2 numerically.
  EXPECT_EQ(Titles(c), (std::vector<std::string>{"d5", "d2", "d1", "d6", "d4", "d0", "d3"}));
  // The count covers the seven documents only; the categories hang on their own chain from
  // first_category.
  EXPECT_EQ(c.count, 7u);
  int categories = 0;
  for (auto* k = c.first_category; k; k = k->next) ++categories;
  // One category for each distinct pair of Cat and Sub: b/2, A/10, b/9, a/1 and B/3. The two
  // uncategorised documents add none.
  EXPECT_EQ(categories, 5);
  // Sorted again: the categories are made anew, none doubled, nothing lost.
  EXPECT_EQ(c.SortCollection("Subject", "Cat", "Sub", "Cat2Sort=num"), 1);
  EXPECT_EQ(Titles(c), (std::vector<std::string>{"d5", "d2", "d1", "d6", "d4", "d0", "d3"}));

  NuvexCollection cased(session_.get());
  Fill(cased, {{"x", "b"}, {"y", "B"}, {"z", "a"}, {"w", "A"}});
  EXPECT_EQ(cased.SortCollection("Subject", "Cat", "", "Cat1Sort=case"), 1);
  EXPECT_EQ(Titles(cased), (std::vector<std::string>{"w", "y", "z", "x"}));  // upper case first

  NuvexCollection numeric(session_.get());
  // Numeric order puts the text that is no number first, then 9, then 12; plain text order would
  // give 12, 9, x instead.
  Fill(numeric, {{"p", "12"}, {"q", "9"}, {"r", "x"}});
  EXPECT_EQ(numeric.SortCollection("Subject", "Cat", "", "Cat1Sort=num"), 1);
  EXPECT_EQ(Titles(numeric), (std::vector<std::string>{"r", "q", "p"}));
  // Titles within a category sort too; a second sort keeps the list whole.
  EXPECT_EQ(numeric.SortCollection("Subject", "Cat", "", "Cat1Sort=num TitleSort=desc"), 1);
  // Every category holds a single document, so the title order has nothing to rearrange.
  EXPECT_EQ(Titles(numeric), (std::vector<std::string>{"r", "q", "p"}));
  EXPECT_EQ(numeric.count, 3u);
}

TEST_F(SortTest, ViewColumnsAndItemList) {
  // The totals, icon, response and hidden columns are there to be left out: of the nine columns
  // passed to View, five come back. The formulas in its last list belong to the columns by
  // position.
  auto total = Column("Amount", "Total");
  total.flags2 = 0x0004;  // a totals code
  auto icon = Column("Icon", "", view::kColIcon);
  auto response = Column("Reply", "", view::kColResponse);
  auto hidden = Column("Secret", "", view::kColHidden);
  auto constant = Column("Konst", "");
  constant.constant = "fixed";
  View(0, "Cols; Two", "SELECT @All",
       {Column("Subject", "Main subject", view::kColSorted), Column("$5", ""), icon, response, hidden, total,
        Column("Price", "Price (EUR)"), constant, Column("Plain", "")},
       {"", "Amount = 1", "", "", "", "", "Price * 2", "", ""});
  std::uint8_t area[16];
  // Filled with a non-zero pattern so that the zero found in area[0] must have been written by the
  // call.
  std::memset(area, 0xAB, sizeof area);
  view_column_info* cols = ReadViewColumns(session_.get(), db_[0], "Cols; Two", area, 1);
  ASSERT_NE(cols, nullptr);
  EXPECT_EQ(area[0], 0);
  std::vector<std::string> names;
  for (auto* c = cols; c; c = c->next) names.push_back(c->item_name);
  EXPECT_EQ(names, (std::vector<std::string>{"Subject", "$5", "Price", "Konst", "Plain"}));
  EXPECT_STREQ(cols->next->formula, "Amount = 1");
  EXPECT_STREQ(cols->next->next->next->constant, "fixed");
  // The caller owns the chain and hands it back with the session it was read with.
  FreeViewColumns(session_.get(), cols);

  char out[2040];
  EXPECT_EQ(BuildViewColumnItemList(session_.get(), db_[0], "Cols; Two", out, sizeof out, 0), 0);
  // A column without a formula gives its bare item name, even with a title. A formula gets "=" and
  // a label: the title made into a name ("Price (EUR)" becomes Price_EUR), or Column2 from the
  // position when there is no title. "Amount = 1" contains a "=" itself and is wrapped in @Do. A
  // constant appears in quotes.
  EXPECT_STREQ(out, "Subject,@Do(Amount = 1)=Column2,Price * 2=Price_EUR,\"fixed\",Plain");
  EXPECT_EQ(BuildViewColumnItemList(session_.get(), db_[0], "Cols; Two", out, sizeof out, 1), 0);
  EXPECT_STREQ(out, "Subject,Price * 2=Price_EUR,\"fixed\",Plain");
  // A ';' tried as ',': the view is named "A, B".
  View(0, "A, B", "SELECT @All", {Column("Name", "Full name")}, {"Name"});
  EXPECT_EQ(BuildViewColumnItemList(session_.get(), db_[0], "A; B", out, sizeof out, 0), 0);
  EXPECT_STREQ(out, "Name=Full_name");
  // The old text proves that the next call clears the buffer. "Name=Full_name" needs only 15
  // bytes, so it is the size of 31 that is refused, not the length of the text.
  strcpy(out, "junk");
  EXPECT_EQ(BuildViewColumnItemList(session_.get(), db_[0], "A; B", out, 31, 0), 0);
  EXPECT_STREQ(out, "");
  // A missing view also returns 0; only the empty text and the message tell it from success.
  EXPECT_EQ(BuildViewColumnItemList(session_.get(), db_[0], "Nope", out, sizeof out, 0), 0);
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(Said("Quorvel: Unable to find specified view 'Nope' in database."));
  // A damaged "$ViewFormat" (version 2) gives none with its message.
  nsf::NOTEID id = View(0, "Damaged", "SELECT @All", {Column("X")});
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteOpen(db_[0], id, 0, &note), NOERROR);
  nsf::ItemRef ref;
  std::span<const std::uint8_t> value;
  ASSERT_EQ(nsf::ItemFind(note, "$ViewFormat", &ref), NOERROR);
  ASSERT_EQ(nsf::ItemValue(note, ref.id, &value), NOERROR);
  // The first two bytes are skipped because ItemAppend takes the type as an argument of its own.
  // The span only views the item's data, so the bytes are copied before ItemDelete.
  std::vector<std::uint8_t> bytes(value.begin() + 2, value.end());
  bytes[0] = 2;
  nsf::ItemDelete(note, "$ViewFormat");
  ASSERT_EQ(nsf::ItemAppend(note, 0, "$ViewFormat", 5, bytes), NOERROR);
  ASSERT_EQ(nsf::NoteUpdate(note, nsf::NOTE_UPDATE_FORCE), NOERROR);
  // ReadViewColumns gets the database and the view name, not this note, so the change must be
  // saved by now.
  nsf::NoteClose(note);
  EXPECT_EQ(ReadViewColumns(session_.get(), db_[0], "Damaged", area, 1), nullptr);
  EXPECT_TRUE(Said("Quorvel: View format incompatible."));
}

TEST_F(SortTest, IdTableFromViewKeepsAtMost16350) {
  // More documents than the limit, with subjects that sort in the order of saving, so entry i of
  // the list must be docs[i].
  const auto docs = SaveNumbered(2, 20000);
  SubjectView(2, "Big");
  std::uint32_t table = 0;
  ASSERT_EQ(BuildIDTableFromView(session_.get(), db_[2], "Big", nullptr, nullptr, &table, 1), 0);
  const auto list = ViewNoteIDList(session_.get());
  ASSERT_EQ(list.size(), 16350u);
  EXPECT_EQ(list[0], docs[0].id);
  EXPECT_EQ(list[16349], docs[16349].id);
  EXPECT_EQ(plat::IdEntries(table), 16350u);
  plat::IdDestroyTable(table);
  // Destroying the table leaves the view open in the session for the next build.
  EXPECT_NE(session_->globals->cached_view, 0);
  // A second fill frees the list its reader left behind (checked under the sanitizers).
  ASSERT_EQ(BuildIDTableFromView(session_.get(), db_[2], "Big", "Doc 00005", nullptr, &table, 1), 0);
  EXPECT_EQ(ViewNoteIDList(session_.get()).size(), 1u);
  EXPECT_EQ(plat::IdEntries(table), 1u);
  plat::IdDestroyTable(table);
  ReleaseViewNoteIDList(session_.get());
  EXPECT_TRUE(ViewNoteIDList(session_.get()).empty());
}

TEST_F(SortTest, IdTableFromViewReusesOnlyTheSameView) {
  const auto docs = SaveNumbered(0, 6);
  SubjectView(0, "Subjects");
  View(0, "By category", "SELECT @All", {Column("Category", "", view::kColSorted)});
  std::uint32_t table = 0;
  ASSERT_EQ(BuildIDTableFromView(session_.get(), db_[0], "Subjects", "Doc 00002", nullptr, &table, 0), 0);
  EXPECT_EQ(plat::IdEntries(table), 1u);
  plat::IdDestroyTable(table);
  const auto cached = session_->globals->cached_view;
  ASSERT_EQ(BuildIDTableFromView(session_.get(), db_[0], "Subjects", "Doc 00003", nullptr, &table, 0), 0);
  EXPECT_EQ(session_->globals->cached_view, cached);  // reused
  // Numbering starts at 1, so "Doc 00003" is docs[2]; this shows that reusing the view still
  // applies the new key.
  EXPECT_TRUE(plat::IdIsPresent(table, docs[2].id));
  plat::IdDestroyTable(table);
  // Another view with a key is looked up, not answered from the cached one.
  ASSERT_EQ(BuildIDTableFromView(session_.get(), db_[0], "By category", "Odd", nullptr, &table, 0), 0);
  EXPECT_EQ(plat::IdEntries(table), 3u);
  plat::IdDestroyTable(table);
  // Thread, formula, a key that matches nothing, a missing view.
  ASSERT_EQ(BuildIDTableFromView(session_.get(), db_[0], "SELECT Category = \"Even\"", nullptr, nullptr, &table, 1), 0);
  EXPECT_EQ(plat::IdEntries(table), 3u);
  EXPECT_EQ(ViewNoteIDList(session_.get()).size(), 3u);
  plat::IdDestroyTable(table);
  // A key without a match is no error: the call succeeds with an empty table, which still has to
  // be destroyed.
  ASSERT_EQ(BuildIDTableFromView(session_.get(), db_[0], "Subjects", "zzz", nullptr, &table, 0), 0);
  EXPECT_EQ(plat::IdEntries(table), 0u);
  plat::IdDestroyTable(table);
  EXPECT_NE(BuildIDTableFromView(session_.get(), db_[0], "Nope", nullptr, nullptr, &table, 0), 0);
  EXPECT_TRUE(Said("Quorvel: View 'Nope' not found"));
  CloseCachedView(session_.get());
  EXPECT_EQ(session_->globals->cached_view, 0);
}

TEST_F(SortTest, NoteIdListsArePerSession) {
  SaveNumbered(0, 4);
  SubjectView(0, "Subjects");
  LSXLsiSession other;
  std::uint32_t a = 0, b = 0;
  ASSERT_EQ(BuildIDTableFromView(session_.get(), db_[0], "Subjects", nullptr, nullptr, &a, 1), 0);
  // Both builds run before either list is read, so a list shared between sessions would show the
  // same size for both instead of 4 and 2.
  ASSERT_EQ(BuildIDTableFromView(&other, db_[0], "SELECT Category = \"Odd\"", nullptr, nullptr, &b, 1), 0);
  EXPECT_EQ(ViewNoteIDList(session_.get()).size(), 4u);
  EXPECT_EQ(ViewNoteIDList(&other).size(), 2u);
  plat::IdDestroyTable(a);
  plat::IdDestroyTable(b);
}

}  // namespace
}  // namespace colltest
