// The record-stream dispatcher (see recordstream.h): the walk over the records with its two constant-time
// dispatch tables, the flush test after every record, the outermost call's set-up, document frame, page
// end and clean-up, and the record rules that belong to the walk itself (text runs, inline HTML with
// capsule markers, horizontal rules, anchors, ENDs).
#include "render/optionbits.h"
#include "render/recordfields.h"
#include "render/recordstream.h"
#include "render/navbar.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/charset/translate.h"
#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/nsf/note.h"
#include "platform/nsf/types.h"
#include "platform/os/files.h"
#include "platform/os/path.h"
#include "render/doclink.h"
#include "render/cssrules.h"
#include "render/outputsink.h"
#include "render/rendercontext.h"
#include "render/constructs.h"
#include "render/fields.h"
#include "render/hotspots.h"
#include "render/sections.h"
#include "render/graphics.h"
#include "render/layers.h"
#include "render/regions.h"
#include "render/tables.h"
#include "render/textpath.h"
#include "render/textrun.h"
#include "render/fontwriter.h"
#include "render/buttons.h"
#include "render/frame.h"
#include "render/paragraphs.h"
#include "render/plaintext.h"
#include "session/entities.h"
#include "platform/charset/lmbcs.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/colors.h"
#include "richtext/records/pabconsolidate.h"
#include "session/base64.h"
#include "session/formulatext.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"
#include "session/textlists.h"
#include "session/utilities.h"

namespace {

namespace cs = plat::charset;
using plat::LoadU16;
using plat::LoadU32;

constexpr std::uint16_t kSigField = 0xFF8A;
constexpr std::uint16_t kSigKeyword = 0xFF8F;
constexpr std::uint16_t kSigBar = 0xFFAC;
constexpr std::uint16_t kSigButton = 0xFFAB;
constexpr std::uint16_t kSigRule = 0xFFC9;
constexpr std::uint16_t kSigAnchor = 0xFFCB;
constexpr std::uint16_t kSigStyleName = 166;
constexpr std::uint16_t kSigHideWhen = 0xFFBB;
constexpr std::uint16_t kSigTextEffect = 0xFFC3;
constexpr std::uint16_t kSigTextEffect2 = 0xFFE5;
constexpr std::uint16_t kAttachmentDisk = 2;
constexpr std::uint16_t kMaxNestingLevel = 64;



// ---- records ----

bool IsEnd(const cdrecord_info* r) { return r && r->signature == SIG_CD_END; }
bool IsBegin(const cdrecord_info* r) { return r && r->signature == SIG_CD_BEGIN; }
std::string_view RecordText(const cdrecord_info* r) {
  if (!r || !r->data || r->record_length <= 8) return {};
  return {reinterpret_cast<const char*>(r->data) + 8, r->record_length - 8};
}

void Next(RenderContext* c) {
  if (c->record_) c->record_ = c->record_->next;
}

// ---- output ----

char* BufferEnd(RenderContext* c) { return c->output_buffer + c->buffer_size; }

std::uint16_t Put(RenderContext* c, const char* text) { return AppendRenderOutput(c, 3, text); }

std::uint16_t PutView(RenderContext* c, std::string_view text) {
  return CopyRenderOutputN(c, 3, text.data(), text.size());
}

std::uint32_t Fill(const RenderContext* c) {
  return c->output_buffer && c->output_cursor ? static_cast<std::uint32_t>(c->output_cursor - c->output_buffer) : 0;
}

void CursorToEnd(RenderContext* c) {
  // Most calls find the cursor on the terminator already: no measuring then.
  if (!c->output_buffer || !c->output_cursor) return;
  const std::size_t room = static_cast<std::size_t>(BufferEnd(c) - c->output_cursor);
  if (room <= 1 || *c->output_cursor == '\0') return;
  c->output_cursor += ::strnlen(c->output_cursor, room ? room - 1 : 0);
}

bool EndsWithNoCase(const RenderContext* c, std::string_view tail) {
  const std::uint32_t n = Fill(c);
  return n > tail.size() &&
         plat::EqualsNoCase(std::string_view(c->output_buffer + n - tail.size(), tail.size()), tail);
}

// Escapes stored text for element content and attribute values (see textpath.h).
std::uint16_t Escape(RenderContext* c, std::string_view text) { return WriteStoredText(c, text, TextMode::kMarkup); }

bool Debug(int above) { return QuorvelDebugLevel() > above; }

bool IsAlnumByte(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

// ---- flush test ----

std::uint16_t FlushTest(RenderContext* c) {
  const std::uint32_t fill = Fill(c);
  if (c->FlushSize) {
    if (fill > OutputSinkThreshold(c->FlushSize)) {
      CloseAutoLink(c);
      const std::uint16_t s = RunOutputSink(c, 0);
      CursorToEnd(c);
      if (s == kRenderStatusNoRoom) return s;
    }
    return 0;
  }
  return fill + 500 > c->buffer_size ? kRenderStatusNoRoom : 0;
}

// ---- outermost set-up, frame, page end and clean-up ----

// The last path component of a text: after the last '\', else after the last '/', when anything follows.
void LastComponent(const char* value, char out[64]) {
  std::string_view v(value);
  std::size_t cut = v.rfind('\\');
  if (cut == std::string_view::npos) cut = v.rfind('/');
  if (cut != std::string_view::npos && cut + 1 < v.size()) v.remove_prefix(cut + 1);
  const std::size_t n = std::min<std::size_t>(v.size(), 63);
  std::memcpy(out, v.data(), n);
  out[n] = '\0';
}

void SetUniqueId(RenderContext* c) {
  c->unique_id[0] = '\0';
  if (c->AttachmentHandling == kAttachmentDisk) {
    char value[kMessageBufferSize] = {};
    const auto& k = c->key_index;
    if (GetTokenizedPropertyValue(k.keys, k.key_lengths, k.count, "UniqueIDCalculated=", value) && value[0]) {
      LastComponent(value, c->unique_id);
      return;
    }
    if (GetTokenizedPropertyValue(k.keys, k.key_lengths, k.count, "UniqueIDFormula=", value) && value[0] &&
        c->current_note) {
      std::vector<char> result(kMessageBufferSize, '\0');
      const std::uint16_t s = EvaluateFormulaToTextDefault(
          c->session, c->current_note, value, static_cast<std::uint16_t>(std::strlen(value)), 0, nullptr,
          result.data(), static_cast<std::uint32_t>(result.size()), 0, 0, 0);
      if (!s && result[0]) {
        LastComponent(result.data(), c->unique_id);
        return;
      }
    }
  }
  plat::UNIVERSALNOTEID unid{};
  if (c->current_note && plat::nsf::NoteUnidGet(c->current_note, &unid) == plat::NOERROR) {
    static_assert(sizeof c->unique_id >= kUnidTextSize);
    FormatUnidText(&unid, std::span<char, kUnidTextSize>(c->unique_id, kUnidTextSize));
  }
}

}  // namespace

void PrepareRenderCharsets(RenderContext* c) {
  cs::TranslationTable* table = nullptr;
  if (!c->output_charset && cs::LoadTranslationTable(c->CharsetNum ? c->CharsetNum : cs::kCharsetUtf8, &table) == 0)
    c->output_charset = table;
  table = nullptr;
  if (!c->utf8_charset && cs::LoadTranslationTable(cs::kCharsetUtf8, &table) == 0) c->utf8_charset = table;
}

void ReleaseRenderCharsets(RenderContext* c) {
  cs::ReleaseTranslationTable(const_cast<cs::TranslationTable*>(c->output_charset));
  cs::ReleaseTranslationTable(const_cast<cs::TranslationTable*>(c->utf8_charset));
  c->output_charset = nullptr;
  c->utf8_charset = nullptr;
}

namespace {

void SetUpOutermost(RenderContext* c) {
  NuvexRTItem* item = c->item;
  if (!c->current_note && item) c->current_note = item->note_handle;
  PrepareRenderCharsets(c);
  c->text_translated = 1;
  SetUniqueId(c);
  if (c->OptionFlags5 & kOF5RestoreCSSRefs) BuildCssRulesFromStyleNames(c);
  if (c->OutputFormat != 0) BuildParagraphStyles(c);
  c->last_font = FONTID{};
  if (!c->base_font_set) {
    NuvexRTItem* base_item = c->item;
    c->base_font = base_item ? FONTID{base_item->default_font_face, 0, base_item->default_font_colour,
                                      base_item->default_font_size}
                             : FONTID{1, 0, 0, 10};
    c->base_font_set = 1;
  }
  c->cell_started = 1;
  if (c->table_open && EndsWithNoCase(c, "</table>")) {
    c->output_cursor -= 8;
    std::memset(c->output_cursor, 0, 8);
  }
}

void CloseOpenTable(RenderContext* c) {
  if (!c->table_open) return;
  if (c->row_open) Put(c, "</tr>");
  Put(c, "</table>");
  c->table_open = c->row_open = 0;
}

void CleanUp(RenderContext* c, bool release_charsets) {
  ReleaseRenderStrings(c);
  DropAutoLink(c);
  ReleaseParagraphStyles(c);
  ReleaseFrameState(c);
  delete static_cast<std::set<std::string>*>(c->anchor_ids);
  c->anchor_ids = nullptr;
  NuvexRTItem* item = c->item;
  if (c->capsule_note_open && c->current_note && (!item || c->current_note != item->note_handle)) {
    // A note that a capsule marker opened belongs to this rendering alone.
    plat::nsf::NoteClose(c->current_note);
    c->capsule_note_open = 0;
    c->current_note = 0;
  }
  if (item && c->current_note == item->note_handle) c->current_note = 0;
  if (release_charsets) ReleaseRenderCharsets(c);
}

// ---- record rules ----

// Walks back from `from` to the nearest record of signature `sig` for which `accept` holds.
template <class Accept>
const cdrecord_info* FindBack(const cdrecord_info* from, std::uint16_t sig, Accept accept) {
  for (const cdrecord_info* r = from; r; r = r->previous)
    if (r->signature == sig && accept(r)) return r;
  return nullptr;
}

std::uint16_t HorizontalRule(RenderContext* c) {
  const cdrecord_info* r = c->record_;
  const std::uint32_t flags = RecordU32(r, 4);
  const std::uint16_t width = RecordU16(r, 8);
  const std::uint16_t height = RecordU16(r, 10);
  const std::uint16_t colour_index = RecordU16(r, 12);
  const bool epub = (c->OptionFlags5 & kOF5Epub) != 0;
  const bool font_tags = (c->OptionFlags1 & kOF1StandardFontTags) != 0;
  const bool percent = (flags & 0x4) != 0;
  char text[256];
  std::string out = "<hr";
  if (!epub) {
    const cdrecord_info* ref = FindBack(r, SIG_CD_PABREFERENCE, [](const cdrecord_info*) { return true; });
    if (ref) {
      const std::uint16_t id = MapParagraphStyleId(c, RecordU16(ref, 2));
      const cdrecord_info* pab = FindBack(ref, SIG_CD_PABDEFINITION, [c, id](const cdrecord_info* d) {
        return MapParagraphStyleId(c, RecordU16(d, 4)) == id;
      });
      if (pab) {
        const bool rtl = (RecordU16(pab, 68) & 0x4000) != 0;
        switch (RecordU16(pab, 6)) {
          case 0: out += rtl ? " align='right'" : " align='left'"; break;
          case 1: out += rtl ? " align='left'" : " align='right'"; break;
          case 3: out += " align='center'"; break;
          default: break;
        }
      }
    }
  }
  if (font_tags && !epub) {
    if (percent) std::snprintf(text, sizeof text, " width=\"%d%%\"", width);
    else std::snprintf(text, sizeof text, " width=\"%d\"", width * 96 / 1440);
    out += text;
    std::snprintf(text, sizeof text, " size=\"%d\"", height * 96 / 1440);
    out += text;
    if ((flags & 0x8) && !c->MimeMode) out += " noshade='noshade'";
  }
  const cdrecord_info* colour = nullptr;
  if (flags & 0x1) {
    const cdrecord_info* n = r->next;
    for (int i = 0; i < 2 && n && !colour; ++i, n = n->next)
      if (n->signature == SIG_CD_COLOR && n->record_length >= 14) colour = n;
  }
  bool style_open = false;
  const auto rgb = [](const cdrecord_info* rec, std::uint32_t at) {
    return std::array<int, 3>{rec->data[at + 2], rec->data[at + 3], rec->data[at + 4]};
  };
  if ((flags & 0x2) && colour && (RecordU16(colour, 2) & 0x0010)) {
    const std::uint16_t cflags = RecordU16(colour, 2);
    const auto g = rgb(colour, 8);
    const auto a = rgb(colour, 2);
    if ((c->Css3Flags & 0x1) && (cflags & 0x0004))
      std::snprintf(text, sizeof text,
                    " style=\"background:linear-gradient(to bottom, rgba(255,255,255,.0), rgb(%d,%d,%d));", g[0],
                    g[1], g[2]);
    else if (cflags & (0x0004 | 0x0008))
      std::snprintf(text, sizeof text,
                    " style=\"background:linear-gradient(to bottom, rgb(240,240,240), rgb(%d,%d,%d));", g[0], g[1],
                    g[2]);
    else
      std::snprintf(text, sizeof text,
                    " style=\"background:linear-gradient(to bottom, rgb(%d,%d,%d), rgb(%d,%d,%d));", a[0], a[1], a[2],
                    g[0], g[1], g[2]);
    out += text;
    style_open = true;
  } else if (flags & 0x1) {
    out += " style=\"background-color:";
    if (colour && (RecordU16(colour, 2) & 0x0001)) {
      const auto a = rgb(colour, 2);
      if (colour_index == 0 || a[0] + a[1] + a[2] != 0) {
        std::snprintf(text, sizeof text, "rgb(%d,%d,%d)", a[0], a[1], a[2]);
        out += text;
      } else {
        FormatColorName(colour_index, text, sizeof text, COLOR_TEXT_RGB);
        out += text;
      }
    } else {
      FormatColorName(colour_index, text, sizeof text, COLOR_TEXT_RGB);
      out += text;
    }
    out += ";";
    style_open = true;
  } else if (epub || !font_tags) {
    out += " style=\"";
    style_open = true;
  }
  if (epub || !font_tags) {
    if (percent) std::snprintf(text, sizeof text, "width: %d%%;", width);
    else std::snprintf(text, sizeof text, "width: %dpx;", width * 96 / 1440);
    out += text;
    std::snprintf(text, sizeof text, "height: %dpx;", height * 96 / 1440);
    out += text;
  }
  if (style_open) out += "\"";
  out += c->OutputFormat == 4 ? " />" : ">";
  // A rule is a block of its own and a p element holds none: the paragraph ends before it (as a browser
  // would end it there) and what follows the rule stands after it.
  if (IsCloseTagPendingBefore(c, 0, "</p>", "</div>", "</td>", "</th>")) PopCloseTags(c, 0, "</p>", 1, 1, 0, 0, 0);
  return PutView(c, out);
}

// An anchor: an empty division whose id is the anchor's name mapped to a valid id (see AnchorId),
// made unique on the page by a "-N" suffix when an earlier anchor took it.
std::uint16_t Anchor(RenderContext* c) {
  const cdrecord_info* r = c->record_;
  const std::uint16_t n = RecordU16(r, 4);
  std::string_view name;
  if (r->record_length > 10) {
    const std::uint32_t avail = r->record_length - 10;
    name = std::string_view(reinterpret_cast<const char*>(r->data) + 10, std::min<std::uint32_t>(n, avail));
    name = name.substr(0, name.find('\0'));
  }
  auto* taken = static_cast<std::set<std::string>*>(c->anchor_ids);
  if (!taken) c->anchor_ids = taken = new std::set<std::string>;
  const std::string base = AnchorId(name);
  std::string id = base;
  for (unsigned k = 2; taken->count(id); ++k) id = base + "-" + std::to_string(k);
  taken->insert(id);
  // A paragraph element holds no division (a browser would end the paragraph at it): inside one the
  // anchor is an empty span.
  const bool in_paragraph = IsCloseTagPendingBefore(c, 0, "</p>", "</div>", "</td>", "</th>") != 0;
  std::uint16_t s = WriteMarkup(c, in_paragraph ? "<span id=\"" : "<div id=\"");
  if (!s) s = WriteMarkup(c, id);
  if (!s) s = WriteMarkup(c, in_paragraph ? "\"></span>" : "\"></div>");
  return s;
}

// The number at the start of `text`, up to the first '$'.
bool MarkerNumber(std::string_view text, std::uint32_t* number) {
  std::uint64_t n = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 10; ++i) n = n * 10 + (text[i] - '0');
  if (i == 0 || n > 0xFFFFFFFFu) return false;
  *number = static_cast<std::uint32_t>(n);
  return true;
}

void SaveNavigationImage(RenderContext* c) {
  const char* dir = c->ImageDirectory && c->ImageDirectory[0] ? c->ImageDirectory : c->BasePathname;
  if (!dir || !dir[0]) return;
  if (c->ImageDirectory && c->ImageDirectory[0] && !c->image_directory_made) {
    CreateDirectoryPath(c->ImageDirectory);
    c->image_directory_made = 1;
  }
  const std::string path = std::string(dir) + "\\capsulenavbar.jpg";
  std::string host;
  if (plat::os::HostPath(path, &host) != plat::NOERROR) return;
  if (Debug(0)) plat::LogEvent(0, "DBG: Saving image to '%s'", host.c_str());
  std::vector<std::uint8_t> jpeg(sizeof kNavigationBarJpeg);
  jpeg.resize(DecodeBase64(kNavigationBarJpeg, jpeg));
  if (plat::os::WriteWholeFile(host, jpeg) == plat::NOERROR) c->nav_image_written = 1;
}

// "<!--$hDB=" handle "$" five characters, then 32 hexadecimal digits of a universal id.
std::uint16_t CapsuleDatabase(RenderContext* c, std::string_view html) {
  std::string_view rest = html.substr(9);
  const std::size_t dollar = rest.find('$');
  if (dollar == std::string_view::npos) return 0;
  std::uint32_t handle = 0;
  if (!MarkerNumber(rest.substr(0, dollar), &handle) || !IsCapsuleHandleRegistered(c, handle)) return 0;
  NuvexRTItem* item = c->item;
  if (c->capsule_note_open && c->current_note && (!item || c->current_note != item->note_handle))
    plat::nsf::NoteClose(c->current_note);
  c->capsule_note_open = 0;
  c->current_note = 0;
  c->capsule_db = handle;
  if (rest.size() < dollar + 1 + 5 + 32) return plat::ERR_NOT_FOUND;
  plat::UNIVERSALNOTEID unid{};
  if (!ParseUnidText(&unid, rest.substr(dollar + 6, 32), 0, 0, 0)) return plat::ERR_NOT_FOUND;
  plat::nsf::NOTEHANDLE note = 0;
  const plat::STATUS s = plat::nsf::NoteOpenByUnid(handle, unid, 0, &note);
  if (s) return static_cast<std::uint16_t>(s);
  c->current_note = note;
  c->capsule_note_open = 1;
  c->originator_given = 0;
  if (!c->nav_image_written && !c->MimeMode) SaveNavigationImage(c);
  return 0;
}

// Inline HTML: a text run "[<...]" written without its brackets, unescaped, NULs as blanks.
std::uint16_t InlineHtml(RenderContext* c) {
  const cdrecord_info* r = c->record_;
  const std::string_view html(reinterpret_cast<const char*>(r->data) + 9, r->record_length - 10);
  std::uint16_t status = 0;
  if (r->record_length > 43 && html.starts_with("<!--$hDB=")) {
    status = CapsuleDatabase(c, html);
  } else if (r->record_length > 24 && html.starts_with("<!--$hNote=")) {
    std::string_view rest = html.substr(11);
    std::uint32_t handle = 0;
    const std::size_t dollar = rest.find('$');
    if (dollar != std::string_view::npos && MarkerNumber(rest.substr(0, dollar), &handle) &&
        IsCapsuleHandleRegistered(c, handle))
      c->current_note = handle;
  }
  const std::uint16_t s = WriteStoredText(c, html, TextMode::kPassthrough);
  Next(c);
  return status ? status : s;
}

bool InlineHtmlAllowed(const RenderContext* c) {
  return (c->OptionFlags5 & kOF5VarnLinks) || c->MimeMode || c->mime_part || c->collection;
}

bool IsInlineHtmlRun(const cdrecord_info* r) {
  const std::string_view t = RecordText(r);
  return t.size() > 4 && t.starts_with("[<") && t.back() == ']';
}

bool NextIsV4HotspotBegin(const cdrecord_info* r) {
  const cdrecord_info* n = r->next;
  if (!n) return false;
  if (n->signature == SIG_CD_V4HOTSPOTBEGIN) return true;
  return IsBegin(n) && Construct(n) == SIG_CD_V4HOTSPOTBEGIN;
}

std::uint16_t ParagraphWrapped(RenderContext* c, std::uint16_t nested) {
  if ((c->OptionFlags5 & kOF5Epub) && !IsCloseTagPending(c, 0, "</p>", 0) && !IsCloseTagPending(c, 0, "</li>", 0) &&
      !IsCloseTagPending(c, 0, "</div>", 0)) {
    std::uint16_t s = Put(c, "<p>");
    if (!s) s = ProcessXMLText(c, nested, 0, 0);
    if (!s) s = Put(c, "</p>");
    return s;
  }
  return ProcessXMLText(c, nested, 0, 0);
}

std::uint16_t TextRecord(RenderContext* c, std::uint16_t nested, std::uint16_t* status) {
  if (Debug(2)) plat::LogEvent(0, "PrXMLStr - Step 5b %u", *status);
  if (c->paragraph_pending) {
    c->paragraph_pending = 0;
    if (!c->cell_started) *status = WriteLineBreak(c, 0, 0);
    if (c->table_level < 10) c->content_flags[c->table_level] = 0;
  }
  c->cell_started = 0;
  const cdrecord_info* r = c->record_;
  const cdrecord_info* prev = r->previous;
  const bool after_reference = prev && (prev->signature == SIG_CD_PABREFERENCE ||
                                        (IsBegin(prev) && prev->previous &&
                                         prev->previous->signature == SIG_CD_PABREFERENCE));
  if (*status) return *status;
  if (after_reference && IsBlankParagraphRest(r)) {
    if (r->record_number <= 5 || r == c->run_last || !r->next || NextIsV4HotspotBegin(r))
      *status = ParagraphWrapped(c, nested);
    else
      *status = ProcessXMLText(c, nested, 1, 0);
  } else if (InlineHtmlAllowed(c) && IsInlineHtmlRun(r)) {
    *status = InlineHtml(c);
  } else {
    *status = ParagraphWrapped(c, nested);
  }
  if (Debug(2)) plat::LogEvent(0, "PrXMLStr - Step 5b - after %u", *status);
  return *status;
}

// What the loop does after a handler: go on with the flush test, go on without it, or return 0.
enum class After { kFlush, kNoFlush, kReturn };

After EndRecord(RenderContext* c, std::uint16_t nested, std::uint16_t level) {
  const cdrecord_info* end = c->record_;
  const std::uint16_t construct = Construct(end);
  if (construct == SIG_CD_TEXT || construct == SIG_CD_TEXT_ALT || construct == kSigRule ||
      construct == SIG_CD_PRETABLEBEGIN) {
    Next(c);
    if (level >= 2 && (nested == SIG_CD_V4HOTSPOTBEGIN || nested == SIG_CD_HOTSPOTBEGIN ||
                       nested == SIG_CD_V5HOTSPOTBEGIN || nested == SIG_CD_PRETABLEBEGIN || nested == SIG_CD_TABLEBEGIN))
      return After::kReturn;
    return After::kNoFlush;
  }
  if (construct == SIG_CD_LAYER) {
    if (c->layer_depth) --c->layer_depth;
    if (!(c->OptionFlags1 & kOF1StandardFontTags)) {
      if (IsCloseTagPending(c, 0, "</div>", 1)) PopCloseTags(c, 0, "</div>", 1, 1, 0, 0, 0);
      CursorToEnd(c);
      if (level > 0) {
        Next(c);
        return After::kReturn;
      }
      Next(c);
      return After::kFlush;
    }
  }
  Next(c);
  if (level > 0 && nested) {
    const cdrecord_info* cur = c->record_;
    const cdrecord_info* before = cur ? cur->previous : end;
    if (IsEnd(before) && IsNestingEnd(nested, Construct(before))) {
      if (Construct(before) == kSigBar && cur && IsText(cur->signature) && cur->record_length == 8) Next(c);
      return After::kReturn;
    }
  }
  return After::kFlush;
}

After HotspotReturn(RenderContext* c, std::uint16_t nested, std::uint16_t level) {
  if (level == 0 || !nested) return After::kFlush;
  if (IsEnd(c->record_) && c->record_->next) Next(c);
  const cdrecord_info* before = c->record_ ? c->record_->previous : nullptr;
  if (IsEnd(before) && IsNestingEnd(nested, Construct(before))) return After::kReturn;
  return After::kFlush;
}

After BeginRecord(RenderContext* c, std::uint16_t nested, std::uint16_t level, std::uint16_t* status) {
  const cdrecord_info* b = c->record_;
  cdrecord_info* n = b->next;
  const auto gone = [level] { return level == 0 ? After::kNoFlush : After::kReturn; };
  if (!n) {
    c->record_ = nullptr;
    return gone();
  }
  if (IsEnd(n)) {
    c->record_ = n->next;
    return c->record_ ? After::kNoFlush : gone();
  }
  const std::uint16_t s = Construct(b);
  // Beyond the deepest nesting the stack allows, a BEGIN is transparent like that of a text run.
  if (s == SIG_CD_TEXT || s == SIG_CD_TEXT_ALT || s == kSigRule || s == SIG_CD_PRETABLEBEGIN ||
      level >= kMaxNestingLevel) {
    c->record_ = n;
    return After::kNoFlush;
  }
  if (s == SIG_CD_LAYER && !(c->OptionFlags1 & kOF1StandardFontTags)) {
    ++c->layer_depth;
    const std::uint16_t inner = static_cast<std::uint16_t>(level + 1);
    if (!c->layer_start_level) c->layer_start_level = inner;
    *status = PXMLL(c, nested, inner);
    if (c->layer_start_level >= inner) c->layer_start_level = 0;
    return After::kNoFlush;
  }
  if (s == kSigField || s == 0xFFF7) {
    *status = ProcessXMLField(c, nested);
    return After::kNoFlush;
  }
  if (s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V5HOTSPOTBEGIN) {
    c->record_ = n;
    *status = PXMLH(c, s, static_cast<std::uint16_t>(level + 1));
    if (IsEnd(c->record_) && Construct(c->record_) == SIG_CD_V4HOTSPOTEND) Next(c);
    return After::kNoFlush;
  }
  if (s == SIG_CD_LAYER) ++c->layer_depth;
  c->record_ = n;
  *status = ProcessXMLStream(c, s, static_cast<std::uint16_t>(level + 1), kStreamRender);
  if (!c->record_) return level == 0 ? After::kFlush : After::kReturn;
  if (nested && level > 0) {
    const cdrecord_info* before = c->record_->previous;
    if (IsEnd(before) && (IsNestingEnd(nested, Construct(before)) ||
                          ((nested == SIG_CD_V4HOTSPOTBEGIN || nested == SIG_CD_PRETABLEBEGIN ||
                            nested == SIG_CD_TABLEBEGIN) &&
                           Construct(before) == SIG_CD_TEXT)))
      return After::kReturn;
  }
  return After::kFlush;
}

// ---- dispatch ----

enum class Handler : std::uint8_t {
  kSkip,
  kLargeParagraph,
  kHotspot,
  kText,
  kField,
  kKeyword,
  kLink,
  kBar,
  kRule,
  kAnchor,
  kHtmlBegin,
  kPreTable,
  kSpan,
  kHotspotEnd,
  kParagraph,
  kPabReference,
  kGraphic,
  kTable,
  kCell,
  kTableEnd,
  kLayout,
  kBegin,
  kButton,
};

// Signatures 0xFF68 to 0xFFFB (index = signature - 0xFF68, 0 to 147).
constexpr std::array<Handler, 148> MakeWordTable() {
  std::array<Handler, 148> t{};
  const auto set = [&t](std::uint16_t sig, Handler h) { t[sig - 0xFF68] = h; };
  set(SIG_CD_PARAGRAPH_LEVEL, Handler::kLargeParagraph);
  set(SIG_CD_V5HOTSPOTBEGIN, Handler::kHotspot);
  set(SIG_CD_HOTSPOTBEGIN, Handler::kHotspot);
  set(SIG_CD_V4HOTSPOTBEGIN, Handler::kHotspot);
  set(SIG_CD_TEXT, Handler::kText);
  set(SIG_CD_TEXT_ALT, Handler::kText);
  set(kSigField, Handler::kField);
  set(kSigKeyword, Handler::kKeyword);
  set(SIG_CD_LINK, Handler::kLink);
  set(SIG_CD_LINKEXPORT, Handler::kLink);
  set(kSigBar, Handler::kBar);
  set(kSigRule, Handler::kRule);
  set(kSigAnchor, Handler::kAnchor);
  set(SIG_CD_HTMLBEGIN, Handler::kHtmlBegin);
  set(SIG_CD_PRETABLEBEGIN, Handler::kPreTable);
  set(kSigButton, Handler::kButton);
  return t;
}
// Signatures 110 to 221 (index = signature - 110, 0 to 111).
constexpr std::array<Handler, 112> MakeByteTable() {
  std::array<Handler, 112> t{};
  const auto set = [&t](std::uint16_t sig, Handler h) { t[sig - 110] = h; };
  set(SIG_CD_SPANEND, Handler::kSpan);
  set(SIG_CD_SPANBEGIN, Handler::kSpan);
  set(SIG_CD_V5HOTSPOTEND, Handler::kHotspotEnd);
  set(SIG_CD_HOTSPOTEND, Handler::kHotspotEnd);
  set(SIG_CD_V4HOTSPOTEND, Handler::kHotspotEnd);
  set(SIG_CD_PARAGRAPH, Handler::kParagraph);
  set(SIG_CD_PABREFERENCE, Handler::kPabReference);
  set(SIG_CD_GRAPHIC, Handler::kGraphic);
  set(SIG_CD_TABLEBEGIN, Handler::kTable);
  set(SIG_CD_NESTEDTABLEBEGIN, Handler::kTable);
  set(SIG_CD_TABLECELL, Handler::kCell);
  set(SIG_CD_NESTEDTABLECELL, Handler::kCell);
  set(SIG_CD_TABLEEND, Handler::kTableEnd);
  set(SIG_CD_NESTEDTABLEEND, Handler::kTableEnd);
  set(SIG_CD_LAYOUT, Handler::kLayout);
  set(SIG_CD_BEGIN, Handler::kBegin);
  return t;
}
constexpr std::array<Handler, 148> kWordTable = MakeWordTable();
constexpr std::array<Handler, 112> kByteTable = MakeByteTable();

Handler Lookup(std::uint16_t sig) {
  if (sig > SIG_CD_END) {
    const unsigned index = static_cast<unsigned>(sig) - 0xFF68u;
    return index <= 147 ? kWordTable[index] : Handler::kSkip;
  }
  const unsigned index = static_cast<unsigned>(sig - 110) & 0xFFFFu;
  return index <= 111 ? kByteTable[index] : Handler::kSkip;
}

bool SkipPassthru(const RenderContext* c) {
  if (OptionKeyAbsent(c, "SkipPassthru=")) return false;
  char value[kMessageBufferSize] = {};
  const auto& k = c->key_index;
  return GetTokenizedPropertyValue(k.keys, k.key_lengths, k.count, "SkipPassthru=", value) &&
         plat::EqualsNoCase(value, "Yes");
}

After Dispatch(RenderContext* c, std::uint16_t nested, std::uint16_t level, std::uint16_t* status) {
  cdrecord_info* r = c->record_;
  const std::uint16_t next_level = static_cast<std::uint16_t>(level + 1);
  switch (Lookup(r->signature)) {
    case Handler::kSkip:
      Next(c);
      return After::kFlush;
    case Handler::kLargeParagraph:
      c->large_paragraph = (RecordU16(r, 6) & 0x0001) ? 1 : 0;
      Next(c);
      return After::kFlush;
    case Handler::kHotspot:
      *status = PXMLH(c, nested, next_level);
      return HotspotReturn(c, nested, level);
    case Handler::kText:
      TextRecord(c, nested, status);
      if (!c->record_ && level > 0) return After::kReturn;
      return After::kFlush;
    case Handler::kField:
      *status = ProcessXMLField(c, nested);
      return After::kFlush;
    case Handler::kKeyword:
      *status = ProcessXMLKeywordField(c, nested);
      return After::kFlush;
    case Handler::kLink:
      if (Debug(2)) plat::LogEvent(0, "PrXMLStr - About to ProcessXMLDoclink");
      *status = ProcessXMLDoclink(c, nested, level, 1, nullptr);
      if (Debug(2)) plat::LogEvent(0, "PrXMLStr - Done with ProcessXMLDoclink");
      return After::kFlush;
    case Handler::kBar:
      *status = ProcessXMLSection(c, nested, next_level);
      return After::kFlush;
    case Handler::kRule:
      *status = HorizontalRule(c);
      Next(c);
      return After::kFlush;
    case Handler::kAnchor:
      *status = Anchor(c);
      Next(c);
      return After::kFlush;
    case Handler::kHtmlBegin:
      if (SkipPassthru(c)) Next(c);
      else *status = ProcessXMLPassthru(c, nested);
      return After::kFlush;
    case Handler::kPreTable:
    case Handler::kTable:
      // The paragraph side of a table begin comes first; a nested walk leaves a table begin that follows
      // the end of its construct to the walk that called it.
      if (TableBeginEndsNestedCall(c, nested, level)) return After::kReturn;
      *status = ParagraphTableBegin(c);
      if (!*status) *status = PrXMLTbl(c, nested, next_level);
      return After::kFlush;
    case Handler::kSpan:
      *status = LanguageSpanRecord(c);
      return After::kFlush;
    case Handler::kHotspotEnd:
      construct::HotspotEndClosings(c);
      // A nested walk returns with the cursor on the end: the hotspot renderer ends its run there.
      if (level > 0) return After::kReturn;
      Next(c);
      while (c->record_ && r->signature == SIG_CD_HOTSPOTEND && c->record_->signature == SIG_CD_HOTSPOTEND) Next(c);
      return After::kFlush;
    case Handler::kParagraph:
      *status = ParagraphRecord(c);
      return After::kFlush;
    case Handler::kPabReference:
      *status = ParagraphReference(c, nested);
      return After::kFlush;
    case Handler::kGraphic:
      if (Debug(2)) plat::LogEvent(0, "About to enter PXMLGr");
      *status = PXMLGr(c, nested, next_level);
      if (Debug(2)) plat::LogEvent(0, "After PXMLGr");
      return After::kFlush;
    case Handler::kCell:
      c->cell_started = 1;
      CloseCellLists(c);
      if (level > 0) {
        ResumeAfterRegion(c);
        return After::kReturn;
      }
      *status = PrXMLTbl(c, nested, next_level);
      return After::kFlush;
    case Handler::kTableEnd:
      CloseCellLists(c);
      if (level > 0) return After::kReturn;
      EndTableAtTopLevel(c);
      Next(c);
      return After::kFlush;
    case Handler::kLayout:
      *status = ProcessXMLLayoutRegion(c, next_level);
      return After::kFlush;
    case Handler::kBegin:
      return BeginRecord(c, nested, level, status);
    case Handler::kButton:
      *status = ProcessXMLButton(c, nested);
      Next(c);
      return After::kFlush;
  }
  Next(c);
  return After::kFlush;
}

bool WithinRun(const RenderContext* c) {
  return c->record_ && (!c->run_last || c->record_->record_number <= c->run_last->record_number);
}

void KeepHandlerStatus(RenderContext* c, std::uint16_t status) {
  if (status && !c->handler_status) c->handler_status = status;
}

std::uint16_t NormalEnd(RenderContext* c, std::uint16_t level, int mode) {
  if (level > 0) return 0;
  const std::uint16_t s = c->OutputFormat ? WritePageEnd(c, mode) : 0;
  CursorToEnd(c);
  KeepHandlerStatus(c, s);
  CleanUp(c, true);
  return 0;
}

std::uint16_t AbnormalEnd(RenderContext* c, std::uint16_t level, std::uint16_t status) {
  if (level == 0) CleanUp(c, false);
  return status;
}

}  // namespace

int IsNestingEnd(std::uint16_t datatype, std::uint16_t end_signature) {
  return datatype == end_signature || (datatype == SIG_CD_V4HOTSPOTBEGIN && end_signature == SIG_CD_V4HOTSPOTEND);
}

int IsBlankParagraphRest(const cdrecord_info* record) {
  const cdrecord_info* r = record;
  if (!r) return 1;
  if (r->signature == SIG_CD_PABREFERENCE) r = r->next;
  for (; r; r = r->next) {
    const std::uint16_t s = r->signature;
    if (s == SIG_CD_PABDEFINITION || s == SIG_CD_PABREFERENCE || s == SIG_CD_PARAGRAPH || s == kSigHideWhen ||
        s == SIG_CD_PABFORMREF)
      return 1;
    if (IsText(s)) {
      const std::string_view t = RecordText(r);
      if (t.find_first_not_of(" \t") != std::string_view::npos) return 0;
    } else if ((s == SIG_CD_BEGIN || s == SIG_CD_END) && IsText(Construct(r))) {
    } else if (s == kSigTextEffect || s == kSigTextEffect2 || s == SIG_CD_SPANBEGIN || s == SIG_CD_SPANEND ||
               s == SIG_CD_COLOR) {
    } else {
      return 0;
    }
  }
  return 1;
}

std::uint16_t AppendEscapedText(RenderContext* c, const char* text, std::uint32_t length, int drop_line_ends,
                                int blanks_nbsp, int formula, int convert_line_ends, int line_end_form) {
  if (!c || !c->output_buffer || !c->output_cursor) return kRenderStatusNoRoom;
  if (!text || !length) return 0;
  // A pending automatic link comes first: its text stands before this one.
  std::uint16_t s = CloseAutoLink(c);
  std::string out;
  EscapeTextToString(c, std::string_view(text, length), drop_line_ends, blanks_nbsp, formula, 0, convert_line_ends,
                     line_end_form, &out);
  if (!s) s = WriteMarkup(c, out);
  return s;
}

std::uint16_t AppendAttributeValue(RenderContext* c, std::string_view text) { return Escape(c, text); }

std::uint16_t WriteLineBreak(RenderContext* c, int clear, int thin) {
  if (!c || !c->output_buffer || !c->output_cursor) return kRenderStatusNoRoom;
  CursorToEnd(c);
  const bool html = c->OutputFormat == 2;
  std::uint16_t s;
  if (c->clear_pending && clear) {
    if (c->OptionFlags1 & kOF1StandardFontTags) {
      s = WriteMarkup(c, html ? "<br clear=\"all\">" : "<br clear=\"all\"/>");
    } else {
      const char* line = thin ? "line-height:1px;" : "";
      s = WriteMarkup(c, std::string("<br style=\"clear:both;") + line + (html ? "\">" : "\"/>"));
    }
    if (c->OptionFlags4 & 0x8000) ++c->improvement_count;
    c->clear_pending = 0;
  } else {
    const char* style = thin ? " style=\"line-height:1px;\"" : "";
    s = WriteMarkup(c, std::string("<br") + style + (html ? ">" : " />"));
  }
  CursorToEnd(c);
  return s;
}

namespace {
constexpr std::uint32_t kRunScanLimit = 4096;

bool IsRunBoundary(std::uint16_t s) {
  switch (s) {
    case SIG_CD_TABLECELL: case SIG_CD_NESTEDTABLECELL: case SIG_CD_TABLEEND: case SIG_CD_NESTEDTABLEEND:
    case SIG_CD_TABLEBEGIN: case SIG_CD_NESTEDTABLEBEGIN: case SIG_CD_V4HOTSPOTEND: case SIG_CD_HOTSPOTEND:
    case SIG_CD_V5HOTSPOTEND: case kSigRule: case SIG_CD_GRAPHIC: case SIG_CD_BEGIN: case SIG_CD_LINK: case SIG_CD_LINKEXPORT:
      return true;
    default:
      return false;
  }
}
bool IsEmptyText(const cdrecord_info* r) { return r && IsText(r->signature) && r->record_length <= 8; }
FONTID RunFont(const cdrecord_info* r) {
  return r && r->data && r->record_length >= 8 ? LoadFontId(r->data + 4) : FONTID{};
}
void ClearLevelContent(RenderContext* c) {
  if (c->table_level < 10) c->content_flags[c->table_level] = 0;
}

// A colour record's value (flags at 2, red, green and blue at 4 to 6), zero-filled when short.
COLOR_VALUE ColourOf(const cdrecord_info* r) {
  COLOR_VALUE v;
  v.flags = RecordU16(r, 2);
  if (r && r->data && r->record_length >= 7) {
    v.red = r->data[4];
    v.green = r->data[5];
    v.blue = r->data[6];
  }
  return v;
}

// The line break of a NUL at the end of a record's text: doubled before a paragraph end (step of the run
// renderer), with the non-breaking text for an empty paragraph.
std::uint16_t RunEndBreak(RenderContext* c, const cdrecord_info* r, bool single) {
  const cdrecord_info* look = r->next;
  while (look && (IsEmptyText(look) || IsEnd(look) || look->signature == SIG_CD_COLOR ||
                  look->signature == kSigTextEffect))
    look = look->next;
  std::uint16_t s = 0;
  if (look && look->signature == SIG_CD_PARAGRAPH) {
    const cdrecord_info* prev = r->previous;
    const auto v4_end = [](const cdrecord_info* e) { return IsEnd(e) && Construct(e) == SIG_CD_V4HOTSPOTEND; };
    if (single && (v4_end(prev) || (prev && v4_end(prev->previous)))) {
      s = WriteMarkup(c, c->NbspText ? c->NbspText : "&#160;");
      if (!s) s = WriteLineBreak(c, 0, 0);
    } else if (single && (!prev || !IsText(prev->signature) || IsEmptyText(prev))) {
      s = WriteMarkup(c, c->NbspText ? c->NbspText : "&#160;");
    } else {
      s = WriteLineBreak(c, 0, 0);
    }
  }
  if (!s) s = WriteLineBreak(c, 0, 0);
  ClearLevelContent(c);
  return s;
}

// Records at which the text of a paragraph ends, for the blanks at the edges of its runs.
bool EndsParagraphText(const cdrecord_info* r) {
  switch (r->signature) {
    case SIG_CD_PARAGRAPH: case SIG_CD_PABREFERENCE: case SIG_CD_TABLEBEGIN: case SIG_CD_NESTEDTABLEBEGIN:
    case SIG_CD_TABLECELL: case SIG_CD_NESTEDTABLECELL: case SIG_CD_TABLEEND: case SIG_CD_NESTEDTABLEEND:
      return true;
    default:
      return false;
  }
}

// The paragraph's text after the run `r` begins with a blank or a line break, or there is none: a blank
// that ends the run would collapse there.
bool NoWordFollows(const RenderContext* c, const cdrecord_info* r) {
  for (const cdrecord_info* n = r->next; n; n = n->next) {
    if ((c->run_last && n->record_number > c->run_last->record_number) || EndsParagraphText(n)) return true;
    if (IsText(n->signature) && n->data && n->record_length > 8) return n->data[8] == ' ' || n->data[8] == 0;
  }
  return true;
}

// The paragraph's text before the run `r` is none, or ends in a line break: a blank that begins the run
// stands at the start of a line, where a reader of the markup drops it.
bool NoWordBefore(const RenderContext* c, const cdrecord_info* r) {
  std::uint32_t scanned = 0;
  for (const cdrecord_info* p = r->previous; p; p = p->previous) {
    if (++scanned > kRunScanLimit) return false;
    if ((c->run_first && p->record_number < c->run_first->record_number) || EndsParagraphText(p)) return true;
    if (IsText(p->signature) && p->data && p->record_length > 8) return p->data[p->record_length - 1] == 0;
  }
  return true;
}

std::uint16_t Repeat(RenderContext* c, const char* text, unsigned times) {
  std::string out;
  for (unsigned k = 0; k < times; ++k) out += text;
  return WriteMarkup(c, out);
}

// The characters of one record of a run (or of the computed text).
// The output buffer takes `bytes` stored bytes of text without a flush, however they are escaped or
// encoded (at most 10 output bytes a stored byte), with the room the text writer keeps before each
// character to spare.
bool StretchFits(const RenderContext* c, std::size_t bytes) {
  if (!c->output_buffer || !c->output_cursor) return false;
  const std::size_t used = static_cast<std::size_t>(c->output_cursor - c->output_buffer);
  return c->buffer_size > used && c->buffer_size - used > 16 * bytes + 64;
}

std::uint16_t RunCharacters(RenderContext* c, const cdrecord_info* r, std::string_view text, const FONTID& font) {
  const unsigned tab = c->TabWidth;
  const bool preserve = (c->OptionFlags1 & 0x40) != 0;
  const bool roundtrip = (c->OptionFlags1 & 0x40000) != 0;
  const bool url_links = (c->OptionFlags1 & 0x8000) != 0;
  const bool xml_entities = (c->OptionFlags3 & 0x800) != 0;
  const char* nbsp = c->NbspText ? c->NbspText : "&#160;";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  unsigned column = 0;
  std::size_t start = 0;
  std::uint16_t s = 0;
  const auto stretch = [&](std::size_t end) {
    if (!s && end > start) s = WriteStoredText(c, text.substr(start, end - start), TextMode::kMarkup);
  };
  const auto count = [&](bool was_tab) {
    if (tab >= 3 && !was_tab && ++column >= tab) column = 0;
  };
  // Bytes that need no look: not a blank, tab, NUL or character-set group byte, and no letter that may
  // start an automatic link.
  static constexpr auto kPlain = [] {
    // [url_links][byte]
    std::array<std::array<bool, 256>, 2> t{};
    for (int links = 0; links < 2; ++links)
      for (int b = 0x21; b < 256; ++b) {
        const int lower = b | 0x20;
        t[links][b] = !links || (lower != 'h' && lower != 'm' && lower != 's');
      }
    return t;
  }();
  const std::array<bool, 256>& plain_bytes = kPlain[url_links ? 1 : 0];
  // With preserved blanks, a blank is hard (written as the non-breaking text) where it would otherwise
  // collapse: before another blank, at the end of the paragraph's text (a blank ending the run before
  // another run's word stays a blank, so that the line may break there), or in a fixed-width face; any
  // other blank is written as it stands. A text that is not the record's own counts its end as the
  // paragraph's.
  const bool face_fixed = font.face == 4;
  const bool own_text = r && r->data && text.data() == reinterpret_cast<const char*>(r->data) + 8;
  const bool end_hard = preserve && n > 0 && p[n - 1] == ' ' && (!own_text || NoWordFollows(c, r));
  // Renderings meant to be imported again keep the blanks that begin a line: each is written as a
  // character reference to a blank, which a browser shows as the blank it is and the importer keeps.
  const bool lead_kept = roundtrip && n > 0 && p[0] == ' ' && own_text && NoWordBefore(c, r);
  const auto leads_line = [&](std::size_t k) { return roundtrip && (k == 0 ? lead_kept : p[k - 1] == 0); };
  const auto preserved_at = [&](std::size_t k) {
    return preserve && (face_fixed || (k + 1 < n ? p[k + 1] == ' ' : end_hard));
  };
  const auto hard_at = [&](std::size_t k) { return preserved_at(k) || leads_line(k); };
  // A byte the loop passes over as it stands: a plain one, a blank that joins the stretch and is not
  // hard (see below), or a letter that cannot start an automatic link here (CouldStartAutoLink says no).
  const auto passes = [&](std::size_t k, bool blanks_join) {
    const unsigned char b = p[k];
    if (plain_bytes[b]) return true;
    if (b == ' ') return blanks_join && !hard_at(k);
    if (!url_links || b < 0x21) return false;
    if (n - k <= 10) return true;
    const char first = static_cast<char>(b | 0x20), second = static_cast<char>(p[k + 1] | 0x20);
    return !((first == 'h' && second == 't') || (first == 'm' && second == 'a') || (first == 's' && second == 'k'));
  };
  for (std::size_t i = 0; i < n && !s;) {
    const unsigned char b = p[i];
    if (!c->pending_link && !c->symbol_font) {
      // A blank that is not hard joins the stretch when the buffer holds all of the text from the
      // stretch's start with room to spare (as the blank's own branch below decides for each blank, whose
      // shorter stretch then fits too).
      const bool blanks_join = StretchFits(c, n - start);
      if (passes(i, blanks_join)) {
        std::size_t j = i + 1;
        while (j < n && passes(j, blanks_join)) ++j;
        if (tab >= 3) column = static_cast<unsigned>((column + (j - i)) % tab);
        i = j;
        continue;
      }
    }
    if (IsAutoLinkPending(c)) {
      if (b >= 0x21 && b < 0x7F && IsAutoLinkChar(static_cast<char>(b))) {
        AddToAutoLink(c, text.substr(i, 1));
        ++i;
        start = i;
        count(false);
        continue;
      }
      s = CloseAutoLink(c);
      if (s) break;
    }
    // Symbol fonts: the byte's entity in the face's table.
    if (c->symbol_font && b >= 0x20 && b < 0x80) {
      if (const char* entity = SymbolFontCharToEntity(b, c->symbol_font, xml_entities ? 0 : 1)) {
        stretch(i);
        if (!s) s = WriteMarkup(c, std::string("&") + entity + ";");
        start = ++i;
        count(false);
        continue;
      }
    }
    if (b == 0) {
      stretch(i);
      if (!s) s = i + 1 == n ? RunEndBreak(c, r, n == 1) : WriteLineBreak(c, 0, 0);
      if (!s && i + 1 < n) ClearLevelContent(c);
      start = ++i;
      count(false);
      continue;
    }
    if (b == '\t') {
      stretch(i);
      if (s) break;
      // Renderings meant to be imported again mark every tab, whatever its width, so that it comes
      // back as a tab and not as the blanks that show it.
      const bool marked = roundtrip && tab > 0;
      if (marked) s = WriteMarkup(c, "<kbd class='NotesTab'>");
      if (s) break;
      if (tab == 0) {
        s = WriteMarkup(c, " ");
      } else if (tab <= 2) {
        s = Repeat(c, "&#8194;", tab);
      } else if (c->mail_header && ((text.size() > 5 && (text.starts_with("From:") || text.starts_with("Date:")))) ) {
        s = Repeat(c, "&#8195;", 5);
      } else if (c->mail_header && text.size() > 3 && text.starts_with("To:")) {
        s = Repeat(c, "&#8195;", 6);
      } else if (c->mail_header && text.size() > 7 && text.starts_with("Subject:")) {
        s = Repeat(c, "&#8195;", 4);
      } else {
        s = Repeat(c, "&#8194;", tab > column + 1 ? tab - column : 2 * tab - column);
      }
      if (!s && marked) s = WriteMarkup(c, "</kbd>");
      if (tab) column = 0;
      start = ++i;
      continue;
    }
    if (b == ' ') {
      const bool hard = hard_at(i);
      // A blank between words joins the stretch of text when the buffer holds the whole stretch with
      // room to spare: neither way of writing it could then reach the buffer's end, so the bytes and
      // every flush stay those of writing the text and the blank apart.
      if (!hard && StretchFits(c, i + 1 - start)) {
        ++i;
        count(false);
        continue;
      }
      stretch(i);
      if (s) break;
      if (hard && !preserved_at(i)) {
        while (i < n && p[i] == ' ') {
          s = s ? s : WriteMarkup(c, "&#32;");
          ++i;
          count(false);
        }
      } else if (hard) {
        while (i < n && p[i] == ' ') {
          s = s ? s : WriteMarkup(c, nbsp);
          ++i;
          count(false);
        }
      } else {
        s = WriteMarkup(c, " ");
        ++i;
        count(false);
      }
      start = i;
      continue;
    }
    if (url_links && (b == 'h' || b == 'H' || b == 'm' || b == 'M' || b == 's' || b == 'S') &&
        CouldStartAutoLink(c, text.substr(i))) {
      stretch(i);
      if (s) break;
      const std::size_t scheme = StartAutoLink(c, text.substr(i));
      if (scheme) {
        for (std::size_t k = 0; k < scheme; ++k) count(false);
        i += scheme;
        start = i;
        continue;
      }
      start = i;
    }
    if (b < 0x20 && b != '\t') {
      const std::size_t m = cs::MeasureLmbcsChar(text.substr(i));
      i += m ? m : 1;
    } else {
      ++i;
    }
    count(false);
  }
  stretch(n);
  return s;
}

}  // namespace

std::uint16_t ProcessXMLText(RenderContext* c, std::uint16_t nested, int blank, int) {
  cdrecord_info* r = c->record_;
  if (Debug(2) && r)
    plat::LogEvent(0, "ProcessXMLText - IN record_type=%ld, record_length=%ld", static_cast<long>(r->signature),
                   static_cast<long>(r->record_length));
  if (!r) return 0;
  const bool at_begin = IsBegin(r);
  if (at_begin) {
    r = r->next;
    c->record_ = r;
    if (!r) return 0;
  }
  // An empty run alone in its paragraph is still rendered (its font opening holds the place).
  // The scans look at the run's own paragraph; past kRunScanLimit records (a paragraph of nothing but
  // empty runs) the run counts as not alone, so that such input cannot make the walk quadratic.
  bool placeholder = true;
  std::uint32_t scanned = 0;
  for (const cdrecord_info* p = r->previous; p; p = p->previous) {
    if (++scanned > kRunScanLimit || (IsText(p->signature) && p->record_length > 8)) {
      placeholder = false;
      break;
    }
    if (p->signature == SIG_CD_PABREFERENCE) break;
  }
  while (r && !IsText(r->signature) && !IsEnd(r) && WithinRun(c) && r->next) {
    r = r->next;
    c->record_ = r;
  }
  std::uint16_t s = 0;
  scanned = 0;
  for (const cdrecord_info* n = r->next; n; n = n->next) {
    if (++scanned > kRunScanLimit || (IsText(n->signature) && n->record_length > 8)) {
      placeholder = false;
      break;
    }
    if (IsRunBoundary(n->signature)) {
      placeholder = false;
      const std::uint16_t sig = n->signature;
      if ((sig == SIG_CD_TABLECELL || sig == SIG_CD_NESTEDTABLECELL || sig == SIG_CD_TABLEEND ||
           sig == SIG_CD_NESTEDTABLEEND) &&
          IsEmptyText(r) && r->previous && r->previous->signature == SIG_CD_PABREFERENCE) {
        s = WriteLineBreak(c, 0, 0);
        ClearLevelContent(c);
      }
      break;
    }
    if (n->signature == SIG_CD_PABREFERENCE) {
      // A blank field's empty run before the reference that opens the first paragraph holds no place:
      // that paragraph's element follows it.
      if (IsEmptyText(r) && OpensFirstParagraph(c, n)) placeholder = false;
      break;
    }
  }
  CursorToEnd(c);
  if (!c->utf8_charset) PrepareRenderCharsets(c);
  bool rendered = false;
  if (!s && IsText(r->signature)) {
    if (r->record_length > 8) placeholder = false;
    if (r->record_length > 8 || placeholder || c->computed_text) {
      rendered = true;
    } else {
      Next(c);
    }
  }
  if (!s && rendered) {
    const std::uint16_t sig = r->signature;
    FONTID font = RunFont(r);
    const cdrecord_info* before = r->previous;
    if (IsBegin(before)) before = before->previous;
    if (before && before->signature == kSigTextEffect && before->record_length >= 8) font = RunFont(before);
    if (Debug(2)) plat::LogEvent(0, "ProcessXMLText - About to check color value");
    COLOR_VALUE colour_value;
    const COLOR_VALUE* colour = nullptr;
    const cdrecord_info* back = r->previous;
    while (back && IsText(back->signature)) back = back->previous;
    if (IsBegin(back)) {
      for (const cdrecord_info* f = r->next; f && (f->signature == SIG_CD_COLOR || IsText(f->signature)); f = f->next)
        if (f->signature == SIG_CD_COLOR) {
          colour_value = ColourOf(f);
          colour = &colour_value;
        }
    } else if (r->next && r->next->signature == SIG_CD_COLOR) {
      colour_value = ColourOf(r->next);
      colour = &colour_value;
    }
    // Flush before the run when the buffer is past the mark (lengths added in 32 bits).
    if (c->FlushSize && Fill(c) + (r->record_length > 8 ? r->record_length - 8 : 0) > OutputSinkThreshold(c->FlushSize)) {
      s = CloseAutoLink(c);
      if (!s) s = RunOutputSink(c, 0);
      CursorToEnd(c);
    }
    // The font opening; an opening that repeats the text just before it is taken back with its closers.
    const std::uint32_t before_fill = Fill(c);
    const CloseTagNode* top = c->close_tags[0];
    if (!s) ProcessXMLFont(&font, colour, nullptr, c, 0, 0, sig == SIG_CD_TEXT_ALT, placeholder ? 1 : 0, 0);
    CursorToEnd(c);
    const std::uint32_t written = Fill(c) - std::min(Fill(c), before_fill);
    if (written && before_fill >= written &&
        std::memcmp(c->output_buffer + before_fill - written, c->output_buffer + before_fill, written) == 0) {
      std::memset(c->output_buffer + before_fill, 0, written);
      c->output_cursor = c->output_buffer + before_fill;
      PopCloseTagsToMark(c, 0, top, nullptr);
    }
    // The characters, over every record of the run.
    for (;;) {
      std::string_view text = RecordText(r);
      std::string computed;
      if (c->computed_text && c->session) {
        text = std::string_view(c->session->scratch, ::strnlen(c->session->scratch, sizeof c->session->scratch));
      } else if (blank && IsBlankText(text.data(), static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF)))) {
        text = std::string_view("\0", 1);
      }
      if (!text.empty()) ClearLevelContent(c);
      if (!s) s = RunCharacters(c, r, text, font);
      cdrecord_info* next = r->next;
      while (next && next->signature == sig && IsEmptyText(next) && RunFont(next) == font) {
        r = next;
        c->record_ = r;
        next = r->next;
      }
      if (c->disabled_script_note[0]) {
        if (!s) s = CloseAutoLink(c);
        const std::string note(c->disabled_script_note, ::strnlen(c->disabled_script_note, sizeof c->disabled_script_note));
        const bool italic = IsCloseTagPending(c, 0, "</i>", 0);
        if (!s && !italic) s = WriteMarkup(c, "<i>");
        if (!s) s = Escape(c, note);
        if (!s && !italic) s = WriteMarkup(c, "</i>");
        c->disabled_script_note[0] = '\0';
      }
      if (s || !next || next->signature != sig || next->record_length <= 8 || RunFont(next) != font ||
          c->computed_text || (c->run_last && next->record_number > c->run_last->record_number))
        break;
      r = next;
      c->record_ = r;
    }
    if (!s) s = CloseAutoLink(c);
    PopRunCloseTags(c);
    CursorToEnd(c);
    Next(c);
  }
  if (nested == SIG_CD_TEXT || nested == SIG_CD_TEXT_ALT)
    while (c->record_ && !IsEnd(c->record_)) Next(c);
  if (IsCloseTagPending(c, 0, "</span>", 0)) PopCloseTags(c, 0, "</span>", 1, 0, 0, 0, 0);  // pending: no second look
  CursorToEnd(c);
  if (Debug(2)) plat::LogEvent(0, "ProcessXMLText - OUT");
  if (at_begin && IsEnd(c->record_)) Next(c);
  c->cell_started = 0;
  return s;
}

std::uint16_t ProcessXMLPassthru(RenderContext* c, std::uint16_t) {
  CursorToEnd(c);
  const std::uint32_t newlines = c->OptionFlags1 & (kOF1Newlines | kOF1CrlfNewlines);
  std::uint16_t s = 0;
  const auto copy = [&](std::string_view text) {
    while (!s && !text.empty()) {
      const std::size_t nul = FindLineBreak(text);
      s = WriteStoredText(c, text.substr(0, nul), TextMode::kPassthrough);
      if (nul == std::string_view::npos || s) break;
      const bool between = nul > 0 && nul + 1 < text.size() && IsAlnumByte(text[nul - 1]) && IsAlnumByte(text[nul + 1]);
      if (between) s = WriteMarkup(c, " ");
      else if (newlines) s = WriteMarkup(c, (c->OptionFlags1 & kOF1CrlfNewlines) ? "\r\n" : "\n");
      text.remove_prefix(nul + 1);
    }
  };
  // The begin record is always consumed, also when it is the last record of the stream or the run: the
  // walk would otherwise hand the same record back here for ever.
  const cdrecord_info* const begin = c->record_;
  while (!s && c->record_ && c->record_->signature != SIG_CD_HTMLEND && WithinRun(c) && c->record_->next) {
    const cdrecord_info* r = c->record_;
    if (IsText(r->signature) && r->record_length >= 9) {
      copy(RecordText(r));
    } else if (r->signature == SIG_CD_HOTSPOTBEGIN) {
      const std::uint16_t type = RecordU16(r, 4);
      const std::uint32_t flags = RecordU32(r, 6);
      if ((type == 1 || type == 22) && (flags & 0x10) && (flags & 0x40000) && r->record_length > 12) {
        const std::uint32_t n = std::min<std::uint32_t>(RecordU16(r, 10), r->record_length - 12);
        const std::string result(ComputeFormulaText(c, r->data + 12, n));
        if (!result.empty()) copy(result);
      }
    } else if (r->signature == SIG_CD_PARAGRAPH && c->NewlineOnParagraph) {
      s = WriteMarkup(c, "\r\n");
    }
    Next(c);
    if (!s) s = FlushTest(c);
  }
  if (c->record_ && c->record_ == begin) Next(c);
  c->cell_started = 0;
  return s;
}

void RegisterCapsuleHandle(RenderContext* c, std::uint32_t handle) {
  if (!c || !handle || IsCapsuleHandleRegistered(c, handle)) return;
  if (c->capsule_handle_count < std::size(c->capsule_handles)) c->capsule_handles[c->capsule_handle_count++] = handle;
}

bool IsCapsuleHandleRegistered(const RenderContext* c, std::uint32_t handle) {
  if (!c || !handle) return false;
  const std::uint16_t n = std::min<std::uint16_t>(c->capsule_handle_count, std::size(c->capsule_handles));
  return std::find(c->capsule_handles, c->capsule_handles + n, handle) != c->capsule_handles + n;
}

std::uint16_t ProcessXMLStream(RenderContext* c, std::uint16_t nested, std::uint16_t level, int mode) {
  if (!c || !c->output_buffer || !c->output_cursor) return kRenderStatusNoRoom;
  if (Debug(1)) {
    LSXLsiSession* s = c->session;
    char line[160];
    std::snprintf(line, sizeof line, "ProcessXMLStream - Nesting %d - Ctx_->record#=%ld", level,
                  static_cast<long>(c->record_ ? c->record_->record_number : 0));
    if (s) std::snprintf(s->work_buffer1, sizeof s->work_buffer1, "%s", line);
    ShowStatusMessage(line);
    plat::LogEvent(0, "%s", line);
  }
  if (Debug(2)) {
    plat::LogEvent(0, "PrXMLStr - IN with nested_datatype=%ld and nesting_level=%ld", static_cast<long>(nested),
                   static_cast<long>(level));
    if (IsBegin(c->record_))
      plat::LogEvent(0, "PrXMLStr - IN with BEGIN record_type=%ld length=%ld Signature=%ld",
                     static_cast<long>(c->record_->signature), static_cast<long>(c->record_->record_length),
                     static_cast<long>(Construct(c->record_)));
    if (level > 8) plat::LogEvent(0, "PrXMLStr - Nesting deep at %d", level);
  }
  c->style_scratch[0] = '\0';
  CursorToEnd(c);
  if (level == 0) SetUpOutermost(c);

  if (mode == kStreamFinish) {
    if (Debug(2)) plat::LogEvent(0, "PrXMLStr - Step 2");
    if (c->table_open) {
      CloseOpenTable(c);
      if (c->pending_closing_text) Put(c, c->pending_closing_text);
    }
    const std::uint16_t s = RunOutputSink(c, 1);
    CursorToEnd(c);
    if (s) return AbnormalEnd(c, level, s);
    if (level > 0) return 0;
    CleanUp(c, true);
    return 0;
  }

  if (c->OutputFormat == 0) {
    const std::uint16_t s = RenderPlainText(c);
    if (s) return AbnormalEnd(c, level, s);
    if (level == 0) {
      KeepHandlerStatus(c, mode == kStreamRender ? RunOutputSink(c, 1) : 0);
      CursorToEnd(c);
      CleanUp(c, true);
    }
    return 0;
  }

  std::uint16_t status = 0;
  if (level == 0) status = WriteDocumentFrame(c);
  if (!status) status = FlushTest(c);
  if (status == kRenderStatusNoRoom) return AbnormalEnd(c, level, status);
  status = 0;
  while (!status && WithinRun(c)) {
    const After after = c->record_->signature == SIG_CD_END ? EndRecord(c, nested, level)
                                                             : Dispatch(c, nested, level, &status);
    if (after == After::kReturn) {
      KeepHandlerStatus(c, status);
      return 0;
    }
    if (after == After::kFlush || status) {
      const std::uint16_t flush = FlushTest(c);
      if (flush) {
        KeepHandlerStatus(c, status);
        return AbnormalEnd(c, level, flush);
      }
    }
  }
  // A handler's status ends the walk; the page is still closed and the status is kept for the caller.
  KeepHandlerStatus(c, status);
  return NormalEnd(c, level, mode);
}
