// The link-matching record action (see linkmatchaction.h).
#include "richtext/ops/linkmatchaction.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/ini.h"
#include "platform/core/text.h"
#include "platform/formula/formula.h"
#include "platform/formula/nsf_note.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/alterop.h"
#include "richtext/chunk/linkmatch.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/append.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/linkbuilder.h"
#include "richtext/ops/linkmatchscan.h"
#include "richtext/ops/notelink.h"
#include "richtext/ops/textgroupmark.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/fonts.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace {

constexpr std::uint16_t kModeLink = 2386;
constexpr std::uint16_t kModeAppend = 2801;
constexpr std::uint16_t kModeHighlight = 2802;
constexpr std::uint16_t kModeInsert = 2803;
constexpr std::uint16_t kModeKeyword = 2804;
constexpr std::uint16_t kModePopup = 2805;
constexpr std::uint16_t kModeReplace = 2806;
constexpr std::size_t kKeywordLimit = 64906;
constexpr std::size_t kLongestUrl = 0xFFFF;

std::uint16_t Clip16(std::size_t n) { return static_cast<std::uint16_t>(n > kLongestUrl ? kLongestUrl : n); }

// The key's document, open for the formulas of one match.
class KeyNote {
 public:
  KeyNote(plat::nsf::DBHANDLE db, std::uint32_t id) {
    if (db && plat::nsf::NoteOpen(db, id, 0, &note_) != plat::NOERROR) note_ = 0;
  }
  ~KeyNote() {
    if (note_) plat::nsf::NoteClose(note_);
  }
  KeyNote(const KeyNote&) = delete;
  KeyNote& operator=(const KeyNote&) = delete;
  plat::nsf::NOTEHANDLE get() const { return note_; }

 private:
  plat::nsf::NOTEHANDLE note_ = 0;
};

// The option string of one match for the builders, and the call's own back when the match is done.
class MatchOptions {
 public:
  MatchOptions(globalvariables_info* g, const char* options) : g_(g), saved_(g->current_option_string) {
    g_->current_option_string = options;
  }
  ~MatchOptions() { g_->current_option_string = saved_; }
  MatchOptions(const MatchOptions&) = delete;
  MatchOptions& operator=(const MatchOptions&) = delete;

 private:
  globalvariables_info* g_;
  const char* saved_;
};

// Target content: a formula result as plain text in the record's font, or the rich text of the key
// document's item the target names.
plat::STATUS WriteTargetContent(AlterContext* c, LinkMatchCall* call, plat::nsf::NOTEHANDLE key_note,
                                const std::string& result, const std::uint8_t* header) {
  if (call->target.empty()) return plat::NOERROR;
  if (call->target.find_first_of(" @\"+") != std::string::npos)
    return AppendCDText(result.data(), Clip16(result.size()), header, &c->out);
  if (!key_note) return plat::NOERROR;
  globalvariables_info* g = c->session->globals;
  const std::uint32_t saved_db = g->append_source_db, saved_note = g->append_source_note;
  cdrecord_info* const saved_record = c->current_record;
  const char* const saved_text = c->data_text;
  g->append_source_db = call->source.db;
  g->append_source_note = key_note;
  c->data_text = call->target.c_str();
  const plat::STATUS status = AppendSourceRichText(c->chunk, c, 0);
  c->data_text = saved_text;
  c->current_record = saved_record;
  g->append_source_db = saved_db;
  g->append_source_note = saved_note;
  return status;
}

// The social-profile options of a URL link to a key document that names a profile id.
std::string ProfileOptions(plat::nsf::NOTEHANDLE key_note) {
  const std::optional<std::string> service = plat::IniGetString("VarnConnect");
  if (!key_note || !service || std::string_view(*service).substr(0, 132).rfind("Twitter", 0) != 0) return {};
  plat::formula::NsfNote access(key_note);
  plat::formula::Value v;
  if (!access.GetItem("TwitterID", &v) || !v.IsText()) return {};
  std::string id;
  for (std::size_t i = 0; i < v.text.size(); ++i) {
    if (i) id += ',';
    id += v.text[i];
  }
  if (id.size() > 64) id.resize(64);
  if (id.empty()) return {};
  const std::string name = QuotedProperty("HTMLName=", id);
  if (name.empty()) return {};
  return "HTMLClass='twitter-anywhere-user' " + name;
}

// Writes the output of one match; the result text is the scratch text of the match.
plat::STATUS WritePiece(std::string_view piece, const std::uint8_t* header, int depth, AlterContext* c,
                        LinkMatchCall* call, linkmatching_info* info, const KeyScanRecord* record);

plat::STATUS WriteMatch(AlterContext* c, LinkMatchCall* call, linkmatching_info* info, const KeyScanMatch& m,
                        std::string_view text, const std::uint8_t* header, int depth, const KeyScanRecord* record) {
  globalvariables_info* g = c->session->globals;
  const std::string matched(text.substr(m.position, m.length));
  const std::string& key = info->keys[m.key];
  const std::uint32_t note_id = m.key < info->note_ids.size() ? info->note_ids[m.key] : 0;
  KeyNote key_note(call->has_target_formula || call->has_options_formula ? call->source.db : 0, note_id);
  // Options of the match.
  std::string match_options;
  bool have_match_options = !call->has_options_formula && !call->options.empty();
  if (call->has_options_formula) {
    MatchFormulaText(call->options_formula, key_note.get(), ';', &match_options);
    have_match_options = !match_options.empty();
  } else {
    match_options = call->options;
  }
  MatchOptions scope(g, have_match_options ? match_options.c_str() : nullptr);
  // The result text.
  std::string result;
  if (call->has_target_formula) MatchFormulaText(call->target_formula, key_note.get(), ';', &result);
  else result = matched;
  const std::size_t kept = std::min<std::size_t>(result.size(), kScratchSize - 1);
  std::memcpy(c->session->scratch, result.data(), kept);
  c->session->scratch[kept] = '\0';
  c->session->scratch_length = static_cast<std::uint16_t>(kept);
  // Text before the match.
  if (c->modifies && m.segment_start < m.position) {
    const std::string_view before = text.substr(m.segment_start, m.position - m.segment_start);
    if (const plat::STATUS s = WritePiece(before, header, depth, c, call, info, record); s) return s;
  }
  plat::STATUS status = plat::NOERROR;
  g->new_record_marking = 1;
  switch (call->mode) {
    case kModeKeyword:
      if (call->keywords.size() < kKeywordLimit) {
        if (!call->keywords.empty()) {
          char separator[256] = {};
          if (have_match_options && GetPropertyValueN(match_options.c_str(), "Separator=", separator))
            call->keywords += separator;
          else
            call->keywords += ',';
        }
        call->keywords += result;
      }
      break;
    case kModeHighlight: {
      std::uint8_t lit[8];
      std::memcpy(lit, header, 8);
      FONTID font;
      std::memcpy(&font, lit + 4, sizeof font);
      ApplyFontSpec(&font, nullptr, nullptr, c->font_work[0], c->font_mask[0]);
      std::memcpy(lit + 4, &font, sizeof font);
      if (!result.empty()) status = AppendCDText(result.data(), Clip16(result.size()), lit, &c->out);
      break;
    }
    case kModeAppend:
      status = AppendCDText(matched.data(), Clip16(matched.size()), header, &c->out);
      if (!status) status = WriteTargetContent(c, call, key_note.get(), result, header);
      break;
    case kModeInsert:
      status = WriteTargetContent(c, call, key_note.get(), result, header);
      if (!status) status = AppendCDText(matched.data(), Clip16(matched.size()), header, &c->out);
      break;
    case kModeReplace:
      status = WriteTargetContent(c, call, key_note.get(), result, header);
      break;
    default:
      if (call->has_target_formula) {
        char kind[64] = "URL";
        if (call->mode == kModePopup) std::strcpy(kind, "POPUP");
        else if (!have_match_options || !GetPropertyValueN(match_options.c_str(), "Hotspot=", kind)) std::strcpy(kind, "URL");
        if (plat::EqualsNoCase(kind, "URL")) {
          std::string profile;
          if (!have_match_options) profile = ProfileOptions(key_note.get());
          MatchOptions profile_scope(g, profile.empty() ? g->current_option_string : profile.c_str());
          status = AppendUrlLink(matched.data(), Clip16(matched.size()), result.c_str(), Clip16(result.size()), c);
        } else {
          status = AppendPopup(matched.c_str(), result.c_str(), g->current_option_string, c);
        }
      } else {
        const NoteLinkSource* saved = c->note_link_source;
        c->note_link_source = &call->source;
        status = AppendNoteLink(key.c_str(), matched.c_str(), note_id, nullptr, c);
        c->note_link_source = saved;
      }
      break;
  }
  g->new_record_marking = 0;
  if (c->item && call->mode != kModeKeyword) c->item->Modified = 1;
  return status;
}

// Scans the text of a text record (or a piece of it, `depth` levels down) for the keys and writes each
// match's output and the text between; `rewritten` tells whether the text was written anew. `record`
// (when the key index is ready) holds what the scans of the record's text and of its pieces share.
plat::STATUS ScanText(std::string_view text, const std::uint8_t* header, int depth, AlterContext* c,
                      LinkMatchCall* call, linkmatching_info* info, const KeyScanRecord* record, bool* rewritten) {
  KeyScanSettings settings;
  settings.shortest_key = info->shortest_key;
  settings.match_mode = info->match_mode;
  settings.single_match = info->single_match != 0;
  settings.replace_extra = info->replace_extra != 0;
  std::size_t segment = 0;
  const plat::STATUS status = ScanTextForKeys(
      text, info->keys, info->first_letter, info->matched, settings,
      [&](const KeyScanMatch& m) {
        const plat::STATUS s = WriteMatch(c, call, info, m, text, header, depth, record);
        if (s == plat::NOERROR && call->mode != kModeKeyword) *rewritten = true;
        return s;
      },
      &segment, info->scan_index_ready ? &info->scan_index : nullptr, record);
  // An output error ends the pass: the body is not replaced.
  if (status != plat::NOERROR) return status;
  if (!*rewritten) return plat::NOERROR;
  if (c->modifies && segment > 0 && segment < text.size())
    return WritePiece(text.substr(segment), header, depth, c, call, info, record);
  return plat::NOERROR;
}

// Writes a piece of text left between matches. Each piece is a text record of its own that the next
// pass scans again; without single matching (where one pass's matches limit the next's) that scan is
// the same now as then, so the piece is scanned at once, and no further pass is needed for it: the
// passes do not walk the whole body again for each level of pieces. The passes' bound holds for the
// levels: a piece past it is one no pass would reach. Under single matching a piece is left for the
// next pass.
plat::STATUS WritePiece(std::string_view piece, const std::uint8_t* header, int depth, AlterContext* c,
                        LinkMatchCall* call, linkmatching_info* info, const KeyScanRecord* record) {
  if (piece.size() >= info->shortest_key) {
    if (info->single_match) {
      call->text_left = true;
    } else if (depth + 1 < call->passes_left) {
      bool rewritten = false;
      if (const plat::STATUS s = ScanText(piece, header, depth + 1, c, call, info, record, &rewritten); s) return s;
      if (rewritten) return plat::NOERROR;
    }
  }
  return AppendPendingText(piece, header, c);
}

// Scans a text record for the keys when the record is selected; `rewritten` tells whether its text was
// written anew (the record itself is then dropped).
plat::STATUS ScanTextRecord(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                            AlterContext* c, LinkMatchCall* call, linkmatching_info* info, bool* rewritten) {
  if (signature != SIG_CD_TEXT || length < 8u + info->shortest_key || length < 8 || c->out.file_hotspot_open ||
      c->out.inside_text_bracket)
    return plat::NOERROR;
  FONTID font;
  std::memcpy(&font, record + 4, sizeof font);
  char match_font[256] = {};
  const char* options = c->session->globals->current_option_string;
  if (options && GetPropertyValueN(options, "MatchFont=", match_font) && match_font[0] &&
      !MatchFontSpec(font, c->font_work[1], c->font_mask[1]))
    return plat::NOERROR;
  const std::string_view text(reinterpret_cast<const char*>(record) + 8, length - 8);
  call->text_left = false;
  // Where the keys and letters occur is found once for the record, not again for each piece of it.
  std::optional<KeyScanRecord> shared;
  if (info->scan_index_ready) shared.emplace(text, info->scan_index);
  const plat::STATUS status = ScanText(text, record, 0, c, call, info, shared ? &*shared : nullptr, rewritten);
  // The next pass runs while a rewritten record left text it may match.
  if (status == plat::NOERROR && *rewritten && call->text_left && c->chunk && c->chunk->state)
    c->chunk->state->pass_again = 1;
  return status;
}

}  // namespace

bool MatchFormulaText(void* formula, std::uint32_t note, char list_separator, std::string* text) {
  text->clear();
  if (!formula) return false;
  auto* f = static_cast<plat::formula::Formula*>(formula);
  plat::formula::Value v;
  plat::STATUS status;
  if (note) {
    plat::formula::NsfNote access(note);
    status = f->Evaluate(&access, &v);
  } else {
    status = f->Evaluate(nullptr, &v);
  }
  if (status != plat::NOERROR || v.IsError()) return false;
  auto join = [&](std::size_t count, auto&& item, char separator) {
    for (std::size_t i = 0; i < count; ++i) {
      if (i) *text += separator;
      *text += item(i);
    }
  };
  if (v.IsText()) {
    join(v.text.size(), [&](std::size_t i) { return std::string(v.text[i]); }, list_separator);
  } else if (v.IsNumber()) {
    if (v.num.size() > 0) {
      char number[64];
      std::snprintf(number, sizeof number, "%g", v.num[0]);
      *text = number;
    }
  } else if (v.IsTime()) {
    join(v.time.size(), [&](std::size_t i) { return plat::formula::TimeEntryToText(v.time[i]); }, ';');
  } else {
    return false;
  }
  return true;
}

plat::STATUS ActLinkMatching(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* c, RecordActionOutput* out) {
  // Output of an earlier match is never matched again.
  if (c->current_record && (c->current_record->flags & kRecordNewlyWritten)) return plat::NOERROR;
  linkmatching_info* info = c->link_cache;
  LinkMatchCall* call = info ? info->call : nullptr;
  if (!call) return plat::NOERROR;
  // A run inside a text group is held back until its text: the pieces are written inside the group.
  return MatchUnderPendingMark(signature, c, out, [&](bool* rewritten) {
    return ScanTextRecord(record, signature, length, c, call, info, rewritten);
  });
}
