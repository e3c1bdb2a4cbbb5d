// Shared utilities: debug level, folder creation, match modes, attachments from buffers and named
// buffers, header words, icon fonts and icons.
#include "session/utilities.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "collection/colli.h"
#include "platform/charset/translate.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/nsf/item.h"
#include "platform/nsf/object.h"
#include "platform/os/path.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/textsearch.h"
#include "session/attachb64.h"
#include "session/base64.h"
#include "session/cachedstuff.h"
#include "session/escape.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"
#include "session/textlists.h"

namespace {

namespace nsf = plat::nsf;

constexpr std::size_t kMaxFolderPath = 256;
constexpr char kDefaultIconFont[] = "c:\\windows\\fonts\\arialuni.ttf";

bool FolderAccessible(const std::string& host) {
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes one folder (its parent must exist); 0 or the errno of the failure.
int MakeFolder(const std::string& host) { return ::mkdir(host.c_str(), 0777) == 0 || errno == EEXIST ? 0 : errno; }

bool ExistsOrMade(const char* path) {
  std::string host;
  if (plat::os::HostPath(path, &host) != plat::NOERROR) return false;
  return FolderAccessible(host) || (MakeFolder(host) == 0 && FolderAccessible(host));
}

std::string_view PieceText(const cachedstuff_info* piece) {
  return std::string_view(piece->data, std::min(piece->used, piece->capacity));
}

// The attachment name that a whole piece holds (with or without its NUL).
std::string PieceName(const cachedstuff_info* piece) {
  const std::string_view text = PieceText(piece);
  return std::string(text.substr(0, text.find('\0')));
}

std::string WithoutCR(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r') out.push_back(c);
  }
  return out;
}

bool WriteAll(std::FILE* stream, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

// The text pieces of a named buffer translated into the character set, without CR bytes.
plat::STATUS ForEachTranslatedText(LSXLsiSession* session, const char* name, std::uint16_t charset,
                                   auto&& emit) {
  namespace cs = plat::charset;
  const cs::TranslationTablePtr table = cs::OpenTranslationTable(charset);
  if (!table) return plat::ERR_BAD_ARGUMENT_SYS;
  for (cachedstuff_info* s = session->GetNextCache(name, nullptr); s; s = session->GetNextCache(name, s)) {
    if (s->piece_kind != 0 || s->used == 0 || !s->data) continue;
    std::string translated;
    if (cs::Translate(cs::kLmbcsToTable, table.get(), PieceText(s), translated) != plat::NOERROR) {
      translated.assign(PieceText(s));
    }
    if (const plat::STATUS status = emit(WithoutCR(translated))) return status;
  }
  return plat::NOERROR;
}

const char* FontForGroup(unsigned char group) {
  switch (group) {
    case 1: case 2: case 3: case 4: case 5: return kDefaultIconFont;
    case 11: return "c:\\windows\\fonts\\angsa.ttf";
    case 16: return "c:\\windows\\fonts\\meiryo.ttc";
    case 17: return "c:\\windows\\fonts\\batang.ttc";
    case 18: return "c:\\windows\\fonts\\msjh.ttf";
    case 19: return "c:\\windows\\fonts\\msyh.ttf";
    default: return nullptr;
  }
}

void CopyCut(std::string_view text, std::size_t limit, std::span<char> out) {
  const std::size_t n = std::min({text.size(), limit, out.size() - 1});
  std::memcpy(out.data(), text.data(), n);
  out[n] = '\0';
}

}  // namespace

int GetDebugLevel() { return static_cast<int>(plat::IniGetNumber("QuorvelDebug")); }

int CreateDirectoryPath(const char* path) {
  if (!path || !*path) return 0;
  if (ExistsOrMade(path)) return 1;
  const std::string full(path);
  if (full.size() > kMaxFolderPath) {
    plat::LogEvent(0, "Failed to create directory '%s' as it exceeded length allowed", path);
    return 0;
  }
  for (std::size_t at = full.find_first_of("\\/", 1); at != std::string::npos;
       at = full.find_first_of("\\/", at + 1)) {
    const std::string cut = full.substr(0, at);
    if (cut.empty() || cut.back() == ':') continue;  // a drive letter: its root exists
    std::string host;
    if (plat::os::HostPath(cut, &host) != plat::NOERROR) continue;
    if (FolderAccessible(host)) continue;
    if (const int error = MakeFolder(host)) {
      plat::LogEvent(0, "Failed to create directory '%s' with error code %d", cut.c_str(), error);
      return 0;
    }
  }
  if (ExistsOrMade(path)) return 1;
  plat::LogEvent(0, "Directory '%s' inaccessible", path);
  return 0;
}

int TextMatchesByMode(const char* text, std::uint16_t text_length, const char* pattern, std::uint16_t pattern_length,
                      std::uint16_t mode, int wildcards, int case_sensitive, int accent_sensitive, int whole_words,
                      int unused, std::uint16_t* match_length, const plat::charset::TranslationTable* charset) {
  int position = 0;
  std::uint16_t length = 0;
  if (pattern_length != 0) {
    position = FindTextMatch(text ? text : "", text ? text_length : 0, pattern, pattern_length, wildcards,
                             case_sensitive, accent_sensitive, whole_words, unused, &length, charset);
  }
  if (match_length) *match_length = length;
  switch (mode) {
    case kMatchEquals: return position == 0 && length >= text_length ? 1 : 0;
    case kMatchStartsWith: return position == 0 ? 1 : 0;
    case kMatchEndsWith: return position >= 0 && position + length == text_length ? 1 : 0;
    case kMatchContains: return position >= 0 ? 1 : 0;
    default: return 1;
  }
}

cdrecord_info* PreviousRecordNode(rtbody_info* body, cdrecord_info* node) {
  if (!body || !node) return nullptr;
  return node->previous;
}

plat::STATUS AttachBufferAsFile(nsf::DBHANDLE, nsf::NOTEHANDLE note, std::string_view file_name,
                                std::span<const std::uint8_t> bytes) {
  return nsf::AttachBuffer(note, bytes, file_name, 0) & 0x3FFF;
}

plat::STATUS AttachBufferAsFile(nsf::DBHANDLE, nsf::NOTEHANDLE note, std::string_view file_name,
                                std::vector<std::uint8_t>&& bytes) {
  return nsf::AttachBuffer(note, std::move(bytes), file_name, 0) & 0x3FFF;
}

plat::STATUS GetFirstAttachmentName(nsf::NOTEHANDLE note, std::span<char> out) {
  if (out.empty()) return plat::ERR_BAD_ARGUMENT_SYS;
  out[0] = '\0';
  std::vector<nsf::AttachmentInfo> list;
  if (const plat::STATUS status = nsf::AttachmentList(note, &list)) return status;
  if (list.empty()) return plat::ERR_ITEM_NOT_FOUND;
  CopyCut(list.front().name, list.front().name.size(), out);
  return plat::NOERROR;
}

plat::STATUS WriteCachedStuffToFile(LSXLsiSession* session, nsf::NOTEHANDLE note, std::FILE* stream,
                                    const char* name) {
  if (!session || !stream || !name) return plat::ERR_BAD_ARGUMENT_SYS;
  plat::STATUS status = plat::NOERROR;
  for (cachedstuff_info* s = session->GetNextCache(name, nullptr); s; s = session->GetNextCache(name, s)) {
    if (!s->data) continue;
    if (s->piece_kind == 1) {
      status = ExtractAttachmentToFile(note, PieceName(s), nullptr, stream);
    } else if (s->piece_kind == 2) {
      std::uint32_t count = 0;
      status = EncodeAttachmentBase64(session, note, {}, PieceName(s), nullptr, stream, 1, &count);
    } else if (s->used && !WriteAll(stream, WithoutCR(PieceText(s)))) {
      return plat::ERR_BAD_ARGUMENT_SYS;
    }
  }
  return status & 0x3FFF;
}

plat::STATUS RaiseActOnTextForCache(NuvexCollection* collection, const char* name, int* raised) {
  if (!collection || !collection->session || !name) return plat::NOERROR;
  LSXLsiSession* session = collection->session;
  for (cachedstuff_info* s = session->GetNextCache(name, nullptr); s; s = session->GetNextCache(name, s)) {
    if (s->used == 0 || !s->data) continue;
    collection->RaiseActOnText(s->data, static_cast<std::uint16_t>(std::min<std::uint32_t>(s->used, 0xFFFF)));
    if (raised) *raised = 1;
  }
  return plat::NOERROR;
}

plat::STATUS AppendCachedStuffToFile(LSXLsiSession* session, std::FILE* stream, const char* name,
                                     std::uint16_t charset) {
  if (!session || !stream || !name) return plat::ERR_BAD_ARGUMENT_SYS;
  return ForEachTranslatedText(session, name, charset, [stream](const std::string& text) {
    return WriteAll(stream, text) ? plat::NOERROR : plat::ERR_BAD_ARGUMENT_SYS;
  });
}

plat::STATUS AppendCachedStuffToItem(LSXLsiSession* session, nsf::NOTEHANDLE note, const char* item_name,
                                     const char* name, std::uint16_t charset) {
  if (!session || !item_name || !name) return plat::ERR_BAD_ARGUMENT_SYS;
  const plat::STATUS removed = nsf::ItemDelete(note, item_name);
  if (removed != plat::NOERROR && removed != plat::ERR_ITEM_NOT_FOUND) return removed;
  return ForEachTranslatedText(session, name, charset, [&](const std::string& text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return nsf::ItemAppend(note, 0x0003, item_name, nsf::TYPE_TEXT,
                           std::span<const std::uint8_t>(bytes, text.size()));
  });
}

plat::STATUS AttachCachedStuff(LSXLsiSession* session, nsf::DBHANDLE db, nsf::NOTEHANDLE target,
                               nsf::NOTEHANDLE source, std::string_view file_name, const char* name) {
  if (!session || !name) return plat::ERR_BAD_ARGUMENT_SYS;
  std::string content;
  for (cachedstuff_info* s = session->GetNextCache(name, nullptr); s; s = session->GetNextCache(name, s)) {
    if (!s->data) continue;
    if (s->piece_kind == 0) {
      content.append(PieceText(s));
      continue;
    }
    const std::string attachment = PieceName(s);
    nsf::AttachmentInfo info;
    std::vector<std::uint8_t> bytes;
    plat::STATUS status = nsf::AttachmentFind(source, attachment, &info);
    if (status == plat::NOERROR) status = nsf::AttachmentRead(source, info.item, &bytes);
    if (status != plat::NOERROR) {
      char unid[kUnidTextSize];
      plat::LogEvent(0, "%s: Error reading attached file %s in %s", session->message_prefix, attachment.c_str(),
                     FormatNoteUnidText(source, unid));
      continue;
    }
    if (s->piece_kind == 1) {
      content.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      continue;
    }
    std::vector<char> encoded(Base64EncodedLength(static_cast<std::uint32_t>(bytes.size()), 1, 1) + 1);
    std::uint32_t count = 0;
    if (EncodeBufferBase64(session, encoded, bytes, nullptr, 1, 1, &count) == plat::NOERROR) {
      content.append(encoded.data(), count);
    }
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
  return AttachBufferAsFile(db, target, file_name, std::span<const std::uint8_t>(bytes, content.size()));
}

char* EncodeHeaderWord(LSXLsiSession* session, const char* text, std::span<char> out, int encode, int json) {
  if (out.empty()) return nullptr;
  out[0] = '\0';
  const std::string_view input = text ? text : "";
  std::string word;
  if (encode) {
    std::vector<char> encoded(Base64EncodedLength(static_cast<std::uint32_t>(input.size()), 0, 0) + 1);
    std::uint32_t count = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
    EncodeBufferBase64(session, encoded, std::span<const std::uint8_t>(bytes, input.size()), nullptr, 0, 0, &count);
    word = "=?UTF-8?B?" + std::string(encoded.data(), count) + "?=";
  } else {
    word.assign(input);
  }
  if (word.size() + 1 > out.size()) return out.data();
  std::memcpy(out.data(), word.c_str(), word.size() + 1);
  if (json) EscapeJSONInPlace(out);
  return out.data();
}

int ChooseIconFont(LSXLsiSession* session, const char* caption, const char* options, int use_configured,
                   std::span<char> font_out, std::uint32_t* point_size) {
  if (font_out.empty() || !point_size) return 0;
  char configured[64] = {};
  bool have_configured = false;
  if (use_configured) {
    if (options && GetPropertyValueN(options, "IconFont=", configured) && configured[0]) {
      have_configured = true;
    } else if (const auto ini = plat::IniGetString("QuorvelIconFont"); ini && !ini->empty()) {
      CopyCut(*ini, 63, configured);
      have_configured = true;
    }
  }
  if (have_configured) {
    CopyCut(configured, 63, font_out);
  } else if (caption) {
    const char* font = nullptr;
    const void* native = session && session->globals ? session->globals->native_charset : nullptr;
    const auto* bytes = reinterpret_cast<const unsigned char*>(caption);
    const std::size_t n = std::strlen(caption);
    for (std::size_t at = 0; at < n;) {
      const std::uint16_t width = MeasureNativeChar(native, bytes + at, n - at);
      if (width > 1) {
        font = FontForGroup(bytes[at]);
        break;
      }
      at += width ? width : 1;
    }
    if (!font && use_configured) font = kDefaultIconFont;
    if (font) CopyCut(font, 63, font_out);
  }
  if (!use_configured) return 1;

  char size_text[8] = {};
  bool have_size = options && GetPropertyValueN(options, "IconPtSize=", size_text, 4) && size_text[0];
  if (!have_size) {
    if (const auto ini = plat::IniGetString("QuorvelIconPtSize"); ini && !ini->empty()) {
      CopyCut(*ini, 3, size_text);
      have_size = true;
    }
  }
  std::uint32_t size = have_size ? static_cast<std::uint32_t>(std::strtoul(size_text, nullptr, 10)) : 12;
  if (size == 0) size = 12;
  *point_size = std::clamp<std::uint32_t>(size, 8, 72);
  return 1;
}

const char* GetAttachmentIconGif(const char* file_name) {
  const char* fallback = std::strchr(AttachmentIconTable[0], ',') + 1;
  const char* dot = file_name ? std::strrchr(file_name, '.') : nullptr;
  if (!dot) return fallback;
  const std::string_view extension(dot + 1);
  if (extension.empty() || extension.size() > 10) return fallback;
  for (int row = 1; row < kAttachmentIconCount; ++row) {
    const std::string_view entry(AttachmentIconTable[row]);
    if (entry.size() > extension.size() && entry[extension.size()] == ',' &&
        std::equal(extension.begin(), extension.end(), entry.begin(),
                   [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; })) {
      return AttachmentIconTable[row] + extension.size() + 1;
    }
  }
  return fallback;
}
