// Text runs and escaping (see textrun.h): the escaper with its flags, automatic links, numeric
// references, computed text and the blank-run test.
#include "render/optionbits.h"
#include "render/textrun.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "platform/cd/structures.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/text.h"
#include "platform/nsf/item.h"
#include "render/hidewhen.h"
#include "render/recordstream.h"
#include "render/rendercontext.h"
#include "render/textpath.h"
#include "session/lsxsessi.h"
#include "session/formulatext.h"
#include "session/propstr.h"

namespace {

namespace cs = plat::charset;

// Counted in stored bytes and tested only when the link is closed: a URL of exactly 512 bytes
// still becomes an anchor, and one of 513 is written as text.
constexpr std::size_t kAutoLinkMax = 512;

// Held by the context's `pending_link` from StartAutoLink, which allocates it, until DropAutoLink
// deletes it. Nothing of the link reaches the output before CloseAutoLink.
struct PendingLink {
  std::string url;      // the URL as stored (LMBCS, ASCII in practice)
  std::string opening;  // "<a href=\"" or "<a %s href=\""
};

PendingLink* Pending(const RenderContext* c) { return static_cast<PendingLink*>(c->pending_link); }

// The control bytes that open a longer LMBCS group. Tab, LF, CR and 0x00 are not among them, so
// the escaper can handle those as characters of their own.
bool IsGroupLead(unsigned char b) {
  return (b >= 0x01 && b <= 0x06) || b == 0x08 || b == 0x0B || (b >= 0x0F && b <= 0x14);
}

const char* Nbsp(const RenderContext* c) { return c->NbspText && c->NbspText[0] ? c->NbspText : "&#160;"; }

bool StartsNoCase(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && plat::EqualsNoCase(text.substr(0, head.size()), head);
}

bool IsAlnum(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

}  // namespace

// Splits the text into stretches of ordinary characters, which EncodeStoredText translates and
// escapes, and single special bytes (tab, blank, CR, LF, NUL), which are decided here by the
// flags. The result is appended; what `out` already holds stays.
void EscapeTextToString(RenderContext* c, std::string_view text, int drop_line_ends, int blanks_nbsp, int formula,
                        int raw, int convert_line_ends, int line_end_form, std::string* out) {
  if (!c || !out) return;
  // Dropping is tested before converting below, so in a JSON or CSV collection export it wins even
  // when the caller asked for `convert_line_ends`.
  if (!drop_line_ends && (c->OutputKindFlags & (kKindJson | kKindCsv)) && c->collection) drop_line_ends = 1;
  // From here on `text` is a view into the session's scratch buffer, so nothing in the loop may
  // evaluate another formula.
  if (formula) text = ComputeFormulaText(c, text.data(), static_cast<std::uint32_t>(text.size()));
  const unsigned tab = c->TabWidth;
  const bool preserve = (c->OptionFlags1 & kOF1PreserveSpaces) != 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t start = 0;
  const auto stretch = [&](std::size_t end) {
    if (end > start) EncodeStoredText(c, text.substr(start, end - start), TextMode::kMarkup, out);
  };
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    // With `raw`, '&' is special and copied unchanged. Otherwise it stays in the stretch, where
    // the encoder turns it into "&amp;".
    const bool special = b == '\t' || b == ' ' || b == '\r' || b == '\n' || b == 0 || (raw && b == '&');
    if (!special) {
      // A group is stepped over whole, because its later bytes may look like a blank, a line end
      // or a NUL. For U+0100 (0x14 0x01 0x00) the index moves by 3 and the 0x00 is not dropped. A
      // group that cannot be measured counts as one byte, so the loop still advances.
      if (b < 0x20 && IsGroupLead(b)) {
        const std::size_t m = cs::MeasureLmbcsChar(text.substr(i));
        i += m ? m : 1;
      } else {
        ++i;
      }
      continue;
    }
    stretch(i);
    if (b == '\t') {
      if (tab)
        for (unsigned k = 0; k < tab; ++k) *out += Nbsp(c);
      else
        *out += ' ';
      ++i;
    } else if (b == ' ') {
      // With the preserve option, a run of two or more blanks is written entirely as NbspText, and
      // so is a single blank at the end of the text. The single blank in "a b" stays a plain
      // blank, which leaves the line a place to wrap.
      if (!raw && (blanks_nbsp || (preserve && (i + 1 == n || p[i + 1] == ' ')))) {
        while (i < n && p[i] == ' ') {
          *out += Nbsp(c);
          ++i;
        }
      } else {
        *out += ' ';
        ++i;
      }
    } else if (b == '&') {
      *out += '&';
      ++i;
    } else if (b == '\r' || b == '\n') {
      // When converting, at most two bytes make one line end, so CR LF CR LF gives two. Without
      // conversion each byte is copied by itself.
      ++i;
      if (drop_line_ends) {
      } else if (convert_line_ends) {
        *out += line_end_form == 1 ? "&#13;&#10;" : "<br />";
        if (i < n && (p[i] == '\r' || p[i] == '\n')) ++i;  // CR LF, LF CR, CR CR and LF LF are one line end
      } else {
        *out += static_cast<char>(b);
      }
    } else {
      ++i;  // a NUL writes nothing
    }
    start = i;
  }
  // Writes what follows the last special byte, or the whole text when it has none.
  stretch(n);
}

std::size_t EscapeTextToBuffer(RenderContext* c, const char* text, std::uint32_t length, char* destination,
                               std::uint32_t size, int drop_line_ends, int blanks_nbsp, int formula, int raw, int,
                               int convert_line_ends, int line_end_form) {
  if (!destination || !size) return 0;
  // Cleared before `text` is read, so the two must not start at the same address.
  destination[0] = '\0';
  if (!c || !text) return 0;
  std::string out;
  EscapeTextToString(c, std::string_view(text, length), drop_line_ends, blanks_nbsp, formula, raw,
                     convert_line_ends, line_end_form, &out);
  std::size_t keep = std::min<std::size_t>(out.size(), size - 1);
  if (keep < out.size()) {
    // Never a part of a character or of a reference.
    while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;
    // Looks for a reference that the cut would split. With "a&amp;b" and a size of 5, `keep` is 4,
    // the '&' is at 1 and its ';' at 5, so `keep` falls back to 1 and only "a" is written.
    const std::size_t amp = out.rfind('&', keep ? keep - 1 : 0);
    if (amp != std::string::npos && amp < keep && out.find(';', amp) >= keep) keep = amp;
  }
  std::memcpy(destination, out.data(), keep);
  destination[keep] = '\0';
  return keep;
}

bool IsAutoLinkPending(const RenderContext* c) { return c && c->pending_link; }

bool IsAutoLinkChar(char ch) {
  // strchr also finds the terminating NUL of its list, hence the test of `ch` first. ':' is not in
  // the list; the scheme's own colon enters the URL through StartAutoLink.
  return IsAlnum(ch) || (ch && std::strchr("_-#,.?!=/\\%@';&", ch) != nullptr);
}

void AddToAutoLink(RenderContext* c, std::string_view text) {
  if (PendingLink* link = c ? Pending(c) : nullptr) link->url.append(text);
}

bool CouldStartAutoLink(const RenderContext* c, std::string_view text) {
  if (!c || !(c->OptionFlags1 & kOF1MakeURLHotspots) || c->pending_link || text.size() <= 10) return false;
  // Every scheme begins "ht", "ma" or "sk" in either case.
  const char first = static_cast<char>(text[0] | 0x20), second = static_cast<char>(text[1] | 0x20);
  return (first == 'h' && second == 't') || (first == 'm' && second == 'a') || (first == 's' && second == 'k');
}

// Stores only the scheme as the start of the URL. The caller moves on by the returned length and
// hands over the rest through AddToAutoLink.
std::size_t StartAutoLink(RenderContext* c, std::string_view text) {
  if (!CouldStartAutoLink(c, text)) return 0;
  struct Scheme {
    const char* text;
    bool web;
    bool outside_hotspots;
  };
  static constexpr Scheme kSchemes[] = {
      {"http://", true, true}, {"https://", true, true}, {"mailto:", false, true}, {"skype:", false, false}};
  for (const Scheme& s : kSchemes) {
    const std::size_t n = std::strlen(s.text);
    if (!StartsNoCase(text, s.text) || text.size() <= n || !IsAlnum(text[n])) continue;
    if (s.outside_hotspots && c->hotspot_depth) return 0;
    auto* link = new PendingLink;
    link->opening = "<a href=\"";
    if (s.web) {
      char value[kMessageBufferSize] = {};
      const auto& k = c->key_index;
      // The option's value goes into the tag as it stands: target="_blank" gives <a
      // target="_blank" href=". Only http and https links take it.
      if (GetTokenizedPropertyValue(k.keys, k.key_lengths, k.count, "ExtraURLHotspotParams=", value) && value[0])
        link->opening = std::string("<a ") + value + " href=\"";
    }
    link->url.assign(text.substr(0, n));
    c->pending_link = link;
    return n;
  }
  return 0;
}

void DropAutoLink(RenderContext* c) {
  if (!c) return;
  delete Pending(c);
  c->pending_link = nullptr;
}

// Without an output cursor it returns 0 and the link stays pending.
std::uint16_t CloseAutoLink(RenderContext* c) {
  if (!c || !c->pending_link || !c->output_cursor) return 0;
  // Taken out of the context before the first write, so that a failed write leaves no pending link
  // behind.
  PendingLink link = std::move(*Pending(c));
  DropAutoLink(c);
  // A URL past the limit is left as the text it is: no anchor is opened for it.
  if (link.url.size() > kAutoLinkMax) return WriteStoredText(c, link.url, TextMode::kMarkup);
  // Each write runs only if the one before succeeded; the first nonzero status is returned, and
  // parts already written stay in the output.
  std::uint16_t s = WriteMarkup(c, link.opening);
  if (!s) s = WriteStoredText(c, link.url, TextMode::kMarkup);
  if (!s) s = WriteMarkup(c, "\">");
  if (!s) s = WriteStoredText(c, link.url, TextMode::kMarkup);
  if (!s) s = WriteMarkup(c, "</a>");
  return s;
}

std::uint32_t DecodeUtf8CodePoint(const unsigned char* b, std::size_t length) {
  if (!b || !length) return 0;
  if (b[0] < 0x80) return b[0];
  std::size_t more = 0;
  std::uint32_t code = 0;
  if (b[0] >= 0xC0 && b[0] <= 0xDF) {
    more = 1;
    code = b[0] & 0x1F;
  } else if (b[0] >= 0xE0 && b[0] <= 0xEF) {
    more = 2;
    code = b[0] & 0x0F;
  } else if (b[0] >= 0xF0 && b[0] <= 0xF7) {
    more = 3;
    code = b[0] & 0x07;
  } else {
    return 0;
  }
  if (more >= length) return 0;
  // Each continuation byte adds its low six bits: for 0xC2 0xA3 the lead gives 2, and 2 * 64 +
  // 0x23 is 163, the pound sign. The continuation bytes are masked, not checked.
  for (std::size_t i = 1; i <= more; ++i) code = (code << 6) | (b[i] & 0x3F);
  return code;
}

// A failed decode gives 0 and so also ends as '?'. The longest result, from a four-byte character,
// is "&#2097151;", which needs 11 bytes with its NUL.
char* WriteNumericCharReference(const unsigned char* bytes, std::size_t length, char* destination) {
  if (!destination) return destination;
  const std::uint32_t code = DecodeUtf8CodePoint(bytes, length);
  if (code < 32) {
    *destination++ = '?';
    *destination = '\0';
    return destination;
  }
  const int n = std::snprintf(destination, 16, "&#%lu;", static_cast<unsigned long>(code));
  return destination + n;
}

int IsBlankText(const char* text, std::uint16_t length) {
  if (!text) return 1;
  for (std::uint16_t i = 0; i < length; ++i)
    if (text[i] != ' ' && text[i] != '\t') return 0;
  return 1;
}

// The returned view lasts only until the scratch buffer is next written; a caller that needs the
// text longer must copy it.
std::string_view ComputeFormulaText(RenderContext* c, const void* formula, std::uint32_t length) {
  if (!c || !c->session) return {};
  LSXLsiSession* s = c->session;
  s->scratch[0] = '\0';
  if (!formula || !length) return {};
  // The formula must be read before the scratch buffer is overwritten: it may live there.
  const std::vector<std::uint8_t> compiled =
      PrepareRenderFormula(c, {static_cast<const std::uint8_t*>(formula), length});
  const std::uint32_t note = c->current_note ? c->current_note : 0;
  std::uint16_t type = 0;
  // The length parameter has 16 bits. Without the cap, a formula of 65,536 bytes would be passed
  // as length 0.
  const std::uint16_t status = EvaluateFormulaToTextDefault(s, note, compiled.data(),
                                                            static_cast<std::uint16_t>(std::min<std::size_t>(
                                                                compiled.size(), 0xFFFF)),
                                                            0, &type, s->scratch, sizeof s->scratch, 0, 0, 1);
  // A formula that cannot be evaluated writes nothing (never its compiled bytes).
  if (status) s->scratch[0] = '\0';
  return std::string_view(s->scratch, ::strnlen(s->scratch, sizeof s->scratch));
}

std::uint16_t GetTextPropertyName(std::uint32_t note, std::uint32_t property, char* destination, std::size_t size) {
  namespace tp = plat::cd::text_properties;
  if (!note || !destination || !size) return 546;
  plat::nsf::ItemRef item;
  plat::STATUS status = plat::nsf::ItemFind(note, "$TextProperties", &item);
  if (status != plat::NOERROR) return static_cast<std::uint16_t>(status & 0x3FFF);
  if (item.type != plat::nsf::TYPE_COMPOSITE) return 257;
  std::span<const std::uint8_t> value;
  status = plat::nsf::ItemValue(note, item.id, &value);
  if (status != plat::NOERROR) return static_cast<std::uint16_t>(status & 0x3FFF);
  value = value.subspan(std::min<std::size_t>(2, value.size()));  // the type word
  std::vector<std::uint8_t> header(plat::cd::StoredSize(plat::cd::kTypeTextPropertiesHeader));
  if (plat::cd::ReadStored(&value, plat::cd::kTypeTextPropertiesHeader, header) != plat::NOERROR) return 546;
  std::uint32_t count = 0;
  // Copied out because the byte buffer need not be aligned for a 32-bit read.
  std::memcpy(&count, header.data() + tp::kHeaderCount, sizeof count);
  std::vector<std::uint8_t> entry(plat::cd::StoredSize(plat::cd::kTypeTextProperty));
  // A count larger than the entries stored ends at the value's end.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (plat::cd::ReadStored(&value, plat::cd::kTypeTextProperty, entry) != plat::NOERROR) break;
    std::uint32_t id = 0;
    std::memcpy(&id, entry.data() + tp::kEntryId, sizeof id);
    if (id != property) continue;
    const std::string_view field(reinterpret_cast<const char*>(entry.data() + tp::kEntryName),
                                 entry.size() - tp::kEntryName);
    // Ends at the first NUL, at the entry's end if there is none, or at `size` - 1 to leave room
    // for the terminator: "English" with a size of 4 gives "eng".
    const std::string_view name = field.substr(0, std::min(field.find('\0'), size - 1));
    for (std::size_t k = 0; k < name.size(); ++k)
      destination[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[k])));
    destination[name.size()] = '\0';
    return 0;
  }
  return 546;
}
