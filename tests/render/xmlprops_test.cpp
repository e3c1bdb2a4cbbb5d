// Rendering options: output types, destination defaults, presets, the reading order and its conditions,
// line length, flush size, the 40-key limit, base path, fonts and the kept context's own option copy.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "render/render_fixture.h"
#include "support/temp_env.h"

namespace {

using rendertest::RenderTest;

// Drives the option parser alone and reads its results straight from the context: no record is fed
// and no page is produced. Each test hands Parse an output type, an option string and, where it
// matters, a MIME flag and a target file, then compares fields of ctx_. Since ctx_ is shared by
// successive parses within a test, Parse puts it back to a blank state first, so a result depends
// only on the arguments and on the notes.ini settings in force.
class OptionsTest : public RenderTest {
 protected:
  // The defaults describe the plainest call: no type, no MIME, no output file. A null type is a
  // real case and selects HTML, as the first table row checks.
  void Parse(const char* type, const std::string& props, std::uint32_t mime = 0, int to_file = 0,
             const char* file = nullptr) {
    ResetContext();
    // Zeroes the context from offset kRenderPerRenderBytes to its end. Without it, a flag bit or
    // string left there by the previous parse could satisfy, or spoil, the next expectation.
    std::memset(reinterpret_cast<char*>(ctx_) + kRenderPerRenderBytes, 0, sizeof(RenderContext) - kRenderPerRenderBytes);
    SetRenderBuffer(ctx_, buffer_.data(), kRenderBufferSize);
    // The length travels as a 16-bit count, so an option string here must stay below 65536
    // characters. The longest one in these tests, the refused base path, is 2121.
    session_->PreprocessXMLProperties(ctx_, 0, mime, type, props.c_str(), static_cast<std::uint16_t>(props.size()),
                                      to_file, file);
  }
};

// Each row is one parse and one predicate on the resulting context. The numeric rows pin limits on
// both sides: IconPtSize 0 gives 12, 5 gives 8 and 100 gives 72, while OutputToEvent=50 gives a
// FlushSize of 80 and 100000 gives 64382. Rows with two options pin which wins, such as
// CharsetNum=171 over a Charset name, or the first of two equal keys.
TEST_F(OptionsTest, EdgeCaseTable) {
  using Check = std::function<bool(const RenderContext*)>;
  // A null type asks for the default output. The check sees the context only after parsing and
  // tests whole values with == but single options with a bit mask, so unrelated bits in the same
  // flag word do not disturb it.
  struct Row {
    const char* name;
    const char* type;
    std::string props;
    std::uint32_t mime;
    Check check;
  } rows[] = {
      {"type HTML default", nullptr, "", 0, [](auto c) { return c->OutputFormat == 2 && !*c->EmptyTagSuffix; }},
      {"type xhtml 1.0 any case", "xhtml 1.0 strict", "", 0,
       [](auto c) { return c->OutputFormat == 4 && std::strcmp(c->EmptyTagSuffix, " /") == 0; }},
      {"type HTML5", "HTML5", "", 0, [](auto c) { return c->OutputFormat == 2; }},
      {"type Text", "Text", "", 0, [](auto c) { return c->OutputFormat == 2; }},
      {"type plain", "Plain Text", "", 0, [](auto c) { return c->OutputFormat == 0; }},
      {"plain stops after row 27", "Plain Text", "SuppressImages=Yes BasePathname='/x'", 0,
       [](auto c) { return !(c->OptionFlags3 & 0x10) && c->BasePathname[0] == '\0' && c->FlushSize == 64894; }},
      {"max line 5", nullptr, "MaxLineLength=5", 0, [](auto c) { return c->MaxLineLength == 72; }},
      {"max line zero", nullptr, "MaxLineLength=zero", 0, [](auto c) { return c->MaxLineLength == 0; }},
      {"max line 200 base64", nullptr, "MaxLineLength=200 ContentTransferEncoding=base64", 0,
       [](auto c) { return c->MaxLineLength == 76 && c->NewlineOnParagraph == 1 && (c->OutputKindFlags & 0x10); }},
      {"max line mime qp default", nullptr, "ContentTransferEncoding=quoted-printable", 1,
       [](auto c) { return c->MaxLineLength == 72 && (c->OutputKindFlags & 1); }},
      {"max line mime default", nullptr, "", 1, [](auto c) { return c->MaxLineLength == 512; }},
      {"event 50", nullptr, "OutputToEvent=50", 0,
       [](auto c) { return c->FlushSize == 80 && (c->OptionFlags1 & 0x2000); }},
      {"event 100000", nullptr, "OutputToEvent=100000", 0, [](auto c) { return c->FlushSize == 64382; }},
      {"event json 5000", nullptr, "JSON=Yes OutputToEvent=5000", 0, [](auto c) { return c->FlushSize == 16351; }},
      {"event csv limit", nullptr, "CSV=Yes OutputToEvent=50000", 0, [](auto c) { return c->FlushSize == 32667; }},
      {"event no", nullptr, "OutputToEvent=No", 0,
       [](auto c) { return c->FlushSize == 0 && !(c->OptionFlags1 & 0x2000); }},
      {"event yes", nullptr, "OutputToEvent=Yes", 0, [](auto c) { return c->FlushSize == 8192; }},
      {"flush default html", nullptr, "", 0, [](auto c) { return c->FlushSize == 16351; }},
      {"flush default csv", nullptr, "CSV=Yes", 0, [](auto c) { return c->FlushSize == 32667; }},
      {"formula over csv", nullptr, "FormulaLanguage=Yes CSV=Yes", 0,
       [](auto c) { return c->OutputKindFlags == 0x1000 && c->EncodedOutput == 1; }},
      {"ics without base64", nullptr, "ICS=Yes ContentTransferEncoding=base64", 0,
       [](auto c) { return c->OutputKindFlags == 0x200 && c->DataImageLimit == 2048; }},
      {"csv size limit default", nullptr, "CSV=Yes", 0, [](auto c) { return c->OutputKindFlags == 0x60; }},
      {"generation sparse varnlinks", nullptr, "VarnLinks=Yes Generation=Sparse", 0,
       [](auto c) { return !(c->OptionFlags1 & 0x2) && (c->OptionFlags1 & 0x10000) && (c->OptionFlags5 & 0x80); }},
      {"generation fragment", nullptr, "Generation=Fragment", 0,
       [](auto c) { return (c->OptionFlags1 & 0x2) && (c->OptionFlags2 & 0x1); }},
      {"font3 72 ignored, font6 72 taken", nullptr, "StandardFontTags=Yes Font3=72 Font6=72 Font1=9", 0,
       [](auto c) { return c->FontSizes[2] == 12 && c->FontSizes[5] == 72 && c->FontSizes[0] == 9; }},
      {"fonts need standard tags", nullptr, "Font1=9", 0, [](auto c) { return c->FontSizes[0] == 8; }},
      {"icon size 0", nullptr, "IconPtSize=0", 0, [](auto c) { return c->IconPtSize == 12; }},
      {"icon size 100", nullptr, "IconPtSize=100", 0, [](auto c) { return c->IconPtSize == 72; }},
      {"icon size 5", nullptr, "IconPtSize=5", 0, [](auto c) { return c->IconPtSize == 8; }},
      {"css link 2 needs 1", nullptr, "IncludeCSSLink2=b.css", 0,
       [](auto c) { return !c->IncludeCSSLink[0] && !c->IncludeCSSLink[1]; }},
      {"css links chained", nullptr, "IncludeCSSLink=a.css IncludeCSSLink2=b.css IncludeCSSLink4=d.css", 0,
       [](auto c) {
         // Slots count from 0, so link 2 sits in slot 1. Link 4 is given without link 3, and the
         // gap breaks the chain: slots 2 and 3 both stay null.
         return std::strcmp(c->IncludeCSSLink[1], "b.css") == 0 && !c->IncludeCSSLink[2] && !c->IncludeCSSLink[3];
       }},
      {"javascript other value", nullptr, "UseJavaScript=Maybe SectionsInCSS=Yes", 0,
       [](auto c) { return (c->OptionFlags2 & 0x200) != 0; }},
      {"javascript no", nullptr, "UseJavaScript=No SectionsInCSS=Yes TabbedTablesInCSS=Yes", 0,
       [](auto c) { return !(c->OptionFlags2 & 0x300) && !(c->OptionFlags5 & 0x10001); }},
      {"javascript pseudo", nullptr, "UseJavaScript=Pseudo", 0,
       [](auto c) { return (c->OptionFlags2 & 0x300) == 0x300 && (c->OptionFlags6 & 0x800); }},
      {"extended special no", nullptr, "ExtendedSpecialCharacters=No", 0,
       [](auto c) { return (c->OptionFlags2 & 0x400) != 0; }},
      {"extended special off", nullptr, "ExtendedSpecialCharacters=Off", 0,
       [](auto c) { return (c->OptionFlags2 & 0x400) == 0; }},
      {"css3 rgba keeps all", nullptr, "CSS3=rgba", 0, [](auto c) { return c->Css3Flags == 0x1F; }},
      {"css3 no", nullptr, "CSS3=no", 0, [](auto c) { return c->Css3Flags == 0; }},
      {"formula true edit", nullptr, "FormulaTrue=edit", 0, [](auto c) { return c->FormulaTrueFlags == 0x31; }},
      {"formula true all", nullptr, "FormulaTrue=all", 0, [](auto c) { return c->FormulaTrueFlags == 0xBF; }},
      {"first of two keys", nullptr, "SuppressImages=Yes SuppressImages=No", 0,
       [](auto c) { return (c->OptionFlags3 & 0x10) != 0; }},
      {"preserve tabs", nullptr, "PreserveTabs=200", 0, [](auto c) { return c->TabWidth == 80; }},
      {"xml entities nbsp", nullptr, "UseXMLEntities=Yes", 0,
       [](auto c) { return std::strcmp(c->NbspText, "&#160;") == 0; }},
      {"suppress fonts size", nullptr, "SuppressFonts=size", 0,
       [](auto c) { return c->ForceFontSize == 0 && c->ForceFontFace == 1 && (c->OptionFlags3 & 0x2000); }},
      {"add newlines", nullptr, "AddNewlines=CRLF", 0,
       [](auto c) { return (c->OptionFlags1 & 0x400) && c->MaxLineLength == 72; }},
      {"add newlines cleared by qp", nullptr, "AddNewlines=Yes ContentTransferEncoding=quoted-printable", 0,
       [](auto c) { return !(c->OptionFlags1 & 0xC00); }},
      {"charset name", nullptr, "Charset=windows-1252", 0, [](auto c) { return c->CharsetNum == 82; }},
      {"charset num wins", nullptr, "CharsetNum=171 Charset=windows-1252", 0, [](auto c) { return c->CharsetNum == 171; }},
      {"relative pt percent", nullptr, "RelativePtSize=%", 0,
       [](auto c) { return (c->OptionFlags5 & 0x1400) == 0x1400; }},
      {"sparse width", nullptr, "SparseTable=Width", 0, [](auto c) { return (c->OptionFlags4 & 0x2001) == 0x2001; }},
      {"mime no file", nullptr, "", 1,
       [](auto c) { return c->AttachmentHandling == 8 && (c->OptionFlags1 & 0x1000) && (c->OptionFlags2 & 0x1); }},
  };
  // EXPECT_TRUE lets the loop go on after a failure, so one run reports every failing row. Rows
  // may be added or reordered freely because each starts from a cleared context.
  for (const Row& r : rows) {
    Parse(r.type, r.props, r.mime);
    // The predicate yields only true or false, so the row name is what identifies a failure.
    EXPECT_TRUE(r.check(ctx_)) << r.name;
  }
}

// The key index holds 40 entries. The same option is tried as key 41 and as key 1, which shows
// that its position alone decides whether it takes effect.
TEST_F(OptionsTest, FortyFirstKeyIsInvisible) {
  std::string props;
  // Makes Filler0 to Filler39, exactly 40 keys. The trailing space separates each from the next
  // key, including the one appended after the loop.
  for (int i = 0; i < 40; ++i) props += "Filler" + std::to_string(i) + "=x ";
  Parse(nullptr, props + "SuppressImages=Yes");
  EXPECT_EQ(ctx_->key_index.count, 40);
  EXPECT_EQ(ctx_->OptionFlags3 & 0x10, 0u);
  // Now SuppressImages takes the first entry and Filler39 is the key pushed to place 41.
  Parse(nullptr, "SuppressImages=Yes " + props);
  EXPECT_NE(ctx_->OptionFlags3 & 0x10, 0u);
}

TEST_F(OptionsTest, DestinationDefaults) {
  Parse(nullptr, "", 0, 1, "/tmp/out/page.html");
  EXPECT_EQ(ctx_->ImageHandling, 2);
  EXPECT_EQ(ctx_->OptionFlags7, 0x8u);
  EXPECT_EQ(ctx_->LocalDominoSymbols, 1u);
  EXPECT_STREQ(ctx_->BasePathname, "/tmp/out");
  // Backslashes must count as folder separators too, so a drive path is cut at its last one.
  Parse(nullptr, "", 1, 1, "c:\\mail\\msg.eml");
  EXPECT_EQ(ctx_->AttachmentHandling, 4);
  EXPECT_STREQ(ctx_->BasePathname, "c:\\mail");
  Parse(nullptr, "", 1, 1, "x.mht");
  EXPECT_EQ(ctx_->AttachmentHandling, 2);
  EXPECT_STREQ(ctx_->BasePathname, ".");  // a bare file name lies in the current folder
}

// Separates three cases: an absent key takes the notes.ini directory, an empty value is kept as an
// empty path, and an overlong value falls back to the directory as if absent.
TEST_F(OptionsTest, BasePathnameDefaultsAndLongValueRefused) {
  qvtest::TempNotesIni ini("$ZaltoTempDirectory=/srv/tmpdir\n");
  Parse(nullptr, "");
  EXPECT_STREQ(ctx_->BasePathname, "/srv/tmpdir");
  Parse(nullptr, "BasePathname=");
  EXPECT_STREQ(ctx_->BasePathname, "");
  // With "/base/" in front the path has 2106 characters and is refused; the later one, "/b/" plus
  // 2000, has 2003 and must arrive whole. The limit lies between the two.
  std::string longer(2100, 'd');
  Parse(nullptr, "BasePathname='/base/" + longer + "'");
  EXPECT_STREQ(ctx_->BasePathname, "/srv/tmpdir");  // refused: not cut into another directory
  std::string fits(2000, 'e');
  Parse(nullptr, "BasePathname='/b/" + fits + "'");
  EXPECT_EQ(std::string(ctx_->BasePathname), "/b/" + fits);
}

// Font names come from notes.ini unless the option string gives one, as SubstituteFont2 does.
// "Arial|x" loses everything from the bar on and gains a generic family, giving
// "Arial,sans-serif". StaticFont4 lands in slot 2, and slot 3, with no name set, holds the generic
// family alone.
TEST_F(OptionsTest, FontDefaultsFromNotesIni) {
  qvtest::TempNotesIni ini("StaticFont1=Arial|x\nStaticFont4=Courier New\nQuorvelIconFont=Verdana\nQuorvelIconPtSize=100\n");
  Parse(nullptr, "SubstituteFont2=Georgia,serif");
  EXPECT_STREQ(ctx_->SubstituteFonts[0], "Arial,sans-serif");
  EXPECT_STREQ(ctx_->SubstituteFonts[1], "Georgia,serif");
  EXPECT_STREQ(ctx_->SubstituteFonts[2], "Courier New,monospace");
  EXPECT_STREQ(ctx_->SubstituteFonts[3], "sans-serif");
  EXPECT_STREQ(ctx_->InitialFonts[4], "Default User Interface");
  EXPECT_STREQ(ctx_->SymbolFont, "Courier New,monospace");
  EXPECT_STREQ(ctx_->IconFont, "Verdana");
  // The notes.ini size meets the same ceiling as the IconPtSize option: 100 becomes 72.
  EXPECT_EQ(ctx_->IconPtSize, 72u);
}

// The index stores pointers into option text, so they must refer to the context's copy, which has
// to outlast the caller's string.
TEST_F(OptionsTest, KeptContextIndexPointsIntoItsOwnCopy) {
  std::string props = "SuppressImages=Yes Title='caller text'";
  Parse(nullptr, props);
  // Stops the test on a wrong count, since the loop below reads entries 0 and 1.
  ASSERT_EQ(ctx_->key_index.count, 2);
  const char* copy = ctx_->option_string;
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, props.c_str());
  // Each key must start inside the copy, from its first character up to but not including its
  // terminator.
  for (int i = 0; i < 2; ++i) {
    EXPECT_GE(ctx_->key_index.keys[i], copy);
    EXPECT_LT(ctx_->key_index.keys[i], copy + std::strlen(copy));
  }
  // Same length, so the string is overwritten in place; an index still pointing at the caller's
  // text would now meet only x characters and find no Title.
  props.assign(props.size(), 'x');  // the caller's string changes; the index still reads the copy
  char value[4096] = {};
  // The key is passed with its equals sign, and the value comes back without the quotes that let
  // it contain a space.
  EXPECT_EQ(GetTokenizedPropertyValue(ctx_->key_index.keys, ctx_->key_index.key_lengths, ctx_->key_index.count,
                                      "Title=", value),
            1);
  EXPECT_STREQ(value, "caller text");
}

// The colour is stored only when TabbedTablesInCSS is on; otherwise the pointer stays null, which
// differs from an empty text.
TEST_F(OptionsTest, ColourTextsOnlyUnderTabbedTables) {
  Parse(nullptr, "CSSTabSelTextColor=red");
  EXPECT_EQ(ctx_->CSSTabSelTextColor, nullptr);
  Parse(nullptr, "TabbedTablesInCSS=Yes CSSTabSelTextColor=red");
  ASSERT_NE(ctx_->CSSTabSelTextColor, nullptr);
  EXPECT_STREQ(ctx_->CSSTabSelTextColor, "red");
}

}  // namespace
