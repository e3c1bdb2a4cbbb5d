// The run state of one iteration export (NuvexCollection::SaveAsIterInternal): the worker runs in
// phases (setup, document loop, stream openings and records, the per-document work and the closing),
// and every phase reads what the earlier ones left here. Also the output-buffer hand-off at record
// boundaries and the release of everything a run holds.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "collection/colli.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "collection/iteritems.h"
#include "platform/charset/translate.h"
#include "platform/nsf/types.h"
#include "session/propstr.h"

// Size of the export's text buffer and the fill above which no further document is started.
inline constexpr std::uint32_t kIterBufferSize = 65406;
inline constexpr std::uint32_t kIterBufferLimit = 61310;
inline constexpr std::uint32_t kIterDirectorySize = 2048;
inline constexpr std::uint16_t kIterExcludeMax = 50;

enum class IterFlavour { kNone, kCloudant, kDomino, kMongoDB, kSalesforce, kWatson };

// Places of the catch-alls (fixed numbers written into their messages).
enum class IterGuard { kRepeatChunks = 1, kFieldToFile = 2, kFieldValue = 3 };

struct iterrun_info {
  // ---- arguments ----
  NuvexCollection* collection = nullptr;
  LSXLsiSession* session = nullptr;
  const char* output_type = nullptr;
  const char* item_list = nullptr;
  const char* linked_list = nullptr;
  std::uint16_t mode = 0;
  const char* properties = "";
  std::uint32_t property_length = 0;
  char* caller_buffer = nullptr;
  int to_file = 0;
  const plat::UNIVERSALNOTEID* start_unid = nullptr;

  // ---- setup ----
  int debug_level = 0;
  PropertyKeyIndex<kPropertyIndexKeys> index;
  char* work_dir = nullptr;     // working directory (2,048 bytes)
  char* attach_dir = nullptr;   // attachment and image directory (2,048 bytes)
  char* scratch = nullptr;      // scratch text of the later phases (2,048 bytes)
  plat::nsf::NOTEHANDLE definition_note = 0;
  bool plain_lines = false;
  plat::UNIVERSALNOTEID exclusions[kIterExcludeMax] = {};
  std::uint16_t exclusion_count = 0;
  bool resume_pending = false;
  plat::UNIVERSALNOTEID resume{};
  std::string file_name;        // as given, or the default name; empty without a file
  std::string side_dir;         // "<name>_files"
  std::string url_dir;          // the side directory's last component
  const char* closer = "";
  plat::TIMEDATE start_time{};
  std::uint32_t start_ticks = 0, interval_ticks = 0, document_ticks = 0;
  IterFlavour flavour = IterFlavour::kNone;
  bool domino_metadata = false, include_unid = false, include_parent_unid = false, omit_zero_parent = false;
  char sfdc_item[36] = {};
  bool separate_list_entries = false;
  bool unid_as_folder = true;
  bool single = false;
  std::uint16_t iso_date = 0;
  bool write_doctype = true;
  char* render_props = nullptr;
  std::uint32_t render_props_size = 0;
  plat::charset::TranslationTablePtr charset;
  std::uint16_t charset_id = 0;
  std::string charset_name;  // the Charset= name of a set other than UTF-8, which an XML declaration names
  bool add_bom = false;
  std::uint32_t max_rows = 0;
  std::FILE* output = nullptr;
  char* buffer = nullptr;
  bool own_buffer = false;
  std::uint32_t cursor = 0;
  char separator[12] = ",";
  bool pretty = false;
  const char* indent = "";
  std::uint32_t db = 0;
  bool own_db = false;  // db was opened by the setup (and is closed at release), not a caller's lent handle
  bool include_responses = false, at_least_once = false;
  char restrict_form[132] = {};
  bool repeat_chunk = false, repeat_item = false, repeat_response = false, repeat_attachment = false;
  bool include_repeat_info = false, include_hash = false, include_no_attachments = false;
  char repeat_chunk_def[128] = {};
  char repeat_body[64] = "Body";
  char repeat_selection[256] = {};
  int repeat_star = -1;
  std::uint16_t repeat_count = 1;
  bool repeat_at_least_once = false;
  bool rich_text_event = false;
  bool output_to_event = false;
  std::uint16_t piece_size = 0;
  std::uint32_t report_interval = 0;
  iteritems_info* items = nullptr;

  // ---- document loop ----
  char* watson_body = nullptr;
  char* watson_body_work = nullptr;
  char* watson_iteration = nullptr;
  char* watson_iteration_work = nullptr;
  std::uint32_t census_entries = 0, census_documents = 0;
  std::uint32_t attempted = 0, classified = 0;
  std::uint32_t rows_written = 0;
  nuvex_collection* entry = nullptr;
  plat::nsf::NOTEID note_id = 0;
  plat::nsf::NOTEHANDLE note = 0;
  plat::UNIVERSALNOTEID note_unid{};  // the universal id of `note`, read when it was opened
  char unid_text[33] = {};
  char unique_id[64] = {};
  plat::nsf::NOTEHANDLE related = 0;
  std::vector<plat::nsf::NOTEID> responses;
  std::size_t response_next = 0;
  std::uint16_t responses_left = 0;
  NuvexRTItem* current_item = nullptr;  // the rich-text item a guarded step works on

  // ---- records ----
  bool rtfields_to_files = false, rtfields_as_archive = false;
  char link_ext[16] = {};
  char link_dir[133] = {};
  bool link_path = false;
  bool skip_extracts = true;
  bool use_cdata = false;
  bool json_escapes = false;  // JSON values keep every character as a JSON escape ("JSONEscapes=")
  bool all_items = false;
  bool field_titles = false;
  char object_name[64] = "quorvel-results";
  char group_name[64] = {};
  char doc_element[64] = {};
  char root_args[128] = {};
  bool rss = false;
  char* csv_header = nullptr;
  std::uint32_t csv_header_length = 0;
  std::uint32_t record_start = 0;
  bool key_written = false;
  char* saved_opening = nullptr;
  std::uint32_t saved_opening_length = 0;
  std::uint32_t iteration_pass = 0;

  // ---- iterations, values and the end of the run ----
  std::int32_t iteration_count = 0;
  std::int32_t iteration_number = 0;
  std::uint32_t records = 0;            // records opened in the run (the separator rule and "Count")
  bool element_open = false;            // an XML start tag of the current value is open
  bool cdata_open = false;              // ... with a CDATA section
  const char* open_group = nullptr;     // path prefix of the open JSON member or XML element group
  bool write_failed = false;            // a write, flush or close of the output file failed
  bool truncated = false;               // text was dropped because the caller's buffer was full
  bool html_object = false;             // the JSON {"type":"html","content": wrapper is open
  // Item kind: the entries of each repeat item and the collecting pass.
  std::vector<std::vector<std::string>> repeat_entries;
  std::vector<bool> repeat_has_text;     // per entry list: false for the one empty entry of RepeatAtLeastOnce=
  std::uint32_t rollback = 0;
  bool collecting = false;
  std::int32_t largest_entries = 0;
  // Attachment kind.
  std::int32_t attachment_count = 0, field_file_count = 0;
  std::uint32_t attachment_cursor = 0;  // item id of the current $FILE item
  // Chunk kind.
  NuvexRTItem* chunk_item = nullptr;
  NuvexRTChunk* iteration_chunk = nullptr;
  std::string chunk_text;
  bool body_item = false;               // the current value is the chunk kind's body item
  std::vector<char> value_area;         // formula results (65,343 bytes once a formula runs)
  // Text kept between values so that a value costs no allocation once they have grown: the value's
  // own text, its escaped form on the way to the record, and the entries of a text list.
  std::string value_text;
  std::string value_scratch;
  std::vector<std::string_view> list_entries;
  // Where the joints of a JSON text list's value are (one offset per joint), so that an entry that
  // itself holds the joint's characters stays one entry.
  std::vector<std::size_t> list_joints;

  ~iterrun_info();
  const char* ModeWord() const { return (mode & kIterCSV) ? "CSV" : (mode & kIterJSON) ? "JSON" : "XML"; }
  bool IsCSV() const { return mode & kIterCSV; }
  bool IsJSON() const { return !(mode & kIterCSV) && (mode & kIterJSON); }
  bool IsXML() const { return !(mode & (kIterCSV | kIterJSON)) && (mode & kIterXML); }
  // Property readers over the index.
  int Value(const char* key, char* out, std::uint16_t cap) const;
  int YesNo(const char* key, int default_value) const;
  // Appends at the cursor, never past the buffer (false when it does not fit).
  bool Write(std::string_view text);
  bool Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// ---- phases ----
// Setup: 0 to go on; otherwise the run has been released and ended with the status in the collection.
std::uint16_t IterSetup(iterrun_info* run);
// The loop over the documents, from the Watson templates to the end of the walk.
void IterDocumentLoop(iterrun_info* run);
// The record options (read before anything is written) and the stream opening.
void IterReadRecordOptions(iterrun_info* run);
void IterWriteStreamOpening(iterrun_info* run);
// The record separator and opening of the current document, then the RSS guid.
void IterWriteRecordOpening(iterrun_info* run);
// The first response of the current note that opens and whose form the restricting form name holds
// (any, without one), among its first 1,000 responses; none leaves the related note 0.
void IterFindRelatedResponse(iterrun_info* run);
// The end of the run: whatever the buffer holds is handed on, the closing written, files closed and
// everything released (the normal end, or the stopped end after a document left an extended status).
void IterFinishRun(iterrun_info* run, bool stopped = false);
// The iterations of the current document: their count, record openings, item values and closes.
void IterDocumentIterations(iterrun_info* run);
// The walk over the four item lists for one record.
void IterItemLoop(iterrun_info* run);
// The stream closing of the layout (nothing for CSV and text).
void IterWriteClosing(iterrun_info* run);
// Appends text to the record buffer; when it does not fit, the buffer goes to the file or the event
// first (the caller's buffer of a text form keeps what fits and marks the run truncated).
inline void IterPut(iterrun_info* run, std::string_view text);
// The general case of IterPut: text that does not fit goes on after each hand-over.
void IterPutSlow(iterrun_info* run, std::string_view text);
inline void IterPut(iterrun_info* run, std::string_view text) {
  // Most pieces fit in what is left of the buffer: copied here without a call.
  if (!text.empty() && run->buffer && text.size() <= kIterBufferSize - 1 - run->cursor) {
    std::memcpy(run->buffer + run->cursor, text.data(), text.size());
    run->cursor += static_cast<std::uint32_t>(text.size());
    run->buffer[run->cursor] = '\0';
    return;
  }
  IterPutSlow(run, text);
}
void IterPutf(iterrun_info* run, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Note text (LMBCS) in the run's output character set (UTF-8 with XML's forbidden characters replaced
// for XML output).
std::string IterToOutput(const iterrun_info* run, std::string_view lmbcs);
// XML text or attribute value written in UTF-8 (escaped, outside CDATA sections) in the output set of an
// XML export; in a set other than UTF-8 the characters it cannot hold are numeric character references.
std::string IterEncodeXML(const iterrun_info* run, std::string_view utf8);
// Writes a text in the output's character set as one CSV field: quoted, quotes doubled, when it holds
// the separator, a quote or a line end; as it is otherwise.
void IterPutCsvField(iterrun_info* run, std::string_view text);
// The OutputToEvent hand-over during a value: past the piece size (8,192 without one) the text up to
// the last blank or colon is handed on. IterPassExportTextDue is the hand-over itself, once due.
void IterPassExportTextDue(iterrun_info* run);
inline void IterPassExportText(iterrun_info* run) {
  if (!run->output_to_event || run->output || !run->buffer) return;
  if (run->piece_size == 0 ? run->cursor <= 8192 : run->cursor < run->piece_size) return;
  IterPassExportTextDue(run);
}
// The shortest text that reads back as the number (what std::to_chars writes), appended to `out`.
void IterAppendNumber(std::string& out, double v);
// The boolean rule of a text item: true or false for any text.
bool IterTextIsTrue(std::string_view v);
// Writes to the output file; a failure is logged once and ends the run with 263.
bool IterFileWrite(iterrun_info* run, const char* data, std::size_t n);

// ---- helpers shared by the phases ----
// The record-boundary hand-off (to the output file, or in pieces to the ActOnText callback).
void IterHandOff(iterrun_info* run);
// Releases every buffer, table, file and list the run holds (a caller's buffer is never released).
void IterRelease(iterrun_info* run);
// A line to the host status line and the server log.
void IterReport(const char* text, std::uint16_t status);
// Opens an export file by its platform name, for writing or appending: regular files only (a directory,
// device or pipe is refused without waiting on it). Null when it cannot be opened.
std::FILE* IterOpenExportFile(const std::string& name, bool append);
// Opens an export's log file (appending or anew) into the collection, with the status message and the
// opening lines; on failure the message goes to the status routine and the server log (257) and the
// collection's log level is cleared.
void OpenExportLogFile(NuvexCollection* c, const std::string& log_name, bool append, const char* mode_word);
// Runs one guarded step of a document: a failure of any kind inside it marks the document (export
// state 42), writes the place's messages and cleans up the current rich-text item; the export goes on.
// Returns false when the step failed.
template <typename F>
bool IterGuarded(iterrun_info* run, IterGuard place, const char* item_name, F&& step);
void IterCatastrophe(iterrun_info* run, IterGuard place, const char* item_name);

template <typename F>
bool IterGuarded(iterrun_info* run, IterGuard place, const char* item_name, F&& step) {
  try {
    step();
    return true;
  } catch (...) {
    IterCatastrophe(run, place, item_name);
    return false;
  }
}
