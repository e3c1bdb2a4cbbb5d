// Fuzz target: UpdateDocumentsFromJSON on random JSON over three stored documents. The first byte picks the
// property string (ChildOf=, AllowNewItems=); in the rest, the texts UNID1 to UNID3 stand for the
// universal ids of the documents. The update never creates or deletes a document, never saves a document
// the text does not name, with AllowNewItems=No never gives a document an item it lacked, and a second
// run of the same text changes nothing (values already stored are not saved again) for a document the
// text names once and whose object writes each item once. Texts with "@evaluate" formulas are held only to the first two rules: formulas may set
// items themselves.
#include <cJSON.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz_session.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/scan.h"
#include "scratch_db.h"
#include "session/identifiers.h"
#include "session/jsonworkers.h"

namespace {

const char* const kProperties[] = {
    "", "AllowNewItems=No", "ChildOf=data.items", "ChildOf=data/items AllowNewItems=No", "AllowNewItems=Yes ChildOf=x",
};

struct State {
  std::uint32_t sequence = 0;
  std::set<std::string> items;
};

// Per document (by universal id text): its sequence number and item names.
std::map<std::string, State> Snapshot(plat::nsf::DBHANDLE db) {
  std::map<std::string, State> out;
  plat::nsf::NoteScan(db, {}, [&](const plat::nsf::ScannedNote& note) {
    char unid[kUnidTextSize] = {};
    FormatUnidText(&note.head.unid, std::span<char, kUnidTextSize>(unid));
    State& s = out[unid];
    s.sequence = note.head.sequence;
    for (const auto& item : note.items) {
      std::string name(item.name);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      s.items.insert(name);
    }
    return plat::NOERROR;
  });
  return out;
}

struct Fixture {
  plat::nsf::DBHANDLE db = OpenScratchDatabase();
  std::vector<std::string> unids;
  Fixture() {
    for (int i = 0; i < 3; ++i) {
      plat::nsf::NOTEHANDLE note = 0;
      plat::nsf::NoteCreate(db, &note);
      plat::nsf::ItemSetText(note, "Form", "Memo");
      plat::nsf::ItemSetText(note, "Subject", "Old");
      plat::nsf::ItemSetNumber(note, "Count", i);
      plat::nsf::NoteUpdate(note, 0);
      char unid[kUnidTextSize] = {};
      FormatNoteUnidText(note, std::span<char, kUnidTextSize>(unid));
      unids.push_back(unid);
      plat::nsf::NoteClose(note);
    }
  }
};

// The item name a member writes, as the update forms it: one leading "@" dropped, cut at 62 bytes (never
// inside a UTF-8 character), in lower case (item names match without regard to case).
std::string ItemKey(std::string name) {
  if (!name.empty() && name.front() == '@') name.erase(0, 1);
  if (name.size() > 62) {
    std::size_t n = 62;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    name.resize(n);
  }
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// Universal ids (upper case) of the document objects in which two members write one item: the later member
// undoes the earlier one, so each run changes the stored value and saves the document, rightly.
void CollectRewritten(const cJSON* value, std::set<std::string>* out) {
  if (!value) return;
  if (cJSON_IsObject(value)) {
    const cJSON* unid = cJSON_GetObjectItem(value, "@unid");
    if (cJSON_IsString(unid) && unid->valuestring) {
      std::set<std::string> seen;
      bool twice = false;
      for (const cJSON* m = value->child; m; m = m->next) {
        const std::string name = m->string ? m->string : "";
        if (cJSON_IsObject(m) && m->child && !(cJSON_GetObjectItem(m, "type") && cJSON_GetObjectItem(m, "content"))) {
          for (const cJSON* c = m->child; c; c = c->next)
            twice |= !seen.insert(ItemKey(ItemKey(name) + "." + (c->string ? c->string : ""))).second;
        } else {
          twice |= !seen.insert(ItemKey(name)).second;
        }
      }
      if (twice) {
        std::string text = unid->valuestring;
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out->insert(text);
      }
    }
  }
  for (const cJSON* child = value->child; child; child = child->next) CollectRewritten(child, out);
}

void Fail(const char* what, const std::string& unid) {
  std::fprintf(stderr, "%s: %s\n", what, unid.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture* fixture = new Fixture();
  if (size < 1) return 0;
  const char* properties = kProperties[data[0] % (sizeof kProperties / sizeof kProperties[0])];
  const bool allow_new = std::string(properties).find("AllowNewItems=No") == std::string::npos;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  for (int i = 0; i < 3; ++i) {
    const std::string mark = "UNID" + std::to_string(i + 1);
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 32))
      text.replace(at, mark.size(), fixture->unids[i]);
  }
  const bool formulas = text.find("@evaluate") != std::string::npos;
  const std::map<std::string, State> before = Snapshot(fixture->db);
  UpdateDocumentsFromJSON(&FuzzSession(), fixture->db, 3, text.c_str(), nullptr, properties, nullptr);
  const std::map<std::string, State> after = Snapshot(fixture->db);
  if (after.size() != before.size()) Fail("documents created or deleted", "");
  for (const auto& [unid, state] : after) {
    const auto old = before.find(unid);
    if (old == before.end()) Fail("new document", unid);
    if (state.sequence != old->second.sequence && text.find(unid) == std::string::npos)
      Fail("document the text does not name was saved", unid);
    if (!allow_new && !formulas)
      for (const std::string& name : state.items)
        if (!old->second.items.count(name) && name != "quorvelauthors") Fail("new item without AllowNewItems", name);
  }
  if (formulas) return 0;
  UpdateDocumentsFromJSON(&FuzzSession(), fixture->db, 3, text.c_str(), nullptr, properties, nullptr);
  const std::map<std::string, State> again = Snapshot(fixture->db);
  // A document the text names more than once may get different values in one run (the later element
  // undoing the earlier one): each run then saves it again, rightly.
  const auto named_once = [&text](const std::string& unid) {
    const std::size_t first = text.find(unid);
    return first == std::string::npos || text.find(unid, first + unid.size()) == std::string::npos;
  };
  std::set<std::string> rewritten;
  if (cJSON* tree = cJSON_Parse(text.c_str())) {
    CollectRewritten(tree, &rewritten);
    cJSON_Delete(tree);
  }
  for (const auto& [unid, state] : again)
    if (state.sequence != after.at(unid).sequence && named_once(unid) && !rewritten.count(unid))
      Fail("second identical update saved again", unid);
  return 0;
}
