// CRC-32 over long runs by folding 64 bytes at a time with carry-less multiplication (see crc32.h).
#include "platform/view/crc32.h"

#include <zlib.h>

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QV_CRC_FOLD 1
#endif

namespace plat::view {

namespace {

std::uint32_t ZlibCrc(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  uLong c = crc;
  while (n > 0) {
    const uInt piece = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
    c = crc32(c, p, piece);
    p += piece;
    n -= piece;
  }
  return static_cast<std::uint32_t>(c);
}

#ifdef QV_CRC_FOLD

[[gnu::target("pclmul,sse4.1")]] inline __m128i Load(const std::uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// acc times the folding constants (low and high halves apart), plus next.
[[gnu::target("pclmul,sse4.1")]] inline __m128i FoldInto(__m128i acc, __m128i next, __m128i k) {
  const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x11), next), lo);
}

// Folds `n` bytes (a multiple of 16, at least 64) into the bit-reflected CRC state `state` (the
// complement of a zlib CRC value) and gives the new state. The constants are powers of x modulo the
// CRC-32 polynomial for folding across 512, 128 and 64 bits, then the polynomial and its Barrett
// quotient for the final reduction to 32 bits.
[[gnu::target("pclmul,sse4.1")]] std::uint32_t Fold(const std::uint8_t* p, std::size_t n, std::uint32_t state) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5k0 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x2 = Load(p + 16), x3 = Load(p + 32), x4 = Load(p + 48);
  p += 64;
  n -= 64;
  while (n >= 64) {
    x1 = FoldInto(x1, Load(p), k1k2);
    x2 = FoldInto(x2, Load(p + 16), k1k2);
    x3 = FoldInto(x3, Load(p + 32), k1k2);
    x4 = FoldInto(x4, Load(p + 48), k1k2);
    p += 64;
    n -= 64;
  }
  // Four lanes into one, then the remaining 16-byte blocks.
  x1 = FoldInto(x1, x2, k3k4);
  x1 = FoldInto(x1, x3, k3k4);
  x1 = FoldInto(x1, x4, k3k4);
  while (n >= 16) {
    x1 = FoldInto(x1, Load(p), k3k4);
    p += 16;
    n -= 16;
  }
  // 128 bits to 64, then 64 to 32 by Barrett reduction.
  const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
  x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask), k5k0, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask), poly, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, mask), poly, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

bool HasFold() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}

#endif

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
#ifdef QV_CRC_FOLD
  if (n >= 64 && HasFold()) {
    const std::size_t folded = n & ~std::size_t{15};
    crc = ~Fold(p, folded, ~crc);
    p += folded;
    n -= folded;
  }
#endif
  return n ? ZlibCrc(crc, p, n) : crc;
}

}  // namespace plat::view
