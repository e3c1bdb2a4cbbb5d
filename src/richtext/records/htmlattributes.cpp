// The HTML identity record of an element, from the prefix's HTML keys of a property string.
#include "richtext/records/htmlattributes.h"

#include <algorithm>
#include <cstring>

#include "platform/core/bytes.h"
#include "richtext/records/targetreaders.h"

int ReadHTMLAttributeProperties(LSXLsiSession* session, std::uint16_t signature, const char* prefix,
                                const char* properties, std::vector<std::uint8_t>* record) {
  // Each of the six values is a piece of the property string: room for six of its length (and the pad
  // byte) holds whatever the record could take, without zero-filling the largest record for every call.
  const std::size_t text = properties ? std::strlen(properties) : 0;
  record->assign(std::min<std::size_t>(0xFFFE, kHTMLAttributeHeaderSize + 6 * text + 2), 0);
  plat::StoreU16(record->data(), signature);
  plat::StoreU16(record->data() + 2, static_cast<std::uint16_t>(kHTMLAttributeHeaderSize));
  const int found = BuildHTMLAttributeRecord(session, *record, prefix, properties);
  const std::uint16_t length = plat::LoadU16(record->data() + 2);
  record->resize(length + (length & 1u));
  plat::StoreU16(record->data(), signature);
  return found;
}
