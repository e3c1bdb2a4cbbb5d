// The graphic repair's call and walk: the three texts of a call (record tag, bare universal id,
// headline), the scan of one graphic with its image segment rules and splits, the finish that writes
// and consumes the graphic's records, the defect counter and the message list, and the records that
// the repair builds.
#include "richtext/records/graphicrepair.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/core/log.h"
#include "platform/imaging/imagesize.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/graphicrepair_state.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"

namespace {

// Repairs or checks one graphic of a record list, together with graphics split off from it. Run
// drives each round: Scan gathers the graphic's records and totals into s_, the repair steps or
// verify checks act on them, and Finish writes and consumes what was covered. ImageSegment and
// Split can change the list during the scan; a split ends the round, and the next starts at the
// new graphic. s_ is fresh in each round, while the written tail, the status and the out-of-memory
// mark last for the call. Messages pass through the session's buffer, which Format fills first.
constexpr char kFileTag[] = "graphicrepair";
int g_fail_after = -1;  // test hook: allocations left before builds fail (negative: never)

}  // namespace

namespace graphicrepair_testing {
// Once the count has run down to 0 it stays there, so builds go on failing until a test sets a
// negative value again.
void FailAllocationsAfter(int allocations) { g_fail_after = allocations; }
}  // namespace graphicrepair_testing

// last_consumed is zeroed before the signature test, so a call on any other record also leaves it
// at 0. Finish relies on that zero to tell that nothing of this call has been consumed yet.
std::uint16_t RepairGraphicRecords(AlterContext* context) {
  if (!context) return 0;
  context->last_consumed = 0;
  if (!context->current_record || context->current_record->signature != SIG_CD_GRAPHIC) return 0;
  graphicrepair::Repairer repairer(context);
  return repairer.Run();
}

namespace graphicrepair {

bool StartsGif(const cdrecord_info* s) {
  return s && s->data && s->record_length >= off::kSegData + 4 && std::memcmp(s->data + off::kSegData, "GIF8", 4) == 0;
}
// The comparison begins at the second data byte, because the PNG signature opens with the non-text
// byte 0x89, which is not tested here.
bool StartsPng(const cdrecord_info* s) {
  return s && s->data && s->record_length >= off::kSegData + 4 && std::memcmp(s->data + off::kSegData + 1, "PNG", 3) == 0;
}
bool StartsJpeg(const cdrecord_info* s) {
  return s && s->data && s->record_length >= off::kSegData + 2 && s->data[off::kSegData] == 0xFF &&
         s->data[off::kSegData + 1] == 0xD8;
}
// The stated data size is cut to what the record holds: a 50-byte record that claims 100 data
// bytes yields 40, as the data begins at offset 10. A record with nothing behind its header yields
// an empty span.
std::span<const std::uint8_t> SegmentData(const cdrecord_info* s) {
  if (!s || !s->data || s->record_length <= off::kSegData) return {};
  const std::uint32_t size = std::min<std::uint32_t>(U16(s, off::kSegDataSize), s->record_length - off::kSegData);
  return {s->data + off::kSegData, size};
}
void GifSize(const cdrecord_info* s, std::uint16_t* width, std::uint16_t* height) {
  *width = *height = 0;
  plat::imaging::GifScreenSize(SegmentData(s), false, width, height);
}
void PngSize(const cdrecord_info* s, std::uint16_t* width, std::uint16_t* height) {
  *width = *height = 0;
  plat::imaging::PngHeaderSize(SegmentData(s), width, height);
}
// U16 reads a missing field as 0, which would pass the test at offset 26, so the record length has
// to be checked as well.
bool ValidMetaHeader(const cdrecord_info* s) {
  const std::uint16_t version = U16(s, 14);
  return U16(s, 10) == 1 && U16(s, 12) == 9 && (version == 0x0100 || version == 0x0300) && U16(s, 26) == 0 &&
         s->record_length >= 28;
}

Repairer::Repairer(AlterContext* context)
    : ctx_(context),
      session_(context->session),
      repair_(context->op != ALTER_VERIFY_GRAPHICS),
      verbosity_(context->arg1) {}

// Needs call_record_number_, which Run sets before anything can ask for a text. The texts keep the
// number of the call's first graphic, also in the rounds for split-off graphics. If no item, note
// handle or id can be had, the id is formatted from the empty value.
void Repairer::MakeTexts() {
  if (texts_ready_) return;
  texts_ready_ = true;
  // The note's universal id, for the record tag and the bare id of every message of this call.
  plat::UNIVERSALNOTEID unid{};
  NuvexRTItem* item = ctx_->chunk && ctx_->chunk->item ? ctx_->chunk->item : ctx_->item;
  if (item && item->note_handle) {
    plat::ORIGINATORID oid{};
    if (plat::nsf::NoteHeaderGet(item->note_handle, plat::nsf::NOTE_HDR_OID, &oid) == plat::NOERROR) {
      unid = plat::UnidOf(oid);
    }
  }
  const std::string id = plat::UnidToText(unid);
  std::snprintf(bare_id_, sizeof bare_id_, "%s", id.c_str());
  std::snprintf(tag_, sizeof tag_, "[UNID %s, Rec# %ld]", id.c_str(), static_cast<long>(call_record_number_));
  std::snprintf(headline_, sizeof headline_, "%s: Defect detected! Faulty image.",
                session_ ? session_->message_prefix : "");
}

std::uint16_t Repairer::Run() {
  // The three texts of the call are made when the first message needs them: a healthy graphic costs
  // no note lookup and no formatting.
  call_record_number_ = ctx_->current_record->record_number;
  start_ = ctx_->current_record;
  for (;;) {
    s_ = GraphicScan{};
    Scan();
    if (repair_ && !out_of_memory_) {
      if (RepairSteps() == After::Return) return status_;
    } else if (!repair_) {
      VerifyChecks();
    }
    Finish();
    // Tested only after Finish, so that the records standing in the list are still written and
    // consumed when a build has failed.
    if (out_of_memory_) return plat::ERR_NO_MEMORY;
    if (!s_.split_graphic) return status_;
    start_ = s_.split_graphic;
  }
}

// ---- scan ----

void Repairer::Scan() {
  cdrecord_info* r = start_;
  cdrecord_info* last_kept = start_;
  for (;;) {
    const std::uint16_t sig = r->signature;
    // These records end the graphic without being part of it, and stop and after then name the
    // same record; Finish uses that equality to recognise the case. A failed build in the previous
    // step ends the scan here too.
    if (out_of_memory_ || sig == SIG_CD_TEXT || sig == SIG_CD_PABREFERENCE ||
        sig == SIG_CD_PARAGRAPH || (sig == SIG_CD_GRAPHIC && s_.graphic)) {
      s_.stop = s_.after = r;
      return;
    }
    cdrecord_info* next = r->next;
    cdrecord_info* kept = r;
    switch (sig) {
      case SIG_CD_PNGHEADER:
        if (s_.png_header) s_.second_png_header = true;
        s_.png_header = r;
        break;
      case SIG_CD_IMAGESEGMENT:
        next = ImageSegment(r, last_kept, &kept);
        break;
      case SIG_CD_IMAGEHEADER:
        if (s_.image_header) s_.second_image_header = true;
        s_.image_header = r;
        break;
      case SIG_CD_BITMAPHEADER:
        // In repair mode a graphic keeps one kind of picture, so a bitmap header behind an earlier
        // bitmap, image or PNG header starts a graphic of its own. Verify mode leaves the list
        // alone and only notes the second bitmap header.
        if (repair_ && (s_.bitmap_header || s_.image_header || s_.png_header)) {
          Split(r, 3);
        } else {
          if (s_.bitmap_header) s_.second_bitmap_header = true;
          s_.bitmap_header = r;
        }
        break;
      case SIG_CD_BITMAPSEGMENT:
        if (!s_.first_bitmap_segment) s_.first_bitmap_segment = r;
        ++s_.bitmap_segments;
        s_.bitmap_bytes += U16(r, off::kBmpSegDataSize);
        break;
      case SIG_CD_PATTERNTABLE:
        if (!s_.pattern_table) s_.pattern_table = r;
        break;
      case SIG_CD_GRAPHIC:
        s_.graphic = r;
        // A zero size in the graphic keeps the scan's default of 100, so later builders have a
        // size to work with.
        if (U16(r, off::kGraphicDestWidth) != 0) s_.width = U16(r, off::kGraphicDestWidth);
        if (U16(r, off::kGraphicDestHeight) != 0) s_.height = U16(r, off::kGraphicDestHeight);
        break;
      case SIG_CD_WINMETASEG:
        if (!s_.first_meta_segment) s_.first_meta_segment = r;
        ++s_.meta_segments;
        s_.meta_bytes += U16(r, off::kMetaSegDataSize);
        break;
      case SIG_CD_WINMETAHEADER:
        if (s_.meta_header) s_.second_meta_header = true;
        s_.meta_header = r;
        break;
      case SIG_CD_BEGIN:
        s_.begin_record = r;
        break;
      case SIG_CD_END:
        s_.end_record = r;
        s_.stop = r;
        s_.after = r->next;
        return;
      default:
        break;
    }
    // The new records were inserted right behind split_stop, so its next link is now the first of
    // them and not the segment or header that caused the split.
    if (s_.split_graphic) {  // the graphic ends where the split one begins
      s_.stop = s_.split_stop;
      s_.after = s_.split_stop->next;
      return;
    }
    // The scan ends on kept and not on r, because ImageSegment may have removed and freed r.
    if (!next) {
      s_.stop = kept;
      s_.after = nullptr;
      return;
    }
    last_kept = kept;
    r = next;
  }
}

cdrecord_info* Repairer::ImageSegment(cdrecord_info* seg, cdrecord_info* last_kept, cdrecord_info** kept) {
  const std::uint16_t data_size = U16(seg, off::kSegDataSize);
  const std::uint16_t seg_size = U16(seg, off::kSegSize);
  // A segment may carry up to 3 bytes of padding, and the record must hold the 10 header bytes
  // plus the data. With 100 data bytes, a segment size of 100 to 103 and a record of at least 110
  // bytes pass.
  const bool valid =
      seg_size >= data_size && seg_size - data_size <= 3 && seg->record_length >= std::uint32_t{data_size} + 10;
  cdrecord_info* next = seg->next;
  if (!valid) {
    cdrecord_info* header = s_.image_header;
    // A broken segment directly behind a GIF image header is taken for the lost start of the GIF
    // when another segment follows that does not itself start one. A new header segment can then
    // take its place.
    if (header && U16(header, off::kImageType) == 1 && header == last_kept && next &&
        next->signature == SIG_CD_IMAGESEGMENT && next->record_length > 16 && !StartsGif(next)) {
      const std::uint32_t w = U16(header, off::kImageWidth), h = U16(header, off::kImageHeight);
      // Oversized dimensions are brought within 1600 by 2400 in whole percent, width first. For
      // 3200 x 9600 the width becomes 1600 and the height 300 * 1600 / 100 = 4800; that is still
      // too high, so the height becomes 2400 and the width, from the original ratio, 33 * 2400 /
      // 100 = 792.
      if (w > 1600 || h > 2400) {
        std::uint32_t width = w, height = h;
        if (width > 1600) {
          width = 1600;
          height = h * 100 / w * 1600 / 100;
        }
        if (height > 2400) {
          height = 2400;
          width = w * 100 / h * 2400 / 100;
        }
        s_.width = static_cast<std::uint16_t>(width);
        s_.height = static_cast<std::uint16_t>(height);
      }
      if (repair_) {
        cdrecord_info* gif = NewGifHeaderSegment(s_.width, s_.height);
        if (!gif) {  // the broken segment stays: the list is whole, the scan ends here
          *kept = seg;
          return next;
        }
        // The image header is changed only once the new segment exists, so a failed build leaves
        // the record as it was.
        if (w > 1600 || h > 2400) {
          SetU16(header, off::kImageWidth, s_.width);
          SetU16(header, off::kImageHeight, s_.height);
        }
        seg->InsertBefore(gif);
        s_.first_segment = gif;
        s_.first_segment_virtual = false;
      } else {
        s_.first_segment = seg;
        s_.first_segment_virtual = true;
      }
      // The header segment is a valid segment that starts a GIF: counted like one, so that the image
      // header's counts take it in.
      ++s_.image_segments;
      s_.image_bytes += 13;
      // 13 is the data size that NewGifHeaderSegment gives its record: the 6-byte signature and
      // the 7-byte screen descriptor.
      s_.gif_segments = 1;
      s_.gif_bytes = 13;
      s_.last_gif_start = s_.first_segment;
    }
    AddDefect();
    // The record before the broken one has to be fetched before Remove frees the node. If a GIF
    // header segment was just inserted, it is that record.
    if (repair_) {
      *kept = seg->previous;
      Remove(seg);
    } else {
      // In verify mode the broken segment stays in the list but is passed over as if removed; after a
      // stand-in header segment nothing is "just before" the next broken one.
      *kept = s_.first_segment == seg ? seg : last_kept;
    }
    return next;
  }

  // The first valid segment opens the picture whatever its data starts with. In repair mode a
  // later GIF or PNG start means a second picture, which is split off before it enters this
  // graphic's totals.
  if (!s_.first_segment) {
    s_.first_segment = seg;
  } else if (repair_ && StartsGif(seg)) {
    return Split(seg, 1);
  } else if (repair_ && StartsPng(seg)) {
    return Split(seg, 2);
  }
  ++s_.image_segments;
  s_.image_bytes += data_size;
  // The totals per format need the image header to stand before its segments. A segment that
  // starts a picture restarts them, so they describe the run from the last start on: GIF segments
  // of 13, 200 and 300 bytes give 3 segments and 513 bytes.
  if (cdrecord_info* header = s_.image_header) {
    const std::uint16_t type = U16(header, off::kImageType);
    if (type == 1) {
      if (StartsGif(seg)) {
        s_.gif_segments = 1;
        s_.gif_bytes = data_size;
        s_.last_gif_start = seg;
      } else {
        ++s_.gif_segments;
        s_.gif_bytes += data_size;
      }
    } else if (s_.png_header && type == 3 && U16(s_.png_header, off::kPngType) == 4) {
      if (StartsPng(seg)) {
        s_.png_segments = 1;
        s_.png_bytes = data_size;
      } else {
        ++s_.png_segments;
        s_.png_bytes += data_size;
      }
    }
  }
  return next;
}

cdrecord_info* Repairer::Split(cdrecord_info* at, int kind) {
  // Build every record first, so that a failed build changes nothing.
  cdrecord_info* text = NewTextRun();
  // A bitmap split begins at an existing bitmap header, so it needs no image or PNG header, and
  // its graphic takes nothing over from the one before.
  cdrecord_info* graphic = kind == 3 ? NewBitmapSplitGraphic() : NewGraphicCopy();
  cdrecord_info* header = nullptr;
  cdrecord_info* png = nullptr;
  if (kind != 3) {
    std::uint32_t count = 0, bytes = 0;
    // Counts the unbroken run of image segments from the split point, by their stated sizes: two
    // segments of 500 and 300 bytes give a count of 2 and 800 bytes.
    for (const cdrecord_info* r = at; r && r->signature == SIG_CD_IMAGESEGMENT; r = r->next) {
      ++count;
      bytes += U16(r, off::kSegDataSize);
    }
    std::uint16_t w = 0, h = 0;
    if (kind == 1) {
      GifSize(at, &w, &h);
      header = NewImageHeader(1, w, h, bytes, count);
    } else {
      PngSize(at, &w, &h);
      // For a PNG the image header carries zero size and count; the real totals go into the PNG
      // header.
      header = NewImageHeader(3, w, h, 0, 0);
      png = NewPngHeader(bytes, count);
      if (header && png && !out_of_memory_) {
        s_.width = w;
        s_.height = h;
      }
    }
  }
  // One failed build is enough to give up the split. Discard accepts null, so the records that did
  // get built can be freed without sorting them out.
  if (out_of_memory_) {
    for (cdrecord_info* n : {text, graphic, header, png}) Discard(n);
    return at->next;
  }
  // Must be read before the insertions, which change the record in front of the split point.
  s_.split_stop = at->previous;
  // Each record goes directly before the split point, so the list ends up in the order of this
  // array, followed by the picture's own records.
  for (cdrecord_info* n : {text, graphic, header, png}) {
    if (n) at->InsertBefore(n);
  }
  s_.split_graphic = graphic;
  return at->next;
}

// ---- finish ----

void Repairer::Finish() {
  s_.finding = false;
  // Zero means that this call has consumed nothing yet. In verify mode copy-through is off in the
  // pass, so the records are consumed without being written.
  if (ctx_->last_consumed == 0) {
    if (ctx_->copy_through) WriteThrough(s_.stop);
    ConsumeThrough(s_.stop);
    return;
  }
  // A graphic split off after its records were written with the graphic before it: records built by
  // this pass behind the written ones carry no record number, so the engine would never write them;
  // write them here. A following graphic that ends this one is left to the engine to treat.
  if (!ctx_->copy_through || !written_tail_) return;
  cdrecord_info* through = s_.stop;
  if (through == s_.after && through->signature == SIG_CD_GRAPHIC && through->record_number != 0) {
    through = through->previous;
  }
  if (!through || through == written_tail_ || !Precedes(written_tail_, through)) return;
  WriteThrough(through);
  const std::uint32_t consumed = ctx_->last_consumed;
  ConsumeThrough(through);
  // ConsumeThrough looks backwards for a numbered record and may land on a lower number than
  // before. The larger one is kept, or the walk would treat finished records again.
  ctx_->last_consumed = std::max(consumed, ctx_->last_consumed);
}

void Repairer::WriteThrough(cdrecord_info* through, const SkipFn& skip) {
  cdrecord_info* from = start_;
  if (written_tail_) {
    if (written_tail_ == through || !Precedes(written_tail_, through)) return;
    if (Precedes(start_, written_tail_)) from = written_tail_->next;
  }
  for (cdrecord_info* r = from; r; r = r->next) {
    if (!skip || !skip(r)) {
      status_ = AppendCDRecord(r->data, r->signature, static_cast<std::uint16_t>(r->record_length), &ctx_->out);
    }
    if (r == through) break;
  }
  written_tail_ = through;
}

// Built records have number 0, so the walk goes back to the nearest record from the original
// numbering: with numbers 5, 6, 0, 0 the last one gives 6. Without a numbered record the result is
// 0.
void Repairer::ConsumeThrough(const cdrecord_info* r) {
  while (r && r->record_number == 0) r = r->previous;
  ctx_->last_consumed = r ? r->record_number : 0;
}

// Numbers cannot settle the order, since built records share number 0, so the links are followed.
// Null or the same record twice gives false.
bool Repairer::Precedes(const cdrecord_info* a, const cdrecord_info* b) {
  if (!a || !b || a == b) return false;
  // Walk on from both at once: the walk that meets the other record decides, after as many steps as
  // the two lie apart.
  for (const cdrecord_info *x = a->next, *y = b->next; x || y;) {
    if (x == b) return true;
    if (y == a) return false;
    if (x) x = x->next;
    if (y) y = y->next;
  }
  return false;
}

void Repairer::Remove(cdrecord_info* node) {
  if (!node) return;
  cdrecord_info** pointers[] = {&s_.image_header,    &s_.png_header,          &s_.bitmap_header,
                                &s_.meta_header,     &s_.pattern_table,       &s_.begin_record,
                                &s_.end_record,      &s_.first_segment,       &s_.last_gif_start,
                                &s_.first_bitmap_segment, &s_.first_meta_segment};
  for (cdrecord_info** p : pointers) {
    if (*p == node) *p = nullptr;
  }
  // These two mark places in the list, so they step back one record where the others become null.
  // A null tail would make WriteThrough begin again at the graphic's first record.
  if (s_.stop == node) s_.stop = node->previous;
  if (written_tail_ == node) written_tail_ = node->previous;
  RemoveRecordNode(node);
}

// ---- counters, messages and the list ----

void Repairer::AddDefect() {
  // This is the count that the pass answers with; without session globals the defect goes
  // uncounted.
  if (session_ && session_->globals) ++session_->globals->record_range_first;
}

// Kept apart from ListEntry, which only reads the number: it has to be advanced beforehand, and
// entries written without an advance between them share it.
void Repairer::NextListNumber() {
  if (session_ && session_->globals) ++session_->globals->record_range_last;
}

// Scan reads a zero width or height as not given. Without a graphic record the setters do nothing.
void Repairer::ResetDisplaySize() {
  SetU16(s_.graphic, off::kGraphicDestWidth, 0);
  SetU16(s_.graphic, off::kGraphicDestHeight, 0);
  SetU16(s_.graphic, off::kGraphicResize, 0);
}

// The buffer is shared by the session and holds one message, so Log, LogOnly and ListEntry have to
// come before the next Format. Text that is too long is cut.
void Repairer::Format(const char* format, ...) {
  if (!session_) return;
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(session_->message_buffer, sizeof session_->message_buffer, format, args);
  va_end(args);
}

void Repairer::LogOnly() {
  if (session_) plat::LogText(plat::NOERROR, session_->message_buffer);
}

void Repairer::Log() {
  LogOnly();
  if (session_ && verbosity_ > 2) ShowStatusMessage(session_->message_buffer);
}

// Entries stand one behind the other, each with its own terminating zero. An entry of 20
// characters at position 0 has its zero at 20, and the next one starts at 21.
void Repairer::ListEntry() {
  NuvexRTChunk* chunk = ctx_->chunk;
  if (!session_ || !chunk || !chunk->event_strings[0]) return;
  const unsigned number = session_->globals ? session_->globals->record_range_last : 0;
  char entry[kMessageBufferSize + 16];
  const int n = std::snprintf(entry, sizeof entry, "%u) %s", number, session_->message_buffer);
  if (n < 0) return;
  // snprintf answers the length the full text would have needed, so it is capped at what the
  // buffer really holds.
  const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(n), sizeof entry - 1);
  // The write position is 16 bits: the list ends where the string or the position ends.
  const std::size_t limit = std::min<std::size_t>(chunk->event_string_capacity, 0xFFFF);
  const std::size_t position = chunk->event_write_position;
  if (position + length + 1 > limit) return;  // an entry that does not fit is left out
  std::memcpy(chunk->event_strings[0] + position, entry, length);
  chunk->event_strings[0][position + length] = '\0';
  // The cast loses nothing, because the test above keeps the new position within 0xFFFF.
  chunk->event_write_position = static_cast<std::uint16_t>(position + length + 1);
}

// ---- records built by the repair ----

cdrecord_info* Repairer::NewNode(std::uint32_t length, std::uint16_t signature) {
  cdrecord_info* node = nullptr;
  std::uint8_t* data = nullptr;
  // With a value of 2, two builds succeed and the third fails; a negative value is never counted
  // down.
  if (g_fail_after != 0) {
    if (g_fail_after > 0) --g_fail_after;
    node = new (std::nothrow) cdrecord_info;
    data = node ? NewRecordData(length) : nullptr;
  }
  // Covers a failed node as well as failed data. The mark stays set for the whole call, so the
  // event is logged once, and Scan, Split and Run all stop on it.
  if (!data) {
    delete node;
    if (!out_of_memory_) plat::LogEvent(plat::NOERROR, "Out of memory at %d in %s", __LINE__, kFileTag);
    out_of_memory_ = true;
    return nullptr;
  }
  node->data = data;
  node->record_length = length;
  node->signature = signature;
  node->record_number = 0;
  node->flags = kRecordOwnsData;
  // Word-form records get a 16-bit signature and a 32-bit length here. The PNG header has one byte
  // for each, so NewPngHeader writes its own.
  if (signature < 0x100 && signature != SIG_CD_PNGHEADER) {
    plat::StoreU16(data, signature);
    plat::StoreU32(data + 2, length);
  }
  return node;
}

// The data is freed first and its pointer cleared, so Delete meets a node without data.
void Repairer::Discard(cdrecord_info* node) {
  if (!node) return;
  FreeRecordData(node->data);
  node->data = nullptr;
  node->Delete();
}

cdrecord_info* Repairer::NewTextRun() {
  cdrecord_info* n = NewNode(8, SIG_CD_TEXT);
  if (!n) return nullptr;
  plat::StoreU16(n->data, SIG_CD_TEXT);
  plat::StoreU16(n->data + 2, 8);
  n->data[4] = 1;   // font face 1
  n->data[7] = 10;  // 10 points
  return n;
}

// The copy is cut to 28 bytes, and a shorter source is copied only as far as it goes. Signature
// and length are stored again afterwards, because the copied bytes bring the source's own length:
// a 40-byte source would otherwise leave 40 in a 28-byte record.
cdrecord_info* Repairer::NewGraphicCopy() {
  cdrecord_info* n = NewNode(28, SIG_CD_GRAPHIC);
  if (!n) return nullptr;
  const cdrecord_info* g = s_.graphic ? s_.graphic : start_;
  if (g && g->data) std::memcpy(n->data, g->data, std::min<std::uint32_t>(g->record_length, 28));
  plat::StoreU16(n->data, SIG_CD_GRAPHIC);
  plat::StoreU32(n->data + 2, 28);
  return n;
}

cdrecord_info* Repairer::NewBitmapSplitGraphic() {
  cdrecord_info* n = NewNode(28, SIG_CD_GRAPHIC);
  if (n) n->data[off::kGraphicVersion] = 1;
  return n;
}

cdrecord_info* Repairer::NewImageHeader(std::uint16_t type, std::uint16_t width, std::uint16_t height,
                                        std::uint32_t size, std::uint32_t segments) {
  cdrecord_info* n = NewNode(28, SIG_CD_IMAGEHEADER);
  if (!n) return nullptr;
  SetU16(n, off::kImageType, type);
  SetU16(n, off::kImageWidth, width);
  SetU16(n, off::kImageHeight, height);
  SetU32(n, off::kImageSize, size);
  SetU32(n, off::kImageSegments, segments);
  return n;
}

// The type value 4 is what ImageSegment asks for, together with image type 3, before it counts PNG
// segments, so the scan of the split-off graphic takes them in.
cdrecord_info* Repairer::NewPngHeader(std::uint32_t size, std::uint32_t segments) {
  cdrecord_info* n = NewNode(20, SIG_CD_PNGHEADER);
  if (!n) return nullptr;
  n->data[0] = SIG_CD_PNGHEADER;
  n->data[1] = 20;
  SetU16(n, off::kPngType, 4);
  SetU32(n, off::kPngSize, size);
  SetU32(n, off::kPngSegments, segments);
  return n;
}

// The 24 bytes are 10 of record header, 13 of data and 1 of padding, which the segment size of 14
// includes. The record thus passes the validity test in ImageSegment. Width and height follow the
// 6 signature bytes, at offsets 16 and 18.
cdrecord_info* Repairer::NewGifHeaderSegment(std::uint16_t width, std::uint16_t height) {
  cdrecord_info* n = NewNode(24, SIG_CD_IMAGESEGMENT);
  if (!n) return nullptr;
  SetU16(n, off::kSegDataSize, 13);
  SetU16(n, off::kSegSize, 14);
  std::memcpy(n->data + off::kSegData, "GIF89a", 6);
  SetU16(n, 16, width);
  SetU16(n, 18, height);
  n->data[20] = 0xE7;  // global colour table of 256 entries, 8 bits per primary
  return n;
}

// Takes its sizes, segment count and pattern table from the scan state, so it gives useful values
// only after Scan has gone through the graphic.
cdrecord_info* Repairer::NewBitmapHeader() {
  cdrecord_info* n = NewNode(38, SIG_CD_BITMAPHEADER);
  if (!n) return nullptr;
  SetU16(n, off::kBmpDestWidth, s_.width);
  SetU16(n, off::kBmpDestHeight, s_.height);
  SetU16(n, off::kBmpWidth, s_.width);
  SetU16(n, off::kBmpHeight, s_.height);
  SetU16(n, 26, 8);  // bits per pixel
  SetU16(n, 28, 1);  // samples per pixel
  SetU16(n, 30, 8);  // bits per sample
  SetU16(n, off::kBmpSegments, static_cast<std::uint16_t>(s_.bitmap_segments));
  SetU16(n, 34, 256);
  SetU16(n, 36, s_.pattern_table ? 64 : 0);
  return n;
}

}  // namespace graphicrepair
