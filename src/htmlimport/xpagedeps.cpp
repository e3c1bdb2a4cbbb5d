// The XPage dependency scan: parses the page's XML with the cleaner, walks the elements that name design
// elements, and reports or copies each one.
#include "htmlimport/xpagedeps.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "htmlimport/cleaner_drivers.h"
#include "htmlimport/cleaner_settings.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/import_lock.h"
#include "htmlimport/preamble.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/nsf/design.h"
#include "platform/nsf/note.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/propstr.h"
#include "webfilter/fieldcopy.h"

namespace {

// ProcessXPageDependencies answers with the first three codes. kMissingFromSource goes only into
// the log, as the status of a line about a dependency the source lacks; HandleDependency returns
// nothing, so such a line does not end the scan.
constexpr std::uint16_t kBadDocument = 257;
constexpr std::uint16_t kNoText = 259;
constexpr std::uint16_t kNoMemory = 263;
constexpr std::uint16_t kMissingFromSource = 1028;
// Find copies an image name into a buffer of kNameMax + 1 bytes without checking its length, so a
// name has to be cut to this length before it gets there; the extra byte keeps the closing NUL.
constexpr std::size_t kNameMax = 259;     // the name buffer holds 260 bytes
constexpr std::size_t kLogLineMax = 131;  // the log line buffer holds 132 bytes
constexpr const char* kContextTag = "html2";

// The values index the table in TextsOf, so the order here and the order of its rows must change
// together.
enum class Kind { kScript, kFileResource, kForm, kView, kImage, kCustomControl };

// The first two texts are endings that Status puts after the name. The others are printf formats
// that FormatLine fills with the name, so each of them needs exactly one %s.
struct KindTexts {
  const char* exists;
  const char* missing;
  const char* deletion_failed;
  const char* copy_failed;
  const char* overwritten;
  const char* not_overwritten;
  const char* missing_from_source;  // null: nothing is logged
};

const KindTexts& TextsOf(Kind kind) {
  static const KindTexts kTexts[] = {
      {" exists", " does not exist in this database", "Attempt to overwrite JS Script Library '%s' - deletion failed.",
       "Attempt to overwrite JS Script Library '%s' - copy failed.", "Successfully overwrote JS Script Library '%s'.",
       "JS Script Library '%s' exists - not overwritten.", nullptr},
      {" exists", " does not exist in this database", "Attempt to overwrite file resource '%s' - deletion failed.",
       "Attempt to overwrite file resource '%s' - copy failed.", "Successfully overwrote file resource '%s'.",
       "File resource '%s' exists - not overwritten.", "Dependency file resource '%s' not found in source db"},
      {" form exists", " form does not exist in this database", "Attempt to overwrite form '%s' - deletion failed.",
       "Attempt to overwrite form '%s' - copy failed.", "Successfully overwrote form '%s'.",
       "Form '%s' exists - not overwritten.", "Dependency form '%s' not found in source db"},
      {" view exists", " view does not exist in this database", "Attempt to overwrite view '%s' - deletion failed.",
       "Attempt to overwrite view '%s' - copy failed.", "Successfully overwrote view '%s'.",
       "View '%s' exists - not overwritten.", "Dependency view '%s' not found in source db"},
      {" image resource exists", " image resource does not exist in this database",
       "Attempt to overwrite image resource '%s' - deletion failed.",
       "Attempt to overwrite image resource '%s' - copy failed.", "Successfully overwrote image resource '%s'.",
       "Image resource '%s' exists - not overwritten.", "Dependency image resource '%s' not found in source db"},
      {" exists", " does not exist in this database", "Attempt to overwrite Custom Control '%s' - deletion failed.",
       "Attempt to overwrite Custom Control '%s' - copy failed.", "Successfully overwrote Custom Control '%s'.",
       "Custom Control '%s' exists - not overwritten.", nullptr},
  };
  return kTexts[static_cast<int>(kind)];
}

// What one scan works with, beside the import context that holds the parse.
struct XPageScan {
  // Borrowed: ProcessXPageDependencies builds the import before the scan and destroys it
  // afterwards.
  htmlimport_info* import = nullptr;
  std::uint32_t source_db = 0;
  // 0 means report only: HandleDependency then shows status lines and copies nothing.
  std::uint32_t target_db = 0;
  int overwrite = 0;
};

// One line of the format with the name, cut to the log line's buffer at a character boundary.
std::string FormatLine(const char* format, const std::string& name) {
  std::string text;
  // The first call only measures. The text gets n + 1 bytes because snprintf also writes a NUL,
  // which the second resize drops again. A format that yields nothing or fails gives an empty
  // line.
  const int n = std::snprintf(nullptr, 0, format, name.c_str());
  if (n > 0) {
    text.resize(static_cast<std::size_t>(n) + 1);
    std::snprintf(text.data(), text.size(), format, name.c_str());
    text.resize(static_cast<std::size_t>(n));
  }
  return std::string(Utf8Cut(text, kLogLineMax));
}

void Log(plat::STATUS status, const char* format, const std::string& name) {
  plat::LogText(status, FormatLine(format, name));
}

void Status(const std::string& name, const char* words) { ShowStatusMessage((name + words).c_str()); }

// The name cut to the name buffer at a character boundary.
std::string Bounded(std::string_view name) { return std::string(Utf8Cut(name, kNameMax)); }

// Answers nonzero when the database has the design element and puts its id in note_id. The
// client_side flag matters for script libraries only, and the session is used for images only.
int Find(Kind kind, LSXLsiSession* session, std::uint32_t db, const std::string& name, bool client_side,
         std::uint32_t* note_id) {
  switch (kind) {
    case Kind::kScript:
      return FindJavaScriptLibraryNote(db, name.c_str(), note_id, client_side ? 1 : 0);
    case Kind::kFileResource:
      return FindFileResourceNote(db, name.c_str(), note_id);
    case Kind::kForm:
      return FindFormNote(db, name.c_str(), note_id);
    case Kind::kView:
      return FindViewNote(db, name.c_str(), note_id);
    case Kind::kImage: {
      char buffer[kNameMax + 1] = {};
      // Relies on the name being at most kNameMax bytes; the zeroed buffer supplies the
      // terminator.
      std::memcpy(buffer, name.data(), name.size());
      return FindImageResourceNote(session, db, buffer, note_id, nullptr, nullptr);
    }
    case Kind::kCustomControl:
      return FindCustomControlNote(db, name.c_str(), note_id);
  }
  return 0;
}

// Copies the source's note into the target. The copy is saved first; the target's old note goes only
// once the copy is stored (and only when it is not the note the copy just replaced), so that a failed
// copy never loses the target's design element.
plat::STATUS CopyNote(std::uint32_t source_db, std::uint32_t source_id, std::uint32_t target_db,
                      std::uint32_t old_target_id, bool* deletion_failed) {
  *deletion_failed = false;
  plat::nsf::NOTEHANDLE source = 0;
  plat::STATUS s = plat::nsf::NoteOpen(source_db, source_id, 0, &source);
  if (s != plat::NOERROR) return s;
  plat::nsf::NOTEHANDLE copy = 0;
  s = plat::nsf::NoteCopyToDatabase(source, target_db, &copy);
  // The source is closed before the copy's status is tested, and the copy is closed below before
  // the update's status is tested, so the early returns leave neither note open.
  plat::nsf::NoteClose(source);
  if (s != plat::NOERROR) return s;
  s = plat::nsf::NoteUpdate(copy, plat::nsf::NOTE_UPDATE_FORCE);
  plat::nsf::NOTEID new_id = 0;
  if (s == plat::NOERROR) plat::nsf::NoteIdGet(copy, &new_id);
  plat::nsf::NoteClose(copy);
  if (s != plat::NOERROR) return s;
  // An old id of 0 means the target had no such element, so there is nothing to delete. If the old
  // id was 40 and the copy was stored as 52, note 40 goes; if the copy was stored as 40 again,
  // deleting it would remove the new copy.
  if (old_target_id && old_target_id != new_id) {
    const plat::STATUS d = plat::nsf::NoteDelete(target_db, old_target_id, 1);
    if (d != plat::NOERROR) {
      *deletion_failed = true;
      // The new copy is already stored at this point; the flag lets the caller log a failed
      // deletion rather than a failed copy.
      return d;
    }
  }
  return plat::NOERROR;
}

// Handles one dependency in one of two modes. Without a target it only shows whether the source
// has the element. With one it looks in the source, then in the target, and copies unless the
// element is already there and overwriting was not asked for. Failures are logged and the walk
// goes on with the next element.
void HandleDependency(XPageScan& scan, Kind kind, const std::string& name, bool client_side) {
  const KindTexts& t = TextsOf(kind);
  LSXLsiSession* session = scan.import->session;
  std::uint32_t source_id = 0;
  if (!Find(kind, session, scan.source_db, name, client_side, &source_id)) {
    if (!scan.target_db) Status(name, t.missing);
    else if (t.missing_from_source) Log(kMissingFromSource, t.missing_from_source, name);
    return;
  }
  if (!scan.target_db) {
    Status(name, t.exists);
    return;
  }
  std::uint32_t target_id = 0;
  // Uses the same client_side flag as the source lookup, so that a client-side library is compared
  // with a client-side one.
  const bool in_target = Find(kind, session, scan.target_db, name, client_side, &target_id) != 0;
  if (in_target && !scan.overwrite) {
    Log(plat::NOERROR, t.not_overwritten, name);
    return;
  }
  bool deletion_failed = false;
  const plat::STATUS s = CopyNote(scan.source_db, source_id, scan.target_db, in_target ? target_id : 0,
                                  &deletion_failed);
  if (s != plat::NOERROR) Log(s, deletion_failed ? t.deletion_failed : t.copy_failed, name);
  else Log(plat::NOERROR, t.overwritten, name);
}

// The value of the last attribute of the name (compared with case), or null.
const char* LastAttribute(XPageScan& scan, const cleaner_node_info* node, const char* attribute,
                          bool needs_slash) {
  // The result points into the parsed tree, so it must be copied before ReleaseImportTree runs;
  // the callers do so through Bounded.
  const char* value = nullptr;
  for (cleaner_attr_info* a = node->attributes; a; a = a->next) {
    scan.import->attribute_cursor = a;
    if (!a->name || std::strcmp(a->name, attribute) != 0 || !a->value) continue;
    // With needs_slash a value counts only if it begins with a slash, and the slash is dropped:
    // "/lib.js" gives "lib.js", while "lib.js" is passed over and leaves an earlier match in
    // place.
    if (needs_slash && a->value[0] != '/') continue;
    value = needs_slash ? a->value + 1 : a->value;
  }
  scan.import->attribute_cursor = nullptr;
  return value;
}

// Both name and value are compared with case, so "True" does not match "true". One matching
// attribute is enough, even if a later one of the same name differs.
bool HasAttributeValue(const cleaner_node_info* node, const char* attribute, const char* value) {
  for (const cleaner_attr_info* a = node->attributes; a; a = a->next)
    if (a->name && std::strcmp(a->name, attribute) == 0 && a->value && std::strcmp(a->value, value) == 0) return true;
  return false;
}

// Reports the first gotoPage value that begins with a slash and ignores later ones. It looks in
// the source database only and shows a status line even when a target is given; the page itself is
// never copied. A custom control of the name is preferred to an XPage.
void GotoPage(XPageScan& scan, const cleaner_node_info* node) {
  for (const cleaner_attr_info* a = node->attributes; a; a = a->next) {
    if (!a->name || std::strcmp(a->name, "gotoPage") != 0 || !a->value || a->value[0] != '/') continue;
    const std::string page = Bounded(a->value + 1);
    if (FindCustomControlNote(scan.source_db, page.c_str(), nullptr)) Status(page, " exists (cc via gotoPage)");
    else if (FindXPageOrFileResource(scan.import->session, scan.source_db, page.c_str(), nullptr))
      Status(page, " exists (xpage via gotoPage)");
    else Status(page, " does not exist in this database  (via gotoPage)");
    return;
  }
}

void HandleElement(XPageScan& scan, const cleaner_node_info* node) {
  const std::string_view element(node->element);
  std::string name;
  if (element == "xp:script") {
    if (const char* v = LastAttribute(scan, node, "src", true)) name = Bounded(v);
    // The library is looked up without its suffix: "/util.jss" arrives here as "util.jss" and
    // becomes "util". The size test keeps a name that is nothing but ".jss" from becoming empty.
    if (name.size() > 4 && plat::EqualsNoCase(std::string_view(name).substr(name.size() - 4), ".jss"))
      name.resize(name.size() - 4);
    HandleDependency(scan, Kind::kScript, name, HasAttributeValue(node, "clientSide", "true"));
  } else if (element == "xp:bundle") {
    if (const char* v = LastAttribute(scan, node, "src", true)) name = Bounded(v);
    HandleDependency(scan, Kind::kFileResource, name, false);
  } else if (element == "xp:dominoDocument") {
    if (const char* v = LastAttribute(scan, node, "formName", false)) name = Bounded(v);
    HandleDependency(scan, Kind::kForm, name, false);
  } else if (element == "xp:dominoView") {
    if (const char* v = LastAttribute(scan, node, "viewName", false)) name = Bounded(v);
    HandleDependency(scan, Kind::kView, name, false);
  } else if (element == "xp:image") {
    if (const char* v = LastAttribute(scan, node, "url", true)) name = Bounded(v);
    HandleDependency(scan, Kind::kImage, name, false);
  } else if (element.starts_with("xc:")) {
    // The ".xsp" suffix stays whole: the element part is cut so that both fit the name buffer.
    name = Bounded(element.substr(3).substr(0, kNameMax - 4));
    // The cut leaves at most 255 bytes, and the 4 of the suffix bring the name to 259, which is
    // kNameMax. For example, "xc:header" becomes "header.xsp".
    name = std::string(Utf8Cut(name, kNameMax - 4)) + ".xsp";
    HandleDependency(scan, Kind::kCustomControl, name, false);
    GotoPage(scan, node);
  }
}

// Visits the node, its children and its following siblings in document order, without recursion so that
// deep documents cannot exhaust the stack.
void CopyXPageResources(XPageScan& scan, const cleaner_node_info* first) {
  if (!first) return;
  // The walk ends when climbing gets back to this parent, so nodes outside the starting sibling
  // list are not visited. For a list without a parent it is null, and climbing past the top ends
  // the walk the same way.
  const cleaner_node_info* stop = first->parent;
  for (const cleaner_node_info* node = first; node;) {
    // End tags are left out, so an element is not handled a second time when its closing tag has a
    // node of its own.
    if (node->element && (node->kind == kNodeStartTag || node->kind == kNodeStartEndTag)) HandleElement(scan, node);
    if (node->content) {
      node = node->content;
      continue;
    }
    while (node && node != stop && !node->next) node = node->parent;
    // The climb above stopped at a node with a following sibling, or at the end of the walk.
    node = (node && node != stop) ? node->next : nullptr;
  }
}

std::uint16_t ScanXPageTree(XPageScan& scan) {
  htmlimport_info* import = scan.import;
  // The counts are copied now because they are needed after ReleaseImportTree. Without a parser
  // both count as 0 and the walk below is skipped.
  const std::uint32_t errors = import->parser ? import->parser->errors : 0;
  const std::uint32_t warnings = import->parser ? import->parser->warnings : 0;
  // A single parse error keeps the whole page from being walked, so nothing is reported or copied
  // from a damaged document. Warnings do not stop the walk.
  if (g_CleanerSettings.markup && import->parser && errors == 0) {
    import->status = 0;
    CopyXPageResources(scan, import->root ? import->root->content : nullptr);
  }
  ReleaseImportTree(import);
  DeInitCleaner();
  // Answers 2 for errors, 1 for warnings only and otherwise the import's status.
  // ProcessXPageDependencies turns 2 into kBadDocument and 1 into success.
  if (errors) return 2;
  if (warnings) return 1;
  return import->status;
}

}  // namespace

int FindXPageOrFileResource(LSXLsiSession*, std::uint32_t db, const char* name, std::uint32_t* note_id) {
  if (!db || !name) return 0;
  plat::nsf::NOTEID id = 0;
  // Any failure of the lookup counts as not found, and note_id is then left untouched. The session
  // is not used.
  if (plat::nsf::DesignFindByName(db, name, plat::nsf::NOTE_CLASS_FORM, "*gK", &id) != plat::NOERROR) return 0;
  if (note_id) *note_id = id;
  return 1;
}

std::uint16_t ProcessXPageDependencies(LSXLsiSession* session, std::uint32_t source_db, std::uint32_t target_db,
                                       const plat::TIMEDATE* target_db_id, const plat::TIMEDATE* source_replica_id,
                                       const plat::TIMEDATE* target_replica_id, const char* xml,
                                       std::size_t length, const char* options) {
  (void)target_db_id;
  // The replica ids are only tested for presence; their values are not used here.
  if (target_db && (!source_replica_id || !target_replica_id)) return kBadDocument;
  if (!session) return kNoMemory;
  // Taken before the import is allocated and held until the function returns, so it covers the
  // parse, the walk and the cleanup.
  const ScopedHtmlImportLock lock;
  void* block = PoolAllocatePointer(session, __LINE__, kContextTag, sizeof(htmlimport_info), 1);
  if (!block) return kNoMemory;
  // The pool gives raw memory, so the object is constructed in place here and its destructor must
  // be called by hand before PoolFree.
  auto* import = new (block) htmlimport_info{};
  import->session = session;
  XPageScan scan{import, source_db, target_db, 0};
  import->resource_db = source_db;
  if (options) {
    char value[16] = {};
    // Only "Yes", in any case, turns overwriting on; a missing property or another value leaves it
    // off. The length passed keeps the last byte of the buffer as a NUL.
    scan.overwrite = GetPropertyValueN(options, "Overwrite=", value, sizeof value - 1) == 1 &&
                             plat::EqualsNoCase(value, "Yes")
                         ? 1
                         : 0;
  }
  std::uint16_t result = 0;
  if (!MakeImportOptionCopy(import, options, 201, 1024, nullptr)) {
    result = kNoMemory;
  } else if (!xml || length == 0 || length > 0xFFFFFFFFu) {
    // An empty text is no text: the parser would take a length of 0 as a terminated text and read on.
    result = kNoText;
  } else {
    // The cast loses nothing, because longer texts were turned away above.
    result = ParseXmlString(xml, static_cast<std::uint32_t>(length), "indent", import);
    if (result == 0) {
      result = ScanXPageTree(scan);
      if (result == 1) result = 0;
      else if (result == 2) result = kBadDocument;
    } else {
      // ScanXPageTree does this cleanup itself, so it is repeated only on the path where the parse
      // failed and the scan did not run.
      ReleaseImportTree(import);
      DeInitCleaner();
    }
  }
  // Every path after the allocation comes through here, including a failed option copy, so the
  // import is released in one place.
  ReleaseImportOptionCopy(import);
  import->~htmlimport_info();
  PoolFree(session, __LINE__, kContextTag, import);
  return result;
}
