// The record actions on running text: reading and replacing a chunk's text value, describing and
// changing fonts, the text direction and plain-text tests, the font-in-use test, and find-and-replace
// and text highlighting. Each is a case of ActOnRecord (see actonrecord.h).
#pragma once
#include <cstdint>

#include "platform/cd/header.h"
#include "platform/core/status.h"
#include "richtext/ops/actonrecord.h"
#include "richtext/records/cdrecord.h"

struct AlterContext;

// Op 9: the text of the chunk's targets into the scratch buffer (first text of a target, or all texts
// joined by the separator).
plat::STATUS ActGetTextValue(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* context, RecordActionOutput* out);
// Op 10: the first text of each target replaced by the given text; the other texts of the target dropped.
plat::STATUS ActSetTextValue(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* context, RecordActionOutput* out);
// Op 13: the font of a target's first text run described in the second work buffer.
plat::STATUS ActFontText(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                         AlterContext* context, RecordActionOutput* out);
// Op 95: "rtl" or "ltr" for a target's first text record.
plat::STATUS ActTextDirection(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                              AlterContext* context, RecordActionOutput* out);
// Op 2644: stops at the first record that is not plain text in one face and size.
plat::STATUS ActComplexText(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                            AlterContext* context, RecordActionOutput* out);
// Ops 2363 and 2372: the font specification applied to matching text runs (and, when asked, to section
// titles and buttons).
plat::STATUS ActChangeFont(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                           AlterContext* context, RecordActionOutput* out);
// Op 2368: "1" in the message buffer when a text run's font matches.
plat::STATUS ActFontInUse(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                          AlterContext* context, RecordActionOutput* out);
// Op 2392: find and replace in the places the scope flags name.
plat::STATUS ActReplaceText(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                            AlterContext* context, RecordActionOutput* out);
// Op 2373: every match inside text runs written as a run of its own in the highlight font.
plat::STATUS ActHighlightText(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                              AlterContext* context, RecordActionOutput* out);

// Shared by the text-run cases: whether the record starts a text run (a text record, a begin record
// wrapping text, or a font companion), and handing the run at the current record to the run worker
// with the operation's parsed font specifications (the records it consumed are then skipped).
inline bool StartsTextRun(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length) {
  constexpr std::uint16_t kSigFontCompanion = 0xFFC3;
  if (signature == SIG_CD_TEXT || signature == kSigFontCompanion) return true;
  return signature == SIG_CD_BEGIN && length >= 6 && plat::cd::LoadU16(record + 4) == SIG_CD_TEXT;
}
plat::STATUS RewriteTextRun(AlterContext* context, RecordActionOutput* out);
