// Which converter serves each Notes character-set number, and the number a standard name stands for.
#pragma once
#include <cstdint>
#include <string_view>

namespace plat::charset {

// The Notes character-set number of a set this module serves, found by one of its standard (IANA) or
// converter names, compared without regard to case, '-' and '_' ("ISO-8859-2" finds the set stored as
// "ISO88592", "koi8-r" the one stored as "KOI8"); 0 when no set has that name.
std::uint16_t CharsetFromStandardName(std::string_view name);

}  // namespace plat::charset

namespace plat::charset::detail {

// Converter names to try for a number (internal to the charset module), in order: the names under which the number is known, then the
// names ICU or iconv know the same character set by where those differ. The list ends
// with a null; the result is null when the number is unknown.
const char* const* ConverterNamesFor(std::uint16_t charset);

}  // namespace plat::charset::detail
