// NuvexRTChunk: a defined portion of one rich-text item. The object (its switches, its state record
// chunkstate_info and the session's live-chunk list), giving it a definition (DefineChunk,
// DefineSubChunk, CalculateDefinition) and the MIME entry point that only checks and saves.
#pragma once
#include <cstdint>
#include <cstdio>

#include "platform/core/memory.h"
#include "platform/core/status.h"
#include "richtext/chunk/chunkdef.h"
#include "richtext/chunk/sortentry.h"
#include "session/lsxsessi.h"

struct RenderContext;
struct zipstorage;
class NuvexCollection;
class NuvexRTChunk;

inline constexpr std::uint16_t kChunkStateTag = 2660;

// The ActOnText callback that a chunk's state slot holds: rendered text handed out to the caller.
using ChunkActOnTextFn = void (*)(NuvexRTChunk* chunk, const char* text, std::uint16_t length);
// The QueryLinkData callback: the link's kind, its replica-id text and length, the 8-byte replica id, the
// 16-byte view and note UNIDs, and three texts with their lengths. A reply set as event return string 1
// while it runs becomes the link's address (link_data_reply).
using ChunkQueryLinkDataFn = std::uint16_t (*)(NuvexRTChunk* chunk, std::uint16_t kind, const char* replica_text,
                                               std::uint16_t replica_length, const std::uint8_t* replica_id,
                                               const std::uint8_t* view_unid, const std::uint8_t* note_unid,
                                               const char* text_a, std::uint16_t length_a, const char* text_b,
                                               std::uint16_t length_b, const char* text_c, std::uint16_t length_c);
// The QueryExportNames callback: the kind of an exported file, its file path and its URL path. The
// callback hands renamed paths back as event return strings 1 (file path) and 2 (URL path).
using ChunkQueryExportNamesFn = void (*)(NuvexRTChunk* chunk, const char* kind, const char* file, const char* url);

// Field-record buffers of a chunk's state: the records of one form field (0xFF8A, 0xFFB0, 0xFFFE,
// 0xFFF7, 0xFF7A), filled by the record copier and written by the field writer; they belong to one
// operation.
inline constexpr int kFieldRecordBuffers = 5;
inline constexpr std::uint32_t kFieldRecordBufferSize = 65406;

// One entry of the import list that the item's MIME conversion leaves in the chunk state: it owns a data
// block and three texts (plain heap memory).
struct chunkimport_info {
  void* data = nullptr;
  char* texts[3] = {};
  chunkimport_info* next = nullptr;
};

struct MimeImagePart;

// The chunk's state record, owned by the chunk.
struct chunkstate_info {
  std::uint16_t tag = kChunkStateTag;
  std::uint32_t reserved[2] = {};
  std::uint32_t pass_again = 0;             // set by the link-matching action when it rewrote a record
  chunkdef_info* chain = nullptr;           // the definition chain
  char* owned_buffers[2] = {};              // plain heap memory, freed with the chunk
  plat::MEMHANDLE field_handles[kFieldRecordBuffers] = {};  // work buffers of a new field's records
  std::uint8_t* field_records[kFieldRecordBuffers] = {};     // their locked addresses
  chunkimport_info* import_list = nullptr;
  std::uint32_t import_value = 0;
  std::uint32_t reserved2 = 0;
  RenderContext* render_context = nullptr;  // the rendering running over the chunk, if any
  std::uint32_t single_target = 0;          // every node selects exactly one element
  void* act_on_text = nullptr;              // callbacks, null when unset (act_on_text: ChunkActOnTextFn)
  void* query_link_data = nullptr;
  void* query_export_names = nullptr;
  std::uint16_t sort_count = 0;
  SortEntry* sort_entries = nullptr;        // the last collecting walk's entries (session pool)
  MimeImagePart* image_parts = nullptr;     // saved image parts of the MIME message being imported, else null
};

// Zero state with the tag.
void InitChunkState(chunkstate_info* state);
// Frees the import list and the definition chain, then initialises the record again.
void ReleaseChunkState(chunkstate_info* state);

class NuvexRTChunk {
 public:
  explicit NuvexRTChunk(LSXLsiSession* owner, NuvexRTItem* owning_item = nullptr);
  ~NuvexRTChunk();
  NuvexRTChunk(const NuvexRTChunk&) = delete;
  NuvexRTChunk& operator=(const NuvexRTChunk&) = delete;

  // Gives the chunk the chain of `definition` (and binds it to `on`, when given); the chunk itself, or
  // null when an item is not connected or the text does not parse (the chunk then has no chain).
  NuvexRTChunk* DefineChunk(NuvexRTItem* on, const char* definition);
  // A new chunk on the same item: this chunk's nodes (scope, type and ranges) followed by the parsed
  // sub-definition; null when it does not parse.
  NuvexRTChunk* DefineSubChunk(const char* definition);
  // Writes the canonical text of `chain` into `buffer` (at least kMaxDefinitionLength + 1 bytes).
  static void CalculateDefinition(const chunkdef_info* chain, char* buffer);
  // The entry checks of an alteration for a MIME field and its tail (save when AutoSave is on); runs no
  // operation. The outcome is the chunk's last status.
  void AlterMIME(std::uint16_t op, std::uint16_t n1, std::uint16_t n2, std::uint16_t n3, std::uint16_t n4,
                 const char* data, const char* second, const char* sub_definition, NuvexRTChunk* other);

  // The one gate of every chunk operation: runs the operation over the item (the sub-definition, when
  // given, narrows the chunk for this call only) and saves the note when the item's AutoSave is on. The
  // outcome is the chunk's last status.
  void AlterRichText(std::uint16_t op, std::uint32_t n1, std::uint32_t n2, std::uint32_t n3, std::uint32_t n4,
                     const char* data, const char* second, const char* sub_definition, NuvexRTChunk* other);

  // ---- navigation and narrowing ----
  // 1 when the chunk has a target in the item, else 0.
  int Exists();
  // The load status of the item's body (0 when it loaded whole): what every chunk walk answers.
  std::uint16_t LoadDamage() const;
  // Removes the chunk's content; the last status.
  std::uint16_t Remove();
  // Occurrences of a target type inside the chunk; -1 when the type text does not parse.
  long GetCount(const char* type_text);
  // Move the chunk's last node to the next, previous or last occurrence; 1 when the moved chunk has a
  // target. The argument is not used.
  // The next or previous occurrence of the target; 0 with status 546 ("no further") at the end of the
  // number range, and 0 with the load status when the body did not load whole.
  int GetNextTarget(int unused = 1);
  int GetPreviousTarget(int unused = 1);
  int GetLastTarget(int unused = 1);
  // Narrows the chunk by a sub-definition (1), or restores the definition before the first ZoomIn.
  int ZoomIn(const char* sub_definition);
  void ZoomOut();
  // Occurrence number of a named element or a text inside (or after) the chunk; 0 when none.
  unsigned long FindNamedChunk(int inside, const char* type_name, const char* element_name, std::uint16_t length,
                               const char* match_kind, const char* further);
  unsigned long FindTextChunk(int inside, const char* text, std::uint16_t length, const char* match_kind,
                              const char* font);

  // ---- operation methods (chunkmethods.cpp): each checks its arguments, fills the slots the operation
  // reads, runs it through the gate and answers the chunk's last status unless noted. Insert methods are
  // their Append twins with the position flag 0 for the one call. ----
  std::uint16_t AppendAnchor(const char* name, std::uint16_t length);
  std::uint16_t InsertAnchor(const char* name, std::uint16_t length);
  std::uint16_t AppendImportFile(const char* path, const char* options);
  std::uint16_t InsertImportFile(const char* path, const char* options);
  // Link kind 3 with text, 1 without, 4 when the target holds ':'; 1028 for a null or empty target. The
  // six link texts are lent to the operation as event return strings 1 to 6, which are null afterwards.
  std::uint16_t AppendLink(const char* text, std::uint16_t a, const char* target, const char* t2, const char* t3,
                           const char* t4, std::uint16_t b, const char* t5, std::uint16_t c, const char* t6,
                           std::uint16_t d);
  std::uint16_t InsertLink(const char* text, std::uint16_t a, const char* target, const char* t2, const char* t3,
                           const char* t4, std::uint16_t b, const char* t5, std::uint16_t c, const char* t6,
                           std::uint16_t d);
  std::uint16_t AppendLinkInternal(const char* text, std::uint16_t a, const char* target, const char* t2,
                                   const char* t3, const char* t4, std::uint16_t b, const char* t5, std::uint16_t c,
                                   const char* t6, std::uint16_t d, int position);
  std::uint16_t MakeLink(const char* target, const char* t2, const char* t3, const char* t4, std::uint16_t,
                         const char* t5, std::uint16_t, const char* t6, std::uint16_t);
  std::uint16_t AppendNewLines(std::uint16_t count, int paragraph);
  std::uint16_t InsertNewLines(std::uint16_t count, int paragraph);
  std::uint16_t AppendNewLinesInternal(std::uint16_t count, int paragraph, int position);
  // The body of a form, page or subform by name (1028 for a null name).
  std::uint16_t AppendFormBody(const char* name, int position = 1);
  std::uint16_t InsertFormBody(const char* name);
  std::uint16_t AppendPageBody(const char* name, int position = 1);
  std::uint16_t InsertPageBody(const char* name);
  std::uint16_t AppendSubformBody(const char* name, int flags = 0, int position = 1);
  std::uint16_t InsertSubformBody(const char* name);
  // Rich text from elsewhere at the targets (appendsources.cpp). A note id text may carry the "NT"
  // prefix (18 characters with a leading "N"); any other text longer than 16 characters answers 546.
  std::uint16_t AppendRTItem(const char* server, const char* path, const char* id_text, const char* item_name);
  std::uint16_t AppendRTItem(const char* server, const char* path, std::uint32_t note_id, const char* item_name);
  std::uint16_t AppendRTItem(NuvexRTItem* source);
  std::uint16_t InsertRTItem(NuvexRTItem* source);
  // A base of 0 finds the paragraph-id base on the item's default chunk first.
  std::uint16_t AppendRTItemInternal(NuvexRTItem* source, int position, std::uint16_t base);
  // 546 when the source chunk matches nothing; keep base 1 reuses the base an earlier append left.
  std::uint16_t AppendRTChunk(NuvexRTChunk* source, int keep_base);
  std::uint16_t InsertRTChunk(NuvexRTChunk* source, int keep_base);
  std::uint16_t AppendRTChunkInternal(NuvexRTChunk* source, int keep_base, int position);
  std::uint16_t AppendRTChunk(const char* server, const char* path, std::uint32_t note_id, const char* item_name,
                              const char* definition, int keep_base);
  // The body of the form (by name; else the note's Form, else the default form's title) filled with the
  // note's values. The options are not read.
  std::uint16_t AppendRenderedNote(std::uint32_t note, const char* form_name, const char* options);
  std::uint16_t CopyChunkRecords(NuvexRTChunk* source, int keep_base);
  std::uint16_t AppendPageBreak();
  std::uint16_t InsertPageBreak();
  std::uint16_t AppendPageBreakInternal(int position);
  // A shared image resource; 1028 for a kind other than null, empty or "IMAGE".
  std::uint16_t AppendResource(const char* kind, const char* name, const char* database, std::uint16_t unused,
                               int position = 1);
  std::uint16_t InsertResource(const char* kind, const char* name, const char* database, std::uint16_t unused);
  std::uint16_t AppendTabs(std::uint16_t count, int position = 1);
  std::uint16_t InsertTabs(std::uint16_t count);
  std::uint16_t AppendParagraph(const char* paragraph, const char* font, const char* hide_formula,
                                std::uint16_t formula_length);
  std::uint16_t InsertParagraph(const char* paragraph, const char* font, const char* hide_formula,
                                std::uint16_t formula_length);
  std::uint16_t AppendParagraphInternal(const char* paragraph, const char* font, const char* hide_formula,
                                        std::uint16_t formula_length, int position);
  std::uint16_t AppendText(const char* text, std::uint16_t length, const char* options);
  std::uint16_t InsertText(const char* text, std::uint16_t length, const char* options);
  std::uint16_t AppendTextInternal(const char* text, std::uint16_t length, const char* options, int position);
  // A new table of rows x columns (1-255 x 1-64, else 20017) next to each target; column texts give each
  // column's cell properties, Width= its width (px, % or inches; 0 or below marks the column fixed).
  // The twenty-text forms take the fit-to-window switch from TableWidth=FIT...
  std::uint16_t AppendTable(std::uint16_t rows, std::uint16_t columns, const char* options,
                            const char* const* texts);
  std::uint16_t InsertTable(std::uint16_t rows, std::uint16_t columns, const char* options,
                            const char* const* texts);
  std::uint16_t AppendTable(std::uint16_t rows, std::uint16_t columns, int fit, const char* options,
                            const char* const* texts, int position);
  // An action hotspot, button, pop-up, mouse-over, computed text, subform or file-upload control next to
  // each target; the kind word names the hotspot and its code's language. 1028 for an unknown kind, a
  // refused combination (with its message) or code that does not compile or does not fit.
  std::uint16_t AppendHotspot(const char* kind, const char* code, std::uint16_t code_length, const char* properties,
                              const char* text, std::uint16_t text_length);
  std::uint16_t InsertHotspot(const char* kind, const char* code, std::uint16_t code_length, const char* properties,
                              const char* text, std::uint16_t text_length);
  // A picture from a file (imported, or attached to the note with Attach= and shown from the attachment)
  // or a URL next to each target; "ATTACHMENT" and "BUFFER" are not built (1028), any other kind 1028.
  std::uint16_t AppendGraphic(const char* kind, const char* source, const char* options);
  // A positioned layer; a position holding a blank or ";" is refused with its message and 20017.
  std::uint16_t AppendLayer(const char* top, const char* left, const char* height, const char* width,
                            std::uint16_t z_index, const char* options, const char* extra, const char* hide_formula,
                            std::uint16_t formula_length);
  std::uint16_t AppendFileAttachment(const char* path, const char* name, const char* options);
  std::uint16_t InsertFileAttachment(const char* path, const char* name, const char* options);
  // A copy of a row of each target table (Table chunk: row `row`, 0 the first; Row chunk: the row
  // itself) after (Append) or before (Insert) it; 20016 for any other target type, 0 when no row is found.
  std::uint16_t AppendRow(int flag, std::uint16_t row, const char* const* texts);
  std::uint16_t InsertRow(int flag, std::uint16_t row, const char* const* texts);
  std::uint16_t AppendRow(int flag, std::uint16_t row, const char* const* texts, int position);
  // A clickable area (shape word, "Default" without one) in the image map of the chunk's first graphic;
  // the kind word names the code's language (FORMULA, LOTUSSCRIPT, JAVASCRIPT). Without a kind or with
  // any other word nothing is run and 1028 is answered.
  std::uint16_t SetImageHotspot(const char* kind, const char* code, std::uint16_t code_length,
                                const char* properties, const char* name, std::uint16_t length);
  // A collapsible section around each target, titled `title` in `title_font`; `options` is a property
  // string (BorderColor=, BorderColor2=, ...) or one border colour.
  std::uint16_t MakeSection(const char* title, const char* title_font, const char* options);
  std::uint16_t AppendFileAttachment(const char* path, const char* name, int icon, const char* options, int position);
  // A form field after (Append) or before (Insert) each target, built from its arguments and property
  // string by the field builder and listed in the form's "$Fields". Defaults: name "Untitled", type
  // "Text", kind "Editable"; text A is the font, text B (with its length) the choices, text C the
  // description. The status of the buffer allocation or of the builder (nothing run), else the last status.
  std::uint16_t AppendField(const char* name, const char* type, const char* kind, const char* default_formula,
                            std::uint16_t default_length, const char* translation, std::uint16_t translation_length,
                            const char* validation, std::uint16_t validation_length, const char* text_a,
                            const char* text_b, std::uint16_t text_b_length, const char* text_c,
                            const char* properties);
  std::uint16_t InsertField(const char* name, const char* type, const char* kind, const char* default_formula,
                            std::uint16_t default_length, const char* translation, std::uint16_t translation_length,
                            const char* validation, std::uint16_t validation_length, const char* text_a,
                            const char* text_b, std::uint16_t text_b_length, const char* text_c,
                            const char* properties);
  // 20017 (nothing run) without the font, style or properties text.
  std::uint16_t ChangeFont(const char* font, const char* options, int flag);
  std::uint16_t ChangeParagraph(const char* style, const char* options, int flag);
  std::uint16_t ChangeTable(const char* properties, std::uint16_t length);
  std::uint16_t ReplaceText(const char* find, std::uint16_t find_length, const char* replacement,
                            std::uint16_t replacement_length, const char* scope);
  // The scope bits of a scope text (1 without one).
  static std::uint32_t ScopeBits(const char* scope);
  std::uint16_t Highlight(int on);
  std::uint16_t HighlightText(const char* text, std::uint16_t length);
  std::uint16_t RemoveHotspots();
  std::uint16_t RemoveLinks(int excludeURLs);
  // Retargets the document links of the chunk that match the given match values (replica id, view and
  // note UNID, comment, server hint, anchor) to the given new values; the four numbers are not read.
  std::uint16_t ChangeDoclinks(const char* new_replica, const char* new_view, const char* new_note,
                               const char* new_comment, std::uint16_t, const char* new_server,
                               const char* match_replica, const char* match_view, const char* match_note,
                               const char* match_comment, std::uint16_t, const char* match_server,
                               const char* new_anchor, std::uint16_t, const char* match_anchor, std::uint16_t);
  // ---- link matching (linkmatch.cpp): keys from the documents of a view, matched in the chunk's text.
  // Each answers the chunk's last status (527 when another call of the session held the lock too long).
  std::uint16_t LinkMatching(const char* server, const char* database, const char* view, const char* key_field,
                             const char* target, const char* options);
  std::uint16_t LinkMatching(const char* server, const char* database, const char* view, const char* key_field,
                             const char* target, const char* options, std::uint16_t mode);
  std::uint16_t AppendMatching(const char* server, const char* database, const char* view, const char* key_field,
                               const char* target, const char* options);
  std::uint16_t HighlightMatching(const char* server, const char* database, const char* view, const char* key_field,
                                  const char* target, const char* options);
  std::uint16_t InsertMatching(const char* server, const char* database, const char* view, const char* key_field,
                               const char* target, const char* options);
  // The matched texts joined by Separator= (or ","), in the scratch buffer; null when the engine failed.
  const char* KeywordMatching(const char* server, const char* database, const char* view, const char* key_field,
                              const char* target, const char* options);
  std::uint16_t PopupMatching(const char* server, const char* database, const char* view, const char* key_field,
                              const char* target, const char* options);
  std::uint16_t ReplaceMatching(const char* server, const char* database, const char* view, const char* key_field,
                                const char* target, const char* options);
  // The regular-expression family does no work: 0, and RegexKeywords the scratch buffer as it stands.
  std::uint16_t RegexLink(const char* a, const char* b, const char* c);
  std::uint16_t RegexLink(const char* a, const char* b, const char* c, std::uint16_t mode);
  std::uint16_t RegexHighlight(const char* a, const char* b, const char* c);
  std::uint16_t RegexPopup(const char* a, const char* b, const char* c);
  std::uint16_t RegexReplace(const char* a, const char* b, const char* c);
  const char* RegexKeywords(const char* a, const char* b, const char* c);
  // ---- wiki matching (wikimatch.cpp): delimited references become links to the pages of a view, URL,
  // search, help or attachment links, or hotspots that compose a missing page. Answers the chunk's last
  // status (the status of the pass or of a hotspot builder when one failed).
  std::uint16_t WikiMatching(const char* server, const char* database, const char* view, const char* key_field,
                             const char* target, const char* options);
  std::uint16_t RemoveSections();
  // Reorders the chunk's targets by the key each gives ("TEXT", "SECTION", "OLEFileName", "BUTTON"; else
  // by the chunk's target type): the status, 1026 when there is nothing to sort.
  std::uint16_t Sort(const char* sort_by, int numeric, int reverse);
  // Reorders the rows of a table chunk by the 1-based column `row`, with up to five secondary keys from
  // the options (SortBy=, TitleRows=, SecondaryCol%d=/SecondaryRow%d=, SecondaryReverse%d=,
  // SecondaryNumeric%d=): the status (20020 when the chunk is not a table; nothing to sort is 0).
  std::uint16_t SortByRow(std::uint16_t row, int skip_title, int numeric, int reverse, const char* options);
  std::uint16_t RemoveFields(const char* names, std::uint16_t length);
  int MergeCells(std::uint16_t row, std::uint16_t column, std::uint16_t rows, std::uint16_t columns);
  std::uint16_t SplitCells();
  void SetCellBorders(const char* top, const char* bottom, const char* left, const char* right);
  void SetCellColor(const char* colour);
  const char* GetCellBorder(const char* side);
  const char* GetHTMLValue(const char* name, const char* element);
  void SetHTMLValue(const char* name, const char* value, const char* element);
  const char* GetTableProperties(std::uint16_t index, int flag, const char* definition);
  const char* GetTableProperties(const char* list_name);
  const char* GetTargetProperties(const char* type, const char* property);
  // Null when the size is refused (below 128 after 0 became 4096) or nothing was produced.
  const char* GetEncodedValue(std::uint16_t size, std::uint16_t flag, std::uint16_t kind);
  std::uint32_t GetTextValue(const char* definition, char* buffer, std::uint32_t size, int flag, const char* options);
  std::uint16_t SetTextValue(const char* definition, const char* text, std::uint16_t length, const char* options);
  int FontInUse(const char* font);
  void ExpandPabDefs(const char* options);
  void ConvertBitmaps(const char* flags);
  const char* ExportGraphic(const char* file, const char* options);
  std::uint16_t ExtractOLEFile(const char* name, const char* file);
  std::uint16_t Fixup(std::uint16_t kind, const char* options);
  std::uint16_t FixupGraphics(std::uint16_t flags, const char* options);
  std::uint16_t VerifyGraphics(std::uint16_t flags);
  std::uint32_t GetRichTextStat(std::uint16_t kind);
  std::uint16_t RefreshAttachmentIcon(int flag, const char* options);
  std::uint16_t ResetGraphicDimensions(int flag, const char* options);
  std::uint16_t SwitchRTFieldsToHTMLEditor(int flag, const char* options, char* out);
  std::uint16_t SwitchRTFieldToNotSaveAsMIME(const char* field_name);
  std::uint16_t RenameAttachment(const char* name, const char* options);
  std::uint16_t RenameAttachment(const char* name, int icon, const char* options);
  std::uint16_t AddImageToZip(zipstorage* zip, const char* name);
  std::uint16_t AddAttachmentsToZip(zipstorage* zip, const char* name);
  std::uint16_t GetTextMD5(const char* unused);
  std::uint16_t GetRichTextMD5(const char* unused);
  const char* JSONScript(const char*, int, const char*) { return nullptr; }
  int RaiseReplaceHTMLScripting(const char*, const char*, const char*) { return 0; }

  // ---- JSON and generation fronts (chunkjson.cpp) ----
  // Placeholders of the chunk's text replaced by the members of a JSON object (scope words as for
  // ReplaceText): 257 on an unconnected item (nothing parsed) or a text that does not parse, 20017 for
  // an empty text, else the worker's status.
  std::uint16_t ReplaceTextWithJSON(const char* json, const char* options, const char* scope);
  // Labelled fields (text lines or a table) from JSON: null when the text is empty, the item unconnected
  // or the fields were appended; a pool text with the "@parser" object when the text does not parse.
  char* AppendFieldsWithJSON(const char* json, const char* properties, const char* column1_properties,
                             const char* column2_properties);
  // The design rendered in place ("DesignToHTML='inline'" without options); the item's records are
  // loaded again afterwards when the rendering left them unloaded.
  void ConvertInPlaceToHTML(const char* options);
  // ---- HTML append (appendhtml.cpp) ----
  // Imports HTML at the chunk's targets. Source words (any case): null, empty or "FILE" a file or an
  // entry of the package named by "Package=" in the options, "IN..." the text itself, "BodyContext" the
  // item's import bodies, "URL" and "NONE" nothing (a way to open or close the package); any other word
  // answers 1028 and changes nothing. The package stays with the session while later calls name it and
  // is dropped by a call without "Package=". The chunk's last status; an importer failure shows in the
  // last program code (20014, or 14409 for tables nested too deeply).
  std::uint16_t AppendHTML(const char* source, const char* text, const char* options);
  // ---- end of the HTML append ----

  // ---- properties (chunkprops.cpp) ----
  std::uint16_t GetPropertyInternal(const char* name, char* buffer, std::uint16_t size, double* number,
                                    std::uint16_t number_mode, const char* options, const char* definition);
  double GetPropertyNumber(const char* name);
  double GetPropertyNumber(const char* name, const char* definition);
  std::uint16_t GetPropertyText(const char* name, char* buffer, std::uint16_t size, const char* definition = nullptr);
  std::uint16_t GetPropertyText(const char* name, char* buffer, std::uint16_t size, const char*, const char*,
                                const char* definition = nullptr);
  int SetPropertyNumber(const char* name, double value, const char* definition = nullptr);
  int SetPropertyText(const char* name, const char* value, std::uint16_t length, const char* definition = nullptr);

  // Frees the field-record buffers of the state (they belong to one operation).
  void ReleaseFieldRecordBuffers();
  // Allocates, locks and zeroes the five field-record buffers; on a failure frees those made and
  // returns the allocation status.
  plat::STATUS AllocateFieldRecordBuffers();

  // Stores the ActOnText callback that renderings hand their text to; null clears it.
  void SetActOnText(ChunkActOnTextFn callback) {
    if (state) state->act_on_text = reinterpret_cast<void*>(callback);
  }
  // Calls the ActOnText callback (chunk, text, length) when one is set.
  void RaiseActOnText(const char* text, std::uint16_t length) {
    if (state && state->act_on_text) reinterpret_cast<ChunkActOnTextFn>(state->act_on_text)(this, text, length);
  }
  // Calls the QueryExportNames callback (chunk, kind, file path, URL path) when one is set. Afterwards
  // export_file_reply and export_url_reply hold the paths the callback handed back during this event
  // (event return strings 1 and 2 set while it ran), each null when it handed none back.
  void RaiseQueryExportNames(const char* kind, const char* file, const char* url);
  // Calls the QueryLinkData callback when one is set, with the replica id and the two UNIDs converted from
  // their texts (ids of no recognised form pass as zeros); the first two arguments are not passed on.
  // Afterwards link_data_reply holds event return string 1 when the callback set it, else null.
  void RaiseQueryLinkData(const char* unused_text, std::uint16_t unused, std::uint16_t kind, const char* replica_id,
                          const char* view_unid, const char* note_unid, const char* text_a, const char* text_b,
                          const char* text_c);
  // Event return strings 1 to 6: a heap copy of the first `length` bytes of `text` (never past its
  // terminating zero) replaces the slot's string; another slot number stores nothing.
  void SetEventRetString(std::uint16_t slot, const char* text, std::uint16_t length);
  // Frees the string of slot 1 to 6 and leaves the slot null; another slot number does nothing.
  void CleanupEventRetString(std::uint16_t slot);

  // ---- rendering entry points and the page generator (bodies in src/render) ----
  // The page into a new pool block (the text and a NUL; null when nothing stayed in memory), a caller's
  // file or the text event. An option length of 0 means the option text's length.
  char* GenerateHTML(const char* definition, const char* output_type, const char* options, std::uint16_t length,
                     NuvexCollection* collection, std::FILE* file, ChunkActOnTextFn act_on_text,
                     void* query_link_data, void* query_export_names);
  char* GenerateHTML(const char* definition, const char* output_type, const char* options, std::uint16_t length,
                     NuvexCollection* collection, std::FILE* file, ChunkActOnTextFn act_on_text,
                     void* query_link_data);
  char* GenerateHTML(const char* definition, const char* output_type, const char* options, std::uint16_t length,
                     NuvexCollection* collection, ChunkActOnTextFn act_on_text, void* query_link_data);
  char* GenerateHTML(const char* definition, const char* output_type, const char* options, std::uint16_t length);
  // An XHTML page into the zip entry; always an empty text.
  const char* GenerateHTMLToEPub(zipstorage* zip, const char* entry_name, const char* options, std::uint16_t length,
                                 const char* unused_text, std::uint32_t* unused_length, NuvexCollection* collection,
                                 void* query_link_data, std::uint32_t counters[4], std::uint32_t* fifth,
                                 void* image_offsets, const std::uint8_t* originator_id, std::uint16_t db_slot);
  // The design rendered in place; the engine's status.
  std::uint16_t GenerateHTMLForDesignInPlace(const char* options, std::uint16_t length);
  // The HTML of one MIME message: into the caller's buffer, the caller's file or a part file attached to
  // the note (its name in `part_name`, 256 bytes).
  void GenerateHTMLToMime(std::int32_t reserved, std::uint32_t mime_mode, const char* output_type,
                          const char* options, std::uint16_t length, char* buffer, std::uint32_t* buffer_length,
                          std::uint16_t document_number, char* part_name, std::FILE* file, const char* file_name,
                          NuvexCollection* collection, ChunkActOnTextFn act_on_text, void* query_link_data,
                          std::uint32_t counters[4], std::uint32_t* fifth, void* image_offsets,
                          const std::uint8_t* originator_id, std::uint16_t db_slot);
  // The page generator behind the entry points.
  void GenerateXML(std::int32_t reserved, std::uint32_t mime_mode, const char* definition, const char* output_type,
                   const char* options, std::uint16_t length, char* buffer, const std::uint32_t* buffer_length,
                   std::uint16_t document_number, std::FILE* file, void* ignored, const char* file_name,
                   NuvexCollection* collection, ChunkActOnTextFn act_on_text, void* query_link_data,
                   void* query_export_names);
  void GenerateXML(std::int32_t reserved, std::uint32_t mime_mode, const char* definition, const char* output_type,
                   const char* options, std::uint16_t length, char* buffer, const std::uint32_t* buffer_length,
                   std::uint16_t document_number, std::FILE* file, void* ignored, const char* file_name,
                   NuvexCollection* collection, ChunkActOnTextFn act_on_text, void* query_link_data);

  // Recomputes Definition and TargetType from the chain.
  void RefreshDefinition();
  chunkdef_info* Chain() const { return state ? state->chain : nullptr; }

  // ---- fields, in order ----
  LSXLsiSession* session = nullptr;
  NuvexRTItem* item = nullptr;
  NuvexRTChunk* next_chunk = nullptr;  // link of the session's live-chunk list
  char* Definition = nullptr;          // canonical text of the chain (plain heap memory)
  char* UnzoomedDefinition = nullptr;
  std::uint16_t TargetType = 0;
  std::uint16_t last_notes_status = 0;  // status of the last operation; 0 = success
  std::uint16_t last_program_code = 0;
  std::uint16_t AccentSensitive = 1;
  std::uint16_t CaseSensitive = 0;
  std::uint16_t RegularExpression = 0;
  std::uint16_t SearchWordBoundaries = 0;
  std::uint16_t SetImpliedProperties = 0;
  std::uint16_t TextWildcards = 0;
  std::uint32_t position = 1;  // 1 append / after the target, 0 insert / before it
  std::uint32_t reserved = 0;
  std::uint16_t link_kind = 0;
  std::uint16_t action_value = 0;
  char* event_strings[6] = {};  // event return strings 1 to 6 (plain heap memory)
  std::uint32_t event_string_capacity = 0;  // bytes held by event return string 1 (0 while it is unset)
  std::uint16_t event_write_position = 0;   // where the next entry of its message list goes
  chunkstate_info* state = nullptr;

  std::uint16_t suppress_user_replace = 0;  // the user text replacement does nothing while set
  const char* user_font = nullptr;          // font text of the user text replacement, or null

  // Rendering: the context of the rendering in progress and the reply texts of the QueryLinkData and
  // QueryExportNames events (read after the events).
  RenderContext* render_context = nullptr;
  char* link_data_reply = nullptr;
  char* export_file_reply = nullptr;
  char* export_url_reply = nullptr;
  bool export_names_raising = false;  // a QueryExportNames callback runs: strings 1 and 2 are its reply
  bool link_data_raising = false;     // a QueryLinkData callback runs: string 1 is its reply

  // Caller context: a pointer the caller of a page generator stores before the call and its output
  // callback reads back (the web filter keeps the request's filter context here).
  void* caller_context = nullptr;
};
