// The iCalendar writer (see icalendar.h).
#include "mime/icalendar.h"

#include <algorithm>
#include <set>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mime/addresses.h"
#include "platform/charset/lmbcs.h"
#include "platform/charset/translate.h"
#include "platform/core/identity.h"
#include "platform/core/text.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/values.h"
#include "platform/time/time.h"
#include "platform/core/bytes.h"
#include "platform/core/ini.h"
#include "platform/imaging/annotate.h"
#include "render/rendercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/linkref.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/hotspots.h"
#include "session/base64.h"
#include "richtext/item/rtitem.h"
#include "session/attachb64.h"
#include "session/datetime.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/propstr.h"

namespace {

namespace nsf = plat::nsf;
using plat::NOERROR;
using plat::STATUS;

// Applied both when the item is read and again to a text handed in by a caller, so both ways of
// building a zone work on at most the same number of stored bytes.
constexpr std::size_t kZoneTextMax = 199;
// The iCalendar limit for one physical line, counted in octets without the line end.
constexpr std::size_t kFoldOctets = 75;

// ---- items as UTF-8 text ----

// The first item of the name as text, at most `max` stored bytes (cut on a character), in UTF-8.
std::string NoteText(nsf::NOTEHANDLE note, const char* name, std::size_t max) {
  // The cut is made on the stored LMBCS bytes before conversion, so the UTF-8 result can be longer
  // than max. A failed read gives an empty text, which callers treat the same as an empty item.
  std::string stored;
  if (nsf::ItemGetText(note, name, &stored) != NOERROR) return {};
  stored.resize(plat::charset::MeasureLmbcsText(stored, max));
  return plat::charset::LmbcsToUtf8(stored);
}

// Unlike NoteText this converts the item's values to text and joins them with the separator, so it
// also serves an item that is not a text, such as a due date that could not be read as a time.
std::string NoteTextJoined(nsf::NOTEHANDLE note, const char* name, const char* separator, std::size_t max) {
  std::string stored;
  if (nsf::ItemConvertToText(note, name, separator, &stored) != NOERROR) return {};
  stored.resize(plat::charset::MeasureLmbcsText(stored, max));
  return plat::charset::LmbcsToUtf8(stored);
}

// A value written as it is, outside the escaping of text values: its control characters go (a line end
// would end the line, and the rest of the value would stand as lines of its own).
std::string WithoutControls(std::string text) {
  // The cast matters: where char is signed, the bytes of a multi-byte UTF-8 character would be
  // negative, compare below 0x20 and be dropped.
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
             text.end());
  return text;
}

// A parameter value: no double quote (it may be quoted itself) and no control character.
std::string WithoutQuotes(std::string text) {
  // Quotes are removed rather than escaped because a quoted iCalendar parameter value has no way
  // to hold one.
  text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
  return WithoutControls(std::move(text));
}

// A property parameter's value: a value holding ':', ';' or ',' would end the parameter, so it is put in
// double quotes (which it no longer holds).
std::string IcsParamValue(std::string value) {
  // Quotes are added here but not looked for, so the value must have gone through WithoutQuotes
  // first.
  if (value.find_first_of(":;,") == std::string::npos) return value;
  return "\"" + value + "\"";
}

// ---- the zone ----

int ClampInt(long v, int lo, int hi) { return static_cast<int>(std::clamp<long>(v, lo, hi)); }

// Weekdays count from 1 for Sunday. A number outside 1 to 7 becomes Sunday, the same fallback that
// DayIn1950 uses, so DTSTART and BYDAY agree.
const char* WeekdayLetters(int weekday) {
  static const char* const kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  return weekday >= 1 && weekday <= 7 ? kDays[weekday - 1] : "SU";
}

// The day of the month in 1950 of the week's weekday (a week above the month's last gives its last).
int DayIn1950(int month, int week, int weekday) {
  // The month indexes this table directly and must be 1 to 12; the zone builder ensures that with
  // month_or. February has 28 days since 1950 was no leap year.
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int before = 0;
  for (int m = 1; m < month; ++m) before += kDays[m - 1];
  // January 1, 1950 was a Sunday, so the days before the month modulo 7 give the weekday of its
  // first day, 0 for Sunday. For March, 59 % 7 is 3, a Wednesday.
  const int b = before % 7;
  const int wd = weekday >= 1 && weekday <= 7 ? weekday : 1;
  // First occurrence of the weekday in the month. Sunday in March: b is 3 and wd is 1, so the day
  // is 1 - 3 + 7 = 5; week 2 then gives 12. Week 5 would give 33, which the loop below brings back
  // to 26.
  int day = b < wd ? wd - b : wd - b + 7;
  if (week > 0) day += (week - 1) * 7;
  while (day > kDays[month - 1]) day -= 7;
  return day;
}

// A UTC offset in whole hours, the minutes fixed at 00: -5 gives "-0500" and 1 gives "+0100". The
// sign is written apart from the digits because the two-digit padding would count a minus sign as
// a digit.
std::string Offset(int hours) {
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d00", hours < 0 ? '-' : '+', hours < 0 ? -hours : hours);
  return text;
}

// One STANDARD or DAYLIGHT body.
std::string ZoneBody(int month, int week, int weekday, bool rule, int from, int to) {
  // Lines end in a bare LF here whatever the output needs; Output::Body splits at the LF and puts
  // the real line end in place when the zone is written.
  char line[160];
  std::string body;
  std::snprintf(line, sizeof line, "DTSTART:%4d%02d%02dT%02d%02d%02d\n", 1950, month,
                DayIn1950(month, week, weekday), 2, 0, 0);
  body += line;
  if (rule) {
    // For week 2, weekday 1 and month 3 the rule ends in "BYDAY=2SU;BYMONTH=3", matching the first
    // date "19500312T020000" above. The hour is fixed at 2 in both lines.
    std::snprintf(line, sizeof line, "RRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=%d%s;BYMONTH=%d\n", week,
                  WeekdayLetters(weekday), month);
    body += line;
  }
  // The offsets name the change itself: the first is in force before the transition and the second
  // after it.
  body += "TZOFFSETFROM:" + Offset(from) + "\n";
  body += "TZOFFSETTO:" + Offset(to) + "\n";
  return body;
}

// The zone name: the text after the last "=", cut to 31 characters (double quotes dropped: the name
// stands in a quoted parameter).
bool ZoneName(std::string_view text, std::string* name) {
  // A text without "=" has no name and therefore gives no zone at all. One ending in "$ZN=Eastern"
  // gives "Eastern".
  const std::size_t eq = text.rfind('=');
  if (eq == std::string_view::npos) return false;
  *name = WithoutQuotes(std::string(text.substr(eq + 1)));
  // FindIcsTimeZone compares names made by this same function with stored ids, so changing the cut
  // or the removal of quotes affects the matching as well as the output.
  if (name->size() > 31) name->resize(31);
  return true;
}

// A missing or unreadable item gives an empty text, in which ZoneName finds no "=", so the note
// counts as having no zone.
std::string ZoneText(nsf::NOTEHANDLE note) {
  std::string stored;
  if (nsf::ItemGetText(note, "StartTimeZone", &stored, kZoneTextMax) != NOERROR) return {};
  return stored;
}

// ---- output ----

struct Output {
  // Set once by ExportICalendar before anything is composed: CR LF for a caller's buffer, LF
  // otherwise.
  std::string line_end;
  std::string text;  // composed text not yet handed on
  // Null when the result goes to memory; the text then stays here until the end of the export.
  std::FILE* stream = nullptr;

  // The line is passed without its line end and must not hold one, since folding counts octets and
  // does not look for breaks.
  void Line(std::string_view line) { text += IcsFoldLine(line, line_end); }
  // A body of LF-ended lines, each written with this output's line end.
  void Body(std::string_view body) {
    // A final LF leaves the body empty after the prefix is removed, so no blank line follows the
    // last one.
    while (!body.empty()) {
      const std::size_t lf = body.find('\n');
      Line(body.substr(0, lf));
      if (lf == std::string_view::npos) break;
      body.remove_prefix(lf + 1);
    }
  }
  // Does nothing without a stream. With one, it has to run before other code writes to the same
  // stream directly, or that output would land ahead of lines composed earlier.
  void Flush() {
    if (stream && !text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
    if (stream) text.clear();
  }
};

// The time as a compact iCalendar text in the style (5 universal, 6 local); the Notes text form when
// the style gives nothing; a failure of that conversion goes to *failed.
std::string TimeText(const plat::TIMEDATE& td, std::uint16_t style, STATUS* failed) {
  char text[96] = {};
  std::uint16_t length = 0;
  // The style conversion is tried first; the Notes text form below is the way out for a time it
  // cannot express.
  if (FormatIsoDateTime(&td, text, &length, style)) return std::string(text, length);
  char fallback[81] = {};
  std::size_t n = 0;
  // The status is stored only on failure, so a later successful conversion does not wipe out an
  // earlier error. The caller still gets a line, with an empty value.
  if (STATUS s = plat::TimeToText(td, std::span<char>(fallback, 80), &n)) {
    *failed = s;
    return {};
  }
  return std::string(fallback, std::min<std::size_t>(n, 80));
}

std::string UnidText(nsf::NOTEHANDLE note) {
  char text[kUnidTextSize] = {};
  FormatNoteUnidText(note, std::span<char, kUnidTextSize>(text));
  return text;
}

// The creation time comes from the "$Created" item or, when that is missing, from the time held in
// the note's universal id, so DTSTART and DTSTAMP have a value to fall back on.
plat::TIMEDATE CreationTime(nsf::NOTEHANDLE note) {
  plat::TIMEDATE td{};
  if (nsf::ItemGetTime(note, "$Created", &td)) return td;
  plat::UNIVERSALNOTEID unid{};
  nsf::NoteUnidGet(note, &unid);
  return unid.Note;
}

// The rendering of the item's body as the value of `property`. Without a stream the text must fit the
// room left; false when it did not (the value is then left short or empty).
bool Render(NuvexRTItem* item, Output& out, char* buffer, std::uint32_t size, const char* type,
            const std::string& options, const std::string& property) {
  // The property name goes straight into the text, not through Line, because the renderer writes
  // the value right behind it. That value is not folded here.
  out.text += property;
  NuvexRTChunk* chunk = item->default_chunk;
  // An item without a chunk still yields the property, with an empty value, and counts as fitted.
  if (!chunk) {
    out.text += out.line_end;
    return true;
  }
  bool fitted = true;
  char part_name[256] = {};
  if (out.stream) {
    // The renderer writes to the stream itself, so the property name and all lines before it must
    // be out first.
    out.Flush();
    std::uint32_t room = kScratchSize - 1;
    chunk->GenerateHTMLToMime(0, 0, type, options.c_str(), 0, nullptr, &room, 0, part_name, out.stream, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  } else {
    // The limit is the whole target, not what is left of it: the caller's buffer, or the session's
    // scratch area when there is none.
    const std::size_t limit = buffer ? size : kScratchSize;
    if (out.text.size() + 1 < limit) {
      // With a buffer of 1000 bytes and 400 already composed, the area has 600 bytes and the
      // renderer is told 599, which leaves a zero for the terminator.
      std::vector<char> area(limit - out.text.size(), '\0');
      std::uint32_t room = static_cast<std::uint32_t>(area.size() - 1);
      chunk->GenerateHTMLToMime(0, 0, type, options.c_str(), 0, area.data(), &room, 0, part_name, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
      if (chunk->last_notes_status == kRenderStatusNoRoom) fitted = false;
      // The length is taken from the terminator within the area, not from the room value the
      // renderer was handed, so a rendering that ran out of room still contributes what it wrote.
      out.text.append(area.data(), strnlen(area.data(), area.size()));
    } else {
      fitted = false;
    }
  }
  if (item->session) item->session->CleanupXMLProperties(nullptr);
  out.text += out.line_end;
  return fitted;
}

// Writes an ATTENDEE property for each person in the four role items. The property is split into
// physical lines by hand at its natural joints, and a continuation starts with a blank as folding
// requires; Line folds further where a piece is still too long.
void Attendees(NuvexRTItem* item, nsf::NOTEHANDLE note, Output& out) {
  struct Role {
    const char* item;
    const char* prefix;
    // Takes just the first entry of the item, since a meeting has one chair.
    bool one;
  };
  static const Role kRoles[] = {
      {"Chair", "ATTENDEE;ROLE=CHAIR;CN=", true},
      {"RequiredAttendees", "ATTENDEE;ROLE=REQ-PARTICIPANT;CN=", false},
      {"OptionalAttendees", "ATTENDEE;ROLE=OPT-PARTICIPANT;CN=", false},
      {"FYIAttendees", "ATTENDEE;ROLE=NON-PARTICIPANT;CN=", false},
  };
  for (const Role& role : kRoles) {
    const std::uint16_t count = nsf::ItemGetTextListCount(note, role.item);
    for (std::uint16_t i = 0; i < count && (!role.one || i == 0); ++i) {
      std::string stored;
      // An entry that cannot be read, or whose abbreviated name is empty, is left out without
      // ending the list.
      if (nsf::ItemGetTextListEntry(note, role.item, i, &stored, 255) != NOERROR) continue;
      std::string a = plat::AbbreviateName(stored);
      // The cut is made while the text is still LMBCS and by its character measure, so conversion
      // to UTF-8 does not meet half a character.
      if (a.size() > 255) a.resize(plat::charset::MeasureLmbcsText(a, 255));
      if (a.empty()) continue;
      const std::string a_utf8 = WithoutQuotes(plat::charset::LmbcsToUtf8(a));
      std::vector<std::string> lines{role.prefix};
      // The 9 stands for the two quotes and ":mailto" around the name. The chair prefix has 23
      // bytes, so a name of up to 42 bytes stays on the first line and one of 43 moves to a
      // continuation.
      if (a_utf8.size() + lines.back().size() + 9 > 74) lines.emplace_back(" ");
      lines.back() += "\"" + a_utf8 + "\":mailto";
      // The address is not known yet, so the length of the name serves as an estimate of it. If
      // the sum passes 74, the colon and address start a new continuation line.
      if (lines.back().size() + a_utf8.size() > 74) lines.emplace_back(" :");
      else lines.back() += ":";
      char address[132] = {};
      // The lookup gets the full stored name, not the abbreviated one, and does not ask for group
      // expansion.
      const std::uint16_t s = ExpandAddressEntry(item->session, nullptr, "$Users", stored.c_str(), nullptr, address,
                                                 sizeof address, 0, 1, 0, 0, nullptr, nullptr, 0, nullptr, nullptr);
      // Any status other than 0, including no room and not found, puts the abbreviated name in
      // place of the address. The value stands outside the quotes, so control characters have to
      // go here too.
      lines.back() += WithoutControls(s == 0 ? std::string(address) : plat::charset::LmbcsToUtf8(a));
      for (const std::string& line : lines) out.Line(line);
    }
  }
}

}  // namespace

// Turns a text into an iCalendar text value by writing a backslash before the characters that have
// a meaning there. It must be applied once per value: a second pass would double the backslashes.
std::string IcsEscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      // CR LF counts as one break, and so does a lone CR. The four characters a, comma, CR, LF
      // become a, backslash, comma, backslash, n.
      case '\r':
        out += "\\n";
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        break;
      case '\n':
      case '\0': out += "\\n"; break;  // a NUL is the line break of a stored text
      default:
        // No other control character may stand in a text value; a tab may.
        if (c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)) out += c;
    }
  }
  return out;
}

// Splits a logical line into physical ones and ends the last one too, so callers must not add a
// line end. Unfolding removes the line end and one blank, which restores the text exactly.
std::string IcsFoldLine(std::string_view line, std::string_view line_end) {
  std::string out;
  std::size_t limit = kFoldOctets;
  // A line of exactly 75 octets stays whole. One of 80 plain characters becomes 75, then a blank
  // with the other 5.
  while (line.size() > limit) {
    // Since the line is longer than the limit, the byte at the cut exists and is the first one of
    // the next piece. If it continues a character, the cut moves back to that character's lead
    // byte; stopping at 1 guarantees progress.
    std::size_t cut = limit;
    // Never inside a UTF-8 character: back up over continuation bytes.
    while (cut > 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    out.append(line.substr(0, cut));
    out.append(line_end);
    out += ' ';
    line.remove_prefix(cut);
    // Continuation lines carry a leading blank that counts towards the 75 octets, so they take one
    // octet less.
    limit = kFoldOctets - 1;
  }
  out.append(line);
  out.append(line_end);
  return out;
}

// The comparison ignores case. The result selects the component and the default summary in
// ExportICalendar, and a form not listed here gets kIcsOther.
std::uint16_t IcsKindForForm(std::string_view form) {
  if (plat::EqualsNoCase(form, "Appointment") || plat::EqualsNoCase(form, "Notice")) return kIcsEvent;
  if (plat::EqualsNoCase(form, "Task") || plat::EqualsNoCase(form, "TaskNotice")) return kIcsTask;
  if (plat::EqualsNoCase(form, "JournalEntry")) return kIcsJournal;
  return kIcsOther;
}

// Parses the stored zone settings into the two ready-made rule bodies that ExportICalendar writes.
// Answers null when the text has no zone name or no memory is left; otherwise the caller owns the
// zone and releases it with FreeIcsTimeZones.
timezone_ics_info* BuildIcsTimeZoneFromText(LSXLsiSession* session, std::string_view zone_text) {
  zone_text = zone_text.substr(0, kZoneTextMax);
  std::string name;
  if (!ZoneName(zone_text, &name)) return nullptr;
  // The settings as a property string: Z="5" DO="1" DL="3 2 1 11 1 1" ...
  std::string props;
  // The text Z=5$DO=1$ZN=Eastern becomes Z="5" DO="1" ZN="Eastern": "=" opens a quoted value and
  // "$" closes it. Quotes already in the text are dropped, as they would end a value too early,
  // and the last value is closed after the loop.
  for (char c : zone_text.substr(0, 254)) {
    if (c == '=') props += "=\"";
    else if (c == '$') props += "\" ";
    else if (c != '"') props += c;
  }
  props += '"';
  char value[kPropertyValueCap + 1] = {};
  int numbers[6] = {};
  // The six numbers are month, week and weekday of the start of daylight time, then the same for
  // its end. Parsing stops at the first piece that is no number, and the rest stay 0.
  if (GetPropertyValue(props.c_str(), "DL=", value)) {
    const char* p = value;
    for (int i = 0; i < 6 && *p; ++i) {
      char* end = nullptr;
      const long v = std::strtol(p, &end, 10);
      if (end == p) break;
      // Clamping keeps the numbers short enough for the fixed line buffer in ZoneBody.
      numbers[i] = ClampInt(v, -99, 99);
      p = end;
    }
  }
  int offset = 0;
  // The stored value counts hours west of Greenwich, the opposite sign of iCalendar: Z=5 gives -5,
  // written "-0500". The value is limited to 13 either way before daylight time adds an hour.
  if (GetPropertyValue(props.c_str(), "Z=", value)) offset = -ClampInt(std::strtol(value, nullptr, 10), -13, 13);
  const bool observed = GetPropertyValue(props.c_str(), "DO=", value) && value[0] == '1';
  // Keeps the month within the day table of DayIn1950. Missing or bad months fall back to November
  // for the return to standard time and to March for the start of daylight time.
  const auto month_or = [](int m, int fallback) { return m >= 1 && m <= 12 ? m : fallback; };

  auto* zone = static_cast<timezone_ics_info*>(PoolAllocatePointer(session, __LINE__, "icalendar",
                                                                  sizeof(timezone_ics_info), 1));
  if (!zone) return nullptr;
  std::snprintf(zone->tzid, sizeof zone->tzid, "%s", name.c_str());
  // A zone without daylight saving has one fixed offset and no yearly rule.
  const std::string standard = observed ? ZoneBody(month_or(numbers[3], 11), numbers[4], numbers[5], true, offset + 1,
                                                   offset)
                                        : ZoneBody(month_or(numbers[3], 11), numbers[4], numbers[5], false, offset,
                                                   offset);
  // With Z=5 and daylight saving observed, the standard body goes from -0400 to -0500. Without it
  // both offsets are -0500.
  std::snprintf(zone->standard, sizeof zone->standard, "%s", standard.c_str());
  if (observed) {
    // The mirror image of the standard body: for Z=5 it goes from -0500 to -0400.
    const std::string daylight =
        ZoneBody(month_or(numbers[0], 3), numbers[1], numbers[2], true, offset, offset + 1);
    std::snprintf(zone->daylight, sizeof zone->daylight, "%s", daylight.c_str());
  }
  return zone;
}

timezone_ics_info* BuildIcsTimeZone(LSXLsiSession* session, nsf::DBHANDLE, nsf::NOTEHANDLE note) {
  return BuildIcsTimeZoneFromText(session, ZoneText(note));
}

// Finds the caller's zone whose id equals the note's zone name. The result points into the list
// and stays owned by it; null means that the note has no zone name or the list lacks it.
timezone_ics_info* FindIcsTimeZone(nsf::NOTEHANDLE note, timezone_ics_info* list) {
  if (!list) return nullptr;
  std::string name;
  if (!ZoneName(ZoneText(note), &name)) return nullptr;
  for (timezone_ics_info* z = list; z; z = z->next)
    if (name == z->tzid) return z;
  return nullptr;
}

void FreeIcsTimeZones(LSXLsiSession* session, timezone_ics_info* list) {
  while (list) {
    // The link is read before the node is freed, because the node cannot be touched afterwards.
    timezone_ics_info* next = list->next;
    PoolFree(session, __LINE__, "icalendar", list);
    list = next;
  }
}

// Writes the note's file attachments as inline base64 ATTACH properties. It writes directly to the
// stream, so the caller must have flushed its composed text.
STATUS WriteIcsFileAttachments(LSXLsiSession* session, nsf::NOTEHANDLE note, std::FILE* stream) {
  if (!stream) return NOERROR;
  nsf::ItemRef ref;
  STATUS status = NOERROR;
  // The search goes on from the id of the item just found, so several items of the same name are
  // all visited, even after one was skipped.
  for (STATUS s = nsf::ItemFind(note, "$FILE", &ref); s == NOERROR; s = nsf::ItemFindNext(note, ref.id, "$FILE", &ref)) {
    std::span<const std::uint8_t> value;
    // The value starts with a two-byte type word, which is skipped below; a shorter value cannot
    // hold a file object.
    if (nsf::ItemValue(note, ref.id, &value) != NOERROR || value.size() < 2) continue;
    nsf::FileObject object;
    std::string_view stored_name;
    if (!nsf::FileObjectRead(value.subspan(2), &object, &stored_name)) continue;
    // The name is copied out of the item's value and kept in its stored character set, since the
    // encoder is given it to find the attachment. Only the X-FILENAME text is converted to UTF-8.
    const std::string name(stored_name.substr(0, 2047));
    const std::string line =
        "ATTACH;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=\"" + WithoutQuotes(plat::charset::LmbcsToUtf8(name)) + "\":";
    const std::string folded = IcsFoldLine(line, "\n");
    std::fwrite(folded.data(), 1, folded.size(), stream);
    std::uint32_t count = 0;
    // A failure does not stop the loop: the remaining attachments are still written, and the last
    // failure is the one returned.
    if (STATUS s2 = EncodeAttachmentBase64(session, note, {}, name, nullptr, stream, 2, &count)) status = s2;
  }
  return status;
}

namespace {

// The 12 by 14 pixel link icons.
constexpr const char* kDocLinkGif =
    "R0lGODlhDAAOAIEAAP///wAAAAAAoAAAACH5BAEAAAAALAAAAAAMAA4AAAg6AAEEGEhwIICDAhEiNHgwgMKGCSMqLCjxYUKHAjJqFHDR4sKE"
    "GzV29NgxZMaRHh1iNInSosqCMAMEBAA7";
constexpr const char* kTextLinkGif =
    "R0lGODlhDAAOAIEAAP///wAAAAAAoKAAACH5BAEAAAAALAAAAAAMAA4AAAg9AAEEGEhwIICDAhEiNHgwgMKGCSMqLCjxYUKHAjJqFHDR4sKE"
    "GzV29NgxZMaRHh06HMCy5QCUFlUWnBkgIAA7";
constexpr const char* kViewLinkGif =
    "R0lGODlhDAAOAIEAAP///wAAAMjIyAAAACH5BAEAAAAALAAAAAAMAA4AAAg2AAEIHEhQYICDCBMiFMCwocODDiMKUEhxIcMAEiFezIhxY0SN"
    "Ezk27PiQJMmRJjlWTFiwJYCAADs=";
constexpr const char* kDbLinkGif =
    "R0lGODlhDAAOAIEAAP///wAAAMjIyAAAACH5BAEAAAAALAAAAAAMAA4AAAg7AAEIDECwoMCDAQQoXBgA4cKHAhoCIAgxosSEBQtGHFhR4cWO"
    "GyeC/NiRZEWTEFE+lDjxIEKXEzOyDAgAOw==";

constexpr std::uint16_t kSigImageHeader = 125;
constexpr std::uint16_t kSigImageByteForm = 82;
// Sizes of the fixed parts that TextsAfter skips to reach a record's texts: this one for a link by
// index, the next for a link held in the record, the third for a hotspot begin.
constexpr std::uint32_t kLinkIndexFixed = 18;
constexpr std::uint32_t kLinkHeldFixed = 56;
constexpr std::uint32_t kHotspotFixed = 12;

constexpr std::uint16_t kSigLinkText = 0xFFCA;  // alternate text: text length at 4, type word at 6, text at 12
constexpr std::uint32_t kLinkTextFixed = 12;

bool IsResourceRecord(std::uint16_t sig) { return sig == 0xFFF6 || sig == 0xFF71 || sig == 0xFF78 || sig == 0xFF5A; }
// Bounds the look ahead from a graphic: records from such a signature on no longer count as
// belonging to it.
bool EndsGraphicScan(std::uint16_t sig) { return sig == 222 || sig == 0xFF85 || sig == 0xFFE4; }

// A missing record or one without data gives an empty span, so the readers below need no null
// checks.
std::span<const std::uint8_t> RecordBytes(const cdrecord_info* r) {
  return r && r->data ? std::span<const std::uint8_t>(r->data, r->record_length) : std::span<const std::uint8_t>();
}
std::uint16_t Word(std::span<const std::uint8_t> b, std::size_t at) {
  // A word that reaches past the end reads as 0, so short records fail the tests for nonzero types
  // and lengths instead of being read beyond their data.
  return at + 2 <= b.size() ? plat::LoadU16(b.data() + at) : 0;
}

// The NUL-separated texts that follow a record's fixed part.
std::vector<std::string> TextsAfter(std::span<const std::uint8_t> b, std::size_t fixed) {
  // Empty texts keep their place, because callers pick texts by position: "a", NUL, NUL, "c" gives
  // "a", "" and "c". A closing NUL adds no extra entry.
  std::vector<std::string> texts;
  if (b.size() <= fixed) return texts;
  std::string_view rest(reinterpret_cast<const char*>(b.data()) + fixed, b.size() - fixed);
  while (!rest.empty()) {
    const std::size_t nul = rest.find('\0');
    texts.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return texts;
}

bool IsZero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// The icon of a 40-byte note link (replica id, view UNID, note UNID).
const char* LinkIcon(const std::uint8_t* link, bool anchor, const char** name) {
  // The order of the tests decides: a document link may carry a view id as well, so the note id at
  // 24 is tested first, then the view id at 8. With both zero, the link names a database.
  if (!IsZero(link + 24, 16)) {
    *name = anchor ? "textlink.gif" : "doclink.gif";
    return anchor ? kTextLinkGif : kDocLinkGif;
  }
  if (!IsZero(link + 8, 16)) {
    *name = "viewlink.gif";
    return kViewLinkGif;
  }
  *name = "dblink.gif";
  return kDbLinkGif;
}

void WriteAttachLine(std::FILE* stream, const std::string& file_name) {
  const std::string line = IcsFoldLine(
      "ATTACH;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=\"" + WithoutQuotes(file_name) + "\":", "\n");
  std::fwrite(line.data(), 1, line.size(), stream);
}

// An icon's base64 text in lines of 72, each after a blank and ended by LF.
void WriteIconText(std::FILE* stream, std::string_view base64) {
  // The blank and 72 characters make 73 octets, under the folding limit, so these lines need no
  // IcsFoldLine. A text of 150 characters gives lines of 72, 72 and 6.
  for (std::size_t at = 0; at < base64.size(); at += 72) {
    const std::string line = " " + std::string(base64.substr(at, 72)) + "\n";
    std::fwrite(line.data(), 1, line.size(), stream);
  }
}

}  // namespace

// Walks the records of the item's body and writes its pictures, the icons of attachment hotspots
// when links is set, and the icons of Notes links as ATTACH properties. The caller must flush its
// composed text first.
STATUS WriteIcsBodyAttachments(NuvexRTItem* item, std::FILE* stream, int links) {
  if (!item || !stream || !item->state || !item->session) return NOERROR;
  LSXLsiSession* session = item->session;
  rtbody_info* body = item->state->loaded_body;
  rtbody_info* loaded_here = nullptr;
  // An already loaded body is used as it is and left in place. One loaded here is entered in the
  // item's state for the duration of the walk and freed at the end, so a return added inside the
  // loop would leave it loaded.
  if (!body) {
    STATUS load = NOERROR;
    body = loaded_here = LoadItemRecords(item, 1, nullptr, 0, nullptr, &load);
    if (!body) return NOERROR;
    item->state->loaded_body = body;
  }
  const std::string item_name = item->FieldName ? item->FieldName : "Body";
  // True between the begin of an attachment hotspot and the next hotspot end; a graphic in that
  // stretch is the attachment's icon, not a picture of the text.
  bool in_stretch = false;
  std::string display_name;
  // Names of the link icons already written, so that a body with many links of one type carries
  // that icon once.
  std::set<std::string> icons_written;
  for (cdrecord_info* r = NextRecordNode(body, nullptr); r; r = NextRecordNode(body, r)) {
    const std::uint16_t sig = r->signature;
    const std::span<const std::uint8_t> b = RecordBytes(r);
    if (IsHotspotBegin(sig)) {
      const std::uint16_t type = Word(b, 4);
      if ((type == 4 || type == 10) && Word(b, 10) > 0) {
        const std::vector<std::string> texts = TextsAfter(b, kHotspotFixed);
        if (!texts.empty()) {
          in_stretch = true;
          // The second text is the display name when there is one; otherwise the first text of the
          // record serves.
          display_name = plat::charset::LmbcsToUtf8(texts.size() > 1 && !texts[1].empty() ? texts[1] : texts[0]);
        }
      }
      continue;
    }
    if (sig == SIG_CD_HOTSPOTEND) {
      in_stretch = false;
      continue;
    }
    // The extra data gives the position from which the file name is made, so a graphic without it
    // is passed over. Inside an attachment hotspot a graphic counts only when links are wanted.
    if (sig == SIG_CD_GRAPHIC && r->extra && (!in_stretch || links)) {
      const cdrecord_info* header = nullptr;
      bool link_hotspot = false;
      bool link_icon = false;  // a link text record of type 12, 13 or 14 naming a Notes link
      bool link_text_seen = false;
      // Looks ahead without moving r: the records after the graphic tell its image header and
      // whether the picture merely stands for a Notes link.
      for (const cdrecord_info* n = r->next; n && !EndsGraphicScan(n->signature); n = n->next) {
        if (n->signature == kSigImageHeader && !header) header = n;
        if (n->signature == kSigLinkText && !link_text_seen) {
          link_text_seen = true;
          const std::span<const std::uint8_t> nb = RecordBytes(n);
          const std::uint16_t type = Word(nb, 6);
          if (nb.size() > kLinkTextFixed && type >= 12 && type <= 14) {
            // The length stated in the record is cut to the bytes really there, so the text view
            // cannot run past its end.
            const std::size_t length = std::min<std::size_t>(Word(nb, 4), nb.size() - kLinkTextFixed);
            const std::string_view text(reinterpret_cast<const char*>(nb.data()) + kLinkTextFixed, length);
            link_icon = text.starts_with("Notes doclink") || text.starts_with("Notes viewlink") ||
                        text.starts_with("Notes dblink");
          }
        }
        if (IsResourceRecord(n->signature)) {
          const std::span<const std::uint8_t> nb = RecordBytes(n);
          if (Word(nb, 8) == 19 && Word(nb, 10) == 3) link_hotspot = true;
        }
      }
      // A plain picture needs an image header to be encoded; an attachment icon does not, because
      // it is drawn anew below.
      if (!header && !in_stretch) continue;
      if (header && header->next && header->next->signature == kSigImageByteForm && !link_hotspot &&
          Word(RecordBytes(header->next), 2) == 0)
        continue;
      // Pictures that stand for Notes links are dropped here, as are plain ones without data. The
      // header cannot be null in the size test, since the check above let only attachment icons
      // through without one.
      if (link_hotspot || (!in_stretch && ImageDataSize(header) == 0) || link_icon) continue;
      const auto* position = static_cast<const cdposition_extra_info*>(r->extra);
      // Without a header the type is taken as 1, which gives "gif", the format of the drawn
      // attachment icon.
      const std::uint16_t image_type = header ? Word(RecordBytes(header), 6) : 1;
      const char* extension = image_type == 1 ? "gif" : image_type == 3 ? "png" : "jpg";
      char name[300];
      // The position makes the name distinct within the body: item index 3 and offset 31 in "Body"
      // give "Body_3_1f.gif", the offset being hexadecimal.
      std::snprintf(name, sizeof name, "%s_%d_%x.%s", item_name.c_str(), position->item_index, position->offset,
                    extension);
      if (in_stretch) {
        // The attachment's icon with its display name as caption.
        const std::size_t dot = display_name.rfind('.');
        // The icon is chosen by the extension of the display name, so a name without a dot gets
        // none.
        if (dot == std::string::npos) continue;
        std::string font = plat::IniGetString("QuorvelIconFont").value_or("");
        if (font.size() > 63) font.resize(63);
        if (font.empty()) font = "Arial";
        long points = plat::IniGetNumber("QuorvelIconPtSize");
        // An unset or zero size means 12 points; other values are held between 8 and 72, so 4
        // becomes 8.
        points = points == 0 ? 12 : std::clamp<long>(points, 8, 72);
        auto* icon = static_cast<std::uint8_t*>(PoolAllocatePointer(session, __LINE__, "icalendar", kScratchSize, 0));
        if (!icon) continue;
        // Goes in as the room of the buffer and comes back as the size of the GIF, which is why it
        // is checked again before encoding.
        std::uint32_t size = kScratchSize;
        const std::string ext = display_name.substr(dot + 1);
        if (AnnotateGifToBuffer(nullptr, display_name.c_str(), icon, &size, 1, static_cast<std::uint32_t>(points),
                                ext.c_str(), nullptr, font.c_str(), nullptr, nullptr) == 0 &&
            size > 0 && size <= kScratchSize) {
          // The property line is written only after the icon was drawn, so a failure leaves no
          // ATTACH without a value.
          WriteAttachLine(stream, name);
          std::fputs(" ", stream);
          std::uint32_t count = 0;
          EncodeBufferBase64(session, {}, std::span<const std::uint8_t>(icon, size), stream, 2, 1, &count);
        }
        PoolFree(session, __LINE__, "icalendar", icon);
      } else {
        WriteAttachLine(stream, name);
        // The header line has already ended, so the data must begin with a blank to count as its
        // continuation.
        std::fputs(" ", stream);
        std::uint32_t count = 0;
        EncodeImageBase64(session, {}, header, stream, 2, 1, nullptr, &count);
      }
      continue;
    }
    // Link icons, each once per call.
    std::uint8_t link[40] = {};
    bool have_link = false;
    bool anchor = false;
    if (sig == SIG_CD_LINK && b.size() >= 6) {
      // This record holds just an index; the 40 bytes of the link are fetched through the note. If
      // that fails, no icon is written.
      have_link = ResolveLinksReference(item->note_handle, link, Word(b, 4), 1, 1) == NOERROR;
      const std::vector<std::string> texts = TextsAfter(b, kLinkIndexFixed);
      // A nonempty third text names an anchor, which selects the text link icon instead of the
      // document one.
      anchor = texts.size() > 2 && !texts[2].empty();
    } else if (sig == SIG_CD_LINKEXPORT && b.size() >= 4 + 40) {
      std::memcpy(link, b.data() + 4, 40);
      have_link = true;
      const std::vector<std::string> texts = TextsAfter(b, kLinkHeldFixed);
      anchor = texts.size() > 2 && !texts[2].empty();
    } else if (IsResourceRecord(sig) && Word(b, 8) == 2) {
      // A single nonzero byte in the note id part is enough for LinkIcon to choose the document
      // icon; the link is not used for anything else.
      link[24] = 1;  // a note-link resource: a document link
      have_link = true;
    }
    if (!have_link) continue;
    const char* icon_name = nullptr;
    const char* icon = LinkIcon(link, anchor, &icon_name);
    // The insertion fails for a name already in the set, which skips repeated icons.
    if (!icons_written.insert(icon_name).second) continue;
    WriteAttachLine(stream, icon_name);
    WriteIconText(stream, icon);
  }
  if (loaded_here) {
    item->FreeLoadedBody();
  }
  return NOERROR;
}

// Composes one note as a calendar component and hands it to the stream, the caller's buffer or the
// session's scratch area. Several notes form one calendar through first_call and last_call, which
// frame the components with the header and the closing line.
std::uint16_t ExportICalendar(NuvexRTItem* item, char* buffer, std::uint32_t size, std::FILE* stream,
                              std::uint16_t kind, const char* options, int* first_call, int images,
                              timezone_ics_info* zones, int last_call) {
  if (!item || !item->note_handle) return kAddressNoRoom;
  LSXLsiSession* session = item->session;
  const nsf::NOTEHANDLE note = item->note_handle;
  // A stream takes precedence: when both are given, the buffer is not written.
  const bool buffer_mode = !stream && buffer;
  Output out;
  out.line_end = buffer_mode ? "\r\n" : "\n";
  out.stream = stream;
  std::uint16_t status = 0;
  STATUS failed = NOERROR;

  // 1. Options and the zone.
  char yes_no[16] = {};
  const int links = options ? GetPropertyYesNo(options, "AttachmentLinks=", yes_no, 0) : 0;
  timezone_ics_info* built = nullptr;
  timezone_ics_info* zone = nullptr;
  // A zone from the caller's list is borrowed, while one built here is freed before returning. If
  // neither way gives a zone, start and end are written in universal time.
  if (zones) zone = FindIcsTimeZone(note, zones);
  else zone = built = BuildIcsTimeZone(session, 0, note);

  // 2. The calendar header.
  if (first_call && *first_call) {
    *first_call = 0;
    // The flag was cleared just before, so the next call with the same variable adds its component
    // without a second header.
    out.Line("BEGIN:VCALENDAR");
    out.Line("X-LOTUS-CHARSET:UTF-8");
    out.Line("VERSION:2.0");
    char generator[64];
    std::snprintf(generator, sizeof generator, "Zalto Exports Version %4.2f", session ? session->version : 5.73);
    out.Line(std::string("PRODID:-//Nuvex Software Ltd.//") + generator + "//EN");
    out.Line(kind == kIcsEvent ? "METHOD:REQUEST" : "METHOD:PUBLISH");
  }
  // 3. The zone, once per calendar.
  if (zone && !zone->written) {
    out.Line("BEGIN:VTIMEZONE");
    out.Line(std::string("TZID:") + zone->tzid);
    if (zone->standard[0]) {
      out.Line("BEGIN:STANDARD");
      out.Body(zone->standard);
      out.Line("END:STANDARD");
    }
    if (zone->daylight[0]) {
      out.Line("BEGIN:DAYLIGHT");
      out.Body(zone->daylight);
      out.Line("END:DAYLIGHT");
    }
    out.Line("END:VTIMEZONE");
    // The mark sits on the zone itself, so further notes that find the same entry in the caller's
    // list do not repeat the definition.
    zone->written = 1;
  }
  // 4. The component.
  static const char* const kComponents[] = {nullptr, "VEVENT", "VTODO", "VJOURNAL"};
  // The comparison guards the table index. A kind without a component writes its properties with
  // no BEGIN and END around them.
  const char* component = kind <= kIcsJournal ? kComponents[kind] : nullptr;
  if (component) out.Line(std::string("BEGIN:") + component);
  // 5. Attachments.
  const bool file_mode = stream != nullptr;
  if (nsf::ItemIsPresent(note, "$FILE")) {
    out.Line("X-LOTUS-HASATTACH:TRUE");
    if (file_mode && images) {
      // Both attachment writers bypass the composed text, so the lines so far must reach the
      // stream first or the ATTACH properties would precede BEGIN.
      out.Flush();
      if (STATUS s = WriteIcsFileAttachments(session, note, stream)) status = static_cast<std::uint16_t>(s);
      WriteIcsBodyAttachments(item, stream, links);
    }
  } else if (file_mode) {
    out.Flush();
    WriteIcsBodyAttachments(item, stream, 0);
  }
  // 6-8. Times.
  const std::string tzid = zone ? zone->tzid : "";
  plat::TIMEDATE td{};
  if (nsf::ItemGetTime(note, "StartDateTime", &td)) {
    // With a zone the time is local and tied to its TZID; without one it is universal, so the
    // moment is the same either way.
    out.Line(zone ? "DTSTART;TZID=\"" + tzid + "\":" + TimeText(td, 6, &failed) : "DTSTART:" + TimeText(td, 5, &failed));
  } else {
    out.Line("DTSTART:" + TimeText(CreationTime(note), 5, &failed));
  }
  if (nsf::ItemGetTime(note, "EndDateTime", &td))
    out.Line(zone ? "DTEND;TZID=\"" + tzid + "\":" + TimeText(td, 6, &failed) : "DTEND:" + TimeText(td, 5, &failed));
  if (nsf::ItemIsPresent(note, "DueDateTime")) {
    // If the item is present but holds no readable time, its text form is written after the same
    // prefix, with line ends removed so that it cannot start lines of its own.
    const std::string prefix = zone ? "DUE;TZID=\"" + tzid + "\":" : "DUE:";
    if (nsf::ItemGetTime(note, "DueDateTime", &td)) out.Line(prefix + TimeText(td, 6, &failed));
    else out.Line(prefix + WithoutControls(NoteTextJoined(note, "DueDateTime", ";", 80)));
  }
  // 9. Summary.
  std::string summary = NoteText(note, "Topic", 131);
  // The topic comes first, then the subject, then a default title for the kind.
  if (summary.empty()) summary = NoteText(note, "Subject", 131);
  if (summary.empty()) {
    static const char* const kUntitled[] = {"Untitled", "Untitled Event", "Untitled Task", "Untitled Journal"};
    summary = kUntitled[kind <= kIcsJournal ? kind : 0];
  }
  // Quotes go first and IcsParamValue adds its own where needed, so "en-US" is written bare.
  const std::string language = WithoutQuotes(NoteText(note, "$FromPreferredLanguage", 31));
  if (!language.empty()) out.Line("SUMMARY;LANGUAGE=" + IcsParamValue(language) + ":" + IcsEscapeText(summary));
  else out.Line("SUMMARY:" + IcsEscapeText(summary));
  // 10-13.
  out.Line(NoteText(note, "BookFreeTime", 16).starts_with("1") ? "TRANSP:TRANSPARENT" : "TRANSP:OPAQUE");
  plat::TIMEDATE modified{};
  nsf::NoteHeaderGet(note, nsf::NOTE_HDR_MODIFIED, &modified);
  out.Line("LAST-MODIFIED:" + TimeText(modified, 5, &failed));
  plat::TIMEDATE stamp{};
  if (!nsf::ItemGetTime(note, "PostedDate", &stamp)) stamp = CreationTime(note);
  out.Line("DTSTAMP:" + TimeText(stamp, 5, &failed));
  // The number is cut to a whole one, since SEQUENCE takes an integer; a missing item gives 0.
  out.Line("SEQUENCE:" + std::to_string(static_cast<long>(nsf::ItemGetNumber(note, "SequenceNum", 0))));
  // 14. Attendees.
  Attendees(item, note, out);
  // 15-16.
  if (const std::uint16_t n = nsf::ItemGetTextListCount(note, "Categories")) {
    std::string categories;
    // Counts stored bytes and separating commas, not the escaped UTF-8 written out. With 250
    // counted, an entry of 5 makes 256 with its comma and ends the list, so entries are never cut
    // in the middle.
    std::size_t stored = 0;
    for (std::uint16_t i = 0; i < n; ++i) {
      std::string entry;
      if (nsf::ItemGetTextListEntry(note, "Categories", i, &entry) != NOERROR || entry.empty()) continue;
      if (stored + entry.size() + (categories.empty() ? 0 : 1) > 255) break;
      stored += entry.size() + (categories.empty() ? 0 : 1);
      // This comma separates values and stays bare, while a comma inside a category is escaped.
      if (!categories.empty()) categories += ',';
      categories += IcsEscapeText(plat::charset::LmbcsToUtf8(entry));
    }
    if (!categories.empty()) out.Line("CATEGORIES:" + categories);
  }
  out.Line(NoteText(note, "OrgConfidential", 16).empty() ? "CLASS:PUBLIC" : "CLASS:PRIVATE");
  // 17-18. The body as plain text and as HTML, both in UTF-8 as the rest of the calendar (a rendering
  // takes the renderer's default set, Latin-1, unless told).
  const std::string utf8 = " CharsetNum=" + std::to_string(plat::charset::kCharsetUtf8);
  // A description that does not fit the buffer makes the call answer "no room", as a text cut short does.
  bool fitted = Render(item, out, buffer, size, "Plain Text", "ICS=Yes" + utf8, "DESCRIPTION:");
  std::string html_options = options && *options ? std::string(options) + " ICS=YES" : "ICS=YES";
  html_options += utf8;
  if (!images) html_options += " ICSImages=NO";
  // Render stands first in the expression so that the HTML property is written even when the plain
  // text did not fit.
  fitted = Render(item, out, buffer, size, "HTML", html_options, "X-ALT-DESC;FMTTYPE=text/html:") && fitted;
  // 19-21.
  const std::string location = NoteText(note, "Location", 255);
  if (!location.empty()) out.Line("LOCATION:" + IcsEscapeText(location));
  const std::string unid = UnidText(note);
  // A text value: a "," ";" or backslash of the identifier is escaped, as in the other text lines.
  std::string uid = IcsEscapeText(NoteText(note, "$ICAL_UID", 255));
  if (uid.empty()) {
    // Derived from the note's own id, so exporting the same note again gives the same UID.
    out.Line("UID:" + unid + "-Lotus_Notes_Generated");
  } else if (uid.size() > 70) {
    // The identifier is split by hand: "UID:" and 68 bytes make 72 octets, and an identifier of
    // 100 bytes leaves 32 for the next line. The cut backs up like the one in IcsFoldLine to keep
    // characters whole.
    std::size_t cut = 68;
    while (cut > 1 && (static_cast<unsigned char>(uid[cut]) & 0xC0) == 0x80) --cut;
    out.text += "UID:" + uid.substr(0, cut) + out.line_end;
    // The blank marks the continuation, and Line folds the remainder again if it is still too
    // long.
    out.Line(" " + uid.substr(cut));
  } else {
    out.Line("UID:" + uid);
  }
  out.Line("X-LOTUS-CHILD-UID:" + unid);
  // 22-23.
  if (component) out.Line(std::string("END:") + component);
  if (last_call) out.Line("END:VCALENDAR");
  // 24. Hand the text on.
  if (file_mode) {
    out.Flush();
    std::fflush(stream);
  } else {
    // Without a buffer the result is left in the session's scratch area; without a session as
    // well, nothing is handed over.
    char* target = buffer_mode ? buffer : (session ? session->scratch : nullptr);
    const std::size_t room = buffer_mode ? size : kScratchSize;
    if (target && room > 0) {
      std::size_t n = out.text.size();
      // With room for 100 bytes and a text of 150, the search starts at index 98, so at most 99
      // bytes and the terminator are kept. If no line end lies in that part, the result is an
      // empty text.
      if (n + 1 > room) {
        // Only whole lines: the text ends after the last line end that fits.
        n = room < 2 ? std::string::npos : out.text.rfind('\n', room - 2);
        n = n == std::string::npos ? 0 : n + 1;
        status = kAddressNoRoom;
      }
      std::memcpy(target, out.text.data(), n);
      target[n] = '\0';
      if (!buffer_mode && session) session->scratch_length = static_cast<std::uint16_t>(n);
    }
  }
  // Just the zone built here is freed; the caller's list stays intact for the next note.
  if (built) FreeIcsTimeZones(session, built);
  // The order sets the precedence: an attachment failure or a cut text wins over a description
  // that did not fit, and a failed time conversion is reported last.
  if (status == 0 && !fitted) status = kAddressNoRoom;
  if (status == 0 && failed) status = static_cast<std::uint16_t>(failed);
  return status;
}
