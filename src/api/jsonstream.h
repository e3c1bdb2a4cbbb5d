// The streaming JSON parse of posted documents: the text is checked whole by the strict reader first, then
// built into a cJSON tree node by node; every object that is the top-level value or an element of an
// array that is not inside an object is handed to a callback the moment its closing brace is read and
// then emptied (and dropped from its array), so that a posted array of any length holds one document's
// members at a time.
#pragma once
#include <cstddef>
#include <string_view>

struct cJSON;
struct jsonimport_info;

// Called with each document object as soon as it is parsed; the object is emptied after the call.
using JsonDocumentCallback = void (*)(void* context, cJSON* document);

// Parses `text` when the strict reader accepts it (no callback is made for a refused text) and returns
// the tree (freed with cJSON_Delete), in which a top-level object handed to `callback` stays as an empty
// object and the objects handed over from arrays are left out; number nodes carry their text as sent in the string slot. Null when the text is refused or memory runs
// out; `error_offset` (may be null) then gets the offset where the text stops being valid (0 when memory
// ran out). Without a callback the text is parsed as a whole.
cJSON* ParseJSONStream(std::string_view text, JsonDocumentCallback callback, void* context,
                       std::size_t* error_offset = nullptr);

// The import's parse: ParseJSONStream with ImportJSONDocumentCallback and `info` as the callback and its
// context (a null `info` parses without callbacks).
cJSON* ParseJSONWithCallback(std::string_view text, std::size_t* error_offset, jsonimport_info* info);
