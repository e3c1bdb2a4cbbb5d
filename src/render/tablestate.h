// The table state of one rendering, kept in the render context: the table counter, the slots of each
// table level (0 to 9) and the records of the table being opened. Plain data, zeroed with the
// per-render part of the context.
#pragma once
#include <cstdint>

struct cdrecord_info;

inline constexpr int kTableLevels = 10;

// What the renderer keeps for the table open at one level.
struct TableLevelState {
  std::uint16_t number;          // the table's number in this rendering
  std::uint16_t width;           // width of its first row, twips (at most 28,800)
  std::uint8_t fit;              // sized to the window: width 100 %, cell widths in percent
  std::uint8_t fixed_allowed;    // may use fixed layout
  std::uint8_t wrapper;          // a div was opened around the table for its alignment
  std::uint8_t all_zero;         // every cell has four zero borders
  std::int16_t border_state;     // -1 unset, 0 no borders, 1 every border one wide
  std::uint16_t hspace, vspace;  // the table begin's spacing, twips
  cdrecord_info* resume;         // where the walk goes on after a merged region's holder
  std::uint8_t row_span_pending;
  std::uint8_t tabbed, caption, click;  // the viewer kind, set by the pre-table record
  std::uint8_t data_mode;        // 0 to 4
  std::uint8_t row_flags;        // flags byte of the row's first cell
  std::uint16_t row_count;       // rows and tab labels of the tabbed table below this level
  std::uint16_t tab_count;
  char background[20];           // bgcolor value of the cell being rendered ("#rrggbb"), or ""
  cdrecord_info* begin;          // the table begin
  cdrecord_info* pre_table;      // its pre-table record, or null
  cdrecord_info* tab_font;       // the tab font record after that pre-table record, or null
  const char* other;             // the table's remaining other text while its cells open (not owned)
};

struct TableRenderState {
  std::uint16_t counter;         // tables opened in this rendering
  TableLevelState levels[kTableLevels];
  cdrecord_info* pre_table;      // pre-table record of the table being opened
  cdrecord_info* tab_font;
  cdrecord_info* current_cell;   // the cell whose content is being rendered
  std::uint32_t encapsulated;    // a table was opened around a chunk that starts inside a table
};
