// Lists of the HTML import: `ul`, `ol` and `li` become list paragraphs. A list start writes a paragraph
// whose definition carries the list's type (bullets, circles, squares, check boxes, numbers, letters,
// roman numerals), spacing and indentation; each further item starts a paragraph, reusing a definition
// that fits; a list end writes the paragraph that follows the list, resuming the enclosing list's type
// when the list was nested. Check-box lists are recognised by class, by the editors' icon names and by
// the renderer's own check-box images.
#pragma once
#include <cstdint>

struct AlterContext;
struct htmlimport_info;
struct cleaner_node_info;

// What a type is resolved for: a list's start, one of its items, or (at a list's end) the enclosing list.
enum class ListTypeAt { kStart, kItem, kEnd };

// The type word ("+BULLET", "+UPPER_ROMAN_LIST", ...) of `node` (the list, the item, or the enclosing
// list) at list depth `depth`; `ended` is the list that ends (kEnd only).
const char* ResolveListType(htmlimport_info* import, cleaner_node_info* node, ListTypeAt at, std::uint16_t depth,
                            const cleaner_node_info* ended = nullptr);

// The number of ancestors of `node` (itself not counted) that are elements named `name1` or `name2`
// (without case), and the nearest of them.
int CountEnclosingElements(const cleaner_node_info* node, const char* name1, const char* name2);
cleaner_node_info* FindAncestorByNames(const cleaner_node_info* node, const char* name1, const char* name2);

void ConvertListStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* list);
void ConvertListItem(AlterContext* c, htmlimport_info* import, cleaner_node_info* item);
void ConvertListEnd(AlterContext* c, htmlimport_info* import, cleaner_node_info* list);
