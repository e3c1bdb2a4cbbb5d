// Formula items of the note (read as text, compiled from text) and the print header and footer records
// ("$Header", "$Footer"). New items are appended before the old items of the name are removed, by id, so
// that a failed append leaves the old item in place.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "platform/formula/formula.h"
#include "platform/nsf/item.h"
#include "richtext/item/itemwrite.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/fonts.h"
#include "session/lsxsessi.h"

namespace {

// Both kinds of item end in ReplaceNamedItem, which swaps every item of a name for one new value.
// SetFormulaItem compiles its text before it gets there, so text that does not compile leaves the
// note alone. SetHeader and SetFooter share one path: SetHeaderOrFooter fills in defaults and
// packs the font into 32 bits, then ResetHeaderFooter lays out the record.
constexpr std::uint16_t kSigHeader = 0xFF8E;
// Signature 2, length 2, pitch 1, face name 32, font 4 and text length 2 make 43; the text starts
// right after.
constexpr std::size_t kHeaderFixed = 43;  // stored size of the header structure
constexpr std::size_t kMaxFontText = 30;
constexpr std::uint8_t kPitchAndFamily = 0x20;
constexpr const char* kDefaultHeaderSpec = "Plain Black";
constexpr const char* kDefaultHeaderFace = "Default Sans Serif";

// The ids of the note's items of a name, in order.
std::vector<plat::nsf::ITEMID> ItemIds(std::uint32_t note, const char* name) {
  std::vector<plat::nsf::ITEMID> ids;
  plat::nsf::ItemRef ref;
  for (plat::STATUS st = plat::nsf::ItemFind(note, name, &ref); st == plat::NOERROR;
       st = plat::nsf::ItemFindNext(note, ref.id, name, &ref))
    ids.push_back(ref.id);
  return ids;
}

}  // namespace

plat::STATUS ReplaceNamedItem(std::uint32_t note, const char* name, std::uint16_t flags, std::uint16_t type,
                              std::span<const std::uint8_t> value) {
  // Collected before the append, since the new item bears the same name and would otherwise be
  // deleted with the old ones.
  const std::vector<plat::nsf::ITEMID> old = ItemIds(note, name);
  const plat::STATUS status = plat::nsf::ItemAppend(note, flags, name, type, value);
  if (status != plat::NOERROR) return status;
  for (plat::nsf::ITEMID id : old) plat::nsf::ItemDeleteById(note, id);
  return plat::NOERROR;
}

plat::STATUS NuvexRTItem::GetFormulaItem(const char* field, std::string* text) {
  if (!text) return plat::ERR_BAD_ARGUMENT_SYS;
  text->clear();
  if (!note_handle || !field) return plat::NOERROR;
  plat::nsf::ItemRef ref;
  if (plat::nsf::ItemFind(note_handle, field, &ref) != plat::NOERROR || ref.type != plat::nsf::TYPE_FORMULA)
    return plat::NOERROR;
  std::span<const std::uint8_t> value;
  if (plat::nsf::ItemValue(note_handle, ref.id, &value) != plat::NOERROR || value.size() <= 2) return plat::NOERROR;
  std::string formula;
  if (plat::FormulaDecompile(value.subspan(2), &formula) == plat::NOERROR) *text = std::move(formula);
  return plat::NOERROR;
}

plat::STATUS NuvexRTItem::SetFormulaItem(const char* field, const char* text, std::uint16_t length) {
  if (!note_handle || !field) return plat::ERR_BAD_ARGUMENT_SYS;
  // Tested before `text`, so a null text with length 0 removes the item instead of failing.
  if (length == 0) {
    plat::nsf::ItemDelete(note_handle, field);
    return plat::NOERROR;
  }
  if (!text) return plat::ERR_BAD_ARGUMENT_SYS;
  std::vector<std::uint8_t> compiled;
  // `length` is only an upper limit: "A+B" with length 10 compiles three bytes.
  const plat::STATUS compile = plat::FormulaCompileBytes(std::string_view(text, ::strnlen(text, length)), &compiled,
                                                         nullptr);
  // The compiler's own status reaches just the session's error text and the log; the caller gets
  // the general argument error.
  if (compile != plat::NOERROR) {
    if (session) {
      std::snprintf(session->error_text, sizeof session->error_text, "%s: %s", session->message_prefix,
                    plat::StatusText(compile));
      ShowStatusMessage(session->error_text);
      plat::LogEvent(compile, "%s", session->error_text);
    }
    last_program_code = plat::PC_ARGUMENT;
    return plat::ERR_BAD_ARGUMENT_SYS;
  }
  // Keeps the stored value at an even size: 13 bytes become 14.
  if (compiled.size() & 1) compiled.push_back(0);
  return ReplaceNamedItem(note_handle, field, 0, plat::nsf::TYPE_FORMULA, compiled);
}

plat::STATUS NuvexRTItem::SetHeader(const char* text, const char* font_spec, const char* face_name) {
  return SetHeaderOrFooter(1, text, font_spec, face_name);
}

plat::STATUS NuvexRTItem::SetFooter(const char* text, const char* font_spec, const char* face_name) {
  return SetHeaderOrFooter(0, text, font_spec, face_name);
}

plat::STATUS NuvexRTItem::SetHeaderOrFooter(int header, const char* text, const char* font_spec,
                                            const char* face_name) {
  if (!font_spec || !font_spec[0]) font_spec = kDefaultHeaderSpec;
  if (!face_name || !face_name[0]) face_name = kDefaultHeaderFace;
  // Checked after the defaults are in, and on each part separately, before they are joined with
  // the face first.
  if (std::strlen(font_spec) > kMaxFontText || std::strlen(face_name) > kMaxFontText)
    return plat::ERR_BAD_ARGUMENT_SYS;
  const std::string spec_text = std::string(face_name) + " " + font_spec;
  fontspec_info spec[2];
  fontmask_info mask[2];
  ParseFontSpec(spec_text.c_str(), nullptr, FaceTable(), spec, mask);
  // Face is the lowest byte and size the highest: face 1, attributes 0, color 2, size 10 give
  // 0x0A020001.
  const std::uint32_t font = static_cast<std::uint32_t>(spec[0].face) | static_cast<std::uint32_t>(spec[0].attrib_set) << 8 |
                             static_cast<std::uint32_t>(spec[0].color) << 16 |
                             static_cast<std::uint32_t>(spec[0].size) << 24;
  return ResetHeaderFooter(header, text, font, face_name);
}

plat::STATUS NuvexRTItem::ResetHeaderFooter(int header, const char* text, std::uint32_t font, const char* face_name) {
  if (!note_handle) return plat::ERR_BAD_ARGUMENT_SYS;
  const std::string_view body = text ? text : "";
  // At most 31 bytes, so the 32-byte face field keeps a closing zero.
  const std::string_view face = face_name ? std::string_view(face_name).substr(0, 31) : std::string_view();
  const std::size_t length = kHeaderFixed + body.size() + 1;
  if (length > 0xFFFF) return plat::ERR_BAD_ARGUMENT_SYS;
  // The pad byte is not counted in the stored length: "Total" gives 43 + 5 + 1 = 49 in a 50-byte
  // record. Zero filling also supplies the text's terminator.
  std::vector<std::uint8_t> record(length + (length & 1), 0);
  plat::StoreU16(record.data(), kSigHeader);
  plat::StoreU16(record.data() + 2, static_cast<std::uint16_t>(length));
  record[4] = kPitchAndFamily;
  std::copy(face.begin(), face.end(), record.begin() + 5);
  plat::StoreU32(record.data() + 37, font);
  // Counts the terminator, so empty or null text stores 1 and the item is still written.
  plat::StoreU16(record.data() + 41, static_cast<std::uint16_t>(body.size() + 1));
  std::copy(body.begin(), body.end(), record.begin() + kHeaderFixed);
  return ReplaceNamedItem(note_handle, header ? "$Header" : "$Footer", 0, plat::nsf::TYPE_COMPOSITE, record);
}
