// Form inputs of the HTML import (see forminputs.h).
#include "htmlimport/forminputs.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "htmlimport/attributes.h"
#include "htmlimport/capture.h"
#include "htmlimport/cascade.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/csslength.h"
#include "htmlimport/fonts.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/treesearch.h"
#include "htmlimport/walk.h"
#include "platform/core/bytes.h"
#include "platform/core/text.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/ops/linkbuilder.h"
#include "richtext/records/colors.h"
#include "richtext/records/textsearch.h"
#include "richtext/records/writer.h"

namespace {

constexpr std::uint16_t kSigHotspotBegin = 0xFFA9;     // the record type the hotspot is handed over as
constexpr std::uint16_t kSigControlHotspot = 0xFFAD;   // the hotspot's own bytes and its begin record
constexpr std::uint16_t kSigControl = 0xFFEA;
constexpr std::uint16_t kSigEditControl = 0xFFF7;
constexpr std::uint16_t kHotspotEnd = 174;
constexpr std::uint16_t kControlType = 28;
constexpr std::uint16_t kUtf8 = 171;

constexpr std::size_t kHotspotLength = 12;
constexpr std::size_t kControlLength = 62;
constexpr std::size_t kEditControlLength = 36;

constexpr std::uint32_t kControlFlags = 0x40A;
constexpr std::uint32_t kWidthPercent = 0x1;
constexpr std::uint32_t kHeightLength = 0x4000;

constexpr std::uint32_t kStyleMultiLine = 1;
constexpr std::uint32_t kStylePassword = 4;

bool IsTag(const cleaner_node_info* node, const char* name) {
  const cleaner_tag_info* tag = FindCleanerTag(name);
  return node && tag && node->tag == tag;
}

// The length of the longest prefix of at most `limit` bytes that does not cut a UTF-8 sequence.
std::size_t WholeCharacters(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// A textarea's first text, each carriage return and line feed a zero byte; gathered only as far as the
// translated text can hold, and never through the middle of a character.
std::string TextareaText(htmlimport_info* import, cleaner_node_info* textarea) {
  cleaner_node_info* text = FindNextTextNode(textarea, nullptr, 0);
  if (!text) return {};
  std::string_view source = NodeText(import->parser, text);
  source = source.substr(0, WholeCharacters(source, kFormTextLimit));
  std::string out(source);
  std::replace_if(out.begin(), out.end(), [](char ch) { return ch == '\r' || ch == '\n'; }, '\0');
  return out;
}

// A value attribute's text with each line end (CR LF, CR or LF) one zero byte; empty for a value of
// kFormValueLimit characters or more.
std::string ValueText(const cleaner_node_info* node) {
  const cleaner_attr_info* value = FindAttribute(node, "value");
  if (!value || !value->value) return {};
  const std::string_view v = value->value;
  if (v.size() >= kFormValueLimit) return {};
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\r' && i + 1 < v.size() && v[i + 1] == '\n') ++i;
    out += v[i] == '\r' || v[i] == '\n' ? '\0' : v[i];
  }
  return out;
}

// The leading integer of a text (optional sign, then digits) as the unsigned 16-bit value it wraps to.
std::uint16_t LeadingWord(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::uint32_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) n = (n * 10 + static_cast<std::uint32_t>(*p - '0')) & 0xFFFF;
  return static_cast<std::uint16_t>(negative ? 0x10000 - n : n);
}

// A length in inches as whole twips, cut toward zero and kept as an unsigned 16-bit number.
std::uint16_t TwipsWord(float inches) {
  double twips = static_cast<double>(inches) * 1440.0;
  if (!(twips == twips)) twips = 0;  // not a number
  twips = std::clamp(twips, -2147483648.0, 2147483647.0);
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(twips)));
}

void StoreColour(std::uint8_t* at, std::uint16_t flags, PackedRGB rgb) {
  plat::StoreU16(at, flags);
  at[2] = RedOf(rgb);
  at[3] = GreenOf(rgb);
  at[4] = BlueOf(rgb);
  at[5] = 0;
}

// A CSS colour of the node, when one is given and names a colour, over the default.
void Colour(htmlimport_info* import, cleaner_node_info* node, const char* property, std::uint8_t* at) {
  StyleValue v;
  v.text = GetStyleValue(node, property, &v.allocated, import->style_rules);
  if (!v) return;
  std::uint16_t index = 0, flags = COLOR_FLAG_RGB;
  PackedRGB rgb = 0;
  if (ParseColor(v.text, &index, &rgb, &flags) == 0) StoreColour(at, flags, rgb);
}

void ControlRecord(htmlimport_info* import, cleaner_node_info* node, std::uint8_t (&record)[kControlLength]) {
  plat::StoreU16(record, kSigControl);
  plat::StoreU16(record + 2, kControlLength);
  plat::StoreU16(record + 4, kControlType);
  std::uint32_t flags = kControlFlags;
  std::uint16_t width = 0, height = 0;
  {
    StyleValue v;
    v.text = GetStyleValue(node, "width", &v.allocated, import->style_rules);
    if (v && std::strchr(v.text, '%')) {
      flags |= kWidthPercent;
      width = LeadingWord(v.text);
      if (width == 0 || width > 100) width = 100;
    } else if (v) {
      flags &= ~kWidthPercent;
      width = TwipsWord(CssLengthToInches(import, v.text, 1.0f));
    }
  }
  {
    StyleValue v;
    v.text = GetStyleValue(node, "height", &v.allocated, import->style_rules);
    if (v && std::strchr(v.text, '%') && LeadingWord(v.text) < 100) {
      flags &= ~kHeightLength;
      height = LeadingWord(v.text);
      if (height == 0) height = 100;
    } else if (v) {
      height = TwipsWord(CssLengthToInches(import, v.text, 0.25f));
      flags |= kHeightLength;
    }
  }
  plat::StoreU32(record + 6, flags);
  plat::StoreU16(record + 10, width);
  plat::StoreU16(record + 12, height);
  StoreColour(record + 36, COLOR_FLAG_RGB | COLOR_FLAG_SYSTEM, PackRGB(255, 255, 255));
  StoreColour(record + 42, COLOR_FLAG_RGB, PackRGB(0, 0, 0));
  Colour(import, node, "background-color", record + 36);
  Colour(import, node, "color", record + 42);
}

}  // namespace

std::uint16_t ConvertHtmlFormControl(AlterContext* c, htmlimport_info* import, cleaner_node_info* node,
                                     std::uint16_t /*depth*/) {
  const bool textarea = IsTag(node, "textarea");
  if (!c || !import || !node || (!textarea && !IsTag(node, "input"))) return 0;

  // Opening: the begin record and the control's hotspot.
  SetImportStatus(import, AppendCDBegin(kSigControlHotspot, 0, &c->out));
  std::uint8_t hotspot[kHotspotLength] = {};
  plat::StoreU16(hotspot, kSigControlHotspot);
  plat::StoreU16(hotspot + 2, kHotspotLength);
  plat::StoreU16(hotspot + 4, kControlType);
  plat::StoreU32(hotspot + 6, 8);
  SetImportStatus(import, AppendCDRecord(hotspot, kSigHotspotBegin, kHotspotLength, &c->out));

  // The initial text, translated into the item's character set.
  std::string text;
  if (textarea && node->content) {
    text = TextareaText(import, node);
    import->skip_children = 1;
  } else {
    text = ValueText(node);
  }
  std::array<char, kFormTextLimit + 1> translated{};
  const std::uint32_t length =
      text.empty() ? 0
                   : TranslateToLMBCS(nullptr, text.data(), static_cast<std::int32_t>(text.size()), translated.data(),
                                      static_cast<std::uint32_t>(translated.size()), kUtf8);
  SetImportStatus(import, AppendImportText(translated.data(), length, CurrentTextHeader(c), import));

  std::uint8_t control[kControlLength] = {};
  ControlRecord(import, node, control);
  SetImportStatus(import, AppendCDRecord(control, kSigControl, kControlLength, &c->out));

  std::uint8_t edit[kEditControlLength] = {};
  plat::StoreU16(edit, kSigEditControl);
  plat::StoreU16(edit + 2, kEditControlLength);
  std::uint32_t style = 0;
  if (textarea) {
    style = kStyleMultiLine;
  } else if (const char* type = GetAttributeValue(node, "type"); type && plat::EqualsNoCase(type, "password")) {
    style = kStylePassword;
  }
  plat::StoreU32(edit + 4, style);
  plat::StoreU16(edit + 22, 100);
  SetImportStatus(import, AppendCDRecord(edit, kSigEditControl, kEditControlLength, &c->out));

  return CloseHotspot(c, kHotspotEnd, 1);
}
