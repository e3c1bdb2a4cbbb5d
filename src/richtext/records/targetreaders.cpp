// Target property readers (see targetreaders.h): the border record.
#include "richtext/records/targetreaders.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/core/bytes.h"
#include "richtext/records/colors.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace {

// Border record offsets.
constexpr std::size_t kStyle = 8;
constexpr std::size_t kThickness[4] = {10, 12, 14, 16};  // top, left, bottom, right
constexpr std::size_t kFlags = 22;
constexpr std::size_t kShadowWidth = 24;
constexpr std::size_t kPaddingTop = 26, kPaddingLeft = 28, kPaddingBottom = 30, kPaddingRight = 32;
constexpr std::size_t kOuterTop = 34, kOuterLeft = 36, kOuterBottom = 38, kOuterRight = 40;
constexpr std::size_t kColour = 42;
constexpr std::uint16_t kDropShadow = 0x01;
constexpr std::uint16_t kDefaultShadow = 12;

std::uint16_t Clamp16(double value) {
  if (!(value > 0)) return 0;
  if (value >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(value);
}

// Reads the key's value into the session's first work buffer; null when the key is absent.
const char* Value(LSXLsiSession* session, const char* properties, const char* key) {
  char* buffer = session->work_buffer1;
  buffer[0] = '\0';
  if (!GetPropertyValueN(properties, key, buffer, static_cast<std::uint16_t>(sizeof session->work_buffer1)))
    return nullptr;
  return buffer;
}

std::uint16_t Decimal(const char* text) { return Clamp16(std::strtod(text, nullptr)); }

}  // namespace

std::uint16_t ParseBorderWidth(const char* text, std::uint16_t default_width) {
  if (!text) return default_width;
  if (strcasecmp(text, "thin") == 0) return 2;
  if (strcasecmp(text, "medium") == 0) return 4;
  if (strcasecmp(text, "thick") == 0) return 6;
  struct Unit {
    const char* name;
    double factor;  // inches per unit; 0 for pixels
  } static constexpr kUnits[] = {{"in", 1.0},        {"cm", 0.3937008}, {"mm", 0.03937008},
                                 {"pt", 0.013888889}, {"px", 0},         {"em", 0.15},
                                 {"ex", 0.15}};
  const double value = std::strtod(text, nullptr);
  for (const Unit& unit : kUnits) {
    if (!std::strstr(text, unit.name)) continue;
    if (unit.factor == 0) return Clamp16(std::trunc(value));
    return Clamp16(value * unit.factor * 1440.0 / 15.0);
  }
  const std::size_t n = std::strlen(text);
  if (n == 0 || !std::isdigit(static_cast<unsigned char>(text[0])) ||
      !std::isdigit(static_cast<unsigned char>(text[n - 1])))
    return default_width;
  char* end = nullptr;
  const long whole = std::strtol(text, &end, 10);
  if (!end || *end != '\0' || whole <= 0) return default_width;
  return whole > 65535 ? 65535 : static_cast<std::uint16_t>(whole);
}

plat::STATUS ParseBorderProperties(LSXLsiSession* session, std::uint16_t signature, std::span<std::uint8_t> record,
                                   const char* properties, int new_record) {
  if (!session || signature != SIG_CD_BORDERINFO || record.size() < kBorderRecordSize || !properties) return 0;
  std::uint8_t* r = record.data();
  if (new_record) {
    plat::StoreU16(r + kShadowWidth, kDefaultShadow);
    for (std::size_t at : kThickness) plat::StoreU16(r + at, 0);
  }
  if (const char* v = Value(session, properties, "BorderStyle=")) {
    for (const BorderStyleRow& row : BorderStyleTable) {
      if (strcasecmp(v, row.word) != 0) continue;
      plat::StoreU16(r + kStyle, row.style);
      if (row.style == 0)
        for (std::size_t at : kThickness) plat::StoreU16(r + at, 0);
      break;
    }
  }
  static constexpr const char* kThicknessKeys[4] = {"BorderThicknessTop=", "BorderThicknessLeft=",
                                                    "BorderThicknessBottom=", "BorderThicknessRight="};
  for (int side = 0; side < 4; ++side) {
    const char* v = Value(session, properties, kThicknessKeys[side]);
    if (!v) v = Value(session, properties, "BorderThickness=");
    if (v) plat::StoreU16(r + kThickness[side], ParseBorderWidth(v, 0));
  }
  static constexpr std::pair<const char*, std::size_t> kOuter[4] = {
      {"OuterBottom=", kOuterBottom}, {"OuterTop=", kOuterTop}, {"OuterLeft=", kOuterLeft}, {"OuterRight=", kOuterRight}};
  for (const auto& [key, at] : kOuter)
    if (const char* v = Value(session, properties, key)) plat::StoreU16(r + at, ParseBorderWidth(v, 0));
  if (const char* v = Value(session, properties, "BorderEffects=")) {
    if (strcasecmp(v, "DROP_SHADOW") == 0) {
      plat::StoreU16(r + kFlags, plat::LoadU16(r + kFlags) | kDropShadow);
      if (const char* shadow = Value(session, properties, "BorderShadow="))
        plat::StoreU16(r + kShadowWidth, Decimal(shadow));
      else if (new_record)
        plat::StoreU16(r + kShadowWidth, kDefaultShadow);
    } else if (strcasecmp(v, "NONE") == 0) {
      plat::StoreU16(r + kFlags, plat::LoadU16(r + kFlags) & ~kDropShadow);
      plat::StoreU16(r + kShadowWidth, 0);
    }
  }
  if (const char* v = Value(session, properties, "BorderColor=")) {
    std::uint16_t index = 0;
    PackedRGB rgb = 0;
    std::uint16_t flags = 0;
    if (ParseColor(v, &index, &rgb, &flags) == 0) {
      plat::StoreU16(r + kColour, plat::LoadU16(r + kColour) | COLOR_FLAG_RGB);
      r[kColour + 2] = RedOf(rgb);
      r[kColour + 3] = GreenOf(rgb);
      r[kColour + 4] = BlueOf(rgb);
    }
  }
  static constexpr std::pair<const char*, std::size_t> kPadding[4] = {
      {"PaddingLeft=", kPaddingLeft}, {"PaddingRight=", kPaddingRight}, {"PaddingTop=", kPaddingTop},
      {"PaddingBottom=", kPaddingBottom}};
  for (const auto& [key, at] : kPadding)
    if (const char* v = Value(session, properties, key)) plat::StoreU16(r + at, Decimal(v));
  return 0;
}
