// Appends that keep the cached body as their output against the full rewrite that copies it: the same
// random sequences of appends and other edits (inserts, edits at other targets, removals, font changes,
// saves, user breaks) on random bodies, run once each way, give the same statuses and program codes,
// the same records after every call (bytes, numbers, flags), the same segment bounds, the same user-break
// polls and the same stored items after the last save.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "platform/core/host.h"
#include "richtext/chunk/engine.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/record_arena.h"
#include "session/lsxsessi.h"

using namespace enginetest;

namespace {

// A body of paragraphs and text runs (long runs past the user-break interval, empty runs side by side)
// with paragraph definitions and references (some of id 0, a reference right after a reference, runs
// where each paragraph has its reference as in stored documents), tables (with definitions and
// references in their cells, or a cell before any table) and hotspots among them.
std::vector<Bytes> RandomBody(std::mt19937& rng) {
  static const char* const kTexts[] = {"ab", "abc", "", "x", "longer text run", ""};
  std::vector<Bytes> body;
  if (rng() % 2) body.push_back(PabDef(1));
  const int parts = 2 + static_cast<int>(rng() % 4);
  for (int part = 0; part < parts; ++part) {
    const int run = static_cast<int>(rng() % 300);
    const bool references = rng() % 3 == 0;
    const auto id = static_cast<std::uint16_t>(rng() % 4);
    for (int i = 0; i < run; ++i) {
      if (rng() % 3) {
        body.push_back(Text(kTexts[rng() % 6]));
      } else {
        body.push_back(Paragraph());
        if (references) body.push_back(PabRef(id));
      }
    }
    switch (rng() % 9) {
      case 0:
        body.push_back(TableBegin());
        body.push_back(Cell(0, 0));
        body.push_back(Text("c"));
        body.push_back(Cell(0, 1));
        body.push_back(TableEnd());
        break;
      case 1:
        body.push_back(PabDef(static_cast<std::uint16_t>(rng() % 3)));
        body.push_back(PabRef(static_cast<std::uint16_t>(rng() % 3)));
        break;
      case 2:
        body.push_back(HotspotBegin(12));
        body.push_back(Text("h"));
        body.push_back(HotspotEnd());
        break;
      case 3:
        body.push_back(PabRef(2));
        body.push_back(PabRef(static_cast<std::uint16_t>(rng() % 3)));
        break;
      case 4:
        body.push_back(PabDef(5, 2000));
        body.push_back(TableBegin());
        body.push_back(Cell(0, 0));
        body.push_back(PabDef(6, 3000));
        body.push_back(PabRef(6));
        body.push_back(Text("c"));
        body.push_back(Cell(static_cast<std::uint8_t>(rng() % 2), 1));
        body.push_back(PabRef(static_cast<std::uint16_t>(rng() % 7)));
        body.push_back(Cell(0, 0));
        body.push_back(TableEnd());
        body.push_back(PabRef(5));
        break;
      case 5:
        body.push_back(Cell(0, 0));
        break;
      default:
        break;
    }
  }
  return body;
}

class KeepBodyEquivalence : public EngineDb {
 protected:
  void TearDown() override {
    SetAppendKeepsCachedBody(true);
    plat::SetUserBreakCheck(nullptr);
    EngineDb::TearDown();
  }

  // Stores the records as the items of `field` and connects a new item to them.
  NuvexRTItem* Field(const char* field, const std::vector<Bytes>& records) {
    std::vector<Bytes> part;
    std::size_t size = 0;
    for (const Bytes& r : records) {
      if (size + r.size() > 40000 && !part.empty()) {
        AppendItem(field, rtfix::Records(part));
        part.clear();
        size = 0;
      }
      part.push_back(r);
      size += r.size() + 1;
    }
    AppendItem(field, rtfix::Records(part));
    auto* item = new NuvexRTItem(session_.get());
    EXPECT_EQ(item->ConnectBackend(note_, field, 0), plat::NOERROR);
    return item;
  }

  // One line per call: what it answered and the loaded records and segments after it.
  static std::string State(NuvexRTItem* item, const char* call, unsigned answer, NuvexRTChunk* chunk,
                           unsigned polls) {
    std::string line = std::string(call) + " -> " + std::to_string(answer) + " code " +
                       std::to_string(chunk->last_program_code) + " polls " + std::to_string(polls) + ":";
    const rtbody_info* body = item->state ? item->state->loaded_body : nullptr;
    if (!body) return line + " none";
    char hex[4];
    for (const cdrecord_info* r = body->first_record; r; r = r->next) {
      line += " " + std::to_string(r->record_number) + "/" + std::to_string(r->flags) + "/";
      for (std::uint32_t i = 0; i < r->record_length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", r->data[i]);
        line += hex;
      }
    }
    for (const bodystorage_info* s = body->first_segment; s; s = s->next)
      line += " [" + std::to_string(s->first_record) + "-" + std::to_string(s->last_record) + " " +
              std::to_string(s->length) + "]";
    return line;
  }

  // Runs the sequence of `seed` on a new item of `field`, keeping the cached body or not.
  std::vector<std::string> Run(unsigned seed, const char* field, bool keep) {
    SetAppendKeepsCachedBody(keep);
    std::mt19937 rng(seed);
    unsigned polls = 0, break_at = 0;
    plat::SetUserBreakCheck([&] { return ++polls == break_at; });
    NuvexRTItem* item = Field(field, RandomBody(rng));
    item->CacheRecords = 1;
    NuvexRTChunk* everything = Chunk(item, "Everything");
    NuvexRTChunk* others[] = {Chunk(item, "Table *"), Chunk(item, "Text 2"), Chunk(item, "Paragraph 3")};
    static const char* const kTexts[] = {"appended", "", "x", "two words"};
    static const char* const kFonts[] = {nullptr, "", "BLUE +BOLD", "12"};
    const char* cells[20] = {"Width=1in", "Width=2in"};
    std::vector<std::string> trace;
    for (int step = 0; step < 24; ++step) {
      if (rng() % 12 == 0) break_at = polls + 1 + static_cast<unsigned>(rng() % 4);  // a break soon
      NuvexRTChunk* chunk = everything;
      const char* call = "";
      unsigned answer = 0;
      const char* text = kTexts[rng() % 4];
      switch (rng() % 12) {
        case 0:
        case 1:
        case 2:
        case 3:
          call = "AppendText";
          answer = everything->AppendText(text, static_cast<std::uint16_t>(std::strlen(text)), kFonts[rng() % 4]);
          break;
        case 4:
          call = "AppendNewLines";
          answer = everything->AppendNewLines(static_cast<std::uint16_t>(1 + rng() % 3), static_cast<int>(rng() % 2));
          break;
        case 5:
          call = "AppendTabs";
          answer = everything->AppendTabs(static_cast<std::uint16_t>(1 + rng() % 3));
          break;
        case 6:
          call = "AppendTable";
          answer = everything->AppendTable(static_cast<std::uint16_t>(1 + rng() % 2), 2,
                                           rng() % 2 ? "" : "TableMarginLeft=1in", cells);
          break;
        case 7:
          chunk = others[rng() % 3];
          call = "AppendText at another target";
          answer = chunk->AppendText(text, static_cast<std::uint16_t>(std::strlen(text)), nullptr);
          break;
        case 8:
          call = "InsertText";
          answer = everything->InsertText(text, static_cast<std::uint16_t>(std::strlen(text)), nullptr);
          break;
        case 9:
          chunk = others[rng() % 3];
          call = rng() % 2 ? "Remove" : "ChangeFont";
          answer = call[0] == 'R' ? chunk->Remove() : chunk->ChangeFont("RED", nullptr, 0);
          break;
        case 10:
          call = "Save";
          answer = static_cast<unsigned>(item->Save());
          break;
        default:
          call = "AppendTable at another target";
          chunk = others[rng() % 3];
          answer = chunk->AppendTable(1, 2, "", cells);
          break;
      }
      trace.push_back(State(item, call, answer, chunk, polls));
    }
    trace.push_back("final save -> " + std::to_string(item->Save()));
    plat::SetUserBreakCheck(nullptr);
    std::string stored;
    for (const Bytes& v : StoredValues(field)) stored += std::string(v.begin(), v.end()) + "|";
    trace.push_back(stored);
    return trace;
  }
};

TEST_F(KeepBodyEquivalence, AppendsKeepingTheBodyMatchTheFullRewrite) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    const std::string a = "A" + std::to_string(seed), b = "B" + std::to_string(seed);
    const std::vector<std::string> kept = Run(seed, a.c_str(), true);
    const std::vector<std::string> copied = Run(seed, b.c_str(), false);
    ASSERT_EQ(kept.size(), copied.size()) << "seed " << seed;
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], copied[i]) << "seed " << seed << " call " << i;
  }
}

// The sequence the benchmark runs: many appends at "Everything" on one cached body, text runs and tables
// (with and without an outer paragraph definition), on a body of paragraphs and text runs and on one
// where each paragraph has its reference.
TEST_F(KeepBodyEquivalence, LongAppendSequenceMatchesTheFullRewrite) {
  const auto run = [&](const char* field, bool keep, bool references) {
    SetAppendKeepsCachedBody(keep);
    std::vector<Bytes> body;
    if (references) body.push_back(PabDef(3));
    for (int i = 0; i < 600; ++i) {
      if (i % 2) {
        body.push_back(Text("body text"));
      } else {
        body.push_back(Paragraph());
        if (references) body.push_back(PabRef(3));
      }
    }
    NuvexRTItem* item = Field(field, body);
    item->CacheRecords = 1;
    NuvexRTChunk* chunk = Chunk(item, "Everything");
    const char* cells[20] = {"Width=1in", "Width=2in"};
    std::vector<std::string> trace;
    const cdrecord_info* first = nullptr;
    const cdrecord_info* last = nullptr;
    for (int i = 0; i < 60; ++i) {
      const unsigned answer = i % 5 == 4   ? chunk->AppendTable(2, 3, i % 10 == 4 ? "" : "TableMarginLeft=1.5in", cells)
                              : i % 7 == 3 ? chunk->AppendNewLines(2, 0)
                                           : chunk->AppendText("appended", 8, nullptr);
      trace.push_back(State(item, "append", answer, chunk, 0));
      // From the second call on the body is one the writer made: every append keeps it, its first node
      // and the last node of the first call's body stay.
      const cdrecord_info* now = item->state->loaded_body->first_record;
      if (i == 0) {
        last = now;
        for (std::size_t n = 0; n + 1 < body.size(); ++n) last = last->next;
      }
      if (i >= 1) {
        EXPECT_EQ(now == first, keep) << field << " call " << i;
        std::size_t at = 0;
        const cdrecord_info* n = now;
        for (; n && n != last; n = n->next) ++at;
        EXPECT_EQ(n == last && at + 1 == body.size(), keep) << field << " call " << i;
      }
      if (i == 0 || !keep) {
        last = now;
        for (std::size_t n = 0; n + 1 < body.size(); ++n) last = last->next;
      }
      first = now;
    }
    EXPECT_EQ(item->Save(), plat::NOERROR);
    std::string stored;
    for (const Bytes& v : StoredValues(field)) stored += std::string(v.begin(), v.end()) + "|";
    trace.push_back(stored);
    return trace;
  };
  for (const bool references : {false, true}) {
    const std::vector<std::string> kept = run(references ? "KeptR" : "Kept", true, references);
    const std::vector<std::string> copied = run(references ? "CopiedR" : "Copied", false, references);
    ASSERT_EQ(kept.size(), copied.size());
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], copied[i]) << "references " << references << " call " << i;
  }
}

// Text appends after an early target (the second text run, before a table) cut the list there each time
// and copy the long part after it again: the copies they leave behind in the arena stay bounded, and the
// result is the full rewrite's.
TEST_F(KeepBodyEquivalence, RepeatedCutsKeepTheArenaWithinABoundOfTheBody) {
  const auto run = [&](const char* field, bool keep) {
    SetAppendKeepsCachedBody(keep);
    std::vector<Bytes> body;
    for (int i = 0; i < 20; ++i) body.push_back(i % 2 ? Text("head") : Paragraph());
    body.push_back(TableBegin());
    body.push_back(Cell(0, 0));
    body.push_back(Text("c"));
    body.push_back(TableEnd());
    for (int i = 0; i < 3000; ++i) body.push_back(i % 2 ? Text("the long part after the table") : Paragraph());
    NuvexRTItem* item = Field(field, body);
    item->CacheRecords = 1;
    NuvexRTChunk* chunk = Chunk(item, "Text 2");
    std::size_t worst = 0;
    for (int i = 0; i < 150; ++i) {
      EXPECT_EQ(chunk->AppendText("appended", 8, nullptr), 0u) << field << " call " << i;
      const rtbody_info* b = item->state->loaded_body;
      std::size_t live = 0;
      for (const cdrecord_info* r = b->first_record; r; r = r->next)
        live += record_arena_detail::AppendPieceSize(r->record_length);
      if (b->arena) worst = std::max(worst, b->arena->Capacity() / live);
    }
    EXPECT_LE(worst, 4u) << field;  // without the bound: over 100
    EXPECT_EQ(item->Save(), plat::NOERROR);
    std::string stored;
    for (const Bytes& v : StoredValues(field)) stored += std::string(v.begin(), v.end()) + "|";
    return stored;
  };
  EXPECT_EQ(run("Kept", true), run("Copied", false));
}

}  // namespace
