// Remote image size: gathers the head of the body and stops the fetch once a header reader answers.
#include "platform/imaging/urlimagesize.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/imaging/imagesize.h"
#include "platform/os/urlfetch.h"

namespace plat::imaging {
namespace {

struct Head {
  std::vector<std::uint8_t> bytes;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool found = false;
};

bool SizeOf(std::span<const std::uint8_t> d, std::uint16_t* w, std::uint16_t* h) {
  if (d.size() >= 3 && d[0] == 'G' && d[1] == 'I' && d[2] == 'F') return GifScreenSize(d, true, w, h);
  if (HasPngSignature(d)) return HasPngHeaderChunk(d) && PngHeaderSize(d, w, h);
  if (d.size() >= 2 && d[0] == 0xFF && d[1] == 0xD8) return JpegFrameSize(d, JpegFrames::All, w, h);
  return false;
}

std::size_t TakeHead(const void* bytes, std::size_t size, std::size_t count, void* context) {
  auto* head = static_cast<Head*>(context);
  const std::size_t n = size * count;
  const std::size_t room = kUrlImageSizeBytes - head->bytes.size();
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  head->bytes.insert(head->bytes.end(), p, p + std::min(n, room));
  head->found = SizeOf(head->bytes, &head->width, &head->height);
  // Taking fewer bytes than offered ends the fetch: once the size is known, or the head is full.
  return head->found || n >= room ? 0 : n;
}

}  // namespace

void GetImageSizeFromURL(std::string_view url, bool web_run, long* width, long* height) {
  Head head;
  os::GetDataFromURL(url, &TakeHead, &head, web_run);
  if (width) *width = head.found ? head.width : 0;
  if (height) *height = head.found ? head.height : 0;
}

}  // namespace plat::imaging
