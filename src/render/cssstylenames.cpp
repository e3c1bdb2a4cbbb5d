// CSS rules built from the named paragraph styles of the record list being rendered, so that a paragraph
// that uses a named style can be written as the element and class the style's name spells.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/core/status.h"
#include "render/cssrules.h"
#include "render/rendercontext.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/colors.h"

namespace {

// The named-style record: 2-byte header, 32-bit flags, 16-bit paragraph-style id, the name (36 bytes,
// NUL-terminated) and, with flag 0x1, the 4-byte font id.
constexpr std::uint16_t kStyleNameSignature = 166;
constexpr std::size_t kFlagsOffset = 2;
constexpr std::size_t kStyleIdOffset = 6;
constexpr std::size_t kNameOffset = 8;
constexpr std::size_t kNameMax = 36;
constexpr std::size_t kFontIdOffset = 44;
constexpr std::uint32_t kHasFontId = 0x1;

std::uint32_t Read32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The rule of one style-name record, or null when it names nothing usable.
CssRule* RuleFromStyleName(const cdrecord_info& record) {
  const std::size_t length = record.record_length;
  if (!record.data || length <= kNameOffset) return nullptr;
  const std::uint8_t* data = record.data;
  const char* name_start = reinterpret_cast<const char*>(data + kNameOffset);
  const std::string name(name_start, strnlen(name_start, std::min(kNameMax, length - kNameOffset)));
  if (name.empty() || name[0] == '[') return nullptr;

  auto* rule = new (std::nothrow) CssRule;
  if (!rule) return nullptr;
  const std::size_t dot = name.find('.');
  if (dot == 0) {
    rule->AddSelector(nullptr, name.c_str() + 1, 0);
  } else if (dot != std::string::npos) {
    rule->AddSelector(name.substr(0, dot).c_str(), name.c_str() + dot + 1, 0);
  } else {
    rule->AddSelector(name.c_str(), nullptr, 0);
  }
  rule->StyleId = static_cast<std::uint16_t>(data[kStyleIdOffset] | (data[kStyleIdOffset + 1] << 8));
  // A record too short to hold the font id is taken as one without.
  if ((Read32(data + kFlagsOffset) & kHasFontId) && length >= kFontIdOffset + 4) {
    rule->FontId = Read32(data + kFontIdOffset);
    const std::uint8_t color_index = data[kFontIdOffset + 2];
    rule->Color = color_index < kPaletteSize ? ColorPalette[color_index] : 0;
  }
  return rule;
}

}  // namespace

void BuildCssRulesFromStyleNames(RenderContext* context) {
  if (!context) return;
  if (!context->css_rules) {
    context->css_rules = new (std::nothrow) CssRuleList;
    if (!context->css_rules) return;
  }
  // Rules built from the named styles of an earlier rendering with this context would style this one's
  // paragraphs by that rendering's ids: they go first; parsed style-sheet rules stay.
  for (CssRule** link = &context->css_rules->OtherRules; *link;) {
    CssRule* rule = *link;
    if (rule->Selectors && rule->Selectors->Kind == 0) {
      *link = rule->Next;
      rule->Next = nullptr;
      FreeCssRule(rule);
    } else {
      link = &rule->Next;
    }
  }
  context->named_style_rule = nullptr;
  for (const cdrecord_info* record = context->record_; record; record = record->next) {
    if (record->signature != kStyleNameSignature) continue;
    CssRule* rule = RuleFromStyleName(*record);
    if (rule && !context->css_rules->InsertRule(rule)) FreeCssRule(rule);
  }
}

