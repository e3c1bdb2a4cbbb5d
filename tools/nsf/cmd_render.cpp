// nsf render DB UNID [--item NAME] [--type WORD] [--options "PROPERTY STRING"]: renders the rich-text item
// of a note to standard output through the chunk's page generator, standard output being the caller's file.
#include <cstdio>
#include <string>

#include "command.h"
#include "json_io.h"
#include "platform/core/status.h"
#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/bodyload.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace nsftool {
namespace {

constexpr char kFileTag[] = "nsfrender";

int Failure(const std::string& what, plat::STATUS status) {
  std::fprintf(stderr, "nsf render: %s: status %u: %s\n", what.c_str(), static_cast<unsigned>(status),
               plat::StatusText(status));
  return 1;
}

// Renders the connected item's chunk "Everything" with the options, standard output being the caller's
// file; the chunk's last status is the outcome.
plat::STATUS Render(LSXLsiSession* session, NuvexRTItem* item, const std::string& type, const std::string& options) {
  NuvexRTChunk* chunk = item->DefineChunk("Everything");
  if (!chunk) return plat::ERR_NO_MEMORY;
  char* text = chunk->GenerateHTML("Everything", type.c_str(), options.c_str(),
                                   static_cast<std::uint16_t>(options.size() > 0xFFFF ? 0xFFFF : options.size()),
                                   nullptr, stdout, nullptr, nullptr, nullptr);
  // What stayed in memory after the last flush (the postscript, fragment closers) follows the page.
  if (text) {
    std::fputs(text, stdout);
    PoolFree(session, __LINE__, kFileTag, text);
  }
  const plat::STATUS status = chunk->last_notes_status;
  delete chunk;
  return status;
}

// The output type words the renderer knows (any case).
constexpr const char* kTypeWords[] = {"HTML", "HTML 4.01", "XHTML", "XHTML 1.0", "Plain Text", "Passthrough"};

bool KnownType(const std::string& word) {
  for (const char* known : kTypeWords)
    if (plat::EqualsNoCase(word, known)) return true;
  return false;
}

int Run(const Args& args) {
  const std::string& db_path = args.positional[0];
  const std::string& unid = args.positional[1];
  const std::string item_name = args.Get("--item", "Body");
  const std::string type = args.Get("--type", "HTML");
  const std::string options = args.Get("--options", "");
  if (!KnownType(type)) {
    std::fprintf(stderr,
                 "nsf render: unknown --type '%s' (HTML, \"HTML 4.01\", XHTML, \"XHTML 1.0\", \"Plain Text\", "
                 "Passthrough)\n",
                 type.c_str());
    return 2;
  }

  plat::nsf::DBHANDLE db;
  plat::STATUS s = OpenDatabase(db_path, &db);
  if (s) return Failure(db_path, s);
  plat::nsf::NOTEHANDLE note;
  if ((s = OpenNoteByUnidText(db, unid, &note)) != 0) {
    plat::nsf::DbClose(db);
    return Failure(unid, s);
  }
  std::string what = item_name;
  {
    LSXLsiSession session;
    plat::nsf::ItemRef ref;
    s = plat::nsf::ItemFind(note, item_name.c_str(), &ref);
    if (!s && ref.type != plat::nsf::TYPE_COMPOSITE) s = plat::PC_NOT_RICH_TEXT;
    NuvexRTItem* item = s ? nullptr : new NuvexRTItem(&session);  // the session deletes it
    if (item) s = item->ConnectBackend(note, item_name.c_str(), 0);
    if (item && !s && !item->IsConnected) s = plat::PC_NOT_RICH_TEXT;
    if (item && !s) {
      plat::STATUS load = 0;
      item->state->loaded_body = LoadItemRecords(item, 1, nullptr, 0, nullptr, &load);
      s = load;
    }
    if (item && !s) {
      what = "rendering";
      s = Render(&session, item, type, options);
    }
  }
  plat::nsf::NoteClose(note);
  plat::nsf::DbClose(db);
  std::fflush(stdout);
  return s ? Failure(what, s) : 0;
}

const CommandRegistrar registrar(
    {"render",
     "render DB UNID [--item NAME] [--type WORD] [--options PROPERTIES]",
     {"--item", "--type", "--options"},
     {},
     2,
     2,
     Run,
     {"Renders a note's rich-text item to standard output with the rendering options. Errors give a "
      "nonzero exit and one line with the status number and its text.",
      {{"DB", "the database (nsf help data)"},
       {"UNID", "the note's universal id, 32 hexadecimal digits"},
       {"--item NAME", "the rich-text item (default Body)"},
       {"--type WORD", "output type: HTML (default), \"HTML 4.01\", \"XHTML 1.0\", XHTML, \"Plain Text\", Passthrough "
                      "(any other word is a usage error); plain text is written in UTF-8"},
       {"--options PROPERTIES", "the rendering property string, e.g. \"MaxLineLength=76 AddNewlines=Yes\""}},
      {"data"}}});

}  // namespace
}  // namespace nsftool
