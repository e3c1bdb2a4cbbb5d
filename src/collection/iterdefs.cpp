// The numbered item definitions of a definition note ("Main1Name", "Main1Type", "Main1Len",
// "Main1Formula", ...), the item scan that lists a note's own items in name order when all items are
// exported, the presence marks of the listed items, and the release of every list's texts and formulas.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "collection/iterdefs_internal.h"
#include "collection/iteritems.h"
#include "collection/xmlnames.h"
#include "htmlimport/knowntags.h"
#include "platform/charset/lmbcs.h"
#include "platform/nsf/item.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace nsf = plat::nsf;
using namespace iterdefs;

namespace {

// Builds and releases the entry lists that tell the export which items to write. A list is filled
// either from numbered definition items, read until the first missing name, or by a scan callback
// that inserts one item name at a time into a sorted list. Both paths put pool copies of the texts
// into slots of a caller's array and raise its count, so the session must outlive the entries. A
// separate pass marks which listed items a given note holds. The release at the end frees the pool
// texts and stops the compiled formulas, whichever path filled the list.
constexpr const char* kTag = "colli.cpp";

// A missing item and one that cannot be read both give an empty text, so callers test for empty
// and get no status. With `joined` the value is converted to text, with a blank as the separator,
// instead of being read as plain text.
std::string TrimmedItem(nsf::NOTEHANDLE note, const std::string& name, std::size_t cap, bool joined) {
  std::string text;
  if (joined) {
    if (nsf::ItemConvertToText(note, name, " ", &text, cap) != plat::NOERROR) return {};
  } else if (nsf::ItemGetText(note, name, &text, cap) != plat::NOERROR) {
    return {};
  }
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t b = 0;
  while (b < text.size() && blank(static_cast<unsigned char>(text[b]))) ++b;
  return text.substr(b);
}

// Compares the whole word without regard to case, so "Arrays" is no match for "Array" and falls
// through to the flag letters.
bool WordIs(const std::string& type, const char* word) { return strcasecmp(type.c_str(), word) == 0; }

// The Type item: a word, or up to three flag letters.
void ApplyType(const std::string& type, itemdef_info* e) {
  if (type.empty()) return;
  if (WordIs(type, "Array")) e->flags |= kItemArray;
  else if (WordIs(type, "Boolean")) e->flags |= kItemBoolean;
  else if (WordIs(type, "Date")) e->flags |= kItemDate;
  else if (WordIs(type, "Time")) e->flags |= kItemTime;
  else if (WordIs(type, "Integer")) {
    e->flags |= kItemNumber;
    e->minimum = 0;
    e->maximum = kItemDefaultMaximum;
  } else if (WordIs(type, "Object")) e->flags |= kItemObject;
  else if (WordIs(type, "Salary")) e->flags |= kItemNumber;
  else if (WordIs(type, "Trimmed")) e->flags |= kItemTrimmed;
  else if (WordIs(type, "Literal")) e->flags |= kItemLiteral;
  else {
    // Letters add up: "AT" gives an array of trimmed values. Unknown letters are passed over but
    // still use up one of the three places.
    for (std::size_t i = 0; i < type.size() && i < 3; ++i) {
      const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(type[i])));
      if (c == '}') break;
      switch (c) {
        case 'A': e->flags |= kItemArray; break;
        case 'B': e->flags |= kItemBoolean; break;
        // HTML and MIME exclude write-back in either order: "PH" clears the flag again here, and
        // in "HP" the 'P' case declines to set it. This also removes the write-back flag that a
        // "$$" name brought along.
        case 'H': e->flags = (e->flags | kItemHtml) & ~kItemWriteBack; break;
        case 'M': e->flags = (e->flags | kItemMime) & ~kItemWriteBack; break;
        case 'N': e->flags |= kItemNumber; break;
        case 'O': e->flags |= kItemObject; break;
        case 'P':
          if (!(e->flags & (kItemHtml | kItemMime))) e->flags |= kItemWriteBack;
          break;
        case 'R': e->flags |= kItemBare; break;
        case 'S': e->flags |= kItemShort | kItemTrimmed; break;
        case 'T': e->flags |= kItemTrimmed; break;
        case 'X': e->flags |= kItemX; break;
        default: break;
      }
    }
  }
}

void FreeEntry(LSXLsiSession* session, itemdef_info* e) {
  char** texts[] = {&e->source,       &e->path_prefix,   &e->identifier,    &e->label,
                    &e->format,       &e->subformats[0], &e->subformats[1], &e->subformats[2],
                    &e->subformats[3], &e->subformats[4], &e->attribute,     &e->end_marker,
                    &e->start_marker};
  // Each pointer is nulled after its release, so an entry can go through here twice. A new pooled
  // text field of the entry must be added to the table above, or its text stays in the pool.
  for (char** t : texts) {
    if (*t) PoolFree(session, __LINE__, kTag, *t);
    *t = nullptr;
  }
  if (e->formula) plat::ComputeStop(e->formula);
  e->formula = 0;
}

// The item scan's order: case-insensitive; a name that is the beginning of a longer one sorts after it.
int ScanCompare(std::string_view a, const char* b) {
  const std::size_t lb = std::strlen(b);
  const std::size_t common = std::min(a.size(), lb);
  const int c = strncasecmp(a.data(), b, common);
  if (c != 0) return c;
  if (a.size() == lb) return 0;
  // "Subject" against "SubjectLine" agrees over the 7 common characters, and the shorter one gives
  // 1, so "SubjectLine" comes first.
  return a.size() < lb ? 1 : -1;
}

}  // namespace

// Appends to `entries` from slot *count on and raises *count per definition. Reading ends at the
// first number without a Name: with 1, 2 and 4 present and `first` 1, definition 4 is not reached.
// Gives 1028 for bad arguments, 263 when memory is short, and 0 otherwise, also when there is no
// note to read.
std::uint16_t ReadItemDefinitions(LSXLsiSession* session, nsf::NOTEHANDLE note, const char* prefix,
                                  std::uint16_t first, std::uint16_t limit, std::uint16_t flags,
                                  std::uint16_t* count, itemdef_info* entries) {
  if (!count || !entries) return 1028;
  if (note && (!prefix || !*prefix || std::strlen(prefix) > 8)) return 1028;
  if (!note || !session) return 0;
  for (std::uint32_t number = first; number < limit && number < 1000 && *count < kItemListMax; ++number) {
    const std::string base = std::string(prefix) + std::to_string(number);
    const std::string name = TrimmedItem(note, base + "Name", 63, false);
    if (name.empty()) break;
    const std::string type = TrimmedItem(note, base + "Type", 255, false);
    const std::string len = TrimmedItem(note, base + "Len", 10, false);
    std::string text = TrimmedItem(note, base + "Formula", 2047, true);
    // Without a Formula item the name stands in for it, so the definition exports the item of that
    // name.
    if (text.empty()) text = name;

    // The slot is filled before it is counted. A definition dropped below leaves *count alone, and
    // the next one takes over the same slot.
    itemdef_info* e = &entries[*count];
    *e = itemdef_info{};
    e->flags = kItemText;
    const long long l = std::strtoll(len.c_str(), nullptr, 10);
    // A missing, zero, negative, unreadable or too large length becomes the maximum; "80" stays
    // 80.
    e->length_limit = (l <= 0 || l > kItemLengthMax) ? kItemLengthMax : static_cast<std::uint32_t>(l);
    std::string identifier = name;
    bool ok = true;
    // Tested first so that a literal text is stored as it stands, even when it starts with '#' or
    // holds quotes or operators that would make it a formula.
    if (WordIs(type, "Literal")) {
      ok = SetText(session, &e->source, name) && SetText(session, &e->attribute, text);
    } else if ((text[0] == '#' || text[0] == '!') && text.size() > 1) {
      e->flags |= kItemSpecial;
      ok = SetText(session, &e->source, text);
    } else if (HoldsFormula(text)) {
      plat::HCOMPUTE compute = 0;
      // No pool text has been stored in the entry at this point, so leaving it here loses nothing.
      if (OpenFormula(session, text, &compute) != plat::NOERROR) continue;  // dropped
      e->formula = compute;
      ok = SetText(session, &e->source, name);
    } else {
      const std::size_t open = text.find('[');
      // The identifier is the text before the bracket: "Body[Link#x]" gives "Body". Without a
      // bracket `open` is npos and the whole text is taken.
      identifier = text.substr(0, open);
      if (open != std::string::npos) {
        std::size_t close = text.rfind(']');
        // A bracket that is not closed runs to the end of the text.
        if (close == std::string::npos || close < open) close = text.size();
        const BracketResult r = ParseBracket(std::string_view(text).substr(open + 1, close - open - 1), true);
        ok = StoreBracket(session, r, e);
        ApplyBracketFlags(r, e);
        if (r.subformat_count > 0 && !(e->flags & (kItemArray | kItemObject))) e->flags |= kItemObject;
      }
      // For a "$$" name the source is the whole formula text, bracket included. For other names
      // the source is the name itself, and the formula text supplies just the identifier and the
      // bracket part.
      if (name.rfind("$$", 0) == 0) {
        e->flags |= kItemWriteBack;
        ok = ok && SetText(session, &e->source, text);
      } else {
        ok = ok && SetText(session, &e->source, name);
      }
    }
    // Applied after the bracket and the "$$" test because its letters may take back a flag set
    // there.
    ApplyType(type, e);
    if (ok) {
      // Two spare characters: one for the '_' put before a reserved word, one for the terminating
      // null.
      std::string fitted(identifier.size() + 2, '\0');
      FitIdentifier(identifier, flags, fitted.data(), fitted.size(), nullptr, 0, false);
      fitted.resize(std::strlen(fitted.c_str()));
      // An identifier equal to the source is not stored; a null identifier means that the source
      // serves as the output name.
      if (!fitted.empty() && (!e->source || fitted != e->source)) ok = SetText(session, &e->identifier, fitted);
    }
    // Counted even when a text could not be stored, so that the release of the list also reaches
    // the texts this entry already holds.
    ++*count;
    if (!ok) return 263;
  }
  return 0;
}

namespace {

// An item name made a valid XML element name. The name is note text (LMBCS), read character by
// character: a letter beyond ASCII (one byte from 0x80 or a multi-byte group) stays whole, any other
// character beyond ASCII becomes one '_'.
std::string ScannedXmlName(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const plat::charset::LmbcsChar ch = plat::charset::DecodeLmbcsChar(name.substr(i));
    const bool first = i == 0;
    const std::string_view bytes = name.substr(i, ch.length);
    i += ch.length;
    if (bytes.size() > 1 || ch.code >= 0x80) {
      if (xmlnames::IsLetterBeyondAscii(ch.code)) out += bytes;
      else out += '_';
      continue;
    }
    const char c = bytes[0];
    const bool alnum = std::isalnum(static_cast<unsigned char>(c)) != 0;
    // "2ndName" becomes "_2ndName", while "$Ref" becomes "_Ref" because its first sign is
    // replaced. Later signs follow other rules: "A$B C" gives "A.B-C".
    if (first) {
      // An XML name cannot start with a digit: such a name keeps its digit behind a '_'.
      if (std::isdigit(static_cast<unsigned char>(c))) out += '_';
      out += alnum || c == '_' ? c : '_';
    } else if (c == '$') {
      out += '.';
    } else if (c == ' ') {
      out += '-';
    } else {
      out += alnum || c == '_' || c == '-' || c == '.' ? c : '_';
    }
  }
  return out;
}

}  // namespace

// Inserts one name at its sorted place, so the list is in order and without duplicates after each
// call. A skipped name gives 0; 263 means that memory was short and the list is unchanged.
std::uint16_t ScanItemNamesCallback(std::string_view name, std::uint16_t type, std::uint32_t value_length,
                                    iteritems_info* items) {
  if (!items || !items->session || name.empty()) return 0;
  // Names starting with '$' enter the list only when system fields were asked for.
  if (name[0] == '$' && !items->system_fields) return 0;
  if (items->main_count >= kItemListMax) {
    // A name the list already holds (the list is sorted) or the part after the last one left out is
    // not counted again.
    const itemdef_info* end = items->main + items->main_count;
    // The search relies on the list being sorted by the same comparison that the insertion below
    // uses; changing one without the other breaks it.
    const itemdef_info* at = std::lower_bound(static_cast<const itemdef_info*>(items->main), end, name, [](const itemdef_info& e, std::string_view n) {
      return ScanCompare(n, e.source ? e.source : "") > 0;
    });
    const bool held = at != end && ScanCompare(name, at->source ? at->source : "") == 0;
    const std::string& last = items->last_left_out;
    if (!held && !(name.size() == last.size() && strncasecmp(name.data(), last.data(), name.size()) == 0)) {
      ++items->names_left_out;
      items->last_left_out.assign(name);
    }
    return 0;
  }
  std::uint16_t at = 0;
  for (; at < items->main_count; ++at) {
    const int c = ScanCompare(name, items->main[at].source ? items->main[at].source : "");
    // Equality ignores case, so the spelling that arrived first is the one kept.
    if (c == 0) return 0;
    if (c < 0) break;
  }
  itemdef_info fresh{};
  fresh.flags = kItemPresent;
  // The length test applies here only: ClassifyItems marks types 1 and 25 as rich text whatever
  // their length.
  if (value_length > 2 && (type == 1 || type == 25)) fresh.flags |= kItemRichText;
  fresh.source = Dup(items->session, name);
  if (!fresh.source) return 263;
  std::string identifier(name);
  // A rich-text item named like a known tag gets a capital first letter in its output name. The
  // source keeps the note's spelling.
  if (std::isalpha(static_cast<unsigned char>(identifier[0])) && (fresh.flags & kItemRichText) &&
      IsKnownTagName(identifier.c_str()))
    identifier[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(identifier[0])));
  if (items->mode & kIterXML) identifier = ScannedXmlName(identifier);
  if (identifier != name) {
    fresh.identifier = Dup(items->session, identifier);
    if (!fresh.identifier) {
      // The entry is not in the list yet, so nothing else would release its source.
      PoolFree(items->session, __LINE__, kTag, fresh.source);
      return 263;
    }
  }
  // Opens the gap by moving the later entries up one slot, their pool pointers with them: with 5
  // entries and `at` 2, slots 2 to 4 move to 3 to 5. The full-list test above guarantees the extra
  // slot.
  std::memmove(&items->main[at + 1], &items->main[at], sizeof(itemdef_info) * (items->main_count - at));
  items->main[at] = fresh;
  ++items->main_count;
  return 0;
}

std::uint16_t ClassifyItems(nsf::NOTEHANDLE note, iteritems_info* items) {
  if (!items) return 0;
  for (std::uint16_t i = 0; i < items->main_count; ++i) {
    itemdef_info& e = items->main[i];
    // Entries already marked are not looked up again. Marks are only added here, never taken away.
    if (e.flags & (kItemPresent | kItemRichText) || !e.source) continue;
    const std::uint16_t type = GetItemValueType(note, e.source);
    if (!type) continue;
    e.flags |= kItemPresent;
    if (type == 1 || type == 25) e.flags |= kItemRichText;
  }
  return 0;
}

// The counts are left as they are, so the lists still show their entries, now without texts and
// formulas. Gives 257 when there is no list or no session.
std::uint16_t FreeItemDefinitions(iteritems_info* items) {
  if (!items || !items->session) return 257;
  using List = std::pair<itemdef_info*, std::uint16_t*>;
  for (auto [list, n] : {List{items->main, &items->main_count}, List{items->parent, &items->parent_count},
                         List{items->response, &items->response_count}, List{items->linked, &items->linked_count}}) {
    for (std::uint16_t i = 0; i < *n; ++i) FreeEntry(items->session, &list[i]);
  }
  NuvexFreeUpExcess(items->session, 0, 4096);
  return 0;
}
