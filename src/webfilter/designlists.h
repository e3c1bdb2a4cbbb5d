// The design lists of the REST router: the folders, views, forms, pages and subforms of a database, read
// from its design collection in collection order, kept or passed over by the configured database entry
// and the notes' design flags, and written as CSV, XML or JSON rows into "QuorvelResult". Also the
// singular and plural names of each resource kind.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "host/filter_api.h"
#include "platform/nsf/types.h"

struct RequestContext;
struct RouteState;
struct quorvel_db;
struct quorvel_view;
class LSXLsiSession;
enum class ResourceKind : std::uint16_t;

// The names of a resource kind: XML element names, the collection segment of hrefs, log lines.
struct ResourceKindName {
  const char* singular;
  const char* plural;
};
inline constexpr ResourceKindName ResourceKindNames[] = {
    {"Undefined", "Undefined"}, {"document", "documents"}, {"rtitem", "rtitems"},
    {"rtchunk", "rtchunks"},    {"folder", "folders"},     {"view", "views"},
    {"form", "forms"},          {"page", "pages"},         {"subform", "subforms"},
};
const ResourceKindName& ResourceKindNameOf(ResourceKind kind);

// Most characters kept of a design note's title item, alias and comment.
inline constexpr std::size_t kDesignTextLimit = 131;

// The title of a "$TITLE" text (up to its first '|') and its alias: the text after that '|' up to the
// first character that is not a letter, a digit, a blank or one of "$_()/[]-". `after_bar` (may be null)
// gets the whole text after the first '|' and `has_bar` whether there was one.
void SplitDesignTitle(std::string_view title_item, std::string* title, std::string* alias,
                      std::string* after_bar = nullptr, bool* has_bar = nullptr);

// One listed design note, texts in UTF-8 as they are shown.
struct DesignListRow {
  std::string title;
  std::string alias;
  std::string comment;
  std::string unid;      // 32 upper-case hexadecimal digits
  std::string modified;  // ISO text
  bool calendar = false;      // a calendar view
  bool writesCalendar = false;  // JSON rows of views carry "@calendar" (the note is no folder)
  bool isPrivate = false;
  bool html = false;  // forms, pages, subforms: content type "text/html", else "Notes"
};

// Writes the list text of one kind (Folders, Views, Forms, Pages, Subforms) in one format (CSV, XML or
// JSON flag): its head, the rows and the end. Every value is written whole: JSON strings escaped, XML
// text and attributes escaped, CSV fields quoted when they hold a comma, a quote or a line end.
class DesignListWriter {
 public:
  DesignListWriter(ResourceKind kind, std::uint32_t format, std::string database_path);
  std::string Begin() const;
  std::string Row(const DesignListRow& row);
  std::string End() const;

 private:
  std::string Href(const DesignListRow& row) const;
  bool ViewKind() const;

  ResourceKind kind_;
  std::uint32_t format_;
  std::string path_;
  bool first_ = true;
};

// A CSV field as RFC 4180 writes it: quoted, with quotes doubled, when it holds a comma, a quote, a
// carriage return or a line feed; else as it is.
std::string CsvField(std::string_view value);

// The configured view that a view or folder note stands for: one whose UNID is the note's, or whose
// name is the note's title or (when "$TITLE" holds a '|') the whole text after the first '|'. Null when
// none is.
quorvel_view* ConfiguredViewOf(LSXLsiSession* session, quorvel_db* entry, const plat::UNIVERSALNOTEID& unid,
                               std::string_view title_item);

// GET of a design list (slot 2 empty, or a form's or subform's UNID): the format (JSON, CSV, XML; others
// 406), the opening steps, the list and its reply. 1 when answered, 0 when no reply could be written.
unsigned SendDesignList(FilterContext* context, RequestContext* request, RouteState* state);
