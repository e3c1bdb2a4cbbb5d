// Buttons (see buttons.h). The opening comes from the font writer, which builds the button element when
// the record has a background colour (record 114); the label goes through the text path escaped, with
// the run renderer's rules for line breaks, tabs and blanks and without automatic links.
#include "render/optionbits.h"
#include "render/buttons.h"

#include <string>
#include <string_view>

#include "platform/charset/lmbcs.h"
#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "render/fontwriter.h"
#include "render/outputsink.h"
#include "render/recordstream.h"
#include "render/rendercontext.h"
#include "render/textpath.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/colors.h"
#include "session/lsxsessi.h"

namespace {

constexpr std::uint16_t kSigButton = 0xFFAB;
constexpr std::uint16_t kSigBackground = 114;

bool Debug() { return QuorvelDebugLevel() > 2; }

// The colour value (from byte 2) of a record of signature `sig` directly after the button or one further.
bool CompanionColour(const cdrecord_info* button, std::uint16_t sig, COLOR_VALUE* out) {
  // The search starts at the record after the button and looks at two records at most. A match
  // shorter than 7 bytes is skipped, because blue is read from byte 6, and the search goes on.
  // When nothing is found, out is left untouched, so callers must test the result before using it.
  const cdrecord_info* r = button->next;
  for (int k = 0; k < 2 && r; ++k, r = r->next) {
    if (r->signature != sig || !r->data || r->record_length < 7) continue;
    out->flags = plat::LoadU16(r->data + 2);
    out->red = r->data[4];
    out->green = r->data[5];
    out->blue = r->data[6];
    return true;
  }
  return false;
}

// The copies are joined first, so the sink sees one write and there is one status to check.
std::uint16_t Repeat(RenderContext* c, const char* text, unsigned times) {
  std::string out;
  for (unsigned k = 0; k < times; ++k) out += text;
  return WriteMarkup(c, out);
}

// A FlushSize of zero turns flushing off. Otherwise the sink runs only once the bytes waiting in
// the buffer exceed the threshold.
std::uint16_t FlushTest(RenderContext* c) {
  if (!c->FlushSize) return 0;
  if (static_cast<std::uint32_t>(c->output_cursor - c->output_buffer) <= OutputSinkThreshold(c->FlushSize)) return 0;
  return RunOutputSink(c, 0);
}

// Writes the label one character at a time and stops at the first nonzero status, which it
// returns. With a tab width of 3 or more, column stays between 0 and tab - 1, so the subtractions
// for a tab's width cannot wrap.
std::uint16_t Label(RenderContext* c, std::string_view label, std::uint8_t face) {
  const unsigned tab = c->TabWidth;
  const bool preserve = (c->OptionFlags1 & kOF1PreserveSpaces) != 0;
  const char* nbsp = c->NbspText ? c->NbspText : "&#160;";
  unsigned column = 0;
  std::uint16_t s = 0;
  const std::size_t n = label.size();
  for (std::size_t i = 0; i < n && !s;) {
    const unsigned char b = static_cast<unsigned char>(label[i]);
    if (b == 0) {
      s = WriteLineBreak(c, 0, 0);
      ++i;
    } else if (b == '\t') {
      // Renderings meant to be imported again mark every tab, whatever its width.
      const bool marked = tab > 0 && (c->OptionFlags1 & kOF1SupportRoundtrip) != 0;
      if (marked) s = WriteMarkup(c, "<kbd class='NotesTab'>");
      if (s) {
        break;
      } else if (tab == 0) {
        s = WriteMarkup(c, " ");
      } else if (tab <= 2) {
        // Widths of 1 and 2 ignore the column, which is not counted for them.
        s = Repeat(c, "&#8194;", tab);
      } else if (c->mail_header && (label.starts_with("From:") || label.starts_with("Date:"))) {
        // The test looks at the start of the whole label, so every tab in such a header line gets
        // the same fixed width.
        s = Repeat(c, "&#8195;", 5);
      } else if (c->mail_header && label.starts_with("To:")) {
        s = Repeat(c, "&#8195;", 6);
      } else if (c->mail_header && label.starts_with("Subject:")) {
        s = Repeat(c, "&#8195;", 4);
      } else {
        // With a width of 8, a tab at column 3 gives 5 spaces. At column 7 only one would be left,
        // so it runs on to the following stop: 16 - 7 = 9.
        s = Repeat(c, "&#8194;", tab > column + 1 ? tab - column : 2 * tab - column);
      }
      if (!s && marked) s = WriteMarkup(c, "</kbd>");
      column = 0;
      ++i;
      if (!s) s = FlushTest(c);
      continue;
    } else if (b == ' ') {
      // In "a  b" the first blank becomes the hard one and the second stays plain, which keeps
      // both visible. A blank ending the label is hard too, and face 4 makes each one hard.
      const bool hard = preserve && (i + 1 == n || label[i + 1] == ' ' || face == 4);
      s = WriteMarkup(c, hard ? nbsp : " ");
      ++i;
    } else {
      // One character (an LMBCS group) escaped through the text path.
      const std::size_t m = plat::charset::MeasureLmbcsChar(label.substr(i));
      // A measured length of 0 still consumes one byte; otherwise the loop would never end.
      const std::size_t len = m ? m : 1;
      s = WriteStoredText(c, label.substr(i, len), TextMode::kMarkup);
      i += len;
    }
    if (!s) s = FlushTest(c);
    if (tab >= 3 && ++column >= tab) column = 0;
  }
  return s;
}

}  // namespace

// Writes the opening through the font writer, then the label, the note and the pending closers.
// The second parameter is ignored.
std::uint16_t ProcessXMLButton(RenderContext* c, std::uint16_t) {
  if (!c || !c->output_buffer || !c->output_cursor) return kRenderStatusNoRoom;
  ResetRenderOutput(c, 1, 0);
  ResetRenderOutput(c, 2, 0);
  if (Debug()) plat::LogEvent(0, "ProcessXMLButton - IN");
  const cdrecord_info* r = c->record_;
  // The font id is read at byte 12 and the label begins at byte 16, so a record of exactly 16
  // bytes is a button with an empty label.
  if (!r || r->signature != kSigButton || !r->data || r->record_length < 16) return 0;
  if (Debug()) plat::LogEvent(0, "ProcessXMLButton - About to check color value");
  COLOR_VALUE text_colour, background;
  // The two lookups are independent, so the colour and background records may follow the button in
  // either order.
  const bool has_text_colour = CompanionColour(r, SIG_CD_COLOR, &text_colour);
  const bool has_background = CompanionColour(r, kSigBackground, &background);
  const FONTID font = LoadFontId(r->data + 12);
  const bool text_buttons = (c->OptionFlags6 & kOF6TextButtons) != 0;
  // The opening; one that repeats the text just before it is taken back.
  const std::uint32_t before = static_cast<std::uint32_t>(c->output_cursor - c->output_buffer);
  // Set only for the duration of the font writer's call.
  c->current_button = r;
  ProcessXMLFont(&font, has_text_colour ? &text_colour : nullptr, has_background ? &background : nullptr, c, 0, 0, 0,
                 0, 0);
  c->current_button = nullptr;
  const std::uint32_t after = static_cast<std::uint32_t>(c->output_cursor - c->output_buffer);
  // A cursor that ends up before its starting offset counts as nothing written, which avoids an
  // unsigned wrap.
  const std::uint32_t written = after > before ? after - before : 0;
  // If the buffer ends in "<b>" at offset 10 and the font writer adds "<b>" again, bytes 7 to 9
  // equal bytes 10 to 12 and the cursor returns to 10. Requiring before >= written keeps the
  // comparison inside the buffer.
  if (written && before >= written &&
      std::string_view(c->output_buffer + before - written, written) ==
          std::string_view(c->output_buffer + before, written)) {
    // Must be worked out before the bytes are zeroed.
    const bool font_tag = std::string_view(c->output_buffer + before, written).find("<font") != std::string_view::npos;
    std::fill(c->output_buffer + before, c->output_buffer + after, '\0');
    c->output_cursor = c->output_buffer + before;
    // The closer is dropped without being written, since its opening tag has just been removed.
    if (font_tag && IsCloseTagPending(c, 0, "</font>", 0)) PopCloseTags(c, 0, "</font>", 0, 1, 0, 0, 0);
  }
  const std::string_view label =
      r->record_length > 16 ? std::string_view(reinterpret_cast<const char*>(r->data) + 16, r->record_length - 16)
                            : std::string_view();
  if (c->session) {
    // Cut to leave room for the terminating zero.
    const std::size_t n = std::min(label.size(), sizeof c->session->scratch - 1);
    std::copy(label.begin(), label.begin() + static_cast<std::ptrdiff_t>(n), c->session->scratch);
    c->session->scratch[n] = '\0';
  }
  const char* note = label.empty() ? "(disabled button)" : " (disabled)";
  std::uint16_t s = text_buttons ? WriteMarkup(c, "[") : 0;
  if (!s) s = Label(c, label, font.face);
  if (!s) {
    // With "</i>" already pending the text is italic, so the note goes out without its own tags.
    if (IsCloseTagPending(c, 0, "</i>", 0)) s = WriteMarkup(c, note);
    else s = WriteMarkup(c, std::string("<i>") + note + "</i>");
  }
  c->disabled_script_note[0] = '\0';
  if (!s && text_buttons) s = WriteMarkup(c, "]");
  // Runs even after a failed write, so these closers still leave the stack. Each pop also writes
  // whatever lies above its tag, so a later closer may already be gone and is tested again first.
  for (const char* closer : {"</font>", "</strong>", "</b>", "</em>", "</i>", "</u>", "</s>", "</strike>", "</sup>",
                             "</sub>"})
    if (IsCloseTagPending(c, 0, closer, 0)) PopCloseTags(c, 0, closer, 1, 1, 0, 0, 0);
  // The span, and then the div, are closed only when they are on top of the stack. The button
  // closer below may lie deeper, and anything above it is written first.
  if (text_buttons && IsCloseTagPending(c, 0, "</span>", 1)) {
    PopCloseTags(c, 0, "</span>", 1, 1, 0, 0, 0);
    if (IsCloseTagPending(c, 0, "</div>", 1)) PopCloseTags(c, 0, "</div>", 1, 1, 0, 0, 0);
  } else if (IsCloseTagPending(c, 0, "</button>", 0)) {
    PopCloseTags(c, 0, "</button>", 1, 1, 0, 0, 0);
  }
  if (Debug()) plat::LogEvent(0, "ProcessXMLButton - OUT");
  c->cell_started = 0;
  return s;
}
