// The graphics renderer (see graphics.h): scans the graphic group, writes the image map, "<img", the
// source (extra attributes, image resource, embedded picture), the per-record attributes, size,
// alignment, defaults, style, map reference and closing, and the caption of an attachment icon.
#include "render/optionbits.h"
#include "render/recordfields.h"
#include "render/graphics.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "render/attrtext.h"
#include "render/constructs.h"
#include "render/fontwriter.h"
#include "session/formattext.h"
#include "render/graphicgroup.h"
#include "render/imagemap.h"
#include "render/outputsink.h"
#include "render/rendercontext.h"
#include "render/textpath.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/imagesize.h"
#include "session/base64.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/propstr.h"

namespace {

constexpr std::uint16_t kSigNames = 0xFF7A;
// Scan and Element::Record treat this signature exactly like kSigNames, so either one can supply
// the names and the extra attributes.
constexpr std::uint16_t kSigNames2 = 0xFF7B;
constexpr std::uint16_t kSigAlt = 0xFFCA;
constexpr std::uint16_t kSigBorder = 0xFFFC;
constexpr std::uint16_t kSigVAlign = 223;
constexpr std::uint16_t kSigWrap = 224;
constexpr std::uint16_t kSigMap = 0xFFF4;
constexpr std::uint16_t kSigCaption = 0xFF76;
constexpr std::uint16_t kSigResource = 0xFFF6;
constexpr std::uint16_t kSigGraphicPart = 0xFF87;


// A null record counts as an end, so loops over a group need no null test of their own. The ending
// record is not part of the group: Scan keeps it as the stop record and PXMLGr leaves the cursor
// on it.
bool EndsGroup(const cdrecord_info* r) {
  return !r || r->signature == SIG_CD_END || r->signature == SIG_CD_TEXT || r->signature == SIG_CD_TEXT_ALT;
}

// The extra-attributes text with every value quoted and markup characters as entities.
std::string AutoQuote(std::string_view t) {
  std::string out;
  // True while inside a value whose opening quote was added here. For example, width=10 alt=x
  // comes out as width="10" alt="x": the space closes the first value and the end of the text
  // closes the second.
  bool open = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char ch = t[i];
    const char next = i + 1 < t.size() ? t[i + 1] : '\0';
    if (ch == '<') {
      out += "&lt;";
    } else if (ch == '>') {
      out += "&gt;";
    } else if (!open) {
      // An equals sign followed by a quote is copied as it is, because the author already quoted
      // that value. At the end of the text `next` is a null character, so a trailing "checked="
      // becomes checked="".
      if (ch == '=' && next != '"' && next != '\'') {
        out += "=\"";
        open = true;
      } else {
        out += ch;
      }
    } else if (ch == ' ') {
      out += "\" ";
      open = false;
    } else if (ch == '"' || ch == '\'') {
      // A bare quote here would end the attribute early, so inside a value opened by this function
      // it becomes an entity.
      out += "&quot;";
    } else {
      out += ch;
    }
  }
  // The last value has no space after it to close it.
  if (open) out += '"';
  return out;
}

// The value of `key` in the extra-attributes text, or false.
// A value an author wrote among the extra attributes (stored text): converted into the page's character
// set and escaped for the attribute, except that the author's own character references stay as written
// ("a?x=1&amp;y=2" is not escaped twice).
std::string AuthoredValue(const RenderContext* c, std::string_view lmbcs) {
  // The whole text is escaped first, and the loop then undoes the escape where the ampersand began
  // a reference. An escaped "&amp;amp;y" goes back to "&amp;y", while "&amp;y=2" stays as it is
  // because no semicolon follows the letters.
  const std::string text = StoredAttributeText(c, lmbcs);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 5, "&amp;") == 0) {
      std::size_t j = i + 5;
      // Lets numeric references through as well: "&amp;#233;" becomes "&#233;".
      if (j < text.size() && text[j] == '#') ++j;
      const std::size_t first = j;
      while (j < text.size() && std::isalnum(static_cast<unsigned char>(text[j]))) ++j;
      // At least one letter or digit and a closing semicolon are required; otherwise the ampersand
      // is plain text and must stay escaped.
      if (j > first && j < text.size() && text[j] == ';') {
        out += '&';
        i += 5;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// The stored alternative text of an alt record (0xFFCA); empty when it is the "BlankAltString=" text.
std::string_view StoredAlt(const RenderContext* c, const cdrecord_info* r) {
  // The stored length is cut to the bytes that follow the 12-byte head, so a length that is too
  // large cannot read past the record. With a record length of 20 and a stored length of 50, 8
  // characters are taken.
  const std::uint32_t n = RecordU16(r, 4);
  const std::uint32_t len = r->record_length > 12 ? std::min<std::uint32_t>(n, r->record_length - 12) : 0;
  const std::string_view text(reinterpret_cast<const char*>(r->data) + 12, len);
  const char* blank = c->BlankAltString;
  // The result is a view into the record's own data, so it must not be used after that data is
  // gone.
  return blank && *blank && text == blank ? std::string_view() : text;
}

// `key` includes its equals sign, as in "src=". When false is returned, *value keeps what it held.
bool ExtraValue(const std::string& extra, const char* key, std::string* value) {
  if (extra.empty()) return false;
  std::vector<char> buffer(extra.size() + 2, '\0');
  // The size parameter has 16 bits. The cap at 65000 keeps the size of a very long text from
  // wrapping round to a small number.
  if (!GetPropertyValueN(extra.c_str(), key, buffer.data(), static_cast<std::uint16_t>(
                                                                  std::min<std::size_t>(buffer.size(), 65000))))
    return false;
  *value = buffer.data();
  return true;
}
// The property is removed in place, so the work is done on a terminated copy. Trailing spaces are
// dropped so that a text left with nothing but spaces counts as empty.
void RemoveExtra(std::string* extra, const char* key) {
  if (extra->empty()) return;
  std::vector<char> buffer(extra->begin(), extra->end());
  buffer.push_back('\0');
  RemovePropertyFromString(buffer.data(), key);
  *extra = buffer.data();
  while (!extra->empty() && extra->back() == ' ') extra->pop_back();
}

// The database path of the item as a URL path below the data directory, from after a "!!" when the path
// names a server.
std::string DatabaseUrlPath(const RenderContext* c) {
  std::string rest = construct::ItemDatabaseUrlPath(c);
  // For example, "srv!!dir/x.nsf" gives "dir/x.nsf"; the 2 skips both exclamation marks.
  const std::size_t bang = rest.find("!!");
  if (bang != std::string::npos) rest = rest.substr(bang + 2);
  return rest;
}

// Collects pointers without moving c->record_, because PXMLGr goes over the same records again to
// write the attributes. A later record of one kind replaces an earlier one in the group.
void Scan(RenderContext* c, GraphicGroup* g) {
  const bool debug = QuorvelDebugLevel() > 2;
  cdrecord_info* r = c->record_;
  for (; !EndsGroup(r); r = r->next) {
    if (debug) plat::LogEvent(0, "PXMLGr - Step 6 %ld", static_cast<long>(r->signature));
    switch (r->signature) {
      case SIG_CD_GRAPHIC: g->graphic = r; break;
      case 125: g->image_header = r; break;
      case SIG_CD_BITMAPHEADER: g->bitmap_header = r; break;
      case kSigNames:
      case kSigNames2: {
        if (debug) plat::LogEvent(0, "PXMLGr - Step 7");
        g->names = r;
        const HtmlAttributeTexts t = ReadHtmlAttributeTexts(r);
        // A names record without other attributes leaves the extra text of an earlier one in
        // place.
        if (!t.other.empty())
          g->extra = (c->OptionFlags3 & kOF3AutoQuoteHTMLParams) ? AutoQuote(t.other) : std::string(t.other);
        break;
      }
      case kSigAlt:
        if (debug) plat::LogEvent(0, "PXMLGr - Step 6a");
        g->alt = r;
        break;
      case kSigBorder:
        g->border = r;
        CountImprovement(c);
        break;
      case kSigVAlign: g->valign = r; break;
      case kSigWrap: g->wrap = r; break;
      case kSigMap: g->map = r; break;
      case SIG_CD_STORAGELINK: g->source = r; break;
      case kSigCaption: g->caption = r; break;
      case kSigResource: g->resource = r; break;
      default: break;
    }
  }
  // Null when the record list ran out before an ending record was met.
  g->stop = r;
  // A map right after the group: an end record followed by a map, or by a begin record of a map.
  if (!g->map && r && r->signature == SIG_CD_END && r->next) {
    // Finding a map here changes g->map alone. The stop record stays the end record, so PXMLGr
    // does not move the cursor past the map.
    cdrecord_info* n = r->next;
    if (n->signature == kSigMap) {
      g->map = n;
    } else if (n->signature == SIG_CD_BEGIN && Construct(n) == kSigMap) {
      for (cdrecord_info* m = n->next; m && m->signature != SIG_CD_END; m = m->next)
        if (m->signature == kSigMap) {
          g->map = m;
          break;
        }
    }
  }
}

// The records PXMLGr steps over when it leaves out an attachment icon; the first record with
// another signature ends the skip.
bool IsIconGroupRecord(std::uint16_t s) {
  return s == SIG_CD_GRAPHIC || s == 125 || s == 124 || s == SIG_CD_STORAGELINK || s == SIG_CD_BITMAPHEADER ||
         s == 150 || s == kSigGraphicPart || s == kSigCaption || s == 151 || s == 152;
}

// True when the icon is to be left out. The caption option keeps it outright outside messages,
// EPUB and the kOF5VarnLinks mode; otherwise AttachmentHandling decides. With handling 8 the icon
// goes unless the caption option is on; with 2 or 4 it goes unless AttachmentNoImageInLink is set;
// with 1 it stays just for kOF5VarnLinks without EPUB.
bool SkipAttachmentIcon(const RenderContext* c) {
  const bool caption = (c->OptionFlags6 & kOF6Caption) != 0;
  const bool epub = (c->OptionFlags5 & kOF5Epub) != 0;
  const bool varn = (c->OptionFlags5 & kOF5VarnLinks) != 0;
  if (caption && !c->MimeMode && !epub && !varn) return false;
  const bool image_in_link = c->AttachmentNoImageInLink == 0;
  switch (c->AttachmentHandling) {
    case 8: return !caption;
    case 4: return image_in_link;
    case 1: return epub || !varn;
    case 2: return image_in_link;
    default: return false;
  }
}

void Next(RenderContext* c) {
  if (c->record_) c->record_ = c->record_->next;
}

// Builds one image element while its tag is open. Attributes go out at once, but style
// declarations gather in style_ until Close, since an element can carry just one style attribute.
// The order is Record for each record, then Alignment, Defaults and Close; the last three are
// skipped when Record returns false.
class Element {
 public:
  Element(RenderContext* c, GraphicGroup* g) : c_(c), g_(g) {}

  void Put(const std::string& text) {
    // After the first failure nothing more is written, and that status is kept for PXMLGr to
    // return.
    if (!status_) status_ = WriteMarkup(c_, text);
  }
  std::uint16_t status() const { return status_; }

  // The height or width of step 10, after the source of the graphic.
  void SizeFromGraphic(bool height) {
    // A reference into the group, so setting it also tells the header records and Defaults that
    // this size is settled.
    bool& written = height ? g_->height_written : g_->width_written;
    if (written) return;
    const char* word = height ? "height" : "width";
    std::string value;
    const cdrecord_info* gr = g_->graphic;
    // Three sources are tried in order: the author's extra attribute, the size in the graphic
    // record when its field at 22 is set, and the bitmap header. If none gives a size, the flag
    // stays clear and Defaults fills in.
    const std::uint32_t dest = RecordU16(gr, height ? 8 : 6);
    const bool pixels = (RecordU8(gr, 25) & 1) != 0;
    if (ExtraValue(g_->extra, height ? "height=" : "width=", &value)) {
      Put(FormatText(" %s=\"%s\"", word, AuthoredValue(c_, value).c_str()));
      written = true;
    } else if (RecordU16(gr, 22) && dest) {
      // A size not in pixels is in 1/1440 inch, and dividing by 15 gives pixels at 96 to the inch.
      // A value of 2880 writes 192 as the attribute and 2.0in in the style; the attribute drops
      // any remainder.
      Put(FormatText(" %s=\"%u\"", word, pixels ? dest : dest / 15));
      style_ += pixels ? FormatText("%s:%upx;", word, dest) : FormatText("%s:%3.1fin;", word, dest / 1440.0);
      written = true;
    } else if (g_->bitmap_header && RecordU16(g_->bitmap_header, height ? 24 : 22) > 0) {
      const std::uint32_t v = RecordU16(g_->bitmap_header, height ? 24 : 22);
      Put(FormatText(" %s=\"%u\"", word, v));
      style_ += FormatText("%s:%upx;", word, v);
      written = true;
    }
  }

  // Per-record pass (step 9) over one record; false when the call ends here.
  bool Record(cdrecord_info* r) {
    switch (r->signature) {
      case SIG_CD_GRAPHIC: {
        // Already set when PXMLGr wrote a source the author gave, which keeps a second src
        // attribute out of the tag.
        if (!g_->src_opened) {
          Put(" src=\"");
          g_->src_opened = true;
        }
        const bool nothing = !g_->image_header && !g_->bitmap_header && !g_->source && c_->ImageHandling != 1;
        if (!g_->src_complete && (!r->next || nothing)) {
          // No picture to point at: the attribute is closed empty and the element closed.
          if (QuorvelDebugLevel() > 2) plat::LogEvent(0, "PXMLGr - Step 17");
          Put(FormatText("\"%s>", c_->EmptyTagSuffix ? c_->EmptyTagSuffix : ""));
          // The tag is closed at this point, so false makes PXMLGr skip the steps that would write
          // more attributes into it.
          return false;
        }
        if (!g_->src_complete) {
          WriteEmbeddedImageSource(c_, g_);
          g_->src_complete = true;
          // The source text already brought a border attribute; noting it here stops the border
          // record and Defaults from adding another.
          if (g_->border_in_source) border_attribute_ = true;
        }
        // For an attachment icon in a message both sizes are marked as written though nothing is
        // put out, so later header records and Defaults add none.
        if (c_->attachment_icon_pending && c_->MimeMode) {
          g_->height_written = g_->width_written = true;
        } else {
          SizeFromGraphic(true);
          SizeFromGraphic(false);
        }
        break;
      }
      case 125:
      case SIG_CD_BITMAPHEADER: {
        const bool bitmap = r->signature == SIG_CD_BITMAPHEADER;
        const std::uint32_t h = RecordU16(r, bitmap ? 8 : 10), w = RecordU16(r, bitmap ? 6 : 8);
        // A zero size leaves the flag clear, so a later record or Defaults can still supply one.
        if (!g_->height_written && h) {
          std::string v;
          if (!ExtraValue(g_->extra, "height=", &v)) Put(FormatText(" height=\"%u\"", h));
          g_->height_written = true;
        }
        if (!g_->width_written && w) {
          std::string v;
          if (!ExtraValue(g_->extra, "width=", &v)) Put(FormatText(" width=\"%u\"", w));
          g_->width_written = true;
        }
        break;
      }
      case kSigNames:
      case kSigNames2: {
        // One set of names and extra attributes per element: a second record would repeat them.
        if (names_written_) break;
        names_written_ = true;
        // Height and width of the extra attributes are written by the size steps; src by step 7.
        std::string copy = g_->extra;
        // Removed from a copy: g_->extra must keep both values because SizeFromGraphic and
        // Defaults look them up there.
        RemoveExtra(&copy, "height=");
        RemoveExtra(&copy, "width=");
        if (c_->OutputFormat == 4) {
          // An XHTML page takes only well-formed pairs that repeat none of the element's own attributes.
          std::vector<std::string> taken = {"src",   "alt",   "height", "width", "border", "vspace",
                                            "hspace", "align", "usemap", "caption"};
          AddBlockAttributeNames(r, &taken);
          copy = XmlExtraAttributes(copy, taken);
        }
        std::string collected;
        if (!status_) status_ = ProcessXMLAttributes(r, c_, &copy, &collected);
        // Style text collected from the attributes is trimmed and ended with a semicolon, so that
        // the next declaration can follow directly: "color:red " becomes "color:red;".
        if (!collected.empty()) {
          while (!collected.empty() && collected.back() == ' ') collected.pop_back();
          if (!collected.empty() && collected.back() != ';') collected += ';';
          style_ += collected;
        }
        break;
      }
      case kSigAlt: {
        // One alternative text per element: a second record would repeat the attribute.
        if (alt_written_) break;
        alt_written_ = true;
        const std::string_view text = StoredAlt(c_, r);
        // An empty text still writes alt="", so a blank alternative text reaches the page as an
        // empty attribute.
        Put(" alt=\"" + (text.empty() ? std::string() : StoredAttributeText(c_, text)) + "\"");
        break;
      }
      case kSigBorder: {
        // One border, spacing and border style per element: a second record would repeat the attributes.
        if (border_written_) break;
        // No border means a zero field at 8 and a clear lowest bit at 22. That case writes
        // border="0" even for EPUB, whereas a border with a width gets no attribute there.
        const bool none = RecordU16(r, 8) == 0 && !(RecordU16(r, 22) & 1);
        if (none) {
          if (!border_attribute_) Put(" border=\"0\"");
          border_attribute_ = true;
        } else if (!(c_->OptionFlags5 & kOF5Epub) && !border_attribute_) {
          Put(FormatText(" border=\"%u\"", RecordU16(r, 12)));
          border_attribute_ = true;
        }
        const std::uint32_t top = RecordU16(r, 34), left = RecordU16(r, 36), bottom = RecordU16(r, 38), right = RecordU16(r, 40);
        if (top + bottom) {
          CountImprovement(c_);
          // One attribute covers both top and bottom, so the larger wins: top 4 and bottom 10 give
          // vspace="10". The horizontal spacing works the same way.
          Put(FormatText(" vspace=\"%u\"", std::max(top, bottom)));
        }
        if (left + right) {
          CountImprovement(c_);
          Put(FormatText(" hspace=\"%u\"", std::max(left, right)));
        }
        if (ProcessXMLBorder(r, c_) == 0 && c_->session) {
          // ProcessXMLBorder leaves its style text in the session's work buffer, which is copied
          // at once, before other code can reuse the buffer.
          std::string css = c_->session->work_buffer1;
          while (!css.empty() && css.front() == ' ') css.erase(css.begin());
          if (!css.empty()) {
            CountImprovement(c_);
            style_ += css;
          }
        }
        // Set even when no attribute was written, so that Defaults does not add "border:none" over
        // the record's own border.
        border_written_ = true;
        break;
      }
      default:
        break;
    }
    return true;
  }

  void Alignment() {
    const bool rtl = c_->paragraph_rtl != 0;
    if (!(c_->OptionFlags5 & kOF5Epub)) {
      if (g_->wrap) {
        // The comparison with `rtl` swaps the sides: a wrap value of 1 means left in a
        // left-to-right paragraph and right in a right-to-left one, and other values mean the
        // opposite.
        const bool left = (RecordU16(g_->wrap, 2) == 1) != rtl;
        Put(left ? " align='left'" : " align='right'");
        c_->element_aligned = 1;
      } else if (g_->valign) {
        // A wrap and a vertical alignment would both need the single align attribute, so the
        // vertical one is used just when there is no wrap record.
        c_->element_aligned = 1;
        switch (RecordU16(g_->valign, 2)) {
          case 1: Put(" align='middle'"); break;
          case 2: Put(" align='top'"); break;
          case 5: Put(" align='bottom'"); break;
          default: break;
        }
      }
    } else {
      if (g_->wrap) {
        const bool left = (RecordU16(g_->wrap, 2) == 1) != rtl;
        style_ += left ? "float:left;" : "float:right;";
        c_->element_aligned = 1;
      }
      // Not an alternative to the wrap here: float and vertical-align are separate style
      // properties, so an EPUB image can have both.
      if (g_->valign) {
        c_->element_aligned = 1;
        switch (RecordU16(g_->valign, 2)) {
          case 1: style_ += "vertical-align:middle;"; break;
          case 2: style_ += "vertical-align:top;"; break;
          case 5: style_ += "vertical-align:bottom;"; break;
          default: break;
        }
      }
    }
  }

  void Defaults() {
    const bool tags = (c_->OptionFlags1 & kOF1StandardFontTags) != 0;
    // Runs after the records, so it fills just the gaps they left. Without a border record the
    // image gets border="0" with standard font tags, or "border:none;" in the style without them.
    if (!border_written_) {
      if (tags) {
        if (!border_attribute_) Put(" border=\"0\"");
      } else {
        style_ += "border:none;";
      }
    }
    // The last resort for each size: the author's value if there is one, else 100 pixels, as an
    // attribute or as a style depending on the same option.
    for (bool height : {true, false}) {
      bool& written = height ? g_->height_written : g_->width_written;
      if (written) continue;
      const char* word = height ? "height" : "width";
      std::string value;
      if (ExtraValue(g_->extra, height ? "height=" : "width=", &value)) Put(FormatText(" %s=\"%s\"", word, AuthoredValue(c_, value).c_str()));
      else if (tags) Put(FormatText(" %s=\"100\"", word));
      else style_ += FormatText("%s:100px;", word);
    }
  }

  void Close() {
    // XHTML requires an alternative text on every image.
    if (!alt_written_ && !(g_->alt_in_source) && c_->OutputFormat == 4) Put(" alt=\"\"");
    // Written once and late, because the records, Alignment and Defaults may each have added to
    // it.
    if (!style_.empty()) Put(" style=\"" + AttributeText(style_) + "\"");
    if (g_->map) Put(" usemap=\"#" + ImageMapName(c_, g_->map) + "\"");
    const char* suffix = c_->EmptyTagSuffix ? c_->EmptyTagSuffix : "";
    Put(FormatText("%s>", suffix));
    // Closes the link and the figure or table around an attachment icon. Those elements were
    // opened before this image, so their closing tags must match what was written there.
    if ((c_->OptionFlags6 & kOF6Caption) && c_->attachment_icon_pending) {
      // The length is bounded by the array size, so a caption that fills the whole array without a
      // terminator is still read correctly.
      const std::string caption =
          StoredAttributeText(c_, std::string_view(c_->attachment_caption, ::strnlen(c_->attachment_caption,
                                                                                       sizeof c_->attachment_caption)));
      if (c_->OptionFlags6 & kOF6CaptionFigure) Put("<figcaption>" + caption + "</figcaption></a></figure>");
      else if (!caption.empty() && g_->caption) Put(FormatText("<br%s>", suffix) + caption + "</a></td></tr></table>");
      else Put("</a></td></tr></table>");
      // Cleared so that the next image is not taken for an attachment icon and given these closing
      // tags again.
      c_->attachment_icon_pending = 0;
    }
  }

 private:
  RenderContext* c_;
  GraphicGroup* g_;
  std::string style_;
  // Records that a border record was handled, which is not the same as border_attribute_: that one
  // says the tag already holds a border attribute, possibly from the picture's source text.
  bool border_written_ = false;
  bool border_attribute_ = false;
  bool alt_written_ = false;
  bool names_written_ = false;
  std::uint16_t status_ = 0;
};

}  // namespace

void CountImprovement(RenderContext* c) {
  if (c->OptionFlags4 & kOF4LogImprovements) ++c->improvement_count;
}

std::uint16_t FlushBefore(RenderContext* c, std::uint32_t more) {
  if (!c->FlushSize || !c->output_cursor || !c->output_buffer) return 0;
  const std::uint32_t fill = static_cast<std::uint32_t>(c->output_cursor - c->output_buffer);
  // With a flush size of 1000 the limit is 960, so 900 buffered characters plus 60 fit and 61
  // cause a flush. A size of 40 or less gives a limit of 0, which flushes whenever the buffer
  // holds something.
  const std::uint32_t limit = c->FlushSize > 40 ? c->FlushSize - 40 : 0;
  if (fill == 0 || fill + more <= limit) return 0;
  const std::uint16_t s = RunOutputSink(c, 0);
  // The sink may leave text in the buffer, so the cursor moves to the end of whatever stands
  // there; the search is bounded by the room left in the buffer.
  if (c->output_cursor)
    c->output_cursor += ::strnlen(c->output_cursor,
                                  static_cast<std::size_t>(c->output_buffer + c->buffer_size - c->output_cursor));
  return s;
}

// Turns the group that starts at c->record_ into one image element and leaves c->record_ on the
// record that ended the group, or null at the end of the list. The caller continues from there, so
// each early return must move the cursor too.
std::uint16_t PXMLGr(RenderContext* c, std::uint16_t, std::uint16_t level) {
  if (!c || !c->record_) return 0;
  const bool debug = QuorvelDebugLevel() > 2;
  if (debug) plat::LogEvent(0, "PXMLGr - IN");
  // An attachment hotspot's icon that the options leave out.
  if (c->attachment_icon_pending && SkipAttachmentIcon(c)) {
    while (c->record_->next && IsIconGroupRecord(c->record_->next->signature)) Next(c);
    // The loop halts on the last icon record itself, so one more step is needed to get past it.
    Next(c);
    return 0;
  }
  if (c->ImageHandling == 0 ||
      (c->MimeMode && c->attachment_icon_pending &&
       (c->AttachmentHandling == 4 || (c->AttachmentHandling == 8 && !(c->OptionFlags6 & kOF6Caption))))) {
    Next(c);
    return 0;
  }
  if (debug) plat::LogEvent(0, "PXMLGr - Step 1");
  if ((c->OptionFlags3 & kOF3SuppressImages) && !c->attachment_icon_pending) {
    if (QuorvelDebugLevel() > 0) plat::LogEvent(0, "Image suppressed due to SuppressImages setting");
    static constexpr std::uint16_t kStops[] = {SIG_CD_END, SIG_CD_TEXT, SIG_CD_TEXT_ALT, 170, 174, 127, 164, 208, 165, 209};
    // Starts at the current record and halts at a stop signature or at the last record. Which of
    // the two happened is tested again below, and without a stop the cursor becomes null.
    cdrecord_info* r = c->record_;
    while (r->next && std::find(std::begin(kStops), std::end(kStops), r->signature) == std::end(kStops)) r = r->next;
    const bool stopped = std::find(std::begin(kStops), std::end(kStops), r->signature) != std::end(kStops);
    c->record_ = stopped ? r : nullptr;
    return 0;
  }
  GraphicGroup g;
  if (debug) plat::LogEvent(0, "PXMLGr - Step 2");
  g.db_url_path = DatabaseUrlPath(c);
  if (!c->ImageURLDirectory && c->session) {
    std::string dir = c->item && c->item->FilePath ? c->item->FilePath : "";
    std::replace(dir.begin(), dir.end(), '\\', '/');
    // Built from the item's file path on first need and kept on the context, so later images find
    // it set and skip this step.
    c->ImageURLDirectory = PoolDuplicateText(c->session, __LINE__, "graphics", dir.c_str());
    if (!c->ImageURLDirectory) return kRenderStatusNoRoom;
  }
  if (debug) plat::LogEvent(0, "PXMLGr - Step 5");
  Scan(c, &g);
  Element e(c, &g);
  if (debug) plat::LogEvent(0, "PXMLGr - Step 8");
  if (g.map) {
    CountImprovement(c);
    // The map has to be written before "<img", since no element can stand inside an open tag. A
    // failure is remembered in g.status, but the image is still written.
    const std::uint16_t s = ProcessXMLImageMap(c, g.map, SIG_CD_GRAPHIC, static_cast<std::uint16_t>(level + 1));
    if (s) g.status = s;
  }
  std::string src;
  const bool named_by_resource = g.resource && RecordU16(g.resource, 8) == 3 && RecordU16(g.resource, 10) == 19;
  // A source written by the author or a matching resource reference gives the image a usable
  // address, so the bitmap test is not even made for those.
  if (!ExtraValue(g.extra, "src=", &src) && !named_by_resource && BitmapLeftOutOfMessage(c, &g)) {
    // Left out of the message: its alternative text stands in the page instead.
    std::string text;
    if (g.alt) EncodeStoredText(c, StoredAlt(c, g.alt), TextMode::kMarkup, &text);
    if (!text.empty()) e.Put(text);
    c->record_ = g.stop;
    return e.status() ? e.status() : g.status;
  }
  e.Put("<img");
  if (ExtraValue(g.extra, "src=", &src)) {
    e.Put(" src=\"" + AuthoredValue(c, src) + "\"");
    // Both flags keep the resource step and the graphic record from writing another source. Taking
    // "src=" out of the extra text keeps the names record from repeating it.
    g.src_opened = g.src_complete = true;
    RemoveExtra(&g.extra, "src=");
  }
  if (debug) {
    // The last ten characters written.
    const char* end = c->output_cursor ? c->output_cursor : c->output_buffer;
    const char* from = end && end - c->output_buffer > 10 ? end - 10 : c->output_buffer;
    plat::LogEvent(0, "PXMLGr - Step 9 %s", std::string(from, static_cast<std::size_t>(end - from)).c_str());
  }
  if (!g.src_complete && named_by_resource)
    WriteImageResourceSource(c, &g);
  bool whole = true;
  // The second pass over the records Scan has seen: attributes appear in record order, and the
  // pass ends early once Record has closed the tag.
  for (cdrecord_info* r = c->record_; r != g.stop && whole; r = r->next) {
    if (debug) plat::LogEvent(0, "PXMLGr - Step 16 %ld", static_cast<long>(r->signature));
    whole = e.Record(r);
  }
  if (whole) {
    e.Alignment();
    e.Defaults();
    e.Close();
  }
  // Done even when the tag was closed early, so the records of this group are not rendered a
  // second time.
  c->record_ = g.stop;
  if (debug) plat::LogEvent(0, "PXMLGr - OUT");
  // A failed write takes precedence over a status left by the image map or the source stages.
  if (e.status()) return e.status();
  return g.status;
}
