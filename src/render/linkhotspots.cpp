// Link hotspots (see linkhotspots.h): URL links, resource links, document links inside a hotspot run
// and wiki links.
#include "render/optionbits.h"
#include "render/linkhotspots.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "collection/colli.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "render/attrtext.h"
#include "render/doclink.h"
#include "render/fontwriter.h"
#include "render/hotspots.h"
#include "render/recordstream.h"
#include "render/textpath.h"
#include "render/textrun.h"
#include "richtext/chunk/rtchunki.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace {

using namespace construct;
using namespace hotspotrun;

constexpr std::uint16_t kSigResourceLink = 0xFFF6;
constexpr std::uint16_t kSigTarget = 0xFFF2;
constexpr std::uint32_t kUrlMax = 4095;  // a URL, from a record or a formula, is cut to this length

bool Debug() { return QuorvelDebugLevel() > 2; }
bool DoclinksDisabled(const RenderContext* c) { return (c->OptionFlags2 & kOF2DisableDoclinks) != 0; }

// A stored URL as an href value: through the text path and the attribute escaping; with
// "URLEncodeFilenames=" each backslash becomes "/" and each blank "%20".
std::string HrefValue(const RenderContext* c, std::string_view url) {
  std::string text;
  EncodeStoredText(c, url, TextMode::kMarkup, &text);
  if (c->OptionFlags2 & kOF2URLEncodeFilenames) {
    std::string encoded;
    for (char ch : text) {
      if (ch == '\\') encoded += '/';
      else if (ch == ' ') encoded += "%20";
      else encoded += ch;
    }
    text.swap(encoded);
  }
  return AttributeText(text);
}

// The URL of a hotspot or resource link: a formula's result or the stored text, cut to 4,095.
std::string LinkUrl(RenderContext* c, const cdrecord_info* r, std::uint32_t offset, std::uint32_t length, bool formula) {
  const std::string_view data = Bytes(r, offset, length);
  std::string url = formula ? std::string(HotspotFormulaText(c, data.data(), static_cast<std::uint32_t>(data.size())))
                            : std::string(ZeroEnded(data).substr(0, kUrlMax));
  if (url.size() > kUrlMax) url.resize(kUrlMax);
  return url;
}

// Whether a QueryLinkData event has an owner: the rendering's collection, else a chunk with a callback.
bool LinkEventOwner(const RenderContext* c) {
  return c->collection || (c->chunk && c->chunk->state && c->chunk->state->query_link_data);
}

// The address the owner's QueryLinkData event gives for a URL (the collection's when the rendering has
// one, else the chunk's), or "" when no event is raised or the event leaves no reply.
std::string QueryLinkReply(RenderContext* c, const std::string& url) {
  if (!(c->OptionFlags1 & kOF1RaiseUrlEvents) || !LinkEventOwner(c)) return {};
  if (!c->collection) {
    c->chunk->RaiseQueryLinkData("", 0, 2, url.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    return c->chunk->link_data_reply ? std::string(c->chunk->link_data_reply) : std::string();
  }
  NuvexCollection* col = c->collection;
  // A reply left from an earlier event must not answer this one.
  delete[] col->answer_texts[0];
  col->answer_texts[0] = nullptr;
  col->RaiseQueryLinkData("", 0, 2, url.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  return col->answer_texts[0] ? std::string(col->answer_texts[0]) : std::string();
}

// The attribute names an opening tag written so far holds.
std::vector<std::string> TagAttributeNames(std::string_view tag) {
  std::vector<std::string> names;
  for (std::size_t at = tag.find("=\""); at != std::string::npos; at = tag.find("=\"", at + 2)) {
    std::size_t start = at;
    while (start > 0 && tag[start - 1] != ' ') --start;
    names.emplace_back(tag.substr(start, at - start));
    const std::size_t close = tag.find('"', at + 2);
    if (close == std::string::npos) break;
    at = close - 1;
  }
  return names;
}

// The attributes of an attribute record that the anchor does not hold yet (`taken`): id, name, class,
// style and title, then the author's other attributes when they read as name="value" pairs.
std::uint16_t LinkAttributes(RenderContext* c, const cdrecord_info* r, std::vector<std::string> taken) {
  const HtmlAttributeTexts t = ReadHtmlAttributeTexts(r);
  std::uint16_t s = 0;
  const std::pair<const char*, std::string_view> fields[] = {
      {"id", t.id}, {"name", t.name}, {"class", t.class_name}, {"style", t.style}, {"title", t.title}};
  for (const auto& [name, value] : fields) {
    if (s || value.empty() || std::find(taken.begin(), taken.end(), name) != taken.end()) continue;
    s = Put(c, std::string(" ") + name + "=\"" + StoredAttributeText(c, value) + "\"");
    taken.emplace_back(name);
  }
  std::string other = XmlExtraAttributes(t.other, taken);
  while (!other.empty() && other.front() == ' ') other.erase(0, 1);
  if (!s && !other.empty()) s = Put(c, " " + other);
  return s;
}

// The target and attribute records of the run after `from`: the first target a page may name, and the
// attributes of the first attribute record, none that the tag written since `tag_from` already holds.
std::uint16_t TargetsAndAttributes(RenderContext* c, HotspotRun& run, const cdrecord_info* from, std::uint32_t tag_from) {
  std::uint16_t s = 0;
  bool target = false, attributes = false;
  for (const cdrecord_info* r = from ? from->next : nullptr; !s && r && !IsStop(r->signature); r = r->next) {
    CursorToEnd(c);
    const std::uint32_t to = Fill(c);
    const std::vector<std::string> taken =
        TagAttributeNames(to > tag_from ? std::string_view(c->output_buffer + tag_from, to - tag_from) : std::string_view());
    const bool has_target = std::find(taken.begin(), taken.end(), "target") != taken.end();
    if (r->signature == kSigTarget && !target && !has_target) {
      const std::string_view name = ZeroEnded(Bytes(r, 12, U16(r, 4)));
      if (!name.empty() &&
          IsKnownLinkTarget(c, name.data(), static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), 0xFFFF)))) {
        s = Put(c, " target=\"" + StoredAttributeText(c, name) + "\"");
        target = run.target_written = true;
      }
    } else if (r->signature == kSigAttributes && !attributes) {
      attributes = true;
      s = LinkAttributes(c, r, taken);
    }
  }
  return s;
}

// The opening anchor of a URL: the owner's reply when there is one, else the URL itself; then the
// run's target and attributes. Pushes "</a>" and opens the run's link.
std::uint16_t OpenUrlAnchor(RenderContext* c, HotspotRun& run, const cdrecord_info* walk_from, const std::string& url) {
  const std::string reply = QueryLinkReply(c, url);
  const std::string href = reply.empty() ? HrefValue(c, url) : AttributeText(reply);
  CursorToEnd(c);
  const std::uint32_t from = Fill(c);
  std::uint16_t s = Put(c, "<a href=\"" + href + "\"");
  c->link_anchor = 1;
  if (!s) s = TargetsAndAttributes(c, run, walk_from, from);
  if (!s) s = Put(c, ">");
  KeepOpenTag(c, run, from);
  if (!s) s = PushCloseTag(c, 0, "</a>");
  run.link_open = true;
  return s;
}

// Renders the document link record at `r` through the link renderer (which moves the cursor past it).
// True when it wrote an anchor's opening tag, which then stands from `*from` on.
bool DoclinkOpening(RenderContext* c, cdrecord_info* r, std::uint16_t nested, std::uint16_t level, std::uint32_t* from) {
  CursorToEnd(c);
  *from = Fill(c);
  c->record_ = r;
  ProcessXMLDoclink(c, nested, level, 0, nullptr);
  CursorToEnd(c);
  const std::uint32_t to = Fill(c);
  return to > *from && c->output_buffer[*from] == '<' && c->output_buffer[to - 1] == '>';
}

// Takes the final ">" back from the output.
void DropFinalBracket(RenderContext* c) {
  CursorToEnd(c);
  if (Fill(c) > c->sink_kept && c->output_cursor[-1] == '>') {
    --c->output_cursor;
    *c->output_cursor = '\0';
  }
}

// Finishes a document link's opening tag, its ">" taken back: the run's target and attributes, the
// target "_self" for a tag the link renderer left open, and ">".
std::uint16_t FinishDoclinkTag(RenderContext* c, HotspotRun& run, const cdrecord_info* walk_from,
                               std::uint32_t tag_from) {
  DropFinalBracket(c);
  std::uint16_t s = TargetsAndAttributes(c, run, walk_from, tag_from);
  if (!s && run.doclink_tag_open && !run.target_written) s = Put(c, " target=\"_self\"");
  if (!s) s = Put(c, ">");
  run.doclink_tag_open = false;
  return s;
}

std::string DecodeBasicEntities(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool done = false;
    if (text[i] == '&') {
      for (const auto& [entity, ch] : kEntities) {
        if (text.substr(i, entity.size()) == entity) {
          out += ch;
          i += entity.size() - 1;
          done = true;
          break;
        }
      }
    }
    if (!done) out += text[i];
  }
  return out;
}

// A text as the content of a double-quoted script string, in ASCII: quotes, backslashes, markup
// characters, controls and everything outside ASCII as escapes.
std::string ScriptString(std::string_view utf8) {
  std::string out;
  const auto hex4 = [&](unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "\\u%04X", v & 0xFFFF);
    out += b;
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto u = static_cast<unsigned char>(utf8[i]);
    if (u < 0x80) {
      ++i;
      if (u == '\\' || u == '"' || u == '\'') {
        out += '\\';
        out += static_cast<char>(u);
      } else if (u < 0x20 || u == 0x7F || u == '<' || u == '>' || u == '&') {
        hex4(u);
      } else {
        out += static_cast<char>(u);
      }
      continue;
    }
    const std::size_t n = u >= 0xF0 ? 4 : u >= 0xE0 ? 3 : u >= 0xC0 ? 2 : 1;
    std::uint32_t code = DecodeUtf8CodePoint(reinterpret_cast<const unsigned char*>(utf8.data() + i),
                                             std::min(n, utf8.size() - i));
    i += std::min(n, utf8.size() - i);
    if (!code) code = 0xFFFD;
    if (code >= 0x10000) {
      code -= 0x10000;
      hex4(0xD800 + (code >> 10));
      hex4(0xDC00 + (code & 0x3FF));
    } else {
      hex4(code);
    }
  }
  return out;
}

// A text as a query value: unreserved characters as they are, blanks as "+", every other byte of its
// UTF-8 form as "%XX".
std::string QueryValue(std::string_view utf8) {
  std::string out;
  for (char ch : utf8) {
    const auto u = static_cast<unsigned char>(ch);
    if (std::isalnum(u) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += ch;
    } else if (ch == ' ') {
      out += '+';
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", u);
      out += b;
    }
  }
  return out;
}

std::string PropertyText(const RenderContext* c, const char* key, bool* given) {
  char value[kMessageBufferSize] = {};
  const auto& k = c->key_index;
  *given = GetTokenizedPropertyValue(k.keys, k.key_lengths, k.count, key, value) != 0;
  return value;
}

}  // namespace

std::string WikiAddress(std::string_view prefix, std::string_view title) {
  const std::string raw = DecodeBasicEntities(prefix);
  // A prefix that is a path on this server stays a relative address.
  std::string address = (!raw.empty() && raw.front() == '/') ? raw : "http:" + raw;
  address += QueryValue(plat::charset::LmbcsToUtf8(title));
  return AttributeText(address);
}

std::string WikiScript(std::string_view prefix, std::string_view title) {
  const std::string script = "var newWin = window.open(\"" + ScriptString(DecodeBasicEntities(prefix)) +
                              "\"); newWin.document.getElementsByName(\"Subject\")[0].value = \"" +
                              ScriptString(plat::charset::LmbcsToUtf8(title)) + "\";";
  return AttributeText(script);
}

bool RenderWikiLink(RenderContext* c, HotspotRun& run, const cdrecord_info* from) {
  if (!c || !from) return false;
  const cdrecord_info* attributes = nullptr;
  for (const cdrecord_info* r = from->next; r && !IsStop(r->signature); r = r->next) {
    if (r->signature == kSigAttributes) {
      attributes = r;
      break;
    }
  }
  if (!attributes) return false;
  const HtmlAttributeTexts t = ReadHtmlAttributeTexts(attributes);
  static constexpr std::string_view kWikiClass = "WikiLink";
  if (t.class_name.empty() || t.class_name.size() > kWikiClass.size() ||
      !plat::EqualsNoCase(t.class_name, kWikiClass.substr(0, t.class_name.size())) || t.title.empty())
    return false;
  const char* const made = WikiLinkPrefix(c);
  const std::string_view prefix = made ? made : "";
  bool given = false;
  const std::string js = PropertyText(c, "UseJavaScript=", &given);
  std::string tag;
  if (given && !plat::EqualsNoCase(js, "no")) {
    // Attribute names are lower case in XHTML.
    tag = std::string("<a href=\"\" class=\"WikiLink\" ") + (c->OutputFormat == 4 ? "onclick" : "onClick") + "=\"" +
          WikiScript(prefix, t.title) + "; return false;\">";
  } else {
    tag = "<a href=\"" + WikiAddress(prefix, t.title) + "\" class=\"WikiLink\" target=\"_top\">";
  }
  CursorToEnd(c);
  const std::uint32_t at = Fill(c);
  Put(c, tag);
  c->wiki_marker = 1;
  KeepOpenTag(c, run, at);
  PushCloseTag(c, 0, "</a>");
  run.link_open = true;
  return true;
}

std::uint16_t RenderUrlLink(RenderContext* c, HotspotRun& run, const cdrecord_info* begin) {
  if (!c || !begin) return 0;
  const bool formula = (U32(begin, 6) & 0x10) != 0;
  const std::string url = LinkUrl(c, begin, 12, U16(begin, 10), formula);
  return OpenUrlAnchor(c, run, begin, url);
}

std::uint16_t RenderResourceLink(RenderContext* c, HotspotRun& run, std::uint16_t nested, std::uint16_t level) {
  cdrecord_info* r = c ? c->record_ : nullptr;
  if (!r) return 0;
  const std::uint32_t flags = U32(r, 4);
  const std::uint16_t type = U16(r, 8);
  const std::uint32_t data_at = 26u + U16(r, 14) + U16(r, 16);
  std::uint16_t s = 0;
  if (type == 1) {
    // One anchor per run: a URL resource link inside an open link writes nothing of its own.
    if (!run.link_open && !(c->OptionFlags3 & kOF3SuppressLinks)) {
      const std::string url = LinkUrl(c, r, data_at, U16(r, 12), (flags & 0x1) != 0);
      const bool events = (c->OptionFlags1 & kOF1RaiseUrlEvents) && LinkEventOwner(c);
      if (events || !url.empty()) s = OpenUrlAnchor(c, run, r, url);
    }
  } else if (type == 2) {
    c->link_anchor = 1;
    if (Debug()) plat::LogEvent(0, "PXMLH - About to ProcessXMLDoclink #2");
    c->wiki_marker = 0;
    if (!run.link_open && WikiLinkPrefix(c)) RenderWikiLink(c, run, r);
    if (!(run.link_open && IsCloseTagPending(c, 0, "</a>", 1))) {
      run.doclink_tag_open = run.target_written = false;
      std::uint32_t from = 0;
      const bool opened = DoclinkOpening(c, r, nested, level, &from);
      if (opened && !DoclinksDisabled(c)) {
        s = FinishDoclinkTag(c, run, r, from);
        KeepOpenTag(c, run, from);
        if (!s) s = PushCloseTag(c, 0, "</a>");
        run.link_open = true;
      }
    }
  }
  c->record_ = r->next;
  return s;
}

std::uint16_t RenderDoclinkRecord(RenderContext* c, HotspotRun& run, std::uint16_t nested, std::uint16_t level) {
  cdrecord_info* r = c ? c->record_ : nullptr;
  if (!r) return 0;
  if (Debug()) plat::LogEvent(0, "PXMLH - About to ProcessXMLDoclink #3");
  std::uint32_t from = 0;
  const bool opened = DoclinkOpening(c, r, nested, level, &from);
  std::uint16_t s = 0;
  if (opened && !DoclinksDisabled(c)) {
    if (run.doclink_tag_open) s = FinishDoclinkTag(c, run, nullptr, from);
    KeepOpenTag(c, run, from);
    if (!s) s = PushCloseTag(c, 0, "</a>");
    run.link_open = true;
  }
  c->record_ = r->next;
  return s;
}

std::uint16_t RenderDoclinkHotspot(RenderContext* c, HotspotRun& run, std::uint16_t nested, std::uint16_t level) {
  cdrecord_info* begin = c ? c->record_ : nullptr;
  if (!begin) return 0;
  const bool disabled = DoclinksDisabled(c);
  CursorToEnd(c);
  run.doclink_tag_open = run.target_written = false;
  // The opening: the first document or resource link of the run (a second one would open a tag inside
  // the first), then the run's target and attributes.
  bool opened = false;
  std::uint32_t from = 0;
  cdrecord_info* stop = begin->next;
  for (; stop && !IsStop(stop->signature); stop = stop->next) {
    const std::uint16_t sig = stop->signature;
    if (!opened && (sig == SIG_CD_LINK || sig == SIG_CD_LINKEXPORT || sig == kSigResourceLink))
      opened = DoclinkOpening(c, stop, nested, level, &from);
  }
  std::uint16_t s = 0;
  if (opened && !disabled) s = FinishDoclinkTag(c, run, begin, from);
  // The run's text inside the anchor; the text renderer moves over the records it rendered.
  std::vector<cdrecord_info*> records;
  for (cdrecord_info* r = begin->next; r && r != stop; r = r->next) records.push_back(r);
  for (std::size_t i = 0; !s && i < records.size();) {
    if (!IsText(records[i]->signature)) {
      ++i;
      continue;
    }
    c->record_ = records[i];
    s = ProcessXMLText(c, begin->signature, 0, 0);
    const auto after = std::find(records.begin() + static_cast<std::ptrdiff_t>(i) + 1, records.end(), c->record_);
    i = after != records.end() ? static_cast<std::size_t>(after - records.begin()) : i + 1;
    if (c->record_ == stop) break;
  }
  c->record_ = stop;
  if (stop && IsHotspotEnd(stop->signature)) {
    LowerDepth(c);
    c->record_ = stop->next;
  } else if (stop && c->hotspot_depth > 0 && !c->open_sections[c->hotspot_depth]) {
    LowerDepth(c);
  }
  CursorToEnd(c);
  if (opened && !disabled && !s) s = Put(c, "</a>");
  if (run.entered_on_begin && IsEndOf(c->record_, SIG_CD_V4HOTSPOTEND)) c->record_ = c->record_->next;
  return s;
}
