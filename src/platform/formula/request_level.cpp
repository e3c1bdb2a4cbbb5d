// The request level of formula evaluation: formulas that come from a web request run read-only and,
// besides, may not read NOTES.INI, nor write items whose names begin with "$" unless the configuration
// of the request's database allows system items. A refused item write stops the evaluation, so that
// the request that supplied the formula fails and stores nothing.
#include "platform/formula/evaluator.h"

namespace plat::formula {

bool Evaluator::FieldWriteAllowed(std::string_view name, Value& out) {
  if (!limits_.request_level || limits_.system_items || name.empty() || name.front() != '$') return true;
  Stop(kMsgSystemItem, out);
  return false;
}

bool Evaluator::SettingReadAllowed(Value& out) {
  if (!limits_.request_level) return true;
  out.SetError(kMsgSettingsHidden);
  return false;
}

}  // namespace plat::formula
