// Stand-in until compute-with-form lands.
#include "platform/formula/computeform.h"

namespace plat {

STATUS NoteComputeWithForm(nsf::NOTEHANDLE, nsf::NOTEHANDLE, std::uint32_t, ComputeFieldErrorCallback, void*) {
  return ERR_NOT_SUPPORTED;
}

}  // namespace plat
