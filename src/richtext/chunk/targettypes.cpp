// The target type descriptors and the name lookups (see targettypes.h).
#include "richtext/chunk/targettypes.h"

#include <strings.h>

#include <cstring>
#include <initializer_list>

#include "richtext/chunk/altercontext.h"
#include "richtext/records/cdrecord.h"

namespace {

using Sigs = std::initializer_list<std::uint16_t>;

// Copies the list into the front of a fixed array; slots it doesn't reach keep what they held,
// which is 0 here because Make and Hotspot start from a value-initialised descriptor. Entries past
// the array's size are dropped without a diagnostic, so a longer signature list needs a wider
// array in the header first.
template <std::size_t N>
constexpr void Fill(std::uint16_t (&to)[N], Sigs from) {
  std::size_t i = 0;
  for (std::uint16_t s : from) {
    if (i < N) to[i++] = s;
  }
}

// Whatever isn't passed here stays zero or null, which the signature builder reads as no type
// word, no flags, no texts and no ordinal byte. The helpers below add those rules to the
// descriptor this returns.
constexpr TargetTypeDescriptor Make(std::uint16_t type, Sigs start, Sigs wrapped, Sigs end, Sigs members,
                                    std::uint32_t single, std::uint32_t exclusive) {
  TargetTypeDescriptor d{};
  d.type = type;
  Fill(d.start, start);
  Fill(d.wrapped, wrapped);
  Fill(d.end, end);
  Fill(d.members, members);
  d.single_record = single;
  d.exclusive_end = exclusive;
  return d;
}

constexpr Sigs kHotspotStarts = {65453, 65449, 65406, 65396};
constexpr Sigs kHotspotEnds = {174, 170};
constexpr Sigs kHotspotMembers = {65453, 65449, 174, 170};
constexpr Sigs kTextStarts = {65413, 65475, 65508, 65509};
constexpr Sigs kTextRecords = {65413, 65508};
constexpr Sigs kParagraphStarts = {129, 131};
constexpr Sigs kParagraphEnds = {165, 209, 164, 208};
constexpr Sigs kParagraphMembers = {129, 131, 65410, 188, 65467};
constexpr Sigs kFieldStarts = {65418, 65534, 65527};
constexpr Sigs kFieldWrapped = {65418, 65527, 65534};
constexpr Sigs kFieldEnds = {65418, 65456, 65534, 65527};

// Takes at most three words: word_count is the list's full size, while Fill stops at the three
// slots of `words`. Types built this way share their start signatures and are told apart by the
// word at offset 4, so none of them gets plain_start.
constexpr TargetTypeDescriptor Hotspot(std::uint16_t type, Sigs words, Sigs members = kHotspotMembers) {
  TargetTypeDescriptor d = Make(type, kHotspotStarts, kHotspotStarts, kHotspotEnds, members, 0, 0);
  d.word_offset = 4;
  d.word_count = static_cast<std::uint16_t>(words.size());
  Fill(d.words, words);
  return d;
}

// All text types share the same start, wrapped and end lists, so the texts and the member list set
// them apart. A start text turns plain_start off, and an end text makes every record a possible
// end in the signature sets. Null texts add no such rule.
constexpr TargetTypeDescriptor TextType(std::uint16_t type, Sigs members, std::uint32_t single, std::uint32_t exclusive,
                                        const char* start_text, const char* end_text, const char* end_text2) {
  TargetTypeDescriptor d = Make(type, kTextStarts, kTextRecords, kTextRecords, members, single, exclusive);
  d.start_text = start_text;
  d.end_text = end_text;
  d.end_text2 = end_text2;
  return d;
}

// Works on a copy, so it can wrap any other helper's result. One call fills either the required or
// the rejected masks. A fourth mask would write past the array, which the constant evaluation in
// BuildSignatureBits refuses to compile. Type 17, for instance, needs 0x10 or 0x100 at offset 6,
// while types 18 and 24 share word 1 and split on 0x40000.
constexpr TargetTypeDescriptor WithFlags(TargetTypeDescriptor d, bool require, std::uint32_t offset,
                                         std::initializer_list<std::uint32_t> masks) {
  std::size_t i = 0;
  if (require) {
    d.require_offset = offset;
    d.require_count = static_cast<std::uint16_t>(masks.size());
    for (std::uint32_t m : masks) d.require[i++] = m;
  } else {
    d.reject_offset = offset;
    d.reject_count = static_cast<std::uint16_t>(masks.size());
    for (std::uint32_t m : masks) d.reject[i++] = m;
  }
  return d;
}

// Types 5 and 6 have identical signature lists; only this offset, 2 against 3, tells which byte of
// the shared start record numbers the element.
constexpr TargetTypeDescriptor Ordinal(TargetTypeDescriptor d, std::uint16_t offset) {
  d.ordinal_offset = offset;
  return d;
}

// Position matters: the entry for type n must stand at index n - 1, because TargetDescriptor
// indexes by type minus 1 and nothing compares the index with d.type. Insert or reorder nothing
// without renumbering.
constexpr std::array<TargetTypeDescriptor, kMaxTargetType> BuildTable() {
  return {{
      Make(1, {163, 65531, 207}, {163, 65531, 207}, {165, 209}, {163, 165, 164, 65531, 207, 208, 209, 211}, 0, 0),
      Make(2, kHotspotStarts, kHotspotStarts, kHotspotEnds, kHotspotMembers, 0, 0),
      Hotspot(3, {3}),
      Hotspot(4, {12, 7, 13}, {65453, 65449, 174, 170, 65452}),
      Ordinal(Make(5, {164, 208}, {164, 208}, {164, 165, 208, 209}, {164, 208}, 0, 1), 2),
      Ordinal(Make(6, {164, 208}, {164, 208}, {164, 165, 208, 209}, {164, 208}, 0, 1), 3),
      Hotspot(7, {4}),
      Make(8, {65426, 65425}, {65426, 65425}, {65426, 65425}, {}, 1, 1),
      TextType(9, kTextRecords, 1, 1, nullptr, nullptr, nullptr),
      TextType(10, kTextRecords, 0, 1, nullptr, nullptr, nullptr),
      Make(11, kTextRecords, kTextRecords, kTextRecords, kTextRecords, 1, 1),
      Make(12, {}, {}, {}, {}, 1, 0),
      Make(13, {65447}, {65447}, {65448}, {65447, 65448}, 0, 0),
      Make(14, {65483}, {65483}, {65483}, {65483}, 1, 1),
      Make(15, {153}, {153}, {153, 65413, 129, 170, 174, 65524, 65384}, {}, 0, 1),
      Hotspot(16, {11, 32}),
      WithFlags(Hotspot(17, {2}), true, 6, {0x10, 0x100}),
      WithFlags(Hotspot(18, {1, 22}), false, 6, {0x40000}),
      Make(19, kFieldStarts, kFieldWrapped, kFieldEnds, kFieldEnds, 1, 0),
      Make(20, {65529}, {65529}, {222, 65418, 65527, 65413, 65525, 65508}, {}, 0, 1),
      Make(21, kParagraphStarts, {}, kParagraphEnds, kParagraphMembers, 0, 1),
      TextType(22, {65413, 65475, 65508, 65509}, 0, 0, "<?xml", "<!-- /xml", "</xml>"),
      Hotspot(23, {14}),
      WithFlags(Hotspot(24, {1}), true, 6, {0x40000}),
      TextType(25, kTextRecords, 0, 0, "<html", "</html>", nullptr),
      TextType(26, kTextRecords, 0, 0, "<!DOCTYPE xhtml ", "</html>", nullptr),
      Make(27, {65481}, {65481}, {65481}, {65481}, 1, 1),
      Make(28, {65484}, {65484}, {65485}, {65484, 65485}, 0, 0),
      Make(29, {108}, {108}, {108}, {108, 65402, 107, 106, 114, 99}, 0, 0),
      Make(30, {183}, {183}, {185}, {183, 185}, 0, 0),
      WithFlags(Hotspot(31, {11, 32}), true, 6, {0x1000}),
      Make(32, {65524}, {65524}, {65524}, {65524}, 0, 0),
      Make(33, {65525}, {65525}, {65525}, {65525}, 0, 0),
      Make(34, {89}, {89}, {89}, {89}, 0, 0),
      TextType(35, kTextRecords, 1, 1, nullptr, nullptr, nullptr),
      Make(36, kParagraphStarts, {}, kParagraphEnds, kParagraphMembers, 0, 1),
      TextType(37, kTextRecords, 0, 0, "<html", ">]", nullptr),
      Make(38, {129}, {}, {}, {}, 1, 1),
      Make(39, {111}, {}, {110}, {}, 0, 0),
      Make(40, kParagraphStarts, {}, kParagraphEnds, kParagraphMembers, 0, 1),
      Make(41, kParagraphStarts, {}, kParagraphEnds, kParagraphMembers, 0, 1),
      Make(42, kParagraphStarts, {}, kParagraphEnds, kParagraphMembers, 0, 1),
      Make(43, kParagraphStarts, {}, {165, 209, 164, 208, 221, 65449, 65453},
           {129, 131, 65410, 188, 65467, 221, 65449, 65453}, 0, 1),
      Make(44, kParagraphStarts, {}, {165, 209, 164, 208, 65531, 163, 207},
           {129, 131, 65410, 188, 65467, 65531, 163, 207}, 0, 1),
      Make(45, kParagraphStarts, {}, {165, 209, 164, 208, 65531, 163, 207},
           {129, 131, 65410, 188, 65467, 65531, 163, 211}, 0, 1),
      Make(46, kFieldStarts, kFieldWrapped, kFieldEnds, kFieldEnds, 1, 0),
  }};
}

struct SubPropertyList {
  int count;
  const char* const* names;
};

// A name's position is the index the lookups return, so reordering these changes the meaning of
// every index a caller holds.
constexpr const char* kTableNames[] = {
    "TableWidth",          "RowDisplay",          "RowCycleMilliseconds", "Transition",
    "CellBorderStyle",     "CellBorderColor",     "TableColorStyle",      "TableColor",
    "TableBodyColor",      "BorderStyle",         "BorderColor",          "BorderEffects",
    "BorderShadow",        "BorderThicknessLeft", "BorderThicknessTop",   "BorderThicknessRight",
    "BorderThicknessBottom", "R4Spacing",         "TableName",            "TableHTMLId",
    "TableHTMLClass",      "TableHTMLStyle",      "TableHTMLTitle",       "TableHTMLOther",
    "TableHTMLName",       "TabSide",             "TabsEqual",            "TabsIndent",
    "TabFont"};
// Indexes mean something only together with their type: BorderColor is 0 here but 10 in the table
// list.
constexpr const char* kSectionNames[] = {
    "BorderColor",      "BorderStyle",     "BorderInvisible",  "ExpandEditing",    "ExpandPreview",
    "ExpandPrinting",   "ExpandReading",   "Expanded",         "PreviewOnly",      "EditorsOnly",
    "TitleHiddenExpanded", "SectionHTMLId", "SectionHTMLClass", "SectionHTMLStyle", "SectionHTMLTitle",
    "SectionHTMLOther", "SectionHTMLName"};
// 17 slots, of which the first 8 are named.
constexpr const char* kGraphicNames[17] = {"AltText",          "Caption",          "GraphicHTMLId",
                                           "GraphicHTMLClass", "GraphicHTMLStyle", "GraphicHTMLTitle",
                                           "GraphicHTMLOther", "GraphicHTMLName"};
constexpr const char* kRuleNames[] = {"FitToWindow", "HRHTMLId",    "HRHTMLClass", "HRHTMLStyle",
                                      "HRHTMLTitle", "HRHTMLOther", "HRHTMLName",  "No3DShadow",
                                      "UseColor",    "UseGradient", "Width",       "Height"};
constexpr const char* kLayerNames[] = {
    "Top",            "Left",           "LayerHTMLId",       "LayerHTMLClass",     "LayerHTMLStyle",
    "LayerHTMLTitle", "LayerHTMLOther", "LayerHTMLName",     "Scheme",             "ZIndex",
    "BrowserLeftOffset", "BrowserRightOffset", "BackgroundImage", "BackgroundRepeat", "BackgroundColor",
    "Width",          "Height"};

// These tie each array to the count SubProperties returns, so a name added on one side only stops
// the build. They can't notice a changed order.
static_assert(std::size(kTableNames) == kTablePropertyCount);
static_assert(std::size(kSectionNames) == kSectionPropertyCount);
static_assert(std::size(kRuleNames) == kRulePropertyCount);
static_assert(std::size(kLayerNames) == kLayerPropertyCount);

// The three sub-property lookups all go through this switch, so a type gets its list by a case
// here.
SubPropertyList SubProperties(std::uint16_t type) {
  switch (type) {
    case 1: return {kTablePropertyCount, kTableNames};
    case 4: return {kSectionPropertyCount, kSectionNames};
    case 15: return {kGraphicPropertyCount, kGraphicNames};
    case 27: return {kRulePropertyCount, kRuleNames};
    case 29: return {kLayerPropertyCount, kLayerNames};
    default: return {0, nullptr};  // Field: an empty list; the others: none
  }
}

}  // namespace

// Built from a constant expression, so it is filled before any dynamic initialiser runs.
const std::array<TargetTypeDescriptor, kMaxTargetType> TargetTypeTable = BuildTable();

namespace {

// The bit number splits into a word index and a position within that word. Signature 129 is bit
// 129, so word 2, position 1; 65413 is 0xFF85, bit 256 + 133 = 389, so word 6, position 5.
constexpr void SetBit(std::uint64_t (&set)[9], std::uint16_t sig) {
  const unsigned bit = SignatureBit(sig);
  // Bit 512 is shared by all remaining signatures, so setting it for one would make HasSignature
  // answer true for the lot.
  if (bit == 512) throw "a listed signature must be byte-form or word-form";  // stops the constant build
  set[bit >> 6] |= std::uint64_t{1} << (bit & 63);
}
// Covers bit 512 too, so signatures outside both forms also pass.
constexpr void SetAll(std::uint64_t (&set)[9]) {
  for (std::uint64_t& word : set) word = ~std::uint64_t{0};
}

// The sets of each type, from the same lists the start and end tests read (empty slots included, as the
// list tests match them).
constexpr std::array<TargetSignatureBits, kMaxTargetType> BuildSignatureBits() {
  // A local constexpr copy, since TargetTypeTable is only const and can't be read in a constant
  // expression.
  constexpr auto table = BuildTable();
  std::array<TargetSignatureBits, kMaxTargetType> bits{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const TargetTypeDescriptor& d = table[i];
    TargetSignatureBits& b = bits[i];
    // Type 12 has an empty start list, so the general branch would leave it little more than the
    // begin record.
    if (d.type == 12) {
      SetAll(b.may_start);
    } else {
      SetBit(b.may_start, 221);
      for (std::uint16_t sig : d.start) SetBit(b.may_start, sig);
    }
    const std::uint16_t t = d.type;
    // For these types the signature alone doesn't rule a record out as an end, so the set lets all
    // of them through to the matcher.
    if (d.end_text || t == 9 || t == 10 || t == 11 || t == 12 || t == 35 || t == kTargetRow || t == kTargetColumn ||
        t == kTargetGraphic) {
      SetAll(b.may_end);
    } else if (IsParagraphLikeType(t)) {
      // A fixed set that doesn't read d.end: editing a paragraph type's end list leaves it
      // unchanged, so both may need the same edit.
      for (std::uint16_t sig : {65384, 129, 131, 164, 208, 165, 209, 65531, 163, 207, 222}) SetBit(b.may_end, sig);
    } else {
      // Type 32, for example, ends up with 222, its own 65524 and bit 0 from its empty slots.
      SetBit(b.may_end, 222);
      for (std::uint16_t sig : d.end) SetBit(b.may_end, sig);
    }
    // The copy has to come before the adjustments below, which touch the wake sets only; the may
    // sets keep the full answer.
    for (int w = 0; w < 9; ++w) {
      b.wake_start[w] = b.may_start[w];
      b.wake_end[w] = b.may_end[w];
    }
    if (t == kTargetRow || t == kTargetColumn) {
      SetBit(b.wake_start, 164);
      SetBit(b.wake_start, 208);
    }
    // Type 2 qualifies, having the hotspot starts but no word, while type 3 fails on its word and
    // type 5 on its ordinal byte. End texts don't count, as they have no part in the start test.
    b.plain_start = d.word_count == 0 && d.reject_count == 0 && d.require_count == 0 && !d.start_text &&
                    d.ordinal_offset == 0;
    if (IsParagraphLikeType(t) && HasSignature(b.may_end, 131)) {
      constexpr unsigned kRefBit = SignatureBit(131);
      // Clears bit 131, word 2 position 3, from the wake set alone. The flag set next tells the
      // walk that it must watch for this ending itself.
      b.wake_end[kRefBit >> 6] &= ~(std::uint64_t{1} << (kRefBit & 63));
      b.end_after_reference = true;
    }
    bool paragraph_starts = false;
    for (std::uint16_t sig : d.start) paragraph_starts = paragraph_starts || sig == 129;
    // Only type 21 passes; types 36 and 40 to 42 have the same lists but fail the type test. The
    // other conditions turn the shortcut off should type 21's table entry ever gain a start rule,
    // an end text or the single-record mark.
    b.restarts_on_paragraph = t == 21 && b.plain_start && !d.end_text && !d.single_record && paragraph_starts &&
                              HasSignature(b.may_end, 129);
  }
  return bits;
}

}  // namespace

// Indexed by type minus 1 with no checking accessor, so callers must first exclude 0 and codes
// above kMaxTargetType. It doesn't read TargetTypeTable, so their order here is free.
const std::array<TargetSignatureBits, kMaxTargetType> TargetSignatureTable = BuildSignatureBits();

const char* TargetTypeName(std::uint16_t type, const char* fallback) {
  return type <= kMaxTargetType ? TargetTypeNames[type] : fallback;
}

// A result of 0 is ambiguous: null text, an unknown name and the name of type 0 itself all give
// it.
std::uint16_t FindTargetType(const char* text) {
  if (!text) return 0;
  for (std::uint16_t t = 0; t <= kMaxTargetType; ++t) {
    if (strcasecmp(TargetTypeNames[t], text) == 0) return t;
  }
  return 0;
}

// Only the name's own length is compared, so the text may run on after it. The lowest code wins,
// which means a name that begins a later, longer one hides it.
std::uint16_t FindTargetTypePrefix(const char* text) {
  if (!text) return 0;
  for (std::uint16_t t = 0; t <= kMaxTargetType; ++t) {
    const char* name = TargetTypeNames[t];
    if (strncasecmp(name, text, std::strlen(name)) == 0) return t;
  }
  return 0;
}

int TargetSubPropertyCount(std::uint16_t type) { return SubProperties(type).count; }

// The list's count doubles as the not-found value, so compare the result with
// TargetSubPropertyCount rather than with -1 or 0. For type 4, "Expanded" gives 7; for type 2,
// which has no list, any name gives 0, equal to its count.
int TargetSubPropertyIndex(std::uint16_t type, const char* name) {
  const SubPropertyList list = SubProperties(type);
  if (!name || !*name || !list.names) return list.count;
  for (int i = 0; i < list.count; ++i) {
    // The graphic list has unnamed slots, and strcasecmp must not be given a null pointer.
    if (list.names[i] && strcasecmp(list.names[i], name) == 0) return i;
  }
  return list.count;
}

// Null doesn't mark the end of a list: index 8 of type 15 is in the array but unnamed. Loop up to
// the count instead.
const char* TargetSubPropertyName(std::uint16_t type, int index) {
  const SubPropertyList list = SubProperties(type);
  if (!list.names || index < 0 || index >= list.count) return nullptr;
  return list.names[index];
}

// If the node is the head, the caller must make the returned node the new head. If it is the tail,
// the caller must note node->previous before the call, because the node is gone afterwards.
cdrecord_info* RemoveRecordNode(LSXLsiSession* /*session*/, cdrecord_info* node) {
  if (!node) return nullptr;
  // Read first, since the links are cleared and the node deleted before the return.
  cdrecord_info* next = node->next;
  FreeRecordExtra(node);
  // Data the node doesn't own is left alone for its owner. Owned data is freed, then the pointer
  // and flag are cleared so the node no longer claims it when Delete() runs.
  if (node->flags & kRecordOwnsData) {
    FreeRecordData(node->data);
    node->data = nullptr;
    node->flags = static_cast<std::uint16_t>(node->flags & ~kRecordOwnsData);
  }
  // Either neighbour may be missing at the ends of the list. Both links must be mended before the
  // node's own are cleared, because they are read from it.
  if (node->previous) node->previous->next = node->next;
  if (node->next) node->next->previous = node->previous;
  node->next = node->previous = nullptr;
  node->Delete();
  return next;
}
