// Field removal, the web-editor switch, MIME fields back to rich text and referenced names (see
// fieldactions.h).
#include "richtext/ops/fieldactions.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/formula/formula.h"
#include "platform/nsf/item.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/graphicfields.h"
#include "richtext/records/textsearch.h"
#include "session/formulatext.h"
#include "session/lsxsessi.h"

namespace {

using gfx::U16;
using gfx::U32;
using Record = std::basic_string_view<std::uint8_t>;

// Edits and reads the field records of a chunk: it removes fields by name, moves fields off the
// web-editor setting, turns a MIME field into rich text and looks up a referenced name. A record
// is removed by setting the output length to 0 and changed by pointing the output at a copy in the
// first work buffer; the record passed in is not written to. Some decisions span several records:
// removal leaves marks on later list nodes, and the editor switch keeps found from an extension
// record to the field record after it. Both therefore depend on the records coming in list order.
constexpr std::uint16_t kSigField = 0xFF8A;
constexpr std::uint16_t kSigFieldExt = 0xFFB0;
constexpr std::uint16_t kSigFieldExt2 = 0xFFFE;
constexpr std::uint16_t kSigFieldHint = 0xFFF7;
constexpr std::uint16_t kSigResource = 0xFF71;
constexpr std::uint32_t kNameLengthAt = 30;
constexpr std::uint32_t kVariableAt = 36;
constexpr std::uint32_t kWebEditorBit = 0x00010000;
constexpr std::uint32_t kSubformProperty = 2657;
constexpr std::uint32_t kFormulaNameLimit = 132;

bool IsFieldGroupSignature(std::uint16_t s) {
  return s == kSigField || s == kSigFieldExt || s == kSigFieldExt2 || s == kSigFieldHint;
}

// Where a field record's name lies (0, 0 when the record does not hold it).
struct NameSpan {
  std::uint32_t at = 0;
  std::uint32_t length = 0;
};
// The name follows three variable values whose lengths stand at 22, 24 and 28. With lengths 10, 0
// and 6 it starts at 36 + 16 = 52, and a name of 4 needs a record of at least 56 bytes. A shorter
// record gives the empty span, which callers must take as "no name".
NameSpan FieldName(Record r) {
  const std::uint32_t at = kVariableAt + U16(r, 22) + U16(r, 24) + U16(r, 28);
  const std::uint32_t length = U16(r, kNameLengthAt);
  if (r.size() < at + length) return {};
  return {at, length};
}
// The span must come from FieldName on the same record, which has checked the bounds. The view
// points into the record and is not terminated.
std::string_view NameText(Record r, NameSpan name) {
  return {reinterpret_cast<const char*>(r.data()) + name.at, name.length};
}

// A writable copy of the record in the first work buffer (null when it does not fit).
std::uint8_t* WorkCopy(AlterContext* c, const std::uint8_t* record, std::uint32_t length) {
  if (length > kMessageBufferSize) return nullptr;
  auto* copy = reinterpret_cast<std::uint8_t*>(c->session->work_buffer1);
  std::memcpy(copy, record, length);
  return copy;
}

}  // namespace

// Decides at the first record of a group and marks the rest. For BEGIN, extension, field, END, the
// decision falls at BEGIN, which is dropped, and the other three are marked and dropped as the
// walk reaches them.
plat::STATUS ActRemoveFields(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* c, RecordActionOutput* out) {
  cdrecord_info* node = c->current_record;
  if (!node || !record) return plat::NOERROR;
  // Must come before the group test, or a marked field record would be judged again by itself. The
  // mark is cleared once used.
  if (node->flags & kRecordMarked) {
    node->flags &= static_cast<std::uint16_t>(~kRecordMarked);
    out->length = 0;
    return plat::NOERROR;
  }
  const Record r(record, length);
  // A BEGIN record opens a field group only if the signature it wraps, at offset 4, is one of the
  // field signatures.
  const bool wrapper = signature == SIG_CD_BEGIN && IsFieldGroupSignature(U16(r, 4));
  if (!wrapper && !IsFieldGroupSignature(signature)) return plat::NOERROR;
  // Only the field record holds the name, and it may come after the wrapper and the extension
  // records, so it is looked up ahead. Without one the group is kept.
  cdrecord_info* field = node;
  while (field && field->signature != kSigField) field = field->next;
  if (!field) return plat::NOERROR;
  // Without a pattern every field group is removed.
  if (c->data_text) {
    const Record fr = gfx::Bytes(field);
    const NameSpan name = FieldName(fr);
    const std::string_view text = NameText(fr, name);
    char* buffer = c->session->message_buffer;
    std::memset(buffer, 0, kMessageBufferSize);
    std::memcpy(buffer, text.data(), std::min<std::size_t>(text.size(), kMessageBufferSize - 1));
    // arg1 gives the pattern's length when it is not 0; otherwise the pattern must be terminated.
    // An empty pattern or an empty name keeps the field.
    const std::size_t pattern_length = c->arg1 ? c->arg1 : std::strlen(c->data_text);
    if (pattern_length == 0 || text.empty()) return plat::NOERROR;
    std::uint16_t matched = 0;
    const int at = FindTextMatch(buffer, static_cast<std::uint16_t>(text.size()), c->data_text,
                                 static_cast<std::uint16_t>(std::min<std::size_t>(pattern_length, 0xFFFF)), 1, 0, 0, 0, 0,
                                 &matched, nullptr);
    // The match has to cover the whole name: 7 characters matched at the start of an 11-character
    // name keep the field.
    if (at != 0 || matched != text.size()) return plat::NOERROR;
  }
  out->length = 0;
  // The group goes with it: through the end record that wraps it, else through the field record.
  for (cdrecord_info* n = node->next; n; n = n->next) {
    n->flags |= kRecordMarked;
    if (wrapper ? (n->signature == SIG_CD_END && IsFieldGroupSignature(U16(n, 4))) : n == field) break;
  }
  return plat::NOERROR;
}

// Works on pairs: the extension record tells whether the field uses the web editor, and the next
// field record acts on it. With arg1 at 0 no record is changed, but the field's name is still
// reported and the item's alternate editor still set up.
plat::STATUS ActSwitchToWebEditor(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                  AlterContext* c, RecordActionOutput* out) {
  if (!record) return plat::NOERROR;
  const bool switching = c->arg1 != 0;
  if (signature == kSigFieldExt) {
    const std::uint32_t flags = U32(Record(record, length), 8);
    // Each extension record overwrites this, so a field goes by the nearest extension before it.
    c->found = (flags & kWebEditorBit) ? 1 : 0;
    if (switching && length >= 12) {
      std::uint8_t* copy = WorkCopy(c, record, length);
      if (!copy) return plat::NOERROR;
      // Bit 0x40 is cleared for any field when switching, the editor bit only where it was set:
      // 0x00010042 becomes 0x00000002.
      std::uint32_t changed = flags & ~std::uint32_t{0x40};
      if (c->found) changed &= ~kWebEditorBit;
      plat::StoreU32(copy + 8, changed);
      out->record = copy;
    }
    if (c->item) c->item->Modified = 1;
    return plat::NOERROR;
  }
  if (signature != kSigField || !c->found) return plat::NOERROR;
  // Cleared before any of the early returns below, so that one extension record serves one field
  // only.
  c->found = 0;
  const Record r(record, length);
  const NameSpan name = FieldName(r);
  if (name.length == 0) return plat::NOERROR;
  std::string field_name(NameText(r, name));
  plat::STATUS status = plat::NOERROR;
  if (switching) {
    // The name grows by "_EF"; the description and text values follow it unchanged.
    static constexpr std::string_view kSuffix = "_EF";
    // The longer record must fit both the work buffer and its own 16-bit length word; if not, the
    // field keeps its name.
    if (length + kSuffix.size() > kMessageBufferSize || length + kSuffix.size() > 0xFFFF) return plat::NOERROR;
    std::uint8_t* copy = reinterpret_cast<std::uint8_t*>(c->session->work_buffer1);
    // For a 60-byte record with a 4-byte name at 36, bytes 0 to 39 are copied, the suffix goes to
    // 40, and the remaining 20 bytes move to 43. The record length becomes 63 and the name length
    // 7.
    const std::uint32_t name_end = name.at + name.length;
    std::memmove(copy, record, name_end);
    std::memcpy(copy + name_end, kSuffix.data(), kSuffix.size());
    std::memmove(copy + name_end + kSuffix.size(), record + name_end, length - name_end);
    const std::uint32_t new_length = length + static_cast<std::uint32_t>(kSuffix.size());
    // The length word inside the record and the output length must agree, and the name length must
    // grow too, or the values behind the name would be read from the wrong place.
    plat::StoreU16(copy + 2, static_cast<std::uint16_t>(new_length));
    plat::StoreU16(copy + kNameLengthAt, static_cast<std::uint16_t>(name.length + kSuffix.size()));
    out->record = copy;
    out->length = new_length;
    field_name += kSuffix;
    if (c->note_handle) status = plat::nsf::ItemAppendTextList(c->note_handle, "$Fields", field_name);
  }
  if (c->item) {
    const plat::STATUS editor = c->item->SetupAlternateEditor("CKeditor", field_name.c_str(),
                                                              static_cast<std::uint16_t>(field_name.size()), "SerivaneDefault");
    // The editor is set up even if adding to $Fields failed, but the earlier error is the one
    // returned.
    if (status == plat::NOERROR) status = editor;
  }
  std::snprintf(c->session->message_buffer, kMessageBufferSize, "%s", field_name.c_str());
  return status;
}

plat::STATUS ActFieldNotMime(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* c, RecordActionOutput* out) {
  if (signature != kSigField || !record || !c->data_text) return plat::NOERROR;
  const Record r(record, length);
  const NameSpan name = FieldName(r);
  // Type 25 is MIME and 1, stored below, is rich text. Lengths are compared first, so "Body" does
  // not match "BodyText"; that also bounds the comparison that follows, which ignores case.
  if (U16(r, 6) != 25 || name.length != c->arg1 || name.length == 0) return plat::NOERROR;
  if (strncasecmp(NameText(r, name).data(), c->data_text, name.length) != 0) return plat::NOERROR;
  std::uint8_t* copy = WorkCopy(c, record, length);
  if (!copy) return plat::NOERROR;
  plat::StoreU16(copy + 6, 1);
  out->record = copy;
  return plat::NOERROR;
}

// Takes the name from the first resource record of kind 3 or V4 hotspot that yields one, and
// ignores the rest of the walk.
plat::STATUS ActReferencedName(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               AlterContext* c, RecordActionOutput*) {
  if (c->result_flag || !record) return plat::NOERROR;
  const Record r(record, length);
  char* out = c->session->message_buffer;
  if (signature == kSigResource && U16(r, 8) == 3) {
    // The name lies behind the 34 fixed bytes, two values with lengths at 14 and 16, and 16 more
    // bytes if flag 0x1000 is set. Lengths 0 and 5 with the flag give 34 + 5 + 16 = 55. A record
    // too short for its name is passed over and the search goes on.
    const std::uint32_t at = 34u + U16(r, 14) + U16(r, 16) + ((U32(r, 4) & 0x1000) ? 16u : 0u);
    const std::uint32_t n = U16(r, 12);
    if (r.size() < at + n) return plat::NOERROR;
    std::snprintf(out, kMessageBufferSize, "%.*s", static_cast<int>(n), reinterpret_cast<const char*>(record) + at);
    c->result_flag = 1;
    return plat::NOERROR;
  }
  if (signature != SIG_CD_V4HOTSPOTBEGIN || U16(r, 10) == 0) return plat::NOERROR;
  // For the subform property only hotspots of type 14 count; other properties accept any type.
  if (U16(r, 4) != 14 && c->arg1 == kSubformProperty) return plat::NOERROR;
  const std::string_view data = gfx::HotspotData(r);
  // Flag 0x10 means the data is a formula, not a plain name. It can be evaluated only with an item
  // and a note at hand; otherwise its source text is shown.
  if (U32(r, 6) & 0x10) {
    if (c->item && c->note_handle) {
      std::uint16_t type = 0;
      EvaluateFormulaToTextDefault(c->session, c->note_handle, data.data(), static_cast<std::uint16_t>(data.size()), 0,
                                   &type, out, kFormulaNameLimit + 1, 0, 0, 1);
    } else {
      std::string text;
      const plat::STATUS status = plat::FormulaDecompile(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), &text);
      if (status == plat::NOERROR) std::snprintf(out, kMessageBufferSize, "Formula: %s", text.c_str());
      else std::snprintf(out, kMessageBufferSize, "[Formula]");
    }
  } else {
    std::snprintf(out, kMessageBufferSize, "%.*s", static_cast<int>(data.size()), data.data());
  }
  // An empty result leaves the flag unset, so a later record may still supply the name.
  if (out[0]) c->result_flag = 1;
  return plat::NOERROR;
}
