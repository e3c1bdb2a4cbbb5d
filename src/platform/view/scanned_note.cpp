// NoteAccess over scanned notes (see scanned_note.h).
#include "platform/view/scanned_note.h"

#include "platform/core/text.h"
#include "platform/formula/textcodec.h"
#include "platform/nsf/database.h"
#include "platform/nsf/object.h"
#include "platform/nsf/values.h"

namespace plat::view {

namespace {

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Formula names are UTF-8 and stored names LMBCS; the two agree on ASCII, which most names are.
template <typename F>
auto WithStoredName(std::string_view name, F use) {
  if (IsAscii(name)) return use(name);
  const std::string stored = formula::InternalToStored(name);
  return use(std::string_view(stored));
}

}  // namespace

void ScannedNoteAccess::Reset(const nsf::ScannedNote& note) {
  note_ = &note;
  assigned_.clear();
}

const nsf::ScannedItem* ScannedNoteAccess::Find(std::string_view stored_name) const {
  if (!note_) return nullptr;
  for (const auto& item : note_->items)
    if (EqualsNoCase(item.name, stored_name)) return &item;
  return nullptr;
}

const formula::Value* ScannedNoteAccess::Assigned(std::string_view name) const {
  for (const auto& [n, v] : assigned_)
    if (EqualsNoCase(n, name)) return &v;
  return nullptr;
}

bool ScannedNoteAccess::GetItem(std::string_view name, formula::Value* out) const {
  if (const formula::Value* v = Assigned(name)) {
    *out = *v;
    return true;
  }
  const nsf::ScannedItem* item = WithStoredName(name, [&](std::string_view stored) { return Find(stored); });
  if (!item) return false;
  // Items of other types (rich text, objects) read as the empty text, as they do in formulas.
  if (formula::DecodeValue(item->type, item->value, out) != NOERROR) out->SetText("");
  return true;
}

STATUS ScannedNoteAccess::SetItem(std::string_view name, const formula::Value& value) {
  for (auto& [n, v] : assigned_) {
    if (EqualsNoCase(n, name)) {
      v = value;
      return NOERROR;
    }
  }
  assigned_.emplace_back(std::string(name), value);
  return NOERROR;
}

bool ScannedNoteAccess::HasItem(std::string_view name) const {
  return Assigned(name) ||
         WithStoredName(name, [&](std::string_view stored) { return Find(stored) != nullptr; });
}

std::uint32_t ScannedNoteAccess::NoteId() const { return note_ ? note_->head.note_id : 0; }

std::string ScannedNoteAccess::UniversalId() const { return note_ ? UnidToText(note_->head.unid) : std::string(); }

// The note part of the universal id is the creation time.
TIMEDATE ScannedNoteAccess::Created() const { return note_ ? note_->head.unid.Note : TIMEDATE{}; }

TIMEDATE ScannedNoteAccess::Modified() const { return note_ ? note_->head.modified : TIMEDATE{}; }

bool ScannedNoteAccess::IsResponse() const { return Find("$REF") != nullptr; }

std::vector<std::string> ScannedNoteAccess::AttachmentNames() const {
  std::vector<std::string> names;
  if (!note_) return names;
  for (const auto& item : note_->items) {
    nsf::FileObject fo;
    std::string_view name;
    if (item.type == nsf::TYPE_OBJECT && EqualsNoCase(item.name, nsf::kAttachmentItem) &&
        nsf::FileObjectRead(item.value, &fo, &name))
      names.push_back(formula::StoredToInternal(name));
  }
  return names;
}

std::vector<std::string> ScannedNoteAccess::Authors() const {
  std::vector<std::string> names;
  if (!note_) return names;
  for (const auto& item : note_->items) {
    formula::Value v;
    if ((item.flags & nsf::ITEM_AUTHORS) && formula::DecodeValue(item.type, item.value, &v) == NOERROR && v.IsText())
      for (const auto& s : v.text)
        if (!s.empty()) names.push_back(s);
  }
  return names;
}

void ScannedNoteAccess::ReadDb() const {
  if (db_read_) return;
  db_read_ = true;
  std::string canonical, title;
  // The path names the file and is already UTF-8, the formulas' own set.
  if (nsf::DbPathGet(db_, &canonical, nullptr) == NOERROR) path_ = canonical;
  if (nsf::DbTitleGet(db_, &title) == NOERROR) title_ = formula::StoredToInternal(title);
}

std::string ScannedNoteAccess::DatabasePath() const {
  ReadDb();
  return path_;
}

std::string ScannedNoteAccess::DatabaseTitle() const {
  ReadDb();
  return title_;
}

}  // namespace plat::view
