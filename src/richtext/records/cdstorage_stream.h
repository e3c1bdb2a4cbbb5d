// The reader of CD-storage streams: the bytes of a database object that keeps the records of a picture
// outside its rich-text item. Layout: a u16 segment count n (1 to 1,000), n u16 segment lengths (each
// counting its type word), then n segments, each a u16 data type word followed by whole CD records in
// stored form, every record of odd length followed by one zero pad byte.
//
// The stream arrives in pieces of any size (an attachment extraction hands it over piece by piece). The
// reader keeps what a piece leaves unfinished (the table, a type word, a record) and completes it from
// the following pieces, however many it spans, so that every record reaches the sink once and whole.
// Two sinks use it: the CD-storage graphic reader (records into the output or into a record list) and
// the digest of the image data that such a stream holds.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/core/status.h"

// Limits of the stream layout.
inline constexpr std::uint16_t kCdStorageMaxSegments = 1000;
inline constexpr std::uint32_t kCdStorageMaxSegmentLength = 63358;  // 65,406 less 2,048
// FILEOBJECT host type of an attachment that holds a CD-storage stream.
inline constexpr std::uint16_t kCdStorageHostType = 0x0800;

// The state of one stream read. Zero-initialised it reads from the start of a stream.
struct cdstream_state {
  std::vector<std::uint8_t> carried;  // the start of a unit (table, type word, record) not yet complete
  std::uint16_t carried_remainder = 0;  // the segment remainder when the bytes were carried
  bool segment_word_pending = false;    // the current segment's type word comes next
  bool table_pending = true;            // the segment count and lengths come first
  std::uint16_t segment_count = 0;
  std::uint16_t segment_remainder = 0;  // bytes of the current segment not yet consumed, type word counted
  std::uint16_t segment_index = 0;      // 0-based index of the current segment
  std::vector<std::uint16_t> segment_table;

  // Back to the start of a stream, buffers released.
  void Reset();
  // True once every segment the table announced was read whole.
  bool Complete() const;
};

// Receives each record: its bytes (header included, pad byte not), signature and length. A non-zero
// status stops the read and is returned.
using CdStreamRecordSink =
    std::function<plat::STATUS(std::span<const std::uint8_t> record, std::uint16_t signature, std::uint32_t length)>;

// Reads the next piece of the stream. 0 when the piece was taken (records may wait for the next piece);
// 257 for a segment count of 0 or above 1,000, a segment length below 2 or above 63,358, or a record that
// is damaged or runs past its segment; 263 for no memory (logged); else the sink's status. Bytes after
// the last segment are ignored.
plat::STATUS ReadCdStorageStream(cdstream_state* state, std::span<const std::uint8_t> piece,
                                 const CdStreamRecordSink& sink);
