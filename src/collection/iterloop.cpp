// The document loop of the iteration export: the Watson templates, the item census that runs before
// anything is written, the exit when no documents are found, and the walk over the entries with its
// skip and stop rules, the opening of each document and its first related response, the unique id, CSV
// file splits, progress lines and the end of each document.
#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "collection/iterrun.h"
#include "collection/itertemplates.h"
#include "collection/outputname.h"
#include "platform/core/host.h"
#include "platform/core/log.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "session/formulatext.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace nsf = plat::nsf;

namespace {

constexpr const char* kTag = "colli.cpp";
constexpr const char* kRule = "--------------------------------------------------\n";
constexpr std::uint16_t kOpenKeepMime = 0x0001;
// At most this many responses of a document are considered, which also keeps the count within the
// 16 bits of responses_left.
constexpr std::uint32_t kResponsesMax = 1000;

// A missing entry or cursor counts as unrestricted, so callers may pass the result of NextEntry
// without testing it first.
bool FormRestricted(const nuvex_collection* e) {
  const collection_view_cursor* cursor = e ? e->Cursor() : nullptr;
  return cursor && cursor->form[0];
}
bool KeyRestricted(const nuvex_collection* e) {
  const collection_view_cursor* cursor = e ? e->Cursor() : nullptr;
  return cursor && cursor->key[0];
}

// A plain search through the list for every entry; the time taken grows with the length of the
// exclusion list.
bool Excluded(const iterrun_info* run, const plat::UNIVERSALNOTEID& unid) {
  for (std::uint16_t i = 0; i < run->exclusion_count; ++i)
    if (std::memcmp(&run->exclusions[i], &unid, sizeof unid) == 0) return true;
  return false;
}

bool SameUnid(const plat::UNIVERSALNOTEID& a, const plat::UNIVERSALNOTEID& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string FormOf(nsf::NOTEHANDLE note) {
  std::string form;
  nsf::ItemGetText(note, "Form", &form, 63);
  return form;
}

// The whole form name must match, ignoring case. It reads the entry's cursor without a test, so
// callers ask FormRestricted first.
bool FormMatches(nsf::NOTEHANDLE note, const nuvex_collection* e) {
  const char* wanted = e->Cursor()->form;
  const std::string form = FormOf(note);
  return form.size() == std::strlen(wanted) && strcasecmp(form.c_str(), wanted) == 0;
}

// Opens the note of entry `e`, with its universal id in `unid`.
bool OpenEntryNote(iterrun_info* run, const nuvex_collection* e, nsf::NOTEHANDLE* note, nsf::NOTEID* id,
                   plat::UNIVERSALNOTEID* unid) {
  *note = 0;
  // Uses the collection's current database, so GetAvailableDatabase has to succeed for the entry's
  // replica just before, as both callers see to.
  const std::uint32_t db = run->collection->CurrentDatabase();
  if (!db) return false;
  // By the note id the entry was found with, when the note there is still the entry's (the same UNID);
  // else by the UNID.
  if (e->note_id && nsf::NoteOpen(db, e->note_id, kOpenKeepMime, note) == plat::NOERROR) {
    *unid = {};
    if (nsf::NoteUnidGet(*note, unid) == plat::NOERROR && SameUnid(*unid, e->link.note)) {
      *id = e->note_id;
      // On success the open note belongs to the caller, who has to close it.
      return true;
    }
    // The note under this id is another document, so its handle is closed before the variable is
    // used again for the opening by UNID.
    nsf::NoteClose(*note);
    *note = 0;
  }
  if (nsf::NoteIdFromUnid(db, e->link.note, id) != plat::NOERROR) return false;
  if (nsf::NoteOpen(db, *id, kOpenKeepMime, note) != plat::NOERROR) return false;
  *unid = {};
  nsf::NoteUnidGet(*note, unid);
  return true;
}

// An empty list and \"*\" both count as no list, and the items are then learned from the census
// instead.
bool HasItemList(const iterrun_info* run) {
  return run->item_list && run->item_list[0] && std::strcmp(run->item_list, "*") != 0;
}

// One Watson template ("FormatBody" or "FormatIteration") of the definition note.
void PrepareTemplate(iterrun_info* run, const char* name, char** text, char** work) {
  *text = static_cast<char*>(PoolAllocatePointer(run->session, __LINE__, kTag, kIterBufferSize, 1));
  *work = static_cast<char*>(PoolAllocatePointer(run->session, __LINE__, kTag, kIterBufferSize, 1));
  std::string value;
  // Both buffers and a value that is not empty are needed; failing any of these, both are freed
  // and set to null, which AnswerUnits takes as a template that does not exist.
  if (*text && *work && nsf::ItemGetText(run->definition_note, name, &value, kIterBufferSize - 1) == plat::NOERROR &&
      !value.empty()) {
    // The text is later handled as a C string, so a zero byte inside it would cut it short; for
    // pages each becomes a line break. For JSON the value is escaped instead.
    if (run->mode & (kIterHtmlBody | kIterPlainBody)) std::replace(value.begin(), value.end(), '\0', '\n');
    else value = EscapeTemplateValue(value, run->plain_lines, 65341);
    // Escaping can lengthen the value, so the length is limited again, with one byte kept for the
    // terminator.
    const std::size_t n = std::min<std::size_t>(value.size(), kIterBufferSize - 1);
    std::memcpy(*text, value.data(), n);
    (*text)[n] = '\0';
    return;
  }
  if (*text) PoolFree(run->session, __LINE__, kTag, *text);
  if (*work) PoolFree(run->session, __LINE__, kTag, *work);
  *text = *work = nullptr;
}

// Samples the documents to fill run->items before anything is written. With a list or a definition
// note the items are classified, otherwise their names and types are collected.
void Census(iterrun_info* run) {
  NuvexCollection* c = run->collection;
  const bool classify = HasItemList(run) || run->definition_note;
  for (nuvex_collection* e = NextEntry(c->first_entry, 1, 1); e; e = NextEntry(e, 0, 1)) {
    if (!c->GetAvailableDatabase(e->link.replica, 1)) continue;
    if (Excluded(run, e->link.note)) continue;
    ++run->census_entries;
    // Stops after 100 documents, after one for a single export, or past 10000 entries. The entry
    // that ends the sampling is already in census_entries, so that figure can be one higher than
    // the entries looked at.
    if (run->census_documents >= 100 || (run->single && run->census_documents >= 1) || run->census_entries > 10000)
      break;
    nsf::NOTEHANDLE note = 0;
    nsf::NOTEID id = 0;
    plat::UNIVERSALNOTEID unid{};
    if (!OpenEntryNote(run, e, &note, &id, &unid)) continue;
    // Documents of another form are not counted, so census_documents stays 0 when none of those
    // sampled fits, and IterDocumentLoop takes that as nothing found.
    if (FormRestricted(e) && !FormMatches(note, e)) {
      nsf::NoteClose(note);
      continue;
    }
    if (classify) {
      ClassifyItems(note, run->items);
    } else {
      iteritems_info* items = run->items;
      nsf::ItemScan(note, [items](const nsf::ItemView& item) -> plat::STATUS {
        return ScanItemNamesCallback(item.name, item.type, static_cast<std::uint32_t>(item.value.size()), items);
      });
    }
    ++run->census_documents;
    nsf::NoteClose(note);
  }
}

void CensusProgress(iterrun_info* run) {
  NuvexCollection* c = run->collection;
  // The test for zero comes first because the remainder by zero is undefined.
  if (!run->report_interval || run->census_entries % run->report_interval) return;
  char message[kMessageBufferSize];
  const nuvex_collection* first = c->first_entry;
  if (run->census_entries % 1000 == 0 && first && first->Cursor() && (KeyRestricted(first) || FormRestricted(first)))
    std::snprintf(message, sizeof message,
                  "%u of %u rows in view, %u documents processed, %u rows written (only those matching %s).",
                  run->census_entries, c->count, run->census_documents, run->rows_written,
                  KeyRestricted(first) ? "key" : "form");
  else
    std::snprintf(message, sizeof message, "%u of %u documents, %u checked, %u rows written.", run->census_entries,
                  c->count, run->census_documents, run->rows_written);
  ShowStatusMessage(message);
}

// The end of one document: what it opened is closed. True when the walk goes on.
bool EndDocument(iterrun_info* run) {
  // Also runs after an opening that failed or a form that did not match, so each handle is tested,
  // and it is zeroed after closing so that it cannot be closed twice.
  if (run->related) nsf::NoteClose(run->related);
  run->related = 0;
  run->responses.clear();
  run->response_next = 0;
  run->responses_left = 0;
  if (run->note) nsf::NoteClose(run->note);
  run->note = 0;
  // An extended error raised while the document was processed ends the walk, and the caller then
  // finishes the run as stopped.
  return run->collection->extended_error == 0;
}

// The UNID as 32 upper-case hex digits (file words high then low, then note words), as the platform's
// text form writes it, without a format call per document.
void UnidText(const plat::UNIVERSALNOTEID& unid, char (&out)[33]) {
  // The two digits of every byte value, taken a byte at a time.
  static constexpr auto kPairs = [] {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::array<char, 512> pairs{};
    for (std::size_t b = 0; b < 256; ++b) {
      // Byte 0xAF is 175, so its digits \"A\" and \"F\" stand at 350 and 351.
      pairs[2 * b] = kHex[b >> 4];
      pairs[2 * b + 1] = kHex[b & 0xF];
    }
    return pairs;
  }();
  const std::uint32_t words[4] = {unid.File.Innards[1], unid.File.Innards[0], unid.Note.Innards[1],
                                  unid.Note.Innards[0]};
  // Takes each word from its highest byte down: for word 1 and k = 2 the shift is 8 and the two
  // digits go to positions 12 and 13.
  for (int w = 0; w < 4; ++w)
    for (int k = 0; k < 4; ++k) std::memcpy(out + w * 8 + k * 2, &kPairs[2 * ((words[w] >> (24 - 8 * k)) & 0xFF)], 2);
  out[32] = '\0';
}

void UniqueId(iterrun_info* run) {
  // The copy below takes all bytes of unid_text with its terminator, so unique_id must not be the
  // smaller one.
  static_assert(sizeof run->unique_id > sizeof run->unid_text);
  std::memcpy(run->unique_id, run->unid_text, sizeof run->unid_text);
  // The name matters for files only; for other outputs the UNID stays and no formula is evaluated.
  if (!run->to_file) return;
  char formula[kPropertyValueCap + 1] = {};
  if (!run->Value("UniqueIDFormula=", formula, kPropertyValueCap) || !formula[0]) return;
  // The result goes into the session's shared work buffer, which is emptied before the call so
  // that an old text is not taken for a result.
  char* out = run->session->work_buffer1;
  out[0] = '\0';
  std::uint16_t type = 0;
  // The result names files, which hold UTF-8: it is asked for as note text, not in the output's set.
  auto* globals = run->session->globals;
  const auto* output_charset = globals ? globals->output_charset : nullptr;
  if (globals) globals->output_charset = nullptr;
  const std::uint16_t s = EvaluateFormulaToTextDefault(run->session, run->note, formula,
                                                       static_cast<std::uint16_t>(std::strlen(formula)), 0, &type, out,
                                                       257, 0, run->iso_date, 0);
  // Restored before the result is tested, so the early return cannot leave the session without its
  // output character set.
  if (globals) globals->output_charset = output_charset;
  if (s || !out[0]) return;
  // Only its last path component is used, never a path or a drive.
  const std::string name = OutputNameFromNoteText(out, run->unid_text, 63);
  std::snprintf(run->unique_id, sizeof run->unique_id, "%s", name.c_str());
  out[0] = '\0';
}

}  // namespace

// Finds the first response that opens and passes the form restriction, and keeps the table so that
// NextResponse can go on from there. If none fits, run->related stays 0 and the document gets a
// single record.
void IterFindRelatedResponse(iterrun_info* run) {
  std::vector<nsf::NOTEID> table;
  if (nsf::NoteHeaderGet(run->note, nsf::NOTE_HDR_RESPONSES, &table) != plat::NOERROR || table.empty()) return;
  std::uint32_t left = std::min<std::uint32_t>(static_cast<std::uint32_t>(table.size()), kResponsesMax);
  const std::uint32_t db = nsf::NoteDb(run->note);
  std::size_t next = 0;
  while (left != 0 && next < table.size()) {
    nsf::NOTEHANDLE response = 0;
    if (nsf::NoteOpen(db, table[next++], kOpenKeepMime, &response) != plat::NOERROR) {
      // Responses passed over are taken off, the accepted one is not: with five listed and the
      // second accepted, left is 4 and next is 2.
      --left;
      continue;
    }
    bool accepted = !run->restrict_form[0];
    if (!accepted) {
      const std::string form = FormOf(response);
      accepted = !form.empty() && FindNoCase(run->restrict_form, form.c_str()) != nullptr;
    }
    if (accepted) {
      run->related = response;
      // The table is moved, not copied; next already points behind the accepted response.
      run->responses = std::move(table);
      run->response_next = next;
      run->responses_left = static_cast<std::uint16_t>(left);
      return;
    }
    nsf::NoteClose(response);
    --left;
  }
}

namespace {

// Starts the next file of a CSV split. False when the export has ended.
bool SplitFile(iterrun_info* run) {
  NuvexCollection* c = run->collection;
  char message[kMessageBufferSize];
  if (run->output) {
    // What is still buffered belongs to the finished file, so it is written before the close, and
    // the buffer is emptied before the new file gets its header.
    if (run->cursor) std::fwrite(run->buffer, 1, run->cursor, run->output);
    std::fclose(run->output);
    run->output = nullptr;
  }
  run->cursor = 0;
  run->buffer[0] = '\0';
  const std::size_t dot = run->file_name.rfind('.');
  std::string next;
  if (dot == std::string::npos) {
    std::snprintf(message, sizeof message, "Problem opeing %s file '%s'", run->ModeWord(), run->file_name.c_str());
  } else {
    // The number is put before the extension of the original name, which is not changed, so
    // numbers do not pile up. With max_rows 500 and 1000 documents processed, \"out.csv\" is
    // followed by \"out3.csv\".
    next = run->file_name.substr(0, dot) + std::to_string(c->entries_processed / run->max_rows + 1) +
           run->file_name.substr(dot);
    run->output = IterOpenExportFile(next, false);
    if (!run->output)
      std::snprintf(message, sizeof message, "Failed to open %s file '%s'", run->ModeWord(), next.c_str());
  }
  if (!run->output) {
    IterReport(message, 257);
    if (c->export_log) std::fprintf(c->export_log, "%s%s\n", kRule, message);
    c->last_error = 263;
    // The run is released here, so after false the caller must return at once and not go on to
    // IterFinishRun.
    IterRelease(run);
    return false;
  }
  // Each file repeats the header row so that it can be read alone.
  if (run->csv_header) run->Write(std::string_view(run->csv_header, run->csv_header_length));
  return true;
}

void Progress(iterrun_info* run) {
  NuvexCollection* c = run->collection;
  if (!run->report_interval || !c->last_entry) return;
  // Reports at every multiple of the interval, and also once the last entry of the collection is
  // reached.
  if (run->attempted % run->report_interval != 0 && run->attempted < c->count) return;
  const nuvex_collection* first = c->first_entry;
  const bool restricted = first && c->entries_processed < c->count && first->Cursor() &&
                          (KeyRestricted(first) || FormRestricted(first));
  const char* matching = KeyRestricted(first) ? "key" : "form";
  char message[kMessageBufferSize];
  if (run->repeat_chunk || run->repeat_item) {
    if (restricted)
      std::snprintf(message, sizeof message,
                    "%u of %u rows in view, %u documents processed. %u rows written to %s (only those matching %s).",
                    run->attempted, c->count, c->entries_processed, run->rows_written, run->ModeWord(), matching);
    else
      std::snprintf(message, sizeof message, "%u of %u processed. %u rows written to %s", run->attempted, c->count,
                    run->rows_written, run->ModeWord());
  } else if (restricted) {
    std::snprintf(message, sizeof message,
                  "%u of %u rows in view, %u documents written to %s. Only those matching %s were exported.",
                  run->attempted, c->count, c->entries_processed, run->ModeWord(), matching);
  } else {
    const std::uint32_t now = plat::TickCount();
    std::snprintf(message, sizeof message,
                  "%u of %u written to %s after %3.2f total seconds, %3.2f seconds this interval", run->attempted,
                  c->count, run->ModeWord(), (now - run->start_ticks) / 100.0, (now - run->interval_ticks) / 100.0);
    // CloseRecord restarts the same interval when it logs a line, so the time shown counts from
    // whichever of the two came last.
    run->interval_ticks = now;
  }
  IterReport(message, 0);
}

}  // namespace

void IterDocumentLoop(iterrun_info* run) {
  NuvexCollection* c = run->collection;
  LSXLsiSession* session = run->session;
  char message[kMessageBufferSize];

  // 1. Watson templates.
  if (run->flavour == IterFlavour::kWatson && run->definition_note) {
    PrepareTemplate(run, "FormatBody", &run->watson_body, &run->watson_body_work);
    PrepareTemplate(run, "FormatIteration", &run->watson_iteration, &run->watson_iteration_work);
  }
  // 2-4. The census, its progress line, and the exit when it found nothing.
  bool census = !HasItemList(run);
  // With an item list the census is needed only to learn whether a form restriction leaves any
  // document. A given start document makes even that unnecessary.
  if (!census && !run->start_unid) census = FormRestricted(NextEntry(c->first_entry, 1, 1));
  if (census) {
    Census(run);
    CensusProgress(run);
    const nuvex_collection* first = NextEntry(c->first_entry, 1, 1);
    // Without a form restriction one entry is enough to go on; with one, at least one sampled
    // document must have matched.
    if (!first || (FormRestricted(first) && run->census_documents == 0)) {
      if (!run->file_name.empty())
        std::snprintf(message, sizeof message, "No documents found to add to %s file '%s'", run->ModeWord(),
                      run->file_name.c_str());
      else
        std::snprintf(message, sizeof message, "No documents found to add to %s file", run->ModeWord());
      IterReport(message, 257);
      if (run->output) {
        // The file of an empty export still holds the layout's opening and closing.
        IterReadRecordOptions(run);
        IterWriteStreamOpening(run);
        IterWriteClosing(run);
        IterFileWrite(run, run->buffer, run->cursor);
        run->cursor = 0;
        run->buffer[0] = '\0';
      }
      // An empty result has its own code, 546, but a failure to write the closing takes
      // precedence.
      c->last_error = run->write_failed ? 263 : 546;
      if (c->export_log) std::fprintf(c->export_log, "%s\n", message);
      IterRelease(run);
      return;
    }
  }
  // 5.
  IterReadRecordOptions(run);
  IterWriteStreamOpening(run);
  run->attempted = 0;
  run->classified = 0;

  // 6. The walk.
  bool stopped = false;
  for (nuvex_collection* e = NextEntry(c->first_entry, 1, 1); e; e = NextEntry(e, 0, 1)) {
    run->entry = e;
    // With a start document every other entry is passed over, before and after it, so only that
    // one is exported.
    if (run->start_unid && !SameUnid(e->link.note, *run->start_unid)) continue;
    if (run->single && run->attempted >= 1) break;
    if (Excluded(run, e->link.note)) continue;
    if (run->resume_pending) {
      // The resume entry itself was done in the earlier run, so it is skipped as well and work
      // begins with the one after it.
      if (SameUnid(e->link.note, run->resume)) run->resume_pending = false;
      continue;
    }
    if (!c->GetAvailableDatabase(e->link.replica, 1)) continue;
    // Tested between documents, so a record is not cut in the middle. In event mode the text is
    // raised and the walk goes on; otherwise no further document is added, and the option decides
    // between an error and a status message.
    if (run->cursor > kIterBufferLimit) {
      if (run->output_to_event) {
        c->RaiseActOnText(run->buffer, static_cast<std::uint16_t>(run->cursor));
        run->cursor = 0;
        run->buffer[0] = '\0';
      } else {
        if (run->YesNo("RaiseErrorOnBufferLimit=", 0)) c->extended_error = 20035;
        else ShowStatusMessage("ZALTO: Collection output buffer size cutoff - additional documents skipped");
        break;
      }
    }
    run->related = 0;
    ++run->attempted;
    if (run->attempted % 1000 == 0) NuvexFreeUpExcess(session, 0, 4096);
    run->document_ticks = plat::TickCount();
    if (!OpenEntryNote(run, e, &run->note, &run->note_id, &run->note_unid)) {
      run->note = 0;
      if (!EndDocument(run)) {
        stopped = true;
        break;
      }
      continue;
    }
    if (FormRestricted(e) && !FormMatches(run->note, e)) {
      EndDocument(run);
      continue;
    }
    UnidText(run->note_unid, run->unid_text);
    UniqueId(run);
    if (c->export_log && c->export_log_level) {
      if (std::strcmp(run->unique_id, run->unid_text) != 0)
        std::fprintf(c->export_log, "%s: About to process as '%s'\n", run->unid_text, run->unique_id);
      else
        std::fprintf(c->export_log, "%s: About to process\n", run->unid_text);
      std::fflush(c->export_log);
    }
    if (run->attempted % 100 == 0 && plat::UserBreak()) {
      EndDocument(run);
      break;
    }
    // The counterpart of the census for a run with an item list: the first 100 documents are
    // classified as they are exported.
    if (HasItemList(run) && run->classified < 100) {
      ++run->classified;
      ClassifyItems(run->note, run->items);
    }
    if (run->include_responses) IterFindRelatedResponse(run);
    // Tested before the document is counted: with max_rows 500 the split comes when 500 are
    // processed, so document 501 starts file 2. The test for more than 0 keeps the first document
    // from splitting.
    if (run->IsCSV() && run->output && run->max_rows && c->entries_processed > 0 &&
        c->entries_processed % run->max_rows == 0) {
      if (!SplitFile(run)) return;
    }
    ++c->entries_processed;
    // Each document starts without an error; within it, IterDocumentIterations keeps a 42 until
    // its last record.
    c->export_state = 0;
    IterWriteRecordOpening(run);
    Progress(run);
    if (run->repeat_chunk && run->debug_level > 3) ShowStatusMessage("Step A1");
    IterDocumentIterations(run);
    if (!EndDocument(run)) {
      stopped = true;
      break;
    }
    // After a failed write nothing more is exported, but IterFinishRun still closes the file, sets
    // the error and releases the run.
    if (run->write_failed) break;
  }
  IterFinishRun(run, stopped);
}
