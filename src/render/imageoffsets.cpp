// The nodes a MIME rendering adds to its caller's image list (see imageoffsets.h).
#include "render/imageoffsets.h"

#include <cstring>
#include <new>
#include <string>

namespace {

// Keeps the renderer's own nodes in an image list whose other nodes belong to the caller, told
// apart by their kind. Adding appends a node with its own copies of both strings, and freeing
// unlinks and deletes just those nodes.
char* Copy(std::string_view text) {
  char* out = new (std::nothrow) char[text.size() + 1];
  if (!out) return nullptr;
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

void Free(_Image_Offset_Info* node) {
  delete[] node->name;
  delete[] node->url;
  delete node;
}

}  // namespace

bool AddRenderedImage(_Image_Offset_Info* head, std::uint32_t record_number, std::uint32_t size,
                      std::string_view content_id) {
  if (!head) return false;
  if (FindRenderedImage(head, record_number)) return true;
  _Image_Offset_Info* last = head;
  while (last->next) last = last->next;
  auto* node = new (std::nothrow) _Image_Offset_Info();
  if (!node) return false;
  node->record_number = record_number;
  node->size = size;
  node->kind = kImageOffsetRendered;
  char* name = Copy(content_id);
  char* url = Copy("cid:" + std::string(content_id));
  node->name = name;
  node->url = url;
  // The node is not linked yet, so a failed copy leaves the list unchanged; deleting the null
  // string does nothing.
  if (!name || !url) {
    Free(node);
    return false;
  }
  last->next = node;
  return true;
}

const _Image_Offset_Info* FindRenderedImage(const _Image_Offset_Info* head, std::uint32_t record_number) {
  for (const _Image_Offset_Info* n = head; n; n = n->next)
    if (n->kind == kImageOffsetRendered && n->record_number == record_number) return n;
  return nullptr;
}

void FreeRenderedImages(_Image_Offset_Info* head) {
  if (!head) return;
  // The head is never examined or freed, whatever its kind.
  _Image_Offset_Info* keep = head;
  while (_Image_Offset_Info* n = keep->next) {
    if (n->kind == kImageOffsetRendered) {
      keep->next = n->next;
      Free(n);
    } else {
      // Advances only past a node that stays; after a removal keep->next is already the next
      // candidate, so adjacent rendered nodes all go.
      keep = n;
    }
  }
}
