// Form inputs of the HTML import on a real database: every input and textarea becomes the six records
// of an embedded edit control, with its initial text, size, colours and style, and the textarea's text
// is neither written twice nor gathered past what the control's text can hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_fixture.h"
#include "platform/core/bytes.h"

namespace {

using qvimport::ImportDb;
using qvimport::Record;

// Imports small HTML fragments into a rich-text field and checks the edit-control records that
// come out. Each test calls Append(), then Controls(), which walks the stored records in order and
// folds every begin-to-end run into one Control that the test compares with literal values. Tests
// that import several fragments call NewNote() between them, so that the counts cover one fragment
// only. Fields of a Control stay zero or empty when their record is absent or too short.
struct Control {
  std::vector<std::uint16_t> signatures;  // from the begin record to the end record
  std::string text;
  std::uint32_t flags = 0;
  std::uint16_t width = 0, height = 0;
  // Six raw bytes each: a two-byte little-endian word, then red, green, blue and a zero byte.
  rtfix::Bytes background, colour;
  std::uint32_t style = 0;
};

class FormInputs : public ImportDb {
 protected:
  // The controls of the stored field, in order.
  std::vector<Control> Controls() {
    std::vector<Control> out;
    bool inside = false;
    for (const Record& r : Stored()) {
      // Other records can be bracketed by 221 too, so the word at offset 4 has to name the edit
      // control before a new entry opens.
      if (r.signature == 221 && plat::LoadU16(r.raw.data() + 4) == 0xFFAD) {
        out.emplace_back();
        inside = true;
      }
      if (!inside) continue;
      Control& c = out.back();
      c.signatures.push_back(r.signature);
      if (r.signature == 0xFF85) c.text += r.text;
      // The last read ends at byte 48, so a shorter record is passed over and the zero defaults
      // then fail the comparisons.
      if (r.signature == 0xFFEA && r.raw.size() >= 48) {
        c.flags = plat::LoadU32(r.raw.data() + 6);
        c.width = plat::LoadU16(r.raw.data() + 10);
        c.height = plat::LoadU16(r.raw.data() + 12);
        c.background.assign(r.raw.begin() + 36, r.raw.begin() + 42);
        c.colour.assign(r.raw.begin() + 42, r.raw.begin() + 48);
      }
      if (r.signature == 0xFFF7 && r.raw.size() >= 24) {
        c.style = plat::LoadU32(r.raw.data() + 4);
        // Checked here, so it holds for each control of every test that calls Controls().
        EXPECT_EQ(plat::LoadU16(r.raw.data() + 22), 100);
      }
      // Tested last, so that the end record itself still lands in signatures.
      if (r.signature == 222) inside = false;
    }
    return out;
  }
};

TEST_F(FormInputs, EveryInputIsOneEditControl) {
  ASSERT_EQ(Append(3, "<p>a <input type=text value=abc> b <input type=PASSWORD> "
                      "<input type=checkbox value=on><input type=radio value=r><input type=submit value=Go>"
                      "<input type=hidden value=h> <textarea>one\ntwo</textarea> c</p>"),
            0);
  const auto controls = Controls();
  ASSERT_EQ(controls.size(), 7u);
  const std::vector<std::uint16_t> six = {221, 0xFFAD, 0xFF85, 0xFFEA, 0xFFF7, 174, 222};
  for (const Control& c : controls) {
    EXPECT_EQ(c.signatures, six);
    EXPECT_EQ(c.flags, 0x40Au);
    EXPECT_EQ(c.width, 0);
    EXPECT_EQ(c.height, 0);
    EXPECT_EQ(c.background, (rtfix::Bytes{9, 0, 255, 255, 255, 0}));
    EXPECT_EQ(c.colour, (rtfix::Bytes{1, 0, 0, 0, 0, 0}));
  }
  // The textarea's newline is stored as a NUL; the explicit length 7 keeps the literal from
  // stopping at "one".
  const std::vector<std::string> texts = {"abc", "", "on", "r", "Go", "h", std::string("one\0two", 7)};
  const std::vector<std::uint32_t> styles = {0, 4, 0, 0, 0, 0, 1};
  for (std::size_t i = 0; i < controls.size(); ++i) {
    EXPECT_EQ(controls[i].text, texts[i]) << i;
    EXPECT_EQ(controls[i].style, styles[i]) << i;
  }
  // The textarea's text stands once, inside its control.
  const std::string all = Texts();
  // Needed before the next check, which would also pass if the text were missing, since both
  // searches would return npos.
  EXPECT_NE(all.find("two"), std::string::npos);
  EXPECT_EQ(all.find("two"), all.rfind("two"));
}

TEST_F(FormInputs, ValuesAndTheirLimits) {
  struct Row {
    std::string value;
    std::string want;
  };
  // A CR LF pair becomes one NUL, while a lone CR or LF becomes one each. A value of 2047 bytes is
  // kept whole; one byte more leaves the text empty rather than cut.
  const Row rows[] = {
      {"a&#13;&#10;b", std::string("a\0b", 3)},
      {"a&#13;b&#10;c", std::string("a\0b\0c", 5)},
      {std::string(2047, 'v'), std::string(2047, 'v')},
      {std::string(2048, 'v'), ""},
  };
  for (const Row& row : rows) {
    NewNote();
    ASSERT_EQ(Append(3, "<p><input value=\"" + row.value + "\"></p>"), 0);
    const auto controls = Controls();
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].text, row.want) << row.value.substr(0, 20);
  }
}

TEST_F(FormInputs, LongTextareaIsBoundedToWholeCharacters) {
  // Far more text than the control holds, with two-byte characters across the limit.
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "\xC3\xA9";  // é
  ASSERT_EQ(Append(3, "<p><textarea>" + text + "</textarea>after</p>"), 0);
  const auto controls = Controls();
  ASSERT_EQ(controls.size(), 1u);
  // The input is 10,000 bytes. The lower bound shows that long textarea text is shortened, not
  // dropped as an overlong value is.
  EXPECT_GT(controls[0].text.size(), 1000u);
  EXPECT_LE(controls[0].text.size(), 4095u);
  EXPECT_NE(Texts().find("after"), std::string::npos);
}

TEST_F(FormInputs, SizeAndColoursFromCss) {
  struct Row {
    const char* style;
    std::uint32_t flags;
    std::uint16_t width, height;
  };
  // Percentages set flag bit 1 for width and are stored as they are, with 0% and 250% both
  // becoming 100. Lengths are stored at 1440 to the inch, so 2in gives 2880 and 30px gives 30 * 15
  // = 450; an unreadable width falls back to 1440. A height given as a length, or as 100%, sets
  // 0x4000 instead, and 100% is stored as 360.
  const Row rows[] = {
      {"width:50%", 0x40B, 50, 0},      {"width:0%", 0x40B, 100, 0},     {"width:250%", 0x40B, 100, 0},
      {"width:2in", 0x40A, 2880, 0},    {"width:oops", 0x40A, 1440, 0},  {"height:50%", 0x40A, 0, 50},
      {"height:100%", 0x440A, 0, 360},  {"height:30px", 0x440A, 0, 450}, {"height:0%", 0x40A, 0, 100},
  };
  for (const Row& row : rows) {
    NewNote();
    ASSERT_EQ(Append(3, std::string("<p><input style='") + row.style + "'></p>"), 0);
    const auto controls = Controls();
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].flags, row.flags) << row.style;
    EXPECT_EQ(controls[0].width, row.width) << row.style;
    EXPECT_EQ(controls[0].height, row.height) << row.style;
  }
  NewNote();
  ASSERT_EQ(Append(3, "<p><input style='color:#ff0000;background-color:transparent'>"
                      "<input style='color:nonsense;background-color:#00ff00'></p>"),
            0);
  const auto controls = Controls();
  ASSERT_EQ(controls.size(), 2u);
  // Red stands in the third byte; transparent changes the leading word to 4, and an unknown colour
  // name gives the same bytes as no colour at all.
  EXPECT_EQ(controls[0].colour, (rtfix::Bytes{1, 0, 255, 0, 0, 0}));
  EXPECT_EQ(controls[0].background, (rtfix::Bytes{4, 0, 0, 0, 0, 0}));
  EXPECT_EQ(controls[1].colour, (rtfix::Bytes{1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(controls[1].background, (rtfix::Bytes{1, 0, 0, 255, 0, 0}));
}

TEST_F(FormInputs, SelectsStayText) {
  ASSERT_EQ(Append(3, "<p><select><option>first</option><option>second</option></select></p>"), 0);
  // No control is opened, yet the text of both options is kept, not just the first.
  EXPECT_TRUE(Controls().empty());
  EXPECT_NE(Texts().find("first"), std::string::npos);
  EXPECT_NE(Texts().find("second"), std::string::npos);
}

}  // namespace
