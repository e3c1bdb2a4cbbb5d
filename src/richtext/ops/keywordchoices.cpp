// The keyword choice text (see keywordchoices.h): a keyword record's choices read from the record within
// its bounds, written as marks and display texts into the session's scratch buffer, and appended as one
// text record in the keyword record's font.
#include "richtext/ops/keywordchoices.h"

#include <cstring>
#include <string_view>

#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"

namespace {

constexpr std::uint16_t kNoRecord = 257;
constexpr std::uint16_t kSigControlSize = 0xFFEA;
constexpr std::uint16_t kRadioButtons = 0x1;
// Keyword record layout: FONTID at 4, choice count at 8, flags at 10, one selection character per choice
// from 12, then after two unread bytes the choice lengths, then the texts.
constexpr std::uint32_t kFontAt = 4;
constexpr std::uint32_t kCountAt = 8;
constexpr std::uint32_t kFlagsAt = 10;
constexpr std::uint32_t kSelectionAt = 12;
// The largest record the record writer takes (its segment area less the scratch tail it keeps zeroed)
// and the header of a text record: a work text longer than the rest could never be appended.
constexpr std::size_t kWriterRecordMax = kSegmentAreaSize - 128;
constexpr std::size_t kTextHeader = 8;

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The display part of a choice text: the text before the first bar without its trailing blanks; the
// whole text when there is no bar, the bar stands first or only blanks precede it.
std::string_view Display(std::string_view text) {
  const std::size_t bar = text.find('|');
  if (bar == std::string_view::npos) return text;
  std::string_view before = text.substr(0, bar);
  while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
  return before.empty() ? text : before;
}

// The work text in the scratch buffer: entries go in whole or not at all.
class WorkText {
 public:
  WorkText(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  // Appends the pieces as one entry; false (nothing written) when they do not all fit.
  bool Entry(std::string_view a, std::string_view b = {}, std::string_view c = {}, std::string_view d = {}) {
    const std::size_t need = a.size() + b.size() + c.size() + d.size();
    if (need > capacity_ - length_) return false;
    for (std::string_view piece : {a, b, c, d}) {
      if (piece.empty()) continue;
      std::memcpy(buffer_ + length_, piece.data(), piece.size());
      length_ += piece.size();
    }
    return true;
  }
  std::size_t length() const { return length_; }
  const char* data() const { return buffer_; }

 private:
  char* buffer_;
  std::size_t capacity_;
  std::size_t length_ = 0;
};

}  // namespace

std::size_t KeywordChoiceTextLimit() {
  return kScratchSize < kWriterRecordMax - kTextHeader ? kScratchSize : kWriterRecordMax - kTextHeader;
}

std::uint16_t FormatKeywordChoices(AlterContext* c, const cdrecord_info* record, int control_type, int list_kind) {
  (void)control_type;  // every control shows its selected choices alike
  if (!c) return kNoRecord;
  const cdrecord_info* k = record ? record : c->current_record;
  if (!k) return kNoRecord;
  LSXLsiSession* session = c->session ? c->session : c->out.session;
  if (!session || !k->data || k->record_length < kSelectionAt) return 0;
  const std::uint8_t* data = k->data;
  const std::uint32_t size = k->record_length;

  // The text record's header carries the keyword record's font.
  std::uint8_t header[8] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
  if (c->item && c->item->state) std::memcpy(header, c->item->state->default_text_header, sizeof header);
  std::memcpy(header + 4, data + kFontAt, 4);

  // Context: a record stands in an embedded control when a size record follows it or a V4 hotspot begin
  // precedes it.
  const bool in_control = (k->next && k->next->signature == kSigControlSize) ||
                          (k->previous && k->previous->signature == SIG_CD_V4HOTSPOTBEGIN);
  const std::uint16_t count = U16(data + kCountAt);
  const std::uint16_t flags = U16(data + kFlagsAt);
  const unsigned columns = ((flags >> 1) & 0x7u) + 1;
  const std::uint32_t lengths_at = kSelectionAt + count + 2u;
  const std::uint32_t texts_at = lengths_at + 2u * count;
  if (count == 0 || texts_at > size) return 0;

  // The choices' texts, each cut to what the record holds.
  struct Choice {
    std::string_view text;
    bool selected;
  };
  const auto choice = [&](std::uint16_t i, std::uint32_t* offset) {
    const std::uint16_t length = U16(data + lengths_at + 2u * i);
    const std::uint32_t at = *offset < size ? *offset : size;
    const std::uint32_t n = length < size - at ? length : size - at;
    *offset += length;
    return Choice{std::string_view(reinterpret_cast<const char*>(data) + at, n), data[kSelectionAt + i] == '1'};
  };
  // The record's last choice with a text: list kind 2 ends the line after every choice but that one.
  std::uint16_t last = 0;
  {
    std::uint32_t offset = texts_at;
    for (std::uint16_t i = 0; i < count; ++i)
      if (!choice(i, &offset).text.empty()) last = i;
  }

  WorkText work(session->scratch, KeywordChoiceTextLimit());
  static constexpr char kLineEnd[1] = {'\0'};
  const std::string_view line_end(kLineEnd, 1);
  unsigned on_line = 0;
  std::uint32_t offset = texts_at;
  for (std::uint16_t i = 0; i < count; ++i) {
    const Choice ch = choice(i, &offset);
    if (ch.text.empty()) continue;
    if (in_control && !ch.selected) continue;
    const std::string_view display = Display(ch.text);
    // A full line ends before the next choice; the line end goes in with the choice it comes before.
    const bool break_before = on_line > 0 && on_line >= columns;
    const std::string_view lead = break_before ? line_end : std::string_view();
    bool written;
    if (in_control) {
      written = work.Entry(lead, display, " ");
    } else {
      const bool radio = (flags & kRadioButtons) != 0;
      const std::string_view open = radio ? (ch.selected ? "(x) " : "( ) ") : (ch.selected ? "[x] " : "[ ] ");
      written = work.Entry(lead, open, display, "  ");
    }
    if (!written) break;  // left out whole, with every choice after it
    on_line = break_before ? 1 : on_line + 1;
    if (list_kind == kKeywordListSeveral && i != last) {
      if (!work.Entry(line_end)) break;
      on_line = 0;
    }
  }
  if (work.length() == 0) return 0;
  session->scratch_length = static_cast<std::uint16_t>(work.length() > 0xFFFF ? 0xFFFF : work.length());
  return static_cast<std::uint16_t>(
      AppendCDText(work.data(), static_cast<std::uint16_t>(work.length()), header, &c->out));
}
