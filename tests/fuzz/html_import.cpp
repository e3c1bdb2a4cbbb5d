// Fuzz target: random HTML, led by a style element made of the input's first piece, through the import's
// text front end (the chunk's HTML append) into a stored rich-text field; the status must be one an
// import gives, and the field must load again whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "htmlimport/frontends.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "body_reload.h"
#include "scratch_db.h"

namespace {
plat::nsf::DBHANDLE g_db = 0;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!g_db || size > (1u << 18)) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The part before the first NUL is the style text, the rest the page; the text ends at its next NUL.
  const std::size_t cut = input.find('\0');
  const std::string style = input.substr(0, cut);
  std::string page = cut == std::string::npos ? std::string() : input.substr(cut + 1);
  page = page.substr(0, page.find('\0'));
  const std::string html = "<html><head><style>" + style + "</style></head><body>" + page + "</body></html>";

  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteCreate(g_db, &note) != plat::NOERROR) return 0;
  const std::uint8_t body[] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
  plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, std::vector<std::uint8_t>(body, body + 8));
  {
    LSXLsiSession session;
    auto* item = new NuvexRTItem(&session);
    if (item->ConnectBackend(note, "Body", 0) == plat::NOERROR) {
      if (NuvexRTChunk* chunk = item->DefineChunk("Everything")) {
        chunk->AlterRichText(2448, 3, 0, 0, 0, html.c_str(), nullptr, nullptr, nullptr);
        static const std::set<std::uint16_t> allowed = {0, 257, 259, 263, 14409};
        if (!allowed.count(LastHtmlImportStatus())) std::abort();
        RequireBodyLoadsAgain(session, item, note);
      }
    }
  }
  plat::nsf::NoteClose(note);
  return 0;
}
