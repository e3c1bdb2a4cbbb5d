// The thread map: the entry window, links, indents, marker and table-of-contents link over small thread
// lists, and the map on pages of a real collection (a response thread stored with the nsf tool, filled
// from a view by its root's note id, titled from the documents) checked by xmllint, tidy and python's
// html.parser.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "collection/colli.h"
#include "collection/threadlist.h"
#include "page_fixture.h"
#include "platform/nsf/database.h"
#include "platform/nsf/note.h"
#include "render/optionbits.h"
#include "render/rendercontext.h"
#include "render/threadmap.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "support/cdrecords.h"
#include "support/nsf_tool.h"

namespace {

using rendertest::PageTest;

// A thread list built by hand: (level, title, document) per entry; entry i has the universal id whose
// four words are i + 1, 0x100, 0x200, 0x300.
class ThreadList {
 public:
  struct Row {
    std::uint16_t level;
    std::string title;
    bool document = true;
  };
  explicit ThreadList(const std::vector<Row>& rows) {
    thread_list_entry** tail = &head_;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto* e = new thread_list_entry();
      std::snprintf(e->title, sizeof e->title, "%s", rows[i].title.c_str());
      e->flags = rows[i].document ? kThreadEntryDocument : 0;
      e->unid[0] = static_cast<std::uint32_t>(i + 1);
      e->unid[1] = 0x100;
      e->unid[2] = 0x200;
      e->unid[3] = 0x300;
      e->level = rows[i].level;
      *tail = e;
      tail = &e->next;
    }
  }
  ~ThreadList() { FreeThreadList(head_); }
  const thread_list_entry* head() const { return head_; }
  // The first 16 bytes of an originator id naming entry i (from 0).
  static std::vector<std::uint8_t> Id(std::size_t i) {
    const std::uint32_t words[4] = {static_cast<std::uint32_t>(i + 1), 0x100, 0x200, 0x300};
    std::vector<std::uint8_t> id(16);
    std::memcpy(id.data(), words, 16);
    return id;
  }
  // The link text of entry i as the map writes it.
  static std::string Hex(std::size_t i) {
    char text[40];
    std::snprintf(text, sizeof text, "00000100%08X0000030000000200", static_cast<unsigned>(i + 1));
    return text;
  }

 private:
  thread_list_entry* head_ = nullptr;
};

// The link targets of a map, in order.
std::vector<std::string> Hrefs(const std::string& map) {
  std::vector<std::string> out;
  for (std::size_t at = map.find("href=\""); at != std::string::npos; at = map.find("href=\"", at + 1)) {
    const std::size_t end = map.find('"', at + 6);
    out.push_back(map.substr(at + 6, end - at - 6));
  }
  return out;
}

class ThreadMapWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    c_ = NewRenderContext(&session_);
    ASSERT_NE(c_, nullptr);
    c_->OutputFormat = 4;
    std::snprintf(c_->Extension, sizeof c_->Extension, "%s", ".html");
  }
  void TearDown() override { DeleteRenderContext(&session_, c_); }
  std::string Map(const ThreadList& list, std::size_t document, int limit) {
    const std::vector<std::uint8_t> id = ThreadList::Id(document);
    return ThreadMapText(c_, list.head(), id.data(), limit);
  }

  LSXLsiSession session_;
  RenderContext* c_ = nullptr;
};

TEST(ThreadMapLimit, ValuesOfThreadmap) {
  const struct {
    const char* value;
    int limit;
  } cases[] = {{"2", 3}, {"0", 15}, {"Full", 100}, {"fULL", 100}, {"", 15}, {"many", 15}, {"7", 7},
               {"30", 30}, {"31", 30}, {"-4", 3}};
  for (const auto& c : cases) EXPECT_EQ(ThreadMapEntryLimit(c.value), c.limit) << c.value;
}

TEST_F(ThreadMapWindow, EntryWindowAroundTheDocument) {
  // A thread of forty entries (its first at level 0, the replies at levels 1 to 3), then a second thread.
  std::vector<ThreadList::Row> rows = {{0, "first"}};
  for (int i = 1; i < 40; ++i) rows.push_back({static_cast<std::uint16_t>(1 + i % 3), "reply " + std::to_string(i)});
  rows.push_back({0, "next thread"});
  const ThreadList list(rows);
  const auto hrefs_of = [](std::size_t from, std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < from + count; ++i) out.push_back(ThreadList::Hex(i) + ".html");
    return out;
  };
  const struct {
    const char* name;
    std::size_t document;
    int limit;
    std::vector<std::string> hrefs;
    bool marked;
  } cases[] = {
      // Position 20 with 15: the window starts 7 entries after the thread's first entry.
      {"position 20 of 15", 19, 15, hrefs_of(7, 15), true},
      {"near the start", 3, 15, hrefs_of(0, 15), true},
      // The window starts half the limit after the thread's first entry, wherever the document lies.
      {"limit 3", 19, 3, hrefs_of(1, 3), false},
      {"deep document, limit 15", 38, 15, hrefs_of(7, 15), false},
      // The window never passes the thread's end.
      {"full thread", 39, 100, hrefs_of(0, 40), true},
      {"limit 30 at the thread's end", 35, 30, hrefs_of(15, 25), true},
  };
  constexpr std::string_view kEnd = "</span><hr style='width:100%' /><br /></div>";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string map = Map(list, c.document, c.limit);
    EXPECT_EQ(Hrefs(map), c.hrefs);
    const std::string marked = ThreadList::Hex(c.document) + ".html\">" + rows[c.document].title + "&nbsp;&lt;&lt;&lt;</a>";
    EXPECT_EQ(map.find(marked) != std::string::npos, c.marked) << map;
    EXPECT_EQ(map.find("&lt;&lt;&lt;"), map.rfind("&lt;&lt;&lt;")) << "at most one marker";
    EXPECT_TRUE(map.size() > kEnd.size() && map.substr(map.size() - kEnd.size()) == kEnd) << map;
  }
}

TEST_F(ThreadMapWindow, OpeningLinksIndentsAndTitles) {
  const ThreadList list({{0, "Root"}, {1, "", true}, {2, "category", false}, {1, "a<b>&amp;c\"d"}, {0, "Other"}});
  std::string map = Map(list, 1, 15);
  EXPECT_EQ(map.rfind("<div><br /><hr style='width:100%' /><span style='font-size: 100%; font-family: sans-serif;'>",
                      0),
            0u)
      << map;
  // Levels as indents; a document without a title and a category row read "No Title"; the title keeps
  // its character reference and escapes the rest.
  const std::string expected_body =
      "<a href=\"" + ThreadList::Hex(0) + ".html\">Root</a><br />"
      "&nbsp;&nbsp;&nbsp;<a href=\"" + ThreadList::Hex(1) + ".html\">No Title&nbsp;&lt;&lt;&lt;</a><br />"
      "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;<a href=\"" + ThreadList::Hex(2) + ".html\">No Title</a><br />"
      "&nbsp;&nbsp;&nbsp;<a href=\"" + ThreadList::Hex(3) + ".html\">a&lt;b&gt;&amp;c&quot;d</a><br />"
      "</span>";
  EXPECT_NE(map.find("sans-serif;'>" + expected_body), std::string::npos) << map;

  // Numeric entities, a prefix and an extension, and the table-of-contents link.
  c_->OptionFlags3 |= 0x800;
  c_->IncludeTOC = 1;
  c_->CollectionPrefix = const_cast<char*>("docs/");
  std::snprintf(c_->Extension, sizeof c_->Extension, "%s", ".htm");
  map = Map(list, 3, 15);
  c_->CollectionPrefix = nullptr;
  EXPECT_NE(map.find("<a href=\"docs.htm\"><img src=\"icons/tocicon.gif\" height=\"16\" width=\"16\" "
                     "alt=\"Table of Contents\" style=\"border:none;\" />Table of Contents</a><br /><br />"),
            std::string::npos)
      << map;
  EXPECT_NE(map.find("&#160;&#160;&#160;<a href=\"docs/" + ThreadList::Hex(3) + ".htm\">a&lt;b&gt;&amp;c&quot;d&#160;&lt;&lt;&lt;</a>"),
            std::string::npos)
      << map;
  EXPECT_EQ(map.find("&nbsp;"), std::string::npos);
  // Without a prefix the table of contents is "toc" and the extension; a MIME part names the icon by cid.
  c_->MimeMode = 1;
  map = Map(list, 0, 15);
  EXPECT_NE(map.find("<a href=\"toc.htm\"><img src=\"cid:_a_tocicon\""), std::string::npos) << map;
}

// In a collection export the map names the files the export writes: the output name, '_' and the UNID
// beside the output, the UNID alone in the output's subdirectory; its contents link is the output itself.
TEST_F(ThreadMapWindow, InACollectionExportTheLinksNameTheWrittenFiles) {
  const ThreadList list({{0, "Root"}, {1, "Reply"}});
  NuvexCollection collection(&session_);
  const struct {
    const char* options;
    std::string entry;     // the href of the first entry
    std::string contents;  // the href of the contents link
  } cases[] = {
      {"CollectionPrefix='report'", "report_" + ThreadList::Hex(0) + ".html", "report.html"},
      {"CollectionPrefix='report' UseSubdirectory='Yes'", ThreadList::Hex(0) + ".html", "../report.html"},
  };
  for (const auto& k : cases) {
    const std::string options = k.options;
    session_.PreprocessXMLProperties(c_, 0, 0, "XHTML", options.c_str(), static_cast<std::uint16_t>(options.size()), 0,
                                     nullptr);
    c_->collection = &collection;
    c_->IncludeTOC = 1;
    std::snprintf(c_->Extension, sizeof c_->Extension, "%s", ".html");
    const std::string map = Map(list, 1, 15);
    c_->collection = nullptr;
    EXPECT_NE(map.find("<a href=\"" + k.entry + "\">Root</a>"), std::string::npos) << k.options << "\n" << map;
    EXPECT_NE(map.find("<a href=\"" + k.contents + "\"><img"), std::string::npos) << k.options << "\n" << map;
  }
}

// The item's default face opens the map as a CSS family list ahead of the generic family: a plain name
// bare, any other quoted (its quotes as references inside the single-quoted attribute), a symbol face
// replaced by the symbol font list, and no face at all leaves the generic family alone.
TEST_F(ThreadMapWindow, FaceIsAFamilyListTheStyleKeeps) {
  auto* item = new NuvexRTItem(&session_);  // the session deletes it
  c_->item = item;
  std::snprintf(c_->SymbolFont, sizeof c_->SymbolFont, "%s", "Arial Unicode MS,serif");
  const struct {
    const char* face;  // nullptr: the item has no face of the default id
    std::uint32_t options6;
    const char* family;
  } cases[] = {
      {nullptr, 0, "font-family: sans-serif;'>"},
      {"", 0, "font-family: sans-serif;'>"},
      {"Verdana", 0, "font-family: Verdana, sans-serif;'>"},
      {"Gill Sans MT", 0, "font-family: Gill Sans MT, sans-serif;'>"},
      {"O'Neil Bold", 0, "font-family: &#39;O\\27 Neil Bold&#39;, sans-serif;'>"},
      {"Wingdings", kOF6ReplaceWingdings, "font-family: Arial Unicode MS, serif, sans-serif;'>"},
      {"Wingdings", 0, "font-family: Wingdings, sans-serif;'>"},
  };
  const ThreadList list({{0, "Root"}});
  for (const auto& k : cases) {
    SCOPED_TRACE(k.face ? k.face : "(no face)");
    item->state->face_count = 0;
    if (k.face) {
      item->state->faces[0] = rtitem_face_info{};
      item->state->faces[0].face_id = item->default_font_face;
      std::snprintf(item->state->faces[0].name, sizeof item->state->faces[0].name, "%s", k.face);
      item->state->face_count = 1;
    }
    c_->OptionFlags6 = k.options6;
    const std::string map = Map(list, 0, 15);
    EXPECT_NE(map.find(std::string("<span style='font-size: 100%; ") + k.family), std::string::npos) << map;
  }
  c_->item = nullptr;
}

TEST_F(ThreadMapWindow, DocumentNotInTheList) {
  const ThreadList list({{0, "Root"}, {1, "Reply"}});
  const std::vector<std::uint8_t> elsewhere(16, 0x77);
  c_->IncludeTOC = 1;
  EXPECT_EQ(ThreadMapText(c_, list.head(), elsewhere.data(), 15),
            "<div><br /><hr style='width:100%' /><span style='font-size: 100%; font-family: sans-serif;'></span></div>");
  EXPECT_EQ(ThreadMapText(c_, nullptr, elsewhere.data(), 15),
            "<div><br /><hr style='width:100%' /><span style='font-size: 100%; font-family: sans-serif;'></span></div>");
}

TEST_F(ThreadMapWindow, HostilePrefixAndExtensionStayInTheirAttribute) {
  const ThreadList list({{0, "Root"}});
  c_->IncludeTOC = 1;
  c_->CollectionPrefix = const_cast<char*>("x\" onclick=\"alert(1)/");
  std::snprintf(c_->Extension, sizeof c_->Extension, "%s", ".h\"><script>");
  const std::string map = Map(list, 0, 15);
  c_->CollectionPrefix = nullptr;
  EXPECT_EQ(map.find("<script"), std::string::npos) << map;
  EXPECT_EQ(map.find("\" onclick"), std::string::npos) << map;
  EXPECT_NE(map.find("x&quot; onclick=&quot;alert(1)/" + ThreadList::Hex(0) + ".h&quot;&gt;&lt;script&gt;"),
            std::string::npos)
      << map;
}

// ---- the map on pages of a real collection ----

std::string Base64(const std::vector<std::uint8_t>& data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::uint32_t n = (data[i] << 16) | (i + 1 < data.size() ? data[i + 1] << 8 : 0) |
                            (i + 2 < data.size() ? data[i + 2] : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

std::string g_event_text;
std::uint16_t CollectText(NuvexCollection*, const char* text, std::uint16_t length) {
  g_event_text.append(text, length);
  return 0;
}

class ThreadMapPages : public PageTest {
 protected:
  // Stores a document through the nsf tool: its subject and a one-paragraph body; its universal id.
  std::string Put(const std::string& subject, const std::string& parent = "") {
    qvtest::CdRecords body;
    body.Text("Body of the document").Paragraph();
    std::string json = "{\"Form\": \"Memo\", \"Subject\": \"" + subject + "\", \"Body\": {\"@cd\": \"" +
                       Base64(body.bytes()) + "\"}}";
    const qvtest::ToolResult r = qvtest::RunNsf(ini_, "put threads.nsf" + (parent.empty() ? "" : " --parent " + parent), json);
    EXPECT_EQ(r.rc, 0) << r.err;
    return r.out.substr(0, 32);
  }
  void MakeThreads() {
    ASSERT_EQ(qvtest::RunNsf(ini_, "create threads.nsf --title Threads").rc, 0);
    // JSON escapes of a title that tries to open elements and end the link's attribute.
    root_ = Put("<img src=x onerror=alert(1)> \\\"q\\\" & 'a'");
    child_ = Put("Re: </a><script>alert(2)</script>", root_);
    grandchild_ = Put("Re: Re: <b>deep</b>", child_);
    other_ = Put("Other thread");
    const qvtest::ToolResult view = qvtest::RunNsf(
        ini_, "view create threads.nsf",
        R"({"name": "Threads", "selection": "SELECT Form = \"Memo\"", "columns": [{"title": "Subject", "item": "Subject", "sort": "ascending"}]})");
    ASSERT_EQ(view.rc, 0) << view.err;
    ASSERT_EQ(plat::nsf::DbOpen("threads.nsf", &threads_), plat::NOERROR);
  }
  void TearDown() override {
    for (auto note : notes_) plat::nsf::NoteClose(note);
    if (threads_) plat::nsf::DbClose(threads_);
    PageTest::TearDown();
  }
  plat::nsf::NOTEHANDLE Open(const std::string& unid_text) {
    plat::UNIVERSALNOTEID unid{};
    EXPECT_TRUE(ParseUnidText(&unid, unid_text, 0, 0, 0));
    plat::nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(plat::nsf::NoteOpenByUnid(threads_, unid, 0, &note), plat::NOERROR);
    notes_.push_back(note);
    return note;
  }
  // The "ID:" key of a document's thread.
  std::string ThreadKey(const std::string& unid_text) {
    plat::nsf::NOTEID id = 0;
    plat::nsf::NoteIdGet(Open(unid_text), &id);
    char key[32];
    std::snprintf(key, sizeof key, "ID:NT%08X", id);
    return key;
  }
  // A document's Body rendered for the collection as an export renders it: the document named by its
  // originator id, the page handed to the collection's text event.
  std::string RenderFor(NuvexCollection* collection, const std::string& unid_text, const std::string& type,
                        const std::string& options) {
    plat::nsf::NOTEHANDLE note = Open(unid_text);
    auto* item = new NuvexRTItem(session_.get());  // the session deletes it
    if (item->ConnectBackend(note, "Body", 0) != plat::NOERROR) return "<not connected>";
    plat::UNIVERSALNOTEID unid{};
    ParseUnidText(&unid, unid_text, 0, 0, 0);
    std::uint8_t originator[28] = {};
    std::memcpy(originator, &unid, sizeof unid);
    std::vector<char> buffer(65406);
    std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
    g_event_text.clear();
    if (collection) collection->SetActOnText(&CollectText);
    item->SaveAsHTMLInternal("", type.c_str(), options.c_str(), 0, buffer.data(), &length, 0, collection, nullptr,
                             nullptr, originator, 1, nullptr, nullptr, nullptr);
    EXPECT_EQ(item->last_notes_status, 0);
    return collection ? g_event_text : std::string(buffer.data());
  }
  void TidyFindsNoError(const std::string& page) {
    if (!qvtest::HaveTool("tidy")) return;
    const std::string path = SavePage(page, "page.html");
    const int rc = std::system(("tidy -errors -q '" + path + "' 2>'" + ini_.File("tidy.txt") + "'").c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) < 2) << qvtest::Slurp(ini_.File("tidy.txt")) << page;
  }
  static std::string MapOf(const std::string& page) {
    const std::size_t at = page.find("<div><br /><hr style='width:100%' />");
    return at == std::string::npos ? std::string() : page.substr(at);
  }

  plat::nsf::DBHANDLE threads_ = 0;
  std::vector<plat::nsf::NOTEHANDLE> notes_;
  std::string root_, child_, grandchild_, other_;
};

TEST_F(ThreadMapPages, ResponseThreadOfAViewCollection) {
  MakeThreads();
  const std::string base = ini_.File("export");
  // Titles as the collection keeps them by default (escaped), and raw (a plain character set named).
  for (const char* title_options : {"", "Charset=UTF-8"}) {
    SCOPED_TRACE(*title_options ? title_options : "escaped titles");
    NuvexCollection collection(session_.get());
    ASSERT_EQ(collection.AddByView("", "threads.nsf", "Threads", ThreadKey(root_).c_str(), ""), 3u);
    ASSERT_EQ(collection.SetTitleAndCats("Subject", nullptr, nullptr, title_options), 0);
    for (const std::string& type : {std::string("XHTML"), std::string("HTML")}) {
      const std::string page = RenderFor(&collection, child_, type,
                                         "Threadmap=Full IncludeTOC=Yes BasePathname='" + base + "'");
      const std::string map = MapOf(page);
      ASSERT_FALSE(map.empty()) << page;
      // Inside the body, after the content.
      EXPECT_LT(page.find("Body of the document"), page.find(map));
      EXPECT_EQ(page.substr(page.size() - 14), "</body></html>") << page;
      EXPECT_EQ(Hrefs(map), (std::vector<std::string>{"toc.html", root_ + ".html", child_ + ".html",
                                                      grandchild_ + ".html"}));
      if (type == "XHTML") Check(page, "XHTML thread map");
      else TidyFindsNoError(page);
      std::string elements;
      const std::string text = ReadBack(page, &elements, "|");
      // The titles read back whole, as text; the map adds only its own elements and attributes.
      EXPECT_NE(text.find("alert(1)"), std::string::npos) << text;
      EXPECT_NE(text.find("</a><script>alert(2)</script>\u00a0<<<"), std::string::npos) << text;
      EXPECT_NE(text.find("<b>deep</b>"), std::string::npos) << text;
      const std::size_t map_start = elements.find("div()|br()|hr(style)|span(style)");
      ASSERT_NE(map_start, std::string::npos) << elements;
      EXPECT_EQ(elements.substr(map_start),
                "div()|br()|hr(style)|span(style)|a(href)|img(src,height,width,alt,style)|br()|br()|"
                "a(href)|br()|a(href)|br()|a(href)|br()|hr(style)|br()")
          << elements;
    }
  }
  // The icon the link names was saved beside the pages: a PNG picture.
  const std::string icon = qvtest::Slurp(base + "/icons/tocicon.gif");
  ASSERT_GT(icon.size(), 8u);
  EXPECT_EQ(icon.substr(1, 3), "PNG");
}

TEST_F(ThreadMapPages, NoMapWithoutACollectionOrWithNo) {
  MakeThreads();
  NuvexCollection collection(session_.get());
  ASSERT_EQ(collection.AddByView("", "threads.nsf", "Threads", ThreadKey(root_).c_str(), ""), 3u);
  EXPECT_EQ(MapOf(RenderFor(&collection, child_, "XHTML", "Threadmap=No")), "");
  EXPECT_EQ(MapOf(RenderFor(&collection, child_, "XHTML", "")), "");
  EXPECT_EQ(MapOf(RenderFor(nullptr, child_, "XHTML", "Threadmap=Full")), "");
  // A document outside the collection's thread: the opening and its closing alone.
  const std::string page = RenderFor(&collection, other_, "XHTML", "Threadmap=2");
  EXPECT_NE(page.find("sans-serif;'></span></div></body></html>"), std::string::npos) << page;
  Check(page, "document not in the thread");
}

}  // namespace
