// What the iteration export writes before the first document and at the start of every document: the
// record options, the CSV header row, the JSON and XML (and RSS 2.0) stream openings, and each
// document's record opening with its identifying keys or attributes, its link path and its RSS guid.
// Texts taken from documents are escaped for the output (JSON or XML) before they are written.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/webguard.h"
#include "collection/iterrun.h"
#include "platform/charset/lmbcs.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/values.h"
#include "platform/time/time.h"
#include "session/datetime.h"
#include "session/escape.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/utilities.h"

namespace nsf = plat::nsf;

namespace {

// Note text as an XML attribute value: escaped, with tab, line feed and carriage return as character
// references, since a reader turns each raw one into a blank.
std::string XMLAttribute(std::string_view text) {
  std::string out;
  for (const char c : XMLEscaped(text)) {
    if (c == '\t') out += "&#9;";
    else if (c == '\n') out += "&#10;";
    else if (c == '\r') out += "&#13;";
    else out += c;
  }
  return out;
}

constexpr const char* kTag = "colli.cpp";
constexpr const char* kRssAttributes = "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" version=\"2.0\"";
constexpr const char* kZeroUnid = "00000000000000000000000000000000";

// Names of the outer object, group and document elements: nothing before the first letter; then
// letters, digits and '-'; at most 63 characters.
void FilterName(const char* value, char* out) {
  std::size_t n = 0;
  bool started = false;
  for (const char* p = value; *p && n < 63; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (!started) {
      if (!std::isalpha(c)) continue;
      started = true;
    }
    if (std::isalnum(c) || c == '-') out[n++] = static_cast<char>(c);
  }
  out[n] = '\0';
}

// Note text (stored in the platform's character set) as UTF-8 when the output is UTF-8.
std::string Output(const iterrun_info* run, std::string_view text) {
  if (run->charset_id != 171) return std::string(text);
  std::string out = plat::charset::LmbcsToUtf8(text);
  if (run->IsXML()) ReplaceXMLForbiddenUTF8(out);
  return out;
}

// Note text as XML text or attribute value (`escape`), in the output's set: a set other than UTF-8 gets
// the characters it cannot hold as numeric character references.
std::string XMLOutput(const iterrun_info* run, std::string_view text, std::string (*escape)(std::string_view)) {
  std::string utf8 = plat::charset::LmbcsToUtf8(text);
  ReplaceXMLForbiddenUTF8(utf8);
  return IterEncodeXML(run, escape(utf8));
}

std::string NoteText(nsf::NOTEHANDLE note, const char* name, std::size_t cap) {
  std::string t;
  if (note) nsf::ItemGetText(note, name, &t, cap);
  return t;
}

std::string JoinedText(nsf::NOTEHANDLE note, const char* name, std::size_t cap) {
  std::string t;
  if (note && nsf::ItemConvertToText(note, name, ",", &t, cap) != plat::NOERROR) t.clear();
  return t;
}

// A time as the record openings write it, in `out`; empty when it has no text.
constexpr std::size_t kTimeTextSize = 128;
std::string_view TimeText(const iterrun_info* run, const plat::TIMEDATE& td, char (&out)[kTimeTextSize]) {
  std::uint16_t length = 0;
  if (FormatIsoDateTime(&td, out, &length, run->rss ? 99 : run->iso_date)) return std::string_view(out, length);
  const std::string text = plat::TimeToText(td);
  const std::size_t n = std::min<std::size_t>(text.size(), 80);
  std::memcpy(out, text.data(), n);
  return std::string_view(out, n);
}

// A note id as upper-case hex digits, as "%X" writes it.
std::string_view HexId(nsf::NOTEID id, char (&out)[16]) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char digits[8];
  std::size_t n = 0;
  do {
    digits[n++] = kHex[id & 0xF];
    id >>= 4;
  } while (id != 0);
  for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return std::string_view(out, n);
}

std::string ParentUnid(const iterrun_info* run) {
  std::string ref = JoinedText(run->note, "$REF", 32);
  return ref.empty() ? std::string(kZeroUnid) : ref;
}

// One record-opening member written straight into the run's buffer: the separator after an earlier
// member, the indent, the quoted key and the quoted value. A member that does not fit in full is taken
// back out again, as a write that does not fit writes nothing.
class Member {
 public:
  Member(iterrun_info* run, const char* key) : run_(run), at_(run->cursor) {
    if (run->key_written) Put(", ");
    Put(run->indent);
    Put("\"");
    Put(key);
    Put("\":\"");
  }
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;

  void Put(std::string_view text) {
    if (!fits_ || !run_->buffer || at_ + text.size() + 1 > kIterBufferSize) {
      fits_ = false;
      return;
    }
    if (text.empty()) return;  // an empty view may carry no address at all
    std::memcpy(run_->buffer + at_, text.data(), text.size());
    at_ += static_cast<std::uint32_t>(text.size());
  }

  // `text` JSON-escaped, as JSONEscaped would give it: the bytes between two that need an escape are
  // copied at once.
  void PutEscaped(std::string_view text) {
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // The bytes JSONEscapeOf leaves as they are, passed without asking it.
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c != '"' && c != '/' && c != '\\') continue;
      char scratch[6];
      const std::string_view escape = JSONEscapeOf(c, std::span<char, 6>(scratch));
      if (escape.empty()) continue;
      Put(text.substr(copied, i - copied));
      Put(escape);
      copied = i + 1;
    }
    Put(text.substr(copied));
  }

  // Closes the value; the run's cursor moves past the member when all of it fitted.
  void End() {
    Put("\"");
    if (fits_) run_->cursor = at_;
    if (run_->buffer) run_->buffer[run_->cursor] = '\0';
    run_->key_written = true;
  }

 private:
  iterrun_info* run_;
  std::uint32_t at_;
  bool fits_ = true;
};

// A member whose value is written as it stands (already escaped or fit for JSON).
void JsonKey(iterrun_info* run, const char* key, std::string_view value) {
  Member member(run, key);
  member.Put(value);
  member.End();
}

// A member whose value is `text` JSON-escaped.
void JsonText(iterrun_info* run, const char* key, std::string_view text) {
  Member member(run, key);
  member.PutEscaped(text);
  member.End();
}

// True when every byte is printable ASCII, which the platform's character set and UTF-8 write alike.
bool PlainAscii(std::string_view text) {
  for (const char ch : text)
    if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x80) return false;
  return true;
}

// A member whose value is note text (in the platform's character set), put into the output's character
// set and JSON-escaped.
void JsonNoteText(iterrun_info* run, const char* key, std::string_view text) {
  if (run->charset_id == 171 && !PlainAscii(text)) JsonText(run, key, Output(run, text));
  else JsonText(run, key, text);
}

// The text of the first item of `name` when that item is a well-formed text or text list: the entries
// joined by `separator` (or the first entry alone when `separator` is null), cut to `cap` bytes, as
// ItemConvertToText and ItemGetText give it (empty for a missing item). Written into `out` (at least
// `cap` bytes) unless it is one entry, which is given as a view into the note. False for any other
// value: the caller then asks the note store for its text.
bool ItemTextView(nsf::NOTEHANDLE note, const char* name, const char* separator, std::size_t cap, char* out,
                  std::string_view* text) {
  *text = {};
  nsf::ItemRef ref;
  std::span<const std::uint8_t> value;
  if (!note || nsf::ItemFindValue(note, name, &ref, &value) != plat::NOERROR) return true;
  if (value.size() < 2) return false;
  const std::uint16_t type = nsf::LoadLE16(value, 0);
  const auto data = value.subspan(2);
  // The list must be well formed throughout (as the store's own readers check) before any of it is used.
  nsf::TextListView list;
  if (data.size() > nsf::kMaxItemValue || !list.Read(type, data)) return false;
  if (list.Count() == 0) return separator != nullptr;  // no entry: an empty joined text, no first entry
  if (!separator || list.Count() == 1) {
    *text = list.First().substr(0, cap);
    return true;
  }
  *text = list.Join(separator, std::span<char>(out, cap));
  return true;
}

// Keeps the record opening written since `record_start` for the iterations and takes it out of the buffer.
void SaveOpening(iterrun_info* run) {
  if (run->saved_opening) PoolFree(run->session, __LINE__, kTag, run->saved_opening);
  run->saved_opening_length = run->cursor - run->record_start;
  run->saved_opening = PoolDuplicateText(run->session, __LINE__, kTag, run->buffer + run->record_start,
                                         run->saved_opening_length);
  if (!run->saved_opening) run->saved_opening_length = 0;
  run->cursor = run->record_start;
  run->buffer[run->cursor] = '\0';
}

void WriteCsvHeader(iterrun_info* run) {
  const char* sep = run->separator;
  if (!run->repeat_item) {
    if (run->repeat_attachment && run->include_repeat_info)
      run->Printf("ATTNAME%sATTPOS%sATTCOUNT%s", sep, sep, sep);
    else if (run->repeat_chunk && run->include_repeat_info)
      run->Printf("CHUNKRTFIELD%sCHUNKTARGET%s", sep, sep);
  }
  if ((run->repeat_attachment || run->repeat_chunk) && run->include_hash) run->Printf("MD5HASH%s", sep);
  if (run->include_unid || run->repeat_attachment) run->Printf("UNID%s", sep);
  if (run->include_parent_unid) run->Printf("PARENTUNID%s", sep);
  if (run->link_path) run->Printf("LINKPATH%s", sep);
  if (run->items->names_left_out) run->Printf("ITEMSOMITTED%s", sep);
  const iteritems_info* items = run->items;
  const std::uint32_t total = items->main_count + items->linked_count;
  if (run->repeat_item && run->include_repeat_info && items->main_count) run->Printf("ITEMPOS%s", sep);
  if (total == 0) {
    // No columns: the row ends where its last title ended.
    const std::size_t n = std::strlen(sep);
    if (run->cursor >= n && std::memcmp(run->buffer + run->cursor - n, sep, n) == 0) run->cursor -= static_cast<std::uint32_t>(n);
    run->buffer[run->cursor] = '\0';
    run->Write("\n");
  }
  for (std::uint32_t i = 0; i < total; ++i) {
    const itemdef_info& d = i < items->main_count ? items->main[i] : items->linked[i - items->main_count];
    const bool last = i + 1 == total;
    if (run->repeat_attachment && (d.flags & kItemRichText)) {
      if (last) {
        // The row ends without a separator after its last title.
        const std::size_t n = std::strlen(sep);
        if (run->cursor >= n && std::memcmp(run->buffer + run->cursor - n, sep, n) == 0) run->cursor -= static_cast<std::uint32_t>(n);
        run->buffer[run->cursor] = '\0';
        run->Write("\n");
      }
      continue;
    }
    // Titles are item names, note text like any value.
    const std::string title = IterToOutput(run, d.identifier ? d.identifier : d.source ? d.source : "");
    run->Printf("%s%s", title.c_str(), last ? "\n" : sep);
  }
  if (run->cursor) {
    run->csv_header = PoolDuplicateText(run->session, __LINE__, kTag, run->buffer, run->cursor);
    run->csv_header_length = run->csv_header ? run->cursor : 0;
  }
}

}  // namespace

void IterReadRecordOptions(iterrun_info* run) {
  char value[kPropertyValueCap + 1] = {};
  char v[11] = {};
  // IncludeUNID= and IncludeParentUNID=.
  if (run->IsJSON() && !run->single) run->include_unid = true;
  else if (!run->domino_metadata) run->include_unid = false;
  if (!run->domino_metadata) run->include_parent_unid = false;
  if (run->Value("IncludeUNID=", v, 10)) {
    if (strcasecmp(v, "Yes") == 0) run->include_unid = true;
    else if (strcasecmp(v, "No") == 0) run->include_unid = false;
  }
  if (run->Value("IncludeParentUNID=", v, 10)) run->include_parent_unid = strcasecmp(v, "Yes") == 0;
  // RTFieldsToFiles=.
  if (run->Value("RTFieldsToFiles=", value, kPropertyValueCap) && strcasecmp(value, "No") != 0) {
    run->rtfields_to_files = true;
    run->rtfields_as_archive = strcasecmp(value, "MHT") == 0 || strcasecmp(value, "Web Archive") == 0;
    // A request names no server folder to be made: inside a web run the directory is left alone (the
    // files themselves are refused there too).
    if (run->attach_dir && run->attach_dir[0] && !WebRefusesFilePath(run->session))
      CreateDirectoryPath(run->attach_dir);
  }
  // IncludeLink= and LinkURLDirectory=.
  char ext[11] = {};
  if (run->Value("IncludeLink=", ext, 10)) {
    if (!ext[0]) run->link_ext[0] = '\0';
    else std::snprintf(run->link_ext, sizeof run->link_ext, "%s%s", ext[0] == '.' ? "" : ".", ext);
    run->Value("LinkURLDirectory=", run->link_dir, 132);
  }
  run->link_path = run->link_ext[0] || run->link_dir[0];
  run->skip_extracts = !(run->Value("SkipExtracts=", v, 10) && strcasecmp(v, "No") == 0);
  run->use_cdata = run->IsXML() ? run->YesNo("UseCDATA=", 1) : false;
  // Readers that write the JSON back (the web API) need the text itself, not its display form.
  run->json_escapes = run->IsJSON() && run->YesNo("JSONEscapes=", 0);
  run->all_items = run->IsCSV() || !(run->mode & (kIterJSON | kIterXML));
  if (run->Value("AllItems=", v, 10)) {
    if (strcasecmp(v, "Yes") == 0) run->all_items = true;
    else if (strcasecmp(v, "No") == 0) run->all_items = false;
  }
  run->field_titles = run->IsCSV() && run->Value("FieldTitles=", v, 10) && strcasecmp(v, "Yes") == 0;
}

void IterWriteStreamOpening(iterrun_info* run) {
  char value[kPropertyValueCap + 1] = {};
  const bool resumed = run->Value("ResumeAfterUNID=", value, kPropertyValueCap) != 0;
  if (run->IsCSV()) {
    if (run->field_titles && !resumed) WriteCsvHeader(run);
    return;
  }
  const bool named = run->Value("ObjectName=", value, kPropertyValueCap) != 0;
  if (named) FilterName(value, run->object_name);
  if (run->IsJSON()) {
    const IterFlavour f = run->flavour;
    if ((f == IterFlavour::kDomino || f == IterFlavour::kSalesforce) && run->single) return;
    if (f == IterFlavour::kDomino || f == IterFlavour::kMongoDB || f == IterFlavour::kSalesforce ||
        f == IterFlavour::kWatson) {
      run->Write("[\n");
      return;
    }
    // Cloudant keeps its "docs" array even for one document (its bulk form); other single exports
    // write one named object.
    if (run->single && f != IterFlavour::kCloudant) {
      run->Printf("{\"%s\":", run->object_name);
      return;
    }
    if (f == IterFlavour::kCloudant) {
      run->Write(run->repeat_chunk        ? "{\"chunks\":["
                 : run->repeat_item       ? "{ \"docs-by-item\":["
                 : run->repeat_attachment ? "{ \"docs-by-attachment\":["
                                          : "{\"docs\":[");
    } else {
      run->Printf("{\"%s\": {\n", run->object_name);
      run->Write(run->repeat_chunk        ? " \"chunks\":["
                 : run->repeat_item       ? " \"items\":["
                 : run->repeat_attachment ? " \"attachments\":["
                                          : " \"documents\":[");
    }
    IterHandOff(run);
    return;
  }
  if (!run->IsXML()) return;
  if (run->write_doctype) {
    const bool other = run->charset_id && run->charset_id != 171 && !run->charset_name.empty();
    run->Write("<?xml version=\"1.0\" encoding=\"" + (other ? run->charset_name : std::string("UTF-8")) + "\"?>\n");
  }
  char format[kPropertyValueCap + 1] = {};
  if (!named) run->object_name[0] = '\0';
  if (!run->object_name[0] && run->Value("XMLFormat=", format, kPropertyValueCap) && FindNoCase(format, "RSS")) {
    run->rss = true;
    std::strcpy(run->object_name, "rss");
    std::snprintf(run->root_args, sizeof run->root_args, "%s", kRssAttributes);
    std::strcpy(run->group_name, "channel");
    std::strcpy(run->doc_element, "item");
    run->iso_date = 99;
    run->include_unid = false;
  } else {
    if (!run->object_name[0]) std::strcpy(run->object_name, "quorvel-results");
    if (run->Value("GroupTag=", value, kPropertyValueCap)) FilterName(value, run->group_name);
    if (!run->group_name[0])
      std::strcpy(run->group_name, run->repeat_chunk ? "chunks" : run->repeat_item ? "iterations"
                                   : run->repeat_attachment ? "attachments" : "documents");
    run->Value("ObjectArgs=", run->root_args, 127);
    if (run->Value("DocTag=", value, kPropertyValueCap)) FilterName(value, run->doc_element);
    if (!run->doc_element[0])
      std::strcpy(run->doc_element, run->repeat_chunk ? "chunk" : run->repeat_item ? "iteration" : "document");
  }
  if (run->single) return;
  run->Printf("<%s%s%s>\n", run->object_name, run->root_args[0] ? " " : "", run->root_args);
  if (run->Value("ObjectExtra=", value, kPropertyValueCap)) run->Write(value);
  if (run->group_name[0]) {
    run->Printf("<%s>\n", run->group_name);
    if (run->Value("GroupExtra=", value, kPropertyValueCap)) run->Write(value);
  }
  if (run->rss) {
    const plat::TIMEDATE now = plat::TimeNow();
    char date[128] = {};
    std::string when = FormatMailDateTime(&now, date) ? std::string(date) : plat::TimeToText(now);
    run->Printf("<pubDate>%s</pubDate>\n", when.c_str());
    run->Printf("<generator>%s</generator>\n", "Quorvel Kelvo " QUORVEL_VERSION_TEXT);
  }
  IterHandOff(run);
}

void IterWriteRecordOpening(iterrun_info* run) {
  // Repeating kinds keep the opening and write it at each of the document's records.
  const bool repeating = run->repeat_chunk || run->repeat_item || run->repeat_response || run->repeat_attachment;
  const plat::UNIVERSALNOTEID& unid = run->note_unid;
  const std::string_view unique = run->unique_id;
  if (run->IsJSON()) {
    const IterFlavour f = run->flavour;
    if (!repeating && run->records > 0) {
      run->Write(",\n");
      IterHandOff(run);
    }
    run->record_start = run->cursor;
    run->Write("{");
    run->key_written = false;
    if (f == IterFlavour::kSalesforce && run->sfdc_item[0])
      JsonText(run, "Id", Output(run, NoteText(run->note, run->sfdc_item, 63)));
    if (f == IterFlavour::kDomino) {
      char base[kPropertyValueCap + 1] = {};
      if (run->Value("HREFBase=", base, kPropertyValueCap)) JsonKey(run, "@href", JSONEscaped(base) + JSONEscaped(unique));
    }
    if (run->include_unid || (f == IterFlavour::kDomino && run->domino_metadata)) {
      const char* key = f == IterFlavour::kDomino ? "@unid" : f == IterFlavour::kSalesforce ? "NotesUNID__c"
                        : (f == IterFlavour::kMongoDB || f == IterFlavour::kCloudant) ? "_id" : "UNID";
      JsonKey(run, key, run->unid_text);
    }
    if (run->domino_metadata) {
      char id[16];
      JsonKey(run, "@noteid", HexId(run->note_id, id));
      char time[kTimeTextSize];
      const std::string_view created = TimeText(run, unid.Note, time);
      if (!created.empty()) JsonText(run, "@created", created);
      plat::TIMEDATE modified{};
      if (nsf::NoteHeaderGet(run->note, nsf::NOTE_HDR_MODIFIED, &modified) == plat::NOERROR) {
        const std::string_view m = TimeText(run, modified, time);
        if (!m.empty()) JsonText(run, "@modified", m);
      }
      // The reserved items are read where they lie in the note; a value of another kind is read as text
      // by the note store.
      char joined[2048];
      std::string other;
      const auto text_of = [&](const char* name, bool join, std::size_t cap) {
        std::string_view view;
        if (ItemTextView(run->note, name, join ? "," : nullptr, cap, joined, &view)) return view;
        other = join ? JoinedText(run->note, name, cap) : NoteText(run->note, name, cap);
        return std::string_view(other);
      };
      JsonNoteText(run, "@authors", text_of("$UpdatedBy", true, sizeof joined));
      const std::string_view readers = text_of("$Readers", true, sizeof joined);
      if (!readers.empty()) JsonNoteText(run, "@readers", readers);
      if (f == IterFlavour::kDomino) {
        const std::string_view batch = text_of("$QuorvelBatch", false, 16);
        if (!batch.empty()) JsonNoteText(run, "@batch", batch);
      }
      JsonNoteText(run, "@form", text_of("Form", false, 256));
      if (run->items && run->items->names_left_out)
        JsonText(run, "@itemsomitted", std::to_string(run->items->names_left_out));
    }
    if (run->include_parent_unid) {
      const char* key = f == IterFlavour::kDomino ? "@parentunid" : f == IterFlavour::kSalesforce ? "NotesParentUNID__c"
                        : (f == IterFlavour::kMongoDB || f == IterFlavour::kCloudant) ? "_id_parent" : "PARENTUNID";
      JsonText(run, key, ParentUnid(run));
    }
    if (run->link_path) JsonText(run, "LINKPATH", std::string(run->link_dir).append(unique).append(run->link_ext));
    if (repeating) SaveOpening(run);
    return;
  }
  if (run->IsXML()) {
    if (repeating && run->iteration_pass != 0) return;
    if (run->records > 0 && !repeating) IterHandOff(run);
    run->record_start = run->cursor;
    run->Printf("<%s", run->doc_element);
    if (run->include_unid) run->Printf(" unid=\"%s\"", run->unid_text);
    if (run->domino_metadata) {
      run->Printf(" noteid=\"%X\"", static_cast<unsigned>(run->note_id));
      char time[kTimeTextSize];
      const std::string_view created = TimeText(run, unid.Note, time);
      if (!created.empty()) run->Printf(" created=\"%s\"", XMLEscaped(created).c_str());
      plat::TIMEDATE modified{};
      if (nsf::NoteHeaderGet(run->note, nsf::NOTE_HDR_MODIFIED, &modified) == plat::NOERROR) {
        const std::string_view m = TimeText(run, modified, time);
        if (!m.empty()) run->Printf(" modified=\"%s\"", XMLEscaped(m).c_str());
      }
      run->Printf(" form=\"%s\"", XMLOutput(run, NoteText(run->note, "Form", 256), XMLAttribute).c_str());
    }
    if (run->include_parent_unid) run->Printf(" parentunid=\"%s\"", XMLEscaped(ParentUnid(run)).c_str());
    // Items past the names a document's rendering holds are left out: the count says so.
    if (run->items && run->items->names_left_out) run->Printf(" itemsomitted=\"%u\"", run->items->names_left_out);
    run->Write(">\n");
    if (run->link_path)
      run->Printf("%s<linkpath>%s</linkpath>\n", run->indent,
                  XMLEscaped(std::string(run->link_dir).append(unique).append(run->link_ext)).c_str());
    char extra[kPropertyValueCap + 1] = {};
    if (run->Value("DocExtra=", extra, kPropertyValueCap)) run->Write(extra);
    if (repeating) {
      const char* opening = run->buffer + run->record_start;
      const char* last = std::strrchr(opening, '>');
      if (last) {
        run->cursor = static_cast<std::uint32_t>(last - run->buffer + 1);
        run->buffer[run->cursor] = '\0';
      }
      SaveOpening(run);
    }
    if (run->rss) {
      // The RSS guid.
      char base[kPropertyValueCap + 1] = {};
      std::string b = run->Value("PermalinkBase=", base, kPropertyValueCap) ? XMLOutput(run, base, XMLEscaped) : "";
      char item[64] = {};
      std::string link;
      if (run->Value("Permalink=", item, 63) && item[0]) link = NoteText(run->note, item, 63);
      if (!link.empty())
        run->Printf("<guid isPermaLink=\"true\">%s%s</guid>\n", b.c_str(), XMLOutput(run, link, XMLEscaped).c_str());
      else
        run->Printf("<guid isPermaLink=\"false\">%s%s</guid>\n", b.c_str(), run->unid_text);
    }
  }
}
