// The image description of an element and the procedures the image source rules share (see imagedesc.h).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "htmlimport/attributes.h"
#include "htmlimport/capture.h"
#include "htmlimport/cascade.h"
#include "htmlimport/cleaner_memory.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/csslength.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/imagedesc.h"
#include "htmlimport/paraprops.h"
#include "platform/core/bytes.h"
#include "platform/core/text.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/imagebuilder.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/imagerecords.h"
#include "richtext/records/textsearch.h"
#include "richtext/records/targetreaders.h"
#include "session/dbnotes.h"
#include "session/propstr.h"

namespace {

// RestoreAltText matches this signature to find the record holding the alternate text.
constexpr std::uint16_t kSigAltTextRecord = 0xFFCA;
// The charset ImportTextToNative falls back on when there is no import or its charset is 0.
constexpr std::uint16_t kUtf8Charset = 171;
// How far back from the current record the alternate-text record of a graphic just written is looked for.
constexpr int kAltRestoreReach = 64;

// One size property: the CSS value, else the attribute, through CssLengthToPixels (default 100).
void ReadSize(htmlimport_info* import, cleaner_node_info* node, const char* name, std::uint16_t* pixels,
              bool* given) {
  int allocated = 0;
  // The style value comes first and may be allocated, so the flag is kept until the text has been
  // read for the last time.
  const char* value = GetStyleValue(node, name, &allocated, import->style_rules);
  const char* text = value ? value : GetAttributeValue(node, name);
  if (text) {
    // The result is clamped to 16 bits: -5 becomes 0 and 70000 becomes 65535. A size counts as
    // given when it is positive, or when its text starts with a digit and the import allows zero
    // sizes, so "0" depends on that setting. With neither style nor attribute, both outputs keep
    // their values.
    const int px = CssLengthToPixels(import, text, 100);
    *pixels = static_cast<std::uint16_t>(std::clamp(px, 0, 0xFFFF));
    *given = px > 0 || (std::isdigit(static_cast<unsigned char>(*text)) && import->allow_zero_size);
  }
  // `text` may point into this value, so it is freed only after the conversion. A value taken from
  // the attribute is not freed here.
  if (value && allocated) CleanerFree(const_cast<char*>(value));
}

// Null is accepted, so the caller can pass a sibling without testing it first.
bool IsWrapSquare(const cleaner_node_info* n) {
  if (!n || !n->element || !plat::EqualsNoCase(n->element, "w:wrap")) return false;
  const char* type = GetAttributeValue(n, "type");
  return type && plat::EqualsNoCase(type, "square");
}

}  // namespace

// Cuts to at most `max` bytes without splitting a UTF-8 character, stepping back while the first
// byte dropped is a continuation byte. For the bytes 61 C3 A9 and a limit of 2, byte 2 is A9, so
// the cut moves to 1 and only "a" remains.
std::string CutAtCharacter(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return text;
}

// The extension is found anywhere in the name, so "a.gif?x=1" is a GIF. The order of the tests
// decides when several occur: "a.gif.png" is a GIF too.
std::uint16_t ImageKindOfName(const std::string& name, std::uint16_t other) {
  const char* n = name.c_str();
  if (FindNoCase(n, ".gif")) return kImageGif;
  if (FindNoCase(n, ".jpeg") || FindNoCase(n, ".jpg")) return kImageJpeg;
  if (FindNoCase(n, ".png")) return kImagePng;
  return other;
}

// Expects a fresh description: a field whose attribute is missing is left as it was. The CSS float
// is read after the attributes because it overrides `align`.
void ReadImageDescription(AlterContext*, htmlimport_info* import, cleaner_node_info* node, ImageDescription* d) {
  d->node = node;
  ReadSize(import, node, "width", &d->width, &d->width_given);
  ReadSize(import, node, "height", &d->height, &d->height_given);

  // One pass over the attributes: names without case, the later of two counts.
  for (const cleaner_attr_info* a = node->attributes; a; a = a->next) {
    if (!a->name) continue;
    // An attribute without a value becomes empty text and still sets its has_ flag.
    const std::string value = a->value ? a->value : "";
    const char* name = a->name;
    if (plat::EqualsNoCase(name, "src")) {
      // Skips leading blanks and line ends. If nothing else is there the search returns npos,
      // which the minimum turns into the length, so the source becomes empty instead of substr
      // throwing.
      d->source = value.substr(std::min(value.find_first_not_of(" \n\r"), value.size()));
    } else if (plat::EqualsNoCase(name, "usemap")) {
      d->has_usemap = true;
      d->usemap = value;
    } else if (plat::EqualsNoCase(name, "border")) {
      d->has_border = true;
      d->border_text = value;
      // Text that is no number gives 0, "2px" gives 2, and negative values give 0. The raw text is
      // kept as well, for the option text of an "?OpenElement" graphic.
      d->border = static_cast<std::uint16_t>(std::clamp(std::atol(value.c_str()), 0L, 0xFFFFL));
    } else if (plat::EqualsNoCase(name, "align")) {
      d->has_align = true;
      d->align = value;
    } else if (plat::EqualsNoCase(name, "alt")) {
      d->has_alt = true;
      d->alt = value;
    } else if (plat::EqualsNoCase(name, "hspace")) {
      d->has_hspace = true;
      d->hspace = value;
    } else if (plat::EqualsNoCase(name, "vspace")) {
      d->has_vspace = true;
      d->vspace = value;
    }
  }
  if (d->has_alt) {
    // The element's text is translated like the text runs; the blank-alt text is an option value, which
    // the record builders store as it is, and so is taken the same way here.
    if (d->alt.empty() && import->blank_alt_text) {
      d->alt = import->blank_alt_text;
      d->alt_native = d->alt;
    } else {
      d->alt_native = ImportTextToNative(import, d->alt);
    }
    // Prepared once here, since several writers need the same text to find the record again in
    // RestoreAltText.
    d->alt_stand_in = AltStandIn(d->alt_native);
  }

  // Float: word-processor image data wrapped square is aligned left; else the CSS float decides.
  const bool imagedata = node->element && plat::EqualsNoCase(node->element, "v:imagedata");
  if (!d->has_align && imagedata) {
    // The wrap element may be the next sibling or the one after it, so one other node can stand
    // between.
    if (IsWrapSquare(node->next) || (node->next && IsWrapSquare(node->next->next))) {
      d->has_align = true;
      d->align = "left";
    }
    // Image data without an `align` attribute never reaches the CSS float, whether or not a square
    // wrap was found.
    return;
  }
  std::uint16_t how = 0;
  int allocated = 0;
  const char* fl = StyleAttrElem(node, "float", nullptr, nullptr, nullptr, nullptr, nullptr, &how, 1, &allocated,
                                 import->style_rules);
  // A float containing "left" or "right" replaces an `align` attribute; another value, such as
  // "none", leaves it in force.
  if (fl) {
    if (FindNoCase(fl, "left")) {
      d->has_align = true;
      d->align = "left";
    } else if (FindNoCase(fl, "right")) {
      d->has_align = true;
      d->align = "right";
    }
    if (allocated) CleanerFree(const_cast<char*>(fl));
  }
}

std::string ImportTextToNative(const htmlimport_info* import, std::string_view text) {
  if (text.empty()) return std::string();
  // One source byte becomes at most three LMBCS bytes (a character of the 0x14 group), a four-byte
  // UTF-8 character six.
  std::vector<char> buffer(text.size() * 3 + 16);
  const std::uint32_t n = TranslateToLMBCS(nullptr, text.data(), static_cast<std::int32_t>(text.size()), buffer.data(),
                                           static_cast<std::uint32_t>(buffer.size()),
                                           import && import->charset ? import->charset : kUtf8Charset);
  // A count of 0 or one that fills the buffer is not taken as a complete translation, and the
  // source text is returned unchanged.
  if (n == 0 || n >= buffer.size()) return std::string(text);
  return std::string(buffer.data(), n);
}

// Replaces quotes and option delimiters byte for byte, so "Tom's=1" becomes "Tom_s_1". The length
// must stay the same, because RestoreAltText writes the native text over it in place.
std::string AltStandIn(std::string_view native) {
  std::string out(native);
  for (char& ch : out)
    if (ch == '\0' || ch == '\'' || ch == '"' || ch == '|' || ch == '~' || ch == '=') ch = '_';
  return out;
}

// Puts the native text back into the record just written, walking backwards from the current one.
// Call it right after the builder, while the record is still within reach. If no record matches,
// nothing changes.
void RestoreAltText(htmlimport_info* import, const std::string& stand_in, const std::string& native) {
  if (!import || stand_in == native || stand_in.size() != native.size()) return;
  constexpr std::size_t kFixed = 12;
  int reach = kAltRestoreReach;
  for (cdrecord_info* r = import->current_record; r && reach-- > 0; r = r->previous) {
    if (r->signature == kSigImportBegin && r->record_length >= 6 && plat::LoadU16(r->data + 4) == kSigGraphic) return;
    // The length must match exactly, which keeps both the comparison and the copy inside the
    // record: a text of 5 bytes needs a record of 17.
    if (r->signature == kSigAltTextRecord && r->record_length == kFixed + native.size() &&
        std::memcmp(r->data + kFixed, stand_in.data(), stand_in.size()) == 0) {
      std::memcpy(r->data + kFixed, native.data(), native.size());
      return;
    }
  }
}

// An empty result means no border properties; WriteBufferImage uses that to decide whether it
// needs a bracket.
std::string ImageBorderSet(htmlimport_info* import, cleaner_node_info* node, int omit_zero) {
  std::string set;
  CalcBorderSetFromHTML(import, node, &set, omit_zero);
  return CutAtCharacter(std::move(set), kBorderSetMax);
}

std::uint16_t WriteBufferImage(AlterContext* c, htmlimport_info* import, const ImageDescription& d,
                               const std::uint8_t* bytes, std::uint32_t count, std::uint16_t kind) {
  const std::string set = ImageBorderSet(import, d.node, 1);
  // Begin and end records are written only when there is something to enclose; a width or height
  // alone does not call for them.
  const bool bracket = !set.empty() || d.has_alt || d.has_align || d.has_hspace || d.has_vspace;
  std::uint16_t status = 0;
  if (bracket && (status = AppendImportBegin(kSigGraphic, 1, import)) != 0) return status;
  // A failure here does not return at once: an opened bracket still gets its border and end
  // records, and the status is returned last.
  status = AppendImageFromBuffer(bytes, count, kind, &c->out, d.width, d.height, d.Alt(), d.Align(), d.HSpace(),
                                 d.VSpace(), nullptr, bracket ? 1 : 0);
  if (d.has_alt) RestoreAltText(import, d.alt_stand_in, d.alt_native);
  if (!bracket) return status;
  std::uint8_t record[kBorderInfoLength] = {};
  plat::StoreU16(record, kSigBorderInfo);
  plat::StoreU16(record + 2, kBorderInfoLength);
  const std::uint16_t border_status = ParseBorderProperties(c->session, kSigBorderInfo, record, set.c_str(), 1);
  // A border parsing status is noted in the import and does not become the result.
  SetImportStatus(import, border_status);
  if (std::uint16_t s = AppendImportRecord(record, kSigBorderInfo, kBorderInfoLength, import)) return s;
  if (std::uint16_t s = AppendImportEnd(kSigGraphic, 1, import)) return s;
  return status;
}

// Null `options` means the import's own replica id text. `with_alt` is false for editor images,
// whose alternate text names their origin.
std::uint16_t WriteResourceGraphic(AlterContext* c, htmlimport_info* import, const ImageDescription& d,
                                   const std::string& name, const char* options, bool with_alt) {
  const std::uint16_t status =
      BuildImage(3, 19, name.c_str(), options ? options : import->replica_id_text, 0, c, d.width, d.height,
                 with_alt ? d.Alt() : nullptr, d.Align(), d.HSpace(), d.VSpace(), d.Border());
  if (with_alt && d.has_alt) RestoreAltText(import, d.alt_stand_in, d.alt_native);
  return status;
}

// The caller opens and closes `note`. The status must be passed on, as ImageViewDocument removes
// the source document only when it is 0.
std::uint16_t WriteAttachmentImage(AlterContext* c, htmlimport_info* import, const ImageDescription& d,
                                   std::uint32_t db, std::uint32_t note, const std::string& name) {
  const std::uint16_t kind = FindNoCase(name.c_str(), ".gif") ? kImageGif : kImageJpeg;
  const std::uint16_t status = AppendImageFromAttachment(db, note, name.c_str(), kind, c, d.width, d.height, d.Alt(),
                                                         d.Align(), d.HSpace(), d.VSpace(), d.Border());
  if (d.has_alt) RestoreAltText(import, d.alt_stand_in, d.alt_native);
  return status;
}

// The search gets the description's width and height by address and may change them, so it must
// run before WriteResourceGraphic. The name is copied into a writable, terminated buffer for the
// call.
bool LookUpImageResource(AlterContext* c, htmlimport_info* import, ImageDescription* d, const std::string& name) {
  std::vector<char> text(name.begin(), name.end());
  text.push_back('\0');
  return FindImageResourceNote(c->session, import->resource_db, text.data(), nullptr, &d->width, &d->height) == 1;
}
