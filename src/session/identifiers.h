// Identifier texts and small shared conversions: universal note ids and replica ids as hexadecimal text
// and back (also from a JSON object's "@unid"), the path of a database found by replica id, the table
// of character-set names and Notes character-set numbers, and the text of all values of an item.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/core/status.h"
#include "platform/nsf/types.h"

class LSXLsiSession;

// One row of the character-set table: a Notes character-set number and up to eight names.
struct CharsetTable {
  std::int16_t number;
  const char* names[8];
};
inline constexpr int kCharsetRows = 60;
// Lookups never read more than this many rows.
inline constexpr int kCharsetRowLimit = 100;
extern const CharsetTable kCharsetTable[kCharsetRows];

inline constexpr std::size_t kUnidTextSize = 33;  // 32 digits and the NUL

// 32 upper-case digits: file part high and low word, note part high and low word; 32 '0' for null.
char* FormatUnidText(const plat::UNIVERSALNOTEID* unid, std::span<char, kUnidTextSize> out);
char* FormatNoteUnidText(plat::nsf::NOTEHANDLE note, std::span<char, kUnidTextSize> out);
char* FormatNoteIdUnidText(plat::nsf::DBHANDLE db, plat::nsf::NOTEID note_id, std::span<char, kUnidTextSize> out);

// 16 hexadecimal digits (either case), high word first. Empty text: zero id when allowed; a text
// beginning "*NONE*" (any case): zero id when allowed. 1 or 0.
int ParseReplicaIdText(plat::TIMEDATE* out, std::string_view text, int allow_empty, int allow_none);
// 32 digits as above; with `allow_json`, a text beginning '{' is read as a JSON object whose "@unid"
// member (any case) holds the digits.
int ParseUnidText(plat::UNIVERSALNOTEID* out, std::string_view text, int allow_empty, int allow_none,
                  int allow_json);

// The path of the local database with this replica id (at most 255 characters) into `out`; on failure
// "__%08lX%08lX.nsf" and the failing status.
plat::STATUS FindDatabasePathByReplicaId(LSXLsiSession* session, const plat::TIMEDATE* replica_id,
                                         std::span<char, 256> out);

// Notes character-set number of a name (any case), else by "1252"/"1251"/"1250" inside a name longer
// than 3 characters, else the default.
std::int16_t CharsetIdFromName(const char* name, std::int16_t default_id);
// The first name of the number, or the default (also for number 0).
const char* CharsetNameFromId(std::int16_t number, const char* default_name);

// The text of every item named `name` of the note, each after `prefix` and separated by
// `item_separator`; list entries separated by `list_separator`; `unknown` for other types. The text and
// its NUL stay within out.size() bytes.
plat::STATUS GetAllItemValuesText(plat::nsf::NOTEHANDLE note, const char* name, const char* prefix,
                                  const char* list_separator, const char* item_separator, const char* unknown,
                                  std::span<char> out);
