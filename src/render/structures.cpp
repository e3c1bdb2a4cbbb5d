// Structure renderers as steps over their constructs: each moves the record cursor past the records of
// its construct and writes nothing, so that a page renders its text around them.
#include "render/structures.h"

#include <cstring>
#include <strings.h>

#include "platform/core/bytes.h"
#include "render/rendercontext.h"
#include "richtext/records/cdrecord.h"

namespace {

constexpr std::uint16_t kSigLayoutEnd = 184;

std::uint16_t EndConstruct(const cdrecord_info* r) {
  return r && r->signature == SIG_CD_END && r->record_length >= 6 && r->data ? plat::LoadU16(r->data + 4) : 0;
}
std::uint16_t BeginConstruct(const cdrecord_info* r) {
  return r && r->signature == SIG_CD_BEGIN && r->record_length >= 6 && r->data ? plat::LoadU16(r->data + 4) : 0;
}
bool WithinRun(const RenderContext* c, const cdrecord_info* r) {
  return r && (!c->run_last || r->record_number <= c->run_last->record_number);
}

void Next(RenderContext* c) {
  if (c->record_) c->record_ = c->record_->next;
}

// Moves the cursor past the first record from the current one on that `is_end` accepts, counting the
// records that `is_begin` accepts as nested openings; the cursor stays at the run's end when none comes.
template <class Begin, class End>
void SkipConstruct(RenderContext* c, Begin is_begin, End is_end) {
  int depth = 0;
  for (cdrecord_info* r = c->record_; WithinRun(c, r); r = r->next) {
    if (is_begin(r)) {
      ++depth;
    } else if (is_end(r) && --depth <= 0) {
      c->record_ = r->next;
      return;
    }
  }
  c->record_ = nullptr;
}

}  // namespace

std::uint16_t PXMLL(RenderContext* c, std::uint16_t, std::uint16_t) {
  // The cursor stands on the layer's BEGIN.
  SkipConstruct(
      c, [](const cdrecord_info* r) { return BeginConstruct(r) == SIG_CD_LAYER; },
      [](const cdrecord_info* r) { return EndConstruct(r) == SIG_CD_LAYER; });
  if (c->layer_depth) --c->layer_depth;
  return 0;
}

std::uint16_t PXMLGr(RenderContext* c, std::uint16_t, std::uint16_t) {
  Next(c);
  return 0;
}

std::uint16_t ProcessXMLLayoutRegion(RenderContext* c, std::uint16_t) {
  SkipConstruct(
      c, [](const cdrecord_info* r) { return r->signature == SIG_CD_LAYOUT; },
      [](const cdrecord_info* r) { return r->signature == kSigLayoutEnd; });
  return 0;
}
