// Texts of JSON-RPC calls arrive whole or not at all: a parameter string holding "\u0000" is refused as
// an invalid parameter instead of being read up to its first NUL, whatever set the member reads its
// texts in, and a method name holding one names no member.
#include <gtest/gtest.h>

#include <string>

#include "api/api_fixture.h"

namespace qvtest {
namespace {

TEST_F(ApiTest, TextParametersWithANulAreRefusedNotCut) {
  struct Row {
    const char* name;
    const char* request;
    std::string json;  // the result, or the error code
  };
  const Row rows[] = {
      {"the whole item name is read",
       R"({"jsonrpc": "2.0", "method": "db.calculateFromJSON", "params": {"sourceType": "INLINE",
           "source": "[{\"v\": 3}, {\"v\\u0000x\": 4}]", "item": "v\u0000x"}, "id": 1})",
       "-32602"},
      {"the whole source word is read",
       R"({"jsonrpc": "2.0", "method": "db.calculateFromJSON", "params": ["INLINE\u0000FILE", "[{\"v\": 3}]", "v"],
           "id": 2})",
       "-32602"},
      {"the whole source is read",
       R"({"jsonrpc": "2.0", "method": "db.calculateFromJSON", "params": ["INLINE", "[{\"v\": 3}]\u0000[{\"v\": 4}]",
           "v"], "id": 3})",
       "-32602"},
      {"an escaped NUL inside the JSON source is the source's own",
       R"({"jsonrpc": "2.0", "method": "db.calculateFromJSON", "params": ["INLINE", "[{\"v\": \"3\\u0000\"}, {\"v\": 4}]",
           "v"], "id": 4})",
       "2"},
      {"a view name with a NUL",
       R"({"jsonrpc": "2.0", "method": "db.addViewWithJSON", "params": ["Cities\u0000Old", "INLINE", "{\"City\": \"x\"}"],
           "id": 5})",
       "-32602"},
      {"a method name with a NUL", R"({"jsonrpc": "2.0", "method": "db.getTitle\u0000Now", "id": 6})", "-32601"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RpcRun run = Run(row.request);
    const RpcAnswer answer = ParseRpcAnswer(row.name, run.body);
    EXPECT_EQ(answer.error ? std::to_string(answer.error) : answer.json, row.json) << run.body;
  }
}

}  // namespace
}  // namespace qvtest
