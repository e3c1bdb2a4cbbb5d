// The MIME content type of a file, from its name's extension: the fixed extension table that the MIME
// export and the renderer's attachment links use.
#pragma once
#include <cstddef>

struct mimetype_info {
  const char* extension;  // lower case; null ends the table
  const char* type;
};

inline constexpr std::size_t kMimeTypeCount = 221;
// The pairs in ascending byte order of their extensions, then a pair whose extension is null.
extern const mimetype_info MimeTypeTable[kMimeTypeCount + 1];

// The type for the name's extension (the text after the last '.', or the whole name when there is no
// '.' or nothing follows it), compared ignoring the case of ASCII letters; "application/octet-stream"
// for no name or an unknown extension. The text is a constant: the caller neither changes nor frees it.
const char* MimeTypeForFile(const char* file_name);
