// Helpers of the cleaner tests: a one-line dump of the cleaned tree and a scoped import context.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "htmlimport/attributes.h"
#include "htmlimport/cleaner_drivers.h"
#include "htmlimport/cleaner_settings.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/htmlimport.h"

namespace cleanertest {

inline void DumpText(std::string_view text, std::string& out) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c >= 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// Elements as name[attr=value attr](children), texts quoted (bytes outside ASCII as \xNN), comments as
// !--"text", the doctype as !DOCTYPE"text"; siblings separated by a blank. Kinds other than 5 are marked
// by their number when they are not text, comment or doctype.
inline void DumpNodes(const cleaner_parser_info* parser, const cleaner_node_info* first, std::string& out) {
  for (const cleaner_node_info* node = first; node; node = node->next) {
    if (node != first) out += ' ';
    switch (node->kind) {
      case kNodeText: DumpText(NodeText(parser, node), out); break;
      case kNodeComment: out += "!--"; DumpText(NodeText(parser, node), out); break;
      case kNodeDocType: out += "!DOCTYPE"; DumpText(NodeText(parser, node), out); break;
      default:
        if (node->kind != kNodeStartTag) out += "#" + std::to_string(node->kind);
        out += node->element ? node->element : "?";
        if (node->attributes) {
          out += '[';
          for (const cleaner_attr_info* a = node->attributes; a; a = a->next) {
            if (a != node->attributes) out += ' ';
            out += a->name;
            if (a->value) {
              out += '=';
              DumpText(a->value, out);
            }
          }
          out += ']';
        }
        break;
    }
    if (node->content) {
      out += '(';
      DumpNodes(parser, node->content, out);
      out += ')';
    }
  }
}

inline std::string Dump(const cleaner_parser_info* parser, const cleaner_node_info* first) {
  std::string out;
  DumpNodes(parser, first, out);
  return out;
}

// The body element's children (or the whole tree when there is no body).
inline const cleaner_node_info* BodyOf(const htmlimport_info& import) {
  const cleaner_node_info* root = import.root;
  if (!root) return nullptr;
  for (const cleaner_node_info* html = root->content; html; html = html->next) {
    if (!IsElement(html, "html")) continue;
    for (const cleaner_node_info* body = html->content; body; body = body->next)
      if (IsElement(body, "body")) return body;
  }
  return root;
}

// An import context that releases its tree.
struct ScopedImport {
  htmlimport_info import;
  ~ScopedImport() {
    ReleaseImportTree(&import);
    DeInitCleaner();
  }
  std::string BodyDump() const {
    const cleaner_node_info* body = BodyOf(import);
    return body ? Dump(import.parser, body->content) : "";
  }
  std::string TreeDump() const { return import.root ? Dump(import.parser, import.root->content) : ""; }
};

// A parsed document and its element of the id.
struct Doc {
  ScopedImport s;
  explicit Doc(const char* html) { EXPECT_EQ(ParseHtmlString(html, 0, "", 0, &s.import, nullptr), 0); }
  cleaner_node_info* ById(const char* id) {
    for (cleaner_node_info* n = s.import.root; n; n = NextNodeInTree(n, s.import.root)) {
      const char* v = GetAttributeValue(n, "id");
      if (v && std::string(v) == id) return n;
    }
    ADD_FAILURE() << "no element " << id;
    return nullptr;
  }
};

}  // namespace cleanertest
