// The JSON import workers that the session's JSON entry points hand their work to: documents created or
// updated from a JSON array, and a view design built from a parsed JSON tree. Until the JSON import code
// arrives these are stand-ins that record their arguments and answer what a test sets.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class LSXLsiSession;
class NuvexRTItem;
struct cJSON;

// Creates one document per element of the JSON array and reports the number created through `count`.
std::uint16_t AddDocumentsFromJSON(LSXLsiSession* session, std::uint32_t db, std::uint16_t body_context,
                                   const char* json, const char* key, const char* properties, std::uint32_t* count,
                                   void* unused);
// Updates the documents that the elements of the JSON array name.
std::uint16_t UpdateDocumentsFromJSON(LSXLsiSession* session, std::uint32_t db, std::uint16_t body_context,
                                      const char* json, const char* key, const char* properties, void* unused);
// Builds a view design note from the tree; 0 on success. The caller frees the tree.
std::uint16_t CreateViewFromJSON(LSXLsiSession* session, std::uint32_t db, const char* view_name, cJSON* tree,
                                 const char* properties);

// Updates the item's note (or, without an item, the note of `note` in `db`) from the JSON text; the
// delete-missing flag removes items that the document lacks; the parse-error flag may be null.
std::uint16_t UpdateNoteFromJSON(LSXLsiSession* session, NuvexRTItem* item, std::uint32_t db, std::uint32_t note,
                                 std::uint16_t source_kind, const char* json, const char* properties,
                                 int delete_missing, int* parse_error);

// Stand-in only: one recorded call, and what the next calls answer.
struct JsonWorkerCall {
  std::string worker;  // "AddDocumentsFromJSON", "UpdateDocumentsFromJSON", "CreateViewFromJSON" or
                       // "UpdateNoteFromJSON"
  std::uint32_t db = 0;
  std::uint16_t body_context = 0;
  std::string json;      // the source text, or the tree printed back for a view
  bool has_key = false;
  std::string key;
  std::string properties;
  std::string view_name;
  bool count_given = false;
  NuvexRTItem* item = nullptr;  // UpdateNoteFromJSON only
  std::uint32_t note = 0;
  int delete_missing = 0;
};
struct JsonWorkerAnswers {
  std::uint16_t status = 0;
  std::uint32_t count = 0;
};
std::vector<JsonWorkerCall>& JsonWorkerCalls();
JsonWorkerAnswers& JsonWorkerStandInAnswers();
