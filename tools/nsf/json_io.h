// Shared helpers of the nsf tool's commands: error reporting, opening databases and notes named on the
// command line, and the JSON form of notes (UTF-8 JSON at the boundary, LMBCS in items).
//
// A note in JSON is an object of items. Each member's value gives the item's type:
//   "text"                         text                [ "a", "b" ]        text list
//   12.5                           number              [ 1, 2 ]            number list
//   {"@time": "2026-12-12T17:24:58.00Z"}  time         [ {"@time": ...} ]  time list
//   {"@cd": "base64"}              composite (rich text) records
//   {"@file": "path"}              an attachment (read from the path; the member name is the attachment's
//                                  name unless it is "$FILE"); in output {"@file": name, "size": N}
//   {"@type": N, "base64": "..."}  any value of type N
//   {"@flags": ["summary", ...], "value": V}   item flags with the value V in one of the forms above
//   {"@items": [V1, V2, ...]}      several items of the same name, in order
// Members whose names start with "@" outside of values are header fields ("@unid", "@noteid", "@class",
// "@created", "@modified", "@sequence") and are not items.
// Output is always valid UTF-8 JSON: a text whose stored bytes do not convert exactly (damaged LMBCS, or a
// NUL, which LMBCS uses as a line break and a JSON reader here cannot carry) is written in the raw
// {"@type", "base64"} form, and names that do not convert show U+FFFD; a warning on stderr says which.
// The same text is the help topic "notes" (help.cpp): keep the two in step.
#pragma once
#include <cjson/cJSON.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/status.h"
#include "platform/nsf/types.h"
#include "platform/nsf/writerlock.h"

namespace nsftool {

struct JsonDeleter {
  void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// Writes "nsf COMMAND: WHAT: STATUS TEXT" to stderr; returns the exit status 1.
int Fail(const std::string& command, const std::string& what, plat::STATUS status);
// Writes "nsf COMMAND: WHAT" to stderr; returns 1.
int FailText(const std::string& command, const std::string& what);

// Prints the JSON followed by a newline; `pretty` indents it.
void PrintJson(const cJSON* json, bool pretty);
// Writes "nsf: warning: WHAT" to stderr (the command goes on).
void Warn(const std::string& what);

// Parses `text` as exactly one JSON value in UTF-8. Refuses, with `error` saying where: invalid UTF-8,
// NUL characters (raw or escaped as "\\u0000": names and texts would be cut there), anything but white space
// after the value, and numbers that are not finite (1e999).
bool ParseJsonInput(std::string_view text, JsonPtr* json, std::string* error);
// Offset of the first byte that is not part of a valid UTF-8 sequence; npos when all are.
std::size_t InvalidUtf8At(std::string_view text);
// A JSON string of the UTF-8 text: invalid sequences become U+FFFD (and a warning names `what`); NUL
// characters are escaped as "\\u0000".
cJSON* JsonString(std::string_view utf8, const std::string& what);
// True when every character of the LMBCS text converts to a Unicode character that a JSON string here
// carries: no damaged group and no NUL.
bool ConvertsExactly(std::string_view lmbcs);
// LMBCS as UTF-8 for output; when it does not convert exactly a warning names `what`.
std::string ToUtf8ForOutput(std::string_view lmbcs, const std::string& what);

// Opens a database named on the command line (relative to the data directory).
plat::STATUS OpenDatabase(const std::string& path, plat::nsf::DBHANDLE* db);
// Opens the note with the 32-digit universal id.
plat::STATUS OpenNoteByUnidText(plat::nsf::DBHANDLE db, const std::string& unid, plat::nsf::NOTEHANDLE* note);

// How long a command that changes notes waits for the database's writer lock: as long as the web host
// waits for it before it answers "busy" (150 pauses of 50 ms).
inline constexpr std::chrono::milliseconds kWriterWait{7500};

// Takes the writer lock of the open database for a command that changes notes. The web host holds the
// same lock from before it opens a note until it has saved it; a command that read the note while the
// host was changing it would save over the host's change (or the host over the command's), so a command
// takes the lock before it opens the note and keeps it until the note is saved and closed. Waits up to
// kWriterWait while another writer holds it: ERR_NSF_BUSY when that writer kept it the whole time.
// NOERROR when held, and also when the database has no usable lock file (the host then writes without
// the lock too).
plat::STATUS HoldWriter(plat::nsf::DBHANDLE db, plat::nsf::DbWriterLock* lock);
// The error line of a command that did not get the writer lock ("nsf CMD: DB: Database is busy ...");
// returns the exit status 1.
int FailBusy(const std::string& command, const std::string& db_path);

// Whether RunOnNote's work changes the note (and so holds the database's writer lock).
enum class NoteAccess { kRead, kWrite };

// Opens database DB and the note UNID (the first two arguments), runs `work` on the note, closes both and
// reports a failure: `work` names what failed in `what` (else the status is reported against the UNID).
// With NoteAccess::kWrite the writer lock is held from before the note is opened until it is closed.
// Gives the exit status.
int RunOnNote(const std::string& command, const std::string& db_path, const std::string& unid, NoteAccess access,
              const std::function<plat::STATUS(plat::nsf::NOTEHANDLE note, std::string* what)>& work);

std::string ToUtf8(std::string_view lmbcs);
std::string ToLmbcs(std::string_view utf8);
std::string Base64Encode(const std::vector<std::uint8_t>& bytes);
bool Base64Decode(std::string_view text, std::vector<std::uint8_t>* bytes);
// ISO 8601 in Greenwich time: "YYYY-MM-DDTHH:MM:SS.hhZ", a date alone "YYYY-MM-DD", a time alone
// "HH:MM:SS.hh". Reading also takes a zone offset "+HH:MM" / "-HH:MM" and fewer time fields.
std::string TimeToIso(const plat::TIMEDATE& td);
bool IsoToTime(std::string_view text, plat::TIMEDATE* td);
// 16 hexadecimal digits, high word first.
std::string ReplicaIdText(const plat::TIMEDATE& id);

// The note as JSON: header fields, then every item.
plat::STATUS NoteToJson(plat::nsf::NOTEHANDLE note, JsonPtr* json);
// Appends the items of a JSON object to the note (header members are skipped). On a bad member the
// status is returned and `error` names the member; items appended before stay in the note, which the
// caller then does not save.
plat::STATUS JsonToNote(const cJSON* object, plat::nsf::NOTEHANDLE note, std::string* error);

}  // namespace nsftool
