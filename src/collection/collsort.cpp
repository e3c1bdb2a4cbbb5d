// Titles, categories and sorting: each entry gets a title and up to two category texts from formulas or
// items, converted for output; then categories sort by their texts and documents by title within each
// category. Each list is sorted stably through one temporary array of (key, node) pairs and relinked; when
// that array cannot be had, a merge sort of the linked list itself (no allocation) gives the same order.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "api/webguard.h"
#include "collection/colli.h"
#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "platform/core/memory.h"
#include "platform/formula/formula.h"
#include "platform/formula/nsf_note.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/values.h"
#include "platform/time/time.h"
#include "session/datetime.h"
#include "session/identifiers.h"
#include "session/propstr.h"
#include "session/textlists.h"

namespace nsf = plat::nsf;

namespace {

bool IsFormulaText(const char* text) {
  return text && (std::strchr(text, '"') || std::strchr(text, '@') || std::strchr(text, '('));
}

// A compiled formula made ready to run on many notes.
class TitleFormula {
 public:
  ~TitleFormula() {
    if (compute_) plat::ComputeStop(compute_);
    if (compiled_) plat::MemFree(compiled_);
  }
  bool active() const { return compute_ != 0; }
  // Compiles and starts; shows the two messages of the kind on failure.
  // `web`: the formula came with a web request and runs at the request level.
  plat::STATUS Start(const char* text, const char* kind, bool web, bool system_items) {
    std::uint16_t length = 0;
    plat::STATUS s = plat::FormulaCompile(text, "", &compiled_, &length, nullptr);
    char message[kMessageBufferSize];
    if (s) {
      std::snprintf(message, sizeof message, "ZALTO: %s formula '%s' failed to compile.", kind, text);
      ShowStatusMessage(message);
      plat::LogText(s, message);
      compiled_ = 0;
      return s;
    }
    const auto* p = static_cast<const std::uint8_t*>(plat::MemLock(compiled_));
    s = plat::ComputeStart(std::span<const std::uint8_t>(p, length), &compute_);
    plat::MemUnlock(compiled_);
    if (s) {
      std::snprintf(message, sizeof message, "ZALTO: %s formula '%s' may be corrupted.", kind, text);
      ShowStatusMessage(message);
      plat::LogText(s, message);
      compute_ = 0;
      return s;
    }
    plat::ComputeSetReadOnly(compute_, web);
    if (web) plat::ComputeSetRequestLevel(compute_, system_items);
    return 0;
  }
  // The result on the note as text (the conversion table of titles and categories).
  std::string Evaluate(nsf::NOTEHANDLE note, std::uint16_t iso_style) const;

 private:
  plat::MEMHANDLE compiled_ = 0;
  plat::HCOMPUTE compute_ = 0;
};

std::string TimeText(const plat::TIMEDATE& td, std::uint16_t style, bool iso) {
  if (iso) {
    char out[128];
    std::uint16_t length = 0;
    if (FormatIsoDateTime(&td, out, &length, style)) return std::string(out, length);
  }
  std::string text = plat::TimeToText(td);
  if (text.size() > 80) text.resize(80);
  return text;
}

std::string TitleFormula::Evaluate(nsf::NOTEHANDLE note, std::uint16_t iso_style) const {
  plat::formula::NsfNote access(note);
  plat::MEMHANDLE result = 0;
  std::uint32_t length = 0;
  if (plat::ComputeEvaluate(compute_, &access, &result, &length, nullptr, nullptr) || !result) return {};
  const auto* block = static_cast<const std::uint8_t*>(plat::MemLock(result));
  std::string text;
  if (block && length >= 2) {
    const std::uint16_t type = plat::LoadU16(block);
    std::span<const std::uint8_t> value(block + 2, length - 2);
    switch (type) {
      case nsf::TYPE_TEXT: {
        text.assign(reinterpret_cast<const char*>(value.data()), value.size());
        const auto first = text.find_first_not_of('\0');
        if (first == std::string::npos) text.clear();
        else text = text.substr(first, text.find_last_not_of('\0') - first + 1);
        for (char& c : text)
          if (c == '\0') c = ' ';
        break;
      }
      case nsf::TYPE_TEXT_LIST: {
        std::vector<std::string_view> entries;
        if (nsf::ValueTextEntries(type, value, &entries))
          for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i) text += ';';
            text += entries[i];
          }
        break;
      }
      case nsf::TYPE_NUMBER:
      case nsf::TYPE_NUMBER_RANGE: {
        double d = 0;
        const std::size_t at = type == nsf::TYPE_NUMBER ? 0 : 4;
        if (value.size() >= at + 8 && (type == nsf::TYPE_NUMBER || plat::LoadU16(value.data()) > 0)) {
          std::memcpy(&d, value.data() + at, 8);
          char number[64];
          std::snprintf(number, sizeof number, "%g", d);
          text = number;
        }
        break;
      }
      case nsf::TYPE_TIME:
        if (value.size() == 8) {
          plat::TIMEDATE td;
          std::memcpy(&td, value.data(), 8);
          text = TimeText(td, iso_style, true);
        }
        break;
      case nsf::TYPE_TIME_RANGE:
        if (value.size() >= 4) {
          const std::size_t lists = plat::LoadU16(value.data()), ranges = plat::LoadU16(value.data() + 2);
          if (value.size() >= 4 + lists * 8 + ranges * 16) {
            std::string joined;
            for (std::size_t i = 0; i < lists; ++i) {
              plat::TIMEDATE td;
              std::memcpy(&td, value.data() + 4 + i * 8, 8);
              if (!joined.empty()) joined += ';';
              joined += TimeText(td, iso_style, false);
            }
            for (std::size_t i = 0; i < ranges; ++i) {
              plat::TIMEDATE a, b;
              std::memcpy(&a, value.data() + 4 + lists * 8 + i * 16, 8);
              std::memcpy(&b, value.data() + 4 + lists * 8 + i * 16 + 8, 8);
              if (!joined.empty()) joined += ';';
              joined += plat::TimeRangeToText(a, b);
            }
            text = joined;
          }
        }
        break;
      default:
        break;
    }
  }
  plat::MemUnlock(result);
  plat::MemFree(result);
  return text;
}

std::string ItemText(nsf::NOTEHANDLE note, const char* name) {
  std::string text;
  if (nsf::ItemConvertToText(note, name, ",", &text, 63)) return {};
  return text;
}

// Converts a text for output (translated, and HTML-escaped unless a known Charset= other than XHTML was
// given) and cuts it to 62 characters, never inside a character entity.
void ConvertForOutput(LSXLsiSession* session, std::string text, bool plain, char* out) {
  if (text.size() > 63) text.resize(63);
  std::string converted;
  if (session) {
    std::snprintf(session->work_buffer1, kMessageBufferSize, "%s", text.c_str());
    char* buffer = session->work_buffer2;
    buffer[0] = 0;
    if (plain) {
      std::uint16_t size = 4095;
      TranslateLmbcsText(session, text.data(), static_cast<std::uint16_t>(text.size()), buffer, &size, kNewlineCRLF);
      converted.assign(buffer, size);
    } else {
      TranslateAndEscapeText(session, 0, text.data(), static_cast<std::uint16_t>(text.size()), buffer, 1, 0, 1, 0, 0,
                             kMessageBufferSize);
      converted = buffer;
    }
  } else {
    converted = text;
  }
  if (converted.size() > 62) {
    std::size_t cut = 62;
    const std::size_t amp = converted.rfind('&', cut - 1);
    if (amp != std::string::npos) {
      const std::size_t semi = converted.find(';', amp);
      if (semi != std::string::npos && semi >= cut) cut = amp;  // the entity would be split: drop it whole
    }
    converted.resize(cut);
  }
  std::snprintf(out, kCollectionTitleSize, "%s", converted.c_str());
}

// ---- sorting ----

struct SortWords {
  bool off = false;
  bool desc = false;
  bool exact_case = false;
  bool numeric = false;
};

SortWords ReadSortWords(const char* options, const char* key) {
  SortWords w;
  char value[kPropertyValueCap + 1] = {};
  if (!options || !GetPropertyValue(options, key, value)) return w;
  w.off = FindNoCase(value, "no") != nullptr;
  w.desc = FindNoCase(value, "desc") != nullptr;
  w.exact_case = FindNoCase(value, "case") != nullptr || FindNoCase(value, "sens") != nullptr;
  w.numeric = FindNoCase(value, "num") != nullptr;
  return w;
}

int Compare(const char* a, const char* b, const SortWords& w) {
  if (w.off) return 0;
  if (w.numeric) {
    const double x = std::atof(a), y = std::atof(b);
    return x > y ? 1 : x < y ? -1 : 0;
  }
  return w.exact_case ? std::strcmp(a, b) : strcasecmp(a, b);
}

bool OutOfOrder(int c, const SortWords& w) { return w.desc ? c < 0 : c > 0; }

// Stable merge sort of a singly linked list through the link `next(node)`; `after(a, b)` is true when a
// must come after b. Runs of 1, 2, 4 ... nodes are kept in 64 bins (fixed room, whatever the length) and
// merged as they pair up, so each node is touched about log2(n) times and nothing is allocated. Equal
// nodes keep their order. Answers the new head; `tail` gets the last node.
template <class Node, class NextFn, class AfterFn>
Node* MergeSortList(Node* head, NextFn next, AfterFn after, Node** tail) {
  // Merges two sorted lists; on ties the first (earlier) list's node comes first.
  auto merge = [&](Node* a, Node* b) -> Node* {
    Node* out = nullptr;
    Node** link = &out;
    while (a && b) {
      if (after(a, b)) {
        *link = b;
        link = &next(b);
        b = next(b);
      } else {
        *link = a;
        link = &next(a);
        a = next(a);
      }
    }
    *link = a ? a : b;
    return out;
  };
  Node* bins[64] = {};  // bins[i]: a sorted run of 2^i nodes; higher bins hold earlier nodes
  int used = 0;
  while (head) {
    Node* carry = head;
    head = next(head);
    next(carry) = nullptr;
    int i = 0;
    for (; i < used && bins[i]; ++i) {
      carry = merge(bins[i], carry);
      bins[i] = nullptr;
    }
    if (i == 64) --i;  // cannot happen below 2^64 nodes
    bins[i] = carry;
    if (i == used) ++used;
  }
  Node* result = nullptr;
  for (int i = 0; i < used; ++i)
    if (bins[i]) result = result ? merge(bins[i], result) : bins[i];
  if (tail) {
    Node* last = result;
    while (last && next(last)) last = next(last);
    *tail = last;
  }
  return result;
}

// Stable sort of a singly linked list through `next(node)`: the nodes are gathered with `key(node)` into
// one temporary array, std::stable_sort orders it (a node goes before an earlier one only when
// `after(earlier_key, node_key)`), and the list is relinked in one pass. The keys are read once each, so a
// comparison touches only the array and the texts. Same order as MergeSortList, which stands in when the
// array cannot be allocated. Answers the new head; `tail` gets the last node.
template <class Node, class NextFn, class KeyFn, class AfterFn>
Node* SortList(Node* head, NextFn next, KeyFn key, AfterFn after, Node** tail) {
  std::size_t n = 0;
  for (Node* p = head; p; p = next(p)) ++n;
  using Key = decltype(key(head));
  struct Keyed {
    Key key;
    Node* node;
  };
  std::unique_ptr<Keyed[]> items(n > 1 ? new (std::nothrow) Keyed[n] : nullptr);
  if (!items) {
    return MergeSortList(
        head, next, [&](Node* a, Node* b) { return after(key(a), key(b)); }, tail);
  }
  std::size_t i = 0;
  for (Node* p = head; p; p = next(p)) items[i++] = Keyed{key(p), p};
  std::stable_sort(items.get(), items.get() + n,
                   [&](const Keyed& x, const Keyed& y) { return after(y.key, x.key); });
  for (i = 0; i + 1 < n; ++i) next(items[i].node) = items[i + 1].node;
  next(items[n - 1].node) = nullptr;
  if (tail) *tail = items[n - 1].node;
  return items[0].node;
}

const char* TitleOf(const nuvex_collection* e) {
  const auto* p = e->Payload();
  return p ? p->title : "";
}

}  // namespace

std::uint16_t NuvexCollection::SetTitleAndCats(const char* title, const char* category1, const char* category2,
                                               const char* options) {
  if (!first_entry) return plat::ERR_NOT_FOUND;
  DropThreadList();  // the titles change
  for (nuvex_collection* e = NextEntry(first_entry, 1, 1); e; e = NextEntry(e, 0, 1))
    if (!EnsureEntryPayload(e)) return plat::ERR_BAD_ARGUMENT_SYS;

  char title_text[256] = {}, cat1_text[kPropertyValueCap + 1] = {}, cat2_text[kPropertyValueCap + 1] = {};
  if (title && *title) std::snprintf(title_text, sizeof title_text, "%s", title);
  else if (options) GetPropertyValueN(options, "Title=", title_text, 255);
  if (category1 && *category1) {
    std::snprintf(cat1_text, sizeof cat1_text, "%s", category1);
    if (category2) std::snprintf(cat2_text, sizeof cat2_text, "%s", category2);
  } else if (options) {
    GetPropertyValue(options, "Category1=", cat1_text);
    if (category2 && *category2) std::snprintf(cat2_text, sizeof cat2_text, "%s", category2);
    else GetPropertyValue(options, "Category2=", cat2_text);
  }
  char word[32] = {};
  const bool allow_blanks = !options || GetPropertyYesNo(options, "AllowBlanks=", word, 1);
  std::uint16_t iso_style = 0;
  char value[kPropertyValueCap + 1] = {};
  if (options && GetPropertyValue(options, "ISODate=", value) && value[0] >= '0' && value[0] <= '7' && !value[1])
    iso_style = static_cast<std::uint16_t>(value[0] - '0');
  bool plain = false;
  value[0] = 0;
  if (options && GetPropertyValue(options, "Charset=", value) && value[0] && strcasecmp(value, "XHTML") != 0)
    plain = CharsetIdFromName(value, 0) != 0;
  const bool read_only = WebRunActive(session);
  const bool system_items = WebSystemFieldsAllowed(session);

  TitleFormula title_formula, cat1_formula, cat2_formula;
  if (IsFormulaText(title_text))
    if (plat::STATUS s = title_formula.Start(title_text, "Title", read_only, system_items)) return s;
  const bool categories = cat1_text[0] != 0;
  if (categories) {
    // Categories are computed anew: the nodes of an earlier call go.
    for (nuvex_collection* e = first_entry; e; e = e->next)
      if (auto* p = e->Payload()) {
        p->category = nullptr;
        p->next_in_category = nullptr;
      }
    while (first_category) {
      collection_category_info* next = first_category->next;
      delete first_category;
      first_category = next;
    }
    last_category = nullptr;
    if (IsFormulaText(cat1_text)) {
      if (plat::STATUS s = cat1_formula.Start(cat1_text, "Category", read_only, system_items)) return s;
      if (IsFormulaText(cat2_text))
        if (plat::STATUS s = cat2_formula.Start(cat2_text, "Category 2", read_only, system_items)) return s;
    }
  }

  titles_plain = plain;
  if (categories) categories_plain = plain;
  int opened = 0;
  for (nuvex_collection* e = first_entry; e; e = e->next) {
    collection_entry_payload* p = e->Payload();
    if (!p) continue;
    if (!GetAvailableDatabase(e->link.replica, 1) || !CurrentDatabase()) continue;
    nsf::NOTEHANDLE note = 0;
    if (nsf::NoteOpenByUnid(CurrentDatabase(), e->link.note, 0, &note)) continue;
    ++opened;
    p->title[0] = 0;
    std::string text;
    if (title_formula.active()) {
      text = title_formula.Evaluate(note, iso_style);
    } else {
      if (title_text[0]) text = ItemText(note, title_text);
      if (text.empty() && !allow_blanks) {
        text = ItemText(note, "Title");
        if (text.empty()) text = ItemText(note, "Subject");
        if (text.empty()) text = "Document " + std::to_string(opened);
      }
    }
    ConvertForOutput(session, text, plain, p->title);
    if (categories) {
      char cat1[kCollectionTitleSize] = {}, cat2[kCollectionTitleSize] = {};
      ConvertForOutput(session, cat1_formula.active() ? cat1_formula.Evaluate(note, iso_style) : ItemText(note, cat1_text),
                       plain, cat1);
      if (cat2_text[0])
        ConvertForOutput(session,
                         cat2_formula.active() ? cat2_formula.Evaluate(note, iso_style) : ItemText(note, cat2_text),
                         plain, cat2);
      if (cat1[0]) {
        collection_category_info* node = first_category;
        while (node && (std::strcmp(node->category1, cat1) != 0 || std::strcmp(node->category2, cat2) != 0))
          node = node->next;
        if (node) {
          node->last->Payload()->next_in_category = e;
          node->last = e;
        } else if ((node = new (std::nothrow) collection_category_info()) != nullptr) {
          std::memcpy(node->category1, cat1, sizeof cat1);
          std::memcpy(node->category2, cat2, sizeof cat2);
          node->first = node->last = e;
          if (last_category) last_category->next = node;
          else first_category = node;
          last_category = node;
        }
        if (node) p->category = node;
      }
    }
    nsf::NoteClose(note);
  }
  return 0;
}

int NuvexCollection::SortCollection(const char* title, const char* category1, const char* category2,
                                    const char* options) {
  if (SetTitleAndCats(title, category1, category2, options) != 0 || last_error != 0) return 0;
  return SortEntries(options);
}

int NuvexCollection::SortEntries(const char* options) {
  char value[kPropertyValueCap + 1] = {};
  if (options && GetPropertyValue(options, "Sort=", value) && strcasecmp(value, "Yes") != 0) return 1;
  const SortWords title_words = ReadSortWords(options, "TitleSort=");
  const SortWords cat1_words = ReadSortWords(options, "Cat1Sort=");
  const SortWords cat2_words = ReadSortWords(options, "Cat2Sort=");

  auto entry_next = [](nuvex_collection* e) -> nuvex_collection*& { return e->next; };
  auto chain_next = [](nuvex_collection* e) -> nuvex_collection*& { return e->Payload()->next_in_category; };
  auto title_key = [](nuvex_collection* e) { return TitleOf(e); };
  auto by_title = [&](const char* a, const char* b) {
    return OutOfOrder(Compare(a, b, title_words), title_words);
  };

  if (first_category) {
    auto cat_next = [](collection_category_info* c) -> collection_category_info*& { return c->next; };
    first_category = SortList(
        first_category, cat_next, [](collection_category_info* c) { return c; },
        [&](collection_category_info* a, collection_category_info* b) {
          const int c1 = Compare(a->category1, b->category1, cat1_words);
          if (c1 != 0) return OutOfOrder(c1, cat1_words);
          return OutOfOrder(Compare(a->category2, b->category2, cat2_words), cat2_words);
        },
        &last_category);
    // Entries without a category stay, after the categorised ones.
    nuvex_collection* loose_head = nullptr;
    nuvex_collection* loose_tail = nullptr;
    for (nuvex_collection* e = first_entry; e; e = e->next) {
      const auto* p = e->Payload();
      if (p && p->category) continue;
      if (loose_tail) loose_tail->Payload()->next_in_category = e;
      else loose_head = e;
      loose_tail = e;
    }
    if (loose_tail) loose_tail->Payload()->next_in_category = nullptr;
    nuvex_collection* head = nullptr;
    nuvex_collection* tail = nullptr;
    auto append_chain = [&](nuvex_collection* chain) {
      for (nuvex_collection* e = chain; e; e = e->Payload()->next_in_category) {
        if (tail) tail->next = e;
        else head = e;
        tail = e;
      }
    };
    for (collection_category_info* c = first_category; c; c = c->next) {
      nuvex_collection* chain_tail = c->last;
      if (!title_words.off) c->first = SortList(c->first, chain_next, title_key, by_title, &chain_tail);
      c->last = chain_tail;
      append_chain(c->first);
    }
    if (loose_head && !title_words.off) loose_head = SortList(loose_head, chain_next, title_key, by_title, &loose_tail);
    append_chain(loose_head);
    // The loose entries' chain links were borrowed for the sort: cleared again.
    for (nuvex_collection* e = loose_head; e;) {
      nuvex_collection* next = e->Payload()->next_in_category;
      e->Payload()->next_in_category = nullptr;
      e = next;
    }
    if (tail) tail->next = nullptr;
    first_entry = head;
    last_entry = tail;
  } else {
    first_entry = SortList(first_entry, entry_next, title_key, by_title, &last_entry);
  }
  ReindexEntries();
  return 1;
}
