// Stand-ins of the JSON import workers (documents, a note, a view design): each records its arguments
// and answers the configured status (and count); the updater also leaves its status as the session's
// second status value, as the real worker does.
#include "session/jsonworkers.h"

#include <cJSON.h>

#include <memory>

#include "session/lsxsessi.h"

// Answers the four JSON import calls without touching a database: each builds a record of its
// arguments, appends it to one process-wide list and returns the configured status. The list and
// the answers are function-local statics, made on first use and shared between callers. Records
// therefore pile up in call order until whoever reads the list clears it, and an answer has to be
// set before the call it is meant for.
std::vector<JsonWorkerCall>& JsonWorkerCalls() {
  static std::vector<JsonWorkerCall> calls;
  return calls;
}

JsonWorkerAnswers& JsonWorkerStandInAnswers() {
  static JsonWorkerAnswers answers;
  return answers;
}

namespace {

JsonWorkerCall Record(const char* worker, std::uint32_t db, std::uint16_t body_context, const char* json,
                      const char* key, const char* properties) {
  JsonWorkerCall call;
  call.worker = worker;
  call.db = db;
  call.body_context = body_context;
  call.json = json ? json : "";
  // A null key and an empty key both end up as "" below, so this flag is what tells them apart.
  call.has_key = key != nullptr;
  call.key = key ? key : "";
  call.properties = properties ? properties : "";
  return call;
}

}  // namespace

std::uint16_t AddDocumentsFromJSON(LSXLsiSession*, std::uint32_t db, std::uint16_t body_context, const char* json,
                                   const char* key, const char* properties, std::uint32_t* count, void*) {
  JsonWorkerCall call = Record("AddDocumentsFromJSON", db, body_context, json, key, properties);
  call.count_given = count != nullptr;
  JsonWorkerCalls().push_back(std::move(call));
  if (count) *count = JsonWorkerStandInAnswers().count;
  return JsonWorkerStandInAnswers().status;
}

std::uint16_t UpdateDocumentsFromJSON(LSXLsiSession* session, std::uint32_t db, std::uint16_t body_context,
                                      const char* json, const char* key, const char* properties, void*) {
  JsonWorkerCalls().push_back(Record("UpdateDocumentsFromJSON", db, body_context, json, key, properties));
  const std::uint16_t status = JsonWorkerStandInAnswers().status;
  // The field is signed, so statuses up to 32767 keep their value: 257 is stored as 257.
  if (session) session->last_code = static_cast<std::int16_t>(status);
  return status;
}

std::uint16_t CreateViewFromJSON(LSXLsiSession*, std::uint32_t db, const char* view_name, cJSON* tree,
                                 const char* properties) {
  // The tree is turned back into compact text so that the record can show it like the other
  // workers' JSON; a null tree is recorded as empty text. The printed text is released with
  // cJSON_free, while the tree stays the caller's.
  std::unique_ptr<char, decltype(&cJSON_free)> printed(tree ? cJSON_PrintUnformatted(tree) : nullptr, cJSON_free);
  JsonWorkerCall call = Record("CreateViewFromJSON", db, 0, printed.get(), nullptr, properties);
  call.view_name = view_name ? view_name : "";
  JsonWorkerCalls().push_back(std::move(call));
  return JsonWorkerStandInAnswers().status;
}

std::uint16_t UpdateNoteFromJSON(LSXLsiSession*, NuvexRTItem* item, std::uint32_t db, std::uint32_t note,
                                 std::uint16_t source_kind, const char* json, const char* properties,
                                 int delete_missing, int*) {
  // The source kind goes into the record's body_context field, and the null key leaves has_key
  // false.
  JsonWorkerCall call = Record("UpdateNoteFromJSON", db, source_kind, json, nullptr, properties);
  call.item = item;
  call.note = note;
  call.delete_missing = delete_missing;
  JsonWorkerCalls().push_back(std::move(call));
  return JsonWorkerStandInAnswers().status;
}
