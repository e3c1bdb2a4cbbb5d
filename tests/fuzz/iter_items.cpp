// Fuzz target: the texts the iteration export takes from callers. Byte 0 picks the input:
// 0 - an item list, parsed for CSV, JSON, XML and plain text (each with the HTML and plain-body bits);
// 1 - a template for SubstituteItemValues, 2 - a formula text for SubstituteChunkFunctions, each in a
//     buffer whose capacity bytes 1 and 2 give (1 to 65,535), over a note with a few items.
// The substitutions must keep the text below its capacity.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "collection/iteritems.h"
#include "collection/itertemplates.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "scratch_db.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace {

plat::nsf::DBHANDLE g_db = 0;
plat::nsf::NOTEHANDLE g_note = 0;
LSXLsiSession* g_session = nullptr;
iteritems_info* g_items = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  g_session = new LSXLsiSession();
  g_items = new iteritems_info();
  g_items->session = g_session;
  plat::nsf::NoteCreate(g_db, &g_note);
  plat::nsf::ItemSetText(g_note, "Subject", "a\"b/c\\d\ne\tf");
  plat::nsf::ItemSetText(g_note, "$$Subject", "raw $$Subject");
  plat::nsf::ItemSetTextList(g_note, "List", {"one", "$$Subject", "three"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || !g_note) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);
  if (text.size() > 70000) return 0;
  switch (data[0] % 3) {
    case 0: {
      const std::string list(text.c_str());  // the parser reads a NUL-terminated text
      for (std::uint16_t flags : {1, 2, 16, 0, 2 | 8, 16 | 4}) {
        g_items->main_count = 0;
        std::uint32_t system_fields = 0;
        ParseItemList(g_session, flags, list.c_str(), &g_items->main_count, g_items->main, &system_fields);
        if (g_items->main_count > kItemListMax) std::abort();
        FreeItemDefinitions(g_items);
        g_session->CleanUpCachedStuff(kQuorvelResultName);
      }
      break;
    }
    default: {
      const std::uint16_t capacity = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
      if (capacity == 0) return 0;
      std::vector<char> buffer(capacity + 16, '\x7f');
      const std::size_t n = std::min<std::size_t>(strnlen(text.c_str(), text.size()), capacity - 1u);
      std::memcpy(buffer.data(), text.data(), n);
      buffer[n] = '\0';
      for (std::uint16_t mode : {1, 2 | 8}) {
        const std::uint16_t length =
            data[0] % 3 == 1 ? SubstituteItemValues(g_session, g_note, buffer.data(), capacity, mode, mode & 1)
                             : SubstituteChunkFunctions(g_session, nullptr, g_note, buffer.data(), capacity, mode,
                                                        mode & 1, 0);
        if (length >= capacity || std::strlen(buffer.data()) != length) std::abort();
        for (std::size_t i = capacity; i < buffer.size(); ++i)
          if (buffer[i] != '\x7f') std::abort();
      }
      break;
    }
  }
  return 0;
}
