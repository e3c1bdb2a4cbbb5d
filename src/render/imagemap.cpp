// Image maps (see imagemap.h): the map element and its areas with shape, coordinates, link, target and
// alternative text; texts from the records escaped for their attributes.
#include "render/imagemap.h"

#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/nsf/database.h"
#include "render/attrtext.h"
#include "render/fontwriter.h"
#include "session/formattext.h"
#include "render/rendercontext.h"
#include "render/textpath.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"

namespace {

// Turns the map records of a graphic into a map element with its areas. ProcessXMLImageMap locates
// the map record, writes the opening tag under the name from ImageMapName, then walks the records
// behind it. An area record starts an area tag, and the records following it supply the attributes
// until the next area or an end. The small readers check the record length first, so a missing or
// short record reads as 0 or as empty text.
constexpr std::uint16_t kSigMap = 0xFFF4;
constexpr std::uint16_t kSigArea = 0xFFF5;
constexpr std::uint16_t kSigNames = 0xFF7A;
constexpr std::uint16_t kSigResource = 0xFFF6;
constexpr std::uint16_t kSigAlt = 0xFFCA;
constexpr std::uint16_t kSigTarget = 0xFFF2;

std::uint32_t U16(const cdrecord_info* r, std::uint32_t at) {
  return r && r->data && r->record_length >= at + 2 ? plat::LoadU16(r->data + at) : 0;
}
std::int32_t I32(const cdrecord_info* r, std::uint32_t at) {
  return r && r->data && r->record_length >= at + 4 ? static_cast<std::int32_t>(plat::LoadU32(r->data + at)) : 0;
}
// The length is cut to what the record holds: 10 bytes asked at offset 34 of a 40-byte record give
// 6. The view points into the record's data and must not outlive it.
std::string_view Text(const cdrecord_info* r, std::uint32_t at, std::uint32_t length) {
  if (!r || !r->data || r->record_length <= at) return {};
  return {reinterpret_cast<const char*>(r->data) + at, std::min(length, r->record_length - at)};
}
bool Ends(const cdrecord_info* r) { return !r || r->signature == SIG_CD_END || r->signature == SIG_CD_PARAGRAPH; }

}  // namespace

// The result is already escaped, so callers put it between quotes as it is.
std::string ImageMapName(const RenderContext* c, const cdrecord_info* map) {
  const std::uint32_t n = U16(map, 8);
  // A stored name that cannot stand as an id (XHTML requires one on the map) becomes the id form that
  // anchors use; the image's usemap names the same value.
  if (n) return AttributeText(AnchorId(Text(map, 34, n)));
  // Without an item or database handle the id stays zero and the name is still formed: record 7
  // then gives "m0000000000000000--7".
  plat::TIMEDATE id{};
  if (c->item && c->item->db_handle) plat::nsf::DbReplicaIdGet(c->item->db_handle, &id);
  const std::string item = c->item && c->item->FieldName ? c->item->FieldName : "";
  return StoredAttributeText(c, FormatText("m%08X%08X-", id.Innards[1], id.Innards[0]) + item +
                                    FormatText("-%ld", static_cast<long>(map ? map->record_number : 0)));
}

std::uint16_t ProcessXMLImageMap(RenderContext* c, const cdrecord_info* record, std::uint16_t, std::uint16_t) {
  if (!c || !record) return 0;
  const cdrecord_info* map = nullptr;
  if (record->signature == SIG_CD_BEGIN) {
    if (U16(record, 4) != kSigMap) return 0;
    // The search stops at the first end record, so a map behind that end is not found.
    for (const cdrecord_info* r = record->next; r && r->signature != SIG_CD_END; r = r->next)
      if (r->signature == kSigMap) {
        map = r;
        break;
      }
    if (!map) return 0;
  } else if (record->signature == kSigMap) {
    map = record;
  } else {
    return 0;
  }
  const std::string name = ImageMapName(c, map);
  std::string out = "<map name=\"" + name + "\" id=\"" + name + "\">";
  // From here s keeps the first failing status: the loops stop and no later piece is written,
  // though the function itself still returns 0.
  std::uint16_t s = WriteMarkup(c, out);
  const char* suffix = c->EmptyTagSuffix ? c->EmptyTagSuffix : "";
  const cdrecord_info* r = map->next;
  while (!s && !Ends(r)) {
    const cdrecord_info* area = nullptr;
    // Noted before the walk moves on, because it decides below whose end record follows the area.
    const bool bracketed = r->signature == SIG_CD_BEGIN;
    if (r->signature == kSigArea) {
      area = r;
    } else if (r->signature == SIG_CD_BEGIN && U16(r, 4) == kSigArea) {
      for (const cdrecord_info* a = r->next; !Ends(a); a = a->next)
        if (a->signature == kSigArea) {
          area = a;
          break;
        }
    }
    if (!area) {
      r = r->next;
      continue;
    }
    out = "<area";
    std::string style = "cursor:pointer;";
    // These four numbers serve the rectangle and the circle only; a polygon keeps its point count
    // at offset 30 instead.
    const std::int32_t left = I32(area, 30), top = I32(area, 34), right = I32(area, 38), bottom = I32(area, 42);
    switch (U16(area, 8)) {
      case 1:
        out += FormatText(" shape=\"rect\" coords=\"%ld,%ld,%ld,%ld\"", static_cast<long>(left), static_cast<long>(top),
                      static_cast<long>(right), static_cast<long>(bottom));
        break;
      case 2: {
        // The circle is stored as its bounding box: left 10, top 20, right 50, bottom 60 give
        // centre 30,40 and radius 20. The 64-bit sum cannot overflow, and the radius comes from
        // the width alone.
        const std::int64_t cx = (static_cast<std::int64_t>(left) + right) / 2;
        const std::int64_t cy = (static_cast<std::int64_t>(top) + bottom) / 2;
        out += FormatText(" shape=\"circle\" coords=\"%ld,%ld,%ld\"", static_cast<long>(static_cast<std::int32_t>(cx)),
                      static_cast<long>(static_cast<std::int32_t>(cy)),
                      static_cast<long>(static_cast<std::int32_t>(right - cx)));
        break;
      }
      case 3: {
        out += " shape=\"poly\" coords=\"";
        // Points take 8 bytes each from offset 32, x before y. The length test drops points the
        // record does not hold: a count of 5 in a 56-byte record writes 3.
        const std::uint32_t count = U16(area, 30);
        for (std::uint32_t i = 0; i < count && area->record_length >= 32 + 8 * (i + 1); ++i)
          out += FormatText("%s%ld,%ld", i ? "," : "", static_cast<long>(I32(area, 32 + 8 * i)),
                        static_cast<long>(I32(area, 36 + 8 * i)));
        out += "\"";
        break;
      }
      case 4: out += " shape=\"default\""; break;
      // An unknown shape writes no shape or coords, but the area still gets its other attributes.
      default: break;
    }
    s = WriteMarkup(c, out);
    // Each attribute once per area, though the area's group may repeat a record.
    bool alt = false, names = false, href = false, target = false;
    const cdrecord_info* a = area->next;
    for (; !s && !Ends(a) && a->signature != kSigArea && !(a->signature == SIG_CD_BEGIN && U16(a, 4) == kSigArea);
         a = a->next) {
      if (a->signature == kSigNames && !names) {
        names = true;
        std::string extra(ReadHtmlAttributeTexts(a).other);
        // XML forbids repeating an attribute in a tag, so the extra text is filtered against the
        // names this function writes itself.
        if (c->OutputFormat == 4) {
          std::vector<std::string> taken = {"shape", "coords", "href", "alt", "target"};
          AddBlockAttributeNames(a, &taken);
          extra = XmlExtraAttributes(extra, taken);
        }
        s = ProcessXMLAttributes(a, c, &extra, &style);
      } else if (a->signature == kSigResource && U16(a, 8) == 1 && !href) {
        href = true;
        // Two variable-length parts precede the link text, with their lengths at 14 and 16:
        // lengths 4 and 6 put the link at offset 36.
        const std::uint32_t at = 26 + U16(a, 14) + U16(a, 16);
        s = WriteMarkup(c, " href=\"" + StoredAttributeText(c, Text(a, at, U16(a, 12))) + "\"");
      } else if (a->signature == kSigAlt && !alt) {
        alt = true;
        s = WriteMarkup(c, " alt=\"" + StoredAttributeText(c, Text(a, 12, U16(a, 4))) + "\"");
      } else if (a->signature == kSigTarget && !target) {
        const std::string_view t = Text(a, 12, U16(a, 4));
        // The flag is set only for an accepted target, so a refused one leaves room for a later
        // record.
        if (IsKnownLinkTarget(c, t.data(), static_cast<std::uint16_t>(t.size()))) {
          target = true;
          s = WriteMarkup(c, " target=\"" + StoredAttributeText(c, t) + "\"");
        }
      }
    }
    // Written after the loop because ProcessXMLAttributes receives the style by address.
    if (!s) s = WriteMarkup(c, " style=\"" + style + "\"");
    // XHTML requires an alternative text on every area.
    if (!s && !alt && c->OutputFormat == 4) s = WriteMarkup(c, " alt=\"\"");
    if (!s) s = WriteMarkup(c, FormatText("%s>", suffix));
    // The inner loop stopped at the next area, an end or null, so the outer walk resumes there
    // without reading the attribute records again.
    r = a;
    // The end record of a bracketed area is the area's own; that of a bare area ends the map.
    if (r && r->signature == SIG_CD_END && bracketed) r = r->next;
  }
  if (!s) s = WriteMarkup(c, "</map>");
  return 0;
}
