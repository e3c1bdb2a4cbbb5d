// Plain-text output (see plaintext.h). Text runs are written one LMBCS group at a time: a lone 0x00 is a
// CR LF line end, a lone 0xFF a blank, a tab TabWidth blanks (inside "<kbd class='NotesTab'>" with
// "SupportRoundtrip="), every other character goes through the text path in the page's character set,
// so that no stored character is lost.
#include "render/optionbits.h"
#include "render/recordfields.h"
#include "render/plaintext.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/charset/lmbcs.h"
#include "platform/core/bytes.h"
#include "render/outputsink.h"
#include "render/rendercontext.h"
#include "render/textpath.h"
#include "render/textrun.h"
#include "richtext/records/cdrecord.h"

namespace {

constexpr std::uint16_t kSigAltText = 0xFFCA;


bool Within(const RenderContext* c, const cdrecord_info* r) {
  return r && (!c->run_last || r->record_number <= c->run_last->record_number);
}

std::uint32_t Fill(const RenderContext* c) { return static_cast<std::uint32_t>(c->output_cursor - c->output_buffer); }

// The flush test after a run or a paragraph end: only with a flush size, once the buffer is past the mark.
std::uint16_t FlushTest(RenderContext* c) {
  if (!c->FlushSize || Fill(c) <= OutputSinkThreshold(c->FlushSize)) return 0;
  std::uint16_t s = CloseAutoLink(c);
  if (!s) s = RunOutputSink(c, 0);
  return s;
}

std::uint16_t RunText(RenderContext* c, std::string_view text) {
  const unsigned tab = c->TabWidth;
  std::string tab_text;
  if (tab == 0) {
    tab_text = " ";
  } else {
    if (c->OptionFlags1 & kOF1SupportRoundtrip) tab_text = "<kbd class='NotesTab'>";
    tab_text.append(tab, ' ');
    if (c->OptionFlags1 & kOF1SupportRoundtrip) tab_text += "</kbd>";
  }
  std::uint16_t s = 0;
  std::size_t start = 0;
  const auto stretch = [&](std::size_t end) {
    if (!s && end > start) s = WriteStoredText(c, text.substr(start, end - start), TextMode::kPlain);
  };
  for (std::size_t i = 0; i < text.size() && !s;) {
    const std::size_t m = plat::charset::MeasureLmbcsChar(text.substr(i));
    const std::size_t len = m ? m : 1;
    if (len == 1) {
      const unsigned char b = static_cast<unsigned char>(text[i]);
      const char* special = b == 0 ? "\r\n" : b == 0xFF ? " " : b == '\t' ? tab_text.c_str() : nullptr;
      if (special) {
        stretch(i);
        if (!s) s = WriteMarkup(c, special);
        start = i + 1;
      }
    }
    i += len;
  }
  stretch(text.size());
  return s;
}

// "[alt]" of the graphic at `graphic`: the first alternate text with a length after it, before the next
// text run, paragraph or paragraph reference. ASCII letters, digits and blanks are kept, 0xFF is a blank and
// other ASCII punctuation is dropped; a character of several bytes (or a byte of 0x80 and up) is taken
// whole through the text path, so that accented and CJK letters reach the page and no byte from inside a
// multi-byte group is read as a letter of its own.
std::uint16_t GraphicAltText(RenderContext* c, const cdrecord_info* graphic) {
  for (const cdrecord_info* r = graphic->next; Within(c, r); r = r->next) {
    const std::uint16_t sig = r->signature;
    if (IsText(sig) || sig == SIG_CD_PARAGRAPH || sig == SIG_CD_PABREFERENCE) return 0;
    if (sig != kSigAltText || !r->data || r->record_length < 12) continue;
    const std::uint32_t n = plat::LoadU16(r->data + 4);
    if (!n) continue;
    const std::uint32_t avail = r->record_length - 12;
    const std::string_view alt(reinterpret_cast<const char*>(r->data) + 12, n < avail ? n : avail);
    std::string kept;
    for (std::size_t i = 0; i < alt.size();) {
      const std::size_t m = plat::charset::MeasureLmbcsChar(alt.substr(i));
      const std::size_t len = m ? std::min(m, alt.size() - i) : 1;
      const unsigned char b = static_cast<unsigned char>(alt[i]);
      if (len > 1 || (b >= 0x80 && b != 0xFF)) kept.append(alt.substr(i, len));
      else if (b == 0xFF || b == ' ') kept += ' ';
      else if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) kept += alt[i];
      i += len;
    }
    std::uint16_t s = WriteMarkup(c, "[");
    if (!s && !kept.empty()) s = WriteStoredText(c, kept, TextMode::kPlain);
    if (!s) s = WriteMarkup(c, "]");
    return s;
  }
  return 0;
}

}  // namespace

std::uint16_t RenderPlainText(RenderContext* c) {
  while (Within(c, c->record_)) {
    const cdrecord_info* r = c->record_;
    std::uint16_t s = 0;
    if (IsText(r->signature)) {
      if (r->data && r->record_length > 8)
        s = RunText(c, std::string_view(reinterpret_cast<const char*>(r->data) + 8, r->record_length - 8));
      if (!s) s = FlushTest(c);
    } else if (r->signature == SIG_CD_PARAGRAPH) {
      if (c->NewlineOnParagraph) s = WriteMarkup(c, "\r\n");
      if (!s) s = FlushTest(c);
    } else if (r->signature == SIG_CD_GRAPHIC) {
      s = GraphicAltText(c, r);
    }
    if (s) return s;
    c->record_ = r->next;
  }
  return 0;
}
