// Base64 throughput over 64 MB, ours side by side with OpenSSL's EVP_EncodeBlock/EVP_DecodeBlock on
// the same bytes. Encoding: ours in line mode 0 with breaks (76 characters and CR LF per line), which
// writes more than OpenSSL's unbroken text, and ours with breaks off (the same text as OpenSSL's).
// Decoding: the unbroken text by both, and ours also over the CR LF text (OpenSSL's block decoder
// takes no line ends).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "session/base64.h"

namespace {

constexpr std::size_t kBytes = 64u << 20;

const std::vector<std::uint8_t>& Input() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> v(kBytes);
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i < v.size(); i += 8) {
      const std::uint64_t r = rng();
      for (int k = 0; k < 8; ++k) v[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
    return v;
  }();
  return data;
}

const std::string& Encoded(bool breaks) {
  static std::string text[2];
  std::string& t = text[breaks ? 1 : 0];
  if (t.empty()) {
    t.resize(Base64EncodedLength(kBytes, 0, breaks ? 1 : 0) + 1);
    std::uint32_t count = 0;
    EncodeBufferBase64(nullptr, std::span<char>(t.data(), t.size()), Input(), nullptr, 0, breaks ? 1 : 0, &count);
    t.resize(count);
  }
  return t;
}

void EncodeOurs(benchmark::State& state, std::uint32_t breaks) {
  const auto& in = Input();
  std::vector<char> out(Base64EncodedLength(kBytes, 0, breaks) + 1);
  for (auto _ : state) {
    std::uint32_t count = 0;
    EncodeBufferBase64(nullptr, out, in, nullptr, 0, breaks, &count);
    benchmark::DoNotOptimize(count);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void BM_EncodeBufferBase64_Mode0Breaks(benchmark::State& state) { EncodeOurs(state, 1); }
void BM_EncodeBufferBase64_NoBreaks(benchmark::State& state) { EncodeOurs(state, 0); }

void BM_OpenSSL_EVP_EncodeBlock(benchmark::State& state) {
  const auto& in = Input();
  std::vector<unsigned char> out(Base64EncodedLength(kBytes, 0, 0) + 1);
  for (auto _ : state) {
    const int n = EVP_EncodeBlock(out.data(), in.data(), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void DecodeOurs(benchmark::State& state, bool breaks) {
  const std::string& text = Encoded(breaks);
  std::vector<std::uint8_t> out(kBytes + 3);
  for (auto _ : state) {
    const std::uint32_t n = DecodeBase64(text, out);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void BM_DecodeBase64_Unbroken(benchmark::State& state) { DecodeOurs(state, false); }
void BM_DecodeBase64_Mode0Lines(benchmark::State& state) { DecodeOurs(state, true); }

void BM_OpenSSL_EVP_DecodeBlock(benchmark::State& state) {
  const std::string& text = Encoded(false);
  std::vector<unsigned char> out(kBytes + 3);
  for (auto _ : state) {
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

}  // namespace

BENCHMARK(BM_EncodeBufferBase64_Mode0Breaks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeBufferBase64_NoBreaks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSL_EVP_EncodeBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBase64_Unbroken)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBase64_Mode0Lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSL_EVP_DecodeBlock)->Unit(benchmark::kMillisecond);
