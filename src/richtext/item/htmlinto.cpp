// Imports an HTML text into a connected item and commits it (see htmlinto.h).
#include "richtext/item/htmlinto.h"

#include "htmlimport/frontends.h"
#include "platform/core/status.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"

namespace {

constexpr std::uint16_t kImporterFailed = 20014;
constexpr std::uint16_t kTablesTooDeep = 14409;

}  // namespace

std::uint16_t ImportHtmlIntoItem(NuvexRTItem* item, const char* html) {
  if (!item || !item->IsConnected || !item->default_chunk) return plat::ERR_BAD_ARGUMENT_SYS;
  NuvexRTChunk* chunk = item->default_chunk;
  const std::uint16_t status = chunk->AppendHTML("INLINE", html ? html : "", "Charset='utf8'");
  if (status != plat::NOERROR) return status;
  const std::uint16_t code = chunk->last_program_code;
  if (code == kImporterFailed || code == kTablesTooDeep || code == kImportUnreadableProgramCode) {
    const std::uint16_t importer = LastHtmlImportStatus();
    return importer ? importer : plat::ERR_BAD_ARGUMENT_SYS;
  }
  return item->Commit();
}
