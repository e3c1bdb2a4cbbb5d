// CSS rule list: placement order of the three lists, qualifier and selector refusals, declaration text
// limits, rules built from named paragraph styles, release with the context, and the parser stand-in.
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/status.h"
#include "render/cssrules.h"
#include "render/render_fixture.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/colors.h"

namespace {

using rendertest::RenderTest;

// A rule with one selector (element, optional class); the style id labels it in the checks.
CssRule* MakeRule(const char* element, std::uint16_t label, const char* class_name = nullptr) {
  auto* rule = new CssRule;
  rule->AddSelector(element, class_name, 1);
  rule->StyleId = label;
  return rule;
}

std::vector<std::uint16_t> Labels(const CssRule* head) {
  std::vector<std::uint16_t> labels;
  for (; head; head = head->Next) labels.push_back(head->StyleId);
  return labels;
}

using Labels_t = std::vector<std::uint16_t>;

TEST(CssRuleList, InsertRuleOrdersByElementName) {
  struct Row {
    const char* name;
    std::vector<const char*> elements;  // labelled 1, 2, 3 ... in insertion order
    Labels_t expected;
  } rows[] = {
      {"equal to a later rule goes in front of it", {"p", "div", "P"}, {2, 3, 1}},
      {"equal to the head goes second", {"div", "p", "DIV"}, {1, 3, 2}},
      {"sorts before the head becomes head", {"p", "a"}, {2, 1}},
      {"appended at the end", {"a", "b", "c"}, {1, 2, 3}},
      {"no element name goes second", {"p", "q", ""}, {1, 3, 2}},
      {"no element name behind a lone head", {"p", ""}, {1, 2}},
      {"empty head gives way", {"", "p"}, {2, 1}},
      {"walk stops at an empty name", {"a", "", "b"}, {1, 3, 2}},
  };
  for (const Row& row : rows) {
    CssRuleList list;
    std::uint16_t label = 0;
    for (const char* element : row.elements) {
      // An empty element name needs a class to make a selector at all.
      CssRule* rule = MakeRule(element, ++label, *element ? nullptr : "c");
      EXPECT_TRUE(list.InsertRule(rule)) << row.name;
    }
    EXPECT_EQ(Labels(list.OtherRules), row.expected) << row.name;
    EXPECT_EQ(list.RulesById, nullptr);
    EXPECT_EQ(list.RulesByClass, nullptr);
  }
}

TEST(CssRuleList, InsertRuleRefusesRulesWithoutSelectors) {
  CssRuleList list;
  EXPECT_FALSE(list.InsertRule(nullptr));
  EXPECT_FALSE(list.AddRule(nullptr));
  auto* bare = new CssRule;
  bare->AddSelector("", "", 1);  // nothing to select: no selector is made
  EXPECT_EQ(bare->Selectors, nullptr);
  EXPECT_FALSE(list.AddRule(bare));
  EXPECT_EQ(list.OtherRules, nullptr);
  FreeCssRule(bare);
}

TEST(CssRuleList, AddRulePlacesByHeadQualifier) {
  CssRuleList list;
  auto add = [&](const char* name, const char* value, std::uint16_t kind, std::uint16_t label) {
    auto* rule = new CssRule;
    rule->AddSelector("p", nullptr, 1);
    rule->Selectors->AddQualifier(name, value, kind);
    rule->StyleId = label;
    ASSERT_TRUE(list.AddRule(rule));
  };
  // Ids: "b" head, "a" new head, second "b" in front of the equal one, "B" sorts before "a" (byte order),
  // "a" equal to the head goes right after it.
  add("id", "b", 2, 1);
  add("ID", "a", 2, 2);
  add("id", "b", 2, 3);
  add("id", "c", 2, 4);
  add("Id", "B", 2, 5);
  add("id", "B", 2, 6);
  EXPECT_EQ(Labels(list.RulesById), (Labels_t{5, 6, 2, 3, 1, 4}));
  add("class", "x", 3, 10);
  add("CLASS", "w", 3, 11);
  add("class", "x", 3, 12);
  EXPECT_EQ(Labels(list.RulesByClass), (Labels_t{11, 12, 10}));
  // Not id/class heads: an empty id, an id of kind 3, a class of kind 2, an attribute, a pseudo-element.
  add("id", "", 2, 20);
  add("id", "x", 3, 21);
  add("class", "x", 2, 22);
  add("lang", "en", 4, 23);
  add("before", nullptr, 5, 24);
  EXPECT_EQ(Labels(list.OtherRules), (Labels_t{20, 24, 23, 22, 21}));
  // A class rule sent to the id list falls back to the element-name list.
  auto* class_rule = MakeRule("a", 30, "k");
  EXPECT_TRUE(list.InsertRuleById(class_rule));
  EXPECT_EQ(list.OtherRules, class_rule);
}

TEST(CssSelector, AddQualifierKindsAndRefusals) {
  struct Row {
    const char* name;
    const char* value;
    std::uint16_t kind;
    int result;
    const char* stored_value;  // null: no value kept
    bool pseudo;
  } rows[] = {
      {"class", "", 3, 0, nullptr, false},     {"id", "", 2, 1, "", false},
      {"a", "v", 7, 0, nullptr, false},        {"a", "v", 0, 0, nullptr, false},
      {"", "v", 1, 0, nullptr, false},         {nullptr, "v", 1, 0, nullptr, false},
      {"id", nullptr, 2, 0, nullptr, false},   {"title", "ignored", 1, 1, nullptr, false},
      {"lang", "en", 4, 1, "en", false},       {"lang", "", 4, 0, nullptr, false},
      {"class", nullptr, 3, 0, nullptr, false}, {"rel", "x y", 3, 1, "x y", false},
      {"before", "v", 5, 1, nullptr, true},    {"after", nullptr, 6, 1, nullptr, true},
  };
  for (const Row& row : rows) {
    CssSelector selector("p", 1);
    const std::string label = std::string(row.name ? row.name : "(null)") + " kind " + std::to_string(row.kind);
    EXPECT_EQ(selector.AddQualifier(row.name, row.value, row.kind), row.result) << label;
    const CssQualifier* added = row.pseudo ? selector.PseudoElements : selector.Qualifiers;
    EXPECT_EQ(row.pseudo ? selector.Qualifiers : selector.PseudoElements, nullptr) << label;
    if (!row.result) {
      EXPECT_EQ(added, nullptr) << label;
      continue;
    }
    ASSERT_NE(added, nullptr) << label;
    EXPECT_STREQ(added->Name, row.name) << label;
    EXPECT_NE(added->Name, row.name) << label;  // an own copy
    EXPECT_EQ(added->Kind, row.kind);
    if (row.stored_value) EXPECT_STREQ(added->Value, row.stored_value) << label;
    else EXPECT_EQ(added->Value, nullptr) << label;
  }
  CssSelector selector("p", 1);
  selector.AddQualifier("a", nullptr, 1);
  selector.AddQualifier("b", "v", 2);
  ASSERT_NE(selector.Qualifiers, nullptr);
  EXPECT_STREQ(selector.Qualifiers->Name, "b");  // newest first
  EXPECT_STREQ(selector.Qualifiers->Next->Name, "a");
}

TEST(CssRule, AddSelectorChainsAndRefusals) {
  CssRule rule;
  rule.AddSelector(nullptr, nullptr, 1);
  rule.AddSelector("", "", 1);
  EXPECT_EQ(rule.Selectors, nullptr);
  rule.AddSelector("ul", nullptr, 1);
  rule.AddSelector(nullptr, "note", 1);
  ASSERT_NE(rule.Selectors, nullptr);
  const CssSelector* head = rule.Selectors;
  EXPECT_STREQ(head->Element, "");
  EXPECT_EQ(head->Kind, 1u);
  ASSERT_NE(head->Qualifiers, nullptr);
  EXPECT_EQ(head->Qualifiers->Kind, 3);
  EXPECT_STREQ(head->Qualifiers->Name, "class");
  EXPECT_STREQ(head->Qualifiers->Value, "note");
  ASSERT_NE(head->Ancestor, nullptr);
  EXPECT_STREQ(head->Ancestor->Element, "ul");
  EXPECT_EQ(head->Ancestor->Ancestor, nullptr);
  // An element with a class that cannot be added keeps the selector without the class.
  rule.AddSelector("li", "", 1);
  EXPECT_STREQ(rule.Selectors->Element, "li");
  EXPECT_EQ(rule.Selectors->Qualifiers, nullptr);
  EXPECT_STREQ(rule.ElementName(), "li");
}

TEST(CssRule, DeclarationTextLimits) {
  CssRule rule;
  rule.SetText("color: red; junk", 10);
  EXPECT_STREQ(rule.DeclarationText, "color: red");
  rule.AppendText("margin: 0", 9);
  EXPECT_STREQ(rule.DeclarationText, "color: red margin: 0");
  const std::string big(65535, 'x');
  for (std::uint16_t length : {std::uint16_t{0}, std::uint16_t{4097}, std::uint16_t{65535}}) {
    rule.SetText(big.c_str(), length);
    rule.AppendText(big.c_str(), length);
  }
  rule.SetText(nullptr, 5);
  rule.AppendText(nullptr, 5);
  EXPECT_STREQ(rule.DeclarationText, "color: red margin: 0");
  rule.SetText(big.c_str(), 4096);
  EXPECT_EQ(std::strlen(rule.DeclarationText), 4096u);
  CssRule fresh;
  fresh.AppendText("a: b", 4);  // no blank before the first text
  EXPECT_STREQ(fresh.DeclarationText, "a: b");
}

// A record list of named-style records (and others) as the body loader hands it over.
class StyleNamesTest : public RenderTest {
 protected:
  struct Style {
    std::uint16_t signature;
    const char* name;
    std::uint16_t style_id;
    int color_index;  // -1: no font id
  };
  void Build(const std::vector<Style>& styles) {
    storage_.resize(styles.size());
    nodes_.assign(styles.size(), cdrecord_info{});
    for (std::size_t i = 0; i < styles.size(); ++i) {
      const Style& s = styles[i];
      std::vector<std::uint8_t>& d = storage_[i];
      d.assign(s.color_index >= 0 ? 48 : 44, 0);
      d[0] = static_cast<std::uint8_t>(s.signature);
      d[1] = static_cast<std::uint8_t>(d.size());
      d[2] = s.color_index >= 0 ? 1 : 0;
      d[6] = static_cast<std::uint8_t>(s.style_id);
      d[7] = static_cast<std::uint8_t>(s.style_id >> 8);
      std::memcpy(d.data() + 8, s.name, std::min<std::size_t>(std::strlen(s.name), 36));
      if (s.color_index >= 0) {
        d[44] = 3;  // face
        d[45] = 1;  // attributes
        d[46] = static_cast<std::uint8_t>(s.color_index);
        d[47] = 10;  // size
      }
      nodes_[i].signature = s.signature;
      nodes_[i].record_length = static_cast<std::uint32_t>(d.size());
      nodes_[i].record_number = static_cast<std::uint32_t>(i + 1);
      nodes_[i].data = d.data();
      if (i) {
        nodes_[i].previous = &nodes_[i - 1];
        nodes_[i - 1].next = &nodes_[i];
      }
    }
  }
  std::vector<std::vector<std::uint8_t>> storage_;
  std::vector<cdrecord_info> nodes_;
};

TEST_F(StyleNamesTest, RulesFromNamedStyles) {
  Build({{166, "Skipped", 9, -1},  // before the current record
         {166, ".note", 1, -1},
         {129, "h1", 8, -1},  // not a style-name record
         {166, "h2.title", 2, 2},
         {166, "Quote", 3, 250},
         {166, "[Hidden]", 4, -1},
         {166, "p", 5, 239},
         {166, "abcdefghijklmnopqrstuvwxyz0123456789LONG", 6, -1}});
  ctx_->record_ = &nodes_[1];
  BuildCssRulesFromStyleNames(ctx_);
  ASSERT_NE(ctx_->css_rules, nullptr);
  const CssRuleList& list = *ctx_->css_rules;
  EXPECT_EQ(list.RulesById, nullptr);
  EXPECT_EQ(list.RulesByClass, nullptr);  // class rules stay in the element-name list
  EXPECT_EQ(Labels(list.OtherRules), (Labels_t{6, 2, 5, 3, 1}));

  std::vector<const CssRule*> by_id(10, nullptr);
  for (const CssRule* r = list.OtherRules; r; r = r->Next) by_id[r->StyleId] = r;
  const CssRule* note = by_id[1];
  EXPECT_STREQ(note->Selectors->Element, "");
  EXPECT_EQ(note->Selectors->Kind, 0u);
  ASSERT_NE(note->Selectors->Qualifiers, nullptr);
  EXPECT_STREQ(note->Selectors->Qualifiers->Value, "note");
  EXPECT_EQ(note->FontId, 0u);
  EXPECT_EQ(note->Color, 0u);

  const CssRule* h2 = by_id[2];
  EXPECT_STREQ(h2->Selectors->Element, "h2");
  EXPECT_STREQ(h2->Selectors->Qualifiers->Value, "title");
  EXPECT_EQ(h2->FontId, 0x0A020103u);
  EXPECT_EQ(h2->Color, ColorPalette[2]);
  EXPECT_NE(h2->Color, 0u);

  EXPECT_STREQ(by_id[3]->Selectors->Element, "Quote");
  EXPECT_EQ(by_id[3]->Selectors->Qualifiers, nullptr);
  EXPECT_EQ(by_id[3]->FontId, 0x0AFA0103u);
  EXPECT_EQ(by_id[3]->Color, 0u);  // colour index 250 is outside the palette
  EXPECT_EQ(by_id[5]->Color, ColorPalette[239]);
  // The name field holds 36 bytes: a longer name is cut there.
  EXPECT_STREQ(by_id[6]->Selectors->Element, "abcdefghijklmnopqrstuvwxyz0123456789");
  EXPECT_EQ(by_id[4], nullptr);
  EXPECT_EQ(by_id[8], nullptr);
  EXPECT_EQ(by_id[9], nullptr);

  // A second build (a kept context's next rendering) replaces the named styles' rules of the first and
  // keeps parsed style-sheet rules; the context releases the list on cleanup (checked by the sanitizers).
  auto* parsed = new CssRule;
  parsed->AddSelector("div", nullptr, 1);
  ASSERT_TRUE(ctx_->css_rules->InsertRule(parsed));
  ctx_->record_ = &nodes_[3];
  BuildCssRulesFromStyleNames(ctx_);
  EXPECT_EQ(Labels(ctx_->css_rules->OtherRules).size(), 5u);  // h2.title, Quote, p, the long name, div
  bool kept = false;
  for (const CssRule* r = ctx_->css_rules->OtherRules; r; r = r->Next) kept = kept || r == parsed;
  EXPECT_TRUE(kept);
  session_->CleanupXMLProperties(ctx_);
  EXPECT_EQ(ctx_->css_rules, nullptr);
}

TEST_F(StyleNamesTest, ShortAndNamelessRecords) {
  Build({{166, "", 1, -1}, {166, ".", 2, -1}, {166, "x", 3, 5}, {166, "y", 4, -1}});
  // A record cut before its font id keeps no font; one that ends before its name gives no rule.
  nodes_[2].record_length = 46;
  nodes_[3].record_length = 6;
  ctx_->record_ = &nodes_[0];
  BuildCssRulesFromStyleNames(ctx_);
  ASSERT_NE(ctx_->css_rules, nullptr);
  EXPECT_EQ(Labels(ctx_->css_rules->OtherRules), (Labels_t{3}));
  EXPECT_EQ(ctx_->css_rules->OtherRules->FontId, 0u);
  BuildCssRulesFromStyleNames(nullptr);
}

TEST_F(StyleNamesTest, StyleSheetTextBecomesRulesOfTheRenderContext) {
  EXPECT_EQ(ParseStyleSheet(nullptr, ctx_, "p { color: red }", 16), 0);
  ASSERT_NE(ctx_->css_rules, nullptr);
  ASSERT_NE(ctx_->css_rules->OtherRules, nullptr);
  EXPECT_STREQ(ctx_->css_rules->OtherRules->ElementName(), "p");
  EXPECT_STREQ(ctx_->css_rules->OtherRules->DeclarationText, " color: red ");
}

}  // namespace
