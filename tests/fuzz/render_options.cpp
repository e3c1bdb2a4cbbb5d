// Fuzz target: rendering options and the output sink. The first byte chooses the case:
//  even: the input is an output-type word (up to the first line end) and a property string for the
//        option parser; the parsed options must stay within their limits.
//  odd:  the first line is a property string of option words, the rest is text that runs through the
//        translation, every encoder and the wrapper in three flushes delivered to the chunk's event;
//        quoted-printable lines that the wrapper made must stay within the line length.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "render/outputsink.h"
#include "render/rendercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "session/lsxsessi.h"

namespace {

std::string g_delivered;
void Collect(NuvexRTChunk*, const char* text, std::uint16_t length) { g_delivered.append(text, length); }

LSXLsiSession& Session() {
  static LSXLsiSession* session = new LSXLsiSession();
  return *session;
}

void CheckOptions(const RenderContext* c) {
  if (c->key_index.count > 40) std::abort();
  if ((c->OutputKindFlags & 0x11) && c->MaxLineLength > 76) std::abort();
  if (c->TabWidth > 80) std::abort();
  if (std::memchr(c->BasePathname, 0, sizeof c->BasePathname) == nullptr) std::abort();
  if (std::memchr(c->IconFont, 0, sizeof c->IconFont) == nullptr) std::abort();
  if (c->IconPtSize && (c->IconPtSize < 8 || c->IconPtSize > 72)) std::abort();
  for (const auto& font : c->SubstituteFonts)
    if (std::memchr(font, 0, sizeof font) == nullptr) std::abort();
}

void CheckLines(std::string_view text, std::size_t limit) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::size_t n = end - start;
    if (n && text[start + n - 1] == '\r') --n;
    if (n > limit) {
      if (std::getenv("RD_DEBUG")) std::fprintf(stderr, "long line %zu: [%.*s]\n", n, static_cast<int>(n), text.data() + start);
      std::abort();
    }
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  LSXLsiSession& session = Session();
  const bool sink = data[0] & 1;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t line_end = input.find('\n');
  std::string first(input.substr(0, line_end));
  std::string rest(line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1));
  first = first.c_str();  // up to a NUL, as a C string
  RenderContext* c = NewRenderContext(&session);
  if (!c) return 0;
  if (!sink) {
    session.PreprocessXMLProperties(c, 0, data[0] & 2, first.c_str(), rest.c_str(), 0, data[0] & 4, "out.eml");
    CheckOptions(c);
    DeleteRenderContext(&session, c);
    return 0;
  }
  session.PreprocessXMLProperties(c, 0, 0, (data[0] & 2) ? "Plain Text" : "HTML", first.c_str(), 0, 0, nullptr);
  c->session = &session;
  c->MimeMode = 0;  // no part files
  c->caller_file = nullptr;
  NuvexRTChunk chunk(&session);
  chunk.state->act_on_text = reinterpret_cast<void*>(&Collect);
  c->chunk = &chunk;
  c->OptionFlags1 |= kOF1OutputToEvent;
  c->OptionFlags3 |= kOF3OutputAllToEvent;
  std::string buffer(kRenderBufferSize, '\0');
  SetRenderBuffer(c, buffer.data(), kRenderBufferSize);
  g_delivered.clear();
  const std::size_t third = rest.size() / 3 + 1;
  for (int flush = 0; flush < 3; ++flush) {
    const std::size_t at = std::min(rest.size(), flush * third);
    std::string piece(rest.substr(at, std::min(third, rest.size() - at)));
    AppendRenderOutput(c, 3, piece.c_str());
    if (c->output_cursor < c->output_buffer || c->output_cursor >= c->output_buffer + c->buffer_size) std::abort();
    RunOutputSink(c, flush == 2);
  }
  if (g_delivered.find('\0') != std::string::npos && (c->OutputKindFlags & kKindQuotedPrintable)) std::abort();
  if ((c->OutputKindFlags & kKindQuotedPrintable) && !(c->OutputKindFlags & kKindBase64) && c->MaxLineLength &&
      !(c->OptionFlags1 & (kOF1Newlines | kOF1CrlfNewlines)))
    CheckLines(g_delivered, c->MaxLineLength);
  c->chunk = nullptr;
  DeleteRenderContext(&session, c);
  return 0;
}
