// A view design built from a sample JSON object: one column per member (its item, a readable title, a
// width fitted to title and sample), an optional form selection, a sorted or categorised key column,
// fonts from the property string, written through the one view design writer.
#include <cJSON.h>

#include <charconv>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/jsonfields.h"
#include "collection/itertemplates.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/nsf/design.h"
#include "platform/view/design.h"
#include "richtext/records/fonts.h"
#include "session/dbnotes.h"
#include "session/jsonworkers.h"
#include "session/propstr.h"

namespace nsf = plat::nsf;
namespace view = plat::view;

namespace {

constexpr std::uint16_t kBadArgument = 257;
// Longest item name, "Key=" value and font text read, in characters.
constexpr std::size_t kNameLimit = 63;
// Longest "Form=" value read.
constexpr std::size_t kFormLimit = 131;
constexpr std::uint16_t kTableFlags = 0x001A;
constexpr std::uint16_t kListSeparator = 0x3004;
constexpr std::uint16_t kCategoryWidth = 4;
constexpr std::uint16_t kNarrowWidth = 64;       // title and sample under 9 characters
constexpr std::uint16_t kWidthPerCharacter = 8;
constexpr std::uint16_t kWideViewWidthCap = 112;  // views of more than 5 columns
constexpr std::size_t kWideViewColumns = 5;
constexpr std::size_t kLongTitle = 14;            // a longer title in a wide view takes two header lines

// Face 1 at 10 points, as the stored font word (face, attributes, colour, size from the low byte up).
std::uint32_t FontWord(const FONTID& f) {
  return f.face | (std::uint32_t{f.attrib} << 8) | (std::uint32_t{f.color} << 16) | (std::uint32_t{f.size} << 24);
}
constexpr FONTID kPlainFont{1, 0, 0, 10};
constexpr FONTID kBoldFont{1, ATTRIB_BOLD, 0, 10};

std::size_t Characters(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// The first `limit` characters of a UTF-8 text.
std::string_view FirstCharacters(std::string_view utf8, std::size_t limit) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && n++ == limit) return utf8.substr(0, i);
  }
  return utf8;
}

// A plain item name: letters (any beyond ASCII count as letters), digits, "_", "$" and ".".
bool PlainItemName(std::string_view name) {
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '_' || c == '$' || c == '.' || c >= 0x80)) return false;
  }
  return true;
}

// A property value of at most `limit` characters ("" when absent).
std::string Property(const char* properties, const char* key, std::size_t limit) {
  std::vector<char> buffer(limit + 1, '\0');
  if (!properties || !GetPropertyValueN(properties, key, std::span<char>(buffer))) return {};
  return std::string(buffer.data());
}

// The font with the first of the font properties that is given applied to it.
std::uint32_t FontFrom(const char* properties, const char* key, FONTID font) {
  std::string spec = Property(properties, key, kNameLimit);
  if (spec.empty()) spec = Property(properties, "Font=", kNameLimit);
  if (!spec.empty()) {
    fontspec_info parsed[2];
    fontmask_info mask[2];
    if (ParseFontSpec(spec.c_str(), nullptr, {}, parsed, mask) == plat::NOERROR)
      ApplyFontSpec(&font, nullptr, nullptr, parsed[0], mask[0]);
  }
  return FontWord(font);
}

// The sample object: the selected value, or the first element of an array of objects.
const cJSON* Sample(const cJSON* tree, const char* properties) {
  const cJSON* value = JsonChildOf(tree, properties);
  if (cJSON_IsArray(value) && cJSON_IsObject(value->child)) value = value->child;
  return cJSON_IsObject(value) ? value : nullptr;
}

bool IsColumnMember(const cJSON* m) {
  return !(m->string && m->string[0] == '@') && !cJSON_IsObject(m) && !cJSON_IsNull(m);
}

std::uint16_t ColumnWidth(const cJSON* sample, std::string_view title, std::size_t columns) {
  std::size_t length = Characters(title);
  if (cJSON_IsString(sample) && sample->valuestring) length = std::max(length, Characters(sample->valuestring));
  std::size_t width = length < 9 ? kNarrowWidth : length * kWidthPerCharacter;
  if (columns > kWideViewColumns) width = std::min<std::size_t>(width, kWideViewWidthCap);
  return static_cast<std::uint16_t>(std::min<std::size_t>(width, 0xFFFF));
}

bool ViewExists(std::uint32_t db, const std::string& name) {
  nsf::NOTEID id = 0;
  return nsf::DesignFindByName(db, name, nsf::NOTE_CLASS_VIEW, view::kViewFlagPattern, &id) == plat::NOERROR ||
         nsf::DesignFindByName(db, name, nsf::NOTE_CLASS_VIEW, "", &id) == plat::NOERROR;
}

}  // namespace

std::uint16_t CreateViewFromJSON(LSXLsiSession* /*session*/, std::uint32_t db, const char* view_name, cJSON* tree,
                                 const char* properties) {
  if (!db || !view_name || !*view_name || !tree) return kBadArgument;
  view::ViewDesign design;
  design.title = plat::charset::Utf8ToLmbcs(view_name);
  if (ViewExists(db, design.title)) {
    plat::LogEvent(0, "View '%s' already exists. To overwrite, delete existing view first.", view_name);
    return 0;
  }

  std::vector<const cJSON*> members;
  if (const cJSON* sample = Sample(tree, properties)) {
    for (const cJSON* m = sample->child; m; m = m->next)
      if (IsColumnMember(m)) members.push_back(m);
  }
  // Member names become item names of the view: only plain names are taken.
  for (const cJSON* m : members)
    if (m->string && !PlainItemName(m->string)) return kBadArgument;

  // The form selection, with the form name as a formula string (it can neither end it nor add code).
  const std::string form = Property(properties, "Form=", kFormLimit);
  if (!form.empty())
    design.selection = plat::charset::Utf8ToLmbcs("SELECT Form = \"" + EscapeFormulaQuotes(form, 4 * kFormLimit) + "\"");
  std::string key = Property(properties, "Key=", kNameLimit);
  int categories = 0;
  const std::string cats = Property(properties, "Cats=", 10);
  std::from_chars(cats.data(), cats.data() + cats.size(), categories);

  view::ViewFormat& format = design.format;
  format.table_flags = kTableFlags;
  format.has_format2 = true;
  format.background_colour = 1;
  format.title_font = FontFrom(properties, "TitleFont=", kBoldFont);
  format.totals_font = FontWord(kPlainFont);
  const std::uint32_t column_font = FontFrom(properties, "ColumnFont=", kPlainFont);

  const std::size_t count = members.size();
  for (std::size_t i = 0; i < count; ++i) {
    const cJSON* m = members[i];
    const std::string_view member_name = m->string ? m->string : "";
    std::string name(FirstCharacters(member_name, kNameLimit));
    if (name.empty()) name = "Item" + std::to_string(i + 1);
    if (key.empty()) key = name;
    view::ViewColumn col;
    col.item_name = plat::charset::Utf8ToLmbcs(name);
    std::string title = JsonFieldLabel(member_name);
    col.font_id = column_font;
    col.list_separator = kListSeparator;
    if (plat::EqualsNoCase(name, key)) {
      col.flags |= view::kColSorted;
      if (categories > 0) {
        col.flags |= view::kColCategory;
        title.clear();
      }
    }
    if (count > kWideViewColumns && Characters(title) > kLongTitle) format.header_lines = 2;
    col.display_width = col.categorized() ? kCategoryWidth : ColumnWidth(m, title, count);
    if (cJSON_IsBool(m)) col.flags2 = view::kCol2TitleCentre | view::kCol2DataCentre;
    if (cJSON_IsNumber(m)) {
      col.number_digits = 2;
      col.number_format = view::kNumberGeneral;
      col.number_attributes = view::kNumberPunctuated;
      col.data_type = view::kDataNumber;
    }
    col.title = plat::charset::Utf8ToLmbcs(title);
    format.columns.push_back(std::move(col));
  }
  // Each column shows the document item of its name: the writer adds it to the selection as a summary
  // item, so no member name is ever compiled as formula code.
  if (const plat::STATUS st = view::ViewDesignWrite(db, design, nullptr, nullptr)) return st;
  return UpdateDesignCollection(db);
}
