// The printer of the cleaned tree: writes nodes as HTML (or XHTML when the settings ask for XML output)
// through the output sink, character by character.
#pragma once

struct cleaner_parser_info;
struct cleaner_node_info;
struct cleaner_output_info;

// Prints `first` and each of its following siblings with their subtrees. `after_body`, when not null
// or empty, is written once right after the body element's start tag.
void PrintCleanerNodes(const cleaner_parser_info* parser, const cleaner_node_info* first, cleaner_output_info* sink,
                       const char* after_body = nullptr);
