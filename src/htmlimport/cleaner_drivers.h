// The four parse drivers of the HTML cleaner (XML from memory; HTML from memory, from a file and from
// the text records of a rich-text item) and the tree probes that they and the converters use. A driver
// sets the cleaner up from the option keywords, decodes the input, has libtidy parse and repair it into
// the import context's tree, checks the tree and runs this system's clean-up passes in a fixed order.
//
// Statuses: 0 parsed; 257 the tree lost its integrity or nests deeper than the cleaner allows; 259 the
// input cannot be read; 263 out of memory (the tree is not kept); 14409 tables nested ten deep (the tree
// stays in the context).
#pragma once
#include <cstdint>

struct AlterContext;
struct htmlimport_info;
struct rtbody_info;
struct cleaner_node_info;
struct MimeImagePart;

std::uint16_t ParseHtmlString(const char* text, std::uint32_t length, const char* options, int check,
                              htmlimport_info* import, AlterContext* context);
std::uint16_t ParseHtmlFile(const char* path, const char* options, htmlimport_info* import);
std::uint16_t ParseHtmlRichTextItem(rtbody_info* body, int unused, const char* options, htmlimport_info* import);
std::uint16_t ParseXmlString(const char* text, std::uint32_t length, const char* options, htmlimport_info* import);

// 1 when an img element of the chain or below has a "src" beginning "http:" or "https:" (any case).
int HasRemoteImages(const cleaner_node_info* first);
// 1 when a table with children lies inside more than `limit` tables (counting from `depth`).
int TableNestingExceeds(const cleaner_node_info* first, std::uint16_t limit, std::uint16_t depth);
// What the drivers ask of a freshly parsed tree, found in one walk: its integrity (CheckNodeIntegrity),
// and for the probe root (the html element's child named body, else the root) HasRemoteImages and
// TableNestingExceeds with `limit` and depth 0. The probes are read only when `sound`.
struct cleaner_tree_probe {
  bool sound = false;
  bool remote_images = false;
  bool tables_too_deep = false;
};
cleaner_tree_probe ProbeParsedTree(const cleaner_node_info* root, std::uint16_t limit);
// The charset of the head's meta element named "content-type" (name=, not http-equiv=) into a buffer of
// 32 bytes: 1 found, 0 not (the buffer then empty).
int FindMetaCharset(const cleaner_node_info* root, char* buffer);
// The first saved-as-file entry whose file name or stored file name equals the name byte for byte.
MimeImagePart* FindRelatedMimePart(MimeImagePart* first, const char* name);

// The MIME charset text ("Charset='...'") that the MIME conversion keeps for the part it converts; read
// by ParseHtmlString when its options name no encoding.
void SetMimeCharsetText(const char* text);
