// The CD record writer: nesting rules and their refusals, paragraph ids, cell fitting, drops, and the
// small fixed records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/cd/header.h"
#include "platform/core/host.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabdef.h"
#include "richtext/records/writeback.h"
#include "richtext/records/writer.h"
#include "richtext/records/writer_run.h"
#include "richtext/records/writeradopt.h"
#include "session/lsxsessi.h"

using plat::cd::LoadU16;
using plat::cd::StoreU16;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes TableBegin(std::uint16_t spacing = 0) {
  Bytes r(14, 0);
  r[0] = SIG_CD_TABLEBEGIN;
  r[1] = 14;
  StoreU16(r.data() + 8, spacing);
  return r;
}
Bytes Cell(std::uint8_t row, std::uint8_t column, std::uint16_t left = 0, std::uint16_t right = 2880) {
  Bytes r(18, 0);
  r[0] = SIG_CD_TABLECELL;
  r[1] = 18;
  r[2] = row;
  r[3] = column;
  StoreU16(r.data() + 4, left);
  StoreU16(r.data() + 6, right);
  return r;
}
Bytes TableEnd() { return Bytes{SIG_CD_TABLEEND, 4, 0, 0}; }
Bytes Paragraph() { return Bytes{0x81, 0x02}; }
Bytes PabRef(std::uint16_t id) { return Bytes{0x83, 0x04, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)}; }
Bytes Text(const char* text) {
  Bytes r(8 + std::strlen(text), 0);
  StoreU16(r.data(), SIG_CD_TEXT);
  StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  r[4] = 1;
  r[7] = 10;
  std::memcpy(r.data() + 8, text, std::strlen(text));
  return r;
}
Bytes Layout() { return Bytes{SIG_CD_LAYOUT, 8, 0, 0, 0, 0, 0, 0}; }
Bytes Hotspot(std::uint16_t sig, std::uint16_t type) {
  Bytes r(12, 0);
  StoreU16(r.data(), sig);
  StoreU16(r.data() + 2, 12);
  StoreU16(r.data() + 4, type);
  return r;
}
Bytes Pab(std::uint16_t id, std::uint16_t left = 0) {
  _CDPABDEFEXT d = DefaultPabDefinition(id);
  d.left_margin = d.first_line_left_margin = left;
  Bytes r(PABDEF_BASE_LENGTH);
  std::memcpy(r.data(), &d, r.size());
  return r;
}

std::uint16_t SignatureOf(const Bytes& r) {
  const std::uint16_t word = LoadU16(r.data());
  return (word >> 8) == 0xFF ? word : r[0];
}

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    item_ = new NuvexRTItem(&session_);  // the session deletes it
    out_ = std::make_unique<cdoutput_info>();
    out_->session = &session_;
    out_->target_item = item_;
    ASSERT_EQ(StartOutputSegment(out_.get()), 0);
    plat::SetHostCallback([this](std::uint16_t, const char* text, int) { messages_.push_back(text); });
    SetWriterFixup(0);
    SetWriterLastSignature(0);
  }
  void TearDown() override { plat::SetHostCallback(nullptr); }

  plat::STATUS Write(const Bytes& r) {
    return AppendCDRecord(r.data(), SignatureOf(r), static_cast<std::uint16_t>(r.size()), out_.get());
  }
  std::vector<const cdrecord_info*> Nodes() const {
    std::vector<const cdrecord_info*> nodes;
    for (const cdrecord_info* n = item_->state->output_body->first_record; n; n = n->next) nodes.push_back(n);
    return nodes;
  }
  std::vector<std::uint16_t> Signatures() const {
    std::vector<std::uint16_t> s;
    for (const cdrecord_info* n : Nodes()) s.push_back(n->signature);
    return s;
  }

  LSXLsiSession session_;
  NuvexRTItem* item_ = nullptr;
  std::unique_ptr<cdoutput_info> out_;
  std::vector<std::string> messages_;
};

TEST_F(WriterTest, RefusalsTable) {
  struct Case {
    const char* name;
    std::vector<Bytes> records;  // all but the last are written first and must pass
    const char* message;         // fragment of the message shown for the last one
    std::size_t nodes;           // nodes in the body afterwards
  };
  const Case cases[] = {
      {"end outside table", {TableEnd()}, "Table end outside of table.  Operation failed!", 0},
      {"table without cell", {TableBegin(), TableEnd()}, "Table must contain at least one cell. Operation failed!", 1},
      {"record before first cell", {TableBegin(), Text("x")}, "ZALTO: Invalid table format.  Operation failed!", 1},
      {"cell outside table", {Cell(0, 0)}, ": Table cell outside of table. UNID 00000000000000000000000000000000.  Operation failed!", 0},
      {"layout in table", {TableBegin(), Cell(0, 0), Layout()}, "Layout region cannot be inside table.  Operation failed!", 2},
      {"nested file hotspot", {Hotspot(SIG_CD_HOTSPOTBEGIN, 4), Hotspot(SIG_CD_HOTSPOTBEGIN, 10)}, "Non-nestable file hotspot.  Operation failed!", 1},
      {"nested V4 file hotspot", {Hotspot(SIG_CD_V4HOTSPOTBEGIN, 4), Hotspot(SIG_CD_V4HOTSPOTBEGIN, 4)}, "Non-nestable file hotspot", 1},
      {"cell column past the slots", {TableBegin(), Cell(0, 64)}, "Invalid table format", 1},
  };
  for (const Case& c : cases) {
    SetUp();
    for (std::size_t i = 0; i + 1 < c.records.size(); ++i) ASSERT_EQ(Write(c.records[i]), 0) << c.name;
    EXPECT_EQ(Write(c.records.back()), plat::ERR_RECORD_NESTING) << c.name;
    EXPECT_EQ(out_->program_code, PROGRAM_CODE_RECORD_REFUSED) << c.name;
    ASSERT_FALSE(messages_.empty()) << c.name;
    EXPECT_NE(messages_.back().find(c.message), std::string::npos) << c.name << ": " << messages_.back();
    EXPECT_EQ(Nodes().size(), c.nodes) << c.name;
    TearDown();
  }
}

TEST_F(WriterTest, FixupLetsRecordsThroughOnlyWhileScoped) {
  {
    ScopedWriterFixup fixup(1);
    EXPECT_EQ(Write(TableBegin()), 0);
    EXPECT_EQ(Write(TableEnd()), 0);  // no cell: written anyway, depth still drops
    EXPECT_EQ(out_->table_depth, 0);
    EXPECT_EQ(Write(Cell(0, 0)), 0);  // a cell outside a table is written as a cell of the level
    // Even with fixup on, a column past the 64 slots is refused rather than used as an index.
    EXPECT_EQ(Write(Cell(0, 200)), plat::ERR_RECORD_NESTING);
  }
  EXPECT_EQ(WriterFixup(), 0);
  EXPECT_EQ(Write(TableEnd()), plat::ERR_RECORD_NESTING);
  EXPECT_TRUE(messages_.size() >= 2);
}

TEST(WriterState, FixupAndLastSignatureStayOnTheirThread) {
  ScopedWriterFixup fixup(1);
  SetWriterLastSignature(SIG_CD_PARAGRAPH);
  int seen_fixup = -1;
  std::uint16_t seen_signature = 1;
  std::thread other([&] {
    seen_fixup = WriterFixup();
    seen_signature = WriterLastSignature();
  });
  other.join();
  EXPECT_EQ(seen_fixup, 0);
  EXPECT_EQ(seen_signature, 0);
  EXPECT_EQ(WriterFixup(), 1);
  SetWriterLastSignature(0);
}

TEST_F(WriterTest, StatusesWithoutTargetOrRecord) {
  cdoutput_info bare{};
  const Bytes p = Paragraph();
  EXPECT_EQ(AppendCDRecord(p.data(), SIG_CD_PARAGRAPH, 2, &bare), plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_EQ(AppendCDRecord(nullptr, SIG_CD_PARAGRAPH, 2, out_.get()), plat::ERR_NOT_FOUND);
  EXPECT_EQ(AppendCDRecord(p.data(), SIG_CD_PARAGRAPH, 65400, out_.get()), plat::ERR_NOT_FOUND);

  // A capture target receives the record and the body gets nothing.
  struct Captured {
    std::uint16_t signature = 0;
    int calls = 0;
  } captured;
  out_->capture_target = &captured;
  out_->capture_record = [](void* target, const std::uint8_t*, std::uint16_t sig, std::uint16_t) -> plat::STATUS {
    auto* c = static_cast<Captured*>(target);
    c->signature = sig;
    ++c->calls;
    return 0;
  };
  EXPECT_EQ(Write(p), 0);
  EXPECT_EQ(captured.calls, 1);
  EXPECT_EQ(captured.signature, SIG_CD_PARAGRAPH);
  EXPECT_TRUE(Nodes().empty());
}

TEST_F(WriterTest, TextRunsAndDrops) {
  item_->AutoMergeText = 1;
  EXPECT_EQ(AppendCDText(nullptr, 0, nullptr, out_.get()), 0);
  EXPECT_EQ(AppendCDText(nullptr, 0, nullptr, out_.get()), 0);  // empty after empty: dropped
  EXPECT_EQ(AppendCDText("ab", 2, nullptr, out_.get()), 0);
  EXPECT_EQ(AppendCDText(nullptr, 0, nullptr, out_.get()), 0);  // empty after text: written
  EXPECT_EQ(Nodes().size(), 3u);
  EXPECT_EQ(item_->AutoMergeText, 0);
  const cdrecord_info* run = Nodes()[1];
  ASSERT_EQ(run->record_length, 10u);
  EXPECT_EQ(run->data[4], 1);   // face
  EXPECT_EQ(run->data[7], 10);  // size
  EXPECT_EQ(std::memcmp(run->data + 8, "ab", 2), 0);
  EXPECT_EQ(Nodes()[0]->record_number, 1u);
  EXPECT_EQ(Nodes()[2]->record_number, 3u);

  // Paragraph-level records are dropped while the item's load switch is on.
  Bytes level(6, 0);
  StoreU16(level.data(), SIG_CD_PARAGRAPH_LEVEL);
  StoreU16(level.data() + 2, 6);
  EXPECT_EQ(Write(level), 0);
  EXPECT_EQ(Nodes().size(), 3u);
}

TEST_F(WriterTest, ImageResourceItemsDropTextAndParagraphs) {
  item_->state->image_resource = 1;
  EXPECT_EQ(AppendCDBegin(SIG_CD_TEXT, 0, out_.get()), 0);
  EXPECT_EQ(AppendCDText("x", 1, nullptr, out_.get()), 0);
  EXPECT_EQ(AppendCDEnd(SIG_CD_TEXT, 0, out_.get()), 0);
  EXPECT_EQ(Write(Pab(0)), 0);
  EXPECT_EQ(Write(PabRef(1)), 0);
  EXPECT_EQ(Write(Paragraph()), 0);
  EXPECT_EQ(Signatures(), (std::vector<std::uint16_t>{SIG_CD_PARAGRAPH}));
}

TEST_F(WriterTest, TablesNestRowsRenumberAndMarginsFit) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Write(TableBegin()), 0);
  EXPECT_EQ(out_->table_depth, kWriterMaxDepth);
  SetUp();

  ASSERT_EQ(Write(TableBegin(72)), 0);
  const std::uint8_t columns[] = {0, 1, 2, 0, 1, 2};
  for (std::uint8_t col : columns) ASSERT_EQ(Write(Cell(5, col, 1440, 4320)), 0);
  std::vector<int> rows;
  for (const cdrecord_info* n : Nodes()) {
    if (n->signature == SIG_CD_TABLECELL) rows.push_back(n->data[2]);
  }
  EXPECT_EQ(rows, (std::vector<int>{0, 0, 0, 1, 1, 1}));

  ASSERT_EQ(Write(Pab(0, 0)), 0);
  const cdrecord_info* def = Nodes().back();
  ASSERT_EQ(def->signature, SIG_CD_PABDEFINITION);
  EXPECT_EQ(LoadU16(def->data + 14), 1512);  // left margin raised to cell left + spacing
  EXPECT_EQ(LoadU16(def->data + 18), 1512);
  EXPECT_EQ(LoadU16(def->data + 62) & 0x0184, 0x0184);
  EXPECT_EQ(LoadU16(def->data + 4), 1);  // id 0 takes last id + 1

  ASSERT_EQ(Write(TableEnd()), 0);
  EXPECT_EQ(out_->table_depth, 0);
  EXPECT_EQ(out_->after_table, 1);
  ASSERT_EQ(Write(Paragraph()), 0);
  EXPECT_EQ(out_->after_table, 0);
}

TEST_F(WriterTest, BorderReconciliationCarriesBottomToTop) {
  out_->border_reconciliation = 1;
  ASSERT_EQ(Write(TableBegin()), 0);
  Bytes upper = Cell(0, 0);
  upper[10] = 0x3 << 6;  // bottom border 3 (two-bit form)
  Bytes lower = Cell(1, 0);
  lower[10] = 0x1 << 4;  // top border 1
  Bytes wide_upper = Cell(0, 1);
  wide_upper[11] = 0x02;
  StoreU16(wide_upper.data() + 12, 0x5000);  // bottom 5
  Bytes wide_lower = Cell(1, 1);
  wide_lower[11] = 0x02;
  StoreU16(wide_lower.data() + 12, 0x0111);  // top 1, left and right 1
  for (const Bytes* r : {&upper, &wide_upper, &lower, &wide_lower}) ASSERT_EQ(Write(*r), 0);
  const auto nodes = Nodes();
  EXPECT_EQ((nodes[3]->data[10] >> 4) & 3, 3);
  EXPECT_EQ(LoadU16(nodes[4]->data + 12), 0x0511);
}

// A table nested in a cell has rows of its own: the outer table's next row takes its top borders from
// the outer row above it, not from the nested table's last row. Checked for the writer and for the
// engine's keep-in-place path, which must agree with it.
TEST_F(WriterTest, BorderReconciliationKeepsEachTableLevelApart) {
  auto wide_cell = [](std::uint8_t row, std::uint8_t column, std::uint16_t top, std::uint16_t bottom) {
    Bytes r = Cell(row, column);
    r[11] = 0x02;
    StoreU16(r.data() + 12, static_cast<std::uint16_t>(0x0011 | (top << 8) | (bottom << 12)));
    return r;
  };
  auto top_of = [](const cdrecord_info* n) { return (LoadU16(n->data + 12) >> 8) & 0xF; };
  out_->border_reconciliation = 1;
  ASSERT_EQ(Write(TableBegin()), 0);
  ASSERT_EQ(Write(wide_cell(0, 0, 0, 1)), 0);
  ASSERT_EQ(Write(wide_cell(0, 1, 0, 2)), 0);
  ASSERT_EQ(Write(TableBegin()), 0);  // nested in the outer cell of column 1
  ASSERT_EQ(Write(wide_cell(0, 0, 0, 5)), 0);
  ASSERT_EQ(Write(wide_cell(0, 1, 0, 6)), 0);
  ASSERT_EQ(Write(wide_cell(1, 0, 9, 7)), 0);
  ASSERT_EQ(Write(wide_cell(1, 1, 9, 8)), 0);
  ASSERT_EQ(Write(TableEnd()), 0);
  ASSERT_EQ(out_->table_depth, 1);
  auto nodes = Nodes();
  EXPECT_EQ(top_of(nodes[nodes.size() - 3]), 5u);  // the nested second row follows the nested first row
  EXPECT_EQ(top_of(nodes[nodes.size() - 2]), 6u);

  // Keep-in-place: a cell whose top matches the nested table's last row is not the outer row's border.
  const Bytes stale = wide_cell(1, 0, 7, 0);
  EXPECT_FALSE(AdoptRewritingRecord(out_.get(), nodes.back(), SIG_CD_TABLECELL, stale.data(), stale.size()));
  const Bytes matching = wide_cell(1, 0, 1, 0);
  const Bytes copy = matching;
  EXPECT_TRUE(AdoptRewritingRecord(out_.get(), nodes.back(), SIG_CD_TABLECELL, matching.data(), matching.size()));
  EXPECT_EQ(matching, copy);

  SetUp();
  out_->border_reconciliation = 1;
  ASSERT_EQ(Write(TableBegin()), 0);
  ASSERT_EQ(Write(wide_cell(0, 0, 0, 1)), 0);
  ASSERT_EQ(Write(wide_cell(0, 1, 0, 2)), 0);
  ASSERT_EQ(Write(TableBegin()), 0);
  ASSERT_EQ(Write(wide_cell(0, 0, 0, 5)), 0);
  ASSERT_EQ(Write(wide_cell(0, 1, 0, 6)), 0);
  ASSERT_EQ(Write(TableEnd()), 0);
  ASSERT_EQ(Write(wide_cell(1, 0, 0, 0)), 0);
  ASSERT_EQ(Write(wide_cell(1, 1, 3, 0)), 0);
  ASSERT_EQ(Write(TableEnd()), 0);
  nodes = Nodes();
  EXPECT_EQ(top_of(nodes[nodes.size() - 3]), 1u);
  EXPECT_EQ(top_of(nodes[nodes.size() - 2]), 2u);
  EXPECT_EQ(LoadU16(nodes[nodes.size() - 2]->data + 12) & 0xF0FF, 0x0011);  // left, right and bottom kept
}

TEST_F(WriterTest, ParagraphReferencesAndPendingDefinitions) {
  ASSERT_EQ(Write(PabRef(3)), 0);
  ASSERT_EQ(Write(PabRef(9)), 0);  // merged into the tail
  ASSERT_EQ(Nodes().size(), 1u);
  EXPECT_EQ(LoadU16(Nodes()[0]->data + 2), 9);

  SetUp();
  _CDPABDEFEXT pending = DefaultPabDefinition(7);
  _CDPABDEFEXT other = DefaultPabDefinition(8);
  globalvariables_info* g = session_.globals;
  g->pending_paragraph_definitions[0] = &other;
  g->pending_paragraph_definitions[1] = &pending;
  g->pending_paragraph_count = 2;
  out_->pending_pab_id = 7;
  ASSERT_EQ(Write(PabRef(0)), 0);
  EXPECT_EQ(Signatures(), (std::vector<std::uint16_t>{SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE}));
  EXPECT_EQ(LoadU16(Nodes()[1]->data + 2), 7);
  EXPECT_EQ(g->pending_paragraph_count, 1u);
  EXPECT_EQ(g->pending_paragraph_definitions[0], &other);
  EXPECT_EQ(out_->pending_pab_id, 0);

  // A definition written with a pending id leaves the pending list too.
  ASSERT_EQ(Write(Pab(8)), 0);
  EXPECT_EQ(g->pending_paragraph_count, 0u);
}

TEST_F(WriterTest, SmallFixedRecords) {
  ASSERT_EQ(AppendCDColor(SIG_CD_COLOR, 0x00332211, 0x8000, out_.get()), 0);
  ASSERT_EQ(AppendCDPairRecord(87, 0x11223344, 5, out_.get()), 0);
  ASSERT_EQ(AppendCDBegin(0xFFAD, 2, out_.get()), 0);
  const std::string label(200, 'L');
  ASSERT_EQ(AppendCDTableLabel(0x0102, label.c_str(), static_cast<std::uint16_t>(label.size()), out_.get()), 0);
  const auto n = Nodes();
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(Bytes(n[0]->data, n[0]->data + 8), (Bytes{SIG_CD_COLOR, 8, 0x01, 0x80, 0x11, 0x22, 0x33, 0}));
  EXPECT_EQ(Bytes(n[1]->data, n[1]->data + 18),
            (Bytes{87, 18, 2, 0, 131, 0, 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 5, 0, 0, 0}));
  EXPECT_EQ(Bytes(n[2]->data, n[2]->data + 6), (Bytes{SIG_CD_BEGIN, 6, 2, 0, 0xAD, 0xFF}));
  EXPECT_EQ(n[3]->record_length, 140u);
  EXPECT_EQ(LoadU16(n[3]->data), SIG_CD_TABLELABEL);
  EXPECT_EQ(n[3]->data[4 + 126], 'L');
  EXPECT_EQ(n[3]->data[4 + 127], 0);  // at most 127 characters, zero-terminated
  EXPECT_EQ(LoadU16(n[3]->data + 138), 0x0102);
}

}  // namespace

namespace {

// A model run (begin, colour, text, text, end, and a trailing paragraph that is not part of it),
// written without nesting rules into a second item's body.
const cdrecord_info* ModelRun(LSXLsiSession* session) {
  auto* item = new NuvexRTItem(session);
  cdoutput_info model{};
  model.session = session;
  model.target_item = item;
  model.raw_mode = 1;
  EXPECT_EQ(StartOutputSegment(&model), 0);
  for (const Bytes& r : {Bytes{SIG_CD_BEGIN, 6, 0, 0, 0x85, 0xFF}, Bytes{SIG_CD_COLOR, 8, 1, 0, 9, 9, 9, 0},
                         Text("old"), Text("older"), Bytes{SIG_CD_END, 6, 0, 0, 0x85, 0xFF}, Paragraph()}) {
    EXPECT_EQ(AppendCDRecord(r.data(), SignatureOf(r), static_cast<std::uint16_t>(r.size()), &model), 0);
  }
  return item->state->output_body->first_record;
}

TEST_F(WriterTest, ModelRunsAroundNewText) {
  const cdrecord_info* model = ModelRun(&session_);
  ASSERT_EQ(AppendCDTextWithPending("new", 3, nullptr, model, out_.get()), 0);
  EXPECT_EQ(Signatures(), (std::vector<std::uint16_t>{SIG_CD_BEGIN, SIG_CD_COLOR, SIG_CD_TEXT, SIG_CD_END}));
  EXPECT_EQ(std::memcmp(Nodes()[2]->data + 8, "new", 3), 0);

  SetUp();
  ASSERT_EQ(FlushPendingRecords(model, out_.get()), 0);
  EXPECT_EQ(Signatures(), (std::vector<std::uint16_t>{SIG_CD_BEGIN, SIG_CD_COLOR, SIG_CD_TEXT, SIG_CD_END}));
  EXPECT_EQ(std::memcmp(Nodes()[2]->data + 8, "old", 3), 0);

  SetUp();
  ASSERT_EQ(AppendCDTextWithPending("bare", 4, nullptr, nullptr, out_.get()), 0);
  EXPECT_EQ(Signatures(), (std::vector<std::uint16_t>{SIG_CD_TEXT}));
}

// Text runs of every length up to past the inline-copy size, each followed by a paragraph: every node
// holds its record's bytes, its pad byte, its number and its link, and the body's tail is the last node.
TEST_F(WriterTest, EveryLengthThroughTheWriter) {
  std::vector<Bytes> written;
  for (std::uint32_t length = 2; length <= 200; ++length) {
    Bytes r(length);
    for (std::uint32_t i = 0; i < length; ++i) r[i] = static_cast<std::uint8_t>(length * 7 + i * 13 + 1);
    StoreU16(r.data(), SIG_CD_TEXT);
    if (length >= 4) StoreU16(r.data() + 2, static_cast<std::uint16_t>(length));
    ASSERT_EQ(AppendCDRecord(r.data(), SIG_CD_TEXT, static_cast<std::uint16_t>(length), out_.get()), 0);
    written.push_back(r);
    const Bytes p = Paragraph();
    ASSERT_EQ(Write(p), 0);
    written.push_back(p);
  }
  auto nodes = Nodes();
  ASSERT_EQ(nodes.size(), written.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(nodes[i]->record_number, i + 1);
    EXPECT_EQ(nodes[i]->previous, i ? nodes[i - 1] : nullptr);
    EXPECT_EQ(nodes[i]->extra, nullptr);
    EXPECT_TRUE(nodes[i]->in_arena);
    ASSERT_EQ(nodes[i]->record_length, written[i].size());
    EXPECT_EQ(Bytes(nodes[i]->data, nodes[i]->data + written[i].size()), written[i]) << i;
    if (written[i].size() % 2) {
      EXPECT_EQ(nodes[i]->data[written[i].size()], 0);
    }
  }
  EXPECT_EQ(item_->state->output_body->tail_record, nodes.back());
  EXPECT_EQ(WriterLastSignature(), SIG_CD_PARAGRAPH);
}

// Records whose rules only read them are written from the caller's bytes: every length comes out as
// given, and a rule reading a word past a short record's end reads 0 there, never the caller's next bytes.
TEST_F(WriterTest, ReadOnlyRecordsAsGivenAndReadWithinTheirLength) {
  for (std::uint32_t length = 2; length <= 200; ++length) {
    Bytes r(length + 4, 0xFF);  // bytes past the record that a rule must not read
    for (std::uint32_t i = 0; i < length; ++i) r[i] = static_cast<std::uint8_t>(length * 5 + i * 11 + 3);
    StoreU16(r.data(), 0xFF5A);
    ASSERT_EQ(AppendCDRecord(r.data(), 0xFF5A, static_cast<std::uint16_t>(length), out_.get()), 0);
    const cdrecord_info* n = item_->state->output_body->tail_record;
    ASSERT_EQ(n->record_length, length);
    EXPECT_EQ(Bytes(n->data, n->data + length), Bytes(r.begin(), r.begin() + length)) << length;
    EXPECT_EQ(n->data[length], 0) << length;  // pad byte
    EXPECT_EQ(WriterLastSignature(), 0xFF5A);
  }
  struct Row {
    std::uint16_t sig;
    std::uint16_t length;
    std::size_t at;  // the word's first byte, the last byte of the record
    std::uint8_t value;
    int link_state;
  };
  const Row rows[] = {
      {0xFF5A, 9, 8, 1, 1},                        // kind 1 (low byte only)
      {0xFF5A, 9, 8, 3, 0},
      {SIG_CD_V4HOTSPOTBEGIN, 5, 4, 11, 1},        // link hotspot type 11
      {SIG_CD_HOTSPOTBEGIN, 5, 4, 11, 1},
      {SIG_CD_V4HOTSPOTBEGIN, 4, 4, 11, 0},        // the type lies past the end: reads 0
  };
  for (const Row& row : rows) {
    ASSERT_EQ(Write(Hotspot(SIG_CD_V4HOTSPOTEND, 0)), 0);
    Bytes r(16, 0xFF);
    StoreU16(r.data(), row.sig);
    StoreU16(r.data() + 2, row.length);
    for (std::size_t i = 4; i < row.length; ++i) r[i] = 0;
    if (row.at < row.length) r[row.at] = row.value;
    ASSERT_EQ(AppendCDRecord(r.data(), row.sig, row.length, out_.get()), 0);
    EXPECT_EQ(out_->link_state, row.link_state) << row.sig << " " << row.length;
  }
}

// Cells and paragraph references are rewritten by their rules in a zeroed copy: a record shorter than
// the fields the rules read and write is written at its full length with zeros past the given bytes,
// and a longer one is cut to that length, for every length.
TEST_F(WriterTest, RewrittenRecordsOfEveryLength) {
  ASSERT_EQ(Write(TableBegin()), 0);
  for (std::uint16_t length = 4; length <= 48; ++length) {
    Bytes r(length + 8, 0xEE);  // bytes past the record that must not be read
    for (std::uint16_t i = 0; i < length; ++i) r[i] = static_cast<std::uint8_t>(i * 3 + 1);
    r[0] = SIG_CD_TABLECELL;
    r[1] = static_cast<std::uint8_t>(length);
    r[3] = 1;              // column 1: the row stays 0
    if (length > 11) r[11] = 0;  // neither hidden nor spanning
    if (length > 15) r[15] = 1;
    ASSERT_EQ(AppendCDRecord(r.data(), SIG_CD_TABLECELL, length, out_.get()), 0) << length;
    Bytes expected(18, 0);
    for (std::uint16_t i = 0; i < std::min<std::uint16_t>(length, 18); ++i) expected[i] = r[i];
    expected[1] = 18;
    expected[2] = 0;
    const cdrecord_info* n = item_->state->output_body->tail_record;
    ASSERT_EQ(n->record_length, 18u) << length;
    EXPECT_EQ(Bytes(n->data, n->data + 18), expected) << length;
  }
  for (std::uint16_t length = 2; length <= 48; length += 2) {
    ASSERT_EQ(Write(Paragraph()), 0);
    Bytes r(length + 8, 0xEE);
    r[0] = 0x83;
    r[1] = static_cast<std::uint8_t>(length);
    for (std::uint16_t i = 2; i < length; ++i) r[i] = 0;
    ASSERT_EQ(AppendCDRecord(r.data(), SIG_CD_PABREFERENCE, length, out_.get()), 0) << length;
    const cdrecord_info* n = item_->state->output_body->tail_record;
    const std::uint16_t id = std::max<std::uint16_t>(out_->last_pab_id, 1);
    ASSERT_EQ(n->record_length, 4u) << length;
    EXPECT_EQ(Bytes(n->data, n->data + 4), (Bytes{0x83, 4, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)}))
        << length;
  }
}

// A run of records handed over in one call gives what the same records written one by one give: the
// same nodes, statuses, writer state and messages, and it stops at the first refused record.
TEST(WriterRun, RunsWriteAsRecordByRecord) {
  const Bytes text_begin{221, 6, 0, 0, 0x85, 0xFF}, text_end{222, 6, 0, 0, 0x85, 0xFF};
  // Each sequence ends in a refusal. The second holds only records that no rule rewrites (a run of them
  // is written with its unchanging checks made once): empty runs dropped after an empty run, a text
  // bracket, a second file hotspot refused in the middle of a run; the third is written while an image
  // resource is (its text runs and text brackets dropped).
  struct Sequence {
    std::vector<Bytes> records;
    bool image_resource;
  };
  const Sequence sequences[] = {
      {{Paragraph(), PabRef(0), TableBegin(40), Cell(0, 0), Paragraph(), PabRef(7), Text("a"),
        Bytes{211, 8, 1, 0, 1, 2, 3, 0}, Cell(0, 1, 2880, 5760), text_begin, Text("b"), Bytes{210, 8, 1, 0, 9, 9, 9, 0},
        text_end, PabRef(3), PabRef(4), TableEnd(), Hotspot(SIG_CD_V4HOTSPOTBEGIN, 2), Text("link"), Bytes{174, 2},
        Bytes{222, 6, 0, 0, 174, 0}, Cell(0, 0),  // a cell outside a table: refused
        Text("never")},
       false},
      {{Text(""), Text(""), text_begin, Text(""), Text(""), text_end, Text(""), Paragraph(),
        Hotspot(SIG_CD_V4HOTSPOTBEGIN, 1), Text("x"), Bytes{174, 2}, Hotspot(SIG_CD_V4HOTSPOTBEGIN, 4), Text("f"),
        Bytes{210, 8, 1, 0, 9, 9, 9, 0}, Hotspot(SIG_CD_V4HOTSPOTBEGIN, 4),  // a second file hotspot: refused
        Text("never")},
       false},
      {{Paragraph(), text_begin, Text("dropped"), text_end, Hotspot(SIG_CD_V4HOTSPOTBEGIN, 2), Text("link"),
        Bytes{174, 2}, Paragraph(), TableEnd()},  // a table end outside a table: refused
       true},
      // Text runs and paragraphs (a run of only these is written in one pass and committed at its end):
      // empty runs dropped inside a run and across runs, a run of three that is dropped whole, and a
      // colour record between two text runs, which the pass meets after making a node.
      {{Text(""), Text(""), Paragraph(), Text("a"), Text(""), Text(""), Text(""), Text(""), Text(""), Text("b"),
        Bytes{210, 8, 1, 0, 9, 9, 9, 0}, Text("c"), Paragraph(), Text(""), Text(""), Text(""), Paragraph(),
        Cell(0, 0),  // a cell outside a table: refused
        Text("never")},
       false},
  };
  for (const auto& [records, image_resource] : sequences) {
    struct Writer {
      LSXLsiSession session;
      NuvexRTItem* item = new NuvexRTItem(&session);
      cdoutput_info out;
      std::vector<std::string> messages;
      Writer() {
        out.session = &session;
        out.target_item = item;
        StartOutputSegment(&out);
      }
      std::vector<Bytes> Nodes() const {
        std::vector<Bytes> nodes;
        const rtbody_info* body = item->state->output_body;
        const cdrecord_info* last = nullptr;
        for (const cdrecord_info* n = body->first_record; n; n = n->next) {
          // The list is linked both ways and numbered from 1.
          EXPECT_EQ(n->previous, last);
          EXPECT_EQ(n->record_number, last ? last->record_number + 1 : 1);
          Bytes b(n->data, n->data + n->record_length + (n->record_length & 1));
          b.push_back(static_cast<std::uint8_t>(n->signature));
          b.push_back(static_cast<std::uint8_t>(n->signature >> 8));
          b.push_back(static_cast<std::uint8_t>(n->flags));
          nodes.push_back(b);
          last = n;
        }
        EXPECT_EQ(body->tail_record, last);
        return nodes;
      }
    };
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{8}, records.size()}) {
      SetWriterFixup(0);
      SetWriterLastSignature(0);
      auto one_writer = std::make_unique<Writer>();
      auto run_writer = std::make_unique<Writer>();
      Writer& one = *one_writer;
      Writer& run = *run_writer;
      one.item->state->image_resource = image_resource ? 1 : 0;
      run.item->state->image_resource = image_resource ? 1 : 0;
      plat::SetHostCallback([&](std::uint16_t, const char* text, int) { one.messages.push_back(text); });
      plat::STATUS one_status = 0;
      for (const Bytes& r : records) {
        one_status = AppendCDRecord(r.data(), SignatureOf(r), static_cast<std::uint16_t>(r.size()), &one.out);
        if (one_status != 0) break;
      }
      const std::uint16_t one_last = WriterLastSignature();
      SetWriterLastSignature(0);
      plat::SetHostCallback([&](std::uint16_t, const char* text, int) { run.messages.push_back(text); });
      std::vector<WriterRecord> all;
      for (const Bytes& r : records) all.push_back({r.data(), SignatureOf(r), static_cast<std::uint16_t>(r.size())});
      plat::STATUS run_status = 0;
      for (std::size_t at = 0; at < all.size() && run_status == 0; at += chunk)
        run_status = AppendCDRecords(std::span<const WriterRecord>(all).subspan(at, std::min(chunk, all.size() - at)),
                                     &run.out);
      plat::SetHostCallback(nullptr);
      EXPECT_EQ(one_status, plat::ERR_RECORD_NESTING);
      EXPECT_EQ(run_status, one_status) << chunk;
      EXPECT_EQ(WriterLastSignature(), one_last) << chunk;
      EXPECT_EQ(run.Nodes(), one.Nodes()) << chunk;
      EXPECT_EQ(run.messages, one.messages) << chunk;
      EXPECT_EQ(run.out.last_pab_id, one.out.last_pab_id);
      EXPECT_EQ(run.out.table_depth, one.out.table_depth);
      EXPECT_EQ(run.out.text_state, one.out.text_state);
      EXPECT_EQ(run.out.inside_text_bracket, one.out.inside_text_bracket);
      EXPECT_EQ(run.out.after_table, one.out.after_table);
      EXPECT_EQ(run.out.hotspot_open, one.out.hotspot_open);
      EXPECT_EQ(run.out.v4_file_hotspot_open, one.out.v4_file_hotspot_open);
      EXPECT_EQ(run.out.popup_open, one.out.popup_open);
      EXPECT_EQ(run.item->state->empty_text_in_bracket, one.item->state->empty_text_in_bracket);
      EXPECT_EQ(run.item->AutoMergeText, one.item->AutoMergeText);
      EXPECT_EQ(run.out.program_code, one.out.program_code);
      for (int level = 0; level < kWriterLevels; ++level)
        for (int column = 0; column < kWriterColumns; ++column)
          EXPECT_EQ(std::memcmp(run.out.column_slots.Read(level, column), one.out.column_slots.Read(level, column),
                                kPabImageSize),
                    0)
              << chunk << " level " << level << " column " << column;
    }
  }
  auto none = std::make_unique<cdoutput_info>();
  EXPECT_EQ(AppendCDRecords({}, none.get()), 0);  // nothing to write
  const Bytes p = Paragraph();
  const WriterRecord one_record{p.data(), SIG_CD_PARAGRAPH, 2};
  EXPECT_EQ(AppendCDRecords(std::span<const WriterRecord>(&one_record, 1), none.get()),
            AppendCDRecord(p.data(), SIG_CD_PARAGRAPH, 2, none.get()));  // no target: the writer's own status
  EXPECT_NE(AppendCDRecord(p.data(), SIG_CD_PARAGRAPH, 2, none.get()), 0);
}

}  // namespace
