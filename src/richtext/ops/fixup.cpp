// The repair action of NuvexRTChunk::Fixup (see fixup.h).
#include "richtext/ops/fixup.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "platform/cd/header.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/keywordchoices.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"

namespace {

using plat::LoadU16;
using plat::LoadU32;

constexpr std::uint16_t kSigKeyword = 0xFF8F;
constexpr std::uint16_t kSigEmbeddedControl = 0xFFF7;
constexpr std::uint16_t kSigTabs = 0xFF5C;
constexpr std::uint16_t kSigBorder = 0xFFFC;
constexpr std::uint16_t kSigBar = 0xFFAC;

// Paragraph definition flags: a bullet list, and the check-list states of its items.
constexpr std::uint16_t kPabBullet = 0x0400;
constexpr std::uint16_t kPabUnchecked = 0x2000;
constexpr std::uint16_t kPabChecked = 0x0002;
constexpr std::size_t kPabFlagsAt = 62;
constexpr std::size_t kPabFlags2At = 68;

// Hotspot types of form controls, and the link hotspot that a damaged body may leave open.
constexpr std::uint16_t kHotspotCombo = 28;
constexpr std::uint16_t kHotspotControl = 35;
constexpr std::uint16_t kHotspotLink = 11;
constexpr std::uint32_t kHotspotOpenFlag = 0x1000;

bool IsText(std::uint16_t s) { return s == SIG_CD_TEXT || s == SIG_CD_TEXT_ALT; }
bool IsCell(std::uint16_t s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
bool IsTableEnd(std::uint16_t s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }
bool IsHotspotBegin(std::uint16_t s) {
  return s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V5HOTSPOTBEGIN;
}

// The signature a begin or end record wraps; 0 for any other record.
std::uint16_t Wrapped(const cdrecord_info* n) {
  if (!n || !n->data || n->record_length < 6) return 0;
  return (n->signature == SIG_CD_BEGIN || n->signature == SIG_CD_END) ? LoadU16(n->data + 4) : 0;
}
bool Wraps(const cdrecord_info* n, std::uint16_t wrapper, std::uint16_t inner) {
  return n && n->signature == wrapper && Wrapped(n) == inner;
}
std::uint16_t Word(const cdrecord_info* n, std::size_t at) {
  return n && n->data && n->record_length >= at + 2 ? LoadU16(n->data + at) : std::uint16_t{0};
}

// A hotspot end: 174, or an end record wrapping one.
bool IsHotspotEnd(const cdrecord_info* n) { return n->signature == 174 || Wraps(n, SIG_CD_END, 174); }
// A hotspot begin 0xFFAD or 0xFF7E, or a begin record wrapping one.
bool IsOpeningHotspot(const cdrecord_info* n) {
  const auto opens = [](std::uint16_t s) { return s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_V5HOTSPOTBEGIN; };
  return opens(n->signature) || (n->signature == SIG_CD_BEGIN && opens(Wrapped(n)));
}

void CountRepair(AlterContext* c) {
  if (c->session && c->session->globals) ++c->session->globals->record_range_first;
}
void SkipThrough(AlterContext* c, const cdrecord_info* n) {
  if (n) c->skip_through = std::max(c->skip_through, n->record_number);
}

// ---- mode 11: form controls and check lists to plain text ----

// The check-list prefix of the paragraph a text record stands in: found through the nearest paragraph
// reference before it, unless a text record of the same paragraph came first (it took the prefix).
std::string_view CheckListPrefix(const cdrecord_info* node) {
  const cdrecord_info* ref = node->previous;
  while (ref && ref->signature != SIG_CD_PABREFERENCE) {
    if (IsText(ref->signature)) return {};
    ref = ref->previous;
  }
  if (!ref || ref->record_length < 4) return {};
  const std::uint16_t id = Word(ref, 2);
  for (const cdrecord_info* n = ref->previous; n; n = n->previous) {
    if (n->signature != SIG_CD_PABDEFINITION || Word(n, 4) != id) continue;
    if (n->record_length < kPabFlags2At + 2 || !(Word(n, kPabFlagsAt) & kPabBullet)) return {};
    const std::uint16_t flags2 = Word(n, kPabFlags2At);
    if (flags2 & kPabUnchecked) return "[ ] ";
    if (flags2 & kPabChecked) return "[x] ";
    return {};
  }
  return {};
}

plat::STATUS ControlsToText(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                            AlterContext* c, RecordActionOutput* out) {
  cdrecord_info* node = c->current_record;
  if (IsText(signature) && length >= 8) {
    const std::string_view prefix = CheckListPrefix(node);
    if (prefix.empty()) return plat::NOERROR;
    return AppendCDText(prefix.data(), static_cast<std::uint16_t>(prefix.size()), record, &c->out);
  }
  if (signature == kSigKeyword) {
    out->length = 0;
    if (c->item) c->item->Modified = 1;
    return FormatKeywordChoices(c, node, kKeywordControlNone, kKeywordListAsWritten);
  }
  if (signature != SIG_CD_V4HOTSPOTBEGIN || length < 6) return plat::NOERROR;
  const std::uint16_t type = LoadU16(record + 4);
  if (type != kHotspotCombo && type != kHotspotControl) return plat::NOERROR;
  // The control's choices, or its one text, stand in place of the whole control.
  const cdrecord_info* keyword = nullptr;
  const cdrecord_info* text = nullptr;
  const cdrecord_info* end = nullptr;
  bool written = false;
  for (const cdrecord_info* n = node->next; n; n = n->next) {
    if (n->signature == 174 || n->signature == 170) {
      end = n;
      break;
    }
    if (n->signature == kSigKeyword) keyword = n;
    else if (IsText(n->signature)) text = n;
    else if (n->signature == kSigEmbeddedControl && keyword) {
      const std::uint16_t kind = Word(n, 16);
      plat::STATUS s = plat::NOERROR;
      if (kind == 1) {
        s = FormatKeywordChoices(c, keyword, kKeywordControlCombo, kKeywordListAsWritten);
        written = true;
      } else if (kind == 2) {
        const bool several = n->record_length > 4 && (n->data[4] & 1);
        s = FormatKeywordChoices(c, keyword, kKeywordControlList, several ? kKeywordListSeveral : kKeywordListSingle);
        written = true;
      }
      if (s) return s;
    }
  }
  if (!keyword && text) {
    if (const plat::STATUS s = AppendCDRecord(text->data, text->signature, static_cast<std::uint16_t>(text->record_length), &c->out))
      return s;
    written = true;
  }
  // A control that gave nothing to show stays as it is: dropping it would lose what it holds.
  if (!written) return plat::NOERROR;
  out->length = 0;
  SkipThrough(c, end);
  return plat::NOERROR;
}

// ---- modes 12 and 13: hotspot nesting ----

// Whether a hotspot end closes nothing and goes.
bool StrayHotspotEnd(const cdrecord_info* node, std::uint32_t mode) {
  const cdrecord_info* from = node->previous;
  if (node->signature == SIG_CD_END) {
    while (from && from->signature != 174) from = from->previous;
    if (from) from = from->previous;
  }
  for (const cdrecord_info* n = from; n; n = n->previous) {
    if (mode == kFixupHotspotNestingAndLists) {
      if (IsHotspotEnd(n) || IsCell(n->signature) || IsTableEnd(n->signature)) return true;
      if (IsOpeningHotspot(n)) return false;
      continue;
    }
    if (IsHotspotEnd(n)) {
      // Two ends in a row: the second closes a section when a bar comes before the next begin.
      for (const cdrecord_info* m = n->previous; m; m = m->previous) {
        if (m->signature == kSigBar) return false;
        if (m->signature == SIG_CD_V4HOTSPOTBEGIN) return true;
      }
      return true;
    }
    if (IsOpeningHotspot(n)) return false;
  }
  return false;
}

plat::STATUS RepairHotspotNesting(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                  AlterContext* c, RecordActionOutput* out, std::uint32_t mode) {
  cdrecord_info* node = c->current_record;
  const cdrecord_info* next = node->next;
  // 1. A check-list paragraph becomes a plain one.
  if (mode == kFixupHotspotNestingAndLists && signature == SIG_CD_PABDEFINITION && length >= kPabFlags2At + 2 &&
      length <= kPabImageSize && (LoadU16(record + kPabFlagsAt) & kPabBullet) &&
      (LoadU16(record + kPabFlags2At) & (kPabUnchecked | kPabChecked))) {
    std::array<std::uint8_t, kPabImageSize> plain{};
    std::memcpy(plain.data(), record, length);
    plat::StoreU16(plain.data() + kPabFlagsAt, LoadU16(record + kPabFlagsAt) & ~kPabBullet);
    plat::StoreU16(plain.data() + kPabFlags2At, LoadU16(record + kPabFlags2At) & ~(kPabUnchecked | kPabChecked));
    out->length = 0;
    if (c->item) c->item->Modified = 1;
    return AppendCDRecord(plain.data(), signature, static_cast<std::uint16_t>(length), &c->out);
  }
  // 2. A text's begin that opens before a hotspot's begin: the text's begin moves inside (step 3).
  if (signature == SIG_CD_BEGIN && IsText(Wrapped(node)) && next && next->signature == SIG_CD_BEGIN &&
      IsHotspotBegin(Wrapped(next))) {
    out->length = 0;
    return plat::NOERROR;
  }
  // 3. A hotspot whose text's end follows it: the text's begin is written right behind the hotspot begin.
  if (IsHotspotBegin(signature) && next && IsText(next->signature)) {
    const cdrecord_info* n = next;
    while (n && n->signature != SIG_CD_END && n->signature != 174 && n->signature != 170 && n->signature != 127)
      n = n->next;
    if (n && n->signature == SIG_CD_END && IsText(Wrapped(n))) {
      if (const plat::STATUS s = AppendCDRecord(record, signature, static_cast<std::uint16_t>(length), &c->out)) return s;
      out->length = 0;
      return AppendCDBegin(Wrapped(n), Word(n, 2), &c->out);  // the version of the text's own end
    }
    return plat::NOERROR;
  }
  // 4. A hotspot end that closes nothing goes. Mode 13 looks only at ends outside any open hotspot: the
  // walk's depth is 0 after an outermost end, and below 0 after one that closed nothing.
  if (IsHotspotEnd(node)) {
    if (mode == kFixupHotspotNesting || c->hotspot_depth <= 0) {
      if (StrayHotspotEnd(node, mode)) out->length = 0;
    }
    return plat::NOERROR;
  }
  // 5. A link record after link hotspots left open: they are closed in front of it.
  if (signature == SIG_CD_LINK || Wraps(node, SIG_CD_BEGIN, SIG_CD_LINK)) {
    for (const cdrecord_info* n = node->previous; n && !IsHotspotEnd(n); n = n->previous) {
      if (n->signature != SIG_CD_V4HOTSPOTBEGIN || Word(n, 4) != kHotspotLink || n->record_length < 10 ||
          !(LoadU32(n->data + 6) & kHotspotOpenFlag))
        continue;
      const std::uint8_t end[2] = {174, 2};
      if (const plat::STATUS s = AppendCDRecord(end, 174, 2, &c->out)) return s;
      if (n->previous && n->previous->signature == SIG_CD_BEGIN) {
        if (const plat::STATUS s = AppendCDEnd(174, 0, &c->out)) return s;
      }
    }
  }
  return plat::NOERROR;
}

// ---- every other mode: table structure ----

bool IsTableOpening(const cdrecord_info* n) {
  const std::uint16_t s = n->signature;
  return s == SIG_CD_PRETABLEBEGIN || s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN || s == kSigTabs ||
         Wraps(n, SIG_CD_BEGIN, SIG_CD_PRETABLEBEGIN) || Wraps(n, SIG_CD_END, SIG_CD_PRETABLEBEGIN);
}

bool Preceded(const cdrecord_info* node, std::uint16_t a, std::uint16_t b) {
  for (const cdrecord_info* n = node->previous; n; n = n->previous)
    if (n->signature == a || n->signature == b) return true;
  return false;
}

plat::STATUS RepairTables(std::uint16_t signature, AlterContext* c, RecordActionOutput* out) {
  cdrecord_info* node = c->current_record;
  const auto drop = [&] {
    out->length = 0;
    CountRepair(c);
    return plat::NOERROR;
  };
  // 1. A table that never reaches a cell goes, through its end or up to the paragraph that follows.
  if (IsTableOpening(node)) {
    for (const cdrecord_info* n = node->next; n; n = n->next) {
      if (IsCell(n->signature)) break;
      if (IsTableEnd(n->signature)) {
        SkipThrough(c, n);
        return drop();
      }
      if (n->signature == SIG_CD_PARAGRAPH || n->signature == SIG_CD_PABDEFINITION ||
          n->signature == SIG_CD_PABREFERENCE) {
        SkipThrough(c, n->previous);
        return drop();
      }
    }
  }
  // 2. and 3. Cells and ends of one form in a body whose tables use the other.
  if ((signature == SIG_CD_TABLECELL || signature == SIG_CD_TABLEEND) &&
      Preceded(node, SIG_CD_NESTEDTABLECELL, SIG_CD_NESTEDTABLEBEGIN))
    return drop();
  if ((signature == SIG_CD_NESTEDTABLECELL || signature == SIG_CD_NESTEDTABLEEND) &&
      Preceded(node, SIG_CD_TABLECELL, SIG_CD_TABLEBEGIN))
    return drop();
  const int d = std::clamp(c->walk_table_depth, 0, kWriterMaxDepth);
  // 4. A cell outside any table, or a later cell of a table the writer has not seen begin.
  if (IsCell(signature)) {
    if (d > 0 && c->out.in_table[d]) return plat::NOERROR;
    if (d == 0) return drop();
    if (!c->out.no_cell_yet[d]) return plat::NOERROR;
    const bool first = node->record_length >= 4 && node->data[2] == 0 && node->data[3] == 0;
    return first ? plat::NOERROR : drop();
  }
  // 5. An end that closes no table.
  if (IsTableEnd(signature) && c->table_closed) {
    c->table_closed = 0;
    return drop();
  }
  // 6. Tab settings that belong to no table go with the border records behind them.
  if (signature == kSigTabs) {
    if (d > 0 && node->previous && node->previous->signature == SIG_CD_PRETABLEBEGIN) return plat::NOERROR;
    for (const cdrecord_info* n = node->next;
         n && (n->signature == kSigBorder || Wraps(n, SIG_CD_END, SIG_CD_PRETABLEBEGIN)); n = n->next)
      SkipThrough(c, n);
    return drop();
  }
  return plat::NOERROR;
}

}  // namespace

plat::STATUS ActFixup(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length, AlterContext* c,
                      RecordActionOutput* out) {
  if (!c->current_record || !record) return plat::NOERROR;
  switch (c->arg1) {
    case kFixupControlsToText: return ControlsToText(record, signature, length, c, out);
    case kFixupHotspotNesting:
    case kFixupHotspotNestingAndLists: return RepairHotspotNesting(record, signature, length, c, out, c->arg1);
    default: return RepairTables(signature, c, out);
  }
}
