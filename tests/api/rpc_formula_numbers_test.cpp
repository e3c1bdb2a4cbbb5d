// Numbers computed by formula parameters ({"@evaluate": ...}) reach the numeric and flag readers as the
// formula computed them, whatever their size: not through a six-digit text of the number.
#include <cJSON.h>
#include <gtest/gtest.h>

#include <string>

#include "api/api_fixture.h"
#include "api/rpcparams.h"

namespace qvtest {
namespace {

class RpcFormulaNumbers : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    ASSERT_EQ(database_->OpenNote(NewDocument({{"Form", "Memo"}, {"Count", "41"}})), 0);
    note_ = database_->CurrentNoteHandle();
  }
  void TearDown() override {
    cJSON_Delete(tree_);
    ApiTest::TearDown();
  }
  // The cursor at a named "params" object whose member "n" holds the formula.
  const cJSON* Formula(const std::string& formula) {
    cJSON_Delete(tree_);
    tree_ = cJSON_CreateObject();
    cJSON* n = cJSON_AddObjectToObject(tree_, "n");
    cJSON_AddStringToObject(n, "@evaluate", formula.c_str());
    return tree_;
  }
  plat::nsf::NOTEHANDLE note_ = 0;
  cJSON* tree_ = nullptr;
};

TEST_F(RpcFormulaNumbers, LargeAndFractionalNumbersArriveWhole) {
  struct Row {
    const char* formula;
    std::int32_t as_long;
    double as_double;
    int as_bool;
  };
  const Row rows[] = {
      {"1234567", 1234567, 1234567, 1},
      {"1000000", 1000000, 1000000, 1},
      {"-2500000", -2500000, -2500000, 1},
      {"123456.789", 123456, 123456.789, 1},
      {"0.000012345678", 0, 0.000012345678, 0},
      {"3000000000", 2147483647, 3000000000.0, 1},
      {"1234567 : 2", 1234567, 1234567, 1},      // a number list: its first number
      {"@TextToNumber(Count) + 1", 42, 42, 1},  // computed from the note
      {"\"17 apples\"", 17, 17, 1},             // a text is read as a decimal number
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.formula);
    const cJSON* cursor = Formula(row.formula);
    EXPECT_EQ(GetRpcParamLong(session_.get(), note_, &cursor, "n", -1), row.as_long);
    EXPECT_EQ(GetRpcParamWord(session_.get(), note_, &cursor, "n", 1),
              static_cast<std::uint16_t>(static_cast<std::uint32_t>(row.as_long) & 0xFFFF));
    EXPECT_DOUBLE_EQ(GetRpcParamDouble(session_.get(), note_, &cursor, "n", -1), row.as_double);
    EXPECT_EQ(GetRpcParamBool(session_.get(), note_, &cursor, "n", 7), row.as_bool);
  }
  // An empty result still gives the default.
  const cJSON* cursor = Formula("\"\"");
  EXPECT_EQ(GetRpcParamLong(session_.get(), note_, &cursor, "n", 11), 11);
  EXPECT_DOUBLE_EQ(GetRpcParamDouble(session_.get(), note_, &cursor, "n", 2.5), 2.5);
}

}  // namespace
}  // namespace qvtest
