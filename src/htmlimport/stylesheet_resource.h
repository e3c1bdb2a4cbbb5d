// A style sheet held in a file resource of a database: its "$FileData" is read and parsed into the rule
// list of an import context or, without one, of a render context. Texts past 65,535 bytes are parsed in
// pieces that end at a closing brace.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

class LSXLsiSession;
struct htmlimport_info;
struct RenderContext;

// Reads the "$FileData" of the file resource `name` into `bytes` (emptied first). 0 when it was read (an
// empty resource gives no bytes), else the connect or read status; bytes read before a failure are kept.
std::uint16_t ReadStyleSheetResource(LSXLsiSession* session, const char* server, const char* path, const char* name,
                                     std::string* bytes);
// 0 when the resource was read and parsed (or holds no data), the connect or read status otherwise.
std::uint16_t ParseStyleSheetResource(LSXLsiSession* session, const char* server, const char* path,
                                      const char* name, htmlimport_info* import, RenderContext* render);
// Parses a style text of any length in pieces of at most 65,535 bytes ending at "}".
void ParseStyleSheetText(htmlimport_info* import, RenderContext* render, std::string_view text);
