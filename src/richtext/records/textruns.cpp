// Text runs: the group of records around one CDTEXT (begin, property, colour, span records, end) and its
// rewriting by the font, highlight, replacement and font-test operations.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/cd/header.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/textsearch.h"
#include "session/lsxsessi.h"

using plat::cd::LoadU16;
using plat::cd::StoreU16;

namespace {

constexpr std::uint16_t kSigTextProperty = 0xFFC3;
constexpr std::uint16_t kSigSpanStart = 110;
constexpr std::uint16_t kSigSpanEnd = 111;

// Pointers into the chunk's record list, which the group does not own. A member stays null when
// the group has no such record.
struct RunGroup {
  cdrecord_info* begin = nullptr;
  cdrecord_info* text = nullptr;
  cdrecord_info* property = nullptr;
  cdrecord_info* colour = nullptr;
  cdrecord_info* span_start = nullptr;
  cdrecord_info* span_end = nullptr;
  cdrecord_info* end = nullptr;
  cdrecord_info* last = nullptr;  // where the scan ended
};

// Without a begin record the group ends at its first text record; with one it goes on to the end
// record, or to the end of the list. So "property, text" stops at the text, while "property,
// begin, text, colour, end" is taken whole. If a kind occurs twice, the later record is kept.
RunGroup ScanGroup(cdrecord_info* first) {
  RunGroup g;
  for (cdrecord_info* r = first; r; r = r->next) {
    g.last = r;
    switch (r->signature) {
      case SIG_CD_BEGIN: g.begin = r; break;
      case SIG_CD_TEXT:
        g.text = r;
        if (!g.begin) return g;
        break;
      case kSigTextProperty: g.property = r; break;
      case SIG_CD_COLOR: g.colour = r; break;
      case kSigSpanStart: g.span_start = r; break;
      case kSigSpanEnd: g.span_end = r; break;
      case SIG_CD_END: g.end = r; return g;
      default: break;
    }
  }
  return g;
}

// Guards each fixed-offset read: a missing record, one without data and one that is too short all
// count as absent.
bool Holds(const cdrecord_info* r, std::uint32_t bytes) { return r && r->data && r->record_length >= bytes; }

plat::STATUS Write(const cdrecord_info* r, cdoutput_info* out) {
  if (!r || !r->data) return plat::NOERROR;
  return AppendCDRecord(r->data, r->signature, static_cast<std::uint16_t>(r->record_length), out);
}

// The state of one run while its pieces are written.
struct Run {
  AlterContext* c = nullptr;
  RunGroup g;
  std::uint8_t header[8] = {};       // the text record's header as it is
  std::uint8_t property[8] = {};     // kept copy of the property record's first 8 bytes
  bool has_property = false;
  FONTID font{};                     // the run's font as it is
  COLOR_VALUE colour{};
  bool has_colour = false;
  std::string colour_record;         // kept copy of the colour record
  // The changed font and colour, and what the changed piece needs.
  FONTID new_font{};
  COLOR_VALUE new_colour{};
  bool need_property = false;
  bool need_bracket = false;
  plat::STATUS last = plat::NOERROR;

  // Writing goes on after a failure, and the last failing status is the one reported; a later
  // success does not hide it.
  void Note(plat::STATUS s) {
    if (s != plat::NOERROR) last = s;
  }

  // Writes a piece with the run's old looks. Each piece gets its own copy of the property, begin,
  // colour and end records, so a run can be split at its matches and each part still stands as a
  // complete group.
  void Plain(std::string_view text) {
    cdoutput_info* out = &c->out;
    if (has_property) Note(AppendCDRecord(property, kSigTextProperty, 8, out));
    if (g.begin) Note(Write(g.begin, out));
    Note(AppendCDText(text.data(), static_cast<std::uint16_t>(text.size()), header, out));
    if (g.colour && !colour_record.empty())
      Note(AppendCDRecord(colour_record.data(), SIG_CD_COLOR, static_cast<std::uint16_t>(colour_record.size()), out));
    if (g.end) Note(Write(g.end, out));
  }

  // Writes a piece in the changed font, using the flags that Apply has set, so Apply has to run
  // first. The font goes into the text header and, where there is a property record, into that
  // too, because the property record's font takes precedence when a run is read.
  void Changed(std::string_view text, FONTID changed_font) {
    cdoutput_info* out = &c->out;
    std::uint8_t* scratch = reinterpret_cast<std::uint8_t*>(c->session->message_buffer);
    if (need_property) {
      std::uint8_t rec[8] = {};
      if (has_property) std::memcpy(rec, property, 8);
      StoreU16(rec, kSigTextProperty);
      StoreU16(rec + 2, 8);
      StoreFontId(rec + 4, changed_font);
      Note(AppendCDRecord(rec, kSigTextProperty, 8, out));
    }
    if (need_bracket) Note(AppendCDBegin(SIG_CD_TEXT, 0, out));
    std::uint8_t h[8];
    std::memcpy(h, header, 8);
    StoreFontId(h + 4, changed_font);
    Note(AppendCDText(text.data(), static_cast<std::uint16_t>(text.size()), h, out));
    if (need_bracket) {
      // An existing colour record is copied whole, so that bytes after the first 8 survive, and
      // only its first colour is replaced below. Otherwise a zeroed record is made, 14 bytes long
      // if the flags ask for a gradient and 8 if not. It is built in the session's message buffer,
      // replacing what was there; the text has already been written by then.
      std::uint16_t n = 8;
      if (g.colour && colour_record.size() >= 8) {
        n = static_cast<std::uint16_t>(std::min<std::size_t>(colour_record.size(), kMessageBufferSize));
        std::memcpy(scratch, colour_record.data(), n);
      } else {
        n = (new_colour.flags & COLOR_FLAG_GRADIENT) ? 14 : 8;
        std::memset(scratch, 0, n);
        scratch[0] = static_cast<std::uint8_t>(SIG_CD_COLOR);
        scratch[1] = static_cast<std::uint8_t>(n);
      }
      StoreU16(scratch + 2, new_colour.flags);
      scratch[4] = new_colour.red;
      scratch[5] = new_colour.green;
      scratch[6] = new_colour.blue;
      scratch[7] = new_colour.reserved;
      Note(AppendCDRecord(scratch, SIG_CD_COLOR, n, out));
      Note(AppendCDEnd(SIG_CD_TEXT, 0, out));
    }
    if (c->item) c->item->Modified = 1;
  }

  // Applies a specification to the run's font and colour, deciding what the changed piece needs.
  void Apply(fontspec_info* spec, const fontmask_info& mask) {
    // Starts from the run's own font and colour each time, so a second call replaces the result of
    // the first instead of adding to it.
    new_font = font;
    new_colour = colour;
    int colour_needed = 0;
    int effect = 0;
    ApplyFontSpecEx(&new_font, has_colour ? &new_colour : nullptr, &colour_needed, &effect, spec, mask);
    // A run without a colour passed no colour to be changed, so the colour asked for is taken
    // straight from the specification.
    if (!has_colour && colour_needed) new_colour = spec->color_value;
    // Records the run had are kept, and missing ones are added only when the new looks need them.
    // When neither is needed, the changed piece is a single text record.
    need_property = has_property || effect != 0;
    need_bracket = g.begin != nullptr || colour_needed != 0 || has_colour;
  }

  // The text after the 8-byte header, as a view into the record's data. The length must be known
  // to be at least 8, or the subtraction would wrap round.
  std::string_view Text() const {
    return std::string_view(reinterpret_cast<const char*>(g.text->data) + 8, g.text->record_length - 8);
  }
};

// Writes the records from `first` through `last` unchanged, passing over `skip1` and `skip2`.
plat::STATUS CopyRecords(cdrecord_info* first, const cdrecord_info* last, const cdrecord_info* skip1,
                         const cdrecord_info* skip2, cdoutput_info* out) {
  plat::STATUS status = plat::NOERROR;
  for (cdrecord_info* r = first; r; r = r->next) {
    if (r != skip1 && r != skip2) {
      // A failed record does not stop the copy; the last failure is returned.
      if (plat::STATUS s = Write(r, out); s != plat::NOERROR) status = s;
    }
    if (r == last) break;
  }
  return status;
}

// A run of one text record with no match: its piece would be the record itself (the same header and
// text), so the record goes to the writer as it is. Not for an empty text, which the run drops.
bool WrittenAsItIs(const Run& run) {
  // Plain would add property or bracket records for a run that has them, so those runs are
  // excluded. The stored signature and length must also agree with the list entry for the bytes to
  // count as a complete record.
  const cdrecord_info* t = run.g.text;
  return !run.has_property && !run.g.begin && t->record_length > 8 && t->record_length <= 0xFFFF &&
         LoadU16(t->data) == SIG_CD_TEXT && LoadU16(t->data + 2) == t->record_length;
}

// The walk's search for `pattern`, prepared at its first text run (again when the pattern changes).
TextMatcher& RunMatcher(AlterContext* c, const char* pattern, std::size_t length) {
  // The pattern is compared by address and length, not by its characters, so it must stay in place
  // and unchanged while the matcher is in use. The search options are likewise read only when the
  // matcher is built.
  if (!c->run_matcher || c->run_matcher_pattern != pattern || c->run_matcher_length != length) {
    const NuvexRTChunk* chunk = c->chunk;
    c->run_matcher.emplace(pattern, static_cast<std::uint16_t>(length), static_cast<int>(c->wildcards),
                           chunk ? chunk->CaseSensitive : 0, chunk ? chunk->AccentSensitive : 1,
                           chunk ? chunk->SearchWordBoundaries : 0, nullptr);
    c->run_matcher_pattern = pattern;
    c->run_matcher_length = length;
  }
  return *c->run_matcher;
}

}  // namespace

plat::STATUS ApplyFontToTextRuns(AlterContext* c) {
  if (!c) return plat::ERR_BAD_ARGUMENT_SYS;
  // Stays 0 unless the group is written out, so the caller can tell whether its records have been
  // dealt with.
  c->last_consumed = 0;
  if (!c->current_record) return plat::NOERROR;
  Run run;
  run.c = c;
  run.g = ScanGroup(c->current_record);
  // A text record too short for its header counts as no text.
  if (!Holds(run.g.text, 8)) return plat::ERR_BAD_ARGUMENT_SYS;
  std::memcpy(run.header, run.g.text->data, 8);
  run.font = LoadFontId(run.g.text->data + 4);
  if (Holds(run.g.property, 8)) {
    run.has_property = true;
    std::memcpy(run.property, run.g.property->data, 8);
    // The property record's font overrides the one in the text header, so matching and changing
    // both start from it.
    run.font = LoadFontId(run.g.property->data + 4);
  }
  if (Holds(run.g.colour, 8)) {
    run.has_colour = true;
    const std::uint8_t* d = run.g.colour->data;
    run.colour = COLOR_VALUE{LoadU16(d + 2), d[4], d[5], d[6], d[7]};
    run.colour_record.assign(reinterpret_cast<const char*>(d), run.g.colour->record_length);
  }
  const COLOR_VALUE* colour = run.has_colour ? &run.colour : nullptr;
  LSXLsiSession* session = c->session;
  NuvexRTChunk* chunk = c->chunk;
  NuvexRTItem* item = c->item;
  bool consumed = false;

  switch (c->op) {
    case ALTER_CHANGE_FONT:
    case ALTER_HIGHLIGHT:
      if (MatchFontSpecEx(run.font, colour, c->criteria_spec, c->criteria_mask)) {
        run.Apply(&c->new_spec, c->new_mask);
        run.Changed(run.Text(), run.new_font);
        consumed = true;
      }
      break;
    case ALTER_HIGHLIGHT_TEXT:
    case ALTER_REPLACE_TEXT:
    case ALTER_USER_REPLACE_TEXT: {
      const char* search = c->text2 ? c->text2 : "";
      // A length of 0 means the whole string, and a longer one is cut to the string: for "colour",
      // 3 searches for "col" and 10 for all 6 characters.
      const std::size_t search_length = std::min<std::size_t>(
          c->text2_length ? c->text2_length : std::strlen(search), std::strlen(search));
      if (search_length == 0) break;
      if (c->op == ALTER_USER_REPLACE_TEXT && chunk && chunk->suppress_user_replace) break;
      if (item && item->state) std::memcpy(item->state->default_text_header, run.header, 8);
      // The changed pieces' font, worked out at the first match: a run without one needs none.
      FONTID piece_font{};
      bool font_ready = false;
      // A user replacement starts from the run's own font. The chunk's user font comes first, and
      // the permanent pen is used only when that font cannot be. Each Apply starts afresh, so the
      // last one decides the font as well as which extra records are written.
      const auto prepare_font = [&] {
        run.Apply(&c->new_spec, c->new_mask);
        piece_font = run.new_font;
        if (c->op == ALTER_USER_REPLACE_TEXT) {
          piece_font = run.font;
          if (chunk && chunk->user_font && item) {
            fontspec_info spec[2];
            fontmask_info mask[2];
            ParseFontSpec(chunk->user_font, nullptr, item->FaceTable(), spec, mask);
            run.Apply(&spec[0], mask[0]);
            piece_font = run.new_font;
          } else if (item && item->PermanentPen) {
            run.Apply(&c->user_spec, c->user_mask);
            piece_font = run.new_font;
          }
        }
        font_ready = true;
      };
      const char* replacement = c->text1 ? c->text1 : "";
      const std::size_t replacement_text = std::strlen(replacement);
      const std::string_view text = run.Text();
      std::string_view rest = text;
      TextMatcher& matcher = RunMatcher(c, search, search_length);
      // Cuts the text at each match. Searching "one two one" for "two" writes "one " plain, then
      // the changed piece, and leaves " one" as the rest for the next round. Positions from Find
      // count from the start of the rest, not of the whole text.
      while (!rest.empty()) {
        std::uint16_t found = 0;
        const int at = matcher.Find(rest.data(), static_cast<std::uint16_t>(std::min<std::size_t>(rest.size(), 0xFFFF)),
                                    &found);
        if (at < 0) break;
        if (!font_ready) prepare_font();
        const std::string_view match = rest.substr(static_cast<std::size_t>(at), found);
        if (at > 0) run.Plain(rest.substr(0, static_cast<std::size_t>(at)));
        if (c->op == ALTER_HIGHLIGHT_TEXT) {
          run.Changed(match, piece_font);
        } else {
          const std::size_t n = std::min(match.size(), std::size_t{kMessageBufferSize - 1});
          std::memcpy(session->message_buffer, match.data(), n);
          session->message_buffer[n] = 0;
          // A user replacement is never longer than the match it stands for; the other kind takes
          // the given length, or the whole text when that is 0. The limit after it keeps either
          // from reading past the replacement's end: a match of 5 with a replacement of 3 writes
          // 3.
          std::size_t length = c->op == ALTER_USER_REPLACE_TEXT ? match.size()
                                                                : (c->text1_length ? c->text1_length : replacement_text);
          length = std::min(length, replacement_text);
          run.Changed(std::string_view(replacement, length), piece_font);
          if (item) item->Modified = 1;
        }
        // Moves on by at least one character, so a match of length 0 cannot hold the loop in
        // place.
        rest.remove_prefix(static_cast<std::size_t>(at) + std::max<std::size_t>(found, 1));
      }
      // The sizes are equal only when nothing matched, as each match removes at least one
      // character. An empty text fails both branches and writes nothing.
      if (rest.size() == text.size() && WrittenAsItIs(run)) run.Note(Write(run.g.text, &c->out));
      else if (!rest.empty()) run.Plain(rest);
      // Set even without a match, because the run has been written out here already and copying it
      // through would double it.
      consumed = true;
      break;
    }
    case ALTER_FONT_IN_USE:
      if (MatchFontSpecEx(run.font, colour, c->criteria_spec, c->criteria_mask)) {
        // A test only: the run is not consumed and goes on to the copy-through step.
        std::strcpy(session->message_buffer, "1");
        c->found = 1;
      }
      break;
    case ALTER_FONT_TEXT: {
      char* out = session->work_buffer2;
      FormatFontText(run.font, colour, item ? item->FaceTable() : std::span<const rtitem_face_info>{}, out,
                     kMessageBufferSize, static_cast<int>(c->text1_length));
      if (const std::size_t n = std::strlen(out); n && out[n - 1] == ' ') out[n - 1] = 0;
      c->found = 1;
      break;
    }
    case ALTER_CHANGE_LANGUAGE: {
      const bool empty1 = !c->text1 || !*c->text1;
      const bool empty2 = !c->text2 || !*c->text2;
      // The language span is removed only when both its records are present and both texts are
      // empty. The rest of the group is copied unchanged.
      if (run.g.span_end && run.g.span_start && empty1 && empty2) {
        run.Note(CopyRecords(c->current_record, run.g.last, run.g.span_start, run.g.span_end, &c->out));
        consumed = true;
      }
      break;
    }
    default: break;
  }
  // Operations that did not write the group themselves have it copied unchanged here, if the walk
  // is producing output.
  if (!consumed && c->copy_through) {
    run.Note(CopyRecords(c->current_record, run.g.last, nullptr, nullptr, &c->out));
    consumed = true;
  }
  // Reports the last record of the whole group rather than of the text, since all the records up
  // to there have been handled together.
  if (consumed) c->last_consumed = run.g.last->record_number;
  return run.last;
}
