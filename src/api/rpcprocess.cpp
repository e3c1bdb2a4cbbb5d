// JSON-RPC request processing: the parse, single request or batch, the replies of elements that are no
// request objects, the closing of the reply text, its hand-over as "QuorvelResult", and save on finish.
#include <cJSON.h>

#include <string>
#include <string_view>

#include "api/jsonreader.h"
#include "api/jsonrpc.h"
#include "api/nuvexdb.h"
#include "api/rpcreply.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/nsf/note.h"
#include "richtext/item/rtitem.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"

namespace {

// The last segment of a named buffer that holds text, or null.
cachedstuff_info* LastFilledSegment(LSXLsiSession* session, const char* name) {
  cachedstuff_info* last = nullptr;
  for (cachedstuff_info* s = session->GetNextCache(name, nullptr); s; s = session->GetNextCache(name, s)) {
    if (s->used > 0 && s->data) last = s;
  }
  return last;
}

// Elements of the top-level array of `text`, counted without parsing it, stopping once past `limit`;
// 0 when the text is no well-formed array at its top (the parse then gives the answer).
std::size_t CountBatchElements(std::string_view text, std::size_t limit) {
  std::size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos || text[i] != '[') return 0;
  std::size_t elements = 0, depth = 0;
  bool in_string = false, value_seen = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; [[fallthrough]];
      default:
        if (depth == 1 && c != ' ' && c != '\t' && c != '\r' && c != '\n') value_seen = true;
        break;
      case '[':
      case '{':
        if (depth == 1) value_seen = true;
        ++depth;
        break;
      case ']':
      case '}':
        if (depth == 0) return 0;
        if (--depth == 0) return elements + (value_seen ? 1 : 0);
        break;
      case ',':
        if (depth == 1) {
          ++elements;
          value_seen = false;
          if (elements > limit) return elements;
        }
        break;
    }
  }
  return 0;
}

void Append(LSXLsiSession* session, std::string_view text) {
  session->CopyToCachedStuff(static_cast<std::uint32_t>(text.size()), kJsonResultName, text.data(), 0);
}

// Saves what the run changed: the connected rich-text item when it was modified, else the document's
// note when its items differ from what they were before the first request ran.
std::uint16_t SaveChanges(NuvexDatabase* database, plat::nsf::NOTEHANDLE prepared_note,
                          std::uint64_t prepared_print) {
  NuvexDocument* document = database->document;
  if (!document) return 0;
  if (document->item && document->item->IsConnected && document->item->Modified) return document->item->Save(1);
  const plat::nsf::NOTEHANDLE note = document->note_handle;
  if (!note) return 0;
  bool changed = false;
  if (note == prepared_note) {
    changed = NoteFingerprint(note) != prepared_print;
  } else {
    // A note opened during the run: saved only when it has never been saved.
    plat::nsf::NOTEID id = 0;
    changed = plat::nsf::NoteIdGet(note, &id) == plat::NOERROR && id == 0;
  }
  return changed ? plat::nsf::NoteUpdate(note, plat::nsf::NOTE_UPDATE_FORCE) : 0;
}

}  // namespace

std::size_t RpcMaxBatch() {
  const long configured = plat::IniGetNumber("QuorvelRpcMaxBatch");
  return configured > 0 ? static_cast<std::size_t>(configured) : kRpcDefaultMaxBatch;
}

std::uint16_t JsonRpcProcessRequest(LSXLsiSession* session, NuvexDatabase* database, std::uint16_t kind,
                                    std::string_view text, const cJSON* tree, void*, int save_on_finish,
                                    int passed_on, int store_returns) {
  if (!session || !database) {
    plat::LogEvent(0, "DBG Quorvel Kelvo: Failed when reached %d in %s", __LINE__, "rpcprocess");
    return 0;
  }
  session->reply_status = 200;
  session->CleanUpCachedStuff(kJsonResultName);
  const plat::nsf::NOTEHANDLE start_note = database->CurrentNoteHandle();
  plat::nsf::NOTEHANDLE prepared_note = start_note;
  std::uint64_t prepared_print = NoteFingerprint(start_note);

  // A batch holds at most QuorvelRpcMaxBatch elements: a larger one is refused whole, before it is
  // parsed, so that its cost stays bounded.
  const std::size_t max_batch = RpcMaxBatch();
  const bool too_many = tree ? cJSON_IsArray(tree) && static_cast<std::size_t>(cJSON_GetArraySize(tree)) > max_batch
                             : CountBatchElements(text, max_batch) > max_batch;
  cJSON* parsed = nullptr;
  if (!tree && !too_many) tree = parsed = ParseStrictJson(text);
  bool batch = false;
  if (too_many) {
    // The caller learns which limit it passed, and which setting raises it.
    const std::string why = "a batch holds at most " + std::to_string(max_batch) + " calls (QuorvelRpcMaxBatch)";
    JsonRpcReplyError(session, kRpcInvalidRequest, nullptr, why.c_str());
  } else if (!tree) {
    JsonRpcReplyError(session, kRpcParseError, nullptr, nullptr);
  } else if (cJSON_IsArray(tree) && tree->child) {
    // A batch: every element is answered on its own; elements before the first object are refused here,
    // the rest go to the dispatcher, which refuses non-objects among them.
    batch = true;
    Append(session, "[");
    const cJSON* element = tree->child;
    for (; element && !cJSON_IsObject(element); element = element->next) {
      JsonRpcReplyError(session, kRpcInvalidRequest, nullptr, nullptr);
    }
    if (element) {
      JsonRpcDispatch(session, database, kind, element, passed_on, store_returns, &prepared_note, &prepared_print);
    }
  } else if (cJSON_IsObject(tree) && tree->child) {
    JsonRpcDispatch(session, database, kind, tree, passed_on, store_returns, &prepared_note, &prepared_print);
  } else {
    // An empty array or object, or a scalar.
    JsonRpcReplyError(session, kRpcInvalidRequest, nullptr, nullptr);
  }
  if (parsed) cJSON_Delete(parsed);

  // Close the reply text: a batch in brackets (no body at all when nothing was answered), a single reply
  // without its separating comma.
  cachedstuff_info* last = LastFilledSegment(session, kJsonResultName);
  const bool ends_in_comma = last && last->data[last->used - 1] == ',';
  if (batch && session->LengthOfCachedStuff(kJsonResultName) <= 1) {
    session->CleanUpCachedStuff(kJsonResultName);
  } else if (batch && ends_in_comma) {
    last->data[last->used - 1] = ']';
  } else if (batch) {
    Append(session, "]");
  } else if (ends_in_comma) {
    last->data[--last->used] = '\0';
  }
  session->RenameCachedStuff(kJsonResultName, kQuorvelResultName);

  if (!save_on_finish) return 0;
  return SaveChanges(database, prepared_note, prepared_print);
}
