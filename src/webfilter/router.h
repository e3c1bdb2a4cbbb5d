// The REST router's working record RouteState and the pieces of the URL grammar: splitting the URL below
// "/api/kelvo" into numbered segments, the query modifiers and their value rules, and the JSON-RPC post
// on a database. The router itself (RouteKelvoRequest) is declared in route_entry.h.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/nsf/types.h"

class LSXLsiSession;
class NuvexDatabase;
struct FilterContext;
struct RequestContext;

inline constexpr char kKelvoSegment[] = "/api/kelvo";
inline constexpr std::size_t kRouteSlots = 10;
// Bytes of the reply a router phase composes itself.
inline constexpr std::uint32_t kRouteReplyBuffer = 65342;
// Longest text a bounded modifier may span (name and value).
inline constexpr std::size_t kBoundedModifierSpan = 2000;

// Index of ResourceKindNames.
enum class ResourceKind : std::uint16_t {
  None = 0,
  Documents = 1,
  RichTextItems = 2,
  Folders = 4,
  Views = 5,
  Forms = 6,
  Pages = 7,
  Subforms = 8,
};

enum class RenderTarget {
  None,
  Document,
  RichTextItem,
  ViewEntries,
  BatchDocuments,
  Chunk,
  ChunkProperty,
  ItemList,
  FolderList,
  ViewList,
  FormList,
  PageList,
  SubformList,
};

struct RouteState {
  // URL slots: 0 database path, 1 collection, 2 resource, 3 sub-collection, 4 item, 5 item
  // sub-collection, 6 chunk definition, 7 chunk property; 8 and 9 are never filled. Views into `url`.
  std::string_view segments[kRouteSlots];
  const char* query = nullptr;  // the text after '?', null without one
  ResourceKind resourceKind = ResourceKind::None;
  RenderTarget renderTarget = RenderTarget::None;
  std::uint32_t formatFlag = 0x2000;
  char formatName[8] = "JSON";
  char replyFileName[32] = "result.json";
  char renderOptions[1024] = {};
  char itemList[2048] = {};
  char itemName[132] = {};
  char chunkDefinition[132] = "Everything";
  char chunkProperty[132] = {};
  char matchValue[132] = {};
  plat::UNIVERSALNOTEID unid{};
  char unidText[33] = {};
  bool unidValid = false;
  char viewName[132] = {};
  bool saveFlag = true;
  bool storeReturns = false;
  bool computeWithForm = false;
  char computeForm[132] = {};
  std::uint16_t count = 20;
  std::uint16_t pageSize = 20;
  std::uint16_t pageIndex = 0;
  std::uint32_t skip = 0;
  bool pagingOn = false;
  bool metadataNone = false;
  bool systemFields = false;
  std::unique_ptr<NuvexDatabase> database;  // made by the phase that needs it
  char* replyBuffer = nullptr;              // per-request memory of the server, on first need

  // The URL copy the segments and the query point into, the decoded database path of slot 0, and where
  // the path before "/api/kelvo" ends in the copy.
  std::string url;
  std::string databasePath;
  std::size_t replyPathEnd = 0;

  // The first refusal met while the option text and the item list are built (status 0: none): the
  // request is answered with it before anything is rendered.
  unsigned refusalStatus = 0;
  const char* refusalMessage = nullptr;  // page text with at most one "%s"
  std::string refusalArgument;
  void Refuse(unsigned status, const char* message, std::string_view argument = {});

  RouteState();
  ~RouteState();
  RouteState(const RouteState&) = delete;
  RouteState& operator=(const RouteState&) = delete;
};

// Copies `url` into the state, cuts the query off at the first '?' and splits the path: true when the
// path holds "/api/kelvo" (found without regard to case). Slot 0 is the text before it without its
// leading '/' characters; from the second character after it (the character right after "/api/kelvo" is
// dropped, whatever it is), each slot starts after the first '/' found from the second character of the
// previous slot; without a further '/', or when that '/' is the path's last character, the previous slot
// keeps the rest. `nothing_after` tells whether the path ends at "/api/kelvo".
bool SplitKelvoUrl(std::string_view url, RouteState* state, bool* nothing_after);

// The value of a modifier ("&save=" written with its '&' and '='), or null: at the query's start the name
// without '&' is looked for (without regard to case), else the first occurrence of the whole name.
// `length` (may be null) gets the characters up to the next '&' or the end, at most 65535.
const char* FindQueryModifier(const char* query, const char* name, std::uint16_t* length = nullptr);
// The same places, but null unless the value has at least one character and the text from the name to
// the value's end is at most 2000 characters.
const char* FindBoundedModifier(const char* query, const char* name);

// Refusals of the option text: a piece that would pass its 1,024 characters, and a Key='Value' value that
// holds every quote character.
inline constexpr char kOptionTextTooLong[] =
    "The rendering option text would pass 1024 characters with the option '%s'";
inline constexpr char kOptionValueUnquotable[] = "Unable to quote the option value '%s': it holds ' \" | and ~";
// Appends an option piece to `renderOptions`, or (false) refuses the request with kOptionTextTooLong
// when it does not fit whole; nothing is appended once a refusal is set.
bool AddOption(RouteState* state, std::string_view option);
// Appends "<key><q><value><q> " with the quote character QuoteCharFor picks; a value holding all four
// quote characters refuses the request.
bool AddQuotedOption(RouteState* state, std::string_view key, std::string_view value);

// Value rules: a prefix compared without regard to case; a decimal read to its first non-digit.
bool ModifierBegins(const char* value, std::uint16_t length, std::string_view prefix);
long ModifierNumber(const char* value, std::uint16_t length);

// The modifiers of a JSON-RPC post ("&save=", "&storereturns="), of document creation and update
// ("&computewithform=", "&computeform="), of renderings ("&dataimgs=", "&fragment=", "&active=",
// "&items=", "&metadata=", "&classicpassthru=", "&chunk="), of view and batch renderings ("&bychunk=",
// "&byitem=", "&repeatpos=", "&pagesize=", "&page=", "&start=", "&count=") and of view keys ("&key="),
// into the state. `json_or_xml` and `csv` name the output format the paging options are read for; an
// item list from the X-Items-List header keeps "&items=" from being read.
void ReadRpcModifiers(RouteState* state);
void ReadComputeModifiers(RouteState* state);
void ReadRenderingModifiers(RouteState* state, bool items_header);
// The parts of ReadRenderingModifiers, for the rendering's own order: "&dataimgs=", "&fragment=",
// "&active=" and "&items=" (with a query only); "&metadata="; "&classicpassthru="; "&chunk=".
void ReadViewingModifiers(RouteState* state, bool items_header);
void ReadMetadataModifier(RouteState* state);
void ReadPassthruModifier(RouteState* state);
void ReadChunkModifier(RouteState* state);
void ReadPagingModifiers(RouteState* state, bool json_or_xml, bool csv);
void ReadKeyModifier(RouteState* state);
// The format named by "&format=" (under 32 characters), empty when absent or too long.
std::string ReadFormatModifier(const RouteState& state);
// A modifier's value of `length` bytes as the form encoding writes it: '+' a blank and "%XX" its byte
// (a malformed escape and "%00" stay as they are), cut to at most `limit` bytes at a UTF-8 character's end.
std::string QueryValue(const char* value, std::uint16_t length, std::size_t limit);

// True when a Content-Type is one a JSON-RPC post is accepted with: "application/json" or "text/plain",
// without regard to case, with at most a charset parameter naming UTF-8.
bool RpcContentTypeAccepted(std::string_view content_type);
// What a JSON-RPC post addresses: the database (names without a prefix go to the database), one document
// of it (names without a prefix go to the document), or one rich-text item of a document, connected
// (with create) before the run.
enum class RpcScope { Database, Document, Item };
// The JSON-RPC post: its header checks, the database object, the run of the JSON-RPC processor and its
// reply. 1 when a reply is written.
unsigned RouteKelvoRpc(FilterContext* context, RequestContext* request, RouteState* state, const char* body,
                       std::size_t body_length, RpcScope scope = RpcScope::Database);

// True when an Accept header lets a JSON reply through: empty, or holding "application/json" or "*/*".
bool AcceptsJson(std::string_view accept);
