// The text path of the renderer (see textpath.h): LMBCS groups into the output character set, escaping,
// left-out code points and the flush inside a long text.
#include "render/textpath.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "platform/charset/lmbcs.h"
#include "platform/charset/translate.h"
#include "render/outputsink.h"
#include "render/rendercontext.h"
#include "session/entities.h"

namespace {

namespace cs = plat::charset;

// Room one character can take at most: "&#1114111;" is 10 bytes, an output character at most 8.
constexpr std::size_t kCharRoom = 16;

// The writer at the output cursor. When the buffer is full it runs the output sink and goes on in the
// room the sink made; when the sink makes none (or fails) the write stops with a status.
class Writer {
 public:
  explicit Writer(RenderContext* c) : c_(c) { Reset(); }
  bool Room(std::size_t n) { return static_cast<std::size_t>(end_ - out_) >= n || Flush(n); }
  // Bytes the buffer takes before the next flush.
  std::size_t Free() const { return static_cast<std::size_t>(end_ - out_); }
  char*& cursor() { return out_; }
  void Put(char ch) { *out_++ = ch; }
  void Put(std::string_view text) {
    std::memcpy(out_, text.data(), text.size());
    out_ += text.size();
  }
  std::uint16_t Done() {
    Commit();
    return status_;
  }
  std::uint16_t status() const { return status_; }

 private:
  void Commit() {
    *out_ = '\0';
    c_->output_cursor = out_;
  }
  void Reset() {
    out_ = c_->output_cursor;
    end_ = c_->output_buffer + c_->buffer_size - 1;  // the terminator's byte stays free
  }
  bool Flush(std::size_t n) {
    Commit();
    if (status_) return false;
    const std::uint16_t s = RunOutputSink(c_, 0);
    // The sink leaves the cursor at the start of an emptied buffer, or behind text it had to keep.
    if (c_->output_cursor) c_->output_cursor += ::strnlen(c_->output_cursor, static_cast<std::size_t>(
                                                    c_->output_buffer + c_->buffer_size - c_->output_cursor));
    Reset();
    if (s) status_ = s;
    else if (static_cast<std::size_t>(end_ - out_) < n) status_ = kRenderStatusNoRoom;
    return status_ == 0;
  }

  RenderContext* c_;
  char* out_ = nullptr;
  char* end_ = nullptr;
  std::uint16_t status_ = 0;
};

// The same interface over a growing string (texts escaped into a caller's buffer).
class StringWriter {
 public:
  explicit StringWriter(std::string* out) : s_(out) { Grow(64); }
  bool Room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - out_) < n) Grow(n);
    return true;
  }
  std::size_t Free() const { return static_cast<std::size_t>(end_ - out_); }
  char*& cursor() { return out_; }
  void Put(char ch) { *out_++ = ch; }
  void Put(std::string_view text) {
    std::memcpy(out_, text.data(), text.size());
    out_ += text.size();
  }
  std::uint16_t Done() {
    s_->resize(static_cast<std::size_t>(out_ - s_->data()));
    return 0;
  }

 private:
  void Grow(std::size_t n) {
    const std::size_t used = out_ ? static_cast<std::size_t>(out_ - s_->data()) : s_->size();
    s_->resize(std::max<std::size_t>(s_->size() * 2, used + n + 64));
    out_ = s_->data() + used;
    end_ = s_->data() + s_->size();
  }
  std::string* s_;
  char* out_ = nullptr;
  char* end_ = nullptr;
};

// Names of the HTML entities by code point (the characters outside ASCII), built once.
const char* EntityName(char32_t code) {
  static const std::unordered_map<char32_t, const char*> names = [] {
    std::unordered_map<char32_t, const char*> m;
    for (std::size_t i = 0; i < kHtmlEntityCount && HtmlEntityTable[i].name; ++i)
      if (HtmlEntityTable[i].code >= 0x80 && EntityNameMeansItsCode(HtmlEntityTable[i].name)) m.emplace(HtmlEntityTable[i].code, HtmlEntityTable[i].name);
    return m;
  }();
  const auto it = names.find(code);
  return it == names.end() ? nullptr : it->second;
}

// What the markup loop does with an ASCII byte: 0 copy, 1 replace, 2 leave out, 3 not ASCII-plain (a
// group lead, 0x00, or a byte of 0x80 and above).
struct MarkupTable {
  std::uint8_t kind[256];
  const char* replacement[256];
  std::uint8_t length[256];
};
constexpr MarkupTable MakeMarkupTable() {
  MarkupTable t{};
  for (int b = 0; b < 256; ++b) {
    t.kind[b] = b >= 0x20 && b < 0x7F ? 0 : b == 0x7F ? 2 : 3;
    t.replacement[b] = nullptr;
    t.length[b] = 0;
  }
  const auto set = [&t](unsigned char b, const char* text, std::uint8_t n) {
    t.kind[b] = 1;
    t.replacement[b] = text;
    t.length[b] = n;
  };
  set('"', "&quot;", 6);
  set('&', "&amp;", 5);
  set('<', "&lt;", 4);
  set('>', "&gt;", 4);
  set('\t', " ", 1);
  t.kind[static_cast<unsigned char>('\n')] = 0;
  t.kind[static_cast<unsigned char>('\r')] = 0;
  return t;
}
constexpr MarkupTable kMarkup = MakeMarkupTable();

// The longest replacement of the markup table.
constexpr std::size_t kMaxReplacement = 6;

// The plain-ASCII loop's look at a byte, for text ([0]) and markup ([1]): 0 copy, 1 replace (markup
// only), 2 end of the plain run (a byte outside 0x20 to 0x7E).
struct AsciiRunTable {
  std::uint8_t kind[2][256];
};
constexpr AsciiRunTable MakeAsciiRunTable() {
  AsciiRunTable t{};
  for (int b = 0; b < 256; ++b) {
    const bool ascii = b >= 0x20 && b < 0x7F;
    t.kind[0][b] = ascii ? 0 : 2;
    t.kind[1][b] = ascii ? (kMarkup.kind[b] == 1 ? 1 : 0) : 2;
  }
  return t;
}
constexpr AsciiRunTable kAsciiRun = MakeAsciiRunTable();
static_assert([] {
  for (int b = 0x20; b < 0x7F; ++b)
    if (kMarkup.kind[b] == 1 && kMarkup.length[b] > kMaxReplacement) return false;
  return true;
}());

bool IsGroupLead(unsigned char b) {
  return (b >= 0x01 && b <= 0x06) || b == 0x08 || b == 0x0B || (b >= 0x0F && b <= 0x14);
}

// The bytes of one code point in the output character set: empty when the set cannot hold it. UTF-8 is
// written directly; other sets are asked once per code point and the answer is kept per thread.
class Encoder {
 public:
  explicit Encoder(const cs::TranslationTable* table)
      : table_(table), charset_(table ? cs::TranslationTableCharset(table) : cs::kCharsetUtf8) {}
  std::string_view operator()(char32_t code, char (&scratch)[8]) const {
    if (charset_ == cs::kCharsetUtf8 || !table_) return Utf8(code, scratch);
    thread_local std::unordered_map<std::uint64_t, std::string> known;
    const std::uint64_t key = (static_cast<std::uint64_t>(charset_) << 32) | code;
    if (auto it = known.find(key); it != known.end()) return it->second;
    const char in[4] = {static_cast<char>(code & 0xFF), static_cast<char>((code >> 8) & 0xFF),
                        static_cast<char>((code >> 16) & 0xFF), static_cast<char>((code >> 24) & 0xFF)};
    std::string out;
    if (cs::Translate(cs::kCodePointToTable, table_, std::string_view(in, 4), out) != 0 || out == "?" ||
        out.empty() || out.size() > sizeof scratch)
      out.clear();
    if (known.size() > 200000) known.clear();  // a bound for texts of very many different characters
    return known.emplace(key, std::move(out)).first->second;
  }

 private:
  static std::string_view Utf8(char32_t c, char (&s)[8]) {
    if (c < 0x80) {
      s[0] = static_cast<char>(c);
      return {s, 1};
    }
    if (c < 0x800) {
      s[0] = static_cast<char>(0xC0 | (c >> 6));
      s[1] = static_cast<char>(0x80 | (c & 0x3F));
      return {s, 2};
    }
    if (c >= 0xD800 && c <= 0xDFFF) return {};
    if (c < 0x10000) {
      s[0] = static_cast<char>(0xE0 | (c >> 12));
      s[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s[2] = static_cast<char>(0x80 | (c & 0x3F));
      return {s, 3};
    }
    if (c > 0x10FFFF) return {};
    s[0] = static_cast<char>(0xF0 | (c >> 18));
    s[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s[3] = static_cast<char>(0x80 | (c & 0x3F));
    return {s, 4};
  }

  const cs::TranslationTable* table_;
  std::uint16_t charset_;
};

// How markup writes characters that have an HTML entity: by name, as a numeric reference
// ("UseXMLEntities="), or as the character itself ("UseXMLEntities=" with UTF-8 output).
enum class EntityForm : std::uint8_t { kNone, kName, kNumeric };

// One character that is not plain ASCII: its entity, its code point into the output set, or a
// reference, or '?'.
template <class W>
void PutCharacter(W& w, const Encoder& encode, char32_t code, TextMode mode, EntityForm entities) {
  if (mode == TextMode::kMarkup && IsForbiddenInMarkup(code)) return;
  // A group can stand for an ASCII character ("\x0F\x5C" is '<'): it is escaped as the byte would be.
  if (mode == TextMode::kMarkup && code < 0x80 && kMarkup.kind[code] == 1) {
    w.Put(std::string_view(kMarkup.replacement[code], kMarkup.length[code]));
    return;
  }
  if (entities != EntityForm::kNone && code >= 0x80) {
    if (const char* name = EntityName(code)) {
      char ref[32];
      const int n = entities == EntityForm::kName ? std::snprintf(ref, sizeof ref, "&%s;", name)
                                                  : std::snprintf(ref, sizeof ref, "&#%u;", static_cast<unsigned>(code));
      w.Put(std::string_view(ref, static_cast<std::size_t>(n)));
      return;
    }
  }
  char scratch[8];
  const std::string_view bytes = encode(code, scratch);
  if (!bytes.empty()) {
    w.Put(bytes);
  } else if (mode == TextMode::kPlain) {
    w.Put('?');
  } else {
    char ref[16];
    const int n = std::snprintf(ref, sizeof ref, "&#%u;", static_cast<unsigned>(code));
    w.Put(std::string_view(ref, static_cast<std::size_t>(n)));
  }
}

// A byte below 0x20 that opens no group (tab, LF, CR, 0x19 and the other controls).
template <class W>
void PutControl(W& w, unsigned char b, TextMode mode) {
  if (mode != TextMode::kMarkup) {
    w.Put(static_cast<char>(b));
    return;
  }
  if (b == '\t') w.Put(' ');
  else if (b == '\n' || b == '\r') w.Put(static_cast<char>(b));
}

}  // namespace

bool IsForbiddenInMarkup(char32_t c) {
  if (c < 0x20) return c != 0x09 && c != 0x0A && c != 0x0D;
  if (c >= 0x7F && c <= 0x9F) return true;
  if (c >= 0xD800 && c <= 0xDFFF) return true;
  if (c >= 0xFDD0 && c <= 0xFDEF) return true;
  if ((c & 0xFFFE) == 0xFFFE) return true;  // U+FFFE, U+FFFF and their twins in every plane
  return c > 0x10FFFF;
}

namespace {

EntityForm EntityFormOf(const RenderContext* c, TextMode mode) {
  if (mode != TextMode::kMarkup) return EntityForm::kNone;
  const bool xml_entities = (c->OptionFlags3 & 0x800) != 0;  // "UseXMLEntities="
  if (xml_entities && c->CharsetNum == 171) return EntityForm::kNone;
  return xml_entities ? EntityForm::kNumeric : EntityForm::kName;
}

template <class W>
std::uint16_t WriteStoredTextTo(W& w, const RenderContext* c, std::string_view text, TextMode mode) {
  const Encoder encode(c->output_charset);
  const EntityForm entities = EntityFormOf(c, mode);
  const bool markup = mode == TextMode::kMarkup;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    // A run of plain ASCII: copied (escaped in markup) without asking the codec.
    if (p[i] >= 0x20 && p[i] < 0x7F) {
      if (!w.Room(kCharRoom)) break;
      char* out = w.cursor();
      char* const limit = out + (w.Free() - 8);
      const std::uint8_t* const kinds = kAsciiRun.kind[markup ? 1 : 0];
      bool stopped = false;
      while (!stopped && i < n && out < limit) {
        // A byte takes at most kMaxReplacement bytes: this many bytes each start below the limit.
        const std::size_t count = std::min<std::size_t>(
            n - i, (static_cast<std::size_t>(limit - out) + kMaxReplacement - 1) / kMaxReplacement);
        const std::size_t end = i + count;
        while (i < end) {
          const unsigned char b = p[i];
          const std::uint8_t kind = kinds[b];
          if (kind == 0) {
            *out++ = static_cast<char>(b);
          } else if (kind == 1) {
            std::memcpy(out, kMarkup.replacement[b], kMarkup.length[b]);
            out += kMarkup.length[b];
          } else {
            stopped = true;
            break;
          }
          ++i;
        }
      }
      w.cursor() = out;
      continue;
    }
    if (!w.Room(kCharRoom)) break;
    const unsigned char b = p[i];
    if (b == 0) {  // a group of its own: the stored line break
      w.Put(mode == TextMode::kPlain ? '\n' : ' ');
      ++i;
      continue;
    }
    if (b == 0x7F) {
      if (!markup) w.Put(static_cast<char>(b));
      ++i;
      continue;
    }
    if (b < 0x20 && !IsGroupLead(b)) {
      PutControl(w, b, mode);
      ++i;
      continue;
    }
    const cs::LmbcsChar ch = cs::DecodeLmbcsChar(text.substr(i));
    PutCharacter(w, encode, ch.code, mode, entities);
    i += ch.length ? ch.length : 1;
  }
  return w.Done();
}

}  // namespace

std::uint16_t WriteStoredText(RenderContext* c, std::string_view text, TextMode mode) {
  if (!c || !c->output_buffer || !c->output_cursor) return kRenderStatusNoRoom;
  Writer w(c);
  return WriteStoredTextTo(w, c, text, mode);
}

void EncodeStoredText(const RenderContext* c, std::string_view text, TextMode mode, std::string* out) {
  if (!c || !out) return;
  StringWriter w(out);
  WriteStoredTextTo(w, c, text, mode);
}

std::size_t FindLineBreak(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = p[i];
    if (b == 0) return i;
    if (b >= 0x20 || !IsGroupLead(b)) {
      ++i;
      continue;
    }
    const std::size_t n = cs::MeasureLmbcsChar(text.substr(i));
    i += n ? n : 1;
  }
  return std::string_view::npos;
}

std::uint16_t WriteMarkup(RenderContext* c, std::string_view text) {
  if (!c || !c->output_buffer || !c->output_cursor) return kRenderStatusNoRoom;
  Writer w(c);
  while (!text.empty()) {
    if (!w.Room(1)) break;
    const std::size_t n = std::min(text.size(), w.Free());
    w.Put(text.substr(0, n));
    text.remove_prefix(n);
  }
  return w.Done();
}

std::string AnchorId(std::string_view name) {
  const auto letter = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); };
  const auto name_char = [&](char ch) {
    return letter(ch) || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_' || ch == '.';
  };
  bool valid = !name.empty() && letter(name[0]);
  for (char ch : name) valid = valid && name_char(ch);
  if (valid) return std::string(name);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string id = "a_";
  for (char ch : name) {
    const auto b = static_cast<unsigned char>(ch);
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

bool IsCharsetNameText(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (char ch : name) {
    const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                    ch == '_' || ch == '.' || ch == ':';
    if (!ok) return false;
  }
  return true;
}
