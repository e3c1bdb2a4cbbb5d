// MD5 throughput. MD5HexOfBuffer over 256 MB side by side with OpenSSL's one-shot EVP digest of the same
// buffer (the floor); and the digest of a 50 MB image kept in a CD-storage attachment (extraction, stream
// reader, segment data) side by side with the one-shot digest of its concatenated segment bytes in memory.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

#include "scratch_data.h"
#include "platform/core/bytes.h"
#include "platform/nsf/database.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "session/md5.h"

namespace {

// 268,435,456 bytes, which still fits the 32-bit length that MD5HexOfBuffer is given.
constexpr std::size_t kBufferBytes = 256u << 20;
constexpr std::size_t kImageBytes = 50u << 20;
constexpr std::size_t kSegmentData = 10240;  // image data per image segment record

// A fixed seed gives the same bytes in every run. Each draw fills eight bytes, lowest first, and
// the test on i + k cuts the last draw short: for n = 10 the second draw supplies two bytes.
std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint64_t seed) {
  std::vector<std::uint8_t> v(n);
  std::mt19937_64 rng(seed);
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t r = rng();
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) v[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
  }
  return v;
}

// Filled on the first call, which both benchmarks make before their timed loop, so both digest the
// same bytes and neither pays for making them.
const std::vector<std::uint8_t>& Buffer() {
  static const std::vector<std::uint8_t> data = RandomBytes(kBufferBytes, 42);
  return data;
}

void BM_MD5HexOfBuffer_256MB(benchmark::State& state) {
  const auto& in = Buffer();
  char out[kMD5TextSize];
  for (auto _ : state) {
    if (MD5HexOfBuffer(in.data(), static_cast<std::uint32_t>(in.size()), out) != 0) state.SkipWithError("digest");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBufferBytes));
}

void BM_OpenSSL_EVP_Digest_256MB(benchmark::State& state) {
  const auto& in = Buffer();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    // Initializes, updates and finalizes in one call and leaves the raw 16-byte digest, without
    // the hex text that MD5HexOfBuffer also has to produce.
    EVP_Digest(in.data(), in.size(), digest, &length, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBufferBytes));
}

// A note holding a 50 MB image as a CD-storage attachment, and the image's segment data in memory.
struct StoredImage {
  // The image bytes alone, without segment or record heads, for the in-memory side.
  std::vector<std::uint8_t> data;
  plat::nsf::DBHANDLE db = 0;
  plat::nsf::NOTEHANDLE note = 0;

  StoredImage() {
    MakeScratchDataDirectory();
    data = RandomBytes(kImageBytes, 7);
    std::vector<std::uint8_t> stream, segment;
    std::vector<std::uint16_t> lengths;
    // Records the segment's length, moves its bytes to the stream and leaves it empty, which is
    // the sign for the loop below to begin a new one.
    auto close_segment = [&] {
      lengths.push_back(static_cast<std::uint16_t>(segment.size()));
      stream.insert(stream.end(), segment.begin(), segment.end());
      segment.clear();
    };
    for (std::size_t at = 0; at < data.size(); at += kSegmentData) {
      const std::size_t n = std::min(kSegmentData, data.size() - at);
      // Closes the segment before a record that would take it over the limit; 10 is the size of
      // the record head written below. The test for empty keeps a segment of length 0 from being
      // recorded.
      if (!segment.empty() && segment.size() + 10 + n > kCdStorageMaxSegmentLength) close_segment();
      // Each segment opens with these two bytes, and they count towards its length.
      if (segment.empty()) segment = {1, 0};
      plat::ByteWriter w(&segment);
      w.U16(124);
      // This length covers head and data, 10,250 for a full piece, while the two 16-bit fields
      // after it hold the data size alone, 10,240.
      w.U32(static_cast<std::uint32_t>(10 + n));
      w.U16(static_cast<std::uint16_t>(n));
      w.U16(static_cast<std::uint16_t>(n));
      w.Bytes(std::span(data).subspan(at, n));
    }
    // The loop closes a segment only when the next record does not fit, so the last one is still
    // open here and would be lost.
    close_segment();
    std::vector<std::uint8_t> object;
    plat::ByteWriter w(&object);
    // The object is the segment count, then one length per segment, then the segments themselves.
    // The lengths stand in front of the data, so they are collected first.
    w.U16(static_cast<std::uint16_t>(lengths.size()));
    for (std::uint16_t l : lengths) w.U16(l);
    w.Bytes(stream);
    // Each step needs the handle from the one before, and the chain stops at the first failure.
    // The note stays open, since the benchmark reads the attachment through its handle.
    if (plat::nsf::DbCreate("md5.nsf", "md5") != 0 || plat::nsf::DbOpen("md5.nsf", &db) != 0 ||
        plat::nsf::NoteCreate(db, &note) != 0 || plat::nsf::AttachBuffer(note, object, "Graphic", 0) != 0)
      std::abort();
  }
};

StoredImage& Image() {
  static StoredImage image;
  return image;
}

// Extraction and the walk through the segments are repeated and timed in each iteration. The rate
// counts image bytes only, leaving out the heads, so it compares directly with the in-memory
// digest.
void BM_MD5HexOfAttachmentImage_50MB(benchmark::State& state) {
  StoredImage& image = Image();
  char out[kMD5TextSize];
  for (auto _ : state) {
    if (MD5HexOfAttachmentImage(image.note, out, "Graphic") != 0) state.SkipWithError("digest");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}

// Digests the same image bytes from memory; the time the attachment benchmark takes beyond this is
// the cost of getting them out of the note.
void BM_MD5HexOfBuffer_SegmentBytes_50MB(benchmark::State& state) {
  StoredImage& image = Image();
  char out[kMD5TextSize];
  for (auto _ : state) {
    if (MD5HexOfBuffer(image.data.data(), static_cast<std::uint32_t>(image.data.size()), out) != 0)
      state.SkipWithError("digest");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}

}  // namespace

BENCHMARK(BM_MD5HexOfBuffer_256MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSL_EVP_Digest_256MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MD5HexOfAttachmentImage_50MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MD5HexOfBuffer_SegmentBytes_50MB)->Unit(benchmark::kMillisecond);
