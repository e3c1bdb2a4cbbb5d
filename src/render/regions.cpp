// Layout regions (see regions.h).
#include "render/recordfields.h"
#include "render/regions.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>
#include <algorithm>

#include "platform/core/bytes.h"
#include "render/attrtext.h"
#include "render/fontwriter.h"
#include "render/fields.h"
#include "session/formattext.h"
#include "render/graphics.h"
#include "render/hidewhen.h"
#include "render/hotspots.h"
#include "render/optionbits.h"
#include "render/recordstream.h"
#include "render/rendercontext.h"
#include "render/textpath.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/fonts.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace {

constexpr std::uint16_t kSigText = 184;
constexpr std::uint16_t kSigField = 186;
constexpr std::uint16_t kSigGraphicElement = 192;
constexpr std::uint16_t kSigRegionEnd = 185;
constexpr std::uint16_t kSigKeyword = 0xFF8F;
constexpr std::uint16_t kSigFieldRecord = 0xFF8A;
constexpr std::uint32_t kTwipsPerInch = 1440;


// The division drops the fraction: 1440 twips give 96 pixels, 100 twips give 6. The product stays
// within 32 bits because the callers pass 16-bit record values, or at most the sum of two.
unsigned Px(std::uint32_t twips) { return static_cast<unsigned>(twips * 96u / kTwipsPerInch); }
// A left position with the first inch taken off.
unsigned ReducedLeft(std::uint32_t twips) { return twips < kTwipsPerInch ? 0 : Px(twips - kTwipsPerInch); }

bool IsElement(std::uint16_t s) { return s == kSigText || s == kSigField || s == kSigGraphicElement; }
// A begin record carries the signature of the construct it opens at offset 4, so a construct can
// be recognised before its own record comes up.
bool BeginOf(const cdrecord_info* r, std::uint16_t s) { return r->signature == SIG_CD_BEGIN && RecordU16(r, 4) == s; }

// Looks only at the records between the element and the next paragraph, element or region end. A
// paragraph reference holds its id at offset 2, a definition at offset 4; one hidden id is enough
// to drop the whole element. An element with neither record is visible.
bool Hidden(const RenderContext* c, const cdrecord_info* element) {
  for (const cdrecord_info* r = element->next; r; r = r->next) {
    const std::uint16_t s = r->signature;
    if (s == SIG_CD_PARAGRAPH || IsElement(s) || s == kSigRegionEnd) break;
    if (s == SIG_CD_PABREFERENCE && IsHiddenParagraph(c, static_cast<std::uint16_t>(RecordU16(r, 2)))) return true;
    if (s == SIG_CD_PABDEFINITION && IsHiddenParagraph(c, static_cast<std::uint16_t>(RecordU16(r, 4)))) return true;
  }
  return false;
}

// Writes one region's divisions in record order. Open adds a region division that stays open,
// Element writes a complete division with its content, and Close ends what is still open, so Close
// has to come last.
class Region {
 public:
  Region(RenderContext* c, std::uint16_t level) : c_(c), level_(level) {}

  // After a failed write all further markup is skipped and the first failure is kept, while the
  // walk over the records goes on.
  void Put(const std::string& text) {
    if (!write_status_) write_status_ = WriteMarkup(c_, text);
  }
  std::uint16_t status() const { return status_ ? status_ : write_status_; }

  // A second region record before the end record opens a division inside the first, and its left
  // position replaces the one used for later text elements. A left of 2880 twips becomes 96
  // pixels, a width of 7200 becomes 480.
  void Open(const cdrecord_info* r) {
    ++open_;
    region_left_ = RecordU16(r, 2);
    std::string out = FormatText("<div class=\"RTLayout\" style=\"%s", Curly(true));
    const std::uint32_t left = RecordU16(r, 2);
    out += left < kTwipsPerInch ? "position:relative;top:0px;left:0px;z-index:1; "
                                : FormatText("position:relative;top:0px;left:%upx;z-index:1; ", ReducedLeft(left));
    out += (RecordU32(r, 8) & 0x8) ? "background-color:rgb(240,240,240);" : "background-color:rgb(255,255,255);";
    out += FormatText("width:%upx;height:%upx; ", Px(RecordU16(r, 4)), Px(RecordU16(r, 6)));
    out += FormatText("%s\">", Curly(false));
    Put(out);
  }

  void Element(cdrecord_info* e) {
    // Tested before anything is counted or written, so a hidden element leaves no empty division
    // behind.
    if (Hidden(c_, e)) return;
    ++open_;
    const std::uint16_t kind = e->signature;
    const std::uint32_t left = RecordU16(e, 2), top = RecordU16(e, 4), width = RecordU16(e, 6), height = RecordU16(e, 8);
    const std::uint32_t colour = RecordU16(e, 16), flags = RecordU32(e, 22);
    const unsigned r = RecordU8(e, 18), g = RecordU8(e, 19), b = RecordU8(e, 20);
    const char* cls = kind == kSigField ? "RTLayoutFld" : kind == kSigGraphicElement ? "RTLayoutImg" : "RTLayoutTxt";
    const bool epub = (c_->OptionFlags5 & kOF5Epub) != 0;
    const char* dir = !epub || kind == kSigGraphicElement ? ""
                      : (flags & 0x01000000)              ? " dir=\"ltr\""
                      : (flags & 0x02000000)              ? " dir=\"rtl\""
                                                          : "";
    std::string out = FormatText("<div class=\"%s\"%s style=\"%s", cls, dir, Curly(true));
    if (kind == kSigText) {
      // At or right of the first inch, a text element is placed from the region's left.
      const unsigned x = left < kTwipsPerInch ? Px(left) : Px(left - kTwipsPerInch + region_left_);
      // With a region left of 2880, a text element at 2160 lands at 2160 - 1440 + 2880 = 3600
      // twips, 240 pixels. One at 720 ignores the region's left and lands at 48.
      out += FormatText("position:absolute;top:%upx;left:%upx;z-index:2; ", Px(top), x);
      out += FormatText("width:%upx;height:%upx; ", Px(width), Px(height));
    } else if (c_->OptionFlags5 & 0x2) {
      // With this option bit no numeric top and no height are written: the division sits where the
      // flow puts it and grows with its content.
      out += left < kTwipsPerInch ? "position:absolute;top:auto;left:0px;z-index:2;"
                                  : FormatText("position:absolute;top:auto;left:%upx;z-index:2;", ReducedLeft(left));
      out += FormatText("width:%upx;", Px(width));
    } else {
      out += left < kTwipsPerInch ? FormatText("position:absolute;top:%upx;left:0px;z-index:2; ", Px(top))
                                  : FormatText("position:absolute;top:%upx;left:%upx;z-index:2; ", Px(top), ReducedLeft(left));
      out += FormatText("width:%upx;height:%upx; ", Px(width), Px(height));
    }
    // The element's font as declarations.
    // The font-tag forms describe no declarations (and would push their closing tags): nothing then.
    const bool font_tags = (c_->OptionFlags1 & 0x8) || (c_->OptionFlags4 & 0x1000);
    // The font id takes four bytes at offset 10, so a record shorter than 14 bytes has none.
    if (e->record_length >= 14 && !font_tags) {
      const FONTID font = LoadFontId(e->data + 10);
      // The cursor, last font and symbol font are put back after the call, so that working out the
      // declarations does not change how the element's own text is rendered afterwards.
      cdrecord_info* keep = c_->record_;
      const FONTID last = c_->last_font;
      const std::uint16_t symbol = c_->symbol_font;
      ProcessXMLFont(&font, nullptr, nullptr, c_, 1, 0, 0, 0, 1);
      c_->record_ = keep;
      c_->last_font = last;
      c_->symbol_font = symbol;
      // The declarations of the span form; of a font-tag opening only its style value, if any.
      std::string font_text = c_->session ? c_->session->work_buffer1 : "";
      if (font_text.find('<') != std::string::npos) {
        // The value is part of the text, so a buffer of the text's size plus a terminator holds
        // it; the cap of 4000 keeps the limit within 16 bits.
        std::vector<char> value(font_text.size() + 1, '\0');
        font_text = GetPropertyValueN(font_text.c_str(), "style=", value.data(), static_cast<std::uint16_t>(
                                                                            std::min<std::size_t>(font_text.size(), 4000)))
                   ? value.data()
                   : "";
      }
      if (!font_text.empty()) out += " " + AttributeText(font_text) + " ";
    }
    // Either bit overrides the colour bit 0x0001. A colour word of 0x0005 makes fields and
    // graphics transparent and writes no background for text; 0x0001 alone gives text and graphics
    // the stored colour and a field a transparent one.
    const bool none = (colour & 0x0004) || (colour & 0x0008);
    if (kind == kSigField) {
      if (none || (colour & 0x0001)) out += "background-color:transparent; ";
    } else if (kind == kSigGraphicElement) {
      if (none) out += "background-color:transparent; ";
      else if (colour & 0x0001) out += FormatText("background-color:rgb(%u,%u,%u); ", r, g, b);
    } else if ((colour & 0x0001) && !none) {
      out += FormatText("background-color:rgb(%u,%u,%u); ", r, g, b);
    }
    if (kind != kSigGraphicElement) {
      // Centre wins when both horizontal bits are set. The vertical bit is tested on its own, so
      // flags of 0xA0000000 give centred and middle.
      if (flags & 0x20000000) out += "text-align:center; ";
      else if (flags & 0x40000000) out += "text-align:right; ";
      if (flags & 0x80000000) out += "vertical-align:middle; ";
      // A book's pages state direction by the dir attribute of the opening, never in a style.
      if (epub) {
      } else if (flags & 0x01000000) out += "direction: ltr;";
      else if (flags & 0x02000000) out += "direction: rtl;";
    }
    if (kind == kSigText && (flags & 0x1) && !(flags & 0x10000000)) out += "border:1px solid black;";
    out += FormatText("%s\">", Curly(false));
    Put(out);
    Content(e);
    Put("</div>");
    if (open_) --open_;
  }

  // Element takes its own division off the count again, so what remains here are the region
  // divisions.
  void Close() {
    for (; open_; --open_) Put("</div>");
  }

 private:
  // An unset option text becomes an empty string, since the result is formatted with %s.
  const char* Curly(bool open) const {
    const char* t = open ? c_->CurlyOpen : c_->CurlyClose;
    return t ? t : "";
  }

  // Renders at most one piece of content: the first fitting record after the element. The cursor
  // is set to that record first, because the renderers start from it.
  void Content(cdrecord_info* e) {
    const std::uint16_t kind = e->signature;
    const auto stops = [kind](const cdrecord_info* r) {
      const std::uint16_t s = r->signature;
      if (s == SIG_CD_PARAGRAPH || s == kSigText || s == kSigField || s == kSigRegionEnd) return true;
      return kind == kSigGraphicElement && s == kSigGraphicElement;
    };
    if (kind == kSigText) {
      // Text stored in the element follows 42 fixed bytes: a record of 50 bytes holds 8 bytes of
      // text.
      if (e->record_length > 42)
        StoredText(std::string_view(reinterpret_cast<const char*>(e->data) + 42, e->record_length - 42));
      for (cdrecord_info* r = e->next; r && !stops(r) && !IsElement(r->signature); r = r->next) {
        if (!IsText(r->signature)) continue;
        c_->record_ = r;
        // The following text record is used only when the element has exactly its 42 fixed bytes;
        // its text starts after 8 bytes. Otherwise the element's text would appear twice.
        if (e->record_length == 42 && r->record_length > 8)
          StoredText(std::string_view(reinterpret_cast<const char*>(r->data) + 8, r->record_length - 8));
        break;
      }
      return;
    }
    for (cdrecord_info* r = e->next; r && !stops(r); r = r->next) {
      if (IsText(r->signature)) {
        c_->record_ = r;
        // The third argument makes a run of blanks render as one line break.
        status_ = ProcessXMLText(c_, SIG_CD_LAYOUT, 1, 1);
        return;
      }
      if (kind == kSigField) {
        if (r->signature == kSigKeyword) {
          c_->record_ = r;
          status_ = ProcessXMLKeywordField(c_, kSigField);
          return;
        }
        if (r->signature == kSigFieldRecord || r->signature == 0xFFB0 || r->signature == 0xFFFE ||
            BeginOf(r, kSigFieldRecord)) {
          c_->record_ = r;
          status_ = ProcessXMLField(c_, kSigField);
          return;
        }
      } else {
        if (r->signature == SIG_CD_GRAPHIC || BeginOf(r, SIG_CD_GRAPHIC)) {
          c_->record_ = r;
          status_ = PXMLGr(c_, kSigGraphicElement, static_cast<std::uint16_t>(level_ + 1));
          return;
        }
        if (r->signature == SIG_CD_V4HOTSPOTBEGIN || BeginOf(r, SIG_CD_V4HOTSPOTBEGIN)) {
          c_->record_ = r;
          status_ = PXMLH(c_, kSigGraphicElement, static_cast<std::uint16_t>(level_ + 1));
          return;
        }
      }
    }
  }

  void StoredText(std::string_view text) {
    // Only a null in the last place is dropped: "abc" plus a null gives "abc", but with an earlier
    // null the text is passed on whole, final null included.
    const std::size_t nul = text.find('\0');
    // A record's trailing pad byte is not text.
    if (nul != std::string_view::npos && nul + 1 == text.size()) text.remove_suffix(1);
    if (!write_status_) write_status_ = WriteStoredText(c_, text, TextMode::kMarkup);
  }

  RenderContext* c_;
  std::uint16_t level_;
  std::uint32_t open_ = 0;
  std::uint32_t region_left_ = 0;
  // Holds the content renderers' result apart from write_status_, so a renderer's failure does not
  // stop the closing tags from being written.
  std::uint16_t status_ = 0;
  std::uint16_t write_status_ = 0;
};

}  // namespace

std::uint16_t ProcessXMLLayoutRegion(RenderContext* c, std::uint16_t level) {
  if (!c || !c->record_ || c->record_->signature != SIG_CD_LAYOUT) return 0;
  Region region(c, level);
  cdrecord_info* r = c->record_;
  // The walk follows its own pointer, not the context's cursor, which the content renderers move.
  // Content records are met again here and passed over, being neither region nor element.
  for (; r && r->signature != kSigRegionEnd; r = r->next) {
    if (r->signature == SIG_CD_LAYOUT) region.Open(r);
    else if (IsElement(r->signature)) region.Element(r);
  }
  region.Close();
  // Set last, replacing wherever the content renderers left the cursor.
  c->record_ = r ? r->next : nullptr;
  return region.status();
}
