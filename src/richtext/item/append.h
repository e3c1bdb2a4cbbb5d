// The append engine: brings rich text from a source (another item, another chunk, the item itself, the
// body of a form, subform, page or image resource, or a CD file) into the record stream of a running
// alteration. It opens and loads the source, merges its font table into the target, prepares the
// paragraph-definition template and the id shift, and hands each record to the record copier.
#pragma once
#include <cstdint>

#include "platform/core/status.h"

struct AlterContext;
class NuvexRTChunk;

// Appends the source that the running operation names (see the source table of the operation codes).
// `pab_id_base` 0 keeps the source's paragraph ids, otherwise they move up by base + 1. 1028 without a
// chunk for the chunk-based operations; a design element not found gives the lookup's status (also kept
// as the chunk's last status); a source that exists but cannot be loaded gives the load's status.
plat::STATUS AppendSourceRichText(NuvexRTChunk* chunk, AlterContext* context, std::uint16_t pab_id_base);

// Appends every record of a CD file; on a failure the owning chunk's program code becomes 20029.
plat::STATUS AppendCDFile(const char* path, AlterContext* context);
// The per-record step of AppendCDFile (font tables merged, faces mapped, paragraph ids shifted).
plat::STATUS AppendCDFileRecord(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                void* context);
