// Attribute texts of the structure renderers (see attrtext.h).
#include "render/attrtext.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "render/fontwriter.h"
#include "render/textpath.h"

// Copies unchanged stretches in one piece and replaces only the characters that need it. Bytes
// from 0x80 up pass through untouched, so UTF-8 sequences stay whole.
std::string AttributeText(std::string_view t) {
  std::string out;
  out.reserve(t.size() + 8);
  std::size_t run = 0;  // start of the characters copied as they are
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto u = static_cast<unsigned char>(t[i]);
    if (u >= 0x20 && u != '"' && u != '<' && u != '>' && u != '&' && u != 0x7F) continue;
    out.append(t.data() + run, i - run);
    run = i + 1;
    if (u == '"') {
      out += "&quot;";
    } else if (u == '<') {
      out += "&lt;";
    } else if (u == '>') {
      out += "&gt;";
    } else if (u == '&') {
      // An '&' stays when letters or digits, optionally after '#', lead up to a ';'. So "&lt;" and
      // "&#38;" are kept, while "a&b=1" becomes "a&amp;b=1". The entity's name is not checked
      // against a list.
      std::size_t j = i + 1;
      if (j < t.size() && t[j] == '#') ++j;
      while (j < t.size() && std::isalnum(static_cast<unsigned char>(t[j]))) ++j;
      const bool entity = j > i + 1 && j < t.size() && t[j] == ';';
      out += entity ? "&" : "&amp;";
    } else {
      out += ' ';
    }
  }
  out.append(t.data() + run, t.size() - run);
  return out;
}

// The text path already yields markup with entities; the second pass leaves those alone and takes
// care of quotes and control characters that would not do in an attribute.
std::string StoredAttributeText(const RenderContext* c, std::string_view lmbcs) {
  std::string text;
  EncodeStoredText(c, lmbcs, TextMode::kMarkup, &text);
  return AttributeText(text);
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char ch : name)
    if (ch == '/' || ch == '\\' || ch == ':' || ch == '\0') return false;
  return true;
}

// Reads the pairs strictly from left to right. The first thing that is not a pair discards the
// whole result, including pairs already accepted.
std::string XmlExtraAttributes(std::string_view t, const std::vector<std::string>& taken) {
  const auto name_start = [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)) || ch == '_' || ch == ':'; };
  const auto name_char = [&](char ch) {
    return name_start(ch) || std::isdigit(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.';
  };
  std::string out;
  std::vector<std::string> seen;
  std::size_t i = 0;
  while (true) {
    while (i < t.size() && t[i] == ' ') ++i;
    if (i == t.size()) break;
    if (!name_start(t[i])) return {};
    const std::size_t n0 = i;
    while (i < t.size() && name_char(t[i])) ++i;
    std::string name(t.substr(n0, i - n0));
    if (i >= t.size() || t[i] != '=') return {};
    ++i;
    if (i >= t.size() || (t[i] != '"' && t[i] != '\'')) return {};
    const char quote = t[i];
    const std::size_t v0 = ++i;
    while (i < t.size() && t[i] != quote && t[i] != '<') ++i;
    if (i >= t.size() || t[i] != quote) return {};
    std::string_view value = t.substr(v0, i - v0);
    ++i;
    // An '&' must start an entity: the value is taken through the attribute escaping otherwise.
    std::string lower;
    for (char ch : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    bool duplicate = std::find(seen.begin(), seen.end(), lower) != seen.end();
    // The names in taken must be lower case, since only the stored name is lowered. With "class"
    // taken, Class="x" width='5' yields width="5" alone.
    for (const std::string& k : taken)
      if (k == lower) duplicate = true;
    // XML forbids repeating an attribute, so the first of two equal names is kept and the later
    // one dropped.
    if (duplicate) continue;
    seen.push_back(lower);
    // Each pair brings its own leading blank, so the result can follow the tag's last attribute
    // directly.
    out += ' ';
    out += name;
    out += "=\"";
    out += AttributeText(value);
    out += '"';
  }
  return out;
}

void AddBlockAttributeNames(const cdrecord_info* block, std::vector<std::string>* taken) {
  const HtmlAttributeTexts a = ReadHtmlAttributeTexts(block);
  if (!a.id.empty()) taken->push_back("id");
  if (!a.name.empty()) taken->push_back("name");
  if (!a.class_name.empty()) taken->push_back("class");
  if (!a.title.empty()) taken->push_back("title");
  // Unlike the others, "style" is added without looking at the block, so a stored style never gets
  // through XmlExtraAttributes with this list.
  taken->push_back("style");
}
