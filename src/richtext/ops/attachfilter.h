// The picture of a file hotspot made by the NOTES.INI import filter for the file's extension: the filter
// writes a temporary CD file, which is appended at the context's writer and deleted.
#pragma once
#include <string>

#include "platform/core/status.h"

struct AlterContext;

namespace rtbuild {

// ERR_ITEM_NOT_FOUND when no import filter takes the file; else the filter's or the append's status.
plat::STATUS AppendFilteredPicture(AlterContext* c, const std::string& file);

}  // namespace rtbuild
