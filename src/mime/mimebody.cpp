// The multipart body of a MIME export: the structure flags from the record scan, the top Content-type
// and nesting lines, the plain-text alternative, the HTML part, the calendar part, the body images of
// the related layer with their Content-IDs, the file attachments and the closes of the layers; in the
// note kind each part becomes a MIME part item, in the JSON form a JSON object (mimejson.cpp texts).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/webguard.h"
#include "mime/icalendar.h"
#include "mime/mimerun.h"
#include "mime/mimetypes.h"
#include "platform/core/bytes.h"
#include "platform/charset/lmbcs.h"
#include "platform/os/files.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "platform/os/path.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "session/attachb64.h"
#include "session/base64.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"
#include "session/utilities.h"

namespace {

constexpr std::uint16_t kSigGraphic = 153;
constexpr std::uint16_t kSigImageHeader = 125;
constexpr std::uint16_t kSigHotspotBegin = 0xFFA9;
constexpr std::uint16_t kSigHotspotEnd = 170;
constexpr std::uint16_t kSigPabDef = 0xFF82;

bool IsResourceRecord(std::uint16_t sig) { return sig == 0xFFF6 || sig == 0xFF71 || sig == 0xFF78 || sig == 0xFF5A; }
bool EndsGraphicRun(std::uint16_t sig) { return sig == 222 || sig == 0xFF85 || sig == 0xFFE4; }

std::uint16_t Word(const cdrecord_info* r, std::size_t at) {
  return r->data && at + 2 <= r->record_length ? plat::LoadU16(r->data + at) : 0;
}
const cdrecord_info* FirstRecord(const MimeExportRun& run) {
  return run.item->state && run.item->state->loaded_body ? run.item->state->loaded_body->first_record : nullptr;
}

// A file attachment hotspot (types 4 and 10 with data): its stored and display names.
bool FileHotspot(const cdrecord_info* r, std::string* stored, std::string* display) {
  if (r->signature != kSigHotspotBegin || r->record_length < 12) return false;
  const std::uint16_t type = Word(r, 4);
  const std::uint16_t length = Word(r, 10);
  if ((type != 4 && type != 10) || length == 0) return false;
  if (stored) {
    const std::size_t room = std::min<std::size_t>(length, r->record_length - 12);
    std::string_view data(reinterpret_cast<const char*>(r->data) + 12, room);
    const std::size_t nul = data.find('\0');
    *stored = std::string(data.substr(0, std::min<std::size_t>(nul, 255)));
    std::string second;
    if (nul != std::string_view::npos) {
      std::string_view rest = data.substr(nul + 1);
      second = std::string(rest.substr(0, std::min<std::size_t>(rest.find('\0'), 255)));
    }
    if (display) *display = second.empty() ? *stored : second;
  }
  return true;
}

// Structure flags from the records of the body.
void ScanRecords(MimeExportRun& run) {
  for (const cdrecord_info* r = FirstRecord(run); r && !(run.related && run.mixed && run.body_attachments);
       r = r->next) {
    const std::uint16_t sig = r->signature;
    if (sig == kSigImageHeader) {
      run.related = run.background = true;
    } else if (FileHotspot(r, nullptr, nullptr)) {
      run.mixed = true;
      run.body_attachments = true;
      run.force_counts = false;
    } else if (sig == kSigPabDef) {
      const std::uint16_t flags = Word(r, 62);
      const std::uint16_t flags2 = Word(r, 68);
      if (((flags & 0x0400) && (flags2 & 0x2000) && !(flags & 0x1000) && !(flags2 & 0x1802)) ||
          ((flags & 0x0400) && (flags2 & 0x0002) && !(flags & 0x1000) && !(flags2 & 0x3800)))
        run.related = true;
    } else if (sig == 0xFF91 || sig == 0xFF92) {
      run.related = run.alternative = true;
    } else if (IsResourceRecord(sig)) {
      if (Word(r, 8) == 2) {
        run.related = run.mixed = run.alternative = true;
        run.force_counts = false;
      } else if (Word(r, 10) == 19 && Word(r, 8) == 3 && Word(r, 14) == 0 && Word(r, 16) == 0 && Word(r, 12) != 0) {
        run.related = run.alternative = true;
      }
    }
  }
}

// ---- rendering into a text ----

thread_local std::string* g_capture = nullptr;

void CaptureText(NuvexRTChunk*, const char* text, std::uint16_t length) {
  if (g_capture && text) g_capture->append(text, length);
}

// Line ends as the output wants them: LF to a stream, CR LF elsewhere.
std::string WithLineEnds(std::string_view text, bool lf) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += lf ? "\n" : "\r\n";
    } else if (c == '\n') {
      out += lf ? "\n" : "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// One rendering of the item's default chunk ("Plain Text" or the format name), whole, as a text.
std::string Render(MimeExportRun& run, const char* type, const std::string& options, std::uint32_t mode,
                   bool* failed) {
  NuvexRTChunk* chunk = run.item->default_chunk;
  *failed = false;
  if (!chunk) {
    *failed = true;
    return {};
  }
  std::string text;
  std::string* previous = g_capture;
  g_capture = &text;
  const std::string opts = options + " OutputToEvent=Yes OutputAllToEvent=Yes";
  std::vector<char> area(65394 + 16, '\0');
  std::uint32_t room = 65394;
  char part_name[256] = {};
  std::uint32_t counters[4] = {};
  std::uint32_t fifth = 0;
  chunk->GenerateHTMLToMime(0, mode, type, opts.c_str(), static_cast<std::uint16_t>(std::min<std::size_t>(opts.size(), 0xFFFF)),
                            area.data(), &room, 0, part_name, nullptr, run.output_name.c_str(), nullptr, &CaptureText,
                            run.query_link_data, counters, &fifth, nullptr, run.originator_id, run.render_tag);
  text.append(area.data(), ::strnlen(area.data(), area.size()));
  g_capture = previous;
  for (int i = 0; i < 4; ++i) run.link_counters[i] += counters[i];
  run.section_counter += fifth;
  if (chunk->last_notes_status) *failed = true;
  if (QuorvelDebugLevel() >= 3 && *failed)
    plat::LogEvent(0, "Failed to GenerateHTMLToMime(%s) at %d", type, __LINE__);
  return text;
}

// ---- parts ----

void HtmlPart(MimeExportRun& run) {
  const std::string& eol = run.eol;
  const bool skip = run.OptionIs("SkipHTML=", "Yes") && !run.InBuffer();
  if (skip) return;
  std::string body;
  bool failed = false;
  if (run.use_cached_file) {
    const std::uint32_t n = run.session->LengthOfCachedStuff(kActOnTextName);
    body.resize(n);
    if (n) run.session->CopyFromCachedStuff(n, kActOnTextName, body.data());
  } else if (run.convert_first) {
    if (QuorvelDebugLevel() >= 3) plat::LogEvent(0, "About to GenerateHTMLToMime(%s) at %d", run.format_name.c_str(), __LINE__);
    body = Render(run, run.format_name.c_str(), run.render_options, 2, &failed);
  } else if (!run.buffer) {
    body = Render(run, "Plain Text", run.mime_options, 3, &failed);
  }
  if (run.json) {
    std::string object = std::string(run.json_started ? "," + eol : "") + " {" + eol + " " + run.html_header + "," +
                         eol + " \"contentDisposition\":\"inline\"," + eol + " \"data\":" +
                         JsonDataString(run, body) + "," + eol + " \"boundary\":\"" + JsonEscape(run.alt) + "\"" +
                         eol + " }";
    run.Write(object);
    run.json_started = true;
    return;
  }
  if (run.InNote()) {
    MimeNotePart part;
    part.flags = 3;
    part.boundary = "\r\n--" + (run.related ? run.rel : run.alt) + "\r\n";
    if (run.alternative) part.boundary = "\r\n--" + run.alt + "\r\n";
    if (!run.alternative && !run.related) {
      // No layer: the part stands alone, without a boundary.
      part.flags = 2;
      part.boundary.clear();
    }
    part.headers = run.html_header + "\r\n\r\n";
    part.body = WithLineEnds(body, false);
    run.AppendPart(part);
    return;
  }
  const std::string& boundary = run.envelope && run.InStream() ? run.mix : run.alt;
  run.Write(eol + "--" + boundary + eol + run.html_header + eol + eol);
  run.Write(WithLineEnds(body, run.InStream()));
  run.Flush();
}

void PlainTextPart(MimeExportRun& run) {
  if (run.envelope || run.InStream() || run.document_number > 0 || run.alt_header.empty()) return;
  bool failed = false;
  const std::string body = Render(run, "Plain Text", run.render_options, 2, &failed);
  const std::string& eol = run.eol;
  if (run.json) {
    run.Write(std::string(run.json_started ? "," + eol : "") + " {" + eol + " " + run.alt_header + "," + eol +
              " \"data\":" + JsonDataString(run, body) + "," + eol + " \"boundary\":\"" + JsonEscape(run.alt) +
              "\"" + eol + " }");
    run.json_started = true;
    return;
  }
  if (run.InNote()) {
    MimeNotePart part;
    part.flags = 3;
    part.boundary = "\r\n--" + run.alt + "\r\n";
    part.headers = run.alt_header + "\r\n\r\n";
    part.body = WithLineEnds(body, false);
    run.AppendPart(part);
    return;
  }
  run.Write(eol + "--" + run.alt + eol + run.alt_header + eol + eol);
  run.Write(WithLineEnds(body, false));
  run.Flush();
}

void CalendarPart(MimeExportRun& run) {
  if (run.calendar_kind != 1) return;
  const std::string& eol = run.eol;
  int first = 1;
  std::string text;
  if (run.InStream() && !run.json) {
    const std::string& boundary = run.envelope ? run.mix : run.alt;
    run.Write(eol + "--" + boundary + eol + run.calendar_header + eol + eol);
    std::fflush(run.stream);
    ExportICalendar(run.item, nullptr, 0, run.stream, run.calendar_kind, run.mime_options.c_str(), &first, 0,
                    nullptr, 1);
    return;
  }
  std::vector<char> area(64382 + 1, '\0');
  ExportICalendar(run.item, area.data(), 64382, nullptr, run.calendar_kind, run.mime_options.c_str(), &first, 0,
                  nullptr, 1);
  text.assign(area.data(), ::strnlen(area.data(), area.size()));
  if (run.json) {
    // The calendar text goes in as a JSON string, so the document stays JSON.
    std::string type = JsonEscape(run.calendar_kind == 1 ? "text/calendar; method=\"REQUEST\"" : "text/calendar");
    run.Write(std::string(run.json_started ? "," + eol : "") + " {" + eol + " \"contentType\":\"" + type + "\"," +
              eol + " \"data\":\"" + JsonEscape(text) + "\"," + eol + " \"boundary\":\"" + JsonEscape(run.alt) +
              "\"" + eol + " }");
    run.json_started = true;
    return;
  }
  if (run.InNote()) {
    MimeNotePart part;
    part.flags = 3;
    part.boundary = "\r\n\r\n--" + run.alt + "\r\n";
    part.headers = run.calendar_header + "\r\n\r\n";
    part.body = text;
    run.AppendPart(part);
    return;
  }
  run.Write(eol + "--" + run.alt + eol + run.calendar_header + eol + eol);
  run.Write(WithLineEnds(text, run.InStream()));
  run.Flush();
}

// The private folder of this export's temporary files (mode 0700), made on first use.
bool TempFolder(MimeExportRun& run) {
  if (!run.temp_folder.empty()) return true;
  std::string base;
  if (const auto ini = plat::IniGetString("$ZaltoTempDirectory"); ini && !ini->empty()) base = *ini;
  else if (const char* t = std::getenv("TEMP"); t && *t) base = t;
  else if (const char* t2 = std::getenv("TMP"); t2 && *t2) base = t2;
  else base = "/tmp";
  std::string pattern = base + "/mimeXXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) return false;
  run.temp_folder = name.data();
  return true;
}

// Bytes written to a file made with mkstemps in the private folder and attached to the note under
// `attach_name`; the file goes again at once.
plat::STATUS AttachThroughTempFile(MimeExportRun& run, const std::string& attach_name,
                                   std::span<const std::uint8_t> bytes, const char* extension) {
  if (!TempFolder(run)) return plat::ERR_BAD_ARGUMENT_SYS;
  std::string pattern = run.temp_folder + "/mimeXXXXXX." + extension;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemps(name.data(), static_cast<int>(std::strlen(extension) + 1));
  if (fd < 0) return plat::ERR_BAD_ARGUMENT_SYS;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  ::close(fd);
  plat::STATUS s = at == bytes.size() ? plat::NOERROR : plat::ERR_BAD_ARGUMENT_SYS;
  if (!s) {
    std::vector<std::uint8_t> copy;
    s = plat::os::ReadWholeFile(name.data(), &copy);
    if (!s) s = AttachBufferAsFile(plat::nsf::NoteDb(run.note), run.note, attach_name, copy);
  }
  ::unlink(name.data());
  if (!s) run.attached_here.push_back(attach_name);
  return s;
}

// The image bytes of an image header's chain.
std::vector<std::uint8_t> ImageBytes(const cdrecord_info* header) {
  std::vector<std::uint8_t> bytes;
  const std::uint32_t size = ImageDataSize(header);
  const cdrecord_info* record = FirstImageSegment(header);
  std::uint32_t offset = 0;
  if (!record) return bytes;
  bytes.reserve(size);
  for (std::uint32_t i = 0; i < size && record; ++i) {
    bytes.push_back(NextImageByte(&record, &offset));
    ++offset;  // the reader leaves the cursor on the byte it answered
  }
  return bytes;
}

std::string Base64Lines(std::span<const std::uint8_t> bytes, bool lf) {
  std::string out;
  static const char* kAlphabet = kBase64Alphabet;
  std::string line;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t b0 = bytes[i];
    const std::uint32_t b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    const std::uint32_t b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
    const std::uint32_t v = (b0 << 16) | (b1 << 8) | b2;
    line += kAlphabet[(v >> 18) & 63];
    line += kAlphabet[(v >> 12) & 63];
    line += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    line += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
    if (line.size() >= 76) {
      out += line + (lf ? "\n" : "\r\n");
      line.clear();
    }
  }
  if (!line.empty()) out += line + (lf ? "\n" : "\r\n");
  return out;
}

// Body images of the related layer: each graphic whose run holds an image with data.
void BodyImages(MimeExportRun& run) {
  const std::string& eol = run.eol;
  const std::string tail = run.unid_text.substr(16);
  for (const cdrecord_info* r = FirstRecord(run); r; r = r->next) {
    if (r->signature != kSigGraphic) continue;
    const cdrecord_info* header = nullptr;
    bool resource = false;
    for (const cdrecord_info* s = r->next; s && !EndsGraphicRun(s->signature) && s->signature != kSigGraphic;
         s = s->next) {
      if (s->signature == kSigImageHeader && !header) header = s;
      if (IsResourceRecord(s->signature) && Word(s, 10) == 19 && Word(s, 8) == 3) resource = true;
    }
    if (!header || resource) continue;
    const std::uint32_t size = ImageDataSize(header);
    if (size == 0) continue;
    if (run.data_image_limit && size <= run.data_image_limit) continue;
    std::uint16_t type = Word(header, 6);
    if (type != 1 && type != 3) type = 2;
    const char* word = type == 1 ? "gif" : type == 3 ? "png" : "jpeg";
    // The graphic is named by its record number and the offset of its image data in the body.
    char id[128];
    std::snprintf(id, sizeof id, "<_%d_%.6d%.6x%s%s>", type, static_cast<int>(r->record_number & 0xFFFF),
                  static_cast<unsigned>(header->record_number), tail.c_str(), run.json ? "@local" : "");
    std::string content_id = id;
    for (char& c : content_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (run.json) {
      // "@LOCAL" is written as the JSON form names it.
      const std::size_t at = content_id.find("@LOCAL");
      if (at != std::string::npos) content_id.replace(at, 6, "@local");
    }
    const std::vector<std::uint8_t> bytes = ImageBytes(header);
    ++run.images;
    if (run.json) {
      run.Write("," + eol + " {" + eol + " \"contentType\":\"image\\/" + word + "\"," + eol + " \"contentID\":\"" +
                JsonEscape(content_id) + "\"," + eol + " \"contentTransferEncoding\":\"base64\"," + eol +
                " \"contentDisposition\":\"inline\"," + eol + " \"data\":\"" +
                JsonEscape(Base64Lines(bytes, run.InStream())) + "\"," + eol + " \"boundary\":\"" +
                JsonEscape(run.rel) + "\"" + eol + " }");
      continue;
    }
    if (run.InNote()) {
      MimeNotePart part;
      part.flags = 3;
      part.boundary = "--" + run.rel + "\r\n";
      part.headers = std::string("Content-Type: image/") + word + "\r\nContent-Transfer-Encoding: " +
                     (size >= kMimeImageFileFrom ? "binary" : "base64") + "\r\nContent-ID: " + content_id +
                     "\r\n\r\n";
      if (size >= kMimeImageFileFrom) {
        // A large image travels in an attachment of the note, the part naming it.
        char file_name[96];
        std::snprintf(file_name, sizeof file_name, "mime%ld_%s.%s", static_cast<long>(r->record_number),
                      run.unid_text.substr(24).c_str(), word);
        const plat::STATUS s = AttachThroughTempFile(run, file_name, bytes, word);
        run.Failed(s);
        part.flags |= 4;
        part.body = file_name;
      } else {
        part.body = Base64Lines(bytes, false);
      }
      run.AppendPart(part);
      continue;
    }
    run.Write("--" + run.rel + (run.InBuffer() ? "\n" : eol) + "Content-Type: image/" + word + eol +
              "Content-Transfer-Encoding: base64" + eol + "Content-ID: " + content_id + eol + eol);
    run.Write(Base64Lines(bytes, run.InStream()));
    run.Flush();
  }
}

// The name as written in a header parameter: an encoded word when it is not plain ASCII, else quoted.
std::string ParameterName(const std::string& name, bool* translated) {
  bool ascii = true;
  for (unsigned char c : name)
    if (c >= 0x80) ascii = false;
  *translated = !ascii;
  if (ascii) return QuotedParameter(name);
  const std::string utf8 = HeaderSafe(plat::charset::LmbcsToUtf8(name));
  std::string encoded =
      Base64Lines(std::span(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()), true);
  encoded.erase(std::remove(encoded.begin(), encoded.end(), '\n'), encoded.end());
  return "=?UTF-8?B?" + encoded + "?=";
}

std::string WithoutNewlines(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }), text.end());
  return text;
}

void Attachments(MimeExportRun& run) {
  const std::string& eol = run.eol;
  if (!(run.InStream() || run.InNote() || run.callback || run.collection)) return;
  const bool mht = run.output_name.find(".mht") != std::string::npos || FindNoCase(run.output_name.c_str(), ".mht");
  const bool message_name = FindNoCase(run.output_name.c_str(), ".mht") || FindNoCase(run.output_name.c_str(), ".eml") ||
                            FindNoCase(run.output_name.c_str(), ".mbox");
  for (const cdrecord_info* r = FirstRecord(run); r; r = r->next) {
    std::string stored, display;
    if (!FileHotspot(r, &stored, &display)) continue;
    ++run.attachments;
    if (run.use_attached_images) {
      const std::string lower = [&] {
        std::string l = display;
        for (char& c : l) c = plat::AsciiLower(c);
        return l;
      }();
      auto ends = [&](const char* e) {
        const std::size_t n = std::strlen(e);
        return lower.size() >= n && lower.compare(lower.size() - n, n, e) == 0;
      };
      if (ends(".gif") || ends(".png") || ends(".jpg") || ends(".jpeg")) continue;
    }
    if (!run.message_file && mht) continue;
    if (!run.use_attached_file.empty() && plat::EqualsNoCase(run.use_attached_file, stored)) continue;
    if (!run.attachment_handling.empty()) {
      const bool place = FindNoCase(run.attachment_handling.c_str(), "PLACE") != nullptr;
      const bool disk = FindNoCase(run.attachment_handling.c_str(), "DISK") != nullptr;
      const bool write = (place && (message_name || run.message_file)) ||
                         (disk && !message_name && !(run.message_file && place));
      if (!write) continue;
    }
    bool t1 = false, t2 = false;
    std::string stored_param = ParameterName(WithoutNewlines(stored), &t1);
    std::string display_param = ParameterName(WithoutNewlines(display), &t2);
    const bool translated = t1 || t2;
    const std::string type = (display.size() >= 5 && plat::EqualsNoCase(display.substr(display.size() - 4), ".txt"))
                                 ? "text/plain"
                                 : MimeTypeForFile(display.c_str());
    const std::string content_id = QuotedParameter(HeaderSafe(stored));
    if (run.json) {
      std::string data;
      if (run.InBuffer()) {
        std::uint32_t count = 0;
        run.session->CleanUpCachedStuff(kActOnTextName);
        EncodeAttachmentBase64ToCache(run.session, run.note, kActOnTextName, stored, nullptr, 0, &count);
        data.resize(run.session->LengthOfCachedStuff(kActOnTextName));
        if (!data.empty()) run.session->CopyFromCachedStuff(static_cast<std::uint32_t>(data.size()), kActOnTextName, data.data());
        run.session->CleanUpCachedStuff(kActOnTextName);
      } else {
        plat::nsf::AttachmentInfo info;
        std::vector<std::uint8_t> bytes;
        if (plat::nsf::AttachmentFind(run.note, stored, &info) == plat::NOERROR)
          plat::nsf::AttachmentRead(run.note, info.item, &bytes);
        data = Base64Lines(bytes, true);
      }
      run.Write("," + eol + " {" + eol + " \"contentType\":\"" + JsonEscape(type) + "; name=\\\"" +
                JsonEscape(stored_param) + "\\\"\"," + eol + " \"contentID\":\"" + JsonEscape(content_id) + "\"," +
                eol + " \"contentDisposition\":\"attachment; filename=\\\"" + JsonEscape(display_param) + "\\\"\"," +
                eol + " \"contentTransferEncoding\":\"base64\"," + eol + " \"data\":\"" + JsonEscape(data) + "\"," +
                eol + " \"boundary\":\"" + JsonEscape(run.mix) + "\"" + eol + " }");
      continue;
    }
    (void)translated;
    const std::string headers_lf = "Content-Type: " + type + "; name=\"" + stored_param + "\"" + "\n" +
                                   "Content-Disposition: attachment; filename=\"" + display_param + "\"";
    if (run.InNote()) {
      MimeNotePart part;
      part.flags = 7;
      part.boundary = "--" + run.mix + "\r\n";
      part.headers = WithLineEnds(headers_lf, false) + "\r\nContent-Transfer-Encoding: binary\r\nContent-ID: <" +
                     content_id + ">\r\n\r\n";
      part.body = stored;
      run.AppendPart(part);
      plat::nsf::ItemAppendTextList(run.note, "$SVSynchAtt", stored, true);
      continue;
    }
    if (run.InStream()) {
      run.Write("--" + run.mix + "\n" + headers_lf + "\nContent-Transfer-Encoding: base64\nContent-ID: <" +
                content_id + ">\n\n");
      std::fflush(run.stream);
      std::uint32_t count = 0;
      const plat::STATUS s = EncodeAttachmentBase64(run.session, run.note, {}, stored, nullptr, run.stream, 1, &count);
      if (s) run.Failed(s);
      continue;
    }
    // Buffer kind: the headers through the callback, the data into "ActOnText" for the caller.
    run.Flush();
    run.Write("--" + run.mix + "\n" + WithLineEnds(headers_lf, false) +
              "\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <" + content_id + ">\r\n\r\n");
    run.Flush();
    if (FindNoCase(run.attachment_handling.c_str(), "DISK")) {
      std::uint32_t count = 0;
      EncodeAttachmentBase64ToCache(run.session, run.note, kActOnTextName, stored, nullptr, 0, &count);
    } else {
      run.session->CopyToCachedStuff(static_cast<std::uint32_t>(stored.size()), kActOnTextName, stored.data(), 2);
    }
  }
}

// "AttachedFile=": a file attached to the note before the export, under its base name.
void AttachNamedFile(MimeExportRun& run, const std::string& path) {
  if (WebRefusesFilePath(run.session)) {
    plat::LogEvent(plat::ERR_NOT_FOUND, "ZALTO: AttachedFile= refused inside a web run");
    run.Failed(plat::ERR_NOT_FOUND);
    return;
  }
  std::string host;
  std::vector<std::uint8_t> bytes;
  plat::STATUS s = plat::os::HostPath(path, &host);
  if (!s) s = plat::os::ReadWholeFile(host, &bytes);
  std::size_t cut = path.find_last_of("\\/");
  const std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
  if (!s) s = AttachBufferAsFile(plat::nsf::NoteDb(run.note), run.note, base, bytes);
  run.Failed(s);
}

}  // namespace

std::string JsonDataString(const MimeExportRun& run, std::string_view rendered) {
  std::string json_option;
  const bool renderer_json = run.RenderOption("JSON=", &json_option) && plat::EqualsNoCase(json_option, "Yes");
  if (renderer_json) {
    std::string text(rendered);
    if (text.empty() || text.front() != '"') text.insert(text.begin(), '"');
    if (text.size() < 2 || text.back() != '"') text += '"';
    return text;
  }
  return "\"" + JsonEscape(rendered) + "\"";
}

void WriteMimeBody(MimeExportRun& run) {
  const std::string& eol = run.eol;
  // 1. Preparations.
  std::string value;
  if (run.document_number < 0 || run.envelope) {
    if (run.Option("UseAttachedFile=", &value) && !value.empty()) run.use_attached_file = value;
    else if (run.Option("UseCachedFile=", nullptr)) run.use_cached_file = true;
  }
  if (run.Option("AttachedFile=", &value) && !value.empty() && run.document_number < 0) AttachNamedFile(run, value);
  if (run.RenderOption("ResourcePath=", &value) && WebRefusesFilePath(run.session)) {
    plat::LogEvent(plat::ERR_NOT_FOUND, "ZALTO: ResourcePath= refused inside a web run");
    run.Failed(plat::ERR_NOT_FOUND);
  }
  run.RenderOption("AttachmentHandling=", &run.attachment_handling);
  if (run.attachment_handling.size() > 63) run.attachment_handling.resize(63);
  // 2. Flags.
  if (run.force_mixed) {
    run.mixed = true;
    run.force_counts = true;
  }
  std::vector<plat::nsf::AttachmentInfo> listed;
  plat::nsf::AttachmentList(run.note, &listed);
  if (!listed.empty()) run.mixed = true;
  if (plat::nsf::ItemIsPresent(run.note, "$BackgroundBody")) run.background = true;
  ScanRecords(run);
  if (run.mixed && run.envelope == 0) run.related = true;
  if (!run.alt_header.empty() && run.envelope == 0) run.alternative = true;
  else if (run.calendar_kind && plat::IniGetNumber("ZaltoInviteHandling") >= 0 &&
           plat::IniGetString("ZaltoInviteHandling"))
    run.alternative = true;
  if (run.related) run.alternative = true;
  if ((run.to_file || run.InBuffer()) && run.convert_first) run.alternative = true;
  if ((run.to_file || run.InBuffer()) && !run.convert_first) run.related = true;
  if (run.envelope) {
    run.mixed = true;
    run.convert_first = false;
    run.related = run.alternative = false;
  }
  const bool multipart = run.mixed || run.related || run.alternative || run.background || run.OptionIs("MultiPart=", "Yes");
  // 4-5. The top Content-type and the nesting lines.
  if (run.json) {
    auto sep = [&] { return std::string(run.json_started ? "," + eol : ""); };
    if (run.mixed) {
      const std::string type = run.envelope ? "multipart\\/mixed; boundary=\\\"" + JsonEscape(run.mix) + "\\\""
                                            : "multipart\\/related; boundary=\\\"" + JsonEscape(run.rel) + "\\\"";
      run.Write(sep() + " {" + eol + " \"contentType\":\"" + type + "\"" +
                (run.InBuffer() ? "," + eol + " \"contentDisposition\":\"inline\"" : "") + eol + " }");
      run.json_started = true;
    }
    if (run.related && !run.mixed) {
      run.Write(sep() + " {" + eol + " \"contentType\":\"multipart\\/related; Boundary=\\\"" + JsonEscape(run.rel) +
                "\\\"\"" + eol + " }");
      run.json_started = true;
    }
    if (run.alternative) {
      const std::string type = "multipart\\/alternative; Boundary=\\\"" + JsonEscape(run.alt) + "\\\"";
      std::string object = sep() + " {" + eol + " \"contentType\":\"" + type + "\"";
      if (run.InBuffer()) object += "," + eol + " \"contentDisposition\":\"inline\"";
      if (run.related) object += "," + eol + " \"boundary\":\"" + JsonEscape(run.rel) + "\"";
      // The next object's separator is this comma.
      run.Write(object + eol + " }," + eol);
      run.json_started = false;
    }
  } else if (multipart && !run.InNote()) {
    std::string top;
    if (run.mixed) {
      top = "multipart/mixed; " + eol + "\tboundary=\"" + run.mix + "\"; ";
      if (run.envelope == 1) top += eol + " type=\"message/rfc822\"";
      else if (run.envelope == 0) top += eol + " type=\"text/html\"";
    } else if (run.related) {
      top = "multipart/related; " + eol + "\tboundary=\"" + run.rel + "\"; " + eol + " type=\"text/html\"";
    } else {
      top = "multipart/alternative; " + eol + "\tboundary=\"" + run.alt + "\"; " + eol + " type=\"text/html\"";
    }
    run.Write("Content-type: " + top + eol + eol);
    run.Flush();
    const bool first_doc = !run.InBuffer() || run.document_number == 0;
    if (run.mixed && run.envelope == 0 && first_doc) {
      run.Write("--" + run.mix + eol + "Content-type: multipart/related;" + eol + "\ttype=\"multipart/alternative\";" +
                eol + "\tboundary=\"" + run.rel + "\"" + eol + eol);
    }
    if (run.alternative && first_doc && (run.related || run.mixed)) {
      run.Write("--" + run.rel + eol + "Content-Type: multipart/alternative; " + eol + "\tboundary=\"" + run.alt +
                "\"" + eol + eol);
    }
  } else if (multipart && run.InNote()) {
    if (run.mixed) {
      MimeNotePart p;
      p.part_type = 1;
      p.flags = 2;
      p.headers = "Content-type: multipart/mixed;\r\n\tboundary=\"" + run.mix + "\"\r\n\r\n";
      p.body = "\r\n";
      run.AppendPart(p);
    }
    if (run.related) {
      MimeNotePart p;
      p.part_type = 1;
      p.flags = run.mixed ? 3 : 2;
      if (run.mixed) p.boundary = "--" + run.mix + "\r\n";
      p.headers = "Content-type: multipart/related; boundary=\"" + run.rel + "\"\r\n\r\n";
      run.AppendPart(p);
    }
    if (run.alternative) {
      MimeNotePart p;
      p.part_type = 1;
      p.flags = (run.related || run.mixed) ? 3 : 2;
      if (run.related || run.mixed) p.boundary = "--" + run.rel + "\r\n";
      p.headers = "Content-type: multipart/alternative; \r\n\tBoundary=\"" + run.alt + "\"\r\n\r\n";
      run.AppendPart(p);
    }
  }
  // 6. Envelope report part.
  if (run.envelope && !run.alt_header.empty() && run.InStream() && !run.json) {
    run.Write(eol + "--" + run.mix + eol + run.alt_header + eol + eol);
    std::fflush(run.stream);
    AppendCachedStuffToFile(run.session, run.stream, "JournalHeader", 0);
    run.Write(eol);
  }
  // 7-9.
  PlainTextPart(run);
  HtmlPart(run);
  if (plat::nsf::ItemIsPresent(run.note, "$Background")) run.background = true;
  CalendarPart(run);
  // 10. Close of the alternative layer.
  if (run.alternative && !run.json) {
    if (run.InNote()) {
      MimeNotePart p;
      p.part_type = 3;
      p.flags = 1;
      p.boundary = "\r\n\r\n--" + run.alt + "--\r\n\r\n\r\n";
      run.AppendPart(p);
    } else {
      run.Write(eol + "--" + run.alt + "--" + eol + eol);
      run.Flush();
    }
  }
  // 11-12. Related parts and their close.
  if (run.related) {
    BodyImages(run);
    const bool close = !run.InBuffer() || run.document_number == 0 ||
                       static_cast<long>(run.images) + 1 == run.document_number - 3;
    if (!run.json && close) {
      if (run.InNote()) {
        MimeNotePart p;
        p.part_type = 3;
        p.flags = 1;
        p.boundary = "--" + run.rel + "--\r\n\r\n\r\n";
        run.AppendPart(p);
      } else {
        run.Write("--" + run.rel + "--\n\n");
        run.Flush();
      }
    }
  }
  // 13-14. Attachments and the close of the mixed layer.
  if (run.mixed && !(run.force_counts && !run.body_attachments)) Attachments(run);
  if (run.mixed && !run.json && run.document_number <= 0) {
    if (run.InNote()) {
      MimeNotePart p;
      p.part_type = 3;
      p.flags = 1;
      p.boundary = "\r\n--" + run.mix + "--\r\n\r\n\r\n";
      run.AppendPart(p);
    } else {
      run.Write("--" + run.mix + "--\n\n");
      run.Flush();
    }
  }
}
