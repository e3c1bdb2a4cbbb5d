// Rich text read over REST as HTML and written back through the running host: a picture stored in the
// document's own Body keeps its records (nsf rt ... dump before and after, compared byte for byte) after
// PUT and PATCH; a picture that the HTML names in another database, or in a document the caller may not
// read, is not copied from the stored records.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <cJSON.h>

#include "webfilter/kelvo_curl.h"

namespace {

using qvtest::CurlReply;

constexpr char kDocuments[] = "/apps/crm.nsf/api/kelvo/documents";
// A 6 x 4 GIF of two colours.
constexpr char kGif[] =
    "R0lGODdhBgAEAIEAAP8AAAAA/wAAAAAAACwAAAAABgAEAAAIDwABBBAocKBBAAQNHhwYEAA7";

class RichTextRoundTrip : public qvtest::KelvoCurlFixture {
 protected:
  // apps/crm.nsf (the demo user an editor, Anonymous a reader) served with creation and updates.
  void SetUp() override {
    if (!ToolsPresent()) GTEST_SKIP() << "curl and jq are needed";
    Nsf("user add CN=Demo/O=Quorvel --short demo --password-stdin", "demo\n");
    Nsf("create apps/crm.nsf --title CRM");
    Nsf("acl set apps/crm.nsf CN=Demo/O=Quorvel editor --delete");
    Nsf("acl set apps/crm.nsf Anonymous reader");
    WriteServingConfig("apps/crm.nsf", R"("CreateDocs": "CreateDocs", "UpdateDocs": "UpdateDocs")");
    StartHost();
  }

  // A new document whose Body holds the GIF between two texts (`extra` adds members); its UNID.
  std::string PostPicture(const std::string& extra = "") {
    const CurlReply reply =
        Curl("-u demo:demo -X POST -H 'Content-Type: application/json'", kDocuments,
             std::string(R"({"Form":"Memo",)") + extra + R"("Body":{"type":"html","content":"<p>Logo: <img src=\"data:image/gif;base64,)" +
                 kGif + R"(\"> end</p>"}})");
    EXPECT_EQ(reply.status, 201) << reply.body;
    const std::size_t at = reply.head.find("/documents/");
    return at == std::string::npos ? std::string() : reply.head.substr(at + 11, 32);
  }

  // The Body as GET answers it (the default JSON: the rich text as HTML).
  std::string GetBody(const std::string& unid) {
    const CurlReply reply = Curl("-u demo:demo", std::string(kDocuments) + "/" + unid);
    EXPECT_EQ(reply.status, 200) << reply.body;
    cJSON* tree = cJSON_Parse(reply.body.c_str());
    const cJSON* content = cJSON_GetObjectItem(cJSON_GetObjectItem(tree, "Body"), "content");
    std::string html = cJSON_IsString(content) ? content->valuestring : "";
    cJSON_Delete(tree);
    return html;
  }

  // The hex text of the Body's records of the given signatures, in order.
  std::vector<std::string> Records(const std::string& unid, std::vector<std::string> sigs = {}) {
    if (sigs.empty()) sigs = {"CDGRAPHIC", "CDIMAGEHEADER", "CDIMAGESEGMENT", "CDSTORAGELINK"};
    std::vector<std::string> out;
    cJSON* tree = cJSON_Parse(Nsf("rt apps/crm.nsf " + unid + " Body dump").c_str());
    for (const cJSON* r = tree ? tree->child : nullptr; r; r = r->next) {
      const std::string sig = cJSON_GetObjectItem(r, "sig")->valuestring;
      for (const std::string& wanted : sigs)
        if (sig == wanted) out.push_back(sig + " " + cJSON_GetObjectItem(r, "hex")->valuestring);
    }
    cJSON_Delete(tree);
    return out;
  }

  CurlReply Write(const std::string& method, const std::string& unid, const std::string& html) {
    cJSON* body = cJSON_CreateObject();
    cJSON* rich = cJSON_AddObjectToObject(body, "Body");
    cJSON_AddStringToObject(rich, "type", "html");
    cJSON_AddStringToObject(rich, "content", html.c_str());
    if (method == "PUT") cJSON_AddStringToObject(body, "Form", "Memo");
    char* text = cJSON_PrintUnformatted(body);
    const std::string json = text;
    cJSON_free(text);
    cJSON_Delete(body);
    return Curl("-u demo:demo -X " + method + " -H 'Content-Type: application/json'",
                std::string(kDocuments) + "/" + unid, json);
  }
};

TEST_F(RichTextRoundTrip, OwnPictureSurvivesPutAndPatch) {
  for (const std::string method : {"PUT", "PATCH"}) {
    SCOPED_TRACE(method);
    const std::string unid = PostPicture();
    // The picture's records and those that could be added around it: the stand-in alternate text and
    // the "no border" the page shows for it add none.
    const std::vector<std::string> sigs = {"CDGRAPHIC",     "CDIMAGEHEADER", "CDIMAGESEGMENT", "CDSTORAGELINK",
                                           "CDBEGINRECORD", "CDENDRECORD",   "CDALTTEXT",      "CDBORDERINFO"};
    const std::vector<std::string> before = Records(unid, sigs);
    ASSERT_EQ(before.size(), 3u);  // graphic, image header, one segment with the GIF's bytes
    const std::string html = GetBody(unid);
    ASSERT_NE(html.find("/apps/crm.nsf/0/" + unid + "/Body/0."), std::string::npos) << html;
    ASSERT_NE(html.find("FieldElemFormat=gif"), std::string::npos) << html;
    ASSERT_NE(html.find("alt=\"Inline GIF image\""), std::string::npos) << html;

    const CurlReply reply = Write(method, unid, html);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(Records(unid, sigs), before);
    // Read and written back once more: still the same records and the same page.
    const std::string again = GetBody(unid);
    EXPECT_EQ(again, html);
    EXPECT_EQ(Write(method, unid, again).status, 200);
    EXPECT_EQ(Records(unid, sigs), before);
  }
}

// The first paragraph's own alignment, spacing and indent are read and written back with it.
TEST_F(RichTextRoundTrip, FirstParagraphKeepsItsStyle) {
  const CurlReply posted =
      Curl("-u demo:demo -X POST -H 'Content-Type: application/json'", kDocuments,
           R"({"Form":"Memo","Body":{"type":"html","content":"<p align='center' style='margin-left:0.5in'>A</p><p>B</p>"}})");
  ASSERT_EQ(posted.status, 201) << posted.body;
  const std::size_t at = posted.head.find("/documents/");
  ASSERT_NE(at, std::string::npos);
  const std::string unid = posted.head.substr(at + 11, 32);
  const std::vector<std::string> sigs = {"CDPABDEFINITION", "CDPABREFERENCE", "CDPARAGRAPH"};
  const std::vector<std::string> before = Records(unid, sigs);
  const std::string html = GetBody(unid);
  EXPECT_EQ(html.rfind("<div style=\"margin-left: 0.50in; margin-top: 1em;\" align='center'>", 0), 0u) << html;
  EXPECT_EQ(Write("PUT", unid, html).status, 200);
  EXPECT_EQ(Records(unid, sigs), before);
  EXPECT_EQ(GetBody(unid), html);
}

TEST_F(RichTextRoundTrip, PicturesOfOtherDatabasesAndUnreadableDocumentsAreNotCopied) {
  const std::string target = PostPicture();
  const std::string readable = PostPicture();
  const std::string hidden = PostPicture(R"("Readers":{"type":"readers","content":"CN=Nobody/O=Elsewhere"},)");
  EXPECT_EQ(Curl("-u demo:demo", std::string(kDocuments) + "/" + hidden).status / 100, 4);
  const std::string own = GetBody(target);
  const std::size_t from = own.find("/apps/crm.nsf/0/");
  ASSERT_NE(from, std::string::npos) << own;
  const std::string address = own.substr(from, own.find('"', from) - from);  // with "&amp;" as rendered
  const std::string picture = Records(target)[2];

  struct Case {
    const char* what;
    std::string source;
    bool copied;
  };
  auto with_unid = [&](const std::string& unid) {
    std::string a = address;
    a.replace(a.find(target), 32, unid);
    return a;
  };
  const Case cases[] = {
      {"the same document and item in a database under another folder", "/old" + address, false},
      {"the same document and item in another database", "/apps/crm2.nsf" + address.substr(13), false},
      {"the same document under another item", [&] {
         std::string a = address;
         a.replace(a.find("/Body/"), 6, "/Other/");
         return a;
       }(), false},
      {"a document the caller may not read", with_unid(hidden), false},
      {"another document of the database that the caller reads", with_unid(readable), true},
      {"the document itself (its address as GET gives it now)", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string source = c.source;
    if (source.empty()) {
      const std::string now = GetBody(target);
      const std::size_t at = now.find("/apps/crm.nsf/0/" + target);
      ASSERT_NE(at, std::string::npos) << now;
      source = now.substr(at, now.find('"', at) - at);
    }
    const CurlReply reply = Write("PUT", target, "<p>Logo: <img src=\"" + source + "\"> end</p>");
    EXPECT_EQ(reply.status, 200) << reply.body;
    const std::vector<std::string> now = Records(target);
    const bool has_picture = std::find(now.begin(), now.end(), picture) != now.end();
    EXPECT_EQ(has_picture, c.copied) << source;
    if (!c.copied) {
      ASSERT_EQ(now.size(), 2u);  // a graphic that refers to the address, holding no picture
      EXPECT_EQ(now[1].rfind("CDSTORAGELINK ", 0), 0u) << now[1];
      // Put the picture back for the next case.
      const std::string restore = GetBody(readable);
      const std::size_t at = restore.find("/apps/crm.nsf/0/");
      EXPECT_EQ(Write("PUT", target, "<p>Logo: <img src=\"" + restore.substr(at, restore.find('"', at) - at) + "\"> end</p>")
                    .status,
                200);
      ASSERT_NE(GetBody(target).find("/apps/crm.nsf/0/" + target + "/Body/0."), std::string::npos);
    }
  }
}

}  // namespace
