// Stand-in until the JSON document import lands: every call answers "not supported".
#include "api/jsonimport.h"

#include "platform/core/status.h"

std::uint16_t CreateDocumentsFromJSON(NuvexDatabase*, std::string_view, const char*, int, plat::UNIVERSALNOTEID*,
                                      std::int32_t*, char* batch_id, int, const char*, char*) {
  if (batch_id) batch_id[0] = '\0';
  return plat::ERR_NOT_SUPPORTED;
}
std::uint16_t UpdateDocumentFromJSON(NuvexDatabase*, std::string_view, const char*, int, std::int32_t*, int,
                                     const char*, char*) {
  return plat::ERR_NOT_SUPPORTED;
}
std::uint16_t WriteQuorvelAuthors(LSXLsiSession*, plat::nsf::NOTEHANDLE) { return 0; }
