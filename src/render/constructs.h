// Shared pieces of the construct renderers (hotspots, sections, fields, embedded controls and views):
// bounded reads of record fields, the markup writers they use, and the closing of an open section's
// content at a hotspot end, which both the record-stream dispatcher and the hotspot renderer perform.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "render/optionbits.h"
#include "render/recordfields.h"
#include "render/rendercontext.h"
#include "render/textpath.h"
#include "richtext/records/cdrecord.h"

namespace construct {

inline constexpr std::uint16_t kSigBar = 0xFFAC;
inline constexpr std::uint16_t kSigField = 0xFF8A;
inline constexpr std::uint16_t kSigKeyword = 0xFF8F;
inline constexpr std::uint16_t kSigFieldExt = 0xFFB0;
inline constexpr std::uint16_t kSigFieldExt2 = 0xFFFE;
inline constexpr std::uint16_t kSigFieldHint = 0xFFE9;
inline constexpr std::uint16_t kSigControl = 0xFFF7;
inline constexpr std::uint16_t kSigAttributes = 0xFF7A;
inline constexpr std::uint16_t kSigSize = 0xFFEA;
inline constexpr std::uint16_t kSigEmbeddedView = 0xFFED;
inline constexpr std::uint16_t kSigBorder = 0xFFFC;
inline constexpr std::uint16_t kSigButton = 0xFFAB;
inline constexpr std::uint16_t kSigColour = 210;
inline constexpr std::uint16_t kSigHighlight = 114;
inline constexpr std::uint16_t kSigSectionStyle = 98;

// The record field readers under their short names.
inline constexpr auto& U16 = RecordU16;
inline constexpr auto& U32 = RecordU32;
inline constexpr auto& U8 = RecordU8;
// The bytes of a record from `offset` on, at most `length` of them, never past the record's end.
inline std::string_view Bytes(const cdrecord_info* r, std::uint32_t offset, std::uint32_t length) {
  if (!r || !r->data || r->record_length <= offset) return {};
  const std::uint32_t room = r->record_length - offset;
  return {reinterpret_cast<const char*>(r->data) + offset, length < room ? length : room};
}
// Stored data that holds a text (a URL, a popup's text, a name) ends at its terminating zero.
inline std::string_view ZeroEnded(std::string_view data) { return data.substr(0, data.find('\0')); }
using ::Construct;
inline bool IsEndOf(const cdrecord_info* r, std::uint16_t s) { return r && r->signature == SIG_CD_END && U16(r, 4) == s; }
inline bool IsBeginOf(const cdrecord_info* r, std::uint16_t s) {
  return r && r->signature == SIG_CD_BEGIN && U16(r, 4) == s;
}
using ::IsText;
inline bool IsHotspotEnd(std::uint16_t s) {
  return s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND || s == SIG_CD_V5HOTSPOTEND;
}
// The text of a text run (from offset 8).
inline std::string_view RunText(const cdrecord_info* r) { return Bytes(r, 8, 0xFFFFFFFFu); }

// Markup (ASCII) at the output cursor; a printf form for short texts.
inline std::uint16_t Put(RenderContext* c, std::string_view markup) { return WriteMarkup(c, markup); }
std::uint16_t PutF(RenderContext* c, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Stored text escaped for element content or an attribute value ('"', '\'', '<', '>', '&' as entities).
inline std::uint16_t PutText(RenderContext* c, std::string_view lmbcs) {
  return WriteStoredText(c, lmbcs, TextMode::kMarkup);
}
// Moves the output cursor to the end of the text at it.
void CursorToEnd(RenderContext* c);
// The empty-element ending of the page: " />" for XHTML, ">" for HTML.
const char* EmptyEnd(const RenderContext* c);
// The text that ends an empty element's tag before its ">": the context's suffix (" /" in XHTML), or none.
inline const char* EmptySuffix(const RenderContext* c) { return c->EmptyTagSuffix ? c->EmptyTagSuffix : ""; }
// The path of the rendered item's database as a URL path below the data directory: '\' as '/', bytes beyond
// ASCII as %XX.
std::string ItemDatabaseUrlPath(const RenderContext* c);
// Twips to whole pixels, cut toward zero.
inline int Pixels(double twips) { return static_cast<int>(twips / 1440.0 * 96.0); }

// The closing of an open section's content at a hotspot end of depth `depth`: the pending "</div>",
// "</p>", "</ol>" and "</ul>" above any pending cell closer are written (unless an attachment hotspot
// was rendered), then "</div></div>" ends the content block and the container, and the slot is
// cleared. Nothing happens when no section bar is held for the depth.
void CloseOpenSection(RenderContext* c, std::uint16_t depth);
// The closer of a scripted section's content block and container, pending from the bar on.
inline constexpr char kSectionCloser[] = "</div></div>";
// What a hotspot end record closes before the walk goes on: pending divisions of the ending depth and
// the section open at it.
void HotspotEndClosings(RenderContext* c);

}  // namespace construct
