// Where an EPUB book stores the pictures, image resources, attachment placeholders and icons its pages
// name, and their manifest items (see epubplace.h).
#include "collection/epubplace.h"

#include <minizip/ioapi.h>
#include <minizip/zip.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "platform/core/identity.h"
#include "platform/core/log.h"
#include "render/linkicons.h"
#include "render/packageicons.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabconsolidate.h"
#include "richtext/item/census.h"
#include "richtext/item/formrichfields.h"
#include "richtext/item/rtitem.h"
#include "session/epubmanifest.h"
#include "session/formattext.h"
#include "session/lsxsessi.h"
#include "session/zipstor.h"

namespace {

// A name of an archive entry made from a document's text: no "..", no leading '/', no '\', no NUL.
bool SafeEntryPart(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// An id that is an XML name without a colon, of plain characters: a letter or '_' first, then letters,
// digits, '_', '-' and '.'.
bool PlainId(std::string_view id) {
  const auto letter = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_'; };
  if (id.empty() || !letter(id.front())) return false;
  return std::all_of(id.begin(), id.end(), [&](char ch) {
    return letter(ch) || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.';
  });
}

const char* MediaTypeOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "image/gif";
  const std::string ext(name.substr(dot));
  if (strcasecmp(ext.c_str(), ".gif") == 0) return "image/gif";
  if (strncasecmp(ext.c_str(), ".jp", 3) == 0) return "image/jpeg";
  if (strcasecmp(ext.c_str(), ".png") == 0) return "image/png";
  if (strcasecmp(ext.c_str(), ".svg") == 0) return "image/svg+xml";
  if (strcasecmp(ext.c_str(), ".webp") == 0) return "image/webp";
  return "image/gif";
}

// The icons of the flags: the file the page names (below "xhtml/icons/"), the manifest id, the picture.
struct IconFile {
  unsigned flag;
  const char* file;
  const char* id;
  const char* base64;
};

std::vector<IconFile> IconFiles() {
  const auto link = [](unsigned flag, LinkIconKind kind, const char* id) {
    return IconFile{flag, GetLinkIcon(kind).file_name, id, GetLinkIcon(kind).base64};
  };
  return {link(kEpubIconDoclink, LinkIconKind::kDocument, "doclink"),
          link(kEpubIconViewlink, LinkIconKind::kView, "viewlink"),
          link(kEpubIconDblink, LinkIconKind::kDatabase, "dblink"),
          link(kEpubIconAnchor, LinkIconKind::kAnchor, "anchorlink"),
          {kEpubIconCollapse, "collapse.gif", "collapse", kTwistyGif},
          {kEpubIconToc, "tocicon.gif", "tocicon", kTocIconGif}};
}

// A record that is neither text nor a paragraph or its style: only such records can be, or belong to,
// a picture, an attachment hotspot or a link.
bool NotPlainText(const cdrecord_info* r) {
  const std::uint16_t s = r->signature;
  return s != SIG_CD_TEXT && s != SIG_CD_PARAGRAPH && s != SIG_CD_PABDEFINITION && s != SIG_CD_PABREFERENCE &&
         s != SIG_CD_PABHIDE;
}

// False when the item's body is plain text and paragraphs, which hold no picture, attachment or link:
// the walks looking for those are left out (each costs a pass of the chunk engine over the body). The
// records are loaded here as the chunk engine loads them on its first walk, and stay for the next.
bool MayHoldObjects(NuvexRTItem* item) {
  if (item && item->state && !item->state->loaded_body && item->state->load_mode != kLoadModeMimeParts)
    item->state->loaded_body = LoadItemRecords(item, 0, nullptr, 0, item->FieldName);
  return LoadedBodyMayHold(item, NotPlainText);
}

}  // namespace

EpubPlacement::EpubPlacement(LSXLsiSession* session, zipstorage* zip, EpubBook* book, std::string root)
    : session_(session), zip_(zip), book_(book), root_(std::move(root)) {}

bool EpubPlacement::Stored(const std::string& href) const {
  for (const std::string& s : stored_)
    if (strcasecmp(s.c_str(), href.c_str()) == 0) return true;
  return false;
}

void EpubPlacement::GatherResources(NuvexRTItem* item, std::uint16_t page_slot, const char* server,
                                    const char* db_path) {
  epub_entry_info* list = nullptr;
  GatherEPubRecordValues(item, &list, page_slot);
  if (!list) return;
  const std::string folder = page_slot ? FormatText("imageres/db%u/", static_cast<unsigned>(page_slot)) : "imageres/";
  for (const epub_entry_info* n = list; n; n = n->next) {
    const std::string name(n->text, ::strnlen(n->text, sizeof n->text));
    if (!SafeEntryPart(name)) {
      plat::LogEvent(0, "ZALTO: image resource '%s' left out of the EPUB book: not a plain name", name.c_str());
      continue;
    }
    const std::string href = "xhtml/" + folder + name;
    if (Stored(href)) continue;
    if (AddImageResourceToZip(session_, zip_, (root_ + href).c_str(), server ? server : "", db_path ? db_path : "",
                              name.c_str()) != 0) {
      ++failures_;
      continue;
    }
    stored_.push_back(href);
    book_->images.push_back({href, MediaTypeOf(name), true});
  }
  FreeEpubEntries(list);
}

// Each picture is named "images/" (the page names it "../images/" from "xhtml/"), then the note's UNID,
// '-', the item's name and the picture's position with its '.' as '_', and the picture's kind. Other
// kinds of graphic are left out.
void EpubPlacement::CollectGraphics(NuvexRTItem* item, const std::string& unid) {
  if (!MayHoldObjects(item)) return;
  std::unique_ptr<NuvexRTChunk> graphic(item->DefineChunk("Graphic 1"));
  if (!graphic) return;
  for (int more = graphic->Exists(); more; more = graphic->GetNextTarget()) {
    char format[133] = {};
    graphic->GetPropertyText("GraphicFormat", format, sizeof format);
    const char* kind = strcasecmp(format, "JPEG") == 0  ? "jpg"
                       : strcasecmp(format, "GIF") == 0 ? "gif"
                       : strcasecmp(format, "PNG") == 0 ? "png"
                                                        : nullptr;
    if (!kind) continue;
    char offset[kMessageBufferSize] = {};
    graphic->GetPropertyText("GraphicOffset", offset, sizeof offset);
    std::string name = unid + "-" + (item->FieldName ? item->FieldName : "") + offset;
    std::replace(name.begin(), name.end(), '.', '_');
    if (!SafeEntryPart(name)) continue;
    const std::string href = "images/" + name + "." + kind;
    if (Stored(href)) continue;
    if (graphic->AddImageToZip(zip_, (root_ + href).c_str()) != 0) {
      plat::LogEvent(0, "ZALTO: picture '%s' left out of the EPUB book", href.c_str());
      ++failures_;
      continue;
    }
    stored_.push_back(href);
    book_->images.push_back({href, MediaTypeOf(href), false});
  }
}

// The writer names the placeholders by their archive path; the manifest names them relative to the
// package document.
void EpubPlacement::InstallAttachments(NuvexRTItem* item, const std::string& unid) {
  // A note's placeholders go in once, also when its field is a front or end page and a chapter both.
  const std::string folder = "xhtml/" + unid + "/";
  if (Stored(folder) || !MayHoldObjects(item)) return;
  stored_.push_back(folder);
  std::unique_ptr<NuvexRTChunk> everything(item->DefineChunk("Everything"));
  if (!everything) return;
  std::string items;
  {
    EpubManifestScope lend(session_, &items);
    if (everything->AddAttachmentsToZip(zip_, (root_ + "xhtml/" + unid).c_str()) != 0) ++failures_;
  }
  if (!root_.empty()) {
    const std::string in_archive = "href=\"" + root_;
    for (std::size_t at = items.find(in_archive); at != std::string::npos; at = items.find(in_archive, at))
      items.erase(at + 6, root_.size());
  }
  // An item's id must be a name, and no other item of the book may have it: the id made from the end of
  // the placeholder's path is kept when it is both, else the item is called "att" and a number. (Two
  // chapters with an attachment of the same long name would otherwise share one id, and a name with a
  // blank or an '&' makes no id at all.)
  static constexpr std::string_view kId = " id=\"";
  for (std::size_t at = items.find(kId); at != std::string::npos; at = items.find(kId, at)) {
    const std::size_t from = at + kId.size();
    const std::size_t to = items.find('"', from);
    if (to == std::string::npos) break;
    std::string id = items.substr(from, to - from);
    if (!PlainId(id) || std::find(ids_.begin(), ids_.end(), id) != ids_.end()) {
      do id = "att" + std::to_string(++renamed_);
      while (std::find(ids_.begin(), ids_.end(), id) != ids_.end());
      items.replace(from, to - from, id);
    }
    ids_.push_back(id);
    at = from + id.size();
  }
  book_->attachment_items += items;
}

void EpubPlacement::NoteLinks(NuvexRTItem* item) {
  if ((book_->icons & kEpubIconDoclink) || !MayHoldObjects(item)) return;
  std::unique_ptr<NuvexRTChunk> link(item->DefineChunk("Doclink 1"));
  if (link && link->Exists()) book_->icons |= kEpubIconDoclink | kEpubIconViewlink | kEpubIconDblink | kEpubIconAnchor;
}

void EpubPlacement::StoreIcons(bool with_broken) {
  const auto add = [this](const char* file, const char* base64) {
    if (AddBase64ToZip(session_, zip_, (root_ + "xhtml/icons/" + file).c_str(), base64, 1, 1, 0) != 0) ++failures_;
  };
  for (const IconFile& icon : IconFiles())
    if (book_->icons & icon.flag) add(icon.file, icon.base64);
  if (with_broken) add(GetLinkIcon(LinkIconKind::kBroken).file_name, GetLinkIcon(LinkIconKind::kBroken).base64);
}

std::string EpubPlacedItems(const EpubBook& book, bool with_broken) {
  std::string out;
  for (const IconFile& icon : IconFiles())
    if (book.icons & icon.flag)
      out += FormatText("    <item href=\"xhtml/icons/%s\" id=\"%s\" media-type=\"image/gif\"/>\r\n", icon.file, icon.id);
  if (with_broken) out += "    <item href=\"xhtml/icons/brokenlink.gif\" id=\"brokenlink\" media-type=\"image/gif\"/>\r\n";
  out += book.attachment_items;
  std::uint32_t n = 0;
  for (const EpubImage& image : book.images) {
    ++n;
    out += FormatText("    <item href=\"%s\" id=\"%s%u\" media-type=\"%s\"/>\r\n", EpubXml(image.href).c_str(),
                      image.resource ? "imgres" : "imgemb", n, image.media_type.c_str());
  }
  return out;
}

std::string EpubUserName() {
  const std::string name = plat::ServerName();
  return name.empty() ? std::string() : plat::AbbreviateName(name);
}

namespace {

// A zip without its 64-bit extensions holds no offset past 4 GB.
constexpr std::size_t kBookLargest = 0xFFFFFFFFu;

voidpf BookOpen(voidpf opaque, const char*, int) { return opaque; }
uLong BookRead(voidpf, voidpf, void*, uLong) { return 0; }
uLong BookWrite(voidpf, voidpf stream, const void* buffer, uLong size) {
  auto* book = static_cast<EpubBookStream*>(stream);
  if (book->failed || size > kBookLargest - std::min(book->at, kBookLargest)) {
    book->failed = true;
    return 0;
  }
  const auto* from = static_cast<const std::uint8_t*>(buffer);
  try {
    if (book->at > book->bytes.size()) book->bytes.resize(book->at);
    const std::size_t over = std::min<std::size_t>(size, book->bytes.size() - book->at);
    std::copy_n(from, over, book->bytes.begin() + static_cast<std::ptrdiff_t>(book->at));
    book->bytes.insert(book->bytes.end(), from + over, from + size);
  } catch (const std::bad_alloc&) {
    book->failed = true;
    return 0;
  }
  book->at += size;
  return size;
}
long BookTell(voidpf, voidpf stream) { return static_cast<long>(static_cast<EpubBookStream*>(stream)->at); }
long BookSeek(voidpf, voidpf stream, uLong offset, int origin) {
  auto* book = static_cast<EpubBookStream*>(stream);
  const std::size_t base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                           : origin == ZLIB_FILEFUNC_SEEK_CUR ? book->at
                           : origin == ZLIB_FILEFUNC_SEEK_END ? book->bytes.size()
                                                              : SIZE_MAX;
  if (base == SIZE_MAX || base > kBookLargest || offset > kBookLargest - base) return -1;
  book->at = base + offset;
  return 0;
}
int BookClose(voidpf, voidpf) { return 0; }
int BookError(voidpf, voidpf stream) { return static_cast<EpubBookStream*>(stream)->failed ? 1 : 0; }

}  // namespace

bool OpenEpubBookWriter(zipstorage* zip, EpubBookStream* book, std::size_t expected) {
  try {
    book->bytes.reserve(expected);
  } catch (const std::bad_alloc&) {
  }
  zlib_filefunc_def def{BookOpen, BookRead, BookWrite, BookTell, BookSeek, BookClose, BookError, book};
  zip->writer = zipOpen2("book", APPEND_STATUS_CREATE, nullptr, &def);
  return zip->writer != nullptr;
}

