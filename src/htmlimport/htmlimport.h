// The context of one HTML import, `htmlimport_info`: the fields that the parse drivers use (the session,
// the cleaner's parser state and tree root, the option copy, the passthru markers, the doclink text and
// the Word-document flag). The tree import and the converters add their own fields.
#pragma once
#include <cstdint>

class LSXLsiSession;
struct cleaner_parser_info;
struct cleaner_node_info;

struct htmlimport_info {
  LSXLsiSession* session = nullptr;
  cleaner_parser_info* parser = nullptr;  // the cleaner's parser state, written by the drivers
  cleaner_node_info* root = nullptr;      // the cleaned tree's root, written by the drivers
  char* options = nullptr;                // copy of the caller's option text (session pool)
  char* passthru_start = nullptr;         // passthru markers, only during ParseHtmlRichTextItem
  char* passthru_end = nullptr;
  char* doclink_text = nullptr;           // pool copy, or null
  std::uint32_t word_document = 0;        // 1 when the html element carries "xmlns:o"
};

// Releases the parser state and tree held in the context (the tree import calls it when done).
void ReleaseImportTree(htmlimport_info* import);
