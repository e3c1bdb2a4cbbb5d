// A context kept in the session ("CacheContext=") across renderings: the MIME and design-in-place entry
// points do not parse their options again on it, so it must render later pages with the newline and
// direction values of the parse that made it, as the first page was rendered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/page_fixture.h"
#include "render/rendercontext.h"

namespace {

using rendertest::PageTest;

qvtest::CdRecords TwoParagraphs() {
  qvtest::CdRecords r;
  r.PabDefinition(1).PabReference(1).Paragraph().Text("one").Paragraph().Text("two").Paragraph();
  return r;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class KeptContextTest : public PageTest {
 protected:
  std::string Mime(const std::string& options, const char* type = "HTML") {
    std::vector<char> out(kRenderBufferSize);
    std::uint32_t length = static_cast<std::uint32_t>(out.size());
    char part[256] = {};
    chunk_->GenerateHTMLToMime(0, 0, type, options.c_str(), 0, out.data(), &length, 0, part, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    return std::string(out.data(), length);
  }
  void Release() { session_->CleanupXMLProperties(nullptr); }
};

// Each MIME rendering on the kept context matches the one made without keeping it.
TEST_F(KeptContextTest, MimeRenderingsOnAKeptContextKeepNewlineAndDirection) {
  ASSERT_TRUE(Load(TwoParagraphs()));
  struct Row {
    const char* type;
    const char* options;
    const char* marker;  // what the parsed value adds to the page
  } rows[] = {
      {"Plain Text", "", "\r\n"},  // plain text ends paragraphs with a new line
      {"HTML", "ForceDirection=Yes", "ltr"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.type) + " " + row.options);
    const std::string alone = Mime(row.options, row.type);
    ASSERT_GT(Count(alone, row.marker), 0u) << alone;
    const std::string kept = std::string("CacheContext=Yes ") + row.options;
    const std::string first = Mime(kept, row.type);
    ASSERT_NE(session_->globals->cached_render_context, nullptr);
    const std::string second = Mime(kept, row.type);
    const std::string third = Mime(kept, row.type);
    EXPECT_EQ(Count(first, row.marker), Count(alone, row.marker)) << first;
    EXPECT_EQ(Count(second, row.marker), Count(alone, row.marker)) << second;
    EXPECT_EQ(Count(third, row.marker), Count(alone, row.marker)) << third;
    Release();
  }
}

// GenerateHTML parses every time: a later page without the option does not inherit it.
TEST_F(KeptContextTest, GenerateHtmlOnAKeptContextTakesEachPagesOwnOptions) {
  ASSERT_TRUE(Load(TwoParagraphs()));
  const std::string plain = Render("HTML", "");
  const std::string with = Render("HTML", "CacheContext=Yes ForceDirection=Yes");
  EXPECT_GT(Count(with, "ltr"), Count(plain, "ltr")) << with;
  const std::string again = Render("HTML", "CacheContext=Yes");
  EXPECT_EQ(Count(again, "ltr"), Count(plain, "ltr")) << again;
  Release();
}

}  // namespace
