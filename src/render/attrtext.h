// Texts put into attribute values by the structure renderers: URLs, names and option texts escaped for
// a double-quoted attribute (a URL keeps its scheme), and stored (LMBCS) texts through the text path and
// then the same escaping, so that every character reaches the page and none ends the value.
#pragma once
#include <string>
#include <string_view>
#include <vector>

struct RenderContext;

// Quotes and angle brackets as entities, '&' as "&amp;" unless it already starts an entity, control
// characters as blanks.
std::string AttributeText(std::string_view text);
// A stored text as an attribute value (see above).
std::string StoredAttributeText(const RenderContext* context, std::string_view lmbcs);
// The extra attributes an author stored, for an XHTML page: the text when it is a list of name="value"
// (or name='value') pairs none of whose names is in `taken` (the attributes the renderer writes itself);
// else the pairs that are, and nothing when the text does not read as such pairs at all.
std::string XmlExtraAttributes(std::string_view text, const std::vector<std::string>& taken);
// The names a block writes itself (id, name, class, title when present, style), to add to `taken`.
struct cdrecord_info;
void AddBlockAttributeNames(const cdrecord_info* block, std::vector<std::string>* taken);
// True when a name from a record can stand as one file name under a directory: not empty, no '/', '\',
// ':' or NUL, not "." or "..".
bool IsPlainFileName(std::string_view name);
