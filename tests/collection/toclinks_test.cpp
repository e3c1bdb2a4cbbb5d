// The rows of the collection export's tables of contents are real links, also for documents without a
// title, and titles and category texts show as the documents hold them: python's HTML parser reads each
// page back and lists its anchors with their texts, and no text of the page may hold markup of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "collection/collection_fixture.h"
#include "support/required_tool.h"

namespace colltest {
namespace {

namespace fs = std::filesystem;

constexpr char kAnchors[] = R"PY(
import html.parser, sys
class P(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.href, self.rows, self.text = None, [], []
    def handle_starttag(self, tag, attrs):
        if tag == 'a': self.href, self.label = dict(attrs).get('href'), ''
    def handle_endtag(self, tag):
        if tag == 'a' and self.href is not None:
            self.rows.append(self.label + ' -> ' + self.href)
            self.href = None
    def handle_data(self, d):
        self.text.append(d)
        if self.href is not None: self.label += d
p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read()); p.close()
text = ''.join(p.text)
print('\n'.join(p.rows))
if '<a' in text or '</a' in text: print('MARKUP IN TEXT')
)PY";

constexpr char kTitle[] = "A & B <c> \"d\"";

class TocLinksTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    out_ = ini_.File("out");
    fs::create_directories(out_);
    std::ofstream(ini_.File("anchors.py")) << kAnchors;
  }
  // The anchors of a page as "label -> href" lines, read by python.
  std::string Anchors(const std::string& page) {
    const std::string result = ini_.File("anchors.txt");
    const std::string command = "python3 '" + ini_.File("anchors.py") + "' '" + page + "' >'" + result + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << page;
    std::ifstream in(result);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string out_;
};

// Titles are empty unless the export asks for them: each row then names its document by its "Title"
// item, else its "Subject" item, else "Document" and the row number.
TEST_F(TocLinksTest, UntitledDocumentsAreListedAsLinksByTheirOwnNames) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  const Doc subject = Save(0, {{"Form", "Memo"}, {"Subject", "Quarterly <report>"}});
  const Doc titled = Save(0, {{"Form", "Memo"}, {"Title", "Titled"}, {"Subject", "not this"}});
  const Doc bare = Save(0, {{"Form", "Memo"}});
  NuvexCollection c(session_.get());
  for (const Doc& d : {subject, titled, bare}) ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  ASSERT_EQ(c.ExportToHTML("c:\\out\\r.html", "HTML", "Capsule='2' IncludeTOC='Yes'", 0), 1);
  const std::string rows = Anchors(out_ + "/r.html");
  EXPECT_EQ(rows, "Quarterly <report> -> r_" + subject.Text() + ".html\n" +  //
                      "Titled -> r_" + titled.Text() + ".html\n" +          //
                      "Document 3 -> r_" + bare.Text() + ".html\n")
      << rows;
}

// The category pages list their documents the same way; an entry added by AddLinked keeps its "Link: ".
TEST_F(TocLinksTest, CategoryPageRowsOfUntitledDocumentsAreLinks) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  const Doc a = Save(0, {{"Form", "Memo"}, {"C1", "Fruit"}, {"Subject", "Apple"}});
  const Doc b = Save(0, {{"Form", "Memo"}, {"C1", "Fruit"}});
  NuvexCollection c(session_.get());
  for (const Doc& d : {a, b}) ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  ASSERT_EQ(c.SetTitleAndCats("", "C1", "", ""), 0);
  ASSERT_NE(c.first_category, nullptr);
  c.first_entry->Payload()->linked_from = c.first_entry->next;  // the first as if AddLinked had added it
  ASSERT_EQ(c.ExportToHTML("c:\\out\\r.html", "HTML", "Capsule='2' IncludeTOC='Yes'", 0), 1);
  const std::string rows = Anchors(out_ + "/r_toc1.html");
  EXPECT_EQ(rows, "Document 1 -> r_" + b.Text() + ".html\n" + "Link: Apple -> r_" + a.Text() + ".html\n") << rows;
  EXPECT_EQ(Anchors(out_ + "/r.html"), "Fruit -> r_toc1.html\n");
}

// The single contents lists each document by its computed title; a Charset= that keeps titles plain
// gives the same page.
TEST_F(TocLinksTest, SingleContentsShowsTheTitleAsWritten) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  const Doc d = Save(0, {{"Form", "Memo"}, {"Subject", kTitle}});
  for (const char* extra : {"", " Charset='UTF-8'"}) {
    NuvexCollection c(session_.get());
    ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
    const std::string options = std::string("Capsule='2' IncludeTOC='Yes' Title='Subject'") + extra;
    ASSERT_EQ(c.ExportToHTML("c:\\out\\r.html", "HTML", options.c_str(), 0), 1) << extra;
    EXPECT_EQ(Anchors(out_ + "/r.html"), std::string(kTitle) + " -> r_" + d.Text() + ".html\n") << extra;
  }
}

// Category pages: the page lists the document by its title, the master contents links the category by
// its text.
TEST_F(TocLinksTest, CategoryPagesShowTitlesAndCategoriesAsWritten) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  const Doc d = Save(0, {{"Form", "Memo"}, {"Subject", kTitle}, {"C1", kTitle}});
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  ASSERT_EQ(c.ExportToHTML("c:\\out\\r.html", "HTML", "Capsule='2' IncludeTOC='Yes' Title='Subject' Category1='C1'", 0),
            1);
  EXPECT_EQ(Anchors(out_ + "/r_toc1.html"), std::string(kTitle) + " -> r_" + d.Text() + ".html\n");
  EXPECT_EQ(Anchors(out_ + "/r.html"), std::string(kTitle) + " -> r_toc1.html\n");
}

}  // namespace
}  // namespace colltest
