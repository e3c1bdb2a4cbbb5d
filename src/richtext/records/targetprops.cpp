// Target property writers: layer, horizontal rule, image map and areas, table display and style, row
// timer, tabs, alternate text, caption and HTML attributes; CD length values as CSS; quote characters.
#include "richtext/records/targetprops.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "platform/core/bytes.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/colors.h"
#include "richtext/records/fonts.h"

namespace {

// Bounded reads of a stored record: what lies past its end reads as zero or as an empty text.
class Fields {
 public:
  explicit Fields(PropertyRecord record) : r_(record) {}
  std::uint8_t U8(std::size_t at) const { return at < r_.size() ? r_[at] : 0; }
  std::uint16_t U16(std::size_t at) const { return at + 2 <= r_.size() ? plat::LoadU16(r_.data() + at) : 0; }
  std::uint32_t U32(std::size_t at) const { return at + 4 <= r_.size() ? plat::LoadU32(r_.data() + at) : 0; }
  double F64(std::size_t at) const {
    return at + 8 <= r_.size() ? std::bit_cast<double>(plat::LoadU64(r_.data() + at)) : 0.0;
  }
  std::span<const std::uint8_t> Bytes(std::size_t at, std::size_t n) const {
    if (at >= r_.size()) return {};
    return r_.subspan(at, std::min(n, r_.size() - at));
  }
  std::string_view Text(std::size_t at, std::size_t n) const {
    const auto b = Bytes(at, n);
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  }

 private:
  PropertyRecord r_;
};

PropertyRecord NodeRecord(const cdrecord_info* node) {
  return node && node->data ? PropertyRecord(node->data, node->record_length) : PropertyRecord();
}

// Appends whole keys to the text in the caller's area.
class PropertyOut {
 public:
  explicit PropertyOut(std::span<char> out) : out_(out) {
    const void* nul = out.empty() ? nullptr : std::memchr(out.data(), '\0', out.size());
    if (!nul) {
      status_ = plat::PC_OUTPUT_LIMIT;
      return;
    }
    length_ = static_cast<std::size_t>(static_cast<const char*>(nul) - out.data());
  }
  bool Add(std::string_view text) {
    if (status_) return false;
    if (length_ + text.size() + 1 > out_.size()) {
      status_ = plat::PC_OUTPUT_LIMIT;
      return false;
    }
    std::memcpy(out_.data() + length_, text.data(), text.size());
    length_ += text.size();
    out_[length_] = '\0';
    return true;
  }
  plat::STATUS status() const { return status_; }

 private:
  std::span<char> out_;
  std::size_t length_ = 0;
  plat::STATUS status_ = plat::NOERROR;
};

std::string Format(const char* format, auto... args) {
  char text[160];
  const int n = std::snprintf(text, sizeof text, format, args...);
  return n > 0 ? std::string(text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1)) : std::string();
}

// Truncates a stored floating-point value to an integer, kept within the range of long.
long Truncated(double value) {
  if (!std::isfinite(value)) return 0;
  // The largest long rounds up to 2^63 as a double, which no long holds: the bound is compared, never
  // converted.
  const double limit = static_cast<double>(std::numeric_limits<long>::max());
  const double whole = std::trunc(value);
  if (whole >= limit) return std::numeric_limits<long>::max();
  if (whole <= -limit) return std::numeric_limits<long>::min();
  return static_cast<long>(whole);
}

bool Asked(std::uint16_t selector, std::uint16_t index, std::uint16_t all) {
  return selector == index || selector == all;
}

bool IsWritten(std::span<std::uint32_t> written, std::uint16_t index) {
  return index < written.size() && written[index] != 0;
}
void MarkWritten(std::span<std::uint32_t> written, std::uint16_t index) {
  if (index < written.size()) written[index] = 1;
}

// The key form "Key=value " or, in value mode, the value alone.
std::string KeyOrValue(bool value_mode, std::string_view key, std::string_view value) {
  if (value_mode) return std::string(value);
  return std::string(key) + "=" + std::string(value) + " ";
}

std::string PaletteText(std::uint16_t index) {
  char text[17];
  FormatColorName(index, text, sizeof text, COLOR_TEXT_HEX);
  return text;
}

// A packed colour as palette text when it is a palette entry other than the first, else rgb().
std::string TableColorText(PackedRGB value) {
  if (value != 0) {
    const std::uint16_t index = PaletteIndexOf(value);
    if (index != 0) return PaletteText(index);
  }
  return Format("rgb(%d,%d,%d)", RedOf(value), GreenOf(value), BlueOf(value));
}

std::string QuotedKey(const char* key, std::string_view text) {
  const char q = QuoteCharFor(text.data(), text.size());
  return std::string(key) + "=" + q + std::string(text) + q + " ";
}

std::string LengthValueText(std::span<const std::uint8_t> value) {
  const Fields f(value);
  const std::uint16_t flags = f.U16(0);
  const double length = f.F64(2);
  const std::uint16_t units = f.U16(10);
  std::string text;
  if (flags & 1) text += "auto ";
  if (flags & 2) text += "inherit ";
  switch (units) {
    case 1: text += Format("%fin", length / 1440.0); break;
    case 2: text += Format("%ldpx", Truncated(length)); break;
    case 3: text += Format("%ld%%", Truncated(length)); break;
    case 4: text += Format("%ldem", Truncated(length)); break;
    case 5: text += Format("%ldex", Truncated(length)); break;
    case 6: text += Format("%ldch", Truncated(length)); break;
    default: break;
  }
  if ((flags & 3) && !text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

char QuoteCharFor(const char* text, std::size_t length) {
  const std::string_view t = text ? std::string_view(text, length) : std::string_view();
  if (t.find('\'') == std::string_view::npos) return '\'';
  if (t.find('"') == std::string_view::npos) return '"';
  if (t.find('|') == std::string_view::npos) return '|';
  return '~';
}

plat::STATUS FormatLengthValue(std::span<const std::uint8_t> length_value, std::span<char> out) {
  PropertyOut o(out);
  o.Add(LengthValueText(length_value));
  return o.status();
}

plat::STATUS WriteLayerProperties(PropertyRecord record, std::span<char> out, std::uint16_t selector,
                                  std::span<std::uint32_t> written) {
  constexpr std::uint16_t kAll = kLayerPropertyCount;
  const Fields f(record);
  PropertyOut o(out);
  auto key = [&](std::uint16_t index, const std::string& text) {
    if (!Asked(selector, index, kAll) || IsWritten(written, index)) return;
    if (o.Add(text)) MarkWritten(written, index);
  };
  static constexpr const char* kSchemes[] = {"static", "absolute", "relative", "fixed"};
  const std::uint8_t scheme = f.U8(2);
  key(9, Format("ZIndex=%d ", static_cast<std::int32_t>(f.U32(4))));
  key(8, std::string("Scheme=") + (scheme < 4 ? kSchemes[scheme] : "static") + " ");
  key(10, Format("BrowserLeftOffset=%ld ", Truncated(f.F64(56))));
  key(11, Format("BrowserRightOffset=%ld ", Truncated(f.F64(64))));
  key(0, "Top='" + LengthValueText(f.Bytes(8, 12)) + "' ");
  key(1, "Left='" + LengthValueText(f.Bytes(20, 12)) + "' ");
  return o.status();
}

plat::STATUS WriteHorizontalRuleProperties(const cdrecord_info* node, std::span<char> out, std::uint16_t selector,
                                           std::span<std::uint32_t> written) {
  if (!node || node->signature != SIG_CD_HORIZONTALRULE) return plat::NOERROR;
  constexpr std::uint16_t kAll = kHRPropertyCount;
  const Fields f(NodeRecord(node));
  PropertyOut o(out);
  const std::uint32_t flags = f.U32(4);
  const bool fit = flags & 0x04;
  if (Asked(selector, 0, kAll)) {
    if (fit) o.Add("FitToWindow='Yes' ");
    else if (selector == 0) o.Add("FitToWindow='No' ");
  }
  if (Asked(selector, 7, kAll)) {
    if (flags & 0x08) o.Add("No3DShadow='Yes' ");
    else if (selector == 7) o.Add("No3DShadow='No' ");
  }
  if (Asked(selector, 8, kAll) && !IsWritten(written, 8)) {
    if (flags & 0x01) {
      std::string colour = PaletteText(f.U16(12));
      const cdrecord_info* next = node->next;
      if (next && next->signature == SIG_CD_COLOR && next->data) {
        const std::uint16_t colour_flags = Fields(NodeRecord(next)).U16(2);
        if (colour_flags & COLOR_FLAG_SYSTEM) colour = "system";
        else if (colour_flags & COLOR_FLAG_NONE) colour = "none";
      }
      o.Add("Color='" + colour + "' ");
    } else if (selector == 8) {
      o.Add("Color='none' ");
    }
    MarkWritten(written, 8);
  }
  if (Asked(selector, 9, kAll) && !IsWritten(written, 9)) {
    if (flags & 0x02) o.Add("GradientColor='" + PaletteText(f.U16(14)) + "' ");
    else if (selector == 9) o.Add("GradientColor='none' ");
    MarkWritten(written, 9);
  }
  if (Asked(selector, 10, kAll)) {
    o.Add(fit ? Format("Width='%d%%' ", f.U16(8)) : Format("Width='%3.1f' ", f.U16(8) / 1440.0));
  }
  if (Asked(selector, 11, kAll)) o.Add(Format("Height='%3.1f' ", f.U16(10) / 1440.0));
  return o.status();
}

plat::STATUS WriteImageMapProperties(const cdrecord_info* node, std::span<char> out, std::uint16_t selector) {
  if (!node || node->signature != SIG_CD_IMAGEMAP) return plat::NOERROR;
  PropertyOut o(out);
  if (selector == 0 || selector == kImageMapPropertyCount) {
    const Fields f(NodeRecord(node));
    o.Add("MapName='" + std::string(f.Text(34, f.U16(8))) + "' ");
  }
  return o.status();
}

plat::STATUS WriteAreaProperties(const cdrecord_info* node, std::span<char> out, std::uint16_t selector) {
  if (!node || node->signature != SIG_CD_IMAGEMAPAREA) return plat::NOERROR;
  constexpr std::uint16_t kAll = kHotspotPropertyCount;
  const Fields f(NodeRecord(node));
  PropertyOut o(out);
  if (Asked(selector, 6, kAll)) {
    static constexpr const char* kShapes[] = {"rectangle", "rectangle", "circle", "polygon", "default"};
    const std::uint16_t shape = f.U16(8);
    o.Add(std::string("Shape=") + (shape < 5 ? kShapes[shape] : "rectangle") + " ");
  }
  if (Asked(selector, 7, kAll)) o.Add(Format("TabIndex=%d ", f.U16(10)));
  return o.status();
}

plat::STATUS WriteTableDisplayProperties(PropertyRecord record, std::span<char> out, std::uint16_t selector,
                                         std::span<std::uint32_t> written, bool value_mode) {
  constexpr std::uint16_t kAll = kTablePropertyCount;
  const Fields f(record);
  PropertyOut o(out);
  const std::uint32_t flags = f.U32(4);
  auto wanted = [&](std::uint16_t index) { return Asked(selector, index, kAll) && !IsWritten(written, index); };

  if (wanted(0)) {
    const char* width = (flags & 0x01) ? ((flags & 0x40) ? "FIT_TO_WINDOW" : "FIT_WITH_MARGINS") : "FIXED";
    if (o.Add(KeyOrValue(value_mode, "TableWidth", width))) MarkWritten(written, 0);
  }
  if (wanted(1)) {
    std::string display;
    bool animated = false;
    switch (f.U8(18)) {
      case 1: display = "ANIMATED Transition=ADVANCE_ON_CLICK", animated = true; break;
      case 2: display = "ANIMATED Transition=CONTINUALLY", animated = true; break;
      case 3: display = "ANIMATED Transition=ONCE", animated = true; break;
      case 6: display = "ANIMATED Transition=ONCE_ON_CLICK", animated = true; break;
      case 4:
        display = "TABBED";
        if (!value_mode) {
          if (flags & 0x100) display += " TabSide=LEFT";
          else if (flags & 0x200) display += " TabSide=BOTTOM";
          else if (flags & 0x400) display += " TabSide=RIGHT";
        }
        break;
      case 5: display = (flags & 0x80) ? "PROGRAMMABLE_TABBED" : "PROGRAMMABLE"; break;
      case 8: display = "CAPTIONS"; break;
      default: display = "BASIC"; break;
    }
    if (animated && value_mode) display = "ANIMATED";
    if (o.Add(KeyOrValue(value_mode, "RowDisplay", display))) {
      MarkWritten(written, 1);
      if (animated) MarkWritten(written, 3);
    }
  }
  if (wanted(8) && o.Add(KeyOrValue(value_mode, "TableBodyColor", TableColorText(f.U32(24))))) MarkWritten(written, 8);
  if (wanted(7) && o.Add(KeyOrValue(value_mode, "TableColor", TableColorText(f.U32(28))))) MarkWritten(written, 7);
  if (wanted(5)) {
    const std::uint8_t r = f.U8(34), g = f.U8(35), b = f.U8(36);
    if ((r | g | b) != 0 || selector == 5) {
      const std::string rgb = Format("RGB%d,%d,%d", r, g, b);
      if (o.Add(value_mode ? rgb + " " : "CellBorderColor=" + rgb + " ")) MarkWritten(written, 5);
    }
  }
  if (wanted(11) && (selector == 11 || (flags & 0x04))) {
    if (o.Add(KeyOrValue(value_mode, "BorderEffects", (flags & 0x04) ? "DROP_SHADOW" : "NONE"))) {
      MarkWritten(written, 11);
    }
  }
  return o.status();
}

plat::STATUS WriteTableStyleProperties(PropertyRecord record, std::span<char> out, std::uint16_t selector,
                                       std::span<std::uint32_t> written, bool value_mode) {
  constexpr std::uint16_t kAll = kTablePropertyCount;
  const Fields f(record);
  PropertyOut o(out);
  const std::uint16_t flags = f.U16(12);
  auto wanted = [&](std::uint16_t index) { return Asked(selector, index, kAll) && !IsWritten(written, index); };
  if (wanted(0) && o.Add(KeyOrValue(value_mode, "TableWidth", (flags & 0x0001) ? "FIT_WITH_MARGINS" : "FIXED"))) {
    MarkWritten(written, 0);
  }
  if (wanted(1) && o.Add(KeyOrValue(value_mode, "RowDisplay", "BASIC"))) MarkWritten(written, 1);
  if (wanted(6)) {
    const char* style = "NONE";
    if ((flags & 0x6F80) == 0x6F80) style = "Solid";
    else if (flags & 0x0800) style = "Alternating_Rows";
    else if (flags & 0x0400) style = "Alternating_Columns";
    else if (flags & 0x0080) style = "Left_Top";
    else if (flags & 0x0200) style = "Left";
    else if (flags & 0x2000) style = "Right_Top";
    else if (flags & 0x4000) style = "Right";
    else if (flags & 0x0100) style = "Top";
    if (o.Add(KeyOrValue(value_mode, "TableColorStyle", style))) MarkWritten(written, 6);
  }
  if (wanted(4)) {
    if (flags & 0x0004) o.Add(KeyOrValue(value_mode, "CellBorderStyle", "GROOVE"));
    else if (flags & 0x0008) o.Add(KeyOrValue(value_mode, "CellBorderStyle", "RIDGE"));
    else if (selector == 4) o.Add(KeyOrValue(value_mode, "CellBorderStyle", "SOLID"));
    MarkWritten(written, 4);
  }
  if (wanted(5) && o.Add(KeyOrValue(value_mode, "CellBorderColor", "RGB0,0,0"))) MarkWritten(written, 5);
  return o.status();
}

plat::STATUS WriteRowTimerProperties(PropertyRecord record, std::span<char> out, std::uint16_t selector,
                                     std::span<std::uint32_t> written, bool value_mode) {
  PropertyOut o(out);
  if (Asked(selector, 2, kTablePropertyCount)) {
    const std::string ms = Format("%lu", static_cast<unsigned long>(Fields(record).U32(2)));
    o.Add(KeyOrValue(value_mode, "RowCycleMilliseconds", ms));
    MarkWritten(written, 2);
  }
  return o.status();
}

plat::STATUS WriteTabProperties(PropertyRecord record, const NuvexRTItem* item, std::span<char> out,
                                std::uint16_t selector, std::span<std::uint32_t> written, bool value_mode) {
  constexpr std::uint16_t kAll = kTablePropertyCount;
  const Fields f(record);
  PropertyOut o(out);
  auto wanted = [&](std::uint16_t index) { return Asked(selector, index, kAll) && !IsWritten(written, index); };
  if (wanted(27)) {
    const std::uint16_t indent = f.U16(14);
    if (indent != 0 || selector == 27) {
      o.Add(value_mode ? Format("%4.2f", indent / 1440.0) : Format("TabIndent=\"%4.2f\" ", indent / 1440.0));
    }
    MarkWritten(written, 27);
  }
  if (wanted(26)) {
    const std::uint16_t equal = f.U16(12);
    if (equal != 0 || selector == 26) o.Add(KeyOrValue(value_mode, "TabsEqual", equal ? "Yes" : "No"));
    MarkWritten(written, 26);
  }
  if (wanted(28)) {
    if (f.U16(40) >= 14) {
      const auto font_bytes = f.Bytes(48, 4);
      const auto colour_bytes = f.Bytes(56, 6);
      FONTID font;
      if (font_bytes.size() == 4) font = LoadFontId(font_bytes.data());
      COLOR_VALUE colour;
      if (colour_bytes.size() == 6) {
        colour.flags = plat::LoadU16(colour_bytes.data());
        colour.red = colour_bytes[2];
        colour.green = colour_bytes[3];
        colour.blue = colour_bytes[4];
        colour.reserved = colour_bytes[5];
      }
      char text[256];
      const auto faces = item ? item->FaceTable() : std::span<const rtitem_face_info>();
      FormatFontText(font, &colour, faces, text, sizeof text, FONT_PROPERTY_FONT);
      o.Add(value_mode ? std::string(text) : "TabFont='" + std::string(text) + "' ");
    }
    MarkWritten(written, 28);
  }
  return o.status();
}

namespace {

plat::STATUS WriteQuotedText(PropertyRecord record, std::span<char> out, std::uint16_t selector,
                             std::span<std::uint32_t> written, std::uint16_t index, const char* key,
                             std::size_t text_offset) {
  PropertyOut o(out);
  if (Asked(selector, index, kGraphicPropertyCount) && !IsWritten(written, index)) {
    const Fields f(record);
    if (o.Add(QuotedKey(key, f.Text(text_offset, f.U16(4))))) MarkWritten(written, index);
  }
  return o.status();
}

}  // namespace

plat::STATUS WriteAltTextProperty(PropertyRecord record, std::span<char> out, std::uint16_t selector,
                                  std::span<std::uint32_t> written) {
  return WriteQuotedText(record, out, selector, written, 0, "AltText", 12);
}

plat::STATUS WriteCaptionProperty(PropertyRecord record, std::span<char> out, std::uint16_t selector,
                                  std::span<std::uint32_t> written) {
  return WriteQuotedText(record, out, selector, written, 1, "Caption", 28);
}

plat::STATUS WriteCaptionPropertyAt8(PropertyRecord record, std::span<char> out, std::uint16_t selector,
                                     std::span<std::uint32_t> written) {
  return WriteQuotedText(record, out, selector, written, 8, "Caption", 28);
}

plat::STATUS WriteHTMLAttributeProperties(PropertyRecord record, std::span<char> out, const char* prefix,
                                          std::uint16_t selector, std::uint16_t first, std::uint16_t all,
                                          std::span<std::uint32_t> written, bool value_mode) {
  PropertyOut o(out);
  for (std::uint16_t i = 0; i < 6; ++i) {
    if (IsWritten(written, static_cast<std::uint16_t>(first + i))) return o.status();
  }
  static constexpr const char* kNames[] = {"Id", "Class", "Style", "Title", "Other", "Name"};
  const Fields f(record);
  std::size_t at = 26;
  for (std::uint16_t i = 0; i < 6; ++i) {
    const std::uint16_t length = f.U16(4 + 2 * i);
    const std::string_view text = f.Text(at, length);
    at += length;
    const std::uint16_t index = static_cast<std::uint16_t>(first + i);
    if (selector != index && !(selector == all && length != 0)) continue;
    const bool added = value_mode ? o.Add(text)
                                  : o.Add(QuotedKey((std::string(prefix ? prefix : "") + "HTML" + kNames[i]).c_str(),
                                                    text));
    if (added) MarkWritten(written, index);
  }
  return o.status();
}
