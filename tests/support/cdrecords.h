// Test helper: builds the stored form of a rich-text item record by record, with every field at its offset
// from the first byte of the record header (little-endian), and stores it as the rich-text item of a real
// note. Word records (0xFFxx) carry a u16 length, byte records (below 0x100) a one-byte length.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/types.h"
#include "session/identifiers.h"

namespace qvtest {

class CdRecords {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // A record of `length` bytes with its header; the body is zero. Returns its offset for Set calls.
  std::size_t Record(std::uint16_t signature, std::uint32_t length) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + length, 0);
    if (signature >= 0xFF00) {
      plat::StoreU16(bytes_.data() + at, signature);
      plat::StoreU16(bytes_.data() + at + 2, static_cast<std::uint16_t>(length));
    } else {
      bytes_[at] = static_cast<std::uint8_t>(signature);
      bytes_[at + 1] = static_cast<std::uint8_t>(length);
    }
    last_ = at;
    if (length & 1) bytes_.push_back(0);
    return at;
  }
  CdRecords& U16(std::size_t offset, std::uint16_t v) {
    plat::StoreU16(bytes_.data() + last_ + offset, v);
    return *this;
  }
  CdRecords& U32(std::size_t offset, std::uint32_t v) {
    plat::StoreU32(bytes_.data() + last_ + offset, v);
    return *this;
  }
  CdRecords& U8(std::size_t offset, std::uint8_t v) {
    bytes_[last_ + offset] = v;
    return *this;
  }
  CdRecords& Chars(std::size_t offset, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) bytes_[last_ + offset + i] = static_cast<std::uint8_t>(text[i]);
    return *this;
  }

  // Text run 0xFF85 (or 0xFFE4): FONTID face, attributes, colour, size at 4, the text at 8.
  CdRecords& Text(std::string_view text, std::uint16_t signature = 0xFF85) {
    Record(signature, static_cast<std::uint32_t>(8 + text.size()));
    U8(4, 1).U8(7, 10);
    return Chars(8, text);
  }
  // Paragraph break 129.
  CdRecords& Paragraph() {
    Record(129, 2);
    return *this;
  }
  // Paragraph definition 0xFF82 (90 bytes): id at 4, justification at 6, right-to-left in the u16 at 68.
  CdRecords& PabDefinition(std::uint16_t id, std::uint16_t justification = 0, bool right_to_left = false) {
    Record(0xFF82, 90);
    U16(4, id).U16(6, justification);
    return U16(68, right_to_left ? 0x4000 : 0);
  }
  // Paragraph-style reference 131: id at 2.
  CdRecords& PabReference(std::uint16_t id) {
    Record(131, 4);
    return U16(2, id);
  }
  // BEGIN 221 / END 222 with the construct signature at 4.
  CdRecords& Begin(std::uint16_t construct) {
    Record(221, 6);
    return U16(4, construct);
  }
  CdRecords& End(std::uint16_t construct) {
    Record(222, 6);
    return U16(4, construct);
  }
  // Horizontal rule 0xFFC9: flags u32 at 4, width u16 at 8, height at 10, colour index at 12.
  CdRecords& Rule(std::uint32_t flags, std::uint16_t width, std::uint16_t height, std::uint16_t colour = 0) {
    Record(0xFFC9, 20);
    return U32(4, flags).U16(8, width).U16(10, height).U16(12, colour);
  }
  // Colour record 210: two colour values (flags u16, red, green, blue) at 2 and 8.
  CdRecords& Colour(std::uint16_t flags, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint16_t flags2 = 0,
                    std::uint8_t r2 = 0, std::uint8_t g2 = 0, std::uint8_t b2 = 0) {
    Record(210, 14);
    U16(2, flags).U8(4, r).U8(5, g).U8(6, b);
    return U16(8, flags2).U8(10, r2).U8(11, g2).U8(12, b2);
  }
  // Anchor 0xFFCB: name length u16 at 4, the name from 10.
  CdRecords& Anchor(std::string_view name) {
    Record(0xFFCB, static_cast<std::uint32_t>(10 + name.size()));
    U16(4, static_cast<std::uint16_t>(name.size()));
    return Chars(10, name);
  }
  // Any record with its body bytes from offset 4 (word) or 2 (byte) on.
  CdRecords& Raw(std::uint16_t signature, const Bytes& body) {
    const std::size_t head = signature >= 0xFF00 ? 4 : 2;
    Record(signature, static_cast<std::uint32_t>(head + body.size()));
    for (std::size_t i = 0; i < body.size(); ++i) bytes_[last_ + head + i] = body[i];
    return *this;
  }

  // A whole stored record (header included), padded to an even length.
  CdRecords& Whole(const Bytes& record) {
    last_ = bytes_.size();
    bytes_.insert(bytes_.end(), record.begin(), record.end());
    if (record.size() & 1) bytes_.push_back(0);
    return *this;
  }

  const Bytes& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  Bytes bytes_;
  std::size_t last_ = 0;
};

// Stores the records as the rich-text item `item` of a new note in `db`, with the given text items, saves
// it and gives its universal id as 32 hexadecimal digits.
inline std::string StoreRichTextNote(plat::nsf::DBHANDLE db, const CdRecords& records, const char* item = "Body",
                                     const std::vector<std::pair<std::string, std::string>>& texts = {}) {
  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteCreate(db, &note) != plat::NOERROR) return {};
  plat::nsf::ItemAppend(note, 0, item, plat::nsf::TYPE_COMPOSITE, records.bytes());
  for (const auto& [name, value] : texts) plat::nsf::ItemSetText(note, name, value);
  std::string unid_text;
  if (plat::nsf::NoteUpdate(note, 0) == plat::NOERROR) {
    plat::UNIVERSALNOTEID unid{};
    if (plat::nsf::NoteUnidGet(note, &unid) == plat::NOERROR) {
      std::array<char, kUnidTextSize> text{};
      unid_text = FormatUnidText(&unid, std::span<char, kUnidTextSize>(text));
    }
  }
  plat::nsf::NoteClose(note);
  return unid_text;
}

}  // namespace qvtest
