// Link targets: turns a note link (replica id, view UNID, note UNID) into the target part of a rendered
// link: a web path with its Open command, plain identifiers for VarnLinks output and link events, a file
// name for renderings into local files, or a chapter file name on an EPUB page.
#pragma once
#include <cstdint>
#include <string>

struct RenderContext;

// The 40-byte note link as stored: replica id (two u32), view UNID and note UNID (file part, note part;
// two u32 each), little-endian.
struct NoteLinkWords {
  std::uint32_t replica[2];
  std::uint32_t view_file[2];
  std::uint32_t view_note[2];
  std::uint32_t note_file[2];
  std::uint32_t note_note[2];
};
NoteLinkWords ReadNoteLink(const std::uint8_t* link40);

// Appends the target of `link` to `out`. `local`, when given, is set to 1 when the rendering writes into
// a caller's file outside the VarnLinks preset (the target is then a relative file name), else 0.
// `plain` asks for identifiers without web decoration. Returns the length of the last part written.
int FormatLinkTarget(const NoteLinkWords& link, std::string* out, const RenderContext* context, int* local, int plain);

// What stands before a document's UNID in a link to another document of the same collection export,
// so that the link names the file the export writes: nothing when the documents share a subdirectory
// ("UseSubdirectory="), else the output name given as "CollectionPrefix=" and the '_' the export puts
// after it.
std::string CollectionDocumentPrefix(const RenderContext* context);
// True when the collection export writes its documents into a subdirectory named after the output.
bool CollectionUsesSubdirectory(const RenderContext* context);
