// Graphic repair and verification: one table row per kind of damage in repair and verify mode at
// verbosities 0 to 3 (defect count, log lines, status lines, message list, records written), the
// message list's bounds, verify mode leaving the list untouched, failed record builds, splits of runs
// holding two images, and a libgd GIF whose header segment is broken, opened afterwards by Pillow.
#include <gd.h>

#include <cstdio>
#include <fstream>

#include "graphicrepair_fixture.h"
#include "support/required_tool.h"
#include "platform/nsf/database.h"
#include "platform/nsf/note.h"
#include "support/temp_env.h"

namespace {

using namespace grfix;

const std::string kId(32, '0');

// Replaces "{id}" by the bare id of a note-less item.
std::string Expand(std::string text) {
  for (std::size_t at; (at = text.find("{id}")) != std::string::npos;) text.replace(at, 4, kId);
  return text;
}

Bytes Jpeg(std::uint16_t width, std::uint16_t height, std::size_t size) {
  Bytes d(size, 0);
  const std::uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, static_cast<std::uint8_t>(height >> 8),
                               static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(width >> 8),
                               static_cast<std::uint8_t>(width)};
  std::memcpy(d.data(), head, sizeof head);
  return d;
}

// PNG data whose IHDR chunk gives width x height.
Bytes PngData(std::uint32_t width, std::uint32_t height, std::size_t size) {
  Bytes d = Data("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", size);
  for (int i = 0; i < 4; ++i) {
    d[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    d[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  return d;
}

std::vector<Bytes> BrokenSegment(int seg_size, int length) {
  return {Graphic(), ImageHeader(2, 10, 10, 20, 1), Segment(Jpeg(10, 10, 20)), Segment(Data("x", 100), 100, seg_size, length),
          Text()};
}
std::vector<Bytes> Wide() {  // 3,200 x 1,000 GIF whose header segment is broken
  return {Graphic(), ImageHeader(1, 3200, 1000, 70, 2), Segment(Data("zz", 40), 40, 50), Segment(Data("cont", 30)),
          Text()};
}
std::vector<Bytes> Bitmap(int present) {
  std::vector<Bytes> r{Graphic(), BitmapHeader(10)};
  for (int i = 0; i < present; ++i) r.push_back(BitmapSegment());
  r.push_back(Text());
  return r;
}
std::vector<Bytes> Metafile(int announced, int present) {
  std::vector<Bytes> r{Graphic(), MetaHeader(static_cast<std::uint16_t>(announced), 20u * static_cast<std::uint32_t>(present))};
  for (int i = 0; i < present; ++i) r.push_back(MetaSegment(i == 0));
  r.push_back(Text());
  return r;
}
std::vector<Bytes> TwoGifStarts(std::uint32_t header_count) {
  return {Graphic(), ImageHeader(1, 40, 30, 80, header_count), Segment(GifData(40, 30, 20)), Segment(Data("b", 20)),
          Segment(GifData(40, 30, 20)), Segment(Data("d", 20)), Text()};
}
std::vector<Bytes> ManyFaults() {
  return {Graphic(), ImageHeader(1, 40, 30, 999, 7), ImageHeader(1, 40, 30, 999, 7), Segment(Data("q", 20)),
          BitmapHeader(3), Text()};
}

constexpr std::uint16_t PNG = 82;
constexpr std::uint16_t G = 153, IH = 125, SEG = 124, TXT = 0xFF85, BH = 149, BS = 150, MH = 159, MS = 155;

struct Row {
  const char* name;
  std::vector<Bytes> records;
  AlterOp op;
  std::uint32_t verbosity;
  std::uint16_t defects;
  std::vector<std::string> log;     // every log line, in order ("{id}" = the bare id)
  std::size_t status_lines;
  std::vector<std::string> list;    // every list entry, in order
  std::vector<std::uint16_t> written;  // repair mode: the signatures written
};

const Row kRows[] = {
    {"segment sizes 4 apart, repair", BrokenSegment(104, -1), 2822, 2, 1, {}, 0, {}, {G, IH, SEG, TXT}},
    {"segment sizes 4 apart, verify", BrokenSegment(104, -1), 2823, 2, 1, {}, 0, {}, {}},
    {"record shorter than data + 10, repair", BrokenSegment(103, 109), 2822, 1, 1, {}, 0, {}, {G, IH, SEG, TXT}},
    {"record shorter than data + 10, verify", BrokenSegment(103, 109), 2823, 3, 1, {}, 0, {}, {}},
    {"3,200 x 1,000 broken header segment, repair",
     Wide(), 2822, 2, 2,
     {"Quorvel: {id} Reset byte count in image header at record #1. Attempted fix for Scenario #6"}, 0, {},
     {G, IH, SEG, SEG, TXT}},
    {"3,200 x 1,000 at verbosity 0 logs nothing", Wide(), 2822, 0, 2, {}, 0, {}, {G, IH, SEG, SEG, TXT}},
    {"3,200 x 1,000 broken header segment, verify",
     Wide(), 2823, 2, 2,
     {"Quorvel: {id} Faulty graphic at record #1. 43 bytes found, 70 bytes in img header. Scenario #6"}, 0,
     {"0) Quorvel: {id} Faulty graphic at record #1. 43 bytes found, 70 bytes in img header. Scenario #6"}, {}},
    {"bitmap 5 of 10 reset, repair", Bitmap(5), 2822, 1, 1,
     {"Quorvel: {id} Reset seg count in bitmap header at record #1. Attempted fix for Scenario #16"}, 0, {},
     {G, BH, BS, BS, BS, BS, BS, TXT}},
    {"bitmap 5 of 10 at verbosity 3 reaches the status line", Bitmap(5), 2822, 3, 1,
     {"Quorvel: {id} Reset seg count in bitmap header at record #1. Attempted fix for Scenario #16"}, 1, {},
     {G, BH, BS, BS, BS, BS, BS, TXT}},
    {"bitmap 5 of 10, verify", Bitmap(5), 2823, 2, 1,
     {"Quorvel: {id} Faulty graphic at record #1. 5 bmp segs found, 10 segs in header. Scenario #12"}, 0,
     {"0) Quorvel: {id} Faulty graphic at record #1. 5 bmp segs found, 10 segs in header. Scenario #12"}, {}},
    {"bitmap 4 of 10 at verbosity 1: a finding without message", Bitmap(4), 2822, 1, 1, {}, 0, {},
     {G, BH, BS, BS, BS, BS, TXT}},
    {"bitmap 4 of 10 at verbosity 3: unfixable, log only", Bitmap(4), 2822, 3, 1,
     {"Quorvel: Defect detected! {id} Too few bitmap segments at record #1. Presumed unfixable (scenario #12)"}, 0,
     {"1) Quorvel: Defect detected! {id} Too few bitmap segments at record #1. Presumed unfixable (scenario #12)"},
     {BH, BS, BS, BS, BS, TXT}},  // the graphic itself is neither written nor consumed
    {"metafile 6 of 10 removed", Metafile(10, 6), 2822, 2, 0, {}, 0, {}, {G, TXT}},
    {"metafile 6 of 10, verify", Metafile(10, 6), 2823, 2, 1,
     {"Quorvel: {id} Faulty graphic at record #1. 6 meta segs found, 10 segs in header. Scenario #7"}, 0,
     {"0) Quorvel: {id} Faulty graphic at record #1. 6 meta segs found, 10 segs in header. Scenario #7"}, {}},
    {"metafile 7 of 10 kept with count 7", Metafile(10, 7), 2822, 1, 1,
     {"Quorvel: Defect detected! {id} Too few win meta segments at record #1. Scenario #7"}, 0,
     {"1) Quorvel: Defect detected! {id} Too few win meta segments at record #1. Scenario #7"},
     {G, MH, MS, MS, MS, MS, MS, MS, MS, TXT}},
    {"metafile 15 of 20 removed", Metafile(20, 15), 2822, 3, 0, {}, 0, {}, {G, TXT}},
    {"faulty leading metafile segment",
     {Graphic(), MetaHeader(1, 20), MetaSegment(true, 7), Text()}, 2822, 2, 1,
     {"Quorvel: {id} Faulty leading win meta seg at record #1 [vals 07 300 300 00]. Likely unfixable (scenario #33).",
      "Quorvel: Defect detected! {id} Win meta header with no valid segments at record #2. Possibly unfixable "
      "(scenario #1a)"},
     0,
     {"0) Quorvel: {id} Faulty leading win meta seg at record #1 [vals 07 300 300 00]. Likely unfixable (scenario #33)."},
     {G, TXT}},
    {"GIF starts at 1 and 3, header count 4, verify", TwoGifStarts(4), 2823, 2, 1,
     {"Quorvel: {id} Faulty graphic at record #1. Multiple GIF starts. Scenario #3b"}, 0,
     {"0) Quorvel: {id} Faulty graphic at record #1. Multiple GIF starts. Scenario #3b"}, {}},
    {"GIF starts at 1 and 3, header count 2, verify", TwoGifStarts(2), 2823, 2, 1,
     {"Quorvel: {id} Faulty graphic at record #1. Multiple GIF starts. Scenario #3a",
      "Quorvel: {id} Faulty graphic at record #1. 4 img segs found, 2 segs in header. Scenario #2"},
     0,
     {"0) Quorvel: {id} Faulty graphic at record #1. Multiple GIF starts. Scenario #3a",
      "0) Quorvel: {id} Faulty graphic at record #1. 4 img segs found, 2 segs in header. Scenario #2"},
     {}},
    {"several findings at verbosity 0 count once, verify", ManyFaults(), 2823, 0, 1, {}, 0, {}, {}},
    {"several findings at verbosity 1 count once, verify", ManyFaults(), 2823, 1, 1, {}, 0, {}, {}},
    {"graphic followed by text: consumed, not written", {Graphic(), Text()}, 2822, 2, 1, {}, 0, {}, {TXT}},
    {"graphic followed by text, verify", {Graphic(), Text()}, 2823, 2, 0, {}, 0, {}, {}},
    {"image data without header, unfixable",
     {Graphic(), Segment(Data("abc", 20)), Text()}, 2822, 2, 1,
     {"Quorvel: Defect detected! Faulty image. Missing image header. Scenario #4 - Unfixable [UNID {id}, Rec# 1]"}, 0,
     {"1) Quorvel: Defect detected! Faulty image. Missing image header. Scenario #4 - Unfixable [UNID {id}, Rec# 1]"},
     {G, SEG, TXT}},
    {"image data without header, verify", {Graphic(), Segment(Data("abc", 20)), Text()}, 2823, 2, 1,
     {"Quorvel: {id} Faulty graphic at record #1. Possibly fixable (Scenario #4)"}, 0,
     {"0) Quorvel: {id} Faulty graphic at record #1. Possibly fixable (Scenario #4)"}, {}},
    {"JPEG data without header gets one", {Graphic(), Segment(Jpeg(120, 80, 30)), Text()}, 2822, 2, 1, {}, 0, {},
     {G, IH, SEG, TXT}},
    {"image header behind GIF data",
     {Graphic(), Segment(GifData(40, 30, 20)), ImageHeader(1, 40, 30, 20, 1), Text()}, 2822, 3, 2,
     {"Quorvel: Defect detected! Faulty image. Missing image header. Scenario #21 [UNID {id}, Rec# 1])",
      "Quorvel: {id} Reset byte count in image header at record #1. Fixed (scenario #2)"},
     2, {}, {G, IH, SEG, IH, TXT}},
    // The header behind the segment belongs to no graphic: repair removes it as one more defect.
    {"image header behind other data: unfixable",
     {Graphic(), Segment(Data("abc", 20)), ImageHeader(1, 40, 30, 20, 1), Text()}, 2822, 0, 2,
     {"Quorvel: Defect detected! Faulty image. Missing image header. Scenario #21 [UNID {id}, Rec# 1])"}, 0,
     {"1) Quorvel: Defect detected! Faulty image. Missing image header. Scenario #21 [UNID {id}, Rec# 1])"},
     {SEG, TXT}},
    {"image header behind data, verify",
     {Graphic(), Segment(Data("abc", 20)), ImageHeader(1, 40, 30, 20, 1), Text()}, 2823, 2, 1,
     {"Quorvel: {id} Faulty graphic at record #1. Fixed (scenario #21)."}, 0,
     {"0) Quorvel: {id} Faulty graphic at record #1. Fixed (scenario #21)."}, {}},
    {"PNG data without header gets both headers", {Graphic(), Segment(PngData(64, 48, 30)), Text()}, 2822, 2, 1, {}, 0,
     {}, {G, IH, PNG, SEG, TXT}},
    {"PNG header count off, verify",
     {Graphic(), ImageHeader(3, 0, 0, 0, 0), PngHeader(30, 2), Segment(PngData(64, 48, 30)), Text()}, 2823, 2, 1,
     {"Quorvel: {id} Faulty graphic at record #1. 1 PNG segs found, 2 segs in header. Scenario #27"}, 0,
     {"0) Quorvel: {id} Faulty graphic at record #1. 1 PNG segs found, 2 segs in header. Scenario #27"}, {}},
    {"doubled PNG header, repair",
     {Graphic(), ImageHeader(3, 0, 0, 0, 0), PngHeader(30, 1), PngHeader(30, 1), Segment(PngData(64, 48, 30)), Text()},
     2822, 2, 1, {}, 0, {}, {G, IH, PNG, PNG, SEG, TXT}},
    {"doubled PNG header, verify",
     {Graphic(), ImageHeader(3, 0, 0, 0, 0), PngHeader(30, 1), PngHeader(30, 1), Segment(PngData(64, 48, 30)), Text()},
     2823, 2, 1, {"Quorvel: Defect detected! {id} Faulty graphic at record #1. Scenario #29"}, 0,
     {"0) Quorvel: Defect detected! {id} Faulty graphic at record #1. Scenario #29"}, {}},
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class GraphicRepairTable : public GraphicRepairTest, public ::testing::WithParamInterface<Row> {};

TEST_P(GraphicRepairTable, Row) {
  const Row& row = GetParam();
  RecordList list(row.records);
  const Snapshot before = Snap(list.first());
  plat::ScopedLogCapture log;
  const std::uint16_t defects = row.op == ALTER_FIXUP_GRAPHICS
                                    ? qvtest::FixupGraphicsWalk(ctx_.get(), list.first(), row.verbosity)
                                    : qvtest::VerifyGraphicsWalk(ctx_.get(), list.first(), row.verbosity);
  EXPECT_EQ(defects, row.defects);
  std::vector<std::string> expected_log;
  for (const std::string& line : row.log) expected_log.push_back(Expand(line));
  EXPECT_EQ(log.Lines(), expected_log);
  EXPECT_EQ(status_lines_.size(), row.status_lines);
  std::vector<std::string> expected_list;
  for (const std::string& entry : row.list) expected_list.push_back(Expand(entry));
  EXPECT_EQ(ListEntries(), expected_list);
  EXPECT_TRUE(WalksBothWays(list.first()));
  if (row.op == ALTER_FIXUP_GRAPHICS) {
    EXPECT_EQ(Written(), row.written);
  } else {
    EXPECT_TRUE(Written().empty());
    EXPECT_TRUE(Snap(list.first()) == before) << "verify mode changed the record list";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GraphicRepairTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           std::string name = std::to_string(info.index) + "_";
                           for (const char* p = info.param.name; *p; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

TEST_F(GraphicRepairTest, WideGifIsRescaledAndGetsAHeaderSegment) {
  RecordList list(Wide());
  EXPECT_EQ(qvtest::FixupGraphicsWalk(ctx_.get(), list.first(), 1), 2);
  const cdrecord_info* header = list.first()->next;
  EXPECT_EQ(plat::LoadU16(header->data + 8), 1600);
  EXPECT_EQ(plat::LoadU16(header->data + 10), 496);
  EXPECT_EQ(plat::LoadU32(header->data + 16), 2u);   // the header segment and the continuation
  EXPECT_EQ(plat::LoadU32(header->data + 12), 43u);  // 13 + 30
  const cdrecord_info* gif = header->next;
  ASSERT_EQ(gif->record_length, 24u);
  const std::uint8_t expected[24] = {124, 0, 24, 0, 0, 0, 13, 0, 14, 0, 'G', 'I', 'F', '8', '9', 'a',
                                     0x40, 0x06, 0xF0, 0x01, 0xE7, 0, 0, 0};
  EXPECT_EQ(Bytes(gif->data, gif->data + 24), Bytes(expected, expected + 24));
  EXPECT_EQ(gif->record_number, 0u);
  EXPECT_EQ(gif->next->record_number, 4u);  // the broken segment is gone
}

TEST_F(GraphicRepairTest, JpegHeaderTakesTheFrameMarkerSize) {
  RecordList list({Graphic(), Segment(Jpeg(120, 80, 30)), Text()});
  qvtest::FixupGraphicsWalk(ctx_.get(), list.first(), 1);
  const cdrecord_info* header = list.first()->next;
  ASSERT_EQ(header->signature, 125);
  EXPECT_EQ(plat::LoadU16(header->data + 6), 2);
  EXPECT_EQ(plat::LoadU16(header->data + 8), 120);
  EXPECT_EQ(plat::LoadU16(header->data + 10), 80);
  EXPECT_EQ(plat::LoadU32(header->data + 12), 30u);
  EXPECT_EQ(plat::LoadU32(header->data + 16), 1u);
}

TEST_F(GraphicRepairTest, PngHeadersTakeTheIhdrSizeAndTheCounts) {
  RecordList list({Graphic(), Segment(PngData(640, 480, 30)), Segment(Data("more", 20)), Text()});
  qvtest::FixupGraphicsWalk(ctx_.get(), list.first(), 1);
  const cdrecord_info* header = list.first()->next;
  ASSERT_EQ(header->signature, IH);
  EXPECT_EQ(plat::LoadU16(header->data + 6), 3);
  EXPECT_EQ(plat::LoadU16(header->data + 8), 640);
  EXPECT_EQ(plat::LoadU16(header->data + 10), 480);
  const cdrecord_info* png = header->next;
  ASSERT_EQ(png->signature, PNG);
  EXPECT_EQ((Bytes(png->data, png->data + 12)), (Bytes{82, 20, 4, 0, 50, 0, 0, 0, 2, 0, 0, 0}));
}

TEST_F(GraphicRepairTest, TwoGifsInOneRunSplit) {
  RecordList list({Graphic(40, 30), ImageHeader(1, 40, 30, 40, 2), Segment(GifData(40, 30, 20)), Segment(Data("b", 20)),
                   Segment(GifData(64, 48, 20)), Segment(Data("d", 20)), Segment(Data("e", 20)), Paragraph()});
  EXPECT_EQ(qvtest::FixupGraphicsWalk(ctx_.get(), list.first(), 2), 0);
  const std::vector<std::uint16_t> expected{G, IH, SEG, SEG, TXT, G, IH, SEG, SEG, SEG, 129};
  EXPECT_EQ(Snap(list.first()).signatures, expected);
  // The writer drops an empty text run at the start of a paragraph.
  EXPECT_EQ(Written(), (std::vector<std::uint16_t>{G, IH, SEG, SEG, G, IH, SEG, SEG, SEG, 129}));
  EXPECT_TRUE(WalksBothWays(list.first()));
  // The second image's header: its logical screen and the three segments from its GIF start on.
  const cdrecord_info* second = list.first();
  for (int i = 0; i < 6; ++i) second = second->next;
  EXPECT_EQ(plat::LoadU16(second->data + 6), 1);
  EXPECT_EQ(plat::LoadU16(second->data + 8), 64);
  EXPECT_EQ(plat::LoadU16(second->data + 10), 48);
  EXPECT_EQ(plat::LoadU32(second->data + 12), 60u);
  EXPECT_EQ(plat::LoadU32(second->data + 16), 3u);
  EXPECT_EQ(Bytes(second->previous->data, second->previous->data + 28),
            Bytes(list.first()->data, list.first()->data + 28));  // the graphic copied
  EXPECT_EQ(second->previous->previous->record_length, 8u);        // the empty text run
}

TEST_F(GraphicRepairTest, ThreeGifsInOneRunKeepEveryRecord) {
  RecordList list({Graphic(), ImageHeader(1, 8, 8, 60, 3), Segment(GifData(8, 8, 20)), Segment(GifData(9, 9, 20)),
                   Segment(GifData(7, 7, 20)), Text()});
  qvtest::FixupGraphicsWalk(ctx_.get(), list.first(), 1);
  const std::vector<std::uint16_t> expected{G, IH, SEG, TXT, G, IH, SEG, TXT, G, IH, SEG, TXT};
  EXPECT_EQ(Snap(list.first()).signatures, expected);
  EXPECT_EQ(Written(), (std::vector<std::uint16_t>{G, IH, SEG, G, IH, SEG, G, IH, SEG, TXT}));
}

TEST_F(GraphicRepairTest, ListEntriesStopAtTheEndOfTheString) {
  // Room for the first entry and its zero byte, and a little more: the second entry is left out, the
  // defect count and the write position say so.
  const std::string first =
      Expand("0) Quorvel: {id} Faulty graphic at record #1. Multiple GIF starts. Scenario #3a");
  chunk_->event_string_capacity = static_cast<std::uint32_t>(first.size() + 1 + 10);
  std::memset(chunk_->event_strings[0], '#', kListCapacity);
  RecordList list(TwoGifStarts(2));
  EXPECT_EQ(qvtest::VerifyGraphicsWalk(ctx_.get(), list.first(), 2), 1);
  EXPECT_EQ(ListEntries(), std::vector<std::string>{first});
  EXPECT_EQ(chunk_->event_write_position, first.size() + 1);
  EXPECT_EQ(chunk_->event_strings[0][first.size() + 1], '#');  // nothing written past the entry
}

TEST_F(GraphicRepairTest, NothingIsListedWithoutAnEventString) {
  std::free(chunk_->event_strings[0]);
  chunk_->event_strings[0] = nullptr;
  RecordList list(TwoGifStarts(2));
  plat::ScopedLogCapture log;
  EXPECT_EQ(qvtest::VerifyGraphicsWalk(ctx_.get(), list.first(), 2), 1);
  EXPECT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(chunk_->event_write_position, 0);
}

TEST_F(GraphicRepairTest, ListNumberRunsOnAcrossGraphicsInRepair) {
  RecordList list({Graphic(), Segment(Data("abc", 20)), Text(), Graphic(), Segment(Data("def", 20)), Text()});
  EXPECT_EQ(qvtest::FixupGraphicsWalk(ctx_.get(), list.first(), 2), 2);
  const std::vector<std::string> entries = ListEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].substr(0, 3), "1) ");
  EXPECT_EQ(entries[1].substr(0, 3), "2) ");
  EXPECT_NE(entries[1].find("Rec# 4]"), std::string::npos);
}

TEST_F(GraphicRepairTest, RecordTagNamesTheNotesUniversalId) {
  qvtest::TempNotesIni ini;
  plat::nsf::DBHANDLE db = 0;
  plat::nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(plat::nsf::DbCreate("g.nsf", "Graphics"), plat::NOERROR);
  ASSERT_EQ(plat::nsf::DbOpen("g.nsf", &db), plat::NOERROR);
  ASSERT_EQ(plat::nsf::NoteCreate(db, &note), plat::NOERROR);
  plat::UNIVERSALNOTEID unid{};
  ASSERT_EQ(plat::nsf::NoteUnidGet(note, &unid), plat::NOERROR);
  item_->note_handle = note;
  RecordList list({Graphic(), Segment(Data("abc", 20)), Text()});
  plat::ScopedLogCapture log;
  qvtest::FixupGraphicsWalk(ctx_.get(), list.first(), 1);
  item_->note_handle = 0;
  plat::nsf::NoteClose(note);
  plat::nsf::DbClose(db);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].find("[UNID " + plat::UnidToText(unid) + ", Rec# 1]"), std::string::npos);
}

TEST_F(GraphicRepairTest, FailedBuildsLeaveTheListWhole) {
  // Each build that the repair of these runs needs fails in turn: the list stays whole and walks both
  // ways, the call answers 263, and what is there is written.
  const std::vector<std::vector<Bytes>> runs{
      Wide(), {Graphic(), ImageHeader(1, 8, 8, 40, 2), Segment(GifData(8, 8, 20)), Segment(GifData(9, 9, 20)), Text()}};
  for (const auto& run : runs) {
    for (int allow = 0; allow < 3; ++allow) {
      RecordList list(run);
      graphicrepair_testing::FailAllocationsAfter(allow);
      AlterContext* c = ctx_.get();
      c->op = ALTER_FIXUP_GRAPHICS;
      c->arg1 = 1;
      c->copy_through = 1;
      c->current_record = list.first();
      const std::uint16_t status = RepairGraphicRecords(c);
      graphicrepair_testing::FailAllocationsAfter(-1);
      EXPECT_TRUE(WalksBothWays(list.first()));
      if (status == plat::ERR_NO_MEMORY) {
        EXPECT_GE(Snap(list.first()).signatures.size(), run.size() - 1) << "allowed " << allow;
      }
    }
  }
  RecordList list(Wide());
  graphicrepair_testing::FailAllocationsAfter(0);
  ctx_->current_record = list.first();
  ctx_->op = ALTER_FIXUP_GRAPHICS;
  ctx_->copy_through = 1;
  EXPECT_EQ(RepairGraphicRecords(ctx_.get()), plat::ERR_NO_MEMORY);
  EXPECT_TRUE(Snap(list.first()) == Snap(RecordList(Wide()).first()));  // the broken segment stays
}

// Segments of `data` as a GIF stored in rich text: the 13-byte header segment, then pieces of at most
// 10,240 bytes.
std::vector<Bytes> GifRun(const Bytes& gif, std::uint16_t width, std::uint16_t height) {
  std::vector<Bytes> segments;
  segments.push_back(Segment(Bytes(gif.begin(), gif.begin() + 13)));
  for (std::size_t at = 13; at < gif.size(); at += 10240) {
    segments.push_back(Segment(Bytes(gif.begin() + static_cast<long>(at),
                                     gif.begin() + static_cast<long>(std::min(gif.size(), at + 10240)))));
  }
  std::vector<Bytes> run{Graphic(width, height),
                         ImageHeader(1, width, height, static_cast<std::uint32_t>(gif.size()),
                                     static_cast<std::uint32_t>(segments.size()))};
  run.insert(run.end(), segments.begin(), segments.end());
  run.push_back(Text());
  return run;
}

TEST_F(GraphicRepairTest, LibgdGifWithBrokenHeaderSegmentOpensInPillow) {
  // A 240 x 160 picture with a 256-entry global colour table.
  gdImagePtr image = gdImageCreate(240, 160);
  for (int i = 0; i < 256; ++i) gdImageColorAllocate(image, i, (i * 7) & 255, 255 - i);
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x < 240; ++x) gdImageSetPixel(image, x, y, (x * 3 + y * 5) % 256);
  }
  gdImageFilledRectangle(image, 20, 20, 120, 90, 17);
  int size = 0;
  void* bytes = gdImageGifPtr(image, &size);
  const Bytes gif(static_cast<std::uint8_t*>(bytes), static_cast<std::uint8_t*>(bytes) + size);
  gdFree(bytes);
  gdImageDestroy(image);
  ASSERT_EQ(gif[10] & 0x87, 0x87);  // a global colour table of 256 entries

  std::vector<Bytes> run = GifRun(gif, 240, 160);
  plat::StoreU16(run[2].data() + 8, 20);  // the header segment's size word: 7 above its data size
  RecordList list(run);
  EXPECT_EQ(qvtest::FixupGraphicsWalk(ctx_.get(), list.first(), 2), 1);

  Bytes data;
  for (const cdrecord_info* r = WrittenFirst(); r; r = r->next) {
    if (r->signature == 124) data.insert(data.end(), r->data + 10, r->data + 10 + plat::LoadU16(r->data + 6));
  }
  ASSERT_EQ(data.size(), gif.size());
  qvtest::TempDir dir;
  const std::string file = dir.File("repaired.gif");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<long>(data.size()));
  std::string out;
  if (std::FILE* p = ::popen(("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + file +
                              "'); im.load(); print(im.format, im.size[0], im.size[1])\" 2>&1")
                                 .c_str(),
                             "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
  }
  QV_REQUIRE_TOOL(out.find("No module named") == std::string::npos && !out.empty(), "python3 with Pillow (python3-pil)");
  EXPECT_EQ(out, "GIF 240 160\n");
}

TEST_F(GraphicRepairTest, VerifyLeavesEveryRowsListByteForByte) {
  for (const Row& row : kRows) {
    RecordList list(row.records);
    const Snapshot before = Snap(list.first());
    qvtest::VerifyGraphicsWalk(ctx_.get(), list.first(), 3);
    EXPECT_TRUE(Snap(list.first()) == before) << row.name;
  }
}

}  // namespace
