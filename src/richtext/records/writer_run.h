// A run of records handed to the record writer in one call: each record goes through AppendCDRecord's
// nesting rules exactly as if written alone; the writer's pointers are checked once for the run.
#pragma once
#include <cstdint>
#include <span>

#include "platform/core/status.h"

struct cdoutput_info;

// One record of a run: its bytes (the caller's, read during the call), its signature and the length it
// is written with.
struct WriterRecord {
  const void* bytes = nullptr;
  std::uint16_t signature = 0;
  std::uint16_t length = 0;
};

// Writes the records in order as AppendCDRecord would, one call each, and stops at the first that does
// not give 0: its status (0 when all were written, or when there are none).
plat::STATUS AppendCDRecords(std::span<const WriterRecord> records, cdoutput_info* out);
