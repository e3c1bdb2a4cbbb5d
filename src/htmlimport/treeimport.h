// The tree import: converts the document parsed into an import context (attachment pass, head pass,
// main walk) while the records are captured, then numbers the captured records, writes them in order
// through the operation's record writer and releases the tree. And the attachment scan, which runs only
// the attachment pass over a parsed tree and keeps the tree.
#pragma once
#include <cstdint>

struct AlterContext;
struct htmlimport_info;

// 2 when the cleaner counted errors (nothing converted), 1 when it counted warnings only, else the
// context's status; a record the writer refused or failed makes the writer's status the result.
std::uint16_t ImportHtmlTree(const char* name, AlterContext* c, htmlimport_info* import);
std::uint16_t ScanHtmlAttachments(const char* options, AlterContext* c, htmlimport_info* import);
// Sets the unit factors to their defaults (15 twips per pixel, 0.15 inch per em, the inch factors).
void SetImportUnitFactors(htmlimport_info* import);
