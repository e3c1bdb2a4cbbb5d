// Loads libgd on first use (see gdlib.h).
#include "platform/imaging/gdlib.h"

#include <dlfcn.h>

#include "platform/core/log.h"

namespace plat::imaging {
namespace {

template <typename F>
bool Bind(void* library, const char* name, F* function) {
  *function = reinterpret_cast<F>(::dlsym(library, name));
  return *function != nullptr;
}

const GdFunctions* Load() {
  // The run-time name of the library the build compiled against (libgd 2.x), then the development link.
  void* library = ::dlopen("libgd.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!library) library = ::dlopen("libgd.so", RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    LogEvent(0, "The imaging library libgd cannot be loaded: %s", why ? why : "not found");
    return nullptr;
  }
  static GdFunctions gd{};
  const bool bound = Bind(library, "gdImageCreate", &gd.ImageCreate) &&
                     Bind(library, "gdImageCreateTrueColor", &gd.ImageCreateTrueColor) &&
                     Bind(library, "gdImageDestroy", &gd.ImageDestroy) &&
                     Bind(library, "gdImageColorAllocate", &gd.ImageColorAllocate) &&
                     Bind(library, "gdImageColorExact", &gd.ImageColorExact) &&
                     Bind(library, "gdImageTrueColorToPalette", &gd.ImageTrueColorToPalette) &&
                     Bind(library, "gdImageColorTransparent", &gd.ImageColorTransparent) &&
                     Bind(library, "gdImageGifPtr", &gd.ImageGifPtr) && Bind(library, "gdFree", &gd.Free);
  if (!bound) {
    LogEvent(0, "The imaging library libgd lacks a function the bitmap conversion needs");
    return nullptr;
  }
  return &gd;  // the library stays loaded for the life of the process
}

}  // namespace

const GdFunctions* Gd() {
  static const GdFunctions* const functions = Load();
  return functions;
}

}  // namespace plat::imaging
