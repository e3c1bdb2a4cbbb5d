// Structure renderers as steps over their constructs: each moves the record cursor past the records of
// its construct and writes nothing, so that a page renders its text around them.
#include "render/structures.h"

#include <cstring>
#include <strings.h>

#include "platform/core/bytes.h"
#include "render/rendercontext.h"
#include "richtext/records/cdrecord.h"

namespace {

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

bool IsHotspotBegin(std::uint16_t s) {
  return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_V5HOTSPOTBEGIN;
}
bool IsHotspotEnd(std::uint16_t s) {
  return s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND || s == SIG_CD_V5HOTSPOTEND;
}

}  // namespace

std::uint16_t PXMLH(RenderContext* c, std::uint16_t, std::uint16_t) {
  SkipConstruct(
      c, [](const cdrecord_info* r) { return IsHotspotBegin(r->signature); },
      [](const cdrecord_info* r) { return IsHotspotEnd(r->signature); });
  return 0;
}

std::uint16_t ProcessXMLSection(RenderContext* c, std::uint16_t, std::uint16_t) {
  Next(c);
  return 0;
}

std::uint16_t ProcessXMLField(RenderContext* c, std::uint16_t) {
  // A field bracketed by BEGIN and END is passed over whole.
  if (const std::uint16_t s = BeginConstruct(c->record_)) {
    SkipConstruct(
        c, [s](const cdrecord_info* r) { return BeginConstruct(r) == s; },
        [s](const cdrecord_info* r) { return EndConstruct(r) == s; });
    return 0;
  }
  Next(c);
  return 0;
}

std::uint16_t ProcessXMLKeywordField(RenderContext* c, std::uint16_t) {
  Next(c);
  return 0;
}

