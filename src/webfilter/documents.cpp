// The "documents" collection of the REST router: addressing below the collection, creation from a posted
// JSON body, update, deletion, the JSON-RPC posts on a document or an item, the opening steps that the
// deletion and every reading share, and the rich-text item list.
#include "webfilter/fieldcopy.h"
#include "webfilter/documents.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "api/jsonimport.h"
#include "api/nuvexdb.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/log.h"
#include "platform/core/status.h"
#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/item/rtitem.h"
#include "session/escape.h"
#include "session/formattext.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"
#include "webfilter/busylock.h"
#include "webfilter/qvconfig.h"
#include "webfilter/renderings.h"
#include "webfilter/replies.h"
#include "webfilter/requestcontext.h"
#include "webfilter/router.h"

namespace {

// OpenNoteIsDocument compares this value with the whole class word, while DeleteDocument tests it
// as a bit.
constexpr std::uint16_t kNoteClassDocument = 0x0001;
// OpenRouteTarget tests this as a bit for both the view and the folder collection, so that check
// does not tell a folder from a view.
constexpr std::uint16_t kNoteClassView = 0x0008;
// A status is reduced to its low 14 bits before it is compared with a constant below or turned
// into text. A status of 0x45EE, for example, becomes 0x05EE and still counts as the query-save
// refusal.
constexpr std::uint16_t kStatusMask = 0x3FFF;
constexpr std::uint16_t kQuerySaveRefused = 0x05EE;
constexpr std::uint16_t kBadObjectStatus = 0x0101;
// The item list goes to the result buffer whenever it has grown beyond this many characters.
constexpr std::size_t kItemListPiece = 900;
// Size of the work area in Escaped, including the terminating zero, so at most 1023 bytes of a
// text go into the escaping.
constexpr std::uint32_t kHrefEscapeLimit = 1024;

bool Debugging() { return QuorvelDebugLevel() > 0; }

// The words of the path match in either case, so "RTItems" addresses the same collection as
// "rtitems".
bool SlotIs(std::string_view slot, const char* word) { return plat::EqualsNoCase(slot, word); }

// Builds a route that RouteDocuments answers at once. `message` may hold one "%s", which
// `argument` fills; `log` is already formatted and appears only at a debug level above 0; `allow`
// lists the permitted methods for the reply.
DocumentRoute Refuse(unsigned status, const char* message, std::string argument = {}, std::string log = {},
                     const char* allow = nullptr) {
  DocumentRoute route;
  route.step = DocumentStep::Reply;
  route.status = status;
  route.message = message;
  route.argument = std::move(argument);
  route.log = std::move(log);
  route.allow = allow;
  return route;
}

// Status 200 marks the answer to OPTIONS: RouteDocuments tests for it before it looks at the
// message, which is null here.
DocumentRoute Allow(const char* methods) { return Refuse(200, nullptr, {}, {}, methods); }

// A route that carries work to do rather than a reply. The other fields keep their defaults, since
// RouteDocuments reads them only for DocumentStep::Reply.
DocumentRoute Step(DocumentStep step) {
  DocumentRoute route;
  route.step = step;
  return route;
}

// The item name of the route in the note's character set (LMBCS), as the item is stored, cut between
// characters to the field.
void CopyItemName(RouteState* state, std::string_view utf8) { CopyLmbcsField(state->itemName, utf8); }

// A reading below "documents/unid/rtitems" (the item list, an item, a chunk, a chunk property). These
// are only read: any other method would change nothing, so it is refused rather than answered with the
// reading as if it had done what it asked.
DocumentRoute ItemReading(RouteState* state, RenderTarget target, std::uint32_t method, const char* url) {
  // OPTIONS is answered from the path alone, so no database is opened for it.
  if (method == kMethodOptions) return Allow("GET,OPTIONS");
  if (method != kMethodGet && method != kMethodHead) {
    return Refuse(405, "Only GET method allowed for rich text items", {},
                  FormatText("Quorvel Kelvo: Method %ld not allowed for rich text items in %s",
                             static_cast<long>(method), url),
                  "GET,OPTIONS");
  }
  // The target is stored only once the method is accepted. RouteDocuments later reads it to choose
  // between the item list here and RenderReading.
  state->renderTarget = target;
  return Step(DocumentStep::Read);
}

// The addressing below "documents/unid/rtitems".
DocumentRoute ResolveItemRoute(RouteState* state, std::uint32_t method, const char* url) {
  // Replaces the Documents kind that ResolveDocumentRoute set. The deletion branches test for
  // Documents, so a path below "rtitems" cannot reach them.
  state->resourceKind = ResourceKind::RichTextItems;
  // Slot 2 holds the document's UNID and slot 3 "rtitems". From here on, slot 4 is the item, slot
  // 5 "rpc" or "chunks", slot 6 the chunk definition and slot 7 the chunk property.
  const std::string_view item = state->segments[4];
  if (item.empty()) return ItemReading(state, RenderTarget::ItemList, method, url);
  const std::string_view sub = state->segments[5];
  // A name that keeps no character (".x", "%2E") names no item: read with an empty item list, the
  // export would answer every item of the document as if it were the one asked for.
  const std::string name = PathItemName(item);
  // Shared by the plain item and the chunk paths. The slot is copied into a string because the
  // formatting needs a terminated text, and the name is quoted as it was sent, not as it was cut.
  const auto no_item = [&] {
    const std::string text(item);
    return Refuse(400, "Invalid rich text item name '%s'", text,
                  FormatText("Quorvel Kelvo: Invalid rich text item name '%s' in %s", text.c_str(), url));
  };
  // The empty-name test is made in each branch instead of once above, because "rpc" does not use
  // the cut name but the fully decoded slot.
  if (sub.empty()) {
    if (name.empty()) return no_item();
    CopyItemName(state, name);
    return ItemReading(state, RenderTarget::RichTextItem, method, url);
  }
  if (SlotIs(sub, "rpc")) {
    // The post on an item connects the item as the path names it.
    CopyItemName(state, Utf8Cut(PercentDecoded(item), kPathNameLimit));
    // The method is not tested here; RouteKelvoRpc receives the request as it came.
    return Step(DocumentStep::ItemRpc);
  }
  if (!SlotIs(sub, "chunks")) {
    const std::string text(sub);
    return Refuse(400, "Invalid tertiary resource collection: '%s'", text,
                  FormatText("Quorvel Kelvo: Invalid tertiary resource collection '%s' in %s", text.c_str(), url));
  }
  if (name.empty()) return no_item();
  CopyItemName(state, name);
  // A path that ends at "chunks" gives an empty definition and is refused for any method, OPTIONS
  // included, since the method is looked at only in ItemReading.
  const std::string definition = PathChunkDefinition(state->segments[6]);
  if (definition.empty()) {
    return Refuse(400, "Missing chunk definition", {}, FormatText("Quorvel Kelvo: Missing chunk definition in %s", url));
  }
  CopyLmbcsField(state->chunkDefinition, definition);
  if (state->segments[7].empty()) return ItemReading(state, RenderTarget::Chunk, method, url);
  // Read with its escapes as the item and the definition are: a '#' reaches a path only as "%23".
  const std::string property = PercentDecoded(state->segments[7]);
  // The slot was found non-empty above, and PercentDecoded puts out at least one character for a
  // non-empty text, so front() has a character to read.
  if (property.front() != '$' && property.front() != '#') {
    return Refuse(400, "Chunk property must start with '$' or '#'", {},
                  FormatText("Quorvel Kelvo: Chunk property must start with '$' or '#' in %s", url));
  }
  CopyField(state->chunkProperty, property, kPathNameLimit);
  return ItemReading(state, RenderTarget::ChunkProperty, method, url);
}

}  // namespace

// Reads a UNID slot into the state. The state is changed only when the slot has exactly 32
// characters and converts without error, so a refused slot leaves `unid`, `unidText` and
// `unidValid` as they were. `unidText` keeps the spelling of the path, which later messages quote.
bool ReadUnidSlot(std::string_view slot, RouteState* state) {
  plat::UNIVERSALNOTEID unid{};
  if (slot.size() != 32 || plat::TextToUnid(slot, &unid) != plat::NOERROR) return false;
  state->unid = unid;
  CopyField(state->unidText, slot);
  state->unidValid = true;
  return true;
}

// Decodes "%XX" in a single pass: "%41" gives 4 * 16 + 1 = 65, which is 'A', and "%2541" gives
// "%41", not 'A'. An escape that is cut short or has a character that is no hexadecimal digit
// stays as it is written. A '+' is not touched.
std::string PercentDecoded(std::string_view text) {
  const auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. In "a%4" the '%' is at 1 and the size is 3, so 1 + 2 <
    // 3 fails and the '%' is copied as a plain character.
    const int high = text[i] == '%' && i + 2 < text.size() ? hex(text[i + 1]) : -1;
    const int low = high >= 0 ? hex(text[i + 2]) : -1;
    // "%00" is left as three characters. Decoded, it would put a zero byte into names that are
    // later handled as C strings and end them early.
    if (low >= 0 && (high | low) != 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Escapes a text for use in a URL path. A '/' passes through, so a database path keeps its
// folders, while '%' is escaped so that decoding the result gives the same text back.
std::string PercentEncoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Without the cast, bytes beyond ASCII could be negative where char is signed. As unsigned
    // values they lie above 0x7E and are escaped byte by byte.
    const auto c = static_cast<unsigned char>(ch);
    if (c > 0x20 && c < 0x7F && c != '%' && c != '"' && c != '#' && c != '?' && c != '<' && c != '>') out += ch;
    else plat::AppendPercentEscape(out, c);
  }
  return out;
}

// The slot is decoded first and cut afterwards, so the limit counts the characters of the name and
// not those of its escapes. The name then ends at the first mark that does not belong to it:
// "Body.html" gives "Body", and ".x" gives an empty name, which the caller must refuse.
std::string PathItemName(std::string_view slot) {
  const std::string decoded = PercentDecoded(slot);
  const std::string_view name = Utf8Cut(decoded, kPathNameLimit);
  std::size_t n = 0;
  while (n < name.size()) {
    // Characters beyond ASCII belong to the name (names such as "Körper"); a URL's own marks end it.
    const auto c = static_cast<unsigned char>(name[n]);
    if (!std::isalnum(c) && c != '-' && c != '$' && c != '_' && c < 0x80) break;
    ++n;
  }
  return std::string(name.substr(0, n));
}

// Turns the definition slot into text in a fixed order: cut to the limit, blanks, plus signs, then
// the remaining escapes. Because the cut comes first, the limit applies to the slot in its escaped
// form.
std::string PathChunkDefinition(std::string_view slot) {
  std::string text(Utf8Cut(slot, kPathNameLimit));
  // Each "%20" becomes three blanks, so "a%20b" reads "a   b". The length does not change, and the
  // search goes on behind the replaced part at `at + 3`.
  for (std::size_t at = text.find("%20"); at != std::string::npos; at = text.find("%20", at + 3)) {
    text.replace(at, 3, "   ");
  }
  // This must come before the decoding: a '+' in the path means a blank, while "%2B" means a real
  // plus sign and would be lost if it were decoded first.
  std::replace(text.begin(), text.end(), '+', ' ');
  // The other escapes are read too, so that quoted match texts ("%27", beyond ASCII) arrive as written.
  return PercentDecoded(text);
}

// Chooses the reply to a failed creation; the first reason that applies wins: bad JSON, the
// import's own error text, the query-save refusal, then the text of the status. The argument stays
// empty for messages without "%s". `error_text` may be null.
FailurePage CreationFailure(std::uint16_t status, bool parse_error, const char* error_text, unsigned reply_status,
                            bool folders, const char* notes_text) {
  if (parse_error) return {400, "Document not created due to badly formed JSON", {}};
  if (error_text && *error_text) return {400, "Document not created. %s", error_text};
  if ((status & kStatusMask) == kQuerySaveRefused) {
    return {400, "Document not created. Did not pass @querysave agent validation.", {}};
  }
  // A failed post to a folder answers 400 and does not look at the reply status the import may
  // have left in the session.
  if (folders) return {400, "Document not created. %s", notes_text};
  // The import may have set the reply status (a form that takes no POST answers 405).
  const unsigned http = reply_status >= 401 && reply_status <= 599 ? reply_status : 400;
  // Both signs are needed for this message. A 405 with some other status keeps its 405 but is
  // explained by the text of that status. A reply status outside 401 to 599, such as 200, has
  // already been turned into 400.
  if (reply_status == 405 && (status & kStatusMask) == kBadObjectStatus) {
    return {http, "Document not created. POST not allowed on this form.", {}};
  }
  return {http, "Document not created. %s", notes_text};
}

// Chooses the reply to a failed update. Unlike CreationFailure it tests for a refusal of rights
// itself, ahead of the error text, so such a refusal is not reported as 400 when the import also
// left a text.
FailurePage UpdateFailure(std::uint16_t status, bool parse_error, const char* error_text, const char* unid_text,
                          const char* notes_text) {
  if (parse_error) return {400, "Document with UNID '%s' not updated due to badly formed JSON", unid_text};
  // The caller may read the document but not change it: a refusal of rights, not a bad request.
  if (IsRightsRefusal(status)) return {403, "Document not updated. %s", notes_text};
  if (error_text && *error_text) return {400, "Document not updated. %s", error_text};
  if ((status & kStatusMask) == kQuerySaveRefused) {
    return {400, "Document not updated. Did not pass @querysave agent validation.", {}};
  }
  return {400, "Document not updated. %s", notes_text};
}

// Works out what a path below "documents" asks for from the path and the method alone, without
// opening a database. It fills the state with the UNID, item, chunk or batch values and returns
// either a finished reply or the step that RouteDocuments then carries out.
DocumentRoute ResolveDocumentRoute(RouteState* state, std::uint32_t method, const char* url) {
  state->resourceKind = ResourceKind::Documents;
  const std::string_view resource = state->segments[2];
  // Without a UNID the path means the collection itself, where a document can only be created.
  if (resource.empty()) {
    if (method == kMethodOptions) return Allow("POST");
    if (method == kMethodPost) return Step(DocumentStep::Create);
    return Refuse(405, "Only POST allowed on document collection. Add document UNID for other methods.", {},
                  FormatText("Quorvel Kelvo: Required document UNID is missing in %s with method=%ld", url,
                         static_cast<long>(method)),
                  "POST");
  }
  const std::string_view sub = state->segments[3];
  // A POST is refused only when nothing follows the UNID; with "rpc" behind it, a POST on a
  // document is the normal case.
  if (sub.empty() && method == kMethodPost) {
    return Refuse(400, "No document UNID should be specified in POST", {},
                  FormatText("Quorvel Kelvo: No document UNID should be specified in POST: %s", url));
  }
  // The prefix is tested before the UNID is read, because "batch-..." would fail as a UNID. The
  // size test keeps substr(6) within the slot.
  if (resource.size() >= 6 && plat::EqualsNoCase(resource.substr(0, 6), "batch-")) {
    // Escaped like every other name in the path ("batch-K%C3%B6rper").
    const std::string batch = PercentDecoded(resource.substr(6));
    // The batch id is held in 131 characters: a longer one names no batch of ours, and neither does an
    // empty one, which would select every document that no batch created.
    if (batch.empty() || batch.size() > kPathNameLimit) {
      const std::string text(resource);
      return Refuse(400, "Invalid document UNID '%s'", text,
                    FormatText("Quorvel Kelvo: Invalid UNID '%s' in %s", text.c_str(), url));
    }
    // A batch is addressed by an item and its value instead of a UNID: documents whose
    // "$QuorvelBatch" holds the decoded id. `unidValid` is not set on this path.
    CopyField(state->itemName, "$QuorvelBatch");
    CopyField(state->matchValue, batch);
    state->renderTarget = RenderTarget::BatchDocuments;
    // A batch is only read: it has no UNID of its own to update or delete, to post a call to or to list
    // the items of, and such a request would answer for a document of no UNID.
    if (!sub.empty()) {
      const std::string text(sub);
      return Refuse(400, "Invalid resource collection: '%s'", text,
                    FormatText("Quorvel Kelvo: Invalid resource collection '%s' in %s", text.c_str(), url));
    }
    if (method == kMethodOptions) return Allow("GET,OPTIONS");
    if (method != kMethodGet && method != kMethodHead) {
      return Refuse(405, "Only GET method allowed for a batch of documents", {},
                    FormatText("Quorvel Kelvo: Method %ld not allowed for a batch of documents in %s",
                               static_cast<long>(method), url),
                    "GET,OPTIONS");
    }
    return Step(DocumentStep::Read);
  } else if (!ReadUnidSlot(resource, state)) {
    const std::string text(resource);
    return Refuse(400, "Invalid document UNID '%s'", text,
                  FormatText("Quorvel Kelvo: Invalid UNID '%s' in %s", text.c_str(), url));
  }
  if (!sub.empty()) {
    // The call itself and its method are left to RouteKelvoRpc, so this returns before the tests
    // for PUT and OPTIONS below.
    if (SlotIs(sub, "rpc")) return Step(DocumentStep::DocumentRpc);
    if (SlotIs(sub, "rtitems")) return ResolveItemRoute(state, method, url);
    const std::string text(sub);
    return Refuse(400, "Invalid resource collection: '%s'", text,
                  FormatText("Quorvel Kelvo: Invalid resource collection '%s' in %s", text.c_str(), url));
  }
  if (method == kMethodPut) return Step(DocumentStep::Update);
  if (method == kMethodOptions) return Allow("GET,DELETE,PUT,OPTIONS");
  // What is left here is not only GET and HEAD: a DELETE also becomes a Read step with this
  // target. RouteDocuments picks it out by the method, and OpenRouteTarget then deletes the
  // document instead of returning it.
  state->renderTarget = RenderTarget::Document;
  return Step(DocumentStep::Read);
}

namespace {

// The 201 or 200 reply the router composes itself: status line, Server, Date and, for creation and
// update, the Location of the document or batch. 1, or 0 when the reply buffer cannot be had.
unsigned WriteRouterReply(FilterContext* context, RouteState* state, const char* status_line,
                          const char* location) {
  // The buffer belongs to the state and comes from the host's allocator. It is taken once and used
  // again if the state already has one.
  if (!state->replyBuffer) {
    std::uint32_t error = 0;
    state->replyBuffer = static_cast<char*>(context->allocate(context, kRouteReplyBuffer, &error));
    if (!state->replyBuffer) {
      plat::LogEvent(263, "Ran out of memory in Quorvel Kelvo DSAPI");
      return 0;
    }
  }
  std::string reply = std::string(status_line) + ServerLine() + HttpDateLine();
  if (location) reply += std::string("Location: ") + location + "\r\n";
  // The reply has no body. The zero length says so, and the empty line ends the header.
  reply += "Content-Length: 0\r\n\r\n";
  // Bounds the copy by the size of the buffer, whatever the length of the location.
  const std::size_t n = std::min<std::size_t>(reply.size(), kRouteReplyBuffer);
  std::memcpy(state->replyBuffer, reply.data(), n);
  std::uint32_t error = 0;
  context->write_raw(context, state->replyBuffer, static_cast<std::uint32_t>(n), 0, &error);
  return 1;
}

// "/<database path>/api/kelvo/documents/<UNID or batch-id>", composed in the session's first work buffer.
const char* LocationOf(LSXLsiSession* session, const RouteState& state, const char* batch_id) {
  const std::string path = PercentEncoded(state.segments[0]);
  char unid[kUnidTextSize];
  // A batch id takes precedence over the UNID. An update passes null and so names its single
  // document.
  if (batch_id && *batch_id) {
    std::snprintf(session->work_buffer1, sizeof session->work_buffer1, "/%s/api/kelvo/documents/batch-%s",
                  path.c_str(), batch_id);
  } else {
    // The text is formed from the binary UNID and not from `unidText`, because a creation has no
    // UNID in its path: the import fills only `state.unid`.
    FormatUnidText(&state.unid, std::span<char, kUnidTextSize>(unid));
    std::snprintf(session->work_buffer1, sizeof session->work_buffer1, "/%s/api/kelvo/documents/%s", path.c_str(),
                  unid);
  }
  // The result points into the session, so it has to be used before work_buffer1 is written again.
  // WriteRouterReply copies it into its own string.
  return session->work_buffer1;
}

// The Notes text of a status (its low 14 bits) in the session's message buffer.
const char* NotesText(LSXLsiSession* session, std::uint16_t status) {
  const char* text = plat::StatusText(static_cast<plat::STATUS>(status & kStatusMask));
  // The text is cut to 132 characters and a zero. It goes through "%s" so that a percent sign in
  // it is not taken for a format.
  std::snprintf(session->message_buffer, std::min<std::size_t>(sizeof session->message_buffer, 133), "%s", text);
  return session->message_buffer;
}

// The line may contain parts of the URL, so it is logged as an argument of "%s" and not as the
// format itself.
void DebugLog(const std::string& line) {
  if (Debugging() && !line.empty()) plat::LogEvent(0, "%s", line.c_str());
}

// Makes the request's database object; false (answered) when it cannot be made, lacks the switch
// `needed` besides REST, or reports a status (logged for an update).
bool OpenPhaseDatabase(FilterContext* context, RequestContext* request, RouteState* state, const char* unmade,
                       std::uint32_t needed, const char* refusal, const char* refusal_log, unsigned* answer) {
  const bool update = needed == kQvUpdateDocs;
  LSXLsiSession* session = request->session;
  const std::string path(state->segments[0]);
  // The nothrow form gives null when memory runs out, so the failure is answered below and no
  // exception leaves the filter. On success the object stays in the state for the next steps.
  state->database.reset(new (std::nothrow) NuvexDatabase(session, nullptr, path.c_str()));
  if (!state->database) {
    *answer = SendErrorReply(context, 404, unmade, path.c_str());
    return false;
  }
  const quorvel_db* entry = state->database->entry;
  // Both REST and the needed switch must be set; one of the two is not enough. The test comes
  // before the open status, so a database that is not enabled answers 403 whether or not it could
  // be opened.
  if (!entry || (entry->flags & (kQvRest | needed)) != (kQvRest | needed)) {
    state->database.reset();
    if (Debugging()) plat::LogEvent(0, refusal_log, path.c_str());
    *answer = SendErrorReply(context, 403, refusal, path.c_str());
    return false;
  }
  if (state->database->last_status != 0) {
    state->database.reset();
    if (update && Debugging()) {
      plat::LogEvent(0, "Did not handle '%s' due to dbstr '%s'", request->url, path.c_str());
    }
    *answer = SendErrorReply(context, 404, "Unable to open database: %s", path.c_str());
    return false;
  }
  return true;
}

// An unset form is passed on as null rather than as an empty name.
const char* ComputeForm(const RouteState& state) { return state.computeForm[0] ? state.computeForm : nullptr; }

// Creates one or more documents from the posted body and answers 201 with their location. Posts on
// folders come here too, which changes only how a failure is explained. On each path after the
// database has been opened, it is closed before the return.
unsigned CreateDocuments(FilterContext* context, RequestContext* request, RouteState* state, const char* body,
                         std::size_t body_length) {
  LSXLsiSession* session = request->session;
  const bool folders = state->resourceKind == ResourceKind::Folders;
  // Tested before the database is opened, so a post with the wrong content type costs no open.
  if (!RpcContentTypeAccepted(request->contentType)) {
    return SendErrorReply(context, 415, "Content type invalid", request->contentType);
  }
  // Sets `computeWithForm` and `computeForm` in the state, which the import call below hands on.
  ReadComputeModifiers(state);
  unsigned answer = 0;
  if (!OpenPhaseDatabase(context, request, state, "Unable to open db: %s", kQvCreateDocs,
                         "Database '%s' not enabled for creating documents with REST API",
                         "Quorvel Kelvo: DB '%s' not enabled for creating documents with REST API", &answer)) {
    return answer;
  }
  std::int32_t parse_error = 0;
  char batch_id[kBatchIdSize] = {};
  char error_text[kComputeErrorTextSize] = {};
  const std::uint16_t status = CreateDocumentsFromJSON(
      state->database.get(), std::string_view(body ? body : "", body ? body_length : 0), "", 1, &state->unid,
      &parse_error, batch_id, state->computeWithForm ? 1 : 0, ComputeForm(*state), error_text);
  // The last byte of both buffers is set to zero whatever the import wrote, so that they can be
  // read as C strings.
  batch_id[kBatchIdSize - 1] = '\0';
  error_text[kComputeErrorTextSize - 1] = '\0';
  if (status != 0) {
    state->database.reset();
    DebugLog(parse_error ? "Quorvel Kelvo: Document not created due to badly formed JSON"
                         : "Quorvel Kelvo: Document not created");
    // The database is already closed here. The page is built from values that outlive it: the
    // status, the local error text and the session's reply status and message buffer.
    FailurePage page = CreationFailure(status, parse_error != 0, error_text, session->reply_status, folders,
                                       NotesText(session, status));
    if (IsRightsRefusal(status)) page.status = RightsRefusalStatus(context, page.status);
    return SendErrorReply(context, page.status, page.message, page.argument.empty() ? nullptr : page.argument.c_str());
  }
  // The import has filled either `batch_id` or `state->unid`; LocationOf names the batch when
  // there is one and the document otherwise.
  const unsigned written =
      WriteRouterReply(context, state, "HTTP/1.1 201 Created\r\n", LocationOf(session, *state, batch_id));
  state->database.reset();
  return written;
}

// The note the database object holds open must be a document: design notes are not served or changed
// through the documents collection.
bool OpenNoteIsDocument(const RouteState& state) {
  // The comparison is exact, so a note whose class has further bits set is not accepted. A failing
  // class query counts as not being a document.
  std::uint16_t note_class = 0;
  return plat::nsf::NoteClassGet(state.database->CurrentNoteHandle(), &note_class) == plat::NOERROR &&
         note_class == kNoteClassDocument;
}

// Closes the database, then answers 403. The return value is the result of the reply, which
// callers hand on as their own answer.
unsigned NotADocument(FilterContext* context, RouteState* state) {
  state->database.reset();
  if (Debugging()) plat::LogEvent(0, "Quorvel Kelvo: UNID '%s' does not represent a document", state->unidText);
  return SendErrorReply(context, 403, "Unable to use UNID '%s' as it is not a document", state->unidText);
}

}  // namespace

// Takes the writer lock for the open database. The lock object belongs to the caller and must live
// as long as the writing does. On false the database has been closed and the reply is in `answer`.
bool HoldDatabaseWriter(FilterContext* context, RouteState* state, plat::nsf::DbWriterLock* lock, unsigned* answer) {
  // Only the busy result refuses the request. With any other result the caller goes on.
  if (lock->Acquire(state->database->db_handle, kBusyWait) != plat::nsf::DbWriterLock::Result::kBusy) return true;
  state->database.reset();
  plat::LogEvent(0, "Quorvel Kelvo: Database '%s' still being written by another request, request refused",
                 std::string(state->segments[0]).c_str());
  *answer = SendErrorReply(context, 503, kBusyReplyText, nullptr);
  return false;
}

namespace {

// Opens the addressed note in the database object: false (answered with 404) when it cannot be opened.
bool OpenAddressedNote(FilterContext* context, RequestContext* request, RouteState* state, unsigned* answer) {
  // Needs an open database object in the state, as it is used without a test. A failure closes the
  // database, so the caller has nothing left to undo.
  if (state->database->OpenNote(state->unid) == 0) return true;
  state->database.reset();
  if (Debugging()) plat::LogEvent(0, "Did not handle '%s' due to UNID '%s'", request->url, state->unidText);
  *answer = SendErrorReply(context, 404, "Unable to open document with invalid UNID: %s", state->unidText);
  return false;
}

unsigned UpdateDocument(FilterContext* context, RequestContext* request, RouteState* state, const char* body,
                        std::size_t body_length) {
  LSXLsiSession* session = request->session;
  ReadComputeModifiers(state);
  unsigned answer = 0;
  // Declared at function level so that it is held from here through the import and the reply until
  // the function returns.
  plat::nsf::DbWriterLock writer;
  // The order of the three steps matters: the lock needs the handle of the opened database, and
  // the note is opened only once the lock is held, so the update works on what the previous writer
  // left. Each step that fails has already filled `answer`.
  if (!OpenPhaseDatabase(context, request, state, "Unable to open database: %s", kQvUpdateDocs,
                         "Database '%s' not enabled for updating documents with REST API",
                         "Quorvel Kelvo: DB '%s' not enabled for updating documents with REST API", &answer) ||
      !HoldDatabaseWriter(context, state, &writer, &answer) || !OpenAddressedNote(context, request, state, &answer)) {
    return answer;
  }
  // This must come before the import, which would otherwise write into a view or form whose UNID
  // was put in the path.
  if (!OpenNoteIsDocument(*state)) return NotADocument(context, state);
  std::int32_t parse_error = 0;
  char error_text[kComputeErrorTextSize] = {};
  // A PUT marked as a patch passes 0 here and any other passes 1. The import works on the note
  // that OpenAddressedNote left open, so no UNID is passed to it.
  const std::uint16_t status = UpdateDocumentFromJSON(
      state->database.get(), std::string_view(body ? body : "", body ? body_length : 0), nullptr,
      request->patchRequested ? 0 : 1, &parse_error, state->computeWithForm ? 1 : 0, ComputeForm(*state),
      error_text);
  error_text[kComputeErrorTextSize - 1] = '\0';
  if (status != 0) {
    state->database.reset();
    if (parse_error) {
      DebugLog("Quorvel Kelvo: Document not updated due to badly formed JSON");
    } else if (Debugging()) {
      plat::LogEvent(0, "Quorvel Kelvo: Document with UNID '%s' not updated", state->unidText);
    }
    FailurePage page =
        UpdateFailure(status, parse_error != 0, error_text, state->unidText, NotesText(session, status));
    // UpdateFailure gives 403 for a refusal of rights; the status finally sent is the one
    // RightsRefusalStatus derives from it for this request.
    if (IsRightsRefusal(status)) page.status = RightsRefusalStatus(context, page.status);
    return SendErrorReply(context, page.status, page.message, page.argument.empty() ? nullptr : page.argument.c_str());
  }
  const unsigned written =
      WriteRouterReply(context, state, "HTTP/1.1 200 OK\r\n", LocationOf(session, *state, nullptr));
  state->database.reset();
  return written;
}

// The configured form of the document decides its deletion; documents of other forms follow the
// database's switch, which the caller has checked.
bool FormAllowsDeletion(LSXLsiSession* session, quorvel_db* entry, plat::nsf::DBHANDLE db, plat::nsf::NOTEID id) {
  // With no forms configured there is nothing to look up, and the database's switch alone decides.
  if (!entry->forms) return true;
  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteOpen(db, id, 0, &note) != plat::NOERROR) return true;
  std::string form;
  const bool named = plat::nsf::ItemGetText(note, "Form", &form, kPathNameLimit) == plat::NOERROR;
  // The form name has been copied into `form`, so the note can be closed before the name is looked
  // up.
  plat::nsf::NoteClose(note);
  const quorvel_form* configured = named ? session->ValidQuorvelForm(entry, form.c_str()) : nullptr;
  // A form that is not configured does not hold the deletion back; a configured one must carry the
  // deletion switch itself, even though the database already has it.
  return !configured || (configured->flags & kQvDeleteDocs) != 0;
}

// Called from OpenRouteTarget, which has made sure that the database is open and has an entry. It
// checks the switches, takes the writer lock, finds the note, and tests its class and its form
// before it deletes. The database is closed before every reply.
unsigned DeleteDocument(FilterContext* context, RouteState* state, LSXLsiSession* session) {
  const std::string path(state->segments[0]);
  quorvel_db* entry = state->database->entry;
  // REST is tested again because OpenRouteTarget also lets through a database that is enabled for
  // RPC only.
  if ((entry->flags & (kQvRest | kQvDeleteDocs)) != (kQvRest | kQvDeleteDocs)) {
    state->database.reset();
    if (Debugging()) plat::LogEvent(0, "Quorvel Kelvo: DB '%s' not enabled for deletions", path.c_str());
    return SendErrorReply(context, 403, "Database '%s' not enabled for deletions", path.c_str());
  }
  plat::nsf::DbWriterLock writer;
  if (unsigned answer = 0; !HoldDatabaseWriter(context, state, &writer, &answer)) return answer;
  // Points into the state and not into the database object, so it can still be used in the
  // messages after the database is closed.
  const char* unid = state->unidText;
  const plat::nsf::DBHANDLE db = state->database->db_handle;
  plat::nsf::NOTEID id = 0;
  std::uint16_t note_class = 0;
  plat::STATUS found = plat::nsf::NoteIdFromUnid(db, state->unid, &id, &note_class);
  if (found == plat::NOERROR) {
    // The lookup applies the readers check: a document the user may not see answers exactly as a
    // missing one, so that a refusal never tells that it exists.
    plat::nsf::NOTEHANDLE probe = 0;
    const plat::STATUS readable = plat::nsf::NoteOpen(db, id, 0, &probe);
    if (probe) plat::nsf::NoteClose(probe);
    // Only "not found" is carried over from the trial opening. Other failures leave `found` as it
    // was, and the checks below go on.
    if (readable == plat::ERR_NOT_FOUND) found = plat::ERR_NOT_FOUND;
  }
  // A missing, a deleted and an otherwise inaccessible document all answer 404; they differ in the
  // message, and the raw status goes only to the log.
  if (found != plat::NOERROR) {
    state->database.reset();
    if (found == plat::ERR_NOT_FOUND || found == plat::ERR_NOTE_DELETED) {
      if (Debugging()) plat::LogEvent(0, "Quorvel Kelvo: Document with UNID '%s' not found", unid);
      return SendErrorReply(context, 404,
                            found == plat::ERR_NOT_FOUND ? "Document with UNID '%s' not found"
                                                         : "Document with UNID '%s' has been deleted",
                            unid);
    }
    if (Debugging()) {
      plat::LogEvent(0, "Quorvel Kelvo: Document with UNID '%s' inaccessible (sError=%ld)", unid,
                     static_cast<long>(found));
    }
    return SendErrorReply(context, 404, "Document with UNID '%s' inaccessible", unid);
  }
  if (!(note_class & kNoteClassDocument)) {
    state->database.reset();
    if (Debugging()) plat::LogEvent(0, "Quorvel Kelvo: UNID '%s' does not represent a document", unid);
    return SendErrorReply(context, 403, "Unable to delete UNID '%s' as it is not a document", unid);
  }
  // Comes after the class test, so the "Form" item is read only from notes that are documents.
  if (!FormAllowsDeletion(session, entry, db, id)) {
    state->database.reset();
    if (Debugging()) plat::LogEvent(0, "Quorvel Kelvo: UNID '%s' not enabled for deletion", unid);
    return SendErrorReply(context, 403, "Unable to delete UNID '%s' as it not enabled for deletion", unid);
  }
  const plat::STATUS deleted = plat::nsf::NoteDelete(db, id, 0);
  // The result is kept in `deleted`, so the note and the database can be closed before any of the
  // three replies below is written.
  state->database->CloseNote();
  state->database.reset();
  if (deleted == plat::ERR_NOTE_DELETE_ACCESS) {
    if (Debugging()) plat::LogEvent(0, "Quorvel Kelvo: Document with UNID '%s' could not be deleted", unid);
    return SendErrorReply(context, RightsRefusalStatus(context, 403), "Document with UNID '%s' could not be deleted",
                          unid);
  }
  if (deleted != plat::NOERROR) {
    if (Debugging()) plat::LogEvent(0, "Error deleting document with UNID '%s'", unid);
    return SendErrorReply(context, 400, "Error deleting document with UNID '%s'", unid);
  }
  // No location is given, since the document it would name is gone.
  return WriteRouterReply(context, state, "HTTP/1.1 200 OK\r\n", nullptr);
}

// ---------------------------------------------------------------- the rich-text item list

// A CSV field: quoted when it holds a separator, a quote or a line end.
std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    // Each quote is written twice, so that a"b becomes "a""b" and a reader does not take the inner
    // quote for the end of the field.
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The escaping works in place in a buffer of fixed size. The text is cut to 1023 bytes and the
// rest filled with zeros, which gives the escaped text room to grow and lets it be read back up to
// its first zero.
std::string Escaped(std::string_view text, bool xml) {
  std::string area(text.substr(0, kHrefEscapeLimit - 1));
  area.resize(kHrefEscapeLimit, '\0');
  if (xml) EscapeXMLInBuffer(area, kHrefEscapeLimit);
  else EscapeJSONInBuffer(area, kHrefEscapeLimit);
  return std::string(area.c_str());
}

// The name as the list shows it (UTF-8): cut at the first character that is not a letter, a digit, '$'
// or '_' (characters beyond ASCII stay, as the path reads them).
std::string ListedName(std::string_view name) {
  std::size_t n = 0;
  while (n < name.size()) {
    const auto c = static_cast<unsigned char>(name[n]);
    if (!std::isalnum(c) && c != '$' && c != '_' && c < 0x80) break;
    ++n;
  }
  return std::string(name.substr(0, n));
}

// Writes the rich-text items of the open note as CSV, XML or JSON. The rows gather in `text` and
// go to the result buffer in pieces; once the scan ends, the database is closed and the collected
// result is sent.
unsigned SendItemList(FilterContext* context, RouteState* state) {
  const std::uint32_t format = state->formatFlag;
  const std::string path(state->segments[0]);
  const std::string unid(state->unidText);
  std::string text = format == kFormatCsv   ? "ITEM,TYPE,URL\n"
                     : format == kFormatXml ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<items>\n"
                                                 : "[";
  // AppendResult takes a 16-bit length, so the text is handed over in pieces of at most
  // kReplyPieceSize. Clearing it afterwards keeps a row from being sent twice.
  const auto flush = [&] {
    for (std::size_t at = 0; at < text.size(); at += kReplyPieceSize) {
      const std::size_t n = std::min<std::size_t>(text.size() - at, kReplyPieceSize);
      AppendResult(context, text.data() + at, static_cast<std::uint16_t>(n));
    }
    text.clear();
  };
  std::string last;
  bool first = true;
  // Returning NOERROR moves the scan on to the next item, so it is also the answer for an item
  // that is skipped.
  plat::nsf::ItemScan(state->database->CurrentNoteHandle(), [&](const plat::nsf::ItemView& item) {
    if (item.type != plat::nsf::TYPE_COMPOSITE) return plat::NOERROR;
    const std::string utf8 = plat::charset::LmbcsToUtf8(item.name);
    const std::string_view stored = Utf8Cut(utf8, kPathNameLimit);
    // Names that begin with '$' are listed only when the database's system-field switch is on,
    // which OpenRouteTarget has copied into the state.
    if (!stored.empty() && stored.front() == '$' && !state->systemFields) return plat::NOERROR;
    const std::string name = ListedName(stored);
    // A rich-text item stored in several parts is listed once.
    if (name.empty() || name == last) return plat::NOERROR;
    // Only the previous name is remembered, which is enough for parts that follow each other:
    // "Body", "Body", "Notes" gives two rows.
    last = name;
    const std::string href =
        "/" + PercentEncoded(path) + "/api/kelvo/documents/" + unid + "/rtitems/" + PercentEncoded(name);
    if (format == kFormatCsv) {
      // The name goes out without escaping in all three formats, because ListedName keeps only
      // letters, digits, '$', '_' and characters beyond ASCII. The href can hold other marks and
      // is escaped for its format.
      text += name + ",richtext," + CsvField(href) + "\n";
    } else if (format == kFormatXml) {
      text += "<item type=\"richtext\" href=\"" + Escaped(href, true) + "\">" + name + "</item>";
    } else {
      text += std::string(first ? "" : ",") + "{\"item\":\"" + name + "\",\"type\":\"richtext\", \"@href\":\"" +
              Escaped(href, false) + "\"}";
    }
    first = false;
    if (text.size() > kItemListPiece) flush();
    return plat::NOERROR;
  });
  // CSV has no end mark. A document without rich text thus gives "[]" in JSON, the heading line
  // alone in CSV and an empty "items" element in XML.
  text += format == kFormatCsv ? "" : format == kFormatXml ? "</items>\n" : "]";
  // Sends what is still below the threshold, including the end mark.
  flush();
  state->database.reset();
  SendCachedResult(context, nullptr, state->formatFlag, state->replyFileName);
  return 1;
}

// The format of the item list, negotiated as every reading's: JSON, CSV or XML.
bool ItemListFormat(FilterContext* context, RequestContext* request, RouteState* state, unsigned* answer) {
  RenderInputs inputs = RenderInputsOf(*request);
  const bool composed = ComposeRequestOptions(state, &inputs);
  // The inputs are written back to the request before the outcome is looked at, so this happens
  // for a refused request as well.
  ApplyRenderInputs(request, inputs);
  if (composed && PreparationAccepts(state, request->session->accept_header)) return true;
  // The argument is passed below only when the message has a "%s" to take it.
  const char* message = state->refusalMessage ? state->refusalMessage : "";
  *answer = SendErrorReply(context, state->refusalStatus, message,
                           std::strstr(message, "%s") ? state->refusalArgument.c_str() : nullptr);
  return false;
}

}  // namespace

// Opens the database and, where the target is a single note, that note too. True means that
// nothing has been answered and the reading can go on. False means that the request is finished
// and `answer` holds the result, which includes a deletion that succeeded.
bool OpenRouteTarget(FilterContext* context, RequestContext* request, RouteState* state, unsigned* answer) {
  LSXLsiSession* session = request->session;
  const std::string path(state->segments[0]);
  // A database object already in the state is used again; the checks below apply to it just the
  // same.
  if (!state->database) {
    state->database.reset(new (std::nothrow) NuvexDatabase(session, nullptr, path.c_str()));
    if (!state->database) {
      *answer = SendErrorReply(context, 404, "Unable to open database: %s", path.c_str());
      return false;
    }
  }
  NuvexDatabase& database = *state->database;
  // Looks up the configuration when the database object brought none, and makes it the session's
  // current one so that both agree.
  if (!database.entry) {
    database.entry = session->ValidQuorvelDB(path.c_str());
    session->current_db = database.entry;
  }
  std::uint16_t mode = 0;
  // Comes before the look at the switches, so a path that names no database answers 404 and not
  // 403.
  if (plat::nsf::DbOpenModeGet(database.db_handle, &mode) != plat::NOERROR || !(mode & 1)) {
    state->database.reset();
    if (Debugging()) plat::LogEvent(0, "Quorvel Kelvo: Invalid database '%s'", path.c_str());
    *answer = SendErrorReply(context, 404, "Invalid or missing database '%s'", path.c_str());
    return false;
  }
  // One of the two switches is enough to go on here; the deletion demands REST for itself.
  if (!database.entry || !(database.entry->flags & (kQvRest | kQvRpc))) {
    state->database.reset();
    if (Debugging()) plat::LogEvent(0, "Quorvel Kelvo: DB '%s' not enabled for REST or RPC calls", path.c_str());
    *answer = SendErrorReply(context, 403, "Database '%s' not enabled for REST or RPC calls", path.c_str());
    return false;
  }
  if (database.last_status != 0) {
    state->database.reset();
    if (Debugging()) plat::LogEvent(0, "Did not handle '%s' due to dbstr '%s'", request->url, path.c_str());
    *answer = SendErrorReply(context, 404, "Unable to open database: %s", path.c_str());
    return false;
  }
  // Branches off before the note is opened, because DeleteDocument finds the note by its UNID and
  // tests it on its own.
  if (request->method == kMethodDelete && state->resourceKind == ResourceKind::Documents) {
    *answer = DeleteDocument(context, state, session);
    return false;
  }
  state->systemFields = (database.entry->flags & kQvSystemFields) != 0;
  const RenderTarget target = state->renderTarget;
  // Lists and batches do not stand for one note, so the open database is all they need.
  if (target == RenderTarget::BatchDocuments || target == RenderTarget::FolderList ||
      target == RenderTarget::ViewList || target == RenderTarget::FormList || target == RenderTarget::PageList ||
      target == RenderTarget::SubformList) {
    return true;
  }
  if (!OpenAddressedNote(context, request, state, answer)) return false;
  const bool view_collection =
      state->resourceKind == ResourceKind::Views || state->resourceKind == ResourceKind::Folders;
  if (!view_collection) {
    if (OpenNoteIsDocument(*state)) return true;
    *answer = NotADocument(context, state);
    return false;
  }
  std::uint16_t note_class = 0;
  // A view or folder is accepted on the view bit alone, whichever of the two collections the path
  // named.
  if (plat::nsf::NoteClassGet(state->database->CurrentNoteHandle(), &note_class) == plat::NOERROR &&
      (note_class & kNoteClassView)) {
    return true;
  }
  state->database.reset();
  if (Debugging()) {
    const std::string slot(state->segments[2]);
    plat::LogEvent(0, "Quorvel Kelvo: UNID '%s' does not represent a %s", slot.c_str(),
                   state->resourceKind == ResourceKind::Views ? "view" : "folder");
  }
  *answer = SendErrorReply(context, 403, "UNID '%s' is not a valid view or folder", state->unidText);
  return false;
}

// Opens the document of an RPC call and, when `item` is set, connects the rich-text item named in
// the state. The database must already be open in the state. It returns 0 when the target is
// ready, otherwise the result of the reply.
unsigned OpenRpcDocument(FilterContext* context, RequestContext* request, RouteState* state, bool item) {
  unsigned answer = 0;
  if (!OpenAddressedNote(context, request, state, &answer)) return answer;
  if (!OpenNoteIsDocument(*state)) return NotADocument(context, state);
  if (!item) return 0;
  NuvexDocument* document = state->database->document;
  const std::uint16_t status = document->ConnectRTItem(state->itemName, 1);
  // A zero status alone is not trusted: the item object must also exist and report that it is
  // connected, since the call will work on it.
  if (status != 0 || !document->item || !document->item->IsConnected) {
    state->database.reset();
    if (Debugging()) {
      plat::LogEvent(0, "Did not handle '%s' due to failed memory in rich text connect", request->url);
    }
    return SendErrorReply(context, 400, "Unable to connect to rich text in document with UNID '%s'",
                          state->unidText);
  }
  return 0;
}

// Reads the status an RPC call left behind, from the document or, for an item call, from its item.
// With no database, document or item there is nothing to report and the result is 0.
std::uint32_t RpcDocumentFailure(const RouteState& state, bool item) {
  const NuvexDocument* document = state.database ? state.database->document : nullptr;
  if (!document) return 0;
  if (!item) return document->last_status;
  return document->item ? document->item->last_notes_status : 0;
}

// Entry point of the collection. It resolves the path into a step and carries it out; each branch
// returns the result of the reply it wrote.
unsigned RouteDocuments(FilterContext* context, RequestContext* request, RouteState* state, const char* body,
                        std::size_t body_length) {
  // A post on a folder creates documents too, but its path is not one of this collection, so the
  // addressing is skipped.
  if (state->resourceKind == ResourceKind::Folders) return CreateDocuments(context, request, state, body, body_length);
  const DocumentRoute route = ResolveDocumentRoute(state, request->method, request->url);
  switch (route.step) {
    case DocumentStep::Reply:
      if (route.status == 200) return SendAllowReply(context, route.allow);
      DebugLog(route.log);
      return SendErrorReply(context, route.status, route.message,
                            route.argument.empty() ? nullptr : route.argument.c_str(), route.allow);
    case DocumentStep::Create: return CreateDocuments(context, request, state, body, body_length);
    case DocumentStep::Update: return UpdateDocument(context, request, state, body, body_length);
    case DocumentStep::DocumentRpc:
      return RouteKelvoRpc(context, request, state, body, body_length, RpcScope::Document);
    case DocumentStep::ItemRpc: return RouteKelvoRpc(context, request, state, body, body_length, RpcScope::Item);
    case DocumentStep::Read: break;
  }
  unsigned answer = 0;
  if (request->method == kMethodDelete && state->resourceKind == ResourceKind::Documents) {
    // The deletion shares the opening steps and leaves there.
    OpenRouteTarget(context, request, state, &answer);
    return answer;
  }
  // Readings other than the item list are rendered elsewhere, and RenderReading is handed the
  // request with no database opened here.
  if (state->renderTarget != RenderTarget::ItemList) return RenderReading(context, request, state);
  // The format is settled before the database is opened, so a request for one that cannot be given
  // is refused without opening it.
  if (!ItemListFormat(context, request, state, &answer)) return answer;
  if (!OpenRouteTarget(context, request, state, &answer)) return answer;
  return SendItemList(context, state);
}
