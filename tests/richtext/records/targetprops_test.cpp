// Target property text: length values as CSS, the writers' key order and forms, written flags shared
// between records, value mode, quoting, and the capacity of the output area.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/colors.h"
#include "richtext/records/targetprops.h"

namespace {

struct Rec {
  std::vector<std::uint8_t> b;
  explicit Rec(std::size_t n) : b(n, 0) {}
  Rec& U8(std::size_t at, std::uint8_t v) { b[at] = v; return *this; }
  Rec& U16(std::size_t at, std::uint16_t v) { plat::StoreU16(b.data() + at, v); return *this; }
  Rec& U32(std::size_t at, std::uint32_t v) { plat::StoreU32(b.data() + at, v); return *this; }
  Rec& F64(std::size_t at, double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    plat::StoreU32(b.data() + at, static_cast<std::uint32_t>(bits));
    plat::StoreU32(b.data() + at + 4, static_cast<std::uint32_t>(bits >> 32));
    return *this;
  }
  Rec& Text(std::size_t at, const std::string& t) {
    if (b.size() < at + t.size()) b.resize(at + t.size());
    std::memcpy(b.data() + at, t.data(), t.size());
    return *this;
  }
  Rec& Length(std::size_t at, std::uint16_t flags, double length, std::uint16_t units) {
    return U16(at, flags).F64(at + 2, length).U16(at + 10, units);
  }
  PropertyRecord span() const { return b; }
};

std::string Length(std::uint16_t flags, double length, std::uint16_t units) {
  Rec r(12);
  r.Length(0, flags, length, units);
  char out[64] = {};
  EXPECT_EQ(FormatLengthValue(r.span(), out), 0);
  return out;
}

// A node around a record (signature and data), linked to an optional next node.
struct Node {
  cdrecord_info node;
  explicit Node(std::uint16_t sig, Rec& r) {
    node.signature = sig;
    node.record_length = static_cast<std::uint32_t>(r.b.size());
    node.data = r.b.data();
  }
};

}  // namespace

TEST(TargetProperties, LengthValuesAndQuotes) {
  EXPECT_EQ(Length(1, 0, 0), "auto");
  EXPECT_EQ(Length(0, 12.7, 2), "12px");
  EXPECT_EQ(Length(0, 720, 1), "0.500000in");
  EXPECT_EQ(Length(0, 50, 3), "50%");
  EXPECT_EQ(Length(2, 3, 4), "inherit 3em");
  EXPECT_EQ(Length(0, 1e300, 6), Length(0, 1e300, 6));  // huge values stay defined
  EXPECT_EQ(QuoteCharFor("plain", 5), '\'');
  EXPECT_EQ(QuoteCharFor("it's", 4), '"');
  EXPECT_EQ(QuoteCharFor("it's \"x\"", 8), '|');
  EXPECT_EQ(QuoteCharFor("'\"|", 3), '~');
}

TEST(TargetProperties, TableWidthFromTheFirstRecordAndValueMode) {
  TargetPropertyWritten w;
  char out[1024] = {};
  Rec pre(64);
  pre.U32(4, 0x01 | 0x40 | 0x04).U8(18, 4).U32(4, 0x01 | 0x40 | 0x04 | 0x200).U32(24, 0).U32(28, ColorPalette[2]);
  Rec begin(16);
  begin.U16(12, 0x0004 | 0x0800);
  EXPECT_EQ(WriteTableDisplayProperties(pre.span(), out, kTablePropertyCount, w.table, false), 0);
  EXPECT_EQ(WriteTableStyleProperties(begin.span(), out, kTablePropertyCount, w.table, false), 0);
  EXPECT_STREQ(out,
               "TableWidth=FIT_TO_WINDOW RowDisplay=TABBED TabSide=BOTTOM TableBodyColor=rgb(0,0,0) "
               "TableColor=#ff0000 BorderEffects=DROP_SHADOW TableColorStyle=Alternating_Rows "
               "CellBorderStyle=GROOVE CellBorderColor=RGB0,0,0 ");

  TargetPropertyWritten w2;
  char value[64] = {};
  EXPECT_EQ(WriteTableDisplayProperties(pre.span(), value, 1, w2.table, true), 0);
  EXPECT_STREQ(value, "TABBED");
  Rec animated(64);
  animated.U8(18, 2);
  TargetPropertyWritten w3;
  char out3[128] = {};
  WriteTableDisplayProperties(animated.span(), out3, 1, w3.table, false);
  EXPECT_STREQ(out3, "RowDisplay=ANIMATED Transition=CONTINUALLY ");
  EXPECT_EQ(w3.table[3], 1u);
  char out4[128] = {};
  WriteTableStyleProperties(Rec(16).span(), out4, 4, w3.table, false);
  EXPECT_STREQ(out4, "CellBorderStyle=SOLID ");
  Rec timer(8);
  timer.U32(2, 2500);
  char out5[64] = {};
  WriteRowTimerProperties(timer.span(), out5, kTablePropertyCount, w3.table, false);
  EXPECT_STREQ(out5, "RowCycleMilliseconds=2500 ");
}

TEST(TargetProperties, HorizontalRuleLayerAndAreas) {
  Rec hr(16);
  hr.U32(4, 0).U16(8, 2880).U16(10, 144);
  Node hr_node(SIG_CD_HORIZONTALRULE, hr);
  TargetPropertyWritten w;
  char out[256] = {};
  WriteHorizontalRuleProperties(&hr_node.node, out, kHRPropertyCount, w.hr);
  EXPECT_STREQ(out, "Width='2.0' Height='0.1' ");
  char one[64] = {};
  TargetPropertyWritten w2;
  WriteHorizontalRuleProperties(&hr_node.node, one, 8, w2.hr);
  EXPECT_STREQ(one, "Color='none' ");

  Rec hr2(16);
  hr2.U32(4, 0x01 | 0x04 | 0x08).U16(8, 50).U16(12, 2);
  Node hr2_node(SIG_CD_HORIZONTALRULE, hr2);
  Rec colour(8);
  colour.U16(2, 0x0008);
  Node colour_node(SIG_CD_COLOR, colour);
  hr2_node.node.next = &colour_node.node;
  TargetPropertyWritten w3;
  char out2[256] = {};
  WriteHorizontalRuleProperties(&hr2_node.node, out2, kHRPropertyCount, w3.hr);
  EXPECT_STREQ(out2, "FitToWindow='Yes' No3DShadow='Yes' Color='system' Width='50%' Height='0.0' ");

  Rec layer(72);
  layer.U8(2, 1).U32(4, static_cast<std::uint32_t>(-3)).Length(8, 0, 720, 1).Length(20, 0, 12, 2).F64(56, 10.9).F64(64,
                                                                                                              -2.5);
  TargetPropertyWritten w4;
  char out3[256] = {};
  WriteLayerProperties(layer.span(), out3, kLayerPropertyCount, w4.layer);
  EXPECT_STREQ(out3,
               "ZIndex=-3 Scheme=absolute BrowserLeftOffset=10 BrowserRightOffset=-2 Top='0.500000in' Left='12px' ");
  char again[64] = {};
  WriteLayerProperties(layer.span(), again, kLayerPropertyCount, w4.layer);  // all written already
  EXPECT_STREQ(again, "");

  Rec map(40);
  map.U16(8, 5).Text(34, "mymap");
  Node map_node(SIG_CD_IMAGEMAP, map);
  Rec area(12);
  area.U16(8, 2).U16(10, 7);
  Node area_node(SIG_CD_IMAGEMAPAREA, area);
  char out4[128] = {};
  WriteImageMapProperties(&map_node.node, out4, 0);
  WriteAreaProperties(&area_node.node, out4, kHotspotPropertyCount);
  WriteAreaProperties(&map_node.node, out4, kHotspotPropertyCount);  // not an area: nothing
  EXPECT_STREQ(out4, "MapName='mymap' Shape=circle TabIndex=7 ");
}

TEST(TargetProperties, GraphicTextsAndHtmlAttributes) {
  Rec caption(40);
  caption.U16(4, 11).Text(28, "it's \"both\"");
  TargetPropertyWritten w;
  char out[512] = {};
  WriteCaptionProperty(caption.span(), out, kGraphicPropertyCount, w.graphic);
  EXPECT_STREQ(out, "Caption=|it's \"both\"| ");

  // A stored apostrophe in an HTML attribute no longer breaks the key.
  Rec html(64);
  html.U16(4, 2).U16(8, 0).U16(14, 3).Text(26, "idx'y");
  char attrs[256] = {};
  TargetPropertyWritten w2;
  WriteHTMLAttributeProperties(html.span(), attrs, "Graphic", kGraphicPropertyCount, 2, kGraphicPropertyCount,
                               w2.graphic, false);
  EXPECT_STREQ(attrs, "GraphicHTMLId='id' GraphicHTMLName=\"x'y\" ");
  // Once a flag is set by an earlier record, no HTML key is written at all.
  char none[64] = {};
  WriteHTMLAttributeProperties(html.span(), none, "Graphic", kGraphicPropertyCount, 2, kGraphicPropertyCount,
                               w2.graphic, false);
  EXPECT_STREQ(none, "");
  TargetPropertyWritten w3;
  char value[64] = {};
  WriteHTMLAttributeProperties(html.span(), value, "Table", 24, 19, kTablePropertyCount, w3.table, true);
  EXPECT_STREQ(value, "x'y");
  // Lengths that pass the record end read only what is there.
  Rec shortrec(30);
  shortrec.U16(4, 60000);
  char cut[128] = {};
  TargetPropertyWritten w4;
  WriteAltTextProperty(shortrec.span(), cut, 0, w4.graphic);
  EXPECT_EQ(std::string(cut).substr(0, 9), "AltText='");
}

TEST(TargetProperties, KeysAreWrittenWholeOrRefused) {
  Rec alt(40);
  alt.U16(4, 20).Text(12, "a long alternate text");
  TargetPropertyWritten w;
  char out[24];
  std::strcpy(out, "X=1 ");
  EXPECT_EQ(WriteAltTextProperty(alt.span(), out, 0, w.graphic), plat::PC_OUTPUT_LIMIT);
  EXPECT_STREQ(out, "X=1 ");
  EXPECT_EQ(w.graphic[0], 0u);
  char full[4] = {'a', 'b', 'c', 'd'};  // no NUL: nothing can be appended
  EXPECT_EQ(WriteAltTextProperty(alt.span(), full, 0, w.graphic), plat::PC_OUTPUT_LIMIT);
}
