// Templates and output callbacks of the iteration export: "$$" placeholders filled with item values,
// "@ChunkStr(" and "@ChunkNum(" calls replaced by chunk property values, the chunk condition formula,
// and the callback that collects rendered rich text in the "ActOnText" buffer.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/nsf/types.h"

class LSXLsiSession;
class NuvexRTChunk;
class NuvexCollection;

// The escaping of values put into formula and template texts: NUL and line feed become "<br>" (or the
// three characters "\\n" with `plain_lines`), tab "\\t"; 1 to 8, 12 and 13 are dropped; '"', '/' and
// '\' get a '\' in front. The result stops growing at `capacity` bytes.
std::string EscapeTemplateValue(std::string_view value, bool plain_lines, std::size_t capacity);
// The escaping of chunk property texts in HTML and plain-text modes: a value still may not end a formula
// string or add code to it, so its double quotes and backslashes get a '\' in front and NULs become line
// feeds; nothing else changes.
std::string EscapeFormulaQuotes(std::string_view value, std::size_t capacity);

// Each returns the length of the resulting text, which never reaches `capacity` (0 for a null text).
std::uint16_t SubstituteItemValues(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, char* text,
                                   std::uint16_t capacity, std::uint16_t mode, int plain_lines);
std::uint16_t SubstituteChunkFunctions(LSXLsiSession* session, NuvexRTChunk* chunk, plat::nsf::NOTEHANDLE note,
                                       char* text, std::uint16_t capacity, std::uint16_t mode, int plain_lines,
                                       std::uint16_t charset);
// 1 when the chunk is to be exported: no formula (or an empty one after substitution) is true; no chunk
// or note, a formula that fails and a result that is not a non-zero number are false.
int EvaluateItemCondition(LSXLsiSession* session, NuvexRTChunk* chunk, plat::nsf::NOTEHANDLE note,
                          const char* formula, std::uint16_t mode, int plain_lines, std::uint16_t charset);
// The ActOnText callback that appends to the session's "ActOnText" buffer.
std::uint16_t AppendToActOnText(NuvexCollection* collection, const char* text, std::uint16_t length);
