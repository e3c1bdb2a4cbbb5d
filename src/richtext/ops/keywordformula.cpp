// Keyword choices from a formula (see keywordformula.h).
#include "richtext/ops/keywordformula.h"

#include "platform/core/bytes.h"
#include "platform/core/memory.h"
#include "platform/formula/formula.h"
#include "platform/formula/nsf_note.h"
#include "platform/nsf/types.h"

// Any result other than a text list gives kValue and leaves `list` empty, as does a failure,
// because the list is cleared first. With a null `list` only the kind is returned. After a
// successful ComputeStart each path reaches ComputeStop.
KeywordChoices EvaluateKeywordChoices(std::span<const std::uint8_t> compiled, std::uint32_t note,
                                      std::vector<std::uint8_t>* list) {
  if (list) list->clear();
  if (compiled.empty()) return KeywordChoices::kFailed;
  plat::HCOMPUTE compute = 0;
  if (plat::ComputeStart(compiled, &compute) != plat::NOERROR) return KeywordChoices::kFailed;
  plat::formula::NsfNote access(note);
  plat::MEMHANDLE result = 0;
  std::uint32_t length = 0;
  KeywordChoices choices = KeywordChoices::kFailed;
  if (plat::ComputeEvaluate(compute, note ? &access : nullptr, &result, &length, nullptr, nullptr) == plat::NOERROR) {
    const auto* block = static_cast<const std::uint8_t*>(plat::MemLock(result));
    if (block && length >= 2) {
      // The result's first word is its type, so a result under two bytes counts as failed.
      if (plat::LoadU16(block) == plat::nsf::TYPE_TEXT_LIST) {
        // The type word is dropped, so the stored bytes begin with the count word.
        if (list) list->assign(block + 2, block + length);
        choices = KeywordChoices::kList;
      } else {
        choices = KeywordChoices::kValue;
      }
    }
    if (block) plat::MemUnlock(result);
    plat::MemFree(result);
  }
  plat::ComputeStop(compute);
  return choices;
}
