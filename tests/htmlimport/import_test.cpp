// The HTML import end to end on a real database: HTML through the chunk's HTML append (op 2448) into a
// stored rich-text field, read back record by record; the walk's text and line-break rules, the front
// ends' statuses, the preamble's option table, the record capture and the option copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "htmlimport/capture.h"
#include "htmlimport/cleaner_drivers.h"
#include "htmlimport/frontends.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/preamble.h"
#include "htmlimport/stylesheet_resource.h"
#include "platform/core/bytes.h"
#include "render/cssrules.h"
#include "platform/cd/header.h"
#include "platform/nsf/database.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/rtfixture.h"
#include "session/lsxsessi.h"
#include "import_fixture.h"

namespace {

using rtfix::Bytes;
using qvimport::ImportDb;
using qvimport::Record;
using qvimport::kAppendHtml;


TEST_F(ImportDb, ParagraphWithLineBreakGivesTextBreakText) {
  ASSERT_EQ(Append(3, "<p>a<br>b</p>"), 0);
  const std::vector<Record> records = Stored();
  std::vector<std::string> texts;
  // The field may also hold empty text records, such as the one SetUp stores, so these are
  // skipped. A line break is a text record whose single byte is zero; it counts as non-empty and
  // must land between "a" and "b".
  for (const Record& r : records)
    if (r.signature == 0xFF85 && !r.text.empty()) texts.push_back(r.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"a", std::string(1, '\0'), "b"}));
}

TEST_F(ImportDb, WalkTable) {
  struct Row {
    const char* html;
    const char* texts;
  } rows[] = {
      {"<div>x<br></div>", "x"},                              // last child of a div: no break
      {"<div><span>s<br></span></div>", "s"},                 // last child of a span that ends a div
      {"x<br><p>y</p>", "x|y"},                               // a break before a paragraph block
      {"<p>a<!-- hidden --> b</p>", "a| b"},                  // comments produce nothing
      {"<p>a<script>var x = 1;</script>b</p>", "a|b"},        // script content is never walked
      {"<table></table><p>z</p>", "z"},                       // a table without children is passed over
      {"<p>1<br/>2</p>", "1|\\0|2"},                          // an empty-element br
      {"<p>a &amp; b</p>", "a & b"},
  };
  // Append adds to whatever the field already holds, so a fresh note keeps the texts of one row
  // out of the next row's comparison. In the expected strings "|" separates text records and "\\0"
  // stands for a line break, so "1|\\0|2" is three records.
  for (const Row& row : rows) {
    NewNote();
    EXPECT_EQ(Append(3, row.html), 0) << row.html;
    EXPECT_EQ(Texts(), row.texts) << row.html;
  }
}

TEST_F(ImportDb, DeepDocumentIsWalkedWithoutRecursion) {
  // The spans are left open on purpose: 4,000 levels would cost a recursive walk 4,000 nested
  // calls, and the repair of the missing end tags must still end in status 0.
  std::string html;
  for (int i = 0; i < 4000; ++i) html += "<span>";
  html += "deep";
  ASSERT_EQ(Append(3, html), 0);
  EXPECT_EQ(Texts(), "deep");
}

// "<%" and "<#" open server sections that run to "%>" and "#>"; one that never ends is text, as a
// browser shows it, and the rest of the page is not lost. Sections that end are still left out.
TEST_F(ImportDb, UnendedServerSectionIsText) {
  // A section may run across tags. In "a <# b <% c</p><p>after #> d" the "<#" runs to the "#>" in
  // the second paragraph and swallows the "<%" on its way, which leaves "a " and " d". In "<%>
  // b</p><p>c %>" the ">" follows the opener directly, so nothing is cut out, although a "%>"
  // comes later.
  const std::pair<const char*, const char*> pages[] = {
      {"<p>File=PERFDATA_<#>.DAT (copying)</p><p>after</p>", "File=PERFDATA_<#>.DAT (copying)|after"},
      {"<p>5 <% 7 and 2 <# 3</p><p>after</p>", "5 <% 7 and 2 <# 3|after"},
      {"<p>a <% x %> b <# y #> c</p><p>after</p>", "a | b | c|after"},
      {"<p>a <# b <% c</p><p>after #> d</p>", "a | d"},
      // "<#>" is no section: the one in the title neither hides the body up to the body's.
      {"<title>PERFDATA_<#>.DAT</title><p>File=PERFDATA_<#>.DAT</p><p>after</p>", "File=PERFDATA_<#>.DAT|after"},
      {"<p>a <%> b</p><p>c %> d</p>", "a <%> b|c %> d"},
  };
  // The same texts are expected under both option strings, so the handling of sections must not
  // depend on the raw encoding setting.
  for (const char* options : {"", "CharEncoding=raw"}) {
    for (const auto& [html, texts] : pages) {
      NewNote();
      ASSERT_EQ(Append(3, html, options), 0) << html;
      EXPECT_EQ(Texts(), texts) << options << ": " << html;
    }
  }
}

TEST_F(ImportDb, StyleTextBecomesRulesNeverText) {
  // One sheet sits in the head and one in the body, the second with its attribute name and value
  // in capitals; the text of neither may reach the field.
  ASSERT_EQ(Append(3, "<html><head><style>p { color: red }</style></head><body><p>t</p>"
                      "<style TYPE=\"TEXT/CSS\">h1 {x}</style></body></html>"), 0);
  EXPECT_EQ(Texts(), "t");
}

TEST_F(ImportDb, LongParagraphBreaksIntoANewParagraph) {
  // The same "<br>" that gives a zero-byte text record in a short paragraph must give a paragraph
  // record (129) once 17,000 characters stand before it.
  const std::string html = "<p>" + std::string(17000, 'x') + "<br>y</p>";
  ASSERT_EQ(Append(3, html), 0);
  const std::vector<Record> records = Stored();
  // The record count serves as "not found", which the ASSERT_LT below turns into a failure before
  // the index is used.
  std::size_t y = records.size();
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i].text == "y") y = i;
  ASSERT_LT(y, records.size());
  bool paragraph = false, line_break = false;
  // The scan stops at "y" because the records after it say nothing about how the break itself was
  // stored.
  for (std::size_t i = 0; i < y; ++i) {
    if (records[i].signature == 129) paragraph = true;
    if (records[i].text == std::string(1, '\0')) line_break = true;
  }
  EXPECT_TRUE(paragraph);
  EXPECT_FALSE(line_break);
}

TEST_F(ImportDb, StatusesAndNothingWrittenOnFailure) {
  // Ten tables inside one another are refused with 14409. All the imports of this test go into the
  // same note, so text left behind by a failed one would also spoil the last comparison.
  std::string nested;
  for (int i = 0; i < 10; ++i) nested += "<table><tr><td>";
  nested += "deep";
  for (int i = 0; i < 10; ++i) nested += "</td></tr></table>";
  EXPECT_EQ(Append(3, nested), 14409);
  EXPECT_EQ(Texts(), "");

  NuvexRTChunk* chunk = nullptr;
  // The chunk is handed out here because the failure is reported in two places: the importer's
  // status and the program code kept on the chunk.
  EXPECT_EQ(Append(1, "no/such/page.htm", nullptr, &chunk), 259);
  EXPECT_EQ(chunk->last_program_code, kImportUnreadableProgramCode);
  EXPECT_EQ(Texts(), "");

  // Repaired with warnings only: converted, success.
  EXPECT_EQ(Append(3, "<p>open <b>bold"), 0);
  EXPECT_EQ(Texts(), "open |bold");
}

TEST_F(ImportDb, FileFrontEnd) {
  const std::string path = ini_.File("page.htm");
  // The stream is a temporary that closes at the end of this statement, so the page is completely
  // on disk before the import opens it.
  std::ofstream(path) << "<html><body><p>from a file</p></body></html>";
  EXPECT_EQ(Append(1, path), 0);
  EXPECT_EQ(Texts(), "from a file");
}

TEST_F(ImportDb, TextModesOneAndTwo) {
  NuvexRTItem* item = Item();
  AlterContext c{};
  c.session = session_.get();
  c.item = item;
  // This context is the caller's own and outlives the ImportHtmlText calls, so what one mode
  // leaves in it can be inspected and passed to the next. It has to be given back by hand at the
  // end.
  htmlimport_info* kept = AllocateImportContext(&c);
  ASSERT_NE(kept, nullptr);
  // Mode 1 parses only: nothing written, the context kept without tree or option copy.
  EXPECT_EQ(ImportHtmlText("<p>one</p>", 0, nullptr, &c, kept, 1), 0);
  EXPECT_EQ(kept->parser, nullptr);
  EXPECT_EQ(kept->options, nullptr);
  EXPECT_EQ(kept->resolve_doclinks, 1u);
  EXPECT_EQ(kept->session, session_.get());
  // Mode 2 on a context with no parsed document: 1028 and nothing written.
  EXPECT_EQ(ImportHtmlText(nullptr, 0, nullptr, &c, kept, 2), 1028);
  // The output must not stay directed at a capture after a call that failed, or later records
  // written through this context would go there.
  EXPECT_EQ(c.out.capture_target, nullptr);
  // Mode 2 on a parsed context converts it. This context has no output body, so the writer refuses
  // every record of the flush (257): the first refusal is the result, not success.
  ASSERT_EQ(ParseHtmlString("<p>two</p>", 0, "indent", 1, kept, &c), 0);
  EXPECT_EQ(ImportHtmlText(nullptr, 0, nullptr, &c, kept, 2), 257);
  // The parsed document is released even though the conversion was refused, so a second mode 2
  // call would need a new parse.
  EXPECT_EQ(kept->parser, nullptr);
  EXPECT_EQ(c.out.capture_target, nullptr);
  PoolFree(session_.get(), __LINE__, "html2", kept);
  EXPECT_EQ(item->AutoMergeText, 0);
}

TEST_F(ImportDb, AutoMergeTextIsOffAfterTheImport) {
  NuvexRTItem* item = Item();
  // Switched on first, so that the zero at the end can come only from the import. The chunk is
  // driven directly because Append would create an item of its own and leave this one out of the
  // test.
  item->AutoMergeText = 1;
  NuvexRTChunk* chunk = item->DefineChunk("Everything");
  chunk->AlterRichText(kAppendHtml, 3, 0, 0, 0, "<p>m</p>", nullptr, nullptr, nullptr);
  EXPECT_EQ(LastHtmlImportStatus(), 0);
  EXPECT_EQ(item->AutoMergeText, 0);
}

// ---- style sheets held in file resources ----

Bytes FileResourceRecords(const std::string& data) {
  // The header announces the byte count of the whole file, and a single segment then carries all
  // of it.
  return rtfix::Records({rtfix::FileHeader(static_cast<std::uint32_t>(data.size())), rtfix::FileSegment(data)});
}

TEST_F(ImportDb, StyleSheetFromAFileResource) {
  plat::nsf::NOTEHANDLE resource = 0;
  // The resource is a note of its own, separate from note_. It is saved and closed before the
  // lookup, which finds it by database name and title.
  ASSERT_EQ(plat::nsf::NoteCreate(db_, &resource), plat::NOERROR);
  plat::nsf::NoteClassSet(resource, plat::nsf::NOTE_CLASS_FORM);
  plat::nsf::ItemSetText(resource, "$TITLE", "style.css");
  plat::nsf::ItemSetText(resource, "$Flags", "g");
  ASSERT_EQ(plat::nsf::ItemAppend(resource, 0, "$FileData", plat::nsf::TYPE_COMPOSITE,
                                  FileResourceRecords("p { color: red }")),
            plat::NOERROR);
  ASSERT_EQ(plat::nsf::NoteUpdate(resource, 0), plat::NOERROR);
  plat::nsf::NoteClose(resource);

  htmlimport_info import{};
  EXPECT_EQ(ParseStyleSheetResource(session_.get(), "", "rt.nsf", "style.css", &import, nullptr), 0);
  ASSERT_NE(import.style_rules, nullptr);
  ASSERT_NE(import.style_rules->OtherRules, nullptr);
  EXPECT_STREQ(import.style_rules->OtherRules->ElementName(), "p");
  // The declaration text is what stands between the braces, with its blanks kept.
  EXPECT_STREQ(import.style_rules->OtherRules->DeclarationText, " color: red ");
  // The list is deleted and the pointer cleared so that the failing lookup starts from null; the
  // check after it then shows that a missing sheet creates no list.
  CssRuleList::Delete(import.style_rules);
  import.style_rules = nullptr;
  EXPECT_NE(ParseStyleSheetResource(session_.get(), "", "rt.nsf", "missing.css", &import, nullptr), 0);
  EXPECT_EQ(import.style_rules, nullptr);

  // A style text past 65,535 bytes is parsed in pieces that end at a closing brace: no rule is cut.
  std::string big;
  // Rules of about 18 bytes are added until the text passes 70,000, which forces more than one
  // piece. The running number gives each rule its own element name, so a failure message says
  // which one was damaged.
  for (int i = 0; big.size() < 70000; ++i) big += "p" + std::to_string(i) + " { color: red }\n";
  ParseStyleSheetText(&import, nullptr, big);
  std::size_t rules = 0;
  // The rules of all pieces must hang on one chain. A rule cut at the edge of a piece would show
  // up as a changed declaration here or as a wrong count below.
  for (const CssRule* r = import.style_rules->OtherRules; r; r = r->Next) {
    ++rules;
    EXPECT_STREQ(r->DeclarationText, " color: red ") << r->ElementName();
  }
  // Each rule has exactly one closing brace, so counting braces in the source gives the expected
  // number of rules.
  EXPECT_EQ(rules, static_cast<std::size_t>(std::count(big.begin(), big.end(), '}')));
  CssRuleList::Delete(import.style_rules);
}

// ---- the preamble's options ----

class Preamble : public ImportDb {
 protected:
  // The import context and the status the steps leave behind. The steps can return true and still
  // set a nonzero status, as the missing resource database shows.
  struct Run {
    htmlimport_info* import;
    std::uint16_t running = 0;
  };
  // The preamble steps 1 to 6 with the options; the context stays for inspection until TearDown.
  Run Steps(const char* options) {
    // The alter context starts from zero on each call, while the item is created once and reused.
    // Values the steps set on the item, such as default_font_size, therefore show the latest run.
    c_ = AlterContext{};
    c_.session = session_.get();
    c_.item = item_ ? item_ : (item_ = Item());
    Run run{AllocateImportContext(&c_)};
    EXPECT_NE(run.import, nullptr);
    EXPECT_TRUE(RunPreambleSteps(&c_, run.import, options, &run.running));
    // Several runs may be alive at once and be compared in one test, so each context is remembered
    // here instead of being freed by the caller.
    contexts_.push_back(run.import);
    return run;
  }
  // The contexts go first, while the session that c_ points to is still held by the base fixture;
  // ImportDb::TearDown must come last.
  void TearDown() override {
    for (htmlimport_info* i : contexts_) TeardownImport(&c_, i, true);
    contexts_.clear();
    ImportDb::TearDown();
  }
  AlterContext c_{};
  NuvexRTItem* item_ = nullptr;
  std::vector<htmlimport_info*> contexts_;
};

TEST_F(Preamble, SizesAndHeadingFonts) {
  // An unusable size such as 0 or "abc" gives 10, and 7 and 17 move to 8 and 16. 266 also gives
  // 10, which is both the default and its low byte (266 - 256). The first entry of the font stack
  // stays at 10 whatever the base is.
  struct Row {
    const char* options;
    int base;
  } rows[] = {{"", 10}, {"BasePtSize=0", 10}, {"BasePtSize=7", 8}, {"BasePtSize=17", 16},
              {"BasePtSize=266", 10}, {"BasePtSize=abc", 10}, {"BasePtSize=12", 12}};
  for (const Row& row : rows) {
    Run r = Steps(row.options);
    EXPECT_EQ(r.import->base_point_size, row.base) << row.options;
    EXPECT_EQ(item_->default_font_size, row.base) << row.options;
    EXPECT_EQ(r.import->font_stack[0].size, 10) << row.options;
  }
  // SizeN is stored at index N - 1. 300 does not fit a byte and ends as 300 - 256 = 44; Size1 is
  // not named and keeps 8.
  Run sizes = Steps("Size3=300 Size7=9");
  EXPECT_EQ(sizes.import->size_table[2], 44);
  EXPECT_EQ(sizes.import->size_table[6], 9);
  EXPECT_EQ(sizes.import->size_table[0], 8);
  // Heading N is at index N - 1. An empty H2Fmt leaves that heading's default of 16, the unnamed
  // first heading keeps 20, and only the third, which has a real format, moves away from its
  // default.
  Run headings = Steps("H2Fmt= H3Fmt='+italic 30'");
  EXPECT_EQ(headings.import->heading_fonts[1], (FONTID{0, 1, 0, 16}));
  EXPECT_EQ(headings.import->heading_fonts[0], (FONTID{0, 1, 0, 20}));
  EXPECT_NE(headings.import->heading_fonts[2], (FONTID{0, 1, 0, 12}));
}

TEST_F(Preamble, PrefixResourceDatabaseAndFlags) {
  Run plain = Steps("");
  EXPECT_STREQ(plain.import->local_resource_prefix, "/images/");
  EXPECT_STREQ(plain.import->image_view, "$SVIV");
  EXPECT_STREQ(plain.import->replica_id_text, "");
  // An empty prefix still yields "/images/", but the option counts as given. That matters to the
  // editor step, which replaces the prefix only when the options do not name one.
  Run empty_prefix = Steps("LocalResourcePrefix=");
  EXPECT_STREQ(empty_prefix.import->local_resource_prefix, "/images/");
  EXPECT_TRUE(RunEditorStep(empty_prefix.import, "LocalResourcePrefix=", "CKEditor", false));
  EXPECT_STREQ(empty_prefix.import->local_resource_prefix, "/images/");  // present, so not replaced
  EXPECT_TRUE(RunEditorStep(plain.import, "", "FCKeditor", false));
  EXPECT_STREQ(plain.import->local_resource_prefix, "/FCKeditor/");
  EXPECT_EQ(plain.import->editor_mode, 1u);
  EXPECT_EQ(plain.import->option_flags & kImportFlagCkEditor, 0u);  // only the file front end sets it
  // "Yes" turns the editor mode on without being an editor's name, so no folder is derived from it
  // and the prefix stays.
  Run yes = Steps("");
  EXPECT_TRUE(RunEditorStep(yes.import, "", "Yes", true));
  EXPECT_STREQ(yes.import->local_resource_prefix, "/images/");
  EXPECT_EQ(yes.import->editor_mode, 1u);

  // The database has to exist before the steps run, since DBResource= opens it; the "/missing.nsf"
  // case below shows the other outcome.
  ASSERT_EQ(plat::nsf::DbCreate("res.nsf", "Resources"), plat::NOERROR);
  Run opened = Steps("DBResource=/res.nsf");
  EXPECT_EQ(opened.running, 0);
  // Without an ImageView= option the default view name is put behind the resource database's name;
  // the run with "pics" shows that a given view name is taken as it stands.
  EXPECT_STREQ(opened.import->image_view, "/res.nsf/$SVIV");
  EXPECT_STREQ(opened.import->resource_db_name, "/res.nsf");
  EXPECT_EQ(std::strlen(opened.import->replica_id_text), 26u);
  EXPECT_NE(opened.import->resource_db, item_->db_handle);
  Run view = Steps("DBResource=/res.nsf ImageView=pics");
  EXPECT_STREQ(view.import->image_view, "pics");
  // A failed open does not stop the steps: the status becomes nonzero, no resource name is
  // recorded, and the item's own database takes the resource database's place.
  Run failed = Steps("DBResource=/missing.nsf");
  EXPECT_NE(failed.running, 0);
  EXPECT_EQ(failed.import->resource_db_name, nullptr);
  EXPECT_EQ(failed.import->resource_db, item_->db_handle);
  EXPECT_EQ(std::strlen(failed.import->replica_id_text), 26u);  // names the item's database
  const std::string long_view = "ImageView=" + std::string(900, 'v');
  Run cut = Steps(long_view.c_str());
  EXPECT_EQ(std::strlen(cut.import->image_view), kImportImageViewMax);

  struct Flag {
    const char* options;
    std::uint32_t attach;
    std::uint32_t flags;
  } flags[] = {{"", 1, 0}, {"AutoAttachFiles=Yes", 1, 0}, {"AutoAttachFiles=No", 0, 0}, {"AutoAttachFiles=0", 0, 0},
               {"AutoAttachFiles=", 0, 0}, {"SupportRoundtrip=maybe", 1, 0}, {"SupportRoundtrip=Yes", 1, 2},
               {"PreserveImageNotes=yes SupportRoundtrip=no", 1, 4}};
  // These two readers work on a zeroed context without the other steps. Leaving AutoAttachFiles
  // out means on, while giving it without a value means off. The other two options each set their
  // own bit, 2 or 4, and "maybe" sets none.
  for (const Flag& f : flags) {
    htmlimport_info import{};
    ReadOptionFlagBits(&import, f.options);
    ReadAutoAttach(&import, f.options);
    EXPECT_EQ(import.auto_attach_files, f.attach) << f.options;
    EXPECT_EQ(import.option_flags, f.flags) << f.options;
  }
}

TEST(ImportOptions, EditorNamesBasePathsAndCopies) {
  // The case of the value matters: "Yes" is taken as the name itself, while "yes" falls back to
  // "CKEditor". With no option the text and file front ends still name an editor and the rich-text
  // one does not. For the file front end "No" and "NO" switch it off, but "maybe" does not.
  struct Row {
    ImportFrontEnd front_end;
    const char* options;
    const char* name;
  } rows[] = {
      {kFileFrontEnd, "", "CKEditor"},           {kFileFrontEnd, "Quorvel=No", ""},
      {kFileFrontEnd, "Quorvel=NO", ""},         {kFileFrontEnd, "Quorvel=maybe", "CKEditor"},
      {kTextFrontEnd, "", "CKEditor"},           {kTextFrontEnd, "SerivaneEditor=", "CKEditor"},
      {kTextFrontEnd, "SerivaneEditor=yes", "CKEditor"}, {kTextFrontEnd, "SerivaneEditor=Yes", "Yes"},
      {kTextFrontEnd, "SerivaneEditor=FCKeditor", "FCKeditor"}, {kRichTextFrontEnd, "", ""},
      {kRichTextFrontEnd, "SerivaneEditor=yes", "CKEditor"}, {kRichTextFrontEnd, "SerivaneEditor=Mine", "Mine"},
  };
  for (const Row& row : rows) EXPECT_EQ(ImportEditorName(row.front_end, row.options), row.name) << row.options;

  htmlimport_info import{};
  // The base path runs up to and including the last separator, slash or backslash, and is empty
  // when there is none. Each call replaces the result of the one before.
  SetFileBasePath(&import, "C:\\data\\page.htm");
  EXPECT_STREQ(import.base_path, "C:\\data\\");
  SetFileBasePath(&import, "/srv/www/page.htm");
  EXPECT_STREQ(import.base_path, "/srv/www/");
  SetFileBasePath(&import, "page.htm");
  EXPECT_STREQ(import.base_path, "");
  // The directory part is 3,001 characters with its slash, so the path must be cut to the limit.
  const std::string long_path = std::string(3000, 'd') + "/x.htm";
  SetFileBasePath(&import, long_path.c_str());
  EXPECT_EQ(std::strlen(import.base_path), kImportBasePathMax);

  AlterContext c{};
  // A foreign id is planted first, so the check for id 1 proves that the reset overwrites the
  // paragraph in effect and not just the two templates.
  c.pab_in_effect.pab_id = 9;
  ResetImportParagraphTemplates(&c);
  const std::uint8_t* images[] = {c.pab_template, c.pab_template_saved,
                                  reinterpret_cast<const std::uint8_t*>(&c.pab_in_effect)};
  for (const std::uint8_t* image : images) {
    // The images are compared as raw bytes, so each is copied into a real structure before its
    // fields are read; reading through a cast pointer could break alignment rules.
    _CDPABDEFEXT pab{};
    std::memcpy(&pab, image, sizeof pab);
    EXPECT_EQ(pab.signature, 0xFF82);
    EXPECT_EQ(pab.length, 82);
    EXPECT_EQ(pab.pab_id, 1);
    EXPECT_EQ(pab.left_margin, 1440);
    EXPECT_EQ(pab.first_line_left_margin, 1440);
    EXPECT_EQ(pab.tabs[0], 720);
    EXPECT_EQ(pab.flags, 0x0100);
    EXPECT_EQ(pab.flags2, 0x0494);
    EXPECT_EQ(pab.left_margin_offset, 1440);
    EXPECT_EQ(pab.first_line_offset, 1440);
    EXPECT_EQ(pab.right_margin_percent, 100);
  }

  // The option length alone decides. Up to 800 characters the fixed size is used, even where
  // length plus reserve is larger (800 + 1401 = 2201, result 2048). From 801 on it is length plus
  // reserve, even where that is smaller (801 + 201 = 1002, not 1024).
  EXPECT_EQ(ImportOptionCopySize(800, 201, 1024), 1024u);
  EXPECT_EQ(ImportOptionCopySize(801, 201, 1024), 1002u);
  EXPECT_EQ(ImportOptionCopySize(800, 1401, 2048), 2048u);
  EXPECT_EQ(ImportOptionCopySize(801, 1401, 2048), 2202u);
  LSXLsiSession session;
  import.session = &session;
  // One character past the limit, so the copy gets 801 + 1401 = 2202 bytes, and the seven
  // characters of " indent" go into the reserve. The session must be set before the copy is made
  // and must outlive its release.
  const std::string options(801, 'k');
  ASSERT_TRUE(MakeImportOptionCopy(&import, options.c_str(), 1401, 2048, " indent"));
  EXPECT_EQ(std::string(import.options), options + " indent");
  ReleaseImportOptionCopy(&import);
}

TEST(ImportStatus, OutOfMemoryIsNeverHidden) {
  htmlimport_info import{};
  // The first 263 must survive both a later success and a later different failure, and it then
  // overrides whatever result the tree conversion reports.
  SetImportStatus(&import, 263);
  SetImportStatus(&import, 0);  // a later converter succeeds
  SetImportStatus(&import, 14409);
  EXPECT_EQ(import.memory_failure, 263);
  EXPECT_EQ(MapTreeResult(&import, 1), 263);  // warnings or not
  EXPECT_EQ(MapTreeResult(&import, 0), 263);
  // With no memory failure recorded, 1 maps to success, 2 maps to 257, and a code such as 14409
  // passes through unchanged.
  htmlimport_info clean{};
  EXPECT_EQ(MapTreeResult(&clean, 1), 0);
  EXPECT_EQ(MapTreeResult(&clean, 2), 257);
  EXPECT_EQ(MapTreeResult(&clean, 14409), 14409);
}

// ---- the record capture ----

struct Capture {
  htmlimport_info import{};
  // Releasing in the destructor also covers a failed ASSERT, which leaves the test function early.
  ~Capture() { ReleaseImportRecords(&import); }
  // Follows the links from the first record, so the result is the order in the list and not the
  // order in which the records were appended.
  std::vector<std::uint16_t> Signatures() const {
    std::vector<std::uint16_t> out;
    for (const cdrecord_info* n = import.first_record; n; n = n->next) out.push_back(n->signature);
    return out;
  }
};

TEST(RecordCapture, Rows) {
  {
    Capture c;
    // Five bytes need a block of six. The recorded length stays 5, and the sixth byte must be
    // zero.
    const std::uint8_t odd[5] = {7, 5, 1, 2, 3};
    ASSERT_EQ(AppendImportRecord(odd, 7, 5, &c.import), 0);
    const cdrecord_info* n = c.import.current_record;
    EXPECT_EQ(n->record_length, 5u);
    // Node and data are one piece of the import's record arena, released with it: the node owns no
    // separate data block.
    EXPECT_TRUE(n->in_arena);
    EXPECT_EQ(n->flags & kRecordOwnsData, 0);
    EXPECT_EQ(n->data[4], 3);
    EXPECT_EQ(n->data[5], 0);  // the pad byte of the even block
  }
  {
    Capture c;
    for (std::uint16_t s : {1, 2, 3}) AppendImportRecord(nullptr, s, 2, &c.import);
    // With an insert point set, new records go behind it and it moves along with them. That is why
    // 10, 11 and 12 keep their order between 2 and 3, while last_record still names 3.
    c.import.insert_point = c.import.first_record->next;  // on record 2
    for (std::uint16_t s : {10, 11, 12}) AppendImportRecord(nullptr, s, 2, &c.import);
    EXPECT_EQ(c.Signatures(), (std::vector<std::uint16_t>{1, 2, 10, 11, 12, 3}));
    EXPECT_EQ(c.import.insert_point->signature, 12);
    EXPECT_EQ(c.import.last_record->signature, 3);
  }
  {
    Capture c;
    const std::uint8_t paragraph[2] = {129, 2};
    AppendImportRecord(paragraph, 129, 2, &c.import);
    AppendImportText("", 0, nullptr, &c.import);
    // The insert point rests on the empty text record, which the next text replaces instead of
    // following.
    c.import.insert_point = c.import.last_record;
    // A text header whose own length says 8. The append copies its font bytes but rewrites the
    // length to header plus text, 8 + 2 = 10.
    const std::uint8_t header[8] = {0x85, 0xFF, 8, 0, 4, 1, 2, 12};
    ASSERT_EQ(AppendImportText("hi", 2, header, &c.import), 0);
    EXPECT_EQ(c.Signatures(), (std::vector<std::uint16_t>{129, 0xFF85}));  // the empty record gave way
    const cdrecord_info* t = c.import.last_record;
    EXPECT_EQ(t->record_length, 10u);
    EXPECT_EQ(plat::LoadU16(t->data + 2), 10);
    EXPECT_EQ(t->data[4], 4);  // the header's font
    EXPECT_EQ(t->data[7], 12);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->data + 8), 2), "hi");
    // Each text append counts its characters plus 20: 0 + 20 for the empty text and 2 + 20 for
    // "hi". The empty record's share stays in the sum although the record itself is gone.
    EXPECT_EQ(c.import.paragraph_text_bytes, 20u + 22u);
  }
  {
    Capture c;
    // With no header passed, the text record takes its size byte from the base point size, and the
    // direction flag selects the right-to-left signature.
    c.import.right_to_left = 1;
    c.import.base_point_size = 11;
    AppendImportText("r", 1, nullptr, &c.import);
    EXPECT_EQ(c.import.last_record->signature, kSigImportTextRtl);
    EXPECT_EQ(c.import.last_record->data[4], 1);
    EXPECT_EQ(c.import.last_record->data[7], 11);
    // The end record is six bytes long and names, at offset 4, the signature of the record it
    // closes.
    AppendImportBegin(0xFFAD, 1, &c.import);
    AppendImportEnd(0xFFAD, 1, &c.import);
    const cdrecord_info* end = c.import.last_record;
    EXPECT_EQ(end->signature, kSigImportEnd);
    EXPECT_EQ(end->record_length, 6u);
    EXPECT_EQ(plat::LoadU16(end->data + 4), 0xFFAD);
  }
}

}  // namespace
