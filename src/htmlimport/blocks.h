// Block elements of the main walk (div, p, pre, blockquote, center, h1-h6): whether a block starts a
// paragraph of its own, the paragraph definition it gets (derived from the current one and shared with
// an equal one written before), its page break, round-trip tab stops, border record and font size; the
// paragraph that follows a block at its end; the preformatted state of pre; and the font state of
// headings (their point size, and the fixed-font mode of imports without style rules).
#pragma once
#include <cstdint>
#include <string>

#include "richtext/records/pabdef.h"

struct AlterContext;
struct htmlimport_info;
struct cleaner_node_info;

void ConvertBlockStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* node);
void ConvertBlockEnd(AlterContext* c, htmlimport_info* import, cleaner_node_info* node);
void ConvertHeadingStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* node);
void ConvertHeadingEnd(AlterContext* c, htmlimport_info* import, cleaner_node_info* node);

// Applies a paragraph property text (as BuildParagraphProperties writes) to a definition.
void ApplyParagraphProperties(AlterContext* c, const std::string& text, _CDPABDEFEXT* pab);

// The next paragraph definition id of the import (above every id of the item and of the records written).
std::uint16_t NextImportPabId(AlterContext* c, htmlimport_info* import);

// Inside a table, an extended-form definition's left-margin and first-line offsets of an inch or more
// lose the inch that the table's own margin already gives; true when either changed.
bool ReduceOffsetsInTable(_CDPABDEFEXT* pab);

// The definition of the id: among the records the import has written (the newest first), else in the
// target item's loaded body. False when neither holds one (`out` is then unchanged).
bool FindImportDefinition(AlterContext* c, htmlimport_info* import, std::uint16_t id, _CDPABDEFEXT* out);

// The paragraph id for text that follows a block inside a table: the definition the table's level sits
// in (or its cell-fitted copy made before) becomes the current definition; when its offsets still carry
// the inch the table gives, a copy without it is written under a new id and kept for the level's later
// blocks. The current definition's id.
std::uint16_t TableLevelParagraphId(AlterContext* c, htmlimport_info* import);

// True when the node's attributes are only the three name and value pairs given (without case); the
// default for a node without attributes.
bool HasOnlyPlainAttributes(const cleaner_node_info* node, const char* name1, const char* value1, const char* name2,
                            const char* value2, const char* name3, const char* value3, bool default_value);
// True when every attribute is dir (empty or "ltr") or align (empty or "left").
bool IsPlainBlock(const cleaner_node_info* node);
