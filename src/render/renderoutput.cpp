// The RenderOutput text streams of the render context (the two 4,096-byte scratch streams and the main
// output buffer at the output cursor) and the open and close tag writers. Every write stays inside its
// stream: text that does not fit is cut at its last whole character and the write reports 263.
#include <cstdarg>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/charset/translate.h"
#include "render/rendercontext.h"
#include "session/formattext.h"
#include "session/lsxsessi.h"

namespace {

// A stream's storage and cursor as offsets: [start, start + capacity), text ends at start + cursor.
struct Stream {
  char* start = nullptr;
  std::size_t capacity = 0;  // bytes, terminator included
  std::size_t cursor = 0;
};

bool GetStream(RenderContext* context, std::uint16_t selector, Stream* s) {
  if (!context) return false;
  switch (selector) {
    case 1:
      *s = {context->stream1, kRenderStreamSize, context->stream1_cursor};
      return true;
    case 2:
      *s = {context->stream2, kRenderStreamSize, context->stream2_cursor};
      return true;
    case 3:
      if (!context->output_buffer || context->buffer_size == 0) return false;
      if (!context->output_cursor || context->output_cursor < context->output_buffer ||
          context->output_cursor >= context->output_buffer + context->buffer_size)
        context->output_cursor = context->output_buffer;
      *s = {context->output_buffer, context->buffer_size,
            static_cast<std::size_t>(context->output_cursor - context->output_buffer)};
      return true;
    default:
      return false;
  }
}

void SetCursor(RenderContext* context, std::uint16_t selector, std::size_t cursor) {
  switch (selector) {
    case 1: context->stream1_cursor = static_cast<std::uint16_t>(cursor); break;
    case 2: context->stream2_cursor = static_cast<std::uint16_t>(cursor); break;
    case 3: context->output_cursor = context->output_buffer + cursor; break;
    default: break;
  }
}

// Bytes of the whole characters of `text` that fit in `room` bytes.
std::size_t WholeCharacters(const RenderContext* context, std::string_view text, std::size_t room) {
  if (text.size() <= room) return text.size();
  const plat::charset::TranslationTable* table = nullptr;
  if (context->session && context->session->globals) table = context->session->globals->native_charset;
  if (!table) return room;
  return plat::charset::MeasureTextIn(table, text, room);
}

// Writes `text` at `at` (an offset inside the stream), terminates it; gives the new end offset.
std::size_t Put(const RenderContext* context, const Stream& s, std::size_t at, std::string_view text, bool* cut) {
  if (at >= s.capacity) at = s.capacity - 1;
  std::size_t room = s.capacity - 1 - at;
  std::size_t n = WholeCharacters(context, text, room);
  *cut = n < text.size();
  if (n) std::memmove(s.start + at, text.data(), n);
  s.start[at + n] = '\0';
  return at + n;
}

// Writes at the cursor (after the text there when appending); `move` advances the cursor to the end.
std::uint16_t Write(RenderContext* context, std::uint16_t selector, std::string_view text, bool append,
                    bool move = true, bool terminate = true) {
  Stream s;
  if (!GetStream(context, selector, &s)) return 0;
  std::size_t at = s.cursor;
  if (append) at += ::strnlen(s.start + s.cursor, s.capacity - s.cursor);
  bool cut = false;
  // Overwriting inside the text keeps the byte after the copy; a copy reaching the text's end ends the
  // text itself (what lies past the end is never read, and need not be zero).
  const std::size_t old_end = terminate ? 0 : at + ::strnlen(s.start + at, s.capacity - at);
  const char saved = s.start[std::min(at + text.size(), s.capacity - 1)];
  std::size_t end = Put(context, s, at, text, &cut);
  if (!terminate && end == at + text.size() && end < old_end) s.start[end] = saved;
  if (move) SetCursor(context, selector, end);
  return cut ? kRenderStatusNoRoom : 0;
}

}  // namespace

std::uint16_t ResetRenderOutput(RenderContext* context, std::uint16_t selector, std::uint32_t length) {
  Stream s;
  if (!GetStream(context, selector, &s)) return 0;
  std::size_t limit = selector == 3 ? kRenderBufferSize : kRenderStreamSize;
  if (selector == 3 && s.capacity < limit) limit = s.capacity;
  if (length > 0 && length <= limit) std::memset(s.start, 0, length);
  else s.start[0] = '\0';
  SetCursor(context, selector, 0);
  return 0;
}

std::uint16_t PrintRenderOutput(RenderContext* context, std::uint16_t selector, const char* format, ...) {
  if (!format) return 0;
  va_list args;
  va_start(args, format);
  std::string text = FormatTextV(format, args);
  va_end(args);
  return Write(context, selector, text, false);
}

std::uint16_t PrintRenderOutputAt(RenderContext* context, std::uint16_t selector, const char* format, ...) {
  if (!format) return 0;
  va_list args;
  va_start(args, format);
  std::string text = FormatTextV(format, args);
  va_end(args);
  return Write(context, selector, text, false, false);
}

std::uint16_t AppendRenderOutputAt(RenderContext* context, std::uint16_t selector, const char* text) {
  return text ? Write(context, selector, text, true, false) : 0;
}

std::uint16_t CopyRenderOutputAt(RenderContext* context, std::uint16_t selector, const char* text) {
  return text ? Write(context, selector, text, false, false) : 0;
}

std::uint16_t CopyRenderOutputNAt(RenderContext* context, std::uint16_t selector, const char* text, std::size_t n) {
  return text ? Write(context, selector, std::string_view(text, ::strnlen(text, n)), false, false, false) : 0;
}

std::uint16_t AppendRenderOutput(RenderContext* context, std::uint16_t selector, const char* text) {
  if (!text) return 0;
  // The output buffer with its cursor inside and the text ending the buffer's text, with room for it
  // and its terminator: written in place, as Write would.
  if (selector == 3 && context && context->output_buffer && context->output_cursor >= context->output_buffer &&
      context->output_cursor < context->output_buffer + context->buffer_size && *context->output_cursor == '\0') {
    const std::size_t n = std::strlen(text);
    const std::size_t at = static_cast<std::size_t>(context->output_cursor - context->output_buffer);
    if (n < context->buffer_size - at) {
      std::memmove(context->output_cursor, text, n);
      context->output_cursor += n;
      *context->output_cursor = '\0';
      return 0;
    }
  }
  return Write(context, selector, text, true);
}

std::uint16_t CopyRenderOutput(RenderContext* context, std::uint16_t selector, const char* text) {
  if (!text) return 0;
  return Write(context, selector, text, false);
}

std::uint16_t CopyRenderOutputN(RenderContext* context, std::uint16_t selector, const char* text, std::size_t n) {
  if (!text) return 0;
  return Write(context, selector, std::string_view(text, ::strnlen(text, n)), false);
}

const char* RenderOutputText(const RenderContext* context, std::uint16_t selector) {
  if (!context) return nullptr;
  switch (selector) {
    case 1: return context->stream1;
    case 2: return context->stream2;
    case 3: return context->output_buffer;
    default: return nullptr;
  }
}

std::uint16_t WriteOpenTag(RenderContext* context, const char* tag, const char* attributes, const char* style,
                           int self_close) {
  if (!context || !tag || !*tag) return 0;
  std::string text = "<";
  text += tag;
  if (attributes && *attributes) {
    text += ' ';
    text += attributes;
  }
  if (style && *style) {
    text += " style=\"";
    text += style;
    text += '"';
  }
  if (self_close && context->OutputFormat != 2) text += '/';
  text += '>';
  return Write(context, 3, text, false);
}

std::uint16_t WriteCloseTag(RenderContext* context, const char* tag) {
  if (!context || !tag || !*tag) return 0;
  std::string text = "</";
  text += tag;
  text += '>';
  return Write(context, 3, text, false);
}
