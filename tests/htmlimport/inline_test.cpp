// Inline elements and the body on a real database: passthru spans, round-trip tab keyboard runs,
// abbreviation popups, nested font elements and the page colour items of the body.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_fixture.h"
#include "platform/nsf/item.h"

namespace {

using qvimport::ImportDb;
using qvimport::Record;

class Inline : public ImportDb {
 protected:
  int Count(std::uint16_t signature) {
    int n = 0;
    for (const Record& r : Stored()) n += r.signature == signature;
    return n;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const Record& r : Stored())
      if (r.signature == 0xFF85 && r.raw.size() > 8) out.emplace_back(r.raw.begin() + 8, r.raw.end());
    return out;
  }
};

TEST_F(Inline, PassthruTabsAndPopups) {
  ASSERT_EQ(Append(3, "<p>a<span class='NotesPassthruHTML'>b<span class='NotesPassthruHTML'>c</span>d</span>e</p>"), 0);
  EXPECT_EQ(Count(0xFFCC), 1);
  EXPECT_EQ(Count(0xFFCD), 1);

  NewNote();
  const char* tabs = "<p>a<kbd class='NotesTab'>x</kbd><kbd class='NotesTab'>x</kbd><kbd class='NotesTab'>x</kbd>b</p>";
  ASSERT_EQ(Append(3, tabs, "SupportRoundtrip=Yes"), 0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"a", "\t\t\t", "b"}));
  NewNote();
  ASSERT_EQ(Append(3, tabs), 0);  // without round trip: the kbd texts as they are
  EXPECT_EQ(Texts(), (std::vector<std::string>{"a", "x", "x", "x", "b"}));

  NewNote();
  ASSERT_EQ(Append(3, "<p><abbr>HTML</abbr> <acronym title='Hyper&nbsp;Text'>HT</acronym></p>"), 0);
  EXPECT_EQ(Count(174), 1);  // one popup, closed once; the abbr without title opens none
}

TEST_F(Inline, NestedFontElementsRestoreTheOuterFont) {
  ASSERT_EQ(Append(3, "<p><font size='5' color='red'>a<font size='1' color='blue'>b</font>c</font>d</p>"), 0);
  std::vector<int> sizes;
  for (const Record& r : Stored())
    if (r.signature == 0xFF85 && r.raw.size() > 8) sizes.push_back(r.raw[7]);
  EXPECT_EQ(sizes, (std::vector<int>{18, 8, 18, 10}));
}

TEST_F(Inline, BodyPageColour) {
  ASSERT_EQ(Append(3, "<html><body bgcolor='#ff0000'><p>a</p></body></html>"), 0);
  plat::nsf::ItemRef ref;
  EXPECT_EQ(plat::nsf::ItemFind(note_, "$PaperColorEx", &ref), plat::NOERROR);
  EXPECT_EQ(plat::nsf::ItemFind(note_, "$PaperColor", &ref), plat::NOERROR);
  NewNote();
  ASSERT_EQ(Append(3, "<html><body bgcolor='transparent'><p>a</p></body></html>"), 0);
  EXPECT_NE(plat::nsf::ItemFind(note_, "$PaperColor", &ref), plat::NOERROR);
  EXPECT_NE(plat::nsf::ItemFind(note_, "$PaperColorEx", &ref), plat::NOERROR);
}

}  // namespace
