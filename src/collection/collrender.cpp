// The worker behind the HTML, web archive and mail archive exports of a collection: its arguments and
// options, the export log, the output names of the documents and contents pages, the temporary note
// the documents are composed in, and the closing steps. The document loop is collrender_loop.cpp, the
// tables of contents colltoc.cpp.
#include "collection/collrender.h"

#include "collection/iterrun.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/webguard.h"
#include "collection/outputname.h"
#include "platform/core/log.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/os/path.h"
#include "platform/time/time.h"
#include "richtext/item/rtitem.h"
#include "session/datetime.h"
#include "session/formulatext.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"
#include "session/utilities.h"

namespace nsf = plat::nsf;

namespace {

constexpr const char* kRule = "--------------------------------------------------\n";

void OpenLog(collrender_run* run, bool append_log) {
  NuvexCollection* c = run->collection;
  bool present = false;
  const std::string value = CollRenderOption(run->options, "Logging=", &present);
  if (!run->to_file || !run->has_file || !present || value.empty() || strcasecmp(value.c_str(), "None") == 0) return;
  c->export_log_level = FindNoCase(value.c_str(), "Error") ? 1 : 2;
  std::string log_name = run->file_name;
  const std::size_t dot = log_name.rfind('.');
  if (dot != std::string::npos) log_name.resize(dot);
  if (!log_name.empty() && (log_name.back() == '\\' || log_name.back() == '/')) log_name.pop_back();
  log_name += ".log";
  OpenExportLogFile(c, log_name, append_log || run->resume, run->ModeWord());
}

void CloseLog(NuvexCollection* c, bool closing_line) {
  if (!c->export_log) return;
  if (closing_line) {
    const plat::TIMEDATE now = plat::TimeNow();
    char when[128] = {};
    if (FormatMailDateTime(&now, when)) std::fprintf(c->export_log, "%sCompleted processing: %s\n", kRule, when);
    else std::fprintf(c->export_log, "%sCompleted processing\n", kRule);
  }
  std::fclose(c->export_log);
  c->export_log = nullptr;
}

void ReadExclusions(collrender_run* run) {
  const std::string list = CollRenderOption(run->options, "ExcludeUNIDs=");
  std::size_t at = 0;
  while (at <= list.size() && run->excluded.size() < kCollRenderExcludeMax) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    std::string piece = list.substr(at, comma - at);
    while (!piece.empty() && piece.front() == ' ') piece.erase(piece.begin());
    while (!piece.empty() && piece.back() == ' ') piece.pop_back();
    plat::UNIVERSALNOTEID unid{};
    if (piece.size() == 32 && ParseUnidText(&unid, piece, 0, 0, 0)) run->excluded.push_back(unid);
    at = comma + 1;
  }
}

void ReadDataImages(collrender_run* run) {
  if (run->options.empty()) return;
  bool present = false;
  const std::string v = CollRenderOption(run->options, "DataImages=", &present);
  if (!present || v.empty()) return;
  if (strcasecmp(v.c_str(), "Yes") == 0) run->data_image_limit = 8192;
  else if (strncasecmp(v.c_str(), "Max", 3) == 0) run->data_image_limit = 0xFFFFFFFFu;
  else if (strcasecmp(v.c_str(), "No") == 0) run->data_image_limit = 0;
  else if (v[0] >= '0' && v[0] <= '9') {
    const unsigned long n = std::strtoul(v.c_str(), nullptr, 10);
    run->data_image_limit = n < 256 ? 256 : static_cast<std::uint32_t>(std::min<unsigned long>(n, 0xFFFFFFFFu));
  }
}

void ReadCapsule(collrender_run* run) {
  bool present = false;
  const std::string v = CollRenderOption(run->options, "Capsule=", &present);
  if (!present) {
    run->capsule = 2;
    run->options += " Capsule='2'";
  } else if (strcasecmp(v.c_str(), "No") == 0) {
    run->capsule = 0;
  } else if (strcasecmp(v.c_str(), "Yes") == 0) {
    run->capsule = 1;
  } else {
    // A number (values above 2 count as 2); a chapter value or other text reads as 0.
    const long n = std::strtol(v.c_str(), nullptr, 10);
    run->capsule = n > 2 ? 2 : n < 0 ? 0 : static_cast<int>(n);
  }
  // One page holds every document: a document link is looked up among the export's entries to jump to
  // its place (relative links, the XML default, skip that search and name a file that is not written).
  if (run->capsule == 1) {
    CollRenderOption(run->options, "DoclinksRelative=", &present);
    if (!present) run->options += " DoclinksRelative='No'";
  }
  run->include_toc = run->capsule == 0 ? 1 : 0;
  const std::string toc = CollRenderOption(run->options, "IncludeTOC=", &present);
  if (!present || toc.empty()) return;
  if (strcasecmp(toc.c_str(), "No") == 0) run->include_toc = 0;
  else if (strcasecmp(toc.c_str(), "Yes") == 0) run->include_toc = 1;
  else if (toc[0] >= '0' && toc[0] <= '9') {
    const unsigned long n = std::strtoul(toc.c_str(), nullptr, 10);
    if (n >= 1) run->include_toc = run->collection->count >= n ? static_cast<std::uint16_t>(std::min(n, 0xFFFFul)) : 0;
  }
}

}  // namespace

bool CollRenderNames(collrender_run* run) {
  run->path.clear();
  run->path_cursor = 0;
  run->name.clear();
  if (run->has_file) {
    run->path = run->file_name;
    bool present = false;
    const std::string prefix =
        run->options.empty() ? std::string() : CollRenderOption(run->options, "CollectionPrefix=", &present);
    if (present) {
      // The prefix takes the place of the output's name, in the output's folder; a bare file name
      // lies in the current folder.
      const std::size_t slash = run->path.find_last_of("\\/");
      run->path.resize(slash == std::string::npos ? 0 : slash + 1);
      // The prefix names files beside the output: only a plain file name is taken.
      if (!prefix.empty()) run->path += OutputNameFromText(prefix, "doc", 63);
      run->path_cursor = run->path.size();
      if (run->subdirectory && run->WritesFiles() && !run->path.empty() && run->path.back() != '\\' &&
          run->path.back() != '/')
        CreateDirectoryPath(run->path.c_str());
    } else {
      const std::size_t dot = run->path.rfind('.');
      const std::size_t slash = run->path.find_last_of("\\/");
      if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        run->path_cursor = dot;
        if (run->subdirectory && run->WritesFiles()) CreateDirectoryPath(run->path.substr(0, dot).c_str());
      } else {
        run->path_cursor = run->path.size();
      }
    }
    run->path.resize(run->path_cursor);
    const std::size_t slash = run->path.find_last_of("\\/");
    run->name = slash == std::string::npos ? run->path : run->path.substr(slash + 1);
  }
  // The writers read the first value of a key: the caller's own prefix and extension give way to the
  // names the export took.
  for (const char* key : {"CollectionPrefix=", "Extension="}) {
    while (FindNoCase(run->options.c_str(), key) && RemovePropertyFromString(run->options.data(), key))
      run->options.resize(std::strlen(run->options.c_str()));
  }
  std::string added = " PreserveSpaces='yes'";
  if (AppendQuotedOption(&added, "CollectionPrefix=", run->name) || AppendQuotedOption(&added, "Extension=", run->extension))
    return false;
  run->options += added;
  return true;
}

namespace {

void Fail(NuvexCollection* c, const char* what, plat::STATUS status) {
  char message[1024];
  std::snprintf(message, sizeof message, "%s%s", what, plat::StatusText(status));
  ShowStatusMessage(message);
  c->last_error = 546;
  c->extended_error = 20017;
}

}  // namespace

std::string CollRenderOption(const std::string& options, const char* key, bool* present) {
  char value[kPropertyValueCap + 1] = {};
  const int found = options.empty() ? 0 : GetPropertyValueN(options.c_str(), key, value, kPropertyValueCap);
  if (present) *present = found != 0;
  return found ? std::string(value) : std::string();
}

bool collrender_run::Excluded(const plat::UNIVERSALNOTEID& unid) const {
  for (const auto& u : excluded)
    if (u == unid) return true;
  return false;
}

void collrender_run::WriteDocumentName(const std::string& unique) {
  path.resize(path_cursor);
  if (name.empty()) path += unique + extension;
  else if (subdirectory) path += "\\" + unique + extension;
  else path += "_" + unique + extension;
}

std::string CollRenderUniqueName(collrender_run* run, std::uint32_t note, const std::string& unid_text) {
  if (!run->to_file || run->unique_formula.empty()) return unid_text;
  char* out = run->session->work_buffer1;
  out[0] = '\0';
  std::uint16_t type = 0;
  const std::uint16_t s = EvaluateFormulaToTextDefault(run->session, note, run->unique_formula.c_str(),
                                                       static_cast<std::uint16_t>(run->unique_formula.size()), 0,
                                                       &type, out, 257, 0, 0, 0);
  if (s || !out[0]) return unid_text;
  // The result names a file: its last path component only, never a path, a drive or a parent.
  return OutputNameFromNoteText(out, unid_text, 63);
}

void NuvexCollection::SaveAsMIMEInternal(const char* file_name, std::uint16_t mode, const char* content_type,
                                         const char* html_type, const char* render_props, std::uint16_t props_length,
                                         const char* options, std::uint16_t options_length, char* buffer,
                                         std::uint32_t* length, int to_file, CollectionActOnTextFn act,
                                         CollectionQueryLinkDataFn query_link, NuvexRTItem* header,
                                         NuvexRTItem* footer) {
  // A status left by an earlier operation does not speak for this export.
  last_error = 0;
  extended_error = 0;
  collrender_run run;
  run.collection = this;
  run.session = session;
  run.has_file = file_name && *file_name;
  if (run.has_file) run.file_name = file_name;
  run.mode = mode <= 2 ? mode : kMimeModeWebArchive;
  run.has_content_type = content_type != nullptr;
  if (content_type) run.content_type = content_type;
  run.to_file = to_file;
  run.header = header;
  run.footer = footer;
  // 2. The worker extends its own copy of the options; the caller's text stays as it was.
  if (options) run.options.assign(options, options_length ? ::strnlen(options, options_length) : std::strlen(options));
  if (render_props)
    run.render_props.assign(render_props, props_length ? ::strnlen(render_props, props_length) : std::strlen(render_props));
  else run.props_are_options = true;
  // 3.
  if (html_type && *html_type) run.html_type = html_type;
  if (strcasecmp(run.html_type.c_str(), "xhtml") == 0) run.void_close = " /";
  // 4.
  if (query_link) query_link_data = query_link;
  if (act) act_on_text = act;
  if (!act_on_text) {
    for (const char* key : {"OutputToEvent=", "OutputAllToEvent="}) {
      RemovePropertyFromString(run.options.data(), key);
      run.options.resize(std::strlen(run.options.c_str()));
      RemovePropertyFromString(run.render_props.data(), key);
      run.render_props.resize(std::strlen(run.render_props.c_str()));
    }
  }
  // Inside a web run no file is written and no handle option is taken.
  if (run.WritesFiles() && WebRefusesFilePath(session)) {
    plat::LogEvent(1028, "ZALTO: Export to file refused inside a web run");
    last_error = 1028;
    extended_error = 20017;
    return;
  }
  // 5-9.
  ReadExclusions(&run);
  ReadDataImages(&run);
  run.export_start = run.document_start = std::chrono::steady_clock::now();
  entries_processed = 0;
  {
    const std::string resume = CollRenderOption(run.options, "ResumeAfterUNID=");
    run.resume = resume.size() == 32 && ParseUnidText(&run.resume_unid, resume, 0, 0, 0);
  }
  char yes_no[8] = {};
  const bool append_log = !run.options.empty() && GetPropertyYesNo(run.options.c_str(), "AppendLog=", yes_no, 0);
  // 10.
  OpenLog(&run, append_log);
  // 11.
  if (buffer && length) {
    run.buffer = buffer;
    run.length = length;
  } else if (!to_file) {
    run.own_buffer.assign(kCollRenderBufferSize, '\0');
    run.buffer = run.own_buffer.data();
  }
  // 12.
  SortCollection(nullptr, nullptr, nullptr, run.options.c_str());
  // 13.
  if (run.mode == kMimeModeHtml) {
    run.extension = ".html";
    if (run.has_file) {
      for (const char* e : {".html", ".xhtml", ".htm"}) {
        if (FindNoCase(run.file_name.c_str(), e)) {
          run.extension = e;
          break;
        }
      }
    }
  } else {
    run.extension = run.mode == kMimeModeMailArchive ? ".eml" : ".mht";
  }
  // 14-15.
  run.subdirectory = GetPropertyYesNo(run.Props(), "UseSubdirectory=", yes_no, 0) != 0;
  ReadCapsule(&run);
  // 16.
  nuvex_collection* first = NextEntry(first_entry, 1, 1);
  if (!first || !GetAvailableDatabase(first->link.replica, 1) || !CurrentDatabase()) {
    CloseLog(this, false);
    return;
  }
  run.db = CurrentDatabase();
  // 17.
  {
    bool present = false;
    const std::string v = CollRenderOption(run.options, "ReportInterval=", &present);
    run.report_interval = present ? static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 10)) : 0;
    const std::string form = CollRenderOption(run.options, "RenderWithForm=", &present);
    if (present && strcasecmp(form.c_str(), "Exact") == 0) {
      run.exact_forms = true;
    } else if (present && !form.empty() && strcasecmp(form.c_str(), "Yes") != 0 && strcasecmp(form.c_str(), "No") != 0) {
      delete[] form_pattern;
      form_pattern = new char[form.size() + 1];
      std::memcpy(form_pattern, form.c_str(), form.size() + 1);
    }
    run.unique_formula = CollRenderOption(run.options, "UniqueIDFormula=");
  }
  // 18.
  if (!CollRenderNames(&run)) {
    plat::LogEvent(1028, "ZALTO: CollectionPrefix= or Extension= holds every quote character");
    last_error = 1028;
    extended_error = 20017;
    CloseLog(this, false);
    return;
  }
  // The capsule markers of this export may name the slots' databases and the footer's note.
  capsule_handle_count = 0;
  for (std::uint16_t i = 0; i < slot_count && i < kCollectionSlots; ++i)
    if (db_handles[i] && capsule_handle_count < std::size(capsule_handles))
      capsule_handles[capsule_handle_count++] = db_handles[i];
  if (footer && footer->note_handle && capsule_handle_count < std::size(capsule_handles))
    capsule_handles[capsule_handle_count++] = footer->note_handle;
  // The rendering looks resources up quietly; the caller's setting comes back at the end.
  const int quiet = session->quiet_lookup;
  session->quiet_lookup = 1;
  // 19-20.
  run.interval_start = run.document_start = std::chrono::steady_clock::now();
  bool go_on = true;
  if ((run.capsule == 1 || run.capsule == 2) && run.include_toc) go_on = CollRenderContents(&run);
  // 21.
  if (go_on) {
    run.db = CurrentDatabase() ? CurrentDatabase() : run.db;
    const plat::STATUS s = nsf::NoteCreate(run.db, &run.temp_note);
    if (s) {
      Fail(this, "RenderWithForm: ", s);
      CloseAllDatabases();
      go_on = false;
    }
  }
  if (!go_on) {
    CloseLog(this, false);
    capsule_handle_count = 0;
    session->quiet_lookup = quiet;
    return;
  }
  // 22-23.
  CollRenderDocuments(&run);
  // Closing.
  CloseLog(this, true);
  if (run.temp_note) nsf::NoteClose(run.temp_note);
  run.temp_note = 0;
  capsule_handle_count = 0;
  session->quiet_lookup = quiet;
  if (buffer && length) *length = run.buffer == buffer ? *length : 0;
}

void NuvexCollection::SaveAsMIMEInternal(const char* file_name, std::uint16_t mode, const char* content_type,
                                         const char* html_type, const char* render_props, std::uint16_t props_length,
                                         const char* options, std::uint16_t options_length, char* buffer,
                                         std::uint32_t* length, int to_file, CollectionQueryLinkDataFn query_link,
                                         NuvexRTItem* header, NuvexRTItem* footer) {
  SaveAsMIMEInternal(file_name, mode, content_type, html_type, render_props, props_length, options, options_length,
                     buffer, length, to_file, nullptr, query_link, header, footer);
}

plat::STATUS CollRenderWrite(collrender_run* run, NuvexRTItem* item, const char* name, const std::uint8_t* origin) {
  if (!item || !item->IsConnected) return plat::NOERROR;
  NuvexCollection* c = run->collection;
  const auto slot = static_cast<std::uint16_t>(c->current_slot + 1);
  void* query = reinterpret_cast<void*>(c->query_link_data);
  if (run->mode == kMimeModeHtml) {
    // With a text callback the page goes to it in pieces as it grows, so a page longer than the buffer
    // (a combined capsule of many documents) reaches the caller whole instead of overflowing the buffer.
    const std::size_t options_end = run->options.size();
    if (run->buffer && c->act_on_text && !run->WritesFiles() && CollRenderOption(run->options, "OutputToEvent=").empty())
      run->options += " OutputToEvent=Yes OutputAllToEvent=Yes";
    item->SaveAsHTMLInternal(name, run->html_type.c_str(), run->options.c_str(), run->OptionsLength(), run->buffer,
                             run->LengthPointer(), run->WritesFiles() ? 1 : 0, c, nullptr, query, origin, slot, nullptr,
                             nullptr);
    run->options.resize(options_end);
  } else {
    // The MIME writer reads the buffer's room through the length and leaves what it did not hand on.
    std::uint32_t room = run->buffer ? kCollRenderBufferSize : 0;
    // Into a buffer the writer reads the name as the number of the document within a message it is
    // combining; each document here is a message of its own ("0"), whatever its file name starts with.
    item->SaveAsMimeInternal(run->buffer ? "0" : name, run->has_content_type ? run->content_type.c_str() : nullptr, nullptr,
                             run->html_type.c_str(), run->Props(), run->PropsLength(), run->options.c_str(),
                             run->OptionsLength(), run->buffer, run->buffer ? &room : nullptr, 1,
                             run->WritesFiles() ? 1 : 0, c, nullptr, query, origin, slot);
    if (run->length) *run->length = room;
  }
  return item->last_notes_status ? item->last_notes_status : item->last_program_code;
}

void CollRenderFailureLine(collrender_run* run, plat::STATUS status, const char* name) {
  plat::LogEvent(status, "%s: rendering '%s' for the collection failed", run->session->message_prefix, name ? name : "");
}

void CollRenderPageFailed(collrender_run* run, plat::STATUS status, NuvexRTItem* item, const char* name) {
  NuvexCollection* c = run->collection;
  CollRenderFailureLine(run, status, name);
  if (c->last_error) return;
  c->last_error = static_cast<std::uint16_t>(status);
  c->extended_error = item->last_program_code;
}
