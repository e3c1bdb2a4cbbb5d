// Input sources and decoding (see cleaner_input.h).
#include "htmlimport/cleaner_input.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "htmlimport/cleaner_memory.h"
#include "htmlimport/cleaner_settings.h"
#include "platform/charset/lmbcs.h"
#include "richtext/records/cdrecord.h"

namespace {

// Windows-1252 characters of the codes 0x80-0x9F; 0 for the five codes it leaves unassigned.
constexpr std::uint16_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Mac OS Roman 0x80-0xFF.
constexpr std::uint16_t kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

constexpr std::uint16_t kSigText = 0xFF85;
constexpr std::uint16_t kSigTextAlt = 0xFFE4;
constexpr std::uint16_t kSigFileSegment = 96;
constexpr std::uint16_t kSigParagraph = 129;

cleaner_input_info* NewInput() {
  void* memory = CleanerAlloc(sizeof(cleaner_input_info));
  if (!memory) return nullptr;
  auto* input = new (memory) cleaner_input_info();
  input->encoding = g_CleanerSettings.char_encoding;
  return input;
}

bool Readable(const cdrecord_info* node) {
  if (!node || !node->data) return false;
  if (node->signature == kSigText || node->signature == kSigTextAlt) return node->record_length != 8;
  return node->signature == kSigFileSegment && node->record_length > 18;
}

// The text of the text record being read, as the cleaner is given it: ASCII characters as they stand and
// every other character of the record's LMBCS text as a numeric character reference, so that each one
// arrives whatever input encoding the cleaner reads with (the loader's translated copy spells only
// multi-byte characters so, and single-byte LMBCS characters such as "\x81" for u-umlaut are no
// character of any encoding the cleaner knows). One import at a time: the cleaner's state is
// process-wide.
struct ConvertedRecord {
  const cdrecord_info* node = nullptr;
  std::string text;
};
ConvertedRecord g_converted;

const std::string& ConvertedText(const cdrecord_info* node) {
  if (g_converted.node == node) return g_converted.text;
  g_converted.node = node;
  g_converted.text.clear();
  // The loader's translated copy when it keeps one (its multi-byte characters already references, the
  // rest LMBCS as stored), else the record's own text.
  std::string_view lmbcs(reinterpret_cast<const char*>(node->data) + 8,
                         node->record_length > 8 ? node->record_length - 8 : 0);
  if (const auto* extra = static_cast<const cdtext_extra_info*>(node->extra); extra && extra->text)
    lmbcs = std::string_view(extra->text, extra->length);
  const std::u16string units = plat::charset::LmbcsToUtf16(lmbcs);
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t code = units[i];
    if (code < 0x80) {
      g_converted.text += static_cast<char>(code);
      continue;
    }
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
      code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
    g_converted.text += "&#" + std::to_string(code) + ";";
  }
  return g_converted.text;
}

// The readable bytes of a record: a text record's text as ConvertedText gives it (from the loader's
// translated copy when there is one), a file segment's bytes after its header.
void RecordBytes(const cdrecord_info* node, const std::uint8_t** begin, const std::uint8_t** end) {
  if (node->signature == kSigFileSegment) {
    *begin = node->data + 18;
    *end = node->data + node->record_length;
    return;
  }
  const std::string& text = ConvertedText(node);
  *begin = reinterpret_cast<const std::uint8_t*>(text.data());
  *end = *begin + text.size();
}

// Moves the body's cursor from `node` (included) over unreadable records to a readable record (its first
// byte next) or a paragraph record; false when none is left.
bool SeekReadable(rtbody_info* body, cdrecord_info* node) {
  for (; node; node = node->next) {
    if (node->signature == kSigParagraph || Readable(node)) {
      body->html_read_record = node;
      const std::uint8_t* end = nullptr;
      body->html_read_position = nullptr;
      if (Readable(node)) RecordBytes(node, &body->html_read_position, &end);
      return true;
    }
  }
  body->html_read_record = nullptr;
  body->html_read_position = nullptr;
  return false;
}

int RawByte(cleaner_input_info* in) {
  if (in->file) {
    const int c = std::fgetc(in->file);
    return c == EOF ? kCleanerEndOfInput : c;
  }
  if (in->text) return in->position < in->length ? in->text[in->position++] : kCleanerEndOfInput;
  rtbody_info* body = in->body;
  if (!body) return kCleanerEndOfInput;
  for (;;) {
    cdrecord_info* node = body->html_read_record;
    if (!node) return kCleanerEndOfInput;
    if (Readable(node)) {
      const std::uint8_t* begin = nullptr;
      const std::uint8_t* end = nullptr;
      RecordBytes(node, &begin, &end);
      if (body->html_read_position && body->html_read_position >= begin && body->html_read_position < end)
        return *body->html_read_position++;
    }
    // Past the current record: on to the next; a paragraph record reads as one blank and stays current.
    cdrecord_info* next = node->next;
    if (!next) {
      body->html_read_record = nullptr;
      body->html_read_position = nullptr;
      return kCleanerEndOfInput;
    }
    if (next->signature == kSigParagraph) {
      body->html_read_record = next;
      body->html_read_position = nullptr;
      return ' ';
    }
    if (!SeekReadable(body, next)) return kCleanerEndOfInput;
    if (body->html_read_record->signature == kSigParagraph) {
      body->html_read_position = nullptr;
      return ' ';
    }
  }
}

bool IsContinuation(int b) { return b >= 0 && (b & 0xC0) == 0x80; }

}  // namespace

cleaner_input_info* OpenFileInput(std::FILE* file) {
  if (!file) return nullptr;
  cleaner_input_info* input = NewInput();
  if (input) input->file = file;
  return input;
}

cleaner_input_info* OpenStringInput(const char* text, std::uint32_t length) {
  if (!text) return nullptr;
  cleaner_input_info* input = NewInput();
  if (!input) return nullptr;
  input->text = reinterpret_cast<const std::uint8_t*>(text);
  input->length = length ? length : static_cast<std::uint32_t>(std::strlen(text));
  return input;
}

cleaner_input_info* OpenRichTextInput(rtbody_info* body, int) {
  if (!body) return nullptr;
  cleaner_input_info* input = NewInput();
  if (!input) return nullptr;
  input->body = body;
  g_converted = ConvertedRecord{};
  cdrecord_info* first = body->first_record;
  body->html_read_record = first;
  body->html_read_position = nullptr;
  if (first && first->signature != kSigParagraph) SeekReadable(body, first);
  return input;
}

int ReadCleanerByte(cleaner_input_info* in) {
  int c = RawByte(in);
  if (c == kCleanerEndOfInput) return c;
  if (in->encoding == kCleanerIso2022) {
    if (c == 27) {
      in->iso_state = 1;
      return c;
    }
    switch (in->iso_state) {
      case 1: in->iso_state = c == '$' ? 2 : c == '(' ? 4 : 0; break;
      case 2: in->iso_state = c == '(' ? 3 : 5; break;
      case 3: in->iso_state = 5; break;
      case 4: in->iso_state = 0; break;
      case 5: c |= 128; break;
      default: break;
    }
    return c;
  }
  in->hard_space = 0;
  if (c == 0xFF && !in->file &&
      (in->encoding == kCleanerRaw || in->encoding == kCleanerAscii || in->encoding == kCleanerLatin1 ||
       in->encoding == kCleanerMac)) {
    in->hard_space = 1;
    return ' ';
  }
  if (in->encoding != kCleanerUtf8) return c;
  // UTF-8: a lead byte and its continuation bytes. A sequence whose further bytes are not continuation
  // bytes, that is longer than needed, or that gives a surrogate or a value above U+10FFFF is not
  // decoded: the lead byte comes through as its own value and reading resumes right after it.
  int count = 0;
  std::uint32_t value = 0;
  if ((c & 0xE0) == 0xC0) count = 1, value = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) count = 2, value = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) count = 3, value = c & 0x07;
  else return c;
  // Look ahead without consuming: text sources can peek; the others read and give bytes back through a
  // small look-ahead only when the form is right, so peek by saving the cursor.
  int bytes[3] = {};
  const std::uint32_t saved_position = in->position;
  const cdrecord_info* saved_record = in->body ? in->body->html_read_record : nullptr;
  const std::uint8_t* saved_read = in->body ? in->body->html_read_position : nullptr;
  long saved_offset = in->file ? std::ftell(in->file) : 0;
  for (int i = 0; i < count; ++i) {
    bytes[i] = RawByte(in);
    if (bytes[i] == kCleanerEndOfInput) return kCleanerEndOfInput;  // truncated at the end
    if (!IsContinuation(bytes[i])) {
      count = -1;
      break;
    }
    value = (value << 6) | (bytes[i] & 0x3F);
  }
  static constexpr std::uint32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
  if (count < 0 || value < kMinimum[count] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
    // Give back what was read after the lead byte.
    if (in->text) in->position = saved_position;
    if (in->body) {
      in->body->html_read_record = const_cast<cdrecord_info*>(saved_record);
      in->body->html_read_position = saved_read;
    }
    if (in->file) std::fseek(in->file, saved_offset, SEEK_SET);
    return c;
  }
  return static_cast<int>(value);
}

int ReadCleanerChar(cleaner_input_info* in) {
  if (in->pushed) {
    in->pushed = 0;
    const int c = static_cast<int>(in->pushed_char);
    if (c == '\n') {
      in->column = 1;
      ++in->line;
    } else {
      ++in->column;
    }
    return c;
  }
  in->last_column = in->column;
  if (in->tab_pending) {
    --in->tab_pending;
    ++in->column;
    return ' ';
  }
  for (;;) {
    int c = ReadCleanerByte(in);
    if (c == kCleanerEndOfInput) return c;
    if (c == 0) continue;
    if (c == '\n') {
      in->column = 1;
      ++in->line;
      return c;
    }
    if (c == '\t') {
      const std::uint32_t size = g_CleanerSettings.tab_size ? g_CleanerSettings.tab_size : 1;
      in->tab_pending = size - ((in->column - 1) % size) - 1;
      ++in->column;
      return ' ';
    }
    if (c == 27) return c;
    if (in->encoding != kCleanerRaw && c < 32) continue;
    if (in->encoding == kCleanerRaw || in->encoding == kCleanerIso2022) {
      ++in->column;
      return c;
    }
    if (in->encoding == kCleanerMac && c >= 128 && c < 256) c = kMacRoman[c - 128];
    if (c >= 128 && c <= 159) {
      c = kWindows1252[c - 128];
      if (c == 0) continue;
    }
    ++in->column;
    return c;
  }
}

std::string_view TakePlainCleanerRun(cleaner_input_info* in) {
  if (!in->text || in->file || in->body || in->pushed || in->tab_pending || in->encoding == kCleanerIso2022) return {};
  const std::uint32_t begin = in->position;
  std::uint32_t at = begin;
  std::uint32_t column = in->column;
  std::uint32_t last_column = in->last_column;
  std::uint32_t line = in->line;
  for (; at < in->length; ++at) {
    // Eight printable ASCII bytes (0x20 to 0x7E) at a time: with no byte's top bit set, adding 0x60 sets
    // it exactly in the bytes from 0x20 on and adding 0x01 exactly in 0x7F, and no sum carries into the
    // next byte.
    while (in->length - at >= 8) {
      std::uint64_t word;
      std::memcpy(&word, in->text + at, sizeof word);
      constexpr std::uint64_t kHigh = 0x8080808080808080ull;
      if ((word & kHigh) != 0 || ((word + 0x6060606060606060ull) & kHigh) != kHigh ||
          ((word + 0x0101010101010101ull) & kHigh) != 0)
        break;
      column += 8;
      last_column = column - 1;
      at += 8;
    }
    if (at == in->length) break;
    const std::uint8_t c = in->text[at];
    if (c == '\n') {
      last_column = column;
      column = 1;
      ++line;
    } else if (c >= 0x20 && c < 0x7F) {
      last_column = column++;
    } else if (c >= 0xC2 && in->encoding == kCleanerUtf8) {
      // A well-formed sequence of a character from U+00A0 on: decoded and written back as UTF-8 it
      // gives the same bytes. Any other sequence goes through the decoder.
      const std::uint32_t size = c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 0;
      if (size == 0 || size > in->length - at) break;
      static constexpr std::uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
      std::uint32_t value = c & (size == 2 ? 0x1F : size == 3 ? 0x0F : 0x07);
      bool formed = true;
      for (std::uint32_t k = 1; k < size && formed; ++k) {
        const std::uint8_t b = in->text[at + k];
        formed = (b & 0xC0) == 0x80;
        value = (value << 6) | (b & 0x3F);
      }
      if (!formed || value < kMinimum[size] || value < 0xA0 || (value >= 0xD800 && value <= 0xDFFF) ||
          value > 0x10FFFF)
        break;
      last_column = column++;
      at += size - 1;
    } else {
      break;
    }
  }
  if (at == begin) return {};
  in->position = at;
  in->column = column;
  in->last_column = last_column;
  in->line = line;
  in->hard_space = 0;
  return {reinterpret_cast<const char*>(in->text + begin), at - begin};
}

void UngetCleanerChar(int c, cleaner_input_info* in) {
  if (c == kCleanerEndOfInput) return;
  in->pushed = 1;
  in->pushed_char = static_cast<std::uint32_t>(c);
  if (c == '\n' && in->line > 1) --in->line;
  in->column = in->last_column;
}
