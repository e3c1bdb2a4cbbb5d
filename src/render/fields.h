// Fields and keyword fields: a field record group (field, extended field, hint, embedded control and
// their companions, alone or wrapped in BEGIN and END) rendered as read-only form markup filled with
// the render note's values, and a keyword record (choices with their selection) rendered as labelled
// radio buttons or check boxes, or as the options of a combo or list box.
#pragma once
#include <cstdint>

struct RenderContext;
struct cdrecord_info;

// The field group at the record cursor; the cursor moves to the first record after the group (past
// its END for a wrapped group). In rich-text output mode 2 the group's records are copied as they are.
// Returns 0; 257 without a current record. `nested` is not used.
std::uint16_t ProcessXMLField(RenderContext* context, std::uint16_t nested);

// A keyword record (`record`, or the current record when null). `control_type`: 0 a keyword record in
// the text, 1 a combo box, 2 a list box; `list_kind`: 0 as in the text, 1 single-choice list box,
// 2 multiple-choice list box. The cursor is not moved. Returns 0; 257 without a record.
std::uint16_t ProcessXMLKeywordField(RenderContext* context, const cdrecord_info* record, int control_type,
                                     int list_kind);
// The keyword record under the cursor as the record-stream walk meets it; the cursor moves past it.
std::uint16_t ProcessXMLKeywordField(RenderContext* context, std::uint16_t nested);
