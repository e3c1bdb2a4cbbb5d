// Image and file parts of MIME part items (see mimeparts.h).
#include "mime/mimeparts.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mime/mimepart.h"
#include "mime/mimetext.h"
#include "platform/charset/charset_names.h"
#include "platform/charset/lmbcs.h"
#include "platform/charset/translate.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/os/path.h"
#include "richtext/records/attachments.h"
#include "session/base64.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/utilities.h"

namespace {

namespace nsf = plat::nsf;
using plat::NOERROR;
using plat::STATUS;

constexpr const char* kFileTag = "mimeparts";
constexpr const char* kDefaultFileName = "file001";

std::string_view Rest(std::string_view text, std::size_t at) {
  return at < text.size() ? text.substr(at) : std::string_view();
}

// The bytes of a part: its attachment or its inline body, base64 decoded when so encoded.
std::vector<std::uint8_t> Decoded(std::string_view body, bool base64) {
  if (!base64) return std::vector<std::uint8_t>(body.begin(), body.end());
  std::vector<std::uint8_t> out(body.size() * 3 / 4 + 3);
  out.resize(DecodeBase64(body, out));
  return out;
}

bool ReadAttachment(nsf::NOTEHANDLE note, const std::string& name, std::vector<std::uint8_t>* bytes) {
  std::uint8_t* buffer = nullptr;
  std::uint32_t length = 0;
  if (ReadAttachmentToMemory(note, name.c_str(), &buffer, &length, 0) != NOERROR || !buffer) return false;
  bytes->assign(buffer, buffer + length);
  std::free(buffer);
  return true;
}

char* PoolText(LSXLsiSession* session, std::string_view text) {
  const std::string copy(text);
  return PoolDuplicateText(session, __LINE__, kFileTag, copy.c_str(), 0);
}

void Refuse(LSXLsiSession* session, const std::string& message) {
  if (!session) return;
  std::snprintf(session->error_text, sizeof session->error_text, "%s", message.c_str());
  plat::LogEvent(0, "%s", message.c_str());
  ShowStatusMessage(session->error_text);
}

// The value of a header after `at`: blanks skipped, up to a blank, CR or LF.
std::string HeaderToken(std::string_view headers, std::size_t at) {
  while (at < headers.size() && (headers[at] == ' ' || headers[at] == '\t')) ++at;
  std::string value;
  for (; at < headers.size() && headers[at] != ' ' && headers[at] != '\r' && headers[at] != '\n'; ++at)
    value += headers[at];
  return value;
}

std::string WithoutAngles(std::string value) {
  if (!value.empty() && value.front() == '<') value.erase(0, 1);
  if (const std::size_t close = value.find('>'); close != std::string::npos) value.resize(close);
  return value;
}

// A parameter value after an optional quote, up to a line end, NUL or the closing quote (unquoted: also
// a ";"), at most 254 characters. Inside double quotes a backslash takes the next character as it is, so
// an escaped quote does not end the value.
std::string QuotedValue(std::string_view rest, bool stop_at_semicolon) {
  const bool quoted = !rest.empty() && (rest.front() == '"' || rest.front() == '\'');
  const char quote = quoted ? rest.front() : '\0';
  if (quoted) rest.remove_prefix(1);
  std::string name;
  for (std::size_t i = 0; i < rest.size() && name.size() < 254; ++i) {
    char c = rest[i];
    if (c == '\r' || c == '\n' || c == '\0' || (quoted ? c == quote : stop_at_semicolon && c == ';')) break;
    if (quote == '"' && c == '\\' && i + 1 < rest.size() && rest[i + 1] != '\r' && rest[i + 1] != '\n') c = rest[++i];
    name += c;
  }
  return name;
}

// Text in the named character set as UTF-8: UTF-8 and ASCII as they are, any other set the platform
// knows translated. False for a set it does not know, or a translation that fails.
bool CharsetTextToUtf8(std::string_view charset, std::string_view text, std::string* out) {
  std::string name(charset.substr(0, charset.find('*')));  // "iso-8859-1*fr": the language goes
  const std::string lowered = plat::ToLowerAscii(name);
  if (lowered == "utf-8" || lowered == "utf8" || lowered == "us-ascii" || lowered == "ascii") {
    out->assign(text);
    return true;
  }
  std::int16_t id = name.empty() ? 0 : CharsetIdFromName(name.c_str(), 0);
  if (id <= 0) id = static_cast<std::int16_t>(plat::charset::CharsetFromStandardName(name));
  if (id <= 0) return false;
  if (id == plat::charset::kCharsetUtf8 || id == plat::charset::kCharsetUsAscii) {
    out->assign(text);
    return true;
  }
  const plat::charset::TranslationTablePtr table = plat::charset::OpenTranslationTable(static_cast<std::uint16_t>(id));
  std::string lmbcs;
  return table && plat::charset::Translate(plat::charset::kTableToLmbcs, table.get(), text, lmbcs) == NOERROR &&
         plat::charset::Translate(plat::charset::kLmbcsToUtf8, nullptr, lmbcs, *out) == NOERROR;
}

int HexDigit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// A text holding encoded words ("=?charset?B?...?=" or "=?charset?Q?...?="), each decoded and turned
// into UTF-8; blanks between two encoded words go, other text stays. False when the text holds no encoded
// word, or one that is damaged or in a set the platform does not know.
bool DecodeEncodedWords(std::string_view text, std::string* out) {
  out->clear();
  bool decoded_any = false;
  std::string pending_blanks;  // blanks after an encoded word, dropped when another one follows
  bool after_word = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "=?") == 0) {
      const std::size_t charset_end = text.find('?', i + 2);
      if (charset_end == std::string_view::npos || charset_end + 2 >= text.size() || text[charset_end + 2] != '?')
        return false;
      const char kind = static_cast<char>(plat::AsciiLower(text[charset_end + 1]));
      const std::size_t start = charset_end + 3;
      const std::size_t end = text.find("?=", start);
      if (end == std::string_view::npos || (kind != 'b' && kind != 'q')) return false;
      const std::string_view payload = text.substr(start, end - start);
      std::string bytes;
      if (kind == 'b') {
        bytes.resize(payload.size() * 3 / 4 + 3);
        bytes.resize(DecodeBase64(payload, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size())));
      } else {
        for (std::size_t k = 0; k < payload.size(); ++k) {
          const int hi = payload[k] == '=' && k + 2 < payload.size() ? HexDigit(payload[k + 1]) : -1;
          const int lo = hi >= 0 ? HexDigit(payload[k + 2]) : -1;
          if (lo >= 0) {
            bytes += static_cast<char>(hi * 16 + lo);
            k += 2;
          } else {
            bytes += payload[k] == '_' ? ' ' : payload[k];
          }
        }
      }
      std::string utf8;
      if (!CharsetTextToUtf8(text.substr(i + 2, charset_end - i - 2), bytes, &utf8)) return false;
      *out += utf8;
      pending_blanks.clear();
      after_word = decoded_any = true;
      i = end + 2;
    } else if (after_word && (text[i] == ' ' || text[i] == '\t')) {
      pending_blanks += text[i++];
    } else {
      *out += pending_blanks;
      pending_blanks.clear();
      after_word = false;
      *out += text[i++];
    }
  }
  *out += pending_blanks;
  return decoded_any;
}

// A parameter value that may run over folded header lines: quoted up to its closing quote, else up to a
// ";"; a line end followed by a blank continues the value (the line end goes), any other ends it.
std::string FoldedValue(std::string_view rest) {
  const bool quoted = !rest.empty() && rest.front() == '"';
  if (quoted) rest.remove_prefix(1);
  std::string value;
  for (std::size_t i = 0; i < rest.size() && value.size() < 4096; ++i) {
    const char c = rest[i];
    if (c == '\r' || c == '\n') {
      std::size_t k = i;
      while (k < rest.size() && (rest[k] == '\r' || rest[k] == '\n')) ++k;
      if (k < rest.size() && (rest[k] == ' ' || rest[k] == '\t')) {
        i = k - 1;
        continue;
      }
      break;
    }
    if (c == '\0' || (quoted ? c == '"' : c == ';')) break;
    if (quoted && c == '\\' && i + 1 < rest.size()) {
      value += rest[++i];
      continue;
    }
    value += c;
  }
  return value;
}

// The value after "name=" or "filename=" when it is made of encoded words, decoded; empty otherwise.
std::string EncodedWordValue(std::string_view rest) {
  std::string_view word = rest;
  if (!word.empty() && (word.front() == '"' || word.front() == '\'')) word.remove_prefix(1);
  if (!plat::StartsWithNoCase(word, "=?")) return {};
  std::string decoded;
  return DecodeEncodedWords(plat::TrimView(FoldedValue(rest)), &decoded) ? decoded : std::string();
}

// A name given in the extended parameter form "filename*=charset'language'text" (the text with %XX
// escapes), possibly split into numbered sections "filename*0*=", "filename*1*=" and so on, turned from
// its character set into UTF-8; a set the platform does not know answers empty.
std::string ExtendedFileName(std::string_view headers) {
  const auto value_at = [&](std::string_view key) -> std::pair<std::string_view, bool> {
    for (std::size_t at = FindInText(headers, key); at != std::string_view::npos;
         at = FindInText(headers, key, at + 1)) {
      if (at > 0 && std::isalnum(static_cast<unsigned char>(headers[at - 1]))) continue;
      std::string_view rest = Rest(headers, at + key.size());
      const bool encoded = !rest.empty() && rest.front() == '*';
      if (encoded) rest.remove_prefix(1);
      if (rest.empty() || rest.front() != '=') continue;
      rest.remove_prefix(1);
      return {rest, encoded};
    }
    return {std::string_view(), false};
  };
  const auto unescape = [](std::string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
        out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
        i += 2;
      } else {
        out += text[i];
      }
    }
  };
  // The whole value, or the numbered sections in order.
  std::vector<std::pair<std::string_view, bool>> sections;
  if (auto whole = value_at("filename*"); !whole.first.empty() && whole.second == false) {
    sections.push_back({whole.first, true});  // "filename*=": the star was the key's own
  } else {
    for (int n = 0; n < 100; ++n) {
      auto section = value_at("filename*" + std::to_string(n));
      if (section.first.empty()) break;
      sections.push_back(section);
    }
  }
  if (sections.empty()) return {};
  std::string name;
  std::string charset;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto [rest, encoded] = sections[i];
    std::string text = QuotedValue(rest, true);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    if (i == 0) {
      if (!encoded) return {};
      const std::size_t first = text.find('\'');
      const std::size_t second = first == std::string::npos ? first : text.find('\'', first + 1);
      if (second == std::string::npos) return {};
      charset = text.substr(0, first);
      text.erase(0, second + 1);
    }
    if (encoded) unescape(text, name);
    else name += text;
  }
  std::string utf8;
  return CharsetTextToUtf8(charset.empty() ? std::string_view("us-ascii") : std::string_view(charset), name, &utf8)
             ? utf8
             : std::string();
}

// The file name of a part: the extended form "filename*=" when given, else the value after "filename=":
// encoded words ("=?charset?B?...?=", "=?charset?Q?...?=", possibly over folded lines) decoded into
// UTF-8, else the text after an optional quote up to a line end, NUL or the closing quote (at most 254
// characters).
std::string FileNameOf(std::string_view headers) {
  if (std::string extended = ExtendedFileName(headers); !extended.empty()) return extended;
  const std::size_t at = FindInText(headers, "filename=");
  if (at == std::string_view::npos) return {};
  const std::string_view rest = Rest(headers, at + 9);
  if (std::string decoded = EncodedWordValue(rest); !decoded.empty()) return decoded;
  return QuotedValue(rest, false);
}

// The Content-ID of a part, without its angle brackets: the identifier between "<" and ">" after
// "Content-ID", else the value after "Content-ID:".
std::string ContentIdOf(std::string_view headers) {
  if (const std::size_t cid = FindInText(headers, "Content-ID"); cid != std::string_view::npos) {
    const std::size_t open = headers.find('<', cid);
    const std::size_t close = open == std::string_view::npos ? open : headers.find('>', open);
    if (close != std::string_view::npos) return std::string(headers.substr(open + 1, close - open - 1));
  }
  if (const std::size_t at = FindInText(headers, "Content-ID:"); at != std::string_view::npos)
    return WithoutAngles(HeaderToken(headers, at + 11));
  return {};
}

// Whether the part's "Content-Disposition" header says "attachment".
bool DeclaredAttachment(std::string_view headers) {
  const std::size_t at = FindInText(headers, "Content-Disposition");
  if (at == std::string_view::npos) return false;
  std::string_view value = Rest(headers, at + 19);
  while (!value.empty() && (value.front() == ':' || value.front() == ' ' || value.front() == '\t'))
    value.remove_prefix(1);
  return plat::StartsWithNoCase(value, "attachment");
}

// The value of a "name=" parameter (not the one of "filename="): encoded words decoded as for the file
// name, else the text after an optional quote up to the closing quote, a ";" or a line end.
std::string NameParameter(std::string_view headers) {
  for (std::size_t at = FindInText(headers, "name="); at != std::string_view::npos;
       at = FindInText(headers, "name=", at + 1)) {
    if (at > 0 && std::isalnum(static_cast<unsigned char>(headers[at - 1]))) continue;
    if (std::string decoded = EncodedWordValue(Rest(headers, at + 5)); !decoded.empty()) return decoded;
    return QuotedValue(Rest(headers, at + 5), true);
  }
  return {};
}

// The name given to a picture that carries none: the default file name with its type's extension.
std::string PictureFileName(std::string_view headers) {
  static constexpr std::pair<std::string_view, std::string_view> kExtensions[] = {
      {"image/gif", ".gif"}, {"image/jpeg", ".jpg"}, {"image/jpg", ".jpg"}, {"image/pjpeg", ".jpg"},
      {"image/png", ".png"}, {"image/x-png", ".png"}};
  for (const auto& [type, extension] : kExtensions)
    if (FindInText(headers, type) != std::string_view::npos)
      return std::string(kDefaultFileName) + std::string(extension);
  return kDefaultFileName;
}

// Whether the message's HTML part names the Content-ID by "cid:", as a whole value. The HTML is
// decoded once per walk; the import option text that the caller's own decoding left stays.
bool ShownByContentId(nsf::NOTEHANDLE note, MimeCollectContext* context, const std::string& content_id) {
  if (content_id.empty()) return false;
  if (!context->html) {
    context->html.emplace();
    const std::string kept_options = MimeImportOptions();
    char* text = nullptr;
    std::uint32_t length = 0;
    if (context->item_name &&
        GetMimeTextAsHtml(note, context->item_name, "text/html", 1, &text, &length, nullptr) == NOERROR && text)
      context->html->assign(text, length);
    std::free(text);
    RestoreMimeImportOptions(kept_options);
  }
  const std::string reference = "cid:" + content_id;
  const std::string_view html = *context->html;
  for (std::size_t at = FindInText(html, reference); at != std::string_view::npos;
       at = FindInText(html, reference, at + 1)) {
    const std::size_t end = at + reference.size();
    if (end == html.size() || std::strchr("\"' >)&;\t\r\n", html[end]) || html[end] == '\0') return true;
  }
  return false;
}

}  // namespace

std::string ConfinedFileName(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  name = plat::TrimView(name);
  bool refused = name.empty() || name == "." || name == ".." || name.find(':') != std::string_view::npos;
  for (char c : name) refused = refused || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  return refused ? std::string(kDefaultFileName) : std::string(name);
}

STATUS SaveMimeImagePart(nsf::NOTEHANDLE note, nsf::ITEMID, nsf::ITEMID value_block, std::uint32_t,
                         MimeCollectContext* context) {
  std::span<const std::uint8_t> value;
  if (!context || nsf::ItemValue(note, value_block, &value) != NOERROR) return kMimeNotThisPart;
  MimePartView part;
  // 1. Body parts with a header text that names an image, of any size the part holds.
  if (!ReadMimePart(value, &part) || part.part_type != kMimePartBody || part.headers.empty() ||
      FindInText(part.headers, "image/") == std::string_view::npos)
    return kMimeNotThisPart;
  const std::string_view h = part.headers;
  LSXLsiSession* session = context->session;
  const char* prefix = session ? session->message_prefix : "";
  // 2. Encoding, Content-ID and the kind.
  bool base64 = false;
  if (const std::size_t cte = FindInText(h, "Content-Transfer-Encoding"); cte != std::string_view::npos) {
    std::string_view rest = Rest(h, cte);
    const std::size_t semicolon = rest.find(';');
    const std::size_t next_type = FindInText(rest, "Content-type");
    rest = rest.substr(0, std::min(semicolon, next_type));
    base64 = FindInText(rest, "base64") != std::string_view::npos;
  }
  const std::string content_id = ContentIdOf(h);
  if (FindInText(h, "image/svg") != std::string_view::npos) {
    Refuse(session, std::string(prefix) + ": Rendering skipped due to SVG images");
    return kMimeUnsupportedImage;
  }
  std::uint16_t kind = 0;
  for (std::size_t ct = FindInText(h, "Content-type"); ct != std::string_view::npos;
       ct = FindInText(h, "Content-type", ct + 1)) {
    if (ct + 12 < h.size() && h[ct + 12] == '-') continue;
    std::string_view v = Rest(h, ct + 12);
    while (!v.empty() && (v.front() == ':' || v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    const auto is = [&](std::string_view type) {
      return plat::StartsWithNoCase(v, type) &&
             (v.size() == type.size() || std::strchr("; \t\r\n\"", v[type.size()]) != nullptr);
    };
    if (is("image/gif")) kind = 1;
    else if (is("image/jpg") || is("image/jpeg") || is("image/pjpeg")) kind = 2;
    else if (is("image/png") || is("image/x-png")) kind = 3;
    else if (plat::StartsWithNoCase(v, "image/")) {
      const std::size_t end = v.find_first_of("; \t\r\n");
      const std::string type(v.substr(0, std::min<std::size_t>(end, 64)));
      Refuse(session, std::string(prefix) + ": Rendering skipped due to unsupported image type '" + type + "'");
      return kMimeUnsupportedImage;
    }
    break;
  }
  if (kind == 0) return NOERROR;
  // 3. The bytes.
  std::vector<std::uint8_t> bytes;
  bool from_attachment = false;
  std::string attachment_name;
  std::string stored_name;
  if (part.flags & kMimePartBodyInDbObject) {
    stored_name = std::string(part.body.substr(0, std::min<std::size_t>(part.body.find('\0'), 2047)));
    attachment_name = plat::charset::Utf8ToLmbcs(stored_name);
    std::vector<std::uint8_t> raw;
    if (ReadAttachment(note, attachment_name, &raw)) {
      bytes = base64 ? Decoded(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()), true) : raw;
      from_attachment = true;
    }
  } else {
    bytes = Decoded(part.body, base64);
  }
  if (bytes.empty()) return NOERROR;
  // 4. The entry.
  if (context->folder && *context->folder) CreateDirectoryPath(context->folder);
  if (!from_attachment) {
    const std::size_t disposition = FindInText(h, "Content-Disposition:");
    const std::string_view d = disposition == std::string_view::npos ? std::string_view() : Rest(h, disposition);
    const std::size_t attachment = FindInText(d, "attachment");
    const std::size_t inline_at = FindInText(d, "inline");
    if (attachment != std::string_view::npos && (inline_at == std::string_view::npos || attachment < inline_at)) {
      const std::string name = FileNameOf(Rest(d, attachment));
      if (!name.empty()) {
        // The file name may name an attachment of the note that holds the picture; when the note holds
        // none of that name (the message carries the picture in the part itself), the part's own bytes
        // stay, so that the picture is still shown. The name still serves references by file name.
        attachment_name = plat::charset::Utf8ToLmbcs(name);
        std::vector<std::uint8_t> stored;
        if (ReadAttachment(note, attachment_name, &stored)) {
          bytes = std::move(stored);
          from_attachment = true;
        }
      }
    }
  }
  auto* entry = static_cast<MimeImageEntry*>(PoolAllocatePointer(session, __LINE__, kFileTag, sizeof(MimeImageEntry), 1));
  if (!entry) {
    plat::LogEvent(plat::ERR_NO_MEMORY, "Out of memory at %d in %s", __LINE__, kFileTag);
    return plat::ERR_NO_MEMORY;
  }
  *entry = MimeImageEntry{};
  if (!bytes.empty()) {
    entry->data = static_cast<std::uint8_t*>(
        PoolAllocatePointer(session, __LINE__, kFileTag, static_cast<std::uint32_t>(bytes.size()), 0));
    if (!entry->data) {
      PoolFree(session, __LINE__, kFileTag, entry);
      plat::LogEvent(plat::ERR_NO_MEMORY, "Out of memory at %d in %s", __LINE__, kFileTag);
      return plat::ERR_NO_MEMORY;
    }
    std::memcpy(entry->data, bytes.data(), bytes.size());
    entry->size = static_cast<std::uint32_t>(bytes.size());
  }
  entry->kind = kind;
  entry->stored_as_file = from_attachment ? 1 : 0;
  if (!content_id.empty()) entry->content_id = PoolText(session, content_id);
  if (!attachment_name.empty()) entry->file_name = PoolText(session, attachment_name);
  if (!stored_name.empty() && stored_name != attachment_name) entry->stored_file_name = PoolText(session, stored_name);
  MimeImageEntry** tail = &context->head;
  while (*tail) tail = &(*tail)->next;
  *tail = entry;
  return NOERROR;
}

MimeImageEntry* SaveMimeImageParts(nsf::NOTEHANDLE note, const char* item_name, const char* folder, int,
                                   std::uint16_t* out_status, LSXLsiSession* session) {
  if (out_status) *out_status = 0;
  MimeCollectContext context;
  context.session = session;
  context.folder = folder;
  if (!note || !item_name) return nullptr;
  nsf::ItemRef ref;
  if (nsf::ItemFind(note, item_name, &ref) != NOERROR || ref.type != nsf::TYPE_MIME_PART) return nullptr;
  do {
    const STATUS s = SaveMimeImagePart(note, ref.id, ref.id, ref.value_length, &context);
    if (s == kMimeUnsupportedImage) {
      if (out_status) *out_status = kMimeUnsupportedImage;
      break;
    }
  } while (nsf::ItemFindNext(note, ref.id, item_name, &ref) == NOERROR);
  return context.head;
}

void FreeMimeImageEntries(LSXLsiSession* session, MimeImageEntry* head) {
  while (head) {
    MimeImageEntry* next = head->next;
    for (void* p : {static_cast<void*>(head->data), static_cast<void*>(head->content_id),
                    static_cast<void*>(head->file_name), static_cast<void*>(head->stored_file_name)})
      if (p) PoolFree(session, __LINE__, kFileTag, p);
    PoolFree(session, __LINE__, kFileTag, head);
    head = next;
  }
}

STATUS SaveMimeFilePart(nsf::NOTEHANDLE note, nsf::ITEMID, nsf::ITEMID value_block, std::uint32_t,
                        MimeCollectContext* context) {
  std::span<const std::uint8_t> value;
  if (!context || nsf::ItemValue(note, value_block, &value) != NOERROR) return kMimeNotThisPart;
  MimePartView part;
  // 1. File parts held in the item, of any size the part holds.
  if (!ReadMimePart(value, &part) || part.part_type != kMimePartBody || part.headers.empty() ||
      (part.flags & kMimePartBodyInDbObject))
    return kMimeNotThisPart;
  const std::string_view h = part.headers;
  const std::size_t disposition = FindInText(h, "Content-Disposition");
  const bool inline_file =
      (FindInText(h, "application/") != std::string_view::npos || FindInText(h, "name=") != std::string_view::npos) &&
      disposition != std::string_view::npos && FindInText(h, "inline", disposition) != std::string_view::npos;
  // Attached to the note, the parts replace the MIME field that held them: a part the text will not
  // show keeps its bytes as an attachment. That is a picture whose Content-ID the HTML never names (the
  // import shows the others from the part itself), or any other part declared as an attachment.
  bool picture = false;
  if (!inline_file) {
    if (context->folder && *context->folder) return kMimeNotThisPart;
    picture = FindInText(h, "image/") != std::string_view::npos;
    const bool shown = picture && !context->plain_text && ShownByContentId(note, context, ContentIdOf(h));
    if (picture ? shown : !DeclaredAttachment(h)) return kMimeNotThisPart;
  }
  // 2-3. Encoding and name (confined to the folder: its last component, never a path).
  const bool base64 = FindInText(h, "base64") != std::string_view::npos;
  std::string given = FileNameOf(h);
  if (!inline_file && given.empty()) given = NameParameter(h);
  std::string name = ConfinedFileName(given);
  if (picture && name == kDefaultFileName) name = PictureFileName(h);
  std::string stored = plat::charset::Utf8ToLmbcs(name);
  if (stored.size() > 2047) stored.resize(plat::charset::MeasureLmbcsText(stored, 2047));
  // 4. The content: into the folder, else attached.
  const std::vector<std::uint8_t> bytes = Decoded(part.body, base64);
  if (!inline_file && bytes.empty()) return kMimeNotThisPart;
  if (context->folder && *context->folder && CreateDirectoryPath(context->folder)) {
    std::string host_folder;
    std::string path;
    if (plat::os::HostPath(context->folder, &host_folder) == NOERROR &&
        plat::os::ConfinedPath(host_folder, name, &path) == NOERROR) {
      if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (std::fclose(f) == 0 && written) return NOERROR;
        std::remove(path.c_str());
      }
    }
  }
  return AttachBufferAsFile(nsf::NoteDb(note), note, stored, bytes);
}

STATUS SaveMimeFileParts(nsf::NOTEHANDLE note, const char* item_name, const char* folder, LSXLsiSession* session,
                         MimeTextShown shown) {
  if (!note || !item_name) return NOERROR;
  MimeCollectContext context;
  context.session = session;
  context.folder = folder;
  context.item_name = item_name;
  context.plain_text = shown == MimeTextShown::kPlain;
  nsf::ItemRef ref;
  if (nsf::ItemFind(note, item_name, &ref) != NOERROR || ref.type != nsf::TYPE_MIME_PART) return NOERROR;
  STATUS first_failure = NOERROR;
  std::vector<nsf::ITEMID> ids;
  do ids.push_back(ref.id);
  while (nsf::ItemFindNext(note, ref.id, item_name, &ref) == NOERROR);
  // The items are listed first: attaching a file adds items to the note while it is walked.
  for (nsf::ITEMID id : ids) {
    const STATUS s = SaveMimeFilePart(note, id, id, 0, &context);
    if (s == kMimeUnsupportedImage) return s;
    if (s != NOERROR && s != kMimeNotThisPart && first_failure == NOERROR) first_failure = s;
  }
  return first_failure;
}
