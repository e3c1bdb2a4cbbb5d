// Item number properties given values outside their fields: the default table width in inches is held
// inside its 16-bit twips (nothing below zero, at most the largest value), and a value that is no number
// or lies past any whole number sets a defined value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../records/rtfixture.h"
#include "richtext/item/rtitem.h"

namespace {

using ItemPropertyRange = rtfix::RichTextDb;

TEST_F(ItemPropertyRange, DefaultTableWidthStaysInsideItsField) {
  NuvexRTItem item(session_.get());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double inches;
    int twips;
  } cases[] = {{6, 8640}, {0.5, 720}, {-1, 0}, {100, 65535}, {1e300, 65535}, {-1e300, 0}, {nan, 0}, {inf, 65535}};
  for (const auto& k : cases) {
    item.DefaultTableWidth = 1234;
    item.SetPropertyNumber("DefaultTableWidth", k.inches);
    EXPECT_EQ(item.DefaultTableWidth, k.twips) << k.inches;
  }
  for (double v : {nan, 1e300, -1e300}) {
    item.AutoSave = 7;
    item.SetPropertyNumber("AutoSave", v);
    EXPECT_LE(item.AutoSave, 1) << v;
  }
  item.SetPropertyNumber("AutoSave", nan);
  EXPECT_EQ(item.AutoSave, 0);
}

}  // namespace
