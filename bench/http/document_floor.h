// The document floor's work, shared by the floor server and the in-process document bench: a note's
// packed items (its notes row's `items` blob) read with one prepared statement, decoded, and printed as
// one JSON object of name and stored value (the value's bytes after its type word, as text) with cJSON.
#pragma once

#include <cJSON.h>
#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>

// Decodes a note's packed items as the note store writes them: for each item, u16 name length, u16 flags,
// u32 value length (the bytes after the type word), the name, the u16 type word, the value; all
// little-endian. Every length is checked against what is left, and the blob must end after its last item.
// Calls `visit(name, value)` for each item; false when the blob is malformed.
template <typename Visit>
bool ForEachPackedItem(std::span<const std::uint8_t> blob, Visit&& visit) {
  std::size_t at = 0;
  while (at < blob.size()) {
    if (blob.size() - at < 8) return false;
    const std::uint8_t* head = blob.data() + at;
    const std::size_t name_len = head[0] | (head[1] << 8);
    const std::size_t value_len = static_cast<std::uint32_t>(head[4] | (head[5] << 8) | (head[6] << 16)) |
                                  (static_cast<std::uint32_t>(head[7]) << 24);
    at += 8;
    if (blob.size() - at < name_len) return false;
    const std::string name(reinterpret_cast<const char*>(blob.data() + at), name_len);
    at += name_len;
    if (blob.size() - at < 2 || blob.size() - at - 2 < value_len) return false;
    at += 2;  // the type word
    visit(name, std::string(reinterpret_cast<const char*>(blob.data() + at), value_len));
    at += value_len;
  }
  return true;
}

// Runs `stmt` ("SELECT items FROM notes WHERE note_id = ?") for the note and prints its items; the
// items before a malformed one are printed, and *well_formed is set false.
inline std::string PrintNoteItems(sqlite3_stmt* stmt, long note_id, bool* well_formed) {
  sqlite3_bind_int64(stmt, 1, note_id);
  cJSON* reply = cJSON_CreateObject();
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 0));
    const int n = sqlite3_column_bytes(stmt, 0);
    const std::span<const std::uint8_t> blob = data ? std::span(data, static_cast<std::size_t>(n))
                                                    : std::span<const std::uint8_t>();
    *well_formed = ForEachPackedItem(blob, [&](const std::string& name, const std::string& text) {
      cJSON_AddStringToObject(reply, name.c_str(), text.c_str());
    });
  }
  sqlite3_reset(stmt);
  char* printed = cJSON_PrintUnformatted(reply);
  std::string out = printed;
  cJSON_free(printed);
  cJSON_Delete(reply);
  return out;
}
