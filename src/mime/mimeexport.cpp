// The MIME export driver NuvexRTItem::SaveAsMimeInternal: its arguments and output kinds, the options
// it reads, the default part headers, the boundaries, the phases in order (headers, body, finish) and
// the tracking items of the note; the output writers shared by the phases (see mimerun.h).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "collection/colli.h"
#include "mime/mimerun.h"
#include "mime/addresses.h"
#include "mime/mimebitmap.h"
#include "platform/cd/structures.h"
#include "platform/core/bytes.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/os/path.h"
#include "richtext/chunk/rtchunki.h"
#include "platform/nsf/object.h"
#include "richtext/item/htmlout.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/bodyload.h"
#include "session/dbnotes.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"
#include "session/utilities.h"
#include "webfilter/replies.h"

namespace {

// A length of 0 means the text ends at its NUL. Any other length is an upper limit, and an earlier
// NUL still ends the text: seven bytes "abc\0def" give "abc". Null gives an empty string.
std::string Measured(const char* text, std::uint16_t length) {
  if (!text) return {};
  return length ? std::string(text, ::strnlen(text, length)) : std::string(text);
}

bool Contains(const std::string& text, const char* needle) { return FindNoCase(text.c_str(), needle) != nullptr; }

// A file whose name ends ".mbox" is a mailbox of one message: a reader finds a message only behind a
// "From " separator line, and takes any line that begins with "From " for the next one. So the written
// message gets the separator in front, each of its lines that begins with "From " after any number of
// '>' gets one more '>' (the quoting mailbox readers undo), and a blank line ends it.
bool IsMailboxName(const std::string& name) {
  constexpr std::string_view kExtension = ".mbox";
  // The size test must come first: for a name of 3 characters, 3 - 5 would wrap to a huge unsigned
  // offset and substr would throw.
  return name.size() >= kExtension.size() &&
         plat::EqualsNoCase(std::string_view(name).substr(name.size() - kExtension.size()), kExtension);
}

// Loads the whole message into memory, then reopens the same path for writing, so the rewritten
// text replaces the file in place. False means the file could not be opened, or not written or
// closed in full.
bool MakeMailboxEntry(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return false;
  std::string message;
  char piece[65536];
  for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, in)) > 0;) message.append(piece, n);
  std::fclose(in);
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[64] = {};
  std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y", &utc);
  std::string out = std::string("From MAILER-DAEMON ") + stamp + "\n";
  out.reserve(out.size() + message.size() + 64);
  for (std::size_t at = 0; at < message.size();) {
    std::size_t end = message.find('\n', at);
    end = end == std::string::npos ? message.size() : end + 1;
    const std::size_t text = message.find_first_not_of('>', at);
    // The test looks behind any run of '>', so "From x" becomes ">From x" and ">From x" becomes
    // ">>From x". A "From: x" header stays as it is, because the compared text includes the space.
    // A last line of nothing but '>' gives npos and is copied unchanged.
    if (text != std::string::npos && text < end && message.compare(text, 5, "From ") == 0) out.push_back('>');
    out.append(message, at, end - at);
    at = end;
  }
  // A message whose last line has no newline first gets one here. Without it, the newline pushed
  // next would merely end that line and leave no blank line behind the message.
  if (!out.ends_with('\n')) out.push_back('\n');
  out.push_back('\n');
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  // fclose stands on the left of && so that the file is closed even after a short write. It also
  // writes out what stdio still holds, so its own failure counts as a failed write.
  return std::fclose(file) == 0 && written;
}

// Records the error on the item and nothing more. Callers that must stop have to return
// themselves.
void Fail(NuvexRTItem* item, plat::STATUS status, std::uint16_t program_code) {
  item->last_notes_status = static_cast<std::uint16_t>(status);
  item->last_program_code = program_code;
}

// The product name and version written as the generator of exports.
std::string GeneratorText() { return std::string(kProductName) + " " + kProductVersion; }

// The "$MIMETrack" text: generator, process name, identity and time.
std::string TrackText(const MimeExportRun& run) {
  // A "MimeTrack=" option replaces the whole text. Otherwise the wording depends on what is known:
  // without USER in the environment neither the user nor the process name appears, and "ProcName="
  // adds the process only beside a user.
  std::string value;
  if (run.Option("MimeTrack=", &value)) return value;
  char when[64] = {};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(when, sizeof when, "%m/%d/%Y %I:%M:%S %p", &tm);
  // time() counts whole seconds, so the hundredths are a fixed ".00", as in "02:05:09 PM.00".
  std::string time_text = std::string(when) + ".00";
  const char* user = std::getenv("USER");
  const std::string name = user && *user ? user : "";
  const std::string proc = run.OptionText("ProcName=");
  char line[512];
  if (name.empty())
    std::snprintf(line, sizeof line, "Itemized by %s%s%s", GeneratorText().c_str(), " at ", time_text.c_str());
  else if (!proc.empty())
    std::snprintf(line, sizeof line, "Itemized by %s in '%s' on %s%s%s", GeneratorText().c_str(), proc.c_str(),
                  name.c_str(), " at ", time_text.c_str());
  else
    std::snprintf(line, sizeof line, "Itemized by %s on %s%s%s", GeneratorText().c_str(), name.c_str(), " at ",
                  time_text.c_str());
  return line;
}

}  // namespace

// Classifies the note by its "Form" item, ignoring case; a note without one is judged by the title
// of its database's default form. The result is 1 for appointments and notices, 2 for tasks, 3 for
// journal entries and 0 for a note that gets no calendar header.
std::uint16_t MimeCalendarKind(plat::nsf::NOTEHANDLE note) {
  std::string form;
  plat::nsf::ItemGetText(note, "Form", &form, 63);
  if (form.empty()) {
    char title[128] = {};
    if (GetDefaultFormTitle(plat::nsf::NoteDb(note), title) == plat::NOERROR) form = title;
  }
  using plat::EqualsNoCase;
  if (EqualsNoCase(form, "Appointment") || EqualsNoCase(form, "Notice")) return 1;
  if (EqualsNoCase(form, "Task") || EqualsNoCase(form, "TaskNotice")) return 2;
  if (EqualsNoCase(form, "JournalEntry")) return 3;
  return 0;
}

// Kind 1 gives the method REQUEST, the other kinds PUBLISH. quoted_printable wins when both flags
// are set, and with neither flag no transfer encoding is named. The text has no line end after its
// last line, so the caller has to supply it.
std::string MimeCalendarHeader(std::uint16_t kind, bool quoted_printable, bool encoding_yes,
                               const std::string& charset, const std::string& eol) {
  const std::string method = kind == 1 ? "REQUEST" : "PUBLISH";
  if (quoted_printable)
    return "Content-Type: text/calendar; method=\"" + method + "\"; charset=\"" + charset + "\"" + eol +
           "Content-Transfer-Encoding: quoted-printable";
  if (encoding_yes)
    return "Content-Transfer-Encoding: 8bit" + eol + "Content-Type: text/calendar; method=\"" + method +
           "\"; charset=\"" + charset + "\"";
  return "Content-Type: text/calendar; method=\"" + method + "\"; charset=\"" + charset + "\"";
}

// ---- the run's writers and option readers ----

bool MimeExportRun::Option(const char* key, std::string* value) const {
  // The key is passed with its '=' sign. On false, *value keeps what it held, so a caller can set
  // a default first. A null value pointer just asks whether the option is there.
  if (mime_options.empty()) return false;
  char text[1024] = {};
  if (!GetPropertyValueN(mime_options.c_str(), key, text)) return false;
  if (value) *value = text;
  return true;
}
// A missing option and one with an empty value both come back as an empty string. Use Option where
// the difference matters, as TrackText does.
std::string MimeExportRun::OptionText(const char* key) const {
  std::string v;
  Option(key, &v);
  return v;
}
bool MimeExportRun::OptionIs(const char* key, const char* value) const {
  std::string v;
  return Option(key, &v) && plat::EqualsNoCase(v, value);
}
// The same lookup as Option, but in the separate render option string. An option present in one
// string is not found through the other, so a setting meant for both has to be added to both.
bool MimeExportRun::RenderOption(const char* key, std::string* value) const {
  if (render_options.empty()) return false;
  char text[1024] = {};
  if (!GetPropertyValueN(render_options.c_str(), key, text)) return false;
  if (value) *value = text;
  return true;
}

void MimeExportRun::Flush() {
  // Streams and notes have nothing to hand over. A buffer with neither callback nor collection
  // passes this line but keeps its text and position, because there the buffer itself is the
  // result.
  if (!InBuffer() || position == 0) return;
  if (callback || collection) {
    // The collection's or chunk's callback takes the text in pieces of at most 65,535 bytes; while it
    // runs, the session's second work buffer says "Event Restart".
    if (session) std::snprintf(session->work_buffer2, sizeof session->work_buffer2, "%s", "Event Restart");
    for (std::uint32_t at = 0; at < position;) {
      // The receivers take a 16-bit length. For 150,000 bytes the pieces are 65,535, 65,535 and
      // 18,930.
      const std::uint32_t n = std::min<std::uint32_t>(position - at, 0xFFFF);
      if (collection) collection->RaiseActOnText(buffer + at, static_cast<std::uint16_t>(n));
      else callback(item ? item->default_chunk : nullptr, buffer + at, static_cast<std::uint16_t>(n));
      at += n;
    }
    if (session) session->work_buffer2[0] = '\0';
    // Going back to 0 lets Write fill the buffer from its start again. It also means that a
    // callback export ends with a reported length of 0, since the length is taken from position.
    position = 0;
    buffer[0] = '\0';
  }
}

void MimeExportRun::Write(std::string_view text) {
  if (text.empty()) return;
  // Set before the switch, so it follows the text for every output kind, the note kind included,
  // where the text itself goes nowhere.
  last_written = text.back();
  switch (Kind()) {
    case MimeOutputKind::kStream:
      if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) Failed(plat::ERR_BAD_ARGUMENT_SYS);
      break;
    case MimeOutputKind::kBuffer:
      while (!text.empty()) {
        // One byte stays reserved for the closing NUL. With a capacity of 10 the buffer counts as
        // full at position 9, and a text of 25 characters goes out through a callback as 9, 9 and
        // 7.
        if (capacity <= position + 1) {
          if (callback || collection) {
            Flush();
          } else {
            // No callback to hand the text to: the export stops short and says so.
            Failed(plat::ERR_BAD_ARGUMENT_SYS);
            return;
          }
          // A capacity of 0 or 1 has no room for text even after a flush. Without this return the
          // loop would copy zero bytes forever.
          if (capacity <= 1) return;
        }
        const std::size_t n = std::min<std::size_t>(text.size(), capacity - position - 1);
        std::memcpy(buffer + position, text.data(), n);
        position += static_cast<std::uint32_t>(n);
        buffer[position] = '\0';
        text.remove_prefix(n);
      }
      break;
    case MimeOutputKind::kNote:
      break;
  }
}

// Stores one MIME part as an item value: a fixed header of kSize bytes, then boundary, headers and
// body without separators. A reader finds the body length by subtraction: a byte count of 1,000
// with a boundary of 40 and headers of 60 leaves 900.
void MimeExportRun::AppendPart(const MimeNotePart& part) {
  namespace mp = plat::cd::mime_part;
  const std::size_t count = part.boundary.size() + part.headers.size() + part.body.size();
  // The total goes into a 16-bit field, so a larger part is refused before anything is stored.
  // Since no single length exceeds the total, this one test also covers the casts below.
  if (count > 0xFFFF) {
    Failed(plat::ERR_BAD_ARGUMENT_SYS);
    return;
  }
  std::vector<std::uint8_t> value(mp::kSize, 0);
  plat::StoreU16(value.data() + mp::kVersion, 2);
  plat::StoreU32(value.data() + mp::kFlags, part.flags);
  value[mp::kPartType] = part.part_type;
  plat::StoreU16(value.data() + mp::kByteCount, static_cast<std::uint16_t>(count));
  plat::StoreU16(value.data() + mp::kBoundaryLength, static_cast<std::uint16_t>(part.boundary.size()));
  plat::StoreU16(value.data() + mp::kHeadersLength, static_cast<std::uint16_t>(part.headers.size()));
  value.insert(value.end(), part.boundary.begin(), part.boundary.end());
  value.insert(value.end(), part.headers.begin(), part.headers.end());
  value.insert(value.end(), part.body.begin(), part.body.end());
  Failed(plat::nsf::ItemAppend(note, 3, output_name, plat::nsf::TYPE_MIME_PART, value));
}

// ---- the worker ----

void NuvexRTItem::SaveAsMimeInternal(const char* output_name, const char* html_header, const char* alt_header,
                                     const char* format_name, const char* mime_options,
                                     std::uint16_t mime_options_length, const char* render_options,
                                     std::uint16_t render_options_length, char* output_buffer,
                                     std::uint32_t* output_length, int convert_first, int to_file,
                                     NuvexCollection* collection, ChunkActOnTextFn output_callback,
                                     void* query_link_data, const std::uint8_t* originator_id,
                                     std::uint16_t render_tag, std::uint16_t force_mixed, std::FILE* stream,
                                     std::uint16_t* attachment_count, std::uint16_t* image_count) {
  // Cleared before the first possible return, so a caller finds 0 rather than stale counts after
  // an early failure.
  if (attachment_count) *attachment_count = 0;
  if (image_count) *image_count = 0;
  if (!state || !session) {
    Fail(this, plat::ERR_BAD_ARGUMENT_SYS, kMimeProgramCode);
    return;
  }
  MimeExportRun run;
  run.item = this;
  run.session = session;
  // 1-2.
  SetQuorvelDebugLevel(GetDebugLevel());
  // Files and streams get bare line feeds, buffers and notes CRLF. The headers built below use
  // this value, so it has to be set before them.
  run.eol = (to_file || stream) ? "\n" : "\r\n";
  run.to_file = to_file != 0;
  run.stream = stream;
  run.convert_first = convert_first != 0;
  run.collection = collection;
  run.callback = output_callback;
  run.query_link_data = query_link_data;
  run.originator_id = originator_id;
  run.render_tag = render_tag;
  run.force_mixed = force_mixed != 0;
  run.html_header = html_header ? html_header : "";
  run.alt_given = alt_header != nullptr;
  run.alt_header = alt_header ? alt_header : "";
  run.format_name = format_name && *format_name ? format_name : "HTML";
  // 3-4.
  std::string name = output_name ? output_name : "";
  // With an output buffer the name argument carries a document number instead of a name: "12" sets
  // document_number to 12, and the output name comes from FieldName. Text without leading digits
  // gives 0.
  if (output_buffer && !name.empty()) {
    run.document_number = std::strtol(name.c_str(), nullptr, 10);
    name = FieldName ? FieldName : "";
  }
  if (output_buffer && output_length) run.capacity = *output_length;
  // Every way out reports what the buffer holds: an export that stops early must not leave the caller's
  // capacity standing as the length of an empty or partial result.
  struct LengthReport {
    // Declared after run and therefore destroyed before it, so the reference is still valid when
    // the destructor reads position. The length does not count the closing NUL.
    std::uint32_t* length;
    const MimeExportRun& run;
    ~LengthReport() {
      if (length) *length = run.position;
    }
  } length_report{output_buffer ? output_length : nullptr, run};
  // Without a name a buffer export falls back to the field name or "0" and document 0, a file
  // export to "export.mht", and the rest to the field name. If that is missing too, the name stays
  // empty and step 5 refuses the export.
  if (output_name == nullptr || !*output_name) {
    if (output_buffer) {
      name = FieldName ? FieldName : "0";
      run.document_number = 0;
    } else if (to_file) {
      name = "export.mht";
    } else {
      name = FieldName ? FieldName : "";
    }
  }
  run.buffer = output_buffer;
  // Even an export that fails in the checks below then leaves a valid empty string in the buffer.
  if (run.buffer && run.capacity) run.buffer[0] = '\0';
  // 5.
  if (name.empty()) {
    Fail(this, kMimeStatusNoName, kMimeProgramCode);
    return;
  }
  run.output_name = name;
  run.mime_options = Measured(mime_options, mime_options_length);
  run.render_options = Measured(render_options, render_options_length);
  // Copied before step 7 adds its encodings, so the text part's options can differ from those of
  // the HTML part.
  run.text_render_options = run.render_options;
  const std::string target_text = output_name ? output_name : "";
  // 6.
  const std::string extension = run.OptionText("Extension=");
  // Looks for the extension anywhere in the argument or the "Extension=" option, ignoring case. It
  // uses the caller's text, not the fallback name chosen above.
  run.message_file = Contains(target_text, ".eml") || Contains(target_text, ".mbox") ||
                     Contains(extension, ".eml") || Contains(extension, ".mbox");
  {
    char value[32] = {};
    // Compared as unsigned: -1 is as large as any level and clamps to 2.
    const unsigned long level = GetPropertyValueN(run.mime_options.c_str(), "Envelope=", value)
                                    ? std::strtoul(value, nullptr, 10)
                                    : 0;
    run.envelope = static_cast<unsigned>(std::min<unsigned long>(level, 2));
    // Read only when the envelope level is 0, and clamped to 2 in the same way. With "Envelope=1"
    // a "CacheJournalHeader=" option has no effect.
    if (run.envelope == 0 && GetPropertyValueN(run.mime_options.c_str(), "CacheJournalHeader=", value))
      run.cache_journal = static_cast<unsigned>(std::min<unsigned long>(std::strtoul(value, nullptr, 10), 2));
  }
  run.use_attached_images = run.OptionIs("UseAttachedImages=", "Yes");
  run.note = note_handle;
  run.calendar_kind = note_handle ? MimeCalendarKind(note_handle) : 0;
  const bool envelope = run.envelope != 0;
  run.json = run.OptionIs("JSON=", "Yes");
  // 7.
  const std::string charset = [&] {
    std::string c = run.OptionText("charset=");
    return c.empty() ? std::string("us-ascii") : HeaderSafe(c);
  }();
  // A header passed by the caller is used as it stands, and this block then adds nothing to the
  // option strings.
  if (run.html_header.empty()) {
    std::string cte;
    const bool qp = run.OptionIs("QuotedPrintable=", "Yes");
    const bool cte_given = run.Option("ContentTransferEncoding=", &cte) && !cte.empty();
    if (plat::EqualsNoCase(cte, "Yes")) cte = "quoted-printable";
    cte = HeaderSafe(cte);
    const bool other_charset = !plat::EqualsNoCase(charset, "us-ascii");
    // The order of precedence is "QuotedPrintable=Yes", an explicit encoding, then the character
    // set. "charset=UTF-8" alone gives quoted-printable, "ContentTransferEncoding=base64" gives
    // base64 whatever the set, and plain us-ascii gives none.
    const std::string encoding = qp ? "quoted-printable" : cte_given ? cte : other_charset ? "quoted-printable" : "";
    if (encoding.empty()) {
      run.html_header = envelope  ? "Content-type: message/rfc822; charset=\"us-ascii\""
                        : run.json ? "\"contentType\":\"text\\/html; charset=\\\"us-ascii\\\"\""
                                   : "Content-type: text/html; charset=\"us-ascii\"";
    } else if (envelope) {
      run.html_header = "Content-type: message/rfc822; charset=\"" + charset + "\"" + run.eol +
                        "Content-Transfer-Encoding: " + encoding;
    } else if (run.json) {
      run.html_header = "\"contentType\":\"text\\/html; charset=\\\"" + JsonEscape(charset) + "\\\"\"," + run.eol +
                        " \"contentTransferEncoding\":\"" + JsonEscape(encoding) + "\"";
    } else {
      run.html_header =
          "Content-type: text/html; charset=\"" + charset + "\"" + run.eol + "Content-Transfer-Encoding: " + encoding;
    }
    // The renderer encodes the HTML part as its header says.
    if (!qp && !cte_given && other_charset) {
      // An encoding that follows from the character set alone goes to the MIME and render options
      // but not to text_render_options. One the caller asked for goes to both render strings in
      // the branch below. The spaces around it keep it apart from its neighbours.
      run.mime_options += " ContentTransferEncoding='quoted-printable' ";
      run.render_options += " ContentTransferEncoding='quoted-printable' ";
    } else if (!encoding.empty()) {
      run.render_options += " ContentTransferEncoding='" + encoding + "' ";
      run.text_render_options += " ContentTransferEncoding='" + encoding + "' ";
    }
  }
  // An HTML part whose header names no transfer encoding (the plain default, or a caller's header)
  // would carry the rendering as it is: lines of any length, and 8-bit bytes in a set other than ASCII,
  // which a part without that header may not hold. A rendered part is sent quoted-printable, and its
  // header says so.
  if (!envelope && !run.json && FindNoCase(run.html_header.c_str(), "text/html") &&
      !FindNoCase(run.html_header.c_str(), "Content-Transfer-Encoding")) {
    // Kept in fields of its own, outside html_header and render_options. It starts with a line end
    // so that it can directly follow a header that has none.
    run.html_encoding_header = run.eol + "Content-Transfer-Encoding: quoted-printable";
    run.html_encoding_option = " ContentTransferEncoding='quoted-printable' ";
  }
  // 8. The calendar is written in UTF-8 (it says so in X-LOTUS-CHARSET), whatever the HTML part's set.
  if (run.calendar_kind)
    run.calendar_header = MimeCalendarHeader(run.calendar_kind, run.OptionIs("QuotedPrintable=", "Yes"),
                                             run.OptionIs("ContentTransferEncoding=", "Yes"), "UTF-8", run.eol);
  // 9. The evaluation note: "EvalHandle=" (an open note of this process, never inside a web run).
  std::uint32_t handle = 0;
  // There are three outcomes: ERR_NOT_FOUND ends the export, 1 means a handle was read, and any
  // other status falls back to the item's own evaluation note and then to the note being exported.
  const plat::STATUS handle_status = ReadNoteHandleOption(session, run.render_options.c_str(), "EvalHandle=", &handle);
  if (handle_status == plat::ERR_NOT_FOUND) {
    Fail(this, plat::ERR_NOT_FOUND, kMimeProgramCode);
    return;
  }
  run.eval_note = handle_status == 1 ? handle : (state->eval_note ? state->eval_note : note_handle);
  {
    char unid[kUnidTextSize] = {};
    FormatNoteUnidText(run.eval_note, std::span<char, kUnidTextSize>(unid));
    run.unid_text = unid;
    // Padding with zeros guarantees 32 characters, so the substr(16) below cannot throw and yields
    // at least 16.
    if (run.unid_text.size() < 32) run.unid_text.resize(32, '0');
    const std::string tail = run.unid_text.substr(16);
    // The prefixes keep nested multiparts apart, and the envelope forms differ from the plain
    // ones. A tail of 0123456789ABCDEF gives "=_rel0 0123456789ABCDEF_". Because of the space,
    // MIME requires quotes around the boundary parameter.
    run.rel = std::string(envelope ? "=_relenv " : "=_rel0 ") + tail + "_";
    run.alt = std::string(envelope ? "=_altenv " : "=_alt1 ") + tail + "_";
    run.mix = std::string(envelope ? "=_mixenv " : "=_mix2 ") + tail + "_";
  }
  // 10.
  if (state->loaded_body && CacheRecords && Modified) Commit();
  if (!state->loaded_body) state->loaded_body = LoadItemRecords(this, 1, nullptr, 0, nullptr, nullptr);
  if (!state->loaded_body) {
    Fail(this, plat::ERR_NO_MEMORY, kMimeProgramCode);
    return;
  }
  // 11.
  {
    std::string v;
    if (run.RenderOption("DataImages=", &v)) {
      // Any value starting with "Max" lifts the limit, "Yes" means 8192 and "No" means 0. Other
      // values are read as a number of at least 256: "5000" stays 5000, while "100" and text
      // without digits become 256.
      if (v.size() >= 3 && plat::EqualsNoCase(v.substr(0, 3), "Max")) run.data_image_limit = 0xFFFFFFFFu;
      else if (plat::EqualsNoCase(v, "Yes")) run.data_image_limit = 8192;
      else if (plat::EqualsNoCase(v, "No")) run.data_image_limit = 0;
      else run.data_image_limit = std::max<unsigned long>(std::strtoul(v.c_str(), nullptr, 10), 256);
    }
  }
  // 12.
  ResetDefaultChunk();
  if (!default_chunk) {
    Fail(this, plat::ERR_NO_MEMORY, kMimeProgramCode);
    return;
  }
  // 14.
  {
    std::string cvtb;
    const bool given = run.RenderOption("CVTB=", &cvtb);
    // Conversion is skipped only for "CVTB=No" together with non-empty MIME options, and step 7
    // may have added to those. When the option is missing, ConvertBitmaps gets an empty string.
    if (!(given && !run.mime_options.empty() && plat::EqualsNoCase(cvtb, "No"))) default_chunk->ConvertBitmaps(cvtb.c_str());
    if (!state->loaded_body) state->loaded_body = LoadItemRecords(this, 1, nullptr, 0, nullptr, nullptr);
  }
  // The bitmaps left in the body convert once for the probe, the page and the parts of this export.
  MimeBitmapScope bitmaps;
  // 15.
  std::string own_path;  // the file this export opened itself
  if (run.to_file || stream || run.document_number >= 0) {
    // A file is opened only if there is neither a document number nor a caller's stream. The host
    // path stays in own_path because the mailbox step at the end needs it again.
    if (run.document_number < 0 && !stream) {
      std::string& path = own_path;
      std::FILE* file = nullptr;
      if (plat::os::HostPath(name, &path) == plat::NOERROR) file = std::fopen(path.c_str(), "w");
      if (!file) {
        std::snprintf(session->message_buffer, sizeof session->message_buffer,
                      "ZALTO: Export to MIME filename '%s' invalid", name.c_str());
        ShowStatusMessage(session->message_buffer);
        last_program_code = static_cast<std::uint16_t>(kMimeStatusNoName);
        return;
      }
      run.stream = file;
      // Marks the stream as this export's to close. A stream passed in by the caller stays open.
      run.own_file = true;
    }
    run.eol = run.stream && !run.InBuffer() ? "\n" : (run.stream && run.buffer ? "\n" : "\r\n");
    if (run.json) {
      // Opens the JSON object and its content array; the "]}" written after the body closes both.
      run.Write(" {" + run.eol + " \"type\":\"multipart\"," + run.eol + "\"content\": [" + run.eol);
    }
    WriteMimeHeaders(run);
    if (session->globals) {
      // The domain is kept in the session globals, so it is looked up only while it is empty or
      // "xxx". The ini setting comes first, the SMTP host's domain second.
      char* domain = session->globals->vr_domain;
      if (!domain[0] || std::strcmp(domain, "xxx") == 0) {
        if (const auto ini = plat::IniGetString("ZaltoInternetDomain"))
          std::snprintf(domain, sizeof session->globals->vr_domain, "%s", ini->c_str());
        else
          GetSmtpHostDomain(domain, sizeof session->globals->vr_domain);
      }
    }
  }
  // 16. The note kind: the note's MIME version, and the item that the parts become.
  if (run.InNote()) {
    run.eol = "\r\n";
    plat::nsf::ItemDelete(note_handle, "MIME_Version");
    run.Failed(plat::nsf::ItemSetText(note_handle, "MIME_Version", "1.0"));
    if (plat::nsf::ItemIsPresent(note_handle, name)) {
      if (!run.OptionIs("Overwrite=", "Yes")) {
        Fail(this, kStatusFieldExists, kMimeProgramCode);
        return;
      }
      // Parts are appended under this name, so an old item left in place would be mixed with the
      // new ones. A nonzero cache_journal keeps it on purpose.
      if (!run.cache_journal) plat::nsf::ItemDelete(note_handle, name);
    }
  }
  // 17.
  run.Flush();
  WriteMimeBody(run);
  // 18.
  if (run.json) {
    run.Write("]}");
  }
  // After a failure the note is neither marked nor saved, but step 19 still runs, so the file is
  // closed and temporary attachments are removed.
  const plat::STATUS failure = run.failure;
  if (failure) {
    Fail(this, failure, kMimeProgramCode);
  } else if (run.to_file && run.stream) {
    std::fflush(run.stream);
  } else if (!run.to_file) {
    // The condition is just "not to a file", so exports to a buffer or a caller's stream mark the
    // note as well.
    run.Failed(plat::nsf::ItemSetText(note_handle, "$NoteHasNativeMIME", "1"));
    run.Failed(plat::nsf::ItemSetText(note_handle, "$MsgTrackFlags", "0"));
    run.Failed(plat::nsf::ItemSetText(note_handle, "$MIMETrack", TrackText(run)));
    bool save = false;
    // The default depends on convert_first: without it the note is saved unless "OverrideSave=YES"
    // is given, with it the note is saved only on "ForceSave=YES".
    if (!run.convert_first) save = !run.OptionIs("OverrideSave=", "YES");
    else save = run.OptionIs("ForceSave=", "YES");
    if (save) {
      const plat::STATUS s = plat::nsf::NoteUpdate(note_handle, 0);
      if (s) {
        // Only the low 14 bits select the message text, so 0x4205 is looked up as 0x0205. The log
        // and the run get the full status.
        std::snprintf(session->message_buffer, sizeof session->message_buffer, "%s",
                      plat::StatusText(static_cast<plat::STATUS>(s & 0x3FFF)));
        ShowStatusMessage(session->message_buffer);
        plat::LogEvent(s, "Error: %s", session->message_buffer);
      }
      run.Failed(s);
    }
    // Tested again because the item writes and the save above can fail after the earlier copy of
    // the failure was taken.
    if (run.failure) Fail(this, run.failure, kMimeProgramCode);
  }
  // 19.
  run.Flush();
  if (run.own_file && run.stream) {
    std::fclose(run.stream);
    // MakeMailboxEntry reads the file back by its path, so the stream must be closed first. Its
    // failure is recorded only if no status is set yet, which keeps an earlier error visible.
    if (!run.json && IsMailboxName(own_path) && !MakeMailboxEntry(own_path) && !last_notes_status)
      Fail(this, plat::ERR_BAD_ARGUMENT_SYS, kMimeProgramCode);
  }
  run.stream = nullptr;
  if (attachment_count) *attachment_count = run.attachments;
  if (image_count) *image_count = run.images;
  // Only the attachments this export put on the note itself go again.
  for (const std::string& attached : run.attached_here) {
    plat::nsf::AttachmentInfo info;
    // Looked up again by name, so an attachment that is no longer on the note is simply passed
    // over.
    if (plat::nsf::AttachmentFind(note_handle, attached, &info) == plat::NOERROR)
      plat::nsf::AttachmentDetach(note_handle, info.item);
  }
  // rmdir removes only an empty directory, so the files in it must be gone by now. The result is
  // ignored, and a folder that still holds something stays.
  if (!run.temp_folder.empty()) ::rmdir(run.temp_folder.c_str());
}
