// Linked style sheets of the HTML import: a link element with rel "stylesheet" names a sheet that is
// read from the open zip package or from a file beside the imported HTML, cleaned of comments and line
// breaks, and handed to the style sheet parser in pieces that end at "}". Remote sheets are never
// fetched. Also the one rule for files named by imported HTML: read only below the imported file's
// directory or inside the data directory.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct AlterContext;
struct htmlimport_info;
struct cleaner_node_info;

// The host path of a file that the HTML names: below the imported file's directory (the context's base
// path) or, for an absolute path, inside the data directory. False for anything else (other absolute
// or UNC paths, ".." escaping the directory, remote addresses).
bool ResolveImportedFilePath(const htmlimport_info* import, std::string_view href, std::string* out);

// 0 (read, not a style sheet, or no such package entry), 259 (no href, or the file is not readable
// there), or the first error status of the style sheet parser.
std::uint16_t LoadLinkedStyleSheet(AlterContext* c, htmlimport_info* import, cleaner_node_info* link,
                                   std::uint16_t depth);

// The cleaning of sheet text: collects text without comments, line breaks or blank runs, and hands it
// to the parser at each "}", at a blank past 2,000 characters, and before it would pass 4,095 characters.
class SheetCleaner {
 public:
  explicit SheetCleaner(htmlimport_info* import, bool package) : import_(import), package_(package) {}
  // Cleans one line or piece; false when the parser gave an error (kept in status()).
  bool Feed(std::string_view text);
  // Hands over what is still collected.
  bool Finish();
  std::uint16_t status() const { return status_; }

 private:
  bool HandOver();
  htmlimport_info* import_;
  bool package_;
  std::string text_;
  bool in_comment_ = false;
  std::uint16_t status_ = 0;
};

// Cuts package data into the pieces the cleaner takes (see the .cpp) and feeds them.
std::uint16_t FeedPackageSheet(htmlimport_info* import, std::string_view data);
