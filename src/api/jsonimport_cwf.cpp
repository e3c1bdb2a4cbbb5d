// Compute-with-form for documents written from JSON (see jsonimport_cwf.h).
#include "api/jsonimport_cwf.h"

#include <string>

#include "platform/cd/field.h"
#include "platform/cd/walk.h"
#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "session/dbnotes.h"

namespace nsf = plat::nsf;
namespace field = plat::cd::field;

namespace {

// Picks the form for a document, runs the platform's computation on the note with it, and then
// carries the form's field kinds over to the note's items. The form comes from one of three
// places, tried in order: the document itself, the caller's open form, or a lookup that opens one.
// Only a successful computation is followed by the flag pass, and only a form opened by the lookup
// is closed again.
constexpr char kFormBody[] = "$Body";

// A document that holds its form keeps the form's field records in its own "$Body".
bool HoldsStoredForm(nsf::NOTEHANDLE note) {
  nsf::ItemRef ref;
  return nsf::ItemFind(note, kFormBody, &ref) == plat::NOERROR && ref.type == nsf::TYPE_COMPOSITE;
}

// The form the document names in "Form", else the database's default form; 0 when there is none.
nsf::NOTEHANDLE OpenNamedForm(nsf::NOTEHANDLE note) {
  const nsf::DBHANDLE db = nsf::NoteDb(note);
  std::string name;
  nsf::NOTEID id = 0;
  if (nsf::ItemGetText(note, "Form", &name) == plat::NOERROR && !name.empty()) {
    // A document that names a form which cannot be found ends here with 0; the default form stands
    // in only when "Form" is missing, unreadable or empty.
    if (!FindFormNote(db, name.c_str(), &id)) return 0;
  } else if (nsf::DbSpecialNoteId(db, nsf::SPECIAL_DEFAULT_FORM, &id) != plat::NOERROR) {
    return 0;
  }
  nsf::NOTEHANDLE form = 0;
  return nsf::NoteOpen(db, id, 0, &form) == plat::NOERROR ? form : 0;
}

// Reader, author and names fields of the form: their items get the matching item flag.
void FlagFieldItems(nsf::NOTEHANDLE note, nsf::NOTEHANDLE form) {
  nsf::ItemRef ref;
  // A form may hold several "$Body" items, so each one is walked; an item that is not composite or
  // cannot be read is passed over.
  for (plat::STATUS st = nsf::ItemFind(form, kFormBody, &ref); st == plat::NOERROR;
       st = nsf::ItemFindNext(form, ref.id, kFormBody, &ref)) {
    std::span<const std::uint8_t> value;
    if (ref.type != nsf::TYPE_COMPOSITE || nsf::ItemValue(form, ref.id, &value) != plat::NOERROR) continue;
    plat::cd::WalkItemValue(value, [&](const std::uint8_t* record, std::uint16_t signature, std::uint32_t length) {
      if (signature != plat::cd::SIG_CD_FIELD) return plat::NOERROR;
      plat::cd::FieldRecord parsed;
      if (plat::cd::ReadFieldRecord(std::span<const std::uint8_t>(record, length), &parsed) != plat::NOERROR)
        return plat::NOERROR;
      std::uint16_t add = 0;
      if (parsed.flags & field::kReaders) add |= nsf::ITEM_READERS | nsf::ITEM_NAMES;
      if (parsed.flags & field::kReadWriters) add |= nsf::ITEM_AUTHORS | nsf::ITEM_NAMES;
      if (parsed.flags & field::kNames) add |= nsf::ITEM_NAMES;
      nsf::ItemRef item;
      if (!add || parsed.name.empty() || nsf::ItemFind(note, parsed.name, &item) != plat::NOERROR)
        return plat::NOERROR;
      std::uint16_t flags = 0;
      // Flags are written only when a wanted bit is missing, and are merged with the item's
      // present ones, so its other flags survive.
      if (nsf::ItemQuery(note, item.id, nullptr, &flags, nullptr, nullptr) == plat::NOERROR &&
          (flags & add) != add)
        nsf::ItemFlagsSet(note, item.id, static_cast<std::uint16_t>(flags | add));
      return plat::NOERROR;
    });
  }
}

}  // namespace

std::uint16_t ComputeDocumentWithForm(nsf::NOTEHANDLE note, nsf::NOTEHANDLE form_note,
                                      plat::ComputeFieldErrorCallback callback, void* context) {
  nsf::NOTEHANDLE opened = 0;
  // When the stored form is used, form equals note and opened stays 0, so the caller's note is not
  // closed below.
  nsf::NOTEHANDLE form = HoldsStoredForm(note) ? note : form_note;
  if (!form) form = opened = OpenNamedForm(note);
  const plat::STATUS status = plat::NoteComputeWithForm(note, form, 0, callback, context);
  if (status == plat::NOERROR && form) FlagFieldItems(note, form);
  if (opened) nsf::NoteClose(opened);
  return static_cast<std::uint16_t>(status);
}
