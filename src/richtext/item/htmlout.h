// The HTML output front doors of the item: SaveAsHTMLInternal and the conversions and exports that call
// it, the CD-file and filter export, the image hand-out, and the two output callbacks they install.
#pragma once
#include <cstdint>

#include "platform/core/status.h"

class LSXLsiSession;
class NuvexRTChunk;

// Status of a result field that exists while "Overwrite=" is not "Yes".
inline constexpr plat::STATUS kStatusFieldExists = 260;

// Output callbacks (chunk, text, length): into the result field being built, and into "ActOnText".
void AppendHTMLToTarget(NuvexRTChunk* chunk, const char* text, std::uint16_t length);
void AppendToActOnTextCallback(NuvexRTChunk* chunk, const char* text, std::uint16_t length);

// Reads a handle-valued option ("EvalHandle=") of `options`. 0: not given; 1: `*handle` holds a note
// open in this process; 1028: refused (not a decimal handle, no open note of this process, or any note
// handle inside a web run), with a log line naming the key.
plat::STATUS ReadNoteHandleOption(const LSXLsiSession* session, const char* options, const char* key,
                                  std::uint32_t* handle);
