// STAND-IN for the chunk's "ContainsSomething" number property, which the iteration export's
// SkipAttachmentOnlyFields= reads, until the chunk engine answers it through GetPropertyNumber.
#pragma once

class NuvexRTChunk;

// 1 when the chunk holds a record other than empty text, paragraphs and formatting, else 0.
double IterChunkContainsSomething(NuvexRTChunk* chunk);
