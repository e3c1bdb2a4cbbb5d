// Setting the properties of a chunk's targets from a property string (see targetset.h).
#include "richtext/ops/targetset.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/buildrecord.h"
#include "richtext/ops/layerbuilder.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/colors.h"
#include "richtext/records/fonts.h"
#include "richtext/records/htmlattributes.h"
#include "richtext/records/targetreaders.h"
#include "richtext/records/writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using rtbuild::Contains;

// Rewrites the records of a chunk's targets from a Key=Value property string.
// ActSetTargetProperties gets one record at a time and passes it to the handler for the target
// type in arg1, which builds the changed record in the context's link_work_record and returns it
// through the output, or appends extra records straight to the context's own output.
// target_set_flags remembers which records a target already had, so that AddMissingTargetRecords
// adds just the absent ones. StartTargetPropertiesTarget has to run before each target to reset
// those flags.
constexpr std::uint16_t kSigAltText = 0xFFCA;
constexpr std::uint16_t kSigCaption = 0xFF76;
constexpr std::uint16_t kSigNames = 0xFF7A;
constexpr std::uint16_t kSigBorder = 0xFFFC;
constexpr std::uint16_t kSigPositioning = 107;
constexpr std::uint16_t kSigBoxSize = 106;
constexpr std::uint16_t kSigBackground = 99;
constexpr std::uint16_t kSigResource = 0xFFF6;
constexpr std::uint16_t kSigRule = 0xFFC9;
constexpr std::uint16_t kSigTarget = 0xFFF2;
constexpr std::uint16_t kSigLinkBegin = 0xFFAD;
constexpr std::uint16_t kSigLinkEnd = 174;
constexpr std::uint16_t kSigPabReference = 131;
constexpr std::uint16_t kSigGraphic = 153;

constexpr std::uint32_t kTypeGraphic = 15;
constexpr std::uint32_t kTypeRule = 27;
constexpr std::uint32_t kTypeLayer = 29;
constexpr std::uint32_t kTypeURLLink = 31;

constexpr std::size_t kAltFixed = 12;
constexpr std::size_t kCaptionFixed = 28;
constexpr std::size_t kTargetFixed = 12;
constexpr std::size_t kNamesFixed = 26;
constexpr std::size_t kResourceFixed = 34;
constexpr std::size_t kBorderSize = 58;
// The largest even length that fits the 16-bit length word; one more byte would need a pad that
// takes the record to 65536.
constexpr std::size_t kMaxWordRecord = 0xFFFE;

// The attribute keys of a names record, in the record's order, after the kind's prefix.
constexpr std::array<const char*, 6> kNameKeys = {"ID=", "Class=", "Style=", "Title=", "Other=", "Name="};

// These types share one handler, ParagraphRecord, which deals with borders only.
bool IsParagraphKind(std::uint32_t type) {
  return type == 21 || type == 36 || (type >= 40 && type <= 44);
}

// Depth 0 means no open group, and a depth above 100 is refused before it indexes the stack.
bool InnermostGroupIs(const AlterContext* c, std::uint16_t signature) {
  return c->begin_depth > 0 && c->begin_depth <= 100 && c->begun[c->begin_depth] == signature;
}

// A context without a property string acts like one with an empty string, so the key searches need
// no null check.
const char* Properties(const AlterContext* c) { return c->data_text ? c->data_text : ""; }

// RebuildNames fills `value` with the old text beforehand and relies on an absent key leaving it
// as it was.
bool Given(const AlterContext* c, const std::string& key, std::string* value) {
  return rtbuild::Value(Properties(c), key.c_str(), value);
}

// The context may have no item, in which case there is nothing to mark.
void MarkModified(AlterContext* c) {
  if (c->item) c->item->Modified = 1;
}

// Whether the property string has a key that asks for a border: BorderStyle=, BorderColor=,
// BorderEffects= or a BorderThickness key (any case). Only keys count, as the property tokeniser finds
// them: a value that holds such a word ("AltText='BorderStyle=none'") asks for none.
bool HasBorderKey(const char* p) {
  return rtbuild::HasKeyStarting(p, "BorderStyle", false) || rtbuild::HasKeyStarting(p, "BorderColor", false) ||
         rtbuild::HasKeyStarting(p, "BorderEffects", false) || rtbuild::HasKeyStarting(p, "BorderThickness", false);
}

// Sets the word header of a record built in `w` and makes its bytes even: with `counted` the pad byte
// counts in the record length, else the length stays odd. False when the record is too long for one.
bool FinishWordRecord(Bytes& w, std::uint16_t signature, bool counted) {
  // A 31-byte record becomes 32 bytes either way: counted, its length word says 32; not counted,
  // it says 31 and the pad is added after the length is stored. The header is written over the
  // first four bytes, so the caller must have put the fixed part in place already.
  if (counted && (w.size() & 1)) w.push_back(0);
  if (w.size() > kMaxWordRecord) return false;
  plat::StoreU16(w.data(), signature);
  plat::StoreU16(w.data() + 2, static_cast<std::uint16_t>(w.size()));
  if (w.size() & 1) w.push_back(0);
  return true;
}

// The record in the work copy becomes the action's output; any change of bytes marks the item.
plat::STATUS Emit(AlterContext* c, RecordActionOutput* out, const std::uint8_t* record, std::uint32_t length) {
  // The output points into the work copy and does not own it, so link_work_record must not be
  // changed again until the caller has used the record. The comparison keeps an item unmarked when
  // the given values equal the old ones.
  Bytes& w = c->link_work_record;
  if (w.size() != length || std::memcmp(w.data(), record, length) != 0) MarkModified(c);
  out->record = w.data();
  out->length = static_cast<std::uint32_t>(w.size());
  return plat::NOERROR;
}

// The six texts of a names record, clamped to the record.
std::array<std::string, 6> NameTexts(std::span<const std::uint8_t> r) {
  std::array<std::string, 6> texts;
  std::size_t at = kNamesFixed;
  // A record shorter than the fixed part yields six empty texts.
  for (std::size_t i = 0; i < texts.size() && r.size() >= kNamesFixed; ++i) {
    // The six length words start at 4 and the texts follow one another from 26. Lengths 3 and 5
    // put the second text at 29 and the third at 34. Start and length are both limited to the
    // record, so a wrong length word shortens a text instead of reading past the end.
    const std::size_t n = std::min<std::size_t>(plat::LoadU16(r.data() + 4 + 2 * i), r.size() - std::min(at, r.size()));
    texts[i].assign(reinterpret_cast<const char*>(r.data()) + std::min(at, r.size()), n);
    at += n;
  }
  return texts;
}

// A names record from the six texts; the old fixed part (or zeros) comes first.
bool BuildNames(Bytes& w, std::span<const std::uint8_t> old_fixed, const std::array<std::string, 6>& texts,
                bool counted_pad) {
  w.assign(kNamesFixed, 0);
  // Bytes 16 to 25 of the old fixed part survive; the header and the six length words before them
  // are written again below.
  std::copy_n(old_fixed.begin(), std::min(old_fixed.size(), kNamesFixed), w.begin());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Each size is checked before it is narrowed to a word; the sum of all texts is checked by
    // FinishWordRecord.
    if (texts[i].size() > kMaxWordRecord) return false;
    plat::StoreU16(w.data() + 4 + 2 * i, static_cast<std::uint16_t>(texts[i].size()));
    w.insert(w.end(), texts[i].begin(), texts[i].end());
  }
  return FinishWordRecord(w, kSigNames, counted_pad);
}

// A names record rebuilt from the kind's keys: a given value replaces its text, an absent key keeps it.
plat::STATUS RebuildNames(AlterContext* c, std::span<const std::uint8_t> r, const std::string& prefix,
                          bool counted_pad, RecordActionOutput* out) {
  std::array<std::string, 6> texts = NameTexts(r);
  for (std::size_t i = 0; i < texts.size(); ++i) Given(c, prefix + kNameKeys[i], &texts[i]);
  // The texts were copied out of the old record first, so building in the work copy cannot disturb
  // them.
  if (!BuildNames(c->link_work_record, r.first(std::min(r.size(), kNamesFixed)), texts, counted_pad))
    return plat::ERR_NOT_FOUND;  // longer than a record can be: the old one stays
  return Emit(c, out, r.data(), static_cast<std::uint32_t>(r.size()));
}

// A text record (alternate text, caption, target frame): the old fixed part, the new text with its length
// word at 4. Padded to even without counting the pad.
bool BuildTextRecord(Bytes& w, std::span<const std::uint8_t> r, std::size_t fixed, std::uint16_t signature,
                     const std::string& text) {
  // An empty `r` leaves the fixed part all zeros, which is how a new record is made. A
  // three-letter caption gives 28 + 3 = 31 bytes, a length word of 31 and one pad byte after it.
  w.assign(fixed, 0);
  std::copy_n(r.begin(), std::min(r.size(), fixed), w.begin());
  if (text.size() > kMaxWordRecord) return false;
  plat::StoreU16(w.data() + 4, static_cast<std::uint16_t>(text.size()));
  w.insert(w.end(), text.begin(), text.end());
  return FinishWordRecord(w, signature, false);
}

// A new text in place of the old: over it when the lengths agree (the pad byte after it cleared), else
// in a rebuilt record.
bool ReplaceText(Bytes& w, std::span<const std::uint8_t> r, std::size_t fixed, std::uint16_t signature,
                 const std::string& text) {
  const std::size_t old = plat::LoadU16(r.data() + 4);
  // With equal lengths neither length word changes, so the whole old record can be kept, including
  // bytes after the text. The second test makes sure the old text really lies inside the record.
  if (old == text.size() && fixed + old <= r.size()) {
    w.assign(r.begin(), r.end());
    std::copy(text.begin(), text.end(), w.begin() + static_cast<std::ptrdiff_t>(fixed));
    if (fixed + old < w.size()) w[fixed + old] = 0;
    return true;
  }
  return BuildTextRecord(w, r, fixed, signature, text);
}

// Caption position and font in a caption record held in `w`. The font parser's status.
plat::STATUS ApplyCaptionKeys(AlterContext* c, Bytes& w) {
  std::string v;
  // The position is the byte at 6. A value that starts with neither word leaves it unchanged.
  if (Given(c, "CaptionPosition=", &v)) {
    if (rtbuild::StartsNoCase(v, "Center")) w[6] = 1;
    else if (rtbuild::StartsNoCase(v, "Bottom")) w[6] = 0;
  }
  if (!Given(c, "CaptionFont=", &v)) return plat::NOERROR;
  MarkModified(c);
  fontspec_info spec[2]{};
  fontmask_info mask[2]{};
  // Without an item there is no face table, and the parser gets an empty one.
  const std::span<const rtitem_face_info> faces =
      c->item ? c->item->FaceTable() : std::span<const rtitem_face_info>{};
  const plat::STATUS s = ParseFontSpec(v.c_str(), nullptr, faces, spec, mask);
  if (s != plat::NOERROR) return s;
  // The old font is loaded and the parsed parts are applied over it under the mask, so the
  // specification need not name a complete font.
  FONTID font = LoadFontId(w.data() + 7);
  PackedRGB rgb = 0;
  ApplyFontSpec(&font, &rgb, nullptr, spec[0], mask[0]);
  StoreFontId(w.data() + 7, font);
  // An RGB of 0 is taken to mean that the specification gave none; the font's palette index then
  // supplies the colour, so that the record always carries explicit RGB. An index of 16 or more is
  // outside the lookup and leaves 0.
  if (rgb == 0 && font.color < 16) rgb = ColorPalette[font.color];
  w[11] = static_cast<std::uint8_t>(COLOR_FLAG_RGB);
  w[12] = 0;
  w[13] = RedOf(rgb);
  w[14] = GreenOf(rgb);
  w[15] = BlueOf(rgb);
  w[16] = 0;
  return plat::NOERROR;
}

// ---- graphic ----

plat::STATUS GraphicRecord(AlterContext* c, std::span<const std::uint8_t> r, std::uint16_t sig,
                           RecordActionOutput* out) {
  // A set flag means that this kind of record was met or already added, and
  // AddMissingGraphicRecords skips it.
  std::uint32_t& flags = c->target_set_flags;
  Bytes& w = c->link_work_record;
  std::string v;
  switch (sig) {
    case kSigAltText: {
      // Only the first alternate text is handled, and the flag outlasts a change of target because
      // StartTargetPropertiesTarget keeps it. It is set even when AltText= is absent.
      if (flags & kTargetSetAltText) return plat::NOERROR;
      flags |= kTargetSetAltText;
      if (!Given(c, "AltText=", &v)) return plat::NOERROR;
      if (!BuildTextRecord(w, r, kAltFixed, kSigAltText, v)) return plat::ERR_NOT_FOUND;
      return Emit(c, out, r.data(), static_cast<std::uint32_t>(r.size()));
    }
    case kSigCaption: {
      // A caption too short for its fixed part passes through without setting the flag, so it does
      // not count as the graphic's caption.
      if ((flags & kTargetSetCaption) || r.size() < kCaptionFixed) return plat::NOERROR;
      flags |= kTargetSetCaption;
      if (Given(c, "Caption=", &v)) {
        if (!ReplaceText(w, r, kCaptionFixed, kSigCaption, v)) return plat::ERR_NOT_FOUND;
      } else {
        // CaptionPosition= and CaptionFont= can be given without Caption=; the work copy then
        // starts as the old record.
        w.assign(r.begin(), r.end());
      }
      const plat::STATUS s = ApplyCaptionKeys(c, w);
      // The output is filled before the font parser's status is returned, so the new text and
      // position are in it even when the font was not understood.
      Emit(c, out, r.data(), static_cast<std::uint32_t>(r.size()));
      return s;
    }
    case kSigNames:
      // The flag is set before the key test, since a names record that stays unchanged must still
      // prevent a second one.
      flags |= kTargetSetGraphicNames;
      if (!Contains(Properties(c), "GraphicHTML") || r.size() < kNamesFixed) return plat::NOERROR;
      return RebuildNames(c, r, "GraphicHTML", true, out);
    case kSigBorder:
      flags |= kTargetSetGraphicBorder;
      w.assign(r.begin(), r.end());
      ParseBorderProperties(c->session, kSigBorder, w, Properties(c), 0);
      return Emit(c, out, r.data(), static_cast<std::uint32_t>(r.size()));
    case kSigGraphic:
      // A string without '=' holds no key, so no bracket is needed. A graphic already inside its
      // own group keeps that group; otherwise one is opened here to hold the records that may be
      // added.
      if (!std::strchr(Properties(c), '=') || InnermostGroupIs(c, kSigGraphic)) return plat::NOERROR;
      // AddMissingTargetRecords sees this flag and writes the matching end after the added
      // records.
      flags |= kTargetSetGroupOpened;
      MarkModified(c);
      return AppendCDBegin(kSigGraphic, 1, &c->out);
    case SIG_CD_END:
      // The graphic's own bracket closes: the missing records go inside it, before its end.
      if (r.size() >= 6 && plat::LoadU16(r.data() + 4) == kSigGraphic && !(flags & kTargetSetGroupOpened))
        return AddMissingTargetRecords(c);
      return plat::NOERROR;
    default:
      return plat::NOERROR;
  }
}

// ---- paragraphs ----

bool NextIsBorder(const cdrecord_info* node) {
  // Looks one record ahead, so that ParagraphRecord does not add a border where one follows,
  // either directly or as a begin record whose word at 4 names the border.
  const cdrecord_info* n = node ? node->next : nullptr;
  if (!n) return true;  // no following record: nothing to add
  if (n->signature == kSigBorder) return true;
  return n->signature == SIG_CD_BEGIN && n->data && n->record_length >= 6 && plat::LoadU16(n->data + 4) == kSigBorder;
}

// Starts from a zeroed 58-byte record and appends it straight to the output, not through the work
// copy. Paragraphs and graphics share it; callers check HasBorderKey first, because this writes a
// border whatever the string holds.
plat::STATUS WriteNewBorder(AlterContext* c) {
  Bytes b(kBorderSize, 0);
  plat::StoreU16(b.data(), kSigBorder);
  plat::StoreU16(b.data() + 2, static_cast<std::uint16_t>(kBorderSize));
  ParseBorderProperties(c->session, kSigBorder, b, Properties(c), 1);
  MarkModified(c);
  return AppendCDRecord(b.data(), kSigBorder, static_cast<std::uint16_t>(kBorderSize), &c->out);
}

// An existing border is edited in the work copy. A paragraph reference without a border behind it
// leads to a new one, but only when the string has a border key; the reference itself is left as
// it is.
plat::STATUS ParagraphRecord(AlterContext* c, std::span<const std::uint8_t> r, std::uint16_t sig,
                             RecordActionOutput* out) {
  if (sig == kSigBorder) {
    c->link_work_record.assign(r.begin(), r.end());
    ParseBorderProperties(c->session, kSigBorder, c->link_work_record, Properties(c), 0);
    return Emit(c, out, r.data(), static_cast<std::uint32_t>(r.size()));
  }
  if (sig == kSigPabReference && !NextIsBorder(c->current_record) && HasBorderKey(Properties(c)))
    return WriteNewBorder(c);
  return plat::NOERROR;
}

// ---- horizontal rule ----

plat::STATUS RuleRecord(AlterContext* c, std::span<const std::uint8_t> r, std::uint16_t sig,
                        RecordActionOutput* out) {
  if (sig == kSigRule) {
    // The parser edits the copy in place, and Emit then finds out whether anything changed.
    c->link_work_record.assign(r.begin(), r.end());
    ApplyHRuleOrColorProperties(c->session, kSigRule, c->link_work_record, Properties(c), 0);
    return Emit(c, out, r.data(), static_cast<std::uint32_t>(r.size()));
  }
  if (sig == kSigNames) {
    c->target_set_flags |= kTargetSetLayerNames;
    if (Contains(Properties(c), "HRHTML") && r.size() >= kNamesFixed) return RebuildNames(c, r, "HRHTML", false, out);
  }
  return plat::NOERROR;
}

// ---- layer ----

void LengthAt(AlterContext* c, Bytes& w, std::size_t at, const char* key) {
  // The old value is loaded first and the parser works on it. It is copied in and out with memcpy
  // because the offsets used, such as 2 and 14, need not be aligned for the type. The caller must
  // have checked that the field lies inside the record.
  std::string v;
  if (!Given(c, key, &v)) return;
  LENGTH_VALUE length{};
  std::memcpy(&length, w.data() + at, sizeof length);
  ParseLengthValueCSS(&length, v.c_str(), 0);
  std::memcpy(w.data() + at, &length, sizeof length);
}

// strtod returns 0 for text that is no number, so such a value stores 0 rather than keeping the
// old offset.
void DoubleAt(AlterContext* c, Bytes& w, std::size_t at, const char* key) {
  std::string v;
  if (!Given(c, key, &v)) return;
  const double d = std::strtod(v.c_str(), nullptr);
  std::memcpy(w.data() + at, &d, sizeof d);
}

// A layer's background image reference: the name replaced, over the old one when as long.
plat::STATUS BackgroundImage(AlterContext* c, std::span<const std::uint8_t> r, RecordActionOutput* out) {
  std::string v;
  if (r.size() < kResourceFixed || plat::LoadU32(r.data() + 4) != 0 || plat::LoadU16(r.data() + 8) != 3 ||
      plat::LoadU16(r.data() + 10) != 19 || !Given(c, "BackgroundImage=", &v))
    return plat::NOERROR;
  // Two hint blocks, with their lengths at 14 and 16, lie between the fixed part and the name.
  // Lengths 0 and 6 put the name at 34 + 6 = 40.
  const std::size_t at = kResourceFixed + plat::LoadU16(r.data() + 14) + plat::LoadU16(r.data() + 16);
  const std::size_t old = plat::LoadU16(r.data() + 12);
  if (at > r.size()) return plat::NOERROR;  // hints past the record: not a reference to rewrite
  Bytes& w = c->link_work_record;
  if (old == v.size() && at + old <= r.size()) {
    w.assign(r.begin(), r.end());
    std::copy(v.begin(), v.end(), w.begin() + static_cast<std::ptrdiff_t>(at));
  } else {
    // Everything before the name is kept, hints included; the old name and whatever followed it
    // are dropped.
    w.assign(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(at));
    w.insert(w.end(), v.begin(), v.end());
    if (v.size() > kMaxWordRecord) return plat::ERR_NOT_FOUND;
    plat::StoreU16(w.data() + 12, static_cast<std::uint16_t>(v.size()));
    if (!FinishWordRecord(w, kSigResource, false)) return plat::ERR_NOT_FOUND;
  }
  return Emit(c, out, r.data(), static_cast<std::uint32_t>(r.size()));
}

// Each case works on a different record of the layer, and sizes are checked before a field at a
// fixed offset is touched. Keys that are not given leave their fields alone, and Emit then reports
// no change.
plat::STATUS LayerRecord(AlterContext* c, std::span<const std::uint8_t> r, std::uint16_t sig,
                         RecordActionOutput* out) {
  Bytes& w = c->link_work_record;
  std::string v;
  switch (sig) {
    case kSigPositioning: {
      // A layer without a names record gets it here, inside the layer after its own record, where the
      // layer builder puts it: the step after the target would write it past the layer's end.
      if (!(c->target_set_flags & kTargetSetLayerNames)) {
        if (const plat::STATUS s = AddMissingTargetRecords(c); s != plat::NOERROR) return s;
      }
      // The last field written is the eight-byte offset at 64, which ends at byte 72. The names
      // step above comes first, so it does not depend on this size.
      if (r.size() < 72) return plat::NOERROR;
      w.assign(r.begin(), r.end());
      // Read as decimal; text without a number gives 0, and a negative index is stored in its
      // 32-bit two's complement form.
      if (Given(c, "ZIndex=", &v)) plat::StoreU32(w.data() + 4, static_cast<std::uint32_t>(std::strtol(v.c_str(), nullptr, 10)));
      LengthAt(c, w, 8, "Top=");
      LengthAt(c, w, 20, "Left=");
      if (Given(c, "Scheme=", &v)) w[2] = LayerScheme(v, w[2]);
      DoubleAt(c, w, 56, "BrowserLeftOffset=");
      DoubleAt(c, w, 64, "BrowserRightOffset=");
      return Emit(c, out, r.data(), static_cast<std::uint32_t>(r.size()));
    }
    case kSigBoxSize:
      // The two lengths at 2 and 14 are read and written in place, so the record must reach the
      // end of the second.
      if (r.size() < 26) return plat::NOERROR;
      w.assign(r.begin(), r.end());
      LengthAt(c, w, 2, "Width=");
      LengthAt(c, w, 14, "Height=");
      return Emit(c, out, r.data(), static_cast<std::uint32_t>(r.size()));
    case kSigResource:
      // Other resource references can occur in a layer; only one directly inside a background
      // group is the background image.
      return InnermostGroupIs(c, kSigBackground) ? BackgroundImage(c, r, out) : plat::NOERROR;
    case kSigBackground:
      if (r.size() < 3 || !Given(c, "BackgroundRepeat=", &v)) return plat::NOERROR;
      w.assign(r.begin(), r.end());
      w[2] = BackgroundRepeatMode(v, w[2]);
      return Emit(c, out, r.data(), static_cast<std::uint32_t>(r.size()));
    case kSigNames:
      c->target_set_flags |= kTargetSetLayerNames;
      if (Contains(Properties(c), "LayerHTML") && r.size() >= kNamesFixed)
        return RebuildNames(c, r, "LayerHTML", false, out);
      return plat::NOERROR;
    default:
      return plat::NOERROR;
  }
}

// ---- URL link ----

bool AnyLinkNameGiven(const AlterContext* c) {
  // Link keys carry no prefix, so they are searched as plain "ID=", "Class=" and so on, matching
  // the empty prefix passed to RebuildNames.
  return std::any_of(kNameKeys.begin(), kNameKeys.end(),
                     [&](const char* key) { return rtbuild::Has(Properties(c), key); });
}

// A link may lack a target frame or a names record. The missing frame is added right after the
// link begin and the missing names just before the link end, so both stay inside the link.
plat::STATUS LinkRecord(AlterContext* c, std::span<const std::uint8_t> r, std::uint16_t sig,
                        RecordActionOutput* out) {
  Bytes& w = c->link_work_record;
  std::string v;
  switch (sig) {
    case kSigLinkBegin: {
      const cdrecord_info* next = c->current_record ? c->current_record->next : nullptr;
      // When a target record follows, it is edited on its own turn below and none is added here.
      if ((next && next->signature == kSigTarget) || !Given(c, "Target=", &v)) return plat::NOERROR;
      // Built before anything is appended, so a name that is too long leaves the output untouched.
      if (!BuildTextRecord(w, {}, kTargetFixed, kSigTarget, v)) return plat::ERR_NOT_FOUND;
      // The link begin has to come before the new target record, so it is written here by hand;
      // the zero output length below keeps the caller from writing it a second time.
      plat::STATUS s = AppendCDRecord(r.data(), sig, static_cast<std::uint16_t>(r.size()), &c->out);
      if (s == plat::NOERROR) s = AppendCDRecord(w.data(), kSigTarget, static_cast<std::uint16_t>(w.size()), &c->out);
      if (s != plat::NOERROR) return s;
      c->target_set_flags |= kTargetSetTargetAdded;
      MarkModified(c);
      out->length = 0;  // written above
      return plat::NOERROR;
    }
    case kSigTarget:
      if (r.size() < kTargetFixed || !Given(c, "Target=", &v)) return plat::NOERROR;
      if (!ReplaceText(w, r, kTargetFixed, kSigTarget, v)) return plat::ERR_NOT_FOUND;
      MarkModified(c);
      return Emit(c, out, r.data(), static_cast<std::uint32_t>(r.size()));
    case kSigNames:
      if (!AnyLinkNameGiven(c) || r.size() < kNamesFixed) return plat::NOERROR;
      // Set only when a name key is given and the record is long enough, and it tells the link end
      // that no new names record is needed.
      c->target_set_flags |= kTargetSetLinkNames;
      return RebuildNames(c, r, "", false, out);
    case kSigLinkEnd: {
      if ((c->target_set_flags & kTargetSetLinkNames) || !AnyLinkNameGiven(c)) return plat::NOERROR;
      // The texts start empty, so keys that are not given become empty attributes. With ID= alone
      // and the value "a" the record has 26 + 1 = 27 bytes, and the counted pad makes it 28.
      std::array<std::string, 6> texts;
      for (std::size_t i = 0; i < texts.size(); ++i) Given(c, kNameKeys[i], &texts[i]);
      if (!BuildNames(w, {}, texts, true)) return plat::ERR_NOT_FOUND;
      c->target_set_flags |= kTargetSetLinkNames;
      MarkModified(c);
      return AppendCDRecord(w.data(), kSigNames, static_cast<std::uint16_t>(w.size()), &c->out);
    }
    default:
      return plat::NOERROR;
  }
}

// A names record of the kind's keys, written when any key got a value.
plat::STATUS WriteNewNames(AlterContext* c, const char* prefix) {
  Bytes names;
  // A false result means that no key got a value; that is no error, and no empty record is
  // written.
  if (!ReadHTMLAttributeProperties(c->session, kSigNames, prefix, Properties(c), &names)) return plat::NOERROR;
  MarkModified(c);
  return AppendCDRecord(names.data(), kSigNames, static_cast<std::uint16_t>(names.size()), &c->out);
}

// Appends the absent records in a fixed order: alternate text, caption, names, border. Each flag
// is set before its record is written, so a second call, after the group end has already triggered
// one, adds nothing twice. The first failure ends the work, and later records are not tried.
plat::STATUS AddMissingGraphicRecords(AlterContext* c) {
  std::uint32_t& flags = c->target_set_flags;
  Bytes& w = c->link_work_record;
  std::string v;
  plat::STATUS s = plat::NOERROR;
  if (!(flags & kTargetSetAltText) && Given(c, "AltText=", &v)) {
    flags |= kTargetSetAltText;
    if (!BuildTextRecord(w, {}, kAltFixed, kSigAltText, v)) return plat::ERR_NOT_FOUND;
    MarkModified(c);
    s = AppendCDRecord(w.data(), kSigAltText, static_cast<std::uint16_t>(w.size()), &c->out);
    if (s != plat::NOERROR) return s;
  }
  if (!(flags & kTargetSetCaption) && Given(c, "Caption=", &v)) {
    flags |= kTargetSetCaption;
    if (!BuildTextRecord(w, {}, kCaptionFixed, kSigCaption, v)) return plat::ERR_NOT_FOUND;
    // The caption's font before CaptionFont=: the writer's default text font (face 1, 10 points).
    StoreFontId(w.data() + 7, FONTID{1, 0, 0, 10});
    MarkModified(c);
    // ApplyCaptionKeys reads the font from the record before it applies the given one, so the
    // default must already be stored. If the font cannot be parsed, the caption is not appended.
    if (s = ApplyCaptionKeys(c, w); s != plat::NOERROR) return s;
    s = AppendCDRecord(w.data(), kSigCaption, static_cast<std::uint16_t>(w.size()), &c->out);
    if (s != plat::NOERROR) return s;
  }
  if (!(flags & kTargetSetGraphicNames) && Contains(Properties(c), "GraphicHTML")) {
    flags |= kTargetSetGraphicNames;
    if (s = WriteNewNames(c, "Graphic"); s != plat::NOERROR) return s;
  }
  if (!(flags & kTargetSetGraphicBorder) && HasBorderKey(Properties(c))) {
    flags |= kTargetSetGraphicBorder;
    if (s = WriteNewBorder(c); s != plat::NOERROR) return s;
  }
  return s;
}

}  // namespace

// Types without a handler, and calls that lack a record, context, session or output, leave the
// record unchanged and return NOERROR.
plat::STATUS ActSetTargetProperties(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                    AlterContext* c, RecordActionOutput* out) {
  if (!record || !c || !c->session || !out) return plat::NOERROR;
  const std::span<const std::uint8_t> r(record, length);
  if (c->arg1 == kTypeGraphic) return GraphicRecord(c, r, signature, out);
  if (IsParagraphKind(c->arg1)) return ParagraphRecord(c, r, signature, out);
  if (c->arg1 == kTypeRule) return RuleRecord(c, r, signature, out);
  if (c->arg1 == kTypeLayer) return LayerRecord(c, r, signature, out);
  if (c->arg1 == kTypeURLLink) return LinkRecord(c, r, signature, out);
  return plat::NOERROR;
}

// Clears what was noted about the names, border, link and opened group of the previous target. The
// alternate text and caption flags stay, so these two are set or added once and not again for
// later targets.
plat::STATUS StartTargetPropertiesTarget(AlterContext* c) {
  if (c) c->target_set_flags &= kTargetSetAltText | kTargetSetCaption;
  return plat::NOERROR;
}

// Runs at the end of a target, and earlier from the graphic's group end and the layer's
// positioning record. It does nothing when the context does not modify. Types other than layer and
// graphic have nothing to add here.
plat::STATUS AddMissingTargetRecords(AlterContext* c) {
  if (!c || !c->session || !c->modifies) return plat::NOERROR;
  if (c->arg1 == kTypeLayer) {
    if (c->target_set_flags & kTargetSetLayerNames) return plat::NOERROR;
    // Set even when no LayerHTML key is given, so the later call for the same layer returns at
    // once.
    c->target_set_flags |= kTargetSetLayerNames;
    return Contains(Properties(c), "LayerHTML") ? WriteNewNames(c, "Layer") : plat::NOERROR;
  }
  if (c->arg1 != kTypeGraphic) return plat::NOERROR;
  const plat::STATUS s = AddMissingGraphicRecords(c);
  if (s != plat::NOERROR || !(c->target_set_flags & kTargetSetGroupOpened)) return s;
  // The flag is cleared before the end is written, so that another call cannot close the same
  // group twice.
  c->target_set_flags &= ~kTargetSetGroupOpened;
  return AppendCDEnd(kSigGraphic, 1, &c->out);
}
