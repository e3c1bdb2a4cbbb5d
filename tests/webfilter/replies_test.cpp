// The reply writers: the cached result's status line, type, disposition and length by reply status and
// format, its pieces, error pages (escaping, cutting, Content-Length, Retry-After, Allow), filter error
// texts, the OPTIONS answer, the Date line and the output callbacks.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

#include "collection/colli.h"
#include "platform/core/ini.h"
#include "richtext/chunk/rtchunki.h"
#include "session/lsxsessi.h"
#include "support/temp_env.h"
#include "webfilter/filter_harness.h"
#include "webfilter/replies.h"

namespace {

using qvtest::FakeRequest;
using qvtest::ParseReply;

// Judges only the shape of the bytes: a lead byte and the right number of continuation bytes after
// it. An empty text passes; overlong forms and surrogates are not looked for. That is enough for
// its use in the cutting test, where the question is whether a character lost its tail.
bool ValidUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The shifts leave the marker bits of a lead byte: 110 is 6 (two bytes), 1110 is 14 (three),
    // 11110 is 30 (four). For 0xC3, 0xC3 >> 5 is 6, so n is 2. A continuation byte such as 0x82
    // fits no case and gives 0.
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Must come before the inner loop, which reads s[i + k] unchecked. With "\xE2\x82" at the end
    // n is 3 but two bytes are left, so a character cut at the end is refused here.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Gives each test its own settings and filter. The members are built before SetUp runs, so the
// overrides are laid over the temporary settings, and FilterInit follows them; the Server line
// expected below holds both overridden values.
class Replies : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::IniOverride("ServiceName", "WebSrv");
    plat::IniOverride("FaultRecovery_Build", "Release 12.0.2");
    FilterInit(nullptr);
  }

  // A request with its context and the shared session, ready for the writers.
  std::unique_ptr<FakeRequest> Request() {
    // Start is checked with EXPECT because ASSERT returns without a value and so does not compile
    // in a function that returns a pointer. The tests of error pages build a FakeRequest directly
    // instead, since those writers are called without a session.
    auto r = std::make_unique<FakeRequest>("/apps/db.nsf/api/kelvo/documents");
    EXPECT_EQ(r->Start(), 2u);
    return r;
  }
  static LSXLsiSession* Session(FakeRequest& r) { return r.request()->session; }

  // The order of these two members matters: ini_ is built before filter_ and destroyed after it,
  // so the settings outlive the filter scope.
  qvtest::TempNotesIni ini_;
  qvtest::FilterScope filter_{nullptr};
};

// Sets the reply status on the session, stores a body, sends it and takes the reply apart. The
// status line depends on both the status and the body, so each row gives the two together.
TEST_F(Replies, CachedResultByStatusAndFormat) {
  struct Row {
    std::uint16_t status;
    std::uint32_t format;
    std::string body;
    std::string status_line, type;
    bool sent_body;
  };
  // Statuses 0, 200 and 204 leave the choice to the body: 204 with "[1]" goes out as 200, while
  // JSON that is empty or a lone "[" goes out as 204. One character is enough for the other
  // formats. 400 and 404 pass through; 405 and 201 become 500 here, though error pages do send
  // 405. An unknown format such as 0x7777 is typed as HTML.
  const Row rows[] = {
      {0, kFormatJson, "", "HTTP/1.1 204 No Content", "application/json; charset=UTF-8", false},
      {0, kFormatJson, "[", "HTTP/1.1 204 No Content", "application/json; charset=UTF-8", false},
      {204, kFormatJson, "[1]", "HTTP/1.1 200 OK", "application/json; charset=UTF-8", true},
      {200, kFormatXml, "<a/>", "HTTP/1.1 200 OK", "application/xml; charset=UTF-8", true},
      {0, kFormatHtml, "x", "HTTP/1.1 200 OK", "text/html; charset=iso-8859-1", true},
      {0, kFormatXhtml, "x", "HTTP/1.1 200 OK", "text/xhtml; charset=iso-8859-1", true},
      {0, kFormatEpub, "x", "HTTP/1.1 200 OK", "application/epub+zip; charset=UTF-8", true},
      {0, kFormatMultipart, "x", "HTTP/1.1 200 OK", "multipart/related; charset=UTF-8", true},
      {0, 0x7777, "x", "HTTP/1.1 200 OK", "text/html; charset=iso-8859-1", true},
      {404, kFormatJson, "{\"code\":404}", "HTTP/1.1 404 Not Found", "application/json; charset=UTF-8", true},
      {400, kFormatJson, "{\"code\":400}", "HTTP/1.1 400 Bad Request", "application/json; charset=UTF-8", true},
      {405, kFormatHtml, "no", "HTTP/1.1 500 Internal Server Error", "text/html; charset=iso-8859-1", true},
      {201, kFormatJson, "{}", "HTTP/1.1 500 Internal Server Error", "application/json; charset=UTF-8", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status_line + " " + row.body);
    auto r = Request();
    LSXLsiSession* s = Session(*r);
    s->reply_status = row.status;
    AppendResult(r->context(), row.body.c_str(), static_cast<std::uint16_t>(row.body.size()));
    SendCachedResult(r->context(), nullptr, row.format, nullptr);
    // A short result leaves in a single write, head and body together.
    ASSERT_EQ(r->writes().size(), 1u);
    const auto reply = ParseReply(r->reply());
    EXPECT_EQ(reply.status_line, row.status_line);
    EXPECT_EQ(reply.Get("Content-type"), row.type);
    EXPECT_EQ(reply.Get("Server"), "Quorvel Kelvo 4.6.3 on WebSrv Release 12.0.2");
    // A 204 reply must have neither a body nor a Content-Length, so the lone "[" that was stored
    // is dropped, not sent.
    if (row.status_line.find(" 204 ") != std::string::npos) {
      EXPECT_FALSE(reply.Get("Content-Length").has_value());
      EXPECT_EQ(reply.body, "");
    } else {
      EXPECT_EQ(reply.Get("Content-Length"), std::to_string(row.body.size()));
      EXPECT_EQ(reply.body, row.sent_body ? row.body : "");
    }
    // Holds for the 204 rows too, where the stored "[" was not sent; a leftover would otherwise
    // stand before the next result.
    EXPECT_EQ(s->LengthOfCachedStuff(kResultBuffer), 0u);  // emptied after sending
  }
}

// Pins the piece size: 200,000 bytes are three pieces of 64,342 (193,026) and a rest of 6,974.
TEST_F(Replies, LargeResultGoesOutInPiecesWithTheHeadInTheFirst) {
  auto r = Request();
  std::string body(200000, '\0');
  // The letters repeat every 26 bytes, and 64,342 leaves 18 when divided by 26. Neighbouring
  // pieces therefore start at different letters, and a lost or swapped piece shows in the body
  // comparison.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i * 7 % 26);
  for (std::size_t at = 0; at < body.size(); at += 50000)
    AppendResult(r->context(), body.data() + at, 50000);
  SendCachedResult(r->context(), nullptr, kFormatJson, nullptr);
  ASSERT_EQ(r->writes().size(), 4u);
  const std::size_t head = r->writes()[0].find("\r\n\r\n") + 4;
  // The head comes on top of a full piece of body, so it is taken off before the size is compared.
  EXPECT_EQ(r->writes()[0].size() - head, 64342u);
  EXPECT_EQ(r->writes()[1].size(), 64342u);
  EXPECT_EQ(r->writes()[2].size(), 64342u);
  EXPECT_EQ(r->writes()[3].size(), 6974u);
  const auto reply = ParseReply(r->reply());
  EXPECT_EQ(reply.Get("Content-Length"), "200000");
  EXPECT_EQ(reply.body, body);
}

// A caller's header text replaces the whole head: no Server or Date line is added. It must end
// with a line break, because the Content-Length line is put directly behind it.
TEST_F(Replies, CallerHeaderTextGetsOnlyTheLength) {
  auto r = Request();
  // A length of 0 has the text measured up to its terminator, here 7 bytes, as the Content-Length
  // below shows.
  AppendResult(r->context(), "{\"a\":1}", 0);
  SendCachedResult(r->context(), "HTTP/1.1 201 Created\r\nContent-type: application/json\r\nLocation: /x\r\n",
                   kFormatJson, nullptr);
  EXPECT_EQ(r->reply(),
            "HTTP/1.1 201 Created\r\nContent-type: application/json\r\nLocation: /x\r\nContent-Length: 7\r\n\r\n{\"a\":1}");
  // A header text too long to share the scratch area with a piece still goes out whole, then the body.
  auto big = Request();
  AppendResult(big->context(), "xyz", 0);
  const std::string head = "HTTP/1.1 200 OK\r\nX-Long: " + std::string(70000, 'h') + "\r\n";
  SendCachedResult(big->context(), head.c_str(), kFormatJson, nullptr);
  // Compares the joined writes and leaves open how many there were.
  EXPECT_EQ(big->reply(), head + "Content-Length: 3\r\n\r\nxyz");
}

TEST_F(Replies, FileNames) {
  struct Row {
    std::uint32_t format;
    std::string name;
    std::string type, disposition;
  };
  // In a quoted name a quote and a backslash each get a backslash before them, and CR and LF are
  // dropped, so the rest of the name stays inside the quotes on one line. CSV carries the name in
  // Content-Disposition, EPUB in a parameter of Content-type.
  const Row rows[] = {
      {kFormatCsv, "a.csv", "text/csv; charset=UTF-8", "attachment; filename=\"a.csv\""},
      {kFormatCsv, "we\"ird\\name\r\nX-Injected: 1.csv", "text/csv; charset=UTF-8",
       "attachment; filename=\"we\\\"ird\\\\nameX-Injected: 1.csv\""},
      {kFormatEpub, "book.epub", "application/epub+zip; charset=UTF-8; name=\"book.epub\"", ""},
  };
  for (const Row& row : rows) {
    auto r = Request();
    AppendResult(r->context(), "a,b\r\n", 0);
    SendCachedResult(r->context(), nullptr, row.format, row.name.c_str());
    const auto reply = ParseReply(r->reply());
    EXPECT_EQ(reply.Get("Content-type"), row.type);
    if (row.disposition.empty()) {
      EXPECT_FALSE(reply.Get("Content-Disposition").has_value());
    } else {
      EXPECT_EQ(reply.Get("Content-Disposition"), row.disposition);
    }
    EXPECT_FALSE(reply.Get("X-Injected").has_value());
    // A line that starts with a blank would continue the header before it.
    for (const std::string& line : reply.headers) EXPECT_NE(line.front(), ' ') << "folded line: " << line;
    EXPECT_EQ(reply.body, "a,b\r\n");
  }
  // An error reply is no download.
  auto r = Request();
  Session(*r)->reply_status = 404;
  AppendResult(r->context(), "missing", 0);
  // Same format and name as the first row; only the status differs.
  SendCachedResult(r->context(), nullptr, kFormatCsv, "a.csv");
  EXPECT_FALSE(ParseReply(r->reply()).Get("Content-Disposition").has_value());
}

TEST_F(Replies, ErrorPages) {
  struct Row {
    unsigned status;
    const char* message;
    const char* argument;
    std::string status_line, text;
  };
  const std::string unid = "0123456789ABCDEF0123456789ABCDEF";
  // The argument goes in at "%s" with its HTML characters escaped; a message without "%s" leaves
  // it out, as in the 415 row. A status with no line of its own, such as 402, is sent as 400.
  const Row rows[] = {
      {404, "Document with UNID '%s' not found", unid.c_str(), "HTTP/1.1 404 Not Found",
       "Document with UNID '" + unid + "' not found"},
      {415, "Content type invalid", "text/plain", "HTTP/1.1 415 Unsupported Media Type", "Content type invalid"},
      {500, "Failed connection. Unknown cause.", nullptr, "HTTP/1.1 500 Internal Server Error",
       "Failed connection. Unknown cause."},
      {406, "Cannot produce '%s'", "<script>alert(\"x\")</script>&'", "HTTP/1.1 406 Not Acceptable",
       "Cannot produce '&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&amp;&#39;'"},
      // The page is UTF-8: bytes of the argument that are no well-formed UTF-8 (a stray lead or
      // continuation byte, a surrogate, a cut character at the end) each become U+FFFD.
      {404, "Document with UNID '%s' not found", "K\xFF\xC3(\xED\xA0\x80\xC3\xB6\xE2\x82",
       "HTTP/1.1 404 Not Found",
       "Document with UNID 'K\uFFFD\uFFFD(\uFFFD\uFFFD\uFFFD\u00F6\uFFFD\uFFFD' not found"},
      {402, "Pay", nullptr, "HTTP/1.1 400 Bad Request", "Pay"},
      {401, "Who", nullptr, "HTTP/1.1 401 Unauthorized", "Who"},
      {403, "No", nullptr, "HTTP/1.1 403 Forbidden", "No"},
      {501, "Later", nullptr, "HTTP/1.1 501 Not Implemented", "Later"},
      {429, "Slow down", nullptr, "HTTP/1.1 429 Too Many Requests", "Slow down"},
      {503, "Busy", nullptr, "HTTP/1.1 503 Service Unavailable", "Busy"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status_line);
    FakeRequest r("/x");
    EXPECT_EQ(SendErrorReply(r.context(), row.status, row.message, row.argument), 1u);
    ASSERT_EQ(r.writes().size(), 1u);
    const auto reply = ParseReply(r.reply());
    EXPECT_EQ(reply.status_line, row.status_line);
    EXPECT_EQ(reply.Get("Content-type"), "text/html; charset=UTF-8");
    EXPECT_EQ(reply.Get("Content-Length"), std::to_string(reply.body.size()));
    // 161 is the length of the fixed page text around the message, "Error: " and the closing line
    // breaks included.
    EXPECT_EQ(reply.body.size(), 161 + row.text.size());
    EXPECT_EQ(reply.body,
              "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n<html lang=\"en\"><head><title>"
              "Error Response</title></head><body><p>Error: " + row.text + "</p></body></html>\r\n\r\n");
    const auto retry = reply.Get("Retry-After");
    // An empty optional also demands that the other statuses carry no Retry-After.
    const std::optional<std::string> expected_retry =
        row.status == 429 ? std::optional<std::string>("10")
                          : row.status == 503 ? std::optional<std::string>("120") : std::nullopt;
    EXPECT_EQ(retry, expected_retry);
  }
}

TEST_F(Replies, ErrorPageArgumentIsCutToTheArea) {
  // A multibyte argument far too long for the 1024-byte area: cut on a character, headers all there.
  std::string argument;
  while (argument.size() < 3000) argument += "a\xC3\xA9<\xE2\x82\xAC";
  // The Allow line takes room in the same area, so the argument has to be cut shorter with it.
  for (const char* allow : {static_cast<const char*>(nullptr), "GET,DELETE,PUT,OPTIONS"}) {
    FakeRequest r("/x");
    SendErrorReply(r.context(), 405, "Method not allowed for '%s' here", argument.c_str(), allow);
    const auto reply = ParseReply(r.reply());
    EXPECT_LE(r.reply().size(), kErrorReplyArea);
    EXPECT_EQ(reply.status_line, "HTTP/1.1 405 Method Not Allowed");
    EXPECT_EQ(reply.Get("Content-Length"), std::to_string(reply.body.size()));
    EXPECT_TRUE(reply.Get("Date").has_value());
    EXPECT_TRUE(reply.Get("Server").has_value());
    if (allow) {
      EXPECT_EQ(reply.Get("Allow"), allow);
    }
    EXPECT_TRUE(ValidUtf8(reply.body));
    // The end of the message survives: the argument gives way, not the text after it.
    EXPECT_NE(reply.body.find("' here</p></body></html>\r\n\r\n"), std::string::npos);
    // No escape is cut in two: after the last '&' comes a whole entity.
    const std::size_t amp = reply.body.rfind('&');
    ASSERT_NE(amp, std::string::npos);
    // "<" is the only character of this argument that gets escaped, so the last entity can only be
    // "&lt;".
    EXPECT_EQ(reply.body.compare(amp, 4, "&lt;"), 0);
  }
  // A message that itself does not fit is cut too, never the headers.
  FakeRequest r("/x");
  // The temporary string lives until the end of the full expression, so its c_str() stays valid
  // through the call.
  SendErrorReply(r.context(), 500, std::string(2000, 'm').c_str(), nullptr);
  const auto reply = ParseReply(r.reply());
  EXPECT_LE(r.reply().size(), kErrorReplyArea);
  EXPECT_EQ(reply.Get("Content-Length"), std::to_string(reply.body.size()));
}

TEST_F(Replies, AllowReplyAndFilterErrors) {
  FakeRequest r("/x");
  EXPECT_EQ(SendAllowReply(r.context(), "GET,OPTIONS"), 1u);
  const auto reply = ParseReply(r.reply());
  EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.Get("Allow"), "GET,OPTIONS");
  EXPECT_EQ(reply.Get("Content-Length"), "0");
  EXPECT_EQ(reply.body, "");

  FakeRequest f("/x");
  // The code selects the message text, and the second argument fills its quoted place.
  EXPECT_EQ(SendFilterError(f.context(), 1003, "X-Patch header"), 1u);
  const auto page = ParseReply(f.reply());
  EXPECT_EQ(page.status_line, "HTTP/1.1 500 Internal Server Error");
  EXPECT_NE(page.body.find("<p>Error: DSAPI Memory error for 'X-Patch header'</p>"), std::string::npos);
}

TEST_F(Replies, DateLineIsAnImfFixdateOfNow) {
  const std::string line = HttpDateLine();
  static const std::regex form(
      "Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n");
  ASSERT_TRUE(std::regex_match(line, form)) << line;
  std::tm tm{};
  // Skips the 6 characters of "Date: ". strptime does not work out a time zone from the literal
  // GMT, hence timegm below, which reads the fields as UTC.
  ASSERT_NE(strptime(line.c_str() + 6, "%a, %d %b %Y %H:%M:%S GMT", &tm), nullptr);
  // Five seconds either way allow for a slow run between making the line and reading the clock.
  EXPECT_LE(std::abs(static_cast<long>(timegm(&tm) - std::time(nullptr))), 5);
}

// Both sinks find their request through caller_context and append to the one result buffer, so
// their output stands in call order. Calls lacking a context, a text or an object add nothing, and
// "lost" marks what must not appear.
TEST_F(Replies, OutputSinksFollowTheCallerContext) {
  auto r = Request();
  LSXLsiSession* s = Session(*r);
  NuvexRTChunk chunk(s);
  NuvexCollection collection(s);
  ChunkOutputSink(&chunk, "lost", 4);  // no caller context yet
  chunk.caller_context = r->context();
  collection.caller_context = r->context();
  ChunkOutputSink(&chunk, "chunk;", 6);
  EXPECT_EQ(CollectionOutputSink(&collection, "collection;", 0), 0);
  AppendResult(nullptr, "lost", 4);
  AppendResult(r->context(), nullptr, 4);
  ChunkOutputSink(nullptr, "lost", 4);
  EXPECT_EQ(CollectionOutputSink(nullptr, "lost", 4), 0);
  std::string out(64, '\0');
  // The copy returns the number of bytes it delivered, and the 64-byte string is shrunk to that;
  // 17 are expected.
  out.resize(s->CopyFromCachedStuff(64, kResultBuffer, out.data()));
  EXPECT_EQ(out, "chunk;collection;");
  SendCachedResult(nullptr, nullptr, kFormatJson, nullptr);  // nothing happens
}

}  // namespace
