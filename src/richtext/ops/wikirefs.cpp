// The reference texts of wiki matching (see wikirefs.h).
#include "richtext/ops/wikirefs.h"

#include "platform/core/text.h"

namespace {

constexpr std::string_view kSearchPrefix = "https://www.google.com/search?q=";
constexpr std::string_view kHelpPrefix = "https://help.zalto.com/search?q=";

bool Unreserved(unsigned char c) {
  // Explicit ranges instead of isalnum keep the result independent of the locale.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

}  // namespace

// The views in the result point into `text`, which must outlive them. Delimiters and tag are
// skipped by length and not compared; IsWikiReferenceText does the comparing.
std::optional<WikiReference> ParseWikiReference(std::string_view text, std::string_view close,
                                                std::size_t tag_length) {
  if (close.size() != 2) return std::nullopt;
  // For "[[wiki:Home]]" with a tag length of 4 the body starts at 2 + 5 = 7 and is 13 - 7 - 2 = 4
  // characters long: "Home".
  const std::size_t start = 2 + (tag_length ? tag_length + 1 : 0);
  if (text.size() < start + 2 + 1) return std::nullopt;
  const std::string_view body = text.substr(start, text.size() - start - 2);
  WikiReference ref;
  const std::size_t bar = body.find('|');
  ref.target = body.substr(0, bar);
  // An empty target names no page (a lookup with an empty key would take the view's first document).
  if (ref.target.empty()) return std::nullopt;
  // The last "#" counts, so "A#b#c" has the page "A#b"; without a "#" this is npos, which Page()
  // and Anchor() test for.
  ref.anchor = ref.target.rfind('#');
  if (bar != std::string_view::npos) {
    ref.has_bar = true;
    // The characters after "|" up to and including the first closing character, less trailing
    // characters equal to it while more than one is left.
    std::string_view display = text.substr(start + bar + 1, body.size() - bar - 1 + 1);
    while (display.size() > 1 && display.back() == close[0]) display.remove_suffix(1);
    // From "[[Home|Start]]" the view begins as "Start]" and ends as "Start"; from "[[Home|]]" it
    // stays "]", so it is never empty.
    ref.display = display;
  } else {
    ref.display = ref.Page();
  }
  return ref;
}

bool IsWikiReferenceText(std::string_view text, std::string_view open, std::string_view close, std::string_view tag,
                         bool colon_after_tag) {
  if (open.size() != 2 || close.size() != 2) return false;
  const std::size_t start = 2 + (tag.empty() ? 0 : tag.size() + 1);
  // This length also keeps the separator index at the end in range. "[[|x]]" passes here, yet
  // ParseWikiReference returns nothing for it because its target is empty.
  if (text.size() < start + 1 + 2) return false;
  if (text.substr(0, 2) != open || text.substr(text.size() - 2) != close) return false;
  if (tag.empty()) return true;
  if (!plat::EqualsNoCase(text.substr(2, tag.size()), tag)) return false;
  return !colon_after_tag || text[2 + tag.size()] == ':';
}

std::string WikiReferenceText(std::string_view open, std::string_view close, std::string_view tag,
                              std::string_view title, std::string_view text) {
  std::string out(open);
  if (!tag.empty()) {
    out += tag;
    out += ':';
  }
  if (!title.empty() && title != text) {
    out += title;
    // Title "Home#top" with text "Home" gives "[[Home#top]]": the parse shows the page part
    // without a "|".
    const std::string_view page = title.substr(0, title.find('#'));
    if (!page.empty() && page != text) {
      out += '|';
      out += text;
    }
  } else {
    out += text;
  }
  out += close;
  return out;
}

std::string FormulaStringLiteral(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    // Each character is looked at once, so an added backslash is not escaped again.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string WikiComposeFormula(std::string_view server, std::string_view database, std::string_view form,
                               std::string_view title) {
  std::string out = "@Command([Compose]; ";
  // An "@" server is inserted as a formula expression, and `database` is then not used.
  if (!server.empty() && server.front() == '@') {
    out += server;
  } else {
    out += FormulaStringLiteral(server);
    out += ':';
    out += FormulaStringLiteral(database);
  }
  out += "; " + FormulaStringLiteral(form) + "); ";
  out += "@Command([EditGoToField]; \"Subject\"); ";
  out += "@Command([EditInsertText]; " + FormulaStringLiteral(title) + ");";
  return out;
}

std::string PercentEncodeQuery(std::string_view query, bool plus_for_blank) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(query.size() * 3);
  for (const char ch : query) {
    // Without the cast a byte above 127 could be negative and index outside kHex; 0xE9 becomes
    // "%E9".
    const auto c = static_cast<unsigned char>(ch);
    if (Unreserved(c)) {
      out += ch;
    } else if (c == ' ' && plus_for_blank) {
      // A real "+" in the query goes to the branch below, so "a b+c" becomes "a+b%2Bc" and the two
      // stay distinct.
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string WikiSearchUrl(std::string_view query) {
  return std::string(kSearchPrefix) + PercentEncodeQuery(query, false);
}
std::string WikiHelpUrl(std::string_view query) { return std::string(kHelpPrefix) + PercentEncodeQuery(query, true); }
