// The parse drivers and tree probes (see cleaner_drivers.h).
#include "htmlimport/cleaner_drivers.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "htmlimport/attributes.h"
#include "htmlimport/cleaner_input.h"
#include "htmlimport/cleaner_memory.h"
#include "htmlimport/cleaner_nesting.h"
#include "htmlimport/cleaner_passes.h"
#include "htmlimport/cleaner_settings.h"
#include "htmlimport/cleaner_tidy.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/document_charset.h"
#include "htmlimport/htmlimport.h"
#include "mime/mimeimage.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/nsf/item.h"
#include "platform/os/files.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/passthru.h"
#include "richtext/item/rtitem.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/propstr.h"
#include "session/utilities.h"

namespace {

constexpr std::uint16_t kParsed = 0;
constexpr std::uint16_t kIntegrityLost = 257;
constexpr std::uint16_t kUnreadable = 259;
constexpr std::uint16_t kNoMemory = 263;
constexpr std::uint16_t kTablesTooDeep = 14409;
constexpr const char* kIntegrityText = "Panic - HTML tree has lost its integrity";

std::string g_mime_charset_text;

enum class Driver { kXml, kString, kFile, kRichText };

bool Keyword(const char* options, const char* word) { return options && FindWholeWordNoCase(options, word); }

// A keyed value into the buffer (4,096 bytes); false when the key is absent.
bool KeyValue(const char* options, const char* key, char* buffer) {
  return options && GetPropertyValue(options, key, buffer) == 1;
}

void ApplyEncoding(const char* value) {
  const int encoding = CleanerEncodingFromName(value);
  if (encoding >= 0) g_CleanerSettings.char_encoding = static_cast<std::uint32_t>(encoding);
}

// Steps 1 to 4 of every driver: tables, reset, keywords, consistency. True when the caller named the
// input's encoding (the options, or for a text the MIME part's charset).
bool SetUpCleaner(Driver driver, const char* options, char* work, htmlimport_info* import) {
  bool named = false;
  InitCleaner(1);
  InitCleaner(0);
  cleaner_settings_info& s = g_CleanerSettings;
  s.write_back = true;
  if (driver == Driver::kXml) {
    s.indent = false;
    s.smart_indent = false;
    s.input_xml = true;
    s.output_xhtml = true;
  } else {
    if (Keyword(options, "indent")) s.indent = s.smart_indent = true;
    if (Keyword(options, "xml")) s.input_xml = true;
    if (Keyword(options, "asxml") || Keyword(options, "asxhtml")) s.output_xhtml = true;
    if (Keyword(options, "omit")) s.hide_endtags = true;
    if (Keyword(options, "upper")) s.uppercase_tags = true;
    if (Keyword(options, "clean")) s.clean = true;
  }
  if (driver == Driver::kString) {
    s.char_encoding = kCleanerUtf8;
    if (KeyValue(options, "CharEncoding=", work)) {
      named = true;
      ApplyEncoding(work);
    } else {
      // No encoding named: the charset of the options or, failing that, of the MIME part converted.
      bool have = KeyValue(options, "Charset=", work);
      if (!have && !g_mime_charset_text.empty()) have = KeyValue(g_mime_charset_text.c_str(), "Charset=", work);
      if (have) {
        named = true;
        const int encoding = CleanerEncodingFromName(work);
        s.char_encoding = encoding >= 0 ? static_cast<std::uint32_t>(encoding) : kCleanerUtf8;
      }
    }
  } else if (KeyValue(options, "CharEncoding=", work)) {
    named = true;
    ApplyEncoding(work);
  }
  if (driver == Driver::kRichText && import) {
    import->passthru_start = nullptr;
    import->passthru_end = nullptr;
  }
  if (Keyword(options, "numeric")) s.numeric_entities = true;
  if (Keyword(options, "change")) s.write_back = true;
  if (Keyword(options, "errors")) s.markup = false;
  if (Keyword(options, "quiet")) s.quiet = true;
  if (Keyword(options, "slides")) s.split = true;
  if (Keyword(options, "raw")) s.raw = true;
  if (KeyValue(options, "Wrap=", work)) s.wrap = static_cast<std::uint32_t>(std::strtoul(work, nullptr, 10));
  if (driver != Driver::kString) AdjustCleanerSettings();
  return named;
}

// The passthru markers of the item's options; with both present the body's text outside the marked
// ranges is escaped first.
void MarkPassthru(rtbody_info* body, htmlimport_info* import) {
  LSXLsiSession* session = import->session;
  const char* options = import->options;
  char yes[16] = {};
  if (!session || !options || GetPropertyValueN(options, "MarkPassthruHTML=", yes) != 1 ||
      strcasecmp(yes, "Yes") != 0)
    return;
  import->passthru_start = PoolDuplicatePropertyValue(session, __LINE__, "html", options, "PassthruHTMLStart=");
  if (import->passthru_start)
    import->passthru_end = PoolDuplicatePropertyValue(session, __LINE__, "html", options, "PassthruHTMLEnd=");
  if (import->passthru_start && import->passthru_end)
    EscapeTextOutsidePassthru(body, import);
  if (import->passthru_start) PoolFree(session, __LINE__, "html", import->passthru_start);
  if (import->passthru_end) PoolFree(session, __LINE__, "html", import->passthru_end);
  import->passthru_start = nullptr;
  import->passthru_end = nullptr;
}

// The doclink text of ParseHtmlString: NOTES.INI, else the option, else "Link" (which means none).
std::uint16_t ReadDoclinkText(const char* options, htmlimport_info* import) {
  std::string value;
  if (auto ini = plat::IniGetString("VarnLinksDocLinkText")) {
    value = ini->substr(0, 256);
  } else {
    char buffer[4096] = {};
    value = KeyValue(options, "DoclinkText=", buffer) ? buffer : "Link";
  }
  if (value.size() > 1 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  if (value.size() > 64) value.resize(64);
  LSXLsiSession* session = import->session;
  if (import->doclink_text) {
    if (session) PoolFree(session, __LINE__, "html", import->doclink_text);
    import->doclink_text = nullptr;
  }
  if (!value.empty() && value != "Link") {
    if (!session) return kNoMemory;
    import->doclink_text = PoolDuplicateText(session, __LINE__, "html", value.c_str());
    if (!import->doclink_text) return kNoMemory;
  }
  return kParsed;
}

void ReportIntegrity() {
  plat::LogEvent(0, "%s", kIntegrityText);
  ShowStatusMessage(kIntegrityText);
}

cleaner_node_info* ChildElement(const cleaner_node_info* node, const char* name) {
  if (!node) return nullptr;
  for (cleaner_node_info* child = node->content; child; child = child->next)
    if (IsElement(child, name)) return child;
  return nullptr;
}

NuvexRTItem* ContextItem(AlterContext* context) {
  if (!context) return nullptr;
  if (context->item) return context->item;
  return context->chunk ? context->chunk->item : nullptr;
}

void MarkRemoteImages(AlterContext* context, bool remote_images) {
  NuvexRTItem* item = ContextItem(context);
  if (!item || !item->note_handle || !remote_images) return;
  std::string ok;
  if (plat::nsf::ItemGetText(item->note_handle, "$DelayedImagesOK", &ok, 4) == 0 && !ok.empty())
    plat::nsf::ItemDelete(item->note_handle, "$DelayedImages");
  else
    plat::nsf::ItemSetNumber(item->note_handle, "$DelayedImages", 17);
}

// Decodes the whole input into what libtidy reads: UTF-8, or the bytes themselves in raw and iso2022.
// A space that stands for a hard space is handed over as a reference, so that it keeps its place.
// `decoded` views the text source itself when every byte decodes to itself, else `feed`.
bool DecodeInput(cleaner_input_info* input, std::string& feed, std::string_view& decoded) {
  const bool bytes = input->encoding == kCleanerRaw || input->encoding == kCleanerIso2022;
  try {
    // Runs of bytes that decode to themselves go through as they stand.
    std::string_view run = TakePlainCleanerRun(input);
    int c = ReadCleanerChar(input);
    if (c == kCleanerEndOfInput) {
      decoded = run;
      return true;
    }
    if (input->text) feed.reserve(input->length);
    feed += run;
    for (; c != kCleanerEndOfInput; feed += TakePlainCleanerRun(input), c = ReadCleanerChar(input)) {
      const auto u = static_cast<std::uint32_t>(c);
      if (u == ' ' && input->hard_space) {
        feed += "&#32;";
      } else if (bytes || u < 0x80) {
        feed += static_cast<char>(u & 0xFF);
      } else if (u < 0x800) {
        feed += static_cast<char>(0xC0 | (u >> 6));
        feed += static_cast<char>(0x80 | (u & 0x3F));
      } else if (u < 0x10000) {
        feed += static_cast<char>(0xE0 | (u >> 12));
        feed += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        feed += static_cast<char>(0x80 | (u & 0x3F));
      } else {
        feed += static_cast<char>(0xF0 | (u >> 18));
        feed += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        feed += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        feed += static_cast<char>(0x80 | (u & 0x3F));
      }
    }
    decoded = feed;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

struct DriverInput {
  const char* text = nullptr;
  std::uint32_t length = 0;
  const char* path = nullptr;
  rtbody_info* body = nullptr;
};

void DropTree(htmlimport_info* import) {
  FreeCleanerParser(import->parser);
  import->parser = nullptr;
  import->root = nullptr;
}

std::uint16_t RunDriver(Driver driver, const DriverInput& in, const char* options, int check, htmlimport_info* import,
                        AlterContext* context) {
  if (!import) return kUnreadable;
  char local_work[kMessageBufferSize] = {};
  char* work = import->session ? import->session->work_buffer1 : local_work;
  if (driver == Driver::kString) {
    const std::uint16_t status = ReadDoclinkText(options, import);
    if (status) return status;
  }
  const bool encoding_named = SetUpCleaner(driver, options, work, import);
  const cleaner_settings_info& s = g_CleanerSettings;
  // A file or text whose caller named no encoding is read in the set that the document itself names
  // (a byte-order mark or a meta charset), converted into UTF-8 first when the cleaner cannot read that
  // set itself. XML and raw input keep their bytes as the options say.
  const bool sniff = !encoding_named && !s.raw && !s.input_xml && (driver == Driver::kFile || driver == Driver::kString);
  document_charset_info sniffed;
  std::string converted;  // the document in UTF-8, read in place of the file or text

  // Open the input.
  cleaner_input_info* input = nullptr;
  std::FILE* file = nullptr;
  if (driver == Driver::kFile) {
    file = in.path ? plat::os::OpenRegularFile(in.path, "r") : nullptr;
    if (!file) return kUnreadable;
    SetCleanerInputFile(file);
    if (sniff) {
      char start[kDocumentCharsetScan];
      sniffed = SniffDocumentCharset(std::string_view(start, std::fread(start, 1, sizeof start, file)));
      std::rewind(file);
    }
    if (sniffed.convert || sniffed.from_meta) {
      // Short of memory for the copies the file is read as it stands.
      try {
        std::string whole;
        char block[16384];
        for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) whole.append(block, n);
        SettleDocumentCharset(whole, sniffed, converted);
      } catch (const std::bad_alloc&) {
        sniffed = document_charset_info{};
      }
      std::rewind(file);
    }
    input = sniffed.convert ? OpenStringInput(converted.c_str(), static_cast<std::uint32_t>(converted.size()))
                            : OpenFileInput(file);
  } else if (driver == Driver::kRichText) {
    if (!in.body) return kUnreadable;
    MarkPassthru(in.body, import);
    input = OpenRichTextInput(in.body, 0);
  } else {
    if (!in.text) return kUnreadable;
    if (sniff) {
      const std::string_view text(in.text, in.length ? in.length : std::strlen(in.text));
      sniffed = SniffDocumentCharset(text.substr(0, kDocumentCharsetScan));
      try {
        SettleDocumentCharset(text, sniffed, converted);
      } catch (const std::bad_alloc&) {
        sniffed = document_charset_info{};
      }
    }
    input = sniffed.convert ? OpenStringInput(converted.c_str(), static_cast<std::uint32_t>(converted.size()))
                            : OpenStringInput(in.text, in.length);
  }
  auto finish_input = [&] {
    CleanerFree(input);
    CloseCleanerInputFile();
  };
  if (!input) {
    finish_input();
    return kNoMemory;
  }
  if (sniffed.encoding >= 0) input->encoding = static_cast<std::uint32_t>(sniffed.encoding);

  DropTree(import);
  cleaner_parser_info* parser = NewCleanerParser();
  if (!parser) {
    finish_input();
    return kNoMemory;
  }
  parser->encoding = input->encoding;
  parser->input = input;
  input->parser = parser;
  import->parser = parser;
  import->root = parser->root;

  std::string feed;
  std::string_view markup;  // the decoded input: the caller's text itself or `feed`
  const bool decoded = DecodeInput(input, feed, markup);
  finish_input();
  parser->input = nullptr;
  if (!decoded) {
    DropTree(import);
    return kNoMemory;
  }
  const std::uint32_t nesting = EstimateNesting(markup);
  if (nesting > kCleanerMaxNesting) {
    plat::LogEvent(0, "%s: HTML import aborted: elements nested more than %u deep",
                   import->session ? import->session->message_prefix : "Quorvel", kCleanerMaxNesting);
    return kIntegrityLost;
  }

  const bool xml = driver == Driver::kXml || s.input_xml;
  cleaner_tidy_request request;
  request.input = markup;
  request.bytes = parser->encoding == kCleanerRaw || parser->encoding == kCleanerIso2022;
  request.iso2022 = parser->encoding == kCleanerIso2022;
  request.xml = xml;
  request.nesting = nesting;
  request.word_2000 = driver == Driver::kString && plat::IniGetNumber("VARNCleanupMS") > 0;
  const std::uint16_t parsed = TidyParseIntoTree(request, parser);
  if (parsed == kNoMemory) {
    DropTree(import);
    return kNoMemory;
  }
  if (parsed == kIntegrityLost) {
    ReportIntegrity();
    return kIntegrityLost;
  }
  if (xml) return kParsed;

  cleaner_node_info* root = parser->root;
  const cleaner_tree_probe probe = ProbeParsedTree(root, 9);
  if (!probe.sound) {
    ReportIntegrity();
    return kIntegrityLost;
  }
  if (driver == Driver::kString && check) MarkRemoteImages(context, probe.remote_images);
  if ((driver != Driver::kString || check) && probe.tables_too_deep) {
    if (GetDebugLevel() > 0) {
      LSXLsiSession* session = import->session;
      char text[512];
      std::snprintf(text, sizeof text, "%s: HTML import aborted due to unsupported deeply nested tables",
                    session ? session->message_prefix : "");
      if (session) std::snprintf(session->error_text, sizeof session->error_text, "%s", text);
      plat::LogEvent(0, "%s", text);
      ShowStatusMessage(text);
    }
    return kTablesTooDeep;
  }
  // This system's passes, after libtidy's own (nested emphasis, lists and blockquotes, Word clean-up,
  // its clean step, the doctype).
  if (driver == Driver::kString) {
    // The plain-div and row-group passes in one walk (the same tree as one after the other). The Word
    // check between them reads the html element's attributes: neither pass changes the root's own
    // children, which in a parsed tree are the html element and the nodes around it, never a div or a
    // row group.
    UnwrapPlainDivsAndRowGroups(root);
    if (FindAttribute(ChildElement(root, "html"), "xmlns:o")) import->word_document = 1;
  } else {
    UnwrapRowGroups(root);
  }
  TrimTrailingBreaks(parser, root);
  if (driver == Driver::kFile) ClampRowSpans(root);
  if (s.clean) RemoveMozDeclarations(parser, root);
  if (!CheckNodeIntegrity(root)) {
    ReportIntegrity();
    return kIntegrityLost;
  }
  return kParsed;
}

}  // namespace

void SetMimeCharsetText(const char* text) { g_mime_charset_text = text ? text : ""; }

void ReleaseImportTree(htmlimport_info* import) {
  if (import) DropTree(import);
}

std::uint16_t ParseHtmlString(const char* text, std::uint32_t length, const char* options, int check,
                              htmlimport_info* import, AlterContext* context) {
  DriverInput in;
  in.text = text;
  in.length = length;
  return RunDriver(Driver::kString, in, options, check, import, context);
}

std::uint16_t ParseHtmlFile(const char* path, const char* options, htmlimport_info* import) {
  DriverInput in;
  in.path = path;
  return RunDriver(Driver::kFile, in, options, 0, import, nullptr);
}

std::uint16_t ParseHtmlRichTextItem(rtbody_info* body, int, const char* options, htmlimport_info* import) {
  DriverInput in;
  in.body = body;
  return RunDriver(Driver::kRichText, in, options, 0, import, nullptr);
}

std::uint16_t ParseXmlString(const char* text, std::uint32_t length, const char* options, htmlimport_info* import) {
  DriverInput in;
  in.text = text;
  in.length = length;
  return RunDriver(Driver::kXml, in, options, 0, import, nullptr);
}

int HasRemoteImages(const cleaner_node_info* first) {
  if (!first) return 0;
  const cleaner_node_info* limit = first->parent;
  for (const cleaner_node_info* node = first; node;) {
    if (node->element && strcasecmp(node->element, "img") == 0) {
      const char* src = GetAttributeValue(node, "src");
      if (src && (strncasecmp(src, "http:", 5) == 0 || strncasecmp(src, "https:", 6) == 0)) return 1;
    }
    if (node->content) {
      node = node->content;
      continue;
    }
    while (node && node != limit && !node->next) node = node->parent;
    node = (node && node != limit) ? node->next : nullptr;
  }
  return 0;
}

namespace {

bool IsImage(const cleaner_node_info* node) {
  // A name of the tag table is the table's own text, so the row tells the name; another name is compared.
  static const cleaner_tag_info* const image = FindCleanerTag("img");
  return node->tag ? node->tag == image : node->element && strcasecmp(node->element, "img") == 0;
}

bool IsRemoteImage(const cleaner_node_info* node) {
  if (!IsImage(node)) return false;
  const char* src = GetAttributeValue(node, "src");
  return src && (strncasecmp(src, "http:", 5) == 0 || strncasecmp(src, "https:", 6) == 0);
}

// The probes of ProbeParsedTree, taken as the integrity walk enters and leaves each node. The probe root
// is found on the way (the first html child of the root, then its first body child); from it on, until
// the walk leaves its parent, the nodes are the probe root's sibling chain and their subtrees. `tables`
// counts the tables with children that are open on the walk's path inside that chain.
struct ProbeVisitor {
  const cleaner_node_info* root;
  std::uint32_t limit;
  const cleaner_node_info* html = nullptr;
  const cleaner_node_info* body = nullptr;
  bool inside = false;
  std::uint32_t tables = 0;
  bool remote_images = false;
  bool tables_too_deep = false;

  static bool IsOpenTable(const cleaner_node_info* node) { return node->content && IsElement(node, "table"); }

  void Enter(const cleaner_node_info* node) {
    if (!body && node->element) {
      if (!html && node->parent == root && IsElement(node, "html")) {
        html = node;
      } else if (html && node->parent == html && IsElement(node, "body")) {
        body = node;
        inside = true;
      }
    }
    if (!inside) return;
    if (!remote_images && node->element && IsRemoteImage(node)) remote_images = true;
    if (IsOpenTable(node) && ++tables > limit) tables_too_deep = true;
  }
  void Leave(const cleaner_node_info* node) {
    if (!inside) return;
    if (node == html) {
      inside = false;
      return;
    }
    if (IsOpenTable(node)) --tables;
  }
};

}  // namespace

cleaner_tree_probe ProbeParsedTree(const cleaner_node_info* root, std::uint16_t limit) {
  cleaner_tree_probe found;
  ProbeVisitor visit{root, limit};
  found.sound = WalkCheckingIntegrity(root, visit);
  if (!found.sound) return found;
  if (visit.body) {
    found.remote_images = visit.remote_images;
    found.tables_too_deep = visit.tables_too_deep;
  } else {
    // No body: the probe root is the root itself, which the walk does not enter.
    found.remote_images = HasRemoteImages(root) != 0;
    found.tables_too_deep = TableNestingExceeds(root, limit, 0) != 0;
  }
  return found;
}

int TableNestingExceeds(const cleaner_node_info* first, std::uint16_t limit, std::uint16_t depth) {
  if (depth > limit) return 1;
  if (!first) return 0;
  // A walk that keeps the depth of each node's children: one more below a table.
  const cleaner_node_info* stop = first->parent;
  std::uint32_t level = depth;
  for (const cleaner_node_info* node = first; node;) {
    if (node->content) {
      if (IsElement(node, "table")) ++level;
      if (level > limit) return 1;
      node = node->content;
      continue;
    }
    while (node && node != stop && !node->next) {
      node = node->parent;
      if (node && node != stop && IsElement(node, "table")) --level;
    }
    node = (node && node != stop) ? node->next : nullptr;
  }
  return 0;
}

int FindMetaCharset(const cleaner_node_info* root, char* buffer) {
  if (!buffer) return 0;
  buffer[0] = '\0';
  const cleaner_node_info* head = ChildElement(ChildElement(root, "html"), "head");
  if (!head) return 0;
  for (const cleaner_node_info* meta = head->content; meta; meta = meta->next) {
    if (!IsElement(meta, "meta")) continue;
    const char* name = GetAttributeValue(meta, "name");
    const char* content = GetAttributeValue(meta, "content");
    if (!name || strcasecmp(name, "content-type") != 0 || !content || !*content) continue;
    if (GetPropertyValueN(content, "charset=", buffer, 31) == 1) return 1;
  }
  buffer[0] = '\0';
  return 0;
}

MimeImagePart* FindRelatedMimePart(MimeImagePart* first, const char* name) {
  if (!name || !*name) return nullptr;
  for (MimeImagePart* entry = first; entry; entry = entry->next) {
    if (!entry->stored_as_file) continue;
    if ((entry->file_name && std::strcmp(entry->file_name, name) == 0) ||
        (entry->stored_file_name && std::strcmp(entry->stored_file_name, name) == 0))
      return entry;
  }
  return nullptr;
}
