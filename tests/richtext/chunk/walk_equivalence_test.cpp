// The lean locate action against the generic one: over random and structured bodies and many
// definitions, the first and last target records a locate (and an exists test) reports must be the
// first and last records the generic action frame sees inside targets (the observed walk takes the
// generic frame).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine_fixture.h"
#include "richtext/chunk/alterop.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writeback.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"

using namespace enginetest;

namespace {

Bytes Begin(std::uint16_t wrapped) {
  Bytes r = rtfix::ByteRecord(SIG_CD_BEGIN, 6);
  plat::cd::StoreU16(r.data() + 4, wrapped);
  return r;
}
Bytes End(std::uint16_t wrapped) {
  Bytes r = rtfix::ByteRecord(SIG_CD_END, 6);
  plat::cd::StoreU16(r.data() + 4, wrapped);
  return r;
}
Bytes Region(std::uint16_t flags) {
  Bytes r = rtfix::WordRecord(65384, 8, 0);
  plat::cd::StoreU16(r.data() + 4, flags);
  return r;
}

// A random body: paragraphs of texts, tables (nested once at most), sections, begin/end pairs, layers and
// regions, always properly nested.
void AddRandom(std::mt19937& rng, std::vector<Bytes>& out, int depth) {
  static const char* const kTexts[] = {"ab", "abc", "ABC", "x", "", "abx"};
  const int items = 1 + static_cast<int>(rng() % 6);
  for (int i = 0; i < items; ++i) {
    switch (rng() % 10) {
      case 0:
        out.push_back(Paragraph());
        out.push_back(PabRef(1 + rng() % 2));
        break;
      case 1:
      case 2:
        out.push_back(Text(kTexts[rng() % 6]));
        break;
      case 3:
        if (depth < 2) {
          out.push_back(TableBegin());
          const int rows = 1 + static_cast<int>(rng() % 3), columns = 1 + static_cast<int>(rng() % 3);
          for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
              out.push_back(Cell(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column)));
              AddRandom(rng, out, depth + 1);
            }
          }
          out.push_back(TableEnd());
        }
        break;
      case 4:
        if (depth < 2) {
          out.push_back(HotspotBegin(12));
          AddRandom(rng, out, depth + 1);
          out.push_back(HotspotEnd());
        }
        break;
      case 5:
        if (depth < 2) {
          out.push_back(Begin(SIG_CD_TEXT));
          out.push_back(Text(kTexts[rng() % 6]));
          out.push_back(End(SIG_CD_TEXT));
        }
        break;
      case 6:
        out.push_back(Region(rng() % 2 ? 1 : 2));
        break;
      case 7:
        out.push_back(PabDef(2, 720));
        break;
      case 8:
        if (depth < 2) {  // a layer: paragraphs inside it lie below the level of one outside
          out.push_back(Begin(108));
          AddRandom(rng, out, depth + 1);
          out.push_back(Paragraph());
          out.push_back(End(108));
        }
        break;
      default:
        out.push_back(Paragraph());
        break;
    }
  }
}

std::vector<Bytes> RandomBody(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Bytes> body{PabDef(1)};
  for (int part = 0; part < 4; ++part) AddRandom(rng, body, 0);
  return body;
}

const char* const kDefinitions[] = {
    "Paragraph *", "Paragraph 2", "Paragraph 2-4", "Paragraph 1,3-5", "Paragraph 5-9", "Paragraph 13-14",
    "Paragraph 20-40", "Paragraph 'ab' *", "Everything; Paragraph 2-4", "Everything; Paragraph *", "Table 1,3", "Table *", "Table 2; Row 2; Column 2",
    "Table 500; Row 3; Column 2", "Table *; Text 2", "Inside Table 1", "Before Table 1", "After Table 2",
    "Outside Table 1", "Before Paragraph 1", "After Paragraph 3", "Text Starts 'ab' *", "Text Ends 'x' *",
    "Text 'abc' 1", "Section 2", "Section *", "Everything", "Row *", "Table 1; Table 1", "Column 2"};

class WalkEquivalence : public EngineDb {
 protected:
  void Check(const std::vector<Bytes>& records, const std::string& label) {
    NuvexRTItem* item = Body(records);
    globalvariables_info* g = session_->globals;
    for (const char* definition : kDefinitions) {
      NuvexRTChunk* chunk = item->DefineChunk(definition);
      if (!chunk) continue;
      const std::vector<std::uint32_t> inside = Inside(chunk);
      const std::uint32_t first = inside.empty() ? 0 : inside.front();
      const std::uint32_t last = inside.empty() ? 0 : inside.back();
      g->record_range_first = g->record_range_last = 0;
      chunk->AlterRichText(ALTER_LOCATE, ALTER_LAST_RECORD, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      EXPECT_EQ(g->record_range_first, first) << label << " " << definition;
      EXPECT_EQ(g->record_range_last, last) << label << " " << definition;
      g->record_range_first = g->record_range_last = 0;
      chunk->AlterRichText(ALTER_LOCATE, ALTER_EXISTS, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      EXPECT_EQ(g->record_range_first, first) << label << " exists " << definition;
      EXPECT_EQ(g->record_range_last, 0u) << label << " exists " << definition;  // stops at the first
    }
  }
};

TEST_F(WalkEquivalence, LeanLocateMatchesGenericFrame) {
  // Structured bodies first: nested tables, sections, begin/end pairs, regions.
  Check({PabDef(1), PabRef(1), Text("p"), TableBegin(), Cell(0, 0), TableBegin(), Cell(0, 0), Text("n"), TableEnd(),
         Cell(0, 1), Text("a"), TableEnd(), Paragraph(), HotspotBegin(12), Text("s"), HotspotEnd(), Begin(SIG_CD_TEXT),
         Text("abc"), End(SIG_CD_TEXT), Region(1), Text("r"), Region(2), Paragraph(), Text("ab")},
        "structured");
  // Long runs of paragraphs (the walk from paragraph to paragraph), broken by a layer, a hotspot, a
  // region, a begin/end pair and a table, each holding paragraphs of its own.
  std::vector<Bytes> runs{PabDef(1)};
  const auto paragraphs = [&](int n) {
    for (int i = 0; i < n; ++i) {
      runs.push_back(Paragraph());
      runs.push_back(PabRef(1));
      runs.push_back(Text(i % 2 ? "ab" : "p"));
    }
  };
  paragraphs(6);
  runs.push_back(Begin(108));
  paragraphs(3);
  runs.push_back(End(108));
  paragraphs(3);
  runs.push_back(HotspotBegin(12));
  paragraphs(2);
  runs.push_back(HotspotEnd());
  paragraphs(2);
  runs.push_back(Region(1));
  paragraphs(2);
  runs.push_back(Region(2));
  paragraphs(2);
  runs.push_back(Begin(SIG_CD_TEXT));
  paragraphs(2);
  runs.push_back(End(SIG_CD_TEXT));
  paragraphs(1);
  runs.push_back(TableBegin());
  runs.push_back(Cell(0, 0));
  paragraphs(2);
  runs.push_back(TableEnd());
  paragraphs(3);
  Check(runs, "paragraph runs");
  for (unsigned seed = 1; seed <= 80; ++seed) Check(RandomBody(seed), "seed " + std::to_string(seed));
}

// The records of an item's body, each as its bytes.
std::vector<Bytes> RecordsOf(const rtbody_info* body) {
  std::vector<Bytes> records;
  for (const cdrecord_info* r = body ? body->first_record : nullptr; r; r = r->next)
    records.emplace_back(r->data, r->data + r->record_length);
  return records;
}

bool IsAppendedRecord(const Bytes& r) {
  const std::uint16_t sig = plat::cd::LoadU16(r.data());
  if (sig == SIG_CD_TEXT) return r.size() == 8 || std::string(r.begin() + 8, r.end()) == "appended";
  return r[0] == SIG_CD_PARAGRAPH || r[0] == SIG_CD_PABREFERENCE;
}

// A modifying walk hands every record it keeps to the record writer once, in order, as the record
// action would: the body after AppendText holds the records of one plain writer pass over the loaded
// body (the engine's starting state) in order, with only the appended records between them; at
// "Everything" the pass is the body's beginning. Bodies run past the user-break poll interval, so that
// runs of plain records meet the poll and the nesting records. (Where new records land before a
// paragraph reference or inside a cell, the writer writes later references and definitions with other
// ids or margins, so the definitions here put them after a text or at the end.)
TEST_F(WalkEquivalence, CopyWalkWritesEachKeptRecordOnceInOrder) {
  const char* const definitions[] = {"Everything", "Table *", "Text 2"};
  for (unsigned seed = 1; seed <= 10; ++seed) {
    for (const char* definition : definitions) {
      std::vector<Bytes> records = RandomBody(seed);
      for (int i = 0; i < 240; ++i) records.push_back(i % 3 ? Text(i % 2 ? "q" : "") : Paragraph());
      records.push_back(TableBegin());
      records.push_back(Cell(0, 0));
      records.push_back(Text("c"));
      records.push_back(TableEnd());
      const std::string label = "seed " + std::to_string(seed) + " " + definition;
      NuvexRTItem* item = Body(records);
      item->CacheRecords = 1;
      // One writer pass over the loaded records.
      item->state->loaded_body = LoadItemRecords(item, 0, nullptr, 0, item->FieldName);
      ASSERT_NE(item->state->loaded_body, nullptr);
      cdoutput_info out{};
      out.session = session_.get();
      out.target_item = item;
      out.last_pab_id = 1;
      out.fit_only_when_forced = 1;
      ASSERT_EQ(StartOutputSegment(&out), plat::NOERROR);
      plat::STATUS s = plat::NOERROR;
      for (const cdrecord_info* r = item->state->loaded_body->first_record; s == plat::NOERROR && r; r = r->next)
        s = AppendCDRecord(r->data, r->signature, static_cast<std::uint16_t>(r->record_length), &out);
      CloseOutputSegment(&out);
      ASSERT_EQ(s, plat::NOERROR) << label;
      const std::vector<Bytes> pass = RecordsOf(item->state->output_body);
      item->FreeOutputBody();

      NuvexRTChunk* chunk = Chunk(item, definition);
      ASSERT_EQ(chunk->AppendText("appended", 8, nullptr), 0) << label;
      const std::vector<Bytes> after = RecordsOf(item->state->loaded_body);
      std::size_t k = 0, extra = 0;
      for (const Bytes& r : after) {
        if (k < pass.size() && r == pass[k]) {
          ++k;
        } else {
          EXPECT_TRUE(IsAppendedRecord(r)) << label << ": record " << (k + extra + 1) << " is neither kept nor new";
          ++extra;
        }
      }
      EXPECT_EQ(k, pass.size()) << label << ": a kept record is missing or out of order";
      EXPECT_GT(extra, 0u) << label;
      if (std::string(definition) == "Everything") {
        ASSERT_GE(after.size(), pass.size()) << label;
        EXPECT_TRUE(std::equal(pass.begin(), pass.end(), after.begin())) << label;
      }
    }
  }
}

}  // namespace
