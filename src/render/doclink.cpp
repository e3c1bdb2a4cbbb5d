// Document, view, database and anchor links: the href for the destination at hand (web URL, local file
// name, collection fragment, EPUB chapter, QueryLinkData answer or broken-link fallback), the title, and
// the link icon, inlined as a data URL, saved once under the image directory or named by URL.
#include "render/optionbits.h"
#include "render/doclink.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

#include "api/webguard.h"
#include "collection/colli.h"
#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/os/files.h"
#include "platform/os/path.h"
#include "render/attrtext.h"
#include "render/linkicons.h"
#include "render/linktarget.h"
#include "render/recordstream.h"
#include "render/rendercontext.h"
#include "render/textpath.h"
#include "render/textrun.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/linkref.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "session/base64.h"
#include "session/utilities.h"

namespace {

constexpr std::uint32_t kInlineIconLimit = 1600;

bool IsResourceLink(std::uint16_t s) { return s == 0xFFF6 || s == 0xFF71 || s == 0xFF78 || s == 0xFF5A; }

struct LinkParts {
  bool has_target = false;
  std::uint8_t link[kNoteLinkSize] = {};
  std::string comment, server, anchor;
};

// Comment, server hint and anchor name, each ended by NUL, in the string area of a link record.
void ReadStrings(std::string_view area, LinkParts* p) {
  const std::size_t c_end = std::min(area.find('\0'), area.size());
  p->comment.assign(area.substr(0, c_end));
  if (c_end + 1 >= area.size()) return;
  std::string_view rest = area.substr(c_end + 1);
  const std::size_t s_end = std::min(rest.find('\0'), rest.size());
  p->server.assign(rest.substr(0, s_end));
  if (c_end + s_end + 3 < area.size()) {
    std::string_view a = rest.substr(s_end + 1);
    p->anchor.assign(a.substr(0, std::min(a.find('\0'), a.size())));
  }
}

bool Resolve(const RenderContext* c, std::uint16_t index, std::uint8_t* link) {
  if (!c->item) return false;
  if (c->item->note_handle && ResolveLinksReference(c->item->note_handle, link, index, 1, 1, c->session) == plat::NOERROR)
    return true;
  const std::uint32_t other = c->item->source_note_handle;
  return other && other != c->item->note_handle && ResolveLinksReference(other, link, index, 1, 1, c->session) == plat::NOERROR;
}

LinkParts ParseLink(const RenderContext* c, const cdrecord_info* r) {
  LinkParts p;
  if (!r || !r->data) return p;
  const std::size_t n = r->record_length;
  const auto* d = reinterpret_cast<const char*>(r->data);
  if (r->signature == SIG_CD_LINK && n >= 6) {
    if (!Resolve(c, plat::LoadU16(r->data + 4), p.link)) return p;
    p.has_target = true;
    ReadStrings(std::string_view(d + 6, n - 6), &p);
  } else if (r->signature == SIG_CD_LINKEXPORT && n >= 4 + kNoteLinkSize) {
    std::memcpy(p.link, r->data + 4, kNoteLinkSize);
    p.has_target = true;
    ReadStrings(std::string_view(d + 44, n - 44), &p);
  } else if (IsResourceLink(r->signature) && n >= 26 && plat::LoadU16(r->data + 8) == 2) {
    const std::uint32_t flags = plat::LoadU32(r->data + 4);
    const std::size_t anchor_len = plat::LoadU16(r->data + 12);
    const std::size_t server_len = plat::LoadU16(r->data + 14);
    const std::size_t file_len = plat::LoadU16(r->data + 16);
    std::size_t at = 26;
    if (at + server_len + file_len > n) return p;
    p.server.assign(d + at, server_len);
    p.comment.assign(d + at + server_len, file_len);
    at += server_len + file_len;
    if (flags & 0x2) {
      if (at + kNoteLinkSize > n) return p;
      std::memcpy(p.link, r->data + at, kNoteLinkSize);
      at += kNoteLinkSize;
    } else {
      if (at + 2 > n || !Resolve(c, plat::LoadU16(r->data + at), p.link)) return p;
      at += 2;
    }
    p.has_target = true;
    if (anchor_len && at < n) p.anchor.assign(d + at, std::min(anchor_len, n - at));
    const std::size_t z = p.anchor.find('\0');
    if (z != std::string::npos) p.anchor.resize(z);
  }
  return p;
}

// An anchor name as the fragment of an href: the id the page's anchor took for the same name (see
// AnchorId), so that the link meets it.
std::string Fragment(std::string_view anchor) { return "#" + AnchorId(anchor); }

const char* Opt(const char* text) { return text ? text : ""; }
const char* OrDefault(const char* text, const char* fallback) { return text && *text ? text : fallback; }
bool StartsNoCase(std::string_view t, std::string_view p) {
  return t.size() >= p.size() && strncasecmp(t.data(), p.data(), p.size()) == 0;
}
std::size_t FindNoCaseIn(std::string_view t, std::string_view p) {
  for (std::size_t i = 0; i + p.size() <= t.size(); ++i)
    if (strncasecmp(t.data() + i, p.data(), p.size()) == 0) return i;
  return std::string_view::npos;
}

enum class Kind { kNone, kDatabase, kView, kDocument, kAnchor, kBroken };

std::uint32_t* UsedFlag(RenderContext* c, Kind k) {
  switch (k) {
    case Kind::kDocument: return &c->mime_counters[0];
    case Kind::kView: return &c->mime_counters[1];
    case Kind::kDatabase: return &c->mime_counters[2];
    case Kind::kAnchor: return &c->mime_counters[3];
    case Kind::kBroken: return &c->broken_icon_used;
    default: return nullptr;
  }
}
LinkIconKind IconOf(Kind k) {
  switch (k) {
    case Kind::kDatabase: return LinkIconKind::kDatabase;
    case Kind::kView: return LinkIconKind::kView;
    case Kind::kAnchor: return LinkIconKind::kAnchor;
    case Kind::kBroken: return LinkIconKind::kBroken;
    default: return LinkIconKind::kDocument;
  }
}
const char* OptionGraphic(const RenderContext* c, Kind k) {
  switch (k) {
    case Kind::kDatabase: return c->DBLinkGraphic;
    case Kind::kView: return c->ViewLinkGraphic;
    case Kind::kDocument: return c->DoclinkGraphic;
    case Kind::kAnchor: return c->AnchorLinkGraphic;
    default: return c->BrokenLinkGraphic;
  }
}

// Saves the icon once under ImageDirectory=\icons, where the page's "icons/" source finds it (or in the
// image directory itself when that folder cannot be made). Every capsule layout writes its pages beside
// that folder. A failed write is ignored: the link keeps its URL.
void SaveIcon(RenderContext* c, const LinkIcon& icon) {
  const std::string image_dir = Opt(c->ImageDirectory);
  std::string icons = image_dir;
  if (icons.empty() || icons.back() != '\\') icons += '\\';
  icons += "icons";
  if (!c->icons_directory_made && !image_dir.empty())
    c->icons_directory_made = CreateDirectoryPath(icons.c_str()) ? 1 : 0;
  const std::string path = c->icons_directory_made ? icons + "\\" + icon.file_name : image_dir + "\\" + icon.file_name;
  std::string host;
  if (plat::os::HostPath(path, &host) != plat::NOERROR) return;
  if (QuorvelDebugLevel() > 0) plat::LogEvent(0, "DBG: Saving image to '%s'", host.c_str());
  std::vector<std::uint8_t> gif(icon.base64_length);
  gif.resize(DecodeBase64(std::string_view(icon.base64, icon.base64_length), gif));
  (void)plat::os::WriteWholeFile(host, gif);
}

std::string AltFromSource(std::string_view src, bool has_target) {
  if (src.find("doclink") != std::string_view::npos) return "doclink";
  if (src.find("textlink") != std::string_view::npos) return "anchor link";
  if (src.find("dblink") != std::string_view::npos) return "database link";
  if (src.find("viewlink") != std::string_view::npos) return "view link";
  if (!has_target) return "Broken link";
  if (StartsNoCase(src, "data:")) return "link";
  const std::size_t slash = src.rfind('/');
  return std::string(slash == std::string_view::npos ? src : src.substr(slash + 1));
}

std::uint16_t WriteIcon(RenderContext* c, Kind kind, bool has_target, bool wiped) {
  const bool epub = (c->OptionFlags5 & kOF5Epub) != 0;
  const bool symbols = c->LocalDominoSymbols != 0;
  const std::uint32_t limit = c->DataImageLimit;
  std::string src;
  const LinkIcon* icon = kind == Kind::kNone ? nullptr : &GetLinkIcon(IconOf(kind));
  std::uint32_t* used = UsedFlag(c, kind);
  if (kind == Kind::kNone) {
    src = "/icons/doclink.gif";
  } else if (kind == Kind::kBroken) {
    if (c->BrokenLinkGraphic && *c->BrokenLinkGraphic) src = c->BrokenLinkGraphic;
    else src = (epub || symbols) ? "icons/brokenlink.gif" : "/icons/actn116.gif";
  } else if (const char* g = OptionGraphic(c, kind); g && *g) {
    src = g;
  } else if (kind == Kind::kDocument && limit > kInlineIconLimit) {
    src.clear();  // replaced by the inline picture below
  } else if (c->MimeMode && !symbols) {
    src = icon->content_id;
    *used = 1;
  } else if (c->OutputKindFlags & kKindIcs) {
    src = icon->file_name;
  } else {
    src = std::string((epub || symbols) ? "icons/" : "/icons/") + icon->file_name;
  }
  if (icon) {
    const bool big_kind = kind == Kind::kDatabase || kind == Kind::kView || kind == Kind::kDocument;
    const bool eligible = big_kind ? (symbols || limit > kInlineIconLimit) : symbols;
    if (eligible && !*used) {
      if (limit != 0 && limit >= icon->base64_length) {
        src = std::string("data:image/gif;base64,") + icon->base64;
      } else if (!WebRefusesFilePath(c->session)) {
        SaveIcon(c, *icon);
        *used = 1;
      }
    }
    // A document icon left without a source (the picture was not inlined) is named by its URL.
    if (src.empty()) src = std::string((epub || symbols) ? "icons/" : "/icons/") + icon->file_name;
  }
  const bool cid = StartsNoCase(src, "cid:");
  std::string out = cid ? "<img alt=\"" : "<img src=\"" + AttributeText(src) + "\" alt=\"";
  out += (icon && icon->alt_word[0]) ? std::string(icon->alt_word) : AttributeText(AltFromSource(src, has_target));
  out += epub ? " icon\" style=\"border:none;\"" : " icon\" border=\"0\"";
  if (cid) out += " src=" + AttributeText(src);
  // XHTML pages close the element as well as EPUB pages do: an open <img> is not well-formed there.
  out += (epub || c->OutputFormat == 4) ? " />" : ">";
  if (!wiped) out += "</a>";
  return WriteMarkup(c, out);
}

}  // namespace

int IsLinkToCurrentNote(std::uint32_t note, const std::uint8_t* link40) {
  if (!note || !link40) return 0;
  plat::TIMEDATE link_note{};
  link_note.Innards[0] = plat::LoadU32(link40 + 32);
  link_note.Innards[1] = plat::LoadU32(link40 + 36);
  plat::ORIGINATORID oid{};
  if (plat::nsf::NoteHeaderGet(note, plat::nsf::NOTE_HDR_OID, &oid) == plat::NOERROR && oid.Note == link_note) return 1;
  plat::nsf::ItemRef item{};
  if (plat::nsf::ItemFind(note, "$KeepSent", &item) != plat::NOERROR) return 0;
  std::span<const std::uint8_t> value;
  if (plat::nsf::ItemValue(note, item.id, &value) != plat::NOERROR || value.size() < 4 + 16) return 0;
  plat::TIMEDATE kept{};
  kept.Innards[0] = plat::LoadU32(value.data() + 4 + 8);
  kept.Innards[1] = plat::LoadU32(value.data() + 4 + 12);
  return kept == link_note ? 1 : 0;
}

std::uint16_t ProcessXMLDoclink(RenderContext* c, std::uint16_t, std::uint16_t, int draw_icon, int* current_note) {
  if (!c || !c->record_) return 0;
  if (c->pending_link) CloseAutoLink(c);
  const LinkParts p = ParseLink(c, c->record_);
  const NoteLinkWords words = ReadNoteLink(p.link);
  const bool epub = (c->OptionFlags5 & kOF5Epub) != 0;
  const bool varn = (c->OptionFlags5 & kOF5VarnLinks) != 0;
  const bool relative_on = (c->OptionFlags2 & kOF2DoclinksRelative) != 0;
  const bool events = (c->OptionFlags1 & kOF1DocEvents) != 0;
  const std::string lud = Opt(c->LinkURLDirectory);
  std::string href;
  bool relative = false, doc_known = false, view_known = false, force_doc = false;
  if (!p.has_target) {
    // 2. Broken link.
    href = OrDefault(c->BrokenLinkURL, "/");
  } else if (!p.anchor.empty() && (epub || varn) && !(c->OutputKindFlags & kKindIcs) && c->item &&
             IsLinkToCurrentNote(c->item->note_handle, p.link)) {
    // 3. A jump inside the current note.
    href = Fragment(p.anchor);
    if (current_note) *current_note = 1;
    force_doc = true;
  } else {
    // 4. Prefix and target.
    std::string prefix;
    const nuvex_collection* match = nullptr;
    int position = 0;
    if (relative_on) {
    } else if (!c->collection) {
      if (!p.server.empty()) {
        std::string_view hint = p.server;
        if (hint.size() > 3 && StartsNoCase(hint, "CN=")) hint.remove_prefix(3);
        hint = hint.substr(0, hint.find('/'));
        std::string hint_text;
        EncodeStoredText(c, hint, TextMode::kPassthrough, &hint_text);
        prefix = "/" + hint_text + "/";
      } else if (varn) {
        prefix = "//";
      } else if (!lud.empty()) {
        prefix = "/";
      }
    } else {
      plat::UNIVERSALNOTEID unid{};
      std::memcpy(&unid, p.link + 24, sizeof unid);
      int k = 0;
      for (const nuvex_collection* e = c->collection->first_entry; e; e = e->next) {
        ++k;
        if ((e->flags & kEntryPlain) && e->link.note == unid) {
          match = e;
          position = k;
          break;
        }
      }
    }
    std::string text = prefix;
    int local = 0;
    const bool event_or_plain = epub || varn || events;
    if (epub && !match) {
      // The spaces are escaped: a URI holds none, and a reading system's checker refuses the page.
      text = OrDefault(c->BrokenLinkURL, "javascript:alert('Linked%20document%20not%20included%20in%20collection');");
    } else if (match && c->Capsule == 1 && c->collection) {
      text = "#capsuleDoc" + std::to_string(position);
    } else {
      // Capsule mode 2 writes each document as mode 0 does: its links name the same files.
      if (c->collection && c->Capsule != 1) text += CollectionDocumentPrefix(c);
      FormatLinkTarget(words, &text, c, &local, event_or_plain ? 1 : 0);
      relative = relative_on && text.find('.') != std::string::npos && text.find('\\') == std::string::npos;
    }
    if (epub || (c->collection && c->Capsule != 0)) force_doc = true;
    // 5. The href.
    if (local) {
      href = text;
      doc_known = true;
    } else if (events) {
      std::string_view rest = std::string_view(text).substr(std::min(prefix.size(), text.size()));
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      const std::size_t s1 = std::min(rest.find('/'), rest.size());
      const std::string db(rest.substr(0, s1));
      rest.remove_prefix(std::min(s1 + 1, rest.size()));
      const std::size_t s2 = std::min(rest.find('/'), rest.size());
      const std::string view(rest.substr(0, std::min<std::size_t>(s2, 32)));
      rest.remove_prefix(std::min(s2 + 1, rest.size()));
      const std::string doc(rest.substr(0, std::min<std::size_t>(rest.size(), 32)));
      std::uint16_t code = 0;
      std::string answer[3];
      if (c->collection) {
        NuvexCollection* col = c->collection;
        col->RaiseQueryLinkData(nullptr, 0, 0, db.c_str(), view.c_str(), doc.c_str(), p.comment.c_str(),
                                p.server.c_str(), p.anchor.c_str());
        code = col->answer_code;
        for (int i = 0; i < 3; ++i) answer[i] = col->answer_texts[i] ? col->answer_texts[i] : "";
      } else if (c->chunk && c->chunk->state && c->chunk->state->query_link_data) {
        // Without a collection the chunk's own event is raised. Its handler answers through the chunk's
        // event return strings 1 to 3: the first alone is the link's whole address; with the second or
        // the third it is the database of an address composed from all three (database, view,
        // document). The chunk holds no answer code, so which texts were given decides. Strings 2 and 3
        // left from earlier events or operations must not answer this link: they are emptied first
        // (string 1 counts only when set during the event).
        NuvexRTChunk* chunk = c->chunk;
        chunk->CleanupEventRetString(2);
        chunk->CleanupEventRetString(3);
        chunk->RaiseQueryLinkData(nullptr, 0, 0, db.c_str(), view.c_str(), doc.c_str(), p.comment.c_str(),
                                  p.server.c_str(), p.anchor.c_str());
        if (chunk->link_data_reply) answer[0] = chunk->link_data_reply;
        for (int i = 1; i < 3; ++i) answer[i] = chunk->event_strings[i] ? chunk->event_strings[i] : "";
        code = answer[1].empty() && answer[2].empty() && !answer[0].empty() ? 2 : 0;
      }
      // Without an event owner the answer stays code 0 with empty texts.
      if ((code == 2 || code == 4) && !answer[0].empty()) {
        href = answer[0];
      } else if (code == 0) {
        href = lud;
        if (lud.empty() || lud.back() != '/') href += "/";
        href += answer[0];
        if (!doc.empty()) {
          href += "/" + answer[1] + "/" + answer[2] + OrDefault(c->OpenDocumentString, "?OpenDocument");
        } else if (!view.empty()) {
          href += "/" + answer[1] + OrDefault(c->OpenViewString, "?OpenView");
        } else {
          href += OrDefault(c->OpenDatabaseString, "?OpenDatabase");
        }
      }
      if (!c->collection && !p.anchor.empty()) href += Fragment(p.anchor);
      doc_known = !doc.empty();
      view_known = !view.empty();
    } else {
      const bool dir_written = !epub && c->Capsule == 0;
      if (dir_written) href = lud;
      if (!lud.empty() && lud.back() != '/') href += "/";
      std::string_view t = text;
      if (dir_written && !lud.empty() && lud.back() == '/' && !t.empty() && t.front() == '/') t.remove_prefix(1);
      href += t;
      if (!epub && !c->collection) {
        const std::size_t ns = FindNoCaseIn(href, ".ns");
        if (ns != std::string::npos) {
          const std::size_t v = href.find('/', ns);
          if (v != std::string::npos && v + 1 < href.size()) {
            view_known = true;
            const std::size_t d = href.find('/', v + 1);
            doc_known = d != std::string::npos && d + 1 < href.size();
          }
        }
      } else {
        doc_known = true;
      }
      if (!p.anchor.empty() && c->Capsule == 0) href += Fragment(p.anchor);
    }
  }
  // 6 and 7. Anchor opening, title and style, unless links are disabled.
  const bool wiped = (c->OptionFlags2 & kOF2DisableDoclinks) != 0;
  std::uint16_t s = 0;
  if (!wiped) {
    s = WriteMarkup(c, "<a href=\"" + AttributeText(href));
    if (!s && !p.comment.empty()) {
      // The comment through the text path, then once more through the attribute escaping: an LMBCS
      // group that decodes to a quote must not end the value.
      std::string title;
      EncodeStoredText(c, p.comment, TextMode::kMarkup, &title);
      s = WriteMarkup(c, "\" title=\"" + AttributeText(title));
    }
    if (!s) s = WriteMarkup(c, "\" style=\"text-decoration:none;\">");
  }
  // 8. The icon.
  if (!s && draw_icon) {
    Kind kind = Kind::kNone;
    const std::uint32_t note_file0 = words.note_file[0];
    const std::uint32_t view_file0 = words.view_file[0];
    if (!p.has_target) kind = Kind::kBroken;
    else if (force_doc || doc_known || (relative && note_file0)) kind = p.anchor.empty() ? Kind::kDocument : Kind::kAnchor;
    else if (view_known || (relative && view_file0)) kind = Kind::kView;
    else if (relative) kind = Kind::kDatabase;
    s = WriteIcon(c, kind, p.has_target, wiped);
  }
  (void)s;
  if (c->record_) c->record_ = c->record_->next;
  return 0;
}
