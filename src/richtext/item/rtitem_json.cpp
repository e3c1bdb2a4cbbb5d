// The item's JSON members: its note rendered as JSON through a one-document collection, the note
// updated from JSON through the JSON import, and labelled editable fields appended from a JSON list.
#include <cJSON.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "api/jsonfields.h"
#include "collection/colli.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/textsearch.h"
#include "session/jsonworkers.h"
#include "session/pool.h"
#include "session/propstr.h"
#include "session/sessionjson.h"

namespace {

constexpr char kPoolTag[] = "rtitem_json";
constexpr std::uint32_t kJsonBufferSize = 65406;
// Bytes kept of a translated name or label. Lmbcs sizes its buffer from it, 63 * 3 + 1 = 190
// bytes, so raising the cut also enlarges the buffer.
constexpr std::size_t kNameCut = 63;
constexpr std::uint16_t kUtf8 = 171;
// Both table limits apply to the number of fields, and fields past the limit are left out of the
// table. The plain layout has no limit.
constexpr std::uint16_t kHorizontalColumns = 10;
constexpr std::uint16_t kVerticalRows = 254;

// The cut counts bytes of the translated text, not characters: a result of 100 bytes with a cut of
// 63 keeps the first 63.
std::string Lmbcs(const char* text, std::size_t cut) {
  char buffer[kNameCut * 3 + 1] = {};
  const std::uint32_t n = TranslateToLMBCS(nullptr, text, -1, buffer, sizeof buffer, kUtf8);
  return std::string(buffer, std::min<std::size_t>(n, cut));
}

struct ListedField {
  std::string name;
  std::string label;
};

// The elements that name a field: strings, and objects with "FieldName" (labelled by "Text" when given).
std::vector<ListedField> ListedFields(const cJSON* list) {
  std::vector<ListedField> fields;
  // cJSON chains array elements through next, so the fields keep the order of the list.
  for (const cJSON* e = list->child; e; e = e->next) {
    const char* name = nullptr;
    const char* text = nullptr;
    if (cJSON_IsString(e)) {
      name = e->valuestring;
    } else if (cJSON_IsObject(e)) {
      // cJSON matches member names without regard to case here, and cJSON_IsString is false for a
      // missing member, so an absent or non-string value becomes null.
      const cJSON* n = cJSON_GetObjectItem(e, "FieldName");
      const cJSON* t = cJSON_GetObjectItem(e, "Text");
      name = cJSON_IsString(n) ? n->valuestring : nullptr;
      text = cJSON_IsString(t) ? t->valuestring : nullptr;
    }
    // Skipped elements leave no gap: in ["A", 5, "B"], B becomes the second field and takes the
    // second row or column.
    if (!name || !*name) continue;
    ListedField f;
    f.name = Lmbcs(name, kNameCut);
    // An empty "Text" still counts as given and yields an empty label. The fallback works on the
    // name as it stood in the JSON, before translation and cutting.
    f.label = text ? Lmbcs(text, kNameCut) : Lmbcs(JsonPlainLabel(name).c_str(), kNameCut);
    fields.push_back(std::move(f));
  }
  return fields;
}

void AppendTextField(NuvexRTChunk* chunk, const std::string& name, const char* field_properties) {
  chunk->AppendField(name.c_str(), "Text", "Editable", nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0,
                     nullptr, field_properties);
}

// The format must take exactly one unsigned value. The longest text built here, "Row 254; Inside
// Column 2", has 24 characters and fits the 40 bytes.
std::string Definition(const char* format, unsigned n) {
  char text[40];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

}  // namespace

// Null or empty names select this item's own FieldName, and "*" is passed on as a null list. A
// returned buffer comes from the session pool and stays allocated for the caller.
char* NuvexRTItem::GetJSON(const char* names, const char* properties) {
  const char* list = (!names || !*names) ? FieldName : (std::strcmp(names, "*") == 0 ? nullptr : names);
  last_notes_status = 0;
  last_program_code = 0;
  std::unique_ptr<NuvexCollection> collection(new (std::nothrow) NuvexCollection(session));
  if (!collection) {
    last_notes_status = plat::ERR_NO_MEMORY;
    return nullptr;
  }
  if (!collection->AddDocBackend(note_handle)) return nullptr;
  auto* buffer = static_cast<char*>(PoolAllocatePointer(session, __LINE__, kPoolTag, kJsonBufferSize, 1));
  if (!buffer) {
    last_notes_status = plat::ERR_NO_MEMORY;
    return nullptr;
  }
  // The scan stops at 65535, so the cast cannot wrap: 70000 bytes of properties are passed as
  // 65535, not 4464.
  const std::uint16_t length = properties ? static_cast<std::uint16_t>(::strnlen(properties, 0xFFFF)) : 0;
  collection->GenerateJSON("XHTML", list, nullptr, properties, length, buffer, nullptr, nullptr);
  // A run that failed (the JSON did not fit in the buffer) leaves no JSON to hand out, only its status.
  if (collection->last_error) last_notes_status = collection->last_error;
  else if (buffer[0]) return buffer;
  PoolFree(session, __LINE__, kPoolTag, buffer);
  return nullptr;
}

// An unknown source kind returns before the status fields are reset, so they keep the values of
// the previous call.
std::uint16_t NuvexRTItem::UpdateWithJSON(const char* source_kind, const char* source, const char* properties) {
  const int kind = DecodeBodyContext(source_kind);
  if (kind < 0) return plat::ERR_NOT_FOUND;
  last_notes_status = 0;
  last_program_code = 0;
  KeepSessionPackage(session, properties);
  // Kinds 0 and 2 end once the session package is kept; no import runs for them.
  if (kind == 0 || kind == 2) return last_notes_status;
  const std::uint16_t status = UpdateNoteFromJSON(session, this, db_handle, note_handle,
                                                  static_cast<std::uint16_t>(kind), source, properties, 0, nullptr);
  // A zero result does not overwrite last_notes_status, so a status recorded on this item during
  // the import still reaches the caller.
  if (status) last_notes_status = status;
  return last_notes_status;
}

// Text comes back only through JsonParserReply, when parsing fails. Null is returned after fields
// were appended as well as when there was nothing to append.
char* NuvexRTItem::AppendFieldsWithJSON(const char* json, const char* properties, const char* column_properties,
                                        const char* field_properties) {
  if (!json || !*json) return nullptr;
  std::size_t error_offset = 0;
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> tree(ParseJsonForFields(json, &error_offset), cJSON_Delete);
  if (!tree) return JsonParserReply(session, json, error_offset);
  // The chunk is created on first use and kept in the item for later calls, so it is not released
  // here, unlike the table chunk below.
  if (!default_chunk) default_chunk = DefineChunk("Everything");
  NuvexRTChunk* chunk = default_chunk;
  if (!chunk || !cJSON_IsArray(tree.get()) || !tree->child) return nullptr;
  const std::vector<ListedField> fields = ListedFields(tree.get());
  if (fields.empty()) return nullptr;

  char as_table[64] = {};
  // A table needs a non-empty value other than "No" in any case. "Yes" therefore gives the
  // vertical layout, and a value starting with "horiz" the horizontal one.
  const bool table = GetPropertyValueN(properties, "AsTable=", std::span<char>(as_table)) && *as_table &&
                     ::strcasecmp(as_table, "No") != 0;
  if (!table) {
    for (const ListedField& f : fields) {
      const std::string label = f.label + ": ";
      chunk->AppendText(label.c_str(), static_cast<std::uint16_t>(label.size()), nullptr);
      AppendTextField(chunk, f.name, field_properties);
      Commit();
    }
    return nullptr;
  }

  // A chunk over the new table, at its last occurrence, fills the cells one by one.
  const bool horizontal = ::strncasecmp(as_table, "horiz", 5) == 0;
  // With 12 fields, the horizontal layout takes the first 10 and the vertical one takes all 12.
  const std::size_t count = std::min<std::size_t>(fields.size(), horizontal ? kHorizontalColumns : kVerticalRows);
  const char* texts[20];
  std::fill(std::begin(texts), std::end(texts), column_properties);
  const auto n = static_cast<std::uint16_t>(count);
  // Three fields make 2 rows by 3 columns when horizontal, 3 rows by 2 columns when vertical.
  // Labels fill the first row or column, fields the second.
  if (chunk->AppendTable(horizontal ? 2 : n, horizontal ? n : 2, 0, properties, texts, 1) != 0) return nullptr;
  Commit();
  std::unique_ptr<NuvexRTChunk> cells(DefineChunk("Table 1"));
  if (!cells) return nullptr;
  cells->GetLastTarget();
  for (std::size_t i = 0; i < count; ++i) {
    const auto at = static_cast<unsigned>(i + 1);
    const ListedField& f = fields[i];
    // Positions count from 1. For i = 2 the label goes to "Row 1; Column 3" and the field to "Row
    // 2; Inside Column 3", or vertically to "Row 3; Column 1" and "Row 3; Inside Column 2".
    const std::string label = horizontal ? Definition("Row 1; Column %u", at) : Definition("Row %u; Column 1", at);
    const std::string inside =
        horizontal ? Definition("Row 2; Inside Column %u", at) : Definition("Row %u; Inside Column 2", at);
    cells->SetTextValue(label.c_str(), f.label.c_str(), static_cast<std::uint16_t>(f.label.size()), nullptr);
    // ZoomOut must follow each successful ZoomIn, since the next definitions are meant for the
    // whole table, not this cell. If ZoomIn fails, the label stays without a field and the loop
    // goes on.
    if (cells->ZoomIn(inside.c_str())) {
      AppendTextField(cells.get(), f.name, field_properties);
      cells->ZoomOut();
    }
    Commit();
  }
  return nullptr;
}
