// The iteration export worker NuvexCollection::SaveAsIterInternal: it fills one run state and runs the
// phases over it (setup, document loop with its stream opening and records, the end of the run). Also
// the record-boundary hand-off of the output buffer, the catch-all of the guarded document steps and the
// end of the run.
#include <cstdio>
#include <cstring>
#include <string>

#include "collection/colli.h"
#include "collection/iterrun.h"
#include "platform/core/log.h"
#include "platform/time/time.h"
#include "richtext/item/rtitem.h"
#include "session/datetime.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace {

// Runs one export from start to finish over a single state object on the stack. The worker resets
// the collection's status, copies the arguments into the state, runs the setup and, if that
// succeeds, the document loop. Output collects in the state's buffer and is handed at record
// boundaries to the file or the caller's callback, or stays there when the buffer itself is the
// result. When a guarded step fails, the failure routine reports it and deletes the rich-text item
// in hand.
constexpr const char* kRule = "--------------------------------------------------\n";

}  // namespace

// Empties the buffer once its text has been passed on; otherwise buffer and cursor stay as they
// are and the next record is appended.
void IterHandOff(iterrun_info* run) {
  if (!run->buffer || run->cursor == 0) return;
  // An open output file comes before the callback, and the piece size does not apply to it.
  if (run->output) {
    IterFileWrite(run, run->buffer, run->cursor);
  } else if (run->output_to_event) {
    // Waits until a piece is full: with a piece size of 4,096, a cursor of 3,000 returns and the
    // text keeps growing. A size of 0 hands over at each call.
    if (run->piece_size != 0 && run->cursor < run->piece_size) return;
    // The callback takes pieces of at most 65,535 bytes; the buffer never holds more.
    run->collection->RaiseActOnText(run->buffer, static_cast<std::uint16_t>(run->cursor));
  } else {
    // Neither file nor event: the text must stay, because the buffer is what the caller reads.
    return;
  }
  run->buffer[0] = '\0';
  run->cursor = 0;
}

// Reports to the event log, the status display and, if open, the export log, then releases the
// item. It does not throw on or end the run itself; other code can see the failure by the export
// state set here.
void IterCatastrophe(iterrun_info* run, IterGuard place, const char* item_name) {
  NuvexCollection* c = run->collection;
  LSXLsiSession* s = run->session;
  // The enum's numeric value is what the messages print as the line, so renumbering IterGuard
  // changes the reported numbers.
  const int line = static_cast<int>(place);
  const char* name = item_name ? item_name : "";
  const char* unid = run->unid_text;
  c->export_state = 42;
  char stamp[64] = {};
  const plat::TIMEDATE now = plat::TimeNow();
  const bool stamped = FormatLogTimeStamp(&now, stamp) != 0;
  // The export log is written only when it is open and its level is not zero.
  std::FILE* log = c->export_log && c->export_log_level ? c->export_log : nullptr;
  char message[kMessageBufferSize];
  switch (place) {
    case IterGuard::kRepeatChunks:
    case IterGuard::kFieldToFile: {
      const bool chunks = place == IterGuard::kRepeatChunks;
      plat::LogEvent(257,
                     chunks ? "%s: Catastrophic error while repeating chunks inside %s field.  [Line %d] UNID: %s. "
                              "Operation aborted."
                            : "%s: Catastrophic error while exporting %s field to HTML.  [Line %d] UNID: %s. "
                              "Operation aborted.",
                     s->message_prefix, name, line, unid);
      std::snprintf(message, sizeof message,
                    chunks ? "Catastrophic error while repeating chunks inside %s field.  [Line %d] UNID: %s"
                           : "Catastrophic error while exporting %s field to HTML.  [Line %d] UNID: %s",
                    name, line, unid);
      ShowStatusMessage(message);
      plat::LogEvent(0, "[INF]UNID: %s", unid);
      if (log) {
        if (stamped)
          std::fprintf(log,
                       chunks ? "%s (%s): Catastrophic error while repeating chunks inside %s field\n"
                              : "%s (%s): Catastrophic error exporting %s field to HTML\n",
                       unid, stamp, name);
        else
          std::fprintf(log,
                       chunks ? "%s: Catastrophic error while repeating chunks inside %s field\n"
                              : "%s: Catastrophic error exporting %s field to HTML\n",
                       unid, name);
      }
      break;
    }
    case IterGuard::kFieldValue:
      if (log) {
        if (stamped)
          std::fprintf(log, "%s (%s): Catastrophic error while generating HTML for %s field at %d\n", unid, stamp,
                       name, line);
        else
          std::fprintf(log, "%s: Catastrophic error while generating HTML for %s field at %d\n", unid, name, line);
      }
      plat::LogEvent(257, "%s: Catastrophic error while generating HTML for %s field. Operation aborted. [Line %d]",
                     s->message_prefix, name, line);
      plat::LogEvent(0, "[INF]UNID: %s", unid);
      std::snprintf(message, sizeof message, "Catastrophic error while generating HTML for  %s field. UNID: %s", name,
                    unid);
      ShowStatusMessage(message);
      break;
  }
  // Clean-up: the item in hand (and its chunks) is released.
  if (run->current_item) {
    try {
      delete run->current_item;
    } catch (...) {
      plat::LogEvent(0, "[INF]Unable to clean up rich text item");
    }
    // Cleared whichever way the delete ended, so the same item is not deleted a second time.
    run->current_item = nullptr;
  }
}

void NuvexCollection::SaveAsIterInternal(const char* file_name, const char* output_type, const char* item_list,
                                         const char* linked_list, std::uint16_t mode, const char* properties,
                                         std::uint16_t property_length, char* buffer, int to_file,
                                         const plat::UNIVERSALNOTEID* start_unid,
                                         CollectionQueryLinkDataFn query_link, CollectionActOnTextFn act) {
  // A status left by an earlier run must not stop this one.
  last_error = 0;
  extended_error = 0;
  export_state = 0;
  // The state lives on the stack and keeps the caller's pointers, not copies, for the lists and
  // the properties, so they must stay valid until the worker returns.
  iterrun_info run;
  run.collection = this;
  run.session = session;
  run.output_type = output_type;
  run.item_list = item_list;
  run.linked_list = linked_list;
  run.mode = mode;
  run.properties = properties;
  run.property_length = property_length;
  run.caller_buffer = buffer;
  run.to_file = to_file;
  run.start_unid = start_unid;
  // The test is needed because a std::string must not be assigned from a null pointer; without a
  // name it stays empty.
  if (file_name) run.file_name = file_name;
  // Callbacks stay on the collection after the run, and a null argument keeps the earlier one.
  if (query_link) query_link_data = query_link;
  if (act) act_on_text = act;
  // The loop needs an open database, so a run without one ends here even if the setup reported no
  // error.
  if (IterSetup(&run) != 0 || !run.db) return;
  IterDocumentLoop(&run);
}
