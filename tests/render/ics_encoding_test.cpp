// The iCalendar encoding of the output sink ("ICS=Yes"), in a buffer: line ends and the characters a TEXT
// value escapes, in plain text and in HTML.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/page_fixture.h"

namespace {

using rendertest::PageTest;

TEST_F(PageTest, IcsBufferWritesOnlyTextEscapes) {
  qvtest::CdRecords body;
  body.Text("a\r\nb\td C:\\new, x;y");
  ASSERT_TRUE(Load(body));
  struct Case {
    const char* type;
    const char* expected;
  } cases[] = {
      // A CR LF is one line end.
      {"Plain Text", "a\\nb"},
      {"Plain Text", "d C\r\n :\\\\new\\, x\\;y"},
      // The HTML value is TEXT too: its backslash, comma and semicolon are escaped.
      {"HTML", "d C\r\n :\\\\new\\, x\\;y"},
  };
  for (const Case& row : cases) {
    std::vector<char> out(64000);
    std::uint32_t length = static_cast<std::uint32_t>(out.size());
    char name[256];
    chunk_->GenerateHTMLToMime(0, 0, row.type, "ICS=Yes", 0, out.data(), &length, 0, name, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    const std::string text(out.data(), length);
    EXPECT_NE(text.find(row.expected), std::string::npos) << row.type << "\n" << text;
    EXPECT_EQ(text.find("\\r"), std::string::npos) << row.type << "\n" << text;
  }
}

}  // namespace
