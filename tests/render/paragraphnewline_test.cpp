// "NewlineOnParagraph=" on HTML and XHTML pages: it puts a CR LF where a paragraph ends inside a
// passthru HTML run (copied as it is stored), and nowhere else: the page's own paragraphs are elements
// and breaks, the same with the option as without it.
#include <gtest/gtest.h>

#include <string>

#include "render/page_fixture.h"

namespace {

using rendertest::PageTest;

qvtest::CdRecords PassthruBetweenParagraphs() {
  const qvtest::CdRecords::Bytes html_marker(8, 0);
  qvtest::CdRecords r;
  r.PabDefinition(1).PabReference(1).Text("first").Paragraph().PabReference(1).Text("second").Paragraph();
  r.PabReference(1).Raw(0xFFCC, html_marker).Text("<b>stored</b>").Paragraph().Text("<i>markup</i>");
  r.Raw(0xFFCD, html_marker).Text("last").Paragraph();
  return r;
}

std::string WithoutLineEnds(std::string text) {
  std::erase(text, '\r');
  std::erase(text, '\n');
  return text;
}

TEST_F(PageTest, NewlineOnParagraphEndsPassthruParagraphsOnly) {
  ASSERT_TRUE(Load(PassthruBetweenParagraphs()));
  for (const char* type : {"HTML", "XHTML 1.0"}) {
    SCOPED_TRACE(type);
    const std::string plain = Body(Render(type, ""));
    const std::string with = Body(Render(type, "NewlineOnParagraph=Yes"));
    EXPECT_NE(plain.find("<b>stored</b><i>markup</i>"), std::string::npos) << plain;
    EXPECT_NE(with.find("<b>stored</b>\r\n<i>markup</i>"), std::string::npos) << with;
    EXPECT_EQ(with.find("\r\n"), with.rfind("\r\n")) << "one paragraph ends inside the passthru run\n" << with;
    EXPECT_EQ(WithoutLineEnds(with), WithoutLineEnds(plain));
    EXPECT_EQ(Body(Render(type, "NewlineOnParagraph=No")), plain);
  }
}

}  // namespace
