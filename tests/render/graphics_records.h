// Stored records of graphics, image maps, layers and layout regions for the structure renderer tests,
// the fuzz target and the benchmark: each builder answers one whole record (header included).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/bytes.h"

namespace grtest {

using Bytes = std::vector<std::uint8_t>;

// A record of `length` bytes: byte form for signatures below 0x100 (a long form with a 32-bit length
// for image segments and for lengths above 255), word form otherwise.
inline Bytes Rec(std::uint16_t sig, std::size_t length) {
  Bytes b(length, 0);
  if (sig >= 0xFF00) {
    plat::StoreU16(b.data(), sig);
    plat::StoreU16(b.data() + 2, static_cast<std::uint16_t>(length));
  } else if (sig == 124 || length > 255) {
    b[0] = static_cast<std::uint8_t>(sig);
    b[1] = 0;
    plat::StoreU32(b.data() + 2, static_cast<std::uint32_t>(length));
  } else {
    b[0] = static_cast<std::uint8_t>(sig);
    b[1] = static_cast<std::uint8_t>(length);
  }
  return b;
}
inline void Set16(Bytes& b, std::size_t at, std::uint16_t v) { plat::StoreU16(b.data() + at, v); }
inline void Set32(Bytes& b, std::size_t at, std::uint32_t v) { plat::StoreU32(b.data() + at, v); }
inline void SetText(Bytes& b, std::size_t at, const std::string& t) { std::memcpy(b.data() + at, t.data(), t.size()); }

// The "$ImageData" value of an image resource holding `picture`: an image header (long form) and one
// segment with the picture's bytes.
inline Bytes ImageResourceRecords(const Bytes& picture) {
  Bytes records(28 + 10 + picture.size(), 0);
  records[0] = 125;
  plat::StoreU32(records.data() + 2, 28);
  plat::StoreU16(records.data() + 6, 1);
  plat::StoreU16(records.data() + 8, 1);
  plat::StoreU16(records.data() + 10, 1);
  plat::StoreU32(records.data() + 12, static_cast<std::uint32_t>(picture.size()));
  plat::StoreU32(records.data() + 16, 1);
  records[28] = 124;
  plat::StoreU32(records.data() + 30, static_cast<std::uint32_t>(10 + picture.size()));
  plat::StoreU16(records.data() + 34, static_cast<std::uint16_t>(picture.size()));
  plat::StoreU16(records.data() + 36, static_cast<std::uint16_t>(picture.size()));
  std::copy(picture.begin(), picture.end(), records.begin() + 38);
  return records;
}

// The begin record of an attachment hotspot (kind 4) naming the attached file and its shown name.
inline Bytes AttachmentHotspotBegin(const std::string& name, const std::string& display) {
  const std::string data = name + std::string(1, '\0') + display + std::string(1, '\0');
  Bytes b = Rec(0xFFA9, 12 + data.size());
  Set16(b, 4, 4);
  Set16(b, 10, static_cast<std::uint16_t>(data.size()));
  SetText(b, 12, data);
  return b;
}

inline Bytes Graphic(std::uint16_t width = 0, std::uint16_t height = 0, bool resized = false, bool pixels = false) {
  Bytes b = Rec(153, 28);
  Set16(b, 6, width);
  Set16(b, 8, height);
  Set16(b, 22, resized ? 1 : 0);
  b[25] = pixels ? 1 : 0;
  return b;
}
// Image type 1 GIF, 3 PNG, 2 JPEG.
inline Bytes ImageHeader(std::uint16_t type, std::uint16_t width, std::uint16_t height, std::uint32_t size) {
  Bytes b = Rec(125, 16);
  Set16(b, 6, type);
  Set16(b, 8, width);
  Set16(b, 10, height);
  Set32(b, 12, size);
  return b;
}
// The picture's bytes as image segments of at most 10,240 bytes.
inline std::vector<Bytes> Segments(const Bytes& picture) {
  std::vector<Bytes> out;
  for (std::size_t at = 0; at < picture.size(); at += 10240) {
    const std::size_t n = std::min<std::size_t>(10240, picture.size() - at);
    Bytes b = Rec(124, 10 + n + (n & 1));
    Set16(b, 6, static_cast<std::uint16_t>(n));
    Set16(b, 8, static_cast<std::uint16_t>(n + (n & 1)));
    std::memcpy(b.data() + 10, picture.data() + at, n);
    out.push_back(b);
  }
  return out;
}
// Element name block: id, class, style, title, extra attributes, name.
inline Bytes Names(const std::string& id, const std::string& cls, const std::string& style, const std::string& title,
                   const std::string& extra, const std::string& name) {
  Bytes b = Rec(0xFF7A, 26 + id.size() + cls.size() + style.size() + title.size() + extra.size() + name.size());
  std::size_t at = 26;
  const std::string* texts[] = {&id, &cls, &style, &title, &extra, &name};
  for (int i = 0; i < 6; ++i) {
    Set16(b, 4 + 2 * i, static_cast<std::uint16_t>(texts[i]->size()));
    SetText(b, at, *texts[i]);
    at += texts[i]->size();
  }
  return b;
}
inline Bytes TextAt(std::uint16_t sig, std::size_t at, const std::string& t) {
  Bytes b = Rec(sig, at + t.size());
  Set16(b, 4, static_cast<std::uint16_t>(t.size()));
  SetText(b, at, t);
  return b;
}
inline Bytes Alt(const std::string& t) { return TextAt(0xFFCA, 12, t); }
inline Bytes Target(const std::string& t) { return TextAt(0xFFF2, 12, t); }
inline Bytes Text(const std::string& t) {
  Bytes b = Rec(0xFF85, 8 + t.size());
  SetText(b, 8, t);
  return b;
}
inline Bytes Begin(std::uint16_t construct) {
  Bytes b = Rec(221, 6);
  Set16(b, 4, construct);
  return b;
}
inline Bytes End(std::uint16_t construct) {
  Bytes b = Rec(222, 6);
  Set16(b, 4, construct);
  return b;
}
inline Bytes Map(const std::string& name) {
  Bytes b = Rec(0xFFF4, 34 + name.size());
  Set16(b, 8, static_cast<std::uint16_t>(name.size()));
  SetText(b, 34, name);
  return b;
}
inline Bytes Area(std::uint16_t shape, std::vector<std::int32_t> values) {
  Bytes b = Rec(0xFFF5, std::max<std::size_t>(46, 32 + 4 * values.size()));
  Set16(b, 8, shape);
  if (shape == 3) {
    Set16(b, 30, static_cast<std::uint16_t>(values.size() / 2));
    for (std::size_t i = 0; i < values.size(); ++i) Set32(b, 32 + 4 * i, static_cast<std::uint32_t>(values[i]));
  } else {
    for (std::size_t i = 0; i < values.size() && i < 4; ++i) Set32(b, 30 + 4 * i, static_cast<std::uint32_t>(values[i]));
  }
  return b;
}
inline Bytes UrlLink(const std::string& url) {
  Bytes b = Rec(0xFFF6, 26 + url.size());
  Set16(b, 8, 1);
  Set16(b, 12, static_cast<std::uint16_t>(url.size()));
  SetText(b, 26, url);
  return b;
}
inline Bytes Border(std::uint16_t style, std::uint16_t left, std::uint16_t top, std::uint16_t bottom) {
  Bytes b = Rec(0xFFFC, 48);
  Set16(b, 8, style);
  Set16(b, 10, left);
  Set16(b, 12, left);
  Set16(b, 14, left);
  Set16(b, 16, left);
  Set16(b, 34, top);
  Set16(b, 38, bottom);
  return b;
}
inline Bytes Word(std::uint16_t sig, std::uint16_t value) {
  Bytes b = Rec(sig, 4);
  Set16(b, 2, value);
  return b;
}
// A 12-byte length value.
inline void SetLength(Bytes& b, std::size_t at, std::uint16_t flags, double length, std::uint16_t units) {
  Set16(b, at, flags);
  std::memcpy(b.data() + at + 2, &length, 8);
  Set16(b, at + 10, units);
}
inline Bytes Region(std::uint16_t left, std::uint16_t width, std::uint16_t height, std::uint32_t flags = 0) {
  Bytes b = Rec(183, 28);
  Set16(b, 2, left);
  Set16(b, 4, width);
  Set16(b, 6, height);
  Set32(b, 8, flags);
  return b;
}
inline Bytes Element(std::uint16_t sig, std::uint16_t left, std::uint16_t top, std::uint16_t width, std::uint16_t height,
                     std::uint32_t flags = 0, const std::string& own_text = "") {
  Bytes b = Rec(sig, 42 + own_text.size());
  Set16(b, 2, left);
  Set16(b, 4, top);
  Set16(b, 6, width);
  Set16(b, 8, height);
  Set32(b, 22, flags);
  SetText(b, 42, own_text);
  return b;
}

// A reference to the named image resource `name` of the database with replica id (low, high).
inline Bytes ResourceRef(const std::string& name, std::uint32_t low = 0, std::uint32_t high = 0,
                         const std::string& file_hint = "") {
  Bytes b = Rec(0xFFF6, 26 + file_hint.size() + 8 + name.size());
  Set16(b, 8, 3);
  Set16(b, 10, 19);
  Set16(b, 12, static_cast<std::uint16_t>(name.size()));
  Set16(b, 16, static_cast<std::uint16_t>(file_hint.size()));
  SetText(b, 26, file_hint);
  Set32(b, 26 + file_hint.size(), low);
  Set32(b, 30 + file_hint.size(), high);
  SetText(b, 34 + file_hint.size(), name);
  return b;
}

}  // namespace grtest
