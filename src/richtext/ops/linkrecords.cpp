// Readers of the document-link records (see linkrecords.h).
#include "richtext/ops/linkrecords.h"

#include <algorithm>
#include <cstring>

#include "platform/core/bytes.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/linkref.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"

// Turns the different layouts of document-link records into one LinkRecordParts, so that callers
// need not know which kind they met. ReadLinkRecord picks the layout by signature, checks lengths
// against the record size before reading, and gets the NOTELINK either from the record or through
// ResolveIndex. Callers must test parsed and has_notelink separately, because a link can be read
// while its table entry can't be found.
bool IsLinkResource(std::uint16_t s) { return s == 0xFFF6 || s == 0xFF71 || s == 0xFF78 || s == 0xFF5A; }

namespace {

bool ResolveIndex(const AlterContext* c, std::uint16_t index, std::uint8_t* link) {
  // The link table belongs to the note, so without an item and its note handle an index can't be
  // resolved.
  if (!c || !c->item || !c->item->note_handle) return false;
  return ResolveLinksReference(c->item->note_handle, link, index, 1, 1, c->session) == plat::NOERROR;
}

std::string CutAtZero(std::string_view text) { return std::string(text.substr(0, std::min(text.find('\0'), text.size()))); }

}  // namespace

// The bytes "Hi", 0, "Srv", 0, "Top", 0 give comment Hi, server Srv and anchor Top. If a zero is
// missing, the current text takes the rest and later ones stay untouched.
void ReadLinkTexts(std::string_view area, LinkRecordParts* p) {
  const std::size_t first_end = area.find('\0');
  p->comment.assign(area.substr(0, std::min(first_end, area.size())));
  p->server_fits = first_end != std::string_view::npos;
  if (!p->server_fits) return;
  std::string_view rest = area.substr(first_end + 1);
  const std::size_t second_end = rest.find('\0');
  p->server.assign(rest.substr(0, std::min(second_end, rest.size())));
  if (second_end == std::string_view::npos) return;
  p->anchor = CutAtZero(rest.substr(second_end + 1));
}

LinkRecordParts ReadLinkRecord(const std::uint8_t* r, std::uint16_t signature, std::uint32_t n,
                               const AlterContext* c) {
  LinkRecordParts p;
  const auto* text = reinterpret_cast<const char*>(r);
  if (signature == SIG_CD_LINK && n >= kLinkIndexFixed) {
    p.parsed = true;
    p.has_notelink = ResolveIndex(c, plat::LoadU16(r + 4), p.notelink);
    ReadLinkTexts(std::string_view(text + kLinkIndexFixed, n - kLinkIndexFixed), &p);
  } else if (signature == SIG_CD_LINKEXPORT && n >= kLinkExportFixed) {
    p.parsed = true;
    p.has_notelink = true;
    std::memcpy(p.notelink, r + 4, kNoteLinkBytes);
    ReadLinkTexts(std::string_view(text + kLinkExportFixed, n - kLinkExportFixed), &p);
  } else if (IsLinkResource(signature) && n >= kResourceFixed && plat::LoadU16(r + 8) == kResourceNoteLink) {
    const std::uint32_t flags = plat::LoadU32(r + 4);
    const std::size_t name_length = plat::LoadU16(r + 12);
    const std::size_t server_length = plat::LoadU16(r + 14);
    const std::size_t file_length = plat::LoadU16(r + 16);
    std::size_t at = kResourceFixed;
    // The two hints must lie inside the record; otherwise parsed stays false and the resource is
    // ignored.
    if (at + server_length + file_length > n) return p;
    p.parsed = true;
    // A resource stores the server before the file hint, while the link records store the comment
    // first.
    p.server = CutAtZero(std::string_view(text + at, server_length));
    p.comment = CutAtZero(std::string_view(text + at + server_length, file_length));
    p.server_fits = true;
    at += server_length + file_length;
    if (flags & kResourceHoldsLink) {
      // From here on a short record still counts as parsed: its hints are kept, but NOTELINK and
      // anchor stay unset.
      if (at + kNoteLinkBytes > n) return p;
      std::memcpy(p.notelink, r + at, kNoteLinkBytes);
      p.has_notelink = true;
      at += kNoteLinkBytes;
    } else {
      if (at + 2 > n) return p;
      p.has_notelink = ResolveIndex(c, plat::LoadU16(r + at), p.notelink);
      at += 2;
    }
    // The name is last and is cut to the bytes that remain.
    if (at < n) p.anchor = CutAtZero(std::string_view(text + at, std::min(name_length, n - at)));
  }
  return p;
}
