// Imports an HTML text into a connected item and commits it (see htmlinto.h).
#include "richtext/item/htmlinto.h"

#include "htmlimport/frontends.h"
#include "platform/core/status.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "session/pool.h"
#include "session/propstr.h"

namespace {

constexpr std::uint16_t kImporterFailed = 20014;
constexpr std::uint16_t kTablesTooDeep = 14409;
constexpr const char* kFileTag = "rtitem_htmlinto";

// Lends the stored records to the import as the item's former records for one call.
class LentFormerBody {
 public:
  LentFormerBody(NuvexRTItem* item, rtbody_info* former) : state_(former ? item->state : nullptr) {
    if (!state_) return;
    kept_ = state_->import_body[1];
    state_->import_body[1] = former;
  }
  ~LentFormerBody() {
    if (state_) state_->import_body[1] = kept_;
  }
  LentFormerBody(const LentFormerBody&) = delete;
  LentFormerBody& operator=(const LentFormerBody&) = delete;

 private:
  rtitem_state_info* state_ = nullptr;
  rtbody_info* kept_ = nullptr;
};

}  // namespace

StoredFieldRecords::StoredFieldRecords(LSXLsiSession* session, std::uint32_t note, const char* field,
                                       const char* html)
    : session_(session), field_(field ? field : "") {
  if (!session || !note || field_.empty() || !html || !FindNoCase(html, "FieldElemFormat")) return;
  NuvexRTItem reader(session);
  body_ = LoadItemRecords(&reader, 0, nullptr, note, field_.c_str());
  if (body_ && !body_->first_record) {
    FreeRecordBody(session_, body_);
    PoolFree(session_, __LINE__, kFileTag, body_);
    body_ = nullptr;
  }
}

StoredFieldRecords::~StoredFieldRecords() {
  if (!body_) return;
  FreeRecordBody(session_, body_);
  PoolFree(session_, __LINE__, kFileTag, body_);
}

std::uint16_t ImportHtmlIntoItem(NuvexRTItem* item, const char* html, rtbody_info* former) {
  if (!item || !item->IsConnected || !item->default_chunk) return plat::ERR_BAD_ARGUMENT_SYS;
  NuvexRTChunk* chunk = item->default_chunk;
  std::uint16_t status = plat::NOERROR;
  {
    const LentFormerBody lent(item, former);
    // The HTML is mostly what a JSON read of the field gave: its marks for tabs, tab stops and table
    // spacing are read back.
    status = chunk->AppendHTML("INLINE", html ? html : "", "Charset='utf8' SupportRoundtrip='Yes'");
  }
  if (status != plat::NOERROR) return status;
  const std::uint16_t code = chunk->last_program_code;
  if (code == kImporterFailed || code == kTablesTooDeep || code == kImportUnreadableProgramCode) {
    const std::uint16_t importer = LastHtmlImportStatus();
    return importer ? importer : plat::ERR_BAD_ARGUMENT_SYS;
  }
  return item->Commit();
}
