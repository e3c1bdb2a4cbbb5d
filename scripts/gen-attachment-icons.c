/* Draws the attachment icons of the system (a page with a folded corner, a coloured band and the file
 * extension as its caption) with libgd and FreeType, and prints them as C++ rows "EXT,<base64 GIF>".
 * Run by scripts/gen-attachment-icons.sh; its output is kept in src/session/attachicons.cpp. */
#include <gd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *kExtensions[] = {
    "DEFAULT", "AVI", "BAT", "BMP", "C", "CPP", "CSS", "DOC", "DOCM", "DOCX", "DOTM", "DOTX", "GIF",
    "H", "HTM", "HTML", "HPP", "ICS", "INI", "JPEG", "JPG", "JS", "LIC", "MAK", "MHT", "MPEG",
    "MPG", "NDL", "ODP", "ODS", "ODT", "OTP", "OTS", "PDF", "PNG", "POTM", "POTX", "PPS", "PPSM",
    "PPSX", "PPT", "PPTM", "PPTX", "TIF", "TIFF", "TXT", "WMF", "XHTML", "XLS", "XLSX", "XML", "ZIP"};

/* Band colour by family: documents blue, sheets green, slides orange, pictures purple, code grey,
 * web teal, media red, anything else slate. */
static void BandColour(const char *ext, int *r, int *g, int *b) {
  static const struct { const char *exts; int r, g, b; } families[] = {
      {" DOC DOCM DOCX DOTM DOTX ODT TXT PDF ", 40, 90, 190},
      {" XLS XLSX ODS OTS ", 30, 130, 60},
      {" PPT PPTM PPTX PPS PPSM PPSX POTM POTX ODP OTP ", 210, 100, 30},
      {" BMP GIF JPEG JPG PNG TIF TIFF WMF ", 130, 60, 160},
      {" C CPP H HPP MAK BAT INI JS LIC NDL ", 90, 90, 90},
      {" HTM HTML XHTML XML CSS MHT ICS ", 20, 140, 140},
      {" AVI MPEG MPG ZIP ", 190, 40, 40},
  };
  char key[16];
  snprintf(key, sizeof key, " %s ", ext);
  for (size_t i = 0; i < sizeof families / sizeof families[0]; ++i) {
    if (strstr(families[i].exts, key)) {
      *r = families[i].r, *g = families[i].g, *b = families[i].b;
      return;
    }
  }
  *r = 80, *g = 90, *b = 110;
}

static void PrintBase64(const unsigned char *data, int n) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < n; i += 3) {
    unsigned v = (unsigned)data[i] << 16 | (i + 1 < n ? (unsigned)data[i + 1] << 8 : 0) | (i + 2 < n ? data[i + 2] : 0);
    putchar(alphabet[v >> 18 & 63]);
    putchar(alphabet[v >> 12 & 63]);
    putchar(i + 1 < n ? alphabet[v >> 6 & 63] : '=');
    putchar(i + 2 < n ? alphabet[v & 63] : '=');
  }
}

int main(int argc, char **argv) {
  const char *font = argc > 1 ? argv[1] : "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  for (size_t i = 0; i < sizeof kExtensions / sizeof kExtensions[0]; ++i) {
    const char *ext = kExtensions[i];
    const char *caption = strcmp(ext, "DEFAULT") == 0 ? "FILE" : ext;
    gdImagePtr im = gdImageCreate(32, 32);
    const int white = gdImageColorAllocate(im, 255, 255, 255);
    const int paper = gdImageColorAllocate(im, 250, 250, 246);
    const int edge = gdImageColorAllocate(im, 110, 110, 110);
    const int fold = gdImageColorAllocate(im, 215, 215, 210);
    int r, g, b;
    BandColour(ext, &r, &g, &b);
    const int band = gdImageColorAllocate(im, r, g, b);
    const int text = gdImageColorAllocate(im, 255, 255, 255);
    gdImageColorTransparent(im, white);
    gdImageFill(im, 0, 0, white);
    /* The page with its folded top right corner. */
    gdPoint page[5] = {{4, 1}, {21, 1}, {28, 8}, {28, 30}, {4, 30}};
    gdImageFilledPolygon(im, page, 5, paper);
    gdImagePolygon(im, page, 5, edge);
    gdPoint corner[3] = {{21, 1}, {21, 8}, {28, 8}};
    gdImageFilledPolygon(im, corner, 3, fold);
    gdImagePolygon(im, corner, 3, edge);
    for (int y = 12; y <= 14; y += 2) gdImageLine(im, 8, y, 24, y, fold);
    /* The band with the caption, shrunk until it fits. */
    gdImageFilledRectangle(im, 1, 18, 30, 27, band);
    for (double size = 7.0; size >= 3.0; size -= 0.5) {
      int box[8];
      if (gdImageStringFT(NULL, box, text, (char *)font, size, 0, 0, 0, (char *)caption)) {
        fprintf(stderr, "font %s cannot be used\n", font);
        return 1;
      }
      const int w = box[2] - box[0], h = box[1] - box[7];
      if (w <= 28 || size <= 3.0) {
        gdImageStringFT(im, box, text, (char *)font, size, 0, 16 - w / 2 - box[0], 23 + h / 2 - box[1] + 0, (char *)caption);
        break;
      }
    }
    int n = 0;
    unsigned char *gif = gdImageGifPtr(im, &n);
    printf("    \"%s,", ext);
    PrintBase64(gif, n);
    printf("\",\n");
    gdFree(gif);
    gdImageDestroy(im);
  }
  return 0;
}
