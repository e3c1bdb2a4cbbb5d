// Draws captioned attachment icons (see annotate.h).
#include "platform/imaging/annotate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/status.h"
#include "platform/imaging/fileicon.h"
#include "platform/imaging/gdlib.h"

// The icon table lives with the session's shared routines of the same library.
const char* GetAttachmentIconGif(const char* file_name);

namespace {

constexpr int kMargin = 2;
constexpr std::size_t kMaxCaptionBytes = 256;
constexpr const char* kFallbackFace = "DejaVu Sans";
constexpr std::string_view kCustomPrefix = "CUSTOM,";

// Standard base64; line breaks and other white space are skipped, "=" ends the text. False on any other
// character outside the alphabet.
bool DecodeBase64(std::string_view text, std::vector<std::uint8_t>* out) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::uint32_t bits = 0;
  int count = 0;
  for (const char ch : text) {
    if (ch == '=') break;
    if (ch == '\r' || ch == '\n' || ch == ' ' || ch == '\t') continue;
    const std::size_t at = kAlphabet.find(ch);
    if (at == std::string_view::npos) return false;
    bits = (bits << 6) | static_cast<std::uint32_t>(at);
    if ((count += 6) >= 8) {
      count -= 8;
      out->push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return true;
}

class Image {
 public:
  Image(const plat::imaging::GdFunctions* gd, gdImagePtr image) : gd_(gd), image_(image) {}
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image() {
    if (image_) gd_->ImageDestroy(image_);
  }
  gdImagePtr get() const { return image_; }

 private:
  const plat::imaging::GdFunctions* gd_;
  gdImagePtr image_;
};

gdImagePtr FromGif(const plat::imaging::GdFunctions& gd, const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 6 || bytes.size() > 0x7FFFFFFF || std::memcmp(bytes.data(), "GIF8", 4) != 0) return nullptr;
  return gd.ImageCreateFromGifPtr(static_cast<int>(bytes.size()), const_cast<std::uint8_t*>(bytes.data()));
}

// The given icon, else the extension's icon from the system's table, else the built-in file icon.
gdImagePtr LoadIcon(const plat::imaging::GdFunctions& gd, const char* icon, const char* extension) {
  std::vector<std::uint8_t> bytes;
  if (icon && std::string_view(icon).starts_with(kCustomPrefix) &&
      DecodeBase64(std::string_view(icon).substr(kCustomPrefix.size()), &bytes))
    if (gdImagePtr image = FromGif(gd, bytes)) return image;
  bytes.clear();
  const std::string name = std::string("icon.") + (extension ? extension : "");
  if (const char* text = GetAttachmentIconGif(name.c_str()); text && DecodeBase64(text, &bytes))
    if (gdImagePtr image = FromGif(gd, bytes)) return image;
  const auto builtin = plat::imaging::BuiltInFileIcon();
  return FromGif(gd, std::vector<std::uint8_t>(builtin.begin(), builtin.end()));
}

// The caption as libgd draws it: at most 256 bytes, cut before a partial UTF-8 sequence, with "&" written
// as a character reference (libgd reads "&#...;" in the text as one).
std::string CaptionText(const char* caption) {
  std::string_view text = caption ? caption : "";
  if (text.size() > kMaxCaptionBytes) {
    std::size_t cut = kMaxCaptionBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  std::string out;
  for (const char ch : text) {
    if (ch == '&') out += "&#38;";
    else if (ch == '\r' || ch == '\n') out += ' ';
    else out += ch;
  }
  return out;
}

struct Colour {
  int r = 255, g = 255, b = 255;
  bool transparent = false;
};

// "rgba(r,g,b,a)" (spaces allowed, each channel clamped to 0-255, alpha 0-1); white for anything else.
Colour ParseColour(const char* text) {
  Colour colour;
  if (!text) return colour;
  int r = 0, g = 0, b = 0;
  double a = 1;
  if (std::sscanf(text, " rgba ( %d , %d , %d , %lf )", &r, &g, &b, &a) == 4) {
    colour.r = std::clamp(r, 0, 255);
    colour.g = std::clamp(g, 0, 255);
    colour.b = std::clamp(b, 0, 255);
    colour.transparent = !(a > 0);
  }
  return colour;
}

// The bounding box of the text in the face (or its fallback); the face used goes to `face`. False when
// neither can draw it.
bool Measure(const plat::imaging::GdFunctions& gd, const std::string& text, double points, std::string* face,
             int box[8]) {
  for (const std::string& candidate : {*face, std::string(kFallbackFace)}) {
    if (candidate.empty()) continue;
    if (!gd.ImageStringFT(nullptr, box, 0, candidate.c_str(), points, 0, 0, 0, const_cast<char*>(text.c_str()))) {
      *face = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace

std::uint16_t AnnotateGifToBuffer(const char* icon, const char* caption, std::uint8_t* buffer, std::uint32_t* size,
                                  int layout, std::uint32_t point_size, const char* extension, const char* colour,
                                  const char* font_name, std::uint16_t* width, std::uint16_t* height) {
  if (!buffer || !size) return plat::ERR_BAD_PARAM;
  const plat::imaging::GdFunctions* gd = plat::imaging::Gd();
  if (!gd || !gd->ImageStringFT) return plat::ERR_IMAGE_ENCODE;

  const Image picture(gd, LoadIcon(*gd, icon, extension));
  if (!picture.get()) return plat::ERR_IMAGE_ENCODE;
  const int icon_w = gdImageSX(picture.get());
  const int icon_h = gdImageSY(picture.get());

  const std::string text = CaptionText(caption);
  const double points = point_size == 0 ? 12 : std::min<std::uint32_t>(point_size, 72);
  std::string face = font_name ? std::string(font_name).substr(0, 63) : std::string();
  int box[8] = {};
  int text_w = 0, text_h = 0, text_top = 0, text_left = 0;
  if (!text.empty()) {
    if (!Measure(*gd, text, points, &face, box)) return plat::ERR_ICON_TEXT;
    // box: lower left, lower right, upper right, upper left (x, y), relative to the base line's start.
    text_left = std::min(box[0], box[6]);
    text_top = std::min(box[5], box[7]);
    text_w = std::max(box[2], box[4]) - text_left;
    text_h = std::max(box[1], box[3]) - text_top;
  }

  const bool under = layout != 0;
  const int canvas_w = under ? std::max(icon_w, text_w) + 2 * kMargin : icon_w + text_w + 3 * kMargin;
  const int canvas_h = under ? icon_h + text_h + 3 * kMargin : std::max(icon_h, text_h) + 2 * kMargin;
  if (canvas_w > 0xFFFF || canvas_h > 0xFFFF) return plat::ERR_ICON_TOO_LARGE;
  const Colour background = ParseColour(colour);
  const int icon_x = under ? (canvas_w - icon_w) / 2 : kMargin;
  const int icon_y = under ? kMargin : (canvas_h - icon_h) / 2;
  const int text_x = (under ? (canvas_w - text_w) / 2 : icon_w + 2 * kMargin) - text_left;
  const int text_y = (under ? icon_h + 2 * kMargin : (canvas_h - text_h) / 2) - text_top;

  // Callers hand small areas (a page renderer gives 4,095 bytes): the picture is drawn with 16 colours
  // and smoothed letters first, then, when that does not fit, in two colours with plain letters.
  struct Attempt {
    int colours;
    bool smooth;
  };
  std::uint16_t status = plat::ERR_ICON_TOO_LARGE;
  for (const Attempt attempt : {Attempt{16, true}, Attempt{2, false}}) {
    const Image canvas(gd, gd->ImageCreateTrueColor(canvas_w, canvas_h));
    if (!canvas.get()) return plat::ERR_IMAGE_ENCODE;
    gd->ImageFilledRectangle(canvas.get(), 0, 0, canvas_w - 1, canvas_h - 1,
                             gdTrueColor(background.r, background.g, background.b));
    gd->ImageCopy(canvas.get(), picture.get(), icon_x, icon_y, 0, 0, icon_w, icon_h);
    if (!text.empty()) {
      // A negative colour draws the letters without smoothing.
      const int ink = attempt.smooth ? gdTrueColor(0, 0, 0) : -gdTrueColor(0, 0, 0);
      if (gd->ImageStringFT(canvas.get(), box, ink, face.c_str(), points, 0, text_x, text_y,
                            const_cast<char*>(text.c_str())))
        return plat::ERR_ICON_TEXT;
    }
    // GIF holds a palette: the drawing is reduced to the attempt's colours.
    gd->ImageTrueColorToPalette(canvas.get(), 0, attempt.colours);
    if (background.transparent) {
      const int index = gd->ImageColorExact(canvas.get(), background.r, background.g, background.b);
      if (index >= 0) gd->ImageColorTransparent(canvas.get(), index);
    }
    int length = 0;
    void* gif = gd->ImageGifPtr(canvas.get(), &length);
    if (!gif || length <= 0) {
      if (gif) gd->Free(gif);
      return plat::ERR_IMAGE_ENCODE;
    }
    const bool fits = static_cast<std::uint32_t>(length) <= *size;
    if (fits) {
      std::memcpy(buffer, gif, static_cast<std::size_t>(length));
      *size = static_cast<std::uint32_t>(length);
      if (width) *width = static_cast<std::uint16_t>(canvas_w);
      if (height) *height = static_cast<std::uint16_t>(canvas_h);
      status = 0;
    }
    gd->Free(gif);
    if (fits) break;
  }
  return status;
}
