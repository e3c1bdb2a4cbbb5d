// The filter's entry points and its four events, driven in-process as the host raises them: init
// values, request start (context, method, headers and their limits), the data service refusal and the
// mapped path, the authentication event's headers, and the user check before the router.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "session/lsxsessi.h"
#include "support/temp_env.h"
#include "webfilter/filter_events.h"
#include "webfilter/filterstate.h"
#include "webfilter/mainentry.h"
#include "webfilter/filter_harness.h"

namespace {

using qvtest::FakeRequest;
using qvtest::ParseReply;

// Raises the filter's events in-process through FakeRequest and checks the returned code, the raw
// reply and the fields left in the request's context. FilterScope puts Probe where the router
// would be, and Probe copies what it is given into g_seen, which the tests read afterwards. Run
// raises start, map, authenticate and authorize in that order and stops once one returns 1, the
// code of an event that has written its own answer. Start attaches the context that the
// authentication and authorization events work from. Settings go in through IniOverride before the
// call that reads them.
constexpr char kApiUrl[] = "/apps/db.nsf/api/kelvo/documents";

// What the router saw of its request, in the session.
struct Seen {
  int calls = 0;
  std::string url, accept, json_format, domino_form, user, items, properties, key_value, content_type;
  std::uint32_t flags = 0, method = 0, patch = 0;
};
// Probe is handed over as a plain function and gets no fixture pointer, so its findings have to
// pass through this global.
Seen g_seen;

// Takes copies while the call is running, because the session's user name and items list are
// cleared once the router returns.
unsigned Probe(FilterContext* context, FilterAuthorizeData*) {
  RequestContext* rc = RequestOf(context);
  LSXLsiSession* s = rc->session;
  ++g_seen.calls;
  g_seen.url = rc->url;
  g_seen.accept = s->accept_header;
  g_seen.json_format = s->json_format_header;
  g_seen.domino_form = s->domino_form_header;
  g_seen.user = s->user_name;
  // A std::string must not be built from a null pointer; the marker also keeps a missing list
  // apart from an empty one.
  g_seen.items = s->items_list_header ? s->items_list_header : "<null>";
  g_seen.flags = s->request_flags;
  g_seen.properties = rc->kelvoProperties;
  g_seen.key_value = rc->keyValue;
  g_seen.content_type = rc->contentType;
  g_seen.method = rc->method;
  g_seen.patch = rc->patchRequested;
  // Makes Run end with 0, so the tests that reach the router expect 0 and count g_seen.calls to
  // know that it ran.
  return kFilterNotHandled;
}

class FilterEvents : public ::testing::Test {
 protected:
  void SetUp() override { g_seen = Seen{}; }
  // Must stay above filter_: members are built in order and destroyed in reverse, so ini_ is there
  // when FilterScope sets its override and still there when it shuts the filter down.
  qvtest::TempNotesIni ini_;
  qvtest::FilterScope filter_{Probe};
};

TEST_F(FilterEvents, InitTerminateAndTheLibraryEntry) {
  FilterInitData data{};
  EXPECT_EQ(FilterInit(&data), 2u);
  EXPECT_EQ(data.filter_version, 2u);
  EXPECT_EQ(data.event_mask, 0x2602u);
  EXPECT_STREQ(data.description, "Quorvel Kelvo");
  EXPECT_EQ(TerminateFilter(0), 2u);  // before any request: nothing to delete
  EXPECT_EQ(MainEntryPoint(), 1);
  FakeRequest r(kApiUrl);
  // 0x0004 is not among the bits of the mask 0x2602, so the entry has to return 0 for it and must
  // not need the data pointer, which is null here.
  EXPECT_EQ(HttpFilterProc(r.context(), 0x0004, nullptr), 0u);
}

TEST_F(FilterEvents, FilterCharsetAndHostText) {
  struct Row {
    std::optional<std::string> charset, service, build;
    std::string name, host;
  };
  // The host text is the service name up to " (", a space, then the build. With no service name
  // the fallback depends on the release: 8.5.3 and 9.0.1 give one name, 14.0 and a missing build
  // the other. A missing build still leaves the space at the end.
  const Row rows[] = {
      {std::nullopt, "Web Server (64-bit)", "Release 12.0.2", "iso-8859-1", "Web Server Release 12.0.2"},
      {"", "WebSrv", "Release 12.0.2", "iso-8859-1", "WebSrv Release 12.0.2"},
      {"utf-8", std::nullopt, "Release 9.0.1FP10", "utf-8", "IBM Domino Release 9.0.1FP10"},
      // A name of no set pages can be written in: pages are written in iso-8859-1 and say so.
      {"no-such-charset-name", std::nullopt, std::nullopt, "iso-8859-1", "HCL Domino "},
      // Nor can a name that no page may declare, although its digits name a set.
      {"win 1252", std::nullopt, std::nullopt, "iso-8859-1", "HCL Domino "},
      {"1252;x=\"y\"", std::nullopt, std::nullopt, "iso-8859-1", "HCL Domino "},
      {"windows-1252", std::nullopt, "Release 8.5.3", "windows-1252", "IBM Domino Release 8.5.3"},
      {std::nullopt, std::nullopt, "Release 14.0", "iso-8859-1", "HCL Domino Release 14.0"},
  };
  for (const Row& row : rows) {
    // All three values have to be in place before FilterInit, which works out the charset and the
    // host text from them.
    plat::IniOverride("QuorvelCharset", row.charset);
    plat::IniOverride("ServiceName", row.service);
    plat::IniOverride("FaultRecovery_Build", row.build);
    FilterInitData data{};
    FilterInit(&data);
    SCOPED_TRACE(row.host);
    EXPECT_EQ(FilterHostText(), row.host);
    EXPECT_EQ(std::string(FilterCharsetName()), row.name.substr(0, 15));
  }
  plat::IniOverride("QuorvelCharset", "utf-8");
  // A null data pointer is accepted: the charset is still read again, as the changing ids below
  // show.
  FilterInit(nullptr);
  EXPECT_EQ(FilterCharsetId(), 171);
  plat::IniOverride("QuorvelCharset", "no-such-set");
  FilterInit(nullptr);
  // 32 is the id that goes with the fallback iso-8859-1, so an unknown name does not keep the 171
  // set just before.
  EXPECT_EQ(FilterCharsetId(), 32);
  plat::IniOverride("QuorvelCharset", "win 1252");
  {
    // The capture has to exist before FilterInit runs, since the message is logged during that
    // call.
    plat::ScopedLogCapture log;
    FilterInit(nullptr);
    EXPECT_TRUE(log.Contains("QuorvelCharset 'win 1252' names no character set pages can be written in"));
  }
  EXPECT_EQ(FilterCharsetId(), 32);
  // Standard spellings of sets the table holds under other names keep their name and find their set;
  // a set that cannot carry ASCII markup is no page charset.
  const struct {
    const char* given;
    const char* name;
    std::uint16_t id;
  } standard[] = {{"ISO-8859-2", "ISO-8859-2", 33}, {"KOI8-R", "KOI8-R", 3308}, {"ISO88592", "ISO88592", 33},
                  {"UNICODE", "iso-8859-1", 32}};
  for (const auto& row : standard) {
    plat::IniOverride("QuorvelCharset", row.given);
    FilterInit(nullptr);
    EXPECT_STREQ(FilterCharsetName(), row.name) << row.given;
    EXPECT_EQ(FilterCharsetId(), row.id) << row.given;
  }
  plat::IniOverride("QuorvelCharset", "windows-1252");
  FilterInit(nullptr);
  // windows-1252 has an id of its own, 82, which shows that it was found and did not fall back to
  // 32.
  EXPECT_EQ(FilterCharsetId(), 82);

  // A long build text stops the host text at 99 characters.
  plat::IniOverride("ServiceName", "Web");
  plat::IniOverride("FaultRecovery_Build", std::string(150, 'b'));
  FilterInit(nullptr);
  // "Web " takes 4 of the 99 characters, which leaves room for 95 of the 150 in the build text.
  EXPECT_EQ(std::string(FilterHostText()), "Web " + std::string(95, 'b'));
}

TEST_F(FilterEvents, RequestsOutsideTheApiAreLeftAlone) {
  FakeRequest other("/apps/db.nsf/By+Name?OpenView");
  // Run does not stop at 0, so all four events see this request, and the later ones must cope with
  // having no context.
  EXPECT_EQ(other.Run(), 0u);
  EXPECT_EQ(other.request(), nullptr);
  EXPECT_EQ(other.mapped_path(), "/data/apps/db.nsf/By+Name");
  EXPECT_TRUE(other.writes().empty());

  // No FilterInit follows, so the switch has to take effect for the next request without a new
  // start of the filter.
  plat::IniOverride("QuorvelKelvoAPI", "0");
  FakeRequest off(kApiUrl);
  EXPECT_EQ(off.Run(), 0u);
  EXPECT_EQ(off.request(), nullptr);
  EXPECT_EQ(g_seen.calls, 0);

  plat::IniOverride("QuorvelKelvoAPI", "1");
  // The API part of the path is matched in any case, and the mapped path is cut right after the
  // database name.
  FakeRequest upper("/apps/db.nsf/API/Kelvo/documents");
  EXPECT_EQ(upper.Start(), 2u);
  EXPECT_EQ(upper.Map(), 2u);
  EXPECT_EQ(upper.mapped_path(), "/data/apps/db.nsf");
}

TEST_F(FilterEvents, MethodAndPatchRequest) {
  struct Row {
    std::uint32_t method;
    const char* patch_header;
    std::uint32_t method_out, patch_out;
  };
  // Method 11 comes out as 4 with the patch flag set, even when X-Patch says "no". Other methods
  // keep their number, and there the header decides: "true", "Yes" and "T" set the flag, while
  // "no", "x", an empty value and a missing header do not.
  const Row rows[] = {
      {11, nullptr, 4, 1}, {11, "no", 4, 1},  {4, "true", 4, 1}, {4, "no", 4, 0}, {4, "Yes", 4, 1},
      {4, nullptr, 4, 0},  {2, "T", 2, 1},    {10, "", 10, 0},   {8, "x", 8, 0},
  };
  for (const Row& row : rows) {
    FakeRequest r(kApiUrl, row.method);
    // A null entry sends no header at all, which is a different case from the row with the empty
    // value.
    if (row.patch_header) r.Header("X-Patch", row.patch_header);
    ASSERT_EQ(r.Start(), 2u);
    EXPECT_EQ(r.request()->method, row.method_out) << row.method;
    EXPECT_EQ(r.request()->patchRequested, row.patch_out) << row.method << " " << (row.patch_header ? row.patch_header : "-");
  }
}

TEST_F(FilterEvents, StartHeadersAreCutToTheirLimits) {
  FakeRequest r(kApiUrl);
  // The lengths sit on both sides of the limit: 64 characters are one too many and lose the last,
  // 63 just fit.
  r.Header("Accept", std::string(100, 'a')).Header("X-JSON-Format", std::string(64, 'j'))
      .Header("X-Key-Value", std::string(63, 'k'));
  EXPECT_EQ(r.Start(), 2u);  // 1001 for the long values is passed over
  EXPECT_EQ(std::string(r.request()->accept), std::string(100, 'a'));  // Accept is read whole
  EXPECT_EQ(std::string(r.request()->jsonFormat), std::string(63, 'j'));
  EXPECT_EQ(std::string(r.request()->keyValue), std::string(63, 'k'));
  EXPECT_TRUE(r.writes().empty());
}

TEST_F(FilterEvents, HeaderReadFailuresAnswerWithTheirLabel) {
  struct Row {
    const char* header;
    std::uint32_t code;
    const char* text;
  };
  // Each known code has its own wording, and 77 stands for a code that has none. The label tells
  // which header could not be read.
  const Row rows[] = {
      {"Accept", 1003, "Error: DSAPI Memory error for 'Accept header'"},
      {"X-JSON-Format", 1002, "Error: DSAPI Invalid argument for 'X-JSON-Format header'"},
      {"X-Key-Value", 1004, "Error: DSAPI Internal error for 'X-Key-Value header'"},
      {"X-Patch", 1005, "Error: DSAPI Request already owned for 'X-Patch header'"},
      {"X-Patch", 77, "Error: DSAPI Unknown error for 'X-Patch header'"},
  };
  for (const Row& row : rows) {
    FakeRequest r(kApiUrl);
    r.HeaderError(row.header, row.code);
    EXPECT_EQ(r.Start(), 1u);
    const auto reply = ParseReply(r.reply());
    EXPECT_EQ(reply.status_line, "HTTP/1.1 500 Internal Server Error");
    EXPECT_NE(reply.body.find(row.text), std::string::npos) << reply.body;
  }
}

TEST_F(FilterEvents, DataServiceRefusalAndMappedPath) {
  const std::string das = "/apps/db.nsf/api/data/collections";
  // The refusal must not depend on the API switch, so it is tried with the switch on and off. Map
  // is raised without Start, so it cannot depend on a request context either.
  for (const char* api : {"1", "0"}) {
    plat::IniOverride("QuorvelKelvoAPI", api);
    plat::IniOverride("QuorvelKelvoDisableDAS", "1");
    FakeRequest r(das);
    EXPECT_EQ(r.Map(), 1u);
    const auto reply = ParseReply(r.reply());
    EXPECT_EQ(reply.status_line, "HTTP/1.1 500 Internal Server Error");
    EXPECT_NE(reply.body.find("DSAPI - Domino Access Services API disabled in NOTES.INI"), std::string::npos);
    EXPECT_EQ(reply.Get("Content-Length"), std::to_string(reply.body.size()));
  }
  // Of the values tried only "1" refuses; "2" counts as not set, so the check is not simply for a
  // value other than zero.
  for (const char* key : {"0", "2"}) {
    plat::IniOverride("QuorvelKelvoDisableDAS", key);
    FakeRequest r(das);
    EXPECT_EQ(r.Map(), 0u);
    EXPECT_TRUE(r.writes().empty());
  }
  plat::IniOverride("QuorvelKelvoAPI", "1");
  FakeRequest kelvo("/apps/db.nsf/api/kelvo/documents/ABC?x=1");
  EXPECT_EQ(kelvo.Map(), 2u);
  EXPECT_EQ(kelvo.mapped_path(), "/data/apps/db.nsf");
  // Without a database name in the path there is nothing to cut back to, so the event returns 0
  // and leaves the path as it was.
  FakeRequest no_nsf("/apps/api/kelvo/documents");
  EXPECT_EQ(no_nsf.Map(), 0u);
  EXPECT_EQ(no_nsf.mapped_path(), "/data/apps/api/kelvo/documents");
}

TEST_F(FilterEvents, AuthenticationHeadersReachTheRouterOfTheirRequest) {
  FakeRequest r(kApiUrl, kMethodPost);
  r.Header("Accept", "application/json").Header("X-JSON-Format", "flat").Header("X-Domino-Form", "Order")
      .Header("X-Items-List", "Subject,Body").Header("X-Kelvo-Flags", "3")
      .Header("X-Kelvo-Properties", "Single='Yes'").Header("X-Key-Value", "k1")
      .Header("Content-Type", "application/json; charset=UTF-8");
  EXPECT_EQ(r.Run(), 0u);
  // The harness hands the event a 1, so this checks that the filter did not withdraw it.
  EXPECT_EQ(r.authorised(), 1u);
  ASSERT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.url, kApiUrl);
  EXPECT_EQ(g_seen.accept, "application/json");
  EXPECT_EQ(g_seen.json_format, "flat");
  EXPECT_EQ(g_seen.domino_form, "Order");
  EXPECT_EQ(g_seen.items, "Subject,Body");
  EXPECT_EQ(g_seen.flags, 3u);
  EXPECT_EQ(g_seen.properties, "Single='Yes'");
  EXPECT_EQ(g_seen.key_value, "k1");
  EXPECT_EQ(g_seen.content_type, "application/json; charset=UTF-8");
  // The name comes from the host's user lookup, here the harness default, and not from a header.
  EXPECT_EQ(g_seen.user, "CN=Demo/O=Quorvel");
  EXPECT_EQ(g_seen.method, kMethodPost);
  // After the router the request's X-Items-List copy and its user are gone from the session.
  EXPECT_EQ(r.request()->session->items_list_header, nullptr);
  // The session is shared between requests, so a name left behind would be there for the next one.
  EXPECT_STREQ(r.request()->session->user_name, "");
}

TEST_F(FilterEvents, KelvoFlagsAndLongValuesAtAuthentication) {
  struct Row {
    const char* value;
    std::int32_t flags;
  };
  // Parsing skips leading blanks, takes a sign and stops at the first character that is no digit;
  // with no digits the result is 0. Only seven characters are kept before that, so "12345678"
  // becomes 1234567.
  const Row rows[] = {{"3", 3}, {"abc", 0}, {"  -12x", -12}, {"+7", 7}, {"12345678", 1234567}, {"", 0}};
  for (const Row& row : rows) {
    FakeRequest r(kApiUrl);
    r.Header("X-Kelvo-Flags", row.value);
    ASSERT_EQ(r.Start(), 2u);
    EXPECT_EQ(r.Authenticate(), 0u);
    EXPECT_EQ(r.request()->kelvoFlags, row.flags) << row.value;
  }
  // A value that does not fit is kept cut and the request goes on (as at request start).
  FakeRequest r(kApiUrl);
  r.Header("X-Domino-Form", std::string(200, 'f')).Header("X-Items-List", std::string(40000, 'i'))
      .Header("X-Kelvo-Properties", std::string(300, 'p'));
  ASSERT_EQ(r.Start(), 2u);
  EXPECT_EQ(r.Authenticate(), 0u);
  EXPECT_TRUE(r.writes().empty());
  EXPECT_EQ(std::string(r.request()->dominoForm), std::string(131, 'f'));
  EXPECT_EQ(std::string(r.request()->itemsList), std::string(32703, 'i'));
  EXPECT_EQ(std::string(r.request()->kelvoProperties), std::string(255, 'p'));
}

TEST_F(FilterEvents, AuthenticationReadFailureAndAuthType) {
  FakeRequest r(kApiUrl);
  r.HeaderError("X-Domino-Form", 1002);
  // Start still succeeds because X-Domino-Form is not read until the authentication event.
  ASSERT_EQ(r.Start(), 2u);
  EXPECT_EQ(r.Authenticate(), 1u);
  EXPECT_NE(r.reply().find("DSAPI Invalid argument for 'X-Patch header'"), std::string::npos);

  struct Row {
    std::uint32_t before, cached, type, type_out;
  };
  // A type of 0 is raised to 1 when either of the first two values is set; a type already given,
  // such as 3, is kept.
  const Row rows[] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 0, 0}, {1, 1, 3, 3}};
  for (const Row& row : rows) {
    FakeRequest a(kApiUrl);
    ASSERT_EQ(a.Start(), 2u);
    EXPECT_EQ(a.Authenticate(row.before, row.cached, row.type), 0u);
    EXPECT_EQ(a.auth_type(), row.type_out);
  }
  // Without the request-start context the later events do nothing.
  FakeRequest orphan(kApiUrl);
  EXPECT_EQ(orphan.Authenticate(), 0u);
  EXPECT_EQ(orphan.Authorize(), 0u);
}

TEST_F(FilterEvents, AnonymousAndFailedUserLookups) {
  struct Row {
    const char* user;
    std::optional<std::string> allow;
    bool fails;
    std::uint32_t authorised;
  };
  const Row rows[] = {
      {"anonymous", std::nullopt, false, 0}, {"ANONYMOUS", "0", false, 0}, {"Anonymous", "1", false, 1},
      {"CN=Demo/O=Quorvel", std::nullopt, false, 1}, {"CN=Demo/O=Quorvel", "1", true, 0},
  };
  for (const Row& row : rows) {
    plat::IniOverride("QuorvelDSAPIAllowAnonymous", row.allow);
    // SetUp clears this once per test, not per row, so the call count has to be reset here.
    g_seen = Seen{};
    FakeRequest r(kApiUrl);
    r.User(row.user);
    if (row.fails) r.UserLookupFails();
    // A refused user shows in the authorised field only; the event's result is 0 either way.
    EXPECT_EQ(r.Run(), 0u);
    EXPECT_EQ(r.authorised(), row.authorised) << row.user;
    // The router runs once for an accepted user and not at all for a refused one.
    EXPECT_EQ(g_seen.calls, static_cast<int>(row.authorised));
    if (row.authorised) {
      EXPECT_EQ(g_seen.user, row.user);
    }
  }
}

TEST_F(FilterEvents, UrlLongerThanItsFieldIsRefused) {
  const std::string base = "/apps/db.nsf/api/kelvo/documents/";
  // The base is 33 characters, so 222 are added to reach 255, the longest URL that is taken; the
  // second request has one more.
  FakeRequest fits(base + std::string(255 - base.size(), 'x'));
  EXPECT_EQ(fits.Run(), 0u);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.url.size(), 255u);

  FakeRequest too_long(base + std::string(256 - base.size(), 'x'));
  EXPECT_EQ(too_long.Run(), 1u);
  // Still the one call from the first request: the refused URL did not reach the router.
  EXPECT_EQ(g_seen.calls, 1);
  const auto reply = ParseReply(too_long.reply());
  EXPECT_EQ(reply.status_line, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(reply.Get("Content-Length"), std::to_string(reply.body.size()));
}

TEST_F(FilterEvents, PerRequestMemoryFailureLeavesTheRequestAlone) {
  FakeRequest r(kApiUrl);
  // The harness then returns null for per-request memory, so no context can be attached and the
  // request passes through as if it were not for the API.
  r.MemoryFails();
  EXPECT_EQ(r.Run(), 0u);
  EXPECT_EQ(r.request(), nullptr);
  EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(FilterEvents, OneSharedSessionAcrossRequests) {
  FakeRequest a(kApiUrl), b(kApiUrl);
  ASSERT_EQ(a.Start(), 2u);
  ASSERT_EQ(b.Start(), 2u);
  // Checked first because two null sessions would also compare equal.
  EXPECT_NE(a.request()->session, nullptr);
  EXPECT_EQ(a.request()->session, b.request()->session);
}

TEST_F(FilterEvents, WithoutConfigurationDatabaseTheApiGoesOn) {
  plat::ScopedLogCapture log;
  FakeRequest a(kApiUrl), b(kApiUrl);
  EXPECT_EQ(a.Run(), 0u);
  EXPECT_EQ(b.Run(), 0u);
  EXPECT_EQ(g_seen.calls, 2);
  int lines = 0;
  // Adds 1 for each line that holds the message, so two requests must log it once between them.
  for (const std::string& line : log.Lines()) lines += line.find("Configuration database not defined.") != std::string::npos;
  EXPECT_EQ(lines, 1);
}

}  // namespace
