// Documents created and updated from posted JSON: the streamed POST of one object or an array of any
// length (each document imported as soon as it is parsed), the PUT and PATCH of one open document, the
// web users' authors item and the wording of compute-with-form errors.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/nsf/types.h"

class LSXLsiSession;
class NuvexDatabase;

// Bytes of the batch id buffer and of the compute-with-form error text buffer the callers pass.
inline constexpr std::size_t kBatchIdSize = 16;
inline constexpr std::size_t kComputeErrorTextSize = 512;

// REST POST: creates one document from an object, or one per object element of an array. `batch`
// nonzero: a body that is not an object gets a batch id, written into `batch_id` (kBatchIdSize bytes,
// empty when none). `unid` (may be null) gets the UNID of the saved document; `parse_error` (may be null)
// is set to 1 when the body does not parse. `error_text` (kComputeErrorTextSize bytes) gets the
// compute-with-form error. Returns the status of the import.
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
