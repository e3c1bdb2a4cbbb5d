// The HTML output front doors (see htmlout.h).
#include "richtext/item/htmlout.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "api/webguard.h"
#include "collection/colli.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/store.h"
#include "platform/nsf/types.h"
#include "platform/os/path.h"
#include "mime/mimewriter.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/fileresource.h"
#include "richtext/records/writeback.h"
#include "richtext/records/writer.h"
#include "session/base64.h"
#include "session/cachedstuff.h"
#include "session/filters.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/propstr.h"
#include "session/utilities.h"

// The result field being built: a temporary item and the record writer that fills it, or (for
// ConvertToHTMLText) the name of the text fields to append.
struct HtmlOutputTarget {
  NuvexRTItem* item = nullptr;    // temporary item over the result field
  NuvexRTChunk* chunk = nullptr;  // its chunk "Everything", where the pieces are appended
  plat::STATUS status = 0;        // first failure of a write
  const char* text_field = nullptr;
  std::uint32_t note = 0;
};

namespace {

constexpr const char* kFileTag = "rtitem_html";
constexpr std::uint16_t kProgramCodeFailed = static_cast<std::uint16_t>(plat::PC_OPERATION_FAILED);
constexpr std::uint32_t kOutputBlockSize = 65406;
constexpr std::uint32_t kOutputOffset = 16;
// The capacity handed to the generator: 65,394 bytes, but never more than the block holds after its
// first 16 bytes (65,390), so the generator's clearing and filling stay inside the block.
constexpr std::uint32_t kOutputCapacity = std::min<std::uint32_t>(65394, kOutputBlockSize - kOutputOffset);
constexpr std::uint16_t kSigGraphic = 0x0099;
constexpr std::uint16_t kSigHotspotBegin = 0xFFA9;
constexpr std::uint16_t kSigPassthruBegin = 0xFFCC;
constexpr std::uint16_t kSigPassthruEnd = 0xFFCD;

// The option text of a call: its first `length` bytes (0: the whole text).
std::string OptionText(const char* options, std::uint16_t length) {
  if (!options) return {};
  return length ? std::string(options, ::strnlen(options, length)) : std::string(options);
}

std::string Option(const std::string& options, const char* key, bool* given = nullptr) {
  char value[1024] = {};
  const bool found = !options.empty() && GetPropertyValueN(options.c_str(), key, value);
  if (given) *given = found;
  return found ? std::string(value) : std::string();
}

bool OptionIs(const std::string& options, const char* key, const char* value) {
  bool given = false;
  const std::string v = Option(options, key, &given);
  return given && plat::EqualsNoCase(v, value);
}

void Fail(NuvexRTItem* item, plat::STATUS status, std::uint16_t program_code) {
  item->last_notes_status = static_cast<std::uint16_t>(status);
  item->last_program_code = program_code;
}

// The records of a loaded body: graphics, and attachment hotspots (types 4 and 10) with data.
void CountGraphicsAndAttachments(const rtbody_info* body, std::uint16_t* attachments, std::uint16_t* graphics) {
  for (const cdrecord_info* r = body ? body->first_record : nullptr; r; r = r->next) {
    if (r->signature == kSigGraphic) {
      ++*graphics;
    } else if (r->signature == kSigHotspotBegin && r->record_length >= 12) {
      const std::uint16_t type = plat::LoadU16(r->data + 4);
      if ((type == 4 || type == 10) && plat::LoadU16(r->data + 10) != 0) ++*attachments;
    }
  }
}

// Ends the result field of a temporary item: "PassthruHTML=" ALL marks the whole result as passthru
// HTML, "Text" every stretch of text that is not blank; then the records are committed.
plat::STATUS FinishTemporaryItem(HtmlOutputTarget* t, const std::string& passthru, bool passthru_given) {
  NuvexRTItem* item = t->item;
  plat::STATUS status = t->status;
  if (status == plat::NOERROR && passthru_given) {
    if (plat::EqualsNoCase(passthru, "ALL")) {
      t->chunk->SetPropertyNumber("PassthruHTML", -1);
      status = t->chunk->last_notes_status;
    } else if (plat::EqualsNoCase(passthru, "Text")) {
      std::unique_ptr<NuvexRTChunk> text(item->DefineChunk("NonBlankText 1"));
      for (int more = text ? text->Exists() : 0; more && status == plat::NOERROR; more = text->GetNextTarget()) {
        text->SetPropertyNumber("PassthruHTML", -1);
        status = text->last_notes_status;
      }
    }
  }
  if (status == plat::NOERROR) status = item->Commit();
  return status;
}

}  // namespace

plat::STATUS ReadNoteHandleOption(const LSXLsiSession* session, const char* options, const char* key,
                                  std::uint32_t* handle) {
  char value[64] = {};
  if (!options || !GetPropertyValueN(options, key, value)) return 0;
  plat::nsf::NOTEHANDLE parsed = 0;
  // A note handle from option text names a note of this process only; a web request names none.
  if (WebRefusesNoteHandle(session) || plat::nsf::NoteHandleFromText(value, &parsed) != plat::NOERROR) {
    plat::LogEvent(plat::ERR_NOT_FOUND, "ZALTO: %s refused: not a note open in this process", key);
    return plat::ERR_NOT_FOUND;
  }
  *handle = parsed;
  return 1;
}

void AppendHTMLToTarget(NuvexRTChunk* chunk, const char* text, std::uint16_t length) {
  NuvexRTItem* owner = chunk ? chunk->item : nullptr;
  HtmlOutputTarget* t = owner && owner->state ? owner->state->html_target : nullptr;
  if (!t || !text || length == 0 || t->status) return;
  if (t->chunk) {
    // Each piece as text of the result field, then a new line.
    t->status = t->chunk->AppendText(text, length, nullptr);
    if (!t->status) t->status = t->chunk->AppendNewLines(0, 1);
  } else if (t->text_field && *t->text_field) {
    const std::vector<std::uint8_t> value = [&] {
      std::vector<std::uint8_t> v(length);
      std::memcpy(v.data(), text, length);
      return v;
    }();
    t->status = plat::nsf::ItemAppend(t->note, plat::nsf::ITEM_SUMMARY, t->text_field, plat::nsf::TYPE_TEXT, value);
  }
}

void AppendToActOnTextCallback(NuvexRTChunk* chunk, const char* text, std::uint16_t length) {
  if (!chunk || !chunk->session || !text) return;
  chunk->session->CopyToCachedStuff(length, kActOnTextName, text, 0);
}

namespace {

// The export's target file, opened for writing from its start without cutting it first: a file that
// exists is rewritten in place and cut to the page's length when it is closed (CloseRewritten), so
// that its blocks are reused instead of all being freed at the open and allocated again by the
// writes. The page is written in one pass from the start, so the end position is its length.
std::FILE* OpenForRewrite(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "w");
  if (!file) ::close(fd);
  return file;
}

// Ends the file at what was written (a pipe or device that cannot be cut is left as it is) and closes it.
void CloseRewritten(std::FILE* file) {
  std::fflush(file);
  const off_t end = ::ftello(file);
  if (end >= 0 && ::ftruncate(::fileno(file), end) != 0) {
    // A pipe or device has no length to cut.
  }
  std::fclose(file);
}

}  // namespace

void NuvexRTItem::SaveAsHTMLInternal(const char* target, const char* output_type, const char* options,
                                     std::uint16_t length, char* buffer, std::uint32_t* buffer_length, int to_file,
                                     NuvexCollection* collection, ChunkActOnTextFn act_on_text,
                                     void* query_link_data, const std::uint8_t* originator_id,
                                     std::uint16_t document_number, std::FILE* stream,
                                     std::uint16_t* attachment_count, std::uint16_t* graphic_count,
                                     bool stored_file_name) {
  last_notes_status = 0;
  last_program_code = 0;
  // 1.
  if (attachment_count) *attachment_count = 0;
  if (graphic_count) *graphic_count = 0;
  if (buffer_length && !buffer) *buffer_length = 0;
  if (!state || !session) {
    Fail(this, plat::ERR_BAD_ARGUMENT_SYS, kProgramCodeFailed);
    return;
  }
  std::string name = target ? target : "";
  if (name.empty()) name = to_file ? "export.htm" : (FieldName ? FieldName : "");
  if (name.empty()) {
    Fail(this, plat::ERR_ITEM_NOT_FOUND, kProgramCodeFailed);
    return;
  }
  // 2.
  const std::string opts = OptionText(options, length);
  std::uint32_t handle = 0;
  const plat::STATUS handle_status = ReadNoteHandleOption(session, opts.c_str(), "EvalHandle=", &handle);
  if (handle_status == plat::ERR_NOT_FOUND) {
    Fail(this, plat::ERR_NOT_FOUND, kProgramCodeFailed);
    return;
  }
  if (handle_status == 1) state->eval_note = handle;
  else if (!state->eval_note) state->eval_note = note_handle;
  const std::uint32_t eval_note = state->eval_note;
  // A file named by the caller goes through the platform's path mapping; a web run writes no file. A name
  // in stored text (LMBCS) is put into UTF-8 first, as the host names its files: the page, and what the
  // rendering writes next to it, go under the name's UTF-8 form.
  std::string file_path;
  std::string render_name = name;
  if (to_file && !stream) {
    if (WebRefusesFilePath(session)) {
      plat::LogEvent(plat::ERR_NOT_FOUND, "ZALTO: Export to HTML file refused inside a web run");
      Fail(this, plat::ERR_NOT_FOUND, kProgramCodeFailed);
      return;
    }
    if (stored_file_name) render_name = plat::charset::LmbcsToUtf8(name);
    if (plat::os::HostPath(render_name, &file_path) != plat::NOERROR) file_path.clear();
  }
  // 3.
  if (state->loaded_body && CacheRecords) Commit();
  const bool mime = state->load_mode == kLoadModeMimeParts ||
                    (FieldName && note_handle && [&] {
                      plat::nsf::ItemRef ref;
                      return plat::nsf::ItemFind(note_handle, FieldName, &ref) == plat::NOERROR &&
                             ref.type == plat::nsf::TYPE_MIME_PART;
                    }());
  // A MIME field is written from its parts; its records are read only once it has become rich text.
  if (!state->loaded_body && !mime) state->loaded_body = LoadItemRecords(this, 1, nullptr, 0, nullptr, nullptr);
  if (mime && !stream) {
    // 6. A MIME field without a stream: its HTML parts as they are stored, into "ActOnText".
    const plat::STATUS s = WriteMimeItemToCache(session, note_handle, FieldName, kMimeSelectHtml);
    if (s) Fail(this, s, kProgramCodeFailed);
    if (buffer_length) *buffer_length = 0;
    return;
  }
  if (mime) {
    // 5. A MIME field to a stream: the mail header's pictures and the Content-ID pictures placed by the
    // base path, then the MIME parts themselves. Parts that cannot be written make the field rich text,
    // which is rendered as any other.
    const std::string base = Option(opts, "BasePathname=");
    session->scratch[0] = '\0';
    WrapMailFields(base.c_str(), session->scratch, sizeof session->scratch, nullptr, 0);
    session->scratch[0] = '\0';
    int converted = 0;
    if (!base.empty()) ConvertCIDToDisk(base.c_str(), &converted);
    const plat::STATUS written = WriteMimeItemToFile(session, note_handle, FieldName, stream, kMimeSelectHtml);
    if (written == plat::NOERROR) {
      std::fflush(stream);
      if (buffer_length) *buffer_length = 0;
      return;
    }
    const std::string field = FieldName;
    if (ConvertFromMIMEBackend(note_handle, field.c_str(), opts.c_str(), 0, nullptr, 0) != plat::NOERROR ||
        ReconnectBackendInternal() != plat::NOERROR) {
      Fail(this, written, kProgramCodeFailed);
      return;
    }
    state->load_mode = 0;
    if (!state->loaded_body) state->loaded_body = LoadItemRecords(this, 1, nullptr, 0, nullptr, nullptr);
  }
  if (!state->loaded_body) {
    Fail(this, plat::ERR_NO_MEMORY, kProgramCodeFailed);
    return;
  }
  // 4 and 7.
  char* block = nullptr;
  char* area = nullptr;
  if (!buffer) {
    block = static_cast<char*>(PoolAllocatePointer(session, __LINE__, kFileTag, kOutputBlockSize, 1));
    if (!block) {
      Fail(this, plat::ERR_NO_MEMORY, kProgramCodeFailed);
      return;
    }
  }
  ResetDefaultChunk();
  NuvexRTChunk* chunk = default_chunk;
  auto release = [&] {
    if (block) PoolFree(session, __LINE__, kFileTag, block);
    block = nullptr;
  };
  if (!chunk) {
    release();
    Fail(this, plat::ERR_NO_MEMORY, kProgramCodeFailed);
    return;
  }
  // 8.
  if (OptionIs(opts, "MarkDelimitedHTML=", "Yes")) {
    // The delimiters of HTML written into the text show in bold black, as the highlight of the chunk.
    const char* saved_font = HighlightFont;
    HighlightFont = "Bold Black";
    chunk->HighlightText("[<", 2);
    chunk->HighlightText(">]", 2);
    HighlightFont = saved_font;
  }
  // 9.
  std::FILE* file = stream;
  bool opened_here = false;
  if (to_file && !stream) {
    file = file_path.empty() ? nullptr : OpenForRewrite(file_path);
    if (!file) {
      char line[600];
      std::snprintf(line, sizeof line, "ZALTO: Export to HTML filename '%s' invalid", name.c_str());
      ShowStatusMessage(line);
      release();
      last_program_code = static_cast<std::uint16_t>(plat::ERR_ITEM_NOT_FOUND);
      return;
    }
    opened_here = true;
  }
  // 10.
  HtmlOutputTarget target_state;
  HtmlOutputTarget* previous_target = state->html_target;
  // The item over the result field lives for this call only; the session's list of live items would
  // otherwise keep one per call for as long as the session lasts.
  std::unique_ptr<NuvexRTItem> temporary_owner;
  NuvexRTItem* temporary = nullptr;
  bool create_rt_item = true;
  const bool result_field = !to_file && !buffer;
  ChunkActOnTextFn callback = act_on_text;
  if (result_field) {
    const bool exists = plat::nsf::ItemIsPresent(eval_note, name);
    if (exists && !OptionIs(opts, "Overwrite=", "Yes")) {
      release();
      Fail(this, kStatusFieldExists, kProgramCodeFailed);
      return;
    }
    const char* text_field = previous_target ? previous_target->text_field : nullptr;
    plat::nsf::ItemDelete(eval_note, name);
    if (text_field) {
      target_state.text_field = text_field;
      target_state.note = eval_note;
      callback = &AppendHTMLToTarget;
    } else {
      state->container_type = 0;
      create_rt_item = !OptionIs(opts, "CreateRTItem=", "No");
      if (create_rt_item) {
        temporary_owner = std::make_unique<NuvexRTItem>(session);
        temporary = temporary_owner.get();
        if (temporary->CreateBackend(eval_note, name.c_str(), 1) != plat::NOERROR || !temporary->state) {
          release();
          Fail(this, plat::ERR_NOT_FOUND, kProgramCodeFailed);
          return;
        }
        temporary->CacheRecords = 1;
        temporary->ResetDefaultChunk();
        if (!temporary->default_chunk) {
          release();
          Fail(this, plat::ERR_NO_MEMORY, kProgramCodeFailed);
          return;
        }
        target_state.item = temporary;
        target_state.chunk = temporary->default_chunk;
        callback = &AppendHTMLToTarget;
      } else {
        callback = nullptr;
      }
    }
    state->html_target = &target_state;
  }
  // 11.
  std::uint32_t capacity = kOutputCapacity;
  if (buffer) {
    area = buffer;
    if (collection && !to_file) {
      const std::size_t held = ::strnlen(buffer, kOutputCapacity);
      if (held) collection->RaiseActOnText(buffer, static_cast<std::uint16_t>(std::min<std::size_t>(held, 0xFFFF)));
    }
    std::memset(buffer, 0, kOutputCapacity);
  } else if (block && !(to_file && stream)) {
    area = block + kOutputOffset;  // zero-filled when allocated
  } else {
    area = nullptr;
    capacity = 0;
  }
  // 12.
  if (attachment_count && graphic_count)
    CountGraphicsAndAttachments(state->loaded_body, attachment_count, graphic_count);
  // 13. The callbacks of these front doors are destinations: every piece of the page goes to them, the
  // last one included, however long the page is.
  std::string render_opts = opts;
  if ((callback == &AppendHTMLToTarget || callback == &AppendToActOnTextCallback) && !file &&
      Option(opts, "OutputToEvent=").empty())
    render_opts += " OutputToEvent=Yes OutputAllToEvent=Yes";
  const auto render_length = static_cast<std::uint16_t>(std::min<std::size_t>(render_opts.size(), 0xFFFF));
  std::uint32_t area_length = capacity;
  chunk->GenerateHTMLToMime(0, 0, output_type, render_opts.c_str(), render_length, area, area ? &area_length : nullptr,
                            document_number, nullptr, file, render_name.c_str(), collection, callback, query_link_data,
                            nullptr, nullptr, nullptr, originator_id, document_number);
  plat::STATUS status = chunk->last_notes_status;
  // What the last flush left in the area belongs to the destination as well.
  const std::size_t left = area ? ::strnlen(area, capacity) : 0;
  if (!status && left && callback && !to_file && !collection)
    callback(chunk, area, static_cast<std::uint16_t>(left));
  // 14.
  if (!status && target_state.status) status = target_state.status;
  if (status) {
    Fail(this, status, kProgramCodeFailed);
  } else if (to_file) {
    if (file) std::fflush(file);
  } else if (buffer) {
    if (collection && left) {
      collection->RaiseActOnText(buffer, static_cast<std::uint16_t>(std::min<std::size_t>(left, 0xFFFF)));
      std::memset(buffer, 0, left);
    }
  } else if (result_field && temporary) {
    bool passthru_given = false;
    const std::string passthru = Option(opts, "PassthruHTML=", &passthru_given);
    const plat::STATUS s = FinishTemporaryItem(&target_state, passthru, passthru_given);
    if (s) Fail(this, s, kProgramCodeFailed);
  } else if (result_field && !create_rt_item) {
    // The text itself as one rich-text field: a text record in the item's default font, length rounded
    // up to even, framed as passthru HTML when "PassthruHTML=" is given and not "No".
    bool passthru_given = false;
    const std::string passthru = Option(opts, "PassthruHTML=", &passthru_given);
    const bool framed = passthru_given && !plat::EqualsNoCase(passthru, "No");
    const std::size_t text_length = std::min<std::size_t>(left, 0xFFFF - 8 - 1);
    std::vector<std::uint8_t> value;
    auto bracket = [&](std::uint16_t sig) {
      const std::size_t at = value.size();
      value.resize(at + 8, 0);
      plat::StoreU16(value.data() + at, sig);
      plat::StoreU16(value.data() + at + 2, 8);
    };
    if (framed) bracket(kSigPassthruBegin);
    const std::size_t at = value.size();
    value.resize(at + 8 + text_length + (text_length & 1), 0);
    std::memcpy(value.data() + at, state->default_text_header, 8);
    plat::StoreU16(value.data() + at, SIG_CD_TEXT);
    plat::StoreU16(value.data() + at + 2, static_cast<std::uint16_t>(8 + text_length));
    if (text_length) std::memcpy(value.data() + at + 8, area, text_length);
    if (framed) bracket(kSigPassthruEnd);
    const plat::STATUS s = plat::nsf::ItemAppend(eval_note, 0, name, plat::nsf::TYPE_COMPOSITE, value);
    if (s) Fail(this, s, kProgramCodeFailed);
  }
  if (opened_here && file) CloseRewritten(file);
  if (result_field && temporary) {
    temporary->FreeLoadedBody();
  }
  state->html_target = previous_target;
  if (buffer_length) *buffer_length = 0;
  release();
}

void NuvexRTItem::SaveAsHTMLInternal(const char* target, const char* output_type, const char* options,
                                     std::uint16_t length, char* buffer, std::uint32_t* buffer_length, int to_file,
                                     NuvexCollection* collection, ChunkActOnTextFn act_on_text,
                                     void* query_link_data, const std::uint8_t* originator_id,
                                     std::uint16_t document_number, std::uint16_t* attachment_count,
                                     std::uint16_t* graphic_count) {
  SaveAsHTMLInternal(target, output_type, options, length, buffer, buffer_length, to_file, collection, act_on_text,
                     query_link_data, originator_id, document_number, nullptr, attachment_count, graphic_count);
}

void NuvexRTItem::ConvertToHTML(const char* target, const char* output_type, const char* options,
                                std::uint16_t length, void* query_link_data) {
  SetQuorvelDebugLevel(GetDebugLevel());
  SaveAsHTMLInternal(target, output_type, options, length, nullptr, nullptr, 0, nullptr, nullptr, query_link_data,
                     nullptr, 0, nullptr, nullptr);
}

void NuvexRTItem::ConvertToHTMLText(const char* target, const char* output_type, const char* options,
                                    std::uint16_t length, void* query_link_data) {
  if (!state) {
    Fail(this, plat::ERR_BAD_ARGUMENT_SYS, kProgramCodeFailed);
    return;
  }
  HtmlOutputTarget names;
  names.text_field = target ? target : "";
  HtmlOutputTarget* previous = state->html_target;
  state->html_target = &names;
  ConvertToHTML(target, output_type, options, length, query_link_data);
  state->html_target = previous;
}

void NuvexRTItem::ExportToHTML(const char* target, const char* output_type, const char* options,
                               std::uint16_t length, void* query_link_data) {
  SaveAsHTMLInternal(target, output_type, options, length, nullptr, nullptr, 1, nullptr, nullptr, query_link_data,
                     nullptr, 0, nullptr, nullptr, nullptr, true);
}

void NuvexRTItem::ExportToHTMLHostFile(const char* host_path, const char* output_type, const char* options,
                                       std::uint16_t length, void* query_link_data) {
  SaveAsHTMLInternal(host_path, output_type, options, length, nullptr, nullptr, 1, nullptr, nullptr, query_link_data,
                     nullptr, 0, nullptr, nullptr);
}

void NuvexRTItem::ExportToHTMLAttachment(const char* target, const char* output_type, const char* options,
                                         std::uint16_t length, void* query_link_data) {
  if (!state || !session) {
    Fail(this, plat::ERR_BAD_ARGUMENT_SYS, kProgramCodeFailed);
    return;
  }
  char* area = static_cast<char*>(PoolAllocatePointer(session, __LINE__, kFileTag, kOutputBlockSize, 1));
  if (!area) {
    Fail(this, plat::ERR_NO_MEMORY, kProgramCodeFailed);
    return;
  }
  // The text the rendering hands on while it runs, then what stays in the area.
  std::string page;
  HtmlOutputTarget* previous = state->html_target;
  std::uint32_t area_length = kOutputCapacity;
  SaveAsHTMLInternal(target, output_type, options, length, area, &area_length, 0, nullptr, nullptr, query_link_data,
                     nullptr, 0, nullptr, nullptr);
  state->html_target = previous;
  page.append(area, ::strnlen(area, kOutputCapacity));
  const std::string opts = OptionText(options, length);
  const std::uint32_t eval_note = state->eval_note ? state->eval_note : note_handle;
  if (!last_notes_status && !page.empty()) {
    plat::STATUS s = 0;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(page.data()), page.size());
    if (OptionIs(opts, "IncludeAsField=", "Yes")) {
      plat::nsf::ItemDelete(eval_note, "HTML");
      s = plat::nsf::ItemAppend(eval_note, 0, "HTML", plat::nsf::TYPE_TEXT, bytes);
    } else {
      const std::string name = target && *target ? target : "export.htm";
      s = AttachBufferAsFile(plat::nsf::NoteDb(eval_note), eval_note, name, bytes);
    }
    if (s) Fail(this, s, kProgramCodeFailed);
  }
  PoolFree(session, __LINE__, kFileTag, area);
}

void NuvexRTItem::GenerateHTMLForRTItem(std::uint16_t document_number, const char* output_type, const char* options,
                                        std::uint16_t length, char* buffer, std::uint32_t* buffer_length,
                                        ChunkActOnTextFn act_on_text, void* query_link_data, std::FILE* stream,
                                        std::uint16_t* attachment_count, std::uint16_t* graphic_count) {
  if (!((buffer_length && buffer) || stream) || !session) return;
  if (!act_on_text) {
    if (document_number == 0) session->CleanUpCachedStuff(kActOnTextName);
    act_on_text = &AppendToActOnTextCallback;
  }
  char number[16];
  std::snprintf(number, sizeof number, "%d", static_cast<int>(document_number));
  SaveAsHTMLInternal(number, output_type, options, length, buffer, buffer_length, stream ? 1 : 0, nullptr,
                     act_on_text, query_link_data, nullptr, document_number, stream, attachment_count, graphic_count);
  if (session->globals && session->globals->cached_render_context) {
    session->CleanupXMLProperties(session->globals->cached_render_context);
    session->globals->cached_render_context = nullptr;
  }
}

plat::STATUS NuvexRTItem::Export(const char* path, const char* format) {
  last_program_code = 0;
  if (!state || !session) return plat::ERR_BAD_ARGUMENT_SYS;
  // 1.
  if (path && *path && FieldName && plat::EqualsNoCase(FieldName, "$FileData"))
    return WriteFileResourceToDisk(note_handle, path);
  // 2.
  const char* cd_file = ImportExportFile && *ImportExportFile ? ImportExportFile : kDefaultImportExportFile;
  // 3.
  char module[kFilterNameSize] = {};
  char entry[kFilterNameSize] = {};
  const bool by_format = format && *format;
  const bool found = by_format ? FindEditFilter(session, format, module, entry, 0, 1) != 0
                               : (path && FindEditFilter(session, path, module, entry, 0, 0) != 0);
  // The target and the CD file are named in stored text (LMBCS); the files are made under the names the
  // host gives them (UTF-8, drive letters mapped), and a filter is handed those names too.
  const auto host_name = [](const char* stored, std::string* host) {
    return plat::os::HostPath(plat::charset::LmbcsToUtf8(stored), host) == plat::NOERROR;
  };
  plat::STATUS status = 0;
  if (found && path && *path) {
    std::string target, cd_host;
    if (!host_name(path, &target) || !host_name(cd_file, &cd_host)) return plat::ERR_FILE_IO;
    status = WriteRichTextToCDFile(this, cd_host.c_str());
    char inout[100] = {};
    if (!status) status = RunExportFilter(session, target.c_str(), module, entry, inout, cd_host.c_str());
  } else {
    // 4.
    auto ends_cd = [](std::string_view s) { return s.size() >= 3 && plat::EqualsNoCase(s.substr(s.size() - 3), ".CD"); };
    const bool cd = by_format ? ends_cd(format) : (path && ends_cd(path));
    // Nothing to export with is a failure, not a success that wrote nothing.
    std::string target;
    if (!cd || !path || !*path) status = plat::ERR_NOT_FOUND;
    else status = host_name(path, &target) ? WriteRichTextToCDFile(this, target.c_str()) : plat::ERR_FILE_IO;
  }
  // 5.
  return last_program_code ? last_program_code : status;
}

int NuvexRTItem::RetrieveImageForHTML(std::uint16_t n, std::uint32_t* length) {
  // 1.
  if (length) *length = 0;
  if (!session || !state) return 0;
  session->CleanUpCachedStuff(kActOnTextName);
  if (n == 0) return 0;
  // 2.
  if (!state->eval_note) state->eval_note = note_handle;
  if (state->loaded_body && CacheRecords) Commit();
  if (!state->loaded_body) state->loaded_body = LoadItemRecords(this, 1, nullptr, 0, nullptr, nullptr);
  if (!state->loaded_body) {
    Fail(this, plat::ERR_NO_MEMORY, kProgramCodeFailed);
    return 0;
  }
  // 3.
  ResetDefaultChunk();
  if (!IsConnected) return 0;
  // 4.
  std::uint16_t seen = 0;
  for (const cdrecord_info* r = state->loaded_body->first_record; r; r = r->next) {
    if (r->signature != kSigGraphic || ++seen != n) continue;
    const std::uint32_t written = EncodeImageBase64ToCache(session, kActOnTextName, r, 2, 1);
    if (length) *length = written;
    return 1;
  }
  return 0;
}
