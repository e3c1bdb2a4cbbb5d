// What the three parts of the collection's EPUB export share: the book being built (its options, the
// chapters written, the pictures, resources and icons the pages name, the attachment items), the text
// writer that fills one archive entry line by line, and the writers of the package documents
// (epubpackage.cpp) and of the navigation documents (epubnav.cpp). The export itself is epubexport.cpp.
#pragma once
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "collection/colli.h"

struct zipstorage;

// The output block of the text documents and the length past which its text goes to the entry.
inline constexpr std::size_t kEpubBufferSize = 65406;
inline constexpr std::size_t kEpubFlushAt = 32703;
// Entry texts longer than this are cut to kEpubEntryCut characters and an ellipsis.
inline constexpr std::size_t kEpubEntryLong = 73;
inline constexpr std::size_t kEpubEntryCut = 70;
// Levels the NCX keeps open at once.
inline constexpr int kEpubNcxStack = 32;
// Longest theme name.
inline constexpr std::size_t kEpubThemeMax = 63;

// One text document of the book: lines ending in CR LF, handed to its archive entry whenever the text
// passes kEpubFlushAt bytes. Without an archive the text is only kept (Text()), for checks of the writers.
class EpubText {
 public:
  EpubText(zipstorage* zip, std::string entry) : zip_(zip), entry_(std::move(entry)) {}
  void Line(std::string_view text);
  // One line made of `pieces`, appended one after the other (no text is put together first).
  void LineOf(std::initializer_list<std::string_view> pieces);
  void Raw(std::string_view text);
  // Writes what is left and closes the entry: 0, or the archive's status.
  int Finish();
  const std::string& Text() const { return all_; }

 private:
  void Flush(bool last);
  zipstorage* zip_;
  std::string entry_;
  std::string buffer_;
  std::string all_;  // kept only without an archive
  bool opened_ = false;
  int status_ = 0;
};

// The stream a book's archive writer writes to: the book's own bytes, which the receiving note then takes
// over whole (a finished book is not copied once more to be attached). Seeks go back only over what was
// written, to fill in the members' sizes and checksums. It must outlive the archive writing into it.
struct EpubBookStream {
  std::vector<std::uint8_t> bytes;
  std::size_t at = 0;
  bool failed = false;
};
// Room a book's buffer starts with: enough for a short book to be written without the buffer moving
// (room not written to costs address space only).
inline constexpr std::size_t kEpubBookFirstSize = 64 * 1024;
// Opens the archive's writer on `book` (room for `expected` bytes reserved), in place of the storage's
// own memory stream; false when it cannot be opened. The storage then adds and closes its members as it
// does on its own stream.
bool OpenEpubBookWriter(zipstorage* zip, EpubBookStream* book, std::size_t expected);

// One entry of the collection as the navigation lists it; text already escaped for XML.
struct EpubEntry {
  plat::UNIVERSALNOTEID unid{};
  std::string title;
  std::uint16_t indent = 0;
  bool linked = false;     // added through another document's "$Links"
  bool written = false;    // its chapter is in the book
  const collection_category_info* category = nullptr;
};

// One category of the collection: both names escaped for XML, its entries in order.
struct EpubCategory {
  std::string name1;
  std::string name2;
  std::vector<const EpubEntry*> entries;
};

// A picture or resource of the book: its archive name below "EPUB/" and its media type.
struct EpubImage {
  std::string href;
  std::string media_type;
  bool resource = false;
};

enum EpubIcon : unsigned {
  kEpubIconDoclink = 1,
  kEpubIconViewlink = 2,
  kEpubIconDblink = 4,
  kEpubIconAnchor = 8,
  kEpubIconCollapse = 16,
  kEpubIconToc = 32,
};

struct EpubBook {
  // Options.
  bool toc = false;
  std::uint32_t toc_position = 0;
  std::uint32_t expand = 1;
  bool theme = false;
  std::string db_title;        // first database's title, escaped (themed pages)
  std::string toc_title = "Table of Contents";  // escaped
  std::string title_page;      // TitlePage=, escaped
  std::string cover_href;      // "images/cover.jpg"... when a cover is stored
  std::string cover_alt;       // escaped
  std::string title;           // dc:title, escaped
  std::string description;     // escaped; empty: the default text
  std::string language = "en";
  std::string creator;         // escaped; empty: none
  std::string producer;        // escaped
  std::string identifier;      // 8-4-4-4-12
  std::string modified;        // dcterms:modified
  bool front_pages = false;
  bool end_pages = false;
  unsigned icons = 0;
  // Contents.
  std::vector<EpubEntry> entries;
  std::vector<EpubCategory> categories;
  std::vector<EpubImage> images;
  std::string attachment_items;  // manifest lines of the chapters' attachments
  std::uint32_t chapters = 0;    // entries whose chapter is written

  // The first entry's indent level and the deepest listed (base + expand, exclusive).
  std::uint16_t BaseLevel() const { return entries.empty() ? 0 : entries.front().indent; }
  bool Listed(const EpubEntry& e) const { return e.written && e.indent < BaseLevel() + (expand ? expand : 1); }
};

// A number's decimal digits, as a piece of a line.
class EpubDecimal {
 public:
  explicit EpubDecimal(std::uint64_t n)
      : size_(static_cast<std::size_t>(std::to_chars(digits_, digits_ + sizeof digits_, n).ptr - digits_)) {}
  operator std::string_view() const { return {digits_, size_}; }

 private:
  char digits_[20];
  std::size_t size_;
};

// The document's UNID as 32 hexadecimal digits, upper case (the text plat::UnidToText gives, formatted
// without a printf per document), and the chapter's file name "<UNID>.xhtml". EpubUnidDigits writes the
// digits into `out`.
inline constexpr std::size_t kEpubUnidDigits = 32;
void EpubUnidDigits(const plat::UNIVERSALNOTEID& unid, char (&out)[kEpubUnidDigits]);
std::string EpubUnidText(const plat::UNIVERSALNOTEID& unid);
std::string EpubChapterName(const plat::UNIVERSALNOTEID& unid);
// The entry's text on a page: "Link: " before a linked entry, `indent` times "&#160;&#160;&#160;" before a
// plain one when asked, cut at kEpubEntryCut characters (never inside an entity or a UTF-8 sequence).
std::string EpubEntryText(const EpubEntry& e, bool indent);
// The same text appended to `out`.
void AppendEpubEntryText(std::string* out, const EpubEntry& e, bool indent);
// XML text escaped once and cleared of characters XML cannot hold.
std::string EpubXml(std::string_view raw);

// ---- package documents ----
int EpubWriteContainer(zipstorage* zip);
int EpubWriteStylesheet(zipstorage* zip);
// The same documents for a package document at `package_path` and a style sheet at `entry`.
int EpubWriteContainer(zipstorage* zip, const char* package_path);
int EpubWriteStylesheet(zipstorage* zip, const char* entry);
// Only with a title page.
int EpubWriteTitlePage(zipstorage* zip, const EpubBook& book);
void EpubPackageText(EpubText* out, const EpubBook& book);

// ---- navigation documents ----
void EpubContentsPage(EpubText* out, const EpubBook& book, const EpubCategory& category);
void EpubNavText(EpubText* out, const EpubBook& book);
void EpubNcxText(EpubText* out, const EpubBook& book);
