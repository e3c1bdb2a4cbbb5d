// nsf render DB UNID [--item NAME] [--type WORD] [--options "PROPERTY STRING"] [--out FILE]: renders the
// rich-text item of a note through the chunk's page generator, to standard output with its pictures
// inlined as data URIs, or to FILE with its pictures written beside it under the names the page uses.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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
#include "session/base64.h"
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
plat::STATUS Render(LSXLsiSession* session, NuvexRTItem* item, const std::string& type, const std::string& options,
                    std::FILE* out) {
  NuvexRTChunk* chunk = item->DefineChunk("Everything");
  if (!chunk) return plat::ERR_NO_MEMORY;
  char* text = chunk->GenerateHTML("Everything", type.c_str(), options.c_str(),
                                   static_cast<std::uint16_t>(options.size() > 0xFFFF ? 0xFFFF : options.size()),
                                   nullptr, out, nullptr, nullptr, nullptr);
  // What stayed in memory after the last flush (the postscript, fragment closers) follows the page.
  if (text) {
    std::fputs(text, out);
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

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The options that decide where pictures go, ahead of the caller's (the first of a name counts): on
// standard output every picture is a data URI; a page in a file gets its pictures as files in its own
// folder, named as its img elements name them. Empty when the folder cannot be named in the options.
std::string PictureOptions(const std::filesystem::path& folder) {
  if (folder.empty()) return " DataImages='max' ";
  const std::string dir = folder.string();
  if (dir.find('\'') != std::string::npos) return "";
  return " ImageHandling='Disk' ImageDirectory='" + dir + "' DataImages='No' ";
}

// The renderer draws each attachment's captioned icon itself and always writes it inline. A page written
// to a file gets those pictures as files too: each `src="data:image/TYPE;base64,..."` becomes
// "<page name>_icon<N>.<TYPE>" beside the page (N counting from 1 in page order, so that writing the page
// again replaces them). False when the page or a picture cannot be read or written.
bool WriteInlinePicturesBeside(const std::filesystem::path& page) {
  std::string text;
  {
    std::ifstream in(page, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
  }
  static constexpr std::string_view kStart = "src=\"data:image/";
  std::string rewritten;
  std::size_t copied = 0, count = 0;
  for (std::size_t at = text.find(kStart); at != std::string::npos; at = text.find(kStart, at + 1)) {
    const std::size_t type_at = at + kStart.size();
    const std::size_t marker = text.find(";base64,", type_at);
    const std::size_t end = text.find('"', type_at);
    if (marker == std::string::npos || end == std::string::npos || marker > end) continue;
    const std::string type = text.substr(type_at, marker - type_at);
    if (type.empty() || type.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) continue;
    const std::string_view data = std::string_view(text).substr(marker + 8, end - marker - 8);
    std::vector<std::uint8_t> bytes(data.size() / 4 * 3 + 3);
    bytes.resize(DecodeBase64(data, std::span<std::uint8_t>(bytes)));
    if (bytes.empty()) continue;
    const std::string name = page.stem().string() + "_icon" + std::to_string(++count) + "." + type;
    {
      std::ofstream out(page.parent_path() / name, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!out.flush()) return false;
    }
    rewritten.append(text, copied, at - copied);
    rewritten += "src=\"" + name + "\"";
    copied = end + 1;
  }
  if (count == 0) return true;
  rewritten.append(text, copied, std::string::npos);
  std::ofstream out(page, std::ios::binary | std::ios::trunc);
  out << rewritten;
  return static_cast<bool>(out.flush());
}

int Run(const Args& args) {
  const std::string& db_path = args.positional[0];
  const std::string& unid = args.positional[1];
  const std::string item_name = args.Get("--item", "Body");
  const std::string type = args.Get("--type", "HTML");
  const std::string out_name = args.Get("--out", "-");
  const bool to_file = !out_name.empty() && out_name != "-";
  std::filesystem::path page;
  if (to_file) {
    std::error_code ec;
    page = std::filesystem::absolute(out_name, ec);
    if (ec || std::filesystem::is_directory(page, ec)) {
      std::fprintf(stderr, "nsf render: --out %s: not a file name\n", out_name.c_str());
      return 2;
    }
  }
  const std::string pictures = PictureOptions(to_file ? page.parent_path() : std::filesystem::path());
  if (pictures.empty()) {
    std::fprintf(stderr, "nsf render: --out %s: the page's folder name may not hold a ' character\n",
                 out_name.c_str());
    return 2;
  }
  const std::string options = pictures + args.Get("--options", "");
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
  const bool through_form = args.Has("--form");
  const std::string shown_name = through_form ? "$RenderedForm" : item_name;
  std::string what = through_form ? "--form" : item_name;
  bool written = true;
  {
    LSXLsiSession session;
    if (through_form) {
      // The note as its form shows it, in a temporary item of the note; the note is never saved.
      NuvexRTItem* shown = new NuvexRTItem(&session);  // the session deletes it
      s = shown->ConnectBackend(note, shown_name.c_str(), 1);
      const std::string form = args.Get("--form", "");
      if (!s) s = form.empty() ? shown->RenderNoteBackend(note, static_cast<std::uint32_t>(0), options.c_str())
                               : shown->RenderNoteBackend(note, form.c_str(), options.c_str());
    }
    plat::nsf::ItemRef ref;
    if (!s) s = plat::nsf::ItemFind(note, shown_name.c_str(), &ref);
    if (!s && ref.type != plat::nsf::TYPE_COMPOSITE) s = plat::PC_NOT_RICH_TEXT;
    NuvexRTItem* item = s ? nullptr : new NuvexRTItem(&session);  // the session deletes it
    if (item) s = item->ConnectBackend(note, shown_name.c_str(), 0);
    if (item && !s && !item->IsConnected) s = plat::PC_NOT_RICH_TEXT;
    if (item && !s) {
      plat::STATUS load = 0;
      item->state->loaded_body = LoadItemRecords(item, 1, nullptr, 0, nullptr, &load);
      s = load;
    }
    if (item && !s) {
      what = "rendering";
      std::unique_ptr<std::FILE, FileClose> file;
      if (to_file) file.reset(std::fopen(page.c_str(), "wb"));
      if (to_file && !file) {
        written = false;
      } else {
        s = Render(&session, item, type, options, to_file ? file.get() : stdout);
        if (file && (std::fflush(file.get()) != 0 || std::ferror(file.get()))) written = false;
      }
      file.reset();
      if (to_file && !s && written) written = WriteInlinePicturesBeside(page);
      // A page that failed half way is not left behind as if it were whole.
      std::error_code ignored;
      if (to_file && (s || !written)) std::filesystem::remove(page, ignored);
    }
  }
  plat::nsf::NoteClose(note);
  plat::nsf::DbClose(db);
  std::fflush(stdout);
  if (!written) {
    std::fprintf(stderr, "nsf render: %s: cannot be written\n", out_name.c_str());
    return 1;
  }
  return s ? Failure(what, s) : 0;
}

const CommandRegistrar registrar(
    {"render",
     "render DB UNID [--item NAME] [--form FORM] [--type WORD] [--options PROPERTIES] [--out FILE]",
     {"--item", "--form", "--type", "--options", "--out"},
     {},
     2,
     2,
     Run,
     {"Renders a note's rich-text item with the rendering options. On standard output every picture and "
      "attachment icon of the page is inlined as a data URI; with --out FILE the page goes to FILE and its "
      "pictures to files beside it, under the names its img elements use (attachment icons as "
      "FILE-NAME_iconN.gif). Errors give a nonzero exit and one "
      "line with the status number and its text.",
      {{"DB", "the database (nsf help data)"},
       {"UNID", "the note's universal id, 32 hexadecimal digits"},
       {"--item NAME", "the rich-text item (default Body)"},
       {"--form FORM", "render the whole note as the form FORM shows it (\"\": the note's own form) instead of "
                      "one item; the note is not changed"},
       {"--type WORD", "output type: HTML (default), \"HTML 4.01\", \"XHTML 1.0\", XHTML, \"Plain Text\", Passthrough "
                      "(any other word is a usage error); plain text is written in UTF-8"},
       {"--options PROPERTIES", "the rendering property string, e.g. \"MaxLineLength=76 AddNewlines=Yes\""},
       {"--out FILE", "write the page to FILE (relative to the current folder) and its pictures into FILE's "
                      "folder, instead of standard output (\"-\")"}},
      {"data"}}});

}  // namespace
}  // namespace nsftool
