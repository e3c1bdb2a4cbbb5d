// The note-link builder (see notelink.h).
#include "richtext/ops/notelink.h"

#include <cstring>
#include <vector>

#include "platform/nsf/note.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/ops/buildrecord.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/fonts.h"
#include "richtext/records/htmlattributes.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

using rtbuild::Form;
using rtbuild::Record;
using rtbuild::Sequence;

namespace {

// Turns a note id into a link by resolving the note's UNID, packing it with the source's replica
// and view into 40 bytes, and writing a run of records to the context's output. The same 40 bytes
// go into the wrapper's resource record and the link record, so both point at one note. Property
// values are read by key from one string and requoted before they become HTML attributes. The
// first failed write ends the run with the sequence's status.
constexpr std::uint16_t kSigResource = 0xFFF6;
constexpr std::uint16_t kSigIdName = 0xFF7A;

// A failed lookup gives an empty string, so callers cannot tell a missing key from an empty value.
std::string Property(const char* properties, const char* key) {
  std::vector<char> value(kPropertyValueCap + 1, '\0');
  if (!GetPropertyValueN(properties, key, std::span<char>(value))) return {};
  return value.data();
}

void ReplaceAll(std::string* text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that itself contains the pattern
  // is not expanded again; the pattern must not be empty.
  for (std::size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

}  // namespace

std::string QuotedProperty(std::string_view key, std::string_view value) {
  // A value such as it's rules out the first quote and comes out as "it's" after its key; the
  // trailing space separates joined properties.
  for (char quote : {'\'', '"', '|', '~'}) {
    if (value.find(quote) != std::string_view::npos) continue;
    std::string out(key);
    out += quote;
    out += value;
    out += quote;
    out += ' ';
    return out;
  }
  return {};
}

std::uint16_t AppendNoteLink(const char* link_text, const char* alternative_text, std::uint32_t note_id,
                             const char* properties, AlterContext* c) {
  if (!c || !c->item || !c->item->state || !c->note_link_source) return plat::ERR_BAD_ARGUMENT_SYS;
  const NoteLinkSource& source = *c->note_link_source;
  plat::UNIVERSALNOTEID unid{};
  // The map is mutable, so it can be filled through the const source; a failed lookup returns
  // before anything is cached or written.
  if (const auto known = source.unids.find(note_id); known != source.unids.end()) {
    unid = known->second;
  } else {
    if (plat::STATUS s = plat::nsf::NoteUnidFromId(source.db, note_id, &unid)) return s;
    source.unids.emplace(note_id, unid);
  }
  std::uint8_t notelink[40];
  std::memcpy(notelink, source.replica, 8);
  std::memcpy(notelink + 8, source.view, 16);
  plat::StoreU32(notelink + 24, unid.File.Innards[0]);
  plat::StoreU32(notelink + 28, unid.File.Innards[1]);
  plat::StoreU32(notelink + 32, unid.Note.Innards[0]);
  plat::StoreU32(notelink + 36, unid.Note.Innards[1]);
  const std::string text = link_text ? link_text : "";
  const std::string alternative = alternative_text && *alternative_text ? alternative_text : text;
  if (!g_SuppressMessages) {
    const std::string message = "Adding hypertext link to " + text + "...";
    ShowStatusMessage(message.c_str());
  }
  const bool wrapped = properties && *properties;
  const std::string anchor = wrapped ? Property(properties, "Anchor=") : std::string();
  Sequence seq(&c->out);
  if (wrapped) {
    Record v5(SIG_CD_V5HOTSPOTBEGIN, 12, Form::kWord);
    v5.U16(4, 32);
    v5.U32(6, 0x08);
    Record r(kSigResource, 26, Form::kWord);
    r.U32(4, 2);
    r.U16(8, 2);
    r.U16(10, 1);
    // Both lengths must match the strings appended below: anchor "top" stores 3 here and
    // alternative "Home" stores 4 at offset 16.
    r.U16(12, static_cast<std::uint16_t>(anchor.size()));
    r.U16(16, static_cast<std::uint16_t>(alternative.size()));
    r.Append(alternative);
    r.Append(notelink, sizeof notelink);
    r.Append(anchor);
    if (!seq.Begin(SIG_CD_V4HOTSPOTBEGIN, 0) || !seq.Write(v5) || !seq.Write(r)) return seq.status();
  }
  Record v4(SIG_CD_V4HOTSPOTBEGIN, 12, Form::kWord);
  v4.U16(4, 11);
  v4.U32(6, 0x08);
  // The stored length counts the closing zero: "Home" gives 5.
  v4.U16(10, static_cast<std::uint16_t>(text.size() + 1));
  v4.Append(text);
  v4.Zeros(1);
  // The link record keeps comment, server hint (none) and anchor in their places, so that readers of
  // the record never take the anchor for a server hint.
  Record link(SIG_CD_LINKEXPORT, 4, Form::kWord);
  link.Append(notelink, sizeof notelink);
  link.Append(alternative);
  link.Zeros(1);
  if (!anchor.empty()) {
    // With comment "Home" and anchor "top" the bytes are Home, zero, zero, top, zero; the second
    // zero is the empty server hint.
    link.Zeros(1);
    link.Append(anchor);
    link.Zeros(1);
  }
  if (!seq.Write(v4) || !seq.Write(link)) return seq.status();
  std::uint8_t header[8];
  // The font changes go into a local copy, so they are not written back to the item's current
  // header here.
  std::memcpy(header, c->item->state->current_text_header, 8);
  FONTID font = LoadFontId(header + 4);
  ApplyFontSpec(&font, nullptr, nullptr, c->font_work[0], c->font_mask[0]);
  StoreFontId(header + 4, font);
  if (!seq.Text(text, header)) return seq.status();
  if (wrapped) {
    std::string html_class = Property(properties, "Class=");
    // The tag goes in before quoting, because a quote character inside it changes which delimiter
    // fits.
    ReplaceAll(&html_class, "$3", source.wiki_class);
    std::string title = Property(properties, "Title=");
    if (title == "$1") title = text;
    else if (title == "$2") title = alternative;
    const std::string attributes =
        QuotedProperty("HTMLID=", Property(properties, "ID=")) + QuotedProperty("HTMLClass=", html_class) +
        QuotedProperty("HTMLStyle=", Property(properties, "Style=")) + QuotedProperty("HTMLTitle=", title) +
        QuotedProperty("HTMLOther=", Property(properties, "Other=")) +
        QuotedProperty("HTMLName=", Property(properties, "Name="));
    std::vector<std::uint8_t> id;
    ReadHTMLAttributeProperties(c->session, kSigIdName, "", attributes.c_str(), &id);
    if (!seq.WriteRaw(id.data(), kSigIdName, id.size())) return seq.status();
  }
  const std::uint8_t end[2] = {static_cast<std::uint8_t>(SIG_CD_V4HOTSPOTEND), 2};
  if (!seq.WriteRaw(end, SIG_CD_V4HOTSPOTEND, 2)) return seq.status();
  // Pairs with the Begin made under the same condition.
  if (wrapped) seq.End(SIG_CD_V4HOTSPOTEND, 0);
  return seq.status();
}
