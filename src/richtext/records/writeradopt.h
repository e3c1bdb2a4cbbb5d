// The record writer's steps for a record that the caller keeps in the output body in place of a copy
// (a walk whose output body is the body it walks): the writer's state moves as for the write, and no
// node is made.
#pragma once
#include <cstdint>

#include "platform/core/status.h"

struct cdoutput_info;
struct cdrecord_info;

// For a text run or paragraph record that the caller keeps at the end of the output body as it is, in
// place of a copy: the state steps AppendCDRecord takes for that record (text state, after-table flag,
// last signature), without a node. True when done; false, with nothing changed, when AppendCDRecord would
// not write the record as given (it would drop or refuse it, or start a new segment for it), or for any
// other signature. A capture target of the writer is not consulted.
bool AdoptTextOrParagraph(cdoutput_info* out, std::uint16_t signature, std::uint32_t length);

// For a run of text runs and paragraphs kept in place, from the writer's present state: false when the
// writer would write none of them as given (it would refuse them); else the longest record it writes as
// given and whether it writes text runs (paragraphs it always does). An empty text run right after an
// empty one is dropped, not written: the caller follows that rule along the run, starting from
// `out->text_state == 1`.
bool AdoptRunBounds(const cdoutput_info* out, std::uint32_t* longest, bool* texts);
// After such a run: the state steps its writes would have taken, given its last record's signature and
// length and whether it held a paragraph and an empty text run.
void AdoptRunEnd(cdoutput_info* out, std::uint16_t last_signature, std::uint32_t last_length, bool paragraph,
                 bool empty_text);

// For a paragraph reference or definition or a table cell that the caller keeps after `tail` (the output's last record,
// null for none) as it is: the state steps AppendCDRecord takes for it, without a node. True when done;
// false, with nothing changed, when the writer's rules would rewrite, drop, merge or refuse the record,
// write anything else with it or start a new segment for it (AppendCDRecordKeeping then decides), or
// for any other signature. A capture target of the writer is not consulted.
bool AdoptRewritingRecord(cdoutput_info* out, const cdrecord_info* tail, std::uint16_t signature,
                          const std::uint8_t* record, std::uint32_t length);

// AppendCDRecord for a record that the caller holds as `node`, the node right after the output body's
// tail in the same list: the writer's steps for the record run as they do there, with one exception.
// When the node the write would make is the record's own and equals `node` (signature, length, bytes,
// flags, no extra data), it is not made: `*kept` is true and `node` stands for it. Otherwise every node
// the write makes goes after the tail, before `node`, as AppendCDRecord would make it. The writer's
// capture target must be clear.
plat::STATUS AppendCDRecordKeeping(const void* record, std::uint16_t signature, std::uint16_t length,
                                   cdoutput_info* out, const cdrecord_info* node, bool* kept);
