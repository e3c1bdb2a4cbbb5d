// The rendering census of a collection: for every document, the rich-text features that this system
// renders better than the host's own rendering, added into 25 counters (once per document or per
// occurrence), with a 25-character filter that switches categories off.
#include <cstring>

#include "collection/colli.h"
#include "platform/nsf/note.h"
#include "session/propstr.h"

namespace {
// Sizes the mask, the counters and the pointer list alike; the overload with separate counters has
// exactly this many pointer parameters, so they must change together.
constexpr int kCategories = 25;
}  // namespace

int NuvexCollection::RenderingImproved(const char* filter, std::uint32_t* counters, int count_once,
                                       std::uint32_t* with_features, std::uint32_t* examined) {
  if (!first_entry || !counters) return 0;
  // Positions that the filter does not reach stay 'Y': a filter of two characters decides
  // categories 0 and 1 only. Characters past the 25th are ignored, and the extra byte keeps the
  // mask zero-terminated.
  char mask[kCategories + 1] = {};
  std::memset(mask, 'Y', kCategories);
  if (filter) std::memcpy(mask, filter, ::strnlen(filter, kCategories));
  for (nuvex_collection* e = NextEntry(first_entry, 1, 1); e; e = NextEntry(e, 0, 1)) {
    // A document whose database or note cannot be opened is left out of `examined` too.
    if (!GetAvailableDatabase(e->link.replica, 1) || !CurrentDatabase()) continue;
    plat::nsf::NOTEHANDLE note = 0;
    if (plat::nsf::NoteOpenByUnid(CurrentDatabase(), e->link.note, 0, &note) != plat::NOERROR) continue;
    // The session's census adds each category once per document or by its count.
    std::uint32_t found[kCategories] = {};
    session->RenderingImproved(note, mask, found, count_once);
    plat::nsf::NoteClose(note);
    if (examined) ++*examined;
    bool any = false;
    for (int k = 0; k < kCategories; ++k) {
      // Adds to what the caller's counters already hold, so they must be set before the call.
      counters[k] += found[k];
      any = any || found[k];
    }
    if (any && with_features) ++*with_features;
  }
  // The answer rests on *with_features, which is added to and not reset here, so the caller starts
  // it at 0.
  return with_features && *with_features > 0 ? 1 : 0;
}

std::uint32_t NuvexCollection::RenderingImproved(
    const char* options, std::uint32_t* c0, std::uint32_t* c1, std::uint32_t* c2, std::uint32_t* c3,
    std::uint32_t* c4, std::uint32_t* c5, std::uint32_t* c6, std::uint32_t* c7, std::uint32_t* c8, std::uint32_t* c9,
    std::uint32_t* c10, std::uint32_t* c11, std::uint32_t* c12, std::uint32_t* c13, std::uint32_t* c14,
    std::uint32_t* c15, std::uint32_t* c16, std::uint32_t* c17, std::uint32_t* c18, std::uint32_t* c19,
    std::uint32_t* c20, std::uint32_t* c21, std::uint32_t* c22, std::uint32_t* c23, std::uint32_t* c24) {
  std::uint32_t* const pointers[kCategories] = {c0,  c1,  c2,  c3,  c4,  c5,  c6,  c7,  c8,  c9,  c10, c11, c12,
                                                c13, c14, c15, c16, c17, c18, c19, c20, c21, c22, c23, c24};
  char filter[kCategories + 1] = {};
  std::memset(filter, 'Y', kCategories);
  char value[kPropertyValueCap + 1] = {};
  if (options && GetPropertyValueN(options, "Filter=", value, kPropertyValueCap) && value[0])
    std::memcpy(filter, value, ::strnlen(value, kCategories));
  std::uint32_t counters[kCategories] = {};
  // Counting goes on from the caller's values: a counter at 4 ends at 6 when two documents have
  // that feature, since each document counts once. A null pointer starts at 0 and its sum is
  // dropped.
  for (int k = 0; k < kCategories; ++k) counters[k] = pointers[k] ? *pointers[k] : 0;
  std::uint32_t with_features = 0, examined = 0;
  // When no document has a feature, the caller's counters are left untouched and the answer is 0.
  if (!RenderingImproved(filter, counters, 1, &with_features, &examined)) return with_features;
  for (int k = 0; k < kCategories; ++k)
    if (pointers[k]) *pointers[k] = counters[k];
  return with_features;
}
