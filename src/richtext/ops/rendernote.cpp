// Filling a form body with a note's values (see rendernote.h). A field group is the run of records of one
// field: an optional begin wrapper, the field record, its extended records and embedded control, and the
// end wrapper. Every read of a field or keyword record stays inside the record.
#include "richtext/ops/rendernote.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/fieldtext.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/ops/actonrecord.h"
#include "richtext/ops/hotspotbuilder.h"
#include "richtext/ops/keywordformula.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/textsearch.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

using plat::LoadU16;
using plat::LoadU32;
using plat::StoreU16;
using plat::StoreU32;

namespace {

constexpr std::uint16_t kSigField = 0xFF8A;
constexpr std::uint16_t kSigExtField = 0xFFB0;
constexpr std::uint16_t kSigExtField2 = 0xFFFE;
constexpr std::uint16_t kSigEmbeddedControl = 0xFFF7;
constexpr std::uint16_t kSigBar = 0xFFAC;
constexpr std::uint16_t kSigKeyword = 0xFF8F;
constexpr std::uint16_t kSigHotspotBegin = 0xFFAD;
constexpr std::uint16_t kSigControl = 0xFFEA;
// This signature fits one byte; its record is just that byte and a length byte of 2.
constexpr std::uint16_t kSigHotspotEnd = 174;
constexpr std::uint16_t kSigIdName = 0xFF7A;
constexpr std::uint16_t kTypeRichText = 1;
constexpr std::uint16_t kTypeMimePart = 25;
constexpr std::uint16_t kTypeText = 1280;
constexpr std::uint16_t kTypeTextList = 1281;
constexpr std::uint16_t kFieldKeywords = 0x0200;
constexpr std::uint16_t kFieldCheckBoxes = 0x4000;
constexpr std::uint16_t kFieldRadio = 0x8000;
// Type 28 brackets a keyword field shown as a control, type 35 carries a plain value with its
// option text.
constexpr std::uint16_t kHotspotControl = 28;
constexpr std::uint16_t kHotspotFieldControl = 35;
constexpr std::uint16_t kCharsetUtf8 = 171;
constexpr const char kFieldClass[] = "domino-field";

// The wrapped signature of a begin or end record (byte 4), 0 for a short record.
std::uint16_t Wrapped(const cdrecord_info* r) { return r && r->record_length >= 6 ? LoadU16(r->data + 4) : 0; }

// A short end record wraps signature 0 here and so closes no group.
bool IsGroupEnd(const cdrecord_info* r) {
  return r->signature == SIG_CD_END && (Wrapped(r) == kSigField || Wrapped(r) == kSigEmbeddedControl);
}

// Pointers into the chunk's record list, null for parts the group lacks. The last member is the
// end wrapper or, without one, the last record before the walk stopped.
struct FieldGroup {
  cdrecord_info* start = nullptr;
  cdrecord_info* field = nullptr;
  cdrecord_info* extended = nullptr;
  cdrecord_info* extended2 = nullptr;
  cdrecord_info* control = nullptr;
  cdrecord_info* end = nullptr;
  cdrecord_info* last_member = nullptr;
};

// Walks forward from the given record through the end wrapper. When a kind occurs twice, the later
// record replaces the earlier one.
FieldGroup CollectGroup(cdrecord_info* from) {
  FieldGroup g;
  g.start = from;
  for (cdrecord_info* r = from; r; r = r->next) {
    if (IsGroupEnd(r)) {
      g.end = r;
      g.last_member = r;
      break;
    }
    // Text or a paragraph closes a group that has no end wrapper and is not part of it: for field,
    // extended record, text, the last member is the extended record.
    if (r->signature == SIG_CD_TEXT || r->signature == SIG_CD_TEXT_ALT || r->signature == SIG_CD_PARAGRAPH) break;
    if (r->signature == kSigField) g.field = r;
    else if (r->signature == kSigExtField) g.extended = r;
    else if (r->signature == kSigExtField2) g.extended2 = r;
    else if (r->signature == kSigEmbeddedControl) g.control = r;
    g.last_member = r;
  }
  return g;
}

// The parts of a field record, each checked to lie inside the record.
struct FieldParts {
  std::uint16_t flags = 0;
  std::uint16_t data_type = 0;
  std::uint32_t font = 0;
  std::string_view name;
  const std::uint8_t* text_values = nullptr;
  std::uint16_t text_values_length = 0;
  bool valid = false;
};

// The valid flag is set only once the name and text values are known to end inside the record.
// Flags, type and font may be filled in before that, so callers must test it first. The views
// point into the record's data.
FieldParts ReadField(const cdrecord_info* field) {
  FieldParts p;
  if (!field || field->record_length < kFieldRecordFixed) return p;
  const std::uint8_t* d = field->data;
  p.flags = LoadU16(d + 4);
  p.data_type = LoadU16(d + 6);
  p.font = LoadU32(d + 18);
  // The variable parts follow the fixed part in order, so each offset is the sum of the lengths
  // before it. With words 10, 0 and 6 at bytes 22, 24 and 28, the name starts 16 bytes past the
  // fixed part. The sums are 32-bit and cannot wrap.
  const std::uint32_t name_at = kFieldRecordFixed + LoadU16(d + 22) + LoadU16(d + 24) + LoadU16(d + 28);
  const std::uint32_t values_at = name_at + LoadU16(d + 30) + LoadU16(d + 32);
  const std::uint32_t end = values_at + LoadU16(d + 34);
  if (end > field->record_length) return p;
  p.name = std::string_view(reinterpret_cast<const char*>(d + name_at), LoadU16(d + 30));
  p.text_values = d + values_at;
  p.text_values_length = LoadU16(d + 34);
  p.valid = true;
  return p;
}

// The keyword texts of a text list (count word, length words, texts); entries past the list's bytes are
// not taken, whatever its count word says.
std::vector<std::string_view> ReadTextList(const std::uint8_t* list, std::uint32_t length) {
  std::vector<std::string_view> entries;
  if (!list || length < 2) return entries;
  const std::uint32_t claimed = LoadU16(list);
  // Bounding the count by the room for length words keeps the reads below inside the list.
  const std::uint32_t count = std::min<std::uint32_t>(claimed, (length - 2) / 2);
  std::uint32_t text_at = 2 + count * 2;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t n = LoadU16(list + 2 + i * 2);
    // In a 12-byte list of two entries with lengths 4 and 3, texts start at byte 6. The first ends
    // at 10, the second would end at 13, so only the first is returned.
    if (text_at + n > length) break;
    entries.emplace_back(reinterpret_cast<const char*>(list + text_at), n);
    text_at += n;
  }
  return entries;
}

// A keyword is selected when its text, or the part after its '|', is one element of the value text.
bool Selected(std::string_view keyword, std::string_view value) {
  // For "Red|R" the key compared is "R"; a keyword without a bar is compared whole.
  const std::size_t bar = keyword.find('|');
  const std::string_view key = bar == std::string_view::npos ? keyword : keyword.substr(bar + 1);
  return IsInCommaList(value.data(), static_cast<std::uint16_t>(value.size()), key.data(),
                       static_cast<std::uint16_t>(key.size())) != 0;
}

// Packs the field's choices into the record's low six bits: radio in bit 0, bits 25 to 27 of the
// extended word in bits 1 to 3, and bits 28 and 29 in bits 4 and 5, unless bit 31 forces 0x10. A
// radio field with 0x64000000 gives 1 + 32 + 4 = 0x25.
std::uint16_t KeywordFlags(const FieldParts& field, std::uint32_t ext1) {
  std::uint16_t flags = (field.flags & kFieldRadio) ? 0x0001 : 0;
  flags = static_cast<std::uint16_t>(flags | ((ext1 & 0x80000000u) ? 0x0010 : ((ext1 >> 28) & 3u) * 16u));
  return static_cast<std::uint16_t>(flags + ((ext1 >> 25) & 7u) * 2u);
}

// The keyword record of the entries with their selection bytes; kKeywordRecordTooLarge when it would
// not fit.
plat::STATUS WriteKeywordRecord(const FieldParts& field, std::uint32_t ext1, const std::vector<std::string_view>& entries,
                                std::string_view value, cdoutput_info* out) {
  std::uint32_t texts = 0;
  for (const std::string_view e : entries) texts += static_cast<std::uint32_t>(e.size());
  const std::uint32_t count = static_cast<std::uint32_t>(entries.size());
  // For "Red" and "Blue" the list takes 2 + 4 + 7 = 13 bytes and the record 12 + 2 + 13 = 27.
  const std::uint32_t list_length = 2 + count * 2 + texts;
  const std::uint32_t length = 12 + count + list_length;
  // Tested before anything is appended, and before the casts to 16 bits below could cut the length
  // or count.
  if (count > 0xFFFF || length > kKeywordRecordLimit || length > 0xFFFF) return kKeywordRecordTooLarge;
  // The buffer is rounded up to an even size with a zero byte, while the length word keeps the odd
  // value: 27 in a 28-byte buffer.
  std::vector<std::uint8_t> r(length + (length & 1), 0);
  StoreU16(r.data(), kSigKeyword);
  StoreU16(r.data() + 2, static_cast<std::uint16_t>(length));
  StoreU32(r.data() + 4, field.font);
  StoreU16(r.data() + 8, static_cast<std::uint16_t>(count));
  StoreU16(r.data() + 10, KeywordFlags(field, ext1));
  std::uint32_t at = 12;
  // One character per entry, in list order, ahead of the text list; this is where the note's value
  // enters the record.
  for (const std::string_view e : entries) r[at++] = Selected(e, value) ? '1' : '0';
  StoreU16(r.data() + at, static_cast<std::uint16_t>(count));
  at += 2;
  for (const std::string_view e : entries) {
    StoreU16(r.data() + at, static_cast<std::uint16_t>(e.size()));
    at += 2;
  }
  for (const std::string_view e : entries) {
    std::memcpy(r.data() + at, e.data(), e.size());
    at += static_cast<std::uint32_t>(e.size());
  }
  return AppendCDRecord(r.data(), kSigKeyword, static_cast<std::uint16_t>(length), out);
}

// Opens what WriteControlEnd closes; the keyword record goes between them. Both records are tried
// even if the first fails, and the first error is returned.
plat::STATUS WriteControlBegin(cdoutput_info* out) {
  plat::STATUS s = AppendCDBegin(kSigHotspotBegin, 0, out);
  std::uint8_t begin[12] = {};
  StoreU16(begin, kSigHotspotBegin);
  StoreU16(begin + 2, sizeof begin);
  StoreU16(begin + 4, kHotspotControl);
  StoreU32(begin + 6, 8);
  const plat::STATUS t = AppendCDRecord(begin, kSigHotspotBegin, sizeof begin, out);
  return s ? s : t;
}

// Writes the control record, the embedded control, the hotspot end and the closing wrapper. A
// failure does not stop the later ones; the earliest error is returned.
plat::STATUS WriteControlEnd(const cdrecord_info* control, bool list_box, cdoutput_info* out) {
  std::uint8_t rec[62] = {};
  StoreU16(rec, kSigControl);
  StoreU16(rec + 2, sizeof rec);
  StoreU16(rec + 4, kHotspotControl);
  StoreU32(rec + 6, 0x440A);
  const bool sized = control && control->record_length >= 14;
  StoreU16(rec + 10, sized ? LoadU16(control->data + 10) : 1440);
  // The height gains 60 twips over the field's own control. The default 420 is likewise 360 + 60,
  // matching the caller's default height.
  StoreU16(rec + 12, sized ? static_cast<std::uint16_t>(LoadU16(control->data + 12) + 60) : 420);
  StoreU32(rec + 14, 0x0A000001);
  StoreU32(rec + 26, 0x0A000001);
  StoreU32(rec + 30, 0x0A000001);
  rec[36] = 9;
  rec[38] = rec[39] = rec[40] = 0xFF;
  rec[42] = 1;
  plat::STATUS s = AppendCDRecord(rec, kSigControl, sizeof rec, out);
  std::uint8_t embedded[36] = {};
  StoreU16(embedded, kSigEmbeddedControl);
  StoreU16(embedded + 2, sizeof embedded);
  StoreU16(embedded + 16, list_box ? 2 : 1);
  StoreU16(embedded + 22, 100);
  const plat::STATUS t = AppendCDRecord(embedded, kSigEmbeddedControl, sizeof embedded, out);
  const std::uint8_t end[2] = {static_cast<std::uint8_t>(kSigHotspotEnd), 2};
  const plat::STATUS u = AppendCDRecord(end, kSigHotspotEnd, sizeof end, out);
  const plat::STATUS v = AppendCDEnd(kSigHotspotEnd, 0, out);
  return s ? s : t ? t : u ? u : v;
}

// Layout is 26 fixed bytes, the class text, then the field name, with no terminators: the two
// length words mark where each ends.
plat::STATUS WriteIdName(std::string_view name, cdoutput_info* out) {
  const std::size_t class_length = sizeof kFieldClass - 1;
  std::size_t length = 26 + class_length + name.size();
  // Here the padding counts in the length word, unlike the keyword record: a 5-letter name gives
  // 26 + 12 + 5 = 43, stored as 44.
  if (length & 1) ++length;
  if (length > 0xFFFF) return kKeywordRecordTooLarge;
  std::vector<std::uint8_t> r(length, 0);
  StoreU16(r.data(), kSigIdName);
  StoreU16(r.data() + 2, static_cast<std::uint16_t>(length));
  StoreU16(r.data() + 6, static_cast<std::uint16_t>(class_length));
  StoreU16(r.data() + 14, static_cast<std::uint16_t>(name.size()));
  std::memcpy(r.data() + 26, kFieldClass, class_length);
  if (!name.empty()) std::memcpy(r.data() + 26 + class_length, name.data(), name.size());
  return AppendCDRecord(r.data(), kSigIdName, static_cast<std::uint16_t>(length), out);
}

// The control's height as its options pass it: 60 twips less above 360.
int OptionHeight(std::uint16_t height) { return height > 360 ? height - 60 : height; }

// The value as a control hotspot of type 35 with the option text; the value text is then empty.
plat::STATUS WriteValueControl(AlterContext* c, const char* options) {
  LSXLsiSession* s = c->session;
  const plat::STATUS status =
      BuildHotspot(kHotspotFieldControl, 8, s->scratch, s->scratch_length, options, s->scratch_length, c);
  // Emptied because the control now carries the value; the caller's text run would otherwise
  // repeat it. The caller must have the value in the scratch buffer before this call.
  s->scratch_length = 0;
  s->scratch[0] = 0;
  return status;
}

}  // namespace

// Handles a whole field group on the call for its first record: gathers the group, gets the value
// text from the note, writes a control or keyword record where the field asks for one, then a
// tagged text run. Returns that leave the output length alone leave the record as it came.
// Otherwise the length is set to 0 and skip_through names the group's last record.
plat::STATUS ActRenderNote(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                           AlterContext* c, RecordActionOutput* out) {
  (void)record;
  (void)length;
  cdrecord_info* current = c->current_record;
  if (!current || !c->session || !c->session->globals) return plat::NOERROR;
  const bool wrapper = signature == SIG_CD_BEGIN && (Wrapped(current) == kSigField || Wrapped(current) == kSigEmbeddedControl);
  if (signature != kSigField && signature != kSigExtField && signature != kSigExtField2 && !wrapper)
    return plat::NOERROR;
  LSXLsiSession* session = c->session;
  // Collected from the current record onward, so a wrapper or extended record met before its field
  // still finds that field; with none ahead, the record is left alone.
  FieldGroup group = CollectGroup(current);
  session->scratch_length = 0;
  session->scratch[0] = 0;
  if (!group.field) return plat::NOERROR;
  const FieldParts field = ReadField(group.field);
  if (!field.valid) return plat::NOERROR;

  // A field right after a section bar stays as it is: its whole group is copied unchanged.
  const cdrecord_info* before = current->previous;
  // Checks only the record immediately before the group; any record in between lets the field be
  // rendered.
  if (before && before->signature == SIG_CD_END && Wrapped(before) == kSigBar) {
    plat::STATUS status = plat::NOERROR;
    for (cdrecord_info* r = current; r && status == plat::NOERROR; r = r->next) {
      // Copied here, since skip_through covers the whole group and the current record's own output
      // is dropped.
      status = AppendCDRecord(r->data, r->signature, static_cast<std::uint16_t>(r->record_length), &c->out);
      if (r == group.last_member) break;
    }
    c->skip_through = group.last_member ? group.last_member->record_number : 0;
    out->length = 0;
    return status;
  }
  // Rich text and MIME part fields are left as they are, before any value is fetched.
  if (field.data_type == kTypeRichText || field.data_type == kTypeMimePart) return plat::NOERROR;

  // A nonzero append source note takes precedence over the render note.
  const std::uint32_t note = c->session->globals->append_source_note ? c->session->globals->append_source_note
                                                                     : c->session->globals->render_note;
  std::uint8_t header[8];
  std::memcpy(header, c->item && c->item->state ? c->item->state->current_text_header : header, sizeof header);
  if (!c->item || !c->item->state) std::memcpy(header, "\x85\xFF\x08\x00\x01\x00\x00\x0A", 8);
  // The field's font replaces the last four header bytes, whether they came from the item's state
  // or the default. The result is stored back in the state when there is one.
  StoreU32(header + 4, field.font);
  if (c->item && c->item->state) std::memcpy(c->item->state->current_text_header, header, sizeof header);
  GetFieldOrFormulaText(session, c, note, group.field, group.extended, group.extended2, group.control, 1);
  // A copy is needed because the scratch buffer is cleared or overwritten below, while the
  // selection test, the computed choice and the UTF-8 conversion still read the value.
  const std::string value(session->scratch, session->scratch_length);

  plat::STATUS status = plat::NOERROR;
  // Remembers the first error and lets the work go on, so that a control or text run once opened
  // still gets its closing records.
  auto keep = [&status](plat::STATUS s) {
    if (s != plat::NOERROR && status == plat::NOERROR) status = s;
  };
  // An extended record too short for a word counts as having that word 0, which selects no special
  // control.
  const std::uint32_t ext1 = group.extended && group.extended->record_length >= 8 ? LoadU32(group.extended->data + 4) : 0;
  const std::uint32_t ext2 = group.extended && group.extended->record_length >= 12 ? LoadU32(group.extended->data + 8) : 0;
  const bool boxes = (field.flags & kFieldCheckBoxes) != 0, radio = (field.flags & kFieldRadio) != 0;
  // True when bit 30 or 31 of the first extended word is set.
  const bool control_ui = group.extended && ext1 >= 0x40000000u;
  const std::uint16_t width =
      group.control && group.control->record_length >= 14 ? LoadU16(group.control->data + 10) : 1440;
  const std::uint16_t height =
      group.control && group.control->record_length >= 14 ? LoadU16(group.control->data + 12) : 360;
  // Room enough for the longest option text: with five-digit width and height, the color form
  // takes 49 characters and a null.
  char options[96];
  // Without a control, exactly one of the check box and radio flags must be set. A keyword field
  // with both or neither gets no keyword record and goes on to the tests below.
  if ((field.flags & kFieldKeywords) && (control_ui || boxes != radio)) {
    if (control_ui) keep(WriteControlBegin(&c->out));
    if (field.text_values_length >= 2) {
      const std::vector<std::string_view> entries = ReadTextList(field.text_values, field.text_values_length);
      // A nonzero count word means stored choices; 0 means that a formula follows it from byte 2.
      if (LoadU16(field.text_values) > 0) {
        const plat::STATUS s = WriteKeywordRecord(field, ext1, entries, value, &c->out);
        // Returned at once instead of being kept, before the output length and skip_through are
        // set.
        if (s == kKeywordRecordTooLarge) return s;
        keep(s);
      } else {
        // Computed choices: a text list from the formula, else the note's value as the one choice; a
        // formula that fails writes no keyword record.
        std::vector<std::uint8_t> list;
        const KeywordChoices kind = EvaluateKeywordChoices(
            std::span<const std::uint8_t>(field.text_values + 2, field.text_values_length - 2u), note, &list);
        if (kind != KeywordChoices::kFailed) {
          // The entries are views into the list or the value copy, so both must live until the
          // record is written.
          const std::vector<std::string_view> computed =
              kind == KeywordChoices::kList ? ReadTextList(list.data(), static_cast<std::uint32_t>(list.size()))
                                            : std::vector<std::string_view>{std::string_view(value)};
          const plat::STATUS s = WriteKeywordRecord(field, ext1, computed, value, &c->out);
          if (s == kKeywordRecordTooLarge) return s;
          keep(s);
        }
      }
    }
    // The selection bytes now stand for the value, so the text run below is written empty.
    session->scratch_length = 0;
    session->scratch[0] = 0;
    if (control_ui) keep(WriteControlEnd(group.control, (ext1 & 0x80000000u) != 0, &c->out));
  } else if (!(field.flags & (kFieldKeywords | kFieldCheckBoxes | kFieldRadio)) && group.extended &&
             (ext2 & 0x00100000u)) {
    // A control 420 high passes 360, taking off the 60 twips again. This test comes before the
    // time zone one, so a field with both bits set becomes a color control.
    if (group.control) std::snprintf(options, sizeof options, "ColorCtl='yes' CtlWidth='%d' CtlHeight='%d'", width, OptionHeight(height));
    else std::snprintf(options, sizeof options, "ColorCtl='yes' CtlWidth='1440' CtlHeight='360'");
    keep(WriteValueControl(c, options));
  } else if (!(field.flags & (kFieldKeywords | kFieldCheckBoxes | kFieldRadio)) && group.extended &&
             (ext2 & 0x00000800u)) {
    keep(WriteValueControl(c, "TimeZoneCtl='yes'"));
  } else if ((field.data_type == kTypeText || field.data_type == kTypeTextList) && group.control) {
    // The control shows the value in UTF-8; the stored text keeps the note's own character set.
    std::string utf8(65342, '\0');
    const std::uint32_t n = TranslateFromLMBCS(session, value.data(), static_cast<std::int32_t>(value.size()),
                                               utf8.data(), 65342, kCharsetUtf8);
    // One byte is held back for the null, and 65341 still fits the 16-bit scratch length.
    const std::uint32_t kept = std::min<std::uint32_t>(n, 65341);
    std::memcpy(session->scratch, utf8.data(), kept);
    session->scratch[kept] = 0;
    session->scratch_length = static_cast<std::uint16_t>(kept);
    std::snprintf(options, sizeof options, "TextCtl='yes' CtlWidth='%d' CtlHeight='%d'", width, OptionHeight(height));
    keep(WriteValueControl(c, options));
  }

  // The value text between a text begin and end, tagged with the field's name.
  out->length = 0;
  // Every rendered field reaches this run. Its text is the value when no control or keyword branch
  // was taken, and empty otherwise.
  keep(AppendCDBegin(SIG_CD_TEXT, 0, &c->out));
  keep(AppendCDText(session->scratch, session->scratch_length, header, &c->out));
  const plat::STATUS named = WriteIdName(field.name, &c->out);
  // A name record that cannot be written ends the call here, ahead of the closing text wrapper,
  // and its error takes the place of one kept earlier.
  if (named != plat::NOERROR) return named;
  keep(AppendCDEnd(SIG_CD_TEXT, 0, &c->out));
  // Set only when the group goes on past the current record: from record 12 with last member 16 it
  // becomes 16. A field standing alone needs no skip.
  if (group.last_member && group.last_member != current) c->skip_through = group.last_member->record_number;
  if (c->item) c->item->Modified = 1;
  return status;
}
