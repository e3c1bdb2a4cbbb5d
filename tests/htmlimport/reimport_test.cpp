// A field rendered the way a REST read shows it and that page imported again, as a client that writes
// back what it read does: after one such round the records no longer change.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "roundtrip_fixture.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/cdrecord.h"

namespace {

class ReimportTest : public qvimport::ImportRenderTest {
 protected:
  // The loaded records, one line each: signature, length and bytes in hex.
  std::vector<std::string> Records() {
    std::vector<std::string> out;
    if (!item_ || !item_->state || !item_->state->loaded_body) return out;
    for (const cdrecord_info* r = item_->state->loaded_body->first_record; r; r = r->next) {
      std::string line = std::to_string(r->signature) + " " + std::to_string(r->record_length) + " ";
      for (std::uint32_t i = 0; r->data && i < r->record_length; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", r->data[i]);
        line += hex;
      }
      out.push_back(line);
    }
    return out;
  }
  // The body of the page the field renders to, as a REST read of the document holds it.
  std::string Read() { return Body(Render("HTML", "AddNewlines='No'")); }
};

TEST_F(ReimportTest, ReadAndWrittenBackTheFieldStaysAsItWas) {
  const struct {
    const char* page;
    bool kept_from_the_start;  // the first import already gives the records the field keeps
  } kCases[] = {
      // The second paragraph's double spacing above is read as a margin of 1em.
      {"<p>A</p><p>B</p>", true},
      // One and a half and double line spacing are read as line heights of 1.5em and 2em.
      {"<p>x</p><p style='line-height:1.5em'>A</p><p style='line-height:2em'>B</p>", true},
      // The first paragraph's own style (spacing, alignment, indent) comes back as it went in.
      {"<p style='line-height:1.5em'>A</p><p>B</p>", true},
      {"<p align='center'>A</p><p>B</p>", true},
      {"<div style='margin-left:0.5in'>A</div><div>B</div>", true},
      // Every table is read after a break in its paragraph's div, the nested one in its cell too. The
      // first round turns the source's empty paragraphs into the ones the renderer shows.
      {"<table><tr><td>a</td><td><table><tr><td>n</td></tr></table></td></tr></table>", false},
  };
  for (const auto& t : kCases) {
    SCOPED_TRACE(t.page);
    ASSERT_TRUE(Import(t.page));
    const std::vector<std::string> imported = Records();
    const std::string first_read = Read();
    ASSERT_TRUE(Import(first_read));
    const std::vector<std::string> records = Records();
    if (t.kept_from_the_start) {
      EXPECT_EQ(records, imported) << first_read;
    }
    const std::string second_read = Read();
    ASSERT_TRUE(Import(second_read));
    EXPECT_EQ(Records(), records) << first_read << "\n" << second_read;
    EXPECT_EQ(Read(), second_read);
  }
}

}  // namespace
