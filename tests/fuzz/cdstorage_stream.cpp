// Fuzz target: the CD-storage stream reader over random object bytes handed over in random piece sizes,
// and the attachment-image digest that reads the same streams. The first input byte seeds the piece
// sizes. However the stream is cut, the reader must hand the sink the same records (checked against a
// read in one piece) and never read outside what it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <vector>

#include "richtext/records/cdstorage_stream.h"
#include "session/md5.h"

namespace {

struct Seen {
  std::vector<std::vector<std::uint8_t>> records;
  plat::STATUS status = 0;
};

Seen Read(std::span<const std::uint8_t> stream, unsigned seed, bool whole) {
  Seen seen;
  cdstream_state state;
  auto sink = [&](std::span<const std::uint8_t> record, std::uint16_t, std::uint32_t length) -> plat::STATUS {
    if (record.size() != length) std::abort();
    seen.records.emplace_back(record.begin(), record.end());
    return plat::NOERROR;
  };
  std::minstd_rand rng(seed);
  for (std::size_t at = 0; at < stream.size() && seen.status == 0;) {
    const std::size_t n = whole ? stream.size() : 1 + rng() % (seed & 1 ? 5 : 300);
    const std::size_t take = n < stream.size() - at ? n : stream.size() - at;
    // Each piece in its own heap block, so that a read past it shows under the sanitizer.
    std::vector<std::uint8_t> piece(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                    stream.begin() + static_cast<std::ptrdiff_t>(at + take));
    seen.status = ReadCdStorageStream(&state, piece, sink);
    at += take;
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned seed = data[0];
  std::span<const std::uint8_t> stream(data + 1, size - 1);
  const Seen whole = Read(stream, seed, true);
  const Seen pieces = Read(stream, seed, false);
  if (whole.status == 0 && pieces.status == 0 && whole.records != pieces.records) std::abort();
  // The digest reads the same stream; it must finish or refuse, never overrun.
  md5context_info ctx;
  if (MD5Init(&ctx) != 0) return 0;
  std::minstd_rand rng(seed);
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t take = std::min<std::size_t>(1 + rng() % 64, stream.size() - at);
    std::vector<std::uint8_t> piece(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                    stream.begin() + static_cast<std::ptrdiff_t>(at + take));
    if (MD5AttachmentImageCallback(piece, &ctx) != 0) break;
    at += take;
  }
  char out[kMD5TextSize];
  MD5Final(&ctx, out);
  return 0;
}
