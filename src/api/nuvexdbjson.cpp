// The JSON methods of NuvexDatabase: documents, a view design and updates from JSON text, and sums over
// JSON numbers. They check the source word and the open database and hand the work to the session's JSON
// entry points, on the database this object holds open.
#include "api/nuvexdb.h"
#include "session/lsxsessi.h"
#include "session/sessionjson.h"

namespace {

// The head of the methods that need the database: the status pair is reset, and false (the pair set to
// 6411 and 20013) when the database is not open.
bool OpenForJson(NuvexDatabase* database) {
  database->last_status = 0;
  database->last_code = 0;
  if (database->db_handle && database->session) return true;
  database->last_status = kNuvexDbNotOpen;
  database->last_code = kNuvexDbNotOpenCode;
  return false;
}

}  // namespace

std::uint32_t NuvexDatabase::AddDocsWithJSON(const char* source_type, const char* source, const char* properties) {
  const int code = DecodeBodyContext(source_type);
  if (code < 0 || !OpenForJson(this)) return 0;
  return AddDocsWithJSONTo(session, db_handle, code, source, properties, &last_status);
}

int NuvexDatabase::AddViewWithJSON(const char* view_name, const char* source_type, const char* source,
                                   const char* properties) {
  const int code = DecodeBodyContext(source_type);
  if (code < 0 || !source || !*source || !OpenForJson(this)) return 0;
  int created = 0;
  last_status = AddViewWithJSONTo(session, db_handle, code, view_name, source, properties, &created);
  return created;
}

std::uint32_t NuvexDatabase::CalculateFromJSON(const char* source_type, const char* source, const char* item,
                                               double* sum, double* average, double* maximum, double* minimum,
                                               const char* properties) {
  if (DecodeBodyContext(source_type) < 0) return kCalculateUnknownSource;
  if (!session) return 0;
  return session->CalculateFromJSON(source_type, source, item, sum, average, maximum, minimum, properties);
}

std::uint16_t NuvexDatabase::UpdateWithJSON(const char* source_type, const char* source, const char* properties) {
  const int code = DecodeBodyContext(source_type);
  if (code < 0) return plat::ERR_NOT_FOUND;
  if (!OpenForJson(this)) return last_status;
  last_status = UpdateWithJSONIn(session, db_handle, code, source, properties);
  return last_status;
}
