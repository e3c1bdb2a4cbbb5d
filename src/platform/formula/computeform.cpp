// Compute-with-form: reads the field records of the form's "$Body", then runs each field's formulas
// and type conversion on the note, reporting field errors to the caller's callback.
#include "platform/formula/computeform.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cd/field.h"
#include "platform/cd/walk.h"
#include "platform/core/text.h"
#include "platform/formula/fn_util.h"
#include "platform/formula/formula.h"
#include "platform/formula/nsf_note.h"
#include "platform/formula/parser.h"
#include "platform/formula/textcodec.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"

namespace plat {
namespace {

namespace fm = formula;

// Design flags of a form that may be found by name: no subforms, pages, framesets and the like.
constexpr char kFormPattern[] = "-FQMUGXWy#i:|@0nK;g~%z^";
// Error texts travel with a 16-bit length.
constexpr std::size_t kMaxErrorText = 0xFFFF;

// One field of the form: its record as stored (handed to the callback) and its formulas made ready.
struct FormField {
  std::vector<std::uint8_t> record;
  std::uint16_t flags = 0;
  std::uint16_t data_type = 0;
  std::string name;  // as formulas and the note adapter take it
  std::string stored_name;
  std::unique_ptr<fm::Formula> default_value, translation, validation;
};

STATUS LoadFormula(std::span<const std::uint8_t> compiled, std::unique_ptr<fm::Formula>* out) {
  if (compiled.empty()) return NOERROR;
  auto f = std::make_unique<fm::Formula>();
  // Formulas stored in the form are design: they run in the normal mode, not the read-only one that
  // guards formulas coming from requests.
  if (STATUS st = f->Load(compiled)) return st;
  *out = std::move(f);
  return NOERROR;
}

STATUS ReadField(const std::uint8_t* record, std::uint32_t length, std::vector<FormField>* fields) {
  const std::span<const std::uint8_t> bytes(record, length);
  cd::FieldRecord parsed;
  if (STATUS st = cd::ReadFieldRecord(bytes, &parsed)) return st;
  FormField f;
  f.record.assign(bytes.begin(), bytes.end());
  f.flags = parsed.flags;
  f.data_type = parsed.data_type;
  f.stored_name = std::string(parsed.name);
  f.name = fm::StoredToInternal(parsed.name);
  if (STATUS st = LoadFormula(parsed.default_value, &f.default_value)) return st;
  if (STATUS st = LoadFormula(parsed.translation, &f.translation)) return st;
  if (STATUS st = LoadFormula(parsed.validation, &f.validation)) return st;
  // A field without a name has no item to compute.
  if (!f.stored_name.empty()) fields->push_back(std::move(f));
  return NOERROR;
}

// Every field of the form, in order, from all its "$Body" items. Any damage fails the whole read.
STATUS ReadFormFields(nsf::NOTEHANDLE form, std::vector<FormField>* fields) {
  nsf::ItemRef ref;
  STATUS st = nsf::ItemFind(form, "$Body", &ref);
  while (st == NOERROR) {
    std::span<const std::uint8_t> value;
    if (STATUS vs = nsf::ItemValue(form, ref.id, &value)) return vs;
    if (ref.type == nsf::TYPE_COMPOSITE) {
      STATUS ws = cd::WalkItemValue(value, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t len) {
        return sig == cd::SIG_CD_FIELD ? ReadField(r, len, fields) : NOERROR;
      });
      if (ws != NOERROR) return ws;
    }
    st = nsf::ItemFindNext(form, ref.id, "$Body", &ref);
  }
  return st == ERR_ITEM_NOT_FOUND ? NOERROR : st;
}

// The form the note names in its "Form" item, or the database's default form without one.
STATUS FindForm(nsf::NOTEHANDLE note, nsf::NOTEID* form_id) {
  const nsf::DBHANDLE db = nsf::NoteDb(note);
  if (!db) return ERR_INVALID_HANDLE;
  std::string form;
  if (nsf::ItemGetText(note, "Form", &form) != NOERROR) form.clear();
  const std::string_view name = TrimView(form);
  const STATUS st = name.empty() ? nsf::DbSpecialNoteId(db, nsf::SPECIAL_DEFAULT_FORM, form_id)
                                 : nsf::DesignFindByName(db, name, nsf::NOTE_CLASS_FORM, kFormPattern, form_id);
  return st == ERR_NOT_FOUND ? ERR_CWF_NO_FORM : st;
}

class Computation {
 public:
  Computation(nsf::NOTEHANDLE note, std::uint32_t flags, ComputeFieldErrorCallback callback, void* context)
      : note_(note), access_(note), flags_(flags), callback_(callback), context_(context) {}

  // Runs one field; false when the run stops (its status in status()).
  bool Field(const FormField& f) {
    const bool computed = (f.flags & cd::field::kComputed) != 0;
    if (f.default_value && (computed || !access_.HasItem(f.name))) {
      if (!Assign(f, *f.default_value, computed ? kCwfComputedValue : kCwfDefaultValue)) return false;
    }
    if (f.translation && !Assign(f, *f.translation, kCwfTranslation)) return false;
    if (!ConvertType(f)) return false;
    if (f.validation && !Validate(f)) return false;
    return true;
  }

  STATUS status() const { return status_; }

 private:
  // Runs the formula and stores its value in the field's item.
  bool Assign(const FormField& f, fm::Formula& formula, std::uint16_t phase) {
    fm::Value v;
    STATUS st = formula.Evaluate(&access_, &v, nullptr, nullptr, f.name);
    if (st != NOERROR) return Report(f, phase, st, StatusText(st));
    if (v.IsError()) return Report(f, phase, ERR_CWF_FORMULA, v.ErrorText());
    st = access_.SetItem(f.name, v);
    return st == NOERROR || Report(f, phase, st, StatusText(st));
  }

  bool Validate(const FormField& f) {
    fm::Value v;
    const STATUS st = f.validation->Evaluate(&access_, &v, nullptr, nullptr, f.name);
    if (st != NOERROR) return Report(f, kCwfValidation, st, StatusText(st));
    if (v.IsError()) return Report(f, kCwfValidation, ERR_CWF_VALIDATION, v.ErrorText());
    if (!v.IsText()) return true;  // @Success, or any value that is not a message
    std::string message;
    for (const auto& s : v.text) {
      if (!message.empty()) message += "; ";
      message += s;
    }
    return Report(f, kCwfValidation, ERR_CWF_VALIDATION, message);
  }

  // Converts an item of number, time or text type to the field's number, time or text type. Other
  // field types (rich text, formulas) and other items are left alone, as is an empty text in a number
  // or time field: the field simply has no value.
  bool ConvertType(const FormField& f) {
    fm::ValueType want;
    switch (f.data_type) {
      case nsf::TYPE_NUMBER:
      case nsf::TYPE_NUMBER_RANGE: want = fm::ValueType::Number; break;
      case nsf::TYPE_TIME:
      case nsf::TYPE_TIME_RANGE: want = fm::ValueType::Time; break;
      case nsf::TYPE_TEXT:
      case nsf::TYPE_TEXT_LIST: want = fm::ValueType::Text; break;
      default: return true;
    }
    nsf::ItemRef ref;
    if (nsf::ItemFind(note_, f.stored_name, &ref) != NOERROR) return true;
    if (ref.type < nsf::TYPE_NUMBER || ref.type > nsf::TYPE_TEXT_LIST) return true;
    fm::Value v;
    if (!access_.GetItem(f.name, &v) || v.type == want || v.IsError()) return true;
    fm::Value out;
    if (want == fm::ValueType::Text) {
      fm::ValueToTextList(v, &out);
    } else {
      const bool number = want == fm::ValueType::Number;
      if (!v.IsText()) return Report(f, kCwfDataType, ERR_CWF_DATATYPE, NotConvertible(number));
      if (v.text.size() == 1 && TrimView(v.text[0]).empty()) return true;
      out.Reset(want);
      for (const auto& s : v.text) {
        double d = 0;
        fm::TimeEntry t;
        if (number ? !fm::TextToNumberValue(s, &d) : !fm::ParseTimeText(s, &t))
          return Report(f, kCwfDataType, ERR_CWF_DATATYPE, NotConvertible(number));
        if (number) out.num.push_back(d);
        else out.time.push_back(t);
      }
    }
    const STATUS st = access_.SetItem(f.name, out);
    return st == NOERROR || Report(f, kCwfDataType, st, StatusText(st));
  }

  static std::string NotConvertible(bool number) {
    return number ? "The value cannot be converted to a Number." : "The value cannot be converted to a Time.";
  }

  // Hands an error to the callback; false when the run stops at it.
  bool Report(const FormField& f, std::uint16_t phase, STATUS error, std::string_view text) {
    if (flags_ & kCwfContinueOnError) return true;
    if (!callback_) {
      status_ = error;
      return false;
    }
    text = text.substr(0, kMaxErrorText);
    MEMHANDLE handle = 0;
    if (!text.empty() && MemAlloc(MemKind::Handle, fm::TYPE_TEXT, text.size() + 1, &handle) == NOERROR) {
      auto* p = static_cast<char*>(MemLock(handle));
      std::copy(text.begin(), text.end(), p);
      p[text.size()] = '\0';  // for callers that read it as a C string; not counted
      MemUnlock(handle);
    }
    const std::uint16_t length = handle ? static_cast<std::uint16_t>(text.size()) : 0;
    const std::uint16_t answer = callback_(f.record, phase, error, handle, length, context_);
    if (handle) MemFree(handle);
    if (answer == 0) return true;
    status_ = error;
    return false;
  }

  nsf::NOTEHANDLE note_;
  fm::NsfNote access_;
  std::uint32_t flags_;
  ComputeFieldErrorCallback callback_;
  void* context_;
  STATUS status_ = NOERROR;
};

// Closes a form note this call opened.
struct OpenedNote {
  nsf::NOTEHANDLE handle = 0;
  ~OpenedNote() {
    if (handle) nsf::NoteClose(handle);
  }
};

}  // namespace

STATUS NoteComputeWithForm(nsf::NOTEHANDLE note, nsf::NOTEHANDLE form_note, std::uint32_t flags,
                           ComputeFieldErrorCallback callback, void* context) {
  if (!nsf::NoteDb(note)) return ERR_INVALID_HANDLE;
  OpenedNote opened;
  if (!form_note) {
    nsf::NOTEID form_id = 0;
    if (STATUS st = FindForm(note, &form_id)) return st;
    if (STATUS st = nsf::NoteOpen(nsf::NoteDb(note), form_id, 0, &opened.handle)) return st;
    form_note = opened.handle;
  }
  std::vector<FormField> fields;
  if (STATUS st = ReadFormFields(form_note, &fields)) return st;
  Computation run(note, flags, callback, context);
  for (const FormField& f : fields)
    if (!run.Field(f)) return run.status();
  return NOERROR;
}

}  // namespace plat
