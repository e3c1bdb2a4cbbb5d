// The document loop of the collection's HTML, web archive and mail archive export: exclusion and
// resume, the per-document names, log and progress lines, the capsule markers with the navigation bar,
// one output per document, or one combined body written once at the end, and the catch-all that marks
// a failing document and goes on.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "collection/collcompose.h"
#include "collection/collrender.h"
#include "platform/core/log.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/time/time.h"
#include "render/navbar.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/compoundtext.h"
#include "richtext/item/rtitem.h"
#include "session/datetime.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace nsf = plat::nsf;

namespace {

// Walks the collection's entries in list order and turns those that pass the exclusion, resume and
// form tests into export output. For each one, CollRenderDocuments makes its database current,
// opens the note, looks up its form and extends the option string for that document only. In
// capsule mode 1, markers and documents are appended to one chunk, which WriteCombined writes
// after the loop; in the other modes, RenderDocument and WriteDocument finish each document before
// the next begins. The run's path, options, counters and temporary note are shared by the
// documents, so they have to be handled one after another.
std::string Format(const char* format, auto... args) {
  // A first pass with no buffer only measures the text. An encoding error (negative) or an empty
  // result both come out as an empty string.
  const int n = std::snprintf(nullptr, 0, format, args...);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  // The limit of size() + 1 lets snprintf put its terminating null on the one the string already
  // keeps: for "ab", n is 2, the size is 2 and the limit is 3.
  if (n > 0) std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

// An item that cannot be read gives an empty string, so callers cannot tell it from an empty item.
// The cap counts bytes, not characters.
std::string ReadText(std::uint32_t note, const char* item, std::size_t cap) {
  std::string value;
  if (nsf::ItemGetText(note, item, &value) != plat::NOERROR) return {};
  if (value.size() > cap) value.resize(cap);
  return value;
}

void Report(const std::string& line) {
  ShowStatusMessage(line.c_str());
  plat::LogEvent(0, "%s", line.c_str());
}

// The opening marker of a document in the combined body.
std::string OpeningMarker(const collrender_run* run, std::uint32_t db, const std::string& unid_text) {
  const std::uint32_t n = run->document_number, total = run->collection->count;
  const char* vc = run->void_close;
  // The bracket opened here is closed only by the last piece of the marker, so everything between
  // must be appended in this order.
  std::string m = Format("[<!--$hDB=%ld$unid=%s-->", static_cast<long>(db), unid_text.c_str());
  if (n > 1) m += Format("<hr width='100%%'%s>", vc);
  m += Format("<a name='capsuleDoc%d'></a>", static_cast<int>(n));
  // When the limit is too small for the encoded picture, the bar is referenced instead: by file
  // name for HTML, by content id for the mail and archive forms.
  if (run->data_image_limit < kNavBarBase64Length) {
    const char* source = run->mode == kMimeModeHtml ? "capsulenavbar.jpg" : "cid:_a_capsulenavbar";
    m += Format("<img src=\"%s\" height=\"24\" width=\"95\" alt=\"Capsule Nav Bar\" border=\"0\" align='top' "
                "usemap=\"#capsulemap%d\"%s><span style=\"font-size: 16pt; font-family: Arial; \">%d / %d</span>",
                source, static_cast<int>(n), vc, static_cast<int>(n), static_cast<int>(total));
  } else {
    m += Format("<img src=\"data:image/jpeg;base64,%s\" height=\"24\" width=\"95\" alt=\"Capsule Nav Bar\" "
                "border=\"0\" align='top' usemap=\"#capsulemap%d\"%s><span style=\"font-size: 16pt; font-family: "
                "Arial;\">%d / %d</span>",
                kNavigationBarJpeg, static_cast<int>(n), vc, static_cast<int>(n), static_cast<int>(total));
  }
  // The map name carries the same number as the usemap attribute above, which ties each bar to its
  // own links. The four areas lie side by side in the 95 by 24 picture (3-24, 25-46, 47-68,
  // 69-90): first, previous, next, last.
  m += Format("<map name=\"capsulemap%d\" id=\"capsulemap%d\">", static_cast<int>(n), static_cast<int>(n));
  m += Format("<area shape=\"rect\" coords=\"3,4,24,20\" alt=\"#1 (first)\" href=\"#capsuleDoc1\"%s>", vc);
  // Previous and next are held within 1 and total, so the ends link to themselves: with 5
  // documents, number 1 gets 1 and 2, number 3 gets 2 and 4, number 5 gets 4 and 5.
  const int previous = n > 1 ? static_cast<int>(n - 1) : 1;
  const int next = n >= total ? static_cast<int>(total) : static_cast<int>(n + 1);
  m += Format("<area shape=\"rect\" coords=\"25,4,46,20\" alt=\"#%d\" href=\"#capsuleDoc%d\"%s>", previous, previous, vc);
  m += Format("<area shape=\"rect\" coords=\"47,4,68,20\" alt=\"#%d\" href=\"#capsuleDoc%d\"%s>", next, next, vc);
  m += Format("<area shape=\"rect\" coords=\"69,4,90,20\" alt=\"#%d (last)\" href=\"#capsuleDoc%d\"%s>",
              static_cast<int>(total), static_cast<int>(total), vc);
  // The div stays open around the document that follows; the closing marker appended in
  // CollRenderDocuments ends it.
  m += Format("</map><div id='DcapsuleDoc%d'>]", static_cast<int>(n));
  return m;
}

// True when the first entry's cursor filters by key or form and fewer entries were processed than
// the collection holds. A collection without entries or cursor answers false.
bool RowsInViewLine(const collrender_run* run) {
  const nuvex_collection* first = run->collection->first_entry;
  const collection_view_cursor* cursor = first ? first->Cursor() : nullptr;
  return cursor && (cursor->key[0] || cursor->form[0]) && run->collection->entries_processed < run->collection->count;
}

// Uses the first entry and its cursor unchecked, so call it only after RowsInViewLine has answered
// true. With both filters set, the line names the key.
std::string RowsInView(const collrender_run* run) {
  const collection_view_cursor* cursor = run->collection->first_entry->Cursor();
  return Format("%ld of %ld rows in view, %ld documents rendered to %s. Only those matching %s were exported.",
                static_cast<long>(run->document_number), static_cast<long>(run->collection->count),
                static_cast<long>(run->collection->entries_processed), run->ModeWord(),
                cursor->key[0] ? "key" : "form");
}

// Puts the failure in the event log, and in the export log when one is open with a level above 0,
// then leaves 42 in export_state, the same value a failed write sets. It does not rethrow, so the
// loop can go on.
void CatchAll(collrender_run* run, const std::string& unid_text, int line) {
  NuvexCollection* c = run->collection;
  const char* what = run->mode == kMimeModeHtml ? "HTML" : "MIME";
  plat::LogEvent(257, "%s: Catastrophic error while generating %s for rendered document. Operation aborted. [Line %d]",
                 run->session->message_prefix, what, line);
  // The combined body passes an empty id, since no single document is to blame there.
  plat::LogEvent(0, "[INF]UNID: %s", unid_text.c_str());
  if (c->export_log && c->export_log_level)
    std::fprintf(c->export_log, "%s: Catastrophic error while rendering %s.\n", unid_text.c_str(), what);
  c->export_state = 42;
}

void DocumentLogLine(collrender_run* run, const std::string& unid_text) {
  NuvexCollection* c = run->collection;
  // Level 2 logs each document; level 1 only those finished while export_state is above 0.
  if (!c->export_log || !(c->export_log_level == 2 || (c->export_log_level == 1 && c->export_state > 0))) return;
  const double seconds = collrender_run::Seconds(run->document_start);
  // The time is added only above two seconds: 2.5 gives " 2.50 seconds this interval", 1.9 gives
  // nothing.
  const std::string suffix = seconds > 2.0 ? Format(" %3.2f seconds this interval", seconds) : std::string();
  const char* word = c->export_state ? "processed with errors" : "processed";
  const plat::TIMEDATE now = plat::TimeNow();
  char stamp[64] = {};
  if (FormatLogTimeStamp(&now, stamp))
    std::fprintf(c->export_log, "%s (%s): %s%s\n", unid_text.c_str(), stamp, word, suffix.c_str());
  else std::fprintf(c->export_log, "%s: %s%s\n", unid_text.c_str(), word, suffix.c_str());
  run->document_start = std::chrono::steady_clock::now();
}

// The status line of a document that could not be rendered through its form.

// The item that one document's output is written from: the document as its form shows it, in the
// temporary note's "Body" (built through a compound text, or by the item itself under NativeRender=), or
// the document's own "Body" when it has no form.
// Null when the document could not be rendered; nothing is written for it then.
std::unique_ptr<NuvexRTItem> RenderDocument(collrender_run* run, const nuvex_collection* entry, std::uint32_t note,
                                            std::uint32_t form_note) {
  LSXLsiSession* session = run->session;
  // The temporary note is reused for each document, so the previous one's Body has to go before a
  // new one is built.
  nsf::ItemDelete(run->temp_note, "Body");
  char native[11] = {};
  auto item = std::make_unique<NuvexRTItem>(session);
  if (GetPropertyYesNo(run->options.c_str(), "NativeRender=", native, 0)) {
    plat::STATUS s = item->CreateBackend(run->temp_note, "Body", 1);
    if (s == plat::NOERROR) s = item->RenderNoteBackend(note, form_note, run->options.c_str());
    // Only a missing item with no form handle leads to the stored Body; other errors are reported
    // as they are. A fresh item replaces the one already bound to the temporary note.
    if (s == plat::ERR_ITEM_NOT_FOUND && !form_note) {
      // No form for the document: its stored "Body" is what it shows.
      item = std::make_unique<NuvexRTItem>(session);
      s = item->ConnectBackend(note, "Body", 0);
    }
    if (s != plat::NOERROR) RenderWithFormFailed(entry, s);
  } else if (!form_note && run->own_forms.Missing(session, note) &&
             item->ConnectBackend(note, "Body", 0) == plat::NOERROR && item->IsConnected) {
    // No form for the document: its stored "Body" is what it shows, rendered where it is stored (the
    // page a copy in the temporary note gives, without the copy).
  } else {
    // Also reached when the stored Body was tried and could not be connected, so the item is made
    // anew rather than reusing that attempt.
    item = std::make_unique<NuvexRTItem>(session);
    CompoundText text;
    plat::STATUS s = text.Open(session, run->temp_note, "Body");
    if (s == plat::NOERROR) s = ComposeDocument(&text, session, note, form_note);
    // Close comes before the item connects to the temporary note below, because the connection
    // needs the finished Body there.
    if (s == plat::NOERROR) s = text.Close();
    if (s != plat::NOERROR) {
      RenderWithFormFailed(entry, s);
      return nullptr;
    }
    item->ConnectBackend(run->temp_note, "Body", 0);
  }
  return item;
}

// One document written on its own.
void WriteDocument(collrender_run* run, const nuvex_collection* entry, std::uint32_t note, std::uint32_t form_note,
                   const std::string& unique, const std::string& unid_text) {
  NuvexCollection* c = run->collection;
  std::unique_ptr<NuvexRTItem> item;
  try {
    item = RenderDocument(run, entry, note, form_note);
    // Leaves before a name is set, so a document that could not be rendered gets neither an output
    // nor a log line here.
    if (!item) return;
    if (item->IsConnected) {
      item->SuppressMessages = 1;
      run->session->quiet_lookup = 1;
      // Set before the event is raised, so a handler finds the item tied to the original document
      // even when its Body lives in the temporary note.
      item->source_note_handle = note;
      c->RaiseActOnResult(item.get());
    }
    run->WriteDocumentName(unique);
    plat::ORIGINATORID origin{};
    nsf::NoteHeaderGet(note, nsf::NOTE_HDR_OID, &origin);
    const char* name = run->mode == kMimeModeHtml ? run->OutputName() : run->path.c_str();
    if (const plat::STATUS s = CollRenderWrite(run, item.get(), name, reinterpret_cast<const std::uint8_t*>(&origin))) {
      // One document that could not be written is marked, as a failure caught in the loop is, and the
      // export goes on with the next.
      CollRenderFailureLine(run, s, name);
      c->export_state = 42;
    }
    // Must run on both outcomes, as the catch below does too; otherwise the next document's name
    // would build on this one's path.
    run->CutPath();
    DocumentLogLine(run, unid_text);
  } catch (...) {
    run->CutPath();
    CatchAll(run, unid_text, __LINE__);
    try {
      // The item may be what failed, so its destructor gets a guard of its own. If that throws as
      // well, the pointer is given up so that it is not destroyed a second time.
      item.reset();
    } catch (...) {
      plat::LogEvent(0, "[INF]Unable to clean up rich text item");
      (void)item.release();
    }
  }
}

// The combined body: what composing it needs for the whole loop.
struct Combined {
  // Declared before the chunk so that it is destroyed after it: the chunk was defined on this
  // item.
  std::unique_ptr<NuvexRTItem> item;
  std::unique_ptr<NuvexRTChunk> chunk;
  // True only once both item and chunk exist. A failed append clears it for good, and then no
  // combined output is written.
  bool ok = false;
};

void WriteCombined(collrender_run* run, Combined* combined) {
  NuvexCollection* c = run->collection;
  try {
    NuvexRTChunk* chunk = combined->chunk.get();
    NuvexRTItem* item = combined->item.get();
    item->SuppressMessages = 1;
    // Raised before header and footer are added, so a handler meets the documents' content alone.
    c->RaiseActOnResult(item);
    if (run->header) {
      chunk->InsertParagraph("Justify='Left' Below='Single' ", "Plain 10pt Default Sans Serif", nullptr, 0);
      chunk->InsertRTItem(run->header);
      item->source_note_handle = run->header->note_handle;
    }
    if (run->footer) {
      chunk->AppendNewLines(0, 1);
      // The marker puts the footer's own note handle in the body just ahead of the footer's
      // content.
      const std::string marker = Format("[<!--$hNote=%ld-->]", static_cast<long>(run->footer->note_handle));
      chunk->AppendText(marker.c_str(), static_cast<std::uint16_t>(marker.size()), "Plain 10pt");
      chunk->AppendRTItem(run->footer);
    }
    const char* name = run->has_file ? run->file_name.c_str() : "0";
    // No originator id is passed, since the body stands for many documents.
    if (const plat::STATUS s = CollRenderWrite(run, item, name, nullptr)) CollRenderPageFailed(run, s, item, name);
  } catch (...) {
    CatchAll(run, "", __LINE__);
  }
}

}  // namespace

// Entry point of the export. Errors of single documents do not stop the loop; only a combined body
// that cannot be set up ends it early, before any document is opened.
void CollRenderDocuments(collrender_run* run) {
  NuvexCollection* c = run->collection;
  Combined combined;
  if (run->capsule == 1) {
    combined.item = std::make_unique<NuvexRTItem>(run->session);
    if (combined.item->CreateBackend(run->temp_note, "Body", 1) == plat::NOERROR && combined.item->IsConnected) {
      // The combined body grows by several appends a document: it stays loaded between them instead of
      // being read and written back whole each time.
      combined.item->CacheRecords = 1;
      combined.chunk.reset(combined.item->DefineChunk("Everything"));
      combined.ok = combined.chunk != nullptr;
    }
    if (!combined.ok) {
      char message[1024];
      std::snprintf(message, sizeof message, "RenderWithForm: %s", plat::StatusText(plat::ERR_NO_MEMORY));
      ShowStatusMessage(message);
      c->last_error = 546;
      c->extended_error = 20017;
      return;
    }
  }
  // RenderFormHandle appends this to the form name when no pattern is set, so "Memo" is looked for
  // as "Memo-HTML" first. With exact_forms the name is used as it is.
  const char* suffix = run->exact_forms ? "" : run->mode == kMimeModeHtml ? "-HTML"
                                           : run->mode == kMimeModeWebArchive ? "-MHT" : "-EML";
  for (nuvex_collection* e = NextEntry(c->first_entry, 1, 1); e; e = NextEntry(e, 0, 1)) {
    // 1-3.
    if (run->Excluded(e->link.note)) continue;
    if (run->resume) {
      // The entry that matches is itself skipped, as the last one already done; work starts with
      // the one after it. If it is never met, nothing is exported.
      if (e->link.note == run->resume_unid) run->resume = false;
      continue;
    }
    ++run->document_number;
    // 4-5.
    if (!c->GetAvailableDatabase(e->link.replica, 1) || !c->CurrentDatabase()) continue;
    const std::uint32_t db = c->CurrentDatabase();
    run->document_start = std::chrono::steady_clock::now();
    nsf::NOTEHANDLE note = 0;
    // From here on the note is open, and each way out of this pass has to close it.
    if (nsf::NoteOpenByUnid(db, e->link.note, 0, &note) != plat::NOERROR) continue;
    // 6-8.
    const std::string unid_text = plat::UnidToText(e->link.note);
    const std::string unique = CollRenderUniqueName(run, note, unid_text);
    if (c->export_log && c->export_log_level == 2) {
      if (unique == unid_text) std::fprintf(c->export_log, "%s: About to process\n", unid_text.c_str());
      else std::fprintf(c->export_log, "%s: About to process as '%s'\n", unid_text.c_str(), unique.c_str());
      // Flushed so that the log already names this document if the process ends while rendering
      // it.
      std::fflush(c->export_log);
    }
    // 9-10.
    std::string form = ReadText(note, "Form", 63);
    // The lengths are compared as well because strcasecmp stops at a zero byte, which an item's
    // text may contain. Case does not matter: "memo" matches "Memo".
    if (const collection_view_cursor* cursor = e->Cursor(); cursor && cursor->form[0] &&
                                                            (form.size() != std::strlen(cursor->form) ||
                                                             strcasecmp(form.c_str(), cursor->form) != 0)) {
      nsf::NoteClose(note);
      continue;
    }
    // 11-12.
    ++c->entries_processed;
    // With an interval of 50, lines come at 50, 100 and so on, then at each document once the
    // number passes the count. A number skipped above is not made up for: if 50 fails to open, the
    // next line comes at 100.
    if (run->report_interval && c->last_entry &&
        (run->document_number % run->report_interval == 0 || run->document_number > c->count)) {
      if (RowsInViewLine(run)) {
        Report(RowsInView(run));
      } else {
        Report(Format("%ld of %ld documents rendered to %s after %3.2f total seconds, %3.2f seconds this interval "
                      "[form: %s]",
                      static_cast<long>(run->document_number), static_cast<long>(c->count), run->ModeWord(),
                      collrender_run::Seconds(run->export_start), collrender_run::Seconds(run->interval_start),
                      form.c_str()));
        run->interval_start = std::chrono::steady_clock::now();
      }
    }
    // 14.
    if (run->capsule == 1 && combined.ok) {
      const std::string marker = OpeningMarker(run, db, unid_text);
      // A non-zero answer is a failure. Later entries are still walked and counted, but nothing
      // more is appended.
      if (combined.chunk->AppendText(marker.c_str(), static_cast<std::uint16_t>(marker.size()), "Plain 10pt")) {
        combined.ok = false;
      }
    }
    // 16. The form's colour and background picture.
    std::string form_name = ReadText(note, "Form", 132);
    if (form_name.empty() && c->form_pattern == nullptr) {
      char title[256] = {};
      if (GetDefaultFormTitle(db, title) == plat::NOERROR) form_name = title;
    }
    char colour[8] = {};
    char background[32] = {};
    std::uint32_t form_note = 0;
    // The handle belongs to the slot's form cache and serves later documents too, so it is not
    // closed here.
    if (!form_name.empty() || c->form_pattern)
      form_note = c->RenderFormHandle(form_name.c_str(), suffix, colour, background);
    // 18.
    const std::size_t options_end = run->options.size();
    // Seven characters is the "#rrggbb" shape; an empty colour, which means no form was opened,
    // and plain white add nothing.
    if (std::strlen(colour) == 7 && strcasecmp(colour, "#ffffff") != 0)
      run->options += Format(" bgcolor='%s'", colour);
    if (background[0]) run->options += Format(" BackgroundImgNoteID='%s'", background);
    // 19.
    if (run->capsule == 1) {
      if (combined.ok) {
        // With no form at all, the stored Body is appended directly; otherwise the document is
        // composed, with the temporary note as an extra argument.
        const plat::STATUS s = !form_note && run->own_forms.Missing(run->session, note)
                                   ? AppendStoredBody(combined.chunk.get(), run->session, note)
                                   : ComposeDocument(combined.chunk.get(), run->session, run->temp_note, note, form_note);
        if (s) {
          RenderWithFormFailed(e, s);
          combined.ok = false;
        }
        const std::string closing = Format("[</div><!--capsuleDoc%d-->]", static_cast<int>(run->document_number));
        combined.chunk->AppendParagraph("", "Plain 10pt", nullptr, 0);
        combined.chunk->AppendText(closing.c_str(), static_cast<std::uint16_t>(closing.size()), "Plain 10pt");
      }
    } else {
      // Capsule mode 0, and mode 2, where each document is written as mode 0 writes it, so that the
      // contents' links reach files that exist.
      WriteDocument(run, e, note, form_note, unique, unid_text);
    }
    // 20.
    run->options.resize(options_end);
    nsf::NoteClose(note);
  }
  // Summary.
  if (run->report_interval) {
    if (RowsInViewLine(run)) Report(RowsInView(run));
    else
      Report(Format("%ld of %ld documents rendered to %s", static_cast<long>(run->document_number),
                    static_cast<long>(c->count), run->ModeWord()));
  }
  // Skipped after any failed append, so a partly built body is not written.
  if (run->capsule == 1 && combined.ok) WriteCombined(run, &combined);
  combined.chunk.reset();
  combined.item.reset();
}
