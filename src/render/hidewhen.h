// Hide-when: preparing a compiled hide-when formula for the rendering mode ("FormulaTrue="), and the
// lookups of the hidden and hide-if paragraph-definition lists that the renderers consult.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

struct RenderContext;

// Mode-word bits of `FormulaTrueFlags` that change a formula ("@This..." and the six "@Is..." names).
inline constexpr std::uint32_t kFormulaTrueActive = 0xBF;

// Rewrites the compiled formula held in the first `length` bytes of `buffer` for the mode word: with
// bit 0x80 "@ThisName" becomes the quoted name text and "@ThisValue" the name itself; "@IsNewDoc",
// "@IsDocBeingLoaded", "@IsDocBeingRecalculated", "@IsDocBeingMailed", "@IsDocBeingSaved" and
// "@IsDocBeingEdited" (also as the start of a longer name) become "@Yes" or "@No" by the bits 0x02,
// 0x04, 0x08, 0x10, 0x20 and 0x30. Returns the new length, or `length` unchanged when nothing was
// replaced, anything failed or the recompiled formula does not fit the buffer.
std::uint16_t PrepareHideFormula(std::string_view name, std::uint32_t mode, std::uint32_t selection,
                                 std::span<std::uint8_t> buffer, std::uint16_t length);

// The compiled formula as a rendering evaluates it: a copy of `formula` (at most 65,341 bytes), rewritten
// by PrepareHideFormula for the rendered item's field name when "FormulaTrue=" sets any of the bits 0xBF.
// Computed text, section titles, hotspot formulas and formula-named image resources all go through here,
// so that every formula of a page sees the same mode.
std::vector<std::uint8_t> PrepareRenderFormula(const RenderContext* render, std::span<const std::uint8_t> formula);

// True when the definition id is in the hidden list.
bool IsHiddenParagraph(const RenderContext* render, std::uint16_t pab_id);
// True when the definition id is in the hide-if list.
bool IsHideIfParagraph(const RenderContext* render, std::uint16_t pab_id);

// The formula pre-scan of a rendering: evaluates every paragraph hide-when formula (0xFFBB) of the
// rendered records on the item's note into the hide-formula list, and lists the definitions that hold
// HIDE_IF in the hide-if list. An evaluated result replaces the result-0 entry the paragraph-style
// consolidation left for the id. Returns the ids whose formula said hide but found the list full.
std::vector<std::uint16_t> PrescanHideFormulas(RenderContext* render);
// True when the first hide-formula entry of the id says hide.
bool HideFormulaSaysHide(const RenderContext* render, std::uint16_t pab_id);
