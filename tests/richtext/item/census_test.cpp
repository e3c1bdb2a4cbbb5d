// Content census on a real database: element search by selector, the feature counters and their
// filter, the rendering census's once flag, and EPUB entries from text and formula records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "platform/formula/formula.h"
#include "platform/nsf/item.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/census.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/rtfixture.h"

namespace nsf = plat::nsf;
using plat::cd::StoreU16;
using plat::cd::StoreU32;
using rtfix::Bytes;

namespace {

Bytes Hotspot(std::uint16_t type, std::uint32_t flags = 0) {
  Bytes r = rtfix::WordRecord(0xFFA9, 12, 0);
  StoreU16(r.data() + 4, type);
  StoreU32(r.data() + 6, flags);
  return r;
}

// A computed-text resource record: kind 3, 19 at offset 10, run C holding the text or formula.
Bytes ComputedText(const Bytes& run_c, bool formula) {
  Bytes r(26 + 8, 0);
  StoreU16(r.data(), 0xFF5A);
  StoreU32(r.data() + 4, formula ? 1 : 0);
  StoreU16(r.data() + 8, 3);
  StoreU16(r.data() + 10, 19);
  StoreU16(r.data() + 12, static_cast<std::uint16_t>(run_c.size()));
  r.insert(r.end(), run_c.begin(), run_c.end());
  StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  return r;
}
Bytes TextRun(const std::string& text) { return Bytes(text.begin(), text.end()); }

class CensusTest : public rtfix::RichTextDb {
 protected:
  NuvexRTItem* Item(const char* name) {
    auto* item = new NuvexRTItem(session_.get());  // the session deletes it
    EXPECT_EQ(item->ConnectBackend(note_, name, 0), plat::NOERROR);
    return item;
  }
};

TEST_F(CensusTest, FindElementBySelector) {
  AppendItem("Body", rtfix::Records({rtfix::TextRecord("x"), Hotspot(12), Hotspot(3)}));
  NuvexRTItem* item = Item("Body");
  char name[32] = {};
  EXPECT_EQ(FindRichTextElement(item, "+", name), 1);
  EXPECT_STREQ(name, "Button");
  EXPECT_EQ(FindRichTextElement(item, "6", name), 1);
  EXPECT_STREQ(name, "Section");
  EXPECT_EQ(FindRichTextElement(item, "9", nullptr), 0);
  EXPECT_EQ(FindRichTextElement(item, "", nullptr), plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_EQ(FindRichTextElement(nullptr, "*", nullptr), plat::ERR_BAD_ARGUMENT_SYS);
  // A field of another type is no rich text.
  // (Connecting to it would make it rich text, so the item is pointed at it after connecting.)
  ASSERT_EQ(nsf::ItemSetText(note_, "Plain", "text"), plat::NOERROR);
  NuvexRTItem* plain = Item("Body");
  std::free(plain->FieldName);
  plain->FieldName = strdup("Plain");
  EXPECT_EQ(FindRichTextElement(plain, "*", nullptr), 0);
  EXPECT_EQ(plain->last_program_code, plat::PC_NOT_RICH_TEXT);
}

TEST_F(CensusTest, CountersFilterAndOnce) {
  // A damaged record at the end of an item stops that item's walk without harm.
  Bytes body = rtfix::Records({Hotspot(1, 0x40000), Hotspot(22), Hotspot(3), Hotspot(3), Bytes{0x85, 0xFF, 0x40, 0}});
  AppendItem("$Body", body);
  std::uint32_t counters[kFeatureCounters] = {};
  ASSERT_EQ(CountRichTextFeatures(note_, nullptr, counters), 0);
  EXPECT_EQ(counters[16], 1u);
  EXPECT_EQ(counters[12], 1u);
  EXPECT_EQ(counters[6], 2u);
  EXPECT_EQ(counters[4], 1u);
  std::uint32_t filtered[kFeatureCounters] = {};
  ASSERT_EQ(CountRichTextFeatures(note_, "YYYYNYYNYYYYYYYYYYYYYYYYY", filtered), 0);
  EXPECT_EQ(filtered[4], 0u);
  EXPECT_EQ(filtered[7], 0u);
  EXPECT_EQ(filtered[6], 2u);
  std::uint32_t once[kFeatureCounters] = {};
  EXPECT_EQ(session_->RenderingImproved(note_, nullptr, once, 1), 1);
  EXPECT_EQ(once[6], 1u);
  EXPECT_EQ(session_->RenderingImproved(note_, nullptr, once, 0), 1);
  EXPECT_EQ(once[6], 3u);
  EXPECT_EQ(CountRichTextFeatures(0, nullptr, counters), plat::ERR_BAD_ARGUMENT_SYS);
}

TEST_F(CensusTest, EpubEntries) {
  Bytes compiled;
  ASSERT_EQ(plat::FormulaCompileBytes("2.5", &compiled, nullptr), plat::NOERROR);
  Bytes short_record = ComputedText(TextRun("Lost"), false);
  StoreU16(short_record.data() + 12, 200);  // run C longer than the record: passed over
  AppendItem("Body", rtfix::Records({ComputedText(TextRun("Chapter 1|intro"), false),
                                     ComputedText(TextRun("chapter 1|other"), false), ComputedText(compiled, true),
                                     short_record, ComputedText(TextRun(std::string(200, 'w')), false)}));
  NuvexRTItem* item = Item("Body");
  epub_entry_info* list = nullptr;
  ASSERT_EQ(GatherEPubRecordValues(item, &list, 3), 0);
  ASSERT_EQ(GatherEPubRecordValues(item, &list, 4), 0);
  std::vector<std::string> texts;
  std::vector<int> docs;
  for (epub_entry_info* e = list; e; e = e->next) {
    texts.push_back(e->text);
    docs.push_back(e->document);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Chapter 1", "2.5", std::string(131, 'w'), "Chapter 1", "2.5",
                                             std::string(131, 'w')}));
  EXPECT_EQ(docs, (std::vector<int>{3, 3, 3, 4, 4, 4}));
  FreeEpubEntries(list);
}

}  // namespace

namespace {

TEST_F(CensusTest, ElementKindAtPosition) {
  AppendItem("Body", rtfix::Records({rtfix::TextRecord("x"), Hotspot(2, 0x10), Hotspot(11, 0x1000),
                                     rtfix::TextRecord("")}));
  NuvexRTItem* item = Item("Body");
  NuvexRTChunk* chunk = item->default_chunk;
  EXPECT_EQ(ElementKindAtPosition(chunk, 0, 0, 0), 9);
  EXPECT_EQ(ElementKindAtPosition(chunk, 0, 0, 1), 17);
  EXPECT_EQ(ElementKindAtPosition(chunk, 1, 2, 0), 31);
  EXPECT_EQ(session_->globals->last_lookup_record, 3u);
  EXPECT_EQ(ElementKindAtPosition(chunk, 1, 1, 3), 17);
  EXPECT_EQ(ElementKindAtPosition(chunk, 0, 0, 3), 0);  // an empty text has no kind
  EXPECT_EQ(ElementKindAtPosition(nullptr, 0, 0, 0), 0);
}

}  // namespace
