// Thin forms of the services the item's connect, save and copy paths call (see itemservices.h).
#include "richtext/item/itemservices.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"

namespace itemsvc {

namespace {

constexpr int kMaxCopyNumber = 9998;

plat::STATUS OpenDb(LSXLsiSession* session, const char* server, const char* path, std::uint32_t* db) {
  std::string net_path;
  plat::STATUS status = plat::nsf::NetPathBuild(server ? server : "", path ? path : "", &net_path);
  if (status != plat::NOERROR) return status;
  const char* user = session ? session->user_name : "";
  status = user[0] ? plat::nsf::DbOpenAsUser(net_path, user, db) : plat::nsf::DbOpen(net_path, db);
  if (status != plat::NOERROR) {
    *db = 0;
    if (!g_SuppressMessages) ShowStatusMessage("ZALTO: Unable to open database.");
  }
  return status;
}

bool DesignNameTaken(std::uint32_t db, const std::string& name, std::uint16_t note_class) {
  plat::nsf::NOTEID id = 0;
  return plat::nsf::DesignFindByName(db, name, note_class, "", &id) == plat::NOERROR;
}

// A new design note with the items of `note`, titled `name` (numbered while the name is taken).
plat::STATUS CopyDesignNote(std::uint32_t db, std::uint32_t note, const char* copy_name, std::uint16_t note_class,
                            std::uint32_t* copy) {
  std::string name = copy_name;
  for (int n = 1; DesignNameTaken(db, name, note_class); ++n) {
    if (n > kMaxCopyNumber) return plat::ERR_NOT_FOUND;
    char numbered[300];
    std::snprintf(numbered, sizeof numbered, "%.256s%d", copy_name, n);
    name = numbered;
  }
  std::uint32_t made = 0;
  plat::STATUS status = plat::nsf::NoteCreate(db, &made);
  if (status != plat::NOERROR) return status;
  std::uint16_t cls = note_class;
  plat::nsf::NoteClassGet(note, &cls);
  plat::nsf::NoteClassSet(made, cls);
  status = plat::nsf::ItemScan(note, [&](const plat::nsf::ItemView& item) {
    if (plat::EqualsNoCase(item.name, "$TITLE") || plat::EqualsNoCase(item.name, "$$ScriptName"))
      return plat::NOERROR;
    return plat::nsf::ItemAppend(made, item.flags, item.name, item.type, item.value.subspan(2));
  });
  if (status == plat::NOERROR) status = plat::nsf::ItemSetText(made, "$TITLE", name);
  if (status == plat::NOERROR) status = plat::nsf::ItemSetText(made, "$$ScriptName", name);
  if (status == plat::NOERROR) status = plat::nsf::NoteUpdate(made, 0);
  if (status != plat::NOERROR) {
    plat::nsf::NoteClose(made);
    return status;
  }
  *copy = made;
  return plat::NOERROR;
}

}  // namespace

plat::STATUS FindDesignNote(LSXLsiSession*, std::uint32_t db, std::uint32_t note_id, const char* design_name,
                            const char* pattern, const char* copy_name, std::uint32_t* note, std::uint16_t open_flags,
                            int, std::uint8_t*) {
  *note = 0;
  plat::STATUS status;
  const std::uint16_t note_class =
      pattern && std::strcmp(pattern, "*") == 0 ? plat::nsf::NOTE_CLASS_FIELD : plat::nsf::NOTE_CLASS_FORM;
  if (design_name && design_name[0]) {
    plat::nsf::NOTEID id = 0;
    status = plat::nsf::DesignFindByName(db, design_name, note_class, pattern ? pattern : "", &id);
    if (status != plat::NOERROR) {
      if (!g_SuppressMessages) {
        char message[400];
        std::snprintf(message, sizeof message, "ZALTO: Unable to find design element '%.300s'.", design_name);
        ShowStatusMessage(message);
      }
      return status;
    }
    note_id = id;
  }
  status = plat::nsf::NoteOpen(db, note_id, open_flags, note);
  if (status != plat::NOERROR || !copy_name || !copy_name[0]) return status;
  std::uint32_t copy = 0;
  status = CopyDesignNote(db, *note, copy_name, note_class, &copy);
  plat::nsf::NoteClose(*note);
  *note = copy;
  return status;
}

plat::STATUS OpenDatabaseAndFindNote(LSXLsiSession* session, const char* server, const char* path,
                                     std::uint32_t note_id, const char* design_name, const char* pattern,
                                     const char* copy_name, std::uint32_t* db, std::uint32_t* note,
                                     std::uint16_t open_flags, int decrypt, std::uint8_t* key) {
  *note = 0;
  plat::STATUS status = OpenDb(session, server, path, db);
  if (status != plat::NOERROR) return status;
  status = FindDesignNote(session, *db, note_id, design_name, pattern, copy_name, note, open_flags, decrypt, key);
  if (status != plat::NOERROR) {
    plat::nsf::DbClose(*db);
    *db = 0;
    *note = 0;
  }
  return status;
}

plat::STATUS OpenDatabaseNoteByUnid(LSXLsiSession* session, const char* server, const char* path,
                                    const plat::UNIVERSALNOTEID& unid, std::uint32_t* db, std::uint32_t* note,
                                    std::uint16_t open_flags, int, std::uint8_t*) {
  *note = 0;
  plat::STATUS status = OpenDb(session, server, path, db);
  if (status != plat::NOERROR) return status;
  status = plat::nsf::NoteOpenByUnid(*db, unid, open_flags, note);
  if (status != plat::NOERROR) {
    if (!g_SuppressMessages) ShowStatusMessage("ZALTO: Unable to find note using Universal ID.");
    plat::nsf::DbClose(*db);
    *db = 0;
    *note = 0;
  }
  return status;
}

std::uint16_t GetItemValueType(std::uint32_t note, const char* name) {
  plat::nsf::ItemRef ref;
  if (!name || plat::nsf::ItemFind(note, name, &ref) != plat::NOERROR) return 0;
  return ref.type;
}

plat::STATUS RemoveAttachmentsBySuffix(std::uint32_t note, const char* suffix) {
  if (!suffix || !suffix[0]) return plat::ERR_NOT_FOUND;
  std::vector<plat::nsf::AttachmentInfo> list;
  plat::STATUS status = plat::nsf::AttachmentList(note, &list);
  if (status != plat::NOERROR) return status;
  const std::string_view tail = suffix;
  for (const plat::nsf::AttachmentInfo& a : list) {
    if (a.name.size() >= tail.size() && plat::EqualsNoCase(std::string_view(a.name).substr(a.name.size() - tail.size()), tail))
      plat::nsf::AttachmentDetach(note, a.item);
  }
  return plat::NOERROR;
}

plat::STATUS ConvertFromMIMEBackend(NuvexRTItem*, std::uint32_t, const char*, const char*, int, const char*, int) {
  return plat::NOERROR;
}

plat::STATUS UpdateDesignCollection(std::uint32_t db) { return db ? plat::NOERROR : plat::ERR_DATABASE_NOT_OPEN; }

void WriteQuorvelAuthors(LSXLsiSession*, std::uint32_t) {}

plat::STATUS CopyItemRecords(NuvexRTItem* source, NuvexRTItem* target, int, int) {
  if (!source || !target || !source->note_handle || !target->note_handle || !source->FieldName || !target->FieldName)
    return plat::ERR_BAD_ARGUMENT_SYS;
  struct Value {
    std::uint16_t flags;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Value> values;
  plat::nsf::ItemRef ref;
  for (plat::STATUS st = plat::nsf::ItemFind(source->note_handle, source->FieldName, &ref); st == plat::NOERROR;
       st = plat::nsf::ItemFindNext(source->note_handle, ref.id, source->FieldName, &ref)) {
    if (ref.type != plat::nsf::TYPE_COMPOSITE) {
      target->last_program_code = plat::PC_NOT_RICH_TEXT;
      return plat::ERR_BAD_ARGUMENT_SYS;
    }
    std::span<const std::uint8_t> v;
    if (plat::nsf::ItemValue(source->note_handle, ref.id, &v) != plat::NOERROR || v.size() < 2) continue;
    values.push_back({ref.flags, {v.begin() + 2, v.end()}});
  }
  std::size_t bytes = 0;
  for (const Value& v : values) bytes += v.bytes.size();
  if (bytes == 0) return plat::ERR_NOT_MODIFIED;
  // New items go in before the old ones are removed, so a failed write leaves the target as it was.
  std::vector<plat::nsf::ITEMID> old_items, added;
  for (plat::STATUS st = plat::nsf::ItemFind(target->note_handle, target->FieldName, &ref); st == plat::NOERROR;
       st = plat::nsf::ItemFindNext(target->note_handle, ref.id, target->FieldName, &ref))
    old_items.push_back(ref.id);
  for (const Value& v : values) {
    plat::nsf::ITEMID id = 0;
    const plat::STATUS st = plat::nsf::ItemAppend(target->note_handle, v.flags, target->FieldName,
                                                  plat::nsf::TYPE_COMPOSITE, v.bytes, &id);
    if (st != plat::NOERROR) {
      for (plat::nsf::ITEMID a : added) plat::nsf::ItemDeleteById(target->note_handle, a);
      return st;
    }
    added.push_back(id);
  }
  for (plat::nsf::ITEMID o : old_items) plat::nsf::ItemDeleteById(target->note_handle, o);
  return plat::NOERROR;
}

}  // namespace itemsvc
