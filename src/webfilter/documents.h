// The "documents" collection of the REST router: addressing a document by its UNID or the documents of
// one POST by their batch id, its rich-text items and their chunks; creating documents from a posted
// JSON body, updating (PUT, PATCH) and deleting one; JSON-RPC posts on a document or a rich-text item;
// the opening of the database and the addressed note that the deletion and every reading share; and the
// document's rich-text item list in JSON, CSV or XML.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/filter_api.h"
#include "platform/nsf/writerlock.h"

struct RequestContext;
struct RouteState;

// Longest item name, chunk definition, chunk property and batch id taken from the path.
inline constexpr std::size_t kPathNameLimit = 131;

// What the addressing of a "documents" request decided.
enum class DocumentStep {
  Reply,        // answer at once: `status` with `message` and `argument`, or (status 200) the Allow reply
  Create,       // POST on the collection
  Update,       // PUT or PATCH of one document
  DocumentRpc,  // JSON-RPC post on the document
  ItemRpc,      // JSON-RPC post on one of its rich-text items
  Read,         // the opening steps, then the deletion, the item list or a rendering
};

struct DocumentRoute {
  DocumentStep step = DocumentStep::Read;
  unsigned status = 0;
  const char* message = nullptr;  // page text with at most one "%s"
  std::string argument;
  const char* allow = nullptr;  // methods of the Allow line
  std::string log;              // debug log line of a refusal, empty for none
};

// Reads the path below "documents" into the state (resourceKind, renderTarget, unid, unidText,
// unidValid, itemName, chunkDefinition, chunkProperty, matchValue) and decides the step. `url` is the
// request URL the log lines name.
DocumentRoute ResolveDocumentRoute(RouteState* state, std::uint32_t method, const char* url);

// Slot 2 as a UNID: exactly 32 hexadecimal digits in any case; false for anything else.
bool ReadUnidSlot(std::string_view slot, RouteState* state);
// An item name from the path (percent escapes decoded; UTF-8): the first 131 bytes, cut at the first
// character that is not a letter, a digit, '-', '$' or '_' (characters beyond ASCII are kept).
std::string PathItemName(std::string_view slot);
// The text with its %XX escapes decoded (a malformed escape and %00 stay as they are).
std::string PercentDecoded(std::string_view text);
// The text as a URL path writes it: bytes beyond ASCII, controls, blanks and '%', '"', '#', '?', '<', '>'
// as %XX, so that an href or a Location header stays plain ASCII.
std::string PercentEncoded(std::string_view text);
// A chunk definition from the path: the first 131 characters, each "%20" overwritten by three blanks
// (the text keeps its length), each '+' turned into a blank, then the other %XX escapes decoded (UTF-8).
std::string PathChunkDefinition(std::string_view slot);

// An error page: status, page text with at most one "%s", and its argument.
struct FailurePage {
  unsigned status;
  const char* message;
  std::string argument;
};
// The page of a creation that failed with a nonzero import status: badly formed JSON, the import's error
// text, a refusing query-save agent, else the Notes text of the status (`notes_text`); for "documents"
// the reply status the import set (401 to 599) is kept, and 405 with status 0x101 is a form that takes no
// POST.
FailurePage CreationFailure(std::uint16_t status, bool parse_error, const char* error_text, unsigned reply_status,
                            bool folders, const char* notes_text);
// The same for an update of the document `unid_text`.
FailurePage UpdateFailure(std::uint16_t status, bool parse_error, const char* error_text, const char* unid_text,
                          const char* notes_text);

// The whole "documents" collection (and the POST of "folders", which creates documents the same way):
// 1 when a reply is written, 0 when none could be.
unsigned RouteDocuments(FilterContext* context, RequestContext* request, RouteState* state, const char* body,
                        std::size_t body_length);

// The opening steps every reading and the deletion share: the database object, its configured entry,
// its mode and switches, and the addressed note with its class. True when the request goes on; false
// when it has been answered, with the router's result in *answer.
bool OpenRouteTarget(FilterContext* context, RequestContext* request, RouteState* state, unsigned* answer);

// The steps a JSON-RPC post on a document or an item adds once the database is open: the document is
// opened by its UNID and must be a document note, the item (slot 4) is connected with create. 0 when the
// post goes on, else the router's result (the reply is written and the database object deleted).
// Takes the database's writer lock (`lock`, held until it goes) for a request that changes stored notes,
// before it opens one: the host's worker processes would otherwise save over each other's changes.
// False (answered 503, as a busy refusal) when another writer held it for the busy lock's whole bound;
// a database whose lock file cannot be used goes on without it.
bool HoldDatabaseWriter(FilterContext* context, RouteState* state, plat::nsf::DbWriterLock* lock, unsigned* answer);
unsigned OpenRpcDocument(FilterContext* context, RequestContext* request, RouteState* state, bool item);
// After the run: the failure the document (or the connected item) reports, 0 when none.
std::uint32_t RpcDocumentFailure(const RouteState& state, bool item);
