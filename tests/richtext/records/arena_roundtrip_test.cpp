// The arena-backed record list against the stored bytes: every fixture body (each record header form,
// odd lengths, short paragraph records, tables, a body across several items, and the record bodies of the
// fuzz corpora) loads into nodes whose copies equal the stored records, and writes back byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writeback.h"
#include "rtfixture.h"
#include "session/pool.h"

namespace {

using rtfix::Bytes;

// A long-form record (signature below 0x100 with a 32-bit length).
Bytes LongRecord(std::uint8_t signature, std::uint32_t length, std::uint8_t fill) {
  Bytes r;
  plat::ByteWriter w(&r);
  w.U8(signature);
  w.U8(0);
  w.U32(length);
  r.resize(length, fill);
  return r;
}

// The records of a stored value (no type word), by their headers.
std::vector<Bytes> SplitRecords(const Bytes& value) {
  std::vector<Bytes> records;
  for (std::size_t at = 0; at + 2 <= value.size();) {
    std::uint32_t length = 0;
    std::uint16_t signature = 0;
    if (ReadRecordHeader(std::span(value).subspan(at), &length, &signature) != plat::NOERROR ||
        length > value.size() - at)
      break;
    records.emplace_back(value.begin() + static_cast<std::ptrdiff_t>(at),
                         value.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length + (length & 1u);
  }
  return records;
}

struct FixtureBody {
  std::string name;
  std::vector<Bytes> items;  // item values without type words
};

std::vector<FixtureBody> FixtureBodies() {
  std::vector<FixtureBody> bodies;
  using rtfix::ByteRecord;
  using rtfix::WordRecord;
  bodies.push_back({"header forms and odd lengths",
                    {rtfix::Records({ByteRecord(0x81, 2), ByteRecord(0x83, 4, 7), WordRecord(0xFF85, 13, 'a'),
                                     WordRecord(0xFF82, 40, 1), WordRecord(0xFF82, 120, 2), LongRecord(0x99, 9, 3),
                                     LongRecord(0x95, 301, 4), rtfix::TextRecord("odd text"),
                                     rtfix::TextRecord("even text!")})}});
  std::vector<Bytes> table = {WordRecord(0xFFFB, 6, 0), ByteRecord(163, 18)};
  for (int c = 0; c < 4; ++c) {
    Bytes cell = ByteRecord(164, 6);
    cell[2] = static_cast<std::uint8_t>(c / 2);
    cell[3] = static_cast<std::uint8_t>(c % 2);
    table.push_back(cell);
    table.push_back(rtfix::TextRecord("cell " + std::to_string(c)));
  }
  table.push_back(ByteRecord(165, 4));
  bodies.push_back({"table", {rtfix::Records(table)}});
  // Many records over several items, about the size the write-back splits at, so that the arena takes
  // several blocks.
  std::vector<Bytes> items;
  for (int i = 0; i < 3; ++i) {
    std::vector<Bytes> records;
    for (int k = 0; k < 900; ++k) {
      records.push_back(ByteRecord(0x81, 2));
      records.push_back(rtfix::TextRecord(std::string(static_cast<std::size_t>(1 + (k * 7) % 41), 'x')));
    }
    items.push_back(rtfix::Records(records));
  }
  bodies.push_back({"several items", items});
  // Every header form and the lengths around the loader's copy sizes (64 and 128 bytes) and the
  // paragraph buffer (90), over and over, far from an item's end and across arena blocks.
  std::vector<Bytes> shapes;
  for (int item = 0; item < 4; ++item) {
    std::vector<Bytes> records;
    for (int k = 0; k < 20; ++k) {
      const auto fill = static_cast<std::uint8_t>('a' + (item * 20 + k) % 26);
      for (std::uint16_t length : {4, 5, 63, 64, 65, 66, 127, 128, 129, 130})
        records.push_back(WordRecord(0xFF85, length, fill));
      for (std::uint16_t length : {6, 89, 90, 91, 128}) records.push_back(WordRecord(0xFF82, length, fill));
      records.push_back(ByteRecord(0x83, 4, fill));
      records.push_back(ByteRecord(0x81, 2));
      records.push_back(ByteRecord(0x85, 254, fill));
      records.push_back(LongRecord(0x81, 7, fill));
      records.push_back(LongRecord(0x85, 128, fill));
      records.push_back(LongRecord(0x85, 129, fill));
      records.push_back(WordRecord(0xFF00, 4, fill));
      if (k % 8 == 0) records.push_back(LongRecord(0x99, 9, fill));  // a graphic: extra data
    }
    shapes.push_back(rtfix::Records(records));
  }
  bodies.push_back({"record shapes", shapes});
  const char* source = std::getenv("QUORVEL_SOURCE_DIR");
  const std::filesystem::path corpora = std::filesystem::path(source ? source : ".") / "tests/fuzz/corpus";
  for (const char* dir : {"cd_walk", "render_records"}) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(corpora / dir, ec)) {
      std::ifstream in(entry.path(), std::ios::binary);
      Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Some inputs are item values with their type word (1, rich text) in front.
      if (bytes.size() > 2 && bytes[0] == 1 && bytes[1] == 0) bytes.erase(bytes.begin(), bytes.begin() + 2);
      // Only what splits into whole records is a body the write-back must give back unchanged.
      Bytes whole = rtfix::Records(SplitRecords(bytes));
      if (!whole.empty() && whole == bytes) bodies.push_back({entry.path().string(), {whole}});
    }
  }
  return bodies;
}

class ArenaRoundTrip : public rtfix::RichTextDb {};

TEST_F(ArenaRoundTrip, EveryFixtureBodyLoadsAsStoredAndWritesBackByteForByte) {
  const std::vector<FixtureBody> bodies = FixtureBodies();
  ASSERT_GE(bodies.size(), 5u);
  // Loaded with and without the translated copies of text records (which take text records out of the
  // loader's inline path).
  for (int translate = 0; translate < 2; ++translate) {
    for (const FixtureBody& fixture : bodies) {
      SCOPED_TRACE(fixture.name + (translate ? ", translating" : ""));
      plat::nsf::NOTEHANDLE note = 0;
      ASSERT_EQ(plat::nsf::NoteCreate(db_, &note), plat::NOERROR);
      std::vector<Bytes> expected;
      for (const Bytes& v : fixture.items) {
        ASSERT_EQ(plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, v), plat::NOERROR);
        for (Bytes& r : SplitRecords(v)) expected.push_back(std::move(r));
      }
      auto* item = new NuvexRTItem(session_.get());
      ASSERT_EQ(item->ConnectBackend(note, "Body", 0), plat::NOERROR);
      plat::STATUS status = 1;
      rtbody_info* body = LoadItemRecords(item, translate, nullptr, 0, nullptr, &status);
      ASSERT_NE(body, nullptr);
      ASSERT_EQ(status, plat::NOERROR);

      // The list: one node per stored record, numbered, linked both ways, its copy equal to the record and
      // followed by zeros up to its room (90 bytes at least for paragraph definitions and references).
      std::size_t k = 0;
      const cdrecord_info* previous = nullptr;
      for (const cdrecord_info* n = body->first_record; n; previous = n, n = n->next, ++k) {
        ASSERT_LT(k, expected.size());
        EXPECT_EQ(n->previous, previous);
        EXPECT_EQ(n->record_number, k + 1);
        // Every node lies in the body's arena with its data, and an extra there too when it has one.
        EXPECT_TRUE(n->in_arena);
        EXPECT_EQ(n->data, reinterpret_cast<const std::uint8_t*>(n) + sizeof(cdrecord_info)) << "record " << k;
        EXPECT_EQ(n->flags & ~kRecordTextOwned, 0) << "record " << k;
        EXPECT_EQ(n->extra_in_arena, n->extra != nullptr) << "record " << k;
        EXPECT_EQ(n->record_length, expected[k].size());
        EXPECT_EQ(Bytes(n->data, n->data + n->record_length), expected[k]) << "record " << k;
        const bool paragraph = (n->signature == SIG_CD_PABDEFINITION && n->record_length < kParagraphBufferSize) ||
                               n->signature == SIG_CD_PABREFERENCE;
        const std::uint32_t room = paragraph ? std::max(kParagraphBufferSize, n->record_length + 1) : n->record_length + 1;
        for (std::uint32_t i = n->record_length; i < room; ++i) ASSERT_EQ(n->data[i], 0) << "record " << k << " byte " << i;
      }
      EXPECT_EQ(k, expected.size());

      // Written back, the items hold the stored bytes again; written back a second time, after the first
      // has deleted the items the body was read from, too (the body keeps nothing that points into them).
      Bytes stored;
      for (const Bytes& v : fixture.items) stored.insert(stored.end(), v.begin(), v.end());
      for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(ReplaceItemRecords(body, item), plat::NOERROR);
        Bytes written;
        plat::nsf::ItemRef ref;
        for (plat::STATUS st = plat::nsf::ItemFind(note, "Body", &ref); st == plat::NOERROR;
             st = plat::nsf::ItemFindNext(note, ref.id, "Body", &ref)) {
          std::span<const std::uint8_t> v;
          ASSERT_EQ(plat::nsf::ItemValue(note, ref.id, &v), plat::NOERROR);
          written.insert(written.end(), v.begin() + 2, v.end());
        }
        EXPECT_EQ(written, stored);
      }

      FreeRecordBody(session_.get(), body);
      PoolFree(session_.get(), __LINE__, "test", body);
      plat::nsf::NoteClose(note);
    }
  }
}

// Nodes of the arena and of the heap mix in one list: either kind can be taken out alone, and freeing
// the list frees both (the sanitizer build sees any leak or double free).
TEST_F(ArenaRoundTrip, ArenaAndHeapNodesMixInOneList) {
  AppendItem("Body", rtfix::Records({rtfix::Paragraph(), rtfix::TextRecord("one"), rtfix::TextRecord("two")}));
  auto* item = new NuvexRTItem(session_.get());
  ASSERT_EQ(item->ConnectBackend(note_, "Body", 0), plat::NOERROR);
  rtbody_info* body = LoadItemRecords(item, 0, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(body, nullptr);
  cdrecord_info* second = body->first_record->next;
  ASSERT_TRUE(second->in_arena);
  auto* heap = new cdrecord_info();
  heap->data = NewRecordData(2);
  heap->flags = kRecordOwnsData;
  heap->signature = SIG_CD_PARAGRAPH;
  heap->record_length = 2;
  heap->data[0] = 0x81;
  heap->data[1] = 2;
  second->InsertAfter(heap);
  RemoveRecordNode(second);  // an arena node alone
  ASSERT_EQ(body->first_record->next, heap);
  const Bytes paragraph = rtfix::Paragraph();
  EXPECT_EQ(Bytes(heap->next->data, heap->next->data + heap->next->record_length), rtfix::TextRecord("two"));
  EXPECT_EQ(Bytes(heap->data, heap->data + 2), paragraph);
  FreeRecordBody(session_.get(), body);
  EXPECT_EQ(body->first_record, nullptr);
  EXPECT_EQ(body->arena, nullptr);
  PoolFree(session_.get(), __LINE__, "test", body);
}

// The extra data of loaded table cells and tables lies in the arena: a cell taken out alone frees
// nothing, and a body freed with nothing else on the heap goes with its arena. An arena node given heap
// data of its own (as the pass-through text does) still has it freed with the body. (The sanitizer build
// sees any leak or bad free.)
TEST_F(ArenaRoundTrip, LoadedExtrasGoWithTheArenaAndOwnedDataWithTheBody) {
  using rtfix::ByteRecord;
  Bytes cell = ByteRecord(164, 6);
  AppendItem("Body", rtfix::Records({rtfix::WordRecord(0xFFFB, 6), ByteRecord(163, 18), cell,
                                     rtfix::TextRecord("in the cell"), cell, ByteRecord(165, 4),
                                     rtfix::TextRecord("after")}));
  auto* item = new NuvexRTItem(session_.get());
  ASSERT_EQ(item->ConnectBackend(note_, "Body", 0), plat::NOERROR);
  for (const bool owned_data : {false, true}) {
    SCOPED_TRACE(owned_data);
    rtbody_info* body = LoadItemRecords(item, 0, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(body, nullptr);
    cdrecord_info* table = body->first_record->next;
    cdrecord_info* first_cell = table->next;
    ASSERT_EQ(table->signature, SIG_CD_TABLEBEGIN);
    ASSERT_NE(table->extra, nullptr);
    EXPECT_TRUE(table->extra_in_arena);
    ASSERT_NE(first_cell->extra, nullptr);
    EXPECT_TRUE(first_cell->extra_in_arena);
    EXPECT_EQ(static_cast<const cdtable_extra_info*>(table->extra)->columns, 1);
    RemoveRecordNode(first_cell);  // an arena node with arena extra data, alone
    EXPECT_EQ(table->next->signature, SIG_CD_TEXT);
    if (owned_data) {
      cdrecord_info* text = table->next;
      std::uint8_t* data = NewRecordData(text->record_length);
      ASSERT_NE(data, nullptr);
      std::memcpy(data, text->data, text->record_length);
      text->data = data;
      text->flags |= kRecordOwnsData;
    }
    FreeRecordBody(session_.get(), body);
    EXPECT_EQ(body->first_record, nullptr);
    EXPECT_EQ(body->arena, nullptr);
    PoolFree(session_.get(), __LINE__, "test", body);
  }
}

// Records written at the end of a list keep every byte whatever their length (the short ones are copied
// in two overlapping halves), odd lengths get a zero pad byte, and the numbers and links follow on, also
// when the list has no kept tail and the end is found by a walk.
TEST_F(ArenaRoundTrip, AppendedRecordsOfEveryLengthKeepTheirBytes) {
  rtbody_info body{};
  std::vector<Bytes> written;
  for (std::uint32_t length = 1; length <= 140; ++length) {
    Bytes r(length);
    for (std::uint32_t i = 0; i < length; ++i) r[i] = static_cast<std::uint8_t>(length * 7 + i * 13 + 1);
    if (length == 70) body.tail_record = nullptr;  // the end found by a walk from the first record
    ASSERT_NE(AppendArenaRecord(&body, r.data(), length, SIG_CD_TEXT, 0), nullptr);
    written.push_back(std::move(r));
  }
  std::uint32_t number = 0;
  const cdrecord_info* previous = nullptr;
  for (const cdrecord_info* n = body.first_record; n; previous = n, n = n->next) {
    SCOPED_TRACE(number + 1);
    ASSERT_LT(number, written.size());
    const Bytes& r = written[number++];
    EXPECT_EQ(n->record_number, number);
    EXPECT_EQ(n->previous, previous);
    ASSERT_EQ(n->record_length, r.size());
    EXPECT_EQ(Bytes(n->data, n->data + r.size()), r);
    if (r.size() % 2) {
      EXPECT_EQ(n->data[r.size()], 0);
    }
  }
  EXPECT_EQ(number, written.size());
  EXPECT_EQ(body.tail_record, previous);
  FreeRecordList(session_.get(), &body);
}

}  // namespace
