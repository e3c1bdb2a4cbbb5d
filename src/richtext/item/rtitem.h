// NuvexRTItem: one rich-text field (item) of one note. The object itself (fields, defaults, construction,
// disconnection, destruction, style-mapping release), the item fingerprint, the canonical conversion of
// CD records between stored and host layout, and the binding to a note, commit and save.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "platform/core/status.h"
#include "platform/nsf/types.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/pabdef.h"

class LSXLsiSession;
class NuvexRTChunk;
class NuvexCollection;
struct timezone_ics_info;
using ChunkActOnTextFn = void (*)(NuvexRTChunk* chunk, const char* text, std::uint16_t length);

class NuvexRTItem {
 public:
  explicit NuvexRTItem(LSXLsiSession* owner);
  ~NuvexRTItem();
  NuvexRTItem(const NuvexRTItem&) = delete;
  NuvexRTItem& operator=(const NuvexRTItem&) = delete;

  // ---- object ----
  // Unbinds the item from its note and database and empties its state; the object can connect again.
  void CleanupTraces();
  // Frees the user (no argument, or 0) or the internal (nonzero) style-mapping list.
  void ClearStyleMappings();
  void ClearStyleMappings(int internal);
  // Kept for the chunk operation that changes doclinks; does nothing.
  void CleanupArgBuffer(std::uint16_t);
  // Writes the fingerprint of the field's items into `text`: lengthDigits digits of the total value
  // length, then sumDigits digits of the byte sum and of the weighted sum of the first item. `text` must
  // hold lengthDigits + 2 x sumDigits + 1 bytes; each count is at most 63 (more gives ERR_BAD_PARAM).
  plat::STATUS CalculateRTItemCRC(char* text, std::uint16_t lengthDigits, std::uint16_t sumDigits);

  // ---- canonical conversion ----
  // Size of a record's fixed part in stored and in host layout (the record length for signatures that
  // have no conversion).
  std::uint16_t CanonicalLength(std::uint16_t signature, std::uint16_t length);
  std::uint16_t NonCanonicalLength(std::uint16_t signature, std::uint16_t length);
  // Convert one whole record; the result lives in the item's output buffer until the next conversion.
  // `length` holds the record length on entry and the converted length on return. Null for a record
  // longer than 64,382 bytes, one shorter than its fixed part, a part that runs past the record, or no
  // memory (the length is then left as it was).
  void* ConvertFromCanonicalData(const void* record, std::uint16_t signature, std::uint32_t* length);
  void* ConvertToCanonicalData(const void* record, std::uint16_t signature, std::uint32_t* length);

  // ---- connection ----
  // Opening connects: the note is opened by the item (and closed by it). The id text is a note id in
  // hexadecimal (up to 16 characters, "NT" prefix allowed; or 18 with a leading "N") or a universal id of
  // 32 hexadecimal digits; any other length answers 546 and changes nothing. `options` is not consulted.
  plat::STATUS Connect(const char* server, const char* path, const char* id_text, const char* item_name, int create,
                       const char* options);
  plat::STATUS Connect(const char* server, const char* path, std::uint32_t note_id, const char* item_name,
                       int create, const char* options);
  plat::STATUS Connect(const char* server, const char* path, const plat::UNIVERSALNOTEID* unid,
                       const char* item_name, int create, const char* options);
  // As Connect, replacing the field by a blank rich-text field when `create` is set or it is missing.
  plat::STATUS Create(const char* server, const char* path, const char* id_text, const char* item_name, int create,
                      const char* options);
  plat::STATUS Create(const char* server, const char* path, std::uint32_t note_id, const char* item_name,
                      int create, const char* options);
  plat::STATUS Create(const char* server, const char* path, const plat::UNIVERSALNOTEID* unid,
                      const char* item_name, int create, const char* options);
  // Checks its arguments and opens the note again with the server and path the item holds.
  plat::STATUS CopyItem(const char* server, const char* path, const char* id_text, const char* item_name, int flag);
  plat::STATUS CopyItem(const char* server, const char* path, std::uint32_t note_id, const char* item_name,
                        int flag);
  plat::STATUS CopyItem(const char* server, const char* path, const plat::UNIVERSALNOTEID* unid,
                        const char* item_name, int flag);
  // Borrowing connects: the caller (or another item) keeps the note.
  plat::STATUS ConnectBackend(std::uint32_t note_handle, const char* item_name, int create);
  plat::STATUS ConnectMimeBackend(std::uint32_t note_handle, const char* item_name, int flag, const char* text);
  plat::STATUS CreateBackend(std::uint32_t note_handle, const char* item_name, int create);
  plat::STATUS ConnectBackendInternal(NuvexRTItem* other, const char* item_name);
  plat::STATUS ConnectBackendInternalExt(NuvexRTItem* other, const char* item_name, int mode);
  plat::STATUS ReconnectBackendInternal();
  // Design-element connects: the design note found by name and flag pattern (a copy of it under
  // `copy_name`, when given), bound to `item_name`.
  plat::STATUS ConnectFormBody(const char* server, const char* path, const char* design_name, const char* copy_name,
                               const char* pattern, const char* item_name);
  plat::STATUS ConnectFormBody(const char* server, const char* path, const char* design_name, const char* copy_name);
  plat::STATUS ConnectFormBodyInDB(std::uint32_t db, const char* design_name, const char* copy_name,
                                   const char* pattern, const char* item_name);
  plat::STATUS ConnectForm(const char* server, const char* path, const char* design_name, const char* copy_name);
  plat::STATUS ConnectSubform(const char* server, const char* path, const char* design_name, const char* copy_name);
  plat::STATUS ConnectSubformBody(const char* server, const char* path, const char* design_name,
                                  const char* copy_name);
  plat::STATUS ConnectPage(const char* server, const char* path, const char* design_name, const char* copy_name);
  plat::STATUS ConnectPageBody(const char* server, const char* path, const char* design_name, const char* copy_name);
  plat::STATUS ConnectSharedField(const char* server, const char* path, const char* design_name,
                                  const char* copy_name);
  plat::STATUS ConnectFrameSet(const char* server, const char* path, const char* design_name, const char* copy_name);
  plat::STATUS ConnectImageResource(const char* server, const char* path, const char* design_name,
                                    const char* copy_name);
  plat::STATUS ConnectFileResource(const char* server, const char* path, const char* design_name,
                                   const char* copy_name);
  plat::STATUS ConnectXPage(const char* server, const char* path, const char* design_name, const char* copy_name);
  plat::STATUS ConnectCustomControl(const char* server, const char* path, const char* design_name,
                                    const char* copy_name);
  // Replaces the fields of the item name by one blank rich-text field (one paragraph, margins 1,440).
  plat::STATUS CreateBlankRichTextItem();
  // Replaces the fields of the item name by the file-data body of a file resource (at most 64,382
  // bytes: 263 beyond; 259 for a file that cannot be opened) and writes "$FileSize".
  plat::STATUS CreateFileResourceRichTextItem(const char* extension, const char* path);
  plat::STATUS CreateFileResourceRichTextItemFromBuffer(const char* extension, const void* data, std::uint32_t length);
  // Puts the alternate web editor on the note: "$HTMLCode" with the onload and onsubmit scripts and the
  // head formula "$HTMLHeadTag" for the text area `name` (its first name_length characters) and the
  // toolbar set (null: "SerivaneDefault"). 1028 for a name or toolbar set holding anything but letters,
  // digits, "_", "-" and "."; else the status of the item append or of the formula.
  plat::STATUS SetupAlternateEditor(const char* unused, const char* name, std::uint16_t name_length,
                                    const char* toolbar_set);

  // ---- commit, save, copy and chunk definition ----
  // A new chunk over the item (definition text such as "Everything"); null when the item is not
  // connected or the text does not parse. The caller deletes it.
  NuvexRTChunk* DefineChunk(const char* definition);
  // The face id of a font name in the item's face table (added when absent); 0 when not connected.
  std::uint8_t DefineFont(const char* name);
  // Writes the loaded body back in place of the field's items and frees it. Refused, with the stored
  // items left as they are, while the field did not load whole.
  plat::STATUS Commit();
  // Saves the note, committing cached records first.
  plat::STATUS Save();
  // The same, with the writer's nesting rules relaxed for this save only.
  plat::STATUS Save(int allow_malformed);
  // Copies this field into a field of another note (or of this one), or from one into this field.
  plat::STATUS CopyBackend(std::uint32_t target_note, const char* field_name, int overwrite);
  plat::STATUS CopyFromBackend(std::uint32_t source_note, const char* field_name, int flag);
  // Accepts that the field did not load whole: the next commit writes what did load.
  void RepairDamagedBody();

  // ---- properties ----
  double GetPropertyNumber(const char* name);
  int SetPropertyNumber(const char* name, double value);
  std::uint16_t GetPropertyText(const char* name, char* buffer, std::uint16_t max_length);
  int SetPropertyText(const char* name, const char* value, std::uint16_t length);
  // The text a font or file field is to hold after being set to `value` (n characters): the shared
  // default, the current text kept, or a new copy; an owned current text that is replaced is freed.
  const char* SetPropertyTextWithDefault(const char* value, std::uint16_t n, const char* current,
                                         const char* built_in);
  // A formula field of the note ($WEBQueryOpen, $WEBQuerySave, $WindowTitle, $HTMLHeadTag) as text.
  plat::STATUS GetFormulaItem(const char* field, std::string* text);
  // Length 0 deletes the items of the name; otherwise the text is compiled and stored (type 1536). A
  // text that does not compile gives 257, program code 20017 and the error text, and keeps the old item.
  plat::STATUS SetFormulaItem(const char* field, const char* text, std::uint16_t length);
  // The print header and footer ("$Header", "$Footer"): font specification (default "Plain Black") and
  // face name (default "Default Sans Serif") of at most 30 characters each, else 257.
  plat::STATUS SetHeader(const char* text, const char* font_spec, const char* face_name);
  plat::STATUS SetFooter(const char* text, const char* font_spec, const char* face_name);
  plat::STATUS ResetHeaderFooter(int header, const char* text, std::uint32_t font, const char* face_name);

  // ---- a note shown through its form (rtitem_render.cpp) ----
  // The field becomes `note` as its form shows it. By name: the form is looked up in the note's
  // database, then in the item's; 1028 without a note. By handle (0: the note's own form): 546 with
  // program code 20014 without a note or form; the item's status.
  plat::STATUS RenderNoteBackend(std::uint32_t note, const char* form_name, const char* properties);
  plat::STATUS RenderNoteBackend(std::uint32_t note, std::uint32_t form_note, const char* properties);
  // Merges the subforms of the field into it in place; 0.
  int FlattenForm(std::uint32_t note);
  // The note's Form (buffer of at least 64 bytes), else the default form's name with *is_default 1.
  plat::STATUS GetFormName(char* buffer, int* is_default);
  // The rich-text (and, when asked, MIME) item names of the note, once each, joined by ","; names
  // beginning with "$" only when asked. Buffer of at least 4,096 bytes.
  plat::STATUS GetRTFields(char* buffer, int include_mime, int include_dollar);
  // 0 rich text, 3 MIME; 0 without a state.
  std::uint16_t GetContainerType() const;

  // ---- mail header block (mailheader.cpp) ----
  // The HTML block that introduces a mail message saved as a page (logo, subject, sender, recipients,
  // date, memo table) from the evaluation note, appended to the text in `buffer` (`size` bytes); with
  // a stream the buffer's text is written to it and the buffer zeroed. The logo and spacer images are
  // written once next to `base_path`, inside its folder. PC_ARGUMENT, nothing written, when the block
  // does not fit.
  plat::STATUS WrapMailFields(const char* base_path, char* buffer, std::size_t size, std::FILE* stream, int head);

  // ---- HTML output front doors (htmlout.cpp) ----
  // Renders the field through the default chunk into a file (to_file), the caller's buffer, the callback,
  // the stream or a result field of the evaluation note named by `target`; the outcome is the item's
  // last status and program code. A file's name is in the host's form (UTF-8), or with `stored_file_name`
  // in stored text (LMBCS) as the callers of ExportToHTML give it.
  void SaveAsHTMLInternal(const char* target, const char* output_type, const char* options, std::uint16_t length,
                          char* buffer, std::uint32_t* buffer_length, int to_file, NuvexCollection* collection,
                          ChunkActOnTextFn act_on_text, void* query_link_data, const std::uint8_t* originator_id,
                          std::uint16_t document_number, std::FILE* stream, std::uint16_t* attachment_count,
                          std::uint16_t* graphic_count, bool stored_file_name = false);
  void SaveAsHTMLInternal(const char* target, const char* output_type, const char* options, std::uint16_t length,
                          char* buffer, std::uint32_t* buffer_length, int to_file, NuvexCollection* collection,
                          ChunkActOnTextFn act_on_text, void* query_link_data, const std::uint8_t* originator_id,
                          std::uint16_t document_number, std::uint16_t* attachment_count,
                          std::uint16_t* graphic_count);
  void ConvertToHTML(const char* target, const char* output_type, const char* options, std::uint16_t length,
                     void* query_link_data);
  void ConvertToHTMLText(const char* target, const char* output_type, const char* options, std::uint16_t length,
                         void* query_link_data);
  void ExportToHTML(const char* target, const char* output_type, const char* options, std::uint16_t length,
                    void* query_link_data);
  // ExportToHTML into a file whose name is already in the host's form (UTF-8), as the collection exports
  // build their file names; ExportToHTML takes the name in stored text.
  void ExportToHTMLHostFile(const char* host_path, const char* output_type, const char* options,
                            std::uint16_t length, void* query_link_data);
  void ExportToHTMLAttachment(const char* target, const char* output_type, const char* options,
                              std::uint16_t length, void* query_link_data);
  void GenerateHTMLForRTItem(std::uint16_t document_number, const char* output_type, const char* options,
                             std::uint16_t length, char* buffer, std::uint32_t* buffer_length,
                             ChunkActOnTextFn act_on_text, void* query_link_data, std::FILE* stream,
                             std::uint16_t* attachment_count, std::uint16_t* graphic_count);
  // The field as a CD file or through an export filter; the status.
  plat::STATUS Export(const char* path, const char* format);
  // The n-th graphic base64-encoded into "ActOnText": 1 and its length, or 0.
  int RetrieveImageForHTML(std::uint16_t n, std::uint32_t* length);

  // ---- MIME and calendar output (worker in src/mime/mimeexport.cpp, front doors in mimeout.cpp) ----
  // The item and its note as a MIME message: into the caller's buffer (document number in
  // `output_name`, flushed through `output_callback`), a stream or the file `output_name` ("export.mht"
  // by default), the note's MIME part items named `output_name`, or the JSON form of the message. The
  // outcome is the item's last status and program code, `output_length` and the two counts.
  void SaveAsMimeInternal(const char* output_name, const char* html_header, const char* alt_header,
                          const char* format_name, const char* mime_options, std::uint16_t mime_options_length,
                          const char* render_options, std::uint16_t render_options_length, char* output_buffer,
                          std::uint32_t* output_length, int convert_first, int to_file, NuvexCollection* collection,
                          ChunkActOnTextFn output_callback, void* query_link_data,
                          const std::uint8_t* originator_id, std::uint16_t render_tag, std::uint16_t force_mixed,
                          std::FILE* stream, std::uint16_t* attachment_count, std::uint16_t* image_count);
  void SaveAsMimeInternal(const char* output_name, const char* html_header, const char* alt_header,
                          const char* format_name, const char* mime_options, std::uint16_t mime_options_length,
                          const char* render_options, std::uint16_t render_options_length, char* output_buffer,
                          std::uint32_t* output_length, int convert_first, int to_file, NuvexCollection* collection,
                          ChunkActOnTextFn output_callback, void* query_link_data,
                          const std::uint8_t* originator_id, std::uint16_t render_tag);
  void SaveAsMimeInternal(const char* output_name, const char* html_header, const char* alt_header,
                          const char* format_name, const char* mime_options, std::uint16_t mime_options_length,
                          const char* render_options, std::uint16_t render_options_length, char* output_buffer,
                          std::uint32_t* output_length, int convert_first, int to_file, NuvexCollection* collection,
                          ChunkActOnTextFn output_callback, void* query_link_data,
                          const std::uint8_t* originator_id, std::uint16_t render_tag,
                          std::uint16_t* attachment_count, std::uint16_t* image_count);
  void ConvertToMIME(const char* output_name, const char* html_header, const char* alt_header,
                     const char* format_name, const char* mime_options, std::uint16_t mime_options_length,
                     const char* render_options, std::uint16_t render_options_length, void* query_link_data);
  void ConvertToMIME(const char* output_name, const char* html_header, const char* alt_header,
                     const char* format_name, const char* mime_options, std::uint16_t mime_options_length,
                     const char* render_options, std::uint16_t render_options_length, void* query_link_data,
                     std::uint16_t force_mixed, std::FILE* stream);
  void ExportToMIME(const char* output_name, const char* html_header, const char* alt_header,
                    const char* format_name, const char* mime_options, std::uint16_t mime_options_length,
                    const char* render_options, std::uint16_t render_options_length, void* query_link_data);
  // ExportToMIME into a file whose name is already in the host's form (UTF-8), as the collection exports
  // build their file names; ExportToMIME takes the name in stored text.
  void ExportToMIMEHostFile(const char* host_path, const char* html_header, const char* alt_header,
                            const char* format_name, const char* mime_options, std::uint16_t mime_options_length,
                            const char* render_options, std::uint16_t render_options_length,
                            void* query_link_data);
  void GenerateMIMEForRTItem(std::uint16_t document_number, const char* html_header, const char* alt_header,
                             const char* format_name, const char* mime_options, std::uint16_t mime_options_length,
                             const char* render_options, std::uint16_t render_options_length, char* buffer,
                             std::uint32_t* buffer_length, NuvexCollection* collection, ChunkActOnTextFn act_on_text,
                             void* query_link_data, std::FILE* stream, std::uint16_t* attachment_count,
                             std::uint16_t* image_count);
  void GenerateMIMEForRTItem(std::uint16_t document_number, const char* html_header, const char* alt_header,
                             const char* format_name, const char* mime_options, std::uint16_t mime_options_length,
                             const char* render_options, std::uint16_t render_options_length, char* buffer,
                             std::uint32_t* buffer_length, ChunkActOnTextFn act_on_text, void* query_link_data,
                             std::FILE* stream, std::uint16_t* attachment_count, std::uint16_t* image_count);
  void GenerateMIMEForRTItem(std::uint16_t document_number, const char* html_header, const char* alt_header,
                             const char* format_name, const char* mime_options, std::uint16_t mime_options_length,
                             const char* render_options, std::uint16_t render_options_length, char* buffer,
                             std::uint32_t* buffer_length, ChunkActOnTextFn act_on_text, void* query_link_data,
                             std::uint16_t* attachment_count, std::uint16_t* image_count);
  // The note as one iCalendar component (kind by its Form) to the stream; the iCalendar writer's status
  // becomes the item's status.
  void SaveAsICSInternal(const char* output_name, const char* text, const char* options, std::uint16_t number,
                         const char* text2, std::uint16_t number2, int flag, int to_file,
                         NuvexCollection* collection, ChunkActOnTextFn act_on_text, void* query_link_data,
                         const std::uint8_t* originator_id, std::uint16_t number3, std::FILE* stream,
                         int* first_call, timezone_ics_info* zones, int last_call);
  void GenerateICSForRTItem(const char* text, const char* options, std::uint16_t number, const char* text2,
                            std::uint16_t number2, ChunkActOnTextFn act_on_text, void* query_link_data,
                            std::FILE* stream, int* first_call, timezone_ics_info* zones, int last_call);

  // ---- JSON on the item (rtitem_json.cpp) ----
  // The note as JSON through a one-document collection: names "" give this field, "*" every item. A
  // pool text, or null when nothing was written (status 263 when no collection could be made).
  char* GetJSON(const char* names, const char* properties);
  // Updates the note from JSON. Source words: "" or "FILE", "URL", "BodyContext", "IN..." (inline), "NONE";
  // any other answers 1028. "Package=" keeps the session's package archive in step. The item's status.
  std::uint16_t UpdateWithJSON(const char* source_kind, const char* source, const char* properties);
  // Labelled editable text fields from a JSON array of names or {"FieldName", "Text"} objects, as text
  // lines or (AsTable=) a filled table. Null, or a pool text with the "@parser" object when the text
  // does not parse.
  char* AppendFieldsWithJSON(const char* json, const char* properties, const char* column_properties,
                             const char* field_properties);
  const char* JSONScript(const char*, const char*, const char*, int) { return nullptr; }
  const char* JSONScript(const char*, const char*, const char*, const char*, int) { return nullptr; }
  // ---- HTML and MIME import into the item (mimeimport.cpp) ----
  // The MIME field `field` of the item's note becomes a rich-text field of the item's name: its HTML
  // part (else its plain-text part, in "Plain 10pt" runs of at most 4,000 bytes) imported, its file and
  // image parts attached to the note, "mime.htm" removed, and the attachments this conversion stored
  // that the HTML does not reference (by hotspot or Content-ID) and "$SVSynchAtt" does not list removed;
  // the note's other attachments stay. 0; 14409 from the decoder leaves the item unconnected; 257 when
  // no text part decodes (the field is then unchanged). The note handle argument is not consulted.
  plat::STATUS ConvertFromMIMEBackend(std::uint32_t note, const char* field, const char* properties, int a,
                                      const char* b, int c);
  // The HTML held as text in the field `field` of the item's note becomes the item's field as rich text.
  // A prefix (its first prefix_length bytes) is added to the options as "LocalResourcePrefix=", quoted
  // with a quote character it does not hold (1028 when it holds all four). 257 when the source field or
  // the item's field cannot be loaded (nothing changed then); else the status of the import. The note
  // handle argument is not consulted.
  plat::STATUS ConvertFromHTMLBackend(std::uint32_t note, const char* field, const char* properties,
                                      std::uint16_t length, const char* prefix, std::uint16_t prefix_length);
  // ---- attachment synchronisation of the MIME field (attsync.cpp) ----
  // Brings the note's attachments and the attachment hotspots of the MIME field's HTML together:
  // hotspots naming an attachment by its display name are renamed, attachments nothing references get a
  // hotspot (and are listed in "$SVSynchAtt"), listed attachments whose hotspot is gone are detached.
  // `changed` is set when a hotspot was added or one names no attachment. The note is not saved.
  plat::STATUS SynchronizeAttachments(std::uint32_t note, std::uint16_t charset, int* changed);
  // Writes the MIME field's file and image parts into `folder` and points the HTML's Content-ID image
  // references at those files; every name stays inside the folder, and a web run writes nothing.
  plat::STATUS ConvertCIDToDisk(const char* folder, int* converted);
  // ---- design dependencies (designdeps.cpp) ----
  // Reports, as status messages, the script libraries and file resources the design element's XSP
  // source names and the style sheets of the database's theme.
  plat::STATUS FindDependencies(const char* properties);
  // Copies the design element (named, else the note's title) with its dependencies and the theme's style
  // sheets into another database: 257 when the item is not on a design body or no target path is given,
  // 1283 when the target is the source or one of its replicas; an element already there is replaced
  // only with "Overwrite=Yes" (else 0 and nothing copied).
  plat::STATUS CopyWithDependencies(const char* server, const char* path, const char* name, const char* properties);
  // Members with fixed answers.
  plat::STATUS ConvertFromHTML(const char* server, const char* path, std::uint32_t note_id, const char* a,
                               const char* b, const char* c, int d);
  plat::STATUS ReplaceTextInFileResource(const char* a, const char* b);
  const char* SuggestOutputFormat(const char* a, const char* b, const char* c);
  plat::STATUS RemoveFileImageFromMime(const char* a);
  const char* AddFileImageToMime(const char* a);
  // Removes the note's stored form (and, with "RemoveFields=Yes", its data fields).
  plat::STATUS UnstoreForm(const char* properties);
  // ---- end of the HTML and MIME import ----

  // ---- style mappings ----
  // Appends an internal mapping (class cut to 127 characters, style to 31).
  void CreateInternalStyleMapping(const char* css_class, const char* css_style, std::uint32_t font_id);
  // The first mapping of the font in the internal (nonzero) or user (0) list; null when none.
  _StyleMapping_Info* GetStyleMappingByFontID(std::uint32_t font_id, int internal);

  // ---- link matching over the item's default chunk (itemlinkmatch.cpp) ----
  // The chunk engine's steps without the session lock, the wiki delimiters and "@DbName"; the statuses of
  // the passes stay in the item's last status, which is also the answer.
  std::uint16_t LinkMatching(const char* server, const char* database, const char* view, const char* key_field,
                             const char* target, const char* options);
  std::uint16_t LinkMatching(const char* server, const char* database, const char* view, const char* key_field,
                             const char* target, const char* options, std::uint16_t mode);

  // ---- fields, in order ----
  LSXLsiSession* session = nullptr;
  NuvexRTItem* next_item = nullptr;  // link of the session's live-item list
  NuvexRTChunk* default_chunk = nullptr;
  char* Server = nullptr;
  char* FilePath = nullptr;
  char* FieldName = nullptr;
  std::uint32_t db_handle = 0;
  std::uint32_t db_handle2 = 0;  // stays 0
  std::uint32_t NoteID = 0;
  std::uint32_t note_handle = 0;         // property Handle
  std::uint32_t source_note_handle = 0;  // note read by whole-note outputs; never closed by the item
  const char* ActionHotspotFont;
  std::uint16_t AutoDecrypt = 1;
  std::uint16_t AutoMergeText = 0;
  std::uint16_t AutoSave = 0;
  std::uint16_t CacheRecords = 0;
  std::uint16_t CacheLinkMatching = 1;
  std::uint16_t ImportNativeImages = 1;
  const char* URLFont;
  const char* HyperlinkFont;
  const char* HighlightFont;
  const char* PermanentPenFont;
  const char* PopUpFont;
  std::uint16_t PermanentPen = 0;
  const char* ImportExportFile;
  std::uint16_t SuppressMessages = 1;
  std::uint8_t default_font_size = 10;
  std::uint8_t default_font_colour = 0;
  std::uint8_t default_font_attributes = 0;
  std::uint8_t default_font_face = 1;
  std::uint16_t DefaultTableWidth = 8640;  // twips
  std::uint16_t IsConnected = 0;
  std::uint16_t Modified = 0;
  std::uint16_t last_notes_status = 0;
  std::uint16_t last_program_code = 0;
  std::uint8_t note_key[19] = {};
  rtitem_state_info* state = nullptr;

  // ---- members of the font-table and paragraph-string code ----
  // (declared below this line by that code)
  // Font tables and paragraph strings. The face table mirrors the note's "$Fonts" after the eight
  // standard faces; merges fill the session's font-face map.
  plat::STATUS InitialFontTable();
  plat::STATUS RecordFontFaces(const std::uint8_t* table, std::uint32_t length);
  std::uint8_t AddToFontTable(const char* name, std::uint8_t family);
  plat::STATUS MergeFontTables(std::uint32_t source_note);
  plat::STATUS MergeWithCDFONTTABLE(const std::uint8_t* record, std::uint16_t unused, std::uint32_t length);
  int FindFaceByID(std::uint8_t id, char* name);  // name: 32 bytes
  int ListFontFaces(std::string* text);
  int ListFontFacesAsRTF(std::string* text, std::uint16_t* wingdings);
  plat::STATUS MapFontTable(const char* text, std::uint16_t value, std::uint32_t length, void* pointer);
  std::span<const rtitem_face_info> FaceTable() const;
  plat::STATUS ParseParagraphString(const char* first, const char* second, _CDPABDEFEXT definitions[2],
                                    std::uint16_t* flags_add, std::uint16_t* flags_remove, std::uint16_t* flags2_add,
                                    std::uint16_t* flags2_remove, std::uint32_t* flags3_add,
                                    std::uint32_t* flags3_remove, std::uint32_t list_set[2],
                                    std::uint32_t list_remove[2], std::int32_t* shift_left, std::int32_t* shift_right,
                                    std::int32_t* shift_left_percent, std::int32_t* shift_right_percent,
                                    pabmask_info masks[2]);
  // ---- end of the font-table and paragraph-string members ----

  // ---- helpers of the connect, save and property members ----
  void FreeLoadedBody();
  void FreeOutputBody();
  // Closes the note and database the item owns (after telling items that borrow them) and forgets
  // borrowed ones; frees the loaded body.
  void ReleaseHandles();
  std::uint16_t* SwitchField(std::uint16_t id);
  const char** FontField(std::uint16_t id, const char** built_in);
  static bool IsBuiltInText(const char* text);

 private:
  plat::STATUS OpenForConnect(const char* server, const char* path, std::uint32_t note_id,
                              const plat::UNIVERSALNOTEID* unid, bool by_unid, const char* item_name);
  plat::STATUS FinishOpeningConnect(plat::STATUS status);
  plat::STATUS OpeningConnect(const char* server, const char* path, std::uint32_t note_id,
                              const plat::UNIVERSALNOTEID* unid, bool by_unid, const char* item_name, int create);
  plat::STATUS CreateConnect(const char* server, const char* path, std::uint32_t note_id,
                             const plat::UNIVERSALNOTEID* unid, bool by_unid, const char* item_name, int create);
  plat::STATUS CopyItemOpen(const char* path, std::uint32_t note_id, const plat::UNIVERSALNOTEID* unid, bool by_unid,
                            const char* item_name);
  void TakeNote(std::uint32_t note, const char* item_name, bool limit_name);
  plat::STATUS FinishBorrowingConnect(plat::STATUS status, bool define_default);
  plat::STATUS ConvertMimeField(const char* caller);
  void ResetDefaultChunk();
  plat::STATUS AppendTextRun(const std::string& text);
  plat::STATUS SetHeaderOrFooter(int header, const char* text, const char* font_spec, const char* face_name);
  plat::STATUS BindDesignNote(const char* design_name, const char* copy_name, const char* pattern,
                              const char* item_name, bool in_current_db);
};

// Shared defaults of the font-specification and file-name texts; a text that still points at its
// default is never freed.
extern const char kDefaultActionHotspotFont[];
extern const char kDefaultURLFont[];
extern const char kDefaultHyperlinkFont[];
extern const char kDefaultHighlightFont[];
extern const char kDefaultPermanentPenFont[];
extern const char kDefaultPopUpFont[];
extern const char kDefaultImportExportFile[];

// Switches that every new item sets: host status messages off (SuppressMessages) and the client
// preference (1 "Notes", 0 "Web"). Each thread has its own, so that items of sessions on different
// threads never change each other's colour names or messages.
extern thread_local std::uint16_t g_SuppressMessages;
extern thread_local std::uint32_t g_ClientPreference;
