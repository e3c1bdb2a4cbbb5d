// The reference texts of wiki matching: the parse of a delimited reference, the text a wiki link turns
// back into, the compose formula (checked by the platform's formula compiler and evaluator) and the
// query encoding of the search and help addresses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/formula/formula.h"
#include "richtext/ops/wikirefs.h"

namespace {

TEST(WikiRefs, ReferencesParseIntoTargetAnchorAndDisplayText) {
  struct Row {
    std::string text;
    std::string tag;
    bool taken;
    std::string target, page, anchor, display;
  } rows[] = {
      {"((Paris))", "", true, "Paris", "Paris", "", "Paris"},
      {"((Paris|the city))", "", true, "Paris", "Paris", "", "the city"},
      {"((Paris#History of it))", "", true, "Paris#History of it", "Paris", "History of it", "Paris"},
      {"((a#b#c|x))", "", true, "a#b#c", "a#b", "c", "x"},  // the last "#" counts
      {"((#top))", "", true, "#top", "#top", "", "#top"},    // "#" first: no anchor
      {"((a|))", "", true, "a", "a", "", ")"},               // "|" then the closing delimiter
      {"((a|b)))", "", true, "a", "a", "", "b"},             // trailing closing characters dropped
      {"((x))", "", true, "x", "x", "", "x"},
      {"(())", "", false, "", "", "", ""},                   // empty reference
      {"((|shown))", "", false, "", "", "", ""},             // no target
      {"((Paris)) now", "", false, "", "", "", ""},          // not the whole run
      {"[[Paris))", "", false, "", "", "", ""},
      {"((TOPIC:Rome))", "topic", true, "Rome", "Rome", "", "Rome"},
      {"((topic Rome))", "topic", true, "Rome", "Rome", "", "Rome"},  // any one separator
      {"((other:Rome))", "topic", false, "", "", "", ""},
      {"((topic:))", "topic", false, "", "", "", ""},
  };
  for (const Row& row : rows) {
    const bool taken = IsWikiReferenceText(row.text, "((", "))", row.tag, false);
    const auto ref = taken ? ParseWikiReference(row.text, "))", row.tag.size()) : std::nullopt;
    ASSERT_EQ(ref.has_value(), row.taken) << row.text;
    if (!ref) continue;
    EXPECT_EQ(ref->target, row.target) << row.text;
    EXPECT_EQ(ref->Page(), row.page) << row.text;
    EXPECT_EQ(ref->Anchor(), row.anchor) << row.text;
    EXPECT_EQ(ref->display, row.display) << row.text;
  }
  // The compose step wants a colon after the tag.
  EXPECT_TRUE(IsWikiReferenceText("((topic:Rome))", "((", "))", "topic", true));
  EXPECT_FALSE(IsWikiReferenceText("((topic Rome))", "((", "))", "topic", true));
}

TEST(WikiRefs, LinksTurnBackIntoReferences) {
  struct Row {
    std::string tag, title, text, expected;
  } rows[] = {
      {"", "Paris", "Paris", "((Paris))"},
      {"", "Paris", "the city", "((Paris|the city))"},
      {"", "Paris#History", "Paris", "((Paris#History))"},            // text is the title before "#"
      {"", "Paris#History", "old Paris", "((Paris#History|old Paris))"},
      {"", "", "Paris", "((Paris))"},                                  // no title: the text
      {"", "#top", "shown", "((#top))"},                               // nothing before "#"
      {"", "http://x.example/", "X site", "((http://x.example/|X site))"},
      {"topic", "Rome", "Rome", "((topic:Rome))"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(WikiReferenceText("((", "))", row.tag, row.title, row.text), row.expected) << row.title;
}

// The value of a formula text, as the platform evaluates it.
std::string Evaluate(const std::string& formula) {
  plat::formula::Formula f;
  EXPECT_EQ(f.Compile(formula), plat::NOERROR) << formula;
  plat::formula::Value v;
  EXPECT_EQ(f.Evaluate(nullptr, &v), plat::NOERROR) << formula;
  return v.IsText() && !v.text.empty() ? std::string(v.text[0]) : "<not text>";
}

TEST(WikiRefs, ComposeFormulaKeepsEveryValueInsideItsLiteral) {
  EXPECT_EQ(WikiComposeFormula("Srv", "wiki.nsf", "Page", "Title"),
            "@Command([Compose]; \"Srv\":\"wiki.nsf\"; \"Page\"); @Command([EditGoToField]; \"Subject\"); "
            "@Command([EditInsertText]; \"Title\");");
  EXPECT_EQ(WikiComposeFormula("", "dir\\wiki.nsf", "Page", "T"),
            "@Command([Compose]; \"\":\"dir\\\\wiki.nsf\"; \"Page\"); @Command([EditGoToField]; \"Subject\"); "
            "@Command([EditInsertText]; \"T\");");
  EXPECT_EQ(WikiComposeFormula("@DbName", "wiki.nsf", "Page", "T"),
            "@Command([Compose]; @DbName; \"Page\"); @Command([EditGoToField]; \"Subject\"); "
            "@Command([EditInsertText]; \"T\");");
  // Page texts holding quotes and backslashes: the formula compiles and decompiles as written, and each
  // literal evaluates to the text itself (a quote cannot end it and add code).
  const std::vector<std::string> hostile = {"a\"); @Command([FileCloseWindow]); \"", "back\\", "\\\"", "q\"\"q",
                                            "plain"};
  for (const std::string& value : hostile) {
    const std::string formula = WikiComposeFormula(value, value, value, value);
    std::vector<std::uint8_t> compiled;
    ASSERT_EQ(plat::FormulaCompileBytes(formula, &compiled, nullptr), plat::NOERROR) << formula;
    std::string back;
    ASSERT_EQ(plat::FormulaDecompile(compiled, &back), plat::NOERROR);
    EXPECT_EQ(back, formula);
    EXPECT_EQ(Evaluate(FormulaStringLiteral(value)), value) << formula;
  }
}

TEST(WikiRefs, SearchAndHelpQueriesArePercentEncodedWhole) {
  EXPECT_EQ(WikiSearchUrl("c++ \"tips\" & more"),
            "https://www.google.com/search?q=c%2B%2B%20%22tips%22%20%26%20more");
  EXPECT_EQ(WikiHelpUrl("a b'c#d"), "https://help.zalto.com/search?q=a+b%27c%23d");
  EXPECT_EQ(PercentEncodeQuery("A-z_0.9~", false), "A-z_0.9~");
  EXPECT_EQ(PercentEncodeQuery("\xC3\xA9/?", true), "%C3%A9%2F%3F");
}

}  // namespace
