// The CD record writer: every record the system writes into rich text passes through AppendCDRecord,
// which checks it against the nesting rules of rich text (tables, cells, layout regions, file
// hotspots), keeps the state of open tables and hotspots, assigns paragraph ids, fits paragraph
// margins to table cells, and appends a copy to the target item's output body. Also the small builders
// of common records (text runs, begin/end brackets, colour, pair and tab-label records) and the
// process-wide fixup switch, with a guard that scopes it to one operation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/core/status.h"

class LSXLsiSession;
class NuvexRTItem;
struct cdrecord_info;

inline constexpr int kWriterLevels = 10;        // table depth 0 (outside any table) to 9
inline constexpr int kWriterMaxDepth = 9;
inline constexpr int kWriterColumns = 64;       // column paragraph slots per level
inline constexpr int kWriterBorderColumns = 30;
inline constexpr int kPabImageSize = 90;
inline constexpr std::uint32_t kSegmentHeadroom = 16384;
inline constexpr int kWriterHandleSlots = 125;

// Program code left in the writer after a refused record.
inline constexpr std::uint16_t PROGRAM_CODE_RECORD_REFUSED = 20022;

// Record signatures the writer treats beyond those of the record list.
inline constexpr std::uint16_t SIG_CD_V4SECTION = 0xFFAC;

// Where records go instead of the output body while a capture target is set (the HTML importer).
using CaptureRecordFn = plat::STATUS (*)(void* target, const std::uint8_t* record, std::uint16_t signature,
                                         std::uint16_t length);

// One entry of the writer's table of Notes memory handles (released on failure paths).
struct writer_handle_info {
  std::uint32_t handle = 0;
  std::uint8_t more[6] = {};
};

// The paragraph definition collected for each column of each table level (90-byte images, 57.6 KB in
// all). A level reads as zeros until its first write, which clears it, and a table end marks its level
// cleared again: a writer state that opens no table never clears the slots.
class WriterColumnSlots {
 public:
  WriterColumnSlots() {}  // the slot bytes are cleared per level when first written, not here
  // The slot's 90 bytes; zeros while the level has not been written since it was made or cleared.
  const std::uint8_t* Read(int level, int column) const {
    static constexpr std::uint8_t kCleared[kPabImageSize] = {};
    return (live_ >> level) & 1u ? bytes_[level][column] : kCleared;
  }
  // The slot to write; the level is cleared first when this is its first write.
  std::uint8_t* Write(int level, int column) {
    if (!((live_ >> level) & 1u)) {
      std::memset(bytes_[level], 0, sizeof bytes_[level]);
      live_ = static_cast<std::uint16_t>(live_ | (1u << level));
    }
    return bytes_[level][column];
  }
  void ClearLevel(int level) { live_ = static_cast<std::uint16_t>(live_ & ~(1u << level)); }

 private:
  static_assert(kWriterLevels <= 16);
  std::uint16_t live_ = 0;  // bit per level: its slots hold what was written since it was cleared
  std::uint8_t bytes_[kWriterLevels][kWriterColumns][kPabImageSize];
};

// The writer state. Zero it before a pass (value-initialise: `cdoutput_info out{}`); per-level arrays
// are indexed by the table depth.
struct cdoutput_info {
  // Every member starts at its initialiser, one by one: the state is not cleared as a whole first, which
  // would clear the column slots as well.
  cdoutput_info() {}

  LSXLsiSession* session = nullptr;
  std::uint8_t* segment_start = nullptr;
  std::uint8_t* write_cursor = nullptr;
  std::uint32_t segment_capacity = 0;
  std::uint32_t locked_handle = 0;
  NuvexRTItem* target_item = nullptr;
  std::int32_t table_depth = 0;
  std::uint16_t last_pab_id = 0;
  std::uint16_t pending_pab_id = 0;  // set by the element builders: the next definition or reference takes it
  std::uint16_t pab_id_at_table_begin[kWriterLevels] = {};
  std::uint16_t current_column[kWriterLevels] = {};
  std::uint16_t current_row[kWriterLevels] = {};
  std::uint16_t hotspot_pab_id = 0;
  WriterColumnSlots column_slots;
  std::uint16_t cell_spacing[kWriterLevels] = {};
  std::uint16_t cell_left[kWriterLevels] = {};
  std::uint16_t cell_right[kWriterLevels] = {};
  std::int32_t cell_hidden[kWriterLevels] = {};
  std::int32_t cell_spans_columns[kWriterLevels] = {};
  // Per level, the bottom border of the last cell written in each of the first 30 columns: a table
  // nested in a cell keeps its rows apart from the rows of the table around it.
  std::uint16_t bottom_border[kWriterLevels][kWriterBorderColumns] = {};
  std::int32_t border_reconciliation = 0;
  std::int32_t in_table[kWriterLevels] = {};
  std::int32_t hotspot_open = 0;
  std::int32_t inside_html = 0;
  std::int32_t no_cell_yet[kWriterLevels] = {};
  std::int32_t column_slot_pending[kWriterLevels] = {};
  std::int32_t forced_fit[kWriterLevels] = {};
  std::uint16_t cell_pab_id[kWriterLevels] = {};
  std::int32_t link_state = 0;
  std::int32_t file_hotspot_open = 0;
  std::int32_t v4_file_hotspot_open = 0;
  std::int32_t popup_open = 0;
  std::int32_t inside_text_bracket = 0;
  std::int32_t raw_mode = 0;  // no nesting rules (append engine, content operations)
  std::int32_t after_table = 0;
  std::uint8_t text_state = 0;  // 0 other, 1 empty text run, 2 text run with text, 3 end of a text bracket
  std::uint8_t row_counter[kWriterLevels] = {};
  std::uint32_t note = 0;
  const char* item_name = nullptr;
  writer_handle_info handles[kWriterHandleSlots] = {};
  std::uint16_t handle_count = 0;
  std::uint16_t program_code = 0;
  std::int32_t fit_only_when_forced = 0;
  std::uint8_t current_pab[kPabImageSize] = {};
  std::int32_t mark_on_reference = 0;
  std::uint8_t saved_pabs[kWriterLevels][kPabImageSize] = {};
  std::uint8_t current_pab_ref[4] = {};
  std::uint8_t saved_pab_refs[kWriterLevels][4] = {};
  void* capture_target = nullptr;
  CaptureRecordFn capture_record = nullptr;
};

// Writer state kept per thread: shared by every writer working on that thread.
std::uint16_t WriterLastSignature();
void SetWriterLastSignature(std::uint16_t signature);
// While the fixup switch is on, the nesting rules let records through (repair operations).
int WriterFixup();
void SetWriterFixup(int on);

// Sets the fixup switch for the life of the guard and puts back the value it found, so that a repair or
// a save with fixup cannot leave later writers accepting structurally broken rich text.
class ScopedWriterFixup {
 public:
  explicit ScopedWriterFixup(int on) : saved_(WriterFixup()) { SetWriterFixup(on); }
  ~ScopedWriterFixup() { SetWriterFixup(saved_); }
  ScopedWriterFixup(const ScopedWriterFixup&) = delete;
  ScopedWriterFixup& operator=(const ScopedWriterFixup&) = delete;

 private:
  int saved_;
};

// Writes one record (host form, `length` bytes including its header) through the nesting rules into
// the target item's output body. The caller keeps its record. Returns 0 (written or dropped), 257 (no
// target item, item state or output body), 263 (memory), 1027 (refused by a nesting rule; the program
// code becomes 20022 and the message goes to the host status line), 1028 (no record, or a record
// longer than the writer's scratch area), or the status of a segment change or of the capture.
plat::STATUS AppendCDRecord(const void* record, std::uint16_t signature, std::uint16_t length, cdoutput_info* out);

// The column collection of the current table level: while the level's current cell in its first row
// has not yet given its column a paragraph definition, `rec` becomes that column's definition (its margins
// fitted to the cell when `fit`). A column past the level's 64 slots collects nothing.
void CollectColumnDefinition(cdoutput_info* out, const std::uint8_t* rec, std::uint16_t length, bool fit);

// A CDTEXT of length + 8: the given 8-byte header (its FONTID is kept) or face 1, size 10; then the text.
plat::STATUS AppendCDText(const char* text, std::uint16_t length, const std::uint8_t* header, cdoutput_info* out);
// 6-byte CDBEGINRECORD / CDENDRECORD around records of the inner signature.
plat::STATUS AppendCDBegin(std::uint16_t inner_signature, std::uint16_t version, cdoutput_info* out);
plat::STATUS AppendCDEnd(std::uint16_t inner_signature, std::uint16_t version, cdoutput_info* out);
// 8-byte byte-form colour record (CDCOLOR 210, 211, 114): flags word with the RGB bit, red, green, blue.
plat::STATUS AppendCDColor(std::uint8_t signature, std::uint32_t rgb, std::uint16_t flags, cdoutput_info* out);
// 18-byte byte-form record holding two 32-bit values.
plat::STATUS AppendCDPairRecord(std::uint8_t signature, std::uint32_t first, std::uint32_t second,
                                cdoutput_info* out);
// 140-byte CDTABLELABEL: the label (at most 127 characters) and the flags word.
plat::STATUS AppendCDTableLabel(std::uint16_t flags, const char* label, std::uint16_t length, cdoutput_info* out);

// A model run is a chain of record nodes around one text run (for instance a begin record, a colour
// record, the text, the end record): new text is written with the model's records around it.
// AppendCDTextWithPending writes the model's records up to its first text or end record, then the new
// text, then (when the model opened a begin record) the model's records after its text up to and with
// the end record. FlushPendingRecords writes the model's records up to and with its first text or end
// record and, after a text record inside a begin record, the rest up to and with the end record. Each
// returns the last status.
plat::STATUS AppendCDTextWithPending(const char* text, std::uint16_t length, const std::uint8_t* header,
                                     const cdrecord_info* model, cdoutput_info* out);
plat::STATUS FlushPendingRecords(const cdrecord_info* model, cdoutput_info* out);
