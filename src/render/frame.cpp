// The document frame and the page end (see frame.h). The frame's pre-scan counts the fonts of the text
// runs (the most used one becomes the page's body style), notes which table and section kinds the chunk
// holds and builds the cell border classes; the paragraph-definition texts and hidden lists come from the
// paragraph pre-scan that runs before it.
#include "render/optionbits.h"
#include "render/recordfields.h"
#include "render/frame.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "render/attachments.h"
#include "render/fontwriter.h"
#include "render/headscripts.h"
#include "render/outputsink.h"
#include "render/paragraphs.h"
#include "render/recordstream.h"
#include "render/rendercontext.h"
#include "render/tablewalk.h"
#include "render/textpath.h"
#include "render/threadmap.h"
#include "richtext/chunk/engine.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/colors.h"
#include "richtext/records/imagesize.h"
#include "session/base64.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace {

using plat::LoadU16;
using plat::LoadU32;

constexpr std::uint16_t kSigTextEffect = 0xFFC3;
constexpr std::uint16_t kSigBar = 0xFFAC;
constexpr std::size_t kMaxBorderClasses = 20;
constexpr std::string_view kStyleOpen = "<style type=\"text/css\">";

struct BorderClass {
  std::string key;
  std::string rule;
};
using BorderClassTable = std::vector<BorderClass>;

FONTID FontAt(const cdrecord_info* r) {
  return r && r->data && r->record_length >= 8 ? LoadFontId(r->data + 4) : FONTID{};
}
std::uint32_t FontKey(const FONTID& f) {
  return static_cast<std::uint32_t>(f.face) | (static_cast<std::uint32_t>(f.attrib) << 8) |
         (static_cast<std::uint32_t>(f.color) << 16) | (static_cast<std::uint32_t>(f.size) << 24);
}
bool Within(const RenderContext* c, const cdrecord_info* r) {
  return r && (!c->run_last || r->record_number <= c->run_last->record_number);
}
std::uint32_t Fill(const RenderContext* c) { return static_cast<std::uint32_t>(c->output_cursor - c->output_buffer); }

// The option readers' buffers are not cleared first: the property reader terminates the value it writes,
// and nothing is read from the buffer when the key is absent (most keys asked for per page are).
bool HasOption(const RenderContext* c, const char* key) {
  if (OptionKeyAbsent(c, key)) return false;
  char value[kMessageBufferSize];
  const auto& k = c->key_index;
  return GetTokenizedPropertyValue(k.keys, k.key_lengths, k.count, key, value) != 0;
}

bool Newlines(const RenderContext* c) {
  return (c->OptionFlags1 & (kOF1Newlines | kOF1CrlfNewlines)) && !(c->OutputKindFlags & kKindQuotedPrintable);
}
bool FontTagMode(const RenderContext* c) {
  return (c->OptionFlags1 & kOF1StandardFontTags) && !(c->OptionFlags4 & kOF4HybridFontTags);
}

// The font id of a text run: its own, or that of a text-effect record directly before it (or before the
// BEGIN that precedes it).
FONTID RunFontId(const cdrecord_info* r) {
  const cdrecord_info* before = r->previous;
  if (before && before->signature == SIG_CD_BEGIN) before = before->previous;
  if (before && before->signature == kSigTextEffect && before->record_length >= 8) return FontAt(before);
  return FontAt(r);
}

// ---- border classes ----

BorderClassTable* Classes(const RenderContext* c) { return static_cast<BorderClassTable*>(c->border_classes); }

std::string BorderRule(const std::string& key, unsigned top, unsigned right, unsigned bottom, unsigned left) {
  char text[96];
  std::string rule = "td.brdr" + key + " {";
  if (top == right && right == bottom && bottom == left) {
    if (top) {
      std::snprintf(text, sizeof text, "border:%upx solid black", top);
      rule += text;
    } else {
      rule += "border:none; ";
    }
    return rule;
  }
  const auto side = [&](const char* set, const char* none, unsigned w) {
    if (w) {
      std::snprintf(text, sizeof text, set, w);
      rule += text;
    } else {
      rule += none;
    }
  };
  side("border-top:%upx solid black; ", "border-top:none; ", top);
  side("border-left:%upx solid black; ", "border-left:none; ", left);
  side("border-right: %upx solid black; ", "border-right:none; ", right);
  side("border-bottom: %upx solid black; ", "border-bottom:none; ", bottom);
  rule.resize(rule.size() - 2);
  return rule;
}

void CellBorderClass(RenderContext* c, const cdrecord_info* cell) {
  unsigned left, right, top, bottom;
  if (RecordU8(cell, 11) & 0x02) {
    const std::uint16_t w = RecordU16(cell, 12);
    left = w & 0xF;
    right = (w >> 4) & 0xF;
    top = (w >> 8) & 0xF;
    bottom = (w >> 12) & 0xF;
  } else {
    const std::uint8_t w = RecordU8(cell, 10);
    left = w & 0x3;
    right = (w >> 2) & 0x3;
    top = (w >> 4) & 0x3;
    bottom = (w >> 6) & 0x3;
  }
  // The widths the cell is drawn with: its left edge, and for a single-column cell its bottom edge, as
  // the neighbour there has them when the two differ.
  std::int16_t facing = 0;
  if (!GetAdjacentCellBorder(c, cell, 0x000F, static_cast<std::int16_t>(left), &facing, 1))
    left = static_cast<unsigned>(facing);
  if (CellColumnSpan(cell) == 1 && !GetAdjacentCellBorder(c, cell, 0xF000, static_cast<std::int16_t>(bottom), &facing, 1))
    bottom = static_cast<unsigned>(facing);
  if (FontTagMode(c)) return;
  auto* table = Classes(c);
  if (!table) c->border_classes = table = new BorderClassTable;
  if (table->size() >= kMaxBorderClasses) return;
  const std::string key = BorderClassKey(top, right, bottom, left);
  for (const BorderClass& b : *table)
    if (b.key == key) return;
  table->push_back({key, BorderRule(key, top, right, bottom, left)});
}

// ---- pre-scan ----

struct Counts {
  std::array<std::uint8_t, 256> face{}, colour{}, size{};
};

void Prescan(RenderContext* c, Counts* counts) {
  const bool expand_all = (c->OptionFlags6 & kOF6ExpandAll) != 0;
  for (const cdrecord_info* r = c->record_; Within(c, r); r = r->next) {
    const std::uint16_t sig = r->signature;
    if (IsText(sig)) {
      if (r->record_length <= 8) continue;
      const FONTID f = RunFontId(r);
      if (counts->face[f.face] < 255) ++counts->face[f.face];
      if (counts->size[f.size] < 255) ++counts->size[f.size];
      if (counts->colour[f.color] < 255) ++counts->colour[f.color];
    } else if (sig == SIG_CD_PRETABLEBEGIN) {
      const std::uint8_t viewer = RecordU8(r, 18);
      if (viewer == 8) c->caption_table_present = 1;
      else if (viewer == 1) c->click_table_present = 1;
      else if (viewer == 4 || (viewer == 5 && ((RecordU32(r, 4) & 0x80) || expand_all))) c->tabbed_table_present = 1;
    } else if ((sig == SIG_CD_V4HOTSPOTBEGIN && (RecordU16(r, 4) == 12 || RecordU16(r, 4) == 13)) || sig == kSigBar) {
      c->section_present = 1;
    } else if ((sig == SIG_CD_TABLECELL || sig == SIG_CD_NESTEDTABLECELL) && (c->OptionFlags1 & kOF1CSSBorders)) {
      CellBorderClass(c, r);
    } else if (sig == SIG_CD_PABDEFINITION) {
      c->highest_pab_id = std::max(c->highest_pab_id, RecordU16(r, 4));
    }
  }
}

// The first index of the largest count when that count is above `floor`, else `start`. The largest
// count is found by a branch-free pass (which the compiler vectorises), then its first index.
std::uint8_t Winner(const std::array<std::uint8_t, 256>& counts, unsigned floor, std::uint8_t start) {
  std::uint8_t best = 0;
  for (const std::uint8_t n : counts) best = std::max(best, n);
  if (best <= floor) return start;
  const auto* at = static_cast<const std::uint8_t*>(std::memchr(counts.data(), best, counts.size()));
  return static_cast<std::uint8_t>(at - counts.data());
}

// Renders a font's opening into `opening` and its closing tags into `closing`, writing nothing.
void FontTexts(RenderContext* c, const FONTID& font, const COLOR_VALUE* colour, int force_size, int rtl,
               std::string* opening, std::string* closing) {
  const CloseTagNode* mark = c->close_tags[0];
  // Only the texts are wanted: the direction state a right-to-left font sets stays as it was.
  const std::uint32_t direction = c->ForceDirection;
  const std::uint16_t improvements = c->improvement_count;
  ProcessXMLFont(&font, colour, nullptr, c, 1, force_size, rtl, 0, 0);
  c->ForceDirection = direction;
  c->improvement_count = improvements;
  if (c->session) opening->assign(c->session->work_buffer1, ::strnlen(c->session->work_buffer1, kMessageBufferSize));
  PopCloseTagsToMark(c, 0, mark, closing);
  c->last_font = FONTID{};
  c->symbol_font = 0;
}

std::uint16_t DefaultBodyFont(RenderContext* c, const Counts& counts, bool fragment) {
  const FONTID winner{Winner(counts.face, 1, 1), 0, Winner(counts.colour, 10, 0), Winner(counts.size, 1, 10)};
  NuvexRTItem* item = c->item;
  if (item) {
    item->default_font_face = 1;
    item->default_font_colour = 0;
    item->default_font_size = 10;
  }
  const bool comma = std::memchr(c->SubstituteFonts[0], ',', ::strnlen(c->SubstituteFonts[0], sizeof c->SubstituteFonts[0]));
  c->base_font = FONTID{static_cast<std::uint8_t>(comma ? 255 : 1), 0, 0, 10};
  c->base_font_set = 1;
  std::string global;
  const bool has_global = FrameOptionValue(c, "OpeningGlobalStyle=", &global);
  if (winner.face == 1 && winner.color == 0 && winner.size == 10) {
    return !fragment && has_global ? WriteMarkup(c, global) : 0;
  }
  std::string opening, closing;
  c->base_font_switch = 1;
  FontTexts(c, winner, nullptr, 1, 0, &opening, &closing);
  c->base_font_switch = 0;
  if (item) item->CreateInternalStyleMapping(opening.c_str(), closing.c_str(), FontKey(winner));
  if (FontTagMode(c)) {
    if (fragment && opening.size() > 6) {
      const std::uint16_t s = WriteMarkup(c, opening);
      c->pending_closing_text = "</font>";
      c->base_font = winner;
      return s;
    }
    return 0;
  }
  if (fragment) return 0;
  if (has_global) return WriteMarkup(c, global);
  if (opening.size() <= 20) return 0;
  std::string_view text(opening), decls;
  const bool curly = c->CurlyOpen && std::strcmp(c->CurlyOpen, "{") == 0;
  if (curly) {
    const std::size_t open = text.find('{');
    const std::size_t close = open == std::string_view::npos ? open : text.find(c->CurlyClose ? c->CurlyClose : "}", open + 1);
    if (close == std::string_view::npos) return 0;
    decls = text.substr(open + 1, close - open - 1);
  } else {
    const std::size_t open = text.find('"');
    const std::size_t close = open == std::string_view::npos ? open : text.find('"', open + 1);
    if (close == std::string_view::npos) return 0;
    decls = text.substr(open + 1, close - open - 1);
  }
  // The declarations stand in a style element: nothing in them may end it or start markup.
  if (decls.find_first_of("<>&") != std::string_view::npos) return 0;
  c->base_font = winner;
  return WriteMarkup(c, std::string(kStyleOpen) + "body {" + std::string(decls) + "}</style>");
}

// ---- links, scripts and the body ----

std::uint16_t Link(RenderContext* c, const char* before, const char* value, const char* after) {
  std::uint16_t s = WriteMarkup(c, before);
  if (!s) s = AppendAttributeValue(c, value);
  if (!s) s = WriteMarkup(c, after);
  return s;
}

std::uint16_t LinksAndScripts(RenderContext* c) {
  const std::string link_end = std::string("\"") + (c->EmptyTagSuffix ? c->EmptyTagSuffix : "") + ">\n";
  std::uint16_t s = 0;
  if (c->ExportStylesheet && *c->ExportStylesheet)
    s = Link(c, "<link rel=\"stylesheet\" type=\"text/css\" href=\"", c->ExportStylesheet, link_end.c_str());
  for (int i = 0; i < 4 && !s && c->IncludeCSSLink[i] && *c->IncludeCSSLink[i]; ++i)
    s = Link(c, "<link type=\"text/css\" href=\"", c->IncludeCSSLink[i], link_end.c_str());
  for (int i = 0; i < 4 && !s && c->IncludeJavaScript[i] && *c->IncludeJavaScript[i]; ++i)
    s = Link(c, "<script type=\"text/javascript\" src=\"", c->IncludeJavaScript[i], "\"></script>\n");
  if (!s && c->Onload && *c->Onload) {
    // The wrapper (a comment in HTML, character data in XHTML) closes inside the script element.
    s = WriteMarkup(c, ScriptOpening(c) + "window.onload = function() {" + ScriptBody(c, c->Onload) + "}\n" +
                           ScriptClosing(c));
  }
  return s;
}

bool SafeAjaxId(const std::string& v) { return !v.empty() && v.find_first_of(" \"&'<") == std::string::npos; }

std::uint16_t BodyOpening(RenderContext* c, bool fragment) {
  std::string opening;
  const bool has_opening = FrameOptionValue(c, "OpeningBody=", &opening);
  if (has_opening || fragment) {
    std::uint16_t s = has_opening ? WriteMarkup(c, opening) : 0;
    if (s || !fragment) return s;
    std::string ajax;
    if (FrameOptionValue(c, "AjaxID=", &ajax) && SafeAjaxId(ajax)) return WriteMarkup(c, "<div id='" + ajax + "'>");
    if (c->OptionFlags5 & kOF5OpeningTagPreset) {
      char paper[16];
      GetPaperColor(c->item ? c->item->note_handle : 0, paper, sizeof paper);
      return WriteMarkup(c, std::string("<body style='background: ") + paper + ";'>");
    }
    return 0;
  }
  std::string colour;
  if (!FrameOptionValue(c, "bgcolor=", &colour) || !IsCssColourText(colour)) {
    char paper[16];
    GetPaperColor(c->current_note, paper, sizeof paper);
    colour = paper;
  }
  // Built in place in one block: the opening is short, and this runs once per page.
  std::string body;
  body.reserve(160);
  body.append("<body style='background-color: ").append(colour).append(";");
  std::string number;
  std::uint32_t background_id = 0;
  if (FrameOptionValue(c, "BackgroundImgNoteID=", &number)) background_id = static_cast<std::uint32_t>(std::strtoul(number.c_str(), nullptr, 10));
  if (GetBackgroundImage(c->session, c->item ? c->item->note_handle : 0, background_id, c) && c->session) {
    const std::string image(c->session->scratch, ::strnlen(c->session->scratch, sizeof c->session->scratch));
    if (image.find_first_of("'\"<>&()\\") == std::string::npos)
      body.append("background-image:url(")
          .append(image)
          .append(");background-repeat:no-repeat;background-size:100% 100%;");
  }
  if (c->base_font.color >= 1 && c->base_font.color <= 239) {
    const PackedRGB v = ColorPalette[c->base_font.color];
    char text[32];
    std::snprintf(text, sizeof text, "color:#%02x%02x%02x;'>", RedOf(v), GreenOf(v), BlueOf(v));
    body += text;
  } else {
    body += "'>";
  }
  return WriteMarkup(c, body);
}

// Registers an internal style mapping for every font the text runs use that has none yet.
void FontStyleMappings(RenderContext* c) {
  NuvexRTItem* item = c->item;
  if (!item) return;
  std::set<std::uint32_t> seen;
  bool remembered = false;
  FONTID effect{};
  for (const cdrecord_info* r = c->record_; Within(c, r); r = r->next) {
    if (r->signature == kSigTextEffect) {
      effect = FontAt(r);
      remembered = true;
      continue;
    }
    if (!IsText(r->signature)) continue;
    if (r->record_length > 8) {
      const FONTID font = remembered ? effect : FontAt(r);
      const std::uint32_t key = FontKey(font);
      if (seen.insert(key).second && !item->GetStyleMappingByFontID(key, 1)) {
        COLOR_VALUE colour;
        const COLOR_VALUE* given = nullptr;
        const cdrecord_info* n = r->next;
        if (n && n->signature == SIG_CD_COLOR && n->data && n->record_length >= 7) {
          colour.flags = RecordU16(n, 2);
          colour.red = n->data[4];
          colour.green = n->data[5];
          colour.blue = n->data[6];
          given = &colour;
        }
        std::string opening, closing;
        FontTexts(c, font, given, 0, r->signature == SIG_CD_TEXT_ALT, &opening, &closing);
        item->CreateInternalStyleMapping(opening.c_str(), closing.c_str(), key);
      }
    }
    remembered = false;
  }
}

// The rules of the cell border classes for the style block (each closed with its brace).
std::string BorderHeadRules(const RenderContext* c) {
  const BorderClassTable* table = Classes(c);
  std::string rules;
  if (!table) return rules;
  for (const BorderClass& b : *table) {
    rules += b.rule + "}";
    if (Newlines(c)) rules += "\n";
  }
  return rules;
}

// Whether the page written so far (up to its first NUL) holds the tag, without regard to ASCII case.
bool PageHolds(const RenderContext* c, std::string_view tag) {
  std::string_view page(c->output_buffer, Fill(c));
  page = page.substr(0, page.find('\0'));
  if (tag.empty()) return false;
  const char first = tag.front();
  if (plat::AsciiLower(first) == first && plat::AsciiUpper(first) == first) {
    // A first character without case (the tags' '<'): only its places are tried.
    for (std::size_t at = page.find(first); at != std::string_view::npos; at = page.find(first, at + 1))
      if (plat::StartsWithNoCase(page.substr(at), tag)) return true;
    return false;
  }
  for (std::size_t at = 0; at + tag.size() <= page.size(); ++at)
    if (plat::AsciiLower(page[at]) == plat::AsciiLower(first) && plat::StartsWithNoCase(page.substr(at), tag))
      return true;
  return false;
}

// ---- the background picture ----

// The base64 of a background picture: at most 48,000 characters in the page; the MIME export reads
// "$$BackgroundUsed" up to 64,318 characters.
constexpr std::uint16_t kPageEncodedLimit = 48001;
constexpr std::size_t kBackgroundUsedLimit = 64318;
// The longest base64 text of a background picture the MIME export asks for.
constexpr std::uint16_t kBackgroundEncodedLimit = 64381;

struct BorrowedNote {
  std::uint32_t handle = 0;
  BorrowedNote() = default;
  BorrowedNote(const BorrowedNote&) = delete;
  BorrowedNote& operator=(const BorrowedNote&) = delete;
  ~BorrowedNote() {
    if (handle) plat::nsf::NoteClose(handle);
  }
};

}  // namespace

bool FrameOptionValue(const RenderContext* c, const char* key, std::string* out) {
  if (OptionKeyAbsent(c, key)) return false;
  char value[kMessageBufferSize];  // terminated by the reader when the key is present
  const auto& k = c->key_index;
  if (!GetTokenizedPropertyValue(k.keys, k.key_lengths, k.count, key, value) || !value[0]) return false;
  out->assign(value, ::strnlen(value, sizeof value));
  return true;
}

std::uint16_t WriteDocumentFrame(RenderContext* c) {
  const bool fragment = (c->OptionFlags1 & kOF1Generation) != 0;
  const bool inline_styles = (c->OptionFlags2 & kOF2MoveStylesInline) != 0;
  // 1-2.
  c->table_level = 0;
  c->layer_depth = 0;
  std::uint16_t s = inline_styles ? 0 : WriteMarkup(c, kStyleOpen);
  // 3-6. The pre-scan.
  if (QuorvelDebugLevel() > 2) plat::LogEvent(0, "PrXMLStr - Step 3");
  Counts counts;
  counts.face[1] = counts.colour[0] = counts.size[10] = 50;
  c->caption_table_present = c->tabbed_table_present = c->section_present = 0;
  c->highest_pab_id = 0;
  if (c->richtext_writer && c->richtext_writer->pab_definition) std::memset(c->richtext_writer->pab_definition, 0, 90);
  Prescan(c, &counts);
  // 7.
  std::string info;
  if (!s && FrameOptionValue(c, "AddStyleSheetInfo=", &info)) s = WriteMarkup(c, info);
  // 8. The style block.
  const auto ends_with_open = [c] {
    const std::uint32_t n = Fill(c);
    return n >= kStyleOpen.size() &&
           std::string_view(c->output_cursor - kStyleOpen.size(), kStyleOpen.size()) == kStyleOpen;
  };
  const auto drop_open = [c] {
    c->output_cursor -= kStyleOpen.size();
    std::memset(c->output_cursor, 0, kStyleOpen.size());
  };
  if (!s && !inline_styles) {
    std::string rules = ParagraphHeadRules(c);
    // The border classes the cells refer to stand in the same style element.
    const std::string borders = FontTagMode(c) ? std::string() : BorderHeadRules(c);
    if (!borders.empty())
      rules = rules.empty() ? std::string(kStyleOpen) + borders + "</style>"
                            : rules.substr(0, rules.size() - std::string_view("</style>").size()) + borders + "</style>";
    if (FontTagMode(c)) {
      if (ends_with_open()) drop_open();
      else s = WriteMarkup(c, "</style>");
    } else if (ends_with_open() && ((c->OptionFlags1 & kOF1StandardFontTags) || rules.empty())) {
      drop_open();
    } else {
      if (Newlines(c)) s = WriteMarkup(c, "\n");
      // The rules without the style element the paragraph code wraps them in.
      constexpr std::string_view kClose = "</style>";
      if (!s && rules.size() > kStyleOpen.size() + kClose.size())
        s = WriteMarkup(c, std::string_view(rules).substr(kStyleOpen.size(), rules.size() - kStyleOpen.size() - kClose.size()));
      if (!s) s = WriteMarkup(c, kClose);
    }
  }
  // 9.
  if (!s) s = DefaultBodyFont(c, counts, fragment);
  // 10.
  if (!s && !fragment) s = LinksAndScripts(c);
  // 11.
  if (!s && (!fragment || (c->OptionFlags2 & kOF2Preset))) {
    std::string head;
    const bool has_head = HasOption(c, "HeadTag=");
    if (has_head) FrameOptionValue(c, "HeadTag=", &head);
    if (!has_head || (FindNoCase(head.c_str(), "<head>") && !FindNoCase(head.c_str(), "</head>"))) {
      s = WriteTabbedCSSHeader(c);
      if (!s && !fragment) s = WriteMarkup(c, "</head>");
    }
  }
  // 12.
  if (!s && !fragment && Newlines(c)) s = WriteMarkup(c, "\n");
  // 13.
  if (!s && !(c->OptionFlags6 & kOF6WrapMailFields)) s = BodyOpening(c, fragment);
  // 14.
  if (!s && (c->OptionFlags5 & kOF5Epub)) s = WriteMarkup(c, "<p><a id=\"_TOP_\"></a></p>");
  // 15.
  if (!s && (c->OptionFlags2 & kOF2OpenFormElement)) WriteTabbedTableScript(c, c->item ? c->item->note_handle : c->current_note);
  else if (!s && fragment && (c->OptionFlags2 & kOF2Preset)) s = WriteTabbedCSSHeader(c);
  // 16.
  if (!s) FontStyleMappings(c);
  // 17.
  ClearCloseTags(c);
  if (PageHolds(c, "<html")) PushCloseTag(c, 0, "</html>");
  if (PageHolds(c, "<body")) PushCloseTag(c, 0, "</body>");
  // 18. Tables and sections are numbered from 1 in every page.
  c->table_level = 0;
  c->tables.counter = 0;
  for (TableLevelState& level : c->tables.levels) level = TableLevelState{};
  c->section_counter = 0;
  return s;
}

std::uint16_t WritePageEnd(RenderContext* c, int mode) {
  std::uint16_t s = 0;
  const auto keep = [&s](std::uint16_t status) {
    if (status && !s) s = status;
  };
  const bool images_at_bottom = (c->OptionFlags5 & kOF5ImageAttachmentsAtBottom) != 0;
  // 1. The attached-images trailer stands at the end of the body while the body is open.
  if (images_at_bottom && c->attached_images[0] && IsCloseTagPending(c, 0, "</body>", 0))
    keep(WriteAttachedImagesTrailer(c));
  if (mode == kStreamRender) WriteThreadMapAtPageEnd(c);  // a collection page's map, inside its body
  // 2. Every pending closing tag, the frame's "</body>" and "</html>" among them.
  while (c->close_tags[0]) PopCloseTags(c, 0, nullptr, 1, 0, 0, 0, 0);
  if (mode != kStreamRender) return s;
  // 3.
  if (c->table_open) {
    if (c->row_open) keep(WriteMarkup(c, "</tr>"));
    keep(WriteMarkup(c, "</table>"));
    c->table_open = c->row_open = 0;
  }
  if (c->pending_closing_text) keep(WriteMarkup(c, c->pending_closing_text));
  c->pending_closing_text = nullptr;
  // 4. A page without a body gets the trailer after everything else.
  if (images_at_bottom && c->attached_images[0]) keep(WriteAttachedImagesTrailer(c));
  c->attached_images[0] = '\0';
  // A page of a collection's CSV or JSON export is closed like any other: the frame pushed "</body>" and
  // "</html>" for the openings its page holds, and step 2 wrote them; writing them again would close the
  // page twice.
  keep(RunOutputSink(c, 1));
  return s;
}

void ReleaseFrameState(RenderContext* c) {
  delete Classes(c);
  c->border_classes = nullptr;
}

void GetPaperColor(std::uint32_t note, char* out, std::size_t size) {
  if (!out || !size) return;
  const std::uint32_t v = GetPaperColorValue(note);
  // "#rrggbb" in lower-case hex, cut to the room given (as snprintf would).
  constexpr char kHex[] = "0123456789abcdef";
  const unsigned parts[3] = {RedOf(v), GreenOf(v), BlueOf(v)};
  char text[7] = {'#'};
  for (int i = 0; i < 3; ++i) {
    text[1 + 2 * i] = kHex[(parts[i] >> 4) & 0xF];
    text[2 + 2 * i] = kHex[parts[i] & 0xF];
  }
  const std::size_t n = std::min(sizeof text, size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

std::uint32_t GetPaperColorValue(std::uint32_t note) {
  namespace nsf = plat::nsf;
  if (!note) return 0xFFFFFF;
  nsf::ItemRef ref;
  if (nsf::ItemFind(note, "$PaperColorEx", &ref) == plat::NOERROR) {
    std::span<const std::uint8_t> value;
    if (nsf::ItemValue(note, ref.id, &value) == plat::NOERROR && value.size() >= 2 + 7)
      return PackRGB(value[2 + 4], value[2 + 5], value[2 + 6]);
    return 0xFFFFFF;
  }
  if (nsf::ItemIsPresent(note, "$PaperColor")) {
    const double n = nsf::ItemGetNumber(note, "$PaperColor", 1.0);
    if (n >= 0 && n < 240 && static_cast<unsigned>(n) != 1) return ColorPalette[static_cast<unsigned>(n)];
  }
  return 0xFFFFFF;
}

int GetBackgroundImage(LSXLsiSession* session, std::uint32_t note, std::uint32_t background_note_id, RenderContext* c) {
  namespace nsf = plat::nsf;
  if (!session || !note) return 0;
  const char* item_name = nullptr;
  for (const char* name : {"$BackgroundBody", "$BackgroundR5", "$Background"})
    if (nsf::ItemIsPresent(note, name)) {
      item_name = name;
      break;
    }
  // The background note of the same database, opened here and closed on every path.
  BorrowedNote other;
  if (!item_name) {
    if (!background_note_id) return 0;
    if (nsf::NoteOpen(nsf::NoteDb(note), background_note_id, 0, &other.handle) != plat::NOERROR) {
      other.handle = 0;
      return 0;
    }
    for (const char* name : {"$BackgroundR5", "$Background"})
      if (nsf::ItemIsPresent(other.handle, name)) {
        item_name = name;
        break;
      }
    if (!item_name) return 0;
  }
  const std::uint32_t source = other.handle ? other.handle : note;
  // The first graphic of the background item, read through a temporary item and its chunks.
  NuvexRTItem item(session);
  if (item.ConnectBackend(source, item_name, 0) != plat::NOERROR || !item.IsConnected || !item.state) return 0;
  std::unique_ptr<NuvexRTChunk> everything(item.DefineChunk("Everything"));
  if (!everything || everything->GetCount("Graphic") < 1) return 0;
  everything->ConvertBitmaps("");
  if (!item.state->loaded_body) item.state->loaded_body = LoadItemRecords(&item, 1, nullptr, 0, nullptr, nullptr);
  std::unique_ptr<NuvexRTChunk> graphic(item.DefineChunk("Graphic 1"));
  if (!graphic) return 0;
  char format[133] = {};
  graphic->GetPropertyText("GraphicFormat", format, sizeof format);
  const std::string_view kind(format);
  const auto leave = [session](const std::string& text) {
    const std::size_t n = std::min(text.size(), sizeof session->scratch - 1);
    std::memcpy(session->scratch, text.data(), n);
    session->scratch[n] = '\0';
    session->scratch_length = static_cast<std::uint16_t>(n);
  };
  if (kind.find("Image Resource") != std::string_view::npos && kind.find("formula") == std::string_view::npos) {
    char name[kMessageBufferSize] = {};
    graphic->GetPropertyText("GraphicOffset", name, sizeof name);
    leave(name);
    return 1;
  }
  const std::string word = plat::ToLowerAscii(kind);
  if (word != "jpeg" && word != "gif" && word != "png") return 0;
  const std::string type = "image/" + word + ";";
  const bool mime = c && c->MimeMode && !other.handle;
  const char* encoded = graphic->GetEncodedValue(mime ? kBackgroundEncodedLimit : kPageEncodedLimit, 0, 0);
  if (!encoded) return 0;
  const std::string picture(encoded, session->scratch_length);
  if (mime) {
    // The MIME export reads the item back (at most kBackgroundUsedLimit characters) and sends the
    // picture as the related part the reference names.
    if (type.size() + picture.size() > kBackgroundUsedLimit) return 0;
    if (nsf::ItemSetText(note, "$$BackgroundUsed", type + picture) != plat::NOERROR) return 0;
    leave("cid:_background_image");
    return 1;
  }
  // The picture stands in the page as a data URL.
  leave("data:" + type + "base64," + picture);
  return 1;
}

bool IsCssColourText(std::string_view t) {
  const auto hex = [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; };
  if (t.size() > 1 && t[0] == '#') {
    const std::string_view digits = t.substr(1);
    const std::size_t n = digits.size();
    return (n == 3 || n == 4 || n == 6 || n == 8) && std::all_of(digits.begin(), digits.end(), hex);
  }
  for (const std::string_view fn : {"rgb(", "rgba("}) {
    if (t.size() > fn.size() + 1 && plat::EqualsNoCase(t.substr(0, fn.size()), fn) && t.back() == ')') {
      const std::string_view inner = t.substr(fn.size(), t.size() - fn.size() - 1);
      return std::all_of(inner.begin(), inner.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || ch == ',' || ch == ' ' || ch == '.' || ch == '%';
      });
    }
  }
  return !t.empty() && t.size() <= 32 &&
         std::all_of(t.begin(), t.end(), [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)) != 0; });
}

std::string BorderClassKey(unsigned top, unsigned right, unsigned bottom, unsigned left) {
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string{kHex[top & 0xF], kHex[right & 0xF], kHex[bottom & 0xF], kHex[left & 0xF]};
}

const char* FindBorderClassRule(const RenderContext* c, std::string_view key) {
  const BorderClassTable* table = c ? Classes(c) : nullptr;
  if (!table) return nullptr;
  for (const BorderClass& b : *table)
    if (b.key == key) return b.rule.c_str();
  return nullptr;
}
