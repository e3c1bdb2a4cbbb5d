// Font tables: the item's face table, "$Fonts", adding faces, merging foreign tables, face lists.
#include "richtext/item/fonttable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/cd/header.h"
#include "platform/core/text.h"
#include "platform/nsf/item.h"
#include "richtext/item/rtitem.h"
#include "session/lsxsessi.h"

using plat::cd::LoadU16;
using plat::cd::StoreU16;

namespace {

constexpr const char* kKnownFaces[] = {
    "Arial",          "Arial Black",    "Comic Sans MS",   "Courier New",      "Georgia",     "Impact",
    "Lucida Console", "Lucida Sans Unicode", "Palatino Linotype", "Tahoma", "Times New Roman", "Trebuchet MS",
    "Verdana",        "Symbol",         "MS Sans Serif",   "MS Serif",
};

constexpr std::size_t kFaceNameMax = 31;

plat::nsf::NOTEHANDLE Note(std::uint32_t handle) { return static_cast<plat::nsf::NOTEHANDLE>(handle); }

bool SameName(std::string_view a, std::string_view b) {
  return plat::EqualsNoCase(a.substr(0, kFaceNameMax), b.substr(0, kFaceNameMax));
}

// The note's "$Fonts" item: its reference and its font-table record (after the type word).
struct FontsItem {
  plat::nsf::ItemRef ref;
  std::span<const std::uint8_t> record;
};

// 0 with the item; ERR_ITEM_NOT_FOUND when the note has none; 257 for an item that is not composite.
plat::STATUS FindFonts(std::uint32_t note, FontsItem* out) {
  plat::STATUS s = plat::nsf::ItemFind(Note(note), kFontsItemName, &out->ref);
  if (s != plat::NOERROR) return s;
  if (out->ref.type != plat::nsf::TYPE_COMPOSITE) return plat::ERR_BAD_ARGUMENT_SYS;
  std::span<const std::uint8_t> value;
  s = plat::nsf::ItemValue(Note(note), out->ref.id, &value);
  if (s != plat::NOERROR) return s;
  out->record = value.size() >= 2 ? value.subspan(2) : std::span<const std::uint8_t>();
  return plat::NOERROR;
}

plat::STATUS AppendFontsItem(std::uint32_t note, std::uint16_t flags, std::span<const std::uint8_t> value,
                             std::uint32_t* item_id) {
  return plat::nsf::ItemAppend(Note(note), flags, kFontsItemName, plat::nsf::TYPE_COMPOSITE, value, item_id);
}

FontsAppendFn g_fonts_append = AppendFontsItem;

// Writes a new "$Fonts" in place of the old one (old_id 0: there is none). The new item goes in first
// and the old one is removed only then, so that a failed write leaves the old table in the note.
plat::STATUS ReplaceFonts(std::uint32_t note, plat::nsf::ITEMID old_id, std::uint16_t flags,
                          const std::vector<std::uint8_t>& record) {
  plat::nsf::ITEMID new_id = 0;
  plat::STATUS s = g_fonts_append(note, flags, record, &new_id);
  if (s != plat::NOERROR) return s;
  if (old_id != 0) {
    s = plat::nsf::ItemDeleteById(Note(note), old_id);
    if (s != plat::NOERROR) {
      plat::nsf::ItemDeleteById(Note(note), new_id);
      return s;
    }
  }
  return plat::NOERROR;
}

std::uint8_t NextFaceId(const std::vector<FontTableFace>& faces) {
  int highest = 4;
  for (const FontTableFace& f : faces) highest = std::max<int>(highest, f.id);
  return static_cast<std::uint8_t>(std::min(highest + 1, 255));
}

const char* FamilyWord(std::uint8_t family) {
  switch (family & 0xF0) {
    case 0x10: return "\\froman";
    case 0x20: return "\\fswiss";
    case 0x30: return "\\fmodern";
    case 0x40: return "\\fscript";
    case 0x50: return "\\fdecor";
    default: return "\\fnil";
  }
}

}  // namespace

FontsAppendFn SetFontsAppendForTesting(FontsAppendFn append) {
  FontsAppendFn previous = g_fonts_append;
  g_fonts_append = append != nullptr ? append : AppendFontsItem;
  return previous;
}

bool ReadFontTable(std::span<const std::uint8_t> record, std::vector<FontTableFace>* faces) {
  faces->clear();
  if (record.size() < kFontTableHeaderSize || LoadU16(record.data()) != SIG_CD_FONTTABLE) return false;
  const std::size_t declared = LoadU16(record.data() + 2);
  const std::size_t length = std::min(record.size(), std::max<std::size_t>(declared, kFontTableHeaderSize));
  const std::size_t room = (length - kFontTableHeaderSize) / kFontFaceEntrySize;
  const std::size_t count = std::min<std::size_t>(LoadU16(record.data() + 4), room);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = record.data() + kFontTableHeaderSize + i * kFontFaceEntrySize;
    FontTableFace face;
    face.id = p[0];
    face.family = p[1];
    face.name.assign(reinterpret_cast<const char*>(p + 2), strnlen(reinterpret_cast<const char*>(p + 2), kFaceNameMax));
    faces->push_back(std::move(face));
  }
  return true;
}

std::vector<std::uint8_t> BuildFontTable(const std::vector<FontTableFace>& faces) {
  std::vector<std::uint8_t> record(kFontTableHeaderSize + kFontFaceEntrySize * faces.size(), 0);
  StoreU16(record.data(), SIG_CD_FONTTABLE);
  StoreU16(record.data() + 2, static_cast<std::uint16_t>(record.size()));
  StoreU16(record.data() + 4, static_cast<std::uint16_t>(faces.size()));
  for (std::size_t i = 0; i < faces.size(); ++i) {
    std::uint8_t* p = record.data() + kFontTableHeaderSize + i * kFontFaceEntrySize;
    p[0] = faces[i].id;
    p[1] = faces[i].family;
    std::memcpy(p + 2, faces[i].name.data(), std::min(faces[i].name.size(), kFaceNameMax));
  }
  return record;
}

std::string FilterFaceName(const char* name) {
  std::string out;
  if (name == nullptr) return out;
  for (const char* p = name; *p != '\0' && *p != '\r' && *p != '\n' && out.size() < kFaceNameMax; ++p) {
    const char c = *p;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ') out += c;
  }
  return out;
}

plat::STATUS NuvexRTItem::RecordFontFaces(const std::uint8_t* table, std::uint32_t length) {
  if (state == nullptr) return plat::ERR_BAD_ARGUMENT_SYS;
  state->face_count = kStandardFaceCount;
  if (table == nullptr) return plat::NOERROR;
  std::vector<FontTableFace> faces;
  ReadFontTable(std::span<const std::uint8_t>(table, length), &faces);
  const std::size_t n = std::min<std::size_t>(faces.size(), kMaxNoteFaces);
  for (std::size_t i = 0; i < n; ++i) {
    rtitem_face_info& entry = state->faces[kStandardFaceCount + i];
    entry = rtitem_face_info{};
    entry.face_id = faces[i].id;
    entry.family = faces[i].family;
    std::memcpy(entry.name, faces[i].name.data(), std::min(faces[i].name.size(), kFaceNameMax));
  }
  state->face_count = static_cast<std::uint16_t>(kStandardFaceCount + n);
  return plat::NOERROR;
}

plat::STATUS NuvexRTItem::InitialFontTable() {
  FontsItem fonts;
  const plat::STATUS s = FindFonts(note_handle, &fonts);
  if (s == plat::ERR_ITEM_NOT_FOUND) return RecordFontFaces(nullptr, 0);
  if (s != plat::NOERROR) return s;
  return RecordFontFaces(fonts.record.data(), static_cast<std::uint32_t>(fonts.record.size()));
}

std::uint8_t NuvexRTItem::AddToFontTable(const char* name, std::uint8_t family) {
  if (name == nullptr || *name == '\0') return 0;
  std::string filtered = FilterFaceName(name);
  if (std::strcmp(name, "sans-serif") == 0) return 1;
  if (filtered == "serif" || filtered == "cursive" || filtered == "fantasy") return 0;
  if (filtered == "monospace") return 4;
  for (const char* known : kKnownFaces) {
    if (plat::EqualsNoCase(filtered, known)) filtered = known;
  }

  FontsItem fonts;
  const plat::STATUS s = FindFonts(note_handle, &fonts);
  std::vector<FontTableFace> faces;
  if (s == plat::ERR_ITEM_NOT_FOUND) {
    faces.push_back(FontTableFace{5, family, filtered});
    const std::vector<std::uint8_t> record = BuildFontTable(faces);
    if (ReplaceFonts(note_handle, 0, 0, record) != plat::NOERROR) return 0;
    RecordFontFaces(record.data(), static_cast<std::uint32_t>(record.size()));
    return 5;
  }
  if (s != plat::NOERROR) return 0;
  ReadFontTable(fonts.record, &faces);
  for (const FontTableFace& f : faces) {
    if (SameName(f.name, filtered)) return f.id;
  }
  const std::uint8_t id = NextFaceId(faces);
  if (id == kNoFaceId) return 0;  // no face id left
  faces.push_back(FontTableFace{id, family, filtered});
  const std::vector<std::uint8_t> record = BuildFontTable(faces);
  if (ReplaceFonts(note_handle, fonts.ref.id, fonts.ref.flags, record) != plat::NOERROR) return 0;
  RecordFontFaces(record.data(), static_cast<std::uint32_t>(record.size()));
  return id;
}

namespace {

// Merges the source faces into the target faces and fills the session's font-face map. Returns
// whether faces were added (the new table must be written), or an error when the map or the ids
// run out.
plat::STATUS MergeFaces(const std::vector<FontTableFace>& source, std::vector<FontTableFace>* target,
                        globalvariables_info* g, bool* added) {
  *added = false;
  if (source.size() > sizeof g->face_map_from) return plat::ERR_NOT_FOUND;
  std::uint8_t next = NextFaceId(*target);
  const std::size_t original = target->size();
  std::uint16_t count = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    g->face_map_from[i] = static_cast<char>(source[i].id);
    g->face_map_to[i] = static_cast<char>(kNoFaceId);
    bool found = false;
    for (std::size_t t = 0; t < original; ++t) {
      if (SameName((*target)[t].name, source[i].name)) {
        g->face_map_to[i] = static_cast<char>((*target)[t].id);
        if ((*target)[t].id != source[i].id) count = static_cast<std::uint16_t>(i + 1);
        found = true;
        break;
      }
    }
    if (!found) {
      if (next == kNoFaceId) return plat::ERR_NOT_FOUND;  // no face id left
      g->face_map_to[i] = static_cast<char>(next);
      target->push_back(FontTableFace{next, source[i].family, source[i].name});
      ++next;
      count = static_cast<std::uint16_t>(i + 1);
      *added = true;
    }
  }
  g->face_map_count = count;
  return plat::NOERROR;
}

}  // namespace

plat::STATUS NuvexRTItem::MergeFontTables(std::uint32_t source_note) {
  if (state == nullptr || session == nullptr || session->globals == nullptr) return plat::ERR_BAD_ARGUMENT_SYS;
  globalvariables_info* g = session->globals;
  g->face_map_count = 0;

  FontsItem target;
  const plat::STATUS ts = FindFonts(note_handle, &target);
  if (ts != plat::NOERROR && ts != plat::ERR_ITEM_NOT_FOUND) return ts;
  FontsItem source;
  const plat::STATUS ss = FindFonts(source_note, &source);
  if (ss == plat::ERR_ITEM_NOT_FOUND) return plat::NOERROR;
  if (ss != plat::NOERROR) return ss;

  const std::vector<std::uint8_t> source_record(source.record.begin(), source.record.end());
  if (ts == plat::ERR_ITEM_NOT_FOUND) {
    // The source table goes over unchanged; the item's face table follows it.
    const plat::STATUS s = ReplaceFonts(note_handle, 0, source.ref.flags, source_record);
    if (s != plat::NOERROR) return s;
    return RecordFontFaces(source_record.data(), static_cast<std::uint32_t>(source_record.size()));
  }

  std::vector<FontTableFace> source_faces, target_faces;
  ReadFontTable(source.record, &source_faces);
  ReadFontTable(target.record, &target_faces);
  // Nothing to translate only when every source face stands in the target under the same id; the same
  // names at the same places under other ids still need the map, or copied text would name faces the
  // target's table does not hold.
  bool same_places = source_faces.size() <= target_faces.size();
  for (std::size_t i = 0; same_places && i < source_faces.size(); ++i) {
    same_places = SameName(source_faces[i].name, target_faces[i].name) && source_faces[i].id == target_faces[i].id;
  }
  if (same_places) return plat::NOERROR;

  bool added = false;
  if (plat::STATUS s = MergeFaces(source_faces, &target_faces, g, &added); s != plat::NOERROR) {
    g->face_map_count = 0;
    return s;
  }
  if (!added) return plat::NOERROR;
  const std::vector<std::uint8_t> record = BuildFontTable(target_faces);
  if (plat::STATUS s = ReplaceFonts(note_handle, target.ref.id, source.ref.flags, record); s != plat::NOERROR) {
    g->face_map_count = 0;  // the note keeps its old table: nothing may be translated to the new ids
    return s;
  }
  return RecordFontFaces(record.data(), static_cast<std::uint32_t>(record.size()));
}

plat::STATUS NuvexRTItem::MergeWithCDFONTTABLE(const std::uint8_t* record, std::uint16_t /*unused*/,
                                               std::uint32_t length) {
  if (state == nullptr || session == nullptr || session->globals == nullptr) return plat::ERR_BAD_ARGUMENT_SYS;
  globalvariables_info* g = session->globals;
  g->face_map_count = 0;
  std::vector<FontTableFace> source_faces;
  if (record == nullptr || !ReadFontTable(std::span<const std::uint8_t>(record, length), &source_faces)) {
    return plat::ERR_NOT_FOUND;
  }

  FontsItem target;
  const plat::STATUS ts = FindFonts(note_handle, &target);
  if (ts == plat::ERR_ITEM_NOT_FOUND) {
    const std::vector<std::uint8_t> copy(record, record + length);
    if (plat::STATUS s = ReplaceFonts(note_handle, 0, 0, copy); s != plat::NOERROR) return s;
    return RecordFontFaces(copy.data(), length);
  }
  if (ts != plat::NOERROR) return ts;

  std::vector<FontTableFace> target_faces;
  ReadFontTable(target.record, &target_faces);
  bool added = false;
  if (plat::STATUS s = MergeFaces(source_faces, &target_faces, g, &added); s != plat::NOERROR) {
    g->face_map_count = 0;
    return s;
  }
  if (!added) return plat::NOERROR;
  const std::vector<std::uint8_t> table = BuildFontTable(target_faces);
  if (plat::STATUS s = ReplaceFonts(note_handle, target.ref.id, 0, table); s != plat::NOERROR) {
    g->face_map_count = 0;
    return s;
  }
  return RecordFontFaces(table.data(), static_cast<std::uint32_t>(table.size()));
}

int NuvexRTItem::FindFaceByID(std::uint8_t id, char* name) {
  if (state == nullptr) return 0;
  for (int i = 0; i < state->face_count && i < kFaceTableSize; ++i) {
    if (state->faces[i].face_id != id) continue;
    const char* p = state->faces[i].name;
    while (*p == ' ') ++p;
    if (name != nullptr) std::snprintf(name, kFaceNameSize, "%s", p);
    return 1;
  }
  return 0;
}

int NuvexRTItem::ListFontFaces(std::string* text) {
  if (text == nullptr || state == nullptr) return 1;
  for (int i = 0; i < state->face_count && i < kFaceTableSize; ++i) {
    if (i > 0) *text += ',';
    *text += std::string(state->faces[i].name, strnlen(state->faces[i].name, kFaceNameSize));
  }
  return 1;
}

int NuvexRTItem::ListFontFacesAsRTF(std::string* text, std::uint16_t* wingdings) {
  if (text == nullptr || state == nullptr) return 1;
  *text += "{\\fonttbl{\\f0\\froman Tms Rmn;}{\\f1\\fswiss Helv;}{\\f2\\fmodern Courier;}";
  const int count = std::min<int>(state->face_count, kFaceTableSize);
  int wingdings_entry = -1;
  if (wingdings != nullptr) {
    for (int i = kStandardFaceCount; i < count; ++i) {
      if (plat::EqualsNoCase(std::string_view(state->faces[i].name, strnlen(state->faces[i].name, kFaceNameSize)),
                             "Wingdings")) {
        wingdings_entry = i;
        break;
      }
    }
    if (wingdings_entry >= 0) {
      *wingdings = static_cast<std::uint16_t>(wingdings_entry - 3);
    } else {
      *wingdings = 3;
      *text += "{\\f3\\fnil\\fcharset2 \nWingdings;}";
    }
  }
  char buf[96];
  for (int i = kStandardFaceCount; i < count; ++i) {
    if (i == wingdings_entry) {
      std::snprintf(buf, sizeof buf, "{\\f%d\\fnil\\fcharset2 \nWingdings;}", i - 3);
      *text += buf;
      continue;
    }
    std::snprintf(buf, sizeof buf, "{\\f%d%s \\fcharset0 \n%.31s;}", i - 3, FamilyWord(state->faces[i].family),
                  state->faces[i].name);
    *text += buf;
  }
  *text += "}";
  return 1;
}

plat::STATUS NuvexRTItem::MapFontTable(const char*, std::uint16_t, std::uint32_t, void*) { return plat::NOERROR; }

std::span<const rtitem_face_info> NuvexRTItem::FaceTable() const {
  if (state == nullptr) return {};
  return {state->faces, std::min<std::size_t>(state->face_count, kFaceTableSize)};
}
