// The MIME text decoder over 1 MB HTML parts (base64 and quoted-printable bodies held in attachments,
// as large parts are stored), side by side with the floor: our base64 decoder alone over the same body
// bytes in memory. The decoder reads the attachment, undoes the transfer encoding, applies the
// character rules and copies the result out. The attachment read alone (a plain and a deflated 1 MB
// object) stands beside its own floor: zlib inflating the same stored bytes into a ready buffer.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "mime/mimetext.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "richtext/records/attachments.h"
#include "mime_text.h"
#include "scratch_data.h"
#include "session/base64.h"
#include "session/utilities.h"

namespace {

namespace nsf = plat::nsf;

// Target size of each encoded body; the fixture starts from smaller HTML because both encodings
// make it grow.
constexpr std::size_t kBodyBytes = 1u << 20;
// Inline bodies end below 64 KB (the part's 16-bit byte count); 48 KB keeps base64 lines whole.
constexpr std::size_t kInlinePiece = 78u * 630u;

// HTML of words, some with accented (UTF-8) letters, in paragraphs.
std::string Html(std::size_t bytes) {
  // The opening tags count towards `bytes`, since the helper tests the whole string's length. It
  // appends whole paragraphs, so the result can run past the target by part of one paragraph.
  std::string html = "<html><body>";
  AppendWordParagraphs(&html, bytes);
  return html;
}

// Keeps `column` as the length of the current output line and breaks a line before a piece that
// would not fit. The two bytes of an accented letter come out as six characters: C3 A9 becomes
// "=C3=A9".
std::string QuotedPrintable(const std::string& raw) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t column = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto b = static_cast<unsigned char>(raw[i]);
    // A CR LF pair passes through as a real line break, and the extra increment skips its LF. A
    // lone CR or LF falls through and is escaped, as "=0D" or "=0A".
    if (b == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
      out += "\r\n";
      ++i;
      column = 0;
      continue;
    }
    std::string piece = (b >= 33 && b <= 126 && b != '=') || b == ' ' ? std::string(1, raw[i])
                                                                       : std::string{'=', kHex[b >> 4], kHex[b & 15]};
    // The limit is 75 so that the "=" of the soft break still fits within 76 characters. Testing
    // before appending keeps an escape whole: at column 74, "=C3" would reach 77, so the break
    // comes first and the escape starts the next line.
    if (column + piece.size() > 75) {
      out += "=\r\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
  }
  return out;
}

// Holds one open note with all the parts, plus the encoded bodies in memory, so that the decoder
// and the floors work on the same bytes. The handles stay open for the benchmarks to use.
struct Fixture {
  nsf::DBHANDLE db = 0;
  nsf::NOTEHANDLE note = 0;
  nsf::ITEMID base64_part = 0;
  nsf::ITEMID qp_part = 0;
  std::vector<nsf::ITEMID> inline_base64;  // the same bodies cut into inline parts of 48 KB
  std::vector<nsf::ITEMID> inline_qp;
  std::string base64_body;
  std::string qp_body;
  std::vector<std::uint8_t> deflated_body;  // the base64 body as zlib stores it, for the inflate floor

  Fixture() {
    MakeScratchDataDirectory();
    nsf::DbCreate("bench.nsf", "Bench");
    nsf::DbOpen("bench.nsf", &db);
    nsf::NoteCreate(db, &note);
    // Base64 turns three bytes into four characters, so 786,432 bytes of HTML give 1,048,576
    // characters, and the line breaks add some 27,000 more.
    const std::string html = Html(kBodyBytes * 3 / 4);
    base64_body = Base64Lines(html);
    qp_body = QuotedPrintable(Html(kBodyBytes * 7 / 8));
    base64_part = Part("b64.htm", base64_body, "base64");
    qp_part = Part("qp.htm", qp_body, "quoted-printable");
    // A full piece is 49,140 characters, 630 whole lines, so each base64 piece can be decoded by
    // itself. `substr` shortens the last piece to what is left.
    for (std::size_t at = 0; at < base64_body.size(); at += kInlinePiece)
      inline_base64.push_back(InlinePart(base64_body.substr(at, kInlinePiece), "base64"));
    for (std::size_t at = 0; at < qp_body.size(); at += kInlinePiece)
      inline_qp.push_back(InlinePart(qp_body.substr(at, kInlinePiece), "quoted-printable"));
    const auto* raw = reinterpret_cast<const std::uint8_t*>(base64_body.data());
    // The same bytes under a second name, so both attachment reads must return the same length.
    nsf::AttachBuffer(note, std::span(raw, base64_body.size()), "b64z.htm", 1);
    // `packed` goes in as the buffer's capacity, which compressBound makes large enough for the
    // worst case, and comes back as the length written. The second resize trims the buffer to that
    // length.
    uLongf packed = compressBound(static_cast<uLong>(base64_body.size()));
    deflated_body.resize(packed);
    compress2(deflated_body.data(), &packed, raw, static_cast<uLong>(base64_body.size()), 6);
    deflated_body.resize(packed);
    nsf::NoteUpdate(note, 0);
  }
  // Builds the item value as a 20-byte record, then the MIME headers, then the body text itself.
  // The byte count at offset 8 covers headers and body and must stay below 65,536.
  nsf::ITEMID InlinePart(const std::string& body, const std::string& encoding) {
    const std::string headers =
        "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n";
    std::vector<std::uint8_t> value(20, 0);
    value[2] = 2;
    value[6] = 2;
    const std::size_t count = headers.size() + body.size();
    // Low byte first: 77 bytes of base64 headers and a full piece of 49,140 make 49,217, or
    // 0xC041, stored as 41 C0.
    value[8] = static_cast<std::uint8_t>(count);
    value[9] = static_cast<std::uint8_t>(count >> 8);
    // The header length has one byte here, which is enough for the 77 or 87 bytes these two
    // encodings give.
    value[12] = static_cast<std::uint8_t>(headers.size());
    value.insert(value.end(), headers.begin(), headers.end());
    value.insert(value.end(), body.begin(), body.end());
    nsf::ITEMID id = 0;
    nsf::ItemAppend(note, 0, "Inline", nsf::TYPE_MIME_PART, value, &id);
    return id;
  }
  // Same record as InlinePart, but the body goes into an attachment and the record carries only
  // the attachment's name after the headers. The count therefore stays small: 77 + 7 = 84 for
  // "b64.htm".
  nsf::ITEMID Part(const std::string& name, const std::string& body, const std::string& encoding) {
    AttachBufferAsFile(db, note, name, std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    const std::string headers =
        "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n";
    std::vector<std::uint8_t> value(20, 0);
    // The added bit 4 is what sets this record apart from an inline one, whose trailing bytes are
    // the text.
    value[2] = 2 | 4;
    value[6] = 2;
    const std::size_t count = headers.size() + name.size();
    value[8] = static_cast<std::uint8_t>(count);
    value[9] = static_cast<std::uint8_t>(count >> 8);
    value[12] = static_cast<std::uint8_t>(headers.size());
    value.insert(value.end(), headers.begin(), headers.end());
    value.insert(value.end(), name.begin(), name.end());
    nsf::ITEMID id = 0;
    nsf::ItemAppend(note, 0, "Body", nsf::TYPE_MIME_PART, value, &id);
    return id;
  }
};

// Built on the first call and shared by the benchmarks afterwards. It is never deleted, so no
// destructor runs at exit. Callers fetch it before their timing loop, which keeps the setup out of
// the measurement.
Fixture& TheFixture() {
  static Fixture* f = new Fixture;
  return *f;
}

void Decode(benchmark::State& state, bool base64) {
  Fixture& f = TheFixture();
  const nsf::ITEMID id = base64 ? f.base64_part : f.qp_part;
  // Throughput is counted in encoded bytes, not decoded ones, so that it compares directly with
  // Floor.
  const std::size_t bytes = base64 ? f.base64_body.size() : f.qp_body.size();
  for (auto _ : state) {
    char* text = nullptr;
    std::uint32_t length = 0;
    if (DecodeMimeTextPart(f.note, id, id, 0, "text/html", 0, &text, &length) != 0 || !text) {
      state.SkipWithError("decoding failed");
      break;
    }
    benchmark::DoNotOptimize(text);
    // The decoder hands over a malloc'd buffer on each call; releasing it is part of the measured
    // time.
    std::free(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The same bytes held inline, as parts below the 64 KB limit: the decoder without the attachment read.
void DecodeInline(benchmark::State& state, bool base64) {
  Fixture& f = TheFixture();
  const std::vector<nsf::ITEMID>& ids = base64 ? f.inline_base64 : f.inline_qp;
  const std::size_t bytes = base64 ? f.base64_body.size() : f.qp_body.size();
  for (auto _ : state) {
    // One iteration decodes all the pieces, about 22 for base64, and so covers the whole body
    // once.
    for (nsf::ITEMID id : ids) {
      char* text = nullptr;
      std::uint32_t length = 0;
      if (DecodeMimeTextPart(f.note, id, id, 0, "text/html", 0, &text, &length) != 0 || !text) {
        state.SkipWithError("decoding failed");
        // A `break` would leave only the inner loop, so the function returns.
        return;
      }
      benchmark::DoNotOptimize(text);
      std::free(text);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void Floor(benchmark::State& state, bool base64) {
  Fixture& f = TheFixture();
  const std::string& body = base64 ? f.base64_body : f.qp_body;
  // Decoded base64 is shorter than its text, so a buffer of the body's size is enough, and
  // allocating it once keeps that cost out of the loop.
  std::vector<std::uint8_t> out(body.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeBase64(body, out));
    // Makes the compiler treat the bytes written to `out` as used, so the writes cannot be
    // dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// ReadAttachmentToMemory of the 1 MB base64 body stored plain ("b64.htm") or deflated ("b64z.htm").
void ReadAttachment(benchmark::State& state, const char* name) {
  Fixture& f = TheFixture();
  for (auto _ : state) {
    std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
    // The length check holds for both names, because the deflated object must come back at its
    // full unpacked size.
    if (ReadAttachmentToMemory(f.note, name, &bytes, &length, 0) != 0 || length != f.base64_body.size()) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(bytes);
    std::free(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.base64_body.size()));
}
void BM_ReadAttachmentToMemory_Plain(benchmark::State& state) { ReadAttachment(state, "b64.htm"); }
void BM_ReadAttachmentToMemory_Deflated(benchmark::State& state) { ReadAttachment(state, "b64z.htm"); }
// The floor of the deflated read: zlib's uncompress of the same stored bytes into a buffer made once.
void BM_Floor_ZlibInflateOfTheStoredBytes(benchmark::State& state) {
  Fixture& f = TheFixture();
  std::vector<std::uint8_t> out(f.base64_body.size());
  for (auto _ : state) {
    // Set again on each pass, because uncompress takes the capacity in `size` and overwrites it
    // with the length produced.
    uLongf size = static_cast<uLongf>(out.size());
    if (uncompress(out.data(), &size, f.deflated_body.data(), static_cast<uLong>(f.deflated_body.size())) != Z_OK) {
      state.SkipWithError("inflate failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Counts unpacked bytes, as ReadAttachment does, so the two rates compare.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.base64_body.size()));
}
BENCHMARK(BM_ReadAttachmentToMemory_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAttachmentToMemory_Deflated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_ZlibInflateOfTheStoredBytes)->Unit(benchmark::kMillisecond);

void BM_DecodeMimeTextPart_Base64Html(benchmark::State& state) { Decode(state, true); }
void BM_Floor_Base64DecoderOnTheBase64Body(benchmark::State& state) { Floor(state, true); }
void BM_DecodeMimeTextPart_QuotedPrintableHtml(benchmark::State& state) { Decode(state, false); }
void BM_Floor_Base64DecoderOnTheQuotedPrintableBody(benchmark::State& state) { Floor(state, false); }

void BM_DecodeMimeTextPart_Base64HtmlInlineParts(benchmark::State& state) { DecodeInline(state, true); }
void BM_DecodeMimeTextPart_QuotedPrintableHtmlInlineParts(benchmark::State& state) { DecodeInline(state, false); }

// Registration order is the default running order, so each encoding's attachment, inline and floor
// results appear together.
BENCHMARK(BM_DecodeMimeTextPart_Base64Html)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMimeTextPart_Base64HtmlInlineParts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_Base64DecoderOnTheBase64Body)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMimeTextPart_QuotedPrintableHtml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMimeTextPart_QuotedPrintableHtmlInlineParts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_Base64DecoderOnTheQuotedPrintableBody)->Unit(benchmark::kMillisecond);

}  // namespace
