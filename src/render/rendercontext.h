// The render context: the whole state of one rendering of a chunk, as one plain record from the session
// pool, zeroed at creation except lists read below their counts and texts read up to their end. Its
// fields fall into a per-render part (cleared by LSXLsiSession::ResetXMLProperties)
// followed by an option part (kept by a reset, released by LSXLsiSession::CleanupXMLProperties). This
// header also declares the services that live in the context: the three RenderOutput text streams and
// the tag writers, the two close-tag stacks and the string pool.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "render/optionbits.h"
#include "render/lists.h"
#include "render/tablestate.h"
#include "richtext/records/fonts.h"
#include "session/propstr.h"

class LSXLsiSession;
class NuvexRTChunk;
class NuvexRTItem;
class NuvexCollection;
class CssRuleList;
struct cdrecord_info;
struct cdoutput_info;
struct zipstorage;
struct _Image_Offset_Info;
namespace plat::charset {
struct TranslationTable;
}

inline constexpr std::uint16_t kRenderStreamSize = 4096;      // streams 1 and 2, terminator included
inline constexpr std::uint32_t kRenderBufferSize = 65406;     // the pool block used as output buffer
inline constexpr std::uint16_t kRenderStringPoolSlots = 1024;
inline constexpr std::uint16_t kRenderStringPoolMax = 1023;   // texts the pool holds before it gives ""
inline constexpr std::size_t kCloseTagTextMax = 19;
inline constexpr std::uint16_t kRenderStatusNoRoom = 263;     // the output cannot go on
// Entries of the hide-formula list (its slots hold one more).
inline constexpr std::uint16_t kMaxHideFormulaParas = 511;
inline constexpr std::uint16_t kHideFormulaParaSlots = 512;
// Entries of the hidden and hide-if lists (512 slots each, at most 511 used).
inline constexpr std::uint16_t kMaxHiddenParas = 511;
inline constexpr std::uint16_t kMaxHideIfParas = 511;
// Entries of the paragraph-definition list and of the id remap.
inline constexpr std::uint16_t kMaxPabDefinitions = 2048;

// One pending closing tag (general heap; deleted when popped).
struct CloseTagNode {
  char text[kCloseTagTextMax + 1];
  std::uint16_t level;
  CloseTagNode* next;
};

// The pieces of an alteration's writer that the output sink needs to put a page back into rich text:
// the writer state, the current paragraph record (129, 2 bytes), the scratch paragraph definition
// (0xFF82, 90 bytes, id at byte 4), the paragraph reference (131, 4 bytes, id at byte 2) and the 8-byte
// header of new text records (null: the item's default header).
struct RenderRichTextWriter {
  cdoutput_info* output = nullptr;
  std::uint8_t* paragraph = nullptr;
  std::uint8_t* pab_definition = nullptr;
  std::uint8_t* pab_reference = nullptr;
  const std::uint8_t* text_header = nullptr;
};

struct RenderContext {
  // ======== per-render part (zeroed by ResetXMLProperties) ========
  LSXLsiSession* session;                 // 1
  cdrecord_info* record_;                 // 2 current record
  cdrecord_info* run_first;               //   bounds of the run being walked
  cdrecord_info* run_last;
  zipstorage* zip;                        // 3 zip destination
  const char* zip_entry_name;
  std::uint32_t zip_new_entry;            //   1: the next write opens the entry
  std::uint16_t db_slot;                  //   database slot an EPUB page names its image resources by, 0: none
  std::uint16_t richtext_output;          // 4 nonzero: output goes back into rich text (field 50)
  std::uint16_t highest_pab_id;           // 5
  void** pab_definitions;                 // 7 pooled list of at most 2,048 definitions
  std::uint16_t pab_definition_count;
  char part_file_name[256];               // 8
  char part_file_path[294];               // 9
  std::uint8_t originator_id[28];         // 10
  std::uint16_t string_pool_count;        // 11
  std::uint16_t hidden_para_count;        // 12
  std::uint16_t hidden_para_ids[kHideFormulaParaSlots];            // hidden list: definition ids
  std::uint16_t hide_if_para_count;
  std::uint16_t hide_if_para_ids[kHideFormulaParaSlots];           // hide-if list: ids with HIDE_IF
  std::uint16_t hide_formula_para_count;
  std::uint16_t hide_formula_para_ids[kHideFormulaParaSlots];      // hide-formula list: definition ids
  std::uint32_t hide_formula_para_results[kHideFormulaParaSlots];  //   nonzero: the formula said hide
  std::uint32_t buffer_size;              // 13 capacity of the output buffer
  std::uint32_t fill;                     // 14 measured length of the buffered text, 0: measure again
  char stream1[kRenderStreamSize];        // 15
  std::uint16_t stream1_cursor;
  char stream2[kRenderStreamSize];
  std::uint16_t stream2_cursor;
  const char* string_pool[kRenderStringPoolSlots];  // 16
  char* wiki_link_prefix;                 // 17 pooled; made on first use (WikiLinkPrefix)
  std::uint32_t wiki_link_note;           //   the page's note, which the prefix reads its form from
  std::uint8_t wiki_link_pending;         //   1: the page's prefix is not made yet
  char* output_cursor;                    // 18
  std::uint16_t part_file_counter;        // 19
  std::FILE* part_file;                   // 20
  std::FILE* caller_file;                 // 21
  CloseTagNode* close_tags[2];            // 22
  std::uint8_t close_tag_lost[2];         //   a push failed: later pops act as must-be-present
  NuvexRTChunk* chunk;                    // 23
  NuvexRTItem* item;
  NuvexCollection* collection;
  std::uint16_t* pab_remap_keys;          // 24 pooled
  std::uint16_t* pab_remap_values;
  std::uint16_t pab_remap_count;
  std::uint32_t NewlineOnParagraph;
  std::uint32_t ForceDirection;
  // Sink bookkeeping of this rendering.
  std::uint32_t sink_kept;                // bytes at the buffer start already translated and encoded
  std::string* sink_overflow;             // processed text that does not fit the buffer (heap)
  std::string* sink_file_text;            // delivered text not yet written to the file (heap)
  std::uint32_t sink_started;             // 1 after the first encoding of this rendering
  std::uint32_t sink_csv_total;           // CSV bytes encoded so far (field-size limit)
  std::uint32_t sink_closed;              // 1 once a final flush has closed the quoted value
  std::uint32_t sink_ics_column;          // iCalendar column carried across flushes
  std::uint32_t sink_ics_started;
  std::uint8_t sink_base64_carry[2];      // bytes held back so that base64 groups never split
  std::uint8_t sink_base64_carry_count;
  std::uint8_t sink_wrap_state[24];      // line wrapper: column and markup state carried across flushes
  // The record-stream walk of this page (dispatcher and document frame).
  std::uint32_t paragraph_pending;        //   the next text closes the ended paragraph with a line break
  std::uint32_t cell_started;             //   the first content of a cell or of the page is not written yet
  std::uint32_t content_flags[10];        //   per table level: the level holds content
  // Settings the table writers read for every table or cell, read once per rendering (RenderSetting).
  std::int32_t setting_values[3];
  std::uint8_t setting_known[3];
  std::uint32_t span_names_generation;    //   the span cache's copy of the face names these equal (0: unknown)
  std::uint16_t table_level;              //   0 to 9
  std::uint16_t layer_depth;
  std::uint16_t layer_start_level;       //   nesting level at which the outermost layer began (0: none)
  std::uint16_t large_paragraph;          //   1 between the begin and the end of a large paragraph
  std::uint32_t table_open;               //   a table (and a row of it) is still open across chunks
  std::uint32_t row_open;
  const char* pending_closing_text;       //   text the end of the page writes
  char unique_id[64];                     //   identifier of the rendered document
  std::uint32_t capsule_note_open;        //   a capsule marker opened a note (closed by the next one)
  std::uint32_t capsule_db;               //   database handle of the last capsule marker
  std::uint32_t nav_image_written;
  std::uint32_t image_directory_made;
  std::uint32_t icons_directory_made;      //   the link-icon folder under the image directory exists
  std::uint32_t broken_icon_used;         //   the broken-link icon was inlined or saved
  // Graphics: the icon of an attachment hotspot waits for the graphics renderer (set by the hotspot
  // renderer with its caption text), and an element of the paragraph was aligned.
  std::uint32_t attachment_icon_pending;
  char attachment_caption[256];
  char attached_images[2136];             //   the "Attached images" trailer of the page end (attachments.h)
  std::uint16_t attachment_counter;       //   attachments referenced as "ATTIMG_" images so far
  std::uint32_t element_aligned;
  char style_scratch[2048];               //   per-call scratch text
  std::uint16_t chunk_target;             //   chunk target code of the range being rendered
  std::uint32_t rendered_ranges;          //   ranges handed to the dispatcher by the engine
  std::uint32_t final_length;             //   length of the finished page
  const plat::charset::TranslationTable* utf8_charset;  // loaded by the outermost call, released at its end
  std::uint32_t handler_status;           //   first nonzero status a record handler reported
  std::uint32_t current_note;             //   the note the page renders (the item's own, or a capsule's)
  std::uint32_t text_translated;          //   the text path writes the output character set: the sink's
                                          //   translation step has nothing to do (see textpath.h)
  void* anchor_ids;                       //   ids the page's anchors took (std::set<std::string>, heap)
  // Text runs, fonts and paragraphs.
  void* pending_link;                     //   URL of an automatic link being read (std::string, heap)
  char disabled_script_note[132];         //   written after the next text run in italics, then emptied
  FONTID last_font;                       //   font of the last opening written
  FONTID base_font;                       //   the page's base font (face 1, size 10 unless the frame says)
  std::uint32_t base_font_set;            //   1 once base_font holds the page's font
  std::uint32_t base_font_switch;         //   on while the frame renders the page's default font
  std::uint16_t symbol_font;              //   0 none, 1 to 5 the symbol-font table of the run's face
  std::uint16_t hotspot_depth;            //   hotspot anchors open around the text (0 to 49)
  std::uint32_t link_anchor;              //   a link anchor is open around the text
  const char* link_reopen_tag;            //   the open link's or popup's tag (less its ids) that a new
                                          //   paragraph writes again when closing the last one closed it, or null
  const char* link_reopen_closer;         //   that element's closer ("</a>" or "</abbr>")
  std::uint32_t computed_text;            //   the run's characters are the session's scratch text
  std::uint32_t mail_header;              //   a mail header section is being rendered
  // Hotspot runs and sections: the section bar whose title run is open at each hotspot depth, the
  // sections rendered so far (ids count from 1 and never repeat within a rendering), and the run flags
  // that outlive one hotspot call (an attachment was written, a cell was met, a wiki marker is due).
  const cdrecord_info* open_sections[50];
  std::uint32_t section_counter;
  std::uint32_t hotspot_attachment;
  std::uint32_t hotspot_table_cell;
  std::uint32_t wiki_marker;
  std::uint32_t clear_pending;            //   a floating image wants the next break to clear it
  const void* current_button;             //   the button record a font opening is built for, or null
  void* paragraphs;                       //   definitions and their CSS texts (ParagraphTable, heap)
  std::uint16_t current_pab_slot;
  std::uint16_t previous_pab_slot;
  std::uint32_t no_pab_definition;
  std::uint16_t last_pab_id;
  std::uint32_t line_height_set;          //   a "line-height:%upx;" waits for its "line-height:normal;"
  std::uint32_t paragraph_rtl;
  std::uint32_t language_span_open;
  std::uint32_t language_property;
  char language_name[64];
  const void* named_style_rule;           //   the CssRule of the current named paragraph style, or null
  // Document frame: the table and section kinds the chunk holds (their head scripts are written only for
  // these) and the cell border classes (a table of the frame, heap; released by the clean-up).
  std::uint32_t caption_table_present;
  std::uint32_t click_table_present;
  std::uint32_t tabbed_table_present;
  std::uint32_t section_present;
  void* border_classes;
  TableRenderState tables;                //   tables: counter, per-level slots (tablestate.h)
  ListRenderState lists;                  //   lists: registry, open-list stack (lists.h)

  // ======== option part (kept by ResetXMLProperties) ========
  std::uint16_t improvement_count;        // 25
  char* option_string;                    // 26 pooled copy of the property string
  PropertyKeyIndex<kPropertyIndexKeys> key_index;  // 27 points into option_string
  std::uint64_t key_marks[4];             //   a mark per key of key_index (IndexKeyMarks)
  char* output_buffer;                    // 28
  const char* finish_text;                // 29
  std::uint16_t MaxLineLength;            // 30
  std::uint32_t FlushSize;                // 31
  const plat::charset::TranslationTable* output_charset;  // 32
  std::uint32_t ForceFontSize;            // 33
  std::uint32_t ForceFontFace;
  std::uint32_t ForceFontColor;
  std::uint16_t CharsetNum;               // 35
  std::uint16_t TabWidth;
  std::uint16_t OutputFormat;
  const char* EmptyTagSuffix;             // 36
  std::uint32_t MimeMode;                 // 37
  std::uint16_t Capsule;                  // 38
  std::uint32_t originator_given;
  std::uint16_t ImageHandling;
  std::uint16_t AttachmentHandling;
  std::uint16_t document_number;          // 39
  const char* NbspText;                   // 40
  const char* CurlyOpen;
  const char* CurlyClose;
  char* CSSCaptionNoSelBackgroundColor;   // the six colour texts (pooled)
  char* CSSCaptionSelBackgroundColor;
  char* CSSTabNoSelBackgroundColor;
  char* CSSTabNoSelTextColor;
  char* CSSTabSelBackgroundColor;
  char* CSSTabSelTextColor;
  char* ExportStylesheet;                 // 41 head texts (pooled)
  char* IncludeCSSLink[4];
  char* IncludeJavaScript[4];
  char* Onload;
  std::uint16_t FontSizes[6];
  char Extension[64];                     // 42
  char* CollectionPrefix;                 // 43 pooled
  _Image_Offset_Info* image_offsets;     //   the caller's image list (imageoffsets.h), not owned
  std::uint32_t OptionFlags1;             // 44
  std::uint32_t OptionFlags2;
  std::uint32_t OptionFlags3;
  std::uint32_t OptionFlags4;
  std::uint32_t OptionFlags5;
  std::uint32_t OptionFlags6;
  std::uint32_t OptionFlags7;
  std::uint16_t Css3Flags;
  std::uint32_t OutputKindFlags;
  std::uint32_t FormulaTrueFlags;
  std::uint32_t EncodedOutput;
  std::uint32_t DataImageLimit;
  char InitialFonts[5][32];
  char SubstituteFonts[5][64];
  char SymbolFont[64];
  std::uint32_t LocalDominoSymbols;       // 45
  std::uint32_t mime_counters[5];         // 46
  std::uint32_t IncludeTOC;
  std::uint32_t mime_part;
  std::uint32_t note_opened;
  char BasePathname[2048];                // 48
  char IconFont[64];
  std::uint32_t IconPtSize;
  // Where images, attachments and links go (pooled texts unless noted).
  char* ImageURLDirectory;
  char* AttachmentURLDirectory;
  char* InPlaceImageURLDirectory;
  char* InPlaceAttachmentURLDirectory;
  char* ImageDirectory;
  char* AttachmentDirectory;
  char* DefaultSubdirectory;
  char* ResourcePath;
  char* DBResource;
  char* AttachmentGraphic;
  std::uint32_t AttachmentTextInLink;
  std::uint32_t AttachmentNoImageInLink;
  char* LinkURLDirectory;
  char* CSSBulletGraphic;
  char* CSSCircleBulletGraphic;
  char* CSSSquareBulletGraphic;
  char* CSSCheckBulletGraphic;
  char* OpenDatabaseString;
  char* OpenViewString;
  char* OpenDocumentString;
  char* OpenImageResourceString;
  char* OpenElementString;
  char* BlankAltString;
  char* FileNamesFld;
  char* SeeAttachedMsg;
  std::uint32_t ImageDb;                  //   image database of "ImageHandling=" RESOURCE (0: none)
  // Per-page resources of the page generator (pooled texts) and the automatic table-header font.
  char* DBLinkGraphic;
  char* ViewLinkGraphic;
  char* DoclinkGraphic;
  char* AnchorLinkGraphic;
  char* BrokenLinkGraphic;
  char* BrokenLinkURL;
  char* CollapseGraphic;
  char* ExpandGraphic;
  std::uint32_t AutoTHFont;               //   1 when the two specifications below are valid
  fontspec_info AutoTHFontSpec[2];
  fontmask_info AutoTHFontMask[2];
  // Database and note handles that the running export registered for its capsule markers; a marker
  // naming any other number opens nothing.
  std::uint32_t capsule_handles[16];
  std::uint16_t capsule_handle_count;
  // The newline and direction values the last option parse left, which a reset hands back to the
  // per-render fields: a kept context that is not parsed again still renders with them.
  std::uint32_t parsed_newline_on_paragraph;
  std::uint32_t parsed_force_direction;
  CssRuleList* css_rules;                 // 49
  RenderRichTextWriter* richtext_writer;  // 50
};
static_assert(std::is_standard_layout_v<RenderContext>);
static_assert(std::is_trivially_copyable_v<RenderContext>);
inline constexpr std::size_t kRenderPerRenderBytes = offsetof(RenderContext, improvement_count);

// An option string names only a few of the keys a rendering asks for. A set of marks, one per key of the
// index, answers most of those questions without a search. A key's mark is made from its first two
// letters (ASCII case folded, as the key index compares) and its length, which a matching key shares: a
// key whose mark is not in the set is absent. IndexKeyMarks makes the set again whenever key_index is
// filled or cleared; a mark shared by another key only costs a search.
inline unsigned char FoldKeyLetter(char ch) {
  const auto u = static_cast<unsigned char>(ch);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}
inline unsigned char OptionKeyMark(const char* key, std::size_t length) {
  const unsigned second = length > 1 ? FoldKeyLetter(key[1]) : 0;
  return static_cast<unsigned char>(FoldKeyLetter(key[0]) * 7u + second * 3u + length);
}
inline void IndexKeyMarks(RenderContext* c) {
  for (std::uint64_t& word : c->key_marks) word = 0;
  for (std::uint16_t i = 0; i < c->key_index.count; ++i) {
    if (!c->key_index.keys[i] || c->key_index.key_lengths[i] == 0) continue;
    const unsigned char m = OptionKeyMark(c->key_index.keys[i], c->key_index.key_lengths[i]);
    c->key_marks[m >> 6] |= std::uint64_t{1} << (m & 63);
  }
}
inline bool OptionKeyAbsent(const RenderContext* c, const char* key) {
  const std::size_t length = std::strlen(key);
  if (length == 0) return true;
  const unsigned char m = OptionKeyMark(key, length);
  return (c->key_marks[m >> 6] & (std::uint64_t{1} << (m & 63))) == 0;
}

// The page's wiki link prefix: "ResolveWiki=", else built from the database path and the form. Made
// when a page first asks (most pages have no wiki link); null when it cannot be made.
const char* WikiLinkPrefix(RenderContext* c);

// OutputKindFlags bits that the core reads (the option bits are in render/optionbits.h).
inline constexpr std::uint32_t kKindQuotedPrintable = 0x1;
inline constexpr std::uint32_t kKindJson = 0x8;
inline constexpr std::uint32_t kKindBase64 = 0x10;
inline constexpr std::uint32_t kKindCsv = 0x20;
inline constexpr std::uint32_t kKindCsvLimit = 0x40;
inline constexpr std::uint32_t kKindIcs = 0x200;
inline constexpr std::uint32_t kKindFormula = 0x1000;
inline constexpr std::uint32_t kKindEncodings = 0x123F;

// A new zero-filled context from the session pool (null when the pool is exhausted), and its release
// (options first, then the block).
RenderContext* NewRenderContext(LSXLsiSession* session);
void DeleteRenderContext(LSXLsiSession* session, RenderContext* context);
// Attaches an output buffer (a caller's or a pool block) and puts the cursor at its start.
void SetRenderBuffer(RenderContext* context, char* buffer, std::uint32_t size);

// ---- RenderOutput streams: 1 and 2 are the scratch texts, 3 the main buffer at the output cursor. ----
// Writes never pass a stream's capacity: text that does not fit is cut at its last whole character and
// the call returns 263; otherwise 0. A selector other than 1, 2 or 3, or a null text, does nothing.
std::uint16_t ResetRenderOutput(RenderContext* context, std::uint16_t selector, std::uint32_t length);
std::uint16_t PrintRenderOutput(RenderContext* context, std::uint16_t selector, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
std::uint16_t AppendRenderOutput(RenderContext* context, std::uint16_t selector, const char* text);
std::uint16_t CopyRenderOutput(RenderContext* context, std::uint16_t selector, const char* text);
std::uint16_t CopyRenderOutputN(RenderContext* context, std::uint16_t selector, const char* text, std::size_t n);
// The same writes at the cursor without moving it; the last one copies at most n characters and adds no
// terminator.
std::uint16_t PrintRenderOutputAt(RenderContext* context, std::uint16_t selector, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
std::uint16_t AppendRenderOutputAt(RenderContext* context, std::uint16_t selector, const char* text);
std::uint16_t CopyRenderOutputAt(RenderContext* context, std::uint16_t selector, const char* text);
std::uint16_t CopyRenderOutputNAt(RenderContext* context, std::uint16_t selector, const char* text, std::size_t n);
// The text of a stream (start of stream 1 or 2, start of the output buffer for 3), or null.
const char* RenderOutputText(const RenderContext* context, std::uint16_t selector);

// "<%s%s%s%s%s%s%s>": tag, " " attributes, " style=\"" style "\"", "/" when self-closing outside HTML.
std::uint16_t WriteOpenTag(RenderContext* context, const char* tag, const char* attributes, const char* style,
                           int self_close);
std::uint16_t WriteCloseTag(RenderContext* context, const char* tag);

// ---- Close-tag stacks (selector 0 main, 1 second). ----
// 0, or 263 when the node cannot be allocated (the stack then refuses to pop tags it does not hold).
std::uint16_t PushCloseTag(RenderContext* context, std::uint16_t selector, const char* text, std::uint16_t level = 0);
// With `buffer` the popped texts are appended to it; without, they are written at the output cursor.
int PopCloseTags(RenderContext* context, std::uint16_t selector, const char* tag, int write, int must_be_present,
                 std::string* buffer, int stop_before, int table_guard, int list_guard);
int PopCloseTags(RenderContext* context, std::uint16_t selector, const char* tag, int write, int must_be_present,
                 int stop_before, int table_guard, int list_guard);
void PopCloseTagsToMark(RenderContext* context, std::uint16_t selector, const CloseTagNode* mark, std::string* buffer);

// Settings read by the table writers: the value of the settings-file key, read at the first use in a
// rendering and kept until its end.
enum class RenderSettingKey : std::uint8_t { kDisableFixedLayout, kDisableColgroup, kEnableIdBorder };
long RenderSetting(RenderContext* context, RenderSettingKey key);
// The end of a text run: for each closer a run may leave open ("</font>", "</strong>", "</b>", "</em>",
// "</i>", "</u>", "</s>", "</strike>", "</sup>", "</sub>", in this order), when it is pending on the main
// stack, pops (writing) down to it.
void PopRunCloseTags(RenderContext* context);
int IsCloseTagPending(const RenderContext* context, std::uint16_t selector, const char* tag, int top_only);
std::uint16_t GetCloseTagLevel(const RenderContext* context, std::uint16_t selector, const char* tag, int top_only);
int IsCloseTagPendingBefore(const RenderContext* context, std::uint16_t selector, const char* tag,
                            const char* stopper1, const char* stopper2 = nullptr, const char* stopper3 = nullptr);
// Deletes every node of both stacks.
void ClearCloseTags(RenderContext* context);

// ---- String pool. ----
const char* InternRenderString(RenderContext* context, const char* text);
// Releases the pooled copies and empties the pool.
void ReleaseRenderStrings(RenderContext* context);
