// nsf render DB UNID [--item NAME] [--type WORD] [--options "PROPERTY STRING"] [--out FILE]: renders the
// rich-text item of a note through the chunk's page generator, to standard output with its pictures
// inlined as data URIs, or to FILE with its pictures written as files that the page names relative to
// itself. The caller's rendering options win over the tool's own where both name an option.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "command.h"
#include "json_io.h"
#include "platform/core/status.h"
#include "platform/os/path.h"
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
#include "session/propstr.h"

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

// The caller's value of a rendering option, read as the renderer reads the options (a key inside a quoted
// value is no key); nullopt when the caller did not give it.
std::optional<std::string> CallerOption(const std::string& options, const char* key) {
  PropertyKeyIndex<> index;
  TokenizePropertyString(options.c_str(), index);
  std::vector<char> value(options.size() + 1);
  if (!GetTokenizedPropertyValueN(index.keys, index.key_lengths, index.count, key, std::span<char>(value)))
    return std::nullopt;
  return std::string(value.data());
}

// "Key='value' ", or empty when the value holds the quote.
std::string Quoted(const char* key, const std::string& value) {
  if (value.find('\'') != std::string::npos) return "";
  return std::string(" ") + key + "'" + value + "' ";
}

// The options that decide where pictures go, for the names the caller's options leave open (the caller's
// own win): on standard output every picture is a data URI; a page in a file gets its pictures as files,
// each img element naming its file relative to the page. By default the files go into the page's own
// folder; a caller's URL directory that is a relative or absolute path becomes the folder too (relative to
// the page's), and a caller's folder without a URL directory is named by its path relative to the page.
// Sets `error` and returns empty when the pictures' places cannot be named that way.
std::string PictureOptions(const std::filesystem::path& folder, const std::string& caller, std::string* error) {
  const std::optional<std::string> handling = CallerOption(caller, "ImageHandling=");
  const bool handling_given = handling.has_value();
  // Image resources are design notes that the rendering would create in the database, which render never
  // changes (the words are weighed in the renderer's order: IGNORE, then DISK, then RESOURCE).
  if (handling && !FindNoCase(handling->c_str(), "IGNORE") && !FindNoCase(handling->c_str(), "DISK") &&
      FindNoCase(handling->c_str(), "RESOURCE")) {
    *error = "--options ImageHandling=" + *handling + ": render does not store pictures in the database (Disk or Ignore)";
    return "";
  }
  const bool data_given = CallerOption(caller, "DataImages=").has_value();
  if (folder.empty()) return data_given ? " " : " DataImages='max' ";
  std::string options = " ";
  if (!handling_given) options += "ImageHandling='Disk' ";
  if (!data_given) options += "DataImages='No' ";
  const std::optional<std::string> dir = CallerOption(caller, "ImageDirectory=");
  std::optional<std::string> url = CallerOption(caller, "ImageURLDirectory=");
  if (!url) url = CallerOption(caller, "DefaultURLDirectory=");
  if (dir && !dir->empty() && url) return options;  // the caller names both: theirs to match
  std::string added;
  if (dir && !dir->empty()) {
    // The caller's folder, named relative to the page (as the renderer finds it: '\\' separates too).
    std::string host;
    if (plat::os::HostPath(*dir, &host) != plat::NOERROR) {
      *error = "--options ImageDirectory=" + *dir + ": not a folder name";
      return "";
    }
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::absolute(host, ec).lexically_normal();
    std::filesystem::path relative = target.lexically_relative(folder.lexically_normal());
    std::string text = relative.empty() ? target.generic_string() : relative.generic_string();
    if (text == ".") text.clear();
    // A first segment with ':' would read as a URL scheme (or as a drive).
    if (text.substr(0, text.find('/')).find(':') != std::string::npos) text = "./" + text;
    added = Quoted("ImageURLDirectory=", text);
  } else {
    // The pictures' folder: the caller's URL directory as a path from the page's folder, else that folder.
    std::string path = url ? *url : std::string();
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.find(':') != std::string::npos || path.rfind("//", 0) == 0) {
      *error = "--options ImageURLDirectory=" + *url + ": a URL names no folder for the pictures; give ImageDirectory= too";
      return "";
    }
    const std::filesystem::path target = path.empty() ? folder : (folder / path).lexically_normal();
    added = Quoted("ImageDirectory=", target.string());
  }
  if (added.empty()) {
    *error = "the pictures' folder name may not hold a ' character";
    return "";
  }
  return options + added;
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
    // A device, a pipe or a socket is no page to write, and one that failed would be removed as a page is.
    if (std::filesystem::exists(page, ec) && !std::filesystem::is_regular_file(page, ec)) {
      std::fprintf(stderr, "nsf render: %s: cannot be written: not a regular file\n", out_name.c_str());
      return 1;
    }
  }
  const std::string caller_options = args.Get("--options", "");
  std::string picture_error;
  const std::string pictures =
      PictureOptions(to_file ? page.parent_path() : std::filesystem::path(), caller_options, &picture_error);
  if (pictures.empty()) {
    // The error names the option it comes from, else it is about the folder of --out.
    const bool about_options = picture_error.rfind("--options", 0) == 0;
    std::fprintf(stderr, "nsf render: %s%s%s\n", about_options ? "" : "--out ", about_options ? "" : out_name.c_str(),
                 (about_options ? picture_error : ": " + picture_error).c_str());
    return 2;
  }
  // The tool's options stand first so that the renderer's key index never loses them behind the caller's.
  // The renderer reads the options as stored text; the command line and file names are UTF-8.
  const std::string options = ToLmbcs(pictures + caller_options);
  // A character whose stored form holds a NUL byte would end the options there, dropping the rest unseen.
  if (options.find('\0') != std::string::npos) {
    std::fprintf(stderr, "nsf render: --options%s: a character cannot be passed in the rendering options\n",
                 to_file ? " or the folder of --out" : "");
    return 2;
  }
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
  const std::string shown_name = through_form ? "$RenderedForm" : ToLmbcs(item_name);
  std::string what = through_form ? "--form" : item_name;
  bool written = true;
  {
    LSXLsiSession session;
    if (through_form) {
      // The note as its form shows it, in a temporary item of the note; the note is never saved.
      NuvexRTItem* shown = new NuvexRTItem(&session);  // the session deletes it
      s = shown->ConnectBackend(note, shown_name.c_str(), 1);
      const std::string form = ToLmbcs(args.Get("--form", ""));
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
      // Unless the caller asked for pictures inline, none stays inline in a page written to a file.
      const std::optional<std::string> data_images = CallerOption(caller_options, "DataImages=");
      const bool inline_asked = data_images && !data_images->empty() && !plat::EqualsNoCase(*data_images, "No");
      if (to_file && !s && written && !inline_asked) written = WriteInlinePicturesBeside(page);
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
       {"--options PROPERTIES", "the rendering property string, e.g. \"MaxLineLength=76 AddNewlines=Yes\"; its "
                                "ImageHandling=, DataImages=, ImageDirectory= and ImageURLDirectory= win over the "
                                "tool's: with --out, pictures go to the folder that ImageURLDirectory= names "
                                "relative to FILE's, and a caller's ImageDirectory= alone is named relative to FILE; "
                                "ImageHandling=Resource, which would store pictures in the database, is refused"},
       {"--out FILE", "write the page to FILE (relative to the current folder) and its pictures into FILE's "
                      "folder (unless --options names another), instead of standard output (\"-\")"}},
      {"data"}}});

}  // namespace
}  // namespace nsftool
