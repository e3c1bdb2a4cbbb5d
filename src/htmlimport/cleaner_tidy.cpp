// The libtidy parse and the copy of its tree (see cleaner_tidy.h).
#include "htmlimport/cleaner_tidy.h"

#include <pthread.h>
#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <strings.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "htmlimport/cleaner_memory.h"
#include "htmlimport/cleaner_references.h"
#include "htmlimport/cleaner_settings.h"
#include "htmlimport/cleaner_tree.h"

namespace {

// The state of one parse on its thread. libtidy cannot cope with an allocation that fails, so the
// allocator jumps back to the start of the parse instead of returning null; the blocks libtidy held
// are then given back through the parse's memory region.
struct ParseJob {
  const cleaner_tidy_request* request = nullptr;
  cleaner_parser_info* parser = nullptr;
  cleaner_region region;
  std::jmp_buf jump;
  bool armed = false;
  std::uint16_t status = 0;
  const unsigned char* next = nullptr;  // next input byte
  const unsigned char* end = nullptr;
  std::string ungot;             // bytes given back by libtidy, last one first
  TidyBuffer value{};            // libtidy's text of the node being copied, reused node after node
  // Work texts of the copy, kept here so that no frame the allocator may jump over owns memory.
  std::string text;
  std::string raw;
  std::string resolved;
  // The text node that gets back the blank libtidy moved out in front of its inline element, or null.
  TidyNode blank_for = nullptr;
  // The last text node copied: libtidy's node and its copy.
  TidyNode last_text_from = nullptr;
  cleaner_node_info* last_text = nullptr;
};

thread_local ParseJob* t_job = nullptr;

void* TIDY_CALL JobAlloc(TidyAllocator*, size_t size) {
  void* block = CleanerAlloc(size);
  if (!block && t_job && t_job->armed) std::longjmp(t_job->jump, 263);
  return block;
}
void* TIDY_CALL JobRealloc(TidyAllocator*, void* block, size_t size) {
  void* grown = CleanerRealloc(block, size);
  if (!grown && t_job && t_job->armed) std::longjmp(t_job->jump, 263);
  return grown;
}
void TIDY_CALL JobFree(TidyAllocator*, void* block) { CleanerFree(block); }
void TIDY_CALL JobPanic(TidyAllocator*, ctmbstr) {
  if (t_job && t_job->armed) std::longjmp(t_job->jump, 257);
}
const TidyAllocatorVtbl kAllocatorVtbl = {JobAlloc, JobRealloc, JobFree, JobPanic};
TidyAllocator g_allocator = {&kAllocatorVtbl};

int TIDY_CALL GetByte(void* data) {
  auto* job = static_cast<ParseJob*>(data);
  if (job->ungot.empty()) [[likely]]
    return job->next < job->end ? *job->next++ : EndOfStream;
  const unsigned char c = static_cast<unsigned char>(job->ungot.back());
  job->ungot.pop_back();
  return c;
}
void TIDY_CALL UngetByte(void* data, byte b) { static_cast<ParseJob*>(data)->ungot.push_back(static_cast<char>(b)); }
Bool TIDY_CALL IsEof(void* data) {
  auto* job = static_cast<ParseJob*>(data);
  return job->ungot.empty() && job->next >= job->end ? yes : no;
}
void TIDY_CALL DropByte(void*, byte) {}
Bool TIDY_CALL DropReport(TidyDoc, TidyReportLevel, uint, uint, ctmbstr) { return no; }

void SetOption(TidyDoc doc, const char* name, const char* value) { tidyOptParseValue(doc, name, value); }
const char* YesNo(bool on) { return on ? "yes" : "no"; }

// The settings record, translated into libtidy's options, and the options that keep libtidy from
// changing the tree beyond what the import expects.
void ApplySettings(TidyDoc doc, const cleaner_tidy_request& request) {
  const cleaner_settings_info& s = g_CleanerSettings;
  SetOption(doc, "input-encoding", request.bytes ? "raw" : "utf8");
  SetOption(doc, "output-encoding", request.bytes ? "raw" : "utf8");
  SetOption(doc, "input-xml", YesNo(request.xml));
  SetOption(doc, "output-xhtml", YesNo(s.output_xhtml));
  SetOption(doc, "output-xml", YesNo(s.output_xml));
  SetOption(doc, "indent", s.indent ? "auto" : "no");
  SetOption(doc, "omit-optional-tags", YesNo(s.hide_endtags));
  SetOption(doc, "uppercase-tags", YesNo(s.uppercase_tags));
  SetOption(doc, "clean", YesNo(s.clean));
  SetOption(doc, "numeric-entities", YesNo(s.numeric_entities));
  SetOption(doc, "write-back", YesNo(s.write_back));
  SetOption(doc, "markup", YesNo(s.markup));
  SetOption(doc, "quiet", YesNo(s.quiet));
  char wrap[16];
  std::snprintf(wrap, sizeof wrap, "%u", s.wrap);
  SetOption(doc, "wrap", wrap);
  SetOption(doc, "logical-emphasis", YesNo(s.logical_emphasis));
  SetOption(doc, "drop-font-tags", YesNo(s.drop_font_tags));
  SetOption(doc, "add-xml-decl", YesNo(s.add_xml_pi));
  SetOption(doc, "word-2000", YesNo(request.word_2000));
  SetOption(doc, "tab-size", "4");
  SetOption(doc, "drop-empty-elements", "no");
  SetOption(doc, "drop-empty-paras", "no");
  SetOption(doc, "merge-divs", "no");
  SetOption(doc, "merge-spans", "no");
  SetOption(doc, "fix-style-tags", "no");
  SetOption(doc, "fix-uri", "no");
  SetOption(doc, "fix-backslash", "no");
  SetOption(doc, "join-styles", "no");
  SetOption(doc, "join-classes", "no");
  SetOption(doc, "tidy-mark", "no");
  SetOption(doc, "repeated-attributes", "keep-first");
  SetOption(doc, "new-empty-tags", "v:imagedata, w:wrap");
  SetOption(doc, "preserve-entities", "yes");
}

// libtidy 5.6's node record as its lexer lays it out. The public interface gives no text offsets, and
// libtidy can leave a node whose end lies before its start (a processing instruction cut short), on
// which its own tidyNodeGetValue copies about 4 GB. The record is read only after its fields agree
// with what the public interface answers for the same node.
struct TidyNodeLayout {
  void* parent;
  void* prev;
  void* next;
  void* content;
  void* last;
  void* attributes;
  const void* was;
  const void* tag;
  char* element;
  unsigned start;
  unsigned end;
  int type;
  unsigned line;
  unsigned column;
  int closed;
  int implicit;
  int linebreak;
};

// The node's record when its layout is confirmed, else null.
const TidyNodeLayout* NodeRecord(TidyNode node) {
  const auto* record = reinterpret_cast<const TidyNodeLayout*>(node);
  if (record->parent != static_cast<const void*>(tidyGetParent(node)) ||
      record->next != static_cast<const void*>(tidyGetNext(node)) ||
      record->content != static_cast<const void*>(tidyGetChild(node)) || record->type != tidyNodeGetType(node) ||
      record->line != tidyNodeLine(node) || record->column != tidyNodeColumn(node))
    return nullptr;
  return record;
}

bool IsTextLike(TidyNodeType type) {
  switch (type) {
    case TidyNode_Comment:
    case TidyNode_ProcIns:
    case TidyNode_Text:
    case TidyNode_CDATA:
    case TidyNode_Section:
    case TidyNode_Asp:
    case TidyNode_Jste:
    case TidyNode_Php:
      return true;
    default:
      return false;
  }
}

bool HasElementName(TidyNodeType type) {
  return type == TidyNode_Start || type == TidyNode_End || type == TidyNode_StartEnd;
}

// libtidy's text in raw mode holds each input byte as a character: give the bytes back.
void BytesOf(std::string_view utf8, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
      i += 2;
    } else {
      out += static_cast<char>(c);
      ++i;
    }
  }
}

// A copied element's name is in the tag table exactly when its node has the table's row (whose text the
// node then shares), so the tests of the copy, made at every node, compare rows instead of names.
bool IsElementOfRow(const cleaner_node_info* node, const cleaner_tag_info* row) {
  return node && node->tag == row && (node->kind == kNodeStartTag || node->kind == kNodeStartEndTag);
}

bool IsPreformatted(const cleaner_node_info* node) {
  static const cleaner_tag_info* const rows[] = {FindCleanerTag("pre"), FindCleanerTag("listing"),
                                                 FindCleanerTag("xmp"), FindCleanerTag("plaintext")};
  if (!node || !node->tag) return false;
  for (const cleaner_tag_info* row : rows)
    if (IsElementOfRow(node, row)) return true;
  return false;
}

bool InRawTextElement(const cleaner_node_info* node) {
  static const cleaner_tag_info* const script = FindCleanerTag("script");
  static const cleaner_tag_info* const style = FindCleanerTag("style");
  return IsElementOfRow(node->parent, script) || IsElementOfRow(node->parent, style);
}

// libtidy's text of a node, read inside the parse's memory region into the job's buffer (reused, so that
// a short text costs no allocation of its own); valid until the next call. libtidy clears the whole
// buffer before each read, so a buffer that a long text made large is given back first.
std::string_view NodeValue(TidyDoc doc, TidyNode node, bool printed, ParseJob* job) {
  constexpr uint kKeptBuffer = 1024;
  TidyBuffer& buffer = job->value;
  CleanerOpenRegion(&job->region);
  if (buffer.allocated > kKeptBuffer) tidyBufFree(&buffer);
  buffer.size = 0;
  buffer.next = 0;
  const Bool ok = printed ? tidyNodeGetText(doc, node, &buffer) : tidyNodeGetValue(doc, node, &buffer);
  CleanerCloseRegion(&job->region);
  if (!ok || !buffer.bp) return {};
  return {reinterpret_cast<const char*>(buffer.bp), buffer.size};
}

// Copies one libtidy node (not its children) under `parent`; false when memory is short.
// `preformatted`: the parent or one of its ancestors is a preformatted element.
bool CopyNode(TidyDoc doc, TidyNode from, cleaner_node_info* parent, bool preformatted, ParseJob* job,
              cleaner_node_info** made) {
  const TidyNodeType type = tidyNodeGetType(from);
  cleaner_parser_info* parser = job->parser;
  const char* name = HasElementName(type) ? tidyNodeGetName(from) : nullptr;
  cleaner_node_info* node = NewCleanerNode(static_cast<std::uint16_t>(type), name ? name : "", name != nullptr);
  if (!node) return false;
  InsertNodeAtEnd(parent, node);
  *made = node;
  const TidyNodeLayout* record = NodeRecord(from);
  if (HasElementName(type) && record) {
    node->closed = record->closed ? 1 : 0;
    node->implicit = record->implicit ? 1 : 0;
  }
  reference_context_info attr_context;
  attr_context.encoding = parser->encoding;
  attr_context.attribute = true;
  std::string& resolved = job->resolved;
  std::string& raw = job->raw;
  for (TidyAttr a = tidyAttrFirst(from); a; a = tidyAttrNext(a)) {
    const char* attr_name = tidyAttrName(a);
    const char* value = tidyAttrValue(a);
    if (!attr_name) continue;
    if (!value) {
      if (!AddNodeAttribute(node, attr_name, nullptr, 0)) return false;
      continue;
    }
    resolved.clear();
    if (job->request->bytes) BytesOf(value, raw);
    else raw.assign(value);
    ResolveReferences(raw, attr_context, 0, resolved);
    if (!AddNodeAttribute(node, attr_name, resolved.data(), resolved.size())) return false;
  }
  std::string_view text;
  if (type == TidyNode_DocType) {
    // The doctype as libtidy prints it, without "<!DOCTYPE" and ">".
    std::string& doctype = job->text;
    doctype.assign(NodeValue(doc, from, true, job));
    while (!doctype.empty() && (doctype.back() == '\n' || doctype.back() == '\r' || doctype.back() == '>'))
      doctype.pop_back();
    if (doctype.size() >= 9 && strncasecmp(doctype.c_str(), "<!DOCTYPE", 9) == 0) doctype.erase(0, 9);
    while (!doctype.empty() && doctype.front() == ' ') doctype.erase(0, 1);
    text = doctype;
  } else if (IsTextLike(type)) {
    // Only a span that libtidy's record confirms as sound is copied.
    if (record && record->end >= record->start) text = NodeValue(doc, from, false, job);
  } else {
    return true;
  }
  if (job->request->bytes) {
    BytesOf(text, raw);
    text = raw;
  }
  if (from == job->blank_for) {
    job->blank_for = nullptr;
    job->text.assign(1, ' ');
    job->text.append(text);
    text = job->text;
  }
  if (type == TidyNode_Text && !InRawTextElement(node)) {
    reference_context_info context;
    context.encoding = parser->encoding;
    context.preformatted = preformatted;
    const unsigned char previous =
        parser->text_length ? static_cast<unsigned char>(parser->text[parser->text_length - 1]) : 0;
    resolved.clear();
    ResolveReferences(text, context, previous, resolved);
    text = resolved;
  }
  node->start = parser->text_length;
  if (!AppendCleanerText(parser, text)) return false;
  node->end = parser->text_length;
  if (type == TidyNode_Text) {
    job->last_text_from = from;
    job->last_text = node;
  }
  return true;
}

// Where a node began in the source, as libtidy counts lines and columns: ordered as the source is.
using SourcePlace = std::pair<unsigned, unsigned>;
using SourcePlaces = std::unordered_map<const cleaner_node_info*, SourcePlace>;

bool IsCopiedElement(const cleaner_node_info* node, const char* name) {
  return node && node->element && (node->kind == kNodeStartTag || node->kind == kNodeStartEndTag) &&
         strcasecmp(node->element, name) == 0;
}

bool HoldsContent(const cleaner_parser_info* parser, const cleaner_node_info* node) {
  if (node->kind == kNodeStartTag || node->kind == kNodeStartEndTag) return true;
  if (node->kind != kNodeText) return false;
  for (const char ch : NodeText(parser, node))
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') return true;
  return false;
}

// Only the body is converted, but libtidy leaves some content beside it: after a row outside any
// table, the text and blocks that follow in the source end up as children of the html element between
// head and body. Each such node goes into the body before the first of its children that began later
// in the source (at its end when none did), so that its text is converted where the page shows it.
void MoveStrayContentIntoBody(const cleaner_parser_info* parser, cleaner_node_info* root, const SourcePlaces& places) {
  cleaner_node_info* html = root ? root->content : nullptr;
  while (html && !IsCopiedElement(html, "html")) html = html->next;
  cleaner_node_info* body = html ? html->content : nullptr;
  while (body && !IsCopiedElement(body, "body")) body = body->next;
  if (!body) return;
  const auto place = [&](const cleaner_node_info* node) -> const SourcePlace* {
    const auto found = places.find(node);
    return found == places.end() ? nullptr : &found->second;
  };
  cleaner_node_info* next = nullptr;
  for (cleaner_node_info* n = html->content; n; n = next) {
    next = n->next;
    if (n == body || IsCopiedElement(n, "head") || IsCopiedElement(n, "frameset") || !HoldsContent(parser, n))
      continue;
    const SourcePlace* at = place(n);
    cleaner_node_info* before = nullptr;
    for (cleaner_node_info* b = at ? body->content : nullptr; b && !before; b = b->next)
      if (const SourcePlace* p = place(b); p && *p > *at) before = b;
    DetachNode(n);
    if (before) InsertNodeBefore(before, n);
    else InsertNodeAtEnd(body, n);
  }
}

// libtidy takes a blank that begins or ends the text of an inline element out of the element. Where no
// text stands next to the element to take it, the blank becomes a text node of its own: a leading blank
// in front of the element, made while libtidy read the element's text (so it stands later in the source
// than the element); a trailing one behind the element, made when libtidy read the next tag (so it
// stands where that element stands). Such a node is not copied: the blank goes back into the text it came
// from, as the source had it, so that "<span>a</span><span> b</span>" reads as the texts a and " b" and
// "<b>a </b><i>b</i>" as "a " and b (each blank keeps its run and font). A blank that stands between
// elements in the source comes earlier than the element after it and is copied as it is.
struct MovedBlank {
  TidyNode next_text = nullptr;  // a leading blank: the text it goes back to, copied after it
  bool trailing = false;         // a trailing blank: it goes back to the end of the text copied last
};

bool IsInlineElement(TidyNode node) {
  if (!node || tidyNodeGetType(node) != TidyNode_Start) return false;
  const char* name = tidyNodeGetName(node);
  const cleaner_tag_info* row = name ? FindCleanerTag(name) : nullptr;
  return row && (row->model & kTagInline) && !(row->model & kTagEmpty);
}

MovedBlank FindMovedBlank(TidyDoc doc, TidyNode from, ParseJob* job) {
  if (tidyNodeGetType(from) != TidyNode_Text || tidyGetChild(from)) return {};
  TidyNode element = tidyGetNext(from);
  if (!IsInlineElement(element)) return {};
  const SourcePlace at{tidyNodeLine(from), tidyNodeColumn(from)};
  const SourcePlace next{tidyNodeLine(element), tidyNodeColumn(element)};
  if (at < next) return {};
  const TidyNodeLayout* record = NodeRecord(from);
  if (!record || record->end != record->start + 1 || NodeValue(doc, from, false, job) != " ") return {};
  if (at == next) {
    // The text that ends the element before it, unless that text already ends with a blank.
    TidyNode t = tidyGetPrev(from);
    while (IsInlineElement(t)) {
      TidyNode child = tidyGetChild(t);
      while (child && tidyGetNext(child)) child = tidyGetNext(child);
      t = child;
    }
    if (!t || t != job->last_text_from || !job->last_text) return {};
    const cleaner_parser_info* parser = job->parser;
    const cleaner_node_info* copied = job->last_text;
    if (copied->end != parser->text_length || copied->end <= copied->start || parser->text[copied->end - 1] == ' ')
      return {};
    return {nullptr, true};
  }
  TidyNode t = element;
  while (IsInlineElement(t)) t = tidyGetChild(t);
  if (!t || tidyNodeGetType(t) != TidyNode_Text) return {};
  const TidyNodeLayout* target = NodeRecord(t);
  if (!target || target->end <= target->start) return {};
  return {t, false};
}

// Copies libtidy's whole tree under the parser's root, iteratively.
bool CopyTree(TidyDoc doc, ParseJob* job) {
  TidyNode top = tidyGetRoot(doc);
  TidyNode from = tidyGetChild(top);
  cleaner_node_info* parent = job->parser->root;
  // How many of the parent's ancestors (itself included) are preformatted elements.
  std::uint32_t preformatted = 0;
  SourcePlaces places;  // of the children of html and body elements
  while (from) {
    if (!job->request->xml && !preformatted) {
      const MovedBlank moved = FindMovedBlank(doc, from, job);
      bool back = moved.next_text != nullptr;
      if (back) job->blank_for = moved.next_text;
      if (moved.trailing) {
        if (!AppendCleanerText(job->parser, " ")) return false;
        job->last_text->end = job->parser->text_length;
        back = true;
      }
      if (back) {
        from = tidyGetNext(from);
        continue;
      }
    }
    cleaner_node_info* made = nullptr;
    if (!CopyNode(doc, from, parent, preformatted != 0, job, &made)) return false;
    if (IsCopiedElement(parent, "html") || IsCopiedElement(parent, "body"))
      places.emplace(made, SourcePlace{tidyNodeLine(from), tidyNodeColumn(from)});
    if (TidyNode child = tidyGetChild(from)) {
      parent = made;
      if (IsPreformatted(parent)) ++preformatted;
      from = child;
      continue;
    }
    while (from && !tidyGetNext(from)) {
      from = tidyGetParent(from);
      if (from == top || !from) {
        MoveStrayContentIntoBody(job->parser, job->parser->root, places);
        return true;
      }
      if (IsPreformatted(parent)) --preformatted;
      parent = parent->parent;
    }
    if (from) from = tidyGetNext(from);
  }
  MoveStrayContentIntoBody(job->parser, job->parser->root, places);
  return true;
}

void RunParse(ParseJob* job) {
  t_job = job;
  TidyDoc doc = nullptr;
  CleanerOpenRegion(&job->region);
  const int jumped = setjmp(job->jump);
  if (jumped) {
    // An allocation failed or libtidy panicked: nothing of libtidy's may be used any more.
    job->armed = false;
    CleanerCloseRegion(&job->region);
    CleanerFreeRegion(&job->region);
    job->status = static_cast<std::uint16_t>(jumped);
    t_job = nullptr;
    return;
  }
  job->armed = true;
  doc = tidyCreateWithAllocator(&g_allocator);
  TidyOutputSink drop;
  tidyInitSink(&drop, nullptr, DropByte);
  tidySetErrorSink(doc, &drop);
  tidySetReportFilter(doc, DropReport);
  ApplySettings(doc, *job->request);
  tidyBufInitWithAllocator(&job->value, &g_allocator);
  TidyInputSource source;
  tidyInitSource(&source, job, GetByte, UngetByte, IsEof);
  tidyParseSource(doc, &source);
  if (!job->request->xml) tidyCleanAndRepair(doc);
  job->parser->errors = tidyErrorCount(doc);
  job->parser->warnings = tidyWarningCount(doc);
  CleanerCloseRegion(&job->region);
  const bool copied = CopyTree(doc, job);
  CleanerOpenRegion(&job->region);
  tidyBufFree(&job->value);
  tidyRelease(doc);
  job->armed = false;
  CleanerCloseRegion(&job->region);
  // libtidy loses a few blocks on some malformed inputs (nodes it drops without freeing): whatever of the
  // parse's blocks is still held after the release is given back here.
  CleanerFreeRegion(&job->region);
  job->status = copied ? 0 : 263;
  t_job = nullptr;
}

void* ParseThread(void* data) {
  RunParse(static_cast<ParseJob*>(data));
  return nullptr;
}

// libtidy reads "<%" and "<#" as the start of a server section and takes everything up to "%>" or "#>"
// into it; with no such end left, the whole rest of the document went into a section and was dropped
// (a file name like "<#>.DAT" in a message lost every word after it, or everything up to the next
// one). A browser shows such a "<" as text, so one whose section never ends, and "<#>" or "<%>" (not
// the start of a section but a text that only looks like one), is given to libtidy as "&lt;".
// Sections that end are kept.
// False when nothing needed it (`out` is then left empty).
bool EscapeUnendedSections(std::string_view in, std::string& out) {
  const std::size_t percent_end = in.rfind("%>");
  const std::size_t hash_end = in.rfind("#>");
  const auto unended = [&](std::size_t at) {
    if (at + 2 < in.size() && in[at + 2] == '>') return true;  // "<#>" or "<%>" opens no section
    const std::size_t end = in[at + 1] == '%' ? percent_end : hash_end;
    return end == std::string_view::npos || end < at + 2;
  };
  std::size_t from = 0;
  for (std::size_t at = in.find('<'); at != std::string_view::npos && at + 1 < in.size(); at = in.find('<', at + 1)) {
    if ((in[at + 1] != '%' && in[at + 1] != '#') || !unended(at)) continue;
    out.append(in.substr(from, at - from));
    out += "&lt;";
    from = at + 1;
  }
  if (from == 0) return false;
  out.append(in.substr(from));
  return true;
}

}  // namespace

std::uint16_t TidyParseIntoTree(const cleaner_tidy_request& request, cleaner_parser_info* parser) {
  if (!parser || !parser->root) return 263;
  ParseJob job;
  job.request = &request;
  job.next = reinterpret_cast<const unsigned char*>(request.input.data());
  job.end = job.next + request.input.size();
  // Not in ISO-2022 text, where these two bytes may be half of a character each (in the other encodings
  // neither can be part of a longer character).
  std::string escaped;
  if (!request.iso2022 && EscapeUnendedSections(request.input, escaped)) {
    job.next = reinterpret_cast<const unsigned char*>(escaped.data());
    job.end = job.next + escaped.size();
  }
  job.parser = parser;
  if (request.nesting <= kCleanerInlineNesting) {
    RunParse(&job);
    return job.status;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kCleanerParseStack);
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, ParseThread, &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) return 263;
  pthread_join(thread, nullptr);
  return job.status;
}
