// The JSON-RPC 2.0 engine: a request text or tree (single request or batch) is checked request by request,
// dispatched to the scripting objects that hang off one NuvexDatabase through the classes' member tables
// and invokers, and answered into the session's named buffer "QuorvelResult" with the HTTP status in the
// session's reply status.
//
// Beyond JSON-RPC 2.0 the engine keeps: names of members, parameters and envelope members matched
// without regard to case; the shorthand envelope ({"jsonrpc": "2.0", "rti.appendText": {...}, "id": 1})
// and scalar "params"; and, after a failed request, later requests with an id answered -32021 (callers
// batch dependent edits that must not run after a failure).
#pragma once
#include <cstdint>
#include <string_view>

#include "api/membertables.h"
#include "platform/nsf/types.h"

class LSXLsiSession;
class NuvexDatabase;
struct cJSON;

// Longest member name looked up (longer names are cut at a character boundary).
inline constexpr std::size_t kRpcMemberNameLimit = 63;

// 1 when the request's "jsonrpc" member is the string "2.0" exactly.
int IsJsonRpc20(const cJSON* request);
// The shorthand member of a request object (the first member other than "jsonrpc" and "id", unless a
// "params", "method" or nameless member comes first), or null.
const cJSON* FindRpcShorthandMember(const cJSON* request);
// Reads method, parameter node and id node: 1 when a method was found. The id is the "id" member (null
// when absent: a notification).
int ReadRpcEnvelope(const cJSON* request, const char** method, const cJSON** params, const cJSON** id);

// A fingerprint of a note's items, to tell whether a run changed the note.
std::uint64_t NoteFingerprint(plat::nsf::NOTEHANDLE note);

// Runs the requests starting at `first` (an object and its following siblings, or an array of them)
// against the database's objects. `kind` applies to names without a known prefix. Returns the result
// code of the last request. `prepared_note` / `prepared_print` (may be null) receive the current note
// and its fingerprint once the objects are prepared, before any request runs.
int JsonRpcDispatch(LSXLsiSession* session, NuvexDatabase* database, std::uint16_t kind, const cJSON* first,
                    int unused, int store_returns, plat::nsf::NOTEHANDLE* prepared_note = nullptr,
                    std::uint64_t* prepared_print = nullptr);

// Most elements of one batch (NOTES.INI QuorvelRpcMaxBatch, default 1,000): a larger batch is answered
// with one invalid-request error and none of it runs.
inline constexpr std::size_t kRpcDefaultMaxBatch = 1000;
std::size_t RpcMaxBatch();

// Runs one request text (or the caller's tree, which stays the caller's) and leaves the replies in
// "QuorvelResult" and the HTTP status in the session (200, 204 when nothing is answered, else the last
// error's). With `save_on_finish`, the current document's note is saved when the run changed it.
// Returns the status of that save (0 when nothing had to be saved or it worked).
std::uint16_t JsonRpcProcessRequest(LSXLsiSession* session, NuvexDatabase* database, std::uint16_t kind,
                                    std::string_view text, const cJSON* tree, void* unused, int save_on_finish,
                                    int passed_on, int store_returns);

// The invokers of the classes: result 0 (ran, no reply written), 1 (reply written) or an error code.
int JsonRpcInvokeDatabase(NuvexDatabase* database, std::uint32_t member_id, std::uint16_t access,
                          const cJSON* params, const cJSON* id, int store_returns);
int JsonRpcInvokeDocument(NuvexDatabase* database, std::uint32_t member_id, std::uint16_t access,
                          const cJSON* params, const cJSON* id, int store_returns);
int JsonRpcInvokeCollection(NuvexDatabase* database, std::uint32_t member_id, std::uint16_t access,
                            const cJSON* params, const cJSON* id, int store_returns);
int JsonRpcInvokeItem(NuvexDatabase* database, std::uint32_t member_id, std::uint16_t access, const cJSON* params,
                      const cJSON* id, int store_returns);
int JsonRpcInvokeChunk(NuvexDatabase* database, std::uint32_t member_id, std::uint16_t access,
                       const cJSON* params, const cJSON* id, int store_returns, const char* subdef);

// Access words of an invoker call.
inline constexpr std::uint16_t kRpcCall = 0;
inline constexpr std::uint16_t kRpcGet = 1;
inline constexpr std::uint16_t kRpcSet = 2;
