// Fuzz target: any URL through the router's split and every modifier reader. Slots stay inside the URL
// copy, the option texts inside their areas, and the numbers inside their bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "webfilter/router.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  RouteState state;
  bool nothing_after = false;
  if (!SplitKelvoUrl(url, &state, &nothing_after)) return 0;
  const char* begin = state.url.data();
  const char* end = begin + state.url.size();
  // Slot 0 is the decoded database path, held apart; the others point into the URL copy.
  Check(state.segments[0].data() == state.databasePath.data() && state.replyPathEnd <= state.url.size());
  for (const std::string_view slot : std::span(state.segments).subspan(1)) {
    Check(slot.empty() || (slot.data() >= begin && slot.data() + slot.size() <= end));
  }
  if (state.query) Check(state.query >= begin && state.query <= end);
  ReadRpcModifiers(&state);
  ReadComputeModifiers(&state);
  ReadRenderingModifiers(&state, (size & 1) != 0);
  ReadPagingModifiers(&state, (size & 2) != 0, (size & 4) != 0);
  ReadKeyModifier(&state);
  const std::string format = ReadFormatModifier(state);
  Check(format.size() < 32);
  Check(std::strlen(state.renderOptions) < sizeof state.renderOptions);
  Check(std::strlen(state.itemList) < sizeof state.itemList);
  Check(std::strlen(state.chunkDefinition) <= 63 || std::strcmp(state.chunkDefinition, "Everything") == 0);
  Check(std::strlen(state.matchValue) <= 63);
  Check(std::strlen(state.computeForm) <= 131);
  if (state.pagingOn) Check(state.count == state.pageSize);
  return 0;
}
