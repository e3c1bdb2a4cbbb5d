// The link renderer: a document, view, database or anchor link found in rich text (link records, links
// inside hotspots, resource links to a note) rendered as an anchor with its title and, when asked, the
// link icon and the closing tag.
#pragma once
#include <cstdint>

struct RenderContext;

// Renders the link at the context's current record and moves the record cursor past it. A non-zero
// `draw_icon` writes the icon and "</a>"; `current_note`, when given, is set to 1 when the link became a
// jump inside the current note. Always 0.
std::uint16_t ProcessXMLDoclink(RenderContext* context, std::uint16_t nested, std::uint16_t level, int draw_icon,
                                int* current_note);

// 1 when the note link (40 bytes) points at `note` itself (its own UNID, or one its "$KeepSent" names).
int IsLinkToCurrentNote(std::uint32_t note, const std::uint8_t* link40);
