// The GIF a rich-text bitmap travels as in a MIME message (see mimebitmap.h).
#include "mime/mimebitmap.h"

#include <span>

#include "platform/core/log.h"
#include "platform/core/status.h"
#include "platform/imaging/bitmapgif.h"
#include "richtext/records/cdrecord.h"

namespace {

constexpr std::uint16_t kSigStorageLink = 0xFFC4;
// The conversion's answer to a transparency table it cannot use; the bitmap converts without it.
constexpr plat::STATUS kIgnoredTransparencyStatus = 1173;

}  // namespace

std::vector<std::uint8_t> MimeBitmapGif(const cdrecord_info* header, bool log_failure) {
  namespace imaging = plat::imaging;
  std::vector<std::uint8_t> gif;
  if (!header || (header->previous && header->previous->signature == kSigStorageLink)) return gif;
  imaging::BitmapConversion* conversion = nullptr;
  plat::STATUS status = plat::NOERROR;
  bool segment = false;
  for (const cdrecord_info* r = header; r; r = r->next) {
    const std::uint16_t sig = r->signature;
    const bool member = sig == imaging::kSigBitmapSegment || sig == imaging::kSigColorTable ||
                        sig == imaging::kSigPatternTable || sig == imaging::kSigTransparentTable || r == header;
    if (!member || !r->data) break;
    status = imaging::BitmapConversionAdd(&conversion, sig, std::span<const std::uint8_t>(r->data, r->record_length));
    if (sig == imaging::kSigTransparentTable && status == kIgnoredTransparencyStatus) status = plat::NOERROR;
    if (status != plat::NOERROR) break;
    if (sig == imaging::kSigBitmapSegment) segment = true;
  }
  if (status == plat::NOERROR && segment) {
    status = imaging::BitmapConversionWriteGif(
        conversion,
        [](void* out, const std::uint8_t* bytes, std::uint32_t length) -> plat::STATUS {
          static_cast<std::vector<std::uint8_t>*>(out)->assign(bytes, bytes + length);
          return plat::NOERROR;
        },
        &gif);
  }
  imaging::BitmapConversionFree(conversion);
  if (status != plat::NOERROR) {
    if (log_failure) plat::LogEvent(status, "ZALTO: a bitmap of the body could not be converted to GIF");
    gif.clear();
  }
  return gif;
}
