// Forms and documents for the tests that show a note through a form: field groups as a form body holds
// them, design notes and saved documents, and a reader of the records a field ends up holding.
#pragma once
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/formula/formula.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/types.h"
#include "richtext/chunk/engine_fixture.h"

namespace formtest {

using rtfix::Bytes;

// Describes one field for FieldGroup to turn into records. The defaults give a plain field without
// choices between its begin and end records. When both kinds of choices are set, the formula wins
// and the static keywords are ignored.
struct Field {
  std::string name;
  std::uint16_t data_type = 1280;
  std::uint16_t flags = 0;
  std::vector<std::string> keywords;  // static choices
  std::string keyword_formula;        // the choices are this formula (count word 0), when given
  // ext1 and ext2 reach the body only when this is set; otherwise their values are silently left
  // out.
  bool extended = false;
  std::uint32_t ext1 = 0, ext2 = 0;
  // Gates width and height in the same way.
  bool control = false;
  std::uint16_t width = 0, height = 0;
  bool wrapped = true;  // begin and end records around the group
};

inline Field Named(std::string name, std::uint16_t flags = 0, std::vector<std::string> keywords = {}) {
  Field f;
  f.name = std::move(name);
  f.flags = flags;
  f.keywords = std::move(keywords);
  return f;
}

// Six bytes in byte form: signature, length 6, and at offset 4 the signature of the record being
// wrapped. For 221 and 0xFF8A the bytes are DD 06 00 00 8A FF.
inline Bytes WrapperRecord(std::uint8_t signature, std::uint16_t wrapped) {
  Bytes r{signature, 6, 0, 0, 0, 0};
  plat::StoreU16(r.data() + 4, wrapped);
  return r;
}

// The records of one field group.
inline std::vector<Bytes> FieldGroup(const Field& f) {
  Bytes list;
  if (!f.keyword_formula.empty()) {
    plat::ByteWriter w(&list);
    // A count of 0 tells the reader that a compiled formula follows instead of texts.
    w.U16(0);
    std::vector<std::uint8_t> compiled;
    plat::FormulaError error;
    // A formula that does not compile fails the test but does not stop it; the group is still
    // built.
    EXPECT_EQ(plat::FormulaCompileBytes(f.keyword_formula, &compiled, &error), plat::NOERROR) << f.keyword_formula;
    list.insert(list.end(), compiled.begin(), compiled.end());
  } else if (!f.keywords.empty()) {
    plat::ByteWriter w(&list);
    // The count comes first, then the lengths together, then the texts together: "a" and "bc" give
    // the words 2, 1, 2 and then the characters.
    w.U16(static_cast<std::uint16_t>(f.keywords.size()));
    for (const std::string& k : f.keywords) w.U16(static_cast<std::uint16_t>(k.size()));
    for (const std::string& k : f.keywords) w.Text(k);
  }
  // 36 fixed bytes, then the name, then the list with no gap between them. A five-letter name puts
  // the list at offset 41, which a reader can work out only from the name length stored at offset
  // 30.
  Bytes field(36 + f.name.size() + list.size(), 0);
  plat::StoreU16(field.data(), 0xFF8A);
  plat::StoreU16(field.data() + 2, static_cast<std::uint16_t>(field.size()));
  plat::StoreU16(field.data() + 4, f.flags);
  plat::StoreU16(field.data() + 6, f.data_type);
  plat::StoreU32(field.data() + 18, 0x0A000001);
  plat::StoreU16(field.data() + 30, static_cast<std::uint16_t>(f.name.size()));
  plat::StoreU16(field.data() + 34, static_cast<std::uint16_t>(list.size()));
  std::memcpy(field.data() + 36, f.name.data(), f.name.size());
  // An empty vector may return a null pointer, which memcpy must not get even for zero bytes.
  if (!list.empty()) std::memcpy(field.data() + 36 + f.name.size(), list.data(), list.size());
  std::vector<Bytes> group;
  // Order matters: begin record, field, extension, control, end record.
  if (f.wrapped) group.push_back(WrapperRecord(221, 0xFF8A));
  group.push_back(field);
  if (f.extended) {
    Bytes ext(40, 0);
    plat::StoreU16(ext.data(), 0xFFB0);
    plat::StoreU16(ext.data() + 2, 40);
    plat::StoreU32(ext.data() + 4, f.ext1);
    plat::StoreU32(ext.data() + 8, f.ext2);
    group.push_back(ext);
  }
  if (f.control) {
    Bytes c(36, 0);
    plat::StoreU16(c.data(), 0xFFF7);
    plat::StoreU16(c.data() + 2, 36);
    plat::StoreU16(c.data() + 10, f.width);
    plat::StoreU16(c.data() + 12, f.height);
    group.push_back(c);
  }
  if (f.wrapped) group.push_back(WrapperRecord(222, 0xFF8A));
  return group;
}

// One stored record: signature (word form, or the byte of a byte-form record) and its bytes.
struct Rec {
  std::uint16_t signature;
  Bytes bytes;
};

inline std::vector<Rec> ParseRecords(const Bytes& all) {
  std::vector<Rec> out;
  for (std::size_t at = 0; at + 2 <= all.size();) {
    std::uint16_t sig;
    std::uint32_t length;
    // The second byte selects the header form: 0xFF means a word signature and a word length, 0 a
    // word signature and a 32-bit length, and any other value is itself the length of a byte-form
    // record. So 83 04 reads as signature 0x83, length 4.
    if (all[at + 1] == 0xFF) {
      sig = plat::LoadU16(all.data() + at);
      length = plat::LoadU16(all.data() + at + 2);
    } else if (all[at + 1] == 0) {
      sig = plat::LoadU16(all.data() + at);
      length = plat::LoadU32(all.data() + at + 2);
    } else {
      sig = all[at];
      length = all[at + 1];
    }
    // A zero length would keep the loop in place, and one past the end would read outside the
    // buffer. Parsing stops there and returns what it has, so a damaged tail shows up as missing
    // records, not as an error.
    if (length < 2 || at + length > all.size()) break;
    out.push_back({sig, Bytes(all.begin() + static_cast<std::ptrdiff_t>(at),
                              all.begin() + static_cast<std::ptrdiff_t>(at + length))});
    // Records start at even offsets. One of 41 bytes moves the position by 42, and the pad byte is
    // not part of its stored bytes.
    at += length + (length & 1);
  }
  return out;
}

// The texts of the text records, joined.
inline std::string TextOf(const std::vector<Rec>& records) {
  // Characters start at offset 8, after header and font. Nothing is put between runs, so "a" and
  // "b" in separate paragraphs read "ab".
  std::string text;
  for (const Rec& r : records)
    if (r.signature == 0xFF85 && r.bytes.size() >= 8) text.append(r.bytes.begin() + 8, r.bytes.end());
  return text;
}

class FormDb : public enginetest::EngineDb {
 protected:
  // A form design note with a "$Body" of the records; the default form when `is_default`.
  plat::nsf::NOTEID SaveForm(const char* title, const std::vector<Bytes>& body, bool is_default = false,
                             std::uint16_t note_class = plat::nsf::NOTE_CLASS_FORM, const char* flags = "") {
    plat::nsf::NOTEHANDLE form = 0;
    EXPECT_EQ(plat::nsf::NoteCreate(db_, &form), plat::NOERROR);
    plat::nsf::NoteClassSet(form, static_cast<std::uint16_t>(note_class | (is_default ? plat::nsf::NOTE_CLASS_DEFAULT : 0)));
    plat::nsf::ItemSetText(form, "$TITLE", title);
    // An empty string leaves the item out altogether instead of storing an empty one.
    if (*flags) plat::nsf::ItemSetText(form, "$Flags", flags);
    EXPECT_EQ(plat::nsf::ItemAppend(form, 0, "$Body", plat::nsf::TYPE_COMPOSITE, rtfix::Records(body)), plat::NOERROR);
    EXPECT_EQ(plat::nsf::NoteUpdate(form, 0), plat::NOERROR);
    plat::nsf::NOTEID id = 0;
    // The id has to be read before the close, after which the handle is no longer valid.
    plat::nsf::NoteIdGet(form, &id);
    plat::nsf::NoteClose(form);
    return id;
  }
  // A saved document with text items; stays open (closed by the test through the returned handle).
  plat::nsf::NOTEHANDLE SaveDoc(const std::vector<std::pair<std::string, std::string>>& items) {
    plat::nsf::NOTEHANDLE doc = 0;
    EXPECT_EQ(plat::nsf::NoteCreate(db_, &doc), plat::NOERROR);
    for (const auto& [name, value] : items) plat::nsf::ItemSetText(doc, name, value);
    EXPECT_EQ(plat::nsf::NoteUpdate(doc, 0), plat::NOERROR);
    // TearDown closes each handle kept here.
    docs_.push_back(doc);
    return doc;
  }
  void TearDown() override {
    // Documents go first, before the base fixture takes down what they were opened in.
    for (auto doc : docs_) plat::nsf::NoteClose(doc);
    EngineDb::TearDown();
  }
  std::vector<Rec> StoredRecords(plat::nsf::NOTEHANDLE note, const char* name) {
    Bytes all;
    plat::nsf::ItemRef ref;
    // A long field may be spread over several items of the same name. Their values are joined
    // before parsing; a missing field gives an empty result.
    for (plat::STATUS st = plat::nsf::ItemFind(note, name, &ref); st == plat::NOERROR;
         st = plat::nsf::ItemFindNext(note, ref.id, name, &ref)) {
      std::span<const std::uint8_t> v;
      plat::nsf::ItemValue(note, ref.id, &v);
      // Each value begins with a two-byte type word. Left in, it would be read as a record header
      // and shift whatever follows.
      all.insert(all.end(), v.begin() + 2, v.end());
    }
    return ParseRecords(all);
  }
  std::vector<plat::nsf::NOTEHANDLE> docs_;
};

}  // namespace formtest
