// Base64: pair table, lengths, image readers, the image and buffer writers, wrapping and the decoder.
#include "session/base64.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/core/bytes.h"
#include "render/outputsink.h"
#include "render/rendercontext.h"
#include "richtext/records/cdrecord.h"
#include "session/base64_lines.h"
#include "session/cachedstuff.h"
#include "session/escape.h"
#include "session/lsxsessi.h"

// Turns bytes into base64 text and back. The encoders for images, buffers and attachments share
// one path: a line form gives width and breaks, a Base64LineWriter builds the lines, and a
// Base64Sink places them in a stream, a caller's area or a named buffer. Whole lines go through
// Lines and the remainder goes last through Tail, which may pad. Writing in place takes a
// reservation from the sink, then the characters, then Commit with their number. Overflow of an
// area is sticky and empties it, so callers check it after the last write.
char Base64PairTable[4096][2];

namespace {

// Set once the table is filled; Base64PairTableReady builds the table on the first request.
bool g_pair_table_ready = false;

// Image bytes start at this offset in a segment record. The readers also take a passed offset of 0
// to mean this position.
constexpr std::uint32_t kImageSegmentDataOffset = 10;
// Upper limit of one run that ReadImageBytes returns without copying. With 57-byte lines that is
// 1,129 lines, or 64,353 bytes.
constexpr std::uint32_t kMaxDirectImageRun = 64382;

// ---- image record chain ----

std::uint32_t SegmentEnd(const cdrecord_info* segment) {
  // Returns the offset just past the segment's image bytes, cut to the record's length so that a
  // too large size field can't lead reads past the record. A size of 5,000 in a record of 2,010
  // bytes gives 2,010. A missing or short record gives 10, which the readers treat as an empty
  // segment.
  if (!segment || !segment->data || segment->record_length < kImageSegmentDataOffset) return kImageSegmentDataOffset;
  const std::uint32_t size = plat::LoadU16(segment->data + 6);
  return kImageSegmentDataOffset + std::min(size, segment->record_length - kImageSegmentDataOffset);
}

bool IsSegment(const cdrecord_info* node) { return node && node->signature == SIG_CD_IMAGESEGMENT && node->data; }

// The first segment record of an image header's chain, or null when the chain is not an image.
const cdrecord_info* FirstSegment(const cdrecord_info* header) {
  if (!header || header->signature != SIG_CD_IMAGEHEADER || !header->next) return nullptr;
  const cdrecord_info* node = header->next;
  // One byte-form record may stand between the header and the segments. It may also be the last
  // node, and IsSegment accepts the null that follows.
  if (node->signature == SIG_CD_IMAGEBYTEFORM) node = node->next;
  return IsSegment(node) ? node : nullptr;
}

std::uint64_t ChainBytes(const cdrecord_info* segment) {
  std::uint64_t total = 0;
  // Counts with the same SegmentEnd as the readers, so the total equals the number of bytes they
  // deliver. EncodeImageChain relies on this to recognise the last run.
  for (; IsSegment(segment); segment = segment->next) total += SegmentEnd(segment) - kImageSegmentDataOffset;
  return total;
}

// ---- decoder table ----

constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
  // Both marks are negative, so DecodeBase64 skips '=' like a foreign character; only a caller of
  // Base64CharValue sees the difference.
  t['='] = -2;
  return t;
}
constexpr std::array<std::int8_t, 256> kDecode = MakeDecodeTable();


// The alphabet values shifted into place for four characters at once; anything else sets the top byte.
constexpr std::array<std::uint32_t, 256> MakeShiftedTable(int shift) {
  std::array<std::uint32_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const int v = kDecode[static_cast<std::size_t>(c)];
    // Four valid values fill at most the low 24 bits, so after OR-ing the four lookups a non-zero
    // top byte means that at least one character was not in the alphabet.
    t[static_cast<std::size_t>(c)] = v >= 0 ? static_cast<std::uint32_t>(v) << shift : 0xFF000000u;
  }
  return t;
}
constexpr std::array<std::uint32_t, 256> kDecode0 = MakeShiftedTable(18);
constexpr std::array<std::uint32_t, 256> kDecode1 = MakeShiftedTable(12);
constexpr std::array<std::uint32_t, 256> kDecode2 = MakeShiftedTable(6);
constexpr std::array<std::uint32_t, 256> kDecode3 = MakeShiftedTable(0);
}  // namespace

// ---- pair table and the core encoders ----

void BuildBase64PairTable() {
  // Each 12-bit value maps to two characters, so three bytes need two lookups instead of four.
  // Value 1,238 (0x4D6) splits into 19 and 22, which gives "TW".
  for (int v = 0; v < 4096; ++v) {
    Base64PairTable[v][0] = kBase64Alphabet[v >> 6];
    Base64PairTable[v][1] = kBase64Alphabet[v & 63];
  }
  g_pair_table_ready = true;
}

const char (&Base64PairTableReady())[4096][2] {
  if (!g_pair_table_ready) BuildBase64PairTable();
  return Base64PairTable;
}

namespace {

// The four characters of three bytes as one 32-bit store.
inline void EncodeGroup(const char (&table)[4096][2], const std::uint8_t* in, char* out) {
  // "Man" is 0x4D616E: the upper 12 bits, 0x4D6, give "TW" and the lower 12, 0x16E, give "Fu".
  const std::uint32_t v = (static_cast<std::uint32_t>(in[0]) << 16) | (static_cast<std::uint32_t>(in[1]) << 8) | in[2];
  char quad[4];
  std::memcpy(quad, table[v >> 12], 2);
  std::memcpy(quad + 2, table[v & 4095], 2);
  std::memcpy(out, quad, 4);
}

}  // namespace

std::size_t Base64EncodeGroups(const std::uint8_t* in, std::size_t n, char* out) {
  const auto& table = Base64PairTableReady();
  // One or two bytes beyond the last full group are left out; the caller hands them to
  // Base64EncodeLast. The result is the number of characters written, 76 for 57 bytes, and no NUL
  // is added.
  const std::size_t groups = n / 3;
  std::size_t g = 0;
  for (; g + 2 <= groups; g += 2, in += 6, out += 8) {
    EncodeGroup(table, in, out);
    EncodeGroup(table, in + 3, out + 4);
  }
  if (g < groups) EncodeGroup(table, in, out);
  return groups * 4;
}

// Takes one or two bytes and writes four characters. "M" becomes "TQ==" and "Ma" becomes "TWE=".
void Base64EncodeLast(const std::uint8_t* in, std::size_t n, char* out) {
  const std::uint8_t b0 = in[0];
  const std::uint8_t b1 = n > 1 ? in[1] : 0;
  out[0] = kBase64Alphabet[b0 >> 2];
  out[1] = kBase64Alphabet[((b0 & 3) << 4) | (b1 >> 4)];
  out[2] = n > 1 ? kBase64Alphabet[(b1 & 15) << 2] : '=';
  out[3] = '=';
}

// ---- line forms, sinks and the line writer ----

namespace {

// Copies a short text (possibly empty, with no data pointer) to `at`.
void CopyText(char* at, std::string_view text) {
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
}

}  // namespace

Base64LineForm ImageLineForm(std::uint16_t mode, std::uint32_t breaks) {
  Base64LineForm form;
  // Without breaks the mode is not looked at, so mode 3 text is not escaped either.
  if (!breaks) {
    form.broken = false;
    return form;
  }
  switch (mode) {
    case 0: form.end = form.fold = "\r\n"; break;
    case 2:
      form.chars = 72;
      form.end = "\n";
      // The blank belongs to the break between lines and starts the next line; the last line ends
      // in a plain LF.
      form.fold = "\n ";
      break;
    case 3:
      form.end = form.fold = "\r\n";
      form.escape = true;
      break;
    default: form.end = form.fold = "\n"; break;
  }
  return form;
}

// The members tell the kinds of sink apart: a file comes first, then a non-empty area, and
// otherwise the text goes to the named buffer.
Base64Sink Base64Sink::ToStream(std::FILE* file) {
  Base64Sink sink;
  sink.file_ = file;
  return sink;
}

Base64Sink Base64Sink::ToArea(std::span<char> area, RenderContext* context) {
  Base64Sink sink;
  sink.area_ = area;
  sink.context_ = context;
  if (!area.empty()) area[0] = '\0';
  return sink;
}

Base64Sink Base64Sink::ToCache(LSXLsiSession* session, const char* name) {
  Base64Sink sink;
  sink.session_ = session;
  sink.name_ = name;
  if (session) std::memset(session->scratch, 0, sizeof session->scratch);
  return sink;
}

// The text so far is dropped with the overflow, so the caller finds an empty string and not a cut
// one.
void Base64Sink::Overflow() {
  overflow_ = true;
  used_ = 0;
  if (!area_.empty()) area_[0] = '\0';
}

char* Base64Sink::CacheRoom(std::size_t* room) {
  *room = 0;
  if (!is_cache()) return nullptr;
  // The segment is remembered because Commit adds to it. The characters must be written and
  // committed before another call picks a segment again.
  segment_ = AppendSegmentOfCachedStuff(session_, name_);
  if (!segment_ || !segment_->data || segment_->used >= segment_->capacity) return nullptr;
  *room = segment_->capacity - segment_->used;
  return segment_->data + segment_->used;
}

// Null has three meanings: a stream has no memory to write into, an area has overflowed, or the
// buffer's segment is too short. The last is no error, and the line can still go through Put.
char* Base64Sink::Reserve(std::size_t n) {
  if (file_ || overflow_) return nullptr;
  if (area_.empty()) {
    std::size_t room = 0;
    char* at = CacheRoom(&room);
    return room >= n ? at : nullptr;
  }
  // One more character is kept for the NUL: a line of 76 characters and CR LF needs an area of 79.
  if (used_ + n + 1 > area_.size()) {
    Overflow();
    return nullptr;
  }
  return area_.data() + used_;
}

// Must follow a successful Reserve or CacheRoom, with no more characters than were granted;
// nothing is checked again here.
void Base64Sink::Commit(std::size_t n) {
  if (area_.empty()) {
    segment_->used += static_cast<std::uint32_t>(n);
    appended_ += static_cast<std::uint32_t>(n);
    return;
  }
  used_ += static_cast<std::uint32_t>(n);
  area_[used_] = '\0';
  AfterLine();
}

void Base64Sink::Put(std::string_view line) {
  if (overflow_) return;
  if (file_) {
    std::fwrite(line.data(), 1, line.size(), file_);
    return;
  }
  if (!area_.empty()) {
    if (char* at = Reserve(line.size())) {
      std::memcpy(at, line.data(), line.size());
      Commit(line.size());
    }
    return;
  }
  if (!session_ || !name_ || line.empty()) return;
  // Adds the number CopyToCachedStuff returns and not the length passed in.
  appended_ += session_->CopyToCachedStuff(static_cast<std::uint32_t>(line.size()), name_, line.data(), 0);
}

void Base64Sink::AfterLine() {
  // With a render context that hands its buffer over in pieces: once the area holds more than half the
  // render buffer's capacity, its text goes to the render output and through the flush steps, which
  // leave the render buffer empty again; the area starts over.
  RenderContext* c = context_;
  // With a render buffer of 10,000 characters the area is handed over once it holds more than
  // 5,000.
  if (!c || !c->output_buffer || c->buffer_size == 0 || used_ <= c->buffer_size / 2) return;
  const std::size_t fill = ::strnlen(c->output_buffer, c->buffer_size);
  // Text already in the render buffer, the area's text and the NUL have to fit together, or the
  // whole output counts as overflowed.
  if (fill + used_ + 1 > c->buffer_size) {
    Overflow();
    return;
  }
  std::memcpy(c->output_buffer + fill, area_.data(), used_);
  c->output_buffer[fill + used_] = '\0';
  c->output_cursor = c->output_buffer + fill + used_;
  c->fill = 0;  // measured again by the sink
  if (c->OptionFlags1 & kOF1Translation) (void)TranslateOutputBuffer(c, 0);
  if (c->OutputKindFlags & kKindEncodings) (void)EncodeOutputBuffer(c, 0);
  if (FlushOutputBuffer(c, 0) != 0) {
    Overflow();
    return;
  }
  // From here used() counts only text written after this hand-over, and so does a count taken from
  // it.
  used_ = 0;
  area_[0] = '\0';
}

void Base64Sink::Finish() {
  if (file_) std::fflush(file_);
}

Base64LineWriter::Base64LineWriter(const Base64LineForm& form, Base64Sink& sink) : form_(form), sink_(sink) {}

void Base64LineWriter::Emit(const std::uint8_t* bytes, std::size_t n, std::string_view end) {
  const std::size_t full = n / 3 * 3;
  // For 26 bytes, 24 are full groups with 32 characters, and the last two bytes add a padded
  // group, 36 in all.
  const std::size_t chars = full / 3 * 4 + (n > full ? 4 : 0);
  if (!form_.escape) {
    const std::size_t total = form_.lead.size() + chars + end.size();
    if (char* at = sink_.Reserve(total)) {
      CopyText(at, form_.lead);
      char* p = at + form_.lead.size();
      p += Base64EncodeGroups(bytes, full, p);
      if (n > full) {
        Base64EncodeLast(bytes + full, n - full, p);
        p += 4;
      }
      CopyText(p, end);
      sink_.Commit(total);
      return;
    }
    // Only an area ends here. A stream, or a named buffer whose segment is too short for the line,
    // goes on to the local line and Put.
    if (sink_.is_area()) return;  // overflowed
  }
  // The longest line of the forms set up here takes 79 characters with CR LF and NUL; the rest is
  // room for what escaping in place adds.
  char line[160];
  std::size_t len = 0;
  CopyText(line, form_.lead);
  len += form_.lead.size();
  len += Base64EncodeGroups(bytes, full, line + len);
  if (n > full) {
    Base64EncodeLast(bytes + full, n - full, line + len);
    len += 4;
  }
  CopyText(line + len, end);
  len += end.size();
  line[len] = '\0';
  if (form_.escape) {
    EscapeJSONInPlace(std::span<char>(line));
    // Escaping can change the length, so it is measured again up to the NUL set above.
    len = std::strlen(line);
  }
  sink_.Put(std::string_view(line, len));
}

char* Base64LineWriter::PutLines(char* p, std::span<const std::uint8_t> bytes, std::size_t first, std::size_t stop,
                                 bool ends_data) const {
  // `first` and `stop` are line numbers within all of `bytes`, so the last line is recognised even
  // when the caller works in blocks. The room must have been reserved before; the result points
  // just past the last character.
  const std::size_t per_line = form_.Bytes();
  const std::size_t lines = bytes.size() / per_line;
  for (std::size_t line = first; line < stop; ++line) {
    CopyText(p, form_.lead);
    p += form_.lead.size();
    p += Base64EncodeGroups(bytes.data() + line * per_line, per_line, p);
    const std::string_view end = ends_data && line + 1 == lines ? form_.end : form_.fold;
    CopyText(p, end);
    p += end.size();
  }
  return p;
}

// `bytes` must be a whole number of lines, since the paths below step and read by full lines.
// ends_data says that no data follows, so the last line gets `end` in place of `fold`.
void Base64LineWriter::Lines(std::span<const std::uint8_t> bytes, bool ends_data) {
  const std::size_t per_line = form_.Bytes();
  if (!form_.broken) {
    // One unbroken text: encode the whole run at once where the destination allows it.
    if (char* at = sink_.takes_runs() ? sink_.Reserve(bytes.size() / 3 * 4) : nullptr) {
      sink_.Commit(Base64EncodeGroups(bytes.data(), bytes.size(), at));
      return;
    }
    // The steps are whole lines and so whole groups of three bytes, which keeps '=' out of the
    // middle of the text.
    for (std::size_t at = 0; at < bytes.size() && !sink_.overflowed(); at += per_line) {
      Emit(bytes.data() + at, per_line, {});
    }
    return;
  }
  if (!form_.escape && sink_.takes_runs() && !bytes.empty()) {
    // Every line straight into the destination's area in one reservation.
    const std::size_t lines = bytes.size() / per_line;
    const std::size_t line_out = form_.lead.size() + form_.chars + form_.fold.size();
    // The last line may have a shorter break than the others. Three lines of 72 characters with
    // the two-character fold take 222, or 221 when the last ends in LF alone.
    const std::size_t total = lines * line_out - (ends_data ? form_.fold.size() - form_.end.size() : 0);
    if (char* at = sink_.Reserve(total)) {
      sink_.Commit(static_cast<std::size_t>(PutLines(at, bytes, 0, lines, ends_data) - at));
      return;
    }
    if (sink_.is_area()) return;  // overflowed
  }
  if (!form_.escape && sink_.is_cache() && !bytes.empty()) {
    // A named buffer: as many whole lines as the segment's room takes, encoded in place; a line that
    // runs over the segment's end goes through the line path, which carries it on into the next.
    const std::size_t lines = bytes.size() / per_line;
    const std::size_t line_out = form_.lead.size() + form_.chars + form_.fold.size();
    std::size_t line = 0;
    while (line < lines) {
      std::size_t room = 0;
      char* at = sink_.CacheRoom(&room);
      // No segment or no room left: the remaining lines take the line path at the end of this
      // method.
      if (!at) break;
      // With 77 characters a line and room for 800, ten lines go in place and 30 characters stay
      // free for the start of the next line.
      std::size_t stop = std::min(lines, line + room / line_out);
      // The last line of the data ends with `end` in place of `fold`.
      if (stop == lines && ends_data && stop > line &&
          (stop - line) * line_out + form_.end.size() - form_.fold.size() > room)
        --stop;
      // `stop` equals `line` when not even one line fits; Emit then writes that single line so
      // that the loop moves on.
      if (stop > line) {
        sink_.Commit(static_cast<std::size_t>(PutLines(at, bytes, line, stop, ends_data) - at));
        line = stop;
        continue;
      }
      Emit(bytes.data() + line * per_line, per_line, ends_data && line + 1 == lines ? form_.end : form_.fold);
      ++line;
    }
    if (line == lines) return;
    bytes = bytes.subspan(line * per_line);
  }
  if (!form_.escape && sink_.is_stream()) {
    // Lines gathered in blocks, each handed to the stream in one write (a write per line costs more
    // than encoding the line).
    std::array<char, 32768> block;
    // Sized for the longer of the two breaks, so a block can't run over whichever one its last
    // line gets. With 76 characters and CR LF that is 420 lines a block.
    const std::size_t line_out = form_.lead.size() + form_.chars + std::max(form_.fold.size(), form_.end.size());
    const std::size_t block_lines = block.size() / line_out;
    const std::size_t lines = bytes.size() / per_line;
    for (std::size_t line = 0; line < lines; line += block_lines) {
      const char* p = PutLines(block.data(), bytes, line, std::min(lines, line + block_lines), ends_data);
      sink_.Put(std::string_view(block.data(), static_cast<std::size_t>(p - block.data())));
    }
    return;
  }
  // Reached by escaped lines and by what the named-buffer path left over.
  for (std::size_t at = 0; at < bytes.size() && !sink_.overflowed(); at += per_line) {
    const bool last = ends_data && at + per_line >= bytes.size();
    Emit(bytes.data() + at, per_line, last ? form_.end : form_.fold);
  }
}

// Holds the data's last, shorter line. It comes after all calls of Lines, because padding may end
// the text. If the data ended on a full line, this writes nothing and that line's break came from
// Lines.
void Base64LineWriter::Tail(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || sink_.overflowed()) return;
  Emit(bytes.data(), bytes.size(), form_.broken ? form_.end : std::string_view());
}

// ---- lengths ----

std::uint32_t Base64EncodedLength(std::uint32_t n, std::uint16_t one_byte_breaks, std::uint32_t breaks) {
  std::uint32_t chars = 4 * (n / 3) + (n % 3 ? 4 : 0);
  // The last line counts with a break too. 100 bytes give 136 characters on two lines: 140 with
  // two-character breaks, 138 with one-character breaks.
  if (breaks) chars += (chars + 75) / 76 * (one_byte_breaks ? 1 : 2);
  return chars;
}

const cdrecord_info* FirstImageSegment(const cdrecord_info* header) { return FirstSegment(header); }

std::uint32_t ImageDataSize(const cdrecord_info* header) {
  if (!header || header->signature != SIG_CD_IMAGEHEADER || !header->next || !header->data) return 0;
  const cdrecord_info* after = header->next;
  if (after->signature == SIG_CD_IMAGEBYTEFORM) {
    // A byte-form record, when present, gives the size in place of the header. This is the
    // declared size; the writers go by the bytes the segments hold.
    return after->data && after->record_length >= 8 ? plat::LoadU32(after->data + 4) : 0;
  }
  return header->record_length >= 16 ? plat::LoadU32(header->data + 12) : 0;
}

std::uint32_t Base64LengthOfImage(const cdrecord_info* header, std::uint16_t one_byte_breaks, std::uint32_t breaks) {
  if (!header || header->signature != SIG_CD_IMAGEHEADER || !header->next || !header->data) return 0;
  return Base64EncodedLength(ImageDataSize(header), one_byte_breaks, breaks);
}

std::uint32_t Base64BufferEncodedLength(const void* data, std::uint32_t n, std::uint16_t mode, std::uint32_t breaks) {
  if (!data || n == 0) return 0;
  std::uint32_t chars = 4 * (n / 3) + (n % 3 ? 4 : 0);
  if (breaks) {
    const std::uint32_t width = mode == 2 ? 72 : 76;
    // Rounds up to whole lines. 60 bytes in mode 0 give 80 characters on two lines, so four break
    // characters are added and the result is 84.
    chars += (chars + width - 1) / width * (mode == 0 ? 2 : 1);
  }
  return chars;
}

// ---- image readers ----

std::uint8_t NextImageByte(const cdrecord_info** record, std::uint32_t* offset) {
  if (!record || !offset) return 0;
  const cdrecord_info* seg = *record;
  std::uint32_t off = *offset ? *offset : kImageSegmentDataOffset;
  // A loop and not a single step, because segments without image bytes may follow each other.
  while (IsSegment(seg) && off >= SegmentEnd(seg)) {
    seg = seg->next;
    off = kImageSegmentDataOffset;
  }
  *record = seg;
  *offset = off;
  // The offset stays on the returned byte, so the caller has to add one before the next call. At
  // the end the result is 0 like a real zero byte; *record no longer pointing to a segment tells
  // the two apart.
  return IsSegment(seg) ? seg->data[off] : 0;
}

std::uint16_t ReadImageBytes64(const cdrecord_info** record, std::uint32_t* offset, std::span<std::uint8_t, 64> area) {
  std::fill(area.begin(), area.end(), 0);
  if (!record || !offset) return 0;
  const cdrecord_info* seg = *record;
  std::uint32_t off = *offset ? *offset : kImageSegmentDataOffset;
  std::uint16_t count = 0;
  // Goes on across segment ends, so a count below 64 means the chain is finished; the rest of the
  // area is zero.
  while (count < 64 && IsSegment(seg)) {
    if (off >= SegmentEnd(seg)) {
      seg = seg->next;
      off = kImageSegmentDataOffset;
      continue;
    }
    const std::uint32_t take = std::min<std::uint32_t>(64 - count, SegmentEnd(seg) - off);
    std::memcpy(area.data() + count, seg->data + off, take);
    count = static_cast<std::uint16_t>(count + take);
    off += take;
  }
  *record = seg;
  *offset = off;
  return count;
}

std::uint32_t ReadImageBytes(std::uint16_t n, const cdrecord_info** record, std::uint32_t* offset,
                             const std::uint8_t** pointer, std::span<std::uint8_t> area) {
  // `area` must hold at least n bytes. On this return the position and *pointer are left as they
  // were.
  if (!record || !offset || !pointer || n == 0 || area.size() < n) return 0;
  const cdrecord_info* seg = *record;
  std::uint32_t off = *offset ? *offset : kImageSegmentDataOffset;
  // With more than n bytes left in the segment, the result points into the record itself and
  // covers as many whole units of n as fit. For n = 57 and 5,000 bytes left that is 4,959; the
  // next call joins the last 41 with 16 bytes of the following segment in `area`.
  if (IsSegment(seg) && off < SegmentEnd(seg) && SegmentEnd(seg) - off > n) {
    const std::uint32_t rest = std::min(SegmentEnd(seg) - off, kMaxDirectImageRun);
    const std::uint32_t run = rest / n * n;
    *pointer = seg->data + off;
    *offset = off + run;
    return run;
  }
  std::uint32_t count = 0;
  while (count < n && IsSegment(seg)) {
    if (off >= SegmentEnd(seg)) {
      seg = seg->next;
      off = kImageSegmentDataOffset;
      continue;
    }
    const std::uint32_t take = std::min<std::uint32_t>(n - count, SegmentEnd(seg) - off);
    std::memcpy(area.data() + count, seg->data + off, take);
    count += take;
    off += take;
  }
  // Only a chain that ended early leaves something to fill with zeros. The returned count leaves
  // these zeros out, so they don't get encoded as data.
  std::fill(area.begin() + count, area.begin() + n, 0);
  *record = seg;
  *offset = off;
  *pointer = area.data();
  return count;
}

// ---- writers ----

namespace {

void EncodeImageChain(const cdrecord_info* first, const Base64LineForm& form, Base64Sink& sink) {
  Base64LineWriter writer(form, sink);
  // The total is needed beforehand: a run can't tell by itself whether another follows, and the
  // last full line needs `end` and not `fold`.
  const std::uint64_t total = ChainBytes(first);
  const std::uint16_t per_line = static_cast<std::uint16_t>(form.Bytes());
  const cdrecord_info* seg = first;
  std::uint32_t offset = 0;
  std::uint64_t done = 0;
  std::array<std::uint8_t, 64> area{};
  while (!sink.overflowed()) {
    const std::uint8_t* p = nullptr;
    const std::uint32_t got = ReadImageBytes(per_line, &seg, &offset, &p, area);
    // Fewer bytes than a line means the chain has ended. For 120 bytes in 57-byte lines, 114 go
    // through Lines and 6 come here; for 114 bytes, 0 come here and Tail writes nothing.
    if (got < per_line) {
      writer.Tail(std::span<const std::uint8_t>(p ? p : area.data(), got));
      break;
    }
    done += got;
    writer.Lines(std::span<const std::uint8_t>(p, got), done == total);
  }
  sink.Finish();
}

void EncodeBuffer(std::span<const std::uint8_t> data, const Base64LineForm& form, Base64Sink& sink) {
  Base64LineWriter writer(form, sink);
  const std::size_t per_line = form.Bytes();
  const std::size_t whole = data.size() / per_line * per_line;
  // Lines learns that the data ends here only if no partial line remains; otherwise Tail writes
  // the final break. 130 bytes in 57-byte lines split into 114 and 16.
  writer.Lines(data.first(whole), whole == data.size());
  writer.Tail(data.subspan(whole));
  sink.Finish();
}

}  // namespace

plat::STATUS EncodeImageBase64(LSXLsiSession*, std::span<char> out, const cdrecord_info* header, std::FILE* file,
                               std::uint16_t mode, std::uint32_t breaks, RenderContext* context,
                               std::uint32_t* count) {
  if (count) *count = 0;
  const cdrecord_info* first = FirstSegment(header);
  // A chain that is no image gives success with count 0, even without a destination, as this test
  // comes before the one for the area.
  if (!first) return plat::NOERROR;
  if (!file && out.empty()) return plat::ERR_BAD_ARGUMENT_SYS;
  Base64Sink sink = file ? Base64Sink::ToStream(file) : Base64Sink::ToArea(out, context);
  EncodeImageChain(first, ImageLineForm(mode, breaks), sink);
  if (sink.overflowed()) return plat::PC_OUTPUT_LIMIT;
  // Set for an area only; with a stream or after an overflow the count stays 0.
  if (count && !file) *count = sink.used();
  return plat::NOERROR;
}

std::uint32_t EncodeImageBase64ToCache(LSXLsiSession* session, const char* name, const cdrecord_info* header,
                                       std::uint16_t mode, std::uint32_t breaks) {
  const cdrecord_info* first = FirstSegment(header);
  if (!session || !name || !first) return 0;
  Base64LineForm form = ImageLineForm(mode, breaks);
  if (form.broken && mode == 2) form.fold = form.end;  // LF alone after every line
  Base64Sink sink = Base64Sink::ToCache(session, name);
  EncodeImageChain(first, form, sink);
  return sink.appended();
}

plat::STATUS EncodeBufferBase64(LSXLsiSession*, std::span<char> out, std::span<const std::uint8_t> data,
                                std::FILE* file, std::uint16_t mode, std::uint32_t breaks, std::uint32_t* count) {
  if (count) *count = 0;
  // No destination and empty data both count as success with nothing written; unlike in
  // EncodeImageBase64, a missing area is no error.
  if ((!file && out.empty()) || data.empty()) return plat::NOERROR;
  Base64Sink sink = file ? Base64Sink::ToStream(file) : Base64Sink::ToArea(out);
  EncodeBuffer(data, ImageLineForm(mode, breaks), sink);
  if (sink.overflowed()) return plat::PC_OUTPUT_LIMIT;
  if (count && !file) *count = sink.used();
  return plat::NOERROR;
}

std::uint32_t EncodeBufferBase64ToCache(LSXLsiSession* session, std::span<const std::uint8_t> data, const char* name,
                                        std::uint16_t mode, std::uint32_t breaks) {
  if (!session || !name || data.empty()) return 0;
  // The form is built here and not by ImageLineForm, so modes 2 and 3 also get lines of the
  // default width with LF, without blank or escaping.
  Base64LineForm form;
  form.broken = breaks != 0;
  form.end = form.fold = mode == 0 ? "\r\n" : "\n";
  Base64Sink sink = Base64Sink::ToCache(session, name);
  EncodeBuffer(data, form, sink);
  return sink.appended();
}

plat::STATUS WrapBase64Text(std::span<char> out, std::string_view text, std::FILE* file, std::uint16_t mode,
                            std::uint32_t breaks, std::uint32_t* count) {
  if (count) *count = 0;
  if ((!file && out.empty()) || text.empty()) return plat::NOERROR;
  const Base64LineForm form = ImageLineForm(mode, breaks);
  Base64Sink sink = file ? Base64Sink::ToStream(file) : Base64Sink::ToArea(out);
  for (std::size_t at = 0; at < text.size() && !sink.overflowed(); at += form.chars) {
    // The text is base64 already and is only cut, not checked. An unbroken form is cut into pieces
    // of the same width too, but no break is written between them.
    const std::string_view piece = text.substr(at, form.chars);
    const bool last = at + form.chars >= text.size();
    char line[160];
    std::size_t len = 0;
    std::memcpy(line, piece.data(), piece.size());
    len += piece.size();
    if (form.broken) {
      const std::string_view end = last ? form.end : form.fold;
      CopyText(line + len, end);
      len += end.size();
    }
    line[len] = '\0';
    if (form.escape) {
      EscapeJSONInPlace(std::span<char>(line));
      len = std::strlen(line);
    }
    sink.Put(std::string_view(line, len));
  }
  sink.Finish();
  if (sink.overflowed()) return plat::PC_OUTPUT_LIMIT;
  if (count && !file) *count = sink.used();
  return plat::NOERROR;
}

// ---- decoder ----

int Base64CharValue(unsigned char c) { return kDecode[c]; }

// Decodes until the text or `out` is used up and returns the bytes written. Characters outside the
// alphabet, line breaks and '=' are skipped, and '=' doesn't end the decoding.
std::uint32_t DecodeBase64(std::string_view text, std::span<std::uint8_t> out) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const std::size_t cap = out.size();
  std::size_t i = 0, o = 0;
  std::uint32_t acc = 0;
  int bits = 0;
  while (i < n && o < cap) {
    // Fast path: four alphabet characters in a row with no bits pending give three bytes.
    if (bits == 0) {
      std::uint8_t* dst = out.data();
      while (i + 4 <= n && o + 3 <= cap) {
        // "TWFu" gives 19, 22, 5 and 46, together 0x4D616E, which is "Man".
        const std::uint32_t v = kDecode0[in[i]] | kDecode1[in[i + 1]] | kDecode2[in[i + 2]] | kDecode3[in[i + 3]];
        if (v & 0xFF000000u) break;
        dst[o] = static_cast<std::uint8_t>(v >> 16);
        dst[o + 1] = static_cast<std::uint8_t>(v >> 8);
        dst[o + 2] = static_cast<std::uint8_t>(v);
        o += 3;
        i += 4;
      }
      // The fast path may have used up the text or the room, and the read below doesn't check
      // again.
      if (i >= n || o >= cap) break;
    }
    const int v = kDecode[in[i++]];
    if (v < 0) continue;
    acc = ((acc << 6) | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
    bits += 6;
    // "TWE=" gives a byte after W and another after E; the two bits then left are never written,
    // so the result is "Ma".
    if (bits >= 8) {
      bits -= 8;
      out[o++] = static_cast<std::uint8_t>(acc >> bits);
    }
  }
  return static_cast<std::uint32_t>(o);
}
