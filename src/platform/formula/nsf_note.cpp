// NoteAccess over the note store.
#include "platform/formula/nsf_note.h"

#include "platform/core/bytes.h"
#include "platform/formula/textcodec.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"

namespace plat::formula {

NsfNote::NsfNote(nsf::NOTEHANDLE note, std::string user) : note_(note), user_(std::move(user)) {}

void NsfNote::Reset(nsf::NOTEHANDLE note) { note_ = note; }

bool NsfNote::GetItem(std::string_view name, Value* out) const {
  nsf::ItemRef ref;
  if (nsf::ItemFind(note_, InternalToStored(name), &ref) != NOERROR) return false;
  std::span<const std::uint8_t> value;
  if (nsf::ItemValue(note_, ref.id, &value) != NOERROR || value.size() < 2) return false;
  std::uint16_t type = LoadU16(value.data());
  // Items of other types (rich text, objects) read as the empty text, as they do in formulas.
  if (DecodeValue(type, value.subspan(2), out) != NOERROR) out->SetText("");
  return true;
}

bool NsfNote::HasItem(std::string_view name) const { return nsf::ItemIsPresent(note_, InternalToStored(name)); }

STATUS NsfNote::SetItem(std::string_view name_utf8, const Value& value) {
  const std::string name = InternalToStored(name_utf8);
  std::vector<std::uint8_t> block;
  STATUS st = EncodeValue(value, &block);
  if (st != NOERROR) return st;
  if (value.IsError()) return ERR_BAD_PARAM;
  std::uint16_t type = LoadU16(block.data());
  // Check the new value is acceptable before the old one goes.
  if (block.size() - 2 > nsf::kMaxItemValue) return ERR_FORMULA_RESULT_TOO_LARGE;
  nsf::ItemRef ref;
  std::uint16_t flags = nsf::ITEM_SUMMARY;
  if (nsf::ItemFind(note_, name, &ref) == NOERROR) {
    flags = ref.flags;
    nsf::ItemDelete(note_, name);
  }
  return nsf::ItemAppend(note_, flags, name, type, std::span(block).subspan(2));
}

std::uint32_t NsfNote::NoteId() const {
  nsf::NOTEID id = 0;
  nsf::NoteIdGet(note_, &id);
  return id;
}

std::string NsfNote::UniversalId() const {
  UNIVERSALNOTEID unid;
  if (nsf::NoteUnidGet(note_, &unid) != NOERROR) return {};
  return UnidToText(unid);
}

bool NsfNote::IsNewNote() const { return NoteId() == 0; }

TIMEDATE NsfNote::Created() const {
  UNIVERSALNOTEID unid;
  if (nsf::NoteUnidGet(note_, &unid) != NOERROR) return {};
  return unid.Note;  // the note part of the universal id is the creation time
}

TIMEDATE NsfNote::Modified() const {
  TIMEDATE t;
  nsf::NoteHeaderGet(note_, nsf::NOTE_HDR_MODIFIED, &t);
  return t;
}

bool NsfNote::IsResponse() const { return nsf::ItemIsPresent(note_, "$REF"); }

std::vector<std::string> NsfNote::AttachmentNames() const {
  std::vector<nsf::AttachmentInfo> list;
  std::vector<std::string> names;
  if (nsf::AttachmentList(note_, &list) != NOERROR) return names;
  for (const auto& a : list) names.push_back(StoredToInternal(a.name));
  return names;
}

std::vector<std::string> NsfNote::Authors() const {
  std::vector<std::string> names;
  nsf::ItemScan(note_, [&](const nsf::ItemView& item) {
    if ((item.flags & nsf::ITEM_AUTHORS) && item.value.size() >= 2) {
      Value v;
      if (DecodeValue(item.type, item.value.subspan(2), &v) == NOERROR && v.IsText())
        for (const auto& s : v.text)
          if (!s.empty()) names.push_back(s);
    }
    return NOERROR;
  });
  return names;
}

void NsfNote::ReadDb() const {
  if (db_read_) return;
  db_read_ = true;
  nsf::DBHANDLE db = nsf::NoteDb(note_);
  // The store's databases are local to this server: the server part is empty, as for any local file.
  std::string canonical;
  // The path names the file and is already UTF-8, the formulas' own set; the title is note text.
  if (nsf::DbPathGet(db, &canonical, nullptr) == NOERROR) path_ = canonical;
  std::string title;
  if (nsf::DbTitleGet(db, &title) == NOERROR) title_ = StoredToInternal(title);
}

std::string NsfNote::ServerName() const {
  ReadDb();
  return server_;
}
std::string NsfNote::DatabasePath() const {
  ReadDb();
  return path_;
}
std::string NsfNote::DatabaseTitle() const {
  ReadDb();
  return title_;
}
std::string NsfNote::UserName() const { return user_.empty() ? NoteAccess::UserName() : user_; }

}  // namespace plat::formula
