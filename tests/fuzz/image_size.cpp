// Fuzz target: the image size readers (GIF, JPEG with both frame sets, PNG, the import filters' reader,
// GetGifSize, GetImageSizeFromRecords over records cut from the input) and the picture writer over the
// input as image bytes: nothing is read outside the data, and the segments written carry the image
// bytes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/imaging/imagesize.h"
#include "platform/os/filter.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/imagerecords.h"
#include "richtext/records/imagesize.h"
#include "richtext/records/writer.h"

namespace {

namespace imaging = plat::imaging;

struct Segments {
  std::vector<std::uint8_t> data;
  static plat::STATUS Take(void* target, const std::uint8_t* record, std::uint16_t signature, std::uint16_t length) {
    if (signature != 124) return plat::NOERROR;
    const std::uint16_t n = plat::LoadU16(record + 6);
    if (std::size_t{n} + 10 > length) std::abort();
    auto* self = static_cast<Segments*>(target);
    self->data.insert(self->data.end(), record + 10, record + 10 + n);
    return plat::NOERROR;
  }
};

// Cuts the input into long-form records: a selector byte picks the signature, a byte the body length.
void SizeFromRecords(std::span<const std::uint8_t> in) {
  static constexpr std::uint16_t kSignatures[] = {153, 149, 125, 124, 82, 129, 150};
  std::vector<std::unique_ptr<cdrecord_info>> nodes;
  std::size_t at = 0;
  while (at + 2 <= in.size() && nodes.size() < 64) {
    const std::uint16_t sig = kSignatures[in[at] % std::size(kSignatures)];
    const std::size_t body = std::min<std::size_t>(in[at + 1], in.size() - at - 2);
    auto node = std::make_unique<cdrecord_info>();
    node->signature = sig;
    node->record_length = static_cast<std::uint32_t>(body + 6);
    node->data = NewRecordData(node->record_length);
    plat::StoreU16(node->data, sig);
    plat::StoreU32(node->data + 2, node->record_length);
    if (body) std::memcpy(node->data + 6, in.data() + at + 2, body);
    if (!nodes.empty()) {
      nodes.back()->next = node.get();
      node->previous = nodes.back().get();
    }
    nodes.push_back(std::move(node));
    at += 2 + body;
  }
  std::uint16_t w = 0, h = 0;
  if (!nodes.empty()) GetImageSizeFromRecords(nodes.front().get(), &w, &h);
  std::vector<std::uint8_t> buffer(in.size() + 1);
  if (!nodes.empty()) CopyImageToBuffer(nodes.front().get(), buffer.data(), static_cast<std::uint32_t>(in.size()));
  for (auto& n : nodes) FreeRecordData(n->data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  std::uint16_t w = 0, h = 0;
  imaging::GifScreenSize(in, true, &w, &h);
  imaging::JpegFrameSize(in, imaging::JpegFrames::All, &w, &h);
  imaging::JpegFrameSize(in, imaging::JpegFrames::Baseline, &w, &h);
  imaging::PngHeaderSize(in, &w, &h);
  imaging::HasPngHeaderChunk(in);
  plat::os::ImagePixelSize(in, &w, &h);
  GetGifSize(data, static_cast<std::uint32_t>(size), &w, &h);
  SizeFromRecords(in);

  if (size >= 1 && size <= 100000) {
    auto out = std::make_unique<cdoutput_info>();
    Segments segments;
    out->capture_target = &segments;
    out->capture_record = &Segments::Take;
    const std::span<const std::uint8_t> image = in.subspan(1);
    const plat::STATUS status = AppendImageFromBuffer(image.data(), static_cast<std::uint32_t>(image.size()),
                                                      static_cast<std::uint16_t>(data[0] % 4), out.get(), 0, 0, "alt",
                                                      "middle", "5px", "x", "2", data[0] & 4);
    if (status == plat::NOERROR && segments.data != std::vector<std::uint8_t>(image.begin(), image.end())) std::abort();
  }
  return 0;
}
