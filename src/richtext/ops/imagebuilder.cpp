// The image and graphic builders: shared-image references (inline or background) and linked graphics.
#include "richtext/ops/imagebuilder.h"

#include <cstring>
#include <string>

#include "platform/cd/header.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/append.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/buildrecord.h"
#include "richtext/records/colors.h"
#include "richtext/records/fonts.h"
#include "richtext/records/imagerecords.h"
#include "richtext/records/targetreaders.h"
#include "session/propstr.h"

using rtbuild::Form;
using rtbuild::Record;
using rtbuild::Sequence;

namespace {

// Turns a property string and a few arguments into the run of records for one picture. BuildImage
// writes either a background pair (resource and repeat) or a graphic, and BuildGraphic writes a
// graphic that points at its picture by name. Both put a graphic's records between a begin and an
// end record of signature 153, with the small Write helpers adding the optional parts in between.
// All of it goes through a Sequence over the context's writer, whose status is the result. Copying
// a resource in place borrows fields of the context, which are put back before the end record is
// written.
constexpr std::uint16_t kSigGraphic = 153;
constexpr std::uint16_t kSigImageHeader = 125;
constexpr std::uint16_t kSigBitmapHeader = 149;
constexpr std::uint16_t kSigStorageLink = 0xFFC4;
constexpr std::uint16_t kSigImageResource = 0xFFF6;
constexpr std::uint16_t kSigBackgroundResource = 0xFF5A;
constexpr std::uint16_t kSigBackgroundRepeat = 0xFFEE;
constexpr std::uint16_t kSigAltText = 0xFFCA;
constexpr std::uint16_t kSigBorder = 0xFFFC;
constexpr std::uint16_t kSigCaption = 0xFF76;
constexpr std::uint16_t kSigIdName = 0xFF7A;
// The variable part of a resource record starts here: server hint, file hint, replica id, then
// name.
constexpr std::size_t kResourceFixed = 26;
constexpr std::size_t kBorderLength = 58;

// A value of an ImageHTML key: the character after "=" opens it and its next occurrence closes it.
bool DelimitedValue(const char* properties, const char* key, std::string* value) {
  // ImageHTMLID="a b" gives a b, and any other character can serve as the quote. On failure the
  // value is left as it was, so a caller can go on with its empty string.
  if (!properties) return false;
  const char* at = FindNoCase(properties, key);
  if (!at) return false;
  const char* open = at + std::strlen(key);
  // A key at the very end of the string has no opening character; without this test the search
  // below would start past the terminator.
  if (!*open) return false;
  // A value that is never closed counts as absent, while two delimiters side by side count as
  // present and empty.
  const char* close = std::strchr(open + 1, *open);
  if (!close) return false;
  value->assign(open + 1, close);
  return true;
}

// Saturates instead of wrapping: -5 becomes 0 and 70000 becomes 65535.
std::uint16_t ToU16(long v) { return v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(v); }

// A CDRESOURCE-layout record: fixed part, hints, replica id (unless omitted), name.
Record Resource(std::uint16_t signature, std::uint32_t flags, std::uint16_t type, std::uint16_t cls,
                const std::string& server, const std::string& file, const std::uint8_t* replica, bool with_replica,
                const std::string& name) {
  Record r(signature, kResourceFixed, Form::kWord);
  r.U32(4, flags);
  r.U16(8, type);
  r.U16(10, cls);
  // The name's length comes first of the three although its text is appended last, so the order of
  // the lengths is not the order of the texts.
  r.U16(12, static_cast<std::uint16_t>(name.size()));
  r.U16(14, static_cast<std::uint16_t>(server.size()));
  r.U16(16, static_cast<std::uint16_t>(file.size()));
  r.Append(server);
  r.Append(file);
  // The replica id has no length field. With a 5-byte file hint and no server the name starts at
  // 26 + 5 + 8 = 39, and without the replica id at 31.
  if (with_replica) r.Append(replica, 8);
  r.Append(name);
  return r;
}

// The caption text follows a fixed part of 28 bytes that holds its length, position, font and
// colour.
void WriteCaption(Sequence& seq, AlterContext* c, const char* properties, const std::string& text) {
  Record r(kSigCaption, 28, Form::kWord);
  r.U16(4, static_cast<std::uint16_t>(text.size()));
  std::string position;
  if (rtbuild::Value(properties, "CaptionPosition=", &position)) {
    // A word other than these two leaves byte 6 as the new record has it.
    if (rtbuild::StartsNoCase(position, "Center")) r.U8(6, 1);
    else if (rtbuild::StartsNoCase(position, "Bottom")) r.U8(6, 0);
  }
  // These defaults stand when there is no CaptionFont= key, or when its specification leaves them
  // alone.
  FONTID font{0, 0, 0, 10};
  std::uint16_t colour_flags = 0x08;
  PackedRGB rgb = 0;
  std::string spec_text;
  if (rtbuild::Value(properties, "CaptionFont=", &spec_text)) {
    fontspec_info spec[2];
    fontmask_info mask[2];
    // Without an item there is no face table to look names up in, so an empty span is passed. Two
    // entries are supplied, but only the first is applied to the caption.
    ParseFontSpec(spec_text.c_str(), nullptr, c->item ? c->item->FaceTable() : std::span<const rtitem_face_info>{},
                  spec, mask);
    ApplyFontSpec(&font, &rgb, nullptr, spec[0], mask[0]);
    // The RGB flag replaces 0x08 only if the specification names a colour.
    if (mask[0].color) {
      // A colour given as a palette index leaves rgb at 0 and is looked up here; the test against
      // 16 keeps the index inside the range meant for the table.
      if (rgb == 0 && font.color < 16) rgb = ColorPalette[font.color];
      colour_flags = COLOR_FLAG_RGB;
    }
  }
  // The font takes bytes 7 to 10, directly in front of the colour flags at 11 and the three colour
  // bytes at 13 to 15.
  StoreFontId(r.data() + 7, font);
  r.U16(11, colour_flags);
  r.U8(13, RedOf(rgb));
  r.U8(14, GreenOf(rgb));
  r.U8(15, BlueOf(rgb));
  r.Append(text);
  seq.Write(r);
}

void WriteAltText(Sequence& seq, const std::string& text) {
  Record r(kSigAltText, 12, Form::kWord);
  // The length counts the text alone, which starts after the 12 fixed bytes.
  r.U16(4, static_cast<std::uint16_t>(text.size()));
  r.Append(text);
  seq.Write(r);
}

void WriteBorder(Sequence& seq, AlterContext* c, const char* properties, int reset, const char* width) {
  Record r(kSigBorder, kBorderLength, Form::kWord);
  // A width argument gives all four sides the same thickness: "3" stores 3 at offsets 10, 12, 14
  // and 16. It has to be in the record before the property parser runs, because the parser works
  // on the same bytes.
  if (width) {
    const std::uint16_t w = ToU16(rtbuild::Decimal(width));
    r.U16(8, 1);
    for (std::size_t at : {10, 12, 14, 16}) r.U16(at, w);
  }
  // The span covers the record's own buffer, so what the parser stores is what gets written.
  // Properties may be null here when only a width was given.
  ParseBorderProperties(c->session, kSigBorder, std::span<std::uint8_t>(r.data(), r.size()), properties, reset);
  seq.Write(r);
}

// Float and vertical alignment records of a wrap word.
void WriteWrap(Sequence& seq, const std::string& word, bool plain_words) {
  // BuildImage allows the plain HTML words; BuildGraphic passes false, and then only the WRAP and
  // ALIGN words count.
  const bool left = plain_words && rtbuild::EqualsNoCase(word, "left");
  const bool right = plain_words && rtbuild::EqualsNoCase(word, "right");
  // WRAP_AROUND is kept out of the float branch because it is written as a vertical alignment
  // further down.
  if (left || right || (rtbuild::StartsNoCase(word, "WRAP") && !rtbuild::EqualsNoCase(word, "WRAP_AROUND"))) {
    // A WRAP word other than the two float words still gets a record, with mode 0.
    std::uint16_t mode = 0;
    if (left || rtbuild::EqualsNoCase(word, "WRAP_FLOAT_LEFT")) mode = 1;
    else if (right || rtbuild::EqualsNoCase(word, "WRAP_FLOAT_RIGHT")) mode = 2;
    Record r(SIG_CD_FLOAT, 4, Form::kByte);
    r.U16(2, mode);
    seq.Write(r);
    // One word gives at most one record, so a float never gets an alignment as well.
    return;
  }
  const bool top = plain_words && rtbuild::Contains(word.c_str(), "top");
  const bool middle = plain_words && rtbuild::Contains(word.c_str(), "middle");
  const bool bottom = plain_words && rtbuild::Contains(word.c_str(), "bottom");
  // An empty or unknown word ends here and writes nothing.
  if (!(rtbuild::StartsNoCase(word, "ALIGN") || rtbuild::EqualsNoCase(word, "WRAP_AROUND") || top || middle || bottom))
    return;
  // An ALIGN word that is not listed below is written with 0. Plain words match anywhere in the
  // text, so "texttop" gives 2.
  std::uint16_t align = 0;
  if (rtbuild::EqualsNoCase(word, "ALIGN_TOP") || rtbuild::EqualsNoCase(word, "WRAP_AROUND") || top) align = 2;
  else if (rtbuild::EqualsNoCase(word, "ALIGN_CENTER") || middle) align = 1;
  else if (rtbuild::EqualsNoCase(word, "ALIGN_BOTTOM") || bottom) align = 5;
  Record r(SIG_CD_VERTICALALIGN, 4, Form::kByte);
  r.U16(2, align);
  seq.Write(r);
}

// The identity record of an image: the ImageHTML values, or hspace/vspace as the extra text.
void WriteImageIdentity(Sequence& seq, const char* properties, const char* hspace, const char* vspace) {
  // The order of the keys is the order of the record: key i has its length at 4 + 2 * i, and the
  // texts follow in the same sequence. Index 4, used below, is ImageHTMLOther=.
  static constexpr const char* kKeys[6] = {"ImageHTMLID=",    "ImageHTMLClass=", "ImageHTMLStyle=",
                                           "ImageHTMLTitle=", "ImageHTMLOther=", "ImageHTMLName="};
  std::string values[6];
  bool present[6] = {};
  for (int i = 0; i < 6; ++i) present[i] = DelimitedValue(properties, kKeys[i], &values[i]);
  // Spacing is used only if ImageHTMLOther= is absent; even an empty value of that key keeps it
  // out. An hspace of 5 and a vspace of 3 give hspace='5' vspace='3' with a blank after each.
  if (!present[4]) {
    if (hspace && *hspace) values[4] += "hspace='" + std::string(hspace) + "' ";
    if (vspace && *vspace) values[4] += "vspace='" + std::string(vspace) + "' ";
  }
  Record r(kSigIdName, 26, Form::kWord);
  for (int i = 0; i < 6; ++i) {
    r.U16(4 + 2 * i, static_cast<std::uint16_t>(values[i].size()));
    r.Append(values[i]);
  }
  seq.Write(r);
}

// MakeInLine=Yes: the image resource's own records copied in place by the item's source append, with the
// width and height of the arguments (else ImageWidth= and ImageHeight= of the property string). The
// context's fields that the append changes are put back afterwards.
plat::STATUS CopyImageResource(AlterContext* c, const std::string& name, const char* properties, std::uint16_t width,
                               std::uint16_t height) {
  // The sizes are put in front of the property string, so a width of 40 gives ImageWidth=40 ahead
  // of any key already there. A zero adds nothing and leaves the string's own keys in force.
  std::string options;
  if (width) options += "ImageWidth=" + std::to_string(width) + " ";
  if (height) options += "ImageHeight=" + std::to_string(height) + " ";
  if (properties) options += properties;
  const AlterOp op = c->op;
  const char* data_text = c->data_text;
  const char* saved_options = c->options;
  const std::uint32_t range_first = c->range_first, range_last = c->range_last;
  const std::uint16_t shift = c->pab_id_shift, last_signature = c->last_signature;
  const std::uint32_t source_db = c->source_db, source_note = c->source_note;
  cdrecord_info* source_record = c->current_source_record;
  // The template is an array inside the context, so its bytes are saved, not a pointer to them.
  std::uint8_t pab_template[kPabImageSize];
  std::memcpy(pab_template, c->pab_template, kPabImageSize);

  c->op = ALTER_APPEND_RESOURCE;
  // The context now points into strings that live only as long as this call and its caller, one
  // more reason to put the fields back before returning.
  c->data_text = name.c_str();
  c->options = options.c_str();
  // The status is kept until everything is restored, so a failed append also leaves the context's
  // saved fields as they were.
  const plat::STATUS s = AppendSourceRichText(c->chunk, c, 0);

  c->op = op;
  c->data_text = data_text;
  c->options = saved_options;
  c->range_first = range_first;
  c->range_last = range_last;
  c->pab_id_shift = shift;
  c->last_signature = last_signature;
  c->source_db = source_db;
  c->source_note = source_note;
  c->current_source_record = source_record;
  std::memcpy(c->pab_template, pab_template, kPabImageSize);
  return s;
}

}  // namespace

std::uint16_t BuildImage(std::uint16_t type, std::uint16_t resource_class, const char* path, const char* properties,
                         int background, AlterContext* context, std::uint16_t width, std::uint16_t height,
                         const char* alt_text, const char* wrap, const char* hspace, const char* vspace,
                         const char* border) {
  // Tested before the context, so another class gives 0 even with a null context.
  if (resource_class != 19) return 0;
  if (!context) return plat::ERR_BAD_ARGUMENT_SYS;
  // The name is the path up to its last "?" or, without one, its last "!"; the caller's text stays.
  std::string name = path ? path : "";
  // "logo.gif?Open" becomes "logo.gif". The "!" is looked for only when there is no "?", so
  // "a!b?c" becomes "a!b".
  std::size_t cut = name.rfind('?');
  if (cut == std::string::npos) cut = name.rfind('!');
  if (cut != std::string::npos) name.resize(cut);

  Sequence seq(&context->out);
  // Stays all zero when the properties have no ReplicaID= key.
  std::uint8_t replica[8] = {};
  std::string replica_text;
  if (rtbuild::Value(properties, "ReplicaID=", &replica_text)) rtbuild::ParseReplicaId(replica_text, replica);
  std::string file_hint;
  // An empty FilePath= is treated like a missing one, so the flag 0x08 is set only together with a
  // real hint.
  const bool has_file = rtbuild::Value(properties, "FilePath=", &file_hint) && !file_hint.empty();

  // A background is complete after its two records: it has no begin and end records, and size,
  // border, caption and wrap are not looked at.
  if (background) {
    // With BackgroundStorage= the record takes type 6 and class 8 in place of the arguments and
    // leaves out the replica id.
    const bool stored = rtbuild::Has(properties, "BackgroundStorage=");
    seq.Write(Resource(kSigBackgroundResource, has_file ? 0x08 : 0, stored ? 6 : type, stored ? 8 : resource_class,
                       "", has_file ? file_hint : "", replica, !stored, name));
    std::string repeat;
    // Tiling is also the result for a missing Repeat= key or an unknown word.
    std::uint8_t mode = 4;
    if (rtbuild::Value(properties, "Repeat=", &repeat)) {
      if (rtbuild::StartsNoCase(repeat, "REPEAT_O")) mode = 1;
      else if (rtbuild::StartsNoCase(repeat, "REPEAT_V")) mode = 2;
      else if (rtbuild::StartsNoCase(repeat, "REPEAT_H")) mode = 3;
      else if (rtbuild::StartsNoCase(repeat, "TILE")) mode = 4;
      else if (rtbuild::StartsNoCase(repeat, "SIZE_TO")) mode = 5;
      else if (rtbuild::StartsNoCase(repeat, "CENTER")) mode = 6;
    }
    Record r(kSigBackgroundRepeat, 10, Form::kWord);
    r.U8(4, mode);
    seq.Write(r);
    return seq.status();
  }

  // A wrap argument with text in it wins over the WrapText= key.
  std::string wrap_word = wrap && *wrap ? wrap : rtbuild::ValueOr(properties, "WrapText=");
  const bool in_line = rtbuild::YesNo(properties, "MakeInLine=");
  seq.Begin(kSigGraphic, 1);
  if (in_line) {
    // Nothing is copied if the begin record failed. The copy's status is handed to the sequence so
    // that the final status reports it.
    if (seq.ok()) seq.Fail(CopyImageResource(context, name, properties, width, height));
  } else {
    Record g(kSigGraphic, 28, Form::kLong);
    g.U16(6, width);
    g.U16(8, height);
    g.U8(24, 2);
    std::uint8_t flags = 0x01;
    const std::string wrap_text = rtbuild::ValueOr(properties, "WrapText=");
    // Looks at the WrapText= key itself, even where the wrap argument has taken its place in
    // wrap_word.
    if ((wrap && (rtbuild::EqualsNoCase(wrap, "left") || rtbuild::EqualsNoCase(wrap, "right"))) ||
        rtbuild::StartsNoCase(wrap_text, "WRAP"))
      flags |= 0x02;
    g.U8(25, flags);
    seq.Write(g);

    Record h(kSigImageHeader, 28, Form::kLong);
    // "JP" covers both JPG and JPEG; any other or missing type gives 1.
    h.U16(6, rtbuild::StartsNoCase(rtbuild::ValueOr(properties, "ImageType="), "JP") ? 2 : 1);
    // The keys win over the arguments, and 100 is the last resort. With a width of 40 and
    // ImageWidth=60 this header gets 60, while the graphic record above keeps 40. The Graphic keys
    // are read only if the Image key is missing.
    std::uint16_t w = width ? width : 100;
    std::uint16_t hgt = height ? height : 100;
    std::string v;
    if (rtbuild::Value(properties, "ImageWidth=", &v) || rtbuild::Value(properties, "GraphicWidth=", &v))
      w = ToU16(rtbuild::Decimal(v));
    if (rtbuild::Value(properties, "ImageHeight=", &v) || rtbuild::Value(properties, "GraphicHeight=", &v))
      hgt = ToU16(rtbuild::Decimal(v));
    h.U16(8, w);
    h.U16(10, hgt);
    seq.Write(h);
  }
  // A non-null argument decides even when empty: it then suppresses the record although AltText=
  // may be set.
  const std::string alt = alt_text ? std::string(alt_text) : rtbuild::ValueOr(properties, "AltText=");
  if (!alt.empty()) WriteAltText(seq, alt);
  // Border keys (BorderStyle=, BorderThickness= ...) ask for a border; the word inside a value does not.
  const bool border_words = rtbuild::HasKeyStarting(properties, "Border", false);
  // With a width argument the properties are passed on only if they hold border keys, and reset is
  // 0 so the call differs from one driven by keys alone.
  if (border) WriteBorder(seq, context, border_words ? properties : nullptr, 0, border);
  else if (border_words) WriteBorder(seq, context, properties, 1, nullptr);
  std::string caption;
  if (rtbuild::Value(properties, "Caption=", &caption)) WriteCaption(seq, context, properties, caption);
  WriteWrap(seq, wrap_word, true);
  if (!in_line)
    seq.Write(Resource(kSigImageResource, has_file ? 0x08 : 0, type, has_file ? 8 : resource_class, "",
                       has_file ? file_hint : "", replica, true, name));
  // Spacing arguments need this record too, since it is where their text is carried.
  if (rtbuild::Contains(properties, "ImageHTML") || (hspace && *hspace) || (vspace && *vspace))
    WriteImageIdentity(seq, properties, hspace, vspace);
  seq.End(kSigGraphic, 1);
  return seq.status();
}

std::uint16_t BuildGraphic(std::uint16_t kind, const char* name, const char* properties, AlterContext* context) {
  // The item's state is needed for the text header used below.
  if (!context || !context->item || !context->item->state) return plat::ERR_BAD_ARGUMENT_SYS;
  Sequence seq(&context->out);
  const std::string link = name ? name : "";
  // An empty text run with the item's current header goes out ahead of the graphic's begin record.
  seq.Text("", context->item->state->current_text_header);
  seq.Begin(kSigGraphic, 1);
  const std::string wrap = rtbuild::ValueOr(properties, "WrapText=");
  {
    Record g(kSigGraphic, 28, Form::kLong);
    g.U8(24, 2);
    if (rtbuild::StartsNoCase(wrap, "WRAP")) g.U8(25, 0x02);
    seq.Write(g);
  }
  {
    Record s(kSigStorageLink, 24, Form::kWord);
    // Kind 2 is stored as 4 for a URL; any other kind is stored as 1 for an attachment.
    s.U16(4, kind == 2 ? 4 : 1);
    std::string load;
    // A missing or empty LoadType= leaves the field alone, and any word other than Deferred gives
    // 2.
    if (rtbuild::Value(properties, "LoadType=", &load) && !load.empty())
      s.U16(6, rtbuild::EqualsNoCase(load, "Deferred") ? 1 : 2);
    s.U16(10, static_cast<std::uint16_t>(link.size()));
    s.Append(link);
    seq.Write(s);
  }
  {
    Record b(kSigBitmapHeader, 38, Form::kLong);
    std::uint16_t w = 100, h = 100;
    std::string v;
    // A zero or missing size keeps 100, and larger numbers are clamped to 16 bits by ToU16.
    if (rtbuild::Value(properties, "ImageWidth=", &v) && rtbuild::Decimal(v) != 0) w = ToU16(rtbuild::Decimal(v));
    if (rtbuild::Value(properties, "ImageHeight=", &v) && rtbuild::Decimal(v) != 0) h = ToU16(rtbuild::Decimal(v));
    b.U16(22, w);
    b.U16(24, h);
    seq.Write(b);
  }
  const std::string alt = rtbuild::ValueOr(properties, "AltText=");
  if (!alt.empty()) WriteAltText(seq, alt);
  const std::string caption = rtbuild::ValueOr(properties, "Caption=");
  if (!caption.empty()) WriteCaption(seq, context, properties, caption);
  // Only the WRAP and ALIGN words have an effect here; a plain "left" writes nothing.
  if (!wrap.empty()) WriteWrap(seq, wrap, false);
  if (rtbuild::Contains(properties, "ImageHTML")) WriteImageIdentity(seq, properties, nullptr, nullptr);
  if (rtbuild::HasKeyStarting(properties, "Border", true)) WriteBorder(seq, context, properties, 1, nullptr);
  seq.End(kSigGraphic, 1);
  return seq.status();
}
