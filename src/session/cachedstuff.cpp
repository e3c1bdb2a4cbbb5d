// Named output buffers of the session: segment creation, appending text and whole pieces, lookup,
// measuring, copying out, renaming, tail replacement and clean-up.
#include "session/cachedstuff.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <string_view>

#include "platform/charset/lmbcs.h"
#include "platform/charset/translate.h"
#include "platform/nsf/item.h"
#include "session/lsxsessi.h"

namespace {

constexpr int kCreateLine = 5176;
constexpr char kFileTag[] = "cachedstuff";

// Compares only as many characters as a segment can store, so a name that was cut when its segment
// was created still matches its full form. Two long names that differ only past that point count
// as the same buffer.
bool NameIs(const cachedstuff_info* segment, const char* name) {
  return std::strncmp(segment->name, name, sizeof segment->name - 1) == 0;
}

std::uint32_t SegmentSizeFor(const char* name) {
  return std::strcmp(name, kActOnTextName) == 0 ? kActOnTextSegment : kCachedStuffSegment;
}

// The segment appended text goes on in: the remembered one when it still has the name and is open, else
// the last open segment of the name found by a walk of the chain (then remembered when no segment of the
// name follows it). `*last_of_name` tells whether no segment of the name follows the one returned.
cachedstuff_info* AppendStart(globalvariables_info* globals, const char* name, bool* last_of_name) {
  *last_of_name = false;
  // The remembered segment can be taken without a walk because it is the last of its name:
  // creating a segment of that name moves the hint along, and renaming or cleaning up clears it.
  if (cachedstuff_info* hint = globals->append_segment; hint && NameIs(hint, name) && !hint->closed) {
    *last_of_name = true;
    return hint;
  }
  cachedstuff_info* start = nullptr;
  cachedstuff_info* last = nullptr;
  for (cachedstuff_info* s = globals->named_buffers; s; s = s->next) {
    if (!NameIs(s, name)) continue;
    last = s;
    if (!s->closed) start = s;
  }
  // An open segment with a closed one of the same name behind it is returned but not remembered,
  // since the shortcut above reports every remembered segment as the last of its name.
  if (start && start == last) {
    *last_of_name = true;
    globals->append_segment = start;
  }
  return start;
}

}  // namespace

// Allocates the data and its descriptor, links the segment at the end of the chain and answers it,
// or null when either allocation fails. Chain order is text order, so new segments go only to the
// end.
cachedstuff_info* LSXLsiSession::CreateCachedStuff(std::uint32_t capacity, const char* name) {
  if (!globals) return nullptr;
  const char* label = name ? name : "n/a";
  // The segment is not cleared: its text is appended at `used` and every reader stops there, so what an
  // earlier owner of the memory left past it is never read. Sanitizer builds fill it with a non-zero
  // byte instead, so that a reader running past `used` shows in the tests.
  void* data = PoolAllocatePointer(this, kCreateLine, label, capacity, 0);
  if (!data) return nullptr;
#if defined(__SANITIZE_ADDRESS__)
  std::memset(data, 0xA5, capacity);
#endif
  auto* segment = new (std::nothrow) cachedstuff_info();
  // The data block has no owner yet, so it must be given back here or it would leak.
  if (!segment) {
    PoolFree(this, __LINE__, kFileTag, data);
    return nullptr;
  }
  segment->capacity = capacity;
  std::strncpy(segment->name, label, sizeof segment->name - 1);
  segment->data = static_cast<char*>(data);
  cachedstuff_info* tail = globals->named_buffers_tail;
  // The remembered tail is only a shortcut. It is null after a clean-up, and a tail that has a
  // successor is out of date; in both cases the end is found by walking from the head.
  if (!tail || tail->next) {
    tail = globals->named_buffers;
    while (tail && tail->next) tail = tail->next;
  }
  (tail ? tail->next : globals->named_buffers) = segment;
  globals->named_buffers_tail = segment;
  // The new segment is the last of its name now.
  cachedstuff_info* hint = globals->append_segment;
  // A hint for another name stays, as it is still the last of its own name. A hint for this name
  // must move, or later text would land in front of the new segment.
  if (!hint || NameIs(hint, segment->name)) globals->append_segment = segment;
  return segment;
}

// Answers the bytes stored, which is less than n only when a further segment cannot be created.
// With a nonzero piece_kind the bytes are kept together in one closed segment of their own;
// otherwise they fill open segments and may be split anywhere.
std::uint32_t LSXLsiSession::CopyToCachedStuff(std::uint32_t n, const char* name, const void* source,
                                               std::uint16_t piece_kind) {
  if (!globals || !name || !source || n == 0) return 0;
  const auto* bytes = static_cast<const char*>(source);
  // The piece needs n + 1 bytes, which must stay below kPoolMaxSize. Larger data, or a piece whose
  // segment cannot be created, falls through to the text path below and is stored without its
  // piece_kind.
  if (piece_kind != 0 && n < kPoolMaxSize - 1) {
    // Closing the earlier segments keeps the order: text appended after the piece can no longer go
    // into free room in front of it.
    for (cachedstuff_info* s = globals->named_buffers; s; s = s->next) {
      if (NameIs(s, name)) s->closed = 1;
    }
    if (cachedstuff_info* piece = CreateCachedStuff(n + 1, name)) {
      std::memcpy(piece->data, bytes, n);
      piece->data[n] = '\0';
      // The terminating NUL counts as used, so a piece of 100 bytes has capacity and used of 101
      // while the caller is told 100.
      piece->used = piece->capacity;
      piece->closed = 1;
      piece->piece_kind = piece_kind;
      return n;
    }
  }

  // The text goes on in the last open segment of the name.
  bool last_of_name = false;  // no segment of the name follows `start`
  cachedstuff_info* start = AppendStart(globals, name, &last_of_name);
  // A full segment is dropped here, and the text starts in a new one at the end of the chain.
  if (start && (!start->data || start->used >= start->capacity)) start = nullptr;
  if (!start) {
    if (!(start = CreateCachedStuff(SegmentSizeFor(name), name))) return 0;
    last_of_name = true;
  }

  std::uint32_t stored = 0;
  for (cachedstuff_info* s = start; s;) {
    if (NameIs(s, name) && !s->closed && s->data && s->used < s->capacity) {
      // Takes what fits and leaves the rest for the next turn: with n = 100 and 30 bytes free, 30
      // go here and 70 into the following segment.
      const std::uint32_t take = std::min(n - stored, s->capacity - s->used);
      std::memcpy(s->data + s->used, bytes + stored, take);
      s->used += take;
      stored += take;
      if (stored == n) return n;
    }
    // Once no segment of the name can follow, walking the rest of the chain would find nothing, so
    // a new segment is made at once.
    if (!s->next || last_of_name) {
      cachedstuff_info* fresh = CreateCachedStuff(SegmentSizeFor(name), name);
      if (!fresh) return stored;
      s = fresh;
      last_of_name = true;
    } else {
      s = s->next;
    }
  }
  return stored;
}

// Lets a caller write in place exactly where CopyToCachedStuff would continue, so both ways of
// appending can be mixed without disturbing the order. The segment has free room, but not
// necessarily as much as the caller wants, and the caller must advance `used` itself.
cachedstuff_info* AppendSegmentOfCachedStuff(LSXLsiSession* session, const char* name) {
  globalvariables_info* globals = session ? session->globals : nullptr;
  if (!globals || !name) return nullptr;
  // The start CopyToCachedStuff takes.
  bool last_of_name = false;
  cachedstuff_info* start = AppendStart(globals, name, &last_of_name);
  if (start && start->data && start->used < start->capacity) return start;
  return session->CreateCachedStuff(SegmentSizeFor(name), name);
}

// Unlike the append path, this looks for `need` contiguous free bytes and picks the last open
// segment that has them. Nothing is reserved: `used` stays as it is until the caller moves it.
cachedstuff_info* LSXLsiSession::GetCacheBuffer(std::uint32_t need, const char* name) {
  if (!globals || !name || need == 0) return nullptr;
  cachedstuff_info* last = nullptr;
  for (cachedstuff_info* s = globals->named_buffers; s; s = s->next) {
    if (NameIs(s, name) && !s->closed && s->capacity - s->used >= need) last = s;
  }
  if (last) return last;
  const bool small = std::strcmp(name, kActOnTextName) == 0 && need <= kActOnTextSegment;
  return CreateCachedStuff(small ? kActOnTextSegment : kCachedStuffSegment, name);
}

// Steps through the segments of one name in chain order, closed ones and pieces included; a null
// segment starts at the head. The segment passed in must still be alive, so fetch its successor
// before freeing it.
cachedstuff_info* LSXLsiSession::GetNextCache(const char* name, cachedstuff_info* segment) {
  if (!globals || !name) return nullptr;
  for (cachedstuff_info* s = segment ? segment->next : globals->named_buffers; s; s = s->next) {
    if (NameIs(s, name)) return s;
  }
  return nullptr;
}

int LSXLsiSession::CachedStuffExists(const char* name) {
  if (!name || !*name) return 0;
  return GetNextCache(name, nullptr) ? 1 : 0;
}

std::uint32_t LSXLsiSession::LengthOfCachedStuff(const char* name) {
  std::uint32_t total = 0;
  for (cachedstuff_info* s = GetNextCache(name, nullptr); s; s = GetNextCache(name, s)) total += s->used;
  return total;
}

std::uint32_t LSXLsiSession::CopyFromCachedStuff(std::uint32_t max, const char* name, void* destination) {
  return CopyFromCachedStuff(max, name, destination, 0);
}

// `skip` counts bytes over the whole buffer, not per segment. With segments of 40 and 60 bytes,
// skip 50 and max 20, the first segment uses up 40 of the skip and the second yields its bytes 10
// to 29. No NUL is added.
std::uint32_t LSXLsiSession::CopyFromCachedStuff(std::uint32_t max, const char* name, void* destination,
                                                 std::uint32_t skip) {
  if (!globals || !destination || max == 0 || !name) return 0;
  auto* out = static_cast<char*>(destination);
  std::uint32_t copied = 0;
  for (cachedstuff_info* s = GetNextCache(name, nullptr); s && copied < max; s = GetNextCache(name, s)) {
    if (!s->capacity || s->used == 0 || !s->data) continue;
    if (skip >= s->used) {
      skip -= s->used;
      continue;
    }
    const std::uint32_t n = std::min(s->used - skip, max - copied);
    std::memcpy(out + copied, s->data + skip, n);
    copied += n;
    skip = 0;
  }
  return copied;
}

void LSXLsiSession::RenameCachedStuff(const char* old_name, const char* new_name) {
  if (!globals || !old_name || !new_name || !*old_name || !*new_name) return;
  // Renaming can put more segments of the hint's name behind it, so it would no longer be sure to
  // be the last. If new_name already exists, both buffers become one, in chain order.
  globals->append_segment = nullptr;
  for (cachedstuff_info* s = globals->named_buffers; s; s = s->next) {
    if (!NameIs(s, old_name)) continue;
    std::memset(s->name, 0, sizeof s->name);
    std::strncpy(s->name, new_name, sizeof s->name - 1);
  }
}

// Overwrites in place, which is why both texts must have the same length. Only the last segment is
// examined, so an old_text that straddles two segments is not found; with `append` set, new_text
// is then added at the end.
void LSXLsiSession::ReplaceTrailingStringCachedStuff(const char* name, const char* old_text, const char* new_text,
                                                     int append) {
  if (!globals || !name || !old_text || !new_text || !*name || !*old_text || !*new_text) return;
  const std::size_t length = std::strlen(old_text);
  if (std::strlen(new_text) != length) return;
  cachedstuff_info* last = nullptr;
  for (cachedstuff_info* s = GetNextCache(name, nullptr); s; s = GetNextCache(name, s)) last = s;
  if (!last || !last->data || length >= last->capacity || length >= last->used) return;
  char* tail = last->data + last->used - length;
  if (std::memcmp(tail, old_text, length) == 0) {
    std::memcpy(tail, new_text, length);
  } else if (append) {
    CopyToCachedStuff(static_cast<std::uint32_t>(length), name, new_text, 0);
  }
}

// Frees the segments of one name, or the whole chain when name is null. Both shortcuts are cleared
// first because they may point at segments freed here; later calls find them again.
void LSXLsiSession::CleanUpCachedStuff(const char* name) {
  if (!globals) return;
  globals->append_segment = nullptr;
  globals->named_buffers_tail = nullptr;
  // `link` is the pointer that leads to the current segment, so the head and inner segments are
  // unlinked alike. It moves on only past segments that are kept.
  cachedstuff_info** link = &globals->named_buffers;
  while (cachedstuff_info* s = *link) {
    if (name && !NameIs(s, name)) {
      link = &s->next;
      continue;
    }
    *link = s->next;
    PoolFree(this, __LINE__, kFileTag, s->data);
    delete s;
  }
}

// Frees a single segment, also when it is not found in the chain. The caller's pointer is dead
// afterwards.
void LSXLsiSession::CleanUpPartialCachedStuff(cachedstuff_info* segment) {
  if (!segment) return;
  if (globals) {
    globals->append_segment = nullptr;
    globals->named_buffers_tail = nullptr;
    for (cachedstuff_info** link = &globals->named_buffers; *link; link = &(*link)->next) {
      if (*link == segment) {
        *link = segment->next;
        break;
      }
    }
  }
  PoolFree(this, __LINE__, kFileTag, segment->data);
  delete segment;
}

int LSXLsiSession::MultibyteCharactersInCachedStuff(const char* name, int include_pieces) {
  if (!globals || !name || !*name) return 0;
  for (cachedstuff_info* s = GetNextCache(name, nullptr); s; s = GetNextCache(name, s)) {
    if ((s->piece_kind != 0 && !include_pieces) || !s->data) continue;
    std::string_view text(s->data, s->used);
    while (!text.empty()) {
      const std::size_t length = globals->native_charset ? plat::charset::MeasureCharIn(globals->native_charset, text)
                                                         : plat::charset::MeasureLmbcsChar(text);
      const auto first = static_cast<unsigned char>(text[0]);
      if (length > 1 && first > 3 && first != 20) return 1;
      // Advancing by at least one byte keeps the loop from hanging on a measured length of 0.
      text.remove_prefix(std::max<std::size_t>(length, 1));
    }
  }
  return 0;
}

// Translates segment by segment until `max` is reached or a translation fails, and answers the
// bytes written without the NUL.
std::uint32_t LSXLsiSession::TranslateFromCachedStuff(std::uint32_t max, const char* name, void* destination,
                                                      std::uint16_t charset) {
  plat::charset::TranslationTablePtr table = plat::charset::OpenTranslationTable(charset);
  if (!table) return 0;
  if (!globals || !destination || max == 0 || !name) return 0;
  auto* out = static_cast<char*>(destination);
  std::uint32_t written = 0;
  for (cachedstuff_info* s = GetNextCache(name, nullptr); s && written < max; s = GetNextCache(name, s)) {
    if (s->capacity < 1 || s->capacity > kCachedStuffSegment || s->used < 1 || s->used > kCachedStuffSegment ||
        !s->data) {
      continue;
    }
    // The translation writes only whole characters that fit in the room left.
    const std::uint32_t room = max - written;
    std::size_t length = 0;
    const plat::STATUS status = plat::charset::Translate(plat::charset::kLmbcsToTable, table.get(),
                                                         std::string_view(s->data, s->used), out + written, room,
                                                         &length);
    // The NUL is written only if room is left, so a result of exactly `max` bytes has none. It is
    // not counted, and the next segment's text overwrites it.
    if (length < room) out[written + length] = '\0';
    written += static_cast<std::uint32_t>(length);
    // A segment cut short ends the text: going on would leave a gap inside it.
    if (status != plat::NOERROR) break;
  }
  return written;
}

std::uint32_t LSXLsiSession::CopyFromCachedStuffToField(const char* name, plat::nsf::NOTEHANDLE note,
                                                        const char* item_name) {
  if (!globals || !note || !name || !item_name) return 0;
  std::uint32_t total = 0;
  for (cachedstuff_info* s = GetNextCache(name, nullptr); s; s = GetNextCache(name, s)) {
    if (!s->capacity || s->used == 0 || !s->data) continue;
    const std::span<const std::uint8_t> value(reinterpret_cast<const std::uint8_t*>(s->data), s->used);
    // Each segment is appended separately, in chain order. A failure ends the loop but leaves the
    // earlier segments in the note, and the answer counts just those.
    if (plat::nsf::ItemAppend(note, 0, item_name, plat::nsf::TYPE_TEXT, value) != plat::NOERROR) break;
    total += s->used;
  }
  return total;
}
