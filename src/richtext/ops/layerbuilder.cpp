// The layer builder and the CSS length parser.
#include "richtext/ops/layerbuilder.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/buildrecord.h"
#include "richtext/ops/tablebuilder.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/colors.h"
#include "richtext/records/fonts.h"
#include "richtext/records/htmlattributes.h"
#include "richtext/records/pabdef.h"
#include "session/lsxsessi.h"

using rtbuild::Form;
using rtbuild::Record;
using rtbuild::Sequence;

namespace {

// The layer signature is opened and closed at level 2 and the background's at level 1. The other
// signatures here are written as plain records between those pairs.
constexpr std::uint16_t kSigLayer = 108;
constexpr std::uint16_t kSigPositioning = 107;
constexpr std::uint16_t kSigBoxSize = 106;
constexpr std::uint16_t kSigBackground = 99;
constexpr std::uint8_t kSigBackgroundColour = 114;
constexpr std::uint16_t kSigImageResource = 0xFFF6;
constexpr std::uint16_t kSigIdName = 0xFF7A;
constexpr std::uint16_t kSigPabHide = 0xFFBB;

// LENGTH_VALUE is packed to 12 bytes, so its memory image is the stored form: flags at 0, length
// at 2, unit at 10. The record must reach at least `at` + 12.
void StoreLength(Record& r, std::size_t at, const LENGTH_VALUE& v) { std::memcpy(r.data() + at, &v, sizeof v); }

void StoreDouble(Record& r, std::size_t at, double d) { std::memcpy(r.data() + at, &d, sizeof d); }

// Empty parts are kept so that later ones hold their position: "10;;200" gives "10", "" and "200".
// A null text gives no parts, an empty text one empty part.
std::vector<std::string> Split(const char* text) {
  std::vector<std::string> parts;
  if (!text) return parts;
  std::string part;
  for (const char* p = text;; ++p) {
    if (*p == ';' || !*p) {
      parts.push_back(part);
      part.clear();
      if (!*p) break;
    } else {
      part += *p;
    }
  }
  return parts;
}

// The value of the first key present.
bool EitherValue(const char* p, const char* first, const char* second, std::string* value) {
  // The second key is looked up only when the first is absent, so "Scheme=" wins over "position=".
  return rtbuild::Value(p, first, value) || rtbuild::Value(p, second, value);
}

// A layer length from the caller's text: the unit a text names wins, and a bare number is in pixels, so
// that "10" places the layer as "10px" would rather than leaving it without a usable length.
void ParseLayerLength(LENGTH_VALUE* value, const char* text) {
  // The pixel unit has to be set before the parse, since the parser is told to keep the unit when
  // the text names none.
  if (value->unit == 0) value->unit = 2;
  ParseLengthValueCSS(value, text, 1);
}

// Finds the highest paragraph definition id in use, so that the caller can take the next one. The
// item's state must exist; without an output body the answer is the id last noted by the output.
std::uint16_t HighestOutputPabId(const AlterContext* c) {
  std::uint16_t highest = c->out.last_pab_id;
  const rtbody_info* body = c->item->state->output_body;
  // The id is the word at offset 4, so a definition shorter than 6 bytes is passed over.
  for (const cdrecord_info* n = body ? body->first_record : nullptr; n; n = n->next)
    if (n->signature == SIG_CD_PABDEFINITION && n->data && n->record_length >= 6)
      highest = std::max<std::uint16_t>(highest, plat::LoadU16(n->data + 4));
  return highest;
}

}  // namespace

std::uint8_t LayerScheme(std::string_view word, std::uint8_t otherwise) {
  if (rtbuild::EqualsNoCase(word, "absolute")) return 1;
  if (rtbuild::EqualsNoCase(word, "static")) return 0;
  if (rtbuild::EqualsNoCase(word, "relative")) return 2;
  if (rtbuild::EqualsNoCase(word, "fixed")) return 3;
  return otherwise;
}

std::uint8_t BackgroundRepeatMode(std::string_view word, std::uint8_t otherwise) {
  if (rtbuild::EqualsNoCase(word, "once")) return 1;
  if (rtbuild::EqualsNoCase(word, "tile")) return 4;
  // From here a beginning is enough: "vertically" gives 2 and "centered" gives 6, while "once" and
  // "tile" must match whole.
  if (rtbuild::StartsNoCase(word, "vert")) return 2;
  if (rtbuild::StartsNoCase(word, "horiz")) return 3;
  if (rtbuild::StartsNoCase(word, "cente")) return 6;
  if (rtbuild::StartsNoCase(word, "size")) return 5;
  return otherwise;
}

// Works in three steps: the words that set flags, the leading number, then the unit. A null text
// leaves the value as it was, and a text with no leading number gives length 0.
void ParseLengthValueCSS(LENGTH_VALUE* value, const char* text, int keep_unit) {
  if (!value || !text) return;
  const std::size_t n = std::strlen(text);
  if (rtbuild::Contains(text, "auto")) {
    value->flags |= kLengthAuto;
    // With `keep_unit` 0 the bare word leaves length and unit untouched. With 1 the parse goes on
    // and ends with length 0 and unit 0.
    if (n == 4 && keep_unit == 0) return;
  }
  if (rtbuild::Contains(text, "inherit")) {
    value->flags |= kLengthInherit;
    if (n == 7 && keep_unit == 0) return;
  }
  value->length = std::strtod(text, nullptr);
  if (keep_unit == 0) value->unit = 2;
  // A flagged value has no unit. Returning here also keeps "inherit" away from the unit search,
  // where its first two letters would be taken for inches.
  if (value->flags != 0) {
    value->unit = 0;
    return;
  }
  struct Unit {
    const char* text;
    std::uint8_t unit;
  } static constexpr kUnits[] = {{"px", 2}, {"%", 3}, {"in", 1}, {"ch", 6}, {"em", 4}, {"ex", 5}};
  // The first table entry found in the text decides, and without one the unit stays as set above.
  // Inches are stored as twips, 1440 to the inch: "1.5in" becomes 2160 with unit 1.
  for (const Unit& u : kUnits) {
    if (!rtbuild::Contains(text, u.text)) continue;
    value->unit = u.unit;
    if (u.unit == 1) value->length *= 1440.0;
    return;
  }
}

// `position` is a list "top;left;width;height", and named options in `properties` are parsed after
// it. The records go out in a fixed order: anchor, HTML identity, positioning, box size,
// background, first paragraph with its definition and reference, then the text and the closing
// record.
std::uint16_t BuildLayer(std::uint16_t z_index, AlterContext* context, const char* properties, const char* position) {
  AlterContext* c = context;
  if (!c || !c->session || !c->item || !c->item->state) return plat::ERR_BAD_ARGUMENT_SYS;
  const char* p = properties && *properties ? properties : nullptr;
  Sequence seq(&c->out);
  const std::vector<std::string> parts = Split(position);

  if (!seq.Begin(kSigLayer, 2) || !seq.Write(Record(kSigLayer, 18, Form::kByte))) return seq.status();
  if (rtbuild::Contains(p, "LayerHTML")) {
    std::vector<std::uint8_t> id;
    // When the reader finds no attributes, the identity record is left out and the layer goes on.
    if (ReadHTMLAttributeProperties(c->session, kSigIdName, "Layer", p, &id) &&
        !seq.WriteRaw(id.data(), kSigIdName, id.size()))
      return seq.status();
  }

  {
    Record r(kSigPositioning, 72, Form::kByte);
    std::string v;
    // The scheme is 1 (absolute) both when no option is given and when its word is unknown.
    r.U8(2, EitherValue(p, "Scheme=", "position=", &v) ? LayerScheme(v, 1) : 1);
    r.U32(4, z_index);
    LENGTH_VALUE sides[4] = {};  // top, left, bottom, right
    if (parts.size() > 0) ParseLayerLength(&sides[0], parts[0].c_str());
    if (parts.size() > 1) ParseLayerLength(&sides[1], parts[1].c_str());
    static constexpr const char* kKeys[4] = {"top=", "left=", "bottom=", "right="};
    // The named sides come after the list so that they replace its lengths: "5;8" with "left=20"
    // puts the left side at 20 pixels.
    for (int i = 0; i < 4; ++i)
      if (rtbuild::Value(p, kKeys[i], &v)) ParseLayerLength(&sides[i], v.c_str());
    // Four lengths of 12 bytes stand at 8, 20, 32 and 44 and end at 56, where the two browser
    // offsets begin; those fill the record to its 72 bytes.
    for (int i = 0; i < 4; ++i) StoreLength(r, 8 + 12 * static_cast<std::size_t>(i), sides[i]);
    StoreDouble(r, 56, std::strtod(rtbuild::ValueOr(p, "BrowserLeftOffset=", "0").c_str(), nullptr));
    StoreDouble(r, 64, std::strtod(rtbuild::ValueOr(p, "BrowserRightOffset=", "0").c_str(), nullptr));
    if (!seq.Write(r)) return seq.status();
  }
  {
    Record r(kSigBoxSize, 90, Form::kByte);
    LENGTH_VALUE width{}, height{};
    // The default also sets the unit to pixels. The parses below keep the unit, so a bare "250" is
    // read as 250 pixels.
    ParseLengthValueCSS(&width, "100px", 1);
    ParseLengthValueCSS(&height, "100px", 1);
    if (parts.size() > 2) ParseLengthValueCSS(&width, parts[2].c_str(), 1);
    if (parts.size() > 3) ParseLengthValueCSS(&height, parts[3].c_str(), 1);
    std::string v;
    if (rtbuild::Value(p, "width=", &v)) ParseLengthValueCSS(&width, v.c_str(), 1);
    if (rtbuild::Value(p, "height=", &v)) ParseLengthValueCSS(&height, v.c_str(), 1);
    StoreLength(r, 2, width);
    StoreLength(r, 14, height);
    if (!seq.Write(r)) return seq.status();
  }

  std::string image;
  const bool with_image = EitherValue(p, "BackgroundImage=", "background-image=", &image);
  // The background is bracketed only when there is an image; a colour alone is written without the
  // pair. The begin must come before the colour so that both stand inside it.
  if (with_image && !seq.Begin(kSigBackground, 1)) return seq.status();
  std::string colour;
  if (EitherValue(p, "BackgroundColor=", "background-color=", &colour)) {
    std::uint16_t index = 0, flags = 0;
    PackedRGB rgb = 0;
    // A colour that cannot be parsed is skipped without ending the layer.
    if (ParseColor(colour.c_str(), &index, &rgb, &flags) == 0 &&
        !seq.Color(kSigBackgroundColour, rgb, static_cast<std::uint16_t>(flags | COLOR_FLAG_RGB)))
      return seq.status();
  }
  if (with_image) {
    const std::string server = rtbuild::ValueOr(p, "BackgroundServer=");
    const std::string file = rtbuild::ValueOr(p, "BackgroundFilePath=");
    std::uint32_t flags = file.empty() ? 0 : 0x0C;
    std::string v;
    // TempOption replaces the flags entirely, including those set for a file path, and is cut to
    // 16 bits.
    if (rtbuild::Value(p, "TempOption=", &v)) flags = static_cast<std::uint16_t>(rtbuild::Decimal(v));
    const std::string replica = rtbuild::ValueOr(p, "BackgroundReplica=");
    if (!seq.Write(rtbuild::SharedImageReference(kSigImageResource, flags, image, server, file, replica)))
      return seq.status();
    Record b(kSigBackground, 44, Form::kByte);
    b.U8(2, rtbuild::Value(p, "BackgroundRepeat=", &v) ? BackgroundRepeatMode(v, 4) : 4);
    if (!seq.Write(b) || !seq.End(kSigBackground, 1)) return seq.status();
  }

  // The layer's first paragraph.
  c->paragraph_record[0] = static_cast<std::uint8_t>(SIG_CD_PARAGRAPH);
  c->paragraph_record[1] = 2;
  if (!seq.WriteRaw(c->paragraph_record, SIG_CD_PARAGRAPH, 2)) return seq.status();
  _CDPABDEFEXT d{};
  std::memcpy(static_cast<void*>(&d), c->pab_template, sizeof d);
  d.signature = SIG_CD_PABDEFINITION;
  d.length = kPabImageSize;
  // The id must be one above all those in the output, or the reference below could meet an older
  // definition: with 7 as the highest, the layer's paragraph gets 8.
  c->highest_pab_id = static_cast<std::uint16_t>(HighestOutputPabId(c) + 1);
  d.pab_id = c->highest_pab_id;
  // The paragraph text the caller gave for the layer (AppendLayer's extra text).
  if (auto& p = c->pab_changes; p.parsed) {
    // Changes the copy made from the template, not the template, and has to run before the
    // definition is written.
    ModifyPab(&d, &c->pab_criteria[0], p.flags_add, p.flags_remove, p.flags2_add, p.flags2_remove, p.flags3_add,
              p.flags3_remove, p.list_set[0], p.list_remove[0], p.shift_left, p.shift_right, p.shift_left_percent,
              p.shift_right_percent, &p.masks[0], false, false);
  }
  // The flag must be in the definition before it goes out, because the formula follows as a record
  // of its own. The scratch buffer must still hold the formula at this point.
  const bool hide = HideFormulaPending() && c->session->scratch_length > 0;
  if (hide) d.flags |= 0x0800;
  if (!seq.WriteRaw(&d, SIG_CD_PABDEFINITION, sizeof d)) return seq.status();
  if (hide) {
    Record r(kSigPabHide, 14, Form::kWord);
    // The same id ties the formula to the definition just written.
    r.U16(4, d.pab_id);
    r.Append(std::string_view(c->session->scratch,
                              std::min<std::size_t>(c->session->scratch_length, sizeof c->session->scratch)));
    if (!seq.Write(r)) return seq.status();
  }
  c->item->Modified = 1;
  std::uint8_t reference[4] = {static_cast<std::uint8_t>(SIG_CD_PABREFERENCE), 4, 0, 0};
  plat::StoreU16(reference + 2, d.pab_id);
  // The context keeps the reference as well, and has it before the write.
  std::memcpy(c->pab_reference_record, reference, 4);
  if (!seq.WriteRaw(reference, SIG_CD_PABREFERENCE, 4)) return seq.status();

  std::string font_text;
  const bool font_given = rtbuild::Value(p, "TextFont=", &font_text);
  if (font_given) ParseFontSpec(font_text.c_str(), nullptr, c->item->FaceTable(), c->font_work, c->font_mask);
  // With a permanent pen and no TextFont option, the font values already in the context are
  // applied.
  if (font_given || c->item->PermanentPen) {
    // This points into the item's state, so the changed font stays in the current header after the
    // layer is done.
    std::uint8_t* header = c->item->state->current_text_header;
    FONTID font = LoadFontId(header + 4);
    ApplyFontSpec(&font, nullptr, nullptr, c->font_work[0], c->font_mask[0]);
    StoreFontId(header + 4, font);
  }
  seq.Text(rtbuild::ValueOr(p, "Text="), c->item->state->current_text_header);
  // Closes the pair opened at the start; signature and level must be the same as there.
  seq.End(kSigLayer, 2);
  return seq.status();
}
