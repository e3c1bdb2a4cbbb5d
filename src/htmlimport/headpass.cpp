// The head pass (see headpass.h).
#include "htmlimport/headpass.h"

#include <algorithm>
#include <string>
#include <vector>

#include "htmlimport/attributes.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/linkedsheet.h"
#include "htmlimport/preamble.h"
#include "htmlimport/walk.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/nsf/item.h"
#include "richtext/item/rtitem.h"
#include "session/propstr.h"
#include "session/utilities.h"

namespace {

// Walks the start of the cleaned tree with an explicit stack instead of recursion. Style text goes
// to the text converter, linked sheets to their loader, and title and meta values to the note of
// the target item. The flags in_head and in_style are set on the import before an element's
// children are visited, so ConvertTextNode runs with them in place; both are cleared when the walk
// ends. It ends once the head is done or body is the next sibling.
constexpr std::size_t kTitleMax = 1024;

// Gives 0 when there is no target item; both store helpers take 0 as "no note" and write nothing.
std::uint32_t NoteOf(AlterContext* c) {
  NuvexRTItem* item = ImportTargetItem(c);
  return item ? item->note_handle : 0;
}

void StoreTitle(AlterContext* c, htmlimport_info* import, cleaner_node_info* title) {
  // The lookup is told 1024 of the 1025 bytes, which leaves the last one as the terminator.
  std::vector<char> field(1025, '\0');
  if (!import->options || !GetPropertyValueN(import->options, "TitleField=", field.data(), 1024) || !field[0]) return;
  std::string_view text;
  // A title without children stores an empty text.
  if (title->content) text = NodeText(import->parser, title->content);
  text = text.substr(0, std::min(text.size(), kTitleMax));
  if (const std::uint32_t note = NoteOf(c)) plat::nsf::ItemSetText(note, field.data(), text);
}

// A named meta element's content joins the text list of that name (no duplicate entries). A name the
// note lacks gets an item holding this content.
void StoreMeta(AlterContext* c, htmlimport_info* import, cleaner_node_info* meta) {
  const char* name = GetAttributeValue(meta, "name");
  const char* content = GetAttributeValue(meta, "content");
  if (!name || !*name || !content || !*content || !import->options) return;
  char flag[16] = {};
  if (!GetPropertyValueN(import->options, "StoreMetaData=", flag, sizeof flag - 1) || !plat::EqualsNoCase(flag, "Yes"))
    return;
  if (const std::uint32_t note = NoteOf(c)) plat::nsf::ItemAppendTextList(note, name, content, false);
}

}  // namespace

std::uint16_t ConvertHtmlHead(AlterContext* c, htmlimport_info* import, cleaner_node_info* node, std::uint16_t depth) {
  if (!import) return 0;
  const int debug = GetDebugLevel();
  struct Frame {
    cleaner_node_info* node;
    std::uint16_t depth;
  };
  // A frame's node is replaced by its next sibling in place, so the stack grows with nesting
  // depth, not with the number of siblings.
  std::vector<Frame> stack{{node, depth}};
  bool stop = false;
  while (!stack.empty() && !stop) {
    Frame& top = stack.back();
    cleaner_node_info* n = top.node;
    // Null means a sibling list has ended, or that the start node was null, which empties the
    // stack at once. The pop leaves top dangling, so the parent is read from stack.back().
    if (!n) {
      stack.pop_back();
      if (stack.empty()) break;
      // Back from the children of stack.back().node: its end handling, then its next sibling.
      cleaner_node_info* parent = stack.back().node;
      if (IsElement(parent, "head")) import->in_head = 0;
      if (IsElement(parent, "head") || IsElement(parent, "body") || IsElement(parent->next, "body")) {
        stop = true;
        break;
      }
      stack.back().node = parent->next;
      continue;
    }
      import->skip_children = 0;
    switch (n->kind) {
      case kNodeComment:
      case kNodeProcIns: import->skip_children = 1; break;
      case kNodeText: ConvertTextNode(c, import, n, debug); break;
      case kNodeStartTag:
      case kNodeStartEndTag:
        // Leaves just the switch: the children of such a node are still visited, with in_style as
        // it was.
        if (!n->element || !n->tag) break;
        if (debug > 2) plat::LogEvent(0, "StartTag in with %s", n->element);
        import->in_style = 0;
        if (IsElement(n, "style")) {
          // A missing or empty type counts as CSS.
          const char* type = GetAttributeValue(n, "type");
          if (!type || !*type || plat::EqualsNoCase(type, "text/css")) import->in_style = 1;
        } else if (IsElement(n, "link")) {
          // A failed sheet does not stop the walk; its status is kept on the import.
          SetImportStatus(import, LoadLinkedStyleSheet(c, import, n, static_cast<std::uint16_t>(top.depth + 1)));
        } else if (IsElement(n, "head")) {
          if (n->content) import->in_head = 1;
        } else if (IsElement(n, "script")) {
          import->skip_children = 1;
        } else if (IsElement(n, "title")) {
          StoreTitle(c, import, n);
        } else if (IsElement(n, "meta")) {
          StoreMeta(c, import, n);
        }
        break;
      default: break;
    }
    if (n->content && !import->skip_children) {
      // The push can move the frames, so top must not be used after it.
      stack.push_back({n->content, static_cast<std::uint16_t>(top.depth + 1)});
      continue;
    }
    // The same end test for nodes whose children were not entered. Being outside the switch, this
    // break ends the walk.
    if (IsElement(n, "head") || IsElement(n, "body") || IsElement(n->next, "body")) break;
    top.node = n->next;
  }
  import->in_head = 0;
  import->in_style = 0;
  return import->status;
}
