// Section titles and hide formulas on real notes: the title of the first section bar (a long one cut at a
// whole character), retitling with and without a colour word, and the hide formula read back as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "platform/cd/walk.h"
#include "platform/charset/lmbcs.h"
#include "platform/formula/formula.h"
#include "richtext/chunk/engine_fixture.h"

using namespace enginetest;
using plat::cd::LoadU16;
using plat::cd::StoreU16;
using plat::cd::StoreU32;

namespace {

// A section bar: flags at 4, FONTID at 8, a colour word at 12 when flagged, then the title.
Bytes Bar(const std::string& title, bool colour) {
  Bytes r(colour ? 14 : 12, 0);
  StoreU16(r.data(), 0xFFAC);
  StoreU32(r.data() + 4, colour ? 0x04000000u : 0u);
  if (colour) StoreU16(r.data() + 12, 0x1234);
  r.insert(r.end(), title.begin(), title.end());
  StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  return r;
}
Bytes SectionBegin() {
  Bytes r = rtfix::WordRecord(0xFFA9, 12, 0);
  StoreU16(r.data() + 4, 12);
  return r;
}

class SectionActions : public EngineDb {
 protected:
  std::string Property(NuvexRTChunk* chunk, const char* name) {
    std::vector<char> buffer(8192, '\0');
    const std::uint16_t n = chunk->GetPropertyText(name, buffer.data(), static_cast<std::uint16_t>(buffer.size()), nullptr);
    return std::string(buffer.data(), n);
  }
  std::vector<Bytes> Bars() {
    std::vector<Bytes> bars;
    for (const Bytes& v : StoredValues("Body"))
      plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
        if (sig == 0xFFAC) bars.emplace_back(r, r + length);
        return plat::NOERROR;
      });
    return bars;
  }
};

}  // namespace

TEST_F(SectionActions, TitleOfTheFirstBar) {
  NuvexRTItem* item = Body({Paragraph(), Text("x"), SectionBegin(), Bar("Coloured", true), Text("inside"), HotspotEnd(),
                            SectionBegin(), Bar("Second", false), HotspotEnd()});
  EXPECT_EQ(Property(Chunk(item, "Everything"), "SectionTitle"), "Coloured");
  plat::nsf::ItemDelete(note_, "Body");
  // A title longer than the message buffer: cut before the character that would not fit whole.
  const std::string accented = plat::charset::Utf8ToLmbcs("\xE4\xB8\xAD");  // a CJK character
  ASSERT_GE(accented.size(), 2u);
  std::string title(4094, 'a');
  title += accented + std::string(100, 'b');
  item = Body({Paragraph(), Text("x"), SectionBegin(), Bar(title, false), HotspotEnd()});
  const std::string read = Property(Chunk(item, "Everything"), "SectionTitle");
  EXPECT_EQ(read, std::string(4094, 'a'));
}

TEST_F(SectionActions, RetitleEveryBarKeepingTheColourWord) {
  const struct {
    const char* title;
    bool colour;
    std::size_t length;
  } rows[] = {{"", false, 14}, {"", true, 16}, {"New", false, 16}, {"New!", true, 20}};
  for (const auto& row : rows) {
    NuvexRTItem* item = Body({Paragraph(), Text("x"), SectionBegin(), Bar("Old title", row.colour), HotspotEnd(),
                              SectionBegin(), Bar("Other", row.colour), HotspotEnd()});
    NuvexRTChunk* chunk = Chunk(item, "Everything");
    EXPECT_EQ(chunk->SetPropertyText("SectionTitle", row.title, 0, nullptr), 1) << row.title;
    const std::vector<Bytes> bars = Bars();
    ASSERT_EQ(bars.size(), 2u);
    for (const Bytes& bar : bars) {
      EXPECT_EQ(bar.size(), row.length) << row.title;
      EXPECT_EQ(LoadU16(bar.data() + 2), row.length);
      if (row.colour) {
        EXPECT_EQ(LoadU16(bar.data() + 12), 0x1234);
      }
      const std::size_t at = row.colour ? 14 : 12;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(bar.data() + at)), row.title);
      EXPECT_EQ(bar.back(), 0);
    }
    EXPECT_EQ(Property(chunk, "SectionTitle"), row.title);
    plat::nsf::ItemDelete(note_, "Body");
  }
}

TEST_F(SectionActions, HideFormulaReadsAsText) {
  std::vector<std::uint8_t> compiled;
  plat::FormulaError error;
  ASSERT_EQ(plat::FormulaCompileBytes("Form = \"Memo\"", &compiled, &error), plat::NOERROR);
  Bytes hide(14, 0);
  StoreU16(hide.data(), 0xFFBB);
  hide.insert(hide.end(), compiled.begin(), compiled.end());
  StoreU16(hide.data() + 2, static_cast<std::uint16_t>(hide.size()));
  NuvexRTItem* item = Body({PabDef(1), hide, PabRef(1), Text("hidden")});
  const std::string formula = Property(Chunk(item, "Everything"), "HideFormula");
  EXPECT_NE(formula.find("Memo"), std::string::npos) << formula;
  EXPECT_NE(formula.find("Form"), std::string::npos) << formula;
}

namespace {

// A begin (221) or end (222) record naming the record it wraps.
Bytes Wrap(std::uint8_t sig, std::uint16_t wrapped) {
  Bytes r{sig, 6, 0, 0, 0, 0};
  StoreU16(r.data() + 4, wrapped);
  return r;
}
Bytes Typed(std::uint16_t type) {
  Bytes r = rtfix::WordRecord(0xFFA9, 12, 0);
  StoreU16(r.data() + 4, type);
  return r;
}

// The signatures of the stored body and the texts of its text records.
std::pair<std::vector<std::uint16_t>, std::string> Walk(const std::vector<Bytes>& values) {
  std::pair<std::vector<std::uint16_t>, std::string> seen;
  for (const Bytes& v : values)
    plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
      seen.first.push_back(sig);
      if (sig == 0xFF85 && length > 8) seen.second.append(reinterpret_cast<const char*>(r + 8), length - 8).append("|");
      return plat::NOERROR;
    });
  return seen;
}

}  // namespace

TEST_F(SectionActions, RemoveSectionsKeepsContentsAndOtherHotspots) {
  // An outer section holding a nested one with a button inside; then a wrapped section with a wrapped
  // title bar; then a lone button that is no section.
  NuvexRTItem* item = Body({Paragraph(), Text("x"), SectionBegin(), Bar("Outer", false), Text("in"), Typed(13),
                            Bar("Inner", true), Text("deep"), Typed(4), Text("btn"), HotspotEnd(), HotspotEnd(),
                            Text("tail"), HotspotEnd(), Text("y"), Wrap(221, 0xFFA9), SectionBegin(),
                            Wrap(221, 0xFFAC), Bar("Wrapped", false), Wrap(222, 0xFFAC), Text("w"), HotspotEnd(),
                            Wrap(222, 0xFFA9), Typed(4), Text("lone"), HotspotEnd(), Text("z")});
  EXPECT_EQ(Chunk(item, "Everything")->RemoveSections(), 0);
  const auto [sigs, texts] = Walk(StoredValues("Body"));
  EXPECT_EQ(texts, "x|in|deep|btn|tail|y|w|lone|z|");
  const std::vector<std::uint16_t> expected = {0x81,   0xFF85, 0xFF85, 0xFF85, 0xFFA9, 0xFF85, 170, 0xFF85,
                                               0xFF85, 0xFF85, 0xFFA9, 0xFF85, 170,    0xFF85};
  EXPECT_EQ(sigs, expected);
  // Nothing left to remove: the body stays as it is.
  const Bytes before = Stored();
  EXPECT_EQ(Chunk(item, "Everything")->RemoveSections(), 0);
  EXPECT_EQ(Stored(), before);
}

namespace {

struct HideView {
  std::vector<std::uint16_t> sigs;
  std::vector<std::pair<std::uint16_t, bool>> definitions;  // id, hide flag
  std::vector<std::uint16_t> hide_ids, references;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> borrowed;  // 188: owner, borrower
};
HideView ViewHide(const std::vector<Bytes>& values) {
  HideView v;
  for (const Bytes& value : values)
    plat::cd::WalkRecords(value, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t) {
      v.sigs.push_back(sig);
      if (sig == 0xFF82) v.definitions.emplace_back(LoadU16(r + 4), (LoadU16(r + 62) & 0x0800) != 0);
      if (sig == 0xFFBB) v.hide_ids.push_back(LoadU16(r + 4));
      if (sig == 0x83) v.references.push_back(LoadU16(r + 2));
      if (sig == 188) v.borrowed.emplace_back(LoadU16(r + 2), LoadU16(r + 4));
      return plat::NOERROR;
    });
  return v;
}

}  // namespace

TEST_F(SectionActions, SetHideFormulaOnTheWholeBodyKeepsIds) {
  Bytes old_hide(16, 0);
  StoreU16(old_hide.data(), 0xFFBB);
  StoreU16(old_hide.data() + 2, 16);
  StoreU16(old_hide.data() + 4, 1);
  NuvexRTItem* item = Body({PabDef(1), old_hide, Bytes{188, 6, 1, 0, 2, 0}, PabRef(1), Text("a"), Paragraph(),
                            PabDef(2), PabRef(2), Text("b")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  ASSERT_EQ(chunk->SetPropertyText("HideFormula", "Form = \"Memo\"", 0, nullptr), 1);
  HideView v = ViewHide(StoredValues("Body"));
  EXPECT_EQ(v.definitions, (std::vector<std::pair<std::uint16_t, bool>>{{1, true}, {2, true}}));
  EXPECT_EQ(v.hide_ids, std::vector<std::uint16_t>{1});
  EXPECT_EQ(v.references, (std::vector<std::uint16_t>{1, 2}));
  // The second definition's paragraph borrows the first one's formula.
  EXPECT_EQ(v.borrowed, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{1, 2}}));
  EXPECT_NE(Property(Chunk(item, "Everything"), "HideFormula").find("Memo"), std::string::npos);
  // No formula: the flags go, and every hide record and formula reference with them.
  ASSERT_EQ(Chunk(item, "Everything")->SetPropertyText("HideFormula", "", 0, nullptr), 1);
  v = ViewHide(StoredValues("Body"));
  EXPECT_EQ(v.definitions, (std::vector<std::pair<std::uint16_t, bool>>{{1, false}, {2, false}}));
  EXPECT_TRUE(v.hide_ids.empty());
  EXPECT_TRUE(v.borrowed.empty());
}

TEST_F(SectionActions, SetHideFormulaOnSomeParagraphsLeavesTheSharedDefinition) {
  // Three paragraphs share definition 1; the formula goes on the second only.
  NuvexRTItem* item = Body({PabDef(1), PabRef(1), Text("a"), Paragraph(), PabRef(1), Text("b"), Paragraph(),
                            PabRef(1), Text("c")});
  ASSERT_EQ(Chunk(item, "Paragraph 2")->SetPropertyText("HideFormula", "@True", 0, nullptr), 1);
  HideView v = ViewHide(StoredValues("Body"));
  ASSERT_EQ(v.definitions.size(), 2u);
  EXPECT_EQ(v.definitions[0], (std::pair<std::uint16_t, bool>{1, false}));
  const std::uint16_t own = v.definitions[1].first;
  EXPECT_GT(own, 1);
  EXPECT_TRUE(v.definitions[1].second);
  EXPECT_EQ(v.hide_ids, std::vector<std::uint16_t>{own});
  EXPECT_EQ(v.references, (std::vector<std::uint16_t>{1, own, 1}));
  EXPECT_NE(Property(Chunk(item, "Paragraph 2"), "HideFormula").find("True"), std::string::npos);
  EXPECT_EQ(Property(Chunk(item, "Paragraph 3"), "HideFormula"), "");
  // Every paragraph of the chunk is hidden: its reference names the hide record's owner, or a formula
  // reference lends it the owner's formula. The definition in front keeps its id for the rest.
  plat::nsf::ItemDelete(note_, "Body");
  item = Body({PabDef(1), PabRef(1), Text("a"), Paragraph(), PabDef(2), PabRef(2), Text("b"), Paragraph(), PabRef(1),
               Text("c")});
  ASSERT_EQ(Chunk(item, "Paragraph *")->SetPropertyText("HideFormula", "@True", 0, nullptr), 1);
  v = ViewHide(StoredValues("Body"));
  ASSERT_EQ(v.hide_ids.size(), 1u);
  ASSERT_EQ(v.references.size(), 3u);
  for (std::uint16_t ref : v.references) {
    const bool lent = std::find(v.borrowed.begin(), v.borrowed.end(), std::pair{v.hide_ids[0], ref}) != v.borrowed.end();
    EXPECT_TRUE(ref == v.hide_ids[0] || lent) << ref;
  }
  EXPECT_FALSE(v.borrowed.empty());
  for (const auto& [id, hidden] : v.definitions) EXPECT_TRUE(hidden) << id;
}
