// The image map of an imported image (see imagedesc.h): the `map` element named by the usemap
// reference, found anywhere in the tree, and each of its `area` elements with an href written as one
// area of the graphic's map, the first opening the map and the last closing it.
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "htmlimport/attributes.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/imagedesc.h"
#include "htmlimport/treesearch.h"
#include "platform/core/text.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/ops/imagemapbuilder.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace {

// The maps of a tree by name (in lower case): for each name the map a search of the whole tree meets
// first. A page of many images with maps would otherwise search the whole tree once per image. The
// index stands while no tree of this thread has been changed since it was made.
struct MapIndex {
  const cleaner_node_info* root = nullptr;
  std::uint64_t edits = 0;
  std::unordered_map<std::string, cleaner_node_info*> maps;
};
thread_local MapIndex t_maps;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = plat::AsciiLower(ch);
  return out;
}

cleaner_node_info* FindMap(cleaner_node_info* root, const char* name) {
  if (t_maps.root != root || t_maps.edits != CleanerTreeEdits()) {
    t_maps.maps.clear();
    std::vector<cleaner_node_info*> found;
    ListElementsInSearchOrder(root->content, "map", &found);
    for (cleaner_node_info* n : found)
      if (const cleaner_attr_info* a = FindAttribute(n, "name"); a && a->value) t_maps.maps.emplace(Lower(a->value), n);
    t_maps.root = root;
    t_maps.edits = CleanerTreeEdits();
  }
  const auto it = t_maps.maps.find(Lower(name));
  return it == t_maps.maps.end() ? nullptr : it->second;
}

bool IsArea(const cleaner_node_info* n) { return n && n->element && plat::EqualsNoCase(n->element, "area"); }

// True when an area with an href follows: this area is then not the last one of the map.
bool AreaWithHrefFollows(const cleaner_node_info* n) {
  for (n = n->next; n; n = n->next)
    if (IsArea(n) && FindAttribute(n, "href")) return true;
  return false;
}

std::string Value(const cleaner_node_info* n, const char* name) {
  const char* v = GetAttributeValue(n, name);
  return v ? v : "";
}

}  // namespace

std::uint16_t ConvertImageMap(AlterContext* c, htmlimport_info* import, const ImageDescription& d,
                              std::uint16_t status) {
  if (!d.has_usemap || d.usemap.empty() || d.usemap[0] != '#' || !import->root) return status;
  cleaner_node_info* map = FindMap(import->root, d.usemap.c_str() + 1);
  if (!map) return status;

  // The script attribute of areas without href.
  std::string script = "onclick";
  char chosen[256] = {};
  if (import->options && GetPropertyValueN(import->options, "UseForOnClick=", std::span<char>(chosen)) && *chosen)
    script = chosen;
  const std::size_t options_length = import->options ? std::strlen(import->options) : 0;

  bool first = true;
  for (cleaner_node_info* area = map->content; area; area = area->next) {
    if (!IsArea(area)) continue;
    if (FindAttribute(area, "href")) {
      const std::string href = Value(area, "href");
      const std::string shape = Value(area, "shape");
      const std::string coords = Value(area, "coords");
      const std::string id = Value(area, "id");
      const std::string target = Value(area, "target");
      // The area follows the records written last, and carries no prepared code.
      if (c->session && c->session->globals) c->session->globals->element_value = 0;
      import->insert_point = nullptr;
      // Areas without href after the last one with href write nothing, so that one closes the map.
      const bool last = !AreaWithHrefFollows(area);
      status = BuildImageMap(shape.c_str(), coords.c_str(), href.c_str(), id.c_str(), target.c_str(), first ? 1 : 0,
                             last ? 1 : 0, import->options ? import->options : "",
                             static_cast<int>(options_length), c);
      first = false;
    } else if (const char* value = GetAttributeValue(area, script.c_str()); value && c->chunk) {
      // The chunk's hook may replace the script; it declines here, and nothing is written for the area.
      c->chunk->RaiseReplaceHTMLScripting(area->element, script.c_str(), value);
    }
  }
  return status;
}
