// Sections (see sections.h): the scripted layout with its styled title rows and ids that the head
// script toggles, and the plain layout of the caller's tags, icon headers or a rule.
#include "render/optionbits.h"
#include "render/sections.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "platform/core/text.h"
#include "render/constructs.h"
#include "session/formattext.h"
#include "render/fontwriter.h"
#include "render/paragraphs.h"
#include "render/recordstream.h"
#include "render/textrun.h"
#include "richtext/records/colors.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace {

using namespace construct;

// Turns a section bar record, or its hotspot variant, into HTML: a title row followed by a block
// for the section's content. Render decodes the context's current record into a Bar, lets a nearby
// style record override the style, and picks Scripted or Plain by an option bit. Scripted settles
// title and colour, places a container, chooses a row writer by style and opens the content block;
// Plain writes the caller's tags, a pair of toggling headers or a rule. The Bar carries the
// decoded values between steps, while the output cursor, close-tag stack and section counter live
// in the context. Row writers rely on Scripted leaving the title division's start tag unfinished,
// and the scripted content block stays open after the return with its closer on the stack.
struct Bar {
  const cdrecord_info* record = nullptr;
  bool hotspot = false;  // the hotspot variant
  std::uint32_t flags = 0;
  FONTID font{};
  // The same four record bytes as the font, read as one number; it ends the title row's class
  // name, so bars with equal fonts share a class.
  std::uint32_t font_number = 0;
  std::uint32_t title_offset = 12;
  bool expanded = true;
  // 0 to 7 when taken from the flag bits, 7 to 10 when a section style record sets it.
  unsigned style = 0;
  bool style_from_record = false;
  std::string colour;  // "#rrggbb"
  // Set from the low bit of the colour record's flags. It decides only whether the colour goes
  // into the class name; the colour text uses the record's bytes either way.
  bool rgb_given = false;
  std::uint8_t red = 0, green = 0, blue = 0;
  // A view that owns nothing, so the record's bytes must stay in place while the Bar is in use.
  std::string_view raw_title;  // the stored title bytes
  // Filled by the scripted layout only, and left empty there when the title is hidden and no
  // script could reveal it. The plain layout escapes the raw title straight into the output.
  std::string title;           // the escaped title
  // One more than the context's section counter; it ties together the ids of the container, title
  // row, arrow, title and content block.
  std::uint32_t n = 1;         // the id number
};

bool Option(const RenderContext*, std::uint32_t word, std::uint32_t bit) { return (word & bit) != 0; }
// Whether sections can be toggled. Without this bit every section is rendered expanded, and the
// scripted layout writes no toggle handler and no display state on the content block.
bool InCss(const RenderContext* c) { return Option(c, c->OptionFlags2, kOF2SectionsInCSS); }
// When set, toggling elements carry a numbered class name instead of a click handler attribute.
bool Pseudo(const RenderContext* c) { return Option(c, c->OptionFlags6, kOF6PseudoJavaScript); }
// A book's pages: no bgcolor, cellspacing or cellpadding attributes, no direction in styles.
bool Epub(const RenderContext* c) { return Option(c, c->OptionFlags5, kOF5Epub); }
const char* Nbsp(const RenderContext* c) { return c->NbspText ? c->NbspText : "&#160;"; }

// The result flag comes from the lookup's return value, not from the text, and Plain branches on
// that flag. The buffer starts zeroed, so a lookup that writes nothing yields an empty string.
std::string PropertyText(const RenderContext* c, const char* key, bool* given) {
  char value[kMessageBufferSize] = {};
  const auto& k = c->key_index;
  *given = GetTokenizedPropertyValue(k.keys, k.key_lengths, k.count, key, value) != 0;
  return value;
}

// The stored title: from the title offset to the record's end, less its terminating zero.
std::string_view RawTitle(const Bar& b) {
  std::string_view t = Bytes(b.record, b.title_offset, 0xFFFFFFFFu);
  if (!t.empty() && t.back() == '\0') t.remove_suffix(1);
  return t;
}

// Closes what the font opening pushed (the stack down to `mark`), written at the cursor.
void CloseFont(RenderContext* c, const CloseTagNode* mark) {
  // The mark must be the stack's top from just before the font was opened. If the top is still the
  // same, the font pushed nothing and nothing is written.
  if (c->close_tags[0] == mark) return;
  std::string closers;
  PopCloseTagsToMark(c, 0, mark, &closers);
  Put(c, closers);
}

// Whether `from` up to the cursor holds nothing but tags and line ends.
bool OnlyTagsFollow(const char* from, const char* end) {
  // An empty range counts as only tags. A space or an entity counts as text, and a tag with no
  // closing bracket before the end fails the test, so a half-written tag is never treated as
  // skippable.
  for (const char* p = from; p < end;) {
    if (*p == '<') {
      const void* q = std::memchr(p, '>', static_cast<std::size_t>(end - p));
      if (!q) return false;
      p = static_cast<const char*>(q) + 1;
    } else if (*p == '\r' || *p == '\n') {
      ++p;
    } else {
      return false;
    }
  }
  return true;
}

// The length test comes first so that the comparison never reads past the end; the end must not
// lie before the start, because the difference is taken as unsigned.
bool StartsWith(const char* p, const char* end, std::string_view s) {
  return static_cast<std::size_t>(end - p) >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
}

// Step 6 of the scripted layout: reuse an open paragraph or division that nothing but tags follows as
// the container, else append a new one. `nbsp` is the placeholder of a hidden title, kept in front of
// an appended container unless closing tags were written over it.
void Container(RenderContext* c, const Bar& b, bool nbsp) {
  const std::string align = GetParagraphAlignAttribute(c, c->last_pab_id, 0);
  const bool ptags = Option(c, c->OptionFlags4, kOF4UsePTags);
  // The cursor is moved to the end of the text before it is remembered, so that any later movement
  // can only come from closing tags written by the pop.
  CursorToEnd(c);
  const char* written_from = c->output_cursor;
  PopCloseTags(c, 0, ptags ? "</p>" : "</div>", 1, 1, 0, 0, 0);
  CursorToEnd(c);
  if (c->output_cursor != written_from) nbsp = false;
  char* const end = c->output_cursor;
  // The backward search stops at this point, so the first sink_kept bytes of the buffer are never
  // reused or rewritten. The minimum keeps the bound inside the buffer.
  char* const floor = c->output_buffer + std::min<std::uint32_t>(c->sink_kept, c->buffer_size);
  char* found = nullptr;
  // Walks backwards from the end looking only at opening brackets. Plain text does not stop the
  // walk; it is caught afterwards by the check of what follows the tag found.
  for (char* p = end; p > floor;) {
    --p;
    if (*p != '<') continue;
    if (ptags) {
      // The trailing space is part of the match, so a paragraph tag without attributes is not
      // reused and ends the search instead.
      if (StartsWith(p, end, "<p ")) {
        found = p;
        break;
      }
      // Span tags and paragraph closers may stand between the end and the reusable tag; a
      // different tag ends the search at the break below.
      if (StartsWith(p, end, "<span") || StartsWith(p, end, "</span") || StartsWith(p, end, "</p")) continue;
    } else {
      if (StartsWith(p, end, "<div")) {
        found = p;
        break;
      }
      if (StartsWith(p, end, "<span") || StartsWith(p, end, "</span") || StartsWith(p, end, "</div")) continue;
    }
    break;
  }
  if (found) {
    // The division case also refuses a tag that already has a class, because the reuse adds a
    // class attribute and the tag would then carry two.
    const void* gt = std::memchr(found, '>', static_cast<std::size_t>(end - found));
    const char* tag_end = gt ? static_cast<const char*>(gt) : nullptr;
    // Reuse only a complete opening tag that nothing but tags follows: text written after it stays.
    if (!tag_end || !OnlyTagsFollow(tag_end + 1, end)) found = nullptr;
    else if (!ptags && std::string_view(found, static_cast<std::size_t>(tag_end - found)).find("class=") !=
                           std::string_view::npos)
      found = nullptr;
    if (found) {
      // With paragraph tags the old opening tag is overwritten by a new division. Otherwise the
      // cursor lands on the tag's closing bracket and the attributes go on inside it: with style
      // 2, number 1 and no alignment, it continues with class='RTSection2' id='sctn1'. Either way
      // the terminator drops the tags that followed.
      c->output_cursor = ptags ? found : const_cast<char*>(tag_end);
      *c->output_cursor = '\0';
      if (ptags) PutF(c, "<div class='RTSection%u' id='sctn%u'%s>", b.style, b.n, align.c_str());
      else PutF(c, " class='RTSection%u' id='sctn%u'%s>", b.style, b.n, align.c_str());
      return;
    }
  }
  if (nbsp) Put(c, Nbsp(c));
  PutF(c, "<div class='RTSection%u' id='sctn%u'%s>", b.style, b.n, align.c_str());
}

// The arrow of the general form and of the post reply.
void Arrow(RenderContext* c, const Bar& b, bool general) {
  // Bit 0x4000 marks a title that is hidden while the section is expanded. The general form of a
  // plain bar still shows its down arrow then; a hotspot or a post reply shows a blank instead.
  const bool hidden_title = (b.flags & 0x4000) != 0;
  if (InCss(c)) {
    const char* arrow = !b.expanded ? "&#x25B6;"
                        : (hidden_title && (b.hotspot || !general)) ? Nbsp(c)
                                                                    : "&#x25BC;";
    PutF(c, "<span style=\"color:%s;\" id=\"sctnc%uc\">%s</span>", b.colour.c_str(), b.n, arrow);
  } else {
    // Without toggling the section is always expanded, so there is no right-pointing arrow and the
    // span needs no id for the script.
    const char* arrow = hidden_title && (b.hotspot || !general) ? Nbsp(c) : "&#x25BC;";
    PutF(c, "<span style=\"color:%s;\">%s</span>", b.colour.c_str(), arrow);
  }
}

// Step 3 of the general form: the title, in a span that the script shows or hides when it is hidden
// while the section is expanded.
void Title(RenderContext* c, const Bar& b, const std::string& title) {
  if (b.flags & 0x4000) {
    // With class-driven toggling the title starts visible even in an expanded section; otherwise a
    // hidden title starts as none and appears only when the section is collapsed.
    const char* display = (!b.expanded || Pseudo(c)) ? "inline" : "none";
    PutF(c, "<span style=\"display:%s;\" id=\"sctnt%uc\">", display, b.n);
    Put(c, title);
    Put(c, "</span>");
  } else {
    Put(c, title);
  }
}

// Searches the lowercased text, so the leading hash and the case of the digits do not matter.
// Callers use the answer to fade towards black, since a fade from white to white would not show.
bool IsWhite(const std::string& colour) {
  return plat::ToLowerAscii(colour).find("ffffff") != std::string::npos;
}

// The gradient runs in the reading direction, so it is mirrored for right-to-left paragraphs.
const char* Direction(const RenderContext* c) { return c->paragraph_rtl ? "to left" : "to right"; }

// Finishes the title division's start tag that Scripted left open. In the hotspot half the closing
// bracket is written once after the switch; in the other half each case must write its own, or the
// title would land inside the tag.
void GeneralStyleText(RenderContext* c, const Bar& b) {
  const char* col = b.colour.c_str();
  if (b.hotspot) {
    if ((b.style == 0 || b.style == 6 || b.style == 7) && !Epub(c)) PutF(c, " bgcolor='%s'", col);
    switch (b.style) {
      case 0:
        PutF(c, " style=\"border-style:solid; border-color: %s; padding:1px 2px 2px 1px; border-width:1px 2px 2px 1px;\"",
             col);
        break;
      case 6: PutF(c, " style=\"background-color:%s;\"", col); break;
      case 7:
        PutF(c, " style=\"background:linear-gradient(%s, %s, %s); background-color:%s;\"", Direction(c), col,
             IsWhite(b.colour) ? "#000000" : "#ffffff", col);
        break;
      // Hotspot styles 1 to 5 get no border on the title row; their content block draws lines
      // above and below instead.
      default: break;
    }
    Put(c, ">");
    return;
  }
  switch (b.style) {
    case 0:
      PutF(c, " style=\"border-style:solid; border-color: %s; padding:1px 2px 2px 1px; border-width:1px 2px 2px 1px;\">",
           col);
      break;
    case 1:
      // Suppressed lines affect only the dashed style here, but the bracket must still be written
      // to end the start tag.
      if (Option(c, c->OptionFlags6, kOF6SuppressSectionLines)) Put(c, ">");
      else
        PutF(c, " style=\"border-style:none none dashed none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px 0;\">",
             col);
      break;
    case 2:
      PutF(c, " style=\"border-style:none none solid none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px 0;\">",
           col);
      break;
    case 3:
      PutF(c, " style=\"border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 2px 0;\">",
           col);
      break;
    case 4:
      PutF(c, " style=\"border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 3px 0;\">",
           col);
      break;
    case 5:
      PutF(c, " style=\"border-style:none none double none; border-color:%s; padding:0 0 1px 0; border-width:0 0 3px 0;\">",
           col);
      break;
    // For a plain bar only style 6 gets here, because Scripted sends 7 to 10 to the other row
    // writers.
    default: PutF(c, " style=\"background-color:%s;\">", col); break;
  }
}

void FontClose(RenderContext* c, const CloseTagNode* mark) { CloseFont(c, mark); }

// The style text has to come first because it ends the division's start tag. The mark is taken
// before the font opens so that closing the font leaves older pending tags alone.
void GeneralRow(RenderContext* c, const Bar& b) {
  GeneralStyleText(c, b);
  const CloseTagNode* mark = c->close_tags[0];
  ProcessXMLFont(&b.font, nullptr, nullptr, c, 0, 0, 0, 0, 0);
  CursorToEnd(c);
  Arrow(c, b, true);
  Title(c, b, b.title);
  FontClose(c, mark);
  Put(c, "</div>");
}

// Used for style 7 of a plain bar. The first character written ends the division's start tag; the
// table cell then carries a gradient from the colour to white and back, or through black when the
// colour is white.
void GradientRow(RenderContext* c, const Bar& b) {
  const char* col = b.colour.c_str();
  const bool epub = Epub(c);
  PutF(c, "><table class='RTSection%u'%s style='width:95%%;border:none;padding:0;"
          "border-spacing:0;border-collapse:collapse;'><tr style='vertical-align:top;'><td",
       b.style, epub ? "" : " cellspacing='0' cellpadding='0'");
  if (!epub) PutF(c, IsWhite(b.colour) ? " bgcolor='%s'" : "  bgcolor='%s'", col);
  PutF(c, " style=\"background:linear-gradient(%s, %s, %s); background-color:%s;%s\">", Direction(c), col,
       IsWhite(b.colour) ? "#000000" : "#ffffff", col, epub ? " padding:0;" : "");
  const CloseTagNode* mark = c->close_tags[0];
  ProcessXMLFont(&b.font, nullptr, nullptr, c, 0, 0, 0, 0, 0);
  CursorToEnd(c);
  // The right arrow is tested first, so a collapsed section keeps its arrow even when its title is
  // of the hidden kind.
  const char* arrow = (InCss(c) && !b.expanded) ? "&#x25B6;" : (b.flags & 0x4000) ? Nbsp(c) : "&#x25BC;";
  if (InCss(c)) PutF(c, "<span id=\"sctnc%uc\">%s</span>", b.n, arrow);
  else Put(c, arrow);
  Title(c, b, b.title);
  FontClose(c, mark);
  Put(c, "</td></tr></table></div>");
}

// Counts characters rather than bytes, so multi-byte titles are not overestimated. A character
// that measures as zero bytes is stepped over as one, otherwise the loop would never end.
std::size_t CharacterCount(std::string_view lmbcs) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < lmbcs.size(); ++n) {
    const std::size_t m = plat::charset::MeasureLmbcsChar(lmbcs.substr(i));
    i += m ? m : 1;
  }
  return n;
}

void TabRow(RenderContext* c, const Bar& b) {
  const char* col = b.colour.c_str();
  Put(c, ">");
  // The title font's style declarations prefix the tab cell's style; a font-tag form holds markup, not
  // declarations, and nothing the call pushed stays pending.
  const CloseTagNode* mark = c->close_tags[0];
  ProcessXMLFont(&b.font, nullptr, nullptr, c, 1, 0, c->paragraph_rtl ? 1 : 0, 0, 1);
  PopCloseTagsToMark(c, 0, mark, nullptr);
  // The font call leaves its text in the session's work buffer. It is copied at once, with a
  // bounded length, and is empty when there is no session.
  std::string decls = c->session ? std::string(c->session->work_buffer1, ::strnlen(c->session->work_buffer1,
                                                                                    kMessageBufferSize))
                                 : std::string();
  if (decls.find_first_of("<>&") != std::string::npos) decls.clear();
  // A quote of the same kind as the attribute's delimiter would end the style early, so each copy
  // has the inner quotes turned into the other kind.
  std::string decls_single = decls, decls_double = decls;  // for a style in single and in double quotes
  for (char& ch : decls_single)
    if (ch == '\'') ch = '"';
  for (char& ch : decls_double)
    if (ch == '"') ch = '\'';
  // The length only drives the slanted edge of style 9. Bit 0x2000 measures the escaped title plus
  // one, a hotspot its stored bytes, and a plain bar its characters; short titles count as 16.
  std::size_t length = (b.flags & 0x2000) ? b.title.size() + 1
                       : b.hotspot        ? b.raw_title.size()
                                          : CharacterCount(b.raw_title);
  if (length < 16) length = 16;
  if (c->OptionFlags5 & kOF5Epub) {
    // A book's pages may not carry the table attributes nor direction in a style: the same look by the dir
    // attribute and the cell's own padding and background.
    PutF(c, "<table class='RTSection%u'%s style=\"border:none;padding:0;border-spacing:0;width:40%%;%s\">", b.style,
         c->paragraph_rtl ? " dir='rtl'" : "", c->paragraph_rtl ? "text-align: right;" : "");
    PutF(c, "<tr><td style='%sborder: none; padding:0; background-color:%s;'>&#x25BC;", decls_single.c_str(), col);
  } else {
    PutF(c, "<table class='RTSection%u' cellspacing='0' cellpadding='0' style=\"border:none;padding:0;border-spacing:0;"
            "width:40%%;%s\">",
         b.style, c->paragraph_rtl ? "direction: rtl;text-align: right;" : "");
    PutF(c, "<tr><td bgcolor='%s' style='%sborder: none; background-color:%s;'>&#x25BC;", col, decls_single.c_str(),
         col);
  }
  Title(c, b, b.title);
  Put(c, "</td>");
  // Style 9 adds a second cell whose thick bottom border meets a transparent side border, which
  // draws a slanted tab edge. Its height grows with the title: length 16 gives (16 / 60 + 1) * 1.5
  // = 1.9em, and length 60 gives 3.0em.
  if (b.style == 9) {
    const double em = (static_cast<double>(length) / 60.0 + 1.0) * 1.5;
    PutF(c, "<td style=\"%swidth:10%%; border-bottom: %2.1fem solid %s;border-%s: 30px solid transparent;\"></td>"
            "</tr></table></div>",
         decls_double.c_str(), em, col, c->paragraph_rtl ? "left" : "right");
  } else {
    Put(c, "</tr></table></div>");
  }
}

// Writes the post reply form as a four-cell table: arrow, first title part, third part, then the
// second part right-aligned. It also raises the context's mail_header flag when the title splits
// far enough.
void PostReplyRow(RenderContext* c, Bar& b) {
  const char* col = b.colour.c_str();
  std::string part1 = b.title, part2, part3;
  bool first = false, second = false;
  if (b.style_from_record) {
    // Splits at the first two triple dashes: "Plan---Monday---Ann" gives "Plan", "Monday" and
    // "Ann". With one separator the third part stays empty, and with none the whole title is the
    // first part. Further separators remain in the third part.
    const std::size_t cut = b.title.find("---");
    if (cut != std::string::npos) {
      first = true;
      part1 = b.title.substr(0, cut);
      const std::string rest = b.title.substr(cut + 3);
      const std::size_t cut2 = rest.find("---");
      if (cut2 != std::string::npos) {
        second = true;
        part2 = rest.substr(0, cut2);
        part3 = rest.substr(cut2 + 3);
      } else {
        part2 = rest;
      }
    }
  }
  Put(c, " style=\"margin-top:2px;\">");
  // A hotspot needs one separator to count as a mail header, a plain bar needs both.
  if (b.hotspot ? first : (first && second)) c->mail_header = 1;
  if (b.hotspot) {
    PutF(c, "<table class='sctnht' width='100%%' cellspacing='0' style='border-collapse:collapse;'><tr "
            "style='vertical-align:middle;'><td width='16' style='padding: 0.0000in 0.0403in; border-top: 1px solid "
            "%s; border-left: 1px solid %s; border-right: none; border-bottom: 1px solid %s;'>",
         col, col, col);
  } else {
    PutF(c, "<table class='sctnht' style='width:100%%; border-spacing:0;border-collapse:collapse;'><tr "
            "style='vertical-align:middle;'><td style='width:16px;padding:0.0000in 0.0403in; border-color:%s;"
            "border-style:solid none solid solid; border-width:1px 0 1px 1px;'>",
         col);
  }
  const CloseTagNode* mark = c->close_tags[0];
  ProcessXMLFont(&b.font, nullptr, nullptr, c, 0, 0, 0, 0, 0);
  CursorToEnd(c);
  Arrow(c, b, false);
  FontClose(c, mark);
  WriteLineBreak(c, b.hotspot ? 1 : 0, 0);
  if (b.hotspot)
    PutF(c, "</td><td width='22%%' style='padding: 0.0000in 0.0403in; border-top: 1px solid %s; border-left: none; "
            "border-right: 1px solid %s; border-bottom: 1px solid %s;'>",
         col, col, col);
  else
    PutF(c, "</td><td width='22%%' style='padding: 0.0000in 0.0403in; border-color:%s;border-style: solid solid "
            "solid none; border-width:1px 1px 1px 0;'>",
         col);
  // The font is opened and closed separately in each cell, because its tags may not reach across a
  // cell boundary; the mark is therefore taken again.
  mark = c->close_tags[0];
  ProcessXMLFont(&b.font, nullptr, nullptr, c, 0, 0, 0, 0, 0);
  CursorToEnd(c);
  Title(c, b, part1);
  FontClose(c, mark);
  PutF(c, "</td><td width='53%%' style='padding: 0.0000in 0.0403in; border: 1px solid %s; border-right: "
          "none;vertical-align:middle;' bgcolor='#e0f1ff'>",
       col);
  // The percentage option wins when both relative size options are set.
  const char* size = Option(c, c->OptionFlags5, kOF5RelativePercent) ? "100%"
                     : Option(c, c->OptionFlags5, kOF5RelativeSize)    ? "1em"
                                                                      : "10pt";
  PutF(c, "<span style='font-size: %s; color: rgb(66,66,130); font-family: sans-serif; '>", size);
  Put(c, part3);
  if (b.hotspot)
    PutF(c, "</span></td><td width='192' style='padding: 0.0000in 0.0403in; border: 1px solid %s; border-left: "
            "none;vertical-align:middle;' ",
         col);
  else
    PutF(c, "</span></td><td width='192' style='padding: 0.0000in 0.0403in; border:1px solid "
            "%s;border-left:none;vertical-align:middle;' ",
         col);
  Put(c, "bgcolor='#e0f1ff'><div align='right'><span style='font-size: 10pt; color: rgb(66,66,130); font-family: "
         "sans-serif; '>");
  Put(c, part2);
  Put(c, "</span></div></td></tr></table></div>");
}

// Opens the block that holds the section's content and leaves it open. The style attribute is
// started here, and each border text below ends with the quote and bracket that finish it, so a
// new case must do the same.
void ContentBlock(RenderContext* c, const Bar& b) {
  const char* col = b.colour.c_str();
  if (InCss(c))
    PutF(c, "<div class='sctnc%u' id='sctn%uc' style=\"display:%s;", b.style, b.n, b.expanded ? "block" : "none");
  else
    PutF(c, "<div class='sctnc%u' id='sctn%uc' style=\"", b.style, b.n);
  const bool suppress = Option(c, c->OptionFlags6, kOF6SuppressSectionLines);
  std::string t;
  if (!b.hotspot) {
    switch (b.style) {
      case 0: t = FormatText("border-style:none none solid none; border-color: %s; padding:0px 0 2px 0; border-width:0px 0 2px 0;margin-bottom:8px;\" >", col); break;
      case 1:
        t = suppress ? std::string("border-style:none; padding:0 0 2px 0; border-width:0;margin-bottom:8px;\" >")
                     : FormatText("border-style:none none dashed none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px 0;margin-bottom:8px;\" >", col);
        break;
      case 2: t = FormatText("border-style:none none solid none; border-color:%s; padding:0 0 1px 0; border-width:0 0 1px 0;margin-bottom:8px;\" >", col); break;
      case 3: t = FormatText("border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 2px 0;margin-bottom:8px;\" >", col); break;
      case 4: t = FormatText("border-style:none none solid none; border-color: %s; padding:0 0 1px 0; border-width:0 0 3px 0;margin-bottom:8px;\" >", col); break;
      case 5: t = FormatText("border-style:none none double none; border-color:%s; padding:0 0 1px 0; border-width:0 0 3px 0;margin-bottom:8px;\" >", col); break;
      case 6: t = FormatText("border-style:none none dashed none; border-color: %s; margin:0 0 0px 0; padding:0 0 1px 0; border-width:1px 0 1px 0;\" >", col); break;
      case 7:
        // The margins are in the order top, right, bottom, left: left-to-right text leaves 50px
        // free on the right, right-to-left text leaves it on the left.
        t = FormatText("border-style:none none solid none;border-color:%s; margin:1px %dpx 0px %dpx;padding:1px 2px 1px 0px;border-width:0px 0px 1px 0px;\" >",
                   col, c->paragraph_rtl ? 0 : 50, c->paragraph_rtl ? 50 : 0);
        break;
      case 8: case 9: t = FormatText("border-style:none none dashed none;border-color: %s; padding:0 0 2px 0; border-width:0 0 2px 0;margin-bottom:8px;\" >", col); break;
      default: t = FormatText("border-style:none none dashed none; border-color: %s; margin: 0px 0 3px 0; padding:0px 0 1px 0; border-width:0px 0 1px 0;\" >", col); break;
    }
  } else {
    switch (b.style) {
      case 0: t = FormatText("border-style:none none solid none; border-color: %s; padding:0px 0 2px 0; border-width:0px 0 2px 0;margin-bottom:8px;\" >", col); break;
      case 1:
        t = suppress ? std::string("border-style:none; padding:2px 0 2px 0; border-width:0;margin-bottom:8px;\" >")
                     : FormatText("border-style:dashed none dashed none; border-color:%s; padding:1px 0 1px 0; border-width:1px 0 1px 0;margin-bottom:8px;\" >", col);
        break;
      case 2: t = FormatText("border-style:solid none solid none; border-color:%s; padding:1px 0 1px 0; border-width:1px 0 1px 0;margin-bottom:8px;\" >", col); break;
      case 3: t = FormatText("border-style:solid none solid none; border-color: %s; padding:1px 0 1px 0; border-width:2px 0 2px 0;margin-bottom:8px;\" >", col); break;
      case 4: t = FormatText("border-style:solid none solid none; border-color: %s; padding:1px 0 1px 0; border-width:3px 0 3px 0;margin-bottom:8px;\" >", col); break;
      case 5: t = FormatText("border-style:double none double none; border-color:%s; padding:1px 0 1px 0; border-width:3px 0 3px 0;margin-bottom:8px;\" >", col); break;
      case 6: case 7: t = FormatText("border-style:dashed none dashed none; border-color: %s; margin: 1px 0 0px 0; padding:1px 0 1px 0; border-width:1px 0 1px 0;\" >", col); break;
      case 8: case 9: t = FormatText("border-style:solid none dashed none; border-color: %s; padding:2px 0 2px 0; border-width:2px 0 2px 0;margin-bottom:8px;\" >", col); break;
      default: t = FormatText("border-style:none none dashed none; border-color: %s; margin: 0px 0 3px 0; padding:0px 0 1px 0; border-width:0px 0 1px 0;\" >", col); break;
    }
  }
  // The text is already formatted, so it is written as it stands and not passed through a format
  // again.
  Put(c, t);
}

void Scripted(RenderContext* c, Bar& b, std::uint16_t nested) {
  if (Option(c, c->OptionFlags4, kOF4LogImprovements)) ++c->improvement_count;
  const bool collapsed = !b.expanded;
  bool nbsp = false;
  // The title is left out only when it is hidden, the section is expanded and nothing can toggle
  // it. In that case the container may get a placeholder in front instead.
  if (InCss(c) || collapsed || !(b.flags & 0x4000)) {
    if (!b.raw_title.empty())
      EscapeTextToString(c, b.raw_title, b.hotspot ? 0 : 1, 0, (b.flags & 0x2000) ? 1 : 0, 0, 0, 0, &b.title);
  } else {
    nbsp = true;
  }
  const cdrecord_info* after = b.record->next;
  // Only the record directly after the bar is taken as its colour. Bytes 4 to 6 are red, green and
  // blue, so 255, 0, 0 gives "#ff0000"; without such a record the title font's colour is used.
  if (after && after->signature == kSigColour) {
    b.rgb_given = (U16(after, 2) & 0x1) != 0;
    b.red = U8(after, 4);
    b.green = U8(after, 5);
    b.blue = U8(after, 6);
    b.colour = FormatText("#%02x%02x%02x", b.red, b.green, b.blue);
  } else {
    char text[17] = {};
    FormatColorName(b.font.color, text, sizeof text, COLOR_TEXT_HEX);
    b.colour = text;
  }
  // A link still pending from the enclosing hotspot is closed before the container is written, so
  // that the section's divisions do not end up inside the anchor.
  if (b.hotspot && nested == SIG_CD_V4HOTSPOTBEGIN && IsCloseTagPending(c, 0, "</a>", 0)) {
    PopCloseTags(c, 0, "</a>", 1, 1, 0, 0, 0);
    WriteLineBreak(c, 1, 0);
  }
  Container(c, b, nbsp);
  // The start tag stays open through the class below, and the chosen row writer completes it.
  PutF(c, "<div id='sctn%uh' ", b.n);
  const bool css = InCss(c), pseudo = Pseudo(c);
  if (css) {
    if (pseudo) PutF(c, "class='expandCollapseSection_%u ", b.n);
    else PutF(c, "%s=\"expandCollapseSection(%u)\" ", c->OutputFormat == 2 ? "onClick" : "onclick", b.n);
  }
  // With class-driven toggling the class attribute is already open and the name below joins it as
  // a second class. For red and font number 1 that name is sctnh-ff00001; without a given colour
  // it is sctnh-0000001.
  if (!(css && pseudo)) Put(c, "class='");
  if (after && after->signature == kSigColour && b.rgb_given)
    PutF(c, "sctnh-%02x%02x%02x%lu' ", b.red, b.green, b.blue, static_cast<unsigned long>(b.font_number));
  else
    PutF(c, "sctnh-000000%lu'", static_cast<unsigned long>(b.font_number));
  // Each row writer ends the start tag begun above and closes the title division, so the content
  // block that follows is its sibling inside the container.
  if (b.style == 8 || b.style == 9) TabRow(c, b);
  else if (b.style == 10) PostReplyRow(c, b);
  else if (b.style == 7 && !b.hotspot) GradientRow(c, b);
  else GeneralRow(c, b);
  ContentBlock(c, b);
  // The content block and the container close at the hotspot end of the section's run; kept on the
  // close-tag stack as well, so that a section whose end never comes is still closed with the page.
  PushCloseTag(c, 0, kSectionCloser, c->hotspot_depth);
  // Depths of 50 and more share the last slot, which keeps the index in range; a deeper section
  // then replaces the one stored there.
  c->open_sections[c->hotspot_depth < 50 ? c->hotspot_depth : 49] = b.record;
}

void Plain(RenderContext* c, Bar& b) {
  bool open_given = false, close_given = false, include_given = false;
  const std::string open_tag = PropertyText(c, "SectionOpenTag=", &open_given);
  const std::string close_tag = PropertyText(c, "SectionCloseTag=", &close_given);
  const bool include = plat::EqualsNoCase(PropertyText(c, "SectionIncludeTitle=", &include_given), "YES");
  const std::string suffix = c->EmptyTagSuffix ? c->EmptyTagSuffix : "";
  const bool css = InCss(c);
  // A configured graphic wins over the default icon. The default path is relative when local
  // symbols are used and starts at the server root otherwise.
  const auto icon = [c](const char* graphic, const char* name) -> std::string {
    if (graphic && graphic[0]) return graphic;
    return std::string(c->LocalDominoSymbols ? "icons/" : "/icons/") + name;
  };
  // The anchor is left open here; the text that ends each heading closes it.
  const auto link = [c, &b]() {
    if (Pseudo(c)) PutF(c, "<a href=\"#\" class=\"expandCollapseSection_%u\">\n", b.n);
    else PutF(c, "<a href=\"#\" onclick=\"expandCollapseSection(%u)\">\n", b.n);
  };
  bool title = false;
  // A given open tag replaces the built-in header, and the title then follows only if the include
  // property is YES. The toggling layout always writes the title.
  if (open_given) {
    Put(c, open_tag);
    title = include;
  } else if (css) {
    if (IsCloseTagPending(c, 0, "</div>", 1)) PopCloseTags(c, 0, "</div>", 1, 1, 0, 0, 0);
    // The expand header shows while the section is collapsed; its division has an id of its own.
    PutF(c, "\n<div id=\"sctn%uh\" style=\"display:%s;\">\n", b.n, b.expanded ? "none" : "block");
    link();
    const std::string img = SingleQuotedAttributeText(icon(c->ExpandGraphic, "expand.gif"));
    PutF(c, "<h3><img src='%s' alt='expand section' border='0'%s>\n", img.c_str(), suffix.c_str());
    title = true;
  } else if (include) {
    PutF(c, "<hr%s><h3>", suffix.c_str());
    title = true;
  } else {
    PutF(c, "<hr%s>", suffix.c_str());
  }
  // The cursor is moved to the end even when the title is empty, so that the next write continues
  // after the existing text.
  const auto write_title = [c, &b]() {
    if (!b.raw_title.empty())
      AppendEscapedText(c, b.raw_title.data(), static_cast<std::uint32_t>(b.raw_title.size()), 0, 0, 0, 0, 0);
    CursorToEnd(c);
  };
  if (title) write_title();
  if (close_given) {
    Put(c, close_tag);
  } else if (css) {
    Put(c, "</h3></a></div>\n");
    PutF(c, "<div id=\"sctn%uc\" style=\"display:%s;\">\n", b.n, b.expanded ? "block" : "none");
    link();
    const std::string img = SingleQuotedAttributeText(icon(c->CollapseGraphic, "collapse.gif"));
    PutF(c, "<h3><img src='%s' alt='collapse section' border='0'%s>\n", img.c_str(), suffix.c_str());
    write_title();
    Put(c, "</h3></a>\n");
    PushCloseTag(c, 0, "</div>", c->hotspot_depth);
  } else if (include) {
    Put(c, "</h3>");
  }
}

// The record is kept in a local and the context advances only at the end, by a single record.
// Colour and style records read ahead here therefore remain in the stream after the bar.
void Render(RenderContext* c, std::uint16_t nested, bool hotspot) {
  cdrecord_info* record = c->record_;
  if (!record) return;
  CursorToEnd(c);
  Bar b;
  b.record = record;
  b.hotspot = hotspot;
  b.flags = U32(record, 4);
  b.font = FONTID{U8(record, 8), U8(record, 9), U8(record, 10), U8(record, 11)};
  b.font_number = U32(record, 8);
  // Three bits give 0 to 7; styles 8 to 10 can come only from a style record.
  b.style = (b.flags >> 28) & 0x7;
  if (Option(c, c->OptionFlags6, kOF6ExpandAll) || !InCss(c)) b.expanded = true;
  else b.expanded = !(b.flags & 0x100) && (b.flags & 0x12);
  b.title_offset = (b.flags & 0x4000000) ? 14 : 12;
  b.raw_title = RawTitle(b);
  // The counter itself is raised only after the section is written, so the number stays the same
  // for all ids of this section.
  b.n = c->section_counter + 1;
  // A section style record stands right after the bar or one record later.
  const cdrecord_info* first = record->next;
  for (const cdrecord_info* s : {first, first ? static_cast<const cdrecord_info*>(first->next) : nullptr}) {
    if (s && s->signature == kSigSectionStyle && U16(s, 4) == 128) {
      // Values 0, 1 and 2 map to styles 7, 8 and 9, and 3 to 7 all map to the post reply style 10.
      // The first matching record wins.
      const std::uint32_t extended = U32(s, 10) & 0x7;
      b.style = extended == 0 ? 7 : extended == 1 ? 8 : extended == 2 ? 9 : 10;
      b.style_from_record = true;
      break;
    }
  }
  if (Option(c, c->OptionFlags5, kOF5VarnLinksSections)) Scripted(c, b, nested);
  else Plain(c, b);
  CursorToEnd(c);
  ++c->section_counter;
  c->record_ = record->next;
}

}  // namespace

// Renders a plain section bar. A null context is ignored, the last argument is unused, and the
// result is 0 in every case.
std::uint16_t ProcessXMLSection(RenderContext* c, std::uint16_t nested, std::uint16_t) {
  if (c) Render(c, nested, false);
  return 0;
}

// Renders the hotspot variant, which changes the borders, the arrow and the way the title is
// measured; like the plain entry it ignores a null context and returns 0.
std::uint16_t ProcessXMLHotspotSection(RenderContext* c, std::uint16_t nested) {
  if (c) Render(c, nested, true);
  return 0;
}
