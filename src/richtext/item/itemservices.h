// Services the item's connect and save paths call that belong to other parts of the system and are not
// yet in place here: attachment removal by suffix, and the MIME conversion. Thin forms
// under their own namespace, so that they step aside without a clash when the full services arrive.
#pragma once
#include <cstdint>
#include <string>

#include "platform/core/status.h"
#include "platform/nsf/types.h"

class LSXLsiSession;
class NuvexRTItem;

namespace itemsvc {

// Detaches every attachment whose name ends in `suffix` (any case); 1028 for an empty suffix.
plat::STATUS RemoveAttachmentsBySuffix(std::uint32_t note, const char* suffix);
// Converts a MIME field to rich text in place. Not in place yet: converts nothing and answers 0, so the
// field stays MIME and the item stays unconnected.
plat::STATUS ConvertFromMIMEBackend(NuvexRTItem* item, std::uint32_t note, const char* name, const char* a, int b,
                                    const char* c, int d);

}  // namespace itemsvc
