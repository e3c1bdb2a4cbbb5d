// Fuzz target: the wiki reference texts with random texts, delimiters and tags. A reference that is
// taken parses into a non-empty target lying inside the text, a display text inside the text (or the
// first closing character alone), and an anchor inside the target; the text a link is turned back into is
// taken again and gives the same target when the link shows its own page name; the compose formula's
// literals never end early (every quote inside one is escaped) and the query encodings hold only
// unreserved characters and escapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "richtext/ops/wikirefs.h"

namespace {

bool Inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// Walks a formula text: outside literals it may hold no backslash, inside one every '"' or '\' follows a
// '\'. The count of literals it read.
int Literals(std::string_view formula) {
  int literals = 0;
  bool in = false;
  for (std::size_t i = 0; i < formula.size(); ++i) {
    const char c = formula[i];
    if (!in) {
      if (c == '"') {
        in = true;
        ++literals;
      }
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= formula.size()) std::abort();
      ++i;
    } else if (c == '"') {
      in = false;
    }
  }
  if (in) std::abort();
  return literals;
}

void CheckEncoded(std::string_view encoded, bool plus) {
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~' || (plus && c == '+');
    if (plain) continue;
    constexpr std::string_view kHex = "0123456789ABCDEF";
    if (c != '%' || i + 2 >= encoded.size() || kHex.find(encoded[i + 1]) == std::string_view::npos ||
        kHex.find(encoded[i + 2]) == std::string_view::npos)
      std::abort();
    i += 2;
  }
}

}  // namespace

// Input: one settings byte (low bits: tag length 0-7; bit 3: colon after the tag), four delimiter bytes,
// the tag, then the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::size_t tag_length = data[0] & 7;
  const bool colon = (data[0] & 8) != 0;
  const std::string open(reinterpret_cast<const char*>(data) + 1, 2);
  const std::string close(reinterpret_cast<const char*>(data) + 3, 2);
  std::string_view rest(reinterpret_cast<const char*>(data) + 5, size - 5);
  const std::string tag(rest.substr(0, tag_length));
  rest.remove_prefix(tag.size());
  const std::string text(rest);

  if (IsWikiReferenceText(text, open, close, tag, colon)) {
    if (const auto ref = ParseWikiReference(text, close, tag.size())) {
      if (ref->target.empty() || !Inside(ref->target, text)) std::abort();
      if (ref->target.find('|') != std::string_view::npos) std::abort();
      if (ref->anchor != std::string_view::npos && ref->anchor >= ref->target.size()) std::abort();
      if (ref->display.empty() || !Inside(ref->display, text)) std::abort();
      if (!Inside(ref->Page(), ref->target) || ref->Page().empty()) std::abort();
      // A link that shows its page name turns back into a reference to the same target.
      const std::string again = WikiReferenceText(open, close, tag, ref->target, ref->Page());
      if (!IsWikiReferenceText(again, open, close, tag, true)) std::abort();
      const auto reread = ParseWikiReference(again, close, tag.size());
      if (!reread || reread->target != ref->target) std::abort();
      // Three commands, each literal closed: server, database, form and title are literals.
      if (Literals(WikiComposeFormula("S" + tag, ref->target, text, ref->Page())) != 5) std::abort();
      if (Literals(WikiComposeFormula("@DbName", ref->target, tag, ref->Page())) != 3) std::abort();
    }
  }
  CheckEncoded(PercentEncodeQuery(text, true), true);
  CheckEncoded(PercentEncodeQuery(text, false), false);
  return 0;
}
