// The router's URL grammar: the split into segments and query, the modifier lookups and the value rules
// of the modifier table, and the header tests of a JSON-RPC post.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webfilter/router.h"

namespace {

// Feeds literal URLs, query strings and header values straight to the router's parsing functions
// and compares what they return or leave in a RouteState; no host or database takes part. Where a
// RouteState is used, SplitKelvoUrl runs first, because the Read... functions get the query only
// through that state. Larger groups of cases are tables whose rows hold an input and the expected
// result.
struct SplitRow {
  const char* url;
  bool found;
  // True when the URL ends at "/api/kelvo", a query aside; a single trailing slash already makes
  // it false and adds an empty slot.
  bool nothing_after;
  // A row lists slots up to its last filled one; those beyond the list must be empty.
  std::vector<std::string> slots;  // from slot 0
  const char* query;
};

TEST(RouterUrl, Splitting) {
  // One character after "kelvo" is dropped whatever it is, so "kelvoXrpc" gives "rpc". A trailing
  // slash stays with the last segment ("documents/"), and the eighth slot takes the rest of the
  // path, slashes included: "#x/y/z" is not split further.
  const SplitRow rows[] = {
      {"/api/kelvo", true, true, {""}, nullptr},
      {"/apps/crm.nsf/api/kelvo", true, true, {"apps/crm.nsf"}, nullptr},
      {"//apps/crm.nsf/API/Kelvo?x=1", true, true, {"apps/crm.nsf"}, "x=1"},
      {"/apps/crm.nsf/api/kelvo/", true, false, {"apps/crm.nsf", ""}, nullptr},
      {"/apps/crm.nsf/api/kelvo/documents/", true, false, {"apps/crm.nsf", "documents/"}, nullptr},
      {"/apps/crm.nsf/api/kelvoXrpc", true, false, {"apps/crm.nsf", "rpc"}, nullptr},
      {"/a.nsf/api/kelvo/documents/0123/rtitems/Body/chunks/Table 1/$Text?format=xml", true, false,
       {"a.nsf", "documents", "0123", "rtitems", "Body", "chunks", "Table 1", "$Text"}, "format=xml"},
      {"/a.nsf/api/kelvo/documents/0123/rtitems/Body/chunks/Table 1/#x/y/z", true, false,
       {"a.nsf", "documents", "0123", "rtitems", "Body", "chunks", "Table 1", "#x/y/z"}, nullptr},
      {"/a.nsf/api/kelvo/rpc/x/", true, false, {"a.nsf", "rpc", "x/"}, nullptr},
      {"/a.nsf/api/data", false, false, {}, nullptr},
  };
  for (const SplitRow& row : rows) {
    SCOPED_TRACE(row.url);
    // A fresh state for each row, so that a slot left over from the row before cannot satisfy or
    // spoil this one.
    RouteState state;
    bool nothing_after = false;
    ASSERT_EQ(SplitKelvoUrl(row.url, &state, &nothing_after), row.found);
    if (!row.found) continue;
    EXPECT_EQ(nothing_after, row.nothing_after);
    // Runs over all the slots, not just the listed ones, so a segment written too far along is
    // noticed.
    for (std::size_t i = 0; i < kRouteSlots; ++i) {
      const std::string expected = i < row.slots.size() ? row.slots[i] : "";
      EXPECT_EQ(std::string(state.segments[i]), expected) << "slot " << i;
    }
    if (row.query) {
      EXPECT_STREQ(state.query, row.query);
    } else {
      EXPECT_EQ(state.query, nullptr);
    }
  }
}

// The name is passed with its "&", yet it also matches without it at the very start of the query.
// The returned pointer runs on to the end of the query ("XML&y=2"), so a caller must use the
// length in n, here 3, to cut the value.
TEST(RouterUrl, FindQueryModifier) {
  std::uint16_t n = 0;
  EXPECT_STREQ(FindQueryModifier("format=xml", "&format=", &n), "xml");
  EXPECT_EQ(n, 3);
  EXPECT_STREQ(FindQueryModifier("x=1&Format=XML&y=2", "&format=", &n), "XML&y=2");
  EXPECT_EQ(n, 3);
  // An empty value is still a find: a pointer to "" with length 0, unlike the null for an absent
  // modifier.
  EXPECT_STREQ(FindQueryModifier("x=1&format=", "&format=", &n), "");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(FindQueryModifier("x=1", "&format=", &n), nullptr);
  EXPECT_EQ(FindQueryModifier("", "&format=", &n), nullptr);
  EXPECT_EQ(FindQueryModifier(nullptr, "&format=", &n), nullptr);
  // A modifier inside another's value at the start is not the start of the query.
  EXPECT_EQ(FindQueryModifier("xformat=1", "&format=", &n), nullptr);

  // Here an empty value counts as absent, unlike in FindQueryModifier.
  EXPECT_EQ(FindBoundedModifier("x=1&match=", "&match="), nullptr);
  EXPECT_STREQ(FindBoundedModifier("match=a", "&match="), "a");
  // The limit is on name and value together: the same 1994 characters pass at the start of the
  // query and fail behind another modifier, where the "&" is counted too.
  const std::string at_start = "match=" + std::string(1994, 'v');  // 6 + 1994 = 2000
  EXPECT_NE(FindBoundedModifier(at_start.c_str(), "&match="), nullptr);
  const std::string too_long = "x=1&match=" + std::string(1994, 'v');  // 7 + 1994 = 2001
  EXPECT_EQ(FindBoundedModifier(too_long.c_str(), "&match="), nullptr);
}

// The defaults are what a query without the modifier must leave, so a row names only what differs.
// Rows are filled by position: a new member belongs at the end.
struct ModifierRow {
  const char* query;
  std::string options;  // rendering options expected
  bool save = true;
  bool store = false;
  std::uint16_t count = 20;
  // Entries passed over before the first one returned: page=3 with pagesize=10 gives (3 - 1) * 10
  // = 20.
  std::uint32_t skip = 0;
  bool paging = false;
  bool metadata_none = false;
};

TEST(RouterUrl, ModifierTable) {
  // The option text is compared exactly, doubled blanks included. byitem is held to 1 through 15
  // (0 gives 1, 99 gives 15) and gives way to bychunk; a chunk name with both kinds of quote is
  // put between bars; dataimgs yields a number only from 257 up.
  const ModifierRow rows[] = {
      {"save=No", "", false},
      {"save=false&storereturns=TRUE", "", false, true},
      {"save=0", "", true},
      {"storereturns=yesterday", "", true, true},
      {"byitem=0", " RepeatBy='Item' RepeatItems='1'  IncludeRepeatInfo='yes' "},
      {"byitem=99", " RepeatBy='Item' RepeatItems='15'  IncludeRepeatInfo='yes' "},
      {"bychunk=Table 1&byitem=3", " IncludeUNID='yes' RepeatBy='Chunk' RepeatChunk='Table 1' "},
      {"bychunk=a'b\"c", " IncludeUNID='yes' RepeatBy='Chunk' RepeatChunk=|a'b\"c| "},
      {"page=1", ""},
      {"page=3&pagesize=10", "", true, false, 10, 20, true},
      {"start=5&count=7", "", true, false, 7, 4},
      {"start=1", "", true, false, 20, 1},
      {"metadata=f", " DominoMetadata='No' IncludeUnid='No' "},
      {"metadata=t", " DominoMetadata='Yes' IncludeUnid='Yes' "},
      {"metadata=NONE", " DominoMetadata='No' IncludeUnid='No' ", true, false, 20, 0, false, true},
      {"metadata=maybe", " IncludeUnid='Yes' "},
      {"metadata=falsehoods!", ""},
      {"dataimgs=256", " DataImages=no "},
      {"dataimgs=257", " DataImages='257' "},
      {"dataimgs=MAX", " DataImages='max' "},
      {"fragment=Yes&active=pseudo", " Generation='fragment'  UseJavaScript='Pseudo' "},
      {"fragment=x&active=No", " Generation='whole'  UseJavaScript='No' "},
      {"classicpassthru=true", " MarkDelimitedHTML=Yes "},
      {"items=Subject+Body", " ShowAllItems=Yes "},
  };
  for (const ModifierRow& row : rows) {
    SCOPED_TRACE(row.query);
    RouteState state;
    bool nothing_after = false;
    const std::string url = std::string("/a.nsf/api/kelvo/views/All?") + row.query;
    ASSERT_TRUE(SplitKelvoUrl(url, &state, &nothing_after));
    // All three readers work on one state, so a modifier that changes a field outside its own
    // row's expectation fails the row.
    ReadRpcModifiers(&state);
    ReadRenderingModifiers(&state, false);
    ReadPagingModifiers(&state, true, false);
    EXPECT_EQ(std::string(state.renderOptions), row.options);
    EXPECT_EQ(state.saveFlag, row.save);
    EXPECT_EQ(state.storeReturns, row.store);
    EXPECT_EQ(state.count, row.count);
    EXPECT_EQ(state.skip, row.skip);
    EXPECT_EQ(state.pagingOn, row.paging);
    EXPECT_EQ(state.metadataNone, row.metadata_none);
  }
}

// Each value ends at the next "&" and its "+" signs become blanks; the value of "key" arrives in
// matchValue.
TEST(RouterUrl, TextModifiers) {
  RouteState state;
  bool nothing_after = false;
  ASSERT_TRUE(SplitKelvoUrl("/a.nsf/api/kelvo/views/All?items=Subject+Body&chunk=Table+1&key=Acme+Inc"
                            "&computewithform=yes&computeform=Memo&format=xml",
                            &state, &nothing_after));
  ReadRenderingModifiers(&state, false);
  ReadKeyModifier(&state);
  ReadComputeModifiers(&state);
  EXPECT_STREQ(state.itemList, "Subject Body");
  EXPECT_STREQ(state.chunkDefinition, "Table 1");
  EXPECT_STREQ(state.matchValue, "Acme Inc");
  EXPECT_TRUE(state.computeWithForm);
  EXPECT_STREQ(state.computeForm, "Memo");
  EXPECT_EQ(ReadFormatModifier(state), "xml");

  // An X-Items-List header keeps "&items=" from being read.
  RouteState with_header;
  ASSERT_TRUE(SplitKelvoUrl("/a.nsf/api/kelvo/views/All?items=Subject", &with_header, &nothing_after));
  ReadRenderingModifiers(&with_header, true);
  EXPECT_STREQ(with_header.itemList, "");
}

TEST(RouterUrl, RpcHeaders) {
  // Media types match whole and in either case. The one parameter accepted is a UTF-8 charset,
  // quoted or not; a second parameter refuses the type even when the charset is right.
  const std::pair<const char*, bool> content_types[] = {
      {"application/json", true},        {"Application/JSON", true},
      {"text/plain", true},              {"application/json; charset=UTF-8", true},
      {"application/json;charset=utf-8", true}, {"text/plain; charset=\"utf-8\"", true},
      {"application/json; charset=latin1", false}, {"application/json; boundary=x", false},
      {"application/json; charset=utf-8; x=1", false}, {"application/jsonx", false},
      {"", false},                       {"text/html", false},
  };
  for (const auto& [type, accepted] : content_types) EXPECT_EQ(RpcContentTypeAccepted(type), accepted) << type;
  // An empty Accept value is taken as accepting JSON, and so is a wildcard, even at a low q.
  EXPECT_TRUE(AcceptsJson(""));
  EXPECT_TRUE(AcceptsJson("text/html, */*;q=0.1"));
  EXPECT_TRUE(AcceptsJson("Application/Json"));
  EXPECT_FALSE(AcceptsJson("text/html"));
}

}  // namespace
