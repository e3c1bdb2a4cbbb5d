// The record copier (CopySourceRecords) and the record FONTID positions.
#include "richtext/item/copier.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/memory.h"
#include "platform/nsf/item.h"
#include "platform/nsf/object.h"
#include "platform/os/files.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/linkref.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/fieldwriter.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabdef.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace nsf = plat::nsf;
using plat::LoadU16;
using plat::LoadU32;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kSigStyleName = 0xA6;
constexpr std::uint16_t kSigPabHide = 0xFFBB;
constexpr std::uint16_t kSigPabFormRef = 0xBC;
constexpr std::uint16_t kSigImageHeader = 0x7D;
constexpr std::uint16_t kSigLink = 0xFF91;
constexpr std::uint16_t kSigLinkExport = 0xFF92;
constexpr std::uint16_t kSigField = 0xFF8A;
constexpr std::uint16_t kSigExtField = 0xFFB0;
constexpr std::uint16_t kSigExtField2 = 0xFFFE;
constexpr std::uint16_t kSigEmbeddedControl = 0xFFF7;
constexpr std::uint16_t kSigFieldTrailer = 0xFF7A;
constexpr std::uint16_t kSigOleBegin = 0xFFA7;

// The index is a word at offset 4. Bytes after these 18 are kept when CarryLink rebuilds the
// record.
constexpr std::uint32_t kLinkRecordSize = 18;        // signature word, length, index, 12 reserved bytes
// The two leading words take 4 bytes and the reserved tail 12, which leaves 40 of the 56 for the
// note link.
constexpr std::uint32_t kLinkExportRecordSize = 56;  // signature word, length, note link, 12 reserved bytes
// Bytes before the variable part, which holds the hints, then the two-byte link index, then the
// trailing data.
constexpr std::uint32_t kResourceFixed = 26;
constexpr std::uint32_t kOleBeginFixed = 18;
constexpr std::uint32_t kHotspotFixed = 12;
constexpr std::uint16_t kMarginListIndent = 480;

bool IsResourceRecord(std::uint16_t sig) { return sig == 0xFFF6 || sig == 0xFF71 || sig == 0xFF78 || sig == 0xFF5A; }

// A signature with high byte 0xFF has its length in a separate word at offset 2 (0xFF92, for
// example). Others, such as 0x7D, hold it in the byte after the signature byte.
bool IsWordForm(std::uint16_t sig) { return (sig & 0xFF00) == 0xFF00; }

// Decides whether a copy must map font faces and carry links, attachments, OLE objects and fields
// along with the records. Appending a row counts only when arg3 is set; a row copy without it
// follows the row rules in CopySourceRecords instead.
bool IsForeign(const AlterContext* c) {
  switch (c->op) {
    case ALTER_APPEND_RTCHUNK:
    case ALTER_APPEND_RTITEM:
    case ALTER_LINK_MATCHING:
    case ALTER_APPEND_SUBFORM_BODY:
    case ALTER_APPEND_FORM_BODY:
    case ALTER_APPEND_PAGE_BODY:
    case ALTER_APPEND_RESOURCE: return true;
    case ALTER_APPEND_ROW: return c->arg3 != 0;
    default: return false;
  }
}
// Foreign copies except rows. Only these have their paragraph definitions fitted to the target
// cell; a row copy drops its source definitions before placement.
bool IsDesignCopy(const AlterContext* c) { return IsForeign(c) && c->op != ALTER_APPEND_ROW; }

plat::STATUS Write(AlterContext* c, const std::uint8_t* record, std::uint16_t sig, std::uint32_t length) {
  // The writer takes a 16-bit length, so a longer record is refused here instead of being cut by
  // the cast.
  if (length > 0xFFFF) return plat::ERR_BAD_ARGUMENT_SYS;
  return AppendCDRecord(record, sig, static_cast<std::uint16_t>(length), &c->out);
}

// Stores the length word of a rebuilt record in its header form.
void StoreLength(std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
  if (IsWordForm(sig)) plat::StoreU16(r + 2, static_cast<std::uint16_t>(length));
  else r[1] = static_cast<std::uint8_t>(length);
}

// ---- paragraph-id map ----

int MapFind(const ParagraphIdMap& m, std::uint16_t id) {
  // A linear search is enough for a unique answer, because MapPut reuses the slot of an id and so
  // holds each `from` once.
  for (int i = 0; i < m.count; ++i)
    if (m.from[i] == id) return i;
  return -1;
}

// Stores (from -> to), reusing the slot of `from`; false when the map is full.
bool MapPut(ParagraphIdMap& m, std::uint16_t from, std::uint16_t to) {
  int i = MapFind(m, from);
  if (i < 0) {
    // A full map is left unchanged, though an id already in it can still be given a new target.
    if (m.count >= kParagraphIdMapSize) return false;
    i = m.count++;
  }
  m.from[i] = from;
  m.to[i] = to;
  return true;
}

// Asked before a definition is written for a reference, so that no definition goes out under a new
// id that the map could not then record.
bool MapHasRoom(const ParagraphIdMap& m, std::uint16_t id) { return MapFind(m, id) >= 0 || m.count < kParagraphIdMapSize; }

void MapReplace(const ParagraphIdMap& m, std::uint8_t* at) {
  // An id without an entry stays as it is in the record.
  const int i = MapFind(m, LoadU16(at));
  if (i >= 0) plat::StoreU16(at, m.to[i]);
}

// Records of older or shorter layouts read as if their absent members were zero; bytes beyond the
// structure are cut off.
_CDPABDEFEXT PabOf(const std::uint8_t* record, std::uint32_t length) {
  _CDPABDEFEXT d{};
  std::memcpy(&d, record, std::min<std::uint32_t>(length, sizeof d));
  return d;
}

// The id of a definition of the target's loaded body equal to `d`, or -1.
int EqualTargetDefinition(const AlterContext* c, const _CDPABDEFEXT& d) {
  // Only a body that is already loaded is searched. Without one the answer is -1 and the caller
  // falls back to a shifted id.
  const rtitem_state_info* st = c->item ? c->item->state : nullptr;
  for (const cdrecord_info* n = st && st->loaded_body ? st->loaded_body->first_record : nullptr; n; n = n->next) {
    // Six bytes are the least that hold the id word at offset 4.
    if (n->signature != SIG_CD_PABDEFINITION || !n->data || n->record_length < 6) continue;
    if (ComparePab(PabOf(n->data, n->record_length), d)) return LoadU16(n->data + 4);
  }
  return -1;
}

// The paragraph definition of `id` before the current source record, or null.
const cdrecord_info* SourceDefinitionBefore(const AlterContext* c, std::uint16_t id) {
  // The index gives the same answer as the backward walk below, the latest definition of the id so
  // far, because CopySourceRecords enters a definition only once its own record has been dealt
  // with.
  if (c->source_definitions) {
    const auto it = c->source_definitions->by_id.find(id);
    return it == c->source_definitions->by_id.end() ? nullptr : it->second;
  }
  for (const cdrecord_info* n = c->current_source_record ? c->current_source_record->previous : nullptr; n;
       n = n->previous) {
    if (n->signature == SIG_CD_PABDEFINITION && n->data && n->record_length >= 6 && LoadU16(n->data + 4) == id)
      return n;
  }
  return nullptr;
}

// Renumbers the paragraph ids of one record in `rec` (a copy); may write a definition first.
plat::STATUS RenumberParagraphIds(AlterContext* c, Bytes& rec, std::uint16_t sig) {
  // The map outlives the call, so an id mapped by one record is found by the later ones, and by
  // later copies until ClearParagraphIdMap runs.
  ParagraphIdMap& m = ProcessParagraphIdMap();
  const std::uint16_t shift = c->pab_id_shift;
  const std::size_t n = rec.size();
  if (sig == SIG_CD_PABDEFINITION && n >= 6) {
    const std::uint16_t id = LoadU16(rec.data() + 4);
    // An equal definition in the target is preferred to a new id: later references then point to
    // the style the target already has. The source definition still goes on to the writer, under
    // that id.
    const int target = EqualTargetDefinition(c, PabOf(rec.data(), static_cast<std::uint32_t>(n)));
    if (target >= 0) {
      MapPut(m, id, static_cast<std::uint16_t>(target));
      plat::StoreU16(rec.data() + 4, static_cast<std::uint16_t>(target));
    } else if (MapPut(m, id, static_cast<std::uint16_t>(id + shift))) {
      plat::StoreU16(rec.data() + 4, static_cast<std::uint16_t>(id + shift));
    }
  } else if (sig == SIG_CD_PABREFERENCE && n >= 4) {
    const std::uint16_t id = LoadU16(rec.data() + 2);
    if (const int i = MapFind(m, id); i >= 0) {
      plat::StoreU16(rec.data() + 2, m.to[i]);
      return plat::NOERROR;
    }
    // The reference has no map entry because its definition was not copied, for instance when the
    // range starts after it: with records 10 to 20 copied and the definition at 3, a reference at
    // 12 gets here. The definition is then supplied ahead of the reference, unless the target has
    // an equal one.
    if (const cdrecord_info* def = SourceDefinitionBefore(c, id)) {
      const int target = EqualTargetDefinition(c, PabOf(def->data, def->record_length));
      if (target >= 0) {
        MapPut(m, id, static_cast<std::uint16_t>(target));
        plat::StoreU16(rec.data() + 2, static_cast<std::uint16_t>(target));
      } else if (MapHasRoom(m, id)) {
        std::uint8_t work[kPabImageSize] = {};
        // A definition longer than the work image is cut to it; a shorter one is written at its
        // own length.
        const std::uint32_t length = std::min<std::uint32_t>(def->record_length, kPabImageSize);
        std::memcpy(work, def->data, length);
        plat::StoreU16(work + 4, static_cast<std::uint16_t>(id + shift));
        if (plat::STATUS s = Write(c, work, SIG_CD_PABDEFINITION, length); s != plat::NOERROR) return s;
        // Recorded only after the write succeeded, so the map does not point to a definition that
        // never reached the target.
        MapPut(m, id, static_cast<std::uint16_t>(id + shift));
        plat::StoreU16(rec.data() + 2, static_cast<std::uint16_t>(id + shift));
      }
    } else if (c->current_source_record && c->current_source_record->record_number == 1) {
      // A source that opens with a reference: the template stands in for its definition, under the
      // reference's id.
      std::uint8_t work[kPabImageSize];
      std::memcpy(work, c->pab_template, kPabImageSize);
      // The template's own length word is used within bounds, so a template with length 0 still
      // gives a definition of PABDEF_BASE_LENGTH bytes.
      const std::uint32_t length = std::clamp<std::uint32_t>(LoadU16(work + 2), PABDEF_BASE_LENGTH, kPabImageSize);
      plat::StoreU16(work, SIG_CD_PABDEFINITION);
      plat::StoreU16(work + 4, id);
      if (plat::STATUS s = Write(c, work, SIG_CD_PABDEFINITION, length); s != plat::NOERROR) return s;
    }
  } else if (sig == kSigStyleName && n >= 8) {
    MapReplace(m, rec.data() + 6);
  } else if (sig == kSigPabHide && n >= 6) {
    MapReplace(m, rec.data() + 4);
  } else if (sig == kSigPabFormRef && n >= 6) {
    MapReplace(m, rec.data() + 2);
    MapReplace(m, rec.data() + 4);
  }
  return plat::NOERROR;
}

// ---- image resource options ----

void ApplyResourceOptions(const AlterContext* c, Bytes& rec, std::uint16_t sig) {
  const char* options = c->options;
  char value[kPropertyValueCap + 1];
  if (sig == kSigImageHeader && rec.size() >= 12) {
    // An option that is absent leaves the stored size alone; one that does not start with a number
    // gives 0, as atoi does.
    if (options && GetPropertyValue(options, "ImageWidth=", value))
      plat::StoreU16(rec.data() + 8, static_cast<std::uint16_t>(std::atoi(value)));
    if (options && GetPropertyValue(options, "ImageHeight=", value))
      plat::StoreU16(rec.data() + 10, static_cast<std::uint16_t>(std::atoi(value)));
  } else if (sig == SIG_CD_GRAPHIC && rec.size() >= 26) {
    // Set on every graphic of sufficient length, with or without options, while the wrap bit is
    // only ever added: a graphic that already has it keeps it whatever WrapText says.
    rec[24] = 1;
    if (options && GetPropertyValue(options, "WrapText=", value) && strncasecmp(value, "WRAP", 4) == 0) rec[25] |= 0x02;
  }
}

// ---- table cell placement ----

bool InCell(const cdoutput_info& w, int d) { return w.in_table[d] && !w.no_cell_yet[d]; }

// Fits a definition's margins to the target cell (or the current column slot) and writes the copy.
plat::STATUS WriteFittedDefinition(AlterContext* c, const Bytes& rec, bool from_cell) {
  cdoutput_info& w = c->out;
  // The per-depth arrays of the writer are indexed with this, so the depth is kept within them.
  const int d = std::clamp(w.table_depth, 0, kWriterMaxDepth);
  _CDPABDEFEXT def = PabOf(rec.data(), static_cast<std::uint32_t>(rec.size()));
  // Paragraphs with either flag bit are indented further. With a cell's left edge at 1000 and a
  // spacing of 50, such a paragraph starts at 1000 + 50 + 480 = 1530, others at 1050.
  const std::uint16_t list = (def.flags & (0x0400 | 0x1000)) ? kMarginListIndent : 0;
  if (from_cell) {
    // A hidden cell keeps both margins of the source definition. A cell that spans columns keeps
    // the left ones but still gets its right margin from the cell.
    if (!w.cell_hidden[d] && !w.cell_spans_columns[d]) {
      def.left_margin = def.first_line_left_margin = static_cast<std::uint16_t>(w.cell_left[d] + w.cell_spacing[d] + list);
    }
    if (!w.cell_hidden[d]) def.right_margin = static_cast<std::uint16_t>(w.cell_right[d] - w.cell_spacing[d]);
  } else {
    // Outside the first row the margins come from the definition saved for the column; columns
    // beyond the last slot share that slot.
    const int column = std::min<int>(w.current_column[d], kWriterColumns - 1);
    const _CDPABDEFEXT slot = PabOf(w.column_slots.Read(d, column), kPabImageSize);
    def.left_margin = static_cast<std::uint16_t>(slot.left_margin + list);
    def.first_line_left_margin = static_cast<std::uint16_t>(slot.first_line_left_margin + list);
    def.right_margin = slot.right_margin;
  }
  // Patching a copy keeps the record's length and any bytes beyond the structure. A record shorter
  // than the structure takes only the members that fit.
  Bytes copy = rec;
  std::memcpy(copy.data(), &def, std::min(copy.size(), sizeof def));
  return Write(c, copy.data(), SIG_CD_PABDEFINITION, static_cast<std::uint32_t>(copy.size()));
}

// Placement inside a target table cell; *done when the record was written here.
plat::STATUS PlaceInCell(AlterContext* c, Bytes& rec, std::uint16_t sig, bool* done) {
  *done = false;
  cdoutput_info& w = c->out;
  // With *done left false the caller writes the record by its general rules, which is what happens
  // outside a table.
  const int d = std::clamp(w.table_depth, 0, kWriterMaxDepth);
  if (!w.in_table[d]) return plat::NOERROR;
  // Operations that rearrange the table's own content, where the column slots already describe the
  // paragraphs.
  const bool local = c->op == ALTER_SORT || c->op == ALTER_APPEND_ROW;
  if (sig == SIG_CD_PABREFERENCE && rec.size() >= 4) {
    // In the first row the column's own definition goes out just before the reference. An empty
    // slot or one with id 0 is skipped, and the reference is written alone, unchanged.
    if (local && InCell(w, d) && w.current_row[d] == 0) {
      const int column = std::min<int>(w.current_column[d], kWriterColumns - 1);
      const std::uint8_t* slot = w.column_slots.Read(d, column);
      if (LoadU16(slot) == SIG_CD_PABDEFINITION && LoadU16(slot + 4) != 0) {
        w.pending_pab_id = LoadU16(slot + 4);
        const std::uint32_t length = std::clamp<std::uint32_t>(LoadU16(slot + 2), PABDEF_BASE_LENGTH, kPabImageSize);
        if (plat::STATUS s = Write(c, slot, SIG_CD_PABDEFINITION, length); s != plat::NOERROR) return s;
      }
      *done = true;
      return Write(c, rec.data(), sig, static_cast<std::uint32_t>(rec.size()));
    }
    // In later rows a foreign paragraph takes over the definition id recorded for the cell, so it
    // gets the column's margins instead of those of its source. An id of 0 means none is recorded,
    // and the reference stays.
    if (IsForeign(c) && InCell(w, d) && w.current_row[d] > 0) {
      if (w.cell_pab_id[d]) {
        w.pending_pab_id = w.cell_pab_id[d];
        plat::StoreU16(rec.data() + 2, w.cell_pab_id[d]);
      }
      *done = true;
      return Write(c, rec.data(), sig, static_cast<std::uint32_t>(rec.size()));
    }
  } else if (sig == SIG_CD_PABDEFINITION && IsDesignCopy(c) && rec.size() >= 26) {
    *done = true;
    return WriteFittedDefinition(c, rec, InCell(w, d) && w.current_row[d] == 0);
  }
  return plat::NOERROR;
}

// ---- carrying links, objects and attachments ----

std::uint32_t SourceNote(const AlterContext* c) {
  // When a chunk is appended the source is the note of that chunk's item; for the other operations
  // the context names it.
  if (c->op == ALTER_APPEND_RTCHUNK && c->other_chunk && c->other_chunk->item) return c->other_chunk->item->note_handle;
  return c->source_note;
}

// Which link tables an index is looked up in: "$FormLinks" for the bodies of forms, subforms and pages,
// else "$Links".
struct LinkTables {
  int links = 1;
  int form_links = 0;
};
LinkTables TablesOf(const AlterContext* c) {
  // One table or the other is searched, not both, since the same index can stand for different
  // links in the two.
  const bool form = c->op == ALTER_APPEND_SUBFORM_BODY || c->op == ALTER_APPEND_FORM_BODY ||
                    c->op == ALTER_APPEND_PAGE_BODY;
  return {form ? 0 : 1, form ? 1 : 0};
}

// An index has a meaning only in the note it was stored in. It is resolved against the source note
// here, because in the target the same number could name another link.
plat::STATUS ResolveLink(const AlterContext* c, std::uint16_t index, std::uint8_t* link, LinkTables tables) {
  return ResolveLinksReference(SourceNote(c), link, index, tables.links, tables.form_links);
}

plat::STATUS WriteRebuilt(AlterContext* c, Bytes& rebuilt, std::uint16_t sig) {
  // Padding comes before the length is stored, so the length word counts the pad byte: 57 bytes
  // are written as 58. The size limit is tested on the padded record too.
  if (rebuilt.size() & 1) rebuilt.push_back(0);
  if (rebuilt.size() > kMaxRecordLength) return plat::ERR_BAD_ARGUMENT_SYS;
  StoreLength(rebuilt.data(), sig, static_cast<std::uint32_t>(rebuilt.size()));
  return Write(c, rebuilt.data(), sig, static_cast<std::uint32_t>(rebuilt.size()));
}

// A link stored by index becomes a link record holding the note link itself.
plat::STATUS CarryLink(AlterContext* c, const Bytes& rec, LinkTables tables) {
  // Too short to hold the index: no link record is written, and the copy goes on.
  if (rec.size() < 6) return plat::NOERROR;
  std::uint8_t link[kNoteLinkSize];
  // Resolved before anything is written, so a link that is not found ends the copy without leaving
  // a half-built record.
  if (plat::STATUS s = ResolveLink(c, LoadU16(rec.data() + 4), link, tables); s != plat::NOERROR) return s;
  Bytes out(kLinkExportRecordSize, 0);
  plat::StoreU16(out.data(), kSigLinkExport);
  std::memcpy(out.data() + 4, link, kNoteLinkSize);
  // What follows the fixed part is appended behind the new one: a link record of 30 bytes has 12
  // such bytes and becomes 56 + 12 = 68.
  if (rec.size() > kLinkRecordSize) out.insert(out.end(), rec.begin() + kLinkRecordSize, rec.end());
  return WriteRebuilt(c, out, kSigLinkExport);
}

// A resource record that names a link by index gets the note link inline.
plat::STATUS CarryResource(AlterContext* c, const Bytes& rec, std::uint16_t sig, LinkTables tables) {
  if (rec.size() < kResourceFixed) return plat::NOERROR;
  // The two hint lengths are added in 32 bits, so large values cannot wrap and slip past the size
  // test below. With hints of 4 and 0 and 10 trailing bytes, the record must have at least 26 + 4
  // + 2 + 10 = 42 bytes.
  const std::uint32_t hints = static_cast<std::uint32_t>(LoadU16(rec.data() + 14)) + LoadU16(rec.data() + 16);
  const std::uint32_t trailing = LoadU16(rec.data() + 12);
  if (kResourceFixed + hints + 2 + trailing > rec.size()) return plat::NOERROR;  // damaged: passed over
  std::uint8_t link[kNoteLinkSize];
  const std::uint16_t index = LoadU16(rec.data() + kResourceFixed + hints);
  if (plat::STATUS s = ResolveLink(c, index, link, tables); s != plat::NOERROR) return s;
  Bytes out(rec.begin(), rec.begin() + kResourceFixed + hints);
  // The bit tells that the link is inline. Replaced tests it, so a record carried once is copied
  // as it stands the next time and its link bytes are not taken for an index.
  plat::StoreU32(out.data() + 4, LoadU32(out.data() + 4) | 0x2);
  out.insert(out.end(), link, link + kNoteLinkSize);
  // The two-byte index is left out. Only the stated trailing bytes follow; a pad byte at the old
  // end is dropped, and WriteRebuilt adds one if it is needed.
  const auto after = rec.begin() + kResourceFixed + hints + 2;
  out.insert(out.end(), after, after + trailing);
  return WriteRebuilt(c, out, sig);
}

// Carries one "$FILE" attachment of the source note into the target note through a temporary file of
// the platform's, removed again in every case. The carried records name the file, so it must keep its
// name in the target: a file of that name already there with the same bytes serves as it is (appending a
// body to its own note, or twice); one with other bytes refuses the carry, since the store would attach
// the new file under another name and the records would then show the wrong file.
plat::STATUS CarryAttachment(std::uint32_t source, std::uint32_t target, const nsf::AttachmentInfo& info) {
  if (nsf::AttachmentInfo there; nsf::AttachmentFind(target, info.name, &there) == plat::NOERROR) {
    // The very same attachment of the same note needs no reading or comparing.
    if (source == target && there.item == info.item) return plat::NOERROR;
    std::vector<std::uint8_t> carried, present;
    if (plat::STATUS s = nsf::AttachmentRead(source, info.item, &carried); s != plat::NOERROR) return s;
    if (plat::STATUS s = nsf::AttachmentRead(target, there.item, &present); s != plat::NOERROR) return s;
    return carried == present ? plat::NOERROR : plat::ERR_NSF_ATTACHMENT_CONFLICT;
  }
  std::string path;
  if (plat::STATUS s = plat::os::CreateTempFile("qvcopy", ".tmp", &path); s != plat::NOERROR) return s;
  plat::STATUS s = nsf::AttachmentExtractToHostFile(source, info.item, path);
  if (s == plat::NOERROR) s = nsf::AttachHostFile(target, path, info.name, 1);
  // Runs after a failed extraction or attachment as well, which is why the status is held until
  // here.
  plat::os::RemoveFile(path);
  return s;
}

// The hotspot record itself has already been written by CopySourceRecords; this brings the file it
// names.
plat::STATUS CarryFileHotspot(AlterContext* c, const Bytes& rec) {
  if (rec.size() <= kHotspotFixed) return plat::NOERROR;
  const char* start = reinterpret_cast<const char*>(rec.data()) + kHotspotFixed;
  // The name need not be terminated within the record, so the search for its end stops at the
  // record's end.
  const std::string_view name(start, strnlen(start, rec.size() - kHotspotFixed));
  const std::uint32_t source = SourceNote(c);
  if (!source || !c->item || !c->item->note_handle || name.empty()) return plat::ERR_ITEM_NOT_FOUND;
  nsf::AttachmentInfo info;
  if (plat::STATUS s = nsf::AttachmentFind(source, name, &info); s != plat::NOERROR) return s;
  // A match whose name has another length is taken as not found.
  if (info.name.size() != name.size()) return plat::ERR_ITEM_NOT_FOUND;
  return CarryAttachment(source, c->item->note_handle, info);
}

// Brings both parts an OLE object needs besides its records: the attached file and the
// "$OLEOBJINFO" item that describes it.
plat::STATUS CarryOleObject(AlterContext* c, const Bytes& rec) {
  if (rec.size() < kOleBeginFixed) return plat::NOERROR;
  const std::uint32_t name_length = LoadU16(rec.data() + 12);
  if (kOleBeginFixed + name_length > rec.size()) return plat::NOERROR;  // damaged: passed over
  const std::string_view name(reinterpret_cast<const char*>(rec.data()) + kOleBeginFixed, name_length);
  const std::uint32_t source = SourceNote(c);
  if (!source || !c->item || !c->item->note_handle) return plat::ERR_ITEM_NOT_FOUND;
  nsf::ItemRef ref;
  plat::STATUS s = nsf::ItemFind(source, "$OLEOBJINFO", &ref);
  for (; s == plat::NOERROR; s = nsf::ItemFindNext(source, ref.id, "$OLEOBJINFO", &ref)) {
    std::span<const std::uint8_t> v;
    if (nsf::ItemValue(source, ref.id, &v) != plat::NOERROR || v.size() < 2 + kOleObjectInfoFixed) continue;
    // The value starts with its type word, which is passed to ItemAppend separately, so the
    // object's information begins at byte 2.
    const std::span<const std::uint8_t> info = v.subspan(2);
    const std::uint32_t stored = LoadU16(info.data());
    // A stored name that is too short or runs past the value is skipped first, so the comparison
    // below stays within the value.
    if (stored < name_length || kOleObjectInfoFixed + stored > info.size()) continue;
    if (std::memcmp(info.data() + kOleObjectInfoFixed, name.data(), name_length) != 0) continue;
    nsf::AttachmentInfo file;
    if ((s = nsf::AttachmentFind(source, name, &file)) != plat::NOERROR) return s;
    // The file goes before the information item, so a failure here leaves no item in the target
    // that describes a missing file.
    if ((s = CarryAttachment(source, c->item->note_handle, file)) != plat::NOERROR) return s;
    return nsf::ItemAppend(c->item->note_handle, 0, "$OLEOBJINFO", LoadU16(v.data()), info);
  }
  // Reached when no item matches: the status that ended the search is returned, so an object
  // without its information fails the copy.
  return s;
}

// ---- form fields ----

int FieldBufferIndex(std::uint16_t sig) {
  switch (sig) {
    case kSigField: return 0;
    case kSigExtField: return 1;
    case kSigExtField2: return 2;
    case kSigEmbeddedControl: return 3;
    case kSigFieldTrailer: return 4;
    default: return -1;
  }
}

plat::STATUS CaptureFieldRecord(chunkstate_info* st, int index, const std::uint8_t* record, std::uint32_t length) {
  // Buffers are allocated on first use and then stay locked in the chunk's state until
  // ReleaseFieldRecordBuffers.
  if (!st->field_handles[index]) {
    plat::STATUS s = plat::MemAlloc(plat::MemKind::Handle, 0, kFieldRecordBufferSize, &st->field_handles[index]);
    if (s != plat::NOERROR) return s;
    st->field_records[index] = static_cast<std::uint8_t*>(plat::MemLock(st->field_handles[index]));
    if (st->field_records[index]) std::memset(st->field_records[index], 0, kFieldRecordBufferSize);
  }
  if (!st->field_records[index]) return plat::ERR_NO_MEMORY;
  // A record longer than the buffer is cut to its size.
  std::memcpy(st->field_records[index], record, std::min<std::uint32_t>(length, kFieldRecordBufferSize));
  return plat::NOERROR;
}

std::uint8_t MappedFace(const AlterContext* c, std::uint8_t face) {
  return MapForeignFace(c->session ? c->session->globals : nullptr, face);
}

// Records that extend a field are only stored and wait in the buffers. The field record itself
// completes the set and hands it to UpdateFieldsItem, so extensions must come before their field
// in the source.
plat::STATUS CaptureField(AlterContext* c, Bytes& rec, std::uint16_t sig) {
  NuvexRTChunk* chunk = c->chunk;
  if (!chunk || !chunk->state) return plat::NOERROR;
  chunkstate_info* st = chunk->state;
  const int index = FieldBufferIndex(sig);
  if (sig != kSigField) return CaptureFieldRecord(st, index, rec.data(), static_cast<std::uint32_t>(rec.size()));
  // The face is the low byte of the font id. It is mapped here because CopySourceRecords leaves
  // field records out of its own face mapping.
  if (std::uint32_t font = GetRecordFontId(sig, rec.data(), static_cast<std::uint32_t>(rec.size()))) {
    font = (font & ~0xFFu) | MappedFace(c, static_cast<std::uint8_t>(font));
    SetRecordFontId(sig, rec.data(), static_cast<std::uint32_t>(rec.size()), font);
  }
  plat::STATUS s = CaptureFieldRecord(st, 0, rec.data(), static_cast<std::uint32_t>(rec.size()));
  // The trailer follows the field, so it is fetched ahead of its turn. The search ends at the next
  // paragraph or text, beyond which a trailer would belong to something else.
  for (const cdrecord_info* n = c->current_source_record ? c->current_source_record->next : nullptr;
       n && s == plat::NOERROR; n = n->next) {
    if (n->signature == SIG_CD_PARAGRAPH || n->signature == SIG_CD_TEXT) break;
    if (n->signature == kSigFieldTrailer) {
      s = CaptureFieldRecord(st, 4, n->data, n->record_length);
      break;
    }
  }
  // Empty buffers for the kinds not captured.
  for (int i = 0; i < kFieldRecordBuffers && s == plat::NOERROR; ++i) {
    if (!st->field_handles[i]) {
      const std::uint8_t none[4] = {};
      s = CaptureFieldRecord(st, i, none, sizeof none);
    }
  }
  if (s == plat::NOERROR) s = UpdateFieldsItem(nullptr, nullptr, 0, c->arg4 == 0 ? "Copy" : "Raw", c);
  // Done on failure too, so that the next field does not pick up records of this one.
  chunk->ReleaseFieldRecordBuffers();
  return s;
}

// Tells which foreign records are not written as they stand, because a rebuilt record or the field
// writer takes their place. Embedded controls are not among them: they are both written and
// captured.
bool Replaced(const AlterContext* c, const Bytes& rec, std::uint16_t sig) {
  if (sig == kSigLink) return true;
  if (IsResourceRecord(sig) && rec.size() >= 10 && LoadU16(rec.data() + 8) == 2 && !(LoadU32(rec.data() + 4) & 0x2))
    return true;
  if (sig == kSigField || sig == kSigExtField || sig == kSigExtField2) return true;
  // A trailer is held back only if the last begin record copied was for a field or an embedded
  // control; other trailers are copied normally.
  if (sig == kSigFieldTrailer && (c->begun_signature == kSigField || c->begun_signature == kSigEmbeddedControl))
    return true;
  return false;
}

}  // namespace

std::uint8_t MapForeignFace(const globalvariables_info* g, std::uint8_t face) {
  // Faces 0 to 4 are the same everywhere and are not looked up.
  if (!g || face <= 4) return face;
  for (int i = 0; i < g->face_map_count && i < 255; ++i) {
    if (static_cast<std::uint8_t>(g->face_map_from[i]) == face) {
      const auto to = static_cast<std::uint8_t>(g->face_map_to[i]);
      // The first entry for the face decides. If 7 maps to 12 the answer is 12; if it maps to 210,
      // which is outside the accepted range, 7 is kept.
      return to < 200 ? to : face;
    }
  }
  return face;
}

// One map for the whole process: ids mapped in one copy also apply to the next, so an unrelated
// copy needs ClearParagraphIdMap first.
ParagraphIdMap& ProcessParagraphIdMap() {
  static ParagraphIdMap map;
  return map;
}

void ClearParagraphIdMap() { ProcessParagraphIdMap() = ParagraphIdMap{}; }

namespace {

// Byte offset of the four-byte font id in each record kind that has one. Some offsets are odd (7,
// 37), so the id is read and stored through LoadU32 and StoreU32 by address.
int FontIdOffset(std::uint16_t sig) {
  switch (sig) {
    case 0xFF85: case 0xFFE4: case 0xFF8F: case 0xFFC3: return 4;
    case 0xFF76: return 7;
    case 0xFFAC: case 0xFFED: return 8;
    case 0xB8: case 0xBA: return 10;
    case 0xFFAB: return 12;
    case 0xFFEA: return 14;
    case 0xFF8A: return 18;
    case 0xFF8E: return 37;
    case 0xA6: return 44;
    case 0xFF5C: return 48;
    default: return -1;
  }
}

}  // namespace

std::uint32_t GetRecordFontId(std::uint16_t sig, const std::uint8_t* record, std::uint32_t length) {
  const int at = FontIdOffset(sig);
  // 0 stands for no font id, whether the kind has none or the record is too short. For signature
  // 0xFF85 the id is at 4, so at least 8 bytes are needed.
  if (at < 0 || !record || length < static_cast<std::uint32_t>(at) + 4) return 0;
  return LoadU32(record + at);
}

void SetRecordFontId(std::uint16_t sig, std::uint8_t* record, std::uint32_t length, std::uint32_t font_id) {
  const int at = FontIdOffset(sig);
  // The same tests as in GetRecordFontId: whatever that reads as 0 for lack of room is left
  // untouched here.
  if (at < 0 || !record || length < static_cast<std::uint32_t>(at) + 4) return;
  plat::StoreU32(record + at, font_id);
}

plat::STATUS CopySourceRecords(const std::uint8_t* record, std::uint16_t sig, std::uint32_t length,
                               AlterContext* c) {
  if (!c || !record || length < 2) return plat::ERR_BAD_ARGUMENT_SYS;
  // Counts skipped records too, since the count serves as the record number when no source node is
  // given.
  ++c->record_counter;
  // Definitions are indexed before anything else, so that a later reference finds the one before it.
  const cdrecord_info* indexed = nullptr;
  if (c->source_definitions && sig == SIG_CD_PABDEFINITION && length >= 6 && c->current_source_record) {
    indexed = c->current_source_record;
  }
  struct IndexLater {  // the definition counts for the records after it, not for itself
    AlterContext* c;
    const cdrecord_info* node;
    // Being a destructor, this runs at every return below. Definitions before the range, or
    // dropped from a row, are therefore still indexed and can be supplied for a later reference.
    // The index points into the source list, which must outlive it.
    ~IndexLater() {
      if (node) c->source_definitions->by_id[LoadU16(node->data + 4)] = node;
    }
  } index_later{c, indexed};
  const std::uint32_t number = c->current_source_record ? c->current_source_record->record_number : c->record_counter;
  // A first number of 0 means no range; both ends are included. With 3 to 5, records 1 and 2 pass
  // with NOERROR and record 6 answers ERR_ITEM_NOT_FOUND, since nothing further can match.
  if (c->range_first) {
    if (number > c->range_last) return plat::ERR_ITEM_NOT_FOUND;
    if (number < c->range_first) return plat::NOERROR;
  }
  // A new row takes its paragraph definitions from the target's column slots (see PlaceInCell),
  // not from the source.
  if (c->op == ALTER_APPEND_ROW && sig == SIG_CD_PABDEFINITION) return plat::NOERROR;

  // One working copy per thread, reused from record to record (the copier is not re-entered).
  static thread_local Bytes rec;
  // From here on the steps change this copy, so the source record stays intact for other readers
  // of the list.
  rec.assign(record, record + length);
  // Renumbering precedes cell placement, which may replace the reference's id with the cell's; the
  // other way round, that target id would be mapped as if it were a source id.
  if (c->pab_id_shift) {
    if (plat::STATUS s = RenumberParagraphIds(c, rec, sig); s != plat::NOERROR) return s;
  }
  if (c->op == ALTER_APPEND_RESOURCE) ApplyResourceOptions(c, rec, sig);

  const bool row_rules = c->op == ALTER_APPEND_ROW && c->arg3 == 0;
  // Cell records of an appended row go to AppendRowRecord in either mode, the other records only
  // under the row rules. What it does not handle continues below.
  if (c->op == ALTER_APPEND_ROW && (sig == SIG_CD_TABLECELL || sig == SIG_CD_NESTEDTABLECELL || row_rules)) {
    bool handled = false;
    plat::STATUS s = AppendRowRecord(rec.data(), sig, static_cast<std::uint32_t>(rec.size()), c, &handled);
    if (handled || s != plat::NOERROR) return s;
  }

  bool placed = false;
  if (plat::STATUS s = PlaceInCell(c, rec, sig, &placed); s != plat::NOERROR || placed) {
    // Under the row rules an empty text follows each paragraph reference, so the new cell has text
    // in the item's default font. The last step of this function does the same for references that
    // were not placed.
    if (placed && s == plat::NOERROR && row_rules && sig == SIG_CD_PABREFERENCE) return AppendEmptyDefaultText(c);
    return s;
  }

  const bool foreign = IsForeign(c);
  const globalvariables_info* g = c->session ? c->session->globals : nullptr;
  plat::STATUS status = plat::NOERROR;
  const std::uint32_t font = GetRecordFontId(sig, rec.data(), static_cast<std::uint32_t>(rec.size()));
  const std::uint8_t mapped = foreign && g && g->face_map_count && sig != kSigField && font
                                  ? MappedFace(c, static_cast<std::uint8_t>(font))
                                  : static_cast<std::uint8_t>(font);
  // This branch need not ask Replaced: of the kinds Replaced holds back, only the field record has
  // a font id, and it is excluded from the mapping above.
  if (font && mapped != static_cast<std::uint8_t>(font)) {
    // The mapped face goes into a copy of the record; the source record stays as it is.
    SetRecordFontId(sig, rec.data(), static_cast<std::uint32_t>(rec.size()), (font & ~0xFFu) | mapped);
    status = Write(c, rec.data(), sig, static_cast<std::uint32_t>(rec.size()));
  } else if (!(foreign && Replaced(c, rec, sig))) {
    status = Write(c, rec.data(), sig, static_cast<std::uint32_t>(rec.size()));
    // Remembered for Replaced, which needs it when the matching trailer arrives.
    if (foreign && sig == SIG_CD_BEGIN && rec.size() >= 6) c->begun_signature = LoadU16(rec.data() + 4);
  }
  if (status != plat::NOERROR) return status;

  // Whatever the record depends on in the source note follows once the record is written. For
  // links and resources held back above, this step writes the replacement.
  if (foreign) {
    if (sig == kSigOleBegin) {
      status = CarryOleObject(c, rec);
    } else if (sig == kSigLink) {
      status = CarryLink(c, rec, TablesOf(c));
    } else if (IsResourceRecord(sig) && rec.size() >= 10 && LoadU16(rec.data() + 8) == 2 &&
               !(LoadU32(rec.data() + 4) & 0x2)) {
      status = CarryResource(c, rec, sig, TablesOf(c));
    } else if ((sig == SIG_CD_HOTSPOTBEGIN || sig == SIG_CD_V4HOTSPOTBEGIN) && rec.size() >= 6 &&
               (LoadU16(rec.data() + 4) == 4 || LoadU16(rec.data() + 4) == 10)) {
      status = CarryFileHotspot(c, rec);
    } else if (FieldBufferIndex(sig) >= 0 && sig != kSigFieldTrailer) {
      status = CaptureField(c, rec, sig);
    }
  }
  if (status == plat::NOERROR && row_rules && sig == SIG_CD_PABREFERENCE) status = AppendEmptyDefaultText(c);
  return status;
}

plat::STATUS AppendEmptyDefaultText(AlterContext* c) {
  // Without an item state there is no default text header to write with, and the paragraph stays
  // without text.
  if (!c->item || !c->item->state) return plat::NOERROR;
  return AppendCDText("", 0, c->item->state->default_text_header, &c->out);
}

// Unlike the copier, which picks the link table by operation, this lets the caller choose it. The
// record is copied first, so the caller's bytes are not changed.
plat::STATUS CopierCarryLink(AlterContext* c, std::span<const std::uint8_t> record, int links, int form_links) {
  if (!c || record.empty()) return plat::ERR_BAD_ARGUMENT_SYS;
  return CarryLink(c, Bytes(record.begin(), record.end()), {links, form_links});
}

// The signature is passed separately and decides the form in which the length of the rebuilt
// record is stored.
plat::STATUS CopierCarryResource(AlterContext* c, std::span<const std::uint8_t> record, std::uint16_t signature,
                                 int links, int form_links) {
  if (!c || record.empty()) return plat::ERR_BAD_ARGUMENT_SYS;
  return CarryResource(c, Bytes(record.begin(), record.end()), signature, {links, form_links});
}

plat::STATUS CopierCarryFileHotspot(AlterContext* c, std::span<const std::uint8_t> record) {
  if (!c || record.empty()) return plat::ERR_BAD_ARGUMENT_SYS;
  return CarryFileHotspot(c, Bytes(record.begin(), record.end()));
}

// Adds the file and its information item to the target note but does not write the OLE record
// itself, which is left to the caller.
plat::STATUS CopierCarryOleObject(AlterContext* c, std::span<const std::uint8_t> record) {
  if (!c || record.empty()) return plat::ERR_BAD_ARGUMENT_SYS;
  return CarryOleObject(c, Bytes(record.begin(), record.end()));
}
