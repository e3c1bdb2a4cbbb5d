// The item-list parser of the iteration export: special items ("#UNID", "!Name"), formula items
// (compiled once, or kept as text when they call the chunk functions) and field items with their bracket
// part, flag group and identifier; identifiers made fit for JSON, XML or plain text; JSON name clashes;
// the JavaScript reserved words.
#include "collection/iteritems.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/webguard.h"
#include "collection/iterdefs_internal.h"
#include "collection/xmlnames.h"
#include "htmlimport/knowntags.h"
#include "platform/charset/lmbcs.h"
#include "richtext/chunk/targettypes.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace {

// Turns the item-list text of an export call into definition entries. The text is cleaned and then
// walked item by item; each item is taken as special, formula or field by its first sign and by
// the operators found outside brackets. Names are fitted to the output format, flags and bracket
// parts are stored as pool copies, and JSON lists are checked for names that collide. Scans step
// over multi-byte LMBCS groups whole, since their later bytes can look like ASCII signs. The
// bracket, formula and text helpers also serve the definition reader, which sets its own separator
// and marker rules.
constexpr const char* kTag = "colli.cpp";

// Must stay in strcmp order, capitals before small letters, because the lookup stops at the first
// word that sorts after the text. A word added out of order can hide itself or others.
constexpr const char* kReservedWords[] = {
    "Infinity", "NaN",        "abstract", "arguments",    "boolean",   "break",     "byte",
    "case",     "catch",      "char",     "class",        "const",     "continue",  "debugger",
    "default",  "delete",     "do",       "double",       "else",      "enum",      "eval",
    "export",   "extends",    "false",    "final",        "finally",   "float",     "for",
    "function", "goto",       "if",       "implements",   "import",    "in",        "instanceof",
    "int",      "interface",  "let",      "long",         "native",    "new",       "null",
    "package",  "private",    "protected", "public",      "return",    "short",     "static",
    "super",    "switch",     "synchronized", "this",     "throw",     "throws",    "transient",
    "true",     "try",        "typeof",   "var",          "void",      "volatile",  "while",
    "with",     "yield"};
// Catches a word lost or added by accident; the number changes together with the table.
static_assert(sizeof kReservedWords / sizeof kReservedWords[0] == 65);

// The cast is needed: a negative char passed to isalpha is undefined behaviour.
bool IsAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Returns a view into the same text and strips blanks and tabs only.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// An empty part counts as not found.
bool ContainsNoCase(std::string_view text, std::string_view part) {
  if (part.empty() || text.size() < part.size()) return false;
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
    if (strncasecmp(text.data() + i, part.data(), part.size()) == 0) return true;
  return false;
}

// The cleaned item list: without its non-printable characters.
// The length of the multi-byte LMBCS group at t[i] (a character beyond ASCII whose later bytes can look
// like any ASCII sign, even ',' or '='), or 0 where t[i] starts no such group.
std::size_t GroupLength(std::string_view t, std::size_t i) {
  const std::size_t length = plat::charset::MeasureLmbcsChar(t.substr(i));
  return length > 1 ? length : 0;
}

// The list without control characters; multi-byte LMBCS groups, whose first byte is one, stay whole.
std::string CleanItemList(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Tested before the control-character filter, which would otherwise drop a group's first byte
    // and leave its later bytes behind as false ASCII signs.
    if (const std::size_t length = GroupLength(text, i)) {
      out.append(text.substr(i, length));
      i += length - 1;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Line breaks and tabs vanish, so a list may be spread over several lines. Positions in syntax
    // messages count in the cleaned text.
    if (c >= 0x20 && c != 0x7F) out.push_back(static_cast<char>(c));
  }
  return out;
}

// Fits one name part (no '/') by the format's character rules.
std::string FitPart(std::string_view text, std::uint16_t flags) {
  std::string s(text);
  if (s.empty() || (flags & (kIterCSV | kIterJSON | kIterXML)) == kIterCSV) return s;  // CSV titles as given
  // In plain text a name holding '!' is kept as given.
  if (!(flags & (kIterJSON | kIterXML)) && s.find('!') != std::string::npos) return s;
  // The search starts at index 1, so at least one character remains: "Body[Link]" is cut to
  // "Body".
  const std::size_t cut = s.find_first_of("[{", 1);
  if (cut != std::string::npos) s.resize(cut);
  if (flags & kIterJSON) {
    // A JSON key holds any character: those beyond ASCII (a byte from 0x80 or a multi-byte LMBCS group)
    // stay whole, as letters.
    const auto kept = [&](std::size_t i) {
      const std::size_t length = plat::charset::MeasureLmbcsChar(std::string_view(s).substr(i));
      return static_cast<unsigned char>(s[i]) >= 0x80 || length > 1 ? length : 0;
    };
    // The first character is looked at below; a multi-byte one is skipped whole here.
    for (std::size_t i = std::max<std::size_t>(1, kept(0)); i < s.size(); ++i) {
      if (const std::size_t length = kept(i)) i += length - 1;
      else if (!IsAlnum(s[i]) && s[i] != '$' && s[i] != '_') s[i] = '_';
    }
    // A digit may start a JSON key here, but another sign becomes '$': "#UNID" gives "$UNID".
    if (!kept(0) && !IsAlnum(s[0]) && s[0] != '$' && s[0] != '_') s[0] = '$';
    // "class" becomes "_class". This is the one case where the result grows, and callers reserve a
    // character for it.
    if (!IsNotReservedWord(s.c_str())) s.insert(s.begin(), '_');
  } else if (flags & kIterXML) {
    // Read by LMBCS character: a letter beyond ASCII stays whole, any other character beyond ASCII is
    // replaced as one character.
    std::string fitted;
    for (std::size_t i = 0; i < s.size();) {
      const plat::charset::LmbcsChar ch = plat::charset::DecodeLmbcsChar(std::string_view(s).substr(i));
      const std::string_view bytes = std::string_view(s).substr(i, ch.length);
      const bool beyond_ascii = bytes.size() > 1 || ch.code >= 0x80;
      const bool letter = beyond_ascii ? xmlnames::IsLetterBeyondAscii(ch.code) : IsAlpha(bytes[0]);
      if (i == 0) {
        // XML reserves names that start with "xml" in any case, so the first letter is replaced:
        // "xmlData" gives "MmlData". A first character that is no letter is replaced too: "1Total"
        // gives "MTotal".
        const bool reserved = s.size() >= 3 && strncasecmp(s.c_str(), "xml", 3) == 0;
        if (letter && !reserved) fitted += bytes;
        else fitted += 'M';
      } else if (letter || (!beyond_ascii && (IsAlnum(bytes[0]) || bytes[0] == ':' || bytes[0] == '-' ||
                                              bytes[0] == '.'))) {
        fitted += bytes;
      } else {
        fitted += '_';
      }
      i += ch.length;
    }
    s = std::move(fitted);
  } else {
    // Plain text is stricter than JSON about the first character: "1st" becomes "$st". Later signs
    // become '_', as in "Net_Total" for "Net Total".
    if (!IsAlpha(s[0]) && s[0] != '$' && s[0] != '_') s[0] = '$';
    for (std::size_t i = 1; i < s.size(); ++i)
      if (!IsAlnum(s[i]) && s[i] != '$' && s[i] != '_') s[i] = '_';
  }
  return s;
}

// Cuts the text to fit and always terminates it. A null target or a size of 0 is ignored, which
// lets callers pass no prefix buffer.
void CopyOut(const std::string& s, char* out, std::size_t size) {
  if (!out || !size) return;
  const std::size_t n = std::min(s.size(), size - 1);
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
}

}  // namespace

// Case counts: "class" gives 0, "Class" gives 1. A null text gives 0, as if it were reserved.
int IsNotReservedWord(const char* text) {
  if (!text) return 0;
  for (const char* word : kReservedWords) {
    const int c = std::strcmp(word, text);
    if (c == 0) return 0;
    if (c > 0) break;
  }
  return 1;
}

// Splits a path and fits both parts: "Order/Address/City" gives the name "City" and the prefix
// "Address", and "Order" is dropped. Without `allow_prefix` a '/' is an ordinary sign and becomes
// '_' in JSON and XML.
void FitIdentifier(std::string_view text, std::uint16_t flags, char* out, std::size_t out_size, char* prefix,
                   std::size_t prefix_size, bool allow_prefix) {
  // Emptied first, so a caller finds an empty prefix when the name holds no '/'.
  if (prefix && prefix_size) prefix[0] = '\0';
  std::string_view name = text;
  if (allow_prefix && (flags & (kIterJSON | kIterXML))) {
    const std::size_t last = name.rfind('/');
    if (last != std::string_view::npos) {
      std::string_view before = name.substr(0, last);
      const std::size_t previous = before.rfind('/');
      if (previous != std::string_view::npos) before = before.substr(previous + 1);
      name = name.substr(last + 1);
      CopyOut(FitPart(before, flags), prefix, prefix_size);
    }
  }
  CopyOut(FitPart(name, flags), out, out_size);
}

// ---- the shared pieces of the parser and the definition reader ----

namespace iterdefs {

char* Dup(LSXLsiSession* session, std::string_view text) {
  // An empty view may have a null data pointer, so "" is passed instead.
  return PoolDuplicateText(session, __LINE__, kTag, text.empty() ? "" : text.data(),
                           static_cast<std::uint32_t>(text.size()));
}

bool SetText(LSXLsiSession* session, char** field, std::string_view text) {
  // The old text goes before the new one is copied, so `text` must not be a view into the field
  // being replaced.
  if (*field) PoolFree(session, __LINE__, kTag, *field);
  *field = nullptr;
  // An empty text is a success with a null field; false is kept for a failed copy.
  if (text.empty()) return true;
  *field = Dup(session, text);
  return *field != nullptr;
}

bool HoldsFormula(std::string_view text) {
  int depth = 0;
  std::vector<char> stack;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (stack.empty()) {
      // Tested before the bracket is pushed, so an opening '(' at depth 0 counts itself.
      // "Qty*Price" is a formula; "Body[a-b]" is not, because its '-' lies inside the bracket.
      if (c == '"' || c == '@' || c == '(' || c == '+' || c == '*' || c == '/' || c == '-') return true;
    }
    if (c == '(' || c == '[' || c == '{') stack.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
    else if (!stack.empty() && c == stack.back()) stack.pop_back();
  }
  (void)depth;
  return false;
}

// On success the caller owns the computation, which FreeEntry later ends with ComputeStop. A
// compile error leaves *compute at 0.
plat::STATUS OpenFormula(LSXLsiSession* session, std::string_view text, plat::HCOMPUTE* compute) {
  *compute = 0;
  std::vector<std::uint8_t> compiled;
  plat::STATUS s = plat::FormulaCompileBytes(text, &compiled, nullptr);
  if (s) return s;
  s = plat::ComputeStart(compiled, compute);
  if (s) return s;
  // Inside a web run every formula of an export runs at the request level.
  if (WebRunActive(session)) plat::ComputeSetRequestLevel(*compute, WebSystemFieldsAllowed(session));
  return plat::NOERROR;
}

// The result holds views into `b`, so the text must outlive it; StoreBracket makes the lasting
// copies.
BracketResult ParseBracket(std::string_view b, bool definition) {
  BracketResult r;
  const std::size_t colon = b.find(':');
  const std::size_t gt = b.find('>');
  std::string_view rest = b;
  // A ':' before any '>' splits off the attribute: "Link:href" gives the label "Link" and the
  // attribute "href". Markers are then not looked for.
  if (colon != std::string_view::npos && (gt == std::string_view::npos || colon < gt)) {
    r.attribute = b.substr(colon + 1);
    rest = b.substr(0, colon);
  } else if (gt != std::string_view::npos && gt + 1 < b.size()) {
    // Markers sit between pairs of signs: "Para>BEGIN><END<" gives the label "Para", start marker
    // "BEGIN" and end marker "END". If the second '>' is missing, the start marker runs to the end
    // and there is no end marker.
    const std::size_t gt2 = b.find('>', gt + 1);
    r.start_marker = b.substr(gt + 1, gt2 == std::string_view::npos ? std::string_view::npos : gt2 - gt - 1);
    if (gt2 != std::string_view::npos) {
      const std::size_t lt1 = b.find('<', gt2 + 1);
      if (lt1 != std::string_view::npos) {
        const std::size_t lt2 = b.find('<', lt1 + 1);
        r.end_marker = b.substr(lt1 + 1, lt2 == std::string_view::npos ? std::string_view::npos : lt2 - lt1 - 1);
      }
    }
    rest = b.substr(0, gt);
  }
  // The type marker.
  std::size_t marker = std::string_view::npos;
  // The type marker is looked for in the first 200 characters only; one further on leaves the
  // whole text as the label.
  const std::size_t look = std::min<std::size_t>(rest.size(), 200);
  if (definition) {
    // Definitions rank the signs, so a '#' wins over an earlier '%'. Item lists below take
    // whichever sign comes first: in "a%b#c" a definition finds '#', a list finds '%'.
    for (char m : {'#', '$', '%'}) {
      const std::size_t p = rest.substr(0, look).find(m);
      if (p != std::string_view::npos) {
        marker = p;
        break;
      }
    }
  } else {
    for (std::size_t i = 0; i < look; ++i) {
      const char c = rest[i];
      if (c == ']' || c == '<' || c == '>' || c == ':') break;
      if (c == '$' || c == '%' || c == '#') {
        marker = i;
        break;
      }
    }
  }
  std::string_view format;
  if (marker == std::string_view::npos) {
    r.type = 1;
    r.label = Trim(rest);
  } else {
    // The types are 1 for no marker, 2 for '#', 3 for '%' and 4 for '$'. "Link%url" gives type 3,
    // label "Link" and format "url".
    r.type = rest[marker] == '#' ? 2 : rest[marker] == '%' ? 3 : 4;
    r.label = Trim(rest.substr(0, marker));
    format = rest.substr(marker + 1);
    const std::size_t c2 = format.find(':');
    if (c2 != std::string_view::npos) format = format.substr(0, c2);
  }
  // Sub-formats.
  const char separator = definition ? '!' : ';';
  std::size_t stop = format.find_first_of("]=");
  std::size_t semi = format.find(separator, 2);
  // In a list, "Cell$text;%width;$align" gives the format "text" and the sub-formats "%width" and
  // "$align". A separator within the first two characters of the format is not seen, nor is one
  // after ']' or '='.
  if (format.size() > 2 && semi != std::string_view::npos && (stop == std::string_view::npos || semi < stop)) {
    std::string_view tail = format.substr(semi + 1);
    format = format.substr(0, semi);
    // Stops after five, the size of the array in the result; further sub-formats are ignored.
    while (r.subformat_count < 5) {
      while (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
      if (tail.empty()) break;
      // A sub-format must start with '%' or '$'. For item lists the wrong sign is kept, and the
      // parser turns it into a syntax error; a definition just ends its sub-formats here.
      if (tail.front() != '%' && tail.front() != '$') {
        if (!definition) {
          r.bad_subformat = tail.front();
        }
        break;
      }
      std::size_t end = definition ? tail.find_first_of("!]=") : tail.find_first_of(";]=");
      r.subformats[r.subformat_count++] = tail.substr(0, end);
      if (end == std::string_view::npos || tail[end] != separator) break;
      tail = tail.substr(end + 1);
    }
  }
  r.format = Trim(format);
  return r;
}

void ApplyBracketFlags(const BracketResult& r, itemdef_info* e) {
  // An attribute or marker alone sets no flag.
  if (r.label.empty() && r.format.empty()) return;
  e->flags |= kItemPresent | kItemRichText;
  if (!r.label.empty()) e->flags |= kItemChunk;
  int type = r.type;
  // A '%' format that names a target type is handled like '#', as a count instead of a property.
  if (type == 3 && !r.format.empty()) {
    const std::string f(r.format);
    if (FindTargetType(f.c_str()) != 0) type = 2;
  }
  // With a format, an entry becomes either a count or a property group, not both. A label without
  // a format leaves just the chunk flag.
  if (type == 2 && !r.format.empty()) {
    e->flags |= kItemCount;
  } else if (!r.format.empty()) {
    e->flags |= kItemPropertyGroup;
    if (type == 3) e->flags |= kItemNumberProperty;
    if (type == 4) e->flags &= ~kItemNumberProperty;
  }
}

bool StoreBracket(LSXLsiSession* session, const BracketResult& r, itemdef_info* e) {
  bool ok = SetText(session, &e->label, r.label) && SetText(session, &e->format, r.format) &&
            SetText(session, &e->attribute, r.attribute) && SetText(session, &e->start_marker, r.start_marker) &&
            SetText(session, &e->end_marker, r.end_marker);
  // Stops at the first failed copy. Texts stored before it stay in the entry and are released with
  // it.
  for (int i = 0; ok && i < r.subformat_count; ++i) ok = SetText(session, &e->subformats[i], r.subformats[i]);
  return ok;
}

void ApplyFlagGroup(std::string_view group, itemdef_info* e) {
  // `group` runs from after '{' up to (not including) the '}' or the end.
  const std::size_t n = std::min<std::size_t>(group.size(), 3);
  for (std::size_t i = 0; i < n; ++i) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(group[i])));
    // What follows the letter, so a number must stand directly behind its letter: in "AT80" the
    // 'T' reads 80, in "TA80" it reads none.
    const std::string rest(group.substr(i + 1));
    switch (c) {
      case 'A': e->flags |= kItemArray; break;
      case 'B': e->flags |= kItemBoolean; break;
      case 'C': e->flags |= kItemCData; break;
      case 'H': e->flags |= kItemHtml; break;
      case 'M': e->flags |= kItemMime; break;
      case 'O': e->flags |= kItemObject; break;
      case 'R': e->flags |= kItemBare; break;
      case 'X': e->flags |= kItemX; break;
      case 'P':
        if (!(e->flags & (kItemHtml | kItemMime))) e->flags |= kItemWriteBack;
        break;
      case 'N': {
        e->flags |= kItemNumber;
        char* end = nullptr;
        double minimum = std::strtod(rest.c_str(), &end);
        if (end == rest.c_str()) minimum = 0;
        double maximum = kItemDefaultMaximum;
        // "N0;100" gives the range 0 to 100, and "N5" runs from 5 to the default maximum.
        const std::size_t semi = group.find(';');
        if (semi != std::string_view::npos) {
          const std::string m(group.substr(semi + 1));
          maximum = std::strtod(m.c_str(), nullptr);
        }
        if (maximum == 0) maximum = kItemDefaultMaximum;
        // Bounds in the wrong order are exchanged: "N100;5" becomes 5 to 100.
        if (maximum < minimum) std::swap(minimum, maximum);
        // A range without width, such as "N7;7", falls back to both defaults.
        if (maximum == 0 || !(maximum > minimum)) {
          minimum = kItemDefaultMinimum;
          maximum = kItemDefaultMaximum;
        }
        e->minimum = minimum;
        e->maximum = maximum;
        break;
      }
      case 'S':
        e->flags |= kItemShort;
        [[fallthrough]];
      case 'T': {
        e->flags |= kItemTrimmed;
        const long long v = std::strtoll(rest.c_str(), nullptr, 10);
        // No number or a negative one stores 0, unlike the definition reader, which then stores
        // the maximum.
        e->length_limit = v <= 0 ? 0 : static_cast<std::uint32_t>(std::min<long long>(v, kItemLengthMax));
        break;
      }
      default: break;
    }
  }
}

void Fail(LSXLsiSession* session, const std::string& message) {
  session->reply_status = 400;
  session->CopyToCachedStuff(static_cast<std::uint32_t>(message.size()), kQuorvelResultName, message.data(), 0);
}

}  // namespace iterdefs

using namespace iterdefs;

namespace {

// The first `c` at or after `from` that is no later byte of a multi-byte LMBCS group, or npos.
std::size_t FindSign(std::string_view t, char c, std::size_t from) {
  for (std::size_t i = from; i < t.size(); ++i) {
    // Jumps to the last byte of the group, and the loop's own step goes past it.
    if (const std::size_t length = GroupLength(t, i)) i += length - 1;
    else if (t[i] == c) return i;
  }
  return std::string_view::npos;
}

// The double quote that closes a formula string opened before `from`, or npos: a backslash in the
// string takes the character after it into the string (\" is a quote inside it, \\ a backslash), as
// the formula language reads it.
std::size_t FindStringEnd(std::string_view t, std::size_t from) {
  for (std::size_t i = from; i < t.size(); ++i) {
    if (const std::size_t length = GroupLength(t, i)) i += length - 1;
    else if (t[i] == '\\') ++i;
    else if (t[i] == '"') return i;
  }
  return std::string_view::npos;
}

// The end of an identifier that starts after '=' at `from`: the next ','.
std::size_t IdentifierEnd(const std::string& t, std::size_t from) {
  // Without a further ',' the identifier runs to the end of the list.
  const std::size_t comma = FindSign(t, ',', from);
  return comma == std::string::npos ? t.size() : comma;
}

// An '=' that starts an identifier: a letter follows (one beyond ASCII too), and no ':' comes before.
bool IdentifierEquals(const std::string& t, std::size_t i) {
  // "A=Name" starts an identifier; "A=1" does not, because no letter follows, and neither does the
  // '=' in "x:=y". A blank after '=' also rules it out.
  return t[i] == '=' && i + 1 < t.size() &&
         (IsAlpha(t[i + 1]) || static_cast<unsigned char>(t[i + 1]) >= 0x80 || GroupLength(t, i + 1)) &&
         (i == 0 || t[i - 1] != ':');
}

// Sets identifier and path prefix of an entry from the text given or the default.
bool StoreIdentifier(LSXLsiSession* session, itemdef_info* e, std::string_view given, std::uint16_t flags,
                     bool field_item) {
  // Room for the '_' before a reserved word and for the null.
  std::string fitted(given.size() + 2, '\0');
  std::string prefix(given.size() + 2, '\0');
  FitIdentifier(given, flags, fitted.data(), fitted.size(), prefix.data(), prefix.size(), true);
  fitted.resize(std::strlen(fitted.c_str()));
  prefix.resize(std::strlen(prefix.c_str()));
  if (!fitted.empty() && (!e->source || fitted != e->source)) {
    // Reads the entry's flags, so the bracket part and the flag group must be applied before this
    // call.
    if (field_item && IsAlpha(fitted[0]) && (e->flags & (kItemRichText | kItemMime | kItemHtml | kItemCData)) &&
        IsKnownTagName(fitted.c_str()))
      fitted[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(fitted[0])));
    if (!SetText(session, &e->identifier, fitted)) return false;
  }
  if (!prefix.empty() && !SetText(session, &e->path_prefix, prefix)) return false;
  return true;
}

// Null when an entry has neither text, as after a formula that did not compile.
const char* EffectiveName(const itemdef_info& e) { return e.identifier ? e.identifier : e.source; }

// JSON name clashes of the last entry with the earlier ones; the clashing text or null.
const char* FindClash(const itemdef_info* entries, std::uint16_t count) {
  // Needs a count of at least 1. Only the last entry is compared, so the check has to run after
  // each one to cover the whole list.
  const itemdef_info& n = entries[count - 1];
  const char* name = EffectiveName(n);
  for (std::uint16_t i = 0; i + 1 < count; ++i) {
    const itemdef_info& o = entries[i];
    const char* other = EffectiveName(o);
    if (!n.path_prefix) {
      if (o.path_prefix) {
        // A plain name may not equal another entry's prefix: after "Address/City" a plain
        // "Address" would claim the same JSON key. Two prefixed entries are not compared, so
        // "Address/City" and "Address/Zip" can share one object.
        if (name && strcasecmp(name, o.path_prefix) == 0) return name;
      } else if (name && other && strcasecmp(name, other) == 0) {
        return name;
      }
    } else if (!o.path_prefix && other && strcasecmp(n.path_prefix, other) == 0) {
      return n.path_prefix;
    }
  }
  return nullptr;
}

}  // namespace

// Appends to `entries` until the text or the room ends; items beyond kItemListMax are left out
// without an error. Gives 1028 for bad arguments, 263 for short memory, 257 after a syntax error
// or name clash already reported through Fail, and 0 otherwise.
std::uint16_t ParseItemList(LSXLsiSession* session, std::uint16_t flags, const char* text, std::uint16_t* count,
                            itemdef_info* entries, std::uint32_t* system_fields) {
  if (!session || !text || !*text || !count || !entries) return 1028;
  const std::string t = CleanItemList(text);
  std::size_t pos = 0;
  const std::size_t n = t.size();
  while (*count < kItemListMax) {
    while (pos < n && t[pos] == ' ') ++pos;
    if (pos >= n) break;
    const std::size_t start = pos;
    itemdef_info* e = &entries[*count];
    *e = itemdef_info{};
    // Counted before it is filled, so that after an error return the caller's release also reaches
    // a half-built entry.
    ++*count;
    e->flags = kItemText;
    const int place = *count;
    const char first = t[pos];
    std::size_t end = n;
    // A '#' or '!' alone, or directly before a ',', is no special item and goes on to the field
    // rules.
    if ((first == '#' || first == '!') && pos + 1 < n && t[pos + 1] != ',') {
      // Special item.
      int depth = 0;
      bool quoted = false;
      std::size_t equals = std::string::npos;
      std::size_t i = pos;
      for (; i < n; ++i) {
        if (const std::size_t length = GroupLength(t, i)) {
          i += length - 1;
          continue;
        }
        const char c = t[i];
        if (c == '"' && (i == 0 || t[i - 1] != '\\')) quoted = !quoted;
        if (quoted) continue;
        // Commas and '=' inside brackets or quotes belong to the item. Only the first '=' outside
        // them starts the identifier.
        if (c == '[') ++depth;
        else if (c == ']' && depth > 0) --depth;
        else if (depth == 0 && c == ',') break;
        else if (depth == 0 && c == '=' && equals == std::string::npos) equals = i;
      }
      end = i;
      const std::string_view source = std::string_view(t).substr(pos, (equals == std::string::npos ? end : equals) - pos);
      e->flags |= kItemSpecial;
      if (!SetText(session, &e->source, source)) return 263;
      // "#UNID=id" has the source "#UNID" and the identifier "id". Without '=' the source is
      // fitted instead, which in JSON gives "$UNID".
      const std::string_view given =
          equals == std::string::npos ? source : Trim(std::string_view(t).substr(equals + 1, end - equals - 1));
      if (!StoreIdentifier(session, e, given.empty() ? source : given, flags, false)) return 263;
    } else {
      // Formula or field: scan at depth 0 for the formula signs, the flag group and the item's end.
      std::vector<char> stack;
      bool formula = false;
      std::size_t group = std::string::npos;  // '{' of the flag group
      std::size_t equals = std::string::npos;
      std::size_t i = pos;
      for (; i < n; ++i) {
        if (const std::size_t length = GroupLength(t, i)) {
          i += length - 1;
          continue;
        }
        const char c = t[i];
        if (stack.empty()) {
          if (c == ',') break;
          if (IdentifierEquals(t, i)) {
            equals = i;
            break;
          }
          if (c == '{') {
            group = i;
            break;
          }
          if (c == '"') {
            formula = true;
            // Steps over the whole string, so commas, braces and operators in it are not taken for
            // signs of the list. A string that is not closed takes the rest of the text.
            const std::size_t close = FindStringEnd(t, i + 1);
            i = close == std::string::npos ? n - 1 : close;
            continue;
          }
          if (c == '@' || c == '(' || c == '+' || c == '*' || c == '/' || c == '-') formula = true;
        }
        if (c == '(' || c == '[' || c == '{') stack.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
        else if (!stack.empty() && c == stack.back()) stack.pop_back();
      }
      // Marks the end of the formula text before `i` moves past the flag group.
      std::size_t text_end = i;
      // After the flag group: the identifier or the end.
      if (group != std::string::npos) {
        const std::size_t close = t.find('}', group + 1);
        const std::size_t limit = std::min(close == std::string::npos ? n : close, IdentifierEnd(t, group + 1));
        // Without a '}' the group ends at the next ',' or at the end of the list.
        std::size_t after = close == std::string::npos ? limit : close + 1;
        while (after < n && t[after] != ',' && !IdentifierEquals(t, after)) ++after;
        if (after < n && t[after] == '=') equals = after;
        i = after;
      }
      if (formula) {
        const std::string_view ftext = Trim(std::string_view(t).substr(pos, text_end - pos));
        std::string fname = "Formula" + std::to_string(place);
        // Formulas that call the chunk functions are not compiled here; their text becomes the
        // source.
        if (ContainsNoCase(ftext, "@ChunkStr(") || ContainsNoCase(ftext, "@ChunkNum(")) {
          e->flags |= kItemChunkFormula;
          if (!SetText(session, &e->source, ftext)) return 263;
        } else {
          plat::HCOMPUTE compute = 0;
          if (OpenFormula(session, ftext, &compute) == plat::NOERROR) {
            e->formula = compute;
            // The third entry gets the source "Formula3"; the formula text itself is not kept.
            if (!SetText(session, &e->source, fname)) return 263;
          } else {
            // The entry stays counted, though empty, so later entries keep their places and
            // numbers. The definition reader drops such an entry instead.
            fname.clear();  // an empty entry
          }
        }
        if (group != std::string::npos) ApplyFlagGroup(std::string_view(t).substr(group + 1, i - group - 1), e);
        if (equals != std::string::npos) {
          end = IdentifierEnd(t, equals + 1);
          if (e->source || e->formula) {
            if (!StoreIdentifier(session, e, Trim(std::string_view(t).substr(equals + 1, end - equals - 1)), flags,
                                 false))
              return 263;
          }
        } else {
          end = i;
          // For a compiled formula this name equals the source, so no identifier is stored. A
          // chunk formula has its text as source and gets "Formula3" as identifier.
          if (!fname.empty() && !StoreIdentifier(session, e, fname, flags, false)) return 263;
        }
      } else {
        // Field item: name, bracket part, flag group, identifier.
        std::size_t k = pos;
        std::size_t name_end = std::string::npos;
        BracketResult bracket;
        bool has_bracket = false;
        std::size_t bracket_close = std::string::npos;
        for (; k < n; ++k) {
          const char c = t[k];
          if (c == ',' || c == '{' || IdentifierEquals(t, k)) break;
          if (c == '[') {
            name_end = k;
            // Closed by the first ']' followed by '{', ',', the identifier's '=' or the end.
            std::size_t j = k + 1;
            // A ']' followed by another sign belongs to the bracket's content. Without a closing
            // one the bracket takes the rest of the list.
            for (; j < n; ++j)
              if (t[j] == ']' && (j + 1 == n || t[j + 1] == '{' || t[j + 1] == ',' || IdentifierEquals(t, j + 1))) break;
            bracket_close = j;
            bracket = ParseBracket(std::string_view(t).substr(k + 1, j - k - 1), false);
            has_bracket = true;
            k = j < n ? j + 1 : n;
            break;
          }
          if (IsAlnum(c) || c == '$' || c == '_' || c == '.') continue;
          // A character beyond ASCII (note text: a byte from 0x80 or a multi-byte LMBCS group, whose
          // later bytes may look like ASCII) is a letter of the name.
          if (const std::size_t length = plat::charset::MeasureLmbcsChar(std::string_view(t).substr(k));
              static_cast<unsigned char>(c) >= 0x80 || length > 1) {
            k += length - 1;
            continue;
          }
          if (c == ' ') {
            // "Subject Line" is refused at its blank, index 7, reported as position 8. Blanks
            // before a name were skipped when the item began.
            std::size_t b = k;
            while (b < n && t[b] == ' ') ++b;
            if (b == n) break;  // blanks at the end of the list
          }
          char message[8192];
          std::snprintf(message, sizeof message,
                        "Syntax error in item list at position %d - invalid character in identifier '%.*s' while "
                        "parsing:\n\n%s",
                        static_cast<int>(k + 1), static_cast<int>(k - start + 1), t.c_str() + start, t.c_str());
          Fail(session, message);
          return 257;
        }
        if (name_end == std::string::npos) name_end = k;
        const std::string_view name = Trim(std::string_view(t).substr(pos, name_end - pos));
        // Only ever set, never cleared, so one '$' name anywhere in the list is enough.
        if (!name.empty() && name[0] == '$' && system_fields) *system_fields = 1;
        if (!SetText(session, &e->source, name)) return 263;
        if (has_bracket) {
          // Checked before anything of the bracket is stored in the entry.
          if (bracket.bad_subformat) {
            char message[8192];
            std::snprintf(message, sizeof message,
                          "Syntax error in item list at position %d with - expected '$' or '%%' but found '%c' "
                          "while parsing:\n\n%.*s",
                          static_cast<int>(bracket_close + 1), bracket.bad_subformat,
                          static_cast<int>(std::min(bracket_close, n) - start), t.c_str() + start);
            Fail(session, message);
            return 257;
          }
          if (!StoreBracket(session, bracket, e)) return 263;
          ApplyBracketFlags(bracket, e);
        }
        std::size_t g = std::string::npos;
        if (k < n && t[k] == '{') {
          g = k;
          std::size_t close = t.find('}', k + 1);
          const std::size_t comma = IdentifierEnd(t, k + 1);
          // A comma ends the group even before its '}', so the bounds of a number are separated by
          // ';'.
          if (close == std::string::npos || close > comma) close = comma;
          ApplyFlagGroup(std::string_view(t).substr(k + 1, close - k - 1), e);
          // In "Total{N0;100}=Sum" the '}' is at index 12, so `k` moves to 13, the '=' that starts
          // the identifier.
          k = close < n && t[close] == '}' ? close + 1 : close;
        }
        (void)g;
        // Runs after the flag group so that an 'A' there keeps the entry an array instead of also
        // making it an object.
        if (has_bracket && bracket.subformat_count > 0 && !(e->flags & (kItemArray | kItemObject)))
          e->flags |= kItemObject;
        std::string_view given = name;
        if (k < n && IdentifierEquals(t, k)) {
          end = IdentifierEnd(t, k + 1);
          given = Trim(std::string_view(t).substr(k + 1, end - k - 1));
        } else {
          // Without an identifier, whatever stands between here and the next ',' is skipped.
          end = IdentifierEnd(t, k);
        }
        if (!StoreIdentifier(session, e, given.empty() ? name : given, flags, true)) return 263;
      }
    }
    // An entry without source and identifier has no key to compare and is passed over.
    if ((flags & kIterJSON) && (e->source || e->identifier)) {
      if (const char* clash = FindClash(entries, *count)) {
        char message[512];
        std::snprintf(message, sizeof message, "Identifer '%.400s' may not be used twice in item list.", clash);
        Fail(session, message);
        return 257;
      }
    }
    // Steps over the comma. "A,,B" gives three entries, the middle one empty, while the comma at
    // the end of "A," adds none.
    pos = end < n ? end + 1 : n;
  }
  return 0;
}
