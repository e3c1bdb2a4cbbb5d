// The record actions on running text, on real notes: the text value read and written, font descriptions,
// the plain-text and direction tests, font changes and highlighting of whole targets, the font-in-use
// test, find-and-replace in running text and in the non-text places, and highlighting of matches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "platform/formula/formula.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/records/fonts.h"
#include "session/lsxsessi.h"

using namespace enginetest;
using plat::cd::LoadU16;
using plat::cd::StoreU16;

namespace {

// A text record in a given font.
Bytes TextIn(const std::string& text, FONTID font) {
  Bytes r = Text(text);
  // The FONTID of a text record sits at offset 4 and its text starts at 8; the tests below read
  // both at these offsets.
  StoreFontId(r.data() + 4, font);
  return r;
}
Bytes BidiText(const std::string& text) {
  Bytes r = Text(text);
  // Only the signature changes; length, font and text stay as Text() laid them out.
  StoreU16(r.data(), 0xFFE4);
  return r;
}
// A button: FONTID at 12, its text from 16.
Bytes Button(const std::string& text) {
  Bytes r(16, 0);
  StoreU16(r.data(), 0xFFAB);
  // The length word counts the fixed part and the text without any pad byte, so "Press" gives 16 +
  // 5 = 21.
  StoreU16(r.data() + 2, static_cast<std::uint16_t>(16 + text.size()));
  StoreFontId(r.data() + 12, FONTID{1, 0, 0, 10});
  r.insert(r.end(), text.begin(), text.end());
  return r;
}
// A section bar without a colour word: flags at 4, FONTID at 8, the caption from 12.
Bytes SectionBar(const std::string& caption) {
  Bytes r(12, 0);
  StoreU16(r.data(), 0xFFAC);
  StoreU16(r.data() + 2, static_cast<std::uint16_t>(12 + caption.size()));
  StoreFontId(r.data() + 8, FONTID{1, 0, 0, 10});
  r.insert(r.end(), caption.begin(), caption.end());
  return r;
}
// A tab label of 132 bytes: the NUL-terminated label from 4.
Bytes TabLabel(const std::string& label) {
  Bytes r(132, 0);
  StoreU16(r.data(), 0xFFE3);
  StoreU16(r.data() + 2, 132);
  // At most 127 bytes are copied, filling offsets 4 to 130, so the zero at 131 still ends the
  // longest label.
  std::memcpy(r.data() + 4, label.data(), std::min<std::size_t>(label.size(), 127));
  return r;
}
// A paragraph hide-when record: 14 bytes of head, then the compiled formula.
Bytes HideWhen(const std::string& formula) {
  std::vector<std::uint8_t> compiled;
  plat::FormulaError error;
  // A fatal ASSERT cannot be used in a function that returns a value, so a formula that fails to
  // compile is reported here and the helper carries on.
  EXPECT_EQ(plat::FormulaCompileBytes(formula, &compiled, &error), plat::NOERROR) << formula;
  Bytes r(14, 0);
  StoreU16(r.data(), 0xFFBB);
  r.insert(r.end(), compiled.begin(), compiled.end());
  // Set last, because the length is known only once the compiled formula has been appended.
  StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  return r;
}

class TextActions : public EngineDb {
 protected:
  // Calls Records() anew each time, so a result taken before an operation must be fetched again to
  // see its effect.
  std::vector<WalkedRecord> Of(std::uint16_t signature) {
    std::vector<WalkedRecord> some;
    for (WalkedRecord& r : Records())
      if (r.signature == signature) some.push_back(std::move(r));
    return some;
  }
  // The texts of the non-empty text records (a walk that writes ends the body with an empty one).
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const WalkedRecord& r : Of(0xFF85))
      if (r.data.size() > 8) texts.push_back(r.Text(8));
    return texts;
  }
  std::string Property(NuvexRTChunk* chunk, const char* name) {
    // Zeroed so that a property call that writes nothing reads as an empty string.
    char buffer[512] = {};
    chunk->GetPropertyText(name, buffer, sizeof buffer, nullptr);
    return buffer;
  }
};

constexpr FONTID kPlain{1, 0, 0, 10};
// Differs from kPlain in the attribute alone, so neighbouring texts in these two fonts test a font
// change without a change of size or colour.
constexpr FONTID kBold{1, ATTRIB_BOLD, 0, 10};

}  // namespace

TEST_F(TextActions, GetTextValueFirstTextOrAllJoined) {
  NuvexRTItem* item = Body({Paragraph(), TextIn("Hello ", kPlain), TextIn("world", kBold), Paragraph(), Text("second"),
                            Paragraph(), Text("third")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  char buffer[256];
  // The first text only: a font change ends it.
  EXPECT_EQ(chunk->GetTextValue(nullptr, buffer, sizeof buffer, 0, "|"), 6u);
  // The count of 6 includes the trailing blank and leaves out the NUL.
  EXPECT_STREQ(buffer, "Hello ");
  EXPECT_EQ(Property(chunk, "TextDirection"), "ltr");
  // All texts, joined by the separator with none in front of the first.
  chunk->GetTextValue(nullptr, buffer, sizeof buffer, 1, "|");
  // Four text records give three separators: a font change inside a paragraph separates texts just
  // as a new paragraph does.
  EXPECT_STREQ(buffer, "Hello |world|second|third");
  // Three paragraph targets, each read whole.
  NuvexRTChunk* paragraphs = Chunk(item, "Paragraph *");
  paragraphs->GetTextValue(nullptr, buffer, sizeof buffer, 1, ", ");
  // The separator stands between texts, not only between targets: the first paragraph holds two
  // texts and so contributes "Hello , world".
  EXPECT_STREQ(buffer, "Hello , world, second, third");
  // A caller's buffer bounds the copy.
  EXPECT_EQ(chunk->GetTextValue(nullptr, buffer, 4, 1, ""), 3u);
  // Four bytes hold three characters and the NUL, and the return value is the copied length, not
  // the full one.
  EXPECT_STREQ(buffer, "Hel");
}

TEST_F(TextActions, GetTextValueCutsALongResult) {
  std::vector<Bytes> body;
  // Four runs of 20,000 bytes make 80,000, more than the 65,340 the call returns, while the
  // caller's 70,000 bytes are large enough not to be the limit.
  for (char c : std::string("abcd")) body.push_back(Text(std::string(20000, c)));
  NuvexRTItem* item = Body(body);
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  // Filled with 'x' so that the NUL checked at 65340 must have been written by the call.
  std::vector<char> buffer(70000, 'x');
  EXPECT_EQ(chunk->GetTextValue(nullptr, buffer.data(), 70000, 1, ""), 65340u);
  EXPECT_EQ(buffer[65340], '\0');
  // The d run covers offsets 60000 to 79999, so the last byte kept, 65339, falls inside it and the
  // cut takes only the tail.
  EXPECT_EQ(buffer[65339], 'd');
  EXPECT_EQ(std::string(buffer.data() + 40000, 20000), std::string(20000, 'c'));
  // With a separator the total still stops at 65,340 bytes.
  EXPECT_EQ(chunk->GetTextValue(nullptr, buffer.data(), 70000, 1, "--"), 65340u);
  // The first run fills offsets 0 to 19999, so the first separator starts at 20000.
  EXPECT_EQ(std::string(buffer.data() + 20000, 2), "--");
}

TEST_F(TextActions, SetTextValueKeepsTheFirstFontAndEmptyTexts) {
  // Sizes and attributes differ from text to text, so the font found afterwards shows which record
  // the new text took over.
  NuvexRTItem* item = Body({Paragraph(), TextIn("one ", FONTID{1, 0, 0, 12}), Text(""), TextIn("two ", kBold),
                            Text("three")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(chunk->SetTextValue("Everything", "new", 0, nullptr), 0);
  const std::vector<WalkedRecord> texts = Of(0xFF85);
  // Of the four text records, the first now carries "new", the empty one remains, and "two " and
  // "three" are gone.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].Text(8), "new");
  EXPECT_EQ(texts[0].Font(4), (FONTID{1, 0, 0, 12}));
  EXPECT_EQ(texts[1].data.size(), 8u);  // the empty text record stays
  // With no font given, no begin record (221) is added around the text.
  EXPECT_TRUE(Of(221).empty());
}

TEST_F(TextActions, SetTextValueColourBracketAndBareSizeChange) {
  struct Case {
    const char* font;
    // A colour needs a bracket with a colour record (210) inside it, whereas a bare size fits in
    // the text's own FONTID. "RED" therefore leaves the size at 10, and "14" adds no record at
    // all.
    bool bracket;
    std::uint8_t size;
  } cases[] = {{"RED", true, 10}, {"14", false, 14}};
  for (const Case& k : cases) {
    NuvexRTItem* item = Body({Paragraph(), Text("old")});
    NuvexRTChunk* chunk = Chunk(item, "Everything");
    EXPECT_EQ(chunk->SetTextValue("Everything", "new", 0, k.font), 0) << k.font;
    std::vector<std::uint16_t> sigs;
    for (const WalkedRecord& r : Records()) sigs.push_back(r.signature);
    const std::vector<std::uint16_t> bracketed = {129, 221, 0xFF85, 210, 222};
    const std::vector<std::uint16_t> bare = {129, 0xFF85};
    EXPECT_EQ(sigs, k.bracket ? bracketed : bare) << k.font;
    const std::vector<WalkedRecord> texts = Of(0xFF85);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].Text(8), "new");
    EXPECT_EQ(texts[0].Font(4).size, k.size) << k.font;
    if (k.bracket) {
      const WalkedRecord colour = Of(210).at(0);
      // The low bit of the flags word at 2 must be set for the colour record, and the first colour
      // byte follows at 4.
      EXPECT_EQ(LoadU16(colour.data.data() + 2) & 1, 1);
      EXPECT_EQ(colour.data[4], 0xFF);  // red
    }
    // Removes this case's body so that the next pass reads only its own records.
    plat::nsf::ItemDelete(note_, "Body");
  }
}

TEST_F(TextActions, ComplexTextTable) {
  Bytes bullet = PabDef(2);
  // Overwrites the whole flags word of the paragraph definition, so the bullet flag is the only
  // one set in it.
  StoreU16(bullet.data() + 62, PABFLAG_BULLET);
  const struct {
    const char* name;
    std::vector<Bytes> body;
    double complex;
  } rows[] = {
      {"plain 10 pt", {PabDef(1), PabRef(1), Text("just "), Text("text"), Paragraph(), Text("more")}, 0},
      {"one bold word", {PabDef(1), PabRef(1), Text("just "), TextIn("bold", kBold), Text(" text")}, 1},
      {"bulleted paragraph", {bullet, PabRef(2), Text("item")}, 1},
      {"a table", {Text("x"), TableBegin(), Cell(0, 0), Text("cell"), TableEnd()}, 1},
      {"14 pt first text", {TextIn("big", FONTID{1, 0, 0, 14}), Text("small")}, 1},
  };
  for (const auto& row : rows) {
    NuvexRTItem* item = Body(row.body);
    NuvexRTChunk* chunk = Chunk(item, "Everything");
    // Both sides are reduced to zero or non-zero, so the test does not fix which non-zero number
    // marks complex text.
    EXPECT_EQ(chunk->GetPropertyNumber("ComplexText") != 0, row.complex != 0) << row.name;
    plat::nsf::ItemDelete(note_, "Body");
  }
}

TEST_F(TextActions, FontDescriptionsAndDirection) {
  NuvexRTItem* item = Body({Paragraph(), TextIn("bold", FONTID{1, ATTRIB_BOLD | ATTRIB_ITALIC, 0, 12}), Text("x")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(Property(chunk, "TextAttributes"), "Bold Italic");
  EXPECT_EQ(Property(chunk, "PointSize"), "12pt");
  const std::string font = Property(chunk, "Font");
  // Finding the prefix at position 0 means the description starts with the attributes; the size
  // may follow anywhere later.
  EXPECT_EQ(font.rfind("Bold Italic ", 0), 0u) << font;
  EXPECT_NE(font.find("12pt "), std::string::npos) << font;
  EXPECT_EQ(font.back() == ' ', false);
  plat::nsf::ItemDelete(note_, "Body");
  NuvexRTItem* bidi = Body({Paragraph(), BidiText("abc"), Text("x")});
  // The ordinary text after the 0xFFE4 record does not change the answer: the first text decides
  // the direction.
  EXPECT_EQ(Property(Chunk(bidi, "Everything"), "TextDirection"), "rtl");
}

TEST_F(TextActions, HighlightLeavesNonTextAloneUnlessAsked) {
  // The same body is highlighted twice, without and with non-text, so the two passes differ only
  // in the button and the section bar.
  for (int include : {0, 1}) {
    NuvexRTItem* item = Body({SectionBar("Title"), Paragraph(), Text("plain"), Button("Press")});
    NuvexRTChunk* chunk = Chunk(item, "Everything");
    EXPECT_EQ(chunk->Highlight(include), 0) << include;
    const WalkedRecord text = Of(0xFF85).at(0);
    EXPECT_EQ(text.Text(8), "plain");
    EXPECT_TRUE(text.Font(4).attrib & ATTRIB_BOLD);
    const WalkedRecord button = Of(0xFFAB).at(0);
    const WalkedRecord bar = Of(0xFFAC).at(0);
    EXPECT_EQ((button.Font(12).attrib & ATTRIB_BOLD) != 0, include != 0) << include;
    EXPECT_EQ((bar.Font(8).attrib & ATTRIB_BOLD) != 0, include != 0) << include;
    EXPECT_EQ(button.Text(16), "Press");
    // The red of the highlight: the text's bracket always, the bar's and the button's only when included.
    std::size_t begins = 0;
    // Only begin records of at least six bytes are counted; shorter 221 records are passed over.
    for (const WalkedRecord& r : Of(221)) begins += r.data.size() >= 6 ? 1 : 0;
    EXPECT_EQ(begins, include ? 3u : 1u) << include;
    plat::nsf::ItemDelete(note_, "Body");
  }
}

TEST_F(TextActions, SettingTheFontPropertyChangesButtonsToo) {
  NuvexRTItem* item = Body({Paragraph(), Text("plain"), Button("Press")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  // Success is 1 here, unlike the record actions above, which return a status of 0.
  EXPECT_EQ(chunk->SetPropertyText("Font", "+ITALIC", 0, nullptr), 1);
  EXPECT_TRUE(Of(0xFF85).at(0).Font(4).attrib & ATTRIB_ITALIC);
  EXPECT_TRUE(Of(0xFFAB).at(0).Font(12).attrib & ATTRIB_ITALIC);
}

TEST_F(TextActions, FontInUse) {
  NuvexRTItem* item = Body({Paragraph(), Text("plain "), TextIn("bold", kBold)});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  // One bold text among plain ones is enough for a match; the whole target need not be bold.
  EXPECT_EQ(chunk->FontInUse("+BOLD"), 1);
  EXPECT_EQ(chunk->FontInUse("+ITALIC"), 0);
  EXPECT_EQ(chunk->FontInUse(nullptr), 0);
  plat::nsf::ItemDelete(note_, "Body");
  NuvexRTItem* empty = Body({Paragraph()});
  // A paragraph without text has no font to compare, so the answer is 0 rather than an error.
  EXPECT_EQ(Chunk(empty, "Everything")->FontInUse("+BOLD"), 0);
}

TEST_F(TextActions, ReplaceTextScopes) {
  // No filter and an empty filter both mean running text only. "NONTEXT" must not select running
  // text although it contains the letters TEXT, and the two words work in either order.
  const struct {
    const char* filter;
    bool text;
    bool nontext;
  } rows[] = {{nullptr, true, false}, {"", true, false}, {"NONTEXT", false, true},
              {"NONTEXT TEXT", true, true}, {"EVERYTHING", true, true}, {"TEXT NONTEXT", true, true}};
  for (const auto& row : rows) {
    NuvexRTItem* item = Body({SectionBar("a cat"), Paragraph(), Text("a cat"), Button("a cat"), TabLabel("a cat")});
    NuvexRTChunk* chunk = Chunk(item, "Everything");
    const char* label = row.filter ? row.filter : "(none)";
    EXPECT_EQ(chunk->ReplaceText("cat", 3, "dog", 0, row.filter), 0) << label;
    // The replacement becomes a text record of its own, even in an unchanged font, so "a cat" is
    // read back as two texts.
    const std::vector<std::string> replaced = {"a ", "dog"}, kept = {"a cat"};
    EXPECT_EQ(Texts(), row.text ? replaced : kept) << label;
    const std::string changed = row.nontext ? "a dog" : "a cat";
    EXPECT_EQ(Of(0xFFAB).at(0).Text(16), changed) << label;
    // A caption whose length changes to odd is rebuilt with a zero pad byte of its own.
    EXPECT_STREQ(Of(0xFFAC).at(0).Text(12).c_str(), changed.c_str()) << label;
    // Read as a C string from offset 4, so the zero bytes that fill the label to 132 are not
    // compared.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Of(0xFFE3).at(0).data.data() + 4)), changed) << label;
    plat::nsf::ItemDelete(note_, "Body");
  }
}

TEST_F(TextActions, ReplaceTextLengthensAButtonAndCutsALabel) {
  // Each 'a' becomes two bytes: the button's "a ca" grows from 4 to 6 bytes, while the label's 100
  // would grow to 200 and has to be cut to 127, since its record keeps its fixed size.
  NuvexRTItem* item = Body({Paragraph(), Text("x"), Button("a ca"), TabLabel(std::string(100, 'a'))});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(chunk->ReplaceText("a", 1, "bb", 0, "NONTEXT"), 0);
  const WalkedRecord button = Of(0xFFAB).at(0);
  EXPECT_EQ(LoadU16(button.data.data() + 2), 16 + 6);
  EXPECT_EQ(button.Text(16), "bb cbb");
  const Bytes label = Of(0xFFE3).at(0).data;
  ASSERT_EQ(label.size(), 132u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(label.data() + 4)), std::string(127, 'b'));
  // One byte more per match: an odd record length is stored with its zero pad byte.
  plat::nsf::ItemDelete(note_, "Body");
  item = Body({Paragraph(), Text("x"), Button("a")});
  Chunk(item, "Everything")->ReplaceText("a", 1, "bb", 0, "NONTEXT");
  const WalkedRecord odd = Of(0xFFAB).at(0);
  EXPECT_EQ(LoadU16(odd.data.data() + 2), 18);
  plat::nsf::ItemDelete(note_, "Body");
  // Here 16 + 3 gives an odd 19: the length word states the true length, and the pad byte is not
  // counted in it.
  item = Body({Paragraph(), Text("x"), Button("ab")});
  Chunk(item, "Everything")->ReplaceText("a", 1, "bb", 0, "NONTEXT");
  const WalkedRecord odd2 = Of(0xFFAB).at(0);
  EXPECT_EQ(LoadU16(odd2.data.data() + 2), 19);
  EXPECT_EQ(odd2.Text(16), "bbb");
}

TEST_F(TextActions, ReplaceTextResultTooLongForTheWorkBufferFails) {
  // The button text would grow from 3000 to 6000 bytes. The short text in front could be replaced
  // without trouble, so the unchanged body shows that a later failure also discards earlier
  // replacements.
  NuvexRTItem* item = Body({Paragraph(), Text("a"), Button(std::string(3000, 'a'))});
  const Bytes before = Stored();
  EXPECT_EQ(Chunk(item, "Everything")->ReplaceText("a", 1, "bb", 0, "EVERYTHING"), plat::PC_OUTPUT_LIMIT);
  EXPECT_EQ(Stored(), before);
}

TEST_F(TextActions, ReplaceTextInHideWhenFormulas) {
  NuvexRTItem* item = Body({Paragraph(), HideWhen("Subject = \"cat\""), Text("cat")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(chunk->ReplaceText("cat", 3, "dog", 0, "HIDEWHEN"), 0);
  const WalkedRecord hide = Of(0xFFBB).at(0);
  std::string formula;
  ASSERT_EQ(plat::FormulaDecompile(std::span(hide.data).subspan(14), &formula), plat::NOERROR);
  EXPECT_NE(formula.find("dog"), std::string::npos) << formula;
  // The same word in running text stays, because "HIDEWHEN" limits the replacement to formulas.
  EXPECT_EQ(Texts(), std::vector<std::string>{"cat"});
  // A result that no longer compiles: the operation fails with the compiler's status, the body stays.
  const Bytes before = Stored();
  // Replacing the quoted word, five bytes with its quotes, by a single quote leaves a string that
  // is never closed, which cannot compile.
  const std::uint16_t status = chunk->ReplaceText("\"dog\"", 5, "\"", 0, "HIDEWHEN");
  EXPECT_NE(status, 0);
  EXPECT_EQ(Stored(), before);
}

TEST_F(TextActions, HighlightTextSplitsRunsAroundMatches) {
  NuvexRTItem* item = Body({Paragraph(), Text("a cat and cat.")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(chunk->HighlightText("cat", 0), 0);
  // Two matches cut one run into five; the pieces at index 1 and 3 are the matches and must be the
  // only bold ones.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"a ", "cat", " and ", "cat", "."}));
  const std::vector<WalkedRecord> texts = Of(0xFF85);
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ((texts[i].Font(4).attrib & ATTRIB_BOLD) != 0, i == 1 || i == 3) << i;
  // One colour record for each match.
  EXPECT_EQ(Of(210).size(), 2u);
}

TEST_F(TextActions, WildcardsAndAnEmptyTarget) {
  // With wildcards on, "c?t" matches both "cat" and "cot"; with them off, the question mark is an
  // ordinary character and finds nothing. A pattern without wildcards still matches literally when
  // they are on.
  const struct {
    std::uint16_t wildcards;
    const char* find;
    std::vector<std::string> texts;
  } rows[] = {{1, "c?t", {"a ", "dog", " cot"}}, {0, "c?t", {"a cat cot"}}, {1, "cat", {"a ", "dog", " cot"}}};
  for (const auto& row : rows) {
    NuvexRTItem* item = Body({Paragraph(), Text("a cat cot")});
    NuvexRTChunk* chunk = Chunk(item, "Everything");
    // The switch belongs to the chunk and is not an argument, so it has to be set before the call.
    chunk->TextWildcards = row.wildcards;
    EXPECT_EQ(chunk->ReplaceText(row.find, 3, "dog", 0, nullptr), 0);
    std::vector<std::string> texts = Texts();
    if (row.wildcards && row.find[1] == '?') {
      // Both words are replaced, and the blank between them remains as a text record of its own.
      EXPECT_EQ(texts, (std::vector<std::string>{"a ", "dog", " ", "dog"})) << row.find;
    } else {
      EXPECT_EQ(texts, row.texts) << row.find;
    }
    plat::nsf::ItemDelete(note_, "Body");
  }
  NuvexRTItem* item = Body({Paragraph(), Text("a cat"), Button("a cat")});
  // The length argument, not the string, decides what is searched: length 0 makes the target
  // empty, so nothing is replaced and the status is still 0.
  EXPECT_EQ(Chunk(item, "Everything")->ReplaceText("cat", 0, "dog", 0, "EVERYTHING"), 0);
  EXPECT_EQ(Texts(), std::vector<std::string>{"a cat"});
  EXPECT_EQ(Of(0xFFAB).at(0).Text(16), "a cat");
}
