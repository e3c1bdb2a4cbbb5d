// Views seen by the collection: the visible columns of a view design as a list of column records (for
// the embedded-view renderer) and as an item-list text (for the iteration export), and the note ids of a
// view, a key, a response thread or a selection formula gathered into an ID table and, when asked, kept
// in view order in the session's note-id list (for link matching).
#pragma once
#include <cstdint>
#include <span>

#include "platform/core/status.h"

class LSXLsiSession;

// One visible column of a view (from the session pool, source tag "view.cpp").
struct view_column_info {
  char item_name[64] = {};
  char title[64] = {};
  char* formula = nullptr;   // formula text, only when formulas were asked for and the column has one
  char* constant = nullptr;  // constant value, likewise
  std::uint16_t width = 0;   // display width x 4
  std::uint32_t font = 0;
  view_column_info* next = nullptr;
};

// The visible plain columns of the named view (icon, response-only, totals and hidden columns are
// passed over); null when the view, its note or its "$ViewFormat" cannot be had (with a status message).
// `area` (16 bytes) is required and is cleared.
view_column_info* ReadViewColumns(LSXLsiSession* session, std::uint32_t db, const char* view_name,
                                  std::uint8_t* area, int formulas);
void FreeViewColumns(LSXLsiSession* session, view_column_info* list);

// The columns as an item list ("formula=Name,Item,\"constant\"", ...) into `out` (capacity bytes, NUL
// included; empty below 32). With `quoted_formula_flag`, formulas holding '"' or '=' are left out.
// Always 0.
std::uint16_t BuildViewColumnItemList(LSXLsiSession* session, std::uint32_t db, const char* view_name, char* out,
                                      std::uint16_t capacity, int quoted_formula_flag);
// The same of a view whose note is known (`view_name` names it in messages): no lookup by name.
std::uint16_t BuildViewColumnItemListOfNote(LSXLsiSession* session, std::uint32_t db, std::uint32_t view_note_id,
                                            const char* view_name, char* out, std::uint16_t capacity,
                                            int quoted_formula_flag);

// Most note ids the session's note-id list keeps.
inline constexpr std::uint16_t kViewNoteIdListMax = 16350;

// A new ID table (the caller destroys it) of the documents of the view named by `text` (all, those under
// `key`, or the response thread of *thread_root with the key "<Thread>"), or of a selection formula.
// With `keep_list` their note ids are also kept in view order in the session's note-id list (at most
// 16,350). The view stays open in the session for later calls with a key on the same database and view.
std::uint16_t BuildIDTableFromView(LSXLsiSession* session, std::uint32_t db, const char* text, const char* key,
                                   const std::uint32_t* thread_root, std::uint32_t* table, int keep_list);

// The session's note-id list, and its release (the reader frees it when done).
std::span<const std::uint32_t> ViewNoteIDList(const LSXLsiSession* session);
void ReleaseViewNoteIDList(LSXLsiSession* session);
// Closes and forgets the view that BuildIDTableFromView keeps open.
void CloseCachedView(LSXLsiSession* session);
