// Titles and category texts of a collection reach the contents pages as the documents hold them: python's
// HTML parser reads each page back and must find the very text, markup characters and quotes included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "collection/collection_fixture.h"
#include "support/required_tool.h"

namespace colltest {
namespace {

namespace fs = std::filesystem;

// The anchors of a page, one "label -> href" line each, with the character references resolved.
constexpr char kAnchors[] = R"PY(
import html.parser, sys
class P(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.href, self.rows = None, []
    def handle_starttag(self, tag, attrs):
        if tag == 'a': self.href, self.label = dict(attrs).get('href'), ''
    def handle_endtag(self, tag):
        if tag == 'a' and self.href is not None:
            self.rows.append(self.label + ' -> ' + self.href)
            self.href = None
    def handle_data(self, d):
        if self.href is not None: self.label += d
p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read()); p.close()
print('\n'.join(p.rows))
)PY";

constexpr char kTitle[] = "A & B <c> \"d\"";

class TitleEscapeTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    out_ = ini_.File("out");
    fs::create_directories(out_);
    std::ofstream(ini_.File("anchors.py")) << kAnchors;
  }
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

// The single contents lists each document by its computed title; a Charset= that keeps titles plain
// gives the same page.
TEST_F(TitleEscapeTest, SingleContentsShowsTheTitleAsWritten) {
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
TEST_F(TitleEscapeTest, CategoryPagesShowTitlesAndCategoriesAsWritten) {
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
