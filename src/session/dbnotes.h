// Databases and design notes: opening a database as the session's user, opening notes by id or
// universal id, finding design notes of each kind by name and design-flag pattern, taking a working copy
// of a design note under a free name, the default form's name, the design index refresh, and two icon-note
// settings.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/status.h"
#include "platform/nsf/types.h"

class LSXLsiSession;

// Longest design title a working copy gets.
inline constexpr std::size_t kMaxDesignTitle = 63;
// Candidate names tried for a working copy (the name itself, then the name with 1 to 9,998).
inline constexpr int kDesignCopyCandidates = 9999;

// Opens the database at server and path as the session's user (a names list of the user name). A session
// with a user whose names list cannot be built is refused; a session without a user opens with a plain
// open when no names list can be had. 1028 for a null or empty path.
plat::STATUS OpenDatabaseByName(LSXLsiSession* session, const char* server, const char* path, std::uint32_t* db);

// Finds and opens a design note by name (class 1024 for the pattern "*", else 4) or, without a name, the
// note of `note_id`; with a new name, the caller gets a working copy (not saved) titled with the first
// free name. `note_key` (19 bytes, may be null) is zeroed: the store holds no sealed notes.
plat::STATUS FindDesignNote(LSXLsiSession* session, std::uint32_t db, std::uint32_t note_id, const char* name,
                            const char* pattern, const char* new_name, std::uint32_t* note, std::uint16_t open_flags,
                            int decrypt, std::uint8_t* note_key);
plat::STATUS OpenDatabaseAndFindNote(LSXLsiSession* session, const char* server, const char* path,
                                     std::uint32_t note_id, const char* name, const char* pattern,
                                     const char* new_name, std::uint32_t* db, std::uint32_t* note,
                                     std::uint16_t open_flags, int decrypt, std::uint8_t* note_key);
plat::STATUS OpenNoteByUnid(LSXLsiSession* session, std::uint32_t db, const plat::UNIVERSALNOTEID& unid,
                            std::uint32_t* note, std::uint16_t open_flags, int decrypt, std::uint8_t* note_key);
plat::STATUS OpenDatabaseNoteByUnid(LSXLsiSession* session, const char* server, const char* path,
                                    const plat::UNIVERSALNOTEID& unid, std::uint32_t* db, std::uint32_t* note,
                                    std::uint16_t open_flags, int decrypt, std::uint8_t* note_key);

// Value type of the first item of the name, 0 when there is none.
std::uint16_t GetItemValueType(std::uint32_t note, const char* item_name);
plat::STATUS CloseNoteAndDatabase(std::uint32_t db, std::uint32_t note);

// Finders: 1 found (note id written when asked), 0 not found.
int FindImageResourceNote(LSXLsiSession* session, std::uint32_t db, char* name, std::uint32_t* note_id,
                          std::uint16_t* width, std::uint16_t* height);
int FindCustomControlNote(std::uint32_t db, const char* name, std::uint32_t* note_id);
int FindFileResourceNote(std::uint32_t db, const char* name, std::uint32_t* note_id);
int FindFolderNote(std::uint32_t db, const char* name, std::uint32_t* note_id);
int FindFormNote(std::uint32_t db, const char* name, std::uint32_t* note_id);
int FindScriptLibraryNote(std::uint32_t db, const char* name, std::uint32_t* note_id);
int FindJavaScriptLibraryNote(std::uint32_t db, const char* name, std::uint32_t* note_id, int flag);
int FindPageNote(std::uint32_t db, const char* name, std::uint32_t* note_id);
int FindSharedFieldNote(std::uint32_t db, const char* name, std::uint32_t* note_id);
int FindStyleSheetNote(std::uint32_t db, const char* name, std::uint32_t* note_id);
int FindSubformNote(std::uint32_t db, const char* name, std::uint32_t* note_id);
int FindThemeNote(std::uint32_t db, const char* name, std::uint32_t* note_id);
int FindViewNote(std::uint32_t db, const char* name, std::uint32_t* note_id);

// The design lookup reads the live design notes, so there is no index to rebuild: the open database is
// checked and its status returned.
plat::STATUS UpdateDesignCollection(std::uint32_t db);

// The default form's first "$TITLE" entry (at most 63 characters) into `text` (64 bytes or more).
plat::STATUS GetDefaultFormTitle(std::uint32_t db, char* text);
plat::STATUS GetDefaultFormTitleByPath(LSXLsiSession* session, const char* server, const char* path, char* text);

int GetAllowPost8HTML(std::uint32_t db, int default_value);
std::uint16_t GetAllowRESTDbAPI(std::uint32_t db, std::uint16_t default_value);

// How names lists are built (the note store's builder unless a caller replaced it; tests replace it to
// play a directory that cannot list a user).
using NamesListBuilder = plat::STATUS (*)(std::string_view user_name, std::vector<std::string>* names);
void SetNamesListBuilder(NamesListBuilder builder);
