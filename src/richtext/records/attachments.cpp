// The "$FILE" attachment family (see attachments.h). Every routine walks a snapshot of the note's
// attachments in item order (the note store's list), so that deleting one never disturbs the walk.
#include "richtext/records/attachments.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/charset/translate.h"
#include "platform/core/log.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "platform/nsf/values.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/textsearch.h"

namespace nsf = plat::nsf;

namespace {

// Keeps the low 14 bits of a store status, so that callers compare plain codes: 0x4104 becomes
// 0x0104.
constexpr plat::STATUS kStatusMask = 0x3FFF;
constexpr std::uint32_t kCopyPiece = 16384;
// In CopyAttachmentToNote, names of this many bytes or more get a short "att" name instead of a
// longer one when the name is taken.
constexpr std::size_t kShortNameLimit = 24;
// Capacity passed for both translated name fields of an entry; it must not exceed the size of
// those arrays.
constexpr std::size_t kListName = 256;

using Attachments = std::vector<nsf::AttachmentInfo>;

// The list is a copy, and FindExact returns pointers into it. A caller must keep the list in a
// variable for as long as it uses such a pointer.
Attachments Snapshot(std::uint32_t note) {
  Attachments all;
  nsf::AttachmentList(note, &all);
  return all;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // The sizes are compared first, because std::equal takes no end for `b`. The casts matter since
  // tolower is undefined for negative char values other than EOF.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  // The size test must come first: with a suffix longer than the text the subtraction would wrap
  // and substr would throw.
  return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Copies `text` into the buffer, cut to fit, NUL-terminated.
void CopyOut(std::string_view text, std::span<char> out) {
  // An empty span has no room even for the NUL, and size() - 1 would wrap.
  if (out.empty()) return;
  const std::size_t n = std::min(text.size(), out.size() - 1);
  // An empty view may have a null data pointer, which memcpy must not be given.
  if (n != 0) std::memcpy(out.data(), text.data(), n);
  out[n] = 0;
}

std::string_view NameIn(std::span<const char> buffer) {
  // The scan stops at the end of the buffer, so a name that fills it without a NUL is still read
  // within bounds.
  return std::string_view(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

// When several names differ only in case, the first in item order wins. The result is null when
// there is no match.
const nsf::AttachmentInfo* FindExact(const Attachments& all, std::string_view name) {
  for (const auto& a : all) {
    if (EqualsNoCase(a.name, name)) return &a;
  }
  return nullptr;
}

bool IsStoredMimePart(std::string_view name) {
  // "mime.htm" is the shortest match; "MIME12.HTM" matches too, "mime12.html" does not.
  return name.size() >= 8 && StartsWithNoCase(name, "mime") && EndsWithNoCase(name, ".htm");
}
// ".icon.gif" has 9 characters, so at least one must stand in front: "a.icon.gif" matches, the
// bare suffix does not.
bool IsGeneratedIcon(std::string_view name) { return name.size() >= 10 && EndsWithNoCase(name, ".icon.gif"); }
bool EndsInLetter(std::string_view name) {
  // "notes.txt" ends in a letter; "data.001" and "song.mp3" do not, and neither does an empty
  // name.
  return !name.empty() && std::isalpha(static_cast<unsigned char>(name.back()));
}
// An empty file whose name ends in a non-letter: left out of the list, deleted by the purge.
bool IsEmptyLeftover(const nsf::AttachmentInfo& a) { return a.object.FileSize == 0 && !EndsInLetter(a.name); }

void LogReadFailure(plat::STATUS status, std::uint32_t note, std::string_view name) {
  plat::ORIGINATORID oid;
  // The 32 zeros stand in the log line when the note's header cannot be read, so the failure is
  // logged either way.
  std::string unid(32, '0');
  if (nsf::NoteHeaderGet(note, nsf::NOTE_HDR_OID, &oid) == plat::NOERROR) unid = plat::UnidToText(plat::UnidOf(oid));
  const std::string n(name);
  plat::LogEvent(status, "%s: Error reading attached file %s in %s", "Zalto LSX", n.c_str(), unid.c_str());
}

// "report.001.pdf" shows as "report.pdf": the part between the last two "." is a "." and three digits.
std::string DisplayName(std::string_view stored) {
  // In "report.001.pdf" `last` is 10 and `before` is 6, so `part` is ".001" and the result joins
  // "report" and ".pdf". "report.2024.pdf" has a part of 5 characters and stays as it is.
  const std::size_t last = stored.rfind('.');
  if (last == std::string_view::npos || last == 0) return std::string(stored);
  const std::size_t before = stored.rfind('.', last - 1);
  if (before == std::string_view::npos) return std::string(stored);
  const std::string_view part = stored.substr(before, last - before);
  const bool numbered = part.size() == 4 && std::all_of(part.begin() + 1, part.end(), [](char c) {
                          return std::isdigit(static_cast<unsigned char>(c));
                        });
  if (!numbered) return std::string(stored);
  return std::string(stored.substr(0, before)) + std::string(stored.substr(last));
}

}  // namespace

plat::STATUS FindAttachment(std::uint32_t note, const char* name, std::uint16_t length, std::span<char> stored_name) {
  if (name == nullptr) return plat::ERR_BAD_ARGUMENT_SYS;
  // A length of 0 means that `name` is NUL-terminated; otherwise at most `length` bytes are read,
  // ending earlier at a NUL.
  const std::string_view wanted(name, length != 0 ? strnlen(name, length) : std::strlen(name));
  const Attachments all = Snapshot(note);
  const nsf::AttachmentInfo* a = FindExact(all, wanted);
  if (a == nullptr) return plat::ERR_ITEM_NOT_FOUND;
  // The caller gets the stored spelling: a search for "REPORT.PDF" may return "report.pdf". An
  // empty span skips this.
  CopyOut(a->name, stored_name);
  return plat::NOERROR;
}

// `name` is both input and output. It is rewritten only when it is empty and `take_first` is set;
// after an ordinary match it keeps the caller's spelling and character set.
std::int32_t FindAttachmentByName(std::uint32_t note, std::span<char> name, int take_first, int from_utf8) {
  if (name.empty()) return 0;
  std::string wanted(NameIn(name));
  if (from_utf8 && !wanted.empty()) {
    char native[2048] = {};
    std::uint32_t n = TranslateToLMBCS(nullptr, wanted.data(), static_cast<std::int32_t>(wanted.size()), native,
                                       sizeof native, plat::charset::kCharsetUtf8);
    // Bounds the returned length to the buffer, and the next line drops a NUL counted in it.
    // Either would make the size differ from the stored name's and the comparison fail.
    n = std::min<std::uint32_t>(n, sizeof native - 1);
    if (n > 0 && native[n - 1] == 0) --n;
    wanted.assign(native, n);
  }
  const Attachments all = Snapshot(note);
  if (wanted.empty()) {
    if (!take_first || all.empty()) return 0;
    CopyOut(all.front().name, name);
    return 1;
  }
  return FindExact(all, wanted) != nullptr ? 1 : 0;
}

// Despite its name this deletes the attachment it finds, and returns 1 only when the deletion
// succeeded. With an empty name and `take_first` the victim is the first attachment of the note,
// whose name is put into the buffer.
std::int32_t MatchAttachmentName(std::uint32_t note, std::span<char> name, int take_first) {
  if (name.empty()) return 0;
  // A copy, not a view, because the buffer may be overwritten below.
  const std::string wanted(NameIn(name));
  const Attachments all = Snapshot(note);
  const nsf::AttachmentInfo* match = nullptr;
  if (wanted.empty()) {
    if (!take_first || all.empty()) return 0;
    match = &all.front();
    CopyOut(match->name, name);
  } else {
    // An exact name anywhere wins over a fuzzy match earlier in the note.
    match = FindExact(all, wanted);
    const std::size_t dot = wanted.rfind('.');
    if (match == nullptr && dot != std::string::npos) {
      const std::string_view head = std::string_view(wanted).substr(0, dot);
      const std::string_view tail = std::string_view(wanted).substr(dot + 1);
      for (const auto& a : all) {
        // "report.pdf" is split into "report" and "pdf" and so matches "report.001.pdf" as well as
        // "report2.pdf". The length test rules out "reportpdf", which has 9 characters against 10.
        // The first such name in item order is taken.
        if (wanted.size() <= a.name.size() && StartsWithNoCase(a.name, head) && EndsWithNoCase(a.name, tail)) {
          match = &a;
          break;
        }
      }
    }
  }
  if (match == nullptr) return 0;
  return nsf::ItemDeleteById(note, match->item) == plat::NOERROR ? 1 : 0;
}

plat::STATUS GetAttachmentSize(std::uint32_t db, std::uint32_t note, const char* name, std::uint32_t* size,
                               int stored_size) {
  // Tested before the lookup, so success with a null `size` does not show that the attachment
  // exists.
  if (size == nullptr) return plat::NOERROR;
  if (name == nullptr) return plat::ERR_ITEM_NOT_FOUND;
  const Attachments all = Snapshot(note);
  const nsf::AttachmentInfo* a = FindExact(all, name);
  if (a == nullptr) return plat::ERR_ITEM_NOT_FOUND;
  // FileSize is the length of the uncompressed file; with `stored_size` the database is asked for
  // the length of the object as stored, which is shorter for a compressed file.
  if (!stored_size) {
    *size = a->object.FileSize;
    return plat::NOERROR;
  }
  // A `db` of 0 means the database the note belongs to.
  const nsf::DBHANDLE store = db != 0 ? db : nsf::NoteDb(note);
  return static_cast<plat::STATUS>(nsf::ObjectSizeGet(store, a->object.ObjectId, size) & kStatusMask);
}

// The database argument is ignored. As in GetAttachmentSize, a null result pointer succeeds
// without any lookup.
plat::STATUS GetAttachmentCompression(std::uint32_t, std::uint32_t note, const char* name, std::uint16_t* compression) {
  if (compression == nullptr) return plat::NOERROR;
  if (name == nullptr) return plat::ERR_ITEM_NOT_FOUND;
  const Attachments all = Snapshot(note);
  const nsf::AttachmentInfo* a = FindExact(all, name);
  if (a == nullptr) return plat::ERR_ITEM_NOT_FOUND;
  *compression = a->object.CompressionType;
  return plat::NOERROR;
}

plat::STATUS GetAttachmentInfo(std::uint32_t note, const char* name, plat::TIMEDATE* created, plat::TIMEDATE* modified,
                               std::uint32_t* size) {
  // With nothing to look up or nothing to fill in, the call ends before the note is read.
  if (note == 0 || name == nullptr || (created == nullptr && modified == nullptr && size == nullptr)) return plat::NOERROR;
  for (const auto& a : Snapshot(note)) {
    if (!EqualsNoCase(a.name, name)) continue;
    if (created) *created = a.object.FileCreated;
    if (modified) *modified = a.object.FileModified;
    if (size) *size = a.object.FileSize;
  }
  return plat::ERR_ITEM_NOT_FOUND;  // the walk always runs to its end
}

// On success the caller owns the buffer and must release it with free. On a failure after the
// argument check `*buffer` is null and `*length` is left untouched.
plat::STATUS ReadAttachmentToMemory(std::uint32_t note, const char* name, std::uint8_t** buffer, std::uint32_t* length,
                                    int detach) {
  if (buffer == nullptr || length == nullptr || name == nullptr) return plat::ERR_BAD_ARGUMENT_SYS;
  *buffer = nullptr;
  const Attachments all = Snapshot(note);
  const nsf::AttachmentInfo* a = FindExact(all, name);
  if (a == nullptr) return plat::ERR_ITEM_NOT_FOUND;
  // The file's bytes, decompressed (a compressed attachment's object is shorter than FileSize), read
  // straight into the caller's buffer.
  std::uint32_t size = 0;
  if (const plat::STATUS status = nsf::AttachmentFileSize(note, a->item, &size)) {
    LogReadFailure(status, note, a->name);
    return static_cast<plat::STATUS>(status & kStatusMask);
  }
  // One byte more than the file for the closing NUL, which `*length` does not count. It also makes
  // an empty file a request for 1 byte rather than 0, for which malloc may return null.
  auto* out = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size) + 1));
  if (out == nullptr) return plat::ERR_NO_MEMORY;
  if (const plat::STATUS status = nsf::AttachmentReadInto(note, a->item, std::span(out, size))) {
    std::free(out);
    // The log gets the full status, the caller the masked one.
    LogReadFailure(status, note, a->name);
    return static_cast<plat::STATUS>(status & kStatusMask);
  }
  out[size] = 0;
  *buffer = out;
  *length = size;
  // Detaching comes last, so a failed read or allocation leaves the attachment in the note.
  if (detach) nsf::AttachmentDetach(note, a->item);
  return plat::NOERROR;
}

// Works in a fixed order: choose a free name, allocate an object in the target's database, copy
// the bytes, append the item that refers to the object, then save the note. Until the item is
// appended, every failure after the allocation must free the new object, since nothing refers to
// it yet.
plat::STATUS CopyAttachmentToNote(std::uint32_t db, std::uint32_t source, std::uint32_t target, const char* name,
                                  std::span<char> new_name) {
  if (name == nullptr) return plat::ERR_NOT_FOUND;
  const Attachments from = Snapshot(source);
  const nsf::AttachmentInfo* a = FindExact(from, name);
  if (a == nullptr) return plat::ERR_NOT_FOUND;

  // A name the target does not hold.
  const Attachments held = Snapshot(target);
  const std::string_view base(name);
  std::string chosen(base);
  if (FindExact(held, chosen) != nullptr) {
    const std::size_t dot = base.rfind('.');
    // The extension keeps its dot: "photo.jpg" gives the stem "photo" and ".jpg". Without a dot it
    // is empty, and "notes" becomes "notes_2".
    const std::string_view ext = dot == std::string_view::npos ? std::string_view() : base.substr(dot);
    const std::string_view stem = base.substr(0, base.size() - ext.size());
    bool free_name = false;
    for (int n = 2; n <= kAttachmentNameCandidates && !free_name; ++n) {
      // "photo.jpg" has 9 bytes and is tried as "photo_2.jpg", "photo_3.jpg" and so on; a name of
      // 24 bytes or more is tried as "att2.jpg", "att3.jpg".
      chosen = base.size() < kShortNameLimit ? std::string(stem) + "_" + std::to_string(n) + std::string(ext)
                                             : "att" + std::to_string(n) + std::string(ext);
      free_name = FindExact(held, chosen) == nullptr;
    }
    if (!free_name) return plat::ERR_NOT_FOUND;  // every candidate is taken: never a second file of one name
  }
  if (chosen.size() > kAttachmentNewNameSize - 1) chosen.resize(kAttachmentNewNameSize - 1);
  // Written before anything is copied, so the caller may use the name only when the call succeeds.
  CopyOut(chosen, new_name);

  // The new object takes the stored object's size and bytes (compressed as stored, with its type).
  const nsf::DBHANDLE from_db = nsf::NoteDb(source);
  // The target note's own database comes first; `db` serves only when the note reports none.
  const nsf::DBHANDLE to_db = nsf::NoteDb(target) != 0 ? nsf::NoteDb(target) : db;
  std::uint32_t stored = 0;
  if (const plat::STATUS s = nsf::ObjectSizeGet(from_db, a->object.ObjectId, &stored)) return s & kStatusMask;
  std::uint32_t object_id = 0;
  if (const plat::STATUS s = nsf::ObjectAllocate(to_db, stored, nsf::OBJECT_CLASS_FILE, &object_id)) return s & kStatusMask;
  std::vector<std::uint8_t> piece;
  // An object of 40000 bytes goes in pieces of 16384, 16384 and 7232. Both sides use the same
  // offset, and an empty object skips the loop.
  for (std::uint32_t at = 0; at < stored; at += kCopyPiece) {
    const std::uint32_t n = std::min(kCopyPiece, stored - at);
    plat::STATUS s = nsf::ObjectRead(from_db, a->object.ObjectId, at, n, &piece);
    if (s == plat::NOERROR) s = nsf::ObjectWrite(to_db, object_id, at, piece);
    if (s != plat::NOERROR) {
      LogReadFailure(s, source, a->name);
      nsf::ObjectFree(to_db, object_id);
      return s & kStatusMask;
    }
  }

  // The descriptor keeps the file size and compression type, which must match the bytes copied
  // unchanged above. Only the object id is replaced and the two file times are cleared.
  nsf::FileObject object = a->object;
  object.ObjectId = object_id;
  object.FileCreated = {};
  object.FileModified = {};
  std::vector<std::uint8_t> value;
  nsf::FileObjectWrite(object, chosen, &value);
  plat::STATUS s = nsf::ItemAppend(target, nsf::ITEM_SIGN | nsf::ITEM_SEAL | nsf::ITEM_SUMMARY, nsf::kAttachmentItem,
                                   nsf::TYPE_OBJECT, value);
  if (s != plat::NOERROR) {
    nsf::ObjectFree(to_db, object_id);
    return s & kStatusMask;
  }
  // From here the appended item refers to the object, so a failed save must not free it.
  s = nsf::NoteUpdate(target, 1);
  return s & kStatusMask;
}

// Builds a linked list in item order, which the caller releases with FreeAttachmentEntries.
// `*head` is set only on success, and is null when no attachment qualifies.
plat::STATUS ListAttachments(LSXLsiSession* session, std::uint32_t note, std::uint16_t charset,
                             attachment_entry_info** head, int display_names) {
  if (head == nullptr) return plat::ERR_BAD_ARGUMENT_SYS;
  attachment_entry_info* first = nullptr;
  // `link` holds the address of the pointer to fill next, first the list head and then each node's
  // `next`, so the first node needs no special case.
  attachment_entry_info** link = &first;
  for (const auto& a : Snapshot(note)) {
    if (IsStoredMimePart(a.name) || IsGeneratedIcon(a.name) || IsEmptyLeftover(a)) continue;
    auto* node = new (std::nothrow) attachment_entry_info;
    if (node == nullptr) {
      // Releases the nodes linked so far; the caller's `*head` has not been touched.
      FreeAttachmentEntries(first);
      return plat::ERR_NO_MEMORY;
    }
    CopyOut(a.name, node->stored_name);
    const std::uint32_t translated =
        TranslateFromLMBCS(session, node->stored_name, -1, node->translated_stored_name, kListName, charset);
    if (display_names) {
      const std::string_view stored(node->stored_name);
      // A numbered name needs two dots, so others skip DisplayName. DisplayName itself still
      // decides: "a.b.txt" passes this test but comes back unchanged.
      if (translated > 5 && std::count(stored.begin(), stored.end(), '.') >= 2) {
        CopyOut(DisplayName(stored), node->display_name);
        TranslateFromLMBCS(session, node->display_name, -1, node->translated_display_name, kListName, charset);
      } else {
        CopyOut(stored, node->display_name);
        // The display name equals the stored one here, so its translation is reused.
        CopyOut(node->translated_stored_name, node->translated_display_name);
      }
    }
    *link = node;
    link = &node->next;
  }
  *head = first;
  return plat::NOERROR;
}

void FreeAttachmentEntries(attachment_entry_info* head) {
  while (head != nullptr) {
    // `next` must be read before the node is deleted. A null head is fine and does nothing.
    attachment_entry_info* next = head->next;
    delete head;
    head = next;
  }
}

plat::STATUS RemoveAttachmentsBySuffix(std::uint32_t note, const char* suffix) {
  // An empty suffix is refused because every name ends with it, and all attachments with a name
  // would be deleted.
  if (suffix == nullptr || *suffix == 0) return plat::ERR_NOT_FOUND;
  const std::string_view s(suffix);
  for (const auto& a : Snapshot(note)) {
    // The name must be longer than the suffix: ".tmp" removes "a.tmp" but leaves a file named just
    // ".tmp". Finding nothing to remove still counts as success.
    if (a.name.size() > s.size() && EndsWithNoCase(a.name, s)) nsf::ItemDeleteById(note, a.item);
  }
  return plat::NOERROR;
}

plat::STATUS ExtractNamedAttachment(std::uint32_t note, const char* name, const char* path) {
  if (name == nullptr || path == nullptr) return plat::ERR_BAD_ARGUMENT_SYS;
  const Attachments all = Snapshot(note);
  const nsf::AttachmentInfo* a = FindExact(all, name);
  if (a == nullptr) return plat::ERR_ITEM_NOT_FOUND;
  // The status is passed on as it comes, without kStatusMask.
  return nsf::AttachmentExtractToHostFile(note, a->item, path);
}

plat::STATUS ExtractFirstAttachment(std::uint32_t note, const char* prefix, std::span<char> path) {
  if (prefix == nullptr) return plat::ERR_BAD_ARGUMENT_SYS;
  const Attachments all = Snapshot(note);
  if (all.empty()) return plat::ERR_ITEM_NOT_FOUND;
  const std::string& name = all.front().name;
  // The stored name comes from the document: it must name a file inside the folder.
  const bool confined = !name.empty() && name != "." && name.find("..") == std::string::npos &&
                        name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos;
  // Refused before the path is built, so neither the buffer nor the disk is touched.
  if (!confined) return plat::ERR_PATH_ESCAPES;
  // No separator is added: the prefix "out/" with "a.pdf" gives "out/a.pdf", while "out" would
  // give "outa.pdf".
  const std::string full = std::string(prefix) + name;
  // "out/a.pdf" has 9 characters and needs a buffer of 10. A longer path is refused rather than
  // cut by CopyOut, since the caller would then hold a path other than that of the file written.
  if (path.empty() || full.size() >= path.size()) return plat::ERR_PATH_TOO_LONG;
  CopyOut(full, path);
  return nsf::AttachmentExtractToHostFile(note, all.front().item, full);
}

plat::STATUS PurgeEmptyAttachments(std::uint32_t note, int purge) {
  if (!purge) return plat::NOERROR;
  for (const auto& a : Snapshot(note)) {
    // Uses the same test that ListAttachments uses for leaving files out, so the purge does not
    // remove a file the list shows.
    if (IsEmptyLeftover(a)) nsf::ItemDeleteById(note, a.item);
  }
  return plat::NOERROR;
}

// The tests are not those of ListAttachments: "unchecked.gif" is passed over here but listed
// there, and a generated icon counts here but is not listed. A change to one does not carry over
// to the other.
std::int32_t HasListableAttachment(std::uint32_t, std::uint32_t note) {
  for (const auto& a : Snapshot(note)) {
    if (IsStoredMimePart(a.name) || EqualsNoCase(a.name, "unchecked.gif")) continue;
    // The opposite of IsEmptyLeftover: an empty "notes.txt" counts, an empty "data.001" does not.
    if (a.object.FileSize != 0 || EndsInLetter(a.name)) return 1;
  }
  return 0;
}
