// Showing a note through a form (see renderform.h).
#include "richtext/item/renderform.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "platform/core/bytes.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rendernote.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/formrichfields.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/cdrecord.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace {

// The evaluation note of the item for the life of the scope, put back afterwards.
class EvaluationNote {
 public:
  EvaluationNote(NuvexRTItem* item, std::uint32_t note) : item_(item) {
    if (!item_->state) return;
    saved_ = item_->state->eval_note;
    item_->state->eval_note = note;
  }
  ~EvaluationNote() {
    if (item_->state) item_->state->eval_note = saved_;
  }
  EvaluationNote(const EvaluationNote&) = delete;
  EvaluationNote& operator=(const EvaluationNote&) = delete;

 private:
  NuvexRTItem* item_;
  std::uint32_t saved_ = 0;
};

// A hotspot start of the subform kind (type word 14): where a subform may be placed.
bool IsSubformPlace(const cdrecord_info* r) {
  const std::uint16_t s = r->signature;
  const bool start = s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_HOTSPOTBEGIN || s == 65406 || s == 65396;
  return start && r->record_length >= 6 && plat::LoadU16(r->data + 4) == 14;
}

bool IsFormulaSubform(const char* name) {
  return std::strncmp(name, "Formula:", 8) == 0 || std::strcmp(name, "[Formula]") == 0;
}

std::string FormTitle(std::uint32_t form_note) {
  std::string title;
  plat::nsf::ItemConvertToText(form_note, "$TITLE", ",", &title);
  title = title.substr(0, title.find(','));
  return title.substr(0, title.find('|'));
}

}  // namespace

std::uint32_t FormulaTrueFlags(const char* properties) {
  char value[256] = {};
  if (!GetPropertyValueN(properties, "FormulaTrue=", value, sizeof value - 1)) return 0;
  std::string v(value);
  for (char& ch : v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (v == "all") return 0xBF;
  std::uint32_t flags = 0x01;
  if (v == "none") return flags;
  auto has = [&v](const char* word) { return v.find(word) != std::string::npos; };
  if (has("new")) flags |= 0x02;
  if (has("load")) flags |= 0x04;
  if (has("calc") || has("comput")) flags |= 0x08;
  if (has("mail")) flags |= 0x10;
  if (has("save")) flags |= 0x20;
  if (has("edit")) flags |= 0x30;
  if (has("this")) flags |= 0x80;
  return flags;
}

plat::STATUS OpenFormOfNote(LSXLsiSession* session, std::uint32_t note, std::uint32_t* form_note) {
  if (!form_note) return plat::ERR_BAD_ARGUMENT_SYS;
  *form_note = 0;
  if (!note) return plat::ERR_ITEM_NOT_FOUND;
  std::string name;
  plat::nsf::ItemGetText(note, "Form", &name, 63);
  const std::uint32_t db = plat::nsf::NoteDb(note);
  if (name.empty()) {
    char title[64] = {};
    if (GetDefaultFormTitle(db, title) != plat::NOERROR || !title[0]) return plat::ERR_ITEM_NOT_FOUND;
    name = title;
    name = name.substr(0, name.find('|'));  // the form's name, not its aliases
  }
  const plat::STATUS s = FindDesignNote(session, db, 0, name.c_str(), "-U-W", nullptr, form_note, 0, 1, nullptr);
  if (s != plat::NOERROR) {
    *form_note = 0;
    return s == plat::ERR_NOT_FOUND ? plat::ERR_ITEM_NOT_FOUND : s;
  }
  return plat::NOERROR;
}

plat::STATUS FlattenFormBody(NuvexRTItem* item, std::uint32_t note) {
  if (!item || !item->IsConnected) return plat::NOERROR;
  EvaluationNote evaluation(item, note);
  if (item->default_chunk) item->default_chunk->Fixup(10, "");
  if (!LoadedBodyMayHold(item, IsSubformPlace)) return plat::NOERROR;
  std::unique_ptr<NuvexRTChunk> subform(item->DefineChunk("Subform 1"));
  if (!subform) return plat::NOERROR;
  for (int expanded = 0; subform->Exists() && expanded <= kMaxSubformExpansions; ++expanded) {
    char name[132] = {};
    subform->GetPropertyText("SubformName", name, sizeof name);
    if (name[0] && !IsFormulaSubform(name) && expanded < kMaxSubformExpansions) subform->AppendSubformBody(name, 1, 1);
    if (subform->Remove() != plat::NOERROR) break;
  }
  return plat::NOERROR;
}

plat::STATUS RenderNoteThroughForm(NuvexRTItem* item, std::uint32_t note, std::uint32_t form_note,
                                   std::uint32_t flags) {
  if (!item || !item->IsConnected || !note || !form_note) return plat::ERR_ITEM_NOT_FOUND;
  plat::STATUS status = item->CopyFromBackend(form_note, "$Body", 0);
  if (status != plat::NOERROR) return status;
  FlattenFormBody(item, note);
  const plat::STATUS placed = PlaceNoteRichTextFields(item, note);
  if ((status = item->Commit()) != plat::NOERROR) return status;
  if (!item->default_chunk) item->default_chunk = item->DefineChunk("Everything");
  if (!item->default_chunk) return plat::ERR_NO_MEMORY;
  const std::string form = FormTitle(form_note);
  EvaluationNote evaluation(item, note);
  status = RenderFieldsOfNote(item->default_chunk, note, form.c_str(), flags);
  const plat::STATUS committed = item->Commit();
  if (status == plat::NOERROR) status = placed;
  return status != plat::NOERROR ? status : committed;
}
