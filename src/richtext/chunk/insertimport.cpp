// The import constructions of the insertion steps: a file by the first importer that fits (native
// images, text files, HTML files, a platform import filter, CD files), HTML from the import front doors,
// and the name under which a file is attached (see insertsteps.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "htmlimport/frontends.h"
#include "platform/cd/header.h"
#include "platform/core/text.h"
#include "platform/os/files.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/insertsteps.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/append.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/ops/attachbuilder.h"
#include "richtext/records/attachments.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/fileresource.h"
#include "richtext/records/imagerecords.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"
#include "session/zipstor.h"

namespace insertsteps {
namespace {

// Turns outside content into records at the walk's output: files, HTML and attachments. ImportFile
// tries its importers in a fixed order and takes the first that fits, judging by the path's
// ending, the type name or a registered filter. ImportHtml picks its source by arg1 and reports
// failure through the chunk's program code rather than its return value. AttachFile settles on a
// name in the note before the attachment is built. Options such as alternative text come from the
// session's current option string.
constexpr std::uint16_t kSigAltText = 0xFFCA;
constexpr std::uint16_t kDefaultLineLength = 132;
constexpr long kMaxLineLength = 32000;
constexpr int kAttachmentNameTries = 1000;
constexpr std::size_t kMaxAttachmentName = 255;

bool EndsWithNoCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && plat::EqualsNoCase(text.substr(text.size() - tail.size()), tail);
}

// The part of a name from its last '.' on, or empty.
std::string_view LastPart(std::string_view name) {
  // The dot is part of the result: "a.tar.gz" gives ".gz", so comparisons are made against ".txt"
  // or ".htm".
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::string_view BaseName(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

// Empty when arg4 is 0, when there is no option string, or when the property is absent, as the
// buffer starts zeroed. Callers take empty to mean that no alternative text is written.
std::string AltText(const AlterContext* c) {
  const globalvariables_info* g = c->session->globals;
  char value[kMessageBufferSize] = {};
  if (!c->arg4 || !g->current_option_string) return "";
  GetPropertyValueN(g->current_option_string, "AltText=", std::span<char>(value));
  return value;
}

plat::STATUS WriteAltText(AlterContext* c, const std::string& text) {
  // Leaves room in the message buffer for the 12-byte header and the padding byte.
  const std::size_t n = std::min<std::size_t>(text.size(), kMessageBufferSize - 14);
  auto* r = reinterpret_cast<std::uint8_t*>(c->session->message_buffer);
  // Rounded up to an even record length: 5 characters give 18 and 4 give 16. The exact count is
  // stored at offset 4, so the padding is not taken for text.
  const auto length = static_cast<std::uint16_t>((12 + n + 1) & ~std::size_t{1});
  std::memset(r, 0, length);
  plat::StoreU16(r, kSigAltText);
  plat::StoreU16(r + 2, length);
  plat::StoreU16(r + 4, static_cast<std::uint16_t>(n));
  std::memcpy(r + 12, text.data(), n);
  return AppendCDRecord(r, kSigAltText, length, &c->out);
}

namespace {

}  // namespace

plat::STATUS ImportFile(AlterContext* c) {
  const char* file = c->data_text;
  if (!file || !*file) return plat::ERR_NOT_FOUND;
  const std::string_view path = file;
  const std::string_view type = c->second_text ? c->second_text : "";
  // 1. Native images.
  if (c->item && c->item->ImportNativeImages && path.size() > 4) {
    std::uint16_t kind = 0;
    if (EndsWithNoCase(path, ".gif")) kind = 1;
    else if (EndsWithNoCase(path, ".png")) kind = 3;
    else if (EndsWithNoCase(path, ".jpg") || EndsWithNoCase(path, ".jpeg")) kind = 2;
    // Once the ending matches, the image importer's status is final; a failure does not fall
    // through to the filters below.
    if (kind) {
      const std::string alt = AltText(c);
      return AppendImageFromFile(file, kind, c, 0, 0, alt.empty() ? nullptr : alt.c_str(), nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
    }
  }
  const bool ours = type.size() >= 5 && plat::EqualsNoCase(type.substr(0, 5), "Nuvex");
  // 2. Text files.
  if (ours && plat::EqualsNoCase(LastPart(type), ".txt")) {
    char value[kMessageBufferSize] = {};
    long line = 0;
    if (GetPropertyValueN(c->second_text, "LineLength=", std::span<char>(value))) line = std::strtol(value, nullptr, 10);
    // A missing or non-numeric value leaves 0 and so gives the default: 32000 is kept, while 0 and
    // 32001 both become 132.
    const auto length = line >= 1 && line <= kMaxLineLength ? static_cast<std::uint16_t>(line) : kDefaultLineLength;
    return AppendTextFile(file, length, c);
  }
  // 3. HTML files.
  if (ours && plat::EqualsNoCase(LastPart(type), ".htm")) return ImportHtmlFile(file, c->second_text, c);
  // 4. A platform import filter by type name, else by the file's extension.
  if (const plat::STATUS s = ImportThroughFilter(c, file, c->second_text); s != plat::ERR_ITEM_NOT_FOUND) return s;
  // 5, 6. CD files.
  if (EndsWithNoCase(LastPart(type), ".CD") || EndsWithNoCase(LastPart(path), ".CD")) return AppendCDFile(file, c);
  // The insertion step passes this status on as a failure of the walk; other import errors only
  // set the chunk's program code to 20014 there.
  return plat::ERR_NOT_FOUND;
}

plat::STATUS ImportHtml(AlterContext* c) {
  std::uint16_t s = plat::NOERROR;
  globalvariables_info* g = c->session->globals;
  switch (c->arg1) {
    case 1:
      // With a package open, the name is looked up among the package's entries instead of on disk.
      if (g->package) {
        std::string name = c->data_text ? c->data_text : "";
        zipentry* e = FindZipEntry(g->package, name.data());
        if (e && ReadZipEntry(g->package, e, 1) != 2) {
          const std::uint8_t* data = GetZipEntryData(e);
          s = ImportHtmlText(reinterpret_cast<const char*>(data), e->data_length, c->second_text, c, nullptr, 0);
        }
      } else {
        s = ImportHtmlFile(c->data_text, c->second_text, c);
      }
      break;
    case 3:
      s = ImportHtmlText(c->data_text, 0, c->second_text, c, nullptr, 0);
      // Recorded before the general check at the end, which sees a code already set and so does
      // not replace this one with 20014.
      if (s == plat::ERR_TABLES_TOO_DEEP && c->chunk) c->chunk->last_program_code = s;
      break;
    case 4:
      // The source field's records while the item converts another field, else the item's own.
      if (c->item && c->item->state) {
        rtbody_info* source = c->item->state->import_body[0];
        s = ImportHtmlFromRichText(source ? source : c->item->state->loaded_body, 0, c->second_text, c);
      }
      break;
    default:
      break;
  }
  if (s != plat::NOERROR && c->chunk && !c->chunk->last_program_code) c->chunk->last_program_code = 20014;
  return plat::NOERROR;  // a failed import is no walk failure
}

// Keeps the base name if it is free in the note or if keep is set; otherwise tries Att0, Att1 and
// so on with the file's extension. With "a.txt" and "Att0.txt" taken, the result is "Att1.txt". A
// lookup that returns anything but NOERROR counts as free.
plat::STATUS ChooseAttachmentName(std::uint32_t note, const std::string& base, const std::string& path, bool keep,
                                  std::string* name) {
  *name = base;
  char stored[kMaxAttachmentName + 1];
  if (keep || FindAttachment(note, base.c_str(), 0, std::span<char>(stored)) != plat::NOERROR) return plat::NOERROR;
  // The directory is cut off first, or a dot in it would be taken for the extension:
  // "C:\v1.2\readme" would give ".2\readme" instead of nothing.
  const std::string extension(LastPart(BaseName(path)));
  for (int i = 0; i < kAttachmentNameTries; ++i) {
    std::string candidate = "Att" + std::to_string(i) + extension;
    if (candidate.size() > kMaxAttachmentName) candidate.resize(kMaxAttachmentName);
    if (FindAttachment(note, candidate.c_str(), 0, std::span<char>(stored)) != plat::NOERROR) {
      *name = candidate;
      return plat::NOERROR;
    }
  }
  return 20017;  // every name is taken: never attach under a name in use
}

plat::STATUS AttachFile(AlterContext* c) {
  const std::string_view given = c->second_text && *c->second_text ? c->second_text : "";
  const std::string_view path = c->data_text ? c->data_text : "";
  // A name given in second_text wins over the file's own, and either is reduced to its last path
  // component.
  std::string base(BaseName(given.empty() ? path : given));
  if (base.size() > kMaxAttachmentName) base.resize(kMaxAttachmentName);
  const char* options = c->session->globals->current_option_string;
  char value[kMessageBufferSize] = {};
  // With AlreadyAttached=Yes the name is meant to exist in the note, so it must not be swapped for
  // a generated one.
  const bool keep = options && GetPropertyValueN(options, "AlreadyAttached=", std::span<char>(value)) &&
                    plat::EqualsNoCase(value, "Yes");
  std::string name;
  const plat::STATUS s = ChooseAttachmentName(c->note_handle, base, std::string(path), keep, &name);
  if (s != plat::NOERROR) return s;
  return AttachFileWithIcon(c->data_text, name.c_str(), given.empty() ? nullptr : c->second_text, c->arg1 ? 1 : 0,
                            options, c);
}

}  // namespace insertsteps
