// The in-memory CD record list: one node per record of a rich-text item, doubly linked, each holding
// its own copy of the stored record; the body that holds one item's list with its storage segments;
// how a body is freed; the reader of a stored record header; and the record signatures that the
// record-level code treats specially.
//
// Memory: the nodes of a loaded body, with their copies of the records and their extra data, come from
// the body's record arena (NewArenaRecord: node and data in one piece; extra data with extra_in_arena;
// released all at once with the body's list; such a node has no kRecordOwnsData, and deleting it alone
// frees nothing). Other nodes and their data come from the general heap (node: new cdrecord_info, which
// counts it; data: NewRecordData, which counts it too), and so may their extra data (new of the extra
// type that goes with the signature; the owned text of a text record's extra: new char[]), on heap nodes
// only. Either kind of node is deleted alone with Delete(), never with delete. The counts tell a body
// when none of its nodes can own heap memory (see FreeRecordList). Bodies and segments are zeroed session
// pool blocks, and segment buffers are pool blocks owned by the segment.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

#include "platform/core/status.h"

class LSXLsiSession;

// Signatures handled specially by the record code.
inline constexpr std::uint16_t SIG_CD_TEXT = 0xFF85;
inline constexpr std::uint16_t SIG_CD_TEXT_ALT = 0xFFE4;  // second text record form, freed like CDTEXT
inline constexpr std::uint16_t SIG_CD_PABDEFINITION = 0xFF82;
inline constexpr std::uint16_t SIG_CD_PABREFERENCE = 131;
inline constexpr std::uint16_t SIG_CD_PARAGRAPH = 129;
inline constexpr std::uint16_t SIG_CD_BEGIN = 221;
inline constexpr std::uint16_t SIG_CD_END = 222;
inline constexpr std::uint16_t SIG_CD_COLOR = 210;
inline constexpr std::uint16_t SIG_CD_TABLEBEGIN = 163;
inline constexpr std::uint16_t SIG_CD_TABLECELL = 164;
inline constexpr std::uint16_t SIG_CD_TABLEEND = 165;
inline constexpr std::uint16_t SIG_CD_NESTEDTABLEBEGIN = 207;
inline constexpr std::uint16_t SIG_CD_NESTEDTABLECELL = 208;
inline constexpr std::uint16_t SIG_CD_NESTEDTABLEEND = 209;
inline constexpr std::uint16_t SIG_CD_PRETABLEBEGIN = 0xFFFB;  // precedes a table begin
inline constexpr std::uint16_t SIG_CD_LAYOUT = 183;
inline constexpr std::uint16_t SIG_CD_HOTSPOTBEGIN = 0xFFA9;
inline constexpr std::uint16_t SIG_CD_HOTSPOTEND = 170;
inline constexpr std::uint16_t SIG_CD_V4HOTSPOTBEGIN = 0xFFAD;
inline constexpr std::uint16_t SIG_CD_V4HOTSPOTEND = 174;
inline constexpr std::uint16_t SIG_CD_HTMLBEGIN = 0xFFCC;
inline constexpr std::uint16_t SIG_CD_HTMLEND = 0xFFCD;
inline constexpr std::uint16_t SIG_CD_TABLELABEL = 0xFFE3;
inline constexpr std::uint16_t SIG_CD_GRAPHIC = 153;
inline constexpr std::uint16_t SIG_CD_BITMAPHEADER = 149;
inline constexpr std::uint16_t SIG_CD_PARAGRAPH_LEVEL = 0xFF68;
inline constexpr std::uint16_t SIG_CD_V5HOTSPOTBEGIN = 0xFF7E;
inline constexpr std::uint16_t SIG_CD_V5HOTSPOTEND = 127;
inline constexpr std::uint16_t SIG_CD_LAYER = 108;
inline constexpr std::uint16_t SIG_CD_SPANEND = 110;    // ends a language span
inline constexpr std::uint16_t SIG_CD_SPANBEGIN = 111;  // opens a language span
inline constexpr std::uint16_t SIG_CD_LINK = 0xFF91;        // link by index into the link table
inline constexpr std::uint16_t SIG_CD_LINKEXPORT = 0xFF92;  // link held in the record itself
inline constexpr std::uint16_t SIG_CD_IMAGE_RESOURCE_SKIP = 0xFFC3;

// Node flags.
inline constexpr std::uint16_t kRecordMarked = 1;
inline constexpr std::uint16_t kRecordOwnsData = 2;
inline constexpr std::uint16_t kRecordNewlyWritten = 4;
inline constexpr std::uint16_t kRecordTextOwned = 8;

// Longest record length kept; longer stored records are cut to it.
inline constexpr std::uint32_t kMaxRecordLength = 64894;

// Extra data by signature.
struct cdtext_extra_info {  // 0xFF85 and 0xFFE4: the text with multi-byte characters as references
  char* text = nullptr;     // owned when the node has flag 8
  // The copy's length: 32 bits, since a record of up to 64 KB whose characters each become a reference
  // of up to ten bytes makes a copy of several times 64 KB.
  std::uint32_t length = 0;
  std::uint32_t zero = 0;
};
struct cdposition_extra_info {  // 153 and 149: where the record lies inside the stored item value
  std::uint32_t offset = 0;
  std::uint16_t item_index = 0;
};
struct cdtable_extra_info {  // 163 and 207: dimensions found while the cells load
  std::uint16_t rows = 0;
  std::uint16_t columns = 0;
};
struct cdrecord_info;
struct cdcell_extra_info {  // 164 and 208: the enclosing table
  cdrecord_info* pre_table = nullptr;    // the 0xFFFB record before the table begin, or null
  cdrecord_info* table_begin = nullptr;
};

struct cdrecord_info {
  std::uint16_t signature = 0;      // for byte-form records the low byte only
  std::uint32_t record_length = 0;  // whole stored record, header included, pad byte not counted
  std::uint32_t record_number = 0;  // 1 for the first node of a list
  std::uint16_t flags = 0;
  bool in_arena = false;            // set by NewArenaRecord; Clear() leaves it (kept beside the flags,
                                    // in their padding, so that a node takes 48 bytes, not 56)
  bool extra_in_arena = false;      // the extra data lies in the body's record arena and goes with it
  std::uint8_t* data = nullptr;     // the whole record; one more byte for odd lengths
  void* extra = nullptr;            // one of the extra types above, by signature, or null
  cdrecord_info* next = nullptr;
  cdrecord_info* previous = nullptr;

  cdrecord_info() = default;
  void Clear();
  // Links `node` in front of this one; the list head is the caller's to move.
  void InsertBefore(cdrecord_info* node);
  // Links `node` behind this one.
  void InsertAfter(cdrecord_info* node);
  // Frees the node alone (a node of a body's record arena is released with the arena instead); its data
  // and extra are the caller's to free first, unlinking too.
  void Delete();

  // A node made by new is counted while it lives (see FreeRecordList); a node placed in other memory
  // (an arena's) is not.
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void operator delete(void* node) noexcept;
  static void operator delete(void* node, const std::nothrow_t&) noexcept;
};

struct rtbody_info;
// A node whose data (`room` bytes, one more for an odd count, at least one) holds a copy of the `length`
// bytes at `record` followed by zeros, both in the body's record arena; null when memory runs out. The
// node is not linked; its flags are 0.
cdrecord_info* NewArenaRecord(rtbody_info* body, const std::uint8_t* record, std::uint32_t length,
                              std::uint32_t room);
// NewArenaRecord for a record written at the end of the body's list: the node gets the signature, the
// length, the flags and the next record number, and is linked after the list's last node (the body's
// tail, found by a walk when none is kept) and kept as the new tail. Null when memory runs out.
cdrecord_info* AppendArenaRecord(rtbody_info* body, const std::uint8_t* record, std::uint32_t length,
                                 std::uint16_t signature, std::uint16_t flags);
// Prepares the body's arena for about `bytes` more of records (a hint: fewer, larger blocks).
void ReserveRecordArena(rtbody_info* body, std::size_t bytes);
struct RecordArena;

// A data buffer for a record of `length` bytes (one more for odd lengths), zero-filled; null when
// the heap has no memory. Released with FreeRecordData.
std::uint8_t* NewRecordData(std::uint32_t length);
void FreeRecordData(std::uint8_t* data);
// Frees the node's extra data by its signature (null afterwards).
void FreeRecordExtra(cdrecord_info* node);

// Takes one node out of its list (its neighbours joined), frees its extra data and, with flag 2, its
// data, and deletes it. The list head, when the node is one, is the caller's to move first.
void RemoveRecordNode(cdrecord_info* node);

// A Notes block reference: pool handle and block.
struct BodyBlockId {
  std::uint32_t pool = 0;
  std::uint16_t block = 0;
};

struct bodystorage_info {
  std::uint8_t* data = nullptr;   // pool block owned by the segment
  std::uint8_t* start = nullptr;  // the same buffer
  std::uint32_t length = 0;       // the item's value length
  std::uint16_t index = 0;        // 0 for the first item
  std::uint32_t first_record = 0;
  std::uint32_t last_record = 0;
  bodystorage_info* next = nullptr;
};

struct cleaner_parser_info;
struct cleaner_node_info;

struct rtbody_info {
  std::uint32_t note = 0;              // the open note that holds the item
  const char* item_name = nullptr;     // not owned
  BodyBlockId value_block;
  BodyBlockId item_block;
  BodyBlockId previous_item_block;
  std::uint32_t value_length = 0;      // type word included
  std::uint16_t value_type = 0;        // 1 rich text, 25 MIME part
  std::uint8_t* read_cursor = nullptr;
  std::uint8_t* value_buffer = nullptr;
  std::uint32_t record_length = 0;
  std::uint16_t record_signature = 0;
  std::uint32_t remaining = 0;
  std::uint32_t output_flag = 0;       // 1 in a body built by the writer
  cdrecord_info* tail_record = nullptr;
  cleaner_parser_info* html_document = nullptr;  // a parsed HTML tree of the body's MIME part, or null
  cleaner_node_info* html_root = nullptr;        // its first node to print (with its following siblings)
  cdrecord_info* html_read_record = nullptr;     // the HTML cleaner's read cursor over the records:
  const std::uint8_t* html_read_position = nullptr;  // the record being read and the next byte in it
  bodystorage_info* first_segment = nullptr;
  bodystorage_info* current_segment = nullptr;
  cdrecord_info* first_record = nullptr;
  RecordArena* arena = nullptr;        // nodes made by NewArenaRecord; freed by FreeRecordList
};

// Null body: null; null node: the body's first node; otherwise the node's next.
cdrecord_info* NextRecordNode(rtbody_info* body, cdrecord_info* node);

// Frees every node with its data and extra data, then every segment with its buffer; both lists end
// empty. Returns 0. A body with an arena, while no node made by new and no data from NewRecordData lives
// anywhere, holds only arena nodes that own no heap memory: its arena goes without a walk of its nodes.
plat::STATUS FreeRecordList(LSXLsiSession* session, rtbody_info* body);
// FreeRecordList, then the body's value buffer when it is still held. The body block is the caller's.
plat::STATUS FreeRecordBody(LSXLsiSession* session, rtbody_info* body);

// Reads the header of the stored record at the start of `record`: 0 with its length and signature;
// ERR_ITEM_NOT_FOUND (546) for a length or signature of 0 or a buffer shorter than the header, outputs
// untouched; ERR_RECORD_TRUNCATED (265) with the length cut to 64,894 for a record of 65,406 bytes or
// more. Lengths from 64,895 to 65,405 pass unchanged after a trace line.
plat::STATUS ReadRecordHeader(std::span<const std::uint8_t> record, std::uint32_t* length, std::uint16_t* signature);
