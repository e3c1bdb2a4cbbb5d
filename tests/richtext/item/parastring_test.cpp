// Paragraph option strings: parsing, and the round trip through the paragraph description.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "richtext/item/parastring.h"

namespace {

// Checks the path from an option string to a paragraph definition and back to a string. Parse
// fills a zeroed Parsed with values, flag changes and masks that tell which parts the text named.
// Apply then merges these into a default definition, which is described as text and applied again;
// both definitions must match. The remaining tests look at the parsed results alone, among them a
// refused call and lengths beyond the range of their fields.
struct Parsed {
  _CDPABDEFEXT defs[2]{};
  std::uint16_t flags_add = 0, flags_remove = 0, flags2_add = 0, flags2_remove = 0;
  std::uint32_t flags3_add = 0, flags3_remove = 0;
  std::uint32_t list_set[2] = {}, list_remove[2] = {};
  std::int32_t shift_left = 0, shift_right = 0, shift_left_percent = 0, shift_right_percent = 0;
  pabmask_info masks[2]{};
  plat::STATUS status = 0;

  // Points into this object, so the result may be used only while the object lives and stays in
  // place. Parse therefore calls it on its local and returns the filled values afterwards.
  ParagraphStringOutput Out() {
    return ParagraphStringOutput{defs,          &flags_add,   &flags_remove,      &flags2_add,
                                 &flags2_remove, &flags3_add,  &flags3_remove,     list_set,
                                 list_remove,    &shift_left,  &shift_right,       &shift_left_percent,
                                 &shift_right_percent, masks};
  }
};

Parsed Parse(const char* first, const char* second = nullptr) {
  Parsed p;
  p.status = ParseParagraphStrings(first, second, p.Out());
  return p;
}

// Lists the indexes of the marked parts in ascending order, so a test can compare the whole mask
// and notice a part marked by mistake.
std::vector<int> MaskParts(const pabmask_info& m) {
  std::vector<int> parts;
  for (int i = 0; i < PABMASK_PARTS; ++i) {
    if (m[i]) parts.push_back(i);
  }
  return parts;
}

TEST(ParseParagraphString, ValuesAndMasks) {
  Parsed a = Parse("LEFTMARGIN=1.5 Justify=center");
  EXPECT_EQ(a.defs[0].left_margin, 2160);
  EXPECT_EQ(a.defs[0].justification, 3);
  // Only the two parts named in the text are marked. An unmarked part is how a value of 0 is told
  // apart from one that was not given.
  EXPECT_EQ(MaskParts(a.masks[0]), (std::vector<int>{0, 8}));
  EXPECT_EQ(a.defs[0].flags, 0);
  EXPECT_EQ(a.defs[0].flags2, 0);

  Parsed t = Parse("Tabs=L1,R2.5,C4");
  EXPECT_EQ(t.defs[0].tab_count, 3);
  EXPECT_EQ(t.defs[0].tabs[0], 1440);
  EXPECT_EQ(t.defs[0].tabs[1], 3600);
  EXPECT_EQ(t.defs[0].tabs[2], 5760);
  // Each tab has two bits, the first tab in the lowest: left 0, right 1, centre 3, hence 0 + (1 <<
  // 2) + (3 << 4) = 0x34.
  EXPECT_EQ(std::uint32_t{t.defs[0].tab_types}, 0x34u);
  // A number without a letter counts as a tab; an entry without a number does not.
  EXPECT_EQ(Parse("Tabs=1,X").defs[0].tab_count, 1);
  std::string many = "Tabs='";
  // Builds 25 entries to show that those past the twentieth are dropped without an error.
  for (int i = 1; i <= 25; ++i) many += "0." + std::to_string(i % 10) + ";";
  many += "'";
  EXPECT_EQ(Parse(many.c_str()).defs[0].tab_count, 20);
  Parsed empty_tabs = Parse("Tabs= TabInterval=2");
  EXPECT_EQ(empty_tabs.defs[0].tab_count, 0);

  Parsed r = Parse("RightMarginPercent=0 ShiftLeftOffset='-0.25in' ShiftRightPercent=7.9");
  // A right margin of 0 percent is stored as 100.
  EXPECT_EQ(r.defs[0].right_margin_percent, 100);
  EXPECT_EQ(r.defs[0].flags2, PABFLAG2_RM_PERCENT);
  // Choosing the percent form also asks for the other two forms of the right margin to be removed,
  // as they exclude each other.
  EXPECT_EQ(r.flags2_remove, PABFLAG2_RM_OFFSET | PABFLAG2_RM_FOLLOWS_PERCENT);
  EXPECT_EQ(r.shift_left, -360);
  // The fraction is cut off, not rounded: 7.9 becomes 7.
  EXPECT_EQ(r.shift_right_percent, 7);

  Parsed both = Parse("LeftMarginOffset=1 LeftMarginPercent=20");  // the percent key decides the flags
  EXPECT_EQ(both.defs[0].left_margin_offset, 1440);
  EXPECT_EQ(both.defs[0].left_margin_percent, 20);
  EXPECT_EQ(both.defs[0].flags2, PABFLAG2_LM_PERCENT);
}

TEST(ParseParagraphString, FlagAndListWords) {
  // The sign picks the target: "+" goes to the flags to add, "-" to the flags to remove, and a
  // bare word into the definition itself. Each of the three marks a mask part of its own.
  Parsed f = Parse("+HIDE_READ -KEEP_TOGETHER PROPAGATE");
  EXPECT_EQ(f.flags_add, PABFLAG_HIDE_READ);
  EXPECT_EQ(f.flags_remove, PABFLAG_KEEP_TOGETHER);
  EXPECT_EQ(f.defs[0].flags, PABFLAG_PROPAGATE);
  EXPECT_EQ(MaskParts(f.masks[0]), (std::vector<int>{9, 10, 11}));

  // A bare list word replaces the one before it, while "+" joins it: BULLET is 2 and NUMBERED_LIST
  // 4, so the second case gives 2 | 4 = 6. BULLETS is no list word and changes nothing.
  struct Case {
    const char* text;
    std::uint32_t set, remove;
  } lists[] = {
      {"BULLET NUMBERED_LIST", 4, 0}, {"BULLET +NUMBERED_LIST", 6, 0}, {"-BULLET", 0, 2},
      {"UNCHECKED_LIST", 64, 0},      {"+LIST_TYPE", 1, 0},            {"LIST_TYPE BULLETS", 1, 0},
  };
  for (const Case& c : lists) {
    Parsed p = Parse(c.text);
    EXPECT_EQ(p.list_set[0], c.set) << c.text;
    EXPECT_EQ(p.list_remove[0], c.remove) << c.text;
  }

  Parsed pair = Parse("LM_PERCENT -RM_OFFSET +HIDE_MOBILE LAYER_USES_RM");
  EXPECT_EQ(pair.defs[0].flags2, PABFLAG2_LM_PERCENT);
  // The first bit comes from LM_PERCENT, which displaces the offset form of the same margin, the
  // second from the explicit "-RM_OFFSET".
  EXPECT_EQ(pair.flags2_remove, PABFLAG2_LM_OFFSET | PABFLAG2_RM_OFFSET);
  EXPECT_EQ(pair.flags3_add, PABFLAG3_HIDE_MOBILE);
  EXPECT_EQ(std::uint32_t{pair.defs[0].flags3}, PABFLAG3_LAYER_USES_RM);

  // This word clears the flags even when a flag word stands before it.
  Parsed none = Parse("HIDE_READ xNO_FLAGSx");
  EXPECT_EQ(none.defs[0].flags, 0);
}

TEST(ParseParagraphString, SecondTextAndRefusal) {
  Parsed p;
  p.flags_add = 0x0001;  // the caller's bits stay
  p.defs[0].left_margin = 77;
  // An empty first text is allowed and leaves its definition and mask alone. The second text fills
  // the second definition, but its flag changes go into the sets shared by both.
  p.status = ParseParagraphStrings("", "LEFTMARGIN=1 +HIDE_EDIT", p.Out());
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.defs[0].left_margin, 77);
  EXPECT_TRUE(MaskParts(p.masks[0]).empty());
  EXPECT_EQ(p.defs[1].left_margin, 1440);
  EXPECT_EQ(p.masks[1][PABMASK_LEFT_MARGIN], 1);
  EXPECT_EQ(p.flags_add, 0x0001 | PABFLAG_HIDE_EDIT);

  Parsed q;
  q.shift_left = 5;
  q.masks[0][3] = 1;
  // A null first text, unlike an empty one, refuses the whole call before the second is looked at.
  EXPECT_EQ(ParseParagraphStrings(nullptr, "LEFTMARGIN=1", q.Out()), 1028);
  EXPECT_EQ(q.masks[0][3], 1);  // nothing written
  EXPECT_EQ(q.defs[1].left_margin, 0);
}

// Parses the text and applies it to a default paragraph, as the builders do.
_CDPABDEFEXT Apply(const char* text) {
  Parsed p = Parse(text);
  EXPECT_EQ(p.status, 0);
  // Both passes of the round trip start from this same default, so any difference between them
  // comes from the description.
  _CDPABDEFEXT d = DefaultPabDefinition(1);
  ModifyPab(&d, &p.defs[0], p.flags_add, p.flags_remove, p.flags2_add, p.flags2_remove, p.flags3_add, p.flags3_remove,
            p.list_set[0], p.list_remove[0], p.shift_left, p.shift_right, p.shift_left_percent, p.shift_right_percent,
            &p.masks[0], false, false);
  return d;
}

TEST(ParseParagraphString, DescriptionRoundTrip) {
  const char* texts[] = {
      "LeftMargin=1.5 Justify=center",
      "LeftMargin=2.35 RightMargin=0.75 LeftMarginFirst=1.25",
      "Tabs='L0.5;R3;D4.25;C5' Above=DOUBLE Below=1.5 InterLine=SINGLE",
      "TabInterval=0.25 Justify=RIGHT KEEP_WITH_NEXT HIDE_READ HIDE_PRINT",
      "LeftMarginOffset=0.5 RightMarginOffset=1 FirstLeftMarginOffset=0.75",
      "LeftMarginPercent=25 RightMarginPercent=80 FirstLeftMarginPercent=10 Justify=FULL",
      "BULLET HIDE_NOTES",
      "CIRCLE_LIST PAGINATE_BEFORE",
      "LOWER_ALPHA_LIST DISPLAY_RIGHT HIDE_COPY",
      "UPPER_ROMAN_LIST HIDE_WEB RTL",
      "NUMBERED_LIST Justify=NONE",
      "CHECKED_LIST SQUARE_LIST",
      "HIDE_WEB",
      "PROPAGATE HIDE_PREVIEW_READ HIDE_EDIT HIDE_PREVIEW_EDIT",
  };
  for (const char* text : texts) {
    const _CDPABDEFEXT first = Apply(text);
    // With defaults skipped the description is shorter, yet it must still lead back to the same
    // definition.
    for (bool skip : {false, true}) {
      std::string description;
      DescribePab(first, &description, skip, 0);
      const _CDPABDEFEXT again = Apply(description.c_str());
      // Compares as many bytes as the definition's own length field states, so fields no check
      // names are covered too.
      EXPECT_EQ(std::memcmp(&first, &again, first.length), 0)
          << text << "\n  described as: " << description << (skip ? " (skipping defaults)" : "");
    }
  }
}

// Lengths outside what the definition holds: a margin below zero is no margin, one past the 16-bit field
// its largest value, a value that is no number 0; shift offsets keep their sign.
TEST(ParagraphStringRange, MarginsStayInsideTheirField) {
  const struct {
    const char* value;
    int twips;
  } cases[] = {{"2", 2880}, {"-1", 0}, {"nan", 0}, {"100", 65535}, {"1e300", 65535}, {"-1e300", 0}, {"inf", 65535}};
  // One inch is 1440 twips, so 2 gives 2880; 100 would need 144000 and stops at 65535.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value);
    const std::string v = k.value;
    const std::string text = "LeftMargin=" + v + " RightMargin=" + v + " LeftMarginFirst=" + v +
                             " LeftMarginOffset=" + v + " FirstLineLeftMarginOffset=" + v + " RightMarginOffset=" + v;
    const Parsed p = Parse(text.c_str());
    ASSERT_EQ(p.status, 0);
    const _CDPABDEFEXT& d = p.defs[0];
    // All six lengths get the same text, so one expected value serves every field.
    for (int got : {int{d.left_margin}, int{d.right_margin}, int{d.first_line_left_margin}, int{d.left_margin_offset},
                    int{d.first_line_offset}, int{d.right_margin_offset}})
      EXPECT_EQ(got, k.twips);
  }
}

// Shifts are signed, so -0.25 inches stays -360 twips, and oversized offsets and percentages stop
// at the 32-bit limits.
TEST(ParagraphStringRange, ShiftsKeepTheirSignAndStayInRange) {
  EXPECT_EQ(Parse("ShiftLeftOffset=-0.25").shift_left, -360);
  EXPECT_EQ(Parse("ShiftLeftOffset=nan").shift_left, 0);
  EXPECT_EQ(Parse("ShiftRightOffset=1e300").shift_right, 2147483647);
  EXPECT_EQ(Parse("ShiftRightOffset=-1e300").shift_right, -2147483647 - 1);
  EXPECT_EQ(Parse("ShiftLeftPercent=1e30").shift_left_percent, 2147483647);
  EXPECT_EQ(InchesTextToTwips("nan"), 0);
}

}  // namespace
