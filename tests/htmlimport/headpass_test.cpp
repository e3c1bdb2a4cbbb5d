// The head pass on a real database: style elements by type, linked style sheets read beside the HTML
// (and never from outside its folder), the title and meta items.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "htmlimport/htmlimport.h"
#include "htmlimport/linkedsheet.h"
#include "import_fixture.h"
#include "platform/nsf/item.h"
#include "render/cssrules.h"

namespace {

namespace fs = std::filesystem;
using qvimport::ImportDb;
using qvimport::Record;

class HeadPass : public ImportDb {
 protected:
  // The attribute byte of the stored text record "X".
  int AttribOfX() {
    for (const Record& r : Stored())
      if (r.signature == 0xFF85 && std::string(r.raw.begin() + 8, r.raw.end()) == "X") return r.raw[5];
    ADD_FAILURE() << "no text X";
    return -1;
  }
  std::string ItemText(const char* name) {
    std::string text;
    plat::nsf::ItemGetText(note_, name, &text);
    return text;
  }
  void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
};

TEST_F(HeadPass, StyleElementsByType) {
  const struct {
    const char* type;
    int bold;
  } rows[] = {{"", 1}, {" type='text/css'", 1}, {" type='TEXT/CSS'", 1}, {" type='text/javascript'", 0}};
  for (const auto& row : rows) {
    NewNote();
    ASSERT_EQ(Append(3, std::string("<html><head><style") + row.type + ">span{font-weight:bold}</style></head>"
                     "<body><p><span>X</span></p></body></html>"),
              0);
    EXPECT_EQ(AttribOfX() & 1, row.bold) << row.type;
  }
}

TEST_F(HeadPass, LinkedSheetsBesideTheHtmlOnly) {
  const fs::path root = fs::absolute("headpass_sheets");
  fs::remove_all(root);
  Write(root / "a/b/c/s.css", "/* a comment */\np { color: red }\nspan {\n\tfont-weight: bold }\n");
  Write(root / "outside.css", "span { font-style: italic }\n");
  const struct {
    const char* href;
    int attrib;
  } rows[] = {
      {"s.css", 1},                      // beside the HTML
      {"../../../outside.css", 0},       // escapes the HTML's folder: not read
      {"/etc/passwd", 0},                // absolute outside the data directory: not read
      {"http://example.com/s.css", 0},   // remote: never fetched
      {"missing.css", 0},
  };
  for (const auto& row : rows) {
    NewNote();
    Write(root / "a/b/c/page.html", std::string("<html><head><link rel='stylesheet' href='") + row.href +
                                        "'></head><body><p><span>X</span></p></body></html>");
    Append(1, (root / "a/b/c/page.html").string());
    EXPECT_EQ(AttribOfX(), row.attrib) << row.href;
  }
  // A link that is not a style sheet is not read.
  NewNote();
  Write(root / "a/b/c/page.html", "<html><head><link rel='icon' href='s.css'></head><body><p><span>X</span></p></body></html>");
  EXPECT_EQ(Append(1, (root / "a/b/c/page.html").string()), 0);
  EXPECT_EQ(AttribOfX(), 0);
  fs::remove_all(root);
}

TEST_F(HeadPass, PackagePiecesEndAtABrace) {
  // Sheet text as a package holds it: CR LF lines, a comment, and more than 2,048 characters so that it
  // is cut into pieces; every rule arrives whole.
  htmlimport_info import;
  std::string sheet = "/* header } */\r\n";
  for (int i = 0; i < 200; ++i) sheet += ".c" + std::to_string(i) + " {\r\n\tcolor: red;\r\n}\r\n";
  EXPECT_EQ(FeedPackageSheet(&import, sheet), 0);
  ASSERT_NE(import.style_rules, nullptr);
  int rules = 0;
  for (CssRule* r = import.style_rules->RulesByClass; r; r = r->Next) ++rules;
  EXPECT_EQ(rules, 200);
  CssRuleList::Delete(import.style_rules);
}

TEST_F(HeadPass, TitleAndMetaItems) {
  ASSERT_EQ(Append(3, "<html><head><title>My page</title><meta name='Keywords' content='a'>"
                      "<meta name='Keywords' content='b'><meta name='Keywords' content='a'></head>"
                      "<body><p>x</p></body></html>",
                   "TitleField=Subject StoreMetaData=Yes"),
            0);
  EXPECT_EQ(ItemText("Subject"), "My page");
  EXPECT_EQ(plat::nsf::ItemGetTextListCount(note_, "Keywords"), 2);  // the first content kept, no duplicate

  NewNote();
  ASSERT_EQ(Append(3, "<html><head><title>" + std::string(2000, 't') + "</title><meta name='K' content='a'></head>"
                      "<body><p>x</p></body></html>",
                   "TitleField=Subject StoreMetaData=No"),
            0);
  EXPECT_EQ(ItemText("Subject").size(), 1024u);
  EXPECT_EQ(plat::nsf::ItemGetTextListCount(note_, "K"), 0);

  NewNote();
  ASSERT_EQ(Append(3, "<html><head><title></title></head><body><p>x</p></body></html>", "TitleField=Subject"), 0);
  plat::nsf::ItemRef ref;
  EXPECT_EQ(plat::nsf::ItemFind(note_, "Subject", &ref), plat::NOERROR);
  EXPECT_EQ(ItemText("Subject"), "");
}

}  // namespace
