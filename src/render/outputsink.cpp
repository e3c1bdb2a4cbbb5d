// The output sink: translation, encodings, flush and delivery of the render context's output buffer.
//
// The processed text lives in the output buffer, or, when translation or encoding makes it longer than
// the buffer, in a heap text of the context (`sink_overflow`) until it is delivered. `sink_kept` counts
// the bytes at its start that a flush without destination left in place: they are never translated or
// encoded a second time.
#include "render/outputsink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <cerrno>
#include <cstring>
#include <string>
#include <span>
#include <string_view>

#include "collection/colli.h"
#include "platform/charset/translate.h"
#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "platform/core/status.h"
#include "platform/os/files.h"
#include "platform/os/path.h"
#include "platform/time/time.h"
#include "render/linewrap.h"
#include "render/rendercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabdef.h"
#include "richtext/records/writer.h"
#include "session/base64.h"
#include "session/lsxsessi.h"
#include "session/zipstor.h"

namespace {

using plat::charset::TranslationTable;
using plat::LoadU16;
using plat::StoreU16;

const TranslationTable* NativeTable(const RenderContext* c) {
  return c->session && c->session->globals ? c->session->globals->native_charset : nullptr;
}
// The table the buffered text is in: the output set once translated (by the sink, or by the renderer's
// text path as it wrote), else the native one.
const TranslationTable* TextTable(const RenderContext* c) {
  if ((c->text_translated || (c->OptionFlags1 & kOF1Translation)) && c->output_charset) return c->output_charset;
  return NativeTable(c);
}

bool FileOpen(const RenderContext* c) { return c->part_file || c->caller_file; }

// Moves raw text that renderers wrote after text was held in the overflow behind it.
void Gather(RenderContext* c) {
  if (!c->output_buffer || c->buffer_size == 0) return;
  if (c->sink_overflow) {
    std::size_t raw = ::strnlen(c->output_buffer, c->buffer_size);
    if (raw) {
      c->sink_overflow->append(c->output_buffer, raw);
      std::memset(c->output_buffer, 0, raw);
    }
    c->output_cursor = c->output_buffer;
    c->fill = 0;
    return;
  }
  if (c->fill <= c->sink_kept) {
    std::uint32_t kept = std::min(c->sink_kept, c->buffer_size - 1);
    c->fill = kept + static_cast<std::uint32_t>(::strnlen(c->output_buffer + kept, c->buffer_size - kept));
  }
}

std::string_view Text(const RenderContext* c) {
  if (c->sink_overflow) return *c->sink_overflow;
  if (!c->output_buffer) return {};
  return std::string_view(c->output_buffer, c->fill);
}

// Replaces the text from `from` on with `replacement`; in the buffer when it fits, else in the overflow.
void ReplaceTail(RenderContext* c, std::size_t from, std::string_view replacement) {
  if (c->sink_overflow) {
    c->sink_overflow->resize(from);
    c->sink_overflow->append(replacement);
    return;
  }
  const std::size_t old_end = c->fill;
  if (from + replacement.size() < c->buffer_size) {
    std::memcpy(c->output_buffer + from, replacement.data(), replacement.size());
    const std::size_t end = from + replacement.size();
    if (old_end > end) std::memset(c->output_buffer + end, 0, old_end - end);
    c->output_buffer[end] = '\0';
    c->fill = static_cast<std::uint32_t>(end);
    return;
  }
  auto* held = new std::string(c->output_buffer, from);
  held->append(replacement);
  c->sink_overflow = held;
  std::memset(c->output_buffer, 0, std::min<std::size_t>(old_end + 1, c->buffer_size));
  c->output_cursor = c->output_buffer;
  c->fill = 0;
}

// Empties the buffer and the held text after a delivery.
void Clear(RenderContext* c) {
  if (c->output_buffer) {
    const std::size_t used = c->sink_overflow ? ::strnlen(c->output_buffer, c->buffer_size) : c->fill;
    std::memset(c->output_buffer, 0, std::min<std::size_t>(used + 1, c->buffer_size));
  }
  delete c->sink_overflow;
  c->sink_overflow = nullptr;
  c->fill = 0;
  c->sink_kept = 0;
  c->output_cursor = c->output_buffer;
}

// Byte length of the character at p in the text's character set. Bytes that start a one-byte character
// whatever follows are found once per character set and answered without asking the table.
class CharMeasure {
 public:
  explicit CharMeasure(const TranslationTable* table) : table_(table), single_(SingleBytes(table)) {}
  std::size_t operator()(const char* p, std::size_t remaining) const {
    if (single_[static_cast<unsigned char>(*p)]) return 1;
    std::size_t n = plat::charset::MeasureCharIn(table_, std::string_view(p, remaining));
    return n ? std::min(n, remaining) : 1;
  }
  // Which bytes are one-byte characters that `plain` accepts.
  template <class Plain>
  std::array<bool, 256> PlainBytes(Plain plain) const {
    std::array<bool, 256> table{};
    for (int b = 0; b < 256; ++b) table[static_cast<std::size_t>(b)] = single_[static_cast<std::size_t>(b)] && plain(static_cast<unsigned char>(b));
    return table;
  }

 private:
  using Map = std::array<std::uint8_t, 256>;
  static const Map& SingleBytes(const TranslationTable* table) {
    static const Map all_single = [] {
      Map m;
      m.fill(1);
      return m;
    }();
    if (!table) return all_single;
    thread_local std::map<std::uint16_t, Map> maps;
    const std::uint16_t charset = plat::charset::TranslationTableCharset(table);
    auto it = maps.find(charset);
    if (it != maps.end()) return it->second;
    Map m{};
    for (int b = 0; b < 256; ++b) {
      bool single = true;
      for (unsigned char follow : {0x20, 0x41, 0x80, 0xA9, 0xBF}) {
        const char probe[3] = {static_cast<char>(b), static_cast<char>(follow), static_cast<char>(follow)};
        if (plat::charset::MeasureCharIn(table, std::string_view(probe, 3)) > 1) single = false;
      }
      m[static_cast<std::size_t>(b)] = single ? 1 : 0;
    }
    return maps.emplace(charset, m).first->second;
  }

  const TranslationTable* table_;
  const Map& single_;
};

// Length of the run from `from` of bytes that the table accepts.
std::size_t PlainRun(std::string_view in, std::size_t from, const std::array<bool, 256>& plain) {
  const char* p = in.data() + from;
  const char* end = in.data() + in.size();
  const char* q = p;
  while (q < end && plain[static_cast<unsigned char>(*q)]) ++q;
  return static_cast<std::size_t>(q - p);
}

const char kHex[] = "0123456789ABCDEF";
void PutHex(std::string& out, unsigned char b) {
  out += '=';
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

void EncodeQuotedPrintable(const RenderContext* c, std::string_view in, std::string& out) {
  const CharMeasure measure(TextTable(c));
  const bool file = FileOpen(c);
  const bool marks = c->MaxLineLength != 0;  // break marks only for the wrapper, which removes them
  const std::size_t n = in.size();
  const std::array<bool, 256> plain = measure.PlainBytes(
      [](unsigned char b) { return (b >= 33 && b <= 126 && b != '=' && b != 'F') || b == ' '; });
  for (std::size_t i = 0; i < n;) {
    if (const std::size_t run = PlainRun(in, i, plain)) {
      out.append(in.substr(i, run));
      i += run;
      if (i >= n) break;
    }
    const char ch = in[i];
    const auto b = static_cast<unsigned char>(ch);
    const std::size_t len = measure(in.data() + i, n - i);
    if (len >= 2) {
      for (std::size_t k = 0; k < len; ++k) {
        PutHex(out, static_cast<unsigned char>(in[i + k]));
        if (marks) out += '\0';
      }
      i += len;
      continue;
    }
    if (ch == '\t') {
      out.append(c->TabWidth ? c->TabWidth : 1, ' ');
    } else if (ch == 'F' && n - i >= 5 && in.compare(i + 1, 4, "rom ") == 0) {
      out += "=46rom";
      i += 4;
      continue;
    } else if ((b >= 33 && b <= 126 && ch != '=') || ch == ' ') {
      out += ch;
    } else if (ch == '\0') {
      out += file ? "\n" : "\r\n";
    } else if (ch == '\r' || ch == '\n') {
      if (ch == '\r' && c->caller_file) {
        ++i;
        continue;
      }
      out += "\r\n";
      if (i + 1 < n && in[i + 1] == '\n') ++i;
    } else if (ch == '=' && i + 1 < n && (in[i + 1] == '\r' || in[i + 1] == '\n')) {
      out += '=';
    } else {
      PutHex(out, b);
    }
    ++i;
  }
}

// Base64 straight into the open file (MIME mode) with line breaks, else into one unbroken line. Up to
// two bytes are held back until the next call (or the final one), so that a text encoded over several
// flushes has no padding in its middle.
void EncodeBase64(RenderContext* c, std::string_view in, int final_flag, std::string& out) {
  std::string data(reinterpret_cast<const char*>(c->sink_base64_carry), c->sink_base64_carry_count);
  data.append(in);
  const std::size_t take = final_flag ? data.size() : data.size() / 3 * 3;
  c->sink_base64_carry_count = static_cast<std::uint8_t>(data.size() - take);
  std::memcpy(c->sink_base64_carry, data.data() + take, c->sink_base64_carry_count);
  if (take == 0) return;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()), take);
  std::uint32_t count = 0;
  std::string area(Base64EncodedLength(static_cast<std::uint32_t>(take), 0, 0) + 1, '\0');
  if (EncodeBufferBase64(c->session, area, bytes, nullptr, 1, 0, &count) != 0) return;
  if (c->MimeMode && FileOpen(c)) {
    // Into the file in lines of 76 characters, each ended by LF.
    std::FILE* file = c->part_file ? c->part_file : c->caller_file;
    WriteHeldFileText(c);  // what was delivered before goes first
    std::uint32_t written = 0;
    WrapBase64Text({}, std::string_view(area.data(), count), file, 1, 1, &written);
    return;
  }
  out.assign(area.data(), count);
}

void EncodeFormula(RenderContext* c, std::string_view in, std::string& out) {
  if (c->EncodedOutput && !in.empty()) {
    out += '"';
    c->EncodedOutput = 0;
  }
  for (char ch : in) {
    if (ch == '"') out += '\\';
    out += ch;
  }
}

void EncodeCsv(RenderContext* c, std::string_view in, std::string& out) {
  NuvexCollection* coll = c->collection;
  const bool limited = (c->OutputKindFlags & kKindCsvLimit) != 0;
  if (limited && coll->extended_error == kCsvFieldCutError) return;
  std::uint32_t total = c->sink_csv_total;
  auto room = [&](std::size_t add) { return !limited || total + add <= kCsvFieldLimit; };
  if (c->EncodedOutput && !in.empty() && room(1)) {
    out += '"';
    ++total;
    c->EncodedOutput = 0;
  }
  const CharMeasure measure(TextTable(c));
  for (std::size_t i = 0; i < in.size();) {
    const std::size_t len = measure(in.data() + i, in.size() - i);
    const std::size_t add = in[i] == '"' ? 2 : len;
    if (!room(add)) {
      coll->extended_error = kCsvFieldCutError;
      break;
    }
    if (in[i] == '"') out += "\"\"";
    else out.append(in.substr(i, len));
    total += static_cast<std::uint32_t>(add);
    i += len;
  }
  c->sink_csv_total = total;
}

void EncodeJson(RenderContext* c, std::string_view in, std::string& out) {
  bool opening_pending = false;
  if (c->EncodedOutput && c->collection && !in.empty()) {
    out += '"';
    c->EncodedOutput = 0;
  } else if (!c->sink_started) {
    // The first byte of a rendering's text may be the value's opening quote written by its caller.
    opening_pending = true;
  }
  const CharMeasure measure(TextTable(c));
  const std::array<bool, 256> plain =
      measure.PlainBytes([](unsigned char b) { return b >= 0x20 && b != '"' && b != '/' && b != '\\'; });
  for (std::size_t i = 0; i < in.size();) {
    if (const std::size_t run = PlainRun(in, i, plain)) {
      out.append(in.substr(i, run));
      i += run;
      if (i >= in.size()) break;
    }
    const char ch = in[i];
    const std::size_t len = measure(in.data() + i, in.size() - i);
    if (len >= 2) {
      out.append(in.substr(i, len));
      i += len;
      continue;
    }
    const auto b = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"':
        if (!(i == 0 && opening_pending)) out += '\\';
        out += ch;
        break;
      case '/':
      case '\\':
        out += '\\';
        out += ch;
        break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 15];
        } else {
          out += ch;
        }
    }
    ++i;
  }
}

// iCalendar TEXT value. The column counts octets, so that a line of characters of several bytes is folded
// as early as one of single bytes; a fold comes before a character or an escape, never inside one. Only
// the escapes an iCalendar reader knows are written: backslash and "n" for a line end, a backslash before
// a backslash, ";" and "," (in the HTML value too, which is a TEXT value as well). A tab is written as it
// is; a CR (of a CR LF) and the other control characters, which a TEXT value cannot carry, are dropped.
void EncodeIcs(RenderContext* c, std::string_view in, std::string& out) {
  std::uint32_t col;
  if (in.empty()) return;
  if (c->EncodedOutput) {
    col = c->OutputFormat == 0 ? 13 : 30;
    c->EncodedOutput = 0;
  } else {
    col = c->sink_ics_started ? c->sink_ics_column : 0;
  }
  c->sink_ics_started = 1;
  const CharMeasure measure(TextTable(c));
  for (std::size_t i = 0; i < in.size();) {
    const char ch = in[i];
    const auto b = static_cast<unsigned char>(ch);
    const std::size_t len = measure(in.data() + i, in.size() - i);
    if (ch == ':' && len < 2) {
      out += "\r\n :";
      col = 2;
      ++i;
      continue;
    }
    std::string_view piece;
    char escaped[2] = {'\\', ch};
    if (len >= 2) {
      piece = in.substr(i, len);
    } else if (ch == '\n') {
      piece = "\\n";
    } else if (ch == ',' || ch == ';' || ch == '\\') {
      piece = std::string_view(escaped, 2);
    } else if (ch == '\t' || (b >= 0x20 && b != 0x7F)) {
      piece = in.substr(i, 1);
    }
    i += len >= 2 ? len : 1;
    if (piece.empty()) continue;  // CR and the other control characters
    if (col + piece.size() - 1 > 71) {
      out += "\r\n ";
      col = 1;
    }
    out.append(piece);
    col += static_cast<std::uint32_t>(piece.size());
  }
  c->sink_ics_column = col;
}

// Chunk's last status for a failed destination; gives the status back.
std::uint16_t Report(RenderContext* c, std::uint16_t status) {
  if (status && c->chunk) c->chunk->last_notes_status = status;
  return status;
}

// The text with every CR LF pair turned into LF (a view of the text itself when it has no CR).
std::string_view CrLfToLf(std::string_view text, std::string& storage) {
  std::size_t cr = text.find('\r');
  if (cr == std::string_view::npos) return text;
  storage.clear();
  storage.reserve(text.size());
  std::size_t from = 0;
  while (cr != std::string_view::npos) {
    if (cr + 1 < text.size() && text[cr + 1] == '\n') {
      storage.append(text.substr(from, cr - from));
      from = cr + 1;
    }
    cr = text.find('\r', cr + 1);
  }
  storage.append(text.substr(from));
  return storage;
}

// Holds the text for the file until a piece of kFileTextPiece bytes is gathered, then writes it; on the
// final flush writes what is held and flushes the stream, so that a failed write is seen at the latest
// there.
std::uint16_t WriteFile(RenderContext* c, std::FILE* file, std::string_view text, int final_flag) {
  if (!text.empty()) {
    if (!c->sink_file_text) {
      c->sink_file_text = new std::string;
      c->sink_file_text->reserve(kFileTextPiece);
    }
    std::string& held = *c->sink_file_text;
    if (held.size() + text.size() > kFileTextPiece) {
      if (const std::uint16_t s = WriteHeldFileText(c)) return s;
    }
    if (text.size() >= kFileTextPiece) {
      if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) return Report(c, plat::ERR_FILE_IO);
    } else {
      held.append(text);
    }
  }
  if (final_flag) {
    if (const std::uint16_t s = WriteHeldFileText(c)) return s;
    if (std::fflush(file) != 0 || std::ferror(file)) return Report(c, plat::ERR_FILE_IO);
  }
  return 0;
}

// Wrapped text on its way to a zip entry or the caller's file is in the internal character set unless
// the sink translated it already.
std::string_view ToNative(const RenderContext* c, std::string_view text, std::string& storage) {
  // Translated text is in its set already; quoted-printable and base64 text is 7-bit.
  if (c->text_translated || (c->OptionFlags1 & kOF1Translation) ||
      (c->OutputKindFlags & (kKindQuotedPrintable | kKindBase64)))
    return text;
  // Printable ASCII, tabs and line ends are the same in both sets.
  const bool plain = std::all_of(text.begin(), text.end(), [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return (b >= 0x20 && b < 0x80) || b == '\t' || b == '\n' || b == '\r';
  });
  if (plain) return text;
  if (plat::charset::Translate(plat::charset::kLmbcsToNative, nullptr, text, storage) != 0) return text;
  return storage;
}

// Opens a new part file in the temporary directory; no file when 100 names are taken or fail.
void OpenPartFile(RenderContext* c) {
  std::string dir = plat::os::TempDirectory();
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  for (int i = 0; i < 100; ++i) {
    const long tick = static_cast<long>(plat::TimeNow().Innards[0] % 10000);
    char name[256];
    std::snprintf(name, sizeof name, "MP%d_%d_%ld.htm", static_cast<int>(c->document_number),
                  static_cast<int>(c->part_file_counter) + i, tick);
    std::string host;
    if (plat::os::HostPath(dir + "\\" + name, &host) != 0 || host.size() >= sizeof c->part_file_path) continue;
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) continue;  // taken (or not creatable): the next name
    std::FILE* file = ::fdopen(fd, "w");
    if (!file) {
      ::close(fd);
      ::unlink(host.c_str());
      continue;
    }
    std::snprintf(c->part_file_name, sizeof c->part_file_name, "%s", name);
    std::snprintf(c->part_file_path, sizeof c->part_file_path, "%s", host.c_str());
    c->part_file = file;
    ++c->part_file_counter;
    return;
  }
}

std::uint16_t DeliverRichText(RenderContext* c, std::string_view text) {
  // Rich text holds LMBCS: a page the text path wrote in its output set goes back into LMBCS.
  std::string lmbcs;
  if (c->text_translated && c->output_charset &&
      plat::charset::Translate(plat::charset::kTableToLmbcs, c->output_charset, text, lmbcs) == 0)
    text = lmbcs;
  RenderRichTextWriter* w = c->richtext_writer;
  cdoutput_info* out = w->output;
  plat::STATUS s = 0;
  if (w->paragraph) s = AppendCDRecord(w->paragraph, SIG_CD_PARAGRAPH, 2, out);
  std::uint16_t current = w->pab_definition ? LoadU16(w->pab_definition + 4) : 0;
  if (!s && current < static_cast<std::uint16_t>(c->highest_pab_id + 1)) {
    _CDPABDEFEXT pab{};
    pab.signature = SIG_CD_PABDEFINITION;
    pab.length = PABDEF_FULL_LENGTH;
    pab.pab_id = static_cast<std::uint16_t>(c->highest_pab_id + 1);
    pab.left_margin = 1440;
    pab.first_line_left_margin = 1440;
    pab.tab_count = 0;
    pab.tabs[0] = 720;
    pab.flags = 0x0101;
    s = AppendCDRecord(&pab, SIG_CD_PABDEFINITION, PABDEF_FULL_LENGTH, out);
    current = pab.pab_id;
    if (w->pab_definition) std::memcpy(w->pab_definition, &pab, PABDEF_FULL_LENGTH);
  }
  if (!s) {
    std::uint8_t ref[4] = {static_cast<std::uint8_t>(SIG_CD_PABREFERENCE), 4, 0, 0};
    if (w->pab_reference) std::memcpy(ref, w->pab_reference, 4);
    StoreU16(ref + 2, current);
    if (w->pab_reference) std::memcpy(w->pab_reference, ref, 4);
    s = AppendCDRecord(ref, SIG_CD_PABREFERENCE, 4, out);
  }
  std::uint8_t bracket[8] = {};
  if (!s) {
    StoreU16(bracket, SIG_CD_HTMLBEGIN);
    StoreU16(bracket + 2, 8);
    s = AppendCDRecord(bracket, SIG_CD_HTMLBEGIN, 8, out);
  }
  const std::uint8_t* header = w->text_header;
  if (!header && c->item && c->item->state) header = c->item->state->default_text_header;
  for (std::size_t at = 0; !s && at < text.size();) {
    std::size_t piece = std::min<std::size_t>(text.size() - at, 60000);
    s = AppendCDText(text.data() + at, static_cast<std::uint16_t>(piece), header, out);
    at += piece;
  }
  if (!s) {
    StoreU16(bracket, SIG_CD_HTMLEND);
    StoreU16(bracket + 2, 8);
    s = AppendCDRecord(bracket, SIG_CD_HTMLEND, 8, out);
  }
  return static_cast<std::uint16_t>(s);
}

void RaiseEvent(RenderContext* c, std::string_view text) {
  const TranslationTable* table = TextTable(c);
  while (!text.empty()) {
    std::size_t piece = text.size();
    if (piece > kRenderBufferSize) {
      piece = table ? plat::charset::MeasureTextIn(table, text, kRenderBufferSize) : kRenderBufferSize;
      if (piece == 0) piece = kRenderBufferSize;
    }
    if (c->collection) c->collection->RaiseActOnText(text.data(), static_cast<std::uint16_t>(piece));
    else c->chunk->RaiseActOnText(text.data(), static_cast<std::uint16_t>(piece));
    text.remove_prefix(piece);
  }
}

// Delivers the processed (and perhaps wrapped) text. Returns 0 or a status; *kept tells whether the
// text stays for the caller.
std::uint16_t Deliver(RenderContext* c, std::string_view text, bool wrapped, int final_flag, bool* kept) {
  *kept = false;
  std::string native, lf;
  if (c->zip && c->zip_entry_name) {
    if (wrapped) text = ToNative(c, text, native);
    int rc = AddBufferToZip(c->zip, c->zip_entry_name, text.data(), text.size(), c->zip_new_entry ? 1 : 0, 0, 0);
    c->zip_new_entry = 0;
    return rc < 0 ? Report(c, plat::ERR_FILE_IO) : 0;
  }
  if (c->caller_file) {
    if (wrapped) return WriteFile(c, c->caller_file, CrLfToLf(ToNative(c, text, native), lf), final_flag);
    if (c->OutputKindFlags & kKindQuotedPrintable) return WriteFile(c, c->caller_file, text, final_flag);
    return WriteFile(c, c->caller_file, CrLfToLf(text, lf), final_flag);
  }
  if (c->part_file) return WriteFile(c, c->part_file, CrLfToLf(text, lf), final_flag);
  if ((c->OptionFlags1 & kOF1OutputToEvent) && (!final_flag || (c->OptionFlags3 & kOF3OutputAllToEvent)) &&
      (c->collection || c->chunk)) {
    RaiseEvent(c, text);
    return 0;
  }
  *kept = true;
  return 0;
}

}  // namespace

std::uint16_t WriteHeldFileText(RenderContext* c) {
  if (!c || !c->sink_file_text || c->sink_file_text->empty()) return 0;
  std::string& held = *c->sink_file_text;
  // Deliver writes to the caller's file when there is one, else to the part file.
  std::FILE* file = c->caller_file ? c->caller_file : c->part_file;
  if (!file) {  // text is held only while a file is open
    held.clear();
    return 0;
  }
  const bool written = std::fwrite(held.data(), 1, held.size(), file) == held.size();
  held.clear();
  return written ? 0 : Report(c, plat::ERR_FILE_IO);
}

std::uint32_t OutputSinkThreshold(std::uint32_t flush_size) {
  if (flush_size == 0) return 0;
  return (flush_size + 4) / 4 * 3;
}

std::uint16_t TranslateOutputBuffer(RenderContext* c, int) {
  // Text the renderer's text path wrote is in the output set already.
  if (!c || !(c->OptionFlags1 & kOF1Translation) || !c->output_buffer || c->text_translated) return 0;
  Gather(c);
  const std::size_t from = c->sink_kept;
  const std::string_view text = Text(c);
  if (from >= text.size()) return 0;
  std::string out;
  if (plat::charset::Translate(plat::charset::kLmbcsToTable, c->output_charset, text.substr(from), out) != 0)
    return 0;  // no output table: the text stays as it is
  if (out.size() > 1 && out.back() == '\0') out.pop_back();
  ReplaceTail(c, from, out);
  return 0;
}

std::uint16_t EncodeOutputBuffer(RenderContext* c, int final_flag) {
  if (!c || !(c->OutputKindFlags & kKindEncodings) || !c->output_buffer) return 0;
  Gather(c);
  const std::size_t from = c->sink_kept;
  const std::string_view text = Text(c);
  const std::string_view in = from < text.size() ? text.substr(from) : std::string_view();
  const std::uint32_t kind = c->OutputKindFlags;
  std::string out;
  out.reserve(in.size() + in.size() / 4 + 8);
  if (kind & kKindBase64) {
    EncodeBase64(c, in, final_flag, out);
  } else if (kind & kKindQuotedPrintable) {
    EncodeQuotedPrintable(c, in, out);
  } else if (kind & kKindFormula) {
    EncodeFormula(c, in, out);
  } else if ((kind & kKindCsv) && c->collection) {
    EncodeCsv(c, in, out);
  } else if (kind & kKindJson) {
    EncodeJson(c, in, out);
  } else if (kind & kKindIcs) {
    EncodeIcs(c, in, out);
  } else {
    out.assign(in);
  }
  if (!in.empty()) c->sink_started = 1;
  ReplaceTail(c, from, out);
  return 0;
}

std::uint16_t FlushOutputBuffer(RenderContext* c, int final_flag) {
  if (!c || !c->output_buffer || c->buffer_size == 0) return 0;
  // 1. Base64 already written straight into the file.
  if ((c->OutputKindFlags & kKindBase64) && c->MimeMode && FileOpen(c)) {
    Clear(c);
    return 0;
  }
  // 2. Measure.
  Gather(c);
  // 3. Rich text.
  if (c->richtext_output && c->richtext_writer && c->richtext_writer->output && !Text(c).empty()) {
    std::uint16_t s = DeliverRichText(c, Text(c));
    Clear(c);
    return s;
  }
  // 4. Close the encoded value on the final flush. A rendering flushes finally more than once (the page
  // end, then the stream's finish), and plain text may have delivered all of its text before: the
  // closing quote follows an opening one, once.
  const bool quoted = ((c->OutputKindFlags & kKindCsv) && c->collection) || (c->OutputKindFlags & kKindFormula);
  if (final_flag && quoted) {
    if (!c->sink_closed && !(c->EncodedOutput && Text(c).empty())) {
      const std::string_view text = Text(c);
      ReplaceTail(c, text.size(), "\"");
      c->sink_closed = 1;
    }
  } else if (final_flag && !(Text(c).empty() && c->OutputFormat == 0)) {
    if (c->OutputKindFlags & kKindIcs) {
      std::string_view text = Text(c);
      std::size_t n = text.size();
      while (n > c->sink_kept && text[n - 1] == '\0') --n;
      if (n < text.size()) ReplaceTail(c, n, {});
    }
  }
  // 5. A part file for a MIME rendering.
  if (c->MimeMode && (!c->collection || !c->collection->act_on_text) && !c->part_file && !final_flag &&
      !c->caller_file && !(c->OptionFlags6 & kOF6RenderBegin))
    OpenPartFile(c);
  // 6-7. Deliver, wrapped or as it is.
  std::uint16_t status = 0;
  bool kept = false;
  if (c->MaxLineLength == 0) {
    status = Deliver(c, Text(c), false, final_flag, &kept);
    if (kept) {
      c->sink_kept = static_cast<std::uint32_t>(Text(c).size());
      if (c->sink_overflow) return kRenderStatusNoRoom;  // too long to stay in the buffer
      c->output_cursor = c->output_buffer + c->fill;
      return 0;
    }
  } else {
    const std::size_t from = c->sink_kept;
    const std::string_view text = Text(c);
    std::string wrapped;
    WrapOutputText(c, from < text.size() ? text.substr(from) : std::string_view(), final_flag, &wrapped);
    // Text kept by an earlier flush is wrapped already; only the new text is wrapped now.
    std::string whole;
    std::string_view deliver = wrapped;
    if (from) {
      whole.assign(text.substr(0, std::min(from, text.size())));
      whole += wrapped;
      deliver = whole;
    }
    status = Deliver(c, deliver, true, final_flag, &kept);
    if (kept) {
      ReplaceTail(c, 0, deliver);
      c->sink_kept = static_cast<std::uint32_t>(deliver.size());
      if (c->sink_overflow) return kRenderStatusNoRoom;
      c->output_cursor = c->output_buffer + c->fill;
      return 0;
    }
  }
  Clear(c);
  return status;
}

std::uint16_t RunOutputSink(RenderContext* c, int final_flag) {
  std::uint16_t s = TranslateOutputBuffer(c, final_flag);
  if (!s) s = EncodeOutputBuffer(c, final_flag);
  if (!s) s = FlushOutputBuffer(c, final_flag);
  return s;
}
