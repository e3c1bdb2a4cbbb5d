// Layers (see layers.h).
#include "render/recordfields.h"
#include "render/layers.h"

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "render/attrtext.h"
#include "render/fontwriter.h"
#include "render/recordstream.h"
#include "render/rendercontext.h"
#include "render/textpath.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/targetprops.h"
#include "session/lsxsessi.h"

namespace {

constexpr std::uint16_t kSigPositioning = 107;
constexpr std::uint16_t kSigBoxSize = 106;
constexpr std::uint16_t kSigBackground = 114;
constexpr std::uint16_t kSigNames = 0xFF7A;

bool IsLayerEnd(const cdrecord_info* r) { return r->signature == SIG_CD_END && RecordU16(r, 4) == SIG_CD_LAYER; }

// The layer's own records after its begin record run up to the first end or paragraph record, and stop
// before any record that is content: a layer may begin with text and no paragraph record, and that text
// belongs to the nested rendering, not to the layer's style.
bool IsLayerHeader(const cdrecord_info* r) {
  switch (r->signature) {
    case kSigPositioning:
    case kSigBoxSize:
    case kSigBackground:
    case kSigNames:
    case SIG_CD_LAYER:
      return true;
    default:
      return false;
  }
}
bool EndsLayerHeader(const cdrecord_info* r) {
  return r->signature == SIG_CD_END || r->signature == SIG_CD_PARAGRAPH || !IsLayerHeader(r);
}

// The CSS text of the 12-byte length value at `at` (zeros past the record's end).
std::string Length(const cdrecord_info* r, std::uint32_t at) {
  std::uint8_t value[12] = {};
  for (std::uint32_t i = 0; i < 12; ++i) value[i] = static_cast<std::uint8_t>(RecordU8(r, at + i));
  char out[128] = {};
  FormatLengthValue(std::span<const std::uint8_t>(value, 12), std::span<char>(out, sizeof out));
  return out;
}

}  // namespace

std::uint16_t PXMLL(RenderContext* c, std::uint16_t, std::uint16_t level) {
  if (!c) return 0;
  if (QuorvelDebugLevel() >= 3) plat::LogEvent(0, "PXMLL - IN");
  cdrecord_info* cur = c->record_;
  if (!cur || !((cur->signature == SIG_CD_BEGIN && RecordU16(cur, 4) == SIG_CD_LAYER) || cur->signature == SIG_CD_LAYER))
    return 0;
  std::uint16_t s = WriteMarkup(c, "<div");
  // The element's attributes; their style joins the layer's own declarations (one style attribute).
  std::string author_style;
  for (cdrecord_info* r = cur->next; r && !EndsLayerHeader(r); r = r->next)
    if (r->signature == kSigNames) {
      std::string extra(ReadHtmlAttributeTexts(r).other);
      if (c->OutputFormat == 4) {
        std::vector<std::string> taken;
        AddBlockAttributeNames(r, &taken);
        extra = XmlExtraAttributes(extra, taken);
      }
      if (!s) s = ProcessXMLAttributes(r, c, &extra, &author_style);
      break;
    }
  std::string style;
  cdrecord_info* stop = cur->next;
  for (; stop && !EndsLayerHeader(stop); stop = stop->next) {
    const cdrecord_info* r = stop;
    if (r->signature == kSigPositioning) {
      static constexpr const char* kSchemes[] = {"static; ", "absolute; ", "relative; ", "fixed; "};
      const std::uint32_t scheme = RecordU8(r, 2);
      style += "position: ";
      style += scheme < 4 ? kSchemes[scheme] : "absolute; ";
      style += "top: " + Length(r, 8) + "; ";
      style += "left: " + Length(r, 20) + "; ";
      char z[48];
      std::snprintf(z, sizeof z, "z-index: %ld; ",
                    static_cast<long>(static_cast<std::int32_t>(r->record_length >= 8 ? plat::LoadU32(r->data + 4) : 0)));
      style += z;
    } else if (r->signature == kSigBoxSize) {
      style += "width: " + Length(r, 2) + "; ";
      style += "height: " + Length(r, 14) + "; ";
    } else if (r->signature == kSigBackground && (RecordU16(r, 2) & 1)) {
      char bg[64];
      std::snprintf(bg, sizeof bg, "background-color: rgb(%u,%u,%u); ", RecordU8(r, 4), RecordU8(r, 5), RecordU8(r, 6));
      style += bg;
    }
  }
  if (!author_style.empty()) {
    style += author_style;
    if (style.back() != ';') style += ';';
  }
  if (!s) s = WriteMarkup(c, std::string(" style=\"") + (c->CurlyOpen ? c->CurlyOpen : "") + AttributeText(style) +
                                 (c->CurlyClose ? c->CurlyClose : "") + "\">");
  // The walk may have reached the layer's own end: nothing is inside.
  c->record_ = stop && stop->signature == SIG_CD_END && !IsLayerEnd(stop) ? stop->next : stop;
  // A layer that holds only paragraph formatting has nothing to render. The test starts at the current
  // record itself, so that content right after the layer's records is never taken for formatting.
  bool empty = true;
  cdrecord_info* end = nullptr;
  for (cdrecord_info* r = c->record_; r; r = r->next) {
    if (IsLayerEnd(r)) {
      end = r;
      break;
    }
    const std::uint16_t sig = r->signature;
    if (sig != SIG_CD_PABREFERENCE && sig != SIG_CD_PABDEFINITION && sig != SIG_CD_IMAGE_RESOURCE_SKIP &&
        sig != SIG_CD_COLOR && sig != SIG_CD_PARAGRAPH)
      empty = false;
  }
  std::uint16_t status = 0;
  if (!c->record_) empty = true;
  if (!empty && !s) {
    // The content runs on a close-tag stack of its own: a paragraph inside the layer then closes only
    // what the layer's content opened, never the paragraph around the layer, whose closing tag would
    // end the layer's box early and leave the content outside it. Whatever the content leaves open
    // (its last paragraph when the end record is missing) is closed inside the layer.
    CloseTagNode* outside = c->close_tags[0];
    c->close_tags[0] = nullptr;
    status = ProcessXMLStream(c, SIG_CD_LAYER, level, kStreamRender);
    std::string inside;
    PopCloseTagsToMark(c, 0, nullptr, &inside);
    c->close_tags[0] = outside;
    if (!end && c->layer_depth) --c->layer_depth;
    s = WriteMarkup(c, inside + "</div>");
  } else {
    if (!s) s = WriteMarkup(c, "</div>");
    c->record_ = end ? end->next : nullptr;
    if (c->layer_depth) --c->layer_depth;
  }
  if (QuorvelDebugLevel() >= 3) plat::LogEvent(0, "PXMLL - OUT");
  return status ? status : s;
}
