// The platform import filter of the file import step: the filter turns the file into a temporary CD file,
// which is appended and then deleted (see insertsteps.h).
#include <cstdio>
#include <string>

#include "platform/os/files.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/insertsteps.h"
#include "richtext/item/append.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writer.h"
#include "session/filters.h"
#include "session/lsxsessi.h"

namespace insertsteps {
namespace {

// A platform import filter: the file becomes a temporary CD file that is appended and then deleted.
plat::STATUS RunFilter(AlterContext* c, const char* file, const char* module, const char* entry) {
  const std::string alt = AltText(c);
  plat::STATUS s = plat::NOERROR;
  const bool bracket = !alt.empty();
  if (bracket) s = AppendCDBegin(SIG_CD_GRAPHIC, 0, &c->out);
  if (s != plat::NOERROR) return s;
  std::string start;
  s = plat::os::CreateTempFile("imp", ".CD", &start);
  if (s != plat::NOERROR) return s;
  char made[kFilterNameSize] = {};
  s = RunImportFilter(c->session, file, module, entry, made, 1, start.c_str());
  if (s == plat::NOERROR) s = AppendCDFile(made, c);
  if (s == plat::NOERROR) {
    if (made[0] && start != made) std::remove(made);
    std::remove(start.c_str());
  }
  if (s == plat::NOERROR && bracket) {
    s = WriteAltText(c, alt);
    if (s == plat::NOERROR) s = AppendCDEnd(SIG_CD_GRAPHIC, 0, &c->out);
  }
  return s;
}

}  // namespace

plat::STATUS ImportThroughFilter(AlterContext* c, const char* file, const char* type) {
  char module[kFilterNameSize] = {};
  char entry[kFilterNameSize] = {};
  if ((type && *type && FindEditFilter(c->session, type, module, entry, 1, 1)) ||
      FindEditFilter(c->session, file, module, entry, 1, 0))
    return RunFilter(c, file, module, entry);
  return plat::ERR_ITEM_NOT_FOUND;
}

}  // namespace insertsteps
