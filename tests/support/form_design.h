// Test helper: form design notes whose "$Body" holds field records (0xFF8A), each after a text run with
// its label, with the fields' default-value, input-translation and validation formulas compiled into
// them. For compute-with-form and the document import tests.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cd/field.h"
#include "platform/core/bytes.h"
#include "platform/formula/formula.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/types.h"

namespace qvtest {

struct FormFieldSpec {
  FormFieldSpec(std::string name_, std::uint16_t data_type_ = plat::nsf::TYPE_TEXT,
                std::uint16_t flags_ = plat::cd::field::kEditable, std::string default_value_ = {},
                std::string translation_ = {}, std::string validation_ = {})
      : name(std::move(name_)), data_type(data_type_), flags(flags_), default_value(std::move(default_value_)),
        translation(std::move(translation_)), validation(std::move(validation_)) {}
  std::string name;
  std::uint16_t data_type;
  std::uint16_t flags;  // plat::cd::field::kEditable, or kComputed for a computed field
  std::string default_value;  // formula texts; empty: none (a computed field's formula is its default value)
  std::string translation;
  std::string validation;
};

// The stored field record (with its pad byte when its length is odd); empty when a formula does not
// compile.
inline std::vector<std::uint8_t> FieldRecordBytes(const FormFieldSpec& spec) {
  namespace f = plat::cd::field;
  std::vector<std::uint8_t> dv, it, iv;
  for (auto [text, out] : {std::pair{&spec.default_value, &dv}, {&spec.translation, &it}, {&spec.validation, &iv}})
    if (!text->empty() && plat::FormulaCompileBytes(*text, out, nullptr) != plat::NOERROR) return {};
  std::vector<std::uint8_t> r(f::kFixedSize, 0);
  plat::StoreU16(r.data() + f::kFlags, spec.flags);
  plat::StoreU16(r.data() + f::kDataType, spec.data_type);
  plat::StoreU16(r.data() + f::kDefaultLength, static_cast<std::uint16_t>(dv.size()));
  plat::StoreU16(r.data() + f::kTranslationLength, static_cast<std::uint16_t>(it.size()));
  plat::StoreU16(r.data() + f::kValidationLength, static_cast<std::uint16_t>(iv.size()));
  plat::StoreU16(r.data() + f::kNameLength, static_cast<std::uint16_t>(spec.name.size()));
  for (const auto* part : {&dv, &it, &iv}) r.insert(r.end(), part->begin(), part->end());
  r.insert(r.end(), spec.name.begin(), spec.name.end());
  plat::StoreU16(r.data(), plat::cd::SIG_CD_FIELD);
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  if (r.size() & 1) r.push_back(0);
  return r;
}

// "$Body" records: for each field a text run "<name>: " (0xFF85), then its field record.
inline std::vector<std::uint8_t> FormBodyRecords(const std::vector<FormFieldSpec>& fields) {
  std::vector<std::uint8_t> body;
  for (const auto& spec : fields) {
    const std::string label = spec.name + ": ";
    std::vector<std::uint8_t> text(8 + label.size(), 0);
    plat::StoreU16(text.data(), 0xFF85);
    plat::StoreU16(text.data() + 2, static_cast<std::uint16_t>(text.size()));
    std::copy(label.begin(), label.end(), text.begin() + 8);
    if (text.size() & 1) text.push_back(0);
    body.insert(body.end(), text.begin(), text.end());
    const auto field = FieldRecordBytes(spec);
    body.insert(body.end(), field.begin(), field.end());
  }
  return body;
}

// Saves a form named `title` ("Name|alias" for an alias) whose "$Body" holds `body` (the records, no
// type word); its note id, or 0 when it cannot be saved.
inline plat::nsf::NOTEID SaveFormRecords(plat::nsf::DBHANDLE db, std::string_view title,
                                         const std::vector<std::uint8_t>& body) {
  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteCreate(db, &note) != plat::NOERROR) return 0;
  plat::nsf::NOTEID id = 0;
  if (plat::nsf::NoteClassSet(note, plat::nsf::NOTE_CLASS_FORM) == plat::NOERROR &&
      plat::nsf::ItemSetText(note, "$TITLE", title) == plat::NOERROR &&
      plat::nsf::ItemAppend(note, 0, "$Body", plat::nsf::TYPE_COMPOSITE, body) == plat::NOERROR &&
      plat::nsf::NoteUpdate(note, 0) == plat::NOERROR)
    plat::nsf::NoteIdGet(note, &id);
  plat::nsf::NoteClose(note);
  return id;
}

// Saves a form with these fields (see FormBodyRecords).
inline plat::nsf::NOTEID SaveForm(plat::nsf::DBHANDLE db, std::string_view title,
                                  const std::vector<FormFieldSpec>& fields) {
  return SaveFormRecords(db, title, FormBodyRecords(fields));
}

}  // namespace qvtest
