// nsf view create DB < view.json: makes a view or folder design from a JSON description and prints its UNID.
// nsf view read DB VIEW [--key K] [--start N] [--count N] [--descendants-of NOTEID]: prints the view's
// entries, one JSON object a line; --key matches number, time and text columns, --descendants-of takes
// the note ids read prints (category rows included).
#include <cstdio>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "command.h"
#include "json_io.h"
#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/view/collection.h"
#include "platform/view/design.h"

using namespace plat;

namespace nsftool {
namespace {

// Closes the database on whichever return path leaves the caller, so the early error returns need
// no cleanup of their own. A null handle, as before a successful open, is skipped. Do not copy
// one: both copies would close the same handle.
struct DbCloser {
  nsf::DBHANDLE db = NULLHANDLE;
  ~DbCloser() {
    if (db) nsf::DbClose(db);
  }
};

// Same pattern for an open collection. Declare it after the DbCloser it depends on: locals are
// destroyed in reverse order, so the collection is closed while its database is still open.
struct CollectionCloser {
  view::HCOLLECTION h = 0;
  ~CollectionCloser() {
    if (h) view::CollectionClose(h);
  }
};

// Reads the JSON description; on a bad member `error` says which.
bool DesignFromJson(const cJSON* json, view::ViewDesign* design, std::string* error) {
  // The returns here use the comma operator: the message is assigned first, then false is
  // returned. On false the design may already be partly filled, so the caller must drop it.
  if (!cJSON_IsObject(json)) return *error = "the description is not a JSON object", false;
  const cJSON* name = cJSON_GetObjectItemCaseSensitive(json, "name");
  if (!cJSON_IsString(name) || !*name->valuestring) return *error = "\"name\" must be a non-empty string", false;
  design->title = ToLmbcs(name->valuestring);
  const cJSON* selection = cJSON_GetObjectItemCaseSensitive(json, "selection");
  // An absent member and an explicit null are treated alike, here and for the other optional
  // members; the design then keeps its default.
  if (selection && !cJSON_IsNull(selection)) {
    if (!cJSON_IsString(selection)) return *error = "\"selection\" must be a string", false;
    design->selection = ToLmbcs(selection->valuestring);
  }
  const cJSON* folder = cJSON_GetObjectItemCaseSensitive(json, "folder");
  if (folder && !cJSON_IsBool(folder) && !cJSON_IsNull(folder)) return *error = "\"folder\" must be true or false", false;
  if (cJSON_IsTrue(folder)) design->flags = "F";
  const cJSON* columns = cJSON_GetObjectItemCaseSensitive(json, "columns");
  if (columns && !cJSON_IsArray(columns)) return *error = "\"columns\" must be an array", false;
  int index = 0;
  const cJSON* c = nullptr;
  // With "columns" absent or null-pointered the loop runs zero times, giving a design without
  // columns. The index is raised first, so messages count columns from 1.
  cJSON_ArrayForEach(c, columns) {
    ++index;
    const std::string where = "column " + std::to_string(index) + ": ";
    if (!cJSON_IsObject(c)) return *error = where + "not an object", false;
    view::ViewColumn col;
    std::string formula;
    // Copies an optional string member of the current column. Absent or null counts as success and
    // leaves the target untouched; only a value of another type fails.
    auto text = [&](const char* key, std::string* out) {
      const cJSON* v = cJSON_GetObjectItemCaseSensitive(c, key);
      if (!v || cJSON_IsNull(v)) return true;
      if (!cJSON_IsString(v)) return *error = where + "\"" + key + "\" must be a string", false;
      *out = ToLmbcs(v->valuestring);
      return true;
    };
    if (!text("title", &col.title) || !text("item", &col.item_name) || !text("formula", &formula)) return false;
    const cJSON* sort = cJSON_GetObjectItemCaseSensitive(c, "sort");
    if (cJSON_IsString(sort) && std::string(sort->valuestring) == "ascending") {
      col.flags |= view::kColSorted;
    } else if (cJSON_IsString(sort) && std::string(sort->valuestring) == "descending") {
      col.flags |= view::kColSorted | view::kColDescending;
    } else if (sort && !cJSON_IsNull(sort)) {
      // Reached by any other string and by any non-string value, such as true or a number.
      return *error = where + "\"sort\" must be \"ascending\", \"descending\" or null", false;
    }
    for (auto [key, bit] : {std::pair{"categorized", view::kColCategory}, std::pair{"response", view::kColResponse}}) {
      const cJSON* v = cJSON_GetObjectItemCaseSensitive(c, key);
      if (v && !cJSON_IsBool(v) && !cJSON_IsNull(v)) return *error = where + "\"" + key + "\" must be true or false", false;
      if (cJSON_IsTrue(v)) col.flags |= bit;
    }
    // A category column is sorted even when "sort" is left out. The bit is only added, so a column
    // given as "descending" keeps that direction.
    if (col.categorized()) col.flags |= view::kColSorted;
    const cJSON* width = cJSON_GetObjectItemCaseSensitive(c, "width");
    col.display_width = 10;
    if (width && !cJSON_IsNull(width)) {
      // The range is checked before the cast because converting an out-of-range double to a 16-bit
      // integer is undefined. A fraction is cut off: 12.7 becomes 12.
      if (!cJSON_IsNumber(width) || width->valuedouble < 0 || width->valuedouble > 65535)
        return *error = where + "\"width\" must be a number from 0 to 65535", false;
      col.display_width = static_cast<std::uint16_t>(width->valuedouble);
    }
    // The two lists run in parallel: entry i of column_formulas belongs to column i. A column
    // without a formula therefore still pushes an empty string, which keeps the later ones
    // aligned.
    design->format.columns.push_back(std::move(col));
    design->column_formulas.push_back(std::move(formula));
  }
  return true;
}

int Create(const Args& args) {
  if (args.positional.size() != 2) return FailText("view", "usage: nsf view create DB < view.json");
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  // Checked before parsing so that input cut short by a read error is reported as such and not as
  // bad JSON.
  if (std::ferror(stdin)) return FailText("view", "standard input cannot be read");
  JsonPtr json(cJSON_Parse(input.c_str()));
  if (!json) return FailText("view", "standard input is not valid JSON");
  view::ViewDesign design;
  std::string error;
  if (!DesignFromJson(json.get(), &design, &error)) return FailText("view", error);
  DbCloser db;
  if (STATUS s = OpenDatabase(args.positional[1], &db.db)) return Fail("view", args.positional[1], s);
  nsf::NOTEID existing = 0;
  // Looks the title up in the same converted form that will be written, and before writing, so an
  // existing design of that name is left as it is.
  if (nsf::DesignFindByName(db.db, design.title, nsf::NOTE_CLASS_VIEW, "", &existing) == NOERROR)
    return Fail("view", ToUtf8(design.title), ERR_VIEW_EXISTS);
  UNIVERSALNOTEID unid;
  if (STATUS s = view::ViewDesignWrite(db.db, design, nullptr, &unid)) return Fail("view", "create", s);
  std::printf("%s\n", UnidToText(unid).c_str());
  return 0;
}

// The result's shape follows the number of elements: an Empty value gives null, one element gives
// a bare value, and otherwise an array is made, so the numbers 1 and 2 print as [1,2]. The caller
// takes ownership of the returned node.
cJSON* ValueToJson(const view::ColumnValue& v) {
  using Kind = view::ColumnValue::Kind;
  if (v.kind == Kind::Empty) return cJSON_CreateNull();
  auto element = [&](std::size_t i) -> cJSON* {
    switch (v.kind) {
      case Kind::Text: return cJSON_CreateString(v.texts[i].c_str());
      case Kind::Number: return cJSON_CreateNumber(v.numbers[i]);
      default: {
        // Times are wrapped in an object with an "@time" member so that a reader can tell them
        // from text that merely looks like a time.
        cJSON* t = cJSON_CreateObject();
        cJSON_AddStringToObject(t, "@time", TimeToIso(v.times[i]).c_str());
        return t;
      }
    }
  };
  if (v.count() == 1) return element(0);
  cJSON* list = cJSON_CreateArray();
  for (std::size_t i = 0; i < v.count(); ++i) cJSON_AddItemToArray(list, element(i));
  return list;
}

void PrintEntry(const view::ReadEntry& e) {
  JsonPtr o(cJSON_CreateObject());
  cJSON_AddStringToObject(o.get(), "position", e.position.ToText().c_str());
  // A number, as ls and get print note ids; category rows have ids of 2147483648 and above.
  cJSON_AddNumberToObject(o.get(), "noteid", e.note_id);
  UNIVERSALNOTEID unid;
  std::memcpy(&unid, e.unid.data(), 16);
  // A category row stands for no document, so its id is printed as an empty string; the member
  // itself is kept so that each line has the same fields.
  cJSON_AddStringToObject(o.get(), "unid", e.category ? "" : UnidToText(unid).c_str());
  cJSON_AddNumberToObject(o.get(), "indent", e.indent);
  cJSON_AddBoolToObject(o.get(), "category", e.category);
  // The array belongs to the outer object as soon as it is added, as do the values appended to it,
  // so the one JsonPtr frees everything.
  cJSON* values = cJSON_AddArrayToObject(o.get(), "values");
  for (const auto& v : e.values) cJSON_AddItemToArray(values, ValueToJson(v));
  PrintJson(o.get(), false);
}

// A positive whole number option; false when present and not one.
bool NumberOption(const Args& args, const char* name, std::uint32_t* out) {
  // An absent option is a success that leaves the caller's default in place.
  if (!args.Has(name)) return true;
  const std::string text = args.Get(name);
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 10);
  // Trailing characters ("12x") are refused, and so is zero: Read subtracts 1 from the start,
  // which would wrap around for 0.
  if (text.empty() || *end || v == 0 || v > 0xFFFFFFFFul) return false;
  *out = static_cast<std::uint32_t>(v);
  return true;
}

// A note id as view read prints it (a decimal number, category rows included), or "NT" and hexadecimal
// digits.
bool ParseNoteId(const std::string& text, nsf::NOTEID* id) {
  // The prefix counts only when something follows it; a bare "NT" is taken as decimal and then
  // fails the digit check.
  const bool hex = text.size() > 2 && (text[0] == 'N' || text[0] == 'n') && (text[1] == 'T' || text[1] == 't');
  const std::string digits = hex ? text.substr(2) : text;
  // The digit check also shuts out the signs, spaces and "0x" that strtoull would accept. Ten
  // digits hold the largest 32-bit decimal, 4294967295, and cannot overflow 64 bits even in
  // hexadecimal.
  if (digits.empty() || digits.size() > 10 ||
      digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
    return false;
  const unsigned long long v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  // Ten digits can still exceed 32 bits, as 4294967296 does. Zero is refused because Read uses it
  // to mean that no note was asked for. For example, "NT8F6" and "2294" both give 2294.
  if (v == 0 || v > 0xFFFFFFFFull) return false;
  *id = static_cast<nsf::NOTEID>(v);
  return true;
}

// Finds --key on the first sorted column: as a number when it reads as one, as a time when it reads as
// an ISO 8601 time, and as text; the first of these that matches is taken.
STATUS FindKey(view::HCOLLECTION h, const std::string& key, view::CollectionPosition* pos, std::uint32_t* count) {
  std::vector<view::ColumnValue> candidates;
  char* end = nullptr;
  const double number = std::strtod(key.c_str(), &end);
  // The whole key must be consumed, so "12 May" is no number. The isfinite test drops "inf" and
  // "nan", and the isspace test is needed because strtod skips leading blanks: " 12" is searched
  // as text only.
  if (!key.empty() && end && !*end && std::isfinite(number) && !std::isspace(static_cast<unsigned char>(key[0])))
    candidates.push_back(view::ColumnValue::Number(number));
  TIMEDATE time;
  if (IsoToTime(key, &time)) candidates.push_back(view::ColumnValue::Time(time));
  candidates.push_back(view::ColumnValue::Text(key));
  STATUS s = ERR_NOT_FOUND;
  // Only ERR_NOT_FOUND moves on to the next candidate; a match or any other error ends the search
  // and is returned. The key "2024" is thus tried as a number before it is tried as text.
  for (const auto& candidate : candidates)
    if ((s = view::CollectionFindByValue(h, candidate, pos, count)) != ERR_NOT_FOUND) break;
  return s;
}

int Read(const Args& args) {
  if (args.positional.size() != 3) return FailText("view", "usage: nsf view read DB VIEW [options]");
  std::uint32_t start = 1, count = 0xFFFFFFFF;
  if (!NumberOption(args, "--start", &start) || !NumberOption(args, "--count", &count))
    return FailText("view", "--start and --count take a whole number above 0");
  nsf::NOTEID root = 0;
  if (args.Has("--descendants-of") && !ParseNoteId(args.Get("--descendants-of"), &root))
    return FailText("view", "--descendants-of takes a note id as view read prints it");
  // Each of the two options sets its own starting position for the read below, so only one can
  // apply.
  if (root && args.Has("--key")) return FailText("view", "--key and --descendants-of cannot be combined");

  DbCloser db;
  if (STATUS s = OpenDatabase(args.positional[1], &db.db)) return Fail("view", args.positional[1], s);
  nsf::NOTEID view_id = 0;
  if (STATUS s = view::ViewFind(db.db, ToLmbcs(args.positional[2]), &view_id)) return Fail("view", args.positional[2], s);
  CollectionCloser coll;
  if (STATUS s = view::CollectionOpen(db.db, view_id, &coll.h)) return Fail("view", args.positional[2], s);

  const std::uint32_t mask = view::kReadNoteId | view::kReadUnid | view::kReadIndent | view::kReadValues |
                             view::kReadPosition;
  view::CollectionPosition pos = view::CollectionPosition::First();
  view::Navigate nav = view::Navigate::Next;
  // The number of entries available from the starting position. FindKey replaces it with the
  // number of matches; otherwise it stays at the maximum and the collection's end stops the
  // reading.
  std::uint32_t limit = 0xFFFFFFFF;
  std::uint32_t skip = start - 1;
  if (args.Has("--key")) {
    // A key without matches is an empty result: nothing is printed and the exit code is 0. A
    // missing --descendants-of note is reported as a failure instead.
    if (STATUS s = FindKey(coll.h, args.Get("--key"), &pos, &limit))
      return s == ERR_NOT_FOUND ? 0 : Fail("view", "--key", s);
  } else if (root) {
    // Find the entry of the note, then read below it.
    bool found = false;
    // The first read must include the entry at the starting position, so it skips nothing. Later
    // reads skip 1 to get past the entry where the previous read stopped.
    std::uint32_t step = 0;
    for (;;) {
      view::ReadResult r;
      // Only ids and positions are requested, since the values are not needed to locate the entry.
      if (STATUS s = view::CollectionRead(coll.h, &pos, nav, step, nav, 0xFFFFFFFF, view::kReadNoteId | view::kReadPosition, &r))
        return Fail("view", "read", s);
      for (const auto& e : r.entries)
        if (e.note_id == root) {
          // The read has moved the position past this entry, so it is set back to it. The break
          // leaves only the inner loop, which is why the flag is tested again below.
          pos = e.position;
          found = true;
          break;
        }
      if (found || !r.more) break;
      step = 1;
    }
    if (!found) return Fail("view", args.Get("--descendants-of"), ERR_NOT_FOUND);
    nav = view::Navigate::Descendants;
    // The position is on the parent entry itself, so one more step is needed: --start 1 skips 1
    // and lands on the first descendant.
    ++skip;
  }
  // Also keeps the unsigned subtraction below from wrapping. With 4 matches, --start 3 and --count
  // 5, skip is 2 and min(5, 4 - 2) leaves 2 entries to read.
  if (skip >= limit) return 0;
  std::uint32_t remaining = std::min(count, limit - skip);
  while (remaining > 0) {
    view::ReadResult r;
    if (STATUS s = view::CollectionRead(coll.h, &pos, nav, skip, nav, remaining, mask, &r)) return Fail("view", "read", s);
    for (const auto& e : r.entries) PrintEntry(e);
    remaining -= static_cast<std::uint32_t>(std::min<std::size_t>(remaining, r.entries.size()));
    // One read may return fewer entries than asked for, so the loop goes on while more are
    // reported. An empty batch ends it too, as it would make no progress.
    if (!r.more || r.entries.empty()) break;
    skip = 1;
  }
  return 0;
}

// Reads the first positional unchecked, relying on the minimum of 2 given at registration. The
// registered range of 2 to 3 covers both subcommands, so each checks its own exact count.
int Run(const Args& args) {
  const std::string& what = args.positional[0];
  if (what == "create") return Create(args);
  if (what == "read") return Read(args);
  return FailText("view", "unknown subcommand '" + what + "' (create or read)");
}

const CommandRegistrar registrar(
    {"view",
     "view create DB < view.json | view read DB VIEW [--key K] [--start N] [--count N] [--descendants-of NOTEID]",
     {"--key", "--start", "--count", "--descendants-of"},
     {},
     2,
     3,
     Run,
     {"view create makes a view or folder design from the JSON description on standard input and prints its "
      "universal id; view read prints a view's entries in view order, one JSON object a line, with the note id "
      "as a number (category rows have ids from 2147483648 up).",
      {{"create|read", "what to do"},
       {"DB", "the database (nsf help data)"},
       {"VIEW", "the view's or folder's name (read only)"},
       {"--key K", "read only the entries whose first sorted column equals K: a number column matches K as a "
                   "number, a time column as an ISO 8601 time, a text column without regard to case"},
       {"--start N", "begin at the Nth entry (1 is the first)"},
       {"--count N", "read at most N entries"},
       {"--descendants-of NOTEID", "read only the entries below the entry of that note id, as view read prints "
                                   "it (category rows too); \"NT\" and hexadecimal digits also do"}},
      {"data", "views", "values"}}});

}  // namespace
}  // namespace nsftool
