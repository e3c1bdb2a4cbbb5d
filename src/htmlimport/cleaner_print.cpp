// The tree printer (see cleaner_print.h).
#include "htmlimport/cleaner_print.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "htmlimport/cleaner_output.h"
#include "htmlimport/cleaner_settings.h"
#include "htmlimport/cleaner_tree.h"

namespace {

// Writes a cleaned tree back out as markup, one character at a time into the sink. The walk at the
// end of the file calls Open when it reaches a node and Close once the node's subtree is done;
// these choose the delimiters by node kind and hand elements to StartTag and EndTag. Text escapes
// and decodes what lies between, and Char makes the last choice between a plain character and a
// numeric reference. The flags are set once from the settings, while after_body changes during the
// walk.
struct Printer {
  const cleaner_parser_info* parser;
  cleaner_output_info* sink;
  bool utf8_text;     // the tree's text is UTF-8 (else the input's own bytes)
  bool xml;
  bool upper;
  bool numeric;
  bool omit_end;
  const char* after_body;

  void Char(std::uint32_t c) {
    // Needs decoded code points: U+00E9 becomes "&#233;". When the text is not UTF-8, a value is
    // just an input byte, so it goes out unchanged.
    if (numeric && c >= 128 && utf8_text) {
      char reference[16];
      std::snprintf(reference, sizeof reference, "&#%u;", c);
      Ascii(reference);
      return;
    }
    WriteCleanerChar(c, sink);
  }
  void Ascii(std::string_view text) {
    for (char c : text) WriteCleanerChar(static_cast<unsigned char>(c), sink);
  }
  void Name(const char* name) {
    for (const char* p = name; *p; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      WriteCleanerChar(upper && c >= 'a' && c <= 'z' ? c - 32 : c, sink);
    }
  }
  // Text of the tree, escaped for its place: `quote` escapes that quote too; `raw` writes it unescaped.
  void Text(std::string_view text, char quote, bool raw) {
    std::size_t i = 0;
    while (i < text.size()) {
      std::uint32_t c = static_cast<unsigned char>(text[i]);
      std::size_t length = 1;
      if (utf8_text && c >= 0xC0 && c < 0xF8) {
        const std::size_t more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
        if (i + more < text.size()) {
          // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for one, two or three
          // continuation bytes. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
          std::uint32_t v = c & (0x3Fu >> more);
          bool ok = true;
          for (std::size_t k = 1; k <= more; ++k) {
            const unsigned char b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) ok = false;
            v = (v << 6) | (b & 0x3F);
          }
          // A sequence that is cut short or has a bad continuation byte leaves c as the lead byte
          // and length at 1, so reading resumes at the very next byte.
          if (ok) {
            c = v;
            length = more + 1;
          }
        }
      }
      i += length;
      if (!raw) {
        // Applies even where the text looks like a reference: "&lt;" in the tree is written as
        // "&amp;lt;", so it reads back as the same characters.
        if (c == '&') { Ascii("&amp;"); continue; }
        if (c == '<') { Ascii("&lt;"); continue; }
        if (c == '>') { Ascii("&gt;"); continue; }
        if (quote && c == static_cast<unsigned char>(quote)) { Ascii(quote == '"' ? "&quot;" : "&#39;"); continue; }
      }
      Char(c);
    }
  }
  void StartTag(const cleaner_node_info* node) {
    WriteCleanerChar('<', sink);
    Name(node->element);
    for (const cleaner_attr_info* a = node->attributes; a; a = a->next) {
      WriteCleanerChar(' ', sink);
      Name(a->name);
      // HTML allows a bare attribute name, but XML demands a value, so there the name is repeated,
      // as in checked="checked".
      if (!a->value && !xml) continue;
      const char quote = a->quote == '\'' ? '\'' : '"';
      WriteCleanerChar('=', sink);
      WriteCleanerChar(static_cast<unsigned char>(quote), sink);
      Text(a->value ? std::string_view(a->value) : std::string_view(a->name), quote, false);
      WriteCleanerChar(static_cast<unsigned char>(quote), sink);
    }
    const bool empty = node->kind == kNodeStartEndTag || HasTagFlag(node, kTagEmpty);
    if (xml && empty && !node->content) Ascii(" /");
    WriteCleanerChar('>', sink);
    if (after_body && *after_body && IsElement(node, "body")) {
      Ascii(after_body);
      // Cleared after use, so a second body element does not repeat the text.
      after_body = nullptr;
    }
  }
  void EndTag(const cleaner_node_info* node) {
    const bool empty = node->kind == kNodeStartEndTag || HasTagFlag(node, kTagEmpty);
    // Must match the test in StartTag, or XML output would get an end tag after " /". An
    // empty-type element that does have children is closed like any other.
    if (empty && !node->content) return;
    if (omit_end && !xml && HasTagFlag(node, kTagOptionalEnd)) return;
    Ascii("</");
    Name(node->element);
    WriteCleanerChar('>', sink);
  }
  bool RawParent(const cleaner_node_info* node) {
    const cleaner_node_info* p = node->parent;
    // HTML reads no references inside these two elements, so an escaped "<" would change the
    // script or style rule.
    return IsElement(p, "script") || IsElement(p, "style");
  }
  void Open(const cleaner_node_info* node) {
    const std::string_view text = NodeText(parser, node);
    switch (node->kind) {
      case kNodeText: Text(text, 0, RawParent(node)); break;
      case kNodeComment: Ascii("<!--"); Text(text, 0, true); Ascii("-->"); break;
      case kNodeDocType: Ascii("<!DOCTYPE "); Text(text.empty() ? "html" : text, 0, true); Ascii(">"); break;
      case kNodeProcIns: Ascii("<?"); Text(text, 0, true); Ascii(">"); break;
      case kNodeXmlDecl: Ascii("<?xml"); Text(text, 0, true); Ascii("?>"); break;
      case kNodeCData: Ascii("<![CDATA["); Text(text, 0, true); Ascii("]]>"); break;
      case kNodeSection: Ascii("<!["); Text(text, 0, true); Ascii("]>"); break;
      case kNodeAsp: Ascii("<%"); Text(text, 0, true); Ascii("%>"); break;
      case kNodeJste: Ascii("<#"); Text(text, 0, true); Ascii("#>"); break;
      case kNodePhp: Ascii("<?"); Text(text, 0, true); Ascii("?>"); break;
      case kNodeStartTag:
      case kNodeStartEndTag:
        if (node->element) StartTag(node);
        break;
      // Other kinds write nothing themselves, but the walk still visits their children.
      default: break;
    }
  }
  void Close(const cleaner_node_info* node) {
    if ((node->kind == kNodeStartTag || node->kind == kNodeStartEndTag) && node->element) EndTag(node);
  }
};

}  // namespace

void PrintCleanerNodes(const cleaner_parser_info* parser, const cleaner_node_info* first, cleaner_output_info* sink,
                       const char* after_body) {
  if (!first || !sink) return;
  const cleaner_settings_info& s = g_CleanerSettings;
  const std::uint32_t encoding = parser ? parser->encoding : s.char_encoding;
  // The initializers are positional and must follow the order of Printer's fields. Uppercase is
  // dropped for XML because its names are case-sensitive.
  Printer p{parser, sink, encoding != kCleanerRaw && encoding != kCleanerIso2022, s.output_xml || s.output_xhtml,
            s.uppercase_tags && !(s.output_xml || s.output_xhtml), s.numeric_entities, s.hide_endtags, after_body};
  // Iterative walk: open a node, descend, and close each node on the way back up.
  for (const cleaner_node_info* top = first; top; top = top->next) {
    const cleaner_node_info* node = top;
    for (;;) {
      p.Open(node);
      if (node->content) {
        node = node->content;
        continue;
      }
      p.Close(node);
      // Climbs from a last sibling, closing each parent whose children are all done, and relies on
      // parent links leading back to top. For a with children b and c: open a, open b, close b,
      // open c, close c, close a.
      while (node != top && !node->next) {
        node = node->parent;
        p.Close(node);
      }
      if (node == top) break;
      node = node->next;
    }
  }
}
