// Test helper: the web API through the running host, checked with curl. A scratch data directory with
// the API switched on and its configuration database named and written, the nsf tool run on it, the
// host started on it, curl requests whose status, head and body are kept, and jq filters over the last
// body.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/httpd_process.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace qvtest {

// One database the configuration serves: its path and the members of its configuration document after
// "Form" and "DBPath" (such as "KelvoEnabled": ["REST"], "CreateDocs": "CreateDocs").
struct ServedDatabase {
  std::string path;
  std::string members;
};

// The configuration database `config` (everyone may read it) in the data directory of `ini`: one server
// document for every server, a database document for each of `databases` in order, and the "Servers"
// view. Gives the universal ids of the database documents, for configured forms and views under them.
inline std::vector<std::string> WriteConfigDatabase(const TempNotesIni& ini,
                                                    const std::vector<ServedDatabase>& databases,
                                                    const std::string& config = "config.nsf") {
  const auto nsf = [&ini](const std::string& args, const std::string& input = "") {
    const ToolResult r = RunNsf(ini, args, input);
    EXPECT_EQ(r.rc, 0) << args << ": " << r.err;
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  };
  nsf("create " + config + " --title Configuration");
  nsf("acl set " + config + " -Default- reader");
  nsf("acl set " + config + " Anonymous reader");
  const std::string server = nsf("put " + config, R"({"Form": "Server", "ServerName": "*"})");
  std::vector<std::string> unids;
  for (const ServedDatabase& db : databases) {
    unids.push_back(nsf("put " + config + " --parent " + server,
                        R"({"Form": "Database", "DBPath": ")" + db.path + "\", " + db.members + "}"));
  }
  nsf("view create " + config,
      R"js({"name": "Servers", "selection": "SELECT @All",
          "columns": [{"title": "Name", "formula": "@If(Form = \"Server\"; ServerName; DBPath)"}]})js");
  return unids;
}

struct CurlReply {
  int status = 0;
  std::string head;
  std::string body;
};

class KelvoCurlFixture : public ::testing::Test {
 protected:
  // False (the test is skipped) when curl or jq is missing.
  bool ToolsPresent() {
    if (Shell("command -v curl").empty() || Shell("command -v jq").empty()) {
      if (UnderCi()) ADD_FAILURE() << "curl and jq are needed under CI=true";
      return false;
    }
    return true;
  }
  // The NOTES.INI settings of the web API with the configuration database `config`.
  void WriteSettings(const std::string& config) {
    std::ofstream(ini_.IniPath(), std::ios::app) << "QuorvelKelvoAPI=1\nQuorvelConfigurationDB=" << config
                                                 << "\nQuorvelDSAPIAllowAnonymous=1\n";
  }
  // More NOTES.INI lines, after what is there.
  void Settings(const std::string& lines) { std::ofstream(ini_.IniPath(), std::ios::app) << lines; }
  // apps/crm.nsf (Anonymous and the demo user editors) served with REST, RPC and document creation by
  // config.nsf, and the demo user "demo" with password "demo".
  void WriteServedCrmDatabase() {
    Nsf("create apps/crm.nsf --title CRM");
    Nsf("acl set apps/crm.nsf Anonymous editor");
    Nsf("acl set apps/crm.nsf CN=Demo/O=Quorvel editor");
    WriteServingConfig("apps/crm.nsf", R"("CreateDocs": "CreateDocs")");
    Nsf("user add 'CN=Demo/O=Quorvel' --short demo --password-stdin", "demo\n");
  }
  // config.nsf (everyone may read it) serving `db` with REST and RPC and the rights members given (such
  // as "CreateDocs": "CreateDocs"), and the settings that name it.
  void WriteServingConfig(const std::string& db, const std::string& rights) {
    WriteServingConfig({{db, R"("KelvoEnabled": ["REST", "RPC"], )" + rights}});
  }
  // config.nsf serving `databases` (see WriteConfigDatabase), and the settings that name it; the
  // universal ids of the database documents.
  std::vector<std::string> WriteServingConfig(const std::vector<ServedDatabase>& databases,
                                              const std::string& config = "config.nsf") {
    WriteSettings(config);
    return WriteConfigDatabase(ini_, databases, config);
  }
  std::string Nsf(const std::string& args, const std::string& input = "") {
    const ToolResult r = RunNsf(ini_, args, input);
    EXPECT_EQ(r.rc, 0) << args << ": " << r.err;
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // The shell command that runs "nsf ARGS" on the data directory, for pipes into other tools.
  std::string NsfCommand(const std::string& args) const {
    return "NOTES_INI='" + ini_.IniPath() + "' '" QUORVEL_BINARY_DIR "/tools/nsf' " + args;
  }
  void StartHost() {
    std::string line;
    ASSERT_TRUE(host_.Start(ini_.dir(), &line)) << line;
    url_ = host_.url();
  }
  CurlReply Curl(const std::string& args, const std::string& path, const std::string& body = "") {
    std::string data;
    if (!body.empty() || args.find("POST") != std::string::npos || args.find("PUT") != std::string::npos ||
        args.find("PATCH") != std::string::npos) {
      std::ofstream(ini_.File("request.json"), std::ios::binary) << body;
      data = " --data-binary @'" + ini_.File("request.json") + "'";
    }
    const std::string head_file = ini_.File("head.txt"), body_file = ini_.File("body.txt");
    const std::string code = Shell("curl -s --noproxy '*' --max-time 20 -D '" + head_file + "' -o '" + body_file +
                                   "' -w '%{http_code}' " + args + data + " '" + url_ + path + "'");
    CurlReply reply;
    reply.status = std::atoi(code.c_str());
    reply.head = Slurp(head_file);
    reply.body = Slurp(body_file);
    return reply;
  }
  // A JSON POST as the demo user.
  CurlReply Post(const std::string& path, const std::string& body) {
    return Curl("-u demo:demo -X POST -H 'Content-Type: application/json'", path, body);
  }
  // The served CRM database with the host started and one memo of that subject in it: the memo's
  // universal id (empty, with a failure, when it was not made).
  std::string StartWithMemo(const std::string& subject) {
    WriteServedCrmDatabase();
    StartHost();
    const std::string unid = Nsf("put apps/crm.nsf", R"({"Form": "Memo", "Subject": ")" + subject + R"("})");
    EXPECT_EQ(unid.size(), 32u) << unid;
    return unid.size() == 32 ? unid : std::string();
  }
  // jq -e FILTER over the last reply body: true when jq exits 0.
  bool Jq(const std::string& filter) {
    const std::string command =
        "jq -e '" + filter + "' <'" + ini_.File("body.txt") + "' >/dev/null 2>&1 && echo ok";
    return Shell(command) == "ok\n";
  }

  TempNotesIni ini_;
  HttpdProcess host_;
  std::string url_;
};

}  // namespace qvtest
