// The GIF a rich-text bitmap travels as in a MIME message (see mimebitmap.h).
#include "mime/mimebitmap.h"

#include <atomic>

#include "platform/core/log.h"
#include "platform/core/status.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/imagesize.h"

// One bitmap's answer: its header node and a copy of the header's bytes (a node freed and made again for
// another bitmap at the same place does not match), the GIF, and whether its failure was logged.
struct MimeBitmapScope::Kept {
  const cdrecord_info* node = nullptr;
  std::vector<std::uint8_t> header;
  std::vector<std::uint8_t> gif;
  plat::STATUS status = plat::NOERROR;
  bool logged = false;
};

namespace {

thread_local MimeBitmapScope* t_scope = nullptr;
std::atomic<std::uint64_t> g_conversions{0};

std::vector<std::uint8_t> HeaderBytes(const cdrecord_info* node) {
  if (!node->data) return {};
  return std::vector<std::uint8_t>(node->data, node->data + node->record_length);
}

void LogFailure(plat::STATUS status) {
  plat::LogEvent(status, "ZALTO: a bitmap of the body could not be converted to GIF");
}

}  // namespace

MimeBitmapScope::MimeBitmapScope() : outer_(t_scope) { t_scope = this; }
MimeBitmapScope::~MimeBitmapScope() { t_scope = outer_; }

std::uint64_t MimeBitmapConversions() { return g_conversions.load(); }

std::vector<std::uint8_t> MimeBitmapGif(const cdrecord_info* header, bool log_failure) {
  if (!header || (header->previous && header->previous->signature == SIG_CD_STORAGELINK)) return {};
  MimeBitmapScope* scope = t_scope;
  std::vector<std::uint8_t> bytes = HeaderBytes(header);
  if (scope) {
    const auto found = scope->kept_.find(header);
    if (found != scope->kept_.end() && found->second->header == bytes) {
      MimeBitmapScope::Kept& k = *found->second;
      if (k.status != plat::NOERROR && log_failure && !k.logged) {
        LogFailure(k.status);
        k.logged = true;
      }
      return k.gif;
    }
  }
  std::vector<std::uint8_t> gif;
  ++g_conversions;
  const plat::STATUS status = ConvertBitmapToGif(header, &gif);
  const bool failed = status != plat::NOERROR;
  if (failed && log_failure) LogFailure(status);
  if (scope) {
    auto k = std::make_unique<MimeBitmapScope::Kept>();
    k->node = header;
    k->header = std::move(bytes);
    k->gif = gif;
    k->status = status;
    k->logged = failed && log_failure;
    scope->kept_[header] = std::move(k);
  }
  return gif;
}
