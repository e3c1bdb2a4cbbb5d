// Writing and reading view design notes.
#include "platform/view/design.h"

#include "platform/charset/lmbcs.h"
#include "platform/formula/compiled.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"

namespace plat::view {

namespace {

// Closes an open note when it goes out of scope.
struct NoteGuard {
  nsf::NOTEHANDLE note = NULLHANDLE;
  ~NoteGuard() {
    if (note) nsf::NoteClose(note);
  }
};

// Formula texts of a design are LMBCS like its other texts, and are compiled as every formula text is:
// the compiled form keeps its texts in the stored set, which loading puts into UTF-8.
STATUS Compile(std::string_view lmbcs, std::vector<std::uint8_t>* out) {
  formula::ParseError error;
  return formula::CompileToBytes(lmbcs, out, &error);
}

}  // namespace

STATUS ViewDesignWrite(nsf::DBHANDLE db, const ViewDesign& design, nsf::NOTEID* note_id, UNIVERSALNOTEID* unid) {
  if (design.title.empty()) return ERR_VIEW_DESIGN_INVALID;
  ViewFormat format = design.format;
  std::vector<formula::SummaryItem> summary;
  for (std::size_t i = 0; i < format.columns.size(); ++i) {
    ViewColumn& col = format.columns[i];
    if (col.item_name.empty()) col.item_name = "$" + std::to_string(i + 1);
    formula::SummaryItem item;
    item.name = charset::LmbcsToUtf8(col.item_name);
    col.formula.clear();
    if (i < design.column_formulas.size() && !design.column_formulas[i].empty()) {
      if (STATUS s = Compile(design.column_formulas[i], &item.column)) return s;
      if (design.formulas_in_format) col.formula = item.column;
    }
    summary.push_back(std::move(item));
  }
  std::vector<std::uint8_t> selection, merged;
  if (STATUS s = Compile(design.selection.empty() ? std::string_view("SELECT @All") : design.selection, &selection))
    return s;
  if (STATUS s = formula::ReplaceSummaryItems(selection, summary, &merged)) return s;
  std::vector<std::uint8_t> view_format, collation;
  if (STATUS s = EncodeViewFormat(format, &view_format)) return s;
  const Collation coll = CollationFromFormat(format);
  if (!coll.descriptors.empty())
    if (STATUS s = EncodeCollation(coll, &collation)) return s;

  NoteGuard guard;
  if (STATUS s = nsf::NoteCreate(db, &guard.note)) return s;
  if (STATUS s = nsf::NoteClassSet(guard.note, nsf::NOTE_CLASS_VIEW)) return s;
  if (STATUS s = nsf::ItemSetText(guard.note, kItemTitle, design.title)) return s;
  if (!design.flags.empty())
    if (STATUS s = nsf::ItemSetText(guard.note, kItemFlags, design.flags)) return s;
  if (STATUS s = nsf::ItemAppend(guard.note, nsf::ITEM_SUMMARY, kItemFormula, nsf::TYPE_FORMULA, merged)) return s;
  if (STATUS s = nsf::ItemAppend(guard.note, nsf::ITEM_SUMMARY, kItemViewFormat, nsf::TYPE_VIEW_FORMAT, view_format))
    return s;
  if (!collation.empty())
    if (STATUS s = nsf::ItemAppend(guard.note, nsf::ITEM_SUMMARY, kItemCollation, nsf::TYPE_COLLATION, collation))
      return s;
  if (STATUS s = nsf::NoteUpdate(guard.note, 0)) return s;
  if (note_id)
    if (STATUS s = nsf::NoteIdGet(guard.note, note_id)) return s;
  if (unid)
    if (STATUS s = nsf::NoteUnidGet(guard.note, unid)) return s;
  return NOERROR;
}

STATUS ViewDesignRead(nsf::DBHANDLE db, nsf::NOTEID note_id, ViewDesignInfo* info) {
  if (!info) return ERR_BAD_PARAM;
  NoteGuard guard;
  if (STATUS s = nsf::NoteOpen(db, note_id, 0, &guard.note)) return s;
  std::uint16_t note_class = 0;
  nsf::NoteClassGet(guard.note, &note_class);
  if ((note_class & nsf::kNoteClassMask) != nsf::NOTE_CLASS_VIEW) return ERR_VIEW_NOT_A_VIEW;
  ViewDesignInfo out;
  out.note_id = note_id;
  nsf::NoteUnidGet(guard.note, &out.unid);
  nsf::ItemConvertToText(guard.note, kItemTitle, "|", &out.title);
  nsf::ItemGetText(guard.note, kItemFlags, &out.flags);
  nsf::ItemRef ref;
  std::span<const std::uint8_t> value, rest;
  if (nsf::ItemFind(guard.note, kItemFormula, &ref) == NOERROR && nsf::ItemValue(guard.note, ref.id, &value) == NOERROR &&
      SplitTypedValue(value, nsf::TYPE_FORMULA, &rest) == NOERROR)
    out.formula.assign(rest.begin(), rest.end());
  if (nsf::ItemFind(guard.note, kItemViewFormat, &ref) == NOERROR) {
    if (STATUS s = nsf::ItemValue(guard.note, ref.id, &value)) return s;
    if (SplitTypedValue(value, nsf::TYPE_VIEW_FORMAT, &rest) != NOERROR) return ERR_VIEW_FORMAT_TRUNCATED;
    if (STATUS s = DecodeViewFormat(rest, &out.format)) return s;
  }
  *info = std::move(out);
  return NOERROR;
}

STATUS ViewFind(nsf::DBHANDLE db, std::string_view name_or_unid, nsf::NOTEID* note_id) {
  if (!note_id || name_or_unid.empty()) return ERR_BAD_PARAM;
  UNIVERSALNOTEID unid;
  if (name_or_unid.size() == 32 && TextToUnid(name_or_unid, &unid) == NOERROR) {
    std::uint16_t note_class = 0;
    if (nsf::NoteIdFromUnid(db, unid, note_id, &note_class) == NOERROR &&
        (note_class & nsf::kNoteClassMask) == nsf::NOTE_CLASS_VIEW)
      return NOERROR;
  }
  return nsf::DesignFindByName(db, name_or_unid, nsf::NOTE_CLASS_VIEW, kViewFlagPattern, note_id);
}

}  // namespace plat::view
