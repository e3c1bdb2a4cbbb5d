// The main walk (see walk.h).
#include "htmlimport/walk.h"

#include <array>
#include <atomic>
#include <string_view>
#include <vector>

#include "htmlimport/attributes.h"
#include "htmlimport/blocks.h"
#include "htmlimport/capture.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/forminputs.h"
#include "htmlimport/hrule.h"
#include "htmlimport/images.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/inline.h"
#include "htmlimport/layers.h"
#include "htmlimport/links.h"
#include "htmlimport/lists.h"
#include "htmlimport/sections.h"
#include "htmlimport/tablecells.h"
#include "htmlimport/textrun.h"
#include "platform/cd/header.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "render/cssrules.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/cdrecord.h"
#include "session/utilities.h"

namespace {

// Process-wide: ConvertHtmlNodes stores the level here as it starts, so walks on several threads
// share the last value stored. It is atomic because such stores and reads may overlap.
std::atomic<int> g_debug_level{0};
// Walks running on this thread; read by every lookup's debug test (initial-exec, as the edit counts).
[[gnu::tls_model("initial-exec")]] thread_local int t_walks = 0;

// Counts a walk for as long as the object lives, so any return from the walk takes the count back.
// A count instead of a flag keeps an outer walk counted when an inner one on the same thread ends.
// Copying is deleted because a copy would decrement without having incremented.
struct WalkRunning {
  WalkRunning() { ++t_walks; }
  ~WalkRunning() { --t_walks; }
  WalkRunning(const WalkRunning&) = delete;
  WalkRunning& operator=(const WalkRunning&) = delete;
};

constexpr std::uint16_t kSigParagraph = 129;
constexpr std::uint16_t kSigPabReference = 131;

// Elements handled alike share a kind. kOther doubles as "no match" in KindOf, so a tag listed
// under it would look the same as one not listed.
enum class Kind { kOther, kBr, kFont, kStyle, kA, kButton, kBody, kScript, kBlock, kCenter, kSpan, kKbd, kHeading,
                  kImage, kHr, kTable, kTr, kCell, kList, kLi, kInput, kDl, kAbbr, kHead };

struct TagKind {
  const char* name;
  Kind kind;
};
// Order matters if two names resolve to the same tag entry: the earlier line decides the kind, in
// the row table as well as in the search of KindOf.
constexpr TagKind kTagKinds[] = {
    {"br", Kind::kBr},       {"font", Kind::kFont},         {"style", Kind::kStyle},   {"a", Kind::kA},
    {"button", Kind::kButton}, {"body", Kind::kBody},       {"script", Kind::kScript}, {"div", Kind::kBlock},
    {"p", Kind::kBlock},     {"pre", Kind::kBlock},         {"blockquote", Kind::kBlock}, {"center", Kind::kCenter},
    {"span", Kind::kSpan},   {"kbd", Kind::kKbd},           {"h1", Kind::kHeading},    {"h2", Kind::kHeading},
    {"h3", Kind::kHeading},  {"h4", Kind::kHeading},        {"h5", Kind::kHeading},    {"h6", Kind::kHeading},
    {"img", Kind::kImage},   {"hr", Kind::kHr},             {"table", Kind::kTable},   {"tr", Kind::kTr},
    {"td", Kind::kCell},     {"th", Kind::kCell},           {"ul", Kind::kList},       {"ol", Kind::kList},
    {"li", Kind::kLi},       {"input", Kind::kInput},       {"textarea", Kind::kInput}, {"dl", Kind::kDl},
    {"abbr", Kind::kAbbr},   {"acronym", Kind::kAbbr},      {"head", Kind::kHead},
};

// Elements are told apart by their tag entry; "v:imagedata" is outside the tag table and goes by name.
Kind KindOf(const cleaner_node_info* node) {
  constexpr std::size_t kCount = sizeof(kTagKinds) / sizeof(kTagKinds[0]);
  static const std::array<const cleaner_tag_info*, kCount> entries = [] {
    std::array<const cleaner_tag_info*, kCount> e{};
    for (std::size_t i = 0; i < kCount; ++i) e[i] = FindCleanerTag(kTagKinds[i].name);
    return e;
  }();
  // The same answer by the entry's row in the tag table (the first kind named for a row), so that a node
  // costs one read instead of a search of the kinds: the walk asks for every element twice.
  static const std::array<Kind, kCleanerTagCount> by_row = [] {
    std::array<Kind, kCleanerTagCount> k{};
    k.fill(Kind::kOther);
    std::array<bool, kCleanerTagCount> set{};
    for (std::size_t i = 0; i < kCount; ++i) {
      // Names without a tag entry are left out here, as are entries outside the table; the latter
      // are still found by the linear search below.
      if (!entries[i] || entries[i] < CleanerTagTable || entries[i] >= CleanerTagTable + kCleanerTagCount) continue;
      const auto row = static_cast<std::size_t>(entries[i] - CleanerTagTable);
      if (!set[row]) k[row] = kTagKinds[i].kind;
      set[row] = true;
    }
    return k;
  }();
  // A null tag passes through both branches without a match, so it ends as kOther unless the
  // element name decides.
  Kind kind = Kind::kOther;
  if (node->tag >= CleanerTagTable && node->tag < CleanerTagTable + kCleanerTagCount) {
    kind = by_row[static_cast<std::size_t>(node->tag - CleanerTagTable)];
  } else {
    for (std::size_t i = 0; i < kCount && kind == Kind::kOther; ++i)
      if (entries[i] && node->tag == entries[i]) kind = kTagKinds[i].kind;
  }
  if (kind != Kind::kOther) return kind;
  if (node->element && std::string_view(node->element) == "v:imagedata") return Kind::kImage;
  return Kind::kOther;
}

bool IsTextRecord(const cdrecord_info* r) {
  return r && (r->signature == kSigImportText || r->signature == kSigImportTextRtl);
}

void Store(htmlimport_info* import, std::uint16_t status) { SetImportStatus(import, status); }

// A line break, or at the paragraph text limit a new paragraph (step 5 of the walk).
void LineBreak(AlterContext* c, htmlimport_info* import, cleaner_node_info* br) {
  // Dl elements come through here too, at their start and at their end, so `br` may be a dl and
  // the sibling tests below then look at its surroundings. The header is null when no text header
  // is current.
  const std::uint8_t* header = CurrentTextHeader(c);
  if (import->paragraph_text_bytes > kParagraphTextLimit) {
    std::uint8_t paragraph[2] = {kSigParagraph, 2};
    // The two id bytes come from the operation's current reference record. When both are 0 there
    // is none, and the import's base paragraph id is stored in their place.
    std::uint8_t reference[4] = {kSigPabReference, 4, c->pab_reference_record[2], c->pab_reference_record[3]};
    if (!reference[2] && !reference[3]) plat::StoreU16(reference + 2, import->base_paragraph_id);
    // The new paragraph needs its reference directly after it, then an empty text record in the
    // current font for the text that follows. The byte count then restarts at 0; otherwise the
    // next break would open a paragraph again.
    Store(import, AppendImportRecord(paragraph, kSigParagraph, 2, import));
    Store(import, AppendImportRecord(reference, kSigPabReference, 4, import));
    Store(import, AppendImportText("", 0, header, import));
    import->paragraph_text_bytes = 0;
    return;
  }
  const cleaner_node_info* parent = br->parent;
  const bool last_of_div = !br->next && IsElement(parent, "div");
  // Covers <div><span>ab<br></span></div>: the break ends the span and the span ends the div, so
  // the break is in effect the last thing in the div.
  const bool last_of_span_in_div = !br->next && IsElement(parent, "span") && parent && !parent->next &&
                                   IsElement(parent->parent, "div");
  const bool before_block = br->next && HasTagFlag(br->next, kTagParagraphBlock);
  if (last_of_div || last_of_span_in_div || before_block) {
    // At a block boundary no break character is written. An empty text record is added only when
    // the insert point is a record other than text; with no insert point nothing is written.
    if (import->insert_point && !IsTextRecord(import->insert_point))
      Store(import, AppendImportText("", 0, header, import));
    return;
  }
  // A break is a text record holding a single zero byte, hence the explicit length 1; the empty
  // records above pass length 0.
  const char zero = '\0';
  Store(import, AppendImportText(&zero, 1, header, import));
}

}  // namespace

// Sends a text node one of two ways: to the style sheet parser while in_style is set, else to
// ConvertHtmlTextRun. Text in the head outside a style is dropped, as is text of a link whose text
// was already consumed, until EndTag clears that flag at the closing anchor.
void ConvertTextNode(AlterContext* c, htmlimport_info* import, cleaner_node_info* node, int debug) {
  if (debug > 2) plat::LogEvent(0, "TextNode in");
  if (node->end != 0 && (!import->in_head || import->in_style)) {
    if (import->in_style) {
      const std::string_view text = NodeText(import->parser, node);
      // Style text longer than one call takes goes in pieces that end at a closing brace.
      std::string_view rest = text;
      while (!rest.empty()) {
        std::size_t n = rest.size();
        if (n > 0xFFFF) {
          // The length is passed in 16 bits. With 70000 bytes and the last brace of the first
          // 65535 at index 65000, the first piece is 65001 bytes and the second 4999. Without a
          // brace the cut falls at 65535. A piece has at least one byte, so the loop ends.
          const std::size_t brace = rest.substr(0, 0xFFFF).rfind('}');
          n = brace == std::string_view::npos ? 0xFFFF : brace + 1;
        }
        Store(import, ParseStyleSheet(import, nullptr, rest.data(), static_cast<std::uint16_t>(n)));
        rest.remove_prefix(n);
      }
    } else if (!import->link_text_consumed) {
      Store(import, ConvertHtmlTextRun(c, import, node));
      // An empty text node leaves the insert point where it was.
      if (node->end > node->start) import->insert_point = import->current_record;
    }
  }
  if (debug > 2) plat::LogEvent(0, "TextNode out");
}

namespace {

// A missing or empty type counts as CSS; any other value must equal text/css, ignoring case.
bool IsCssType(const cleaner_node_info* node) {
  const char* type = GetAttributeValue(node, "type");
  return !type || !*type || plat::EqualsNoCase(type, "text/css");
}

// The start handling of an element; true when the node is passed over (no children, no end handling).
// `resume` receives the node whose next sibling the walk goes on with, when that is not the node's own.
bool StartTag(AlterContext* c, htmlimport_info* import, cleaner_node_info* node, std::uint16_t depth, Kind kind,
              int debug, cleaner_node_info** resume) {
  if (debug > 2) plat::LogEvent(0, "StartTag in with %s", node->element);
  import->in_style = 0;
  const std::uint16_t child_depth = static_cast<std::uint16_t>(depth + 1);
  switch (kind) {
    case Kind::kBr: LineBreak(c, import, node); break;
    case Kind::kStyle:
      if (IsCssType(node)) import->in_style = 1;
      break;
    case Kind::kA:
      // Inside an open link, a further anchor is converted only when it is a pure target, with a
      // name and no href.
      if (!import->in_link || (FindAttribute(node, "name") && !FindAttribute(node, "href")))
        Store(import, ConvertHtmlAnchor(c, import, node, child_depth));
      break;
    case Kind::kButton:
    case Kind::kHead: break;
    // The script's text is skipped through the flag instead of a true result, so the node still
    // goes through the normal end step of the walk.
    case Kind::kScript: import->skip_children = 1; break;
    case Kind::kImage:
      // One-shot flag: it swallows a single image and is cleared here, so the next one is
      // converted again.
      if (import->skip_next_image) {
        import->skip_next_image = 0;
        break;
      }
      Store(import, ConvertHtmlImage(c, import, node, child_depth));
      break;
    case Kind::kTable:
      // Section recognition comes before table conversion. If either claims the table, its rows
      // are not walked and ConvertTableEnd is not called for it.
      if (RecognizeSection(import, node, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) return true;
      if (ConvertTableStart(c, import, node)) return true;
      break;
    case Kind::kTr:
      if (PassOverRow(import, node)) return true;
      break;
    case Kind::kCell:
      if (ConvertCellStart(c, import, node)) {
        // Resuming from the last sibling gives the walk a null next node, so it drops this list
        // and returns to the row.
        cleaner_node_info* last = node;
        while (last->next) last = last->next;
        *resume = last;  // the rest of a label row is not converted
        return true;
      }
      break;
    case Kind::kDl: LineBreak(c, import, node); break;
    case Kind::kFont: ConvertFontStart(c, import, node); break;
    case Kind::kHr: Store(import, ConvertHorizontalRule(c, import, node)); break;
    case Kind::kBlock:
      // EndTag does not repeat this test, so ConvertBlockEnd also runs for a layer div that had no
      // ConvertBlockStart.
      if (IsElement(node, "div") && IsLayerDiv(import, node)) {  // a positioned div is a layer
        Store(import, ConvertHtmlLayer(c, import, node));
        break;
      }
      ConvertBlockStart(c, import, node);
      break;
    case Kind::kCenter: ConvertBlockStart(c, import, node); break;
    case Kind::kHeading: ConvertHeadingStart(c, import, node); break;
    case Kind::kSpan: ConvertSpanStart(c, import, node); break;
    case Kind::kAbbr: ConvertAbbrStart(c, import, node); break;
    case Kind::kBody: ConvertBodyStart(c, import, node); break;
    case Kind::kList: ConvertListStart(c, import, node); break;
    case Kind::kLi: ConvertListItem(c, import, node); break;
    case Kind::kInput: Store(import, ConvertHtmlFormControl(c, import, node, child_depth)); break;
    case Kind::kKbd:
      // The converter returns the last node it covered; the walk goes on after that one, so the
      // covered siblings are not converted twice.
      if (cleaner_node_info* last = ConvertTabKbd(c, import, node)) {
        *resume = last;
        return true;
      }
      break;
    case Kind::kOther: break;
    default: break;
  }
  return false;
}

void EndTag(AlterContext* c, htmlimport_info* import, cleaner_node_info* node, std::uint16_t depth, int debug) {
  if (debug > 3) plat::LogEvent(0, "POSTPROCESS StartTag in with %s", node->element);
  [[maybe_unused]] const std::uint16_t child_depth = static_cast<std::uint16_t>(depth + 1);
  // KindOf reads the tag entry, and elements without one had no start handling either, so they are
  // treated as kOther.
  switch (node->tag ? KindOf(node) : Kind::kOther) {
    case Kind::kA:
      if (import->in_link) Store(import, CloseHtmlAnchor(c, import));
      import->font_colour_text[0] = '\0';
      import->link_text_consumed = 0;
      break;
    case Kind::kHead: import->in_head = 0; break;
    case Kind::kDl: LineBreak(c, import, node); break;
    case Kind::kFont: ConvertFontEnd(c, import, node); break;
    case Kind::kBlock: ConvertBlockEnd(c, import, node); break;
    case Kind::kHeading: ConvertHeadingEnd(c, import, node); break;
    case Kind::kSpan: ConvertSpanEnd(c, import, node); break;
    case Kind::kAbbr: ConvertAbbrEnd(c, import, node); break;
    case Kind::kList: ConvertListEnd(c, import, node); break;
    case Kind::kTable: ConvertTableEnd(c, import, node); break;
    case Kind::kBody:
      Store(import, 0);
      ConvertBodyEnd(c, import);
      break;
    default: break;
  }
  if (debug > 4) plat::LogEvent(0, "POSTPROCESS StartTag done with %s", node->element);
}

}  // namespace

// Uses the operation's item, or the chunk's when that is not set. A header whose first two bytes
// are both 0 counts as unset and gives null. The result points at the item state's own header, not
// at a copy, so it can change as records are written.
const std::uint8_t* CurrentTextHeader(AlterContext* c) {
  NuvexRTItem* item = c ? c->item : nullptr;
  if (!item && c && c->chunk) item = c->chunk->item;
  if (!item || !item->state) return nullptr;
  const std::uint8_t* header = item->state->current_text_header;
  return header[0] || header[1] ? header : nullptr;
}

int ImportDebugLevel() { return g_debug_level; }

// During a walk on this thread the stored level answers, which spares a GetDebugLevel call per
// lookup; outside a walk the level is asked for afresh.
int LookupDebugLevel() { return t_walks > 0 ? g_debug_level.load() : GetDebugLevel(); }

// Walks `node`, its following siblings and their subtrees with an explicit stack, one frame per
// open sibling list. A frame with children is seen twice: first for the start handling, then, once
// the child list has run out, for EndTag. For <p>ab<br></p> the order is p start, text, br, p end.
// A null node converts nothing.
void ConvertHtmlNodes(AlterContext* c, htmlimport_info* import, cleaner_node_info* node, std::uint16_t depth) {
  if (!import) return;
  const WalkRunning running;
  g_debug_level = GetDebugLevel();
  const int debug = g_debug_level;
  struct Frame {
    cleaner_node_info* node;
    std::uint16_t depth;
    bool entered;
  };
  std::vector<Frame> stack;
  stack.push_back({node, depth, false});
  while (!stack.empty()) {
    // Kept as an index because push_back may move the frames, which would leave a reference
    // dangling.
    const std::size_t top = stack.size() - 1;
    cleaner_node_info* n = stack[top].node;
    if (!n) {
      stack.pop_back();
      continue;
    }
    const std::uint16_t d = stack[top].depth;
    if (!stack[top].entered) {
      stack[top].entered = true;
      import->skip_children = 0;
      bool passed_over = false;
      cleaner_node_info* resume = n;
      switch (n->kind) {
        case kNodeComment:
        case kNodeProcIns: import->skip_children = 1; break;
        case kNodeText: ConvertTextNode(c, import, n, debug); break;
        case kNodeStartTag:
        case kNodeStartEndTag:
          if (n->element && n->tag) passed_over = StartTag(c, import, n, d, KindOf(n), debug, &resume);
          break;
        default: break;
      }
      if (passed_over) {
        // Replacing the frame skips both the children and EndTag. Unless a converter set `resume`,
        // this is the node's own next sibling.
        stack[top] = {resume->next, d, false};
        continue;
      }
      // The flag is cleared before the start handling, so a value seen here was set for this node.
      if (n->content && !import->skip_children) {
        stack.push_back({n->content, static_cast<std::uint16_t>(d + 1), false});
        continue;
      }
    }
    // Self-closed elements (kNodeStartEndTag) get start handling but no EndTag.
    if (n->kind == kNodeStartTag && n->element) EndTag(c, import, n, d, debug);
    stack[top] = {n->next, d, false};
  }
}
