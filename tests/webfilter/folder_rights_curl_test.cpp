// Folder membership changed through a document's JSON-RPC methods over the running host: a user who may
// only read the database changes no folder; an editor does (nsf view read shows the folder's members).
#include <gtest/gtest.h>

#include <string>

#include "webfilter/kelvo_curl.h"

namespace {

// Checks over HTTP that the right to change a folder follows the database's access list. SetUp
// builds a database with one editor, a reader entry for Anonymous and a folder that holds one of
// two documents, then starts the host. FolderCall sends the JSON-RPC request, while Members reads
// the folder with the nsf tool, so the outcome is not judged by the reply alone.
class FolderRightsCurl : public qvtest::KelvoCurlFixture {
 protected:
  void SetUp() override {
    if (!ToolsPresent()) GTEST_SKIP() << "curl and jq are needed";
    Nsf("user add CN=Demo/O=Quorvel --short demo --password-stdin", "demo\n");
    Nsf("create apps/crm.nsf --title CRM");
    Nsf("acl set apps/crm.nsf CN=Demo/O=Quorvel editor");
    Nsf("acl set apps/crm.nsf Anonymous reader");
    WriteServingConfig("apps/crm.nsf", R"("UpdateDocs": "UpdateDocs")");
    kept_ = Nsf("put apps/crm.nsf", R"({"Form": "Company", "Name": "Kept"})");
    other_ = Nsf("put apps/crm.nsf", R"({"Form": "Company", "Name": "Other"})");
    Nsf("view create apps/crm.nsf", R"({"name": "Favourites", "folder": true,
        "columns": [{"title": "Name", "item": "Name", "sort": "ascending"}]})");
    // Only "Kept" starts in the folder, so there is one document to remove and one to add.
    Nsf("folder add apps/crm.nsf Favourites " + kept_);
    StartHost();
  }

  // The reply's "result" after a doc.addToFolder or doc.removeFromFolder on `unid` as `user`.
  std::string FolderCall(const std::string& user, const std::string& unid, const std::string& method) {
    const qvtest::CurlReply reply =
        Curl("-X POST -H 'Content-Type: application/json'" + (user.empty() ? "" : " -u " + user),
             "/apps/crm.nsf/api/kelvo/documents/" + unid + "/rpc",
             R"({"jsonrpc": "2.0", "method": "doc.)" + method + R"(", "params": {"folder": "Favourites"}, "id": 1})");
    // A refusal also comes with status 200; only the result tells it apart.
    EXPECT_EQ(reply.status, 200) << reply.body;
    const std::size_t at = reply.body.find("\"result\":");
    // 9 is the length of "result": with its quotes and colon. The blank after the colon stays,
    // hence the " 0" compared below. Without a result the whole body is returned.
    return at == std::string::npos ? reply.body : reply.body.substr(at + 9, reply.body.find(',', at) - at - 9);
  }

  std::string Members() { return Nsf("view read apps/crm.nsf Favourites"); }

  std::string kept_, other_;
};

TEST_F(FolderRightsCurl, AReaderChangesNoFolderAndAnEditorDoes) {
  struct Row {
    const char* user;
    const char* method;
    const char* unid_of;  // "kept" or "other"
    bool changes;
  };
  // The rows share one folder and their order matters: the refused calls come first and must leave
  // it as SetUp made it for the editor's calls.
  for (const Row& row : {Row{"", "addToFolder", "other", false}, Row{"", "removeFromFolder", "kept", false},
                         Row{"demo:demo", "addToFolder", "other", true},
                         Row{"demo:demo", "removeFromFolder", "kept", true}}) {
    SCOPED_TRACE(std::string(row.user) + " " + row.method);
    const std::string before = Members();
    const std::string unid = std::string(row.unid_of) == "kept" ? kept_ : other_;
    const std::string result = FolderCall(row.user, unid, row.method);
    const std::string after = Members();
    if (row.changes) {
      EXPECT_EQ(result, " 0") << result;
      EXPECT_NE(before, after);
    } else {
      EXPECT_NE(result, " 0") << result;
      EXPECT_EQ(before, after);
    }
    const bool listed = after.find(std::string(row.unid_of) == "kept" ? "Kept" : "Other") != std::string::npos;
    // An addition that worked lists the document and a removal that worked does not; a refused
    // call gives the opposite, so "Kept" stays listed after the reader's removal.
    EXPECT_EQ(listed, std::string(row.method) == "addToFolder" ? row.changes : !row.changes) << after;
  }
}

}  // namespace
