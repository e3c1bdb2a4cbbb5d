// Documents created and updated from posted JSON: the streamed POST of one object or an array of any
// length (each document imported as soon as it is parsed, the whole POST saved in one note-store batch
// so that it lands whole or not at all), the PUT and PATCH of one open document, the web users' authors
// item and the wording of compute-with-form errors.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/core/memory.h"
#include "platform/core/status.h"
#include "platform/nsf/types.h"

class LSXLsiSession;
class NuvexDatabase;
struct cJSON;

// Bytes of the batch id buffer and of the compute-with-form error text buffer the callers pass.
inline constexpr std::size_t kBatchIdSize = 16;
inline constexpr std::size_t kComputeErrorTextSize = 512;
// Most X-Items-List entries a request may give; more are refused.
inline constexpr std::size_t kMaxItemsListEntries = 100;
// Longest form and agent names read (longer ones are cut).
inline constexpr std::size_t kImportNameLimit = 131;
// The status of a document whose "SaveOptions" item reads "0" once the agents ran: it is not saved.
inline constexpr std::uint16_t kSaveOptionsRefused = 0x05EE;

// REST POST: creates one document from an object, or one per object element of an array. `batch`
// nonzero: a body that is not an object gets a batch id, written into `batch_id` (kBatchIdSize bytes,
// empty when none). `unid` (may be null) gets the UNID of the saved document; `parse_error` (may be null)
// is set to 1 when the body does not parse. `error_text` (kComputeErrorTextSize bytes) gets the
// text of a failure the caller shows (compute-with-form, an item that cannot be written). Returns the
// status of the first failure (nothing is saved then), else 0.
std::uint16_t CreateDocumentsFromJSON(NuvexDatabase* database, std::string_view body, const char* properties,
                                      int batch, plat::UNIVERSALNOTEID* unid, std::int32_t* parse_error,
                                      char* batch_id, int compute_with_form, const char* form_name,
                                      char* error_text);
// REST PUT (`delete_missing` 1: items the body does not name are deleted) and PATCH (0) of the
// database's current document, whose note is open.
std::uint16_t UpdateDocumentFromJSON(NuvexDatabase* database, std::string_view body, const char* properties,
                                     int delete_missing, std::int32_t* parse_error, int compute_with_form,
                                     const char* form_name, char* error_text);
// Writes the QuorvelAuthors item for the web user when the request's X-Kelvo-Flags asks for it.
std::uint16_t WriteQuorvelAuthors(LSXLsiSession* session, plat::nsf::NOTEHANDLE note);

// The import context of one POST, handed through the streaming parse to ImportJSONDocumentCallback.
struct jsonimport_info {
  std::uint16_t kind = 1;
  char batch_id[kBatchIdSize] = {};                              // decimal, empty when not a batch
  const char* member_names[kMaxItemsListEntries] = {};           // X-Items-List member names
  const char* item_names[kMaxItemsListEntries] = {};             // their item names, null when none
  std::uint16_t entry_count = 0;
  NuvexDatabase* database = nullptr;                             // its current document is the one built
  const char* properties = nullptr;                              // the request's options ("Form=")
  std::int32_t* parse_error = nullptr;
  std::int32_t compute_with_form = 0;
  plat::nsf::NOTEHANDLE form_note = 0;                           // the form the caller named, or 0
  plat::UNIVERSALNOTEID* unid = nullptr;                         // the last saved document's UNID
  std::uint16_t status = 0;                                      // the first failure, 0 while none
  char* error_text = nullptr;                                    // kComputeErrorTextSize bytes
  std::vector<std::uint8_t> stored;                              // per document handed over: 1 once saved
  // The POST's batch (the database's write lock) is begun by the first document, once the body has been
  // parsed up to it, so that reading the body never holds the lock.
  bool batch_begun = false;
};

// Imports one parsed document object of a POST into a new note of the context's database and saves it
// (in the POST's batch). Does nothing once an earlier document of the POST failed.
void ImportJSONDocumentCallback(jsonimport_info* info, cJSON* document);

// The error callback given to compute-with-form: writes "Field '<name>'", the phase text and the last
// line of the platform's message into `context` (a kComputeErrorTextSize buffer); answers 1 (stop).
std::uint16_t ReportComputeFieldError(std::span<const std::uint8_t> field_record, std::uint16_t phase,
                                      plat::STATUS error, plat::MEMHANDLE error_text, std::uint16_t text_length,
                                      void* context);

// A process-wide batch id: the tick count, raised past the last one handed out, so that no two POSTs of
// the process share one.
std::uint64_t NextQuorvelBatchId();
