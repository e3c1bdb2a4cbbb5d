// A property text of paragraph words ("Justify='Left' ..."), parsed by the item's paragraph string parser
// and then applied to a paragraph definition or matched against one; shared by the block and list
// converters of the import.
#pragma once
#include <cstdint>
#include <new>
#include <string>
#include <unordered_map>

#include "richtext/item/rtitem.h"
#include "richtext/records/pabdef.h"

struct ChangeRequest {
  _CDPABDEFEXT definitions[2]{};
  std::uint16_t flags_add = 0, flags_remove = 0, flags2_add = 0, flags2_remove = 0;
  std::uint32_t flags3_add = 0, flags3_remove = 0;
  std::uint32_t list_set[2] = {}, list_remove[2] = {};
  std::int32_t shift_left = 0, shift_right = 0, shift_left_percent = 0, shift_right_percent = 0;
  pabmask_info masks[2]{};
  bool parsed = false;

  // The parse of a request depends on its text alone (the item is only the door to the parser), and an
  // import builds the same property texts for paragraph after paragraph (a page's margins and spacings
  // give a few dozen of them): a fresh request takes the result of an equal text from a per-thread memory
  // instead of parsing it again. The memory is emptied when it reaches its bound.
  void Parse(NuvexRTItem* item, const std::string& text) {
    if (!item || text.empty()) return;
    constexpr std::size_t kRemembered = 256;
    thread_local std::unordered_map<std::string, ChangeRequest> memory;
    const bool fresh = !parsed;
    if (fresh) {
      if (const auto found = memory.find(text); found != memory.end()) {
        *this = found->second;
        return;
      }
    }
    item->ParseParagraphString(text.c_str(), "", definitions, &flags_add, &flags_remove, &flags2_add,
                               &flags2_remove, &flags3_add, &flags3_remove, list_set, list_remove, &shift_left,
                               &shift_right, &shift_left_percent, &shift_right_percent, masks);
    parsed = true;
    if (fresh) {
      try {
        if (memory.size() >= kRemembered) memory.clear();
        memory.emplace(text, *this);
      } catch (const std::bad_alloc&) {
        memory.clear();  // nothing remembered: the next equal text is parsed again
      }
    }
  }
  void Apply(_CDPABDEFEXT* pab, bool linked = true) {
    ModifyPab(pab, &definitions[0], flags_add, flags_remove, flags2_add, flags2_remove, flags3_add, flags3_remove,
              list_set[0], list_remove[0], shift_left, shift_right, shift_left_percent, shift_right_percent, &masks[0],
              linked, false);
  }
  bool Matches(const _CDPABDEFEXT& pab) const {
    return MatchPab(pab, definitions[0], list_set[0], list_remove[0], masks[0]);
  }
};
