// The HTML output front doors over real notes: the file, result-field, buffer and "ActOnText"
// destinations, their refusals, the CD-file export and the image hand-out; the pages checked by xmllint
// and onsgmls and the text read back by python's html.parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "api/webguard.h"
#include "platform/cd/header.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/ini.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/item/htmlout.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"

namespace {

using enginetest::Bytes;
using enginetest::Cell;
using enginetest::FieldRecord;
using enginetest::HotspotBegin;
using enginetest::HotspotEnd;
using enginetest::PabDef;
using enginetest::PabRef;
using enginetest::Paragraph;
using enginetest::TableBegin;
using enginetest::TableEnd;
using enginetest::Text;

// Small body shared by most tests here: the first run carries `<`, `>` and `&`, so a page holding
// it must escape them, and the last run has no paragraph record after it, so a page must also
// bring out text that ends the field unclosed.
std::vector<Bytes> Sample() {
  return {PabDef(1), PabRef(1), Text("first <line> & more"), Paragraph(), Text("second line"), Paragraph(),
          Text("third")};
}

// Tests share one note, session and scratch folder from the base fixture; the two helpers add a
// way to run with relative file names and a way to read the page text back out of a stored
// rich-text field.
class HtmlOut : public enginetest::EngineDb {
 protected:
  // Runs `body` with the working directory in the scratch folder.
  template <class F>
  void InScratch(F body) {
    // The working directory belongs to the whole process, so it is saved first and put back after
    // `body` returns; otherwise later tests would resolve their relative paths in this scratch
    // folder.
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(ini_.dir());
    body();
    std::filesystem::current_path(saved);
  }
  // The 0xFF85 texts of the stored field, in order.
  std::vector<std::string> FieldTexts(const char* name) {
    std::vector<std::string> texts;
    for (const Bytes& v : StoredValues(name)) {
      // Walks the records by their own headers. At least four bytes must remain, because a header
      // with a word length takes four: signature in bytes 0 and 1, length in bytes 2 and 3.
      for (std::size_t at = 0; at + 4 <= v.size();) {
        // A high byte of 0xFF marks a two-byte signature followed by a two-byte length. Otherwise
        // the low byte is the signature and the high byte itself is the length.
        const bool word = v[at + 1] == 0xFF;
        const std::uint16_t sig = word ? plat::cd::LoadU16(v.data() + at) : v[at];
        const std::size_t length = word ? plat::cd::LoadU16(v.data() + at + 2) : v[at + 1];
        // A length below 2 could not step past its own header, and one beyond the value would read
        // outside it. Either ends the walk of this value; the next value is still read.
        if (length < 2 || at + length > v.size()) break;
        // The text starts 8 bytes into the record, after the four header bytes and four more that
        // are not text. A record of length 19 thus yields 11 characters, and one of length 8
        // yields nothing.
        if (sig == 0xFF85 && length > 8) texts.emplace_back(reinterpret_cast<const char*>(v.data() + at + 8), length - 8);
        // Records begin at even offsets, so an odd length is followed by a pad byte the length
        // does not count: 19 moves on by 20, 20 moves on by 20.
        at += length + (length & 1);
      }
    }
    return texts;
  }
};

TEST_F(HtmlOut, ExportToHtmlWithoutANameWritesExportHtmInTheWorkingDirectory) {
  NuvexRTItem* item = Body(Sample());
  // With an empty name the export picks `export.htm` relative to the working directory, so the
  // call has to run inside the scratch folder for the file to land there.
  InScratch([&] { item->ExportToHTML("", "HTML", "", 0, nullptr); });
  EXPECT_EQ(item->last_notes_status, 0);
  const std::string page = qvtest::Slurp(ini_.File("export.htm"));
  EXPECT_NE(page.find("first &lt;line&gt; &amp; more"), std::string::npos) << page;
  EXPECT_NE(page.find("third"), std::string::npos) << page;
}

// The target file is rewritten in place: whatever it held before (longer, shorter, the page itself),
// it ends holding exactly the page.
TEST_F(HtmlOut, ExportToHtmlOverAnExistingFileLeavesExactlyThePage) {
  NuvexRTItem* item = Body(Sample());
  item->ExportToHTML(ini_.File("fresh.htm").c_str(), "XHTML 1.0", "", 0, nullptr);
  ASSERT_EQ(item->last_notes_status, 0);
  // This first export, into a file that did not exist, is the reference for the loop below. The
  // comparison relies on two exports of the same item giving the same bytes.
  const std::string page = qvtest::Slurp(ini_.File("fresh.htm"));
  ASSERT_FALSE(page.empty());
  // The 200000 bytes are there to outlast the page: if the export only wrote over the start of the
  // file, a tail of `x` would remain after `</html>`.
  for (const std::string& before : {std::string(200000, 'x'), std::string("short"), page}) {
    const std::string path = ini_.File("again.htm");
    {
      // The inner block closes the stream, so the old content is on disk before the export opens
      // the same path.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << before;
    }
    item->ExportToHTML(path.c_str(), "XHTML 1.0", "", 0, nullptr);
    EXPECT_EQ(item->last_notes_status, 0);
    EXPECT_EQ(qvtest::Slurp(path), page) << "file held " << before.size() << " bytes before";
  }
}

TEST_F(HtmlOut, ExportedPagesPassTheValidators) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint") && qvtest::HaveTool("onsgmls"), "xmllint and onsgmls");
  const std::string catalog = "/usr/share/xml/w3c-sgml-lib/schema/dtd/sgml.soc";
  // onsgmls finds its DTDs through this catalog, so the test also needs the catalog file to be
  // readable, not just the two programs.
  QV_REQUIRE_TOOL(std::ifstream(catalog).good(), "w3c-sgml-lib");
  NuvexRTItem* item = Body(Sample());
  item->ExportToHTML(ini_.File("page.xhtml").c_str(), "XHTML 1.0", "", 0, nullptr);
  ASSERT_EQ(item->last_notes_status, 0);
  item->ExportToHTML(ini_.File("page.html").c_str(), "HTML", "", 0, nullptr);
  ASSERT_EQ(item->last_notes_status, 0);
  // `--valid` checks the page against its DTD, and `--nonet` forbids fetching that DTD from the
  // network, so it must come from the local XML catalog. The messages go to a file that is printed
  // with the page if the exit status is not 0.
  EXPECT_EQ(std::system(("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --valid --nonet '" +
                         ini_.File("page.xhtml") + "' 2>'" + ini_.File("lint.txt") + "'")
                            .c_str()),
            0)
      << qvtest::Slurp(ini_.File("lint.txt")) << qvtest::Slurp(ini_.File("page.xhtml"));
  // `-s` suppresses the parsed output, leaving only the error messages. The two SP variables make
  // onsgmls read the page as UTF-8 whatever the locale of the test run.
  EXPECT_EQ(std::system(("SP_CHARSET_FIXED=YES SP_ENCODING=utf-8 SGML_CATALOG_FILES='" + catalog + "' onsgmls -s '" +
                         ini_.File("page.html") + "' 2>'" + ini_.File("sgml.txt") + "'")
                            .c_str()),
            0)
      << qvtest::Slurp(ini_.File("sgml.txt")) << qvtest::Slurp(ini_.File("page.html"));
}

TEST_F(HtmlOut, ConvertToHtmlKeepsAnExistingFieldUnlessOverwriteIsYes) {
  plat::nsf::ItemSetText(note_, "Out", "kept");
  NuvexRTItem* item = Body(Sample());
  // The field is already there as plain text and the options do not mention overwriting, so the
  // call must refuse with both a status and a program code and leave the old value readable.
  item->ConvertToHTML("Out", "HTML", "", 0, nullptr);
  EXPECT_EQ(item->last_notes_status, kStatusFieldExists);
  EXPECT_EQ(item->last_program_code, 20014);
  std::string text;
  plat::nsf::ItemGetText(note_, "Out", &text);
  EXPECT_EQ(text, "kept");
  // With "Overwrite=Yes" the field is a rich-text field holding the page.
  item->ConvertToHTML("Out", "HTML", "Overwrite=Yes", 0, nullptr);
  EXPECT_EQ(item->last_notes_status, 0);
  plat::nsf::ItemRef ref;
  ASSERT_EQ(plat::nsf::ItemFind(note_, "Out", &ref), plat::NOERROR);
  // The field was a text item before, so the type shows that it was replaced and not added to.
  EXPECT_EQ(ref.type, plat::nsf::TYPE_COMPOSITE);
  std::string page;
  // The page may be spread over several text records, and a searched phrase could straddle two of
  // them, so the texts are joined before searching.
  for (const std::string& t : FieldTexts("Out")) page += t;
  EXPECT_NE(page.find("<body style='background-color: #ffffff;'>"), std::string::npos) << page;
  EXPECT_NE(page.find("second line"), std::string::npos) << page;
  EXPECT_NE(page.find("</html>"), std::string::npos) << page;
}

// The item over the result field is the call's own: a long-lived session does not keep one per call.
TEST_F(HtmlOut, ConvertToHtmlLeavesNoItemBehind) {
  NuvexRTItem* item = Body(Sample());
  // Counts the items linked into the session by following `next_item` from `live_items`.
  const auto live = [&] {
    int n = 0;
    for (NuvexRTItem* i = session_->live_items; i; i = i->next_item) ++n;
    return n;
  };
  // Taken after `Body`, so the test's own item is in both counts and only items left over by the
  // conversions can make a difference.
  const int before = live();
  // Three rounds make a leak add up: one item left per call would give `before + 3`.
  // `Overwrite=Yes` is needed from the second round on, when `Out` already exists.
  for (int i = 0; i < 3; ++i) {
    item->ConvertToHTML("Out", "HTML", "Overwrite=Yes", 0, nullptr);
    ASSERT_EQ(item->last_notes_status, 0);
  }
  EXPECT_EQ(live(), before);
  std::string page;
  for (const std::string& t : FieldTexts("Out")) page += t;
  EXPECT_NE(page.find("second line"), std::string::npos) << page;
}

TEST_F(HtmlOut, CreateRtItemNoWritesOneTextRecordFramedAsPassthru) {
  NuvexRTItem* item = Body(Sample());
  item->ConvertToHTML("Out", "HTML", "CreateRTItem=No PassthruHTML=Yes", 0, nullptr);
  EXPECT_EQ(item->last_notes_status, 0);
  const std::vector<Bytes> values = StoredValues("Out");
  ASSERT_EQ(values.size(), 1u);
  const Bytes& v = values[0];
  // The expected layout is an 8-byte opening record, a text record with an 8-byte head, and an
  // 8-byte closing record. More than 24 bytes therefore means there is some text, and it keeps the
  // fixed-offset reads below inside the value.
  ASSERT_GT(v.size(), 24u);
  EXPECT_EQ(plat::cd::LoadU16(v.data()), 0xFFCC);
  EXPECT_EQ(plat::cd::LoadU16(v.data() + 2), 8);
  EXPECT_EQ(plat::cd::LoadU16(v.data() + 8), 0xFF85);
  const std::size_t text_length = plat::cd::LoadU16(v.data() + 10);
  const std::size_t padded = text_length + (text_length & 1);
  // The exact size rules out any further record. A text record of length 51, for example, is
  // padded to 52, so the value must be 8 + 52 + 8 = 68 bytes.
  ASSERT_EQ(v.size(), 8 + padded + 8);
  EXPECT_EQ(plat::cd::LoadU16(v.data() + 8 + padded), 0xFFCD);
  // The text begins at 16, after the opening record and the text record's own 8-byte head. The
  // record length counts that head, so it is taken off again, and the pad byte is not included.
  const std::string page(reinterpret_cast<const char*>(v.data()) + 16, text_length - 8);
  EXPECT_NE(page.find("second line"), std::string::npos) << page;
}

TEST_F(HtmlOut, RetrieveImageBeyondTheGraphicsAnswersZeroAndLeavesActOnTextEmpty) {
  // The body holds two graphic records and the call below asks for number 3, so there is no
  // picture to hand out.
  NuvexRTItem* item = Body({Text("a"), rtfix::ByteRecord(0x99, 28), Text("b"), rtfix::ByteRecord(0x99, 28)});
  // The cached text and `length` both start with values the call must change, so the zero and the
  // empty text checked afterwards cannot simply be left from before.
  session_->CopyToCachedStuff(3, kActOnTextName, "old", 0);
  std::uint32_t length = 99;
  EXPECT_EQ(item->RetrieveImageForHTML(3, &length), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(ActOnText(), "");
}

TEST_F(HtmlOut, GenerateHtmlForRtItemEmptiesActOnTextForZeroAndAppendsOtherwise) {
  NuvexRTItem* item = Body(Sample());
  session_->CopyToCachedStuff(5, kActOnTextName, "stale", 0);
  std::vector<char> buffer(65394, '\0');
  std::uint32_t length = 0;
  // A first argument of 0 starts `ActOnText` afresh, so the "stale" text put there above must be
  // gone and only the page remain.
  item->GenerateHTMLForRTItem(0, "HTML", "", 0, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(item->last_notes_status, 0);
  const std::string first = ActOnText();
  EXPECT_EQ(first.find("stale"), std::string::npos) << first;
  EXPECT_NE(first.find("second line"), std::string::npos) << first;
  // With 2 the new output goes behind what is already there: the first page must still stand
  // unchanged at the front and the text must have grown.
  item->GenerateHTMLForRTItem(2, "HTML", "", 0, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr, nullptr);
  const std::string both = ActOnText();
  EXPECT_EQ(both.substr(0, first.size()), first);
  EXPECT_GT(both.size(), first.size());
}

TEST_F(HtmlOut, ExportToCdWritesAFileThatLoadsBackToTheSameRecords) {
  NuvexRTItem* item = Body(Sample());
  const std::string path = ini_.File("x.cd");
  EXPECT_EQ(item->Export(path.c_str(), ""), 0);
  const std::string file = qvtest::Slurp(path);
  const Bytes stored = Stored();
  // The file must be longer than the stored records because something stands ahead of them; the
  // records themselves are compared from the end of the file.
  ASSERT_GT(file.size(), stored.size());
  // The file ends with the field's records as stored.
  EXPECT_EQ(file.substr(file.size() - stored.size()), std::string(stored.begin(), stored.end()));
  // An unknown format has no way to export: refused, nothing written.
  EXPECT_EQ(item->Export(ini_.File("y.doc").c_str(), "Unknown"), plat::ERR_NOT_FOUND);
  EXPECT_FALSE(std::filesystem::exists(ini_.File("y.doc")));
}

// Callers name files in stored text (LMBCS). The page, the message, the CD file and an export filter's
// output appear under the name's UTF-8 form, and nothing is made under the stored bytes.
TEST_F(HtmlOut, FilesNamedInStoredTextAreMadeUnderTheirUtf8Names) {
  NuvexRTItem* item = Body(Sample());
  // The field's records as one string, for comparison with the tail of the files written by the
  // two `Export` rows.
  const std::string stored_records = [&] {
    const Bytes b = Stored();
    return std::string(b.begin(), b.end());
  }();
  // The ini entry below names the filter library without a folder. A copy is put in the scratch
  // folder, which is the working directory while each row runs.
  std::filesystem::copy_file(QUORVEL_TEST_FILTER, ini_.File("testfilter.so"));
  plat::IniOverride("EDITEXP5", "Test,0,testfilter.so,Copy,.XYZ,");
  // One row for each way of writing a file. The lambdas capture nothing, so they convert to plain
  // function pointers. `Export` returns its status, and its rows store that in `last_notes_status`
  // so the loop can check all rows in one place. A null `expected` means the file must end with
  // the field's stored records.
  const struct {
    const char* label;
    const char* file;  // UTF-8
    void (*run)(NuvexRTItem*, const char* stored_path);
    const char* expected;  // a part of what the file must hold
  } rows[] = {
      {"ExportToHTML", "Bericht-äöü-日本.html",
       [](NuvexRTItem* i, const char* p) { i->ExportToHTML(p, "HTML", "", 0, nullptr); }, "second line"},
      {"ExportToMIME", "Bericht-äöü-日本.eml",
       [](NuvexRTItem* i, const char* p) { i->ExportToMIME(p, nullptr, nullptr, "HTML", "", 0, "", 0, nullptr); },
       "MIME-Version"},
      {"Export to a CD file", "Bericht-äöü-日本.cd",
       [](NuvexRTItem* i, const char* p) { i->last_notes_status = i->Export(p, ""); }, nullptr},
      {"Export through a filter", "Bericht-äöü-日本.xyz",
       [](NuvexRTItem* i, const char* p) { i->last_notes_status = i->Export(p, ""); }, nullptr},
  };
  for (const auto& row : rows) {
    // Each row gets a folder of its own, so the listing afterwards shows just what that row made.
    const std::filesystem::path folder = std::filesystem::path(ini_.File("out")) / row.label;
    std::filesystem::create_directories(folder);
    const std::string utf8 = folder.string() + "/" + row.file;
    const std::string stored = plat::charset::Utf8ToLmbcs(utf8);
    ASSERT_NE(stored, utf8) << row.label;  // the name really differs in its stored form
    InScratch([&] { row.run(item, stored.c_str()); });
    EXPECT_EQ(item->last_notes_status, 0) << row.label;
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) made.push_back(entry.path().filename().string());
    // Comparing the whole listing catches both a missing file and an extra one made under the
    // stored bytes.
    EXPECT_EQ(made, std::vector<std::string>{row.file}) << row.label;
    // Without the expected file there is no content to check, so the loop goes on to the next row.
    if (made != std::vector<std::string>{row.file}) continue;
    const std::string held = qvtest::Slurp(utf8);
    if (row.expected) {
      EXPECT_NE(held.find(row.expected), std::string::npos) << row.label;
    } else if (held.size() <= stored_records.size()) {
      // Taking the tail of a shorter file would make the unsigned subtraction below wrap around
      // and `substr` throw, so this case is reported separately. A file of equal size fails too,
      // since something must stand ahead of the records.
      ADD_FAILURE() << row.label << ": the file holds only " << held.size() << " bytes";
    } else {
      EXPECT_EQ(held.substr(held.size() - stored_records.size()), stored_records) << row.label;
    }
  }
  // Drops the override again, so that tests run later in this process do not find the filter
  // entry.
  plat::IniOverride("EDITEXP5", std::nullopt);
}

TEST_F(HtmlOut, EvalHandleTakesOnlyANoteOpenInThisProcess) {
  NuvexRTItem* item = Body(Sample());
  plat::nsf::NOTEHANDLE other = 0;
  ASSERT_EQ(plat::nsf::NoteCreate(db_, &other), plat::NOERROR);
  // The number of a note that was open a moment ago, kept to show that a handle is refused once
  // its note is closed.
  const std::uint32_t closed = other;
  plat::nsf::NoteClose(other);
  // A closed handle, a number not handed out here, a negative number, something that is not a
  // number, and nothing at all. Each must be refused outright, without falling back to the item's
  // own note, which is why `note_` is checked for the field as well.
  for (const std::string& handle : {std::to_string(closed), std::string("123456789"), std::string("-5"),
                                    std::string("x12"), std::string("")}) {
    const std::string options = "EvalHandle=" + handle;
    item->ConvertToHTML("Out", "HTML", options.c_str(), 0, nullptr);
    EXPECT_EQ(item->last_notes_status, plat::ERR_NOT_FOUND) << handle;
    EXPECT_FALSE(plat::nsf::ItemIsPresent(note_, "Out")) << handle;
  }
  // An open note of this process takes the result field.
  plat::nsf::NOTEHANDLE target = 0;
  ASSERT_EQ(plat::nsf::NoteCreate(db_, &target), plat::NOERROR);
  const std::string options = "EvalHandle=" + std::to_string(target);
  // The field must go to the note named by the handle, and the item's own note must stay without
  // it.
  item->ConvertToHTML("Out", "HTML", options.c_str(), 0, nullptr);
  EXPECT_EQ(item->last_notes_status, 0);
  EXPECT_TRUE(plat::nsf::ItemIsPresent(target, "Out"));
  EXPECT_FALSE(plat::nsf::ItemIsPresent(note_, "Out"));
  // Inside a web run no note handle is taken from option text, and no file is written on the server.
  {
    // Marks the session as being in a web run until the end of this block. The same option string
    // that has just worked, with its note still open, must now be refused, as must an export to a
    // file.
    WebRunScope web(session_.get());
    item->ConvertToHTML("Web", "HTML", options.c_str(), 0, nullptr);
    EXPECT_EQ(item->last_notes_status, plat::ERR_NOT_FOUND);
    EXPECT_FALSE(plat::nsf::ItemIsPresent(target, "Web"));
    item->ExportToHTML(ini_.File("web.htm").c_str(), "HTML", "", 0, nullptr);
    EXPECT_EQ(item->last_notes_status, plat::ERR_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(ini_.File("web.htm")));
  }
  plat::nsf::NoteClose(target);
}

// "PassthruHTML=" on a result field: ALL frames the whole page as passthru HTML, Text every stretch of
// text that is not blank.
TEST_F(HtmlOut, PassthruHtmlAllAndTextFrameTheResultField) {
  NuvexRTItem* item = Body(Sample());
  for (const char* mode : {"ALL", "Text"}) {
    SCOPED_TRACE(mode);
    // The second mode finds the `Out` field left by the first, so overwriting has to be allowed.
    const std::string options = std::string("Overwrite=Yes PassthruHTML=") + mode;
    item->ConvertToHTML("Out", "HTML", options.c_str(), 0, nullptr);
    EXPECT_EQ(item->last_notes_status, 0);
    // Signatures of the stored records, in order, and the page text between the brackets.
    std::vector<std::uint16_t> signatures;
    std::string inside, outside;
    // Declared outside the loop over the values, so a frame opened in one value and closed in a
    // later one is still followed.
    bool framed = false;
    for (const Bytes& v : StoredValues("Out")) {
      for (std::size_t at = 0; at + 4 <= v.size();) {
        // The same header reading as in `FieldTexts`, but here the signature of each record is
        // kept, not just the text.
        const bool word = v[at + 1] == 0xFF;
        const std::uint16_t sig = word ? plat::cd::LoadU16(v.data() + at) : v[at];
        const std::size_t length = word ? plat::cd::LoadU16(v.data() + at + 2) : v[at + 1];
        if (length < 2 || at + length > v.size()) break;
        signatures.push_back(sig);
        // The brackets switch the flag, and the text records after them go to `inside` or
        // `outside` accordingly.
        if (sig == 0xFFCC) framed = true;
        if (sig == 0xFFCD) framed = false;
        if (sig == 0xFF85 && length > 8)
          (framed ? inside : outside).append(reinterpret_cast<const char*>(v.data() + at + 8), length - 8);
        at += length + (length & 1);
      }
    }
    // Equal counts mean that no frame is left open; the next check keeps a result with no frames
    // at all from passing.
    EXPECT_EQ(std::count(signatures.begin(), signatures.end(), 0xFFCC),
              std::count(signatures.begin(), signatures.end(), 0xFFCD));
    EXPECT_GE(std::count(signatures.begin(), signatures.end(), 0xFFCC), 1);
    EXPECT_NE(inside.find("second line"), std::string::npos) << inside;
    EXPECT_NE(inside.find("</html>"), std::string::npos) << inside;
    // Blank stretches may stay unframed in the Text mode, so only non-blank text outside the
    // frames is an error.
    EXPECT_EQ(outside.find_first_not_of(" \t\r\n"), std::string::npos) << outside;
  }
}

}  // namespace

namespace {

// Every stored character reaches each destination: python's html.parser (character references
// resolved) reads the text of each page, and the stored texts stand in it in order.
TEST_F(HtmlOut, EveryStoredCharacterReachesEachDestination) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  std::vector<Bytes> body = {PabDef(1), PabRef(1)};
  std::string lines;
  // Long enough that the page passes through several flushes of the output buffer.
  for (int i = 0; i < 1500; ++i) {
    // The literal `&amp;` tests double escaping: it must be written so that a parser gives back
    // the five characters `&amp;`, not a single `&`.
    const std::string line = "line " + std::to_string(i) + " <b>&amp; \"q\" 'a' x>y";
    body.push_back(Text(line));
    body.push_back(Paragraph());
    // The lines are joined with nothing between them and searched as one piece, so the text read
    // from a page may not have even a newline between these paragraphs.
    lines += line;
  }
  // Then a table, a hotspot, a section and a field, each holding markup characters.
  const std::vector<Bytes> structures = {
      TableBegin(), Cell(0, 0), Text("cell <one> &"), Cell(0, 1), Text("cell \"two\""), TableEnd(), Paragraph(),
      HotspotBegin(11), Text("hot <text> & 'q'"), HotspotEnd(), Paragraph(),
      HotspotBegin(12), Text("section <text> &amp;"), HotspotEnd(), Paragraph(),
      Text("field:"), FieldRecord("Topic"), Paragraph(), Text("after <all>")};
  body.insert(body.end(), structures.begin(), structures.end());
  // A field's value comes from the note rendered through its form.
  plat::nsf::ItemSetText(note_, "Topic", "field <value> & \"v\"");
  session_->globals->render_note = note_;
  // The pieces of stored text that must come back, in this order.
  const std::vector<std::string> pieces = {lines,
                                           "cell <one> &",
                                           "cell \"two\"",
                                           "hot <text> & 'q'",
                                           "section <text> &amp;",
                                           "field:",
                                           "field <value> & \"v\"",
                                           "after <all>"};
  std::string expected;
  // A NUL separates the pieces because it occurs in none of them. It is built as `std::string(1,
  // '\0')`, since the literal `"\0"` would convert to an empty string.
  for (const std::string& piece : pieces) expected += (expected.empty() ? "" : std::string(1, '\0')) + piece;
  NuvexRTItem* item = Body(body);
  // One entry for each destination, holding the page read back from it; all of them go through the
  // same reader at the end.
  std::map<std::string, std::string> pages;
  // File.
  item->ExportToHTML(ini_.File("file.htm").c_str(), "HTML", "", 0, nullptr);
  EXPECT_EQ(item->last_notes_status, 0);
  pages["file"] = qvtest::Slurp(ini_.File("file.htm"));
  // Callback into "ActOnText", with the caller's buffer.
  std::vector<char> buffer(65406, '\0');
  std::uint32_t length = 0;
  item->GenerateHTMLForRTItem(0, "HTML", "", 0, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(item->last_notes_status, 0);
  pages["actontext"] = ActOnText();
  // Stream.
  std::FILE* stream = std::fopen(ini_.File("stream.htm").c_str(), "w");
  ASSERT_NE(stream, nullptr);
  item->GenerateHTMLForRTItem(1, "HTML", "", 0, nullptr, nullptr, nullptr, nullptr, stream, nullptr, nullptr);
  // Closing the stream writes out what is still buffered, so it must come before the file is read.
  std::fclose(stream);
  EXPECT_EQ(item->last_notes_status, 0);
  pages["stream"] = qvtest::Slurp(ini_.File("stream.htm"));
  // Result fields, read back from the note.
  item->ConvertToHTML("Out", "HTML", "Overwrite=Yes", 0, nullptr);
  EXPECT_EQ(item->last_notes_status, 0);
  for (const std::string& t : FieldTexts("Out")) pages["richtext"] += t;
  item->ConvertToHTMLText("OutText", "HTML", "Overwrite=Yes", 0, nullptr);
  EXPECT_EQ(item->last_notes_status, 0);
  plat::nsf::ItemRef ref;
  // A long text may be stored in several items of the same name, so the loop goes from each found
  // item to the next by its id and joins the values in that order.
  for (plat::STATUS st = plat::nsf::ItemFind(note_, "OutText", &ref); st == plat::NOERROR;
       st = plat::nsf::ItemFindNext(note_, ref.id, "OutText", &ref)) {
    std::span<const std::uint8_t> v;
    ASSERT_EQ(plat::nsf::ItemValue(note_, ref.id, &v), plat::NOERROR);
    // The value starts with two bytes that are not part of the text, and they are skipped.
    pages["textfields"].append(reinterpret_cast<const char*>(v.data()) + 2, v.size() - 2);
  }
  // The stream is a temporary that is closed at the end of the statement, so the file is complete
  // before python opens it; the script and the pages are written the same way.
  std::ofstream(ini_.File("expected.txt"), std::ios::binary) << expected;
  // The script joins the text of a page and looks for each piece from the end of the previous one,
  // so pieces that are present but out of order fail too. It prints the path and the first 40
  // characters of the first piece not found. `'\\0'` reaches python as `'\0'`, the separator used
  // above.
  std::ofstream(ini_.File("reader.py")) <<
      "import sys, html.parser\n"
      "class R(html.parser.HTMLParser):\n"
      "    def __init__(self):\n"
      "        super().__init__(convert_charrefs=True)\n"
      "        self.text = []\n"
      "    def handle_data(self, d):\n"
      "        self.text.append(d)\n"
      "want = open(sys.argv[1], encoding='utf-8').read().split('\\0')\n"
      "failed = []\n"
      "for path in sys.argv[2:]:\n"
      "    r = R()\n"
      "    r.feed(open(path, encoding='utf-8').read())\n"
      "    r.close()\n"
      "    text, at = ''.join(r.text), 0\n"
      "    for piece in want:\n"
      "        at = text.find(piece, at)\n"
      "        if at < 0:\n"
      "            failed.append(path + ': ' + piece[:40])\n"
      "            break\n"
      "        at += len(piece)\n"
      "print(' '.join(failed), end='')\n";
  std::string paths;
  for (const auto& [name, page] : pages) {
    const std::string path = ini_.File(name + ".page");
    std::ofstream(path, std::ios::binary) << page;
    paths += " '" + path + "'";
    // Markup and escapes only add to the text, so a page no longer than the expected text has lost
    // something.
    EXPECT_GT(page.size(), expected.size()) << name;
  }
  // One run of the reader over every page; it names the pages whose text lacks the stored text.
  ASSERT_EQ(std::system(("python3 '" + ini_.File("reader.py") + "' '" + ini_.File("expected.txt") + "'" + paths +
                         " >'" + ini_.File("failed.txt") + "'")
                            .c_str()),
            0);
  // The exit status only shows that the script ran; missing text is reported in this file, which
  // is empty when every page held all the pieces.
  EXPECT_EQ(qvtest::Slurp(ini_.File("failed.txt")), "");
  // Takes the note out of the session's globals again, before the fixture closes it.
  session_->globals->render_note = 0;
}

}  // namespace

// A paragraph appended after a table is rendered with the body's indent, not the last cell's.
TEST_F(HtmlOut, ParagraphAppendedAfterATableKeepsTheBodysIndent) {
  NuvexRTItem* item = Body({PabDef(1, 720), PabRef(1), Text("before")});
  ASSERT_EQ(item->DefineChunk("Everything")->AppendTable(1, 3, nullptr, nullptr), 0);
  // The chunk is defined again after the table has gone in, so that the new paragraph is appended
  // to the body that includes it.
  NuvexRTChunk* chunk = item->DefineChunk("Everything");
  ASSERT_EQ(chunk->AppendParagraph(nullptr, nullptr, nullptr, 0), 0);
  ASSERT_EQ(chunk->AppendText("after the table", 15, nullptr), 0);
  item->ExportToHTML(ini_.File("after.htm").c_str(), "HTML", "", 0, nullptr);
  ASSERT_EQ(item->last_notes_status, 0);
  const std::string page = qvtest::Slurp(ini_.File("after.htm"));
  const std::size_t text = page.find("after the table");
  ASSERT_NE(text, std::string::npos) << page;
  // The division that opens the appended paragraph: the body's definition has no indent to show.
  const std::size_t division = page.rfind("<div", text);
  ASSERT_NE(division, std::string::npos) << page;
  const std::string opening = page.substr(division, page.find('>', division) - division);
  EXPECT_EQ(opening.find("margin-left"), std::string::npos) << opening;
}
