// HTML taken from the item's own field ("BodyContext"): every character of the stored HTML arrives in the
// imported text, whatever the field's text records hold in LMBCS.
#include <gtest/gtest.h>

#include <string>

#include "platform/charset/lmbcs.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"

namespace {

class BodyContextImport : public enginetest::EngineDb {};

TEST_F(BodyContextImport, NonAsciiTextOfTheFieldArrivesWhole) {
  const struct {
    const char* text;  // UTF-8, the paragraph's text in the field's HTML
  } kCases[] = {
      {"\xE4\xB8\xAD\xE4\xB8\xAD\xC3\xBC"},  // two CJK characters and a Latin-1 one
      {"caf\xC3\xA9 na\xC3\xAFve"},          // Latin-1 characters only (single LMBCS bytes)
      {"\xE2\x82\xAC 5 \xF0\x9F\x98\x80"},   // euro sign and an emoji
  };
  for (const auto& t : kCases) {
    SCOPED_TRACE(t.text);
    const std::string html = std::string("<p>") + t.text + "</p>";
    while (plat::nsf::ItemDelete(note_, "Body") == plat::NOERROR) {
    }
    NuvexRTItem* item = Body({enginetest::PabDef(1), enginetest::PabRef(1),
                              enginetest::Text(plat::charset::Utf8ToLmbcs(html))});
    NuvexRTChunk* chunk = Chunk(item, "Everything");
    ASSERT_NE(chunk, nullptr);
    ASSERT_EQ(chunk->AppendHTML("BodyContext", nullptr, nullptr), 0);
    EXPECT_EQ(chunk->last_program_code, 0);
    ASSERT_EQ(item->Commit(), plat::NOERROR);
    // The source text record stays; the import's text runs follow it.
    std::string imported;
    bool after_source = false;
    for (const enginetest::WalkedRecord& r : Records()) {
      if (r.signature != 0xFF85) continue;
      const std::string text = plat::charset::LmbcsToUtf8(r.Text(8));
      if (!after_source) {
        after_source = text == html;
        continue;
      }
      imported += text;
    }
    EXPECT_TRUE(after_source);
    EXPECT_EQ(imported, t.text);
  }
}

}  // namespace
