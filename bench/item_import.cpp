// A MIME message turned into the rich text of its field (NuvexRTItem::ConvertFromMIMEBackend): a 256 KB
// HTML part (held in an attachment, as large parts are stored) and ten inline GIF pictures named by
// Content-ID. Side by side with the floor: the HTML part decoded alone (GetMimeTextAsHtml) and its text
// imported once through AppendHTML "IN" into an empty rich-text field. The decoder writes each line end
// of an HTML part as a NUL byte; the conversion turns them into line feeds before the import, and so
// does the floor (handed on as it stands, the text would end at its first line). The conversion parses the HTML twice
// (a check pass, then the import) and stores the pictures as attachments; the aim is 2.5 times the
// floor at most. Each iteration works on a fresh copy of the message (made outside the timing).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "mime/mimetext.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "mime_text.h"
#include "scratch_data.h"
#include "session/base64.h"
#include "session/lsxsessi.h"
#include "session/utilities.h"

namespace {

namespace nsf = plat::nsf;

constexpr std::size_t kHtmlBytes = 256u * 1024u;
constexpr int kPictures = 10;
constexpr char kBoundary[] = "--bench-boundary";

std::string Html() {
  std::string html = "<html><body>";
  for (int i = 0; i < kPictures; ++i) html += "<p><img src=\"cid:pic" + std::to_string(i) + "@bench\"></p>";
  AppendWordParagraphs(&html, kHtmlBytes);
  return html + "</body></html>";
}

// One MIME part item: type, flags, boundary, headers, body (or, with flag 4, the attachment's name).
void AppendPart(nsf::NOTEHANDLE note, int type, std::uint32_t flags, const std::string& boundary,
                const std::string& headers, const std::string& body) {
  std::vector<std::uint8_t> value(20, 0);
  const std::size_t count = boundary.size() + headers.size() + body.size();
  value[2] = static_cast<std::uint8_t>(flags);
  value[6] = static_cast<std::uint8_t>(type);
  value[8] = static_cast<std::uint8_t>(count);
  value[9] = static_cast<std::uint8_t>(count >> 8);
  value[10] = static_cast<std::uint8_t>(boundary.size());
  value[12] = static_cast<std::uint8_t>(headers.size());
  value[13] = static_cast<std::uint8_t>(headers.size() >> 8);
  value.insert(value.end(), boundary.begin(), boundary.end());
  value.insert(value.end(), headers.begin(), headers.end());
  value.insert(value.end(), body.begin(), body.end());
  nsf::ItemAppend(note, 0, "Body", nsf::TYPE_MIME_PART, value);
}

struct Fixture {
  nsf::DBHANDLE db = 0;
  LSXLsiSession session;
  std::string html_base64;
  std::string gif_base64;
  std::size_t html_bytes = 0;

  Fixture() {
    MakeScratchDataDirectory();
    nsf::DbCreate("bench.nsf", "Bench");
    nsf::DbOpen("bench.nsf", &db);
    const std::string html = Html();
    html_bytes = html.size();
    html_base64 = Base64Lines(html);
    const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                          "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                          43);
    gif_base64 = Base64Lines(gif);
  }

  // A new note holding the message.
  nsf::NOTEHANDLE Message() {
    nsf::NOTEHANDLE note = 0;
    nsf::NoteCreate(db, &note);
    AttachBufferAsFile(db, note, "body.htm",
                       std::span(reinterpret_cast<const std::uint8_t*>(html_base64.data()), html_base64.size()));
    const std::string open = std::string(kBoundary) + "\r\n";
    AppendPart(note, 1, 2, "",
               std::string("MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"") + (kBoundary + 2) +
                   "\"\r\n\r\n",
               "");
    AppendPart(note, 2, 2 | 4, open, "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n",
               "body.htm");
    for (int i = 0; i < kPictures; ++i) {
      AppendPart(note, 2, 2, open,
                 "Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <pic" + std::to_string(i) +
                     "@bench>\r\nContent-Disposition: inline; filename=\"pic" + std::to_string(i) + ".gif\"\r\n\r\n",
                 gif_base64);
    }
    AppendPart(note, 3, 0, std::string(kBoundary) + "--\r\n", "", "");
    return note;
  }
};

// Bytes of rich text the note holds under the name (every item of it), after the item has written them.
std::size_t StoredBytes(NuvexRTItem* item, nsf::NOTEHANDLE note, const char* name) {
  item->Commit();
  std::size_t total = 0;
  nsf::ItemRef ref;
  for (plat::STATUS s = nsf::ItemFind(note, name, &ref); s == plat::NOERROR;
       s = nsf::ItemFindNext(note, ref.id, name, &ref)) {
    std::span<const std::uint8_t> value;
    if (nsf::ItemValue(note, ref.id, &value) == plat::NOERROR) total += value.size();
  }
  return total;
}

Fixture& TheFixture() {
  static Fixture* f = new Fixture;
  return *f;
}

// The timed work of each benchmark, out of line so that bench/callgrind.sh can count it.
[[gnu::noinline]] void ConvertOnce(NuvexRTItem* item, nsf::NOTEHANDLE note) {
  item->ConnectBackend(note, "Body", 0);  // a MIME field is converted on connect
}

// The HTML part decoded, its NUL line ends made line feeds in place and the text imported: the decoded
// length, 0 when decoding failed.
[[gnu::noinline]] std::uint32_t FloorOnce(NuvexRTChunk* chunk, nsf::NOTEHANDLE note) {
  char* text = nullptr;
  std::uint32_t length = 0;
  if (GetMimeTextAsHtml(note, "Body", "text/html", 1, &text, &length, nullptr) != 0 || !text) {
    std::free(text);
    return 0;
  }
  std::replace(text, text + length, '\0', '\n');
  const std::string options = MimeImportOptions();  // what the conversion imports with
  chunk->AppendHTML("IN", text, options.c_str());
  std::free(text);
  return length;
}

void Convert(benchmark::State& state) {
  Fixture& f = TheFixture();
  for (auto _ : state) {
    state.PauseTiming();
    const nsf::NOTEHANDLE note = f.Message();
    auto* item = new NuvexRTItem(&f.session);
    state.ResumeTiming();
    ConvertOnce(item, note);
    if (!item->IsConnected) {
      state.SkipWithError("the conversion failed");
      break;
    }
    state.PauseTiming();
    state.counters["stored_bytes"] = static_cast<double>(StoredBytes(item, note, "Body"));
    delete item;
    nsf::NoteClose(note);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.html_bytes));
}

// The floor: the HTML part decoded, then imported once into an empty rich-text field.
void Floor(benchmark::State& state) {
  Fixture& f = TheFixture();
  for (auto _ : state) {
    state.PauseTiming();
    const nsf::NOTEHANDLE note = f.Message();
    auto* item = new NuvexRTItem(&f.session);
    item->CreateBackend(note, "Rich", 1);
    NuvexRTChunk* chunk = item->default_chunk;  // the chunk the conversion imports through
    if (!chunk) {
      state.SkipWithError("no default chunk");
      break;
    }
    state.ResumeTiming();
    const std::uint32_t decoded = FloorOnce(chunk, note);
    if (!decoded) {
      state.SkipWithError("decoding failed");
      break;
    }
    state.counters["decoded_bytes"] = static_cast<double>(decoded);
    if (chunk->last_notes_status || chunk->last_program_code) {
      state.SkipWithError("the import failed");
      break;
    }
    state.PauseTiming();
    state.counters["stored_bytes"] = static_cast<double>(StoredBytes(item, note, "Rich"));
    delete item;
    nsf::NoteClose(note);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.html_bytes));
}

BENCHMARK(Convert)->Unit(benchmark::kMillisecond);
BENCHMARK(Floor)->Unit(benchmark::kMillisecond);

}  // namespace
