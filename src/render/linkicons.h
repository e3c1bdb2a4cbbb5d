// The five link icons that rendered links show (database, view, document, anchor and broken links): their
// GIF pictures as base64 text and what a page needs to name them.
#pragma once
#include <cstddef>

enum class LinkIconKind { kDatabase = 0, kView = 1, kDocument = 2, kAnchor = 3, kBroken = 4 };
inline constexpr int kLinkIconCount = 5;

struct LinkIcon {
  const char* file_name;   // "dblink.gif", ...
  const char* alt_word;    // "database link", ...; empty for the broken link
  const char* content_id;  // "cid:_a_dblink", ...; empty for the broken link
  const char* node_name;   // the image-list node: "_a_dblink", ...; empty for the broken link
  int width;
  int height;
  const char* base64;      // standard base64 of the GIF, no line breaks
  std::size_t base64_length;
};

const LinkIcon& GetLinkIcon(LinkIconKind kind);
