// Fuzz target: CreateViewFromJSON on random JSON in a scratch database. The first byte picks the property
// string (ChildOf=, Key=, Cats=, Form=, fonts); the rest is the JSON text. A view that is answered as made
// must read back as a view design with no more columns than the sample has members, a category column
// only on a sorted one, and never a width past the cap of a wide view; a refusal leaves no view behind.
// Each view is deleted again, so that the database keeps its size.
#include <cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_session.h"
#include "platform/nsf/note.h"
#include "platform/view/design.h"
#include "scratch_db.h"
#include "session/jsonworkers.h"

namespace {

const char* const kProperties[] = {
    "",
    "ChildOf=data.items",
    "Key=b Cats=1",
    "Form='Me\"mo\\' Key=nothing",
    "TitleFont=Arial,14,bold ColumnFont=8 Cats=2",
    "ChildOf=a/b\\c Font=+italic Key=A",
    "Cats=-1 Key=",
    "ChildOf=.../ Form=x",
};

// The most members any column can come from: every member of every object in the tree.
int Members(const cJSON* node) {
  int n = 0;
  for (; node; node = node->next) n += 1 + Members(node->child);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const plat::nsf::DBHANDLE db = OpenScratchDatabase();
  if (size < 1) return 0;
  const char* properties = kProperties[data[0] % (sizeof kProperties / sizeof kProperties[0])];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  cJSON* tree = cJSON_Parse(text.c_str());
  if (!tree) return 0;
  const std::uint16_t status = CreateViewFromJSON(&FuzzSession(), db, "Fuzzed", tree, properties);
  const int members = Members(tree->child);
  cJSON_Delete(tree);

  plat::nsf::NOTEID id = 0;
  const bool found = plat::view::ViewFind(db, "Fuzzed", &id) == plat::NOERROR;
  if (status != 0) {
    if (found) {
      std::fprintf(stderr, "refused view (%u) was stored\n", status);
      std::abort();
    }
    return 0;
  }
  if (!found) {
    std::fprintf(stderr, "view answered as made is not found\n");
    std::abort();
  }
  plat::view::ViewDesignInfo info;
  if (plat::view::ViewDesignRead(db, id, &info) != plat::NOERROR) std::abort();
  const auto& columns = info.format.columns;
  if (static_cast<int>(columns.size()) > members) std::abort();
  for (const auto& c : columns) {
    if (c.categorized() && !(c.flags & plat::view::kColSorted)) std::abort();
    if (columns.size() > 5 && c.display_width > 112) std::abort();
    if (c.item_name.empty()) std::abort();
  }
  plat::nsf::NoteDelete(db, id, 0);
  return 0;
}
