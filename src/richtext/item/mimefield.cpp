// The decoded text part of a MIME field and the synchronised-attachment list (see mimefield.h).
#include "richtext/item/mimefield.h"

#include <algorithm>
#include <cstdlib>

#include "mime/mimetext.h"
#include "platform/core/text.h"
#include "platform/nsf/item.h"

namespace {

constexpr std::size_t kSynchNameMax = 256;

}  // namespace

plat::STATUS DecodeMimeFieldText(std::uint32_t note, const char* name, const char* type, int remote,
                                 std::string* text) {
  plat::nsf::ItemRef ref;
  if (plat::nsf::ItemFind(note, name, &ref) != plat::NOERROR) return kMimeNoMatch;
  plat::STATUS last = kMimeNoMatch;
  do {
    char* out = nullptr;
    std::uint32_t length = 0;
    const plat::STATUS s = DecodeMimeTextPart(note, ref.id, ref.id, ref.value_length, type, remote, &out, &length);
    if (s == plat::NOERROR) {
      text->assign(out ? out : "", out ? length : 0);
      std::free(out);
      // The decoder writes each line end of an HTML part as a NUL byte: a line feed stands in its place,
      // so that the words, attributes and preformatted lines on either side stay apart.
      if (!plat::EqualsNoCase(type ? type : "", "text/plain")) std::replace(text->begin(), text->end(), '\0', '\n');
      return s;
    }
    std::free(out);
    if (s != kMimeNoMatch) last = s;
  } while (plat::nsf::ItemFindNext(note, ref.id, name, &ref) == plat::NOERROR);
  return last;
}

bool InSynchList(std::uint32_t note, std::string_view name) {
  const std::uint16_t count = plat::nsf::ItemGetTextListCount(note, kSynchListField);
  for (std::uint16_t i = 0; i < count; ++i) {
    std::string entry;
    if (plat::nsf::ItemGetTextListEntry(note, kSynchListField, i, &entry, kSynchNameMax) != plat::NOERROR) continue;
    if (entry.size() > kSynchNameMax) entry.resize(kSynchNameMax);
    if (entry.size() == name.size() && plat::EqualsNoCase(entry, name)) return true;
  }
  return false;
}
