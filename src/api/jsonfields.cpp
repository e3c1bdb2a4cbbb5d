// JSON into rich text through the chunk: the field-table and text-line writer, the placeholder
// replacer, the label rule and the parse step with its "@parser" reply. Everything is written through
// the chunk's own operations; nothing here touches records.
#include "api/jsonfields.h"

#include <cJSON.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/core/log.h"
#include "platform/nsf/item.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/textsearch.h"
#include "session/pool.h"
#include "session/propstr.h"

namespace {

// Turns parsed JSON into labelled values or form fields in rich text, fills placeholders from JSON
// members, and reports JSON that did not parse. The writer first selects a part of the tree, then
// collects it into a list of Field records, either from field definitions or from the values of an
// object, and only then writes that list as text lines, a horizontal table or a vertical table.
// The item's name decides whether a Field is written as a form field or as plain text. The
// replacer shares the selection step and the number and text conversions but writes through its
// own loop. Both need a connected chunk and a tree with at least one member.
constexpr char kPoolTag[] = "jsonfields";
constexpr std::uint16_t kUtf8 = 171;
// Labels are formed from the first 63 bytes of a name; anything after that does not reach the
// label.
constexpr std::size_t kLabelRead = 63;
constexpr std::size_t kNameCut = 62;
constexpr std::size_t kPlaceholderNameCut = 99;
constexpr std::size_t kReplacementCut = 130;
// Also the size of the column text arrays in AppendFieldsFromJSON and WriteFurtherRows, so raising
// it means enlarging both.
constexpr std::uint16_t kHorizontalColumns = 20;
constexpr std::uint16_t kVerticalRows = 254;
// Further rows past this number are still appended to the table, but their cells stay empty.
constexpr std::uint16_t kFilledRows = 200;
constexpr std::size_t kDefinitionValueCut = 2048;
constexpr std::size_t kParserErrorCut = 1024;

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// "_"/"$" to blanks and a blank before an upper-case letter that follows a lower-case one, over `name`
// (already cut); `previous` is the character before the first one, 0 when none.
std::string SpaceOut(std::string_view name, char previous) {
  std::string out;
  for (char c : name) {
    // The test uses the source character, not the one written. "firstName" gives "first Name",
    // while "a_B" gives "a B" with a single blank, because the character before "B" is "_" and not
    // a lower-case letter.
    if (IsUpper(c) && IsLower(previous)) out += ' ';
    out += (c == '_' || c == '$') ? ' ' : c;
    previous = c;
  }
  return out;
}

// Counts bytes, and leaves a shorter text as it is.
std::string Cut(std::string text, std::size_t n) {
  if (text.size() > n) text.resize(n);
  return text;
}

// The property value of `key` (at most 63 characters); empty when absent.
std::string Property(const char* properties, const char* key) {
  std::array<char, 64> value{};
  if (!properties || !GetPropertyValueN(properties, key, std::span<char>(value))) return {};
  return value.data();
}

bool Yes(const char* properties, const char* key) {
  char buffer[11] = {};
  return properties && GetPropertyYesNo(properties, key, buffer, 0) != 0;
}

// Translates UTF-8 to LMBCS and returns at most `cut` bytes. The buffer has one byte more than
// `cut`, and the returned length is limited again, so a result that fills the buffer still
// respects the cut.
std::string Lmbcs(std::string_view text, std::size_t cut) {
  if (text.empty()) return {};
  std::vector<char> buffer(cut + 1);
  // The source length is passed as a signed 32-bit number, so it is limited to the largest one
  // before the cast.
  const std::uint32_t n = TranslateToLMBCS(nullptr, text.data(), static_cast<std::int32_t>(std::min<std::size_t>(text.size(), 0x7FFFFFFF)),
                                           buffer.data(), static_cast<std::uint32_t>(buffer.size()), kUtf8);
  return std::string(buffer.data(), std::min<std::size_t>(n, cut));
}

// A whole number in the 64-bit range as an integer, anything else (fractions, 1e300, infinities) with %g.
std::string NumberText(double value) {
  char text[64];
  // The range test comes before the cast because converting a double outside the 64-bit range to
  // an integer is undefined. 42.0 gives "42", 1.5 gives "1.5", and 1e300, though whole, fails the
  // range test and gives "1e+300".
  if (std::isfinite(value) && value == std::floor(value) && value >= -9.2e18 && value <= 9.2e18)
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  else
    std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The value as text for a cell or a text line: strings translated, numbers, "True"/"False"; null and
// objects give nothing.
std::string ValueText(const cJSON* value) {
  // An absent member arrives here as null and gives the same empty text as a JSON null. An array
  // gives nothing either, so an array member becomes a field with a label and no value.
  if (!value) return {};
  if (cJSON_IsString(value) && value->valuestring) return Lmbcs(value->valuestring, 0xFFFF);
  if (cJSON_IsNumber(value)) return NumberText(value->valuedouble);
  if (cJSON_IsTrue(value)) return "True";
  if (cJSON_IsFalse(value)) return "False";
  return {};
}

// Scalars, empty arrays and empty objects all fail here, which lets callers rely on a first child.
bool HasMembers(const cJSON* tree) {
  return tree && (cJSON_IsArray(tree) || cJSON_IsObject(tree)) && tree->child != nullptr;
}

bool Connected(const NuvexRTChunk* chunk) {
  return chunk && chunk->item && chunk->item->state && chunk->item->IsConnected;
}

// The value that "ChildOf=" selects; then nested arrays are entered through their first element.
const cJSON* SelectValue(const cJSON* root, const char* properties) {
  const cJSON* value = root;
  char path[256] = {};
  // Path parts are separated by ".", "/" or "\". With "ChildOf=order.lines" the walk goes from the
  // root to "order" and then to "lines".
  if (properties && GetPropertyValueN(properties, "ChildOf=", std::span<char>(path)) && *path) {
    std::string_view rest(path);
    while (!rest.empty()) {
      const std::size_t cut = rest.find_first_of("./\\");
      const std::string part(rest.substr(0, cut));
      rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
      // Leading or doubled separators give empty parts, which are passed over.
      if (part.empty()) continue;
      // A path can step through an array of objects without naming an index: the next part is
      // looked up in the first element.
      if (cJSON_IsArray(value) && cJSON_IsObject(value->child)) value = value->child;
      // A part that is not found leaves the position where it is, and the walk goes on with the
      // next part from there. A wholly unknown path therefore selects the root.
      if (const cJSON* member = cJSON_GetObjectItem(value, part.c_str())) value = member;
    }
  }
  // An array of arrays stands for its first array. An array of strings or objects is kept: it is a
  // list of field definitions.
  while (cJSON_IsArray(value) && cJSON_IsArray(value->child)) value = value->child;
  return value;
}

// True when the object's "type" word, in any case, is one of the three rich text kinds. Its text
// children then become rich text fields.
bool IsRichType(const cJSON* object) {
  const cJSON* type = cJSON_GetObjectItem(object, "type");
  if (!cJSON_IsString(type) || !type->valuestring) return false;
  for (const char* word : {"richtext", "html", "multipart"})
    if (::strcasecmp(type->valuestring, word) == 0) return true;
  return false;
}

// Whether a child of a member object becomes a field of its own.
bool ChildIsField(const cJSON* child) {
  // "type" describes the parent object and is no value of its own. Objects nested a second level
  // down are left out, whereas arrays pass.
  return child->string && !cJSON_IsObject(child) && ::strcasecmp(child->string, "type") != 0;
}

enum class Layout { kLines, kHorizontal, kVertical };

// One label and value pair on its way from the JSON to the chunk. Texts are already in LMBCS here,
// except `member`, which keeps the JSON spelling because it is used to look the member up again in
// further objects.
struct Field {
  std::string name;   // field name (LMBCS)
  std::string label;  // label (LMBCS)
  std::string value;  // value text
  std::string member;  // the member the value comes from (values mode; "" for a missing Items= entry)
  bool flag = false;   // a JSON true or false value
  // Definition of the form field (design mode).
  std::string type = "Text";
  std::string edit = "Editable";
  std::string default_formula, translation, validation, choices, description;
};

// The first of `keys` that holds a string wins, so the order of the list is the order of
// preference. An empty string under an earlier key ends the search too.
std::string DefinitionText(const cJSON* def, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const cJSON* v = cJSON_GetObjectItem(def, key);
    if (cJSON_IsString(v) && v->valuestring) return Lmbcs(v->valuestring, 0xFFFF);
  }
  return {};
}

// Chooses the form field type from the JSON kind. Booleans and numbers are tested before `rich`,
// so a number inside a rich text object still becomes a Number field.
void TypeFromValue(Field* f, const cJSON* value, bool rich) {
  if (cJSON_IsBool(value)) {
    f->type = "Radio button";
    f->choices = "true,false";
    f->default_formula = "\"false\"";
    f->flag = true;
  } else if (cJSON_IsNumber(value)) {
    f->type = "Number";
  } else if (rich) {
    f->type = "Rich Text";
  }
}

// Definitions mode: one field per string or object element; the value is the note's own item.
std::vector<Field> DefinitionFields(const cJSON* list, NuvexRTItem* item, std::size_t limit) {
  std::vector<Field> fields;
  // The limit counts fields made, not elements read: elements that are skipped do not use up a row
  // or column.
  for (const cJSON* e = list->child; e && fields.size() < limit; e = e->next) {
    Field f;
    if (cJSON_IsString(e) && e->valuestring) {
      f.name = Cut(Lmbcs(e->valuestring, 0xFFFF), kNameCut);
      f.label = Cut(Lmbcs(JsonFieldLabel(e->valuestring), 0xFFFF), kNameCut);
    } else if (cJSON_IsObject(e)) {
      const cJSON* name = cJSON_GetObjectItem(e, "FieldName");
      // A definition object without a usable "FieldName" is dropped, as there would be no item to
      // name.
      if (!cJSON_IsString(name) || !name->valuestring || !*name->valuestring) continue;
      f.name = Cut(Lmbcs(name->valuestring, 0xFFFF), kNameCut);
      const cJSON* text = cJSON_GetObjectItem(e, "Text");
      f.label = Cut(cJSON_IsString(text) && text->valuestring ? Lmbcs(text->valuestring, 0xFFFF)
                                                              : Lmbcs(JsonFieldLabel(name->valuestring), 0xFFFF),
                    kNameCut);
      f.default_formula = DefinitionText(e, {"DVFormula", "formula", "defaultformula"});
      f.translation = DefinitionText(e, {"ITFormula", "inputtranslation"});
      f.validation = DefinitionText(e, {"IVFormula", "inputvalidation"});
      f.choices = DefinitionText(e, {"choices"});
      f.description = DefinitionText(e, {"description"});
      // An absent or empty word keeps the defaults of Field, "Editable" and "Text".
      if (std::string t = DefinitionText(e, {"edittype"}); !t.empty()) f.edit = t;
      if (std::string t = DefinitionText(e, {"fieldtype"}); !t.empty()) f.type = t;
    } else {
      continue;
    }
    if (f.name.empty()) continue;
    // Shows what the note holds now under that name, list entries joined by commas. Without a note
    // the value stays empty.
    if (item && item->note_handle)
      plat::nsf::ItemConvertToText(item->note_handle, f.name, ",", &f.value, kDefinitionValueCut);
    fields.push_back(std::move(f));
  }
  return fields;
}

// Makes the field of one member. With `parent` set, name and label carry both levels: "city"
// inside "Address" gives the name "Address.city" and the label "Address (City)". The name and the
// finished label are cut after they are joined, so the limit covers the whole.
Field MemberField(const cJSON* member, const cJSON* parent, const std::string& parent_label) {
  Field f;
  const std::string own = Lmbcs(JsonFieldLabel(member->string), 0xFFFF);
  if (parent) {
    f.name = Lmbcs(std::string(parent->string) + "." + member->string, 0xFFFF);
    f.label = parent_label.size() < 58 ? parent_label + " (" + own + ")" : parent_label + own + ")";
  } else {
    f.name = Lmbcs(member->string, 0xFFFF);
    f.label = own;
  }
  f.name = Cut(f.name, kNameCut);
  f.label = Cut(f.label, kNameCut);
  f.value = ValueText(member);
  f.member = member->string;
  TypeFromValue(&f, member, parent && IsRichType(parent));
  return f;
}

// Values mode: one field per member not named "@...", the members of a member object one each.
std::vector<Field> ValueFields(const cJSON* object, std::size_t limit) {
  // Members of nested objects count against the same limit as top-level ones, so one large object
  // can fill the table before later members are reached.
  std::vector<Field> fields;
  for (const cJSON* m = object->child; m && fields.size() < limit; m = m->next) {
    if (!m->string || m->string[0] == '@') continue;
    if (!cJSON_IsObject(m)) {
      fields.push_back(MemberField(m, nullptr, {}));
      continue;
    }
    const std::string parent_label = Lmbcs(JsonFieldLabel(m->string), 0xFFFF);
    for (const cJSON* c = m->child; c && fields.size() < limit; c = c->next)
      if (ChildIsField(c)) fields.push_back(MemberField(c, m, parent_label));
  }
  return fields;
}

struct ItemsEntry {
  std::string member;
  std::string label;
};

// "Items=": comma-separated member names, each optionally "=label".
std::vector<ItemsEntry> ItemsList(const char* properties, std::size_t limit) {
  std::vector<ItemsEntry> entries;
  if (!properties) return entries;
  std::vector<char> value(4096);
  if (!GetPropertyValueN(properties, "Items=", std::span<char>(value)) || !value[0]) return entries;
  std::string_view rest(value.data());
  while (!rest.empty() && entries.size() < limit) {
    const std::size_t comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    // Empty entries, as between two commas, produce no column.
    if (entry.empty()) continue;
    ItemsEntry e;
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      e.member = e.label = std::string(entry);
    } else {
      e.member = std::string(entry.substr(0, eq));
      e.label = std::string(entry.substr(eq + 1));
      // Only a label given after "=" has its other characters turned to blanks; a bare member name
      // is kept whole because it must still match the JSON.
      for (char& c : e.label)
        if (!IsAlnum(c) && c != ' ' && c != '_' && c != '-' && c != '(' && c != ')') c = ' ';
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// The fields "Items=" names, in list order. A name the object lacks, or one whose value is an object,
// gives its label and an empty value.
std::vector<Field> ListedFields(const cJSON* object, const std::vector<ItemsEntry>& entries) {
  std::vector<Field> fields;
  for (const ItemsEntry& e : entries) {
    Field f;
    f.name = Cut(Lmbcs(e.member, 0xFFFF), kNameCut);
    f.label = Cut(Lmbcs(JsonFieldLabel(e.label), 0xFFFF), kNameCut);
    const cJSON* m = cJSON_GetObjectItem(object, e.member.c_str());
    // When this test fails, `member` stays empty, and WriteFurtherRows uses that to leave the
    // column blank in later rows too. The field itself is still added, so the columns match the
    // list.
    if (m && !cJSON_IsObject(m) && ::strcasecmp(e.member.c_str(), "type") != 0) {
      f.value = ValueText(m);
      f.member = m->string;
      TypeFromValue(&f, m, false);
    }
    fields.push_back(std::move(f));
  }
  return fields;
}

struct Fonts {
  std::string label, value;
};

// Each font is the first non-empty one of: its own property, the "TextFont=" of its column, the
// common "Font=", and a default that depends on whether a table is written.
Fonts ChooseFonts(const char* properties, const char* column1, const char* column2, bool table) {
  Fonts fonts;
  const std::string font = Property(properties, "Font=");
  fonts.label = Property(properties, "TitleFont=");
  if (fonts.label.empty()) fonts.label = Property(column1, "TextFont=");
  if (fonts.label.empty()) fonts.label = font;
  if (fonts.label.empty()) fonts.label = table ? "Bold 10pt" : "Plain 10pt";
  fonts.value = Property(properties, "ColumnFont=");
  if (fonts.value.empty()) fonts.value = Property(column2, "TextFont=");
  if (fonts.value.empty()) fonts.value = font;
  if (fonts.value.empty()) fonts.value = table ? "-Bold 10pt" : "Plain 10pt";
  return fonts;
}

// The chunk operations take 16-bit lengths. Without the limit a text of 65,536 bytes would be cast
// to length 0.
std::uint16_t Length(const std::string& text) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF));
}

// Writes one value at the chunk's position: a form field on a design body, else the text.
void WriteValue(NuvexRTChunk* chunk, const Field& f, const Fonts& fonts, bool design, const char* column2) {
  if (design) {
    chunk->AppendField(f.name.c_str(), f.type.c_str(), f.edit.c_str(), f.default_formula.c_str(),
                       Length(f.default_formula), f.translation.c_str(), Length(f.translation),
                       f.validation.c_str(), Length(f.validation), fonts.value.c_str(), f.choices.c_str(),
                       Length(f.choices), f.description.c_str(), column2);
  } else if (!f.value.empty()) {
    chunk->AppendText(f.value.c_str(), Length(f.value), fonts.value.c_str());
  }
}

void WriteLines(NuvexRTChunk* chunk, const std::vector<Field>& fields, const Fonts& fonts, bool design,
                const char* column2) {
  for (const Field& f : fields) {
    const std::string label = f.label + (f.flag ? "? " : ": ");
    chunk->AppendText(label.c_str(), Length(label), fonts.label.c_str());
    WriteValue(chunk, f, fonts, design, column2);
    // Each field ends its own line and is committed before the next one is written.
    chunk->AppendNewLines(1, 1);
    chunk->item->Commit();
  }
}

using ChunkPtr = std::unique_ptr<NuvexRTChunk>;

// A chunk over the table just appended: "Table 1" moved to the last table of the item.
ChunkPtr LastTable(NuvexRTItem* item) {
  ChunkPtr table(item->DefineChunk("Table 1"));
  if (table) table->GetLastTarget();
  return table;
}

// Formats a table position such as "Row 2; Inside Column 3". A format with one number ignores `b`.
// Two ten-digit numbers in the longest format used here need 40 characters, which fits the buffer.
std::string Definition(const char* format, unsigned a, unsigned b = 0) {
  char text[48];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

void WriteCell(NuvexRTChunk* table, const std::string& inside, const Field& f, const Fonts& fonts, bool design,
               const char* column2) {
  // When the cell cannot be entered nothing is written and ZoomOut is not called, so the two stay
  // paired and `table` still stands on the table for the next cell.
  if (!table->ZoomIn(inside.c_str())) return;
  WriteValue(table, f, fonts, design, column2);
  table->ZoomOut();
}

// Further rows of an object array: each element's values under the first object's columns, matched by
// member name, so that rows line up whatever the order of the element's members.
void WriteFurtherRows(NuvexRTChunk* table, const cJSON* first, const std::vector<Field>& fields,
                      const char* column2, const Fonts& fonts) {
  const char* texts[20];
  std::fill(std::begin(texts), std::end(texts), column2);
  // Row 1 holds the labels and row 2 the first object, so the second object goes to row 3. The
  // loop stops once the table has 255 rows.
  unsigned row = 2;
  for (const cJSON* element = first->next; element && row < 255; element = element->next) {
    table->AppendRow(0, 2, texts);
    ++row;
    // An element that is not an object keeps its place as an empty row.
    if (row > kFilledRows || !cJSON_IsObject(element)) continue;
    for (std::size_t c = 0; c < fields.size(); ++c) {
      if (fields[c].member.empty()) continue;
      const cJSON* m = cJSON_GetObjectItem(element, fields[c].member.c_str());
      // Objects inside a row, missing members and empty values all leave the cell blank.
      if (cJSON_IsObject(m)) continue;
      const std::string text = ValueText(m);
      if (text.empty()) continue;
      table->SetTextValue(Definition("Row %u; Inside Column %u", row, static_cast<unsigned>(c + 1)).c_str(),
                          text.c_str(), Length(text), fonts.value.c_str());
    }
    table->item->Commit();
  }
}

}  // namespace

// The plain form only spaces the name out: "firstName" stays "first Name", where JsonFieldLabel
// gives "First Name".
std::string JsonPlainLabel(std::string_view name) { return SpaceOut(name.substr(0, kLabelRead), 0); }

std::string JsonFieldLabel(std::string_view name) {
  name = name.substr(0, kLabelRead);
  char previous = 0;
  // One leading sign is dropped, so "$orderDate" and "orderDate" both give "Order Date".
  if (!name.empty() && !IsAlnum(name.front())) {
    previous = name.front();
    name.remove_prefix(1);
  }
  std::string label = SpaceOut(name, previous);
  // The first letter is raised unless the name's second one is already upper-case: "eMail" becomes
  // "e Mail", not "E Mail".
  if (!label.empty() && IsLower(label[0]) && !(name.size() > 1 && IsUpper(name[1])))
    label[0] = static_cast<char>(label[0] - 'a' + 'A');
  // Drops a final "c" that follows two blanks: "total_$c" is spaced out to "Total  c" and ends as
  // "Total". The length test leaves at least two characters of label.
  if (label.size() > 4 && label.compare(label.size() - 3, 2, "  ") == 0 &&
      (label.back() == 'c' || label.back() == 'C'))
    label.resize(label.size() - 3);
  return label;
}

char* AppendFieldsFromJSON(NuvexRTChunk* chunk, cJSON* tree, const char* properties, const char* column1,
                           const char* column2) {
  if (!Connected(chunk) || !HasMembers(tree)) return nullptr;
  NuvexRTItem* item = chunk->item;
  const char* field_name = item->FieldName ? item->FieldName : "";
  // On items whose name begins with "$Body", or is "$ImageData", fields are created as form
  // design; on other items the values are written as text.
  const bool design = ::strncasecmp(field_name, "$Body", 5) == 0 || ::strcasecmp(field_name, "$ImageData") == 0;

  const cJSON* value = SelectValue(tree, properties);
  const cJSON* object = nullptr;  // values mode
  const cJSON* rows = nullptr;    // the object array, when its further elements are rows
  // An array is read as a list of definitions unless "AsObjectArray=" is set and its first element
  // is an object. In that case the first object supplies the columns, and its siblings become rows
  // in the horizontal layout only.
  if (cJSON_IsArray(value)) {
    if (cJSON_IsObject(value->child) && Yes(properties, "AsObjectArray=")) {
      object = value->child;
      rows = value->child;
    }
  } else if (cJSON_IsObject(value)) {
    object = value;
  } else {
    return nullptr;
  }

  const std::string as_table = Property(properties, "AsTable=");
  // "AsTable=" absent or "No" gives text lines, a word beginning with "horiz" a horizontal table,
  // and any other word a vertical one.
  Layout layout = Layout::kLines;
  if (!as_table.empty() && ::strcasecmp(as_table.c_str(), "No") != 0)
    layout = ::strncasecmp(as_table.c_str(), "horiz", 5) == 0 ? Layout::kHorizontal : Layout::kVertical;
  const std::size_t limit = layout == Layout::kHorizontal ? kHorizontalColumns
                            : layout == Layout::kVertical ? kVerticalRows
                                                          : SIZE_MAX;

  std::vector<Field> fields;
  if (!object) {
    fields = DefinitionFields(value, item, limit);
  } else if (layout != Layout::kLines) {
    // "Items=" is used for tables only; text lines take the object's members as they come.
    const std::vector<ItemsEntry> entries = ItemsList(properties, limit);
    fields = entries.empty() ? ValueFields(object, limit) : ListedFields(object, entries);
  } else {
    fields = ValueFields(object, limit);
  }
  const Fonts fonts = ChooseFonts(properties, column1, column2, layout != Layout::kLines);
  if (layout == Layout::kLines) {
    WriteLines(chunk, fields, fonts, design, column2);
    return nullptr;
  }
  // Checked before AppendTable so that no table is made for an empty list.
  if (fields.empty()) return nullptr;

  const char* column_texts[20];
  ChunkPtr table;
  if (layout == Layout::kHorizontal) {
    std::fill(std::begin(column_texts), std::end(column_texts), column1);
    // The table starts with the label row alone, in the style of `column1`. The value row is
    // appended afterwards so that it can take `column2`.
    chunk->AppendTable(1, static_cast<std::uint16_t>(fields.size()), properties, column_texts);
    table = LastTable(item);
    if (!table) return nullptr;
    std::fill(std::begin(column_texts), std::end(column_texts), column2);
    table->AppendRow(0, 1, column_texts);
    item->Commit();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const unsigned n = static_cast<unsigned>(i + 1);
      table->SetTextValue(Definition("Row 1; Column %u", n).c_str(), fields[i].label.c_str(),
                          Length(fields[i].label), fonts.label.c_str());
      WriteCell(table.get(), Definition("Row 2; Inside Column %u", n), fields[i], fonts, design, column2);
    }
    item->Commit();
    // Design bodies get no further rows, since those carry values and not field definitions.
    if (rows && !design) WriteFurtherRows(table.get(), rows, fields, column2, fonts);
  } else {
    std::fill(std::begin(column_texts), std::end(column_texts), nullptr);
    column_texts[0] = column1;
    column_texts[1] = column2;
    chunk->AppendTable(1, 2, properties, column_texts);
    table = LastTable(item);
    if (!table) return nullptr;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const unsigned n = static_cast<unsigned>(i + 1);
      // The table is created with its first row, so only the second and later fields append one.
      if (i > 0) table->AppendRow(0, static_cast<std::uint16_t>(n - 1), column_texts);
      const std::string label = fields[i].label + (fields[i].flag ? "?" : ":");
      table->SetTextValue(Definition("Row %u; Column 1", n).c_str(), label.c_str(), Length(label),
                          fonts.label.c_str());
      WriteCell(table.get(), Definition("Row %u; Inside Column 2", n), fields[i], fonts, design, column2);
      item->Commit();
    }
  }
  return nullptr;
}

std::uint16_t ReplaceTextFromJSON(NuvexRTChunk* chunk, cJSON* tree, const char* properties, std::uint16_t scope) {
  if (!Connected(chunk) || !HasMembers(tree)) return plat::ERR_BAD_ARGUMENT_SYS;
  const cJSON* value = SelectValue(tree, properties);
  if (cJSON_IsArray(value)) {
    if (!cJSON_IsObject(value->child)) return plat::ERR_BAD_ARGUMENT_SYS;
    // Of an array only the first object supplies replacements.
    value = value->child;
  }
  if (!cJSON_IsObject(value)) return plat::ERR_BAD_ARGUMENT_SYS;
  // Reads a property with a fallback for an absent or empty value and a cut in bytes. An empty
  // delimiter therefore cannot be set: it turns back into "{{" or "}}".
  auto limited = [&](const char* key, const char* fallback, std::size_t cut) {
    std::array<char, 132> value{};
    if (!properties || !GetPropertyValueN(properties, key, std::span<char>(value)) || !value[0]) return std::string(fallback);
    return Cut(value.data(), cut);
  };
  const std::string start = limited("StartDelim=", "{{", 15);
  const std::string end = limited("EndDelim=", "}}", 15);
  const std::string yes = limited("TrueString=", "true", 131);
  const std::string no = limited("FalseString=", "false", 131);

  for (const cJSON* m = value->child; m; m = m->next) {
    // Members without a single value to put in, and those named "@...", are skipped. JSON null is
    // not among them: it goes on with an empty replacement.
    if (!m->string || !*m->string || m->string[0] == '@' || cJSON_IsArray(m) || cJSON_IsObject(m)) continue;
    const std::string_view name(m->string);
    // A name that itself contains a delimiter would make it unclear where its placeholder starts
    // or ends.
    if (name.find(start) != std::string_view::npos || name.find(end) != std::string_view::npos) continue;
    // The member "City" looks for "{{City}}" with the default delimiters. The longest placeholder
    // is 15 + 99 + 15 = 129 bytes.
    const std::string placeholder = start + std::string(name.substr(0, kPlaceholderNameCut)) + end;
    std::string replacement;
    if (cJSON_IsFalse(m)) replacement = no;
    else if (cJSON_IsTrue(m)) replacement = yes;
    else if (cJSON_IsNumber(m)) replacement = NumberText(m->valuedouble);
    else if (cJSON_IsString(m) && m->valuestring) replacement = Lmbcs(m->valuestring, kReplacementCut);
    // Cleared for each member, so that a status left by an earlier operation is not carried into
    // this one.
    chunk->last_notes_status = 0;
    chunk->AlterRichText(ALTER_REPLACE_TEXT, Length(replacement), Length(placeholder), scope, 0,
                         replacement.c_str(), placeholder.c_str(), nullptr, nullptr);
  }
  return 0;
}

// The caller owns the returned tree and frees it with cJSON_Delete. A null tree is the sign of
// failure, not the offset, which is 0 on success as well. For {"a":x} the offset is 5, the
// position of the "x".
cJSON* ParseJsonForFields(const char* json, std::size_t* error_offset) {
  const char* end = nullptr;
  // The last argument lets cJSON accept text that follows the first complete value.
  cJSON* tree = cJSON_ParseWithOpts(json, &end, 0);
  if (error_offset) *error_offset = tree || !end ? 0 : static_cast<std::size_t>(end - json);
  return tree;
}

void LogJsonParseError(const char* json, std::size_t error_offset) {
  const std::size_t length = json ? std::strlen(json) : 0;
  // Logs the position and the size but not the JSON text itself, which may hold document data.
  plat::LogEvent(plat::ERR_BAD_ARGUMENT_SYS, "JSON parse error at offset %zu of a %zu-byte text",
                 std::min(error_offset, length), length);
}

// Logs the error, then builds {"@parser":{"@error":"..."}} with the JSON from the error position
// on, at most 1024 bytes. For {"a":x} with offset 5 the error text is "x}". Null when the reply
// cannot be built.
char* JsonParserReply(LSXLsiSession* session, const char* json, std::size_t error_offset) {
  LogJsonParseError(json, error_offset);
  const std::size_t length = json ? std::strlen(json) : 0;
  // Keeps the offset inside the text, so the pointer and the remaining length below stay valid.
  error_offset = std::min(error_offset, length);
  const std::string at(json ? json + error_offset : "", std::min(length - error_offset, kParserErrorCut));
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> reply(cJSON_CreateObject(), cJSON_Delete);
  cJSON* parser = reply ? cJSON_AddObjectToObject(reply.get(), "@parser") : nullptr;
  if (!parser || !cJSON_AddStringToObject(parser, "@error", at.c_str())) return nullptr;
  std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(reply.get()), cJSON_free);
  // The printed text is freed on return, so the caller gets a copy from the session's pool.
  return text ? PoolDuplicateText(session, __LINE__, kPoolTag, text.get()) : nullptr;
}
