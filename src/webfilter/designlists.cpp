// The design lists of the REST router: the design collection read in order, each note's design items,
// the gates of the configured entry, the filters by design flags, and the CSV, XML and JSON writers.
#include "webfilter/designlists.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "api/nuvexdb.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/log.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/time/time.h"
#include "session/datetime.h"
#include "session/escape.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"
#include "webfilter/documents.h"
#include "webfilter/filterstate.h"
#include "webfilter/qvconfig.h"
#include "webfilter/renderings.h"
#include "webfilter/replies.h"
#include "webfilter/requestcontext.h"
#include "webfilter/router.h"

namespace {

// The list text is handed to "QuorvelResult" whenever it has grown past this many characters.
constexpr std::size_t kFlushAfter = 900;

bool Debugging() { return QuorvelDebugLevel() > 0; }

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// Bytes are passed as unsigned char because isalnum is undefined for negative values. '|' is not
// in the set, so an alias ends at the next bar of a title item.
bool IsAliasCharacter(unsigned char c) {
  return std::isalnum(c) || c == ' ' || std::strchr("$_()/[]-", c) != nullptr;
}

// The first `limit` bytes of a UTF-8 text, never cutting a character.
std::string CutUtf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // The size check above makes text[limit] a valid byte. If it is a continuation byte, the cut
  // moves back to the lead byte and drops that character whole: with limit 4, "abc" plus a
  // three-byte character is 6 bytes long, n goes from 4 to 3, and "abc" remains.
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return text;
}

// A text item of the note as UTF-8, at most kDesignTextLimit bytes; `joined` reads every entry of a list
// joined by '|', else the first entry.
std::string DesignText(plat::nsf::NOTEHANDLE note, const char* item, bool joined) {
  std::string stored;
  if (joined) {
    plat::nsf::ItemConvertToText(note, item, "|", &stored, 4 * kDesignTextLimit);
  } else {
    plat::nsf::ItemGetText(note, item, &stored, 4 * kDesignTextLimit);
  }
  // The final cut comes after the conversion because CutUtf8 recognises character boundaries in
  // UTF-8, not in LMBCS. The larger limit on the reads above counts stored bytes, this one
  // converted bytes.
  return CutUtf8(plat::charset::LmbcsToUtf8(stored), kDesignTextLimit);
}

// Gives an empty text when the note header cannot be read. When no ISO form can be made, the
// platform's own time text is used, cut to 80 bytes.
std::string ModifiedText(plat::nsf::NOTEHANDLE note) {
  plat::TIMEDATE modified{};
  if (plat::nsf::NoteHeaderGet(note, plat::nsf::NOTE_HDR_MODIFIED, &modified) != plat::NOERROR) return {};
  char text[80] = {};
  std::uint16_t length = 0;
  if (FormatIsoDateTime(&modified, text, &length, 0)) return std::string(text, length);
  std::string fallback = plat::TimeToText(modified);
  if (fallback.size() > 80) fallback.resize(80);
  return fallback;
}

bool HasAny(std::string_view flags, std::string_view letters) {
  return flags.find_first_of(letters) != std::string_view::npos;
}

bool IsViewList(ResourceKind kind) { return kind == ResourceKind::Folders || kind == ResourceKind::Views; }

// Design flags that keep a note of the right class off the list.
bool PassedOverByFlags(ResourceKind kind, std::string_view flags) {
  // Folders and views share one note class, as do pages, subforms and forms, so the flags decide
  // which list a note belongs to. A view note with flags "F" is kept for Folders and passed over
  // for Views; with "G" both lists pass it over. A kind without a case here lists nothing.
  switch (kind) {
    case ResourceKind::Folders: return HasAny(flags, "G^") || flags.find('F') == std::string_view::npos;
    case ResourceKind::Views: return HasAny(flags, "G^F");
    case ResourceKind::Pages: return flags.find('W') == std::string_view::npos;
    case ResourceKind::Subforms: return flags.find('U') == std::string_view::npos;
    case ResourceKind::Forms: return HasAny(flags, "UWgiKv#@|:");
    default: return true;
  }
}

// Whether the configured entry lets any note of the kind be listed.
bool ListOpen(ResourceKind kind, const quorvel_db& entry) {
  // A set `views` or `forms` opens the list without admitting each note: ReadRow then checks notes
  // one by one. Forms need the design flag as well as their own permission. When this gives false,
  // SendDesignList still sends a well-formed list without rows.
  if (IsViewList(kind)) return (entry.flags & kQvViewsAll) || entry.views;
  if (kind == ResourceKind::Forms) {
    return ((entry.flags & kQvFormsAll) || entry.forms) && (entry.flags & kQvDesignAll);
  }
  return (entry.flags & kQvDesignAll) != 0;
}

// XML text: the XML escapes, and each character XML 1.0 cannot hold at all (U+FFFE, U+FFFF, a lone
// surrogate, which stored texts can carry) as '?', like the control characters.
std::string XmlText(std::string_view value) {
  std::string out = XMLEscaped(value);
  ReplaceXMLForbiddenUTF8(out);
  return out;
}

// An attribute value: XML text, and tabs and line ends as character references, which attribute
// normalisation would otherwise turn into blanks.
std::string XmlAttribute(std::string_view value) {
  std::string out;
  // The escaping has to run before the references are put in; done afterwards, it would turn the
  // '&' of "&#10;" into "&amp;".
  for (const char c : XmlText(value)) {
    if (c == '\n') out += "&#10;";
    else if (c == '\r') out += "&#13;";
    else if (c == '\t') out += "&#9;";
    else out += c;
  }
  return out;
}

// Kinds other than Folders share the root "views". Begin and End both take the name from here,
// which keeps the opening and closing tags matched.
std::string XmlRoot(ResourceKind kind) { return kind == ResourceKind::Folders ? "folders" : "views"; }

}  // namespace

// A value beyond the table falls back to its first row, so the returned reference is valid for
// whatever number the kind holds.
const ResourceKindName& ResourceKindNameOf(ResourceKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return ResourceKindNames[index < std::size(ResourceKindNames) ? index : 0];
}

// Cuts at the first bar: "Orders|ord.1|x" gives title "Orders", after_bar "ord.1|x" and alias
// "ord", since '.' is not an alias character. Without a bar the whole text is the title and the
// alias is empty. `title` and `alias` must not be null, the other two outputs may be. `title_item`
// is still read after *title is assigned, so it must not view that string.
void SplitDesignTitle(std::string_view title_item, std::string* title, std::string* alias, std::string* after_bar,
                      bool* has_bar) {
  const std::size_t bar = title_item.find('|');
  title->assign(title_item.substr(0, bar));
  alias->clear();
  if (after_bar) after_bar->clear();
  if (has_bar) *has_bar = bar != std::string_view::npos;
  if (bar == std::string_view::npos) return;
  const std::string_view rest = title_item.substr(bar + 1);
  if (after_bar) after_bar->assign(rest);
  std::size_t n = 0;
  while (n < rest.size() && IsAliasCharacter(static_cast<unsigned char>(rest[n]))) ++n;
  alias->assign(rest.substr(0, n));
}

// Quotes a field only if it holds a comma, a quote or a line end, and doubles inner quotes: the
// value 5" pipe, long becomes "5"" pipe, long".
std::string CsvField(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Tries the note's UNID first, then the title, then the full text after the first bar. For
// "Orders|ord" the names tried are "Orders" and "ord". Null means that the entry does not
// configure this view, or that session or entry is null.
quorvel_view* ConfiguredViewOf(LSXLsiSession* session, quorvel_db* entry, const plat::UNIVERSALNOTEID& unid,
                               std::string_view title_item) {
  if (!session || !entry) return nullptr;
  if (quorvel_view* view = session->ValidQuorvelView(entry, unid)) return view;
  std::string title, alias, after_bar;
  bool has_bar = false;
  SplitDesignTitle(title_item, &title, &alias, &after_bar, &has_bar);
  if (quorvel_view* view = session->ValidQuorvelView(entry, title.c_str())) return view;
  if (has_bar) return session->ValidQuorvelView(entry, after_bar.c_str());
  return nullptr;
}

// One writer serves one list: Begin, then Row for each note, then End. Row remembers whether it
// has written before, so a second list needs a new writer.
DesignListWriter::DesignListWriter(ResourceKind kind, std::uint32_t format, std::string database_path)
    : kind_(kind), format_(format), path_(std::move(database_path)) {}

bool DesignListWriter::ViewKind() const { return IsViewList(kind_); }

// The path goes in as it is, so the caller must have percent-encoded it. CsvField, XmlAttribute or
// JSONEscaped is applied later, in Row.
std::string DesignListWriter::Href(const DesignListRow& row) const {
  return "/" + path_ + "/api/kelvo/" + ResourceKindNameOf(kind_).plural + "/" + row.unid;
}

std::string DesignListWriter::Begin() const {
  // These headings must stay in step with the fields Row writes: nine columns for folders and
  // views, five for the other kinds. A format that is neither CSV nor XML gets the JSON brackets.
  if (format_ == kFormatCsv) {
    return ViewKind() ? "TITLE,UNID,ALIAS,COMMENT,MODIFIED,FOLDER,CALENDAR,PRIVATE,HREF\n"
                      : "TITLE,UNID,MODIFIED,PRIVATE,HREF\n";
  }
  if (format_ == kFormatXml) return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + XmlRoot(kind_) + ">\n";
  return "[";
}

std::string DesignListWriter::End() const {
  // Every CSV row ends with its own line end: a further one would add an empty record.
  if (format_ == kFormatCsv) return "";
  if (format_ == kFormatXml) return "</" + XmlRoot(kind_) + ">\n";
  return "]";
}

std::string DesignListWriter::Row(const DesignListRow& row) {
  const bool folder = kind_ == ResourceKind::Folders;
  const std::string singular = ResourceKindNameOf(kind_).singular;
  const char* content_type = row.html ? "text/html" : "Notes";
  const std::string href = Href(row);
  std::string out;
  if (format_ == kFormatCsv) {
    // Free text goes through CsvField, while the true/false values are written bare. The order of
    // the fields is that of the heading line in Begin.
    out = CsvField(row.title) + "," + CsvField(row.unid) + ",";
    if (ViewKind()) {
      out += CsvField(row.alias) + "," + CsvField(row.comment) + "," + CsvField(row.modified) + "," +
             TrueFalse(folder) + "," + TrueFalse(row.calendar) + "," + TrueFalse(row.isPrivate) + ",";
    } else {
      out += CsvField(row.modified) + "," + TrueFalse(row.isPrivate) + ",";
    }
    out += CsvField(href) + "\n";
  } else if (format_ == kFormatXml) {
    out = "<" + singular + " unid=\"" + XmlAttribute(row.unid) + "\"";
    if (ViewKind()) {
      out += " alias=\"" + XmlAttribute(row.alias) + "\" comment=\"" + XmlAttribute(row.comment) + "\" folder=\"" +
             TrueFalse(folder) + "\" calendar=\"" + TrueFalse(row.calendar) + "\" private=\"" +
             TrueFalse(row.isPrivate) + "\"";
    } else {
      out += std::string(" contentType=\"") + content_type + "\"";
    }
    out += " modified=\"" + XmlAttribute(row.modified) + "\" href=\"" + XmlAttribute(href) + "\">" +
           XmlText(row.title) + "</" + singular + ">";
    if (ViewKind()) out += "\n";
  } else {
    // The comma is put before a row instead of after it, so the last row leaves none behind and
    // End can just close the array.
    out = std::string(first_ ? "" : ",") + "{\"@title\":\"" + JSONEscaped(row.title) + "\",";
    // JSON leaves out an empty alias or comment altogether, whereas the CSV and XML lists of
    // folders and views write the field empty.
    if (!row.alias.empty()) out += "\"@alias\":\"" + JSONEscaped(row.alias) + "\",";
    if (!row.comment.empty()) out += "\"@comment\":\"" + JSONEscaped(row.comment) + "\",";
    if (ViewKind()) {
      if (folder) {
        out += "\"@folder\":true,";
      } else {
        out += "\"@folder\":false,";
        // Notes flagged 'F' were already passed over for Views, so rows that ReadRow fills for a
        // view list do carry this key.
        if (row.writesCalendar) out += std::string("\"@calendar\":") + TrueFalse(row.calendar) + ",";
      }
      out += "\"@unid\":\"" + JSONEscaped(row.unid) + "\", \"@modified\": \"" + JSONEscaped(row.modified) +
             "\", \"@private\": " + TrueFalse(row.isPrivate) + ", \"@href\":\"" + JSONEscaped(href) + "\"}";
    } else {
      out += "\"@unid\":\"" + JSONEscaped(row.unid) + "\", \"@contentType\":\"" + content_type +
             "\", \"@modified\": \"" + JSONEscaped(row.modified) + "\"}";
    }
  }
  first_ = false;
  return out;
}

namespace {

void AppendText(FilterContext* context, std::string_view text) {
  // AppendResult takes a 16-bit length, so longer text goes out in pieces: 70000 bytes become
  // 65535 and then 4465. An empty text makes no call.
  while (!text.empty()) {
    const std::size_t n = std::min<std::size_t>(text.size(), 0xFFFF);
    AppendResult(context, text.data(), static_cast<std::uint16_t>(n));
    text.remove_prefix(n);
  }
}

unsigned ListFailure(FilterContext* context, RouteState* state, const char* message, const char* log,
                     const char* argument) {
  // The database is released before the reply is sent, so `argument` must not point into it. Both
  // `message` and `log` are formats that take this one argument.
  state->database.reset();
  if (Debugging()) plat::LogEvent(0, log, argument);
  return SendErrorReply(context, 500, message, argument);
}

// The row of one design note, or false when the note is passed over.
bool ReadRow(LSXLsiSession* session, quorvel_db* entry, ResourceKind kind, NuvexDatabase* database,
             const plat::nsf::DesignEntry& design, DesignListRow* row) {
  // False means that the note is skipped, not that the list fails. `row` may then already hold a
  // title and alias, which is why the caller starts each note with a fresh row.
  if (database->OpenNote(design.unid) != 0) return false;
  const plat::nsf::NOTEHANDLE note = database->CurrentNoteHandle();
  if (!note) {
    database->CloseNote();
    return false;
  }
  std::string flags, web_flags;
  plat::nsf::ItemGetText(note, "$Flags", &flags, 15);
  plat::nsf::ItemGetText(note, "$WebFlags", &web_flags, 15);
  const std::string comment = DesignText(note, "$Comment", false);
  // Views and folders may keep title and alias as separate list entries; joining turns "Orders"
  // and "ord" into "Orders|ord", the shape SplitDesignTitle expects. For the other kinds the first
  // entry is enough.
  const std::string title_item = DesignText(note, "$TITLE", IsViewList(kind));
  const std::string modified = ModifiedText(note);
  // All items are copied into strings by now, so the note can be closed before the filters. The
  // returns below then need no closing of their own.
  database->CloseNote();

  if (PassedOverByFlags(kind, flags)) return false;
  std::string after_bar;
  bool has_bar = false;
  SplitDesignTitle(title_item, &row->title, &row->alias, &after_bar, &has_bar);
  // Without the flag for all views, a view or folder must be configured by UNID, title or the text
  // after the bar.
  if (IsViewList(kind) && !(entry->flags & kQvViewsAll) &&
      !ConfiguredViewOf(session, entry, design.unid, title_item)) {
    return false;
  }
  // Forms are matched by UNID, then by title without the alias. Pages and subforms have no check
  // per note; ListOpen's design flag decides for them.
  if (kind == ResourceKind::Forms && !(entry->flags & kQvFormsAll) &&
      !session->ValidQuorvelForm(entry, design.unid) && !session->ValidQuorvelForm(entry, row->title.c_str())) {
    return false;
  }
  char unid[kUnidTextSize];
  FormatUnidText(&design.unid, std::span<char, kUnidTextSize>(unid));
  row->unid = unid;
  row->comment = comment;
  row->modified = modified;
  row->calendar = kind == ResourceKind::Views && flags.find('c') != std::string::npos &&
                  flags.find('F') == std::string::npos;
  row->writesCalendar = flags.find('F') == std::string::npos;
  // The private mark comes from the class bits of the collection entry, not from the note's flags.
  row->isPrivate = (design.note_class & plat::nsf::NOTE_CLASS_PRIVATE) != 0;
  row->html = web_flags.find('H') != std::string::npos;
  return true;
}

}  // namespace

// Settles options and refusals first, then opens the target, reads the design collection and
// appends rows to the result piece by piece. Failures before the first row are answered with an
// error reply; a note that cannot be read later is just left out. Returns 1 once the list is sent,
// else what the error reply or OpenRouteTarget gave.
unsigned SendDesignList(FilterContext* context, RequestContext* request, RouteState* state) {
  LSXLsiSession* session = request->session;
  RenderInputs inputs = RenderInputsOf(*request);
  const bool composed = ComposeRequestOptions(state, &inputs);
  ApplyRenderInputs(request, inputs);
  const std::uint32_t format = state->formatFlag;
  if (composed && format != kFormatJson && format != kFormatCsv && format != kFormatXml) {
    if (Debugging()) plat::LogEvent(0, "Did not handle '%s' due to failed memory in rich text connect", request->url);
    state->Refuse(406, "Unable to provide output in format specified in Accept header '%s'", session->accept_header);
  }
  // Handles the 406 set just above together with a refusal already in the state. The argument is
  // passed only when the message has a "%s" to take it.
  if (state->refusalStatus != 0) {
    state->database.reset();
    const char* message = state->refusalMessage ? state->refusalMessage : "";
    return SendErrorReply(context, state->refusalStatus, message,
                          std::strstr(message, "%s") ? state->refusalArgument.c_str() : nullptr);
  }
  unsigned answer = 0;
  if (!OpenRouteTarget(context, request, state, &answer)) return answer;

  const ResourceKind kind = state->resourceKind;
  const char* plural = ResourceKindNameOf(kind).plural;
  const char* read_name = kind == ResourceKind::Folders ? "folders" : "views";
  NuvexDatabase* database = state->database.get();
  if (!database->db_handle) {
    return ListFailure(context, state, "Unable to open design collection to create list of %s",
                       "Quorvel Kelvo: Unable to open design collection to create list of %s", plural);
  }
  std::vector<plat::nsf::DesignEntry> entries;
  if (plat::nsf::DesignCollection(database->db_handle, &entries) != plat::NOERROR) {
    return ListFailure(context, state, "Unable to read design collection to create list of %s",
                       "Quorvel Kelvo: Unable to read design collection to create list of %s", read_name);
  }
  // An empty collection counts as an error, while a collection without a matching note gives an
  // empty list.
  if (entries.empty()) {
    return ListFailure(context, state, "No entries found in design collection while creating list of %s",
                       "Quorvel Kelvo: No entries found in design collection while creating list of %s", read_name);
  }

  // The first URL segment becomes the database path in the links and is encoded here because Href
  // does not do it.
  DesignListWriter writer(kind, format, PercentEncoded(state->segments[0]));
  std::string text = writer.Begin();
  quorvel_db* entry = database->entry;
  // With no entry, or a closed list, the loop is skipped and the answer is just Begin and End,
  // "[]" in JSON.
  if (entry && ListOpen(kind, *entry)) {
    const std::uint16_t wanted = IsViewList(kind) ? plat::nsf::NOTE_CLASS_VIEW : plat::nsf::NOTE_CLASS_FORM;
    std::string last_title;
    for (const plat::nsf::DesignEntry& design : entries) {
      // The class is compared under the mask, so bits outside it do not matter here; ReadRow gets
      // the unmasked value for the private mark.
      if ((design.note_class & plat::nsf::kNoteClassMask) != wanted) continue;
      DesignListRow row;
      if (!ReadRow(session, entry, kind, database, design, &row)) continue;
      // Drops untitled notes and repeats of the title listed just before. Only neighbours are
      // compared, with case: A, A, B, A is listed as A, B, A.
      if (row.title.empty() || row.title == last_title) continue;
      last_title = row.title;
      text += writer.Row(row);
      // Tested after a whole row is added, so a piece can exceed the threshold by a row's length;
      // AppendText splits whatever is too long for one call.
      if (text.size() > kFlushAfter) {
        AppendText(context, text);
        text.clear();
      }
    }
  }
  // End is added even if no row was written, and the remaining text must be appended before
  // SendCachedResult. `database` and `entry` must not be used once the state's database is reset.
  text += writer.End();
  AppendText(context, text);
  state->database.reset();
  SendCachedResult(context, nullptr, state->formatFlag, state->replyFileName);
  return 1;
}
