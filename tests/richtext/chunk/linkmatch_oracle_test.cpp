// The key scan of KeywordMatching against an independent python model of the scan rules
// (keyscan_oracle.py): random keys and text runs on a real database, in every match mode, give the same
// matched texts in the same order.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/view/design.h"
#include "richtext/chunk/linkmatch.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"

using namespace enginetest;

namespace {

namespace nsf = plat::nsf;

std::string Json(const std::string& s) { return "\"" + s + "\""; }  // the alphabet needs no escapes

class LinkMatchOracle : public EngineDb {};

TEST_F(LinkMatchOracle, KeywordTextsAgreeWithTheModel) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  // The seed is fixed, so each run of the same build draws the same keys and texts, and a failing
  // round can be repeated.
  std::mt19937 random(20261215);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::vector<std::string> stems = {"cat", "Paris", "inter", "ball", "al", "pha", "be", "x", "tab"};
  // Joins one to three stems, so a key often turns up inside a longer word: "ball" in "interball",
  // or "al" in "ball". One word in five gets a capital, which makes keys and text differ in case.
  auto word = [&] {
    std::string w = stems[pick(static_cast<int>(stems.size()))];
    if (pick(3) == 0) w = stems[pick(static_cast<int>(stems.size()))] + w;
    if (pick(4) == 0) w += stems[pick(static_cast<int>(stems.size()))];
    if (pick(5) == 0) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    return w;
  };
  // Each pair holds the engine's option string and the same setting for the model: one digit for
  // the mode, a blank, then whether a match is widened. The job text below cuts it by position, so
  // the digit must stay a single character.
  const char* modes[][2] = {{"", "1 false"},
                            {"MatchText=Starts", "2 false"},
                            {"MatchText=Starts ReplaceExtra=Yes", "2 true"},
                            {"MatchText=Ends", "3 false"},
                            {"MatchText=Ends ReplaceExtra=Yes", "3 true"},
                            {"MatchText=Substr", "4 false"}};
  // 36 rounds over six modes give each mode six different sets of keys and texts.
  for (int round = 0; round < 36; ++round) {
    const std::string db_name = "keys" + std::to_string(round) + ".nsf";
    nsf::DBHANDLE keys = 0;
    ASSERT_EQ(nsf::DbCreate(db_name, "Keys"), plat::NOERROR);
    ASSERT_EQ(nsf::DbOpen(db_name, &keys), plat::NOERROR);
    plat::view::ViewDesign d;
    d.title = "Keys";
    plat::view::ViewColumn c;
    c.item_name = "Subject";
    d.format.columns = {c};
    d.column_formulas = {""};
    nsf::NOTEID view_id = 0;
    ASSERT_EQ(plat::view::ViewDesignWrite(keys, d, &view_id, nullptr), plat::NOERROR);
    for (int k = 0, n = 2 + pick(6); k < n; ++k) {
      nsf::NOTEHANDLE note = 0;
      ASSERT_EQ(nsf::NoteCreate(keys, &note), plat::NOERROR);
      nsf::ItemSetText(note, "Subject", word());
      ASSERT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
      nsf::NoteClose(note);
    }
    std::vector<Bytes> records;
    std::vector<std::string> runs;
    for (int r = 0, n = 1 + pick(3); r < n; ++r) {
      std::string run;
      // Three separators in four are a blank; the rest are split evenly between a hyphen and a
      // full stop with a blank, so words also meet punctuation at their edges.
      for (int w = 0, m = 3 + pick(8); w < m; ++w) run += word() + (pick(4) ? " " : pick(2) ? "-" : ". ");
      runs.push_back(run);
      records.push_back(Text(run));
      records.push_back(Paragraph());
    }
    if (note_) nsf::NoteClose(note_);
    note_ = 0;
    ASSERT_EQ(nsf::NoteCreate(db_, &note_), plat::NOERROR);
    NuvexRTChunk* chunk = Chunk(Body(records), "Everything");
    const auto& mode = modes[round % 6];
    const char* result = chunk->KeywordMatching("", db_name.c_str(), "Keys", "Subject", "", mode[0]);
    ASSERT_NE(result, nullptr);
    const std::string ours = result;
    // The model gets the key list and shortest length the engine built, in the engine's order. The
    // comparison therefore covers the scan alone, not how keys are read from the view.
    const linkmatching_info* info = session_->globals->link_cache;
    ASSERT_NE(info, nullptr);
    std::string job = "{\"runs\": [";
    for (std::size_t i = 0; i < runs.size(); ++i) job += (i ? ", " : "") + Json(runs[i]);
    job += "], \"keys\": [";
    for (std::size_t i = 0; i < info->keys.size(); ++i) job += (i ? ", " : "") + Json(info->keys[i]);
    const std::string settings = mode[1];
    // "2 true" becomes mode 2 with extra true. The separator is a plain comma because no option
    // string here sets another.
    job += "], \"mode\": " + settings.substr(0, 1) + ", \"extra\": " + settings.substr(2) +
           ", \"shortest\": " + std::to_string(info->shortest_key) + ", \"separator\": \",\"}";
    const std::string in = ini_.File("oracle_in.json"), out = ini_.File("oracle_out.txt");
    // The temporary stream closes at the end of this statement, so the job is fully written before
    // python reads it.
    std::ofstream(in) << job;
    ASSERT_EQ(std::system(("python3 " QUORVEL_SOURCE_DIR "/tests/richtext/chunk/keyscan_oracle.py <'" + in + "' >'" +
                           out + "'").c_str()),
              0);
    EXPECT_EQ(ours, qvtest::Slurp(out)) << job;
    // Ends the use of info, which points at the cached key list, and makes the next round build
    // its own.
    session_->CleanupCachedLinkMatching();
    nsf::DbClose(keys);
  }
}

}  // namespace
