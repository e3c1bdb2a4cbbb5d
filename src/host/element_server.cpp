// Serves what rendered pages refer to: pictures of rich-text fields, attachments and their icons, image
// resources and the pages' icons, each read with the requester's rights (see element_server.h).
#include "host/element_server.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mime/mimebitmap.h"
#include "mime/mimetypes.h"
#include "platform/cd/header.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/text.h"
#include "platform/imaging/bitmapgif.h"
#include "platform/nsf/acl.h"
#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "platform/os/path.h"
#include "render/linkicons.h"
#include "render/packageicons.h"
#include "collection/collcompose.h"
#include "richtext/item/compoundtext.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "session/base64.h"
#include "session/lsxsessi.h"
#include "session/utilities.h"

namespace qvhost {

namespace {

namespace nsf = plat::nsf;
namespace cd = plat::cd;

constexpr std::uint16_t kSigImageSegment = 124;
constexpr std::uint16_t kSigImageHeader = 125;
constexpr std::uint16_t kSigImageByteForm = 82;
constexpr std::uint16_t kSigGraphic = 153;
constexpr std::string_view kChallenge = "WWW-Authenticate: Basic realm=\"Quorvel\"\r\n";
// The renderer's web name of the broken-link icon.
constexpr std::string_view kBrokenLinkWebIcon = "actn116.gif";

struct Picture {
  std::vector<std::uint8_t> bytes;
  const char* type = nullptr;
};

const char* PictureType(std::uint16_t image_type) {
  switch (image_type) {
    case 1: return "image/gif";
    case 2: return "image/jpeg";
    case 3: return "image/png";
    default: return nullptr;
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The percent-decoded text; nothing for a bad escape or a NUL.
std::optional<std::string> Unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Digits of `base` (at most 8) as a number.
bool Number(std::string_view text, int base, std::size_t* out) {
  if (text.empty() || text.size() > 8) return false;
  std::size_t v = 0;
  for (char c : text) {
    const int d = HexValue(c);
    if (d < 0 || d >= base) return false;
    v = v * static_cast<std::size_t>(base) + static_cast<std::size_t>(d);
  }
  *out = v;
  return true;
}
bool HexNumber(std::string_view text, std::size_t* out) { return Number(text, 16, out); }

// The value of a query parameter (without regard to case of its name), empty when absent.
std::string QueryValue(std::string_view query, std::string_view name) {
  std::size_t at = 0;
  while (at <= query.size()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view part = query.substr(at, end - at);
    const std::size_t eq = part.find('=');
    if (eq != std::string_view::npos && plat::EqualsNoCase(part.substr(0, eq), name))
      return std::string(part.substr(eq + 1));
    at = end + 1;
  }
  return {};
}

bool QueryHas(std::string_view query, std::string_view word) {
  std::size_t at = 0;
  while (at <= query.size()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view part = query.substr(at, end - at);
    if (plat::EqualsNoCase(part.substr(0, part.find('=')), word)) return true;
    at = end + 1;
  }
  return false;
}

HostReply Reply(const HttpRequest& request, unsigned status, std::string_view type, std::string_view body,
                std::string_view extra = {}) {
  HostReply reply;
  reply.close = !request.keep_alive();
  const char* reason = status == 200   ? "OK"
                       : status == 401 ? "Unauthorized"
                       : status == 403 ? "Forbidden"
                                       : "Not Found";
  reply.bytes = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + std::string(type) +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  reply.bytes += extra;
  if (status == 200) {
    reply.bytes += "Cache-Control: private, max-age=60\r\n";
    // What is served here is stored content: an attachment opened in the browser (an HTML page, an SVG
    // picture) must not run scripts on this host's origin with the reader's login, and the type we name
    // is the one the browser uses. A PDF is shown by the browser's own viewer, which a sandboxed page
    // does not get, and runs nothing on the origin.
    reply.bytes += "X-Content-Type-Options: nosniff\r\n";
    if (!plat::EqualsNoCase(type, "application/pdf")) reply.bytes += "Content-Security-Policy: sandbox\r\n";
  }
  if (reply.close) reply.bytes += "Connection: close\r\n";
  reply.bytes += "\r\n";
  if (request.method() != http::verb::head) reply.bytes += body;
  return reply;
}

HostReply PictureReply(const HttpRequest& request, const Picture& picture) {
  return Reply(request, 200, picture.type,
               std::string_view(reinterpret_cast<const char*>(picture.bytes.data()), picture.bytes.size()));
}

HostReply Missing(const HttpRequest& request) {
  return Reply(request, 404, "text/html; charset=UTF-8", "<!DOCTYPE html>\r\n<html><head><title>404 Not Found</title>"
               "</head><body><p>Not Found</p></body></html>\r\n");
}

HostReply Refused(const HttpRequest& request, std::string_view user) {
  if (plat::EqualsNoCase(user, nsf::kAnonymous))
    return Reply(request, 401, "text/html; charset=UTF-8", "<!DOCTYPE html>\r\n<html><body><p>Unauthorized</p></body>"
                 "</html>\r\n", kChallenge);
  return Reply(request, 403, "text/html; charset=UTF-8",
               "<!DOCTYPE html>\r\n<html><body><p>Forbidden</p></body></html>\r\n");
}

std::vector<std::uint8_t> FromBase64(std::string_view text) {
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  bytes.resize(DecodeBase64(text, bytes));
  return bytes;
}

// A database opened as the user, closed with the object.
class UserDatabase {
 public:
  UserDatabase(std::string_view path, std::string_view user) { status_ = nsf::DbOpenAsUser(path, user, &db_); }
  ~UserDatabase() {
    if (status_ == plat::NOERROR) nsf::DbClose(db_);
  }
  UserDatabase(const UserDatabase&) = delete;
  UserDatabase& operator=(const UserDatabase&) = delete;
  plat::STATUS status() const { return status_; }
  nsf::DBHANDLE handle() const { return db_; }

 private:
  nsf::DBHANDLE db_ = 0;
  plat::STATUS status_ = plat::NOERROR;
};

class OpenNote {
 public:
  OpenNote(nsf::DBHANDLE db, const plat::UNIVERSALNOTEID& unid) { status_ = nsf::NoteOpenByUnid(db, unid, 0, &note_); }
  OpenNote(nsf::DBHANDLE db, nsf::NOTEID id) { status_ = nsf::NoteOpen(db, id, 0, &note_); }
  ~OpenNote() {
    if (status_ == plat::NOERROR) nsf::NoteClose(note_);
  }
  OpenNote(const OpenNote&) = delete;
  OpenNote& operator=(const OpenNote&) = delete;
  bool ok() const { return status_ == plat::NOERROR; }
  nsf::NOTEHANDLE handle() const { return note_; }

 private:
  nsf::NOTEHANDLE note_ = 0;
  plat::STATUS status_ = plat::NOERROR;
};

// One stored record of a rich-text item value.
struct StoredRecord {
  std::uint16_t signature = 0;
  std::span<const std::uint8_t> bytes;  // the whole record, header first
  std::size_t offset = 0;               // in the item value, its type word counted
};

// The records of the values of every item named `name`, item by item; records that do not read end
// their item.
std::vector<std::vector<StoredRecord>> ItemRecords(nsf::NOTEHANDLE note, std::string_view name) {
  std::vector<std::vector<StoredRecord>> items;
  nsf::ItemRef ref;
  for (plat::STATUS s = nsf::ItemFind(note, name, &ref); s == plat::NOERROR;
       s = nsf::ItemFindNext(note, ref.id, name, &ref)) {
    std::vector<StoredRecord>& records = items.emplace_back();
    std::span<const std::uint8_t> value;
    if (ref.type != nsf::TYPE_COMPOSITE || nsf::ItemValue(note, ref.id, &value) != plat::NOERROR || value.size() < 2)
      continue;
    for (std::size_t at = 2; at < value.size();) {
      cd::RecordHeader header;
      if (cd::ReadRecordHeaderChecked(value.subspan(at), &header) != plat::NOERROR) break;
      records.push_back({header.signature, value.subspan(at, header.length), at});
      at += cd::StoredSpan(header.length);
    }
  }
  return items;
}

// The picture whose image header is records[item][index]: its segments, across items.
std::optional<Picture> ImageFrom(const std::vector<std::vector<StoredRecord>>& items, std::size_t item,
                                 std::size_t index) {
  const StoredRecord& header = items[item][index];
  if (header.bytes.size() < 12) return std::nullopt;
  Picture picture;
  picture.type = PictureType(cd::LoadU16(header.bytes.data() + 6));
  if (!picture.type) return std::nullopt;
  ++index;
  for (; item < items.size(); ++item, index = 0) {
    for (; index < items[item].size(); ++index) {
      const StoredRecord& r = items[item][index];
      if (r.signature == kSigImageByteForm) continue;
      if (r.signature != kSigImageSegment || r.bytes.size() < 10) {
        if (picture.bytes.empty()) return std::nullopt;
        return picture;
      }
      // The data count at 6, the data from 10.
      const std::size_t n = std::min<std::size_t>(cd::LoadU16(r.bytes.data() + 6), r.bytes.size() - 10);
      const std::span<const std::uint8_t> data = r.bytes.subspan(10, n);
      picture.bytes.insert(picture.bytes.end(), data.begin(), data.end());
    }
  }
  if (picture.bytes.empty()) return std::nullopt;
  return picture;
}

// The GIF a bitmap group converts to, its header records[item][index].
std::optional<Picture> BitmapFrom(const std::vector<StoredRecord>& records, std::size_t index) {
  std::vector<cdrecord_info> nodes;
  for (std::size_t i = index; i < records.size(); ++i) {
    cdrecord_info& node = nodes.emplace_back();
    node.signature = records[i].signature;
    node.record_length = static_cast<std::uint32_t>(records[i].bytes.size());
    node.record_number = static_cast<std::uint32_t>(i + 1);
    node.data = const_cast<std::uint8_t*>(records[i].bytes.data());  // read only
  }
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    nodes[i - 1].next = &nodes[i];
    nodes[i].previous = &nodes[i - 1];
  }
  if (nodes.empty()) return std::nullopt;
  Picture picture;
  picture.bytes = MimeBitmapGif(&nodes.front());
  picture.type = "image/gif";
  if (picture.bytes.empty()) return std::nullopt;
  return picture;
}

// The picture the renderer names "ITEM/N.X": in the N-th item of the name, the image header that
// follows the graphic record ending at X (offsets count the item's type word), or the bitmap header at X
// (offsets without the type word) or X - 2. A graphic that ended its item has its image in the next one.
std::optional<Picture> ElementPicture(nsf::NOTEHANDLE note, std::string_view item_name, std::size_t n,
                                      std::size_t x) {
  const std::vector<std::vector<StoredRecord>> items = ItemRecords(note, item_name);
  if (n >= items.size()) return std::nullopt;
  const std::vector<StoredRecord>& records = items[n];
  for (std::size_t i = 0; i < records.size(); ++i) {
    const StoredRecord& r = records[i];
    if (r.signature == kSigImageHeader && r.offset == x) return ImageFrom(items, n, i);
    if (r.signature == plat::imaging::kSigBitmapHeader && (r.offset == x || r.offset == x + 2))
      return BitmapFrom(records, i);
  }
  if (!records.empty() && records.front().signature == kSigImageHeader && n > 0 && !items[n - 1].empty() &&
      items[n - 1].back().signature == kSigGraphic)
    return ImageFrom(items, n, 0);
  return std::nullopt;
}

// A page of a whole document shows it as its form does: the export composes the document into the "Body"
// of a scratch note and names the pictures by their place there. The same composition is made again in a
// note that is never saved, and the picture looked up in it.
std::optional<Picture> FormRenderedPicture(nsf::DBHANDLE db, nsf::NOTEHANDLE note, std::string_view item_name,
                                           std::size_t n, std::size_t x) {
  if (item_name != "Body") return std::nullopt;
  nsf::NOTEHANDLE scratch = 0;
  if (nsf::NoteCreate(db, &scratch) != plat::NOERROR) return std::nullopt;
  std::optional<Picture> picture;
  {
    LSXLsiSession session;
    CompoundText text;
    if (text.Open(&session, scratch, "Body") == plat::NOERROR &&
        ComposeDocument(&text, &session, note, 0) == plat::NOERROR && text.Close() == plat::NOERROR)
      picture = ElementPicture(scratch, "Body", n, x);
  }
  nsf::NoteClose(scratch);
  return picture;
}

// The first picture of an image resource's "$ImageData".
std::optional<Picture> ResourcePicture(nsf::DBHANDLE db, std::string_view name) {
  nsf::NOTEID id = 0;
  if (nsf::DesignFindByName(db, name, nsf::NOTE_CLASS_FORM, "+i", &id) != plat::NOERROR) return std::nullopt;
  const OpenNote note(db, id);
  if (!note.ok()) return std::nullopt;
  const std::vector<std::vector<StoredRecord>> items = ItemRecords(note.handle(), "$ImageData");
  for (std::size_t item = 0; item < items.size(); ++item)
    for (std::size_t i = 0; i < items[item].size(); ++i)
      if (items[item][i].signature == kSigImageHeader) return ImageFrom(items, item, i);
  return std::nullopt;
}

std::optional<Picture> PageIcon(std::string_view name, const std::string& data_directory) {
  for (int kind = 0; kind < kLinkIconCount; ++kind) {
    const LinkIcon& icon = GetLinkIcon(static_cast<LinkIconKind>(kind));
    const bool broken = static_cast<LinkIconKind>(kind) == LinkIconKind::kBroken;
    if (plat::EqualsNoCase(name, icon.file_name) || (broken && plat::EqualsNoCase(name, kBrokenLinkWebIcon)))
      return Picture{FromBase64(std::string_view(icon.base64, icon.base64_length)), "image/gif"};
  }
  // Other icons are files of the data directory's "icons" folder.
  std::string path;
  if (name.find_first_of("/\\") != std::string_view::npos ||
      plat::os::ConfinedPath(data_directory + "/icons", name, &path) != plat::NOERROR)
    return std::nullopt;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    // The section twisties and the contents icon that pages name have pictures of their own when the
    // folder holds none, so a page shows them on a host without an icon set.
    for (const std::string_view twisty : {"expand.gif", "collapse.gif"})
      if (plat::EqualsNoCase(name, twisty)) return Picture{FromBase64(kTwistyGif), "image/gif"};
    if (plat::EqualsNoCase(name, "tocicon.gif")) return Picture{FromBase64(kTocIconGif), "image/gif"};
    return std::nullopt;
  }
  std::ifstream file(path, std::ios::binary);
  Picture picture{{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()}, nullptr};
  const std::string file_name(name);
  picture.type = MimeTypeForFile(file_name.c_str());
  if (!file || !picture.type) return std::nullopt;
  return picture;
}

// Splits "/DB.nsf/REST" at the database's ".nsf" (without regard to case).
bool SplitDatabase(std::string_view path, std::string* database, std::string_view* rest) {
  const std::string lower = plat::ToLowerAscii(std::string(path));
  const std::size_t at = lower.find(".nsf/");
  if (path.empty() || path.front() != '/' || at == std::string::npos) return false;
  *database = std::string(path.substr(1, at + 3));
  *rest = path.substr(at + 5);
  return true;
}

}  // namespace

std::optional<HostReply> ServeRenderedElement(const HttpRequest& request, std::string_view user,
                                              const std::string& data_directory) {
  if (request.method() != http::verb::get && request.method() != http::verb::head) return std::nullopt;
  const std::string_view target = request.target();
  const std::size_t question = target.find('?');
  const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  const std::optional<std::string> decoded = Unescaped(target.substr(0, question));
  if (!decoded) return std::nullopt;
  const std::string_view path = *decoded;

  if (path.starts_with("/icons/")) {
    const std::optional<Picture> icon = PageIcon(path.substr(7), data_directory);
    return icon ? PictureReply(request, *icon) : Missing(request);
  }
  std::string database;
  std::string_view rest;
  if (!SplitDatabase(path, &database, &rest)) return std::nullopt;
  const bool image_resource = QueryHas(query, "OpenImageResource");
  const bool document_element = rest.starts_with("0/") && rest.size() > 35 && rest[34] == '/';
  if (!image_resource && !document_element) return std::nullopt;

  // "/__HHHHHHHHLLLLLLLL.nsf/...": the database of that replica id.
  if (database.size() == 22 && database.starts_with("__") && plat::EqualsNoCase(database.substr(18), ".nsf")) {
    plat::TIMEDATE replica{};
    std::size_t high = 0, low = 0;
    if (!HexNumber(std::string_view(database).substr(2, 8), &high) ||
        !HexNumber(std::string_view(database).substr(10, 8), &low))
      return Missing(request);
    replica.Innards[1] = static_cast<std::uint32_t>(high);
    replica.Innards[0] = static_cast<std::uint32_t>(low);
    if (nsf::DbLocateByReplicaId(replica, &database) != plat::NOERROR) return Missing(request);
  }
  const UserDatabase db(database, user);
  if (db.status() == plat::ERR_ACL_NO_ACCESS) return Refused(request, user);
  if (db.status() != plat::NOERROR) return Missing(request);
  if (image_resource) {
    const std::optional<Picture> picture = ResourcePicture(db.handle(), plat::charset::Utf8ToLmbcs(rest));
    return picture ? PictureReply(request, *picture) : Missing(request);
  }

  plat::UNIVERSALNOTEID unid{};
  if (plat::TextToUnid(rest.substr(2, 32), &unid) != plat::NOERROR) return Missing(request);
  const OpenNote note(db.handle(), unid);  // a document hidden by its readers does not open
  if (!note.ok()) return Missing(request);
  const std::string_view element = rest.substr(35);
  const std::size_t slash = element.find('/');
  if (slash == std::string_view::npos) return Missing(request);
  const std::string item = plat::charset::Utf8ToLmbcs(element.substr(0, slash));
  const std::string_view tail = element.substr(slash + 1);

  if (plat::EqualsNoCase(item, "$File")) {
    // "$File/NAME" is the attachment; "$File/NAME/NAME.gif?OpenElement" its icon.
    const std::string name = plat::charset::Utf8ToLmbcs(tail.substr(0, tail.find('/')));
    nsf::AttachmentInfo info;
    if (name.empty() || nsf::AttachmentFind(note.handle(), name, &info) != plat::NOERROR) return Missing(request);
    if (tail.find('/') != std::string_view::npos) {
      const char* gif = GetAttachmentIconGif(name.c_str());
      if (!gif) return Missing(request);
      return PictureReply(request, Picture{FromBase64(gif), "image/gif"});
    }
    std::vector<std::uint8_t> bytes;
    if (nsf::AttachmentRead(note.handle(), info.item, &bytes) != plat::NOERROR) return Missing(request);
    const char* type = MimeTypeForFile(name.c_str());
    return PictureReply(request, Picture{std::move(bytes), type ? type : "application/octet-stream"});
  }

  // "N.X?OpenElement&FieldElemFormat=gif": a picture of the rich-text item.
  const std::size_t dot = tail.find('.');
  if (!QueryHas(query, "OpenElement") || dot == std::string_view::npos) return Missing(request);
  std::size_t n = 0, x = 0;
  if (!Number(tail.substr(0, dot), 10, &n) || !HexNumber(tail.substr(dot + 1), &x)) return Missing(request);
  std::optional<Picture> picture = ElementPicture(note.handle(), item, n, x);
  if (!picture) picture = FormRenderedPicture(db.handle(), note.handle(), item, n, x);
  if (!picture) return Missing(request);
  // The format asked for is the one the renderer named from the stored picture (bitmaps as GIF).
  const std::string format = plat::ToLowerAscii(QueryValue(query, "FieldElemFormat"));
  const char* asked = format == "gif" ? "image/gif" : format == "png" ? "image/png"
                      : format == "jpg" || format == "jpeg" ? "image/jpeg" : nullptr;
  if (!asked || std::strcmp(asked, picture->type) != 0) return Missing(request);
  return PictureReply(request, *picture);
}

}  // namespace qvhost
