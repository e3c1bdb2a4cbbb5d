// The last rows of the rendering option parser: how images and attachments are handled, how saved files
// are named, the directories they are written to and referenced from, the image database, and the texts
// that replace the URL commands and placeholders of generated links.
#include "render/locationoptions.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/charset/lmbcs.h"
#include "platform/core/log.h"
#include "render/optionreader.h"
#include "session/dbnotes.h"

namespace {

using renderopt::Begins;
using renderopt::Contains;
using renderopt::Is;
using renderopt::Number;
using renderopt::Reader;

constexpr std::uint16_t kImageDbNotOpened = 20017;
constexpr std::size_t kImageServerMax = 127;

std::uint16_t AttachmentHandlingOf(const char* v) {
  if (Contains(v, "IGNORE")) return 0;
  if (Contains(v, "DISK")) return 2;
  if (Contains(v, "NAME")) return 4;
  if (Contains(v, "REF")) return 8;
  if (Contains(v, "URI")) return 16;
  return 1;
}

std::uint16_t ImageHandlingOf(const char* v) {
  if (Contains(v, "IGNORE")) return 0;
  if (Contains(v, "DISK")) return 2;
  if (Contains(v, "RESOURCE")) return 4;
  return 1;
}

void DropTrailing(std::string& text, std::string_view separators) {
  if (!text.empty() && separators.find(text.back()) != std::string_view::npos) text.pop_back();
}

// Rows 134-144: one combined key decides for images and attachments alike; without one, each kind goes
// down its chain of keys until one leaves its bit set.
void ReadFileNaming(Reader& r, RenderContext* c) {
  std::uint32_t& f6 = c->OptionFlags6;
  std::uint32_t& f7 = c->OptionFlags7;
  if (const char* v = r.Text("MD5AsName=")) {
    if (Is(v, "Yes")) {
      f6 |= 0x4 | 0x8;
      f7 &= ~(0x100u | 0x1000u | 0x1u | 0x800u);
    } else if (Is(v, "No")) {
      f6 &= ~(0x4u | 0x8u);
    }
    return;
  }
  if (const char* v = r.Text("UNIDAsFolder=")) {
    if (Is(v, "Yes")) f7 = (f7 | 0x1 | 0x800) & ~(0x100u | 0x1000u);
    else if (Is(v, "No")) f7 &= ~(0x1u | 0x800u);
    return;
  }
  if (const char* v = r.Text("UNIDAsPrefix=")) {
    if (Is(v, "Yes")) f7 = (f7 | 0x100 | 0x1000) & ~(0x1u | 0x800u);
    else if (Is(v, "No")) f7 &= ~(0x100u | 0x1000u);
    return;
  }
  struct Link {
    const char* key;
    std::uint32_t* word;
    std::uint32_t bit;
    std::uint32_t set7;    // OptionFlags7 bits set when the key's bit ends up set
    std::uint32_t clear7;  // and those cleared
  };
  const Link images[] = {{"ImageMD5AsName=", &f6, 0x4, 0, 0x100 | 0x1},
                         {"ImageUNIDFldAsFolder=", &f7, 0x2000, 0x1, 0x100},
                         {"ImageUNIDAsFolder=", &f7, 0x1, 0, 0x100},
                         {"ImageUNIDAsPrefix=", &f7, 0x100, 0, 0x1}};
  const Link attachments[] = {{"AttachmentMD5AsName=", &f6, 0x8, 0, 0x1000 | 0x800},
                              {"AttachmentUNIDFldAsFolder=", &f7, 0x4000, 0x800, 0x1000},
                              {"AttachmentUNIDAsFolder=", &f7, 0x800, 0, 0x1000},
                              {"AttachmentUNIDAsPrefix=", &f7, 0x1000, 0, 0x800}};
  for (const auto& chain : {std::span<const Link>(images), std::span<const Link>(attachments)}) {
    for (const Link& link : chain) {
      r.Flag(link.key, *link.word, link.bit);
      if (*link.word & link.bit) {
        f7 = (f7 | link.set7) & ~link.clear7;
        break;
      }
    }
  }
}

// Rows 152-153: the database that image resources come from.
void OpenImageDatabase(Reader& r, RenderContext* c) {
  LSXLsiSession* s = r.session();
  std::string server;
  bool server_refused = false;
  if (const char* v = r.Text("ImageServer=")) {
    // A longer name is refused rather than cut: a cut name could open another server's database.
    if (std::strlen(v) > kImageServerMax) server_refused = true;
    else server = v;
  }
  std::string path;
  if (const char* v = r.Text("ImageFilePath=")) path = v;
  if (path.empty()) {
    c->OptionFlags1 |= 0x4;
  } else if (server_refused) {
    plat::LogEvent(0, "Quorvel: ImageServer= value longer than %u characters refused",
                   static_cast<unsigned>(kImageServerMax));
    s->last_status = static_cast<std::int16_t>(kImageDbNotOpened);
  } else {
    std::uint32_t db = 0;
    if (OpenDatabaseByName(s, server.c_str(), path.c_str(), &db) == 0 && db) {
      c->ImageDb = db;
      c->OptionFlags1 &= ~0x4u;  // this database is the entry points' to close
    } else {
      s->last_status = static_cast<std::int16_t>(kImageDbNotOpened);
    }
  }
  r.Free(c->DefaultSubdirectory);
}

// The value of a directory key in URL form, read in the message buffer; null when the key is absent.
const char* NormalizedText(Reader& r, const char* key) {
  const char* v = r.Text(key);
  if (v) NormalizeDirectoryURL(r.session()->message_buffer, r.session()->work_buffer1);
  return v;
}

// Rows 154-162 and 165. False when a pooled copy cannot be made.
bool ReadDirectories(Reader& r, RenderContext* c, int to_file, const char* file_name) {
  LSXLsiSession* s = r.session();
  // Default subdirectory: the key, else the caller's file name without directory and extension. It names
  // both a folder and a part of the pictures' URLs, and is kept in stored text (LMBCS) as the key gives it
  // and the URLs are written from; the page's file name arrives in the host's form (UTF-8).
  r.Free(c->DefaultSubdirectory);
  if (const char* v = r.Text("DefaultSubdirectory=")) {
    std::string dir = v;
    DropTrailing(dir, "\\/");
    if (!dir.empty() && !r.Store(c->DefaultSubdirectory, dir.c_str())) return false;
  } else if (!(c->OptionFlags7 & 0x1) && to_file && file_name && *file_name) {
    std::string_view name(file_name);
    if (std::size_t cut = name.find_last_of("\\/"); cut != std::string_view::npos) name = name.substr(cut + 1);
    name = name.substr(0, name.find('.'));
    if (!name.empty() && !r.Store(c->DefaultSubdirectory, plat::charset::Utf8ToLmbcs(name).c_str())) return false;
  }
  // A default for the URL directories of this parse only.
  std::optional<std::string> url_default;
  if (const char* v = NormalizedText(r, "DefaultURLDirectory=")) url_default = v;
  auto or_default = [&]() { return url_default ? *url_default : std::string(); };

  if (const char* v = NormalizedText(r, "ImageURLDirectory=")) {
    if (!r.Store(c->ImageURLDirectory, v)) return false;
  } else if (!r.Store(c->ImageURLDirectory, or_default().c_str())) {
    return false;
  }
  struct Resource {
    const char* key;
    char** field;
    char from, to;
  } resources[] = {{"ResourcePath=", &c->ResourcePath, '/', '\\'}, {"DBResource=", &c->DBResource, '\\', '/'}};
  for (const Resource& resource : resources) {
    std::string text;
    if (const char* v = r.Text(resource.key); v && *v) {
      text = v;
      DropTrailing(text, "\\/");
      std::replace(text.begin(), text.end(), resource.from, resource.to);
    }
    if (text.empty()) r.Free(*resource.field);
    else if (!r.Store(*resource.field, text.c_str())) return false;
  }
  // In-place directories: an empty result empties the field; "*NONE*" stands for an empty image URL.
  auto in_place = [&](const char* key, char*& field, bool none_rule) {
    std::string text;
    if (const char* v = r.Text(key); v && *v) {
      NormalizeDirectoryURL(s->message_buffer, s->work_buffer1);
      text = s->message_buffer;
    } else {
      text = or_default();
    }
    if (text.empty()) {
      r.Free(field);
      return true;
    }
    return r.Store(field, none_rule && text == "*NONE*" ? "" : text.c_str());
  };
  if (!in_place("InPlaceImageURLDirectory=", c->InPlaceImageURLDirectory, true)) return false;
  if (c->AttachmentHandling == 2) {
    std::string dir = c->BasePathname;
    // The folder is given in stored text (LMBCS); the context keeps its host form (UTF-8).
    if (const char* v = r.Text("AttachmentDirectory="); v && *v) {
      dir = plat::charset::LmbcsToUtf8(v);
      DropTrailing(dir, "\\");
    }
    if (!r.Store(c->AttachmentDirectory, dir.c_str())) return false;
  }
  {
    const char* v = NormalizedText(r, "AttachmentURLDirectory=");
    const std::string text = v ? std::string(v) : or_default();
    if (!text.empty() && !r.Store(c->AttachmentURLDirectory, text.c_str())) return false;
  }
  if (!in_place("InPlaceAttachmentURLDirectory=", c->InPlaceAttachmentURLDirectory, false)) return false;
  r.Flag("URLEncodeFilenames=", c->OptionFlags2, 0x8000);
  r.Flag("AutoQuoteHTMLParams=", c->OptionFlags3, 0x2);
  // Base of generated link URLs.
  std::string link;
  if (const char* v = r.Text("LinkURLDirectory=")) {
    if (*v) {
      NormalizeDirectoryURL(s->message_buffer, s->work_buffer1);
      link = s->message_buffer;
      c->OptionFlags2 &= ~0x4000u;
    } else {
      c->OptionFlags2 |= 0x4000;
    }
  } else if (c->MimeMode) {
    link = "/";
  } else if (url_default && !url_default->empty()) {
    link = *url_default;
  } else if (!to_file) {
    link = "/";
  }
  return r.Store(c->LinkURLDirectory, link.c_str());
}

}  // namespace

void NormalizeDirectoryURL(std::span<char> text, std::span<char> scratch) {
  if (text.empty()) return;
  std::size_t length = strnlen(text.data(), text.size());
  if (length == text.size()) text[--length] = '\0';  // keep the text terminated inside its buffer
  if (length == 0) return;
  if (length >= 2 && text[1] == ':' && !scratch.empty()) {
    std::snprintf(scratch.data(), scratch.size(), "file:///%s", text.data());
    length = std::min(strnlen(scratch.data(), scratch.size()), text.size() - 1);
    std::memcpy(text.data(), scratch.data(), length);
    text[length] = '\0';
  }
  if (length && (text[length - 1] == '\\' || text[length - 1] == '/')) text[--length] = '\0';
  std::replace(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length), '\\', '/');
}

bool renderopt::ReadLocationOptions(Reader& r, RenderContext* c, int to_file, const char* file_name) {
  // 128-130: the message for attachments, and how attachments and images are handled.
  r.Free(c->SeeAttachedMsg);
  if (c->OptionFlags5 & 0x80) r.Pooled("SeeAttachedMsg=", c->SeeAttachedMsg);
  if (const char* v = r.Text("AttachmentHandling=")) c->AttachmentHandling = AttachmentHandlingOf(v);
  const char* image_handling = r.Text("ImageHandling=");
  if (image_handling) c->ImageHandling = ImageHandlingOf(image_handling);
  if (image_handling && (c->ImageHandling == 2 || c->ImageHandling == 4)) {
    r.Word("ImageOverwrite=", c->OptionFlags7, 0x4, "No", "Yes");
    r.Flag("ImageUseName=", c->OptionFlags7, 0x2);
    r.Flag("ImageResourceToDisk=", c->OptionFlags7, 0x8);
  }
  if (c->AttachmentHandling == 2 || c->ImageHandling == 2 || c->ImageHandling == 4) ReadFileNaming(r, c);
  // 145: largest image written inline as a data URL.
  if (const char* v = r.Text("DataImages="); v && *v) {
    if (Is(v, "Yes")) c->DataImageLimit = 8192;
    else if (Begins(v, "Max")) c->DataImageLimit = 0xFFFFFFFFu;
    else if (!Is(v, "No")) c->DataImageLimit = std::max<std::uint32_t>(Number(v), 256);
  }
  // 146-147: the directory that saved images go to.
  if (c->LocalDominoSymbols || c->ImageHandling == 2) {
    if (!c->LocalDominoSymbols) {
      const char* v = r.Text("LocalDominoSymbols=");
      if ((!v || !*v) && !to_file && !c->MimeMode) c->LocalDominoSymbols = 1;
    }
    std::string dir = c->BasePathname;
    if (const char* v = r.Text("ImageDirectory="); v && *v) {
      dir = plat::charset::LmbcsToUtf8(v);  // stored text in the options, the host form in the context
      DropTrailing(dir, "\\");
    }
    if (!dir.empty() && !r.Store(c->ImageDirectory, dir.c_str())) return false;
  }
  // 148-151.
  const char* toc = r.Text("IncludeTOC=");
  c->IncludeTOC = toc && !Is(toc, "No") ? 1 : 0;
  r.Free(c->CollectionPrefix);
  if (const char* v = r.Text("CollectionPrefix=")) r.Store(c->CollectionPrefix, v);
  if (const char* v = r.Text("Extension=")) {
    renderopt::CopyCut(c->Extension, sizeof c->Extension, *v ? v : "none", 63);
  } else {
    renderopt::CopyCut(c->Extension, sizeof c->Extension, (c->OptionFlags5 & 0x200) ? ".xhtml" : ".html", 63);
  }
  c->Capsule = 0;
  if (!(c->OptionFlags5 & 0x200)) {
    if (const char* v = r.Text("Capsule="); v && !Is(v, "No"))
      c->Capsule = Is(v, "yes") ? 1 : static_cast<std::uint16_t>(std::min<std::uint32_t>(Number(v), 2));
  }
  // 152-162 and 165.
  if (c->ImageHandling == 4) OpenImageDatabase(r, c);
  if (!ReadDirectories(r, c, to_file, file_name)) return false;
  // 166-180: attachment links and the replacement texts.
  c->AttachmentTextInLink = r.YesNo("AttachmentTextInLink=", 0);
  c->AttachmentNoImageInLink = r.YesNo("AttachmentImageInLink=", c->AttachmentTextInLink ? 0 : 1) ? 0 : 1;
  r.Flag("DoclinksRelative=", c->OptionFlags2, 0x4000);
  struct Pooled {
    const char* key;
    char** field;
  } pooled[] = {
      {"AttachmentGraphic=", &c->AttachmentGraphic},
      {"CSSBulletGraphic=", &c->CSSBulletGraphic},
      {"CSSCircleBulletGraphic=", &c->CSSCircleBulletGraphic},
      {"CSSSquareBulletGraphic=", &c->CSSSquareBulletGraphic},
      {"CSSCheckBulletGraphic=", &c->CSSCheckBulletGraphic},
      {"OpenDatabaseString=", &c->OpenDatabaseString},
      {"OpenViewString=", &c->OpenViewString},
      {"OpenDocumentString=", &c->OpenDocumentString},
      {"OpenImageResourceString=", &c->OpenImageResourceString},
      {"OpenElementString=", &c->OpenElementString},
      {"BlankAltString=", &c->BlankAltString},
      {"FileNamesFld=", &c->FileNamesFld},
  };
  for (const Pooled& p : pooled) r.Pooled(p.key, *p.field);
  return true;
}
