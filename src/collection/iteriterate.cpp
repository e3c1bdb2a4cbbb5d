// The iterations of one document of the iteration export and the end of the run: how many records a
// document yields (one, one per chunk, per repeat entry, per response or per file), each record's opening
// and repeat information, the files of the attachment kind (attachments extracted and rich-text fields
// saved beside the export), the record close and the per-document log line, the stream closing of each
// layout, and the two ends of the run (normal and stopped) with their checked file writes.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "collection/iterrun.h"
#include "collection/itertemplates.h"
#include "collection/outputname.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/host.h"
#include "platform/core/log.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "platform/nsf/values.h"
#include "platform/os/path.h"
#include "platform/time/time.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/bodyload.h"
#include "session/datetime.h"
#include "session/escape.h"
#include "session/lsxsessi.h"
#include "session/md5.h"
#include "session/pool.h"
#include "session/utilities.h"

namespace nsf = plat::nsf;

namespace {

constexpr const char* kRule = "--------------------------------------------------\n";
// Mark in an item's flags: PrepareFiles sets it once the field's .htm file is on disk, and
// FileFields reads it to know which fields have a file to report.
constexpr std::uint32_t kWritten = 0x4;
constexpr std::uint16_t kOpenKeepMime = 0x0001;

// Decides who opens the record: with any repeat kind OpenIterationRecord does so for each
// iteration, otherwise IterDocumentIterations only counts it.
bool Repeating(const iterrun_info* run) {
  return run->repeat_chunk || run->repeat_item || run->repeat_response || run->repeat_attachment;
}

// A document without a readable parent reference gives 32 zeros, so the CSV column stays filled
// and keeps the width of a real id.
std::string ParentUnid(const iterrun_info* run) {
  std::string ref;
  if (!run->note || nsf::ItemConvertToText(run->note, "$REF", ",", &ref, 32) != plat::NOERROR || ref.empty())
    return "00000000000000000000000000000000";
  return ref;
}

// ---- the attachment kind ----

// True when the rich-text field holds nothing but attachment icons: a second copy of the document
// (never saved) loses its file attachments, and what remains of the field holds nothing. A second
// opening that fails skips the test.
bool OnlyAttachments(iterrun_info* run, const char* source) {
  plat::UNIVERSALNOTEID unid{};
  nsf::NOTEHANDLE copy = 0;
  // The second handle is opened by UNID so that the removals below act on a copy in memory and
  // leave run->note, which is still to be exported, untouched.
  if (nsf::NoteUnidGet(run->note, &unid) != plat::NOERROR ||
      nsf::NoteOpenByUnid(nsf::NoteDb(run->note), unid, kOpenKeepMime, &copy) != plat::NOERROR)
    return false;
  bool only = false;
  auto* item = new NuvexRTItem(run->session);
  if (item->ConnectBackend(copy, source, 0) == plat::NOERROR && item->IsConnected) {
    // Must be off before the first removal, or deleting the item could store the stripped field in
    // the document.
    item->AutoSave = 0;
    if (NuvexRTChunk* files = item->DefineChunk("File 1")) {
      // Each removal takes the first remaining attachment; the bound keeps a removal that fails from
      // looping.
      for (int n = 0; n < 10000 && files->Exists(); ++n)
        if (files->Remove() != 0) break;
      delete files;
    }
    if (NuvexRTChunk* whole = item->DefineChunk("Everything")) {
      only = whole->GetPropertyNumber("ContainsSomething") == 0;
      delete whole;
    }
  }
  // The item is connected to the copy, so it goes before the note handle is closed.
  delete item;
  nsf::NoteClose(copy);
  return only;
}

// Counts the $FILE items and saves each rich-text field as its own file. The two counts added
// together become the number of iterations, so this has to run before the count is taken and
// before FileFields is called.
void PrepareFiles(iterrun_info* run) {
  run->attachment_count = run->field_file_count = 0;
  run->attachment_cursor = 0;
  nsf::ItemRef ref;
  for (plat::STATUS s = nsf::ItemFind(run->note, "$FILE", &ref); s == plat::NOERROR;
       s = nsf::ItemFindNext(run->note, ref.id, "$FILE", &ref)) {
    // The cursor starts at the first attachment. FileFields reads the file under it, and
    // IterDocumentIterations moves it on after each attachment record.
    if (run->attachment_count == 0) run->attachment_cursor = ref.id;
    ++run->attachment_count;
  }
  iteritems_info* items = run->items;
  const bool skip_attachment_only = run->YesNo("SkipAttachmentOnlyFields=", 0) != 0;
  for (std::uint16_t i = 0; i < items->main_count; ++i) {
    itemdef_info& d = items->main[i];
    // The item table outlives the document, so a mark left by the previous one would make
    // FileFields report a file this document never produced.
    d.flags &= ~kWritten;
    if (!(d.flags & kItemRichText) || !d.source) continue;
    auto* item = new NuvexRTItem(run->session);
    // current_item is set only while the guarded call runs and is cleared before the delete, so it
    // never points at a freed item.
    run->current_item = item;
    IterGuarded(run, IterGuard::kFieldToFile, d.source, [&] {
      // Each early return in this function leaves the field uncounted and unmarked, which keeps
      // field_file_count equal to the number of marks set.
      if (item->ConnectBackend(run->note, d.source, 0) != plat::NOERROR || !item->IsConnected) return;
      if (skip_attachment_only && OnlyAttachments(run, d.source)) return;
      const std::string path = std::string(run->work_dir) + run->unique_id + "_" + OutputNameFromNoteText(d.source, "field") + ".htm";
      // The export reports failure through these two fields, so they are zeroed first; an older
      // error would otherwise be taken for one of this field.
      item->last_notes_status = 0;
      item->last_program_code = 0;
      item->ExportToHTMLHostFile(path.c_str(), "XHTML", "", 0, nullptr);
      if (item->last_notes_status != 0 || item->last_program_code != 0) {
        // 42 marks the document as processed with errors for CloseRecord's log line. The field
        // yields no iteration, but the remaining fields are still tried.
        run->collection->export_state = 42;
        return;
      }
      ++run->field_file_count;
      d.flags |= kWritten;
    });
    run->current_item = nullptr;
    delete item;
  }
}

// The name, position and count of the current file, and the attachment written to disk when asked.
void FileFields(iterrun_info* run) {
  const char* sep = run->separator;
  const bool csv = run->IsCSV();
  // The file names are host names (UTF-8); the record is written in the output's character set.
  const auto field = [&](const std::string& host_name, int pos, int count) {
    // Without repeat information the attachment is still extracted and hashed by the code below;
    // only its name, position and count stay out of the record.
    if (!run->include_repeat_info) return;
    const std::string name = IterToOutput(run, plat::charset::Utf8ToLmbcs(host_name));
    if (csv) {
      IterPutCsvField(run, name);
      // The name has no separator after it yet, so the format starts with one: the third of five
      // files under a comma gives the name followed by \",3,5,\".
      IterPutf(run, "%s%d%s%d%s", sep, pos, sep, count, sep);
    } else if (run->IsJSON()) {
      IterPutf(run, "%s%s\"attname\":\"%s\", \"attpos\":%d, \"attcount\":%d", run->key_written ? ", " : "", run->indent,
               JSONEscaped(name).c_str(), pos, count);
      run->key_written = true;
    } else if (run->IsXML()) {
      // Escaped in UTF-8, then put in the output set: one other than UTF-8 gets the characters it cannot
      // hold as numeric character references.
      std::string utf8 = plat::charset::LmbcsToUtf8(plat::charset::Utf8ToLmbcs(host_name));
      ReplaceXMLForbiddenUTF8(utf8);
      IterPutf(run, "<attname>%s</attname><attpos>%d</attpos><attcount>%d</attcount>\n",
               IterEncodeXML(run, XMLEscaped(utf8)).c_str(), pos, count);
    }
  };
  const int total = run->attachment_count + run->field_file_count;
  const int n = run->iteration_number;
  // This kind counts its rows here, and IterDocumentIterations leaves its own count alone for it.
  // Calling this function twice in one iteration would count the row twice and extract the file
  // again.
  ++run->rows_written;
  // Reached only when a document without files was given one iteration on request. The placeholder
  // name and the zero hash fill the same columns as a real file, so the CSV row stays aligned.
  if (total == 0) {
    field("-NoAttachments-", 0, 0);
    if (csv && run->include_hash) IterPutf(run, "00000000000000000000000000000000%s", sep);
    return;
  }
  // Iterations run through the attachments first and the saved fields after them, so the iteration
  // number alone tells which of the two this record is about.
  if (n <= run->attachment_count) {
    std::span<const std::uint8_t> value;
    nsf::FileObject object;
    std::string_view file;
    std::string name;
    // The first two bytes of the item value are skipped to reach the object descriptor, and the
    // size test makes sure something is left after them. If the value cannot be read, the record
    // is still written, with an empty name.
    if (nsf::ItemValue(run->note, run->attachment_cursor, &value) == plat::NOERROR && value.size() > 2 &&
        nsf::FileObjectRead(value.subspan(2), &object, &file)) {
      // The stored name is kept to its last component: never a path outside the output folder.
      const std::string base = OutputNameFromText(file, run->unid_text, 255);
      name = base;
      if (!run->skip_extracts) {
        std::string path;
        // With a folder per document the recorded name is \"id\\file\", otherwise \"id_file\".
        // Both are relative to work_dir, and the id keeps equal file names of two documents apart.
        if (run->unid_as_folder) {
          const std::string folder = std::string(run->work_dir) + run->unique_id;
          CreateDirectoryPath(folder.c_str());
          path = folder + "\\" + base;
          name = std::string(run->unique_id) + "\\" + base;
        } else {
          path = std::string(run->work_dir) + run->unique_id + "_" + base;
          name = std::string(run->unique_id) + "_" + base;
        }
        for (char& c : path)
          if (c == ',') c = '-';
        // A path that cannot be turned into a host path is passed on as an empty string. A failed
        // extraction marks the document with 42 and is logged, yet the record is still written.
        if (nsf::AttachmentExtractToHostFile(run->note, run->attachment_cursor, [&] {
              std::string host;
              return plat::os::HostPath(path, &host) == plat::NOERROR ? host : std::string();
            }()) != plat::NOERROR) {
          run->collection->export_state = 42;
          if (run->collection->export_log)
            std::fprintf(run->collection->export_log, "%s: could not extract '%s'\n", run->unid_text, path.c_str());
        }
      }
    }
    // The same replacement as in the path above, so that the recorded name matches the file on
    // disk; it also keeps a comma out of the CSV field.
    for (char& c : name)
      if (c == ',') c = '-';
    field(name, n, total);
    if (csv && run->include_hash) {
      char hash[33] = "00000000000000000000000000000000";
      // On failure the zeros are copied in again, whatever the call left in the buffer, so the
      // column holds either a full hash or 32 zeros.
      if (MD5HexOfAttachment(run->note, hash, std::string(file).c_str(), 0) != plat::NOERROR)
        std::strcpy(hash, "00000000000000000000000000000000");
      IterPutf(run, "%s%s", hash, sep);
    }
    return;
  }
  // A rich-text field saved to a file.
  int k = n - run->attachment_count;
  std::string name;
  // Walks the marked fields in table order until the k-th is found. With 2 attachments and 3 saved
  // fields, iteration 4 gives k = 2: the first marked field lowers it to 1, the second to 0, and
  // that one is reported.
  for (std::uint16_t i = 0; i < run->items->main_count; ++i) {
    const itemdef_info& d = run->items->main[i];
    if ((d.flags & (kItemRichText | kWritten)) == (kItemRichText | kWritten) && --k == 0) {
      // Has to be built exactly as in PrepareFiles, apart from work_dir, or the record names a
      // file that does not exist.
      name = std::string(run->unique_id) + "_" + OutputNameFromNoteText(d.source, "field") + ".htm";
      break;
    }
  }
  field(name, n, total);
  // Saved fields get no computed hash; the zeros hold the column.
  if (csv && run->include_hash) IterPutf(run, "00000000000000000000000000000000%s", sep);
}

// ---- record openings and closes ----

void OpenIterationRecord(iterrun_info* run) {
  // Repeats the document's saved opening for each iteration and adds the repeat information to it.
  // CSV gets no text here, since CsvRowStart writes its leading columns, but the record is counted
  // for every layout.
  if (run->IsJSON()) {
    // The comma goes before each record but the first. The counter runs across documents, so no
    // comma is left over after the last record of the export.
    if (run->records > 0) {
      IterPut(run, ",\n");
      IterHandOff(run);
    }
    if (run->saved_opening) IterPut(run, std::string_view(run->saved_opening, run->saved_opening_length));
    // An opening of a single character is just the brace and holds no key yet, so the next key
    // must not be preceded by a comma.
    run->key_written = run->saved_opening && run->saved_opening_length > 1;
    if (run->repeat_chunk && run->include_repeat_info) {
      IterPutf(run, "%s%s\"%schunkdef\":{\"rtfield\":\"%s\", \"target\": \"%s\"}", run->key_written ? ", " : "",
               run->indent, run->flavour == IterFlavour::kDomino ? "@" : "", JSONEscaped(run->repeat_body).c_str(),
               JSONEscaped(run->chunk_text).c_str());
      run->key_written = true;
    }
    if (run->repeat_item && run->include_repeat_info) {
      IterPutf(run, "%s\"@itempos\":%d", run->key_written ? "," : "", run->iteration_number);
      run->key_written = true;
    }
  } else if (run->IsXML()) {
    if (run->records > 0) IterHandOff(run);
    std::string_view opening = run->saved_opening ? std::string_view(run->saved_opening, run->saved_opening_length)
                                                  : std::string_view();
    // The closing bracket is taken off so that attributes can follow, and is put back at the end:
    // \"<doc a=\"1\">\" becomes \"<doc a=\"1\" iteration-type=\"item\">\".
    if (!opening.empty() && opening.back() == '>') opening.remove_suffix(1);
    IterPut(run, opening);
    if (run->repeat_chunk && run->include_repeat_info)
      IterPutf(run, " chunkrtfield=\"%s\" chunktarget=\"%s\"", XMLEscaped(run->repeat_body).c_str(), XMLEscaped(run->chunk_text).c_str());
    if (run->repeat_item && run->include_repeat_info) IterPut(run, " iteration-type=\"item\"");
    IterPut(run, ">\n");
  }
  ++run->records;
}

// Each leading column is written with a separator after it, so the columns present depend on the
// options but their order is fixed. The item loop continues the row directly, and CloseRecord
// removes a separator left at the end.
void CsvRowStart(iterrun_info* run) {
  const char* sep = run->separator;
  if (run->repeat_chunk && run->include_repeat_info) IterPutf(run, "%s%s%s%s", run->repeat_body, sep, run->chunk_text.c_str(), sep);
  if (run->repeat_attachment) FileFields(run);
  // Attachment rows carry the document id even when it was not asked for, because the file columns
  // alone do not tell which document they belong to.
  if (run->include_unid || run->repeat_attachment) IterPutf(run, "%s%s", run->unid_text, sep);
  if (run->include_parent_unid) IterPutf(run, "%s%s", ParentUnid(run).c_str(), sep);
  if (run->link_path) IterPutf(run, "%s%s%s%s", run->link_dir, run->unique_id, run->link_ext, sep);
  if (run->items && run->items->names_left_out) IterPutf(run, "%u%s", run->items->names_left_out, sep);
  if (run->repeat_item && run->include_repeat_info && run->items->main_count)
    IterPutf(run, "%d%s", run->iteration_number, sep);
  run->key_written = false;
}

// The Watson flavour with a definition note ends each record with its answer units.
bool WatsonUnits(const iterrun_info* run) {
  return run->flavour == IterFlavour::kWatson && run->definition_note && run->IsJSON();
}

// The text of the document's item that the definition note's item `which` names (at most 256 bytes).
std::string NamedItemText(const iterrun_info* run, const char* which) {
  std::string name, text;
  if (nsf::ItemGetText(run->definition_note, which, &name, 256) != plat::NOERROR || name.empty()) return "";
  if (!run->note || nsf::ItemGetText(run->note, name, &text, 256) != plat::NOERROR) return "";
  return run->charset_id == 171 ? plat::charset::LmbcsToUtf8(text) : text;
}

// The header element of a page title: the definition note's item, else the default; "none" gives none.
std::string HeaderElement(const iterrun_info* run, const char* which, const char* fallback) {
  // An item that cannot be read gives the fallback, \"H3\" gives \"h3\", and \"None\" in any case
  // gives an empty string, on which AnswerUnits writes the title without an element around it.
  std::string value;
  if (nsf::ItemGetText(run->definition_note, which, &value, 32) != plat::NOERROR) return fallback;
  if (strcasecmp(value.c_str(), "none") == 0) return "";
  // The cast is needed because tolower is undefined for negative values, which a plain char above
  // 127 can have.
  for (char& ch : value) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return value;
}

// The answer units of one iteration: the list key, then with pages the page's path name (the page file
// gets the title, the filled templates and the end of the page), without pages a body unit (first
// iteration) and an iteration unit holding the filled templates; "]}" closes the list and the record.
void AnswerUnits(iterrun_info* run) {
  const bool html = run->mode & kIterHtmlBody;
  const bool pages = html || (run->mode & kIterPlainBody);
  const char* ext = html ? ".htm" : ".txt";
  std::string dir;
  const std::size_t slash = run->file_name.find_last_of("\\/");
  // Pages go beside the export file: for \"out\\all.json\" the part \"out\\\" is kept, so the
  // unique id A1 gives \"out\\A1.htm\". An export name without a folder gives the bare page name.
  if (slash != std::string::npos) dir = run->file_name.substr(0, slash + 1);
  const std::string page_name = dir + run->unique_id + ext;
  IterPut(run, run->key_written ? ", \"answer_units\":[" : "\"answer_units\":[");
  bool unit_written = false;
  if (pages) {
    IterPut(run, "{\"pathname\":\"" + JSONEscaped(page_name) + "\"}");
    unit_written = true;
  }
  // Text gathered for the export is handed off before run->output is pointed at the page, so that
  // it does not end up in the page file.
  IterHandOff(run);
  // The page of the document: written only into its own file, never into the export's stream.
  std::FILE* page = nullptr;
  std::FILE* const export_file = run->output;
  // The page is created once per document, in its first iteration, and only when there is a
  // template to fill and the export itself goes to a file.
  if (pages && run->iteration_number == 1 && (run->watson_body || run->watson_iteration) && run->output) {
    page = IterOpenExportFile(page_name, false);
    if (page) run->output = page;
  }
  const bool to_page = page != nullptr;
  if (to_page) {
    std::string title = NamedItemText(run, "DocTitle");
    if (title.empty()) title = "No title";
    if (html)
      IterPut(run, "<?xml version='1.0' encoding='UTF-8' standalone='yes'?><html>\n<head>\n  <meta content=\"text/html; "
                   "charset=UTF-8\" http-equiv=\"Content-Type\"/>\n<title>" + XMLEscaped(title) + "</title>\n</head>\n<body>\n");
    else
      IterPut(run, title + "\n\n");
  }
  const auto unit = [&](const char* text, char* work, const char* title_item, const char* header_item,
                        const char* default_header, const char* suffix, bool body) {
    if (!text || !work) return;
    // The values are substituted in place, so the work buffer gets a fresh copy each time and the
    // template stays intact for the next iteration and document.
    std::strncpy(work, text, kIterBufferSize - 1);
    // strncpy leaves no terminator when the template fills the whole length.
    work[kIterBufferSize - 1] = '\0';
    const std::uint16_t length =
        SubstituteItemValues(run->session, run->note, work, 65341, run->mode, run->plain_lines ? 1 : 0);
    // A template that comes out empty yields no unit at all, and unit_written stays as it was, so
    // no stray comma appears.
    if (length == 0) return;
    std::string title = NamedItemText(run, title_item);
    if (title.empty()) title = "no-title";
    const std::string header = HeaderElement(run, header_item, default_header);
    if (pages) {
      // In page mode the text belongs in the page only. With no page open it is dropped, since
      // putting it out here would place raw text inside the JSON list.
      if (!to_page) return;
      if (!html) IterPut(run, title + "\n\n");
      else if (header.empty()) IterPut(run, XMLEscaped(title) + "\n");
      else IterPut(run, "<" + header + ">" + XMLEscaped(title) + "</" + header + ">\n");
    } else {
      char id[80];
      // For the second of five iterations the id is the UNID followed by \"-2-5-i\". The longest
      // case is 32 digits, two numbers of 11 characters, three dashes and one letter, 58 in all,
      // so 80 is enough.
      std::snprintf(id, sizeof id, "%s-%d-%d-%s", run->unid_text, run->iteration_number, run->iteration_count, suffix);
      IterPut(run, std::string(unit_written ? "," : "") + "{\"id\":\"" + id + "\", \"type\":\"" +
                       (body ? std::string("body") : JSONEscaped(header)) + "\",\"parent_id\":\"\",\"title\":\"" +
                       JSONEscaped(title) + "\",\"direction\":\"ltr\",\"content\":[{\"media_type\":\"text/html\",\"text\":\"");
    }
    // The filled text can take up much of the buffer by itself, so what comes before it is handed
    // off first and the text itself right after.
    IterHandOff(run);
    IterPut(run, std::string_view(work, length));
    IterHandOff(run);
    if (!pages) {
      // Closes, in this order, the text string, its content object, the content list and the unit.
      IterPut(run, "\"}]}");
      unit_written = true;
    }
  };
  // The body unit appears once per document, ahead of the first iteration unit; the iteration
  // template is filled for every iteration.
  if (run->iteration_number == 1) unit(run->watson_body, run->watson_body_work, "BodyTitle", "BodyHdr", "h1", "m", true);
  unit(run->watson_iteration, run->watson_iteration_work, "IterationTitle", "IterHdr", "h2", "i", false);
  if (to_page) {
    if (html) IterPut(run, "</body></html>\n");
    IterHandOff(run);
    // The C library may hold the last bytes until the close, so a full disk can show up only here.
    // It counts as a failed write of the whole run.
    if (std::fclose(page) != 0) run->write_failed = true;
    // The export stream has to be back in place before the list and record are closed below.
    run->output = export_file;
  }
  IterPut(run, "]}");
}

void CloseRecord(iterrun_info* run) {
  // AnswerUnits writes the final brace of the record itself, so this case must be tested before
  // the plain JSON one or the record would be closed twice.
  if (WatsonUnits(run)) AnswerUnits(run);
  else if (run->IsJSON()) IterPut(run, run->pretty ? "\n}" : "}");
  else if (run->IsXML()) IterPutf(run, "</%s>\n", run->doc_element);
  else {
    // The row ends without a separator after its last field.
    const std::size_t n = std::strlen(run->separator);
    // With \";\" as separator, \"a;b;\" becomes \"a;b\". The length tests come before the
    // comparison: they rule out an empty separator and keep it from reading in front of the
    // buffer.
    if (!run->key_written && run->cursor >= n && n && std::memcmp(run->buffer + run->cursor - n, run->separator, n) == 0)
      run->cursor -= static_cast<std::uint32_t>(n), run->buffer[run->cursor] = '\0';
    IterPut(run, "\n");
  }
  NuvexCollection* c = run->collection;
  // Level 0 logs nothing here, level 2 logs every record, and any other level logs only the
  // records of a document marked 42.
  if (c->export_log && c->export_log_level && (c->export_log_level == 2 || c->export_state == 42)) {
    const std::uint32_t now = plat::TickCount();
    // Ticks are hundredths of a second: 250 ticks are 2.5 seconds, enough for the suffix. The
    // interval restarts only when a line is written, so it may span several records.
    const double seconds = (now - run->interval_ticks) / 100.0;
    char suffix[64] = {};
    if (seconds > 2.0) std::snprintf(suffix, sizeof suffix, " %3.2f seconds this interval", seconds);
    const char* state = c->export_state ? "processed with errors" : "processed";
    char stamp[64] = {};
    const plat::TIMEDATE t = plat::TimeNow();
    if (FormatLogTimeStamp(&t, stamp)) std::fprintf(c->export_log, "%s (%s): %s%s\n", run->unid_text, stamp, state, suffix);
    else std::fprintf(c->export_log, "%s: %s%s\n", run->unid_text, state, suffix);
    run->interval_ticks = now;
  }
}

// The next response of the document that opens (and whose form the restricting text holds).
bool NextResponse(iterrun_info* run) {
  if (run->related) nsf::NoteClose(run->related);
  run->related = 0;
  const std::uint32_t db = nsf::NoteDb(run->note);
  // responses_left includes the response now open, so the last one to try is reached at 2. If five
  // were listed and the second was the first accepted, 4 are left and three more can be tried.
  while (run->response_next < run->responses.size() && run->responses_left > 1) {
    nsf::NOTEHANDLE response = 0;
    const nsf::NOTEID id = run->responses[run->response_next++];
    --run->responses_left;
    if (nsf::NoteOpen(db, id, kOpenKeepMime, &response) != plat::NOERROR) {
      // A response that is passed over also shortens the iteration count, so with 4 planned and
      // one unusable the document ends after 3 records.
      if (run->iteration_count > 0) --run->iteration_count;
      continue;
    }
    bool accepted = !run->restrict_form[0];
    if (!accepted) {
      std::string form;
      nsf::ItemGetText(response, "Form", &form, 63);
      // The form's name is searched for inside the restricting text, not the other way round, so
      // one text can list several forms.
      accepted = !form.empty() && FindNoCase(run->restrict_form, form.c_str()) != nullptr;
    }
    if (accepted) {
      run->related = response;
      return true;
    }
    nsf::NoteClose(response);
    if (run->iteration_count > 0) --run->iteration_count;
  }
  return false;
}

long ChunkCount(iterrun_info* run) {
  // The body is loaded once and kept in the item's state, so the chunks defined later for each
  // iteration work on the same records. A failed load counts as no chunks.
  if (!run->chunk_item->state->loaded_body) {
    plat::STATUS load = 0;
    run->chunk_item->state->loaded_body = LoadItemRecords(run->chunk_item, 1, nullptr, 0, nullptr, &load);
    if (load) return 0;
  }
  NuvexRTChunk* whole = run->chunk_item->DefineChunk("Everything");
  if (!whole) return 0;
  whole->ConvertBitmaps("");
  std::string kind = run->repeat_chunk_def;
  // Only the part in front of the star names what is counted: \"Table * Row 2\" has the star at 6
  // and leaves \"Table\" once the trailing blank is gone.
  if (run->repeat_star >= 0) kind = kind.substr(0, static_cast<std::size_t>(run->repeat_star));
  while (!kind.empty() && kind.back() == ' ') kind.pop_back();
  const long n = whole->GetCount(kind.c_str());
  delete whole;
  return n;
}

}  // namespace

// Works in three steps: find how many records the document yields, write each of them by opening,
// item loop and close, and move to the next file or response. It expects run->note open and, for
// responses, the first one already in run->related.
void IterDocumentIterations(iterrun_info* run) {
  NuvexCollection* c = run->collection;
  run->iteration_number = 0;
  run->iteration_count = 1;
  run->collecting = false;
  run->open_group = nullptr;
  const bool repeating = Repeating(run);
  // 1. The count.
  if (run->repeat_chunk) {
    run->iteration_count = 0;
    auto* item = new NuvexRTItem(run->session);
    run->current_item = item;
    long n = 0;
    const bool ok = IterGuarded(run, IterGuard::kRepeatChunks, run->repeat_body, [&] {
      if (item->ConnectBackend(run->note, run->repeat_body, 0) != plat::NOERROR || !item->IsConnected) return;
      // Set before the count because ChunkCount works on run->chunk_item, and kept afterwards
      // because each iteration defines its chunk on the same item.
      run->chunk_item = item;
      n = ChunkCount(run);
    });
    run->current_item = nullptr;
    // Without chunks the count is 0 and the document yields no record. chunk_item is cleared so
    // that the release at the end does not delete the item a second time.
    if (!ok || n < 1) {
      if (ok) delete item;
      run->chunk_item = nullptr;
      n = 0;
    }
    run->iteration_count = static_cast<std::int32_t>(n);
  } else if (run->repeat_attachment) {
    PrepareFiles(run);
    run->iteration_count = run->attachment_count + run->field_file_count;
    // One iteration is forced so that FileFields can write its placeholder row; otherwise a
    // document without files leaves no trace.
    if (run->iteration_count == 0 && run->include_no_attachments) run->iteration_count = 1;
  } else if (run->repeat_response) {
    // Without an accepted response the document still gets one record.
    run->iteration_count = run->related && run->responses_left ? run->responses_left : 1;
  } else if (run->repeat_item) {
    // The collecting pass: the entries of the repeat items, nothing written.
    run->repeat_entries.assign(run->repeat_count, {});
    run->largest_entries = 0;
    run->collecting = true;
    run->iteration_number = 1;
    IterItemLoop(run);
    run->collecting = false;
    run->iteration_number = 0;
    // The item with the most entries decides: lists of 3 and 5 entries give 5 records.
    run->iteration_count = run->largest_entries;
    run->key_written = false;
  }
  // 2. The iterations.
  while (!run->write_failed && run->iteration_number < run->iteration_count) {
    ++run->iteration_number;
    // An error from saving the files or from an earlier iteration stays with all later records of
    // the document; any other state is cleared.
    c->export_state = c->export_state == 42 ? 42 : 0;
    run->html_object = false;
    if (run->repeat_chunk) {
      char text[300];
      const unsigned n = static_cast<unsigned>(run->iteration_number);
      // The star is replaced by the iteration number: \"Table * Row 2\" gives \"Table 3 Row 2\" in
      // the third iteration. Without a star the number is added at the end, so \"Table\" gives
      // \"Table 3\".
      if (run->repeat_star >= 0)
        std::snprintf(text, sizeof text, "%.*s%u%s", run->repeat_star, run->repeat_chunk_def, n,
                      run->repeat_chunk_def + run->repeat_star + 1);
      else
        std::snprintf(text, sizeof text, "%s %u", run->repeat_chunk_def, n);
      run->chunk_text = text;
      delete run->iteration_chunk;
      run->iteration_chunk = run->chunk_item ? run->chunk_item->DefineChunk(text) : nullptr;
      // A chunk that fails the selection gets no record and no row, but its number is used up, so
      // the chunk names written can have gaps.
      if (run->repeat_selection[0] && run->iteration_chunk &&
          !EvaluateItemCondition(run->session, run->iteration_chunk, run->note, run->repeat_selection, run->mode,
                                 run->plain_lines, run->charset_id)) {
        delete run->iteration_chunk;
        run->iteration_chunk = nullptr;
        continue;
      }
      ++run->rows_written;
    } else if (!run->repeat_item && !run->repeat_attachment) {
      ++run->rows_written;
    }
    if (repeating) OpenIterationRecord(run);
    else ++run->records;
    // For CSV the file columns come from CsvRowStart, for other layouts from the call below, so
    // FileFields runs once per iteration either way.
    if (run->IsCSV()) CsvRowStart(run);
    else if (run->repeat_attachment) FileFields(run);
    else if (!run->IsJSON() && !run->IsXML() && !run->repeat_attachment) run->key_written = false;
    if (run->IsXML()) run->key_written = false;
    IterItemLoop(run);
    CloseRecord(run);
    // 3. Advance.
    if (run->repeat_attachment && run->iteration_number < run->attachment_count) {
      nsf::ItemRef ref;
      if (nsf::ItemFindNext(run->note, run->attachment_cursor, "$FILE", &ref) != plat::NOERROR) break;
      run->attachment_cursor = ref.id;
    }
    if (run->repeat_response && run->iteration_number < run->iteration_count) {
      if (!NextResponse(run) && run->iteration_number >= run->iteration_count) break;
      if (!run->related) break;
    }
  }
  // End of the document: what the iterations held is released.
  delete run->iteration_chunk;
  run->iteration_chunk = nullptr;
  delete run->chunk_item;
  run->chunk_item = nullptr;
  run->repeat_entries.clear();
}

// Ends what the stream opening began, and is also used for an export that found no documents. CSV
// needs no closing.
void IterWriteClosing(iterrun_info* run) {
  if (run->IsJSON()) {
    if (run->pretty) IterPut(run, "\n");
    const IterFlavour f = run->flavour;
    // A single record in these two flavours has no list around it, so nothing is left to close.
    if ((f == IterFlavour::kDomino || f == IterFlavour::kSalesforce) && run->single) {
    } else if (f == IterFlavour::kDomino || f == IterFlavour::kMongoDB || f == IterFlavour::kSalesforce ||
               f == IterFlavour::kWatson) {
      IterPut(run, "]");
    } else if (f == IterFlavour::kCloudant) {
      IterPut(run, "] }");
    } else if (run->single) {
      IterPut(run, " }");
    } else {
      IterPutf(run, "],\n \"Count\":%lu\n}}", static_cast<unsigned long>(run->records));
    }
  } else if (run->IsXML() && !run->single) {
    if (run->group_name[0]) IterPutf(run, "</%s>\n", run->group_name);
    IterPutf(run, "</%s>\n", run->object_name);
  }
}

void IterFinishRun(iterrun_info* run, bool stopped) {
  NuvexCollection* c = run->collection;
  // Set first so that a failed or truncated output can replace it with 263 further down.
  if (stopped) c->last_error = 257;
  if (!run->write_failed) {
    // In event mode a full piece is raised before the closing is added. A shorter rest stays in
    // the buffer and goes out together with the closing in one event.
    if (run->output_to_event && !run->output && run->cursor && (run->piece_size == 0 || run->cursor >= run->piece_size)) {
      c->RaiseActOnText(run->buffer, static_cast<std::uint16_t>(run->cursor));
      run->cursor = 0;
      run->buffer[0] = '\0';
    }
    // The closing is written at every end, so that what was written stays well formed.
    IterWriteClosing(run);
    if (run->output) {
      IterFileWrite(run, run->buffer, run->cursor);
      run->cursor = 0;
      run->buffer[0] = '\0';
    } else if (run->output_to_event && run->cursor) {
      c->RaiseActOnText(run->buffer, static_cast<std::uint16_t>(run->cursor));
      run->cursor = 0;
      run->buffer[0] = '\0';
    }
  }
  if (run->output) {
    // Both results are kept, and the close happens even when the flush failed. Buffered data may
    // reach the disk only now, so success is known only after this; the event is logged just when
    // no earlier write had already failed.
    const bool flushed = std::fflush(run->output) == 0;
    const bool closed = std::fclose(run->output) == 0;
    run->output = nullptr;
    if ((!flushed || !closed) && !run->write_failed) {
      run->write_failed = true;
      plat::LogEvent(263, "%s: writing the %s file '%s' failed", run->session->message_prefix, run->ModeWord(),
                     run->file_name.c_str());
    }
  }
  // Text that did not fit in the caller's buffer is lost: the run failed, however well its start reads.
  if (run->write_failed || run->truncated) c->last_error = 263;
  if (!stopped && !run->write_failed && run->debug_level > 0) {
    char message[kMessageBufferSize];
    if (!run->file_name.empty())
      std::snprintf(message, sizeof message, "Finished with %s file '%s'.", run->ModeWord(), run->file_name.c_str());
    else
      std::snprintf(message, sizeof message, "Finished generating %s stream.", run->ModeWord());
    IterReport(message, 0);
  }
  if (c->export_log) {
    if (stopped) {
      std::fputs("Interrupted by Ctrl-Break.\n", c->export_log);
    } else {
      const plat::TIMEDATE now = plat::TimeNow();
      char when[128] = {};
      if (FormatMailDateTime(&now, when)) std::fprintf(c->export_log, "%sCompleted processing: %s\n", kRule, when);
      else std::fprintf(c->export_log, "%sCompleted processing\n", kRule);
    }
  }
  IterRelease(run);
  if (stopped) NuvexFreeUpExcess(run->session, 1, 0);
}
