// The first phase of the iteration export: arguments and options, the definition note, the format and
// JSON flavour, file names and directories, the log file, the output file and buffer, the database, the
// rendering property string for rich-text items, related documents, repeat settings and the item lists.
// Also the run state's readers, writers and release.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/webguard.h"
#include "collection/iterrun.h"
#include "collection/outputname.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/log.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/os/path.h"
#include "platform/time/time.h"
#include "richtext/item/htmlout.h"
#include "platform/core/host.h"
#include "session/datetime.h"
#include "session/dbnotes.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/propstr.h"
#include "session/utilities.h"

namespace nsf = plat::nsf;

namespace {

constexpr const char* kTag = "colli.cpp";
constexpr const char* kRule = "--------------------------------------------------\n";

// A null text or a null part counts as not found, so callers can pass optional strings without
// testing them first.
bool ContainsNoCase(const char* text, const char* part) { return text && part && FindNoCase(text, part); }
// Only the length of the prefix is compared, so "JSON with HTML" starts with "JSON". A text
// shorter than the prefix fails at its own terminator.
bool StartsNoCase(const char* text, const char* part) {
  return text && strncasecmp(text, part, std::strlen(part)) == 0;
}

// Gives an empty string for no note, for a failed read and for an empty item alike. That is why
// ReadRelated can call it without a definition note and simply fall back to the property string.
std::string ItemText(nsf::NOTEHANDLE note, const char* name, std::size_t cap) {
  std::string t;
  if (!note || nsf::ItemGetText(note, name, &t, cap) != plat::NOERROR) return {};
  return t;
}

// Returns the first of the two variables that is set and not empty, exactly as it stands; no
// trailing separator is added to it.
std::string TempDir() {
  for (const char* v : {"TEMP", "TMP"}) {
    const char* t = std::getenv(v);
    if (t && *t) return t;
  }
  return "c:\\temp\\";
}

// The last argument asks for cleared memory. IterSetup relies on that: it tests work_dir[0] to
// find out whether a directory has been stored yet.
char* TakeDirectoryBuffer(iterrun_info* run) {
  return static_cast<char*>(PoolAllocatePointer(run->session, __LINE__, kTag, kIterDirectorySize, 1));
}

// The size must be at least 1, because size - 1 would wrap at zero. Longer text is cut by bytes
// and the result is always terminated: a 12-byte field such as the separator keeps at most 11
// bytes.
void CopyCapped(char* out, std::size_t size, std::string_view text) {
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Ends the setup on a failure: log lines (when the log is open), release, status.
void FailSetup(iterrun_info* run, std::uint16_t status, const char* log_text, bool set_status = true) {
  // The log lines have to come before IterRelease, which closes the log file and clears the
  // collection's pointer to it. The collection itself stays alive, so its status can still be read
  // after the release.
  NuvexCollection* c = run->collection;
  if (c->export_log) {
    std::fputs(kRule, c->export_log);
    if (log_text) std::fputs(log_text, c->export_log);
  }
  // With set_status false the collection keeps the status it had. The empty collection uses this,
  // as having nothing to export is not recorded as an error.
  if (set_status) c->last_error = status;
  IterRelease(run);
}

// The definition note named by DirectHandle=: a note open in this process, never inside a web run (the
// item front doors' handle-option reader holds that rule for every handle-valued option).
std::uint16_t ReadDirectHandle(iterrun_info* run) {
  // The copy is bounded by property_length and gives the reader a terminated string.
  const std::string options(run->properties, run->property_length);
  std::uint32_t handle = 0;
  const plat::STATUS status = ReadNoteHandleOption(run->session, options.c_str(), "DirectHandle=", &handle);
  // Here 1 means that a handle was found. Any other status goes back to IterSetup, which stops on
  // a non-zero one and carries on without a definition note on 0.
  if (status != 1) return static_cast<std::uint16_t>(status);
  // The handle is borrowed: IterRelease closes the run's document notes but leaves this one open
  // for whoever opened it.
  run->definition_note = handle;
  return 0;
}

// Lets the definition note's format text override the caller's mode. It has to run before anything
// that asks IsCSV, IsJSON, IsXML or ModeWord, since those answers come from the mode set here.
void ApplyFmt(iterrun_info* run) {
  const std::string fmt = ItemText(run->definition_note, "Fmt", 63);
  if (fmt.empty()) return;
  const char* f = fmt.c_str();
  // Plain assignment, not a bitwise or: a recognised format drops every bit the caller passed,
  // body bits included. Text that starts with none of the three names keeps the caller's mode, and
  // the body bits below are added to it.
  if (StartsNoCase(f, "JSON")) run->mode = kIterJSON;
  else if (StartsNoCase(f, "XML")) run->mode = kIterXML;
  else if (StartsNoCase(f, "CSV")) run->mode = kIterCSV;
  const bool with = ContainsNoCase(f, "with");
  // "XML HTML" gives kIterXML plus kIterHtmlBody, while "XML with HTML" stays plain kIterXML.
  // "JSON with plain" sets no body bit either but still turns on plain_lines; "JSON plain" does
  // both.
  if (ContainsNoCase(f, "HTML") && !with) {
    run->mode |= kIterHtmlBody;
  } else if (ContainsNoCase(f, "plain")) {
    if (!with) run->mode |= kIterPlainBody;
    run->plain_lines = true;
  }
}

// The flavour is settled in order of precedence: JSONFormat=, then a start UNID, then the separate
// yes/no keys. The Domino and Salesforce settings that depend on it are filled in last, so they
// hold whichever way the flavour was chosen.
void ChooseFlavour(iterrun_info* run) {
  char value[kPropertyValueCap + 1] = {};
  const bool json = run->mode & kIterJSON;
  const bool xml = run->mode & kIterXML;
  auto metadata_yes = [&] {
    char v[11] = {};
    return run->Value("DominoMetadata=", v, 10) && strcasecmp(v, "Yes") == 0;
  };
  if (json && run->Value("JSONFormat=", value, kPropertyValueCap) && value[0]) {
    // The first matching word wins, so a value holding both "Cloud" and "Watson" is Cloudant. A
    // value that matches nothing leaves kNone, and the separate keys below are then still
    // consulted.
    if (FindNoCase(value, "Cloud")) run->flavour = IterFlavour::kCloudant;
    else if (FindNoCase(value, "Domino") || FindNoCase(value, "Note")) run->flavour = IterFlavour::kDomino;
    else if (FindNoCase(value, "salesforce")) run->flavour = IterFlavour::kSalesforce;
    else if (FindNoCase(value, "mongo")) run->flavour = IterFlavour::kMongoDB;
    else if (FindNoCase(value, "watson")) run->flavour = IterFlavour::kWatson;
    // The raw mode bits are tested here, so this applies to a mode carrying both the JSON and the
    // XML bit, although IsXML() is false for such a mode.
    if (run->flavour != IterFlavour::kDomino && xml && metadata_yes())
      run->domino_metadata = run->include_unid = run->include_parent_unid = run->omit_zero_parent = true;
  } else if (json && run->start_unid) {
    run->flavour = IterFlavour::kDomino;
  } else if (xml && metadata_yes()) {
    // Unlike the Domino flavour, plain XML metadata leaves omit_zero_parent false.
    run->domino_metadata = run->include_unid = run->include_parent_unid = true;
  }
  if (json && run->flavour == IterFlavour::kNone) {
    // The order of the table decides when several keys say Yes: with Domino=Yes and Watson=Yes the
    // loop stops at Domino.
    const std::pair<const char*, IterFlavour> keys[] = {{"Cloudant=", IterFlavour::kCloudant},
                                                        {"Domino=", IterFlavour::kDomino},
                                                        {"MongoDB=", IterFlavour::kMongoDB},
                                                        {"Salesforce=", IterFlavour::kSalesforce},
                                                        {"Watson=", IterFlavour::kWatson}};
    for (const auto& [key, flavour] : keys) {
      // The capacity passed to Value leaves out the terminator, so the array is one byte larger
      // than the 10 asked for. The other fixed-size reads in this phase follow the same pattern.
      char v[11] = {};
      if (run->Value(key, v, 10) && strcasecmp(v, "Yes") == 0) {
        run->flavour = flavour;
        break;
      }
    }
  }
  if (run->flavour == IterFlavour::kDomino) {
    char v[11] = {};
    // For the Domino flavour metadata is on unless the option says No. The four flags are assigned
    // together, replacing whatever the branches above left in them.
    const bool off = run->Value("DominoMetadata=", v, 10) && strcasecmp(v, "No") == 0;
    run->domino_metadata = run->include_unid = run->include_parent_unid = run->omit_zero_parent = !off;
  }
  if (run->flavour == IterFlavour::kSalesforce) {
    if (!run->Value("SalesforceIDItem=", run->sfdc_item, 35)) std::strcpy(run->sfdc_item, "$SFDC");
  }
}

// The folder is an option value, stored text (LMBCS) as the rendering reads it too; the run keeps its
// host form (UTF-8), so that the field files and the pictures of their pages share one folder.
void ReadAttachDir(iterrun_info* run) {
  char value[kPropertyValueCap + 1] = {};
  // Cleared first because the function runs twice in a setup without a file: once from IterSetup
  // and again from BuildRenderProperties. An AttachmentDirectory= that is missing or empty falls
  // through to ImageDirectory=.
  run->attach_dir[0] = '\0';
  if ((run->Value("AttachmentDirectory=", value, kPropertyValueCap) && value[0]) ||
      (run->Value("ImageDirectory=", value, kPropertyValueCap) && value[0]))
    CopyCapped(run->attach_dir, kIterDirectorySize, plat::charset::LmbcsToUtf8(value));
}

// The rendering property string: the format's options, the caller's, the directories (each quoted by
// the one quoting rule), the fragment and newline options. 1028 when a directory cannot be quoted.
std::uint16_t BuildRenderProperties(iterrun_info* run) {
  std::string props;
  // The literals end with a blank because the caller's property text is appended directly behind
  // them. A body mode (HTML or plain) gets no format option at all.
  if (run->mode & (kIterHtmlBody | kIterPlainBody)) props = "";
  else if (run->IsXML()) props = "XML='Yes' UseXMLEntities='yes' Generation='whole' AllowRemoteImages='yes' ";
  else if (run->IsJSON()) props = "JSON='Yes' ";
  else props = "CSV='Yes' ";
  props.append(run->properties, run->property_length);
  if (!run->file_name.empty()) {
    const std::string& name = run->file_name;
    // The extension is the file name's: a dot in a folder above it ("/tmp/a.b/report") is not one.
    const std::size_t name_at = name.find_last_of("/\\");
    const std::size_t dot = name.rfind('.');
    const bool extension = dot != std::string::npos && (name_at == std::string::npos || dot > name_at);
    // For "/tmp/report.json" the last slash is at 4 and the dot at 11, giving "/tmp/report_files".
    // For "/tmp/a.b/report" the dot at 6 lies before the slash at 8, so the whole name is kept:
    // "/tmp/a.b/report_files".
    run->side_dir = (extension ? name.substr(0, dot) : name) + "_files";
    CreateDirectoryPath(run->side_dir.c_str());
    // The pages name the folder relative to the export file; the path may use either separator.
    const std::size_t slash = run->side_dir.find_last_of("/\\");
    // "/tmp/report_files" becomes "report_files", to which the URL option below adds a slash. A
    // side directory without any separator is used whole.
    run->url_dir = slash == std::string::npos ? run->side_dir : run->side_dir.substr(slash + 1);
    CopyCapped(run->attach_dir, kIterDirectorySize, run->side_dir);
    // Collects the results of the quoting calls, so that one test after both branches covers them
    // all.
    std::uint16_t s = 0;
    props += " AttachmentHandling='DISK' ImageHandling='DISK'";
    // The folders are the export file's, in the host's form (UTF-8); the rendering reads option values
    // as stored text (LMBCS), so they are handed over in that form and come back as these folders. The
    // URL folder is an option value too: the pages' img src is written from it.
    const std::string stored_dir = plat::charset::Utf8ToLmbcs(run->YesNo("MD5AsName=", 0) ? run->work_dir : run->side_dir);
    // With MD5AsName= the rendering gets the working directory for both folders and an empty URL
    // directory; otherwise it gets the side directory and its last component. run->attach_dir is
    // the side directory in both cases.
    if (run->YesNo("MD5AsName=", 0)) {
      s |= AppendQuotedOption(&props, "AttachmentDirectory=", stored_dir);
      s |= AppendQuotedOption(&props, "ImageDirectory=", stored_dir);
      props += " DefaultURLDirectory='' ";
    } else {
      s |= AppendQuotedOption(&props, "AttachmentDirectory=", stored_dir);
      s |= AppendQuotedOption(&props, "ImageDirectory=", stored_dir);
      s |= AppendQuotedOption(&props, "DefaultURLDirectory=", plat::charset::Utf8ToLmbcs(run->url_dir + "/"));
      props += " ImageUNIDAsPrefix='Yes' ";
    }
    if (s) return 1028;
  } else {
    ReadAttachDir(run);
  }
  std::size_t n = std::strlen(run->attach_dir);
  // The bound keeps room for the backslash and the terminator. A length of 2046 puts them at 2046
  // and 2047, the last byte; a length of 2047 is left without the backslash. An empty directory
  // stays empty, so it can still be told from a set one.
  if (n && run->attach_dir[n - 1] != '\\' && n + 1 < kIterDirectorySize) {
    run->attach_dir[n] = '\\';
    run->attach_dir[n + 1] = '\0';
  }
  if (run->IsCSV() || run->IsXML()) props += " Generation='Fragment'";
  props += " AddNewlines='No'";
  // The size counts the terminator, which the memcpy below copies along with the text. The block
  // belongs to the run and is returned to the pool by IterRelease.
  run->render_props_size = static_cast<std::uint32_t>(props.size() + 1);
  run->render_props = static_cast<char*>(PoolAllocatePointer(run->session, __LINE__, kTag, run->render_props_size, 0));
  if (!run->render_props) return 263;
  std::memcpy(run->render_props, props.c_str(), props.size() + 1);
  return 0;
}

void OpenLog(iterrun_info* run) {
  char value[kPropertyValueCap + 1] = {};
  // A log needs both a file export and a Logging= value other than None. Without them the
  // collection's log stays closed and FailSetup writes no lines.
  if (!run->to_file || !run->Value("Logging=", value, kPropertyValueCap) || !value[0] ||
      strcasecmp(value, "None") == 0)
    return;
  NuvexCollection* c = run->collection;
  // Any value that contains "Error" gives level 1; everything else, "Yes" for example, gives level
  // 2.
  c->export_log_level = FindNoCase(value, "Error") ? 1 : 2;
  const std::string& name = run->file_name;
  const std::size_t dot = name.rfind('.');
  const std::string log_name = (dot == std::string::npos ? name : name.substr(0, dot)) + ".log";
  // A resumed run appends to the existing log, just as IterSetup appends to the existing output
  // file. A log that cannot be opened does not stop the export, as nothing is returned from here.
  OpenExportLogFile(c, log_name, run->resume_pending, run->ModeWord());
}

void ReadSeparator(iterrun_info* run) {
  char value[kPropertyValueCap + 1] = {};
  std::strcpy(run->separator, ",");
  if (!run->IsCSV() || !run->Value("Separator=", value, kPropertyValueCap) || !value[0]) return;
  // The three words stand for characters that are awkward to write in a property string. Any other
  // value is taken literally, so ";" or "||" work as they are, up to the 11 bytes the field holds.
  if (strcasecmp(value, "comma") == 0) std::strcpy(run->separator, ",");
  else if (strcasecmp(value, "caret") == 0) std::strcpy(run->separator, "^");
  else if (strcasecmp(value, "tab") == 0) std::strcpy(run->separator, "\t");
  else CopyCapped(run->separator, sizeof run->separator, value);
}

void WriteDirectPrint(iterrun_info* run) {
  char value[kPropertyValueCap + 1] = {};
  if (!run->Value("DirectPrint=", value, kPropertyValueCap) || !value[0]) return;
  // The name goes into header lines: line ends and double quotes are dropped.
  std::string name;
  // Dropping these characters keeps the name inside its quoted header parameter: a quote would end
  // the parameter and a line end would end the header line. For example, a"b.csv is sent as
  // ab.csv.
  for (const char* p = value; *p; ++p)
    if (*p != '\r' && *p != '\n' && *p != '"') name.push_back(*p);
  if (run->IsJSON()) run->Printf("Content-Type: application/json\r\n\r\n");
  else if (run->IsXML()) run->Printf("Content-Type: text/xml\r\n\r\n");
  else
    run->Printf("Content-Type: text/csv; name=\"%s\"\r\nContent-Disposition: attachment; filename=\"%s\"\r\n\r\n",
                name.c_str(), name.c_str());
}

// The database of the collection's current slot. False when the setup ends here.
bool OpenDatabase(iterrun_info* run) {
  NuvexCollection* c = run->collection;
  char message[kMessageBufferSize];
  const char* mode = run->ModeWord();
  const bool named = !run->file_name.empty();
  // An empty collection ends the run without setting a status, yet false is returned so that
  // IterSetup stops. IterSetup then answers the collection's earlier status, or 1 when that is 0.
  if (!c->first_entry) {
    if (run->debug_level > 0) {
      if (named) std::snprintf(message, sizeof message, "No documents selected for %s file '%s'", mode, run->file_name.c_str());
      else std::snprintf(message, sizeof message, "No documents selected for %s file", mode);
      IterReport(message, 0);
    }
    FailSetup(run, 0, "Database handle is NULL\n", false);
    return false;
  }
  std::string server, path;
  // A stored path for the current slot comes first, with its server name if there is one. The
  // replica id of the first entry is the fallback, and the server name is then empty.
  if (c->current_slot < c->slot_count && c->file_paths[c->current_slot] && c->file_paths[c->current_slot][0]) {
    path = c->file_paths[c->current_slot];
    if (c->server_names[c->current_slot]) server = c->server_names[c->current_slot];
  } else if (c->first_entry->flags & 1) {
    char p[64];
    // The second word is printed first and each word is padded to eight digits. Innards[1] =
    // 0x1A2B and Innards[0] = 0x3C give "__00001A2B0000003C.nsf".
    std::snprintf(p, sizeof p, "__%08X%08X.nsf", static_cast<unsigned>(c->first_entry->link.replica.Innards[1]),
                  static_cast<unsigned>(c->first_entry->link.replica.Innards[0]));
    path = p;
  } else {
    if (named)
      std::snprintf(message, sizeof message, "Failed to create %s file '%s' - missing filepath", mode, run->file_name.c_str());
    else
      std::snprintf(message, sizeof message, "Failed to create %s file - missing filepath", mode);
    // The message is reported with 257, whereas the status left in the collection is 263.
    IterReport(message, 257);
    std::string line = std::string(message) + "\n";
    FailSetup(run, 263, line.c_str());
    return false;
  }
  // A handle the caller opened for this request and lent the slot is the check: the database is open
  // for this user now, and the export reads through that handle.
  if (c->lent_handle && c->CurrentDatabase() == c->lent_handle) {
    // own_db stays false for a lent handle, which is what keeps IterRelease from closing a
    // database the caller still uses.
    run->db = c->lent_handle;
    run->own_db = false;
    return true;
  }
  std::uint32_t db = 0;
  const plat::STATUS s = OpenDatabaseByName(run->session, server.c_str(), path.c_str(), &db);
  // A zero handle counts as a failure even when the status is 0. The status is replaced by 1028 in
  // that case, so the export cannot end with a success code.
  if (s || !db) {
    if (named) std::snprintf(message, sizeof message, "Error opening database for %s file '%s'", mode, run->file_name.c_str());
    else std::snprintf(message, sizeof message, "Error opening database for %s file", mode);
    IterReport(message, static_cast<std::uint16_t>(s ? s : 1028));
    // The open's status is the export's answer (it used to be left unchanged, answering success).
    FailSetup(run, static_cast<std::uint16_t>(s ? s : 1028), "Database handle is NULL\n");
    return false;
  }
  run->db = db;
  run->own_db = true;
  return true;
}

void ReadRelated(iterrun_info* run) {
  char value[kPropertyValueCap + 1] = {};
  std::string type = ItemText(run->definition_note, "IterType", 64);
  bool present = !type.empty();
  // IncludeRelated= is read only when the definition note has no IterType text, so the note takes
  // precedence over the property string.
  if (!present && run->Value("IncludeRelated=", value, kPropertyValueCap) && value[0]) {
    type = value;
    present = true;
  }
  if (present) {
    if (FindNoCase(type.c_str(), "Response")) run->include_responses = true;
    // Set for any related type, including one without the word "Response"; only include_responses
    // depends on that word.
    run->at_least_once = true;
    std::string form = ItemText(run->definition_note, "IterForm", 64);
    if (form.empty() && run->Value("RestrictRelatedToForm=", value, kPropertyValueCap)) form = value;
    CopyCapped(run->restrict_form, sizeof run->restrict_form, form);
  }
}

void ReadRepeat(iterrun_info* run) {
  char value[kPropertyValueCap + 1] = {};
  // Without a RepeatBy= value nothing further is read, so IncludeHash=, IncludeRepeatInfo= and the
  // second reading of RestrictRelatedToForm= have no effect.
  if (!run->Value("RepeatBy=", value, kPropertyValueCap) || !value[0]) return;
  if (FindNoCase(value, "Chunk")) {
    run->repeat_chunk = run->include_repeat_info = true;
    // Repeating by chunk needs a chunk definition. Without one the repeat is withdrawn, but
    // include_repeat_info stays on unless IncludeRepeatInfo= turns it off below.
    if (!run->Value("RepeatChunk=", run->repeat_chunk_def, 127)) {
      run->repeat_chunk = false;
    } else {
      if (!run->Value("RepeatBody=", run->repeat_body, 63)) std::strcpy(run->repeat_body, "Body");
      const char* star = std::strrchr(run->repeat_chunk_def, '*');
      // Holds the zero-based place of the last asterisk, or -1 for none: "Row*" gives 3.
      run->repeat_star = star ? static_cast<int>(star - run->repeat_chunk_def) : -1;
      run->Value("RepeatChunkSelection=", run->repeat_selection, 255);
    }
  } else if (FindNoCase(value, "Item")) {
    run->repeat_item = true;
    char n[11] = {};
    long count = run->Value("RepeatItems=", n, 10) ? std::strtol(n, nullptr, 10) : 0;
    // The count is held between 1 and 20: 25 becomes 20, while 0, -3, a missing option or text
    // without a number becomes 1. IterSetup may lower it again once the item lists are known.
    run->repeat_count = count >= 21 ? 20 : count >= 1 ? static_cast<std::uint16_t>(count) : 1;
    run->repeat_at_least_once = run->YesNo("RepeatAtLeastOnce=", 0);
  } else if (FindNoCase(value, "Response")) {
    run->repeat_response = run->include_responses = true;
    run->repeat_at_least_once = run->YesNo("RepeatAtLeastOnce=", 0);
  } else if (FindNoCase(value, "attach") || FindNoCase(value, "file")) {
    run->repeat_attachment = run->include_repeat_info = true;
    run->include_no_attachments = run->YesNo("IncludeNoAttachments=", 0);
  } else {
    run->include_repeat_info = false;
  }
  run->include_hash = run->YesNo("IncludeHash=", 0);
  char v[11] = {};
  // This comes after the choice of kind because it overrides that kind's default, which is on for
  // chunks and attachments and off for items and responses. A value other than Yes or No leaves
  // the default.
  if (run->Value("IncludeRepeatInfo=", v, 10)) {
    if (strcasecmp(v, "Yes") == 0) run->include_repeat_info = true;
    else if (strcasecmp(v, "No") == 0) run->include_repeat_info = false;
  }
  char form[kPropertyValueCap + 1] = {};
  // Replaces the form that ReadRelated may have taken from the definition note's IterForm, so in a
  // repeating export the property wins over the note. This is why ReadRepeat has to run after
  // ReadRelated.
  if (run->Value("RestrictRelatedToForm=", form, kPropertyValueCap))
    CopyCapped(run->restrict_form, sizeof run->restrict_form, form);
}

void ReadOutputToEvent(iterrun_info* run) {
  char value[kPropertyValueCap + 1] = {};
  if (!run->Value("OutputToEvent=", value, kPropertyValueCap)) return;
  if (strcasecmp(value, "Yes") == 0) {
    run->output_to_event = true;
    // A piece size of 0 does not mean unlimited: IterPassExportText then hands text over once the
    // cursor has passed 8,192.
    run->piece_size = 0;
    return;
  }
  // The conversion wraps at 65,536: 70000 is taken as 4464, and 65536 as 0, which switches the
  // hand-over off. Text without a leading number, such as "No", gives 0 too.
  const auto n = static_cast<std::uint16_t>(std::strtol(value, nullptr, 10));  // kept in 16 bits
  if (n == 0) {
    run->output_to_event = false;
    return;
  }
  run->output_to_event = true;
  // 100 is raised to 2,048 and 65000 is lowered to 64,382, which is 1,024 bytes below the buffer
  // size. The threshold can therefore be reached before the buffer is full.
  run->piece_size = n < 2048 ? 2048 : n > 64382 ? 64382 : n;
}

std::uint32_t WholeNumber(iterrun_info* run, const char* key) {
  char value[21] = {};
  // An option that is missing, empty, negative or not a number gives 0, so callers cannot tell
  // these cases apart. Larger values stop at 0xFFFFFFFF instead of wrapping.
  if (!run->Value(key, value, 20) || !value[0]) return 0;
  const long long n = std::strtoll(value, nullptr, 10);
  return n < 0 ? 0 : static_cast<std::uint32_t>(std::min<long long>(n, 0xFFFFFFFFll));
}

}  // namespace

void OpenExportLogFile(NuvexCollection* c, const std::string& log_name, bool append, const char* mode_word) {
  c->export_log = IterOpenExportFile(log_name, append);
  char message[kMessageBufferSize];
  if (!c->export_log) {
    std::snprintf(message, sizeof message, "Failed to open log file '%s' for %s", log_name.c_str(), mode_word);
    IterReport(message, 257);
    // Clearing the level along with the null file pointer keeps the two consistent for code that
    // looks at either one.
    c->export_log_level = 0;
    return;
  }
  std::snprintf(message, sizeof message, append ? "Re-Opened log file '%s' for %s" : "Opened log file '%s' for %s",
                log_name.c_str(), mode_word);
  ShowStatusMessage(message);
  const plat::TIMEDATE now = plat::TimeNow();
  char when[128] = {};
  // When the time cannot be formatted the opening line is still written, just without it.
  if (FormatMailDateTime(&now, when))
    std::fprintf(c->export_log, "Opened log file '%s' for export to %s at %s\n%s", log_name.c_str(), mode_word, when,
                 kRule);
  else
    std::fprintf(c->export_log, "Opened log file '%s' for export to %s\n%s", log_name.c_str(), mode_word, kRule);
}

// Opens an export file by its platform name: a regular file only (a directory, device or pipe is
// refused without waiting on it).
std::FILE* IterOpenExportFile(const std::string& name, bool append) {
  std::string host;
  // A non-zero result means that the name has no usable host form, and no file is touched.
  if (plat::os::HostPath(name, &host)) return nullptr;
  // O_NONBLOCK makes opening a pipe for writing fail at once instead of waiting for a reader.
  // O_TRUNC is left out on purpose: nothing may be emptied before the check below has shown what
  // was opened.
  const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0), 0644);
  if (fd < 0) return nullptr;
  struct stat st {};
  // The check is made on the open descriptor rather than on the name, so it describes the very
  // file that will be written, even if the name is pointed elsewhere in the meantime.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  if (!append && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  // Non-blocking mode was needed for the open alone, so it is taken off again before the stream is
  // built on the descriptor.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // fdopen does not truncate, even with "wb"; the ftruncate above did that. On success the stream
  // owns the descriptor and fclose closes it, so it is closed by hand only when fdopen fails.
  std::FILE* f = ::fdopen(fd, append ? "ab" : "wb");
  if (!f) ::close(fd);
  return f;
}

// ---- run state ----

iterrun_info::~iterrun_info() { IterRelease(this); }

// The capacity excludes the terminator: callers pass one less than the size of their array. A zero
// result means that the key was not found, and callers then use their default.
int iterrun_info::Value(const char* key, char* out, std::uint16_t cap) const {
  return GetTokenizedPropertyValueN(index.keys, index.key_lengths, index.count, key, out, cap);
}

int iterrun_info::YesNo(const char* key, int default_value) const {
  char scratch_value[11] = {};
  return GetTokenizedPropertyYesNo(index.keys, index.key_lengths, index.count, key, scratch_value, default_value);
}

bool iterrun_info::Write(std::string_view text) {
  // All or nothing: text that does not fit leaves the buffer and cursor unchanged. One byte is
  // kept for the terminator, so at cursor 65,400 five bytes fit (65,406 in all) and six do not.
  if (!buffer || cursor + text.size() + 1 > kIterBufferSize) return false;
  std::memcpy(buffer + cursor, text.data(), text.size());
  cursor += static_cast<std::uint32_t>(text.size());
  buffer[cursor] = '\0';
  return true;
}

bool iterrun_info::Printf(const char* format, ...) {
  if (!buffer || cursor + 1 >= kIterBufferSize) return false;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer + cursor, kIterBufferSize - cursor, format, args);
  va_end(args);
  if (n < 0) return false;
  // vsnprintf returns the length the whole text would have had, so this also detects output it has
  // cut short. Restoring the terminator at the old cursor drops the partial text, and the limit is
  // the same as in Write.
  if (cursor + static_cast<std::uint32_t>(n) >= kIterBufferSize) {
    buffer[cursor] = '\0';  // what does not fit is not written
    return false;
  }
  cursor += static_cast<std::uint32_t>(n);
  return true;
}

void IterReport(const char* text, std::uint16_t status) {
  ShowStatusMessage(text);
  plat::LogText(status, text);
}

void IterRelease(iterrun_info* run) {
  // Each resource is cleared once it has been freed, so a second call finds nothing to do. That
  // matters because FailSetup releases the run and the destructor then releases it again.
  LSXLsiSession* s = run->session;
  auto free_pointer = [&](auto*& p) {
    if (p) PoolFree(s, __LINE__, kTag, p);
    p = nullptr;
  };
  free_pointer(run->render_props);
  delete run->iteration_chunk;
  run->iteration_chunk = nullptr;
  delete run->chunk_item;
  run->chunk_item = nullptr;
  // A caller's buffer has own_buffer false: it is not freed, and the run merely forgets it on the
  // next line.
  if (run->own_buffer) free_pointer(run->buffer);
  run->buffer = nullptr;
  run->own_buffer = false;
  free_pointer(run->work_dir);
  free_pointer(run->attach_dir);
  free_pointer(run->scratch);
  free_pointer(run->csv_header);
  free_pointer(run->saved_opening);
  free_pointer(run->watson_body);
  free_pointer(run->watson_body_work);
  free_pointer(run->watson_iteration);
  free_pointer(run->watson_iteration_work);
  // The list block came from the pool and was built in place, so it is taken down by hand in the
  // reverse order: the definitions it holds, then its destructor, then the memory.
  if (run->items) {
    FreeItemDefinitions(run->items);
    run->items->~iteritems_info();
    free_pointer(run->items);
  }
  // The session's globals hold a bare pointer to the run's table. It has to be cleared before the
  // reset below frees the table, or it would dangle. A pointer to some other table is left alone.
  if (s && s->globals && run->charset && s->globals->output_charset == run->charset.get())
    s->globals->output_charset = nullptr;
  run->charset.reset();
  // The notes are closed before the database they were opened from, which follows further down.
  if (run->related) nsf::NoteClose(run->related);
  run->related = 0;
  if (run->note) nsf::NoteClose(run->note);
  run->note = 0;
  if (run->output) std::fclose(run->output);
  run->output = nullptr;
  // A lent handle is only forgotten here; the database is closed just when OpenDatabase opened it
  // itself.
  if (run->db && run->own_db) CloseNoteAndDatabase(run->db, 0);
  run->db = 0;
  run->own_db = false;
  if (run->collection && run->collection->export_log) {
    std::fclose(run->collection->export_log);
    run->collection->export_log = nullptr;
  }
}

// ---- setup ----

std::uint16_t IterSetup(iterrun_info* run) {
  NuvexCollection* c = run->collection;
  LSXLsiSession* session = run->session;
  char value[kPropertyValueCap + 1] = {};
  char message[kMessageBufferSize];

  // 1-2.
  run->debug_level = GetDebugLevel();
  c->entries_processed = 0;
  if (!run->properties) {
    run->properties = "";
    run->property_length = 0;
  }
  // A length of 0 means that it was not given, and the text must then be terminated for strlen to
  // measure it.
  if (run->property_length == 0) run->property_length = static_cast<std::uint32_t>(std::strlen(run->properties));
  TokenizePropertyString(run->properties, run->index);
  run->work_dir = TakeDirectoryBuffer(run);
  run->attach_dir = TakeDirectoryBuffer(run);
  run->scratch = TakeDirectoryBuffer(run);
  // One test serves all three requests: FailSetup releases those that succeeded and skips the null
  // ones.
  if (!run->work_dir || !run->attach_dir || !run->scratch) {
    FailSetup(run, 263, nullptr);
    return 263;
  }
  // Inside a web run nothing may be written to a server file.
  if (run->to_file && WebRefusesFilePath(session)) {
    // The refusal comes before the side directory, the log and the output file are created further
    // down, so a refused run leaves nothing behind on disk.
    plat::LogEvent(1028, "%s: file output refused in a web request", session->message_prefix);
    FailSetup(run, 1028, nullptr);
    return 1028;
  }
  // 3.
  if (const std::uint16_t s = ReadDirectHandle(run)) {
    FailSetup(run, s, nullptr);
    return s;
  }
  // This may replace the mode, so it stands ahead of the default file name, the flavour, the
  // character set and the rendering properties, which all depend on it.
  if (run->definition_note) ApplyFmt(run);
  // 4.
  if (run->YesNo("Sort=", 0)) {
    // Titles, categories and the sort from the same options; the result is not the export's.
    c->SortCollection(nullptr, nullptr, nullptr, run->properties);
    // A status left over from the sort would otherwise be handed back as the export's own answer
    // when the collection turns out to be empty.
    c->last_error = 0;
    c->extended_error = 0;
  }
  // 5.
  if (run->Value("ExcludeUNIDs=", value, kPropertyValueCap)) {
    std::string_view rest = value;
    // Walks the comma-separated list. Pieces that do not parse are skipped, those beyond the 50
    // places are ignored, and a trailing comma leaves an empty rest that ends the loop.
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const std::string piece(rest.substr(0, comma));
      plat::UNIVERSALNOTEID unid{};
      if (run->exclusion_count < kIterExcludeMax && ParseUnidText(&unid, piece, 0, 0, 0))
        run->exclusions[run->exclusion_count++] = unid;
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
  // 6.
  if (run->Value("ResumeAfterUNID=", value, kPropertyValueCap) && ParseUnidText(&run->resume, value, 0, 0, 0))
    run->resume_pending = true;
  // 8.
  if (run->to_file) {
    if (!run->file_name.empty()) {
      std::string name = run->file_name.substr(0, 2047);
      // The last backslash is preferred and a slash is looked for only when there is none. The
      // separator is kept, so "/tmp/report.json" gives the working directory "/tmp/".
      std::size_t cut = name.rfind('\\');
      if (cut == std::string::npos) cut = name.rfind('/');
      if (cut != std::string::npos) CopyCapped(run->work_dir, kIterDirectorySize, name.substr(0, cut + 1));
    } else {
      run->file_name = run->IsCSV() ? "export.csv" : (run->mode & kIterJSON) ? "export.json"
                       : (run->mode & kIterXML)  ? "export.xml"
                                                 : "export.txt";
      CopyCapped(run->work_dir, kIterDirectorySize, TempDir());
    }
  } else {
    // From here on an empty file_name means that no file is written, whatever name the caller
    // gave. BuildRenderProperties and the messages rely on that.
    run->file_name.clear();
  }
  // Catches a stream export and a file name without any folder, both of which have left the
  // working directory empty.
  if (!run->work_dir[0]) CopyCapped(run->work_dir, kIterDirectorySize, TempDir());
  // 9-10.
  run->closer = run->output_type && strcasecmp(run->output_type, "xhtml") == 0 ? " /" : "";
  run->start_time = plat::TimeNow();
  run->start_ticks = run->interval_ticks = run->document_ticks = plat::TickCount();
  // 11.
  ChooseFlavour(run);
  // 12.
  run->separate_list_entries = run->IsXML() ? run->YesNo("SeparateListEntries=", 1) : false;
  run->unid_as_folder = run->YesNo("UNIDAsFolder=", 1);
  ReadAttachDir(run);
  // 13.
  run->single = run->flavour == IterFlavour::kDomino || run->start_unid;
  if (run->IsJSON() && run->flavour != IterFlavour::kCloudant) {
    char v[11] = {};
    // Single= can switch the default in either direction, except for Cloudant, which does not read
    // it. A value other than Yes or No changes nothing.
    if (run->Value("Single=", v, 10)) {
      if (strcasecmp(v, "Yes") == 0) run->single = true;
      else if (strcasecmp(v, "No") == 0) run->single = false;
    }
  }
  // 14.
  {
    char v[21] = {};
    const long iso = run->Value("ISODate=", v, 20) ? std::strtol(v, nullptr, 10) : 0;
    // Values from 0 to 7 are kept and anything outside becomes 0, so 8 and -1 behave like a
    // missing option.
    run->iso_date = iso >= 0 && iso <= 7 ? static_cast<std::uint16_t>(iso) : 0;
    // Any SkipDoctype= value except No suppresses the doctype, so the option does not have to say
    // Yes.
    if (run->IsXML() && run->Value("SkipDoctype=", v, 10) && strcasecmp(v, "No") != 0) run->write_doctype = false;
  }
  // 16 (before the property string so that a failure there has nothing more to release).
  std::uint16_t charset = 0;
  // JSON is always written in UTF-8 (171) and Charset= is not even read for it. For the other
  // formats the value "XHTML" is passed over as not naming a character set.
  if (run->IsJSON()) charset = 171;
  else if (run->Value("Charset=", value, kPropertyValueCap) && value[0] && strcasecmp(value, "XHTML") != 0)
    charset = static_cast<std::uint16_t>(CharsetIdFromName(value, 0));
  // XML declares the set its bytes are in: UTF-8 unless Charset= names another known one (an unknown
  // name would leave the text untranslated, which no declaration describes).
  if (run->IsXML() && charset == 0) charset = 171;
  // The variable still holds the Charset= text at this point, because XML reaches a set other than
  // 171 only through that option. Do not reuse it between the two places; the log message below
  // needs it as well.
  if (run->IsXML() && charset != 171) run->charset_name = value;
  if (session->globals) session->globals->output_charset = nullptr;
  if (charset) {
    run->charset = plat::charset::OpenTranslationTable(charset);
    // A named set that cannot be loaded, or that does not write ASCII as ASCII (UTF-16, EBCDIC), cannot
    // carry the separators, quotes and markup the export writes in ASCII: refused, not written garbled.
    if (charset != plat::charset::kCharsetUtf8 && (!run->charset || !plat::charset::CharsetKeepsAscii(charset))) {
      plat::LogEvent(0, "%s: character set '%s' cannot carry the %s export", session->message_prefix, value,
                     run->ModeWord());
      FailSetup(run, plat::ERR_CHARSET_UNKNOWN, nullptr);
      return plat::ERR_CHARSET_UNKNOWN;
    }
    // A UTF-8 table that cannot be loaded is not refused above, so the table may still be null
    // here. charset_id then stays 0.
    if (run->charset) {
      run->charset_id = charset;
      if (session->globals) session->globals->output_charset = run->charset.get();
    }
  }
  run->add_bom = run->YesNo("AddBOM=", 0);
  // 15, 17, 18.
  if (const std::uint16_t s = BuildRenderProperties(run)) {
    // Only the quoting failure is explained in the log; a failed allocation (263) ends the setup
    // with its status alone.
    if (s == 1028) plat::LogEvent(1028, "%s: a directory name holds all four quote characters", session->message_prefix);
    FailSetup(run, s, nullptr);
    return s;
  }
  // 19.
  OpenLog(run);
  // 20.
  run->max_rows = WholeNumber(run, "MaxRowsPerFile=");
  // 21.
  if (run->debug_level > 0) {
    if (!run->file_name.empty())
      std::snprintf(message, sizeof message, "Opening %s file '%s'...", run->ModeWord(), run->file_name.c_str());
    else
      std::snprintf(message, sizeof message, "Generating %s stream...", run->ModeWord());
    IterReport(message, 0);
  }
  // 22.
  if (run->to_file) {
    std::snprintf(message, sizeof message, "Exporting %s file to '%s'...", run->ModeWord(), run->file_name.c_str());
    ShowStatusMessage(message);
    // A resumed run appends to what the earlier one wrote. By now the log is open, so a failure
    // here is also recorded there by FailSetup.
    run->output = IterOpenExportFile(run->file_name, run->resume_pending);
    if (!run->output) {
      std::snprintf(message, sizeof message, "Failed to open %s file '%s'", run->ModeWord(), run->file_name.c_str());
      IterReport(message, 257);
      const std::string line = std::string(message) + "\n";
      FailSetup(run, 263, line.c_str());
      return 263;
    }
    if (run->debug_level > 0) {
      std::snprintf(message, sizeof message, "Open %s file '%s' successfully", run->ModeWord(), run->file_name.c_str());
      IterReport(message, 0);
    }
  }
  // 23.
  if (run->caller_buffer) {
    // Write, Printf and IterPut measure against kIterBufferSize whatever the source of the buffer,
    // so a caller's buffer has to be at least 65,406 bytes long.
    run->buffer = run->caller_buffer;
  } else {
    // The buffer is not cleared: every writer ends its text with a NUL at the cursor and every reader
    // stops at the cursor, so what an earlier run left past it is never read. Sanitizer builds fill it
    // with a non-zero byte instead, so that a reader running past the cursor shows in the tests.
    run->buffer = static_cast<char*>(PoolAllocatePointer(session, __LINE__, kTag, kIterBufferSize, 0));
    if (!run->buffer) {
      FailSetup(run, 263, nullptr);
      return 263;
    }
#if defined(__SANITIZE_ADDRESS__)
    std::memset(run->buffer, 0xA5, kIterBufferSize);
#endif
    run->own_buffer = true;
  }
  run->cursor = 0;
  run->buffer[0] = '\0';
  // 24-27.
  ReadSeparator(run);
  // The header lines go in at the very start of the empty buffer. The byte order mark belongs to
  // the body and therefore follows the blank line that ends them.
  WriteDirectPrint(run);
  if (run->add_bom) run->Write("\xEF\xBB\xBF");
  run->pretty = !run->IsXML() && run->YesNo("PrettyPrint=", 0);
  run->indent = run->pretty ? "\n    " : "";
  // 28.
  if (!OpenDatabase(run)) return c->last_error ? c->last_error : 1;
  // 29-33.
  ReadRelated(run);
  ReadRepeat(run);
  // Any value other than No turns the event on, while a missing option leaves it off.
  run->rich_text_event = run->Value("RichTextEvent=", value, 10) && strcasecmp(value, "No") != 0;
  ReadOutputToEvent(run);
  run->report_interval = WholeNumber(run, "ReportInterval=");
  // 34.
  // Not zero-filled: the constructor sets what is read before it is written.
  void* block = PoolAllocatePointer(session, __LINE__, kTag, sizeof(iteritems_info), 0);
  if (!block) {
    FailSetup(run, 263, nullptr);
    return 263;
  }
  // Built in place inside the pool block. From here on IterRelease runs the destructor as well, so
  // run->items must not be set before the object exists.
  run->items = new (block) iteritems_info();
  run->items->session = session;
  run->items->mode = run->mode;
  run->items->system_fields = run->YesNo("SystemFields=", 0);
  // 35.
  const auto flags = static_cast<std::uint16_t>(run->mode & 0xFF);
  iteritems_info* items = run->items;
  if (run->definition_note) {
    // The definition note takes precedence: when there is one, the caller's item and linked lists
    // are ignored and four lists are read from the note.
    ReadItemDefinitions(session, run->definition_note, "Main", 1, 20, flags, &items->main_count, items->main);
    ReadItemDefinitions(session, run->definition_note, "Prnt", 1, 20, flags, &items->parent_count, items->parent);
    ReadItemDefinitions(session, run->definition_note, "Resp", 1, 20, flags, &items->response_count, items->response);
    ReadItemDefinitions(session, run->definition_note, "Link", 1, 20, flags, &items->linked_count, items->linked);
  } else if (run->item_list && run->item_list[0] && std::strcmp(run->item_list, "*") != 0) {
    std::uint16_t s = ParseItemList(session, flags, run->item_list, &items->main_count, items->main,
                                    &items->system_fields);
    // 1028 is tolerated here and the run goes on with what was parsed; any other non-zero status
    // ends the setup.
    if (s != 0 && s != 1028) {
      FailSetup(run, s, "Error with item parsing.\n");
      return s;
    }
    // The linked list is looked at only next to an explicit item list. With an empty list or "*"
    // this whole branch is skipped.
    if (run->linked_list && run->linked_list[0]) {
      s = ParseItemList(session, flags, run->linked_list, &items->linked_count, items->linked, nullptr);
      if (s != 0 && s != 1028) {
        FailSetup(run, s, "Error with linked item parsing.\n");
        return s;
      }
    }
  }
  // 36.
  const std::uint32_t listed = items->main_count + items->linked_count;
  // There is no point in repeating over more items than are listed: a count of 10 with three main
  // items and one linked item becomes 4. Parent and response items are not counted, and with
  // nothing listed the count stays as it was read.
  if (run->repeat_item && run->repeat_count > listed && listed > 0) run->repeat_count = static_cast<std::uint16_t>(listed);
  return 0;
}
