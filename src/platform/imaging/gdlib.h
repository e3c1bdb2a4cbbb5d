// libgd, loaded when first used: the library links the image formats it can read and write (several
// dozen shared libraries), and only a process that converts a bitmap needs them. Programs that link the
// platform layer start without mapping any of them.
#pragma once
#include <gd.h>

namespace plat::imaging {

// The libgd functions the bitmap conversion calls, with the types of their declarations.
struct GdFunctions {
  decltype(&::gdImageCreate) ImageCreate;
  decltype(&::gdImageCreateTrueColor) ImageCreateTrueColor;
  decltype(&::gdImageDestroy) ImageDestroy;
  decltype(&::gdImageColorAllocate) ImageColorAllocate;
  decltype(&::gdImageColorExact) ImageColorExact;
  decltype(&::gdImageTrueColorToPalette) ImageTrueColorToPalette;
  decltype(&::gdImageColorTransparent) ImageColorTransparent;
  decltype(&::gdImageGifPtr) ImageGifPtr;
  decltype(&::gdFree) Free;
  // Used by the caption drawing of attachment icons; null when this libgd lacks them (no caption then).
  decltype(&::gdImageCreateFromGifPtr) ImageCreateFromGifPtr;
  decltype(&::gdImageCopy) ImageCopy;
  decltype(&::gdImageFilledRectangle) ImageFilledRectangle;
  decltype(&::gdImageStringFT) ImageStringFT;
  decltype(&::gdFTUseFontConfig) FTUseFontConfig;
  decltype(&::gdFontCacheSetup) FontCacheSetup;
};

// The functions, loaded on the first call (thread-safe); null when libgd or one of them cannot be
// loaded (the reason is logged once).
const GdFunctions* Gd();

}  // namespace plat::imaging
