// Loads libgd on first use (see gdlib.h).
#include "platform/imaging/gdlib.h"

#include <dlfcn.h>

#include <cstdlib>

#include "platform/core/log.h"

namespace plat::imaging {
namespace {

void (*g_font_cache_shutdown)() = nullptr;
void (*g_fontconfig_fini)() = nullptr;

// At exit the font cache and fontconfig's configuration are given back, so that the leak checker of
// the sanitizer builds sees every block of the text drawing freed.
void ReleaseFonts() {
  if (g_font_cache_shutdown) g_font_cache_shutdown();
  if (g_fontconfig_fini) g_fontconfig_fini();
}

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
  const bool captions = Bind(library, "gdImageCreateFromGifPtr", &gd.ImageCreateFromGifPtr) &&
                        Bind(library, "gdImageCopy", &gd.ImageCopy) &&
                        Bind(library, "gdImageFilledRectangle", &gd.ImageFilledRectangle) &&
                        Bind(library, "gdImageStringFT", &gd.ImageStringFT) &&
                        Bind(library, "gdFTUseFontConfig", &gd.FTUseFontConfig) &&
                        Bind(library, "gdFontCacheSetup", &gd.FontCacheSetup);
  if (captions) {
    // Font names are fontconfig patterns; the font cache is set up once here, before any thread draws.
    gd.FTUseFontConfig(1);
    gd.FontCacheSetup();
    if (Bind(library, "gdFontCacheShutdown", &g_font_cache_shutdown)) {
      // fontconfig came in with libgd: its release function is looked up in the loaded copy only.
      if (void* fontconfig = ::dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD))
        Bind(fontconfig, "FcFini", &g_fontconfig_fini);
      std::atexit(ReleaseFonts);
    }
  } else {
    gd.ImageCreateFromGifPtr = nullptr;
    gd.ImageStringFT = nullptr;
    LogEvent(0, "The imaging library libgd cannot draw text: attachment icons get no caption");
  }
  return &gd;  // the library stays loaded for the life of the process
}

}  // namespace

const GdFunctions* Gd() {
  static const GdFunctions* const functions = Load();
  return functions;
}

}  // namespace plat::imaging
