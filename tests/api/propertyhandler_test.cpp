// Name lookup in a property-handler table: case, the closing row, and the row cap for unclosed tables.
#include "api/propertyhandler.h"

#include <gtest/gtest.h>

#include <vector>

// The row without a name ends the search, so "Hidden" behind it is not found although its row is
// filled in. "Versio" shows that a leading part of a name is no match, and a null table answers
// null.
TEST(PropertyHandlerTable, FindsByNameWithoutCaseAndStopsAtTheClosingRow) {
  const PropertyHandler table[] = {
      {"Version", kPropertyNumber, 17, 1702, 0, 0, 1, 0, 0},
      {"SystemDefinedFaces", kPropertyText, kPropertyAreaScratch, 1701, 1701, 0, 1, 0, 0},
      {nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
      {"Hidden", kPropertyText, 0, 9, 0, 0, 0, 0, 0},
  };
  ASSERT_NE(FindPropertyHandler(table, "version"), nullptr);
  EXPECT_EQ(FindPropertyHandler(table, "VERSION")->property_id, 1702);
  EXPECT_EQ(FindPropertyHandler(table, "systemdefinedfaces")->type, kPropertyText);
  EXPECT_EQ(FindPropertyHandler(table, "Hidden"), nullptr);
  EXPECT_EQ(FindPropertyHandler(table, "Versio"), nullptr);
  EXPECT_EQ(FindPropertyHandler(nullptr, "Version"), nullptr);
}

TEST(PropertyHandlerTable, ReadsAtMost999Rows) {
  // No row here closes the table, so only the cap ends the search: index 998 is row 999, the last
  // one read, and index 999 is row 1000.
  std::vector<PropertyHandler> rows(1001, PropertyHandler{"Filler", kPropertyText, 0, 1, 0, 0, 0, 0, 0});
  rows[998].name = "Last";
  rows[999].name = "Beyond";
  EXPECT_NE(FindPropertyHandler(rows.data(), "Last"), nullptr);
  EXPECT_EQ(FindPropertyHandler(rows.data(), "Beyond"), nullptr);
}
