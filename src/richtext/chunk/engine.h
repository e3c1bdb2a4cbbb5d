// The alteration engine driver: one walk of an item's records for one chunk operation, with the
// per-record callback that keeps the nesting state and runs the matcher and the record action.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/core/status.h"
#include "richtext/chunk/altercontext.h"

class NuvexRTChunk;
struct chunkdef_info;

// Status of an operation on an item whose field is missing from its note.
inline constexpr plat::STATUS kStatusNotConnected = 551;

// Runs one operation over the chunk's item (note handle and field name of the item); the status.
plat::STATUS AlterRichTextEngine(NuvexRTChunk* chunk, std::uint32_t note_handle, const char* item_name, AlterOp op,
                                 std::uint32_t n1, std::uint32_t n2, std::uint32_t n3, std::uint32_t n4,
                                 const char* data, const char* second, chunkdef_info* extra_chain,
                                 NuvexRTChunk* other);

// Called once per record of the walk.
plat::STATUS AlterRecordCallback(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                 AlterContext* context);

// The default paragraph definition of a walk (id 1, margins 1440, one tab of 720 ...).
_CDPABDEFEXT EngineDefaultPab();

// The wiki delimiters of an option string: "WikiDelimiters=" with exactly four characters gives the
// first two as opening and the last two as closing delimiter; anything else "((" and "))".
void ReadWikiDelimiters(const char* options, char open[3], char close[3]);

// For each record of the chunk's item (index = record number - 1) the ordinal of the target it lies in,
// 0 outside every target, from a walk that does not modify the item.
std::vector<std::uint32_t> ChunkTargetOrdinals(NuvexRTChunk* chunk);
// Hooks of that walk: a target opens; a record inside a target reaches the record action.
void NoteTargetOpened(AlterContext* context);
void NoteTargetRecord(AlterContext* context);

// Whether an append may keep a cached body the writer made as its output instead of copying it (on by
// default, per thread; the results are the same either way, and the equivalence test compares the two).
void SetAppendKeepsCachedBody(bool on);

// The highest paragraph definition id among the item's loaded records (0 for none), also while an
// append keeps the cached body as its output (the loaded records are then the kept ones and those cut
// off after them, not the ones written since).
std::uint16_t LoadedHighestPabId(const AlterContext* context);
