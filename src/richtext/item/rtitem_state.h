// The working state of a rich-text item (rtitem_state_info): its loaded and output record bodies, the
// buffers of the canonical conversion, its font face table, style mappings, default text header, client
// preference, load switches and attachment list. Made by the item's constructor and deleted by its
// destructor.
#pragma once
#include <cstdint>

struct PoolBlock;
struct rtbody_info;
struct chunkdef_info;

// One node of a style-mapping list: a FONTID key and the CSS class and style texts the renderer maps
// that font to; the link is the node's last field.
inline constexpr std::uint16_t kStyleMappingUser = 4;
inline constexpr std::uint16_t kStyleMappingInternal = 16;
struct _StyleMapping_Info {
  std::uint32_t font_id = 0;
  char css_class[128] = {};  // at most 127 characters
  char css_style[32] = {};   // at most 31 characters
  std::uint16_t flags = 0;
  _StyleMapping_Info* next = nullptr;
};

// One attachment of the note (ListAttachments): the name shown to users, the stored "$FILE" name, both
// translated into the caller's character set, a mark and a spare word.
struct attachment_entry_info {
  char display_name[256] = {};
  char stored_name[256] = {};
  char translated_display_name[256] = {};
  char translated_stored_name[256] = {};
  std::uint32_t mark = 0;
  std::uint32_t spare = 0;
  attachment_entry_info* next = nullptr;
};

inline constexpr int kFaceTableSize = 255;
inline constexpr int kFaceNameSize = 32;  // at most 31 characters and the terminating zero

// One slot of the face table. A plain aggregate: `rtitem_face_info{}` is a zero slot, while the table's
// slots past the face count are left as they are (see rtitem_state_info::faces).
struct rtitem_face_info {
  std::uint8_t face_id;
  std::uint8_t family;
  char name[kFaceNameSize];
};

// Load mode of a MIME field whose MIME parts are kept as they are stored.
inline constexpr std::uint16_t kLoadModeMimeParts = 3;

struct rtitem_state_info {
  chunkdef_info* chunk_defs = nullptr;      // parsed chunk definitions (FreeChunkDefList)
  std::uint32_t borrowed_handles = 0;       // 1: the note and database belong to the caller
  PoolBlock* imported_body[2] = {};         // imported-body pool blocks
  std::uint32_t imported_body_in_use[2] = {};
  PoolBlock* conversion_output_block = nullptr;  // output buffer of the canonical conversion
  std::uint8_t* conversion_output = nullptr;
  PoolBlock* conversion_staging_block = nullptr;  // staging buffer of the canonical conversion
  std::uint8_t* conversion_staging = nullptr;
  rtbody_info* loaded_body = nullptr;       // owned
  rtbody_info* output_body = nullptr;       // owned
  // The face table: only the first face_count slots are read, and a slot is cleared whole before it is
  // filled (a zero-filled name is terminated), so a new block leaves the 8.7 KB past the count unwritten.
  rtitem_face_info faces[kFaceTableSize];
  std::uint16_t face_count = 0;
  _StyleMapping_Info* user_style_mappings = nullptr;
  _StyleMapping_Info* internal_style_mappings = nullptr;
  std::uint8_t default_text_header[8] = {};  // CDTEXT header: 0xFF85, length 8, FONTID
  std::uint8_t current_text_header[8] = {};
  std::uint32_t ClientPreference = 1;        // 1 "Notes", 0 "Web"
  std::uint32_t load_switch = 0;             // handed to the body loader
  std::uint16_t load_mode = 0;               // kLoadModeMimeParts for MIME parts kept as stored
  std::uint32_t design_body = 0;
  std::uint16_t image_resource = 0;          // 1 for an item named "$ImageData"
  std::uint16_t container_type = 0;          // 0 rich text, 3 MIME (property ContainerType)
  std::uint16_t ForceToWindow = 0;
  std::uint32_t connect_scratch = 0;         // cleared by every connect
  std::uint32_t empty_text_in_bracket = 0;   // set by the record writer, read and cleared by the engine
  attachment_entry_info* attachments = nullptr;
  // The status of the damage when the field did not load whole (a damaged record ended an item early,
  // or the load stopped); 0 when it loaded whole. While it is set, no body of this item is written
  // back over the stored items unless the caller accepts the loss (NuvexRTItem::RepairDamagedBody).
  std::uint16_t load_damage = 0;
  // The note result fields are written on and formulas evaluated against (0: the item's own note).
  std::uint32_t eval_note = 0;
  // While SaveAsHTMLInternal builds a result field: where AppendHTMLToTarget writes (null otherwise).
  struct HtmlOutputTarget* html_target = nullptr;
  // While ConvertFromHTMLBackend runs: the source field's records (read by the "BodyContext" import) and
  // the item field's former records; the latter also while ImportHtmlIntoItem writes HTML over a field
  // whose pictures it may name (a REST update). Null otherwise.
  rtbody_info* import_body[2] = {};
};

// Zero state with ClientPreference 1, load switch 0 and no attachments.
void InitRTItemState(rtitem_state_info* state);
// Frees the attachment list and the block (nothing else).
void DeleteRTItemState(rtitem_state_info* state);
// Frees the attachment list of the block and empties it; the block.
rtitem_state_info* FreeAttachmentList(rtitem_state_info* state);
// Unlinks and frees the first entry whose display name or stored name (when not empty) equals `name`
// exactly: null when one was removed, else the block.
void* RemoveAttachmentEntry(rtitem_state_info* state, const char* name);
