// The MIME part item reader (see mimepart.h).
#include "mime/mimepart.h"

#include "platform/cd/structures.h"
#include "platform/core/bytes.h"
#include "platform/core/text.h"
#include "platform/nsf/types.h"

// Copies nothing: the three views in the result point into `value`, so its bytes must outlive
// them.
bool ReadMimePart(std::span<const std::uint8_t> value, MimePartView* part) {
  namespace mp = plat::cd::mime_part;
  if (!part || value.size() < 2 + mp::kSize) return false;
  if (plat::LoadU16(value.data()) != plat::nsf::TYPE_MIME_PART) return false;
  const std::uint8_t* header = value.data() + 2;
  const std::size_t count = plat::LoadU16(header + mp::kByteCount);
  const std::size_t boundary = plat::LoadU16(header + mp::kBoundaryLength);
  const std::size_t headers = plat::LoadU16(header + mp::kHeadersLength);
  const std::size_t available = value.size() - 2 - mp::kSize;
  // The sum is taken in size_t, so two 16-bit lengths cannot wrap. Bytes beyond `count` are
  // tolerated and ignored.
  if (boundary + headers > count || count > available) return false;
  const char* text = reinterpret_cast<const char*>(header + mp::kSize);
  // Written only once every check has passed, so a refused value leaves `*part` untouched.
  part->flags = plat::LoadU32(header + mp::kFlags);
  part->part_type = header[mp::kPartType];
  part->boundary = std::string_view(text, boundary);
  part->headers = std::string_view(text + boundary, headers);
  // The body is what remains: count 200, boundary 40 and headers 100 leave 60 bytes.
  part->body = std::string_view(text + boundary + headers, count - boundary - headers);
  return true;
}

std::size_t FindInText(std::string_view text, std::string_view needle, std::size_t from) {
  // Testing `from` first keeps the subtraction from wrapping below zero. An empty needle counts as
  // absent.
  if (needle.empty() || from > text.size() || needle.size() > text.size() - from) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && plat::AsciiLower(text[i + k]) == plat::AsciiLower(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}
