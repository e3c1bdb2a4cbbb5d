// Record matching: whether a record starts or ends an element of a chunk node's type, and the per-record
// matcher that moves the walk through the chain's nodes and decides when the insertion steps and the
// record action run.
#pragma once
#include <cstdint>

#include "platform/core/status.h"

struct AlterContext;
struct chunkdef_info;
struct cdrecord_info;

// True when the record starts an occurrence of the node's type that lies in the node's ranges;
// `single_record` receives whether the record alone is the whole element.
bool TestTargetStart(chunkdef_info* node, const cdrecord_info* record, std::uint16_t signature,
                     std::uint16_t previous_signature, std::uint32_t* single_record, AlterContext* context);
// True when the record ends the node's current occurrence; `counted` receives whether that occurrence
// lies in the ranges and `exclusive` whether the element ended before this record.
bool TestTargetEnd(chunkdef_info* node, const cdrecord_info* record, std::uint16_t signature,
                   std::uint16_t previous_signature, std::uint32_t* counted, std::uint32_t* exclusive,
                   std::uint32_t started, AlterContext* context);
// Runs for every record while matching is on; the status of the steps it ran.
plat::STATUS MatchChunkRecord(const cdrecord_info* record, std::uint16_t signature, std::uint32_t length,
                              AlterContext* context);
// The same, for the engine's walk inside the library: bound directly, not through the exported symbol.
[[gnu::visibility("hidden")]] plat::STATUS MatchRecordInWalk(const cdrecord_info* record, std::uint16_t signature,
                                                             std::uint32_t length, AlterContext* context);

// The insertion steps around a target. The one before a target first copies the untouched records that
// precede it into the output of a modifying walk.
plat::STATUS InsertBeforeTarget(AlterContext* context);
plat::STATUS InsertAfterTarget(AlterContext* context);
// Copies the records from the context's first untouched record up to (not including) `stop` (null: to
// the end) into the output unchanged; clears the replay-from number when done.
plat::STATUS ReplayUntouchedRecords(AlterContext* context, const cdrecord_info* stop);
