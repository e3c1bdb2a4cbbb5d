// Thin forms of the services the item's connect, save and copy paths call (see itemservices.h).
#include "richtext/item/itemservices.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"

namespace itemsvc {

// Takes the whole attachment list before the first detach, so the loop walks its own copy while
// the note changes. The result reports on the listing alone.
plat::STATUS RemoveAttachmentsBySuffix(std::uint32_t note, const char* suffix) {
  // Every name ends in an empty suffix, so going on with one would detach all attachments.
  if (!suffix || !suffix[0]) return plat::ERR_NOT_FOUND;
  std::vector<plat::nsf::AttachmentInfo> list;
  plat::STATUS status = plat::nsf::AttachmentList(note, &list);
  if (status != plat::NOERROR) return status;
  const std::string_view tail = suffix;
  for (const plat::nsf::AttachmentInfo& a : list) {
    // The size test must come first: for a name shorter than the suffix the unsigned subtraction
    // would wrap and substr would throw.
    if (a.name.size() >= tail.size() && plat::EqualsNoCase(std::string_view(a.name).substr(a.name.size() - tail.size()), tail))
      plat::nsf::AttachmentDetach(note, a.item);
  }
  return plat::NOERROR;
}

plat::STATUS ConvertFromMIMEBackend(NuvexRTItem*, std::uint32_t, const char*, const char*, int, const char*, int) {
  return plat::NOERROR;
}

}  // namespace itemsvc
