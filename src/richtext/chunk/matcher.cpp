// Record matching against a chunk's chain (see matcher.h): the start and end tests of the target types
// and the matcher that enters and leaves the chain's nodes record by record.
#include "richtext/chunk/matcher.h"

#include <strings.h>

#include <array>
#include <cstring>
#include <string_view>

#include "platform/cd/header.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/chunkdef.h"
#include "richtext/chunk/matchquiet.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/chunk/targettypes.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/fonts.h"
#include "richtext/ops/actonrecord.h"
#include "richtext/chunk/imagemapplace.h"

namespace {

constexpr std::uint16_t kSigText = 65413;
constexpr std::uint16_t kSigTextAlt = 65508;
constexpr std::uint16_t kSigTextMarker = 65475;
constexpr std::uint16_t kSigTextMarker2 = 65509;
constexpr std::uint16_t kSigPabDef = 65410;
constexpr std::uint16_t kSigPabRef = 131;
constexpr std::uint16_t kSigParagraph = 129;
constexpr std::uint16_t kSigStyleName = 166;
constexpr std::uint16_t kSigPabHide = 65467;
constexpr std::uint16_t kSigRegion = 65384;
constexpr std::uint16_t kSigHotspot = 65449;
constexpr std::uint16_t kSigV4Hotspot = 65453;
constexpr std::uint16_t kSigHotspotEnd = 170;
constexpr std::uint16_t kSigV4HotspotEnd = 174;
constexpr std::uint16_t kSigPreTable = 65531;
constexpr std::uint16_t kSigField = 65418;
constexpr std::uint16_t kSigIdName = 65402;
constexpr std::uint16_t kSigIdName2 = 65403;
constexpr std::uint16_t kSigLayer = 108;
constexpr std::uint16_t kSigImageMap = 65524;
constexpr std::uint16_t kSigGraphic = 153;
constexpr std::uint16_t kSigOleBegin = 65447;

bool IsText(std::uint16_t s) { return s == kSigText || s == kSigTextAlt; }
bool IsTableBegin(std::uint16_t s) { return s == 163 || s == 207; }
bool IsTableEnd(std::uint16_t s) { return s == 165 || s == 209; }
bool IsCell(std::uint16_t s) { return s == 164 || s == 208; }
constexpr bool IsTextLikeType(std::uint16_t t) {
  return t == 9 || t == 10 || t == 35 || t == 25 || t == 22 || t == 26 || t == 37;
}
constexpr bool IsHotspotWordType(std::uint16_t t) {
  return t == 17 || t == 3 || t == 23 || t == 7 || t == 16 || t == 31 || t == 18 || t == 24 || t == 4;
}

// A null record, missing data or a word that runs past the record reads as 0, so callers can pass
// the result of ParagraphDefinition straight in. In a record of 63 bytes the word at 62 would end
// at 64, so it reads as 0 and a flag test on it fails.
std::uint16_t Word(const cdrecord_info* r, std::uint32_t offset) {
  if (!r || !r->data || offset + 2 > r->record_length) return 0;
  return plat::cd::LoadU16(r->data + offset);
}
std::uint32_t Long(const cdrecord_info* r, std::uint32_t offset) {
  if (!r || !r->data || offset + 4 > r->record_length) return 0;
  return plat::cd::LoadU32(r->data + offset);
}
std::uint8_t Byte(const cdrecord_info* r, std::uint32_t offset) {
  if (!r || !r->data || offset >= r->record_length) return 0;
  return r->data[offset];
}
// Wrapped signature of a begin or end record.
std::uint16_t Wrapped(const cdrecord_info* r) { return Word(r, 4); }

// begin_depth is used as a one-based index into begun. Depth 0 and depths beyond 100 give 0, which
// the callers take as "no open begin".
std::uint16_t InnermostBegun(const AlterContext* c) {
  return c->begin_depth > 0 && c->begin_depth <= 100 ? c->begun[c->begin_depth] : 0;
}

// The text begins after the first 8 bytes, so a record of 8 bytes or fewer has an empty text. The
// view points into the record's own data and must not outlive it.
std::string_view RecordText(const cdrecord_info* r) {
  if (!r || !r->data || r->record_length <= 8) return {};
  return {reinterpret_cast<const char*>(r->data + 8), r->record_length - 8};
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
bool StartsNoCase(std::string_view text, std::string_view with) {
  return text.size() >= with.size() && strncasecmp(text.data(), with.data(), with.size()) == 0;
}
bool EndsNoCase(std::string_view text, std::string_view with) {
  return text.size() >= with.size() && strncasecmp(text.data() + text.size() - with.size(), with.data(), with.size()) == 0;
}
// An empty part is found in every text. The bound is written as a sum because the sizes are
// unsigned: with a part longer than the text, a difference would wrap to a huge number and the
// loop would read past the end.
bool ContainsNoCase(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (strncasecmp(text.data() + i, part.data(), part.size()) == 0) return true;
  }
  return false;
}

// The paragraph definition of the paragraph at `r`: the record itself when it is one, else the definition
// of the id of the first reference found before the next definition, searched backwards.
const cdrecord_info* ParagraphDefinition(const cdrecord_info* r) {
  if (!r) return nullptr;
  if (r->signature == kSigPabDef) return r;
  const cdrecord_info* ref = nullptr;
  // The forward search gives up at a definition, because a reference behind it no longer belongs
  // to the paragraph at `r`. The result is then null, which Word turns into flags of 0.
  for (const cdrecord_info* n = r; n; n = n->next) {
    if (n->signature == kSigPabDef) break;
    if (n->signature == kSigPabRef) {
      ref = n;
      break;
    }
  }
  if (!ref) return nullptr;
  const std::uint16_t id = Word(ref, 2);
  // The id is the word at 2 in the reference and the word at 4 in the definition. Searching
  // backwards makes the nearest earlier definition win when several carry the same id.
  for (const cdrecord_info* n = ref; n; n = n->previous) {
    if (n->signature == kSigPabDef && Word(n, 4) == id) return n;
  }
  return nullptr;
}

// The paragraph's own reference (the first at or after `r`) and the records after it up to the next one.
const cdrecord_info* OwnReference(const cdrecord_info* r) {
  for (const cdrecord_info* n = r; n; n = n->next) {
    if (n->signature == kSigPabRef) return n;
  }
  return nullptr;
}

// Runs the test over the records between the paragraph's own reference and the next one, with
// neither reference included. A paragraph without a reference gives false, so the types that
// depend on this test do not start there.
template <class Test>
bool AnyInParagraph(const cdrecord_info* r, Test test) {
  const cdrecord_info* ref = OwnReference(r);
  if (!ref) return false;
  for (const cdrecord_info* n = ref->next; n && n->signature != kSigPabRef; n = n->next) {
    if (test(n)) return true;
  }
  return false;
}

// A node without ranges takes every number. Both ends of a range are included, so 2 to 4 takes 2,
// 3 and 4; when the end is not above the start, as in 3 to 0, just the start number counts.
// Several ranges are a union, and entries past kMaxChunkRanges are not read.
bool InRanges(const chunkdef_info* node, std::uint32_t number) {
  if (node->range_count == 0) return true;
  if (node->range_count == 1) {
    const std::uint32_t start = node->range_start[0], end = node->range_end[0];
    return start < end ? number >= start && number <= end : number == start;
  }
  const std::uint32_t n = node->range_count < kMaxChunkRanges ? node->range_count : kMaxChunkRanges;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t start = node->range_start[i], end = node->range_end[i];
    if (number == start || (start < end && number >= start && number <= end)) return true;
  }
  return false;
}

// Step past a node: it becomes the parent and its successor the node searched for.
void StepPast(AlterContext* c, chunkdef_info* node, bool reset_next) {
  node->advance_at = 0;
  node->open = 0;
  node->inside = 0;
  // The depths at the moment of entry. AtElementLevel compares later records with the first three
  // to tell the element's own records from nested ones, and the start test reads slot 2 of the
  // node before to find the table level it must start at.
  node->nesting[0] = static_cast<std::uint32_t>(c->hotspot_depth);
  node->nesting[1] = static_cast<std::uint32_t>(c->layer_depth);
  node->nesting[2] = static_cast<std::uint32_t>(c->walk_table_depth);
  node->nesting[3] = c->region_flag;
  node->nesting[4] = static_cast<std::uint32_t>(c->begin_depth);
  // Lets the ascent in MatchRecordInWalk see that this very record entered the node, so that a
  // paragraph record which starts an element does not end it as well.
  node->entered_at = c->record_counter;
  c->parent_node = node;
  c->current_node = node->walk_next;
  // A successor counts its occurrences afresh within the new parent element unless the caller asks
  // for the count to run on.
  if (c->current_node && reset_next) c->current_node->occurrence = 0;
}

bool SingleTargetChunk(const AlterContext* c) { return c->single_target != 0; }

// The text record whose text the match texts are compared with (null: none).
const cdrecord_info* MatchTextRecord(const chunkdef_info* node, const cdrecord_info* r, bool descriptor_only) {
  const std::uint16_t type = node->target_type;
  if (IsText(r->signature) && (type == 9 || type == 10 || type == 35 || descriptor_only)) return r;
  // For a begin record around text, the first text record before the next end record is compared.
  // If there is none the match fails rather than running on into later text.
  if (r->signature == SIG_CD_BEGIN && IsText(Wrapped(r))) {
    for (const cdrecord_info* n = r->next; n && n->signature != SIG_CD_END; n = n->next) {
      if (IsText(n->signature)) return n;
    }
    return nullptr;
  }
  if (r->signature == kSigTextMarker) return r->next && IsText(r->next->signature) ? r->next : nullptr;
  if (IsText(r->signature) && IsTextLikeType(type)) return r;
  // For the remaining cases the first text with content counts, however far ahead it is.
  // Paragraph-like types stop at the next paragraph record, so a paragraph is not matched by its
  // successor's text; `r` itself is exempt because it may be the paragraph record that starts the
  // element.
  for (const cdrecord_info* n = r; n; n = n->next) {
    if (IsParagraphLikeType(type) && n != r && n->signature == kSigParagraph) return nullptr;
    if (IsText(n->signature) && n->record_length > 8) return n;
  }
  return nullptr;
}

// Compares an id or a name exactly, with case, unlike the text kinds, which ignore it. The first
// identifier found decides: a mismatch there returns false without a look at later ones. An end
// record or a table end after `r` stops the search, so that it does not reach identifiers outside
// the element.
bool MatchIdentifier(const chunkdef_info* node, const cdrecord_info* r) {
  const std::string_view want = node->match_text ? node->match_text : "";
  for (const cdrecord_info* n = r; n; n = n->next) {
    const std::uint16_t s = n->signature;
    if (n != r && (s == SIG_CD_END || IsTableEnd(s))) return false;
    if (node->target_type == kTargetTable && s == kSigPreTable && node->match_kind == kMatchName) {
      // The length of a table's own name is the word at 38 and the name begins at 44. With length
      // 0 the search goes on to an identifier record instead of failing.
      const std::uint16_t len = Word(n, 38);
      if (len > 0) {
        if (44u + len > n->record_length) return false;
        return std::string_view(reinterpret_cast<const char*>(n->data + 44), len) == want;
      }
    }
    if (s == kSigIdName || s == kSigIdName2) {
      // For an id, the length is the word at 4 and the text begins at 26. For a name, the five
      // lengths at 4 to 12 are skipped first: with 5, 0, 2, 0 and 0 the name begins at 26 + 7 =
      // 33, and its own length is the word at 14.
      std::uint32_t offset = 26;
      std::uint16_t len = Word(n, 4);
      if (node->match_kind == kMatchName) {
        for (std::uint32_t k = 4; k < 14; k += 2) offset += Word(n, k);
        len = Word(n, 14);
      }
      if (offset + len > n->record_length) return false;
      return std::string_view(reinterpret_cast<const char*>(n->data + offset), len) == want;
    }
  }
  return false;
}

// Compares the text of an element with the node's own criterion or, when the node has none, with
// the start text of its type. The node's criterion replaces the start text; the two are not
// combined. Font kinds count as a criterion without a match text, which relies on the font kinds
// being numbered from kMatchFont up. With nothing to compare the answer is true.
bool MatchTexts(chunkdef_info* node, const TargetTypeDescriptor* d, const cdrecord_info* r, AlterContext* c) {
  const bool node_text = node->match_kind != kMatchNone && (node->match_text || node->match_kind >= kMatchFont);
  if (!d->start_text && !node_text) return true;
  // The text was compared when the element was first recognised; its later records need not repeat
  // the match.
  if (node->scope == kScopeInside && node->inside) return true;
  if (node_text && (node->match_kind == kMatchId || node->match_kind == kMatchName)) return MatchIdentifier(node, r);
  const cdrecord_info* text_record = MatchTextRecord(node, r, !node_text);
  if (!text_record) return false;
  const std::string_view text = RecordText(text_record);
  if (!node_text) return StartsNoCase(text, d->start_text);
  const std::string_view want = node->match_text ? node->match_text : "";
  switch (node->match_kind) {
    case kMatchExact: return EqualNoCase(text, want);
    case kMatchStarts: return StartsNoCase(text, want);
    case kMatchEnds: return EndsNoCase(text, want);
    case kMatchSubstring: return ContainsNoCase(text, want);
    case kMatchFont:
    case kMatchNotFont: {
      // The criteria are kept as raw bytes in the node, so they are copied into properly typed
      // objects. A text record too short to hold a font id is compared as if it had an all-zero
      // one.
      fontspec_info spec{};
      fontmask_info mask{};
      std::memcpy(&spec, node->font_criteria, sizeof spec);
      std::memcpy(&mask, node->font_colour_criteria, sizeof mask);
      const FONTID font = text_record->record_length >= 8 ? LoadFontId(text_record->data + 4) : FONTID{};
      const bool match = MatchFontSpec(font, spec, mask);
      return node->match_kind == kMatchFont ? match : !match;
    }
    default: return true;
  }
  (void)c;
}

// The signature the member test looks at: a begin or end record's wrapped one, a record inside an open
// begin whose wrapped signature is not a start of the type that wrapped signature, else the record's.
std::uint16_t MemberSignature(const TargetTypeDescriptor* d, const cdrecord_info* r, const AlterContext* c) {
  if (r->signature == SIG_CD_BEGIN || r->signature == SIG_CD_END) return Wrapped(r);
  const std::uint16_t begun = InnermostBegun(c);
  if (begun && !IsShortInList(d->start, 4, begun)) return begun;
  return r->signature;
}

bool IsMember(const TargetTypeDescriptor* d, const cdrecord_info* r, const AlterContext* c) {
  return IsShortInList(d->members, 8, MemberSignature(d, r, c));
}

}  // namespace

// MatchTexts copies a whole structure out of each of these arrays, so a structure that grew past
// its array would be read beyond the end.
static_assert(sizeof(fontspec_info) <= sizeof(chunkdef_info::font_criteria));
static_assert(sizeof(fontmask_info) <= sizeof(chunkdef_info::font_colour_criteria));

namespace {

// The start and end tests live in this file's own namespace so that the matcher calls them directly
// (and the compiler may inline them) rather than through the library's exported symbols.

// What the start test has to look at beyond the steps every type takes, by type: one table load in
// place of the type comparisons of each step.
enum : std::uint32_t {
  kRuleParagraphLike = 1u << 0,  // step 3's shared rules and the first-record start
  kRuleParticular = 1u << 1,     // steps 2 to 7 of particular types (see ParticularStartTests)
  kRuleTextLike = 1u << 2,       // text markers (steps 5 and 17)
  kRuleRowColumn = 1u << 3,      // step 12
  kRuleHotspotWord = 1u << 4,    // step 13 reads the word at offset 4
  kRuleFirstRun = 1u << 5,       // step 17 keeps the first run's font (type 10)
  kRuleAnyRecord = 1u << 6,      // type 12: every record may start one
};
constexpr std::array<std::uint32_t, kMaxTargetType + 1> BuildStartRules() {
  std::array<std::uint32_t, kMaxTargetType + 1> rules{};
  for (std::uint16_t t = 1; t <= kMaxTargetType; ++t) {
    std::uint32_t& r = rules[t];
    if (IsParagraphLikeType(t)) r |= kRuleParagraphLike;
    // This condition must name every type that has a branch in ParticularStartTests. A branch
    // added there for a type left out here would not run, since StartsTarget calls that function
    // by this bit alone.
    if (t == 46 || t == 36 || (t >= 40 && t <= 45) || t == 38 || IsTextLikeType(t) || t == 35 || t == kTargetTable)
      r |= kRuleParticular;
    if (IsTextLikeType(t)) r |= kRuleTextLike;
    if (t == kTargetRow || t == kTargetColumn) r |= kRuleRowColumn;
    if (IsHotspotWordType(t)) r |= kRuleHotspotWord;
    if (t == 10) r |= kRuleFirstRun;
    if (t == 12) r |= kRuleAnyRecord;
  }
  return rules;
}
constexpr std::array<std::uint32_t, kMaxTargetType + 1> kStartRules = BuildStartRules();

// Steps 2 to 7 of the start test for the types that have rules of their own; all of them only test, so
// they may run apart from the steps every type takes. False: the record starts no element.
[[gnu::noinline]] bool ParticularStartTests(const chunkdef_info* node, const cdrecord_info* r, std::uint16_t sig,
                                            std::uint16_t prev, const AlterContext* c) {
  const std::uint16_t type = node->target_type;
  // 2.
  if (type == 46) {
    // The field may stand bare or inside a begin that wraps it. A bare field within an open field
    // begin is refused, so that the begin and the field do not count as two occurrences.
    const cdrecord_info* field = nullptr;
    if (sig == kSigField && InnermostBegun(c) != kSigField) {
      field = r;
    } else if (sig == SIG_CD_BEGIN && Wrapped(r) == kSigField) {
      for (const cdrecord_info* n = r->next; n && n->signature != SIG_CD_END; n = n->next) {
        if (n->signature == kSigField) {
          field = n;
          break;
        }
      }
    }
    if (!field) return false;
    const std::uint16_t data_type = Word(field, 6);
    if (data_type != 1 && data_type != 25) return false;
  }
  // 3. (the rules of particular paragraph-like types)
  if (type == 36 || type == 41 || type == 42) {
    // Type 41 needs bit 0x400, type 42 needs 0x1000, and type 36 takes either one, because any bit
    // of 0x1400 is enough. Flags of 0x1000 therefore start types 42 and 36 but not 41. A paragraph
    // without a definition has flags 0 and starts none of them.
    const std::uint16_t flags = Word(ParagraphDefinition(r), 62);
    const std::uint16_t want = type == 41 ? 0x400 : type == 42 ? 0x1000 : 0x1400;
    if (!(flags & want)) return false;
  }
  if (type == 40) {
    // Requires at least one text with content between the paragraph's reference and the next one,
    // so an empty paragraph is no occurrence.
    const cdrecord_info* ref = OwnReference(r);
    bool found = false;
    for (const cdrecord_info* n = ref ? ref->next : nullptr; n && n->signature != kSigPabRef; n = n->next) {
      if (IsText(n->signature) && n->record_length > 8) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  if (type == 43 && !AnyInParagraph(r, [](const cdrecord_info* n) {
        if (n->signature == SIG_CD_BEGIN && Wrapped(n) == kSigV4Hotspot) return true;
        if (n->signature != kSigV4Hotspot && n->signature != kSigHotspot) return false;
        const std::uint16_t w = Word(n, 4);
        return w == 7 || w == 12 || w == 13;
      }))
    return false;
  if (type == 44 && !AnyInParagraph(r, [](const cdrecord_info* n) {
        return n->signature == kSigPreTable || n->signature == 163 ||
               (n->signature == SIG_CD_BEGIN && Wrapped(n) == kSigPreTable);
      }))
    return false;
  if (type == 45 && !AnyInParagraph(r, [](const cdrecord_info* n) {
        const std::uint16_t dt = Word(n, 6);
        return n->signature == kSigField && (dt == 1 || dt == 25);
      }))
    return false;
  // 4.
  if (type == 38) {
    if (sig != kSigParagraph) return false;
    if (!(Word(ParagraphDefinition(r), 62) & 0x0001)) return false;
  }
  // 5.
  if (IsTextLikeType(type) && (prev == kSigTextMarker || prev == kSigTextMarker2) &&
      (IsText(sig) || (sig == SIG_CD_BEGIN && IsText(Wrapped(r)))))
    return false;
  // 6.
  if (type == 35) {
    // The first text before a cell, a hotspot end or a paragraph reference decides. If that text
    // is empty the start fails, even when a longer one follows it.
    const cdrecord_info* text = nullptr;
    for (const cdrecord_info* n = r; n; n = n->next) {
      const std::uint16_t s = n->signature;
      if (IsCell(s) || s == kSigHotspotEnd || s == kSigV4HotspotEnd || s == kSigPabRef) break;
      if (IsText(s)) {
        text = n;
        break;
      }
    }
    if (!text || text->record_length <= 8) return false;
  }
  // 7.
  if (type == kTargetTable && IsTableBegin(sig) && c->table_header) return false;
  // Tables nested inside the element of the node before (or, for the first node, inside a top-level
  // table) are not occurrences of this node: a table starts one level below.
  if (type == kTargetTable && (sig == kSigPreTable || IsTableBegin(sig) ||
                               (sig == SIG_CD_BEGIN && (Wrapped(r) == kSigPreTable || IsTableBegin(Wrapped(r)))))) {
    // walk_table_depth must already count the table being started. If the node before was entered
    // at depth 1, a table at depth 2 passes and one at depth 3, nested inside it, does not.
    // Without a node before, the table has to be at depth 1.
    const std::int32_t base = node->walk_previous ? static_cast<std::int32_t>(node->walk_previous->nesting[2]) : 0;
    if (c->walk_table_depth != base + 1) return false;
  }
  return true;
}

// Tells whether `r` starts an occurrence of the node's type that lies in its ranges. Steps 1 to 14
// reject without counting; steps 15 to 17 change the node's count, last number, first font and
// inside mark. The test is therefore not a plain query: asked twice about the same record, it may
// count that record twice. `single_out` becomes nonzero when the record is the whole element.
bool StartsTarget(chunkdef_info* node, const cdrecord_info* r, std::uint16_t sig, std::uint16_t prev,
                  std::uint32_t* single_out, AlterContext* c) {
  if (single_out) *single_out = 0;
  const std::uint16_t type = node->target_type;
  const TargetTypeDescriptor* d = TargetDescriptor(type);
  if (!d || !r) return false;
  // On the first record of the walk a paragraph-like type may start whatever the signature is,
  // because the chunk can begin in the middle of a paragraph.
  const bool first_record = c->record_counter == 1;
  if (matchquiet::CannotStart(node, sig, c)) return false;
  const bool inside_member_test = matchquiet::InsideMemberTest(node);
  const std::uint32_t rules = kStartRules[type];
  // 1.
  if (sig == kSigHotspot && prev == kSigV4Hotspot) return false;
  // 3.
  if (rules & kRuleParagraphLike) {
    // A reference right after its definition, paragraph or hide record belongs to a paragraph that
    // is already under way. Accepting it would number one paragraph twice.
    if (sig == kSigPabRef && (prev == kSigPabDef || prev == kSigParagraph || prev == kSigPabHide)) return false;
    // A definition does not start a paragraph right after a paragraph record, as the last record
    // of the chain, or when a style name follows it.
    if (sig == kSigPabDef && (prev == kSigParagraph || !r->next || r->next->signature == kSigStyleName)) return false;
    if (c->region_flag && sig != kSigRegion) return false;
  }
  // 2. to 7. of particular types.
  if ((rules & kRuleParticular) && !ParticularStartTests(node, r, sig, prev, c)) return false;
  // 8.
  const cdrecord_info* examined = r;
  std::uint16_t esig = sig;
  if (sig == SIG_CD_BEGIN) {
    // The tests below look at the wrapped record rather than at the begin: the first record with
    // the wrapped signature before another begin or end, else the one right after the begin. A
    // node with scope Inside skips the check against the type's wrapped list.
    const std::uint16_t wrapped = Wrapped(r);
    if (node->scope != kScopeInside && !IsShortInList(d->wrapped, 4, wrapped)) return false;
    const cdrecord_info* pick = r->next;
    for (const cdrecord_info* n = r->next; n && n->signature != SIG_CD_BEGIN && n->signature != SIG_CD_END;
         n = n->next) {
      if (n->signature == wrapped) {
        pick = n;
        break;
      }
    }
    if (pick) {
      examined = pick;
      esig = pick->signature;
    }
  }
  // 9.
  if (inside_member_test) {
    // The answer is turned round here: a record that is not a member of the type gives true, and
    // that is where the walk moves on. Steps 10 to 17 are skipped, so nothing is counted and
    // `single_out` stays 0.
    return !IsMember(d, r, c);
  }
  // 10.
  if (sig != SIG_CD_BEGIN && c->begin_depth > 0) {
    // Inside an open begin that wraps a start of this type, the begin has already stood for the
    // element; its inner records must not start it again.
    const std::uint16_t begun = InnermostBegun(c);
    if (begun && IsShortInList(d->start, 4, begun)) return false;
  }
  // 11.
  if (!(rules & kRuleAnyRecord) && !IsShortInList(d->start, 4, esig) &&
      !((rules & kRuleParagraphLike) && first_record))
    return false;
  // 12.
  if ((rules & kRuleRowColumn) && IsCell(esig)) {
    // A cell has to be at the table depth at which the node before was entered. If that was depth
    // 1, the cells of a table nested at depth 2 are neither rows nor columns of this chain.
    const chunkdef_info* before = node->walk_previous;
    if (before && static_cast<std::int32_t>(before->nesting[2]) != c->walk_table_depth) return false;
  }
  // The signature table has its first entry for type 1, hence the minus one, while kStartRules is
  // indexed by the type itself. A plain type skips the flag masks and the record ordinal, and it
  // skips the text match too when the node has no match kind.
  const bool plain = TargetSignatureTable[type - 1].plain_start;
  // 13.
  if (rules & kRuleHotspotWord) {
    if (!IsShortInList(d->words, d->word_count, Word(examined, 4))) return false;
  } else if (!plain && d->word_count && !IsShortInList(d->words, d->word_count, Word(examined, d->word_offset))) {
    return false;
  }
  if (!plain && d->reject_count) {
    // The two mask lists work differently: one bit from any reject mask refuses the record,
    // whereas a bit from any one of the require masks is enough to accept it.
    const std::uint32_t flags = Long(examined, d->reject_offset);
    for (int i = 0; i < d->reject_count; ++i) {
      if (flags & d->reject[i]) return false;
    }
  }
  if (!plain && d->require_count) {
    const std::uint32_t flags = Long(examined, d->require_offset);
    bool any = false;
    for (int i = 0; i < d->require_count; ++i) any = any || (flags & d->require[i]) != 0;
    if (!any) return false;
  }
  // 14. (a node without a match kind and a type without a start text have nothing to compare)
  if ((!plain || node->match_kind != kMatchNone) && !MatchTexts(node, d, examined, c)) return false;
  // 15.
  std::uint32_t number = 0;
  if (!plain && d->ordinal_offset) {
    // Types with an ordinal byte take their number from the record, which counts from 0: a byte of
    // 2 is number 3, and the node's occurrence stays as it is.
    number = static_cast<std::uint32_t>(Byte(examined, d->ordinal_offset)) + 1;
  } else {
    // The count goes up before the ranges are tested, so occurrences outside them count as well.
    // For range 3 to 3 the first two fail but move the count to 2, and the next one is number 3
    // and passes.
    number = ++node->occurrence;
  }
  // 16.
  if (!InRanges(node, number)) return false;
  node->last_number = number;
  // 17.
  std::uint32_t single = d->single_record;
  // With a begin record or a text marker the element spans more than this record, so it must not
  // be handled as a single-record target.
  if (sig == SIG_CD_BEGIN || ((rules & kRuleTextLike) && sig == kSigTextMarker)) single = 0;
  if (single_out) *single_out = single;
  // EndsTarget compares the font of each later text record with these four bytes to find where the
  // run ends.
  if ((rules & kRuleFirstRun) && IsText(sig) && r->record_length >= 8) std::memcpy(node->first_run_font, r->data + 4, 4);
  // A member that passes all the steps marks the node as inside but still answers false: the
  // occurrence is counted, yet the walk does not step past the node at this record.
  if (node->scope == kScopeInside && IsMember(d, r, c)) {
    node->inside = 1;
    return false;
  }
  return true;
}

// How the end test treats a type after its shared steps, by type.
enum class EndKind : std::uint8_t { kList, kRun, kRowColumn, kGraphic, kParagraph, kNever };
constexpr std::array<EndKind, kMaxTargetType + 1> BuildEndKinds() {
  std::array<EndKind, kMaxTargetType + 1> kinds{};
  for (std::uint16_t t = 0; t <= kMaxTargetType; ++t) {
    // The first line that fits a type wins, and the types no line names fall to kList, which ends
    // an element by the descriptor's end list.
    kinds[t] = t == 10 || t == 11                               ? EndKind::kRun
               : t == kTargetRow || t == kTargetColumn          ? EndKind::kRowColumn
               : t == kTargetGraphic                            ? EndKind::kGraphic
               : IsParagraphLikeType(t)                         ? EndKind::kParagraph
               : t == 12                                        ? EndKind::kNever
                                                                : EndKind::kList;
  }
  return kinds;
}
constexpr std::array<EndKind, kMaxTargetType + 1> kEndKinds = BuildEndKinds();

// Tells whether `r` ends the node's element. `exclusive` means that the element ended before `r`,
// so the record belongs to what follows; `counted` says whether the occurrence lies in the ranges.
// Both have meaning only when the result is true. `started` tells that the node was entered at
// this same record. Unlike the start test, this one leaves the node unchanged.
bool EndsTarget(chunkdef_info* node, const cdrecord_info* r, std::uint16_t sig, std::uint16_t prev,
                std::uint32_t* counted, std::uint32_t* exclusive, std::uint32_t started, AlterContext* c) {
  const std::uint16_t type = node->target_type;
  const TargetTypeDescriptor* d = TargetDescriptor(type);
  *counted = 0;
  *exclusive = 0;
  if (!d || !r) return false;
  // Whether the occurrence lies in the ranges, worked out only for a record that ends it.
  const auto in_ranges = [&]() -> std::uint32_t {
    // Types numbered by an ordinal byte do not advance the node's occurrence, so there is no count
    // here to hold against the ranges.
    return d->ordinal_offset ? 0 : (InRanges(node, node->occurrence) ? 1 : 0);
  };
  // 1.
  if (sig == kSigHotspot && prev == kSigV4Hotspot) return false;
  // 2.
  if (type == 9 || type == 10 || type == 35) {
    // A marker and the text after it form one piece, so that text does not end the element. A
    // marker that follows text does end it, and the marker itself lies outside.
    if (IsText(sig) && prev == kSigTextMarker) return false;
    if (sig == kSigTextMarker && IsText(prev)) {
      *exclusive = 1;
      return true;
    }
  }
  // 3.
  if (d->end_text) {
    // For a type with an end text, the element closes at the text that finishes with one of its
    // two endings. Every other record leaves it open, and the end list is not looked at.
    const cdrecord_info* text = nullptr;
    if (IsText(sig)) text = r;
    else if (sig == SIG_CD_BEGIN && IsText(Wrapped(r))) text = MatchTextRecord(node, r, true);
    else if (sig == kSigTextMarker) text = r->next && IsText(r->next->signature) ? r->next : nullptr;
    if (!text) return false;
    const std::string_view t = RecordText(text);
    if (!EndsNoCase(t, d->end_text) && !(d->end_text2 && EndsNoCase(t, d->end_text2))) return false;
    if (sig == SIG_CD_BEGIN) c->end_text_flag = 1;
    *counted = in_ranges();
    *exclusive = d->exclusive_end;
    return true;
  }
  // 4.
  if (sig == SIG_CD_END) {
    const std::uint16_t wrapped = Wrapped(r);
    if (type == 13) {
      if (wrapped != kSigOleBegin) return false;
    } else if (type == kTargetGraphic) {
      if (wrapped == kSigGraphic) {
        // An image map that begins right after the graphic's end record still belongs to the
        // graphic, so the element stays open until a later record.
        const cdrecord_info* n = r->next;
        if (n && n->signature == SIG_CD_BEGIN && Wrapped(n) == kSigImageMap) return false;
        *counted = in_ranges();
        return true;
      }
      if (wrapped == kSigImageMap || wrapped == 65525) return false;
      *counted = in_ranges();
      *exclusive = 1;
      return true;
    } else if (!IsShortInList(d->end, 7, wrapped)) {
      return false;
    }
    *counted = in_ranges();
    *exclusive = d->exclusive_end;
    return true;
  }
  if (c->begin_depth > 0) {
    const std::uint16_t begun = InnermostBegun(c);
    // Records inside an open begin of the element do not close it; its end record does that. The
    // exception is a node with scope Inside, where a signature on the end list counts even here.
    if (begun && IsShortInList(d->start, 4, begun) && sig != SIG_CD_BEGIN) {
      if (!(node->scope == kScopeInside && IsShortInList(d->end, 7, sig))) return false;
    }
  }
  switch (kEndKinds[type]) {
    case EndKind::kRun:  // 5.
      if (!IsText(sig)) {
        *counted = in_ranges();
        *exclusive = 1;
        return true;
      }
      // For type 10 a run is text in one font, so a text record with a different font id ends it
      // and lies outside it. Type 11 runs on through every text record.
      if (type == 10 && r->record_length >= 8 && std::memcmp(node->first_run_font, r->data + 4, 4) != 0) {
        *counted = in_ranges();
        *exclusive = 1;
        return true;
      }
      return false;
    case EndKind::kRowColumn:  // 6.
      *exclusive = 1;
      if (IsTableEnd(sig)) return true;
      // A cell counts only at the table depth the node was entered at, which passes over nested
      // tables. There, each cell ends a column, but a row ends just at a cell whose byte at 3 is
      // 0; cells with 1 or 2 there stay in the row.
      if (IsCell(sig) && static_cast<std::int32_t>(node->nesting[2]) == c->walk_table_depth) {
        return type == kTargetColumn || Byte(r, 3) == 0;
      }
      return false;
    case EndKind::kGraphic: {  // 7.
      static constexpr std::uint16_t kGraphicMembers[] = {125,   124,   82,    65482, 65398, 65402, 65524, 65525,
                                                          65529, 65476, 65526, 65528, 65522, 65397};
      // A kSigGraphic record falls in the image interval 149 to 160 but can also open the next
      // graphic. It stays part of the element when it is the record that started it, and otherwise
      // ends the previous one.
      const bool image = sig >= 149 && sig <= 160;
      if ((image && !(sig == kSigGraphic && !started)) || IsShortInList(kGraphicMembers, 14, sig) ||
          (sig == SIG_CD_BEGIN && (Wrapped(r) == 65524 || Wrapped(r) == 65525)))
        return false;
      *counted = in_ranges();
      *exclusive = 1;
      return true;
    }
    case EndKind::kParagraph: {  // 8.
      if (sig == kSigRegion) {
        // A region record ends the paragraph when bit 2 of its word at 4 is set, and it is itself
        // the last record of the element. This is tested before `started`, so a region record may
        // end an element it has just entered.
        if (!(Word(r, 4) & 2)) return false;
        *counted = in_ranges();
        return true;
      }
      if (started) return false;
      // The reference rule matches the one in the start test: a reference right after a paragraph
      // or definition record belongs to that paragraph and must not end it.
      const bool ends = sig == kSigParagraph || (sig == kSigPabRef && prev != kSigParagraph && prev != kSigPabDef) ||
                        IsCell(sig) || IsTableEnd(sig) || sig == kSigPreTable || IsTableBegin(sig);
      if (!ends) return false;
      *counted = in_ranges();
      *exclusive = 1;
      return true;
    }
    case EndKind::kNever:  // 9.
      return false;
    case EndKind::kList:
      break;
  }
  // 9.
  if (!IsShortInList(d->end, 7, sig)) return false;
  // 10.
  *counted = in_ranges();
  *exclusive = d->exclusive_end;
  return true;
}

}  // namespace

// Updates the node exactly as the matcher does, its occurrence count included, so call it once for
// each record and node.
bool TestTargetStart(chunkdef_info* node, const cdrecord_info* r, std::uint16_t sig, std::uint16_t prev,
                     std::uint32_t* single_out, AlterContext* c) {
  return StartsTarget(node, r, sig, prev, single_out, c);
}

bool TestTargetEnd(chunkdef_info* node, const cdrecord_info* r, std::uint16_t sig, std::uint16_t prev,
                   std::uint32_t* counted, std::uint32_t* exclusive, std::uint32_t started, AlterContext* c) {
  return EndsTarget(node, r, sig, prev, counted, exclusive, started, c);
}

namespace {

// The insertion steps around a target. They write into the output of a modifying walk (or tell the
// observer of an observed walk); a lean locate has neither, so it skips the calls.
inline plat::STATUS BeforeTarget(AlterContext* c) { return c->locate_only ? plat::NOERROR : InsertBeforeTarget(c); }
inline plat::STATUS AfterTarget(AlterContext* c) { return c->locate_only ? plat::NOERROR : InsertAfterTarget(c); }

// The steps of a whole single-record target.
plat::STATUS SingleRecordTarget(const cdrecord_info* r, std::uint16_t sig, std::uint32_t length, AlterContext* c) {
  // in_target is set while the insertions and the action run and is cleared afterwards. A failing
  // step skips the ones after it, but the record still counts as handled and the flags are still
  // reset, so the context stays consistent on an error.
  c->in_target = 1;
  plat::STATUS status = BeforeTarget(c);
  if (status == plat::NOERROR && !c->no_action) status = ActOnTargetRecord(r->data, sig, length, c);
  if (status == plat::NOERROR) status = AfterTarget(c);
  c->record_handled = 1;
  c->in_target = 0;
  if (SingleTargetChunk(c)) c->matching_off = 1;
  return status;
}

// kReturned tells the matcher to return the status at once, without steps 4 to 9; kStopped lets it
// go on with them.
enum class Descent { kStopped, kReturned };

// Whether step 3 has a node to look at: without a current node, or with an open one, it stops at once.
inline bool CanDescend(const AlterContext* c) { return c->current_node && !c->current_node->open; }

// Step 3: descend from the current node while the record lets the walk pass nodes. `stepped` tells
// whether a node was stepped past; a single-record target returns its status through `status`.
Descent Descend(const cdrecord_info* r, std::uint16_t sig, std::uint32_t length, AlterContext* c, bool* stepped,
                plat::STATUS* status) {
  // Each `continue` follows a step past, so the next node is tested against the same record and
  // one record can pass several nodes. The loop ends when a node does not let the record through
  // or the chain is used up.
  while (chunkdef_info* node = c->current_node) {
    if (node->open) break;
    switch (node->scope) {
      case kScopeContains:
      case kScopeInside: {
        std::uint32_t single = 0;
        if (StartsTarget(node, r, sig, c->previous_signature, &single, c)) {
          // The whole target lies in this record. The node is not stepped past, so it stays
          // current and the next record can start another occurrence.
          if (single && !node->walk_next && !c->in_target) {
            *status = SingleRecordTarget(r, sig, length, c);
            return Descent::kReturned;
          }
          // Below a node that selects every occurrence the next node keeps counting across all of them.
          StepPast(c, node, node->range_count != 0 && node->range_start[0] != 0);
          *stepped = true;
          continue;
        }
        const chunkdef_info* parent = c->parent_node;
        // When a row or column node lies below another one and the cell does not start it, the
        // walk goes back to the node before, which is tested again with later records.
        if (IsCell(sig) && (node->target_type == kTargetRow || node->target_type == kTargetColumn) && parent &&
            (parent->target_type == kTargetRow || parent->target_type == kTargetColumn) && node->walk_previous) {
          c->current_node = node->walk_previous;
          c->parent_node = c->current_node->walk_previous;
        }
        return Descent::kStopped;
      }
      case kScopeOutside: {
        std::uint32_t single = 0;
        const bool starts = StartsTarget(node, r, sig, c->previous_signature, &single, c);
        if (!starts || !single) {
          StepPast(c, node, true);
          *stepped = true;
          continue;
        }
        // The element is this one record, and the part outside it begins with the next. At record
        // 7 advance_at becomes 8, and step 1 of the matcher passes the node when the counter
        // reaches 8.
        node->advance_at = c->record_counter + 1;
        return Descent::kStopped;
      }
      case kScopeBefore:
        if (IsParagraphLikeType(node->target_type) || node->target_type == 12) {
          // Nothing comes before the first paragraph, so the node is not passed and the record is
          // left alone.
          if (node->range_count == 1 && node->range_start[0] == 1) {
            *status = plat::NOERROR;
            return Descent::kReturned;
          }
        }
        [[fallthrough]];
      case kScopeEverything:
      case kScopeEndsWith:
        StepPast(c, node, true);
        *stepped = true;
        // A row or column node right after an Everything or Ends With node is passed without a
        // start test, so the walk does not wait for a cell to begin it.
        if (c->current_node &&
            (c->current_node->target_type == kTargetRow || c->current_node->target_type == kTargetColumn) &&
            node->scope != kScopeBefore) {
          StepPast(c, c->current_node, true);
        }
        continue;
      case kScopeAfter: {
        std::uint32_t single = 0;
        if (StartsTarget(node, r, sig, c->previous_signature, &single, c) && single) {
          node->advance_at = c->record_counter + 1;
          return Descent::kStopped;
        }
        std::uint32_t counted = 0, exclusive = 0;
        // An end is looked for only after an occurrence has been counted, so that an end record
        // ahead of the first element does not open the target. An exclusive end passes the node at
        // this record, any other end at the next one.
        if (node->occurrence && EndsTarget(node, r, sig, c->previous_signature, &counted, &exclusive, 0, c)) {
          if (exclusive) {
            StepPast(c, node, true);
            *stepped = true;
            continue;
          }
          node->advance_at = c->record_counter + 1;
        }
        return Descent::kStopped;
      }
      case kScopeStartsWith: {
        std::uint32_t single = 0;
        if (StartsTarget(node, r, sig, c->previous_signature, &single, c)) {
          StepPast(c, node, true);
          *stepped = true;
          continue;
        }
        return Descent::kStopped;
      }
      default:
        StepPast(c, node, true);
        *stepped = true;
        continue;
    }
  }
  return Descent::kStopped;
}

// The records that open or close a hotspot for the level test, by SignatureBit.
enum : std::uint8_t { kLevelHotspotBegin = 1, kLevelHotspotEnd = 2 };
constexpr std::array<std::uint8_t, 513> BuildLevelClasses() {
  std::array<std::uint8_t, 513> classes{};
  for (std::uint16_t sig : {std::uint16_t{65396}, std::uint16_t{65406}, kSigHotspot, kSigV4Hotspot})
    classes[SignatureBit(sig)] |= kLevelHotspotBegin;
  for (std::uint16_t sig : {kSigHotspotEnd, kSigV4HotspotEnd, std::uint16_t{127}})
    classes[SignatureBit(sig)] |= kLevelHotspotEnd;
  return classes;
}
constexpr std::array<std::uint8_t, 513> kLevelClasses = BuildLevelClasses();

// Step 6: whether the record lies at the nesting level of the parent's element.
bool AtElementLevel(const cdrecord_info* r, std::uint16_t sig, const chunkdef_info* parent, const AlterContext* c) {
  const auto saved = [&](int i) { return static_cast<std::int32_t>(parent->nesting[i]); };
  const std::uint16_t type = parent->target_type;
  const std::uint8_t kind = kLevelClasses[SignatureBit(sig)];
  const bool hotspot_begin = kind & kLevelHotspotBegin;
  // An end record around a V4 hotspot end cannot be found in the table, which knows signatures
  // alone; it takes a look at the wrapped word.
  const bool hotspot_end = (kind & kLevelHotspotEnd) || (sig == SIG_CD_END && Wrapped(r) == kSigV4HotspotEnd);
  if (hotspot_begin) {
    // The depths already include the record under test. An element entered at hotspot depth 1 sees
    // its own nested begin at 2; a begin at 3 lies deeper and is passed over.
    if (c->hotspot_depth != saved(0) + 1) return false;
  } else if (hotspot_end) {
    if (parent->scope != kScopeInside && c->hotspot_depth != saved(0) - 1) return false;
  } else if (type != kTargetGraphic && type != 43) {
    if (c->hotspot_depth != saved(0)) return false;
    if (sig == SIG_CD_BEGIN && Wrapped(r) == kSigLayer && c->layer_depth != saved(1) + 1) return false;
    if (sig == SIG_CD_END && Wrapped(r) == kSigLayer && c->layer_depth == saved(1)) return false;
    if (c->layer_depth > saved(1)) return false;
  }
  const bool table_end = IsTableEnd(sig) || (sig == SIG_CD_END && IsTableEnd(Wrapped(r)));
  // Table records follow the same rule. For an element entered at table depth 1, the end of a
  // nested table leaves the depth at 1 and is ignored, while the end of the surrounding table
  // leaves it at 0 and is at the element's level.
  if (IsTableBegin(sig)) return c->walk_table_depth == saved(2) + 1;
  if (table_end) return c->walk_table_depth == saved(2) - 1;
  // Paragraph-like types take other records at any table depth and leave it to the end test to
  // decide.
  if (IsParagraphLikeType(type)) return true;
  return c->walk_table_depth == saved(2);
}

// The ending record of a target gets no action of its own in these cases.
bool EndingRecordHasNoAction(const chunkdef_info* node, const cdrecord_info* r, std::uint16_t sig) {
  const std::uint16_t type = node->target_type;
  // A cell, or the text that ends a run of type 10, opens the next element, so acting on it as
  // part of the ended one would touch the wrong content.
  if (IsCell(sig)) return true;
  if (type == 10 && IsText(sig)) return true;
  if (type == kTargetGraphic && !(sig >= 149 && sig <= 160) && !(sig == SIG_CD_END && Wrapped(r) == kSigGraphic))
    return true;
  if (IsParagraphLikeType(type) &&
      (sig == kSigParagraph || IsTableBegin(sig) || IsTableEnd(sig) || sig == kSigPreTable))
    return true;
  return false;
}

void CloseTarget(AlterContext* c) {
  c->in_target = 0;
  if (SingleTargetChunk(c)) c->matching_off = 1;
}

}  // namespace

// A lean locate walking from paragraph to paragraph: past the chain, inside a target of a plain paragraph
// node that only Everything nodes come before, a paragraph record at the element's level both ends the
// target and starts the next occurrence. These are the steps the matcher takes for it (end test, closing,
// start test, step past) without its general frame; anything else, or any nesting the tests would look
// at, takes the general steps.
[[gnu::always_inline]] inline bool RestartsOnParagraph(const chunkdef_info* p, std::uint16_t sig,
                                                       const AlterContext* c) {
  // The conditions stand in for the checks of the general steps: the first-record rules, the entry
  // record, and the hotspot, layer, begin and region states. A rule added to the general start,
  // end or level tests for paragraph records has to be reflected here too, or the two paths will
  // disagree.
  return sig == kSigParagraph && c->locate_only && c->in_target && !c->current_node && p && !p->walk_next &&
         p->scope == kScopeContains && matchquiet::EverythingChain(p->walk_previous) && p->match_kind == kMatchNone && !c->single_target &&
         TargetDescriptor(p->target_type) && TargetSignatureTable[p->target_type - 1].restarts_on_paragraph &&
         c->record_counter != 1 && p->entered_at != c->record_counter && c->begin_depth == 0 && !c->region_flag &&
         c->hotspot_depth == static_cast<std::int32_t>(p->nesting[0]) &&
         c->layer_depth <= static_cast<std::int32_t>(p->nesting[1]);
}

plat::STATUS RestartParagraph(chunkdef_info* p, AlterContext* c) {
  // Counts before testing the ranges, as the start test does. With range 2 to 3, paragraph 3 keeps
  // the target open and takes new depths, while paragraph 4 closes it and makes the node current
  // again, the same state an ascent leaves behind.
  const std::uint32_t number = ++p->occurrence;
  if (!InRanges(p, number)) {  // the target ends; the next occurrence lies outside the ranges
    c->in_target = 0;
    c->current_node = p;
    c->parent_node = p->walk_previous;
    return plat::NOERROR;
  }
  p->last_number = number;
  StepPast(c, p, p->range_count != 0 && p->range_start[0] != 0);
  return plat::NOERROR;
}

// Moves the chain on by one record. current_node is the node still searched for and parent_node
// the last one passed; a target is open once no current node is left. The walk first descends as
// far as the record allows, then, if nothing was passed, climbs from the parent through every node
// the record ends, closes the target, and may descend again with the same record. The counters and
// depths in the context must already describe this record, and previous_signature the one before
// it.
[[gnu::flatten]] plat::STATUS MatchRecordInWalk(const cdrecord_info* r, std::uint16_t sig, std::uint32_t length,
                                                AlterContext* c) {
  if (!c || !r) return plat::NOERROR;
  if (RestartsOnParagraph(c->parent_node, sig, c)) return RestartParagraph(c->parent_node, c);
  bool stepped = false;
  // 1.
  if (chunkdef_info* node = c->current_node; node && node->advance_at && node->advance_at == c->record_counter) {
    // Carries out the step that Outside and After nodes put off until the next record. The match
    // is by equality, so it takes effect just at the record whose number was stored.
    StepPast(c, node, true);
    stepped = true;
  }
  // 2.
  if (c->record_counter == 1) {
    for (chunkdef_info* node = c->first_node; node; node = node->walk_next) {
      // When the chunk begins inside a paragraph, no paragraph record announces the first one, so
      // it is counted in advance. For "before paragraph 3" the next paragraph is then number 2 and
      // the one after it number 3.
      if (IsParagraphLikeType(node->target_type) &&
          (node->scope == kScopeBefore || node->scope == kScopeEndsWith) && node->range_count &&
          node->range_start[0] > 1 && sig != kSigParagraph)
        node->occurrence = 1;
    }
  }
  // 3.
  plat::STATUS status = plat::NOERROR;
  if (CanDescend(c) && Descend(r, sig, length, c, &stepped, &status) == Descent::kReturned) return status;
  // 4.
  if (!c->current_node && !c->in_target) {
    // The whole chain has been passed, so the target begins in front of this record. The record
    // gets its insertion but no action here.
    c->in_target = 1;
    return BeforeTarget(c);
  }
  // 5.
  if (stepped) return plat::NOERROR;
  // 6.
  chunkdef_info* parent = c->parent_node;
  if (!parent) return plat::NOERROR;
  if ((parent->scope == kScopeContains || parent->scope == kScopeInside) && !AtElementLevel(r, sig, parent, c))
    return plat::NOERROR;
  // 7.
  const bool was_in_target = c->in_target != 0;
  bool ascended = false;
  bool exclusive_end = false;
  int levels_closed = 0;
  for (chunkdef_info* node = c->parent_node; node;) {
    chunkdef_info* previous = node->walk_previous;
    if (node->scope == kScopeContains || node->scope == kScopeInside) {
      std::uint32_t counted = 0, exclusive = 0;
      const std::uint32_t started = node->entered_at == c->record_counter ? 1 : 0;
      const TargetTypeDescriptor* d = TargetDescriptor(node->target_type);
      if (!d || matchquiet::CannotEnd(node, sig, c->previous_signature)) break;
      if (!EndsTarget(node, r, sig, c->previous_signature, &counted, &exclusive, started, c)) break;
      // The ended node becomes the one searched for again, so its next occurrence can be found.
      // The loop then tries the node outside it, since one record may end several levels.
      c->current_node = node;
      c->parent_node = previous;
      ascended = true;
      ++levels_closed;
      // A cell that ends a column may also begin a new row, so the walk climbs past the row node
      // too and searches from there.
      if (IsCell(sig) && node->target_type == kTargetColumn && previous && previous->target_type == kTargetRow) {
        c->current_node = previous;
        c->parent_node = previous->walk_previous;
        previous = previous->walk_previous;
      }
      // The element ended before this record, so the closing insertion has to be made now, ahead
      // of it. Clearing in_target also keeps step 8 from closing the target a second time.
      if (exclusive && c->in_target) {
        exclusive_end = true;
        status = AfterTarget(c);
        CloseTarget(c);
        if (status != plat::NOERROR) return status;
      } else if (exclusive) {
        exclusive_end = true;
      }
      // When an element lies inside another of the same type, this record ends the inner one;
      // going on would close the outer one with it.
      if (previous && previous->scope == kScopeInside && previous->target_type == node->target_type &&
          node->scope == kScopeContains)
        break;
      // One table end closes one table, so an outer table node must not be tested against the same
      // record.
      if (node->target_type == kTargetTable && IsTableEnd(sig)) break;
      node = previous;
      continue;
    }
    if (node->scope == kScopeOutside || node->scope == kScopeBefore) {
      std::uint32_t single = 0;
      // Outside and Before regions finish where their element starts, hence a start test on the
      // way up.
      if (!StartsTarget(node, r, sig, c->previous_signature, &single, c)) break;
      c->current_node = node;
      c->parent_node = previous;
      ascended = true;
      ++levels_closed;
      if (node->scope == kScopeBefore) {
        // Descend stops at an open node, so the walk does not go down through this one again after
        // the element has been reached.
        node->open = 1;
        if (previous) previous->open = 1;
      }
      node = previous;
      continue;
    }
    if (node->scope == kScopeEndsWith) {
      std::uint32_t single = 0, counted = 0, exclusive = 0;
      // The target finishes with the element: at once for a single record, else at its end. The
      // start test comes first because it counts the occurrence and keeps the first run's font,
      // which the end test reads.
      const bool start = StartsTarget(node, r, sig, c->previous_signature, &single, c) && single;
      if (!start && !EndsTarget(node, r, sig, c->previous_signature, &counted, &exclusive, 0, c)) break;
      c->current_node = node;
      c->parent_node = previous;
      node->open = 1;
      if (previous) previous->open = 1;
      ascended = true;
      ++levels_closed;
      node = previous;
      continue;
    }
    node = previous;  // Everything, After, Starts With: passed
  }
  // 8.
  if (ascended && c->in_target && was_in_target) {
    // A table end that closes more than one level is only marked as handled: it gets neither the
    // action nor the closing insertion.
    const bool nested_table_end = IsTableEnd(sig) && levels_closed > 1;
    if (!nested_table_end) {
      const chunkdef_info* current = c->current_node;
      // For these scopes the record that ended the target lies outside it, so the insertion is
      // made without acting on the record. In the other branch the record is the target's last one
      // and is acted on first.
      if (current && (current->scope == kScopeInside || current->scope == kScopeBefore ||
                      current->scope == kScopeOutside)) {
        status = AfterTarget(c);
      } else {
        if (current && !EndingRecordHasNoAction(current, r, sig) && !c->no_action) {
          status = ActOnTargetRecord(r->data, sig, length, c);
        }
        c->record_handled = 1;
        if (status == plat::NOERROR) status = AfterTarget(c);
      }
    } else {
      c->record_handled = 1;
    }
    CloseTarget(c);
    if (status != plat::NOERROR) return status;
  }
  // 9. An element that ended before this record may have a successor that starts with it.
  if (ascended && !c->matching_off &&
      (exclusive_end || IsCell(sig) || (IsText(sig) && c->current_node && c->current_node->target_type == 10))) {
    bool again = false;
    if (CanDescend(c) && Descend(r, sig, length, c, &again, &status) == Descent::kReturned) return status;
    // The same record can close one target and open the next. When two runs differ in font, the
    // second run's text ends the first and starts the second, with the insertion after the old
    // target made before the one in front of the new.
    if (!c->current_node && !c->in_target) {
      c->in_target = 1;
      return BeforeTarget(c);
    }
  }
  return status;
}

plat::STATUS MatchChunkRecord(const cdrecord_info* r, std::uint16_t sig, std::uint32_t length, AlterContext* c) {
  return MatchRecordInWalk(r, sig, length, c);
}
