// The link builders: doclinks, URL links, pop-ups and hotspot closings.
#include "richtext/ops/linkbuilder.h"

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "htmlimport/cleaner_tree.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/textrun.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/buildrecord.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/colors.h"
#include "richtext/records/fonts.h"
#include "richtext/records/htmlattributes.h"
#include "session/lsxsessi.h"

using rtbuild::Form;
using rtbuild::Record;
using rtbuild::Sequence;

namespace {

// Of the link kinds below, 1 writes a doclink without a hotspot around it, 3 wraps it in a hotspot
// with text, and 4 sends the target to the URL builder.
constexpr std::uint16_t kSigResource = 0xFFF6;
constexpr std::uint16_t kSigLinkExport = 0xFF92;
constexpr std::uint16_t kSigTarget = 0xFFF2;
constexpr std::uint16_t kSigIdName = 0xFF7A;
constexpr std::uint16_t kLinkNoText = 1;
constexpr std::uint16_t kLinkWithText = 3;
constexpr std::uint16_t kLinkUrl = 4;

// A missing chunk and a null string both read as empty, so callers need only test for that. The
// index must lie within the chunk's strings.
std::string Slot(const AlterContext* c, int index) {
  const NuvexRTChunk* chunk = c->chunk;
  const char* text = chunk ? chunk->event_strings[index] : nullptr;
  return text ? text : "";
}

// Length 0 means up to the terminator, and a given length can only shorten: "View" with 2 gives
// "Vi", with 10 all four letters. The text must be zero-terminated even when a length is given.
// The view points into the caller's text.
std::string_view TextOf(const char* text, std::uint16_t length) {
  if (!text) return {};
  return std::string_view(text, length ? std::min<std::size_t>(length, std::strlen(text)) : std::strlen(text));
}

// A font text parsed against the item's face table. A page's links mostly share one font text and the
// table rarely changes, so the last parse is kept per thread and reused while both are the same.
struct ParsedFont {
  // The text and the faces are the key of the kept parse. The faces are a copy, so that a later
  // change of the item's table is noticed.
  std::string text;
  std::vector<rtitem_face_info> faces;
  bool valid = false;
  fontspec_info spec[2];
  fontmask_info mask[2];
};

// Compares entry by entry in order. Names are compared over their whole array, bytes after the
// terminator included; a difference there costs only a new parse.
bool SameFaces(const std::vector<rtitem_face_info>& kept, std::span<const rtitem_face_info> faces) {
  if (kept.size() != faces.size()) return false;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if (kept[i].face_id != faces[i].face_id || kept[i].family != faces[i].family ||
        std::memcmp(kept[i].name, faces[i].name, sizeof faces[i].name) != 0)
      return false;
  }
  return true;
}

// The reference stays good until the next call on the same thread, which may overwrite it. `text`
// must not be null.
const ParsedFont& ParseLinkFont(const char* text, std::span<const rtitem_face_info> faces) {
  static thread_local ParsedFont last;
  if (last.valid && last.text == text && SameFaces(last.faces, faces)) return last;
  // Cleared before the work starts, so that a parse or copy ended by an exception is not taken for
  // a finished one next time.
  last.valid = false;
  ParseFontSpec(text, nullptr, faces, last.spec, last.mask);
  last.text = text;
  last.faces.assign(faces.begin(), faces.end());
  last.valid = true;
  return last;
}

// A text run in the item's current header with a font text applied; the colour it brings, if any.
void FontHeader(const AlterContext* c, const char* font_text, std::uint8_t header[8], PackedRGB* rgb, bool* coloured) {
  // Works on a copy, so the item's current header keeps its font. Without a font text that copy is
  // the result and `rgb` is not set.
  std::memcpy(header, c->item->state->current_text_header, 8);
  *coloured = false;
  if (!font_text) return;
  // "Highlight" alone reads as "+Highlight": the highlight is added to the font.
  if (rtbuild::EqualsNoCase(font_text, "Highlight")) font_text = "+Highlight";
  const ParsedFont& parsed = ParseLinkFont(font_text, c->item->FaceTable());
  FONTID font = LoadFontId(header + 4);
  *rgb = 0;
  // The colour is reported only when the font text names one and it is not 0, so black counts as
  // no colour.
  ApplyFontSpec(&font, rgb, nullptr, parsed.spec[0], parsed.mask[0]);
  StoreFontId(header + 4, font);
  *coloured = parsed.mask[0].color != 0 && *rgb != 0;
}

// Both link builders write this record straight after opening the hotspot and before the resource
// record.
bool V5Begin(Sequence& seq) {
  Record r(SIG_CD_V5HOTSPOTBEGIN, 12, Form::kWord);
  r.U16(4, 32);
  r.U32(6, 0x08);
  return seq.Write(r);
}

// The length word counts the data and one closing zero; the extra zeros are appended but not
// counted. A link of 20 bytes with 2 extra zeros stores 21 and is followed by 23 bytes.
bool V4Begin(Sequence& seq, std::uint16_t type, std::uint32_t flags, std::string_view data, std::size_t extra_zeros) {
  Record r(SIG_CD_V4HOTSPOTBEGIN, 12, Form::kWord);
  r.U16(4, type);
  r.U32(6, flags);
  r.U16(10, static_cast<std::uint16_t>(data.size() + 1));
  r.Append(data);
  r.Zeros(1 + extra_zeros);
  return seq.Write(r);
}

}  // namespace

// One set per thread, reset and refilled by each BuildDoclinkHotspot call that has a target, so
// its values hold only until the next one.
doclink_slots_info& DoclinkSlots() {
  static thread_local doclink_slots_info slots;
  return slots;
}

// The end record goes first, and `signature` is closed only if that write succeeded. The last
// parameter is ignored.
std::uint16_t CloseHotspot(AlterContext* context, std::uint16_t signature, int) {
  if (!context) return plat::ERR_BAD_ARGUMENT_SYS;
  Sequence seq(&context->out);
  const std::uint8_t end[2] = {static_cast<std::uint8_t>(SIG_CD_V4HOTSPOTEND), 2};
  if (seq.WriteRaw(end, SIG_CD_V4HOTSPOTEND, 2)) seq.End(signature, 0);
  return seq.status();
}

std::uint16_t EndHotspot(AlterContext* context, std::uint16_t signature, int unused) {
  return CloseHotspot(context, signature, unused);
}

// Leaves the hotspot open, so the caller has to close it after success, as AppendUrlLink does.
// With `no_text` the visible text is left to the caller. A null `text` shows as empty, while a
// null `url` is refused.
std::uint16_t AppendLinkText(const char* text, std::uint16_t text_length, const char* url, std::uint16_t url_length,
                             AlterContext* context, int no_text) {
  AlterContext* c = context;
  if (!c || !c->item || !c->item->state || !url) return plat::ERR_BAD_ARGUMENT_SYS;
  const std::string_view link = TextOf(url, url_length);
  Sequence seq(&c->out);
  if (!seq.Begin(SIG_CD_V4HOTSPOTBEGIN, 0) || !V5Begin(seq)) return seq.status();
  Record r(kSigResource, 26, Form::kWord);
  r.U16(8, 1);
  r.U16(12, static_cast<std::uint16_t>(link.size()));
  r.Append(link);
  if (!seq.Write(r) || !V4Begin(seq, 11, 0x1008, link, 2)) return seq.status();
  if (!no_text) {
    std::uint8_t header[8];
    PackedRGB rgb = 0;
    bool coloured = false;
    htmlimport_info* import = c->import_state;
    // During an import a text node waiting as link text is converted in place of `text`.
    if (import && import->link_text_node && import->link_text_node->kind == kNodeText)
      return ConvertHtmlTextRun(c, import, import->link_text_node);
    const char* font = c->item->URLFont ? c->item->URLFont : "BLUE +UNDERLINE";
    // An import overrides the item's URLFont even when it has no font text of its own; the default
    // then applies.
    if (import) font = import->font_colour_text[0] ? import->font_colour_text : "BLUE +UNDERLINE";
    FontHeader(c, font, header, &rgb, &coloured);
    const std::string_view shown = TextOf(text, text_length);
    // The bracket around the text is needed only when a colour record goes with it, so this test
    // and the one after the text must agree.
    if (coloured) seq.Begin(SIG_CD_TEXT, 0);
    seq.Text(shown, header);
    if (coloured) {
      seq.Color(static_cast<std::uint8_t>(SIG_CD_COLOR), rgb, COLOR_FLAG_RGB);
      seq.End(SIG_CD_TEXT, 0);
    }
  }
  // The options come from the session's current option string, not from a parameter; without a
  // session there are none.
  const char* options = c->session && c->session->globals ? c->session->globals->current_option_string : nullptr;
  if (rtbuild::Contains(options, "HTML")) {
    std::vector<std::uint8_t> id;
    ReadHTMLAttributeProperties(c->session, kSigIdName, "", options, &id);
    seq.WriteRaw(id.data(), kSigIdName, id.size());
  }
  std::string target;
  // An empty target counts as none and adds no record.
  if (rtbuild::Value(options, "Target=", &target) && !target.empty()) {
    Record t(kSigTarget, 12, Form::kWord);
    t.U16(4, static_cast<std::uint16_t>(target.size()));
    t.Append(target);
    seq.Write(t);
  }
  return seq.status();
}

std::uint16_t AppendUrlLink(const char* text, std::uint16_t text_length, const char* url, std::uint16_t url_length,
                            AlterContext* context) {
  // A failed start returns its status at once, and no end record is written.
  if (std::uint16_t s = AppendLinkText(text, text_length, url, url_length, context, 0)) return s;
  return CloseHotspot(context, SIG_CD_V4HOTSPOTEND, 0);
}

// Takes the link's parts from the chunk's strings: 0 the target, 1 and 2 the ids after the replica
// id, 3 the comment, 4 the server hint, 5 the anchor. With `open` the hotspot is begun whatever
// the kind, and its text is left to the caller.
std::uint16_t BuildDoclinkHotspot(const char* text, std::uint16_t text_length, AlterContext* context, int, int open) {
  AlterContext* c = context;
  if (!c || !c->chunk || !c->item || !c->item->state) return plat::ERR_BAD_ARGUMENT_SYS;
  NuvexRTChunk* chunk = c->chunk;
  const std::string target = Slot(c, 0);
  if (target.empty()) return plat::ERR_NOT_FOUND;
  // A replica id of 16 digits has none of these characters, so one of them marks a URL. The kind
  // is changed in the chunk itself, where AppendDoclink reads it afterwards.
  if (text && *text && target.find_first_of(":/.") != std::string::npos) chunk->link_kind = kLinkUrl;

  doclink_slots_info& slots = DoclinkSlots();
  // Without the reset, a link with fewer parts would keep the ids and marks of the one before.
  slots = doclink_slots_info{};
  if (chunk->link_kind == kLinkUrl)
    return AppendLinkText(text, text_length, target.c_str(), 0, c, open);
  if (target.size() != 16 || !rtbuild::ParseReplicaId(target, slots.notelink)) return plat::ERR_BAD_ARGUMENT_SYS;
  slots.replica_taken = 'Y';
  // The link bytes hold the replica id at 0, the second id at 8 and the third at 24. The third is
  // tried only when the second could be read.
  if (rtbuild::ParseUnid(Slot(c, 1), slots.notelink + 8)) {
    slots.view_taken = 'Y';
    if (rtbuild::ParseUnid(Slot(c, 2), slots.notelink + 24)) slots.note_taken = 'Y';
  }
  slots.comment = Slot(c, 3);
  if (slots.comment.empty()) slots.comment = "Click here to view...";
  slots.server_hint = Slot(c, 4);
  if (rtbuild::StartsNoCase(slots.server_hint, "*NONE*")) slots.server_hint.clear();
  // An anchor is taken only along with the third id; otherwise it stays empty and is not written.
  if (slots.note_taken) slots.anchor = Slot(c, 5);

  Sequence seq(&c->out);
  if (chunk->link_kind == kLinkWithText || open) {
    if (!seq.Begin(SIG_CD_V4HOTSPOTBEGIN, 0) || !V5Begin(seq)) return seq.status();
    Record r(kSigResource, 26, Form::kWord);
    r.U32(4, 2);
    r.U16(8, 2);
    r.U16(10, 1);
    // The length words stand in the order anchor, server hint, comment, but the data follows as
    // server hint, comment, link bytes, anchor. Change both orders together.
    r.U16(12, static_cast<std::uint16_t>(slots.anchor.size()));
    r.U16(14, static_cast<std::uint16_t>(slots.server_hint.size()));
    r.U16(16, static_cast<std::uint16_t>(slots.comment.size()));
    r.Append(slots.server_hint);
    r.Append(slots.comment);
    r.Append(slots.notelink, sizeof slots.notelink);
    r.Append(slots.anchor);
    if (!seq.Write(r) || !V4Begin(seq, 11, 0x08, slots.comment, 0)) return seq.status();
  }
  // The export record is written with or without a hotspot, and inside it when one was begun.
  if (!seq.Begin(kSigLinkExport, 0)) return seq.status();
  Record e(kSigLinkExport, 4, Form::kWord);
  e.Append(slots.notelink, sizeof slots.notelink);
  // Both texts get a closing zero even when empty, so their places stay fixed: "Go" with no server
  // hint takes 4 bytes. The anchor is added only when there is one.
  for (const std::string* part : {&slots.comment, &slots.server_hint}) {
    e.Append(*part);
    e.Zeros(1);
  }
  if (!slots.anchor.empty()) {
    e.Append(slots.anchor);
    e.Zeros(1);
  }
  if (!seq.Write(e) || !seq.End(kSigLinkExport, 0)) return seq.status();
  if (chunk->link_kind == kLinkWithText && !open) {
    std::uint8_t header[8];
    PackedRGB rgb = 0;
    bool coloured = false;
    // During an HTML import the link text is the import's text node with its own styling, else the
    // text in the import's link font.
    htmlimport_info* import = c->import_state;
    if (import && import->link_text_node && import->link_text_node->kind == kNodeText)
      return ConvertHtmlTextRun(c, import, import->link_text_node);
    const char* font = c->item->HyperlinkFont ? c->item->HyperlinkFont : "BLUE +UNDERLINE";
    // Here an import without a font text leaves the item's HyperlinkFont in force.
    if (import && import->font_colour_text[0]) font = import->font_colour_text;
    FontHeader(c, font, header, &rgb, &coloured);
    seq.Text(TextOf(text, text_length), header);
  }
  return seq.status();
}

std::uint16_t AppendDoclink(const char* text, std::uint16_t text_length, AlterContext* context, int unused) {
  if (std::uint16_t s = BuildDoclinkHotspot(text, text_length, context, unused, 0)) return s;
  // The kind is read after the build, which may have changed it to a URL. Kind 1 began no hotspot,
  // so there is nothing to close. The context and chunk are known to exist, since the build fails
  // without them.
  if (context->chunk->link_kind == kLinkNoText) return 0;
  return CloseHotspot(context, SIG_CD_V4HOTSPOTEND, 0);
}

// Leaves the hotspot open for the caller to close. The status message appears before anything is
// written. A null `popup` is stored as an empty text.
std::uint16_t BuildPopupHotspot(const char* anchor, const char* popup, const char* properties, AlterContext* context,
                                int no_text) {
  AlterContext* c = context;
  if (!c || !c->item || !c->item->state) return plat::ERR_BAD_ARGUMENT_SYS;
  const std::string shown = anchor ? anchor : "";
  const std::string message = "Adding popup text to " + shown + "...";
  ShowStatusMessage(message.c_str());
  Sequence seq(&c->out);
  if (!seq.Begin(SIG_CD_V4HOTSPOTBEGIN, 0)) return seq.status();
  std::string v;
  const std::uint16_t type = rtbuild::Value(properties, "Hotspot=", &v) && rtbuild::EqualsNoCase(v, "Mouseover") ? 22 : 1;
  std::uint32_t flags = 0x04;
  if (rtbuild::Value(properties, "Style=", &v)) {
    // The style adds to the base flag: "Highlight" gives 0x10000C, "None" gives 0x0C, and any
    // other word leaves 0x04.
    if (rtbuild::EqualsNoCase(v, "Highlight")) flags |= 0x100008;
    else if (rtbuild::EqualsNoCase(v, "None")) flags |= 0x08;
  }
  Record r(SIG_CD_HOTSPOTBEGIN, 12, Form::kWord);
  const std::string text = popup ? popup : "";
  r.U16(4, type);
  r.U32(6, flags);
  // The length includes the closing zero, so "Help" stores 5.
  r.U16(10, static_cast<std::uint16_t>(text.size() + 1));
  r.Append(text);
  r.Zeros(1);
  if (!seq.Write(r)) return seq.status();
  if (!no_text) {
    std::uint8_t header[8];
    PackedRGB rgb = 0;
    bool coloured = false;
    FontHeader(c, c->item->PopUpFont ? c->item->PopUpFont : "+Highlight", header, &rgb, &coloured);
    seq.Text(shown, header);
  }
  return seq.status();
}

std::uint16_t AppendPopup(const char* anchor, const char* popup, const char* properties, AlterContext* context) {
  // The hotspot is closed only after a successful build; otherwise the build's status is returned.
  if (std::uint16_t s = BuildPopupHotspot(anchor, popup, properties, context, 0)) return s;
  return CloseHotspot(context, SIG_CD_V4HOTSPOTEND, 0);
}
