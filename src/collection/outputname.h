// Names and option values that the collection exports take from outside: a formula result or an
// option text that names a file becomes its last path component, kept below the output directory; a
// value put into a Key='Value' option text is quoted with a quote character it does not hold.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/status.h"

// The file name a text gives: its last component after '\' or '/', cut to `cap` bytes (between UTF-8
// characters). An empty component, ".", "..", a drive ("C:", anything holding ':') or a text holding NUL
// gives `unid_text`.
std::string OutputNameFromText(std::string_view text, std::string_view unid_text, std::size_t cap = 63);
// The same for note text (LMBCS: item names, formula results), which file names hold in UTF-8.
std::string OutputNameFromNoteText(std::string_view lmbcs, std::string_view unid_text, std::size_t cap = 63);
// That name below the output directory (a host path, through ConfinedPath).
plat::STATUS OutputPathFromText(std::string_view directory, std::string_view text, std::string_view unid_text,
                                std::string* out);

// Appends " Key='value'" (with the first of ' " | ~ that the value does not hold) to `out`. A value
// holding all four quote characters cannot be quoted: nothing is appended and 1028 is returned.
std::uint16_t AppendQuotedOption(std::string* out, std::string_view key, std::string_view value);
