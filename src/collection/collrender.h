// The run state of one HTML, web archive or mail archive export of a collection, shared by its setup
// and closing (collrender.cpp), its tables of contents (colltoc.cpp) and its document loop
// (collrender_loop.cpp).
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "collection/collcompose.h"
#include "collection/colli.h"
#include "platform/core/status.h"
#include "platform/nsf/types.h"

class NuvexRTItem;
class NuvexRTChunk;

// SaveAsMIMEMode.
inline constexpr std::uint16_t kMimeModeHtml = 0;
inline constexpr std::uint16_t kMimeModeWebArchive = 1;
inline constexpr std::uint16_t kMimeModeMailArchive = 2;
// The size of the export's own output buffer.
inline constexpr std::uint32_t kCollRenderBufferSize = 65406;

// The note that AttachDBHandle= and AttachNoteHandle= name: both open in this process, the note in
// that database, and never inside a web run. 1 with the note; 0 when they are absent; ERR_NOT_FOUND
// when refused.
plat::STATUS CollectionAttachTarget(NuvexCollection* c, const char* options, std::uint32_t* note);
// What an entry is called where a page or a contents list needs a text for it: its title as the
// document holds it ("Link: " in front for a linked entry), else the document's "Title" or "Subject"
// item, else "Document" and `row`. `note` is the open document, or 0 to open it here.
std::string CollectionEntryLabel(NuvexCollection* c, const nuvex_collection* e, plat::nsf::NOTEHANDLE note,
                                 std::uint32_t row);
inline constexpr std::size_t kCollRenderExcludeMax = 50;
// The navigation-bar picture's base64 text length.
inline constexpr std::uint32_t kNavBarBase64Length = 2176;

struct collrender_run {
  NuvexCollection* collection = nullptr;
  LSXLsiSession* session = nullptr;
  std::string file_name;  // empty: none
  bool has_file = false;
  std::uint16_t mode = 0;
  std::string content_type;  // empty: none
  bool has_content_type = false;
  std::string html_type = "HTML";
  const char* void_close = "";
  std::string options;  // the worker's own copy, extended by the setup and per document
  OwnFormLookups own_forms;  // the documents' own forms looked up in this run
  std::string render_props;
  bool props_are_options = false;  // no rendering properties given: the options serve
  char* buffer = nullptr;  // output buffer (the caller's or the own one)
  std::uint32_t* length = nullptr;
  std::uint32_t own_length = 0;
  std::vector<char> own_buffer;
  int to_file = 0;
  NuvexRTItem* header = nullptr;
  NuvexRTItem* footer = nullptr;

  std::string path;  // output path being built
  std::size_t path_cursor = 0;
  std::string name;  // output base name
  std::string extension;
  bool subdirectory = false;
  int capsule = 2;
  std::uint16_t include_toc = 0;
  std::uint32_t data_image_limit = 0;
  std::vector<plat::UNIVERSALNOTEID> excluded;
  bool resume = false;
  plat::UNIVERSALNOTEID resume_unid{};
  std::uint32_t document_number = 0;
  std::uint32_t report_interval = 0;
  bool exact_forms = false;
  std::string unique_formula;
  std::chrono::steady_clock::time_point export_start, interval_start, document_start;
  std::uint32_t temp_note = 0;
  std::uint32_t db = 0;

  const char* ModeWord() const {
    return mode == kMimeModeHtml ? "HTML" : mode == kMimeModeMailArchive ? "Mail Archive (.eml)" : "Web Archive (.mht)";
  }
  const char* Props() const { return props_are_options ? options.c_str() : render_props.c_str(); }
  std::uint16_t PropsLength() const {
    return static_cast<std::uint16_t>(std::min<std::size_t>(std::string_view(Props()).size(), 0xFFFF));
  }
  std::uint16_t OptionsLength() const { return static_cast<std::uint16_t>(std::min<std::size_t>(options.size(), 0xFFFF)); }
  // The caller's length pointer when there is a buffer.
  std::uint32_t* LengthPointer() { return buffer ? (length ? length : &own_length) : nullptr; }
  bool Excluded(const plat::UNIVERSALNOTEID& unid) const;
  // Writes `unique` + extension at the path cursor as a document output name (cut back with CutPath).
  void WriteDocumentName(const std::string& unique);
  void CutPath() { path.resize(path_cursor); }
  // Outputs go to files only for a file export with a file name; otherwise to the buffer and callback.
  bool WritesFiles() const { return to_file && has_file; }
  // The text the item writers get as the output name: the path, or "0" without a file name.
  const char* OutputName() const { return has_file ? path.c_str() : "0"; }
  // Server-log and status seconds since a start.
  static double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  }
};

// A property value of the run's options (empty when absent); `present` tells absent from empty.
std::string CollRenderOption(const std::string& options, const char* key, bool* present = nullptr);

// Output names from the file name, CollectionPrefix= and UseSubdirectory= (the path, its cursor and the
// base name), and the options' PreserveSpaces=, CollectionPrefix= and Extension= additions; false when
// an option value cannot be quoted. A prefix names a file beside the output, never a path.
bool CollRenderNames(collrender_run* run);
// The tables of contents: the category pages and master contents, or the single contents. Answers
// false when the export must end (its status pair is then set).
bool CollRenderContents(collrender_run* run);
// The document loop, the summary and the combined output.
void CollRenderDocuments(collrender_run* run);
// Renders one rich-text item through the writer of the run's mode to `name`, registering the run's
// capsule handles for the rendering. `origin` may be null. Returns 0 when the page was written, else
// the item's status, or its program code when the writer refused without a status (a file that cannot
// be opened).
plat::STATUS CollRenderWrite(collrender_run* run, NuvexRTItem* item, const char* name, const std::uint8_t* origin);
// The log line of a page or document whose rendering failed with `status`.
void CollRenderFailureLine(collrender_run* run, plat::STATUS status, const char* name);
// A page of the export's own (the combined body, a contents page) that could not be written: the
// export's failure, logged and kept as the collection's status pair unless one is there already.
void CollRenderPageFailed(collrender_run* run, plat::STATUS status, NuvexRTItem* item, const char* name);
// The unique output name of a document (its UNID text, or the UniqueIDFormula= result confined to one
// file name).
std::string CollRenderUniqueName(collrender_run* run, std::uint32_t note, const std::string& unid_text);
// Appends a link with a non-empty label to the chunk; throws when the chunk cannot make it.
void CollRenderAppendLink(NuvexRTChunk* chunk, const std::string& label, const std::string& target);
