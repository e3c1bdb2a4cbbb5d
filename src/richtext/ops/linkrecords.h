// Reading the records that hold a document link: the link record that names an entry of the note's
// link table (0xFF91), the self-contained link record (0xFF92) and the link resources (0xFFF6, 0xFF71,
// 0xFF78, 0xFF5A). The property actions and the link-rewriting action share these readers.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct AlterContext;

inline constexpr std::size_t kLinkExportFixed = 44;  // header and NOTELINK of 0xFF92
inline constexpr std::size_t kLinkIndexFixed = 6;    // header and link-table index of 0xFF91
inline constexpr std::size_t kResourceFixed = 26;    // fixed part of a link resource
inline constexpr std::size_t kNoteLinkBytes = 40;

// Resource types and flags.
inline constexpr std::uint16_t kResourceUrl = 1;
inline constexpr std::uint16_t kResourceNoteLink = 2;
inline constexpr std::uint16_t kResourceAction = 5;
inline constexpr std::uint32_t kResourceFormula = 1;
inline constexpr std::uint32_t kResourceHoldsLink = 2;

bool IsLinkResource(std::uint16_t signature);

// One link as read from its record: the NOTELINK (when it could be found) and the three texts.
struct LinkRecordParts {
  bool parsed = false;       // the record is a link record of a kind read here
  bool has_notelink = false; // the NOTELINK was held in the record or resolved through the link table
  std::uint8_t notelink[kNoteLinkBytes] = {};
  std::string comment;       // the first text; a resource's file hint
  std::string server;        // the second text; a resource's server hint
  std::string anchor;        // the third text; a resource's name
  bool server_fits = false;  // the first text ends inside the record (its second text is there to read)
};

// Reads 0xFF91, 0xFF92 and note-link resources (type 2). The NOTELINK of a table reference is looked up
// in the link tables of the context's note; a failed lookup leaves has_notelink false.
LinkRecordParts ReadLinkRecord(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               const AlterContext* context);

// The texts after the fixed part of 0xFF91 or 0xFF92: each up to its zero byte and within the record.
void ReadLinkTexts(std::string_view area, LinkRecordParts* parts);
