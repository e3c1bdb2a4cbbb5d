// Inline elements that the main walk handles without a converter of their own: font elements (face,
// size and colour kept on the import's font stack, so that an element's end restores the font before
// it), passthru spans, round-trip tab keyboard runs and abbreviation popups.
#pragma once
#include <cstdint>

struct AlterContext;
struct htmlimport_info;
struct cleaner_node_info;

void ConvertFontStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* node);
void ConvertFontEnd(AlterContext* c, htmlimport_info* import, cleaner_node_info* node);

// A span of class "NotesPassthruHTML" opens (and its end closes) a passthru run; nested ones count once.
void ConvertSpanStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* node);
void ConvertSpanEnd(AlterContext* c, htmlimport_info* import, cleaner_node_info* node);
// Round-trip imports: a run of kbd elements of class "NotesTab" becomes one text of that many tabs; the
// node to go on after (the last of the run), or null when the kbd is not such a tab.
cleaner_node_info* ConvertTabKbd(AlterContext* c, htmlimport_info* import, cleaner_node_info* node);
// abbr and acronym with a title open a popup hotspot holding the title; the end closes it.
void ConvertAbbrStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* node);
void ConvertAbbrEnd(AlterContext* c, htmlimport_info* import, cleaner_node_info* node);
// The body: the rich-text field's class for its rules, and the page colour items.
void ConvertBodyStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* node);
// The body's end: of the target item's attachment list, every attachment the HTML did not refer to is
// either deleted from the note, when "$SVSynchAtt" names it (a synchronisation added it and the user has
// since taken it out of the text), or shown by its icon at the end of the text (and then counts as
// referenced), so that no attachment is lost or left out of reach.
void ConvertBodyEnd(AlterContext* c, htmlimport_info* import);
