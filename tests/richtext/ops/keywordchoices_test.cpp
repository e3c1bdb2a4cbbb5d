// The keyword choice text: keyword records stored in a real note's rich text, loaded into the item's
// record list and handed to FormatKeywordChoices with an engine context writing into that item; the
// text record it appends is read back from the item's output.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/cd/header.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/ops/keywordchoices.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/rtfixture.h"
#include "richtext/records/writeback.h"
#include "richtext/records/writer.h"
#include "richtext/ops/keyword_records.h"

namespace {

using rtfix::Bytes;

using kwrec::kFont;
using kwrec::kKeyword;
using kwrec::Keyword;
using kwrec::KeywordChoice;

Bytes V4HotspotBegin(std::uint16_t type) {
  Bytes r = rtfix::WordRecord(0xFFAD, 16, 0);
  plat::cd::StoreU16(r.data() + 4, type);
  return r;
}
Bytes ControlSize() { return rtfix::WordRecord(0xFFEA, 20, 0); }

class KeywordChoices : public rtfix::RichTextDb {
 protected:
  // Stores the records as the note's "Body", connects an item to it, loads its records and readies an
  // engine context whose output goes into the item.
  void Load(const std::vector<Bytes>& records) {
    AppendItem("Body", rtfix::Records(records));
    SaveAndReopen();
    item_ = new NuvexRTItem(session_.get());  // the session deletes it
    ASSERT_EQ(item_->ConnectBackend(note_, "Body", 0), plat::NOERROR);
    plat::STATUS load = 0;
    item_->state->loaded_body = LoadItemRecords(item_, 1, nullptr, 0, nullptr, &load);
    ASSERT_EQ(load, plat::NOERROR);
    ctx_ = std::make_unique<AlterContext>();
    ctx_->session = session_.get();
    ctx_->out.session = session_.get();
    ctx_->out.target_item = item_;
    ctx_->item = item_;
    ASSERT_EQ(StartOutputSegment(&ctx_->out), plat::NOERROR);
  }
  // A fresh note in the same database for the next case.
  void NewNote() {
    if (note_) plat::nsf::NoteClose(note_);
    note_ = 0;
    ASSERT_EQ(plat::nsf::NoteCreate(db_, &note_), plat::NOERROR);
  }
  // The loaded keyword records, in order.
  std::vector<cdrecord_info*> Keywords() const {
    std::vector<cdrecord_info*> found;
    for (cdrecord_info* n = item_->state->loaded_body->first_record; n; n = n->next)
      if (n->signature == kKeyword) found.push_back(n);
    return found;
  }
  // The text records written so far: their texts, and the FONTID of the last one.
  std::vector<std::string> Written(Bytes* font = nullptr) const {
    std::vector<std::string> texts;
    const rtbody_info* body = item_->state->output_body;
    for (const cdrecord_info* n = body ? body->first_record : nullptr; n; n = n->next) {
      if (n->signature != SIG_CD_TEXT) continue;
      texts.emplace_back(reinterpret_cast<const char*>(n->data) + 8, n->record_length - 8);
      if (font) font->assign(n->data + 4, n->data + 8);
    }
    return texts;
  }

  NuvexRTItem* item_ = nullptr;
  std::unique_ptr<AlterContext> ctx_;
};

using namespace std::string_literals;

TEST_F(KeywordChoices, ChoiceTextsByContextAndCall) {
  const std::vector<KeywordChoice> yes_no = {{"Yes", true}, {"No"}};
  const std::vector<KeywordChoice> colours = {{"Red|r"}, {"Green|g", true}, {"Blue|b"}};
  std::vector<KeywordChoice> seven;
  for (char ch = 'a'; ch <= 'g'; ++ch) seven.push_back({std::string(1, ch), ch == 'e'});
  struct Case {
    const char* name;
    std::vector<Bytes> around;  // records before and after the keyword record: {before, after}
    Bytes keyword;
    int control_type, list_kind;
    bool by_current;  // passed as the context's current record instead of as an argument
    std::string text;
  };
  const Case cases[] = {
      {"radio buttons", {}, Keyword(0x1, yes_no), 0, 0, true, "(x) Yes  \0( ) No  "s},
      {"check boxes", {}, Keyword(0x0, yes_no), 0, 0, true, "[x] Yes  \0[ ] No  "s},
      {"combo box after a hotspot begin", {V4HotspotBegin(28), {}}, Keyword(0x0, colours), 1, 0, false, "Green "},
      {"list box before its size record", {{}, ControlSize()}, Keyword(0x0, colours), 2, 1, false, "Green "},
      {"three columns, seven choices", {}, Keyword(2 << 1, seven), 0, 0, true,
       "[ ] a  [ ] b  [ ] c  \0[ ] d  [x] e  [ ] f  \0[ ] g  "s},
      {"list kind 2 ends each line", {}, Keyword(2 << 1, {{"A"}, {"B", true}, {"C"}}), 0, 2, true,
       "[ ] A  \0[x] B  \0[ ] C  "s},
      {"several-choice list box", {V4HotspotBegin(35), {}}, Keyword(0, {{"A", true}, {"B"}, {"C", true}, {"D"}}), 2, 2,
       false, "A \0C \0"s},
      {"display and value", {}, Keyword(0x1, {{"Y|1", true}, {"|x"}, {"N  | 0"}, {"  |z"}}), 0, 0, true,
       "(x) Y  \0( ) |x  \0( ) N  \0( )   |z  "s},
      {"empty choices are passed over", {}, Keyword(0x1, {{""}, {"A", true}, {""}}), 0, 0, true, "(x) A  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> body = {rtfix::TextRecord("before")};
    if (!c.around.empty() && !c.around[0].empty()) body.push_back(c.around[0]);
    body.push_back(c.keyword);
    if (!c.around.empty() && !c.around[1].empty()) body.push_back(c.around[1]);
    body.push_back(rtfix::Paragraph());
    NewNote();
    Load(body);
    const std::vector<cdrecord_info*> keywords = Keywords();
    ASSERT_EQ(keywords.size(), 1u);
    std::uint16_t status;
    if (c.by_current) {
      ctx_->current_record = keywords[0];
      status = FormatKeywordChoices(ctx_.get(), nullptr, c.control_type, c.list_kind);
    } else {
      status = FormatKeywordChoices(ctx_.get(), keywords[0], c.control_type, c.list_kind);
    }
    EXPECT_EQ(status, 0);
    Bytes font;
    EXPECT_EQ(Written(&font), std::vector<std::string>{c.text});
    EXPECT_EQ(font, Bytes(kFont, kFont + 4)) << "the text record carries the keyword record's font";
  }
}

TEST_F(KeywordChoices, NothingToWrite) {
  Load({V4HotspotBegin(28), Keyword(0x0, {{"Red|r"}, {"Green|g"}}), Keyword(0x1, {}), rtfix::Paragraph()});
  const std::vector<cdrecord_info*> keywords = Keywords();
  ASSERT_EQ(keywords.size(), 2u);
  // A control with no choice selected, and a record without choices: no text, no record.
  EXPECT_EQ(FormatKeywordChoices(ctx_.get(), keywords[0], 1, 0), 0);
  EXPECT_EQ(FormatKeywordChoices(ctx_.get(), keywords[1], 0, 0), 0);
  // Neither a given nor a current record.
  ctx_->current_record = nullptr;
  EXPECT_EQ(FormatKeywordChoices(ctx_.get(), nullptr, 0, 0), 257);
  EXPECT_TRUE(Written().empty());
}

TEST_F(KeywordChoices, LongChoiceListsStopAtAWholeChoice) {
  Load({rtfix::Paragraph()});
  // 16,000 one-letter check boxes, one column: eight bytes each with the line end, far more than one
  // text record holds.
  std::vector<KeywordChoice> many(16000, KeywordChoice{"a"});
  const Bytes record = Keyword(0x0, many);
  cdrecord_info node;
  node.signature = kKeyword;
  node.record_length = static_cast<std::uint32_t>(record.size());
  node.data = const_cast<std::uint8_t*>(record.data());
  ASSERT_EQ(FormatKeywordChoices(ctx_.get(), &node, 0, 0), 0) << "the longest text still goes in as one record";
  const std::vector<std::string> texts = Written();
  ASSERT_EQ(texts.size(), 1u);
  const std::string& text = texts[0];
  EXPECT_LE(text.size(), KeywordChoiceTextLimit());
  EXPECT_GT(text.size() + 8, KeywordChoiceTextLimit()) << "one more choice would not have fitted";
  EXPECT_EQ((text.size() + 1) % 8, 0u) << "whole choices only";
  EXPECT_EQ(text.substr(text.size() - 7), "[ ] a  ");
  EXPECT_LE(KeywordChoiceTextLimit(), 65342u);
}

TEST_F(KeywordChoices, ChoiceLengthsBeyondTheRecordReadOnlyTheRecord) {
  Load({rtfix::Paragraph()});
  Bytes record = Keyword(0x1, {{"Yes", true}, {"No"}});
  plat::cd::StoreU16(record.data() + 14 + 2 + 2, 60000);  // the second length runs far past the record
  cdrecord_info node;
  node.signature = kKeyword;
  node.record_length = static_cast<std::uint32_t>(record.size());
  node.data = record.data();
  EXPECT_EQ(FormatKeywordChoices(ctx_.get(), &node, 0, 0), 0);
  EXPECT_EQ(Written(), std::vector<std::string>{"(x) Yes  \0( ) No  "s});
}

}  // namespace
