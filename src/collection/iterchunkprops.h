// Counts and properties of the elements of a rich-text item for the iteration export: how many elements
// of a kind a chunk holds, whether the item holds only elements that convert ("Convertible"), and named
// properties of the chunk or of each element of a kind, as one value, a JSON object or array, or XML
// elements, with their limits, markers, the boolean rule and the "$$" items they may write into the
// open note.
#pragma once
#include <string>

#include "collection/iterrun.h"

// What a count or property computation gives for the record.
struct IterChunkResult {
  enum Kind {
    kEmpty,  // nothing: the layout's empty value
    kBare,   // a number, or the words true and false: written as they are
    kText,   // a text, translated and escaped for JSON or XML (raw for CSV and text)
    kGroup,  // a JSON object or array, or XML elements: written as they are
  };
  Kind kind = kEmpty;
  std::string text;
  bool quote = false;  // CSV: the text holds a character that asks for quotes
};

// Runs the count or property computation of the item definition `d` (flag 0x10 or 0x20 with a format)
// on the connected, loaded `item`. `definition` is the chunk text (empty for the whole item);
// `per_element` is the labelled or chunk-kind form, where a group is built per element of the chunk's
// last kind. With flag 0x10000 the values go into "$$" items of `note` (never saved) and the result
// stays empty, except a single value, which is left raw for the item's own write-back.
void IterChunkFacts(iterrun_info* run, const itemdef_info& d, plat::nsf::NOTEHANDLE note, NuvexRTItem* item,
                    const std::string& definition, bool per_element, IterChunkResult* out);
