// The bridge from op 2414 to the table property writers (see tablepropertytext.h).
#include "richtext/ops/tablepropertytext.h"

#include "richtext/records/targetprops.h"

// Hands one record of a table to the record-layer writer that matches the kind of source, and
// returns that writer's status as it is. The item goes to the tab writer alone. The HTML attribute
// writer also gets the prefix "Table", 19 as its first index and kTablePropertyCount as the
// selector for all. An unlisted source appends nothing.
plat::STATUS AppendTablePropertyText(TablePropertySource source, std::span<const std::uint8_t> record,
                                     const NuvexRTItem* item, std::span<char> out, std::uint16_t selector,
                                     std::span<std::uint32_t> written, bool values) {
  switch (source) {
    case TablePropertySource::kHead: return WriteTableDisplayProperties(record, out, selector, written, values);
    case TablePropertySource::kBegin: return WriteTableStyleProperties(record, out, selector, written, values);
    case TablePropertySource::kRowTimer: return WriteRowTimerProperties(record, out, selector, written, values);
    case TablePropertySource::kHTMLAttributes:
      return WriteHTMLAttributeProperties(record, out, "Table", selector, 19, kTablePropertyCount, written, values);
    case TablePropertySource::kTabs: return WriteTabProperties(record, item, out, selector, written, values);
  }
  return plat::NOERROR;
}
