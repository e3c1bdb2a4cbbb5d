// nsf render DB UNID [--item NAME] [--type WORD] [--options "PROPERTY STRING"]: renders the rich-text item
// of a note to standard output through the renderer: a render context, the option parser and the output
// sink with standard output as the caller's file.
#include <cstdio>
#include <string>

#include "command.h"
#include "json_io.h"
#include "platform/core/status.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "render/outputsink.h"
#include "render/rendercontext.h"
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

// Renders the connected item's loaded body with the options to standard output.
plat::STATUS Render(LSXLsiSession* session, NuvexRTItem* item, const std::string& type, const std::string& options) {
  RenderContext* context = NewRenderContext(session);
  char* buffer = context ? static_cast<char*>(PoolAllocatePointer(session, __LINE__, kFileTag, kRenderBufferSize, 1))
                         : nullptr;
  if (!buffer) {
    DeleteRenderContext(session, context);
    return plat::ERR_NO_MEMORY;
  }
  session->PreprocessXMLProperties(context, 0, 0, type.c_str(), options.c_str(),
                                   static_cast<std::uint16_t>(options.size() > 0xFFFF ? 0xFFFF : options.size()), 1,
                                   nullptr);
  context->session = session;
  context->item = item;
  context->chunk = item->default_chunk;
  context->caller_file = stdout;
  SetRenderBuffer(context, buffer, kRenderBufferSize);
  // The page generator writes the page here; the sink's finish then delivers it.
  plat::STATUS status = RunOutputSink(context, 1);
  if (!status && item->default_chunk && item->default_chunk->last_notes_status)
    status = item->default_chunk->last_notes_status;
  context->caller_file = nullptr;
  PoolFree(session, __LINE__, kFileTag, buffer);
  DeleteRenderContext(session, context);
  return status;
}

int Run(const Args& args) {
  const std::string& db_path = args.positional[0];
  const std::string& unid = args.positional[1];
  const std::string item_name = args.Get("--item", "Body");
  const std::string type = args.Get("--type", "HTML");
  const std::string options = args.Get("--options", "");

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
       {"--type WORD", "output type: HTML (default), \"HTML 4.01\", \"XHTML 1.0\", XHTML, \"Plain Text\", Passthrough"},
       {"--options PROPERTIES", "the rendering property string, e.g. \"MaxLineLength=76 AddNewlines=Yes\""}},
      {"data"}}});

}  // namespace
}  // namespace nsftool
