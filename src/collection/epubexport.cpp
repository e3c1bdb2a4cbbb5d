// The EPUB export of a collection: the extension check, the options, the archive built in memory
// ("mimetype" first and stored), the front and end pages and one chapter per document rendered as EPUB
// pages, the pictures, image resources and icons stored where the pages name them, the package and
// navigation documents, and the finished book attached to the note the options name.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "collection/collcompose.h"
#include "collection/collrender.h"
#include "collection/epub.h"
#include "collection/epubplace.h"
#include "collection/epubtheme.h"
#include "platform/core/host.h"
#include "platform/core/identity.h"
#include "platform/core/log.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/os/path.h"
#include "platform/time/time.h"
#include "render/frame.h"
#include "render/linkicons.h"
#include "render/packageicons.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/census.h"
#include "richtext/item/compoundtext.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/colors.h"
#include "richtext/records/targetprops.h"
#include "session/datetime.h"
#include "session/epubmanifest.h"
#include "session/escape.h"
#include "session/formattext.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/propstr.h"
#include "session/utilities.h"
#include "session/zipstor.h"

namespace nsf = plat::nsf;

namespace {

constexpr const char* kEpubRefused[] = {".mht", ".eml", ".json", ".csv", ".htm", ".html"};
constexpr char kDefaultPath[] = "c:\\temp\\export.epub";
constexpr std::uint32_t kBreakEvery = 100;
constexpr std::uint32_t kTrimEvery = 1000;
// Room the book's buffer starts with per document, up to a limit past which it grows.
constexpr std::size_t kBookSizePerDocument = 1024;
constexpr std::size_t kBookFirstSizeMost = 64 * 1024 * 1024;

// Opens the note of entry `e` in `db`: by the note id the entry was found with, when the note there is
// still the entry's (the same UNID), which spares the store its search by UNID; else by the UNID.
plat::STATUS OpenEntryNote(std::uint32_t db, const nuvex_collection* e, nsf::NOTEHANDLE* note) {
  if (e->note_id && nsf::NoteOpen(db, e->note_id, 0, note) == plat::NOERROR) {
    plat::UNIVERSALNOTEID unid{};
    if (nsf::NoteUnidGet(*note, &unid) == plat::NOERROR && std::memcmp(&unid, &e->link.note, sizeof unid) == 0)
      return plat::NOERROR;
    nsf::NoteClose(*note);
    *note = 0;
  }
  return nsf::NoteOpenByUnid(db, e->link.note, 0, note);
}

// The option's value; false when the key is absent.
bool Option(const std::string& options, const char* key, std::string* value) {
  char buffer[kMessageBufferSize] = {};
  if (!GetPropertyValueN(options.c_str(), key, buffer, kMessageBufferSize - 1)) return false;
  *value = buffer;
  return true;
}

std::string OptionOr(const std::string& options, const char* key, const char* fallback) {
  std::string value;
  return Option(options, key, &value) ? value : std::string(fallback);
}

void Report(const std::string& line) {
  ShowStatusMessage(line.c_str());
  plat::LogEvent(0, "%s", line.c_str());
}

// " key=<q>value<q>" appended to the options copy with a quote the value does not hold; false (nothing
// appended) when the value holds all four quote characters.
bool AppendAttribute(std::string* options, const char* key, const std::string& value) {
  const char quote = QuoteCharFor(value.c_str(), value.size());
  if (value.find(quote) != std::string::npos) return false;
  *options += FormatText(" %s%c%s%c", key, quote, value.c_str(), quote);
  return true;
}

// A book's page may not have an empty title: when neither the options nor the document's "Title" or
// "Subject" item give the page one, what `fallback` gives becomes its "Title=" (left out only when it holds
// all four quote characters). The fallback is only made when it is needed.
template <typename Fallback>
void EnsurePageTitle(std::string* options, nsf::NOTEHANDLE note, const Fallback& fallback) {
  std::string value;
  if (Option(*options, "Title=", &value) && !value.empty()) return;
  for (const char* name : {"Title", "Subject"})
    if (note && nsf::ItemGetText(note, name, &value, 63) == plat::NOERROR && !value.empty()) return;
  AppendAttribute(options, "Title=", fallback());
}

// The kind of picture the bytes are: "jpg", "png", "gif", or null.
const char* PictureKind(const std::uint8_t* b, std::size_t n) {
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "jpg";
  if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return "png";
  if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) return "gif";
  return nullptr;
}

// The run of one export.
struct EpubRun {
  NuvexCollection* c = nullptr;
  LSXLsiSession* session = nullptr;
  std::string options;
  std::uint16_t options_end = 0;  // length of the caller's text within `options`
  CollectionQueryLinkDataFn query_link = nullptr;
  zipstorage* zip = nullptr;
  EpubBook book;
  std::unique_ptr<EpubPlacement> place;  // pictures, resources, attachments and icons, below "EPUB/"
  std::uint32_t counters[4] = {};
  std::uint32_t collapse = 0;

  // One page rendered into its entry.
  void Render(NuvexRTItem* item, const std::string& entry, std::uint16_t slot, const std::uint8_t* origin) {
    std::unique_ptr<NuvexRTChunk> chunk(item->DefineChunk("Everything"));
    if (!chunk) return;
    chunk->ConvertBitmaps("");
    place->NoteLinks(item);
    chunk->GenerateHTMLToEPub(zip, entry.c_str(), options.c_str(), 0, nullptr, nullptr, c,
                              reinterpret_cast<void*>(query_link), counters, &collapse, nullptr, origin, slot);
    if (collapse) book.icons |= kEpubIconCollapse;
  }

  void FrontOrEnd(NuvexRTItem* item, const char* file, bool* made) {
    if (!item || !item->IsConnected) return;
    session->quiet_lookup = 1;
    place->GatherResources(item, 0, item->Server, item->FilePath);
    // The page names its pictures and its attachments' placeholders by its note's UNID, as a chapter does.
    plat::UNIVERSALNOTEID unid{};
    if (item->note_handle && nsf::NoteUnidGet(item->note_handle, &unid) == plat::NOERROR) {
      const std::string text = EpubUnidText(unid);
      place->CollectGraphics(item, text);
      place->InstallAttachments(item, text);
    }
    options.resize(options_end);
    char colour[16] = {};
    if (item->note_handle) {
      if (nsf::ItemIsPresent(item->note_handle, "$Info")) GetInfoColorText(item->note_handle, colour, sizeof colour);
      else GetPaperColor(item->note_handle, colour, sizeof colour);
    }
    if (std::strlen(colour) == 7 && strcasecmp(colour, "#ffffff") != 0) AppendAttribute(&options, "bgcolor=", colour);
    EnsurePageTitle(&options, item->note_handle, [] { return std::string("Title page"); });  // as the package's guide calls these pages
    Render(item, std::string("EPUB/xhtml/") + file, 0, nullptr);
    *made = true;
  }
};

// The cover named by CoverImg=: a JPEG, PNG or GIF file under the data directory, stored as
// "EPUB/images/cover.<kind>"; anything else is left out with a log line.
void StoreCover(EpubRun* run, const std::string& value) {
  std::string host;
  struct stat st{};
  std::vector<std::uint8_t> bytes;
  const char* kind = nullptr;
  if (plat::os::DataPath(value, &host, &st) == plat::NOERROR && st.st_ino && S_ISREG(st.st_mode)) {
    if (std::FILE* f = std::fopen(host.c_str(), "rb")) {
      std::uint8_t head[8] = {};
      kind = PictureKind(head, std::fread(head, 1, sizeof head, f));
      std::fclose(f);
    }
  }
  if (!kind) {
    plat::LogEvent(0, "ZALTO: cover image '%s' left out of the EPUB book: not a JPEG, PNG or GIF file in the data "
                      "directory", value.c_str());
    return;
  }
  const std::string href = std::string("images/cover.") + kind;
  if (AddFileToZip(run->session, run->zip, ("EPUB/" + href).c_str(), host.c_str()) != 0) return;
  run->book.cover_href = href;
  run->book.cover_alt = EpubXml(value);
}

void StoreIcons(EpubRun* run) {
  run->place->StoreIcons(true);
  if (run->book.theme) {
    AddBase64ToZip(run->session, run->zip, "EPUB/icons/titlebarLeft.jpg", kEpubTitleBarJpeg, 1, 1, 0);
    AddBase64ToZip(run->session, run->zip, "EPUB/icons/GradientTitleBar.jpg", kEpubGradientBarJpeg, 1, 1, 0);
  }
}

// Titles and categories as the navigation shows them: escaped once (SetTitleAndCats escapes them unless a
// Charset= asked for plain text; `plain` tells which).
std::string TitleXml(const char* text, bool plain) {
  const std::string raw(text, ::strnlen(text, kCollectionTitleSize));
  if (plain) return EpubXml(raw);
  std::string t = raw;
  ReplaceXMLForbiddenUTF8(t);
  return t;
}

void CollectEntries(EpubRun* run, bool plain) {
  EpubBook& book = run->book;
  for (nuvex_collection* e = NextEntry(run->c->first_entry, 1, 1); e; e = NextEntry(e, 0, 1)) {
    EpubEntry entry;
    entry.unid = e->link.note;
    entry.indent = e->indent;
    if (const collection_entry_payload* p = e->Payload()) {
      entry.title = TitleXml(p->title, plain);
      entry.linked = p->linked_from != nullptr;
      entry.category = p->category;
    }
    book.entries.push_back(entry);
  }
}

void CollectCategories(EpubRun* run, bool plain) {
  EpubBook& book = run->book;
  for (const collection_category_info* cat = run->c->first_category; cat; cat = cat->next) {
    EpubCategory node{TitleXml(cat->category1, plain), TitleXml(cat->category2, plain), {}};
    for (const EpubEntry& e : book.entries)
      if (e.category == cat) node.entries.push_back(&e);
    book.categories.push_back(std::move(node));
  }
}

bool HasTitle(const nuvex_collection* e) {
  const collection_entry_payload* p = e ? e->Payload() : nullptr;
  return p && p->title[0];
}

}  // namespace

int NuvexCollection::ExportToEPub(const char* path, const char* properties, std::uint16_t length) {
  return ExportToEPub(path, "XHTML", properties, length, nullptr, nullptr, nullptr);
}

int NuvexCollection::ExportToEPub(const char* path, const char* output_type, const char* properties,
                                  std::uint16_t length, CollectionQueryLinkDataFn query_link,
                                  NuvexRTItem* front_pages, NuvexRTItem* end_pages) {
  if (path && *path) {
    if (const char* dot = std::strrchr(path, '.')) {
      for (const char* refused : kEpubRefused) {
        if (strcasecmp(dot, refused) != 0) continue;
        char* message = session->message_buffer;
        std::snprintf(message, kMessageBufferSize, "ZALTO: Invalid extension '%s' for EPUB file. Should be '.epub'",
                      dot);
        ShowStatusMessage(message);
        plat::LogEvent(0, "%s", message);
        last_error = 1028;
        extended_error = 20017;
        return 0;
      }
    }
  }
  SaveAsEPubInternal(path, output_type, properties, length, query_link, front_pages, end_pages);
  return last_error == 0 ? 1 : 0;
}

void NuvexCollection::SaveAsEPubInternal(const char* path, const char*, const char* properties, std::uint16_t length,
                                         CollectionQueryLinkDataFn query_link, NuvexRTItem* front_pages,
                                         NuvexRTItem* end_pages) {
  last_error = 0;
  extended_error = 0;
  EpubRun run;
  run.c = this;
  run.session = session;
  run.query_link = query_link;
  if (properties) run.options.assign(properties, length ? ::strnlen(properties, length) : std::strlen(properties));
  // The chapters name each other: every document link is looked up among the book's entries (relative
  // links, the XHTML default, skip that search and would leave every link unfollowed). A link to a
  // document outside the book gets the renderer's EPUB address, a valid URI.
  std::string given;
  if (!Option(run.options, "DoclinksRelative=", &given)) run.options += " DoclinksRelative='No'";
  run.options_end = static_cast<std::uint16_t>(std::min<std::size_t>(run.options.size(), 0xFFFF));
  run.options.resize(run.options_end);
  const std::string& opts = run.options;
  // The receiver comes first: a book no note receives is not built.
  std::uint32_t receiver = 0;
  if (CollectionAttachTarget(this, opts.c_str(), &receiver) != 1) {
    Report("ZALTO: EPUB export needs AttachDBHandle= and AttachNoteHandle= naming an open note");
    last_error = 546;
    extended_error = 20017;
    return;
  }
  // 1.
  const char* file_path = path && *path ? path : kDefaultPath;
  if (first_entry && !HasTitle(first_entry) && !HasTitle(last_entry)) SortCollection(nullptr, nullptr, nullptr, opts.c_str());
  // 2.
  EpubBook& book = run.book;
  std::string value;
  std::uint32_t toc_min = 1;
  if (Option(opts, "IncludeTOC=", &value)) {
    if (strcasecmp(value.c_str(), "No") == 0) toc_min = 0;
    else if (strcasecmp(value.c_str(), "Yes") == 0) toc_min = 1;
    else toc_min = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
  }
  book.toc = toc_min > 0 && count >= toc_min;
  book.toc_position = static_cast<std::uint32_t>(std::strtoul(OptionOr(opts, "TOCPositionAfter=", "0").c_str(), nullptr, 10));
  book.expand = static_cast<std::uint32_t>(std::strtoul(OptionOr(opts, "Expand=", "1").c_str(), nullptr, 10));
  if (book.expand == 0) book.expand = 1;
  if (book.toc && Option(opts, "Threadmap=", &value) && strcasecmp(value.c_str(), "No") != 0) book.icons |= kEpubIconToc;
  nuvex_collection* first = NextEntry(first_entry, 1, 1);
  if (!first || !GetAvailableDatabase(first->link.replica, 1) || !CurrentDatabase()) {
    Report("ZALTO: EPUB export found no document to write");
    last_error = 546;
    extended_error = 20017;
    return;
  }
  std::string db_title;
  nsf::DbTitleGet(CurrentDatabase(), &db_title);
  if (db_title.size() > 127) db_title.resize(127);
  book.db_title = EpubXml(db_title);
  // 3.
  const std::uint32_t report_every =
      static_cast<std::uint32_t>(std::strtoul(OptionOr(opts, "ReportInterval=", "0").c_str(), nullptr, 10));
  if (book.toc && Option(opts, "UseTheme=", &value) && !value.empty() && value.size() <= kEpubThemeMax) book.theme = true;
  const std::string with_form = OptionOr(opts, "RenderWithForm=", "Yes");
  const bool exact = strcasecmp(with_form.c_str(), "Exact") == 0;
  const bool by_form = strcasecmp(with_form.c_str(), "No") != 0;
  if (by_form && !exact && strcasecmp(with_form.c_str(), "Yes") != 0) {
    delete[] form_pattern;
    form_pattern = new char[with_form.size() + 1];
    std::memcpy(form_pattern, with_form.c_str(), with_form.size() + 1);
  }
  const int quiet = session->quiet_lookup;
  OwnFormLookups own_forms;
  // The stream outlives the storage, whose end closes a writer still open into it.
  EpubBookStream stream;
  auto zip = std::make_unique<zipstorage>(session);
  run.zip = zip.get();
  run.place = std::make_unique<EpubPlacement>(session, run.zip, &run.book, "EPUB/");
  if (!OpenEpubBookWriter(run.zip, &stream,
                      std::min(kEpubBookFirstSize + std::size_t{count} * kBookSizePerDocument, kBookFirstSizeMost)) ||
      AddBufferToZip(run.zip, "mimetype", "application/epub+zip", 20, 1, 1, 1) != 0) {
    last_error = plat::ERR_NO_MEMORY;
    return;
  }
  // 4.
  run.FrontOrEnd(front_pages, "FrontPages.xhtml", &book.front_pages);
  run.FrontOrEnd(end_pages, "EndPages.xhtml", &book.end_pages);
  // The titles are escaped for the book as they were stored, which may have been by an earlier call with
  // other options than these.
  CollectEntries(&run, titles_plain);
  // 5.
  const bool caller_title = Option(opts.substr(0, run.options_end), "Title=", &value) && !value.empty();
  std::uint32_t done = 0;
  std::size_t index = 0;
  for (nuvex_collection* e = NextEntry(first_entry, 1, 1); e; e = NextEntry(e, 0, 1), ++index) {
    if (!GetAvailableDatabase(e->link.replica, 1) || !CurrentDatabase()) continue;
    const std::uint32_t db = CurrentDatabase();
    nsf::NOTEHANDLE note = 0;
    if (OpenEntryNote(db, e, &note) != plat::NOERROR) continue;
    ++done;
    if (report_every && last_entry && (done % report_every == 0 || done == count))
      Report(FormatText("%ld of %ld rendered to EPUB", static_cast<long>(done), static_cast<long>(count)));
    if (done % kBreakEvery == 0 && plat::UserBreak()) {
      nsf::NoteClose(note);
      break;
    }
    if (done % kTrimEvery == 0) NuvexFreeUpExcess(session, 0, 4096);
    run.options.resize(run.options_end);
    const char* item_name = "Body";
    nsf::NOTEHANDLE rendered = 0;  // a new note of the document's database holding it as its form shows it
    auto item = std::make_unique<NuvexRTItem>(session);
    bool connected = false;  // the item is on the document's own "Body"
    if (by_form) {
      std::string form;
      nsf::ItemGetText(note, "Form", &form);
      if (form.size() > 132) form.resize(132);
      char colour[8] = {};
      char background[32] = {};
      std::uint32_t form_note = 0;
      if (!form.empty() || form_pattern)
        form_note = RenderFormHandle(form.c_str(), exact ? "" : "-EPUB", colour, background);
      if (std::strlen(colour) == 7 && strcasecmp(colour, "#ffffff") != 0) AppendAttribute(&run.options, "bgcolor=", colour);
      if (background[0] && !AppendAttribute(&run.options, "BackgroundImgNoteID=", background))
        Report("RenderWithForm: background image id holds every quote character");
      // A document without a form shows its stored "Body": rendered where it is stored, not copied first.
      if (!form_note && own_forms.Missing(session, note) && item->ConnectBackend(note, "Body", 0) == plat::NOERROR &&
          item->IsConnected)
        connected = true;
      else item = std::make_unique<NuvexRTItem>(session);
      plat::STATUS s = connected ? plat::NOERROR : nsf::NoteCreate(db, &rendered);
      if (s == plat::NOERROR && !connected) {
        CompoundText text;
        s = text.Open(session, rendered, "Body");
        if (s == plat::NOERROR) s = ComposeDocument(&text, session, note, form_note);
        if (s == plat::NOERROR) s = text.Close();
      }
      if (s != plat::NOERROR) {
        RenderWithFormFailed(e, s);
        if (rendered) nsf::NoteClose(rendered);
        nsf::NoteClose(note);
        continue;
      }
    } else if (nsf::ItemIsPresent(note, "BodyEpub")) {
      item_name = "BodyEpub";
    }
    if (connected ||
        (item->ConnectBackend(rendered ? rendered : note, item_name, 0) == plat::NOERROR && item->IsConnected)) {
      session->quiet_lookup = 1;
      item->SuppressMessages = 1;
      item->source_note_handle = note;
      RaiseActOnResult(item.get());
      const std::uint16_t slot = static_cast<std::uint16_t>(current_slot + 1);
      run.place->GatherResources(item.get(), slot, server_names[current_slot], file_paths[current_slot]);
      const std::string unid = EpubUnidText(e->link.note);
      run.place->CollectGraphics(item.get(), unid);
      run.place->InstallAttachments(item.get(), unid);
      // The options' own title comes first in the text every page's options start with: when it is there,
      // no page needs a title of its own.
      if (!caller_title)
        EnsurePageTitle(&run.options, note,
                        [&] { return CollectionEntryLabel(this, e, note, static_cast<std::uint32_t>(index + 1)); });
      plat::ORIGINATORID origin{};
      nsf::NoteHeaderGet(note, nsf::NOTE_HDR_OID, &origin);
      run.Render(item.get(), "EPUB/xhtml/" + unid + ".xhtml", slot,
                 reinterpret_cast<const std::uint8_t*>(&origin));
      if (index < book.entries.size() && (e->link.note.File.Innards[0] || e->link.note.File.Innards[1])) {
        book.entries[index].written = true;
        ++book.chapters;
      }
    }
    item.reset();
    if (rendered) nsf::NoteClose(rendered);
    nsf::NoteClose(note);
  }
  CollectCategories(&run, categories_plain);
  // 7. Package documents.
  book.toc_title = Option(opts, "TOCTitle=", &value) ? EpubXml(value) : std::string("Table of Contents");
  if (Option(opts, "TitlePage=", &value)) book.title_page = EpubXml(value);
  if (Option(opts, "dc:title=", &value)) book.title = EpubXml(value);
  else if (count == 1 && !book.entries.empty()) book.title = book.entries.front().title;
  if (book.title.empty()) book.title = "Untitled collection";
  if (Option(opts, "dc:description=", &value)) book.description = EpubXml(value);
  if (Option(opts, "dc:language=", &value) && !value.empty()) book.language = EpubXml(value);
  book.creator = EpubXml(Option(opts, "dc:creator=", &value) ? value : EpubUserName());
  if (Option(opts, "BookProducedBy=", &value)) book.producer = EpubXml(value);
  const std::string id = plat::UnidToText(first->link.note);
  book.identifier = id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" + id.substr(16, 4) + "-" +
                    id.substr(20, 12);
  const plat::TIMEDATE now = plat::TimeNow();
  char stamp[40] = {};
  std::uint16_t stamp_length = 0;
  FormatIsoDateTime(&now, stamp, &stamp_length, 7);
  book.modified = stamp;
  // 8. The cover goes in before the package names it.
  if (Option(opts, "CoverImg=", &value) && !value.empty()) StoreCover(&run, value);
  EpubWriteContainer(run.zip);
  EpubWriteStylesheet(run.zip);
  if (!book.title_page.empty()) EpubWriteTitlePage(run.zip, book);
  {
    EpubText package(run.zip, "EPUB/content.opf");
    EpubPackageText(&package, book);
    package.Finish();
  }
  if (book.toc)
    for (std::size_t n = 1; n <= book.categories.size(); ++n) {
      EpubText page(run.zip, FormatText("EPUB/xhtml/toc%zu.xhtml", n));
      EpubContentsPage(&page, book, book.categories[n - 1]);
      page.Finish();
    }
  {
    EpubText nav(run.zip, "EPUB/xhtml/nav.xhtml");
    EpubNavText(&nav, book);
    nav.Finish();
  }
  // 9-11.
  StoreIcons(&run);
  {
    EpubText ncx(run.zip, "EPUB/toc.ncx");
    EpubNcxText(&ncx, book);
    ncx.Finish();
  }
  const int closed = CloseZipWriter(run.zip);
  // 12.
  if (closed != 0 || run.zip->error_flag || stream.failed) {
    last_error = plat::ERR_NO_MEMORY;
  } else {
    const char* slash = std::strrchr(file_path, '/');
    const char* back = std::strrchr(file_path, '\\');
    const char* name = std::max(slash ? slash + 1 : file_path, back ? back + 1 : file_path);
    if (*name == '\0' || stream.bytes.empty()) {
      last_error = plat::ERR_BAD_ARGUMENT_SYS;
    } else if (const plat::STATUS s =
                   AttachBufferAsFile(nsf::NoteDb(receiver), receiver, name, std::move(stream.bytes))) {
      last_error = s;
    }
  }
  // 13.
  zip.reset();
  CloseAllDatabases();
  NuvexFreeUpExcess(session, 1, 4096);
  session->quiet_lookup = quiet;
}
