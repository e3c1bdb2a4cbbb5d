// Graphic verification against the floor: a verify pass (operation 2823 at verbosity 1) over a body of
// 1,000 sound pictures (paragraph, text, graphic, GIF image header, three image segments), side by side
// with a plain walk of the same record list that finds the same graphics.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/core/bytes.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "../tests/support/graphic_action_walk.h"
#include "session/lsxsessi.h"
#include "../tests/support/record_list.h"

namespace {

constexpr int kPictures = 1000;
using Bytes = std::vector<std::uint8_t>;

// Makes a zero-filled record with its signature at offset 0 and its whole length at offset 2. The
// length includes these six bytes, so it must be at least 6, and fields start at offset 6.
Bytes Long(std::uint16_t signature, std::uint32_t length) {
  Bytes r(length, 0);
  plat::StoreU16(r.data(), signature);
  plat::StoreU32(r.data() + 2, length);
  return r;
}

// The body's records: 1,000 pictures.
std::vector<Bytes> Body() {
  Bytes graphic = Long(153, 28);
  plat::StoreU16(graphic.data() + 6, 64);
  plat::StoreU16(graphic.data() + 8, 48);
  Bytes header = Long(125, 28);
  plat::StoreU16(header.data() + 6, 1);
  // The same 64 by 48 as in the graphic record.
  plat::StoreU16(header.data() + 8, 64);
  plat::StoreU16(header.data() + 10, 48);
  // The total of the image data, 600 bytes, which must agree with the three segments of 200 bytes
  // counted in the next field.
  plat::StoreU32(header.data() + 12, 3 * 200);
  plat::StoreU32(header.data() + 16, 3);
  // Ten bytes of header and 200 of data make 210.
  Bytes segment = Long(124, 210);
  plat::StoreU16(segment.data() + 6, 200);
  plat::StoreU16(segment.data() + 8, 200);
  Bytes first = segment;
  // Only the first segment opens with the GIF signature, placed where its data begins; the
  // remaining data bytes stay zero.
  std::memcpy(first.data() + 10, "GIF89a", 6);
  // The 12 is the record's full length: eight bytes before the text and four of text.
  const Bytes text = {0x85, 0xFF, 12, 0, 1, 0, 0, 10, 'p', 'i', 'c', '.'};
  const Bytes paragraph = {0x81, 0x02};
  std::vector<Bytes> body;
  for (int i = 0; i < kPictures; ++i) {
    // The order matters: the image header follows its graphic, and the segments follow the header.
    // Seven records a picture make 7,000 in all.
    for (const Bytes* r : std::initializer_list<const Bytes*>{&paragraph, &text, &graphic, &header, &first, &segment,
                                                              &segment}) {
      body.push_back(*r);
    }
  }
  return body;
}

void BM_VerifyGraphics1000(benchmark::State& st) {
  qvtest::RecordList body(Body());
  LSXLsiSession session;
  // The item is deleted with the session, so it is not freed here.
  auto* item = new NuvexRTItem(&session);
  auto* chunk = new NuvexRTChunk(&session, item);
  auto ctx = std::make_unique<AlterContext>();
  ctx->session = &session;
  ctx->chunk = chunk;
  ctx->item = item;
  for (auto _ : st) {
    benchmark::DoNotOptimize(qvtest::VerifyGraphicsWalk(ctx.get(), body.first(), 1));
  }
  // Counts pictures, not records, as the plain walk does, so the two rates compare directly.
  st.SetItemsProcessed(st.iterations() * kPictures);
}
BENCHMARK(BM_VerifyGraphics1000)->Unit(benchmark::kMicrosecond);

void BM_PlainWalk1000(benchmark::State& st) {
  qvtest::RecordList body(Body());
  for (auto _ : st) {
    std::uint32_t graphics = 0;
    // The comparison adds 1 for a graphic and 0 for any other record, giving 1,000 for each pass.
    for (const cdrecord_info* r = body.first(); r; r = r->next) graphics += r->signature == 153;
    benchmark::DoNotOptimize(graphics);
  }
  st.SetItemsProcessed(st.iterations() * kPictures);
}
BENCHMARK(BM_PlainWalk1000)->Unit(benchmark::kMicrosecond);

}  // namespace
