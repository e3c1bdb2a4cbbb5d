// The fixed documents of an EPUB book: the container file that points to the package, the style sheet,
// the title page and the package document (metadata, manifest, spine, guide); and the line writer
// that fills an archive entry with them.
#include <cstdio>
#include <string>
#include <vector>

#include "collection/epub.h"
#include "collection/epubplace.h"
#include "session/escape.h"
#include "session/formattext.h"
#include "session/zipstor.h"

namespace {

constexpr const char* kXhtmlPage = "application/xhtml+xml";

// Sends a short fixed document through EpubText, one CRLF-ended line per element, and returns the
// status of Finish, so 0 means that no block failed. The list holds views only: a std::string
// passed in it, such as `rootfile` below, must live until the call returns.
int WriteLines(zipstorage* zip, const char* entry, std::initializer_list<std::string_view> lines) {
  EpubText out(zip, entry);
  for (std::string_view line : lines) out.Line(line);
  return out.Finish();
}

// The same test decides in EpubNavText and EpubNcxText whether tocN.xhtml pages are linked. The
// three must agree, or the book links to pages that its manifest doesn't declare.
bool HasCategoryPages(const EpubBook& book) { return book.toc && !book.categories.empty(); }

// The manifest items of the navigation: the navigation document and the contents pages.
void TocItems(EpubText* out, const EpubBook& book) {
  // Written even when book.toc is false, because the spine may fall back to this id and
  // properties="nav" marks the document as the book's navigation.
  out->Line("    <item href=\"xhtml/nav.xhtml\" id=\"html_toc\" media-type=\"application/xhtml+xml\" "
            "properties=\"nav\"/>");
  if (!HasCategoryPages(book)) return;
  // Pages count from 1, as in the links of the navigation: with two categories the items are
  // toc1.xhtml as html_toc1 and toc2.xhtml as html_toc2.
  for (std::size_t n = 1; n <= book.categories.size(); ++n)
    out->Line(FormatText("    <item href=\"xhtml/toc%zu.xhtml\" id=\"html_toc%zu\" media-type=\"%s\"/>", n, n, kXhtmlPage));
}

// Puts the navigation document and then its category pages into the reading order. The ids must be
// the ones TocItems declares, under the same condition.
void TocRefs(EpubText* out, const EpubBook& book) {
  out->Line("    <itemref idref=\"html_toc\"/>");
  if (!HasCategoryPages(book)) return;
  for (std::size_t n = 1; n <= book.categories.size(); ++n) out->Line(FormatText("    <itemref idref=\"html_toc%zu\"/>", n));
}

}  // namespace

// ---- the line writer ----

void EpubText::Raw(std::string_view text) {
  // The size is tested after the append, so a piece is never split between two blocks and the
  // buffer can pass kEpubFlushAt by the length of the last piece.
  buffer_.append(text);
  if (buffer_.size() > kEpubFlushAt) Flush(false);
}

void EpubText::Line(std::string_view text) {
  buffer_.append(text);
  buffer_.append("\r\n");
  if (buffer_.size() > kEpubFlushAt) Flush(false);
}

// Joins the pieces straight in the buffer without building a temporary string, which suits the
// lines repeated for each chapter. The views are read only during the call, so they may point to
// temporaries or to a reused array.
void EpubText::LineOf(std::initializer_list<std::string_view> pieces) {
  for (const std::string_view piece : pieces) buffer_.append(piece);
  buffer_.append("\r\n");
  if (buffer_.size() > kEpubFlushAt) Flush(false);
}

// Moves the buffered text on: into all_ when there is no archive, else into the archive entry.
// After the first failed write nothing more is sent, and status_ keeps that first error for Finish
// to return.
void EpubText::Flush(bool last) {
  if (!zip_) {
    all_ += buffer_;
  } else if (status_ == 0) {
    // The flags mark the first and the last block of the entry. A document that fits the buffer
    // goes out in one call with both set; a longer one has the first flag on its first block and
    // the last flag on the block from Finish.
    status_ = AddBufferToZip(zip_, entry_.c_str(), buffer_.data(), buffer_.size(), opened_ ? 0 : 1, last ? 1 : 0, 0);
    opened_ = true;
  }
  // Cleared after a failure too, so that a long document doesn't pile up in memory once its entry
  // can't be written.
  buffer_.clear();
}

int EpubText::Finish() {
  // Runs even with an empty buffer, since this call carries the mark that ends the entry. It
  // belongs after the last line.
  Flush(true);
  return status_;
}

// ---- the fixed documents ----

int EpubWriteContainer(zipstorage* zip) { return EpubWriteContainer(zip, "EPUB/content.opf"); }

// package_path is counted from the root of the archive and goes into the attribute as it stands,
// so it must already be fit for XML.
int EpubWriteContainer(zipstorage* zip, const char* package_path) {
  const std::string rootfile =
      FormatText("      <rootfile full-path=\"%s\" media-type=\"application/oebps-package+xml\"/>", package_path);
  return WriteLines(zip, "META-INF/container.xml",
                    {"<?xml version=\"1.0\"?>",
                     "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">",
                     "   <rootfiles>", rootfile, "   </rootfiles>", "</container>"});
}

int EpubWriteStylesheet(zipstorage* zip) { return EpubWriteStylesheet(zip, "EPUB/css/stylesheet.css"); }

int EpubWriteStylesheet(zipstorage* zip, const char* entry) {
  return WriteLines(zip, entry,
                    {"@namespace h \"http://www.w3.org/1999/xhtml\";", "a {", "    color: inherit;",
                     "    text-decoration: inherit;", "    cursor: default", "    }", "a[href] {", "    color: blue;",
                     "    text-decoration: underline;", "    cursor: pointer", "    }"});
}

// The title and the cover's texts are inserted without escaping here, so the book must hold them
// ready for XML.
int EpubWriteTitlePage(zipstorage* zip, const EpubBook& book) {
  EpubText out(zip, "EPUB/xhtml/titlepage.xhtml");
  const std::string& t = book.title_page;
  out.Line("<?xml version='1.0' encoding='utf-8'?>");
  out.Line("<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">");
  out.Line("    <head>");
  out.Line("        <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>");
  out.Line("        <title>" + t + "</title>");
  out.Line("        <style type=\"text/css\" title=\"override_css\">");
  out.Line("            @page {padding: 0pt; margin:0pt}");
  out.Line("            body { text-align: center; padding:0pt; margin: 0pt; }");
  out.Line("            div { margin: 0pt; padding: 0pt; text-align: center; }");
  out.Line("        </style>");
  out.Line("    </head>");
  out.Line("    <body>");
  // The cover is stored beside the pictures; the page lives in xhtml/.
  out.Line("        <div>");
  // cover_href is relative to the package document, hence the step up: "images/a.png" becomes
  // "../images/a.png". Without a cover the page shows the title alone.
  if (!book.cover_href.empty())
    out.Line("            <img src=\"../" + book.cover_href + "\" alt=\"" + book.cover_alt + "\" style=\"height: 100%\"/>");
  out.Line("            <br /><br /><span style=\"font-size: 1.4em;\"><b>" + t + "</b></span><br /><br />");
  out.Line("        </div>");
  out.Line("    </body>");
  out.Line("</html>");
  return out.Finish();
}

// Writes the package document in one pass over the book. Ids tie its parts together: each idref in
// the spine must name a manifest item, so the conditions and the chapter numbering of the two
// sections have to change together.
void EpubPackageText(EpubText* out, const EpubBook& book) {
  out->Line("<?xml version='1.0' encoding='utf-8'?>");
  out->Line("<package xmlns=\"http://www.idpf.org/2007/opf\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"");
  out->Line("       version=\"3.0\" xml:lang=\"en\" unique-identifier=\"uuid_id\">");
  out->Line("  <metadata xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:opf=\"http://www.idpf.org/2007/opf\" "
            "xmlns:dcterms=\"http://purl.org/dc/terms/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">");
  out->Line("    <dc:publisher>Zalto LSX</dc:publisher>");
  out->Line("    <dc:description>" +
            (book.description.empty() ? std::string("Collection of documents creating using the Zalto LSX.")
                                      : book.description) +
            "</dc:description>");
  out->Line("    <dc:language>" + book.language + "</dc:language>");
  out->Line("    <meta property=\"dcterms:modified\">" + book.modified + "</meta>");
  if (!book.creator.empty()) {
    out->Line("    <dc:creator id=\"author\">" + book.creator + "</dc:creator>");
    // Refers to the creator by its id "author", so it is written only together with that element.
    out->Line("    <meta refines=\"#author\" property=\"role\" scheme=\"marc:relators\">aut</meta>");
  }
  out->Line("    <dc:title>" + book.title + "</dc:title>");
  // The content is the id of the manifest item for the cover, which is written under the same
  // condition.
  if (!book.cover_href.empty()) out->Line("    <meta name=\"cover\" content=\"cover\"/>");
  if (!book.producer.empty()) out->Line("    <dc:contributor opf:role=\"bkp\">" + book.producer + "</dc:contributor>");
  // The id must equal the unique-identifier attribute of the package element. The NCX repeats this
  // same identifier as its dtb:uid.
  out->Line("    <dc:identifier id=\"uuid_id\">" + book.identifier + "</dc:identifier>");
  out->Line("    <dc:subject>IBM Notes content</dc:subject>");
  out->Line("  </metadata>");
  out->Line("  <manifest>");
  if (!book.cover_href.empty()) {
    const std::string& h = book.cover_href;
    // The type follows from the ending of the name; whatever is neither .png nor .gif is declared
    // as JPEG.
    const char* type = h.ends_with(".png") ? "image/png" : h.ends_with(".gif") ? "image/gif" : "image/jpeg";
    out->Line(FormatText("    <item href=\"%s\" id=\"cover\" media-type=\"%s\"/>", h.c_str(), type));
  }
  if (book.theme) {
    out->Line("    <item href=\"icons/titlebarLeft.jpg\" id=\"titlebarLeft\" media-type=\"image/jpeg\"/>");
    out->Line("    <item href=\"icons/GradientTitleBar.jpg\" id=\"GradientTitleBar\" media-type=\"image/jpeg\"/>");
  }
  // The navigation document is in every book (a reading system needs one); the contents pages go where
  // TOCPositionAfter= puts them.
  const bool toc_first = !book.toc || book.toc_position == 0;
  // One of three places for the navigation items. With five chapters, position 0 puts them here,
  // position 2 after the second chapter and position 9 after the last. An item may be declared
  // once only, so book.chapters has to equal the number of written entries.
  if (toc_first) TocItems(out, book);
  if (!book.title_page.empty())
    out->Line("    <item href=\"xhtml/titlepage.xhtml\" id=\"titlepage\" media-type=\"application/xhtml+xml\"/>");
  if (book.front_pages)
    out->Line("    <item href=\"xhtml/FrontPages.xhtml\" id=\"frontpages\" media-type=\"application/xhtml+xml\"/>");
  std::uint32_t k = 0;
  char unid[kEpubUnidDigits];
  for (const EpubEntry& e : book.entries) {
    if (!e.written) continue;
    // Numbers the written entries only: if the second of three entries isn't written, the first is
    // html1 and the third html2. The spine loop counts in the same way to arrive at the same ids.
    ++k;
    EpubUnidDigits(e.unid, unid);
    out->LineOf({"    <item href=\"xhtml/", std::string_view(unid, sizeof unid), ".xhtml\" id=\"html", EpubDecimal(k),
                 "\" media-type=\"", kXhtmlPage, "\"/>"});
    if (!toc_first && k == book.toc_position) TocItems(out, book);
  }
  if (!toc_first && book.toc_position > book.chapters) TocItems(out, book);
  if (book.end_pages)
    out->Line("    <item href=\"xhtml/EndPages.xhtml\" id=\"endpages\" media-type=\"application/xhtml+xml\"/>");
  // Link icons sit beside the pages, where the pages name them.
  out->Raw(EpubPlacedItems(book, true));
  out->Line("    <item href=\"css/stylesheet.css\" id=\"default_css\" media-type=\"text/css\"/>");
  out->Line("    <item href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\" id=\"ncx\"/>");
  out->Line("  </manifest>");
  // Spine.
  out->Line("  <spine toc=\"ncx\">");
  // Counts what makes the spine non-empty, not the exact number of references: a TocRefs call adds
  // one however many pages it lists.
  std::size_t spine = 0;
  if (!book.title_page.empty()) out->Line("    <itemref idref=\"titlepage\"/>"), ++spine;
  if (book.front_pages) out->Line("    <itemref idref=\"frontpages\"/>"), ++spine;
  // Unlike the manifest, the spine takes the navigation only when book.toc is set; otherwise the
  // document is declared but isn't part of the reading order.
  if (book.toc && book.toc_position == 0) TocRefs(out, book), ++spine;
  k = 0;
  for (const EpubEntry& e : book.entries) {
    if (!e.written) continue;
    ++k;
    out->LineOf({"    <itemref idref=\"html", EpubDecimal(k), "\"/>"});
    ++spine;
    // Needs no count of its own, since the chapter just before it has been counted.
    if (book.toc && book.toc_position && k == book.toc_position) TocRefs(out, book);
  }
  if (book.toc && book.toc_position > book.chapters) TocRefs(out, book), ++spine;
  if (book.end_pages) out->Line("    <itemref idref=\"endpages\"/>"), ++spine;
  // A book needs one page to read: without any, its navigation document.
  if (spine == 0) out->Line("    <itemref idref=\"html_toc\"/>");
  out->Line("  </spine>");
  // The guide lists the pages that exist; a book without any leaves it out (it may not be empty).
  std::vector<std::string> guide;
  // Each reference depends on the same condition as the page's manifest item, so the guide can't
  // name an undeclared page. The navigation document is listed only when the book asks for a table
  // of contents, although it is always stored in the manifest.
  if (!book.title_page.empty()) guide.emplace_back("    <reference href=\"xhtml/titlepage.xhtml\" type=\"cover\" title=\"Cover\"/>");
  if (book.front_pages)
    guide.emplace_back("    <reference href=\"xhtml/FrontPages.xhtml\" type=\"title-page\" title=\"Title page\"/>");
  if (book.end_pages)
    guide.emplace_back("    <reference href=\"xhtml/EndPages.xhtml\" type=\"epigraph\" title=\"Title page\"/>");
  if (book.toc) guide.emplace_back("    <reference href=\"xhtml/nav.xhtml\" type=\"toc\" title=\"Table of Contents\"/>");
  if (!guide.empty()) {
    out->Line("  <guide>");
    for (const std::string& line : guide) out->Line(line);
    out->Line("  </guide>");
  }
  out->Line("</package>");
}
