// AlterContext: the working context of one alteration of a chunk. The engine makes one context per call
// (every member starts at its initialiser) and hands it to the record actions, the insertion steps, the
// append engine, the element builders and the HTML importer. The record writer state is embedded right
// after the session so that the builders can write through `&context->out`.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "richtext/chunk/sortentry.h"
#include "richtext/records/colors.h"
#include "richtext/records/fonts.h"
#include "richtext/records/pabdef.h"
#include "richtext/records/refattachments.h"
#include "richtext/records/textsearch.h"
#include "richtext/records/writer.h"

class LSXLsiSession;
class NuvexRTItem;
class NuvexRTChunk;
struct cdrecord_info;
struct chunkdef_info;
struct htmlimport_info;
struct NoteLinkSource;
struct linkmatching_info;
struct SourceDefinitionIndex;

// The 16-bit operation code of an alteration: a scripting member id of the chunk class, or an internal
// operation 1 to 95.
using AlterOp = std::uint16_t;

// Operation codes met by the item, record and append code.
inline constexpr AlterOp ALTER_LOCATE = 1;
inline constexpr AlterOp ALTER_FONT_TEXT = 13;
inline constexpr AlterOp ALTER_PREPARE_APPEND = 37;
inline constexpr AlterOp ALTER_APPEND_IMPORT_FILE = 2352;
inline constexpr AlterOp ALTER_APPEND_ROW = 2355;
inline constexpr AlterOp ALTER_APPEND_RTCHUNK = 2356;
inline constexpr AlterOp ALTER_APPEND_RTITEM = 2357;
inline constexpr AlterOp ALTER_APPEND_SUBFORM_BODY = 2358;
inline constexpr AlterOp ALTER_CHANGE_FONT = 2363;
inline constexpr AlterOp ALTER_FONT_IN_USE = 2368;
inline constexpr AlterOp ALTER_HIGHLIGHT = 2372;
inline constexpr AlterOp ALTER_HIGHLIGHT_TEXT = 2373;
inline constexpr AlterOp ALTER_LINK_MATCHING = 2386;
inline constexpr AlterOp ALTER_REPLACE_TEXT = 2392;
inline constexpr AlterOp ALTER_SORT = 2396;
inline constexpr AlterOp ALTER_USER_REPLACE_TEXT = 2399;
inline constexpr AlterOp ALTER_APPEND_RESOURCE = 2424;
inline constexpr AlterOp ALTER_APPEND_FORM_BODY = 2808;
inline constexpr AlterOp ALTER_APPEND_PAGE_BODY = 2809;
inline constexpr AlterOp ALTER_FIXUP_GRAPHICS = 2822;
inline constexpr AlterOp ALTER_VERIFY_GRAPHICS = 2823;
inline constexpr AlterOp ALTER_CHANGE_LANGUAGE = 2824;

// Entry counts of the per-kind "property written" arrays of a property query.
inline constexpr int kTablePropertyCount = 29;
inline constexpr int kGraphicPropertyCount = 17;
inline constexpr int kLayerPropertyCount = 17;
inline constexpr int kSectionPropertyCount = 17;
inline constexpr int kRulePropertyCount = 12;
inline constexpr int kImageMapPropertyCount = 1;
inline constexpr int kAreaPropertyCount = 1;

// Comparators of a sort (op 2396).
inline constexpr std::uint32_t kSortText = 0;
inline constexpr std::uint32_t kSortReverseText = 1;
inline constexpr std::uint32_t kSortNumeric = 2;
inline constexpr std::uint32_t kSortReverseNumeric = 3;
// Most paragraph definitions one removal keeps for later references.
inline constexpr std::uint32_t kMaxDeletedPabs = 1000;

// The paragraph-definition id that means "any definition".
inline constexpr std::uint16_t kAnyPabId = 4095;

struct AlterContext {
  LSXLsiSession* session = nullptr;
  cdoutput_info out{};  // the record writer state; zeroed by the owner before a pass

  AlterOp op = 0;
  std::uint32_t arg1 = 0;
  std::uint32_t arg2 = 0;
  std::uint32_t arg3 = 0;
  std::uint32_t arg4 = 0;
  const char* data_text = nullptr;
  const char* text1 = nullptr;  // first text argument (replacement text)
  std::uint32_t text1_length = 0;
  const char* text2 = nullptr;  // second text argument (search text)
  std::uint32_t text2_length = 0;
  const char* options = nullptr;  // the operation's option text (builders' property string)

  NuvexRTChunk* chunk = nullptr;
  NuvexRTChunk* other_chunk = nullptr;
  NuvexRTItem* item = nullptr;
  std::uint32_t db = 0;           // database and note of the walked note
  std::uint32_t note = 0;
  std::uint32_t source_db = 0;    // database and note of an append source
  std::uint32_t source_note = 0;

  cdrecord_info* current_record = nullptr;
  cdrecord_info* current_source_record = nullptr;
  // The append engine's index of the source's paragraph definitions seen so far (null: none kept).
  SourceDefinitionIndex* source_definitions = nullptr;
  std::uint32_t record_counter = 0;
  std::uint32_t range_first = 0;  // 0: the whole item (or none)
  std::uint32_t range_last = 0;
  std::uint32_t last_consumed = 0;  // number of the last record consumed, 0 none
  std::uint32_t found = 0;
  std::uint32_t copy_through = 0;  // 1 when the running operation changes the item
  std::uint32_t wildcards = 0;

  fontspec_info criteria_spec{};
  fontmask_info criteria_mask{};
  fontspec_info new_spec{};
  fontmask_info new_mask{};
  fontspec_info user_spec{};
  fontmask_info user_mask{};
  COLOR_VALUE new_color{};

  cdrecord_info* model_run = nullptr;  // records around a text run (begin, text, end), or null

  // Table-cell lookup: the record number sought and the found and target row and column.
  std::uint32_t cell_target_record = 0;
  std::uint32_t cell_found_row = 0;
  std::uint32_t cell_found_column = 0;
  std::uint32_t cell_target_row = 0;
  std::uint32_t cell_target_column = 0;

  std::uint16_t program_code = 0;  // 20026 when an item is not rich text

  std::uint8_t paragraph_record[2] = {129, 2};       // CDPARAGRAPH used as a paragraph break
  std::uint8_t pab_reference_record[4] = {131, 4};   // CDPABREFERENCE used as a paragraph break
  std::uint8_t pab_template[kPabImageSize] = {};     // paragraph-definition template
  std::uint8_t pab_template_saved[kPabImageSize] = {};
  std::uint32_t pab_pending = 0;
  std::uint8_t pab_reference_template[4] = {};
  std::uint16_t pab_id_shift = 0;

  std::uint16_t last_signature = 0;        // signature of the last record handled
  std::uint16_t begun_signature = 0;       // signature opened by the last begin record written
  std::uint16_t current_column = 0;
  std::uint32_t row_first_record[3] = {};  // the row append's first-record flags
  std::int16_t row_nesting = 0;

  std::int32_t sub_property = 0;           // property query: index into the kind's names (length = all)
  std::int32_t value_mode = 0;
  std::uint8_t table_written[kTablePropertyCount] = {};
  std::uint8_t graphic_written[kGraphicPropertyCount] = {};
  std::uint8_t layer_written[kLayerPropertyCount] = {};
  std::uint8_t section_written[kSectionPropertyCount] = {};
  std::uint8_t rule_written[kRulePropertyCount] = {};
  std::uint8_t imagemap_written[kImageMapPropertyCount] = {};
  std::uint8_t area_written[kAreaPropertyCount] = {};

  std::uint16_t wanted_pab_id = kAnyPabId;
  _CDPABDEFEXT work_pab{};
  std::uint16_t highest_pab_id = 0;
  fontspec_info work_spec[2]{};   // "TabFont=" and "TextFont="
  fontmask_info work_mask[2]{};

  // ---- the engine's walk (filled by AlterRichTextEngine, read by the matcher and the record actions) ----
  std::uint32_t append_row = 0;            // set for op 2355
  std::uint32_t table_closed = 0;          // a table end arrived at nesting 0
  std::uint32_t level_has_pabs[9] = {};    // the nesting level holds paragraph definitions of its own
  std::uint32_t passthru_open = 0;         // work flag of op 49
  std::uint32_t note_handle = 0;           // the item's note
  const char* item_name = nullptr;         // the item's field name
  std::uint32_t not_item_append = 0;       // 1 unless the op is 2356 or 2357
  _CDPABDEFEXT pab_in_effect{};            // paragraph definition in effect
  std::uint8_t pab_ref_in_effect[4] = {};  // 131, 4, id of the definition in effect
  // The definition and reference in effect when the walk entered each table level: the cells' own
  // definitions hold only inside the table, and what follows the table takes the one from before it again.
  _CDPABDEFEXT pab_before_table[9]{};
  std::uint8_t pab_ref_before_table[9][4] = {};
  htmlimport_info* import_state = nullptr; // null except while an HTML import runs through the context
  const char* second_text = nullptr;       // the call's second text
  std::uint32_t current_record_number = 0;
  std::uint16_t previous_signature = 0;    // signature of the record before the current one (0: first)
  std::uint16_t sort_count = 0;            // sort keys of ops 2, 11, 2396, 2397
  std::uint16_t sort_index = 0;
  SortEntry* sort_entries = nullptr;
  std::int32_t sort_table_depth = -1;       // op 11: the depth of the table whose cells give the rows
  std::uint32_t sort_row = 0;               // op 11: row and column of the last cell met at that depth
  std::uint32_t sort_column = 0;
  std::int32_t hotspot_depth = 0;          // nesting counters kept by the record callback
  std::int32_t layer_depth = 0;
  std::int32_t begin_depth = 0;
  std::int32_t walk_table_depth = 0;
  std::uint16_t region_flag = 0;           // inside a 65384 region opened outside a target
  std::uint16_t begun[101] = {};           // signature wrapped by each open begin record, 1 to 100
  std::uint32_t table_header = 0;          // inside a table's own leading records
  std::uint32_t result_flag = 0;           // an action produced a result
  std::uint32_t before_step = 0;           // the insertion step is running
  std::uint32_t before_ran = 0;            // the before step ran for the open target
  std::uint32_t target_first_record = 0;   // number of the open target's first record
  std::int32_t target_table_depth = 0;     // table depth at the open target's first record
  std::uint32_t skip_through = 0;          // records numbered up to this one were consumed by an action
  std::uint32_t in_target = 0;             // the walk is inside a target
  std::uint32_t replay_from = 0;           // first record not yet copied to the output (0: none)
  cdrecord_info* replay_node = nullptr;    // its node
  chunkdef_info* first_node = nullptr;     // the chain's first node
  chunkdef_info* parent_node = nullptr;    // the node entered last
  chunkdef_info* current_node = nullptr;   // the node being searched for
  std::uint32_t pab_def_seen = 0;
  std::uint32_t pab_ref_seen = 0;
  std::uint32_t implied_properties = 0;    // the chunk's SetImpliedProperties
  std::uint32_t modifies = 0;              // the walk rewrites the item
  std::uint32_t record_handled = 0;        // the matcher already ran the steps for this record
  std::uint32_t no_action = 0;             // a step keeps the action off this record
  std::uint32_t matching_off = 0;          // a single-target chunk has had its target
  fontspec_info font_work[2]{};            // parsed font of the op
  fontmask_info font_mask[2]{};
  _CDPABDEFEXT pab_criteria[2]{};          // parsed paragraph text of ops 2364, 2417, 2442
  // The rest of what the paragraph text parse gave, for ModifyPab with pab_criteria[0] (op 2442: the
  // layer's first paragraph); `parsed` is 0 when the op brought no paragraph text.
  struct {
    std::uint32_t parsed = 0;
    std::uint16_t flags_add = 0, flags_remove = 0, flags2_add = 0, flags2_remove = 0;
    std::uint32_t flags3_add = 0, flags3_remove = 0;
    std::uint32_t list_set[2] = {}, list_remove[2] = {};
    std::int32_t shift_left = 0, shift_right = 0, shift_left_percent = 0, shift_right_percent = 0;
    pabmask_info masks[2]{};
  } pab_changes;
  char wiki_open[3] = {};                  // two characters and a terminator
  char wiki_close[3] = {};
  void* md5_state = nullptr;               // ops 80 and 81
  std::uint32_t end_text_flag = 0;         // the end test saw a text end marker
  linkmatching_info* link_cache = nullptr;
  cdrecord_info* first_target_record = nullptr;
  std::uint16_t pab_id_base = 0;           // id of the definition in effect (ops 25, 2364, 2417)
  std::uint16_t hide_new_pab_id = 0;       // op 25: id given to the last renumbered definition (0: none)
  std::uint16_t hide_pab_id = 0;           //   id of the definition that owns the hide record written
  std::uint16_t hide_previous_ref_id = 0;  //   id the last re-pointed reference had before
  std::uint32_t hide_written = 0;          //   a hide record has been written
  std::uint32_t table_props_written[kTablePropertyCount] = {};  // op 2414: table properties already written
  std::uint32_t table_head_read = 0;       // op 2414: the first table head has been read
  std::uint32_t sort_flags = 0;            // 1 accent-sensitive, 2 case-sensitive
  std::uint32_t sort_comparator = 0;       // kSortText ... kSortReverseNumeric
  // Paragraph definitions dropped by a removal, kept for later references (pool copies of 90 bytes);
  // the record writer writes one again before the first reference to its id. Only the first
  // deleted_pab_count entries are ever read, so the list is not cleared when the context is made.
  void* deleted_pabs[kMaxDeletedPabs];
  std::uint32_t deleted_pab_count = 0;
  std::uint32_t deleted_pabs_overflow = 0; // a definition could not be kept: the operation fails
  void* target_observer = nullptr;         // the walk that marks records inside targets, or null
  std::uint32_t locate_only = 0;           // a locate that writes and observes nothing: the lean action
  // The records that may change the matcher's state from where it stands (see matchquiet.h): a bit set
  // over SignatureBit, and paragraph references that follow no paragraph or definition.
  std::uint64_t match_wake[9] = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull};
  std::uint32_t match_wake_pabref = 0;
  // Lean walks: the wake set and the records the walk's bookkeeping acts on, where a quiet run stops.
  std::uint64_t run_stop[9] = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull};
  // The parent the wake set was worked out for, past the chain inside a target (null: none).
  const chunkdef_info* match_wake_past = nullptr;
  std::uint32_t single_target = 0;         // the chunk selects one element: matching stops after it
  // What the records a removal dropped inside the located range referred to; deleted once the new body
  // is in place, unless the body still refers to it.
  std::vector<AttachmentReference> dropped_references;
  // Ops 89 and 2419: the records of the chunk's targets in walk order, and where each target's range
  // starts in that list; the page generator renders them as one run once the walk is over.
  std::vector<cdrecord_info*> xml_records;
  std::vector<std::size_t> xml_range_starts;
  std::uint32_t xml_extra_definition = 0;  // op 2419 ran with a sub-definition behind the chunk's own
  std::vector<std::uint8_t> xml_work_record;  // op 89: the flagged copy of a paragraph definition
  // The link and property actions: the record they write in place of the current one, and the frame
  // setter's note of the target it last met a target-frame record in.
  std::vector<std::uint8_t> link_work_record;
  // Op 2355: the rows copied so far into each table of the walk, by the table's begin record.
  std::vector<std::pair<const cdrecord_info*, std::uint32_t>> rows_added;
  std::uint32_t link_frame_target = 0;
  std::uint32_t link_frame_met = 0;
  // The database, replica id, view and tag of the note links a matching operation makes (null: none).
  const NoteLinkSource* note_link_source = nullptr;
  // Op 2437: the records the target-property setter met or added in the walk (TargetSet* bits of
  // richtext/ops/targetset.h); the step after each target adds the ones still missing.
  std::uint32_t target_set_flags = 0;
  // The text operations' search, prepared at the walk's first text run for its pattern and kept for the
  // walk (the run worker, ApplyFontToTextRuns): the loaded records it searches stay as they are while
  // the walk runs. The pattern and length it was prepared for.
  std::optional<TextMatcher> run_matcher;
  const char* run_matcher_pattern = nullptr;
  std::size_t run_matcher_length = 0;
};
