// Find and replace (op 2392) in the places the scope flags name: running text, and the texts and
// formulas of hotspots, URL link resources, section titles, hide-when formulas, buttons and tab labels;
// and highlighting
// every occurrence of a text inside text runs (op 2373).
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cd/header.h"
#include "platform/formula/formula.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/linkrecords.h"
#include "richtext/ops/textactions.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/textsearch.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"

using plat::cd::LoadU16;
using plat::cd::LoadU32;
using plat::cd::StoreU16;
using plat::cd::StoreU32;

namespace {

constexpr std::uint32_t kScopeText = 1;
constexpr std::uint32_t kScopeNonText = 2;
constexpr std::uint32_t kScopeFormula = 4;
constexpr std::uint32_t kScopeHideWhen = 8;
constexpr std::uint32_t kScopeUrl = 16;

constexpr std::uint16_t kSigHotspotBegin = 0xFFA9;
constexpr std::uint16_t kSigButtonHotspotBegin = 0xFFAD;
constexpr std::uint16_t kSigSectionBar = 0xFFAC;
constexpr std::uint16_t kSigHideWhen = 0xFFBB;
constexpr std::uint16_t kSigButton = 0xFFAB;
constexpr std::uint16_t kSigTabLabel = 0xFFE3;

constexpr std::uint32_t kHotspotFormula = 0x10;
constexpr std::uint32_t kHotspotUrl = 0x1000;
constexpr std::uint32_t kHotspotLengthKnown = 0x10000;
constexpr std::uint32_t kBarFormula = 0x2000;
constexpr std::uint32_t kBarHasColourWord = 0x04000000;
constexpr std::size_t kTabLabelLimit = 127;

// The replacement and search texts of the operation as the text helpers read them.
void PrepareTexts(AlterContext* c) {
  c->text1 = c->data_text;
  c->text1_length = c->arg1;
  c->text2 = c->second_text;
  c->text2_length = c->arg2;
}

// Replaces every match inside one text; false (with the status) when the result does not fit.
bool ReplaceIn(std::string_view text, AlterContext* c, std::string* result, plat::STATUS* status) {
  plat::STATUS s = plat::NOERROR;
  const std::uint32_t n = ReplaceTextInContext(text.data(), static_cast<std::uint32_t>(text.size()), c, &s);
  if (s != plat::NOERROR) {
    *status = s;
    return false;
  }
  result->assign(c->session->work_buffer1, n);
  return true;
}

// A compiled formula turned into text, replaced and compiled again; false (with the status) when a
// step fails.
bool ReplaceInFormula(std::span<const std::uint8_t> compiled, AlterContext* c, std::string* result,
                      plat::STATUS* status) {
  std::string formula;
  if (const plat::STATUS s = plat::FormulaDecompile(compiled, &formula); s != plat::NOERROR) {
    *status = s;
    return false;
  }
  std::string replaced;
  if (!ReplaceIn(formula, c, &replaced, status)) return false;
  if (replaced == formula) {
    result->assign(compiled.begin(), compiled.end());
    return true;
  }
  std::vector<std::uint8_t> recompiled;
  plat::FormulaError error;
  if (const plat::STATUS s = plat::FormulaCompileBytes(replaced, &recompiled, &error); s != plat::NOERROR) {
    *status = s;
    return false;
  }
  result->assign(recompiled.begin(), recompiled.end());
  return true;
}

// Writes `head` followed by `body` as the new record (length word at 2) in place of the old one.
plat::STATUS WriteRebuilt(std::span<const std::uint8_t> head, std::string_view body, AlterContext* c,
                          RecordActionOutput* out, std::vector<std::uint8_t>* keep) {
  const std::size_t total = head.size() + body.size();
  if (total > 0xFFFF) return plat::PC_OUTPUT_LIMIT;
  keep->assign(head.begin(), head.end());
  keep->insert(keep->end(), body.begin(), body.end());
  StoreU16(keep->data() + 2, static_cast<std::uint16_t>(total));
  if (c->item) c->item->Modified = 1;
  out->record = keep->data();
  out->length = static_cast<std::uint32_t>(total);
  return plat::NOERROR;
}

// The hotspot's data replaced: in place when the length stays, else rebuilt with a zero pad byte for an
// odd total, the data length set and the known-length flag cleared.
plat::STATUS ReplaceHotspot(const std::uint8_t* record, std::uint32_t length,
                            AlterContext* c, RecordActionOutput* out, std::vector<std::uint8_t>* keep) {
  if (length < 12) return plat::NOERROR;
  const std::uint32_t scope = c->arg3;
  const std::uint16_t type = LoadU16(record + 4);
  const std::uint32_t flags = LoadU32(record + 6);
  const std::uint32_t data_length = std::min<std::uint32_t>(LoadU16(record + 10), length - 12);
  const std::span<const std::uint8_t> data(record + 12, data_length);
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  const bool formula = (flags & kHotspotFormula) != 0;
  std::string result;
  plat::STATUS status = plat::NOERROR;
  bool ok = true;
  if ((scope & kScopeUrl) && !formula && type == 11 && (flags & kHotspotUrl)) {
    ok = ReplaceIn(text, c, &result, &status);
  } else if ((scope & kScopeNonText) && !formula && !(flags & kHotspotUrl) && (type == 1 || type == 11 || type == 22)) {
    ok = ReplaceIn(text, c, &result, &status);
  } else if ((scope & kScopeFormula) && (type == 3 || formula)) {
    ok = ReplaceInFormula(data, c, &result, &status);
  } else {
    return plat::NOERROR;
  }
  if (!ok) return status;
  if (result == text) return plat::NOERROR;
  if (result.size() == text.size()) {
    keep->assign(record, record + length);
    std::memcpy(keep->data() + 12, result.data(), result.size());
    if (c->item) c->item->Modified = 1;
    out->record = keep->data();
    return plat::NOERROR;
  }
  if ((12 + result.size()) & 1) result.push_back('\0');
  if (result.size() > 0xFFFF - 12) return plat::PC_OUTPUT_LIMIT;
  std::uint8_t head[12];
  std::memcpy(head, record, 12);
  StoreU16(head + 10, static_cast<std::uint16_t>(result.size()));
  StoreU32(head + 6, flags & ~kHotspotLengthKnown);
  return WriteRebuilt(head, result, c, out, keep);
}

// The name of a URL link resource replaced (a compiled formula when the resource says so): in place when
// the length stays, else rebuilt as the head up to the name, the new name and whatever followed the old
// name, with the name length set and a zero pad byte for an odd total. A lone zero byte after the old
// name that only made the old total even is the old pad and is not carried over, so that repeated
// replacements do not let pad bytes pile up.
plat::STATUS ReplaceResourceName(const std::uint8_t* record, std::uint32_t length, AlterContext* c,
                                 RecordActionOutput* out, std::vector<std::uint8_t>* keep) {
  if (length < kResourceFixed || LoadU16(record + 8) != kResourceUrl) return plat::NOERROR;
  const std::size_t at = kResourceFixed + LoadU16(record + 14) + LoadU16(record + 16);
  if (at > length) return plat::NOERROR;
  const std::size_t name_length = std::min<std::size_t>(LoadU16(record + 12), length - at);
  const std::span<const std::uint8_t> name(record + at, name_length);
  const std::string_view text(reinterpret_cast<const char*>(name.data()), name.size());
  std::string result;
  plat::STATUS status = plat::NOERROR;
  const bool ok = (LoadU32(record + 4) & kResourceFormula) ? ReplaceInFormula(name, c, &result, &status)
                                                           : ReplaceIn(text, c, &result, &status);
  if (!ok) return status;
  if (result == text) return plat::NOERROR;
  if (result.size() == text.size()) {
    keep->assign(record, record + length);
    std::memcpy(keep->data() + at, result.data(), result.size());
    if (c->item) c->item->Modified = 1;
    out->record = keep->data();
    return plat::NOERROR;
  }
  if (result.size() > 0xFFFF) return plat::PC_OUTPUT_LIMIT;
  std::string_view tail(reinterpret_cast<const char*>(record) + at + name_length, length - at - name_length);
  if (tail.size() == 1 && tail[0] == '\0' && ((at + name_length) & 1)) tail = {};
  std::string body = result;
  body.append(tail);
  if ((at + body.size()) & 1) body.push_back('\0');
  std::vector<std::uint8_t> head(record, record + at);
  StoreU16(head.data() + 12, static_cast<std::uint16_t>(result.size()));
  return WriteRebuilt(head, body, c, out, keep);
}

plat::STATUS ReplaceSectionTitle(const std::uint8_t* record, std::uint32_t length,
                                 AlterContext* c, RecordActionOutput* out, std::vector<std::uint8_t>* keep) {
  if (length < 12) return plat::NOERROR;
  const std::uint32_t flags = LoadU32(record + 4);
  const std::uint32_t at = (flags & kBarHasColourWord) ? 14 : 12;
  if (length <= at) return plat::NOERROR;
  const std::span<const std::uint8_t> caption(record + at, length - at);
  const std::string_view text(reinterpret_cast<const char*>(caption.data()), caption.size());
  std::string result;
  plat::STATUS status = plat::NOERROR;
  bool ok = true;
  if ((c->arg3 & kScopeNonText) && !(flags & kBarFormula)) ok = ReplaceIn(text, c, &result, &status);
  else if ((c->arg3 & kScopeFormula) && (flags & kBarFormula)) ok = ReplaceInFormula(caption, c, &result, &status);
  else return plat::NOERROR;
  if (!ok) return status;
  if (result == text) return plat::NOERROR;
  if ((at + result.size()) & 1) result.push_back('\0');
  return WriteRebuilt(std::span(record, at), result, c, out, keep);
}

plat::STATUS ReplaceTabLabel(const std::uint8_t* record, std::uint32_t length, AlterContext* c,
                             RecordActionOutput* out, std::vector<std::uint8_t>* keep) {
  if (length < 5) return plat::NOERROR;
  const char* label = reinterpret_cast<const char*>(record + 4);
  const std::string_view text(label, ::strnlen(label, std::min<std::size_t>(length - 4, kTabLabelLimit)));
  std::string result;
  plat::STATUS status = plat::NOERROR;
  if (!ReplaceIn(text, c, &result, &status)) return status;
  if (result == text) return plat::NOERROR;
  // Written back in place, cut to the label limit and to the record, with its terminator.
  result.resize(std::min<std::size_t>({result.size(), kTabLabelLimit, length - 5}));
  keep->assign(record, record + length);
  std::memset(keep->data() + 4, 0, length - 4);
  std::memcpy(keep->data() + 4, result.data(), result.size());
  if (c->item) c->item->Modified = 1;
  out->record = keep->data();
  return plat::NOERROR;
}

// A text run of one text record (no begin, property or colour record around it), written here with the
// steps the run worker (RewriteTextRun, then ApplyFontToTextRuns) takes for it, without the worker's
// frames: as it is when the walk's search finds no match in it; for find-and-replace, as the pieces
// between the matches in the run's font and each replacement in the changed font, when that font needs
// neither a property record nor a colour bracket. Only once the worker has prepared the walk's search
// for this pattern (at the walk's first text run), so that both search with the same matcher. False,
// with nothing written, for a run the worker must see; else true, with the writer's last status.
bool WriteLoneRun(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length, AlterContext* c,
                  RecordActionOutput* out, plat::STATUS* status) {
  cdrecord_info* node = c->current_record;
  if (signature != SIG_CD_TEXT || !node || node->data != record || node->record_length != length || length <= 8 ||
      length > 0xFFFF || LoadU16(record) != SIG_CD_TEXT || LoadU16(record + 2) != length)
    return false;
  const char* search = c->text2 ? c->text2 : "";
  const std::size_t search_text = std::strlen(search);
  const std::size_t search_length = std::min<std::size_t>(c->text2_length ? c->text2_length : search_text, search_text);
  if (search_length == 0 || !c->run_matcher || c->run_matcher_pattern != search || c->run_matcher_length != search_length)
    return false;
  TextMatcher& matcher = *c->run_matcher;
  const std::string_view text(reinterpret_cast<const char*>(record) + 8, length - 8);
  const auto find = [&matcher](std::string_view in, std::uint16_t* found) {
    return matcher.Find(in.data(), static_cast<std::uint16_t>(std::min<std::size_t>(in.size(), 0xFFFF)), found);
  };
  std::uint16_t found = 0;
  int at = find(text, &found);
  // The changed pieces' font, worked out as the worker does at the first match, from the font settings
  // (new and criteria specs and masks) RewriteTextRun sets.
  std::uint8_t changed_header[8];
  if (at >= 0) {
    if (c->op != ALTER_REPLACE_TEXT) return false;
    c->new_spec = c->font_work[0];
    c->new_mask = c->font_mask[0];
    c->criteria_spec = c->font_work[1];
    c->criteria_mask = c->font_mask[1];
    FONTID piece_font = LoadFontId(record + 4);
    int colour_needed = 0;
    int effect = 0;
    ApplyFontSpecEx(&piece_font, nullptr, &colour_needed, &effect, &c->new_spec, c->new_mask);
    if (colour_needed != 0 || effect != 0) return false;  // a property record or a colour bracket: the worker's
    std::memcpy(changed_header, record, 8);
    StoreFontId(changed_header + 4, piece_font);
  }
  if (c->item && c->item->state) std::memcpy(c->item->state->default_text_header, record, 8);
  c->last_consumed = node->record_number;
  if (at < 0) {
    *status = AppendCDRecord(record, SIG_CD_TEXT, static_cast<std::uint16_t>(length), &c->out);
  } else {
    // The pieces, each written whatever an earlier write answered; the last failure is the status.
    plat::STATUS last = plat::NOERROR;
    const auto note = [&last](plat::STATUS s) {
      if (s != plat::NOERROR) last = s;
    };
    const char* replacement = c->text1 ? c->text1 : "";
    const std::size_t replacement_text = std::strlen(replacement);
    const std::size_t piece = std::min(c->text1_length ? c->text1_length : replacement_text, replacement_text);
    char* kept_match = c->session->message_buffer;
    std::string_view rest = text;
    while (at >= 0) {
      const std::string_view match = rest.substr(static_cast<std::size_t>(at), found);
      if (at > 0) note(AppendCDText(rest.data(), static_cast<std::uint16_t>(at), record, &c->out));
      const std::size_t n = std::min(match.size(), std::size_t{kMessageBufferSize - 1});
      std::memcpy(kept_match, match.data(), n);
      kept_match[n] = 0;
      note(AppendCDText(replacement, static_cast<std::uint16_t>(piece), changed_header, &c->out));
      if (c->item) c->item->Modified = 1;
      rest.remove_prefix(static_cast<std::size_t>(at) + std::max<std::size_t>(found, 1));
      if (rest.empty()) break;
      at = find(rest, &found);
    }
    if (!rest.empty()) note(AppendCDText(rest.data(), static_cast<std::uint16_t>(rest.size()), record, &c->out));
    *status = last;
  }
  if (*status != plat::NOERROR) return true;
  // The run is written: it leaves the walk, as the worker's records do.
  c->skip_through = c->current_record_number;
  out->length = 0;
  return true;
}

}  // namespace

bool WriteOneRecordTextRun(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                           AlterContext* c, plat::STATUS* status) {
  if (signature != SIG_CD_TEXT || !c->second_text || c->arg2 == 0) return false;
  if (c->op == ALTER_REPLACE_TEXT) {
    if (!(c->arg3 & kScopeText)) return false;
  } else if (c->op != ALTER_HIGHLIGHT_TEXT) {
    return false;
  }
  // ActOnRecord's preamble: a record an earlier action consumed is its to drop.
  if (c->skip_through && c->current_record_number <= c->skip_through) return false;
  // The texts as the operation's case sets them before the run worker reads them.
  if (c->op == ALTER_REPLACE_TEXT) {
    PrepareTexts(c);
  } else {
    c->text2 = c->second_text;
    c->text2_length = c->arg2;
  }
  RecordActionOutput out{record, length};
  if (!WriteLoneRun(record, signature, length, c, &out, status)) return false;
  // ActOnRecord's exit: the run is written, so nothing more (a found status skips it).
  if (*status != plat::ERR_ITEM_NOT_FOUND) c->before_step = 0;
  return true;
}

plat::STATUS ActReplaceText(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                            AlterContext* c, RecordActionOutput* out) {
  if (!c->second_text || c->arg2 == 0) return plat::NOERROR;
  const std::uint32_t scope = c->arg3;
  if (StartsTextRun(record, signature, length)) {
    if (!(scope & kScopeText)) return plat::NOERROR;
    // The run worker reads the replacement and search texts as the text helpers do.
    PrepareTexts(c);
    const plat::STATUS status = RewriteTextRun(c, out);
    PrepareTexts(c);
    return status;
  }
  if (signature != kSigHotspotBegin && signature != kSigButtonHotspotBegin && signature != kSigSectionBar &&
      signature != kSigHideWhen && signature != kSigButton && signature != kSigTabLabel &&
      !IsLinkResource(signature))
    return plat::NOERROR;
  PrepareTexts(c);
  // The changed copy stays alive until the exit has written it.
  thread_local std::vector<std::uint8_t> keep;
  if (IsLinkResource(signature)) {
    if (scope & (kScopeNonText | kScopeUrl)) return ReplaceResourceName(record, length, c, out, &keep);
    return plat::NOERROR;
  }
  switch (signature) {
    case kSigHotspotBegin:
    case kSigButtonHotspotBegin:
      if (scope & (kScopeNonText | kScopeFormula | kScopeUrl)) return ReplaceHotspot(record, length, c, out, &keep);
      return plat::NOERROR;
    case kSigSectionBar:
      if (scope & (kScopeNonText | kScopeFormula)) return ReplaceSectionTitle(record, length, c, out, &keep);
      return plat::NOERROR;
    case kSigHideWhen: {
      if (!(scope & kScopeHideWhen) || length < 15) return plat::NOERROR;
      std::string result;
      plat::STATUS status = plat::NOERROR;
      const std::span<const std::uint8_t> compiled(record + 14, length - 14);
      if (!ReplaceInFormula(compiled, c, &result, &status)) return status;
      if (std::string_view(result) == std::string_view(reinterpret_cast<const char*>(compiled.data()), compiled.size()))
        return plat::NOERROR;
      return WriteRebuilt(std::span(record, 14), result, c, out, &keep);
    }
    case kSigButton: {
      if (!(scope & kScopeNonText) || length < 17) return plat::NOERROR;
      const std::string_view text(reinterpret_cast<const char*>(record) + 16, length - 16);
      std::string result;
      plat::STATUS status = plat::NOERROR;
      if (!ReplaceIn(text, c, &result, &status)) return status;
      if (result == text) return plat::NOERROR;
      return WriteRebuilt(std::span(record, 16), result, c, out, &keep);
    }
    case kSigTabLabel:
      if (scope & kScopeNonText) return ReplaceTabLabel(record, length, c, out, &keep);
      return plat::NOERROR;
    default:
      return plat::NOERROR;
  }
}

plat::STATUS ActHighlightText(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                              AlterContext* c, RecordActionOutput* out) {
  if (!c->second_text || c->arg2 == 0 || !StartsTextRun(record, signature, length)) return plat::NOERROR;
  c->text2 = c->second_text;
  c->text2_length = c->arg2;
  return RewriteTextRun(c, out);
}
