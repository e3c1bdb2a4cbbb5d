// Link matching over the whole item: NuvexRTItem::LinkMatching runs the link matching engine on the
// item's default chunk (see richtext/chunk/linkmatch.h for what differs from the chunk's engine).
#include "richtext/chunk/linkmatch.h"
#include "richtext/item/rtitem.h"

std::uint16_t NuvexRTItem::LinkMatching(const char* server, const char* database, const char* view,
                                        const char* key_field, const char* target, const char* options) {
  return LinkMatching(server, database, view, key_field, target, options, 2386);
}

std::uint16_t NuvexRTItem::LinkMatching(const char* server, const char* database, const char* view,
                                        const char* key_field, const char* target, const char* options,
                                        std::uint16_t mode) {
  return RunItemLinkMatching(this, server, database, view, key_field, target, options, mode);
}
