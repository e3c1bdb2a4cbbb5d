// The working state of one MIME export of an item (NuvexRTItem::SaveAsMimeInternal) and the writers its
// phases share: the output kinds (the caller's buffer flushed through the output callback, a stream or
// the worker's own file, Notes MIME part items of the note), the mail headers, the multipart body and
// the JSON form of the same structure.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/status.h"
#include "platform/nsf/types.h"
#include "render/imageoffsets.h"

class LSXLsiSession;
class NuvexCollection;
class NuvexRTChunk;
class NuvexRTItem;
using ChunkActOnTextFn = void (*)(NuvexRTChunk* chunk, const char* text, std::uint16_t length);

// Program code of every MIME export failure.
inline constexpr std::uint16_t kMimeProgramCode = 20014;
// Status of "not this part, go on" (also: no output name).
inline constexpr plat::STATUS kMimeStatusNoName = 546;
// Attachment parts and rendered images from this size on travel as "binary" in the note kind.
inline constexpr std::uint32_t kMimeBinaryFrom = 21803;
// Body images from this size on go through a temporary file in the note kind.
inline constexpr std::uint32_t kMimeImageFileFrom = 32704;

enum class MimeOutputKind { kBuffer, kStream, kNote };

// One MIME part item of the note kind.
struct MimeNotePart {
  std::uint8_t part_type = 2;  // 1 prolog, 2 body, 3 epilog
  std::uint32_t flags = 0;     // 1 boundary, 2 headers, 4 body names an attachment
  std::string boundary, headers, body;
};

struct MimeExportRun {
  NuvexRTItem* item = nullptr;
  LSXLsiSession* session = nullptr;

  // Arguments.
  std::string output_name, html_header, alt_header, format_name, mime_options, render_options;
  // The options the plain-text alternative renders with: the render options without the transfer
  // encoding that only the HTML part's header declares (its own header names none).
  std::string text_render_options;
  bool alt_given = false;
  char* buffer = nullptr;
  std::uint32_t capacity = 0;
  std::uint32_t position = 0;
  // The last byte written to the buffer or stream: a closing delimiter starts on a line of its own.
  char last_written = '\n';
  bool convert_first = true;
  bool to_file = false;
  NuvexCollection* collection = nullptr;
  ChunkActOnTextFn callback = nullptr;
  void* query_link_data = nullptr;
  const std::uint8_t* originator_id = nullptr;
  std::uint16_t render_tag = 0;
  bool force_mixed = false;
  std::FILE* stream = nullptr;
  bool own_file = false;

  // Per-call state.
  long document_number = -1;
  std::string eol = "\r\n";
  bool message_file = false;
  unsigned envelope = 0;
  unsigned cache_journal = 0;
  bool use_attached_images = false;
  bool json = false;
  bool json_started = false;  // a part or layer object was written (the separator is no longer empty)
  std::uint16_t calendar_kind = 0;
  std::string calendar_header;
  std::string unid_text;  // 32 hexadecimal digits of the evaluation note
  std::string rel, alt, mix;
  bool mixed = false, related = false, alternative = false, background = false;
  bool force_counts = false;   // mixed was set by forceMixed alone
  bool body_attachments = false;  // the record scan met a file attachment hotspot
  plat::nsf::NOTEHANDLE note = 0;
  plat::nsf::NOTEHANDLE eval_note = 0;
  plat::STATUS failure = 0;  // last Notes failure while writing parts
  std::uint32_t data_image_limit = 0;  // 0: none; 0xFFFFFFFF: every image kept in the HTML
  std::uint16_t attachments = 0;
  std::uint16_t images = 0;
  std::uint32_t link_counters[4] = {};
  std::uint32_t section_counter = 0;
  std::string use_attached_file, use_header_file;
  bool use_cached_file = false;
  bool use_header_cache = false;
  std::string alt_item;                    // "AltMimeField=": the item rendered as the plain-text part
  std::vector<std::string> html_cids;      // "cid:" names the HTML part refers to, decoded, in order
  std::uint16_t image_parts = 0;           // inline image parts written so far
  std::uint16_t part_files = 0;            // text parts of the note kind held in attachments
  bool attachment_pass = false;            // the pictures inside file hotspots were written as icons
  std::string attachment_handling;
  std::vector<std::string> attached_here;  // attachments this export put on the note itself
  std::string temp_folder;                 // private folder of temporary image files
  // The image list handed to the renderings: the nodes each adds for the pictures its page names by
  // content id (the head is this export's own and names nothing); freed with the run.
  _Image_Offset_Info image_list;
  bool html_rendered = false;  // the HTML part was rendered by this export (not taken from a cache)
  // An HTML part whose header names no transfer encoding is rendered quoted-printable into a file,
  // stream or buffer: the header line that says so and the option that makes the rendering encode so
  // (empty otherwise). HTML taken from a cache, and the note kind's part items, which readers of the
  // note take as they are, keep the header as given.
  std::string html_encoding_header, html_encoding_option;

  MimeExportRun() = default;
  MimeExportRun(const MimeExportRun&) = delete;
  MimeExportRun& operator=(const MimeExportRun&) = delete;
  ~MimeExportRun() { FreeRenderedImages(&image_list); }

  MimeOutputKind Kind() const {
    if (document_number >= 0 && buffer) return MimeOutputKind::kBuffer;
    if (stream) return MimeOutputKind::kStream;
    return MimeOutputKind::kNote;
  }
  bool InBuffer() const { return Kind() == MimeOutputKind::kBuffer; }
  bool InStream() const { return Kind() == MimeOutputKind::kStream; }
  bool InNote() const { return Kind() == MimeOutputKind::kNote; }

  // Text to the current output (buffer or stream); the note kind takes parts through AppendPart.
  void Write(std::string_view text);
  // Writes the line end first when the output does not stand at the start of a line.
  void WriteLine(std::string_view text) {
    if (last_written != '\n') Write(eol);
    Write(text);
  }
  // Hands what the buffer holds to the output callback (or the collection) and empties it.
  void Flush();
  // Appends one MIME part item named `output_name` to the note.
  void AppendPart(const MimeNotePart& part);
  // Records a Notes failure; the remaining parts are still written.
  void Failed(plat::STATUS status) {
    if (status) failure = status;
  }
  bool Option(const char* key, std::string* value) const;
  std::string OptionText(const char* key) const;
  bool OptionIs(const char* key, const char* value) const;
  bool RenderOption(const char* key, std::string* value) const;
};

// Mail headers (From, Bcc, MIME-Version, envelope and journal lines).
void WriteMimeHeaders(MimeExportRun& run);
// Structure flags, layers, parts, images, attachments and closes.
void WriteMimeBody(MimeExportRun& run);

// Header values: CR and LF dropped (a value never starts another header line).
std::string HeaderSafe(std::string_view text);
// A value inside a quoted header parameter: CR and LF dropped, '"' and '\' escaped.
std::string QuotedParameter(std::string_view text);
// JSON string content (without the quotes): '"', '\', '/' and control characters escaped.
std::string JsonEscape(std::string_view text);
// The renderer's text of one part as a JSON string value, with its quotes.
std::string JsonDataString(const MimeExportRun& run, std::string_view rendered);

// The calendar kind of a note: 1 "Appointment"/"Notice", 2 "Task"/"TaskNotice", 3 "JournalEntry", else
// 0; by its Form (at most 63 characters), else by the name of its database's default form.
std::uint16_t MimeCalendarKind(plat::nsf::NOTEHANDLE note);
// The header of the calendar part: method "REQUEST" for kind 1, else "PUBLISH".
std::string MimeCalendarHeader(std::uint16_t kind, bool quoted_printable, bool encoding_yes,
                               const std::string& charset, const std::string& eol);
