// Attachment files next to the page (see attachmentfiles.h): the file path and URL path of an attachment
// (MD5 name, document id as folder or prefix), the names event, the extraction into the attachment
// directory, the DISK mode link and the URI mode download link with the file inline.
#include "render/optionbits.h"
#include "render/attachmentfiles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/webguard.h"
#include "collection/colli.h"
#include "mime/mimetypes.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/nsf/object.h"
#include "platform/os/path.h"
#include "render/attachments.h"
#include "render/attrtext.h"
#include "render/constructs.h"
#include "render/exportnames.h"
#include "render/graphicgroup.h"
#include "render/rendercontext.h"
#include "render/textpath.h"
#include "richtext/item/rtitem.h"
#include "session/base64.h"
#include "session/formattext.h"
#include "session/lsxsessi.h"
#include "session/md5.h"
#include "session/propstr.h"
#include "session/utilities.h"

namespace {

using construct::Put;



std::string Scheme(const std::string& dir) { return dir.size() > 1 && dir[1] == ':' ? "file://" : ""; }

std::string Extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot + 1 == name.size() ? "" : name.substr(dot + 1);
}

bool HasImageExtension(const std::string& display) {
  std::string lower = display;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const char* e : {".gif", ".jpg", ".jpeg", ".png"})
    if (lower.find(e) != std::string::npos) return true;
  return false;
}

// The paths of one attachment: the platform file path (what the names event and the log show), the
// part of it below the attachment directory, and the URL path.
struct AttachmentPaths {
  std::string file;
  std::string relative;
  std::string url;
};

std::uint16_t BuildPaths(RenderContext* c, const AttachmentNames& n, const std::string& plain, AttachmentPaths* p) {
  const std::string dir = c->AttachmentDirectory ? c->AttachmentDirectory : "";
  const std::string url_dir = c->AttachmentURLDirectory ? c->AttachmentURLDirectory : ".";
  std::string relative, url;
  char md5[64] = {};
  const std::uint32_t note = AttachmentNoteOf(c);
  if ((c->OptionFlags6 & kOF6AttachmentMd5Name) && note &&
      MD5HexOfAttachment(note, std::span<char>(md5, sizeof md5), n.name.c_str(), nullptr) == plat::NOERROR) {
    const std::string image_url = c->ImageURLDirectory ? c->ImageURLDirectory : "";
    relative = md5;
    url = Scheme(image_url) + image_url + (image_url.empty() ? "" : "/") + md5;
    const std::string ext = Extension(plain);
    if (!ext.empty()) {
      relative += "." + ext;
      url += "." + ext;
    } else {
      relative += "_" + plain;
      url += "_" + plain;
    }
  } else {
    url = Scheme(url_dir) + url_dir + (url_dir.empty() ? "" : "/");
    if (c->OptionFlags7 & (kOF7AttachmentUnidFolder | kOF7AttachmentUnidPrefix | kOF7UnidItemFolder)) {
      std::string unid(c->unique_id, ::strnlen(c->unique_id, sizeof c->unique_id));
      if (unid.empty()) unid = RenderNoteUnid(c);
      unid = PlainFileName(unid);
      const std::string item = PlainFileName(c->item && c->item->FieldName ? plat::charset::LmbcsToUtf8(c->item->FieldName) : "Body");
      if (c->OptionFlags7 & kOF7UnidItemFolder) {
        relative = unid + "\\" + item + "\\";
        url += unid + "/" + item + "/";
      } else if (c->OptionFlags7 & kOF7AttachmentUnidFolder) {
        relative = unid + "\\";
        url += unid + "/";
      } else {
        relative = unid + "_";
        url += unid + "_";
      }
    }
    relative += plain;
    url += plain;
  }
  p->relative = relative;
  p->file = dir + "\\" + relative;
  p->url = url;
  if (p->file.size() >= kAttachmentPathBlock || p->url.size() >= kAttachmentPathBlock) return plat::ERR_PATH_TOO_LONG;
  return 0;
}

// The names event of the collection, else of the chunk: the caller may rename both paths. A replied file
// path must lie below the attachment directory; one that does not is refused (no file is written for it).
std::uint16_t RaiseNamesEvent(RenderContext* c, const AttachmentNames& n, AttachmentPaths* p) {
  if (!(c->OptionFlags7 & kOF7AttachmentNamesEvent)) return 0;
  std::string kind = "File";
  if (const std::string ext = Extension(p->file); !ext.empty() && ext.find('\\') == std::string::npos) kind += "," + ext;
  if (n.display_given && n.display != n.name) kind += "," + plat::charset::LmbcsToUtf8(n.display);
  ExportNamesReply reply;
  if (!RaiseExportNames(c, kind, p->file, p->url, kAttachmentPathBlock, &reply)) return 0;
  if (!reply.url.empty()) {
    if (reply.url.size() >= kAttachmentPathBlock) return plat::ERR_PATH_TOO_LONG;
    p->url = reply.url;
  }
  if (!reply.file.empty()) {
    const std::string& f = reply.file;
    if (f.size() >= kAttachmentPathBlock) return plat::ERR_PATH_TOO_LONG;
    const std::string dir = c->AttachmentDirectory ? c->AttachmentDirectory : "";
    std::string relative = f;
    if (!dir.empty() && f.size() > dir.size() + 1 && plat::StartsWithNoCase(f, dir) &&
        (f[dir.size()] == '\\' || f[dir.size()] == '/'))
      relative = f.substr(dir.size() + 1);
    p->file = f;
    p->relative = relative;
  }
  return 0;
}

// The host path of the file below the attachment directory, or "" when it would leave the directory.
std::string HostPathOf(const RenderContext* c, const AttachmentPaths& p) {
  const std::string dir = c->AttachmentDirectory ? c->AttachmentDirectory : "";
  if (dir.empty()) return "";
  std::string root, host;
  if (plat::os::HostPath(dir, &root) != plat::NOERROR) return "";
  if (plat::os::ConfinedPath(root, p.relative, &host) != plat::NOERROR) return "";
  return host;
}

std::string UrlText(const RenderContext* c, std::string url) {
  if (c->OptionFlags2 & kOF2URLEncodeFilenames) {
    std::string out;
    for (char ch : url) {
      if (ch == '\\') out += '/';
      else if (ch == ' ') out += "%20";
      else out += ch;
    }
    url = out;
  }
  return AttributeText(url);
}

// Link content: the configured graphic, else the icon with its caption (unless the options keep the
// image out of the link), then the name as text when asked for.
std::uint16_t LinkContent(RenderContext* c, const AttachmentNames& n, bool icon) {
  std::string out;
  if (c->AttachmentGraphic) {
    out += FormatText("<img src=\"%s\" alt=\" %s \" border=\"0\"%s>", AttributeText(c->AttachmentGraphic).c_str(),
                      n.escaped_title.c_str(), construct::EmptySuffix(c));
  } else if (icon) {
    std::uint16_t s = 0;
    out += AttachmentIconImage(c, n, &s);
    if (s) return s;
  }
  if (c->AttachmentTextInLink) out += n.escaped_title;
  return Put(c, out);
}

}  // namespace

std::string PlainFileName(const std::string& name) {
  const std::size_t cut = name.find_last_of("/\\");
  std::string plain = cut == std::string::npos ? name : name.substr(cut + 1);
  plain.erase(std::remove_if(plain.begin(), plain.end(), [](char ch) { return ch == ':' || ch == '\0'; }), plain.end());
  if (plain.empty() || plain == "." || plain == "..") return "attachment";
  return plain;
}

std::uint16_t WriteAttachmentBase64(RenderContext* c, std::uint32_t note, const std::string& name) {
  plat::nsf::AttachmentInfo info;
  if (const plat::STATUS s = plat::nsf::AttachmentFind(note, name, &info)) return static_cast<std::uint16_t>(s);
  std::vector<std::uint8_t> carry;
  std::vector<char> text;
  std::uint16_t status = 0;
  const auto write = [&](std::span<const std::uint8_t> bytes) -> std::uint16_t {
    text.assign(bytes.size() / 3 * 4 + 16, '\0');
    std::uint32_t count = 0;
    EncodeBufferBase64(c->session, text, bytes, nullptr, 1, 0, &count);
    return Put(c, std::string_view(text.data(), std::min<std::size_t>(count, text.size())));
  };
  const plat::STATUS s = plat::nsf::AttachmentExtractTo(note, info.item, [&](std::span<const std::uint8_t> piece) {
    carry.insert(carry.end(), piece.begin(), piece.end());
    const std::size_t whole = carry.size() / 3 * 3;
    if (whole) {
      status = write(std::span<const std::uint8_t>(carry.data(), whole));
      carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(whole));
    }
    return static_cast<plat::STATUS>(status);
  });
  if (!status && !carry.empty()) status = write(carry);
  return status ? status : static_cast<std::uint16_t>(s);
}

std::uint16_t RenderAttachmentFile(RenderContext* c, const AttachmentNames& n, AttachmentStep* step) {
  const bool disk = c->AttachmentHandling == 2;
  const std::string plain = PlainFileName(plat::charset::LmbcsToUtf8(n.name));
  AttachmentPaths paths;
  if (const std::uint16_t s = BuildPaths(c, n, plain, &paths)) return s;
  const std::uint32_t note = AttachmentNoteOf(c);
  plat::nsf::AttachmentInfo info;
  const plat::STATUS lookup = note ? plat::nsf::AttachmentFind(note, n.name, &info) : plat::ERR_ITEM_NOT_FOUND;
  if (const std::uint16_t s = RaiseNamesEvent(c, n, &paths)) return s;
  const bool files_refused = WebRefusesFilePath(c->session);
  std::uint16_t status = static_cast<std::uint16_t>(lookup);
  std::string host;
  if (disk && !files_refused) {
    host = HostPathOf(c, paths);
    if (host.empty()) {
      status = plat::ERR_PATH_ESCAPES;
    } else {
      const std::size_t cut = host.rfind('/');
      if (cut != std::string::npos && !CreateDirectoryPath(host.substr(0, cut).c_str())) host.clear();
    }
  }
  if (disk) {
    if (lookup == plat::NOERROR && !host.empty()) {
      std::remove(host.c_str());
      if (QuorvelDebugLevel() > 0) plat::LogEvent(0, "DBG: Saving attachment to '%s'", paths.file.c_str());
      status = static_cast<std::uint16_t>(plat::nsf::AttachmentExtractToHostFile(note, info.item, host));
    }
    if (c->OptionFlags6 & kOF6UseFileReference) {
      std::string escaped;
      EncodeStoredText(c, c->SeeAttachedMsg ? c->SeeAttachedMsg : "Attached file: ", TextMode::kMarkup, &escaped);
      if (const std::uint16_t s = Put(c, "<i>(" + escaped + "'" + n.escaped_title + "')</i>")) return s;
      return status;
    }
    const std::string extra = AttachmentOptionText(c, "ExtraFileHotspotParams=");
    std::string open = n.wrapper + (extra.empty() ? "<a href=\"" : "<a " + extra + " href=\"");
    const std::string display = plat::charset::LmbcsToUtf8(n.display);
    if ((c->OptionFlags5 & kOF5ImageAttachmentsAtBottom) && HasImageExtension(display)) {
      std::string anchor = plain;
      std::replace(anchor.begin(), anchor.end(), '.', '-');
      const char* attribute = c->OutputFormat == 4 ? "id" : "name";
      open += FormatText("#%s\" %s=\"%s\"%s>", AttributeText(AnchorId(anchor)).c_str(), attribute,
                         AttributeText(AnchorId(anchor + "-icon")).c_str(), n.link_style.c_str());
      std::string source;
      if (c->DataImageLimit > 0) {
        std::string lower = display;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const char* type = lower.find(".gif") != std::string::npos                                         ? "gif"
                           : lower.find(".jpg") != std::string::npos || lower.find(".jpeg") != std::string::npos ? "jpeg"
                                                                                                            : "png";
        // The marker is replaced by the attachment's data when the trailer is written.
        if (n.name.find("]>") == std::string::npos) source = FormatText("data:image/%s;base64,<[%s]>", type, n.name.c_str());
      } else {
        source = UrlText(c, paths.url);
      }
      std::string entry = FormatText("<a %s=\"%s\"></a><i>Click on attached image '%s' below to return to where it is attached.</i>",
                                     attribute, AttributeText(AnchorId(anchor)).c_str(), n.escaped_title.c_str());
      entry += FormatText("<br%s><br%s><a href=\"#%s\"><img src=\"%s\" alt=\"%s\" border=\"0\"%s></a><br%s><br%s><br%s>",
                          construct::EmptySuffix(c), construct::EmptySuffix(c), AttributeText(AnchorId(anchor + "-icon")).c_str(), source.c_str(),
                          n.escaped_title.c_str(), construct::EmptySuffix(c), construct::EmptySuffix(c), construct::EmptySuffix(c), construct::EmptySuffix(c));
      AppendTrailerEntry(c, entry);
    } else {
      open += UrlText(c, paths.url) + "\"" + n.link_style + ">";
    }
    if (const std::uint16_t s = Put(c, open)) return s;
    const bool icon_closes = RunIconClosesWrapper(c, n);
    step->icon_closes = icon_closes;
    if (const std::uint16_t s = LinkContent(c, n, !icon_closes && c->AttachmentNoImageInLink == 0)) return s;
    if (!icon_closes) {
      if (!n.wrapper.empty()) PushCloseTag(c, 0, (c->OptionFlags6 & 0x400) ? "</figure>" : "</td></tr></table>");
      PushCloseTag(c, 0, "</a>");
      step->link_open = true;
      step->open_tag = open.substr(n.wrapper.size());
    }
    return status;
  }
  // URI: the whole file inline.
  if (lookup != plat::NOERROR || !note) return status;
  const std::string extra = AttachmentOptionText(c, "ExtraFileHotspotParams=");
  const std::string type = MimeTypeForFile(plat::charset::LmbcsToUtf8(n.display).c_str());
  std::string open = n.wrapper + "<a download=\"" + n.escaped_title + "\"" + (extra.empty() ? "" : " " + extra) +
                     " href=\"data:" + AttributeText(type) + ";base64,";
  if (const std::uint16_t s = Put(c, open)) return s;
  if (const std::uint16_t s = WriteAttachmentBase64(c, note, n.name)) return s;
  if (const std::uint16_t s = Put(c, "\"" + n.link_style + ">")) return s;
  if (const std::uint16_t s = LinkContent(c, n, false)) return s;
  if (RunIconClosesWrapper(c, n)) {
    step->icon_closes = true;
    return 0;
  }
  if (!n.wrapper.empty()) PushCloseTag(c, 0, (c->OptionFlags6 & 0x400) ? "</figure>" : "</td></tr></table>");
  PushCloseTag(c, 0, "</a>");
  step->link_open = true;
  // A link carrying the whole file is not opened again after a nested paragraph.
  step->open_tag.clear();
  return 0;
}
