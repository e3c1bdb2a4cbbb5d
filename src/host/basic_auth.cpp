// Decoding of Basic credentials.
#include "host/basic_auth.h"

#include <sodium.h>

#include <vector>

#include "platform/core/text.h"

namespace qvhost {

namespace {

// Well-formed UTF-8 without C0 controls or DEL (a login or password never holds those).
bool CleanUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) return false;
      ++i;
      continue;
    }
    // n counts the continuation bytes still to come and cp starts with the payload bits of the
    // lead byte; a stray continuation byte (0x80 to 0xBF) or 0xF8 and above matches no pattern and
    // is refused.
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
    else return false;
    // i + n is the index of the sequence's last byte, so a sequence cut off by the end of the text
    // is refused before the loop could read past it.
    if (i + n >= text.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point for each n, which refuses overlong forms: C0 AF decodes to 0x2F, below
    // 0x80.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

AuthHeaderKind ClassifyAuthorization(std::string_view value) {
  value = plat::TrimView(value);
  if (value.empty()) return AuthHeaderKind::None;
  const std::size_t space = value.find(' ');
  // Without a space, find gives npos and substr takes the whole value, so a bare "Basic" counts as
  // Basic here although DecodeBasic returns nothing for it.
  return plat::EqualsNoCase(value.substr(0, space), "Basic") ? AuthHeaderKind::Basic : AuthHeaderKind::Other;
}

std::optional<BasicCredentials> DecodeBasic(std::string_view header_value) {
  std::string_view value = plat::TrimView(header_value);
  const std::size_t space = value.find(' ');
  if (space == std::string_view::npos || !plat::EqualsNoCase(value.substr(0, space), "Basic")) return std::nullopt;
  std::string_view encoded = plat::TrimView(value.substr(space + 1));
  if (encoded.empty() || encoded.size() > 4096) return std::nullopt;
  // Base64 never decodes to more bytes than it has characters, so this size is enough.
  std::vector<unsigned char> decoded(encoded.size());
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium reports success even when it stops at a foreign character, so end
  // must also be compared with the end of the input.
  if (sodium_base642bin(decoded.data(), decoded.size(), encoded.data(), encoded.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != encoded.data() + encoded.size())
    return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(decoded.data()), length);
  // The first colon splits: "ann:a:b" gives login "ann" and password "a:b". An empty password
  // passes.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  BasicCredentials credentials{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
  if (!CleanUtf8(credentials.login) || !CleanUtf8(credentials.password)) return std::nullopt;
  return credentials;
}

}  // namespace qvhost
