// View designs from a sample JSON object on a real database: the stored columns (titles, sorting,
// categories, widths, number format, alignment, fonts), the form selection with a hostile form name, the
// refusal of member names that are no item names, and a second run on an existing view; the selection
// checked through the collection the view gives.
#include <gtest/gtest.h>

#include <cJSON.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/log.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/view/collection.h"
#include "platform/view/design.h"
#include "session/jsonworkers.h"
#include "session/lsxsessi.h"
#include "support/temp_env.h"

namespace nsf = plat::nsf;
namespace view = plat::view;

namespace {

class ViewJson : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(nsf::DbCreate("v.nsf", "V"), plat::NOERROR);
    ASSERT_EQ(nsf::DbOpen("v.nsf", &db_), plat::NOERROR);
  }
  void TearDown() override {
    nsf::DbClose(db_);
  }
  std::uint16_t Create(const char* name, const char* json, const char* properties = "") {
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> tree(cJSON_Parse(json), cJSON_Delete);
    EXPECT_NE(tree, nullptr) << json;
    return CreateViewFromJSON(&session_, db_, name, tree.get(), properties);
  }
  // The stored design of the view, read back by name.
  view::ViewDesignInfo Design(const char* name) {
    view::ViewDesignInfo info;
    nsf::NOTEID id = 0;
    EXPECT_EQ(view::ViewFind(db_, name, &id), plat::NOERROR) << name;
    if (id) {
      EXPECT_EQ(view::ViewDesignRead(db_, id, &info), plat::NOERROR);
    }
    return info;
  }
  nsf::NOTEID Document(const char* form) {
    nsf::NOTEHANDLE note = 0;
    nsf::NoteCreate(db_, &note);
    nsf::ItemSetText(note, "Form", form);
    nsf::NoteUpdate(note, 0);
    nsf::NOTEID id = 0;
    nsf::NoteIdGet(note, &id);
    nsf::NoteClose(note);
    return id;
  }
  std::vector<nsf::NOTEID> Selected(const char* name) {
    nsf::NOTEID id = 0;
    EXPECT_EQ(view::ViewFind(db_, name, &id), plat::NOERROR);
    view::HCOLLECTION h = 0;
    std::vector<nsf::NOTEID> ids;
    EXPECT_EQ(view::CollectionOpen(db_, id, &h), plat::NOERROR);
    if (h) {
      view::CollectionDocumentIds(h, &ids);
      view::CollectionClose(h);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  qvtest::TempNotesIni ini_;
  LSXLsiSession session_;
  nsf::DBHANDLE db_ = 0;
};

TEST_F(ViewJson, ColumnsFromTheSample) {
  ASSERT_EQ(Create("People", R"({"list":[{"firstName":"Al","age":30,"active":true,"@unid":"x","addr":{"a":1},
                     "none":null,"tags":["a"]},{"other":1}]})",
                   "ChildOf=list"),
            0);
  const view::ViewDesignInfo info = Design("People");
  EXPECT_EQ(info.title, "People");
  const view::ViewFormat& f = info.format;
  EXPECT_EQ(f.table_flags, 0x001A);
  EXPECT_TRUE(f.has_format2);
  EXPECT_EQ(f.background_colour, 1);
  EXPECT_EQ(f.header_lines, 0);
  EXPECT_EQ(f.title_font, 0x0A000101u);  // face 1, bold, 10 points
  EXPECT_EQ(f.totals_font, 0x0A000001u);
  ASSERT_EQ(f.columns.size(), 4u);
  struct Want {
    const char* item;
    const char* title;
    bool sorted;
    std::uint16_t data_type;
    std::uint16_t flags2;
  } want[] = {{"firstName", "First Name", true, view::kDataText, 0},
              {"age", "Age", false, view::kDataNumber, 0},
              {"active", "Active", false, view::kDataText, 0x0082},
              {"tags", "Tags", false, view::kDataText, 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    const view::ViewColumn& c = f.columns[i];
    EXPECT_EQ(c.item_name, want[i].item);
    EXPECT_EQ(c.title, want[i].title);
    EXPECT_EQ(c.sorted(), want[i].sorted) << i;
    EXPECT_FALSE(c.categorized());
    EXPECT_EQ(c.data_type, want[i].data_type) << i;
    EXPECT_EQ(c.flags2, want[i].flags2) << i;
    EXPECT_EQ(c.display_width, i == 0 ? 80 : 64) << i;  // "First Name": 10 characters of 8
    EXPECT_EQ(c.font_id, 0x0A000001u);
    EXPECT_EQ(c.list_separator, 0x3004);
  }
  EXPECT_EQ(f.columns[1].number_digits, 2);
  EXPECT_EQ(f.columns[1].number_attributes, view::kNumberPunctuated);
}

TEST_F(ViewJson, KeyCategoriesWidthsAndFonts) {
  ASSERT_EQ(Create("Cats", R"({"name":"a text of twenty chars","Kind":"k","__c":1})",
                   "Key=kind Cats=1 Font=12"),
            0);
  view::ViewFormat f = Design("Cats").format;
  ASSERT_EQ(f.columns.size(), 3u);
  EXPECT_FALSE(f.columns[0].sorted());
  EXPECT_EQ(f.columns[0].display_width, 22 * 8);  // the sample text is longer than the title
  EXPECT_TRUE(f.columns[1].categorized());
  EXPECT_EQ(f.columns[1].title, "");
  EXPECT_EQ(f.columns[1].display_width, 4);
  EXPECT_EQ(f.columns[0].font_id >> 24, 12u);
  EXPECT_EQ(f.title_font >> 24, 12u);

  // Six columns and a title over 14 characters: two header lines, widths capped at 112.
  ASSERT_EQ(Create("Wide", R"({"aVeryLongMemberName":"x","b":"a sample value well over fourteen characters",
                     "c":1,"d":2,"e":3,"f":4})"),
            0);
  f = Design("Wide").format;
  EXPECT_EQ(f.header_lines, 2);
  EXPECT_EQ(f.columns[0].display_width, 112);
  EXPECT_EQ(f.columns[1].display_width, 112);
  EXPECT_EQ(f.columns[2].display_width, 64);
}

// The form name is a formula string: quotes and backslashes in it select documents of exactly that
// form, and nothing of it runs as formula code.
TEST_F(ViewJson, FormSelectionIsAStringLiteral) {
  const nsf::NOTEID memo = Document("Memo");
  const nsf::NOTEID odd = Document(R"(Me"mo\)");
  Document("Other");
  ASSERT_EQ(Create("Memos", R"({"Subject":"s"})", "Form=Memo"), 0);
  EXPECT_EQ(Selected("Memos"), std::vector<nsf::NOTEID>{memo});
  ASSERT_EQ(Create("Odd", R"({"Subject":"s"})", R"(Form='Me"mo\')"), 0);
  EXPECT_EQ(Selected("Odd"), std::vector<nsf::NOTEID>{odd});
  ASSERT_EQ(Create("Hostile", R"({"Subject":"s"})", R"(Form='x" : "Memo')"), 0);
  EXPECT_TRUE(Selected("Hostile").empty());
  // Without "Form=" every document.
  ASSERT_EQ(Create("All", R"({"Subject":"s"})"), 0);
  EXPECT_EQ(Selected("All").size(), 3u);
}

TEST_F(ViewJson, RefusalsAndAnExistingView) {
  for (const char* json : {R"({"a":1,"b + 1":2})", R"({"@x":1,"a;b":2})", R"j({"f(x)":1})j", R"({"a b":1})"}) {
    EXPECT_EQ(Create("Refused", json), 257) << json;
    nsf::NOTEID id = 0;
    EXPECT_NE(view::ViewFind(db_, "Refused", &id), plat::NOERROR) << json;
  }
  // Names of items as the JSON import writes them are taken: "$", "_", "." and letters beyond ASCII.
  EXPECT_EQ(Create("Plain", R"({"$Ref":1,"a_b.c":2,"Größe":3,"":4})"), 0);
  const view::ViewFormat f = Design("Plain").format;
  ASSERT_EQ(f.columns.size(), 4u);
  EXPECT_EQ(f.columns[3].item_name, "Item4");

  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> empty(cJSON_CreateObject(), cJSON_Delete);
  EXPECT_EQ(CreateViewFromJSON(&session_, db_, "", empty.get(), ""), 257);
  EXPECT_EQ(CreateViewFromJSON(&session_, db_, "X", nullptr, ""), 257);

  plat::ScopedLogCapture log;
  EXPECT_EQ(Create("Plain", R"({"other":1})"), 0);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0], "View 'Plain' already exists. To overwrite, delete existing view first.");
  EXPECT_EQ(Design("Plain").format.columns.size(), 4u);
}

}  // namespace
