// The HTML identity record of an element (CDIDNAME layout: lengths of ID, class, style, title, extra and
// name at 4 to 14, ten reserved bytes, the texts from 26) made from a property string's
// "<prefix>HTMLID=" ... "<prefix>HTMLName=" keys, ready to hand to the record writer.
#pragma once
#include <cstdint>
#include <vector>

class LSXLsiSession;

// Fills `record` with the whole record (exact length in its header, a zero pad byte when odd) under
// `signature` (0xFF7A, or 0xFF7B for a table cell). Nonzero when any attribute got a value; the record
// is filled either way.
int ReadHTMLAttributeProperties(LSXLsiSession* session, std::uint16_t signature, const char* prefix,
                                const char* properties, std::vector<std::uint8_t>* record);
