// The thread map of a page that a collection export renders: after the document's content, a short list
// of links to the neighbouring entries of the rendered document's discussion thread, indented by their
// level, the rendered document marked, optionally headed by a link to the export's table of contents.
#pragma once
#include <cstdint>
#include <string>

struct RenderContext;
struct thread_list_entry;

// The most entries the map lists for a "Threadmap=" value: 100 for "Full" (any case); otherwise the
// value as a number, 15 for 0 or no number, kept within 3 to 30.
int ThreadMapEntryLimit(const char* value);

// True when the page gets a thread map: HTML or XHTML output of a rendering that belongs to a
// collection, with "Threadmap=" given and not "No".
bool ThreadMapWanted(const RenderContext* context);

// The map's markup for the entry list `head`, written for the context's options (prefix, extension,
// table-of-contents link, entity form, the item's default font), with at most `limit` entries. The
// rendered document is the document entry whose universal id equals the first 16 bytes of `document`.
std::string ThreadMapText(const RenderContext* context, const thread_list_entry* head, const std::uint8_t* document,
                          int limit);

// The end of a page with a thread map: closes the content's open elements down to the body's own
// closing tag, saves the table-of-contents icon when the map links it, and writes the map at the output
// cursor (nothing when the page gets none). Returns the output's status.
std::uint16_t WriteThreadMapAtPageEnd(RenderContext* context);
