// Link targets for the link renderer: database, view and document parts, the Open commands and the file
// names of local and EPUB renderings.
#include "render/optionbits.h"
#include "render/linktarget.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/core/bytes.h"
#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "render/frame.h"
#include "render/rendercontext.h"
#include "richtext/item/rtitem.h"

namespace {


// Only the low 16 bits decide whether a link part counts as present, so a word such as 0x00010000
// reads as absent.
bool Low16(std::uint32_t w) { return (w & 0xFFFF) != 0; }

// "%08X%08X" of the high word, then the low word.
void Hex2(std::string* out, const std::uint32_t w[2]) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char t[16];
  for (int half = 0; half < 2; ++half) {
    // The word at index 1 goes first: w = {0x12, 0x8525ABCD} gives "8525ABCD00000012". The buffer
    // has no ending NUL, so the append must pass its length.
    const std::uint32_t v = w[1 - half];
    for (int i = 0; i < 8; ++i) t[half * 8 + i] = kHex[(v >> (28 - 4 * i)) & 0xF];
  }
  out->append(t, sizeof t);
}
void Unid(std::string* out, const std::uint32_t file[2], const std::uint32_t note[2]) {
  Hex2(out, file);
  Hex2(out, note);
}

const char* OrDefault(const char* text, const char* fallback) { return text && *text ? text : fallback; }

// A missing item, a missing database handle or a failed lookup counts as a different replica,
// which keeps FormatLinkTarget from using BasePathname.
bool SameReplica(const NoteLinkWords& link, const RenderContext* c) {
  if (!c->item || !c->item->db_handle) return false;
  plat::TIMEDATE id{};
  if (plat::nsf::DbReplicaIdGet(c->item->db_handle, &id) != plat::NOERROR) return false;
  return id.Innards[0] == link.replica[0] && id.Innards[1] == link.replica[1];
}

}  // namespace

NoteLinkWords ReadNoteLink(const std::uint8_t* b) {
  NoteLinkWords w{};
  std::uint32_t* words[] = {&w.replica[0],   &w.replica[1],   &w.view_file[0], &w.view_file[1], &w.view_note[0],
                            &w.view_note[1], &w.note_file[0], &w.note_file[1], &w.note_note[0], &w.note_note[1]};
  // The order of the pointer table is the layout of the record: entry 4, view_note[0], is read at
  // offset 16. The caller must supply at least 40 bytes.
  for (int i = 0; i < 10; ++i) *words[i] = plat::LoadU32(b + 4 * i);
  return w;
}

// Appends to `out` and returns the length of the last part only, not of all that was added. A null
// `local_flag` is more than an unwanted result: it also changes which separators and database part
// are written.
int FormatLinkTarget(const NoteLinkWords& link, std::string* out, const RenderContext* c, int* local_flag,
                     int plain) {
  if (!out || !c) return 0;
  const std::size_t start = out->size();
  std::size_t part = start;
  if (local_flag) *local_flag = (!(c->OptionFlags5 & kOF5VarnLinks) && c->caller_file) ? 1 : 0;
  const bool given = local_flag != nullptr;
  const bool local = given && *local_flag == 1;
  const char* ext = c->Extension;
  const bool local_ext = local && ext[0] &&
                         (!strncasecmp(ext, ".htm", 4) || !strncasecmp(ext, ".eml", 4) || !strncasecmp(ext, ".mht", 4));
  const bool epub = (c->OptionFlags5 & kOF5Epub) != 0;
  const bool collection = c->collection != nullptr;
  const bool view_absent = !Low16(link.view_file[0]);
  const bool note_absent = !Low16(link.note_file[0]);
  const bool note_present_either = Low16(link.note_file[0]) || Low16(link.note_file[1]);
  // Captures `part` by reference, so each later move of `part` changes what is counted.
  const auto last = [&] { return static_cast<int>(out->size() - part); };

  // 1. Database part.
  if (!(c->OptionFlags2 & kOF2DoclinksRelative) || (given && !local)) {
    if (c->BasePathname[0] && !(c->OptionFlags1 & kOF1DocEvents) && !collection && SameReplica(link, c)) {
      out->append("/").append(c->BasePathname);
    } else if (!epub && !collection) {
      if (!plain) out->append("__");
      Hex2(out, link.replica);
      if (!plain) out->append(".nsf");
    }
  } else if (view_absent && !Low16(link.view_file[1]) && note_absent && !Low16(link.note_file[1])) {
    Hex2(out, link.replica);
    if (!collection && ext[0]) {
      out->append(ext);
      // `part` still equals `start` here, so the 16 digits count too: with ".html" the result is
      // 21.
      return last();
    }
  }
  // 2. Database link.
  if (view_absent && note_absent) {
    part = out->size();
    if (plain && !local_ext) out->append(ext);
    else if (!local_ext) out->append(OrDefault(c->OpenDatabaseString, "?OpenDatabase"));
    return last();
  }
  // 3. View part, for view and document links. A collection's document is a file named by its UNID
  // alone, so its link has no view part.
  if (!epub && !collection && given && !local) out->append("/");
  if (!((epub || collection) && !note_absent)) {
    part = out->size();
    // A local page file that leads to a document is named by the document's UNID alone, so the
    // view's UNID is left out.
    if (!(local && local_ext && note_present_either)) {
      // "0" holds the view's place in the path. A non-local document link without a view can read
      // "__", replica digits, ".nsf/0/", 32 digits and "?OpenDocument"; the result is then 32 + 13
      // = 45.
      if (view_absent && !Low16(link.view_file[1])) out->append("0");
      else Unid(out, link.view_file, link.view_note);
    }
    if (note_absent) {
      if (local_ext || plain) out->append(ext);
      else out->append(OrDefault(c->OpenViewString, "?OpenView"));
      return last();
    }
  }
  // 4. Document link.
  if (!epub && !collection && !local) out->append("/");
  part = out->size();
  Unid(out, link.note_file, link.note_note);
  if (epub || collection || local_ext) {
    // An empty extension becomes ".html", while "none" in any letter case leaves the bare UNID.
    if (!ext[0]) out->append(".html");
    else if (strcasecmp(ext, "none") != 0) out->append(ext);
  } else if (!plain) {
    out->append(OrDefault(c->OpenDocumentString, "?OpenDocument"));
  }
  return last();
}

bool CollectionUsesSubdirectory(const RenderContext* c) {
  std::string value;
  return c && c->collection && FrameOptionValue(c, "UseSubdirectory=", &value) && plat::EqualsNoCase(value, "Yes");
}

std::string CollectionDocumentPrefix(const RenderContext* c) {
  // With a subdirectory in use the file names get no prefix; otherwise a CollectionPrefix of "abc"
  // gives "abc_".
  if (!c || !c->collection || CollectionUsesSubdirectory(c) || !c->CollectionPrefix || !*c->CollectionPrefix) return {};
  return std::string(c->CollectionPrefix) + "_";
}
