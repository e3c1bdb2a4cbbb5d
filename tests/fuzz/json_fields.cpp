// Fuzz target: a JSON text with a random property string (AsTable=, Items=, ChildOf=, AsObjectArray=,
// delimiters, fonts) into the chunk's field and placeholder fronts and the item's field list, on a
// document body or a form body; the body must load whole afterwards.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "item_loads.h"
#include "scratch_db.h"

namespace {

// Runs each input through one of three JSON field calls on a rich-text item in a fresh note, then
// aborts if the committed item can't be loaded again. The first two bytes choose the call and the
// item name, and Piece cuts the rest into the three texts. The database handle is opened once and
// shared by all runs, while the note and session live for one run.
plat::nsf::DBHANDLE g_db = 0;

std::vector<std::uint8_t> FixtureBody() {
  std::vector<std::uint8_t> b;
  auto add = [&b](std::initializer_list<std::uint8_t> r) { b.insert(b.end(), r); };
  add({0x85, 0xFF, 16, 0, 1, 0, 0, 10, '{', '{', 'a', '}', '}', ' ', 'x', 0});  // text with a placeholder
  add({129, 2});
  add({163, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  add({164, 18, 0, 0, 0, 0, 0x40, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // The stored length 9 covers the 8 header bytes and 'c'; the tenth byte pads the record to an
  // even size.
  add({0x85, 0xFF, 9, 0, 1, 0, 0, 10, 'c', 0});
  add({165, 4, 0, 0});
  add({129, 2});
  return b;
}

// Reads up to a zero byte or the end of input and moves the position past that zero. From 'a', 0,
// 'b', successive calls give "a", "b" and then empty texts, so short inputs still work.
std::string Piece(const std::uint8_t* data, std::size_t size, std::size_t* at) {
  std::string piece;
  while (*at < size && data[*at]) piece += static_cast<char>(data[(*at)++]);
  if (*at < size) ++*at;
  return piece;
}


}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || !g_db) return 0;
  const std::uint8_t which = data[0] % 3;
  const char* name = (data[1] & 1) ? "$Body" : "Body";
  std::size_t at = 2;
  const std::string properties = Piece(data, size, &at);
  const std::string json = Piece(data, size, &at);
  const std::string column = Piece(data, size, &at);

  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteCreate(g_db, &note) != plat::NOERROR) return 0;
  plat::nsf::ItemAppend(note, 0, name, plat::nsf::TYPE_COMPOSITE, FixtureBody());
  {
    // This block ends the session before the note its item is connected to is closed.
    LSXLsiSession session;
    auto* item = new NuvexRTItem(&session);
    if (item->ConnectBackend(note, name, 0) == plat::NOERROR) {
      if (NuvexRTChunk* chunk = item->DefineChunk("Everything")) {
        // The one column text serves as both trailing arguments, so they never differ.
        if (which == 0) chunk->AppendFieldsWithJSON(json.c_str(), properties.c_str(), column.c_str(), column.c_str());
        else if (which == 1) chunk->ReplaceTextWithJSON(json.c_str(), properties.c_str(), column.c_str());
        else item->AppendFieldsWithJSON(json.c_str(), properties.c_str(), column.c_str(), column.c_str());
        // The call's result is ignored: a rejected JSON text must also leave a loadable body.
        // Commit comes first because ItemLoads reads the item from the note.
        item->Commit();
        if (!ItemLoads(session, item, note, name)) std::abort();
      }
    }
  }
  plat::nsf::NoteClose(note);
  return 0;
}
