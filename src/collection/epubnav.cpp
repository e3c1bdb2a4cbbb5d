// The navigation of an EPUB book: one contents page per category, the navigation document (plain or in
// the themed table layout) and the NCX table of contents; and the texts they show for an entry. Every
// link is written relative to the document that holds it, so that it reaches the stored page.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "collection/epub.h"
#include "platform/nsf/types.h"
#include "session/escape.h"
#include "session/formattext.h"

namespace {

constexpr char kHead[] = "<?xml version='1.0' encoding='utf-8'?>";
constexpr char kHtmlNav[] =
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" xml:lang=\"en\" "
    "lang=\"en\">";

// ---- the themed layout ----
std::string Top(bool nav) {
  return std::string("<div><table style='border-spacing:0;") +
         (nav ? "border-collapse: collapse; " : "border-collapse:collapse;") +
         "'><tr style='vertical-align:top;'><td style='width:719px;border: 1px solid #000000; background:rgb(206,225,252);'><div><span "
         "style='font-size: 140%; color: rgb(128,128,128); font-family: Arial;'><br /></span></div>";
}
constexpr char kTitleBar[] =
    "<div style='margin-left:auto;margin-right:auto;width:94%;'><table style='border-spacing:0;'><tr "
    "style='vertical-align:top;'><td style='width:672px;background-image: url(../icons/titlebarLeft.jpg);background-repeat:repeat-x;"
    "background-position:left top;border:0px solid #000000;'><div><span style='font-size: 140%; color: "
    "rgb(128,128,128); font-family: Arial;'><br /></span></div><div></div></td></tr>";
constexpr char kGradient[] =
    "<tr style='vertical-align:middle;'><td style='width:672px;background-image: url(../icons/GradientTitleBar.jpg);"
    "background-repeat:repeat-x;background-position:left top;border: 0px solid #000000;'><div><span style='font-size: "
    "110%%; font-family: Arial;'>  </span><span style='font-size: 110%%; color: rgb(128,128,128); font-family: "
    "Arial;'>%s</span><span style='font-size: 110%%; font-family: Arial;'> </span></div>";
constexpr char kNote[] =
    "<div><span style='font-size: 80%; color: rgb(128,128,128); font-family: Arial;'><br /></span></div>";
std::string BoxStart(bool nav) {
  return std::string("<div style='margin-left:auto;margin-right:auto;width:94%;'><table "
                     "style='border-spacing:0;") +
         (nav ? "border-collapse: separate; " : "border-collapse: separate;") +
         "'><tr style='vertical-align:top;'><td style='width:671px;border: 1px solid #e1e1e1; background:rgb(255,255,255);'><div><span "
         "style='font-size: 140%; font-family: Arial;'>";
}
constexpr char kSpacer[] =
    "<tr style='vertical-align:top;'><td style='width:672px;border-top:1px solid #e1e1e1;border-left:none;border-right:none;"
    "border-bottom:1px solid #e1e1e1;background:rgb(206,225,252);'>&#160;</td></tr>";
constexpr char kRowStart[] =
    "<tr style='vertical-align:top;'><td style='width:671px;border: 1px solid #e1e1e1; background:rgb(255,255,255);'><div><span "
    "style='font-size: 80%; font-family: Arial;'>";
constexpr char kRule[] =
    "<tr style='vertical-align:top;'><td style='width:672px;border-top:1px solid #e1e1e1;border-left:none;border-right:none;"
    "border-bottom:1px solid #e1e1e1;background:rgb(206,225,252);'></td></tr>";

std::string Row(const std::string& href, const std::string& text) {
  return kRowStart + FormatText("<a href='%s'>%s</a> </span></div></td></tr>", href.c_str(), text.c_str());
}

void ThemedOpening(EpubText* out, const EpubBook& book, bool nav) {
  out->Line("</head>");
  out->Line("<body>");
  out->Line(Top(nav));
  out->Line(kTitleBar);
  out->Line(FormatText(kGradient, book.db_title.c_str()));
  out->Line("</td></tr>");
  out->Line("</table>");
  out->Line("</div>");
  out->Line(kNote);
  out->Raw(BoxStart(nav));
}

void ThemedEnd(EpubText* out) {
  out->Line("<tr style='vertical-align:top;'><td style='width:672px;border-top: 1px solid #e1e1e1; border-left: none; border-right: "
            "none; border-bottom: none;background:rgb(206,225,252);'><div></div></td></tr></table></div>");
  out->Line("<div><span style='font-size:80%;color:rgb(128,128,128);font-family: Arial;'><br /></span></div>");
  out->Line("</td></tr></table></div>");
}

std::string CategoryName(const std::string& name) { return name.empty() ? "[n/a]" : name; }

std::string CategoryLabel(const EpubCategory& c) {
  return c.name2.empty() ? CategoryName(c.name1) : CategoryName(c.name1) + " / " + CategoryName(c.name2);
}

// A listed item of the navigation: a chapter (linked by its file name below the document's folder for
// chapters, shown by its entry's text) or a page with its own link and text; and its level below the
// first entry's.
struct NavItem {
  const EpubEntry* entry = nullptr;
  std::string href;  // without an entry
  std::string text;  // without an entry
  int level = 0;
};

// Appends the item's link, a chapter's below `folder`.
void AppendHref(std::string* out, std::string_view folder, const NavItem& item) {
  if (!item.entry) {
    out->append(item.href);
    return;
  }
  char unid[kEpubUnidDigits];
  EpubUnidDigits(item.entry->unid, unid);
  out->append(folder).append(unid, sizeof unid).append(".xhtml");
}

void AppendText(std::string* out, const NavItem& item) {
  if (item.entry) AppendEpubEntryText(out, *item.entry, false);
  else out->append(item.text);
}

std::string Href(std::string_view folder, const NavItem& item) {
  std::string href;
  AppendHref(&href, folder, item);
  return href;
}

std::vector<NavItem> ListedEntries(const EpubBook& book, bool linked) {
  std::vector<NavItem> items;
  items.reserve(book.entries.size());  // at most every entry, once: the list is made without regrowing
  const int base = book.BaseLevel();
  for (int pass = 0; pass < (linked ? 2 : 1); ++pass)
    for (const EpubEntry& e : book.entries) {
      if (e.linked != (pass == 1) || !book.Listed(e)) continue;
      items.push_back({&e, {}, {}, e.indent > base ? e.indent - base : 0});
    }
  return items;
}

// A nested ordered list: a level deeper than the one before by more than one step is listed one step
// deeper, so that every list stands in an item and every item is closed.
void NestedList(EpubText* out, const std::vector<NavItem>& items) {
  out->Line("<ol>");
  int depth = 0;
  std::string line;  // reused for each item's line
  for (std::size_t i = 0; i < items.size(); ++i) {
    const int level = i == 0 ? 0 : std::min(items[i].level, depth + 1);
    if (i > 0) {
      if (level > depth) {
        out->Line("<ol>");
      } else {
        out->Line("</li>");
        for (; depth > level; --depth) out->Line("</ol>\r\n</li>");
      }
    }
    depth = level;
    line.assign(3 * static_cast<std::size_t>(level), ' ');
    line += "<li><a href=\"";
    AppendHref(&line, "", items[i]);
    line += "\">";
    AppendText(&line, items[i]);
    line += "</a>";
    out->Line(line);
  }
  if (!items.empty()) out->Line("</li>");
  for (; depth > 0; --depth) out->Line("</ol>\r\n</li>");
  out->Line("</ol>");
}

}  // namespace

namespace {

// The two upper-case hexadecimal digits of every byte value, "00" to "FF".
struct HexPairs {
  char text[512];
  constexpr HexPairs() : text{} {
    constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) {
      text[2 * i] = kDigits[i >> 4];
      text[2 * i + 1] = kDigits[i & 0xF];
    }
  }
};
constexpr HexPairs kHexPairs;

}  // namespace

void EpubUnidDigits(const plat::UNIVERSALNOTEID& unid, char (&out)[kEpubUnidDigits]) {
  const std::uint32_t words[] = {unid.File.Innards[1], unid.File.Innards[0], unid.Note.Innards[1], unid.Note.Innards[0]};
  // Two digits a byte, the most significant byte of each word first.
  for (std::size_t b = 0; b < 16; ++b) {
    const std::size_t pair = 2 * ((words[b / 4] >> (24 - 8 * (b % 4))) & 0xFF);
    out[2 * b] = kHexPairs.text[pair];
    out[2 * b + 1] = kHexPairs.text[pair + 1];
  }
}

std::string EpubUnidText(const plat::UNIVERSALNOTEID& unid) {
  char digits[kEpubUnidDigits];
  EpubUnidDigits(unid, digits);
  return std::string(digits, sizeof digits);
}

std::string EpubChapterName(const plat::UNIVERSALNOTEID& unid) {
  char digits[kEpubUnidDigits];
  EpubUnidDigits(unid, digits);
  std::string name;
  name.reserve(sizeof digits + 6);
  return name.append(digits, sizeof digits).append(".xhtml");
}

std::string EpubXml(std::string_view raw) {
  std::string text = XMLEscaped(raw);
  ReplaceXMLForbiddenUTF8(text);
  return text;
}

void AppendEpubEntryText(std::string* out, const EpubEntry& e, bool indent) {
  const std::size_t start = out->size();
  if (e.linked) {
    out->append("Link: ");
  } else if (indent) {
    for (std::uint16_t i = 0; i < e.indent; ++i) out->append("&#160;&#160;&#160;");
  }
  // An entry without a title still needs a text to be chosen by.
  out->append(e.title.empty() ? std::string_view("[n/a]") : std::string_view(e.title));
  const std::string_view text(out->data() + start, out->size() - start);
  if (text.size() < kEpubEntryLong) return;
  // The cut falls before an entity it would split and at the start of a UTF-8 sequence.
  std::size_t cut = kEpubEntryCut;
  const std::size_t amp = text.rfind('&', cut - 1);
  if (amp != std::string_view::npos && text.find(';', amp) >= cut) cut = amp;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  out->resize(start + cut);
  // The ellipsis by number: XML without a DTD knows no named entity beyond its own five.
  out->append("&#8230;");
}

std::string EpubEntryText(const EpubEntry& e, bool indent) {
  std::string text;
  AppendEpubEntryText(&text, e, indent);
  return text;
}

void EpubContentsPage(EpubText* out, const EpubBook& book, const EpubCategory& category) {
  const std::string n1 = CategoryName(category.name1);
  out->Line(kHead);
  out->Line("<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">");
  out->Line("<head>");
  if (!category.name2.empty()) out->Line("<title>TOC - " + n1 + " / " + CategoryName(category.name2) + "</title>");
  else out->Line("<title>TOC - " + n1 + "</title>");
  if (book.theme) {
    ThemedOpening(out, book, false);
    out->Raw("Contents - " + CategoryLabel(category));
    out->Line("</span></div></td></tr>");
    out->Line(kSpacer);
  } else {
    out->Line("</head>");
    out->Line("<body>");
    out->Line("<div id=\"toc\">");
    out->Line("<h2>Contents - " + CategoryLabel(category) + "</h2>");
  }
  std::vector<const EpubEntry*> listed;
  for (int pass = 0; pass < 2; ++pass)
    for (const EpubEntry* e : category.entries)
      if (e->written && e->linked == (pass == 1)) listed.push_back(e);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const EpubEntry& e = *listed[i];
    const std::string href = EpubChapterName(e.unid);
    if (book.theme) {
      out->Line(Row(href, EpubEntryText(e, true)));
      if (i + 1 < listed.size() && listed[i + 1]->indent <= e.indent) out->Line(kRule);
    } else {
      out->Line(FormatText("<div style=\"padding-bottom:8px;\"><a href=\"%s\">%s</a></div>", href.c_str(),
                       EpubEntryText(e, true).c_str()));
    }
  }
  if (book.theme) ThemedEnd(out);
  else out->Line("</div>");
  out->Line("</body>");
  out->Line("</html>");
}

void EpubNavText(EpubText* out, const EpubBook& book) {
  const bool categories = book.toc && !book.categories.empty();
  const std::string& t = book.toc_title;
  out->Line(kHead);
  out->Line(kHtmlNav);
  out->Line("<head>");
  out->Line(categories ? "<title>EPub File Generated By Zalto LSX</title>" : "<title>EPub File Generated By Zalto</title>");
  std::vector<NavItem> items;
  if (categories) {
    for (std::size_t n = 1; n <= book.categories.size(); ++n)
      items.push_back({nullptr, FormatText("toc%zu.xhtml", n), CategoryLabel(book.categories[n - 1]), 0});
  } else {
    items = ListedEntries(book, false);
  }
  // The themed table and the plain category lines are what the reader sees; the navigation list that
  // reading systems read is then a hidden nav element of its own.
  const bool list_visible = !book.theme && !categories;
  if (book.theme) {
    ThemedOpening(out, book, true);
    out->Line(t + "</span></div></td></tr>");
    out->Line(kSpacer);
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::string text;
      for (int l = 0; !categories && l < items[i].level; ++l) text += "&#160;&#160;&#160;";
      AppendText(&text, items[i]);
      out->Line(Row(Href("", items[i]), text));
      if (i + 1 < items.size() && items[i + 1].level <= items[i].level) out->Line(kRule);
    }
    ThemedEnd(out);
  } else if (categories) {
    out->Line("</head>");
    out->Line("<body style=\"font-size: 100%; font-family: Arial;\">");
    if (t != "Table of Contents") out->Line("<h1>" + t + "</h1>");
    out->Line("<div>");
    out->Line("<h2>Table of Contents</h2>");
    for (const NavItem& item : items)
      out->Line(FormatText("<div style=\"padding-bottom:8px;\"><a href=\"%s\">%s</a></div>", item.href.c_str(),
                       item.text.c_str()));
    out->Line("</div>");
  } else {
    out->Line("</head>");
    out->Line("<body>");
    out->Line("<h1>" + t + "</h1>");
  }
  out->Line(list_visible ? "<nav epub:type=\"toc\" id=\"toc\">" : "<nav epub:type=\"toc\" id=\"toc\" hidden=\"hidden\">");
  if (!list_visible) out->Line("<h2>" + t + "</h2>");
  if (items.empty()) items.push_back({nullptr, "nav.xhtml", t, 0});  // a list needs an item
  NestedList(out, items);
  out->Line("</nav>");
  out->Line("</body>");
  out->Line("</html>");
}

void EpubNcxText(EpubText* out, const EpubBook& book) {
  out->Line("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  out->Line("<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" xml:lang=\"en\">");
  out->Line("  <head>");
  // The NCX names the book by the package's own identifier.
  out->Line("    <meta content=\"" + book.identifier + "\" name=\"dtb:uid\"/>");
  out->Line("    <meta content=\"2\" name=\"dtb:depth\"/>");
  out->Line("    <meta content=\"Zalto LSX\" name=\"dtb:generator\"/>");
  out->Line("    <meta content=\"0\" name=\"dtb:totalPageCount\"/>");
  out->Line("    <meta content=\"0\" name=\"dtb:maxPageNumber\"/>");
  out->Line("  </head>");
  out->Line("  <docTitle>");
  out->Line("    <text>" + book.title + "</text>");
  out->Line("  </docTitle>");
  out->Line("  <navMap>");
  int point = 0;
  // Each line is put together in one reused text: its indent, then its pieces.
  std::string line;
  const auto write = [&](int indent, std::initializer_list<std::string_view> pieces) {
    line.assign(static_cast<std::size_t>(indent), ' ');
    for (const std::string_view piece : pieces) line += piece;
    out->Line(line);
  };
  // Points that lead to the same page share its place in the reading order: only a point with a page of
  // its own takes the next one.
  int order = 0;
  const auto open = [&](int depth, bool same_page = false) {
    ++point;
    if (!same_page || order == 0) ++order;
    char id[16], place[16];
    const std::string_view n(id, static_cast<std::size_t>(std::to_chars(id, id + sizeof id, point).ptr - id));
    const std::string_view o(place, static_cast<std::size_t>(std::to_chars(place, place + sizeof place, order).ptr - place));
    write(2 * depth + 4, {"<navPoint id=\"zlto-", n, "\" playOrder=\"", o, "\">"});
  };
  const auto label = [&](int depth, std::string_view text) {
    write(2 * depth + 6, {"<navLabel>"});
    write(2 * depth + 8, {"<text>", text, "</text>"});
    write(2 * depth + 6, {"</navLabel>"});
  };
  const auto content = [&](int depth, std::string_view src) { write(2 * depth + 6, {"<content src=\"", src, "\"/>"}); };
  const auto close = [&](int depth) { write(2 * depth + 4, {"</navPoint>"}); };
  if (book.toc) {
    open(0);
    label(0, book.toc_title);
    content(0, "xhtml/nav.xhtml");
    close(0);
  }
  if (book.toc && !book.categories.empty()) {
    for (std::size_t n = 1; n <= book.categories.size(); ++n) {
      const EpubCategory& c = book.categories[n - 1];
      const std::string src = FormatText("xhtml/toc%zu.xhtml", n);
      open(0);
      label(0, c.name1.empty() ? "n/a" : c.name1);
      // A point needs content of its own: the outer one leads to the same page as its inner one.
      content(0, src);
      if (!c.name2.empty()) {
        open(1, true);
        label(1, c.name2);
        content(1, src);
        close(1);
      }
      close(0);
    }
  } else {
    const std::vector<NavItem> items = ListedEntries(book, true);
    // Open points, deepest last; never more than kEpubNcxStack levels.
    int depth = -1;
    std::string text, href;  // reused for each point
    for (std::size_t i = 0; i < items.size(); ++i) {
      int level = std::min({items[i].level, depth + 1, kEpubNcxStack - 1});
      for (; depth >= level; --depth) close(depth);
      open(level);
      text.clear();
      AppendText(&text, items[i]);
      label(level, text);
      href.clear();
      AppendHref(&href, "xhtml/", items[i]);
      content(level, href);
      depth = level;
    }
    for (; depth >= 0; --depth) close(depth);
  }
  // An NCX map holds one point at least.
  if (point == 0) {
    open(0);
    label(0, book.toc_title);
    content(0, "xhtml/nav.xhtml");
    close(0);
  }
  out->Line("  </navMap>");
  out->Line("</ncx>");
}
