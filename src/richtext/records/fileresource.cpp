// File resources and text read from stored values, text files appended, items copied (see fileresource.h).
#include "richtext/records/fileresource.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cd/header.h"
#include "platform/charset/lmbcs.h"
#include "platform/nsf/item.h"
#include "platform/os/files.h"
#include "platform/os/path.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/refattachments.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"

namespace {

constexpr std::uint32_t kTextOffset = 8;
constexpr std::uint32_t kSegmentDataOffset = 18;
constexpr std::uint32_t kHeaderSizeOffset = 8;
constexpr const char* kFileDataItem = "$FileData";

// Walks the records of every item `name` of the note with `step`. 546 from the lookup when there is no
// such item; 257 for an item that is not rich text (or, with `check_word`, whose type word is not 1);
// ERR_CD_TRUNCATED for a record that runs past its value; else the status that ended the walk (546 from
// a step or a zero record header ends it as done).
template <typename Step>
plat::STATUS WalkNamedItems(std::uint32_t note, const char* name, bool check_word, Step&& step) {
  plat::nsf::ItemRef ref;
  plat::STATUS found = plat::nsf::ItemFind(note, name, &ref);
  if (found != plat::NOERROR) return found;
  for (; found == plat::NOERROR; found = plat::nsf::ItemFindNext(note, ref.id, name, &ref)) {
    if (ref.type != plat::nsf::TYPE_COMPOSITE) return plat::ERR_BAD_ARGUMENT_SYS;
    std::span<const std::uint8_t> value;
    if (const plat::STATUS st = plat::nsf::ItemValue(note, ref.id, &value); st != plat::NOERROR) return st;
    if (value.size() < 2) continue;
    if (check_word && plat::LoadU16(value.data()) != plat::nsf::TYPE_COMPOSITE) return plat::ERR_BAD_ARGUMENT_SYS;
    std::span<const std::uint8_t> rest = value.subspan(2);
    while (rest.size() >= 2) {
      std::uint32_t length = 0;
      std::uint16_t signature = 0;
      plat::STATUS st = ReadRecordHeader(rest, &length, &signature);
      if (st == plat::NOERROR && length > rest.size()) st = plat::ERR_CD_TRUNCATED;
      if (st == plat::NOERROR) st = step(rest.data(), signature, length);
      if (st != plat::NOERROR) return st;
      const std::size_t advance = plat::cd::StoredSpan(length);
      rest = advance < rest.size() ? rest.subspan(advance) : std::span<const std::uint8_t>();
    }
  }
  return plat::ERR_ITEM_NOT_FOUND;  // all items walked
}

// The bytes stored in every item `name` of the note: no resource read from them can hold more.
std::uint64_t StoredBytes(std::uint32_t note, const char* name) {
  std::uint64_t total = 0;
  plat::nsf::ItemRef ref;
  for (plat::STATUS st = plat::nsf::ItemFind(note, name, &ref); st == plat::NOERROR;
       st = plat::nsf::ItemFindNext(note, ref.id, name, &ref)) {
    std::span<const std::uint8_t> value;
    if (plat::nsf::ItemValue(note, ref.id, &value) == plat::NOERROR) total += value.size();
  }
  return total;
}

// Removes /* */ comments in place; a comment starts at "/" "*" with at least 3 bytes after the "/" and
// ends at the first "*/" from its "*" on. The scan goes on after the place of a removed comment, so of two
// adjacent comments the second stays. Answers the new length.
std::uint32_t StripComments(char* text, std::uint32_t n) {
  for (std::uint32_t at = 0; at + 3 < n; ++at) {
    if (text[at] != '/' || text[at + 1] != '*') continue;
    const std::string_view rest(text + at + 1, n - at - 1);
    const std::size_t end = rest.find("*/");
    if (end == std::string_view::npos) continue;
    const std::uint32_t cut = static_cast<std::uint32_t>(end) + 3;  // "/" + up to and with "*/"
    std::memmove(text + at, text + at + cut, n - at - cut);
    n -= cut;
  }
  return n;
}

std::uint32_t DropTrailingBlanks(const char* text, std::uint32_t n) {
  while (n > 1 && text[n - 1] == ' ') --n;
  return n;
}

}  // namespace

plat::STATUS FileResourceRecordCallback(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                        filedata_read_info* info) {
  if (!record || !info) return plat::ERR_BAD_ARGUMENT_SYS;
  // Copies `n` bytes at the running length, never past the buffer's capacity.
  auto copy = [info](const std::uint8_t* from, std::uint32_t n) {
    n = std::min(n, info->capacity - std::min(info->capacity, info->length));
    if (n) std::memcpy(info->buffer + info->length, from, n);
    info->length += n;
  };
  if (info->file_mode) {
    if (signature == SIG_CD_FILEHEADER && length >= kHeaderSizeOffset + 4) {
      if (!info->buffer) {
        info->length = plat::LoadU32(record + kHeaderSizeOffset);
        return plat::ERR_ITEM_NOT_FOUND;  // the size is known: the sizing ends here
      }
    } else if (signature == SIG_CD_FILESEGMENT && info->buffer && length >= kSegmentDataOffset) {
      copy(record + kSegmentDataOffset, std::min<std::uint32_t>(plat::LoadU16(record + 6), length - kSegmentDataOffset));
    }
    return plat::NOERROR;
  }
  if (signature == SIG_CD_TEXT && length >= kTextOffset) {
    if (info->buffer) copy(record + kTextOffset, length - kTextOffset);
    else info->length += length - kTextOffset;
  } else if (signature == SIG_CD_PARAGRAPH && info->paragraph_blank) {
    if (info->buffer) copy(reinterpret_cast<const std::uint8_t*>(" "), 1);
    else info->length += 1;
  }
  return plat::NOERROR;
}

plat::STATUS FileSegmentWriteCallback(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                      filedata_read_info* info) {
  if (!record || !info || !info->file) return plat::ERR_BAD_ARGUMENT_SYS;
  if (signature == SIG_CD_FILEHEADER && length >= kHeaderSizeOffset + 4) {
    info->announced = plat::LoadU32(record + kHeaderSizeOffset);
    info->header_seen = true;
  } else if (signature == SIG_CD_FILESEGMENT && length >= kSegmentDataOffset) {
    std::uint32_t n = std::min<std::uint32_t>(plat::LoadU16(record + 6), length - kSegmentDataOffset);
    if (info->header_seen) n = std::min(n, info->announced - std::min(info->announced, info->length));
    if (n && std::fwrite(record + kSegmentDataOffset, 1, n, info->file) != n) return plat::ERR_FILE_STATUS;
    info->length += n;
  }
  return plat::NOERROR;
}

plat::STATUS ReadFileResource(std::uint32_t note, const char* item_name, char** buffer, std::uint32_t* length,
                              int paragraph_blank, int file_mode, int collapse_whitespace, int strip_comments) {
  if (!item_name || !buffer || !length) return plat::ERR_NO_MEMORY;
  filedata_read_info info;
  info.file_mode = file_mode ? 1 : 0;
  info.paragraph_blank = paragraph_blank ? 1 : 0;
  auto step = [&info](const std::uint8_t* r, std::uint16_t sig, std::uint32_t len) {
    return FileResourceRecordCallback(r, sig, len, &info);
  };
  plat::STATUS status = WalkNamedItems(note, item_name, false, step);
  if (status != plat::ERR_ITEM_NOT_FOUND) return status;
  if (!plat::nsf::ItemIsPresent(note, item_name)) return plat::NOERROR;
  // The size a file header announces comes from the stored data itself: it is held to what the items
  // can hold, so a damaged header cannot ask for gigabytes.
  const std::uint32_t size = static_cast<std::uint32_t>(std::min<std::uint64_t>(info.length, StoredBytes(note, item_name)));
  if (!*buffer || *length < size) {
    std::free(*buffer);
    *buffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1));
    *length = 0;
    if (!*buffer) return plat::ERR_NO_MEMORY;
  }
  std::memset(*buffer, 0, static_cast<std::size_t>(size) + 1);
  *length = size;
  info.buffer = *buffer;
  info.capacity = size;
  info.length = 0;
  status = WalkNamedItems(note, item_name, true, step);
  std::uint32_t n = info.length;
  if (strip_comments) n = DropTrailingBlanks(*buffer, StripComments(*buffer, n));
  if (collapse_whitespace) {
    std::replace_if(*buffer, *buffer + n, [](char c) { return c == '\0' || c == '\r' || c == '\n' || c == '\t'; }, ' ');
    n = DropTrailingBlanks(*buffer, n);
  }
  (*buffer)[n] = '\0';
  return status == plat::ERR_ITEM_NOT_FOUND ? plat::NOERROR : status;
}

plat::STATUS WriteFileResourceToDisk(std::uint32_t note, const char* path) {
  if (!path || !path[0]) return plat::ERR_BAD_ARGUMENT_SYS;
  // Without file data no file is made: an empty file would pass for an empty resource.
  if (!plat::nsf::ItemIsPresent(note, kFileDataItem)) return plat::ERR_ITEM_NOT_FOUND;
  // The caller's path is stored text (LMBCS); the file is made under the name the host gives it (UTF-8).
  std::string host;
  if (plat::os::HostPath(plat::charset::LmbcsToUtf8(path), &host) != plat::NOERROR) return plat::ERR_BAD_ARGUMENT_SYS;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(host.c_str(), "wb"), std::fclose);
  if (!file) return plat::ERR_BAD_ARGUMENT_SYS;
  filedata_read_info info;
  info.file_mode = 1;
  info.file = file.get();
  const plat::STATUS status = WalkNamedItems(note, kFileDataItem, false, [&info](const std::uint8_t* r, std::uint16_t sig,
                                                                                  std::uint32_t len) {
    return FileSegmentWriteCallback(r, sig, len, &info);
  });
  const bool closed = std::fclose(file.release()) == 0;
  if (status != plat::ERR_ITEM_NOT_FOUND) return status;
  return closed ? plat::NOERROR : plat::ERR_FILE_STATUS;
}

namespace {

// Bytes at the end of a UTF-8 text that begin a character the text does not finish (0 when none).
std::size_t UnfinishedUtf8Tail(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return needed > back ? back : 0;
  }
  return 0;
}

// A line of the file (UTF-8) as stored text: runs of whole characters, none longer than a text record
// may be.
plat::STATUS AppendTextLine(std::string_view utf8, const std::uint8_t* header, cdoutput_info* out) {
  constexpr std::size_t kMaxRun = 32000;
  const std::string text = plat::charset::Utf8ToLmbcs(utf8);
  std::string_view rest = text;
  do {
    std::size_t n = plat::charset::MeasureLmbcsText(rest, kMaxRun);
    if (n == 0 && !rest.empty()) n = std::min(rest.size(), kMaxRun);
    if (const plat::STATUS s = AppendCDText(rest.data(), static_cast<std::uint16_t>(n), header, out)) return s;
    rest.remove_prefix(n);
  } while (!rest.empty());
  return plat::NOERROR;
}

}  // namespace

plat::STATUS AppendTextFile(const char* path, std::uint16_t line_size, AlterContext* context) {
  if (!context || !path || line_size < 2) return plat::ERR_BAD_ARGUMENT_SYS;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(plat::os::OpenRegularFile(path, "r"), std::fclose);
  if (!file) {
    if (context->chunk) context->chunk->last_program_code = plat::PC_FILE_UNREADABLE;
    return plat::ERR_UNKNOWN_DESIGN_KIND;
  }
  const std::uint8_t* header = nullptr;
  if (context->item && context->item->state) header = context->item->state->default_text_header;
  else if (context->chunk && context->chunk->item && context->chunk->item->state)
    header = context->chunk->item->state->default_text_header;
  std::vector<char> line(line_size, '\0');
  // The file is UTF-8 text; a character that the line size cuts off goes on with the next line.
  std::string carried;
  while (std::fgets(line.data(), line_size, file.get())) {
    const bool ended = std::memchr(line.data(), '\n', line.size()) != nullptr;
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, '\0');
    std::string text = std::move(carried);
    carried.clear();
    text.append(line.data(), std::strlen(line.data()));
    if (!ended && !std::feof(file.get())) {
      const std::size_t cut = UnfinishedUtf8Tail(text);
      carried = text.substr(text.size() - cut);
      text.resize(text.size() - cut);
    }
    plat::STATUS status = AppendTextLine(text, header, &context->out);
    if (status != plat::NOERROR) return status;
    // A line that ended with a line break (the file goes on) becomes a paragraph.
    if (std::feof(file.get())) break;
    status = AppendCDRecord(context->paragraph_record, SIG_CD_PARAGRAPH, 2, &context->out);
    if (status == plat::NOERROR)
      status = AppendCDRecord(context->pab_reference_record, SIG_CD_PABREFERENCE, 4, &context->out);
    if (status != plat::NOERROR) return status;
    std::fill(line.begin(), line.end(), '\0');
  }
  // Bytes of a character cut off by the end of the file itself.
  if (!carried.empty()) return AppendTextLine(carried, header, &context->out);
  return plat::NOERROR;
}

plat::STATUS CopyNamedItems(std::uint32_t source_note, std::uint32_t target_note, const char* item_name,
                            const char* new_name) {
  if (!item_name) return plat::ERR_BAD_ARGUMENT_SYS;
  const char* name = new_name ? new_name : item_name;
  plat::nsf::ItemRef ref;
  if (plat::nsf::ItemFind(source_note, item_name, &ref) != plat::NOERROR) return plat::NOERROR;
  std::vector<plat::nsf::ITEMID> old_items, added;
  plat::nsf::ItemRef old;
  for (plat::STATUS st = plat::nsf::ItemFind(target_note, name, &old); st == plat::NOERROR;
       st = plat::nsf::ItemFindNext(target_note, old.id, name, &old))
    old_items.push_back(old.id);
  // The copies go in first; the old items leave only when every copy was written.
  for (plat::STATUS st = plat::NOERROR; st == plat::NOERROR;
       st = plat::nsf::ItemFindNext(source_note, ref.id, item_name, &ref)) {
    std::span<const std::uint8_t> value;
    plat::STATUS status = plat::nsf::ItemValue(source_note, ref.id, &value);
    plat::nsf::ITEMID id = 0;
    if (status == plat::NOERROR)
      status = plat::nsf::ItemAppend(target_note, 1, name, ref.type, value.size() >= 2 ? value.subspan(2) : value, &id);
    if (status != plat::NOERROR) {
      for (plat::nsf::ITEMID a : added) plat::nsf::ItemDeleteById(target_note, a);
      return status;
    }
    added.push_back(id);
  }
  for (plat::nsf::ITEMID o : old_items) plat::nsf::ItemDeleteById(target_note, o);
  return plat::NOERROR;
}
