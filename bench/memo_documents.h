// The documents the collection export benchmarks share: "Memo" documents with a subject and a "Body" of
// one paragraph holding one text run, written in one batch.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"

namespace benchmemo {

// A text record in a paragraph: the body of document `i`.
inline std::vector<std::uint8_t> Body(int i) {
  const std::string text = "Document body number " + std::to_string(i) + " with some words in it.";
  std::vector<std::uint8_t> v = {0x81, 0x02};  // paragraph
  // CDTEXT: signature 0xFF85, length, font id (4 bytes), text (even length).
  const std::uint16_t length = static_cast<std::uint16_t>(8 + text.size() + (text.size() & 1));
  v.insert(v.end(), {0x85, 0xff, static_cast<std::uint8_t>(length & 0xff), static_cast<std::uint8_t>(length >> 8),
                     0x01, 0, 0, 0x0a});
  v.insert(v.end(), text.begin(), text.end());
  if (text.size() & 1) v.push_back(0);
  return v;
}

// Writes `count` documents "Document 0" ... into `db`; their note ids go to `ids` when given.
inline void WriteMemoDocuments(plat::nsf::DBHANDLE db, int count, std::vector<plat::nsf::NOTEID>* ids = nullptr) {
  namespace nsf = plat::nsf;
  nsf::DbBatchBegin(db);
  for (int i = 0; i < count; ++i) {
    nsf::NOTEHANDLE note;
    nsf::NoteCreate(db, &note);
    nsf::ItemSetText(note, "Form", "Memo");
    nsf::ItemSetText(note, "Subject", "Document " + std::to_string(i));
    nsf::ItemAppend(note, 0, "Body", nsf::TYPE_COMPOSITE, Body(i));
    nsf::NoteUpdate(note, 0);
    if (ids) {
      nsf::NOTEID id = 0;
      nsf::NoteIdGet(note, &id);
      ids->push_back(id);
    }
    nsf::NoteClose(note);
  }
  nsf::DbBatchCommit(db);
}

}  // namespace benchmemo
