// Shared pieces of the rendering fuzz targets: the input read a byte at a time, a builder of record
// bytes, the rendering of built records stored as the "Body" of a real note, and the well-formedness
// check of an XHTML page by libxml2 (the target aborts on a page that is not well-formed).
#pragma once
#include <libxml/parser.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/bodyload.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace renderfuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
  bool Done() const { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Records as stored: word signatures (0xFFxx) with a 16-bit length, byte signatures with an 8-bit one,
// each padded to an even length.
class RecordBytes {
 public:
  std::vector<std::uint8_t> bytes;

  std::size_t Record(std::uint16_t sig, std::size_t length) {
    const std::size_t at = bytes.size();
    bytes.resize(at + length, 0);
    if (sig >= 0xFF00) {
      plat::StoreU16(bytes.data() + at, sig);
      plat::StoreU16(bytes.data() + at + 2, static_cast<std::uint16_t>(length));
    } else {
      bytes[at] = static_cast<std::uint8_t>(sig);
      bytes[at + 1] = static_cast<std::uint8_t>(length);
    }
    if (length & 1) bytes.push_back(0);
    return at;
  }
  void Put(std::size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // A text run in the default font.
  void Text(const std::string& text) {
    const std::size_t at = Record(0xFF85, 8 + text.size());
    bytes[at + 4] = 1;
    bytes[at + 7] = 10;
    Put(at + 8, text);
  }
};

inline void Quiet(void*, const char*, ...) {}

inline void InitXmlCheck() {
  xmlInitParser();
  xmlSetGenericErrorFunc(nullptr, Quiet);
}

// Stores the records as the "Body" of a new note of `db` with the text items, renders it as XHTML with
// the options (the note is also the render note when `render_note`), and gives the page when the
// rendering succeeded, else "".
inline std::string RenderStoredBody(plat::nsf::DBHANDLE db, const std::vector<std::uint8_t>& records,
                                    const std::string& options,
                                    const std::vector<std::pair<const char*, const char*>>& texts = {},
                                    bool render_note = false) {
  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteCreate(db, &note) != plat::NOERROR) return {};
  plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, records);
  for (const auto& [name, value] : texts) plat::nsf::ItemSetText(note, name, value);
  std::string page;
  {
    LSXLsiSession session;
    auto* item = new NuvexRTItem(&session);  // the session deletes it
    if (item->ConnectBackend(note, "Body", 0) == plat::NOERROR) {
      item->state->loaded_body = LoadItemRecords(item, 1, nullptr, 0, nullptr, nullptr);
      NuvexRTChunk* chunk = item->DefineChunk("Everything");
      if (chunk) {
        if (render_note) session.globals->render_note = note;
        char* text = chunk->GenerateHTML("", "XHTML 1.0", options.c_str(), 0, nullptr, nullptr, nullptr, nullptr,
                                         nullptr);
        session.globals->render_note = 0;
        if (chunk->last_notes_status == 0 && text) page = text;
        if (text) PoolFree(&session, __LINE__, "fuzz", text);
        delete chunk;
      }
    }
  }
  plat::nsf::NoteClose(note);
  return page;
}

// Aborts, printing the page's start, when a non-empty page is not well-formed XML.
inline void AbortUnlessWellFormed(const std::string& page) {
  if (page.empty()) return;
  xmlDocPtr doc = xmlReadMemory(page.data(), static_cast<int>(page.size()), "page.xhtml", nullptr,
                                XML_PARSE_DTDLOAD | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                    XML_PARSE_HUGE);
  if (!doc) {
    std::fprintf(stderr, "not well-formed:\n%s\n", page.substr(0, 6000).c_str());
    std::abort();
  }
  xmlFreeDoc(doc);
}

}  // namespace renderfuzz
