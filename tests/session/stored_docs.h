// Test helper: the documents of a database as stored, read through the note scan: per document its note
// id, universal id text, sequence number and items (texts as stored, numbers "%g", other types "<type>").
#pragma once
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "platform/nsf/scan.h"
#include "session/identifiers.h"

namespace qvtest {

// Reads a database back into plain values, so that tests can compare what was really stored.
// StoredDocuments opens the file by name, turns every scanned note into a StoredDoc and closes the
// file again, so the result stays valid without a handle. Item names are lower-cased on the way
// in, and lookups must therefore use lower case.
struct StoredDoc {
  plat::nsf::NOTEID id = 0;
  std::string unid;
  std::uint32_t sequence = 0;
  std::map<std::string, std::string> items;  // names lower-cased
  bool Has(const std::string& name) const { return items.count(name) != 0; }
  std::string Get(const std::string& name) const {
    const auto it = items.find(name);
    // A missing item reads as "(none)", so a comparison fails with a readable text; use Has to be
    // certain.
    return it == items.end() ? std::string("(none)") : it->second;
  }
};

inline std::vector<StoredDoc> StoredDocuments(const char* path) {
  std::vector<StoredDoc> docs;
  plat::nsf::DBHANDLE db = 0;
  // A database that does not open gives the same empty list as one without documents.
  if (plat::nsf::DbOpen(path, &db) != plat::NOERROR) return docs;
  plat::nsf::NoteScan(db, {}, [&](const plat::nsf::ScannedNote& note) {
    StoredDoc d;
    d.id = note.head.note_id;
    d.sequence = note.head.sequence;
    char unid[kUnidTextSize] = {};
    FormatUnidText(&note.head.unid, std::span<char, kUnidTextSize>(unid));
    d.unid = unid;
    for (const plat::nsf::ScannedItem& item : note.items) {
      std::string name(item.name);
      // The cast matters because tolower is undefined for negative char values.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value;
      if (item.type == plat::nsf::TYPE_TEXT) {
        value.assign(reinterpret_cast<const char*>(item.value.data()), item.value.size());
      } else if (item.type == plat::nsf::TYPE_NUMBER && item.value.size() == 8) {
        double number = 0;
        // Copied bytewise, as the item's data need not be aligned for a double.
        std::memcpy(&number, item.value.data(), 8);
        char text[32];
        std::snprintf(text, sizeof text, "%g", number);
        value = text;
      } else {
        value = "<" + std::to_string(item.type) + ">";
      }
      // If a note repeats an item name, the last one scanned remains.
      d.items[name] = value;
    }
    docs.push_back(std::move(d));
    return plat::NOERROR;
  });
  plat::nsf::DbClose(db);
  return docs;
}

}  // namespace qvtest
