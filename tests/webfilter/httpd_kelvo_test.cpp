// quorvel-httpd with the web filter, checked with curl on loopback: the data service refusal and its
// length, the host's own answers when the API is off or the filter leaves a request, the 403 page of a
// configuration that does not load, the host's 401 for a refused anonymous user, the 400 of an over-long
// URL.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/core/ini.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/view/design.h"
#include "support/httpd_process.h"
#include "support/temp_env.h"
#include "webfilter/filter_harness.h"

namespace {

class HttpdKelvo : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qvtest::Shell("command -v curl").empty()) {
      if (std::getenv("CI")) FAIL() << "curl is needed under CI=true";
      GTEST_SKIP() << "curl is not installed";
    }
  }

  // The configuration database: every server serves apps/crm.nsf; with or without its "Servers" view.
  void WriteData(bool servers_view) {
    namespace nsf = plat::nsf;
    ASSERT_EQ(nsf::DbCreate("apps/crm.nsf", "CRM"), plat::NOERROR);
    ASSERT_EQ(nsf::DbCreate("quorvel-config.nsf", "Quorvel configuration"), plat::NOERROR);
    nsf::DBHANDLE db = 0;
    ASSERT_EQ(nsf::DbOpen("quorvel-config.nsf", &db), plat::NOERROR);
    nsf::NOTEHANDLE note = 0;
    ASSERT_EQ(nsf::NoteCreate(db, &note), plat::NOERROR);
    nsf::ItemSetText(note, "ServerName", "*");
    ASSERT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
    nsf::NoteClose(note);
    if (servers_view) {
      plat::view::ViewDesign d;
      d.title = "Servers";
      plat::view::ViewColumn column;
      column.item_name = "ServerName";
      d.format.columns = {column};
      ASSERT_EQ(plat::view::ViewDesignWrite(db, d, nullptr, nullptr), plat::NOERROR);
    }
    nsf::DbClose(db);
  }

  void Start(const std::string& settings) {
    std::ofstream(ini_.IniPath(), std::ios::app) << settings;
    std::string line;
    ASSERT_TRUE(httpd_.Start(ini_.dir(), &line)) << line;
  }
  qvtest::ParsedReply Curl(const std::string& path) { return qvtest::ParseReply(httpd_.Curl("-i", path)); }

  qvtest::TempNotesIni ini_;
  qvtest::HttpdProcess httpd_;
};

TEST_F(HttpdKelvo, DataServiceRefusalAndRequestsLeftToTheHost) {
  WriteData(true);
  Start("QuorvelKelvoAPI=1\nQuorvelConfigurationDB=quorvel-config.nsf\nQuorvelDSAPIAllowAnonymous=1\n"
        "QuorvelKelvoDisableDAS=1\n");
  const auto das = Curl("/apps/crm.nsf/api/data/collections");
  EXPECT_EQ(das.status_line, "HTTP/1.1 500 Internal Server Error");
  EXPECT_NE(das.body.find("DSAPI - Domino Access Services API disabled in NOTES.INI"), std::string::npos);
  EXPECT_EQ(das.Get("Content-Length"), std::to_string(das.body.size()));
  EXPECT_NE(das.Get("Server").value_or("").find("Quorvel Kelvo 4.6.3 on "), std::string::npos);

  // The configuration names no database: the router refuses it.
  const auto api = Curl("/apps/crm.nsf/api/kelvo/documents");
  EXPECT_EQ(api.status_line, "HTTP/1.1 403 Forbidden");

  const auto long_url = Curl("/apps/crm.nsf/api/kelvo/documents/" + std::string(300, 'x'));
  EXPECT_EQ(long_url.status_line, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(long_url.Get("Content-Length"), std::to_string(long_url.body.size()));
}

TEST_F(HttpdKelvo, ApiSwitchedOffGivesTheHostsNotFound) {
  WriteData(true);
  Start("QuorvelKelvoAPI=0\nQuorvelConfigurationDB=quorvel-config.nsf\nQuorvelDSAPIAllowAnonymous=1\n");
  const auto reply = Curl("/apps/crm.nsf/api/kelvo/documents");
  EXPECT_EQ(reply.status_line, "HTTP/1.1 404 Not Found");
  EXPECT_FALSE(reply.Get("Server").has_value());  // the host's own page, not the filter's
}

TEST_F(HttpdKelvo, ConfigurationWithoutServersViewGives403) {
  WriteData(false);
  Start("QuorvelKelvoAPI=1\nQuorvelConfigurationDB=quorvel-config.nsf\nQuorvelDSAPIAllowAnonymous=1\n");
  for (int i = 0; i < 2; ++i) {  // and again on the next request
    const auto reply = Curl("/apps/crm.nsf/api/kelvo/documents");
    EXPECT_EQ(reply.status_line, "HTTP/1.1 403 Forbidden");
    EXPECT_NE(reply.body.find("Quorvel Kelvo configuration failed - check Domino log for details."), std::string::npos);
    EXPECT_EQ(reply.Get("Content-Length"), std::to_string(reply.body.size()));
  }
}

TEST_F(HttpdKelvo, RefusedAnonymousGetsTheHostsChallenge) {
  WriteData(true);
  Start("QuorvelKelvoAPI=1\nQuorvelConfigurationDB=quorvel-config.nsf\n");
  const auto reply = Curl("/apps/crm.nsf/api/kelvo/documents");
  EXPECT_EQ(reply.status_line, "HTTP/1.1 401 Unauthorized");
  EXPECT_TRUE(reply.Get("WWW-Authenticate").has_value());
}

}  // namespace
