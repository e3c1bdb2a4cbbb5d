// Directory texts of the image, attachment and link location options in URL form.
#pragma once
#include <span>

// Rewrites a NUL-terminated directory text in place: a drive path ("C:...") gets "file:///" in front
// (formatted in the scratch buffer, then copied back, cut to the text buffer's size), one trailing '\'
// or '/' is removed and every '\' becomes '/'. An empty text stays empty.
void NormalizeDirectoryURL(std::span<char> text, std::span<char> scratch);
