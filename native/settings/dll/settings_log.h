// The settings library's lines on the logging channel "settings" of logging.dll, bound at the first line.
// When logging.dll cannot be bound the lines are dropped (the binding is not tried again).
#pragma once

#include <string>

#include "common/error.h"

namespace Settings::Log {

enum Level : int { kDebug = 1, kInformation = 2, kWarning = 3, kError = 4 };

// A UTF-8 line; an empty one is not sent.
void Line(int level, const std::string& text);
// "[Error] path: '<path>' error: <text of the head record>".
void StoreError(int level, const std::string& path, const Common::Error& error);
// The error's whole chain.
void FullText(int level, const Common::Error& error);

}  // namespace Settings::Log
