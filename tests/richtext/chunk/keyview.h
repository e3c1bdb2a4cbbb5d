// Test support for link and wiki matching: a new database whose documents of one form are listed by a
// view with one column of a key item, what the matching engines look keys up in.
#pragma once
#include <string>

#include "platform/nsf/database.h"
#include "platform/view/design.h"

// Creates and opens the database and writes its view (titled `title`, selecting documents of `form`, one
// column of `item`, sorted when asked); the view's note id goes to `view_id` when given.
inline plat::STATUS CreateKeyViewDatabase(const char* path, const char* title, const char* form, const char* item,
                                          bool sorted, plat::nsf::DBHANDLE* db, plat::nsf::NOTEID* view_id) {
  if (const plat::STATUS s = plat::nsf::DbCreate(path, title)) return s;
  if (const plat::STATUS s = plat::nsf::DbOpen(path, db)) return s;
  plat::view::ViewDesign d;
  d.title = title;
  d.selection = std::string("SELECT Form = \"") + form + "\"";
  plat::view::ViewColumn c;
  c.item_name = item;
  if (sorted) c.flags = plat::view::kColSorted;
  d.format.columns = {c};
  d.column_formulas = {""};
  return plat::view::ViewDesignWrite(*db, d, view_id, nullptr);
}
