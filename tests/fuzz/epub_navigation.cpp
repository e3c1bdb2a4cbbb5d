// Fuzz target: the EPUB book's navigation and package writers with random entry titles (markup
// characters, U+FFFE, long and non-ASCII texts), indent sequences, categories and options. Every
// document written must be well-formed XML (libxml2).
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "collection/epub.h"

namespace {

// The text with every byte that does not start or continue a whole UTF-8 sequence dropped: titles reach
// the writers converted from the stored character set, always as UTF-8.
std::string Utf8(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    const auto c = static_cast<unsigned char>(in[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool whole = n > 0 && i + n <= in.size() && !(n == 2 && c < 0xC2) && !(n == 4 && c > 0xF4);
    for (std::size_t k = 1; whole && k < n; ++k) whole = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    if (whole && n == 3 && c == 0xE0) whole = static_cast<unsigned char>(in[i + 1]) >= 0xA0;
    if (whole && n == 4 && c == 0xF0) whole = static_cast<unsigned char>(in[i + 1]) >= 0x90;
    if (whole && n == 4 && c == 0xF4) whole = static_cast<unsigned char>(in[i + 1]) < 0x90;
    if (whole) out.append(in.substr(i, n));
    i += whole ? n : 1;
  }
  return out;
}

void WellFormed(const std::string& text) {
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "epub.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::abort();
  }
  xmlFreeDoc(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto flags = static_cast<unsigned char>(in[0]);
  EpubBook book;
  book.toc = flags & 1;
  book.theme = flags & 2;
  book.toc_position = (flags >> 2) & 7;
  book.expand = static_cast<unsigned char>(in[1]) % 40;
  book.identifier = "00000000-0000-0000-0000-000000000000";
  book.title = "t";
  // Records separated by '\n': indent byte, flags byte (1 linked, 2 in a category), title.
  std::size_t start = 2;
  int category = 0;
  book.entries.reserve(size);
  while (start < in.size()) {
    std::size_t end = in.find('\n', start);
    if (end == std::string_view::npos) end = in.size();
    const std::string_view record = in.substr(start, end - start);
    start = end + 1;
    if (record.size() < 2) continue;
    EpubEntry e;
    e.unid.File.Innards[0] = static_cast<std::uint32_t>(book.entries.size() + 1);
    e.indent = static_cast<std::uint16_t>(static_cast<unsigned char>(record[0]) % 64);
    e.linked = record[1] & 1;
    e.written = !(record[1] & 4);
    const std::string text = Utf8(record.substr(2));
    e.title = EpubXml(text);
    book.entries.push_back(e);
    if (record[1] & 2) {
      book.categories.push_back({EpubXml(Utf8(text.substr(0, 10))), category++ % 2 ? EpubXml(text) : std::string(), {}});
    }
    if (!book.categories.empty()) book.categories.back().entries.push_back(&book.entries.back());
  }
  if (!book.entries.empty()) book.toc_title = book.entries.front().title;
  for (const EpubEntry& e : book.entries) book.chapters += e.written;
  for (const EpubCategory& c : book.categories) {
    EpubText page(nullptr, "");
    EpubContentsPage(&page, book, c);
    page.Finish();
    WellFormed(page.Text());
  }
  EpubText nav(nullptr, ""), ncx(nullptr, ""), opf(nullptr, "");
  EpubNavText(&nav, book);
  EpubNcxText(&ncx, book);
  EpubPackageText(&opf, book);
  for (EpubText* t : {&nav, &ncx, &opf}) {
    t->Finish();
    WellFormed(t->Text());
  }
  return 0;
}
