// Hide-when formula preparation and the hidden / hide-if list lookups.
#include "render/hidewhen.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/formula/formula.h"
#include "platform/core/bytes.h"
#include "platform/formula/nsf_note.h"
#include "render/paragraphs.h"
#include "render/rendercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabconsolidate.h"
#include "richtext/records/pabdef.h"
#include "session/lsxsessi.h"

namespace {

bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char a = text[at + i], b = word[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// The name as a formula string literal: quotes and backslashes are escaped so that a field name can
// never end the literal and add formula text of its own.
std::string QuotedName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// True when the name reads as a field name in formula text (letters, digits, "_", "$", "." and bytes
// above 127, not starting with a digit); anything else would change what the formula does.
bool IsFieldIdentifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '.' || c >= 0x80;
  });
}

struct ModeName {
  std::string_view name;
  std::uint32_t bits;
};
constexpr std::array<ModeName, 6> kModeNames{{{"@IsNewDoc", 0x02},
                                              {"@IsDocBeingLoaded", 0x04},
                                              {"@IsDocBeingRecalculated", 0x08},
                                              {"@IsDocBeingMailed", 0x10},
                                              {"@IsDocBeingSaved", 0x20},
                                              {"@IsDocBeingEdited", 0x30}}};

constexpr std::uint32_t kHideWhenFormulaOffset = 14;
constexpr std::uint32_t kHideWhenFormulaMax = kScratchSize - 1;
constexpr std::uint16_t kTypeNumber = 768;
constexpr std::uint16_t kTypeNumberRange = 769;

// Runs the formula on the note: true when it gives a non-zero number (or number range whose first
// value is non-zero); every failure, an empty formula and any other type give false.
bool EvaluatesToHide(std::span<const std::uint8_t> formula, std::uint32_t note) {
  if (formula.empty()) return false;
  plat::HCOMPUTE compute = 0;
  if (plat::ComputeStart(formula, &compute) != plat::NOERROR) return false;
  plat::formula::NsfNote access(note);
  plat::MEMHANDLE result = 0;
  std::uint32_t length = 0;
  bool hide = false;
  if (plat::ComputeEvaluate(compute, note ? &access : nullptr, &result, &length, nullptr, nullptr) == plat::NOERROR) {
    const auto* block = static_cast<const std::uint8_t*>(plat::MemLock(result));
    if (block && length >= 2) {
      const std::uint16_t type = plat::LoadU16(block);
      const std::uint32_t at = type == kTypeNumberRange ? 2 + 4 : 2;
      if ((type == kTypeNumber || type == kTypeNumberRange) && length >= at + sizeof(double)) {
        double value = 0;
        std::memcpy(&value, block + at, sizeof value);
        hide = value != 0;
      }
    }
    if (block) plat::MemUnlock(result);
    plat::MemFree(result);
  }
  plat::ComputeStop(compute);
  return hide;
}

}  // namespace

std::uint16_t PrepareHideFormula(std::string_view name, std::uint32_t mode, std::uint32_t,
                                 std::span<std::uint8_t> buffer, std::uint16_t length) {
  if (!(mode & kFormulaTrueActive) || length == 0 || length > buffer.size()) return length;
  std::string text;
  if (plat::FormulaDecompile(buffer.first(length), &text) != plat::NOERROR) return length;

  // The working text is a growing string: no replacement is ever cut short.
  bool replaced = false;
  std::string out;
  out.reserve(text.size());
  if ((mode & 0x80) && !name.empty()) {
    const std::string quoted = QuotedName(name);
    // A name that is no field identifier is read through @GetField, which gives the same value
    // without letting the name add formula text.
    const std::string bare = IsFieldIdentifier(name) ? std::string(name) : "@GetField(" + quoted + ")";
    for (std::size_t i = 0; i < text.size();) {
      if (StartsWithNoCase(text, i, "@ThisName")) {
        out += quoted;
        i += 9;
        replaced = true;
      } else if (StartsWithNoCase(text, i, "@ThisValue")) {
        out += bare;
        i += 10;
        replaced = true;
      } else {
        out += text[i++];
      }
    }
    text.swap(out);
    out.clear();
  }
  for (std::size_t i = 0; i < text.size();) {
    bool matched = false;
    if (text[i] == '@') {
      for (const ModeName& m : kModeNames) {
        if (!StartsWithNoCase(text, i, m.name)) continue;
        out += (mode & m.bits) ? "@Yes" : "@No";
        i += m.name.size();
        matched = replaced = true;
        break;
      }
    }
    if (!matched) out += text[i++];
  }
  if (!replaced) return length;

  std::vector<std::uint8_t> compiled;
  if (plat::FormulaCompileBytes(out, &compiled, nullptr) != plat::NOERROR || compiled.empty() ||
      compiled.size() > buffer.size() || compiled.size() > 0xFFFF)
    return length;
  std::memcpy(buffer.data(), compiled.data(), compiled.size());
  return static_cast<std::uint16_t>(compiled.size());
}

std::vector<std::uint8_t> PrepareRenderFormula(const RenderContext* c, std::span<const std::uint8_t> formula) {
  std::vector<std::uint8_t> compiled(formula.begin(),
                                     formula.begin() + std::min<std::size_t>(formula.size(), kScratchSize - 1));
  if (!c || compiled.empty() || !(c->FormulaTrueFlags & kFormulaTrueActive)) return compiled;
  const char* field = c->item && c->item->FieldName ? c->item->FieldName : "";
  const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(compiled.size(), 0xFFFF));
  // Room for the prepared formula to grow; it is cut back to its length afterwards.
  compiled.resize(kScratchSize, 0);
  compiled.resize(PrepareHideFormula(std::string_view(field), c->FormulaTrueFlags, 0, compiled, length));
  return compiled;
}

bool IsHiddenParagraph(const RenderContext* render, std::uint16_t pab_id) {
  if (!render) return false;
  const std::uint16_t count = std::min(render->hidden_para_count, kMaxHiddenParas);
  if (std::find(render->hidden_para_ids, render->hidden_para_ids + count, pab_id) != render->hidden_para_ids + count)
    return true;
  // A definition that must be hidden but found the list full is hidden all the same.
  return IsHiddenBeyondList(render, pab_id);
}

bool IsHideIfParagraph(const RenderContext* render, std::uint16_t pab_id) {
  if (!render) return false;
  const std::uint16_t count = std::min(render->hide_if_para_count, kMaxHideIfParas);
  return std::find(render->hide_if_para_ids, render->hide_if_para_ids + count, pab_id) != render->hide_if_para_ids + count;
}

bool HideFormulaSaysHide(const RenderContext* render, std::uint16_t pab_id) {
  std::uint16_t index = 0;
  return FindHideFormulaParagraph(render, pab_id, &index) && render->hide_formula_para_results[index] != 0;
}

std::vector<std::uint16_t> PrescanHideFormulas(RenderContext* c) {
  std::vector<std::uint16_t> beyond;
  if (!c) return beyond;
  // Entries below this index are the consolidation's (result 0): the first evaluated formula of such
  // an id takes over its entry, so that the stored placeholder never decides.
  const std::uint16_t consolidated = std::min(c->hide_formula_para_count, kMaxHideFormulaParas);
  std::vector<std::uint16_t> evaluated;
  const std::uint32_t note = c->current_note ? c->current_note : (c->item ? c->item->note_handle : 0);
  const char* field = c->item && c->item->FieldName ? c->item->FieldName : "";
  std::vector<std::uint8_t> formula;
  for (const cdrecord_info* r = c->record_; r; r = r->next) {
    if (c->run_last && r->record_number > c->run_last->record_number) break;
    if (r->signature == SIG_CD_PABDEFINITION) {
      const std::uint16_t flags = r->data && r->record_length >= 64 ? plat::LoadU16(r->data + 62) : 0;
      if (!(flags & PABFLAG_HIDE_IF)) continue;
      const std::uint16_t id = MapParagraphStyleId(c, r->data && r->record_length >= 6 ? plat::LoadU16(r->data + 4) : 0);
      if (c->hide_if_para_count < kMaxHideIfParas && !IsHideIfParagraph(c, id))
        c->hide_if_para_ids[c->hide_if_para_count++] = id;
      continue;
    }
    if (r->signature != SIG_CD_PABHIDE || !r->data || r->record_length < 6) continue;
    const std::uint16_t id = MapParagraphStyleId(c, plat::LoadU16(r->data + 4));
    const std::uint32_t size = r->record_length > kHideWhenFormulaOffset
                                   ? std::min(r->record_length - kHideWhenFormulaOffset, kHideWhenFormulaMax)
                                   : 0;
    formula.assign(kScratchSize, 0);
    if (size) std::memcpy(formula.data(), r->data + kHideWhenFormulaOffset, size);
    std::uint16_t length = static_cast<std::uint16_t>(std::min<std::uint32_t>(size, 0xFFFF));
    if (length && (c->FormulaTrueFlags & kFormulaTrueActive))
      length = PrepareHideFormula(std::string_view(field), c->FormulaTrueFlags, 0, formula, length);
    const bool hide = EvaluatesToHide(std::span<const std::uint8_t>(formula.data(), length), note);
    const bool first = std::find(evaluated.begin(), evaluated.end(), id) == evaluated.end();
    std::uint16_t index = 0;
    if (first && FindHideFormulaParagraph(c, id, &index) && index < consolidated) {
      c->hide_formula_para_results[index] = hide ? 1 : 0;
    } else if (c->hide_formula_para_count < kMaxHideFormulaParas) {
      c->hide_formula_para_ids[c->hide_formula_para_count] = id;
      c->hide_formula_para_results[c->hide_formula_para_count] = hide ? 1 : 0;
      ++c->hide_formula_para_count;
    } else if (first && hide) {
      beyond.push_back(id);
    }
    if (first) evaluated.push_back(id);
  }
  return beyond;
}
