// Lists: paragraphs whose definitions carry a list type become nested "<ul"/"<ol" elements with "<li"
// items. Owns the registry of list definitions (filled by the paragraph pre-scan), the open-list stack,
// the list-style declarations of a definition's CSS text, the opening of a list item at a paragraph
// reference and the closing of lists at paragraphs, table cells and table ends.
#pragma once
#include <cstdint>
#include <string>

struct RenderContext;
struct cdrecord_info;

inline constexpr std::uint16_t kListRegistrySlots = 512;
inline constexpr std::uint16_t kMaxListDepth = 49;
// WriteListStyle: the reference has no list definition before it.
inline constexpr std::uint16_t kListStyleNotAList = 1028;

// One open list: the definition it was opened for and the table level it was opened at (lists inside a
// table cell are counted apart from the lists around the table).
struct OpenList {
  const cdrecord_info* definition;
  std::uint16_t table_level;
};

// The list state of one rendering, kept in the render context (plain data, zeroed with the per-render
// part of the context).
struct ListRenderState {
  const cdrecord_info* registry[kListRegistrySlots];
  std::uint16_t registry_count;
  std::uint16_t depth;  // 0 to kMaxListDepth
  OpenList open[kMaxListDepth];
  std::uint32_t image_used;  // a list-style-image was written for an earlier definition
};

// Registry of list definitions. A record already registered, or any record once the 512 slots are
// full, is not entered.
void RememberListDefinition(RenderContext* context, const cdrecord_info* definition);
// The first registered definition with the (mapped) id when it is numbered (flags 0x1000), bulleted
// (0x0400), or of any list kind; null otherwise. A later slot with the same id is never seen.
const cdrecord_info* FindNumberedListDefinition(const RenderContext* context, std::uint16_t id);
const cdrecord_info* FindBulletListDefinition(const RenderContext* context, std::uint16_t id);
const cdrecord_info* FindListDefinition(const RenderContext* context, std::uint16_t id);

// The list-style declarations of a list definition's CSS text ("list-style-type: %s; " and the bullet
// image); sets the image-used flag when an image was written.
std::string ListStyleDeclarations(RenderContext* context, const cdrecord_info* definition);

// The spacing and indent declarations of the list a reference opens, appended at the output cursor
// (the cursor moves). 0 when written (or when the style text already sets both paddings and margins),
// kListStyleNotAList when the reference has no list definition before it.
std::uint16_t WriteListStyle(RenderContext* context, const cdrecord_info* reference, const char* style_text);
// The same declarations as a text (no output written).
std::uint16_t ListStyleText(RenderContext* context, const cdrecord_info* reference, const char* style_text,
                            std::string* out);

// The list side of a paragraph reference whose mapped id is a registered list definition: closes or
// continues the open lists by first-line margin, opens a new list when the paragraph goes deeper, and
// writes the "<li" item. `definition` is the paragraph's definition record, `line_height` the tiny-font
// line height of the paragraph ("" for none). Returns the output's status; *is_list false when the id is
// not a list paragraph (nothing done).
std::uint16_t OpenListItem(RenderContext* context, const cdrecord_info* reference, std::uint16_t mapped_id,
                           const cdrecord_info* definition, const std::string& line_height, bool* is_list);

// The list side of closing the previous paragraph at a reference. Returns true when the reference
// produces nothing more (an empty numbered item is not written: the record cursor was moved to the empty
// text run after it).
bool CloseListsAtParagraph(RenderContext* context, cdrecord_info* reference, std::uint16_t mapped_id,
                           const cdrecord_info* definition);

// A table cell start or a table end: every list still open inside the cell is closed (never across its
// "</td>"), lowering the list depth.
void CloseListsAtCell(RenderContext* context);
