// Fixture of the engine tests: a rich-text field in a real database, an item connected to it, and
// builders of the records the tests put in bodies.
#pragma once
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "platform/cd/walk.h"
#include "richtext/chunk/engine.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/fonts.h"
#include "richtext/records/pabdef.h"
#include "richtext/records/rtfixture.h"
#include "session/cachedstuff.h"

namespace enginetest {

using rtfix::Bytes;

inline Bytes Text(const std::string& text) { return rtfix::TextRecord(text); }
inline Bytes Paragraph() { return rtfix::Paragraph(); }
inline Bytes TableBegin() {
  Bytes r(14, 0);
  r[0] = 163;
  r[1] = 14;
  return r;
}
inline Bytes Cell(std::uint8_t row, std::uint8_t column) {
  Bytes r(18, 0);
  r[0] = 164;
  r[1] = 18;
  r[2] = row;
  r[3] = column;
  plat::cd::StoreU16(r.data() + 6, 2880);
  return r;
}
inline Bytes TableEnd() { return Bytes{165, 4, 0, 0}; }
inline Bytes PabRef(std::uint16_t id) {
  return Bytes{0x83, 0x04, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)};
}
inline Bytes PabDef(std::uint16_t id, std::uint16_t left = 1440) {
  _CDPABDEFEXT d = DefaultPabDefinition(id);
  d.left_margin = d.first_line_left_margin = left;
  Bytes r(PABDEF_BASE_LENGTH);
  std::memcpy(r.data(), &d, r.size());
  return r;
}
// A field record (0xFF8A) of a text field with its name.
inline Bytes FieldRecord(const std::string& name) {
  Bytes r(36 + name.size(), 0);
  plat::cd::StoreU16(r.data(), 0xFF8A);
  plat::cd::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  plat::cd::StoreU16(r.data() + 6, 1280);
  plat::cd::StoreU16(r.data() + 30, static_cast<std::uint16_t>(name.size()));
  std::copy(name.begin(), name.end(), r.begin() + 36);
  if (r.size() & 1) r.push_back(0);
  return r;
}

// A hotspot begin (0xFFA9) of a type and its end (170).
inline Bytes HotspotBegin(std::uint16_t type) {
  Bytes r = rtfix::WordRecord(0xFFA9, 12, 0);
  plat::cd::StoreU16(r.data() + 4, type);
  return r;
}
inline Bytes HotspotEnd() { return Bytes{170, 2}; }
// A long-form record (graphic 153, image header 125, image segment 124).
inline Bytes LongRecord(std::uint16_t signature, std::uint32_t length) {
  Bytes r(length, 0);
  plat::cd::StoreU16(r.data(), signature);
  plat::cd::StoreU32(r.data() + 2, length);
  return r;
}

// One stored record: its signature and its bytes, header included.
struct WalkedRecord {
  std::uint16_t signature;
  Bytes data;
  // The bytes from `from` on as text (empty when the record is shorter).
  std::string Text(std::size_t from) const {
    return data.size() > from ? std::string(data.begin() + static_cast<long>(from), data.end()) : std::string();
  }
  FONTID Font(std::size_t at) const { return LoadFontId(data.data() + at); }
};

class EngineDb : public rtfix::RichTextDb {
 protected:
  // The session's "ActOnText" cached text, where methods without a stream put their output.
  std::string ActOnText() {
    const std::uint32_t n = session_->LengthOfCachedStuff(kActOnTextName);
    std::string text(n, '\0');
    if (n) session_->CopyFromCachedStuff(n, kActOnTextName, text.data());
    return text;
  }
  // Stores the body and connects a new item to it (the session deletes the item).
  NuvexRTItem* Body(const std::vector<Bytes>& records) {
    // Items of at most about 40,000 bytes, as a field is stored.
    std::vector<Bytes> part;
    std::size_t size = 0;
    for (const Bytes& r : records) {
      if (size + r.size() > 40000 && !part.empty()) {
        AppendItem("Body", rtfix::Records(part));
        part.clear();
        size = 0;
      }
      part.push_back(r);
      size += r.size() + 1;
    }
    if (!part.empty() || records.empty()) AppendItem("Body", rtfix::Records(part));
    auto* item = new NuvexRTItem(session_.get());
    EXPECT_EQ(item->ConnectBackend(note_, "Body", 0), plat::NOERROR);
    return item;
  }
  // A chunk over the item; deleted by the session.
  NuvexRTChunk* Chunk(NuvexRTItem* item, const char* definition) {
    NuvexRTChunk* chunk = item->DefineChunk(definition);
    EXPECT_NE(chunk, nullptr) << definition;
    return chunk;
  }
  // The record numbers inside targets.
  std::vector<std::uint32_t> Inside(NuvexRTChunk* chunk) {
    std::vector<std::uint32_t> numbers;
    const std::vector<std::uint32_t> ordinals = ChunkTargetOrdinals(chunk);
    for (std::size_t i = 0; i < ordinals.size(); ++i) {
      if (ordinals[i]) numbers.push_back(static_cast<std::uint32_t>(i + 1));
    }
    return numbers;
  }
  std::uint32_t Sequence() {
    plat::ORIGINATORID oid{};
    plat::nsf::NoteHeaderGet(note_, plat::nsf::NOTE_HDR_OID, &oid);
    return oid.Sequence;
  }
  // The stored body as records, in order.
  std::vector<WalkedRecord> Records() {
    std::vector<WalkedRecord> all;
    for (const Bytes& v : StoredValues("Body")) {
      plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
        all.push_back(WalkedRecord{sig, Bytes(r, r + length)});
        return plat::NOERROR;
      });
    }
    return all;
  }
  Bytes Stored() {
    Bytes all;
    for (const Bytes& v : StoredValues("Body")) all.insert(all.end(), v.begin(), v.end());
    return all;
  }
};

}  // namespace enginetest
