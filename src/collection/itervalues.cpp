// The item values of every record of the iteration export: the walk over the four item lists with its
// member groups, where each value comes from (repeat entry, constant, formula, note item, special name),
// the missing-value rules, the conversion of a note item by its data type (with the boolean rule and the
// number limits), the rich-text branch, and the value writer that puts the finished text into the record
// in the layout's syntax (CSV quoting, JSON escapes and list brackets, the Domino typed wrapper, XML
// elements with or without CDATA). Also the bounded record-buffer writer and the OutputToEvent hand-over.
#include <strings.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "collection/iterchunkprops.h"
#include "collection/iterrun.h"
#include "collection/outputname.h"
#include "collection/itertemplates.h"
#include "platform/charset/lmbcs.h"
#include "platform/charset/translate.h"
#include "platform/charset/utf8.h"
#include "platform/core/log.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/values.h"
#include "platform/time/time.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/bodyload.h"
#include "session/datetime.h"
#include "session/escape.h"
#include "session/formulatext.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/propstr.h"
#include "session/utilities.h"

namespace nsf = plat::nsf;

namespace {

constexpr const char* kTag = "colli.cpp";
constexpr std::size_t kValueMax = 65342;
constexpr std::uint16_t kItemSummary = 0x0004;
constexpr std::uint16_t kItemAuthors = 0x0020;
constexpr std::uint16_t kItemNames = 0x0040;
constexpr std::uint16_t kItemReaders = 0x0400;
constexpr const char* kJoint = "];[";

// One value on its way from its source to the record. Its text is the run's value buffer, which keeps
// its room from one value to the next.
struct Value {
  explicit Value(std::string& buffer) : text(buffer) { text.clear(); }
  std::string& text;
  std::uint16_t type = 0;
  std::uint32_t entries = 1;     // entries of a list value
  std::uint16_t item_flags = kItemSummary;
  bool item_info = false;        // the Domino flavour read the item's flags
  bool note_item = false;        // read from a note item (converted by type)
  bool escaped = false;          // already in the output's syntax (XML entries joined by markup)
  bool rendered = false;         // a rich-text rendering already in the output's encoding
  bool joints_known = false;     // a JSON text list: run->list_joints holds every joint of the text
};

bool Has(std::uint32_t flags, std::uint32_t bit) { return (flags & bit) != 0; }

const char* NameOf(const itemdef_info& d) { return d.identifier ? d.identifier : d.source ? d.source : ""; }

}  // namespace

std::string IterToOutput(const iterrun_info* run, std::string_view lmbcs) {
  if (run->charset_id == 171) {
    std::string out = plat::charset::LmbcsToUtf8(lmbcs);
    if (run->IsXML()) ReplaceXMLForbiddenUTF8(out);  // the UTF-16 group can hold U+FFFF and lone surrogates
    return out;
  }
  if (run->charset_id && run->charset) {
    std::string out;
    if (plat::charset::Translate(plat::charset::kLmbcsToTable, run->charset.get(), lmbcs, out) == plat::NOERROR)
      return out;
  }
  return std::string(lmbcs);
}

namespace {

// An XML export whose output set is not UTF-8 keeps its values in UTF-8 until the value writer puts them
// into that set (EncodedXML), where a character the set cannot hold becomes a numeric character
// reference: translated earlier, it would be lost as '?'.
bool XMLInOtherSet(const iterrun_info* run) { return run->IsXML() && run->charset_id != 171 && run->charset; }

// A value's note text as the value writer takes it: UTF-8 for an XML export in another set, else the
// text in the output set (IterToOutput).
std::string ValueText(const iterrun_info* run, std::string_view lmbcs) {
  if (!XMLInOtherSet(run)) return IterToOutput(run, lmbcs);
  std::string out = plat::charset::LmbcsToUtf8(lmbcs);
  ReplaceXMLForbiddenUTF8(out);
  return out;
}

// The bytes of a code point in the run's output set, or nothing when the set cannot hold it. The set is
// asked once per code point; the answers are kept per thread.
std::string_view InOutputSet(const iterrun_info* run, char32_t code) {
  thread_local std::unordered_map<std::uint64_t, std::string> known;
  const std::uint64_t key = (static_cast<std::uint64_t>(run->charset_id) << 32) | code;
  if (const auto it = known.find(key); it != known.end()) return it->second;
  const char in[4] = {static_cast<char>(code & 0xFF), static_cast<char>((code >> 8) & 0xFF),
                      static_cast<char>((code >> 16) & 0xFF), static_cast<char>((code >> 24) & 0xFF)};
  std::string out;
  if (plat::charset::Translate(plat::charset::kCodePointToTable, run->charset.get(), std::string_view(in, 4), out) !=
          plat::NOERROR ||
      out == "?")
    out.clear();
  if (known.size() > 100000) known.clear();  // a bound for texts of very many different characters
  return known.emplace(key, std::move(out)).first->second;
}

// XML text of a value (escaped character data, CDATA sections, the markup between list entries) written
// in UTF-8, put into the output set of an XML export in another set. A character the set cannot hold is
// written as a numeric character reference; a CDATA section cannot hold a reference, so there the section
// is closed before it (once for a run of such characters) and opened again after it. `cdata` says whether
// the text starts inside a section; the sections the text opens and closes itself are followed. Bytes
// that are no UTF-8 character are copied as they are.
std::string EncodedXML(const iterrun_info* run, std::string_view v, bool cdata) {
  std::string out;
  out.reserve(v.size() + v.size() / 4);
  bool closed = false;  // inside a section that is closed around references
  const auto reopen = [&] {
    if (closed) out.append("<![CDATA[");
    closed = false;
  };
  char reference[16];
  for (std::size_t i = 0; i < v.size();) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (c < 0x80) {
      if (!cdata && c == '<' && v.substr(i, 9) == "<![CDATA[") {
        out.append("<![CDATA[");
        i += 9;
        cdata = true;
      } else if (cdata && c == ']' && v.substr(i, 3) == "]]>") {
        if (!closed) out.append("]]>");
        i += 3;
        cdata = closed = false;
      } else {
        reopen();
        out.push_back(static_cast<char>(c));
        ++i;
      }
      continue;
    }
    const std::size_t length = plat::charset::Utf8SequenceLength(v.substr(i));
    if (length == 0) {
      reopen();
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    char32_t code = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(v[i + k]) & 0x3F);
    i += length;
    if (const std::string_view bytes = InOutputSet(run, code); !bytes.empty()) {
      reopen();
      out.append(bytes);
      continue;
    }
    if (cdata && !closed) {
      out.append("]]>");
      closed = true;
    }
    const int n = std::snprintf(reference, sizeof reference, "&#%u;", static_cast<unsigned>(code));
    out.append(reference, static_cast<std::size_t>(n));
  }
  reopen();  // the end tag closes the section
  return out;
}

}  // namespace

std::string IterEncodeXML(const iterrun_info* run, std::string_view utf8) {
  return XMLInOtherSet(run) ? EncodedXML(run, utf8, false) : std::string(utf8);
}

namespace {

// A name as the output writes it (JSON keys, XML element names): item names, group names and the
// identifiers made of them are note text, so a name with characters beyond ASCII is put in the output
// character set like any value; `scratch` holds the converted text. With `in_utf8` an XML export in
// another set gets the name in UTF-8 (each letter the set cannot hold still '_'), for text that goes
// through EncodedXML.
std::string_view NameText(const iterrun_info* run, std::string_view name, std::string& scratch, bool in_utf8 = false) {
  // A byte from 0x80, or below 0x20 (the first byte of a multi-byte LMBCS group), is not plain ASCII.
  for (const unsigned char c : name)
    if (c >= 0x80 || c < 0x20) {
      if (run->IsXML() && run->charset_id != 171) {
        // A letter that the output set cannot hold would come out as '?', which no XML name may hold: it
        // becomes '_', by character.
        scratch.clear();
        for (std::size_t i = 0; i < name.size();) {
          const std::string_view one = name.substr(i, plat::charset::MeasureLmbcsChar(name.substr(i)));
          const std::string out = IterToOutput(run, one);
          if (out == "?" && one != "?") scratch += '_';
          else scratch += in_utf8 ? plat::charset::LmbcsToUtf8(one) : out;
          i += one.size();
        }
        return scratch;
      }
      scratch = IterToOutput(run, name);
      return scratch;
    }
  return name;
}
std::string_view OutputName(const iterrun_info* run, const itemdef_info& d, std::string& scratch,
                            bool in_utf8 = false) {
  return NameText(run, NameOf(d), scratch, in_utf8);
}

void AppendNumber(std::string& out, double v) { IterAppendNumber(out, v); }

// A formula's result text. While the run's output character set is in the session, the evaluation has
// already translated the result into it (a second translation would read those bytes as LMBCS again);
// otherwise the result is note text and is put into the output set here.
std::string FormulaResultText(const iterrun_info* run, std::string_view result) {
  const LSXLsiSession* session = run->session;
  if (!session || !session->globals || !session->globals->output_charset) return ValueText(run, result);
  std::string out(result);
  if (run->IsXML() && (run->charset_id == 171 || XMLInOtherSet(run))) ReplaceXMLForbiddenUTF8(out);
  return out;
}

// For its lifetime the formulas of an XML export in another set give their results in UTF-8, the form
// the export keeps its values in until they are written (without a UTF-8 table, as note text, which
// FormulaResultText converts).
class FormulaResultsInUtf8 {
 public:
  explicit FormulaResultsInUtf8(const iterrun_info* run)
      : globals_(run->session && XMLInOtherSet(run) ? run->session->globals : nullptr) {
    if (!globals_) return;
    kept_ = globals_->output_charset;
    thread_local const plat::charset::TranslationTablePtr utf8 =
        plat::charset::OpenTranslationTable(plat::charset::kCharsetUtf8);
    globals_->output_charset = utf8.get();
  }
  ~FormulaResultsInUtf8() {
    if (globals_) globals_->output_charset = kept_;
  }
  FormulaResultsInUtf8(const FormulaResultsInUtf8&) = delete;
  FormulaResultsInUtf8& operator=(const FormulaResultsInUtf8&) = delete;

 private:
  decltype(LSXLsiSession::globals) globals_;
  const plat::charset::TranslationTable* kept_ = nullptr;
};

// A JSON key: most names need no escape, and are used as they are.
void AppendJsonName(std::string& out, std::string_view name) {
  static constexpr auto kEscaped = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = true;
    table['"'] = table['\\'] = table['/'] = true;
    return table;
  }();
  for (unsigned char c : name)
    if (kEscaped[c]) {
      out += JSONEscaped(name);
      return;
    }
  out += name;
}

bool ContainsNoCase(std::string_view hay, const char* needle) {
  const std::size_t n = std::strlen(needle);
  if (n > hay.size()) return false;
  for (std::size_t i = 0; i + n <= hay.size(); ++i)
    if (strncasecmp(hay.data() + i, needle, n) == 0) return true;
  return false;
}
std::size_t FindNoCaseAt(std::string_view hay, const char* needle) {
  const std::size_t n = std::strlen(needle);
  for (std::size_t i = 0; i + n <= hay.size(); ++i)
    if (strncasecmp(hay.data() + i, needle, n) == 0) return i;
  return std::string_view::npos;
}

// IterToOutput's text appended to `out`: UTF-8 is written in place, without a string of its own.
void AppendOutput(const iterrun_info* run, std::string& out, std::string_view lmbcs) {
  if (run->charset_id == 171 && !run->IsXML()) plat::charset::AppendLmbcsAsUtf8(out, lmbcs);
  else out.append(ValueText(run, lmbcs));
}

}  // namespace

// Six significant digits would turn 1250000.5 into 1.25e+06 and lose what was stored, so a number is
// written as std::to_chars writes the double. Most stored numbers are integers or have at most three
// decimals; below 2^40 doubles lie far closer together than a thousandth, so the decimal digits of such
// a value are its shortest form. They are written here directly when the fixed notation is not longer
// than the scientific one (the notation to_chars then chooses); every other number goes to to_chars.
void IterAppendNumber(std::string& out, double v) {
  char b[64];
  if (v != 0 && std::fabs(v) < 1099511627776.0) {
    double scale = 1;
    for (int p = 0; p <= 3; ++p, scale *= 10) {
      const double m = std::nearbyint(v * scale);
      if (m / scale != v) continue;
      const auto digits = static_cast<std::uint64_t>(std::fabs(m));
      if (p > 0 && digits % 10 == 0) break;
      char* const end = std::to_chars(b, b + sizeof b, digits).ptr;
      const int length = static_cast<int>(end - b);
      int significant = length;
      if (p == 0)
        while (significant > 1 && b[significant - 1] == '0') --significant;
      const int exponent = length - 1 - p;
      const int scientific = significant + (significant > 1 ? 1 : 0) + 4;  // "d.ddde+XX"
      const int fixed = p == 0 ? length : exponent >= 0 ? length + 1 : 2 + p;
      if (fixed > scientific) break;
      if (m < 0) out.push_back('-');
      if (p == 0) {
        out.append(b, end);
      } else if (exponent >= 0) {
        out.append(b, static_cast<std::size_t>(length - p));
        out.push_back('.');
        out.append(end - p, end);
      } else {
        out.append("0.");
        out.append(static_cast<std::size_t>(p - length), '0');
        out.append(b, end);
      }
      return;
    }
  }
  const auto r = std::to_chars(b, b + sizeof b, v);
  out.append(b, r.ptr);
}

// The boolean rule of a text item.
bool IterTextIsTrue(std::string_view v) {
  const std::size_t n = v.size();
  const auto one = [&](const char* set) { return n == 1 && std::strchr(set, std::tolower(static_cast<unsigned char>(v[0]))); };
  if (n == 0) return false;
  if (one("1ty")) return true;
  if (ContainsNoCase(v, "yes") || ContainsNoCase(v, "true")) return true;
  if (one("0fn")) return false;
  if (ContainsNoCase(v, "no") || ContainsNoCase(v, "false")) return false;
  const std::size_t f = FindNoCaseAt(v, "f");
  std::size_t t = FindNoCaseAt(v, "t");
  if (t == std::string_view::npos) t = FindNoCaseAt(v, "y");
  if (t == std::string_view::npos) t = FindNoCaseAt(v, "pos");
  if (t == std::string_view::npos) t = FindNoCaseAt(v, "certain");
  const bool hf = f != std::string_view::npos, ht = t != std::string_view::npos;
  if (hf && !ht) return false;
  if (ht && !hf) return true;
  if (hf && ht && f < t) return false;
  return true;
}

// ---- the record buffer ----

bool IterFileWrite(iterrun_info* run, const char* data, std::size_t n) {
  if (!run->output || run->write_failed) return false;
  if (n && std::fwrite(data, 1, n, run->output) != n) {
    run->write_failed = true;
    plat::LogEvent(263, "%s: writing the %s file '%s' failed", run->session->message_prefix, run->ModeWord(),
                   run->file_name.c_str());
    run->collection->last_error = 263;
    return false;
  }
  if (n > 1000 && std::fflush(run->output) != 0) {
    run->write_failed = true;
    plat::LogEvent(263, "%s: writing the %s file '%s' failed", run->session->message_prefix, run->ModeWord(),
                   run->file_name.c_str());
    run->collection->last_error = 263;
    return false;
  }
  return true;
}

void IterPutSlow(iterrun_info* run, std::string_view text) {
  if (!run->buffer) return;
  while (!text.empty()) {
    std::size_t room = kIterBufferSize - 1 - run->cursor;
    if (room == 0) {
      if (run->output) {
        IterFileWrite(run, run->buffer, run->cursor);
      } else if (run->output_to_event) {
        run->collection->RaiseActOnText(run->buffer, static_cast<std::uint16_t>(run->cursor));
      } else {
        run->truncated = true;
        return;
      }
      run->cursor = 0;
      run->buffer[0] = '\0';
      room = kIterBufferSize - 1;
    }
    const std::size_t n = text.size() < room ? text.size() : room;
    std::memcpy(run->buffer + run->cursor, text.data(), n);
    run->cursor += static_cast<std::uint32_t>(n);
    run->buffer[run->cursor] = '\0';
    text.remove_prefix(n);
  }
}

void IterPutf(iterrun_info* run, const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(copy);
    return;
  }
  if (static_cast<std::size_t>(n) < sizeof small) {
    va_end(copy);
    IterPut(run, std::string_view(small, static_cast<std::size_t>(n)));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  big.resize(static_cast<std::size_t>(n));
  IterPut(run, big);
}

void IterPassExportTextDue(iterrun_info* run) {
  const std::uint32_t used = run->cursor;
  std::uint32_t cut = used;
  while (cut > 0 && run->buffer[cut - 1] != ' ' && run->buffer[cut - 1] != ':') --cut;
  if (cut == 0) cut = used;
  run->collection->RaiseActOnText(run->buffer, static_cast<std::uint16_t>(cut));
  std::memmove(run->buffer, run->buffer + cut, used - cut);
  run->cursor = used - cut;
  run->buffer[run->cursor] = '\0';
}

namespace {

// ---- the value writer ----

void EndTag(iterrun_info* run, const itemdef_info& d) {
  if (!run->element_open) return;
  std::string scratch;
  const std::string name(OutputName(run, d, scratch));
  if (run->cdata_open) IterPutf(run, "]]></%s>\n", name.c_str());
  else IterPutf(run, "</%s>\n", name.c_str());
  run->element_open = run->cdata_open = false;
}

// A text for an open CDATA section: the raw text with every "]]>" split across two sections and the C0
// bytes XML does not allow replaced by '?'. A reader turns a raw carriage return into a line feed, so each
// one leaves the section as the reference "&#13;" between two sections.
void AppendCData(std::string& out, std::string_view v) {
  out.reserve(out.size() + v.size() + 16);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (c == '\r') {
      out.append("]]>&#13;<![CDATA[");
    } else if (c < 0x20 && c != '\t' && c != '\n') {
      out.push_back('?');
    } else if (c == ']' && v.substr(i, 3) == "]]>") {
      out.append("]]]]><![CDATA[>");
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

// A value as XML character data: escaped, and each carriage return written as "&#13;", since a reader
// turns a raw one (and a CR LF pair) into a line feed.
std::string XMLValue(std::string_view v) {
  std::string out = XMLEscaped(v);
  for (std::size_t at = out.find('\r'); at != std::string::npos; at = out.find('\r', at + 5))
    out.replace(at, 1, "&#13;");
  return out;
}

void PutCData(iterrun_info* run, std::string_view v) {
  std::string out;
  AppendCData(out, v);
  IterPut(run, out);
}

// Whether the joint characters at `at` are a joint of the list: with the offsets of its joints known
// (ascending; `next` is the first not passed yet), only those are; without, every one is.
bool IsJoint(const std::vector<std::size_t>* joints, std::size_t* next, std::size_t at) {
  if (!joints) return true;
  while (*next < joints->size() && (*joints)[*next] < at) ++*next;
  return *next < joints->size() && (*joints)[*next] == at;
}

// The JSON bytes of a value: the export's own table (the display rule: a line feed as "<br />", a tab
// as a blank, '&' of other types as "&amp;"), or with "JSONEscapes=" the text itself. Control bytes it
// does not drop or turn into a blank are written as \u00XX so that the text stays a JSON string. The
// list joint becomes "," between quoted entries only inside a bracketed list.
void PutJsonBytes(iterrun_info* run, std::string_view v, bool text_type, bool in_list,
                  const std::vector<std::size_t>* joints) {
  std::size_t next_joint = 0;  // the first of `joints` not passed yet
  std::string& out = run->value_scratch;
  out.clear();
  char esc[8];
  const auto flush = [&] {
    IterPut(run, out);
    out.clear();
    IterPassExportText(run);
  };
  // Bytes copied as they are: bit 1 for text items, bit 2 for other types (where '&' is escaped).
  static constexpr auto kPlain = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0x20; c < 256; ++c)
      if (c != '"' && c != '/' && c != '\\' && c != ']') table[static_cast<std::size_t>(c)] = c == '&' ? 1 : 3;
    return table;
  }();
  const std::uint8_t plain_bit = text_type ? 1 : 2;
  const auto plain = [&](unsigned char c) { return (kPlain[c] & plain_bit) != 0; };
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (out.size() >= 512) flush();
    // A run of bytes that are copied as they are (at most 512) goes in at once.
    std::size_t run_end = i;
    const std::size_t run_limit = std::min(v.size(), i + 512);
    while (run_end < run_limit && plain(static_cast<unsigned char>(v[run_end]))) ++run_end;
    if (run_end > i) {
      out.append(v.substr(i, run_end - i));
      i = run_end - 1;
      continue;
    }
    const auto c = static_cast<unsigned char>(v[i]);
    if (run->json_escapes && c < 0x20) {
      // Every character kept: the JSON escapes of the controls.
      static constexpr const char* kShort[] = {"\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
      const char* shortest = c >= 0x08 && c <= 0x0D ? kShort[c - 0x08] : nullptr;
      if (shortest) {
        out.append(shortest);
      } else {
        std::snprintf(esc, sizeof esc, "\\u%04x", c);
        out.append(esc);
      }
    } else if (run->json_escapes && c == '&') {
      out.push_back('&');
    } else if (c == 0x00 || c == 0x09) out.push_back(' ');
    else if (c == 0x0A) out.append("<br />");
    else if ((c >= 0x01 && c <= 0x08) || c == 0x0C || c == 0x0D) continue;
    else if (c < 0x20) {
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out.append(esc);
    } else if (c == '"' || c == '/' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '&' && !text_type) out.append("&amp;");
    else if (c == ']' && in_list && v.substr(i, 3) == kJoint && IsJoint(joints, &next_joint, i)) {
      out.append("\",\"");
      i += 2;
    } else out.push_back(static_cast<char>(c));
  }
  flush();
}

// The length of the multi-byte LMBCS group at v[i] when the run writes the stored character set (CSV
// without a set of its own), else 0. The later bytes of such a group can be any byte, NUL, '"' and ','
// included: they belong to the character and are not CSV syntax.
std::size_t StoredGroupLength(const iterrun_info* run, std::string_view v, std::size_t i) {
  if (run->charset_id != 0) return 0;
  // A damaged group ("\x04\"": a lead byte whose next byte cannot follow it) is no character: its bytes
  // are read one by one, so a quote or NUL among them stays CSV syntax.
  const plat::charset::LmbcsChar c = plat::charset::DecodeLmbcsChar(v.substr(i));
  return c.length > 1 && c.code != plat::charset::kReplacementChar ? c.length : 0;
}

// Appends the character of a CSV value at v[i] in the stored character set and returns the bytes it
// took, or 0 when the byte is to be written by the CSV rules (a one-byte character, or a byte of a
// damaged group). A reader takes the text by characters, so:
// - a group is copied whole, its later bytes ('"', ',', NUL) being no CSV syntax; one that stands for a
//   double quote (written in the long form) is doubled like the plain one;
// - a lead byte that makes no character with what follows it (its group damaged, or cut off by the end
//   of the value) is written as the replacement character: left as it is, it would take the closing
//   quote, the separator or the next byte into a character of its own. The bytes after it are written
//   one by one.
std::size_t AppendStoredChar(const iterrun_info* run, std::string_view v, std::size_t i, std::string& out) {
  if (run->charset_id != 0) return 0;
  const plat::charset::LmbcsChar c = plat::charset::DecodeLmbcsChar(v.substr(i));
  static constexpr std::string_view kStoredReplacement = "\x14\xff\xfd";  // the character itself, stored
  if (c.code == plat::charset::kReplacementChar && v.substr(i, c.length) != kStoredReplacement) {
    // Whether the byte opens a group: with room after it, the codec reads it with the next byte.
    const char probe[] = {v[i], '\x80', '\x80'};
    if (plat::charset::DecodeLmbcsChar(std::string_view(probe, sizeof probe)).length < 2) return 0;
    plat::charset::AppendLmbcsChar(out, plat::charset::kReplacementChar);
    return 1;
  }
  if (c.length < 2) return 0;
  if (c.code == '"') out.append(v.substr(i, c.length)).append(v.substr(i, c.length));
  else out.append(v.substr(i, c.length));
  return c.length;
}

// CSV and text bytes: NUL as the two characters backslash and r, double quotes doubled.
void PutCsvBytes(iterrun_info* run, std::string_view v) {
  std::string& out = run->value_scratch;
  out.clear();
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (out.size() >= 512) {
      IterPut(run, out);
      out.clear();
      IterPassExportText(run);
    }
    if (const std::size_t taken = AppendStoredChar(run, v, i, out)) {
      i += taken - 1;
      continue;
    }
    const char c = v[i];
    if (c == '\0') out.append("\\r");
    else if (c == '"') out.append("\"\"");
    else out.push_back(c);
  }
  IterPut(run, out);
  IterPassExportText(run);
}

bool NeedsCsvQuotes(const iterrun_info* run, std::string_view v) {
  if (run->separator[0] != ',') return true;
  // A carriage return, like a line feed, would end the row for a CSV reader.
  return v.find_first_of("\",\n\r") != std::string_view::npos || v.find('\0') != std::string_view::npos;
}

void WriteValue(iterrun_info* run, const itemdef_info& d, Value& v) {
  const std::uint32_t f = d.flags;
  const bool json = run->IsJSON(), xml = run->IsXML();
  const bool rich = v.type == nsf::TYPE_COMPOSITE || v.type == nsf::TYPE_MIME_PART;
  const bool list_text = v.type == nsf::TYPE_TEXT || v.type == nsf::TYPE_TEXT_LIST;
  if (Has(f, kItemWriteBack)) return;
  // 1. Typed wrapper of the Domino flavour.
  bool wrapper = false;
  if (json && v.item_info &&
      ((!rich && !(v.item_flags & kItemSummary)) || (list_text && v.item_flags != kItemSummary))) {
    IterPut(run, "{");
    if (!list_text) {
      if (v.item_flags & kItemAuthors) IterPut(run, "\"authors\":true,");
      else if (v.item_flags & kItemReaders) IterPut(run, "\"readers\":true,");
      else if (v.item_flags & kItemNames) IterPut(run, "\"names\":true,");
    }
    if (!(v.item_flags & kItemSummary)) IterPut(run, "\"summary\":false,");
    IterPut(run, "\"type\":\"");
    if (list_text) {
      if (v.item_flags & kItemAuthors) IterPut(run, "authors");
      else if (v.item_flags & kItemReaders) IterPut(run, "readers");
      else if (v.item_flags & kItemNames) IterPut(run, "names");
    } else if (v.type == nsf::TYPE_NUMBER || v.type == nsf::TYPE_NUMBER_RANGE) {
      IterPut(run, "number");
    } else if (v.type == nsf::TYPE_TIME || v.type == nsf::TYPE_TIME_RANGE) {
      IterPut(run, "time");
    }
    IterPut(run, "\", \"content\":");
    wrapper = true;
  }
  const auto close_wrapper = [&] {
    if (wrapper) IterPut(run, "}");
  };
  const bool special = Has(f, kItemBoolean) || Has(f, kItemNumber) || Has(f, kItemLiteral);
  // A rich-text rendering: already encoded for the output.
  if (rich && v.rendered) {
    if (xml) {
      if (run->cdata_open) PutCData(run, v.text);
      else IterPut(run, v.text);
      EndTag(run, d);
    } else {
      IterPut(run, v.text);
      IterPassExportText(run);
    }
    close_wrapper();
    return;
  }
  // c. Empty value.
  if (v.text.empty() && !special) {
    if (json) IterPut(run, "\"\"");
    else if (xml) EndTag(run, d);
    else if (run->separator[0] != ',') IterPut(run, "\"\"");
    close_wrapper();
    return;
  }
  // d. Numbers.
  if (v.type == nsf::TYPE_NUMBER || v.type == nsf::TYPE_NUMBER_RANGE) {
    const bool range = json && v.type == nsf::TYPE_NUMBER_RANGE && v.entries >= 2;
    // A number JSON cannot carry bare (infinite, not a number) is written as a string.
    const bool odd = json && (v.text.find_first_of("ni") != std::string::npos);
    if (range) IterPut(run, "[");
    const bool quote =
        odd || Has(f, kItemTrimmed) ||
        (!json && !xml && !Has(f, kItemNumber) && (run->separator[0] != ',' || v.text.find(',') != std::string::npos));
    if (xml) IterPut(run, run->cdata_open ? v.text : XMLValue(v.text));
    else if (quote) IterPutf(run, "\"%s\"", v.text.c_str());
    else IterPut(run, v.text);
    if (range) IterPut(run, "]");
    if (xml) EndTag(run, d);
    close_wrapper();
    return;
  }
  // e. XML.
  if (xml) {
    if (XMLInOtherSet(run)) {
      std::string text;
      if (v.escaped) text = v.text;
      else if (run->cdata_open) AppendCData(text, v.text);
      else text = XMLValue(v.text);
      IterPut(run, EncodedXML(run, text, run->cdata_open));
    } else if (v.escaped) {
      IterPut(run, v.text);
    } else if (run->cdata_open) {
      PutCData(run, v.text);
    } else {
      IterPut(run, XMLValue(v.text));
    }
    EndTag(run, d);
    return;
  }
  // f and g: JSON, CSV and text.
  if (Has(f, kItemLiteral)) {
    IterPut(run, v.text);
    close_wrapper();
    return;
  }
  if (json) {
    bool list = (v.type == nsf::TYPE_TEXT_LIST || v.type == nsf::TYPE_NOTEREF_LIST) && v.entries >= 2 &&
                v.text.find(kJoint) != std::string::npos;
    if (v.type == nsf::TYPE_TIME_RANGE && v.entries >= 2) list = true;
    if (Has(f, kItemBoolean) || Has(f, kItemNumber)) list = false;
    if (list) IterPut(run, "[");
    const bool quote = !Has(f, kItemMime | kItemHtml) && !Has(f, kItemBoolean) && !Has(f, kItemNumber);
    if (quote) IterPut(run, "\"");
    PutJsonBytes(run, v.text, list_text, list, v.joints_known ? &run->list_joints : nullptr);
    if (quote) IterPut(run, "\"");
    if (list) IterPut(run, "]");
    close_wrapper();
    return;
  }
  if (special && !Has(f, kItemText)) {
    IterPut(run, v.text);
    return;
  }
  if (NeedsCsvQuotes(run, v.text) && !Has(f, kItemBoolean) && !Has(f, kItemNumber)) {
    IterPut(run, "\"");
    PutCsvBytes(run, v.text);
    IterPut(run, "\"");
  } else {
    PutCsvBytes(run, v.text);
  }
}

// ---- conversion by data type ----

void Limit(iterrun_info* run, itemdef_info& d, double* value) {
  NuvexCollection* c = run->collection;
  if (d.maximum == 0 || !(d.minimum < d.maximum)) {
    d.minimum = -9999999.0;
    d.maximum = 9999999.1;
    return;
  }
  std::FILE* log = c->export_log && c->export_log_level ? c->export_log : nullptr;
  if (*value < d.minimum && d.minimum > -9999999) {
    if (log)
      std::fprintf(log, "%s field '%s' value of %f below minimum of %f. Adjusted.\n", run->unique_id,
                   d.source ? d.source : "", *value, d.minimum);
    *value = d.minimum;
  } else if (*value > d.maximum && d.maximum < 9999999) {
    if (log)
      std::fprintf(log, "%s field '%s' value of %f above maximum of %f. Adjusted.\n", run->unique_id,
                   d.source ? d.source : "", *value, d.maximum);
    *value = d.maximum;
  }
}

// The text of a time appended to `out`: ISO 8601 in the export's style, else the platform's text form
// (at most 80 bytes).
void AppendTimeText(const iterrun_info* run, std::string& out, const plat::TIMEDATE& td, bool iso) {
  if (iso) {
    char text[128];
    std::uint16_t length = 0;
    if (FormatIsoDateTime(&td, text, &length, run->rss ? 99 : run->iso_date)) {
      out.append(text, length);
      return;
    }
  }
  const std::string text = plat::TimeToText(td);
  out.append(text, 0, 80);
}

// Text of a note item's value by its data type (the value without its type word).
void Convert(iterrun_info* run, itemdef_info& d, std::span<const std::uint8_t> data, Value& v) {
  const std::uint32_t f = d.flags;
  const bool json = run->IsJSON(), xml = run->IsXML();
  v.text.clear();
  v.entries = 1;
  if (nsf::ValueCheck(v.type, data) != plat::NOERROR) {
    v.type = nsf::TYPE_TEXT;
    return;
  }
  switch (v.type) {
    case nsf::TYPE_TEXT_LIST: {
      std::vector<std::string_view>& entries = run->list_entries;
      entries.clear();
      nsf::ValueTextEntries(v.type, data, &entries);
      v.entries = static_cast<std::uint32_t>(entries.size());
      const bool separate = xml && run->separate_list_entries;
      std::string scratch;
      // The entries go out through the value writer, which takes an XML export in another set in UTF-8.
      const std::string_view name = separate ? OutputName(run, d, scratch, XMLInOtherSet(run)) : std::string_view();
      // Entries of their own elements: inside a CDATA section each element holds its own section.
      const bool cdata = separate && run->cdata_open;
      const std::string joint =
          separate ? std::string(cdata ? "]]></" : "</").append(name).append(">\n<").append(name).append(cdata ? "><![CDATA[" : ">")
                   : std::string(json ? kJoint : ";");
      run->list_joints.clear();
      for (std::size_t i = 0; i < entries.size() && v.text.size() < kValueMax; ++i) {
        if (i) {
          if (json) run->list_joints.push_back(v.text.size());
          v.text.append(joint);
        }
        if (cdata) AppendCData(v.text, ValueText(run, entries[i]));
        else if (separate) v.text.append(XMLValue(ValueText(run, entries[i])));
        else AppendOutput(run, v.text, entries[i]);
      }
      v.escaped = separate;
      v.joints_known = json;
      break;
    }
    case nsf::TYPE_TEXT: {
      std::string_view raw(reinterpret_cast<const char*>(data.data()), data.size());
      if (Has(f, kItemBoolean)) {
        v.text = IterTextIsTrue(raw) ? "true" : "false";
        break;
      }
      // The NUL rule applies to characters, so it runs on the translated text (a stored character can
      // hold a zero byte).
      std::string& t = v.text;
      AppendOutput(run, t, raw);
      if (t.find('\0') != std::string::npos) {
        // Leading and trailing NULs go; the others become blanks. In the stored set a multi-byte group
        // can hold a zero byte of its own, which is no NUL character.
        std::string kept;
        kept.reserve(t.size());
        std::size_t pending = 0;  // NULs since the last character kept
        for (std::size_t i = 0; i < t.size();) {
          const std::size_t length = std::max<std::size_t>(1, StoredGroupLength(run, t, i));
          if (length == 1 && t[i] == '\0') {
            if (!kept.empty()) ++pending;
            ++i;
            continue;
          }
          kept.append(pending, ' ');
          pending = 0;
          kept.append(t, i, length);
          i += length;
        }
        t = std::move(kept);
      }
      if (Has(f, kItemNumber)) {
        double n = std::strtod(v.text.c_str(), nullptr);
        Limit(run, d, &n);
        v.text.clear();
        AppendNumber(v.text, n);
        v.type = nsf::TYPE_NUMBER;
      }
      break;
    }
    case nsf::TYPE_TIME:
      AppendTimeText(run, v.text, nsf::LoadRaw<plat::TIMEDATE>(data, 0), true);
      break;
    case nsf::TYPE_TIME_RANGE: {
      const std::size_t lists = nsf::LoadLE16(data, 0), ranges = nsf::LoadLE16(data, 2);
      std::size_t at = 4;
      for (std::size_t i = 0; i < lists; ++i, at += 8) {
        if (i) v.text.append(json ? kJoint : ";");
        AppendTimeText(run, v.text, nsf::LoadRaw<plat::TIMEDATE>(data, at), false);
      }
      for (std::size_t i = 0; i < ranges; ++i, at += 16) {
        if (!v.text.empty()) v.text.append(";");
        v.text.append(plat::TimeRangeToText(nsf::LoadRaw<plat::TIMEDATE>(data, at),
                                            nsf::LoadRaw<plat::TIMEDATE>(data, at + 8)));
      }
      v.entries = static_cast<std::uint32_t>(lists);
      break;
    }
    case nsf::TYPE_NUMBER_RANGE: {
      const std::size_t lists = nsf::LoadLE16(data, 0);
      for (std::size_t i = 0; i < lists; ++i) {
        if (i) v.text.append(",");
        AppendNumber(v.text, nsf::LoadRaw<double>(data, 4 + i * 8));
      }
      v.entries = static_cast<std::uint32_t>(lists);
      break;
    }
    case nsf::TYPE_NUMBER: {
      double n = nsf::LoadRaw<double>(data, 0);
      if (std::isfinite(n)) Limit(run, d, &n);
      if (Has(f, kItemBoolean)) v.text = n != 0 ? "true" : "false";
      else AppendNumber(v.text, n);
      break;
    }
    case nsf::TYPE_NOTEREF_LIST: {
      std::string text;
      nsf::ValueToText(std::span<const std::uint8_t>(), json ? kJoint : ";", &text);
      const std::size_t count = nsf::LoadLE16(data, 0);
      for (std::size_t i = 0; i < count; ++i) {
        if (i) v.text.append(json ? kJoint : ";");
        v.text.append(plat::UnidToText(nsf::LoadRaw<plat::UNIVERSALNOTEID>(data, 2 + i * 16)));
      }
      v.entries = static_cast<std::uint32_t>(count);
      break;
    }
    default:
      v.type = 0;
      break;
  }
  if (v.text.size() > kValueMax) v.text.resize(kValueMax);
}

// ---- the rich-text branch ----

// Pieces a rendering without a collection hands to its chunk's event.
thread_local std::string* g_capture = nullptr;
void CaptureChunkText(NuvexRTChunk*, const char* text, std::uint16_t length) {
  if (g_capture && text) g_capture->append(text, length);
}

// A rendering as one quoted CSV field: double quotes doubled, NUL as the two characters backslash and
// r; with the field size limit (on unless the rendering option CSVFieldSizeLimit= says No) the field,
// quotes included, stops at 32,666 bytes on a character boundary and the collection's extended status
// becomes 20034.
std::string CsvField(iterrun_info* run, std::string_view text) {
  if (text.empty()) return run->separator[0] != ',' ? "\"\"" : "";
  char v[11] = {};
  const bool limited = !(run->Value("CSVFieldSizeLimit=", v, 10) && strcasecmp(v, "No") == 0);
  constexpr std::size_t kLimit = 32666;
  std::string field = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (i + len > text.size()) len = text.size() - i;
    const std::size_t add = c == '"' ? 2 : c == 0 ? 2 : len;
    if (limited && field.size() + add + 1 > kLimit) {
      run->collection->extended_error = 20034;
      break;
    }
    if (c == '"') field.append("\"\"");
    else if (c == 0) field.append("\\r");
    else field.append(text.substr(i, len));
    i += len;
  }
  field.push_back('"');
  return field;
}

// Renders a rich-text or MIME item of the note for the record. The rendering is encoded for the output
// by the page generator: CSV as one quoted field (cut at 32,666 bytes with extended status 20034), JSON
// as a string body after its opening quote; XML gets the XHTML fragment.
void RichTextValue(iterrun_info* run, const itemdef_info& d, nsf::NOTEHANDLE note, Value& v) {
  NuvexCollection* c = run->collection;
  v.text.clear();
  v.rendered = false;
  const char* source = d.source ? d.source : "";
  if (source[0] == '$' || run->collecting || !note) return;
  const bool chunked = Has(d.flags, kItemChunk) || run->body_item;
  const bool plain = (d.label && strcasecmp(d.label, "Plain Text") == 0) || run->plain_lines || Has(d.flags, kItemTrimmed);
  const bool write_back = Has(d.flags, kItemWriteBack);
  const bool facts = d.format && d.format[0] && (d.flags & (kItemCount | kItemPropertyGroup));
  // The record so far goes out before the rendering.
  IterHandOff(run);
  auto* item = new NuvexRTItem(run->session);
  run->current_item = item;
  const bool ok = IterGuarded(run, IterGuard::kFieldValue, source, [&] {
    if (item->ConnectBackend(note, source, 0) != plat::NOERROR || !item->IsConnected) return;
    const auto load = [&] {
      if (item->state->loaded_body) return true;
      plat::STATUS status = 0;
      item->state->loaded_body = LoadItemRecords(item, 1, nullptr, 0, nullptr, &status);
      return status == 0;
    };
    if (run->rich_text_event) {
      // The caller sees the item, its graphics converted and its records loaded, before it is rendered.
      if (NuvexRTChunk* whole = item->DefineChunk("Everything")) {
        whole->ConvertBitmaps("");
        delete whole;
      }
      load();
      c->RaiseActOnResult(item);
    }
    // The chunk: the chunk kind's iteration chunk (with the label after "; "), else the label.
    std::string definition = "";
    if (run->body_item) {
      definition = run->chunk_text;
      if (d.label) definition += std::string("; ") + d.label;
    } else if (chunked && d.label && strcasecmp(d.label, "Plain Text") != 0) {
      definition = d.label;
    }
    if (definition == "Everything") definition.clear();
    if (facts && !(d.label && strcasecmp(d.label, "Plain Text") == 0)) {
      // Counts and properties of the chunk's elements.
      if (!load()) return;
      IterChunkResult r;
      IterChunkFacts(run, d, note, item, definition, chunked, &r);
      v.type = nsf::TYPE_COMPOSITE;
      v.rendered = true;
      if (write_back) {
        v.text = r.text;
        return;
      }
      switch (r.kind) {
        case IterChunkResult::kEmpty:
          v.text = run->IsJSON() ? "\"\"" : (!run->IsXML() && run->separator[0] != ',') ? "\"\"" : "";
          break;
        case IterChunkResult::kBare:
        case IterChunkResult::kGroup:
          v.text = r.text;
          break;
        case IterChunkResult::kText:
          if (run->IsJSON()) {
            v.text = "\"" + r.text + "\"";
          } else if (run->IsXML()) {
            v.text = r.text;
          } else {
            // Unquoted, the text holds no double quote: the loop only writes its characters whole.
            const bool quoted = r.quote || NeedsCsvQuotes(run, r.text);
            v.text = quoted ? "\"" : "";
            for (std::size_t i = 0; i < r.text.size(); ++i) {
              if (const std::size_t taken = AppendStoredChar(run, r.text, i, v.text)) {
                i += taken - 1;
              } else {
                v.text += r.text[i] == '"' ? std::string("\"\"") : std::string(1, r.text[i]);
              }
            }
            if (quoted) v.text += "\"";
          }
          break;
      }
      return;
    }
    if (run->rtfields_to_files && !chunked && !d.label && !d.format) {
      std::string dir = run->attach_dir && run->attach_dir[0] ? run->attach_dir : "";
      if (dir.empty()) {
        const std::size_t slash = run->file_name.find_last_of("\\/");
        if (slash != std::string::npos) dir = run->file_name.substr(0, slash + 1);
      }
      // The item's name is note text (LMBCS); the file is made under its UTF-8 form, the form the
      // attachment rows name it by, and the record names the file in the output's character set.
      const std::string name = dir + run->unique_id + "_" + OutputNameFromNoteText(source, "field") +
                               (run->rtfields_as_archive ? ".mht" : ".htm");
      item->last_notes_status = 0;
      item->last_program_code = 0;
      if (run->rtfields_as_archive) {
        // A web archive file, not the MIME export's JSON form: the output's format word stays out.
        std::string options = run->render_props;
        for (const char* word : {"JSON='Yes' ", "CSV='Yes' "})
          if (options.rfind(word, 0) == 0) options.erase(0, std::strlen(word));
        item->ExportToMIMEHostFile(name.c_str(), nullptr, nullptr, "XHTML", options.c_str(), 0, options.c_str(), 0,
                                   nullptr);
      } else {
        item->ExportToHTMLHostFile(name.c_str(), "XHTML", run->render_props, 0, nullptr);
      }
      if (item->last_notes_status != 0 || item->last_program_code != 0) {
        // A file that was not written names nothing: the value stays empty and the document is marked.
        c->export_state = 42;
        return;
      }
      v.text = ValueText(run, plat::charset::Utf8ToLmbcs(name));
      v.type = nsf::TYPE_TEXT;
      return;
    }
    if (!load()) return;
    NuvexRTChunk* chunk = item->DefineChunk("Everything");
    if (!chunk) return;
    if (!run->rich_text_event) chunk->ConvertBitmaps("");
    const char* type = plain ? "Plain Text" : (run->output_type && run->output_type[0] ? run->output_type : "XHTML");
    // The rendering is captured: pieces the generator hands to the collection's event go to the
    // session's "ActOnText" buffer for the call, and what it keeps is returned.
    CollectionActOnTextFn act = c->act_on_text;
    c->act_on_text = AppendToActOnText;
    run->session->CleanUpCachedStuff("ActOnText");
    std::string options = run->render_props ? run->render_props : "";
    // JSON renderings are escaped by the page generator; CSV, text and plain renderings come back as
    // they are and are encoded here (the CSV field with its size limit); XML is wrapped by the writer.
    // A rendering kept for the note alone (flag P) is captured as it is, in no output's encoding.
    const bool encoded = run->IsJSON() && !plain && !write_back;
    if (!encoded) {
      for (const char* word : {"JSON='Yes' ", "CSV='Yes' "})
        if (options.rfind(word, 0) == 0) options.erase(0, std::strlen(word));
      if ((plain || write_back) && options.rfind("XML='Yes' ", 0) == 0) options.erase(0, 10);
    }
    // Every piece goes to the capture as the generator flushes it: a rendering longer than the
    // generator's own buffer would otherwise fail there and leave the value empty.
    for (const char* key : {"OutputToEvent=", "OutputAllToEvent="})
      while (RemovePropertyFromString(options.data(), key)) options.resize(std::strlen(options.c_str()));
    options += " OutputToEvent='Yes' OutputAllToEvent='Yes' ";
    // A JSON value is what a client sends back to change the field: its tabs and the blanks that begin
    // its lines are marked so that they come back as they are (unless the caller says otherwise).
    if (encoded && !FindNoCase(options.c_str(), "SupportRoundtrip=")) options += "SupportRoundtrip='Yes' ";
    std::string pieces;
    g_capture = &pieces;
    char* text = chunk->GenerateHTML(definition.c_str(), type, options.c_str(), 0, encoded ? c : nullptr, nullptr,
                                     encoded ? nullptr : CaptureChunkText, nullptr, nullptr);
    g_capture = nullptr;
    c->act_on_text = act;
    const std::uint32_t captured = run->session->LengthOfCachedStuff("ActOnText");
    if (captured) {
      v.text.resize(captured);
      v.text.resize(run->session->CopyFromCachedStuff(captured, "ActOnText", v.text.data()));
    }
    run->session->CleanUpCachedStuff("ActOnText");
    v.text += pieces;
    if (text) {
      v.text += text;
      PoolFree(run->session, __LINE__, kTag, text);
    }
    delete chunk;
    if (write_back) {
      // Nothing reaches the record; the "$$" item receives the rendering (its first 65,341 bytes).
      if (v.text.size() > 65341) v.text.resize(65341);
      v.type = nsf::TYPE_COMPOSITE;
      v.rendered = true;
      return;
    }
    if (run->IsXML()) {
      v.type = nsf::TYPE_COMPOSITE;
      v.rendered = true;
      if (!run->cdata_open) v.text = XMLEscaped(v.text);
      return;
    }
    if (run->IsJSON() && plain) {
      v.type = nsf::TYPE_TEXT;
      return;
    }
    v.rendered = true;
    if (run->IsJSON()) {
      // The generator opens the string; the export closes it.
      if (v.text.empty()) v.text = "\"";
      v.text.push_back('"');
      return;
    }
    v.text = CsvField(run, v.text);
  });
  run->current_item = nullptr;
  delete item;
  if (!ok) {
    v.text.clear();
    v.rendered = false;
    v.type = nsf::TYPE_TEXT;
  }
  if (c->extended_error == 20034) {
    if (run->YesNo("RaiseErrorOnFieldSizeLimit=", 0)) ShowStatusMessage("CSV field size limit exceeded - field truncated");
    else c->extended_error = 0;
  }
}

// ---- one item definition ----

// A value's text back in the stored character set, for a "$$" item: the value is UTF-8 (UTF-8 output,
// or XML in another set), in the output set, or, without one, stored text already.
std::string StoredText(const iterrun_info* run, const std::string& text) {
  if (run->charset_id == 171 || XMLInOtherSet(run)) return plat::charset::Utf8ToLmbcs(text);
  if (run->charset_id == 0 || !run->charset) return text;
  std::string lmbcs;
  if (plat::charset::Translate(plat::charset::kTableToLmbcs, run->charset.get(), text, lmbcs) != plat::NOERROR)
    return plat::charset::Utf8ToLmbcs(text);
  return lmbcs;
}

void WriteBackName(const itemdef_info& d, std::string* name) {
  const char* base = d.identifier ? d.identifier : d.source;
  name->clear();
  if (!base || !base[0]) return;
  *name = std::strncmp(base, "$$", 2) == 0 ? std::string(base) : std::string("$$") + base;
  if (name->size() > 131) name->resize(131);
}

void Separator(iterrun_info* run) {
  if (run->key_written && !run->IsXML()) {
    if (run->IsJSON()) IterPut(run, ",");  // a literal: its length is known here
    else IterPut(run, run->separator);
  }
  run->key_written = false;
}

std::string RepeatAttribute(const iterrun_info* run, std::uint32_t position, bool main_list) {
  if (!run->include_repeat_info || !run->repeat_item || !main_list || position >= run->repeat_count) return "";
  return " itempos=\"" + std::to_string(run->iteration_number) + "\"";
}

// Missing value output.
void Missing(iterrun_info* run, const itemdef_info& d, std::uint32_t position, bool main_list) {
  const std::uint32_t f = d.flags;
  if (run->collecting) return;
  if (Has(f, kItemWriteBack)) {
    run->key_written = false;
    return;
  }
  const bool json = run->IsJSON(), xml = run->IsXML();
  std::string scratch;
  const std::string_view output_name = OutputName(run, d, scratch);
  const std::string name = json ? JSONEscaped(output_name) : std::string(output_name);
  const std::string attribute = RepeatAttribute(run, position, main_list);
  if (Has(f, kItemBoolean)) {
    Separator(run);
    if (json) IterPutf(run, "%s\"%s\":false", run->indent, name.c_str());
    else if (xml) IterPutf(run, "<%s%s>false</%s>\n", name.c_str(), attribute.c_str(), name.c_str());
    else if (run->separator[0] != ',') IterPut(run, "\"false\"");
    if (!xml) run->key_written = true;
    return;
  }
  // A missing number is written like any other missing value, keeping the record well formed.
  if (run->all_items || Has(f, kItemText)) {
    Separator(run);
    if (json) IterPutf(run, "%s\"%s\":\"\"", run->indent, name.c_str());
    else if (xml) IterPutf(run, "<%s%s></%s>\n", name.c_str(), attribute.c_str(), name.c_str());
    else if (run->separator[0] != ',') IterPut(run, "\"\"");
    if (!xml) run->key_written = true;
  }
}

// The database path texts of the special names.
bool DatabasePath(const iterrun_info* run, bool full, std::string* out) {
  std::string canonical, absolute;
  const std::uint32_t db = run->collection->CurrentDatabase();
  if (!db || nsf::DbPathGet(db, &canonical, &absolute) != plat::NOERROR) return false;
  *out = full ? absolute : canonical;
  return true;
}

void OneItem(iterrun_info* run, itemdef_info& d, nsf::NOTEHANDLE note, std::uint32_t position, bool main_list) {
  const std::uint32_t f = d.flags;
  const bool json = run->IsJSON(), xml = run->IsXML();
  const char* source = d.source ? d.source : "";
  run->body_item = run->repeat_chunk && Has(f, kItemRichText) && strcasecmp(source, run->repeat_body) == 0;
  std::string write_back;
  if (Has(f, kItemWriteBack)) {
    WriteBackName(d, &write_back);
    if (!write_back.empty() && note) nsf::ItemDelete(note, write_back);
  }
  if (run->repeat_attachment && Has(f, kItemRichText) && main_list) return;
  Value v(run->value_text);
  v.item_flags = kItemSummary;
  std::uint16_t status = 0;
  const bool repeat_entry = run->repeat_item && main_list && position < run->repeat_count;
  std::span<const std::uint8_t> data;
  // The formula result area is sized (and cleared) the first time a formula of the run needs it: items
  // read as they are stored never touch it.
  auto result_area = [run] {
    if (run->value_area.size() < kValueMax + 1) run->value_area.assign(kValueMax + 1, '\0');
    return run->value_area.data();
  };
  if (repeat_entry && !run->collecting) {
    const auto& entries = run->repeat_entries[position];
    const std::size_t at = static_cast<std::size_t>(run->iteration_number - 1);
    if (at < entries.size()) v.text = entries[at];
    v.type = nsf::TYPE_TEXT;
    ++run->rows_written;
  } else if (Has(f, kItemLiteral)) {
    v.text = d.attribute ? d.attribute : "";
  } else if (!Has(f, kItemSpecial) && d.formula) {
    if (!note) {
      status = 257;
    } else {
      char* out = result_area();
      out[0] = '\0';
      const FormulaResultsInUtf8 utf8_results(run);
      status = EvaluateFormulaToText(run->session, note, nullptr, 0, d.formula, &v.type, out, 65242, 0, run->iso_date,
                                     0, 0, json && Has(f, kItemArray) ? 1 : 0,
                                     write_back.empty() ? nullptr : write_back.c_str());
      if (status == 0) {
        v.text = FormulaResultText(run, out);
        if (v.type == nsf::TYPE_NUMBER_RANGE)
          v.entries = 1 + static_cast<std::uint32_t>(std::count(v.text.begin(), v.text.end(), ','));
        if (v.type == nsf::TYPE_TEXT_LIST || v.type == nsf::TYPE_TIME_RANGE)
          v.entries = 1 + static_cast<std::uint32_t>(v.text.find(kJoint) != std::string::npos);
      }
      out[0] = '\0';
    }
  } else if (!Has(f, kItemSpecial) && Has(f, kItemChunkFormula) && run->iteration_chunk && note) {
    std::vector<char> formula(65243, '\0');
    std::strncpy(formula.data(), source, formula.size() - 1);
    const std::uint16_t n = SubstituteChunkFunctions(run->session, run->iteration_chunk, note, formula.data(), 65242,
                                                     run->mode, run->plain_lines, run->charset_id);
    char* out = result_area();
    out[0] = '\0';
    const FormulaResultsInUtf8 utf8_results(run);
    status = EvaluateFormulaToTextDefault(run->session, note, formula.data(), n, 0, &v.type, out, 65242, 0,
                                          run->iso_date, 0);
    if (status == 0) v.text = FormulaResultText(run, out);
    out[0] = '\0';
  } else if (!Has(f, kItemSpecial) && source[0]) {
    nsf::ItemRef ref;
    if (!note || nsf::ItemFindValue(note, source, &ref, &data) != plat::NOERROR || data.size() < 2) {
      status = 1;
    } else {
      v.type = ref.type;
      v.note_item = true;
      if (run->flavour == IterFlavour::kDomino) {
        v.item_flags = ref.flags;
        v.item_info = true;
      }
      data = data.subspan(2);
    }
  } else if (!Has(f, kItemSpecial)) {
    status = 257;
  } else if (strcasecmp(source, "#DBName") == 0) {
    std::string path;
    if (!DatabasePath(run, false, &path)) status = 1;
    const std::size_t cut = path.find_last_of('\\') != std::string::npos ? path.find_last_of('\\') : path.find_last_of('/');
    v.text = cut == std::string::npos ? path : path.substr(cut + 1);
  } else if (strncasecmp(source, "#DBPath", 7) == 0) {
    if (!DatabasePath(run, false, &v.text)) status = 1;
  } else if (strncasecmp(source, "#DBFullPath", 11) == 0) {
    if (!DatabasePath(run, true, &v.text)) status = 1;
  } else if (strncasecmp(source, "#UNID", 5) == 0) {
    v.text = run->unid_text;
  } else if (strcasecmp(source, "#Responses") == 0) {
    v.text = "-1";
  } else {
    // Any other literal entry has no value of its own.
    status = 1;
  }
  if (status == 257) return;
  if (status != 0) {
    Missing(run, d, position, main_list);
    return;
  }
  const bool rich = v.type == nsf::TYPE_COMPOSITE || v.type == nsf::TYPE_MIME_PART;
  // Opening (nothing is written in the collecting pass).
  if (!run->collecting) Separator(run);
  if (run->collecting) {
  } else if (json && !Has(f, kItemWriteBack)) {
    std::string& key = run->value_scratch;
    key.assign(run->indent);
    key += '"';
    std::string scratch;
    AppendJsonName(key, OutputName(run, d, scratch));
    key += "\":";
    IterPut(run, key);
  }
  if (xml && !Has(f, kItemWriteBack) && !run->collecting) {
    bool cdata = false;
    if (run->use_cdata) {
      if (Has(f, kItemCData)) cdata = true;
      else if (d.format) cdata = false;
      else if (rich && v.note_item) cdata = !run->rtfields_to_files;
    }
    const bool open = Has(f, kItemText) || run->all_items || rich || !v.note_item || data.size() > 0;
    if (open) {
      std::string scratch;
      IterPutf(run, "<%s%s%s>%s", std::string(OutputName(run, d, scratch)).c_str(), RepeatAttribute(run, position, main_list).c_str(),
               rich && run->rtfields_to_files && !run->rss && !d.label && !d.format && !run->body_item
                   ? " contentDisposition=\"file\"" : "",
               cdata ? "<![CDATA[" : "");
      run->element_open = true;
      run->cdata_open = cdata;
    }
  }
  if (rich) {
    if (write_back.empty()) WriteBackName(d, &write_back);
    if (json && !run->rtfields_to_files && !run->collecting && !Has(f, kItemWriteBack) &&
        !(d.label || d.format || run->plain_lines || Has(f, kItemTrimmed))) {
      IterPut(run, "{\"type\":\"html\",\n\"content\":");
      run->html_object = true;
    }
    RichTextValue(run, d, note, v);
  } else if (v.note_item) {
    Convert(run, d, data, v);
  }
  // Collecting pass of the item kind: the entries of the repeat items.
  if (run->collecting && repeat_entry) {
    auto& entries = run->repeat_entries[position];
    entries.clear();
    std::size_t start = 0;
    const std::string& t = v.text;
    while (start <= t.size()) {
      std::size_t end = t.find(';', start);
      if (end == std::string::npos) end = t.size();
      if (end > start) entries.push_back(t.substr(start, end - start));
      start = end + 1;
    }
    if (t.empty() && run->repeat_at_least_once) entries.emplace_back();
    if (static_cast<std::int32_t>(entries.size()) > run->largest_entries)
      run->largest_entries = static_cast<std::int32_t>(entries.size());
  }
  // "$$" write-back into the open note (never saved).
  if (!write_back.empty() && note && (Has(f, kItemWriteBack) || rich) && !nsf::ItemIsPresent(note, write_back)) {
    const std::string stored = Has(f, kItemWriteBack) ? v.text : std::string();
    nsf::ItemSetText(note, write_back, StoredText(run, stored));
  }
  if (run->collecting) {
    run->element_open = run->cdata_open = false;
    if (!Has(f, kItemWriteBack)) run->key_written = true;
    return;
  }
  WriteValue(run, d, v);
  // The JSON html wrapper closes whatever the value turned out to be.
  if (run->html_object) IterPut(run, "}");
  run->html_object = false;
  if (run->element_open) EndTag(run, d);
  if (!Has(f, kItemWriteBack) && !xml) run->key_written = true;
}

void CloseGroup(iterrun_info* run) {
  if (!run->open_group) return;
  if (run->IsJSON()) IterPut(run, "}");
  else if (run->IsXML()) {
    std::string scratch;
    IterPutf(run, "</%s>", std::string(NameText(run, run->open_group, scratch)).c_str());
  }
  run->open_group = nullptr;
  if (!run->IsXML()) run->key_written = true;
}

}  // namespace

void IterPutCsvField(iterrun_info* run, std::string_view text) {
  const std::string_view separator(run->separator, ::strnlen(run->separator, sizeof run->separator));
  const bool plain = text.find_first_of("\"\n\r") == std::string_view::npos &&
                     (separator.empty() || text.find(separator) == std::string_view::npos);
  if (plain) {
    PutCsvBytes(run, text);
    return;
  }
  IterPut(run, "\"");
  PutCsvBytes(run, text);
  IterPut(run, "\"");
}

void IterItemLoop(iterrun_info* run) {
  iteritems_info* items = run->items;
  if (!items) return;
  struct List {
    itemdef_info* defs;
    std::uint16_t count;
    bool main;
  };
  const List lists[4] = {{items->main, items->main_count, true},
                         {items->response, items->response_count, false},
                         {items->parent, items->parent_count, false},
                         {items->linked, items->linked_count, false}};
  const bool groups = run->IsJSON() || run->IsXML();
  for (const List& list : lists) {
    const nsf::NOTEHANDLE note = list.main ? run->note : run->related;
    for (std::uint16_t i = 0; i < list.count; ++i) {
      itemdef_info& d = list.defs[i];
      const char* prefix = d.path_prefix && d.path_prefix[0] ? d.path_prefix : nullptr;
      if (run->open_group && (!prefix || std::strcmp(prefix, run->open_group) != 0)) CloseGroup(run);
      if (groups && prefix && !run->open_group && !run->collecting) {
        if (run->IsJSON()) {
          // A group name is made of an item list's text, note text like an item name.
          IterPutf(run, "%s\"%s\": {", run->key_written ? ", " : "", IterToOutput(run, prefix).c_str());
          run->key_written = false;
        } else {
          // An element name made of note text, like an item's.
          std::string scratch;
          IterPutf(run, "<%s>", std::string(NameText(run, prefix, scratch)).c_str());
        }
        run->open_group = prefix;
      }
      OneItem(run, d, note, i, list.main);
      if (run->write_failed) return;
      if (run->output && run->cursor > 8192) IterHandOff(run);
      else IterPassExportText(run);
    }
    CloseGroup(run);
  }
}
