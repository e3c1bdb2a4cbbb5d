// The chunk-definition parser and its canonical printer (see chunkdef.h).
#include "richtext/chunk/chunkdef.h"

#include <cstdlib>
#include <cstring>
#include <memory>

const char* const TargetTypeNames[kMaxTargetType + 1] = {
    "Everything",   "Table",       "Hotspot",       "Button",        "Section",
    "Row",          "Column",      "File",          "Doclink",       "Text",
    "StylizedText", "RawText",     "Record",        "OleObject",     "Anchor",
    "Graphic",      "Hyperlink",   "ActionHotspot", "Popup",         "Field",
    "Event",        "Paragraph",   "XML",           "Subform",       "ComputedText",
    "HTML",         "XHTML",       "HR",            "PassthruHTML",  "Layer",
    "LayoutRegion", "URLLink",     "ImageMap",      "GraphicHotspot", "Ignored",
    "NonBlankText", "ParagraphList", "DelimitedHTML", "PageBreak",   "TaggedText",
    "TextParagraph", "BulletList", "NumberList",    "PreSectionParagraph", "PreTableParagraph",
    "PreRTFieldParagraph", "RTField",
};

namespace {

struct Keyword {
  std::string_view word;  // upper case
  std::uint16_t code;
};

// Type keywords in test order: the first one that begins the word wins, so longer words that start
// with a shorter keyword come before it (TEXTPARAGRAPH before TEXT, PARAGRAPHLIST before PARAGRAPH).
// "GRAPHICHOTSPOT" stands before "GRAPHIC" so that it selects the graphic hotspot. "HR", the printed
// name of the horizontal rule, reads back as that type.
constexpr Keyword kTypeKeywords[] = {
    {"EVERYTHING", 0},           {"TABLE", 1},           {"HOTSPOT", 2},        {"COLUMN", 6},
    {"ROW", 5},                  {"BUTTON", 3},          {"SECTION", 4},        {"DOCLINK", 8},
    {"FILE", 7},                 {"RECORD", 12},         {"STYLIZEDTEXT", 10},  {"RAWTEXT", 11},
    {"OLEOBJECT", 13},           {"ANCHOR", 14},         {"GRAPHICHOTSPOT", 33}, {"GRAPHIC", 15},
    {"HYPERLINK", 16},           {"POPUP", 18},          {"ACTIONHOTSPOT", 17}, {"FIELD", 19},
    {"EVENT", 20},               {"PARAGRAPHLIST", 36},  {"BULLETLIST", 41},    {"NUMBERLIST", 42},
    {"PRESECTIONPARAGRAPH", 43}, {"PRETABLEPARAGRAPH", 44}, {"PARAGRAPH", 21},  {"XML", 22},
    {"HTML", 25},                {"XHTML", 26},          {"SUBFORM", 23},       {"COMPUTEDTEXT", 24},
    {"HORIZONTALRULE", 27},      {"HR", 27},             {"PASSTHRUHTML", 28},  {"LAYER", 29},
    {"LAYOUT", 30},              {"URLLINK", 31},        {"IMAGEHOTSPOT", 33},  {"IMAGEMAP", 32},
    {"IGNORE", 34},              {"DELIMITEDHTML", 37},  {"PAGEBREAK", 38},     {"RTFIELD", 46},
    {"PRERTFIELDPARAGRAPH", 45}, {"TEXTPARAGRAPH", 40},  {"TEXT", 9},           {"NONBLANKTEXT", 35},
    {"TAGGEDTEXT", 39},
};

constexpr Keyword kScopeWords[] = {
    {"EVERYTHING", kScopeEverything}, {"CONTAINS", kScopeContains}, {"INSIDE", kScopeInside},
    {"OUTSIDE", kScopeOutside},       {"BEFORE", kScopeBefore},     {"AFTER", kScopeAfter},
    {"START", kScopeStartsWith},      {"END", kScopeEndsWith},
};

constexpr Keyword kKindWords[] = {
    {"STARTS", kMatchStarts}, {"ENDS", kMatchEnds}, {"SUBSTR", kMatchSubstring}, {"ID", kMatchId},
    {"NAME", kMatchName},     {"FONT", kMatchFont}, {"NOTFONT", kMatchNotFont},
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsQuote(char c) { return c == '\'' || c == '"' || c == '|'; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWith(std::string_view text, std::string_view word) {
  // The first character decides most tests at once.
  return !text.empty() && text[0] == word[0] && text.substr(0, word.size()) == word;
}

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

// A decimal number at the start of `text` (blanks first allowed); saturates at the largest 32-bit value.
std::uint32_t ReadDecimal(std::string_view text) {
  std::size_t at = SkipBlanks(text, 0);
  std::uint64_t value = 0;
  for (; at < text.size() && IsDigit(text[at]); ++at) {
    value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
    if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(value);
}

struct NodeDeleter {
  void operator()(chunkdef_info* chain) const { FreeChunkDefList(chain); }
};
using Chain = std::unique_ptr<chunkdef_info, NodeDeleter>;

// Reads the index list into the node; false when it holds more ranges than a node has room for.
bool ParseIndexList(std::string_view list, chunkdef_info* node) {
  if (list.find('*') != std::string_view::npos) {
    node->range_count = 0;
    return true;
  }
  std::uint32_t count = 0;
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string_view::npos) comma = list.size();
    const std::string_view entry = list.substr(at, comma - at);
    at = comma + 1;
    if (entry.empty()) continue;  // consecutive commas: no entry between them
    if (count == kMaxChunkRanges) return false;
    node->range_start[count] = ReadDecimal(entry);
    const std::size_t dash = entry.find('-', 1);
    node->range_end[count] = dash == std::string_view::npos ? 0 : ReadDecimal(entry.substr(dash + 1));
    ++count;
  }
  if (count == 0) {  // an empty list: the first occurrence
    node->range_start[0] = 1;
    node->range_end[0] = 0;
    count = 1;
  }
  node->range_count = count;
  return true;
}

// Parses one element (upper-cased `upper`, the caller's text at the same positions in `original`) into
// `node`; false when it does not parse.
bool ParseElement(std::string_view upper, std::string_view original, const chunkdef_info* previous,
                  chunkdef_info* node) {
  const std::size_t start = SkipBlanks(upper, 0);
  std::size_t blank = start;
  while (blank < upper.size() && !IsBlank(upper[blank])) ++blank;
  std::size_t rest = upper.size();
  if (blank == upper.size()) {
    if (!StartsWith(upper.substr(start), "EVERYTHING")) return false;
  } else {
    rest = SkipBlanks(upper, blank);
  }

  // Scope word; any other first word is itself the type word.
  std::uint16_t scope = kScopeContains;
  std::size_t type_at = start;
  for (const Keyword& k : kScopeWords) {
    if (!StartsWith(upper.substr(start), k.word)) continue;
    scope = k.code;
    if (scope == kScopeEverything) break;  // the type is read from the same word
    type_at = rest;
    if ((scope == kScopeStartsWith || scope == kScopeEndsWith) && StartsWith(upper.substr(rest), "WITH"))
      type_at = SkipBlanks(upper, rest + 4);
    break;
  }
  node->scope = scope;

  // Type word.
  const std::string_view type_text = upper.substr(type_at);
  const Keyword* type = nullptr;
  const char first = type_text.empty() ? '\0' : type_text[0];
  for (const Keyword& k : kTypeKeywords) {
    if (k.word[0] == first && StartsWith(type_text, k.word)) {
      type = &k;
      break;
    }
  }
  if (!type) return false;
  if (type->code == kTargetRow || type->code == kTargetColumn) {
    if (!previous || previous->scope != kScopeContains ||
        (previous->target_type != kTargetTable && previous->target_type != kTargetRow &&
         previous->target_type != kTargetColumn))
      return false;
  }
  node->target_type = type->code;
  if (scope == kScopeEverything) {
    node->range_count = 0;
    return true;
  }

  // Match text and index list.
  std::size_t at = type_at;
  while (at < upper.size() && !IsBlank(upper[at])) ++at;
  if (at == upper.size()) return ParseIndexList("1", node);
  at = SkipBlanks(upper, at);
  if (at < upper.size() && !IsDigit(upper[at]) && upper[at] != '*') {
    std::uint16_t kind = kMatchExact;
    for (const Keyword& k : kKindWords) {
      if (StartsWith(upper.substr(at), k.word)) {
        kind = k.code;
        break;
      }
    }
    while (at < upper.size() && upper[at] != '\0' && upper[at] != '*' && !IsDigit(upper[at]) && !IsQuote(upper[at]))
      ++at;
    if (at < upper.size() && IsQuote(upper[at])) {
      const char quote = upper[at];
      std::size_t close = upper.find(quote, at + 1);
      if (close == std::string_view::npos) close = upper.size();
      const std::string_view text = original.substr(at + 1, close - at - 1);
      node->match_text = static_cast<char*>(std::malloc(text.size() + 1));
      if (!node->match_text) return false;
      std::memcpy(node->match_text, text.data(), text.size());
      node->match_text[text.size()] = '\0';
      node->match_kind = kind;
      at = close < upper.size() ? SkipBlanks(upper, close + 1) : upper.size();
    }
  }
  return ParseIndexList(upper.substr(at), node);
}

bool SingleTarget(const chunkdef_info* node) {
  return node->scope == kScopeContains && node->range_count == 1 && node->range_start[0] >= node->range_end[0];
}

void AppendNumber(std::string& out, std::uint32_t value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) out.push_back(digits[--n]);
}

void PrintNode(const chunkdef_info* node, std::string& out) {
  static constexpr std::string_view kScopePrefix[] = {"Error ",   "Everything", "",          "Inside ", "Outside ",
                                                      "Before ", "After ",      "Starts With ", "Ends With "};
  out += node->scope < std::size(kScopePrefix) ? kScopePrefix[node->scope] : kScopePrefix[0];
  // A plain "Everything ..." reads back as the whole-item scope: the contained form says its scope.
  if (node->scope == kScopeContains && node->target_type == kTargetEverything) out += "Contains ";
  if (!(node->scope == kScopeEverything && node->target_type == kTargetEverything)) {
    out += node->target_type <= kMaxTargetType ? TargetTypeNames[node->target_type] : "Error";
    out += ' ';
  }
  if (node->match_kind != kMatchNone && node->match_text) {
    switch (node->match_kind) {
      case kMatchStarts: out += "Starts "; break;
      case kMatchEnds: out += "Ends "; break;
      case kMatchSubstring: out += "Substring "; break;
      case kMatchId: out += "ID "; break;
      case kMatchName: out += "Name "; break;
      case kMatchFont: out += "Font "; break;
      case kMatchNotFont: out += "NotFont "; break;
      default: break;
    }
    // The text never holds the quote character that opened it; print it between a quote character it
    // does not hold, so that the canonical text reads back to the same text.
    const std::string_view text = node->match_text;
    char quote = '"';
    if (text.find('"') != std::string_view::npos) quote = text.find('\'') == std::string_view::npos ? '\'' : '|';
    out += quote;
    out += text;
    out += quote;
    out += ' ';
  }
  if (node->scope == kScopeEverything) return;
  if (node->range_count == 0) {
    out += '*';
    return;
  }
  for (std::uint32_t i = 0; i < node->range_count && i < kMaxChunkRanges; ++i) {
    if (i) out += ',';
    AppendNumber(out, node->range_start[i]);
    if (node->range_end[i] > node->range_start[i]) {
      out += '-';
      AppendNumber(out, node->range_end[i]);
    }
  }
}

}  // namespace

chunkdef_info* ParseChunkDefinition(LSXLsiSession* /*session*/, const chunkdef_info* parent, const char* text,
                                    std::uint32_t* single_target) {
  if (single_target) *single_target = 1;
  if (!text) return nullptr;
  const std::size_t length = std::strlen(text);
  if (length > kMaxDefinitionLength) return nullptr;
  const std::string_view original(text, length);
  char work[kMaxDefinitionLength + 1];
  for (std::size_t i = 0; i < length; ++i) work[i] = Upper(text[i]);
  const std::string_view upper(work, length);

  Chain chain;
  chunkdef_info* last = nullptr;
  std::uint32_t single = 1;
  std::size_t at = 0;
  while (at <= length) {
    std::size_t semicolon = upper.find(';', at);
    if (semicolon == std::string_view::npos) semicolon = length;
    const std::size_t from = at;
    at = semicolon + 1;
    if (semicolon == from) continue;  // empty element between semicolons
    auto node = std::make_unique<chunkdef_info>();
    const bool ok = ParseElement(upper.substr(from, semicolon - from), original.substr(from, semicolon - from),
                                 last ? last : parent, node.get());
    if (!ok) {
      std::free(node->match_text);
      return nullptr;
    }
    if (!SingleTarget(node.get())) single = 0;
    chunkdef_info* added = node.release();
    if (last) last->next = added;
    else chain.reset(added);
    last = added;
  }
  if (!chain) return nullptr;  // nothing but semicolons
  // The canonical text must fit the same limit, so that what parses also prints to a text that parses.
  // It is printed only when a quick upper bound of its length does not already show that it fits.
  std::size_t bound = 0;
  for (const chunkdef_info* node = chain.get(); node; node = node->next) {
    bound += 2 + 12 + 20 + 10 + 2 + 1 + 22 * (node->range_count ? node->range_count : 1);
    if (node->match_text) bound += std::strlen(node->match_text);
  }
  if (bound > kMaxDefinitionLength && ChunkDefinitionText(chain.get()).size() > kMaxDefinitionLength) return nullptr;
  if (single_target) *single_target = single;
  return chain.release();
}

std::string ChunkDefinitionText(const chunkdef_info* chain) {
  if (!chain) return "Everything";
  std::string out;
  out.reserve(64);
  for (const chunkdef_info* node = chain; node; node = node->next) {
    if (node != chain) out += "; ";
    PrintNode(node, out);
  }
  return out;
}

void FreeChunkDefList(chunkdef_info* first) {
  while (first) {
    chunkdef_info* next = first->next;
    std::free(first->match_text);
    delete first;
    first = next;
  }
}

chunkdef_info* LastChunkDefNode(chunkdef_info* chain) {
  while (chain && chain->next) chain = chain->next;
  return chain;
}

bool SameChunkDefinition(const chunkdef_info* a, const chunkdef_info* b) {
  for (; a && b; a = a->next, b = b->next) {
    if (a->scope != b->scope || a->target_type != b->target_type || a->range_count != b->range_count) return false;
    const bool a_text = a->match_kind != kMatchNone && a->match_text;
    const bool b_text = b->match_kind != kMatchNone && b->match_text;
    if (a_text != b_text) return false;
    if (a_text && (a->match_kind != b->match_kind || std::strcmp(a->match_text, b->match_text) != 0)) return false;
    if (a->scope == kScopeEverything) continue;  // its ranges are not part of its meaning
    for (std::uint32_t i = 0; i < a->range_count && i < kMaxChunkRanges; ++i) {
      const std::uint32_t a_end = a->range_end[i] > a->range_start[i] ? a->range_end[i] : 0;
      const std::uint32_t b_end = b->range_end[i] > b->range_start[i] ? b->range_end[i] : 0;
      if (a->range_start[i] != b->range_start[i] || a_end != b_end) return false;
    }
  }
  return a == nullptr && b == nullptr;
}
