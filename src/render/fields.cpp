// Fields and keyword fields (see fields.h). Every stored text (names, choices, hints, values) is
// escaped for its place; empty elements end with the page's empty-tag suffix.
#include "render/fields.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/text.h"
#include "platform/nsf/item.h"
#include "render/constructs.h"
#include "session/formattext.h"
#include "render/fontwriter.h"
#include "render/outputsink.h"
#include "render/recordstream.h"
#include "richtext/item/fieldtext.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"

namespace {

using namespace construct;

// Renders form fields and keyword records as disabled HTML controls. For a field, the group around
// the record cursor is delimited and its parts are found first; then the records are copied
// unchanged, or the field is written as a choice list or as a text value. A keyword record carries
// its own choices and selection, so it is parsed whole before its rows are written. Both paths
// write through the context's output and its cursor, and values of fields come from the session's
// render note, without which no choice is selected and no text is filled in.
constexpr std::size_t kEntryLimit = 256;

// Returns a temporary: callers take its `c_str()` within the same output call, and the pointer
// must not be kept beyond that.
std::string Escaped(const RenderContext* c, std::string_view lmbcs) {
  std::string out;
  EncodeStoredText(c, lmbcs, TextMode::kMarkup, &out);
  return out;
}

std::string Suffix(const RenderContext* c) { return c->EmptyTagSuffix ? c->EmptyTagSuffix : ""; }

bool OpenForm(const RenderContext* c) { return (c->OptionFlags2 & kOF2OpenFormElement) != 0; }
const char* ClassText(const RenderContext* c) { return OpenForm(c) ? " class=\"domino-field\"" : ""; }

// 0 stands for no note, and callers test for it before they read an item.
std::uint32_t RenderNote(const RenderContext* c) {
  return c->session && c->session->globals ? c->session->globals->render_note : 0;
}

// The parts of a field record: its name and its list of choices.
struct FieldParts {
  // The name and the choices are views into the record's data, so they may not outlive the record.
  std::string_view name;
  std::vector<std::string_view> choices;
};

// Walks the variable part behind the fixed one: three texts are skipped by their lengths at 22, 24
// and 28, then comes the name, then another text with its length at 32, then the choice count, one
// 16-bit length per choice and the choice texts end to end.
FieldParts ReadField(const cdrecord_info* f) {
  FieldParts p;
  std::uint32_t at = kFieldRecordFixed + U16(f, 22) + U16(f, 24) + U16(f, 28);
  const std::uint16_t name_length = U16(f, 30);
  p.name = Bytes(f, at, name_length);
  at += name_length + U16(f, 32);
  const std::uint16_t count = U16(f, at);
  // The name is still returned when the length table does not fit the record. With two choices the
  // lengths stand at `at` + 2 and `at` + 4 and the first text at `at` + 6, so the record must
  // reach that far.
  if (!count || !f->data || f->record_length < at + 2 + 2u * count) return p;
  std::uint32_t text = at + 2 + 2u * count;
  for (std::uint16_t i = 0; i < count && text <= f->record_length; ++i) {
    const std::uint16_t n = U16(f, at + 2 + 2u * i);
    p.choices.push_back(Bytes(f, text, n));
    text += n;
  }
  return p;
}

// Whether the render note's item `name` holds an entry equal to `value` (ignoring case).
bool Selected(std::uint32_t note, const std::string& name, std::uint16_t entries, std::string_view value) {
  for (std::uint16_t i = 0; i < entries; ++i) {
    std::string entry;
    // An entry that cannot be read is passed over, and the search goes on with the next one.
    if (plat::nsf::ItemGetTextListEntry(note, name, i, &entry, kEntryLimit) != plat::NOERROR) continue;
    if (entry.size() == value.size() && plat::EqualsNoCase(entry, value)) return true;
  }
  return false;
}

void LineBreak(RenderContext* c) { WriteLineBreak(c, 0, 0); }

// Writes the choices stored in the field record and marks those whose value is found in the note's
// item of the same name.
void KeywordTextField(RenderContext* c, const cdrecord_info* f, const cdrecord_info* ext) {
  const FieldParts p = ReadField(f);
  const std::string name = Escaped(c, p.name);
  const std::string suffix = Suffix(c);
  // Written before the test for choices, so a field without any still leaves this hidden input.
  if (OpenForm(c)) PutF(c, "<input name=\"%%Surrogate_%s\" type=\"hidden\" value=\"1\"%s>", name.c_str(), suffix.c_str());
  if (p.choices.empty()) return;
  const std::uint16_t flags = U16(f, 4);
  // Either of the two top bits asks for buttons instead of a list. Of these, 0x4000 makes check
  // boxes and 0x8000 alone makes radio buttons.
  const bool buttons = (flags & 0xC000) != 0;
  const char* tag = buttons ? "fieldset" : "select";
  const char* multiple = ext && (U32(ext, 4) & 0x80000000u) ? " multiple=\"multiple\"" : "";
  PutF(c, "<%s name=\"%s\" style=\"display:inline-block;\" disabled=\"disabled\"%s%s>", tag, name.c_str(),
       ClassText(c), multiple);
  // Three bits hold the column count less one, giving 1 to 8: an extension value of 0x04000000
  // shifted by 25 is 2, so three columns. Without an extension record there is one column.
  const unsigned columns = ext ? ((U32(ext, 4) >> 25) & 0x7) + 1 : 1;
  const std::uint32_t note = RenderNote(c);
  const std::string item(p.name);
  const std::uint16_t entries = note ? plat::nsf::ItemGetTextListCount(note, item) : 0;
  unsigned written = 0;
  for (std::string_view choice : p.choices) {
    // The first bar parts the shown text from the stored value: "Red|R" shows Red and is compared
    // with the note as R. Without a bar the whole text serves as both.
    const std::size_t bar = choice.find('|');
    const bool has_bar = bar != std::string_view::npos;
    const std::string_view display = has_bar ? choice.substr(0, bar) : choice;
    const std::string_view value = has_bar ? choice.substr(bar + 1) : choice;
    const bool selected = note && Selected(note, item, entries, value);
    if (!buttons) {
      if (has_bar)
        PutF(c, "<option value=\"%s\"%s>%s</option>", Escaped(c, value).c_str(),
             selected ? " selected=\"selected\"" : "", Escaped(c, display).c_str());
      else
        PutF(c, "<option%s>%s</option>", selected ? " selected=\"selected\"" : "", Escaped(c, display).c_str());
    } else {
      PutF(c, "<label><input disabled=\"disabled\"%s%s type=\"%s\" name=\"%s\" value=\"%s\"%s>%s</label>",
           selected ? " checked=\"checked\"" : "", ClassText(c), (flags & 0x4000) ? "checkbox" : "radio",
           name.c_str(), Escaped(c, value).c_str(), suffix.c_str(), Escaped(c, display).c_str());
    }
    if (++written % columns == 0) LineBreak(c);
  }
  PutF(c, "</%s>", tag);
}

// Fetches the field's text through the session's scratch buffer, then writes it either as the
// value of an input or, with neither open form markup nor an embedded control, as bare text.
void TextField(RenderContext* c, const cdrecord_info* f, const cdrecord_info* ext, const cdrecord_info* ext2,
               const cdrecord_info* control, const cdrecord_info* hint, bool in_control) {
  const std::uint32_t note = RenderNote(c);
  std::string value;
  if (note && c->session) {
    // The text is taken only when the call returns 0, and its length is held below the scratch
    // size.
    if (GetFieldOrFormulaText(c->session, nullptr, note, f, ext, ext2, control, 0) == 0)
      value.assign(c->session->scratch, std::min<std::size_t>(c->session->scratch_length, kScratchSize - 1));
  }
  const FieldParts p = ReadField(f);
  const bool input = OpenForm(c) || in_control;
  // The tag is left open inside its value attribute. The field's text is appended there, and the
  // closing quote comes with the disabled attribute further down, so nothing else may be written
  // in between.
  if (input) {
    const std::string_view hint_text = Bytes(hint, 14, U16(hint, 4));
    if (hint && !hint_text.empty())
      PutF(c, "<input name=\"%s\" placeholder=\"%s\" value=\"", Escaped(c, p.name).c_str(),
           Escaped(c, hint_text).c_str());
    else
      PutF(c, "<input name=\"%s\" value=\"", Escaped(c, p.name).c_str());
  }
  if (!value.empty()) AppendEscapedText(c, value.data(), static_cast<std::uint32_t>(value.size()), 0, 0, 0, 1, 1);
  CursorToEnd(c);
  if (!input) return;
  const char* cls = !OpenForm(c) ? "" : in_control ? " class=\"domino-field\"" : " class=\"domino-field notes-style\"";
  PutF(c, "\" disabled=\"disabled\"%s", cls);
  // The width alone decides whether a size is written; a control with width 0 gets no style,
  // whatever its height.
  if (control && U16(control, 10))
    PutF(c, " style=\"width:%upx;height:%upx;\"%s>", static_cast<unsigned>(Pixels(U16(control, 10))),
         static_cast<unsigned>(Pixels(U16(control, 12))), Suffix(c).c_str());
  else
    PutF(c, "%s>", Suffix(c).c_str());
}

// The records that may follow one another in a group without BEGIN and END; the first record of
// another kind ends the group.
bool InUnwrappedGroup(std::uint16_t s) {
  return s == kSigControl || s == kSigField || s == kSigFieldExt || s == kSigFieldExt2 || s == kSigAttributes ||
         s == kSigFieldHint || s == kSigColour;
}

}  // namespace

// Works in three stages: find the group's bounds, pick out its records, then copy or render them.
// The record cursor is set to `after` on both ways out, so a group that renders nothing is still
// consumed.
std::uint16_t ProcessXMLField(RenderContext* c, std::uint16_t) {
  if (!c || !c->record_) return 257;
  cdrecord_info* current = c->record_;
  // The group: [first, after) and, for a wrapped group, the END that closes it.
  cdrecord_info* first = current;
  cdrecord_info* after = nullptr;
  cdrecord_info* end = nullptr;
  const bool wrapped = current->signature == SIG_CD_BEGIN;
  bool in_control = (current->previous && current->previous->signature == SIG_CD_V4HOTSPOTBEGIN &&
                     U16(current->previous, 4) == 28) ||
                    (wrapped && Construct(current) == SIG_CD_V4HOTSPOTBEGIN);
  if (wrapped) {
    const std::uint16_t s = Construct(current);
    // Counts inner constructs of the same kind. For BEGIN, BEGIN, END, END the second BEGIN raises
    // the depth to 1, the first END lowers it to 0 and the second END, met at 0, closes the group.
    int depth = 0;
    first = current->next;
    for (cdrecord_info* r = current->next; r; r = r->next) {
      if (IsBeginOf(r, s)) ++depth;
      else if (IsEndOf(r, s) && depth-- == 0) {
        end = r;
        break;
      }
    }
    // Without a matching END the group runs to the end of the record list, and the cursor becomes
    // null.
    after = end ? end->next : nullptr;
  } else if (InUnwrappedGroup(current->signature) && current->signature != kSigAttributes) {
    // An attributes record may continue a group but does not start one; met first, it is consumed
    // alone.
    cdrecord_info* r = current->next;
    while (r && InUnwrappedGroup(r->signature)) r = r->next;
    after = r;
  } else {
    after = current->next;
  }
  const cdrecord_info *field = nullptr, *ext = nullptr, *ext2 = nullptr, *hint = nullptr, *control = nullptr;
  // For a wrapped group the scan ends at its END record, otherwise at the first record after the
  // group.
  const cdrecord_info* stop = end ? end : after;
  for (const cdrecord_info* r = first; r && r != stop; r = r->next) {
    switch (r->signature) {
      // When a kind of record occurs twice in the group, the later one is kept.
      case kSigField: field = r; break;
      case kSigFieldExt: ext = r; break;
      case kSigFieldExt2: ext2 = r; break;
      case kSigFieldHint: hint = r; break;
      // A control record inside the group also counts as being in an embedded control, even when
      // nothing before the group said so.
      case kSigControl: control = r; in_control = true; break;
      default: break;
    }
  }
  if (c->richtext_output == 1 || c->richtext_output == 2) {
    CursorToEnd(c);
    // Text still waiting in the output buffer is sent on first, so that it stays ahead of what
    // this group adds to the rich text.
    if (c->output_cursor != c->output_buffer) {
      RunOutputSink(c, 0);
      CursorToEnd(c);
    }
    if (c->richtext_output == 2) {
      // The group's own records, unchanged (a wrapped group with its BEGIN and END).
      cdoutput_info* out = c->richtext_writer ? c->richtext_writer->output : nullptr;
      // One record past the END, because the copy includes the wrapping records that the scan
      // above leaves out.
      const cdrecord_info* copy_end = end ? end->next : after;
      for (const cdrecord_info* r = wrapped ? current : first; out && r && r != copy_end; r = r->next)
        if (r->data)
          AppendCDRecord(r->data, r->signature, static_cast<std::uint16_t>(std::min<std::uint32_t>(r->record_length, 0xFFFF)),
                         out);
      c->record_ = after;
      return 0;
    }
  }
  ResetRenderOutput(c, 1, 0);
  ResetRenderOutput(c, 2, 0);
  CursorToEnd(c);
  // Moved before the checks below, since a group without a field record, or with a field of
  // another type, returns early and must not be met again.
  c->record_ = after;
  if (!field) return 0;
  // Emptied so that the text of an earlier field is not left there for this one.
  if (c->session) {
    c->session->scratch[0] = '\0';
    c->session->scratch_length = 0;
  }
  const std::uint16_t type = U16(field, 6);
  if (type != 0x500 && type != 0x501) return 0;
  // This flag bit chooses between the list of choices and the plain text form.
  if (U16(field, 4) & 0x200) KeywordTextField(c, field, ext);
  else TextField(c, field, ext, ext2, control, hint, in_control);
  CursorToEnd(c);
  c->cell_started = 0;
  return 0;
}

// Parses the choices, opens a container for a combo or list box, then builds one row per choice.
// Outside a control every non-empty choice becomes a radio button or check box; inside one,
// `control_type` and `list_kind` together select the form of the row.
std::uint16_t ProcessXMLKeywordField(RenderContext* c, const cdrecord_info* record, int control_type,
                                     int list_kind) {
  if (!c) return 257;
  const cdrecord_info* k = record ? record : c->record_;
  if (!k) return 257;
  CursorToEnd(c);
  // Context: in an embedded control when a size record follows or a V4 hotspot begin precedes.
  const cdrecord_info* size = nullptr;
  bool in_control = false;
  // A size record right after the keyword record is taken first. Failing that, a hotspot begin
  // before it marks a control, and the size is looked for among the next three records; it may
  // stay null although `in_control` is set.
  if (k->next && k->next->signature == kSigSize) {
    in_control = true;
    size = k->next;
  } else if (k->previous && k->previous->signature == SIG_CD_V4HOTSPOTBEGIN) {
    in_control = true;
    const cdrecord_info* r = k->next;
    for (int i = 0; i < 3 && r; ++i, r = r->next)
      if (r->signature == kSigSize) {
        size = r;
        break;
      }
  }
  // Font: the record's FONTID with the colour record (210) and the highlight record (114) that follow
  // it: inside the text group when one begins right after the keyword record; else the colour record
  // right after it and the highlight record right after it or one further.
  const FONTID font{U8(k, 4), U8(k, 5), U8(k, 6), U8(k, 7)};
  COLOR_VALUE colour{}, highlight{};
  bool has_colour = false, has_highlight = false;
  // Returns true so that the colour is filled and its flag set in one statement.
  const auto take = [](const cdrecord_info* r, COLOR_VALUE* out) {
    out->flags = U16(r, 2);
    out->red = U8(r, 4);
    out->green = U8(r, 5);
    out->blue = U8(r, 6);
    return true;
  };
  if (const cdrecord_info* next = k->next; next && next->signature == SIG_CD_BEGIN && IsText(Construct(next))) {
    // The first record of each kind wins, and the search stops at the first END of whatever
    // construct.
    for (const cdrecord_info* r = next->next; r && r->signature != SIG_CD_END; r = r->next) {
      if (!has_colour && r->signature == kSigColour) has_colour = take(r, &colour);
      if (!has_highlight && r->signature == kSigHighlight) has_highlight = take(r, &highlight);
    }
  } else {
    if (next && next->signature == kSigColour) has_colour = take(next, &colour);
    const cdrecord_info* r = next;
    for (int i = 0; i < 2 && r && !has_highlight; ++i, r = r->next)
      if (r->signature == kSigHighlight) has_highlight = take(r, &highlight);
  }
  const std::uint16_t n = U16(k, 8);
  const std::uint16_t flags = U16(k, 10);
  // Bits 1 to 3 hold the columns less one: flags of 0x0006 give 3 + 1, so four to a line.
  const unsigned columns = ((flags >> 1) & 0x7) + 1;
  // The choices, bounded by the record.
  struct Choice {
    std::string display, value;
    bool selected;
  };
  std::vector<Choice> choices;
  // For two choices the selection marks stand at 12 and 13, the lengths at 16 and 18 and the texts
  // from 20 on. A record too short for these tables yields no choices at all.
  if (n && k->data && k->record_length >= 14u + 3u * n) {
    std::uint32_t text = 14u + 3u * n;
    for (std::uint16_t i = 0; i < n; ++i) {
      const std::uint16_t length = U16(k, 14u + n + 2u * i);
      const std::string_view t = Bytes(k, text, length);
      text += length;
      Choice ch;
      // The mark is the character '1', not the number 1.
      ch.selected = U8(k, 12u + i) == '1';
      const std::size_t bar = t.find('|');
      std::string_view display = t, value = t;
      if (bar != std::string_view::npos) {
        // Blanks around the bar are dropped: "Red | R" gives Red and R. If one side is empty or
        // all blanks, that part keeps the whole text, so "|R" is shown as it stands with the value
        // R.
        std::string_view before = t.substr(0, bar);
        while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
        if (!before.empty()) display = before;
        std::string_view rest = t.substr(bar + 1);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        if (!rest.empty()) value = rest;
      }
      // Equal addresses mean the value is still the whole text. Only then are its leading blanks
      // cut, and the shown text keeps its own.
      if (value.data() == t.data())
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      ch.display = std::string(display);
      ch.value = std::string(value);
      choices.push_back(std::move(ch));
      if (t.empty()) choices.back().display.clear();
    }
  }
  const std::string suffix = Suffix(c);
  const char* cls = ClassText(c);
  std::string tag;
  if (!choices.empty() && (control_type == 1 || control_type == 2)) {
    // `tag` also records that a container was opened, and it stays empty otherwise; the closing
    // tag at the end depends on it. A list box is a select whatever the flags say.
    tag = (flags & 0x8001) ? "fieldset" : "select";
    if (control_type == 2) tag = "select";
    if (size && control_type == 1)
      PutF(c, "<%s style=\"display:inline-block;width:%dpx;height:%dpx;\" disabled=\"disabled\"%s>", tag.c_str(),
           Pixels(U16(size, 10)), Pixels(static_cast<double>(U16(size, 12)) - 60.0), cls);
    else if (size && control_type == 2)
      PutF(c, "<select style=\"display:inline-block;width:%dpx;\" size=\"%d\" disabled=\"disabled\" "
              "multiple=\"multiple\"%s>",
           Pixels(U16(size, 10)), (U16(size, 12) + 60) / 360, cls);
    else
      PutF(c, "<%s style=\"display:inline-block;\" disabled=\"disabled\"%s>", tag.c_str(), cls);
  }
  // The tail shared by the input rows, which leave their tag open for it: the size when one is
  // known, then the end of the tag.
  const std::string input_end =
      size ? FormatText(" style=\"width:%dpx;height:%dpx;\"%s>", Pixels(U16(size, 10)),
                    Pixels(static_cast<double>(U16(size, 12)) - 60.0), suffix.c_str())
           : suffix + ">";
  const bool frame = !in_control;
  bool frame_open = false;
  unsigned on_line = 0;
  // The last choice that has any text, so that trailing empty ones do not cause a line break after
  // the final row.
  std::size_t last = 0;
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (!choices[i].display.empty() || !choices[i].value.empty()) last = i;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const Choice& ch = choices[i];
    if (ch.display.empty() && ch.value.empty()) continue;
    const std::string value = Escaped(c, ch.value);
    const std::string checked = ch.selected ? " checked=\"checked\"" : "";
    std::string row;
    bool label = true;
    if (!in_control) {
      // The record number in the name ties the radio buttons of one record together and keeps them
      // apart from those of other records.
      row = FormatText("<label><input disabled=\"disabled\"%s type=\"%s\" name=\"grp%ld\" value=\"%s\"%s", cls,
                   (flags & 0x1) ? "radio" : "checkbox", static_cast<long>(k->record_number), value.c_str(),
                   checked.c_str()) +
            input_end;
    } else if (control_type == 0 && list_kind == 0) {
      // Only selected choices are shown here. The number in the name is the position in the full
      // list, so a selected third choice is option3 even when it is the only row.
      if (!ch.selected) continue;
      row = FormatText("<label><input disabled=\"disabled\"%s type=\"text\" name=\"option%d\" value=\"%s\"", cls,
                   static_cast<int>(i + 1), value.c_str()) +
            input_end;
    } else if ((control_type == 1 && list_kind == 0) || (control_type == 2 && list_kind == 1)) {
      if (!ch.selected) continue;
      row = FormatText("<option selected=\"selected\" value=\"%s\">%s</option>", value.c_str(), value.c_str());
      // An option holds its own text and closing tag, so the font, label and column steps below
      // are skipped.
      label = false;
    } else if (control_type == 2 && list_kind == 2) {
      row = FormatText("<option %svalue=\"%s\">%s</option>", ch.selected ? "selected=\"selected\" " : "", value.c_str(),
                   value.c_str());
      label = false;
    } else if (control_type == 0 && list_kind == 2) {
      row = FormatText("<label><input disabled=\"disabled\"%s type=\"checkbox\" name=\"option%d\" value=\"%s\"%s", cls,
                   static_cast<int>(i + 1), value.c_str(), checked.c_str()) +
            input_end;
    } else {
      // Other pairs of control type and list kind write no row.
      continue;
    }
    // Opened with the first row, so a record without visible choices leaves no empty frame. Of the
    // bits in 0x30, none gives a grey ground with a border, 0x10 or both a transparent one with a
    // border, and 0x20 alone a transparent one without.
    if (frame && !frame_open) {
      const char* background = (flags & 0x30) ? "background:transparent" : "background:#f0f0f0";
      const char* border = (flags & 0x30) == 0x20 ? "border:none" : "border:1px solid #a0a0a0";
      PutF(c, "<div style=\"display:inline-block;vertical-align:text-top;%s;position:relative;text-indent:0;top:auto;"
              "left:auto;width:auto;padding:2px;%s\">",
           background, border);
      frame_open = true;
    }
    // Choices stand `columns` to a line (labels only: a list holds nothing but its options).
    if (label && on_line > 0 && on_line >= columns) {
      // The break goes before a row that no longer fits, not after a full line: five choices in
      // two columns break before the third and the fifth.
      LineBreak(c);
      on_line = 0;
    }
    Put(c, row);
    if (label) {
      // Remembers the top of the closing tags before the font is opened. What the font pushes is
      // popped back to this mark after the text, so those tags close inside the label.
      const CloseTagNode* mark = c->close_tags[0];
      ProcessXMLFont(&font, has_colour ? &colour : nullptr, has_highlight ? &highlight : nullptr, c, 0, 0, 0, 0, 0);
      CursorToEnd(c);
      PutText(c, ch.display);
      std::string closers;
      PopCloseTagsToMark(c, 0, mark, &closers);
      Put(c, closers);
      Put(c, "</label>");
      ++on_line;
      if (list_kind == 2 && i != last) {
        Put(c, FormatText("<br%s>", suffix.c_str()));
        // The row count restarts, or the column rule would add a second break.
        on_line = 0;
      }
    }
  }
  // The frame was opened inside the container, so it closes first.
  if (frame_open) Put(c, "</div>");
  if (!tag.empty()) PutF(c, "</%s>", tag.c_str());
  CursorToEnd(c);
  c->cell_started = 0;
  return 0;
}

std::uint16_t ProcessXMLKeywordField(RenderContext* c, std::uint16_t) {
  if (!c || !c->record_) return 257;
  const std::uint16_t s = ProcessXMLKeywordField(c, c->record_, 0, 0);
  // Relies on the call above leaving the cursor on the keyword record.
  c->record_ = c->record_->next;
  return s;
}
