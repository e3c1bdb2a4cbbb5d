// The stored form of a MIME part item (type 25): its 16-bit type word, the 20-byte part header, then the
// boundary, the header text and the body back to back. The reader checks every length against the
// value, so that a damaged item never reads past its bytes.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

inline constexpr std::uint32_t kMimePartHasHeaders = 0x2;  // the part has a header text
inline constexpr std::uint32_t kMimePartBodyInDbObject = 0x4;  // the body names the attachment that holds it
inline constexpr std::uint8_t kMimePartBody = 2;  // part type of a body part

struct MimePartView {
  std::uint32_t flags = 0;
  std::uint8_t part_type = 0;
  std::string_view boundary;
  std::string_view headers;
  std::string_view body;
};

// Splits a MIME part item's value (type word first). False when the value is not a MIME part or its
// lengths do not fit inside it.
bool ReadMimePart(std::span<const std::uint8_t> value, MimePartView* part);

// Case-insensitive search within a text that may hold NUL bytes; npos when absent.
std::size_t FindInText(std::string_view text, std::string_view needle, std::size_t from = 0);
