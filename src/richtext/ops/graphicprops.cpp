// The graphic and attachment property readers (see graphicprops.h). The first record that yields a value
// sets the context's result flag, except for the file size, which adds up over every file hotspot.
#include "richtext/ops/graphicprops.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "richtext/chunk/altercontext.h"
#include "richtext/ops/graphicfields.h"
#include "richtext/records/attachments.h"
#include "richtext/records/imagesize.h"
#include "session/lsxsessi.h"

namespace {

using gfx::U16;
using gfx::U32;
using Record = std::basic_string_view<std::uint8_t>;

// The longest alternative text given back, in bytes.
constexpr std::uint32_t kAltTextLimit = 255;
// The value of arg1 that asks for the size under a hotspot's original name instead of its stored
// one.
constexpr std::uint32_t kOriginalNameProperty = 2621;

template <typename... Args>
void Put(char* buffer, const char* format, Args... args) {
  // Longer text is cut and still ends in a NUL. The bound is the same for either session buffer,
  // so both must hold kMessageBufferSize bytes.
  std::snprintf(buffer, kMessageBufferSize, format, args...);
}

// Ops 29, 92 (height) and 31, 93 (width).
void ReadSize(AlterContext* c, std::uint16_t signature, Record r, bool width) {
  char* out = c->session->work_buffer2;
  // Ops 29 and 31 give inches where the graphic's size is not in pixels; 92 and 93 convert it to
  // pixels.
  const bool inches = c->op == 29 || c->op == 31;
  switch (signature) {
    case SIG_CD_GRAPHIC: {
      // A zero here means the graphic sets no size of its own; leaving the flag unset lets a
      // following image record answer.
      if (U16(r, 22) == 0) return;
      const std::uint16_t size = U16(r, width ? 6 : 8);
      // The low bit of byte 25 marks a size in pixels, printed as it is even for the inch ops.
      // Otherwise the unit is 1/1440 inch: 2160 gives "1.500" inches, or 2160 / 15 = 144 pixels at
      // 96 to the inch.
      if (gfx::U8(r, 25) & 1) Put(out, "%ld", static_cast<long>(size));
      else if (inches) Put(out, "%5.3f", size / 1440.0);
      else Put(out, "%ld", static_cast<long>(size / 15));
      // A zero is written but does not end the search, so a later image record can overwrite it.
      if (size != 0) c->result_flag = 1;
      return;
    }
    case SIG_CD_BITMAPHEADER:
    case gfx::kSigImageHeader: {
      const std::uint16_t size = signature == SIG_CD_BITMAPHEADER ? U16(r, width ? 22 : 24) : U16(r, width ? 8 : 10);
      if (size == 0) return;
      Put(out, "%ld", static_cast<long>(size));
      c->result_flag = 1;
      return;
    }
    case gfx::kSigImageSegment: {
      std::uint16_t w = 0, h = 0;
      // Segments are reached when no earlier record gave a size, so it is worked out from the
      // list. This answer is final even if it is 0.
      GetImageSizeFromRecords(c->current_record, &w, &h);
      Put(out, "%ld", static_cast<long>(width ? w : h));
      c->result_flag = 1;
      return;
    }
    default: return;
  }
}

// Width over height of the image itself; the graphic's displayed size plays no part. An image of
// 640 by 480 gives "1.3333".
void ReadRatio(AlterContext* c, std::uint16_t signature, Record r) {
  std::uint16_t w = 0, h = 0;
  if (signature == SIG_CD_BITMAPHEADER) {
    w = U16(r, 22);
    h = U16(r, 24);
  } else if (signature == gfx::kSigImageHeader) {
    w = U16(r, 8);
    h = U16(r, 10);
  } else if (signature == gfx::kSigImageSegment) {
    GetImageSizeFromRecords(c->current_record, &w, &h);
  } else {
    return;
  }
  // Keeps the division below from a zero height and leaves the answer to a later record.
  if (w == 0 || h == 0) return;
  Put(c->session->work_buffer2, "%5.4f", static_cast<double>(w) / h);
  c->result_flag = 1;
}

// Image records always answer in pixels; only a graphic with its own size and a clear pixel bit
// answers in inches.
void ReadUnit(AlterContext* c, std::uint16_t signature, Record r) {
  bool pixels = true;
  if (signature == SIG_CD_GRAPHIC) {
    // A graphic without a size or height leaves the unit to the image record after it.
    if (U16(r, 22) == 0 || U16(r, 8) == 0) return;
    pixels = (gfx::U8(r, 25) & 1) != 0;
  } else if (signature == SIG_CD_BITMAPHEADER) {
    if (U16(r, 24) == 0) return;
  } else if (signature == gfx::kSigImageHeader) {
    if (U16(r, 10) == 0) return;
  } else if (signature != gfx::kSigImageSegment) {
    return;
  }
  const bool abbrev = c->op == 94;
  Put(c->session->work_buffer2, "%s", pixels ? (abbrev ? "px" : "pixels") : (abbrev ? "in" : "inches"));
  c->result_flag = 1;
}

// The kind word of an image header: "JPEG", "GIF" or "PNG".
const char* KindWord(const cdrecord_info* header) {
  // A null header reads as type 0 and ends as "GIF". Types other than 1 and 2 are "PNG" only when
  // the PNG header record follows directly.
  const std::uint16_t type = U16(header, 6);
  if (type == 2) return "JPEG";
  if (type == 1) return "GIF";
  return header && header->next && header->next->signature == gfx::kSigPngHeader ? "PNG" : "GIF";
}

// From the node after an image header without segments, the record that ends the look for a resource
// (a text, hotspot end, resource record or storage link), or null.
const cdrecord_info* ResourceStop(const cdrecord_info* from, bool storage_link_stops) {
  // The caller still has to test what kind of record stopped the scan; a text or hotspot end means
  // there is no resource.
  for (const cdrecord_info* n = from; n; n = n->next) {
    if (n->signature == SIG_CD_TEXT || n->signature == SIG_CD_HOTSPOTEND || gfx::IsResourceSignature(n->signature) ||
        (storage_link_stops && n->signature == gfx::kSigStorageLink))
      return n;
  }
  return nullptr;
}

void ReadFormat(AlterContext* c, std::uint16_t signature, Record r) {
  char* out = c->session->message_buffer;
  if (signature == SIG_CD_BITMAPHEADER) {
    Put(out, "Notes Bitmap");
  } else if (signature == gfx::kSigStorageLink && U16(r, 4) == 4) {
    Put(out, "URL reference");
  } else if (signature == gfx::kSigImageHeader) {
    std::string value = KindWord(c->current_record);
    // A header that counts no segments may stand for a shared resource, so the records after it
    // decide the suffix, as in "GIF Image Resource".
    if (U32(r, 16) == 0) {
      const cdrecord_info* stop = ResourceStop(c->current_record ? c->current_record->next : nullptr, true);
      if (gfx::IsImageResource(stop))
        value += gfx::IsFormulaResource(stop) ? " Image Resource (formula)" : " Image Resource";
    }
    Put(out, "%s", value.c_str());
  } else {
    // Written without setting the flag: it stands only if no later record answers.
    Put(out, "Undetermined");
    return;
  }
  c->result_flag = 1;
}

void ReadExtension(AlterContext* c, std::uint16_t signature, Record r) {
  char* out = c->session->message_buffer;
  if (signature == SIG_CD_BITMAPHEADER) {
    Put(out, "bmp");
  } else if (signature == gfx::kSigStorageLink && U16(r, 4) == 4) {
    // For a URL the empty text is the real answer and ends the search, while the empty text in the
    // last branch lets it go on.
    out[0] = '\0';
  } else if (signature == gfx::kSigImageHeader) {
    // Held as a string_view so that the comparisons below compare characters, not pointers.
    const std::string_view kind = KindWord(c->current_record);
    Put(out, "%s", kind == "JPEG" ? "jpg" : kind == "PNG" ? "png" : "gif");
  } else {
    out[0] = '\0';
    return;
  }
  c->result_flag = 1;
}

// The extra data is taken as a position only for these two record kinds; for others, or a null
// node, the result is null.
const cdposition_extra_info* Location(const cdrecord_info* n) {
  return n && (n->signature == SIG_CD_GRAPHIC || n->signature == SIG_CD_BITMAPHEADER)
             ? static_cast<const cdposition_extra_info*>(n->extra)
             : nullptr;
}

void ReadOffset(AlterContext* c, std::uint16_t signature) {
  const cdrecord_info* graphic = c->current_record;
  // Without a position on the graphic there is nothing to fall back on, so no answer is given.
  if (signature != SIG_CD_GRAPHIC || !Location(graphic)) return;
  char* out = c->session->message_buffer;
  // An image resource: an image header without segments right after the graphic (or one record later).
  const cdrecord_info* next = graphic->next;
  const cdrecord_info* scan_from = nullptr;
  if (next && next->signature == gfx::kSigImageHeader) {
    // A header with segments holds its own image, so no resource is looked for.
    if (U32(next, 16) == 0) scan_from = next->next;
  } else if (next && next->next && next->next->signature == gfx::kSigImageHeader && U32(next->next, 16) == 0) {
    scan_from = next->next->next;
  }
  const cdrecord_info* stop = nullptr;
  // Unlike ResourceStop, this scan passes over hotspot ends and storage links.
  for (const cdrecord_info* n = scan_from; n; n = n->next) {
    if (n->signature == SIG_CD_TEXT || gfx::IsResourceSignature(n->signature)) {
      stop = n;
      break;
    }
  }
  // Only a resource with a fixed name answers by name; a formula resource is located by position
  // like an inline image. A null stop fails the first test, so the second never sees it.
  if (gfx::IsImageResource(stop) && !gfx::IsFormulaResource(stop)) {
    const std::string_view name = gfx::ResourceName(stop);
    // The name is not NUL-terminated in the record, so its length must be passed.
    Put(out, "%.*s", static_cast<int>(name.size()), name.data());
  } else {
    // Starts from the graphic's position, which a bitmap header found before the next text
    // replaces when it carries its own.
    const cdposition_extra_info* where = Location(graphic);
    for (const cdrecord_info* n = next ? next->next : nullptr; n; n = n->next) {
      if (n->signature == SIG_CD_TEXT) break;
      if (n->signature == SIG_CD_BITMAPHEADER) {
        if (Location(n)) where = Location(n);
        break;
      }
    }
    // Item index in decimal, offset in hex: item 2 at offset 255 gives "2.ff".
    Put(out, "%d.%x", static_cast<int>(where->item_index), static_cast<unsigned>(where->offset));
  }
  c->result_flag = 1;
}

void ReadAltText(AlterContext* c, std::uint16_t signature, Record r) {
  char* out = c->session->work_buffer2;
  // The end record that closes a graphic was reached before any alternative text, so the answer is
  // empty and a later graphic's text is not taken.
  if (signature == SIG_CD_END && U16(r, 4) == SIG_CD_GRAPHIC) {
    out[0] = '\0';
    c->result_flag = 1;
    return;
  }
  if (signature != gfx::kSigAltText) return;
  const std::size_t available = r.size() > 12 ? r.size() - 12 : 0;
  // The stored length is cut to the bytes present and to the limit: a 40-byte record claiming 300
  // gives min(300, 28, 255) = 28.
  const std::size_t n = std::min<std::size_t>({U16(r, 4), available, kAltTextLimit});
  std::string_view text(reinterpret_cast<const char*>(r.data()) + (available ? 12 : 0), n);
  text = text.substr(0, text.find('\0'));
  Put(out, "%.*s", static_cast<int>(text.size()), text.data());
  c->result_flag = 1;
}

void ReadStorage(AlterContext* c, std::uint16_t signature) {
  if (signature != SIG_CD_GRAPHIC) return;
  // Stands when the scan meets a stop or the list's end first. The first graphic always answers,
  // so later ones are not examined.
  const char* value = "Undetermined";
  for (const cdrecord_info* n = c->current_record ? c->current_record->next : nullptr; n; n = n->next) {
    const std::uint16_t s = n->signature;
    // The scan must not run into the next graphic, or its image would be reported for this one.
    if (s == SIG_CD_TEXT || s == SIG_CD_HOTSPOTEND || s == SIG_CD_GRAPHIC) break;
    if (gfx::IsResourceSignature(s)) {
      // A resource reference that is not an image still ends the scan.
      value = !gfx::IsImageResource(n)      ? "Unknown"
              : gfx::IsFormulaResource(n) ? "Image Resource (formula)"
                                           : "Image Resource";
      break;
    }
    if (s == gfx::kSigImageSegment || s == gfx::kSigBitmapSegment) {
      value = "Inline";
      break;
    }
    if (s == gfx::kSigStorageLink) {
      const std::uint16_t type = U16(n, 4);
      value = type == 1 ? "Storage Link Attachment" : type == 4 ? "Storage Link URL" : "Storage Link";
      break;
    }
  }
  Put(c->session->message_buffer, "%s", value);
  c->result_flag = 1;
}

void AddFileSize(AlterContext* c, std::uint16_t signature, Record r) {
  // A hotspot that holds no data names no file and adds nothing.
  if (!gfx::IsFileHotspot(signature, r) || U16(r, 10) == 0) return;
  const std::string_view data = gfx::HotspotData(r);
  std::string_view name = gfx::NthText(data, 0);
  // Falls back to the stored name when the hotspot has no original name.
  if (c->arg1 == kOriginalNameProperty && !gfx::NthText(data, 1).empty()) name = gfx::NthText(data, 1);
  std::uint32_t size = 0;
  // An attachment whose size cannot be read counts as 0, so the others still add up.
  if (GetAttachmentSize(c->db, c->note_handle, std::string(name).c_str(), &size, 1) != plat::NOERROR) size = 0;
  char* out = c->session->work_buffer2;
  // The running total lives as text in the buffer between records: "1200" plus a file of 300
  // becomes "1500". The buffer must therefore hold a number or empty text when the walk starts.
  const long total = std::strtol(out, nullptr, 10) + static_cast<long>(size);
  Put(out, "%ld", total);
}

}  // namespace

plat::STATUS ActGraphicProperty(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                AlterContext* c, RecordActionOutput*) {
  if (!c || !c->session) return plat::NOERROR;
  // A null record becomes an empty view, from which the bounded readers give 0.
  const Record r(record, record ? length : 0);
  // Handled before the flag test, since the sum needs each file hotspot and never sets the flag.
  if (c->op == 66) {
    AddFileSize(c, signature, r);
    return plat::NOERROR;
  }
  // The flag must be clear when the walk starts; once it is set, the remaining records are
  // skipped.
  if (c->result_flag) return plat::NOERROR;
  switch (c->op) {
    case 29:
    case 92: ReadSize(c, signature, r, false); break;
    case 31:
    case 93: ReadSize(c, signature, r, true); break;
    case 52: ReadRatio(c, signature, r); break;
    case 53:
    case 94: ReadUnit(c, signature, r); break;
    case 39:
      // Tells whether the first graphic's size is in pixels, by the same bit that ReadSize tests.
      if (signature == SIG_CD_GRAPHIC) {
        Put(c->session->message_buffer, "%s", (gfx::U8(r, 25) & 1) ? "TRUE" : "FALSE");
        c->result_flag = 1;
      }
      break;
    case 50: ReadFormat(c, signature, r); break;
    case 90: ReadExtension(c, signature, r); break;
    case 51: ReadOffset(c, signature); break;
    case 91: ReadAltText(c, signature, r); break;
    case 67: ReadStorage(c, signature); break;
    default: break;
  }
  return plat::NOERROR;
}
