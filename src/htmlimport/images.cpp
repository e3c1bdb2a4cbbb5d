// The image converter of the HTML import (see images.h): the element's description, then its source
// address tested against the source forms in a fixed order, the first that applies deciding how the
// graphic is written, then the image map.
#include "htmlimport/images.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "htmlimport/attributes.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/imagedesc.h"
#include "htmlimport/walk.h"
#include "htmlimport/imageview.h"
#include "mime/mimeimage.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "platform/nsf/types.h"
#include "platform/os/path.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/imagebuilder.h"
#include "richtext/records/attachments.h"
#include "richtext/records/imagerecords.h"
#include "session/base64.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"
#include "session/utilities.h"
#include "session/zipstor.h"

namespace {

constexpr const char* kTraceName = "HTML import";
constexpr std::size_t kOptionTextMax = 511;
constexpr std::size_t kAttachmentNameMax = 2047;

bool Contains(const std::string& text, const char* needle) { return FindNoCase(text.c_str(), needle) != nullptr; }
// Where the needle first occurs, ignoring case.
std::size_t FindPosition(const std::string& text, const char* needle) {
  const char* at = FindNoCase(text.c_str(), needle);
  return at ? static_cast<std::size_t>(at - text.c_str()) : std::string::npos;
}
bool Begins(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

void Trace(int debug, const char* text) {
  if (debug > 2) plat::LogEvent(0, "%s: %s", kTraceName, text);
}

MimeImagePart* ImageParts(AlterContext* c) { return c->chunk && c->chunk->state ? c->chunk->state->image_parts : nullptr; }

bool LinkIconContext(const htmlimport_info* import, const cleaner_node_info* node) {
  return import->in_link && node->parent && node->parent->element && plat::EqualsNoCase(node->parent->element, "a");
}

// "ReplicaID='...'" with the 16 characters at `at` (fewer when the text ends).
std::string ReplicaOption(std::string_view text, std::size_t at) {
  const std::string_view id = at < text.size() ? text.substr(at, 16) : std::string_view();
  return "ReplicaID='" + std::string(id) + "'";
}

// Appends text to the option text when it fits whole within the limit.
void AppendOption(std::string* options, const std::string& piece) {
  if (options->size() + piece.size() <= kOptionTextMax) *options += piece;
}

// A package entry, a data: address or a MIME part: the embedded picture, or nothing.
std::uint16_t PackageEntry(AlterContext* c, htmlimport_info* import, const ImageDescription& d, zipentry* entry,
                           zipstorage* package) {
  if (ReadZipEntry(package, entry, 0) != 0) return 0;
  const std::uint8_t* data = GetZipEntryData(entry);
  if (!data || !entry->data_length) return 0;
  return WriteBufferImage(c, import, d, data, entry->data_length, ImageKindOfName(d.source, kImageJpeg));
}

std::uint16_t DataAddress(AlterContext* c, htmlimport_info* import, const ImageDescription& d) {
  const std::string& s = d.source;
  const std::size_t type = s.find("image/");
  if (type == std::string::npos) return 0;  // no picture to decode: nothing written, no error
  const std::size_t comma = s.find(',', type);
  if (comma == std::string::npos) return 0;
  const std::string_view text = std::string_view(s).substr(comma + 1);
  if (text.empty()) return 0;
  std::vector<std::uint8_t> bytes(text.size());
  const std::uint32_t n = DecodeBase64(text, bytes);
  if (n == 0) return 0;
  const std::string word = s.substr(type + 6, comma - type - 6);
  std::uint16_t kind = kImageJpeg;
  if (plat::StartsWithNoCase(word, "gif")) kind = kImageGif;
  else if (plat::StartsWithNoCase(word, "png")) kind = kImagePng;
  return WriteBufferImage(c, import, d, bytes.data(), n, kind);
}

// The first part whose Content-ID, stored file name or file name matches.
template <typename Match>
MimeImagePart* FindPart(MimeImagePart* parts, Match match) {
  for (MimeImagePart* p = parts; p; p = p->next)
    for (const char* name : {p->content_id, p->stored_file_name, p->file_name})
      if (name && match(std::string_view(name))) return p;
  return nullptr;
}

std::uint16_t WritePart(AlterContext* c, htmlimport_info* import, const ImageDescription& d, MimeImagePart* p) {
  if (!p || !p->data || !p->size) return 0;
  return WriteBufferImage(c, import, d, p->data, p->size, p->kind ? p->kind : kImageJpeg);
}

// A file read for an image source: the editor's own images only below the HTML directory, absolute local
// paths only inside the data directory or below the imported file's directory.
bool EditorImagePath(const std::string& source, std::string* path) {
  const std::string html = plat::IniDataDirectory() + "/domino/html";
  return plat::os::ConfinedPath(html, std::string_view(source).substr(1), path) == plat::NOERROR;
}

bool LocalImagePath(const htmlimport_info* import, const std::string& source, std::string* path) {
  if (plat::os::DataPath(source, path) == plat::NOERROR) return true;
  std::string base(import->base_path);
  const std::size_t slash = base.find_last_of("/\\");
  if (slash == std::string::npos) return false;
  std::string dir;
  if (plat::os::HostPath(base.substr(0, slash), &dir) != plat::NOERROR) return false;
  std::string host;
  if (plat::os::HostPath(source, &host) != plat::NOERROR) return false;
  if (host.find("/../") != std::string::npos || host.ends_with("/..")) return false;
  if (!plat::os::IsWithin(dir, host)) return false;
  *path = host;
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// `alt` is the alternate text in LMBCS, or null for none.
std::uint16_t FromFile(AlterContext* c, htmlimport_info* import, const ImageDescription& d, const std::string& path,
                       const std::string* alt) {
  const std::uint16_t kind = FindNoCase(d.source.c_str(), ".gif")   ? kImageGif
                             : FindNoCase(d.source.c_str(), ".png") ? kImagePng
                                                                    : kImageJpeg;
  const std::string set = ImageBorderSet(import, d.node, 1);
  const std::string stand_in = alt ? AltStandIn(*alt) : std::string();
  const std::uint16_t status =
      AppendImageFromFile(path.c_str(), kind, c, d.width, d.height, alt ? stand_in.c_str() : nullptr, d.Align(),
                          d.HSpace(), d.VSpace(), d.Border(), set.empty() ? nullptr : set.c_str());
  if (alt) RestoreAltText(import, stand_in, *alt);
  return status;
}

// The first attachment of the open note, or the one named (empty when it holds none).
std::string FirstAttachment(std::uint32_t note) {
  std::vector<plat::nsf::AttachmentInfo> files;
  if (plat::nsf::AttachmentList(note, &files) != plat::NOERROR || files.empty()) return {};
  return files.front().name;
}

// Source forms 19 and 20 of the resolution below: an address "<image view>/<key>/$File/<name>" of a GIF
// or JPEG names the document under that key in the image view: of the resource database when the address
// names it (the view "$SVIV" there), else of the item's database when the address holds the base path
// (the view the image view text names). Its attachment becomes the picture, and the document is removed
// afterwards unless PreserveImageNotes= keeps it. True when one of the two forms applied.
bool ImageViewDocument(AlterContext* c, htmlimport_info* import, const ImageDescription& d, int debug,
                       std::uint16_t* status) {
  const std::string& s = d.source;
  NuvexRTItem* item = c->item ? c->item : (c->chunk ? c->chunk->item : nullptr);
  const std::size_t view_length = std::strlen(import->image_view);
  const std::size_t file_at = FindPosition(s, "$File");
  const std::size_t view_at = view_length ? FindPosition(s, import->image_view) : std::string::npos;
  if (file_at == std::string::npos || view_at == std::string::npos || !(Contains(s, ".gif") || Contains(s, ".jp")))
    return false;
  const bool resource = import->resource_db_name && *import->resource_db_name && Contains(s, import->resource_db_name);
  if (!resource && !(import->base_path[0] && Contains(s, import->base_path))) return false;
  Trace(debug, resource ? "Resolved as local db resource image" : "Resolved as local image");
  const std::uint32_t db = resource ? import->resource_db : (item ? item->db_handle : 0);
  std::string key;
  if (!db || !ImageViewKey(s, view_at, view_length, file_at, &key)) {
    // No key between the view and "$File": nothing is looked up and nothing written.
    if (debug > 2) plat::LogEvent(kImageViewNoKey, "%s: Resolved as note id but error", kTraceName);
    return true;
  }
  const ImageViewLookup found =
      LookUpImageViewNote(c->session, db, resource ? "$SVIV" : import->image_view, key, debug, kTraceName);
  *status = found.status;
  if (found.status != 0 || !found.note_id) return true;
  std::uint32_t note = 0;
  if ((*status = plat::nsf::NoteOpen(db, found.note_id, 0, &note)) != plat::NOERROR) return true;
  // In the item's database the attachment the address names is taken, when it names one.
  std::string name;
  if (const std::size_t named = FindPosition(s, "/$File/"); !resource && named != std::string::npos)
    name = CutAtCharacter(s.substr(named + 7), kAttachmentNameMax);
  if (name.empty()) name = FirstAttachment(note);
  bool copied = false;
  if (!name.empty()) {
    *status = WriteAttachmentImage(c, import, d, db, note, name);
    copied = *status == 0;
  }
  plat::nsf::NoteClose(note);
  // The document goes only once its picture is in the item.
  if (copied) RemoveImageNote(import, db, found.note_id, item ? item->note_handle : 0);
  return true;
}

// The source rules; true when one applied (the resolution ends), with its status in *status.
bool Resolve(AlterContext* c, htmlimport_info* import, ImageDescription* dp, int debug, std::uint16_t* status,
             bool* stop) {
  ImageDescription& d = *dp;
  const std::string& s = d.source;
  LSXLsiSession* session = c->session;
  zipstorage* package = session && session->globals ? session->globals->package : nullptr;
  NuvexRTItem* item = c->item ? c->item : (c->chunk ? c->chunk->item : nullptr);

  // 1. An entry of the open package.
  if (package && !plat::StartsWithNoCase(s, "http:") && !plat::StartsWithNoCase(s, "https:")) {
    std::vector<char> name(s.begin(), s.end());
    name.push_back('\0');
    if (zipentry* entry = FindZipEntry(package, name.data())) {
      *status = PackageEntry(c, import, d, entry, package);
      return true;
    }
  }
  // 2. A data: address.
  if (plat::StartsWithNoCase(s, "data:")) {
    *status = DataAddress(c, import, d);
    return true;
  }
  const bool link_icon = LinkIconContext(import, d.node);
  // 3. The renderer's own link icons: the anchor converter writes the link.
  if (link_icon) {
    for (const char* icon : {"icons/doclink.gif", "icons/viewlink.gif", "icons/dblink.gif", "icons/textlink.gif",
                             "cid:_a_doclink", "cid:_a_viewlink", "cid:_a_dblink", "cid:_a_textlink"})
      if (Contains(s, icon)) {
        Trace(debug, "Inside first condition");
        return true;
      }
  }
  // 4 and 5. Attachment icons become the image resources of the same name.
  if (link_icon && Contains(s, "/icons/fileatt.gif") && import->resolve_local_resources &&
      LookUpImageResource(c, import, &d, "icons/fileatt.gif")) {
    Trace(debug, "Inside second condition");
    *status = WriteResourceGraphic(c, import, d, "icons/fileatt.gif", nullptr);
    return true;
  }
  if (link_icon && (Contains(s, "/icons/fileattsm.gif") || Contains(s, "/icons/vwicn005.gif")) &&
      import->resolve_local_resources && LookUpImageResource(c, import, &d, "icons/fileattsm.gif")) {
    Trace(debug, "Inside third condition");
    // The anchor converter passes over the image of an attachment link that brings its own icon, so the
    // image reaching this rule never belongs to one.
    *status = WriteResourceGraphic(c, import, d, "icons/fileattsm.gif", nullptr);
    return true;
  }
  // 6. An image resource of the named resource database.
  if (import->resource_db && import->resource_db_name && *import->resource_db_name) {
    const std::size_t at = FindPosition(s, import->resource_db_name);
    if (at != std::string::npos) {
      const std::size_t from = at + std::strlen(import->resource_db_name) + 1;
      const std::string name = from < s.size() ? s.substr(from) : std::string();
      if (!name.empty() && LookUpImageResource(c, import, &d, name)) {
        Trace(debug, "Inside third and a half condition");
        *status = WriteResourceGraphic(c, import, d, name, nullptr);
        return true;
      }
    }
  }
  // 7. The local resource prefix ("/images/"): "images/a.gif", else "a.gif".
  if (import->resolve_local_resources && import->local_resource_prefix && *import->local_resource_prefix) {
    const std::size_t at = FindPosition(s, import->local_resource_prefix);
    if (at != std::string::npos) {
      const std::string first = s.substr(at + 1);
      const std::string second = s.substr(std::min(s.size(), at + std::strlen(import->local_resource_prefix)));
      const std::string* found = nullptr;
      if (LookUpImageResource(c, import, &d, first)) found = &first;
      else if (LookUpImageResource(c, import, &d, second)) found = &second;
      if (found) {
        Trace(debug, "Inside fourth condition");
        *status = WriteResourceGraphic(c, import, d, *found, nullptr);
        return true;
      }
    }
  }
  // 8. An image resource under the base path.
  const std::string_view base(import->base_path);
  if (import->resolve_local_resources && s.size() > 1 && s[0] == '/' && s[1] != '/' && Contains(s, "OpenImageResource") &&
      !base.empty() && plat::StartsWithNoCase(std::string_view(s).substr(1), base) && s.size() > base.size() + 1 &&
      s[base.size() + 1] == '/') {
    const std::string name = s.substr(base.size() + 2);
    if (LookUpImageResource(c, import, &d, name)) {
      Trace(debug, "Inside fifth condition");
      *status = WriteResourceGraphic(c, import, d, name, nullptr);
      return true;
    }
  }
  // 9. An image resource of another database, named by its replica id; not looked up.
  if (Begins(s, "/__") && Contains(s, "OpenImageResource")) {
    Trace(debug, "Inside fifth plus condition");
    const std::string options = ReplicaOption(s, 3);
    *status = WriteResourceGraphic(c, import, d, s.size() > 24 ? s.substr(24) : std::string(), options.c_str());
    return true;
  }
  // 10. An editor image whose alternate text names its origin.
  if (import->editor_mode && d.has_alt && s.size() > 4 && Begins(s, "cid:") && Begins(d.alt, s.substr(4))) {
    const std::size_t from = d.alt.find(" from __");
    if (from != std::string::npos && d.alt.size() - from >= 28) {
      const std::string options = ReplicaOption(d.alt, from + 8);
      *status = WriteResourceGraphic(c, import, d, s.substr(4), options.c_str(), false);
      return true;
    }
  }
  // 11. The editor's own images, below the HTML directory only.
  if (plat::StartsWithNoCase(s, "/ckeditor/") &&
      (Contains(s, ".gif") || Contains(s, ".jpg") || Contains(s, ".jpeg"))) {
    Trace(debug, "Inside sixth minus a bit condition");
    std::string path;
    if (EditorImagePath(s, &path) && FileExists(path)) {
      const std::string alt = ImportTextToNative(import, s);
      *status = FromFile(c, import, d, path, &alt);
    }
    return true;
  }
  // 12. An absolute local path, read only inside the data directory or below the imported file.
  const bool local_source = (s.size() > 1 && s[1] == ':') || (s.size() > 1 && s[0] == '\\' && s[1] != '\\');
  const bool local_base = (base.size() > 1 && base[1] == ':') || (!base.empty() && base[0] == '\\');
  if (local_source && local_base) {
    Trace(debug, "Inside sixth condition");
    std::string path;
    if (LocalImagePath(import, s, &path)) *status = FromFile(c, import, d, path, d.has_alt ? &d.alt_native : nullptr);
    return true;
  }
  // 13 and 14. Image parts of the MIME message being imported.
  MimeImagePart* parts = ImageParts(c);
  if (parts && plat::StartsWithNoCase(s, "cid:")) {
    Trace(debug, "cid condition");
    const std::string id = s.substr(4);
    if (Begins(id, "_a_") && id.find('.') == std::string::npos) return true;
    *status = WritePart(c, import, d, FindPart(parts, [&](std::string_view n) { return plat::EqualsNoCase(n, id); }));
    return true;
  }
  if (parts && s.find("xsp/.ibmmodres/persistence/DominoDoc-") != std::string::npos) {
    Trace(debug, "xsp/.ibmmodres/persistence/DominoDoc- -> cid condition");
    const std::string last = s.substr(s.rfind('/') + 1);
    *status = WritePart(c, import, d, FindPart(parts, [&](std::string_view n) {
      return !n.empty() && Begins(last, n) && last.size() > n.size() && last[n.size()] == '.';
    }));
    return true;
  }
  // 15. An attachment addressed with "?OpenElement": a graphic that refers to it by name.
  const std::size_t file_at = s.find("$File");
  if (file_at != std::string::npos && s.find("?OpenElement") != std::string::npos &&
      s.find("FieldElemFormat") == std::string::npos) {
    const std::size_t from = std::min(s.size(), file_at + 6);
    const std::size_t end = s.find('/', from);
    const std::string name = s.substr(from, end == std::string::npos ? std::string::npos : end - from);
    std::string options;
    if (d.width > 0 || d.width_given) AppendOption(&options, "ImageWidth='" + std::to_string(d.width) + "' ");
    if (d.height > 0 || d.height_given) AppendOption(&options, "ImageHeight='" + std::to_string(d.height) + "' ");
    // The option carries the stand-in of the native text: an apostrophe in it would end the quoted
    // value, and an option key inside it would be read as one.
    if (d.has_alt) AppendOption(&options, "AltText='" + d.alt_stand_in + "' ");
    if (d.has_hspace) AppendOption(&options, "HSpace='" + d.hspace + "' ");
    if (d.has_vspace) AppendOption(&options, "VSpace='" + d.vspace + "' ");
    if (d.has_border) AppendOption(&options, "Border='" + d.border_text + "' ");
    *status = BuildGraphic(3, name.c_str(), options.c_str(), c);
    if (d.has_alt) RestoreAltText(import, d.alt_stand_in, d.alt_native);
    return true;
  }
  // 16. The renderer's image inside a link.
  if (import->in_link && !plat::StartsWithNoCase(s, "0/") && s.find("/M1.") != std::string::npos) return true;
  // 17. The first attachment of a note named by its universal id ("/0/<32 digits>/$File...").
  const std::size_t zero_at = s.find("/0/");
  if (file_at != std::string::npos && zero_at != std::string::npos && file_at > zero_at &&
      file_at - zero_at == 36 && (Contains(s, ".gif") || Contains(s, ".jp")) && !base.empty() &&
      FindNoCase(s.c_str(), import->base_path)) {
    Trace(debug, "Resolved as local profile image");
    plat::UNIVERSALNOTEID unid{};
    std::uint32_t note = 0;
    if (item && plat::TextToUnid(std::string_view(s).substr(zero_at + 3, 32), &unid) == plat::NOERROR &&
        OpenNoteByUnid(session, item->db_handle, unid, &note, 0, 0, nullptr) == plat::NOERROR) {
      Trace(debug, "Resolved as unid");
      std::vector<plat::nsf::AttachmentInfo> files;
      if (plat::nsf::AttachmentList(note, &files) == plat::NOERROR && !files.empty()) {
        Trace(debug, "Resolved to generate inline");
        Trace(debug, "About to GenerateCDRecordsFromGraphicFile");
        *status = WriteAttachmentImage(c, import, d, item->db_handle, note, files.front().name);
      }
      std::string key;
      if (plat::nsf::ItemGetText(note, "AttachKey", &key) == plat::NOERROR && debug >= 1)
        plat::LogEvent(0, "%s: Recognized as profile note", kTraceName);
      plat::nsf::NoteClose(note);
    } else {
      Trace(debug, "Resolved as unid but unable to open");
    }
    return true;
  }
  // 18. An attachment of the note being imported into.
  if ((plat::StartsWithNoCase(s, "$File/") || plat::StartsWithNoCase(s, "./$File/")) &&
      (Contains(s, ".gif") || Contains(s, ".jp") || Contains(s, ".png"))) {
    // The name follows "$File/" in both forms (after the first slash, "./$File/x" would name "$File/x").
    const std::string name = s.substr(FindPosition(s, "$File/") + 6);
    if (item && item->note_handle) {
      std::vector<char> buffer(name.begin(), name.end());
      buffer.resize(std::max<std::size_t>(buffer.size() + 1, 2048), '\0');
      if (FindAttachmentByName(item->note_handle, buffer, 0, 0) > 0) {
        Trace(debug, "Resolved to generate inline");
        Trace(debug, "About to GenerateCDRecordsFromGraphicFile");
        *status = WriteAttachmentImage(c, import, d, item->db_handle, item->note_handle, name);
      }
    }
    return true;
  }
  // 19 and 20. The picture of an image document found through the image view.
  if (ImageViewDocument(c, import, d, debug, status)) return true;
  (void)stop;
  return false;
}

}  // namespace

std::uint16_t ConvertHtmlImage(AlterContext* c, htmlimport_info* import, cleaner_node_info* node, std::uint16_t) {
  if (!c || !import || !node) return 0;
  ImageDescription d;
  ReadImageDescription(c, import, node, &d);
  std::uint16_t status = 0;
  if (!d.source.empty()) {
    LSXLsiSession* session = c->session;
    const bool package = session && session->globals && session->globals->package;
    if ((import->option_flags & kImportFlagCkEditor) && !package) {
      if (Begins(d.source, "../../")) d.source.erase(0, 5);
      else if (Begins(d.source, "../")) d.source.erase(0, 2);
    }
    if (!package) std::replace(import->base_path, import->base_path + std::strlen(import->base_path), '\\', '/');
    const int debug = ImportDebugLevel();
    if (debug > 2) {
      plat::LogEvent(0, "%s: Resolving image address '%s'", kTraceName, d.source.c_str());
      if (Begins(d.source, "cid:") && ImageParts(c))
        plat::LogEvent(0, "%s: Possible image packets to match '%s'", kTraceName, d.source.c_str());
      else if (Begins(d.source, "cid:"))
        plat::LogEvent(0, "%s: No image packets to match '%s'", kTraceName, d.source.c_str());
    }
    bool stop = false;
    if (!Resolve(c, import, &d, debug, &status, &stop)) status = ConvertImageFallback(c, import, &d, &stop);
    if (stop) return status;
  }
  return ConvertImageMap(c, import, d, status);
}
