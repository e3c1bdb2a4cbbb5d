// The picture of a file hotspot made by an import filter (see attachfilter.h).
#include "richtext/ops/attachfilter.h"

#include <cstdio>

#include "platform/os/files.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/append.h"
#include "richtext/item/rtitem.h"
#include "session/filters.h"

namespace rtbuild {

// A picture converted by the import filter for `file` into a temporary CD file, appended and deleted.
plat::STATUS AppendFilteredPicture(AlterContext* c, const std::string& file) {
  char module[kFilterNameSize] = {};
  char entry[kFilterNameSize] = {};
  if (!FindEditFilter(c->session, file.c_str(), module, entry, 1, 0)) return plat::ERR_ITEM_NOT_FOUND;
  std::string start;
  plat::STATUS s = plat::os::CreateTempFile("imp", ".CD", &start);
  if (s != plat::NOERROR) return s;
  char made[kFilterNameSize] = {};
  s = RunImportFilter(c->session, file.c_str(), module, entry, made, c->item->ImportNativeImages, start.c_str());
  if (s == plat::NOERROR) s = AppendCDFile(made, c);
  if (made[0] && start != made) std::remove(made);
  std::remove(start.c_str());
  return s;
}


}  // namespace rtbuild
