// Graphic storage, bitmap conversion, export and zip entries (see graphicstorage.h).
#include "richtext/ops/graphicstorage.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/charset/lmbcs.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/os/path.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/graphicfields.h"
#include "richtext/records/cdstorage.h"
#include "richtext/records/imagesize.h"
#include "session/lsxsessi.h"
#include "session/zipstor.h"

namespace {

using gfx::U16;
using gfx::U32;

// What a file that cannot be made answers for an image (a bitmap's conversion answers 1028).
constexpr plat::STATUS kFileNotWritten = 0xFFFF;

// Where the storage look-ahead stops: the first record that tells how the graphic's image is held.
bool StopsStorageLookAhead(std::uint16_t s) {
  return s == gfx::kSigPngHeader || s == gfx::kSigStorageLink || s == gfx::kSigImageSegment ||
         s == gfx::kSigBitmapSegment || s == SIG_CD_TEXT || s == SIG_CD_HOTSPOTEND || gfx::IsResourceSignature(s);
}
cdrecord_info* StorageLookAhead(cdrecord_info* graphic) {
  cdrecord_info* n = graphic ? graphic->next : nullptr;
  while (n && !StopsStorageLookAhead(n->signature)) n = n->next;
  return n;
}
bool InImageRun(std::uint16_t s) {
  return s == gfx::kSigImageHeader || s == gfx::kSigImageSegment || s == gfx::kSigPngHeader ||
         s == SIG_CD_BITMAPHEADER || s == gfx::kSigBitmapSegment || s == gfx::kSigWinMetaHeader ||
         s == gfx::kSigImageRun87;
}

plat::STATUS Inline(AlterContext* c, cdrecord_info* graphic, RecordActionOutput* out) {
  cdrecord_info* link = StorageLookAhead(graphic);
  if (!link || link->signature != gfx::kSigStorageLink || U16(link, 4) != 1) return plat::NOERROR;
  const std::string_view name = gfx::StorageLinkData(gfx::Bytes(link));
  char* buffer = c->session->work_buffer1;
  const std::size_t n = std::min<std::size_t>(name.size(), kMessageBufferSize - 1);
  if (n != 0) std::memcpy(buffer, name.data(), n);  // a link too short for its name has no data at all
  buffer[n] = '\0';
  const plat::STATUS status = InsertRecordsFromAttachment(c, buffer, link, 1);
  // A missing or unreadable attachment leaves the stored graphic as it was.
  if (status != plat::NOERROR) return status;
  out->length = 0;
  link->flags |= kRecordMarked;
  if (link->next && link->next->signature == SIG_CD_BITMAPHEADER) link->next->flags |= kRecordMarked;
  return plat::NOERROR;
}

plat::STATUS Store(AlterContext* c, cdrecord_info* graphic, RecordActionOutput* out) {
  const cdrecord_info* stop = StorageLookAhead(graphic);
  if (!stop || (stop->signature != gfx::kSigImageSegment && stop->signature != gfx::kSigBitmapSegment &&
                stop->signature != gfx::kSigPngHeader))
    return plat::NOERROR;
  cdrecord_info* last = nullptr;
  for (cdrecord_info* n = graphic->next; n && InImageRun(n->signature); n = n->next) last = n;
  // A run that reaches the list's end is left whole, as is one whose attachment cannot be made.
  if (!last || !last->next) return plat::NOERROR;
  const plat::STATUS status = AttachGraphicAsFile(c, graphic, last);
  if (status != plat::NOERROR) return status;
  out->length = 0;
  for (cdrecord_info* n = graphic->next; n; n = n->next) {
    if (n->signature != SIG_CD_BITMAPHEADER) n->flags |= kRecordMarked;
    if (n == last) break;
  }
  return plat::NOERROR;
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

// The bytes of the image segments that directly follow `from`, while `remaining` counts down, each as a
// piece of one deflated entry; the entry is closed on every way out.
plat::STATUS ZipSegments(zipstorage* zip, const char* entry, const cdrecord_info* from, std::uint32_t count) {
  std::uint32_t remaining = count;
  bool open = false;
  int rc = 0;
  for (const cdrecord_info* n = from; n && n->signature == gfx::kSigImageSegment && remaining != 0; n = n->next) {
    const auto r = gfx::Bytes(n);
    const std::uint32_t size = std::min<std::uint32_t>(U16(r, 6), r.size() > 10 ? static_cast<std::uint32_t>(r.size() - 10) : 0);
    rc = AddBufferToZip(zip, entry, reinterpret_cast<const char*>(r.data()) + std::min<std::size_t>(10, r.size()), size,
                        remaining == count ? 1 : 0, remaining == 1 ? 1 : 0, 0);
    if (rc != 0) break;
    open = remaining != 1;
    --remaining;
  }
  // Fewer segments than the header counts, or a write that failed: the entry still ends here.
  if (open) {
    const int closed = AddBufferToZip(zip, entry, "", 0, 0, 1, 0);
    if (rc == 0) rc = closed;
  }
  return rc == 0 ? plat::NOERROR : plat::ERR_BAD_ARGUMENT_SYS;
}

}  // namespace

std::string ExportFileName(const char* path, const char* import_export_name, bool bitmap, std::uint16_t type) {
  const std::string_view given = path ? path : "";
  if (bitmap) {
    if (ContainsNoCase(given, ".gif")) return std::string(given);
  } else {
    for (const char* ext : {".gif", ".jpg", ".jpeg", ".png"})
      if (ContainsNoCase(given, ext)) return std::string(given);
  }
  std::string name(given);
  if (name.empty()) {
    name = import_export_name ? import_export_name : "";
    const std::string lower = plat::ToLowerAscii(name);
    const std::size_t cd = lower.find(".cd");
    if (cd != std::string::npos) name.resize(cd);
  }
  return name + (bitmap || type == 1 ? ".gif" : type == 2 ? ".jpg" : ".png");
}

plat::STATUS ActSetGraphicStorage(const std::uint8_t*, std::uint16_t signature, std::uint32_t, AlterContext* c,
                                  RecordActionOutput* out) {
  cdrecord_info* node = c->current_record;
  if (!node) return plat::NOERROR;
  if (signature != SIG_CD_GRAPHIC) {
    if (node->flags & kRecordMarked) {
      node->flags &= static_cast<std::uint16_t>(~kRecordMarked);
      out->length = 0;
    }
    return plat::NOERROR;
  }
  const char* value = c->data_text ? c->data_text : "";
  if (strcasecmp(value, "inline") == 0) return Inline(c, node, out);
  if (strcasecmp(value, "storage") == 0) return Store(c, node, out);
  return plat::NOERROR;
}

plat::STATUS ActConvertBitmaps(const std::uint8_t*, std::uint16_t signature, std::uint32_t, AlterContext* c,
                               RecordActionOutput* out) {
  const cdrecord_info* node = c->current_record;
  switch (signature) {
    case SIG_CD_BITMAPHEADER: {
      c->found = 0;
      if (node && node->previous && node->previous->signature == gfx::kSigStorageLink) return plat::NOERROR;
      const plat::STATUS status = ConvertBitmapToBuffer(c, node);
      if (status == plat::NOERROR) {
        out->length = 0;
      } else {
        // The bitmap stays whole: its tables and segments are kept with it.
        c->found = 2;
        plat::LogEvent(status, "Unable to convert bitmap graphic");
      }
      return plat::NOERROR;
    }
    case gfx::kSigBitmapSegment:
    case gfx::kSigColorTable:
    case gfx::kSigPatternTable:
    case gfx::kSigTransparentTable:
      if (c->found != 2) out->length = 0;
      return plat::NOERROR;
    default:
      c->found = 0;
      return plat::NOERROR;
  }
}

plat::STATUS ActExportGraphic(const std::uint8_t*, std::uint16_t signature, std::uint32_t, AlterContext* c,
                              RecordActionOutput*) {
  if (c->result_flag || (signature != gfx::kSigImageHeader && signature != SIG_CD_BITMAPHEADER)) return plat::NOERROR;
  c->result_flag = 1;
  const bool bitmap = signature == SIG_CD_BITMAPHEADER;
  const std::string name = ExportFileName(c->data_text, c->item ? c->item->ImportExportFile : nullptr, bitmap,
                                          U16(c->current_record, 6));
  char* buffer = c->session->message_buffer;
  if (name.size() >= kMessageBufferSize) {
    buffer[0] = '\0';
    return plat::ERR_BAD_ARGUMENT_SYS;
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  // The caller's name is stored text (LMBCS) and stays the answer; the file itself is made under the name
  // the host gives it (UTF-8, drive letters mapped), so that a non-ASCII name is not written as LMBCS bytes.
  std::string host;
  plat::STATUS status = plat::os::HostPath(plat::charset::LmbcsToUtf8(name), &host);
  if (status == plat::NOERROR) {
    status = bitmap ? ConvertBitmapToFile(c->session, host.c_str(), c->current_record)
                    : ExtractImageToFile(c->session, host.c_str(), c->current_record);
  } else {
    status = bitmap ? plat::ERR_NOT_FOUND : kFileNotWritten;
  }
  if (status != plat::NOERROR) buffer[0] = '\0';
  return status;
}

plat::STATUS ActAddImageToZip(const std::uint8_t*, std::uint16_t signature, std::uint32_t, AlterContext* c,
                              RecordActionOutput*) {
  if (c->result_flag) return plat::NOERROR;
  if (signature == SIG_CD_BITMAPHEADER) {
    c->result_flag = 1;
    return plat::NOERROR;
  }
  if (signature != gfx::kSigImageHeader) return plat::NOERROR;
  const cdrecord_info* header = c->current_record;
  auto* zip = reinterpret_cast<zipstorage*>(const_cast<char*>(c->second_text));
  const char* entry = c->data_text;
  if (!header || !zip || !entry) return plat::NOERROR;
  const std::uint32_t count = U32(header, 16);
  if (count != 0) {
    c->result_flag = 1;
    for (const cdrecord_info* n = header->next; n; n = n->next) {
      if (n->signature == SIG_CD_TEXT || n->signature == SIG_CD_HOTSPOTEND || gfx::IsResourceSignature(n->signature)) {
        if (gfx::IsImageResource(n)) return plat::NOERROR;
        break;
      }
    }
    return ZipSegments(zip, entry, header->next, count);
  }
  const cdrecord_info* png = header->next;
  if (png && png->signature == gfx::kSigPngHeader && U32(png, 8) != 0) {
    c->result_flag = 1;
    return ZipSegments(zip, entry, png->next, U32(png, 8));
  }
  return plat::NOERROR;
}
