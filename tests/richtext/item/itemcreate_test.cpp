// Formula items, header and footer, and item creation: formula round trip and compile failures, header
// and footer record layout and limits, the blank body, file-resource bodies written back to disk and
// compared with cmp, the alternate editor's records and its head formula evaluated by the formula engine.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/core/memory.h"
#include "platform/formula/formula.h"
#include "platform/nsf/item.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/fileresource.h"
#include "richtext/records/pabdef.h"
#include "support/host_tools.h"
#include "support/record_chain.h"
#include "support/required_tool.h"
#include "../records/rtfixture.h"

namespace {

using rtfix::Bytes;
namespace nsf = plat::nsf;

// The item under test stays connected to the note's "Body" field, so creation calls without a
// field name act on it, while header, footer and formula calls name or imply other items of the
// same note.
class ItemCreate : public rtfix::RichTextDb {
 protected:
  // The base set-up runs first because session_ and note_ are used right after it. A failed
  // assertion here keeps the test body from running, so the tests use item_ without a null check.
  void SetUp() override {
    RichTextDb::SetUp();
    item_ = std::make_unique<NuvexRTItem>(session_.get());
    ASSERT_EQ(item_->ConnectBackend(note_, "Body", 1), plat::NOERROR);
  }
  // The item holds a raw pointer to the session, so it is destroyed before the base class tears
  // the session down.
  void TearDown() override {
    item_.reset();
    RichTextDb::TearDown();
  }
  // The records of the first item of the name: (signature, length, stored bytes).
  struct Rec {
    std::uint16_t signature;
    std::uint32_t length;
    Bytes bytes;
  };
  // A missing item gives an empty list. Only values[0] is split, so tests that care about further
  // items of the same name check the size of StoredValues as well.
  std::vector<Rec> Records(const char* name) {
    std::vector<Rec> out;
    const auto values = StoredValues(name);
    if (values.empty()) return out;
    for (auto& r : qvtest::SplitRecords(values[0])) {
      std::uint32_t length = 0;
      std::uint16_t sig = 0;
      // The header is read before the bytes are moved into the result, since the move leaves r
      // without its content. The length kept is the one the header states.
      ReadRecordHeader(r, &length, &sig);
      out.push_back({sig, length, std::move(r)});
    }
    return out;
  }
  std::unique_ptr<NuvexRTItem> item_;
};

TEST_F(ItemCreate, FormulaRoundTripAndCompileFailure) {
  EXPECT_EQ(item_->SetFormulaItem("$WindowTitle", "", 0), plat::NOERROR);  // nothing to delete
  const std::string formula = "@UpperCase(Subject) + \" - \" + @Text(1 + 2)";
  ASSERT_EQ(item_->SetFormulaItem("$WindowTitle", formula.c_str(), static_cast<std::uint16_t>(formula.size())),
            plat::NOERROR);
  nsf::ItemRef ref;
  ASSERT_EQ(nsf::ItemFind(note_, "$WindowTitle", &ref), plat::NOERROR);
  EXPECT_EQ(ref.type, nsf::TYPE_FORMULA);
  // The value length includes the two-byte type word. Taking it off leaves the compiled formula,
  // which must have an even length.
  EXPECT_EQ((ref.value_length - 2) % 2, 0u);
  std::string text;
  ASSERT_EQ(item_->GetFormulaItem("$WindowTitle", &text), plat::NOERROR);
  EXPECT_EQ(text, formula);
  // Only the given length is compiled.
  ASSERT_EQ(item_->SetFormulaItem("$WindowTitle", "\"ab\" + junk(", 4), plat::NOERROR);
  ASSERT_EQ(item_->GetFormulaItem("$WindowTitle", &text), plat::NOERROR);
  // The length 4 covers exactly the quoted "ab" with its two quotes. The rest, with its open
  // bracket, would not compile, so success shows that it was not read.
  EXPECT_EQ(text, "\"ab\"");
  // A syntax error keeps the old item.
  std::strcpy(session_->message_prefix, "Quorvel");
  EXPECT_EQ(item_->SetFormulaItem("$WindowTitle", "@If(", 4), plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_EQ(item_->last_program_code, plat::PC_ARGUMENT);
  // rfind with position 0 matches only at the start, which makes this a prefix test. The wording
  // after the prefix is left open.
  EXPECT_EQ(std::string(session_->error_text).rfind("Quorvel: ", 0), 0u) << session_->error_text;
  ASSERT_EQ(item_->GetFormulaItem("$WindowTitle", &text), plat::NOERROR);
  EXPECT_EQ(text, "\"ab\"");
  // Other types and missing items read as empty.
  ASSERT_EQ(nsf::ItemSetText(note_, "$Plain", "x"), plat::NOERROR);
  ASSERT_EQ(item_->GetFormulaItem("$Plain", &text), plat::NOERROR);
  EXPECT_EQ(text, "");
  // A null formula of length 0 deletes the item, as the empty string does. The first call of this
  // test shows that deleting is also a success when there is no item.
  EXPECT_EQ(item_->SetFormulaItem("$WindowTitle", nullptr, 0), plat::NOERROR);
  EXPECT_FALSE(nsf::ItemIsPresent(note_, "$WindowTitle"));
}

// Offsets checked here: signature at 0, record length at 2, font name from 5, text length at 41
// and text from 43.
TEST_F(ItemCreate, HeaderAndFooterRecords) {
  ASSERT_EQ(item_->SetHeader("Page", nullptr, ""), plat::NOERROR);
  auto header = StoredValues("$Header");
  ASSERT_EQ(header.size(), 1u);
  const Bytes& h = header[0];
  // 48 is the 43 bytes before the text, the four letters of "Page" and the closing zero byte.
  ASSERT_EQ(h.size(), 48u);
  EXPECT_EQ(plat::LoadU16(h.data()), 0xFF8E);
  EXPECT_EQ(plat::LoadU16(h.data() + 2), 48);
  EXPECT_EQ(h[4], 0x20);
  // An empty font name gives this default name in the record.
  EXPECT_STREQ(reinterpret_cast<const char*>(h.data() + 5), "Default Sans Serif");
  // The stored text length counts the closing zero byte, so "Page" gives 5.
  EXPECT_EQ(plat::LoadU16(h.data() + 41), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.data() + 43)), "Page");
  ASSERT_EQ(item_->SetFooter("Footnote", "Bold Red 12pt", "Arial"), plat::NOERROR);
  auto footer = StoredValues("$Footer");
  ASSERT_EQ(footer.size(), 1u);
  // The same sum as for the header: 43 + 8 letters of "Footnote" + 1 zero byte = 52.
  EXPECT_EQ(plat::LoadU16(footer[0].data() + 2), 52);
  EXPECT_EQ(footer[0].size(), 52u);
  // Replacing keeps one item; limits of 30 characters refuse and write nothing.
  ASSERT_EQ(item_->SetHeader("Other", nullptr, nullptr), plat::NOERROR);
  EXPECT_EQ(StoredValues("$Header").size(), 1u);
  // 31 characters is one above the limit. The header call exceeds it with the font argument and
  // the footer call with the style argument, so each of the two arguments is covered once.
  EXPECT_EQ(item_->SetHeader("x", nullptr, std::string(31, 'F').c_str()), plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_EQ(item_->SetFooter("x", std::string(31, 'b').c_str(), nullptr), plat::ERR_BAD_ARGUMENT_SYS);
  // The text of the last accepted call is still there, and the footer below still has the length
  // made from "Footnote", so the refused calls did not touch either item.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(StoredValues("$Header")[0].data() + 43)), "Other");
  EXPECT_EQ(plat::LoadU16(StoredValues("$Footer")[0].data() + 2), 52);
}

// The field starts as two separate items of the same name, so the test also shows that all of them
// are replaced and not only the first.
TEST_F(ItemCreate, BlankItemReplacesTheFieldWithOneParagraph) {
  AppendItem("Body", rtfix::Records({rtfix::TextRecord("old")}));
  AppendItem("Body", rtfix::Records({rtfix::TextRecord("older")}));
  ASSERT_EQ(item_->CreateBlankRichTextItem(), plat::NOERROR);
  const auto recs = Records("Body");
  ASSERT_EQ(StoredValues("Body").size(), 1u);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].signature, SIG_CD_PABDEFINITION);
  EXPECT_EQ(recs[0].length, 82u);
  EXPECT_EQ(recs[1].signature, SIG_CD_PABREFERENCE);
  EXPECT_EQ(recs[2].signature, SIG_CD_TEXT);
  EXPECT_EQ(recs[2].length, 8u);
  SaveAndReopen();
  // A second item object is connected to note_ after the reopen, because item_ was connected
  // before it. The check then reads what was saved.
  NuvexRTItem again(session_.get());
  ASSERT_EQ(again.ConnectBackend(note_, "Body", 0), plat::NOERROR);
  rtbody_info* body = LoadItemRecords(&again, 0, nullptr, 0, "Body");
  again.state->loaded_body = body;
  ASSERT_NE(body, nullptr);
  int paragraphs = 0;
  for (const cdrecord_info* n = body->first_record; n; n = n->next) {
    if (n->signature != SIG_CD_PABDEFINITION) continue;
    ++paragraphs;
    _CDPABDEFEXT d{};
    // The copy takes the smaller of record length and structure size, so it neither reads past the
    // record nor writes past d. Bytes a shorter record does not supply stay zero from the
    // initialization.
    std::memcpy(&d, n->data, std::min<std::size_t>(n->record_length, sizeof d));
    EXPECT_EQ(d.left_margin, 1440);
    EXPECT_EQ(d.first_line_left_margin, 1440);
    EXPECT_EQ(d.pab_id, 1);
  }
  // Without this count the loop would also pass for a body that holds no paragraph definition.
  EXPECT_EQ(paragraphs, 1);
}

// The seed fixes the sequence, so a failing size can be repeated with the same bytes. Each byte is
// the low eight bits of one draw.
Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<std::uint8_t>(rng());
  return b;
}

TEST_F(ItemCreate, FileResourceWrittenBackEqualsTheSource) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("cmp"), "cmp");
  // The sizes lie around the segment limit of 10,240 bytes: a single byte, one full segment, one
  // byte more, and 64,382, the largest size accepted. The next test shows that one byte more is
  // refused.
  for (std::size_t size : {1u, 10240u, 10241u, 64382u}) {
    SCOPED_TRACE(size);
    const std::string source = ini_.File("src.bin"), copy = ini_.File("copy.bin");
    qvtest::WriteFileBytes(source, RandomBytes(size, static_cast<unsigned>(size)));
    ASSERT_EQ(item_->CreateFileResourceRichTextItem("bin", source.c_str()), plat::NOERROR);
    EXPECT_EQ(nsf::ItemGetNumber(note_, "$FileSize"), static_cast<double>(size));
    const auto recs = Records("Body");
    ASSERT_FALSE(recs.empty());
    // One header record plus the segments, rounded up. For 10,240 bytes (10240 + 10239) / 10240 is
    // 1, giving 2 records; for 10,241 it is 2, giving 3; for 64,382 it is 7, giving 8. The exact
    // count also shows that each pass replaces the body of the pass before.
    EXPECT_EQ(recs.size(), 1 + (size + 10239) / 10240);
    // The copy that follows takes "Body" as its source name, so the creation must have left the
    // item on that field.
    ASSERT_EQ(item_->FieldName, std::string("Body"));
    // WriteFileResourceToDisk reads "$FileData": copy the body under that name.
    ASSERT_EQ(CopyNamedItems(note_, note_, "Body", "$FileData"), plat::NOERROR);
    ASSERT_EQ(WriteFileResourceToDisk(note_, copy.c_str()), plat::NOERROR);
    EXPECT_TRUE(qvtest::CmpEqual(source, copy));
  }
  // 10,241 bytes: the second segment holds one byte, segment size 2, a zero pad byte.
  const auto recs = Records("Body");
  ASSERT_EQ(recs.size(), 8u);  // 64,382 bytes: the header and seven segments
  qvtest::WriteFileBytes(ini_.File("s.bin"), RandomBytes(10241, 3));
  ASSERT_EQ(item_->CreateFileResourceRichTextItem("txt", ini_.File("s.bin").c_str()), plat::NOERROR);
  const auto two = Records("Body");
  ASSERT_EQ(two.size(), 3u);
  // The record length is odd while the segment size is the even 2: the last segment has one data
  // byte, and the zero that evens it out is checked as the last byte of the stored value.
  EXPECT_EQ(two[2].length, 19u);
  EXPECT_EQ(plat::LoadU16(two[2].bytes.data() + 6), 1);
  EXPECT_EQ(plat::LoadU16(two[2].bytes.data() + 8), 2);
  EXPECT_EQ(StoredValues("Body")[0].back(), 0);
  // The extension: three characters get a zero byte after them, four do not.
  EXPECT_EQ(two[0].length, 24u + 3 + 1);
  ASSERT_EQ(item_->CreateFileResourceRichTextItem("html", ini_.File("s.bin").c_str()), plat::NOERROR);
  // Both forms come to 28: three characters with a zero byte after them, or four without one.
  EXPECT_EQ(Records("Body")[0].length, 24u + 4);
}

TEST_F(ItemCreate, OversizedOrMissingFileLeavesTheNoteAsItWas) {
  // A small valid body of three bytes is stored first, so that the refused calls have something
  // they could damage.
  ASSERT_EQ(item_->CreateFileResourceRichTextItemFromBuffer("txt", "abc", 3), plat::NOERROR);
  const auto before = StoredValues("Body");
  qvtest::WriteFileBytes(ini_.File("big.bin"), RandomBytes(64383, 1));
  EXPECT_EQ(item_->CreateFileResourceRichTextItem("bin", ini_.File("big.bin").c_str()), plat::ERR_NO_MEMORY);
  // Parentheses matter here: this is 64,383 bytes of value 1, where braces would make a vector of
  // two elements.
  const Bytes big(64383, 1);
  EXPECT_EQ(item_->CreateFileResourceRichTextItemFromBuffer("bin", big.data(), 64383), plat::ERR_NO_MEMORY);
  EXPECT_EQ(item_->CreateFileResourceRichTextItem("bin", ini_.File("absent.bin").c_str()),
            plat::ERR_UNKNOWN_DESIGN_KIND);
  EXPECT_EQ(StoredValues("Body"), before);
  // The size item still holds the 3 of the first call, so a refusal leaves it in step with the
  // unchanged body.
  EXPECT_EQ(nsf::ItemGetNumber(note_, "$FileSize"), 3.0);
}

// Takes the compiled formula without its type word and gives the text it evaluates to, or an empty
// string when the result is of another type. The checks are EXPECT because the fatal ASSERT forms
// cannot be used in a function that returns a value.
std::string EvaluateText(const Bytes& compiled) {
  plat::HCOMPUTE c = 0;
  EXPECT_EQ(plat::ComputeStart(compiled, &c), plat::NOERROR);
  plat::MEMHANDLE result = 0;
  std::uint32_t length = 0;
  EXPECT_EQ(plat::ComputeEvaluate(c, nullptr, &result, &length, nullptr, nullptr), plat::NOERROR);
  const auto* p = static_cast<const std::uint8_t*>(plat::MemLock(result));
  std::string text;
  // The result block starts with a type word and the text fills the rest. The length test comes
  // first because it guards both the read of that word and the unsigned length - 2, which would
  // wrap below 2.
  if (p && length >= 2 && plat::LoadU16(p) == nsf::TYPE_TEXT) text.assign(reinterpret_cast<const char*>(p) + 2, length - 2);
  // The text has been copied by now, so the block can be unlocked and then freed.
  plat::MemUnlock(result);
  plat::MemFree(result);
  plat::ComputeStop(c);
  return text;
}

TEST_F(ItemCreate, AlternateEditorRecordsAndHeadFormula) {
  // The length 8 cuts "BodyArea.x" to "BodyArea", and the null last argument asks for the default
  // toolbar set. Both show up in the head formula below.
  ASSERT_EQ(item_->SetupAlternateEditor("ignored", "BodyArea.x", 8, nullptr), plat::NOERROR);
  const auto values = StoredValues("$HTMLCode");
  ASSERT_EQ(values.size(), 1u);
  const auto recs = Records("$HTMLCode");
  std::vector<std::uint16_t> sigs;
  std::size_t covered = 0;
  for (const auto& r : recs) {
    sigs.push_back(r.signature);
    covered += r.length;
  }
  EXPECT_EQ(sigs, (std::vector<std::uint16_t>{0xFFF9, 0xFFDC, 0xFFF9, 0xFFDC, 0xFF5F, 0xFF5F}));
  // The header lengths add up to the whole value, so there are no bytes between or after the
  // records that no header accounts for.
  EXPECT_EQ(covered, values[0].size());
  // The onload script loses its line feed (odd length); onsubmit keeps it as a zero byte.
  EXPECT_EQ(plat::LoadU16(recs[0].bytes.data() + 8), 13);
  // "doLoadAlternateEditor() ; " has 26 characters. With its line feed it would have 27, which is
  // odd.
  EXPECT_EQ(plat::LoadU32(recs[0].bytes.data() + 12), 26u);
  EXPECT_EQ(std::string(recs[1].bytes.begin() + 18, recs[1].bytes.end()), "doLoadAlternateEditor() ; ");
  // The script text begins at offset 18. The expected string needs its explicit length 14, 13
  // characters and the zero byte, because a plain literal would end at the zero.
  EXPECT_EQ(std::string(recs[3].bytes.begin() + 18, recs[3].bytes.end()), std::string("doSubmit() ; \0", 14));
  EXPECT_EQ(plat::LoadU16(recs[5].bytes.data() + 6), 16);

  std::string formula;
  ASSERT_EQ(item_->GetFormulaItem("$HTMLHeadTag", &formula), plat::NOERROR);
  EXPECT_NE(formula.find("new CKeditor( 'BodyArea' )"), std::string::npos) << formula;
  EXPECT_NE(formula.find("ToolbarSet = 'SerivaneDefault'"), std::string::npos);
  EXPECT_NE(formula.find("Width = '100%'"), std::string::npos);
  // Evaluated (the document not being edited), it gives the meta lines and the stub script.
  nsf::ItemRef ref;
  ASSERT_EQ(nsf::ItemFind(note_, "$HTMLHeadTag", &ref), plat::NOERROR);
  std::span<const std::uint8_t> value;
  ASSERT_EQ(nsf::ItemValue(note_, ref.id, &value), plat::NOERROR);
  // The first two bytes are the type word of the item. The formula engine takes the compiled
  // formula alone, so they are skipped.
  EXPECT_EQ(EvaluateText(Bytes(value.begin() + 2, value.end())),
            "<META HTTP-EQUIV=\"CACHE-CONTROL\" CONTENT=\"NO-CACHE\">\n"
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
            "<meta name=\"robots\" content=\"noindex, nofollow\">\n"
            "<script type=\"text/javascript\">function doLoadAlternateEditor () { return true } "
            "function doSubmit () { return true }</script>");
}

// Both names end up between single quotes in the script of the head formula, so quotes, brackets,
// semicolons, slashes and blanks are refused. Each bad string is tried once as the area name and
// once as the toolbar set.
TEST_F(ItemCreate, AlternateEditorRefusesNamesThatCouldEscape) {
  for (const char* bad : {"a'b", "a\"b", "a);alert(1)//", "a b"}) {
    EXPECT_EQ(item_->SetupAlternateEditor(nullptr, bad, static_cast<std::uint16_t>(std::strlen(bad)), "Basic"),
              plat::ERR_NOT_FOUND)
        << bad;
    EXPECT_EQ(item_->SetupAlternateEditor(nullptr, "area", 4, bad), plat::ERR_NOT_FOUND) << bad;
  }
  // The names are refused before anything is written: neither of the two items exists after eight
  // failed calls.
  EXPECT_FALSE(nsf::ItemIsPresent(note_, "$HTMLCode"));
  EXPECT_FALSE(nsf::ItemIsPresent(note_, "$HTMLHeadTag"));
  // The quote is the fifth character, beyond the given length, so it does not count. The set name
  // shows that letters, digits, underscore, hyphen and dot are accepted.
  ASSERT_EQ(item_->SetupAlternateEditor(nullptr, "area'", 4, "My_Set-1.0"), plat::NOERROR);  // cut to 4
  std::string formula;
  ASSERT_EQ(item_->GetFormulaItem("$HTMLHeadTag", &formula), plat::NOERROR);
  EXPECT_NE(formula.find("ToolbarSet = 'My_Set-1.0'"), std::string::npos);
}

}  // namespace
