// The web filter's exported entry points (the host declares them the same way).
#pragma once
#include "host/filter_api.h"

extern "C" {
// Fills the filter data (version 2, event mask 0x2602, "Quorvel Kelvo"), reads the filter charset and
// builds the host text; makes no session. Returns 2.
unsigned FilterInit(FilterInitData* data);
// Hands events 0x0002, 0x0200, 0x2000 and 0x0400 to their handlers; 0 for any other.
unsigned HttpFilterProc(FilterContext* context, unsigned event, void* data);
// Deletes the shared sessions. Returns 2.
unsigned TerminateFilter(unsigned reserved);
}
