// A rendering written as a CSV value for a collection: one opening and one closing quote around the
// page, every quote of the page doubled, in each output type.
#include <gtest/gtest.h>

#include <string>

#include "collection/colli.h"
#include "render/page_fixture.h"

namespace {

using qvtest::CdRecords;
using rendertest::PageTest;

TEST_F(PageTest, CsvValueIsQuotedOnce) {
  CdRecords r;
  r.Text("say \"hi\"");
  ASSERT_NE(Load(r), nullptr);
  NuvexCollection collection(session_.get());
  for (const char* type : {"XHTML 1.0", "HTML", "Plain Text"}) {
    SCOPED_TRACE(type);
    char* text = chunk_->GenerateHTML("Everything", type, "CSV='Yes' ", 0, &collection, nullptr, nullptr, nullptr,
                                      nullptr);
    const std::string value = text ? text : "";
    if (text) PoolFree(session_.get(), __LINE__, "test", text);
    ASSERT_GE(value.size(), 2u) << value;
    EXPECT_EQ(value.front(), '"') << value;
    EXPECT_EQ(value.back(), '"') << value;
    // Inside, quotes come only in doubled pairs.
    const std::string inside = value.substr(1, value.size() - 2);
    for (std::size_t at = inside.find('"'); at != std::string::npos; at = inside.find('"', at + 2))
      EXPECT_TRUE(at + 1 < inside.size() && inside[at + 1] == '"') << value;
    const bool plain = std::string(type) == "Plain Text";
    EXPECT_NE(inside.find(plain ? "say \"\"hi\"\"" : "say &quot;hi&quot;"), std::string::npos) << value;
  }
}

}  // namespace
