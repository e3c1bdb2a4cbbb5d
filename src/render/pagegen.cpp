// The page generator NuvexRTChunk::GenerateXML: completes the chunk's render context for one rendering,
// prepares the per-page resources, writes the page prolog (XML declaration, document type, html element,
// generator comment, head), runs the rendering operation of the engine over the chunk and writes the
// epilogue, then settles the page's length.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "platform/charset/charset_names.h"
#include "platform/charset/lmbcs.h"
#include "platform/charset/translate.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/os/files.h"
#include "platform/os/path.h"
#include "platform/core/text.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/database.h"
#include "api/webguard.h"
#include "collection/colli.h"
#include "render/optionbits.h"
#include "htmlimport/stylesheet_resource.h"
#include "render/cssrules.h"
#include "render/recordstream.h"
#include "render/imageoffsets.h"
#include "render/outputsink.h"
#include "render/rendercontext.h"
#include "render/textpath.h"
#include "richtext/chunk/alterop.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/passthru.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/fonts.h"
#include "session/escape.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/propstr.h"
#include "session/textlists.h"
#include "session/utilities.h"
#include "session/zipstor.h"

namespace {

constexpr char kFileTag[] = "rtchunki";
constexpr std::uint32_t kOF1LinkEvents = 0x10 | 0x20;
constexpr std::uint32_t kOF7NameEvents = 0x200 | 0x400;

// The late keys of the page generator, read from the context's key index.
class Keys {
 public:
  explicit Keys(const RenderContext* c) : c_(c), index_(c->key_index) {}
  // The value, or null when the key is absent (an empty value is "").
  // Most keys asked for are absent: the value is read into an uncleared buffer (the reader terminates
  // it) and only a present one takes a slot.
  const char* Get(const char* key) {
    if (OptionKeyAbsent(c_, key)) return nullptr;
    char value[kMessageBufferSize + 1];
    if (!GetTokenizedPropertyValueN(index_.keys, index_.key_lengths, index_.count, key, value,
                                    static_cast<std::uint16_t>(kMessageBufferSize)))
      return nullptr;
    std::string& slot = values_[next_++ % kSlots];
    slot.assign(value);
    return slot.c_str();
  }
  std::string Text(const char* key) {
    const char* v = Get(key);
    return v ? v : "";
  }
  bool Has(const char* key) { return Get(key) != nullptr; }

 private:
  static constexpr int kSlots = 8;
  const RenderContext* c_;
  const PropertyKeyIndex<kPropertyIndexKeys>& index_;
  std::string values_[kSlots];
  int next_ = 0;
};

bool Yes(const char* v) { return v && plat::EqualsNoCase(v, "Yes"); }

std::uint16_t Put(RenderContext* c, std::string_view text) {
  return CopyRenderOutputN(c, 3, text.data(), text.size());
}

std::uint16_t PutAttribute(RenderContext* c, std::string_view value) { return AppendAttributeValue(c, value); }

// The item's text, at most `max` bytes of whole LMBCS characters (a cut inside a character would show
// as a replacement character).
std::string NoteText(std::uint32_t note, const char* item, std::size_t max) {
  std::string text;
  if (!note || plat::nsf::ItemGetText(note, item, &text, max + plat::charset::kMaxLmbcsCharBytes) != plat::NOERROR)
    return {};
  text.resize(plat::charset::MeasureLmbcsText(text, max));
  return text;
}

// A pooled copy of a graphic key's value with one trailing '\' or '/' removed; false when the copy
// cannot be made.
bool TakeGraphic(LSXLsiSession* s, char*& field, const std::string& value) {
  if (field || value.empty()) return true;
  std::string v = value;
  if (!v.empty() && (v.back() == '\\' || v.back() == '/')) v.pop_back();
  if (v.empty()) return true;
  field = PoolDuplicateText(s, __LINE__, kFileTag, v.c_str());
  return field != nullptr;
}

// The link and section graphics of the page (each only while its field is empty).
bool PrepareGraphics(RenderContext* c, Keys& keys) {
  LSXLsiSession* s = c->session;
  struct LinkIcon {
    char** field;
    const char* key;
    const char* domino_symbol;
    const char* node;
  } icons[] = {{&c->DBLinkGraphic, "DBLinkGraphic=", "icons/dblink.gif", "_a_dblink"},
               {&c->ViewLinkGraphic, "ViewLinkGraphic=", "icons/viewlink.gif", "_a_viewlink"},
               {&c->DoclinkGraphic, "DoclinkGraphic=", "icons/doclink.gif", "_a_doclink"},
               {&c->AnchorLinkGraphic, "AnchorLinkGraphic=", "icons/textlink.gif", "_an_anchorlink"}};
  // The text of a node of the caller's image list, when it names one.
  const auto node_text = [c](const char* name) {
    const _Image_Offset_Info* n = FindImageOffset(c->image_offsets, name);
    return std::string(n && n->url ? n->url : "");
  };
  for (const LinkIcon& icon : icons) {
    if (*icon.field) continue;
    std::string value = c->LocalDominoSymbols ? icon.domino_symbol : keys.Text(icon.key);
    if (value.empty() || value == "\\" || value == "/") value = node_text(icon.node);
    if (!TakeGraphic(s, *icon.field, value)) return false;
  }
  std::string collapse = keys.Text("CollapseGraphic=");
  if (collapse.empty() || collapse == "\\" || collapse == "/") collapse = node_text("_a_collapse");
  return TakeGraphic(s, c->BrokenLinkGraphic, keys.Text("BrokenLinkGraphic=")) &&
         TakeGraphic(s, c->BrokenLinkURL, keys.Text("BrokenLinkURL=")) &&
         TakeGraphic(s, c->ExpandGraphic, keys.Text("ExpandGraphic=")) &&
         TakeGraphic(s, c->CollapseGraphic, collapse);
}

// The wiki link prefix: "ResolveWiki=", else built from the database path and the form.
std::string MakeWikiPrefix(RenderContext* c, Keys& keys, std::uint32_t note) {
  std::string prefix;
  if (const char* wiki = keys.Get("ResolveWiki=")) {
    prefix = wiki;
  } else {
    std::string path;
    if (c->item && c->item->db_handle) {
      std::string absolute;
      if (plat::nsf::DbPathGet(c->item->db_handle, &path, &absolute) != plat::NOERROR) path.clear();
      // The data directory is an absolute path: only an absolute database path can begin with it, and
      // a path relative to it (the usual case) is taken as it is without working the directory out.
      if (!path.empty() && path.front() == '/') {
        const std::string data = plat::IniDataDirectory();
        if (!data.empty() && path.compare(0, data.size(), data) == 0) path.erase(0, data.size());
      }
    }
    for (char& ch : path)
      if (ch == '\\') ch = '/';
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    path.insert(0, "/");
    std::string form = keys.Text("Form=");
    if (form.empty()) form = NoteText(note, "Form", 256);
    if (form.empty()) form = "Document";
    // The form name goes into link attributes: escaped as an attribute value.
    std::string escaped;
    for (char ch : form) {
      if (ch == '\\') escaped += '/';
      else if (ch == ' ') escaped += '+';
      else if (ch == '\'') escaped += "&#39;";  // HTML 4.01 has no &apos;
      else if (const std::string_view e = XMLEscapeOf(static_cast<unsigned char>(ch)); !e.empty()) escaped += e;
      else escaped += ch;
    }
    form = escaped;
    const char* js = keys.Get("UseJavaScript=");
    if (js && !plat::EqualsNoCase(js, "no")) prefix = path + "/" + form + "?OpenForm";
    else prefix = path + "/ResolveWikiLink?OpenAgent&amp;Form=" + form + "&amp;WikiText=";
  }
  return prefix;
}

// The page drops the last page's prefix and makes its own when first asked: the prefix reads the
// database path and the note's form, which most pages (those without a wiki link) never need. Nothing
// the prefix is made from changes while the page renders: the key index, the item and its note stay.
void PrepareWikiPrefix(RenderContext* c, std::uint32_t note) {
  if (c->wiki_link_prefix) {
    PoolFree(c->session, __LINE__, kFileTag, c->wiki_link_prefix);
    c->wiki_link_prefix = nullptr;
  }
  c->wiki_link_note = note;
  c->wiki_link_pending = 1;
}

// Writes the style sheet's bytes to the "ExportStylesheet=" path, which the page's head links to. The
// link is relative to the page, so the file goes below the page's folder (the base path): a path that is
// absolute or climbs out of that folder is refused, as is any file while the web face refuses server
// paths. A file that cannot be written (the path is a folder, the folder is not writable) leaves its
// status as the rendering's outcome; the page is still written.
void ExportStyleSheet(RenderContext* c, const std::string& bytes) {
  if (WebRefusesFilePath(c->session)) return;
  // The option is stored text, as the link in the head is written from; the file is made under the
  // name's host form (UTF-8), below the base path, which the context already keeps in that form.
  const std::string relative = plat::charset::LmbcsToUtf8(c->ExportStylesheet);
  const std::string base(c->BasePathname, ::strnlen(c->BasePathname, sizeof c->BasePathname));
  std::string root, host;
  plat::STATUS status = base.empty() ? plat::ERR_PATH_EMPTY : plat::os::HostPath(base, &root);
  if (!status) status = plat::os::ConfinedPath(root, relative, &host);
  if (status) {
    plat::LogEvent(0, "Quorvel: style sheet not exported: '%s' names no file below the page's folder '%s'",
                   relative.c_str(), base.c_str());
  } else {
    const std::size_t cut = host.rfind('/');
    if (cut != std::string::npos && cut > 0) CreateDirectoryPath(host.substr(0, cut).c_str());
    status = plat::os::WriteWholeFile(
        host, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (status) plat::LogEvent(0, "Quorvel: unable to write the style sheet '%s'", host.c_str());
  }
  if (status && !c->handler_status) c->handler_status = status;
}

void UseStyleSheet(RenderContext* c, const std::string& name) {
  std::string path;
  if (c->item && c->item->FilePath) path = c->item->FilePath;
  const char* server = c->item && c->item->Server ? c->item->Server : "";
  std::string bytes;
  const std::uint16_t status = ReadStyleSheetResource(c->session, server, path.c_str(), name.c_str(), &bytes);
  if (!status && c->ExportStylesheet && *c->ExportStylesheet) ExportStyleSheet(c, bytes);
  if (!bytes.empty()) ParseStyleSheetText(nullptr, c, bytes);
}

// The generator comment: the exports' version and the day. It is the same text for every page rendered
// on a day, so each thread formats it once and keeps it until the version or the day differs.
const std::string& GeneratorComment(double version, const std::tm& now) {
  struct Made {
    std::uint64_t version_bits = 0;
    int month = -1, day = -1, year = -1;
    std::string text;
  };
  thread_local Made made;
  const auto bits = std::bit_cast<std::uint64_t>(version);
  if (made.text.empty() || made.version_bits != bits || made.month != now.tm_mon || made.day != now.tm_mday ||
      made.year != now.tm_year) {
    char comment[160];
    char version_text[48];
    std::snprintf(version_text, sizeof version_text, "Zalto Exports Version %4.2f", version);
    std::snprintf(comment, sizeof comment, "<!-- %s, %.2d/%.2d/%.4d -->", version_text, now.tm_mon + 1,
                  now.tm_mday, now.tm_year + 1900);
    made = Made{bits, now.tm_mon, now.tm_mday, now.tm_year, comment};
  }
  return made.text;
}

// The prolog of the page (declaration, document type, html element, comment, head).
void WriteProlog(RenderContext* c, Keys& keys, const char* definition, std::uint32_t note, const std::tm& now) {
  const bool fragment = (c->OptionFlags1 & kOF1Generation) != 0;
  const bool sparse = (c->OptionFlags1 & kOF1Sparse) != 0;
  const bool zip = c->zip != nullptr;
  // The charset the page declares is always the one its bytes are in (see PageCharset): the name given,
  // else the name of the set chosen by number. HTML 4.01 pages always declare it; XHTML needs no
  // declaration for UTF-8.
  std::string charset = keys.Text("Charset=");
  if (zip && !charset.empty()) charset = "utf-8";  // an EPUB entry is always UTF-8
  if (charset.empty() && !zip && (c->OutputFormat == 2 || c->CharsetNum != plat::charset::kCharsetUtf8))
    charset = CharsetNameFromId(static_cast<std::int16_t>(c->CharsetNum), "UTF-8");
  if (const char* preface = keys.Get("Preface=")) {
    Put(c, preface);
  } else if (!fragment && !sparse) {
    if (zip) {
      Put(c, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n");
    } else if (c->OutputFormat == 4 && !charset.empty() && !plat::EqualsNoCase(charset, "UTF8") &&
               !plat::EqualsNoCase(charset, "UTF-8")) {
      Put(c, "<?xml version=\"1.0\" encoding=\"");
      PutAttribute(c, charset);
      Put(c, "\" ?>");
    }
  }
  if (c->OutputFormat == 0) return;
  if (const char* doctype = keys.Get("Doctype=")) {
    Put(c, doctype);
  } else if (!fragment && !sparse && !zip) {
    if (c->OutputFormat == 4)
      Put(c, "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
             "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">");
    else if (c->OutputFormat == 2)
      Put(c, "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">");
  }
  const char* opening = keys.Get("OpeningTag=");
  if (opening || fragment) {
    if (c->OptionFlags5 & kOF5OpeningTagPreset) Put(c, "<html>");
    else if (opening) Put(c, opening);
  } else {
    if (sparse) {
      Put(c, "<html>");
    } else if (zip) {
      Put(c, "<html xmlns=\"http://www.w3.org/1999/xhtml\">");
    } else {
      Put(c, c->OutputFormat == 4 ? "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"" : "<html lang=\"");
      std::string lang = keys.Text("LanguageAbbrev=");
      if (lang.empty()) lang = NoteText(note, "$LANGUAGE", 10);
      if (lang.empty()) lang = "en";
      PutAttribute(c, lang);
      Put(c, "\">");
    }
    if (!sparse) Put(c, GeneratorComment(c->session ? c->session->version : 5.73, now).c_str());
  }
  if (const char* head = keys.Get("HeadTag=")) {
    Put(c, head);
  } else if (!fragment) {
    Put(c, "<head><title>");
    std::string title = keys.Text("Title=");
    if (title.empty()) title = NoteText(note, "Title", 63);
    if (title.empty()) title = NoteText(note, "Subject", 63);
    if (title.empty() && c->item && c->item->note_handle != note) {
      title = NoteText(c->item->note_handle, "Title", 63);
      if (title.empty()) title = NoteText(c->item->note_handle, "Subject", 63);
    }
    // A document rendered through its form into a scratch note keeps its own note as the item's source:
    // its title is the page's.
    if (title.empty() && c->item && c->item->source_note_handle && c->item->source_note_handle != note) {
      title = NoteText(c->item->source_note_handle, "Title", 63);
      if (title.empty()) title = NoteText(c->item->source_note_handle, "Subject", 63);
    }
    AppendEscapedText(c, title.data(), static_cast<std::uint32_t>(title.size()), 1, 0, 0, 0, 0);
    Put(c, "</title>");
    const std::string base = keys.Text("BaseHREF=");
    if (!base.empty()) {
      Put(c, "<base href=\"");
      PutAttribute(c, base);
      Put(c, "\"");
      Put(c, c->EmptyTagSuffix ? c->EmptyTagSuffix : "");
      Put(c, ">");
    }
    if (!charset.empty()) {
      Put(c, "<meta http-equiv=\"content-type\" content=\"text/html; charset=");
      PutAttribute(c, charset);
      Put(c, "\" ");
      Put(c, c->EmptyTagSuffix && *c->EmptyTagSuffix ? "/" : "");
      Put(c, ">");
    }
    const char* own = c->chunk && c->chunk->Definition ? c->chunk->Definition : "Everything";
    const bool given = definition && *definition;
    if (!plat::EqualsNoCase(own, "Everything")) {
      Put(c, "<meta name=\"ABSTRACT\" content=\"");
      PutAttribute(c, own);
      if (given) {
        Put(c, "; ");
        PutAttribute(c, definition);
      }
      Put(c, "\"");
      Put(c, c->EmptyTagSuffix ? c->EmptyTagSuffix : "");
      Put(c, ">");
    } else if (given && !plat::EqualsNoCase(definition, "Everything")) {
      Put(c, "<meta name=\"ABSTRACT\" content=\"");
      PutAttribute(c, std::string("Rendering of chunk '") + definition + "'");
      Put(c, "\"");
      Put(c, c->EmptyTagSuffix ? c->EmptyTagSuffix : "");
      Put(c, ">");
    }
  }
  // A head that the frame is to continue loses its "</head>".
  const std::size_t n = static_cast<std::size_t>(c->output_cursor - c->output_buffer);
  if (n > 10 && plat::EqualsNoCase(std::string_view(c->output_cursor - 7, 7), "</head>")) {
    c->output_cursor -= 7;
    std::memset(c->output_cursor, 0, 7);
  }
}

// Chooses the character set of the page: the one "Charset=" names, else "CharsetNum=", else UTF-8 (a
// MIME rendering keeps the number the option parser chose, which its message declares; an EPUB entry is
// UTF-8). A value that is not a charset name, names no known set, or names a set that cannot carry the
// page's ASCII markup is refused: 0 or the status.
std::uint16_t PageCharset(RenderContext* c, Keys& keys) {
  namespace cs = plat::charset;
  if (c->zip) {
    c->CharsetNum = cs::kCharsetUtf8;
    return 0;
  }
  if (const char* name = keys.Get("Charset=")) {
    if (!IsCharsetNameText(name)) return plat::ERR_BAD_PARAM;
    std::int16_t id = CharsetIdFromName(name, -1);
    // A standard spelling of a set the table holds under another one ("ISO-8859-2" for "ISO88592").
    if (id <= 0) id = static_cast<std::int16_t>(cs::CharsetFromStandardName(name));
    if (id <= 0) return plat::ERR_CHARSET_UNKNOWN;
    c->CharsetNum = static_cast<std::uint16_t>(id);
  } else if (!keys.Has("CharsetNum=") && !c->MimeMode && !c->mime_part) {
    c->CharsetNum = cs::kCharsetUtf8;
  }
  if (c->CharsetNum == cs::kCharsetUtf8) return 0;
  // Tags, entities and references are written as ASCII: the set must keep ASCII as it is.
  return cs::CharsetKeepsAscii(c->CharsetNum) ? 0 : plat::ERR_CHARSET_UNKNOWN;
}

bool SafeAjaxId(const char* v) {
  return v && *v && !std::strpbrk(v, " \"&'<");
}

}  // namespace

const char* WikiLinkPrefix(RenderContext* c) {
  if (!c) return nullptr;
  if (c->wiki_link_pending) {
    c->wiki_link_pending = 0;
    Keys keys(c);
    const std::string prefix = MakeWikiPrefix(c, keys, c->wiki_link_note);
    c->wiki_link_prefix = PoolDuplicateText(c->session, __LINE__, kFileTag, prefix.c_str());
  }
  return c->wiki_link_prefix;
}

void NuvexRTChunk::GenerateXML(std::int32_t reserved, std::uint32_t mime_mode, const char* definition,
                               const char* output_type, const char* options, std::uint16_t length, char* buffer,
                               const std::uint32_t* buffer_length, std::uint16_t document_number, std::FILE* file,
                               void* ignored, const char* file_name, NuvexCollection* collection,
                               ChunkActOnTextFn act_on_text, void* query_link_data) {
  GenerateXML(reserved, mime_mode, definition, output_type, options, length, buffer, buffer_length, document_number,
              file, ignored, file_name, collection, act_on_text, query_link_data, nullptr);
}

void NuvexRTChunk::GenerateXML(std::int32_t reserved, std::uint32_t mime_mode, const char* definition,
                               const char* output_type, const char* options, std::uint16_t length, char* buffer,
                               const std::uint32_t* buffer_length, std::uint16_t document_number, std::FILE* file,
                               void*, const char* file_name, NuvexCollection* collection,
                               ChunkActOnTextFn act_on_text, void* query_link_data, void* query_export_names) {
  if (!definition) definition = "";
  if (!output_type || !*output_type) output_type = "HTML";
  if (!options) options = "";
  // 1. Status, callbacks, the context.
  last_notes_status = 0;
  if (!state) return;
  if (act_on_text) state->act_on_text = reinterpret_cast<void*>(act_on_text);
  if (query_link_data) state->query_link_data = query_link_data;
  if (query_export_names) state->query_export_names = query_export_names;
  RenderContext* c = state->render_context;
  if (!c) return;
  // Whatever way the page ends, the text held for its file is in the file when this returns, ahead of
  // anything the caller writes next.
  struct HeldTextWriter {
    RenderContext* context;
    ~HeldTextWriter() { WriteHeldFileText(context); }
  } held_text_writer{c};
  c->item = item;
  c->session = session;
  // 2. Without a collection, options that need a callback or a file go off.
  if (!collection) {
    if (!state->act_on_text) {
      c->OptionFlags1 &= ~kOF1OutputToEvent;
      c->OptionFlags3 &= ~kOF3OutputAllToEvent;
      if (!file) c->FlushSize = 0;
    }
    if (!state->query_link_data) c->OptionFlags1 &= ~kOF1LinkEvents;
    if (!state->query_export_names) c->OptionFlags7 &= ~kOF7NameEvents;
  }
  // 3. Options: a kept context was parsed by the entry point.
  const bool kept = session && session->globals && session->globals->cached_render_context == c;
  std::uint32_t saved_kind = 0;
  if (kept) {
    c->OutputFormat = 2;
    c->EmptyTagSuffix = "";
    if (plat::StartsWithNoCase(output_type, "XHTML 1.0") || plat::EqualsNoCase(output_type, "XHTML")) {
      c->OutputFormat = 4;
      c->EmptyTagSuffix = " /";
    } else if (plat::EqualsNoCase(output_type, "Plain Text") || plat::EqualsNoCase(output_type, "Passthrough")) {
      c->OutputFormat = 0;
    }
    char ics[kMessageBufferSize] = {};
    if (GetPropertyValueN(options, "ICS=", ics) && plat::EqualsNoCase(ics, "Yes")) {
      saved_kind = c->OutputKindFlags;
      c->OutputKindFlags = kKindIcs;
      c->EncodedOutput = 1;
    } else {
      c->OutputKindFlags &= ~kKindIcs;
      saved_kind = c->OutputKindFlags;
    }
  } else {
    session->PreprocessXMLProperties(c, reserved, mime_mode, output_type, options, length, file ? 1 : 0, file_name);
    saved_kind = c->OutputKindFlags;
  }
  // 4. Rendering values.
  c->MimeMode = mime_mode;
  c->collection = collection;
  // A rendering made for a collection export honours the capsule markers that name what the export listed.
  if (collection)
    for (std::uint16_t i = 0; i < collection->capsule_handle_count && i < std::size(collection->capsule_handles); ++i)
      RegisterCapsuleHandle(c, collection->capsule_handles[i]);
  c->document_number = document_number;
  c->caller_file = file;
  // 5. The output buffer.
  if (buffer && buffer_length && *buffer_length) {
    std::memset(buffer, 0, *buffer_length);
    SetRenderBuffer(c, buffer, *buffer_length);
  } else {
    // The block is not cleared: every writer terminates its text at the written end, and every reader
    // stops there, so what an earlier page left past that end is never read. Sanitizer builds fill it
    // with a non-zero byte instead, so that a reader running past the written end shows in the tests.
    char* block = static_cast<char*>(PoolAllocatePointer(session, __LINE__, kFileTag, kRenderBufferSize, 0));
    if (!block) {
      c->OutputKindFlags = saved_kind;
      return;
    }
#if defined(__SANITIZE_ADDRESS__)
    std::memset(block, 0xA5, kRenderBufferSize);
#endif
    SetRenderBuffer(c, block, kRenderBufferSize);
  }
  // 6. The option text: the parser keeps its own copy, which the key index points into.
  // 7. Cursor, chunk and the time of the generator comment.
  c->output_cursor = c->output_buffer;
  c->chunk = this;
  const std::time_t now_t = std::time(nullptr);
  std::tm now{};
  localtime_r(&now_t, &now);
  // 8. Collection-only values.
  if (!collection) {
    c->IncludeTOC = 0;
    c->Capsule = 0;
    if (c->CollectionPrefix) {
      PoolFree(session, __LINE__, kFileTag, c->CollectionPrefix);
      c->CollectionPrefix = nullptr;
      if (c->Extension[0] != '.') std::snprintf(c->Extension, sizeof c->Extension, "%s", ".html");
    }
  }
  Keys keys(c);
  const std::uint32_t note = item ? item->note_handle : 0;
  // The page's character set, checked before anything declares it.
  if (const std::uint16_t s = PageCharset(c, keys)) {
    last_notes_status = s;
    c->OutputKindFlags = saved_kind;
    return;
  }
  PrepareRenderCharsets(c);
  // 9. Style sheet.
  if (const std::string sheet = keys.Text("UseStyleSheet="); !sheet.empty()) UseStyleSheet(c, sheet);
  // 10. Automatic table-header font.
  c->AutoTHFont = 0;
  if (const std::string font = keys.Text("AutoTHFont="); !font.empty() && item) {
    if (ParseFontSpec(font.c_str(), nullptr, item->FaceTable(), c->AutoTHFontSpec, c->AutoTHFontMask) ==
        plat::NOERROR)
      c->AutoTHFont = 1;
  }
  // 11. Extension of generated links.
  if (const char* ext = keys.Get("Extension=")) {
    std::snprintf(c->Extension, sizeof c->Extension, "%.63s", *ext ? ext : "none");
  } else if (c->Extension[0] != '.') {
    std::snprintf(c->Extension, sizeof c->Extension, "%s", ".html");
  }
  // 12. Delimited HTML.
  if (Yes(keys.Get("MarkDelimitedHTML="))) c->OptionFlags3 |= kOF3MarkDelimited;
  if ((c->OptionFlags3 & kOF3MarkDelimited) && item && item->state) {
    const std::string start = keys.Text("DelimitedHTMLStart=");
    const std::string end = keys.Text("DelimitedHTMLEnd=");
    const bool has_start = keys.Has("DelimitedHTMLStart=");
    const bool has_end = keys.Has("DelimitedHTMLEnd=");
    if (item->state->loaded_body)
      ConvertDelimitedHTML(session, item->state->loaded_body, has_start ? start.c_str() : nullptr,
                           has_end ? end.c_str() : nullptr);
  }
  // 13-14. Graphics and the wiki link prefix.
  if (!PrepareGraphics(c, keys)) {
    c->OutputKindFlags = saved_kind;
    return;
  }
  PrepareWikiPrefix(c, note);
  // Prolog.
  WriteProlog(c, keys, definition, note, now);
  // Rendering.
  const char* design = keys.Get("DesignToHTML=");
  if (!design || plat::EqualsNoCase(design, "No")) {
    AlterRichText(ALTER_GENERATE_XML, 0, 0, 0, 0, nullptr, nullptr, definition, nullptr);
  } else if (plat::EqualsNoCase(design, "Yes") || plat::EqualsNoCase(design, "Inline")) {
    AlterRichText(ALTER_XML_STEP, 1, 0, 0, 0, nullptr, nullptr, definition, nullptr);
  } else {
    AlterRichText(ALTER_XML_STEP, 2, 0, 0, 0, nullptr, nullptr, definition, nullptr);
  }
  // A record handler's failure closed the page but stays the rendering's outcome.
  if (!last_notes_status && c->handler_status) last_notes_status = static_cast<std::uint16_t>(c->handler_status);
  // Epilogue.
  if (c->OutputFormat != 0) {
    const bool fragment = (c->OptionFlags1 & kOF1Generation) != 0;
    const std::string capsule = keys.Text("Capsule=");
    if (fragment && capsule.find(':') != std::string::npos) Put(c, "</div>");
    else if (fragment && SafeAjaxId(keys.Get("AjaxID="))) Put(c, "</div>");
  }
  if (const char* postscript = keys.Get("Postscript=")) Put(c, postscript);
  // Final length.
  if (!(c->OptionFlags1 & kOF1Newlines)) {
    c->final_length = static_cast<std::uint32_t>(::strnlen(c->output_buffer, c->buffer_size));
  } else {
    c->final_length = static_cast<std::uint32_t>(c->output_cursor - c->output_buffer);
  }
  session->scratch_length = static_cast<std::uint16_t>(c->final_length > 0xFFFF ? 0xFFFF : c->final_length);
  c->final_length = session->scratch_length;
  // Zip destination: the last piece ends the entry.
  if (c->zip) {
    const int rc = AddBufferToZip(c->zip, c->zip_entry_name, c->output_buffer, c->final_length,
                                  c->zip_new_entry ? 1 : 0, 1, 0);
    c->zip_new_entry = 0;
    if (rc && !last_notes_status) last_notes_status = plat::ERR_FILE_IO;
  }
  ReleaseRenderCharsets(c);
  c->OutputKindFlags = saved_kind;
}
