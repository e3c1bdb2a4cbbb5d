// NuvexRTItem: one rich-text field (item) of one note. The object itself (fields, defaults, construction,
// disconnection, destruction, style-mapping release), the item fingerprint, the canonical conversion of
// CD records between stored and host layout, and the binding to a note, commit and save.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "platform/core/status.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/pabdef.h"

class LSXLsiSession;
class NuvexRTChunk;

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

  // ---- binding, commit and save ----
  // Binds the item to a note opened by the caller (never closed by the item).
  plat::STATUS ConnectBackend(std::uint32_t note_handle, const char* item_name, int create);
  // A new chunk over the item (definition text such as "Everything"); the caller deletes it.
  NuvexRTChunk* DefineChunk(const char* definition);
  // Writes the loaded body back in place of the field's items and frees it. Refused, with the stored
  // items left as they are, while the field did not load whole.
  plat::STATUS Commit();
  // Saves the note, committing cached records first.
  plat::STATUS Save();
  // Accepts that the field did not load whole: the next commit writes what did load.
  void RepairDamagedBody();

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

// Process-wide switches that every new item sets: host status messages off (SuppressMessages) and the
// client preference (1 "Notes", 0 "Web").
extern std::uint16_t g_SuppressMessages;
extern std::uint32_t g_ClientPreference;
