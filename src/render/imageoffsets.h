// The image list of a rendering: one node per picture or page resource that a caller (the MIME writer,
// the EPUB export) names before the rendering: the graphic's record number, its size, the node's name
// ("_a_dblink", "_a_collapse", ...), the URL or content id that stands for it, its kind. The caller fills
// and frees the list; the renderer only reads it.
#pragma once
#include <cstdint>

struct _Image_Offset_Info {
  std::uint32_t record_number = 0;
  std::uint32_t size = 0;
  const char* name = nullptr;
  const char* url = nullptr;
  std::uint16_t kind = 0;
  _Image_Offset_Info* next = nullptr;
};

// The first node of the list with that name (exact), or null.
inline const _Image_Offset_Info* FindImageOffset(const _Image_Offset_Info* list, const char* name) {
  for (const _Image_Offset_Info* n = list; n && name; n = n->next) {
    if (!n->name) continue;
    const char* a = n->name;
    const char* b = name;
    while (*a && *a == *b) ++a, ++b;
    if (*a == *b) return n;
  }
  return nullptr;
}
