// iCalendar export of calendar notes: the VCALENDAR frame, the VTIMEZONE built from a note's Notes
// time-zone text, one VEVENT, VTODO or VJOURNAL per call with the note's times, summary, attendees,
// categories, class, location and the rich-text body as plain text and HTML, and, in file mode, the
// note's attachments as inline ATTACH properties.
//
// Line ends: LF to a file stream (and in the session's scratch buffer), CR LF into a caller's buffer.
// Values of SUMMARY, LOCATION and CATEGORIES are escaped as iCalendar text, and lines longer than 75
// octets are folded without splitting a UTF-8 character.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/core/status.h"
#include "platform/nsf/types.h"

class LSXLsiSession;
class NuvexRTItem;

// Calendar kinds (from the note's form).
enum : std::uint16_t { kIcsOther = 0, kIcsEvent = 1, kIcsTask = 2, kIcsJournal = 3 };

// One VTIMEZONE. The bodies hold their lines with LF ends. Allocated from the session pool.
struct timezone_ics_info {
  char tzid[32];
  char standard[256];
  char daylight[256];
  std::uint32_t written;  // 1 once written into the current VCALENDAR
  timezone_ics_info* next;
};

// A new zone for the note's "StartTimeZone"; null when the item has no "=" or memory runs out.
timezone_ics_info* BuildIcsTimeZone(LSXLsiSession* session, plat::nsf::DBHANDLE unused, plat::nsf::NOTEHANDLE note);
// The same from a Notes time-zone text ("Z=5$DO=1$DL=3 2 1 11 1 1$ZX=25$ZN=Eastern").
timezone_ics_info* BuildIcsTimeZoneFromText(LSXLsiSession* session, std::string_view zone_text);
// The list entry whose TZID equals the note's zone name; null when none, the list is null or the note
// has no zone text.
timezone_ics_info* FindIcsTimeZone(plat::nsf::NOTEHANDLE note, timezone_ics_info* list);
void FreeIcsTimeZones(LSXLsiSession* session, timezone_ics_info* list);

// The calendar kind of a form name: 1 "Appointment"/"Notice", 2 "Task"/"TaskNotice", 3 "JournalEntry".
std::uint16_t IcsKindForForm(std::string_view form);

// Writes one calendar component of the item's note. Buffer mode (buffer given, no stream): the text goes
// into the buffer from its start, NUL-terminated; a text that does not fit ends at its last whole line
// and the result is 257. File mode: written to the stream. Neither: left in the session's scratch
// buffer. Returns 0, 257, or the status of the last time conversion that failed.
std::uint16_t ExportICalendar(NuvexRTItem* item, char* buffer, std::uint32_t size, std::FILE* stream,
                              std::uint16_t kind, const char* options, int* first_call, int images,
                              timezone_ics_info* zones, int last_call);

// The note's "$FILE" attachments as ATTACH lines with base64 content, to the stream.
plat::STATUS WriteIcsFileAttachments(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, std::FILE* stream);
// Images and link icons of the item's body as ATTACH lines, to the stream. 0.
plat::STATUS WriteIcsBodyAttachments(NuvexRTItem* item, std::FILE* stream, int links);

// iCalendar TEXT escaping (backslash, ";", ",", newline) and the 75-octet fold of one content line
// (the line given without its end; the result ends with `line_end`).
std::string IcsEscapeText(std::string_view text);
std::string IcsFoldLine(std::string_view line, std::string_view line_end);
