// The frame of the per-record action: skip-through, the two-level dispatch by operation and the common
// exit that writes the result of a modifying walk (see actonrecord.h).


#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/alterop.h"
#include "richtext/chunk/engine.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/actonrecord.h"
#include "richtext/ops/digests.h"
#include "richtext/ops/attachicons.h"
#include "richtext/ops/changeparagraph.h"
#include "richtext/ops/epubattachments.h"
#include "richtext/ops/targetproperties.h"
#include "richtext/ops/targetset.h"
#include "richtext/ops/fieldactions.h"
#include "richtext/ops/fixup.h"
#include "richtext/ops/graphicfix.h"
#include "richtext/ops/graphicprops.h"
#include "richtext/ops/graphicstorage.h"
#include "richtext/ops/htmlvalues.h"
#include "richtext/ops/linkmatchaction.h"
#include "richtext/ops/linkprops.h"
#include "richtext/ops/linkrewrite.h"
#include "richtext/ops/pabactions.h"
#include "richtext/ops/paragraphs.h"
#include "richtext/ops/passthruhtml.h"
#include "richtext/ops/rendernote.h"
#include "richtext/ops/sections.h"
#include "richtext/ops/sorting.h"
#include "richtext/ops/tablecells.h"
#include "richtext/ops/textactions.h"
#include "richtext/ops/wikiaction.h"
#include "richtext/ops/xmlmark.h"
#include "richtext/records/cdrecord.h"
#include <array>
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"

namespace {

using ActionFn = plat::STATUS (*)(const std::uint8_t*, std::uint16_t, std::uint32_t, AlterContext*,
                                  RecordActionOutput*);

// Jump tables by range; families without code yet have no entry and pass records unchanged.
constexpr std::array<ActionFn, 96> BuildInternal() {
  // Every slot starts null, and the index is the operation number itself. The table is built as a
  // constant expression, so an index of 96 or more would not compile.
  std::array<ActionFn, 96> t{};
  t[ALTER_LOCATE] = &ActLocate;
  t[ALTER_COLLECT_SORT_KEYS] = &ActCollectSortKey;
  t[ALTER_COLLECT_ROW_KEYS] = &ActCollectRowKey;
  t[ALTER_XML_STEP] = &ActMarkForXML;
  t[9] = &ActGetTextValue;
  t[ALTER_SET_TEXT] = &ActSetTextValue;
  t[ALTER_FONT_TEXT] = &ActFontText;
  t[95] = &ActTextDirection;
  t[14] = &ActDescribeParagraph;
  t[36] = &ActMargins;
  t[7] = &ActGetSectionTitle;
  t[8] = &ActSetSectionTitle;
  t[24] = &ActGetHideFormula;
  t[ALTER_SET_HIDE_FORMULA] = &ActSetHideFormula;
  t[33] = &ActTableFitToWindow;
  t[38] = &ActGetCellColor;
  t[41] = &ActGetRowLabel;
  t[42] = &ActSetRowLabel;
  t[48] = &ActPassthruHTML;
  t[26] = &ActParagraphId;
  t[27] = &ActStyleName;
  t[69] = &ActExpandPabDefs;
  t[15] = &ActGetLinkProperty;
  t[16] = &ActAnchorText;
  t[17] = &ActAnchorText;
  t[18] = &ActHotspotBorder;
  t[20] = &ActActionFormula;
  t[21] = &ActActionFormula;
  t[22] = &ActButtonText;
  t[23] = &ActButtonText;
  t[43] = &ActTargetFrame;
  t[44] = &ActTargetFrame;
  t[ALTER_RENDER_NOTE] = &ActRenderNote;
  // These operations share one action. The action's signature carries no operation number, so it
  // has to be read from the context.
  for (const int op : {29, 31, 39, 50, 51, 52, 53, 66, 67, 90, 91, 92, 93, 94}) t[op] = &ActGraphicProperty;
  t[68] = &ActSetGraphicStorage;
  t[73] = &ActAddImageToZip;
  t[12] = &ActFileName;
  for (const int op : {77, 82, 83, 86}) t[op] = &ActCountRecords;
  t[78] = &ActDigestFirst;
  t[79] = &ActDigestFirst;
  t[ALTER_MD5_TEXT] = &ActDigestRecords;
  t[ALTER_MD5_RICHTEXT] = &ActDigestRecords;
  t[71] = &ActSwitchToWebEditor;
  t[72] = &ActFieldNotMime;
  t[87] = &ActReferencedName;
  t[76] = &ActAttachmentPlaceholder;
  return t;
}
constexpr std::array<ActionFn, 2404 - 2305 + 1> BuildMethods() {
  // The slot is the operation number less 2305: 2393 lands in slot 88, and 2404 in the last of the
  // 100 slots. The offset must match the one Dispatch subtracts.
  std::array<ActionFn, 2404 - 2305 + 1> t{};
  t[ALTER_CONTAINS_TEXT - 2305] = &ActContainsText;
  t[ALTER_REMOVE - 2305] = &ActRemove;
  t[ALTER_CHANGE_FONT - 2305] = &ActChangeFont;
  t[ALTER_HIGHLIGHT - 2305] = &ActChangeFont;
  t[ALTER_FONT_IN_USE - 2305] = &ActFontInUse;
  t[ALTER_HIGHLIGHT_TEXT - 2305] = &ActHighlightText;
  t[ALTER_REPLACE_TEXT - 2305] = &ActReplaceText;
  t[2393 - 2305] = &ActSetCellBorders;
  t[ALTER_CHANGE_PARAGRAPH - 2305] = &ActChangeParagraph;
  t[2394 - 2305] = &ActSetCellColor;
  t[2362 - 2305] = &ActChangeDoclinks;
  t[2385 - 2305] = &ActLinkByData;
  t[2387 - 2305] = &ActMakeLink;
  t[2388 - 2305] = &ActMakeLink;
  t[2389 - 2305] = &ActRemoveHotspots;
  t[2390 - 2305] = &ActRemoveLinks;
  t[ALTER_LINK_MATCHING - 2305] = &ActLinkMatching;
  t[2391 - 2305] = &ActRemoveSections;
  t[2367 - 2305] = &ActExportGraphic;
  t[ALTER_SORT - 2305] = &ActDropSortedRecord;
  return t;
}
constexpr auto kInternal = BuildInternal();
constexpr auto kMethods = BuildMethods();
constexpr std::array<ActionFn, 2437 - 2406 + 1> BuildMethods2() {
  // Holds 32 slots, from 2406 in slot 0 to 2437 in slot 31. Number 2405 lies between this table
  // and the previous one and belongs to neither.
  std::array<ActionFn, 2437 - 2406 + 1> t{};
  t[ALTER_GENERATE_XML - 2406] = &ActMarkForXML;
  t[2406 - 2406] = &ActSplitCells;
  t[2407 - 2406] = &ActGetCellBorder;
  t[2413 - 2406] = &ActChangeTable;
  t[2414 - 2406] = &ActGetTableProperties;
  t[2421 - 2406] = &ActGetHTMLValue;
  t[2422 - 2406] = &ActSetHTMLValue;
  t[2430 - 2406] = &ActRemoveFields;
  t[2436 - 2406] = &ActGetTargetProperties;
  t[2437 - 2406] = &ActSetTargetProperties;
  return t;
}
constexpr auto kMethods2 = BuildMethods2();
constexpr std::array<ActionFn, 2828 - 2644 + 1> BuildMethods3() {
  // Holds 185 slots for 2644 to 2828. An operation added above 2828 needs both this size and the
  // upper bound in Dispatch raised.
  std::array<ActionFn, 2828 - 2644 + 1> t{};
  t[ALTER_COMPLEX_TEXT - 2644] = &ActComplexText;
  t[2807 - 2644] = &ActConvertBitmaps;
  t[ALTER_FIXUP_GRAPHICS - 2644] = &ActRepairGraphics;
  t[ALTER_VERIFY_GRAPHICS - 2644] = &ActRepairGraphics;
  t[2825 - 2644] = &ActEncodedValue;
  t[2647 - 2644] = &ActOnlyAttachments;
  t[2814 - 2644] = &ActRefreshAttachmentIcon;
  t[2815 - 2644] = &ActRenameAttachment;
  t[2827 - 2644] = &ActResetGraphicDimensions;
  t[ALTER_WIKI_MATCHING - 2644] = &ActWikiMatching;
  t[2828 - 2644] = &ActFixup;
  return t;
}
constexpr auto kMethods3 = BuildMethods3();

// Finds the action of an operation, or null when none runs. The operations tested by name come
// before the range that follows them, and each range test keeps the subtraction inside its table,
// so an operation outside all ranges gives null instead of a stray read.
ActionFn Dispatch(AlterOp op) {
  if (op == ALTER_CONTAINS_SOMETHING) return &ActContainsSomething;
  if (op >= 1 && op <= 95) return kInternal[op];
  if (op == ALTER_MERGE_CELLS) return &ActMergeCells;
  // No action runs for this operation, yet RecordActionCopiesAsIs still answers false for it. Its
  // records are thus not offered to the shortcut that bypasses ActOnRecord.
  if (op == ALTER_SET_IMAGE_HOTSPOT) return nullptr;
  if (op >= 2305 && op <= 2404) return kMethods[op - 2305];
  if (op >= 2406 && op <= 2437) return kMethods2[op - 2406];
  if (op >= 2644 && op <= 2828) return kMethods3[op - 2644];
  return nullptr;
}

// Ops that write their replacement records themselves: a dropped record is no change of its own. The
// matching actions mark the item at each match; the text-group records they hold are written back.
bool WritesOwnReplacement(AlterOp op) {
  // Asked in two places: the exit of ActOnRecord leaves the item unmarked for these operations
  // when a record is dropped, and RecordActionCopiesAsIs refuses them even where Dispatch has no
  // action.
  return op == ALTER_CHANGE_FONT || op == ALTER_HIGHLIGHT_TEXT || op == ALTER_HIGHLIGHT ||
         op == ALTER_REPLACE_TEXT || op == ALTER_USER_REPLACE_TEXT ||
         op == ALTER_LINK_MATCHING || op == ALTER_WIKI_MATCHING;
}

}  // namespace

bool RecordActionCopiesAsIs(std::uint16_t op) {
  return op != ALTER_SET_IMAGE_HOTSPOT && Dispatch(op) == nullptr && !WritesOwnReplacement(op);
}

plat::STATUS ActOnRecord(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                         AlterContext* c) {
  if (!c) return plat::ERR_BAD_ARGUMENT_SYS;
  // Comes before the skip-through test, so the observer is also told of records that are about to
  // be dropped as consumed.
  if (c->target_observer) NoteTargetRecord(c);
  // The output starts as the input record. An action that leaves it alone, or an operation with no
  // action, therefore gets the record copied unchanged by the exit.
  RecordActionOutput out{record, length};
  plat::STATUS status = plat::NOERROR;
  // Preamble: a record an earlier action consumed is dropped without running the action.
  if (c->skip_through && c->current_record_number <= c->skip_through) {
    out.length = 0;
  } else {
    c->skip_through = 0;
    if (ActionFn action = Dispatch(c->op)) {
      status = action(record, signature, length, c, &out);
      // This return also leaves before_step as it was and writes nothing, even on a modifying
      // walk.
      if (status == plat::ERR_ITEM_NOT_FOUND) return status;  // found: stop the walk, skip the exit
    }
  }
  // Exit.
  c->before_step = 0;
  // A failed action writes nothing and its status goes back to the caller. On a walk that does not
  // modify, whatever the action left in the output is ignored.
  if (c->modifies && status == plat::NOERROR) {
    if (out.length > 0) {
      // Compares pointers, not bytes: the record counts as a copy only when the action left the
      // output pointing at the input. It must also be flagged as newly written, and the operation
      // must be one of the two matching ones.
      const bool link_copy = (c->op == ALTER_LINK_MATCHING || c->op == ALTER_WIKI_MATCHING) && out.record == record &&
                             c->current_record && (c->current_record->flags & kRecordNewlyWritten);
      globalvariables_info* g = c->session ? c->session->globals : nullptr;
      // The mark is session-wide state, so it is raised for this one append only and lowered again
      // whatever status the append gives. Left raised, it would also apply to records written
      // later.
      if (link_copy && g) g->new_record_marking = 1;
      status = AppendCDRecord(out.record, signature, static_cast<std::uint16_t>(out.length), &c->out);
      if (link_copy && g) g->new_record_marking = 0;
    } else if (!WritesOwnReplacement(c->op) && c->item) {
      // Dropping a record appends nothing, so the change to the item is noted here. Records
      // dropped as already consumed come this way too.
      c->item->Modified = 1;
    }
  }
  return status;
}
