// Graphics stored as CD-storage attachments (see cdstorage.h).
#include "richtext/records/cdstorage.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "platform/nsf/values.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writer.h"

namespace {

// Moves a picture's records between a rich-text item and an attachment of its note. On the way out
// the run is packed into one object, an attachment item is appended that refers to it, and a
// shorter run naming the attachment goes to the context's output; a failure after the object is
// held removes object and item again. On the way in the attachment is extracted piece by piece,
// one cdstream_info carries the parse position between pieces, and whole records go to the writer
// or into a node list. Both ways share one layout, in which a segment's length counts its 2-byte
// type word.
constexpr char kFileTag[] = "cdstore";
constexpr std::uint16_t kSigImageHeader = 125;
constexpr std::uint16_t kStorageLinkFixed = 24;
constexpr std::uint16_t kBitmapHeaderLength = 38;
constexpr std::uint16_t kDefaultBitmapSide = 100;
constexpr std::uint16_t kItemFlags = 7;

// The chunk's item wins over the context's own. The result can be null, which both callers test;
// the context itself must not be null.
NuvexRTItem* ContextItem(const AlterContext* c) {
  if (c->chunk && c->chunk->item) return c->chunk->item;
  return c->item;
}

// The attachment of exactly that name (same length, any case).
bool FindExact(std::uint32_t note, std::string_view name, plat::nsf::AttachmentInfo* info) {
  // The length test turns down a hit whose name is longer or shorter than the one asked for.
  return plat::nsf::AttachmentFind(note, name, info) == plat::NOERROR && info->name.size() == name.size();
}

// "Graphic", else the first free of Graphic0 to Graphic999; empty when every one is taken.
std::string FreeGraphicName(std::uint32_t note) {
  plat::nsf::AttachmentInfo info;
  std::string name = "Graphic";
  // The name built in one pass is tested at the start of the next. With Graphic and Graphic0
  // taken, n = 0 builds Graphic0, n = 1 finds it taken and builds Graphic1, and the next test ends
  // the loop. Graphic999 is tested at n = 1000, where a hit gives the empty name.
  for (int n = 0; FindExact(note, name, &info); ++n) {
    if (n > kMaxGraphicNameNumber) return {};
    name = "Graphic" + std::to_string(n);
  }
  return name;
}

// The object's bytes: segment count, lengths, then each segment's type word and padded records.
plat::STATUS LayOutObject(const cdrecord_info* first, const cdrecord_info* last, std::vector<std::uint8_t>* object) {
  // The run is walked twice because the table of lengths stands before the records. A record is
  // never split: stored spans of 30000, 30000 and 10000 give lengths 60002 and 10002, since 60002
  // + 10000 exceeds 63358, and an object of 2 + 4 + 60002 + 10002 = 70010 bytes.
  std::vector<std::uint16_t> lengths;
  std::uint32_t current = 0;
  for (const cdrecord_info* r = first; r; r = r == last ? nullptr : r->next) {
    const std::size_t stored = plat::cd::StoredSpan(r->record_length);
    // A record has to fit an empty segment beside the type word, so the largest stored span is
    // 63356. The bound also keeps the segment lengths within 16 bits.
    if (!r->data || stored + 2 > kCdStorageMaxSegmentLength) return plat::ERR_BAD_ARGUMENT_SYS;
    if (lengths.empty() || current + stored > kCdStorageMaxSegmentLength) {
      if (lengths.size() == kCdStorageMaxSegments) return plat::ERR_BAD_ARGUMENT_SYS;
      lengths.push_back(2);
      current = 2;
    }
    current += static_cast<std::uint32_t>(stored);
    lengths.back() = static_cast<std::uint16_t>(current);
  }
  if (lengths.empty()) return plat::ERR_BAD_ARGUMENT_SYS;
  plat::ByteWriter w(object);
  w.U16(static_cast<std::uint16_t>(lengths.size()));
  for (std::uint16_t l : lengths) w.U16(l);
  std::size_t segment = 0;
  std::uint32_t filled = 0;
  for (const cdrecord_info* r = first; r; r = r == last ? nullptr : r->next) {
    // Each table entry is the exact sum of its segment, so the record that would pass it is the
    // one that opened the next segment in the first walk. Both walks must therefore add up the
    // spans in the same way.
    if (filled == 0 || filled + plat::cd::StoredSpan(r->record_length) > lengths[segment]) {
      if (filled != 0) ++segment;
      w.U16(plat::nsf::TYPE_COMPOSITE);
      filled = 2;
    }
    w.Bytes(std::span<const std::uint8_t>(r->data, r->record_length));
    if (r->record_length & 1) w.U8(0);
    filled += static_cast<std::uint32_t>(plat::cd::StoredSpan(r->record_length));
  }
  return plat::NOERROR;
}

// The replacement records: the run's graphic and begin records, the storage link, a bitmap header and the
// run's end record.
plat::STATUS WriteReplacement(AlterContext* c, const cdrecord_info* first, const cdrecord_info* last,
                              const std::string& name) {
  // Graphic and begin records are written as the walk meets them, but these three wait: the bitmap
  // header and the end record have to follow the link, and the image header only supplies a size.
  const cdrecord_info* bitmap = nullptr;
  const cdrecord_info* end = nullptr;
  const cdrecord_info* image = nullptr;
  for (const cdrecord_info* r = first; r; r = r == last ? nullptr : r->next) {
    if (r->signature == SIG_CD_GRAPHIC || r->signature == SIG_CD_BEGIN) {
      if (r->record_length > 0xFFFF) return plat::ERR_BAD_ARGUMENT_SYS;
      const plat::STATUS st =
          AppendCDRecord(r->data, r->signature, static_cast<std::uint16_t>(r->record_length), &c->out);
      if (st != plat::NOERROR) return st;
    } else if (r->signature == SIG_CD_BITMAPHEADER) {
      bitmap = r;
    } else if (r->signature == SIG_CD_END) {
      end = r;
    } else if (r->signature == kSigImageHeader) {
      image = r;
    }
  }
  // The name follows the fixed part without a terminator, so its length is stored at offset 10;
  // Graphic12 gives a record of 24 + 9 = 33 bytes. Fields not set below stay zero.
  std::vector<std::uint8_t> link(kStorageLinkFixed + name.size(), 0);
  plat::StoreU16(link.data(), SIG_CD_STORAGELINK);
  plat::StoreU16(link.data() + 2, static_cast<std::uint16_t>(link.size()));
  plat::StoreU16(link.data() + 4, 1);  // storage type: object
  plat::StoreU16(link.data() + 6, 1);  // load type: deferred
  plat::StoreU16(link.data() + 10, static_cast<std::uint16_t>(name.size()));
  std::copy(name.begin(), name.end(), link.begin() + kStorageLinkFixed);
  plat::STATUS st = AppendCDRecord(link.data(), SIG_CD_STORAGELINK, static_cast<std::uint16_t>(link.size()), &c->out);
  if (st != plat::NOERROR) return st;
  // The casts to 16 bits here and for the end record lose nothing, because LayOutObject has
  // already refused a run with a record too long for a segment.
  if (bitmap) {
    st = AppendCDRecord(bitmap->data, bitmap->signature, static_cast<std::uint16_t>(bitmap->record_length), &c->out);
  } else {
    std::vector<std::uint8_t> header(kBitmapHeaderLength, 0);
    plat::StoreU16(header.data(), SIG_CD_BITMAPHEADER);
    // This record's length field is 32 bits wide, unlike the 16-bit one of the link above.
    plat::StoreU32(header.data() + 2, kBitmapHeaderLength);
    std::uint16_t width = kDefaultBitmapSide, height = kDefaultBitmapSide;
    // Width and height take bytes 8 to 11, hence the 12. A missing or shorter image header leaves
    // 100 x 100.
    if (image && image->data && image->record_length >= 12) {
      width = plat::LoadU16(image->data + 8);
      height = plat::LoadU16(image->data + 10);
    }
    plat::StoreU16(header.data() + 22, width);
    plat::StoreU16(header.data() + 24, height);
    st = AppendCDRecord(header.data(), SIG_CD_BITMAPHEADER, kBitmapHeaderLength, &c->out);
  }
  if (st == plat::NOERROR && end)
    st = AppendCDRecord(end->data, end->signature, static_cast<std::uint16_t>(end->record_length), &c->out);
  return st;
}

plat::STATUS ReadFromNote(AlterContext* c, std::uint32_t note, std::string_view name, bool* extracted) {
  plat::nsf::AttachmentInfo info;
  if (!note || !FindExact(note, name, &info)) return plat::ERR_ITEM_NOT_FOUND;
  cdstream_info state;
  // last_node stays null, so DeliverRecord sends the records to this writer.
  state.writer = &c->out;
  plat::STATUS st = plat::nsf::AttachmentExtractTo(
      note, info.item, [&state](std::span<const std::uint8_t> piece) { return CdStorageStreamCallback(piece, &state); });
  // A stream that ended before its last segment keeps its attachment: its records are not all back.
  if (st == plat::NOERROR && !state.stream.Complete()) st = plat::ERR_BAD_ARGUMENT_SYS;
  state.stream.Reset();
  if (st != plat::NOERROR) return st;
  *extracted = true;
  // The flag is set before the detach, so a failed detach is not taken for a missing attachment:
  // the records are already in the output, and the caller must not read them again from another
  // note.
  return plat::nsf::AttachmentDetach(note, info.item);
}

}  // namespace

// The name and the object's bytes are settled before the note is touched, so a run that does not
// fit leaves it unchanged.
plat::STATUS AttachGraphicAsFile(AlterContext* c, cdrecord_info* first, cdrecord_info* last) {
  if (!c || !first || !last) return plat::ERR_NO_MEMORY;
  NuvexRTItem* item = ContextItem(c);
  if (!item || !item->note_handle) return plat::ERR_NO_MEMORY;
  const std::uint32_t note = item->note_handle;
  const std::string name = FreeGraphicName(note);
  if (name.empty()) return plat::ERR_NSF_ATTACHMENT_NAMES;
  std::vector<std::uint8_t> object;
  try {
    if (const plat::STATUS st = LayOutObject(first, last, &object); st != plat::NOERROR) return st;
  } catch (const std::bad_alloc&) {
    plat::LogEvent(0, "Out of memory at %d in %s", __LINE__, kFileTag);
    return plat::ERR_NO_MEMORY;
  }
  const plat::nsf::DBHANDLE db = plat::nsf::NoteDb(note);
  // The object's bytes stay with the note until its save, so a note closed unsaved leaves no object.
  std::uint32_t object_id = 0;
  plat::STATUS st = plat::nsf::ObjectHold(note, object, plat::nsf::OBJECT_CLASS_FILE, &object_id);
  if (st != plat::NOERROR) return static_cast<plat::STATUS>(st & 0x3FFF);
  plat::nsf::FileObject file;
  file.ObjectId = object_id;
  file.HostType = kCdStorageHostType;
  // The size the platform's extraction reads the object by.
  file.FileSize = static_cast<std::uint32_t>(object.size());
  std::vector<std::uint8_t> value;
  plat::nsf::FileObjectWrite(file, name, &value);
  plat::nsf::ITEMID added = 0;
  st = plat::nsf::ItemAppend(note, kItemFlags, plat::nsf::kAttachmentItem, plat::nsf::TYPE_OBJECT, value, &added);
  if (st != plat::NOERROR) {
    // No item refers to the object yet, so it is freed by its id alone.
    plat::nsf::ObjectFree(db, object_id);
    return static_cast<plat::STATUS>(st & 0x3FFF);
  }
  st = WriteReplacement(c, first, last, name);
  if (st != plat::NOERROR) {
    // The item goes first, so that it does not refer to a freed object.
    plat::nsf::ItemDeleteById(note, added);
    plat::nsf::ObjectFree(db, object_id);
  }
  return st;
}

plat::STATUS InsertRecordsFromAttachment(AlterContext* c, const char* name, cdrecord_info*, int) {
  if (!c || !name) return plat::ERR_NOT_FOUND;
  NuvexRTItem* item = ContextItem(c);
  if (!item) return plat::ERR_NOT_FOUND;
  // Without a source note both handles are equal, and the second attempt below is skipped.
  const std::uint32_t source = item->source_note_handle ? item->source_note_handle : item->note_handle;
  bool extracted = false;
  plat::STATUS st = ReadFromNote(c, source, name, &extracted);
  // Only a missing attachment leads to the item's own note; a damaged stream in the source note is
  // reported as it is.
  if (!extracted && st == plat::ERR_ITEM_NOT_FOUND && item->note_handle != source)
    st = ReadFromNote(c, item->note_handle, name, &extracted);
  // Once the records are extracted, ERR_ITEM_NOT_FOUND can only come from the detach and counts as
  // success.
  if (st == plat::NOERROR || st == plat::ERR_ITEM_NOT_FOUND) return extracted ? plat::NOERROR : plat::ERR_NOT_FOUND;
  return st;
}

plat::STATUS AddStreamRecordNode(std::span<const std::uint8_t> record, std::uint16_t signature, std::uint32_t length,
                                 cdstream_info* state) {
  if (!state || record.size() < length) return plat::ERR_BAD_ARGUMENT_SYS;
  auto* node = new (std::nothrow) cdrecord_info;
  // One null test covers both allocations, since no buffer is asked for without a node.
  std::uint8_t* data = node ? NewRecordData(length) : nullptr;
  if (!data) {
    delete node;
    plat::LogEvent(0, "Out of memory at %d in %s", __LINE__, kFileTag);
    return plat::ERR_NO_MEMORY;
  }
  std::copy_n(record.begin(), length, data);
  node->data = data;
  node->signature = signature;
  node->record_length = length;
  // The flag makes RemoveRecordNode free the buffer along with the node.
  node->flags = kRecordOwnsData;
  if (state->last_node) state->last_node->InsertAfter(node);
  // Moving last_node on keeps the stream's order; if it stayed, each new record would land in
  // front of the one before.
  state->last_node = node;
  return plat::NOERROR;
}

namespace {

// last_node alone picks the target, and a writer is needed only without it. AppendCDRecord takes a
// 16-bit length, so a longer record is refused on that path.
plat::STATUS DeliverRecord(cdstream_info* state, std::span<const std::uint8_t> record, std::uint16_t signature,
                           std::uint32_t length) {
  if (state->last_node) return AddStreamRecordNode(record, signature, length, state);
  if (!state->writer || length > 0xFFFF) return plat::ERR_BAD_ARGUMENT_SYS;
  return AppendCDRecord(record.data(), signature, static_cast<std::uint16_t>(length), state->writer);
}

}  // namespace

// A piece may end anywhere, even inside a record header. The unread rest is kept in the stream
// state, so the pieces of one attachment must come in order and with the same state.
plat::STATUS CdStorageStreamCallback(std::span<const std::uint8_t> piece, cdstream_info* state) {
  if (!state) return plat::ERR_BAD_ARGUMENT_SYS;
  return ReadCdStorageStream(&state->stream, piece,
                             [state](std::span<const std::uint8_t> record, std::uint16_t sig, std::uint32_t length) {
                               return DeliverRecord(state, record, sig, length);
                             });
}

// segment_remainder must already be set for the current segment, and the call does not move on to
// the next one. The position advances only after the record has been delivered.
plat::STATUS ParseStreamRecord(cdstream_info* state, const std::uint8_t** position, std::uint32_t* remaining) {
  if (!state || !position || !*position || !remaining || *remaining == 0) return plat::ERR_BAD_ARGUMENT_SYS;
  const std::span<const std::uint8_t> bytes(*position, *remaining);
  std::uint32_t length = 0;
  std::uint16_t signature = 0;
  plat::cd::RecordHeader header;
  if (plat::cd::PeekRecordHeader(bytes, &header) != plat::NOERROR) return plat::ERR_BAD_ARGUMENT_SYS;
  if (const plat::STATUS st = ReadRecordHeader(bytes, &length, &signature); st != plat::NOERROR) return st;
  const auto stored = static_cast<std::uint32_t>(plat::cd::StoredSpan(length));
  if (stored > *remaining) {
    *remaining = stored;
    return plat::ERR_BAD_ARGUMENT_SYS;
  }
  // The remainder still counts the type word: a segment of length 12 takes a record of 10 bytes,
  // since 10 + 2 = 12, and is left with 2, while a record of 12 bytes is refused.
  if (length < header.header_size || stored + 2 > state->stream.segment_remainder) return plat::ERR_BAD_ARGUMENT_SYS;
  state->stream.segment_remainder = static_cast<std::uint16_t>(state->stream.segment_remainder - stored);
  const plat::STATUS st = DeliverRecord(state, bytes.first(length), signature, length);
  if (st == plat::NOERROR) {
    *position += stored;
    *remaining -= stored;
  }
  return st;
}
