// The context of one HTML import, `htmlimport_info`: what the parse drivers use (the session, the
// cleaner's parser state and tree root, the option copy, the passthru markers, the doclink text and the
// Word-document flag), the presentation settings the front ends read from the options, the captured
// record list, the style rules and the walk's state. The front ends take it zero-filled from the session
// pool; later converters add their own fields here.
#pragma once
#include <cstdint>

#include "richtext/records/fonts.h"

class LSXLsiSession;
class CssRuleList;
struct cleaner_parser_info;
struct cleaner_node_info;
struct cleaner_attr_info;
struct cdrecord_info;
struct rtbody_info;
struct attachment_entry_info;
struct MimeImagePart;
struct RecordArena;
struct RecordWindow;

// Limits of the context's fixed texts (characters, without the terminating zero).
inline constexpr std::size_t kImportBasePathMax = 2047;
inline constexpr std::size_t kImportImageViewMax = 701;
inline constexpr std::size_t kImportIconFontMax = 63;

// Option flag bits.
inline constexpr std::uint32_t kImportFlagCkEditor = 1;
inline constexpr std::uint32_t kImportFlagRoundtrip = 2;
inline constexpr std::uint32_t kImportFlagPreserveImageNotes = 4;

struct htmlimport_info {
  LSXLsiSession* session = nullptr;
  cleaner_parser_info* parser = nullptr;  // the cleaner's parser state, written by the drivers
  cleaner_node_info* root = nullptr;      // the cleaned tree's root, written by the drivers
  cleaner_attr_info* attribute_cursor = nullptr;

  // The captured record list (see capture.h).
  cdrecord_info* insert_point = nullptr;
  cdrecord_info* last_record = nullptr;
  cdrecord_info* first_record = nullptr;
  cdrecord_info* current_record = nullptr;
  RecordArena* record_arena = nullptr;  // where the captured nodes and their records are carved
  RecordWindow* record_window = nullptr;  // positions of the records the walks back look for (recordwindow.h)

  std::uint16_t charset = 0;
  std::uint32_t option_flags = 0;
  std::uint32_t resolve_local_resources = 0;
  std::uint32_t resolve_doclinks = 0;
  std::uint32_t auto_attach_files = 0;
  std::uint32_t suppress_black_background = 0;
  std::uint32_t allow_zero_size = 0;
  std::uint32_t right_to_left = 0;
  std::uint32_t word_document = 0;        // 1 when the html element carries "xmlns:o"
  std::uint32_t editor_mode = 0;
  std::uint32_t retrieve_url_images = 0;

  char* options = nullptr;                // copy of the caller's option text (session pool)
  FONTID heading_fonts[6] = {};
  char icon_font[kImportIconFontMax + 1] = {};
  char* blank_alt_text = nullptr;         // pool copy, or null
  std::uint32_t body_paragraph = 0;       // set by the walk for the body element; read by the flush
  std::uint16_t status = 0;               // the import's own status; converters store theirs here
  // The first out-of-memory status of a converter or of the capture: kept apart so that no later status
  // (nor the cleaner's warning count) hides it from the front end's caller.
  std::uint16_t memory_failure = 0;

  char base_path[kImportBasePathMax + 1] = {};
  char image_view[kImportImageViewMax + 1] = {};
  char* local_resource_prefix = nullptr;  // pool copy
  char* resource_db_name = nullptr;       // pool copy while a resource database opened by the import is open
  char replica_id_text[28] = {};
  std::uint32_t resource_db = 0;
  std::uint32_t resource_db_opened = 0;   // 1 when resource_db was opened by the import (closed at teardown)
  CssRuleList* style_rules = nullptr;

  std::uint16_t base_paragraph_id = 0;
  std::uint8_t base_point_size = 0;
  std::uint8_t size_table[7] = {};
  FONTID font_stack[10] = {};
  std::uint32_t colour_stack[10] = {};
  std::uint16_t font_depth = 0;
  std::uint32_t paragraph_text_bytes = 0;

  float pixel_multiplier = 0;  // twips per CSS pixel
  float em_multiplier = 0;     // inches per em
  float inches_per_cm = 0;
  float inches_per_mm = 0;
  float inches_per_point = 0;

  // The walk's state.
  std::int32_t table_level = 0;
  std::int32_t in_style = 0;
  std::int32_t skip_children = 0;
  std::int32_t in_head = 0;
  std::int32_t in_link = 0;
  std::int32_t link_text_consumed = 0;
  std::int32_t skip_next_image = 0;
  char font_colour_text[64] = {};
  std::int32_t preformatted = 0;          // inside a pre element
  std::int32_t fixed_font_mode = 0;       // text takes fixed_font unchanged (headings without style rules)
  FONTID fixed_font{};
  std::uint16_t heading_point_size = 0;   // inside h1..h6; 0 elsewhere
  std::uint8_t heading_restore_size = 0;  // the font before a heading: size and bold bit
  std::uint8_t heading_restore_bold = 0;
  std::uint16_t heading_paragraph_id = 0; // the paragraph id before a run of headings
  std::int32_t page_break_pending = 0;    // the next new definition starts a page
  std::uint16_t highest_pab_written = 0;  // the highest paragraph definition id captured so far
  std::int32_t pab_ids_scanned = 0;       // the record list's ids were read once
  std::int32_t in_passthru = 0;           // between the start and end of a passthru span
  std::int32_t popup_open = 0;            // popup hotspots opened by abbr and acronym elements

  // Face names resolved during the import, with the face ids the item gave them (see fonts.h).
  char face_cache_names[10][33] = {};
  std::uint8_t face_cache_ids[10] = {};
  std::uint16_t face_cache_count = 0;

  char* passthru_start = nullptr;         // passthru markers, only during ParseHtmlRichTextItem
  char* passthru_end = nullptr;
  char* doclink_text = nullptr;           // pool copy, or null

  rtbody_info* source_body = nullptr;     // rich-text front end: the body holding the HTML
  std::uint32_t source_value = 0;

  // Lists (see lists.h): the number of open lists; per depth a copy of a paragraph definition (slot 0:
  // the one in force before the outermost list; slot n: the definition of the list at depth n; a slot
  // whose length word is 0 is empty; lists deeper than the last slot keep none); and whether a list
  // start wrote the first item's paragraph.
  static constexpr std::uint16_t kListSlots = 32;
  std::uint16_t list_depth = 0;
  std::uint8_t list_definitions[kListSlots][90] = {};
  std::int32_t list_started = 0;

  // Links and the attachment scan.
  char default_view_unid[33] = {};             // the database's default view, looked up at first need
  cleaner_node_info* link_text_node = nullptr; // text node a doclink builder converts as its link text
  // Parameters and results of ScanHtmlAttachments (the mode is the operation word): mode 1 collects into
  // *scan_list; mode 3 adds a download link for scan_entry; mode 5 renames scan_old_name to
  // scan_new_name; mode 6 saves the scan_parts named by "cid:" into scan_directory and sets scan_changed.
  attachment_entry_info** scan_list = nullptr;
  attachment_entry_info* scan_entry = nullptr;
  const char* scan_old_name = nullptr;
  const char* scan_new_name = nullptr;
  const char* scan_directory = nullptr;
  MimeImagePart* scan_parts = nullptr;
  std::int32_t scan_changed = 0;

  // Tables: per level 1 to 10 (slot 0 unused) the table's size, its kind, the paragraph id and insert
  // point saved when it began and its end record; the cell being converted and its border state; the
  // full-width flag of the table being converted. The span grids are the grid's own (tablegrid.h).
  std::uint8_t table_rows[11] = {};
  std::uint8_t table_columns[11] = {};
  std::int32_t table_tabbed[11] = {};
  std::int32_t table_caption[11] = {};
  std::int32_t table_click[11] = {};
  std::uint16_t table_saved_pab[11] = {};
  // Per level, the copy of the saved definition fitted to the cells (offsets without the table's inch),
  // written once and taken by the level's later blocks; the paragraph after the table keeps the saved one.
  std::uint16_t table_cell_pab[11] = {};
  cdrecord_info* table_saved_insert[11] = {};
  cdrecord_info* table_end_record[11] = {};
  // Per level, the table that holds the rows a longer table could not number (made by splitting it) and
  // the column count of the whole table, which each of its parts keeps.
  cleaner_node_info* table_rest[11] = {};
  std::uint8_t table_rest_columns[11] = {};
  cdrecord_info* cell_record = nullptr;
  cdrecord_info* cell_pab = nullptr;
  std::int16_t table_border_width = 0;
  std::int32_t explicit_borders = 0;
  std::int32_t full_width_table = 0;
};

// Releases the parser state and tree held in the context (the tree import calls it when done).
void ReleaseImportTree(htmlimport_info* import);

// Stores a converter's status in the context; an out-of-memory status is also kept apart (first one wins).
void SetImportStatus(htmlimport_info* import, std::uint16_t status);
