// The bridge from op 2436 to the target property writers (see targetpropertytext.h).
#include "richtext/ops/targetpropertytext.h"

#include "richtext/records/cdrecord.h"
#include "richtext/records/targetprops.h"

// Chooses the record-layer writer for the given source and passes its status back. Most writers
// get a view of the node's bytes, limited to its record length; the rule, image map and area
// writers get the node itself. The prefix, first index and "all" count reach the HTML attribute
// writer alone, and the writers that can leave out keys are told to keep them. The image map and
// area writers take no `written` flags. A null node or one without data appends nothing and is no
// error.
plat::STATUS AppendTargetPropertyText(TargetPropertySource source, const cdrecord_info* node, std::span<char> out,
                                      std::uint16_t selector, std::span<std::uint32_t> written, const char* prefix,
                                      std::uint16_t first, std::uint16_t all) {
  if (!node || !node->data) return plat::NOERROR;
  const PropertyRecord record(node->data, node->record_length);
  switch (source) {
    case TargetPropertySource::kTableHead: return WriteTableDisplayProperties(record, out, selector, written, false);
    case TargetPropertySource::kTableBegin: return WriteTableStyleProperties(record, out, selector, written, false);
    case TargetPropertySource::kRowTimer: return WriteRowTimerProperties(record, out, selector, written, false);
    case TargetPropertySource::kHTMLAttributes:
      return WriteHTMLAttributeProperties(record, out, prefix, selector, first, all, written, false);
    case TargetPropertySource::kAltText: return WriteAltTextProperty(record, out, selector, written);
    case TargetPropertySource::kCaption: return WriteCaptionProperty(record, out, selector, written);
    case TargetPropertySource::kHorizontalRule: return WriteHorizontalRuleProperties(node, out, selector, written);
    case TargetPropertySource::kLayerPosition: return WriteLayerProperties(record, out, selector, written);
    case TargetPropertySource::kImageMap: return WriteImageMapProperties(node, out, selector);
    case TargetPropertySource::kArea: return WriteAreaProperties(node, out, selector);
  }
  return plat::NOERROR;
}
