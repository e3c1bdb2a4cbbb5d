// Fuzz support: whether a rich-text item of a note loads (or is absent), its records released again.
#pragma once
#include "platform/nsf/note.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

inline bool ItemLoads(LSXLsiSession& session, NuvexRTItem* item, plat::nsf::NOTEHANDLE note, const char* name) {
  plat::STATUS status = 0;
  rtbody_info* body = LoadItemRecords(item, 0, nullptr, note, name, &status);
  if (body) {
    FreeRecordBody(&session, body);
    PoolFree(&session, __LINE__, "fuzz", body);
  }
  return status == plat::NOERROR || status == plat::ERR_ITEM_NOT_FOUND;
}
