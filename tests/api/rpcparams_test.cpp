// The JSON-RPC parameter readers: named and positional reading with the cursor, the conversion table,
// formula parameters on the current note, the text copy with the room after "properties", and defaults.
#include "api/rpcparams.h"

#include <cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/api_fixture.h"
#include "support/nsf_tool.h"

namespace qvtest {
namespace {

class RpcParamsTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    ASSERT_EQ(database_->OpenNote(NewDocument({{"Form", "Memo"}, {"Subject", "Hello"}})), 0);
    note_ = database_->CurrentNoteHandle();
  }
  void TearDown() override {
    cJSON_Delete(tree_);
    ApiTest::TearDown();
  }
  // The request's parameter node (its "params" member, or the given member of the request).
  const cJSON* Params(const std::string& request, const char* member = "params") {
    cJSON_Delete(tree_);
    tree_ = cJSON_Parse(request.c_str());
    EXPECT_NE(tree_, nullptr) << request;
    return cJSON_GetObjectItem(tree_, member);
  }
  // The text parameter through the session's scratch buffer, as the bindings read it.
  std::string Text(const cJSON** cursor, const char* name, const char* default_text = nullptr,
                   std::uint16_t capacity = 65341, std::uint16_t* length = nullptr) {
    char* text = GetRpcParamText(session_.get(), note_, cursor, name, default_text, length, session_->scratch, capacity);
    if (!text) return "(null)";
    std::string out(text);
    FreeRpcParamText(&text);
    EXPECT_EQ(text, nullptr);
    return out;
  }

  plat::nsf::NOTEHANDLE note_ = 0;
  cJSON* tree_ = nullptr;
};

TEST_F(RpcParamsTest, ConversionTable) {
  struct Row {
    const char* value;
    std::int32_t as_long;
    std::uint16_t as_word;
    double as_double;
    int as_bool;
    const char* as_text;
  };
  // Defaults: 99, 98, 9.5, 7 and "dflt".
  const Row rows[] = {
      {"false", 0, 0, 0.0, 0, "false"},
      {"true", 1, 1, 1.0, 1, "true"},
      {"2.9", 2, 2, 2.9, 1, "2.900000"},
      {"-2.9", -2, 65534, -2.9, 1, "-2.900000"},
      {"70000", 70000, 4464, 70000, 1, "70000.000000"},
      {"5", 5, 5, 5, 1, "5.000000"},
      {"0", 0, 0, 0, 0, "0.000000"},
      {"1e20", 2147483647, 65535, 1e20, 1, "100000000000000000000.000000"},
      {"\"NO\"", 99, 98, 9.5, 0, "NO"},
      {"\"False\"", 99, 98, 9.5, 0, "False"},
      {"\"\"", 99, 98, 9.5, 0, ""},
      {"\"0\"", 99, 98, 9.5, 1, "0"},
      {"\"12\"", 99, 98, 9.5, 1, "12"},
      {"null", 99, 98, 9.5, 7, "dflt"},
      {"{\"a\": 1}", 99, 98, 9.5, 7, "dflt"},
      {"{\"@evaluate\": \"1 + 2\"}", 3, 3, 3, 1, "3"},
      {"{\"@evaluate\": \"Subject\"}", 0, 0, 0, 0, "Hello"},  // a text result read as a number
      {"{\"@evaluate\": \"\\\"caf\\u00e9 \\u4e2d\\\"\"}", 0, 0, 0, 0, "caf\u00e9 \u4e2d"},  // UTF-8 in and out
      {"{\"@evaluate\": \"0\"}", 0, 0, 0, 0, "0"},
      {"{\"@evaluate\": \"\\\"\\\"\"}", 99, 98, 9.5, 7, ""},   // an empty result: the default, but an empty text
      {"{\"@evaluate\": \"1 +\"}", 99, 98, 9.5, 7, ""},         // does not compile: the same
      {"{\"@evaluate\": 5}", 99, 98, 9.5, 7, "dflt"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    const std::string request = std::string("{\"params\": {\"v\": ") + r.value + "}}";
    const cJSON* cursor = Params(request);
    EXPECT_EQ(GetRpcParamLong(session_.get(), note_, &cursor, "v", 99), r.as_long);
    EXPECT_EQ(GetRpcParamWord(session_.get(), note_, &cursor, "v", 98), r.as_word);
    EXPECT_EQ(GetRpcParamDouble(session_.get(), note_, &cursor, "v", 9.5), r.as_double);
    EXPECT_EQ(GetRpcParamBool(session_.get(), note_, &cursor, "v", 7), r.as_bool);
    EXPECT_EQ(Text(&cursor, "v", "dflt"), r.as_text);
    // Named reading leaves the cursor where it was.
    EXPECT_EQ(cursor, cJSON_GetObjectItem(tree_, "params"));
  }
}

TEST_F(RpcParamsTest, NamedReadingIgnoresCaseAndMissingGivesTheDefault) {
  const cJSON* cursor = Params(R"({"params": {"RowCount": 4, "TEXT": "t", "flag": "yes"}})");
  EXPECT_EQ(GetRpcParamLong(session_.get(), note_, &cursor, "rowCount", 0), 4);
  EXPECT_EQ(Text(&cursor, "text"), "t");
  EXPECT_EQ(GetRpcParamBool(session_.get(), note_, &cursor, "flag", 0), 1);
  EXPECT_EQ(GetRpcParamLong(session_.get(), note_, &cursor, "absent", -5), -5);
  EXPECT_EQ(Text(&cursor, "absent"), "");
  EXPECT_EQ(Text(&cursor, "absent", "fallback"), "fallback");
  EXPECT_EQ(Text(&cursor, "absent", "fallback", 5), "fall");
  // No cursor, or a cursor at nothing.
  EXPECT_EQ(GetRpcParamLong(session_.get(), note_, nullptr, "rowCount", 8), 8);
  const cJSON* nothing = nullptr;
  EXPECT_EQ(GetRpcParamDouble(session_.get(), note_, &nothing, "rowCount", 1.5), 1.5);
  EXPECT_EQ(Text(&nothing, "rowCount", "d"), "d");
}

TEST_F(RpcParamsTest, PositionalReadingMovesTheCursor) {
  const cJSON* cursor = Params(R"({"params": [3, "two", true, {"@evaluate": "\"f\""}, "after"]})");
  EXPECT_EQ(GetRpcParamLong(session_.get(), note_, &cursor, "count", 0), 3);
  EXPECT_EQ(Text(&cursor, "text"), "two");
  EXPECT_EQ(GetRpcParamBool(session_.get(), note_, &cursor, nullptr, 0), 1);
  EXPECT_EQ(Text(&cursor, "formula"), "f");
  EXPECT_EQ(Text(&cursor, "last"), "after");
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(GetRpcParamLong(session_.get(), note_, &cursor, nullptr, 42), 42);

  // The text reader starts in the "params" array too.
  cursor = Params(R"({"params": ["first", 2]})");
  EXPECT_EQ(Text(&cursor, nullptr), "first");
  EXPECT_EQ(GetRpcParamWord(session_.get(), note_, &cursor, nullptr, 0), 2);
}

TEST_F(RpcParamsTest, FormulaParametersNeedANoteAndDoNotDisturbNamedReading) {
  const cJSON* cursor = Params(R"({"params": {"text": {"@evaluate": "Subject + \"!\""}, "count": 6}})");
  EXPECT_EQ(Text(&cursor, "text"), "Hello!");
  EXPECT_EQ(GetRpcParamLong(session_.get(), note_, &cursor, "count", 0), 6);
  // The reader of stored texts gets the formula's result in the stored set.
  cursor = Params(R"({"params": {"t": {"@evaluate": "\"caf\u00e9\""}}})");
  char* native = GetRpcParamNativeText(session_.get(), note_, &cursor, "t", nullptr, nullptr, session_->scratch, 100);
  ASSERT_NE(native, nullptr);
  EXPECT_STREQ(native, "caf\x82");
  FreeRpcParamText(&native);
  // A UTF-8 result longer than the room is cut at a whole character.
  cursor = Params(R"({"params": {"t": {"@evaluate": "\"ab\u00e9\""}}})");
  EXPECT_EQ(Text(&cursor, "t", nullptr, 4), "ab");
  // Without a note the formula form gives the default.
  cursor = Params(R"({"params": {"n": {"@evaluate": "1 + 2"}}})");
  EXPECT_EQ(GetRpcParamLong(session_.get(), 0, &cursor, "n", 11), 11);
  char* text = GetRpcParamText(session_.get(), 0, &cursor, "n", "d", nullptr, session_->scratch, 100);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "d");
  FreeRpcParamText(&text);
  // Positionally a formula object is a parameter of its own.
  cursor = Params(R"({"params": [{"@evaluate": "1 + 2"}, 9]})");
  EXPECT_EQ(GetRpcParamLong(session_.get(), note_, &cursor, nullptr, 0), 3);
  EXPECT_EQ(GetRpcParamLong(session_.get(), note_, &cursor, nullptr, 0), 9);
}

// A request formula in a parameter cannot write NOTES.INI either.
TEST_F(RpcParamsTest, ParameterFormulasWriteNoSettings) {
  const std::string before = Slurp(ini_.IniPath());
  const cJSON* cursor = Params(R"({"params": {"t": {"@evaluate": "ENVIRONMENT QvKey := \"1\""}}})");
  EXPECT_EQ(Text(&cursor, "t"), "");
  EXPECT_EQ(Slurp(ini_.IniPath()), before);
}

TEST_F(RpcParamsTest, ShorthandArraysAndTheParamsArray) {
  // A shorthand member whose value is an array: its first element for the numbers, no value for text.
  const cJSON* cursor = Params(R"({"jsonrpc": "2.0", "rti.method": [5, 6]})", "rti.method");
  EXPECT_EQ(GetRpcParamLong(session_.get(), note_, &cursor, nullptr, 0), 5);
  cursor = cJSON_GetObjectItem(tree_, "rti.method");
  EXPECT_EQ(Text(&cursor, nullptr, "d"), "d");
  // Arrays nested in "params" are not entered by the text reader.
  cursor = Params(R"({"params": [["x"], "y"]})");
  EXPECT_EQ(Text(&cursor, nullptr, "d"), "d");
  EXPECT_EQ(Text(&cursor, nullptr, "d"), "y");
  // An object in the params array is read for its named members.
  cursor = Params(R"({"params": [{"text": "inner"}]})");
  EXPECT_EQ(Text(&cursor, "text"), "inner");
}

// The reader for members that take the stored set translates a JSON string from UTF-8, measures the
// translation, refuses a translation that does not fit whole (never cut into another text) and a
// character whose stored form holds a zero byte; the plain reader keeps the bytes as sent.
TEST_F(RpcParamsTest, NativeTextIsTranslated) {
  struct Row {
    const char* json;       // the parameter's JSON text
    std::uint16_t capacity;
    const char* stored;     // the expected stored bytes; null: refused
  };
  const Row rows[] = {
      {R"("caf\u00e9")", 100, "caf\x82"},                 // code page 850, one byte
      {R"("\u20ac5")", 100, "\x14\x20\xAC" "5"},           // the euro's triplet
      {R"("a\u20ac")", 5, "a\x14\x20\xAC"},               // four bytes fill a capacity of five
      {R"("a\u20ac")", 4, nullptr},                       // the triplet does not fit whole: refused
      {R"("x\ud83d\ude42")", 100, "x\x14\xD8\x3D\x14\xDE\x42"},  // a surrogate pair, two triplets
      {R"("\ud83d\ude00")", 100, nullptr},                // low half DE00: a zero byte
      {R"("a\u0001")", 100, nullptr},                      // a control character's triplet
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    const cJSON* cursor = Params(std::string(R"({"params": {"t": )") + row.json + "}}");
    std::uint16_t length = 0;
    char* text = GetRpcParamNativeText(session_.get(), note_, &cursor, "t", nullptr, &length, session_->scratch,
                                       row.capacity);
    if (!row.stored) {
      EXPECT_EQ(text, nullptr);
      continue;
    }
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), row.stored);
    EXPECT_EQ(length, std::strlen(row.stored));
    FreeRpcParamText(&text);
  }
  const cJSON* cursor = Params(R"({"params": {"t": "caf\u00e9"}})");
  EXPECT_EQ(Text(&cursor, "t"), "caf\u00e9");
}

TEST_F(RpcParamsTest, TextCopiesCapacityAndPropertiesRoom) {
  const cJSON* cursor = Params(R"({"params": {"properties": "Opt='1'", "long": "abcdefghij", "n": 5, "f": false}})");
  std::uint16_t length = 0;
  char* text = GetRpcParamText(session_.get(), note_, &cursor, "Properties", nullptr, &length, session_->scratch, 65341);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, 7);
  EXPECT_STREQ(text, "Opt='1'");
  // 132 zero bytes of room follow, for the bindings' own options.
  std::strcat(text, std::string(131, 'o').c_str());
  EXPECT_EQ(std::strlen(text), 7u + 131u);
  FreeRpcParamText(&text);
  // Also a missing "properties" parameter comes back as an empty text with room.
  cursor = Params(R"({"params": {}})");
  text = GetRpcParamText(session_.get(), note_, &cursor, "properties", nullptr, &length, session_->scratch, 65341);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, 0);
  std::strcat(text, std::string(131, 'o').c_str());
  FreeRpcParamText(&text);

  cursor = Params(R"({"params": {"long": "abcdefghij", "n": 5, "f": false}})");
  EXPECT_EQ(Text(&cursor, "long", nullptr, 11), "abcdefghij");
  EXPECT_EQ(GetRpcParamText(session_.get(), note_, &cursor, "long", nullptr, nullptr, session_->scratch, 10), nullptr);
  EXPECT_EQ(Text(&cursor, "n", nullptr, 9), "");   // "%f" needs a capacity above 9
  EXPECT_EQ(Text(&cursor, "f", nullptr, 5), "");   // "false" needs one above 5
  EXPECT_EQ(Text(&cursor, "f", nullptr, 6), "false");
  // No work buffer: null.
  EXPECT_EQ(GetRpcParamText(session_.get(), note_, &cursor, "long", nullptr, nullptr, nullptr, 100), nullptr);
  EXPECT_EQ(GetRpcParamText(session_.get(), note_, &cursor, "long", nullptr, nullptr, session_->scratch, 0), nullptr);
  char* none = nullptr;
  FreeRpcParamText(&none);
  FreeRpcParamText(nullptr);
}

}  // namespace
}  // namespace qvtest
