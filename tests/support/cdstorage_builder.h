// Builders of CD-storage streams for tests: image records (header, segments) and the stream layout
// (segment count, lengths, segments of a type word and padded records).
#pragma once
#include <cstdint>
#include <vector>

#include "platform/core/bytes.h"

namespace qvtest {

using StreamBytes = std::vector<std::uint8_t>;

// A long-form image segment record (signature 124) holding `data`: DataSize at 6, SegSize at 8 (even).
inline StreamBytes ImageSegmentRecord(const StreamBytes& data) {
  StreamBytes r;
  plat::ByteWriter w(&r);
  w.U16(124);
  w.U32(static_cast<std::uint32_t>(10 + data.size()));
  w.U16(static_cast<std::uint16_t>(data.size()));
  w.U16(static_cast<std::uint16_t>(data.size() + (data.size() & 1)));
  w.Bytes(data);
  return r;
}

// A long-form image header record (signature 125, 28 bytes): width and height at 8 and 10, the image
// data size at 12, the segment count at 16.
inline StreamBytes ImageHeaderRecord(std::uint16_t width, std::uint16_t height, std::uint32_t size,
                                     std::uint32_t segments) {
  StreamBytes r;
  plat::ByteWriter w(&r);
  w.U16(125);
  w.U32(28);
  w.U16(1);  // image type
  w.U16(width);
  w.U16(height);
  w.U32(size);
  w.U32(segments);
  w.Zeros(28 - r.size());
  return r;
}

// The stream of `segments`, each a list of records (written with their pad bytes).
inline StreamBytes CdStorageStream(const std::vector<std::vector<StreamBytes>>& segments) {
  StreamBytes body, out;
  std::vector<std::uint16_t> lengths;
  for (const auto& seg : segments) {
    std::size_t start = body.size();
    body.push_back(1);
    body.push_back(0);
    for (const StreamBytes& r : seg) {
      body.insert(body.end(), r.begin(), r.end());
      if (r.size() & 1) body.push_back(0);
    }
    lengths.push_back(static_cast<std::uint16_t>(body.size() - start));
  }
  plat::ByteWriter w(&out);
  w.U16(static_cast<std::uint16_t>(segments.size()));
  for (std::uint16_t l : lengths) w.U16(l);
  w.Bytes(body);
  return out;
}

}  // namespace qvtest
