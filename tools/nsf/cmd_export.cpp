// nsf export DB VIEW --format WORD [--items LIST] [--options PROPERTIES] [--out FILE]: exports the
// documents of a view (or of a full-text query or selection formula) as CSV, JSON in one of its layouts,
// XML, RSS or plain text through the collection's iteration export, or renders them as HTML, XHTML, a
// web archive or a mail archive through its rendering export, or as one EPUB book; to a file, or streamed
// to standard output. Nothing is saved: "$$" write-backs stay on notes that are closed unsaved.
#include <strings.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <span>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "collection/colli.h"
#include "collection/iteritems.h"
#include "collection/view.h"
#include "collection/viewread.h"
#include "command.h"
#include "json_io.h"
#include "platform/charset/translate.h"
#include "platform/core/log.h"
#include "platform/core/status.h"
#include "platform/nsf/database.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "platform/os/path.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace nsftool {
namespace {

// Rendering exports: each document rendered as a page, or all in one archive.
enum class Render { kNone, kHtml, kXhtml, kWebArchive, kMailArchive, kEpub };

struct Format {
  const char* word;
  std::uint16_t mode;
  const char* extra;  // appended to the options, as the web face does
  Render render = Render::kNone;
};

constexpr Format kFormats[] = {
    {"csv", kIterCSV, ""},
    {"json", kIterJSON, ""},
    {"cloudant", kIterJSON, " JSONFormat='cloudant' "},
    {"domino", kIterJSON, " JSONFormat='domino' "},
    {"mongodb", kIterJSON, " JSONFormat='mongodb' "},
    {"salesforce", kIterJSON, " JSONFormat='salesforce' "},
    {"watson", kIterJSON, " JSONFormat='watson' "},
    {"xml", kIterXML, ""},
    {"rss", kIterXML, " XMLFormat='RSS' "},
    {"text", 0, ""},
    {"html", 0, "", Render::kHtml},
    {"xhtml", 0, "", Render::kXhtml},
    {"mht", 0, "", Render::kWebArchive},
    {"eml", 0, "", Render::kMailArchive},
    {"epub", 0, "", Render::kEpub},
};
constexpr const char* kWords = "csv, json, cloudant, domino, mongodb, salesforce, watson, xml, rss, text, html, xhtml, "
                               "mht, eml, epub";
constexpr char kUtf8Html[] = "Content-type: text/html; charset=\"UTF-8\"";
constexpr std::uint16_t kItemListCapacity = 2040;

std::uint16_t WriteOut(NuvexCollection*, const char* text, std::uint16_t length) {
  if (length && std::fwrite(text, 1, length, stdout) != length) return 1;
  return 0;
}

// Renders the collection as HTML or XHTML pages, a web archive or a mail archive: into --out, or to
// standard output.
void RenderCollection(NuvexCollection* collection, Render render, const std::string& out, bool to_file,
                      const std::string& options) {
  const char* o = options.c_str();
  const auto length = static_cast<std::uint16_t>(options.size() > 0xFFFF ? 0xFFFF : options.size());
  const char* type = render == Render::kHtml ? "HTML" : "XHTML";
  if (to_file) {
    if (render == Render::kWebArchive)
      collection->ExportToWebArchive(out.c_str(), kUtf8Html, type, o, length, o, length, nullptr, nullptr, nullptr);
    else if (render == Render::kMailArchive)
      collection->ExportToMailArchive(out.c_str(), kUtf8Html, type, o, length, o, length, nullptr, nullptr, nullptr);
    else collection->ExportToHTML(out.c_str(), type, o, length, nullptr, nullptr, nullptr);
  } else if (render == Render::kWebArchive) {
    collection->GenerateWebArchive(kUtf8Html, type, o, length, o, length, nullptr, nullptr, nullptr, WriteOut, nullptr,
                                   nullptr);
  } else if (render == Render::kMailArchive) {
    collection->SaveAsMIMEInternal(nullptr, 2, kUtf8Html, type, o, length, o, length, nullptr, nullptr, 0, WriteOut,
                                   nullptr, nullptr, nullptr);
  } else {
    collection->GenerateHTML(type, o, length, nullptr, nullptr, nullptr, WriteOut, nullptr, nullptr);
  }
  std::fflush(stdout);
}

// An EPUB book: the collection attaches it to a scratch note of the database (never saved), from which
// it is read back into --out or to standard output. Answers the exit code.
int ExportEpub(NuvexCollection* collection, const std::string& db_path, const std::string& out, bool to_file,
               std::string options) {
  plat::nsf::DBHANDLE db = 0;
  if (plat::STATUS s = OpenDatabase(db_path, &db)) return Fail("export", db_path, s);
  plat::nsf::NOTEHANDLE note = 0;
  if (plat::STATUS s = plat::nsf::NoteCreate(db, &note)) {
    plat::nsf::DbClose(db);
    return Fail("export", db_path, s);
  }
  options += " AttachDBHandle='" + std::to_string(db) + "' AttachNoteHandle='" + std::to_string(note) + "' ";
  const std::string name = to_file ? std::filesystem::path(out).filename().string() : std::string("export.epub");
  collection->ExportToEPub(name.c_str(), "XHTML", options.c_str(),
                           static_cast<std::uint16_t>(std::min<std::size_t>(options.size(), 0xFFFF)), nullptr, nullptr,
                           nullptr);
  std::vector<std::uint8_t> bytes;
  plat::STATUS s = collection->last_error;
  plat::nsf::AttachmentInfo info;
  if (s == 0) s = plat::nsf::AttachmentFind(note, name, &info);
  if (s == 0) s = plat::nsf::AttachmentRead(note, info.item, &bytes);
  plat::nsf::NoteClose(note);
  plat::nsf::DbClose(db);
  if (s) return Fail("export", db_path, s);
  if (to_file) {
    std::string host;
    if (plat::STATUS h = plat::os::HostPath(out, &host)) return Fail("export", out, h);
    std::ofstream file(host, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) return FailText("export", out + ": cannot be written");
  } else if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
    return FailText("export", "standard output cannot be written");
  }
  return 0;
}

bool IsFullText(const std::string& view) { return strncasecmp(view.c_str(), "FT:", 3) == 0; }

// Log lines of the library while an export runs: kept back, so that a failure gives one error line;
// written to standard error after a success.
class HeldLog {
 public:
  HeldLog() {
    plat::SetLogCapture([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~HeldLog() { plat::ClearLogCapture(); }
  HeldLog(const HeldLog&) = delete;
  HeldLog& operator=(const HeldLog&) = delete;
  void Release() {
    plat::ClearLogCapture();
    for (const std::string& line : lines_) std::fprintf(stderr, "%s\n", line.c_str());
    lines_.clear();
  }

 private:
  std::vector<std::string> lines_;
};

// What the export reads must exist before anything is written: the database, the view or folder (a
// text that is no selection formula is a view name, as the collection decides), or a selection formula
// that compiles. Answers the exit code of the one error line, or 0.
int CheckSource(LSXLsiSession* session, const std::string& db_path, const std::string& view) {
  plat::nsf::DBHANDLE db = 0;
  if (plat::STATUS s = OpenDatabase(db_path, &db)) return Fail("export", db_path, s);
  const std::string text = ToLmbcs(view);
  int code = 0;
  if (IsSelectionFormula(text.c_str())) {
    std::vector<std::uint8_t> compiled;
    if (plat::STATUS s = CompileSelection(session, text.c_str(), &compiled))
      code = FailText("export", db_path + ": selection formula '" + view + "' does not compile: " +
                                    plat::StatusText(s));
  } else if (!IsFullText(view)) {
    plat::nsf::NOTEID note_id = 0;
    if (plat::STATUS s = FindFillView(db, text.c_str(), &note_id))
      code = s == plat::ERR_NOT_FOUND ? FailText("export", db_path + ": no view named '" + view +
                                                                "'; a selection formula holds @ or =")
                                      : Fail("export", db_path + ": " + view, s);
  }
  plat::nsf::DbClose(db);
  return code;
}

// An export that went on past documents it could not write (a page or file that was not written, an
// attachment not extracted: the lines above name them) has not done its job: exit 1 with an error line.
int UnwrittenDocuments(const NuvexCollection& collection, const std::string& db_path, const std::string& view,
                       HeldLog* log) {
  if (collection.export_state != 42) return 0;
  log->Release();  // the lines that name the documents not written
  return FailText("export", db_path + ": " + view + ": some documents were not written (see the lines above)");
}

int Run(const Args& args) {
  const std::string& db_path = args.positional[0];
  const std::string& view = args.positional[1];
  const std::string word = args.Get("--format", "");
  const Format* format = nullptr;
  for (const Format& f : kFormats)
    if (strcasecmp(word.c_str(), f.word) == 0) format = &f;
  if (!format) {
    std::fprintf(stderr, "nsf export: %s --format WORD (%s)\n", word.empty() ? "missing" : "unknown", kWords);
    return 2;
  }
  const std::string out = args.Get("--out", "-");
  const bool to_file = out != "-" && !out.empty();
  std::string options = args.Get("--options", "");
  options += format->extra;
  // The Domino layout writes one object unless asked for its array form, which an export of a view is.
  if (std::strcmp(format->word, "domino") == 0 && strcasestr(options.c_str(), "Single=") == nullptr)
    options += " Single='No' ";
  // Texts leave in UTF-8 unless the caller names a character set. A name the export does not know would
  // leave CSV and text in the stored set and the pages empty: refused before anything is written. (XML
  // stays in UTF-8 then and says so; JSON and EPUB are always UTF-8.)
  char charset[256] = {};
  const bool named = GetPropertyValueN(options.c_str(), "Charset=", std::span<char>(charset)) != 0 && charset[0] &&
                     strcasecmp(charset, "XHTML") != 0;
  const bool plain_text = format->mode == kIterCSV || (format->mode == 0 && format->render == Render::kNone);
  const bool pages = format->render != Render::kNone && format->render != Render::kEpub;
  if (named && (plain_text || pages)) {
    // Nor can a set that cannot be loaded or does not write ASCII as ASCII carry the markup of a page.
    const std::int16_t id = CharsetIdFromName(charset, 0);
    const auto set = static_cast<std::uint16_t>(id);
    if (id <= 0 || (pages && set != plat::charset::kCharsetUtf8 &&
                    (!plat::charset::OpenTranslationTable(set) || !plat::charset::CharsetKeepsAscii(set))))
      return Fail("export", db_path + ": Charset='" + std::string(charset) + "'", plat::ERR_CHARSET_UNKNOWN);
  }
  if (!named && (plain_text || pages)) {
    // An empty Charset= or "XHTML" names no set: the text is written in UTF-8 as without one.
    while (RemovePropertyFromString(options.data(), "Charset=")) options.resize(std::strlen(options.c_str()));
    options += " Charset='UTF-8' ";
  } else if (strcasestr(options.c_str(), "Charset=") == nullptr && format->mode == 0) {
    options += " Charset='UTF-8' ";
  }
  if (!to_file && format->render == Render::kNone) options += " OutputToEvent='16000' OutputAllToEvent='Yes' ";

  LSXLsiSession session;
  HeldLog log;
  if (const int code = CheckSource(&session, db_path, view)) return code;
  // One output file (every format but the page renderings, whose --out names the files beside it): an
  // --out that is a folder or a device is no file to write.
  if (to_file && (format->render == Render::kNone || format->render == Render::kEpub)) {
    std::string host;
    std::error_code error;
    if (plat::os::HostPath(out, &host) == plat::NOERROR && std::filesystem::exists(host, error) &&
        !std::filesystem::is_regular_file(host, error))
      return FailText("export", out + ": cannot be written: not a regular file");
  }
  if (format->render != Render::kNone) {
    NuvexCollection collection(&session);
    collection.AddByView("", db_path.c_str(), ToLmbcs(view).c_str(), "", "");
    if (collection.last_error) return Fail("export", db_path + ": " + view, collection.last_error);
    if (format->render == Render::kEpub) {
      if (const int code = ExportEpub(&collection, db_path, out, to_file, options)) return code;
      log.Release();
      return 0;
    }
    RenderCollection(&collection, format->render, out, to_file, options);
    if (collection.last_error) return Fail("export", db_path + ": " + view, collection.last_error);
    if (const int code = UnwrittenDocuments(collection, db_path, view, &log)) return code;
    log.Release();
    return 0;
  }
  std::string items = args.Get("--items", "");
  const bool listed = args.Has("--items");
  if (!listed) {
    if (IsFullText(view) || IsSelectionFormula(ToLmbcs(view).c_str())) {
      items = "*";
    } else {
      plat::nsf::DBHANDLE db = 0;
      if (plat::STATUS s = OpenDatabase(db_path, &db)) return Fail("export", db_path, s);
      std::vector<char> list(kItemListCapacity + 1, '\0');
      const std::string title = ToLmbcs(view);
      BuildViewColumnItemList(&session, db, title.c_str(), list.data(), kItemListCapacity, 0);
      plat::nsf::DbClose(db);
      items = list.data();
    }
  }
  NuvexCollection collection(&session);
  const std::string view_text = ToLmbcs(view);
  collection.AddByView("", db_path.c_str(), view_text.c_str(), "", "");
  if (collection.last_error) return Fail("export", db_path + ": " + view, collection.last_error);
  const std::string lmbcs_items = ToLmbcs(items);
  const char* item_list = lmbcs_items.empty() ? nullptr : lmbcs_items.c_str();
  const std::uint16_t length = static_cast<std::uint16_t>(options.size() > 0xFFFF ? 0xFFFF : options.size());
  if (to_file) {
    switch (format->mode) {
      case kIterCSV:
        collection.ExportToCSV(out.c_str(), "XHTML", item_list, nullptr, options.c_str(), length, nullptr);
        break;
      case kIterJSON:
        collection.ExportToJSON(out.c_str(), "XHTML", item_list, nullptr, options.c_str(), length, nullptr);
        break;
      case kIterXML:
        collection.ExportToXML(out.c_str(), "XHTML", item_list, nullptr, options.c_str(), length, nullptr);
        break;
      default:
        collection.SaveAsIterInternal(out.c_str(), "XHTML", item_list, nullptr, 0, options.c_str(), length, nullptr,
                                      1, nullptr, nullptr);
        break;
    }
  } else {
    switch (format->mode) {
      case kIterCSV:
        collection.GenerateCSV("XHTML", item_list, nullptr, options.c_str(), length, nullptr, nullptr, WriteOut);
        break;
      case kIterJSON:
        collection.GenerateJSON("XHTML", item_list, nullptr, options.c_str(), length, nullptr, nullptr, WriteOut);
        break;
      case kIterXML:
        collection.GenerateXML("XHTML", item_list, nullptr, options.c_str(), length, nullptr, nullptr, WriteOut);
        break;
      default:
        collection.SaveAsIterInternal(nullptr, "XHTML", item_list, nullptr, 0, options.c_str(), length, nullptr, 0,
                                      nullptr, WriteOut);
        break;
    }
    std::fflush(stdout);
  }
  if (collection.last_error) return Fail("export", db_path + ": " + view, collection.last_error);
  if (const int code = UnwrittenDocuments(collection, db_path, view, &log)) return code;
  log.Release();
  return 0;
}

const CommandRegistrar registrar(
    {"export",
     "export DB VIEW --format WORD [--items LIST] [--options PROPERTIES] [--out FILE]",
     {"--format", "--items", "--options", "--out"},
     {},
     2,
     2,
     Run,
     {"Exports the documents of a view as CSV, JSON, XML, RSS or plain text, or renders them as HTML or XHTML "
      "pages, a web archive (.mht), a mail archive (.eml) or an EPUB book (.epub), to a file or to standard output. "
      "Nothing is saved: values that the export writes back into \"$$\" items stay on notes that are closed "
      "unsaved. A view that does not exist, a database that cannot be opened or a formula that does not "
      "compile gives exit 1, one line on standard error and nothing on standard output, as do other errors; a "
      "missing or unknown --format is a usage error (exit 2).",
      {{"DB", "the database (nsf help data)"},
       {"VIEW", "a view or folder name, \"FT:query\" for a full-text query, or a selection formula: a text "
                "that begins with \"SELECT \" and holds @ or = (\"SELECT Form = 'Memo'\"); any other text is a "
                "view name"},
       {"--format WORD",
        "csv, json (the default layout), cloudant, domino, mongodb, salesforce, watson (the JSON layouts), xml, rss "
        "or text; html, xhtml, mht or eml render every document (Capsule='Yes' in --options: all in one page; "
        "'No': one file per document beside --out); epub writes one EPUB book of every document (TOCTitle=, "
        "TitlePage=, dc:title= and the other book options in --options)"},
       {"--items LIST",
        "the item list of the export (names, [labels], formulas, \"constants\"; comma-separated), not render's "
        "--item NAME; default: the view's columns, \"*\" (every item) for queries and formulas"},
       {"--options PROPERTIES", "the export's property string, e.g. \"Separator='tab' PrettyPrint='Yes'\"; CSV and "
                                "text, and the html, xhtml, mht and eml pages, are written in UTF-8 unless Charset= "
                                "names another set (an empty one or 'XHTML' names none); a name the export does not "
                                "know, or a set that cannot write ASCII as ASCII (UNICODE, IBMCP37), is an error "
                                "(exit 1). XML is written in UTF-8 unless Charset= names a set it knows, which its "
                                "declaration then gives; JSON and EPUB are always UTF-8"},
       {"--out FILE", "write FILE (relative to the current folder) instead of standard output (\"-\"); when a "
                      "document cannot be written the others still are, and the exit code is 1"}},
      {"data"}}});

}  // namespace
}  // namespace nsftool
