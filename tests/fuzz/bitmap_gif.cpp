// Fuzz target: the bitmap-to-GIF conversion over records cut from the input (a selector byte picks the
// signature of the bitmap group, two bytes the body length). Damaged records, runs past a line and
// wrong counts end in a status; whatever converts is a GIF of the header's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/imaging/bitmapgif.h"
#include "platform/imaging/imagesize.h"

namespace imaging = plat::imaging;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint16_t kSignatures[] = {imaging::kSigBitmapHeader, imaging::kSigBitmapSegment,
                                                  imaging::kSigColorTable, imaging::kSigPatternTable,
                                                  imaging::kSigTransparentTable};
  imaging::BitmapConversion* context = nullptr;
  std::uint16_t width = 0, height = 0;
  plat::STATUS status = plat::NOERROR;
  std::size_t at = 0;
  while (status == plat::NOERROR && at + 3 <= size) {
    const std::uint16_t sig = kSignatures[data[at] % std::size(kSignatures)];
    const std::size_t body = std::min<std::size_t>(plat::LoadU16(data + at + 1), size - at - 3);
    std::vector<std::uint8_t> record(6 + body);
    plat::StoreU16(record.data(), sig);
    plat::StoreU32(record.data() + 2, static_cast<std::uint32_t>(record.size()));
    if (body) std::memcpy(record.data() + 6, data + at + 3, body);
    if (sig == imaging::kSigBitmapHeader && record.size() >= 26 && context == nullptr) {
      width = plat::LoadU16(record.data() + 22);
      height = plat::LoadU16(record.data() + 24);
    }
    status = imaging::BitmapConversionAdd(&context, sig, record);
    at += 3 + body;
  }
  if (status == plat::NOERROR && context != nullptr) {
    std::vector<std::uint8_t> gif;
    status = imaging::BitmapConversionWriteGif(
        context,
        [](void* sink, const std::uint8_t* bytes, std::uint32_t length) -> plat::STATUS {
          static_cast<std::vector<std::uint8_t>*>(sink)->assign(bytes, bytes + length);
          return plat::NOERROR;
        },
        &gif);
    std::uint16_t w = 0, h = 0;
    if (status == plat::NOERROR && (!imaging::GifScreenSize(gif, true, &w, &h) || w != width || h != height)) std::abort();
  }
  imaging::BitmapConversionFree(context);
  return 0;
}
