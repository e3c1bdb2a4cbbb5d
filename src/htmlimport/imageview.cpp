// The image view of the HTML import (see imageview.h).
#include "htmlimport/imageview.h"

#include "collection/view.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/imagedesc.h"
#include "platform/core/log.h"
#include "platform/idtable/idtable.h"
#include "platform/nsf/note.h"

bool ImageViewKey(std::string_view address, std::size_t view_at, std::size_t view_length, std::size_t file_at,
                  std::string* key) {
  key->clear();
  const std::size_t from = view_at + view_length + 1;
  // The key ends before the separator in front of "$File".
  if (file_at == std::string_view::npos || file_at < 1 || file_at - 1 <= from || file_at > address.size())
    return false;
  *key = CutAtCharacter(std::string(address.substr(from, file_at - 1 - from)), kImageViewKeyMax);
  return !key->empty();
}

ImageViewLookup LookUpImageViewNote(LSXLsiSession* session, std::uint32_t db, const char* view, const std::string& key,
                                    int debug, const char* prefix, const char* found_line) {
  ImageViewLookup found;
  std::uint32_t table = 0;
  found.status = BuildIDTableFromView(session, db, view, key.c_str(), nullptr, &table, 0);
  // Nothing else reads the view again during the import: it is not kept open.
  CloseCachedView(session);
  if (found.status != 0) {
    if (debug > 2) plat::LogEvent(found.status, "%s: Resolved as note id but error", prefix);
    return found;
  }
  if (table) {
    std::uint32_t id = 0;
    if (plat::IdScan(table, true, &id)) found.note_id = id;
    plat::IdDestroyTable(table);
  }
  if (debug > 2) {
    if (found.note_id) plat::LogEvent(0, "%s: %s", prefix, found_line ? found_line : "Resolved as note id");
    else plat::LogEvent(0, "%s: Resolved as note id but no note id", prefix);
  }
  return found;
}

int RemoveImageNote(const htmlimport_info* import, std::uint32_t db, std::uint32_t note_id,
                    std::uint32_t target_note) {
  if (!db || !note_id || (import->option_flags & kImportFlagPreserveImageNotes)) return 0;
  // The note being imported into is never an image document to remove.
  plat::nsf::NOTEID target_id = 0;
  if (target_note && plat::nsf::NoteIdGet(target_note, &target_id) == plat::NOERROR && target_id == note_id &&
      plat::nsf::NoteDb(target_note) == db)
    return 0;
  return plat::nsf::NoteDelete(db, note_id, plat::nsf::NOTE_DELETE_NOSTUB) == plat::NOERROR ? 1 : 0;
}
