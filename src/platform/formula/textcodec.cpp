// Text conversion between the stored form (LMBCS) and the engine's UTF-8.
#include "platform/formula/textcodec.h"

#include "platform/charset/lmbcs.h"

namespace plat::formula {

namespace {
// Bytes below 0x20 start LMBCS groups (a combining accent stored as 0x14 0x03 0x01, for one), so only
// 0x20-0x7F is the same in both forms.
bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c >= 0x80) return false;
  return true;
}
}  // namespace

// Printable ASCII is the same in both forms and needs no work, which is the common case.
std::string StoredToInternal(std::string_view lmbcs) {
  if (IsAscii(lmbcs)) return std::string(lmbcs);
  return charset::LmbcsToUtf8(lmbcs);
}

std::string InternalToStored(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  return charset::Utf8ToLmbcs(utf8);
}

}  // namespace plat::formula
