// STAND-IN for the HTML import front doors that the insertion steps call (an HTML text, an HTML file, the
// HTML held in the item's import bodies). Until the HTML import core lands they import nothing and answer
// ERR_TABLES_TOO_DEEP (14409), which the steps report as a failed import.
#pragma once
#include <cstdint>

struct AlterContext;
struct PoolBlock;
struct htmlimport_info;

std::uint16_t ImportHtmlText(const char* text, std::uint32_t length, const char* options, AlterContext* context,
                             htmlimport_info* import_context, int mode);
std::uint16_t ImportHtmlFile(const char* file, const char* options, AlterContext* context);
std::uint16_t ImportHtmlFromRichText(PoolBlock* first, PoolBlock* second, const char* options,
                                     AlterContext* context);
