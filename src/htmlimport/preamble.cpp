// The front ends' preamble, option copy and teardown (see preamble.h).
#include "htmlimport/preamble.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "htmlimport/capture.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/stylesheet_resource.h"
#include "platform/core/ini.h"
#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "render/cssrules.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/propstr.h"

namespace {

// The tag under which the context block itself is allocated and freed. The strings hung on the
// context use kTextTag, so an allocation and its release here carry the same tag.
constexpr const char* kContextTag = "html2";
constexpr const char* kTextTag = "html";
// Defaults for headings 1 to 6, largest first; entry n - 1 belongs to the option Hn.
constexpr std::uint8_t kHeadingSizes[6] = {20, 16, 12, 10, 9, 7};
constexpr std::uint8_t kSizeTable[7] = {8, 10, 12, 14, 18, 24, 32};

// The value of a key into the buffer (4,096 bytes): true when present (even empty).
bool Value(const char* options, const char* key, char* buffer) {
  // Emptied before the lookup, so null options or an absent key leave an empty string that callers
  // can test without looking at the result.
  buffer[0] = '\0';
  return options && GetPropertyValueN(options, key, buffer, 4095) == 1;
}

// Copies a text into a fixed field, cut to the field.
template <std::size_t N>
void CopyField(char (&field)[N], const char* text) {
  // Null copies as empty. With a field of 8 bytes a text of 10 characters keeps its first 7, which
  // leaves the last byte for the terminator.
  const std::size_t n = text ? std::min(std::strlen(text), N - 1) : 0;
  if (n) std::memcpy(field, text, n);
  field[n] = '\0';
}

char* PoolCopy(AlterContext* c, const char* text) {
  return PoolDuplicateText(c->session, __LINE__, kTextTag, text);
}

// Takes the pointer by reference and nulls it, so releasing the same field again does nothing.
void PoolRelease(AlterContext* c, char*& text) {
  if (text) PoolFree(c->session, __LINE__, kTextTag, text);
  text = nullptr;
}

// The target item's database comes first; the operation's own handle counts only when there is no
// item.
std::uint32_t ItemDatabase(AlterContext* c) {
  NuvexRTItem* item = ImportTargetItem(c);
  return item ? item->db_handle : c->db;
}

void SetReplicaText(htmlimport_info* import, std::uint32_t db) {
  plat::TIMEDATE id;
  // Without a database, or when the id can't be read, the text becomes empty, so no id from an
  // earlier database stays behind.
  if (!db || plat::nsf::DbReplicaIdGet(db, &id) != 0) {
    import->replica_id_text[0] = '\0';
    return;
  }
  char text[40];
  // The high half is printed first, each half padded to 8 hex digits. Innards[1] = 0x852573 and
  // Innards[0] = 0x12ABCD give "ReplicaID=008525730012ABCD", 26 characters.
  std::snprintf(text, sizeof text, "ReplicaID=%08lX%08lX", static_cast<unsigned long>(id.Innards[1]),
                static_cast<unsigned long>(id.Innards[0]));
  CopyField(import->replica_id_text, text);
}

}  // namespace

NuvexRTItem* ImportTargetItem(AlterContext* c) {
  if (!c) return nullptr;
  if (c->item) return c->item;
  return c->chunk ? c->chunk->item : nullptr;
}

// Null options are allowed and give the defaults throughout. False means only that a pool copy
// failed. The context is then partly filled, and TeardownImport releases what it already holds.
// Other failures, such as a database that can't be opened, go into `running` while the steps carry
// on.
bool RunPreambleSteps(AlterContext* c, htmlimport_info* import, const char* options, std::uint16_t* running) {
  // One session buffer serves the option reads below, and each read overwrites the one before. A
  // value needed after the next read has to be copied out first.
  char* buffer = c->session->message_buffer;
  NuvexRTItem* item = ImportTargetItem(c);
  // 1. The paragraph id in effect.
  import->base_paragraph_id = c->pab_id_base ? c->pab_id_base : 1;
  // 2. The default font.
  if (item) {
    // The item's defaults match the first entries of the font and colour stacks set below, so both
    // start from face 1, 10 points, colour 0.
    item->default_font_face = 1;
    item->default_font_attributes = 0;
    item->default_font_colour = 0;
    item->default_font_size = 10;
  }
  import->font_stack[0] = FONTID{1, 0, 0, 10};
  import->colour_stack[0] = 0;
  // 3. Sizes.
  import->base_point_size = 10;
  std::memcpy(import->size_table, kSizeTable, sizeof kSizeTable);
  if (Value(options, "BasePtSize=", buffer)) {
    // Zero, which atoi also gives for text that isn't a number, falls back to 10. Other values are
    // held between 8 and 16: 6 becomes 8, 12 stays, 20 becomes 16.
    std::uint8_t size = static_cast<std::uint8_t>(std::atoi(buffer));
    if (size == 0) size = 10;
    else if (size <= 7) size = 8;
    else if (size > 16) size = 16;
    import->base_point_size = size;
    // Keeps the item in step with the import; without the option both stay at 10.
    if (item) item->default_font_size = size;
  }
  for (int n = 1; n <= 7; ++n) {
    // Size1= to Size7= each replace one entry of the table copied above; keys that are absent keep
    // their default.
    const std::string key = "Size" + std::to_string(n) + "=";
    if (Value(options, key.c_str(), buffer)) import->size_table[n - 1] = static_cast<std::uint8_t>(std::atoi(buffer));
  }
  // 4. Heading fonts.
  for (int n = 0; n < 6; ++n) import->heading_fonts[n] = FONTID{0, 1, 0, kHeadingSizes[n]};
  for (int n = 1; n <= 6; ++n) {
    const std::string key = "H" + std::to_string(n) + "Fmt=";
    // An absent or empty format leaves the heading with the default font set just above.
    if (!Value(options, key.c_str(), buffer) || !buffer[0]) continue;
    // Declared inside the loop so that each heading starts from zeroed settings and takes nothing
    // over from the heading before it.
    fontspec_info spec[2] = {};
    fontmask_info mask[2] = {};
    std::span<const rtitem_face_info> faces;
    // Without a target item the face list stays empty.
    if (item) faces = item->FaceTable();
    *running = ParseFontSpec(buffer, nullptr, faces, spec, mask);
    ApplyFontSpec(&import->heading_fonts[n - 1], nullptr, nullptr, spec[0], mask[0]);
  }
  // 5. The local resource prefix.
  const bool prefix_given = Value(options, "LocalResourcePrefix=", buffer) && buffer[0];
  import->local_resource_prefix = PoolCopy(c, prefix_given ? buffer : "/images/");
  if (!import->local_resource_prefix) return false;
  // 6. The resource database.
  const std::uint32_t item_db = ItemDatabase(c);
  import->resource_db = item_db;
  // ImageView= gets its own buffer because the read of DBResource= on the next lines overwrites
  // the shared one.
  char image_view[4096] = {};
  const bool view_given = Value(options, "ImageView=", image_view);
  if (Value(options, "DBResource=", buffer) && buffer[0]) {
    import->resource_db_name = PoolCopy(c, buffer);
    if (!import->resource_db_name) return false;
    std::uint32_t db = 0;
    // The name is opened without its first character, while the stored name and the view path keep
    // it: "/res.nsf" is opened as "res.nsf". A value therefore has to begin with such a lead
    // character.
    const std::uint16_t status = OpenDatabaseByName(c->session, "", buffer + 1, &db);
    if (status != 0) {
      *running = status;
      // After a failed open the name is dropped and resource_db stays the item's database.
      // resource_db_opened isn't set, so teardown won't close a handle that the import doesn't
      // own.
      PoolRelease(c, import->resource_db_name);
    } else {
      import->resource_db = db;
      import->resource_db_opened = 1;
    }
    // Uses the database that ended up in effect, so after a failed open the text carries the
    // replica id of the item's database.
    SetReplicaText(import, import->resource_db);
    if (view_given) {
      CopyField(import->image_view, image_view);
    } else {
      // The default view is qualified with the resource database: "/res.nsf" gives
      // "/res.nsf/$SVIV". Without DBResource= the plain view name is enough.
      const std::string view = std::string(buffer) + "/$SVIV";
      CopyField(import->image_view, view.c_str());
    }
  } else {
    import->replica_id_text[0] = '\0';
    CopyField(import->image_view, view_given ? image_view : "$SVIV");
  }
  return true;
}

// Has to run after RunPreambleSteps, because it replaces the resource prefix stored there. It also
// turns both resolve switches on, so ReadResolveOptions can only switch them off again if it runs
// later.
bool RunEditorStep(htmlimport_info* import, const char* options, const char* editor, bool file_front_end) {
  if (!editor || !*editor) return true;
  LSXLsiSession* session = import->session;
  char* buffer = session->work_buffer1;
  import->editor_mode = 1;
  import->resolve_local_resources = 1;
  import->resolve_doclinks = 1;
  if (file_front_end) {
    if (Value(options, "IconFont=", buffer)) {
      CopyField(import->icon_font, buffer);
    } else if (auto ini = plat::IniGetString("QuorvelIconFont")) {
      CopyField(import->icon_font, ini->c_str());
    }
  }
  // Any other editor name still gets editor mode and the resolve switches set above, but keeps the
  // prefix it has.
  if (!plat::EqualsNoCase(editor, "CKeditor") && !plat::EqualsNoCase(editor, "FCKeditor")) return true;
  if (file_front_end) import->option_flags |= kImportFlagCkEditor;
  // The editor's own prefix unless the options name one (an empty value counts as named).
  if (!Value(options, "LocalResourcePrefix=", buffer)) {
    // Built from the name as the caller spelled it: "CKEditor" gives "/CKEditor/".
    const std::string prefix = std::string("/") + editor + "/";
    // The copy is made before the old prefix is freed, so when memory runs out the context still
    // holds a valid prefix.
    char* copy = PoolDuplicateText(session, __LINE__, kTextTag, prefix.c_str());
    if (!copy) return false;
    if (import->local_resource_prefix) PoolFree(session, __LINE__, kTextTag, import->local_resource_prefix);
    import->local_resource_prefix = copy;
  }
  return true;
}

std::string ImportEditorName(ImportFrontEnd front_end, const char* options) {
  char buffer[4096] = {};
  const bool present = Value(options, front_end == kFileFrontEnd ? "Quorvel=" : "SerivaneEditor=", buffer);
  switch (front_end) {
    case kFileFrontEnd: {
      buffer[10] = '\0';  // read as a yes/no option of at most 10 characters
      // Only "No", in any case, turns the editor off here; an absent key or any other value gives
      // "CKEditor".
      return present && plat::EqualsNoCase(buffer, "No") ? "" : "CKEditor";
    }
    case kTextFrontEnd: return !present || !buffer[0] || std::strcmp(buffer, "yes") == 0 ? "CKEditor" : buffer;
    case kRichTextFrontEnd:
      if (!present || !buffer[0]) return "";
      return std::strcmp(buffer, "yes") == 0 ? "CKEditor" : buffer;
  }
  return "";
}

void SetFileBasePath(htmlimport_info* import, const char* file) {
  const std::string_view name = file ? file : "";
  // A backslash wins even when a slash follows it; slashes count only in names without a
  // backslash.
  std::size_t cut = name.rfind('\\');
  if (cut == std::string_view::npos) cut = name.rfind('/');
  import->base_path[0] = '\0';
  if (cut == std::string_view::npos) return;
  // The separator is kept, and a long path is cut to the field: for "C:\dir\a.html" cut is 6, so 7
  // characters are copied, giving "C:\dir\".
  const std::size_t n = std::min(cut + 1, sizeof import->base_path - 1);
  std::memcpy(import->base_path, name.data(), n);
  import->base_path[n] = '\0';
}

void ReadOptionFlagBits(htmlimport_info* import, const char* options) {
  char buffer[16] = {};
  // The flag reader below gets the options directly rather than through Value, so null has to be
  // caught here. The flags then stay as they were.
  if (!options) return;
  import->option_flags = SetFlagFromPropertyYesNo(options, "SupportRoundtrip=", buffer, kImportFlagRoundtrip,
                                                  import->option_flags);
  import->option_flags = SetFlagFromPropertyYesNo(options, "PreserveImageNotes=", buffer,
                                                  kImportFlagPreserveImageNotes, import->option_flags);
}

void ReadAutoAttach(htmlimport_info* import, const char* options) {
  char buffer[4096] = {};
  import->auto_attach_files = !Value(options, "AutoAttachFiles=", buffer) || plat::EqualsNoCase(buffer, "Yes") ? 1 : 0;
}

void ReadAllowZeroSize(htmlimport_info* import, const char* options) {
  char buffer[4096] = {};
  // Only ever turns the switch on; any other value leaves the context as it was.
  if (Value(options, "AllowZeroSize=", buffer) && plat::EqualsNoCase(buffer, "Yes")) import->allow_zero_size = 1;
}

void ReadResolveOptions(htmlimport_info* import, const char* options, bool doclinks_only) {
  char buffer[4096] = {};
  // Absent keys and values other than Yes or No leave a switch as earlier steps set it. With
  // `doclinks_only` the local resources key is ignored, and so is a "No" for doclinks.
  if (!doclinks_only && Value(options, "ResolveLocalResources=", buffer)) {
    if (plat::EqualsNoCase(buffer, "Yes")) import->resolve_local_resources = 1;
    else if (plat::EqualsNoCase(buffer, "No")) import->resolve_local_resources = 0;
  }
  if (Value(options, "ResolveDoclinks=", buffer)) {
    if (plat::EqualsNoCase(buffer, "Yes")) import->resolve_doclinks = 1;
    else if (!doclinks_only && plat::EqualsNoCase(buffer, "No"))
      import->resolve_doclinks = 0;
  }
}

void RunStyleSheetStep(AlterContext* c, htmlimport_info* import, const char* options, std::uint16_t* running) {
  char name[4096] = {};
  // Without a named sheet the running status stays untouched; otherwise the parser's status
  // replaces it, success included.
  if (!Value(options, "UseStyleSheet=", name) || !name[0]) return;
  NuvexRTItem* item = ImportTargetItem(c);
  *running = ParseStyleSheetResource(c->session, item && item->Server ? item->Server : "",
                                     item && item->FilePath ? item->FilePath : "", name, import, nullptr);
}

void ResetImportParagraphTemplates(AlterContext* c) {
  // The default definition (id 1, margins 1440, tab interval 720) in its 82-byte form with the offsets.
  _CDPABDEFEXT pab = DefaultPabDefinition(1);
  pab.length = PABDEF_OFFSETS_LENGTH;
  pab.flags = 0x0100;
  pab.flags2 = 0x0494;
  pab.left_margin_offset = 1440;
  pab.first_line_offset = 1440;
  pab.right_margin_percent = 100;
  // Guards the two raw copies below: the templates are byte storage and must match the record's
  // size exactly.
  static_assert(sizeof pab == sizeof c->pab_template);
  std::memcpy(c->pab_template, &pab, sizeof pab);
  std::memcpy(c->pab_template_saved, &pab, sizeof pab);
  c->pab_in_effect = pab;
}

// `small` has to hold 800 characters and a terminator, and `extra` has to cover at least the
// terminator. With `extra` 20, a text of 1000 characters gets 1020 bytes, while one of 800 gets
// `small`.
std::uint32_t ImportOptionCopySize(std::uint32_t length, std::uint32_t extra, std::uint32_t small) {
  return length > 800 ? length + extra : small;
}

bool MakeImportOptionCopy(htmlimport_info* import, const char* options, std::uint32_t extra, std::uint32_t small,
                          const char* suffix) {
  const std::size_t length = options ? std::strlen(options) : 0;
  const std::size_t suffix_length = suffix ? std::strlen(suffix) : 0;
  if (length > 0xFFFFFF) return false;  // an option text of more than 16 MB is refused as memory
  const std::uint32_t size = ImportOptionCopySize(static_cast<std::uint32_t>(length), extra, small);
  auto* copy = static_cast<char*>(PoolAllocatePointer(import->session, __LINE__, kTextTag, size, 1));
  if (!copy) return false;
  if (options) std::memcpy(copy, options, length);
  // The suffix goes in whole or not at all, and the strict comparison keeps one byte free behind
  // it. A suffix that doesn't fit is left out and the copy still succeeds.
  if (suffix && length + suffix_length < size) std::memcpy(copy + length, suffix, suffix_length);
  import->options = copy;
  return true;
}

void ReleaseImportOptionCopy(htmlimport_info* import) {
  if (import->options && import->session) PoolFree(import->session, __LINE__, kTextTag, import->options);
  import->options = nullptr;
}

// Target and callback are set as a pair, and RemoveImportCapture clears them as a pair. The import
// must stay allocated until then, since the operation keeps pointers to it.
void InstallImportCapture(AlterContext* c, htmlimport_info* import) {
  c->out.capture_target = import;
  c->out.capture_record = CaptureImportRecord;
  c->import_state = import;
}

void RemoveImportCapture(AlterContext* c, htmlimport_info* import) {
  // Cleared only while they still point to this import, so removing one import leaves the capture
  // of another in place.
  if (c->out.capture_target == import) {
    c->out.capture_target = nullptr;
    c->out.capture_record = nullptr;
  }
  if (c->import_state == import) c->import_state = nullptr;
}

htmlimport_info* AllocateImportContext(AlterContext* c) {
  void* block = PoolAllocatePointer(c->session, __LINE__, kContextTag, sizeof(htmlimport_info), 1);
  if (!block) return nullptr;
  // Built in place in pool memory, so the block goes back through PoolFree with the same tag and
  // never through delete.
  auto* import = new (block) htmlimport_info{};
  import->session = c->session;
  return import;
}

void TeardownImport(AlterContext* c, htmlimport_info* import, bool release_context) {
  if (!import) return;
  // Comes first, so that the operation no longer points to this import while its tree and records
  // are released.
  RemoveImportCapture(c, import);
  ReleaseImportTree(import);
  ReleaseImportRecords(import);
  PoolRelease(c, import->local_resource_prefix);
  if (import->resource_db_name) {
    PoolRelease(c, import->resource_db_name);
    import->replica_id_text[0] = '\0';
  }
  // Only a handle opened by RunPreambleSteps is closed. Otherwise resource_db is the item's or the
  // operation's own handle, which is still in use elsewhere.
  if (import->resource_db_opened) {
    plat::nsf::DbClose(import->resource_db);
    import->resource_db_opened = 0;
    import->resource_db = ItemDatabase(c);
  }
  PoolRelease(c, import->blank_alt_text);
  PoolRelease(c, import->doclink_text);
  ReleaseImportOptionCopy(import);
  CssRuleList::Delete(import->style_rules);
  import->style_rules = nullptr;
  // Must stay last, as the steps above read the context. When the caller keeps the block, the
  // released strings are null and the opened flag is 0, so these aren't released twice.
  if (release_context) PoolFree(c->session, __LINE__, kContextTag, import);
}
