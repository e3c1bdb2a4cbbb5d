// Loading rich-text fields from real notes into record bodies.
#include "richtext/records/bodyload.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/log.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "rtfixture.h"

namespace {

using rtfix::Bytes;

std::vector<const cdrecord_info*> Nodes(const rtbody_info* body) {
  std::vector<const cdrecord_info*> nodes;
  for (const cdrecord_info* n = body->first_record; n; n = n->next) nodes.push_back(n);
  return nodes;
}

Bytes NodeBytes(const cdrecord_info* n) { return Bytes(n->data, n->data + n->record_length); }

class BodyLoad : public rtfix::RichTextDb {
 protected:
  // Connects an item to the fixture's note and loads its field.
  rtbody_info* Load(const char* name, plat::STATUS* status = nullptr, int translate = 0) {
    item_ = new NuvexRTItem(session_.get());
    EXPECT_EQ(item_->ConnectBackend(note_, name, 0), plat::NOERROR);
    rtbody_info* body = LoadItemRecords(item_, translate, nullptr, 0, nullptr, status);
    item_->state->loaded_body = body;
    return body;
  }
  NuvexRTItem* item_ = nullptr;  // deleted with the session
};

TEST_F(BodyLoad, FieldInThreeItemsLoadsIntoOneList) {
  const std::vector<Bytes> parts[3] = {
      {rtfix::Paragraph(), rtfix::TextRecord("first")},
      {rtfix::TextRecord("odd"), rtfix::WordRecord(0xFF96, 10)},
      {rtfix::Paragraph(), rtfix::TextRecord("third item")},
  };
  for (const auto& p : parts) AppendItem("Body", rtfix::Records(p));
  SaveAndReopen();

  plat::STATUS status = 1;
  rtbody_info* body = Load("Body", &status);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(status, plat::NOERROR);
  EXPECT_EQ(item_->state->load_damage, 0);

  const auto nodes = Nodes(body);
  ASSERT_EQ(nodes.size(), 6u);
  std::size_t k = 0;
  for (const auto& p : parts)
    for (const Bytes& r : p) {
      EXPECT_EQ(nodes[k]->record_number, k + 1);
      EXPECT_EQ(NodeBytes(nodes[k]), r) << k;
      ++k;
    }
  // One segment per item, indexes 0, 1, 2, with the record numbers each holds.
  std::vector<const bodystorage_info*> segments;
  for (const bodystorage_info* s = body->first_segment; s; s = s->next) segments.push_back(s);
  ASSERT_EQ(segments.size(), 3u);
  for (std::uint16_t i = 0; i < 3; ++i) {
    EXPECT_EQ(segments[i]->index, i);
    EXPECT_EQ(segments[i]->first_record, 2u * i + 1);
    EXPECT_EQ(segments[i]->last_record, 2u * i + 2);
    EXPECT_EQ(segments[i]->length, 2 + rtfix::Records(parts[i]).size());
  }
  // The odd-length text record keeps a zero byte behind its data.
  EXPECT_EQ(nodes[2]->record_length, 11u);
  EXPECT_EQ(nodes[2]->data[11], 0);
}

// The same records and tables at the start of a field and behind 40 ordinary records, where the loader's
// inline run takes them: the same bytes, table shapes and cell links.
TEST_F(BodyLoad, ShapesOfRecordsAndTables) {
  Bytes pab70 = rtfix::WordRecord(0xFF82, 70, 0x11);
  Bytes ref = rtfix::ByteRecord(131, 4, 0x22);
  auto cell = [](std::uint8_t row, std::uint8_t column) {
    Bytes c = rtfix::ByteRecord(164, 6);
    c[2] = row;
    c[3] = column;
    return c;
  };
  const std::vector<Bytes> records = {
      pab70, ref,
      rtfix::WordRecord(0xFFFB, 6), rtfix::ByteRecord(163, 18),  // table with a pre-table record
      cell(0, 0), cell(0, 1), cell(0, 2),
      rtfix::ByteRecord(207, 18), cell(0, 0), rtfix::ByteRecord(209, 4),  // nested table in the cell
      cell(1, 0), cell(1, 2),
      rtfix::ByteRecord(165, 4),
      cell(5, 5),  // a cell outside any table
  };
  std::vector<Bytes> behind;
  for (int i = 0; i < 20; ++i) behind.push_back(rtfix::TextRecord("behind " + std::to_string(i)));
  for (const std::size_t ahead : {0u, 40u}) {
    SCOPED_TRACE(ahead);
    std::vector<Bytes> field;
    for (std::size_t i = 0; i < ahead; ++i) field.push_back(rtfix::TextRecord("front " + std::to_string(i)));
    field.insert(field.end(), records.begin(), records.end());
    field.insert(field.end(), behind.begin(), behind.end());
    const std::string name = "Body" + std::to_string(ahead);
    AppendItem(name.c_str(), rtfix::Records(field));
    rtbody_info* body = Load(name.c_str());
    const auto all = Nodes(body);
    ASSERT_EQ(all.size(), field.size());
    for (std::size_t i = 0; i < field.size(); ++i) EXPECT_EQ(NodeBytes(all[i]), field[i]) << i;
    const std::vector<const cdrecord_info*> n(all.begin() + static_cast<std::ptrdiff_t>(ahead), all.end());

    EXPECT_EQ(n[0]->record_length, 70u);  // widened to 90 bytes, zero beyond the record
    for (int i = 70; i < 90; ++i) EXPECT_EQ(n[0]->data[i], 0) << i;
    EXPECT_EQ(n[1]->record_length, 4u);
    for (int i = 4; i < 90; ++i) EXPECT_EQ(n[1]->data[i], 0) << i;

    auto* outer = static_cast<const cdtable_extra_info*>(n[3]->extra);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->rows, 2);
    EXPECT_EQ(outer->columns, 3);
    auto* first_cell = static_cast<const cdcell_extra_info*>(n[4]->extra);
    ASSERT_NE(first_cell, nullptr);
    EXPECT_EQ(first_cell->table_begin, n[3]);
    EXPECT_EQ(first_cell->pre_table, n[2]);
    auto* nested_cell = static_cast<const cdcell_extra_info*>(n[8]->extra);
    ASSERT_NE(nested_cell, nullptr);
    EXPECT_EQ(nested_cell->table_begin, n[7]);
    EXPECT_EQ(static_cast<const cdcell_extra_info*>(n[8]->extra)->pre_table, nullptr);
    EXPECT_EQ(static_cast<const cdcell_extra_info*>(n[10]->extra)->table_begin, n[3]);
    EXPECT_EQ(n[13]->extra, nullptr);
    EXPECT_EQ(n[13]->signature, 164);
    for (std::size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i]->record_number, i + 1) << i;
      EXPECT_EQ(all[i]->extra_in_arena, all[i]->extra != nullptr) << i;
    }
  }
}

TEST_F(BodyLoad, ElevenNestedLevelsReuseTheTopSlot) {
  std::vector<Bytes> records;
  for (int i = 0; i < 11; ++i) records.push_back(rtfix::ByteRecord(163, 18));
  Bytes cell = rtfix::ByteRecord(164, 6);
  records.push_back(cell);
  AppendItem("Body", rtfix::Records(records));
  rtbody_info* body = Load("Body");
  const auto n = Nodes(body);
  ASSERT_EQ(n.size(), 12u);
  EXPECT_EQ(static_cast<const cdcell_extra_info*>(n[11]->extra)->table_begin, n[10]);
}

TEST_F(BodyLoad, OtherItemKinds) {
  AppendItem("Empty", {});
  rtbody_info* body = Load("Empty");
  ASSERT_NE(body->first_segment, nullptr);
  EXPECT_EQ(body->first_segment->next, nullptr);
  EXPECT_EQ(body->first_record, nullptr);

  // A text list loads as one text run. (Connecting an item to a text field would turn the field into
  // rich text, so the load names the note and field itself.)
  ASSERT_EQ(plat::nsf::ItemSetTextList(note_, "Letters", {"a", "b"}), plat::NOERROR);
  auto* reader = new NuvexRTItem(session_.get());  // deleted with the session, its body with it
  body = LoadItemRecords(reader, 0, nullptr, note_, "Letters");
  reader->state->loaded_body = body;
  const auto n = Nodes(body);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0]->signature, 0xFF85);
  EXPECT_EQ(n[0]->record_length, 11u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(n[0]->data) + 8, 3), "a;b");

  plat::STATUS status = 0;
  body = Load("Missing", &status);
  EXPECT_EQ(status, plat::ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(body->first_record, nullptr);
  EXPECT_EQ(item_->state->load_damage, 0);  // a field that is not there is not damaged

  EXPECT_EQ(LoadItemRecords(nullptr, 0, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(LoadItemRecords(item_, 0, nullptr, note_, "0Body"), nullptr);
}

TEST_F(BodyLoad, TranslationWritesNumericReferences) {
  // U+0414 is 0x14 0x04 0x14 in LMBCS; its UTF-16 code unit is 1044.
  AppendItem("Body", rtfix::Records({rtfix::TextRecord(std::string("a\x14\x04\x14" "b", 5)),
                                     rtfix::TextRecord("plain")}));
  rtbody_info* body = Load("Body", nullptr, 1);
  const auto n = Nodes(body);
  ASSERT_EQ(n.size(), 2u);
  auto* extra = static_cast<const cdtext_extra_info*>(n[0]->extra);
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(std::string(extra->text, extra->length), "a&#1044;b");
  EXPECT_EQ(n[1]->extra, nullptr);
}

TEST_F(BodyLoad, CharacterOutsideTheBasicPlaneIsOneReference) {
  // U+1F600 is the surrogate pair D83D DE00: two 0x14 groups. The reference names the character, not
  // its halves, and nothing after it is lost.
  AppendItem("Body", rtfix::Records({rtfix::TextRecord(std::string("x\x14\xD8\x3D\x14\xDE\x00y", 8))}));
  rtbody_info* body = Load("Body", nullptr, 1);
  const auto n = Nodes(body);
  ASSERT_EQ(n.size(), 1u);
  auto* extra = static_cast<const cdtext_extra_info*>(n[0]->extra);
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(std::string(extra->text, extra->length), "x&#128512;y");
}

TEST_F(BodyLoad, LongTranslatedTextKeepsItsWholeLength) {
  // 10,000 characters U+0414 (30,000 LMBCS bytes) become 10,000 references of 7 bytes: a copy longer than
  // 65,535 bytes, whose last characters must still be there.
  std::string text = "<";
  for (int i = 0; i < 10000; ++i) text += std::string("\x14\x04\x14", 3);
  text += ">";
  AppendItem("Body", rtfix::Records({rtfix::TextRecord(text)}));
  rtbody_info* body = Load("Body", nullptr, 1);
  const auto n = Nodes(body);
  ASSERT_EQ(n.size(), 1u);
  auto* extra = static_cast<const cdtext_extra_info*>(n[0]->extra);
  ASSERT_NE(extra, nullptr);
  const std::string copy(extra->text, extra->length);
  ASSERT_EQ(copy.size(), 2u + 10000u * 7u);
  EXPECT_EQ(copy.substr(0, 8), "<&#1044;");
  EXPECT_EQ(copy.substr(copy.size() - 8), "&#1044;>");
}

// A damaged record in the middle item: the load says so, the records around it load, and the body can
// neither be committed nor saved over the stored items until the caller accepts the loss.
TEST_F(BodyLoad, DamagedMiddleItemIsReportedAndNeverWrittenBack) {
  Bytes bad = rtfix::TextRecord("middle");
  bad[2] = 200;  // claims more bytes than the item holds
  const std::vector<Bytes> stored = {rtfix::Records({rtfix::TextRecord("one")}),
                                     rtfix::Records({rtfix::TextRecord("ok"), bad}),
                                     rtfix::Records({rtfix::TextRecord("three")})};
  for (const Bytes& v : stored) AppendItem("Body", v);
  SaveAndReopen();

  plat::ScopedLogCapture log;
  plat::STATUS status = 0;
  rtbody_info* body = Load("Body", &status);
  EXPECT_EQ(status, plat::ERR_CD_TRUNCATED);
  EXPECT_TRUE(log.Contains("Corrupt rich text record #2 of length 200"));
  EXPECT_EQ(Nodes(body).size(), 3u);  // one, ok, three
  EXPECT_EQ(item_->state->load_damage, plat::ERR_CD_TRUNCATED);

  EXPECT_EQ(item_->Commit(), plat::ERR_CD_TRUNCATED);
  item_->CacheRecords = 1;  // a save commits cached records first
  EXPECT_EQ(item_->Save(), plat::ERR_CD_TRUNCATED);
  EXPECT_EQ(item_->state->loaded_body, body);  // kept for the caller
  // What is stored, read through a second handle: the item keeps the note it is connected to.
  plat::nsf::NOTEID id = 0;
  ASSERT_EQ(plat::nsf::NoteIdGet(note_, &id), plat::NOERROR);
  plat::nsf::NOTEHANDLE stored_note = 0;
  ASSERT_EQ(plat::nsf::NoteOpen(db_, id, 0, &stored_note), plat::NOERROR);
  std::swap(note_, stored_note);
  EXPECT_EQ(StoredValues("Body"), stored);
  std::swap(note_, stored_note);
  plat::nsf::NoteClose(stored_note);

  // The caller accepts what loaded: now the body may be written.
  item_->RepairDamagedBody();
  EXPECT_EQ(item_->Commit(), plat::NOERROR);
  EXPECT_EQ(StoredValues("Body").size(), 1u);
}

TEST_F(BodyLoad, InvalidRecordEndsOnlyItsItem) {
  Bytes broken{0x81, 0x01};  // a record of length 1 cannot hold its own header
  const Bytes lost = rtfix::TextRecord("lost");
  broken.insert(broken.end(), lost.begin(), lost.end());
  AppendItem("Body", broken);
  AppendItem("Body", rtfix::Records({rtfix::TextRecord("kept")}));
  plat::ScopedLogCapture log;
  plat::STATUS status = 0;
  rtbody_info* body = Load("Body", &status);
  EXPECT_EQ(status, plat::ERR_CD_BAD_LENGTH);
  EXPECT_TRUE(log.Contains("Invalid rich text record #0 of length 1"));
  const auto n = Nodes(body);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(NodeBytes(n[0]), rtfix::TextRecord("kept"));
}


// A record the loader's inline run does not take (damaged, or longer than it copies) met behind many
// ordinary records loads as the same record alone at the start of the field: the same status, and the
// same nodes after those in front.
TEST_F(BodyLoad, UnusualRecordBehindARunLoadsAsAtTheStart) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"byte record of length 1", {0x81, 0x01}},
      {"signature 0", {0x00, 0x06, 1, 2, 3, 4}},
      {"word record shorter than its header", {0x85, 0xFF, 0x02, 0x00}},
      {"long-form record shorter than its header", {0x81, 0x00, 3, 0, 0, 0}},
      {"long-form record beyond the largest length", {0x81, 0x00, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"long-form record of ordinary length", {0x81, 0x00, 10, 0, 0, 0, 1, 2, 3, 4}},
      {"record of 500 bytes", rtfix::WordRecord(0xFF85, 500, 'w')},
      {"record of 129 bytes", rtfix::WordRecord(0xFF85, 129, 'w')},
  };
  std::vector<Bytes> front;
  for (int i = 0; i < 40; ++i) front.push_back(rtfix::TextRecord("front " + std::to_string(i)));
  std::vector<Bytes> behind;
  for (int i = 0; i < 20; ++i) behind.push_back(rtfix::TextRecord("behind " + std::to_string(i)));
  int field = 0;
  for (const auto& [name, record] : cases) {
    SCOPED_TRACE(name);
    const std::string alone = "Alone" + std::to_string(field), ahead = "Ahead" + std::to_string(field);
    ++field;
    Bytes tail = record;
    if (tail.size() & 1) tail.push_back(0);
    for (const Bytes& r : behind) {
      const Bytes padded = rtfix::Records({r});
      tail.insert(tail.end(), padded.begin(), padded.end());
    }
    Bytes long_value = rtfix::Records(front);
    long_value.insert(long_value.end(), tail.begin(), tail.end());
    AppendItem(alone.c_str(), tail);
    AppendItem(alone.c_str(), rtfix::Records({rtfix::TextRecord("kept")}));
    AppendItem(ahead.c_str(), long_value);
    AppendItem(ahead.c_str(), rtfix::Records({rtfix::TextRecord("kept")}));

    plat::STATUS alone_status = 0, ahead_status = 0;
    const auto alone_nodes = Nodes(Load(alone.c_str(), &alone_status));
    const auto ahead_nodes = Nodes(Load(ahead.c_str(), &ahead_status));
    EXPECT_EQ(ahead_status, alone_status);
    ASSERT_EQ(ahead_nodes.size(), front.size() + alone_nodes.size());
    for (std::size_t i = 0; i < front.size(); ++i) EXPECT_EQ(NodeBytes(ahead_nodes[i]), front[i]) << i;
    for (std::size_t i = 0; i < alone_nodes.size(); ++i) {
      const cdrecord_info* a = ahead_nodes[front.size() + i];
      EXPECT_EQ(NodeBytes(a), NodeBytes(alone_nodes[i])) << i;
      EXPECT_EQ(a->signature, alone_nodes[i]->signature) << i;
      EXPECT_EQ(a->record_number, front.size() + alone_nodes[i]->record_number) << i;
    }
  }
}

}  // namespace
