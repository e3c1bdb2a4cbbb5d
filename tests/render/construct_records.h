// Record builders of the construct tests: section bars and style records, hotspot begins and ends, field
// groups, keyword records, embedded controls and views; and the split of built records into a list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/cdrecords.h"
#include "support/record_list.h"

namespace constructtest {

using qvtest::CdRecords;

// Section bar 0xFFAC: flags, FONTID (face, attributes, colour, size), title with its terminating zero.
inline void Bar(CdRecords& r, std::uint32_t flags, const std::string& title, std::uint8_t colour = 0) {
  const std::uint32_t offset = (flags & 0x4000000) ? 14 : 12;
  r.Record(0xFFAC, static_cast<std::uint32_t>(offset + title.size() + 1));
  r.U32(4, flags).U8(8, 1).U8(9, 0).U8(10, colour).U8(11, 10).Chars(offset, title);
}
// Section style record 98 selecting the extended style (0 gradient, 1 tab, 2 diagonal tab, 3 post reply).
inline void SectionStyle(CdRecords& r, std::uint32_t extended) {
  r.Record(98, 14);
  r.U16(4, 128).U32(10, extended);
}
// Hotspot begins (0xFFA9, 0xFFAD) with type, flags and data; V5 begin 0xFF7E; ends 170, 174, 127.
inline void Hotspot(CdRecords& r, std::uint16_t signature, std::uint16_t type, std::uint32_t flags = 0,
                    const std::string& data = "") {
  r.Record(signature, static_cast<std::uint32_t>(12 + data.size()));
  r.U16(4, type).U32(6, flags).U16(10, static_cast<std::uint16_t>(data.size())).Chars(12, data);
}
inline void V4(CdRecords& r, std::uint16_t type, std::uint32_t flags = 0, const std::string& data = "") {
  Hotspot(r, 0xFFAD, type, flags, data);
}
inline void V5Begin(CdRecords& r) { r.Record(0xFF7E, 12); }
inline void EndRecord(CdRecords& r, std::uint16_t signature) { r.Record(signature, 2); }

// Field record 0xFF8A: flags, data type, name, choices (u16 count, lengths, texts).
inline void Field(CdRecords& r, const std::string& name, std::uint16_t type = 0x500, std::uint16_t flags = 0,
                  const std::vector<std::string>& choices = {}) {
  std::string list;
  if (!choices.empty()) {
    list.push_back(static_cast<char>(choices.size() & 0xFF));
    list.push_back(static_cast<char>(choices.size() >> 8));
    for (const auto& c : choices) {
      list.push_back(static_cast<char>(c.size() & 0xFF));
      list.push_back(static_cast<char>(c.size() >> 8));
    }
    for (const auto& c : choices) list += c;
  }
  r.Record(0xFF8A, static_cast<std::uint32_t>(36 + name.size() + list.size()));
  r.U16(4, flags).U16(6, type).U16(30, static_cast<std::uint16_t>(name.size())).Chars(36, name + list);
}
// Extended field record 0xFFB0: several values (bit 31), columns less one (bits 25-27).
inline void FieldExtension(CdRecords& r, bool several, unsigned columns) {
  r.Record(0xFFB0, 40);
  r.U32(4, (several ? 0x80000000u : 0u) | ((columns - 1) & 7u) << 25);
}
inline void FieldHint(CdRecords& r, const std::string& hint) {
  r.Record(0xFFE9, static_cast<std::uint32_t>(14 + hint.size()));
  r.U16(4, static_cast<std::uint16_t>(hint.size())).Chars(14, hint);
}
// Embedded control record 0xFFF7: control flags, width and height (twips), control type.
inline void Control(CdRecords& r, std::uint16_t type, std::uint32_t flags = 0, std::uint16_t width = 0,
                    std::uint16_t height = 0) {
  r.Record(0xFFF7, 24);
  r.U32(4, flags).U16(10, width).U16(12, height).U16(16, type);
}
// Size and colours record 0xFFEA: flags, width, height; background and text colours.
inline void Size(CdRecords& r, std::uint32_t flags, std::uint16_t width, std::uint16_t height) {
  r.Record(0xFFEA, 48);
  r.U32(6, flags).U16(10, width).U16(12, height);
}
// Keyword record 0xFF8F: flags, the choices with their selection.
inline void Keyword(CdRecords& r, std::uint16_t flags, const std::vector<std::string>& choices,
                    const std::string& selected) {
  const std::size_t n = choices.size();
  std::string texts;
  for (const auto& c : choices) texts += c;
  r.Record(0xFF8F, static_cast<std::uint32_t>(14 + 3 * n + texts.size()));
  r.U8(4, 1).U8(7, 10).U16(8, static_cast<std::uint16_t>(n)).U16(10, flags);
  for (std::size_t i = 0; i < n; ++i) {
    r.U8(12 + i, i < selected.size() ? static_cast<std::uint8_t>(selected[i]) : '0');
    r.U16(14 + n + 2 * i, static_cast<std::uint16_t>(choices[i].size()));
  }
  r.Chars(14 + 3 * n, texts);
}
// Embedded view record 0xFFED: flags, the u16 at 12.
inline void EmbeddedView(CdRecords& r, std::uint32_t flags, std::uint16_t hide_first) {
  r.Record(0xFFED, 40);
  r.U32(4, flags).U16(12, hide_first);
}

// The records of a built stream, one byte vector each.
inline std::vector<std::vector<std::uint8_t>> Split(const CdRecords& r) {
  std::vector<std::vector<std::uint8_t>> out;
  const auto& b = r.bytes();
  for (std::size_t at = 0; at + 2 <= b.size();) {
    std::size_t length = b[at + 1] == 0xFF ? plat::LoadU16(b.data() + at + 2) : b[at + 1];
    if (length < 2 || at + length > b.size()) break;
    out.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length + (length & 1);
  }
  return out;
}

}  // namespace constructtest
