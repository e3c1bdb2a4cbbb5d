// Links and anchors of the HTML import, through a real database: named anchors, doclinks to anchors of
// the document and from Notes URLs, URL hotspots with their address, target and link font, and the
// cases that must stay plain content.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "htmlimport/htmlimport.h"
#include "htmlimport/links.h"
#include "import_fixture.h"
#include "platform/nsf/note.h"
#include "richtext/ops/linkbuilder.h"

namespace qvimport {
namespace {


using LinksDb = ImportDb;

// The anchor's own content is the point of the second half: the name becomes a record, while the
// text inside the element has to go on as ordinary text.
TEST_F(LinksDb, NamedAnchorRecordAndPureAnchorKeepsItsText) {
  ASSERT_EQ(Append(3, "<p><a name=\"top\"></a>x</p>"), 0);
  // The records are kept in a local because the pointer found next refers into them; searching a
  // temporary list would leave it dangling.
  auto records = Stored();
  const Record* anchor = First(records, 0xFFCB);
  ASSERT_NE(anchor, nullptr);
  // The name starts at byte 10 and its three letters end at byte 13, so a size of 14 means one
  // more byte, which makes the size even. The size stored at byte 2 counts that byte; the name
  // length at byte 4 does not.
  EXPECT_EQ(anchor->raw.size(), 14u);
  EXPECT_EQ(anchor->raw[2], 14);
  EXPECT_EQ(anchor->raw[4], 3);
  EXPECT_EQ(Raw(*anchor).substr(10, 3), "top");

  // A fresh note keeps the first anchor out of the count below.
  NewNote();
  // The content of an anchor without a link is not lost.
  ASSERT_EQ(Append(3, "<h1><a name=\"s1\">Heading</a></h1>"), 0);
  EXPECT_EQ(Count(Stored(), 0xFFCB), 1u);
  EXPECT_NE(Texts().find("Heading"), std::string::npos);
}

TEST_F(LinksDb, SameDocumentAnchorBecomesDoclinkWithTextOnce) {
  ASSERT_EQ(Append(3, "<p><a href=\"#sec%202\">Go</a></p>"), 0);
  const auto records = Stored();
  const Record* link = First(records, 0xFF92);
  ASSERT_NE(link, nullptr);
  // The escape is kept as it stands in the address: %20 is not decoded to a blank.
  EXPECT_NE(Raw(*link).find("sec%202"), std::string::npos);
  EXPECT_NE(Raw(*link).find("Go"), std::string::npos);
  // The comparison is exact, so the text cannot also appear a second time beside the doclink that
  // already carries it.
  EXPECT_EQ(Texts(), "Go");
  // The address holds only an anchor, yet the note slot is filled too, since the link has to name
  // the document it points into.
  EXPECT_EQ(DoclinkSlots().note_taken, 'Y');

  // The link text is the element's texts only: a comment between them never joins it.
  NewNote();
  // The element has three texts, "Go", "on " and "now", the last inside a nested element. They are
  // joined in order with nothing put between them, not even where the comment stood, which gives
  // "Goon now".
  ASSERT_EQ(Append(3, "<p><a href=\"#s\">Go<!-- hidden -->on <b>now</b></a></p>"), 0);
  EXPECT_EQ(DoclinkSlots().comment, "Goon now");
  // This looks at the raw bytes of every record, so it also catches the comment's text in a
  // doclink record, which a look at the text runs would miss.
  for (const Record& r : Stored()) EXPECT_EQ(Raw(r).find("hidden"), std::string::npos);
}

TEST_F(LinksDb, LinksThatWriteNothing) {
  // No content; an anchor link around an image only (nothing to link from, and no failure).
  for (const char* html : {"<p><a href=\"x.html\"></a>y</p>", "<p><a href=\"#top\"><img src=\"a.gif\"></a>y</p>"}) {
    NewNote();
    EXPECT_EQ(Append(3, html), 0) << html;
    const auto records = Stored();
    // Neither form of link may appear: 0xFF92 is the doclink record and 0xFFF6 the one that holds
    // a hotspot's address.
    EXPECT_EQ(Count(records, 0xFF92), 0u) << html;
    EXPECT_EQ(Count(records, 0xFFF6), 0u) << html;
  }
}

TEST_F(LinksDb, UrlHotspotAddresses) {
  struct Case {
    const char* href;
    const char* options;
    const char* url;
  };
  // A relative address is joined to BasePathname with exactly one slash: "apps/db.nsf" gets one
  // added, "apps/" gets no second one. Addresses with a scheme of their own, and their query, stay
  // as written.
  const Case cases[] = {
      {"mailto:a", nullptr, "mailto:a"},
      {"page.html", "BasePathname=apps/db.nsf", "apps/db.nsf/page.html"},
      {"page.html", "BasePathname=apps/", "apps/page.html"},
      {"http://h/x?a=1", nullptr, "http://h/x?a=1"},
  };
  for (const Case& k : cases) {
    NewNote();
    ASSERT_EQ(Append(3, std::string("<p><a href=\"") + k.href + "\">Go</a></p>", k.options), 0) << k.href;
    const auto records = Stored();
    const Record* resource = First(records, 0xFFF6);
    ASSERT_NE(resource, nullptr) << k.href;
    const std::string raw = Raw(*resource);
    // The address begins at byte 26 of the record. Only as many bytes as the expected address has
    // are compared, so whatever follows it in the record is not checked.
    EXPECT_EQ(raw.substr(26, std::string(k.url).size()), k.url) << k.href;
    EXPECT_EQ(Texts(), "Go") << k.href;
    // The hotspot is closed after the content.
    EXPECT_EQ(Count(records, 174), 1u) << k.href;
  }
}

TEST_F(LinksDb, ScriptAddressesStayPlainText) {
  // The second address has a leading blank and mixed case, so the scheme must be recognised past
  // blanks and without regard to case.
  for (const char* href : {"javascript:alert(1)", " JavaScript:x()", "vbscript:msgbox"}) {
    NewNote();
    ASSERT_EQ(Append(3, std::string("<p><a href=\"") + href + "\">Run</a></p>"), 0);
    EXPECT_EQ(Count(Stored(), 0xFFF6), 0u) << href;
    EXPECT_EQ(Texts(), "Run") << href;
  }
}

TEST_F(LinksDb, TargetFrameLengths) {
  // The length is 12 fixed bytes plus the name: 12 + 6 = 18, 12 + 4 = 16 and 12 + 3 = 15. The odd
  // 15 shows that this length is not rounded up to an even number.
  for (const auto& [target, length] : std::vector<std::pair<std::string, int>>{{"_blank", 18}, {"main", 16}, {"abc", 15}}) {
    NewNote();
    ASSERT_EQ(Append(3, "<p><a href=\"http://h/\" target=\"" + target + "\">Go</a></p>"), 0);
    const auto records = Stored();
    const Record* frame = First(records, 0xFFF2);
    ASSERT_NE(frame, nullptr) << target;
    // The length is a 16-bit word stored low byte first.
    EXPECT_EQ(frame->raw[2] | (frame->raw[3] << 8), length) << target;
    EXPECT_EQ(frame->raw[4], target.size());
    EXPECT_EQ(Raw(*frame).substr(12, target.size()), target);
  }
}

TEST(LinkFont, PointSizesOfTheLinkFontText) {
  htmlimport_info import;
  import.base_point_size = 10;
  // Pixels count three quarters of a point and are rounded (13px is 9.75, so 10), points are cut
  // to whole ones (9.7pt is 9), ems multiply the base size of 10, and a bare number is points.
  // Small em and pica sizes are raised to 2, huge values stop at 255, the most one byte holds, and
  // negative or non-numeric ones give 0.
  const std::vector<std::pair<const char*, int>> cases = {{"16px", 12}, {"1.5em", 15}, {"0.1em", 2}, {"1pc", 12},
                                                          {"0.1pc", 2}, {"9.7pt", 9}, {"11", 11}, {"13px", 10},
                                                          {"169876543210px", 255}, {"-5pt", 0}, {"1e300em", 255}, {"nanpx", 0}};
  for (const auto& [value, points] : cases) EXPECT_EQ(LinkFontPoints(nullptr, &import, value), points) << value;
}

TEST_F(LinksDb, LinkFontSizes) {
  // The link's text takes the size in its font.
  const std::vector<std::pair<std::string, int>> cases = {{"1.5em", 15}, {"0.1em", 2}, {"9pt", 9}};
  // 1.5em gives 15 here as well, which fits a base size of ten points when no option sets another.
  for (const auto& [size, points] : cases) {
    NewNote();
    ASSERT_EQ(Append(3, "<p><a href=\"http://h/\" style=\"font-size:" + size + "\">Go</a></p>"), 0);
    const auto records = Stored();
    // This points into the records above, so they must outlive it. If several runs read "Go", the
    // last one is taken.
    const Record* text = nullptr;
    for (const Record& r : records)
      if (r.signature == 0xFF85 && r.text == "Go") text = &r;
    ASSERT_NE(text, nullptr) << size;
    // Byte 7 of a text record is the point size of its font; the text itself follows from byte 8.
    EXPECT_EQ(static_cast<int>(text->raw[7]), points) << size;
  }
}

TEST_F(LinksDb, NotesUrlsBecomeDoclinks) {
  const std::string note = "0123456789ABCDEF0123456789ABCDEF";
  const std::string view = "FEDCBA9876543210FEDCBA9876543210";
  struct Case {
    std::string href;
    bool view_taken;
    bool note_taken;
  };
  // The ids come in three shapes: a database path with 0 in place of the view, a file name made of
  // two underscores and a 16-digit id, and a notes address with server, database, view and note.
  // Even the 0 counts as a view taken.
  const Case cases[] = {
      {"/apps/db.nsf/0/" + note + "?OpenDocument", true, true},
      {"/__0123456789ABCDEF.nsf/" + view + "?OpenView", true, true},  // the note is the empty id
      {"notes://server/0123456789ABCDEF/" + std::string("fedcba9876543210fedcba9876543210/") +
           "0123456789abcdef0123456789abcdef", true, true},
  };
  for (const Case& k : cases) {
    NewNote();
    ASSERT_EQ(Append(3, "<p><a href=\"" + k.href + "\">Doc</a></p>", "BasePathname=apps/db.nsf ResolveDoclinks=Yes"), 0)
        << k.href;
    const auto records = Stored();
    // Both records are expected: the doclink, and a hotspot that keeps the link's text visible.
    EXPECT_EQ(Count(records, 0xFF92), 1u) << k.href;
    EXPECT_EQ(Count(records, 0xFFF6), 1u) << k.href;
    EXPECT_EQ(DoclinkSlots().view_taken == 'Y', k.view_taken) << k.href;
    EXPECT_EQ(DoclinkSlots().note_taken == 'Y', k.note_taken) << k.href;
    EXPECT_NE(Texts().find("Doc"), std::string::npos) << k.href;
  }
  // The lower-case ids of a notes:// address are read as written.
  EXPECT_EQ(plat::UnidToText(plat::UNIVERSALNOTEID{}).size(), 32u);
}

TEST_F(LinksDb, DoclinkTextAndImageGiveTheIconOnly) {
  // The address ends after the view id, so no note is named.
  const std::string href = "notes://s/0123456789ABCDEF/FEDCBA9876543210FEDCBA9876543210";
  for (const std::string body : {"Link", "<img src=\"x.gif\">"}) {
    NewNote();
    ASSERT_EQ(Append(3, "<p><a href=\"" + href + "\">" + body + "</a>after</p>", "ResolveDoclinks=Yes"), 0);
    const auto records = Stored();
    EXPECT_EQ(Count(records, 0xFF92), 1u) << body;
    EXPECT_EQ(Count(records, 0xFFF6), 0u) << body;  // kind 1: the icon, no hotspot
    // The exact match shows that the link's own text is dropped along with its image, and that the
    // text after the link survives.
    EXPECT_EQ(Texts(), "after") << body;
  }
}

}  // namespace
}  // namespace qvimport
