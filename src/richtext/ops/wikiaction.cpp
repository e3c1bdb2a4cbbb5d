// The wiki-matching record action (see wikiaction.h).
#include "richtext/ops/wikiaction.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "collection/view.h"
#include "platform/core/text.h"
#include "platform/idtable/idtable.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/linkmatch.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/attachbuilder.h"
#include "richtext/ops/linkbuilder.h"
#include "richtext/ops/notelink.h"
#include "richtext/ops/textgroupmark.h"
#include "richtext/ops/wikirefs.h"
#include "richtext/records/attachments.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"

namespace {

constexpr std::string_view kDefaultView = "$VRWL";
constexpr std::size_t kLongestName = 255;

std::uint16_t Clip16(std::size_t n) { return static_cast<std::uint16_t>(std::min<std::size_t>(n, 0xFFFF)); }

// Marks the records the builders write as matching output while it lives.
class OutputMarking {
 public:
  explicit OutputMarking(globalvariables_info* g) : g_(g) { g_->new_record_marking = 1; }
  ~OutputMarking() { g_->new_record_marking = 0; }
  OutputMarking(const OutputMarking&) = delete;
  OutputMarking& operator=(const OutputMarking&) = delete;

 private:
  globalvariables_info* g_;
};

// The link text of a web, mail or file address shown without a "|": the display text less its first
// `skip` characters and the "/" and ":" characters that follow them.
std::string_view AddressText(std::string_view display, std::size_t skip) {
  display.remove_prefix(std::min(skip, display.size()));
  while (!display.empty() && (display.front() == '/' || display.front() == ':')) display.remove_prefix(1);
  return display;
}

plat::STATUS UrlLink(AlterContext* c, std::string_view text, const std::string& url) {
  const std::string shown(text);
  return AppendUrlLink(shown.data(), Clip16(shown.size()), url.data(), Clip16(url.size()), c);
}

// "attach:<path>": the icon of an attachment of that name that the note already has. Nothing is
// written (and the reference keeps its text) when the note has none.
plat::STATUS AttachmentIcon(AlterContext* c, const WikiReference& ref, bool* written) {
  const std::string path(ref.target.substr(7));
  std::string_view name = path;
  if (const std::size_t slash = name.find_last_of('\\'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  else if (const std::size_t s = name.find_last_of('/'); s != std::string_view::npos) name.remove_prefix(s + 1);
  name = name.substr(0, kLongestName);
  if (name.empty() || !c->item) return plat::NOERROR;
  std::array<char, kLongestName + 1> lookup{};
  std::memcpy(lookup.data(), name.data(), name.size());
  if (!FindAttachmentByName(c->item->note_handle, lookup, 0, 0)) return plat::NOERROR;
  const std::string file(name);
  const std::string caption(ref.has_bar ? ref.display : name);
  *written = true;
  return AttachFileWithIcon(path.c_str(), file.c_str(), caption.c_str(), 1, "AlreadyAttached='Yes'", c);
}

// The first document of the view whose key is `key`; 0 when none (or the lookup failed).
std::uint32_t FindPage(AlterContext* c, std::uint32_t db, const char* view, const std::string& key) {
  std::uint32_t table = 0;
  if (BuildIDTableFromView(c->session, db, view, key.c_str(), nullptr, &table, 0) != 0 || !table) return 0;
  std::uint32_t id = 0;
  if (!plat::IdScan(table, true, &id)) id = 0;
  plat::IdDestroyTable(table);
  return id;
}

// A link to the page, shown as the page name with the display text as its comment.
plat::STATUS PageLink(AlterContext* c, LinkMatchCall* call, const WikiReference& ref, bool* written) {
  const std::string key(ref.Page());
  const char* view = c->data_text && *c->data_text ? c->data_text : kDefaultView.data();
  const std::uint32_t note_id = FindPage(c, call->source.db, view, key);
  if (!note_id) return plat::NOERROR;
  std::string properties = QuotedProperty("Class=", "WikiLink$3") + QuotedProperty("Title=", ref.target);
  if (const std::string_view anchor = ref.Anchor(); ref.anchor != std::string_view::npos && ref.anchor > 0) {
    std::string name(anchor);
    std::replace_if(name.begin(), name.end(), [](char ch) { return ch == ' ' || ch == ':' || ch == '"'; }, '_');
    properties += QuotedProperty("Anchor=", name);
  }
  const std::string display(ref.display);
  const NoteLinkSource* saved = c->note_link_source;
  c->note_link_source = &call->source;
  *written = true;
  const plat::STATUS status = AppendNoteLink(key.c_str(), display.c_str(), note_id, properties.c_str(), c);
  c->note_link_source = saved;
  return status;
}

// Replaces a text record that holds one whole reference by its link; `replaced` tells whether it was.
plat::STATUS LinkReference(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                           AlterContext* c, LinkMatchCall* call, bool* replaced) {
  const std::string_view tag = c->second_text ? c->second_text : "";
  if (signature != SIG_CD_TEXT || !call || !c->session || length < 13u + (tag.empty() ? 0 : tag.size() + 1) ||
      c->out.file_hotspot_open || c->out.inside_text_bracket)
    return plat::NOERROR;
  const std::string_view text(reinterpret_cast<const char*>(record) + 8, length - 8);
  const std::string_view open(c->wiki_open, std::strlen(c->wiki_open));
  const std::string_view close(c->wiki_close, std::strlen(c->wiki_close));
  if (!IsWikiReferenceText(text, open, close, tag, false)) return plat::NOERROR;
  const std::optional<WikiReference> parsed = ParseWikiReference(text, close, tag.size());
  if (!parsed) return plat::NOERROR;
  const WikiReference& ref = *parsed;
  const std::string_view target = ref.target;
  OutputMarking marking(c->session->globals);
  bool written = true;
  plat::STATUS status = plat::NOERROR;
  if (target.size() >= 6 && (plat::StartsWithNoCase(target, "http:") || plat::StartsWithNoCase(target, "https:") ||
                             plat::StartsWithNoCase(target, "file:"))) {
    status = UrlLink(c, ref.has_bar ? ref.display : AddressText(ref.display, 5), std::string(target));
  } else if (target.size() >= 7 && plat::StartsWithNoCase(target, "mailto:")) {
    status = UrlLink(c, ref.has_bar ? ref.display : AddressText(ref.display, 6), std::string(target));
  } else if (target.size() > 7 && plat::StartsWithNoCase(target, "attach:")) {
    written = false;
    status = AttachmentIcon(c, ref, &written);
  } else if (target.size() > 7 && plat::StartsWithNoCase(target, "google:")) {
    const std::string_view query = target.substr(7);
    status = UrlLink(c, ref.has_bar ? ref.display : query, WikiSearchUrl(query));
  } else if (target.size() > 6 && plat::StartsWithNoCase(target, "zalto:")) {
    const std::string_view query = target.substr(6);
    status = UrlLink(c, ref.has_bar ? ref.display : query, WikiHelpUrl(query));
  } else {
    written = false;
    status = PageLink(c, call, ref, &written);
  }
  if (status != plat::NOERROR) return status;
  if (!written) return plat::NOERROR;
  if (c->item) c->item->Modified = 1;
  *replaced = true;
  return plat::NOERROR;
}

}  // namespace

plat::STATUS ActWikiMatching(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* c, RecordActionOutput* out) {
  // Output of this pass, and of earlier matching, is never matched again.
  if (c->current_record && (c->current_record->flags & kRecordNewlyWritten)) return plat::NOERROR;
  LinkMatchCall* call = c->link_cache ? c->link_cache->call : nullptr;
  if (!call) return plat::NOERROR;
  // A reference inside a text group is held back until its text; a group left unlinked is written back.
  return MatchUnderPendingMark(signature, c, out, [&](bool* replaced) {
    return LinkReference(record, signature, length, c, call, replaced);
  });
}
