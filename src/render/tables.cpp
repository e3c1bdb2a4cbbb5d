// The walk of one table: the records a table is made of, opening and closing the table, the nesting
// level and its limit, the table opened around a chunk that starts inside a table, the collapse of
// tables that hold only hidden paragraphs, and the dispatcher's table cases.
#include "render/optionbits.h"
#include "render/tables.h"

#include <algorithm>
#include <cstring>

#include "platform/core/log.h"
#include "platform/core/text.h"
#include "render/doclink.h"
#include "render/fontwriter.h"
#include "render/hidewhen.h"
#include "render/lists.h"
#include "render/paragraphs.h"
#include "render/recordstream.h"
#include "render/rendercontext.h"
#include "render/tablewalk.h"
#include "render/textpath.h"
#include "render/textrun.h"
#include "richtext/records/pabconsolidate.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace {

// The comparison is strict: Debug(2) holds from level 3 upwards.
bool Debug(int above) { return QuorvelDebugLevel() > above; }

// Without `run_last` the run ends with the record list. The test compares record numbers, so it
// also holds after the cursor has been sent back to a resume mark.
bool WithinRun(const RenderContext* c, const cdrecord_info* r) {
  return r && (!c->run_last || r->record_number <= c->run_last->record_number);
}

void Next(RenderContext* c) {
  if (c->record_) c->record_ = c->record_->next;
}

bool Pending(const RenderContext* c, const char* tag) { return IsCloseTagPending(c, 0, tag, 0) != 0; }
void Pop(RenderContext* c, const char* tag) {
  if (Pending(c, tag)) PopCloseTags(c, 0, tag, 1, 1, 0, 0, 0);
}

// Records that a look-back before a table passes over: they hold nothing that shows.
bool IgnoredBeforeTable(const cdrecord_info* r) {
  switch (r->signature) {
    case SIG_CD_PARAGRAPH_LEVEL: case SIG_CD_PARAGRAPH: case SIG_CD_PABDEFINITION: case 166: case 188:
    case kSigBorderInfo: case SIG_CD_PRETABLEBEGIN: case kSigTabFont: case kSigHtmlAttributesTable:
    case SIG_CD_BEGIN: case SIG_CD_END:
      return true;
    default:
      // A text record of exactly 8 bytes is passed over like the records above; a longer one stops
      // the look-back.
      return IsTextRecord(r) && r->record_length == 8;
  }
}

// Step 2 of opening a table: the block pending before the table is closed.
void CloseBlockBeforeTable(RenderContext* c, const TableCall& t, cdrecord_info* from, bool collapses) {
  const auto look_back = [&](cdrecord_info* r) {
    for (; r && IgnoredBeforeTable(r); r = r->previous) {
      // The look-back also notes the nearest pre-table record for WriteTableStart. One noted
      // earlier is kept.
      if (r->signature == SIG_CD_PRETABLEBEGIN && !c->tables.pre_table) c->tables.pre_table = r;
    }
    return r;
  };
  const TableRenderState& tb = c->tables;
  const std::uint16_t lv = c->table_level;
  if (Pending(c, "</div>")) {
    const cdrecord_info* before = look_back(from ? from->previous : nullptr);
    // The block stays open around the table in three cases: a tabbed table under the tabbed-tables
    // option, a block pushed at a close-tag level other than 0 under the sections option, or a
    // paragraph reference with nothing visible between it and the table.
    const bool keep = ((c->OptionFlags2 & kOF2TabbedTablesInCSS) && tb.levels[lv].tabbed) ||
                      ((c->OptionFlags2 & kOF2SectionsInCSS) && GetCloseTagLevel(c, 0, "</div>", 0) != 0) ||
                      (before && before->signature == SIG_CD_PABREFERENCE);
    if (!keep) {
      // Closing the block ends this step, so a pending paragraph is not looked at in the same
      // call.
      PopCloseTags(c, 0, "</div>", 1, 1, 0, 0, 1);
      return;
    }
  }
  if (Pending(c, "</p>")) {
    const cdrecord_info* before = look_back(from ? from->previous : nullptr);
    if (before && before->signature == SIG_CD_PABREFERENCE) {
      // Nothing visible stands between the paragraph reference and the table, so the paragraph is
      // still empty and gets a line break before it is closed. A collapsed table writes none, as
      // it must leave no trace.
      if (!collapses) WriteLineBreak(c, 0, 0);
      c->content_flags[lv] = 0;
    }
    PopCloseTags(c, 0, "</p>", 1, 1, 0, 0, 1);
  }
  (void)t;
}

// Opening a table at its begin record.
std::uint16_t OpenTable(RenderContext* c, TableCall& t, TableLevelState& saved) {
  // Cleared before anything else, so that the next table begin met by this call is rendered by a
  // recursive call, even when this table collapses.
  t.no_begin_yet = false;
  cdrecord_info* begin = c->record_;
  // On a collapse this moves the cursor behind the table's end, possibly to null. The old position
  // stays in `begin`, and the look-back below starts from the new one.
  const int collapsed = CollapseHiddenTable(c, begin);
  CloseBlockBeforeTable(c, t, collapsed ? c->record_ : begin, collapsed != 0);
  // The paragraph break that holds the table writes no line of its own inside the table.
  c->paragraph_pending = 0;
  if (collapsed) return 0;
  // A new rendering starts with an empty width grid.
  if (c->tables.counter == 0 && c->session && c->session->globals) {
    globalvariables_info* g = c->session->globals;
    // The counter is still 0 only before the first table of a rendering. Clearing the grid at a
    // later table would wipe the widths of the tables that enclose it.
    std::memset(g->table_width, 0, sizeof g->table_width);
    std::memset(g->column_width, 0, sizeof g->column_width);
    std::memset(g->column_fixed, 0, sizeof g->column_fixed);
  }
  if (c->table_level >= kTableLevels - 1) {
    // A table nested deeper than the levels kept: it borrows the last level and gives it back.
    t.clamped = true;
    // The copy is what CloseTable puts back. The level number does not rise in this case, so it
    // must not be lowered at the close either; `clamped` tells the two cases apart.
    saved = c->tables.levels[kTableLevels - 1];
    c->table_level = kTableLevels - 1;
  } else {
    // The outermost table gets level 1; level 0 stands for content outside a table opened here.
    ++c->table_level;
  }
  t.opened = true;
  TableLevelState& l = c->tables.levels[c->table_level];
  // The reset below would lose the marks for tabbed, caption and click tables, which are set
  // before the table's begin is reached, so they are carried over.
  const TableLevelState keep_viewer = l;
  l = TableLevelState{};
  l.tabbed = keep_viewer.tabbed;
  l.caption = keep_viewer.caption;
  l.click = keep_viewer.click;
  l.border_state = -1;
  l.begin = begin;
  // Tables are numbered in the order their begins are met, nested ones included. The number goes
  // into ids such as tbl3, so it has to stay unique within the rendering.
  l.number = ++c->tables.counter;
  return WriteTableStart(c, t);
}

// Closing the table at its end record.
void CloseTable(RenderContext* c, TableCall& t, const TableLevelState& saved) {
  const std::uint16_t lv = c->table_level;
  // Lists opened in the last cell are closed first, because their end tags have to come before the
  // end tag of the table.
  CloseListsAtCell(c);
  // The flag of the level is cleared with the line break, so the same cell does not get a second
  // one.
  if ((c->OptionFlags3 & kOF3FillEmptyTableCells) && c->content_flags[lv]) {
    WriteLineBreak(c, 0, 0);
    c->content_flags[lv] = 0;
  }
  if (t.opened) {
    // The wrapper was opened before the table, so its end tag follows the table's. Its mark is
    // read while the level still holds this table's state.
    Pop(c, "</table>");
    if (c->tables.levels[lv].wrapper) Pop(c, "</div>");
    if (t.clamped) {
      c->tables.levels[lv] = saved;
    } else if (c->table_level > 0) {
      --c->table_level;
    }
    t.opened = false;
  }
  // The end record is consumed here, so the caller continues with the first record after the
  // table.
  Next(c);
}

// A cell met before any table begin: the chunk starts inside a table. With EncapsulateTable= a table
// start tag is written around it once per rendering.
std::uint16_t EncapsulateTable(RenderContext* c, TableCall& t) {
  cdrecord_info* cell = c->record_;
  cdrecord_info* begin = CellTableBegin(cell);
  // Without a link from the loader the begin is looked for backwards, cell by cell. When none is
  // found nothing is written, and the encapsulated mark stays clear.
  if (!begin) begin = PreviousCellOrBegin(cell, 0);
  while (begin && !IsTableBegin(begin)) begin = PreviousCellOrBegin(begin, 0);
  if (!begin) return 0;
  const auto look_back = [&](std::uint16_t sig) -> const cdrecord_info* {
    for (const cdrecord_info* r = begin->previous; r; r = r->previous) {
      // The wanted signature is tested before the stop conditions. A pre-table record, BEGIN, END
      // or text record ends the search, since what lies before it does not belong directly to this
      // table.
      if (r->signature == sig) return r;
      if (r->signature == SIG_CD_PRETABLEBEGIN || r->signature == SIG_CD_BEGIN || r->signature == SIG_CD_END ||
          IsTextRecord(r))
        break;
    }
    return nullptr;
  };
  // Records already gathered by this call win over the ones found by looking back.
  if (!t.border) t.border = look_back(kSigBorderInfo);
  if (!t.attributes && !t.have_other) {
    if (const cdrecord_info* a = look_back(kSigHtmlAttributesTable)) {
      t.attributes = a;
      t.other = TblOtherText(a);
      t.have_other = !t.other.empty();
    }
  }
  TableLevelState& l = c->tables.levels[c->table_level];
  std::string out;
  TableStartTag tag(out);
  tag.AttributeRecord(t.attributes, true, !TblXhtml(c));
  if (!tag.has_id) tag.AutomaticId(c->table_level, l.number);
  // Both properties are instructions to the renderer, not attributes. They are taken out, and
  // their values dropped, before the rest of the text goes into the tag.
  TblTakeProperty(t.other, "ZaltoDataTable=", nullptr);
  TblTakeProperty(t.other, "Caption=", nullptr);
  TblCutTrailingBlanks(t.other);
  tag.OtherText(c, t.other, false);
  const cdrecord_info* pre = begin->previous && begin->previous->signature == SIG_CD_PRETABLEBEGIN ? begin->previous
                                                                                                  : nullptr;
  // A pre-table record directly before the begin decides the fit by its own flags. Without one the
  // lowest bit of the begin's flags decides, and the spacing is read from the begin as well.
  bool fit;
  if (pre) {
    fit = (RecordU32(pre, 4) & 0x41) != 0;
  } else {
    fit = (RecordU16(begin, 12) & 0x0001) != 0;
    l.hspace = RecordU16(begin, 8);
    l.vspace = RecordU16(begin, 10);
  }
  const bool sparse = (c->OptionFlags4 & kOF4SparseTable) != 0;
  if (fit && (!sparse || (c->OptionFlags4 & kOF4SparseWidth))) tag.FullWidth(c, t.other);
  if (!sparse && (c->OptionFlags1 & kOF1CSSBorders)) {
    tag.Spacing(t.other, !TblEpub(c));
    const std::string border_text = TableStartTag::BorderText(c, t.border);
    // Either brace string may be null, and a std::string cannot be built from a null pointer, so
    // null becomes empty text.
    tag.style = std::string(c->CurlyOpen ? c->CurlyOpen : "") + tag.style + "border-collapse: separate; " +
                ((l.fixed_allowed && !t.suppress_fixed) ? kTableFixedLayout : "") +
                (c->CurlyClose ? c->CurlyClose : "") + border_text;
  } else if (!sparse && !TblHasProperty(t.other, "border=")) {
    tag.BorderAttribute(cell);
  }
  tag.Close();
  c->table_open = 1;
  // A chunk that starts past column 0 begins in the middle of a row, so the row tag is written
  // here together with the table's.
  if (CellColumn(cell) != 0) {
    c->row_open = 1;
    out += "<tr>";
  }
  // Set once per rendering, so a later cell outside an opened table does not write a second start
  // tag.
  c->tables.encapsulated = 1;
  t.other.clear();
  t.have_other = false;
  return TblWrite(c, out);
}

}  // namespace

int CollapseHiddenTable(RenderContext* c, cdrecord_info* record) {
  if (!c || !record || !(c->OptionFlags2 & kOF2RespectHiddenFormulas)) return 0;
  int depth = 0;
  bool any = false;
  for (cdrecord_info* r = record; r; r = r->next) {
    if (IsTableBegin(r)) {
      ++depth;
    } else if (IsTableEnd(r)) {
      // The begin at `record` raised the depth to 1, so the end that brings it back to 0 is the
      // table's own. The ends of nested tables leave it at 1 or more.
      if (--depth <= 0) {
        // A table without a single paragraph reference is not hidden, only empty, and is rendered
        // as usual.
        if (!any) return 0;
        c->record_ = r->next;
        return 1;
      }
    } else if (r->signature == SIG_CD_PABREFERENCE) {
      const std::uint16_t id = MapParagraphStyleId(c, RecordU16(r, 2));
      // One visible paragraph is enough to keep the table, also when it stands in a nested table.
      // The cursor has not moved at this point.
      if (!IsHiddenParagraph(c, id)) return 0;
      any = true;
    }
  }
  // The list ended before the table did, so its content is not fully known and it is not
  // collapsed.
  return 0;
}

std::uint16_t PrXMLTbl(RenderContext* c, std::uint16_t nested, std::uint16_t level) {
  if (!c) return 0;
  if (Debug(2) && c->record_)
    plat::LogEvent(0, "PrXMLTbl IN - Record #%ld record_type=%ld Nesting_level=%d, Table nesting at %d",
                   static_cast<long>(c->record_->record_number), static_cast<long>(c->record_->signature), level,
                   c->table_level);
  TableCall t;
  t.nested = nested;
  t.level = level;
  TableLevelState saved{};
  std::uint16_t status = 0;
  if (c->record_ && BeginSignature(c->record_) == SIG_CD_PRETABLEBEGIN) {
    // The group's BEGIN is consumed here. The mark lets the END case below pass over the END that
    // matches it instead of finishing the call.
    t.started_on_group = true;
    Next(c);
  }
  const std::uint16_t content_type = nested ? nested : SIG_CD_TABLEBEGIN;
  bool done = false;
  // A nonzero status, `done`, or a cursor past the run ends the walk. A case added here has to
  // move the cursor or set one of the first two, or the loop does not end.
  while (!status && !done && WithinRun(c, c->record_)) {
    cdrecord_info* r = c->record_;
    switch (r->signature) {
      case kSigHtmlAttributesTable:
        // Attribute records count only up to the table's begin. Later ones are stepped over, so
        // they cannot replace what the start tag was built from.
        if (t.no_begin_yet) TakeTableAttributes(t, r);
        Next(c);
        break;
      case SIG_CD_PRETABLEBEGIN:
        status = HandlePreTable(c, t, r);
        Next(c);
        break;
      case kSigBorderInfo:
        t.border = r;
        Next(c);
        break;
      case SIG_CD_LINK:
      case SIG_CD_LINKEXPORT:
        if (Debug(2)) plat::LogEvent(0, "PrXMLTbl - About to ProcessXMLDoclink");
        status = ProcessXMLDoclink(c, nested, level, 1, nullptr);
        if (Debug(2)) plat::LogEvent(0, "PrXMLTbl - Done with ProcessXMLDoclink");
        break;
      case SIG_CD_HTMLBEGIN: {
        std::string skip;
        // With the option set to Yes, in either letter case, the passthrough begin is stepped over
        // without calling its renderer.
        if (TblOption(c, "SkipPassthru=", &skip) && plat::EqualsNoCase(skip.c_str(), "Yes")) Next(c);
        else status = ProcessXMLPassthru(c, nested);
        // Steps on only when the cursor still stands on the same record, so a renderer that moved
        // it is not made to lose a record.
        if (c->record_ == r) Next(c);
        break;
      }
      case SIG_CD_SPANEND:
      case SIG_CD_SPANBEGIN:
        status = LanguageSpanRecord(c);
        if (c->record_ == r) Next(c);
        break;
      case SIG_CD_TABLEBEGIN:
      case SIG_CD_NESTEDTABLEBEGIN:
        // The recursive call raises its own table level, consumes the nested table including its
        // end, and leaves this call's opened table untouched.
        if (!t.no_begin_yet) {
          // A second table begin in one call is a table of its own.
          status = PrXMLTbl(c, nested, static_cast<std::uint16_t>(level + 1));
          break;
        }
        status = OpenTable(c, t, saved);
        break;
      case SIG_CD_TABLECELL:
      case SIG_CD_NESTEDTABLECELL: {
        TableLevelState& l = c->tables.levels[c->table_level];
        // A merged region's holder has been rendered ahead of its turn, so the walk goes back to
        // the mark instead of going on with this cell. Both marks are cleared, since otherwise the
        // next cell would send it back again.
        if (t.opened && l.resume && l.row_span_pending) {
          c->record_ = l.resume;
          l.resume = nullptr;
          l.row_span_pending = 0;
          break;
        }
        if (t.no_begin_yet && !t.opened) {
          // The start tag is written for the outermost level only. At a deeper level a table is
          // already open around the cell.
          if ((c->OptionFlags2 & kOF2EncapsulateTable) && !c->tables.encapsulated && c->table_level == 0)
            status = EncapsulateTable(c, t);
          if (status) break;
        }
        status = OpenTableCell(c, t);
        break;
      }
      case SIG_CD_TABLEEND:
      case SIG_CD_NESTEDTABLEEND: {
        TableLevelState& l = c->tables.levels[c->table_level];
        if (t.opened && l.resume && l.row_span_pending) {
          // The holder of a merged region was rendered out of order: the walk goes back for the cells
          // that follow the region's first cell and meets this end again.
          c->record_ = l.resume;
          l.resume = nullptr;
          l.row_span_pending = 0;
          break;
        }
        if (!t.opened) {
          // The end of a table this call did not open (a chunk that starts inside a table): the caller's.
          done = true;
          break;
        }
        CloseTable(c, t, saved);
        done = true;
        break;
      }
      case SIG_CD_BEGIN:
        // A pre-table group inside the table is rendered by a call of its own, which consumes the
        // group's BEGIN. Other BEGIN records fall through to the content renderer.
        if (BeginSignature(r) == SIG_CD_PRETABLEBEGIN) {
          status = PrXMLTbl(c, SIG_CD_PRETABLEBEGIN, static_cast<std::uint16_t>(level + 1));
          if (!c->record_) done = true;
          break;
        }
        [[fallthrough]];
      case 0xFF7E: case SIG_CD_PABDEFINITION: case SIG_CD_TEXT: case 0xFF8F: case SIG_CD_HOTSPOTBEGIN:
      case SIG_CD_V4HOTSPOTBEGIN: case SIG_CD_TEXT_ALT: case SIG_CD_PARAGRAPH: case SIG_CD_PABREFERENCE:
      case SIG_CD_GRAPHIC: {
        status = ProcessXMLStream(c, content_type, static_cast<std::uint16_t>(level + 1), 0);
        if (!c->record_) {
          done = true;
          break;
        }
        if (c->record_ == r) Next(c);  // a renderer that consumed nothing must not stop the walk
        if (nested && nested != SIG_CD_V4HOTSPOTBEGIN && level != 0 && c->record_->previous &&
            c->record_->previous->signature == SIG_CD_END && !t.opened &&
            IsNestingEnd(nested, EndSignature(c->record_->previous)))
          done = true;
        break;
      }
      case SIG_CD_END:
        // The cursor moves first; the tests below look at `r` for the END itself and at the cursor
        // for what follows it.
        Next(c);
        if (t.started_on_group && (!c->record_ || EndSignature(r) == SIG_CD_PRETABLEBEGIN)) break;
        // With no table open, the END closes the construct around this call, so control returns to
        // the caller. Inside an opened table an END is simply passed over.
        if (!t.opened) done = true;
        break;
      default:
        Next(c);
        break;
    }
  }
  if (t.opened && !status) {
    // The table's end lies outside the records walked: close what this call opened.
    const std::uint16_t lv = c->table_level;
    // The same order as in CloseTable: table, wrapper, then the level restored or lowered. After a
    // regular end `opened` is already false, so nothing is closed twice.
    Pop(c, "</table>");
    if (c->tables.levels[lv].wrapper) Pop(c, "</div>");
    if (t.clamped) c->tables.levels[lv] = saved;
    else if (c->table_level > 0) --c->table_level;
  }
  if (Debug(2)) {
    if (c->record_)
      plat::LogEvent(0, "PrXMLTbl OUT - Record #%ld record_type=%ld Nesting_level=%d, Table nesting at %d",
                     static_cast<long>(c->record_->record_number), static_cast<long>(c->record_->signature), level,
                     c->table_level);
    else
      plat::LogEvent(0, "PrXMLTbl OUT - Nesting_level=%d, Table nesting at %d", level, c->table_level);
  }
  c->cell_started = 0;
  return status;
}

void CloseCellLists(RenderContext* c) { CloseListsAtCell(c); }

void ResumeAfterRegion(RenderContext* c) {
  // The index is held within the array, since this function is entered from outside the walk and
  // does not rely on OpenTable's limit.
  TableLevelState& l = c->tables.levels[std::min<int>(c->table_level, kTableLevels - 1)];
  if (l.resume && l.row_span_pending) {
    // Both marks must be set for the jump; with only one of them the cursor and the marks stay as
    // they are.
    c->record_ = l.resume;
    l.resume = nullptr;
    l.row_span_pending = 0;
  }
}

void EndTableAtTopLevel(RenderContext* c) {
  if (Pending(c, "</table>")) {
    PopCloseTags(c, 0, "</table>", 1, 1, 0, 0, 0);
    // The wrapper mark is stored at the table's own level, so it is read before the level is
    // lowered.
    if (c->tables.levels[std::min<int>(c->table_level, kTableLevels - 1)].wrapper) Pop(c, "</div>");
    if (c->table_level > 0) --c->table_level;
  }
}
