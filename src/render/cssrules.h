// The CSS rule list: the in-memory form of a style sheet, held in three sorted lists (rules by id, by
// class and all others by element name), its rules, simple selectors and qualifiers, the operations that
// place rules into the lists, the rules built from the named paragraph styles of a rendering, and the
// release of a render context's list. Every object lives on the general heap and is owned by its
// container: a list owns its rules, a rule its selectors, declarations and declaration text, a selector
// its name and qualifiers, a qualifier its name and value.
#pragma once
#include <cstdint>

struct RenderContext;
struct htmlimport_info;

// One parsed declaration (name and value, own copies) of a declaration list; a list is kept in ascending
// byte order of the names and is built once per rule or element by the style lookup.
struct CssDeclaration {
  char* Name = nullptr;
  char* Value = nullptr;
  CssDeclaration* Next = nullptr;

  CssDeclaration() = default;
  CssDeclaration(const CssDeclaration&) = delete;
  CssDeclaration& operator=(const CssDeclaration&) = delete;
  ~CssDeclaration();  // releases the texts; Next is not followed
};
// Releases a whole declaration list.
void FreeCssDeclarations(CssDeclaration* list);

// Qualifier kinds: attribute present, equals, contains the word, equals or begins with value and '-',
// and the two pseudo-elements.
inline constexpr std::uint16_t kCssAttributePresent = 1;
inline constexpr std::uint16_t kCssAttributeEquals = 2;
inline constexpr std::uint16_t kCssAttributeWord = 3;
inline constexpr std::uint16_t kCssAttributeHyphen = 4;
inline constexpr std::uint16_t kCssPseudoBefore = 5;
inline constexpr std::uint16_t kCssPseudoAfter = 6;
// Longest declaration text that SetText and AppendText take in one call.
inline constexpr std::uint16_t kCssDeclarationTextMax = 4096;

struct CssQualifier {
  char* Name = nullptr;   // own copy
  char* Value = nullptr;  // own copy, or null
  std::uint16_t Kind = 0;
  CssQualifier* Next = nullptr;

  CssQualifier() = default;
  CssQualifier(const CssQualifier&) = delete;
  CssQualifier& operator=(const CssQualifier&) = delete;
  ~CssQualifier();
};

// One simple selector.
struct CssSelector {
  const char* Element;                    // own copy, or the shared empty text
  std::uint32_t Kind = 0;                 // 0 built from a named paragraph style, 1 read from style sheet text
  CssQualifier* Qualifiers = nullptr;     // kinds 1-4, newest first
  CssQualifier* PseudoElements = nullptr; // kinds 5 and 6, newest first
  CssSelector* Ancestor = nullptr;        // the selector written before this one

  CssSelector(const char* element, std::uint16_t kind);
  CssSelector(const CssSelector&) = delete;
  CssSelector& operator=(const CssSelector&) = delete;
  ~CssSelector();

  // 1 when the qualifier was added, 0 for an empty name, a kind outside 1-6, a kind 2 without value, a
  // kind 3 or 4 with an empty value, or no memory.
  int AddQualifier(const char* name, const char* value, std::uint16_t kind);
  bool HasElement() const { return Element && *Element; }
  // 1 when the chains are equal: kinds, element names ignoring case, qualifiers (and, unless
  // `ignore_pseudo`, pseudo-elements) as sets compared byte for byte, and the ancestors alike.
  int Equals(const CssSelector* other, int ignore_pseudo) const;
};

struct CssRule {
  CssSelector* Selectors = nullptr;       // the subject; Ancestor leads to the selectors before it
  CssDeclaration* Declarations = nullptr;
  char* DeclarationText = nullptr;
  std::uint16_t StyleId = 0;              // paragraph-style id of the named style, 0 for parsed rules
  std::uint32_t FontId = 0;               // face, attributes, colour index, size (lowest byte first)
  std::uint32_t Color = 0;                // red in the lowest byte, then green, then blue
  CssRule* Next = nullptr;

  CssRule() = default;
  CssRule(const CssRule&) = delete;
  CssRule& operator=(const CssRule&) = delete;
  ~CssRule();  // releases everything the rule owns; Next is not followed

  // Puts a selector with the element name (and a "class" qualifier when a class is given) at the head of
  // the chain. Nothing happens when both are empty, or when the class cannot be added to a selector
  // without element name.
  void AddSelector(const char* element, const char* class_name, std::uint16_t kind);
  // Replace or extend (one blank between) the declaration text; ignored for a null text, a zero length
  // or a length above kCssDeclarationTextMax.
  void SetText(const char* text, std::uint16_t length);
  void AppendText(const char* text, std::uint16_t length);
  // Element name of the subject selector ("" when none).
  const char* ElementName() const;
};

class CssRuleList {
 public:
  CssRule* RulesById = nullptr;
  CssRule* RulesByClass = nullptr;
  CssRule* OtherRules = nullptr;

  CssRuleList() = default;
  CssRuleList(const CssRuleList&) = delete;
  CssRuleList& operator=(const CssRuleList&) = delete;
  ~CssRuleList();  // every rule of the three lists, in the order by id, by class, others

  // Each placement returns true when the list took the rule (and now owns it); false leaves the rule
  // to the caller (a null rule or one without selectors).
  // By the head qualifier of the subject: a non-empty "id" value to RulesById, a non-empty "class"
  // value to RulesByClass, anything else to InsertRule.
  bool AddRule(CssRule* rule);
  bool InsertRuleById(CssRule* rule);
  bool InsertRuleByClass(CssRule* rule);
  // Into OtherRules by element name, compared without regard to case.
  bool InsertRule(CssRule* rule);
  // The rule whose chain equals the subject's (by its head qualifier: the id list, the class list, or the
  // others when the subject names an element), or null.
  CssRule* FindRule(const CssSelector* subject, int ignore_pseudo) const;
  // Releases the list with its rules.
  static void Delete(CssRuleList* list) { delete list; }
};

void FreeCssRule(CssRule* rule);
void FreeCssSelector(CssSelector* selector);

// Builds a rule for each named paragraph style (record 166) from the context's current record to the end
// of its list, creating the context's list when it has none. Names beginning with '[' are skipped.
void BuildCssRulesFromStyleNames(RenderContext* context);
// Releases the context's rule list and clears its pointer.
void ReleaseCssRuleList(RenderContext* context);

// The style-sheet parser (src/htmlimport/cssparse.cpp) fills the rule list of an import context or,
// without one, of the render context, creating it when missing. Always 0.
std::uint16_t ParseStyleSheet(htmlimport_info* import, RenderContext* context, const char* text,
                              std::uint16_t length);
