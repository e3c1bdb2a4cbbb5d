// A MIME field of the item's note turned into a rich-text field of the same name: its HTML (or plain
// text) part decoded and imported through the default chunk, its file and image parts kept as
// attachments of the note; the import's end shows the attachments nothing references by their icons and
// removes those a synchronisation added whose reference is gone.
// Also the small fixed-answer members that sit beside the conversion, and the stored-form removal.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "htmlimport/frontends.h"
#include "mime/mimeparts.h"
#include "mime/mimetext.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/text.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "platform/core/log.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/mimefield.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/attachments.h"
#include "session/designcreate.h"
#include "session/entities.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace {

constexpr std::int16_t kDefaultCharset = 171;
constexpr std::size_t kPlainPiece = 4000;

bool ContainsNoCase(std::string_view text, std::string_view word) {
  if (word.empty() || word.size() > text.size()) return false;
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at)
    if (plat::EqualsNoCase(text.substr(at, word.size()), word)) return true;
  return false;
}

// The UTF-8 form of a character code.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The character a reference stands for ("&eacute;", "&#233;", "&#xE9;"), or 0. Codes 128 to 159 are
// read as the Windows Latin-1 characters they stand for in mail, as an HTML page reads them.
std::uint32_t ReferenceCode(std::string_view reference) {
  static constexpr std::uint16_t kWindows1252[32] = {
      0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
      0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E,
      0x0178};
  std::uint32_t code = 0;
  if (reference.starts_with("#")) {
    const bool hex = reference.size() > 1 && (reference[1] == 'x' || reference[1] == 'X');
    const std::string_view digits = reference.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 7) return 0;
    for (const char c : digits) {
      const int v = c >= '0' && c <= '9' ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
      if (v < 0) return 0;
      code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
    }
  } else {
    for (std::size_t i = 0; i < kHtmlEntityCount && HtmlEntityTable[i].name; ++i)
      if (reference == HtmlEntityTable[i].name) {
        code = HtmlEntityTable[i].code;
        break;
      }
  }
  if (code >= 0x80 && code < 0xA0) code = kWindows1252[code - 0x80];
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return 0;
  return code;
}

// The decoder hands a plain-text part over as HTML (markup characters and bytes it could not read as
// UTF-8 as references, line ends as " <br />"): appended as text it would show that markup, so it is
// turned back into the text it was.
std::string PlainFromDecoded(std::string_view html) {
  std::string text;
  text.reserve(html.size());
  for (std::size_t at = 0; at < html.size();) {
    if (html.substr(at, 7) == " <br />") {
      text += '\n';
      at += 7;
      continue;
    }
    if (html[at] == '&') {
      const std::size_t end = html.find(';', at);
      if (end != std::string_view::npos && end - at <= 12) {
        if (const std::uint32_t code = ReferenceCode(html.substr(at + 1, end - at - 1))) {
          AppendUtf8(text, code == 0xA0 ? ' ' : code);
          at = end + 1;
          continue;
        }
      }
    }
    text += html[at++];
  }
  return text;
}

// The names of the note's attachments.
std::vector<std::string> AttachmentNames(std::uint32_t note) {
  std::vector<plat::nsf::AttachmentInfo> list;
  plat::nsf::AttachmentList(note, &list);
  std::vector<std::string> names;
  for (const auto& a : list) names.push_back(a.name);
  return names;
}

}  // namespace

plat::STATUS NuvexRTItem::ConvertFromMIMEBackend(std::uint32_t, const char* field, const char* properties, int,
                                                const char*, int) {
  delete default_chunk;
  default_chunk = nullptr;
  if (state) state->container_type = 0;
  const std::uint32_t note = note_handle;
  if (!note || !field || !*field || !state) return plat::ERR_BAD_ARGUMENT_SYS;
  const char* props = properties ? properties : "";

  // The character set the attachment names are read in.
  char value[kMessageBufferSize] = {};
  std::uint16_t charset = 0;
  if (GetPropertyValueN(props, "CSID=", std::span<char>(value))) charset = static_cast<std::uint16_t>(std::atoi(value));
  if (!charset && GetPropertyValueN(props, "charset=", std::span<char>(value)))
    charset = static_cast<std::uint16_t>(CharsetIdFromName(value, kDefaultCharset));
  if (!charset) charset = kDefaultCharset;

  // The HTML part, else the plain-text part.
  int remote = 1;
  if (GetPropertyValueN(props, "AllowRemoteImages=", std::span<char>(value)) && plat::EqualsNoCase(value, "no"))
    remote = 0;
  std::string text;
  bool html = true;
  plat::STATUS status = DecodeMimeFieldText(note, field, "text/html", remote, &text);
  if (status == kMimeRemoteImagesRefused || (status == plat::NOERROR && text.empty()) || status == kMimeNoMatch) {
    html = false;
    text.clear();
    status = DecodeMimeFieldText(note, field, "text/plain", 1, &text);
  }
  if (status == kMimeRemoteImagesRefused || status == kMimeNoMatch) status = plat::ERR_BAD_ARGUMENT_SYS;
  const std::string decoder_options = MimeImportOptions();
  const char* import_options = *props || decoder_options.empty() ? props : decoder_options.c_str();

  MimeImageEntry* images = nullptr;
  std::vector<std::string> kept_files;  // the attachments this conversion adds, for a plain text's icons
  if (status == plat::NOERROR) {
    std::erase(text, '\0');
    // Whatever refuses the conversion runs before any file part is attached: a refused conversion leaves
    // the field as it is, and a note that already held the field's files would get them twice when the
    // conversion is tried again.
    if (html) {
      std::uint16_t image_status = 0;
      images = SaveMimeImageParts(note, field, nullptr, 0, &image_status, session);
      if (image_status == kMimeUnsupportedImage) status = kMimeUnsupportedImage;
    }
    if (status == plat::NOERROR && html && !text.empty()) {
      // A first pass parses the HTML alone, so that HTML the importer cannot take leaves the field as it is.
      AlterContext check;
      check.session = session;
      check.item = this;
      check.note = note;
      status = ImportHtmlText(text.c_str(), static_cast<std::uint32_t>(text.size()), import_options, &check, nullptr, 1);
    }
    // The field's files, kept as attachments whichever text is imported: once the field is replaced,
    // nothing else holds them. A plain text shows no picture, so then every picture is kept as well.
    if (status == plat::NOERROR) {
      const std::vector<std::string> before = AttachmentNames(note);
      status = SaveMimeFileParts(note, field, nullptr, session, html ? MimeTextShown::kHtml : MimeTextShown::kPlain);
      for (std::string& name : AttachmentNames(note))
        if (std::find(before.begin(), before.end(), name) == before.end()) kept_files.push_back(std::move(name));
    }
    if (status == kMimeUnsupportedImage) {
      FreeMimeImageEntries(session, images);
      IsConnected = 0;
      return kMimeUnsupportedImage;
    }
  }
  if (status != plat::NOERROR) {
    FreeMimeImageEntries(session, images);
    ShowStatusMessage("Zalto: Unable to convert from named MIME field");
    return status;
  }

  status = CreateBlankRichTextItem();
  if (status != plat::NOERROR) {
    FreeMimeImageEntries(session, images);
    return status;
  }
  IsConnected = 1;
  InitialFontTable();
  char stored_mime[] = "mime.htm";
  MatchAttachmentName(note, std::span<char>(stored_mime), 0);
  ResetDefaultChunk();
  if (!default_chunk) {
    FreeMimeImageEntries(session, images);
    return plat::ERR_NO_MEMORY;
  }
  if (default_chunk->state) default_chunk->state->image_parts = images;

  if (!text.empty()) {
    if (html) {
      // The import's end deals with the attachments its HTML does not refer to: it removes those a
      // synchronisation added and the text no longer shows, and shows every other one by its icon at the
      // end, so that none is lost. An image part the HTML shows by its Content-ID is referenced already.
      FreeAttachmentList(state);
      ListAttachments(session, note, charset, &state->attachments, 0);
      for (const MimeImageEntry* image = images; image; image = image->next) {
        if (!image->content_id || !image->file_name) continue;
        if (!ContainsNoCase(text, std::string("cid:") + image->content_id)) continue;
        for (attachment_entry_info* e = state->attachments; e; e = e->next)
          if (plat::EqualsNoCase(e->stored_name, image->file_name)) e->mark = 1;
      }
      default_chunk->AppendHTML("IN", text.c_str(), import_options);
      FreeAttachmentList(state);
    } else {
      // The decoded text is UTF-8; the field stores its text in the Notes character set. Pieces end on
      // character boundaries, so that no character is split between two of them.
      text = PlainFromDecoded(text);
      for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(text.size(), at + kPlainPiece);
        while (end < text.size() && end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        const std::string piece = plat::charset::Utf8ToLmbcs(std::string_view(text).substr(at, end - at));
        default_chunk->AppendText(piece.c_str(), static_cast<std::uint16_t>(piece.size()), "Plain 10pt");
        at = end;
      }
    }
  }
  // As the HTML import's end does for the attachments its text does not show, a plain text ends with the
  // icon of each file the conversion kept, so that the text still leads to them.
  if (!html)
    for (const std::string& name : kept_files)
      default_chunk->AppendFileAttachment(name.c_str(), name.c_str(), 1, "AlreadyAttached='Yes'", 1);
  if (default_chunk->state) default_chunk->state->image_parts = nullptr;
  FreeMimeImageEntries(session, images);
  return plat::NOERROR;
}

plat::STATUS NuvexRTItem::ConvertFromHTML(const char*, const char*, std::uint32_t, const char*, const char*,
                                         const char*, int) {
  return plat::NOERROR;
}

plat::STATUS NuvexRTItem::ReplaceTextInFileResource(const char*, const char*) { return plat::NOERROR; }

const char* NuvexRTItem::SuggestOutputFormat(const char*, const char*, const char*) { return "html"; }

plat::STATUS NuvexRTItem::RemoveFileImageFromMime(const char*) { return plat::NOERROR; }

const char* NuvexRTItem::AddFileImageToMime(const char*) { return "/icons/fileatt.gif"; }

plat::STATUS NuvexRTItem::UnstoreForm(const char* properties) {
  if (!note_handle) return plat::ERR_BAD_ARGUMENT_SYS;
  return RemoveDataFields(session, note_handle, properties);
}
