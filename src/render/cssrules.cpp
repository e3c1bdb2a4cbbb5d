// The CSS rule list: construction and release of rules, selectors and qualifiers, placement of rules in
// the three sorted lists, and the release of a render context's list.
#include "render/cssrules.h"

#include <cstring>
#include <new>
#include <string_view>

#include "platform/core/text.h"
#include "render/rendercontext.h"

namespace {

// The element name of selectors without one; never released.
constexpr char kEmptyText[] = "";

// A heap copy of the first `length` bytes of a text, NUL-terminated; null when memory runs out.
char* CopyText(const char* text, std::size_t length) {
  // An empty text still yields a one-byte array, so a null result can only mean that memory ran
  // out; AddQualifier relies on this to tell an empty value from a failed copy.
  char* copy = new (std::nothrow) char[length + 1];
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}
char* CopyText(const char* text) { return CopyText(text, std::strlen(text)); }

bool Empty(const char* text) { return !text || !*text; }

// Value of the subject's head qualifier when it has the kind and name and a non-empty value, else null.
const char* HeadQualifierValue(const CssRule* rule, std::uint16_t kind, const char* name) {
  if (!rule || !rule->Selectors) return nullptr;
  // Only the first qualifier counts. AddQualifier puts new ones in front, so this is the one added
  // last.
  const CssQualifier* head = rule->Selectors->Qualifiers;
  if (!head || head->Kind != kind || !plat::EqualsNoCase(head->Name, name) || Empty(head->Value)) return nullptr;
  return head->Value;
}

// Sorted placement shared by the id and class lists: a value below the head's makes a new head, one equal
// to it goes right after the head, further down the rule goes in front of the first equal or greater one.
void InsertByValue(CssRule*& head, CssRule* rule, const char* value, std::uint16_t kind, const char* name) {
  auto value_of = [&](const CssRule* r) {
    const char* v = HeadQualifierValue(r, kind, name);
    return v ? v : "";
  };
  if (!head) {
    // Next is left as it is, so a rule has to arrive with a null Next.
    head = rule;
    return;
  }
  // Plain byte order, case included. FindRule stops early on the strength of this order, so both
  // must use the same comparison.
  int order = std::strcmp(value, value_of(head));
  if (order < 0) {
    rule->Next = head;
    head = rule;
    return;
  }
  // With values a, c in the list, b walks to a and lands before c. With b as head, adding two more
  // rules of value b gives first, third, second.
  CssRule* previous = head;
  if (order > 0) {
    while (previous->Next && std::strcmp(value, value_of(previous->Next)) > 0) previous = previous->Next;
  }
  rule->Next = previous->Next;
  previous->Next = rule;
}

}  // namespace

// Next is not followed; the owning selector walks the list. Value is null for kinds that keep
// none, which delete[] accepts.
CssQualifier::~CssQualifier() {
  delete[] Name;
  delete[] Value;
}

CssSelector::CssSelector(const char* element, std::uint16_t kind) : Element(kEmptyText), Kind(kind) {
  // A name that cannot be copied leaves the selector without element name.
  if (!Empty(element)) {
    if (char* copy = CopyText(element)) Element = copy;
  }
}

CssSelector::~CssSelector() {
  // The address decides, not the content: the shared empty text is static and must not reach
  // delete[].
  if (Element != kEmptyText) delete[] Element;
  // Ancestor is left alone here; the rule's destructor walks that chain.
  for (CssQualifier* list : {Qualifiers, PseudoElements}) {
    while (list) {
      CssQualifier* next = list->Next;
      delete list;
      list = next;
    }
  }
}

int CssSelector::AddQualifier(const char* name, const char* value, std::uint16_t kind) {
  if (Empty(name) || kind < kCssAttributePresent || kind > kCssPseudoAfter) return 0;
  if (kind == kCssAttributeEquals && !value) return 0;
  if ((kind == kCssAttributeWord || kind == kCssAttributeHyphen) && Empty(value)) return 0;
  auto* qualifier = new (std::nothrow) CssQualifier;
  if (!qualifier) return 0;
  qualifier->Kind = kind;
  qualifier->Name = CopyText(name);
  // A value passed with kind 1, 5 or 6 is dropped and Value stays null.
  const bool keeps_value = kind >= kCssAttributeEquals && kind <= kCssAttributeHyphen;
  if (keeps_value) qualifier->Value = CopyText(value);
  // Nothing is linked yet, so a failed copy leaves the selector unchanged, and the destructor
  // frees whichever text was copied.
  if (!qualifier->Name || (keeps_value && !qualifier->Value)) {
    delete qualifier;
    return 0;
  }
  // A reference to the member itself, so the assignment below moves the real head. Pseudo-elements
  // stay out of Qualifiers and therefore never hide the id or class by which a rule is placed.
  CssQualifier*& list = kind >= kCssPseudoBefore ? PseudoElements : Qualifiers;
  qualifier->Next = list;
  list = qualifier;
  return 1;
}

void FreeCssSelector(CssSelector* selector) { delete selector; }

CssRule::~CssRule() {
  while (Selectors) {
    // Read before the release, since the selector that holds the link is gone afterwards.
    CssSelector* ancestor = Selectors->Ancestor;
    FreeCssSelector(Selectors);
    Selectors = ancestor;
  }
  delete[] DeclarationText;
  FreeCssDeclarations(Declarations);
  Declarations = nullptr;
}

CssDeclaration::~CssDeclaration() {
  delete[] Name;
  delete[] Value;
}

void FreeCssDeclarations(CssDeclaration* list) {
  while (list) {
    CssDeclaration* next = list->Next;
    delete list;
    list = next;
  }
}

namespace {

bool SameText(const char* a, const char* b) {
  // Null matches only null: a missing value differs from an empty one.
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

// Every qualifier of `a` has a partner in `b` of the same kind, name and value, and the lists are as long.
bool SameQualifiers(const CssQualifier* a, const CssQualifier* b) {
  std::size_t count_a = 0, count_b = 0;
  for (const CssQualifier* q = a; q; q = q->Next) ++count_a;
  for (const CssQualifier* q = b; q; q = q->Next) ++count_b;
  if (count_a != count_b) return false;
  // Order does not matter, as each qualifier is looked up in the whole other list.
  for (const CssQualifier* q = a; q; q = q->Next) {
    bool found = false;
    for (const CssQualifier* r = b; r && !found; r = r->Next)
      found = q->Kind == r->Kind && SameText(q->Name, r->Name) && SameText(q->Value, r->Value);
    if (!found) return false;
  }
  return true;
}

}  // namespace

int CssSelector::Equals(const CssSelector* other, int ignore_pseudo) const {
  // Iterative over the ancestor chains: a long chain never deepens the stack.
  const CssSelector* a = this;
  const CssSelector* b = other;
  while (a && b) {
    // A selector built from a named style (0) thus never equals one read from style sheet text
    // (1).
    if (a->Kind != b->Kind) return 0;
    if (!plat::EqualsNoCase(a->Element ? a->Element : "", b->Element ? b->Element : "")) return 0;
    if ((a->Ancestor == nullptr) != (b->Ancestor == nullptr)) return 0;
    if (!SameQualifiers(a->Qualifiers, b->Qualifiers)) return 0;
    if (!ignore_pseudo && !SameQualifiers(a->PseudoElements, b->PseudoElements)) return 0;
    a = a->Ancestor;
    b = b->Ancestor;
  }
  // The ancestor check makes both chains end together, so the pointers differ here only when
  // `other` was null, which gives 0.
  return a == b ? 1 : 0;
}

void FreeCssRule(CssRule* rule) { delete rule; }

void CssRule::AddSelector(const char* element, const char* class_name, std::uint16_t kind) {
  if (Empty(element) && Empty(class_name)) return;
  auto* selector = new (std::nothrow) CssSelector(element, kind);
  if (!selector) return;
  // With an element name the selector survives a refused class: "p" with an empty class becomes a
  // plain p.
  if (class_name && !selector->AddQualifier("class", class_name, kCssAttributeWord) && !selector->HasElement()) {
    FreeCssSelector(selector);
    return;
  }
  // The new selector becomes the subject and the former one its ancestor, so "div p" is built by
  // adding div, then p. As placement depends on the subject, selectors belong in the rule before
  // it enters a list.
  selector->Ancestor = Selectors;
  Selectors = selector;
}

void CssRule::SetText(const char* text, std::uint16_t length) {
  if (!text || length == 0 || length > kCssDeclarationTextMax) return;
  // Copying before the release keeps the old text when memory runs out.
  char* copy = CopyText(text, length);
  if (!copy) return;
  delete[] DeclarationText;
  DeclarationText = copy;
}

void CssRule::AppendText(const char* text, std::uint16_t length) {
  if (!text || length == 0 || length > kCssDeclarationTextMax) return;
  if (Empty(DeclarationText)) {
    SetText(text, length);
    return;
  }
  const std::size_t old_length = std::strlen(DeclarationText);
  // Room for the old text, a blank, the new piece and the NUL: 3 and 3 characters take 8 bytes.
  // The length limit applies to each piece, not to the joined text.
  char* joined = new (std::nothrow) char[old_length + 1 + length + 1];
  if (!joined) return;
  std::memcpy(joined, DeclarationText, old_length);
  joined[old_length] = ' ';
  std::memcpy(joined + old_length + 1, text, length);
  joined[old_length + 1 + length] = '\0';
  delete[] DeclarationText;
  DeclarationText = joined;
}

const char* CssRule::ElementName() const { return Selectors && Selectors->Element ? Selectors->Element : ""; }

CssRuleList::~CssRuleList() {
  for (CssRule** list : {&RulesById, &RulesByClass, &OtherRules}) {
    while (CssRule* rule = *list) {
      *list = rule->Next;
      rule->Next = nullptr;
      FreeCssRule(rule);
    }
  }
}

bool CssRuleList::AddRule(CssRule* rule) {
  // A class qualifier followed by an id one puts the rule in RulesById, because the id is then the
  // head. A null rule falls through to InsertRule, which refuses it.
  if (HeadQualifierValue(rule, kCssAttributeEquals, "id")) return InsertRuleById(rule);
  if (HeadQualifierValue(rule, kCssAttributeWord, "class")) return InsertRuleByClass(rule);
  return InsertRule(rule);
}

bool CssRuleList::InsertRuleById(CssRule* rule) {
  const char* value = HeadQualifierValue(rule, kCssAttributeEquals, "id");
  if (!value) return InsertRule(rule);
  InsertByValue(RulesById, rule, value, kCssAttributeEquals, "id");
  return true;
}

bool CssRuleList::InsertRuleByClass(CssRule* rule) {
  const char* value = HeadQualifierValue(rule, kCssAttributeWord, "class");
  if (!value) return InsertRule(rule);
  InsertByValue(RulesByClass, rule, value, kCssAttributeWord, "class");
  return true;
}

// BuildCssRulesFromStyleNames calls this directly, even for names with a class, and later looks
// for its old rules in OtherRules alone.
bool CssRuleList::InsertRule(CssRule* rule) {
  if (!rule || !rule->Selectors) return false;
  const std::string_view name = rule->ElementName();
  CssRule*& head = OtherRules;
  if (!head) {
    head = rule;
    return true;
  }
  // Rules without element name go second; a head that is empty or sorts after the name gives way.
  if (!name.empty()) {
    const std::string_view head_name = head->ElementName();
    // An empty head counts as greater, so any named rule takes its place.
    const int order = head_name.empty() ? 1 : plat::CompareNoCase(head_name, name);
    if (order > 0) {
      rule->Next = head;
      head = rule;
      return true;
    }
    if (order < 0) {
      CssRule* previous = head;
      while (previous->Next) {
        const std::string_view next_name = previous->Next->ElementName();
        // The walk also ends at a nameless rule: b added to a, nameless, c lands right after a.
        // Names behind a nameless rule need not continue the order.
        if (next_name.empty() || plat::CompareNoCase(name, next_name) <= 0) break;
        previous = previous->Next;
      }
      rule->Next = previous->Next;
      previous->Next = rule;
      return true;
    }
  }
  // Reached by nameless rules and by names equal to the head's; both take second place.
  rule->Next = head->Next;
  head->Next = rule;
  return true;
}

CssRule* CssRuleList::FindRule(const CssSelector* subject, int ignore_pseudo) const {
  if (!subject) return nullptr;
  // The probe only borrows the subject, so that HeadQualifierValue can read its key.
  CssRule probe;
  probe.Selectors = const_cast<CssSelector*>(subject);
  const char* id = HeadQualifierValue(&probe, kCssAttributeEquals, "id");
  const char* class_name = id ? nullptr : HeadQualifierValue(&probe, kCssAttributeWord, "class");
  // Must come before any return, or the probe's destructor would free the caller's selector. The
  // key texts belong to the subject and stay valid.
  probe.Selectors = nullptr;
  if (id || class_name) {
    const std::uint16_t kind = id ? kCssAttributeEquals : kCssAttributeWord;
    const char* name = id ? "id" : "class";
    const char* key = id ? id : class_name;
    for (CssRule* rule = id ? RulesById : RulesByClass; rule; rule = rule->Next) {
      const char* value = HeadQualifierValue(rule, kind, name);
      // Values ascend, so a search for b in a, b, c ends at c.
      if (value && std::strcmp(value, key) > 0) break;
      if (rule->Selectors && rule->Selectors->Equals(subject, ignore_pseudo)) return rule;
    }
    // A subject with an id or class key is not sought in OtherRules.
    return nullptr;
  }
  if (!subject->HasElement()) return nullptr;
  // No early stop here, since nameless rules can interrupt the name order.
  for (CssRule* rule = OtherRules; rule; rule = rule->Next)
    if (rule->Selectors && rule->Selectors->Equals(subject, ignore_pseudo)) return rule;
  return nullptr;
}

void ReleaseCssRuleList(RenderContext* context) {
  if (!context) return;
  delete context->css_rules;
  // A repeated call then deletes null, and BuildCssRulesFromStyleNames sees that it has to create
  // a new list.
  context->css_rules = nullptr;
}
