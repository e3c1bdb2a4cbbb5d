// Which formulas give results that depend on more than the note they run on: the time of day, the
// NOTES.INI settings, the user, the platform. A view built from such a formula cannot be brought up to
// date from the notes changed since it was stored; it is evaluated again in full instead.
#pragma once
#include <span>
#include <cstdint>

#include "platform/core/status.h"

namespace plat::formula {

// Reads a compiled formula (with the column formulas of its summary items) and tells whether any part
// of it calls a time-, setting- or user-dependent function (@Now, @Today, @Tomorrow, @Yesterday,
// @Environment, @SetEnvironment, @UserName, @Platform, @Version, @DbName, @DbTitle). A block that does
// not load gives its status.
STATUS FormulaIsVolatile(std::span<const std::uint8_t> compiled, bool* volatile_result);

}  // namespace plat::formula
