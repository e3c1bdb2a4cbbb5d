// The MIME and calendar output front doors of the item: the short forms of SaveAsMimeInternal,
// ConvertToMIME, ExportToMIME, GenerateMIMEForRTItem, SaveAsICSInternal and GenerateICSForRTItem. Each
// fills the worker's arguments with its constants and does what its callers expect around the call.
#include <cstdio>
#include <string>

#include "mime/icalendar.h"
#include "platform/charset/lmbcs.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/item/htmlout.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "session/utilities.h"

namespace {

// Stored in last_program_code next to each failure status that SaveAsICSInternal records, so the
// two fields are zero together or set together.
constexpr std::uint16_t kProgramCode = 20014;
// Used for two refusals in SaveAsICSInternal: no usable name, and an item whose state is null. The
// caller cannot tell the two apart from the status.
constexpr plat::STATUS kNoName = 546;

// Frees the rendering properties the session keeps between renderings.
void FreeCachedRenderProperties(LSXLsiSession* session) {
  // Each link of the chain may be null, and then there is nothing to free.
  if (session && session->globals && session->globals->cached_render_context) {
    // The pointer is cleared right after the cleanup. Without that, the next GenerateMIMEForRTItem
    // on this session would hand the same context to CleanupXMLProperties a second time.
    session->CleanupXMLProperties(session->globals->cached_render_context);
    session->globals->cached_render_context = nullptr;
  }
}

}  // namespace

// Short form for callers with no stream, no forced mixed layout and no interest in the counts. The
// overloads differ by argument count, 17 here against 21 in the call, so the four trailing
// constants also do the choosing: without them the call would pick this same overload and recurse
// without end.
void NuvexRTItem::SaveAsMimeInternal(const char* output_name, const char* html_header, const char* alt_header,
                                     const char* format_name, const char* mime_options,
                                     std::uint16_t mime_options_length, const char* render_options,
                                     std::uint16_t render_options_length, char* output_buffer,
                                     std::uint32_t* output_length, int convert_first, int to_file,
                                     NuvexCollection* collection, ChunkActOnTextFn output_callback,
                                     void* query_link_data, const std::uint8_t* originator_id,
                                     std::uint16_t render_tag) {
  SaveAsMimeInternal(output_name, html_header, alt_header, format_name, mime_options, mime_options_length,
                     render_options, render_options_length, output_buffer, output_length, convert_first, to_file,
                     collection, output_callback, query_link_data, originator_id, render_tag, 0, nullptr, nullptr,
                     nullptr);
}

// The 19-argument form, for callers that want the attachment and image counts but have no stream.
// It slips the 0 and the null stream in ahead of the two count pointers, so the order of these
// last four arguments matters.
void NuvexRTItem::SaveAsMimeInternal(const char* output_name, const char* html_header, const char* alt_header,
                                     const char* format_name, const char* mime_options,
                                     std::uint16_t mime_options_length, const char* render_options,
                                     std::uint16_t render_options_length, char* output_buffer,
                                     std::uint32_t* output_length, int convert_first, int to_file,
                                     NuvexCollection* collection, ChunkActOnTextFn output_callback,
                                     void* query_link_data, const std::uint8_t* originator_id,
                                     std::uint16_t render_tag, std::uint16_t* attachment_count,
                                     std::uint16_t* image_count) {
  SaveAsMimeInternal(output_name, html_header, alt_header, format_name, mime_options, mime_options_length,
                     render_options, render_options_length, output_buffer, output_length, convert_first, to_file,
                     collection, output_callback, query_link_data, originator_id, render_tag, 0, nullptr,
                     attachment_count, image_count);
}

// Converts without a file or a buffer: to_file is 0 and both buffer arguments are null, so the
// caller gets no text back through its arguments. It goes through the 17-argument form, which
// supplies a zero force_mixed and a null stream.
void NuvexRTItem::ConvertToMIME(const char* output_name, const char* html_header, const char* alt_header,
                                const char* format_name, const char* mime_options, std::uint16_t mime_options_length,
                                const char* render_options, std::uint16_t render_options_length,
                                void* query_link_data) {
  SaveAsMimeInternal(output_name, html_header, alt_header, format_name, mime_options, mime_options_length,
                     render_options, render_options_length, nullptr, nullptr, 1, 0, nullptr, nullptr,
                     query_link_data, nullptr, 0);
}

// The stream decides the mode: a non-null one turns to_file on, a null one leaves it 0. With a
// null stream and force_mixed 0, this call ends in the same worker arguments as the shorter
// ConvertToMIME.
void NuvexRTItem::ConvertToMIME(const char* output_name, const char* html_header, const char* alt_header,
                                const char* format_name, const char* mime_options, std::uint16_t mime_options_length,
                                const char* render_options, std::uint16_t render_options_length,
                                void* query_link_data, std::uint16_t force_mixed, std::FILE* stream) {
  SaveAsMimeInternal(output_name, html_header, alt_header, format_name, mime_options, mime_options_length,
                     render_options, render_options_length, nullptr, nullptr, 1, stream ? 1 : 0, nullptr, nullptr,
                     query_link_data, nullptr, 0, force_mixed, stream, nullptr, nullptr);
}

void NuvexRTItem::ExportToMIME(const char* output_name, const char* html_header, const char* alt_header,
                               const char* format_name, const char* mime_options, std::uint16_t mime_options_length,
                               const char* render_options, std::uint16_t render_options_length,
                               void* query_link_data) {
  // The caller names the file in stored text (LMBCS); the host names its files in UTF-8.
  const std::string host_form = output_name ? plat::charset::LmbcsToUtf8(output_name) : std::string();
  // A null name is passed on as null and not as an empty string, so the two cases stay distinct
  // for the callee. The converted text lives in a named local because c_str() points into it and
  // must stay valid until the call returns.
  ExportToMIMEHostFile(output_name ? host_form.c_str() : nullptr, html_header, alt_header, format_name, mime_options,
                       mime_options_length, render_options, render_options_length, query_link_data);
}

// Takes a path that is already in the host's form and passes it on unchanged, so LMBCS text must
// go through ExportToMIME instead. to_file is 1 while the stream is null, which leaves the path as
// the only destination named in the call.
void NuvexRTItem::ExportToMIMEHostFile(const char* host_path, const char* html_header, const char* alt_header,
                                       const char* format_name, const char* mime_options,
                                       std::uint16_t mime_options_length, const char* render_options,
                                       std::uint16_t render_options_length, void* query_link_data) {
  SaveAsMimeInternal(host_path, html_header, alt_header, format_name, mime_options, mime_options_length,
                     render_options, render_options_length, nullptr, nullptr, 1, 1, nullptr, nullptr,
                     query_link_data, nullptr, 0, 0, nullptr, nullptr, nullptr);
}

// The form that can take a collection. It requires a buffer and its length even when a stream is
// given, and to_file stays 0 either way. If the buffer, the length or the session is missing it
// returns without a word, leaving the outputs as they were.
void NuvexRTItem::GenerateMIMEForRTItem(std::uint16_t document_number, const char* html_header,
                                        const char* alt_header, const char* format_name, const char* mime_options,
                                        std::uint16_t mime_options_length, const char* render_options,
                                        std::uint16_t render_options_length, char* buffer,
                                        std::uint32_t* buffer_length, NuvexCollection* collection,
                                        ChunkActOnTextFn act_on_text, void* query_link_data, std::FILE* stream,
                                        std::uint16_t* attachment_count, std::uint16_t* image_count) {
  if (!buffer_length || !buffer || !session) return;
  // The appending callback is only a default for callers that gave neither a callback nor a
  // collection. With a collection and no callback, the null callback goes to the worker as it is.
  if (!act_on_text && !collection) {
    // Document 0 starts a new run, so the text cached under kActOnTextName is dropped first. Later
    // numbers skip the cleanup and leave the cache as the earlier documents left it, so a run has
    // to begin with 0.
    if (document_number == 0) session->CleanUpCachedStuff(kActOnTextName);
    act_on_text = &AppendToActOnTextCallback;
  }
  // The document number doubles as the output name. Its largest value, 65535, needs five digits
  // and a terminator, so 16 bytes are ample.
  char number[16];
  std::snprintf(number, sizeof number, "%d", static_cast<int>(document_number));
  SaveAsMimeInternal(number, html_header, alt_header, format_name, mime_options, mime_options_length, render_options,
                     render_options_length, buffer, buffer_length, 1, 0, collection, act_on_text, query_link_data,
                     nullptr, 0, 0, stream, attachment_count, image_count);
  // Must follow the worker call, since the cached context belongs to the rendering that has just
  // ended. The early return above leaves the cache alone.
  FreeCachedRenderProperties(session);
}

// The form without a collection. Unlike the one above it installs no default callback, clears no
// cached text for document 0, and accepts a stream in place of the buffer.
void NuvexRTItem::GenerateMIMEForRTItem(std::uint16_t document_number, const char* html_header,
                                        const char* alt_header, const char* format_name, const char* mime_options,
                                        std::uint16_t mime_options_length, const char* render_options,
                                        std::uint16_t render_options_length, char* buffer,
                                        std::uint32_t* buffer_length, ChunkActOnTextFn act_on_text,
                                        void* query_link_data, std::FILE* stream, std::uint16_t* attachment_count,
                                        std::uint16_t* image_count) {
  // Either a complete buffer pair or a stream will do, but the session is needed in both cases. A
  // buffer without its length counts as no buffer, so it passes only if a stream is there too.
  if (!((buffer_length && buffer) || stream) || !session) return;
  char number[16];
  std::snprintf(number, sizeof number, "%d", static_cast<int>(document_number));
  // A stream switches to_file on. The buffer pair is still passed along, and may be null here when
  // the stream alone satisfied the check.
  SaveAsMimeInternal(number, html_header, alt_header, format_name, mime_options, mime_options_length, render_options,
                     render_options_length, buffer, buffer_length, 1, stream ? 1 : 0, nullptr, act_on_text,
                     query_link_data, nullptr, 0, 0, stream, attachment_count, image_count);
  FreeCachedRenderProperties(session);
}

// Forwards to the 16-argument form with a null collection and a null stream. That form's rules
// therefore apply: the buffer pair is required, and a null callback is replaced by the appending
// one, with the cache cleared for document 0.
void NuvexRTItem::GenerateMIMEForRTItem(std::uint16_t document_number, const char* html_header,
                                        const char* alt_header, const char* format_name, const char* mime_options,
                                        std::uint16_t mime_options_length, const char* render_options,
                                        std::uint16_t render_options_length, char* buffer,
                                        std::uint32_t* buffer_length, ChunkActOnTextFn act_on_text,
                                        void* query_link_data, std::uint16_t* attachment_count,
                                        std::uint16_t* image_count) {
  GenerateMIMEForRTItem(document_number, html_header, alt_header, format_name, mime_options, mime_options_length,
                        render_options, render_options_length, buffer, buffer_length, nullptr, act_on_text,
                        query_link_data, nullptr, attachment_count, image_count);
}

// Settles a name, picks the calendar kind, makes sure the item's records are loaded, then lets
// ExportICalendar write to the stream. The outcome is reported only through last_notes_status and
// last_program_code. Loaded records stay in state->loaded_body, so a later call on the same item
// reuses them.
void NuvexRTItem::SaveAsICSInternal(const char* output_name, const char*, const char* options, std::uint16_t,
                                    const char*, std::uint16_t, int, int to_file, NuvexCollection*,
                                    ChunkActOnTextFn, void*, const std::uint8_t*, std::uint16_t, std::FILE* stream,
                                    int* first_call, timezone_ics_info* zones, int last_call) {
  // 1.
  SetQuorvelDebugLevel(GetDebugLevel());
  // Both fields are reset up front, so a call that succeeds leaves 0 and not the failure of an
  // earlier one.
  last_notes_status = 0;
  last_program_code = 0;
  // 2.
  std::string name = output_name ? output_name : "";
  // An empty name falls back on a fixed one for file output and on FieldName otherwise. With
  // to_file 0 and a field called Body, the name becomes "Body". The name only decides whether the
  // work goes ahead; it is not handed to the writer.
  if (name.empty()) name = to_file ? "export.mht" : (FieldName ? FieldName : "");
  // This test must come before loaded_body is touched, because that step dereferences state.
  if (name.empty() || !state) {
    last_notes_status = static_cast<std::uint16_t>(kNoName);
    last_program_code = kProgramCode;
    return;
  }
  // 3. The calendar kind by the Form, else by the database title.
  std::string form;
  // The form name is read with a limit of 63. The database title stands in only when the note
  // yields no form text at all.
  plat::nsf::ItemGetText(note_handle, "Form", &form, 63);
  if (form.empty()) plat::nsf::DbTitleGet(plat::nsf::NoteDb(note_handle), &form);
  const std::uint16_t kind = IcsKindForForm(form);
  // 4.
  if (!state->loaded_body) state->loaded_body = LoadItemRecords(this, 1, nullptr, 0, nullptr, nullptr);
  // 5. The writer's status is the outcome.
  int first = 1;
  // first_call lets a caller carry one flag through a series of calls. Without a pointer the local
  // is used, which starts at 1, so each such call counts as the first of its own calendar.
  const std::uint16_t status =
      ExportICalendar(this, nullptr, 0, stream, kind, options, first_call ? first_call : &first, 1, zones, last_call);
  if (status) {
    last_notes_status = status;
    last_program_code = kProgramCode;
  }
}

// Passes an empty name with to_file 0, so SaveAsICSInternal falls back on FieldName, and an item
// without one ends with the kNoName status. For several items in one calendar, hand the same
// first_call and zones to each call and set last_call on the final one.
void NuvexRTItem::GenerateICSForRTItem(const char* text, const char* options, std::uint16_t number,
                                       const char* text2, std::uint16_t number2, ChunkActOnTextFn act_on_text,
                                       void* query_link_data, std::FILE* stream, int* first_call,
                                       timezone_ics_info* zones, int last_call) {
  if (!act_on_text) act_on_text = &AppendToActOnTextCallback;
  SaveAsICSInternal("", text, options, number, text2, number2, 1, 0, nullptr, act_on_text, query_link_data, nullptr,
                    0, stream, first_call, zones, last_call);
}
