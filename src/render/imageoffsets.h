// The image list of a rendering: one node per picture or page resource that a caller (the MIME writer,
// the EPUB export) names before the rendering: the graphic's record number, its size, the node's name
// ("_a_dblink", "_a_collapse", ...), the URL or content id that stands for it, its kind. The caller fills
// and frees its own nodes. A MIME rendering adds a node of its own for each picture its page names by
// content id, after the caller's; the caller writes those pictures as parts and frees the nodes with
// FreeRenderedImages.
#pragma once
#include <cstdint>
#include <string_view>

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

// Kind of a node the graphics renderer added: a picture of the body that the page names by content id.
inline constexpr std::uint16_t kImageOffsetRendered = 2;

// Adds a node of kind kImageOffsetRendered at the end of the list that starts at `head` (which the caller
// owns): the graphic's record number, the picture's size, the content id as name and "cid:" and the
// content id as URL. A graphic already listed is not added again. False when memory is short.
bool AddRenderedImage(_Image_Offset_Info* head, std::uint32_t record_number, std::uint32_t size,
                      std::string_view content_id);
// The node the renderer added for the graphic with that record number, or null.
const _Image_Offset_Info* FindRenderedImage(const _Image_Offset_Info* head, std::uint32_t record_number);
// Unlinks and frees every node the renderer added; the caller's own nodes stay.
void FreeRenderedImages(_Image_Offset_Info* head);
