// Pieces shared by the item-list parser and the item-definition reader: pool copies of entry texts,
// the formula test and opening, the bracket part, the flag group and the parser's error report.
#pragma once
#include <string>
#include <string_view>

#include "collection/iteritems.h"

namespace iterdefs {

struct BracketResult {
  int type = 1;
  std::string_view label, format, attribute, start_marker, end_marker;
  std::string_view subformats[5];
  int subformat_count = 0;
  char bad_subformat = 0;  // item lists: the character found where '%' or '$' was expected
};

char* Dup(LSXLsiSession* session, std::string_view text);
// Replaces a pooled text field (an empty text leaves it null); false when memory is short.
bool SetText(LSXLsiSession* session, char** field, std::string_view text);
// True when the text holds, at bracket depth 0, a double quote, '@', '(' or one of + * / -.
bool HoldsFormula(std::string_view text);
// Compiles the text and starts a computation (at the request level inside a web run).
plat::STATUS OpenFormula(LSXLsiSession* session, std::string_view text, plat::HCOMPUTE* compute);
// The bracket part of a field item (`definition`: the marker and sub-format rules of definitions).
BracketResult ParseBracket(std::string_view bracket, bool definition);
void ApplyBracketFlags(const BracketResult& r, itemdef_info* e);
bool StoreBracket(LSXLsiSession* session, const BracketResult& r, itemdef_info* e);
// The flag group text after '{' (to '}' or the end).
void ApplyFlagGroup(std::string_view group, itemdef_info* e);
// Reply status 400 and the message appended to "QuorvelResult".
void Fail(LSXLsiSession* session, const std::string& message);

}  // namespace iterdefs
