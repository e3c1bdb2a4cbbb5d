// Text runs, escaping, fonts, borders and attributes on a bare render context: golden fragments of the
// character rules, tab stops, line breaks, automatic links, font spans and tags, border CSS and the
// attributes of an HTML attribute record. The records are hand-built and linked as the body loader
// links them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "render/fontwriter.h"
#include "render/paragraphs.h"
#include "render/recordstream.h"
#include "render/render_fixture.h"
#include "render/rendercontext.h"
#include "render/textrun.h"
#include "richtext/records/cdrecord.h"
#include "support/cdrecords.h"

namespace {

using qvtest::CdRecords;
using rendertest::RenderTest;

// The records of a CdRecords body as a linked list (signatures, lengths, numbers as the loader sets).
class RecordList {
 public:
  explicit RecordList(const CdRecords& records) : bytes_(records.bytes()) {
    std::size_t at = 0;
    while (at + 2 <= bytes_.size()) {
      auto node = std::make_unique<cdrecord_info>();
      const bool word = bytes_[at + 1] == 0xFF;
      node->signature = word ? static_cast<std::uint16_t>(bytes_[at] | 0xFF00) : bytes_[at];
      node->record_length = word ? static_cast<std::uint32_t>(bytes_[at + 2] | (bytes_[at + 3] << 8)) : bytes_[at + 1];
      node->data = bytes_.data() + at;
      node->record_number = static_cast<std::uint32_t>(nodes_.size() + 1);
      if (!nodes_.empty()) {
        nodes_.back()->next = node.get();
        node->previous = nodes_.back().get();
      }
      at += node->record_length + (node->record_length & 1);
      nodes_.push_back(std::move(node));
    }
  }
  cdrecord_info* first() { return nodes_.empty() ? nullptr : nodes_.front().get(); }
  cdrecord_info* at(std::size_t i) { return nodes_[i].get(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::unique_ptr<cdrecord_info>> nodes_;
};

std::string Lmbcs(const char* utf8) { return plat::charset::Utf8ToLmbcs(utf8); }

class TextRunTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    ctx_->OutputFormat = 4;  // XHTML
    ctx_->NbspText = "&nbsp;";
    ctx_->base_font = FONTID{1, 0, 0, 10};
    ctx_->base_font_set = 1;
  }
  // Renders the text runs of the records (one ProcessXMLText call per run) and gives the output.
  std::string Runs(const CdRecords& records) {
    RecordList list(records);
    ctx_->record_ = list.first();
    ctx_->run_last = nullptr;
    int guard = 0;
    while (ctx_->record_ && ++guard < 100) {
      const std::uint16_t s = ctx_->record_->signature;
      if (s == SIG_CD_TEXT || s == SIG_CD_TEXT_ALT) EXPECT_EQ(ProcessXMLText(ctx_, 0, 0, 0), 0);
      else ctx_->record_ = ctx_->record_->next;
    }
    CloseAutoLink(ctx_);
    ReleaseRenderCharsets(ctx_);  // loaded by the run renderer; the outermost walk would release them
    std::string out = Buffer();
    SetRenderBuffer(ctx_, buffer_.data(), kRenderBufferSize);
    ClearCloseTags(ctx_);
    ctx_->last_font = FONTID{};
    return out;
  }
  std::string Escaped(std::string_view text, int drop, int nbsp, int raw, int convert, int form) {
    std::vector<char> out(4096);
    EscapeTextToBuffer(ctx_, text.data(), static_cast<std::uint32_t>(text.size()), out.data(),
                       static_cast<std::uint32_t>(out.size()), drop, nbsp, 0, raw, 0, convert, form);
    return out.data();
  }
  std::string Font(FONTID f, const COLOR_VALUE* colour = nullptr, int rtl = 0, int no_span = 0) {
    ClearCloseTags(ctx_);
    SetRenderBuffer(ctx_, buffer_.data(), kRenderBufferSize);
    ctx_->last_font = FONTID{};
    ProcessXMLFont(&f, colour, nullptr, ctx_, 0, 0, rtl, 0, no_span);
    return no_span ? std::string(session_->work_buffer1) : Buffer();
  }
};

TEST_F(TextRunTest, CharacterRules) {
  struct Case {
    const char* name;
    std::string text;
    std::uint32_t flags3;
    std::uint16_t charset;
    std::string expected;
  } cases[] = {
      {"markup characters", "a\"<>&b", 0, 0, "a&quot;&lt;&gt;&amp;b"},
      {"pound by name", Lmbcs("\xC2\xA3"), 0, 0, "&pound;"},
      {"euro by name", Lmbcs("\xE2\x82\xAC"), 0, 0, "&euro;"},
      {"trade mark by name", Lmbcs("\xE2\x84\xA2"), 0, 0, "&trade;"},
      {"numeric with UseXMLEntities", Lmbcs("\xC2\xA3"), 0x800, 0, "&#163;"},
      {"raw UTF-8 with UseXMLEntities and 171", Lmbcs("\xC2\xA3"), 0x800, 171, "\xC2\xA3"},
      {"no entity: the character in UTF-8", Lmbcs("\xE4\xB8\x80"), 0, 0, "\xE4\xB8\x80"},
      // Browsers read &lang; and &rang; as U+27E8/U+27E9: the angle brackets U+2329/U+232A go out as themselves.
      {"left angle bracket not by name", Lmbcs("\xE2\x8C\xA9"), 0, 0, "\xE2\x8C\xA9"},
      {"right angle bracket not by name", Lmbcs("\xE2\x8C\xAA"), 0, 0, "\xE2\x8C\xAA"},
  };
  for (const Case& c : cases) {
    ctx_->OptionFlags3 = c.flags3;
    ctx_->CharsetNum = c.charset;
    EXPECT_EQ(Escaped(c.text, 0, 0, 0, 0, 0), c.expected) << c.name;
  }
  ctx_->OptionFlags3 = 0;
  ctx_->CharsetNum = 0;
  // A numeric reference of a code point below 32 is a question mark; a cut character is 0.
  char ref[32];
  const unsigned char pound[] = {0xC2, 0xA3};
  *WriteNumericCharReference(pound, 2, ref) = '\0';
  EXPECT_STREQ(ref, "&#163;");
  const unsigned char control[] = {0x1F};
  WriteNumericCharReference(control, 1, ref);
  EXPECT_STREQ(ref, "?");
  EXPECT_EQ(DecodeUtf8CodePoint(pound, 1), 0u);
  EXPECT_EQ(IsBlankText(" \t ", 3), 1);
  EXPECT_EQ(IsBlankText("", 0), 1);
  EXPECT_EQ(IsBlankText(" x", 2), 0);
  // A formula that cannot be evaluated gives an empty text, never its compiled bytes.
  const char garbage[] = "\x01\x02<b>compiled</b>";
  EXPECT_EQ(ComputeFormulaText(ctx_, garbage, sizeof garbage - 1), "");
  std::vector<char> out(64);
  EscapeTextToBuffer(ctx_, garbage, sizeof garbage - 1, out.data(), 64, 0, 0, 1, 0, 0, 0, 0);
  EXPECT_STREQ(out.data(), "");
}

TEST_F(TextRunTest, EscaperFlags) {
  ctx_->TabWidth = 2;
  struct Case {
    const char* name;
    std::string text;
    int drop, nbsp, raw, convert, form;
    std::uint32_t flags1;
    const char* expected;
  } cases[] = {
      {"CR LF is one break", "a\r\nb", 0, 0, 0, 1, 0, 0, "a<br />b"},
      {"LF LF is one break", "a\n\nb", 0, 0, 0, 1, 0, 0, "a<br />b"},
      {"form 1", "a\r\nb", 0, 0, 0, 1, 1, 0, "a&#13;&#10;b"},
      {"dropped", "a\r\nb", 1, 0, 0, 0, 0, 0, "ab"},
      {"kept", "a\nb", 0, 0, 0, 0, 0, 0, "a\nb"},
      {"tab as TabWidth non-breaking blanks", "a\tb", 0, 0, 0, 0, 0, 0, "a&nbsp;&nbsp;b"},
      {"blanks as non-breaking", "a b", 0, 1, 0, 0, 0, 0, "a&nbsp;b"},
      {"PreserveSpaces: pairs and the last", "a  b c ", 0, 0, 0, 0, 0, 0x40, "a&nbsp;&nbsp;b c&nbsp;"},
      {"raw keeps & and blanks", "a & b", 0, 1, 1, 0, 0, 0, "a & b"},
      {"NUL writes nothing", std::string("a\0b", 3), 0, 0, 0, 0, 0, 0, "ab"},
  };
  for (const Case& c : cases) {
    ctx_->OptionFlags1 = c.flags1;
    EXPECT_EQ(Escaped(c.text, c.drop, c.nbsp, c.raw, c.convert, c.form), c.expected) << c.name;
  }
  // A destination too small for the text holds whole references only.
  char small[8];
  EscapeTextToBuffer(ctx_, "ab<<", 4, small, sizeof small, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_STREQ(small, "ab&lt;");
}

TEST_F(TextRunTest, TabStopsBlanksAndLineBreaks) {
  ctx_->TabWidth = 3;
  const auto run = [this](std::string text, std::uint8_t face = 1) {
    CdRecords r;
    r.Text(text).U8(4, face);
    return Runs(r);
  };
  EXPECT_EQ(run("ab\tc"), "ab&#8194;&#8194;&#8194;&#8194;c");  // column 2 of 3: 2 x 3 - 2
  EXPECT_EQ(run("a\tb"), "a&#8194;&#8194;b");
  ctx_->mail_header = 1;
  EXPECT_EQ(run("Subject:\tx"), "Subject:&#8195;&#8195;&#8195;&#8195;x");
  EXPECT_EQ(run("To:\tx"), "To:&#8195;&#8195;&#8195;&#8195;&#8195;&#8195;x");
  ctx_->mail_header = 0;
  EXPECT_EQ(run("Subject:\tx"), "Subject:&#8194;&#8194;&#8194;&#8194;x");  // column 8 mod 3
  ctx_->TabWidth = 0;
  EXPECT_EQ(run("a\tb"), "a b");
  ctx_->TabWidth = 1;
  ctx_->OptionFlags1 = 0x40000;  // SupportRoundtrip
  EXPECT_EQ(run("a\tb"), "a<kbd class='NotesTab'>&#8194;</kbd>b");
  ctx_->OptionFlags1 = 0x40;  // PreserveSpaces
  EXPECT_EQ(run("a  b c "), "a&nbsp;&nbsp;b c&nbsp;");
  EXPECT_EQ(run("a b", 4), "a&nbsp;b");  // every blank of face 4
  ctx_->OptionFlags1 = 0;
  // A NUL inside a run is one break; at the run's end before a paragraph the break is doubled.
  CdRecords r;
  r.Text(std::string("a\0b\0", 4)).Paragraph();
  EXPECT_EQ(Runs(r), "a<br />b<br /><br />");
  CdRecords alone;  // an empty paragraph's single NUL: the non-breaking text holds the line
  alone.PabReference(1).Text(std::string("\0", 1)).Paragraph();
  EXPECT_EQ(Runs(alone), "&nbsp;<br />");
  ctx_->OutputFormat = 2;
  ctx_->clear_pending = 1;
  EXPECT_EQ(WriteLineBreak(ctx_, 0, 1), 0);
  EXPECT_EQ(WriteLineBreak(ctx_, 1, 1), 0);
  EXPECT_EQ(Buffer(), "<br style=\"line-height:1px;\"><br style=\"clear:both;line-height:1px;\">");
}

// With round-trip marks on, every tab is marked whatever its width, and the blanks that begin a line are
// written as references to a blank (a browser shows them as before; the importer keeps them). Pages for
// browsers are unchanged.
TEST_F(TextRunTest, RoundTripMarksTabsAndLineStartBlanks) {
  ctx_->TabWidth = 3;
  const auto runs = [this](std::vector<std::string> texts) {
    CdRecords r;
    for (const std::string& t : texts) r.Text(t);
    return Runs(r);
  };
  struct Case {
    std::uint32_t flags;
    std::vector<std::string> texts;
    std::string out;
  };
  const Case kCases[] = {
      {0x40000, {"ab\tc"}, "ab<kbd class='NotesTab'>&#8194;&#8194;&#8194;&#8194;</kbd>c"},
      {0x40000, {"\t\tx"}, "<kbd class='NotesTab'>&#8194;&#8194;&#8194;</kbd><kbd class='NotesTab'>&#8194;&#8194;&#8194;</kbd>x"},
      {0x40000, {" lead"}, "&#32;lead"},
      {0x40000, {"  two"}, "&#32;&#32;two"},
      {0x40000, {"a b  c"}, "a b  c"},
      {0x40000, {"a", " b"}, "a b"},  // the blank follows a word: as it stands
      {0x40000, {std::string("a\0 b", 4)}, "a<br />&#32;b"},
      {0x40040, {"  two"}, "&nbsp;&nbsp;two"},  // preserved blanks keep their own form
      {0x40040, {" one"}, "&#32;one"},
      {0, {" lead"}, " lead"},
      {0, {"ab\tc"}, "ab&#8194;&#8194;&#8194;&#8194;c"},
  };
  for (const Case& k : kCases) {
    ctx_->OptionFlags1 = k.flags;
    EXPECT_EQ(runs(k.texts), k.out) << k.flags << " " << ::testing::PrintToString(k.texts);
  }
  ctx_->OptionFlags1 = 0;
}

TEST_F(TextRunTest, AutomaticLinks) {
  ctx_->OptionFlags1 = 0x8000;  // MakeURLHotspots
  const auto run = [this](const std::string& text) {
    CdRecords r;
    r.Text(text);
    return Runs(r);
  };
  EXPECT_EQ(run("see https://example.com/a?b=1&c=2) end"),
            "see <a href=\"https://example.com/a?b=1&amp;c=2\">https://example.com/a?b=1&amp;c=2</a>) end");
  EXPECT_EQ(run("mail mailto:someone@example.com"),
            "mail <a href=\"mailto:someone@example.com\">mailto:someone@example.com</a>");
  EXPECT_EQ(run("no http://-dash link"), "no http://-dash link");
  EXPECT_EQ(run("x http://a"), "x http://a");  // fewer than 11 characters from the scheme on
  ctx_->hotspot_depth = 1;
  EXPECT_EQ(run("in http://example.com"), "in http://example.com");
  EXPECT_EQ(run("call skype:someone1 now"), "call <a href=\"skype:someone1\">skype:someone1</a> now");
  ctx_->hotspot_depth = 0;
  // A URL over 512 characters is text: no anchor is left open around what follows.
  const std::string url = "http://example.com/" + std::string(581, 'a');
  EXPECT_EQ(run(url + " after"), url + " after");
}

TEST_F(TextRunTest, HtmlFontSizes) {
  const std::pair<int, int> sizes[] = {{8, 1}, {9, 2}, {12, 3}, {13, 4}, {24, 6}, {25, 7}};
  for (const auto& [points, html] : sizes) EXPECT_EQ(HtmlFontSize(ctx_, static_cast<std::uint8_t>(points)), html);
}

TEST_F(TextRunTest, FontSpansAndTags) {
  COLOR_VALUE yellow;
  yellow.flags = 0x8000;
  struct Case {
    const char* name;
    FONTID font;
    std::uint32_t flags1, flags5;
    const COLOR_VALUE* colour;
    const char* expected;
  } cases[] = {
      {"base font: nothing", {1, 0, 0, 10}, 0, 0, nullptr, ""},
      {"12 points", {1, 0, 0, 12}, 0, 0, nullptr, "<span style=\"font-size:12pt; \">"},
      {"percent", {1, 0, 0, 12}, 0, 0x400 | 0x1000, nullptr, "<span style=\"font-size:120%; \">"},
      {"em", {1, 0, 0, 12}, 0, 0x400, nullptr, "<span style=\"font-size:1.2em; \">"},
      {"superscript", {1, 0x10, 0, 10}, 0, 0, nullptr, "<span style=\"font-size:8pt; \"><sup>"},
      {"highlight", {1, 0, 0, 10}, 0, 0, &yellow, "<span style=\"background:#ffffc2;\">"},
      {"underline and strike", {1, 0x0C, 0, 10}, 0, 0, nullptr,
       "<span style=\"text-decoration:underline line-through; \">"},
      {"bold and italic", {1, 0x03, 0, 10}, 0, 0, nullptr, "<b><i>"},
      {"font tag size", {1, 0, 0, 12}, 0x8, 0, nullptr, "<font size='3'>"},
      {"font tag, base font", {1, 0, 0, 10}, 0x8, 0, nullptr, ""},
  };
  for (const Case& c : cases) {
    ctx_->OptionFlags1 = c.flags1;
    ctx_->OptionFlags5 = c.flags5;
    EXPECT_EQ(Font(c.font, c.colour), c.expected) << c.name;
  }
  ctx_->OptionFlags1 = ctx_->OptionFlags5 = 0;
  EXPECT_EQ(Font({1, 0, 0, 12}), "<span style=\"font-size:12pt; \">");
  EXPECT_EQ(IsCloseTagPending(ctx_, 0, "</span>", 1), 1);
  // Right to left turns the direction on for every later run.
  EXPECT_EQ(Font({1, 0, 0, 10}, nullptr, 1), "<span style=\"direction:rtl;\">");
  EXPECT_EQ(Font({1, 0, 0, 10}), "<span style=\"direction:ltr;\">");
  ctx_->ForceDirection = 0;
  // Only the declarations, nothing pushed.
  EXPECT_EQ(Font({1, 0, 0, 12}, nullptr, 0, 1), "font-size:12pt; ");
  EXPECT_EQ(ctx_->close_tags[0], nullptr);
  ctx_->CurlyOpen = "{";
  ctx_->CurlyClose = "}";
  EXPECT_EQ(Font({1, 0, 0, 12}), "<span style=\"{font-size:12pt; }\">");
}

TEST_F(TextRunTest, BorderCss) {
  const auto border = [this](std::uint16_t style, std::uint16_t width, bool shadow, std::uint16_t colour_flags,
                             std::uint8_t red, std::uint16_t margin) {
    CdRecords r;
    r.Record(0xFFFC, 48);
    r.U16(8, style).U16(10, width).U16(12, width).U16(14, width).U16(16, width);
    r.U16(22, shadow ? 1 : 0).U16(24, 6).U16(42, colour_flags).U8(44, red);
    r.U16(34, margin).U16(36, margin).U16(38, margin).U16(40, margin);
    RecordList list(r);
    ProcessXMLBorder(list.first(), ctx_);
    return std::string(session_->work_buffer1);
  };
  EXPECT_EQ(border(2, 1, false, 1, 255, 0), " border-style:double;border-color:rgb(255,0,0);border-width:1px;");
  EXPECT_EQ(border(1, 2, true, 0, 0, 0), " border-style:inset;border-color:rgb(211,211,211);border-width: 2px 6px 6px 2px;");
  EXPECT_EQ(border(1, 1, false, 1, 0, 5), " border-style:solid;border-color:rgb(0,0,0);border-width:1px;margin:5px;");
  ProcessXMLBorder(nullptr, ctx_);
  EXPECT_STREQ(session_->work_buffer1, " ");
  // A record shorter than its fields reads as zero-filled: style 2 with no widths, colour or margins.
  CdRecords short_record;
  short_record.Record(0xFFFC, 10);
  short_record.U16(8, 2);
  RecordList list(short_record);
  ProcessXMLBorder(list.first(), ctx_);
  EXPECT_STREQ(session_->work_buffer1, " border-style:double;border-width:0px;");
}

// An HTML attribute record (0xFF7A): lengths at 4 to 14, texts from 26.
CdRecords AttributeRecord(const std::string& id, const std::string& cls, const std::string& style,
                          const std::string& title, const std::string& other, const std::string& name) {
  CdRecords r;
  const std::string texts = id + cls + style + title + other + name;
  r.Record(0xFF7A, static_cast<std::uint32_t>(26 + texts.size()));
  r.U16(4, static_cast<std::uint16_t>(id.size())).U16(6, static_cast<std::uint16_t>(cls.size()));
  r.U16(8, static_cast<std::uint16_t>(style.size())).U16(10, static_cast<std::uint16_t>(title.size()));
  r.U16(12, static_cast<std::uint16_t>(other.size())).U16(14, static_cast<std::uint16_t>(name.size()));
  return r.Chars(26, texts);
}

TEST_F(TextRunTest, ElementAttributes) {
  const auto attributes = [this](const CdRecords& r, std::string* copy = nullptr) {
    SetRenderBuffer(ctx_, buffer_.data(), kRenderBufferSize);
    RecordList list(r);
    EXPECT_EQ(ProcessXMLAttributes(list.first(), ctx_, copy, nullptr), 0);
    return Buffer();
  };
  EXPECT_EQ(attributes(AttributeRecord("i\"d", "c", "color:red", "T<", "", "n")),
            " id=\"i&quot;d\" name=\"n\" class=\"c\" style=\"color:red\" title=\"T&lt;\"");
  EXPECT_EQ(attributes(AttributeRecord("", "", "", "", "width=\"5\" data-x='y'", "")), " width=\"5\" data-x='y'");
  // Text that does not read as attributes is left out.
  EXPECT_EQ(attributes(AttributeRecord("", "", "", "", "\"><script>x</script>", "")), "");
  EXPECT_EQ(attributes(AttributeRecord("", "", "", "", "a=' onmouseover='x", "")), "");
  EXPECT_EQ(attributes(AttributeRecord("", "", "", "", "a='1' onclick", "")), " a='1' onclick");
  EXPECT_EQ(attributes(AttributeRecord("", "", "", "", "a=1 b=\"x", "")), "");
  // Pseudo-attributes are removed from the caller's copy.
  std::string copy = "ZaltoDataTable=1 border=\"2\"";
  EXPECT_EQ(attributes(AttributeRecord("", "", "", "", "x", ""), &copy), " border=\"2\"");
  ctx_->OptionFlags3 = 0x2;  // AutoQuoteHTMLParams
  EXPECT_EQ(attributes(AttributeRecord("", "", "", "", "a=1 b=2", "")), " a=\"1\" b=\"2\"");
  EXPECT_EQ(attributes(AttributeRecord("", "", "", "", "a=\"1\" b=2", "")), " a=\"1\" b=\"2\"");
  ctx_->OptionFlags3 = 0;
  // A record shorter than its lengths say reads no further than its end.
  CdRecords lying = AttributeRecord("ab", "", "", "", "", "");
  lying.U16(4, 4000);
  EXPECT_EQ(attributes(lying), " id=\"ab\"");
  EXPECT_EQ(IsKnownLinkTarget(ctx_, "_BLANK", 6), 1);
  EXPECT_EQ(IsKnownLinkTarget(ctx_, "_Parent", 7), 1);
  EXPECT_EQ(IsKnownLinkTarget(ctx_, "_new", 4), 0);
  EXPECT_EQ(IsKnownLinkTarget(ctx_, "frame", 5), 1);
  ctx_->OptionFlags5 = 0x200;
  EXPECT_EQ(IsKnownLinkTarget(ctx_, "frame", 5), 0);
}

// The paragraph side of a table begin: with "StandardFontTags=" the paragraph's alignment moves to a
// div around the table; a left-aligned or undefined paragraph ends with one line break, never two in a
// row; a plain cell paragraph gets nothing.
TEST_F(TextRunTest, ParagraphSideOfATableBegin) {
  struct Case {
    const char* name;
    std::uint32_t flags1, flags4;
    std::uint16_t format, justification;
    bool rtl, reference, cell;
    std::string expected;  // the reference's output, then the table begin's
  } cases[] = {
      {"CSS mode, left", 0, 0, 4, 0, false, true, false, "<div align='left'><br />"},
      {"CSS mode, right: no break", 0, 0, 4, 1, false, true, false, "<div align='right'>"},
      {"no reference yet, HTML", 0, 0, 2, 0, false, false, false, "<br>"},
      {"tags, right", 0x8, 0, 4, 1, false, true, false, "<div align='right'><div align='right'>"},
      {"tags, right to left right", 0x8, 0, 4, 1, true, true, false,
       "<div align='right' style='direction: rtl;'><div style='direction: rtl;' align='left'>"},
      {"tags, centre", 0x8, 0, 4, 3, false, true, false, "<div align='center'><div align='center'>"},
      {"tags, justify right to left", 0x8, 0, 4, 2, true, true, false,
       "<div align='justify' style='direction: rtl;'><div align='justify' style='direction: rtl;'>"},
      {"tags, left right to left", 0x8, 0, 4, 0, true, true, false,
       "<div style='direction: rtl;' align='right'><br /><div style='direction: rtl;' align='right'>"},
      {"tags and p tags, left: the p closes, one break", 0x8, 0x100, 4, 0, false, true, false,
       "<p align='left'><br /></p><br />"},
      {"tags, no justification", 0x8, 0, 4, 4, false, true, false, "<br /><br />"},
      {"plain cell paragraph", 0x8, 0, 4, 0, false, true, true, ""},
  };
  for (const Case& k : cases) {
    CdRecords records;
    // The body opens with a paragraph: the definition is not the document's first record.
    records.Paragraph().PabDefinition(1, k.justification, k.rtl);
    if (k.cell) records.Record(164, 18);
    records.PabReference(1).Text("a");
    records.Record(163, 18);
    RecordList list(records);
    ctx_->OptionFlags1 = k.flags1;
    ctx_->OptionFlags4 = k.flags4;
    ctx_->OutputFormat = k.format;
    ctx_->record_ = list.first();
    BuildParagraphStyles(ctx_);
    cdrecord_info* reference = list.at(k.cell ? 3 : 2);
    if (k.reference) {
      ctx_->record_ = reference;
      ctx_->paragraph_pending = 1;
      EXPECT_EQ(ParagraphReference(ctx_, 0), 0) << k.name;
    }
    ctx_->record_ = reference->next->next;  // the table begin
    EXPECT_EQ(ParagraphTableBegin(ctx_), 0) << k.name;
    // A second table right after the first writes no second break.
    if (!(k.flags1 & 0x8)) {
      EXPECT_EQ(ParagraphTableBegin(ctx_), 0);
    }
    EXPECT_EQ(Buffer(), k.expected) << k.name;
    EXPECT_FALSE(TableBeginEndsNestedCall(ctx_, SIG_CD_V4HOTSPOTBEGIN, 1));
    ReleaseParagraphStyles(ctx_);
    ClearCloseTags(ctx_);
    SetRenderBuffer(ctx_, buffer_.data(), kRenderBufferSize);
    ctx_->no_pab_definition = 0;
    ctx_->current_pab_slot = 0;
    ctx_->paragraph_rtl = 0;
  }
  ctx_->OptionFlags1 = ctx_->OptionFlags4 = 0;
  // A table begin right after the END that closes a nested walk's construct is left to the caller.
  CdRecords nested;
  nested.End(SIG_CD_V4HOTSPOTBEGIN);
  nested.Record(163, 18);
  RecordList list(nested);
  ctx_->record_ = list.at(1);
  EXPECT_TRUE(TableBeginEndsNestedCall(ctx_, SIG_CD_V4HOTSPOTBEGIN, 1));
  EXPECT_TRUE(TableBeginEndsNestedCall(ctx_, SIG_CD_V4HOTSPOTBEGIN, 1));
  EXPECT_FALSE(TableBeginEndsNestedCall(ctx_, SIG_CD_V4HOTSPOTBEGIN, 0));
  EXPECT_FALSE(TableBeginEndsNestedCall(ctx_, SIG_CD_TABLEBEGIN, 1));
}

// Margins of definitions inside a table count from the enclosing cell; with "CSSBorders=" the recorded
// cell's right margin gives the right margin; a named style's definition gets no CSS text with
// "RestoreCSSRefs=".
TEST_F(TextRunTest, CellMarginsAndNamedStyleDefinitions) {
  struct Case {
    const char* name;
    std::uint32_t flags1, flags5;
    bool in_cell;
    std::string expected;
  } cases[] = {
      {"top level", 0, 0, false, "margin-left: 0.50in; margin-right: 4.50in; "},
      {"in a cell: from the cell's left margin", 0, 0, true, "margin-left: 1.00in; margin-right: 4.50in; "},
      {"CSSBorders: the cell's right margin", 0x4000, 0, true, "margin-left: 1.00in; margin-right: 1.50in; "},
      {"RestoreCSSRefs: the named style's definition has no text", 0, 0x800, false, ""},
  };
  for (const Case& k : cases) {
    CdRecords records;
    if (k.in_cell) {
      records.Record(163, 18);
      records.Record(164, 18);
      records.U16(4, 720).U16(6, 6480);
    }
    records.PabDefinition(1).U16(14, 2160).U16(16, 4320).U16(18, 2160);
    records.Record(166, 48);
    records.U16(6, 1).Chars(8, "p.note");
    if (k.in_cell) records.Record(165, 4);
    // The same definition after the table counts from the page margin again.
    records.PabDefinition(2).U16(14, 2880).U16(16, 4320).U16(18, 2880);
    RecordList list(records);
    ctx_->OptionFlags1 = k.flags1;
    ctx_->OptionFlags5 = k.flags5;
    ctx_->record_ = list.first();
    BuildParagraphStyles(ctx_);
    EXPECT_EQ(ParagraphStyleText(ctx_, 1), k.expected) << k.name;
    EXPECT_EQ(ParagraphStyleText(ctx_, 2), "margin-left: 1.00in; margin-right: 4.50in; ") << k.name;
    ReleaseParagraphStyles(ctx_);
  }
  ctx_->OptionFlags1 = ctx_->OptionFlags5 = 0;
}

// A hidden paragraph is skipped up to the table after it, also a nested one, so that the table's begin
// is never lost with it.
TEST_F(TextRunTest, HiddenParagraphSkipEndsAtTableBegins) {
  for (const std::uint16_t table : {SIG_CD_TABLEBEGIN, SIG_CD_NESTEDTABLEBEGIN}) {
    CdRecords records;
    records.PabDefinition(1).U16(62, 0x0010);  // hidden when reading
    records.PabReference(1).Text("hidden");
    records.Record(table, 18);
    RecordList list(records);
    ctx_->OptionFlags2 = 0x2000;  // RespectHiddenFormulas
    ctx_->record_ = list.first();
    BuildParagraphStyles(ctx_);
    ctx_->record_ = list.at(1);
    ctx_->paragraph_pending = 1;
    EXPECT_EQ(ParagraphReference(ctx_, 0), 0);
    EXPECT_EQ(ctx_->record_, list.at(3)) << table;
    EXPECT_EQ(Buffer(), "");
    ReleaseParagraphStyles(ctx_);
  }
  ctx_->OptionFlags2 = 0;
}

// An empty paragraph at the very start of the buffer leaves no "<div></div>" behind; after a paragraph
// record the empty element stays.
TEST_F(TextRunTest, EmptyFirstDivErased) {
  for (const bool paragraph_between : {false, true}) {
    CdRecords records;
    records.PabDefinition(1);
    records.PabReference(1).Text("");
    if (paragraph_between) records.Paragraph();
    records.PabReference(1).Text("x");
    RecordList list(records);
    ctx_->OptionFlags2 = 0x1;  // MoveStylesInline
    ctx_->OptionFlags4 = 0x200;  // AllowEmptyDivs
    ctx_->OptionFlags5 = 0x200;  // EPUB: no align attribute
    ctx_->record_ = list.first();
    BuildParagraphStyles(ctx_);
    for (cdrecord_info* r = list.first(); r; r = r->next) {
      if (r->signature != SIG_CD_PABREFERENCE) continue;
      ctx_->record_ = r;
      ctx_->cell_started = 1;
      EXPECT_EQ(ParagraphReference(ctx_, 0), 0);
    }
    EXPECT_EQ(Buffer(), paragraph_between ? "<div></div><div>" : "<div>") << paragraph_between;
    ReleaseParagraphStyles(ctx_);
    ClearCloseTags(ctx_);
    SetRenderBuffer(ctx_, buffer_.data(), kRenderBufferSize);
  }
  ctx_->OptionFlags2 = ctx_->OptionFlags4 = ctx_->OptionFlags5 = 0;
}

// 2,049 definitions: the last gets no CSS text and no head rule.
TEST_F(TextRunTest, DefinitionLimit) {
  CdRecords many;
  for (int id = 1; id <= 2049; ++id) many.PabDefinition(static_cast<std::uint16_t>(id)).U16(14, 2160).U16(18, 2160);
  RecordList list(many);
  ctx_->record_ = list.first();
  BuildParagraphStyles(ctx_);
  EXPECT_EQ(ParagraphStyleCount(ctx_), 2048);
  const std::string rules = ParagraphHeadRules(ctx_);
  EXPECT_NE(rules.find("div.pabid2048 {margin-left: 0.50in; }</style>"), std::string::npos);
  EXPECT_EQ(rules.find("pabid2049"), std::string::npos);
  ReleaseParagraphStyles(ctx_);
}

}  // namespace
