// The style-sheet parser of the HTML import (a small part of CSS: element, class and id selectors joined
// by blanks, the pseudo-element before, comments and skipped at-rules) and the selector matching on the
// cleaned tree that the style lookups use. ParseStyleSheet itself is declared with the rule types.
#pragma once
#include <cstdint>

#include "render/cssrules.h"

struct cleaner_node_info;

// Longest element, id, class or pseudo-element name and longest selector text a usable selector has.
inline constexpr std::size_t kCssNameMax = 127;
inline constexpr std::size_t kCssSelectorTextMax = 4095;

// 1 when the rule applies to the element (a start or empty-element tag with a name), else 0.
int MatchCssRule(const CssRule* rule, const cleaner_node_info* node, int reject_id, int reject_class, int pseudo);
int MatchCssSelector(const CssSelector* selector, const cleaner_node_info* node, int reject_id, int reject_class,
                     int pseudo);

// Counts the style-sheet parses of this thread: a lookup that cached the rules matching an element knows
// by it that a rule list may have gained rules or declarations since.
std::uint64_t CssRuleEdits();
