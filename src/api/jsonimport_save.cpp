// What the JSON import adds to a document as it is saved, and how its failures are worded: the web user's
// QuorvelAuthors item, the process-wide batch ids, and the text of a compute-with-form field error.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "api/jsonimport.h"
#include "platform/cd/field.h"
#include "platform/core/host.h"
#include "platform/core/identity.h"
#include "platform/formula/computeform.h"
#include "platform/nsf/item.h"
#include "platform/textlist/textlist.h"
#include "session/lsxsessi.h"

namespace {

namespace nsf = plat::nsf;

// Supports the saving of imported documents in three separate ways. The authors item is rebuilt as
// a single text list, merging the names already on the note with the web user and the server, and
// is left alone when nothing would change. The error callback turns a field record, a phase and a
// platform message into one line of text in the caller's buffer. Batch ids come from a shared
// atomic counter that follows the tick count.
constexpr char kAuthorsItem[] = "QuorvelAuthors";
// Summary, authors and names.
constexpr std::uint16_t kAuthorsFlags = 0x0064;
constexpr std::size_t kFieldNameLimit = 63;

// The comparison is exact, so names that differ only in case both stay; the order of first
// appearance is kept.
void AddUnique(std::vector<std::string>* entries, std::string_view entry) {
  if (std::find(entries->begin(), entries->end(), entry) == entries->end()) entries->emplace_back(entry);
}

// The entries of every QuorvelAuthors item of the note (one item after this system's saves; notes saved
// before may hold several), without repeats.
std::vector<std::string> ExistingAuthors(nsf::NOTEHANDLE note) {
  std::vector<std::string> entries;
  nsf::ItemRef ref;
  for (plat::STATUS s = nsf::ItemFind(note, kAuthorsItem, &ref); s == plat::NOERROR;
       s = nsf::ItemFindNext(note, ref.id, kAuthorsItem, &ref)) {
    std::span<const std::uint8_t> value;
    if (nsf::ItemValue(note, ref.id, &value) != plat::NOERROR) continue;
    if (ref.type == nsf::TYPE_TEXT_LIST) {
      const std::uint16_t n = plat::ListEntries(value, true);
      for (std::uint16_t i = 0; i < n; ++i) {
        std::string_view text;
        if (plat::ListGetText(value, true, i, &text) == plat::NOERROR) AddUnique(&entries, text);
      }
    } else if (ref.type == nsf::TYPE_TEXT && value.size() >= 2) {
      // The text starts after the first two bytes of the value, which is why shorter values are
      // skipped above.
      AddUnique(&entries, std::string_view(reinterpret_cast<const char*>(value.data()) + 2, value.size() - 2));
    }
  }
  return entries;
}

std::string_view PhaseText(std::uint16_t phase) {
  switch (phase) {
    case plat::kCwfDefaultValue: return " in Default Value formula";
    case plat::kCwfTranslation: return " in Translation formula";
    case plat::kCwfValidation: return " in Validation formula";
    case plat::kCwfComputedValue: return " in Computed Value";
    case plat::kCwfDataType: return " in DataType";
    case plat::kCwfComputedSave: return " in Computed Formula save";
    default: return "";
  }
}

std::string FieldName(std::span<const std::uint8_t> record) {
  plat::cd::FieldRecord field;
  if (plat::cd::ReadFieldRecord(record, &field) != plat::NOERROR) return {};
  // Cuts the name to 63 bytes and returns a copy of it.
  return std::string(field.name.substr(0, kFieldNameLimit));
}

// The last line of the platform's message: what follows its last NUL, line feed, carriage return or form
// feed.
std::string LastLine(plat::MEMHANDLE handle, std::uint16_t length) {
  std::size_t size = 0;
  if (plat::MemSize(handle, &size) != plat::NOERROR) return {};
  const auto* bytes = static_cast<const char*>(plat::MemLock(handle));
  if (!bytes) return {};
  const std::string_view text(bytes, std::min<std::size_t>(length, size));
  // The length 4 is given explicitly because the set begins with a NUL, which would otherwise end
  // it at once. For "Bad value\nUse a number" the cut is at 9 and "Use a number" is returned; a
  // message that ends in a line feed gives an empty line.
  const std::size_t cut = text.find_last_of(std::string_view("\0\n\r\f", 4));
  std::string line(cut == std::string_view::npos ? text : text.substr(cut + 1));
  // The line has been copied by now, so nothing points into the block once it is unlocked.
  plat::MemUnlock(handle);
  return line;
}

}  // namespace

std::uint16_t WriteQuorvelAuthors(LSXLsiSession* session, plat::nsf::NOTEHANDLE note) {
  if (!session || !note || !(session->request_flags & 1)) return 0;
  std::vector<std::string> entries = ExistingAuthors(note);
  const std::size_t before = entries.size();
  const std::string_view web_user = session->user_name;
  if (!web_user.empty()) AddUnique(&entries, web_user);
  const std::string server = plat::ServerName();
  if (!server.empty() && server != web_user) AddUnique(&entries, server);
  if (entries.empty()) return 0;

  // One item holds every name: the names already there and the new ones, each once.
  nsf::ItemRef ref;
  const bool present = nsf::ItemFind(note, kAuthorsItem, &ref) == plat::NOERROR;
  // Nothing is written if no name was added, the flags match exactly and there is no second item.
  // With Ann and Srv1 already listed, user Ann on server Srv1 leaves the count at 2 and the note
  // untouched. The flags must be tested before ItemFindNext, which reuses ref.
  if (present && entries.size() == before && ref.flags == kAuthorsFlags &&
      nsf::ItemFindNext(note, ref.id, kAuthorsItem, &ref) != plat::NOERROR) {
    return 0;
  }
  plat::MEMHANDLE list = 0;
  plat::STATUS status = plat::ListAllocate(true, &list);
  if (status != plat::NOERROR) return status;
  for (const std::string& entry : entries) {
    if ((status = plat::ListAddEntry(list, true, entry)) != plat::NOERROR) break;
  }
  std::size_t size = 0;
  if (status == plat::NOERROR) status = plat::MemSize(list, &size);
  if (status == plat::NOERROR) {
    // The old item goes only after the new list is complete, so a failure while building it leaves
    // the note as it was. The old names are already in entries.
    if (present) nsf::ItemDelete(note, kAuthorsItem);
    status = nsf::ItemAppendBlock(note, kAuthorsFlags, kAuthorsItem, list, static_cast<std::uint32_t>(size));
    if (status == plat::NOERROR) return 0;
  }
  // Reached only on failure; after a successful append the list is not freed here.
  plat::MemFree(list);
  return status;
}

std::uint16_t ReportComputeFieldError(std::span<const std::uint8_t> field_record, std::uint16_t phase,
                                      plat::STATUS, plat::MEMHANDLE error_text, std::uint16_t text_length,
                                      void* context) {
  auto* buffer = static_cast<char*>(context);
  // Without a record or a buffer no text is written, but the answer is still 1.
  if (field_record.empty() || !buffer) return 1;
  std::string text = "Field '" + FieldName(field_record) + "'";
  text += PhaseText(phase);
  if (error_text) {
    text += ": ";
    text += LastLine(error_text, text_length);
  } else {
    text += ". ";
  }
  // A longer text is cut to 511 bytes plus the terminator. A full one reads, for instance, "Field
  // 'Total' in Validation formula: Use a number".
  std::snprintf(buffer, kComputeErrorTextSize, "%s", text.c_str());
  return 1;
}

std::uint64_t NextQuorvelBatchId() {
  static std::atomic<std::uint64_t> last{0};
  const std::uint64_t now = plat::TickCount();
  std::uint64_t taken = last.load();
  std::uint64_t next = 0;
  do {
    // If the last id was 5000 and the tick count is still 5000, the next is 5001. A failed
    // exchange reloads taken with the id another thread stored, so the maximum is worked out again
    // from that.
    next = std::max(now, taken + 1);
  } while (!last.compare_exchange_weak(taken, next));
  return next;
}
