// Hide-when formula preparation (the formula stays as compiled).
#include "render/hidewhen.h"

std::uint16_t PrepareHideFormula(const char*, std::uint32_t, std::uint32_t, std::uint8_t*, std::uint16_t length) {
  return length;
}
