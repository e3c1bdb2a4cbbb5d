// The session's rendering census: the note's rich-text feature counts added to the caller's counters.
#include "richtext/item/census.h"
#include "session/lsxsessi.h"

int LSXLsiSession::RenderingImproved(std::uint32_t note, const char* filter, std::uint32_t* counters, int once) {
  if (!note || !counters) return 0;
  std::uint32_t local[kFeatureCounters] = {};
  CountRichTextFeatures(note, filter, local);
  int changed = 0;
  for (int k = 0; k < kFeatureCounters; ++k) {
    if (local[k] == 0) continue;
    counters[k] += once ? 1 : local[k];
    changed = 1;
  }
  return changed;
}
