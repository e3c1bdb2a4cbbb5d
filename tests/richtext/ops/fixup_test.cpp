// Fixup on real notes: damaged tables removed and counted, form controls and check lists turned into
// text, hotspot nesting repaired; the stored body is read back record by record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "platform/cd/walk.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/ops/keyword_records.h"

using namespace enginetest;
using plat::cd::LoadU16;
using plat::cd::StoreU16;
using plat::cd::StoreU32;

namespace {

constexpr std::uint16_t kPabBullet = 0x0400;
constexpr std::uint16_t kPabUnchecked = 0x2000;
constexpr std::uint16_t kPabChecked = 0x0002;

// A begin (221) or end (222) record naming the record it wraps.
Bytes Wrap(std::uint8_t sig, std::uint16_t wrapped) {
  Bytes r{sig, 6, 0, 0, 0, 0};
  StoreU16(r.data() + 4, wrapped);
  return r;
}
Bytes V4Hotspot(std::uint16_t type, std::uint32_t flags = 0) {
  Bytes r = rtfix::WordRecord(0xFFAD, 16, 0);
  StoreU16(r.data() + 4, type);
  StoreU32(r.data() + 6, flags);
  return r;
}
Bytes V4End() { return Bytes{174, 2}; }
Bytes CheckListDef(std::uint16_t id, std::uint16_t state) {
  Bytes r = PabDef(id);
  StoreU16(r.data() + 62, LoadU16(r.data() + 62) | kPabBullet);
  StoreU16(r.data() + 68, LoadU16(r.data() + 68) | state);
  return r;
}
using kwrec::Keyword;

// An embedded control of kind 1 (combo box) or 2 (list box); bit 0 of byte 4: several choices.
Bytes Control(std::uint16_t kind, bool several = false) {
  Bytes r = rtfix::WordRecord(0xFFF7, 36, 0);
  r[4] = several ? 1 : 0;
  StoreU16(r.data() + 16, kind);
  return r;
}

// One stored record: its signature and, for text records, its text.
struct Rec {
  std::uint16_t sig;
  std::string text;
  bool operator==(const Rec&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rec& r) { return os << r.sig << ':' << r.text; }
Rec R(std::uint16_t sig, std::string text = {}) { return {sig, std::move(text)}; }

class Fixup : public EngineDb {
 protected:
  std::vector<Rec> StoredRecords() {
    std::vector<Rec> out;
    for (const Bytes& v : StoredValues("Body"))
      plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
        std::string text;
        if (sig == 0xFF85) text.assign(reinterpret_cast<const char*>(r) + 8, length - 8);
        out.push_back({sig, text});
        return plat::NOERROR;
      });
    return out;
  }
  std::vector<Bytes> StoredOf(std::uint16_t wanted) {
    std::vector<Bytes> found;
    for (const Bytes& v : StoredValues("Body"))
      plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
        if (sig == wanted) found.emplace_back(r, r + length);
        return plat::NOERROR;
      });
    return found;
  }
};

}  // namespace

// Damaged tables go and each repair counts; a sound table is left byte for byte.
TEST_F(Fixup, TableRepairsRemoveAndCount) {
  Bytes tabs = rtfix::WordRecord(0xFF5C, 48, 0);
  Bytes border = rtfix::WordRecord(0xFFFC, 58, 0);
  const struct {
    const char* name;
    std::vector<Bytes> body;
    int count;
    std::vector<Rec> after;
  } rows[] = {
      {"a table begin followed by its end",
       {Paragraph(), Text("a"), TableBegin(), TableEnd(), Paragraph(), Text("b")},
       1,
       {R(129), R(0xFF85, "a"), R(129), R(0xFF85, "b")}},
      {"a cell outside any table",
       {Paragraph(), Text("a"), Cell(0, 0), Text("b")},
       1,
       {R(129), R(0xFF85, "a"), R(0xFF85, "b")}},
      {"a table that reaches a paragraph before any cell",
       {Paragraph(), Text("a"), TableBegin(), Text("in"), Paragraph(), Text("b")},
       1,
       {R(129), R(0xFF85, "a"), R(129), R(0xFF85, "b")}},
      {"a table end that closes nothing",
       {Paragraph(), Text("a"), TableEnd(), Text("b")},
       1,
       {R(129), R(0xFF85, "a"), R(0xFF85, "b")}},
      {"tab settings outside a table, with their border records",
       {Paragraph(), Text("a"), tabs, border, border, Text("b")},
       1,
       {R(129), R(0xFF85, "a"), R(0xFF85, "b")}},
      {"two damages in one body",
       {Paragraph(), Text("a"), TableBegin(), TableEnd(), Cell(0, 0), Text("b")},
       2,
       {R(129), R(0xFF85, "a"), R(0xFF85, "b")}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    NuvexRTItem* item = Body(row.body);
    EXPECT_EQ(Chunk(item, "Everything")->Fixup(1, ""), row.count);
    EXPECT_EQ(StoredRecords(), row.after);
    plat::nsf::ItemDelete(note_, "Body");
  }
  // A sound table: nothing counted, nothing changed.
  const std::vector<Bytes> sound = {Paragraph(), Text("a"), TableBegin(), Cell(0, 0), Paragraph(), Text("x"),
                                    Cell(0, 1), Paragraph(), Text("y"), TableEnd(), Paragraph(), Text("b")};
  NuvexRTItem* item = Body(sound);
  const Bytes before = Stored();
  EXPECT_EQ(Chunk(item, "Everything")->Fixup(0, ""), 0);
  EXPECT_EQ(Stored(), before);
}

// Check-list items get "[ ] " or "[x] " in their own font; with EliminateCheckmarkList the list
// paragraphs become plain ones. A plain bullet list gets no prefix.
TEST_F(Fixup, CheckListsBecomeText) {
  Bytes bold = Text("milk");
  bold[4] = 4;   // face
  bold[5] = 1;   // bold
  const std::vector<Bytes> body = {CheckListDef(1, kPabUnchecked), CheckListDef(2, kPabChecked),
                                   CheckListDef(3, 0), PabRef(1), bold, Text(" and honey"),
                                   Paragraph(), PabRef(2), Text("eggs"), Paragraph(), PabRef(3), Text("bullet")};
  for (const bool eliminate : {false, true}) {
    SCOPED_TRACE(eliminate);
    NuvexRTItem* item = Body(body);
    Chunk(item, "Everything")->Fixup(11, eliminate ? "EliminateCheckmarkList=yes" : "");
    std::vector<std::string> texts;
    for (const Bytes& t : StoredOf(0xFF85)) texts.emplace_back(t.begin() + 8, t.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"[ ] ", "milk", " and honey", "[x] ", "eggs", "bullet"}));
    const std::vector<Bytes> runs = StoredOf(0xFF85);
    ASSERT_GE(runs.size(), 2u);
    EXPECT_EQ(Bytes(runs[0].begin() + 4, runs[0].begin() + 8), Bytes(bold.begin() + 4, bold.begin() + 8));
    const std::vector<Bytes> defs = StoredOf(0xFF82);
    ASSERT_EQ(defs.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ((LoadU16(defs[i].data() + 62) & kPabBullet) != 0, !eliminate) << i;
      EXPECT_EQ((LoadU16(defs[i].data() + 68) & (kPabUnchecked | kPabChecked)) != 0, !eliminate) << i;
    }
    // The plain bullet list is no check list: it keeps its bullet either way.
    EXPECT_NE(LoadU16(defs[2].data() + 62) & kPabBullet, 0);
    plat::nsf::ItemDelete(note_, "Body");
  }
}

// Keyword records and the form controls around them read as their choices; a control with only a text
// leaves that text; a control that gives nothing is left whole.
TEST_F(Fixup, FormControlsBecomeText) {
  const std::vector<kwrec::KeywordChoice> colours = {{"Red", false}, {"Green", true}, {"Blue", false}};
  const struct {
    const char* name;
    std::vector<Bytes> control;
    std::vector<Rec> after;
  } rows[] = {
      {"check boxes", {Keyword(0, {{"Yes", true}, {"No", false}})}, {R(0xFF85, std::string("[x] Yes  \0[ ] No  ", 18))}},
      {"combo box", {V4Hotspot(28), Keyword(0, colours), Control(1), V4End()}, {R(0xFF85, "Green ")}},
      {"list box of several choices",
       {V4Hotspot(35), Keyword(0, {{"A", true}, {"B", false}, {"C", true}}), Control(2, true), V4End()},
       {R(0xFF85, std::string("A \0C ", 5))}},
      {"control holding a text", {V4Hotspot(35), Text("typed"), V4End()}, {R(0xFF85, "typed")}},
      {"control with nothing to show", {V4Hotspot(35), V4End()}, {R(0xFFAD), R(174)}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Bytes> body = {Paragraph(), Text("before")};
    body.insert(body.end(), row.control.begin(), row.control.end());
    body.push_back(Text("after"));
    NuvexRTItem* item = Body(body);
    Chunk(item, "Everything")->Fixup(11, "");
    std::vector<Rec> expected = {R(129), R(0xFF85, "before")};
    expected.insert(expected.end(), row.after.begin(), row.after.end());
    expected.push_back(R(0xFF85, "after"));
    EXPECT_EQ(StoredRecords(), expected);
    plat::nsf::ItemDelete(note_, "Body");
  }
}

// Hotspot nesting: a text's begin moved inside the hotspot it crossed, an end that closes nothing dropped
// (both modes), and a link hotspot left open closed before the next link record. A body that ends
// without a text record gets an empty one when it is written back.
TEST_F(Fixup, HotspotNestingRepairs) {
  Bytes link = rtfix::WordRecord(0xFF91, 6, 0);
  const struct {
    const char* name;
    std::uint16_t mode;
    std::vector<Bytes> body;
    std::vector<Rec> after;
  } rows[] = {
      {"text begin crossing the hotspot begin", 12,
       {Paragraph(), Wrap(221, 0xFF85), Wrap(221, 0xFFAD), V4Hotspot(1), Text("t"), Wrap(222, 0xFF85), V4End(),
        Wrap(222, 174)},
       {R(129), R(221), R(0xFFAD), R(221), R(0xFF85, "t"), R(222), R(174), R(222), R(0xFF85)}},
      {"a second end, mode 12", 12,
       {Paragraph(), V4Hotspot(1), Text("a"), V4End(), Text("b"), V4End(), Text("c")},
       {R(129), R(0xFFAD), R(0xFF85, "a"), R(174), R(0xFF85, "b"), R(0xFF85, "c")}},
      {"a second end, mode 13 (after mode 11, eliminating check lists)", 13,
       {Paragraph(), V4Hotspot(1), Text("a"), V4End(), Text("b"), V4End(), Text("c")},
       {R(129), R(0xFFAD), R(0xFF85, "a"), R(174), R(0xFF85, "b"), R(0xFF85, "c")}},
      {"ends after a section bar stay, mode 12", 12,
       {Paragraph(), rtfix::WordRecord(0xFFAC, 12, 0), Text("a"), V4End(), Text("b"), V4End()},
       {R(129), R(0xFFAC), R(0xFF85, "a"), R(174), R(0xFF85, "b"), R(174), R(0xFF85)}},
      {"an open link hotspot before a link", 12,
       {Paragraph(), V4Hotspot(11, 0x1000), Text("a"), link, Text("b")},
       {R(129), R(0xFFAD), R(0xFF85, "a"), R(174), R(0xFF91), R(0xFF85, "b")}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    NuvexRTItem* item = Body(row.body);
    // Mode 13 runs only after mode 11, when check lists are to go.
    if (row.mode == 13) Chunk(item, "Everything")->Fixup(11, "EliminateCheckmarkList=Yes");
    else Chunk(item, "Everything")->Fixup(row.mode, "");
    EXPECT_EQ(StoredRecords(), row.after);
    plat::nsf::ItemDelete(note_, "Body");
  }
}
