// Tables in the main walk (see tablecells.h).
#include "htmlimport/tablecells.h"
#include "htmlimport/paragraphstate.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "htmlimport/attributes.h"
#include "htmlimport/capture.h"
#include "htmlimport/cascade.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/cssparse.h"
#include "htmlimport/fonts.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/paraprops.h"
#include "htmlimport/specialtables.h"
#include "htmlimport/tableconvert.h"
#include "htmlimport/tablegrid.h"
#include "platform/core/bytes.h"
#include "platform/core/text.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/colors.h"
#include "richtext/records/pabdef.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace {

constexpr std::uint16_t kSigParagraph = 129;
constexpr std::uint16_t kSigPabReference = 131;
constexpr std::uint16_t kSigPabDefinition = 0xFF82;
constexpr std::uint16_t kSigBackgroundText = 0xFF7B;
constexpr std::uint16_t kSigBackgroundImage = 0xFF78;
constexpr std::uint16_t kSigTableLabel = 0xFFE3;
constexpr std::uint8_t kSigHeaderScope = 87;
constexpr std::uint32_t kHeaderScopeMark = 2555771;
constexpr std::size_t kColourMax = 29;

bool IsCell(const cleaner_node_info* n) { return IsElementNamed(n, "td") || IsElementNamed(n, "th"); }

// GetAttributeValue of a cell; a cell without attributes (most cells of a page) answers none at once.
const char* CellAttribute(const cleaner_node_info* cell, const char* name) {
  return cell->attributes ? GetAttributeValue(cell, name) : nullptr;
}

cleaner_node_info* Ancestor(cleaner_node_info* n, const char* name) {
  for (n = n ? n->parent : nullptr; n; n = n->parent)
    if (IsElementNamed(n, name)) return n;
  return nullptr;
}

// A style value as an owned text; none when absent. Most cells, rows and tables of a page have no style
// at all: for them no lookup is made.
std::optional<std::string> Style(htmlimport_info* import, cleaner_node_info* n, const char* name) {
  if (!n || HasNoStyleValues(n, import->style_rules)) return std::nullopt;
  StyleValue v;
  v.text = GetStyleValue(n, name, &v.allocated, import->style_rules);
  if (!v) return std::nullopt;
  return std::string(v.text);
}

// Style() of a cell already known to have no style values (`plain`): none without a lookup.
std::optional<std::string> CellStyle(htmlimport_info* import, cleaner_node_info* cell, bool plain, const char* name) {
  if (plain) return std::nullopt;
  return Style(import, cell, name);
}

bool HasNone(const std::optional<std::string>& v) { return v && ContainsNoCase(*v, "none"); }

std::int16_t BorderNumber(const char* v) { return static_cast<std::int16_t>(v && *v ? GridNumber(v, 15) : 1); }

// What every cell of one row asks of its row and table: the two elements, their border, vertical alignment
// and background attributes, and their style values that the cell records take. Found at a row's first
// cell and used by the cells after it, one level of nested tables apart from another, while the tree, the
// rule lists and the import stay as they were (a cell's content can change neither without an edit count).
struct RowShared {
  const htmlimport_info* import = nullptr;
  const cleaner_node_info* parent = nullptr;  // the cells' parent: the key
  const CssRuleList* rules = nullptr;
  std::uint64_t tree_edits = 0, rule_edits = 0;
  bool valid = false;

  cleaner_node_info* tr = nullptr;     // the nearest tr above the cell
  cleaner_node_info* table = nullptr;  // the nearest table above the cell
  bool tr_plain = true;                // the row has no style values
  bool border_given = false;           // the row's, else the table's, border attribute with a value
  std::int16_t border_width = 0;       // its number
  bool table_border = false;           // the table has a border attribute (with or without a value)
  std::int16_t table_border_width = 0;
  const char* valign = nullptr;        // the row's, else the table's, valign attribute
  std::optional<std::string> row_background, table_background;  // their CSS background-color
  const char* row_bgcolor = nullptr;   // their bgcolor attributes
  const char* table_bgcolor = nullptr;
};

// Finds a row's shared facts anew (at its first cell); out of line, as only one cell of a row takes it.
[[gnu::noinline]] void FillRowShared(RowShared& s, htmlimport_info* import, cleaner_node_info* cell,
                                     std::uint64_t tree_edits, std::uint64_t rule_edits) {
  s = RowShared{};
  s.import = import;
  s.parent = cell->parent;
  s.rules = import->style_rules;
  s.tree_edits = tree_edits;
  s.rule_edits = rule_edits;
  s.tr = Ancestor(cell, "tr");
  s.table = Ancestor(cell, "table");
  s.tr_plain = HasNoStyleValues(s.tr, import->style_rules);
  if (const char* b = GetAttributeValue(s.tr, "border"); b && *b) {
    s.border_given = true;
    s.border_width = BorderNumber(b);
  } else if (const char* tb = GetAttributeValue(s.table, "border"); tb && *tb) {
    s.border_given = true;
    s.border_width = BorderNumber(tb);
  }
  if (s.table && FindAttribute(s.table, "border")) {
    s.table_border = true;
    s.table_border_width = BorderNumber(GetAttributeValue(s.table, "border"));
  }
  s.valign = GetAttributeValue(s.tr, "valign");
  if (!s.valign) s.valign = GetAttributeValue(Ancestor(s.tr ? s.tr : cell, "table"), "valign");
  s.row_background = Style(import, s.tr, "background-color");
  s.table_background = Style(import, s.table, "background-color");
  s.row_bgcolor = GetAttributeValue(s.tr, "bgcolor");
  s.table_bgcolor = GetAttributeValue(s.table, "bgcolor");
  s.valid = true;
}

const RowShared& SharedOfRow(htmlimport_info* import, cleaner_node_info* cell) {
  thread_local RowShared shared[kImportTableLevels + 1];
  RowShared& s = shared[std::clamp(import->table_level, 0, kImportTableLevels)];
  const std::uint64_t tree_edits = CleanerTreeEdits(), rule_edits = CssRuleEdits();
  if (!(s.valid && s.import == import && s.parent == cell->parent && s.rules == import->style_rules &&
        s.tree_edits == tree_edits && s.rule_edits == rule_edits))
    FillRowShared(s, import, cell, tree_edits, rule_edits);
  return s;
}

void Store(htmlimport_info* import, std::uint16_t status) { SetImportStatus(import, status); }

// After a record written at the insert point, the insert point steps back over it.
void StepBack(htmlimport_info* import) {
  if (import->insert_point && import->insert_point->previous) import->insert_point = import->insert_point->previous;
}

std::uint16_t Justification(htmlimport_info* import, cleaner_node_info* cell, bool cell_plain, bool* given) {
  std::optional<std::string> align;
  if (const char* a = CellAttribute(cell, "align")) align = a;
  else align = CellStyle(import, cell, cell_plain, "text-align");
  *given = false;
  if (!align) return 0;
  if (plat::EqualsNoCase(*align, "center")) return *given = true, 3;
  if (plat::EqualsNoCase(*align, "right")) return *given = true, 1;
  if (plat::EqualsNoCase(*align, "justify")) return *given = true, 2;
  return 0;
}

// The other cell records of the span that ends at this cell (rows r-a..r, columns c-b..c, of the same
// table level), walking back from the cell record; `apply` is called for each. A table's cell records
// lie row after row, so the walk ends at the first one of a row above the span.
template <typename Apply>
void ForCoveredCells(cdrecord_info* cell, Apply apply) {
  if (!cell || !cell->data || cell->record_length < 16) return;
  const int r = cell->data[2], c = cell->data[3];
  const int a = std::min(cell->data[14] - 1, r), b = std::min(cell->data[15] - 1, c);
  if (a <= 0 && b <= 0) return;
  int depth = 0;
  for (cdrecord_info* n = cell->previous; n; n = n->previous) {
    if (IsTableEndSignature(n->signature)) ++depth;
    else if (IsTableBeginSignature(n->signature)) {
      if (--depth < 0) break;
    } else if (depth == 0 && IsCellSignature(n->signature) && n->data && n->record_length >= 16) {
      const int nr = n->data[2], nc = n->data[3];
      if (nr < r - std::max(a, 0)) break;
      if (nr <= r && nc >= c - std::max(b, 0) && nc <= c && (nr != r || nc != c)) apply(n);
    }
  }
}

// The width of one side (4 bits) from CSS, following the cell's neighbours.
struct Side {
  int shift;
  const char* shorthand;
  const char* width;
  cleaner_node_info* (*neighbour)(cleaner_node_info*);
  const char* neighbour_width;
};

// Out of line: asked only for cells or rows with style values, and kept out of the plain cells' path.
[[gnu::noinline]] int SideWidth(htmlimport_info* import, cleaner_node_info* cell, const Side& side,
                                const std::optional<std::string>& w) {
  const int table_border = import->table_border_width;
  const std::optional<std::string> s = Style(import, cell, side.shorthand);
  std::optional<std::string> f;
  bool f_prepared = false;
  auto neighbour_width = [&]() -> std::optional<std::string> {
    cleaner_node_info* n = side.neighbour(cell);
    std::optional<std::string> v = Style(import, n, side.neighbour_width);
    if (HasNone(v)) v = Style(import, n, "border-width");
    return v;
  };
  if (HasNone(s)) {
    f_prepared = true;
    std::optional<std::string> own = Style(import, cell, side.width);
    if (!HasNone(own)) f = own;
    if (!w) f = neighbour_width();
  }
  if (HasNone(s) && w && HasNone(w)) return table_border;
  std::optional<std::string> v = Style(import, cell, side.width);
  if (v && *v == "none") {
    if (w) v = w;
    else if (f_prepared) v = f && !f->empty() ? f : std::optional<std::string>("none");
    else v = neighbour_width();
  }
  if (HasNone(v)) return table_border;
  if (!v) {
    std::optional<std::string> row = Style(import, Ancestor(cell, "tr"), side.width);
    if (row && *row == "none") row = w;
    v = row;
  }
  if (v) {
    int n = static_cast<int>(std::clamp(LeadingNumber(*v), 0.0, 1000.0));
    if (n == 0) {
      if (ContainsNoCase(*v, "thin")) n = 1;
      else if (ContainsNoCase(*v, "medium")) n = 2;
      else if (ContainsNoCase(*v, "thick")) n = 4;
    }
    return n;
  }
  return table_border;
}

// The leading unsigned number after a prefix; none when absent or beyond 16 bits.
std::optional<std::uint32_t> IdNumber(std::string_view rest) {
  std::uint32_t n = 0;
  std::size_t digits = 0;
  for (const char ch : rest) {
    if (ch < '0' || ch > '9') break;
    n = n * 10 + static_cast<std::uint32_t>(ch - '0');
    if (n > 0xFFFF) return std::nullopt;
    ++digits;
  }
  if (!digits) return std::nullopt;
  return n;
}

void Borders(htmlimport_info* import, cleaner_node_info* cell, bool cell_plain, const RowShared& row,
             cdrecord_info* record) {
  std::uint8_t* d = record->data;
  // The widths the table converter gave every cell (CellBorder=) stay when the HTML gives none.
  const std::uint16_t option_widths = plat::LoadU16(d + 12);
  std::uint16_t widths = 0;
  import->table_border_width = 0;
  bool css = true;
  if (const char* id = CellAttribute(cell, "id")) {
    if (plat::StartsWithNoCase(id, "SVtd4b")) {
      if (auto n = IdNumber(id + 6)) {
        widths = static_cast<std::uint16_t>(*n);
        if (widths) import->explicit_borders = 1;
      }
      css = false;
    } else if (plat::StartsWithNoCase(id, "SVtdb")) {
      if (auto n = IdNumber(id + 5); n && *n <= 0xFF) d[10] = static_cast<std::uint8_t>(*n);
    }
  }
  if (import->word_document && FindAttribute(cell, "border"))
    import->table_border_width = BorderNumber(GetAttributeValue(cell, "border"));
  if (row.border_given) import->table_border_width = row.border_width;
  if (css) {
    std::optional<std::string> w = CellStyle(import, cell, cell_plain, "border-width");
    if (w && plat::EqualsNoCase(*w, "none")) w.reset();
    static const Side kSides[4] = {
        {8, "border-top", "border-top-width", CellAbove, "border-bottom-width"},
        {12, "border-bottom", "border-bottom-width", CellBelow, "border-top-width"},
        {0, "border-left", "border-left-width", PreviousCell, "border-right-width"},
        {4, "border-right", "border-right-width", NextCell, "border-left-width"},
    };
    // A side's width comes from the cell's own style or its row's; with neither styled every side has
    // the table's border width (the neighbours are asked only for a side the cell's style sets to none).
    const bool plain = !w && cell_plain && row.tr_plain;
    for (const Side& side : kSides) {
      const int width = plain ? import->table_border_width : SideWidth(import, cell, side, w);
      if (width > 0) {
        // A side holds 4 bits: a wider border is drawn at the widest the field can hold.
        widths |= static_cast<std::uint16_t>(std::min(width, 15) << side.shift);
        import->explicit_borders = 1;
      }
    }
  }
  // A right-justified cell paragraph whose right side has no width stops just short of the edge.
  if (import->cell_pab && import->cell_pab->data && !(widths & 0x00F0)) {
    _CDPABDEFEXT pab = PabFromBytes(import->cell_pab->data, import->cell_pab->record_length);
    if (pab.justification == 1 &&
        ((pab.flags2 & 0x0400) || ((pab.flags2 & 0x0080) && pab.right_margin_percent == 100))) {
      pab.flags2 = static_cast<std::uint16_t>((pab.flags2 & ~0x0400) | 0x0080);
      pab.right_margin_percent = 99;
      std::memcpy(import->cell_pab->data, &pab, std::min<std::size_t>(sizeof pab, import->cell_pab->record_length));
    }
  }
  if (!import->explicit_borders) {
    if (row.table_border) {
      const std::uint16_t n = static_cast<std::uint16_t>(row.table_border_width);
      widths = static_cast<std::uint16_t>(n | n << 4 | n << 8 | n << 12);
    } else {
      widths = option_widths;
    }
  }
  // Vertical alignment.
  std::optional<std::string> valign = CellStyle(import, cell, cell_plain, "vertical-align");
  if (!valign) {
    if (const char* v = CellAttribute(cell, "valign")) valign = v;
    else if (row.valign) valign = row.valign;
  }
  if (valign) {
    if (plat::EqualsNoCase(*valign, "middle") || plat::EqualsNoCase(*valign, "center")) d[11] = (d[11] | 0x20) & ~0x80;
    else if (plat::EqualsNoCase(*valign, "bottom")) d[11] = (d[11] | 0x80) & ~0x20;
    else d[11] &= static_cast<std::uint8_t>(~0xA0);
  }
  if (widths == 0x1111 && d[10] == 0) d[10] = 0x55;
  plat::StoreU16(d + 12, widths);
  const std::uint8_t types = d[10], valign_flags = d[11] & 0xA0;
  ForCoveredCells(record, [&](cdrecord_info* n) {
    plat::StoreU16(n->data + 12, widths);
    n->data[10] = types;
    n->data[11] = static_cast<std::uint8_t>((n->data[11] & ~0xA0) | valign_flags);
  });
}

// The start and end colours of a linear gradient; the kind 2 when it runs to the bottom, else 1.
void Gradient(std::string_view b, std::string* start, std::string* end, int* kind) {
  *end = "#ffffff";
  *kind = b.find("bottom") != std::string_view::npos ? 2 : 1;
  auto blanks = [](std::string_view v) {
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    return v;
  };
  std::size_t comma = b.find(',');
  if (comma == std::string_view::npos) return;
  std::string_view rest = blanks(b.substr(comma + 1));
  std::size_t stop;
  if (plat::StartsWithNoCase(rest, "rgb")) {
    stop = rest.find(')');
    stop = stop == std::string_view::npos ? rest.size() : stop + 1;
  } else {
    stop = std::min(rest.find(','), rest.size());
  }
  *start = std::string(rest.substr(0, std::min(stop, kColourMax)));
  rest = rest.substr(stop);
  comma = rest.find(',');
  if (comma == std::string_view::npos) return;
  rest = blanks(rest.substr(comma + 1));
  if (plat::StartsWithNoCase(rest, "rgb")) {
    stop = rest.find(')');
    stop = stop == std::string_view::npos ? rest.size() : stop + 1;
  } else {
    stop = std::min(rest.find_first_of(" ;)"), rest.size());
  }
  if (stop) *end = std::string(rest.substr(0, std::min(stop, kColourMax)));
}

void PutRecord(htmlimport_info* import, const std::string& record, std::uint16_t signature) {
  Store(import, AppendImportRecord(record.data(), signature, static_cast<std::uint32_t>(record.size()), import));
}

// What a cell's own background and background-image styles give: a gradient's colours and kind, or a
// background image record written. Out of line: a cell without style values has neither.
[[gnu::noinline]] void StyledBackground(htmlimport_info* import, cleaner_node_info* cell, std::string* start_out,
                                        std::string* end_out, int* kind_out) {
  const std::optional<std::string> b = Style(import, cell, "background");
  std::string& start = *start_out;
  std::string& end = *end_out;
  int& kind = *kind_out;
  if (b && ContainsNoCase(*b, "linear-gradient(")) Gradient(*b, &start, &end, &kind);
  if (start.empty()) {
    std::optional<std::string> url;
    if (b) {
      if (const std::size_t at = b->find("url("); at != std::string::npos) url = b->substr(at);
    } else if (auto image = Style(import, cell, "background-image"); image && image->rfind("url(", 0) == 0) {
      url = *image;
    }
    if (url) {
      std::string address = url->substr(4);
      if (const std::size_t close = address.find(')'); close != std::string::npos) address.resize(close);
      while (!address.empty() && (address.front() == '"' || address.front() == '\'')) address.erase(0, 1);
      while (!address.empty() && (address.back() == '"' || address.back() == '\'')) address.pop_back();
      if (plat::StartsWithNoCase(address, "cid:")) {
        const std::string id = address.substr(4, std::min<std::size_t>(address.size() - 4, 0xFFFF - 40));
        std::string r(34 + id.size(), '\0');
        plat::StoreU16(reinterpret_cast<std::uint8_t*>(r.data()), kSigBackgroundImage);
        plat::StoreU16(reinterpret_cast<std::uint8_t*>(r.data()) + 2, static_cast<std::uint16_t>(r.size()));
        plat::StoreU16(reinterpret_cast<std::uint8_t*>(r.data()) + 8, 3);
        plat::StoreU16(reinterpret_cast<std::uint8_t*>(r.data()) + 10, 19);
        plat::StoreU16(reinterpret_cast<std::uint8_t*>(r.data()) + 12, static_cast<std::uint16_t>(id.size()));
        std::memcpy(r.data() + 34, id.data(), id.size());
        PutRecord(import, r, kSigBackgroundImage);
      } else {
        std::string text = "background: ";
        if (b) {
          text += *b;
        } else {
          text += *url;
          for (const char* name : {"background-color", "background-repeat", "background-position"})
            if (auto v = Style(import, cell, name)) text += " " + *v;
        }
        text += ";";
        text.resize(std::min<std::size_t>(text.size(), 0xFFFF - 40));
        std::string r(26, '\0');
        plat::StoreU16(reinterpret_cast<std::uint8_t*>(r.data()) + 8, static_cast<std::uint16_t>(text.size()));
        r += text;
        plat::StoreU16(reinterpret_cast<std::uint8_t*>(r.data()), kSigBackgroundText);
        plat::StoreU16(reinterpret_cast<std::uint8_t*>(r.data()) + 2, static_cast<std::uint16_t>(r.size()));
        PutRecord(import, r, kSigBackgroundText);
        StepBack(import);
      }
    }
  }
}

void Background(AlterContext* c, htmlimport_info* import, cleaner_node_info* cell, bool cell_plain,
                const RowShared& row, cdrecord_info* record) {
  std::string start, end;
  int kind = 0;
  if (!cell_plain) StyledBackground(import, cell, &start, &end, &kind);
  // The colour: the gradient's start, the cell's bgcolor, then the row's and table's.
  std::string colour = start;
  if (colour.empty()) {
    if (const char* v = CellAttribute(cell, "bgcolor")) colour = v;
  }
  if (colour.empty()) {
    const auto cell_css = CellStyle(import, cell, cell_plain, "background-color");
    const std::optional<std::string>& row_css = row.row_background;
    const std::optional<std::string>& table_css = row.table_background;
    if (!cell_css && !row_css && !table_css) {
      if (row.row_bgcolor) colour = row.row_bgcolor;
      else if (row.table_bgcolor) colour = row.table_bgcolor;
    } else {
      colour = cell_css ? *cell_css : row_css ? *row_css : *table_css;
    }
  }
  if (colour.empty() || plat::EqualsNoCase(colour, "transparent")) return;
  std::uint16_t index = 0, flags = 0;
  PackedRGB rgb = 0;
  if (plat::EqualsNoCase(colour, "windowtext")) index = CurrentItemFont(c).color;
  if (ParseColor(colour.c_str(), &index, &rgb, &flags) != 0) return;
  std::uint8_t* d = record->data;
  plat::StoreU16(d + 16, index);
  d[11] |= 0x01;
  if (kind) {
    d[11] |= 0x10;
    if (kind == 1) d[11] |= 0x40;
    else d[11] &= static_cast<std::uint8_t>(~0x40);
  }
  std::uint8_t r[14] = {static_cast<std::uint8_t>(kSigCellColour), 14};
  plat::StoreU16(r + 2, static_cast<std::uint16_t>(flags | 0x0001 | (kind ? 0x10 : 0)));
  r[4] = static_cast<std::uint8_t>(rgb);
  r[5] = static_cast<std::uint8_t>(rgb >> 8);
  r[6] = static_cast<std::uint8_t>(rgb >> 16);
  if (kind) {
    std::uint16_t end_index = 0, end_flags = 0;
    PackedRGB end_rgb = 0;
    if (ParseColor(end.c_str(), &end_index, &end_rgb, &end_flags) != 0) {
      end_rgb = 0xFFFFFF;
      end_flags = 0x0001;
    }
    plat::StoreU16(r + 8, static_cast<std::uint16_t>(end_flags | 0x0001));
    r[10] = static_cast<std::uint8_t>(end_rgb);
    r[11] = static_cast<std::uint8_t>(end_rgb >> 8);
    r[12] = static_cast<std::uint8_t>(end_rgb >> 16);
  }
  Store(import, AppendImportRecord(r, kSigCellColour, sizeof r, import));
  const std::uint16_t widths = plat::LoadU16(d + 12);
  const std::uint8_t types = d[10], colour_flags = d[11] & 0x51;
  ForCoveredCells(record, [&](cdrecord_info* n) {
    plat::StoreU16(n->data + 12, widths);
    plat::StoreU16(n->data + 16, index);
    n->data[10] = types;
    n->data[11] |= colour_flags;
  });
  StepBack(import);
}

void Labels(AlterContext* c, htmlimport_info* import, cleaner_node_info* cell, int level) {
  if (!import->table_tabbed[level] && !import->table_caption[level]) return;  // labels only in those
  cleaner_node_info* row = cell->parent;
  bool first = true;
  for (cleaner_node_info* n = cell->prev; n; n = n->prev)
    if (IsCell(n)) first = false;
  cleaner_node_info* previous_row = row ? row->prev : nullptr;
  while (previous_row && !IsElementNamed(previous_row, "tr")) previous_row = previous_row->prev;
  char label[kLabelBufferSize] = {};
  bool write = false;
  if (import->table_tabbed[level] && first && previous_row && IsTabLabelRow(import, previous_row, label, nullptr))
    write = true;
  else if (import->table_tabbed[level] && IsTitledTabRow(import, row, label))
    write = true;
  else if (import->table_caption[level] && first && previous_row &&
           IsCaptionHeaderRow(import, previous_row, label, nullptr))
    write = true;
  if (!write) return;
  Store(import, static_cast<std::uint16_t>(AppendCDTableLabel(
                    2, label, static_cast<std::uint16_t>(strnlen(label, sizeof label - 1)), &c->out)));
  StepBack(import);
}

}  // namespace

cleaner_node_info* NextCell(cleaner_node_info* node) {
  cleaner_node_info* cell = node;
  while (cell && !IsCell(cell)) {
    if (IsElementNamed(cell, "tr")) return nullptr;
    cell = cell->parent;
  }
  if (!cell) return nullptr;
  cleaner_node_info* result = IsElementNamed(cell->next, "td") ? cell->next : cell;
  return result == node ? nullptr : result;
}

cleaner_node_info* PreviousCell(cleaner_node_info* node) {
  cleaner_node_info* cell = node;
  while (cell && !IsCell(cell)) {
    if (IsElementNamed(cell, "tr")) return nullptr;
    cell = cell->parent;
  }
  if (!cell) return nullptr;
  cleaner_node_info* result = IsElementNamed(cell->prev, "td") ? cell->prev : cell;
  return result == node ? nullptr : result;
}

namespace {
// The cell of the row above or below whose position is the number of cells in the node's row.
cleaner_node_info* CellBeside(cleaner_node_info* node, bool above) {
  cleaner_node_info* tr = node;
  while (tr && !IsElementNamed(tr, "tr")) tr = tr->parent;
  if (!tr) return nullptr;
  cleaner_node_info* other = above ? tr->prev : tr->next;
  if (!IsElementNamed(other, "tr")) return nullptr;
  int count = 0;
  for (cleaner_node_info* n = tr->content; n; n = n->next)
    if (IsCell(n)) ++count;
  int position = 0;
  for (cleaner_node_info* n = other->content; n; n = n->next) {
    if (!IsCell(n)) continue;
    if (++position == count) return n == node ? nullptr : n;
  }
  return nullptr;
}
}  // namespace

cleaner_node_info* CellAbove(cleaner_node_info* node) { return CellBeside(node, true); }
cleaner_node_info* CellBelow(cleaner_node_info* node) { return CellBeside(node, false); }

const char* GetInheritedAttribute(cleaner_node_info* node, const char* name, const char* first, const char* second) {
  if (const char* v = GetAttributeValue(node, name)) return v;
  cleaner_node_info* a = Ancestor(node, first);
  if (const char* v = GetAttributeValue(a, name)) return v;
  return GetAttributeValue(Ancestor(a ? a : node, second), name);
}

namespace {

// A copy of the element with its attributes and no children; null when memory is short.
cleaner_node_info* CopyElement(const cleaner_node_info* node) {
  cleaner_node_info* copy = NewCleanerNode(node->kind, node->element ? node->element : "", node->element != nullptr);
  if (!copy) return nullptr;
  copy->closed = node->closed;
  copy->implicit = node->implicit;
  for (const cleaner_attr_info* a = node->attributes; a; a = a->next) {
    if (!AddNodeAttribute(copy, a->name ? a->name : "", a->value, a->value ? std::strlen(a->value) : 0)) {
      FreeNodeTree(copy);
      return nullptr;
    }
  }
  return copy;
}

// A copy of a column group with its col elements; null when memory is short.
cleaner_node_info* CopyColumnGroup(const cleaner_node_info* group) {
  cleaner_node_info* copy = CopyElement(group);
  for (const cleaner_node_info* n = copy ? group->content : nullptr; n; n = n->next) {
    if (!IsElementNamed(n, "col")) continue;
    cleaner_node_info* col = CopyElement(n);
    if (!col) {
      FreeNodeTree(copy);
      return nullptr;
    }
    InsertNodeAtEnd(copy, col);
  }
  return copy;
}

// Moves `from` and its following siblings to the end of `to`.
void MoveSiblings(cleaner_node_info* from, cleaner_node_info* to) {
  while (from) {
    cleaner_node_info* next = from->next;
    DetachNode(from);
    InsertNodeAtEnd(to, from);
    from = next;
  }
}

// A table record numbers its rows in a byte, so a table of more rows than that is stored as several
// tables: the rows that do not fit move into a copy of the table (its attributes and column groups, so
// the same widths) placed right after it, which the walk converts next, splitting it again when needed.
// The special tables of the renderer are left whole. False when nothing was split (also when memory
// is short: the rows past the limit then share the last row, as before).
bool SplitLongTable(htmlimport_info* import, cleaner_node_info* table, cleaner_node_info* first) {
  if (IsTabLabelRow(import, first, nullptr, nullptr) || IsTitledTabRow(import, first, nullptr) ||
      IsCaptionHeaderRow(import, first, nullptr, nullptr))
    return false;
  cleaner_node_info* row = FindRowPastLimit(import, first);
  if (!row || !row->parent) return false;
  cleaner_node_info* rest = CopyElement(table);
  if (!rest) return false;
  for (const cleaner_node_info* n = table->content; n && n != row && n != row->parent; n = n->next) {
    if (!IsElementNamed(n, "colgroup")) continue;
    cleaner_node_info* group = CopyColumnGroup(n);
    if (!group) {
      FreeNodeTree(rest);
      return false;
    }
    InsertNodeAtEnd(rest, group);
  }
  cleaner_node_info* from = row;
  if (row->parent != table) {
    // The row lies in a row group: the group's later rows go into a copy of the group.
    cleaner_node_info* group = CopyElement(row->parent);
    if (!group) {
      FreeNodeTree(rest);
      return false;
    }
    from = row->parent->next;
    MoveSiblings(row, group);
    InsertNodeAtEnd(rest, group);
  }
  MoveSiblings(from, rest);
  InsertNodeAfter(table, rest);
  return true;
}

// The cells of a row whose grid column, as a browser places them (a span from a row above holds its
// columns), is at or past the grid's last column, with the row they lie in; `last_row` is the index
// of the last row that has one (-1 when none does).
struct WideRow {
  cleaner_node_info* tr = nullptr;
  std::vector<cleaner_node_info*> cells;
  // A cell of this row that starts before the grid's last column and runs past it: the columns past it
  // that it covers (0 when none does) and the rows it spans.
  long held_columns = 0;
  long held_rows = 1;
};

std::vector<WideRow> CellsPastLastColumn(cleaner_node_info* table, int* last_row) {
  std::vector<WideRow> rows;
  std::vector<long> held_until;  // per grid column: the first row a span from above no longer holds it
  *last_row = -1;
  const auto visit = [&](cleaner_node_info* tr) {
    const long r = static_cast<long>(rows.size());
    WideRow& row = rows.emplace_back();
    row.tr = tr;
    std::size_t column = 0;
    for (cleaner_node_info* cell = tr->content; cell; cell = cell->next) {
      if (!IsCell(cell)) continue;
      while (column < held_until.size() && held_until[column] > r) ++column;
      const char* cs = cell->attributes ? GetAttributeValue(cell, "colspan") : nullptr;
      const char* rs = cell->attributes ? GetAttributeValue(cell, "rowspan") : nullptr;
      const long colspan = std::max(cs && *cs ? GridNumber(cs, kGridColumns) : 1L, 1L);
      const long rowspan = std::max(rs && *rs ? GridNumber(rs, 65534) : 1L, 1L);
      const std::size_t end = column + static_cast<std::size_t>(colspan);
      if (column >= static_cast<std::size_t>(kGridColumns)) {
        row.cells.push_back(cell);
      } else if (end > static_cast<std::size_t>(kGridColumns)) {
        row.held_columns = static_cast<long>(end) - kGridColumns;
        row.held_rows = rowspan;
      }
      if (held_until.size() < end) held_until.resize(end, 0);
      for (std::size_t c = column; c < end; ++c) held_until[c] = std::max(held_until[c], r + rowspan);
      column = end;
    }
    if (!row.cells.empty()) *last_row = static_cast<int>(r);
  };
  for (cleaner_node_info* n = table->content; n; n = n->next) {
    if (IsElementNamed(n, "tr")) {
      visit(n);
    } else if (IsElementNamed(n, "tbody") || IsElementNamed(n, "thead") || IsElementNamed(n, "tfoot")) {
      for (cleaner_node_info* tr = n->content; tr; tr = tr->next)
        if (IsElementNamed(tr, "tr")) visit(tr);
    }
  }
  return rows;
}

// A table record has the columns of its grid, so the cells that lie past the grid's last column move,
// row by row, into a copy of the table (its attributes, no column groups: their widths are those of the
// first columns) placed right after it, which the walk converts next, splitting it again when it is
// still wider. Each source row keeps its own row in the copy (up to the last one that gave a cell), so
// the cells of a row stay side by side and in order; without this they all landed in the last column
// and their texts ran together. The special tables of the renderer are left whole. False when nothing
// moved.
bool SplitWideTable(htmlimport_info* import, cleaner_node_info* table, cleaner_node_info* first) {
  if (IsTabLabelRow(import, first, nullptr, nullptr) || IsTitledTabRow(import, first, nullptr) ||
      IsCaptionHeaderRow(import, first, nullptr, nullptr))
    return false;
  int last_row = -1;
  const std::vector<WideRow> rows = CellsPastLastColumn(table, &last_row);
  if (last_row < 0) return false;
  cleaner_node_info* rest = CopyElement(table);
  if (!rest) return false;
  const cleaner_node_info* group = nullptr;  // the row group whose copy now takes rows
  cleaner_node_info* group_copy = nullptr;
  for (int i = 0; i <= last_row; ++i) {
    const WideRow& row = rows[static_cast<std::size_t>(i)];
    cleaner_node_info* into = rest;
    if (row.tr->parent != table) {
      if (row.tr->parent != group) {
        group = row.tr->parent;
        group_copy = CopyElement(group);
        if (!group_copy) break;
        InsertNodeAtEnd(rest, group_copy);
      }
      into = group_copy;
    }
    cleaner_node_info* tr = CopyElement(row.tr);
    if (!tr) break;  // memory is short: the cells not moved share the last column, as before
    InsertNodeAtEnd(into, tr);
    // The columns that a cell staying behind covers past the last one stay taken in the copy by an empty
    // cell of the same span, so the cells after it keep the columns they had beside the rows around them.
    if (row.held_columns > 0) {
      cleaner_node_info* held = NewCleanerNode(kNodeStartTag, "td", true);
      if (!held) break;
      InsertNodeAtEnd(tr, held);
      const std::string colspan = std::to_string(row.held_columns);
      const std::string rowspan = std::to_string(std::min<long>(row.held_rows, last_row - i + 1));
      if (!AddNodeAttribute(held, "colspan", colspan.c_str(), colspan.size()) ||
          (rowspan != "1" && !AddNodeAttribute(held, "rowspan", rowspan.c_str(), rowspan.size())))
        break;
    }
    for (cleaner_node_info* cell : row.cells) {
      DetachNode(cell);
      InsertNodeAtEnd(tr, cell);
    }
  }
  InsertNodeAfter(table, rest);
  return true;
}

}  // namespace

bool ConvertTableStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* table) {
  if (!c || !import || !table || !table->content) return true;
  if (import->table_level >= 1 && IsTabStripTable(import, table, nullptr)) return true;
  // Deeper tables are refused before the walk; one that still arrives is passed over, never written
  // past the level storage.
  if (import->table_level >= kImportTableLevels) return true;
  import->full_width_table = 0;
  cleaner_node_info* first = table->content;
  if (IsElementNamed(first, "colgroup") && first->next) first = first->next;
  SplitWideTable(import, table, first);
  std::uint8_t rows = 0, columns = 1;
  CountTableSize(import, first, &rows, &columns);
  // Every part of a split table has the columns of the whole table.
  const int next = import->table_level + 1;
  std::uint8_t whole_columns = columns;
  if (import->table_rest[next] == table) {
    whole_columns = std::max(whole_columns, import->table_rest_columns[next]);
    import->table_rest[next] = nullptr;
  }
  if (SplitLongTable(import, table, first)) {
    import->table_rest[next] = table->next;
    import->table_rest_columns[next] = whole_columns;
    CountTableSize(import, first, &rows, &columns);
  }
  columns = std::max(columns, whole_columns);
  // A table without a row to hold content (a column group alone, label rows only) would be a table
  // without cells, which the record writer refuses: its content is walked as it stands.
  if (rows == 0) return false;
  const int level = ++import->table_level;
  import->table_saved_pab[level] = ParagraphId(c, import);
  import->table_cell_pab[level] = 0;
  import->table_end_record[level] = nullptr;
  import->table_rows[level] = rows;
  import->table_columns[level] = columns;
  ClearSpanGrid(level);
  BuildSpanGrid(import, table->content);
  // The table's cell border settings join the options for the converter.
  std::string work;
  CalcCellBorderFromHTML(import, table, &work);
  char* saved = import->options;
  std::string options = saved ? saved : "";
  if (FindAttribute(table, "border")) {
    char* value = import->session->work_buffer1;
    if (saved && GetPropertyValue(saved, "CellBorder=", value)) {
      options += " " + std::string(value) + " " + work;
    } else {
      const char* b = GetAttributeValue(table, "border");
      char ch = b && *b ? b[0] : '1';
      if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))) ch = '1';
      options += " CellBorder='" + std::string(4, ch) + "' " + work;
    }
  } else {
    options += " " + work;
  }
  import->options = options.data();
  Store(import, ConvertHtmlTable(columns, rows, import, c, table));
  import->options = saved;
  import->insert_point = import->current_record;
  return false;
}

void ConvertTableEnd(AlterContext* c, htmlimport_info* import, cleaner_node_info* table) {
  if (!c || !import || import->table_level < 1 || !table || !table->record) return;  // not converted
  const int level = import->table_level;
  if (import->table_end_record[level]) {
    import->insert_point = import->table_end_record[level];
    import->table_end_record[level] = nullptr;
  }
  import->table_level = level - 1;
  if (import->table_level != 0) return;
  import->insert_point = nullptr;
  _CDPABDEFEXT current{};
  std::memcpy(&current, c->pab_template, sizeof current);
  if (current.length && (current.flags2 & 0x0004) && current.left_margin_offset + 720 < current.left_margin) {
    current.left_margin_offset = static_cast<std::uint16_t>(current.left_margin_offset + 1440);
    current.first_line_offset = static_cast<std::uint16_t>(current.first_line_offset + 1440);
    std::memcpy(c->pab_template, &current, sizeof current);
  }
  const std::uint16_t id = import->table_saved_pab[level];
  if (id && table && !HasTagFlag(table->parent, kTagParagraphBlock) && !HasTagFlag(table->next, kTagParagraphBlock)) {
    const std::uint8_t paragraph[2] = {kSigParagraph, 2};
    std::uint8_t reference[4] = {kSigPabReference, 4, 0, 0};
    plat::StoreU16(reference + 2, id);
    Store(import, AppendImportRecord(paragraph, kSigParagraph, 2, import));
    Store(import, AppendImportRecord(reference, kSigPabReference, 4, import));
    std::uint8_t header[8] = {};
    plat::StoreU16(header, kSigImportText);
    plat::StoreU16(header + 2, 8);
    StoreFontId(header + 4, CurrentItemFont(c));
    Store(import, AppendImportText("", 0, header, import));
  }
  import->table_saved_pab[level] = 0;
  import->table_cell_pab[level] = 0;
}

bool PassOverRow(htmlimport_info* import, cleaner_node_info* row) {
  return import && import->table_level >= 1 && IsTabLabelRow(import, row, nullptr, nullptr);
}

bool ConvertCellStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* cell) {
  if (!c || !import || !cell || import->table_level < 1) return false;
  const int level = std::min(import->table_level, kImportTableLevels);
  cleaner_node_info* row = cell->parent;
  auto label_row = [&](int l) {
    return (import->table_tabbed[l] && IsTabLabelRow(import, row, nullptr, nullptr)) ||
           (import->table_caption[l] && IsCaptionHeaderRow(import, row, nullptr, nullptr));
  };
  if (label_row(level) || (level > 1 && label_row(level - 1))) return true;
  cdrecord_info* at = FindCellInsertPoint(cell, import, nullptr, nullptr, import->table_tabbed[level],
                                          import->table_caption[level]);
  if (at && at->signature == kSigCellColour && at->previous) at = at->previous;
  if (!at) return false;
  import->insert_point = at;
  import->explicit_borders = 0;
  import->cell_pab = nullptr;
  import->cell_record = nullptr;
  // Most cells have no style values: known once, no lookup of the cell's is made for them. Without style
  // rules only a style attribute gives a cell style values, so a cell without one needs no lookup.
  const bool cell_plain =
      (!import->style_rules && !CellAttribute(cell, "style")) || HasNoStyleValues(cell, import->style_rules);
  bool given = false;
  const std::uint16_t justification = Justification(import, cell, cell_plain, &given);
  // Back to the cell's own record, passing over whole any table nested in the cell before this content.
  int inner = 0;
  for (cdrecord_info* n = at; n; n = n->previous) {
    if (IsTableEndSignature(n->signature)) ++inner;
    if (IsTableBeginSignature(n->signature) && inner > 0) --inner;
    if (inner > 0) continue;
    if (IsCellSignature(n->signature)) {
      import->cell_record = n;
      break;
    }
    if (n->signature == kSigPabDefinition && n->data && n->record_length >= 8) {
      if (given) plat::StoreU16(n->data + 6, justification);
      import->cell_pab = n;
    }
  }
  cdrecord_info* record = import->cell_record;
  if (!record || !record->data || record->record_length < kCellRecordLength) return false;
  const RowShared& row_shared = SharedOfRow(import, cell);
  Borders(import, cell, cell_plain, row_shared, record);
  Background(c, import, cell, cell_plain, row_shared, record);
  if (IsElementNamed(cell, "th")) {
    const char* scope = GetAttributeValue(cell, "scope");
    const bool row_scope = scope && ContainsNoCase(scope, "row");
    const std::uint32_t kind = row_scope && ContainsNoCase(scope, "col") ? 3 : row_scope ? 2 : 1;
    Store(import, static_cast<std::uint16_t>(AppendCDPairRecord(kSigHeaderScope, kind, kHeaderScopeMark, &c->out)));
    StepBack(import);
  }
  Labels(c, import, cell, level);
  return false;
}
