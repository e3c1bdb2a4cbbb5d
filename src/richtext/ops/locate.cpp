// The locate operation and the content tests: record numbers of a chunk's first and last target
// records, and whether a chunk holds anything, or any text.
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/alterop.h"
#include "richtext/chunk/chunkdef.h"
#include "richtext/ops/actonrecord.h"
#include "richtext/ops/locate.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"

// Answers, for one record at a time, where a chunk's targets lie or whether it holds content. The
// findings go into the session globals, and the status tells the caller how things stand: NOERROR
// means nothing decisive yet, ERR_ITEM_NOT_FOUND means a hit rather than a failure.
plat::STATUS ActLocate(const std::uint8_t*, std::uint16_t, std::uint32_t, AlterContext* c, RecordActionOutput*) {
  return LocateRecord(c);
}

plat::STATUS ActContainsSomething(const std::uint8_t*, std::uint16_t signature, std::uint32_t length,
                                  AlterContext* c, RecordActionOutput*) {
  // A text record of length 8 is only its header, so it counts as nothing; at length 9 it carries
  // a byte of text and counts.
  const bool nothing = (signature == SIG_CD_TEXT && length == 8) || signature == SIG_CD_PARAGRAPH ||
                       signature == SIG_CD_BEGIN || signature == SIG_CD_END || signature == SIG_CD_COLOR ||
                       signature == SIG_CD_PABREFERENCE || signature == SIG_CD_PABDEFINITION || signature == 65467 ||
                       signature == 188;
  if (nothing) return plat::NOERROR;
  ++c->session->globals->alteration_words[kContentCounterWord];
  return plat::ERR_ITEM_NOT_FOUND;
}

plat::STATUS ActContainsText(const std::uint8_t*, std::uint16_t signature, std::uint32_t length, AlterContext* c,
                             RecordActionOutput*) {
  // Header-only text is passed over like any other record.
  if (signature != SIG_CD_TEXT || length <= 8) return plat::NOERROR;
  ++c->session->globals->alteration_words[kContentCounterWord];
  return plat::ERR_ITEM_NOT_FOUND;
}
