// Identifier texts, database lookup by replica id, character-set names and item value texts.
#include "session/identifiers.h"

#include <cJSON.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/core/bytes.h"
#include "platform/core/ini.h"
#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/time/time.h"
#include "session/lsxsessi.h"
#include "session/textlists.h"

// Both lookups walk this table from the top and stop at the first match, so row order decides
// wherever a number or name occurs twice. Number 256 gives "LMBCS10" because that row stands
// before "LMBCS", while both names give 256; 38 likewise gives "ISO88597" and not "IBMCP813".
// Within a row the first name is the one handed back for the number, and the others are only
// accepted as input. A row may fill all eight name slots, as 32 does, and then has no null after
// its last name.
const CharsetTable kCharsetTable[kCharsetRows] = {
    {171, {"UTF-8", "UTF8"}},
    {32, {"ISO-8859-1", "ISO88591", "latin1", "iso-ir-100", "ISO_8859-1", "l1", "IBM819", "ISOLatin1"}},
    {31, {"US-ASCII", "ASCII", "US", "iso-ir-6", "ISO646", "ISO646-US", "IBM367"}},
    {170, {"UTF-7", "UTF7"}},
    {3299, {"BASE64"}},
    {3303, {"EUC-KR", "ISO-2022-KR", "EUCK", "ISOKR", "KS_C_5601-1987", "KS_C_5601"}},
    {23, {"EUC"}},
    {25, {"TCA"}},
    {26, {"BIG5"}},
    {27, {"GBK", "GB", "GB2312", "GB18030"}},
    {28, {"NECESJIS"}},
    {33, {"ISO88592"}},
    {34, {"ISO88593"}},
    {35, {"ISO88594"}},
    {36, {"ISO88595"}},
    {37, {"ISO88596"}},
    {38, {"ISO88597"}},
    {38, {"IBMCP813"}},
    {39, {"ISO88598"}},
    {40, {"iso-8859-9", "ISO88599"}},
    {64, {"IBMCP37"}},
    {82, {"ANSI"}},
    {144, {"THAI"}},
    {160, {"UNICODE"}},
    {160, {"ISO10646"}},
    {256, {"LMBCS10"}},
    {257, {"LMBCS11"}},
    {258, {"LMBCS12"}},
    {256, {"LMBCS"}},
    {2816, {"T61"}},
    {2817, {"T50"}},
    {2832, {"ASN1"}},
    {3072, {"IBMCP856"}},
    {3275, {"EACC"}},
    {3276, {"ISO-2022-JP", "ISO2022JP"}},
    {3277, {"JIS"}},
    {3278, {"CCCII"}},
    {3299, {"BASE64"}},
    {3300, {"JIS2"}},
    {3301, {"EUCJ"}},
    {3302, {"EUCT"}},
    {3304, {"EUCC"}},
    {3305, {"IA5JIS"}},
    {3306, {"IBMCP921"}},
    {3307, {"IBMCP922"}},
    {3308, {"KOI8"}},
    {85, {"windows-1255"}},
    {3309, {"IBMCP720"}},
    {3310, {"IBMCP1258"}},
    {3311, {"ISO885910"}},
    {3312, {"JP1TEXT"}},
    {3313, {"VIQRI"}},
    {3314, {"VISCII"}},
    {3315, {"VISCII1"}},
    {3316, {"VISCII2"}},
    {3338, {"VISCII3"}},
    {3338, {"TCVN3"}},
    {3356, {"ISO88598i"}},
    {3357, {"ISO88598e"}},
    {3358, {"ISCII"}},
};

namespace {

constexpr char kZeroUnid[] = "00000000000000000000000000000000";


// Exactly `n` hexadecimal digits (either case) into 32-bit words, high word first.
bool ReadHexWords(std::string_view text, std::size_t n, std::uint32_t* words) {
  // The length must match exactly, which is what refuses short text: callers cut longer text with
  // substr first, and a short one stays short. `n` has to be a multiple of 8.
  if (text.size() != n) return false;
  for (std::size_t w = 0; w < n / 8; ++w) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      const char c = text[w * 8 + i];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return false;
      // Each digit moves the earlier ones up four bits, so "0000001F" becomes 1 and then 1 * 16 +
      // 15 = 31.
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    words[w] = value;
  }
  return true;
}

// Only the first 32 characters count; anything after them is ignored. The digits go through a
// local array, so `out` stays untouched when one of them is bad. The words are stored in the order
// FormatUnidText prints them, and the two must change together.
bool ReadUnidDigits(std::string_view text, plat::UNIVERSALNOTEID* out) {
  std::uint32_t w[4];
  if (!ReadHexWords(text.substr(0, 32), 32, w)) return false;
  out->File.Innards[1] = w[0];
  out->File.Innards[0] = w[1];
  out->Note.Innards[1] = w[2];
  out->Note.Innards[0] = w[3];
  return true;
}

// Appends within the room of the output (the NUL always fits); false once something was cut.
class BoundedText {
 public:
  explicit BoundedText(std::span<char> out) : out_(out) {
    if (!out_.empty()) out_[0] = '\0';
  }
  bool Append(std::string_view text) {
    if (out_.empty()) return false;
    // One byte is held back for the NUL: with 10 bytes and 4 used, at most 5 more characters are
    // copied. This cannot underflow, because used_ stays below the size of a non-empty output.
    const std::size_t room = out_.size() - 1 - used_;
    const std::size_t take = std::min(room, text.size());
    std::memcpy(out_.data() + used_, text.data(), take);
    used_ += take;
    out_[used_] = '\0';
    return take == text.size();
  }
  // Unlike the room inside Append, this counts the NUL's byte, as a callee that writes its own
  // terminator needs it. It is 0 only for an empty output.
  std::size_t room() const { return out_.empty() ? 0 : out_.size() - used_; }
  char* end() { return out_.data() + used_; }
  // Takes over text that was written directly at end(). `n` must be less than room(), or the NUL
  // lands outside the output.
  void Grow(std::size_t n) {
    used_ += n;
    out_[used_] = '\0';
  }

 private:
  std::span<char> out_;
  std::size_t used_ = 0;
};

std::string TimeText(const plat::TIMEDATE& td) {
  std::string text = plat::TimeToText(td);
  if (text.size() > 80) text.resize(80);
  return text;
}

// The text of one item value (type word removed) by its data type.
void AppendValue(std::uint16_t type, std::span<const std::uint8_t> v, const char* list_separator,
                 const char* unknown, BoundedText& out) {
  char number[64];
  switch (type) {
    case plat::nsf::TYPE_TEXT:
      out.Append(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
      return;
    case plat::nsf::TYPE_TEXT_LIST: {
      // The capacity is passed on as a 16-bit number, so a larger room is capped at 65535 rather
      // than wrapping to a small value.
      const std::size_t room = std::min<std::size_t>(out.room(), 65535);
      if (room == 0) return;
      const std::uint16_t n = TextListToString(v.data(), static_cast<std::uint32_t>(v.size()), out.end(),
                                               list_separator, static_cast<std::uint16_t>(room));
      // The list text was written past the used part without Append, so its length is measured
      // here and added; otherwise the next Append would overwrite it.
      if (n < room) out.Grow(std::strlen(out.end()));
      return;
    }
    case 1282: {
      if (v.size() < 14) return;
      // The length stored at byte 6 is limited to the bytes that really follow the 14-byte head,
      // so a wrong length cannot read past the value.
      const std::size_t n = std::min<std::size_t>(plat::LoadU16(v.data() + 6), v.size() - 14);
      out.Append(std::string_view(reinterpret_cast<const char*>(v.data() + 14), n));
      return;
    }
    case plat::nsf::TYPE_NUMBER:
      if (v.size() < 8) return;
      std::snprintf(number, sizeof number, "%g", std::bit_cast<double>(plat::LoadU64(v.data())));
      out.Append(number);
      return;
    case plat::nsf::TYPE_NUMBER_RANGE:
      if (v.size() < 12 || plat::LoadU16(v.data()) == 0) return;
      std::snprintf(number, sizeof number, "%g", std::bit_cast<double>(plat::LoadU64(v.data() + 4)));
      out.Append(number);
      return;
    case plat::nsf::TYPE_TIME: {
      if (v.size() < 8) return;
      plat::TIMEDATE td;
      std::memcpy(td.Innards, v.data(), 8);
      out.Append(TimeText(td));
      return;
    }
    case plat::nsf::TYPE_TIME_RANGE: {
      if (v.size() < 4) return;
      // The value starts with two 16-bit counts, then come all single times at 8 bytes each, then
      // all ranges at 16 bytes each. One time and one range make 4 + 8 + 16 = 28 bytes. Both loops
      // also check the remaining size, so counts larger than the data end the list early.
      const std::size_t times = plat::LoadU16(v.data()), ranges = plat::LoadU16(v.data() + 2);
      std::size_t at = 4;
      bool first = true;
      // Shared by both loops, so a separator also stands between the last single time and the
      // first range, but not before the first entry.
      auto separator = [&] {
        if (!first) out.Append(list_separator ? list_separator : "");
        first = false;
      };
      for (std::size_t i = 0; i < times && at + 8 <= v.size(); ++i, at += 8) {
        plat::TIMEDATE td;
        std::memcpy(td.Innards, v.data() + at, 8);
        separator();
        out.Append(TimeText(td));
      }
      for (std::size_t i = 0; i < ranges && at + 16 <= v.size(); ++i, at += 16) {
        plat::TIMEDATE a, b;
        std::memcpy(a.Innards, v.data() + at, 8);
        std::memcpy(b.Innards, v.data() + at + 8, 8);
        separator();
        out.Append(plat::TimeRangeToText(a, b));
      }
      return;
    }
    default:
      out.Append(unknown ? unknown : "");
      return;
  }
}

}  // namespace

char* FormatUnidText(const plat::UNIVERSALNOTEID* unid, std::span<char, kUnidTextSize> out) {
  if (!unid) {
    // The size includes the terminator, so the NUL is copied along with the 32 zeros.
    std::memcpy(out.data(), kZeroUnid, kUnidTextSize);
    return out.data();
  }
  // "%08X" four times, without a printf.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const std::uint32_t words[] = {unid->File.Innards[1], unid->File.Innards[0], unid->Note.Innards[1],
                                 unid->Note.Innards[0]};
  for (std::size_t w = 0; w < 4; ++w)
    for (std::size_t d = 0; d < 8; ++d) out[w * 8 + d] = kDigits[(words[w] >> (28 - 4 * d)) & 0xF];
  out[32] = '\0';
  return out.data();
}

// A zero handle and a failed lookup both give the text of 32 zeros, so a caller cannot tell them
// apart from an id that is really zero.
char* FormatNoteUnidText(plat::nsf::NOTEHANDLE note, std::span<char, kUnidTextSize> out) {
  plat::UNIVERSALNOTEID unid;
  if (note == 0 || plat::nsf::NoteUnidGet(note, &unid) != plat::NOERROR) return FormatUnidText(nullptr, out);
  return FormatUnidText(&unid, out);
}

char* FormatNoteIdUnidText(plat::nsf::DBHANDLE db, plat::nsf::NOTEID note_id, std::span<char, kUnidTextSize> out) {
  plat::UNIVERSALNOTEID unid;
  if (db == 0 || plat::nsf::NoteUnidFromId(db, note_id, &unid) != plat::NOERROR) return FormatUnidText(nullptr, out);
  return FormatUnidText(&unid, out);
}

int ParseReplicaIdText(plat::TIMEDATE* out, std::string_view text, int allow_empty, int allow_none) {
  if (!out) return 0;
  if (text.empty()) {
    if (!allow_empty) return 0;
    *out = plat::TIMEDATE{};
    return 1;
  }
  // Only the beginning is compared, so text after "*NONE*" does not matter. Without `allow_none`
  // such text goes on to the digit reader and is refused at the '*'.
  if (allow_none && plat::StartsWithNoCase(text, "*NONE*")) {
    *out = plat::TIMEDATE{};
    return 1;
  }
  std::uint32_t w[2];
  // Characters after the sixteenth are ignored, and fewer than sixteen are refused. `out` is
  // written only after all digits have been read.
  if (!ReadHexWords(text.substr(0, 16), 16, w)) return 0;
  out->Innards[1] = w[0];
  out->Innards[0] = w[1];
  return 1;
}

int ParseUnidText(plat::UNIVERSALNOTEID* out, std::string_view text, int allow_empty, int allow_none,
                  int allow_json) {
  if (!out) return 0;
  if (text.empty()) {
    if (!allow_empty) return 0;
    *out = plat::UNIVERSALNOTEID{};
    return 1;
  }
  if (allow_none && plat::StartsWithNoCase(text, "*NONE*")) {
    *out = plat::UNIVERSALNOTEID{};
    return 1;
  }
  if (allow_json && text.front() == '{') {
    // The view need not end in a NUL, so the length is passed to the parser. The tree owns the
    // member's string and must live until the digits have been read; the unique_ptr frees it on
    // every return. Text that does not parse is refused even with `allow_empty`.
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> tree(cJSON_ParseWithLength(text.data(), text.size()), cJSON_Delete);
    if (!tree) return 0;
    const cJSON* member = cJSON_GetObjectItem(tree.get(), "@unid");  // matched without case
    if (cJSON_IsString(member) && member->valuestring && *member->valuestring) {
      return ReadUnidDigits(member->valuestring, out) ? 1 : 0;
    }
    // A missing, non-string or empty "@unid" is treated like empty text: a zero id if
    // `allow_empty` is set, else a refusal. An "@unid" with bad digits has already been refused
    // above.
    if (!allow_empty) return 0;
    *out = plat::UNIVERSALNOTEID{};
    return 1;
  }
  return ReadUnidDigits(text, out) ? 1 : 0;
}

plat::STATUS FindDatabasePathByReplicaId(LSXLsiSession* session, const plat::TIMEDATE* replica_id,
                                         std::span<char, 256> out) {
  if (!session || !replica_id) return plat::ERR_BAD_ARGUMENT_SYS;
  // A side effect for the session: whatever message_buffer held is replaced by the data directory,
  // whether or not the database is found.
  std::snprintf(session->message_buffer, sizeof session->message_buffer, "%s", plat::IniDataDirectory().c_str());
  std::string path;
  plat::STATUS status = plat::nsf::DbLocateByReplicaId(*replica_id, &path);
  // 255 characters and the NUL fill the 256-byte output exactly. A longer path is turned into a
  // failure instead of being cut, so it also gets the substitute name below.
  if (status == plat::NOERROR && path.size() > 255) status = plat::PC_OUTPUT_LIMIT;
  if (status != plat::NOERROR) {
    std::snprintf(out.data(), out.size(), "__%08X%08X.nsf", replica_id->Innards[1], replica_id->Innards[0]);
    return status;
  }
  std::memcpy(out.data(), path.c_str(), path.size() + 1);
  return plat::NOERROR;
}

std::int16_t CharsetIdFromName(const char* name, std::int16_t default_id) {
  if (!name || !*name) return default_id;
  const std::string_view wanted(name);
  for (int row = 0; row < kCharsetRows && row < kCharsetRowLimit; ++row) {
    const CharsetTable& entry = kCharsetTable[row];
    if (!entry.names[0]) break;
    for (const char* candidate : entry.names) {
      if (!candidate) break;
      // The whole name has to match, apart from case; parts of a name count only in the code page
      // search below the table.
      if (plat::EqualsNoCase(wanted, candidate)) return entry.number;
    }
  }
  if (wanted.size() > 3) {
    // Reached only when no table name matched, so "windows-1252" gives 82 here. The way back
    // differs: 82 is named "ANSI" by the table, and 81 and 80 have no row, so CharsetNameFromId
    // answers its default for them.
    if (wanted.find("1252") != std::string_view::npos) return 82;
    if (wanted.find("1251") != std::string_view::npos) return 81;
    if (wanted.find("1250") != std::string_view::npos) return 80;
  }
  return default_id;
}

const char* CharsetNameFromId(std::int16_t number, const char* default_name) {
  if (number == 0) return default_name;
  for (int row = 0; row < kCharsetRows && row < kCharsetRowLimit; ++row) {
    const CharsetTable& entry = kCharsetTable[row];
    if (!entry.names[0]) break;
    if (entry.number == number) return entry.names[0];
  }
  return default_name;
}

plat::STATUS GetAllItemValuesText(plat::nsf::NOTEHANDLE note, const char* name, const char* prefix,
                                  const char* list_separator, const char* item_separator, const char* unknown,
                                  std::span<char> out) {
  // Built before the name check, so a non-empty output holds an empty string even when the call is
  // refused.
  BoundedText text(out);
  if (!name) return plat::ERR_BAD_ARGUMENT_SYS;
  plat::nsf::ItemRef item;
  plat::STATUS status = plat::nsf::ItemFind(note, name, &item);
  for (bool first = true; status == plat::NOERROR; first = false) {
    if (!first) text.Append(item_separator ? item_separator : "");
    text.Append(prefix ? prefix : "");
    std::span<const std::uint8_t> value;
    status = plat::nsf::ItemValue(note, item.id, &value);
    if (status != plat::NOERROR) return status;
    // The first two bytes are the type word, which AppendValue does not expect. A value too short
    // to hold it adds no text, though its separator and prefix are already written.
    if (value.size() >= 2) AppendValue(item.type, value.subspan(2), list_separator, unknown, text);
    // Kept aside because ItemFindNext writes its result into the same `item`.
    const plat::nsf::ITEMID previous = item.id;
    status = plat::nsf::ItemFindNext(note, previous, name, &item);
    if (status == 772) status = plat::NOERROR;  // counted as success by the item walk
    // If the walk reports success but stays on the same item, this ends it; the loop would
    // otherwise append that item without end.
    if (status == plat::NOERROR && item.id == previous) break;
  }
  // Running out of items is the normal end, so a note with no such item also gives success and an
  // empty text. Text cut for lack of room is not reported either, since the results of Append are
  // not looked at.
  return status == plat::ERR_ITEM_NOT_FOUND ? plat::NOERROR : status;
}
