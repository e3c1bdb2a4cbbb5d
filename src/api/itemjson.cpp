// Stand-in until the item writers land: every call answers "not supported".
#include "api/itemjson.h"

#include "platform/core/status.h"

std::uint16_t SetItemFromJSON(NuvexDatabase*, const cJSON*, const char*, std::int32_t*) {
  return plat::ERR_NOT_SUPPORTED;
}
std::uint16_t UpdateItemFromJSON(LSXLsiSession*, plat::nsf::NOTEHANDLE, const cJSON*, int, std::int32_t*) {
  return plat::ERR_NOT_SUPPORTED;
}
std::uint16_t EvaluateFormulaToValue(LSXLsiSession*, plat::nsf::NOTEHANDLE, const char*, std::uint16_t,
                                     std::uint16_t*) {
  return plat::ERR_NOT_SUPPORTED;
}
void EvaluateFormulaToBuffer(LSXLsiSession*, plat::nsf::NOTEHANDLE, const char*, std::uint16_t, std::uint16_t*,
                             char*, std::uint32_t, int) {}
