// The REST router and the JSON-RPC engine through the running host, checked with curl and jq: service
// discovery in both forms, the router's refusals, and the JSON-RPC 2.0 specification's examples posted
// to /apps/crm.nsf/api/kelvo/rpc (every reply body passes jq -e .).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "webfilter/kelvo_curl.h"

namespace {

using Reply = qvtest::CurlReply;

// Three databases differ in one respect each, and the tests lean on that: apps/crm.nsf is served
// with REST, RPC, creation and discovery, apps/hidden.nsf with REST alone, and other.nsf has no
// document in the configuration at all.
class KelvoCurl : public qvtest::KelvoCurlFixture {
 protected:
  // GTEST_SKIP returns from SetUp and the test body is then not run. Everything is written before
  // StartHost, which also sets the url_ that each request is built on.
  void SetUp() override {
    if (!ToolsPresent()) GTEST_SKIP() << "curl and jq are needed";
    // The title holds double quotes on purpose, so replies that carry it must escape them. The
    // single quotes keep the shell from taking them away.
    Nsf("create apps/crm.nsf --title 'CRM \"Key\" Accounts'");
    Nsf("acl set apps/crm.nsf Anonymous editor");
    Nsf("create apps/hidden.nsf --title Hidden");
    Nsf("acl set apps/hidden.nsf Anonymous editor");
    Nsf("create other.nsf --title Other");
    // The braced list picks the overload that takes several databases. It also appends the
    // settings naming config.nsf to NOTES.INI; the universal ids it gives back are not needed
    // here.
    WriteServingConfig(
        {{"apps/crm.nsf",
          R"("KelvoEnabled": ["REST", "RPC"], "CreateDocs": "CreateDocs", "Discoverable": "Discoverable")"},
         {"apps/hidden.nsf", R"("KelvoEnabled": ["REST"])"}});
    StartHost();
  }
  // Posts without a user, so the Anonymous editor entry applies. The content type goes inside
  // single quotes in a shell command and must not hold one itself; the body travels in a file and
  // may hold any quotes.
  Reply Rpc(const std::string& body, const std::string& content_type = "application/json") {
    return Curl("-X POST -H 'Content-Type: " + content_type + "'", "/apps/crm.nsf/api/kelvo/rpc", body);
  }
};

TEST_F(KelvoCurl, ServiceDiscovery) {
  Reply reply = Curl("", "/api/kelvo");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(Jq(R"(.services[0].name=="Quorvel Kelvo core")")) << reply.body;
  // Compares the whole array, so the test also fails if apps/hidden.nsf, configured without
  // "Discoverable", or other.nsf turns up in the list.
  EXPECT_TRUE(Jq(R"(.services[1].databases == [{"title": "CRM \"Key\" Accounts", "enabledREST": true,
                  "enabledRPC": true, "href": "/apps/crm.nsf/api/kelvo"}])"))
      << reply.body;
  EXPECT_NE(reply.head.find("Content-type: application/json; charset=UTF-8"), std::string::npos) << reply.head;

  reply = Curl("-H 'Accept: */*'", "/apps/crm.nsf/api/kelvo");
  EXPECT_EQ(reply.status, 200);
  // updateDocs is false because the configuration document names CreateDocs and no other right.
  EXPECT_TRUE(Jq(R"(.services[0].createDocs == true and .services[0].updateDocs == false and
                  .services[1].enabled == true and .services[1].href == "/apps/crm.nsf/api/kelvo" and
                  .services[1].links.documents.templates.POST == {} and .services[2].enabled == true and
                  (.services[2].rpcGroups | length) == 5 and .services[2].rpcGroups[0].example.method == "db.getTitle")"))
      << reply.body;
  // Left out of the server's list, the database still answers at its own path, with REST on and
  // RPC off as its KelvoEnabled says.
  reply = Curl("", "/apps/hidden.nsf/api/kelvo");
  EXPECT_TRUE(Jq(R"(.services[2].enabled == false and .services[1].enabled == true)")) << reply.body;
  // An unconfigured database gives a single disabled entry, without the REST and RPC ones.
  reply = Curl("", "/other.nsf/api/kelvo");
  EXPECT_TRUE(Jq(R"(.services == [{"name": "Quorvel Kelvo core", "enabled": false, "version": "4.6.3"}])"))
      << reply.body;

  EXPECT_EQ(Curl("-H 'Accept: text/html'", "/api/kelvo").status, 406);
  // The line end straight after GET in the match makes sure no second method follows it. The same
  // header must come with the 405 below.
  reply = Curl("-X OPTIONS", "/api/kelvo");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.head.find("Allow: GET\r\n"), std::string::npos) << reply.head;
  reply = Curl("-X POST", "/api/kelvo");
  EXPECT_EQ(reply.status, 405);
  EXPECT_NE(reply.head.find("Allow: GET\r\n"), std::string::npos) << reply.head;
}

TEST_F(KelvoCurl, RouterRefusals) {
  // One trailing slash turns the discovery path, answered with 200 elsewhere, into a request with
  // an empty collection name.
  Reply reply = Curl("", "/apps/crm.nsf/api/kelvo/");
  EXPECT_EQ(reply.status, 400);
  EXPECT_NE(reply.body.find("Missing resource collection"), std::string::npos) << reply.body;
  // The slash counts as part of the name, as the quoted 'documents/' in the message shows.
  reply = Curl("", "/apps/crm.nsf/api/kelvo/documents/");
  EXPECT_EQ(reply.status, 400);
  EXPECT_NE(reply.body.find("Invalid resource collection 'documents/'"), std::string::npos) << reply.body;
  reply = Curl("-X DELETE", "/apps/crm.nsf/api/kelvo/views");
  EXPECT_EQ(reply.status, 405);
  EXPECT_NE(reply.head.find("Allow: GET\r\n"), std::string::npos) << reply.head;
  EXPECT_EQ(Curl("-X POST -H 'Content-Type: application/json'", "/apps/crm.nsf/api/kelvo/rpc/x", "{}").status, 405);
  EXPECT_EQ(Curl("", "/other.nsf/api/kelvo/rpc").status, 403);
  // The counterpart to the 403s around it: the same kind of post passes where RPC is configured.
  EXPECT_EQ(Rpc(R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 1})", "application/json").status, 200);
  // A database configured for REST only takes no JSON-RPC posts.
  EXPECT_EQ(Curl("-X POST -H 'Content-Type: application/json'", "/apps/hidden.nsf/api/kelvo/rpc",
                 R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 1})")
                .status,
            403);
}

TEST_F(KelvoCurl, RpcContentTypesAndAccept) {
  const std::string request = R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 1})";
  EXPECT_EQ(Rpc(request, "application/json; charset=UTF-8").status, 200);
  // Jq reads the body file that each Curl call overwrites, so this check must directly follow the
  // request it is about.
  EXPECT_TRUE(Jq(R"(.result == "CRM \"Key\" Accounts" and .id == 1)"));
  EXPECT_EQ(Rpc(request, "text/plain").status, 200);
  // The media type is accepted above; the charset alone causes this 415.
  EXPECT_EQ(Rpc(request, "application/json; charset=latin1").status, 415);
  EXPECT_EQ(Rpc(request, "text/html").status, 415);
  EXPECT_EQ(Curl("-X POST -H 'Content-Type: application/json' -H 'Accept: text/html'",
                 "/apps/crm.nsf/api/kelvo/rpc", request)
                .status,
            406);
}

struct CurlRow {
  const char* name;
  const char* request;
  int status;
  const char* filter;  // jq filter the body must pass; null: no body
};

TEST_F(KelvoCurl, SpecificationExamples) {
  // The HTTP status follows the error: -32601 gives 404, -32700 gives 500, and -32600 alone gives
  // 400. A call without an id gets no reply, even for an unknown method. So the mixed batch of six
  // calls gives five replies, and .[1] is the call with id "2", third in the request.
  const CurlRow rows[] = {
      {"positional params", R"({"jsonrpc": "2.0", "method": "db.getTitle", "params": [42, 23], "id": 1})", 200,
       R"(.result == "CRM \"Key\" Accounts" and .id == 1 and .jsonrpc == "2.0")"},
      {"named params", R"({"jsonrpc": "2.0", "method": "db.getTitle", "params": {"subtrahend": 23, "minuend": 42}, "id": 3})",
       200, R"(.result == "CRM \"Key\" Accounts" and .id == 3)"},
      {"notification", R"({"jsonrpc": "2.0", "method": "db.getTitle", "params": [1,2,3,4,5]})", 204, nullptr},
      {"non-existent method", R"({"jsonrpc": "2.0", "method": "foobar", "id": "1"})", 404,
       R"(.error.code == -32601 and .id == "1")"},
      {"notification of foobar", R"({"jsonrpc": "2.0", "method": "foobar"})", 204, nullptr},
      {"invalid JSON", R"({"jsonrpc": "2.0", "method": "foobar, "params": "bar", "baz])", 500,
       R"(.error.code == -32700 and .id == null)"},
      {"invalid request", R"({"jsonrpc": "2.0", "method": 1, "params": "bar"})", 400,
       R"(.error.code == -32600 and .id == null)"},
      {"batch, invalid JSON",
       R"([{"jsonrpc": "2.0", "method": "sum", "params": [1,2,4], "id": "1"},{"jsonrpc": "2.0", "method")", 500,
       R"(type == "object" and .error.code == -32700)"},
      {"empty array", "[]", 400, R"(type == "object" and .error.code == -32600 and .id == null)"},
      {"[1]", "[1]", 400, R"(length == 1 and .[0].error.code == -32600)"},
      {"[1,2,3]", "[1,2,3]", 400, R"(length == 3 and all(.[]; .error.code == -32600 and .id == null))"},
      {"mixed batch",
       R"([{"jsonrpc": "2.0", "method": "db.getTitle", "params": [1,2,4], "id": "1"},
           {"jsonrpc": "2.0", "method": "db.getTitle", "params": [7]},
           {"jsonrpc": "2.0", "method": "db.getTitle", "params": [42,23], "id": "2"},
           {"foo": "boo"},
           {"jsonrpc": "2.0", "method": "foo.get", "params": {"name": "myself"}, "id": "5"},
           {"jsonrpc": "2.0", "method": "get_data", "id": "9"}])",
       500,
       R"(length == 5 and .[0].id == "1" and .[1].id == "2" and .[2].error.code == -32600 and
          .[3].error.code == -32021 and .[3].id == "5" and .[4].error.code == -32021 and .[4].id == "9")"},
      {"all notifications",
       R"([{"jsonrpc": "2.0", "method": "db.getTitle", "params": [1,2,4]}, {"jsonrpc": "2.0", "method": "db.getTitle", "params": [7]}])",
       204, nullptr},
      {"id with a quote", R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": "a\"b"})", 200, R"(.id == "a\"b")"},
      {"numeric id as sent", R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 3.9})", 200, R"(.id == 3.9)"},
      {"jsonrpc 2", R"({"jsonrpc": 2, "method": "db.getTitle", "id": 1})", 400, R"(.error.code == -32600)"},
      {"jsonrpc 2.00", R"({"jsonrpc": "2.00", "method": "db.getTitle", "id": 1})", 400, R"(.error.code == -32600)"},
  };
  // EXPECT checks let the remaining rows run after one fails, and the trace names the row at
  // fault.
  for (const CurlRow& row : rows) {
    SCOPED_TRACE(row.name);
    const Reply reply = Rpc(row.request);
    EXPECT_EQ(reply.status, row.status) << reply.body;
    // A 204 has no JSON for jq to read, so the body is only checked to be empty.
    if (!row.filter) {
      EXPECT_EQ(reply.body, "");
      continue;
    }
    // Run before the row's own filter, this tells a body that is not JSON from one with wrong
    // content.
    EXPECT_TRUE(Jq(".")) << reply.body;
    EXPECT_TRUE(Jq(row.filter)) << reply.body;
    EXPECT_NE(reply.head.find("Content-type: application/json"), std::string::npos) << reply.head;
  }
  // The reply to id 7 is one object that ends in a closing brace.
  const Reply seven = Rpc(R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 7})");
  // With an empty body the unsigned size() - 8 would wrap round and substr would throw, so the
  // test stops here first.
  ASSERT_FALSE(seven.body.empty());
  // The expected text is 8 characters long, hence the 8. Comparing raw text also catches a
  // trailing newline or changed spacing, which jq would ignore.
  EXPECT_EQ(seven.body.substr(seven.body.size() - 8), "\"id\": 7}") << seven.body;
}

}  // namespace
