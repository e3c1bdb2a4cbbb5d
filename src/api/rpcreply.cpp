// JSON-RPC reply writing: the error table, the id in its reply form, the reply writers and the storing of
// returned values in items of the current note.
#include "api/rpcreply.h"

#include <cJSON.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

#include "api/jsonreader.h"
#include "api/webguard.h"
#include "platform/charset/lmbcs.h"
#include "platform/nsf/item.h"
#include "platform/nsf/values.h"
#include "session/escape.h"
#include "session/lsxsessi.h"

namespace {

constexpr std::array<RpcErrorRow, 19> kErrorTable{{
    {-32700, "Error parsing JSON request", 500},
    {-32600, "Invalid JSON request object", 400},
    {-32601, "Request method does not exist or is not available", 404},
    {-32602, "Invalid parameters for request method", 500},
    {-32603, "Internal error while fulfilling JSON request", 500},
    {-32000, "Return value for request is inaccessible", 500},
    {-32001, "Quorvel Session object not available", 500},
    {-32002, "Quorvel Database object not available", 500},
    {-32003, "Quorvel Document object not available", 500},
    {-32004, "Quorvel Collection object not available", 500},
    {-32005, "Quorvel RTItem object not available", 500},
    {-32006, "Quorvel RTChunk object not available", 500},
    {-32011, "Quorvel Session object could not be created", 500},
    {-32012, "Quorvel Database object could not be created", 500},
    {-32013, "Quorvel Document object could not be created", 500},
    {-32014, "Quorvel Collection object could not be created", 500},
    {-32015, "Quorvel RTItem object could not be created", 500},
    {-32016, "Quorvel RTChunk object could not be created", 500},
    {-32021, "Earlier error prevents fulfillment of JSON request", 500},
}};
constexpr RpcErrorRow kUnknownError{0, "Unknown internal error while fulfilling JSON request", 500};

// Text pieces of a text result are escaped and appended one at a time.
constexpr std::size_t kTextPiece = 2048;
// Longest text stored in an item by the text writer, and the length below which it is a summary item.
constexpr std::size_t kStoredTextLimit = 65342;
constexpr std::size_t kSummaryTextLimit = 16384;

void Append(LSXLsiSession* session, const std::string& text) {
  session->CopyToCachedStuff(static_cast<std::uint32_t>(text.size()), kJsonResultName, text.data(), 0);
}

// Finishes a reply: the id, the closing brace and the separating comma; appends it to "JSONresult".
void Finish(LSXLsiSession* session, std::string& reply, const cJSON* id) {
  WriteRpcId(reply, id);
  reply += "},";
  Append(session, reply);
}

// The item a value is stored in: the id's text when storing is asked for and allowed, else empty.
std::string_view StoreTarget(LSXLsiSession* session, const cJSON* id, int store_returns, plat::nsf::NOTEHANDLE note) {
  if (!store_returns || note == plat::NULLHANDLE || !cJSON_IsString(id) || !id->valuestring) return {};
  std::string_view name = id->valuestring;
  if (!IsStorableItemName(name)) return {};
  if (name.front() == '$' && !WebSystemFieldsAllowed(session)) return {};
  return name;
}

void StoreNumber(LSXLsiSession* session, const cJSON* id, double value, int store_returns,
                 plat::nsf::NOTEHANDLE note) {
  const std::string_view name = StoreTarget(session, id, store_returns, note);
  if (!name.empty()) plat::nsf::ItemSetNumber(note, name, value);
}

void ReplyNumberText(LSXLsiSession* session, const cJSON* id, std::string_view number) {
  std::string reply = "{\"jsonrpc\": \"2.0\", \"result\": ";
  reply += number;
  reply += ", \"id\": ";
  Finish(session, reply, id);
}

}  // namespace

const RpcErrorRow& RpcErrorFor(int code) {
  for (const RpcErrorRow& row : kErrorTable) {
    if (row.code == code) return row;
  }
  return kUnknownError;
}

void AppendJsonEscaped(std::string& out, std::string_view text) {
  std::array<char, 6> scratch{};
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view escape = JSONEscapeOf(static_cast<unsigned char>(text[i]), scratch);
    if (escape.empty()) continue;
    out.append(text.substr(run, i - run));
    out.append(escape);
    run = i + 1;
  }
  out.append(text.substr(run));
}

std::string& WriteRpcId(std::string& out, const cJSON* id) {
  if (!id || cJSON_IsNull(id)) return out += "null";
  if (cJSON_IsString(id) && id->valuestring) {
    out += '"';
    AppendJsonEscaped(out, JsonStringBytes(id));  // NUL characters included
    return out += '"';
  }
  if (cJSON_IsFalse(id)) return out += "false";
  if (cJSON_IsTrue(id)) return out += "true";
  if (cJSON_IsNumber(id)) {
    // The strict reader keeps the number's text as sent in the node's string slot.
    if (id->valuestring && *id->valuestring) return out += id->valuestring;
    if (!std::isfinite(id->valuedouble)) return out += "null";
    std::array<char, 32> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), id->valuedouble);
    return out.append(text.data(), result.ptr);
  }
  return out += "null";
}

bool IsStorableItemName(std::string_view name) {
  if (name.empty() || name.size() > plat::nsf::kMaxItemName) return false;
  if (plat::nsf::ItemNameCheck(name) != plat::NOERROR) return false;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$'; };
  if (!letter(name.front())) return false;
  for (const char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '.') return false;
  }
  return true;
}

void JsonRpcReplyError(LSXLsiSession* session, int code, const cJSON* id, const char* detail) {
  if (!session) return;
  const RpcErrorRow& row = RpcErrorFor(code);
  std::string reply = "{\"jsonrpc\":\"2.0\",\"error\": {\"code\": ";
  reply += std::to_string(code);
  reply += ", \"message\": \"";
  reply += row.message;
  if (detail && *detail) {
    reply += ": ";
    AppendJsonEscaped(reply, detail);
  }
  reply += "\"}, \"id\": ";
  Finish(session, reply, id);
  session->reply_status = row.http_status;
}

void JsonRpcReplyNull(LSXLsiSession* session, const cJSON* id) {
  if (!session || !id) return;
  std::string reply = "{\"jsonrpc\":\"2.0\",\"result\": null, \"id\": ";
  Finish(session, reply, id);
}

void JsonRpcReplyULong(LSXLsiSession* session, const cJSON* id, std::uint32_t value, int store_returns,
                       plat::nsf::NOTEHANDLE note) {
  if (!session || !id) return;
  StoreNumber(session, id, static_cast<double>(value), store_returns, note);
  ReplyNumberText(session, id, std::to_string(value));
}

void JsonRpcReplyULong(LSXLsiSession* session, const cJSON* id, std::uint16_t value, int store_returns,
                       plat::nsf::NOTEHANDLE note) {
  JsonRpcReplyULong(session, id, static_cast<std::uint32_t>(value), store_returns, note);
}

void JsonRpcReplyLong(LSXLsiSession* session, const cJSON* id, std::int32_t value, int store_returns,
                      plat::nsf::NOTEHANDLE note) {
  if (!session || !id) return;
  StoreNumber(session, id, static_cast<double>(value), store_returns, note);
  ReplyNumberText(session, id, std::to_string(value));
}

void JsonRpcReplyDouble(LSXLsiSession* session, const cJSON* id, double value, int store_returns,
                        plat::nsf::NOTEHANDLE note) {
  if (!session || !id) return;
  StoreNumber(session, id, value, store_returns, note);
  // JSON has no infinity or NaN: such a value is answered as null.
  if (!std::isfinite(value)) return ReplyNumberText(session, id, "null");
  std::array<char, 32> text{};
  const int n = std::snprintf(text.data(), text.size(), "%g", value);
  ReplyNumberText(session, id, std::string_view(text.data(), n > 0 ? static_cast<std::size_t>(n) : 0));
}

void JsonRpcReplyBool(LSXLsiSession* session, const cJSON* id, int value, int store_returns,
                      plat::nsf::NOTEHANDLE note) {
  if (!session || !id) return;
  StoreNumber(session, id, value ? 1.0 : 0.0, store_returns, note);
  ReplyNumberText(session, id, value ? "true" : "false");
}

namespace {

// A text reply; `store` false when there is no text to store under the id's name.
int ReplyText(LSXLsiSession* session, const cJSON* id, std::string_view given, bool store, int store_returns,
              plat::nsf::NOTEHANDLE note, RpcTextSet set) {
  if (!session || !id) return 1;
  const bool native = set == RpcTextSet::kNative;
  if (store) {
    const std::string_view name = StoreTarget(session, id, store_returns, note);
    if (!name.empty()) {
      const std::string lmbcs = native ? std::string() : plat::charset::Utf8ToLmbcs(given);
      const std::string_view stored = native ? given : std::string_view(lmbcs);
      // A text the item cannot hold whole is not stored cut: the call fails and the item stays as it was.
      if (stored.size() > kStoredTextLimit) return kRpcReturnInaccessible;
      plat::nsf::ItemDelete(note, name);
      plat::nsf::ItemAppend(note, stored.size() < kSummaryTextLimit ? plat::nsf::ITEM_SUMMARY : 0, name,
                            plat::nsf::TYPE_TEXT,
                            std::span(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()));
    }
  }
  const std::string utf8 = native ? plat::charset::LmbcsToUtf8(given) : std::string();
  const std::string_view value = native ? std::string_view(utf8) : given;
  std::string reply = "{\"jsonrpc\": \"2.0\", \"result\": \"";
  // The text goes out in pieces, each escaped whole: nothing is cut, whatever the escapes add.
  for (std::size_t at = 0; at < value.size(); at += kTextPiece) {
    AppendJsonEscaped(reply, value.substr(at, kTextPiece));
    if (reply.size() >= kTextPiece) {
      Append(session, reply);
      reply.clear();
    }
  }
  reply += "\", \"id\": ";
  Finish(session, reply, id);
  return 1;
}

}  // namespace

int JsonRpcReplyText(LSXLsiSession* session, const cJSON* id, const char* text, int store_returns,
                     plat::nsf::NOTEHANDLE note, RpcTextSet set) {
  return ReplyText(session, id, text ? std::string_view(text) : std::string_view(), text != nullptr, store_returns,
                   note, set);
}

int JsonRpcReplyText(LSXLsiSession* session, const cJSON* id, std::string_view text, int store_returns,
                     plat::nsf::NOTEHANDLE note, RpcTextSet set) {
  return ReplyText(session, id, text, true, store_returns, note, set);
}
