// The ActOnText callback set on a chunk: a rendering sent to the text event hands its page to it, and
// clearing it leaves the page with the generator.
#include <gtest/gtest.h>

#include <string>

#include "engine_fixture.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

using namespace enginetest;

namespace {

std::string g_received;
int g_calls = 0;

void Receive(NuvexRTChunk*, const char* text, std::uint16_t length) {
  ++g_calls;
  g_received.append(text, length);
}

class ActOnText : public EngineDb {
 protected:
  // The page the generator returns (empty for none) and what the callback received.
  std::string Render(NuvexRTChunk* chunk) {
    g_received.clear();
    g_calls = 0;
    char* page = chunk->GenerateHTML("Everything", "HTML", "OutputToEvent='yes' OutputAllToEvent='yes'", 0);
    std::string kept = page ? page : "";
    if (page) PoolFree(session_.get(), __LINE__, "test", page);
    return kept;
  }
};

}  // namespace

TEST_F(ActOnText, SetAndCleared) {
  NuvexRTChunk* chunk = Chunk(Body({Paragraph(), Text("hello event")}), "Everything");
  chunk->SetActOnText(&Receive);
  const std::string kept = Render(chunk);
  EXPECT_GT(g_calls, 0);
  EXPECT_NE(g_received.find("hello event"), std::string::npos) << g_received;
  EXPECT_EQ(kept.find("hello event"), std::string::npos) << kept;

  chunk->SetActOnText(nullptr);
  Render(chunk);
  EXPECT_EQ(g_calls, 0);
  EXPECT_EQ(g_received, "");
}
