// The one place where libtidy is called: a fresh libtidy document per parse, set up from the cleaner's
// settings, fed the decoded input, cleaned by libtidy's own clean-up passes, and copied at once into
// our tree (with character references resolved); the libtidy document is then released. The parse runs
// on a thread of its own with a large stack when the input nests deeply, since libtidy's parser
// recurses once per nesting level.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

struct cleaner_parser_info;

struct cleaner_tidy_request {
  std::string_view input;        // UTF-8, or the input's own bytes when `bytes` is set
  bool bytes = false;            // raw and iso2022: libtidy reads the bytes as they are
  bool iso2022 = false;          // the bytes are ISO-2022 text (7-bit, two bytes to a character in places)
  bool xml = false;              // parse as XML, no clean-up
  bool word_2000 = false;        // run libtidy's Word 2000 clean-up
  std::uint32_t nesting = 0;     // how deep the input may nest (EstimateNesting)
};

// Parses into the parser state's (empty) tree. 0; 263 when memory ran out (the tree must not be used);
// 257 when libtidy found its tree broken.
std::uint16_t TidyParseIntoTree(const cleaner_tidy_request& request, cleaner_parser_info* parser);

// Inputs that may nest deeper than this parse on a thread of their own, with a stack of
// kCleanerParseStack bytes; shallower ones on the calling thread.
inline constexpr std::uint32_t kCleanerInlineNesting = 200;
inline constexpr std::size_t kCleanerParseStack = 256u << 20;
