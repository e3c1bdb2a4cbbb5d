// Reading the properties of a chunk's targets (see targetproperties.h).
#include "richtext/ops/targetproperties.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/chunkdef.h"
#include "richtext/ops/graphicfields.h"
#include "richtext/ops/targetpropertytext.h"
#include "session/lsxsessi.h"

namespace {

// Collects the properties of one kind of target while the records of a chunk go by. The action is
// called once per record with the target type in arg2 and the property selector in arg1; it picks
// the records that matter for that type and either appends their text to the session's scratch
// buffer or replaces the buffer's contents. State lasts between calls in the context: result_flag
// marks that a table begin or a field has been taken, table_props_written marks the properties
// already written, and the begun stack tells which group a names record belongs to.
constexpr std::uint16_t kSigPreTable = 0xFFFB;
constexpr std::uint16_t kSigTableBegin = 163;
constexpr std::uint16_t kSigTableBeginNested = 207;
constexpr std::uint16_t kSigRowTimer = 225;
constexpr std::uint16_t kSigNames = 0xFF7A;
constexpr std::uint16_t kSigAltText = 0xFFCA;
constexpr std::uint16_t kSigCaption = 0xFF76;
constexpr std::uint16_t kSigField = 0xFF8A;
constexpr std::uint16_t kSigHorizontalRule = 0xFFC9;
constexpr std::uint16_t kSigPositioning = 107;
constexpr std::uint16_t kSigTarget = 0xFFF2;
constexpr std::uint16_t kSigV4HotspotBegin = 0xFFAD;

constexpr std::uint16_t kTypeSection = 4;
constexpr std::uint16_t kTypeField = 19;
constexpr std::uint16_t kTypeRule = 27;
constexpr std::uint16_t kTypeLayer = 29;
constexpr std::uint16_t kTypeURLLink = 31;
constexpr std::uint16_t kTypeImageMap = 32;

// The stack counts from 1, so depth 0 means that no group is open; a depth above 100 is refused
// before it is used as an index.
bool InnermostGroupIs(const AlterContext* c, std::uint16_t signature) {
  return c->begin_depth > 0 && c->begin_depth <= 100 && c->begun[c->begin_depth] == signature;
}

// The buffer holds `key` and the text, unquoted, in place of what it had (cut to the buffer).
void ReplaceScratch(LSXLsiSession* s, const char* key, std::string_view text) {
  // The text is not NUL-terminated, so its size is passed as the precision. snprintf returns the
  // length the full text would need, so the next line limits it to what the buffer can hold.
  const int n = std::snprintf(s->scratch, kScratchSize, "%s%.*s", key, static_cast<int>(text.size()), text.data());
  s->scratch_length = static_cast<std::uint16_t>(std::clamp(n, 0, static_cast<int>(kScratchSize - 1)));
}

// The field name of a field record: NameLength bytes (byte 30) after the fixed part and its three formulas.
std::string_view FieldName(std::basic_string_view<std::uint8_t> r) {
  if (r.size() < 36) return {};
  // The formula lengths are the words at 22, 24 and 28. With 4, 0 and 6 the name starts at 36 + 10
  // = 46. A start past the record gives an empty name, and a name that runs over the end is cut
  // there.
  const std::size_t at = 36 + static_cast<std::size_t>(gfx::U16(r, 22)) + gfx::U16(r, 24) + gfx::U16(r, 28);
  const std::size_t n = gfx::U16(r, 30);
  if (at >= r.size()) return {};
  return {reinterpret_cast<const char*>(r.data()) + at, std::min(n, r.size() - at)};
}

}  // namespace

// Missing input or a type without a case returns NOERROR and leaves the buffer alone. The output
// parameter is not used, since this action only reads.
plat::STATUS ActGetTargetProperties(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                    AlterContext* c, RecordActionOutput*) {
  if (!record || !c || !c->session) return plat::NOERROR;
  LSXLsiSession* s = c->session;
  const cdrecord_info* node = c->current_record;
  const std::basic_string_view<std::uint8_t> r(record, length);
  const auto selector = static_cast<std::uint16_t>(c->arg1);
  const std::span<char> out(s->scratch, kScratchSize);
  const std::span<std::uint32_t> written(c->table_props_written);  // one kind per run: its flags
  // The writers work on NUL-terminated text and do not report its length, so scratch_length is
  // measured again after each call, also when the writer failed.
  const auto append = [&](TargetPropertySource source, const char* prefix = nullptr, std::uint16_t first = 0,
                          std::uint16_t all = 0) {
    const plat::STATUS st = AppendTargetPropertyText(source, node, out, selector, written, prefix, first, all);
    s->scratch_length = static_cast<std::uint16_t>(::strnlen(s->scratch, kScratchSize));
    return st;
  };
  switch (c->arg2) {
    case kTargetTable:
      // result_flag is set at the first table begin, so the head and begin of a table nested
      // further in add nothing. The head is taken before that flag is set, as it precedes the
      // begin.
      if (signature == kSigPreTable && !c->result_flag) return append(TargetPropertySource::kTableHead);
      if ((signature == kSigTableBegin || signature == kSigTableBeginNested) && !c->result_flag) {
        const plat::STATUS st = append(TargetPropertySource::kTableBegin);
        c->result_flag = 1;
        return st;
      }
      if (signature == kSigRowTimer) return append(TargetPropertySource::kRowTimer);
      // A names record can belong to many kinds of element; it counts as the table's only while
      // the pre-table group is the innermost one open.
      if (signature == kSigNames && InnermostGroupIs(c, kSigPreTable))
        return append(TargetPropertySource::kHTMLAttributes, "Table", 19, 29);
      return plat::NOERROR;
    case kTypeSection:
      if (signature == kSigNames && InnermostGroupIs(c, kSigV4HotspotBegin))
        return append(TargetPropertySource::kHTMLAttributes, "Section", 11, 17);
      return plat::NOERROR;
    case kTargetGraphic:
      if (signature == kSigAltText) return append(TargetPropertySource::kAltText);
      if (signature == kSigCaption) return append(TargetPropertySource::kCaption);
      if (signature == kSigNames) return append(TargetPropertySource::kHTMLAttributes, "Graphic", 2, 17);
      return plat::NOERROR;
    case kTypeField:
      if (signature == kSigField && !c->result_flag) {
        // The field name replaces the buffer instead of being appended, and the flag keeps the
        // first field's name when more fields follow.
        ReplaceScratch(s, "Fieldname=", FieldName(r));
        c->result_flag = 1;
      }
      return plat::NOERROR;
    case kTypeRule:
      return signature == kSigHorizontalRule ? append(TargetPropertySource::kHorizontalRule) : plat::NOERROR;
    case kTypeLayer:
      if (signature == kSigPositioning) return append(TargetPropertySource::kLayerPosition);
      if (signature == kSigNames) return append(TargetPropertySource::kHTMLAttributes, "Layer", 2, 17);
      return plat::NOERROR;
    case kTypeURLLink:
      // The name's length is the word at 4 and its text starts at 12; a length larger than the
      // rest of the record is cut to it.
      if (signature == kSigTarget && r.size() >= 12) {
        const std::size_t n = std::min<std::size_t>(gfx::U16(r, 4), r.size() - 12);
        ReplaceScratch(s, "Target=", {reinterpret_cast<const char*>(r.data()) + 12, n});
      }
      return plat::NOERROR;
    case kTypeImageMap:
      // No signature is tested here or for map areas: each record of the target goes to the writer
      // as a node.
      return append(TargetPropertySource::kImageMap);
    case kTargetGraphicHotspot:
      return append(TargetPropertySource::kArea);
    default:
      return plat::NOERROR;
  }
}
