// Counts and properties of the elements of a rich-text item for the iteration export (see
// iterchunkprops.h): the choice between a count, "Convertible", a property group and a single property,
// the group shapes per layout (JSON object, JSON array, bare JSON array, XML elements), the per-element
// walk over the chunk's last kind, the length limits, the start and end markers, the boolean rule and
// the "$$" write-back items.
#include "collection/iterchunkprops.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "platform/nsf/item.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/census.h"
#include "richtext/item/rtitem.h"
#include "session/escape.h"
#include "session/formulatext.h"

namespace nsf = plat::nsf;

namespace {

constexpr std::size_t kGroupMax = 65374;      // the group value in all
constexpr std::size_t kMainRead = 2048;       // a main property text after reading
constexpr std::size_t kReadMax = 65342;       // a property text read without a length limit
constexpr std::size_t kSubRead = 200;         // a sub-property text after reading
constexpr std::size_t kSubMax = 240;          // ... after translation and escaping
constexpr std::size_t kWordMax = 63;          // the element word
constexpr std::size_t kWriteBackNameMax = 131;

bool Has(std::uint32_t flags, std::uint32_t bit) { return (flags & bit) != 0; }

std::string Number(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// A cut that never splits a UTF-8 sequence.
void CutAt(std::string* s, std::size_t n) {
  if (s->size() <= n) return;
  while (n > 0 && (static_cast<unsigned char>((*s)[n]) & 0xC0) == 0x80) --n;
  s->resize(n);
}

// Leaves out a UTF-8 sequence that the end of the text cuts short.
void DropCutUtf8Tail(std::string* s) {
  std::size_t start = s->size();
  while (start > 0 && (static_cast<unsigned char>((*s)[start - 1]) & 0xC0) == 0x80) --start;
  if (start == 0) return;
  const auto lead = static_cast<unsigned char>((*s)[start - 1]);
  const std::size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (s->size() - (start - 1) < want) s->resize(start - 1);
}

// A cut of a text in the stored set (LMBCS) that keeps whole characters: a character of a group (one
// prefix byte and one or two more) or of a surrogate pair is kept whole or left out.
void CutLmbcsAt(std::string* s, std::size_t n) {
  if (s->size() <= n) return;
  s->resize(plat::charset::MeasureLmbcsText(*s, n));
}

// A cut of an escaped JSON or XML text that keeps whole characters and whole escapes: a backslash escape
// (\", \u001f) or a character reference (&amp;) is kept whole or left out, so that the text
// stays a valid JSON string or XML text.
void CutEscapedAt(std::string* s, std::size_t n, bool json) {
  if (s->size() <= n) return;
  const std::string_view t = *s;
  std::size_t at = 0;
  while (at < t.size()) {
    std::size_t length = 1;
    const auto c = static_cast<unsigned char>(t[at]);
    if (json && c == '\\') {
      length = at + 1 < t.size() && t[at + 1] == 'u' ? 6 : 2;
    } else if (!json && c == '&') {
      const std::size_t semi = t.find(';', at);
      length = semi == std::string_view::npos ? 1 : semi - at + 1;
    } else if (c >= 0xC0) {
      while (at + length < t.size() && (static_cast<unsigned char>(t[at + length]) & 0xC0) == 0x80) ++length;
    }
    if (at + length > n) break;
    at += length;
  }
  s->resize(at);
}

struct Facts {
  iterrun_info* run;
  const itemdef_info& d;
  nsf::NOTEHANDLE note;
  NuvexRTChunk* chunk;
  NuvexRTItem* item;
  bool json, xml;
  bool write_back;
  std::string base;  // identifier, else source: the stem of the "$$" names

  std::string DollarName(const char* tail) const {
    std::string name = "$$" + base + "." + (tail ? tail : "");
    if (name.size() > kWriteBackNameMax) name.resize(kWriteBackNameMax);
    return name;
  }

  // Whether a property text as read is in the stored set: the Text is read in UTF-8 and put into the
  // stored set only when the run translates its output (see ReadText).
  bool ReadInStoredSet(const char* name) const { return run->charset_id != 0 || strcasecmp(name, "Text") != 0; }

  // A property text as read, cut to `n` bytes of whole characters.
  void CutRead(std::string* text, std::size_t n, const char* name) const {
    if (ReadInStoredSet(name)) CutLmbcsAt(text, n);
    else CutAt(text, n);
  }

  // A property text as the chunk answers it (an empty answer takes the default text).
  std::string ReadText(const char* name, std::size_t capacity, const char* default_text, const char* element,
                       const char* separator) const {
    capacity = std::clamp<std::size_t>(capacity, 1, kReadMax);
    std::vector<char> buffer(capacity + 1, '\0');
    const std::uint16_t n =
        chunk->GetPropertyText(name, buffer.data(), static_cast<std::uint16_t>(capacity), default_text, separator, element);
    std::string text(buffer.data(), std::min<std::size_t>(n, std::strlen(buffer.data())));
    // The chunk answers its Text as its plain-text rendering, in UTF-8; every other property text comes
    // in the stored set. A run that translates its output from the stored set gets the Text in that set
    // too, so that it is translated once.
    if (strcasecmp(name, "Text") == 0) {
      // The chunk fills the buffer to its size, which may end inside a character: that part is left out.
      DropCutUtf8Tail(&text);
      if (run->charset_id != 0) text = plat::charset::Utf8ToLmbcs(text);
    }
    if (text.empty() && default_text) text = default_text;
    return text;
  }

  double ReadNumber(const char* name, const char* element) const {
    return chunk->GetPropertyNumber(name, element);
  }

  // Translated to the output character set and escaped for JSON or XML within `capacity` bytes.
  std::string Escaped(std::string_view raw, std::size_t capacity) const {
    // XML in a set other than UTF-8 is escaped in UTF-8 and then put into its set, where the characters
    // the set cannot hold become numeric character references.
    const bool other_set = xml && run->charset_id != plat::charset::kCharsetUtf8 && run->charset;
    std::string text = other_set ? plat::charset::LmbcsToUtf8(raw) : IterToOutput(run, raw);
    if (other_set) ReplaceXMLForbiddenUTF8(text);
    if (!json && !xml) {
      CutAt(&text, capacity ? capacity - 1 : 0);
      return text;
    }
    std::vector<char> area(std::max(capacity, text.size() + 1) + 1, '\0');
    std::memcpy(area.data(), text.data(), text.size());
    if (json) EscapeJSONInBuffer(area, static_cast<std::uint32_t>(capacity));
    else EscapeXMLInBuffer(area, static_cast<std::uint32_t>(capacity));
    return other_set ? IterEncodeXML(run, area.data()) : std::string(area.data());
  }

  // Start and end markers of the definition cut a property text.
  std::string Marked(std::string v) const {
    const auto printing = [](char c) { return static_cast<unsigned char>(c) > ' '; };
    if (d.start_marker && d.start_marker[0]) {
      const std::size_t at = v.find(d.start_marker);
      v = at == std::string::npos ? std::string() : v.substr(at + std::strlen(d.start_marker));
    }
    if (d.end_marker && d.end_marker[0]) {
      const std::size_t at = v.find(d.end_marker);
      if (at != std::string::npos) v.resize(at);
      const auto first = std::find_if(v.begin(), v.end(), printing);
      v.erase(v.begin(), first);
    }
    if (d.start_marker && d.start_marker[0]) {
      while (!v.empty() && !printing(v.back())) v.pop_back();
    }
    return v;
  }

  // The main property text: read within the room the length limit (or the group) leaves, cut to 2,048
  // bytes, to the limit, then translated and escaped. `used` is what the value already holds.
  std::string MainText(const char* element, const char* separator, std::size_t used, std::string* raw) const {
    const std::size_t limit = d.length_limit;
    const std::size_t room = limit ? (limit > used ? limit - used : 1) : (kReadMax > used ? kReadMax - used : 1);
    const char* default_text = Has(d.flags, kItemLiteral) ? nullptr : d.attribute;
    std::string text = ReadText(d.format, room, default_text, element, separator);
    CutRead(&text, kMainRead, d.format);
    if (limit && limit < used + text.size()) CutRead(&text, limit > used + 1 ? limit - used - 1 : 0, d.format);
    text = Marked(std::move(text));
    if (raw) *raw = text;
    const std::size_t capacity = std::clamp<std::size_t>(2 * text.size(), 16, kGroupMax - std::min(used, kGroupMax - 16));
    std::string out = Escaped(text, capacity);
    if (limit) {
      if (json || xml) CutEscapedAt(&out, limit - 1, json);
      else CutAt(&out, limit - 1);
    }
    return out;
  }

  // The main property of a group as it goes into its shape: a bare number or word, or an escaped text.
  struct Main {
    std::string value;
    bool bare = false;
    std::string raw;  // the text before translation (the "$$" entry)
    double number = 0;
  };
  Main MainValue(const char* element, std::size_t used) const {
    Main m;
    if (Has(d.flags, kItemNumberProperty)) {
      m.number = ReadNumber(d.format, element);
      m.value = Has(d.flags, kItemBoolean) ? (m.number != 0 ? "true" : "false") : Number(m.number);
      m.bare = true;
      return m;
    }
    m.value = MainText(element, nullptr, used, &m.raw);
    if (Has(d.flags, kItemBoolean)) {
      m.value = IterTextIsTrue(m.raw) ? "true" : "false";
      m.bare = true;
    }
    return m;
  }
};

// The element word of a chunk text: the part after its last ';' (blanks skipped; the whole text when
// that part is empty), up to its first blank, at most 63 characters ('Section 2; Table *' gives 'Table').
std::string ElementWord(const std::string& chunk_text) {
  std::string_view t = chunk_text;
  const std::size_t semi = t.rfind(';');
  std::string_view part = semi == std::string_view::npos ? t : t.substr(semi + 1);
  while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
  if (part.empty()) {
    part = t;
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
  }
  const std::size_t blank = part.find(' ');
  if (blank != std::string_view::npos) part = part.substr(0, blank);
  return std::string(part.substr(0, kWordMax));
}

// A property name as a JSON key (escaped) or an XML name (characters other than letters, digits, '_',
// '-' and '.' become '_', and a name never starts with a digit, '-' or '.').
std::string NameFor(const Facts& f, std::string_view name) {
  if (f.json) return JSONEscaped(name);
  std::string out(name);
  for (char& ch : out)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '-' && ch != '.') ch = '_';
  if (out.empty() || std::isdigit(static_cast<unsigned char>(out[0])) || out[0] == '-' || out[0] == '.')
    out.insert(0, "_");
  return out;
}

// One element (or the single chunk) of a property group, in the shapes of the layout. `element` is the
// element text ("Table 2") or null for the single chunk; `word` and `number` name the element's member.
std::string GroupMember(const Facts& f, const char* element, const std::string& word, int number,
                        std::size_t used) {
  const std::uint32_t flags = f.d.flags;
  const bool array = Has(flags, kItemArray);
  const bool bare = f.json && array && Has(flags, kItemBare);
  const std::string member = NameFor(f, word + "_" + std::to_string(number));
  std::string out;
  bool first = true;
  bool xml_wrapped = false;
  // XML attributes of the single chunk's element.
  const auto open_member = [&] {
    if (!first) return;
    if (bare) {
    } else if (f.json && element && !array) {
      out += "\"" + member + "\": {";
    } else if (f.json && array) {
      out += "{";
    } else if (f.xml && element && array) {
      out += "<" + member + ">";
      xml_wrapped = true;
    } else if (f.xml && !element) {
      out += "<Obj";
    }
    first = false;
  };
  for (int i = 0; i < 5 && f.d.subformats[i] && f.d.subformats[i][0]; ++i) {
    const char* sub = f.d.subformats[i];
    const char* raw_name = sub + 1;
    const std::string name = NameFor(f, raw_name);
    const std::string dollar = f.DollarName(raw_name);
    if (f.write_back) nsf::ItemDelete(f.note, dollar);
    std::string value;
    bool text = sub[0] == '$';
    if (text) {
      std::string raw = f.ReadText(raw_name, kSubRead, nullptr, element, nullptr);
      f.CutRead(&raw, kSubRead, raw_name);
      value = f.Escaped(raw, kSubMax);
      if (f.write_back) nsf::ItemAppendTextList(f.note, dollar, raw, true);
    } else {
      const double n = f.ReadNumber(raw_name, element);
      value = Number(n);
      if (f.write_back) AppendUniqueNumber(f.run->session, f.note, dollar.c_str(), n, 1);
    }
    open_member();
    if (bare) out += text ? "\"" + value + "\", " : value + ", ";
    else if (f.json) out += "\"" + name + "\": " + (text ? "\"" + value + "\"" : value) + ", ";
    else if (element || !f.xml) out += "<" + name + ">" + value + "</" + name + ">";
    else out += " " + name + "=\"" + value + "\"";
  }
  // An XML member element opens for the main property too, so that every element is closed.
  if (f.xml && element && array) open_member();
  Facts::Main m = f.MainValue(element, used + out.size());
  if (f.write_back) {
    const std::string dollar = f.DollarName(f.d.format);
    if (m.bare && Has(flags, kItemNumberProperty)) AppendUniqueNumber(f.run->session, f.note, dollar.c_str(), m.number, 1);
    else nsf::ItemAppendTextList(f.note, dollar, m.bare ? m.value : m.raw, true);
  }
  const std::string v = m.bare ? m.value : (f.json ? "\"" + m.value + "\"" : m.value);
  const std::string k = NameFor(f, f.d.format);
  if (bare) {
    out += v;
  } else if (f.json) {
    if (!array && !element) out += "\"" + k + "\": " + v;
    else if (first && array) out += v;
    else if (first) out += "\"" + member + "\": " + v;
    else out += "\"" + k + "\": " + v + "}";
  } else if (f.xml) {
    if (!element && !first) out += ">" + v + "</Obj>";
    else if (!element) out += "<Obj>" + v + "</Obj>";
    else out += "<" + k + ">" + v + "</" + k + ">";
    if (xml_wrapped) out += "</" + member + ">";
  }
  return out;
}

// A property group: per element of the chunk's last kind, or once for the single chunk.
std::string Group(const Facts& f, const std::string& definition, bool per_element) {
  const bool array = Has(f.d.flags, kItemArray);
  std::string group;
  if (f.json) group = array ? "[" : "{";
  const std::size_t cap = f.d.length_limit ? std::min<std::size_t>(f.d.length_limit - 1, kGroupMax) : kGroupMax;
  if (f.write_back) nsf::ItemDelete(f.note, f.DollarName(f.d.format));
  if (per_element) {
    const std::string word = ElementWord(definition.empty() ? std::string("Everything") : definition);
    long count = f.chunk->GetCount(word.c_str());
    if (count <= 0 && f.item) {
      // A chunk that names the kind itself ("Table *", "Section 2; Table *") holds no elements of that
      // kind inside: its elements are counted in the chunk that holds them (the text before the last
      // ';', else the whole item).
      const std::size_t semi = definition.rfind(';');
      const std::string parent = semi == std::string::npos ? std::string("Everything") : definition.substr(0, semi);
      if (NuvexRTChunk* holder = f.item->DefineChunk(parent.c_str())) {
        count = holder->GetCount(word.c_str());
        delete holder;
      }
    }
    for (long e = 1; e <= count && e <= 0xFFFF; ++e) {
      const std::string element = word + " " + std::to_string(e);
      std::string member = GroupMember(f, element.c_str(), word, static_cast<int>(e), group.size());
      if (e > 1 && f.json) member.insert(0, ",");
      // Whole elements only, so that the value stays well formed within its limit.
      if (group.size() + member.size() + 1 > cap) break;
      group += member;
    }
  } else {
    std::string member = GroupMember(f, nullptr, "", 0, group.size());
    if (group.size() + member.size() + 1 <= cap) group += member;
  }
  if (f.json) group += array ? "]" : "}";
  return group;
}

}  // namespace

void IterChunkFacts(iterrun_info* run, const itemdef_info& d, nsf::NOTEHANDLE note, NuvexRTItem* item,
                    const std::string& definition, bool per_element, IterChunkResult* out) {
  *out = IterChunkResult{};
  if (!item || !d.format || !d.format[0]) return;
  NuvexRTChunk* chunk = item->DefineChunk(definition.empty() ? "Everything" : definition.c_str());
  // Without a chunk of its own, a single value of the whole item still reads the item's whole chunk.
  if (!chunk && !per_element && !definition.empty()) chunk = item->DefineChunk("Everything");
  if (!chunk) return;
  const bool json = run->IsJSON(), xml = run->IsXML();
  const char* base = d.identifier && d.identifier[0] ? d.identifier : d.source ? d.source : "";
  Facts f{run, d, note, chunk, item, json, xml, Has(d.flags, kItemWriteBack) && note != 0, base};
  if (Has(d.flags, kItemCount)) {
    const long n = chunk->GetCount(d.format);
    const double count = n < 0 ? 0 : static_cast<double>(n);
    if (per_element && f.write_back) nsf::ItemSetNumber(note, f.DollarName(d.format), count);
    out->kind = IterChunkResult::kBare;
    out->text = Number(count);
  } else if (strcasecmp(d.format, "Convertible") == 0) {
    const bool other = FindRichTextElement(item, "+", nullptr) == 1;
    out->kind = IterChunkResult::kBare;
    out->text = Has(d.flags, kItemBoolean) ? (other ? "false" : "true") : (other ? "0" : "1");
  } else if ((json || xml) && Has(d.flags, kItemArray | kItemObject)) {
    out->text = Group(f, definition, per_element);
    out->kind = IterChunkResult::kGroup;
    if (f.write_back) out->text.clear();
  } else if (Has(d.flags, kItemNumberProperty)) {
    const double n = f.ReadNumber(d.format, nullptr);
    out->kind = IterChunkResult::kBare;
    out->text = Has(d.flags, kItemBoolean) ? (n != 0 ? "true" : "false") : Number(n);
  } else {
    std::string raw;
    out->text = f.MainText(nullptr, per_element ? nullptr : ",", 0, &raw);
    if (!per_element && f.write_back) nsf::ItemSetText(note, f.DollarName(d.format), raw);
    if (Has(d.flags, kItemBoolean)) {
      out->kind = IterChunkResult::kBare;
      out->text = IterTextIsTrue(raw) ? "true" : "false";
    } else {
      out->kind = out->text.empty() ? IterChunkResult::kEmpty : IterChunkResult::kText;
      const char quote_chars[] = {run->separator[0], '"', '\'', '-', '=', '@', '\0'};
      out->quote = raw.find_first_of(quote_chars) != std::string::npos;
      // A value kept for the note alone is the text as read.
      if (f.write_back) {
        // In the form the value writer stores back: UTF-8 for XML in another set.
        const bool other_set = run->IsXML() && run->charset_id != plat::charset::kCharsetUtf8 && run->charset;
        out->text = other_set ? plat::charset::LmbcsToUtf8(raw) : IterToOutput(run, raw);
      }
    }
  }
  delete chunk;
}
