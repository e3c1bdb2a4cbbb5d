// Test fixture for rich-text fields in a real database: a scratch data directory with one database and
// one note, a session, and builders of stored CD records and item values.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "session/lsxsessi.h"
#include "support/temp_env.h"

namespace rtfix {

using Bytes = std::vector<std::uint8_t>;

// A word-form record (signature 0xFFxx) of `length` bytes; the body bytes are `fill`.
inline Bytes WordRecord(std::uint16_t signature, std::uint16_t length, std::uint8_t fill = 0x5A) {
  Bytes r;
  plat::ByteWriter w(&r);
  w.U16(signature);
  w.U16(length);
  r.resize(length, fill);
  return r;
}

// A byte-form record (signature below 0x100, length below 0x100).
inline Bytes ByteRecord(std::uint8_t signature, std::uint8_t length, std::uint8_t fill = 0) {
  Bytes r{signature, length};
  r.resize(length, fill);
  return r;
}

// A text run: 0xFF85, its length, a FONTID, then the text.
inline Bytes TextRecord(const std::string& text) {
  Bytes r;
  plat::ByteWriter w(&r);
  w.U16(0xFF85);
  w.U16(static_cast<std::uint16_t>(8 + text.size()));
  for (std::uint8_t b : {1, 0, 0, 10}) w.U8(b);  // FONTID: face 1, 10 points
  w.Text(text);
  return r;
}

inline Bytes Paragraph() { return ByteRecord(0x81, 2); }

// An OLE object record (0xFFA7): the object's name length at byte 12, the name from byte 18.
inline Bytes OleObjectRecord(const std::string& name) {
  Bytes r;
  plat::ByteWriter w(&r);
  w.U16(0xFFA7);
  w.U16(static_cast<std::uint16_t>(18 + name.size()));
  w.Zeros(8);
  w.U16(static_cast<std::uint16_t>(name.size()));
  w.Zeros(4);
  w.Text(name);
  return r;
}

// An item value without its type word: the records, each odd-length one followed by a zero byte.
inline Bytes Records(const std::vector<Bytes>& records) {
  Bytes v;
  for (const Bytes& r : records) {
    v.insert(v.end(), r.begin(), r.end());
    if (r.size() & 1) v.push_back(0);
  }
  return v;
}

// A file resource's records: the header (97) of a resource of `size` bytes in one segment group, and one
// data segment (96) holding `data`.
inline Bytes FileHeader(std::uint32_t size) {
  Bytes r;
  plat::ByteWriter w(&r);
  w.U16(97);
  w.U32(24);
  w.U16(0);
  w.U32(size);
  w.U32(1);
  w.U32(0);
  w.U32(0);
  return r;
}
inline Bytes FileSegment(const std::string& data) {
  Bytes r;
  plat::ByteWriter w(&r);
  w.U16(96);
  w.U32(static_cast<std::uint32_t>(18 + data.size()));
  w.U16(static_cast<std::uint16_t>(data.size()));
  w.U16(static_cast<std::uint16_t>(data.size() + (data.size() & 1)));
  w.U32(0);
  w.U32(0);
  w.Text(data);
  return r;
}

class RichTextDb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(plat::nsf::DbCreate("rt.nsf", "Rich text"), plat::NOERROR);
    ASSERT_EQ(plat::nsf::DbOpen("rt.nsf", &db_), plat::NOERROR);
    ASSERT_EQ(plat::nsf::NoteCreate(db_, &note_), plat::NOERROR);
    session_ = std::make_unique<LSXLsiSession>();
  }
  void TearDown() override {
    session_.reset();
    if (note_) plat::nsf::NoteClose(note_);
    if (db_) plat::nsf::DbClose(db_);
  }
  void AppendItem(const char* name, const Bytes& value, std::uint16_t type = plat::nsf::TYPE_COMPOSITE) {
    ASSERT_EQ(plat::nsf::ItemAppend(note_, 0, name, type, value), plat::NOERROR);
  }
  // Saves the note and opens it again from the database.
  void SaveAndReopen() {
    ASSERT_EQ(plat::nsf::NoteUpdate(note_, 0), plat::NOERROR);
    plat::nsf::NOTEID id = 0;
    ASSERT_EQ(plat::nsf::NoteIdGet(note_, &id), plat::NOERROR);
    plat::nsf::NoteClose(note_);
    note_ = 0;
    ASSERT_EQ(plat::nsf::NoteOpen(db_, id, 0, &note_), plat::NOERROR);
  }
  // The values (without type words) of every item of the name, in order.
  std::vector<Bytes> StoredValues(const char* name) {
    std::vector<Bytes> values;
    plat::nsf::ItemRef ref;
    for (plat::STATUS st = plat::nsf::ItemFind(note_, name, &ref); st == plat::NOERROR;
         st = plat::nsf::ItemFindNext(note_, ref.id, name, &ref)) {
      std::span<const std::uint8_t> v;
      EXPECT_EQ(plat::nsf::ItemValue(note_, ref.id, &v), plat::NOERROR);
      values.emplace_back(v.begin() + 2, v.end());
    }
    return values;
  }

  qvtest::TempNotesIni ini_;
  plat::nsf::DBHANDLE db_ = 0;
  plat::nsf::NOTEHANDLE note_ = 0;
  std::unique_ptr<LSXLsiSession> session_;
};

}  // namespace rtfix
