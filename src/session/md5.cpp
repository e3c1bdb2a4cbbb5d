// MD5 digests through OpenSSL's EVP interface (see md5.h).
#include "session/md5.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/text.h"
#include "platform/nsf/design.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "session/base64.h"

namespace {

// Turns bytes from several sources into MD5 text: plain memory, a chain of image records, an image
// resource note or a file attachment. The memory digest is a single EVP call; the others run a
// local md5context_info through MD5Init, MD5Update and MD5Final, in that order. Both attachment
// digests find their item through WithAttachment and differ in the sink they give the extraction:
// one feeds each piece as it comes, the other splits the stream into records first and feeds only
// segment data.
constexpr std::uint16_t kSigImageSegment = 124;
// Segment data starts after 10 bytes of record; the 16-bit word at offset 6 holds its length.
constexpr std::uint32_t kSegmentDataOffset = 10;
constexpr std::uint16_t kDesignClassForm = 4;

// The 16 digest bytes as 32 lower-case digits and a NUL.
void WriteDigestText(const unsigned char* digest, std::span<char> out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    // High half first: a byte 0x3c becomes '3' then 'c'. Callers have already checked that the
    // area holds 33 characters.
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 15];
  }
  out[32] = '\0';
}

// Walks the note's "$FILE" items for the one named `name` (same length, any case) and hands it to
// `found`; 1028 when none has the name, the walk's status when it fails otherwise.
template <typename Found>
plat::STATUS WithAttachment(std::uint32_t note, const char* name, Found&& found) {
  std::vector<plat::nsf::AttachmentInfo> list;
  const plat::STATUS status = plat::nsf::AttachmentList(note, &list);
  // ERR_ITEM_NOT_FOUND goes on to the loop, so with an empty list the caller gets ERR_NOT_FOUND,
  // the same answer as for a name that matches nothing.
  if (status != plat::NOERROR && status != plat::ERR_ITEM_NOT_FOUND) return status;
  for (const plat::nsf::AttachmentInfo& a : list) {
    // The first match wins; a later attachment of the same name is not looked at.
    if (plat::EqualsNoCase(a.name, name)) return found(a);
  }
  return plat::ERR_NOT_FOUND;
}

}  // namespace

void md5context_info::DigestFree::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

plat::STATUS MD5Init(md5context_info* context) {
  if (!context) return plat::ERR_BAD_ARGUMENT_SYS;
  context->total = 0;
  context->stream.Reset();
  // A restart reuses the EVP context already held; EVP_DigestInit_ex drops whatever it had
  // digested.
  if (!context->digest) context->digest.reset(EVP_MD_CTX_new());
  if (!context->digest || EVP_DigestInit_ex(context->digest.get(), EVP_md5(), nullptr) != 1) {
    // A null digest is how MD5Update and MD5Final recognise a context that is not started.
    context->digest.reset();
    return plat::ERR_NO_MEMORY;
  }
  return plat::NOERROR;
}

void MD5Update(md5context_info* context, const void* data, std::uint32_t n) {
  if (!context || !context->digest || n == 0 || !data) return;
  const bool was_within = context->total < kMD5InputLimit;
  // Counted even when the bytes are not digested, so the excess is still known at the end. With
  // 2^29 - 10 bytes counted, adding 20 makes 2^29 + 10: that piece is skipped and MD5Final refuses
  // the message.
  context->total += n;
  // Past the limit nothing more is digested: MD5Final refuses the message anyway.
  if (was_within && context->total < kMD5InputLimit) EVP_DigestUpdate(context->digest.get(), data, n);
}

plat::STATUS MD5Final(md5context_info* context, std::span<char> out) {
  if (!context) return plat::ERR_BAD_ARGUMENT_SYS;
  plat::STATUS status = plat::NOERROR;
  if (!context->digest || out.size() < kMD5TextSize) {
    status = plat::ERR_BAD_ARGUMENT_SYS;
  } else if (context->total >= kMD5InputLimit) {
    status = plat::ERR_DIGEST_INPUT_TOO_LARGE;
  } else {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context->digest.get(), digest, &length) != 1 || length != 16) {
      status = plat::ERR_NO_MEMORY;
    } else {
      WriteDigestText(digest, out);
    }
  }
  // Reached on the failing paths too: after a refusal for a short area, a second MD5Final with a
  // larger one fails as well, because the digest is gone.
  context->digest.reset();
  context->stream.Reset();
  context->total = 0;
  return status;
}

plat::STATUS MD5HexOfBuffer(const void* data, std::uint32_t n, std::span<char> out) {
  // Zero length is refused here, whereas a started context that was given no bytes yields the
  // digest of the empty message.
  if (!data || n == 0 || out.size() < kMD5TextSize) return plat::ERR_BAD_ARGUMENT_SYS;
  if (n >= kMD5InputLimit) return plat::ERR_DIGEST_INPUT_TOO_LARGE;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data, n, digest, &length, EVP_md5(), nullptr) != 1 || length != 16) return plat::ERR_NO_MEMORY;
  WriteDigestText(digest, out);
  return plat::NOERROR;
}

plat::STATUS MD5HexOfImageRecords(const cdrecord_info* header, std::span<char> out) {
  const cdrecord_info* segment = FirstImageSegment(header);
  if (!segment || out.size() < kMD5TextSize) return plat::ERR_BAD_ARGUMENT_SYS;
  // The size the header declares, not the bytes present, sets the length of the message.
  std::uint32_t left = ImageDataSize(header);
  if (left >= kMD5InputLimit) return plat::ERR_DIGEST_INPUT_TOO_LARGE;
  md5context_info context;
  if (const plat::STATUS st = MD5Init(&context); st != plat::NOERROR) return st;
  // Runs of whole 64-byte lines straight from the segments; a line across segments, or past their end
  // (zeros), through the area.
  std::uint32_t offset = 0;
  std::array<std::uint8_t, 64> area{};
  while (left > 0) {
    const std::uint8_t* bytes = nullptr;
    // Moves segment and offset forward, and points bytes either into a segment or at area.
    std::uint32_t got = ReadImageBytes(64, &segment, &offset, &bytes, area);
    if (got == 0) {  // the segments are used up: the rest of the message is zeros
      std::fill(area.begin(), area.end(), 0);
      bytes = area.data();
      got = 64;
    } else if (bytes == area.data()) {
      got = 64;  // zero-filled to a whole line
    }
    // Cuts the last line to the declared size. With 100 bytes declared and one segment of 70, the
    // first round takes 64 and the second min(64, 36) = 36: 6 real bytes and 30 zeros.
    const std::uint32_t take = std::min(got, left);
    MD5Update(&context, bytes, take);
    left -= take;
  }
  return MD5Final(&context, out);
}

plat::STATUS MD5HexOfImageResource(LSXLsiSession* session, std::uint32_t db, const char* name, std::span<char> out) {
  if (!name || !session) return plat::ERR_BAD_ARGUMENT_SYS;
  plat::nsf::NOTEID id = 0;
  plat::STATUS status = plat::nsf::DesignFindByName(db, name, kDesignClassForm, "+i", &id);
  if (status != plat::NOERROR) return status;
  std::unique_ptr<NuvexRTItem> item;
  try {
    // Created before the note is opened, so this early return has no note to close.
    item = std::make_unique<NuvexRTItem>(session);
  } catch (const std::bad_alloc&) {
    return plat::ERR_ITEM_NOT_FOUND;
  }
  plat::nsf::NOTEHANDLE note = 0;
  status = plat::nsf::NoteOpen(db, id, 0, &note);
  if (status != plat::NOERROR) return status;
  status = item->ConnectBackend(note, "$ImageData", 0);
  // A connect can succeed without leaving the item connected; that counts as no image data.
  if (status == plat::NOERROR && !item->IsConnected) status = plat::ERR_ITEM_NOT_FOUND;
  if (status == plat::NOERROR) {
    rtbody_info* body = LoadItemRecords(item.get(), 0, nullptr, 0, item->FieldName);
    item->state->loaded_body = body;  // freed with the item
    // Only the first image header in the item is digested; a null body or a list without a header
    // ends as ERR_ITEM_NOT_FOUND.
    const cdrecord_info* header = body ? body->first_record : nullptr;
    while (header && header->signature != SIG_CD_IMAGEHEADER) header = header->next;
    status = header ? MD5HexOfImageRecords(header, out) : plat::ERR_ITEM_NOT_FOUND;
  }
  // The item is connected to the note, so it goes first; left to the end of the scope, it would be
  // destroyed after NoteClose.
  item.reset();
  plat::nsf::NoteClose(note);
  return status;
}

plat::STATUS MD5UpdateCallback(std::span<const std::uint8_t> piece, md5context_info* context) {
  // Passing the size limit does not stop the extraction; it shows only in MD5Final.
  MD5Update(context, piece.data(), static_cast<std::uint32_t>(piece.size()));
  return plat::NOERROR;
}

plat::STATUS ScanAttachmentImageRecords(md5context_info* context, std::span<const std::uint8_t> record,
                                        std::uint16_t signature) {
  if (!context) return plat::ERR_BAD_ARGUMENT_SYS;
  // Other records, and segments too short to hold data, are passed over as success so that the
  // scan continues.
  if (signature != kSigImageSegment || record.size() < kSegmentDataOffset) return plat::NOERROR;
  // The smaller of the stated length and what the record holds: 500 stated in a 210-byte record
  // gives 200. The check above keeps the subtraction from wrapping.
  const std::uint32_t size = std::min<std::uint32_t>(plat::LoadU16(record.data() + 6),
                                                     static_cast<std::uint32_t>(record.size()) - kSegmentDataOffset);
  MD5Update(context, record.data() + kSegmentDataOffset, size);
  return plat::NOERROR;
}

plat::STATUS MD5AttachmentImageCallback(std::span<const std::uint8_t> piece, md5context_info* context) {
  if (!context) return plat::ERR_BAD_ARGUMENT_SYS;
  // The stream state in the context carries the reading position from one piece to the next, so
  // one context must see all pieces in order.
  return ReadCdStorageStream(&context->stream, piece,
                             [context](std::span<const std::uint8_t> record, std::uint16_t signature, std::uint32_t) {
                               return ScanAttachmentImageRecords(context, record, signature);
                             });
}

plat::STATUS MD5HexOfAttachment(std::uint32_t note, std::span<char> out, const char* file_name, const std::uint8_t*) {
  // Checking the area here avoids extracting a whole attachment only for MD5Final to refuse it.
  if (!note || !file_name || out.size() < kMD5TextSize) return plat::ERR_BAD_ARGUMENT_SYS;
  return WithAttachment(note, file_name, [&](const plat::nsf::AttachmentInfo& a) {
    md5context_info context;
    if (const plat::STATUS st = MD5Init(&context); st != plat::NOERROR) return st;
    const plat::STATUS st = plat::nsf::AttachmentExtractTo(
        note, a.item, [&context](std::span<const std::uint8_t> piece) { return MD5UpdateCallback(piece, &context); });
    // Leaves out unwritten; the context's destructor frees the digest.
    if (st != plat::NOERROR) return st;
    return MD5Final(&context, out);
  });
}

plat::STATUS MD5HexOfAttachmentImage(std::uint32_t note, std::span<char> out, const char* file_name) {
  if (!note || !file_name || out.size() < kMD5TextSize) return plat::ERR_BAD_ARGUMENT_SYS;
  return WithAttachment(note, file_name, [&](const plat::nsf::AttachmentInfo& a) {
    md5context_info context;
    if (const plat::STATUS st = MD5Init(&context); st != plat::NOERROR) return st;
    const plat::STATUS st = plat::nsf::AttachmentExtractTo(note, a.item, [&context](std::span<const std::uint8_t> piece) {
      return MD5AttachmentImageCallback(piece, &context);
    });
    if (st != plat::NOERROR) return st;
    // A readable stream without image segments still succeeds, with the digest of the empty
    // message.
    return MD5Final(&context, out);
  });
}
