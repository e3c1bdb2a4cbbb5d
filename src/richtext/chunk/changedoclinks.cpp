// NuvexRTChunk::ChangeDoclinks: reads the match and new values of a link retargeting and runs the
// link-changing operation with them for this call only.
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/linkrewrite.h"

// Collects the values in one LinkChangeValues, where index 0 holds the new value and index 1 the
// one to match. The unnamed numeric parameters are ignored. The new anchor comes after the match
// values in the parameter list, and a swapped string argument would still compile.
std::uint16_t NuvexRTChunk::ChangeDoclinks(const char* new_replica, const char* new_view, const char* new_note,
                                           const char* new_comment, std::uint16_t, const char* new_server,
                                           const char* match_replica, const char* match_view, const char* match_note,
                                           const char* match_comment, std::uint16_t, const char* match_server,
                                           const char* new_anchor, std::uint16_t, const char* match_anchor,
                                           std::uint16_t) {
  LinkChangeValues v;
  SetLinkChangeReplica(&v, 0, new_replica);
  SetLinkChangeView(&v, 0, new_view);
  SetLinkChangeNote(&v, 0, new_note);
  SetLinkChangeReplica(&v, 1, match_replica);
  SetLinkChangeView(&v, 1, match_view);
  SetLinkChangeNote(&v, 1, match_note);
  SetLinkChangeText(&v.comment_given[0], &v.comment[0], new_comment);
  SetLinkChangeText(&v.server_given[0], &v.server[0], new_server);
  SetLinkChangeText(&v.anchor_given[0], &v.anchor[0], new_anchor);
  SetLinkChangeText(&v.comment_given[1], &v.comment[1], match_comment);
  SetLinkChangeText(&v.server_given[1], &v.server[1], match_server);
  SetLinkChangeText(&v.anchor_given[1], &v.anchor[1], match_anchor);
  // Cleared first so that the returned status cannot be left over from an earlier call.
  last_notes_status = 0;
  {
    // The operation receives no link values as arguments, so the scope has to be alive around the
    // call; the braces end it before the buffers are cleaned up.
    LinkChangeScope scope(v);
    AlterRichText(2362, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
  // Runs whether or not the operation succeeded, for argument buffers 1 to 12 inclusive.
  if (item) {
    for (std::uint16_t i = 1; i <= 12; ++i) item->CleanupArgBuffer(i);
  }
  return last_notes_status;
}
