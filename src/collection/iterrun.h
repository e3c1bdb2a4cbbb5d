// The run state of one iteration export (NuvexCollection::SaveAsIterInternal): the worker runs in
// phases (setup, document loop, stream openings and records, the per-document work and the closing),
// and every phase reads what the earlier ones left here. Also the output-buffer hand-off at record
// boundaries and the release of everything a run holds.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "collection/colli.h"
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
// The end of the run: whatever the buffer holds is handed on, files closed and everything released.
void IterFinishRun(iterrun_info* run);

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
