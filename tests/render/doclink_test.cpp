// Link targets and the link renderer: the target table for every situation, hrefs for the web, local,
// collection, EPUB and event forms, the title and the five icons (URL, content id, data URL, file), and
// the pages they make checked by xmllint and python's base64 decoder.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/webguard.h"
#include "collection/colli.h"
#include "render/doclink.h"
#include "render/linkicons.h"
#include "render/linktarget.h"
#include "render/render_fixture.h"
#include "render/rendercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/records/cdrecord.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {

using rendertest::RenderTest;

// Appends the low byte first, so the built bytes are little-endian on any host. 0xFF92 goes in as
// 92 FF.
void PutU16(std::vector<std::uint8_t>* b, std::uint16_t v) {
  b->push_back(v & 0xFF);
  b->push_back(v >> 8);
}
// Same order as PutU16, four bytes per word. 0x10000 becomes 00 00 01 00, which puts the zero low
// half first; the presence test with that word relies on this.
void PutU32(std::vector<std::uint8_t>* b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back((v >> (8 * i)) & 0xFF);
}

// A note link: replica words, view UNID words (file 0, file 1, note 0, note 1), note UNID words.
std::vector<std::uint8_t> Link(std::uint32_t r0, std::uint32_t r1, std::array<std::uint32_t, 4> view,
                               std::array<std::uint32_t, 4> note) {
  // The result is 40 bytes with no padding: 8 for the replica, 16 for the view, 16 for the note.
  // The capsule test copies exactly that many bytes into a collection entry, so a change of layout
  // here has to be matched there.
  std::vector<std::uint8_t> b;
  PutU32(&b, r0);
  PutU32(&b, r1);
  for (std::uint32_t w : view) PutU32(&b, w);
  for (std::uint32_t w : note) PutU32(&b, w);
  return b;
}

// The words are all different, so a swapped or misplaced word shows up in the expected text. An
// all-zero note makes the link a view link, and an all-zero view and note make it a database link.
const std::vector<std::uint8_t> kDocLink = Link(0x11, 0x22, {0x31, 0x32, 0x33, 0x34}, {0x41, 0x42, 0x43, 0x44});
const std::vector<std::uint8_t> kViewLink = Link(0x11, 0x22, {0x31, 0x32, 0x33, 0x34}, {0, 0, 0, 0});
const std::vector<std::uint8_t> kDbLink = Link(0x11, 0x22, {0, 0, 0, 0}, {0, 0, 0, 0});
// The printed form puts the second word of each pair first: replica words 0x11, 0x22 print as
// 00000022 then 00000011. V and N do this for the file pair and then the note pair, so view words
// 31, 32, 33, 34 come out as 32, 31, 34, 33.
constexpr const char* R = "0000002200000011";
constexpr const char* V = "00000032000000310000003400000033";
constexpr const char* N = "00000042000000410000004400000043";

// A stored link record (0xFF92) with its three strings.
struct Record {
  // info.data points into this vector's storage, so a copied Record would still point at the bytes
  // of the one it was copied from. LinkRecord therefore hands out a unique_ptr, which also keeps
  // the address of info steady while the context holds it.
  std::vector<std::uint8_t> bytes;
  cdrecord_info info;
  Record(std::uint16_t signature, std::vector<std::uint8_t> body) {
    PutU16(&bytes, signature);
    // The length word counts the four header bytes and the body, but not the zero byte appended
    // after them. A document link with three empty strings has a body of 40 + 3 = 43 bytes, so the
    // length is 47 and the vector holds 48; record_length drops the extra byte again.
    PutU16(&bytes, static_cast<std::uint16_t>(4 + body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
    bytes.push_back(0);
    info.signature = signature;
    info.record_length = static_cast<std::uint32_t>(bytes.size() - 1);
    info.record_number = 1;
    info.data = bytes.data();
  }
};
std::unique_ptr<Record> LinkRecord(const std::vector<std::uint8_t>& link, const std::string& comment,
                                   const std::string& server = "", const std::string& anchor = "") {
  std::vector<std::uint8_t> body = link;
  // The order is fixed: comment, server, anchor. An empty string still adds its terminating zero,
  // so the strings after it keep their place.
  for (const std::string& s : {comment, server, anchor}) {
    body.insert(body.end(), s.begin(), s.end());
    body.push_back(0);
  }
  return std::make_unique<Record>(SIG_CD_LINKEXPORT, body);
}

class DoclinkTest : public RenderTest {
 protected:
  void Options(const std::string& props, const char* type = "HTML", std::uint32_t mime = 0) {
    // The cleanup has to run before the wipe: it works from the pointers held in the context, and
    // the memset would erase them first. The memset leaves the first kRenderPerRenderBytes of the
    // context alone, and the options are parsed last, into a cleared state. Calling this again
    // within a test therefore starts a new rendering, with flags set by hand gone.
    session_->CleanupXMLProperties(ctx_);
    std::memset(reinterpret_cast<char*>(ctx_) + kRenderPerRenderBytes, 0,
                sizeof(RenderContext) - kRenderPerRenderBytes);
    ResetContext();
    session_->PreprocessXMLProperties(ctx_, 0, mime, type, props.c_str(), static_cast<std::uint16_t>(props.size()),
                                      0, nullptr);
  }
  // With draw_icon 0 the output stops after the opening anchor tag; with 1 the icon and the
  // closing tag follow. Tests that look only at the address pass 0.
  std::string Render(Record* r, int draw_icon = 1, int* current = nullptr) {
    SetRenderBuffer(ctx_, buffer_.data(), kRenderBufferSize);
    // Assigning the same size clears the old output without moving the storage, so the pointer
    // just given to SetRenderBuffer stays valid.
    buffer_.assign(buffer_.size(), '\0');
    ctx_->record_ = &r->info;
    EXPECT_EQ(ProcessXMLDoclink(ctx_, 0, 0, draw_icon, current), 0);
    EXPECT_EQ(ctx_->record_, nullptr);  // moved past the record
    return Buffer();
  }
  // Formats the target alone, without the renderer, so there is no leading slash, anchor or
  // escaping in the result. The renderer's own tests expect the same text with "/" in front.
  std::string Target(const std::vector<std::uint8_t>& link, int plain, int* local) {
    std::string out;
    FormatLinkTarget(ReadNoteLink(link.data()), &out, ctx_, local, plain);
    return out;
  }
};

TEST_F(DoclinkTest, LinkTargetTable) {
  struct Row {
    const char* situation;
    std::function<void(RenderContext*)> set;
    int plain;
    bool with_flag;
    std::string db, view, doc;
  };
  // Only the handle matters here. A context with a caller_file is the case that reports a local
  // target, and nothing is written to the file by this test.
  std::FILE* file = std::tmpfile();
  const Row rows[] = {
      {"web, other database", [](RenderContext*) {}, 0, true, std::string("__") + R + ".nsf?OpenDatabase",
       std::string("__") + R + ".nsf/" + V + "?OpenView", std::string("__") + R + ".nsf/" + V + "/" + N + "?OpenDocument"},
      {"plain", [](RenderContext* c) { std::strcpy(c->Extension, ".x"); }, 1, true, std::string(R) + ".x",
       std::string(R) + "/" + V + ".x", std::string(R) + "/" + V + "/" + N},
      {"local .htm",
       [file](RenderContext* c) {
         c->caller_file = file;
         std::strcpy(c->Extension, ".htm");
       },
       0, true, std::string(R) + ".htm", std::string(V) + ".htm", std::string(N) + ".htm"},
      {"EPUB page",
       [](RenderContext* c) {
         // On an EPUB page a database link has neither view nor note to name a file, so its
         // expected target is the bare extension.
         c->OptionFlags5 |= 0x200;
         std::strcpy(c->Extension, ".xhtml");
       },
       1, true, ".xhtml", std::string(V) + ".xhtml", std::string(N) + ".xhtml"},
      {"custom open strings",
       [](RenderContext* c) {
         // Static arrays, because the context keeps the pointers after the lambda has returned and
         // the three Target calls read them later.
         static char db[] = "?O&db", view[] = "?O&v", doc[] = "?O&d";
         c->OpenDatabaseString = db;
         c->OpenViewString = view;
         c->OpenDocumentString = doc;
       },
       0, true, std::string("__") + R + ".nsf?O&db", std::string("__") + R + ".nsf/" + V + "?O&v",
       std::string("__") + R + ".nsf/" + V + "/" + N + "?O&d"},
  };
  for (const Row& row : rows) {
    // Clears the extension, flags and strings that the row before put into the context.
    Options("");
    row.set(ctx_);
    // A value that is neither 0 nor 1, so the check below fails if FormatLinkTarget leaves it
    // unwritten.
    int local = 7;
    EXPECT_EQ(Target(kDbLink, row.plain, &local), row.db) << row.situation;
    EXPECT_EQ(Target(kViewLink, row.plain, &local), row.view) << row.situation;
    EXPECT_EQ(Target(kDocLink, row.plain, &local), row.doc) << row.situation;
    EXPECT_EQ(local, ctx_->caller_file ? 1 : 0) << row.situation;
    // The handle is taken out before the next Options call or the teardown works on the context,
    // and before the file is closed.
    ctx_->caller_file = nullptr;
    // The option texts above are the test's own, not pooled copies.
    ctx_->OpenDatabaseString = ctx_->OpenViewString = ctx_->OpenDocumentString = nullptr;
  }
  std::fclose(file);
}

TEST_F(DoclinkTest, CollectionFormsAndPresenceTests) {
  Options("");
  NuvexCollection collection(session_.get());
  // The collection lives on this function's stack and the context outlives it, so the pointer is
  // reset once the collection forms are checked.
  ctx_->collection = &collection;
  int local = 0;
  // Neither local nor EPUB: the note UNID alone, as the export names the document's file (never the
  // view UNID joined to it); ".html" for an empty extension, nothing for "none".
  EXPECT_EQ(Target(kDocLink, 0, &local), std::string(N) + ".html");
  std::strcpy(ctx_->Extension, "NONE");
  EXPECT_EQ(Target(kDocLink, 0, &local), std::string(N));
  // A database link inside a collection keeps only the open command, with no replica path before
  // it.
  EXPECT_EQ(Target(kDbLink, 0, &local), "?OpenDatabase");
  ctx_->collection = nullptr;
  // Presence tests read the low 16 bits of the first word: 0x10000 there leaves the view absent.
  const auto odd = Link(0x11, 0x22, {0x10000, 0x5, 0x1, 0x2}, {0, 0, 0, 0});
  // The other three view words are not zero, yet the link is formatted as a database link: 0x10000
  // has low 16 bits of 0, and that half alone decides.
  EXPECT_EQ(Target(odd, 0, &local), std::string("__") + R + ".nsf?OpenDatabase");
}

TEST_F(DoclinkTest, AnchorLinkInOrdinaryWebRendering) {
  Options("");
  auto rec = LinkRecord(kDocLink, "A <b> & \"c\"", "", "a b");
  // The anchor is written as the hex of its bytes after "a_": 'a', blank, 'b' are 61 20 62. Having
  // an anchor also selects the text link icon in place of the document icon.
  EXPECT_EQ(Render(rec.get()), std::string("<a href=\"/__") + R + ".nsf/" + V + "/" + N +
                                   "?OpenDocument#a_612062\" title=\"A &lt;b&gt; &amp; &quot;c&quot;\" "
                                   "style=\"text-decoration:none;\"><img src=\"/icons/textlink.gif\" "
                                   "alt=\"anchor link icon\" border=\"0\"></a>");
}

TEST_F(DoclinkTest, ServerHintPrefix) {
  Options("DoclinksRelative=No");
  // The server part of the address is the text between "CN=" and the next slash, here Srv"x, with
  // the quote escaped for the attribute.
  auto rec = LinkRecord(kDocLink, "", "CN=Srv\"x/O=Org");
  EXPECT_EQ(Render(rec.get(), 0), std::string("<a href=\"/Srv&quot;x/__") + R + ".nsf/" + V + "/" + N +
                                      "?OpenDocument\" style=\"text-decoration:none;\">");
  // Nothing follows the "CN=" prefix, so there is no name to cut out and the hint is used as it
  // stands.
  auto three = LinkRecord(kDocLink, "", "CN=");
  EXPECT_NE(Render(three.get(), 0).find("href=\"/CN=/__"), std::string::npos);
}

TEST_F(DoclinkTest, DisabledLinksWriteTheImageAlone) {
  Options("DisableDoclinks=Yes");
  auto rec = LinkRecord(kDocLink, "title");
  // The record has a title, but with links disabled neither the anchor element nor the title is
  // written.
  EXPECT_EQ(Render(rec.get()), "<img src=\"/icons/doclink.gif\" alt=\"doclink icon\" border=\"0\">");
}

TEST_F(DoclinkTest, MimeLinksShareTheContentId) {
  Options("", "HTML", 1);
  ASSERT_NE(ctx_->MimeMode, 0u);
  ctx_->LocalDominoSymbols = 0;
  auto rec = LinkRecord(kDocLink, "");
  // Rendering twice shows the sharing: both outputs name the same content id, and the counter
  // checked afterwards stands at 1, not 2.
  for (int i = 0; i < 2; ++i) {
    const std::string out = Render(rec.get());
    EXPECT_NE(out.find("<img alt=\"doclink icon\" border=\"0\" src=cid:_a_doclink></a>"), std::string::npos) << out;
  }
  EXPECT_EQ(ctx_->mime_counters[0], 1u);
}

TEST_F(DoclinkTest, DataImagesInlineTheViewIconNotTheAnchorIcon) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  Options("DataImages=Yes LocalDominoSymbols=No");
  auto view = LinkRecord(kViewLink, "");
  const std::string out = Render(view.get());
  const std::size_t at = out.find("src=\"data:image/gif;base64,");
  ASSERT_NE(at, std::string::npos) << out;
  // The data starts after the first comma past the match, which is the one ending "base64,", and
  // runs to the attribute's closing quote.
  const std::size_t start = out.find(',', at) + 1;
  const std::string data = out.substr(start, out.find('"', start) - start);
  EXPECT_EQ(data.size(), 280u);
  // python decodes it to a 12 x 14 GIF.
  qvtest::TempDir dir;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before python opens it.
  std::ofstream(dir.File("b64")) << data;
  const std::string check = "python3 -c \"import base64,struct,sys; g=base64.b64decode(open(sys.argv[1]).read(), "
                            "validate=True); sys.exit(0 if g[:6]==b'GIF89a' and struct.unpack('<HH', g[6:10])==(12,14) "
                            "else 1)\" '" + dir.File("b64") + "'";
  EXPECT_EQ(std::system(check.c_str()), 0);
  // The options are unchanged, but a link with an anchor still refers to its icon by URL.
  auto anchor = LinkRecord(kDocLink, "", "", "x");
  EXPECT_NE(Render(anchor.get()).find("src=\"/icons/textlink.gif\""), std::string::npos);
}

TEST_F(DoclinkTest, IconTableSizesAndLengths) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  // Indexed by LinkIconKind, so the order must follow the enumeration and a new icon needs its
  // length added here. Padded base64 comes in groups of four, so each length is a multiple of 4:
  // 132 is 33 groups, at most 99 bytes.
  const std::size_t lengths[] = {132, 280, 1236, 152, 836};
  qvtest::TempDir dir;
  std::ofstream list(dir.File("icons"));
  for (int k = 0; k < kLinkIconCount; ++k) {
    const LinkIcon& icon = GetLinkIcon(static_cast<LinkIconKind>(k));
    EXPECT_EQ(icon.base64_length, lengths[k]) << icon.file_name;
    EXPECT_EQ(std::strlen(icon.base64), lengths[k]);
    // Blanks separate the three fields because base64 has none of its own, which lets python's
    // split() recover them.
    list << icon.width << ' ' << icon.height << ' ' << icon.base64 << '\n';
  }
  // Flushes the list before the python process reads it.
  list.close();
  // Each text decodes (strictly) to a whole GIF of the table's size.
  const std::string check =
      "python3 -c \"import base64,struct,sys\n"
      "for line in open(sys.argv[1]):\n"
      "  w,h,t=line.split()\n"
      "  g=base64.b64decode(t, validate=True)\n"
      "  assert g[:6]==b'GIF89a' and g[-1:]==b';' and struct.unpack('<HH', g[6:10])==(int(w),int(h)), line\" '" +
      dir.File("icons") + "'";
  EXPECT_EQ(std::system(check.c_str()), 0);
}

TEST_F(DoclinkTest, LocalSymbolsSaveEachIconOnceUnderTheImageDirectory) {
  qvtest::TempNotesIni ini;
  Options("LocalDominoSymbols=Yes");
  const std::string images = ini.File("img");
  std::filesystem::create_directories(images);
  static char dir[512];
  std::snprintf(dir, sizeof dir, "%s", images.c_str());
  // The context's own pointer is kept and put back at the end, so that the later cleanup meets its
  // own text and not this test's static array.
  char* const pooled = ctx_->ImageDirectory;
  ctx_->ImageDirectory = dir;
  ctx_->DataImageLimit = 0;
  auto rec = LinkRecord(kDocLink, "");
  EXPECT_NE(Render(rec.get()).find("src=\"icons/doclink.gif\""), std::string::npos);
  const std::string saved = images + "/icons/doclink.gif";
  ASSERT_TRUE(std::filesystem::exists(saved));
  // Removing the file makes a second write visible: if the next rendering of the same link saved
  // the icon again, the file would be back.
  std::filesystem::remove(saved);
  Render(rec.get());
  EXPECT_FALSE(std::filesystem::exists(saved));  // written once per rendering
  // Broken links: the broken-link icon, alt "Broken link", href "/".
  auto broken = std::make_unique<Record>(SIG_CD_LINK, std::vector<std::uint8_t>{1, 0, 'c', 0});
  const std::string out = Render(broken.get());
  // rfind from position 0 tests that the output starts with this text. Since style follows href
  // directly, no title was made from the 'c' in the record.
  EXPECT_EQ(out.rfind("<a href=\"/\" style=", 0), 0u) << out;  // strings unread without a target
  EXPECT_NE(out.find("src=\"icons/brokenlink.gif\" alt=\"Broken link icon\""), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(images + "/icons/brokenlink.gif"));
  ctx_->ImageDirectory = pooled;
}

TEST_F(DoclinkTest, WebRunWritesNoIconFile) {
  qvtest::TempNotesIni ini;
  Options("LocalDominoSymbols=Yes");
  const std::string images = ini.File("img");
  std::filesystem::create_directories(images);
  static char dir[512];
  std::snprintf(dir, sizeof dir, "%s", images.c_str());
  char* const pooled = ctx_->ImageDirectory;
  ctx_->ImageDirectory = dir;
  ctx_->DataImageLimit = 0;
  {
    // The scope covers the rendering alone; the checks for files come after it has ended.
    WebRunScope web(session_.get());
    // Confirms that the refusal is in force. Without it, the missing files below could have some
    // other cause.
    ASSERT_TRUE(WebRefusesFilePath(session_.get()));
    auto rec = LinkRecord(kDbLink, "");
    EXPECT_NE(Render(rec.get()).find("src=\"icons/dblink.gif\" alt=\"database link icon\""), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(images + "/icons"));
  // The icon must not turn up directly in the image directory either.
  EXPECT_FALSE(std::filesystem::exists(images + "/dblink.gif"));
  ctx_->ImageDirectory = pooled;
}

TEST_F(DoclinkTest, CollectionCapsuleAndEpubForms) {
  Options("Capsule=1 DoclinksRelative=No");
  NuvexCollection collection(session_.get());
  ctx_->collection = &collection;
  std::vector<nuvex_collection*> entries;
  for (std::uint32_t k = 1; k <= 3; ++k) {
    auto* e = new nuvex_collection;
    e->flags = kEntryPlain;
    std::memcpy(&e->link, k == 3 ? kDocLink.data() : kDbLink.data(), 40);
    // Entries 1 and 2 get note words that differ from the linked document's. Entry 3 keeps 0x41,
    // which is already in the copied link, and so is the one match.
    e->link.note.File.Innards[0] = k == 3 ? 0x41 : k;
    e->owner = &collection;
    if (entries.empty()) collection.first_entry = e;
    else entries.back()->next = e;
    entries.push_back(e);
  }
  collection.last_entry = entries.back();
  ctx_->Capsule = 1;
  auto rec = LinkRecord(kDocLink, "");
  // The number is the entry's position counted from 1: the match is the third entry, hence
  // capsuleDoc3.
  EXPECT_EQ(Render(rec.get(), 0), "<a href=\"#capsuleDoc3\" style=\"text-decoration:none;\">");
  // On an EPUB page a document outside the collection is not followed.
  ctx_->Capsule = 0;
  ctx_->OptionFlags5 |= 0x200;
  auto outside = LinkRecord(kViewLink, "");
  // The options ask for HTML, yet the image is closed with "/>" and has its border in a style,
  // because the EPUB flag alone switches the markup.
  EXPECT_EQ(Render(outside.get()),
            "<a href=\"javascript:alert('Linked%20document%20not%20included%20in%20collection');\" "
            "style=\"text-decoration:none;\"><img src=\"icons/doclink.gif\" alt=\"doclink icon\" "
            "style=\"border:none;\" /></a>");
}

// Document-link events on a chunk: the handler answers through the chunk's event return strings. The
// first alone replaces the address; all three compose it as database, view and document; a string left
// from before the event never answers it. The anchor follows either form.
std::vector<std::string> g_answer;
// The handler is a plain function with no user data, so the test passes answers in and reads the
// question back through these globals.
std::string g_asked;
std::uint16_t AnswerOnChunk(NuvexRTChunk* chunk, std::uint16_t, const char* db, std::uint16_t, const std::uint8_t*,
                            const std::uint8_t*, const std::uint8_t*, const char*, std::uint16_t, const char*,
                            std::uint16_t, const char*, std::uint16_t) {
  g_asked = db ? db : "";
  // Event return strings are numbered from 1, so answer 0 goes to string 1. An empty answer sets
  // nothing.
  for (std::size_t i = 0; i < g_answer.size(); ++i)
    if (!g_answer[i].empty())
      chunk->SetEventRetString(static_cast<std::uint16_t>(i + 1), g_answer[i].c_str(),
                               static_cast<std::uint16_t>(g_answer[i].size()));
  return 0;
}

TEST_F(DoclinkTest, ChunkEventAnswersWithOneOrThreeTexts) {
  struct Row {
    const char* what;
    std::vector<std::string> answer;
    const char* stale;  // event return string 2 before the event, or null
    std::string href;
  };
  const Row rows[] = {
      {"address", {"/there?x=1"}, nullptr, "/there?x=1#top"},
      {"address, stale view text", {"/there?x=1"}, "old", "/there?x=1#top"},
      {"composed", {"db.nsf", "byname", "doc1"}, nullptr, "/db.nsf/byname/doc1?OpenDocument#top"},
  };
  for (const Row& row : rows) {
    Options("RaiseLinkEvent=Doc");
    auto* chunk = new NuvexRTChunk(session_.get());  // the session deletes it
    // The cast to void* drops the type, so the compiler cannot check the handler's parameters;
    // they must be kept in step with the event's signature by hand.
    chunk->state->query_link_data = reinterpret_cast<void*>(&AnswerOnChunk);
    if (row.stale) chunk->SetEventRetString(2, row.stale, static_cast<std::uint16_t>(std::strlen(row.stale)));
    ctx_->chunk = chunk;
    g_answer = row.answer;
    // Cleared for each row, so that a question left from the row before cannot satisfy the check
    // if the event is not raised.
    g_asked.clear();
    auto rec = LinkRecord(kDocLink, "", "", "top");
    EXPECT_EQ(Render(rec.get(), 0), "<a href=\"" + row.href + "\" style=\"text-decoration:none;\">") << row.what;
    // The handler is given the bare replica id, without the "__" and ".nsf" that the web address
    // adds.
    EXPECT_EQ(g_asked, R) << row.what;
    ctx_->chunk = nullptr;
  }
}

TEST_F(DoclinkTest, XhtmlPagesAreValid) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  qvtest::TempDir dir;
  std::string body;
  for (const char* props : {"", "DataImages=Yes", "DisableDoclinks=Yes", "DoclinksRelative=No"}) {
    Options(props, "XHTML 1.0");
    // Four option sets times three links put twelve fragments into one page. The title, server and
    // anchor carry &, < and quotes, so a missed escape makes the page malformed.
    for (const auto* link : {&kDocLink, &kViewLink, &kDbLink}) {
      auto rec = LinkRecord(*link, "t <&> \"q\"", "CN=a&b/O=c", "x y&z");
      body += "<p>" + Render(rec.get()) + "</p>\n";
    }
  }
  const std::string page =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
      "<head><title>t</title></head><body>\n" + body + "</body></html>\n";
  std::ofstream(dir.File("page.html")) << page;
  // With --nonet xmllint may not fetch the DTD, so it has to be found through the local catalog.
  // Both a malformed and an invalid page give a non-zero exit.
  EXPECT_EQ(std::system(("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --valid --nonet '" + dir.File("page.html") +
                         "'").c_str()),
            0)
      << page;
}

}  // namespace
