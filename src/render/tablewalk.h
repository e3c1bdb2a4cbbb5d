// Internal to the table renderer: the state of one call of PrXMLTbl and the steps its files share (the
// start tag and column group, the rows and cells, the cell styling and the tabbed, caption and click
// tables). Not for other renderers: they call PrXMLTbl (tables.h).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "render/optionbits.h"
#include "render/tablenav.h"

struct RenderContext;

// Css3Flags bits the table files read (the option bits are in render/optionbits.h).
inline constexpr std::uint16_t kTblCss3Rgba = 0x1;
inline constexpr std::uint16_t kTblCss3Box = 0x4;
inline constexpr std::uint16_t kTblCss3Gradient = 0x10;

// The state of one PrXMLTbl call.
struct TableCall {
  std::uint16_t nested = 0;
  std::uint16_t level = 0;
  std::string other;            // the table's other text (pseudo-attributes taken out as they are read)
  std::string caption;          // the "Caption=" text
  std::string table_other;      // what the start tag wrote of the other text (read by the rows)
  bool have_other = false;
  const cdrecord_info* attributes = nullptr;  // the table's HTML attribute record
  const cdrecord_info* border = nullptr;      // its border information record
  bool no_begin_yet = true;
  bool started_on_group = false;
  bool suppress_fixed = false;
  bool all_one = true, all_zero = true;
  bool opened = false;          // this call opened a table and raised the table level
  bool clamped = false;         // the table took level 9 over from an enclosing level-9 table
};

// Small shared helpers.
std::uint16_t TblWrite(RenderContext* c, std::string_view markup);
bool TblOption(RenderContext* c, const char* key, std::string* value);
bool TblEpub(const RenderContext* c);
bool TblXhtml(const RenderContext* c);
// The other text of an HTML attribute record with its trailing blanks cut.
std::string TblOtherText(const cdrecord_info* attributes);
// Takes `key`'s value out of the text: true when the key was there; the value goes to `value`.
bool TblTakeProperty(std::string& text, const char* key, std::string* value);
bool TblHasProperty(const std::string& text, const char* key);
void TblCutTrailingBlanks(std::string& text);
// Free attributes of an other text that reads as attributes, each with a quoted value (" name='value'").
std::string TblFreeAttributes(const RenderContext* c, const std::string& text);
// An attribute value escaped for single or double quotes.
std::string TblAttr(std::string_view text);
// The style text of an attribute record, or the table style, checked for CSS use: no markup characters.
std::string TblStyleText(std::string_view text);

// Takes an HTML attribute record met before the table: its other text and caption.
void TakeTableAttributes(TableCall& t, const cdrecord_info* record);

// The table start tag as it is put together: "<table", its attributes, and the style text that closes
// it. Both places that open a table (its begin record, and a chunk that starts inside a table) write the
// tag through this one builder, so the two cannot drift apart.
struct TableStartTag {
  explicit TableStartTag(std::string& markup);  // appends "<table"
  // The attribute record's id (unless the tag has one), name (when `with_name`), class (when
  // `with_class`), style and title, escaped. XHTML 1.0 declares no name on a table, so XHTML pages
  // leave it out.
  void AttributeRecord(const cdrecord_info* attributes, bool with_class, bool with_name);
  // " id='tbl%d'" at level 0 or 1, " id='n%dtbl%d'" deeper.
  void AutomaticId(int level, int number);
  // The other text's free attributes, when it reads as attributes; `log_refused` logs one that does not.
  void OtherText(const RenderContext* c, const std::string& other, bool log_refused);
  // The full width of a table that fits the window, unless the other text or the style holds a width or
  // "HideFullPercent=" is on.
  void FullWidth(const RenderContext* c, const std::string& other);
  // cellspacing and cellpadding 0 (and the style's spacing), unless the other text holds them.
  void Spacing(const std::string& other, bool attributes = true);
  // The border record's style text; empty when there is none, it cannot be read or it is only blanks.
  static std::string BorderText(RenderContext* c, const cdrecord_info* border);
  // The border attribute read from `record`: its bottom border width when it is a cell, else 1.
  void BorderAttribute(const cdrecord_info* record);
  // The style attribute (quoted so that an apostrophe in it stays inside) and ">".
  void Close();

  std::string& out;
  std::string style;
  bool has_id = false;
  bool style_content = false;  // the attribute record gave style text
};
// The fixed table layout, with long words broken inside their cells.
inline constexpr char kTableFixedLayout[] = "table-layout:fixed; overflow-wrap:break-word;";

// The start tag, caption and column group of the table whose begin is the current record (the table
// level is already raised). Leaves the record cursor after the table begin.
std::uint16_t WriteTableStart(RenderContext* c, TableCall& t);

// The cell met at the current record: the holder shown, the previous cell closed, a row started, the
// cell's start tag written; the cursor ends on the cell's first content record, or on a table end met
// on the way. 257 when the record list ends while the cell is opened.
std::uint16_t OpenTableCell(RenderContext* c, TableCall& t);

// Cell styling. `left` is the cell's left border width after the neighbour rule.
int GetAdjacentCellBorder(RenderContext* c, const cdrecord_info* cell, std::uint16_t side_mask, std::int16_t width,
                          std::int16_t* neighbour_width, int holder);
void CellBorderMarkup(RenderContext* c, const cdrecord_info* cell, int left, const std::string& other,
                      std::string& attrs, std::string& style);
// The background colour step; `skip` when the cell's other text or SparseTable= forbids it.
void CellBackgroundColour(RenderContext* c, const cdrecord_info* cell, std::string& attrs, std::string& style);
void CellPaddingAndHeight(RenderContext* c, const cdrecord_info* cell, std::string& style);
// The cell colour as the tab and caption rules need it: the bgcolor attribute of the row's first cell.
std::string CellColourAttribute(RenderContext* c, const cdrecord_info* cell);

// Tabbed, caption and click tables.
std::uint16_t HandlePreTable(RenderContext* c, TableCall& t, cdrecord_info* pre_table);
std::uint16_t WriteTabbedRowExtras(RenderContext* c, const cdrecord_info* cell, int level);
// The row attributes of a tabbed, caption or click table; false for a plain row.
bool TabbedRowAttributes(RenderContext* c, const cdrecord_info* cell, int level, const std::string& other,
                         std::string& out);
