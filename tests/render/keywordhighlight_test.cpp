// The labels of a keyword record take the colour record and the highlight record that follow it: inside
// the text group that begins right after it, else the colour right after it and the highlight right
// after it or one further.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "render/construct_records.h"
#include "render/fields.h"
#include "render/render_fixture.h"
#include "richtext/records/colors.h"
#include "support/record_list.h"

namespace {

using qvtest::CdRecords;

// Bytes 4 to 6 hold the colour parts: 0x12, 0x34, 0x56 must come out as rgb(18,52,86), the text
// the test searches for, so change both together.
void Highlight(CdRecords& r) { r.Record(114, 8); r.U8(4, 0x12).U8(5, 0x34).U8(6, 0x56); }
// 0xC0 is 192, hence the expected rgb(192,0,0).
void Red(CdRecords& r) { r.Colour(COLOR_FLAG_RGB, 0xC0, 0, 0); }

class KeywordFontTest : public rendertest::RenderTest {
 protected:
  // Builds a keyword with the one label "A", lets `after` append the records under test directly
  // behind it, and returns what the keyword alone rendered.
  std::string Run(const std::function<void(CdRecords&)>& after) {
    ResetContext();
    // Zeroes the buffer at its full size, so a style written for an earlier row cannot satisfy a
    // later one.
    buffer_.assign(buffer_.size(), '\0');
    ctx_->OutputFormat = 4;
    ctx_->EmptyTagSuffix = " /";
    ctx_->ForceFontColor = 1;
    CdRecords r;
    constructtest::Keyword(r, 0x1, {"A|1"}, "1");
    after(r);
    r.Text("after");
    list_ = std::make_unique<qvtest::RecordList>(constructtest::Split(r));
    ProcessXMLKeywordField(ctx_, list_->first(), 0, 0);
    return Buffer();
  }
  // A member rather than a local, so the records outlive Run until the next call replaces them.
  std::unique_ptr<qvtest::RecordList> list_;
};

TEST_F(KeywordFontTest, ColourAndHighlightRecordsStyleTheLabels) {
  const std::string highlight = "background-color: rgb(18,52,86);";
  const std::string red = "color:rgb(192,0,0)";
  struct Row {
    const char* label;
    std::function<void(CdRecords&)> after;
    bool colour, highlighted;
  };
  // In the last row the two paragraph records make the highlight the third record after the
  // keyword, one past the furthest place accepted.
  const Row rows[] = {
      {"colour then highlight", [](CdRecords& r) { Red(r); Highlight(r); }, true, true},
      {"highlight right after", [](CdRecords& r) { Highlight(r); }, false, true},
      {"inside the text group", [](CdRecords& r) { r.Begin(0xFF85); Red(r); r.Text("t"); Highlight(r); r.End(0xFF85); },
       true, true},
      {"highlight two records further is not the keyword's",
       [](CdRecords& r) { r.Paragraph().Paragraph(); Highlight(r); }, false, false},
  };
  for (const Row& row : rows) {
    const std::string out = Run(row.after);
    // Comparing presence with the flag also fails a row whose style appears when it should not.
    EXPECT_EQ(out.find(highlight) != std::string::npos, row.highlighted) << row.label << "\n" << out;
    EXPECT_EQ(out.find(red) != std::string::npos, row.colour) << row.label << "\n" << out;
    // The label must be there in every row, otherwise empty output would pass the row that expects
    // no styles.
    EXPECT_NE(out.find(">A</"), std::string::npos) << row.label << "\n" << out;
  }
}

}  // namespace
