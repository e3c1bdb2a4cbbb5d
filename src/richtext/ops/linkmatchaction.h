// The record action of link matching (op 2386): scans the text records of a pass for the keys of the
// session's key list and writes, at each match, what the mode asks for (a link, a pop-up, a highlight,
// target content, or an entry of the keyword text); and the text of a formula result as the matching
// engines use it.
#pragma once
#include <cstdint>
#include <string>

#include "platform/core/status.h"
#include "richtext/ops/actonrecord.h"

struct AlterContext;

plat::STATUS ActLinkMatching(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* context, RecordActionOutput* out);

// Evaluates a compiled formula (a plat::formula::Formula) on `note` (0: none) and gives its result as
// text: a text list joined by `list_separator`, numbers with "%g" (a range by its first number), times as
// time text joined by ";". False (and an empty text) on an evaluation error or another result type.
bool MatchFormulaText(void* formula, std::uint32_t note, char list_separator, std::string* text);
