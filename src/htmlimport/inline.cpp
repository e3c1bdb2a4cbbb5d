// Inline elements of the main walk (see inline.h).
#include "htmlimport/inline.h"

#include <algorithm>
#include <cstdio>

#include <cstring>
#include <string>

#include "htmlimport/attributes.h"
#include "htmlimport/capture.h"
#include "htmlimport/cascade.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/fonts.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/paragraphstate.h"
#include "htmlimport/preamble.h"
#include "htmlimport/walk.h"
#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/nsf/item.h"
#include "platform/nsf/types.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/mimefield.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/attachbuilder.h"
#include "richtext/ops/hotspotbuilder.h"
#include "richtext/ops/linkbuilder.h"
#include "richtext/records/attachments.h"
#include "richtext/records/colors.h"
#include "richtext/records/fonts.h"
#include "session/lsxsessi.h"
#include "session/utilities.h"

// Converts the inline elements of the walk and the two ends of the body, as pairs of start and end
// handlers. What a start changes stays in the import context until its end undoes it: the font
// stack with its depth, the passthru flag and the count of open popups. Starts and ends must
// therefore arrive in document order. The handlers return no status of their own; the results of
// writing records and items go to SetImportStatus. The body's end comes last, because it acts on
// the attachments that are still unmarked by then.
void ConvertFontStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* node) {
  if (!import || !node) return;
  import->font_colour_text[0] = '\0';
  // The stack has slots 0 to 9. At depth 9 the new font is written over slot 9 instead of past the
  // end of the array.
  const std::uint16_t depth = std::min<std::uint16_t>(import->font_depth, 9);
  // Starting from a copy of the surrounding font means that only the attributes given change it: a
  // size alone keeps the outer face.
  FONTID font = import->font_stack[depth];
  for (const cleaner_attr_info* a = node->attributes; a; a = a->next) {
    if (!a->name || !a->value) continue;
    if (plat::EqualsNoCase(a->name, "face")) {
      font.face = ResolveFaceName(a->value, c, import);
    } else if (plat::EqualsNoCase(a->name, "size")) {
      font.size = HtmlSizeValueToPoints(import, a->value, font.size);
    } else if (plat::EqualsNoCase(a->name, "color")) {
      std::snprintf(import->font_colour_text, sizeof import->font_colour_text, "%s", a->value);
    }
  }
  import->font_depth = static_cast<std::uint16_t>(std::min(depth + 1, 9));
  import->font_stack[import->font_depth] = font;
  SetItemFont(c, font);
}

void ConvertFontEnd(AlterContext* c, htmlimport_info* import, cleaner_node_info* node) {
  // Without a node nothing is popped, just as ConvertFontStart pushes nothing without one, so the
  // depth stays paired.
  if (!import || !node) return;
  // Depth 0 holds the font from before any font element and is never popped.
  if (import->font_depth > 0) import->font_depth = static_cast<std::uint16_t>(std::min(import->font_depth - 1, 8));
  SetItemFont(c, import->font_stack[import->font_depth]);
  import->font_colour_text[0] = '\0';
  // The colour is not kept on the stack, so the one to return to is looked up in the tree: the
  // nearest enclosing font element with a non-empty color. After the end of a blue font inside a
  // red one, the text is red again.
  for (const cleaner_node_info* up = node->parent; up; up = up->parent) {
    if (!up->element || !plat::EqualsNoCase(up->element, "font")) continue;
    const char* colour = GetAttributeValue(up, "color");
    if (!colour || !*colour) continue;
    std::snprintf(import->font_colour_text, sizeof import->font_colour_text, "%s", colour);
    break;
  }
}

namespace {

constexpr std::uint16_t kSigPassthruBegin = 0xFFCC;
constexpr std::uint16_t kSigPassthruEnd = 0xFFCD;
constexpr const char* kPassthruClass = "NotesPassthruHTML";

// The whole attribute must match, case included: "NotesTab wide" is not "NotesTab". An element
// without a class never matches.
bool ClassIs(const cleaner_node_info* node, const char* cls) {
  const char* value = GetAttributeValue(node, "class");
  return value && std::strcmp(value, cls) == 0;
}

void PassthruRecord(htmlimport_info* import, std::uint16_t signature) {
  // The record is 8 bytes long: the signature, the length 8, and four bytes left zero.
  std::uint8_t record[8] = {};
  plat::StoreU16(record, signature);
  plat::StoreU16(record + 2, 8);
  SetImportStatus(import, AppendImportRecord(record, signature, 8, import));
}

}  // namespace

void ConvertSpanStart(AlterContext*, htmlimport_info* import, cleaner_node_info* node) {
  // Inside an open run a further passthru span writes nothing, so that nested spans give one begin
  // record.
  if (!import || !node || import->in_passthru) return;
  if (!ClassIs(node, kPassthruClass)) return;
  import->in_passthru = 1;
  PassthruRecord(import, kSigPassthruBegin);
}

void ConvertSpanEnd(AlterContext*, htmlimport_info* import, cleaner_node_info* node) {
  if (!import || !node || !import->in_passthru || !ClassIs(node, kPassthruClass)) return;
  import->in_passthru = 0;
  // The flag was cleared above and is set again if the nearest enclosing span with a class is a
  // passthru span. Spans without a class are skipped in this search.
  for (const cleaner_node_info* up = node->parent; up; up = up->parent) {
    if (!IsElement(up, "span") || !GetAttributeValue(up, "class")) continue;
    if (ClassIs(up, kPassthruClass)) {
      import->in_passthru = 1;  // still inside an outer passthru span: it writes the end
      return;
    }
    break;
  }
  PassthruRecord(import, kSigPassthruEnd);
}

cleaner_node_info* ConvertTabKbd(AlterContext* c, htmlimport_info* import, cleaner_node_info* node) {
  // Other imports get null here, as do kbd elements inside a passthru run.
  if (!import || !node || !(import->option_flags & kImportFlagRoundtrip) || !node->attributes || import->in_passthru)
    return nullptr;
  if (!ClassIs(node, "NotesTab")) return nullptr;
  std::string tabs(1, '\t');
  cleaner_node_info* last = node;
  // Only direct siblings continue the run. Three such kbd elements in a row give one text of three
  // tabs, and the third is returned so that the walk does not convert the second and third again.
  while (last->next && IsElement(last->next, "kbd") && ClassIs(last->next, "NotesTab")) {
    last = last->next;
    tabs += '\t';
  }
  SetImportStatus(import, AppendImportText(tabs.data(), static_cast<std::uint32_t>(tabs.size()), CurrentTextHeader(c), import));
  import->skip_children = 1;
  return last;
}

void ConvertAbbrStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* node) {
  if (!import || !node || !c || !c->session) return;
  const char* title = GetAttributeValue(node, "title");
  if (!title) return;
  // The title with its blank, carriage-return and line-feed references resolved, as the popup's text.
  std::string text;
  // Only these three references are resolved, in either letter case; any other is copied as it
  // stands. "a&#10;b" becomes a, a line feed and b.
  for (std::string_view rest(title); !rest.empty();) {
    if (plat::StartsWithNoCase(rest, "&nbsp;")) {
      text += ' ';
      rest.remove_prefix(6);
    } else if (plat::StartsWithNoCase(rest, "&#13;")) {
      text += '\r';
      rest.remove_prefix(5);
    } else if (plat::StartsWithNoCase(rest, "&#10;")) {
      text += '\n';
      rest.remove_prefix(5);
    } else {
      text += rest.front();
      rest.remove_prefix(1);
    }
  }
  LSXLsiSession* session = c->session;
  // A longer title is cut to leave room for the closing zero.
  const std::size_t n = std::min<std::size_t>(text.size(), kScratchSize - 1);
  // The title travels in the session's scratch buffer, as none of BuildHotspot's arguments carries
  // it. The buffer must be filled before that call.
  std::memcpy(session->scratch, text.data(), n);
  session->scratch[n] = '\0';
  session->scratch_length = static_cast<std::uint16_t>(n);
  StyleValue border;
  std::uint16_t how = 0;
  border.text = StyleAttrElem(node, "border-left-width", nullptr, nullptr, nullptr, nullptr, nullptr, &how, 0,
                              &border.allocated, import->style_rules);
  // A left border such as "2px", inline or from the style rules, gives the popup a box; a missing
  // or zero width does not.
  const bool boxed = border && LeadingNumber(border.text) > 0;
  const char* properties = boxed ? "LeaveHotspotUnfinished='Yes' AddBorder='yes'" : "LeaveHotspotUnfinished='Yes'";
  SetImportStatus(import, BuildHotspot(1, boxed ? 4 : 12, nullptr, 0, properties, 0, c));
  // The title is wiped once the hotspot is built, so that later users of the shared buffer do not
  // find it there. With a length of zero, 100 bytes are cleared.
  std::memset(session->scratch, 0, session->scratch_length ? session->scratch_length : 100);
  session->scratch_length = 0;
  // Counted even if the build reported an error, so that the element's end still has its partner.
  ++import->popup_open;
}

void ConvertAbbrEnd(AlterContext* c, htmlimport_info* import, cleaner_node_info* node) {
  // The title is tested as in ConvertAbbrStart: the end of an abbr without one must not close the
  // popup of an outer element.
  if (!import || import->popup_open <= 0 || !GetAttributeValue(node, "title")) return;
  --import->popup_open;
  SetImportStatus(import, CloseHotspot(c, 174, 1));
}

void ConvertBodyStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* node) {
  if (!import || !node) return;
  import->in_head = 0;
  // For an item named Body the class becomes "RTFBody". A class the body already has is kept.
  if (!FindAttribute(node, "class") && c && c->item_name) {
    const std::string cls = std::string("RTF") + c->item_name;
    AddNodeAttribute(node, "class", cls.c_str(), cls.size());
  }
  const char* bgcolor = GetAttributeValue(node, "bgcolor");
  if (!bgcolor || !*bgcolor || plat::EqualsNoCase(bgcolor, "transparent")) return;
  std::uint16_t index = 0, flags = 0;
  PackedRGB rgb = 0;
  // A colour that cannot be parsed leaves the note's page colour items untouched.
  if (ParseColor(bgcolor, &index, &rgb, &flags) != 0) return;
  NuvexRTItem* item = ImportTargetItem(c);
  const std::uint32_t note = item ? item->note_handle : 0;
  if (!note) return;
  // The colour goes in lowest byte first: 0x112233 is stored as 0x33, 0x22, 0x11. The flags from
  // ParseColor fill bytes 2 and 3.
  std::uint8_t record[8] = {210, 8, 0, 0, static_cast<std::uint8_t>(rgb & 0xFF), static_cast<std::uint8_t>((rgb >> 8) & 0xFF),
                            static_cast<std::uint8_t>((rgb >> 16) & 0xFF), 0};
  plat::StoreU16(record + 2, flags);
  // Appending adds an item and does not replace one, so the old one has to go first.
  plat::nsf::ItemDelete(note, "$PaperColorEx");
  SetImportStatus(import, plat::nsf::ItemAppend(note, plat::nsf::ITEM_SUMMARY, "$PaperColorEx", plat::nsf::TYPE_COMPOSITE,
                                                std::span<const std::uint8_t>(record, sizeof record)));
  SetImportStatus(import, plat::nsf::ItemSetNumber(note, "$PaperColor", index));
}

void ConvertBodyEnd(AlterContext* c, htmlimport_info* import) {
  NuvexRTItem* item = c && import ? ImportTargetItem(c) : nullptr;
  if (!item || !item->state) return;
  const std::uint32_t note = item->note_handle;
  bool shown_any = false;
  for (attachment_entry_info* e = item->state->attachments; e; e = e->next) {
    // A mark means that the attachment is already shown in the text.
    if (e->mark) continue;
    // The length is bounded because a name may fill its array without a closing zero.
    const std::string_view stored(e->stored_name, strnlen(e->stored_name, sizeof e->stored_name));
    if (stored.empty()) continue;
    // A synchronisation showed this attachment, and the rich text no longer does: the user took it out.
    if (note && InSynchList(note, stored)) {
      if (GetDebugLevel() > 1)
        plat::LogEvent(0, "Removing attachment '%s' because no longer referenced in rich text", e->stored_name);
      // MatchAttachmentName takes a writable span, so it gets a copy and the list entry keeps its
      // name.
      char name[sizeof e->stored_name] = {};
      std::memcpy(name, stored.data(), stored.size());
      MatchAttachmentName(note, std::span<char>(name), 0);
      continue;
    }
    // Any other attachment stays reachable: its icon at the end of the text. Icon pictures are no files.
    if (stored.size() >= 9 && stored.find(".icon.gif") != std::string_view::npos) continue;
    // The closing paragraph is opened only before the first icon; a body with nothing left to show
    // gets no extra paragraph.
    if (!shown_any) {
      WriteReference(import, ParagraphId(c, import));
      WriteEmptyText(c, import);
      shown_any = true;
    }
    const char* shown = e->display_name[0] ? e->display_name : e->stored_name;
    SetImportStatus(import, AttachFileWithIcon(shown, e->stored_name, shown, 1, "AlreadyAttached='Yes'", c));
    // Marked as shown, so that another pass over the list would not add a second icon.
    e->mark = 1;
    WriteEmptyText(c, import);
  }
}
