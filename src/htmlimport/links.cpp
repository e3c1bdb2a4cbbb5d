// Links and named anchors of the HTML import (see links.h).
#include "htmlimport/links.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "htmlimport/attachlinks.h"
#include "htmlimport/attributes.h"
#include "htmlimport/capture.h"
#include "htmlimport/cascade.h"
#include "htmlimport/cleaner_passes.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/fonts.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/preamble.h"
#include "htmlimport/treesearch.h"
#include "htmlimport/walk.h"
#include "platform/cd/header.h"
#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/linkbuilder.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"

namespace {

// Both record kinds open with their signature word and a 16-bit length of the whole record, header
// included; WriteNamedAnchor and WriteTargetFrame fill in those words themselves.
constexpr std::uint16_t kSigNamedAnchor = 0xFFCB;
constexpr std::uint16_t kSigTargetFrame = 0xFFF2;
constexpr std::uint16_t kLinkNoText = 1;
constexpr std::uint16_t kLinkWithText = 3;
// Serves as an upper bound: a record's text is cut so that header and text together stay within
// 4096 bytes, which also keeps the length inside its 16-bit field.
constexpr std::size_t kMessageBuffer = 4096;  // records are built in a buffer of this size
constexpr char kNoUnid[] = "00000000000000000000000000000000";

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = plat::AsciiUpper(ch);
  return out;
}

// Gives sixteen upper-case hex digits with Innards[1] first, the same width as the replica id cut
// out of an address in ConvertHtmlAnchor. Words 0x85257000 and 0x12AB give "85257000000012AB". A
// null handle or a failed lookup gives an empty string.
std::string ReplicaText(std::uint32_t db) {
  plat::TIMEDATE id;
  if (!db || plat::nsf::DbReplicaIdGet(db, &id) != 0) return {};
  char text[24];
  std::snprintf(text, sizeof text, "%08lX%08lX", static_cast<unsigned long>(id.Innards[1]),
                static_cast<unsigned long>(id.Innards[0]));
  return text;
}

// The default view's universal id, looked up once per import.
const char* DefaultViewUnid(AlterContext* c, htmlimport_info* import) {
  if (import->default_view_unid[0]) return import->default_view_unid;
  // The placeholder is stored before the lookup, so a failed lookup is remembered too and the next
  // link of the page does not repeat it.
  std::snprintf(import->default_view_unid, sizeof import->default_view_unid, "%s", kNoUnid);
  NuvexRTItem* item = ImportTargetItem(c);
  plat::nsf::NOTEID id = 0;
  plat::nsf::NOTEHANDLE note = 0;
  if (item && item->db_handle &&
      plat::nsf::DbSpecialNoteId(item->db_handle, plat::nsf::SPECIAL_DEFAULT_VIEW, &id) == 0 &&
      plat::nsf::NoteOpen(item->db_handle, id, 0, &note) == 0) {
    plat::UNIVERSALNOTEID unid;
    if (plat::nsf::NoteUnidGet(note, &unid) == 0)
      std::snprintf(import->default_view_unid, sizeof import->default_view_unid, "%s",
                    Upper(plat::UnidToText(unid)).c_str());
    // Reached whenever NoteOpen succeeded, even if the id could not be read, so the handle is
    // given back.
    plat::nsf::NoteClose(note);
  }
  return import->default_view_unid;
}

// The chunk's link kind and six slots for one builder call; emptied again when it goes.
class LinkSlots {
 public:
  explicit LinkSlots(NuvexRTChunk* chunk) : chunk_(chunk) {}
  ~LinkSlots() {
    for (std::uint16_t slot = 1; slot <= 6; ++slot) chunk_->CleanupEventRetString(slot);
  }
  // Copying is forbidden because the destructor of a copy would empty the slots while the original
  // still needs them.
  LinkSlots(const LinkSlots&) = delete;
  LinkSlots& operator=(const LinkSlots&) = delete;
  // The text is cut to 0xFFFE bytes so that its length fits the 16-bit parameter, and put into a
  // string because a string_view need not end in NUL.
  void Set(std::uint16_t slot, std::string_view text) {
    chunk_->SetEventRetString(slot, std::string(text.substr(0, 0xFFFE)).c_str(),
                              static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFE)));
  }

 private:
  NuvexRTChunk* chunk_;
};

// Pointers to the attribute values, not copies, so they hold only as long as the node's attributes
// do. Null means the attribute is missing; an attribute without a value gives "".
struct AnchorAttributes {
  const char* href = nullptr;
  const char* name = nullptr;
  const char* title = nullptr;
  const char* target = nullptr;
};

// The first attribute of a name wins: a second href fails the !a.href test, matches none of the
// other names and is ignored.
AnchorAttributes ReadAttributes(const cleaner_node_info* node) {
  AnchorAttributes a;
  for (const cleaner_attr_info* at = node->attributes; at; at = at->next) {
    if (!at->name) continue;
    const char* value = at->value ? at->value : "";
    const std::string_view name = at->name;
    if (!a.href && plat::EqualsNoCase(name, "href")) a.href = value;
    else if (!a.name && plat::EqualsNoCase(name, "name")) a.name = value;
    else if (!a.title && plat::EqualsNoCase(name, "title")) a.title = value;
    else if (!a.target && plat::EqualsNoCase(name, "target")) a.target = value;
  }
  // The prefix is dropped by moving the pointer past its 12 characters: "~clipbrd.ncf#top" becomes
  // "#top" and is then converted as an anchor of this document.
  if (a.href && std::strlen(a.href) >= 12 && plat::StartsWithNoCase(a.href, "~clipbrd.ncf")) a.href += 12;
  return a;
}

// Layout: signature, length and name size, four bytes left zero, then the name at offset 10. The
// length is rounded up to even: "top" gives (10 + 3 + 1) & ~1 = 14, the last byte being zero
// padding.
std::uint16_t WriteNamedAnchor(htmlimport_info* import, std::string_view name) {
  name = name.substr(0, kMessageBuffer - 10);
  const std::size_t length = (10 + name.size() + 1) & ~std::size_t{1};
  std::vector<std::uint8_t> r(length, 0);
  plat::StoreU16(r.data(), kSigNamedAnchor);
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(length));
  plat::StoreU16(r.data() + 4, static_cast<std::uint16_t>(name.size()));
  std::memcpy(r.data() + 10, name.data(), name.size());
  return AppendImportRecord(r.data(), kSigNamedAnchor, static_cast<std::uint32_t>(length), import);
}

// The header has 12 bytes, the same three words and then six zero bytes. The target "_blank" gives
// a length of 12 + 6 = 18.
std::uint16_t WriteTargetFrame(htmlimport_info* import, std::string_view target) {
  target = target.substr(0, kMessageBuffer - 12);
  const std::size_t length = 12 + target.size();
  std::vector<std::uint8_t> r(length, 0);
  plat::StoreU16(r.data(), kSigTargetFrame);
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(length));
  plat::StoreU16(r.data() + 4, static_cast<std::uint16_t>(target.size()));
  std::memcpy(r.data() + 12, target.data(), target.size());
  return AppendImportRecord(r.data(), kSigTargetFrame, static_cast<std::uint32_t>(length), import);
}

// A position past the end gives false, so callers need no length test of their own. A NUL for b or
// d means that this alternative is not used.
bool HoldsAt(std::string_view text, std::size_t at, char a, char b = '\0', char d = '\0') {
  if (at >= text.size()) return false;
  return text[at] == a || (b && text[at] == b) || (d && text[at] == d);
}

// View and note of a server-relative Notes URL's rest.
void RelativeViewAndNote(AlterContext* c, htmlimport_info* import, std::string_view rest, std::string* view,
                         std::string* note) {
  const bool doc = PositionNoCase(rest, "OpenDocument") != std::string_view::npos;
  const bool openview = PositionNoCase(rest, "OpenView") != std::string_view::npos;
  bool read = false;
  // Three shapes give a view id: 32 characters before '/' with OpenDocument, before '?' or '!'
  // with OpenView, or two ids without a command, where 32 + 1 + 32 = 65 characters end the text or
  // stand before '#'. The ids are recognised by position; their characters are not checked.
  if (rest.size() > 32 && ((doc && rest[32] == '/') || (openview && HoldsAt(rest, 32, '?', '!')) ||
                           (rest.size() >= 65 && rest[32] == '/' && (rest.size() == 65 || rest[65] == '#')))) {
    *view = Upper(rest.substr(0, 32));
    rest.remove_prefix(33);
    read = true;
  } else if (rest.size() > 32 && doc && rest.substr(0, 2) == "0/") {
    *view = DefaultViewUnid(c, import);
    // "0/" holds the place of the view in such an address, and the default view is used for it.
    rest.remove_prefix(2);
    read = true;
  }
  // Here the note keeps the value the caller gave it. The "OpenView" left over from a view address
  // is shorter than an id and ends here.
  if (!read || rest.size() < 32) return;
  const bool doc_rest = PositionNoCase(rest, "OpenDocument") != std::string_view::npos;
  if ((doc_rest && HoldsAt(rest, 32, '?', '!', '#')) || rest.size() == 32 || rest[32] == '#')
    *note = Upper(rest.substr(0, 32));
}

// View and note of a database URL's rest.
void DatabaseViewAndNote(std::string_view href, std::string_view rest, std::string* view, std::string* note) {
  // A notes: address has the ids without command words. They are taken over as written, while the
  // form further down turns them to upper case.
  if (plat::StartsWithNoCase(href, "notes:") && rest.size() >= 32 &&
      (rest.size() == 32 || rest[32] == '/' || rest[32] == '?')) {
    *view = std::string(rest.substr(0, 32));
    if (rest.size() > 33) {
      const std::string_view after = rest.substr(33);
      if (after.size() >= 32 && (after.size() == 32 || HoldsAt(after, 32, '?', '!', '#')))
        *note = std::string(after.substr(0, 32));
    }
    return;
  }
  const bool doc = PositionNoCase(rest, "OpenDocument") != std::string_view::npos;
  const bool openview = PositionNoCase(rest, "OpenView") != std::string_view::npos;
  if (rest.size() > 32 && ((doc && rest[32] == '/') || (openview && HoldsAt(rest, 32, '?', '!')))) {
    *view = Upper(rest.substr(0, 32));
    // The test above guarantees at least 33 characters, so this cut stays inside the text, though
    // it may be empty.
    const std::string_view after = rest.substr(33);
    if (after.size() >= 32 && PositionNoCase(after, "OpenDocument") != std::string_view::npos &&
        HoldsAt(after, 32, '?', '!', '#'))
      *note = Upper(after.substr(0, 32));
  }
}

// A doclink through the builders; the hotspot it opens it also closes.
std::uint16_t BuildDoclink(AlterContext* c, htmlimport_info* import, std::uint16_t kind, std::string_view replica,
                           std::string_view view, std::string_view note, const std::string& popup,
                           std::string_view hint, std::string_view anchor, const std::string& text) {
  NuvexRTChunk* chunk = c->chunk;
  LinkSlots slots(chunk);
  chunk->link_kind = kind;
  slots.Set(1, replica);
  slots.Set(2, view);
  slots.Set(3, note);
  slots.Set(4, popup);
  slots.Set(5, hint);
  slots.Set(6, anchor);
  // The slots still hold their texts during this call and are emptied when the function returns.
  // Clearing in_link afterwards makes CloseHtmlAnchor find nothing to close at the end of this
  // element.
  const std::uint16_t status =
      AppendDoclink(text.c_str(), static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF)), c, 1);
  import->in_link = 0;
  return status;
}

// Leading spaces and control characters are skipped before the scheme is compared, as browsers do,
// so " javascript:x" counts as a script address too.
bool IsScriptUrl(std::string_view href) {
  while (!href.empty() && static_cast<unsigned char>(href.front()) <= ' ') href.remove_prefix(1);
  return plat::StartsWithNoCase(href, "javascript:") || plat::StartsWithNoCase(href, "vbscript:");
}

// The font text of a URL link's content: colour, decoration, size, style and weight. Parts are added
// whole and only while they fit the 64-byte field.
void LinkFontText(AlterContext* c, htmlimport_info* import, cleaner_node_info* node) {
  // A property whose first letter no declaration on the node's chain begins with is not looked up: the
  // lookup would find nothing.
  const std::uint32_t letters = ChainStyleLetters(node, import->style_rules);
  // A skipped property leaves the text null, which the blocks below read in the same way as a
  // property that is not set.
  const auto look_up = [&](const char* property, StyleValue* out) {
    if ((letters & StyleLetterBit(property)) != 0)
      out->text = GetStyleValue(node, property, &out->allocated, import->style_rules);
  };
  std::string spec;
  {
    StyleValue colour;
    look_up("color", &colour);
    // The CSS colour wins over the link attribute, and "Blue" is the last resort, so a link
    // without either and without styles ends as "Blue +Underline". Unlike the later parts, the
    // colour may be cut to fit.
    const char* link = colour.text ? colour.text : GetAttributeValue(node, "link");
    spec = std::string(link ? link : "Blue").substr(0, sizeof import->font_colour_text - 1);
  }
  auto add = [&spec, import](std::string_view part) {
    // The strict comparison keeps one byte for the closing NUL. After a part that does not fit, a
    // shorter one may still be added.
    if (spec.size() + part.size() < sizeof import->font_colour_text) spec += part;
  };
  {
    StyleValue deco;
    look_up("text-decoration", &deco);
    // A link is underlined unless the page says otherwise. "none" switches both decorations off
    // explicitly, while a value such as "overline" adds nothing.
    if (!deco.text) {
      add(" +Underline");
    } else if (plat::EqualsNoCase(deco.text, "none")) {
      add(" -Underline -Strikethrough");
    } else {
      if (ContainsNoCase(deco.text, "underline")) add(" +Underline");
      if (ContainsNoCase(deco.text, "line-through")) add(" +Strikethrough");
    }
  }
  {
    StyleValue size;
    look_up("font-size", &size);
    // "16px" comes back from LinkFontPoints as 12, since 16 * 0.77 = 12.32, and adds " 12pt".
    if (size.text) add(" " + std::to_string(LinkFontPoints(c, import, size.text)) + "pt");
  }
  {
    StyleValue style;
    look_up("font-style", &style);
    if (style.text && ContainsNoCase(style.text, "normal")) add(" -italic");
    else if (style.text && ContainsNoCase(style.text, "italic")) add(" +italic");
  }
  {
    StyleValue weight;
    look_up("font-weight", &weight);
    if (weight.text && (ContainsNoCase(weight.text, "normal") || ContainsNoCase(weight.text, "lighter")))
      add(" -bold");
    else if (weight.text && ContainsNoCase(weight.text, "bold")) add(" +bold");
  }
  // The text as snprintf("%s") would leave it (spec holds no NUL), without the format's parse.
  const std::size_t n = std::min(spec.size(), sizeof import->font_colour_text - 1);
  std::memcpy(import->font_colour_text, spec.data(), n);
  import->font_colour_text[n] = '\0';
}

// The address of a URL hotspot: relative addresses are placed under the base path.
std::string UrlText(const htmlimport_info* import, std::string_view href) {
  const std::string_view base = import->base_path;
  // A colon anywhere in the address is taken as the sign of a complete one, which is returned as
  // it is.
  if (href.find(':') != std::string_view::npos) return std::string(href);
  // A path with a single leading slash gets the base in front unless it is already under it: with
  // the base "mail/a.nsf", "/x.gif" becomes "mail/a.nsf/x.gif" and "/mail/a.nsf/x.gif" stays.
  // "//host/x" is not touched.
  if (href.size() >= 1 && href[0] == '/' && (href.size() < 2 || href[1] != '/') &&
      !plat::StartsWithNoCase(href.substr(1), base.empty() ? std::string_view("/") : base))
    return std::string(base) + std::string(href);
  // A name such as "page.html" is put directly below the base, with a slash between them if the
  // base does not end in one. An empty base leaves it unchanged.
  if (!href.empty() && std::isalnum(static_cast<unsigned char>(href[0]))) {
    std::string url(base);
    if (!url.empty() && url.back() != '/') url += '/';
    return url + std::string(href);
  }
  return std::string(href);
}

}  // namespace

// The units are tried in a fixed order and found anywhere in the value, so "1.2rem" is handled as
// em and gives 12 with a base of 10 points.
int LinkFontPoints(AlterContext* c, const htmlimport_info* import, const char* value) {
  const std::string_view v = value;
  const double number = std::atof(value);
  // Sizes are clamped before they become whole numbers: a page may give any value.
  auto whole = [](double points) { return points > 0 ? static_cast<int>(std::min(points, 255.0)) : 0; };
  if (PositionNoCase(v, "px") != std::string_view::npos)
    return whole(RoundHalfUp(static_cast<float>(number) * 0.77f));
  if (PositionNoCase(v, "em") != std::string_view::npos)
    return std::max(2, whole(RoundHalfUp(number * import->base_point_size)));
  if (PositionNoCase(v, "pt") != std::string_view::npos) return whole(std::trunc(number));
  if (PositionNoCase(v, "pc") != std::string_view::npos) return std::max(2, whole(RoundHalfUp(number * 12)));
  // An empty value is tested as '0', so it is not taken for a keyword and ends as 0. Without a
  // context the current size is assumed to be 10.
  if (std::isalpha(static_cast<unsigned char>(v.empty() ? '0' : v[0])))
    return CssSizeKeywordToPoints(import, value, c ? CurrentItemFont(c).size : 10);
  return whole(std::trunc(number));
}

std::size_t PositionNoCase(std::string_view text, std::string_view word) {
  if (word.empty()) return 0;
  if (word.size() > text.size()) return std::string_view::npos;
  // Only a position holding the word's first letter in either case is compared further: most bytes
  // of an address are passed over with two byte compares instead of a call.
  const char lower = plat::AsciiLower(word[0]);
  const char upper = plat::AsciiUpper(word[0]);
  const std::string_view rest = word.substr(1);
  // The bound keeps the compared piece at the word's full length, so a partial match at the end of
  // the text cannot count.
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    const char c = text[i];
    if ((c == lower || c == upper) && plat::EqualsNoCase(text.substr(i + 1, rest.size()), rest)) return i;
  }
  return std::string_view::npos;
}

// Empty when there is no item or note or the id cannot be read; for an anchor of this document
// ConvertHtmlAnchor then uses kNoUnid as the note.
std::string ImportNoteUnid(AlterContext* c) {
  NuvexRTItem* item = c ? ImportTargetItem(c) : nullptr;
  plat::UNIVERSALNOTEID unid;
  if (!item || !item->note_handle || plat::nsf::NoteUnidGet(item->note_handle, &unid) != 0) return {};
  // The universal id's text ("%08X" of its four words, upper case), written here directly: every link of
  // a page asks for it.
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::uint32_t words[4] = {unid.File.Innards[1], unid.File.Innards[0], unid.Note.Innards[1],
                                  unid.Note.Innards[0]};
  // Each word fills eight places, top digit first: the shift runs from 28 for d = 0 down to 0 for
  // d = 7, so 0x1A2B becomes "00001A2B" with its leading zeros.
  std::string text(32, '0');
  for (std::size_t w = 0; w < 4; ++w)
    for (std::size_t d = 0; d < 8; ++d) text[w * 8 + d] = kHex[(words[w] >> (28 - 4 * d)) & 0xF];
  return text;
}

std::string ElementText(const htmlimport_info* import, cleaner_node_info* element) {
  std::string text;
  std::uint32_t end = 0;
  // The search starts with no previous node and then goes on from the last one found; end keeps
  // the largest text end met so far and does not go back.
  for (cleaner_node_info* t = FindNextTextNode(element, nullptr, 0); t && t->kind == kNodeText;
       t = FindNextTextNode(element, t, end)) {
    text += NodeText(import->parser, t);
    end = std::max(end, t->end);
  }
  return text;
}

// Tries the link kinds in a fixed order, and the first that fits returns: anchor of this document,
// server-relative doclink, database doclink, attachment, URL hotspot. The doclink cases write the
// whole hotspot and set link_text_consumed if they took the text from the content; the URL case
// leaves its hotspot open with in_link set.
std::uint16_t ConvertHtmlAnchor(AlterContext* c, htmlimport_info* import, cleaner_node_info* node, std::uint16_t) {
  if (!c || !import || !node) return 0;
  NuvexRTItem* item = ImportTargetItem(c);
  if (!item || !c->chunk) return 0;
  const AnchorAttributes attrs = ReadAttributes(node);
  std::uint16_t status = 0;
  const std::string unid = ImportNoteUnid(c);
  if (c->session && c->session->globals) c->session->globals->current_option_string = nullptr;

  std::string href = attrs.href ? attrs.href : "";
  std::string fragment;
  // The text after '#' becomes the anchor of doclinks made from Notes addresses. Of the escapes
  // just "%20" is decoded: "#my%20part" gives "my part". A '#' at the very end gives no fragment.
  if (const std::size_t hash = href.find('#'); hash != std::string::npos && hash + 1 < href.size()) {
    const std::string_view after = std::string_view(href).substr(hash + 1);
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (i + 3 <= after.size() && plat::EqualsNoCase(after.substr(i, 3), "%20")) {
        fragment += ' ';
        i += 2;
      } else {
        fragment += after[i];
      }
    }
  }

  // A named anchor; the content of an anchor without a link is converted by the walk as ordinary text.
  if (attrs.name && *attrs.name) {
    // Written before the link is looked at, because one element can carry both a name and an href.
    status = WriteNamedAnchor(import, attrs.name);
    if (status) return status;
    status = AppendImportText("", 0, CurrentTextHeader(c), import);
  }

  c->arg1 = c->arg2 = c->arg3 = c->arg4 = 0;
  // An element without content has nothing to link from; an address with "$FILE" is let through
  // all the same.
  if (status || !attrs.href || (!node->content && PositionNoCase(href, "$FILE") == std::string::npos)) return status;
  if (import->option_flags & kImportFlagCkEditor) {
    // One slash is kept: "../../x" loses five characters and "../x" two, and both become "/x", the
    // server-relative form tested below. The longer prefix is tested first because the shorter one
    // matches it too.
    if (href.rfind("../../", 0) == 0) href.erase(0, 5);
    else if (href.rfind("../", 0) == 0) href.erase(0, 2);
  }
  // A view into href, which therefore must not change from here on.
  const std::string_view h = href;

  // An anchor of this document.
  if (h[0] == '#') {
    const std::string text = ElementText(import, node);
    if (text.empty()) return 0;  // nothing to link from: the walk converts the content
    // The target is this note in this database, through the default view. The content goes into
    // the link as its text, and link_text_consumed tells the walk so.
    status = BuildDoclink(c, import, kLinkWithText, ReplicaText(item->db_handle), DefaultViewUnid(c, import),
                          unid.empty() ? kNoUnid : unid, text, "*NONE*", h.substr(1), text);
    import->link_text_consumed = 1;
    return status;
  }

  const std::string_view base = import->base_path;
  // A doclink from a server-relative Notes URL.
  if (import->resolve_doclinks && h.size() > 1 && h[0] == '/' && h[1] != '/' &&
      PositionNoCase(h, "$FILE") == std::string_view::npos) {
    const bool base_form = !base.empty() && plat::StartsWithNoCase(h.substr(1), base);
    // "/__", 16 characters of replica id and ".nsf" make 3 + 16 + 4 = 23 characters, hence the
    // offsets 3, 19 and 23.
    const bool id_form = h.size() >= 23 && h.substr(0, 3) == "/__" && plat::EqualsNoCase(h.substr(19, 4), ".nsf");
    if (base_form || id_form) {
      std::string replica;
      std::string_view rest;
      if (base_form) {
        replica = ReplicaText(item->db_handle);
        // Skips the leading slash, the base and the slash behind it; the min covers an address
        // that ends right after the base.
        rest = h.substr(std::min(h.size(), base.size() + 2));
      } else {
        replica = std::string(h.substr(3, 16));
        rest = h.substr(23);
      }
      if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
      std::string view = kNoUnid, note = kNoUnid;
      RelativeViewAndNote(c, import, rest, &view, &note);
      std::string text;
      std::uint16_t kind = kLinkNoText;
      if (node->content && !IsElement(node->content, "img")) {
        text = ElementText(import, node);
        kind = kLinkWithText;
        import->link_text_consumed = 1;
      }
      status = BuildDoclink(c, import, kind, replica, view, note, attrs.title ? attrs.title : "", "", fragment, text);
      import->skip_next_image = 1;
      return status;
    }
  }

  // A doclink from a database URL.
  if (import->resolve_doclinks) {
    // from is where the replica id begins and skip where the rest of the address begins; npos
    // means that neither form of database address was found.
    std::size_t from = std::string_view::npos;
    std::size_t skip = 0;
    if (const std::size_t p = h.find("/__");
        p != std::string_view::npos && h.size() - p >= 23 && plat::EqualsNoCase(h.substr(p + 19, 4), ".nsf")) {
      from = p + 3;
      skip = p + 23;
    } else if (plat::StartsWithNoCase(h, "notes://")) {
      if (const std::size_t q = h.find('/', 8); q != std::string_view::npos && h.size() - q >= 17) {
        from = q + 1;
        skip = q + 17;
      }
    }
    if (from != std::string_view::npos) {
      const std::string replica(h.substr(from, 16));
      std::string_view rest = h.substr(skip);
      if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
      std::uint16_t kind = kLinkNoText;
      std::string text;
      import->link_text_node = nullptr;
      if (node->content && !FindElementByName(node->content, "img")) {
        cleaner_node_info* first = FindNextTextNode(node, nullptr, 0);
        const std::string_view shown = import->doclink_text ? import->doclink_text : "Link";
        if (!first) return 0;  // nothing of the link to show: the walk converts the content
        const std::string_view t = NodeText(import->parser, first);
        // A text equal to the standard caption is not carried over: its node is removed from the
        // tree and the link keeps the kind without text.
        if (t.size() == shown.size() && plat::EqualsNoCase(t, shown)) {
          cleaner_node_info* gone = first;
          // A span that holds nothing but this text goes with it, so that no empty span stays
          // behind.
          if (IsElement(node->content, "span") && node->content->content == first && !first->next &&
              !first->prev)
            gone = node->content;
          RemoveNode(gone);
        } else {
          // Just the first text node becomes the link's text. link_text_node names it while the
          // builder runs and is cleared afterwards.
          text = std::string(t);
          if (!import->font_colour_text[0])
            std::snprintf(import->font_colour_text, sizeof import->font_colour_text, "%s", "BLUE +UNDERLINE");
          kind = kLinkWithText;
          import->link_text_consumed = 1;
          import->link_text_node = first;
        }
      }
      std::string view = kNoUnid, note = kNoUnid;
      DatabaseViewAndNote(h, rest, &view, &note);
      status = BuildDoclink(c, import, kind, replica, view, note, attrs.title ? attrs.title : "", "", fragment, text);
      import->skip_next_image = 1;
      import->link_text_node = nullptr;
      return status;
    }
  }

  // Links to attachments.
  if (const int handled = ConvertAttachmentLink(c, import, node, h, unid, attrs.title, &status)) return status;

  // A URL hotspot around the content; script addresses are never made links.
  if (IsScriptUrl(h)) return 0;
  const std::string url = UrlText(import, h);
  // The length is passed on in 16 bits. An address that comes within 64 bytes of that limit is not
  // made a link.
  if (url.size() > 0xFFFF - 64) return 0;
  LinkFontText(c, import, node);
  const std::string text = ElementText(import, node);
  // Unlike the doclink cases this one does not set link_text_consumed: the walk converts the
  // content inside the open hotspot.
  status = AppendLinkText(text.c_str(), static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF)),
                          url.c_str(), static_cast<std::uint16_t>(url.size()), c, 1);
  import->in_link = 1;
  // A failure here or in the next block replaces the status but does not stop the remaining
  // records from being written.
  if (attrs.target) {
    const std::uint16_t s = WriteTargetFrame(import, attrs.target);
    if (s) status = s;
  }
  if (text.empty()) {
    const std::uint16_t s = AppendImportText("", 0, CurrentTextHeader(c), import);
    if (s) status = s;
  }
  return status;
}

// Does nothing unless in_link is set, as it is after a URL hotspot; BuildDoclink clears it. The
// flag is reset before the close, so a second call has no effect.
std::uint16_t CloseHtmlAnchor(AlterContext* c, htmlimport_info* import) {
  if (!import || !import->in_link) return 0;
  import->in_link = 0;
  return CloseHotspot(c, SIG_CD_V4HOTSPOTEND, 0);
}
