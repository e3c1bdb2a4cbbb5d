// The texts of wiki matching that need no record or database: the parse of one delimited reference
// (target, anchor, display text), the text a wiki link is turned back into, the compose formula of a
// page that does not exist yet, and the addresses of the search and help schemes.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// One reference between the delimiters, as offsets into the text it was read from.
struct WikiReference {
  std::string_view target;   // up to the first "|" (or the closing delimiter); "#anchor" included
  std::size_t anchor = std::string_view::npos;  // the last "#" of the target
  std::string_view display;  // the text the reference shows
  bool has_bar = false;      // a "|" gave the display text
  // The target up to the anchor when the "#" is after the first character, else the whole target (the
  // page key of a page link and the title of a new page).
  std::string_view Page() const {
    return anchor != std::string_view::npos && anchor > 0 ? target.substr(0, anchor) : target;
  }
  // The anchor text after "#" (empty without one, or when "#" is the first character).
  std::string_view Anchor() const {
    return anchor != std::string_view::npos && anchor > 0 ? target.substr(anchor + 1) : std::string_view{};
  }
};

// Parses `text`, which must begin with the two opening and end with the two closing delimiter
// characters (`close` gives the closing pair), with `tag_length` characters of tag and one separator
// after the opening delimiter when tag_length > 0. Nothing when the text is too short to hold a
// target of at least one character.
std::optional<WikiReference> ParseWikiReference(std::string_view text, std::string_view close,
                                                std::size_t tag_length);

// 1 when `text` is a whole reference as the record action takes it: opening delimiter first, closing
// delimiter last, a target of at least one character, and, with a tag, the tag (any case) right after the
// opening delimiter followed by one more character (or ":" when `colon_after_tag`).
bool IsWikiReferenceText(std::string_view text, std::string_view open, std::string_view close, std::string_view tag,
                         bool colon_after_tag);

// The delimited text a wiki link or compose hotspot is turned back into: open, "tag:" (with a tag), then
// the title and "|text" when the title is not empty and differs from the text (the "|text" only while
// the title up to its first "#" is not empty and still differs from the text), else the text; close.
std::string WikiReferenceText(std::string_view open, std::string_view close, std::string_view tag,
                              std::string_view title, std::string_view text);

// A text put between double quotes in a formula: every '"' and '\' gets a '\' in front, so the value
// cannot end the literal.
std::string FormulaStringLiteral(std::string_view value);

// The formula of a compose hotspot: compose a document of `form` in the page database (the server
// text as it stands when it begins with "@", else "server":"database"), go to the Subject field and
// insert `title`. Every value except an "@" server is a quoted formula literal.
std::string WikiComposeFormula(std::string_view server, std::string_view database, std::string_view form,
                               std::string_view title);

// The query of the search and help schemes, percent-encoded whole: letters, digits and "-_.~" stay,
// a blank becomes "+" with `plus_for_blank` (else "%20"), every other byte "%XX".
std::string PercentEncodeQuery(std::string_view query, bool plus_for_blank);

// The addresses of the "google:" and "zalto:" schemes for the text after the prefix.
std::string WikiSearchUrl(std::string_view query);
std::string WikiHelpUrl(std::string_view query);
