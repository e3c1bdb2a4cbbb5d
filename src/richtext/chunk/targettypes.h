// What each target type of the chunk-definition language is in a record list: the descriptor table
// (which records start, belong to and end an element of the type), the lookups of type and
// sub-property names, and unlinking a record node from its list.
#pragma once
#include <array>
#include <cstdint>

#include "richtext/chunk/chunkdef.h"

class LSXLsiSession;
struct cdrecord_info;

struct TargetTypeDescriptor {
  std::uint16_t type;
  std::uint16_t start[4];            // start signatures (0 = empty slot)
  std::uint16_t wrapped[4];          // signatures a begin record (221) may wrap for this type
  std::uint16_t ordinal_offset;      // byte of the start record that numbers the element (0 = count)
  std::uint16_t word_offset;         // type word: offset, count, accepted words
  std::uint16_t word_count;
  std::uint16_t words[3];
  std::uint32_t reject_offset;       // flags of which none may be set
  std::uint16_t reject_count;
  std::uint32_t reject[3];
  std::uint32_t require_offset;      // flags of which one must be set
  std::uint16_t require_count;
  std::uint32_t require[3];
  const char* start_text;            // text the element's first text begins with
  const char* end_text;              // texts the element's last text ends with
  const char* end_text2;
  std::uint16_t end[7];              // end signatures
  std::uint16_t members[8];          // the element's own structural records
  std::uint32_t single_record;       // the start record alone is the whole element
  std::uint32_t exclusive_end;       // the record that ends the element lies outside it
};

// Descriptors of the types 1 to 46, indexed by type minus 1.
extern const std::array<TargetTypeDescriptor, kMaxTargetType> TargetTypeTable;

// The descriptor of a type, null for 0 (Everything) and codes above 46.
inline const TargetTypeDescriptor* TargetDescriptor(std::uint16_t type) {
  return type == 0 || type > kMaxTargetType ? nullptr : &TargetTypeTable[type - 1];
}

// The name of a type below 47, else `fallback`.
const char* TargetTypeName(std::uint16_t type, const char* fallback);
// The code of the name equal to the text (case-insensitive), 0 when none.
std::uint16_t FindTargetType(const char* text);
// The code of the first name (in code order) that begins the text (case-insensitive), 0 when none.
std::uint16_t FindTargetTypePrefix(const char* text);

// The sub-property names of each type (Table, Section, Graphic, HR, Layer; Field has an empty list).
// The position of the name (case-insensitive), or the list's count when the name is absent or empty or
// the type has no list.
int TargetSubPropertyIndex(std::uint16_t type, const char* name);
// The name at the index, null when there is none.
const char* TargetSubPropertyName(std::uint16_t type, int index);
// The count of a type's list (0 when none).
int TargetSubPropertyCount(std::uint16_t type);

// True when the value equals one of the first n entries (a null list gives false).
inline bool IsShortInList(const std::uint16_t* list, int n, std::uint16_t value) {
  if (!list) return false;
  for (int i = 0; i < n; ++i) {
    if (list[i] == value) return true;
  }
  return false;
}

// The paragraph-like types: Paragraph, ParagraphList, TextParagraph, BulletList, NumberList and the three
// Pre...Paragraph types.
constexpr bool IsParagraphLikeType(std::uint16_t type) { return type == 21 || type == 36 || (type >= 40 && type <= 45); }

// Per type, as bit sets over signatures, the records that may start an element (its start records and
// the begin record; every record for type 12) and the records that may end one (what the end test can
// answer true for, the paragraph reference included). Byte-form signatures take bits 0 to 255, word-form
// ones (0xFF00 and above) bits 256 to 511, and bit 512 stands for every other signature.
// The wake sets are what the walk tests before calling the matcher: the start set with the cell records
// of rows and columns, the end set without the paragraph reference of paragraph-like types (which ends
// one only when no paragraph record or definition comes right before it: `end_after_reference`).
struct TargetSignatureBits {
  std::uint64_t may_start[9];
  std::uint64_t may_end[9];
  std::uint64_t wake_start[9];
  std::uint64_t wake_end[9];
  bool end_after_reference;
  bool plain_start;  // no type word, flags, start text or ordinal byte for the start test to read
  // A plain paragraph type (no rules of its own, no end text, never a single record) that a paragraph
  // record both ends and starts.
  bool restarts_on_paragraph;
};
extern const std::array<TargetSignatureBits, kMaxTargetType> TargetSignatureTable;

constexpr unsigned SignatureBit(std::uint16_t sig) {
  return sig < 256 ? sig : sig >= 0xFF00 ? 256u + (sig - 0xFF00u) : 512u;
}
constexpr bool HasSignature(const std::uint64_t* set, std::uint16_t sig) {
  const unsigned bit = SignatureBit(sig);
  return (set[bit >> 6] >> (bit & 63)) & 1u;
}

// Unlinks the node from its list, frees its extra data and its data when it owns them, frees the node
// and returns the next node. The list head and tail are the caller's to move.
cdrecord_info* RemoveRecordNode(LSXLsiSession* session, cdrecord_info* node);
