// Link-table lookups across the items of "$Links" and "$FormLinks".
#include "richtext/item/linkref.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "platform/core/bytes.h"
#include "platform/nsf/item.h"
#include "richtext/item/rtitem.h"
#include "session/lsxsessi.h"

namespace nsf = plat::nsf;

namespace {

// A null session counts as not quiet, so without one only the global switch holds a message back.
void Message(const LSXLsiSession* session, const char* text) {
  if (!g_SuppressMessages && !(session && session->quiet_lookup)) ShowStatusMessage(text);
}

// Entries an item value holds: its count, never more than the value has room for.
std::uint32_t EntryCount(std::span<const std::uint8_t> value) {
  // The count sits in bytes 2 and 3 and the entries start at byte 4, so a shorter value holds
  // none.
  if (value.size() < 4) return 0;
  const std::uint32_t count = plat::LoadU16(value.data() + 2);
  // A value of 100 bytes has room for (100 - 4) / 40 = 2 entries, so a stored count of 5 is taken
  // as 2.
  return std::min<std::uint32_t>(count, static_cast<std::uint32_t>((value.size() - 4) / kNoteLinkSize));
}

// Walks the items of one name to the one that holds `index`: 0 with its value and base, or the lookup's
// status.
plat::STATUS FindEntry(std::uint32_t note, const char* name, std::uint16_t index, std::span<const std::uint8_t>* value,
                       std::uint32_t* base) {
  nsf::ItemRef ref;
  plat::STATUS status = nsf::ItemFind(note, name, &ref);
  std::uint32_t total = 0;
  while (status == plat::NOERROR) {
    std::span<const std::uint8_t> v;
    status = nsf::ItemValue(note, ref.id, &v);
    if (status != plat::NOERROR) return status;
    const std::uint32_t count = EntryCount(v);
    // With items of 3 and 4 entries, index 5 fails 5 < 3, then passes 5 < 7 with base 3, which
    // makes it entry 2 of the second item.
    if (index < total + count) {
      *value = v;
      *base = total;
      return plat::NOERROR;
    }
    total += count;
    status = nsf::ItemFindNext(note, ref.id, name, &ref);
  }
  // Reached when the items run out, so an index past the last entry gives the same status as a
  // name with no further item.
  return status;
}

}  // namespace

plat::STATUS ResolveLinksReference(std::uint32_t note, std::uint8_t* link, std::uint16_t index, int search_links,
                                   int search_form_links, const LSXLsiSession* session) {
  if (!note || !link || (!search_links && !search_form_links)) {
    Message(session, "ZALTO: Inaccessible $Links reference");
    return plat::ERR_BAD_ARGUMENT_SYS;
  }
  std::span<const std::uint8_t> value;
  std::uint32_t base = 0;
  // Starts as a failure so that the "$FormLinks" search still runs when "$Links" is not searched.
  plat::STATUS status = plat::ERR_NOT_FOUND;
  if (search_links) status = FindEntry(note, "$Links", index, &value, &base);
  // Any failure in "$Links" leads here, and the index is counted from 0 again, not carried on from
  // the first table.
  if (status != plat::NOERROR && search_form_links) status = FindEntry(note, "$FormLinks", index, &value, &base);
  if (status != plat::NOERROR) {
    Message(session, search_links && search_form_links ? "ZALTO: Inaccessible $Links and $FormLinks to reference"
            : search_links                    ? "ZALTO: Inaccessible $Links to reference"
                                              : "ZALTO: Inaccessible $FormLinks to reference");
    return status;
  }
  const std::uint32_t entry = index - base;
  if (entry >= EntryCount(value)) {
    Message(session, "ZALTO: Broken $Links reference");
    return plat::ERR_BAD_ARGUMENT_SYS;
  }
  // Entry 2 is copied from byte 4 + 2 * 40 = 84.
  std::memcpy(link, value.data() + 4 + entry * kNoteLinkSize, kNoteLinkSize);
  return plat::NOERROR;
}
