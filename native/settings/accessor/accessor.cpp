#include "settings/accessor/accessor.h"

namespace Settings {

ConstAccessor::~ConstAccessor() = default;

}  // namespace Settings
