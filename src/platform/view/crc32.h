// CRC-32 (the zlib polynomial, same values as zlib's crc32) for the checksums of stored view indexes.
// Long runs are folded with carry-less multiplication where the processor has it, several times faster
// than the table-driven loop; the rest goes through zlib.
#pragma once
#include <cstdint>
#include <span>

namespace plat::view {

// Continues `crc` (0 to start) over `bytes`, as zlib's crc32(crc, bytes, size) does.
std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

}  // namespace plat::view
