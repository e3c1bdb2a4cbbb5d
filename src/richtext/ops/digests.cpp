// File names, statistics, digests, lengths and encoded values (see digests.h).
#include "richtext/ops/digests.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <span>
#include <string>

#include "platform/charset/lmbcs.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/ops/graphicfields.h"
#include "richtext/records/imagesize.h"
#include "session/attachb64.h"
#include "session/base64.h"
#include "session/lsxsessi.h"
#include "session/md5.h"

namespace {

using gfx::U16;
using gfx::U32;
using Record = std::basic_string_view<std::uint8_t>;

// Answers questions about a chunk while its records are walked one at a time; no action here uses
// its output argument, so the records stay as they are. The actions that look for a first match
// test result_flag on entry and set it once they have settled on a record, which turns the rest of
// the walk into no-ops. The counting and digest actions instead add up over the whole walk, in the
// first number slot or in the MD5 state that the context carries. Names, digests and encoded
// values come back in session buffers, so a later user of the same buffer overwrites them.
constexpr std::uint32_t kFileNameProperty = 2337;
constexpr std::uint16_t kSigStyleName = 166;
constexpr std::uint16_t kSigPabHide = 0xFFBB;
constexpr std::uint16_t kSigPabFormulaRef = 188;

bool IsTextRecord(std::uint16_t s) { return s == SIG_CD_TEXT || s == SIG_CD_TEXT_ALT; }

// The text bytes of a text record: after the 8-byte header, up to its own length word.
std::string_view TextBytes(Record r) {
  // The length word is capped by the real record size, so a wrong one cannot lead past the end. A
  // 20-byte record that states 20 yields 12 text bytes; one that states 8 or less yields none.
  if (r.size() <= 8) return {};
  const std::size_t n = std::min<std::size_t>(U16(r, 2), r.size());
  return n > 8 ? std::string_view(reinterpret_cast<const char*>(r.data()) + 8, n - 8) : std::string_view();
}

// Cuts the text to leave room for the terminator, which has to be added here because a string_view
// into a record carries none.
void PutText(char* buffer, std::string_view text) {
  const std::size_t n = std::min<std::size_t>(text.size(), kMessageBufferSize - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Goes through globals without a check, so the caller must have found it non-null first, as
// ActCountRecords does.
std::uint32_t& Slot(AlterContext* c) { return c->session->globals->record_range_first; }

// Counts runs of ASCII letters and digits. Any other byte ends a run, including those from 0x80
// up, so "it's 42" gives 3: "it", "s" and "42". Each call starts outside a word, so a word split
// over two text records counts twice.
std::uint32_t Words(std::string_view text) {
  std::uint32_t words = 0;
  bool in_word = false;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    const bool part = b < 0x80 && std::isalnum(b);
    if (part && !in_word) ++words;
    in_word = part;
  }
  return words;
}

// A database set in the context wins; otherwise the one that holds the note is used.
plat::nsf::DBHANDLE Db(const AlterContext* c) { return c->db ? c->db : plat::nsf::NoteDb(c->note_handle); }

}  // namespace

// A file hotspot or storage link without a usable name empties the buffer but leaves result_flag
// unset, so the walk goes on to the next candidate. A name already found cannot be wiped this way,
// because the flag is tested first.
plat::STATUS ActFileName(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length, AlterContext* c,
                         RecordActionOutput*) {
  if (c->result_flag || !record) return plat::NOERROR;
  const Record r(record, length);
  char* out = c->session->message_buffer;
  if (gfx::IsFileHotspot(signature, r)) {
    const std::string_view data = gfx::HotspotData(r);
    if (data.empty()) {
      out[0] = '\0';
      return plat::NOERROR;
    }
    std::string_view name = gfx::NthText(data, 0);
    // The second text replaces the first unless arg1 asks for kFileNameProperty; an empty second
    // text leaves the first in place.
    if (c->arg1 != kFileNameProperty && !gfx::NthText(data, 1).empty()) name = gfx::NthText(data, 1);
    PutText(out, name);
    c->result_flag = 1;
  } else if (signature == gfx::kSigStorageLink) {
    const std::string_view data = gfx::StorageLinkData(r);
    if ((U16(r, 4) == 1 || U16(r, 4) == 6) && !data.empty()) {
      PutText(out, data);
      c->result_flag = 1;
    } else {
      out[0] = '\0';
    }
  }
  return plat::NOERROR;
}

// Only adds to the slot and never clears it, so the total includes whatever the slot held before
// the walk. Without globals there is no slot and nothing is counted.
plat::STATUS ActCountRecords(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* c, RecordActionOutput*) {
  if (!record || !c->session->globals) return plat::NOERROR;
  const Record r(record, length);
  std::uint32_t& slot = Slot(c);
  switch (c->op) {
    case 77: {
      if (!IsTextRecord(signature)) break;
      const std::string_view text = TextBytes(r);
      // Kind 1 works from the record length minus the 8-byte header, so a 30-byte record adds 22
      // and one of 8 bytes or less adds 0. Kinds 2 and 3 look at the text itself.
      if (c->arg1 == 1) slot += length > 8 ? length - 8 : 0;
      else if (c->arg1 == 2) slot += static_cast<std::uint32_t>(plat::charset::CountLmbcsChars(text));
      else if (c->arg1 == 3) slot += Words(text);
      break;
    }
    case 82:
      if (IsTextRecord(signature) && length >= 9) slot += length - 8;
      break;
    case 83: slot += length; break;
    case 86:
      // An image header states its size at offset 12, so the image's other records add nothing.
      // Bitmaps have their size added segment by segment, from offset 16.
      if (signature == gfx::kSigImageHeader || signature == gfx::kSigPngHeader) slot += U32(r, 12);
      else if (signature == gfx::kSigBitmapSegment) slot += U16(r, 16);
      break;
    default: break;
  }
  return plat::NOERROR;
}

// For op 79 only file hotspots count; otherwise the first graphic does. result_flag is set before
// the digest is computed, so a failing digest also ends the search, and its status is returned.
plat::STATUS ActDigestFirst(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                            AlterContext* c, RecordActionOutput*) {
  if (c->result_flag || !record) return plat::NOERROR;
  const Record r(record, length);
  char* out = c->session->message_buffer;
  const std::span<char> area(out, kMessageBufferSize);
  if (c->op == 79) {
    if (!gfx::IsFileHotspot(signature, r)) return plat::NOERROR;
    const std::string_view data = gfx::HotspotData(r);
    out[0] = '\0';
    if (data.empty()) return plat::NOERROR;
    c->result_flag = 1;
    return MD5HexOfAttachment(c->note_handle, area, std::string(gfx::NthText(data, 0)).c_str(), nullptr);
  }
  // A bitmap as first graphic settles the search with an empty text; a later image is not digested
  // in its place.
  if (signature == SIG_CD_BITMAPHEADER) {
    out[0] = '\0';
    c->result_flag = 1;
    return plat::NOERROR;
  }
  if (signature == gfx::kSigStorageLink) {
    const std::string_view name = gfx::StorageLinkData(r);
    if (U16(r, 4) != 1 || name.empty()) return plat::NOERROR;
    c->result_flag = 1;
    return MD5HexOfAttachmentImage(c->note_handle, area, std::string(name).c_str());
  }
  if (signature != gfx::kSigImageHeader) return plat::NOERROR;
  c->result_flag = 1;
  const cdrecord_info* header = c->current_record;
  // A zero at offset 16 starts a look ahead for a resource record that supplies the picture. Text,
  // a hotspot end or any resource record ends the look. An image resource is digested by its name
  // from the database; in all other cases the image's own records are digested.
  if (U32(r, 16) == 0) {
    const cdrecord_info* stop = header ? header->next : nullptr;
    while (stop && stop->signature != SIG_CD_TEXT && stop->signature != SIG_CD_HOTSPOTEND &&
           !gfx::IsResourceSignature(stop->signature))
      stop = stop->next;
    if (gfx::IsImageResource(stop)) {
      out[0] = '\0';
      // A formula stands where the name would be, so there is nothing to look up and the digest
      // stays empty.
      if (gfx::IsFormulaResource(stop)) return plat::NOERROR;
      return MD5HexOfImageResource(c->session, Db(c), std::string(gfx::ResourceName(stop)).c_str(), area);
    }
  }
  return MD5HexOfImageRecords(header, area);
}

// The caller must supply the MD5 state in the context and finish it after the walk; without a
// state the action does nothing. Records are added in walk order, so the same records in another
// order give another digest.
plat::STATUS ActDigestRecords(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                              AlterContext* c, RecordActionOutput*) {
  auto* md5 = static_cast<md5context_info*>(c->md5_state);
  if (!md5 || !record) return plat::NOERROR;
  const Record r(record, length);
  if (c->op == 80) {
    if (IsTextRecord(signature) && length >= 9) {
      const std::string_view text = TextBytes(r);
      MD5Update(md5, text.data(), static_cast<std::uint32_t>(text.size()));
    }
    return plat::NOERROR;
  }
  // Skipped whole, so for this digest two chunks that differ only in definitions or style names
  // are equal.
  if (signature == SIG_CD_PABDEFINITION || signature == kSigStyleName) return plat::NOERROR;
  // Paragraph ids are left out, so that renumbered definitions give the same digest.
  if ((signature == SIG_CD_PABREFERENCE || signature == kSigPabHide || signature == kSigPabFormulaRef) &&
      length <= kMessageBufferSize) {
    // The ids are zeroed in a copy because the record is read-only. A record too long for the work
    // buffer skips this branch and is digested as it stands.
    auto* copy = reinterpret_cast<std::uint8_t*>(c->session->work_buffer1);
    std::memcpy(copy, record, length);
    // Writes only where both bytes lie inside the record: zero(2) needs at least 4 bytes.
    const auto zero = [&](std::uint32_t at) {
      if (length >= at + 2) plat::StoreU16(copy + at, 0);
    };
    if (signature == SIG_CD_PABREFERENCE) zero(2);
    if (signature == kSigPabHide) zero(4);
    if (signature == kSigPabFormulaRef) {
      zero(2);
      zero(4);
    }
    MD5Update(md5, copy, length);
    return plat::NOERROR;
  }
  MD5Update(md5, record, length);
  return plat::NOERROR;
}

// arg1 is the largest result wanted, arg2 chooses image (0) or attachment (1), and arg3 is the
// line mode. The maximum is held to one below the scratch size so that the terminator always fits.
// result_flag is set before encoding, so a failure is not retried on a later record.
plat::STATUS ActEncodedValue(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* c, RecordActionOutput*) {
  if (c->result_flag || !record) return plat::NOERROR;
  LSXLsiSession* s = c->session;
  const std::uint32_t maximum = std::min<std::uint32_t>(c->arg1, kScratchSize - 1);
  const std::uint32_t kind = c->arg2;
  const std::uint16_t line_mode = static_cast<std::uint16_t>(c->arg3);
  const Record r(record, length);
  if (kind == 0 && signature == gfx::kSigImageHeader) {
    c->result_flag = 1;
    const cdrecord_info* header = c->current_record;
    // Line mode 2 asks for the raw bytes, with scratch_length as their only measure. If the size
    // is 0 or not below the maximum, or the copy yields nothing, control falls through to base64
    // without line breaks.
    if (line_mode == 2) {
      const std::uint32_t size = ImageDataSize(header);
      if (size != 0 && size < maximum) {
        const std::uint32_t copied = CopyImageToBuffer(header, reinterpret_cast<std::uint8_t*>(s->scratch), size);
        if (copied != 0) {
          s->scratch_length = static_cast<std::uint16_t>(copied);
          return plat::NOERROR;
        }
      }
    }
    const std::uint32_t breaks = line_mode == 1 ? 1 : 0;
    // Measured first, so that an image that is too long is given up before anything is encoded;
    // scratch and scratch_length then keep their earlier contents.
    const std::uint32_t needed = Base64LengthOfImage(header, 1, breaks);
    if (needed == 0 || needed >= maximum) return plat::NOERROR;
    std::uint32_t count = 0;
    const plat::STATUS status =
        EncodeImageBase64(s, std::span<char>(s->scratch, maximum + 1), header, nullptr, 1, breaks, nullptr, &count);
    if (status != plat::NOERROR || count > maximum) {
      s->scratch[0] = '\0';
      s->scratch_length = 0;
      return status;
    }
    s->scratch[count] = '\0';
    s->scratch_length = static_cast<std::uint16_t>(count);
    return plat::NOERROR;
  }
  if (kind == 1 && (signature == SIG_CD_HOTSPOTBEGIN || signature == SIG_CD_V4HOTSPOTBEGIN)) {
    const std::string_view name = gfx::NthText(gfx::HotspotData(r), 0);
    c->result_flag = 1;
    std::uint32_t count = 0;
    // Nothing is measured beforehand here: the whole scratch buffer is offered and the count is
    // checked afterwards. With a maximum of 1000 and a count of 1200 the buffer is emptied, the
    // length set to 0 and NOERROR returned.
    const plat::STATUS status = EncodeAttachmentBase64(s, c->note_handle, std::span<char>(s->scratch, kScratchSize),
                                                       name, nullptr, nullptr, line_mode, &count);
    if (status != plat::NOERROR || count > maximum) {
      s->scratch[0] = '\0';
      s->scratch_length = 0;
      return status == plat::NOERROR ? plat::NOERROR : status;
    }
    s->scratch_length = static_cast<std::uint16_t>(count);
  }
  return plat::NOERROR;
}
