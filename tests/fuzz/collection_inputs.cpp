// Fuzz target: what the collection takes from stored data and callers. Byte 0 picks the input:
// 0 - a "$ViewFormat" value saved in a view note, then read by ReadViewColumns and BuildViewColumnItemList;
// 1 - a full-text query, translated and run over a small database;
// 2 - replica, view UNID and note UNID texts handed to RaiseQueryLinkData (split at NUL bytes).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "collection/colli.h"
#include "collection/view.h"
#include "platform/fts/ftsearch.h"
#include "platform/idtable/idtable.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "scratch_db.h"
#include "session/lsxsessi.h"

namespace {

plat::nsf::DBHANDLE g_db = 0;
LSXLsiSession* g_session = nullptr;

std::uint16_t Links(NuvexCollection*, std::uint16_t, const char* replica, std::uint16_t replica_length,
                    plat::TIMEDATE*, plat::UNIVERSALNOTEID*, plat::UNIVERSALNOTEID*, const char*, std::uint16_t,
                    const char*, std::uint16_t, const char*, std::uint16_t) {
  volatile std::size_t sum = 0;
  for (std::uint16_t i = 0; replica && i < replica_length; ++i) sum = sum + static_cast<unsigned char>(replica[i]);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  g_session = new LSXLsiSession();
  for (const char* text : {"red apples and pears", "green \"quoted\" text", "NEAR(x y) col:umn"}) {
    plat::nsf::NOTEHANDLE note = 0;
    plat::nsf::NoteCreate(g_db, &note);
    plat::nsf::ItemSetText(note, "Subject", text);
    plat::nsf::NoteUpdate(note, 0);
    plat::nsf::NoteClose(note);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || !g_db) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      if (rest.size() > 65000) return 0;
      plat::nsf::NOTEHANDLE note = 0;
      if (plat::nsf::NoteCreate(g_db, &note)) return 0;
      plat::nsf::NoteClassSet(note, plat::nsf::NOTE_CLASS_VIEW);
      plat::nsf::ItemSetText(note, "$TITLE", "Fuzzed");
      plat::nsf::ItemAppend(note, 0, "$ViewFormat", 5, rest);
      plat::nsf::NOTEID id = 0;
      if (!plat::nsf::NoteUpdate(note, 0)) plat::nsf::NoteIdGet(note, &id);
      plat::nsf::NoteClose(note);
      std::uint8_t area[16];
      FreeViewColumns(g_session, ReadViewColumns(g_session, g_db, "Fuzzed", area, 1));
      char out[2040];
      BuildViewColumnItemList(g_session, g_db, "Fuzzed", out, sizeof out, data[0] & 4);
      if (id) plat::nsf::NoteDelete(g_db, id, plat::nsf::NOTE_DELETE_NOSTUB);
      break;
    }
    case 1: {
      const std::string query(reinterpret_cast<const char*>(rest.data()), rest.size());
      std::string expression;
      plat::fts::TranslateQuery(query, &expression);
      plat::HIDTABLE table = 0;
      if (!plat::fts::Search(g_db, query, &table)) plat::IdDestroyTable(table);
      break;
    }
    default: {
      std::string all(reinterpret_cast<const char*>(rest.data()), rest.size());
      std::vector<std::string> parts(3);
      std::size_t at = 0;
      for (int i = 0; i < 3; ++i) {
        const std::size_t end = all.find('\0', at);
        parts[static_cast<std::size_t>(i)] = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? all.size() : end + 1;
      }
      NuvexCollection c(g_session);
      c.query_link_data = Links;
      c.RaiseQueryLinkData("", 0, static_cast<std::uint16_t>(data[0]), parts[0].c_str(), parts[1].c_str(),
                           parts[2].c_str(), parts[0].c_str(), nullptr, parts[2].c_str());
      break;
    }
  }
  return 0;
}
