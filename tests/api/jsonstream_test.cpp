// The streaming parse of posted documents: which objects are handed over, that each is handed over
// before the next is read and emptied after, that the cJSON memory held stays flat over a long array, that
// a refused text hands over nothing, and that the trees it builds are the strict reader's trees.
#include <gtest/gtest.h>

#include <cJSON.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/json_corpus.h"
#include "api/jsonreader.h"
#include "api/jsonstream.h"

namespace {

struct Seen {
  std::vector<std::string> printed;  // each document as handed over
};

void Record(void* context, cJSON* document) {
  char* text = cJSON_PrintUnformatted(document);
  static_cast<Seen*>(context)->printed.emplace_back(text ? text : "");
  cJSON_free(text);
}

TEST(JsonStream, HandsOverTopLevelObjectsAndArrayElementsOnly) {
  struct Row {
    const char* text;
    std::vector<std::string> documents;
    const char* tree_after;
  };
  const Row rows[] = {
      {R"({"a":1,"b":{"c":[{"d":2}]}})", {R"({"a":1,"b":{"c":[{"d":2}]}})"}, "{}"},
      {R"([{"a":1}, {}, 5, [{"b":"x"}, [{"c":null}]], {"d":{"e":{}}}])",
       {R"({"a":1})", R"({"b":"x"})", R"({"c":null})", R"({"d":{"e":{}}})"},
       R"([{},5,[[]]])"},
      {"[]", {}, "[]"},
      {R"("text")", {}, R"("text")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Seen seen;
    cJSON* tree = ParseJSONStream(row.text, Record, &seen);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(seen.printed, row.documents);
    char* after = cJSON_PrintUnformatted(tree);
    EXPECT_STREQ(after, row.tree_after);
    cJSON_free(after);
    cJSON_Delete(tree);
  }
}

// cJSON allocations live while a document is handed over: with streaming they stay the same whatever
// the document's place in the array; a parse that kept the documents would grow by their nodes.
std::size_t g_live = 0;
void* CountingMalloc(std::size_t size) {
  ++g_live;
  return std::malloc(size);
}
void CountingFree(void* pointer) {
  if (pointer) --g_live;
  std::free(pointer);
}

struct LiveAtCallback {
  std::vector<std::size_t> live;
};
void Measure(void* context, cJSON*) { static_cast<LiveAtCallback*>(context)->live.push_back(g_live); }

TEST(JsonStream, MemoryHeldStaysFlatOverALongArray) {
  std::string text = "[";
  for (int i = 0; i < 2000; ++i) {
    if (i) text += ",";
    text += R"({"Form":"Memo","Subject":"Document )" + std::to_string(i) + R"(","Count":)" + std::to_string(i) +
            R"(,"Tags":["a","b"]})";
  }
  text += "]";
  cJSON_Hooks hooks{CountingMalloc, CountingFree};
  cJSON_InitHooks(&hooks);
  g_live = 0;
  LiveAtCallback seen;
  cJSON* tree = ParseJSONStream(text, Measure, &seen);
  ASSERT_NE(tree, nullptr);
  cJSON_Delete(tree);
  cJSON_InitHooks(nullptr);
  EXPECT_EQ(g_live, 0u);
  ASSERT_EQ(seen.live.size(), 2000u);
  // One document's nodes and strings, the same for the first document and the last (a parse that kept
  // the documents, even emptied, would hold more for each one before).
  EXPECT_LT(seen.live.front(), 30u);
  EXPECT_EQ(*std::max_element(seen.live.begin(), seen.live.end()), seen.live.front());
}

// Node by node, in order: kind, name, string slot (number texts too) and number. (cJSON_Compare looks
// members up by name, so it calls trees with a repeated member name different from themselves.)
bool SameTree(const cJSON* a, const cJSON* b) {
  for (; a && b; a = a->next, b = b->next) {
    if ((a->type & 0xFF) != (b->type & 0xFF)) return false;
    if ((a->string == nullptr) != (b->string == nullptr) || (a->string && std::strcmp(a->string, b->string))) {
      return false;
    }
    if ((a->valuestring == nullptr) != (b->valuestring == nullptr) ||
        (a->valuestring && std::strcmp(a->valuestring, b->valuestring))) {
      return false;
    }
    if (std::memcmp(&a->valuedouble, &b->valuedouble, sizeof(double)) != 0 || a->valueint != b->valueint) return false;
    if (!SameTree(a->child, b->child)) return false;
  }
  return a == b;
}

// Without a callback the stream parse builds exactly the strict reader's tree (cJSON's own parse behind
// the strict check), number texts included; with one, a refused text hands nothing over.
TEST(JsonStream, JsonTestSuiteCorpusMatchesTheStrictReader) {
  const auto files = qvtest::JsonTestSuiteFiles();
  if (files.empty()) GTEST_SKIP() << "JSONTestSuite corpus not found at " << qvtest::JsonTestSuiteDir();
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    cJSON* strict = ParseStrictJson(text);
    cJSON* streamed = ParseJSONStream(text, nullptr, nullptr);
    ASSERT_EQ(strict != nullptr, streamed != nullptr);
    if (strict) {
      EXPECT_TRUE(SameTree(strict, streamed));
    }
    cJSON_Delete(strict);
    cJSON_Delete(streamed);
    if (!name.starts_with("y_")) {
      Seen seen;
      cJSON* tree = ParseJSONStream(text, Record, &seen);
      if (!tree) {
        EXPECT_TRUE(seen.printed.empty());
      }
      cJSON_Delete(tree);
    }
  }
}

TEST(JsonStream, RefusedTextHandsOverNothing) {
  // The third element is malformed: the first two are never handed over.
  const char* rows[] = {R"([{"a":1},{"b":2},{"c":]})", R"([{"a":1},{"b":2},{"c":01}])", R"({"a":"\x"})",
                        R"([{"a":1}] x)", "", R"([{"a":1},)"};
  for (const char* text : rows) {
    SCOPED_TRACE(text);
    Seen seen;
    std::size_t offset = 0;
    EXPECT_EQ(ParseJSONStream(text, Record, &seen, &offset), nullptr);
    EXPECT_TRUE(seen.printed.empty());
  }
}

TEST(JsonStream, StringsAndNumbersAsCJsonReadsThem) {
  Seen seen;
  cJSON* tree = ParseJSONStream(R"([{"k\u00e9y":"a\"\\\/\b\f\n\r\t\ud83d\ude00","n":-1.5e2,"big":1e999,"z":0}])",
                                Record, &seen);
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(seen.printed.size(), 1u);
  cJSON* reparsed = cJSON_Parse(seen.printed[0].c_str());
  ASSERT_NE(reparsed, nullptr);
  EXPECT_STREQ(cJSON_GetObjectItem(reparsed, "k\xC3\xA9y")->valuestring, "a\"\\/\b\f\n\r\t\xF0\x9F\x98\x80");
  EXPECT_DOUBLE_EQ(cJSON_GetObjectItem(reparsed, "n")->valuedouble, -150);
  cJSON_Delete(reparsed);
  cJSON_Delete(tree);
}

}  // namespace
