// Property text of a chunk's target element: the writers that turn the CD records of a table, graphic,
// layer, section, horizontal rule, image map or map area into property-string text (Key='Value' pairs
// followed by a blank) for one asked sub-property or for all of them; the CSS text of a CD length value;
// and the choice of quote character for free text.
//
// Each writer appends to the NUL-terminated text held in `out` (the session's scratch text area) and
// writes every key whole or not at all: a key that would not fit with the NUL is refused with
// PC_OUTPUT_LIMIT and nothing more is written. The selector is one sub-property index, or the kind's
// count meaning all of them. `written` holds the kind's flags, so that a key that two records could
// supply is written once, from the first record met.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/core/status.h"

class NuvexRTItem;
struct cdrecord_info;

// Counts of sub-properties by target kind (the "all" selector of each).
inline constexpr std::uint16_t kTablePropertyCount = 29;
inline constexpr std::uint16_t kGraphicPropertyCount = 17;
inline constexpr std::uint16_t kSectionPropertyCount = 17;
inline constexpr std::uint16_t kHRPropertyCount = 12;
inline constexpr std::uint16_t kLayerPropertyCount = 17;
inline constexpr std::uint16_t kImageMapPropertyCount = 1;
inline constexpr std::uint16_t kHotspotPropertyCount = 8;

// The written flags of one query, per target kind; cleared when a query starts.
struct TargetPropertyWritten {
  std::uint32_t table[kTablePropertyCount] = {};
  std::uint32_t graphic[kGraphicPropertyCount] = {};
  std::uint32_t section[kSectionPropertyCount] = {};
  std::uint32_t hr[kHRPropertyCount] = {};
  std::uint32_t layer[kLayerPropertyCount] = {};
  std::uint32_t image_map[kImageMapPropertyCount] = {};
  std::uint32_t hotspot[kHotspotPropertyCount] = {};
};

// Signatures of the records read here.
inline constexpr std::uint16_t SIG_CD_LAYERPOSITION = 107;
inline constexpr std::uint16_t SIG_CD_HORIZONTALRULE = 0xFFC9;
inline constexpr std::uint16_t SIG_CD_IMAGEMAP = 0xFFF4;
inline constexpr std::uint16_t SIG_CD_IMAGEMAPAREA = 0xFFF5;
inline constexpr std::uint16_t SIG_CD_TABLEROWTIMER = 225;
inline constexpr std::uint16_t SIG_CD_TABRECORD = 0xFF5C;
inline constexpr std::uint16_t SIG_CD_ALTTEXT = 0xFFCA;
inline constexpr std::uint16_t SIG_CD_CAPTION = 0xFF76;
inline constexpr std::uint16_t SIG_CD_HTMLATTRIBUTES = 0xFF7A;

using PropertyRecord = std::span<const std::uint8_t>;  // the whole stored record

plat::STATUS WriteLayerProperties(PropertyRecord record, std::span<char> out, std::uint16_t selector,
                                  std::span<std::uint32_t> written);
plat::STATUS WriteHorizontalRuleProperties(const cdrecord_info* node, std::span<char> out, std::uint16_t selector,
                                           std::span<std::uint32_t> written);
plat::STATUS WriteImageMapProperties(const cdrecord_info* node, std::span<char> out, std::uint16_t selector);
plat::STATUS WriteAreaProperties(const cdrecord_info* node, std::span<char> out, std::uint16_t selector);
plat::STATUS WriteTableDisplayProperties(PropertyRecord record, std::span<char> out, std::uint16_t selector,
                                         std::span<std::uint32_t> written, bool value_mode);
plat::STATUS WriteTableStyleProperties(PropertyRecord record, std::span<char> out, std::uint16_t selector,
                                       std::span<std::uint32_t> written, bool value_mode);
plat::STATUS WriteRowTimerProperties(PropertyRecord record, std::span<char> out, std::uint16_t selector,
                                     std::span<std::uint32_t> written, bool value_mode);
plat::STATUS WriteTabProperties(PropertyRecord record, const NuvexRTItem* item, std::span<char> out,
                                std::uint16_t selector, std::span<std::uint32_t> written, bool value_mode);
plat::STATUS WriteAltTextProperty(PropertyRecord record, std::span<char> out, std::uint16_t selector,
                                  std::span<std::uint32_t> written);
plat::STATUS WriteCaptionProperty(PropertyRecord record, std::span<char> out, std::uint16_t selector,
                                  std::span<std::uint32_t> written);
// The caption as graphic sub-property 8 (no caller in the system).
plat::STATUS WriteCaptionPropertyAt8(PropertyRecord record, std::span<char> out, std::uint16_t selector,
                                     std::span<std::uint32_t> written);
// The six HTML attributes (Id, Class, Style, Title, Other, Name) at indexes first to first + 5 of the
// kind whose "all" selector is `all`, keys named with the prefix ("Table", "Graphic", "Layer",
// "Section"). A value holding "'" is quoted with QuoteCharFor.
plat::STATUS WriteHTMLAttributeProperties(PropertyRecord record, std::span<char> out, const char* prefix,
                                          std::uint16_t selector, std::uint16_t first, std::uint16_t all,
                                          std::span<std::uint32_t> written, bool value_mode);

// Appends the CSS text of a 12-byte CD length value ("auto", "0.500000in", "12px", "50%").
plat::STATUS FormatLengthValue(std::span<const std::uint8_t> length_value, std::span<char> out);

// "'" unless the text holds one, else '"', else '|', else '~'.
char QuoteCharFor(const char* text, std::size_t length);
