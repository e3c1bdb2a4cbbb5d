// A 5 MB picture stored in rich text (graphic, image header, 10,240-byte image segments) rendered as an
// image element whose source is a data URI ("DataImages=Max"), the page streamed through the output
// buffer to a file, beside the floor: the same bytes base64-encoded into a std::string by a plain loop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/render/graphics_records.h"
#include "../tests/support/record_list.h"
#include "render/graphics.h"
#include "render/outputsink.h"
#include "render/rendercontext.h"
#include "session/lsxsessi.h"

namespace {

// Base64 turns this into (5,242,880 + 2) / 3 * 4 = 6,990,508 characters, the least the check pass
// accepts.
constexpr std::size_t kPictureSize = 5 * 1024 * 1024;

const grtest::Bytes& Picture() {
  static const grtest::Bytes picture = [] {
    grtest::Bytes b(kPictureSize);
    // A fixed seed gives the same bytes on every run. Bits 16 to 23 are taken because the low bits
    // of such a generator repeat after short periods.
    std::uint32_t x = 1;
    for (auto& v : b) {
      x = x * 1103515245u + 12345u;
      v = static_cast<std::uint8_t>(x >> 16);
    }
    // Only the first four bytes look like a PNG; the rest is noise, so the picture can be encoded
    // but not decoded.
    std::memcpy(b.data(), "\x89PNG", 4);
    return b;
  }();
  return picture;
}

void BM_InlinePicture(benchmark::State& st) {
  LSXLsiSession session;
  RenderContext* c = NewRenderContext(&session);
  const char* props = "DataImages=Max";
  session.PreprocessXMLProperties(c, 0, 0, "HTML", props, static_cast<std::uint16_t>(std::strlen(props)), 0, nullptr);
  std::vector<grtest::Bytes> records = {grtest::Graphic(), grtest::ImageHeader(3, 100, 100, kPictureSize)};
  for (auto& s : grtest::Segments(Picture())) records.push_back(s);
  records.push_back(grtest::Text("after"));
  qvtest::RecordList list(records);
  std::string buffer(kRenderBufferSize, '\0');
  // Once into a scratch file: the page must hold the whole base64 text.
  {
    // This pass is not timed. The file position after the sink has run gives the page's length.
    std::FILE* check = std::tmpfile();
    c->caller_file = check;
    SetRenderBuffer(c, buffer.data(), kRenderBufferSize);
    c->record_ = list.first();
    const std::uint16_t status = PXMLGr(c, 0, 1);
    RunOutputSink(c, 1);
    const long written = std::ftell(check);
    std::fclose(check);
    // The context must not keep a pointer to the closed file.
    c->caller_file = nullptr;
    if (status || written < static_cast<long>((kPictureSize + 2) / 3 * 4)) {
      st.SkipWithError("the page does not hold the whole picture");
      DeleteRenderContext(&session, c);
      return;
    }
  }
  // Writing to the null device keeps disk speed out of the timing.
  std::FILE* sink = std::fopen("/dev/null", "wb");
  c->caller_file = sink;
  for (auto _ : st) {
    // Buffer and record are set again so that each pass starts from the graphic record.
    SetRenderBuffer(c, buffer.data(), kRenderBufferSize);
    c->record_ = list.first();
    benchmark::DoNotOptimize(PXMLGr(c, 0, 1));
    RunOutputSink(c, 1);
  }
  // Counts picture bytes, not base64 characters, as the floor does, so the two rates compare
  // directly.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(kPictureSize));
  c->caller_file = nullptr;
  std::fclose(sink);
  DeleteRenderContext(&session, c);
}
BENCHMARK(BM_InlinePicture)->Unit(benchmark::kMillisecond);

void BM_InlinePictureFloor(benchmark::State& st) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const grtest::Bytes& p = Picture();
  for (auto _ : st) {
    // The string is created inside the loop, so its one allocation is part of the floor's time.
    std::string out;
    out.reserve((p.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Three bytes become four characters: 0x89, 'P', 'N' form 0x89504E, whose 6-bit groups 34, 21,
    // 1, 14 give "iVBO". The top group needs no mask because v has 24 bits.
    for (; i + 3 <= p.size(); i += 3) {
      const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
      out += kAlphabet[v >> 18];
      out += kAlphabet[(v >> 12) & 63];
      out += kAlphabet[(v >> 6) & 63];
      out += kAlphabet[v & 63];
    }
    // This picture leaves two bytes over, giving three characters and one '='. A single leftover
    // byte would give two characters and "==".
    if (i < p.size()) {
      const std::uint32_t v = (p[i] << 16) | (i + 1 < p.size() ? p[i + 1] << 8 : 0);
      out += kAlphabet[v >> 18];
      out += kAlphabet[(v >> 12) & 63];
      out += i + 1 < p.size() ? kAlphabet[(v >> 6) & 63] : '=';
      out += '=';
    }
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(kPictureSize));
}
BENCHMARK(BM_InlinePictureFloor)->Unit(benchmark::kMillisecond);

}  // namespace
