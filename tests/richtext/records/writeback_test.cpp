// Writing record bodies back into real notes: item splitting, padding, refusals and failures, MIME
// parts, and the writer's output segments.
#include "richtext/records/writeback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "htmlimport/cleaner_drivers.h"
#include "htmlimport/cleaner_settings.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/htmlimport.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writer.h"
#include "rtfixture.h"
#include "session/pool.h"

namespace {

using rtfix::Bytes;

class WriteBack : public rtfix::RichTextDb {
 protected:
  NuvexRTItem* Connect(const char* name, int create = 1) {
    auto* item = new NuvexRTItem(session_.get());
    EXPECT_EQ(item->ConnectBackend(note_, name, create), plat::NOERROR);
    return item;
  }
  // A body (not stored anywhere yet) holding the given records, for the fixture's note and `name`.
  rtbody_info* Body(const char* name, const std::vector<Bytes>& records) {
    void* memory = PoolAllocatePointer(session_.get(), __LINE__, "test", sizeof(rtbody_info), 1);
    auto* body = new (memory) rtbody_info();
    body->note = note_;
    body->item_name = name;
    cdrecord_info* last = nullptr;
    std::uint32_t number = 0;
    for (const Bytes& r : records) {
      auto* node = new cdrecord_info();
      node->signature = static_cast<std::uint16_t>(r[0] | (r[1] << 8));
      node->record_length = static_cast<std::uint32_t>(r.size());
      node->record_number = ++number;
      node->data = NewRecordData(node->record_length);
      node->flags = kRecordOwnsData;
      std::memcpy(node->data, r.data(), r.size());
      if (last) last->InsertAfter(node);
      else body->first_record = node;
      last = node;
    }
    bodies_.push_back(body);
    return body;
  }
  void TearDown() override {
    for (rtbody_info* b : bodies_) FreeRecordBody(session_.get(), b);
    RichTextDb::TearDown();
  }
  std::vector<rtbody_info*> bodies_;
};

TEST_F(WriteBack, HundredRecordsSplitIntoItemsAndLoadBackUnchanged) {
  std::vector<Bytes> records;
  for (int i = 0; i < 100; ++i) records.push_back(rtfix::WordRecord(0xFF96, 1000, static_cast<std::uint8_t>(i)));
  NuvexRTItem* item = Connect("Body");
  ASSERT_EQ(ReplaceItemRecords(Body("Body", records), item), plat::NOERROR);
  SaveAndReopen();

  const auto values = StoredValues("Body");
  ASSERT_EQ(values.size(), 3u);
  const std::size_t counts[] = {49, 49, 2};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(values[i].size(), counts[i] * 1000);
    EXPECT_LE(values[i].size() + 2, kItemSplitSize);
  }
  NuvexRTItem* reader = Connect("Body", 0);
  plat::STATUS status = 1;
  rtbody_info* loaded = LoadItemRecords(reader, 0, nullptr, 0, nullptr, &status);
  bodies_.push_back(loaded);
  EXPECT_EQ(status, plat::NOERROR);
  std::size_t k = 0;
  for (const cdrecord_info* n = loaded->first_record; n; n = n->next, ++k) {
    ASSERT_LT(k, records.size());
    EXPECT_EQ(Bytes(n->data, n->data + n->record_length), records[k]) << k;
  }
  EXPECT_EQ(k, records.size());
}

// Records larger than the split size: each starts an item of its own (behind at most a 2-byte record)
// and that item holds it whole; every value is exactly the records it was given, as a plain model of
// the split rule builds them, and loads back as they were.
TEST_F(WriteBack, LargeRecordsTakeAnItemOfTheirOwn) {
  // The split rule, written out: a new item before the bytes held would pass kItemSplitSize (when more
  // than 2 are held), odd records padded with one zero, only more than 2 bytes make an item.
  auto model = [](const std::vector<Bytes>& records) {
    std::vector<Bytes> items;
    Bytes held;
    for (const Bytes& r : records) {
      if (held.size() > 2 && held.size() + r.size() > kItemSplitSize) items.push_back(std::exchange(held, {}));
      held.insert(held.end(), r.begin(), r.end());
      if (r.size() & 1) held.push_back(0);
    }
    if (held.size() > 2) items.push_back(held);
    return items;
  };
  const Bytes large = rtfix::WordRecord(0xFF96, 60001, 0x33);    // odd: one pad byte, 60,002 in all
  const Bytes largest = rtfix::WordRecord(0xFF96, kMaxRecordLength, 0x44);  // the longest record the loader reads
  std::vector<Bytes> many;
  for (int i = 0; i < 60; ++i) many.push_back(rtfix::WordRecord(0xFF96, 1001, static_cast<std::uint8_t>(i)));
  std::vector<Bytes> mixed = many;
  mixed.insert(mixed.begin() + 30, large);
  mixed.push_back(largest);
  mixed.push_back(rtfix::TextRecord("tail"));
  const std::vector<std::vector<Bytes>> bodies = {
      {large},
      {rtfix::Paragraph(), large},
      {rtfix::Paragraph(), largest},
      {rtfix::TextRecord("a"), large, rtfix::TextRecord("b")},
      many,
      mixed,
  };
  NuvexRTItem* item = Connect("Body");
  for (std::size_t b = 0; b < bodies.size(); ++b) {
    ASSERT_EQ(ReplaceItemRecords(Body("Body", bodies[b]), item), plat::NOERROR) << b;
    const auto expected = model(bodies[b]);
    EXPECT_EQ(StoredValues("Body"), expected) << b;
    SaveAndReopen();
    EXPECT_EQ(StoredValues("Body"), expected) << b;
    NuvexRTItem* reader = Connect("Body", 0);
    plat::STATUS status = 1;
    rtbody_info* loaded = LoadItemRecords(reader, 0, nullptr, 0, nullptr, &status);
    bodies_.push_back(loaded);
    EXPECT_EQ(status, plat::NOERROR) << b;
    std::size_t k = 0;
    for (const cdrecord_info* n = loaded->first_record; n; n = n->next, ++k) {
      ASSERT_LT(k, bodies[b].size()) << b;
      EXPECT_EQ(Bytes(n->data, n->data + n->record_length), bodies[b][k]) << b << " " << k;
    }
    EXPECT_EQ(k, bodies[b].size()) << b;
    item = Connect("Body");
  }
}

TEST_F(WriteBack, PaddingAndEmptyBodies) {
  NuvexRTItem* item = Connect("Body");
  const Bytes odd = rtfix::TextRecord("odd");  // 11 bytes
  ASSERT_EQ(ReplaceItemRecords(Body("Body", {odd, rtfix::Paragraph()}), item), plat::NOERROR);
  Bytes expected = odd;
  expected.push_back(0);
  expected.push_back(0x81);
  expected.push_back(0x02);
  ASSERT_EQ(StoredValues("Body"), std::vector<Bytes>{expected});

  // A body of one 2-byte paragraph record writes no item: the old ones go, nothing takes their place.
  ASSERT_EQ(ReplaceItemRecords(Body("Body", {rtfix::Paragraph()}), item), plat::NOERROR);
  EXPECT_TRUE(StoredValues("Body").empty());
  EXPECT_EQ(WriteItemRecords(nullptr, item), plat::NOERROR);
}

TEST_F(WriteBack, RefusalsAndFailuresKeepTheStoredItems) {
  AppendItem("Body", rtfix::Records({rtfix::TextRecord("stored")}));
  const auto before = StoredValues("Body");
  NuvexRTItem* item = Connect("Body");

  // A record no item buffer can hold (it follows a 2-byte record) is refused, by both writes, and the
  // note keeps its items: also when whole items were written before the refused record came.
  Bytes huge = rtfix::WordRecord(0xFF96, 65405);
  std::vector<Bytes> after_items;
  for (int i = 0; i < 120; ++i) after_items.push_back(rtfix::WordRecord(0xFF96, 1000, static_cast<std::uint8_t>(i)));
  after_items.push_back(huge);
  for (const std::vector<Bytes>& records : {std::vector<Bytes>{rtfix::Paragraph(), huge}, after_items}) {
    EXPECT_EQ(ReplaceItemRecords(Body("Body", records), item), plat::ERR_CD_BAD_LENGTH) << records.size();
    EXPECT_EQ(StoredValues("Body"), before) << records.size();
    EXPECT_EQ(WriteItemRecords(Body("Body", records), item), plat::ERR_CD_BAD_LENGTH) << records.size();
    EXPECT_EQ(StoredValues("Body"), before) << records.size();
  }

  // A failing append is reported, never 0, and the old items stay.
  rtbody_info* body = Body("Body", {rtfix::TextRecord("new")});
  std::string long_name(300, 'x');
  body->item_name = long_name.c_str();
  EXPECT_NE(ReplaceItemRecords(body, item), plat::NOERROR);
  EXPECT_NE(WriteItemRecords(body, item), plat::NOERROR);
  EXPECT_EQ(StoredValues("Body"), before);
}

// A MIME part value: type word 25, the 20-byte part header, boundary, headers, body.
Bytes MimePart(const std::string& boundary, const std::string& headers, const std::string& body) {
  Bytes v(22, 0);
  v[0] = 25;
  const std::size_t count = boundary.size() + headers.size() + body.size();
  v[2 + 8] = static_cast<std::uint8_t>(count);
  v[2 + 9] = static_cast<std::uint8_t>(count >> 8);
  v[2 + 10] = static_cast<std::uint8_t>(boundary.size());
  v[2 + 12] = static_cast<std::uint8_t>(headers.size());
  v.insert(v.end(), boundary.begin(), boundary.end());
  v.insert(v.end(), headers.begin(), headers.end());
  v.insert(v.end(), body.begin(), body.end());
  return v;
}

TEST_F(WriteBack, MimePartsKeepTheirBytesAndHtmlIsPrintedAgain) {
  const Bytes plain = MimePart("--b\r\n", "Content-Type: text/plain\r\n\r\n", "hello");
  const Bytes image = MimePart("--b\r\n", "Content-Type: image/gif\r\n\r\n", std::string("GIF89a\0\1", 8));
  const Bytes html = MimePart("--b\r\n", "Content-Type: TEXT/HTML\r\n\r\n", "<p>old</p>");
  for (const Bytes* v : {&plain, &image, &html})
    AppendItem("Body", Bytes(v->begin() + 2, v->end()), plat::nsf::TYPE_MIME_PART);

  NuvexRTItem* item = Connect("Body", 0);
  item->state->load_mode = kLoadModeMimeParts;
  plat::STATUS status = 1;
  rtbody_info* body = LoadItemRecords(item, 0, nullptr, 0, nullptr, &status);
  bodies_.push_back(body);
  ASSERT_EQ(status, plat::NOERROR);
  EXPECT_EQ(body->first_record, nullptr);

  htmlimport_info import;
  ASSERT_EQ(ParseHtmlString("<html><body><p>new text</p></body></html>", 0, "", 0, &import, nullptr), 0);
  body->html_document = import.parser;
  body->html_root = import.root->content;
  std::snprintf(session_->scratch, sizeof session_->scratch, "%s", "<!-- inserted -->");

  ASSERT_EQ(ReplaceItemRecords(body, item), plat::NOERROR);
  const auto values = StoredValues("Body");
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0], Bytes(plain.begin() + 2, plain.end()));
  EXPECT_EQ(values[1], Bytes(image.begin() + 2, image.end()));
  const std::string printed(values[2].begin() + 20, values[2].end());
  EXPECT_NE(printed.find("new text"), std::string::npos);
  EXPECT_EQ(printed.find("old"), std::string::npos);
  EXPECT_NE(printed.find("<!-- inserted -->"), std::string::npos);
  const std::uint16_t count = static_cast<std::uint16_t>(values[2][8] | (values[2][9] << 8));
  // The byte count covers boundary, headers and the printed body (a pad byte may follow).
  EXPECT_GE(values[2].size(), 20u + count);
  EXPECT_LE(values[2].size(), 21u + count);
  body->html_document = nullptr;
  ReleaseImportTree(&import);
  DeInitCleaner();
}

// The HTML part is printed in the encoding its own tree was parsed with, whatever another import parsed
// since then.
TEST_F(WriteBack, HtmlPartIsPrintedInTheEncodingOfItsOwnParse) {
  const Bytes html = MimePart("--b\r\n", "Content-Type: text/html; charset=utf-8\r\n\r\n", "<p>old</p>");
  AppendItem("Body", Bytes(html.begin() + 2, html.end()), plat::nsf::TYPE_MIME_PART);
  NuvexRTItem* item = Connect("Body", 0);
  item->state->load_mode = kLoadModeMimeParts;
  plat::STATUS status = 1;
  rtbody_info* body = LoadItemRecords(item, 0, nullptr, 0, nullptr, &status);
  bodies_.push_back(body);
  ASSERT_EQ(status, plat::NOERROR);

  htmlimport_info import;
  ASSERT_EQ(ParseHtmlString("<html><body><p>caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC</p></body></html>", 0,
                            "CharEncoding=utf8", 0, &import, nullptr), 0);
  body->html_document = import.parser;
  body->html_root = import.root->content;
  // Another caller's import in between, read as Latin-1.
  htmlimport_info other;
  ASSERT_EQ(ParseHtmlString("<html><body><p>x</p></body></html>", 0, "CharEncoding=latin1", 0, &other, nullptr), 0);
  ReleaseImportTree(&other);
  session_->scratch[0] = '\0';

  ASSERT_EQ(ReplaceItemRecords(body, item), plat::NOERROR);
  const auto values = StoredValues("Body");
  ASSERT_EQ(values.size(), 1u);
  const std::string printed(values[0].begin() + 20, values[0].end());
  EXPECT_NE(printed.find("caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"), std::string::npos) << printed;
  body->html_document = nullptr;
  ReleaseImportTree(&import);
  DeInitCleaner();
}

TEST_F(WriteBack, OutputSegments) {
  NuvexRTItem* item = Connect("Body");
  cdoutput_info writer{};
  writer.session = session_.get();
  writer.target_item = item;
  ASSERT_EQ(StartOutputSegment(&writer), plat::NOERROR);
  rtbody_info* body = item->state->output_body;
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->output_flag, 1u);
  EXPECT_EQ(writer.segment_capacity, kOutputSegmentCapacity);
  ASSERT_EQ(CloseOutputSegment(&writer), plat::NOERROR);
  EXPECT_EQ(body->first_segment->length, 0u);  // nothing written

  // A second segment starts with the record after the first one's last.
  body->first_segment->last_record = 7;
  ASSERT_EQ(StartOutputSegment(&writer), plat::NOERROR);
  writer.write_cursor += 12;
  ASSERT_EQ(CloseOutputSegment(&writer), plat::NOERROR);
  const bodystorage_info* second = body->first_segment->next;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->index, 1);
  EXPECT_EQ(second->first_record, 8u);
  EXPECT_EQ(second->length, 12u);
  EXPECT_EQ(ReleaseOutputHandles(&writer, 0), plat::NOERROR);
}

}  // namespace
