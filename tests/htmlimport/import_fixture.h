// The HTML import's test fixture: a real database with an empty rich-text field, HTML appended through
// the chunk's HTML append (op 2448), and the stored field read back record by record.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "htmlimport/frontends.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/rtfixture.h"

namespace qvimport {


constexpr std::uint16_t kAppendHtml = 2448;

struct Record {
  std::uint16_t signature;
  std::string text;  // CDTEXT only
  rtfix::Bytes raw;  // the whole record
};

// How many records have the signature, and the first of them (null: none).
inline std::size_t Count(const std::vector<Record>& records, std::uint16_t signature) {
  std::size_t n = 0;
  for (const Record& r : records) n += r.signature == signature;
  return n;
}
inline const Record* First(const std::vector<Record>& records, std::uint16_t signature) {
  for (const Record& r : records)
    if (r.signature == signature) return &r;
  return nullptr;
}
// The whole record as bytes in a string.
inline std::string Raw(const Record& r) { return std::string(r.raw.begin(), r.raw.end()); }

// The records of a stored field value (word, long and byte forms).
inline std::vector<Record> Parse(const rtfix::Bytes& v) {
  std::vector<Record> out;
  std::size_t at = 0;
  while (at + 2 <= v.size()) {
    const std::uint16_t word = static_cast<std::uint16_t>(v[at] | (v[at + 1] << 8));
    std::uint16_t signature = word;
    std::size_t length = 0;
    if ((word & 0xFF00) == 0xFF00) {
      length = static_cast<std::size_t>(v[at + 2] | (v[at + 3] << 8));
    } else if ((word & 0xFF00) == 0) {
      length = static_cast<std::size_t>(v[at + 2] | (v[at + 3] << 8) | (v[at + 4] << 16) | (v[at + 5] << 24));
    } else {
      signature = v[at];
      length = v[at + 1];
    }
    if (length < 2 || at + length > v.size()) break;
    Record r{signature, "", rtfix::Bytes(v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(at + length))};
    if (signature == 0xFF85) r.text.assign(v.begin() + static_cast<long>(at) + 8, v.begin() + static_cast<long>(at + length));
    out.push_back(r);
    at += length + (length & 1);
  }
  return out;
}

class ImportDb : public rtfix::RichTextDb {
 protected:
  void SetUp() override {
    rtfix::RichTextDb::SetUp();
    AppendItem("Body", rtfix::Records({rtfix::TextRecord("")}));
  }
  // A fresh note with an empty field.
  void NewNote() {
    plat::nsf::NoteClose(note_);
    ASSERT_EQ(plat::nsf::NoteCreate(db_, &note_), plat::NOERROR);
    AppendItem("Body", rtfix::Records({rtfix::TextRecord("")}));
  }
  NuvexRTItem* Item() {
    auto* item = new NuvexRTItem(session_.get());  // deleted by the session
    EXPECT_EQ(item->ConnectBackend(note_, "Body", 0), plat::NOERROR);
    return item;
  }
  // Runs the HTML append of the kind (1 file, 3 text) on the whole field and saves; the importer's status.
  std::uint16_t Append(std::uint32_t kind, const std::string& data, const char* options = nullptr,
                       NuvexRTChunk** chunk_out = nullptr) {
    NuvexRTItem* item = Item();
    NuvexRTChunk* chunk = item->DefineChunk("Everything");
    EXPECT_NE(chunk, nullptr);
    chunk->AlterRichText(kAppendHtml, kind, 0, 0, 0, data.c_str(), options, nullptr, nullptr);
    if (chunk_out) *chunk_out = chunk;
    const std::uint16_t status = LastHtmlImportStatus();
    EXPECT_EQ(item->Save(), plat::NOERROR);
    return status;
  }
  std::vector<Record> Stored() {
    rtfix::Bytes all;
    for (const rtfix::Bytes& v : StoredValues("Body")) all.insert(all.end(), v.begin(), v.end());
    return Parse(all);
  }
  // The texts of the non-empty text records, joined by "|" (a line break shows as "\0").
  std::string Texts() {
    std::string out;
    for (const Record& r : Stored()) {
      if (r.signature != 0xFF85 || r.text.empty()) continue;
      if (!out.empty()) out += '|';
      out += r.text == std::string(1, '\0') ? std::string("\\0") : r.text;
    }
    return out;
  }
};

}  // namespace qvimport
