// Character references (see cleaner_references.h).
#include "htmlimport/cleaner_references.h"

#include "htmlimport/cleaner_settings.h"
#include "platform/charset/translate.h"
#include "platform/charset/utf8.h"
#include "session/entities.h"

namespace {

bool IsNameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_' || c == ':';
}


// Raw input: the character translated into character set 171 through the character-set calls; its low
// byte when the table or the translation fails.
void AppendRawTranslation(std::uint32_t c, std::string& out) {
  namespace cs = plat::charset;
  cs::TranslationTable* table = nullptr;
  if (cs::LoadTranslationTable(cs::kCharsetUtf8, &table) == 0 && table) {
    char source[6] = {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF),
                      static_cast<char>((c >> 16) & 0xFF), static_cast<char>((c >> 24) & 0xFF), 0, 0};
    char target[6] = {};
    std::size_t written = 0;
    const auto status = cs::Translate(cs::kCodePointToTable, table, std::string_view(source, 4), target, sizeof target,
                                      &written);
    cs::ReleaseTranslationTable(table);
    if (status == 0 && written > 0) {
      out.append(target, written);
      return;
    }
  } else if (table) {
    cs::ReleaseTranslationTable(table);
  }
  out += static_cast<char>(c & 0xFF);
}

// The code of a named reference ("&" and the name, without ";"): the shared entity table holds the
// names of HTML 4.01, so "apos", which XHTML and today's HTML add and which documents use widely, is
// answered here. 0 when the name is unknown.
std::uint32_t NamedReferenceCode(const std::string& reference) {
  if (reference == "&apos") return 0x27;
  return ParseEntityReference(reference.c_str());
}

bool IsWhite(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f'; }

int DigitValue(unsigned char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A numeric reference at `amp` ("&#" then decimal digits, or "&#x" or "&#X" then hexadecimal digits):
// its end (just after the last digit) and its value, which stops growing once it is past the largest
// code point. False when no digit follows, so the text is read as any other reference.
bool NumericReference(std::string_view text, std::size_t amp, std::size_t* end, std::uint32_t* code) {
  std::size_t j = amp + 2;
  if (j > text.size() || text[amp + 1] != '#') return false;
  const bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
  if (hex) ++j;
  const std::size_t first = j;
  std::uint32_t value = 0;
  for (int d; j < text.size() && (d = DigitValue(static_cast<unsigned char>(text[j]), hex)) >= 0; ++j)
    if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
  if (j == first) return false;
  *end = j;
  *code = value;
  return true;
}

}  // namespace

void ResolveReferences(std::string_view text, const reference_context_info& context, unsigned char previous,
                       std::string& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    // Collect the reference: a numeric one ends after its last digit (either case of "x" opens a
    // hexadecimal one); otherwise "#" right after "&", then name characters. ";" ends it and is consumed.
    std::size_t j = amp + 1;
    std::uint32_t code = 0;
    const bool numeric = NumericReference(text, amp, &j, &code);
    if (!numeric) {
      if (j < text.size() && text[j] == '#') ++j;
      while (j < text.size() && IsNameChar(static_cast<unsigned char>(text[j]))) ++j;
    }
    const bool semicolon = j < text.size() && text[j] == ';';
    std::string reference(text.substr(amp, j - amp));
    const std::size_t next = semicolon ? j + 1 : j;
    if (!numeric) code = reference.size() > 1 ? NamedReferenceCode(reference) : 0;
    i = next;
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      // Unknown: stays as written; a lone "&" loses a following ";".
      out.append(reference);
      if (semicolon && reference.size() > 1) out += ';';
      continue;
    }
    const unsigned char before = out.empty() ? previous : static_cast<unsigned char>(out.back());
    if (code == 32) {
      out += ' ';
    } else if (code == 160 && (context.preformatted || context.encoding == kCleanerRaw ||
                               context.encoding == kCleanerAscii || context.encoding == kCleanerLatin1)) {
      if (context.preformatted || context.attribute || !IsWhite(before)) out += ' ';
    } else if (context.encoding == kCleanerRaw) {
      AppendRawTranslation(code, out);
    } else {
      plat::charset::AppendUtf8(out, code);
    }
  }
}
