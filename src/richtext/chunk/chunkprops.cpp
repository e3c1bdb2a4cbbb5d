// The chunk's properties: the property table, the readers (the chunk's own answers, else the row's get
// operation through the gate with the result read from the row's category slot) and the writers (see
// chunkprops.h and rtchunki.h).
#include "richtext/chunk/chunkprops.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/core/text.h"
#include "platform/formula/formula.h"
#include "richtext/chunk/chunkdef.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/chunk/targettypes.h"
#include "richtext/ops/actonrecord.h"
#include "richtext/records/colors.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/propstr.h"

// Rows must stay in case-insensitive name order, because FindChunkProperty stops at the first name
// past the one it seeks, so a misplaced row may never be found. The closing row's null name ends
// both the lookup and the property-string scan in SetPropertyText. Rows may share an operation or
// an id: the link rows all read with operation 15 and are told apart by id, while the 2414 rows
// share the id and are told apart by operation. LinkPopupText and PopupText are two names for the
// same id and operations.
const ChunkPropertyRow ChunkPropertyTable[kChunkPropertyCount + 1] = {
    {"AccentSensitive", kChunkPropertyNumber, 17, 2622, 0, 0, 0, 0, 1},
    {"ActionFormula", kChunkPropertyText, 0, 2301, 20, 21, 0, 0, 1},
    {"AnchorText", kChunkPropertyText, 0, 2302, 16, 17, 0, 0, 0},
    {"AttachmentMD5", kChunkPropertyText, 1, 2649, 79, 0, 1, 0, 0},
    {"ButtonText", kChunkPropertyText, 0, 2303, 22, 23, 0, 0, 0},
    {"Bytes", kChunkPropertyNumber, 15, 2653, 83, 0, 1, 0, 0},
    {"BytesOfText", kChunkPropertyNumber, 15, 1, 77, 0, 1, 0, 0},
    {"CaseSensitive", kChunkPropertyNumber, 17, 2611, 0, 0, 0, 0, 1},
    {"CellBorderColor", kChunkPropertyText, 0, 2414, 5, 0, 1, 0, 1},
    {"CellBorderStyle", kChunkPropertyText, 0, 2414, 4, 0, 1, 0, 1},
    {"CellColor", kChunkPropertyText, 0, 2606, 38, 2394, 0, 0, 1},
    {"CellIsMerged", kChunkPropertyNumber, 13, 2601, 2601, 0, 1, 0, 0},
    {"Chars", kChunkPropertyNumber, 15, 2, 77, 0, 1, 0, 0},
    {"ComplexText", kChunkPropertyNumber, 14, 2644, 2644, 0, 1, 0, 0},
    {"ContainsSomething", kChunkPropertyNumber, 14, 2304, 2304, 0, 1, 0, 0},
    {"ContainsText", kChunkPropertyNumber, 14, 2305, 2305, 0, 1, 0, 0},
    {"Definition", kChunkPropertyText, 0, 2306, 0, 0, 1, 0, 1},
    {"Exists", kChunkPropertyNumber, 15, 2315, 2315, 0, 1, 0, 1},
    {"FileName", kChunkPropertyText, 1, 2337, 12, 0, 1, 0, 0},
    {"FileSize", kChunkPropertyNumber, 19, 2629, 66, 0, 1, 0, 0},
    {"FirstRecord", kChunkPropertyNumber, 15, 2316, 1, 0, 1, 0, 0},
    {"Font", kChunkPropertyText, 3, 2317, 13, 2363, 0, 0, 1},
    {"FontColor", kChunkPropertyText, 3, 2318, 13, 2363, 0, 0, 1},
    {"FontFace", kChunkPropertyText, 3, 2319, 13, 2363, 0, 0, 1},
    {"ForbiddenContent", kChunkPropertyNumber, 15, 4, 77, 0, 1, 0, 0},
    {"GraphicAltText", kChunkPropertyText, 3, 91, 91, 0, 1, 0, 0},
    {"GraphicExt", kChunkPropertyText, 1, 90, 90, 0, 1, 0, 0},
    {"GraphicFormat", kChunkPropertyText, 1, 2617, 50, 0, 1, 0, 0},
    {"GraphicHeight", kChunkPropertyNumber, 19, 2345, 29, 0, 0, 0, 0},
    {"GraphicHeightPX", kChunkPropertyNumber, 19, 2345, 92, 0, 0, 0, 0},
    {"GraphicLen", kChunkPropertyNumber, 15, 2655, 86, 0, 1, 0, 0},
    {"GraphicMD5", kChunkPropertyText, 1, 2648, 78, 0, 1, 0, 0},
    {"GraphicOffset", kChunkPropertyText, 1, 2618, 51, 0, 1, 0, 0},
    {"GraphicRatio", kChunkPropertyNumber, 19, 2619, 52, 0, 1, 0, 0},
    {"GraphicStorage", kChunkPropertyText, 1, 2630, 67, 68, 0, 0, 0},
    {"GraphicUnit", kChunkPropertyText, 13, 2620, 53, 0, 1, 0, 0},
    {"GraphicUnitAbbrev", kChunkPropertyText, 13, 2620, 94, 0, 1, 0, 0},
    {"GraphicWidth", kChunkPropertyNumber, 19, 2346, 31, 0, 0, 0, 0},
    {"GraphicWidthPX", kChunkPropertyNumber, 19, 2346, 93, 0, 0, 0, 0},
    {"HideFormula", kChunkPropertyText, 0, 2342, 24, 25, 0, 0, 0},
    {"HotspotBorder", kChunkPropertyNumber, 11, 2320, 18, 0, 0, 0, 0},
    {"ImageInPixels", kChunkPropertyNumber, 11, 2607, 39, 0, 0, 0, 0},
    {"InsideHotspot", kChunkPropertyNumber, 14, 2615, 0, 0, 1, 0, 0},
    {"LanguageTag", kChunkPropertyText, 3, 2645, 74, 2824, 0, 0, 1},
    {"LastRecord", kChunkPropertyNumber, 16, 2321, 1, 0, 1, 0, 0},
    {"LinkAnchorText", kChunkPropertyText, 3, 2338, 15, 2362, 0, 0, 1},
    {"LinkHintServer", kChunkPropertyText, 3, 2339, 15, 2362, 0, 0, 1},
    {"LinkNoteUniversalID", kChunkPropertyText, 3, 2322, 15, 2362, 0, 0, 0},
    {"LinkPopupText", kChunkPropertyText, 3, 2340, 15, 2362, 0, 0, 0},
    {"LinkReplicaID", kChunkPropertyText, 3, 2323, 15, 2362, 0, 0, 0},
    {"LinkURL", kChunkPropertyText, 3, 2341, 15, 2362, 1, 0, 0},
    {"LinkViewUniversalID", kChunkPropertyText, 3, 2324, 15, 2362, 0, 0, 0},
    {"ListType", kChunkPropertyText, 3, 2659, 14, 0, 1, 0, 0},
    {"MaxRightMargin", kChunkPropertyNumber, 19, 2604, 36, 0, 1, 0, 0},
    {"MinLeftMargin", kChunkPropertyNumber, 19, 2605, 36, 0, 1, 0, 0},
    {"OLEFileName", kChunkPropertyText, 1, 2621, 12, 0, 1, 0, 0},
    {"OnlyAttachments", kChunkPropertyNumber, 14, 2647, 2647, 0, 1, 0, 0},
    {"OriginalFileName", kChunkPropertyText, 1, 2621, 12, 0, 1, 0, 0},
    {"PABID", kChunkPropertyNumber, 20, 2343, 26, 0, 1, 0, 0},
    {"ParagraphStyle", kChunkPropertyText, 3, 2327, 14, 2364, 0, 0, 0},
    {"ParagraphType", kChunkPropertyText, 3, 2658, 14, 0, 1, 0, 0},
    {"PassthruHTML", kChunkPropertyNumber, 11, 2612, 47, 48, 0, 0, 1},
    {"PointSize", kChunkPropertyNumber, 19, 2328, 13, 0, 0, 0, 0},
    {"PopupText", kChunkPropertyText, 3, 2340, 15, 2362, 0, 0, 0},
    {"RecordType", kChunkPropertyNumber, 18, 2330, 0, 0, 1, 0, 0},
    {"RegularExpression", kChunkPropertyNumber, 17, 2632, 0, 0, 0, 0, 1},
    {"ResourceName", kChunkPropertyText, 1, 2656, 87, 0, 1, 0, 0},
    {"RichTextLen", kChunkPropertyNumber, 15, 2653, 83, 0, 1, 0, 0},
    {"RichTextMD5", kChunkPropertyText, 0, 2651, 81, 0, 1, 0, 0},
    {"RowCycleMilliseconds", kChunkPropertyText, 0, 2414, 2, 0, 1, 0, 1},
    {"RowLabel", kChunkPropertyText, 1, 2608, 41, 42, 0, 0, 0},
    {"SearchWordBoundaries", kChunkPropertyNumber, 17, 2613, 0, 0, 0, 0, 1},
    {"SectionTitle", kChunkPropertyText, 1, 2331, 7, 8, 0, 0, 0},
    {"SetImpliedProperties", kChunkPropertyNumber, 17, 2616, 0, 0, 0, 0, 1},
    {"SimpleParagraphStyle", kChunkPropertyText, 3, 2614, 14, 2364, 0, 0, 1},
    {"StyleName", kChunkPropertyText, 1, 2344, 27, 0, 1, 0, 0},
    {"SubformName", kChunkPropertyText, 1, 2657, 87, 0, 1, 0, 0},
    {"TableBodyColor", kChunkPropertyText, 0, 2414, 8, 0, 1, 0, 1},
    {"TableBorderEffects", kChunkPropertyText, 0, 2414, 11, 0, 1, 0, 1},
    {"TableColor", kChunkPropertyText, 0, 2414, 7, 0, 1, 0, 1},
    {"TableColorStyle", kChunkPropertyText, 0, 2414, 6, 0, 1, 0, 1},
    {"TableFit", kChunkPropertyText, 0, 2414, 0, 0, 1, 0, 1},
    {"TableFitToWindow", kChunkPropertyNumber, 11, 2347, 33, 0, 0, 0, 0},
    {"TableType", kChunkPropertyText, 0, 2414, 1, 0, 1, 0, 1},
    {"TargetColumn", kChunkPropertyNumber, 19, 2602, 0, 0, 1, 0, 1},
    {"TargetFrame", kChunkPropertyText, 1, 2609, 43, 44, 0, 0, 0},
    {"TargetNth", kChunkPropertyNumber, 19, 2623, 0, 0, 1, 0, 1},
    {"TargetRow", kChunkPropertyNumber, 19, 2603, 0, 0, 1, 0, 1},
    {"TargetType", kChunkPropertyText, 1, 2348, 0, 0, 1, 0, 1},
    {"Text", kChunkPropertyText, 0, 2332, 9, 10, 0, 0, 0},
    {"TextAttributes", kChunkPropertyText, 3, 2333, 13, 2363, 0, 0, 0},
    {"TextDirection", kChunkPropertyText, 3, 2333, 95, 0, 1, 0, 0},
    {"TextLen", kChunkPropertyNumber, 15, 2652, 82, 0, 1, 0, 0},
    {"TextMD5", kChunkPropertyText, 0, 2650, 80, 0, 1, 0, 0},
    {"TextWildcards", kChunkPropertyNumber, 17, 2334, 0, 0, 0, 0, 1},
    {"UnformattedText", kChunkPropertyText, 0, 2610, 9, 10, 0, 0, 1},
    {"UnzoomedDefinition", kChunkPropertyText, 0, 2335, 0, 0, 1, 0, 1},
    {"Words", kChunkPropertyNumber, 15, 3, 77, 0, 1, 0, 0},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
};

const ChunkPropertyRow* FindChunkProperty(const char* name) {
  if (!name) return nullptr;
  // The null name ends the scan; 999 is only an upper bound.
  for (int i = 0; i < 999 && ChunkPropertyTable[i].name; ++i) {
    const int order = strcasecmp(ChunkPropertyTable[i].name, name);
    if (order == 0) return &ChunkPropertyTable[i];
    // The table's name already sorts after the wanted one, so no later row can match. Looking for
    // "Blob" passes four rows beginning with A and gives up at ButtonText.
    if (order > 0) return nullptr;
  }
  return nullptr;
}

namespace {

// These ids must equal the id column of the table, since the reader and the writers pick their
// special cases by comparing row->id with them. An id that matches no case falls through to the
// general AlterRichText call.
constexpr std::uint16_t kIdTableProperty = 2414;
constexpr std::uint16_t kIdActionFormula = 2301;
constexpr std::uint16_t kIdHideFormula = 2342;
constexpr std::uint16_t kIdCellColor = 2606;
constexpr std::uint16_t kIdButtonText = 2303;
constexpr std::uint16_t kIdUnformattedText = 2610;
constexpr std::uint16_t kIdText = 2332;
constexpr std::uint16_t kIdRecordType = 2330;
constexpr std::uint16_t kIdDefinition = 2306;
constexpr std::uint16_t kIdExists = 2315;
constexpr std::uint16_t kIdTargetType = 2348;
constexpr std::uint16_t kIdTargetColumn = 2602;
constexpr std::uint16_t kIdTargetRow = 2603;
constexpr std::uint16_t kIdTargetNth = 2623;
constexpr std::uint16_t kIdPassthru = 2612;
constexpr std::uint16_t kOpPassthruSet = 48;
constexpr std::uint16_t kOpTidy = 49;

// The chunk's own switches by property id (null for other ids).
std::uint16_t* Switch(NuvexRTChunk* chunk, std::uint16_t id) {
  // The six ids are those of the category 17 rows. That category has no slot in EmptySlot or
  // ReadSlot, so a new switch needs a case here as well as a row; without one, a read would go to
  // AlterRichText with operation 0. The pointer leads into the chunk itself and serves both
  // reading and writing.
  switch (id) {
    case 2622: return &chunk->AccentSensitive;
    case 2611: return &chunk->CaseSensitive;
    case 2632: return &chunk->RegularExpression;
    case 2613: return &chunk->SearchWordBoundaries;
    case 2616: return &chunk->SetImpliedProperties;
    case 2334: return &chunk->TextWildcards;
    default: return nullptr;
  }
}

// A number cut to a whole one: no number gives 0, one past the 64-bit range is held at its end (the
// setters then keep its low bits).
long long CutWhole(double value) {
  // The NaN test comes first because clamp would let NaN through, and converting it to an integer
  // is undefined.
  if (std::isnan(value)) return 0;
  // The limits lie just inside the 64-bit range, so the cast is defined for any input. The callers
  // then keep 16 bits: 70000.9 becomes 70000 and is stored as 4464, -1 is stored as 65535, and
  // 1e30 is held at 9.2e18, whose low 16 bits are zero.
  return static_cast<long long>(std::clamp(value, -9.2e18, 9.2e18));
}

// The buffer holds 63 characters and the terminator; a very large double printed with "%f" is cut
// there instead of overrunning it.
std::string Number(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}
std::string Whole(const char* format, unsigned long value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Empties the slot of a category before the get operation runs.
void EmptySlot(LSXLsiSession* s, std::uint16_t category) {
  // An operation that finds nothing may leave its slot untouched, and the result of an earlier
  // query would then pass for this one's. Clearing the first byte is enough for the text buffers
  // because ReadSlot measures them with strnlen, but the scratch buffer also needs its length
  // zeroed, since that length is used first.
  globalvariables_info* g = s->globals;
  switch (category) {
    case 0:
    case 10: s->scratch[0] = '\0'; s->scratch_length = 0; break;
    case 1:
    case 11: s->message_buffer[0] = '\0'; break;
    case 2:
    case 12: s->work_buffer1[0] = '\0'; break;
    case 3:
    case 13:
    case 19: s->work_buffer2[0] = '\0'; break;
    case 14: g->alteration_words[kContentCounterWord] = 0; break;
    case 15:
    case 16: g->record_range_first = 0; g->record_range_last = 0; break;
    case 18: g->alteration_words[kLastSignatureWord] = 0; break;
    case 20: g->paragraph_id_base = 0; break;
    default: break;
  }
}

// Letter case is ignored, but the whole text must match: "true" counts, while "1" and "TRUE " do
// not.
bool IsTrue(const char* text) { return strcasecmp(text, "TRUE") == 0; }

// Reads the result of a get operation from the category's slot.
void ReadSlot(LSXLsiSession* s, std::uint16_t category, std::string* text, double* number) {
  // Categories 0 to 3 leave the switch by break and get their number from the atof at the end; the
  // others set both results themselves and return. For a category without a case, both outputs
  // stay as the caller initialised them.
  const globalvariables_info* g = s->globals;
  switch (category) {
    case 0: {
      // A kept length wins over strnlen because the text may contain zero bytes. Zero means the
      // operation recorded no length, and the terminator then decides. Either way the result is
      // held to the buffer's size.
      const std::size_t n = s->scratch_length ? s->scratch_length : ::strnlen(s->scratch, kScratchSize);
      text->assign(s->scratch, std::min<std::size_t>(n, kScratchSize));
      *number = std::atof(text->c_str());
      break;
    }
    case 1: *text = std::string(s->message_buffer, ::strnlen(s->message_buffer, kMessageBufferSize)); break;
    case 2: *text = std::string(s->work_buffer1, ::strnlen(s->work_buffer1, kMessageBufferSize)); break;
    case 3: *text = std::string(s->work_buffer2, ::strnlen(s->work_buffer2, kMessageBufferSize)); break;
    case 10: text->clear(); *number = 0; return;
    case 11:
    case 13: {
      // The text is handed back as stored, while the number is 1 only for the word TRUE.
      // GraphicUnit is also in category 13, so its text is the useful answer and its number is 0
      // for a unit name.
      const char* slot = category == 11 ? s->message_buffer : s->work_buffer2;
      *text = std::string(slot, ::strnlen(slot, kMessageBufferSize));
      *number = IsTrue(text->c_str()) ? 1 : 0;
      return;
    }
    case 12: *text = "0"; *number = 0; return;
    // The counter is returned as it stands and not reduced to 0 or 1, so callers should test for
    // nonzero.
    case 14: *number = g->alteration_words[kContentCounterWord]; *text = Whole("%lu", g->alteration_words[kContentCounterWord]); return;
    case 15: *number = g->record_range_first; *text = Whole("%ld", g->record_range_first); return;
    case 16: *number = g->record_range_last; *text = Whole("%ld", g->record_range_last); return;
    case 18: *number = g->alteration_words[kLastSignatureWord]; *text = Whole("%ld", g->alteration_words[kLastSignatureWord]); return;
    // The measure stays as text, and atof takes its leading number, so "1.5in" would give 1.5.
    case 19:
      *text = std::string(s->work_buffer2, ::strnlen(s->work_buffer2, kMessageBufferSize));
      *number = std::atof(text->c_str());
      return;
    case 20: *number = g->paragraph_id_base; *text = Whole("%ld", g->paragraph_id_base); return;
    default: return;
  }
  *number = std::atof(text->c_str());
}

// Shows a refused write: the message (with the session's label) in the scratch buffer and the status line.
void Refuse(LSXLsiSession* s, const char* format, const char* name) {
  // The format must hold exactly two %s, for the label and then the name. The message replaces
  // whatever the scratch buffer held.
  std::snprintf(s->scratch, kScratchSize, format, s->message_prefix, name);
  s->scratch_length = static_cast<std::uint16_t>(::strnlen(s->scratch, kScratchSize));
  ShowStatusMessage(s->scratch);
}

// The row when it may be written, else null (after the refusal message, for rows that may not).
const ChunkPropertyRow* WritableRow(LSXLsiSession* s, const char* name) {
  // An unknown name gives null without a message; only a known row that may not be written is
  // reported.
  const ChunkPropertyRow* row = FindChunkProperty(name);
  if (!row) return nullptr;
  // This test precedes the one for an operation, so a read-only row is refused even when it
  // carries a set_op.
  if (row->read_only) {
    Refuse(s, "%s: Unable to set read-only property '%s'", row->name);
    return nullptr;
  }
  // A row may lack a set_op and still be writable: the switches are stored directly in the chunk,
  // and their handler mark lets them pass.
  if (!row->handler && !row->set_op) {
    Refuse(s, "%s: No handler enabled to set property '%s'", row->name);
    return nullptr;
  }
  return row;
}

}  // namespace

std::uint16_t NuvexRTChunk::GetPropertyInternal(const char* name, char* buffer, std::uint16_t size, double* number,
                                                std::uint16_t number_mode, const char* options,
                                                const char* definition) {
  // Both outputs are cleared before anything can fail, so an unknown property or a missing session
  // reads as empty text and 0.
  if (buffer && size) buffer[0] = '\0';
  if (number) *number = 0;
  const ChunkPropertyRow* row = FindChunkProperty(name);
  if (!row || !session || !session->globals) return 0;
  LSXLsiSession* s = session;
  // This must come before the branches, because several of them run an operation and then judge
  // from the slot or its length whether anything was found.
  EmptySlot(s, row->category);
  std::string text;
  double value = 0;
  bool own = true;  // answered without a get operation of the general kind
  // Switches are answered from the chunk's own fields, with no walk over the rich text; the
  // definition argument plays no part here.
  if (std::uint16_t* flag = Switch(this, row->id)) {
    value = *flag;
  } else if (row->id == kIdDefinition) {
    text = Definition ? Definition : "";
  } else if (row->id == kIdExists) {
    value = Exists();
  } else if (row->id == kIdTargetType) {
    // The target type has a meaning only when the last node of the chain searches by "contains" or
    // "starts with"; otherwise the text stays empty.
    const chunkdef_info* last = LastChunkDefNode(Chain());
    if (last && (last->scope == kScopeContains || last->scope == kScopeStartsWith)) {
      std::snprintf(s->message_buffer, kMessageBufferSize, "%s", TargetTypeName(TargetType, ""));
      text = s->message_buffer;
    }
  } else if (row->id == kIdTargetColumn || row->id == kIdTargetRow || row->id == kIdTargetNth) {
    // The value stays 0 and the category is 19, so the caller gets "0.000000" from the conversion
    // below, while the session's buffer holds "0".
    std::snprintf(s->work_buffer2, kMessageBufferSize, "0");
  } else if (row->id == kIdTableProperty) {
    // These rows are of category 0, so EmptySlot cleared the scratch buffer and not this one. The
    // row's get_op is passed as the selector of the table property.
    s->work_buffer1[0] = '\0';
    text = GetTableProperties(row->get_op, 1, definition);
  } else if (row->id == kIdCellColor) {
    // Defaults for an operation that reports no colour: index 1 with an RGB of 0 makes the lookup
    // below yield palette entry 1.
    s->globals->colour_index = 1;
    s->globals->colour_rgb = 0;
    AlterRichText(row->get_op, row->id, 0, 0, 0, nullptr, options, definition, nullptr);
    PackedRGB rgb = s->globals->colour_rgb;
    // An RGB of 0 is taken as "only an index was given" and is looked up in the palette. The bound
    // keeps the index inside the first 16 entries; with a higher index the colour stays 0 and
    // prints as #000000.
    if (rgb == 0 && s->globals->colour_index < 16) rgb = ColorPalette[s->globals->colour_index];
    char hex[8];
    // Red sits in the low byte, so it is printed first: 0x336699 gives "#996633". The masks hold
    // each part to two digits, which with the # and the terminator fills the eight bytes exactly.
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
    text = hex;
  } else if (row->id == kIdActionFormula || row->id == kIdHideFormula) {
    AlterRichText(row->get_op, row->id, 0, 0, 0, nullptr, options, definition, nullptr);
    // The slot holds compiled formula bytes, which may include zeros, so only the kept length can
    // measure them. EmptySlot zeroed it, so 0 here means no formula was found and the text stays
    // empty.
    if (s->scratch_length > 0) {
      std::string formula;
      const plat::STATUS status = plat::FormulaDecompile(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s->scratch), s->scratch_length), &formula);
      text = status == plat::NOERROR ? formula : std::string("*** Error: ") + plat::StatusText(status);
    }
  } else if (row->id == kIdButtonText || row->id == kIdUnformattedText) {
    s->scratch[0] = '\0';
    s->scratch_length = 0;
    // UnformattedText uses the same get operation as Text, and the 1 in the third argument is what
    // sets its call apart.
    AlterRichText(row->get_op, row->id, row->id == kIdUnformattedText ? 1 : 0, 0, 0, nullptr, options, definition,
                  nullptr);
    // The gathered length where the op keeps one: LMBCS text can hold zero bytes inside its characters.
    text.assign(s->scratch, s->scratch_length ? s->scratch_length : ::strnlen(s->scratch, kScratchSize));
  } else if (row->id == kIdText) {
    // The chunk's text as the collection readers take it: its whole plain-text rendering, or that of
    // the part a given definition picks out of it.
    own = false;
    // A null result leaves the text empty. The returned block belongs to the session's pool and is
    // copied before it is freed.
    if (char* rendered = GenerateHTML(definition ? definition : "", "Plain Text", "", 0)) {
      text = rendered;
      PoolFree(s, __LINE__, "chunk text", rendered);
    }
  } else {
    own = false;
    // The record-type query marks the located slots when it meets a target.
    if (row->id == kIdRecordType) s->globals->record_range_first = s->globals->record_range_last = 0;
    // The id goes along with the operation because many rows share one: Font, FontColor and
    // FontFace all read with 13.
    AlterRichText(row->get_op, row->id, 0, 0, 0, nullptr, options, definition, nullptr);
    ReadSlot(s, row->category, &text, &value);
    // Without a target the slot holds the walk's last signature, which is no answer.
    if (row->id == kIdRecordType && s->globals->record_range_first == 0) {
      text = "0";
      value = 0;
    }
  }
  if (own) {
    // Numbers of the chunk's own answers become text as "%f", texts read as numbers.
    if (row->category >= 10) text = Number("%f", value);
    else value = std::atof(text.c_str());
  }
  if (number) *number = value;
  // The number has already been delivered, so number mode ends here and returns 0, which is
  // therefore no sign of failure.
  if (number_mode || !buffer || size == 0) return 0;
  // Text too long for the buffer is cut with room left for the terminator: "TRUE" into a size of 4
  // gives "TRU" and a return of 3. The cut counts bytes and may fall inside a multibyte character.
  const std::size_t n = std::min<std::size_t>(text.size(), size - 1u);
  // memcpy keeps zero bytes within the text, so the returned length, not strlen, is its true size.
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<std::uint16_t>(n);
}

double NuvexRTChunk::GetPropertyNumber(const char* name) { return GetPropertyNumber(name, nullptr); }

// A result of 0 may be a real zero, an unknown name or a chunk without a session; the caller
// cannot tell them apart.
double NuvexRTChunk::GetPropertyNumber(const char* name, const char* definition) {
  double value = 0;
  GetPropertyInternal(name, nullptr, 0, &value, 1, nullptr, definition);
  return value;
}

std::uint16_t NuvexRTChunk::GetPropertyText(const char* name, char* buffer, std::uint16_t size,
                                            const char* definition) {
  return GetPropertyInternal(name, buffer, size, nullptr, 0, nullptr, definition);
}

// The two unnamed arguments are accepted but ignored, so this gives the same result as the shorter
// form.
std::uint16_t NuvexRTChunk::GetPropertyText(const char* name, char* buffer, std::uint16_t size, const char*,
                                            const char*, const char* definition) {
  return GetPropertyInternal(name, buffer, size, nullptr, 0, nullptr, definition);
}

int NuvexRTChunk::SetPropertyNumber(const char* name, double value, const char* definition) {
  if (!session || !session->globals) return 0;
  const ChunkPropertyRow* row = WritableRow(session, name);
  if (!row) return 0;
  // A switch changes only the chunk's field and always succeeds. The fraction is dropped first, so
  // 0.9 turns it off.
  if (std::uint16_t* flag = Switch(this, row->id)) {
    *flag = static_cast<std::uint16_t>(CutWhole(value));
    return 1;
  }
  if (row->id == kIdExists) return 0;
  const auto n = static_cast<std::uint16_t>(CutWhole(value));
  // This operation takes the new value as its second argument, where the general call passes the
  // property id.
  if (row->id == kIdPassthru) {
    AlterRichText(kOpPassthruSet, n, 0, 0, 0, nullptr, nullptr, definition, nullptr);
    // The follow-up runs only after a successful set. When the set fails, its status is left in
    // place for the return below to report.
    if (last_notes_status == 0) AlterRichText(kOpTidy, 0, 0, 0, 0, nullptr, nullptr, definition, nullptr);
    return last_notes_status == 0 ? 1 : 0;
  }
  // The outcome is known only through last_notes_status, so it must be read before another
  // operation can replace it.
  AlterRichText(row->set_op, row->id, n, 0, 0, nullptr, nullptr, definition, nullptr);
  return last_notes_status == 0 ? 1 : 0;
}

int NuvexRTChunk::SetPropertyText(const char* name, const char* value, std::uint16_t length, const char* definition) {
  if (!session || !session->globals || !name) return 0;
  // A null value selects the form in which name holds "Key=value" text. Without an equals sign
  // there is nothing to set, and the call fails quietly.
  if (!value) {
    // The name is itself a property string: the first settable row whose key it holds is set.
    if (!std::strchr(name, '=')) return 0;
    // The table's order decides, not the string's: given both RowLabel and FontColor, only
    // FontColor is set, as its row comes first. Rows without a set_op, such as the switches,
    // cannot be set this way.
    for (const ChunkPropertyRow* row = ChunkPropertyTable; row->name; ++row) {
      if (!row->set_op) continue;
      // The equals sign belongs to the key, so that "Font=" does not match "FontColor=".
      const std::string key = std::string(row->name) + "=";
      std::vector<char> found(kMessageBufferSize, '\0');
      if (!GetPropertyValueN(name, key.c_str(), std::span<char>(found))) continue;
      // The value is now non-null, so the recursion goes one level deep. Length 0 makes that call
      // measure the text itself.
      return SetPropertyText(row->name, found.data(), 0, definition);
    }
    return 0;
  }
  const ChunkPropertyRow* row = WritableRow(session, name);
  if (!row) return 0;
  // A length of 0 means "measure it", and the cap of 0xFFFF keeps the result within 16 bits. An
  // empty string therefore stays at 0.
  if (length == 0) length = static_cast<std::uint16_t>(::strnlen(value, 0xFFFF));
  LSXLsiSession* s = session;
  // Only spaces count as blank. The test applies to hide formulas alone; a blank action formula
  // goes on to the compiler.
  if (row->id == kIdHideFormula && value[::strspn(value, " ")] == '\0') {
    // No formula: the paragraphs lose their hide formulas.
    AlterRichText(row->set_op, row->id, 0, 0, 0, s->scratch, nullptr, definition, nullptr);
    return last_notes_status == 0 ? 1 : 0;
  }
  if (row->id == kIdActionFormula || row->id == kIdHideFormula) {
    std::vector<std::uint8_t> compiled;
    plat::FormulaError error;
    const plat::STATUS status =
        plat::FormulaCompileBytes(std::string_view(value, ::strnlen(value, length)), &compiled, &error);
    // The result must fit the scratch buffer it is copied into. In the too-large case the
    // compiler's status is still NOERROR, so the message below uses the bad-argument status
    // instead.
    if (status != plat::NOERROR || compiled.size() > kScratchSize) {
      // A formula that does not compile leaves the property as it was.
      std::snprintf(s->scratch, kScratchSize, "Zalto: %s", plat::StatusText(status ? status : plat::ERR_BAD_ARGUMENT_SYS));
      // The buffer now holds a message and not formula bytes, so no length is left with it.
      s->scratch_length = 0;
      ShowStatusMessage(s->scratch);
      return 0;
    }
    std::memcpy(s->scratch, compiled.data(), compiled.size());
    // The operation takes the compiled bytes from the scratch buffer, and the length is passed
    // explicitly because they may contain zeros.
    s->scratch_length = static_cast<std::uint16_t>(compiled.size());
    AlterRichText(row->set_op, row->id, s->scratch_length, 0, 0, s->scratch, nullptr, definition, nullptr);
    // Clearing the length keeps later code from taking the compiled bytes for gathered text.
    s->scratch_length = 0;
    return last_notes_status == 0 ? 1 : 0;
  }
  if (row->id == kIdCellColor) {
    std::uint16_t index = 0, flags = 0;
    PackedRGB rgb = 0;
    // Parsing works on locals, so a colour that cannot be read changes neither the session's
    // globals nor the rich text.
    if (ParseColor(value, &index, &rgb, &flags) != plat::NOERROR) return 0;
    s->globals->colour_index = index;
    s->globals->colour_rgb = rgb;
    // The palette index takes the place of the property id in the second argument. The globals are
    // set first so that index and RGB are in place when the operation runs.
    AlterRichText(row->set_op, index, length, 0, 0, value, nullptr, definition, nullptr);
    return last_notes_status == 0 ? 1 : 0;
  }
  AlterRichText(row->set_op, row->id, length, 0, 0, value, nullptr, definition, nullptr);
  return last_notes_status == 0 ? 1 : 0;
}
