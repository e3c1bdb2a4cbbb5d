// The HTML identity record of an element, from the prefix's HTML keys of a property string.
#include "richtext/records/htmlattributes.h"

#include "platform/core/bytes.h"
#include "richtext/records/targetreaders.h"

int ReadHTMLAttributeProperties(LSXLsiSession* session, std::uint16_t signature, const char* prefix,
                                const char* properties, std::vector<std::uint8_t>* record) {
  record->assign(0xFFFE, 0);
  plat::StoreU16(record->data(), signature);
  plat::StoreU16(record->data() + 2, static_cast<std::uint16_t>(kHTMLAttributeHeaderSize));
  const int found = BuildHTMLAttributeRecord(session, *record, prefix, properties);
  const std::uint16_t length = plat::LoadU16(record->data() + 2);
  record->resize(length + (length & 1u));
  plat::StoreU16(record->data(), signature);
  return found;
}
