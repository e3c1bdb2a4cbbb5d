// The "documents" collection in-process: the addressing below the collection (UNIDs, batch ids, item
// names, chunk definitions and properties, the sub-collections) as a table, and the router's refusals
// on a real database with their page texts, statuses and debug log lines.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"
#include "support/shell.h"
#include "support/temp_env.h"
#include "webfilter/documents.h"
#include "webfilter/filter_harness.h"
#include "webfilter/kelvo_curl.h"
#include "webfilter/route_entry.h"
#include "webfilter/router.h"

namespace {

constexpr char kUnid[] = "0123456789abcdef0123456789ABCDEF";

struct AddressRow {
  std::uint32_t method;
  DocumentStep step;
  unsigned status;          // Reply: 200 for an Allow reply
  const char* text;         // the page text with its argument, or the Allow methods
  RenderTarget target;      // Read
  const char* item;         // itemName
  const char* definition;   // chunkDefinition
  const char* property;     // chunkProperty
};

TEST(DocumentAddress, Table) {
  const std::string u = kUnid;
  const std::string d = "documents/" + u;
  const std::string rows_paths[] = {
      "documents", "documents", "documents", "documents", d, d, d, d, d,
      "documents/0123456789abcdef0123456789ABCDE", "documents/0123456789abcdef0123456789ABCDEG",
      "documents/BATCH-123", "documents/batch-" + std::string(131, '9'), "documents/batch-" + std::string(132, '9'),
      d + "/rpc", d + "/RTItems", d + "/rtitems", d + "/views", d + "/rtitems/Body.1", d + "/rtitems/Body.Text/rpc",
      d + "/rtitems/Body/pieces", d + "/rtitems/Body/chunks", d + "/rtitems/Body/chunks/Table%201",
      d + "/rtitems/Body/chunks/a+b%20c/$Text", d + "/rtitems/Body/chunks/Everything/#1",
      d + "/rtitems/Body/chunks/Everything/Title", "documents/batch-7/rtitems", "documents/batch-",
      d + "/rtitems", d + "/rtitems/Body", d + "/rtitems/Body", d + "/rtitems/Body/chunks/Everything",
      d + "/rtitems/Body/chunks/Everything/$Text", d + "/rtitems/Body/chunks/Everything/$Text",
      d + "/rtitems/Body/chunks/Everything/%23Table", d + "/rtitems/Body/chunks/Everything/%24Text%20x",
      d + "/rtitems/Body/chunks/Everything/%54itle", d + "/rtitems/.hidden", d + "/rtitems/%2E%2E/chunks/Everything",
      "documents/batch-7", "documents/batch-7", "documents/batch-7", "documents/batch-7", "documents/batch-7/rpc",
      "documents/batch-7/rtitems/Body",
  };
  const AddressRow rows[] = {
      {kMethodGet, DocumentStep::Reply, 405,
       "Only POST allowed on document collection. Add document UNID for other methods.", {}, "", "", ""},
      {kMethodOptions, DocumentStep::Reply, 200, "POST", {}, "", "", ""},
      {kMethodPost, DocumentStep::Create, 0, nullptr, {}, "", "", ""},
      {kMethodDelete, DocumentStep::Reply, 405,
       "Only POST allowed on document collection. Add document UNID for other methods.", {}, "", "", ""},
      {kMethodPost, DocumentStep::Reply, 400, "No document UNID should be specified in POST", {}, "", "", ""},
      {kMethodPut, DocumentStep::Update, 0, nullptr, {}, "", "", ""},
      {kMethodOptions, DocumentStep::Reply, 200, "GET,DELETE,PUT,OPTIONS", {}, "", "", ""},
      {kMethodGet, DocumentStep::Read, 0, nullptr, RenderTarget::Document, "", "", ""},
      {kMethodDelete, DocumentStep::Read, 0, nullptr, RenderTarget::Document, "", "", ""},
      {kMethodGet, DocumentStep::Reply, 400, "Invalid document UNID '0123456789abcdef0123456789ABCDE'", {}, "",
       "", ""},
      {kMethodGet, DocumentStep::Reply, 400, "Invalid document UNID '0123456789abcdef0123456789ABCDEG'", {}, "",
       "", ""},
      {kMethodGet, DocumentStep::Read, 0, nullptr, RenderTarget::BatchDocuments, "$QuorvelBatch", "", ""},
      {kMethodGet, DocumentStep::Read, 0, nullptr, RenderTarget::BatchDocuments, "$QuorvelBatch", "", ""},
      {kMethodGet, DocumentStep::Reply, 400, nullptr, {}, "", "", ""},
      {kMethodPost, DocumentStep::DocumentRpc, 0, nullptr, {}, "", "", ""},
      {kMethodGet, DocumentStep::Read, 0, nullptr, RenderTarget::ItemList, "", "", ""},
      {kMethodOptions, DocumentStep::Reply, 200, "GET,OPTIONS", {}, "", "", ""},
      {kMethodGet, DocumentStep::Reply, 400, "Invalid resource collection: 'views'", {}, "", "", ""},
      {kMethodGet, DocumentStep::Read, 0, nullptr, RenderTarget::RichTextItem, "Body", "", ""},
      {kMethodPost, DocumentStep::ItemRpc, 0, nullptr, {}, "Body.Text", "", ""},
      {kMethodGet, DocumentStep::Reply, 400, "Invalid tertiary resource collection: 'pieces'", {}, "", "", ""},
      {kMethodGet, DocumentStep::Reply, 400, "Missing chunk definition", {}, "", "", ""},
      {kMethodGet, DocumentStep::Read, 0, nullptr, RenderTarget::Chunk, "Body", "Table   1", ""},
      {kMethodGet, DocumentStep::Read, 0, nullptr, RenderTarget::ChunkProperty, "Body", "a b   c", "$Text"},
      {kMethodGet, DocumentStep::Read, 0, nullptr, RenderTarget::ChunkProperty, "Body", "Everything", "#1"},
      {kMethodGet, DocumentStep::Reply, 400, "Chunk property must start with '$' or '#'", {}, "", "", ""},
      {kMethodGet, DocumentStep::Reply, 400, "Invalid resource collection: 'rtitems'", {}, "", "", ""},
      {kMethodGet, DocumentStep::Reply, 400, "Invalid document UNID 'batch-'", {}, "", "", ""},
      // Items, chunks and their properties are only read: other methods are refused, not read.
      {kMethodPost, DocumentStep::Reply, 405, "Only GET method allowed for rich text items", {}, "", "", ""},
      {kMethodDelete, DocumentStep::Reply, 405, "Only GET method allowed for rich text items", {}, "", "", ""},
      {kMethodOptions, DocumentStep::Reply, 200, "GET,OPTIONS", {}, "", "", ""},
      {kMethodPut, DocumentStep::Reply, 405, "Only GET method allowed for rich text items", {}, "", "", ""},
      {kMethodDelete, DocumentStep::Reply, 405, "Only GET method allowed for rich text items", {}, "", "", ""},
      {kMethodHead, DocumentStep::Read, 0, nullptr, RenderTarget::ChunkProperty, "Body", "Everything", "$Text"},
      // A '#' reaches a path only escaped: the property is read with its escapes.
      {kMethodGet, DocumentStep::Read, 0, nullptr, RenderTarget::ChunkProperty, "Body", "Everything", "#Table"},
      {kMethodGet, DocumentStep::Read, 0, nullptr, RenderTarget::ChunkProperty, "Body", "Everything", "$Text x"},
      {kMethodGet, DocumentStep::Reply, 400, "Chunk property must start with '$' or '#'", {}, "", "", ""},
      // A name that keeps no character names no item.
      {kMethodGet, DocumentStep::Reply, 400, "Invalid rich text item name '.hidden'", {}, "", "", ""},
      {kMethodGet, DocumentStep::Reply, 400, "Invalid rich text item name '%2E%2E'", {}, "", "", ""},
      // A batch is only read: it has no UNID to update, delete, call or list the items of.
      {kMethodDelete, DocumentStep::Reply, 405, "Only GET method allowed for a batch of documents", {}, "", "", ""},
      {kMethodPut, DocumentStep::Reply, 405, "Only GET method allowed for a batch of documents", {}, "", "", ""},
      {kMethodOptions, DocumentStep::Reply, 200, "GET,OPTIONS", {}, "", "", ""},
      {kMethodHead, DocumentStep::Read, 0, nullptr, RenderTarget::BatchDocuments, "$QuorvelBatch", "", ""},
      {kMethodPost, DocumentStep::Reply, 400, "Invalid resource collection: 'rpc'", {}, "", "", ""},
      {kMethodGet, DocumentStep::Reply, 400, "Invalid resource collection: 'rtitems'", {}, "", "", ""},
  };
  static_assert(std::size(rows) == std::size(rows_paths));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const AddressRow& row = rows[i];
    const std::string url = "/a.nsf/api/kelvo/" + rows_paths[i];
    SCOPED_TRACE(url + " method " + std::to_string(row.method));
    RouteState state;
    bool nothing_after = false;
    ASSERT_TRUE(SplitKelvoUrl(url, &state, &nothing_after));
    const DocumentRoute route = ResolveDocumentRoute(&state, row.method, url.c_str());
    ASSERT_EQ(route.step, row.step);
    if (row.step == DocumentStep::Reply) {
      EXPECT_EQ(route.status, row.status);
      if (row.status == 200) {
        EXPECT_STREQ(route.allow, row.text);
      } else if (row.text) {
        std::string page = route.message;
        if (const std::size_t at = page.find("%s"); at != std::string::npos) page.replace(at, 2, route.argument);
        EXPECT_EQ(page, row.text);
        EXPECT_FALSE(route.log.empty());
        if (row.status == 405) {
          EXPECT_NE(route.allow, nullptr);
        }
      }
      continue;
    }
    if (row.step == DocumentStep::Read) {
      EXPECT_EQ(state.renderTarget, row.target);
    }
    EXPECT_STREQ(state.itemName, row.item);
    if (*row.definition) {
      EXPECT_STREQ(state.chunkDefinition, row.definition);
    }
    EXPECT_STREQ(state.chunkProperty, row.property);
  }
}

TEST(DocumentAddress, UnidsBatchIdsAndNames) {
  RouteState state;
  ASSERT_TRUE(ReadUnidSlot(kUnid, &state));
  EXPECT_STREQ(state.unidText, kUnid);  // kept as it came
  EXPECT_TRUE(state.unidValid);
  EXPECT_EQ(state.unid.File.Innards[1], 0x01234567u);
  EXPECT_EQ(state.unid.File.Innards[0], 0x89ABCDEFu);
  EXPECT_EQ(state.unid.Note.Innards[1], 0x01234567u);
  EXPECT_EQ(state.unid.Note.Innards[0], 0x89ABCDEFu);
  RouteState other;
  EXPECT_FALSE(ReadUnidSlot("", &other));
  EXPECT_FALSE(ReadUnidSlot(std::string(kUnid) + "0", &other));
  EXPECT_FALSE(other.unidValid);

  RouteState batch;
  bool nothing_after = false;
  const std::string url = "/a.nsf/api/kelvo/documents/Batch-" + std::string(131, '4');
  ASSERT_TRUE(SplitKelvoUrl(url, &batch, &nothing_after));
  ResolveDocumentRoute(&batch, kMethodGet, url.c_str());
  EXPECT_EQ(std::string(batch.matchValue), std::string(131, '4'));
  EXPECT_FALSE(batch.unidValid);
  // The batch id is read with the URL's escapes decoded.
  RouteState escaped;
  const std::string escaped_url = "/a.nsf/api/kelvo/documents/batch-K%C3%B6rper%201";
  ASSERT_TRUE(SplitKelvoUrl(escaped_url, &escaped, &nothing_after));
  ResolveDocumentRoute(&escaped, kMethodGet, escaped_url.c_str());
  EXPECT_STREQ(escaped.matchValue, "K\xC3\xB6rper 1");

  struct NameRow {
    const char* slot;
    const char* item;
    const char* definition;
  };
  const NameRow names[] = {
      {"Body.1", "Body", "Body.1"},
      {"$Body_2-x", "$Body_2-x", "$Body_2-x"},
      {"Table%201", "Table", "Table   1"},
      {"%20%20", "", "      "},
      {"a+b", "a", "a b"},
      {"", "", ""},
      {"K%C3%B6rper.1", "K\xC3\xB6rper", "K\xC3\xB6rper.1"},  // escapes decoded; non-ASCII letters kept
      {"%24Body", "$Body", "$Body"},
      {"Text%20Substr%20%27Gr%C3%BC%C3%9Fe%27", "Text", "Text   Substr   'Gr\xC3\xBC\xC3\x9F" "e'"},
      {"a%2Bb+c", "a", "a+b c"},  // '+' is a blank, "%2B" a '+'
      {"Body%00x", "Body", "Body%00x"},  // %00 is no character
  };
  for (const NameRow& row : names) {
    EXPECT_EQ(PathItemName(row.slot), row.item) << row.slot;
    EXPECT_EQ(PathChunkDefinition(row.slot), row.definition) << row.slot;
  }
  EXPECT_EQ(PathItemName(std::string(200, 'x')).size(), kPathNameLimit);
  // The cut to 131 characters comes before the blanks: the text keeps its length.
  EXPECT_EQ(PathChunkDefinition(std::string(129, 'x') + "%20").size(), 131u);
  EXPECT_EQ(PathChunkDefinition(std::string(129, 'x') + "%20"), std::string(129, 'x') + "%2");
}

struct FailureRow {
  const char* name;
  bool update;
  std::uint16_t status;
  bool parse_error;
  const char* error_text;
  unsigned reply_status;
  bool folders;
  unsigned http;
  const char* page;
};

TEST(DocumentFailures, CreationAndUpdatePages) {
  const FailureRow rows[] = {
      {"badly formed", false, 0x3007, true, "ignored", 0, false, 400,
       "Document not created due to badly formed JSON"},
      {"import's error text", false, 0x3007, false, "Item 'Body' is too large", 405, false, 400,
       "Document not created. Item 'Body' is too large"},
      {"query-save agent", false, 0x05EE, false, "", 0, false, 400,
       "Document not created. Did not pass @querysave agent validation."},
      {"form takes no POST", false, 0x0101, false, "", 405, false, 405,
       "Document not created. POST not allowed on this form."},
      {"form takes no POST, high bits", false, 0x4101, false, "", 405, false, 405,
       "Document not created. POST not allowed on this form."},
      {"reply status kept", false, 0x0404, false, "", 403, false, 403, "Document not created. Notes text"},
      {"reply status out of range", false, 0x0404, false, "", 200, false, 400, "Document not created. Notes text"},
      {"folders: always 400 with the Notes text", false, 0x0101, false, "", 405, true, 400,
       "Document not created. Notes text"},
      {"update, badly formed", true, 0x3007, true, "", 0, false, 400,
       "Document with UNID 'U' not updated due to badly formed JSON"},
      {"update, error text", true, 0x3007, false, "Item '$Sys' needs SystemFieldsAllowed", 0, false, 400,
       "Document not updated. Item '$Sys' needs SystemFieldsAllowed"},
      {"update, query-save agent", true, 0x05EE, false, "", 0, false, 400,
       "Document not updated. Did not pass @querysave agent validation."},
      {"update, Notes text", true, 0x0101, false, "", 405, false, 400, "Document not updated. Notes text"},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    const FailurePage page =
        row.update ? UpdateFailure(row.status, row.parse_error, row.error_text, "U", "Notes text")
                   : CreationFailure(row.status, row.parse_error, row.error_text, row.reply_status, row.folders,
                                     "Notes text");
    EXPECT_EQ(page.status, row.http);
    std::string text = page.message;
    if (const std::size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, page.argument);
    EXPECT_EQ(text, row.page);
  }
}

// The router on a real database: apps/crm.nsf (REST, RPC, create, update, delete, system fields) with a
// document and a form design note; the debug level on, so refusals log their lines.
class DocumentRouter : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(ini_.IniPath(), std::ios::app) << "QuorvelConfigurationDB=config.nsf\nQuorvelDebug=1\n";
    plat::IniReload();
    Nsf("create apps/crm.nsf --title CRM");
    Nsf("acl set apps/crm.nsf CN=Demo/O=Quorvel editor --delete");
    document_ = Nsf("put apps/crm.nsf", R"({"Form": "Memo", "Subject": "Hi"})");
    form_ = Nsf("put apps/crm.nsf --class 4", R"({"$TITLE": "Memo"})");
    qvtest::WriteConfigDatabase(
        ini_, {{"apps/crm.nsf", R"("KelvoEnabled": ["REST", "RPC"], "CreateDocs": "CreateDocs",
                                   "UpdateDocs": "UpdateDocs", "DeleteDocs": "DeleteDocs",
                                   "SystemFieldsAllowed": "SystemFields")"}});
  }
  std::string Nsf(const std::string& args, const std::string& input = "") {
    const qvtest::ToolResult r = qvtest::RunNsf(ini_, args, input);
    EXPECT_EQ(r.rc, 0) << args << ": " << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  qvtest::TempNotesIni ini_;
  std::string document_, form_;
};

struct RefusalRow {
  std::uint32_t method;
  std::string path;  // after /apps/crm.nsf/api/kelvo/documents
  std::string content_type;
  std::string status_line;
  std::string page;  // the page text with its argument
  std::string log;   // a debug log line, empty for none
};

TEST_F(DocumentRouter, RefusalsWithTheirPagesAndLogLines) {
  qvtest::FilterScope filter(RouteKelvoRequest);
  const std::string base = "/apps/crm.nsf/api/kelvo/documents";
  const std::string missing = "0123456789ABCDEF0123456789ABCDEF";
  const std::string rpc = R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 1})";
  const RefusalRow rows[] = {
      {kMethodGet, "", "", "HTTP/1.1 405 Method Not Allowed",
       "Only POST allowed on document collection. Add document UNID for other methods.",
       "Quorvel Kelvo: Required document UNID is missing in " + base + " with method=2"},
      {kMethodPost, "/" + missing, "application/json", "HTTP/1.1 400 Bad Request",
       "No document UNID should be specified in POST",
       "Quorvel Kelvo: No document UNID should be specified in POST: " + base + "/" + missing},
      {kMethodGet, "/xyz", "", "HTTP/1.1 400 Bad Request", "Invalid document UNID 'xyz'",
       "Quorvel Kelvo: Invalid UNID 'xyz' in " + base + "/xyz"},
      {kMethodGet, "/" + document_ + "/items", "", "HTTP/1.1 400 Bad Request", "Invalid resource collection: 'items'",
       "Quorvel Kelvo: Invalid resource collection 'items' in " + base + "/" + document_ + "/items"},
      {kMethodGet, "/" + document_ + "/rtitems/Body/chunks", "", "HTTP/1.1 400 Bad Request",
       "Missing chunk definition", "Quorvel Kelvo: Missing chunk definition in " + base + "/" + document_ +
                                       "/rtitems/Body/chunks"},
      {kMethodPost, "", "application/xml", "HTTP/1.1 415 Unsupported Media Type", "Content type invalid", ""},
      {kMethodGet, "/" + missing, "", "HTTP/1.1 404 Not Found",
       "Unable to open document with invalid UNID: " + missing,
       "Did not handle '" + base + "/" + missing + "' due to UNID '" + missing + "'"},
      {kMethodGet, "/" + form_, "", "HTTP/1.1 403 Forbidden",
       "Unable to use UNID '" + form_ + "' as it is not a document",
       "Quorvel Kelvo: UNID '" + form_ + "' does not represent a document"},
      {kMethodPut, "/" + form_, "application/json", "HTTP/1.1 403 Forbidden",
       "Unable to use UNID '" + form_ + "' as it is not a document", ""},
      {kMethodPut, "/" + missing, "application/json", "HTTP/1.1 404 Not Found",
       "Unable to open document with invalid UNID: " + missing, ""},
      {kMethodDelete, "/" + form_, "", "HTTP/1.1 403 Forbidden",
       "Unable to delete UNID '" + form_ + "' as it is not a document",
       "Quorvel Kelvo: UNID '" + form_ + "' does not represent a document"},
      {kMethodDelete, "/" + missing, "", "HTTP/1.1 404 Not Found",
       "Document with UNID '" + missing + "' not found",
       "Quorvel Kelvo: Document with UNID '" + missing + "' not found"},
      {kMethodPost, "/" + form_ + "/rpc", "application/json", "HTTP/1.1 403 Forbidden",
       "Unable to use UNID '" + form_ + "' as it is not a document", ""},
      // Readings once the note has opened: the document as JSON, and a batch without documents as [].
      {kMethodGet, "/" + document_, "", "HTTP/1.1 200 OK", "\"Subject\"", ""},
      {kMethodGet, "/batch-12", "", "HTTP/1.1 200 OK", "[]", ""},
  };
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(base + row.path + " method " + std::to_string(row.method));
    plat::ScopedLogCapture log;
    qvtest::FakeRequest request(base + row.path, row.method);
    if (!row.content_type.empty()) request.Header("Content-Type", row.content_type).Body(rpc);
    EXPECT_EQ(request.Run(), 1u);
    const qvtest::ParsedReply reply = qvtest::ParseReply(request.reply());
    EXPECT_EQ(reply.status_line, row.status_line) << reply.body;
    EXPECT_NE(reply.body.find(row.page), std::string::npos) << reply.body;
    if (!row.log.empty()) {
      EXPECT_TRUE(log.Contains(row.log)) << row.log;
    }
  }
  // The design note was neither changed nor deleted, nor the document.
  EXPECT_NE(Nsf("get apps/crm.nsf " + form_).find("\"$TITLE\""), std::string::npos);
  EXPECT_NE(Nsf("get apps/crm.nsf " + document_).find("\"Subject\""), std::string::npos);
}

TEST_F(DocumentRouter, ItemListWithSystemFieldsInPieces) {
  // Enough rich-text items that the list goes to the result buffer in several pieces; with system
  // fields allowed the $-named item is listed too.
  std::string note = R"({"Form": "Memo", "$Sys": {"@cd": "AQID"})";
  for (int i = 0; i < 40; ++i) note += ", \"Item_" + std::to_string(i) + "\": {\"@cd\": \"AQID\"}";
  const std::string unid = Nsf("put apps/crm.nsf", note + "}");
  QV_REQUIRE_TOOL(qvtest::HaveTool("jq") && qvtest::HaveTool("xmllint") && qvtest::HaveTool("python3"),
                  "jq, xmllint and python3");
  qvtest::FilterScope filter(RouteKelvoRequest);
  for (const char* format : {"", "?format=xml", "?format=csv"}) {
    qvtest::FakeRequest request("/apps/crm.nsf/api/kelvo/documents/" + unid + "/rtitems" + format);
    EXPECT_EQ(request.Run(), 1u);
    const qvtest::ParsedReply reply = qvtest::ParseReply(request.reply());
    EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK") << reply.body;
    EXPECT_EQ(reply.Get("Content-Length"), std::to_string(reply.body.size()));
    std::ofstream(ini_.File("list.txt"), std::ios::binary) << reply.body;
    const std::string file = "'" + ini_.File("list.txt") + "'";
    std::string check;
    if (!*format) {
      check = "jq -e 'length == 41 and .[0].item == \"$Sys\" and .[40].item == \"Item_39\"' " + file;
    } else if (format[8] == 'x') {
      check = "xmllint --xpath 'count(/items/item)' " + file + " | grep -qx 41";
    } else {
      check = "python3 -c 'import csv,sys; assert len(list(csv.reader(open(sys.argv[1]))))==42' " + file;
    }
    EXPECT_EQ(qvtest::Shell(check + " >/dev/null && echo ok"), "ok\n") << reply.body;
  }
}

}  // namespace
