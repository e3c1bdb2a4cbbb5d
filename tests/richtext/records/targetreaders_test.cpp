// Target property readers: border widths by unit, the border record from property strings in new and
// modify mode, and records the reader must leave alone.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/core/bytes.h"
#include "richtext/records/targetreaders.h"
#include "session/lsxsessi.h"

// Passes property strings to the readers and checks the number they return or the fields they
// leave at fixed byte offsets. Several tests reuse one buffer over a series of calls, so an
// expectation often rests on what earlier calls wrote, and moving a call changes the results after
// it. For the border, rule, colour and table readers the last argument picks the mode: 1 fills in
// defaults before the keys are applied, 0 keeps what the string does not change. The HTML
// attribute builder has no such mode and works on a header prepared by the test.
TEST(BorderWidth, UnitsWordsAndPlainNumbers) {
  // Units convert at 96 to the inch and fractions are cut: 12pt is 12 / 72 * 96 = 16, 2mm is 7.56
  // and gives 7. One em and one ex both count 14. A number without a unit must be digits only and
  // above zero, so "7a", "-7" and "0" take the fallback, while "-1in" gives 0 and "99999in" stops
  // at 65535.
  struct Row {
    const char* text;
    std::uint16_t expected;
  } rows[] = {
      {"thin", 2},   {"MEDIUM", 4},  {"Thick", 6},     {"0.5in", 48},  {"1in", 96},   {"2mm", 7},
      {"1cm", 37},   {"12pt", 16},   {"5px", 5},       {"5.9px", 5},   {"1em", 14},   {"2ex", 28},
      {"print", 0},  {"7", 7},       {"007", 7},       {"7a", 99},     {"a7", 99},    {"-7", 99},
      {"0", 99},     {"", 99},       {"3 4", 99},      {"-1in", 0},    {"99999in", 65535},
      {"1e9px", 65535},
  };
  // The fallback 99 is the result of no readable row, so a 99 here means the text was refused.
  for (const Row& row : rows) EXPECT_EQ(ParseBorderWidth(row.text, 99), row.expected) << row.text;
  // Null text returns the caller's fallback, shown with 3 so that it can't be mistaken for a fixed
  // default.
  EXPECT_EQ(ParseBorderWidth(nullptr, 3), 3);
}

namespace {

// A zero-filled border record with loaders for its 16-bit fields. Offsets are not checked, so a
// test must keep offset + 2 within the 48 bytes.
struct Border {
  std::array<std::uint8_t, 48> bytes{};
  std::uint16_t At(std::size_t offset) const { return plat::LoadU16(bytes.data() + offset); }
  // The four side widths lie in consecutive words from offset 10, top first.
  std::array<std::uint16_t, 4> Thickness() const { return {At(10), At(12), At(14), At(16)}; }
};

}  // namespace

TEST(BorderRecord, NewRecordsTakeDefaultsAndKeys) {
  LSXLsiSession session;
  Border b;
  // New mode on a zeroed buffer: fields named in the string take its values, and the shadow width,
  // which is not named, must come from the defaults.
  EXPECT_EQ(ParseBorderProperties(&session, SIG_CD_BORDERINFO, b.bytes, "BorderStyle=graphic BorderThickness=thin "
                                  "BorderThicknessTop=5px BorderColor=#102030 PaddingLeft=3 PaddingBottom=4.7 "
                                  "OuterTop=thick OuterRight=1in",
                                  1),
            0);
  EXPECT_EQ(b.At(8), 10);
  // "thin" puts 2 on all four sides, then the key for the top side alone replaces the first with
  // 5.
  EXPECT_EQ(b.Thickness(), (std::array<std::uint16_t, 4>{5, 2, 2, 2}));
  EXPECT_EQ(b.At(24), 12);  // shadow width default
  // The default shadow width does not switch the drop shadow on: the flag word at 22 stays 0.
  EXPECT_EQ(b.At(22), 0);
  // A colour is stored as a flag word followed by its red, green and blue bytes, so #102030 sets
  // bit 0 at 42 and puts 0x10, 0x20 and 0x30 at 44 to 46.
  EXPECT_EQ(b.At(42) & 1, 1);
  EXPECT_EQ(b.bytes[44], 0x10);
  EXPECT_EQ(b.bytes[45], 0x20);
  EXPECT_EQ(b.bytes[46], 0x30);
  EXPECT_EQ(b.At(28), 3);
  // The fraction is cut, not rounded: 4.7 gives 4.
  EXPECT_EQ(b.At(30), 4);
  // Outer widths take the same words and units as thicknesses: thick is 6, 1in is 96.
  EXPECT_EQ(b.At(34), 6);
  EXPECT_EQ(b.At(40), 96);
}

TEST(BorderRecord, ModifyModeStylesShadowsAndRefusals) {
  LSXLsiSession session;
  Border b;
  // Values that differ from the defaults (9 here, 30 for the shadow width) show whether modify
  // mode keeps them; in a zeroed record a lost value could pass unnoticed.
  for (std::size_t at : {10, 12, 14, 16}) plat::StoreU16(b.bytes.data() + at, 9);
  plat::StoreU16(b.bytes.data() + 24, 30);
  ParseBorderProperties(&session, SIG_CD_BORDERINFO, b.bytes, "BorderStyle=Dashed", 0);
  EXPECT_EQ(b.At(8), 8);
  EXPECT_EQ(b.Thickness(), (std::array<std::uint16_t, 4>{9, 9, 9, 9}));
  EXPECT_EQ(b.At(24), 30);
  // Drop shadow: width from BorderShadow=, kept without it in modify mode; NONE clears both.
  ParseBorderProperties(&session, SIG_CD_BORDERINFO, b.bytes, "BorderEffects=DROP_SHADOW", 0);
  EXPECT_EQ(b.At(22), 1);
  // Still the 30 stored by hand at the start: turning the shadow on in modify mode does not bring
  // in the default 12.
  EXPECT_EQ(b.At(24), 30);
  ParseBorderProperties(&session, SIG_CD_BORDERINFO, b.bytes, "BorderEffects=drop_shadow BorderShadow=7", 0);
  EXPECT_EQ(b.At(24), 7);
  ParseBorderProperties(&session, SIG_CD_BORDERINFO, b.bytes, "BorderEffects=NONE", 0);
  EXPECT_EQ(b.At(22), 0);
  EXPECT_EQ(b.At(24), 0);
  // NONE zeroes the thicknesses; an unknown style word and an unreadable colour change nothing.
  ParseBorderProperties(&session, SIG_CD_BORDERINFO, b.bytes, "BorderStyle=none", 0);
  EXPECT_EQ(b.At(8), 0);
  EXPECT_EQ(b.Thickness(), (std::array<std::uint16_t, 4>{0, 0, 0, 0}));
  // Snapshot taken after the style was cleared; the next two calls must leave all 48 bytes equal
  // to it.
  const Border before = b;
  ParseBorderProperties(&session, SIG_CD_BORDERINFO, b.bytes, "BorderStyle=wavy BorderColor=notacolour", 0);
  EXPECT_EQ(b.bytes, before.bytes);
  // Other signatures, short records and missing arguments are left alone.
  ParseBorderProperties(&session, 0xFFFB, b.bytes, "BorderStyle=solid", 1);
  EXPECT_EQ(b.bytes, before.bytes);
  // One byte below the minimum size, filled with 0xEE so that a write of even a zero would show.
  std::vector<std::uint8_t> small(kBorderRecordSize - 1, 0xEE);
  // A refused record returns 0 just as a successful read does, so the return value alone does not
  // tell a caller whether anything was written.
  EXPECT_EQ(ParseBorderProperties(&session, SIG_CD_BORDERINFO, small, "BorderStyle=solid BorderThickness=9", 1), 0);
  EXPECT_EQ(small, std::vector<std::uint8_t>(kBorderRecordSize - 1, 0xEE));
  EXPECT_EQ(ParseBorderProperties(nullptr, SIG_CD_BORDERINFO, b.bytes, "BorderStyle=solid", 1), 0);
  EXPECT_EQ(ParseBorderProperties(&session, SIG_CD_BORDERINFO, b.bytes, nullptr, 1), 0);
}

TEST(HRuleAndColour, NewRulesTakeDefaultsThenKeys) {
  LSXLsiSession session;
  std::array<std::uint8_t, 16> r{};
  // An empty string in new mode still writes signature, length and defaults, so the five checks
  // below see defaults alone.
  ApplyHRuleOrColorProperties(&session, 0xFFC9, r, "", 1);
  EXPECT_EQ(plat::LoadU16(r.data()), 0xFFC9);
  EXPECT_EQ(plat::LoadU16(r.data() + 2), 16);
  EXPECT_EQ(plat::LoadU32(r.data() + 4), 0x04u);
  EXPECT_EQ(plat::LoadU16(r.data() + 8), 100);
  EXPECT_EQ(plat::LoadU16(r.data() + 10), 7);
  ApplyHRuleOrColorProperties(&session, 0xFFC9, r, "FitToWindow=No No3DShadow=yes Color=red GradientColor=blue", 0);
  // FitToWindow=No removes the default 0x04, No3DShadow adds 0x08, and the colour and the gradient
  // colour add 0x01 and 0x02.
  EXPECT_EQ(plat::LoadU32(r.data() + 4), 0x08u | 0x01u | 0x02u);
  EXPECT_EQ(plat::LoadU16(r.data() + 12), 2);  // palette: red
  EXPECT_EQ(plat::LoadU16(r.data() + 14), 4);  // palette: blue
  // "maybe" is neither yes nor no, so 0x04 stays clear. Color=none drops 0x01 and stores 0xFFFF as
  // its index, while the unreadable gradient colour leaves both its bit and its palette index 4 in
  // place.
  ApplyHRuleOrColorProperties(&session, 0xFFC9, r, "FitToWindow=maybe Color=none GradientColor=nocolour", 0);
  EXPECT_EQ(plat::LoadU32(r.data() + 4), 0x08u | 0x02u);
  EXPECT_EQ(plat::LoadU16(r.data() + 12), 0xFFFF);
  EXPECT_EQ(plat::LoadU16(r.data() + 14), 4);
}

TEST(HRuleAndColour, ColourRecordsSystemNoneAndGradients) {
  LSXLsiSession session;
  std::array<std::uint8_t, 14> r{};
  ApplyHRuleOrColorProperties(&session, 210, r, "Color=system", 1);
  EXPECT_EQ(r[0], 210);
  // This record keeps signature and length in one byte each. The length is 8 with a plain colour
  // and 14 once a gradient colour follows.
  EXPECT_EQ(r[1], 8);
  // The system colour sets bits 1 and 8 together and stores the grey 240, 240, 240 as its
  // components.
  EXPECT_EQ(plat::LoadU16(r.data() + 2) & 9, 9);
  EXPECT_EQ(r[4], 240);
  EXPECT_EQ(r[5], 240);
  EXPECT_EQ(r[6], 240);
  ApplyHRuleOrColorProperties(&session, 210, r, "Color=#0a0b0c GradientColor=#010203", 0);
  EXPECT_EQ(r[1], 14);
  // Bit 0x10 says that a gradient is present; its components lie at 10 to 12, behind those of the
  // main colour at 4 to 6.
  EXPECT_EQ(plat::LoadU16(r.data() + 2) & 0x11, 0x11);
  EXPECT_EQ((std::array<int, 3>{r[4], r[5], r[6]}), (std::array<int, 3>{10, 11, 12}));
  EXPECT_EQ((std::array<int, 3>{r[10], r[11], r[12]}), (std::array<int, 3>{1, 2, 3}));
  // Removing the gradient shortens the record to 8 again, and "none" sets bit 4 beside bit 1 with
  // zero components.
  ApplyHRuleOrColorProperties(&session, 210, r, "Color=none GradientColor=none", 0);
  EXPECT_EQ(r[1], 8);
  EXPECT_EQ(plat::LoadU16(r.data() + 2) & 5, 5);
  EXPECT_EQ(r[4] | r[5] | r[6], 0);
  // Short records and other signatures are left alone.
  std::array<std::uint8_t, 13> small{};
  // The buffer must hold the long form of 14 bytes even when no gradient is asked for: 13 bytes
  // are refused although this colour would need just 8.
  ApplyHRuleOrColorProperties(&session, 210, small, "Color=red", 1);
  EXPECT_EQ(small, (std::array<std::uint8_t, 13>{}));
}

TEST(HTMLAttributeRecord, PrefixedKeysNameFallbackAndCapacity) {
  LSXLsiSession session;
  // The builder expects a record that already has its signature and the length 26 of the fixed
  // part; values are appended from there up to the size of the buffer.
  auto fresh = [](std::size_t size) {
    std::vector<std::uint8_t> r(size, 0);
    plat::StoreU16(r.data(), 0xFF7A);
    plat::StoreU16(r.data() + 2, 26);
    return r;
  };
  // Reads the six value lengths that start at offset 4: ID first, class second, name last.
  auto lengths = [](const std::vector<std::uint8_t>& r) {
    std::array<std::uint16_t, 6> l{};
    for (int i = 0; i < 6; ++i) l[i] = plat::LoadU16(r.data() + 4 + 2 * i);
    return l;
  };
  auto r = fresh(26 + 6 * 4095);
  // Keys count only with the prefix passed in, so CellHTMLID is ignored for "Table". The result 1
  // says that a value was stored.
  EXPECT_EQ(BuildHTMLAttributeRecord(&session, r, "Table", "TableHTMLClass=x CellHTMLID=no"), 1);
  EXPECT_EQ(lengths(r), (std::array<std::uint16_t, 6>{0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(plat::LoadU16(r.data() + 2), 27);
  EXPECT_EQ(r[26], 'x');
  r = fresh(26 + 6 * 4095);
  // The empty title takes no room, and CellName fills the name slot because no CellHTMLName is
  // given. The values are packed without terminators: 26 + 2 + 2 = 30.
  EXPECT_EQ(BuildHTMLAttributeRecord(&session, r, "Cell", "CellHTMLID=i1 CellHTMLTitle='' CellName=nm"), 1);
  EXPECT_EQ(lengths(r), (std::array<std::uint16_t, 6>{2, 0, 0, 0, 0, 2}));
  EXPECT_EQ(std::string(r.begin() + 26, r.begin() + 30), "i1nm");
  EXPECT_EQ(plat::LoadU16(r.data() + 2), 30);
  r = fresh(26 + 6 * 4095);
  // An empty value alone stores nothing, so the result is 0 and the length stays at the bare 26.
  EXPECT_EQ(BuildHTMLAttributeRecord(&session, r, "Layer", "LayerHTMLStyle=''"), 0);
  EXPECT_EQ(plat::LoadU16(r.data() + 2), 26);
  // Six values of 4,000 bytes fit the full capacity; in a smaller record the ones that do not fit stay out.
  std::string props;
  for (const char* key : {"HTMLID=", "HTMLClass=", "HTMLStyle=", "HTMLTitle=", "HTMLOther=", "HTMLName="})
    props += std::string("Hotspot") + key + std::string(4000, 'v') + " ";
  r = fresh(26 + 6 * 4095);
  EXPECT_EQ(BuildHTMLAttributeRecord(&session, r, "Hotspot", props.c_str()), 1);
  EXPECT_EQ(plat::LoadU16(r.data() + 2), 26 + 6 * 4000);
  // Room for 8,500 bytes takes two values of 4,000; the 500 left over can't hold the third, which
  // is left out whole rather than cut.
  r = fresh(26 + 8500);
  EXPECT_EQ(BuildHTMLAttributeRecord(&session, r, "Hotspot", props.c_str()), 1);
  EXPECT_EQ(lengths(r), (std::array<std::uint16_t, 6>{4000, 4000, 0, 0, 0, 0}));
  EXPECT_EQ(plat::LoadU16(r.data() + 2), 26 + 8000);
  auto tiny = fresh(26);
  EXPECT_EQ(BuildHTMLAttributeRecord(&session, tiny, "Table", "TableHTMLClass=x"), 0);
  EXPECT_EQ(plat::LoadU16(tiny.data() + 2), 26);
}

namespace {

// A zero-filled record whose size the test chooses, because the table reader decides by that size
// how much it may write.
struct Record {
  std::vector<std::uint8_t> bytes;
  explicit Record(std::size_t size) : bytes(size, 0) {}
  std::uint16_t U16(std::size_t at) const { return plat::LoadU16(bytes.data() + at); }
  std::uint32_t U32(std::size_t at) const { return plat::LoadU32(bytes.data() + at); }
};

}  // namespace

TEST(TableProperties, TableBeginFlags) {
  LSXLsiSession session;
  Record r(40);
  // Modify mode on one shared record, so the flag word at 12 carries over from call to call.
  auto parse = [&](const char* props) { return ParseTableProperties(&session, nullptr, 163, r.bytes, props, 0); };
  EXPECT_EQ(parse("TableWidth=fit_with_margins TabSide=Left CellBorderStyle=Embossed"), 0);
  EXPECT_EQ(r.U16(12), 0x0001 | 0x0040 | 0x0004);
  parse("RowDisplay=basic CellBorderStyle=Extrude");
  // Basic row display removes the tab bit 0x40, and Extrude replaces the Embossed bit 0x04 by 0x08
  // instead of joining it. The width bit 0x0001 is not touched.
  EXPECT_EQ(r.U16(12), 0x0001 | 0x0008);
  parse("CellBorderStyle=solid TableColorStyle=SOLID");
  EXPECT_EQ(r.U16(12), 0x0001 | 0x6F80);
  parse("TableColorStyle=ALTERNATING_ROWS TableName=ignored");
  EXPECT_EQ(r.U16(12), 0x0001 | 0x6F80);
  // This record takes no table name, so the name length field used by the other table record stays
  // 0.
  EXPECT_EQ(r.U16(38), 0);
  parse("TableColorStyle=none");
  EXPECT_EQ(r.U16(12), 0x0001);
  parse("TableColorStyle=top TableColorStyle=wavy");
  // "top" leaves 0x0100, and the unknown word after it does not undo that.
  EXPECT_EQ(r.U16(12), 0x0101);
  ParseTableProperties(&session, nullptr, 207, r.bytes, "RowDisplay=TABBED", 0);
  EXPECT_EQ(r.U16(12), 0x0141);
}

TEST(TableProperties, PreTableRecords) {
  LSXLsiSession session;
  {
    // The fixed part takes 44 bytes; the other 256 are room for the table name behind it.
    Record r(44 + 256);
    EXPECT_EQ(ParseTableProperties(&session, nullptr, 0xFFFB, r.bytes,
                                   "RowDisplay=ANIMATED Transition=once TableName=abc BorderEffects=DROP_SHADOW "
                                   "CellBorderColor=#102030 TableColorStyle=solid MinRowHeight=0.5 "
                                   "TableWidth=FIT_TO_WINDOW",
                                   1),
              0);
    EXPECT_EQ(r.bytes[18], 3);
    // The name length counts the closing zero: "abc" is 4, which makes the record 44 + 4 = 48
    // bytes long.
    EXPECT_EQ(r.U16(38), 4);
    EXPECT_EQ(r.U16(2), 48);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.bytes.data() + 44), 4), std::string("abc\0", 4));
    EXPECT_EQ(r.U32(4), 0x04u | 0x20u | 0x01u | 0x40u);
    EXPECT_EQ((std::array<int, 3>{r.bytes[34], r.bytes[35], r.bytes[36]}), (std::array<int, 3>{0x10, 0x20, 0x30}));
    // No table colour is named here, so these greys are defaults.
    EXPECT_EQ(r.U32(28), 0xC0C0C0u);
    EXPECT_EQ(r.U32(24), 0x808080u);
    // Heights are given in inches and stored as 1,440 to the inch: 0.5 gives 720.
    EXPECT_EQ(r.U16(20), 720);
    ParseTableProperties(&session, nullptr, 0xFFFB, r.bytes,
                         "TableWidth=fixed CellBorderColor=black TableColor=#010203 BorderEffects=no", 0);
    EXPECT_EQ(r.U32(4), 0u);
    // The colour is packed with red in the lowest byte, so #010203 reads back as 0x030201.
    EXPECT_EQ(r.U32(28), 0x030201u);
  }
  {
    // Tabs: an existing tabbed table moves its tabs; a new one only adds the side.
    Record existing(64), fresh(64);
    // Both start as a tabbed table (type 4) with side bit 0x100, so the mode passed below is the
    // sole difference between them.
    for (Record* r : {&existing, &fresh}) {
      r->bytes[18] = 4;
      plat::StoreU32(r->bytes.data() + 4, 0x100);
    }
    ParseTableProperties(&session, nullptr, 0xFFFB, existing.bytes, "TabSide=Right", 0);
    ParseTableProperties(&session, nullptr, 0xFFFB, fresh.bytes, "TabSide=Right", 1);
    EXPECT_EQ(existing.U32(4), 0x400u);
    EXPECT_EQ(fresh.U32(4) & 0x700u, 0x500u);
    EXPECT_EQ(fresh.U16(32), 1);  // no border colour given to a new record: flags 1
    // Top has no bit of its own: choosing it just clears the side bit 0x400.
    ParseTableProperties(&session, nullptr, 0xFFFB, existing.bytes, "TabSide=top", 0);
    EXPECT_EQ(existing.U32(4), 0u);
    Record programmable(64);
    ParseTableProperties(&session, nullptr, 0xFFFB, programmable.bytes, "RowDisplay=TABBED_PROGRAMMABLE TabSide=Bottom", 1);
    EXPECT_EQ(programmable.bytes[18], 5);
    EXPECT_EQ(programmable.U32(4), 0x88u | 0x200u);
    Record tabbed(64);
    // A tab side given without RowDisplay is enough to make a new table a tabbed one.
    ParseTableProperties(&session, nullptr, 0xFFFB, tabbed.bytes, "TabSide=Left", 1);
    EXPECT_EQ(tabbed.bytes[18], 4);
    EXPECT_EQ(tabbed.U32(4), 0x100u);
  }
  {
    // The name stops at the record's capacity.
    Record r(50);
    const std::string name(100, 'n');
    ParseTableProperties(&session, nullptr, 0xFFFB, r.bytes, ("TableName=" + name).c_str(), 1);
    EXPECT_EQ(r.U16(38), 6);
    EXPECT_EQ(r.U16(2), 50);
    // Seven bytes are free here, but the stored name length stays even at 6.
    Record odd(51);
    ParseTableProperties(&session, nullptr, 0xFFFB, odd.bytes, ("TableName=" + name).c_str(), 1);
    EXPECT_EQ(odd.U16(38), 6);
    Record short_record(43);
    ParseTableProperties(&session, nullptr, 0xFFFB, short_record.bytes, "TableName=x RowDisplay=TABBED", 1);
    EXPECT_EQ(short_record.bytes, std::vector<std::uint8_t>(43, 0));
  }
}

TEST(TableProperties, TabRecordsAndBordersPassOn) {
  LSXLsiSession session;
  Record tab(64);
  ParseTableProperties(&session, nullptr, 0xFF5C, tab.bytes, "TabIndent=0.25 TabsEqual=yes", 1);
  // The indent is in inches as well: 0.25 * 1440 = 360.
  EXPECT_EQ(tab.U16(14), 360);
  EXPECT_EQ(tab.U16(12), 1);
  // An indent too large for the field becomes 0; it does not stop at 65535 as border widths do.
  ParseTableProperties(&session, nullptr, 0xFF5C, tab.bytes, "TabIndent=1e300 TabsEqual=no", 0);
  EXPECT_EQ(tab.U16(14), 0);
  EXPECT_EQ(tab.U16(12), 0);
  Border b;
  // The table reader hands the border signature on to the border reader, so the new-record default
  // 12 turns up here too.
  ParseTableProperties(&session, nullptr, SIG_CD_BORDERINFO, b.bytes, "BorderStyle=ridge", 1);
  EXPECT_EQ(b.At(8), 5);
  EXPECT_EQ(b.At(24), 12);
}

TEST(TableProperties, TabFontsOnlyWhereTheRecordCarriesOne) {
  LSXLsiSession session;
  Record tab(64);
  // The field at 40 must be above 13 before the record counts as having a tab font, so it is set
  // before the call.
  plat::StoreU16(tab.bytes.data() + 40, 14);
  EXPECT_EQ(ParseTableProperties(&session, nullptr, 0xFF5C, tab.bytes, "TabFont='10 #ff0000 +bold'", 1), 0);
  EXPECT_EQ(tab.bytes[48], 1);       // face
  EXPECT_EQ(tab.bytes[49], 0x01);    // bold
  EXPECT_EQ(tab.bytes[50], 2);       // palette red
  EXPECT_EQ(tab.bytes[51], 10);
  EXPECT_EQ(tab.U16(56), 1);
  EXPECT_EQ((std::array<int, 3>{tab.bytes[58], tab.bytes[59], tab.bytes[60]}), (std::array<int, 3>{255, 0, 0}));
  // A palette colour only: the tab colour is the palette entry; a size of 0 stays 10.
  EXPECT_EQ(ParseTableProperties(&session, nullptr, 0xFF5C, tab.bytes, "TabFont=Italic", 0), 0);
  // The new style replaces the old one: italic alone is 0x02, not 0x03 with the earlier bold. Size
  // and colour, not named in this string, are kept.
  EXPECT_EQ(tab.bytes[49], 0x02);
  EXPECT_EQ(tab.bytes[51], 10);
  EXPECT_EQ((std::array<int, 3>{tab.bytes[58], tab.bytes[59], tab.bytes[60]}), (std::array<int, 3>{255, 0, 0}));
  // Field at 40 of 13 or less: no tab font.
  Record plain(64);
  plat::StoreU16(plain.bytes.data() + 40, 13);
  ParseTableProperties(&session, nullptr, 0xFF5C, plain.bytes, "TabFont=Bold", 1);
  EXPECT_EQ(plain.U32(48), 0u);
  // Too short for the tab font: only the leading fields.
  Record small(50);
  plat::StoreU16(small.bytes.data() + 40, 14);
  ParseTableProperties(&session, nullptr, 0xFF5C, small.bytes, "TabFont=Bold TabsEqual=Yes", 1);
  EXPECT_EQ(small.U16(12), 1);
  EXPECT_EQ(small.U16(48), 0);
}
