// The item lists of an iteration export: what is written for each document (items of the note,
// formulas evaluated on it, special values and constants, parts of rich-text items), the item-list text
// and its parser, the numbered item definitions of a definition note, the item scan that lists a note's
// own items when all items are wanted, the presence marks, and the JavaScript reserved-word test.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/formula/formula.h"
#include "platform/nsf/types.h"

class LSXLsiSession;

// Entries per list and the largest length limit.
inline constexpr std::uint16_t kItemListMax = 1000;
inline constexpr std::uint32_t kItemLengthMax = 65341;
inline constexpr double kItemDefaultMinimum = -9999999.1;
inline constexpr double kItemDefaultMaximum = 9999999.1;

// Entry flags.
inline constexpr std::uint32_t kItemPresent = 0x1;
inline constexpr std::uint32_t kItemRichText = 0x2;
inline constexpr std::uint32_t kItemChunk = 0x8;
inline constexpr std::uint32_t kItemCount = 0x10;
inline constexpr std::uint32_t kItemPropertyGroup = 0x20;
inline constexpr std::uint32_t kItemNumberProperty = 0x40;
inline constexpr std::uint32_t kItemSpecial = 0x80;
inline constexpr std::uint32_t kItemNumber = 0x100;
inline constexpr std::uint32_t kItemTrimmed = 0x200;
inline constexpr std::uint32_t kItemBoolean = 0x400;
inline constexpr std::uint32_t kItemDate = 0x800;
inline constexpr std::uint32_t kItemMime = 0x1000;
inline constexpr std::uint32_t kItemHtml = 0x2000;
inline constexpr std::uint32_t kItemX = 0x4000;
inline constexpr std::uint32_t kItemShort = 0x8000;
inline constexpr std::uint32_t kItemWriteBack = 0x10000;
inline constexpr std::uint32_t kItemLiteral = 0x20000;
inline constexpr std::uint32_t kItemTime = 0x40000;
inline constexpr std::uint32_t kItemCData = 0x100000;
inline constexpr std::uint32_t kItemText = 0x200000;
inline constexpr std::uint32_t kItemChunkFormula = 0x400000;
inline constexpr std::uint32_t kItemArray = 0x800000;
inline constexpr std::uint32_t kItemObject = 0x1000000;
inline constexpr std::uint32_t kItemBare = 0x2000000;

// Format flags (the low byte of the export mode).
inline constexpr std::uint16_t kIterCSV = 1;
inline constexpr std::uint16_t kIterJSON = 2;
inline constexpr std::uint16_t kIterPlainBody = 4;
inline constexpr std::uint16_t kIterHtmlBody = 8;
inline constexpr std::uint16_t kIterXML = 16;

struct itemdef_info {
  char* source = nullptr;
  plat::HCOMPUTE formula = 0;
  char* identifier = nullptr;
  char* label = nullptr;
  char* format = nullptr;
  char* subformats[5] = {};
  char* attribute = nullptr;
  char* end_marker = nullptr;
  char* start_marker = nullptr;
  char* path_prefix = nullptr;
  std::uint32_t length_limit = 0;
  double minimum = kItemDefaultMinimum;
  double maximum = kItemDefaultMaximum;
  std::uint32_t flags = 0;
};

// Room for one list's kItemListMax definitions, left unconstructed: an entry is only read below its
// list's count, and each is assigned whole (or moved in with memmove) before the count takes it in.
// Constructing (and zero-filling) all four lists cost every export run more than its records.
struct itemdef_room {
  itemdef_room() {}
  ~itemdef_room() {}
  itemdef_room(const itemdef_room&) = delete;
  itemdef_room& operator=(const itemdef_room&) = delete;
  operator itemdef_info*() { return at; }
  operator const itemdef_info*() const { return at; }
  union {
    itemdef_info at[kItemListMax];
  };
};

struct iteritems_info {
  // Sets the members below; the four rooms stay as they are (see itemdef_room).
  iteritems_info() {}
  LSXLsiSession* session = nullptr;
  std::uint16_t main_count = 0;
  itemdef_room main;
  std::uint16_t parent_count = 0;
  itemdef_room parent;
  std::uint16_t response_count = 0;
  itemdef_room response;
  std::uint16_t linked_count = 0;
  itemdef_room linked;
  std::uint32_t system_fields = 0;
  std::uint16_t mode = 0;
  // Items the census found past the kItemListMax names it keeps (each name counted once): records say
  // how many were left out instead of cutting silently.
  std::uint32_t names_left_out = 0;
  std::string last_left_out;
};

// Parses an item list into `entries` (room for kItemListMax). 0 done; 1028 for a null or empty text or a
// null output; 263 out of memory; 257 a syntax or duplicate-name error (message in "QuorvelResult",
// reply status 400; entries made so far stay for the caller to free).
std::uint16_t ParseItemList(LSXLsiSession* session, std::uint16_t flags, const char* text, std::uint16_t* count,
                            itemdef_info* entries, std::uint32_t* system_fields);
// Reads the definitions "<prefix><n>Name", "...Type", "...Len", "...Formula" for n from `first` while
// below `limit` and 1000. 0 done; 1028 for a bad prefix or null output; 263 out of memory.
std::uint16_t ReadItemDefinitions(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const char* prefix,
                                  std::uint16_t first, std::uint16_t limit, std::uint16_t flags,
                                  std::uint16_t* count, itemdef_info* entries);
// One item of a note walk: adds the name to the sorted main list. 0 to go on, 263 out of memory.
std::uint16_t ScanItemNamesCallback(std::string_view name, std::uint16_t type, std::uint32_t value_length,
                                    iteritems_info* items);
// Marks the main-list entries present in the note (0x1, and 0x2 for rich text and MIME parts).
std::uint16_t ClassifyItems(plat::nsf::NOTEHANDLE note, iteritems_info* items);
// Frees the texts and computations of every entry of the four lists: 0, or 257 without block or session.
std::uint16_t FreeItemDefinitions(iteritems_info* items);
// 0 when the text is one of the 65 reserved words (or null), else 1.
int IsNotReservedWord(const char* text);

// Makes an identifier fit the output format (item-list rules): writes into `out` (NUL-terminated,
// `out_size` bytes) and the path prefix, when the text has one and `prefix` is given, into `prefix`.
void FitIdentifier(std::string_view text, std::uint16_t flags, char* out, std::size_t out_size, char* prefix,
                   std::size_t prefix_size, bool allow_prefix);
