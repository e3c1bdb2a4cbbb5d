// Shared helpers of the nsf tool: errors, opening, base64, ISO 8601 times and the JSON form of notes.
#include "json_io.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "collection/iterrun.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/ini.h"
#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "platform/nsf/values.h"
#include "platform/time/time.h"

namespace nsftool {

using namespace plat;
using namespace plat::nsf;

// Carries notes between the database and JSON, and gives the commands their common error reports.
// On the way in, ParseJsonInput checks the text and JsonToNote walks the object, with Builder
// appending one item or more per member. On the way out, NoteToJson scans the items, ValueJson
// picks a form for each, and PrintJson writes the tree. Stored text is LMBCS and JSON is UTF-8, so
// a value that would not survive the conversion is written as its stored bytes. Both directions
// must agree on the flags that a plain form implies. The Fail functions return 1, so a command can
// return their result as its exit status.
int Fail(const std::string& command, const std::string& what, STATUS status) {
  // A database path refused as outside the data directory: say which directory that is.
  const std::string where = status == ERR_PATH_ESCAPES ? " (the data directory is " + IniDataDirectory() + ")" : "";
  std::fprintf(stderr, "nsf %s: %s: %s%s\n", command.c_str(), what.c_str(), StatusText(status), where.c_str());
  return 1;
}

int FailText(const std::string& command, const std::string& what) {
  std::fprintf(stderr, "nsf %s: %s\n", command.c_str(), what.c_str());
  return 1;
}

namespace {

// Gives every finite number node of the tree the shortest text that reads back as the same double, as a
// raw node: cJSON would print it with 15 significant digits, and 2^53 + 1 or DBL_MAX would come back as
// other numbers (DBL_MAX as infinity). A number that is not finite stays a number and prints as null.
void UseExactNumbers(cJSON* node) {
  // Walks the siblings in a loop and recurses into children, so the depth of recursion is the
  // nesting depth of the JSON, not the length of its lists.
  for (; node; node = node->next) {
    if (cJSON_IsNumber(node) && std::isfinite(node->valuedouble)) {
      std::string text;
      IterAppendNumber(text, node->valuedouble);
      // Allocated with cJSON's own allocator because cJSON_Delete frees the string together with
      // the node.
      auto* raw = static_cast<char*>(cJSON_malloc(text.size() + 1));
      if (!raw) continue;  // out of memory: this one prints as cJSON prints it
      std::memcpy(raw, text.c_str(), text.size() + 1);
      if (node->valuestring) cJSON_free(node->valuestring);
      node->valuestring = raw;
      // Keeps the flag that marks the member name as constant; without it cJSON_Delete would try
      // to free a name it does not own.
      node->type = cJSON_Raw | (node->type & cJSON_StringIsConst);
    }
    UseExactNumbers(node->child);
  }
}

}  // namespace

void PrintJson(const cJSON* json, bool pretty) {
  // Works on a copy because the caller's tree is const and its number nodes must stay numbers. If
  // the copy fails, the original is printed with cJSON's own number format.
  JsonPtr copy(cJSON_Duplicate(json, 1));
  if (copy) UseExactNumbers(copy.get());
  const cJSON* shown = copy ? copy.get() : json;
  char* text = pretty ? cJSON_Print(shown) : cJSON_PrintUnformatted(shown);
  if (text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    cJSON_free(text);
  }
}

void Warn(const std::string& what) { std::fprintf(stderr, "nsf: warning: %s\n", what.c_str()); }

// Gives the offset of the first byte of the first invalid sequence, not of the byte that breaks
// it, or npos when the text is valid. For "a", 0xC3, "(" it gives 1: 0xC3 asks for a continuation
// byte and "(" is none.
std::size_t InvalidUtf8At(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;  // overlong
      if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;  // overlong
      if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return i;
    }
    // The length test comes first so that a sequence cut off at the end is reported without
    // reading past the text. Only the second byte has a narrowed range: 0xE0 0x80 fails here
    // because 0x80 is below 0xA0.
    if (i + len > n || p[i + 1] < lo || p[i + 1] > hi) return i;
    for (std::size_t k = 2; k < len; ++k)
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return i;
    i += len;
  }
  return std::string_view::npos;
}

namespace {

// Finds a NUL character in the JSON text: a raw NUL byte, or a "\\u0000" escape inside a string.
std::size_t NulAt(std::string_view text) {
  // Tracks whether the scan is inside a string, since an escape has a meaning only there.
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') return i;
    if (!in_string) {
      in_string = c == '"';
    } else if (c == '"') {
      in_string = false;
    } else if (c == '\\' && i + 1 < text.size()) {
      if (text.compare(i + 1, 5, "u0000") == 0) return i;
      ++i;  // the escaped character
    }
  }
  return std::string_view::npos;
}

// True when the value is or holds a number that is not finite.
bool HasNonFinite(const cJSON* json) {
  // A number answers for itself; arrays and objects are searched through their children, which
  // cJSON links the same way. Other values have no children and give false.
  if (cJSON_IsNumber(json)) return !std::isfinite(json->valuedouble);
  const cJSON* e;
  cJSON_ArrayForEach(e, json) {
    if (HasNonFinite(e)) return true;
  }
  return false;
}

// The text of the first number of the JSON text, in document order, that no double holds ("1e999" when
// none is found), cut at 40 characters. Strings are passed over whole, escapes included.
std::string FirstNonFiniteNumberText(std::string_view text) {
  constexpr std::size_t kShown = 40;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Passing over strings keeps a text such as "1e999" from being taken for a number. The inner
    // step over a backslash also skips the character it escapes, so \" does not end the string.
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      // strchr also finds the terminating NUL of its set, hence the separate test for '\0' in the
      // loop. The first character is always in the set, so the scan moves on.
      const std::size_t start = i;
      while (i < text.size() && std::strchr("+-.eE0123456789", text[i]) && text[i] != '\0') ++i;
      // Copied because strtod needs a terminated string, which a view into the text does not give.
      const std::string number(text.substr(start, i - start));
      if (!std::isfinite(std::strtod(number.c_str(), nullptr)))
        return number.size() > kShown ? number.substr(0, kShown) + "..." : number;
    } else {
      ++i;
    }
  }
  return "1e999";
}

}  // namespace

// The checks run from bytes to meaning: UTF-8, NUL, JSON syntax, trailing text, finite numbers. On
// failure *error is set and *json keeps its old value.
bool ParseJsonInput(std::string_view text, JsonPtr* json, std::string* error) {
  const auto at = [](std::size_t offset) { return " (at byte " + std::to_string(offset) + ")"; };
  if (std::size_t bad = InvalidUtf8At(text); bad != std::string_view::npos)
    return *error = "standard input is not valid UTF-8" + at(bad), false;
  // Checked before parsing because a cJSON string ends at its first NUL: the rest of a name or
  // text would be lost without an error.
  if (std::size_t nul = NulAt(text); nul != std::string_view::npos)
    return *error = "standard input holds a NUL character, which names and texts cannot hold" + at(nul), false;
  const char* end = nullptr;
  // The text need not be terminated, so its length is passed and cJSON is told not to require a
  // NUL after the value. That also makes it accept trailing text, which is checked below by means
  // of `end`.
  JsonPtr parsed(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, false));
  if (!parsed) {
    const char* where = cJSON_GetErrorPtr();
    // The error pointer is turned into an offset only when it lies within this text; otherwise
    // byte 0 is reported.
    std::size_t offset = where && where >= text.data() && where <= text.data() + text.size()
                             ? static_cast<std::size_t>(where - text.data())
                             : 0;
    return *error = "standard input is not JSON" + at(offset), false;
  }
  std::size_t rest = end ? static_cast<std::size_t>(end - text.data()) : text.size();
  // Whitespace may follow the value, other text may not. For "{} x" parsing ends at 2 and the
  // error names byte 3.
  const std::size_t after = text.find_first_not_of(" \t\r\n", rest);
  if (after != std::string_view::npos)
    return *error = "standard input has text after the JSON value" + at(after), false;
  if (HasNonFinite(parsed.get())) {
    std::string where;
    const cJSON* e;
    // Finds the top-level member that holds the number, to name it in the message. Both searches
    // go in document order, so member and number belong together: {"A": 1, "B": [2, 1e999]} gives
    // "B: numbers must be finite (1e999 is too large)". Elements of a top-level array have no
    // name, and the prefix stays empty.
    cJSON_ArrayForEach(e, parsed.get()) {
      if (e->string && HasNonFinite(e)) {
        where = std::string(e->string) + ": ";
        break;
      }
    }
    return *error = where + "numbers must be finite (" + FirstNonFiniteNumberText(text) + " is too large)", false;
  }
  *json = std::move(parsed);
  return true;
}

namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";  // U+FFFD

// The text with each byte that starts no valid UTF-8 sequence replaced by U+FFFD; `replaced` tells.
std::string RepairUtf8(std::string_view text, bool* replaced) {
  std::string out;
  *replaced = false;
  // Each round copies the valid part, writes one U+FFFD for the bad lead byte and drops the
  // continuation bytes that follow it. So "a", 0xE2, 0x82, "b" becomes "a", U+FFFD, "b", with one
  // mark for the broken sequence instead of two.
  while (!text.empty()) {
    const std::size_t bad = InvalidUtf8At(text);
    out.append(text.substr(0, std::min(bad, text.size())));
    if (bad == std::string_view::npos) break;
    out += kReplacementUtf8;
    *replaced = true;
    text.remove_prefix(bad + 1);
    while (!text.empty() && (static_cast<std::uint8_t>(text[0]) & 0xC0) == 0x80) text.remove_prefix(1);
  }
  return out;
}

}  // namespace

cJSON* JsonString(std::string_view utf8, const std::string& what) {
  bool replaced = false;
  std::string text = RepairUtf8(utf8, &replaced);
  if (replaced) Warn(what + ": bytes that are not UTF-8 are shown as U+FFFD");
  // The usual case: cJSON does the escaping when it prints. Only a text with a NUL needs the raw
  // literal below.
  if (text.find('\0') == std::string::npos) return cJSON_CreateString(text.c_str());
  // cJSON's strings end at a NUL: write the literal here, escaping what JSON requires.
  std::string literal = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      literal += '\\';
      literal += c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04X", u);
      literal += esc;
    } else {
      literal += c;
    }
  }
  literal += '"';
  // The result is a raw node that prints as it stands, quotes included; cJSON_IsString is false
  // for it, so code that reads the tree must not expect a string here.
  return cJSON_CreateRaw(literal.c_str());
}

bool ConvertsExactly(std::string_view lmbcs) {
  char fffd[charset::kMaxLmbcsCharBytes];
  // A decoded U+FFFD can mean a damaged sequence or a stored U+FFFD. Encoding the character once
  // gives the bytes of the genuine one to compare with.
  const std::size_t fffd_length = charset::EncodeLmbcsChar(charset::kReplacementChar, fffd);
  while (!lmbcs.empty()) {
    const charset::LmbcsChar c = charset::DecodeLmbcsChar(lmbcs);
    // Code 0 is a NUL, which would end a cJSON string early, so such a text does not count as
    // exact.
    if (c.code == 0) return false;
    if (c.code == charset::kReplacementChar && lmbcs.substr(0, c.length) != std::string_view(fffd, fffd_length))
      return false;
    lmbcs.remove_prefix(c.length);
  }
  return true;
}

std::string ToUtf8ForOutput(std::string_view lmbcs, const std::string& what) {
  if (ConvertsExactly(lmbcs)) return ToUtf8(lmbcs);
  Warn(what + ": stored bytes that do not convert (damaged characters or NUL) are shown as U+FFFD");
  std::string out;
  // Converts character by character so that a NUL can be replaced on its own while the characters
  // around it are kept.
  while (!lmbcs.empty()) {
    const charset::LmbcsChar c = charset::DecodeLmbcsChar(lmbcs);
    if (c.code == 0) out += kReplacementUtf8;
    else charset::AppendLmbcsAsUtf8(out, lmbcs.substr(0, c.length));
    lmbcs.remove_prefix(c.length);
  }
  return out;
}

STATUS OpenDatabase(const std::string& path, DBHANDLE* db) { return DbOpen(path, db); }

STATUS OpenNoteByUnidText(DBHANDLE db, const std::string& unid_text, NOTEHANDLE* note) {
  UNIVERSALNOTEID unid;
  if (STATUS s = TextToUnid(unid_text, &unid)) return s;
  return NoteOpenByUnid(db, unid, 0, note);
}

// Waits up to kWriterWait for the lock. Just the busy result becomes an error; the caller keeps
// `lock` alive for as long as it needs to write.
STATUS HoldWriter(DBHANDLE db, DbWriterLock* lock) {
  return lock->Acquire(db, kWriterWait) == DbWriterLock::Result::kBusy ? ERR_NSF_BUSY : NOERROR;
}

// The message says that nothing was changed, so this may be called only when the lock was refused
// before the command's first write.
int FailBusy(const std::string& command, const std::string& db_path) {
  std::fprintf(stderr, "nsf %s: %s: %s (another writer held it for %.1f seconds); nothing was changed\n",
               command.c_str(), db_path.c_str(), StatusText(ERR_NSF_BUSY),
               std::chrono::duration<double>(kWriterWait).count());
  return 1;
}

// Opens the database, takes the lock for write access, opens the note, runs `work`, then closes in
// reverse order. The lock comes before the note is opened, so the note is read while no other lock
// holder can change it. `work` must save its own changes, since the note is closed right after it,
// and must not close the handle itself.
int RunOnNote(const std::string& command, const std::string& db_path, const std::string& unid, NoteAccess access,
              const std::function<STATUS(NOTEHANDLE note, std::string* what)>& work) {
  DBHANDLE db;
  STATUS s = OpenDatabase(db_path, &db);
  if (s) return Fail(command, db_path, s);
  DbWriterLock writer;  // let go after the note is closed
  if (access == NoteAccess::kWrite && HoldWriter(db, &writer) != NOERROR) {
    // The database is already open here, so it has to be closed before leaving on a busy lock.
    DbClose(db);
    return FailBusy(command, db_path);
  }
  NOTEHANDLE note;
  // Names the subject of an error message. It starts as the universal id, which fits a failed
  // open, and `work` may replace it with something more exact, such as an item name.
  std::string what = unid;
  if ((s = OpenNoteByUnidText(db, unid, &note)) == NOERROR) {
    s = work(note, &what);
    NoteClose(note);
  }
  DbClose(db);
  return s ? Fail(command, what, s) : 0;
}

std::string ToUtf8(std::string_view lmbcs) { return charset::LmbcsToUtf8(lmbcs); }
std::string ToLmbcs(std::string_view utf8) { return charset::Utf8ToLmbcs(utf8); }

namespace {
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string Base64Encode(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  // Each group of up to three bytes gives four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Packs the group into 24 bits from the top, missing bytes as zero, and cuts it into four
    // 6-bit indexes. The single byte 0x4D gives 19, 16 and then padding: "TQ==".
    std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= bytes[i + 2];
    out.push_back(kBase64[(v >> 18) & 63]);
    out.push_back(kBase64[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kBase64[v & 63] : '=');
  }
  return out;
}

// Clears *bytes first and fills it as it goes, so after a false result it may hold the bytes
// decoded so far.
bool Base64Decode(std::string_view text, std::vector<std::uint8_t>* bytes) {
  bytes->clear();
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t pad = 0;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad) return false;  // data after padding
    const char* p = std::strchr(kBase64, c);
    // strchr would match a NUL with the end of the table, so NUL is refused separately.
    if (!p || c == '\0') return false;
    // Old bits run off the top of the unsigned accumulator, which does no harm because at most the
    // low 12 bits are still needed.
    acc = (acc << 6) | static_cast<std::uint32_t>(p - kBase64);
    bits += 6;
    // A byte is taken as soon as 8 bits are there. For "TQ", 19 and 16 give 19 * 64 + 16 = 1232
    // with 12 bits; 1232 >> 4 is 0x4D, and 4 bits remain.
    if (bits >= 8) {
      bits -= 8;
      bytes->push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  // Six bits left over mean a lone last character, which cannot hold a byte. Padding may be
  // absent, but more than two signs are refused.
  return pad <= 2 && bits < 6;
}

// Gives a date, a time or both, depending on which parts the value has; a negative hour marks a
// missing time. An empty string means that it has neither or does not convert.
std::string TimeToIso(const TIMEDATE& td) {
  TimeFields f;
  if (TimeGMToFields(td, &f) != NOERROR) return "";
  char buf[40];
  if (!f.has_date && f.hour < 0) return "";
  if (!f.has_date) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%02d", f.hour, f.minute, f.second, f.hundredth);
  } else if (f.hour < 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", f.year, f.month, f.day);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%02dZ", f.year, f.month, f.day, f.hour, f.minute,
                  f.second, f.hundredth);
  }
  return buf;
}

namespace {

// Reads exactly `n` digits at `pos`.
bool Digits(std::string_view t, std::size_t& pos, std::size_t n, int* value) {
  // Position and value change only on success, so a failed call leaves both as they were.
  if (pos + n > t.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = t[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  pos += n;
  return true;
}

// Steps over the character if it is there. Callers use the result for required separators and
// ignore it for optional ones.
bool Expect(std::string_view t, std::size_t& pos, char c) {
  if (pos < t.size() && t[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// "HH:MM[:SS[.fraction]]" into the fields.
bool ReadClock(std::string_view t, std::size_t& pos, TimeFields* f) {
  // Checks the shape, not the ranges: two digits are accepted whatever their value. Seconds and
  // hundredths are zero when left out.
  if (!Digits(t, pos, 2, &f->hour) || !Expect(t, pos, ':') || !Digits(t, pos, 2, &f->minute)) return false;
  f->second = f->hundredth = 0;
  if (Expect(t, pos, ':')) {
    if (!Digits(t, pos, 2, &f->second)) return false;
    if (Expect(t, pos, '.')) {
      // The first digit counts tens, the second ones, and later digits are read but dropped: ".5"
      // gives 50 and ".129" gives 12, cut off rather than rounded.
      int scale = 10, got = 0;
      while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
        if (scale > 0) got += (t[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
      f->hundredth = got;
    }
  }
  return true;
}

}  // namespace

bool IsoToTime(std::string_view t, TIMEDATE* td) {
  TimeFields f;
  std::size_t pos = 0;
  // The third character tells the forms apart: "17:24" has a colon there, where a date still has a
  // digit of its year. The whole text must be used up, so a time alone takes no offset.
  if (t.size() >= 5 && t[2] == ':') {  // a time alone
    f.has_date = false;
    return ReadClock(t, pos, &f) && pos == t.size() && FieldsToTime(f, td) == NOERROR;
  }
  if (!Digits(t, pos, 4, &f.year) || !Expect(t, pos, '-') || !Digits(t, pos, 2, &f.month) || !Expect(t, pos, '-') ||
      !Digits(t, pos, 2, &f.day))
    return false;
  if (pos == t.size()) {
    // An hour of -1 marks a date without a time, the same sign that TimeToIso tests.
    f.hour = -1;
    return FieldsToTime(f, td) == NOERROR;
  }
  if (!Expect(t, pos, 'T') && !Expect(t, pos, ' ')) return false;
  if (!ReadClock(t, pos, &f)) return false;
  std::int64_t east_minutes = 0;
  if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
    int sign = t[pos++] == '+' ? 1 : -1, hh, mm = 0;
    if (!Digits(t, pos, 2, &hh)) return false;
    // The colon and the minutes are optional, so "+01:00", "+0100" and "+01" all mean 60 minutes.
    Expect(t, pos, ':');
    if (pos < t.size() && !Digits(t, pos, 2, &mm)) return false;
    east_minutes = sign * (hh * 60 + mm);
  } else {
    // The Z may be missing: a date and time without an offset is read the same way as one with Z.
    Expect(t, pos, 'Z');
  }
  if (pos != t.size()) return false;
  // The fields are converted as written and the offset is then taken away in hundredths of a
  // second, 6000 to the minute. So 17:24:58+01:00 moves by -360000 to 16:24:58, and the date
  // changes with it when midnight is crossed.
  if (FieldsToTime(f, td) != NOERROR) return false;
  *td = TimeAdjust(*td, -east_minutes * 6000);
  return true;
}

std::string ReplicaIdText(const TIMEDATE& id) {
  char buf[17];
  // Prints the second word first, as 16 hexadecimal digits; the buffer has one more place for the
  // terminator.
  std::snprintf(buf, sizeof buf, "%08X%08X", id.Innards[1], id.Innards[0]);
  return buf;
}

namespace {

struct FlagName {
  const char* name;
  std::uint16_t bit;
};
// Used in both directions: FlagsJson writes these names and Builder reads them, so a renamed entry
// would make JSON written earlier fail as an unknown flag.
constexpr FlagName kFlagNames[] = {{"sign", ITEM_SIGN},       {"seal", ITEM_SEAL},       {"summary", ITEM_SUMMARY},
                                   {"authors", ITEM_AUTHORS}, {"names", ITEM_NAMES},     {"protected", ITEM_PROTECTED},
                                   {"readers", ITEM_READERS}};

// The flags an attachment is taken to have when its JSON shows none; with other flags it is
// written inside an "@flags" wrapper.
constexpr std::uint16_t kAttachmentFlags = ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY;

cJSON* TimeJson(const TIMEDATE& td) {
  cJSON* o = cJSON_CreateObject();
  cJSON_AddStringToObject(o, "@time", TimeToIso(td).c_str());
  return o;
}

cJSON* RawJson(std::uint16_t type, std::span<const std::uint8_t> data) {
  cJSON* o = cJSON_CreateObject();
  cJSON_AddNumberToObject(o, "@type", type);
  cJSON_AddStringToObject(o, "base64", Base64Encode({data.begin(), data.end()}).c_str());
  return o;
}

// A text that does not convert exactly, in its raw form (which put reads back to the same bytes).
cJSON* RawText(std::string_view item_name, std::uint16_t type, std::span<const std::uint8_t> data,
               std::uint16_t* default_flags) {
  // Sets the implied flags to 0 because Builder gives a raw value no flags by default; an item
  // with flags then gets the "@flags" wrapper and keeps them.
  Warn("item " + ToUtf8(item_name) +
       ": a text with a NUL (a line break) or bytes that do not convert is written in its stored form");
  *default_flags = 0;
  return RawJson(type, data);
}

// The JSON form of one value and the flags that form implies when none are written.
cJSON* ValueJson(std::string_view item_name, std::uint16_t type, std::span<const std::uint8_t> data,
                 std::uint16_t* default_flags) {
  *default_flags = ITEM_SUMMARY;
  // The check comes before the reads below, which take counts and entries from the bytes at fixed
  // offsets. A value that fails it is written as raw bytes, whatever its type says.
  if (ValueCheck(type, data) != NOERROR) {
    *default_flags = 0;
    return RawJson(type, data);
  }
  switch (type) {
    case TYPE_TEXT: {
      const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
      if (!ConvertsExactly(text)) return RawText(item_name, type, data, default_flags);
      return cJSON_CreateString(ToUtf8(text).c_str());
    }
    case TYPE_TEXT_LIST: {
      std::vector<std::string_view> entries;
      ValueTextEntries(type, data, &entries);
      // One entry that does not convert sends the whole list to the raw form, since a list cannot
      // mix text and stored bytes.
      for (auto e : entries)
        if (!ConvertsExactly(e)) return RawText(item_name, type, data, default_flags);
      cJSON* a = cJSON_CreateArray();
      for (auto e : entries) cJSON_AddItemToArray(a, cJSON_CreateString(ToUtf8(e).c_str()));
      return a;
    }
    case TYPE_NUMBER:
      // JSON has no infinity or NaN, so such a number leaves the switch and is written in raw form
      // at the end.
      if (std::isfinite(LoadRaw<double>(data, 0))) return cJSON_CreateNumber(LoadRaw<double>(data, 0));
      break;
    case TYPE_TIME:
      return TimeJson(LoadRaw<TIMEDATE>(data, 0));
    case TYPE_NUMBER_RANGE:
    case TYPE_TIME_RANGE: {
      // A list starts with two 16-bit counts, single entries and then ranges, followed by 8-byte
      // entries from offset 4: entry 2 lies at 4 + 16 = 20.
      std::size_t count = LoadLE16(data, 0);
      if (LoadLE16(data, 2) != 0) break;  // ranges have no plain form
      cJSON* a = cJSON_CreateArray();
      for (std::size_t i = 0; i < count; ++i) {
        if (type == TYPE_NUMBER_RANGE) {
          double d = LoadRaw<double>(data, 4 + 8 * i);
          if (!std::isfinite(d)) {
            // The half-built array has to be freed before the raw form takes its place.
            cJSON_Delete(a);
            *default_flags = 0;
            return RawJson(type, data);
          }
          cJSON_AddItemToArray(a, cJSON_CreateNumber(d));
        } else {
          cJSON_AddItemToArray(a, TimeJson(LoadRaw<TIMEDATE>(data, 4 + 8 * i)));
        }
      }
      return a;
    }
    case TYPE_COMPOSITE: {
      *default_flags = 0;
      cJSON* o = cJSON_CreateObject();
      cJSON_AddStringToObject(o, "@cd", Base64Encode({data.begin(), data.end()}).c_str());
      return o;
    }
    case TYPE_OBJECT: {
      FileObject fo;
      std::string_view name;
      // An object counts as an attachment only under the attachment item's name and with a
      // readable file record; otherwise it is written raw.
      if (!plat::EqualsNoCase(item_name, kAttachmentItem) || !FileObjectRead(data, &fo, &name)) break;
      *default_flags = kAttachmentFlags;
      cJSON* o = cJSON_CreateObject();
      cJSON_AddStringToObject(o, "@file", ToUtf8ForOutput(name, "attachment name").c_str());
      cJSON_AddNumberToObject(o, "size", fo.FileSize);
      cJSON_AddNumberToObject(o, "compression", fo.CompressionType);
      return o;
    }
    default:
      break;
  }
  *default_flags = 0;
  return RawJson(type, data);
}

cJSON* FlagsJson(std::uint16_t flags) {
  cJSON* a = cJSON_CreateArray();
  for (const auto& f : kFlagNames) {
    if (flags & f.bit) {
      cJSON_AddItemToArray(a, cJSON_CreateString(f.name));
      flags = static_cast<std::uint16_t>(flags & ~f.bit);
    }
  }
  // Bits without a name are written together as one number, which Builder accepts next to the
  // names, so no flag is lost.
  if (flags) cJSON_AddItemToArray(a, cJSON_CreateNumber(flags));
  return a;
}

}  // namespace

STATUS NoteToJson(NOTEHANDLE note, JsonPtr* json) {
  // Built in a local tree and handed over at the end, so *json is untouched when an error is
  // returned.
  JsonPtr out(cJSON_CreateObject());
  UNIVERSALNOTEID unid;
  NOTEID id;
  std::uint16_t cls;
  ORIGINATORID oid;
  TIMEDATE modified;
  if (STATUS s = NoteUnidGet(note, &unid)) return s;
  NoteIdGet(note, &id);
  NoteClassGet(note, &cls);
  NoteHeaderGet(note, NOTE_HDR_OID, &oid);
  NoteHeaderGet(note, NOTE_HDR_MODIFIED, &modified);
  // The leading "@" marks header members, which JsonToNote skips; this is what lets printed output
  // serve as input again.
  cJSON_AddStringToObject(out.get(), "@unid", UnidToText(unid).c_str());
  cJSON_AddNumberToObject(out.get(), "@noteid", id);
  cJSON_AddNumberToObject(out.get(), "@class", cls);
  cJSON_AddNumberToObject(out.get(), "@sequence", oid.Sequence);
  cJSON_AddItemToObject(out.get(), "@created", TimeJson(unid.Note));
  cJSON_AddItemToObject(out.get(), "@modified", TimeJson(modified));

  STATUS s = ItemScan(note, [&](const ItemView& item) {
    std::uint16_t default_flags;
    // The stored value begins with its 2-byte type, which item.type already gives, so only the
    // bytes after it are passed on.
    cJSON* value = ValueJson(item.name, item.type, item.value.subspan(2), &default_flags);
    // Flags are written only when they differ from what the plain form implies, which keeps common
    // items short. This works because Builder falls back to the same flags for text, numbers,
    // times, rich text and raw values.
    if (item.flags != default_flags) {
      cJSON* wrapped = cJSON_CreateObject();
      cJSON_AddItemToObject(wrapped, "@flags", FlagsJson(item.flags));
      cJSON_AddItemToObject(wrapped, "value", value);
      value = wrapped;
    }
    std::string name = ToUtf8ForOutput(item.name, "item name");
    // Compares with regard to case, so items whose names differ only in case stay separate
    // members.
    cJSON* existing = cJSON_GetObjectItemCaseSensitive(out.get(), name.c_str());
    if (!existing) {
      cJSON_AddItemToObject(out.get(), name.c_str(), value);
    } else {
      // A further item of the same name: gather them in order under "@items".
      cJSON* list = cJSON_GetObjectItemCaseSensitive(existing, "@items");
      // The second item of a name turns the member into {"@items": [first, second]}, and later
      // ones join that list. No form made by ValueJson has an "@items" member, so finding one
      // means that the holder already exists.
      if (!list) {
        cJSON* holder = cJSON_CreateObject();
        list = cJSON_AddArrayToObject(holder, "@items");
        // The first value is copied because replacing the member frees the original.
        cJSON_AddItemToArray(list, cJSON_Duplicate(existing, true));
        cJSON_ReplaceItemInObjectCaseSensitive(out.get(), name.c_str(), holder);  // frees `existing`
      }
      cJSON_AddItemToArray(list, value);
    }
    return NOERROR;
  });
  if (s) return s;
  *json = std::move(out);
  return NOERROR;
}

namespace {

// Appends JSON values to an open note. It owns neither the note nor the error text, so both must
// outlive it. Nothing here removes items, neither those the note already has nor those added
// before a failure.
struct Builder {
  NOTEHANDLE note;
  std::string* error;

  // Sets the message and returns the status, so a caller can report and leave in one statement.
  STATUS Bad(const std::string& name, const char* why, STATUS s = ERR_NSF_BAD_VALUE) {
    *error = name + ": " + why;
    return s;
  }

  STATUS Append(const std::string& name, std::uint16_t flags, std::uint16_t type, std::span<const std::uint8_t> v) {
    STATUS s = ItemAppend(note, flags, ToLmbcs(name), type, v);
    return s ? Bad(name, "item refused", s) : NOERROR;
  }

  // Tells the forms apart by JSON type and then by the "@" member of an object, and calls itself
  // for nested forms. explicit_flags is -1 when none were written; 0 is a real choice, namely an
  // item without flags.
  STATUS Member(const std::string& name, const cJSON* v, int explicit_flags) {
    auto flags_or = [&](std::uint16_t fallback) {
      return explicit_flags >= 0 ? static_cast<std::uint16_t>(explicit_flags) : fallback;
    };
    if (cJSON_IsString(v)) {
      std::string text = ToLmbcs(v->valuestring);
      return Append(name, flags_or(ITEM_SUMMARY), TYPE_TEXT,
                    {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    if (cJSON_IsNumber(v)) {
      double d = v->valuedouble;
      std::uint8_t b[8];
      std::memcpy(b, &d, 8);
      return Append(name, flags_or(ITEM_SUMMARY), TYPE_NUMBER, b);
    }
    if (cJSON_IsArray(v)) return Array(name, v, flags_or(ITEM_SUMMARY));
    if (!cJSON_IsObject(v)) return Bad(name, "true, false and null are not item values");

    if (const cJSON* items = cJSON_GetObjectItemCaseSensitive(v, "@items")) {
      if (!cJSON_IsArray(items)) return Bad(name, "@items must be an array");
      const cJSON* e;
      // Appends one item per entry in list order. Flags from an enclosing "@flags" pass to each
      // entry, unless an entry has an "@flags" of its own, which replaces them.
      cJSON_ArrayForEach(e, items) {
        if (STATUS s = Member(name, e, explicit_flags)) return s;
      }
      return NOERROR;
    }
    if (const cJSON* flags = cJSON_GetObjectItemCaseSensitive(v, "@flags")) {
      std::uint16_t bits = 0;
      if (!cJSON_IsArray(flags)) return Bad(name, "@flags must be an array");
      const cJSON* f;
      cJSON_ArrayForEach(f, flags) {
        bool known = false;
        // The range is tested before the cast because converting a double that does not fit the
        // integer type is undefined.
        if (cJSON_IsNumber(f) && f->valuedouble >= 0 && f->valuedouble <= 0xFFFF) {
          bits = static_cast<std::uint16_t>(bits | static_cast<std::uint16_t>(f->valuedouble));
          known = true;
        }
        for (const auto& fn : kFlagNames)
          if (cJSON_IsString(f) && std::strcmp(f->valuestring, fn.name) == 0) {
            bits = static_cast<std::uint16_t>(bits | fn.bit);
            known = true;
          }
        if (!known) return Bad(name, "unknown item flag");
      }
      const cJSON* value = cJSON_GetObjectItemCaseSensitive(v, "value");
      if (!value) return Bad(name, "@flags needs a value");
      // An empty flag array arrives here as 0, not -1, so the item is written without flags
      // instead of with the default ones.
      return Member(name, value, bits);
    }
    if (const cJSON* t = cJSON_GetObjectItemCaseSensitive(v, "@time")) {
      TIMEDATE td;
      if (!cJSON_IsString(t) || !IsoToTime(t->valuestring, &td)) return Bad(name, "not an ISO 8601 time");
      return Append(name, flags_or(ITEM_SUMMARY), TYPE_TIME,
                    {reinterpret_cast<const std::uint8_t*>(&td), sizeof td});
    }
    if (const cJSON* cd = cJSON_GetObjectItemCaseSensitive(v, "@cd")) {
      std::vector<std::uint8_t> bytes;
      if (!cJSON_IsString(cd) || !Base64Decode(cd->valuestring, &bytes)) return Bad(name, "@cd is not base64");
      return Append(name, flags_or(0), TYPE_COMPOSITE, bytes);
    }
    if (const cJSON* file = cJSON_GetObjectItemCaseSensitive(v, "@file")) {
      if (!cJSON_IsString(file)) return Bad(name, "@file must be a path");
      // Under the attachment item's name the file's own name is used, so "docs/a.txt" is attached
      // as "a.txt"; under another name the member's name becomes the attachment's name.
      std::string attachment = plat::EqualsNoCase(name, kAttachmentItem)
                                   ? std::filesystem::path(file->valuestring).filename().string()
                                   : name;
      ITEMID item;
      STATUS s = AttachHostFile(note, file->valuestring, ToLmbcs(attachment), 1, &item);
      if (s) return Bad(name, "cannot attach the file", s);
      // AttachHostFile creates the item itself, so written flags are set afterwards; without them
      // the item keeps the flags it was given there.
      if (explicit_flags >= 0) ItemFlagsSet(note, item, static_cast<std::uint16_t>(explicit_flags));
      return NOERROR;
    }
    if (const cJSON* type = cJSON_GetObjectItemCaseSensitive(v, "@type")) {
      const cJSON* b64 = cJSON_GetObjectItemCaseSensitive(v, "base64");
      std::vector<std::uint8_t> bytes;
      if (!cJSON_IsNumber(type) || type->valuedouble < 0 || type->valuedouble > 0xFFFF)
        return Bad(name, "@type must be a number from 0 to 65535");
      if (!cJSON_IsString(b64) || !Base64Decode(b64->valuestring, &bytes)) return Bad(name, "base64 is missing or bad");
      // The bytes are appended under the given type without being compared with it here, so that
      // values printed in raw form can be read back byte for byte.
      return Append(name, flags_or(0), static_cast<std::uint16_t>(type->valuedouble), bytes);
    }
    return Bad(name, "object value without @items, @flags, @time, @cd, @file or @type");
  }

  STATUS Array(const std::string& name, const cJSON* a, std::uint16_t flags) {
    std::size_t n = static_cast<std::size_t>(cJSON_GetArraySize(a));
    // The stored count has 16 bits, so a longer list could not be described.
    if (n > 0xFFFF) return Bad(name, "too many entries", ERR_NSF_VALUE_TOO_LARGE);
    const cJSON* first = cJSON_GetArrayItem(a, 0);
    const cJSON* e;
    // The first entry decides the kind of list. An empty array has none and becomes a text list
    // without entries.
    if (!first || cJSON_IsString(first)) {
      std::vector<std::string> texts;
      cJSON_ArrayForEach(e, a) {
        if (!cJSON_IsString(e)) return Bad(name, "a list mixes types");
        texts.push_back(ToLmbcs(e->valuestring));
        // Each entry is measured after conversion, because the LMBCS form may differ in length
        // from the UTF-8 form.
        if (texts.back().size() > kMaxItemValue) return Bad(name, "entry too long", ERR_NSF_VALUE_TOO_LARGE);
      }
      // The views point into `texts`, which must stay unchanged until the list is built.
      std::vector<std::string_view> views(texts.begin(), texts.end());
      if (TextListSize(views) > kMaxItemValue) return Bad(name, "list too long", ERR_NSF_VALUE_TOO_LARGE);
      return Append(name, flags, TYPE_TEXT_LIST, TextListBuild(views));
    }
    std::vector<std::uint8_t> value;
    // The same layout that ValueJson reads: count, zero ranges, then 8 bytes per entry. [1, 2]
    // gives 4 + 16 = 20 bytes.
    AppendLE16(value, static_cast<std::uint16_t>(n));
    AppendLE16(value, 0);
    bool numbers = cJSON_IsNumber(first);
    cJSON_ArrayForEach(e, a) {
      if (numbers && cJSON_IsNumber(e)) {
        AppendRaw(value, e->valuedouble);
        continue;
      }
      const cJSON* t = cJSON_IsObject(e) ? cJSON_GetObjectItemCaseSensitive(e, "@time") : nullptr;
      TIMEDATE td;
      // In a number list, an entry that reaches this line is not a number and is refused;
      // otherwise each entry must be an object with a readable "@time". cJSON_IsString gives false
      // for the null that other entries yield.
      if (numbers || !cJSON_IsString(t) || !IsoToTime(t->valuestring, &td))
        return Bad(name, "a list holds texts, numbers or {\"@time\"} values of one kind");
      AppendRaw(value, td);
    }
    return Append(name, flags, numbers ? TYPE_NUMBER_RANGE : TYPE_TIME_RANGE, value);
  }
};

}  // namespace

STATUS JsonToNote(const cJSON* object, NOTEHANDLE note, std::string* error) {
  if (!cJSON_IsObject(object)) {
    *error = "the note must be a JSON object";
    return ERR_BAD_PARAM;
  }
  Builder b{note, error};
  const cJSON* member;
  cJSON_ArrayForEach(member, object) {
    // Header members describe the note instead of being items, so they are passed over without
    // checking their values.
    if (!member->string || member->string[0] == '@') continue;
    // Stops at the first member that fails. Earlier members are already in the open note, so the
    // caller should not save it after an error.
    if (STATUS s = b.Member(member->string, member, -1)) return s;
  }
  return NOERROR;
}

}  // namespace nsftool
