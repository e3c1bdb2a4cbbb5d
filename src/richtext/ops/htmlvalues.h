// The HTML attribute values of tables and cells (name, id, class, style, title, other): reading one
// (op 2421) and writing one (op 2422), the attribute record made when the element has none. Cases of
// ActOnRecord (see actonrecord.h).
#pragma once
#include <cstdint>

#include "platform/core/status.h"
#include "richtext/ops/actonrecord.h"

struct cdrecord_info;

plat::STATUS ActGetHTMLValue(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* context, RecordActionOutput* out);
plat::STATUS ActSetHTMLValue(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* context, RecordActionOutput* out);
// Before a table target whose first record is the table head: opens the begin record that the new
// table attribute record stands in (its end record follows the attribute record).
plat::STATUS OpenTableHTMLValue(AlterContext* context);
// After a row or column target whose last cell took no value: that cell's new attribute record.
plat::STATUS CloseTableHTMLValue(AlterContext* context);
// The table attribute record in front of a table head (closed by an end record naming the head), or null.
const cdrecord_info* TableNamesInFront(const cdrecord_info* head);
