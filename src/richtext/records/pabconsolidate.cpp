// Paragraph-definition consolidation and the render context's definition-id lookups.
#include "richtext/records/pabconsolidate.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <span>
#include <vector>

#include "platform/core/bytes.h"
#include "render/rendercontext.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabdef.h"
#include "session/pool.h"

namespace {

constexpr const char* kFileTag = "rtproc6";

// The 16-bit field at `offset` of a node's record, when the record holds it.
bool ReadId(const cdrecord_info* node, std::uint32_t offset, std::uint16_t* id) {
  if (node->data == nullptr || node->record_length < offset + 2) return false;
  *id = plat::LoadU16(node->data + offset);
  return true;
}

bool Contains(std::span<const std::uint16_t> ids, std::uint16_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Empties the definition list and the id remap of the context, giving their pool blocks back.
void ReleaseTables(LSXLsiSession* session, RenderContext* render) {
  if (render->pab_definitions) PoolFree(session, __LINE__, kFileTag, render->pab_definitions);
  if (render->pab_remap_keys) PoolFree(session, __LINE__, kFileTag, render->pab_remap_keys);
  if (render->pab_remap_values) PoolFree(session, __LINE__, kFileTag, render->pab_remap_values);
  render->pab_definitions = nullptr;
  render->pab_definition_count = 0;
  render->pab_remap_keys = nullptr;
  render->pab_remap_values = nullptr;
  render->pab_remap_count = 0;
}

bool Neutral(std::uint16_t offset) { return offset == 0 || offset == 1440; }

// One side (left or first line) of the margin-form comparison of two definitions; true: different.
struct MarginForm {
  std::uint16_t offset_bit, percent_bit, default_bit;
};
bool MarginFormsDiffer(const MarginForm& f, std::uint16_t s_flags2, std::uint16_t s_offset, std::uint16_t s_percent,
                       std::uint16_t p_flags2, std::uint16_t p_offset, std::uint16_t p_percent) {
  const bool s_default = (s_flags2 & f.default_bit) != 0;
  const bool p_default = (p_flags2 & f.default_bit) != 0;
  if (s_flags2 & f.offset_bit) {
    if ((p_flags2 & f.offset_bit) && p_offset != s_offset) {
      const bool excused = (s_default && Neutral(p_offset)) || (p_default && Neutral(s_offset));
      if (!excused) return true;
    } else if ((p_flags2 & f.percent_bit) && p_percent != 0 && (s_default || Neutral(s_offset))) {
      if (!p_default) return true;
    }
  }
  if (s_flags2 & f.percent_bit) {
    if ((p_flags2 & f.percent_bit) && p_percent != s_percent) {
      const bool excused = (s_default && p_percent == 0) || (p_default && s_percent == 0);
      if (!excused) return true;
    } else if ((p_flags2 & f.offset_bit) && !Neutral(p_offset) && (s_default || s_percent == 0)) {
      if (!p_default) return true;
    }
  }
  return false;
}

// Margins that differ unless one side is the default margin and the other lies at 0 or 1440.
bool MarginsDiffer(std::uint16_t s, std::uint16_t p, bool s_default, bool p_default) {
  if (s == p) return false;
  return !((s_default && Neutral(p)) || (p_default && Neutral(s)));
}

}  // namespace

int FindHideFormulaParagraph(const RenderContext* render, std::uint16_t pab_id, std::uint16_t* index) {
  if (render == nullptr) return 0;
  const std::uint16_t count = std::min(render->hide_formula_para_count, kMaxHideFormulaParas);
  for (std::uint16_t i = 0; i < count; ++i) {
    if (render->hide_formula_para_ids[i] == pab_id) {
      if (index) *index = i;
      return 1;
    }
  }
  return 0;
}

std::uint16_t MapParagraphStyleId(const RenderContext* render, std::uint16_t pab_id) {
  if (render == nullptr || render->pab_remap_keys == nullptr || render->pab_remap_values == nullptr) return pab_id;
  for (std::uint16_t i = 0; i < render->pab_remap_count; ++i) {
    if (render->pab_remap_keys[i] == pab_id) return render->pab_remap_values[i];
  }
  return pab_id;
}

bool SameRenderedPabStyle(const RenderContext* render, const _CDPABDEFEXT& s, const _CDPABDEFEXT& p,
                          bool hidden_formulas) {
  // Two lists always stay apart.
  if ((s.flags & PABFLAG_LIST_BITS) && (p.flags & PABFLAG_LIST_BITS)) return false;
  if (s.length != p.length || s.justification != p.justification || s.tab_count != p.tab_count) return false;
  if (s.tab_count > 0 && s.tab_types != p.tab_types) return false;
  if (s.line_spacing != p.line_spacing || s.spacing_before != p.spacing_before ||
      s.spacing_after != p.spacing_after)
    return false;
  if ((s.flags & PABFLAG_HIDE_IF) || (p.flags & PABFLAG_HIDE_IF)) return false;
  if (FindHideFormulaParagraph(render, s.pab_id, nullptr) || FindHideFormulaParagraph(render, p.pab_id, nullptr))
    return false;
  if (s.flags != p.flags || s.flags2 != p.flags2) {
    // The renderer writes the direction from the definition, so right-to-left and left-to-right never fold.
    if ((s.flags2 & PABFLAG2_RTL) != (p.flags2 & PABFLAG2_RTL)) return false;
    if ((s.flags & PABFLAG_LIST_BITS) != (p.flags & PABFLAG_LIST_BITS)) return false;
    if ((s.flags2 & PABFLAG2_LIST_BITS) != (p.flags2 & PABFLAG2_LIST_BITS)) return false;
    if (hidden_formulas && (s.flags & 0xEA70) != (p.flags & 0xEA70)) return false;
  }
  if (MarginsDiffer(s.left_margin, p.left_margin, s.flags2 & PABFLAG2_LM_DEFAULT, p.flags2 & PABFLAG2_LM_DEFAULT))
    return false;
  if (MarginsDiffer(s.first_line_left_margin, p.first_line_left_margin, s.flags2 & PABFLAG2_FLM_DEFAULT,
                    p.flags2 & PABFLAG2_FLM_DEFAULT))
    return false;
  if (s.right_margin != p.right_margin) return false;
  if (s.length > PABDEF_BASE_LENGTH) {
    const MarginForm left{PABFLAG2_LM_OFFSET, PABFLAG2_LM_PERCENT, PABFLAG2_LM_DEFAULT};
    const MarginForm first{PABFLAG2_FLM_OFFSET, PABFLAG2_FLM_PERCENT, PABFLAG2_FLM_DEFAULT};
    if (MarginFormsDiffer(left, s.flags2, s.left_margin_offset, s.left_margin_percent, p.flags2,
                          p.left_margin_offset, p.left_margin_percent))
      return false;
    if (MarginFormsDiffer(first, s.flags2, s.first_line_offset, s.first_line_percent, p.flags2,
                          p.first_line_offset, p.first_line_percent))
      return false;
    if (s.flags2 & PABFLAG2_RM_OFFSET) {
      if (s.right_margin_offset != p.right_margin_offset && (s.right_margin_offset != 0 || p.right_margin_offset != 0))
        return false;
    } else if (s.flags2 & PABFLAG2_RM_PERCENT) {
      auto partial = [](std::uint16_t v) { return v >= 1 && v <= 99; };
      if (s.right_margin_percent != p.right_margin_percent &&
          (partial(s.right_margin_percent) || partial(p.right_margin_percent)))
        return false;
    }
  }
  return (s.flags & PABFLAG_PAGINATE_BEFORE) == (p.flags & PABFLAG_PAGINATE_BEFORE);
}

plat::STATUS ConsolidateParagraphList(LSXLsiSession* session, cdrecord_info* head, RenderContext* render) {
  if (session == nullptr || render == nullptr) return plat::ERR_NOT_FOUND;
  ReleaseTables(session, render);

  PoolBlock* block = PoolAllocateLarge(session, __LINE__, kFileTag, kPoolMaxSmall, 0);
  if (block == nullptr || block->data == nullptr) {
    NuvexFreeUpExcess(session, 1, 0);
    block = PoolAllocate(session, __LINE__, kFileTag, kPoolMaxSmall, 0);
  }
  if (block == nullptr || block->data == nullptr) return plat::ERR_NO_MEMORY;
  const std::uint32_t capacity =
      std::min<std::uint32_t>(block->size / sizeof(cdrecord_info*), kMaxPabDefinitions);
  auto** list = static_cast<cdrecord_info**>(block->data);
  render->pab_definitions = reinterpret_cast<void**>(list);
  render->pab_definition_count = 0;
  render->pab_remap_count = 0;
  render->hide_formula_para_count = 0;
  bool list_full = false;

  // Hide-when ids. The record after one that was taken is not examined.
  bool hide_table_full = false;
  for (cdrecord_info* node = head; node != nullptr; node = node->next) {
    std::uint16_t id = 0;
    if (node->signature != SIG_CD_PABHIDE || !ReadId(node, 4, &id)) continue;
    if (render->hide_formula_para_count >= kMaxHideFormulaParas) {
      if (!FindHideFormulaParagraph(render, id, nullptr)) hide_table_full = true;
      continue;
    }
    render->hide_formula_para_ids[render->hide_formula_para_count] = id;
    render->hide_formula_para_results[render->hide_formula_para_count] = 0;
    ++render->hide_formula_para_count;
    if (node->next == nullptr) break;
    node = node->next;
  }

  // Definitions that a later paragraph refers to. The last reference of each id gives its position.
  // The tables reach the highest id the body uses (ids are small in practice; a page renders many
  // bodies, and clearing room for every possible id each time cost more than the rest of this step).
  std::uint32_t highest_id = 0;
  for (cdrecord_info* node = head; node != nullptr; node = node->next) {
    std::uint16_t id = 0;
    if ((node->signature == SIG_CD_PABREFERENCE && ReadId(node, 2, &id)) ||
        (node->signature == SIG_CD_PABDEFINITION && ReadId(node, 4, &id)))
      highest_id = std::max<std::uint32_t>(highest_id, id);
  }
  std::vector<std::uint32_t> last_reference;
  std::vector<bool> listed;
  try {
    last_reference.assign(highest_id + 1, 0);
    listed.assign(highest_id + 1, false);
  } catch (const std::bad_alloc&) {
    ReleaseTables(session, render);
    render->hide_formula_para_count = 0;
    return plat::ERR_NO_MEMORY;
  }
  std::uint32_t position = 0;
  for (cdrecord_info* node = head; node != nullptr; node = node->next) {
    ++position;
    std::uint16_t id = 0;
    if (node->signature == SIG_CD_PABREFERENCE && ReadId(node, 2, &id)) last_reference[id] = position;
  }
  position = 0;
  for (cdrecord_info* node = head; node != nullptr; node = node->next) {
    ++position;
    std::uint16_t id = 0;
    if (node->signature != SIG_CD_PABDEFINITION || !ReadId(node, 4, &id)) continue;
    if (last_reference[id] <= position || listed[id]) continue;
    if (render->pab_definition_count >= capacity) {
      list_full = true;
      continue;
    }
    listed[id] = true;
    list[render->pab_definition_count++] = node;
  }
  const plat::STATUS limit_status = (list_full || hide_table_full) ? plat::ERR_NUMBER_LIST_FULL : plat::NOERROR;

  const std::uint16_t count = render->pab_definition_count;
  if (count < 2) {
    PoolFree(session, __LINE__, kFileTag, render->pab_definitions);
    render->pab_definitions = nullptr;
    render->pab_definition_count = 0;
    render->hide_formula_para_count = 0;
    return limit_status;
  }
  const std::uint32_t bytes = static_cast<std::uint32_t>(count) * sizeof(std::uint16_t);
  render->pab_remap_keys = static_cast<std::uint16_t*>(PoolAllocatePointer(session, __LINE__, kFileTag, bytes, 1));
  render->pab_remap_values =
      static_cast<std::uint16_t*>(PoolAllocatePointer(session, __LINE__, kFileTag, bytes, 1));
  if (render->pab_remap_keys == nullptr || render->pab_remap_values == nullptr) {
    ReleaseTables(session, render);
    render->hide_formula_para_count = 0;
    return plat::ERR_NO_MEMORY;
  }
  if (hide_table_full) {
    // Some hide-when ids went unrecorded: merging could fold a hidden definition onto a visible one.
    render->hide_formula_para_count = 0;
    return plat::ERR_NUMBER_LIST_FULL;
  }

  // Pairing with a watermark `e`: the first index that may still be unpaired.
  std::vector<_CDPABDEFEXT> defs;
  std::vector<std::uint16_t> ids;
  defs.reserve(count);
  ids.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    defs.push_back(PabFromBytes(list[i]->data, list[i]->record_length));
    ids.push_back(defs.back().pab_id);
  }
  std::uint16_t* from = render->pab_remap_keys;
  std::uint16_t* to = render->pab_remap_values;
  std::uint16_t& n = render->pab_remap_count;
  auto paired = [&](std::uint16_t id) {
    return Contains({from, n}, id) || Contains({to, n}, id);
  };
  const bool hidden_formulas = (render->OptionFlags2 & kOF2RespectHiddenFormulas) != 0;
  std::uint32_t e = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i < e) {
      i = e;
      if (i >= count) break;
    }
    if (!paired(ids[i]) && n < count) {
      from[n] = ids[i];
      to[n] = ids[i];
      ++n;
      if (i >= e) e = i + 1;
    }
    for (std::uint32_t k = i + 1; n < count; ++k) {
      if (k < e) k = e;
      if (k >= count) break;
      if (paired(ids[k])) {
        if (k == e) e = k + 1;
        continue;
      }
      if (ids[k] != ids[i] && SameRenderedPabStyle(render, defs[k], defs[i], hidden_formulas)) {
        from[n] = ids[k];
        to[n] = ids[i];
        ++n;
        if (k == e) e = k + 1;
        while (e < count && Contains({from, n}, ids[e])) ++e;
      }
    }
    e = std::max(e, i);
  }
  render->hide_formula_para_count = 0;

  // Redirect every reference to a folded id.
  bool folded = false;
  for (std::uint16_t j = 0; j < n && !folded; ++j) folded = from[j] != to[j];
  if (folded) {
    auto rewrite = [&](cdrecord_info* node, std::uint32_t offset) {
      std::uint16_t id = 0;
      if (!ReadId(node, offset, &id)) return;
      for (std::uint16_t j = 0; j < n; ++j) {
        if (from[j] == id) {
          plat::StoreU16(node->data + offset, to[j]);
          return;
        }
      }
    };
    for (cdrecord_info* node = head; node != nullptr; node = node->next) {
      switch (node->signature) {
        case SIG_CD_PABREFERENCE: rewrite(node, 2); break;
        case SIG_CD_PABHIDE: rewrite(node, 4); break;
        case SIG_CD_PABFORMREF:
          rewrite(node, 2);
          rewrite(node, 4);
          break;
        case SIG_CD_STYLENAME: rewrite(node, 6); break;
        default: break;
      }
    }
  }
  return limit_status;
}

plat::STATUS ConsolidateParagraphStyles(AlterContext* context, RenderContext* render) {
  if (context == nullptr || render == nullptr) return plat::ERR_NOT_FOUND;
  NuvexRTItem* item = (context->chunk && context->chunk->item) ? context->chunk->item : context->item;
  cdrecord_info* head = nullptr;
  if (item && item->state && item->state->loaded_body) head = item->state->loaded_body->first_record;
  return ConsolidateParagraphList(context->session, head, render);
}
