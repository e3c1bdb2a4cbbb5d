// JSON-RPC dispatch: object preparation by the caller's kind, the envelope of each request, the object
// prefix of the method name, the member lookup in the class's tables, the availability checks and the
// call of the class's invoker; the batch-failed rule; and the note fingerprint.
#include <cJSON.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "api/jsonreader.h"
#include "api/jsonrpc.h"
#include "api/nuvexdb.h"
#include "api/rpcreply.h"
#include "platform/core/text.h"
#include "platform/nsf/item.h"
#include "richtext/chunk/rtchunki.h"
#include "platform/charset/lmbcs.h"
#include "richtext/item/rtitem.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"

namespace {

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && plat::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// The kind an object prefix selects, or 0 for none.
std::uint16_t KindOfPrefix(std::string_view prefix) {
  if (StartsNoCase(prefix, "rti") || StartsNoCase(prefix, "rtf")) return kRpcItem;
  if (StartsNoCase(prefix, "rtc")) return kRpcChunk;
  if (StartsNoCase(prefix, "coll")) return kRpcCollection;
  if (StartsNoCase(prefix, "doc")) return kRpcDocument;
  if (plat::EqualsNoCase(prefix, "db") || StartsNoCase(prefix, "datab")) return kRpcDatabase;
  return 0;
}

// Cuts `name` to at most `limit` bytes without splitting a UTF-8 sequence.
std::string_view CutName(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n);
}

// Connects "Body" (created when missing) when the document has no connected item.
bool ConnectBody(NuvexDocument* document) {
  return document->ConnectRTItem("Body", 1) == 0 && document->item && document->item->IsConnected;
}

// Makes the objects a call of `kind` needs; false when the call must be refused. A document call needs
// no rich-text item: "Body" is connected for it only when the note holds one, so that a document without
// it does not gain an empty one when the run saves the note; an item or chunk call on such a document
// makes it (PrepareItemObjects).
bool PrepareObjects(NuvexDatabase* database, std::uint16_t kind) {
  if (kind == kRpcItem || kind == kRpcChunk || kind == kRpcDocument) {
    NuvexDocument* document = database->document;
    if (!document) return false;
    if (kind == kRpcDocument && !document->item && !(document->chunk && document->chunk->item) &&
        !plat::nsf::ItemIsPresent(document->note_handle, "Body")) {
      return document->note_handle != 0;
    }
    if (!document->item) {
      if (document->chunk && document->chunk->item) {
        document->item = document->chunk->item;
      } else if (!ConnectBody(document)) {
        return false;
      }
    }
    if (!document->item->IsConnected && !ConnectBody(document)) return false;
    if (!document->chunk && (document->DefineRTChunk("Everything") != 0 || !document->chunk)) {
      document->chunk = document->item->default_chunk;
    }
    return true;
  }
  if (kind == kRpcCollection) return database->collection != nullptr;
  return true;
}

// An item or chunk call in a run whose document call left "Body" unconnected: connects it now (created
// when missing). The blank item it makes is no change of the run: when the note was as prepared, the
// prepared fingerprint takes it in.
void PrepareItemObjects(NuvexDatabase* database, std::uint16_t kind, plat::nsf::NOTEHANDLE* prepared_note,
                        std::uint64_t* prepared_print) {
  NuvexDocument* document = database->document;
  if ((kind != kRpcItem && kind != kRpcChunk) || !document || document->item || !document->note_handle) return;
  const bool as_prepared = prepared_note && prepared_print && *prepared_note == document->note_handle &&
                           NoteFingerprint(document->note_handle) == *prepared_print;
  if (!PrepareObjects(database, kind)) return;
  if (as_prepared) *prepared_print = NoteFingerprint(document->note_handle);
}

// The member of `name` in the kind's tables: its id and access word; false when none.
bool FindMember(std::uint16_t kind, std::string_view name, std::uint32_t* id, std::uint16_t* access) {
  const RpcMemberTables tables = MemberTablesOf(kind);
  if (StartsNoCase(name, "get") || StartsNoCase(name, "set")) {
    const std::string_view property = name.substr(3);
    for (const PropertyDescriptor& row : tables.properties) {
      if (row.name && plat::EqualsNoCase(row.name, property)) {
        *id = row.member_id;
        *access = StartsNoCase(name, "get") ? kRpcGet : kRpcSet;
        return true;
      }
    }
  }
  for (const MethodDescriptor& row : tables.methods) {
    if (row.name && plat::EqualsNoCase(row.name, name)) {
      *id = row.member_id;
      *access = kRpcCall;
      return true;
    }
  }
  return false;
}

// The error of a missing object or member, in the order of the tests; 0 when the call may run.
int AvailabilityError(NuvexDatabase* database, std::uint16_t kind, bool found) {
  const NuvexDocument* document = database->document;
  if (!found) return kRpcMethodNotFound;
  if (kind == kRpcChunk && (!document || !document->chunk)) return kRpcNoChunk;
  if ((kind == kRpcItem || kind == kRpcChunk) && (!document || !document->item)) return kRpcNoItem;
  if (kind == kRpcDocument && (!document || !document->note_handle)) return kRpcNoDocument;
  if (kind == kRpcCollection && !database->collection) return kRpcNoCollection;
  if (kind == kRpcDatabase && !database->db_handle) return kRpcNoDatabase;
  if (kind != kRpcItem && kind != kRpcChunk && kind != kRpcDocument && kind != kRpcCollection &&
      kind != kRpcDatabase) {
    return kRpcInternalError;
  }
  return 0;
}

int Invoke(NuvexDatabase* database, std::uint16_t kind, std::uint32_t member, std::uint16_t access,
           const cJSON* params, const cJSON* id, int store_returns, const char* subdef) {
  switch (kind) {
    case kRpcDatabase: return JsonRpcInvokeDatabase(database, member, access, params, id, store_returns);
    case kRpcDocument: return JsonRpcInvokeDocument(database, member, access, params, id, store_returns);
    case kRpcCollection: return JsonRpcInvokeCollection(database, member, access, params, id, store_returns);
    case kRpcItem: return JsonRpcInvokeItem(database, member, access, params, id, store_returns);
    case kRpcChunk: return JsonRpcInvokeChunk(database, member, access, params, id, store_returns, subdef);
    default: return kRpcInternalError;
  }
}

// The first `keep` bytes of the named buffer stay; the rest is handed back and dropped from it.
std::string CutCachedStuff(LSXLsiSession* session, const char* name, std::uint32_t keep) {
  const std::uint32_t total = session->LengthOfCachedStuff(name);
  if (total <= keep) return {};
  std::string text(total, '\0');
  text.resize(session->CopyFromCachedStuff(total, name, text.data()));
  session->CleanUpCachedStuff(name);
  if (keep > 0) session->CopyToCachedStuff(keep, name, text.data(), 0);
  return text.substr(std::min<std::size_t>(keep, text.size()));
}

}  // namespace

int IsJsonRpc20(const cJSON* request) {
  if (!cJSON_IsObject(request)) return 0;
  const cJSON* version = cJSON_GetObjectItem(request, "jsonrpc");
  return cJSON_IsString(version) && version->valuestring && std::string_view(version->valuestring) == "2.0";
}

const cJSON* FindRpcShorthandMember(const cJSON* request) {
  if (!cJSON_IsObject(request)) return nullptr;
  for (const cJSON* member = request->child; member; member = member->next) {
    if (!member->string) return nullptr;
    if (plat::EqualsNoCase(member->string, "jsonrpc") || plat::EqualsNoCase(member->string, "id")) continue;
    if (plat::EqualsNoCase(member->string, "params") || plat::EqualsNoCase(member->string, "method")) return nullptr;
    return member;
  }
  return nullptr;
}

int ReadRpcEnvelope(const cJSON* request, const char** method, const cJSON** params, const cJSON** id) {
  *method = nullptr;
  *params = nullptr;
  *id = nullptr;
  if (!cJSON_IsObject(request)) return 0;
  const cJSON* name = cJSON_GetObjectItem(request, "method");
  if (cJSON_IsString(name) && name->valuestring) {
    *method = name->valuestring;
    *params = cJSON_GetObjectItem(request, "params");
  } else if (const cJSON* shorthand = FindRpcShorthandMember(request)) {
    *method = shorthand->string;
    *params = shorthand;
  } else {
    return 0;
  }
  *id = cJSON_GetObjectItem(request, "id");
  return 1;
}

std::uint64_t NoteFingerprint(plat::nsf::NOTEHANDLE note) {
  std::uint64_t hash = 14695981039346656037ull;
  const auto mix = [&hash](const void* data, std::size_t n) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  };
  if (!note) return 0;
  plat::nsf::ItemScan(note, [&mix](const plat::nsf::ItemView& item) {
    const std::uint64_t name_length = item.name.size();
    mix(&name_length, sizeof name_length);
    mix(item.name.data(), item.name.size());
    mix(&item.flags, sizeof item.flags);
    const std::uint64_t value_length = item.value.size();
    mix(&value_length, sizeof value_length);
    mix(item.value.data(), item.value.size());
    return plat::NOERROR;
  });
  return hash;
}

int JsonRpcDispatch(LSXLsiSession* session, NuvexDatabase* database, std::uint16_t kind, const cJSON* first,
                    int, int store_returns, plat::nsf::NOTEHANDLE* prepared_note, std::uint64_t* prepared_print) {
  if (!session || !database || !first) {
    JsonRpcReplyError(session, kRpcInternalError, nullptr, nullptr);
    return kRpcInternalError;
  }
  if (kind != kRpcItem && kind != kRpcChunk && kind != kRpcDocument && kind != kRpcCollection) kind = kRpcDatabase;
  if (cJSON_IsArray(first)) first = first->child;
  if (!PrepareObjects(database, kind) || !first) {
    JsonRpcReplyError(session, kRpcInternalError, nullptr, nullptr);
    return kRpcInternalError;
  }
  if (prepared_note) *prepared_note = database->CurrentNoteHandle();
  if (prepared_print) *prepared_print = NoteFingerprint(database->CurrentNoteHandle());

  bool failed = false;
  int result = 0;
  std::string member_name;
  for (const cJSON* request = first; request; request = request->next) {
    const char* method = nullptr;
    const cJSON* params = nullptr;
    const cJSON* id = nullptr;
    // The envelope: "jsonrpc" "2.0", a method, and an id (when present) that is a string, number or null.
    const bool valid = IsJsonRpc20(request) && ReadRpcEnvelope(request, &method, &params, &id) &&
                       (!id || cJSON_IsString(id) || cJSON_IsNumber(id) || cJSON_IsNull(id));
    if (!valid) {
      JsonRpcReplyError(session, kRpcInvalidRequest, nullptr, nullptr);
      failed = true;
      result = kRpcInvalidRequest;
      continue;
    }
    const bool answer = id != nullptr;  // a request without an id is a notification: never answered
    if (failed) {
      if (answer) JsonRpcReplyError(session, kRpcEarlierError, id, method);
      result = kRpcEarlierError;
      continue;
    }
    // A method name holding "\u0000" names no member: it is not run as the name before its NUL.
    if (const cJSON* named = cJSON_GetObjectItem(request, "method");
        cJSON_IsString(named) && JsonStringBytes(named).find('\0') != std::string_view::npos) {
      if (answer) JsonRpcReplyError(session, kRpcMethodNotFound, id, nullptr);
      failed = true;
      result = kRpcMethodNotFound;
      continue;
    }
    // Parameters come by position (an array) or by name (an object); "params" of any other kind is refused.
    const cJSON* named_params = cJSON_GetObjectItem(request, "method") ? cJSON_GetObjectItem(request, "params") : nullptr;
    if (named_params && !cJSON_IsArray(named_params) && !cJSON_IsObject(named_params)) {
      if (answer) JsonRpcReplyError(session, kRpcInvalidParams, id, method);
      failed = true;
      result = kRpcInvalidParams;
      continue;
    }

    std::uint16_t request_kind = kind;
    std::string_view name = method;
    const char* subdef = nullptr;
    if (const std::size_t point = name.find('.'); point != std::string_view::npos) {
      if (const std::uint16_t prefixed = KindOfPrefix(name.substr(0, point))) request_kind = prefixed;
      name = name.substr(point + 1);
    }
    if (request_kind == kRpcChunk) {
      const cJSON* sub = cJSON_GetObjectItem(request, "subdef");
      if (cJSON_IsString(sub) && sub->valuestring && *sub->valuestring) subdef = sub->valuestring;
    }
    member_name.assign(CutName(name, kRpcMemberNameLimit));

    std::uint32_t member = 0;
    std::uint16_t access = kRpcCall;
    const bool found = FindMember(request_kind, member_name, &member, &access);
    if (found) PrepareItemObjects(database, request_kind, prepared_note, prepared_print);
    result = AvailabilityError(database, request_kind, found);
    if (result == 0) {
      // The collection exports report a bad item list by writing its message into "QuorvelResult", the
      // REST face's reply, with status 400. Here that buffer is the JSON-RPC reply text: the message is
      // taken out again and the call answers an error naming it instead of its result.
      const std::uint32_t result_before = session->LengthOfCachedStuff(kQuorvelResultName);
      const std::uint32_t reply_before = session->LengthOfCachedStuff(kJsonResultName);
      const std::uint16_t status_before = session->reply_status;
      result = Invoke(database, request_kind, member, access, params, id, store_returns, subdef);
      const std::string refusal = CutCachedStuff(session, kQuorvelResultName, result_before);
      if (!refusal.empty()) {
        CutCachedStuff(session, kJsonResultName, reply_before);
        session->reply_status = status_before;
        if (answer) JsonRpcReplyError(session, kRpcInvalidParams, id, plat::charset::LmbcsToUtf8(refusal).c_str());
        failed = true;
        result = kRpcInvalidParams;
        continue;
      }
      if (result == 0 && answer) JsonRpcReplyNull(session, id);
      if (result == 0 || result == 1) continue;
    }
    if (answer) JsonRpcReplyError(session, result, id, member_name.c_str());
    failed = true;
  }
  return result;
}
