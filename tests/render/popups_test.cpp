// Popups, computed text and actions on real pages: the popup's colours, style and title, computed text
// from real compiled formulas, action anchors with their event attributes, and the disabled-script note;
// pages read back by python's html.parser and checked by xmllint and tidy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "construct_records.h"
#include "page_fixture.h"
#include "platform/formula/formula.h"
#include "render/popups.h"

namespace {

using constructtest::EndRecord;
using constructtest::Hotspot;
using constructtest::V4;
using qvtest::CdRecords;

constexpr char kPlain[] = "LocalDominoSymbols=No ";

std::string Compile(const std::string& text) {
  std::vector<std::uint8_t> compiled;
  EXPECT_EQ(plat::FormulaCompileBytes(text, &compiled, nullptr), plat::NOERROR) << text;
  return std::string(compiled.begin(), compiled.end());
}

// Event record: event type, action type (3 LotusScript, 4 JavaScript), script length; then the script
// in blob parts of at most `part` bytes.
void Event(CdRecords& r, std::uint16_t event, std::uint16_t action, const std::string& script, std::size_t part = 1000) {
  r.Record(0xFFF9, 16);
  r.U16(8, event).U16(10, action).U32(12, static_cast<std::uint32_t>(script.size()));
  for (std::size_t at = 0; at < script.size(); at += part) {
    const std::string piece = script.substr(at, part);
    r.Record(0xFFDC, static_cast<std::uint32_t>(18 + piece.size()));
    r.U16(6, static_cast<std::uint16_t>(piece.size())).Chars(18, piece);
  }
}

class PopupTest : public rendertest::PageTest {
 protected:
  std::string Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return std::to_string(n);
  }
};

// A popup: "abbr" with the popup text as its title (line ends as one "&#13;&#10;" each), the grey or
// yellow colour by the flags, no style with "StandardFontTags="; the hotspot's text inside.
TEST_F(PopupTest, PopupElement) {
  struct Row {
    const char* what;
    std::uint32_t flags;
    std::string type, options;
    std::vector<std::string> present, absent;
  };
  const Row rows[] = {
      // HTML 4.01 has no bgcolor on abbr: the style alone colours it (the attribute only with font tags).
      {"grey html", 0, "HTML", "",
       {"<abbr title=", "style=\"text-decoration: none;border:1px solid black;\">"}, {"ffff00", "bgcolor"}},
      {"highlighted html", 0x100000, "HTML", "",
       {"<abbr title=", "style=\"text-decoration: none;background-color:#ffff00;\">"}, {"c0c0c0", "bgcolor"}},
      {"no border", 0x8, "HTML", "", {"<abbr title=", "style=\"text-decoration: none;\">"}, {"bgcolor", "border:"}},
      {"font tags", 0, "HTML", "StandardFontTags=Yes", {"<abbr bgcolor=\"#c0c0c0\" title="}, {"text-decoration: none"}},
      {"xhtml", 0, "XHTML 1.0", "", {"<abbr title=", "border:1px solid black;\">"}, {"bgcolor"}},
  };
  const std::string popup = "line \"one\"\r\nline <two>\nthree";
  for (const Row& row : rows) {
    CdRecords r;
    r.PabDefinition(1).PabReference(1).Text("before ");
    Hotspot(r, 0xFFA9, 1, row.flags, popup);
    r.Text("hover me");
    EndRecord(r, 170);
    r.Text(" after");
    const std::string page = Render(r, row.type, kPlain + row.options);
    const std::string body = Body(page);
    for (const auto& p : row.present) EXPECT_NE(body.find(p), std::string::npos) << row.what << " " << p << "\n" << body;
    for (const auto& a : row.absent) EXPECT_EQ(body.find(a), std::string::npos) << row.what << " " << a << "\n" << body;
    EXPECT_EQ(Count(body, "&#13;&#10;"), "2") << row.what << body;
    EXPECT_NE(body.find("title=\"line &quot;one&quot;&#13;&#10;line &lt;two&gt;&#13;&#10;three\""), std::string::npos)
        << row.what << body;
    std::string elements;
    std::string text = ReadBack(page, &elements);
    for (std::size_t at = text.find("\xC2\xA0"); at != std::string::npos; at = text.find("\xC2\xA0", at))
      text.replace(at, 2, " ");
    EXPECT_NE(text.find("before hover me after"), std::string::npos) << row.what << text;
    EXPECT_NE(elements.find("abbr("), std::string::npos) << row.what << elements;
    if (row.type == "XHTML 1.0") Check(page, row.what);
  }
}

// Computed text: the formula's value takes the place of the hotspot's first text run ("%g" for a
// number, ";" between list entries); without a text run before a table cell it is written plainly; a
// formula that gives nothing leaves the run's text.
TEST_F(PopupTest, ComputedText) {
  struct Row {
    const char* what;
    std::string formula, expected;
  };
  const Row rows[] = {
      {"number", "2.5 * 3", "[7.5]"},
      {"large number", "1e21", "[1e+21]"},
      {"text list", "\"a\" : \"b<\" : \"c\"", "[a;b&lt;;c]"},
      {"empty", "\"\"", "[placeholder]"},
  };
  for (const Row& row : rows) {
    CdRecords r;
    r.PabDefinition(1).PabReference(1).Text("[");
    Hotspot(r, 0xFFA9, 1, 0x40010, Compile(row.formula));
    r.Text("placeholder");
    EndRecord(r, 170);
    r.Text("]");
    const std::string page = Render(r, "XHTML 1.0", kPlain);
    const std::string text = ReadBack(page);
    std::string squeezed;
    for (char ch : text)
      if (ch != '\n') squeezed += ch;
    std::string expected = row.expected;
    if (expected.find("&lt;") != std::string::npos) expected.replace(expected.find("&lt;"), 4, "<");
    EXPECT_NE(squeezed.find(expected), std::string::npos) << row.what << "\n" << squeezed << "\n" << Body(page);
    Check(page, row.what);
  }
}

// Actions: one anchor holds the JavaScript events, each attribute named by its event type (15 "Header",
// 0 and unknown types "OnClick"; lower case in XHTML) and ending in "return false;"; scripts split over
// blob parts are joined; LotusScript events write nothing.
TEST_F(PopupTest, ActionEvents) {
  struct Event_ {
    std::uint16_t event, action;
    std::string script;
  };
  struct Row {
    const char* what;
    std::vector<Event_> events;
    std::string type;
    std::string expected;  // "" when no anchor is written
  };
  const Row rows[] = {
      {"type 15 html", {{15, 4, "go()"}}, "HTML", "<a href=\"\" Header=\"go(); return false;\">"},
      {"type 0 html", {{0, 4, "go();"}}, "HTML", "<a href=\"\" OnClick=\"go();return false;\">"},
      {"type 99 xhtml", {{99, 4, "go()"}}, "XHTML 1.0", "<a href=\"\" onclick=\"go(); return false;\">"},
      {"two events", {{1, 4, "a()"}, {5, 4, "b();"}}, "XHTML 1.0",
       "<a href=\"\" onclick=\"a(); return false;\" onmouseover=\"b();return false;\">"},
      {"repeated type", {{1, 4, "a()"}, {1, 4, "b()"}}, "XHTML 1.0", "<a href=\"\" onclick=\"a(); return false;\">"},
      {"quotes and line ends", {{1, 4, "x = \"a\"\r\ny = '<b>'"}}, "XHTML 1.0",
       "onclick=\"x = &quot;a&quot;y = '&lt;b&gt;'; return false;\">"},
      {"split script", {{1, 4, std::string(2500, 'z') + ";"}}, "XHTML 1.0", std::string(2500, 'z') + ";return false;\">"},
      {"lotusscript only", {{1, 3, "Print 1"}}, "XHTML 1.0", ""},
  };
  for (const Row& row : rows) {
    CdRecords r;
    r.PabDefinition(1).PabReference(1);
    V4(r, 2, 0x200000);
    for (const auto& e : row.events) Event(r, e.event, e.action, e.script);
    r.Text("action label");
    EndRecord(r, 174);
    const std::string page = Render(r, row.type, kPlain);
    const std::string body = Body(page);
    if (row.expected.empty()) {
      EXPECT_EQ(body.find("<a "), std::string::npos) << row.what << body;
    } else {
      EXPECT_NE(body.find(row.expected), std::string::npos) << row.what << "\n" << body;
      EXPECT_EQ(Count(body, "<a "), "1") << row.what << body;
    }
    std::string elements;
    EXPECT_NE(ReadBack(page, &elements).find("action label"), std::string::npos) << row.what;
    EXPECT_EQ(elements.find("b("), std::string::npos) << row.what << elements;
    if (row.type == "XHTML 1.0") Check(page, row.what);
  }
}

// Under "VarnLinks=Yes" an action writes no anchor but the note after its label, one word per script
// event; the note never outgrows its 132 bytes and leaves out whole words only.
TEST_F(PopupTest, DisabledScriptNote) {
  struct Row {
    const char* what;
    std::uint32_t flags;
    int javascript, lotusscript;
    std::string note;
  };
  const Row rows[] = {
      {"lotusscript flag", 0x100, 0, 0, " (disabled LotusScript script)"},
      {"events", 0x200000, 1, 1, " (disabled JavaScript LotusScript script)"},
      {"many events", 0x200000, 40, 0, ""},
  };
  for (const Row& row : rows) {
    CdRecords r;
    r.PabDefinition(1).PabReference(1);
    V4(r, 2, row.flags);
    for (int i = 0; i < row.javascript; ++i) Event(r, 1, 4, "a()");
    for (int i = 0; i < row.lotusscript; ++i) Event(r, 1, 3, "Print 1");
    r.Text("label");
    EndRecord(r, 174);
    const std::string page = Render(r, "XHTML 1.0", std::string(kPlain) + "VarnLinks=Yes ");
    const std::string text = ReadBack(page);
    EXPECT_EQ(Body(page).find("<a "), std::string::npos) << row.what << Body(page);
    const std::size_t at = text.find("label (disabled ");
    ASSERT_NE(at, std::string::npos) << row.what << text;
    const std::size_t end = text.find("script)", at);
    ASSERT_NE(end, std::string::npos) << row.what << text;
    const std::string note = text.substr(at + 5, end + 7 - at - 5);
    if (!row.note.empty()) {
      EXPECT_EQ(note, row.note) << row.what;
    }
    EXPECT_LE(note.size(), 131u) << row.what;
    // Whole words only: " (disabled " then "JavaScript " repeated, then "script)".
    std::string words = note.substr(11, note.size() - 11 - 7);
    while (words.rfind("JavaScript ", 0) == 0) words.erase(0, 11);
    while (words.rfind("LotusScript ", 0) == 0) words.erase(0, 12);
    EXPECT_EQ(words, "") << row.what << note;
    Check(page, row.what);
  }
}

TEST(HotspotEventNames, Table) {
  EXPECT_STREQ(HotspotEventName(1, false), "OnClick");
  EXPECT_STREQ(HotspotEventName(15, false), "Header");
  EXPECT_STREQ(HotspotEventName(21, false), "OnSelect");
  EXPECT_STREQ(HotspotEventName(0, false), "OnClick");
  EXPECT_STREQ(HotspotEventName(22, true), "onclick");
  EXPECT_STREQ(HotspotEventName(2, true), "ondblclick");
}

}  // namespace
