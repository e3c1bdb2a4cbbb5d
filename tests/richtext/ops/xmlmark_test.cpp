// Ops 2419 and 89 through the page generator: a chunk renders exactly its targets, in order, in one
// page; "DesignToHTML=" turns the chunk's records into passthru HTML in place, or flags its paragraph
// definitions and keeps them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "platform/nsf/item.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace {

using enginetest::Bytes;
using enginetest::Cell;
using enginetest::FieldRecord;
using enginetest::HotspotBegin;
using enginetest::HotspotEnd;
using enginetest::Paragraph;
using enginetest::PabDef;
using enginetest::PabRef;
using enginetest::TableBegin;
using enginetest::TableEnd;
using enginetest::Text;

std::vector<Bytes> Mixed() {
  return {PabDef(1), PabRef(1), Text("before"), Paragraph(),
          TableBegin(), Cell(0, 0), Text("cell one"), Cell(0, 1), Text("cell two"), TableEnd(), Paragraph(),
          Text("between"), Paragraph(),
          HotspotBegin(11), Text("hot text"), HotspotEnd(), Paragraph(),
          Text("middle"), Paragraph(),
          HotspotBegin(12), Text("section text"), HotspotEnd(), Paragraph(),
          Text("field:"), FieldRecord("Topic"), Paragraph(),
          Text("after")};
}

class XmlMark : public enginetest::EngineDb {
 protected:
  std::string Page(NuvexRTChunk* chunk, const char* options = "", const char* sub = "") {
    char* text = chunk->GenerateHTML(sub, "HTML", options, 0);
    std::string page = text ? text : "";
    if (text) PoolFree(session_.get(), __LINE__, "test", text);
    return page;
  }
  static std::string PageBody(const std::string& page) {
    const std::size_t open = page.find("<body>");
    const std::size_t close = page.rfind("</body>");
    if (open == std::string::npos || close == std::string::npos || close < open) return page;
    return page.substr(open + 6, close - open - 6);
  }
};

// Every 0xFF85 text of a stored body, in order, and whether a passthru range (0xFFCC ... 0xFFCD) holds it.
struct StoredText {
  std::string text;
  bool passthru;
};
std::vector<StoredText> Texts(const Bytes& body) {
  std::vector<StoredText> texts;
  bool passthru = false;
  for (std::size_t at = 0; at + 2 <= body.size();) {
    std::uint16_t sig = body[at];
    std::size_t length = body[at + 1];
    if (body[at + 1] == 0xFF) {
      sig = plat::cd::LoadU16(body.data() + at);
      length = plat::cd::LoadU16(body.data() + at + 2);
    }
    if (length < 2 || at + length > body.size()) break;
    if (sig == 0xFFCC) passthru = true;
    if (sig == 0xFFCD) passthru = false;
    if (sig == 0xFF85 && length > 8) texts.push_back({std::string(reinterpret_cast<const char*>(body.data() + at + 8), length - 8), passthru});
    at += length + (length & 1);
  }
  return texts;
}

TEST_F(XmlMark, ATargetRendersOnlyItsOwnRecords) {
  plat::nsf::ItemSetText(note_, "Topic", "field value");
  NuvexRTItem* item = Body(Mixed());
  const std::vector<std::string> all = {"before", "cell one", "cell two", "between", "hot text",
                                        "middle", "section text", "field:", "field value", "after"};
  // The field shows the value of the note it is rendered with.
  session_->globals->render_note = note_;
  struct Row {
    const char* definition;
    std::vector<std::string> inside;  // in page order
  };
  // A target renders its own text and nothing outside it: a table its cells, a hotspot and a section
  // their runs, a field its value.
  const Row rows[] = {
      {"Everything", {"before", "cell one", "cell two", "between", "hot text", "middle", "section text", "field:",
                      "field value", "after"}},
      {"Table 1", {"cell one", "cell two"}},
      {"Hotspot 1", {"hot text"}},
      {"Section 1", {"section text"}},
      {"Field 1", {"field value"}},
      // Text runs count inside tables, hotspots and sections too, and render there as text.
      {"Text 3", {"cell two"}},
      {"Text 1,4", {"before", "between"}},
      {"Text 6-7", {"middle", "section text"}},
      {"Text 5,9", {"hot text", "after"}},
      {"Table 2", {}},
  };
  for (const Row& row : rows) {
    NuvexRTChunk* chunk = Chunk(item, row.definition);
    const std::string page = Page(chunk);
    EXPECT_EQ(chunk->last_notes_status, 0) << row.definition;
    // One page: one frame, closed once.
    EXPECT_EQ(page.find("<body>"), page.rfind("<body>")) << row.definition << page;
    EXPECT_EQ(page.find("</html>"), page.size() - 7) << row.definition << page;
    const std::string body = PageBody(page);
    std::size_t at = 0;
    for (const std::string& text : row.inside) {
      const std::size_t found = body.find(text, at);
      EXPECT_NE(found, std::string::npos) << row.definition << ": " << text << " in " << body;
      if (found != std::string::npos) at = found + text.size();
    }
    for (const std::string& text : all) {
      if (std::find(row.inside.begin(), row.inside.end(), text) != row.inside.end()) continue;
      EXPECT_EQ(body.find(text), std::string::npos) << row.definition << ": " << text << " in " << body;
    }
  }
}

TEST_F(XmlMark, DesignToHtmlYesTurnsTheTargetIntoPassthruHtmlInPlace) {
  NuvexRTItem* item = Body({PabDef(1), PabRef(1), Text("before"), Paragraph(), Text("target"), Paragraph(),
                            Text("after")});
  NuvexRTChunk* chunk = Chunk(item, "Text 2");
  item->CacheRecords = 0;
  Page(chunk, "DesignToHTML=Yes");
  EXPECT_EQ(chunk->last_notes_status, 0);
  // The note holds the new body: the target's record gone, its page in its place as passthru HTML.
  const std::vector<StoredText> texts = Texts(Stored());
  std::vector<std::string> plain;
  std::string html;
  for (const StoredText& t : texts) {
    if (t.passthru) html += t.text;
    else plain.push_back(t.text);
  }
  EXPECT_EQ(plain, (std::vector<std::string>{"before", "after"}));
  EXPECT_NE(html.find("target"), std::string::npos) << html;
  EXPECT_EQ(html.find("before"), std::string::npos) << html;
  EXPECT_EQ(html.find("after"), std::string::npos) << html;
  // The passthru range stands between the two kept texts.
  std::size_t before = 0, passthru = 0, after = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].text == "before" && !texts[i].passthru) before = i + 1;
    if (texts[i].passthru && !passthru) passthru = i + 1;
    if (texts[i].text == "after" && !texts[i].passthru) after = i + 1;
  }
  EXPECT_LT(before, passthru);
  EXPECT_LT(passthru, after);
}

TEST_F(XmlMark, DesignToHtmlOtherValueKeepsTheRecordsAndFlagsTheirDefinitions) {
  NuvexRTItem* item = Body({PabDef(1), PabRef(1), Text("before"), Paragraph(), TableBegin(), Cell(0, 0),
                            PabDef(2), PabRef(2), Text("cell"), TableEnd(), Paragraph(), Text("after")});
  NuvexRTChunk* chunk = Chunk(item, "Table 1");
  item->CacheRecords = 0;
  Page(chunk, "DesignToHTML=Flag");
  EXPECT_EQ(chunk->last_notes_status, 0);
  const Bytes stored = Stored();
  // Both definitions stay; only the one inside the table has bit 0x0001 of its second flags word.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> definitions;  // id, flags2
  for (std::size_t at = 0; at + 4 <= stored.size();) {
    const bool word = stored[at + 1] == 0xFF;
    const std::uint16_t sig = word ? plat::cd::LoadU16(stored.data() + at) : stored[at];
    const std::size_t length = word ? plat::cd::LoadU16(stored.data() + at + 2) : stored[at + 1];
    if (length < 2 || at + length > stored.size()) break;
    if (sig == 0xFF82 && length >= 70)
      definitions.emplace_back(plat::cd::LoadU16(stored.data() + at + 4), plat::cd::LoadU16(stored.data() + at + 68));
    at += length + (length & 1);
  }
  ASSERT_GE(definitions.size(), 2u);
  EXPECT_EQ(definitions[0].first, 1);
  EXPECT_EQ(definitions[0].second & 1, 0);
  EXPECT_EQ(definitions[1].first, 2);
  EXPECT_EQ(definitions[1].second & 1, 1);
  std::vector<std::string> plain;
  for (const StoredText& t : Texts(stored))
    if (!t.passthru) plain.push_back(t.text);
  EXPECT_EQ(plain, (std::vector<std::string>{"before", "cell", "after"}));
}

// A field rendered with "DesignToHTML=" neither Yes nor No: the chunk's records stay, and the page that
// goes back into the body as passthru HTML holds the field group's own records, copied unchanged between
// the page's opening and closing text, with no value written for it.
TEST_F(XmlMark, DesignToHtmlOtherValueCopiesAFieldGroupIntoThePage) {
  plat::nsf::ItemSetText(note_, "Topic", "field value");
  session_->globals->render_note = note_;
  const Bytes field = FieldRecord("Topic");
  NuvexRTItem* item = Body({PabDef(1), PabRef(1), Text("before"), Paragraph(), Text("field:"), field,
                            Paragraph(), Text("after")});
  NuvexRTChunk* chunk = Chunk(item, "Field 1");
  item->CacheRecords = 0;
  Page(chunk, "DesignToHTML=Flag");
  EXPECT_EQ(chunk->last_notes_status, 0);
  const Bytes stored = Stored();
  std::vector<std::size_t> copies;
  for (auto at = std::search(stored.begin(), stored.end(), field.begin(), field.end()); at != stored.end();
       at = std::search(at + 1, stored.end(), field.begin(), field.end()))
    copies.push_back(static_cast<std::size_t>(at - stored.begin()));
  const auto offset = [&](const std::string& text) {
    const auto at = std::search(stored.begin(), stored.end(), text.begin(), text.end());
    return static_cast<std::size_t>(at - stored.begin());
  };
  const std::size_t field_text = offset("field:"), body_open = offset("<body"), page_end = offset("</body></html>"),
                    after = offset("after");
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_LT(field_text, copies[0]);  // the kept original
  EXPECT_LT(copies[0], body_open);
  EXPECT_LT(body_open, copies[1]);  // the copy inside the page
  EXPECT_LT(copies[1], page_end);
  EXPECT_LT(page_end, after);
  EXPECT_EQ(offset("field value"), stored.size());
}

}  // namespace
