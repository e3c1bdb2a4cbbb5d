// HTML entity tables: the 252 named character entities of HTML 4.01 with their code points and their
// LMBCS byte strings, the five symbol-font tables (Wingdings, Wingdings 2, Wingdings 3, Webdings,
// Symbol), and their lookups: native bytes to entity, code to name, reference to code (through the
// entity-name hash that the HTML cleaner builds and frees), and a symbol-font byte to an entity.
#pragma once
#include <cstddef>
#include <cstdint>

// One named entity. `native` is the character in LMBCS (NUL-terminated, may hold bytes past the first
// character); `native_length` is the byte length of its first LMBCS character, measured once.
struct htmlentity_info {
  const char* name;
  std::uint32_t code;
  const char* native;
  std::uint16_t native_length;
};

inline constexpr std::size_t kHtmlEntityCount = 252;
// The 252 rows in table order, then a row whose name is null.
extern htmlentity_info HtmlEntityTable[kHtmlEntityCount + 1];

// A node of the entity-name hash; `name` points into HtmlEntityTable (never a copy).
struct entitynode_info {
  entitynode_info* next;
  const char* name;
  std::uint32_t code;
};
inline constexpr unsigned kEntityHashBuckets = 797;

// One row of a symbol-font table: the font byte, its entity name (or null) and its numeric reference
// without "&" and ";" ("#x1F589", "#8704").
struct symbolentity_info {
  unsigned char byte;
  const char* name;
  const char* numeric;
};
// Tables 1 Wingdings, 2 Wingdings 2, 3 Wingdings 3, 4 Webdings, 5 Symbol (index 0 is unused and null).
// Each table is sorted by byte and ends with a row whose byte is 0.
extern const symbolentity_info* const SymbolFontEntityTables[6];

// Room the numeric text of FindEntityByNativeBytes needs ("#" and up to ten digits).
inline constexpr std::size_t kEntityNumericSize = 16;

// The entity whose LMBCS character equals the `n` bytes, or null. `numeric`, when given, must hold
// kEntityNumericSize bytes: it receives "#<decimal code>" on a match and "" otherwise. A single byte
// that no row holds is tried once more against the group-1 rows (0x01 followed by that byte).
// `charsetInfo` is the native character set used to measure the rows' LMBCS characters.
const char* FindEntityByNativeBytes(const void* charsetInfo, const unsigned char* bytes,
                                    std::uint16_t n, char* numeric);

// The entity form of a byte in a symbol-font run: the row's name when `wantName` is set and the row has
// one, else its numeric text; null when the byte has no row or `table` is not 1 to 5. A blank gives
// "nbsp" when `wantName` is set.
const char* SymbolFontCharToEntity(unsigned char byte, int table, int wantName);

// The symbol-font table for a font face name: 1-3 for faces beginning "Wingding" (2 or 3 when the name
// holds that digit), 4 for "Webdings", 5 for "Symbol" (all without regard to case), else 0.
int SymbolFontTableForFace(const char* face);

// The name of the first row with that code, or null.
const char* EntityNameForCode(std::uint32_t code);

// Whether a browser reads the entity name as this table's character. "lang" and "rang" name U+2329 and
// U+232A here but U+27E8 and U+27E9 in today's browsers: those characters go out as numeric references.
bool EntityNameMeansItsCode(const char* name);

// The code of a reference that starts with the ampersand: "&#x41" (hexadecimal), "&#65" (decimal) or
// "&amp" (a name looked up in the hash, case-sensitive). 0 when nothing is recognised.
std::uint32_t ParseEntityReference(const char* reference);

entitynode_info* FindEntityByName(const char* name);
unsigned HashEntityName(const char* name);
// Adds a name (or replaces the code of a name already there); null when no node could be had.
entitynode_info* AddEntityToHash(const char* name, std::uint32_t code);
// Empties the buckets (without freeing) and adds every row of HtmlEntityTable.
void BuildEntityHash();
// Frees every node and empties the buckets.
void FreeEntityHash();
