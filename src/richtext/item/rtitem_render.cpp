// The item's note rendering: RenderNoteBackend (the field becomes a note as its form shows it, with the
// form's paper colour, backgrounds and link tables carried to the item's note), FlattenForm, and the
// readers GetFormName, GetRTFields and GetContainerType.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/types.h"
#include "richtext/chunk/engine.h"
#include "richtext/item/compoundtext.h"
#include "richtext/item/renderform.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/colors.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace nsf = plat::nsf;

namespace {

// Renders a note through a form into the item's field, then carries over the form's decoration,
// and answers questions about the note's form and rich-text fields. The overload that takes a form
// name only resolves it to an open note and passes that to the overload that takes a handle, which
// does the work. Results travel through last_notes_status, which is cleared before rendering and
// decides afterwards whether link tables are copied. Decoration already present on the item's note
// is left alone.
constexpr std::uint16_t kColourRecordType = 645;
constexpr std::size_t kRTFieldsLimit = 3964;

// Copies every item of `name` from one note to another, value and type as stored; the first failure.
plat::STATUS CopyItems(std::uint32_t from, std::uint32_t to, const char* name, bool first_only) {
  nsf::ItemRef ref;
  for (plat::STATUS st = nsf::ItemFind(from, name, &ref); st == plat::NOERROR;
       st = nsf::ItemFindNext(from, ref.id, name, &ref)) {
    std::span<const std::uint8_t> value;
    if (const plat::STATUS s = nsf::ItemValue(from, ref.id, &value); s != plat::NOERROR) return s;
    // The first two bytes of a value are its type word, so a shorter value can't be copied and is
    // passed over.
    if (value.size() < 2) continue;
    const plat::STATUS s = nsf::ItemAppend(to, 0, name, plat::LoadU16(value.data()), value.subspan(2));
    if (s != plat::NOERROR) return s;
    if (first_only) break;
  }
  // Finding no item of that name, or no further one, also ends here and counts as success.
  return plat::NOERROR;
}

}  // namespace

plat::STATUS NuvexRTItem::RenderNoteBackend(std::uint32_t note, const char* form_name, const char* properties) {
  if (!note) return plat::ERR_NOT_FOUND;
  // Stays 0 when no form name is given, which makes the other overload open the note's own form.
  std::uint32_t form = 0;
  if (form_name && *form_name) {
    const std::uint32_t note_db = nsf::NoteDb(note);
    // The note's own database is searched first; the item's database is tried only if that fails
    // and it is a different one.
    plat::STATUS s = FindDesignNote(session, note_db, 0, form_name, "-U-W", nullptr, &form, 0, 1, nullptr);
    if (s != plat::NOERROR && db_handle && db_handle != note_db)
      s = FindDesignNote(session, db_handle, 0, form_name, "-U-W", nullptr, &form, 0, 1, nullptr);
    if (s != plat::NOERROR) return s;
  }
  RenderNoteBackend(note, form, properties);
  // The form was opened by the lookup above, so it is closed here; the other overload closes only
  // a form it opened itself.
  if (form) nsf::NoteClose(form);
  return last_notes_status;
}

plat::STATUS NuvexRTItem::RenderNoteBackend(std::uint32_t note, std::uint32_t form_note, const char* properties) {
  auto fail = [this](plat::STATUS status) {
    last_notes_status = status;
    last_program_code = plat::PC_OPERATION_FAILED;
    return status;
  };
  if (!note) return fail(plat::ERR_ITEM_NOT_FOUND);
  if (!IsConnected || !note_handle || !FieldName) return fail(kStatusNotConnected);
  std::uint32_t opened = 0;
  if (!form_note) {
    const plat::STATUS s = OpenFormOfNote(session, note, &opened);
    if (s != plat::NOERROR) return fail(s);
    form_note = opened;
  }
  // Cleared so that, after rendering, a nonzero value can only come from this run. The more
  // specific code set along the way then wins over the returned status.
  last_notes_status = 0;
  plat::STATUS status = plat::NOERROR;
  char native[11] = {};
  if (GetPropertyYesNo(properties, "NativeRender=", native, 0)) {
    // Through a compound text on the field: the same renderer, closed into the field in one step.
    CompoundText text;
    status = text.Open(session, note_handle, FieldName);
    if (status != plat::NOERROR) {
      plat::LogEvent(status, "%s: Failed to create context to render note.", "RenderNoteBackend");
      last_program_code = plat::PC_NO_RENDER_CONTEXT;
    } else {
      // The compound text is closed into the field only if the rendering worked, and the status of
      // Close then becomes the result.
      status = text.AddRenderedNote(note, form_note);
      if (status != plat::NOERROR) plat::LogEvent(status, "%s: Failed to render note.", "RenderNoteBackend");
      else status = text.Close();
    }
    // The records in memory date from before the rendering, so they are dropped whether it worked
    // or not. After a failure a blank field is made before the item reconnects.
    FreeLoadedBody();
    if (status != plat::NOERROR) CreateBlankRichTextItem();
    ReconnectBackendInternal();
  } else {
    status = RenderNoteThroughForm(this, note, form_note, FormulaTrueFlags(properties));
  }
  if (status != plat::NOERROR && !last_notes_status) last_notes_status = static_cast<std::uint16_t>(status);

  // The form's decoration, so that the field renders like the form.
  std::uint16_t index = 1;
  COLOR_VALUE colour{};
  ReadInfoColor(form_note, &index, &colour);
  // The index starts at 1, so an index still at 1 after the read writes nothing.
  if (index != 1 && !nsf::ItemIsPresent(note_handle, "$PaperColor"))
    nsf::ItemSetNumber(note_handle, "$PaperColor", index);
  if ((colour.flags & 1) && !nsf::ItemIsPresent(note_handle, "$PaperColorEx")) {
    std::uint8_t value[2 + 8] = {};
    plat::StoreU16(value, kColourRecordType);
    value[2] = 210;
    // The length byte counts the whole record: two header bytes and six of colour make 8. The
    // append starts at offset 2, so the first two bytes of the array aren't part of the stored
    // value.
    value[3] = 8;
    std::memcpy(value + 4, &colour, 6);
    nsf::ItemAppend(note_handle, 0, "$PaperColorEx", nsf::TYPE_COMPOSITE, std::span<const std::uint8_t>(value + 2, 8));
  }
  for (const char* name : {"$BackgroundR5", "$Background"})
    if (nsf::ItemIsPresent(form_note, name) && !nsf::ItemIsPresent(note_handle, name)) CopyItems(form_note, note_handle, name, true);
  // Link tables follow only a successful rendering into a note that has no "$Links" yet. The
  // form's table is left out if copying the note's own table failed.
  if (IsConnected && !last_notes_status && !nsf::ItemIsPresent(note_handle, "$Links")) {
    plat::STATUS copied = plat::NOERROR;
    if (nsf::ItemIsPresent(note, "$Links")) copied = CopyItems(note, note_handle, "$Links", false);
    if (copied == plat::NOERROR && nsf::ItemIsPresent(form_note, "$FormLinks"))
      CopyItems(form_note, note_handle, "$FormLinks", false);
  }
  if (opened) nsf::NoteClose(opened);
  return last_notes_status;
}

int NuvexRTItem::FlattenForm(std::uint32_t note) {
  FlattenFormBody(this, note);
  return 0;
}

plat::STATUS NuvexRTItem::GetFormName(char* buffer, int* is_default) {
  if (!IsConnected || !note_handle) return kStatusNotConnected;
  if (!buffer) return plat::PC_ARGUMENT;
  if (is_default) *is_default = 0;
  std::string form;
  // At most 63 characters are asked for, to fit the 64 bytes that the caller's buffer must hold.
  nsf::ItemGetText(note_handle, "Form", &form, 63);
  if (!form.empty()) {
    std::snprintf(buffer, 64, "%s", form.c_str());
    return plat::NOERROR;
  }
  buffer[0] = 0;
  // A note without a form name gets the default form of the item's database, or of the note's
  // database if the item has none. Only this path sets is_default to 1.
  const plat::STATUS s = GetDefaultFormTitle(db_handle ? db_handle : nsf::NoteDb(note_handle), buffer);
  if (s == plat::NOERROR && is_default) *is_default = 1;
  return s;
}

plat::STATUS NuvexRTItem::GetRTFields(char* buffer, int include_mime, int include_dollar) {
  if (!IsConnected || !note_handle) return kStatusNotConnected;
  if (!buffer) return plat::PC_ARGUMENT;
  std::string list, previous;
  nsf::ItemScan(note_handle, [&](const nsf::ItemView& v) {
    // At 3964 characters one more name still goes in: a comma and 131 characters bring the list to
    // 4096. A longer list ends the walk, and the caller still gets success.
    if (list.size() > kRTFieldsLimit) return plat::ERR_ITEM_NOT_FOUND;  // full: the walk ends
    const std::string name(v.name.substr(0, 131));
    const bool wanted = v.type == nsf::TYPE_COMPOSITE || (include_mime && v.type == nsf::TYPE_MIME_PART);
    // Only neighbouring repeats are dropped: A, A, B gives "A,B", but A, B, A gives all three.
    // Names that begin with "$" need include_dollar.
    if (wanted && !name.empty() && (include_dollar || name[0] != '$') && name != previous) {
      if (!list.empty()) list += ',';
      list += name;
    }
    previous = name;
    return plat::NOERROR;
  });
  // The buffer holds 4,096 bytes: a last name that runs past them is cut.
  std::snprintf(buffer, 4096, "%s", list.c_str());
  return plat::NOERROR;
}

std::uint16_t NuvexRTItem::GetContainerType() const { return state ? state->container_type : 0; }
