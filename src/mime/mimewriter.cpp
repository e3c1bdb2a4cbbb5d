// The MIME part stream writer (see mimewriter.h).
#include "mime/mimewriter.h"

#include <string>
#include <string_view>

#include "mime/mimepart.h"
#include "platform/nsf/item.h"
#include "session/attachb64.h"
#include "session/base64.h"
#include "session/lsxsessi.h"

namespace {

namespace nsf = plat::nsf;
using plat::NOERROR;
using plat::STATUS;

constexpr std::size_t kAttachmentNameMax = 2047;

// The body as written: NUL bytes as blanks and, to a file, each CR LF as LF.
std::string Normalised(std::string_view body, bool to_file) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (to_file && c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    out += c == '\0' ? ' ' : c;
  }
  return out;
}

STATUS WriteText(LSXLsiSession* session, std::FILE* stream, std::string_view text) {
  if (text.empty()) return NOERROR;
  if (stream) return std::fwrite(text.data(), 1, text.size(), stream) == text.size() ? NOERROR : plat::ERR_FILE_IO;
  const std::uint32_t n = static_cast<std::uint32_t>(text.size());
  return session->CopyToCachedStuff(n, kActOnTextBuffer, text.data(), 0) == n ? NOERROR : plat::ERR_NO_MEMORY;
}

bool IsHtmlPart(std::string_view headers) {
  if (headers.empty()) return true;
  // "/html" followed by at least one more header byte, as in "Content-Type: text/html;".
  for (std::size_t at = FindInText(headers, "/html"); at != std::string_view::npos;
       at = FindInText(headers, "/html", at + 1))
    if (at + 5 < headers.size()) return true;
  return false;
}

STATUS WriteItems(LSXLsiSession* session, nsf::NOTEHANDLE note, const char* item_name, std::FILE* stream,
                  std::uint16_t selector) {
  if (!session || !note || !item_name) return plat::ERR_BAD_PARAM;
  std::uint16_t counter = 0;
  nsf::ItemRef ref;
  if (nsf::ItemFind(note, item_name, &ref) != NOERROR) return NOERROR;
  do {
    if (STATUS s = WriteMimePartAlternative(session, note, ref.id, ref.id, ref.value_length, &counter, stream,
                                            selector))
      return s;
  } while (nsf::ItemFindNext(note, ref.id, item_name, &ref) == NOERROR);
  return NOERROR;
}

}  // namespace

STATUS WriteMimeItemToFile(LSXLsiSession* session, nsf::NOTEHANDLE note, const char* item_name, std::FILE* stream,
                           std::uint16_t selector) {
  if (!stream) return plat::ERR_BAD_PARAM;
  return WriteItems(session, note, item_name, stream, selector);
}

STATUS WriteMimeItemToCache(LSXLsiSession* session, nsf::NOTEHANDLE note, const char* item_name,
                            std::uint16_t selector) {
  return WriteItems(session, note, item_name, nullptr, selector);
}

STATUS WriteMimePartAlternative(LSXLsiSession* session, nsf::NOTEHANDLE note, nsf::ITEMID, nsf::ITEMID value_block,
                                std::uint32_t, std::uint16_t* part_counter, std::FILE* stream, std::uint16_t) {
  if (part_counter) ++*part_counter;
  if (!session) return plat::ERR_BAD_PARAM;
  // 1. The part.
  std::span<const std::uint8_t> value;
  if (STATUS s = nsf::ItemValue(note, value_block, &value)) return s;
  MimePartView part;
  if (!ReadMimePart(value, &part)) return NOERROR;  // not a MIME part: nothing of it is HTML
  // 2. Only HTML body parts.
  if (part.part_type != kMimePartBody || !IsHtmlPart(part.headers)) return NOERROR;
  // 3. The transfer encoding.
  bool base64 = false;
  bool converted = false;
  if (part.flags & kMimePartHasHeaders) {
    const std::size_t cte = FindInText(part.headers, "Content-Transfer-Encoding:");
    if (cte != std::string_view::npos) {
      if (FindInText(part.headers, "base64", cte) != std::string_view::npos) {
        base64 = true;
      } else if (FindInText(part.headers, "binary", cte) != std::string_view::npos) {
        base64 = true;
        converted = true;
      }
    }
  }
  // 4. The body.
  if (part.flags & kMimePartBodyInDbObject) {
    std::string_view name = part.body.substr(0, part.body.find('\0'));
    name = name.substr(0, part.body.size() >= kAttachmentNameMax + 1 ? 131 : kAttachmentNameMax);
    if (stream) {
      if (base64) {
        std::uint32_t count = 0;
        return EncodeAttachmentBase64(session, note, {}, name, nullptr, stream, 1, &count);
      }
      return ExtractAttachmentToFile(note, name, nullptr, stream);
    }
    const std::string piece(name);
    const std::uint32_t n = static_cast<std::uint32_t>(piece.size());
    return session->CopyToCachedStuff(n, kActOnTextBuffer, piece.data(), converted ? 2 : 1) == n ? NOERROR
                                                                                                   : plat::ERR_NO_MEMORY;
  }
  if (converted) {
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(part.body.data()), part.body.size());
    if (part.body.empty()) return NOERROR;
    if (stream) {
      std::uint32_t count = 0;
      if (STATUS s = EncodeBufferBase64(session, {}, bytes, stream, 1, 1, &count)) return s;
      return std::ferror(stream) ? plat::ERR_FILE_IO : NOERROR;
    }
    const std::uint32_t expected = Base64BufferEncodedLength(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0, 1);
    const std::uint32_t written = EncodeBufferBase64ToCache(session, bytes, kActOnTextBuffer, 0, 1);
    return written >= expected ? NOERROR : plat::ERR_NO_MEMORY;
  }
  return WriteText(session, stream, Normalised(part.body, stream != nullptr));
}
