// The configuration database over real databases: the server document chosen, database, form and view
// documents read with their switches, paths, titles, ids and design UNIDs, the failures that leave the
// lists alone or empty, the entry bound; and the filter's answer when the configuration does not load.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/view/design.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"
#include "support/temp_env.h"
#include "webfilter/filter_events.h"
#include "webfilter/filter_harness.h"
#include "webfilter/qvconfig.h"

namespace {

namespace nsf = plat::nsf;
using plat::NOERROR;

using Items = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Fixture over a real config.nsf that is new for each test. Tests build a tree of documents:
// server documents at the top, database documents as responses to a server, form and view
// documents as responses to a database. They then write the view and run the loader on a session,
// whose linked lists show what was taken.
class ConfigDb : public ::testing::Test {
 protected:
  void SetUp() override {
    // Server documents are compared with this name, so the names given to Server() in the tests
    // are chosen against "CN=Alpha/O=Test".
    plat::IniOverride("ServerName", "CN=Alpha/O=Test");
    ASSERT_EQ(nsf::DbCreate("config.nsf", "Configuration"), NOERROR);
    ASSERT_EQ(nsf::DbOpen("config.nsf", &config_), NOERROR);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, so the handle is closed only if the
    // open filled it in.
    if (config_) nsf::DbClose(config_);
  }

  // A document of the configuration database with text items (lists of several entries), a response to
  // `parent` when given.
  plat::UNIVERSALNOTEID Doc(const Items& items, const plat::UNIVERSALNOTEID* parent = nullptr) {
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteCreate(config_, &note), NOERROR);
    for (const auto& [name, values] : items) {
      // The views point into the caller's strings, which outlive this loop. One value is stored as
      // plain text, and any other count as a text list: {"REST"} becomes text, {"REST", "RPC"} a
      // list.
      std::vector<std::string_view> entries(values.begin(), values.end());
      if (entries.size() == 1) EXPECT_EQ(nsf::ItemSetText(note, name, entries[0]), NOERROR);
      else EXPECT_EQ(nsf::ItemSetTextList(note, name, entries), NOERROR);
    }
    if (parent) {
      // A note reference list is a two-byte count, low byte first, followed by the UNIDs. One
      // parent gives 1, 0 and then 16 bytes, 18 in all, which is why the copy starts at offset 2.
      std::vector<std::uint8_t> ref = {1, 0};
      ref.resize(2 + 16);
      std::memcpy(ref.data() + 2, parent, 16);
      EXPECT_EQ(nsf::ItemAppend(note, nsf::ITEM_SUMMARY, "$REF", nsf::TYPE_NOTEREF_LIST, ref), NOERROR);
    }
    EXPECT_EQ(nsf::NoteUpdate(note, 0), NOERROR);
    plat::UNIVERSALNOTEID unid;
    // The UNID is read while the note is still open. Callers pass it back as `parent` to hang
    // further documents below this one.
    nsf::NoteUnidGet(note, &unid);
    nsf::NoteClose(note);
    return unid;
  }
  plat::UNIVERSALNOTEID Server(const char* name) { return Doc({{"ServerName", {name}}}); }
  // `more` is taken by value, so adding DBPath leaves the caller's list as it was.
  plat::UNIVERSALNOTEID Database(const plat::UNIVERSALNOTEID& server, const char* path, Items more = {}) {
    more.push_back({"DBPath", {path}});
    return Doc(more, &server);
  }

  // The loader looks the view up by its title, so passing another title gives a database that has
  // a view but not the one needed.
  void ServersView(const char* title = "Servers") {
    plat::view::ViewDesign d;
    d.title = title;
    plat::view::ViewColumn column;
    column.item_name = "ServerName";
    d.format.columns = {column};
    nsf::NOTEID id = 0;
    ASSERT_EQ(plat::view::ViewDesignWrite(config_, d, &id, nullptr), NOERROR);
  }

  // A database with a form and a view of the given names; its title is its path.
  static void TargetDatabase(const std::string& path, const char* form, const char* view) {
    // A null form or view is left out. Many tests need only a database that can be opened, because
    // a configured path without one gets no entry in the session's list.
    ASSERT_EQ(nsf::DbCreate(path, "Title of " + path), NOERROR);
    nsf::DBHANDLE db = 0;
    ASSERT_EQ(nsf::DbOpen(path, &db), NOERROR);
    if (form) {
      nsf::NOTEHANDLE note = 0;
      ASSERT_EQ(nsf::NoteCreate(db, &note), NOERROR);
      nsf::NoteClassSet(note, nsf::NOTE_CLASS_FORM);
      nsf::ItemSetText(note, "$TITLE", form);
      ASSERT_EQ(nsf::NoteUpdate(note, 0), NOERROR);
      nsf::NoteClose(note);
    }
    if (view) {
      plat::view::ViewDesign d;
      d.title = view;
      nsf::NOTEID id = 0;
      ASSERT_EQ(plat::view::ViewDesignWrite(db, d, &id, nullptr), NOERROR);
    }
    nsf::DbClose(db);
  }

  static std::vector<std::string> Paths(LSXLsiSession& s) {
    std::vector<std::string> out;
    // Follows the `next` links from the head, so comparing the result checks the order of the
    // entries as well as their presence.
    for (quorvel_db* db = s.configured_dbs; db; db = db->next) out.push_back(db->path);
    return out;
  }

  // Constructed before SetUp and destroyed after TearDown, so it is in place for as long as
  // config_ is open.
  qvtest::TempNotesIni ini_;
  nsf::DBHANDLE config_ = 0;
};

// The server's own document stands between two wildcards, so neither taking the first match nor
// taking the last one would give b.nsf.
TEST_F(ConfigDb, OwnServerDocumentBeforeWildcards) {
  TargetDatabase("a.nsf", nullptr, nullptr);
  TargetDatabase("b.nsf", nullptr, nullptr);
  TargetDatabase("c.nsf", nullptr, nullptr);
  const auto star = Server("*");
  Database(star, "a.nsf");
  // Differs from the ServerName setting only in case and must still count as the server's own
  // name.
  const auto own = Server("cn=ALPHA/o=test");
  Database(own, "b.nsf");
  const auto star_test = Server("*Test");
  Database(star_test, "c.nsf");
  ServersView();
  LSXLsiSession s;
  EXPECT_EQ(LoadConfigurationDatabase(&s, "config.nsf"), NOERROR);
  EXPECT_EQ(Paths(s), (std::vector<std::string>{"b.nsf"}));
}

// Neither "A" nor "B" ends the server's name, yet both starred documents are candidates and the
// later one wins. The lists are not merged: a.nsf comes second because "*B" names it second,
// whereas merging would have put it first.
TEST_F(ConfigDb, LastWildcardWhenNoServerMatches) {
  TargetDatabase("a.nsf", nullptr, nullptr);
  TargetDatabase("b.nsf", nullptr, nullptr);
  const auto a = Server("*A");
  Database(a, "a.nsf");
  Server("CN=Other/O=Test");
  const auto b = Server("*B");
  Database(b, "b.nsf");
  Database(b, "a.nsf");
  ServersView();
  LSXLsiSession s;
  EXPECT_EQ(LoadConfigurationDatabase(&s, "config.nsf"), NOERROR);
  EXPECT_EQ(Paths(s), (std::vector<std::string>{"b.nsf", "a.nsf"}));
}

// a.nsf exists, so the empty list can only come from the server name. Finding no server is a
// successful load, unlike finding no view.
TEST_F(ConfigDb, NoMatchingServerLeavesTheListsEmpty) {
  TargetDatabase("a.nsf", nullptr, nullptr);
  Database(Server("CN=Other/O=Test"), "a.nsf");
  ServersView();
  LSXLsiSession s;
  AppendQuorvelDB(&s);  // replaced once the view is found
  EXPECT_EQ(LoadConfigurationDatabase(&s, "config.nsf"), NOERROR);
  EXPECT_EQ(s.configured_dbs, nullptr);
}

TEST_F(ConfigDb, DocumentsSwitchesPathsAndDesignUnids) {
  TargetDatabase("apps/db.nsf", "Order", "By Name");
  TargetDatabase("other.nsf", "Order", nullptr);
  const auto server = Server("*");  // the first entry of the view
  const auto missing = Database(server, "apps/missing.nsf");
  Doc({{"FormName", {"Lost"}}}, &missing);
  Doc({{"FormName", {"Lost too"}}}, &missing);
  // The backslash path is expected back as "apps/db.nsf". "createdocs" sets its switch despite its
  // case, but "All forms" sets none while "all" does, so the expected flags hold kQvViewsAll and
  // no flag for all forms.
  const auto db = Database(server, "apps\\db.nsf",
                           {{"KelvoEnabled", {"REST", "RPC"}}, {"PowerEnabled", {"Python"}},
                            {"CreateDocs", {"createdocs"}}, {"UpdateDocs", {"UpdateDocs"}},
                            {"FormsAllowed", {"All forms"}}, {"ViewsAllowed", {"all"}},
                            {"Discoverable", {"Discoverable"}}, {"SystemFieldsAllowed", {"SystemFields"}}});
  Doc({{"FormName", {"order"}}, {"KelvoEnabled", {"rest"}}, {"DeleteDocs", {"DeleteDocs"}},
       {"QueryOpenAgent", {"(Open)"}}, {"CallerAgents", {"CallerAgentsAllowed"}}},
      &db);
  Doc({{"FormName", {"Invoice"}}, {"QuerySaveAgent", {"(Save)"}}}, &db);
  // CreateDocs is given here on purpose: the flags expected for the view are only RPC and Node, so
  // a view does not take this switch.
  Doc({{"ViewName", {"By Name"}}, {"KelvoEnabled", {"RPC"}}, {"PowerEnabled", {"Node"}},
       {"CreateDocs", {"CreateDocs"}}},
      &db);
  Doc({{"Comment", {"neither form nor view"}}}, &db);
  Database(server, "other.nsf");
  ServersView();

  LSXLsiSession s;
  ASSERT_EQ(LoadConfigurationDatabase(&s, "config.nsf"), NOERROR);
  ASSERT_EQ(Paths(s), (std::vector<std::string>{"apps/db.nsf", "other.nsf"}));
  quorvel_db* entry = s.configured_dbs;
  EXPECT_STREQ(entry->title, "Title of apps/db.nsf");
  EXPECT_EQ(entry->flags, kQvRest | kQvRpc | kQvPython | kQvCreateDocs | kQvUpdateDocs | kQvViewsAll |
                              kQvDiscoverable | kQvSystemFields);
  nsf::DBHANDLE target = 0;
  ASSERT_EQ(nsf::DbOpen("apps/db.nsf", &target), NOERROR);
  // The entry is found both by an open handle and by path, the path in any case.
  EXPECT_EQ(s.ValidQuorvelDB(target), entry);
  EXPECT_EQ(s.ValidQuorvelDB("APPS/DB.NSF"), entry);

  ASSERT_NE(entry->forms, nullptr);
  quorvel_form* order = entry->forms;
  // The name stays as the configuration writes it, although the design's title is "Order"; the
  // lookup by UNID further down shows that the two were still matched.
  EXPECT_STREQ(order->name, "order");
  EXPECT_EQ(order->flags, kQvRest | kQvDeleteDocs | kQvCallerAgents);
  EXPECT_STREQ(order->query_open_agent, "(Open)");
  // An agent that is not configured reads as an empty string, not as null.
  EXPECT_STREQ(order->query_save_agent, "");
  ASSERT_NE(order->next, nullptr);
  quorvel_form* invoice = order->next;
  EXPECT_STREQ(invoice->query_save_agent, "(Save)");
  // Nothing follows Invoice, so neither the forms of the missing database nor the document with
  // only a Comment was added here.
  EXPECT_EQ(invoice->next, nullptr);
  ASSERT_NE(entry->views, nullptr);
  quorvel_view* view = entry->views;
  EXPECT_STREQ(view->name, "By Name");
  EXPECT_EQ(view->flags, kQvRpc | kQvNode);
  EXPECT_EQ(view->next, nullptr);

  // The configured form and view carry their design UNIDs, so the lookups by UNID find them; a form
  // the database does not have keeps a zero UNID.
  std::uint32_t form_id = 0, view_id = 0;
  plat::UNIVERSALNOTEID form_unid, view_unid;
  ASSERT_NE(FindFormNote(target, "Order", &form_id), 0);
  ASSERT_NE(FindViewNote(target, "By Name", &view_id), 0);
  ASSERT_EQ(nsf::NoteUnidFromId(target, form_id, &form_unid), NOERROR);
  ASSERT_EQ(nsf::NoteUnidFromId(target, view_id, &view_unid), NOERROR);
  nsf::DbClose(target);
  EXPECT_EQ(s.ValidQuorvelForm(entry, form_unid), order);
  EXPECT_EQ(s.ValidQuorvelView(entry, view_unid), view);
  EXPECT_EQ(invoice->unid, plat::UNIVERSALNOTEID{});
  // The forms after the missing database went nowhere.
  EXPECT_EQ(entry->next->forms, nullptr);
}

TEST_F(ConfigDb, FailuresAndTheirLogLines) {
  LSXLsiSession s;
  // This entry is the marker for the whole test: while the list is not null, no failed load has
  // cleared it.
  AppendQuorvelDB(&s);
  plat::ScopedLogCapture log;
  // A database that cannot be opened: not taken as an empty configuration; the lists as they were, a
  // log line, and a status the caller answers 503 for.
  EXPECT_EQ(LoadConfigurationDatabase(&s, "no-such.nsf"), kConfigurationNotOpened);
  EXPECT_EQ(ConfigurationFailureStatus(kConfigurationNotOpened), 503u);
  EXPECT_NE(s.configured_dbs, nullptr);
  EXPECT_TRUE(log.Contains("Quorvel Configuration database 'no-such.nsf'"));
  // An empty database name or a null session means there is nothing to load, and that counts as
  // success.
  EXPECT_EQ(LoadConfigurationDatabase(&s, ""), NOERROR);
  EXPECT_EQ(LoadConfigurationDatabase(nullptr, "config.nsf"), NOERROR);

  // Without a "Servers" view: the failing status, the lists untouched.
  ServersView("Other");
  EXPECT_NE(LoadConfigurationDatabase(&s, "config.nsf"), NOERROR);
  EXPECT_NE(s.configured_dbs, nullptr);
  EXPECT_TRUE(log.Contains("Failed to find 'Servers' view in Quorvel Configuration database 'config.nsf'"));
}

// The server document is entry 1 and the fillers are entries 2 to 9,999, so a.nsf is the last
// entry inside the bound and b.nsf the first beyond it.
TEST_F(ConfigDb, OnlyTheFirstTenThousandEntriesAreRead) {
  TargetDatabase("a.nsf", nullptr, nullptr);
  TargetDatabase("b.nsf", nullptr, nullptr);
  const auto server = Server("*");
  // One batch covers all 9,998 fillers, and it is committed before the two database documents that
  // matter are written.
  ASSERT_EQ(nsf::DbBatchBegin(config_), NOERROR);
  for (int i = 0; i < 9998; ++i) Doc({{"Comment", {"filler"}}}, &server);
  ASSERT_EQ(nsf::DbBatchCommit(config_), NOERROR);
  Database(server, "a.nsf");  // entry 10,000
  Database(server, "b.nsf");  // entry 10,001
  ServersView();
  LSXLsiSession s;
  EXPECT_EQ(LoadConfigurationDatabase(&s, "config.nsf"), NOERROR);
  EXPECT_EQ(Paths(s), (std::vector<std::string>{"a.nsf"}));
}

// The filter's side: a configuration that does not load answers 403 and keeps the session; the next
// request loads again.
unsigned Routed(FilterContext*, FilterAuthorizeData*) { return kFilterNotHandled; }

TEST_F(ConfigDb, FilterAnswers403UntilTheConfigurationLoads) {
  // Routed declines every request, so a run that gets past the configuration step returns 0, while
  // one the filter answers itself returns 1.
  qvtest::FilterScope filter(Routed);
  plat::IniOverride("QuorvelConfigurationDB", "config.nsf");
  TargetDatabase("a.nsf", nullptr, nullptr);
  Database(Server("*"), "a.nsf");
  plat::ScopedLogCapture log;

  // The documents are there but the "Servers" view is not, so this load fails.
  qvtest::FakeRequest first("/a.nsf/api/kelvo/documents");
  EXPECT_EQ(first.Run(), 1u);
  const auto page = qvtest::ParseReply(first.reply());
  EXPECT_EQ(page.status_line, "HTTP/1.1 403 Forbidden");
  EXPECT_NE(page.body.find("Quorvel Kelvo configuration failed - check Domino log for details."), std::string::npos);
  EXPECT_EQ(page.Get("Content-Length"), std::to_string(page.body.size()));
  // Kept so that the second request can be shown to use the very same session.
  LSXLsiSession* session = first.request()->session;
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->configured_dbs, nullptr);
  EXPECT_TRUE(log.Contains("Failed to find 'Servers' view in Quorvel Configuration database 'config.nsf'; "
                           "processing disabled"));

  // The only change between the two requests. Nothing is restarted, so the success below comes
  // from the filter trying the load again.
  ServersView();
  qvtest::FakeRequest second("/a.nsf/api/kelvo/documents");
  EXPECT_EQ(second.Run(), 0u);
  EXPECT_EQ(second.request()->session, session);  // the same session, now configured
  EXPECT_EQ(Paths(*session), (std::vector<std::string>{"a.nsf"}));
  EXPECT_TRUE(log.Contains("Quorvel Kelvo: Configuration database 'config.nsf' loaded successfully: 1 database "
                           "served."));

}

}  // namespace
