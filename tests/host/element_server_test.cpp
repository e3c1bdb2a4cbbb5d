// What the host serves for rendered pages, asked directly: stored attachments come with the headers that
// keep a browser from running them as pages of this host.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host/element_server.h"
#include "support/nsf_tool.h"
#include "support/temp_env.h"

namespace {

namespace http = boost::beast::http;

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class ElementServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(qvtest::RunNsf(ini_, "create att.nsf").rc, 0);
    const qvtest::ToolResult put = qvtest::RunNsf(ini_, "put att.nsf", R"({"Form": "Memo", "Subject": "pages"})");
    ASSERT_EQ(put.rc, 0) << put.err;
    unid_ = Trimmed(put.out);
    ASSERT_EQ(qvtest::RunNsf(ini_, "acl set att.nsf Anonymous reader").rc, 0);
    Attach("page.html", "<html><body><script>document.title = 'ran';</script></body></html>");
    Attach("drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>");
    Attach("notes.txt", "plain words");
    Attach("report.pdf", "%PDF-1.4 not really");
  }

  void Attach(const std::string& name, const std::string& content) {
    std::ofstream(ini_.File(name), std::ios::binary) << content;
    const qvtest::ToolResult done = qvtest::RunNsf(ini_, "attach att.nsf " + unid_ + " '" + ini_.File(name) + "'");
    ASSERT_EQ(done.rc, 0) << done.err;
  }

  std::string Get(const std::string& target, http::verb verb = http::verb::get) {
    qvhost::HttpRequest request{verb, target, 11};
    const auto reply = qvhost::ServeRenderedElement(request, "Anonymous", ini_.dir());
    return reply ? reply->bytes : std::string();
  }

  qvtest::TempNotesIni ini_;
  std::string unid_;
};

// A PDF keeps the browser's viewer, which runs nothing on the host's origin and is not given to a
// sandboxed page.
TEST_F(ElementServer, StoredAttachmentsAreServedSandboxedAndWithTheirNamedTypeOnly) {
  struct Row {
    const char* name;
    const char* type;
    const char* content;
    bool sandboxed;
  };
  for (const Row& row : {Row{"page.html", "text/html", "<script>", true},
                         Row{"drawing.svg", "image/svg+xml", "<svg", true},
                         Row{"notes.txt", "text/plain", "plain words", true},
                         Row{"report.pdf", "application/pdf", "%PDF", false}}) {
    for (const http::verb verb : {http::verb::get, http::verb::head}) {
      const std::string reply = Get("/att.nsf/0/" + unid_ + "/$File/" + row.name, verb);
      SCOPED_TRACE(std::string(row.name) + (verb == http::verb::head ? " HEAD" : " GET"));
      const std::size_t head_end = reply.find("\r\n\r\n");
      ASSERT_NE(head_end, std::string::npos) << reply;
      const std::string head = reply.substr(0, head_end + 2);
      EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
      EXPECT_NE(head.find(std::string("\r\nContent-Type: ") + row.type + "\r\n"), std::string::npos) << head;
      EXPECT_EQ(head.find("\r\nContent-Security-Policy: sandbox\r\n") != std::string::npos, row.sandboxed) << head;
      EXPECT_NE(head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << head;
      EXPECT_EQ(reply.find(row.content) != std::string::npos, verb == http::verb::get) << reply;
    }
  }
}

}  // namespace
