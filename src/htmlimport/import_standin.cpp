// STAND-IN HTML import front doors (see import_standin.h): nothing is imported.
#include "htmlimport/import_standin.h"

#include "platform/core/status.h"

std::uint16_t ImportHtmlText(const char*, std::uint32_t, const char*, AlterContext*, htmlimport_info*, int) {
  return plat::ERR_TABLES_TOO_DEEP;
}

std::uint16_t ImportHtmlFile(const char*, const char*, AlterContext*) { return plat::ERR_TABLES_TOO_DEEP; }

std::uint16_t ImportHtmlFromRichText(PoolBlock*, PoolBlock*, const char*, AlterContext*) {
  return plat::ERR_TABLES_TOO_DEEP;
}
