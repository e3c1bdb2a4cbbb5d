// The output sink against the floor: 1 MB of typical HTML handed to the sink in flushes of 16,351 bytes,
// delivered to an open temporary file, as a plain copy, as quoted-printable wrapped at 76 and as JSON;
// beside each, a plain one-pass encoder of the same kind that writes the same file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "render/outputsink.h"
#include "render/rendercontext.h"
#include "session/lsxsessi.h"

namespace {

// Each benchmark turns the same HTML string into one temporary file, with the output kind taken
// from the benchmark argument. BM_Sink feeds the text piece by piece through a render context and
// runs the sink after each piece, while BM_Floor passes the whole string to one of the three Write
// functions. Both empty the file before every pass, so output does not pile up across iterations.
constexpr std::size_t kFlush = 16351;

const std::string& Html() {
  static const std::string html = [] {
    std::string text;
    int i = 0;
    while (text.size() < (1u << 20)) {
      text += "<p class=\"para\"><span style=\"font-family: Arial; color: #1F2F3F\">Paragraph " + std::to_string(i) +
              " of the document, with <b>bold</b> and <i>italic</i> text &amp; an entity; a=b, \"quoted\" /"
              " words that run on for a while before the line ends.</span></p>\r\n";
      ++i;
    }
    // The loop overshoots, so this cuts the last paragraph short to give exactly 1,048,576 bytes:
    // 64 full flushes and a last one of 2,112.
    text.resize(1u << 20);
    return text;
  }();
  return html;
}

// Rewinding comes first because it also flushes stdio's pending bytes; flushed after the
// truncation, they would land in the emptied file.
std::FILE* Rewound(std::FILE* file) {
  std::rewind(file);
  if (::ftruncate(::fileno(file), 0) != 0) std::abort();
  return file;
}

enum Kind { kCopy, kQuotedPrintable, kJson };

void BM_Sink(benchmark::State& st) {
  const Kind kind = static_cast<Kind>(st.range(0));
  const std::string& html = Html();
  auto session = std::make_unique<LSXLsiSession>();
  std::string buffer(kRenderBufferSize, '\0');
  std::FILE* file = std::tmpfile();
  for (auto _ : st) {
    RenderContext* c = NewRenderContext(session.get());
    SetRenderBuffer(c, buffer.data(), kRenderBufferSize);
    c->OutputFormat = 2;
    c->TabWidth = 3;
    c->caller_file = Rewound(file);
    if (kind == kQuotedPrintable) {
      c->OutputKindFlags = kKindQuotedPrintable;
      c->MaxLineLength = 76;
    } else if (kind == kJson) {
      c->OutputKindFlags = kKindJson;
    }
    // The sink runs after every piece with 0, and once more with 1 when no text is left.
    for (std::size_t at = 0; at < html.size(); at += kFlush) {
      CopyRenderOutputN(c, 3, html.data() + at, std::min(kFlush, html.size() - at));
      RunOutputSink(c, 0);
    }
    RunOutputSink(c, 1);
    // The file outlives the context: the next iteration reuses it and this function closes it
    // after the loop.
    c->caller_file = nullptr;
    DeleteRenderContext(session.get(), c);
  }
  // Counts input bytes, not encoded ones, so the rates of the three kinds compare directly.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * html.size()));
  std::fclose(file);
}

// The floor: one pass over the text per kind, the same file bytes (LF line ends for the copy).
void WriteCopy(std::FILE* file, const std::string& text) {
  std::size_t from = 0;
  for (std::size_t cr = text.find("\r\n"); cr != std::string::npos; cr = text.find("\r\n", cr + 2)) {
    std::fwrite(text.data() + from, 1, cr - from, file);
    // Skips only the CR; the LF opens the next piece, so "a\r\nb" is written as "a" and then
    // "\nb".
    from = cr + 1;
  }
  std::fwrite(text.data() + from, 1, text.size() - from, file);
}

void WriteQuotedPrintable(std::FILE* file, const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t column = 0;
  auto put = [&](const char* s, std::size_t n) {
    // Stops at 75 to leave the 76th column for the soft break's "=". At column 74 a three-byte
    // escape breaks first, so it is never split.
    if (column + n > 75) {
      out += "=\n";
      column = 0;
    }
    out.append(s, n);
    column += n;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\r' || b == '\n') {
      // Takes CR LF as one line end; a lone CR or LF also gives one.
      if (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += '\n';
      column = 0;
    } else if ((b >= 33 && b <= 126 && b != '=') || b == ' ') {
      const char c = static_cast<char>(b);
      put(&c, 1);
    } else {
      // "=" is 0x3D and becomes "=3D".
      const char e[3] = {'=', hex[b >> 4], hex[b & 15]};
      put(e, 3);
    }
  }
  std::fwrite(out.data(), 1, out.size(), file);
}

void WriteJson(std::FILE* file, const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"':
      // The slash is escaped too, so "</p>" becomes "<\/p>".
      case '/':
      case '\\':
        out += '\\';
        out += c;
        break;
      default: out += c;
    }
  }
  std::fwrite(out.data(), 1, out.size(), file);
}

void BM_Floor(benchmark::State& st) {
  const Kind kind = static_cast<Kind>(st.range(0));
  const std::string& html = Html();
  std::FILE* file = std::tmpfile();
  for (auto _ : st) {
    Rewound(file);
    if (kind == kCopy) WriteCopy(file, html);
    else if (kind == kQuotedPrintable) WriteQuotedPrintable(file, html);
    else WriteJson(file, html);
    // Keeps the write of stdio's last buffered bytes inside the timed pass.
    std::fflush(file);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * html.size()));
  std::fclose(file);
}

BENCHMARK(BM_Sink)->Arg(kCopy)->Arg(kQuotedPrintable)->Arg(kJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor)->Arg(kCopy)->Arg(kQuotedPrintable)->Arg(kJson)->Unit(benchmark::kMillisecond);

}  // namespace
