// Property texts with numbers: a printf format of "%f" conversions (with width and precision) and "%%",
// written without the C library's general formatter, which the paragraph and list converters call for
// every block and list of a page. The text is the one snprintf gives into a buffer of the stated size.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <string>

// Appends the format with the values, as snprintf(buffer, buffer_size, format, values...) would write it;
// buffer_size is at most 256, and at most four values are given.
void AppendFixedFormat(std::string* out, std::size_t buffer_size, const char* format,
                       std::initializer_list<double> values);
