// Character references in the cleaned tree's texts. The cleaner leaves references as written; they are
// resolved here with the system's entity table ("nbsp" is a space) and "apos", with the import's rules
// for U+00A0 and for raw input, whose references become the bytes of the character in UTF-8.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct reference_context_info {
  std::uint32_t encoding = 0;   // CleanerEncoding of the parse
  bool preformatted = false;    // the text lies in a preformatted element
  bool attribute = false;       // an attribute value (no white-space rule for U+00A0)
};

// Appends `text` to `out` with its references resolved. `previous` is the character written before the
// text (for the U+00A0 rule); 0 for none.
void ResolveReferences(std::string_view text, const reference_context_info& context, unsigned char previous,
                       std::string& out);
