// Paragraph-definition consolidation before a rendering: the definitions (0xFF82) of a loaded body that
// describe the same style for rendering purposes under different ids are folded onto the first of
// them, every reference to a later one is redirected onto it, and the id mapping, the list of
// definitions taken part and the hide-when ids are left in the render context. Also the two lookups
// the renderer makes in those tables.
#pragma once
#include <cstdint>

#include "platform/core/status.h"

class LSXLsiSession;
struct AlterContext;
struct RenderContext;
struct cdrecord_info;
struct _CDPABDEFEXT;

// Hide-when formula record (0xFFBB: id at 4), PAB formula reference (188: ids at 2 and 4) and style
// name record (166: id at 6), whose paragraph-definition ids the consolidation rewrites besides the
// paragraph references (131: id at 2).
inline constexpr std::uint16_t SIG_CD_PABHIDE = 0xFFBB;
inline constexpr std::uint16_t SIG_CD_PABFORMREF = 188;
inline constexpr std::uint16_t SIG_CD_STYLENAME = 166;

// Consolidates the loaded body of the alteration's item (through its chunk) into `render`. 0; 263 when
// no memory could be had (the render context's list and mapping are then empty and the rich text is
// unchanged); ERR_NUMBER_LIST_FULL (1095) when the body has more referenced definitions than the list
// holds (the first 2,048 are consolidated, the rest keep their ids) or more hide-when ids than the
// table holds (nothing is merged then: a definition whose hide-when id was not recorded must never be
// folded onto another).
plat::STATUS ConsolidateParagraphStyles(AlterContext* context, RenderContext* render);
// The same over a record list from `head`, with the session's pool.
plat::STATUS ConsolidateParagraphList(LSXLsiSession* session, cdrecord_info* head, RenderContext* render);

// 1, with the index through `index` when given, when the id is in the context's hide-formula list;
// else 0.
int FindHideFormulaParagraph(const RenderContext* render, std::uint16_t pab_id, std::uint16_t* index);
// The "to" id of the first pair of the remap whose "from" id equals `pab_id`, else the id itself.
std::uint16_t MapParagraphStyleId(const RenderContext* render, std::uint16_t pab_id);

// True when the later definition `s` and the earlier `p` render as the same style (ids not compared).
// `hidden_formulas` is the RespectHiddenFormulas= switch; a definition whose id is in the render
// context's hide-formula list never matches.
bool SameRenderedPabStyle(const RenderContext* render, const _CDPABDEFEXT& s, const _CDPABDEFEXT& p,
                          bool hidden_formulas);
