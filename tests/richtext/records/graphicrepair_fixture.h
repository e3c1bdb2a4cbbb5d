// Fixture of the graphic repair tests: builders of graphic records, a record list made from them, a
// session with an item, a chunk whose first event return string takes the message list, and the
// writer's output for repair mode.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/host.h"
#include "platform/core/log.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/cdrecord.h"
#include "support/graphic_action_walk.h"
#include "richtext/records/graphicrepair.h"
#include "richtext/records/writeback.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"
#include "support/record_list.h"

namespace grfix {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Long(std::uint16_t signature, std::uint32_t length) {
  Bytes r(length, 0);
  plat::StoreU16(r.data(), signature);
  plat::StoreU32(r.data() + 2, length);
  return r;
}
inline Bytes Graphic(std::uint16_t width = 0, std::uint16_t height = 0) {
  Bytes r = Long(153, 28);
  plat::StoreU16(r.data() + 6, width);
  plat::StoreU16(r.data() + 8, height);
  r[24] = 2;
  return r;
}
inline Bytes ImageHeader(std::uint16_t type, std::uint16_t width, std::uint16_t height, std::uint32_t size,
                         std::uint32_t segments) {
  Bytes r = Long(125, 28);
  plat::StoreU16(r.data() + 6, type);
  plat::StoreU16(r.data() + 8, width);
  plat::StoreU16(r.data() + 10, height);
  plat::StoreU32(r.data() + 12, size);
  plat::StoreU32(r.data() + 16, segments);
  return r;
}
inline Bytes PngHeader(std::uint32_t size, std::uint32_t segments) {
  Bytes r(20, 0);
  r[0] = 82;
  r[1] = 20;
  plat::StoreU16(r.data() + 2, 4);
  plat::StoreU32(r.data() + 4, size);
  plat::StoreU32(r.data() + 8, segments);
  return r;
}
// An image segment holding `data`; the size words and record length can be overridden to break it.
inline Bytes Segment(const Bytes& data, int data_size = -1, int seg_size = -1, int length = -1) {
  const std::size_t padded = data.size() + (data.size() & 1);
  Bytes r = Long(124, static_cast<std::uint32_t>(length >= 0 ? length : 10 + padded));
  plat::StoreU16(r.data() + 6, static_cast<std::uint16_t>(data_size >= 0 ? data_size : data.size()));
  plat::StoreU16(r.data() + 8, static_cast<std::uint16_t>(seg_size >= 0 ? seg_size : padded));
  std::memcpy(r.data() + 10, data.data(), std::min(data.size(), r.size() - 10));
  return r;
}
// Image data of `size` bytes beginning with `head`.
inline Bytes Data(const std::string& head, std::size_t size) {
  Bytes d(size, 0x33);
  std::memcpy(d.data(), head.data(), std::min(head.size(), size));
  return d;
}
// GIF data whose logical screen is width x height.
inline Bytes GifData(std::uint16_t width, std::uint16_t height, std::size_t size) {
  Bytes d = Data("GIF89a", size);
  plat::StoreU16(d.data() + 6, width);
  plat::StoreU16(d.data() + 8, height);
  return d;
}
inline Bytes BitmapHeader(std::uint16_t segments, std::uint16_t width = 64, std::uint16_t height = 32) {
  Bytes r = Long(149, 38);
  plat::StoreU16(r.data() + 22, width);
  plat::StoreU16(r.data() + 24, height);
  plat::StoreU16(r.data() + 32, segments);
  return r;
}
inline Bytes BitmapSegment(std::uint16_t data_size = 8) {
  Bytes r = Long(150, 18u + data_size);
  plat::StoreU16(r.data() + 16, data_size);
  return r;
}
inline Bytes MetaHeader(std::uint16_t segments, std::uint32_t size) {
  Bytes r = Long(159, 24);
  plat::StoreU32(r.data() + 16, size);
  plat::StoreU16(r.data() + 20, segments);
  return r;
}
// A metafile segment of 20 data bytes; the first of a metafile carries a valid metafile header.
inline Bytes MetaSegment(bool with_header, std::uint16_t type = 1) {
  Bytes r = Long(155, 30);
  plat::StoreU16(r.data() + 6, 20);
  plat::StoreU16(r.data() + 8, 20);
  if (with_header) {
    plat::StoreU16(r.data() + 10, type);
    plat::StoreU16(r.data() + 12, 9);
    plat::StoreU16(r.data() + 14, 0x0300);
  }
  return r;
}
inline Bytes Text(const std::string& text = "x") {
  Bytes r(8 + text.size(), 0);
  plat::StoreU16(r.data(), 0xFF85);
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  r[4] = 1;
  r[7] = 10;
  std::memcpy(r.data() + 8, text.data(), text.size());
  return r;
}
inline Bytes Paragraph() { return Bytes{0x81, 0x02}; }

using qvtest::RecordList;
using qvtest::WalksBothWays;

// Every record of a list (signature, number, bytes), walked forward.
struct Snapshot {
  std::vector<std::uint16_t> signatures;
  std::vector<std::uint32_t> numbers;
  std::vector<Bytes> bytes;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
inline Snapshot Snap(const cdrecord_info* first) {
  Snapshot s;
  for (const cdrecord_info* r = first; r; r = r->next) {
    s.signatures.push_back(r->signature);
    s.numbers.push_back(r->record_number);
    s.bytes.emplace_back(r->data, r->data + r->record_length);
  }
  return s;
}
class GraphicRepairTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kListCapacity = 4096;

  void SetUp() override {
    std::snprintf(session_.message_prefix, sizeof session_.message_prefix, "Quorvel");
    item_ = new NuvexRTItem(&session_);  // the session deletes it, and the chunk
    chunk_ = new NuvexRTChunk(&session_, item_);
    chunk_->event_strings[0] = static_cast<char*>(std::calloc(kListCapacity, 1));
    chunk_->event_string_capacity = kListCapacity;
    ctx_ = std::make_unique<AlterContext>();
    ctx_->session = &session_;
    ctx_->chunk = chunk_;
    ctx_->item = item_;
    ctx_->out.session = &session_;
    ctx_->out.target_item = item_;
    ASSERT_EQ(StartOutputSegment(&ctx_->out), 0);
    plat::SetHostCallback([this](std::uint16_t, const char* text, int) { status_lines_.push_back(text); });
  }
  void TearDown() override {
    plat::SetHostCallback(nullptr);
    graphicrepair_testing::FailAllocationsAfter(-1);
  }

  // Signatures written to the output body.
  std::vector<std::uint16_t> Written() const {
    std::vector<std::uint16_t> s;
    if (!item_->state || !item_->state->output_body) return s;
    for (const cdrecord_info* n = item_->state->output_body->first_record; n; n = n->next) s.push_back(n->signature);
    return s;
  }
  const cdrecord_info* WrittenFirst() const { return item_->state->output_body->first_record; }
  // The chunk's message list, entry by entry.
  std::vector<std::string> ListEntries() const {
    std::vector<std::string> entries;
    const char* p = chunk_->event_strings[0];
    for (std::size_t at = 0; at < chunk_->event_write_position;) {
      entries.emplace_back(p + at);
      at += entries.back().size() + 1;
    }
    return entries;
  }

  LSXLsiSession session_;
  NuvexRTItem* item_ = nullptr;
  NuvexRTChunk* chunk_ = nullptr;
  std::unique_ptr<AlterContext> ctx_;
  std::vector<std::string> status_lines_;
};

}  // namespace grfix
