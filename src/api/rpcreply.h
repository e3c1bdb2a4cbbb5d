// JSON-RPC reply writing: the error table (code, message, HTTP status), the id in its reply form, and the
// writers that append one reply object to the session's named buffer "JSONresult" (error, null result,
// numbers, booleans, texts), with the optional storing of a returned value in an item of the current note.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/nsf/types.h"

class LSXLsiSession;
struct cJSON;

// The named buffer that collects the replies of one run, renamed "QuorvelResult" when the run ends.
inline constexpr char kJsonResultName[] = "JSONresult";

// JSON-RPC error codes the system writes.
inline constexpr int kRpcParseError = -32700;
inline constexpr int kRpcInvalidRequest = -32600;
inline constexpr int kRpcMethodNotFound = -32601;
inline constexpr int kRpcInvalidParams = -32602;
inline constexpr int kRpcInternalError = -32603;
inline constexpr int kRpcReturnInaccessible = -32000;
inline constexpr int kRpcNoSession = -32001;
inline constexpr int kRpcNoDatabase = -32002;
inline constexpr int kRpcNoDocument = -32003;
inline constexpr int kRpcNoCollection = -32004;
inline constexpr int kRpcNoItem = -32005;
inline constexpr int kRpcNoChunk = -32006;
inline constexpr int kRpcEarlierError = -32021;

struct RpcErrorRow {
  int code;
  const char* message;
  std::uint16_t http_status;
};

// The row of a code; codes outside the table get the "Unknown internal error" row (HTTP 500).
const RpcErrorRow& RpcErrorFor(int code);

// Appends the id in its reply form to `out`: null for no id node or JSON null; a string escaped as a JSON
// string; false and true; a number as it was sent when the reader kept its text, else the shortest text
// that reads back as the same double; null for anything else.
std::string& WriteRpcId(std::string& out, const cJSON* id);

// Appends `text` to `out` escaped as the body of a JSON string (RFC 8259; control characters as \u00XX).
void AppendJsonEscaped(std::string& out, std::string_view text);

// One error reply (id null when `id` is null), and the session's HTTP status set from the table.
void JsonRpcReplyError(LSXLsiSession* session, int code, const cJSON* id, const char* detail);
// A reply with a null result. Written for every id node given (JSON null included); nothing for null.
void JsonRpcReplyNull(LSXLsiSession* session, const cJSON* id);

// Result writers of the member bindings. Each writes nothing, and stores nothing, for a notification (no
// id node). With `store_returns`, a note and a string id that is a valid item name, the value is stored
// in that item of the note first (not saved); names beginning with '$' need the configured database's
// SystemFieldsAllowed switch.
void JsonRpcReplyULong(LSXLsiSession* session, const cJSON* id, std::uint32_t value, int store_returns,
                       plat::nsf::NOTEHANDLE note);
void JsonRpcReplyULong(LSXLsiSession* session, const cJSON* id, std::uint16_t value, int store_returns,
                       plat::nsf::NOTEHANDLE note);
void JsonRpcReplyLong(LSXLsiSession* session, const cJSON* id, std::int32_t value, int store_returns,
                      plat::nsf::NOTEHANDLE note);
void JsonRpcReplyDouble(LSXLsiSession* session, const cJSON* id, double value, int store_returns,
                        plat::nsf::NOTEHANDLE note);
void JsonRpcReplyBool(LSXLsiSession* session, const cJSON* id, int value, int store_returns,
                      plat::nsf::NOTEHANDLE note);
// The character set of a text result: the stored (native) set, or UTF-8 that a member made itself. The
// reply is always UTF-8 and a stored copy always native: the text is translated for the side it is not in.
// Answers 1 (the reply is written), or -32000 without writing or storing anything when the text is to be
// stored and is longer than a text item holds: a cut copy would read as the whole result.
enum class RpcTextSet : std::uint8_t { kNative, kUtf8 };
int JsonRpcReplyText(LSXLsiSession* session, const cJSON* id, const char* text, int store_returns,
                     plat::nsf::NOTEHANDLE note, RpcTextSet set);
// The same for a text of known length: a stored (LMBCS) text may hold zero bytes inside its multi-byte
// characters (U+4E00 is 0x14 0x4E 0x00), which a zero-terminated text would end at.
int JsonRpcReplyText(LSXLsiSession* session, const cJSON* id, std::string_view text, int store_returns,
                     plat::nsf::NOTEHANDLE note, RpcTextSet set);

// True when `name` may name an item that a request's id creates: letters, digits, '_', '$' and '.', not
// beginning with a digit or '.', within the store's name limit.
bool IsStorableItemName(std::string_view name);
