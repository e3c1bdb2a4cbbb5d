// The tables of contents of the collection's HTML, web archive and mail archive export: one page per
// category with a master contents linking to the pages, or one single contents listing every document.
// Each is composed as rich text in a temporary note (never saved) and written through the export's item
// writer, with links to the names the document outputs get.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "collection/collrender.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/log.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "session/entities.h"
#include "session/lsxsessi.h"

namespace nsf = plat::nsf;

namespace {

constexpr const char* kTitlePara = "Justify='Center' Below='Double' ";
constexpr const char* kBodyPara = "Justify='Left' Below='Single' ";
constexpr const char* kTitleFont = "Bold 14pt";
constexpr const char* kBodyFont = "Plain 10pt Default Sans Serif";
constexpr const char* kPlainFont = "Plain 10pt";

// One contents page: its temporary note, item and chunk.
class Page {
 public:
  explicit Page(collrender_run* run) : run_(run) {}
  ~Page() {
    chunk_.reset();
    item_.reset();
    if (note_) nsf::NoteClose(note_);
  }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // False (with the status pair set) when the note or the item cannot be made.
  bool Open() {
    NuvexCollection* c = run_->collection;
    const std::uint32_t db = c->CurrentDatabase() ? c->CurrentDatabase() : run_->db;
    if (const plat::STATUS s = nsf::NoteCreate(db, &note_)) return Refuse("RenderWithForm: ", s);
    item_ = std::make_unique<NuvexRTItem>(run_->session);
    if (item_->CreateBackend(note_, "Body", 1) != plat::NOERROR) return Refuse("CreateTOC: ", plat::ERR_NO_MEMORY);
    if (item_->IsConnected) {
      item_->SuppressMessages = 1;
      run_->session->quiet_lookup = 1;
      chunk_.reset(item_->DefineChunk("Everything"));
    }
    if (!chunk_) return Refuse("CreateTOC: ", plat::ERR_NO_MEMORY);
    return true;
  }
  NuvexRTChunk* chunk() { return chunk_.get(); }
  NuvexRTItem* item() { return item_.get(); }
  void Paragraph(const char* para, const char* font) { chunk_->AppendParagraph(para, font, nullptr, 0); }
  void Text(const std::string& text, const char* font) {
    chunk_->AppendText(text.c_str(), static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF)), font);
  }
  // With the row count a multiple of 10 a new paragraph, else a line break.
  void LineRule(std::uint32_t rows) { chunk_->AppendNewLines(rows % 10 == 0 ? 0 : 1, rows % 10 == 0 ? 1 : 0); }
  void Title(const std::string& title) {
    if (title.empty()) return;
    Paragraph(kTitlePara, kTitleFont);
    Text(title, kTitleFont);
  }

 private:
  bool Refuse(const char* what, plat::STATUS s) {
    char message[1024];
    std::snprintf(message, sizeof message, "%s%s", what, plat::StatusText(s));
    ShowStatusMessage(message);
    run_->collection->last_error = 546;
    run_->collection->extended_error = 20017;
    return false;
  }
  collrender_run* run_;
  std::uint32_t note_ = 0;
  std::unique_ptr<NuvexRTItem> item_;
  std::unique_ptr<NuvexRTChunk> chunk_;
};

std::string Indent(const nuvex_collection* e) { return std::string(2u * e->indent, ' '); }

// The code point of a character reference's inside ("amp", "#38", "#x26"), or 0.
char32_t ReferenceCode(std::string_view ref) {
  if (ref.size() > 1 && ref[0] == '#') {
    const bool hex = ref[1] == 'x' || ref[1] == 'X';
    const std::string_view digits = ref.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return 0;
    char32_t code = 0;
    for (const char ch : digits) {
      int v = -1;
      if (ch >= '0' && ch <= '9') v = ch - '0';
      else if (hex && ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
      else if (hex && ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
      if (v < 0) return 0;
      code = code * (hex ? 16 : 10) + static_cast<char32_t>(v);
    }
    return code <= 0x10FFFF ? code : 0;
  }
  for (const htmlentity_info* row = HtmlEntityTable; row->name; ++row)
    if (ref == row->name) return row->code;
  return 0;
}

// A title or category text as the contents page's rich text holds it. The collection stores these
// texts HTML-escaped (unless a Charset= kept them plain), and the page is rendered and escaped once more
// on its way out: the references are turned back into characters here, so the reader sees the text the
// document holds and not "&amp;".
std::string RichTextLabel(std::string_view stored, bool plain) {
  if (plain) return std::string(stored);
  std::string out;
  for (std::size_t i = 0; i < stored.size();) {
    if (stored[i] == '&') {
      const std::size_t semi = stored.find(';', i + 1);
      if (semi != std::string_view::npos && semi - i <= 12) {
        if (const char32_t code = ReferenceCode(stored.substr(i + 1, semi - i - 1))) {
          plat::charset::AppendLmbcsChar(out, code);
          i = semi + 1;
          continue;
        }
      }
    }
    out += stored[i++];
  }
  return out;
}

// What an untitled document calls itself in a contents list: its "Title" item, else its "Subject" item
// (63 characters each), else "Document" and its row number. A link needs a text to be a link at all, and
// titles are empty unless the export was asked for them.
std::string UntitledLabel(nsf::NOTEHANDLE note, std::uint32_t row) {
  std::string label;
  if (note && (nsf::ItemGetText(note, "Title", &label, 63) != plat::NOERROR || label.empty()))
    nsf::ItemGetText(note, "Subject", &label, 63);
  if (label.empty()) label = "Document " + std::to_string(row);
  return label;
}

// The label of a listed entry with a payload: its title ("Link: " in front for an entry that AddLinked
// added), the document's own name when the title is empty. `note` is the open document, or 0 to open it
// here in its database.
std::string PayloadLabel(NuvexCollection* c, const nuvex_collection* e, const collection_entry_payload* payload,
                         nsf::NOTEHANDLE note, std::uint32_t row) {
  std::string title =
      RichTextLabel(std::string_view(payload->title, ::strnlen(payload->title, sizeof payload->title)), c->titles_plain);
  if (title.empty()) {
    nsf::NOTEHANDLE opened = 0;
    if (!note && c->GetAvailableDatabase(e->link.replica, 1) && c->CurrentDatabase() &&
        nsf::NoteOpenByUnid(c->CurrentDatabase(), e->link.note, 0, &opened) == plat::NOERROR)
      note = opened;
    title = UntitledLabel(note, row);
    if (opened) nsf::NoteClose(opened);
  }
  return payload->linked_from ? "Link: " + title : title;
}

// The link from a page written beside the output (or, under UseSubdirectory=, the master contents) to
// a file of the export: the names the writers give the files, relative to the page.
std::string DocumentTarget(const collrender_run* run, const std::string& unique, bool from_subdirectory) {
  if (run->name.empty()) return unique + run->extension;
  if (run->subdirectory) return from_subdirectory ? unique + run->extension : run->name + "/" + unique + run->extension;
  return run->name + "_" + unique + run->extension;
}

std::string PageName(const collrender_run* run, int number) {
  const std::string page = "toc" + std::to_string(number) + run->extension;
  if (run->name.empty()) return page;
  return run->subdirectory ? page : run->name + "_" + page;
}

// Writes a page at `path` (mode 0 without a file name: "0").
void WritePage(collrender_run* run, Page* page, const std::string& path) {
  const char* name = run->mode == kMimeModeHtml && !run->has_file ? "0" : path.c_str();
  if (const plat::STATUS s = CollRenderWrite(run, page->item(), name, nullptr))
    CollRenderPageFailed(run, s, page->item(), name);
}

std::string TocTitle(const collrender_run* run) {
  bool present = false;
  std::string title = CollRenderOption(run->options, "TOCTitle=", &present);
  if (!present) title = "Table of Contents";
  if (title.size() > 95) title.resize(95);
  return title;
}

void TocFailure(collrender_run* run, bool master) {
  NuvexCollection* c = run->collection;
  plat::LogEvent(257, "%s: Catastrophic error while rendering table of contents. Operation aborted. [Line %d]",
                 run->session->message_prefix, __LINE__);
  if (c->export_log && c->export_log_level)
    std::fputs(master ? "Catastrophic error while rendering table of contents.\n"
                      : "Catastrophic error while rendering table of contents. Operation aborted.\n",
               c->export_log);
  c->export_state = master ? 42 : 1;
}

// The path of a contents page under the output's directory.
std::string PagePath(const collrender_run* run, int number) {
  std::string path = run->path.substr(0, run->path_cursor);
  const std::string page = "toc" + std::to_string(number) + run->extension;
  if (!run->has_file) return page;
  if (run->name.empty()) return path + page;
  return run->subdirectory ? path + "\\" + page : path + "_" + page;
}

bool CategoryPages(collrender_run* run) {
  NuvexCollection* c = run->collection;
  bool present = false;
  std::string prefix = CollRenderOption(run->options, "TOCPrefix=", &present);
  if (!present) prefix = "Contents - ";
  std::uint32_t rows = 0;
  int number = 0;
  for (collection_category_info* node = c->first_category; node; node = node->next) {
    ++number;
    Page page(run);
    if (!page.Open()) return false;
    try {
      c->export_state = 0;
      page.Paragraph(kTitlePara, kTitleFont);
      const std::string one = node->category1[0] ? RichTextLabel(node->category1, c->categories_plain) : "[n/a]";
      const std::string two = node->category2[0] ? RichTextLabel(node->category2, c->categories_plain) : "[n/a]";
      page.Title(node->category2[0] ? prefix + one + " / " + two : prefix + one);
      page.Paragraph(kBodyPara, kBodyFont);
      for (int pass = 0; pass < 2; ++pass) {
        for (nuvex_collection* e = node->first; e;) {
          collection_entry_payload* payload = e->Payload();
          const bool linked = payload && payload->linked_from;
          if (payload && linked == (pass == 1)) {
            ++rows;
            const std::string label = PayloadLabel(c, e, payload, 0, rows);
            const std::string indent = Indent(e);
            if (!indent.empty()) page.Text(indent, kPlainFont);
            CollRenderAppendLink(page.chunk(), label, DocumentTarget(run, plat::UnidToText(e->link.note), true));
            page.LineRule(rows);
          }
          e = payload ? payload->next_in_category : nullptr;
        }
      }
      WritePage(run, &page, PagePath(run, number));
      if (c->export_log && c->export_log_level == 2) std::fputs("Completed rendering table of contents.\n", c->export_log);
    } catch (...) {
      TocFailure(run, false);
    }
  }
  // The master contents.
  Page page(run);
  if (!page.Open()) return false;
  try {
    page.Title(TocTitle(run));
    page.Paragraph(kBodyPara, kBodyFont);
    rows = 0;
    std::string previous;
    number = 0;
    for (collection_category_info* node = c->first_category; node; node = node->next) {
      ++number;
      const std::string target =
          run->subdirectory && !run->name.empty() ? run->name + "/" + PageName(run, number) : PageName(run, number);
      if (node->category1[0] && previous != node->category1) {
        const std::string one = RichTextLabel(node->category1, c->categories_plain);
        if (!node->category2[0]) CollRenderAppendLink(page.chunk(), one, target);
        else page.Text(one, kPlainFont);
        ++rows;
        previous = node->category1;
      }
      if (node->category2[0]) {
        page.Text("  ", kPlainFont);
        CollRenderAppendLink(page.chunk(), RichTextLabel(node->category2, c->categories_plain), target);
        ++rows;
      }
      page.LineRule(rows);
    }
    // The master contents takes the output's own name (with CollectionPrefix=, the prefix's).
    const std::string path = run->path.substr(0, run->path_cursor) + run->extension;
    WritePage(run, &page, path);
  } catch (...) {
    TocFailure(run, true);
  }
  return true;
}

bool SingleContents(collrender_run* run) {
  NuvexCollection* c = run->collection;
  Page page(run);
  if (!page.Open()) return false;
  // Like the master contents, a failure while the page is filled is caught and the export goes on.
  try {
    if (run->header) {
      page.chunk()->AppendRTItem(run->header);
      page.Paragraph(kBodyPara, kBodyFont);
    }
    page.Title(TocTitle(run));
    page.Paragraph(kBodyPara, kBodyFont);
    std::uint32_t rows = 0;
    for (nuvex_collection* e = NextEntry(c->first_entry, 1, 1); e; e = NextEntry(e, 0, 1)) {
      if (run->Excluded(e->link.note)) continue;
      // Each document is opened in its own database, so rows of every database of the collection appear.
      if (!c->GetAvailableDatabase(e->link.replica, 1) || !c->CurrentDatabase()) continue;
      nsf::NOTEHANDLE note = 0;
      if (nsf::NoteOpenByUnid(c->CurrentDatabase(), e->link.note, 0, &note) != plat::NOERROR) continue;
      const std::string unid_text = plat::UnidToText(e->link.note);
      std::string label;
      if (const collection_entry_payload* payload = e->Payload()) {
        label = PayloadLabel(c, e, payload, note, rows + 1);
      } else if (const collection_view_cursor* cursor = e->Cursor()) {
        std::string form;
        nsf::ItemGetText(note, "Form", &form, 63);
        if (cursor->form[0] && (form.size() != std::strlen(cursor->form) || strcasecmp(form.c_str(), cursor->form))) {
          nsf::NoteClose(note);
          continue;
        }
        label = UntitledLabel(note, rows + 1);
      } else {
        nsf::NoteClose(note);
        continue;
      }
      ++rows;
      const std::string unique = CollRenderUniqueName(run, note, unid_text);
      nsf::NoteClose(note);
      if (c->export_log && c->export_log_level == 2) {
        if (unique == unid_text) std::fprintf(c->export_log, "%s: About to process\n", unid_text.c_str());
        else std::fprintf(c->export_log, "%s: About to process as '%s'\n", unid_text.c_str(), unique.c_str());
      }
      const std::string indent = Indent(e);
      if (!indent.empty()) page.Text(indent, kPlainFont);
      CollRenderAppendLink(page.chunk(), label, DocumentTarget(run, unique, false));
      page.LineRule(rows);
    }
    if (run->footer) {
      page.chunk()->AppendNewLines(0, 1);
      page.chunk()->AppendRTItem(run->footer);
    }
    WritePage(run, &page, run->has_file ? run->file_name : std::string());
    ++c->entries_processed;
  } catch (...) {
    TocFailure(run, true);
  }
  return true;
}

}  // namespace

std::string CollectionEntryLabel(NuvexCollection* c, const nuvex_collection* e, nsf::NOTEHANDLE note,
                                 std::uint32_t row) {
  if (const collection_entry_payload* payload = e ? e->Payload() : nullptr) return PayloadLabel(c, e, payload, note, row);
  return UntitledLabel(note, row);
}

void CollRenderAppendLink(NuvexRTChunk* chunk, const std::string& label, const std::string& target) {
  // Every row is a real link: markup written as text would reach the page escaped. A link that cannot be
  // made is a failure of the page, which the builders' catch-all reports.
  const std::uint16_t status =
      chunk->AppendLink(label.c_str(), static_cast<std::uint16_t>(std::min<std::size_t>(label.size(), 0xFFFF)),
                        target.c_str(), nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
  if (status) throw std::runtime_error("contents link '" + target + "' not made: status " + std::to_string(status));
}

bool CollRenderContents(collrender_run* run) {
  return run->collection->first_category ? CategoryPages(run) : SingleContents(run);
}
