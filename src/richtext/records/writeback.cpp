// Output segments and write-back (see writeback.h).
#include "richtext/records/writeback.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "htmlimport/cleaner_output.h"
#include "htmlimport/cleaner_print.h"
#include "htmlimport/cleaner_settings.h"
#include "htmlimport/cleaner_tree.h"
#include "platform/cd/header.h"
#include "platform/cd/structures.h"
#include "platform/nsf/object.h"

#include "platform/core/memory.h"
#include "platform/nsf/item.h"
#include "platform/nsf/itembatch.h"
#include "platform/nsf/itembuild.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/record_arena.h"
#include "richtext/records/writer.h"
#include "session/pool.h"
#include "session/lsxsessi.h"

namespace {

using plat::nsf::ITEMID;

// One Notes memory block, allocated and locked for the life of the object.
class LockedBlock {
 public:
  explicit LockedBlock(std::uint32_t size) {
    status_ = plat::MemAlloc(plat::MemKind::Object, plat::MEM_SHARE, size, &handle_);
    if (status_ == plat::NOERROR) {
      data_ = static_cast<std::uint8_t*>(plat::MemLock(handle_));
      if (!data_) status_ = plat::ERR_NO_MEMORY;
    }
  }
  ~LockedBlock() {
    if (data_) plat::MemUnlock(handle_);
    if (handle_) plat::MemFree(handle_);
  }
  LockedBlock(const LockedBlock&) = delete;
  LockedBlock& operator=(const LockedBlock&) = delete;
  plat::STATUS status() const { return status_; }
  std::uint8_t* data() const { return data_; }

 private:
  plat::MEMHANDLE handle_ = 0;
  std::uint8_t* data_ = nullptr;
  plat::STATUS status_ = plat::NOERROR;
};

// Rich-text form: records one after another, an odd-length record followed by one zero byte; a new
// item starts before the bytes held would pass kItemSplitSize. Only more than 2 bytes make an item: a
// body of one bare paragraph record writes none. A record that the item buffer cannot hold behind
// another small record is refused, and the items this call appended before it are deleted again, so
// that a refused body leaves the note as it was. Each record is checked as it is copied: one walk of
// the list.
//
// Each item's value is built where the note keeps it (the store's value type, whose growth leaves the
// bytes unset): the records are written once, not to a buffer first and then copied by the store.
// Behind other records an item holds at most kItemSplitSize bytes and a pad byte, which is the room
// a value starts with; only a single larger record, first in its item, makes it grow (up to
// kItemBufferSize). A value that ends well short of its room is cut to its size before it is
// appended, so that a small body keeps no 48 KB value.
plat::STATUS WriteRichText(rtbody_info* body, std::vector<ITEMID>* appended) {
  constexpr std::uint32_t kUsualRoom = kItemSplitSize + 1;
  constexpr std::size_t kKeptSlack = 4096;
  plat::nsf::ValueBytes value;
  std::uint8_t* buffer = nullptr;  // the records' part of the value, after its type word
  std::uint32_t room = 0;          // bytes the value has for records
  std::uint32_t held = 0;
  // How far the records may fill the value before a record needs a look beyond its own checks (a new
  // item by the split rule, more room): kItemSplitSize once the value has its room, 0 before.
  std::uint32_t fits = 0;
  std::vector<ITEMID> own;
  std::vector<ITEMID>* ids = appended ? appended : &own;
  const std::size_t before = ids->size();

  auto flush = [&]() -> plat::STATUS {
    ITEMID id = 0;
    plat::STATUS st = plat::NOERROR;
    try {
      if (room - held > kKeptSlack) {
        plat::nsf::ValueBytes exact;
        plat::nsf::AssignBytes(exact, std::span<const std::uint8_t>(value.data(), 2 + held));
        value.swap(exact);
      } else {
        value.resize(2 + held);
      }
    } catch (const std::bad_alloc&) {
      st = plat::ERR_NO_MEMORY;
    }
    if (st == plat::NOERROR) st = plat::nsf::ItemAppendValue(body->note, 0, body->item_name, std::move(value), &id);
    if (st == plat::NOERROR) ids->push_back(id);
    value = plat::nsf::ValueBytes();
    buffer = nullptr;
    room = 0;
    held = 0;
    fits = 0;
    return st;
  };
  const cdrecord_info* node = body->first_record;
  while (node) {
    // The usual record ends within `fits`: it passes the size check and needs no new item and no more
    // room, and is copied after that one comparison. The run keeps the buffer and the bytes held in
    // locals of its own (the flush above reaches the outer ones), so that they stay in registers.
    {
      std::uint8_t* const out = buffer;
      const std::uint32_t limit = fits;
      std::uint32_t at = held;
      for (; node; node = node->next) {
        record_arena_detail::PrefetchAhead(node, record_arena_detail::kWriteBackAhead);
        record_arena_detail::PrefetchAhead<true>(out + at, record_arena_detail::kWriteBackAhead);
        const std::uint32_t length = node->record_length;
        const std::uint32_t span = length + (length & 1u);
        const std::uint8_t* const data = node->data;
        if (!data || length < 2 || at + span > limit) [[unlikely]]
          break;
        // The span's last byte is zeroed first: the pad byte of an odd length; an even length's copy
        // writes its own last byte over it (no branch on the length).
        out[at + span - 1] = 0;
        record_arena_detail::CopyRecordBytes(out + at, data, length);
        at += span;
      }
      held = at;
      if (!node) break;
    }
    // Every other record: the size check and refusal, the split rule and the room, in that order.
    const std::uint32_t length = node->record_length;
    const std::uint32_t span = length + (length & 1u);
    const std::uint8_t* const data = node->data;
    if (!data || length < 2 || 2u + span > kItemBufferSize) {
      for (std::size_t i = before; i < ids->size(); ++i) plat::nsf::ItemDeleteById(body->note, (*ids)[i]);
      ids->resize(before);
      return plat::ERR_CD_BAD_LENGTH;
    }
    if (held > 2 && held + length > kItemSplitSize) {
      const plat::STATUS st = flush();
      if (st != plat::NOERROR) return st;
    }
    if (held + span > room) {
      // A new item (held is 0), or a large record behind at most 2 bytes: the bytes held are kept.
      room = std::max(held + span, kUsualRoom);
      try {
        value.resize(2 + room);
      } catch (const std::bad_alloc&) {
        return plat::ERR_NO_MEMORY;
      }
      plat::cd::StoreU16(value.data(), plat::nsf::TYPE_COMPOSITE);
      buffer = value.data() + 2;
      fits = kItemSplitSize;  // the room is at least kUsualRoom, one more
    }
    buffer[held + span - 1] = 0;
    record_arena_detail::CopyRecordBytes(buffer + held, data, length);
    held += span;
    node = node->next;
  }
  if (held > 2) return flush();
  return plat::NOERROR;
}

// True when the part's header text names an HTML type, in any case.
bool IsHtmlPart(std::string_view headers) {
  for (std::size_t at = 0; at < headers.size(); ++at) {
    const std::string_view rest = headers.substr(at);
    if ((rest.size() >= 9 && strncasecmp(rest.data(), "text/html", 9) == 0) ||
        (rest.size() >= 10 && strncasecmp(rest.data(), "text/xhtml", 10) == 0))
      return true;
  }
  return false;
}

// Prints the body's HTML tree (the root and each following sibling) through the cleaner's sink; the
// session's scratch text, when not empty, right after the body's start tag. False when output was lost.
bool PrintHtmlTree(rtbody_info* body, cleaner_output_info* sink, const char* after_body) {
  PrintCleanerNodes(body->html_document, body->html_root, sink, after_body);
  return !sink->failed;
}

// One HTML part printed again from the body's tree into a new part value.
plat::STATUS WriteHtmlPart(rtbody_info* body, NuvexRTItem* item, const std::uint8_t* value,
                           std::uint32_t boundary_length, std::uint32_t headers_length, std::vector<ITEMID>* appended) {
  namespace mp = plat::cd::mime_part;
  LockedBlock block(kMimePartBufferSize);
  if (block.status() != plat::NOERROR) return block.status();
  std::uint8_t* buffer = block.data();
  const std::uint32_t front = 2 + static_cast<std::uint32_t>(mp::kSize) + boundary_length + headers_length;
  if (front >= kMimePartBufferSize) return plat::ERR_CD_BAD_LENGTH;
  cleaner_output_info sink;
  // The tree is printed in the encoding it was parsed with: another import may have parsed since.
  sink.encoding = body->html_document ? body->html_document->encoding : g_CleanerSettings.char_encoding;
  InitCleanerOutput(&sink, reinterpret_cast<char*>(buffer + front), kMimePartBufferSize - front);
  LSXLsiSession* session = item ? item->session : nullptr;
  const bool printed = PrintHtmlTree(body, &sink, session && session->scratch[0] ? session->scratch : nullptr);

  std::uint32_t flags = plat::cd::LoadU32(value + 2 + mp::kFlags);
  plat::STATUS status = printed ? plat::NOERROR : plat::ERR_CD_BAD_LENGTH;
  std::uint32_t body_length = sink.used;
  if (sink.file) {
    std::fclose(sink.file);
    // A text too long for the part lives in an attachment; without a name to attach it under the part
    // cannot be written whole.
    if (status == plat::NOERROR) {
      status = sink.spill_name[0]
                   ? plat::nsf::AttachHostFile(body->note, sink.spill_path, sink.spill_name, 2304)
                   : plat::ERR_CD_BAD_LENGTH;
    }
    unlink(sink.spill_path);
    flags |= 0x4 | 0x8;
    body_length = 0;
  } else {
    flags &= ~std::uint32_t{0x4 | 0x8};
  }
  if (status != plat::NOERROR) return status;
  const std::uint32_t byte_count = body_length + boundary_length + headers_length;
  if (byte_count > 0xFFFF) return plat::ERR_CD_BAD_LENGTH;
  // Type word, part header, boundary and headers in front of the printed text.
  std::memcpy(buffer, value, front);
  plat::cd::StoreU32(buffer + 2 + mp::kFlags, flags);
  plat::cd::StoreU16(buffer + 2 + mp::kByteCount, static_cast<std::uint16_t>(byte_count));
  std::uint32_t total = static_cast<std::uint32_t>(mp::kSize) + byte_count + 2;
  if ((total & 1u) && total < kMimePartBufferSize) buffer[total++] = 0;
  ITEMID id = 0;
  status = plat::nsf::ItemAppend(body->note, 0, body->item_name, plat::nsf::TYPE_MIME_PART,
                                 std::span<const std::uint8_t>(buffer + 2, total - 2), &id);
  if (status == plat::NOERROR && appended) appended->push_back(id);
  return status;
}

// MIME form: each storage segment holds one MIME part value as it was loaded. Parts that are not HTML
// are written back as they are; HTML parts are printed again from the body's tree.
plat::STATUS WriteMimeParts(rtbody_info* body, NuvexRTItem* item, std::vector<ITEMID>* appended) {
  namespace mp = plat::cd::mime_part;
  plat::STATUS status = plat::NOERROR;
  for (const bodystorage_info* segment = body->first_segment; segment && status == plat::NOERROR;
       segment = segment->next) {
    const std::uint8_t* value = segment->data;
    const std::uint32_t length = segment->length;
    if (!value || length < 2 + mp::kSize) {
      status = plat::ERR_CD_TRUNCATED;
      break;
    }
    const std::uint32_t boundary_length = plat::cd::LoadU16(value + 2 + mp::kBoundaryLength);
    const std::uint32_t headers_length = plat::cd::LoadU16(value + 2 + mp::kHeadersLength);
    if (2 + mp::kSize + boundary_length + headers_length > length) {
      status = plat::ERR_CD_TRUNCATED;
      break;
    }
    const std::string_view headers(reinterpret_cast<const char*>(value) + 2 + mp::kSize + boundary_length,
                                   headers_length);
    if (!IsHtmlPart(headers) || !body->html_document) {
      ITEMID id = 0;
      status = plat::nsf::ItemAppend(body->note, 0, body->item_name, plat::nsf::TYPE_MIME_PART,
                                     std::span<const std::uint8_t>(value + 2, length - 2), &id);
      if (status == plat::NOERROR && appended) appended->push_back(id);
    } else {
      status = WriteHtmlPart(body, item, value, boundary_length, headers_length, appended);
    }
  }
  if (status != plat::NOERROR && item && item->session) {
    LSXLsiSession* session = item->session;
    std::snprintf(session->message_buffer, sizeof session->message_buffer, "%.1024s", plat::StatusText(status));
    ShowStatusMessage(session->message_buffer);
  }
  return status;
}

bool IsMimeBody(NuvexRTItem* item) {
  return item && item->state && item->state->load_mode == kLoadModeMimeParts;
}

plat::STATUS WriteBody(rtbody_info* body, NuvexRTItem* item, std::vector<ITEMID>* appended) {
  if (!body) return plat::NOERROR;
  if (!body->note || !body->item_name) return plat::ERR_BAD_ARGUMENT_SYS;
  if (IsMimeBody(item)) return WriteMimeParts(body, item, appended);
  return WriteRichText(body, appended);
}

}  // namespace

plat::STATUS WriteItemRecords(rtbody_info* body, NuvexRTItem* item) { return WriteBody(body, item, nullptr); }

plat::STATUS ReplaceItemRecords(rtbody_info* body, NuvexRTItem* item) {
  if (!body) return plat::NOERROR;
  if (!body->note || !body->item_name) return plat::ERR_BAD_ARGUMENT_SYS;
  std::vector<ITEMID> old_items;
  plat::nsf::ItemRef ref;
  for (plat::STATUS st = plat::nsf::ItemFind(body->note, body->item_name, &ref); st == plat::NOERROR;
       st = plat::nsf::ItemFindNext(body->note, ref.id, body->item_name, &ref))
    old_items.push_back(ref.id);

  std::vector<ITEMID> appended;
  const plat::STATUS status = WriteBody(body, item, &appended);
  plat::nsf::ItemDeleteByIds(body->note, status == plat::NOERROR ? old_items : appended);
  return status;
}

plat::STATUS StartOutputSegment(cdoutput_info* writer) {
  if (!writer || !writer->target_item || !writer->target_item->state) return plat::ERR_BAD_ARGUMENT_SYS;
  NuvexRTItem* item = writer->target_item;
  LSXLsiSession* session = writer->session ? writer->session : item->session;
  writer->segment_capacity = kOutputSegmentCapacity;
  rtitem_state_info* state = item->state;
  if (!state->output_body) {
    void* memory = PoolAllocatePointer(session, __LINE__, "cdrecord", sizeof(rtbody_info), 1);
    if (!memory) return plat::ERR_NO_MEMORY;
    auto* body = new (memory) rtbody_info();
    body->note = item->note_handle;
    body->item_name = item->FieldName;
    body->output_flag = 1;
    state->output_body = body;
  }
  rtbody_info* body = state->output_body;
  auto* buffer = static_cast<std::uint8_t*>(PoolAllocatePointer(session, __LINE__, "cdrecord", kOutputSegmentCapacity, 0));
  if (!buffer) return plat::ERR_NO_MEMORY;
  auto* segment = static_cast<bodystorage_info*>(
      PoolAllocatePointer(session, __LINE__, "cdrecord", sizeof(bodystorage_info), 1));
  if (!segment) {
    PoolFree(session, __LINE__, "cdrecord", buffer);
    return plat::ERR_NO_MEMORY;
  }
  new (segment) bodystorage_info();
  if (bodystorage_info* previous = body->current_segment) {
    segment->index = static_cast<std::uint16_t>(previous->index + 1);
    segment->first_record = previous->last_record + 1;
    segment->last_record = segment->first_record;
    previous->next = segment;
  } else {
    segment->first_record = 1;
    segment->last_record = 1;
    body->first_segment = segment;
  }
  body->current_segment = segment;
  segment->data = buffer;
  segment->start = buffer;
  segment->length = kOutputSegmentCapacity;
  body->read_cursor = buffer;
  body->value_buffer = buffer;
  body->value_length = kOutputSegmentCapacity;
  writer->segment_start = buffer;
  writer->write_cursor = buffer;
  return plat::NOERROR;
}

plat::STATUS CloseOutputSegment(cdoutput_info* writer) {
  if (!writer || !writer->target_item || !writer->target_item->state) return plat::NOERROR;
  rtbody_info* body = writer->target_item->state->output_body;
  if (!body || !body->current_segment) return plat::NOERROR;
  body->current_segment->length = static_cast<std::uint32_t>(writer->write_cursor - writer->segment_start);
  if (body->tail_record) body->current_segment->last_record = body->tail_record->record_number;
  return plat::NOERROR;
}

plat::STATUS ReleaseOutputHandles(cdoutput_info* writer, std::uint16_t first) {
  if (!writer) return plat::NOERROR;
  for (std::uint16_t i = first; i < writer->handle_count && i < kWriterHandleSlots; ++i) {
    if (writer->handles[i].handle) plat::MemFree(writer->handles[i].handle);
    writer->handles[i].handle = 0;
  }
  writer->handle_count = 0;
  if (writer->locked_handle) {
    plat::MemUnlock(writer->locked_handle);
    plat::MemFree(writer->locked_handle);
    writer->locked_handle = 0;
  }
  return plat::NOERROR;
}
