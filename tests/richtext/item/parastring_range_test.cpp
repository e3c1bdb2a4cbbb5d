// Paragraph option lengths outside what the definition holds: a margin below zero is no margin, one past
// the 16-bit field its largest value, a value that is no number 0; shift offsets keep their sign.
#include <gtest/gtest.h>

#include <string>

#include "richtext/item/parastring.h"

namespace {

// Parses an option string on construction and keeps the results, so that each check can read how
// an extreme number was brought into its field.
struct Parsed {
  _CDPABDEFEXT defs[2]{};
  std::uint16_t flags_add = 0, flags_remove = 0, flags2_add = 0, flags2_remove = 0;
  std::uint32_t flags3_add = 0, flags3_remove = 0;
  std::uint32_t list_set[2] = {}, list_remove[2] = {};
  std::int32_t shift_left = 0, shift_right = 0, shift_left_percent = 0, shift_right_percent = 0;
  pabmask_info masks[2]{};

  // The output structure only points at this object's members and is needed just for the call. A
  // refused text is reported here, so the tests read the values directly.
  explicit Parsed(const std::string& text) {
    const ParagraphStringOutput out{defs,          &flags_add,  &flags_remove,  &flags2_add,  &flags2_remove,
                                    &flags3_add,   &flags3_remove, list_set,    list_remove,  &shift_left,
                                    &shift_right,  &shift_left_percent, &shift_right_percent, masks};
    EXPECT_EQ(ParseParagraphStrings(text.c_str(), nullptr, out), 0);
  }
};

TEST(ParagraphStringRange, MarginsStayInsideTheirField) {
  const struct {
    const char* value;
    int twips;
  } cases[] = {{"2", 2880}, {"-1", 0}, {"nan", 0}, {"100", 65535}, {"1e300", 65535}, {"-1e300", 0}, {"inf", 65535}};
  // Lengths are inches at 1440 twips each: 2 gives 2880, while 100 would give 144000 and is cut to
  // 65535.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value);
    const std::string v = k.value;
    const Parsed p("LeftMargin=" + v + " RightMargin=" + v + " LeftMarginFirst=" + v + " LeftMarginOffset=" + v +
                   " FirstLineLeftMarginOffset=" + v + " RightMarginOffset=" + v);
    const _CDPABDEFEXT& d = p.defs[0];
    // The casts give the list one element type, whatever the widths of the fields.
    for (int got : {int{d.left_margin}, int{d.right_margin}, int{d.first_line_left_margin}, int{d.left_margin_offset},
                    int{d.first_line_offset}, int{d.right_margin_offset}})
      EXPECT_EQ(got, k.twips);
  }
}

// An offset of -0.25 inches is -0.25 * 1440 = -360 twips; huge values stop at the limits of a
// signed 32-bit number.
TEST(ParagraphStringRange, ShiftsKeepTheirSignAndStayInRange) {
  EXPECT_EQ(Parsed("ShiftLeftOffset=-0.25").shift_left, -360);
  EXPECT_EQ(Parsed("ShiftLeftOffset=nan").shift_left, 0);
  EXPECT_EQ(Parsed("ShiftRightOffset=1e300").shift_right, 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int literal.
  EXPECT_EQ(Parsed("ShiftRightOffset=-1e300").shift_right, -2147483647 - 1);
  EXPECT_EQ(Parsed("ShiftLeftPercent=1e30").shift_left_percent, 2147483647);
  EXPECT_EQ(InchesTextToTwips("nan"), 0);
}

}  // namespace
