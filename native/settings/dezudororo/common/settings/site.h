// The throw sites of the settings library, named by their source unit, function and line as its errors and
// assertions report them.
#pragma once

#include "common/error.h"

#define SETTINGS_ERROR_SITE(unit, function, line)                                                      \
  (__extension__({                                                                                     \
    static constexpr ::Common::ErrorLocation settings_site_{::Common::detail::UnitHash(unit) + (line), \
                                                            unit, function, line};                    \
    settings_site_;                                                                                    \
  }))
