// The JSON-RPC parameter readers: each member binding takes its arguments out of a request's parameter
// node, one call per parameter, by name (a "params" object, names without regard to case) or by position
// (a cursor moved on from parameter to parameter), and converts them to the 32-bit, 16-bit, double, flag
// or text argument the member expects. A parameter may be computed by a formula, {"@evaluate": formula},
// on the current note (read-only: a request formula writes no settings). A parameter that is not given
// yields the binding's default; nothing here is an error.
#pragma once
#include <cstdint>

#include "platform/nsf/types.h"

class LSXLsiSession;
struct cJSON;

// Room of zero bytes after a "properties" text, where the bindings append options of their own.
inline constexpr std::uint16_t kRpcPropertiesRoom = 132;

// Each reader takes the session, the note formulas run on (may be 0: a formula then gives the default),
// the cursor (a pointer to the caller's cursor; may be null), the parameter's JSON name (may be null for
// positional reading) and the default.
std::int32_t GetRpcParamLong(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON** cursor,
                             const char* name, std::int32_t default_value);
// The low 16 bits of GetRpcParamLong's conversion.
std::uint16_t GetRpcParamWord(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON** cursor,
                              const char* name, std::uint16_t default_value);
double GetRpcParamDouble(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON** cursor, const char* name,
                         double default_value);
// 0, 1 or the default.
int GetRpcParamBool(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON** cursor, const char* name,
                    int default_value);
// The text of the parameter, passed through `work` (`capacity` bytes; the bindings pass the session's
// scratch buffer and 65,341), as a new copy that the caller frees with FreeRpcParamText; null without a
// work buffer or capacity, when the copy cannot be allocated, or for a JSON string longer than the
// capacity less one byte or holding a NUL character ("\u0000") (refused whole, never cut). A missing
// parameter gives the default (may be null: an empty text). A "properties" text gets kRpcPropertiesRoom
// zero bytes after it when they fit the capacity. `length` (may be null) receives the text's length.
char* GetRpcParamText(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON** cursor, const char* name,
                      const char* default_text, std::uint16_t* length, char* work, std::uint16_t capacity);
// The same for a member that takes text in the stored (native) set: a JSON string's UTF-8 is translated
// to it, and refused when the translation does not fit `capacity` less one byte; a formula's result,
// which is native already, is cut to the whole characters that fit. `length` receives the translated text's length. Null as well for a
// string with a character whose stored form holds a zero byte (it would end the text there).
// A refused string (too long, holding such a character) also leaves the reason, naming the parameter, in
// the session's "QuorvelResult" buffer, from which the dispatcher makes the detail of its -32602 error.
char* GetRpcParamNativeText(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON** cursor,
                            const char* name, const char* default_text, std::uint16_t* length, char* work,
                            std::uint16_t capacity);
// Frees a text of GetRpcParamText and sets the pointer to null; null pointers are left alone.
void FreeRpcParamText(char** text);
