// The page generator and the rendering entry points over real notes: the prolog by output type and options,
// escaped document and option values, the epilogue, the kept context, caller files, MIME part files and
// the EPUB entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "collection/colli.h"
#include "richtext/records/cdrecord.h"
#include "platform/nsf/item.h"
#include "render/page_fixture.h"
#include "render/rendercontext.h"
#include "session/zipstor.h"
#include "support/nsf_tool.h"

namespace {

using qvtest::CdRecords;
using rendertest::PageTest;

// The two literals join into one string with a single space between the identifiers. The prolog
// rows compare it byte for byte, so a changed space or quote here fails each XHTML row that
// expects a doctype.
constexpr char kXhtmlDoctype[] =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">";
constexpr char kHtmlDoctype[] = "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">";
// HTML 4.01 pages declare their charset, UTF-8 unless the options name another.
const std::string kUtf8Meta = "<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\" >";

// Gives a body of one text record and no paragraph record. With the font options turned off, a
// fragment of the default body is exactly "x", which lets tests compare whole pages.
CdRecords OneLine(const char* text = "x") {
  CdRecords r;
  r.Text(text);
  return r;
}

// The part of the page before the body.
std::string Head(const std::string& page) { return page.substr(0, page.find("<body")); }

// Cuts out the generator comment, whose date changes from day to day, so that heads can be
// compared with fixed strings. A page without that comment comes back unchanged.
std::string CommentFree(std::string page) {
  const std::size_t a = page.find("<!-- Zalto");
  // The count runs from the comment's start past its "-->": with the start at 10 and "-->" found
  // at 50, 50 + 3 - 10 = 43 characters go.
  if (a != std::string::npos) page.erase(a, page.find("-->", a) + 3 - a);
  return page;
}

// One row of the prolog table. The name only labels failures, and the items are stored as text
// items beside the body, where the language, title and subject rows need them.
struct PrologCase {
  const char* name;
  const char* type;
  const char* options;
  std::vector<std::pair<std::string, std::string>> items;
  std::string expected_head;  // the head without the generator comment
};

// Each row is stored as a new note, rendered with its own type and options, and compared over the
// whole head, so an extra or misplaced tag fails as well as a missing one.
TEST_F(PageTest, PrologTable) {
  // The rows also fix what overrides what: the Title item or option fills the title, Subject does
  // so when there is no Title, and a given HeadTag replaces the generated head, charset meta
  // included.
  const PrologCase cases[] = {
      {"HTML without Charset=", "HTML", "", {}, std::string(kHtmlDoctype) + "<html lang=\"en\"><head><title></title>" + kUtf8Meta + "</head>"},
      {"XHTML with a charset", "XHTML 1.0", "Charset=iso-8859-1", {},
       "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>" + std::string(kXhtmlDoctype) +
           "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\"><head><title></title><meta "
           "http-equiv=\"content-type\" content=\"text/html; charset=iso-8859-1\" /></head>"},
      {"XHTML with UTF-8 has no declaration", "XHTML", "Charset=UTF-8", {},
       std::string(kXhtmlDoctype) +
           "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\"><head><title></title><meta "
           "http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\" /></head>"},
      {"language item, title item escaped", "HTML", "", {{"$LANGUAGE", "fr"}, {"Title", "A & <B>"}},
       std::string(kHtmlDoctype) + "<html lang=\"fr\"><head><title>A &amp; &lt;B&gt;</title>" + kUtf8Meta + "</head>"},
      {"subject when no title", "HTML", "", {{"Subject", "Re: x"}},
       std::string(kHtmlDoctype) + "<html lang=\"en\"><head><title>Re: x</title>" + kUtf8Meta + "</head>"},
      {"option values escaped in attributes", "HTML", "LanguageAbbrev='d\"e' BaseHREF='http://h/?a=1&b=\"2\"' Title=T",
       {},
       std::string(kHtmlDoctype) + "<html lang=\"d&quot;e\"><head><title>T</title><base "
                                   "href=\"http://h/?a=1&amp;b=&quot;2&quot;\">" + kUtf8Meta + "</head>"},
      {"head tag loses its end", "HTML", "HeadTag='<head><title>own</title></head>'", {},
       std::string(kHtmlDoctype) + "<html lang=\"en\"><head><title>own</title>"},
      {"fragment writes no prolog, no frame", "XHTML 1.0",
       "Generation=Fragment ForceFontSize=No ForceFontFace=No ForceFontColor=No", {}, "x"},
      {"sparse", "HTML", "Generation=Sparse", {}, "<html><head><title></title>" + kUtf8Meta + "</head>"},
      {"preface, doctype and opening tag given", "HTML", "Preface=<!--p--> Doctype=<!--d--> OpeningTag=<html>", {},
       "<!--p--><!--d--><html><head><title></title>" + kUtf8Meta + "</head>"},
  };
  for (const PrologCase& c : cases) {
    ASSERT_TRUE(Load(OneLine(), c.items)) << c.name;
    const std::string page = Render(c.type, c.options);
    // Head cuts at "<body", and when there is none it returns the whole page. That is why the
    // fragment row can expect the bare text "x" here.
    EXPECT_EQ(CommentFree(Head(page)), c.expected_head) << c.name << "\n" << page;
  }
}

TEST_F(PageTest, GeneratorCommentAndAbstract) {
  ASSERT_TRUE(Load(OneLine()));
  std::string page = Render("HTML", "");
  const std::size_t at = page.find("<!-- Zalto Exports Version 5.73, ");
  ASSERT_NE(at, std::string::npos) << page;
  // The searched prefix is 33 characters long and the date takes 10, so the four characters at
  // offset 43 must be the comment's end.
  EXPECT_EQ(page.substr(at + 33 + 10, 4), " -->");  // mm/dd/yyyy
  // Asks for a chunk by another name than the loaded "Everything", and the abstract must carry the
  // requested name. The text returned belongs to the session's pool, so it is copied and then
  // freed there.
  char* text = chunk_->GenerateHTML("Graphic 1", "HTML", "", 0);
  ASSERT_NE(text, nullptr);
  page = text;
  PoolFree(session_.get(), __LINE__, "test", text);
  EXPECT_NE(page.find("<meta name=\"ABSTRACT\" content=\"Rendering of chunk 'Graphic 1'\">"), std::string::npos)
      << page;
}

// The page generator run on a context of the test's own, to read what it leaves in the context.
TEST_F(PageTest, WikiPrefixEscapesTheFormName) {
  ASSERT_TRUE(Load(OneLine(), {{"Form", "My \"Form\" & <x>"}}));
  // Runs the generator on a context made here and hung on the chunk's state, then asks that
  // context for the prefix. Each call builds and drops its own context, so the options of one call
  // cannot reach the next.
  const auto prefix = [this](const char* options) {
    RenderContext* c = NewRenderContext(session_.get());
    chunk_->state->render_context = c;
    chunk_->GenerateXML(0, 0, "", "HTML", options, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr);
    const char* made = WikiLinkPrefix(c);
    // The prefix is copied before the context is taken down, because the pointer may not outlive
    // it.
    std::string text = made ? made : "<none>";
    // The order matters: the output buffer is freed first, then detached so the context no longer
    // points at freed memory, and only then is the context deleted. The chunk's pointer is cleared
    // last, or it would dangle into the next call.
    PoolFree(session_.get(), __LINE__, "test", c->output_buffer);
    SetRenderBuffer(c, nullptr, 0);
    DeleteRenderContext(session_.get(), c);
    chunk_->state->render_context = nullptr;
    return text;
  };
  // The form name is encoded for a link inside an attribute: spaces become "+", and quotes, "&"
  // and "<" become entities, so `My "Form"` turns into `My+&quot;Form&quot;`.
  EXPECT_EQ(prefix(""), "/page.nsf/ResolveWikiLink?OpenAgent&amp;Form=My+&quot;Form&quot;+&amp;+&lt;x&gt;&amp;WikiText=");
  // The Form option wins over the note's Form item, and its backslash comes out as a slash: F\G
  // gives F/G.
  EXPECT_EQ(prefix("UseJavaScript=Yes Form=F\\G"), "/page.nsf/F/G?OpenForm");
  // A given ResolveWiki value is the whole prefix; neither the database path nor the form name is
  // added.
  EXPECT_EQ(prefix("ResolveWiki=/w?"), "/w?");
}

TEST_F(PageTest, EpilogueClosersAndPostscript) {
  ASSERT_TRUE(Load(OneLine()));
  // Turns off the font wrapping, which would otherwise put a span around the text and hide the
  // closers compared below.
  const std::string plain = " ForceFontSize=No ForceFontFace=No ForceFontColor=No";
  // The postscript comes after the closing tag of the AjaxID division, so it stands outside that
  // element.
  EXPECT_EQ(Render("HTML", "Generation=Fragment AjaxID=box Postscript=<!--end-->" + plain), "<div id='box'>x</div><!--end-->");
  EXPECT_EQ(Render("HTML", "Generation=Fragment AjaxID='a b'" + plain), "x");  // an unsafe id gets no closer
  // Capsule adds a closing tag only; the matching opening tag is not part of this page.
  EXPECT_EQ(Render("HTML", "Generation=Fragment Capsule=1:2" + plain), "x</div>");
}

TEST_F(PageTest, KeptContextIsReusedAndReleased) {
  ASSERT_TRUE(Load(OneLine()));
  // CacheContext=Yes leaves the context in the session's globals after the rendering. The next
  // call does not repeat the option and must still pick up the same context, with the title, type
  // and extension of its own options.
  std::string page = Render("HTML", "CacheContext=Yes Title=One Extension=");
  RenderContext* kept = session_->globals->cached_render_context;
  ASSERT_NE(kept, nullptr);
  EXPECT_NE(page.find("<title>One</title>"), std::string::npos);
  EXPECT_STREQ(kept->Extension, "none");  // present but empty
  page = Render("XHTML 1.0", "Title=Two Extension=.htm");
  EXPECT_EQ(session_->globals->cached_render_context, kept);
  EXPECT_NE(page.find("<title>Two</title>"), std::string::npos);  // new options parsed
  EXPECT_NE(page.find(kXhtmlDoctype), std::string::npos);
  EXPECT_STREQ(kept->Extension, ".htm");
  // This clears the session's pointer to the context, so `kept` must not be read from here on.
  session_->CleanupXMLProperties(nullptr);
  EXPECT_EQ(session_->globals->cached_render_context, nullptr);
  page = Render("HTML", "Title=Three");
  EXPECT_EQ(session_->globals->cached_render_context, nullptr);  // not asked to keep it
}

// A kept context carries state from one rendering to the next, so a flag set by one call's ICS
// option could leak into later pages. The flags are noted before and compared after an ICS
// rendering.
TEST_F(PageTest, IcsOnAKeptContextLastsOneRendering) {
  ASSERT_TRUE(Load(OneLine("line")));
  Render("HTML", "CacheContext=Yes");
  RenderContext* kept = session_->globals->cached_render_context;
  ASSERT_NE(kept, nullptr);
  const std::uint32_t before = kept->OutputKindFlags;
  EXPECT_EQ(before & kKindIcs, 0u);
  std::vector<char> plain(kRenderBufferSize), ics(kRenderBufferSize);
  // The length goes in as the buffer's capacity and comes back as the page's length, so each call
  // needs its own variable set to the full size.
  std::uint32_t plain_length = static_cast<std::uint32_t>(plain.size());
  std::uint32_t ics_length = static_cast<std::uint32_t>(ics.size());
  char name[256];
  chunk_->GenerateHTMLToMime(0, 0, "HTML", "", 0, plain.data(), &plain_length, 0, name, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  chunk_->GenerateHTMLToMime(0, 0, "HTML", "ICS=Yes", 0, ics.data(), &ics_length, 0, name, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  // Proves that the ICS option took effect; without this, the unchanged flags below would also
  // pass if the option were ignored.
  EXPECT_NE(std::string(plain.data(), plain_length), std::string(ics.data(), ics_length));
  EXPECT_EQ(kept->OutputKindFlags, before);
  session_->CleanupXMLProperties(nullptr);
}

TEST_F(PageTest, CallerFileGetsThePageAndTheResultIsWhatStayedBehind) {
  ASSERT_TRUE(Load(OneLine("to file")));
  const std::string path = ini_.File("page.html");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  char* text = chunk_->GenerateHTML("", "HTML", "", 0, nullptr, file, nullptr, nullptr, nullptr);
  EXPECT_EQ(text, nullptr);
  // Writes a second page to the same open file, after the first. Its postscript is not flushed
  // with the page and comes back as the result, where the first call had nothing left and returned
  // null.
  text = chunk_->GenerateHTML("", "HTML", "Postscript=<!--ps-->", 0, nullptr, file, nullptr, nullptr, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "<!--ps-->");
  PoolFree(session_.get(), __LINE__, "test", text);
  // Closing flushes the stream's buffer; reading the path before that could miss the end of the
  // page.
  std::fclose(file);
  const std::string written = qvtest::Slurp(path);
  EXPECT_NE(written.find("to file</span></body></html>"), std::string::npos) << written;
}

TEST_F(PageTest, MimePartFileIsAttachedAndDeleted) {
  CdRecords big;
  // Twelve texts of 900 characters give 10800 in all, enough for the page to be flushed to a part
  // file instead of staying in the buffer.
  for (int i = 0; i < 12; ++i) big.Text(std::string(900, 'm')).Paragraph();
  ASSERT_TRUE(Load(big));
  auto* collection = new NuvexCollection(session_.get());  // the session deletes it
  std::vector<char> buffer(kRenderBufferSize);
  std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
  char name[256] = "junk";
  std::uint32_t counters[4] = {};
  std::uint32_t fifth = 0;
  chunk_->GenerateHTMLToMime(0, 1, "HTML", "", 0, buffer.data(), &length, 7, name, nullptr, nullptr, collection,
                             nullptr, nullptr, counters, &fifth, nullptr, nullptr, 0);
  EXPECT_EQ(chunk_->last_notes_status, 0);
  // The 7 passed in the call appears in the part file's name. The name has no folder, so the next
  // check looks for it under the temporary directory, where it must be gone once attached.
  ASSERT_EQ(std::string(name).rfind("MP7_", 0), 0u) << name;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() / name));
  plat::nsf::ItemRef ref;
  EXPECT_EQ(plat::nsf::ItemFind(note_, "$FILE", &ref), plat::NOERROR);

  // A short page is never flushed: no part file, the page is in the caller's buffer.
  ASSERT_TRUE(Load(OneLine("short")));
  // The previous call used the length as output, so it is set back to the capacity before the
  // buffer is used again.
  length = static_cast<std::uint32_t>(buffer.size());
  // Fills the name with junk, so that an empty name afterwards can only have been written by the
  // call.
  std::memset(name, 'j', 8);
  chunk_->GenerateHTMLToMime(0, 1, "HTML", "", 0, buffer.data(), &length, 8, name, nullptr, nullptr, collection,
                             nullptr, nullptr, counters, &fifth, nullptr, nullptr, 0);
  EXPECT_EQ(name[0], '\0');
  EXPECT_NE(std::string(buffer.data(), length).find("short"), std::string::npos);
}

TEST_F(PageTest, EpubEntryPassesUnzipAndXmllint) {
  CdRecords r;
  // The ampersand, the rule and the anchor each need correct XHTML output, which gives the
  // well-formedness check at the end something to catch.
  r.Text("chapter & verse").Paragraph().Rule(0, 7200, 30).Anchor("a1");
  ASSERT_TRUE(Load(r));
  zipstorage archive(session_.get());
  ASSERT_EQ(OpenZipForWrite(&archive, 0, nullptr), 0);
  // The page goes into the archive entry named here, so success is an empty string, not null. The
  // archive must be closed before it is written to a file and unpacked.
  const char* result = chunk_->GenerateHTMLToEPub(&archive, "OEBPS/c1.xhtml", "Title=Chapter", 0, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result, "");
  ASSERT_EQ(CloseZipWriter(&archive), 0);
  const std::string path = ini_.File("book.zip");
  ASSERT_EQ(WriteZipToFile(&archive, path.c_str()), 0);
  EXPECT_EQ(std::system(("unzip -tq '" + path + "' >/dev/null").c_str()), 0);
  const std::string page_file = ini_.File("c1.xhtml");
  ASSERT_EQ(std::system(("unzip -p '" + path + "' OEBPS/c1.xhtml >'" + page_file + "'").c_str()), 0);
  const std::string page = qvtest::Slurp(page_file);
  // Unlike the XHTML pages of the prolog table, an EPUB page declares its encoding even for UTF-8,
  // ends that line with CR LF and has no doctype.
  EXPECT_EQ(page.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<html xmlns=\"http://www.w3.org/1999/xhtml\">",
                       0),
            0u)
      << page;
  EXPECT_EQ(page.find("<!DOCTYPE"), std::string::npos);
  EXPECT_EQ(std::system(("xmllint --noout --nonet '" + page_file + "'").c_str()), 0) << page;
}

TEST_F(PageTest, DesignInPlaceReturnsTheEngineStatus) {
  ASSERT_TRUE(Load(OneLine("design caf\x82")));  // LMBCS: "café"
  EXPECT_EQ(chunk_->GenerateHTMLForDesignInPlace("DesignToHTML=Yes", 0), 0);
  // The page went back into the item as passthru HTML in place of the chunk's records: it is the item's
  // stored body now.
  ASSERT_EQ(item_->state->output_body, nullptr);
  // The old records are dropped and the item is loaded again, so the checks below read what was
  // stored and not what was in memory before the call.
  item_->FreeLoadedBody();
  item_->state->loaded_body = LoadItemRecords(item_, 1, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(item_->state->loaded_body, nullptr);
  bool html_begin = false;
  std::string text;
  // Text is gathered over all matching records, so the phrase is found even when it is split
  // between two of them.
  for (cdrecord_info* r = item_->state->loaded_body->first_record; r; r = r->next) {
    html_begin = html_begin || r->signature == 0xFFCC;
    // The text starts 8 bytes into the data, so a record of length 20 gives 12 characters. The
    // length test keeps the subtraction from going below zero on shorter records.
    if (r->signature == 0xFF85 && r->record_length > 8) text.append(reinterpret_cast<const char*>(r->data) + 8, r->record_length - 8);
  }
  EXPECT_TRUE(html_begin);
  // The page's text goes back in LMBCS, as rich text holds it (the e acute as its entity).
  EXPECT_NE(text.find("design caf&eacute;"), std::string::npos) << text;
  // A chunk whose item lost its body state reports the failure instead of 0.
  NuvexRTChunk orphan(session_.get(), nullptr);
  EXPECT_NE(orphan.GenerateHTMLForDesignInPlace("", 0), 0);
}

}  // namespace
