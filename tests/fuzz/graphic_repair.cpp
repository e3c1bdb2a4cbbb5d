// Fuzz target: graphic repair and verification on random graphic runs. The input's first byte picks
// the mode (bit 0: verify), the verbosity (bits 1-2) and a small message-list capacity (bits 3-7);
// then each record is a kind byte, a length byte and that many body bytes after the record's header.
// After the pass the list must still walk forward and back, in verify mode be byte for byte what it
// was, and the message list must end inside its string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "../support/graphic_action_walk.h"
#include "richtext/records/writeback.h"
#include "session/lsxsessi.h"
#include "../support/record_list.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Kinds of record the input can ask for; some come with image data that a recogniser takes.
Bytes MakeRecord(std::uint8_t kind, const std::uint8_t* body, std::size_t n) {
  static constexpr std::uint16_t kLong[] = {153, 125, 124, 124, 124, 124, 149, 150, 152, 155, 159, 221, 222};
  Bytes r;
  const std::size_t k = kind % 16;
  if (k < std::size(kLong)) {
    r.assign(6 + n, 0);
    plat::StoreU16(r.data(), kLong[k]);
    plat::StoreU32(r.data() + 2, static_cast<std::uint32_t>(r.size()));
    std::memcpy(r.data() + 6, body, n);
    // Segments whose data starts a GIF, a PNG or a JPEG.
    static const char* const kHeads[] = {"", "GIF8", "\x89PNG", "\xFF\xD8"};
    if (kLong[k] == 124 && k >= 3 && r.size() >= 14) std::memcpy(r.data() + 10, kHeads[k - 2], std::strlen(kHeads[k - 2]));
  } else if (k == 13) {  // PNG header, byte form
    r.assign(20, 0);
    r[0] = 82;
    r[1] = 20;
    std::memcpy(r.data() + 2, body, std::min<std::size_t>(n, 18));
  } else if (k == 14) {  // text run
    r.assign(8 + n, 0);
    plat::StoreU16(r.data(), 0xFF85);
    plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
    std::memcpy(r.data() + 8, body, n);
  } else {  // paragraph
    r = {0x81, 0x02};
  }
  return r;
}

struct Node {
  std::uint16_t signature;
  std::uint32_t number;
  Bytes bytes;
  bool operator==(const Node&) const = default;
};

std::vector<Node> Snap(const cdrecord_info* first) {
  std::vector<Node> nodes;
  for (const cdrecord_info* r = first; r; r = r->next) nodes.push_back({r->signature, r->record_number, Bytes(r->data, r->data + r->record_length)});
  return nodes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool verify = data[0] & 1;
  const std::uint32_t verbosity = (data[0] >> 1) & 3;
  const std::uint32_t capacity = (data[0] >> 3) * 16u;

  // The run: always a graphic first, then what the input asks for.
  std::vector<Bytes> records{MakeRecord(0, data, 0)};
  for (std::size_t at = 1; at + 2 <= size && records.size() < 400;) {
    const std::uint8_t kind = data[at], n = data[at + 1];
    at += 2;
    const std::size_t take = std::min<std::size_t>(n, size - at);
    records.push_back(MakeRecord(kind, data + at, take));
    at += take;
  }
  qvtest::RecordList list(records);

  plat::SetLogCapture([](std::string_view) {});
  {
    LSXLsiSession session;
    auto* item = new NuvexRTItem(&session);
    auto* chunk = new NuvexRTChunk(&session, item);
    if (capacity) {
      chunk->event_strings[0] = static_cast<char*>(std::calloc(capacity + 1, 1));
      chunk->event_string_capacity = capacity;
    }
    auto ctx = std::make_unique<AlterContext>();
    ctx->session = &session;
    ctx->chunk = chunk;
    ctx->item = item;
    ctx->out.session = &session;
    ctx->out.target_item = item;
    StartOutputSegment(&ctx->out);
    const std::vector<Node> before = verify ? Snap(list.first()) : std::vector<Node>{};
    if (verify) {
      qvtest::VerifyGraphicsWalk(ctx.get(), list.first(), verbosity);
      if (Snap(list.first()) != before) std::abort();
    } else {
      qvtest::FixupGraphicsWalk(ctx.get(), list.first(), verbosity);
    }
    if (!qvtest::WalksBothWays(list.first())) std::abort();
    if (chunk->event_write_position > capacity || (capacity && chunk->event_strings[0][capacity] != 0)) std::abort();
  }
  plat::ClearLogCapture();
  return 0;
}
