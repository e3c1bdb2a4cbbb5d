// The character set an HTML document names for itself, for an import whose caller named none: a
// byte-order mark, else a meta element near the start that gives a charset (as a charset attribute, or
// in the content of a Content-Type meta). A browser reads the document the same way, except that a
// document in well-formed UTF-8 is read as UTF-8 whatever its meta element says: such text is
// practically never meant in another set, and pages that copy a stale declaration are common.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// How many bytes from the start are searched for the meta element.
inline constexpr std::size_t kDocumentCharsetScan = 1024;

struct document_charset_info {
  // The cleaner's encoding to read the document with, or -1: keep the one in effect.
  int encoding = -1;
  // When true the document must first be converted into UTF-8 (ConvertDocumentToUtf8) and then read
  // as UTF-8.
  bool convert = false;
  // What the conversion starts from: 1 UTF-16 little-endian, 2 UTF-16 big-endian (each after its
  // two-byte mark), 3 the platform's character-set number in `charset`.
  int source = 0;
  std::uint16_t charset = 0;
  // Named by a meta element (not a byte-order mark): holds only for a document that is not UTF-8.
  bool from_meta = false;
};

// What the start of a document (its first kDocumentCharsetScan bytes or more) says of its character set.
document_charset_info SniffDocumentCharset(std::string_view start);

// Settles `info` for the whole document: cleared when a meta element named the set and the document is
// well-formed UTF-8, or when the document cannot be converted (then it is read as it stands); with a
// conversion left, `converted` holds the document in UTF-8.
void SettleDocumentCharset(std::string_view document, document_charset_info& info, std::string& converted);
