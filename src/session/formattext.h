// printf-style formatting into a string as long as the text needs: the one formatting helper of the
// renderers and the web filter, with no fixed buffer, so nothing is ever cut.
#pragma once
#include <cstdarg>
#include <string>

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* format, va_list args);
