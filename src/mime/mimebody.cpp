// The multipart body of a MIME export: the structure flags from the record scan, the top Content-type
// and nesting lines, the plain-text alternative, the HTML part, the calendar part, the body images of
// the related layer with their Content-IDs, the file attachments and the closes of the layers; in the
// note kind each part becomes a MIME part item, in the JSON form a JSON object (mimejson.cpp texts).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/webguard.h"
#include "collection/colli.h"
#include "mime/addresses.h"
#include "mime/icalendar.h"
#include "mime/mimebitmap.h"
#include "mime/mimerun.h"
#include "mime/mimetypes.h"
#include "render/packageicons.h"
#include "platform/core/bytes.h"
#include "platform/charset/lmbcs.h"
#include "platform/charset/charset_names.h"
#include "platform/charset/translate.h"
#include "platform/os/files.h"
#include "platform/core/ini.h"
#include "platform/imaging/annotate.h"
#include "platform/imaging/bitmapgif.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "platform/os/path.h"
#include "render/linkicons.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/imageresource.h"
#include "session/attachb64.h"
#include "session/identifiers.h"
#include "session/base64.h"
#include "session/cachedstuff.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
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
    } else if (sig == plat::imaging::kSigBitmapHeader && !run.related) {
      // The page names a bitmap that converts to GIF by content id, so its part needs the related layer
      // even in a body with no other picture. The rendering logs a bitmap that does not convert.
      if (!MimeBitmapGif(r, false).empty()) run.related = true;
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

// Hands `text` to `out` in runs with every line end (CR LF, CR or LF) made `eol`. `*after_cr` carries a
// CR that ended the previous text, whose LF may start this one. Each line end is found by memchr, the
// next CR and the next LF looked for again only once passed.
template <class Out>
void ConvertLineEnds(std::string_view text, std::string_view eol, bool* after_cr, Out out) {
  if (text.empty()) return;
  if (*after_cr) {
    *after_cr = false;
    if (text.front() == '\n') text.remove_prefix(1);
  }
  const char* p = text.data();
  const char* const end = p + text.size();
  auto find = [end](const char* from, char c) {
    const void* hit = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return hit ? static_cast<const char*>(hit) : end;
  };
  const char* cr = find(p, '\r');
  if (cr == end && eol == "\n") {
    out(text);
    return;
  }
  const char* lf = find(p, '\n');
  while (p < end) {
    if (cr < p) cr = find(p, '\r');
    if (lf < p) lf = find(p, '\n');
    const char* stop = std::min(cr, lf);
    if (stop == end) {
      out(std::string_view(p, static_cast<std::size_t>(end - p)));
      return;
    }
    out(std::string_view(p, static_cast<std::size_t>(stop - p)));
    out(eol);
    p = stop + 1;
    if (*stop == '\r') {
      if (p == end) *after_cr = true;
      else if (*p == '\n') ++p;
    }
  }
}

// Line ends as the output wants them: LF to a stream, CR LF elsewhere. Runs without a line end are
// copied whole.
std::string WithLineEnds(std::string_view text, bool lf) {
  if (lf && text.find('\r') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + (lf ? 0 : text.size() / 16));
  bool after_cr = false;
  ConvertLineEnds(text, lf ? std::string_view("\n") : std::string_view("\r\n"), &after_cr,
                  [&out](std::string_view run) { out.append(run); });
  return out;
}

// Hands text to the run's output: to a stream gathered into runs of up to 64 KB, so that the stream
// takes a few large writes in place of two a line; to a buffer as it comes (its writer copies anyway).
class GatheredWriter {
 public:
  explicit GatheredWriter(MimeExportRun& run) : run_(run), gather_(run.InStream()) {
    if (gather_) pending_.reserve(kRun);
  }
  GatheredWriter(const GatheredWriter&) = delete;
  GatheredWriter& operator=(const GatheredWriter&) = delete;

  void Put(std::string_view text) {
    if (!gather_) {
      run_.Write(text);
      return;
    }
    if (pending_.size() + text.size() > kRun) Drain();
    if (text.size() >= kRun) run_.Write(text);
    else pending_.append(text);
  }
  // Writes what waits; called before anything else writes to the output.
  void Drain() {
    run_.Write(pending_);
    pending_.clear();
  }

 private:
  static constexpr std::size_t kRun = 65536;
  MimeExportRun& run_;
  bool gather_;
  std::string pending_;
};

// One rendering of a chunk ("Plain Text" or the format name) into `file`; true when it failed.
bool RenderChunkTo(MimeExportRun& run, NuvexRTChunk* chunk, const char* type, const std::string& options,
                   std::uint32_t mode, std::FILE* file) {
  std::uint32_t room = 65394;
  char part_name[256] = {};
  std::uint32_t counters[4] = {};
  std::uint32_t fifth = 0;
  chunk->GenerateHTMLToMime(0, mode, type, options.c_str(),
                            static_cast<std::uint16_t>(std::min<std::size_t>(options.size(), 0xFFFF)), nullptr, &room,
                            0, part_name, file, run.output_name.c_str(), nullptr, nullptr, run.query_link_data,
                            counters, &fifth, &run.image_list, run.originator_id, run.render_tag);
  for (int i = 0; i < 4; ++i) run.link_counters[i] += counters[i];
  run.section_counter += fifth;
  const bool failed = chunk->last_notes_status != 0;
  if (QuorvelDebugLevel() >= 3 && failed) plat::LogEvent(0, "Failed to GenerateHTMLToMime(%s) at %d", type, __LINE__);
  return failed;
}

// One rendering of a chunk ("Plain Text" or the format name), whole, as a text.
std::string RenderChunk(MimeExportRun& run, NuvexRTChunk* chunk, const char* type, const std::string& options,
                        std::uint32_t mode, bool* failed) {
  *failed = false;
  if (!chunk) {
    *failed = true;
    return {};
  }
  // The renderer writes into a stream held in memory (never a part file attached to the note, and
  // never cut at the size of a memory block); the text is taken whole.
  std::string text;
  char* memory = nullptr;
  std::size_t memory_size = 0;
  std::FILE* file = ::open_memstream(&memory, &memory_size);
  if (!file) {
    *failed = true;
    return {};
  }
  *failed = RenderChunkTo(run, chunk, type, options, mode, file);
  std::fclose(file);
  if (memory) text.assign(memory, memory_size);
  std::free(memory);
  return text;
}

// One rendering of the item's own default chunk.
std::string Render(MimeExportRun& run, const char* type, const std::string& options, std::uint32_t mode,
                   bool* failed) {
  return RenderChunk(run, run.item->default_chunk, type, options, mode, failed);
}

// The "cid:" names an HTML text refers to (percent escapes decoded), each once, in order of appearance.
// The text may come in pieces: a name or the "cid:" before it may run over the end of a piece.
class ContentIdCollector {
 public:
  explicit ContentIdCollector(std::vector<std::string>* names, bool quoted_printable = false)
      : names_(names), quoted_printable_(quoted_printable) {}
  // A quoted-printable part is read decoded: a soft line break may fall inside a name.
  void Feed(std::string_view html) {
    if (!quoted_printable_) return FeedText(html);
    const std::string decoded = Unquote(html);
    FeedText(decoded);
  }
  void FeedText(std::string_view html) {
    static constexpr std::string_view kPrefix = "cid:";
    std::size_t at = 0;
    // A "cid:" begun at the end of the last piece.
    while (matched_ > 0 && at < html.size()) {
      if (html[at] != kPrefix[matched_]) {
        matched_ = 0;
        break;
      }
      ++at;
      if (++matched_ == kPrefix.size()) {
        matched_ = 0;
        in_name_ = true;
      }
    }
    for (;;) {
      if (in_name_) {
        std::size_t end = at;
        while (end < html.size() && !EndsName(html[end])) ++end;
        raw_.append(html.substr(at, end - at));
        if (end == html.size()) return;  // the name goes on in the next piece
        EndName();
        at = end;
      }
      const std::size_t found = html.find(kPrefix, at);
      if (found == std::string_view::npos) break;
      at = found + kPrefix.size();
      in_name_ = true;
    }
    // The longest start of "cid:" that ends the piece.
    for (std::size_t n = std::min<std::size_t>(kPrefix.size() - 1, html.size() - at); n > 0; --n)
      if (html.substr(html.size() - n) == kPrefix.substr(0, n)) {
        matched_ = n;
        break;
      }
  }
  // The end of the text ends a name that runs up to it.
  void Finish() {
    if (in_name_) EndName();
    matched_ = 0;
    pending_.clear();
  }

 private:
  // Quoted-printable decoding across pieces: an escape or soft line break cut at the end of a piece
  // waits for the next one.
  std::string Unquote(std::string_view text) {
    const std::string in = pending_ + std::string(text);
    pending_.clear();
    const auto hex = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
      if (in[i] != '=') {
        out += in[i++];
        continue;
      }
      if (i + 2 >= in.size() && !(i + 1 < in.size() && in[i + 1] == '\n')) {
        pending_ = in.substr(i);
        break;
      }
      if (in[i + 1] == '\n' || in[i + 1] == '\r') {  // soft line break
        i += in[i + 1] == '\r' && in[i + 2] == '\n' ? 3 : 2;
        continue;
      }
      const int hi = hex(in[i + 1]);
      const int lo = hex(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 3;
      } else {
        out += in[i++];
      }
    }
    return out;
  }

  static bool EndsName(char c) {
    return c == '"' || c == '\'' || c == ')' || c == '>' || c == '<' || static_cast<unsigned char>(c) <= 0x20;
  }
  void EndName() {
    in_name_ = false;
    std::string name;
    const std::string_view raw = raw_;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
        name += static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        name += raw[i];
      }
    }
    raw_.clear();
    if (!name.empty() && std::find(names_->begin(), names_->end(), name) == names_->end()) names_->push_back(name);
  }

  std::vector<std::string>* names_;
  std::string raw_;         // the name so far, as written
  bool in_name_ = false;
  std::size_t matched_ = 0;  // characters of "cid:" at the end of the last piece
  bool quoted_printable_ = false;
  std::string pending_;  // the start of an escape or soft line break that ended the last piece
};

// A part's rendering on its way to the output: line ends made those of the output kind (as WithLineEnds
// makes them, also for a CR LF pair split between two writes) and, for the HTML part, the "cid:" names
// collected. The text goes straight into the stream or a buffer without a callback; a buffer whose
// callback takes what it holds gets the text after the rendering (Finish), so that no callback runs
// while the renderer is at work.
class PartTextStream {
 public:
  PartTextStream(MimeExportRun& run, ContentIdCollector* cids)
      : run_(run), cids_(cids), eol_(run.InStream() ? "\n" : "\r\n"),
        hold_(run.InBuffer() && (run.callback || run.collection)) {}
  PartTextStream(const PartTextStream&) = delete;
  PartTextStream& operator=(const PartTextStream&) = delete;
  ~PartTextStream() { Release(); }

  // An unbuffered stream whose writes come here; null when it cannot be made.
  std::FILE* Open() {
    cookie_io_functions_t functions{};
    functions.write = &PartTextStream::WriteThunk;
    std::FILE* file = ::fopencookie(this, "w", functions);
    if (file) std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
  }
  void Finish() {
    if (cids_) cids_->Finish();
    out_.Drain();
    for (const HeldBlock& block : held_) run_.Write(std::string_view(block.data, block.size));
    Release();
  }

 private:
  static ssize_t WriteThunk(void* cookie, const char* data, std::size_t size) {
    static_cast<PartTextStream*>(cookie)->Take(std::string_view(data, size));
    return static_cast<ssize_t>(size);
  }
  void Take(std::string_view text) {
    if (text.empty()) return;
    if (cids_) cids_->Feed(text);
    if (hold_) ConvertLineEnds(text, eol_, &after_cr_, [this](std::string_view run) { Hold(run); });
    else ConvertLineEnds(text, eol_, &after_cr_, [this](std::string_view run) { out_.Put(run); });
  }
  // One block of held text. The blocks come from the session's pool, which keeps them for the next
  // request, so that a rendering held again writes into memory already mapped (a fresh heap block of
  // this size costs a page fault every 4 KB); from the heap only when the pool has none to give.
  struct HeldBlock {
    char* data = nullptr;
    std::size_t size = 0;
    bool pooled = false;
  };
  // Keeps text in blocks of a fixed size, so that a long rendering is never copied again as it grows.
  void Hold(std::string_view text) {
    while (!text.empty()) {
      if (held_.empty() || held_.back().size == kHeldBlock) {
        HeldBlock block;
        block.data = static_cast<char*>(PoolAllocatePointer(run_.session, __LINE__, kPoolTag, kHeldBlock, 0));
        block.pooled = block.data != nullptr;
        if (!block.pooled) block.data = new char[kHeldBlock];
        held_.push_back(block);
      }
      HeldBlock& block = held_.back();
      const std::size_t n = std::min(text.size(), kHeldBlock - block.size);
      std::memcpy(block.data + block.size, text.data(), n);
      block.size += n;
      text.remove_prefix(n);
    }
  }
  void Release() {
    for (const HeldBlock& block : held_) {
      if (block.pooled) PoolFree(run_.session, __LINE__, kPoolTag, block.data);
      else delete[] block.data;
    }
    held_.clear();
  }

 private:
  static constexpr std::size_t kHeldBlock = 262144;
  static constexpr const char* kPoolTag = "mimebody";
  MimeExportRun& run_;
  ContentIdCollector* cids_;
  std::string_view eol_;
  bool hold_;
  std::vector<HeldBlock> held_;  // the text a held rendering wrote so far
  GatheredWriter out_{run_};  // the text of a rendering that is not held
  bool after_cr_ = false;
};

void CollectContentIds(std::string_view html, std::vector<std::string>* names, bool quoted_printable = false) {
  ContentIdCollector collector(names, quoted_printable);
  collector.Feed(html);
  collector.Finish();
}

// ---- parts ----

void AppendTextPart(MimeExportRun& run, MimeNotePart part);
std::string QuotedPrintable(std::string_view text, const std::string& eol);

// The encoding a text must declare to go out as it is: empty when it is 7-bit text in lines of at most
// 998 octets, "8bit" when it holds 8-bit bytes, "binary" when it holds a longer line or a NUL byte.
std::string_view UnencodedTransfer(std::string_view text) {
  bool eight_bit = false;
  std::size_t column = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    column = (b == '\n' || b == '\r') ? 0 : column + 1;
    if (column > 998 || b == 0) return "binary";
    if (b >= 0x80) eight_bit = true;
  }
  return eight_bit ? "8bit" : "";
}

// The header line that declares what an enveloped message holds. A message part may not be encoded
// (its inner parts carry their own encodings), so its text goes out as it is, and a header that names
// no transfer encoding says "8bit" or "binary" when the text needs it.
std::string EnvelopeEncodingLine(const MimeExportRun& run, std::string_view text) {
  if (!run.envelope || FindNoCase(run.html_header.c_str(), "Content-Transfer-Encoding")) return std::string();
  const std::string_view encoding = UnencodedTransfer(text);
  return encoding.empty() ? std::string() : run.eol + "Content-Transfer-Encoding: " + std::string(encoding);
}

// For a part whose header names no transfer encoding and whose text cannot go out as 7-bit lines: a
// text part is sent quoted-printable, a message or multipart part (which may not be encoded) declares
// "8bit" or "binary". Returns the header line to add (empty when none is needed).
std::string DeclareTransfer(const std::string& header, std::string* text, const std::string& eol) {
  if (FindNoCase(header.c_str(), "Content-Transfer-Encoding")) return std::string();
  const std::string_view encoding = UnencodedTransfer(*text);
  if (encoding.empty()) return std::string();
  if (FindNoCase(header.c_str(), "message/") || FindNoCase(header.c_str(), "multipart/"))
    return eol + "Content-Transfer-Encoding: " + std::string(encoding);
  *text = QuotedPrintable(*text, eol);
  return eol + "Content-Transfer-Encoding: quoted-printable";
}

void HtmlPart(MimeExportRun& run) {
  const std::string& eol = run.eol;
  const bool skip = run.OptionIs("SkipHTML=", "Yes") && !run.InBuffer();
  if (skip) return;
  std::string body;
  bool failed = false;
  if (QuorvelDebugLevel() >= 3)
    plat::LogEvent(0, "convert_first=%s at %d", run.convert_first ? "True" : "False", __LINE__);
  const bool rendered = !run.use_cached_file && (run.convert_first || !run.buffer);
  // An enveloped message is rendered whole before its header is written, which may have to declare it.
  const bool envelope_rendered = rendered && run.envelope && !run.json && !run.InNote() && !run.convert_first;
  if (envelope_rendered) {
    body = Render(run, "Plain Text", run.mime_options + run.html_encoding_option, 3, &failed);
    const std::string text = WithLineEnds(body, run.InStream());
    const std::string& boundary = run.InStream() ? run.mix : run.alt;
    run.Write(eol + "--" + boundary + eol + run.html_header + EnvelopeEncodingLine(run, text) + eol + eol);
    run.Write(text);
    run.Flush();
    return;
  }
  if (rendered && !run.json && !run.InNote()) {
    // Into the buffer or stream: the part's lines, then the rendering written through as it comes.
    const std::string& boundary = run.envelope && run.InStream() ? run.mix : run.alt;
    run.Write(eol + "--" + boundary + eol + run.html_header + run.html_encoding_header + eol + eol);
    ContentIdCollector cids(&run.html_cids, FindNoCase((run.html_header + run.html_encoding_header).c_str(),
                                                       "quoted-printable") != nullptr);
    PartTextStream text(run, run.convert_first ? &cids : nullptr);
    NuvexRTChunk* chunk = run.item->default_chunk;
    if (std::FILE* file = chunk ? text.Open() : nullptr) {
      if (run.convert_first) {
        if (QuorvelDebugLevel() >= 3)
          plat::LogEvent(0, "About to GenerateHTMLToMime(%s) at %d", run.format_name.c_str(), __LINE__);
        RenderChunkTo(run, chunk, run.format_name.c_str(), run.render_options + run.html_encoding_option, 2, file);
      } else {
        RenderChunkTo(run, chunk, "Plain Text", run.mime_options + run.html_encoding_option, 3, file);
      }
      std::fclose(file);
      text.Finish();
    }
    if (run.convert_first) run.html_rendered = true;
    run.Flush();
    return;
  }
  if (run.use_cached_file && !run.json && !run.InNote()) {
    // HTML rendered beforehand, from "ActOnText" into the buffer or stream with the output's line ends.
    // It goes out whole; when the part's header names no transfer encoding and the text has a line
    // longer than 998 octets or 8-bit bytes, it is sent quoted-printable and the header says so (an
    // enveloped message goes out as it is, its header declaring what it holds).
    const std::string& boundary = run.envelope && run.InStream() ? run.mix : run.alt;
    const std::uint32_t n = run.session->LengthOfCachedStuff(kActOnTextName);
    std::string cached(n, '\0');
    const std::uint32_t got = n ? run.session->CopyFromCachedStuff(n, kActOnTextName, cached.data()) : 0;
    cached.resize(got);
    std::string text;
    bool after_cr = false;
    ConvertLineEnds(cached, run.InStream() ? "\n" : "\r\n", &after_cr, [&text](std::string_view t) { text += t; });
    const bool unsafe = !UnencodedTransfer(text).empty();
    const bool encode = unsafe && !run.html_encoding_header.empty();
    run.Write(eol + "--" + boundary + eol + run.html_header +
              (encode ? run.html_encoding_header : EnvelopeEncodingLine(run, text)) + eol + eol);
    run.Write(encode ? QuotedPrintable(text, eol) : text);
    run.Flush();
    return;
  }
  // Only a part this export writes itself is encoded; the note kind keeps its part items as they are.
  const std::string encoding_option = run.InNote() ? std::string() : run.html_encoding_option;
  if (run.use_cached_file) {
    const std::uint32_t n = run.session->LengthOfCachedStuff(kActOnTextName);
    body.resize(n);
    if (n) run.session->CopyFromCachedStuff(n, kActOnTextName, body.data());
  } else if (run.convert_first) {
    if (QuorvelDebugLevel() >= 3) plat::LogEvent(0, "About to GenerateHTMLToMime(%s) at %d", run.format_name.c_str(), __LINE__);
    body = Render(run, run.format_name.c_str(), run.render_options + encoding_option, 2, &failed);
    run.html_rendered = true;
    CollectContentIds(body, &run.html_cids,
                      !encoding_option.empty() || FindNoCase(run.html_header.c_str(), "quoted-printable") != nullptr);
  } else if (!run.buffer) {
    body = Render(run, "Plain Text", run.mime_options + encoding_option, 3, &failed);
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
    AppendTextPart(run, part);
    return;
  }
  const std::string& boundary = run.envelope && run.InStream() ? run.mix : run.alt;
  const bool encoded = !encoding_option.empty() && !run.use_cached_file && !body.empty();
  run.Write(eol + "--" + boundary + eol + run.html_header + (encoded ? run.html_encoding_header : std::string()) + eol +
            eol);
  run.Write(WithLineEnds(body, run.InStream()));
  run.Flush();
}

std::string QuotedPrintable(std::string_view text, const std::string& eol);

// The value of the charset parameter of a part's header (empty when it names none).
std::string HeaderCharset(std::string_view header) {
  const std::string text(header);
  const char* at = FindNoCase(text.c_str(), "charset=");
  if (!at) return std::string();
  std::string_view value = std::string_view(text).substr(static_cast<std::size_t>(at - text.c_str()) + 8);
  if (!value.empty() && (value[0] == '"' || value[0] == '\'')) value.remove_prefix(1);
  return std::string(value.substr(0, value.find_first_of("\"'; \t\r\n")));
}

// The options a plain-text part is rendered with: the renderer writes in the set the part's header
// names, unless the options name one themselves (US-ASCII leaves the renderer's own choice).
std::string TextPartRenderOptions(const MimeExportRun& run) {
  const std::string name = HeaderSafe(HeaderCharset(run.alt_header));
  if (name.empty() || plat::EqualsNoCase(name, "us-ascii") || name.find('\'') != std::string::npos ||
      FindNoCase(run.text_render_options.c_str(), "Charset="))
    return run.text_render_options;
  return run.text_render_options + " Charset='" + name + "' ";
}

// Stored text in the character set named by the charset parameter of a part's header. A character the
// set cannot hold becomes '?'.
std::string LmbcsInHeaderCharset(std::string_view header, std::string_view lmbcs) {
  const std::string text(header);
  if (FindNoCase(text.c_str(), "utf-8")) return plat::charset::LmbcsToUtf8(lmbcs);
  const std::string name = HeaderCharset(header);
  std::int16_t id = name.empty() ? 0 : CharsetIdFromName(name.c_str(), 0);
  if (id <= 0 && !name.empty()) id = static_cast<std::int16_t>(plat::charset::CharsetFromStandardName(name));
  if (id == plat::charset::kCharsetUtf8) return plat::charset::LmbcsToUtf8(lmbcs);
  plat::charset::TranslationTablePtr table;
  if (id > 0) table = plat::charset::OpenTranslationTable(static_cast<std::uint16_t>(id));
  if (!table) table = plat::charset::OpenTranslationTable(plat::charset::kCharsetUsAscii);
  std::string out;
  if (!table || plat::charset::Translate(plat::charset::kLmbcsToTable, table.get(), lmbcs, out) != plat::NOERROR) {
    // No table at all: ASCII characters stay, every other character is '?'.
    out.clear();
    for (std::size_t at = 0; at < lmbcs.size();) {
      const std::size_t n = std::max<std::size_t>(plat::charset::MeasureLmbcsChar(lmbcs.substr(at)), 1);
      out += n == 1 && static_cast<unsigned char>(lmbcs[at]) < 0x80 ? lmbcs[at] : '?';
      at += n;
    }
  }
  return out;
}

// The plain-text rendering of the "AltMimeField=" item: a rich-text item through a temporary item
// connected to it, a text item as its text; false when the note has no such item.
bool RenderAlternativeItem(MimeExportRun& run, std::string* text, bool* rendered) {
  *rendered = true;
  if (run.alt_item.empty() || !plat::nsf::ItemIsPresent(run.note, run.alt_item)) return false;
  const std::uint16_t type = GetItemValueType(run.note, run.alt_item.c_str());
  if (type != plat::nsf::TYPE_COMPOSITE) {
    // Not rich text: the item's text, in the character set the part's header names (UTF-8 when it
    // names one of that family, US-ASCII when it names none the platform can load).
    *rendered = false;
    plat::nsf::ItemConvertToText(run.note, run.alt_item, "\n", text);
    *text = LmbcsInHeaderCharset(run.alt_header, *text);
    return true;
  }
  std::unique_ptr<NuvexRTItem> other(new (std::nothrow) NuvexRTItem(run.session));
  if (!other || other->ConnectBackendInternal(run.item, run.alt_item.c_str()) != plat::NOERROR || !other->IsConnected)
    return false;
  if (!other->default_chunk) other->default_chunk = other->DefineChunk("Everything");
  if (other->state && !other->state->loaded_body)
    other->state->loaded_body = LoadItemRecords(other.get(), 1, nullptr, 0, nullptr, nullptr);
  bool failed = false;
  *text = RenderChunk(run, other->default_chunk, "Plain Text", TextPartRenderOptions(run), 1, &failed);
  return true;
}

void PlainTextPart(MimeExportRun& run) {
  if (run.envelope || run.InStream() || run.document_number > 0 || run.alt_header.empty()) return;
  bool failed = false;
  std::string body;
  bool rendered = true;
  if (!RenderAlternativeItem(run, &body, &rendered))
    body = Render(run, "Plain Text", TextPartRenderOptions(run), 2, &failed);
  // A header that names quoted-printable gets an encoded body: the renderer encodes when its options
  // say so, a text item's text is encoded here.
  char given[1024] = {};
  if (!run.json && run.alt_header.find("quoted-printable") != std::string::npos &&
      (!rendered || run.text_render_options.empty() ||
       !GetPropertyValueN(run.text_render_options.c_str(), "ContentTransferEncoding=", given)))
    body = QuotedPrintable(body, "\r\n");
  // A header that names no transfer encoding would carry 8-bit text and lines of any length as they
  // are, under a 7-bit claim: such a text is sent quoted-printable and the header says so. The note
  // kind keeps its part items as they are.
  std::string header = run.alt_header;
  if (!run.json && !run.InNote() && !FindNoCase(header.c_str(), "Content-Transfer-Encoding") &&
      !UnencodedTransfer(body).empty()) {
    header += "\r\nContent-Transfer-Encoding: quoted-printable";
    body = QuotedPrintable(body, "\r\n");
  }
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
    AppendTextPart(run, part);
    return;
  }
  run.Write(eol + "--" + run.alt + eol + header + eol + eol);
  run.Write(WithLineEnds(body, false));
  run.Flush();
}

// Quoted-printable (RFC 2045) of a text with line ends `eol`: lines of at most 76 characters, soft
// breaks "=" before a line end, '=' and bytes outside printable ASCII as "=XX", blanks before a line
// end encoded.
std::string QuotedPrintable(std::string_view text, const std::string& eol) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\r' || b == '\n') {
      if (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += eol;
      column = 0;
      continue;
    }
    const bool at_line_end = i + 1 == text.size() || text[i + 1] == '\r' || text[i + 1] == '\n';
    const bool plain = (b >= 33 && b <= 126 && b != '=') || ((b == ' ' || b == '\t') && !at_line_end);
    const std::size_t width = plain ? 1 : 3;
    if (column + width > 75) {
      out += "=" + eol;
      column = 0;
    }
    if (plain) {
      out += static_cast<char>(b);
    } else {
      out += '=';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
    column += width;
  }
  return out;
}

// The largest room a calendar part is composed in.
constexpr std::uint32_t kCalendarRoomMax = 16u << 20;

void CalendarPart(MimeExportRun& run) {
  if (run.calendar_kind != 1) return;
  const std::string& eol = run.eol;
  int first = 1;
  std::string text;
  // A calendar part whose header names quoted-printable is encoded so.
  const bool qp = run.calendar_header.find("quoted-printable") != std::string::npos;
  if (run.InStream() && !run.json && !qp) {
    // Written as to the stream, gathered first: a calendar beyond ASCII (it is UTF-8) under a header
    // that names no transfer encoding is sent quoted-printable, and the header says so.
    const std::string& boundary = run.envelope ? run.mix : run.alt;
    char* data = nullptr;
    std::size_t size = 0;
    if (std::FILE* memory = ::open_memstream(&data, &size)) {
      ExportICalendar(run.item, nullptr, 0, memory, run.calendar_kind, run.mime_options.c_str(), &first, 0, nullptr,
                      1);
      std::fclose(memory);
    }
    const std::unique_ptr<char, decltype(&std::free)> owned(data, &std::free);
    if (data) text.assign(data, size);
    const std::string declared = DeclareTransfer(run.calendar_header, &text, eol);
    run.Write(eol + "--" + boundary + eol + run.calendar_header + declared + eol + eol);
    run.Write(text);
    return;
  }
  // The calendar is composed whole: when it does not fit the room (a long description), the room grows
  // and the calendar is written again, since a calendar cut short is no calendar. One that does not fit
  // even the largest room is a failure of the export.
  std::uint32_t room = 64382;
  std::uint16_t status = 0;
  std::vector<char> area;
  for (;;) {
    area.assign(room + 1, '\0');
    first = 1;
    status = ExportICalendar(run.item, area.data(), room, nullptr, run.calendar_kind, run.mime_options.c_str(), &first,
                             0, nullptr, 1);
    if (status != kAddressNoRoom || room >= kCalendarRoomMax) break;
    room *= 4;
  }
  if (status == kAddressNoRoom) run.Failed(kAddressNoRoom);
  text.assign(area.data(), ::strnlen(area.data(), area.size()));
  if (qp && !run.json) text = QuotedPrintable(text, "\r\n");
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
    AppendTextPart(run, part);
    return;
  }
  text = WithLineEnds(text, run.InStream());
  const std::string declared = qp ? std::string() : DeclareTransfer(run.calendar_header, &text, eol);
  run.Write(eol + "--" + (run.envelope && run.InStream() ? run.mix : run.alt) + eol + run.calendar_header + declared +
            eol + eol);
  run.Write(text);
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
  return s;
}

// Appends a text part (plain text, HTML, calendar) in the note kind. A part whose text does not fit one
// MIME part item travels in an attachment of the note, the part naming it, as large pictures do.
void AppendTextPart(MimeExportRun& run, MimeNotePart part) {
  if (part.boundary.size() + part.headers.size() + part.body.size() > 0xFFFF) {
    char file_name[96];
    std::snprintf(file_name, sizeof file_name, "MP%u_%s.txt", static_cast<unsigned>(++run.part_files),
                  run.unid_text.substr(24).c_str());
    const std::string text = std::move(part.body);
    run.Failed(AttachThroughTempFile(
        run, file_name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), "txt"));
    part.flags |= 4;
    part.body = file_name;
  }
  run.AppendPart(part);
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
  bool inside_file = false;
  for (const cdrecord_info* r = FirstRecord(run); r; r = r->next) {
    if (FileHotspot(r, nullptr, nullptr)) inside_file = true;
    else if (r->signature == kSigHotspotEnd) inside_file = false;
    if (r->signature != kSigGraphic) continue;
    if (inside_file && run.attachment_pass) continue;  // written by the first pass
    const cdrecord_info* header = nullptr;
    const cdrecord_info* bitmap = nullptr;
    bool resource = false;
    for (const cdrecord_info* s = r->next; s && !EndsGraphicRun(s->signature) && s->signature != kSigGraphic;
         s = s->next) {
      if (s->signature == kSigImageHeader && !header) header = s;
      if (s->signature == plat::imaging::kSigBitmapHeader) bitmap = s;
      if (IsResourceRecord(s->signature) && Word(s, 10) == 19 && Word(s, 8) == 3) resource = true;
    }
    if (resource) continue;
    std::uint32_t size = 0;
    std::uint16_t type = 1;
    std::string content_id;
    std::vector<std::uint8_t> bytes;
    if (bitmap) {
      // A bitmap (the renderer shows the graphic's last bitmap header) is named by a content id formed
      // from where that header lies in the stored item, and travels as the GIF it converts to.
      // The rendering listed the content id it named the bitmap by; without a rendering of this export's
      // own, the id is formed as the renderer forms it.
      std::string name;
      if (const _Image_Offset_Info* listed = FindRenderedImage(&run.image_list, r->record_number)) {
        name = listed->name ? listed->name : "";
      } else if (run.html_rendered) {
        continue;
      } else {
        const auto* position = static_cast<const cdposition_extra_info*>(bitmap->extra);
        if (!position) continue;  // the page names it by URL
        char id[128];
        std::snprintf(id, sizeof id, "_1_%.6u%.6x%s", position->item_index, position->offset, tail.c_str());
        name = id;
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      bytes = MimeBitmapGif(bitmap);
      if (bytes.empty()) continue;
      size = static_cast<std::uint32_t>(bytes.size());
      content_id = "<" + name + (run.json ? "@local" : "") + ">";
    }
    if (!bitmap && !header) continue;
    if (!bitmap) {
      size = ImageDataSize(header);
      if (size == 0) continue;
      if (run.data_image_limit && size <= run.data_image_limit) continue;
      type = Word(header, 6);
      if (type != 1 && type != 3) type = 2;
      // The part carries the content id the page names the picture by: the one the rendering listed. A
      // picture the rendering did not list is not named by content id (inline data, a URL or a file
      // stands for it) and needs no part; without a rendering of this export's own, the content id is
      // formed as the renderer forms it, from where the graphic lies in the stored item.
      if (const _Image_Offset_Info* listed = FindRenderedImage(&run.image_list, r->record_number)) {
        content_id = "<" + std::string(listed->name ? listed->name : "") + (run.json ? "@local" : "") + ">";
      } else if (run.html_rendered) {
        continue;
      } else {
        const auto* position = static_cast<const cdposition_extra_info*>(r->extra);
        char id[128];
        std::snprintf(id, sizeof id, "_%d_%.6u%.6x%s", type, position ? position->item_index : 0u,
                      position ? position->offset : 0u, tail.c_str());
        content_id = id;
        for (char& c : content_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        content_id = "<" + content_id + (run.json ? "@local" : "") + ">";
      }
      bytes = ImageBytes(header);
    }
    const char* word = type == 1 ? "gif" : type == 3 ? "png" : "jpeg";
    ++run.images;
    ++run.image_parts;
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
    run.WriteLine("--" + run.rel + (run.InBuffer() ? "\n" : eol) + "Content-Type: image/" + word + eol +
                  "Content-Transfer-Encoding: base64" + eol + "Content-ID: " + content_id + eol + eol);
    run.Write(Base64Lines(bytes, run.InStream()));
    run.Flush();
  }
}

// ---- the other parts of the related layer ----

// Fixed pictures of the export: the capsule navigation bar (a small JPEG), the table-of-contents icon
// and the section twisty (16 by 16 GIFs).
constexpr char kNavigationBarJpeg[] =
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB"
    "AQEBAQEBAQEBAQH/wAALCAAIAAgBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAAAP/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8A"
    "P//Z";
std::vector<std::uint8_t> FromBase64(std::string_view text) {
  std::vector<std::uint8_t> bytes(text.size());
  bytes.resize(DecodeBase64(text, bytes));
  return bytes;
}

// How an inline part names its headers and JSON members.
enum class InlineForm {
  kIcon,      // Content-Type, Content-ID, Content-Transfer-Encoding; JSON with contentDisposition
  kResource,  // Content-Type, Content-Transfer-Encoding, Content-ID; JSON without contentDisposition
};

// One inline image part of the related layer, in the current output kind.
void InlinePart(MimeExportRun& run, const std::string& content_type, const std::string& content_id,
                std::span<const std::uint8_t> bytes, InlineForm form) {
  const std::string& eol = run.eol;
  ++run.image_parts;
  if (run.json) {
    std::string object = "," + eol + " {" + eol + " \"contentType\":\"" + JsonEscape(content_type) + "\"," + eol +
                         " \"contentID\":\"" + JsonEscape(content_id) + "\"," + eol;
    if (form == InlineForm::kIcon) object += " \"contentDisposition\":\"inline\"," + eol;
    object += " \"contentTransferEncoding\":\"base64\"," + eol + " \"data\":\"" +
              JsonEscape(Base64Lines(bytes, run.InStream())) + "\"," + eol + " \"boundary\":\"" + JsonEscape(run.rel) +
              "\"" + eol + " }";
    run.Write(object);
    return;
  }
  const std::string line_end = run.InNote() ? std::string("\r\n") : eol;
  const std::string headers =
      form == InlineForm::kIcon
          ? "Content-Type: " + content_type + line_end + "Content-ID: " + content_id + line_end +
                "Content-Transfer-Encoding: base64" + line_end + line_end
          : "Content-Type: " + content_type + line_end + "Content-Transfer-Encoding: base64" + line_end +
                "Content-ID: " + content_id + line_end + line_end;
  if (run.InNote()) {
    MimeNotePart part;
    part.flags = 3;
    part.boundary = "--" + run.rel + "\r\n";
    part.headers = headers;
    if (bytes.size() >= kMimeImageFileFrom) {
      // A large image travels in an attachment of the note, the part naming it.
      const std::size_t slash = content_type.find('/');
      const std::string extension = slash == std::string::npos ? "img" : content_type.substr(slash + 1);
      char file_name[96];
      std::snprintf(file_name, sizeof file_name, "mime%ld_%s.%s", static_cast<long>(run.image_parts),
                    run.unid_text.substr(24).c_str(), extension.c_str());
      run.Failed(AttachThroughTempFile(run, file_name, bytes, extension.c_str()));
      part.headers = "Content-Type: " + content_type + "\r\nContent-Transfer-Encoding: binary\r\nContent-ID: " +
                     content_id + "\r\n\r\n";
      part.flags |= 4;
      part.body = file_name;
    } else {
      part.body = Base64Lines(bytes, false);
    }
    run.AppendPart(part);
    return;
  }
  run.WriteLine("--" + run.rel + (run.InBuffer() ? "\n" : eol) + headers);
  run.Write(Base64Lines(bytes, run.InStream()));
  run.Flush();
}

// The parts of a collection export: in the buffer kind only with document 0 or when the image counter
// (1 plus the image parts so far) equals the document number minus 3.
bool CollectionPartHere(const MimeExportRun& run) {
  return !run.InBuffer() || run.document_number == 0 || run.image_parts + 1 == run.document_number - 3;
}

// A collection export carries its navigation picture unless Capsule= is "No" (JSON: only with "Yes").
bool CollectionCapsulePicture(const MimeExportRun& run) {
  if (!run.collection) return false;
  std::string value;
  const bool capsule_given = run.RenderOption("Capsule=", &value);
  return run.json ? capsule_given && plat::EqualsNoCase(value, "Yes")
                  : !(capsule_given && plat::EqualsNoCase(value, "No"));
}

void CollectionImages(MimeExportRun& run) {
  if (!run.collection) return;
  std::string value;
  if (CollectionCapsulePicture(run) && CollectionPartHere(run))
    InlinePart(run, "image/jpeg", "<_a_capsulenavbar>", FromBase64(kNavigationBarJpeg), InlineForm::kIcon);
  std::string toc;
  const bool threadmap = run.RenderOption("Threadmap=", &value) && !plat::EqualsNoCase(value, "No");
  const bool include_toc = !(run.RenderOption("IncludeTOC=", &toc) && plat::EqualsNoCase(toc, "No"));
  if (threadmap && include_toc && CollectionPartHere(run))
    InlinePart(run, "image/gif", "<_a_tocicon>", FromBase64(kTocIconGif), InlineForm::kIcon);
}

// "$$BackgroundUsed": a content type, ';' and the base64 of the background picture.
void BackgroundPart(MimeExportRun& run) {
  std::string text;
  if (plat::nsf::ItemGetText(run.note, "$$BackgroundUsed", &text, 64318) != plat::NOERROR) return;
  const std::size_t semicolon = text.find(';');
  if (semicolon == std::string::npos) return;
  const std::string type = HeaderSafe(text.substr(0, semicolon));
  const std::vector<std::uint8_t> bytes = FromBase64(std::string_view(text).substr(semicolon + 1));
  if (type.empty() || bytes.empty()) return;
  InlinePart(run, type, "<_background_image>", bytes, InlineForm::kIcon);
}

// The link icons the rendering used (doclinks, view links, database links, anchor links) and the
// section twisty.
void LinkIcons(MimeExportRun& run) {
  static const LinkIconKind kinds[4] = {LinkIconKind::kDocument, LinkIconKind::kView, LinkIconKind::kDatabase,
                                        LinkIconKind::kAnchor};
  for (int i = 0; i < 4; ++i) {
    if (!run.link_counters[i]) continue;
    const LinkIcon& icon = GetLinkIcon(kinds[i]);
    InlinePart(run, "image/gif", std::string("<") + icon.node_name + ">",
               FromBase64(std::string_view(icon.base64, icon.base64_length)), InlineForm::kIcon);
  }
}

void SectionTwisty(MimeExportRun& run) {
  if (run.section_counter) InlinePart(run, "image/gif", "<_a_collapse>", FromBase64(kTwistyGif), InlineForm::kIcon);
}

// The icon of an attachment with its display name as caption (font of "IconFont=" or the NOTES.INI
// setting, else Arial); empty when it cannot be drawn.
std::vector<std::uint8_t> CaptionedIcon(MimeExportRun& run, const std::string& display) {
  char font[64] = {};
  std::uint32_t points = 12;
  if (!ChooseIconFont(run.session, display.c_str(), run.render_options.c_str(), 1, std::span<char>(font), &points) ||
      !font[0])
    std::snprintf(font, sizeof font, "%s", "Arial");
  const std::size_t dot = display.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : display.substr(dot + 1);
  std::vector<std::uint8_t> icon(64382);
  std::uint32_t size = static_cast<std::uint32_t>(icon.size());
  if (AnnotateGifToBuffer(nullptr, display.c_str(), icon.data(), &size, 1, points, extension.c_str(), nullptr, font,
                          nullptr, nullptr) != 0 ||
      size > icon.size())
    return {};
  icon.resize(size);
  return icon;
}

// The image header of a graphic's run of records, or null.
const cdrecord_info* GraphicImage(const cdrecord_info* graphic) {
  for (const cdrecord_info* s = graphic->next; s && !EndsGraphicRun(s->signature) && s->signature != kSigGraphic;
       s = s->next)
    if (s->signature == kSigImageHeader) return s;
  return nullptr;
}

// First pass of the record walk: the pictures inside file attachment hotspots become "<ATTIMG_n>"
// parts showing the attachment's captioned icon.
void AttachmentImages(MimeExportRun& run) {
  run.attachment_pass = true;
  std::string display;
  bool inside = false;
  int counter = 0;
  for (const cdrecord_info* r = FirstRecord(run); r; r = r->next) {
    std::string stored, shown;
    if (FileHotspot(r, &stored, &shown)) {
      inside = true;
      display = shown;
      continue;
    }
    if (r->signature == kSigHotspotEnd) inside = false;
    if (!inside || r->signature != kSigGraphic) continue;
    const cdrecord_info* header = GraphicImage(r);
    if (!header || ImageDataSize(header) == 0) continue;
    std::vector<std::uint8_t> bytes = CaptionedIcon(run, display);
    std::string type = "image/gif";
    if (bytes.empty()) {
      // No icon drawn: the picture itself.
      bytes = ImageBytes(header);
      const std::uint16_t kind = Word(header, 6);
      type = kind == 1 ? "image/gif" : kind == 3 ? "image/png" : "image/jpeg";
    }
    InlinePart(run, type, "<ATTIMG_" + std::to_string(++counter) + ">", bytes, InlineForm::kResource);
  }
}

// A content id this export writes a part for itself (icons, backgrounds, body images).
bool OwnContentId(const std::string& name) {
  static const char* kOwn[] = {"_a_doclink", "_a_viewlink", "_a_dblink", "_an_anchorlink", "_a_collapse",
                               "_a_tocicon", "_a_capsulenavbar", "_background_image"};
  for (const char* own : kOwn)
    if (name == own) return true;
  if (name.size() > 3 && name[0] == '_' && std::isdigit(static_cast<unsigned char>(name[1])) && name[2] == '_')
    return true;
  return name.rfind("ATTIMG_", 0) == 0;
}

// The databases searched for an image resource, in order; each answered name is opened once.
std::vector<std::string> ResourceDatabases(MimeExportRun& run) {
  std::vector<std::string> paths;
  std::string value;
  if (run.RenderOption("ResourcePath=", &value) && !value.empty() && !WebRefusesFilePath(run.session)) {
    const std::size_t bang = value.find("!!");
    std::string net;
    if (bang == std::string::npos) paths.push_back(value);
    else if (plat::nsf::NetPathBuild(value.substr(0, bang), value.substr(bang + 2), &net) == plat::NOERROR)
      paths.push_back(net);
  }
  // The note's own "$SourceDbPath" names a database only outside a web run: inside one the note's
  // items may come from the web user, who does not choose which database the export opens.
  std::string source;
  if (!WebRefusesFilePath(run.session) &&
      plat::nsf::ItemGetText(run.eval_note ? run.eval_note : run.note, "$SourceDbPath", &source) == plat::NOERROR &&
      !source.empty()) {
    std::string server, path, net;
    if (plat::nsf::NetPathSplit(source, &server, &path) == plat::NOERROR &&
        plat::nsf::NetPathBuild(server, path, &net) == plat::NOERROR)
      paths.push_back(net);
    else
      paths.push_back(source);
  }
  // A collection export's own databases: the current document's first, then the others in slot order.
  if (const NuvexCollection* c = run.collection) {
    const int slots = std::min<int>(c->slot_count, kCollectionSlots);
    const auto slot = [&](int i) {
      if (!c->file_paths[i] || !*c->file_paths[i]) return;
      std::string net;
      const char* server = c->server_names[i] ? c->server_names[i] : "";
      if (*server && plat::nsf::NetPathBuild(server, c->file_paths[i], &net) == plat::NOERROR) paths.push_back(net);
      else paths.emplace_back(c->file_paths[i]);
    };
    const int current = c->current_slot < slots ? c->current_slot : -1;
    if (current >= 0) slot(current);
    for (int i = 0; i < slots; ++i)
      if (i != current) slot(i);
  }
  const auto mail_file = plat::IniGetString("MailFile");
  if (mail_file && !mail_file->empty()) {
    const auto mail_server = plat::IniGetString("MailServer");
    std::string net;
    if (plat::nsf::NetPathBuild(mail_server ? *mail_server : "", *mail_file, &net) == plat::NOERROR)
      paths.push_back(net);
  }
  for (const char* name : {"names.nsf", "Headline.nsf", "bookmark.nsf"}) paths.push_back(name);
  return paths;
}

// The picture of the image resource `name`: from the first database in the search order that holds it,
// else from the item's own database.
std::vector<std::uint8_t> ResourceImage(MimeExportRun& run, const std::vector<std::string>& paths,
                                        const std::string& name) {
  auto read = [&](std::uint32_t db) {
    std::int32_t count = 0, big = 0;
    char* text = ReadImageResource(run.session, db, name.c_str(), nullptr, &count, &big, nullptr, 0, 0, nullptr);
    if (!text) return std::vector<std::uint8_t>{};
    std::vector<std::uint8_t> bytes = FromBase64(std::string_view(text, static_cast<std::size_t>(std::max(count, 0))));
    FreeImageResourceText(run.session, text, big);
    return bytes;
  };
  for (const std::string& path : paths) {
    plat::nsf::DBHANDLE db = 0;
    if (plat::nsf::DbOpen(path, &db) != plat::NOERROR) {
      plat::LogEvent(0, "Failed to open remote database '%s' to resolve image resource", path.c_str());
      continue;
    }
    std::vector<std::uint8_t> bytes = read(db);
    plat::nsf::DbClose(db);
    if (!bytes.empty()) return bytes;
  }
  return read(plat::nsf::NoteDb(run.note));
}

// Image resources the HTML names by "cid:" (a table cell's background picture, for example).
void ImageResources(MimeExportRun& run) {
  std::vector<std::string> wanted;
  for (const std::string& name : run.html_cids)
    if (!OwnContentId(name)) wanted.push_back(name);
  if (wanted.empty()) return;
  const std::vector<std::string> paths = ResourceDatabases(run);
  for (const std::string& name : wanted) {
    const std::vector<std::uint8_t> bytes = ResourceImage(run, paths, name);
    if (bytes.empty()) continue;
    const std::string type = MimeTypeForFile(name.c_str());
    InlinePart(run, type.rfind("image/", 0) == 0 ? type : std::string("image/gif"), "<" + HeaderSafe(name) + ">",
               bytes, InlineForm::kResource);
  }
}

// The name as written in a header parameter. The stored name is LMBCS: a name that reads the same in
// UTF-8 is quoted as it is; any other becomes an encoded word of its UTF-8 text (whatever its bytes
// look like: LMBCS writes many characters with bytes below 0x80, some of them CR or LF).
std::string ParameterName(const std::string& name, bool* translated) {
  const std::string utf8 = plat::charset::LmbcsToUtf8(name);
  *translated = utf8 != name;
  if (!*translated) return QuotedParameter(name);
  const std::string clean = HeaderSafe(utf8);
  std::string encoded =
      Base64Lines(std::span(reinterpret_cast<const std::uint8_t*>(clean.data()), clean.size()), true);
  encoded.erase(std::remove(encoded.begin(), encoded.end(), '\n'), encoded.end());
  return "=?UTF-8?B?" + encoded + "?=";
}

// The stored name as a Content-ID: its UTF-8 text, with every byte outside printable ASCII written as
// %XX (a header holds ASCII only), quoted-parameter escaped as before.
std::string ContentIdName(const std::string& name) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (const char c : HeaderSafe(plat::charset::LmbcsToUtf8(name))) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return QuotedParameter(out);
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
    if (!run.use_header_file.empty() && plat::EqualsNoCase(run.use_header_file, stored)) continue;
    if (!run.attachment_handling.empty()) {
      const bool place = FindNoCase(run.attachment_handling.c_str(), "PLACE") != nullptr;
      const bool disk = FindNoCase(run.attachment_handling.c_str(), "DISK") != nullptr;
      const bool write = (place && (message_name || run.message_file)) ||
                         (disk && !message_name && !(run.message_file && place));
      if (!write) continue;
    }
    bool t1 = false, t2 = false;
    std::string stored_param = ParameterName(stored, &t1);
    std::string display_param = ParameterName(display, &t2);
    const bool translated = t1 || t2;
    const std::string type = (display.size() >= 5 && plat::EqualsNoCase(display.substr(display.size() - 4), ".txt"))
                                 ? "text/plain"
                                 : MimeTypeForFile(display.c_str());
    const std::string content_id = ContentIdName(stored);
    if (run.json) {
      std::string data;
      if (run.InBuffer()) {
        // Collected in a named buffer of its own: "ActOnText" holds what was flushed so far.
        constexpr const char* kCollect = "MimeAttachmentData";
        std::uint32_t count = 0;
        run.session->CleanUpCachedStuff(kCollect);
        EncodeAttachmentBase64ToCache(run.session, run.note, kCollect, stored, nullptr, 0, &count);
        data.resize(run.session->LengthOfCachedStuff(kCollect));
        if (!data.empty()) run.session->CopyFromCachedStuff(static_cast<std::uint32_t>(data.size()), kCollect, data.data());
        run.session->CleanUpCachedStuff(kCollect);
      } else {
        plat::nsf::AttachmentInfo info;
        std::vector<std::uint8_t> bytes;
        if (plat::nsf::AttachmentFind(run.note, stored, &info) == plat::NOERROR)
          plat::nsf::AttachmentRead(run.note, info.item, &bytes);
        data = Base64Lines(bytes, true);
      }
      run.Write("," + eol + " {" + eol + " \"contentType\":\"" + JsonEscape(type) + "; name=\\\"" +
                JsonEscape(stored_param) + "\\\"\"," + eol + (run.InBuffer() ? " \"contentId\":\"" + JsonEscape(QuotedParameter(HeaderSafe(plat::charset::LmbcsToUtf8(display))))
                               : " \"contentID\":\"" + JsonEscape(content_id)) +
                "\"," + eol + " \"contentDisposition\":\"attachment; filename=\\\"" + JsonEscape(display_param) + "\\\"\"," +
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
      // The attachment's captioned icon beside it, for readers of the stored message to show.
      const std::string icon_name = stored + ".icon.gif";
      plat::nsf::AttachmentInfo existing;
      if (plat::nsf::AttachmentFind(run.note, icon_name, &existing) != plat::NOERROR) {
        const std::vector<std::uint8_t> icon = CaptionedIcon(run, display);
        if (!icon.empty()) run.Failed(AttachBufferAsFile(plat::nsf::NoteDb(run.note), run.note, icon_name, icon));
      }
      continue;
    }
    if (run.InStream()) {
      run.WriteLine("--" + run.mix + "\n" + headers_lf + "\nContent-Transfer-Encoding: base64\nContent-ID: <" +
                    content_id + ">\n\n");
      std::fflush(run.stream);
      std::uint32_t count = 0;
      const plat::STATUS s = EncodeAttachmentBase64(run.session, run.note, {}, stored, nullptr, run.stream, 1, &count);
      if (s) run.Failed(s);
      continue;
    }
    // Buffer kind: the headers through the callback, the data into "ActOnText" for the caller.
    run.Flush();
    run.WriteLine("--" + run.mix + "\n" + WithLineEnds(headers_lf, false) +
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

// The bytes of an attachment of the note as a text (empty when there is none).
std::string AttachedText(MimeExportRun& run, const std::string& name) {
  plat::nsf::AttachmentInfo info;
  std::vector<std::uint8_t> bytes;
  if (plat::nsf::AttachmentFind(run.note, name, &info) == plat::NOERROR)
    plat::nsf::AttachmentRead(run.note, info.item, &bytes);
  return std::string(bytes.begin(), bytes.end());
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
  if (run.envelope == 2) {
    if (run.Option("UseHeaderFile=", &value) && !value.empty()) run.use_header_file = value;
    else if (run.Option("UseHeaderCache=", nullptr)) run.use_header_cache = true;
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
  // A background of the body or of the form is known before the structure is written, so that its
  // part always has a related layer to stand in.
  if (plat::nsf::ItemIsPresent(run.note, "$BackgroundBody") || plat::nsf::ItemIsPresent(run.note, "$Background"))
    run.background = true;
  ScanRecords(run);
  if (run.background || (run.mixed && run.envelope == 0)) run.related = true;
  // 3. "AltMimeField=": another item of the note as the plain-text alternative.
  if (run.Option("AltMimeField=", &value) && !value.empty() && !run.InStream() &&
      !plat::EqualsNoCase(value, run.item->FieldName ? run.item->FieldName : "")) {
    if (value.size() > 32) value.resize(32);
    run.alt_item = value;
    if (!run.alt_given) {
      std::string header;
      std::string charset = HeaderSafe(run.OptionText("charset="));
      if (charset.empty()) charset = "us-ascii";
      if (run.Option("AltMimeHeader=", &header) && !header.empty()) run.alt_header = header;
      else if (run.json) run.alt_header = "\"contentType\":\"text\\/plain; charset=\\\"" + JsonEscape(charset) + "\\\"\"";
      else if (run.OptionIs("QuotedPrintable=", "Yes"))
        run.alt_header = "Content-type: text/plain; charset=\"" + charset + "\"\r\nContent-Transfer-Encoding: quoted-printable";
      else run.alt_header = "Content-type: text/plain; charset=\"" + charset + "\"";
    }
    if (run.envelope == 0) run.alternative = true;
  }
  if (!run.alt_header.empty() && run.envelope == 0) run.alternative = true;
  else if (run.calendar_kind && plat::IniGetNumber("ZaltoInviteHandling") >= 0 &&
           plat::IniGetString("ZaltoInviteHandling"))
    run.alternative = true;
  // The navigation picture of a collection export stands in a related layer.
  if (CollectionCapsulePicture(run) && CollectionPartHere(run)) run.related = true;
  if (run.related) run.alternative = true;
  if ((run.to_file || run.InBuffer()) && run.convert_first) run.alternative = true;
  if ((run.to_file || run.InBuffer()) && !run.convert_first) run.related = true;
  if (run.envelope) {
    run.mixed = true;
    run.convert_first = false;
    run.related = run.alternative = false;
  }
  // "MultiPart=Yes" without any layer: the HTML part stands in an alternative layer of its own.
  if (run.OptionIs("MultiPart=", "Yes") && !(run.mixed || run.related || run.alternative || run.background))
    run.alternative = true;
  const bool multipart = run.mixed || run.related || run.alternative || run.background ||
                         run.OptionIs("MultiPart=", "Yes") || !run.alt_item.empty();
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
    // The report text is gathered first: a header that names no transfer encoding may have to say one.
    std::string report;
    if (!run.use_header_file.empty()) {
      report = WithLineEnds(AttachedText(run, run.use_header_file), true);
    } else {
      char* data = nullptr;
      std::size_t size = 0;
      if (std::FILE* memory = ::open_memstream(&data, &size)) {
        run.Failed(WriteCachedStuffToFile(run.session, run.note, memory, "JournalHeader"));
        std::fclose(memory);
      }
      const std::unique_ptr<char, decltype(&std::free)> owned(data, &std::free);
      if (data) report.assign(data, size);
    }
    const std::string declared = DeclareTransfer(run.alt_header, &report, eol);
    run.Write(eol + "--" + run.mix + eol + run.alt_header + declared + eol + eol);
    run.Write(report);
    run.Write(eol);
  } else if (run.envelope && !run.alt_header.empty() && run.InNote()) {
    MimeNotePart part;
    part.flags = 3;
    part.boundary = "--" + run.mix + "\r\n";
    part.headers = run.alt_header + "\r\n\r\n";
    if (!run.use_header_file.empty()) {
      // The attachment that holds the report part.
      part.flags |= 4;
      part.body = run.use_header_file;
    } else {
      const std::uint32_t n = run.session->LengthOfCachedStuff("JournalHeader");
      part.body.resize(n);
      if (n) run.session->CopyFromCachedStuff(n, "JournalHeader", part.body.data());
    }
    run.AppendPart(part);
  }
  // 7-9.
  PlainTextPart(run);
  HtmlPart(run);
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
    CollectionImages(run);
    if ((run.mixed && !run.force_counts) || run.background) AttachmentImages(run);
    if (run.background) BackgroundPart(run);
    LinkIcons(run);
    SectionTwisty(run);
    BodyImages(run);
    ImageResources(run);
    const bool close = !run.InBuffer() || run.document_number == 0 ||
                       static_cast<long>(run.image_parts) + 1 == run.document_number - 3;
    if (!run.json && close) {
      if (run.InNote()) {
        MimeNotePart p;
        p.part_type = 3;
        p.flags = 1;
        p.boundary = "--" + run.rel + "--\r\n\r\n\r\n";
        run.AppendPart(p);
      } else {
        run.WriteLine("--" + run.rel + "--\n\n");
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
      run.WriteLine("--" + run.mix + "--\n\n");
      run.Flush();
    }
  }
}
