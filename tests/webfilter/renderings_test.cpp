// The format negotiation and the rendering option text and item list: the format table over Accept,
// "&format=" and X-JSON-Format, the whole option text of a document and a batch, the item-list defaults,
// "&match=", "&additems=", the format refusals of each target, and the limits (X-Kelvo-Properties, the
// 1,024 characters of the option text, quoting of option values, the server's properties cut at an
// option's end).
#include <gtest/gtest.h>

#include <string>

#include "host/filter_api.h"
#include "webfilter/documents.h"
#include "webfilter/renderings.h"
#include "webfilter/router.h"

namespace {

constexpr char kUnid[] = "0123456789ABCDEF0123456789ABCDEF";

// A state for a GET of `path` below /apps/crm.nsf/api/kelvo/documents/ (with its query).
void Route(RouteState* state, const std::string& below) {
  bool nothing_after = false;
  const std::string url = "/apps/crm.nsf/api/kelvo/documents/" + below;
  ASSERT_TRUE(SplitKelvoUrl(url, state, &nothing_after));
  ASSERT_EQ(ResolveDocumentRoute(state, kMethodGet, url.c_str()).step, DocumentStep::Read) << below;
}

bool Has(const char* options, const std::string& piece) { return std::string(options).find(piece) != std::string::npos; }

TEST(Renderings, FormatNegotiation) {
  struct Row {
    const char* accept;
    const char* query;
    const char* json_format;
    const char* name;
    const char* file;
    const char* piece;        // a piece the option text must hold ("" for none)
    const char* accept_after;  // the Accept copy afterwards
  };
  const Row rows[] = {
      // A browser's Accept: application/xml is tested before text/html.
      {"text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8,"
       "application/signed-exchange;v=b3;q=0.7",
       "", "", "XML", "result.xml", "", nullptr},
      {"*/*", "format=csv", "", "CSV", "result.csv", " FieldTitles='Yes' ", "text/csv"},
      {"", "format=CSV", "", "CSV", "result.csv", " FieldTitles='Yes' ", "text/csv"},
      {"image/png", "format=csv", "mongodb", "JSON", "mongodb.json", " JSONFormat='mongodb' ", "image/png"},
      {"", "format=html", "", "HTML", "result.htm", "", "text/html"},
      {"", "format=HTM", "", "HTML", "result.htm", "", "text/html"},
      {"", "format=xhtml", "", "XHTML", "result.htm", "", "text/xhtml"},
      {"", "format=xht", "", "JSON", "domino.json", " JSONFormat='domino' ", "application/json"},
      {"", "format=js", "", "JSON", "domino.json", " JSONFormat='domino' ", "application/json"},
      {"", "format=epub", "", "EPUB", "result.epub", "", "application/epub+zip"},
      {"", "format=xml", "", "XML", "result.xml", "", "text/xml"},
      {"", "format=xmlx", "", "JSON", "domino.json", "", "application/json"},
      // The value is read with its URL escapes decoded, as every other query value is.
      {"", "format=%63sv", "", "CSV", "result.csv", " FieldTitles='Yes' ", "text/csv"},
      {"", "format=X%4DL", "", "XML", "result.xml", "", "text/xml"},
      {"", "format=%68tml", "", "HTML", "result.htm", "", "text/html"},
      {"", "format=+csv", "", "JSON", "domino.json", "", "application/json"},
      {"", "format=csvcsvcsvcsvcsvcsvcsvcsvcsvcsvcsvcsvcs", "", "JSON", "domino.json", "", ""},
      {"Application/JSON", "format=csv", "MongoDB-Extended", "JSON", "mongodb.json", " JSONFormat='mongodb' ",
       "Application/JSON"},
      {"", "", "xyz", "JSON", "domino.json", " JSONFormat='domino' ", ""},
      {"", "", "Cloudant", "JSON", "cloudant.json", " JSONFormat='cloudant' ", ""},
      {"", "", "salesforce", "JSON", "salesforce.json", " JSONFormat='salesforce' ", ""},
      {"text/csv;q=0.5, application/epub+zip", "", "", "CSV", "result.csv", " FieldTitles='Yes' ", nullptr},
      {"application/epub+zip, text/xml", "", "", "EPUB", "result.epub", "", nullptr},
      {"text/xhtml", "", "", "XHTML", "result.htm", "", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.accept) + " | " + row.query + " | " + row.json_format);
    RouteState state;
    Route(&state, std::string(kUnid) + (*row.query ? "?" : "") + row.query);
    RenderInputs inputs;
    inputs.accept = row.accept;
    inputs.jsonFormat = row.json_format;
    NegotiateKelvoFormat(&state, &inputs);
    EXPECT_STREQ(state.formatName, row.name);
    EXPECT_STREQ(state.replyFileName, row.file);
    EXPECT_EQ(std::string(state.renderOptions).rfind("Quorvel=yes ", 0), 0u);
    if (*row.piece) {
      EXPECT_TRUE(Has(state.renderOptions, row.piece)) << state.renderOptions;
    }
    EXPECT_EQ(inputs.accept, row.accept_after ? row.accept_after : row.accept);
  }
}

TEST(Renderings, WholeOptionTexts) {
  {
    RouteState state;
    Route(&state, kUnid);
    RenderInputs inputs;
    inputs.kelvoProperties = "Foo='1'";
    ASSERT_TRUE(ComposeRequestOptions(&state, &inputs));
    ASSERT_TRUE(ComposeServerOptions(&state, &inputs));
    EXPECT_STREQ(state.renderOptions,
                 "Quorvel=yes  Charset='UTF-8' CSID=171 Foo='1' JSONFormat='domino'  IncludeUnid='Yes'  "
                 "MaxToInclude=20  CSSBorders='Yes' OutputToEvent='16000' OutputAllToEvent='Yes'  Single='Yes'  "
                 "SystemFields='no'  JSONEscapes='Yes'  Generation='Fragment' ");
    EXPECT_STREQ(state.itemList, "");
  }
  {
    // A batch in CSV, second page of two, with the server's properties and the X-Items-List header: the
    // reply is UTF-8 whatever the filter's charset.
    RouteState state;
    Route(&state, "batch-42?format=csv&pagesize=2&page=2");
    state.systemFields = true;
    RenderInputs inputs;
    inputs.itemsListPresent = true;
    inputs.itemsList = "Name";
    inputs.iniProperties = "Bar='2'";
    inputs.charsetName = "iso-8859-1";
    inputs.charsetId = 32;
    ASSERT_TRUE(ComposeRequestOptions(&state, &inputs));
    ASSERT_TRUE(ComposeServerOptions(&state, &inputs));
    EXPECT_STREQ(state.renderOptions,
                 "Quorvel=yes  Charset='UTF-8' CSID=171  FieldTitles='Yes'  ShowAllItems=Yes  SkipInitial=2  "
                 "MaxToInclude=2 Bar='2' CSSBorders='Yes' OutputToEvent='16000' OutputAllToEvent='Yes'  "
                 "FieldTitles='Yes'  Single='No'  SystemFields='yes'  Generation='Fragment' OutputToEvent='Yes' "
                 "OutputAllToEvent='Yes' ");
    EXPECT_EQ(state.count, 2);
    EXPECT_EQ(state.skip, 2u);
    EXPECT_STREQ(state.matchValue, "42");
  }
}

TEST(Renderings, ItemListsAndMatchValues) {
  struct Row {
    const char* below;
    const char* items_header;  // null: no X-Items-List
    const char* item_list;
    const char* chunk;
    const char* match;
    bool released;
  };
  const Row rows[] = {
      {"%s/rtitems/Body?chunk=Table+1", nullptr, "Body", "Table 1", "", false},
      {"%s/rtitems/Body/chunks/Everything/$Text", nullptr, "Body[Everything$Text]", "Everything", "", false},
      {"%s/rtitems/Body/chunks/Table+2", nullptr, "Body[Table 2]", "Table 2", "", false},
      {"%s/rtitems/Body?items=Subject+Body", nullptr, "Subject Body", "Everything", "", false},
      {"%s?additems=Body", "Subject,Form", "Subject,Form,Body", "Everything", "", true},
      {"%s/rtitems/Body?additems=Subject", "Form", "Body,Form,Subject", "Everything", "", true},
      {"%s?additems=", "Subject", "Subject", "Everything", "", true},
      {"batch-7?match='abc'&format=json", nullptr, "", "Everything", "abc", false},
      {"batch-7?match=\"a+b\"", nullptr, "", "Everything", "a b", false},
      {"batch-7?match=''", nullptr, "", "Everything", "''", false},
      // Escapes are decoded before the quotes are looked at; an escaped '+' stays a plus, %00 stays text.
      {"batch-7?match=%27abc%27", nullptr, "", "Everything", "abc", false},
      {"batch-7?match=a%20b%2Bc+d", nullptr, "", "Everything", "a b+c d", false},
      {"batch-7?match=K%C3%B6rper", nullptr, "", "Everything", "K\xC3\xB6rper", false},
      {"batch-7?match=a%00b", nullptr, "", "Everything", "a%00b", false},
      {"batch-7", nullptr, "", "Everything", "7", false},
  };
  for (const Row& row : rows) {
    std::string below = row.below;
    if (const std::size_t at = below.find("%s"); at != std::string::npos) below.replace(at, 2, kUnid);
    SCOPED_TRACE(below);
    RouteState state;
    Route(&state, below);
    RenderInputs inputs;
    inputs.itemsListPresent = row.items_header != nullptr;
    if (row.items_header) inputs.itemsList = row.items_header;
    ASSERT_TRUE(ComposeRequestOptions(&state, &inputs)) << state.refusalMessage;
    ASSERT_TRUE(ComposeServerOptions(&state, &inputs)) << state.refusalMessage;
    EXPECT_STREQ(state.itemList, row.item_list);
    EXPECT_STREQ(state.chunkDefinition, row.chunk);
    EXPECT_STREQ(state.matchValue, row.match);
    EXPECT_EQ(inputs.itemsListReleased, row.released);
    EXPECT_EQ(inputs.itemsListPresent, row.items_header && !row.released);
  }
  // A match value is held in 131 characters.
  RouteState state;
  Route(&state, "batch-7?match=" + std::string(200, 'm'));
  RenderInputs inputs;
  ASSERT_TRUE(ComposeRequestOptions(&state, &inputs));
  EXPECT_EQ(std::string(state.matchValue), std::string(131, 'm'));
}

TEST(Renderings, FormatRefusals) {
  struct Row {
    const char* below;
    const char* accept;
    unsigned status;  // 0: accepted
    const char* message;
    const char* argument;
  };
  const Row rows[] = {
      {"%s/rtitems/Body", "application/epub+zip", 400, "%s format not available for rendering fields", "EPUB"},
      {"%s/rtitems", "application/epub+zip", 400, "%s format not available for rendering field lists", "EPUB"},
      {"batch-1", "text/html", 400, "%s format not available for rendering collections", "HTML"},
      {"batch-1", "application/epub+zip", 400, "%s format not available for rendering collections", "EPUB"},
      {"%s", "application/epub+zip", 406, "Unable to provide output in format specified in Accept header '%s'",
       "application/epub+zip"},
      {"%s/rtitems/Body/chunks/Everything", "application/epub+zip", 406,
       "Unable to provide output in format specified in Accept header '%s'", "application/epub+zip"},
      {"%s/rtitems/Body/chunks/Everything/$Text", "text/html", 400,
       "Chunk properties not supported except for JSON, CSV, and XML", ""},
      {"%s/rtitems?format=html", "", 406, "Unable to provide output in format specified in Accept header '%s'",
       "text/html"},
      {"%s/rtitems/Body", "text/html", 0, nullptr, ""},
      {"%s/rtitems/Body/chunks/Everything/$Text", "text/csv", 0, nullptr, ""},
      {"%s", "text/html", 0, nullptr, ""},
      {"batch-1", "text/xml", 0, nullptr, ""},
  };
  for (const Row& row : rows) {
    std::string below = row.below;
    if (const std::size_t at = below.find("%s"); at != std::string::npos) below.replace(at, 2, kUnid);
    SCOPED_TRACE(below + " " + row.accept);
    RouteState state;
    Route(&state, below);
    RenderInputs inputs;
    inputs.accept = row.accept;
    const bool accepted = ComposeRequestOptions(&state, &inputs) && PreparationAccepts(&state, inputs.accept);
    EXPECT_EQ(accepted, row.status == 0);
    EXPECT_EQ(state.refusalStatus, row.status);
    if (row.message) {
      EXPECT_STREQ(state.refusalMessage, row.message);
    }
    EXPECT_EQ(state.refusalArgument, row.argument);
  }
}

TEST(Renderings, OptionTextLimits) {
  // X-Kelvo-Properties longer than its field is refused, never cut.
  {
    RouteState state;
    Route(&state, kUnid);
    RenderInputs inputs;
    inputs.kelvoPropertiesTooLong = true;
    EXPECT_FALSE(ComposeRequestOptions(&state, &inputs));
    EXPECT_EQ(state.refusalStatus, 400u);
  }
  // "&bychunk=" values are quoted by a character they do not hold; all four quote characters: 400.
  const std::pair<const char*, const char*> chunks[] = {
      {"Table", "RepeatChunk='Table' "},
      {"it's", "RepeatChunk=\"it's\" "},
      {"a'b\"c", "RepeatChunk=|a'b\"c| "},
      {"a'b\"c|d", "RepeatChunk=~a'b\"c|d~ "},
      // A definition of several words, written as a URL writes blanks; an escaped quote counts as one.
      {"Table+1%20Row", "RepeatChunk='Table 1 Row' "},
      {"it%27s", "RepeatChunk=\"it's\" "},
  };
  for (const auto& [value, piece] : chunks) {
    RouteState state;
    Route(&state, std::string("batch-1?bychunk=") + value);
    RenderInputs inputs;
    ASSERT_TRUE(ComposeRequestOptions(&state, &inputs)) << value;
    EXPECT_TRUE(Has(state.renderOptions, std::string(" IncludeUNID='yes' RepeatBy='Chunk' ") + piece))
        << state.renderOptions;
  }
  {
    RouteState state;
    Route(&state, "batch-1?bychunk=a'b\"c|d~e");
    RenderInputs inputs;
    EXPECT_FALSE(ComposeRequestOptions(&state, &inputs));
    EXPECT_EQ(state.refusalStatus, 400u);
    EXPECT_EQ(state.refusalArgument, "a'b\"c|d~e");
    EXPECT_EQ(std::string(state.renderOptions).find("RepeatChunk"), std::string::npos);
  }
  // A view reading with a long database path in its HREFBase= piece and a full X-Kelvo-Properties
  // passes 1,024 characters: 400 naming the piece, and the option text holds no part of it.
  {
    const std::string path(700, 'p');
    RouteState state;
    bool nothing_after = false;
    ASSERT_TRUE(SplitKelvoUrl("/apps/crm.nsf/api/kelvo/views/All", &state, &nothing_after));
    state.segments[0] = path;  // longer than a URL brings: the builder holds the limit whatever comes
    state.renderTarget = RenderTarget::ViewEntries;
    RenderInputs inputs;
    inputs.kelvoProperties = std::string(255, 'k');
    ASSERT_TRUE(ComposeRequestOptions(&state, &inputs));
    EXPECT_FALSE(ComposeServerOptions(&state, &inputs));
    EXPECT_EQ(state.refusalStatus, 400u);
    EXPECT_STREQ(state.refusalMessage, kOptionTextTooLong);
    EXPECT_NE(state.refusalArgument.find("HREFBase="), std::string::npos);
    EXPECT_EQ(std::string(state.renderOptions).find("HREFBase"), std::string::npos);
  }
  // The server's own properties are cut to what fits, at the end of a whole option, so that the pieces
  // after them still fit.
  {
    RouteState state;
    Route(&state, kUnid);
    RenderInputs inputs;
    inputs.kelvoProperties = std::string(200, 'k');
    for (int i = 0; i < 60; ++i) inputs.iniProperties += "Opt" + std::to_string(i) + "='a b c' ";
    ASSERT_TRUE(ComposeRequestOptions(&state, &inputs));
    ASSERT_TRUE(ComposeServerOptions(&state, &inputs)) << state.refusalMessage;
    const std::string options = state.renderOptions;
    EXPECT_LE(options.size(), 1023u);
    EXPECT_TRUE(options.ends_with(" SystemFields='no'  JSONEscapes='Yes'  Generation='Fragment' ")) << options;
    const std::size_t css = options.find(" CSSBorders=");
    ASSERT_NE(css, std::string::npos);
    // What stands of the server's text before its own pieces ends with a whole option.
    EXPECT_TRUE(options.substr(0, css).ends_with("='a b c'")) << options;
    EXPECT_NE(options.find("Opt0='a b c'"), std::string::npos);
    EXPECT_EQ(options.find("Opt59="), std::string::npos);
  }
}

TEST(Renderings, BatchSelectionIsOneStringLiteral) {
  EXPECT_EQ(BatchSelection("$QuorvelBatch", "abc"), "SELECT $QuorvelBatch=\"abc\"");
  EXPECT_EQ(BatchSelection("$QuorvelBatch", "x\" | @All | \""), "SELECT $QuorvelBatch=\"x\\\" | @All | \\\"\"");
  EXPECT_EQ(BatchSelection("$QuorvelBatch", "a\\\"b"), "SELECT $QuorvelBatch=\"a\\\\\\\"b\"");
}

}  // namespace
