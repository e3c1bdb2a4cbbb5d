// The check the rich-text fuzz targets make after an operation wrote the body: the stored "Body" loads
// again without damage (a missing item counts as loaded: the operation may have emptied it).
#pragma once
#include <cstdlib>

#include "platform/nsf/note.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

// True when the stored "Body" loads without damage (or is not there).
inline bool BodyLoads(LSXLsiSession& session, NuvexRTItem* item, plat::nsf::NOTEHANDLE note) {
  plat::STATUS status = 0;
  rtbody_info* body = LoadItemRecords(item, 0, nullptr, note, "Body", &status);
  if (body) {
    FreeRecordBody(&session, body);
    PoolFree(&session, __LINE__, "fuzz", body);
  }
  return status == plat::NOERROR || status == plat::ERR_ITEM_NOT_FOUND;
}

inline void RequireBodyLoadsAgain(LSXLsiSession& session, NuvexRTItem* item, plat::nsf::NOTEHANDLE note) {
  if (!BodyLoads(session, item, note)) std::abort();
}
