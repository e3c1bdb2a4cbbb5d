// The source of a graphic that shows a named image resource: a server URL that opens the resource,
// inline base64 data, a file saved from the resource, a MIME content id with its alternative text, or
// the resource's path inside an EPUB package.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "api/webguard.h"
#include "collection/colli.h"
#include "platform/core/bytes.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/os/path.h"
#include "render/optionbits.h"
#include "render/recordfields.h"
#include "render/attrtext.h"
#include "session/formattext.h"
#include "render/graphicgroup.h"
#include "render/hidewhen.h"
#include "render/rendercontext.h"
#include "render/textpath.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/imageresource.h"
#include "richtext/records/imagesize.h"
#include "session/formulatext.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"
#include "session/utilities.h"

namespace {

// Returned by the save step below for an empty database path. Being nonzero, it counts as a failed
// attempt, so the search moves on to the next database.
constexpr std::uint16_t kStatusBadArgument = 257;

// Clamps to the record: a start at or past its end gives an empty view, and a length running over
// is cut, so 20 bytes asked at offset 30 of a 40-byte record give 10. The view points into the
// record's own data, so copy it if it must outlive the record.
std::string_view Text(const cdrecord_info* r, std::uint32_t at, std::uint32_t length) {
  if (!r || !r->data || r->record_length <= at) return {};
  return {reinterpret_cast<const char*>(r->data) + at, std::min(length, r->record_length - at)};
}

// A failed write leaves its status on the group and a later success does not clear it. Nothing is
// returned, so callers go on writing the rest of the attribute.
void Put(RenderContext* c, GraphicGroup* g, std::string_view text) {
  const std::uint16_t s = WriteMarkup(c, text);
  if (s) g->status = s;
}

struct Reference {
  std::string server, file;
  std::uint32_t replica_low = 0, replica_high = 0;
  std::string name;  // before '|'
};

// The fields after offset 26 have no fixed places: server, file, two 32-bit replica words and the
// name follow one another, each found by adding up the stored lengths before it. With a server of
// 5 bytes and a file of 9, the file starts at 31, the replica words at 40 and the name at 48. The
// position moves on by the stored length even where the text was cut short.
Reference Read(RenderContext* c, const cdrecord_info* r) {
  Reference ref;
  const std::uint32_t name_len = RecordU16(r, 12), server_len = RecordU16(r, 14), file_len = RecordU16(r, 16);
  std::uint32_t at = 26;
  ref.server = std::string(Text(r, at, server_len));
  at += server_len;
  ref.file = std::string(Text(r, at, file_len));
  at += file_len;
  ref.replica_low = RecordU32(r, at);
  ref.replica_high = RecordU32(r, at + 4);
  at += 8;
  const std::string_view stored = Text(r, at, name_len);
  if (RecordU32(r, 4) & 1) {
    // The name is a compiled formula evaluated on the item's note, in the mode "FormulaTrue=" sets.
    char out[65343] = {};
    std::uint16_t type = 0;
    const std::uint32_t note = c->item ? c->item->note_handle : 0;
    const std::vector<std::uint8_t> formula =
        PrepareRenderFormula(c, {reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()});
    // Without a note or a formula, or when the evaluation fails, the name stays empty and the
    // caller goes on with that.
    if (note && !formula.empty() &&
        EvaluateFormulaToText(c->session, note, formula.data(), static_cast<std::uint16_t>(formula.size()), 0, &type,
                              out, sizeof out, 0, 0, 1, 0, 0, nullptr) == 0) {
      ref.name = out;
      // A number list or range names the resource by its first number.
      if (type == 769) ref.name = ref.name.substr(0, ref.name.find(','));
    }
  } else {
    // With no '|' the search gives npos, which the minimum turns into the whole length;
    // "logo.gif|pic" gives "logo.gif".
    ref.name = std::string(stored.substr(0, std::min(stored.find('|'), stored.size())));
  }
  // The name is later used both as a C string, for lookups, and by its full size, for markup.
  // Cutting at the first NUL makes both see the same text.
  const std::size_t nul = ref.name.find('\0');
  if (nul != std::string::npos) ref.name.resize(nul);
  return ref;
}

// The collection slot of the rendering's database: the caller's slot number counts from 1; 0, a
// number above the collection's slots or a slot without a path names none.
int CollectionSlot(const RenderContext* c) {
  const NuvexCollection* col = c->collection;
  const unsigned slot = c->db_slot;
  if (!col || slot == 0 || slot > col->slot_count || slot > static_cast<unsigned>(kCollectionSlots)) return -1;
  // Callers index the collection's arrays with this directly, so they must test for -1 first. Slot
  // 3 gives index 2.
  return static_cast<int>(slot - 1);
}
// Callers build strings from the result or pass it to the save step, which takes an empty path as
// a failed attempt; null would break the string construction.
const char* SlotText(const char* text) { return text ? text : ""; }

// A resource that could not be saved leaves its status as the rendering's outcome; the element is still
// completed and the page goes on (a status returned from here would end the page at this picture).
void KeepSaveFailure(RenderContext* c, std::uint16_t status) {
  // The first failure wins: a status already held is not replaced by a later one.
  if (status && !c->handler_status) c->handler_status = status;
}

// Empty unless resources go to disk. A low replica word of 0 is settled first, from the collection
// slot, even if the record holds a file path; after that a stored file path beats both the
// reserved low words and the search by replica id.
std::string ResourceDatabasePath(RenderContext* c, GraphicGroup* g, const Reference& ref) {
  if (!(c->OptionFlags7 & kOF7ImageResourceToDisk)) return "";
  if (ref.replica_low == 0) {
    // The rendering's own database: the collection's path for its slot, else the item's (empty).
    const int slot = CollectionSlot(c);
    return slot >= 0 ? SlotText(c->collection->file_paths[slot]) : "";
  }
  if (!ref.file.empty()) return ref.file;
  switch (ref.replica_low) {
    case 0x0E00: {
      std::string server = plat::IniGetString("MailServer").value_or("");
      // Server and file are joined as "server!!file"; without a server the path is the file alone.
      std::string path = server.empty() ? "" : server + "!!";
      path += plat::IniGetString("MailFile").value_or("");
      return path.substr(0, 256);
    }
    case 0x0E01: return "names.nsf";
    case 0x0E02: return "Headline.nsf";
    case 0x0E03: return "bookmark.nsf";
    default: {
      plat::TIMEDATE id{};
      id.Innards[0] = ref.replica_low;
      id.Innards[1] = ref.replica_high;
      // Zeroed so that it reads as an empty path if the lookup writes nothing.
      char out[256] = {};
      const plat::STATUS s = FindDatabasePathByReplicaId(c->session, &id, std::span<char, 256>(out, 256));
      if (s) g->status = static_cast<std::uint16_t>(s);
      return out;
    }
  }
}

// Judges by the text after the last dot, not by the image data. The tests are prefixes, so ".j"
// takes in both .jpg and .jpeg. No dot means gif, and any other extension, such as .bmp, becomes
// png.
std::string DataWord(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || plat::StartsWithNoCase(std::string_view(name).substr(dot), ".gif")) return "gif";
  if (plat::StartsWithNoCase(std::string_view(name).substr(dot), ".j")) return "jpeg";
  return "png";
}

// Accepts a relative path whose parts are split at either slash, such as "icons/up.gif". A colon
// is refused because it could introduce a drive, and ".." because it climbs out of the directory.
bool IsPlainResourcePath(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name)
    if (ch == '\0' || ch == ':') return false;
  std::size_t start = 0;
  // The bound includes the size itself so that a trailing separator yields one more, empty part:
  // for "a/" the second pass starts at 2, finds nothing and refuses the name.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "..") return false;
    start = end + 1;
  }
  return name.front() != '/' && name.front() != '\\';
}

}  // namespace

// Writes the whole src attribute, closing quote included. Inline data is tried first and returns
// early; otherwise the attribute is opened once, with or without a prefix, and exactly one branch
// below supplies the rest. The group's flags tell how far the attribute got and whether an alt
// text was written along with it.
void WriteImageResourceSource(RenderContext* c, GraphicGroup* g) {
  const cdrecord_info* r = g->resource;
  const Reference ref = Read(c, r);
  const bool mime = c->MimeMode != 0;
  const bool epub = (c->OptionFlags5 & kOF5Epub) != 0;
  const bool varn = (c->OptionFlags5 & kOF5VarnLinks) != 0;
  const bool use_ref = (c->OptionFlags6 & kOF6UseImageResourceRef) != 0;
  // When the web session refuses file paths this is false even with the option on, and the picture
  // falls back to a server URL.
  const bool to_disk = (c->OptionFlags7 & kOF7ImageResourceToDisk) != 0 && !WebRefusesFilePath(c->session);
  const std::string open = c->OpenImageResourceString ? c->OpenImageResourceString : "?OpenImageResource";
  std::string name = ref.name;
  // The escaped form is for markup only. Lookups, file names and log lines use the plain name.
  const std::string ename = StoredAttributeText(c, name);
  bool prefix = false;
  std::string prefix_text;
  // 1. Prefix.
  // A package path (EPUB) or a saved file's URL stands alone: no "cid:" in front of either.
  const bool debug = QuorvelDebugLevel() > 2;
  if (!mime && !epub && !to_disk) {
    const bool by_replica = varn || !use_ref;
    // The high word comes first: high 0x85256ABC and low 0x00123456 give
    // "/__85256ABC00123456.nsf/".
    if (by_replica) prefix_text = FormatText("/__%08X%08X.nsf/", ref.replica_high, ref.replica_low);
    else prefix_text = "/" + AttributeText(g->db_url_path) + "/";
    prefix = true;
    if (debug) plat::LogEvent(0, by_replica ? "PXMLGr - Step 9a %s" : "PXMLGr - Step 9b %s", prefix_text.c_str());
  } else if (debug && !mime) {
    plat::LogEvent(0, "PXMLGr - Step 9c %s", name.c_str());
  }
  bool written = false;
  std::string value;
  const std::string db_path = ResourceDatabasePath(c, g, ref);
  // 4. Web forms.
  if (!mime && !epub && !to_disk) {
    const std::uint32_t db = c->item ? c->item->db_handle : 0;
    // A limit of 0 turns inline data off and spares the size lookup. A size of 0 or one above the
    // limit leads to the server URL instead.
    const std::uint32_t b64 = c->DataImageLimit ? GetImageResourceSize(c->session, db, name.c_str(), 0, 0) : 0;
    if (c->DataImageLimit && b64 && b64 <= c->DataImageLimit) {
      std::int32_t count = 0, big = 0;
      char* text = ReadImageResource(c->session, db, name.c_str(), nullptr, &count, &big, nullptr, 0, 0, c);
      if (text) {
        // The extra 64 covers what surrounds the data: the longest opening, with "jpeg", takes 29
        // characters and the closing quote one more.
        if (const std::uint16_t s = FlushBefore(c, static_cast<std::uint32_t>(count) + 64)) g->status = s;
        Put(c, g, " src=\"data:image/" + DataWord(name) + ";base64,");
        // A negative count is raised to 0, since converted to an unsigned size it would become
        // enormous.
        Put(c, g, std::string_view(text, static_cast<std::size_t>(std::max(count, 0))));
        Put(c, g, "\"");
        // Must follow the last write of the text, which is passed on as a view without a copy. The
        // flag filled in by the read goes back with it.
        FreeImageResourceText(c->session, text, big);
        if (!g->alt && (c->OptionFlags1 & kOF1WAICompliant)) {
          Put(c, g, " alt=\"Inline data image\"");
          g->alt_in_source = true;
        }
        // Both flags are set here because this path returns before the shared code that sets them.
        g->src_opened = g->src_complete = true;
        return;
      }
    }
    value = ename + AttributeText(open) + "\"";
    written = true;
  }
  if (prefix) Put(c, g, " src=\"" + prefix_text);
  else Put(c, g, " src=\"");
  g->src_opened = true;
  if (debug) plat::LogEvent(0, "PXMLGr - Step 12c %s", name.c_str());
  if (written) {
    // This covers every case that is neither a message, an EPUB nor a save to disk, so the
    // branches after it only see those three.
    Put(c, g, value);
  } else if (epub) {
    // 6. The resource's path inside the package.
    const std::uint16_t slot = c->db_slot;
    // Slot 3 gives "imageres/db3/", which keeps equal names from different databases apart; slot 0
    // gives plain "imageres/".
    std::string path = slot ? FormatText("imageres/db%u/", static_cast<unsigned>(slot)) : "imageres/";
    Put(c, g, AttributeText(path) + ename + "\"");
    // Unlike the inline and message forms, this alt text does not depend on the accessibility
    // option.
    if (!g->alt) {
      Put(c, g, " alt=\"Image resource: " + ename + "\"");
      g->alt_in_source = true;
    }
  } else if (c->ImageHandling == 2 && to_disk) {
    // 7. Saved from the resource under the image directory.
    const std::string dir = c->ImageDirectory ? c->ImageDirectory : "";
    std::string file_name = name;
    // Only the file and its URL gain the extension; the resource is still looked up under its
    // stored name.
    if (file_name.find('.') == std::string::npos) file_name += ".gif";
    std::string host, root;
    const bool dir_ok = dir.empty() || c->image_directory_made || CreateDirectoryPath(dir.c_str());
    if (dir_ok && !dir.empty()) c->image_directory_made = 1;
    // The order matters: the name is checked before any path is built, and the root must be
    // resolved before the file can be confined below it. An empty image directory fails here, so
    // nothing is saved.
    const bool confined = dir_ok && !dir.empty() && IsPlainResourcePath(file_name) &&
                          plat::os::HostPath(dir, &root) == plat::NOERROR &&
                          plat::os::ConfinedPath(root, file_name, &host) == plat::NOERROR &&
                          host.size() <= kImageNameMax;
    if (confined) {
      if (QuorvelDebugLevel() > 0) plat::LogEvent(0, "DBG: Saving '%s' to '%s'.", name.c_str(), host.c_str());
      // Lookups stay quiet while the resource is searched in several databases; the previous setting
      // comes back afterwards.
      const int quiet = c->session->quiet_lookup;
      c->session->quiet_lookup = 1;
      const char* server = c->item && c->item->Server ? c->item->Server : "";
      const char* own_path = c->item && c->item->FilePath ? c->item->FilePath : "";
      const int slot = CollectionSlot(c);
      const NuvexCollection* col = c->collection;
      const auto save = [&](const char* from_server, const char* from_path) -> plat::STATUS {
        if (!from_path || !*from_path) return kStatusBadArgument;
        return SaveImageResourceToFile(c->session, from_server, from_path, name.c_str(), host.c_str());
      };
      // The resource's own database first (the slot's database when the reference names the rendered
      // one, with the slot's server).
      const char* first_server = slot >= 0 && ref.replica_low == 0 ? SlotText(col->server_names[slot]) : server;
      // The server has to match the path: when the reference names the rendered database, the path
      // came from the collection slot, so the slot's server goes with it.
      plat::STATUS s = save(first_server, db_path.c_str());
      if (s && QuorvelDebugLevel() > 0)
        plat::LogEvent(0, "DBG: Trouble saving '%s' to '%s'.", name.c_str(), host.c_str());
      if (slot < 0) {
        if (s) s = save(server, own_path);
      } else {
        // Then the database of the rendering's slot, the item's own and every other slot in turn.
        if (s) s = save(SlotText(col->server_names[slot]), SlotText(col->file_paths[slot]));
        if (s) s = save(server, own_path);
        // Stops at the first success. With three slots and index 1 already tried, it goes through
        // 0 and then 2.
        for (int other = 0; s && col->slot_count > 1 && other < col->slot_count && other < kCollectionSlots; ++other)
          if (other != slot) s = save(SlotText(col->server_names[other]), SlotText(col->file_paths[other]));
      }
      c->session->quiet_lookup = quiet;
      // After a failed search this is the status of the last attempt, not the first.
      if (s) KeepSaveFailure(c, static_cast<std::uint16_t>(s));
    } else {
      KeepSaveFailure(c, 1028);
    }
    const std::string url_dir = c->ImageURLDirectory ? c->ImageURLDirectory : "";
    if (url_dir.empty()) {
      Put(c, g, AttributeText(file_name) + "\"");
    } else {
      Put(c, g, AttributeText(std::string(url_dir.size() > 1 && url_dir[1] == ':' ? "file://" : "") + url_dir + "/" +
                              file_name) + "\"");
    }
  } else if (!varn && !use_ref) {
    // 8. Remaining cases.
    Put(c, g, ename + AttributeText(open) + "\"");
  } else if (!mime) {
    // Reached when saving to disk is on but the image handling is not 2. No prefix was written in
    // that case, so each form here has to bring its own directory, and a bare name is left
    // relative to the page.
    if (g->db_url_path.empty()) Put(c, g, ename + AttributeText(open) + "\"");
    else if (c->DBResource) Put(c, g, AttributeText(c->DBResource) + "/" + ename + "\"");
    else if (c->InPlaceImageURLDirectory) Put(c, g, AttributeText(c->InPlaceImageURLDirectory) + "/" + ename + AttributeText(open) + "\"");
    else if (prefix) Put(c, g, ename + AttributeText(open) + "\"");
    else Put(c, g, "/" + AttributeText(g->db_url_path) + "/" + ename + AttributeText(open) + "\"");
  } else {
    CountImprovement(c);
    std::string cid = name;
    // Both separators become underscores, so "icons/up.gif" is named "cid:icons_up.gif".
    std::replace(cid.begin(), cid.end(), '\\', '_');
    std::replace(cid.begin(), cid.end(), '/', '_');
    Put(c, g, "cid:" + StoredAttributeText(c, cid) + "\"");
    if (!g->alt && (c->OptionFlags1 & kOF1WAICompliant)) {
      const std::string n = StoredAttributeText(c, cid);
      std::string alt;
      switch (ref.replica_low) {
        case 0x0E00: alt = n + " from user mail file"; break;
        case 0x0E01: alt = n + " from address book"; break;
        case 0x0E02: alt = n + " from headlines"; break;
        case 0x0E03: alt = n + " from bookmark db"; break;
        default:
          // Only when both replica words are 0 does the name stand alone; otherwise the replica id
          // tells where the picture comes from.
          alt = ref.replica_low == 0 && ref.replica_high == 0
                    ? n
                    : n + FormatText(" from __%08X%08X.nsf", ref.replica_high, ref.replica_low);
      }
      Put(c, g, " alt=\"" + alt + "\"");
      g->alt_in_source = true;
    }
  }
  // Set even if the save failed: the attribute itself is closed, and the failure travels in the
  // handler status.
  g->src_complete = true;
}
