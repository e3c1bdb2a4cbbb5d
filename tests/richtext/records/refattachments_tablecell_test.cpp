// Removal of attachments referenced by removed rich text (ranges over several items, file hotspots only,
// missing names passed over, names bounded by their records, OLE objects, the short first item, items
// that are not rich text) and the table cell lookup (target and spanning cells, the 16-bit lower bound).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/nsf/object.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/refattachments.h"
#include "richtext/records/tablecell.h"
#include "rtfixture.h"

namespace {

using rtfix::Bytes;

Bytes Hotspot(std::uint16_t signature, std::uint16_t type, const std::string& text, bool terminated = true) {
  Bytes r;
  plat::ByteWriter w(&r);
  w.U16(signature);
  w.U16(0);
  w.U16(type);
  w.U32(0);
  w.U16(static_cast<std::uint16_t>(text.size() + (terminated ? 1 : 0)));
  w.Text(text);
  if (terminated) w.U8(0);
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  return r;
}

Bytes OleObject(const std::string& name) { return rtfix::OleObjectRecord(name); }

class RefAttachments : public rtfix::RichTextDb {
 protected:
  void SetUp() override {
    RichTextDb::SetUp();
    for (const char* name : {"report.pdf", "notes.txt", "site.url", "ole1", "keep.doc"})
      ASSERT_EQ(plat::nsf::AttachBuffer(note_, Bytes{1, 2, 3}, name, 0), plat::NOERROR);
  }
  bool Has(const char* name) {
    plat::nsf::AttachmentInfo info;
    return plat::nsf::AttachmentFind(note_, name, &info) == plat::NOERROR;
  }
  plat::STATUS RunRange(std::uint32_t first, std::uint32_t last, std::uint16_t* program_code = nullptr) {
    NuvexRTItem item(session_.get());
    EXPECT_EQ(item.ConnectBackend(note_, "Body", 0), plat::NOERROR);
    NuvexRTChunk chunk(session_.get(), &item);
    auto ctx = std::make_unique<AlterContext>();
    ctx->range_first = first;
    ctx->range_last = last;
    const plat::STATUS st = DeleteReferencedAttachments(&chunk, ctx.get());
    if (program_code) *program_code = ctx->program_code;
    return st;
  }
};

TEST_F(RefAttachments, RangeRunsAcrossItemsAndOnlyFileHotspotsDelete) {
  // Item 1: records 1-3; item 2: records 4-7.
  AppendItem("Body", rtfix::Records({rtfix::TextRecord("a"), Hotspot(0xFFA9, 4, "report.pdf"),
                                     Hotspot(0xFFA9, 1, "site.url")}));
  AppendItem("Body", rtfix::Records({Hotspot(0xFFAD, 10, "missing.bin"), Hotspot(0xFFAD, 10, "NOTES.TXT"),
                                     OleObject("ole1"), rtfix::Paragraph()}));
  EXPECT_EQ(RunRange(4, 5), plat::NOERROR);
  EXPECT_TRUE(Has("report.pdf"));  // outside the range
  EXPECT_FALSE(Has("notes.txt"));  // after a name the note does not hold: the walk went on
  EXPECT_TRUE(Has("ole1"));        // record 6, outside
  EXPECT_EQ(RunRange(0, 0), plat::NOERROR);
  EXPECT_FALSE(Has("report.pdf"));
  EXPECT_FALSE(Has("ole1"));
  EXPECT_TRUE(Has("site.url"));  // a URL hotspot whose text names an attachment leaves it alone
  EXPECT_TRUE(Has("keep.doc"));
}

TEST_F(RefAttachments, NamesAreBoundedByTheirRecords) {
  // A hotspot without its NUL: the name is the record's last bytes and nothing beyond.
  Bytes h = Hotspot(0xFFA9, 4, "report.pdf", false);
  EXPECT_EQ(FileHotspotName(h, 0xFFA9), "report.pdf");
  EXPECT_EQ(FileHotspotName(std::span(h).first(12), 0xFFA9), "");
  Bytes ole = OleObject("ole1");
  plat::StoreU16(ole.data() + 12, 4000);  // a length that runs past the record
  EXPECT_EQ(OleObjectName(ole, 0xFFA7), "ole1");
  AppendItem("Body", rtfix::Records({h, rtfix::TextRecord("padding to pass the first item's 120 bytes.........."
                                                          "................................................")}));
  NuvexRTItem item(session_.get());
  ASSERT_EQ(item.ConnectBackend(note_, "Body", 0), plat::NOERROR);
  EXPECT_EQ(DeleteItemReferencedAttachments(&item), plat::NOERROR);
  EXPECT_FALSE(Has("report.pdf"));
}

TEST_F(RefAttachments, WholeItemWalkKeepsNamesAndSkipsAShortFirstItem) {
  const Bytes pad = rtfix::TextRecord(std::string(100, 'x'));
  AppendItem("Body", rtfix::Records({Hotspot(0xFFA9, 4, "report.pdf"), Hotspot(0xFFA9, 4, "keep.doc"), pad}));
  NuvexRTItem item(session_.get());
  ASSERT_EQ(item.ConnectBackend(note_, "Body", 0), plat::NOERROR);
  const std::vector<std::string> keep{"KEEP.DOC"};
  EXPECT_EQ(DeleteItemReferencedAttachments(&item, &keep), plat::NOERROR);
  EXPECT_FALSE(Has("report.pdf"));
  EXPECT_TRUE(Has("keep.doc"));
  EXPECT_EQ(DeleteItemReferencedAttachments(nullptr), plat::ERR_BAD_ARGUMENT_SYS);
}

TEST_F(RefAttachments, ShortFirstItemDeletesNothing) {
  const Bytes h = Hotspot(0xFFA9, 4, "report.pdf");  // 23 bytes, 24 stored
  const Bytes value = rtfix::Records({h, rtfix::TextRecord(std::string(66, 'y'))});
  ASSERT_EQ(value.size() + 2, 100u);
  AppendItem("Body", value);
  NuvexRTItem item(session_.get());
  ASSERT_EQ(item.ConnectBackend(note_, "Body", 0), plat::NOERROR);
  EXPECT_EQ(DeleteItemReferencedAttachments(&item), plat::NOERROR);
  EXPECT_TRUE(Has("report.pdf"));
}

TEST_F(RefAttachments, ItemThatIsNotRichTextEndsTheWalk) {
  AppendItem("Body", rtfix::Records({rtfix::TextRecord("a")}));
  AppendItem("Body", Bytes{'x', 'y'}, plat::nsf::TYPE_TEXT);
  std::uint16_t code = 0;
  EXPECT_EQ(RunRange(0, 0, &code), plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_EQ(code, plat::PC_NOT_RICH_TEXT);
}

// ---- table cells ----

Bytes Cell(std::uint8_t row, std::uint8_t column, std::uint8_t row_span = 0, std::uint8_t column_span = 0) {
  Bytes r = rtfix::ByteRecord(164, 18);
  r[2] = row;
  r[3] = column;
  r[14] = row_span;
  r[15] = column_span;
  return r;
}

class TableCells : public rtfix::RichTextDb {
 protected:
  void TearDown() override {
    chunk_.reset();
    item_.reset();
    RichTextDb::TearDown();
  }
  AlterContext* Locate(std::uint16_t target) {
    chunk_.reset();
    item_.reset();
    item_ = std::make_unique<NuvexRTItem>(session_.get());
    EXPECT_EQ(item_->ConnectBackend(note_, "Body", 0), plat::NOERROR);
    chunk_ = std::make_unique<NuvexRTChunk>(session_.get(), item_.get());
    ctx_ = std::make_unique<AlterContext>();
    ctx_->chunk = chunk_.get();
    status_ = LocateTableCell(target, ctx_.get());
    return ctx_.get();
  }
  std::unique_ptr<NuvexRTItem> item_;
  std::unique_ptr<NuvexRTChunk> chunk_;
  std::unique_ptr<AlterContext> ctx_;
  plat::STATUS status_ = 0;
};

TEST_F(TableCells, TargetAndSpanningCells) {
  const Bytes begin = rtfix::ByteRecord(163, 20), end = rtfix::ByteRecord(165, 4);
  // 1 begin, 2 cell (2,1), 3 text, 4 end, 5 text
  AppendItem("Body", rtfix::Records({begin, Cell(2, 1), rtfix::TextRecord("x"), end, rtfix::TextRecord("after")}));
  AlterContext* c = Locate(2);
  EXPECT_EQ(status_, plat::NOERROR);
  EXPECT_EQ(c->cell_target_row, 3u);
  EXPECT_EQ(c->cell_target_column, 2u);
  EXPECT_EQ(c->cell_found_row, 0u);
  EXPECT_EQ(c->record_counter, 4u);  // stopped at the table's end
  c = Locate(3);                     // not a cell
  EXPECT_EQ(c->cell_target_row, 0u);
  EXPECT_EQ(c->cell_target_column, 0u);
}

TEST_F(TableCells, SpanCoversAcrossItemsAndLowerBoundWraps) {
  const Bytes begin = rtfix::ByteRecord(163, 20), end = rtfix::ByteRecord(165, 4);
  // item 1: 1 begin, 2 cell (0,0) spanning 3 rows, 3 cell (2,0) the target; item 2: 4 cell (3,0) rows 2, 5 end
  AppendItem("Body", rtfix::Records({begin, Cell(0, 0, 3, 1), Cell(2, 0)}));
  AppendItem("Body", rtfix::Records({Cell(3, 0, 2, 1), end}));
  AlterContext* c = Locate(3);
  EXPECT_EQ(status_, plat::NOERROR);
  EXPECT_EQ(c->cell_target_row, 3u);
  EXPECT_EQ(c->cell_target_column, 1u);
  EXPECT_EQ(c->cell_found_row, 4u);
  EXPECT_EQ(c->cell_found_column, 1u);
  c = Locate(2);  // the row-0 cell spanning 3 rows is its own target: its lower bound wraps, nothing covers
  EXPECT_EQ(c->cell_target_row, 1u);
  EXPECT_EQ(c->cell_found_row, 0u);
}

TEST_F(TableCells, LaterTableDoesNotAnswerForTheTarget) {
  const Bytes begin = rtfix::ByteRecord(163, 20), end = rtfix::ByteRecord(165, 4);
  // The target's table ends in the second item; a third item holds another table whose spanning cell
  // would cover the target's row and column.
  AppendItem("Body", rtfix::Records({begin, Cell(1, 0)}));
  AppendItem("Body", rtfix::Records({end}));
  AppendItem("Body", rtfix::Records({begin, Cell(1, 0, 2, 1), end}));
  AlterContext* c = Locate(2);
  EXPECT_EQ(c->cell_target_row, 2u);
  EXPECT_EQ(c->cell_found_row, 0u);
}

TEST_F(TableCells, ItemThatIsNotRichTextStops) {
  AppendItem("Body", rtfix::Records({rtfix::TextRecord("a")}));
  AppendItem("Body", Bytes{'x'}, plat::nsf::TYPE_TEXT);
  AlterContext* c = Locate(5);
  EXPECT_EQ(status_, plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_EQ(c->program_code, plat::PC_NOT_RICH_TEXT);
}

}  // namespace
