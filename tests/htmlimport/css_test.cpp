// The import's style-sheet parser, selector matching, style lookups and CSS lengths: tables of style
// texts and the rules, values and lengths they give, on trees the cleaner builds from small documents.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cleaner_fixture.h"
#include "htmlimport/cascade.h"
#include "htmlimport/cleaner_memory.h"
#include "htmlimport/csslength.h"
#include "htmlimport/cssparse.h"
#include "htmlimport/treeimport.h"
#include "render/cssrules.h"

using namespace cleanertest;

namespace {

// A rule list filled from one style text and released at the end.
struct Sheet {
  // Starts zeroed, so the first parse finds no rule list and has to make one.
  htmlimport_info import{};
  explicit Sheet(const std::string& text) {
    // The length is passed in 16 bits, so a text must stay below 65,536 bytes. EXPECT is used
    // because ASSERT returns from its function, which a constructor does not allow.
    EXPECT_EQ(ParseStyleSheet(&import, nullptr, text.data(), static_cast<std::uint16_t>(text.size())), 0);
  }
  // The list goes with the Sheet, so a pointer taken from list() must not be used afterwards, and
  // a Sheet must not be copied, or one list would be deleted twice.
  ~Sheet() { CssRuleList::Delete(import.style_rules); }
  CssRuleList* list() const { return import.style_rules; }
};

// "element[qualifier]" for each simple selector from the chain's first to its subject.
std::string Chain(const CssSelector* subject) {
  // Walks from the subject outwards through Ancestor and inserts each part at the front, which
  // restores the written order: "#main p" is reached as p, then [id=main], and printed as
  // "[id=main] p".
  std::vector<std::string> parts;
  for (const CssSelector* s = subject; s; s = s->Ancestor) {
    std::string part = s->Element ? s->Element : "";
    // A qualifier without a value prints as "[name=]", the same as one with an empty value.
    for (const CssQualifier* q = s->Qualifiers; q; q = q->Next) part += std::string("[") + q->Name + "=" + (q->Value ? q->Value : "") + "]";
    for (const CssQualifier* q = s->PseudoElements; q; q = q->Next) part += std::string(":") + q->Name;
    parts.insert(parts.begin(), part);
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// Every rule of the three lists as "chain{text}", in list order: ids, classes, others.
std::string Rules(const CssRuleList* list) {
  // A missing list gives "(no list)" and a list without rules gives "", so the tests can tell the
  // two apart.
  std::string out;
  if (!list) return "(no list)";
  for (const CssRule* head : {list->RulesById, list->RulesByClass, list->OtherRules})
    for (const CssRule* r = head; r; r = r->Next)
      out += (out.empty() ? "" : " ; ") + Chain(r->Selectors) + "{" + (r->DeclarationText ? r->DeclarationText : "") + "}";
  return out;
}

// Several rows pin behaviour that differs from a browser's. Of a group only the first usable
// selector gets a rule: "h1, h2" leaves h1, and "x-y, h2" leaves h2. A repeated selector adds its
// text to the existing rule after a blank, so "p {a} p {b}" is one rule with "a b". Inside "@media
// print" the first rule is swallowed with the at-rule's opening, and h1 is kept.
TEST(StyleSheetParser, GrammarTable) {
  struct Row {
    const char* css;
    const char* rules;
  } rows[] = {
      {"p { color: red }", "p{ color: red }"},
      {"p {color:red}", "p{color:red}"},
      {"p {x}", "p{x}"},
      {"p {a} p {b}", "p{a b}"},
      {"#x {a} #x {b}", "[id=x]{a b}"},
      {".y {a} .y {b}", "[class=y]{a b}"},
      {"h1, h2 { font-weight: bold }", "h1{ font-weight: bold }"},
      {"x-y, h2 {z}", "h2{z}"},
      {"a:link { color: blue }", "a{ color: blue }"},
      {"p:after { content: \"x\" }", ""},
      {".my-note { x }", ""},
      {"my_note, div > p, [title] {x}", ""},
      {"* > p {x}", "p{x}"},  // "*" and ">" alone are passed over: the group starts at "p"
      {"#main p { x }", "[id=main] p{ x }"},
      {"div.note p {x}", "div[class=note] p{x}"},
      {"p#a.b {x}", "p [class=b]{x}"},
      {"h1:before {x}", "h1:before{x}"},
      {":before {x}", ""},
      {"@import url(a.css); p { x }", "p{ x }"},
      {"@page{margin:0} p{x}", "p{x}"},
      {"@media print { p { a } h1 { b } }", "h1{ b }"},
      {"<!-- p { x } -->", ""},
      {"<!-- --> p{y}", "p{y}"},
      {"/* p { x } */ h1 { y }", "h1{ y }"},
      {"p { unclosed", ""},
      {"", ""},
      {"{ orphan } p{x}", "p{x}"},
      {"B {x} a {y} p {z} {w}", "a{y} ; B{x} ; p{z}"},
      {".b {1} .a {2} #z {3} #Y {4}", "[id=Y]{4} ; [id=z]{3} ; [class=a]{2} ; [class=b]{1}"},
  };
  // The last rows show the order within a list. Elements sort without regard to case, as "a", "B",
  // "p", although "B" comes before "a" in bytes. A block with no selector before it, such as
  // "{w}", is dropped and not added to the rule before.
  for (const Row& row : rows) {
    Sheet sheet(row.css);
    ASSERT_NE(sheet.list(), nullptr) << row.css;  // the owner always has a list after a call
    EXPECT_EQ(Rules(sheet.list()), row.rules) << row.css;
  }
}

TEST(StyleSheetParser, SameTextTwiceDoublesTheTexts) {
  htmlimport_info import{};
  const std::string css = "p {x} .c {y}";
  // The second call finds the list of the first and extends its rules. It makes no second rule for
  // the same selector, so each text appears twice, joined by a blank.
  for (int i = 0; i < 2; ++i) ParseStyleSheet(&import, nullptr, css.data(), static_cast<std::uint16_t>(css.size()));
  EXPECT_EQ(Rules(import.style_rules), "[class=c]{y y} ; p{x x}");
  CssRuleList::Delete(import.style_rules);
}

TEST(StyleSheetParser, LongNamesAndSelectorsAreUnusable) {
  // 127 characters is the longest name taken, for elements and for classes. One more drops the
  // whole rule, yet the "p {y}" after it must still be read.
  const std::string name127(127, 'a'), name128(128, 'a');
  Sheet ok(name127 + " {x}");
  EXPECT_EQ(Rules(ok.list()), name127 + "{x}");
  Sheet too_long(name128 + " {x} p {y}");
  EXPECT_EQ(Rules(too_long.list()), "p{y}");
  Sheet long_class("." + name128 + " {x} p {y}");
  EXPECT_EQ(Rules(long_class.list()), "p{y}");
  // A selector text of 4,095 characters is taken; of 4,096 it is not (nothing is written past a buffer).
  std::string words;
  while (words.size() < 4095 - 2) words += "d ";
  // The loop ends at 4,094 characters, "d " 2,047 times, which this resize leaves as it is; the
  // final "p" makes 4,095.
  words.resize(4094);
  words += "p";
  ASSERT_EQ(words.size(), 4095u);
  Sheet at_limit(words + "{x}");
  EXPECT_NE(Rules(at_limit.list()), "");
  Sheet past_limit(" " + words + " {x} h1 {y}");  // the text between the blanks is 4,096 long
  EXPECT_EQ(Rules(past_limit.list()), "h1{y}");
  // A declaration block above 4,096 bytes leaves the rule without that text.
  Sheet big("p {" + std::string(5000, 'x') + "}");
  // Unlike a name that is too long, a block that is too long keeps its rule. Rules() prints a null
  // text and an empty one alike, so this does not tell which of them is stored.
  EXPECT_EQ(Rules(big.list()), "p{}");
}

TEST(SelectorMatching, ClassIdParentAndPseudo) {
  Doc d("<div id=main><p id=p1>x</p><blockquote><p id=p2>y</p></blockquote></div>"
        "<p id=c1 class=\"note big\">a</p><p id=c2 class=\"xnote note\">b</p><p id=c3 class=Note>c</p>");
  // Tests just the first rule of the first list that has one, so each style text should hold a
  // single usable rule. In these cases pseudo 1 asks for the "before" part and 0 for the element
  // itself; a rule for one must not match the other.
  auto match = [&](const char* css, const char* id, int pseudo = 0) {
    Sheet one(css);
    const CssRuleList* l = one.list();
    const CssRule* r = l->RulesById ? l->RulesById : l->RulesByClass ? l->RulesByClass : l->OtherRules;
    return MatchCssRule(r, d.ById(id), 0, 0, pseudo);
  };
  EXPECT_EQ(match("#main p {x}", "p1"), 1);
  EXPECT_EQ(match("#main p {x}", "p2"), 0);  // the ancestor must be the parent
  EXPECT_EQ(match(".note {x}", "c1"), 1);
  EXPECT_EQ(match(".big {x}", "c1"), 1);
  EXPECT_EQ(match(".notes {x}", "c1"), 0);
  // In "xnote note" the name is first found at offset 1, inside "xnote"; the whole word that
  // follows is not considered.
  EXPECT_EQ(match(".note {x}", "c2"), 0);  // the first occurrence decides
  EXPECT_EQ(match(".note {x}", "c3"), 0);  // exact case
  EXPECT_EQ(match("#MAIN {x}", "main"), 1);  // ids ignore case
  EXPECT_EQ(match("p:before {x}", "p1", 1), 1);
  EXPECT_EQ(match("p:before {x}", "p1", 0), 0);
  EXPECT_EQ(match("p {x}", "p1", 1), 0);
  EXPECT_EQ(match("p {x}", "p1", 0), 1);
}

TEST(DeclarationLists, FirstDeclarationWinsInByteOrder) {
  // The text covers several rules at once. Names are told apart by case, so COLOR and color both
  // stay, and capitals sort first. The later "color: green" is ignored, a semicolon inside quotes
  // does not end a value, and "bare" is dropped for lack of a colon. Blanks after a name are cut,
  // but those after a value stay, as in "blue ".
  CssDeclaration* list = ParseCssDeclarations(" color: red; COLOR: blue ;color: green; x : 'a;b' ; y:\"c;d\"; bare");
  std::string names;
  for (CssDeclaration* d = list; d; d = d->Next) names += std::string(d->Name) + "=" + d->Value + "|";
  EXPECT_EQ(names, "COLOR=blue |color=red|x='a;b' |y=\"c;d\"|");
  FreeCssDeclarations(list);
}

// Looks a property up in the declarations of a style text; "(none)" when nothing is found.
std::string Find(const char* style, const char* name, int* allocated_out = nullptr) {
  CssDeclaration* list = ParseCssDeclarations(style);
  // Starts at -1, a value no found row expects, so a lookup that returns a value without setting
  // the flag fails the table.
  int allocated = -1;
  const char* v = FindStyleProperty(list, name, &allocated);
  // Copied before anything is released: a borrowed value can point into the list, and an allocated
  // one is freed two lines below.
  std::string out = v ? v : "(none)";
  if (allocated_out) *allocated_out = v ? allocated : -1;
  if (v && allocated == 1) CleanerFree(const_cast<char*>(v));
  FreeCssDeclarations(list);
  return out;
}

// Box shorthands are split by the number of words. With two, left takes the second and bottom the
// first; with three, left still takes the second; with four, left takes the fourth. A name is
// looked up without regard to case, and since COLOR sorts before color, "COLOR: blue; color: red"
// gives blue.
TEST(StyleLookup, PropertyTable) {
  struct Row {
    const char* style;
    const char* name;
    const char* value;
    int allocated;  // 1 copy, 0 borrowed, -1 nothing
  } rows[] = {
      {"color: red; color: blue", "color", "red", 1},
      {"COLOR: blue; color: red", "color", "blue", 1},
      {"margin: 1px 2px", "margin-left", "2px", 1},
      {"margin: 1px 2px", "margin-bottom", "1px", 1},
      {"margin: 1px 2px 3px", "margin-left", "2px", 1},
      {"margin: 1px 2px", "margin-other", "0in", 1},
      {"padding: 1px 2px 3px 4px", "padding-left", "4px", 1},
      {"border: 1px solid #ff0000", "border-width", "1px", 1},
      {"border: 1px solid #ff0000", "border-style", "solid", 1},
      {"border: 1px solid #ff0000", "border-color", "#ff0000", 1},
      {"border: 1px solid #ff0000", "border-left-width", "1px", 1},
      {"border: 1px solid #ff0000", "border-left-style", "solid", 1},
      {"border: 1px solid #ff0000", "border-left-color", "#ff0000", 1},
      {"border: 1px solid red", "border-color", "", 1},
      {"border: 1px solid red", "border-left-color", "", 1},
      {"border: solid red 2px", "border-color", "red", 1},
      {"border: solid", "border-style", "(none)", -1},
      {"border: solid 2 red", "border-width", "2", 1},
      {"border-left: thin solid red", "border-left-width", "thin", 1},
      {"border-left: thin solid red", "border-left-color", "thin solid red", 0},
      {"border-left: 2px", "border-left-width", "2px", 0},
      {"border-left: .5em solid", "border-left-width", ".5em", 1},
      {"border-width: 1px 2px 3px 4px", "border-left-width", "4px", 1},
      {"border-width: 1px 2px 3px 4px", "border-left", "4px", 1},
      {"border-width: 1px 2px 3px 4px", "border-color", "", 1},
      {"border-top-style: dotted", "border-foo", "dotted", 0},
      {"border-top-style: dotted", "border-style", "(none)", -1},
      {"background: rgb(255, 0, 0)", "background-color", "rgb(255,0,0)", 1},
      {"background: url(a.gif) no-repeat", "background-image", "url(a.gif)", 1},
      {"background: url(a.gif) no-repeat", "background-repeat", "no-repeat", 1},
      {"background: url(a.gif) no-repeat", "background-color", "", 1},
      {"background: rgb(255, 0, 0) url(a.gif)", "background-image", "", 1},
      {"background: red left top bottom", "background-position", "left top bottom", 1},
      {"background: red url(a.gif) no-repeat left top", "background-position", "left", 1},  // four words only
      {"font-size: 9pt", "font-weight", "(none)", -1},
      {"color: red", "colour", "(none)", -1},
  };
  // "(none)" stands for a null result, while "" is a value that was found but is empty: "border:
  // 1px solid red" gives an empty border-color, yet "border: solid red 2px" gives red. Blanks
  // inside rgb() are removed before a background is split. Just four words are then used, so of
  // "red url(a.gif) no-repeat left top" the position keeps "left".
  for (const Row& row : rows) {
    int allocated = -2;
    EXPECT_EQ(Find(row.style, row.name, &allocated), row.value) << row.style << " / " << row.name;
    EXPECT_EQ(allocated, row.allocated) << row.style << " / " << row.name;
  }
}

TEST(StyleLookup, CascadeAndInheritance) {
  Doc d("<div style=\"color: red\"><span id=s1>a</span></div>"
        "<table style=\"color: red\"><tbody><tr><td id=cell1>x</td></tr></tbody></table>"
        "<p id=para1 style=\"font-size: 9pt\">q</p>"
        "<p id=al align=left>z</p><strong id=st><b>t</b></strong>"
        "<p id=m class=\"a m\">c</p><p id=i1 class=k>d</p>");
  Sheet rules(".c {color: cyan} .m {color: magenta} #i1.k {color: x} .k#i1 {color: y} p {margin-left: 3px}");
  const CssRuleList* r = rules.list();
  // 99 is none of the expected answers, so an output that the first lookup leaves unset is
  // noticed.
  std::uint16_t how = 99;
  int allocated = 99;
  // Runs one lookup and returns its value as a string, freeing it if it was allocated; how and
  // allocated keep the outputs of the latest call for the checks after it. In the cases below how
  // is 1 for a style value, 2 for an attribute, 4 for a matching element name and 0 for nothing
  // found.
  auto value = [&](cleaner_node_info* e, const char* prop, const char* attr, int inherit, const char* n1 = nullptr,
                   const char* n2 = nullptr) {
    const char* v = StyleAttrElem(e, prop, attr, n1, n2, nullptr, nullptr, &how, inherit, &allocated, r);
    std::string out = v ? v : "(none)";
    if (v && allocated) CleanerFree(const_cast<char*>(v));
    return out;
  };
  EXPECT_EQ(value(d.ById("s1"), "color", nullptr, 1), "red");
  EXPECT_EQ(how, 1);
  // With inherit 0 the span alone is asked, so its parent's red is not seen.
  EXPECT_EQ(value(d.ById("s1"), "color", nullptr, 0), "(none)");
  EXPECT_EQ(how, 0);
  // The cleaner drops tbody: put one between the table and its row.
  cleaner_node_info* table = d.ById("cell1")->parent->parent;
  // Without a tbody the walk climbs from the cell through the row to the table and finds red
  // there. This is the control for the same lookup after the tree is changed.
  EXPECT_EQ(value(d.ById("cell1"), "color", nullptr, 1), "red");
  cleaner_node_info* tbody = NewCleanerNode(kNodeStartTag, "tbody", true);
  ASSERT_NE(tbody, nullptr);
  tbody->tag = FindCleanerTag("tbody");
  // The table has a single row, so that row is both first and last child of the new tbody, and the
  // tbody both first and last child of the table; no sibling links need changing. The parent
  // pointers must change too, since the lookup climbs by them.
  cleaner_node_info* row = table->content;
  tbody->parent = table;
  tbody->content = tbody->last = row;
  table->content = table->last = tbody;
  row->parent = tbody;
  EXPECT_EQ(value(d.ById("cell1"), "color", nullptr, 1), "(none)");  // the walk stops at tbody
  // The start here is the text node inside the paragraph, which has no style of its own and takes
  // the paragraph's.
  EXPECT_EQ(value(d.ById("para1")->content, "font-size", nullptr, 1), "9pt");
  Doc body("<body style=\"font-size: 9pt\"><p id=inner>x</p></body>");
  // A style on body is not inherited: the lookup from the paragraph gives nothing although body is
  // its parent.
  EXPECT_EQ(value(body.ById("inner"), "font-size", nullptr, 1), "(none)");
  EXPECT_EQ(value(d.ById("al"), nullptr, "align", 0), "left");
  EXPECT_EQ(how, 2);
  EXPECT_EQ(allocated, 0);
  // The text inside b inside strong. The walk passes b, which is neither of the two names, and
  // answers with the second name when it reaches strong.
  cleaner_node_info* text = d.ById("st")->content->content;
  EXPECT_EQ(value(text, nullptr, nullptr, 1, "i", "strong"), "strong");
  EXPECT_EQ(how, 4);
  // The class attribute is "a m", so a rule for its second word applies as well.
  EXPECT_EQ(value(d.ById("m"), "color", nullptr, 0), "magenta");
  // "#i1.k" is the class rule [k] (the id is not taken), ".k#i1" the id rule [i1]: the id list answers first.
  EXPECT_EQ(value(d.ById("i1"), "color", nullptr, 0), "y");
  Sheet id_then_class("#i1.k {color: x}");
  EXPECT_EQ(Rules(id_then_class.list()), "[class=k]{color: x}");
  Sheet class_then_id(".k#i1 {color: y}");
  EXPECT_EQ(Rules(class_then_id.list()), "[id=i1]{color: y}");
  EXPECT_EQ(value(d.ById("m"), "margin-left", nullptr, 0), "3px");
  // Sections: style only from the content div.
  Doc sec("<div id=sec class=RTSection1><div class=sctnc1 style=\"border-color: blue\">x</div></div>");
  int flag = 0;
  const char* v = GetSectionStyleValue(sec.ById("sec"), "border-color", &flag);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "blue");
  if (flag) CleanerFree(const_cast<char*>(v));
  // The same content div gives nothing through the ordinary lookup, although its style attribute
  // names the colour; the value is reached by asking for the section.
  EXPECT_EQ(GetStyleValue(sec.ById("sec")->content, "border-color", &flag, nullptr), nullptr);
}

// The rules matching an element are kept between lookups: a style sheet read later in the walk and an
// attribute added to the element must still reach it.
TEST(StyleLookup, LaterSheetsAndAttributesReachAnElementAlreadyLookedUp) {
  Doc d("<p id=t class=a>x</p><p id=u>y</p>");
  Sheet rules(".a {color: red}");
  auto value = [&](const char* id, const char* prop) {
    int allocated = 0;
    const char* v = GetStyleValue(d.ById(id), prop, &allocated, rules.list());
    std::string out = v ? v : "(none)";
    if (v && allocated) CleanerFree(const_cast<char*>(v));
    return out;
  };
  // These first lookups matter although their answers are simple: they make the matches be kept,
  // including an empty result for u. Without them the checks below would not show that stale
  // matches are dropped.
  EXPECT_EQ(value("t", "color"), "red");
  EXPECT_EQ(value("t", "margin-left"), "(none)");
  EXPECT_EQ(value("u", "color"), "(none)");
  const std::string more = "p {margin-left: 2px; font-size: 9pt}";
  // Adds rules through the same import, so t must now also match the p rule, which was not there
  // when its matches were first worked out.
  ParseStyleSheet(&rules.import, nullptr, more.data(), static_cast<std::uint16_t>(more.size()));
  EXPECT_EQ(value("t", "margin-left"), "2px");
  EXPECT_EQ(value("t", "font-size"), "9pt");
  // u had no class when it was looked up and matched nothing; the new attribute must make the .a
  // rule apply.
  ASSERT_TRUE(AddNodeAttribute(d.ById("u"), "class", "a", 1));
  EXPECT_EQ(value("u", "color"), "red");
}

// Which class rules may apply is worked out once per class text and rule list: elements sharing a class
// text still match by their own names and parents, a class that is the start of another is told apart,
// and a list read later (here one made after another was released) is asked afresh.
TEST(StyleLookup, ClassTextsSharedByElementsAndLists) {
  // Three elements share the text "c57" but differ in name or parent: p1 is a paragraph in a div,
  // p2 a paragraph outside it and s1 a span. "c5", "c57" and "c575" each begin the next, so a
  // comparison of beginnings alone would mix them up.
  Doc d("<div id=box><p id=p1 class=c57>a</p></div><p id=p2 class=c57>b</p><span id=s1 class=c57>c</span>"
        "<p id=p3 class=\"c5 c57\">d</p><p id=p4 class=c575>e</p>");
  auto value = [&](const CssRuleList* list, const char* id, const char* prop) {
    int allocated = 0;
    const char* v = GetStyleValue(d.ById(id), prop, &allocated, list);
    std::string out = v ? v : "(none)";
    if (v && allocated) CleanerFree(const_cast<char*>(v));
    return out;
  };
  {
    // Expected results follow from name and parent. "div .c57" reaches p1 alone, and "p.c57"
    // reaches p1 and p2 but not the span. p3 matches both .c5 and p.c57 for its colour, and the
    // answer is "five".
    Sheet s(".c5 {color: five} .c575 {color: long} div .c57 {margin-left: 1px} p.c57 {color: p57} "
            ".c57 {font-size: 9pt}");
    const struct {
      const char* id;
      const char* property;
      const char* value;
    } cases[] = {
        {"p1", "color", "p57"},        {"p1", "margin-left", "1px"}, {"p1", "font-size", "9pt"},
        {"p2", "color", "p57"},        {"p2", "margin-left", "(none)"}, {"s1", "color", "(none)"},
        {"s1", "font-size", "9pt"},    {"p3", "color", "five"},      {"p3", "font-size", "9pt"},
        {"p4", "color", "long"},       {"p4", "font-size", "(none)"},
    };
    for (const auto& c : cases) EXPECT_EQ(value(s.list(), c.id, c.property), c.value) << c.id << " " << c.property;
  }
  // The first list was released with its block, so this one may be given the same address. Matches
  // remembered by address alone would then bring back the old rules, such as the margin for p1.
  Sheet other(".c57 {color: blue}");
  EXPECT_EQ(value(other.list(), "p2", "color"), "blue");
  EXPECT_EQ(value(other.list(), "p1", "margin-left"), "(none)");
  EXPECT_EQ(value(other.list(), "p4", "color"), "(none)");
}

TEST(StyleLookup, IntegersAndPropertyTexts) {
  Doc d("<div id=layer style=\"z-index: -12px; width: 30px; font-family: 'A B'\">x</div>");
  cleaner_node_info* e = d.ById("layer");
  // The number is read up to its unit, so "-12px" gives -12. A property that is absent gives the
  // caller's default, here 7.
  EXPECT_EQ(GetStyleInt(e, "z-index", nullptr, 7), -12);
  EXPECT_EQ(GetStyleInt(e, "height", nullptr, 7), 7);
  // The array ends with a null pointer, which is how the callee knows where to stop.
  const char* names[] = {"width", "height", "font-family", nullptr};
  std::string out;
  AppendStyleProperties(e, names, nullptr, &out);
  // The absent height is left out altogether. A value that contains single quotes is wrapped in
  // double ones so that the attribute stays readable, and a blank follows each attribute, the last
  // included.
  EXPECT_EQ(out, "width='30px' font-family=\"'A B'\" ");
}

TEST(StyleLookup, DeepTreesDoNotDeepenTheStack) {
  std::string html;
  // Nests 4,000 spans around the b, so a lookup or a sum that called itself for each level would
  // use that many stack frames.
  for (int i = 0; i < 4000; ++i) html += "<span>";
  html += "<b id=deep>x</b>";
  Doc d(html.c_str());
  Sheet s("span span span b {color: red} b {margin-left: 1px}");
  std::uint16_t how = 0;
  int allocated = 0;
  const char* v = StyleAttrElem(d.ById("deep"), "color", nullptr, nullptr, nullptr, nullptr, nullptr, &how, 1,
                                &allocated, s.list());
  ASSERT_NE(v, nullptr);
  if (allocated) CleanerFree(const_cast<char*>(v));
  htmlimport_info import{};
  // This second import exists for the unit factors; it borrows the list that s owns, and the
  // pointer is cleared at the end of the test.
  SetImportUnitFactors(&import);
  import.style_rules = s.list();
  // Mode 2 adds up the lengths of enclosing elements, so the sum has to climb the whole nest. The
  // rule gives 1px to b alone, which is enough for a result above zero.
  EXPECT_GT(SumCssLength(&import, d.ById("deep"), "margin-left", 2, 0), 0.0f);
  import.style_rules = nullptr;
}

TEST(CssLengths, Table) {
  htmlimport_info import{};
  // Sets the factors the conversions read, so it comes before any of them.
  SetImportUnitFactors(&import);
  struct Row {
    const char* text;
    float inches;
  } rows[] = {
      {"2cm", 0.7874f}, {"12pt", 0.16667f}, {"1pc", 0.16667f}, {"300px", 3.125f}, {"300", 3.125f},
      {"1in", 1.0f},    {"1em 2in", 0.15f}, {"auto", -1.0f},   {"inherit", 0.0f}, {"thin", 0.0f},
      {"0", -1.0f},     {"2ex", 0.15f},     {"10mm", 0.3937f}, {"abc", -1.0f},
  };
  // The -1 is the caller's fallback: "auto", "abc" and a plain "0" return it, while "inherit" and
  // "thin" give 0. A number without a unit counts as pixels, and 300 / 96 is 3.125. Of "1em 2in"
  // the first length alone is used, 0.15 inches; "2ex" gives the same, so here an ex is half an
  // em.
  for (const Row& row : rows) EXPECT_NEAR(CssLengthToInches(&import, row.text, -1.0f), row.inches, 1e-3) << row.text;
  import.allow_zero_size = 1;
  // With allow_zero_size set, "0" is a real length and no longer yields the fallback.
  EXPECT_NEAR(CssLengthToInches(&import, "0", -1.0f), 0.0f, 1e-6);
  import.allow_zero_size = 0;
  import.pixel_multiplier = 20;
  // The result grows with the multiplier: 300 x 20 / 1440 is 4.1667, while 300 x 15 / 1440 is the
  // 3.125 of the table. The multiplier is then put back to 15 for the checks that follow.
  EXPECT_NEAR(CssLengthToInches(&import, "300px", -1.0f), 4.1667f, 1e-3);
  import.pixel_multiplier = 15;
  EXPECT_EQ(CssLengthToPixels(&import, "1in", 7), 96);
  // In pixels an ex counts as a full em, unlike in the conversion to inches, where it is half of
  // one.
  EXPECT_EQ(CssLengthToPixels(&import, "1ex", 7), CssLengthToPixels(&import, "1em", 7));
  EXPECT_EQ(CssLengthToPixels(&import, "40px", 7), 40);
  EXPECT_EQ(CssLengthToPixels(&import, "auto", 7), 7);

  Doc d("<ul style=\"margin-left: 20px\"><li id=li1 style=\"margin-left: 10px\">x</li></ul>"
        "<table><tr><td><p id=incell>y</p></td></tr></table><div style=\"margin-left: 50%\"><p id=pct>z</p></div>");
  // Mode 2 adds the list's margin to the item's: 20px + 10px = 30px, and 30 / 96 = 0.3125.
  EXPECT_NEAR(SumCssLength(&import, d.ById("li1"), "margin-left", 2, 0), 0.3125f, 1e-4);
  // Mode 0 leaves the list's 20px out and gives the item's own 10 / 96 = 0.1042.
  EXPECT_NEAR(SumCssLength(&import, d.ById("li1"), "margin-left", 0, 0), 0.1042f, 1e-3);
  EXPECT_NEAR(SumCssLength(&import, d.ById("incell"), "margin-left", 0, 0), 0.0f, 1e-6);
  // The paragraph has no margin itself, so the result comes from the 50% of the div around it:
  // 3.75 is half of 7.5 inches.
  EXPECT_NEAR(SumCssLength(&import, d.ById("pct"), "margin-left", 0, 0), 3.75f, 1e-4);
}

}  // namespace
