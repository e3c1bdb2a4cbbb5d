// Content census: element search, feature counters and EPUB entries over stored records.
#include "richtext/item/census.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "platform/cd/walk.h"
#include "platform/core/bytes.h"
#include "platform/formula/formula.h"
#include "platform/formula/nsf_note.h"
#include "platform/nsf/item.h"
#include "platform/nsf/types.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "session/lsxsessi.h"
#include "session/textlists.h"

namespace nsf = plat::nsf;
using plat::LoadU16;
using plat::LoadU32;

namespace {

// Returned by a record callback to end a walk early; counts as success.
constexpr plat::STATUS kWalkStop = 1540;

using Visit = plat::cd::RecordFunction;

// Walks every item of `name` in the note, record by record. An item that is not rich text ends the
// walk with 257 and the item's program code 20026.
plat::STATUS WalkNamedItems(NuvexRTItem* item, std::uint32_t note, const char* name, const Visit& visit) {
  nsf::ItemRef ref;
  plat::STATUS s = nsf::ItemFind(note, name, &ref);
  for (; s == plat::NOERROR; s = nsf::ItemFindNext(note, ref.id, name, &ref)) {
    if (ref.type != nsf::TYPE_COMPOSITE) {
      if (item) item->last_program_code = plat::PC_NOT_RICH_TEXT;
      return plat::ERR_BAD_ARGUMENT_SYS;
    }
    std::span<const std::uint8_t> value;
    if ((s = nsf::ItemValue(note, ref.id, &value)) != plat::NOERROR) return s;
    s = plat::cd::WalkItemValue(value, visit);
    if (s == kWalkStop) return s;
    // A damaged record ends the walk of its item; the records before it counted.
  }
  return s;
}

bool Success(plat::STATUS s) { return s == plat::NOERROR || s == plat::ERR_ITEM_NOT_FOUND || s == kWalkStop; }

bool IsHotspotBegin(std::uint16_t sig) { return sig == 0xFF7E || sig == 0xFFA9 || sig == 0xFFAD; }
constexpr std::uint32_t kComputedText = 0x40000;

bool IsResourceGroup(std::uint16_t sig) {
  return sig == 0xFF5A || sig == 0xFF5B || sig == 0xFF71 || sig == 0xFF78 || sig == 0xFFF6;
}

// ---- element search ----

struct Category {
  int digit;
  bool plus;
  const char* name;
};

// The category of a record, or null.
const Category* Classify(const std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
  static constexpr Category kLayout{9, false, "Layout region"}, kButton{3, true, "Button"},
      kAction{3, true, "Action Hotspot"}, kSection{6, false, "Section"}, kPopup{7, false, "Popup"},
      kComputed{8, false, "Computed Text"}, kOle{4, true, "OLE object"}, kTabbed{2, false, "Tabbed or Animated table"};
  if (sig == 0xB7) return &kLayout;
  if (sig == 0xFFA7) return &kOle;
  if (sig == 0xFFFB) return length > 18 && r[18] != 0 ? &kTabbed : nullptr;
  if (IsHotspotBegin(sig) && length >= 10) {
    const std::uint16_t type = LoadU16(r + 4);
    const std::uint32_t flags = LoadU32(r + 6);
    if (type == 3) return &kButton;
    if (type == 2) return &kAction;
    if (type == 12 || type == 7 || type == 13) return &kSection;
    if ((type == 1 && !(flags & kComputedText)) || type == 22) return &kPopup;
    if (type == 1) return &kComputed;
  }
  return nullptr;
}

bool Selected(const char* selector, const Category& c) {
  if (selector[0] == '*') return true;
  if (selector[0] == '+' && c.plus) return true;
  return std::strchr(selector, '0' + c.digit) != nullptr;
}

// ---- feature counters ----

struct CountState {
  std::uint32_t* counters;
  const char* filter;
  std::size_t filter_length;
  bool in_graphic_table = false;  // begin of 0x0099
  bool in_tabbed_table = false;   // begin of 0xFFFB
  void Add(int k) {
    if (k < static_cast<int>(filter_length) && filter[k] == 'N') return;
    ++counters[k];
  }
};

bool FourEqual(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) { return a == b && b == c && c == d; }

void CountRecord(CountState& st, const std::uint8_t* r, std::uint16_t sig, std::uint32_t n) {
  if (sig == 221 && n >= 6) {
    const std::uint16_t begun = LoadU16(r + 4);
    st.in_graphic_table = begun == 0x0099;
    st.in_tabbed_table = begun == 0xFFFB;
    return;
  }
  if (sig == 222) {
    st.in_graphic_table = st.in_tabbed_table = false;
    return;
  }
  if (sig == 0xFF91 || sig == 0xFF92) st.Add(0);
  if (IsResourceGroup(sig) && n >= 10) {
    const std::uint16_t kind = LoadU16(r + 8);
    if (kind == 2) st.Add(0);
    if (kind == 3) st.Add(11);
  }
  if (sig == 0xA4 && n >= 14) {
    bool differ;
    if (r[11] & 0x02) {
      const std::uint16_t v = LoadU16(r + 12);
      differ = !FourEqual(v & 0xF, (v >> 4) & 0xF, (v >> 8) & 0xF, (v >> 12) & 0xF);
    } else {
      const std::uint8_t v = r[10];
      differ = !FourEqual(v & 3, (v >> 2) & 3, (v >> 4) & 3, (v >> 6) & 3);
    }
    if (differ) st.Add(1);
    if (r[11] & 0x10) st.Add(23);
  }
  if ((sig == 0xFFFB || sig == 0x62) && n >= 21) {
    if (r[18] == 4 || (r[18] == 5 && (LoadU32(r + 4) & 0x80))) st.Add(2);
    if (r[18] == 8) st.Add(22);
    if (r[20] != 0) st.Add(24);
  }
  if (sig == 0x62 && n >= 6 && LoadU16(r + 4) == 128) st.Add(15);
  if (sig == 0xFFC9) st.Add(3);
  if (sig == 0xB7) st.Add(5);
  if (IsHotspotBegin(sig) && n >= 10) {
    const std::uint16_t type = LoadU16(r + 4);
    const bool computed = (LoadU32(r + 6) & kComputedText) != 0;
    if (type == 3) st.Add(6);
    if (type == 2) st.Add(7);
    if ((type == 1 && !computed) || type == 22) st.Add(12);
    if (type == 1 && computed) st.Add(16);
    if (type == 28 || type == 35) st.Add(18);
  }
  if (sig == 0xFFFC && n >= 42) {
    bool borders = false;
    for (int i = 0; i < 8; ++i) borders = borders || LoadU16(r + 26 + 2 * i) != 0;
    const std::uint16_t v8 = LoadU16(r + 8);
    const bool plain = (v8 == 0 || v8 == 1) &&
                       FourEqual(LoadU16(r + 10), LoadU16(r + 12), LoadU16(r + 14), LoadU16(r + 16)) &&
                       LoadU16(r + 10) <= 1;
    if (st.in_graphic_table) {
      if (borders) st.Add(8);
      if (!plain) st.Add(9);
    }
    if (st.in_tabbed_table && !(plain && !borders)) st.Add(10);
  }
  if ((sig == 0x72 || sig == 0xD2 || sig == 0xD3) && n >= 4) {
    const std::uint16_t flags = LoadU16(r + 2);
    if (flags & 0xF000) st.Add(13);
    if (flags & 0x10) st.Add(23);
  }
  if (sig == 0xFFAC && n >= 8) {
    const std::uint32_t v = LoadU32(r + 4);
    const std::uint32_t kind = (v >> 28) & 7;
    if (!(v & 0x2000) && (kind == 1 || kind == 2)) st.Add(14);
    else st.Add(15);
  }
  if (sig == 0xFF82 && n >= 70) {
    const std::uint16_t flags = LoadU16(r + 62);
    const std::uint16_t flags2 = LoadU16(r + 68);
    if (flags2 & 0x0002) st.Add(17);
    if ((flags & 0x8000) || (flags2 & 0x0001)) st.Add(19);
    if (flags & 0x0800) st.Add(20);
  }
  if (sig == 0xFF8F) st.Add(18);
  if (sig == 0xFFC4) st.Add(21);
}

// ---- EPUB entries ----

std::string FormulaText(std::span<const std::uint8_t> compiled, std::uint32_t note) {
  plat::HCOMPUTE compute = 0;
  if (plat::ComputeStart(compiled, &compute) != plat::NOERROR) return {};
  plat::formula::NsfNote access(note);
  plat::MEMHANDLE result = 0;
  std::uint32_t length = 0;
  std::string text;
  if (plat::ComputeEvaluate(compute, note ? &access : nullptr, &result, &length, nullptr, nullptr) == plat::NOERROR) {
    const auto* block = static_cast<const std::uint8_t*>(plat::MemLock(result));
    if (block && length >= 2) {
      plat::formula::Value v;
      if (plat::formula::DecodeValue(LoadU16(block), std::span<const std::uint8_t>(block + 2, length - 2), &v) ==
          plat::NOERROR) {
        char buf[64];
        if (v.IsText()) {
          for (std::size_t i = 0; i < v.text.size(); ++i) text += (i ? ";" : "") + v.text[i];
        } else if (v.IsNumber() && !v.num.empty()) {
          std::snprintf(buf, sizeof buf, "%g", v.num[0]);
          text = buf;
        } else if (v.IsTime()) {
          std::string singles, ranges;
          for (const auto& t : v.time) {
            std::string& into = t.range ? ranges : singles;
            into += (into.empty() ? "" : ";") + plat::formula::TimeEntryToText(t);
          }
          text = singles + (singles.empty() || ranges.empty() ? "" : ";") + ranges;
        }
      }
    }
    if (block) plat::MemUnlock(result);
    plat::MemFree(result);
  }
  plat::ComputeStop(compute);
  return text;
}

}  // namespace

void FreeEpubEntries(epub_entry_info* head) {
  while (head) {
    epub_entry_info* next = head->next;
    delete head;
    head = next;
  }
}

std::uint16_t FindRichTextElement(NuvexRTItem* item, const char* selector, char* name) {
  if (!item || !selector || !*selector) return plat::ERR_BAD_ARGUMENT_SYS;
  const std::uint32_t note = item->note_handle;
  if (!note || !item->FieldName || !nsf::ItemIsPresent(note, item->FieldName)) return 0;
  bool found = false;
  const plat::STATUS s = WalkNamedItems(item, note, item->FieldName,
                                        [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
                                          const Category* c = Classify(r, sig, length);
                                          if (!c || !Selected(selector, *c)) return plat::STATUS{0};
                                          if (name) std::memcpy(name, c->name, std::strlen(c->name) + 1);
                                          found = true;
                                          return kWalkStop;
                                        });
  return Success(s) && found ? 1 : 0;
}

plat::STATUS CountRichTextFeatures(std::uint32_t note, const char* filter, std::uint32_t* counters) {
  if (!note || !counters) return plat::ERR_BAD_ARGUMENT_SYS;
  CountState st{counters, filter ? filter : "", filter ? std::strlen(filter) : 0};
  if (nsf::ItemIsPresent(note, "$Body")) st.Add(4);
  nsf::ItemScan(note, [&](const nsf::ItemView& item) {
    if (item.type != nsf::TYPE_COMPOSITE) return plat::STATUS{0};
    plat::cd::WalkItemValue(item.value, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
      CountRecord(st, r, sig, length);
      return plat::STATUS{0};
    });
    return plat::STATUS{0};
  });
  return plat::NOERROR;
}

plat::STATUS GatherEPubRecordValues(NuvexRTItem* item, epub_entry_info** list, std::uint16_t document) {
  if (!item || !list || !item->note_handle || !item->FieldName) return plat::ERR_BAD_ARGUMENT_SYS;
  const std::uint32_t eval_note = item->source_note_handle ? item->source_note_handle : item->note_handle;
  plat::STATUS s = WalkNamedItems(
      item, item->note_handle, item->FieldName, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t n) {
        if (sig != 0xFF5A && sig != 0xFF71 && sig != 0xFF78 && sig != 0xFFF6) return plat::STATUS{0};
        if (n < 26 || LoadU16(r + 8) != 3 || LoadU16(r + 10) != 19) return plat::STATUS{0};
        const std::uint32_t run_a = LoadU16(r + 14), run_b = LoadU16(r + 16), run_c = LoadU16(r + 12);
        const std::uint32_t at = 26 + run_a + run_b + 8;
        if (at + run_c > n) return plat::STATUS{0};  // a record that does not hold its runs is passed over
        std::string text = (LoadU32(r + 4) & 0x1)
                               ? FormulaText(std::span<const std::uint8_t>(r + at, run_c), eval_note)
                               : std::string(reinterpret_cast<const char*>(r + at), strnlen(reinterpret_cast<const char*>(r + at), run_c));
        text = text.substr(0, text.find('|'));
        if (text.size() > kEpubEntryText) text.resize(kEpubEntryText);
        epub_entry_info** tail = list;
        for (; *tail; tail = &(*tail)->next) {
          if ((*tail)->in_use && (*tail)->document == document && strcasecmp((*tail)->text, text.c_str()) == 0)
            return plat::STATUS{0};
        }
        auto* node = new epub_entry_info;
        std::memcpy(node->text, text.data(), text.size());
        node->document = document;
        *tail = node;
        return plat::STATUS{0};
      });
  return Success(s) ? plat::NOERROR : s;
}

namespace {

std::uint16_t KindOf(const std::uint8_t* r, std::uint16_t sig, std::uint32_t n) {
  switch (sig) {
    case 0xA3: return 1;
    case 0x6C: return 29;
    case 0x6F: return 39;
    case 0x99: return 15;
    case 0xB7: return 30;
    case 0xFF85: return n > 8 ? 9 : 0;
    case 0xFF8A:
      if (n < 8) return 0;
      return (LoadU16(r + 6) == 1 || LoadU16(r + 6) == 25) ? 46 : 19;
    case 0xFF91:
    case 0xFF92: return 8;
    case 0xFFA7: return 13;
    case 0xFFC9: return 27;
    case 0xFFCB: return 14;
    case 0xFFF9: return 20;
    case 0xFFA9:
    case 0xFFAD: {
      if (n < 10) return 0;
      const std::uint16_t type = LoadU16(r + 4);
      const std::uint32_t flags = LoadU32(r + 6);
      switch (type) {
        case 1: case 22: return 18;
        case 2: return (flags & 0x10) ? 17 : 2;
        case 3: return 3;
        case 4: case 10: return 7;
        case 7: case 12: case 13: return 4;
        case 11: return (flags & 0x1000) ? 31 : 16;
        case 14: return 23;
        default: return 2;
      }
    }
    default: return 0;
  }
}

}  // namespace

std::uint16_t ElementKindAtPosition(NuvexRTChunk* chunk, int range, std::uint32_t first, std::uint32_t last) {
  NuvexRTItem* item = chunk ? chunk->item : nullptr;
  if (!item || !item->note_handle || !item->FieldName) return 0;
  std::uint32_t number = 0, examined = 0;
  std::uint16_t kind = 0;
  WalkNamedItems(item, item->note_handle, item->FieldName,
                 [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t n) {
                   ++number;
                   const bool in = range ? (number > first && (last == 0 || number < last)) : number > last;
                   if (!in) return plat::STATUS{0};
                   examined = number;
                   kind = KindOf(r, sig, n);
                   return kind ? kWalkStop : plat::STATUS{0};
                 });
  if (item->session && item->session->globals) item->session->globals->last_lookup_record = examined;
  return kind;
}
