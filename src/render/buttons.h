// Buttons: a button record (0xFFAB) rendered as a disabled HTML button carrying its label, font and
// colours (or, with "TextButtons=", as bracketed text), followed by a short italic note that it is
// disabled.
#pragma once
#include <cstdint>

struct RenderContext;

// Renders the button record under the record cursor; the cursor is not moved. A current record that is
// not a button writes nothing. Returns 0, or the output's status when it cannot take the button.
std::uint16_t ProcessXMLButton(RenderContext* context, std::uint16_t nested);
