// Character-set translation tables: load one by Notes character-set number, measure characters in it,
// translate between LMBCS and its character set, release it.
//
// A table is served by our own LMBCS, UTF-8 and UTF-16LE code, otherwise by an ICU converter, otherwise by
// iconv. Loading fails (ERR_CHARSET_UNKNOWN) for a number that neither can serve and for 3299 (BASE64,
// which is a transfer encoding, not a character set). A loaded table holds converter state: use one table
// from one thread at a time.
//
// Translation modes:
//   kLmbcsToTable  (144)  LMBCS into the table's character set
//   kLmbcsToNative (1)    LMBCS into the host's native character set, UTF-8 on this platform
//   kLmbcsToUtf8   (0x30) LMBCS into UTF-8
//   kTableToLmbcs  (8)    the table's character set into LMBCS
//   kCodePointToTable (64) one code point, given as four bytes low byte first, into the table's set
// A character that the destination set cannot hold, or a byte sequence of the source set that is not a
// character, becomes '?' (Unicode destinations hold everything; a damaged LMBCS group gives U+FFFD there).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/status.h"

namespace plat::charset {

// Notes character-set numbers that the platform itself relies on.
inline constexpr std::uint16_t kCharsetUsAscii = 31;
inline constexpr std::uint16_t kCharsetLatin1 = 32;
inline constexpr std::uint16_t kCharsetWindows1250 = 80;
inline constexpr std::uint16_t kCharsetWindows1251 = 81;
inline constexpr std::uint16_t kCharsetWindows1252 = 82;
inline constexpr std::uint16_t kCharsetUnicode = 160;  // UTF-16, little-endian
inline constexpr std::uint16_t kCharsetUtf8 = 171;
inline constexpr std::uint16_t kCharsetLmbcs = 256;
inline constexpr std::uint16_t kCharsetBase64 = 3299;

enum TranslateMode : std::uint16_t {
  kLmbcsToNative = 1,
  kTableToLmbcs = 8,
  kLmbcsToUtf8 = 0x30,
  kCodePointToTable = 64,
  kLmbcsToTable = 144,
};

struct TranslationTable;

// Loads the table of a character-set number. On failure *table is null.
STATUS LoadTranslationTable(std::uint16_t charset, TranslationTable** table);
// Releases a loaded table; null is ignored.
void ReleaseTranslationTable(TranslationTable* table);

struct TranslationTableDeleter {
  void operator()(TranslationTable* t) const { ReleaseTranslationTable(t); }
};
using TranslationTablePtr = std::unique_ptr<TranslationTable, TranslationTableDeleter>;
// The same as LoadTranslationTable, owned: null on failure (the status, when asked, says why).
TranslationTablePtr OpenTranslationTable(std::uint16_t charset, STATUS* status = nullptr);

// Whether the set can be loaded and writes ASCII as it is, so that markup written in ASCII (tags,
// entities, character references, line ends) stays what it is in that set.
bool CharsetKeepsAscii(std::uint16_t charset);

// The number the table was loaded for, and the converter name that serves it.
std::uint16_t TranslationTableCharset(const TranslationTable* table);
const char* TranslationTableConverter(const TranslationTable* table);

// Byte length of the first character of a text in the table's character set (0 for an empty text; a byte
// that starts no character measures 1; never more than the text holds).
std::size_t MeasureCharIn(const TranslationTable* table, std::string_view text);
// Bytes of the whole characters among the first max_bytes bytes of a text in the table's set.
std::size_t MeasureTextIn(const TranslationTable* table, std::string_view text,
                          std::size_t max_bytes = std::string_view::npos);

// Translates `in` by mode into out[0..capacity). The modes that need a table (144, 8, 64) refuse a null
// table with ERR_BAD_PARAM; an unknown mode gives ERR_CHARSET_BAD_MODE. When the result does not fit, the
// whole characters that fit are written and ERR_CHARSET_TRUNCATED is returned. *out_length (may be null)
// receives the bytes written. No terminator is added.
STATUS Translate(std::uint16_t mode, const TranslationTable* table, std::string_view in, char* out,
                 std::size_t capacity, std::size_t* out_length);
// The same into a string without a size limit (out is replaced).
STATUS Translate(std::uint16_t mode, const TranslationTable* table, std::string_view in, std::string& out);
// Length of the translation, without writing it (0 when the translation fails).
std::size_t TranslatedLength(std::uint16_t mode, const TranslationTable* table, std::string_view in);

}  // namespace plat::charset
